// Merge of partial adds into one register.
#include <gtest/gtest.h>

#include "sc/core/block.h"
#include "sc/core/block_kinds.h"
#include "sc/core/cfg.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_verify.h"

namespace {

constexpr uint32_t F_ONE = 0x3f800000u, F_TWO = 0x40000000u;

TEST(PartialAddsHarness, GeneratedProgramsKeepWhatTheyCompute) {
    HarnessCase c;
    c.name = "merge partial adds";
    c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
        scGenerateInto(b, rng());
        return nullptr;
    };
    c.transform = [](IRInst*, CFG* cfg, Compiler*) {
        const int32_t before = cfg->mergedAddCount;
        cfg->MergePartialAdds();
        return cfg->mergedAddCount > before;
    };
    HarnessReport r = scRunHarness(c, 1, 500);
    EXPECT_EQ(r.failure, "");
}

class PartialAdds : public ::testing::Test {
protected:
    PartialAdds() : b(tc, true) { a = b.Input(0); }
    // ADD_V of a and `addend` writing one channel c, read by an export in channel c.
    IRInst* Add(IRInst* addend, int32_t c) {
        IRInst* add = b.Op(OP_ADD_V, {a, addend});
        add->ops[0].select = 0x01010101u & ~(0xFFu << (8 * c));
        return add;
    }
    IRInst* ReadChannel(IRInst* v, int32_t c, int32_t exportNumber) {
        IRInst* e = b.Export(v, exportNumber);
        e->SetSwizzle(1, static_cast<uint32_t>(c) * 0x01010101u);
        return e;
    }
    InterpRun Run() {
        InterpRegisters lane = {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(F_ONE, F_TWO, F_ONE, F_TWO)}};
        return scInterpret(b.cfg, lane);
    }
    HarnessCompiler tc;
    IrBuilder b;
    IRInst* a;
};

// r.x = a.x + 1.0 and s.y = a.y + 2.0: s becomes a partial write over r, right after it, its
// previous value reading r's x in place.
TEST_F(PartialAdds, TwoSingleChannelAddsShareOneRegister) {
    IRInst* r = Add(b.Literal(F_ONE), 0);
    IRInst* between = b.Op(OP_MUL_V, {a, a});
    IRInst* s = Add(b.Literal(F_TWO), 1);
    ReadChannel(r, 0, 0);
    ReadChannel(s, 1, 1);
    b.Export(between, 2);
    b.Finish();
    const InterpRun before = Run();
    b.cfg->MergePartialAdds();
    EXPECT_EQ(s->PreviousValueDef(), r);
    EXPECT_EQ(s->Swizzle(s->srcCount), 0x04040400u);
    EXPECT_EQ(r->NextInst(), s);
    EXPECT_EQ(b.cfg->mergedAddCount, 1);
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    EXPECT_EQ(scCompareRuns(before, Run(), InterpTolerance::Exact), "");
}

TEST_F(PartialAdds, TemporariesAndPhiReadersStayApart) {
    IRInst* t = b.Op(OP_MUL_V, {a, a});
    IRInst* u = b.Op(OP_ADD_V, {a, a});
    IRInst* r = Add(t, 0);
    IRInst* s = Add(u, 1);  // adds a temporary too: no literal or interpolant
    ReadChannel(r, 0, 0);
    ReadChannel(s, 1, 1);
    b.BeginIf(2, a, b.Literal(F_ONE));
    b.EndIf();
    IRInst* p = Add(b.Literal(F_ONE), 0);  // read by a phi only: no channel set, not listed
    IRInst* q = Add(b.Literal(F_TWO), 1);
    ReadChannel(q, 1, 2);
    b.BeginIf(2, a, b.Literal(F_TWO));
    b.EndIf();
    ReadChannel(b.Phi(p, p), 0, 3);
    b.Finish();
    b.cfg->MergePartialAdds();
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    EXPECT_FALSE(s->TestFlag(IRF_PREVIOUS_VALUE));
    EXPECT_FALSE(q->TestFlag(IRF_PREVIOUS_VALUE));
    EXPECT_EQ(b.cfg->mergedAddCount, 0);
}

// r.x = a.x + 1.0 and s.x = a.x + 2.0, both read in x: s's x moves to y (the first channel neither
// reads), its reader follows to y, and s is a partial write over r keeping r's x in place.
TEST_F(PartialAdds, AnOverlappingChannelMovesToAFreeOneAndItsReadersFollow) {
    IRInst* r = Add(b.Literal(F_ONE), 0);
    IRInst* s = Add(b.Literal(F_TWO), 0);
    ReadChannel(r, 0, 0);
    IRInst* reader = ReadChannel(s, 0, 1);
    b.Finish();
    const InterpRun before = Run();
    b.cfg->MergePartialAdds();
    EXPECT_EQ(b.cfg->mergedAddCount, 1);
    EXPECT_EQ(s->PreviousValueDef(), r);
    EXPECT_EQ(s->ops[0].select, SC_MASK_Y);
    EXPECT_EQ(s->Swizzle(1), 0x03020004u);  // y reads the x that x read; x reads nothing
    EXPECT_EQ(s->Swizzle(s->srcCount), 0x04040400u);
    EXPECT_EQ(reader->Swizzle(1), 0x01010101u);
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    EXPECT_EQ(scCompareRuns(before, Run(), InterpTolerance::Exact), "");
}

// Four reads of x leave no free channel for the second of x, y, z and x, and an overlap that would
// newly write w is not merged (its split is not made here): r.x, s.x with r read in x, y, z.
TEST_F(PartialAdds, AnOverlapWithoutRoomOrOntoWStaysApart) {
    IRInst* r = Add(b.Literal(F_ONE), 0);
    r->ops[0].select = 0x01000000u;  // x, y, z
    IRInst* s = Add(b.Literal(F_TWO), 0);
    IRInst* rx = ReadChannel(r, 0, 0);
    rx->SetSwizzle(1, 0x00020100u);
    ReadChannel(s, 0, 1);
    b.Finish();
    b.cfg->MergePartialAdds();
    EXPECT_EQ(b.cfg->mergedAddCount, 0);
    EXPECT_FALSE(s->TestFlag(IRF_PREVIOUS_VALUE));
}

// The addend of s comes through a MIX that stands between r and s: the merge looks through it to
// the literal, and the MIX moves with s so that it is still computed before s reads it.
TEST_F(PartialAdds, AnAddendThroughAMixIsLookedThroughAndCarried) {
    IRInst* r = Add(b.Literal(F_ONE), 0);
    IRInst* between = b.Op(OP_MUL_V, {a, a});
    IRInst* mix = b.Op(OP_MIX, {b.Literal(F_TWO), a});
    mix->SetSwizzle(1, 0x04040104u);  // y from the literal
    mix->SetSwizzle(2, 0x03020401u);
    IRInst* s = Add(mix, 1);
    ReadChannel(r, 0, 0);
    ReadChannel(s, 1, 1);
    b.Export(between, 2);
    b.Finish();
    const InterpRun before = Run();
    b.cfg->MergePartialAdds();
    EXPECT_EQ(b.cfg->mergedAddCount, 1);
    EXPECT_EQ(r->NextInst(), mix);
    EXPECT_EQ(mix->NextInst(), s);
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    EXPECT_EQ(scCompareRuns(before, Run(), InterpTolerance::Exact), "");
}

}  // namespace
