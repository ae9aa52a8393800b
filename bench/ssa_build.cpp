// SSA construction with value numbering and the simplifier on register-form programs of 500 and
// 4,000 blocks: chains of if regions whose sides write registers read after the footer, with a
// counted loop now and then. The figure is the time of the larger over the smaller, measured in the
// same run: linear work gives 8, n log n about 10.7, quadratic work 64.
#include <benchmark/benchmark.h>

#include <chrono>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"

namespace {

// About `blocks` blocks: each region is an if (four blocks) or, every eighth, a loop (four blocks).
void BuildProgram(IrBuilder& b, int32_t blocks) {
    IRInst* x = b.Input(0);
    IRInst* y = b.Input(1);
    IRInst* acc = b.Op(OP_MOV_V, {x});
    IRInst* other = b.Op(OP_MOV_V, {y});
    for (int32_t region = 0; region * 4 < blocks; ++region) {
        if (region % 8 == 7) {
            b.BeginLoop(2);
            IRInst* step = b.Op(OP_MUL_V, {acc, other});
            b.SetRegister(step, acc->ops[0].number);
            b.EndLoop();
            continue;
        }
        b.BeginIf(2, acc, other);
        IRInst* t = b.Op(OP_ADD_V, {acc, x});
        b.SetRegister(t, acc->ops[0].number);
        b.Else();
        IRInst* e = b.Op(OP_MUL_V, {other, acc});
        b.SetRegister(e, other->ops[0].number);
        b.EndIf();
    }
    b.Export(acc, 0);
    b.Export(other, 1);
    b.Finish();
    scBindRegisters(b.cfg);
}

// One construction of a fresh program; seconds spent in BuildSsa alone. arenaBytes, when given,
// receives the arena memory the construction added (its working set).
double TimeBuild(int32_t blocks, uint64_t* arenaBytes = nullptr) {
    HarnessCompiler tc;
    for (uint32_t n : {7u, 8u, 9u, 11u, 16u}) tc.options.set(n);
    IrBuilder b(tc, false);
    BuildProgram(b, blocks);
    const uint64_t before = tc.chunkBytes;
    const auto start = std::chrono::steady_clock::now();
    b.cfg->BuildSsa();
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(b.cfg->flags);
    if (arenaBytes) *arenaBytes = tc.chunkBytes - before;
    return std::chrono::duration<double>(end - start).count();
}

void BuildSsaBlocks(benchmark::State& st) {
    const auto blocks = static_cast<int32_t>(st.range(0));
    uint64_t arenaBytes = 0;
    for (auto _ : st) st.SetIterationTime(TimeBuild(blocks, &arenaBytes));
    st.counters["blocks"] = blocks;
    st.counters["arena_kb"] = static_cast<double>(arenaBytes) / 1024.0;
}

// Both sizes in every iteration, so that the ratio shares the machine's state of the moment.
void BuildSsaGrowth(benchmark::State& st) {
    double small = 0.0, large = 0.0;
    for (auto _ : st) {
        const double s = TimeBuild(500), l = TimeBuild(4000);
        small += s;
        large += l;
        st.SetIterationTime(s + l);
    }
    st.counters["ratio_4000_to_500"] = small > 0.0 ? large / small : 0.0;
}

BENCHMARK(BuildSsaBlocks)->Arg(500)->Arg(4000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BuildSsaGrowth)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
