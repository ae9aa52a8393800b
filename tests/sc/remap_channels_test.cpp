// Remapping of w results into free channels.
#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_verify.h"

namespace {

constexpr uint32_t F_ONE = 0x3f800000u, F_TWO = 0x40000000u;

TEST(RemapChannelsHarness, GeneratedProgramsKeepWhatTheyCompute) {
    HarnessCase c;
    c.name = "remap channels";
    c.keepsDefined = true;
    c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
        scGenerateInto(b, rng());
        scListRoots(b.cfg);
        return nullptr;
    };
    c.transform = [](IRInst*, CFG* cfg, Compiler*) {
        cfg->SplitVectorValues();
        cfg->TrimDeadChannels();
        cfg->RemapChannels();
        return true;
    };
    HarnessReport r = scRunHarness(c, 1, 500);
    EXPECT_EQ(r.failure, "");
    // A loop phi split by channel whose y is read through a partial write that, trimmed, computes
    // nothing: the write's previous value must read the member that holds y, not the phi that
    // held it before the split.
    r = scRunHarness(c, 87838, 1);
    EXPECT_EQ(r.failure, "");
}

class RemapChannels : public ::testing::Test {
protected:
    RemapChannels() : b(tc, true) {
        tc.options.set(59, false);
        tc.options.set(61, false);
        a = b.Input(0);
    }
    InterpRun Run() {
        InterpRegisters lane = {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(F_ONE, F_TWO, F_ONE, F_TWO)}};
        return scInterpret(b.cfg, lane);
    }
    // Split, trim and remap, checking the verifier and the outputs.
    void Remap() {
        b.Finish();
        scListRoots(b.cfg);
        const InterpRun before = Run();
        b.cfg->SplitVectorValues();
        b.cfg->TrimDeadChannels();
        b.cfg->RemapChannels();
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
        EXPECT_EQ(scCompareRuns(before, Run(), InterpTolerance::Exact), "");
        EXPECT_EQ(scLostChannels(before, Run()), "");
    }
    HarnessCompiler tc;
    IrBuilder b;
    IRInst* a;
};

// p.xy = a * a; q.w = a + a over p; the export reads q.xyw and z is free everywhere: q computes
// its w in z and the export reads z.
TEST_F(RemapChannels, WReadWithOtherChannelsMovesToTheFreeOne) {
    IRInst* p = b.Op(OP_MUL_V, {a, a});
    p->ops[0].select = 0x01010000u;  // xy
    IRInst* q = b.Op(OP_ADD_V, {a, a});
    b.PartialWrite(q, SC_MASK_W, p);
    IRInst* e = b.Export(q, 0);
    e->SetSwizzle(1, 0x03040100u);  // .xy_w
    Remap();
    EXPECT_EQ(q->ops[0].select, SC_MASK_Z);
    EXPECT_EQ(e->Swizzle(1), 0x02040100u);  // .xy_z
    EXPECT_EQ(q->Swizzle(1), 0x04030404u);  // a's w read in channel z
}

// p = a + (0.5, 0.25, 4, 8) is read only as the previous value of c, a DOT2ADD_V writing y and w,
// through .yxwx (c.z takes p.w). Both move their w: c's into x (read with y, x free), p's into z.
// c itself moved, its previous value's selects must still follow p: c.z reads p.z then.
TEST_F(RemapChannels, MovedReaderOfAMovedPreviousValueFollowsIt) {
    IRInst* p = b.Op(OP_ADD_V, {a, b.Literal(0x3f000000u, 0x3e800000u, 0x40800000u, 0x41000000u)});
    IRInst* c = b.Op(OP_DOT2ADD_V, {a, a, a});
    b.PartialWrite(c, 0x00010001u, p, 0x00030001u);  // writes y, w over p.yxwx
    b.Export(c, 0)->SetSwizzle(1, 0x02010101u);       // .yyyz
    b.Export(c, 1)->SetSwizzle(1, 0x03010301u);       // .ywyw
    Remap();
    EXPECT_EQ(p->ops[0].select, SC_MASK_Z);
    EXPECT_EQ(c->SwizzleByte(c->srcCount, 2), 2);
}

// A reader of w alone does not trigger the move; a value a phi also reads is pinned.
TEST_F(RemapChannels, WAloneAndPhiReadersPin) {
    IRInst* p = b.Op(OP_MUL_V, {a, a});
    p->ops[0].select = 0x01010000u;
    IRInst* q = b.Op(OP_ADD_V, {a, a});
    b.PartialWrite(q, SC_MASK_W, p);
    IRInst* e = b.Export(q, 0);
    e->SetSwizzle(1, SC_SWIZZLE_WWWW);
    IRInst* p2 = b.Op(OP_MUL_V, {a, a});
    p2->ops[0].select = 0x01010000u;
    IRInst* q2 = b.Op(OP_ADD_V, {a, a});
    b.PartialWrite(q2, SC_MASK_W, p2);
    IRInst* e2 = b.Export(q2, 1);
    e2->SetSwizzle(1, 0x03040100u);  // .xy_w
    b.BeginIf(2, a, b.Literal(F_ONE));
    b.EndIf();
    b.Export(b.Phi(q2, q2), 2);
    Remap();
    EXPECT_EQ(q->ops[0].select, SC_MASK_W);
    EXPECT_EQ(e->Swizzle(1), SC_SWIZZLE_WWWW);
    EXPECT_EQ(q2->ops[0].select, SC_MASK_W);
    EXPECT_EQ(e2->Swizzle(1), 0x03040100u);
}

}  // namespace
