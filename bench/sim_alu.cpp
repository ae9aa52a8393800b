// ALU groups on the simulated GPU: one wavefront of 64 lanes runs a loop whose clause holds 30
// groups of four MULADD words (each channel of R1 becomes R1 * 0.5 + 1.0). The figure is the
// simulated time per group as a ratio to a plain host loop doing the same arithmetic on 64 x 4
// floats per group, measured in the same run; the differential tests rely on it staying within 50.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/gpu/shader_core.h"
#include "tests/sim/gpu_program.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kGroupsPerClause = 30;
constexpr uint32_t kIterations = 1000;
constexpr uint32_t kLanes = 64;
constexpr uint32_t kMulAdd = 16, kAlu = 8, kLoopStartDefault = 6, kLoopEnd = 5;
constexpr gputest::Src kHalf{252}, kOne{249};

gputest::Program Kernel() {
    gputest::Program p(ISA_FIELDS_GEN1B);
    p.Cf(kLoopStartDefault, 3);
    p.Clause(kAlu);
    for (uint32_t g = 0; g < kGroupsPerClause; ++g)
        for (uint32_t c = 0; c < 4; ++c) p.Op3(kMulAdd, 1, c, gputest::R(1, c), kHalf, kOne, c == 3);
    p.EndClause();
    p.Cf(kLoopEnd, 1);
    p.EndOfProgram();
    return p;
}

double SimulatedNanosPerGroup() {
    static const gputest::Program program = Kernel();
    sim::gpu::CodeImage image{program.Image().data(), static_cast<uint32_t>(program.Image().size())};
    const uint32_t loops[1] = {kIterations};
    sim::gpu::ComputeDispatch d;
    d.fields = &ISA_FIELDS_GEN1B;
    d.code = sim::gpu::CodeImage::Read;
    d.codeUser = &image;
    d.threadsPerGroup = kLanes;
    d.groups = 1;
    d.loopConsts = loops;
    d.loopConstEntries = 1;
    sim::gpu::RunStats stats;
    std::string why;
    const Clock::time_point start = Clock::now();
    if (!sim::gpu::RunCompute(d, &why, &stats) || stats.aluGroups == 0) return 0.0;
    const double nanos = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return nanos / static_cast<double>(stats.aluGroups);
}

// The same arithmetic as the simulated MULADD: a zero factor gives the addend, otherwise the
// product and sum in double, rounded once.
double HostNanosPerGroup() {
    static float v[kLanes][4];
    const uint32_t groups = kGroupsPerClause * kIterations;
    const Clock::time_point start = Clock::now();
    for (uint32_t g = 0; g < groups; ++g) {
        for (uint32_t lane = 0; lane < kLanes; ++lane) {
            for (uint32_t c = 0; c < 4; ++c) {
                const float a = v[lane][c];
                v[lane][c] = a == 0.0f ? 1.0f : static_cast<float>(double{a} * 0.5 + 1.0);
            }
        }
        benchmark::DoNotOptimize(v);
    }
    const double nanos = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return nanos / static_cast<double>(groups);
}

void SimulatedAluGroups(benchmark::State& st) {
    double sim = 0.0, host = 0.0;
    for (auto _ : st) {
        sim = SimulatedNanosPerGroup();
        host = HostNanosPerGroup();
        st.SetIterationTime(sim * kGroupsPerClause * kIterations * 1e-9);
    }
    st.counters["groups_per_second"] = sim > 0.0 ? 1e9 / sim : 0.0;
    st.counters["ratio_to_host_loop"] = host > 0.0 ? sim / host : 0.0;
}

BENCHMARK(SimulatedAluGroups)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
