// Partial-write merges: a partial write and the write its previous value comes from become one
// instruction. Hand-built shapes show what each rewrite leaves; the harness rows check on random
// shapes that the program computes the same.
#include <gtest/gtest.h>

#include <random>

#include "sc/core/channel_words.h"
#include "sc/opt/partial_write_merges.h"
#include "sc/simplify_fixture.h"
#include "support/ir_dump.h"
#include "support/ir_harness.h"

namespace {

class PartialWriteMergeTest : public SimplifyFixture {
protected:
    // inst writes mask and takes its other channels from prev, read in place.
    void Over(IRInst* inst, uint32_t mask, IRInst* prev) {
        inst->ops[0].select = mask;
        inst->SetPreviousValue(prev, true, tc.compiler());
        inst->SetSwizzle(inst->srcCount, SC_SWIZZLE_IDENTITY);
    }
};

// ADD_V r.x = a + b over ADD_V r.y = b + a: the commutative pair matches crosswise; one ADD_V writes
// x and y, reading in y what P read there.
TEST_F(PartialWriteMergeTest, CommutedEqualWritesMerge) {
    IRInst* a = Value("a");
    IRInst* b = Value("b");
    IRInst* p = Op("p", OP_ADD_V, b, a);
    p->ops[0].select = SC_MASK_Y;
    p->SetSwizzle(1, 0x04040204u);  // b.z at y
    p->SetSwizzle(2, 0x04040304u);  // a.w at y
    IRInst* i = Op("i", OP_ADD_V, a, b);
    Over(i, SC_MASK_X, p);
    Keep(i);
    ASSERT_TRUE(scPeepTryMergeEqualWrites(i, cfg));
    EXPECT_TRUE(scVerifyIR(cfg).empty()) << scJoinMessages(scVerifyIR(cfg));
    EXPECT_EQ(Dump(), "i ADD_V Ri.xy__ <- @a.xwzw, @b.xzzw uses=1 flags=0x1\n");
    EXPECT_FALSE(p->IsLive());
    EXPECT_EQ(cfg->mergedPartialWriteCount, 1);
}

// Refusals: different definitions, overlapping masks, different modifiers, and a literal read
// whose merged select word the target cannot encode.
TEST_F(PartialWriteMergeTest, EqualWritesRefusals) {
    struct Case {
        const char* what;
        bool otherDef, overlap, neg, literal;
    };
    const Case cases[] = {
        {"another definition", true, false, false, false},
        {"overlapping masks", false, true, false, false},
        {"different NEG", false, false, true, false},
        {"merged literal select refused", false, false, false, true},
    };
    for (const Case& c : cases) {
        IRInst* a = Value("a");
        IRInst* lit = Literal("lit", 0x40000000u);
        IRInst* second = c.literal ? lit : Value("b");
        IRInst* p = Op("p", OP_MUL_V, a, c.otherDef ? Value("c") : second);
        p->ops[0].select = c.overlap ? 0x01010000u : SC_MASK_Y;
        p->SetSwizzle(2, 0x04040104u);
        IRInst* i = Op("i", OP_MUL_V, a, second);
        i->SetSwizzle(2, 0x04040400u);
        i->SetSourceNeg(1, c.neg);
        Over(i, SC_MASK_X, p);
        Keep(i);
        // The merged word of the literal read: x at x, y at y.
        tc.ownTarget.refusedSwizzle = c.literal ? 0x04040100u : 0xFFFFFFFFu;
        EXPECT_FALSE(scPeepTryMergeEqualWrites(i, cfg)) << c.what;
        EXPECT_TRUE(p->IsLive()) << c.what;
        EXPECT_EQ(i->PreviousValueDef(), p) << c.what;
    }
}

// A single-channel move over a two-channel move becomes CNDE_V on a literal that is 1.0 in I's
// channel; a two-channel move over a single-channel one becomes CNDGT_V; two moves of one value
// stay.
TEST_F(PartialWriteMergeTest, PartialMovesBecomeSelects) {
    struct Case {
        uint32_t iMask, pMask;
        bool sameSource;
        int32_t opcode;  // -1: no merge
    };
    const Case cases[] = {
        {SC_MASK_Z, 0x01010000u, false, OP_CNDE_V},
        {0x01010000u, SC_MASK_Z, false, OP_CNDGT_V},
        {SC_MASK_Z, 0x01010000u, true, -1},
    };
    for (const Case& c : cases) {
        IRInst* a = Value("a");
        IRInst* b = c.sameSource ? a : Value("b");
        IRInst* p = Op("p", OP_MOV_V, b);
        p->ops[0].select = c.pMask;
        p->SetSwizzle(1, 0x04000302u);  // x <- b.z, y <- b.w, z <- b.x
        IRInst* i = Op("i", OP_MOV_V, a);
        i->SetSwizzle(1, 0x04010100u);  // x <- a.x, y <- a.y, z <- a.y
        i->SetSourceNeg(1, true);
        Over(i, c.iMask, p);
        const bool merged = scPeepMergePartialMoves(i, cfg);
        EXPECT_TRUE(scVerifyIR(cfg).empty()) << scJoinMessages(scVerifyIR(cfg));
        ASSERT_EQ(merged, c.opcode >= 0);
        if (!merged) continue;
        EXPECT_EQ(i->Opcode(), c.opcode);
        EXPECT_EQ(i->ops[0].select, scMaskUnion(c.iMask, c.pMask));
        EXPECT_FALSE(i->TestFlag(IRF_PREVIOUS_VALUE));
        EXPECT_FALSE(p->IsLive());
        EXPECT_EQ(i->SourceDef(2), b);
        EXPECT_EQ(i->SourceDef(3), a);
        EXPECT_TRUE(i->SourceNeg(3));
        // Source 2 gives P's value, source 3 I's, each where its move wrote.
        if (c.opcode == OP_CNDE_V) {
            EXPECT_EQ(i->Swizzle(2), 0x04020302u);  // z reads P's first select
            EXPECT_EQ(i->Swizzle(3), 0x04010101u);
        } else {
            EXPECT_EQ(i->Swizzle(2), 0x04000000u);  // x, y read P's select at z
            EXPECT_EQ(i->Swizzle(3), 0x04000100u);
        }
    }
}

// ---- harness rows ----

using Rng = std::mt19937;
int32_t Pick(Rng& rng, int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); }
bool Chance(Rng& rng, int32_t percent) { return Pick(rng, 100) < percent; }
IRInst* In(IrBuilder& b, Rng& rng) { return b.Input(Pick(rng, IR_GEN_INPUTS)); }
uint32_t AnySwizzle(Rng& rng) {
    uint32_t s = 0;
    for (int32_t c = 0; c < 4; ++c) s |= static_cast<uint32_t>(Pick(rng, 4)) << (8 * c);
    return s;
}
// Two disjoint non-empty masks.
void TwoMasks(Rng& rng, uint32_t* first, uint32_t* second, bool oneSingle) {
    for (;;) {
        const uint32_t f = 1u + static_cast<uint32_t>(Pick(rng, 15));
        const uint32_t rest = ~f & 0xFu;
        if (!rest) continue;
        uint32_t s = rest & (1u + static_cast<uint32_t>(Pick(rng, 15)));
        if (!s) continue;
        if (oneSingle && __builtin_popcount(f) != 1 && __builtin_popcount(s) != 1) continue;
        *first = scFlagsToMask(static_cast<ChannelFlags>((f & 1) | (f & 2) << 7 | (f & 4) << 14 | (f & 8) << 21));
        *second = scFlagsToMask(static_cast<ChannelFlags>((s & 1) | (s & 2) << 7 | (s & 4) << 14 | (s & 8) << 21));
        return;
    }
}

