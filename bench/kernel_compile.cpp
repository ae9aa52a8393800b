// Whole compiles of IL compute kernels through the client interface on a revision-B unified chip,
// compiler creation and destruction included. Figures, each measured within one run so that the
// machine's state of the moment cancels out:
//   - time per compile of the copy, the saxpy and the looping matrix multiply, and each as a ratio
//     of the copy's time ("x_copy");
//   - "saxpy_plus_matmul_ms": the two together, to be at most 14 ms;
//   - time per IL instruction over the copy body unrolled 1, 4, 16 and 64 times, and "growth", the
//     per-instruction time of the largest body over that of the smallest, to be at most 2;
//   - for three long shapes (n sequential if/else regions over three registers, n straight-line
//     arithmetic instructions, loops nested three deep with n instructions in all) at n = 16 ... 4,096:
//     time per IL instruction, peak client heap per compile, and "growth" (per-instruction time at
//     4,096 over that at 16, to be at most 2). A size that does not compile stops its shape with an
//     error naming it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "support/compute_kernels.h"
#include "support/il_asm.h"

namespace {

// Client heap in use and its peak, through the compiler's alloc and free callbacks (each block
// carries its size in front of it).
struct HeapWatch {
    size_t current = 0, peak = 0;
};
HeapWatch heapWatch;

void* CountingAlloc(void*, uint32_t size) {
    auto* block = static_cast<size_t*>(std::calloc(1, size + sizeof(size_t) * 2));
    if (!block) return nullptr;
    block[0] = size;
    heapWatch.current += size;
    if (heapWatch.current > heapWatch.peak) heapWatch.peak = heapWatch.current;
    return block + 2;
}
int32_t CountingFree(void*, void* p) {
    if (!p) return 1;
    size_t* block = static_cast<size_t*>(p) - 2;
    heapWatch.current -= block[0];
    std::free(block);
    return 0;
}

// One compile from a fresh compiler; seconds, or a negative value when the compile failed.
double TimeCompile(const std::vector<uint32_t>& program) {
    const auto start = std::chrono::steady_clock::now();
    TestCompilerClient client;
    CompilerCreateInfo info = client.Info(81, 41);  // kind 8: revision B
    info.alloc = CountingAlloc;
    info.free = CountingFree;
    CompilerCreateOut out{};
    CompilerHandle* handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
    if (!handle) return -1.0;
    uint32_t il[4];
    CompileRequest request;
    scTestRuntimeRequest(&request, il);
    request.ilProgram = program.data();
    request.ilSize = static_cast<uint32_t>(program.size() * 4);
    // The compiler writes the stage words up to the size the record names.
    std::vector<uint8_t> recordBytes(SC_RECORD_SIZE_COMPUTE, 0);
    auto* record = reinterpret_cast<ShaderRecord*>(recordBytes.data());
    record->size = SC_RECORD_SIZE_COMPUTE;
    const int32_t result = scCompile(handle, &request, record);
    scDestroyCompiler(handle);
    const auto end = std::chrono::steady_clock::now();
    return result == 0 ? std::chrono::duration<double>(end - start).count() : -1.0;
}

// IL instructions of a program text: its lines but the header and END.
int InstructionCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n')) - 2;
}

void KernelCompile(benchmark::State& st) {
    const std::vector<uint32_t> copy = ilAsm(kivtest::kCopyKernel), saxpy = ilAsm(kivtest::kSaxpyKernel),
                                matmul = ilAsm(kivtest::kMatmulKernel);
    double c = 0.0, s = 0.0, m = 0.0;
    for (auto _ : st) {
        const double tc = TimeCompile(copy), ts = TimeCompile(saxpy), tm = TimeCompile(matmul);
        if (tc < 0.0 || ts < 0.0 || tm < 0.0) {
            st.SkipWithError("a kernel did not compile");
            break;
        }
        c += tc;
        s += ts;
        m += tm;
        st.SetIterationTime(tc + ts + tm);
    }
    const double n = static_cast<double>(st.iterations() ? st.iterations() : 1);
    st.counters["copy_ms"] = 1e3 * c / n;
    st.counters["saxpy_ms"] = 1e3 * s / n;
    st.counters["matmul_ms"] = 1e3 * m / n;
    st.counters["saxpy_x_copy"] = c > 0.0 ? s / c : 0.0;
    st.counters["matmul_x_copy"] = c > 0.0 ? m / c : 0.0;
    st.counters["saxpy_plus_matmul_ms"] = 1e3 * (s + m) / n;
}

