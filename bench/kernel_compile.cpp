// Whole compiles of IL compute kernels through the client interface on a revision-B unified chip,
// compiler creation and destruction included. Figures, each measured within one run so that the
// machine's state of the moment cancels out:
//   - time per compile of the copy, the saxpy and the looping matrix multiply, and each as a ratio
//     of the copy's time ("x_copy");
//   - "saxpy_plus_matmul_ms": the two together, to be at most 14 ms;
//   - time per IL instruction over the copy body unrolled 1, 4, 16 and 64 times, and "growth", the
//     per-instruction time of the largest body over that of the smallest, to be at most 2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "support/compute_kernels.h"
#include "support/il_asm.h"

namespace {

// A result record of exactly the compute stage's size: the compiler writes the stage words after
// the common part, up to the size the record names.
struct ComputeRecord : ShaderRecord {
    uint8_t stageWords[SC_RECORD_SIZE_COMPUTE - sizeof(ShaderRecord)] = {};
};
static_assert(sizeof(ComputeRecord) == SC_RECORD_SIZE_COMPUTE, "compute result record");

// One compile from a fresh compiler; seconds, or a negative value when the compile failed.
double TimeCompile(const std::vector<uint32_t>& program) {
    const auto start = std::chrono::steady_clock::now();
    TestCompilerClient client;
    CompilerHandle* handle = client.Create(81, 41);  // kind 8: revision B
    if (!handle) return -1.0;
    uint32_t il[4];
    CompileRequest request;
    scTestRuntimeRequest(&request, il);
    request.ilProgram = program.data();
    request.ilSize = static_cast<uint32_t>(program.size() * 4);
    ComputeRecord record{};
    record.size = sizeof record;
    record.codeBlock = &record;
    const int32_t result = scCompile(handle, &request, &record);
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

BENCHMARK(KernelCompile)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(UnrolledCopyGrowth)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