IRInst* EqualWrites(IrBuilder& b, Rng& rng) {
    static const int32_t OPS[] = {OP_ADD_V, OP_MUL_V, OP_MAX_V, OP_MIN_V};
    const int32_t op = OPS[Pick(rng, 4)];
    IRInst* x = In(b, rng);
    IRInst* y = Chance(rng, 30) ? b.Literal(0x40000000u, 0xbf800000u, 0x3f000000u, 0u) : In(b, rng);
    uint32_t pm, im;
    TwoMasks(rng, &pm, &im, false);
    IRInst* p = b.Op(op, {x, y});
    // MAX_V and MIN_V pass a NaN on from one side only: crosswise pairs are made of ADD_V and MUL_V.
    const bool crosswise = (op == OP_ADD_V || op == OP_MUL_V) && Chance(rng, 50);
    IRInst* i = crosswise ? b.Op(op, {y, x}) : b.Op(op, {x, y});
    const bool neg = Chance(rng, 30), abs = Chance(rng, 20);
    for (IRInst* w : {p, i}) {
        for (int32_t s = 1; s <= 2; ++s) w->SetSwizzle(s, AnySwizzle(rng));
        w->SetSourceNeg(w->SourceDef(1) == x ? 1 : 2, neg);
        w->SetSourceAbs(w->SourceDef(1) == x ? 1 : 2, abs);
    }
    p->ops[0].select = pm;
    if (Chance(rng, 30)) b.PartialWrite(p, pm, In(b, rng), Chance(rng, 70) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    b.PartialWrite(i, im, p, Chance(rng, 80) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    b.Export(i, 0);
    if (Chance(rng, 20)) b.Export(p, 1);
    return i;
}

IRInst* PartialMoves(IrBuilder& b, Rng& rng) {
    uint32_t pm, im;
    TwoMasks(rng, &pm, &im, true);
    IRInst* p = b.Op(OP_MOV_V, {In(b, rng)});
    p->SetSwizzle(1, AnySwizzle(rng));
    p->SetSourceNeg(1, Chance(rng, 30));
    p->ops[0].select = pm;
    if (Chance(rng, 40)) b.PartialWrite(p, pm, In(b, rng), Chance(rng, 70) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    IRInst* i = b.Op(OP_MOV_V, {In(b, rng)});
    i->SetSwizzle(1, AnySwizzle(rng));
    i->SetSourceAbs(1, Chance(rng, 30));
    b.PartialWrite(i, im, p, Chance(rng, 80) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    b.Export(i, 0);
    return i;
}

TEST(PartialWriteMergeHarness, MergesKeepWhatTheProgramComputes) {
    const HarnessCase cases[] = {
        {"equal partial writes merged", EqualWrites,
         [](IRInst* i, CFG* cfg, Compiler*) { return scPeepTryMergeEqualWrites(i, cfg); }, InterpTolerance::Exact, true,
         300, HarnessCase::After::SameForm, true},
        {"two partial moves into a select", PartialMoves,
         [](IRInst* i, CFG* cfg, Compiler*) { return scPeepMergePartialMoves(i, cfg); }, InterpTolerance::Exact, true,
         300, HarnessCase::After::SameForm, true},
    };
    for (const HarnessCase& c : cases) {
        HarnessReport r = scRunHarness(c, 1, c.seeds);
        EXPECT_EQ(r.failure, "") << c.name;
        EXPECT_GT(r.fired, c.seeds / 10) << c.name << ": fired on " << r.fired;
    }
}

}  // namespace