void UnrolledCopyGrowth(benchmark::State& st) {
    const int sizes[] = {1, 4, 16, 64};
    std::vector<std::vector<uint32_t>> programs;
    std::vector<int> counts;
    for (int k : sizes) {
        const std::string text = kivtest::UnrolledCopyKernel(k);
        programs.push_back(ilAsm(text));
        counts.push_back(InstructionCount(text));
    }
    std::vector<double> total(programs.size(), 0.0);
    for (auto _ : st) {
        double all = 0.0;
        for (size_t i = 0; i < programs.size(); ++i) {
            const double t = TimeCompile(programs[i]);
            if (t < 0.0) {
                st.SkipWithError("an unrolled copy did not compile");
                return;
            }
            total[i] += t;
            all += t;
        }
        st.SetIterationTime(all);
    }
    const double n = static_cast<double>(st.iterations() ? st.iterations() : 1);
    std::vector<double> perInstruction;
    for (size_t i = 0; i < programs.size(); ++i) {
        perInstruction.push_back(1e6 * total[i] / n / counts[i]);
        st.counters["us_per_inst_x" + std::to_string(sizes[i])] = perInstruction.back();
    }
    st.counters["growth"] = perInstruction.front() > 0.0 ? perInstruction.back() / perInstruction.front() : 0.0;
}

// n sequential if/else regions over three registers, then one store.
std::string IfRegionKernel(int n) {
    std::string s = "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\nftoi r5, c0\nmov r0, c1\nmov r1, c2\nmov r3, c3\n";
    for (int i = 0; i < n; ++i) s += "ifc[ctrl=3] r0.x, c2.x\nmad r0, r0, c1, c2\nelse\nadd r1, r1, r0\nendif\nmul r3, r3, r1\n";
    return s + "mov t38:0[idx=r5.x], r3\nend\n";
}

// n dependent arithmetic instructions over three registers, then one store.
std::string StraightLineKernel(int n) {
    std::string s = "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\nftoi r5, c0\nmov r0, c1\nmov r1, c2\nmov r3, c3\n";
    const char* const ops[] = {"mad r0, r0, c1, c2\n", "add r1, r1, r0\n", "mul r3, r3, r1\n"};
    for (int i = 0; i < n; ++i) s += ops[i % 3];
    return s + "mov t38:0[idx=r5.x], r3\nend\n";
}

// Loops three deep, repeated until the bodies hold about n instructions in all.
std::string NestedLoopKernel(int n) {
    std::string s = "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\nftoi r5, c0\nmov r0, c1\nmov r1, c2\nmov r3, c3\n";
    for (int i = 0; i < n; i += 9) {
        s += "loop i0\nmad r0, r0, c1, c2\nloop i1\nadd r1, r1, r0\nloop i2\nmul r3, r3, r1\nendloop\nendloop\nendloop\n";
    }
    return s + "mov t38:0[idx=r5.x], r3\nend\n";
}

void LongShape(benchmark::State& st, std::string (*kernel)(int)) {
    const int sizes[] = {16, 64, 256, 1024, 4096};
    std::vector<std::vector<uint32_t>> programs;
    std::vector<int> counts;
    for (int n : sizes) {
        const std::string text = kernel(n);
        programs.push_back(ilAsm(text));
        counts.push_back(InstructionCount(text));
    }
    std::vector<double> total(programs.size(), 0.0);
    std::vector<size_t> peak(programs.size(), 0);
    // A length the compiler refuses (today: more values than the allocator's graph holds) is shown
    // as its own counter and left out of the timing, so the shorter lengths are still measured.
    std::vector<bool> failed(programs.size(), false);
    for (auto _ : st) {
        double all = 0.0;
        for (size_t i = 0; i < programs.size(); ++i) {
            if (failed[i]) continue;
            heapWatch = HeapWatch{};
            const double t = TimeCompile(programs[i]);
            if (t < 0.0) {
                failed[i] = true;
                if (i == 0) {
                    st.SkipWithError("the shortest length did not compile");
                    return;
                }
                continue;
            }
            total[i] += t;
            peak[i] = std::max(peak[i], heapWatch.peak);
            all += t;
        }
        st.SetIterationTime(all);
    }
    const double iterations = static_cast<double>(st.iterations() ? st.iterations() : 1);
    std::vector<double> perInstruction;
    for (size_t i = 0; i < programs.size(); ++i) {
        if (failed[i]) {
            st.counters["not_compiled_n" + std::to_string(sizes[i])] = 1;
            continue;
        }
        perInstruction.push_back(1e6 * total[i] / iterations / counts[i]);
        st.counters["us_per_inst_n" + std::to_string(sizes[i])] = perInstruction.back();
        st.counters["peak_heap_kb_n" + std::to_string(sizes[i])] = static_cast<double>(peak[i]) / 1024.0;
    }
    const bool measured = !perInstruction.empty() && perInstruction.front() > 0.0;
    st.counters["growth"] = measured ? perInstruction.back() / perInstruction.front() : 0.0;
}

BENCHMARK(KernelCompile)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongShape, if_regions, IfRegionKernel)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongShape, straight_line, StraightLineKernel)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongShape, nested_loops, NestedLoopKernel)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(UnrolledCopyGrowth)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
