// Partial-write merges: a partial write and the write its previous value comes from become one
// instruction. Hand-built shapes show what each rewrite leaves; the harness rows check on random
// shapes that the program computes the same.
#include <gtest/gtest.h>

#include <random>

#include "sc/ir/channel_words.h"
#include "sc/opt/partial_write_arith.h"
#include "sc/opt/partial_write_driver.h"
#include "sc/opt/partial_write_merges.h"
#include "sc/ir/opcode_table.h"
#include "sc/simplify_fixture.h"
#include "sc/target/unit_targets.h"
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

// ADD_V r.x = P.y + b over P, reading P's y and z in place: it computes y and z as P + 0.0 and
// keeps no previous value. A NEG on P's operand, or (option 59) a read of w from P, leaves it.
TEST_F(PartialWriteMergeTest, ArithmeticOverItsOwnPreviousValueComputesItsChannels) {
    struct Case {
        const char* what;
        bool neg, readsW, extended;
    };
    const Case cases[] = {
        {"plain", false, false, true},
        {"NEG on the previous value's operand", true, false, false},
        {"w read from the previous value under option 59", false, true, false},
    };
    tc.targetFlags = 0x100;
    tc.options.set(59);
    for (const Case& c : cases) {
        IRInst* p = Op("p", OP_MUL_V, Value("a"), Value("a2"));
        IRInst* b = Value("b");
        IRInst* i = Op("i", OP_ADD_V, p, b);
        i->SetSwizzle(1, SC_SWIZZLE_YYYY);
        i->SetSourceNeg(1, c.neg);
        Over(i, SC_MASK_X, p);
        i->SetSwizzle(i->srcCount, c.readsW ? 0x03020104u : 0x04020104u);
        Keep(i);
        scPeepMergeArithPartialWrites(i, cfg);
        EXPECT_TRUE(scVerifyIR(cfg).empty()) << scJoinMessages(scVerifyIR(cfg));
        EXPECT_EQ(!i->TestFlag(IRF_PREVIOUS_VALUE), c.extended) << c.what;
        if (!c.extended) continue;
        EXPECT_EQ(i->ops[0].select, 0x01000000u);  // x, y, z
        EXPECT_EQ(i->Swizzle(1), 0x01020101u);     // P.y at x, then y and z in place
        const IRInst* mix = i->SourceDef(2);
        ASSERT_EQ(mix->Opcode(), OP_MIX);
        EXPECT_EQ(mix->SourceDef(1), b);
        EXPECT_EQ(mix->Swizzle(1), 0x04040400u);  // b.x at x
        EXPECT_EQ(mix->Swizzle(2), 0x04000004u);  // 0.0 (held in x) at y and z
    }
}

// Moves into x and y over a single-channel move Q: one MULADD_V when Q writes z; left to the
// MUL_V form when Q writes w alone, or when the moves carry an output shift.
TEST_F(PartialWriteMergeTest, ThreeMovesOrTwoByTheDriver) {
    struct Case {
        uint32_t qMask;
        int32_t shift;
        int32_t opcode;
    };
    const Case cases[] = {
        {SC_MASK_Z, 0, OP_MULADD_V},
        {SC_MASK_W, 0, OP_MUL_V},
        {SC_MASK_Z, 1, OP_MUL_V},
    };
    tc.targetFlags = 0x100;
    for (const Case& c : cases) {
        IRInst* q = Op("q", OP_MOV_V, Value("c"));
        q->ops[0].select = c.qMask;
        IRInst* p = Op("p", OP_MOV_V, Value("b"));
        Over(p, SC_MASK_Y, q);
        IRInst* i = Op("i", OP_MOV_V, Value("a"));
        Over(i, SC_MASK_X, p);
        i->outputShift = p->outputShift = c.shift;
        Keep(i);
        ASSERT_TRUE(scPeepPartialWriteDriver(i, cfg));
        EXPECT_TRUE(scVerifyIR(cfg).empty()) << scJoinMessages(scVerifyIR(cfg));
        EXPECT_EQ(i->Opcode(), c.opcode) << c.qMask << " " << c.shift;
        EXPECT_FALSE(p->IsLive());
        // The MUL_V form keeps Q as its previous value.
        EXPECT_EQ(i->TestFlag(IRF_PREVIOUS_VALUE), c.opcode == OP_MUL_V);
    }
}

// Two moves of one constant-file literal become one move; a NaN in the literal side's channel
// stops the MULADD_V form.
TEST_F(PartialWriteMergeTest, MovesOverAConstantFileRead) {
    IRInst* lit = Literal("lit", 0x40000000u);
    IRInst* p = Op("p", OP_MOV_V, lit);
    p->ops[0].select = SC_MASK_Y;
    p->SetSwizzle(1, 0x04040004u);
    IRInst* i = Op("i", OP_MOV_V, lit);
    Over(i, SC_MASK_X, p);
    Keep(i);
    ASSERT_TRUE(scPeepMoveLiteralToMulAdd(i, p, cfg));
    EXPECT_TRUE(scVerifyIR(cfg).empty()) << scJoinMessages(scVerifyIR(cfg));
    EXPECT_EQ(i->Opcode(), OP_MOV_V);
    EXPECT_EQ(i->ops[0].select, 0x01010000u);
    EXPECT_EQ(i->Swizzle(1), 0x04040000u);
    EXPECT_FALSE(i->TestFlag(IRF_PREVIOUS_VALUE));
    EXPECT_FALSE(p->IsLive());

    IRInst* nan = Literal("nan", 0x7fc00000u);
    IRInst* q = Op("q", OP_MOV_V, nan);
    q->ops[0].select = SC_MASK_Y;
    IRInst* j = Op("j", OP_MOV_V, Value("a"));
    Over(j, SC_MASK_X, q);
    Keep(j);
    EXPECT_FALSE(scPeepMoveLiteralToMulAdd(j, q, cfg));
    EXPECT_EQ(j->PreviousValueDef(), q);
}

// The two shapes the merges leave open are refused: three moves of which Q writes I's channel (Q's
// value would be added into it), and a select merge in which I is the interpolant load over a move
// (the select would stand in P's storage and read I, which reads P).
TEST_F(PartialWriteMergeTest, OpenShapesAreRefused) {
    IRInst* q = Op("q", OP_MOV_V, Value("c"));
    q->ops[0].select = SC_MASK_X;
    IRInst* p = Op("p", OP_MOV_V, Value("b"));
    Over(p, SC_MASK_Y, q);
    IRInst* i = Op("i", OP_MOV_V, Value("a"));
    Over(i, SC_MASK_X, p);
    Keep(i);
    EXPECT_FALSE(scPeepThreeMovesToMulAdd(i, p, cfg));
    EXPECT_EQ(i->Opcode(), OP_MOV_V);
    EXPECT_EQ(i->PreviousValueDef(), p);

    IRInst* m = Op("m", OP_MOV_V, Value("d"));
    m->ops[0].select = SC_MASK_Y;
    IRInst* interp = Op("interp", OP_IR_LOAD_INTERP);
    interp->SetOperandRegNumber(1, 0, RK_V);  // the interpolant it reads
    interp->srcCount = 1;
    Over(interp, SC_MASK_X, m);
    Keep(interp);
    Keep(interp);
    EXPECT_FALSE(scPeepMergePartialMoves(interp, cfg));
    EXPECT_TRUE(m->IsLive());
    EXPECT_EQ(interp->PreviousValueDef(), m);
    EXPECT_TRUE(scVerifyIR(cfg).empty()) << scJoinMessages(scVerifyIR(cfg));
}

// ---- harness rows ----

using Rng = std::mt19937;
int32_t Pick(Rng& rng, int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); }
bool Chance(Rng& rng, int32_t percent) { return Pick(rng, 100) < percent; }
// An input, or now and then a MIX of an input and a literal holding 0.0 and 1.0 (each channel from
// one of the two), so that every pattern meets operands a MIX defines.
IRInst* In(IrBuilder& b, Rng& rng) {
    IRInst* input = b.Input(Pick(rng, IR_GEN_INPUTS));
    if (!Chance(rng, 20)) return input;
    IRInst* lit = b.Literal(0u, 0x3f800000u, 0x40000000u, Chance(rng, 50) ? 0u : 0x3f000000u);
    IRInst* mix = b.Op(OP_MIX, {input, lit});
    uint32_t s1 = SC_SWIZZLE_NONE, s2 = SC_SWIZZLE_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t sel = static_cast<uint32_t>(Pick(rng, 4));
        if (Chance(rng, 60)) {
            s1 = scWithByte(s1, c, sel);
        } else {
            s2 = scWithByte(s2, c, sel);
        }
    }
    mix->SetSwizzle(1, s1);
    mix->SetSwizzle(2, s2);
    return mix;
}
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

// Two moves of different inputs, or a MUL_V and a move, one a partial write over the other;
// modifiers and output modifiers alike on both more often than not.
IRInst* MovePair(IrBuilder& b, Rng& rng, bool withMul) {
    uint32_t pm, im;
    TwoMasks(rng, &pm, &im, false);
    // Often neither writes w (the MUL_V form and option 59 want it so).
    if (Chance(rng, 60) && scWithByte(pm, 3, 1) != SC_MASK_NONE && scWithByte(im, 3, 1) != SC_MASK_NONE) {
        pm = scWithByte(pm, 3, 1);
        im = scWithByte(im, 3, 1);
    }
    const bool neg = Chance(rng, 30), abs = Chance(rng, 20);
    const int32_t shift = Chance(rng, 20) ? 1 : 0;
    const uint8_t sat = Chance(rng, 20) ? 1 : 0;
    const bool mulFirst = withMul && Chance(rng, 50);
    auto make = [&](bool mul) {
        IRInst* m = mul ? b.Op(OP_MUL_V, {In(b, rng), In(b, rng)}) : b.Op(OP_MOV_V, {In(b, rng)});
        for (int32_t j = 1; j <= (mul ? 2 : 1); ++j) m->SetSwizzle(j, AnySwizzle(rng));
        m->SetSourceNeg(1, Chance(rng, 85) ? neg : !neg);
        m->SetSourceAbs(1, Chance(rng, 85) ? abs : !abs);
        m->outputShift = Chance(rng, 90) ? shift : 1 - shift;
        m->saturate = sat;
        return m;
    };
    IRInst* p = make(mulFirst);
    p->ops[0].select = pm;
    if (Chance(rng, 30)) b.PartialWrite(p, pm, In(b, rng), Chance(rng, 70) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    IRInst* i = make(withMul && !mulFirst);
    b.PartialWrite(i, im, p, Chance(rng, 85) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    b.Export(i, 0);
    if (Chance(rng, 15)) b.Export(p, 1);
    return i;
}

// ADD_V, MUL_V or MULADD_V reading its own previous value P through one operand (modifiers at
// random, so that some forms are refused), written over P in some channels.
IRInst* ArithOverItsOperand(IrBuilder& b, Rng& rng) {
    static const int32_t OPS[] = {OP_ADD_V, OP_MUL_V, OP_MULADD_V};
    const int32_t op = OPS[Pick(rng, 3)];
    IRInst* p = b.Op(OP_ADD_V, {In(b, rng), In(b, rng)});
    if (Chance(rng, 30)) p->ops[0].select = 0x01000000u;
    const int32_t n = op == OP_MULADD_V ? 3 : 2;
    const int32_t at = 1 + Pick(rng, n);
    IRInst* i = op == OP_MULADD_V ? b.Op(op, {In(b, rng), In(b, rng), In(b, rng)}) : b.Op(op, {In(b, rng), In(b, rng)});
    b.Source(i, at, p, AnySwizzle(rng), Chance(rng, 25), Chance(rng, 10));
    for (int32_t j = 1; j <= n; ++j) {
        if (j == at) continue;
        i->SetSwizzle(j, AnySwizzle(rng));
        i->SetSourceNeg(j, Chance(rng, 30));
        if (j != at && Chance(rng, 30)) b.Source(i, j, b.Literal(0x40000000u, 0xbf800000u, 0x3f000000u, 0x80000000u),
                                                 AnySwizzle(rng), Chance(rng, 30));
    }
    if (i->SourceNeg(1) != i->SourceNeg(2) && Chance(rng, 60)) i->SetSourceNeg(1, i->SourceNeg(2));
    // Mostly away from w: option 59 refuses a write or a previous-value read of w.
    const bool awayFromW = Chance(rng, 70);
    const uint32_t mask = 1u + static_cast<uint32_t>(Pick(rng, awayFromW ? 6 : 14));
    uint32_t m = SC_MASK_NONE, prev = SC_SWIZZLE_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        if (c == 3 && awayFromW) continue;
        if (mask >> c & 1u) {
            m = scWithByte(m, c, 0);
            if (Chance(rng, 5)) prev = scWithByte(prev, c, c);
        } else if (Chance(rng, 85)) {
            prev = scWithByte(prev, c, Chance(rng, 70) ? c : static_cast<uint32_t>(Pick(rng, 4)));
        }
    }
    b.PartialWrite(i, m, p, prev);
    b.Export(i, 0);
    if (Chance(rng, 20)) b.Export(p, 1);
    return i;
}

// I = c + b over P = c + d, c in either place of each, modifiers alike more often than not.
IRInst* TwoAddsSharingATerm(IrBuilder& b, Rng& rng) {
    uint32_t pm, im;
    TwoMasks(rng, &pm, &im, false);
    IRInst* c = In(b, rng);
    const bool negC = Chance(rng, 30), absC = Chance(rng, 20), negOther = Chance(rng, 30);
    auto add = [&](IRInst* other) {
        const bool cFirst = Chance(rng, 50);
        IRInst* a = cFirst ? b.Op(OP_ADD_V, {c, other}) : b.Op(OP_ADD_V, {other, c});
        const int32_t at = cFirst ? 1 : 2;
        a->SetSwizzle(1, AnySwizzle(rng));
        a->SetSwizzle(2, AnySwizzle(rng));
        a->SetSourceNeg(at, Chance(rng, 90) ? negC : !negC);
        a->SetSourceAbs(at, absC);
        a->SetSourceNeg(3 - at, Chance(rng, 90) ? negOther : !negOther);
        a->SetSourceAbs(3 - at, Chance(rng, 20));
        return a;
    };
    IRInst* p = add(Chance(rng, 30) ? b.Literal(0x40000000u, 0xbf800000u, 0x3f000000u, 0u) : In(b, rng));
    p->ops[0].select = pm;
    if (Chance(rng, 30)) b.PartialWrite(p, pm, In(b, rng), Chance(rng, 70) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    IRInst* i = add(In(b, rng));
    b.PartialWrite(i, im, p, Chance(rng, 85) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    b.Export(i, 0);
    if (Chance(rng, 15)) b.Export(p, 1);
    return i;
}

// Three single-channel moves, I over P over Q, in three (sometimes two) different channels.
IRInst* ThreeMoves(IrBuilder& b, Rng& rng) {
    auto single = [](uint32_t c) { return scWithByte(SC_MASK_NONE, c, 0); };
    uint32_t ch[3] = {0, 1, 2};
    for (int32_t k = 2; k > 0; --k) std::swap(ch[k], ch[Pick(rng, k + 1)]);
    if (Chance(rng, 10)) ch[2] = ch[0];  // Q's channel one of the others: refused
    const bool neg = Chance(rng, 30), abs = Chance(rng, 20);
    IRInst* q = Chance(rng, 70) ? b.Op(OP_MOV_V, {In(b, rng)}) : b.Op(OP_ADD_V, {In(b, rng), In(b, rng)});
    q->SetSwizzle(1, AnySwizzle(rng));
    q->ops[0].select = single(ch[2]);
    if (q->Opcode() == OP_ADD_V) b.Export(q, 2);
    auto move = [&](uint32_t c, IRInst* over) {
        IRInst* m = b.Op(OP_MOV_V, {In(b, rng)});
        m->SetSwizzle(1, AnySwizzle(rng));
        m->SetSourceNeg(1, neg);
        m->SetSourceAbs(1, abs);
        if (Chance(rng, 10)) m->saturate = 1;
        b.PartialWrite(m, single(c), over);
        return m;
    };
    IRInst* p = move(ch[1], q);
    IRInst* i = move(ch[0], p);
    b.Export(i, 0);
    return i;
}

// I over P, P a move of a literal; I a move of an input, of the same literal or of another.
IRInst* MoveOverLiteralMove(IrBuilder& b, Rng& rng) {
    uint32_t pm, im;
    TwoMasks(rng, &pm, &im, false);
    if (Chance(rng, 60) && scWithByte(pm, 3, 1) != SC_MASK_NONE && scWithByte(im, 3, 1) != SC_MASK_NONE) {
        pm = scWithByte(pm, 3, 1);
        im = scWithByte(im, 3, 1);
    }
    IRInst* lit = b.Literal(0x40000000u, 0xbf800000u, 0x3f000000u, 0x80000000u);
    IRInst* p = b.Op(OP_MOV_V, {lit});
    p->SetSwizzle(1, AnySwizzle(rng));
    p->SetSourceNeg(1, Chance(rng, 30));
    if (Chance(rng, 25)) p->outputShift = 1;
    p->ops[0].select = pm;
    const int32_t shape = Pick(rng, 3);
    IRInst* i = b.Op(OP_MOV_V, {shape == 0 ? lit : shape == 1 ? b.Literal(0x3e800000u, 0x40400000u, 0u, 0xc0000000u)
                                                             : In(b, rng)});
    i->SetSwizzle(1, AnySwizzle(rng));
    if (Chance(rng, 30)) i->SetSourceNeg(1, Chance(rng, 50) ? p->SourceNeg(1) : !p->SourceNeg(1));
    if (Chance(rng, 25)) i->outputShift = Chance(rng, 50) ? p->outputShift : 1 - p->outputShift;
    b.PartialWrite(i, im, p, Chance(rng, 85) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    b.Export(i, 0);
    return i;
}

// I = a + b over P = x * y + z, a and b two of P's operands in one of the four arrangements (signs
// as the arrangement wants them more often than not).
IRInst* AddOverMulAdd(IrBuilder& b, Rng& rng) {
    uint32_t pm, im;
    TwoMasks(rng, &pm, &im, false);
    IRInst* p = b.Op(OP_MULADD_V, {In(b, rng), In(b, rng), In(b, rng)});
    for (int32_t j = 1; j <= 3; ++j) {
        p->SetSwizzle(j, AnySwizzle(rng));
        p->SetSourceNeg(j, Chance(rng, 30));
    }
    p->ops[0].select = pm;
    static const int32_t ARRANGEMENTS[4][2] = {{1, 3}, {2, 3}, {3, 1}, {3, 2}};  // a's and b's operands
    const auto& arr = ARRANGEMENTS[Pick(rng, 4)];
    IRInst* i = b.Op(OP_ADD_V, {p->SourceDef(arr[0]), p->SourceDef(arr[1])});
    for (int32_t j = 1; j <= 2; ++j) {
        i->SetSwizzle(j, AnySwizzle(rng));
        const int32_t k = arr[j - 1];
        // Through the product the sign is that of both factors.
        const bool sign = k == 3 ? p->SourceNeg(3) : p->SourceNeg(1) != p->SourceNeg(2);
        i->SetSourceNeg(j, Chance(rng, 85) ? sign : !sign);
    }
    b.PartialWrite(i, im, p, Chance(rng, 85) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    b.Export(i, 0);
    if (Chance(rng, 15)) b.Export(p, 1);
    return i;
}

// A move of one of a MULADD_V's operands over it, or the MULADD_V over the move.
IRInst* MoveAndMulAdd(IrBuilder& b, Rng& rng) {
    uint32_t pm, im;
    TwoMasks(rng, &pm, &im, false);
    const int32_t k = 1 + Pick(rng, 3);
    // The moved operand is no MIX (the pattern refuses that); the others may be.
    auto operand = [&](int32_t j) { return j == k ? b.Input(Pick(rng, IR_GEN_INPUTS)) : In(b, rng); };
    IRInst* x = operand(1);
    IRInst* y = operand(2);
    IRInst* z = operand(3);
    const bool negs[3] = {Chance(rng, 30), Chance(rng, 30), Chance(rng, 30)};
    auto mad = [&]() {
        IRInst* m = b.Op(OP_MULADD_V, {x, y, z});
        for (int32_t j = 1; j <= 3; ++j) {
            m->SetSwizzle(j, AnySwizzle(rng));
            m->SetSourceNeg(j, negs[j - 1]);
        }
        return m;
    };
    auto move = [&]() {
        IRInst* mv = b.Op(OP_MOV_V, {k == 1 ? x : k == 2 ? y : z});
        mv->SetSwizzle(1, AnySwizzle(rng));
        // The sign the operand gives through the product, or as the addend.
        const bool sign = k == 3 ? negs[2] : negs[0] != negs[1];
        mv->SetSourceNeg(1, Chance(rng, 85) ? sign : !sign);
        return mv;
    };
    const uint32_t inPlace = scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, ~scMaskToFlags(im) & SC_FLAGS_ALL);
    const bool moveOver = Chance(rng, 50);
    IRInst* p = moveOver ? mad() : move();
    p->ops[0].select = pm;
    IRInst* i = moveOver ? move() : mad();
    b.PartialWrite(i, im, p, Chance(rng, 85) ? inPlace : AnySwizzle(rng));
    if (!moveOver && Chance(rng, 15)) b.Export(p, 1);
    b.Export(i, 0);
    return i;
}

// An ADD_V and a move of one of its sources, either written over the other.
IRInst* AddAndMoveOfATerm(IrBuilder& b, Rng& rng) {
    uint32_t pm, im;
    TwoMasks(rng, &pm, &im, false);
    IRInst* c = In(b, rng);
    const bool neg = Chance(rng, 30), abs = Chance(rng, 20);
    auto add = [&]() {
        const bool cFirst = Chance(rng, 50);
        IRInst* a = cFirst ? b.Op(OP_ADD_V, {c, In(b, rng)}) : b.Op(OP_ADD_V, {In(b, rng), c});
        a->SetSwizzle(1, AnySwizzle(rng));
        a->SetSwizzle(2, AnySwizzle(rng));
        a->SetSourceNeg(cFirst ? 1 : 2, neg);
        a->SetSourceAbs(cFirst ? 1 : 2, abs);
        a->SetSourceNeg(cFirst ? 2 : 1, Chance(rng, 30));
        return a;
    };
    auto move = [&]() {
        IRInst* m = b.Op(OP_MOV_V, {c});
        m->SetSwizzle(1, AnySwizzle(rng));
        m->SetSourceNeg(1, Chance(rng, 90) ? neg : !neg);
        m->SetSourceAbs(1, abs);
        return m;
    };
    const bool addOver = Chance(rng, 50);
    IRInst* p = addOver ? move() : add();
    p->ops[0].select = pm;
    if (Chance(rng, 30)) b.PartialWrite(p, pm, In(b, rng), Chance(rng, 70) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    IRInst* i = addOver ? add() : move();
    b.PartialWrite(i, im, p, Chance(rng, 85) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    b.Export(i, 0);
    if (Chance(rng, 15)) b.Export(p, 1);
    return i;
}

// Two moves, one (or both) of an encoded literal the target takes inline (0.0 and 1.0), modifiers
// alike more often than not.
IRInst* MoveAndInlineLiteralMove(IrBuilder& b, Rng& rng) {
    uint32_t pm, im;
    TwoMasks(rng, &pm, &im, false);
    auto literal = [&]() {
        IRInst* lit = b.Literal(0u, 0x3f800000u, Chance(rng, 80) ? 0x3f800000u : 0x40000000u, 0u);
        lit->SetOperandRegNumber(0, lit->ops[0].number, RK_ENC);
        return lit;
    };
    const int32_t shape = Pick(rng, 3);  // literal in P, in I, in both
    const bool neg = Chance(rng, 30);
    const uint8_t sat = Chance(rng, 20) ? 1 : 0;
    auto move = [&](bool ofLiteral) {
        IRInst* m = b.Op(OP_MOV_V, {ofLiteral ? literal() : In(b, rng)});
        m->SetSwizzle(1, AnySwizzle(rng));
        m->SetSourceNeg(1, Chance(rng, 85) ? neg : !neg);
        m->saturate = Chance(rng, 90) ? sat : 1 - sat;
        return m;
    };
    IRInst* p = move(shape != 1);
    p->ops[0].select = pm;
    if (Chance(rng, 30)) b.PartialWrite(p, pm, In(b, rng), Chance(rng, 70) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    IRInst* i = move(shape != 0);
    b.PartialWrite(i, im, p, Chance(rng, 85) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    b.Export(i, 0);
    if (Chance(rng, 15)) b.Export(p, 1);
    return i;
}

// A move over an ADD_V that selects channels: one side a literal of zeros (either sign), or zeros
// where the other side is not, the same NEG on both.
IRInst* MoveOverSelectingAdd(IrBuilder& b, Rng& rng) {
    uint32_t pm, im;
    TwoMasks(rng, &pm, &im, false);
    IRInst* x = In(b, rng);
    IRInst* zeros = Chance(rng, 60) ? b.Literal(0u, 0x80000000u, 0u, 0u) : b.Literal(0u, 0x40000000u, 0u, 0x3f800000u);
    const bool xFirst = Chance(rng, 50);
    IRInst* p = xFirst ? b.Op(OP_ADD_V, {x, zeros}) : b.Op(OP_ADD_V, {zeros, x});
    const int32_t z = xFirst ? 2 : 1;
    p->SetSwizzle(3 - z, AnySwizzle(rng));
    // The literal read at its zeros (x or y), mostly.
    uint32_t zs = 0;
    for (uint32_t c = 0; c < 4; ++c) zs |= (Chance(rng, 90) ? static_cast<uint32_t>(Pick(rng, 2)) * 2u : 1u) << (8 * c);
    p->SetSwizzle(z, zs & 0x03030303u);
    const bool neg = Chance(rng, 30);
    p->SetSourceNeg(1, neg);
    p->SetSourceNeg(2, Chance(rng, 90) ? neg : !neg);
    p->ops[0].select = pm;
    IRInst* i = b.Op(OP_MOV_V, {In(b, rng)});
    i->SetSwizzle(1, AnySwizzle(rng));
    i->SetSourceNeg(1, Chance(rng, 30));
    b.PartialWrite(i, im, p, Chance(rng, 85) ? SC_SWIZZLE_IDENTITY : AnySwizzle(rng));
    b.Export(i, 0);
    return i;
}

// The patterns as the driver's target allows them.
template <bool (*Pattern)(IRInst*, IRInst*, CFG*)>
bool Apply(IRInst* i, CFG* cfg, Compiler* compiler) {
    static_cast<IrTestCompiler*>(scIRContext(compiler))->targetFlags |= 0x100;
    return Pattern(i, i->PreviousValueDef(), cfg);
}
// An entry on I alone, changed when the program's text changed (some entries answer false after a
// rewrite).
template <bool (*Entry)(IRInst*, CFG*)>
bool ApplyEntry(IRInst* i, CFG* cfg, Compiler* compiler) {
    static_cast<IrTestCompiler*>(scIRContext(compiler))->targetFlags |= 0x100;
    const std::string before = scDumpCFG(cfg);
    Entry(i, cfg);
    return scDumpCFG(cfg) != before;
}

// Adding or multiplying by a literal 0.0 or 1.0 flushes a denormal and turns -0.0 into +0.0 where a
// move would not.
TEST(PartialWriteMergeHarness, DriverPatternsKeepWhatTheProgramComputes) {
    HarnessCase cases[] = {
        {"a move and a move of an inline literal into a move of a MIX", MoveAndInlineLiteralMove,
         Apply<scPeepMovesToMixMove>},
        {"three single-channel moves into MULADD_V", ThreeMoves, Apply<scPeepThreeMovesToMulAdd>},
        {"a move over a selecting ADD_V into MULADD_V", MoveOverSelectingAdd, Apply<scPeepMoveAddToMulAdd>},
        {"two moves into ADD_V", [](IrBuilder& b, Rng& rng) { return MovePair(b, rng, false); }, Apply<scPeepMovesToAdd>},
        {"two moves into MUL_V", [](IrBuilder& b, Rng& rng) { return MovePair(b, rng, false); }, Apply<scPeepMovesToMul>},
        {"a move and a MUL_V into MULADD_V", [](IrBuilder& b, Rng& rng) { return MovePair(b, rng, true); },
         Apply<scPeepMoveMulToMulAdd>},
        {"arithmetic over its own previous value", ArithOverItsOperand,
         ApplyEntry<scPeepMergeArithPartialWrites>},
        {"two partial adds sharing a term into MULADD_V", TwoAddsSharingATerm,
         ApplyEntry<scPeepMergePartialAdds>},
        {"an ADD_V and a move of one of its terms", AddAndMoveOfATerm,
         ApplyEntry<scPeepMergePartialAdds>},
        {"an ADD_V over a MULADD_V of its terms", AddOverMulAdd,
         ApplyEntry<scPeepMergeAddWithMulAdd>},
        {"a move and a MULADD_V of the moved value", MoveAndMulAdd,
         ApplyEntry<scPeepMergeMovWithMulAdd>},
        {"the partial-write driver", [](IrBuilder& b, Rng& rng) { return MovePair(b, rng, Chance(rng, 50)); },
         ApplyEntry<scPeepPartialWriteDriver>},
        // As the rewrite walk runs them: use counts kept by hand, no user lists.
        {"the partial-write driver without user lists",
         [](IrBuilder& b, Rng& rng) { return Chance(rng, 50) ? MovePair(b, rng, Chance(rng, 50)) : ThreeMoves(b, rng); },
         [](IRInst* i, CFG* cfg, Compiler* compiler) {
             cfg->flags &= ~CFG_USER_LISTS;
             return ApplyEntry<scPeepPartialWriteDriver>(i, cfg, compiler);
         }},
        {"partial adds without user lists", TwoAddsSharingATerm,
         [](IRInst* i, CFG* cfg, Compiler* compiler) {
             cfg->flags &= ~CFG_USER_LISTS;
             return ApplyEntry<scPeepMergePartialAdds>(i, cfg, compiler);
         }},
    };
    // The register side times 0.0 in the literal side's channels: only finite values compare.
    HarnessCase literal = {"a move over a move of a literal into MULADD_V", MoveOverLiteralMove,
                           Apply<scPeepMoveLiteralToMulAdd>, InterpTolerance::Finite, true, 400};
    literal.keepsDefined = true;
    HarnessReport lr = scRunHarness(literal, 1, literal.seeds);
    EXPECT_EQ(lr.failure, "");
    EXPECT_GT(lr.fired, literal.seeds / 10) << "fired on " << lr.fired;
    EXPECT_GT(lr.lanesCompared, 0);
    for (HarnessCase& c : cases) {
        c.tolerance = InterpTolerance::ZeroSign;
        c.seeds = 400;
        c.keepsDefined = true;
        c.normalInputs = true;
        HarnessReport r = scRunHarness(c, 1, c.seeds);
        EXPECT_EQ(r.failure, "") << c.name;
        EXPECT_GT(r.fired, c.seeds / 10) << c.name << ": fired on " << r.fired;
        EXPECT_GT(r.lanesCompared, 0) << c.name;
    }
}

// The driver needs the target's bit 0x100 and a partial move or MUL_V.
TEST_F(PartialWriteMergeTest, DriverRunsOnlyWhereTheTargetAllows) {
    for (bool allowed : {false, true}) {
        tc.targetFlags = allowed ? 0x100 : 0;
        IRInst* p = Op("p", OP_MOV_V, Value("b"));
        p->ops[0].select = SC_MASK_Y;
        IRInst* i = Op("i", OP_MOV_V, Value("a"));
        Over(i, SC_MASK_X, p);
        Keep(i);
        EXPECT_EQ(scPeepPartialWriteDriver(i, cfg), allowed);
        EXPECT_TRUE(scVerifyIR(cfg).empty()) << scJoinMessages(scVerifyIR(cfg));
        EXPECT_EQ(i->TestFlag(IRF_PREVIOUS_VALUE), !allowed);
    }
    tc.targetFlags = 0x100;
    IRInst* p = Op("p", OP_MOV_V, Value("b"));
    p->ops[0].select = SC_MASK_Y;
    IRInst* add = Op("add", OP_ADD_V, Value("a"), Value("c"));
    Over(add, SC_MASK_X, p);
    Keep(add);
    EXPECT_FALSE(scPeepPartialWriteDriver(add, cfg));
}

// ---- on the second-generation pixel unit ----

// The units whose flags word has bit 0x100 (the second generation, pixel and vertex): their
// peephole step, given I, reaches each of the driver's patterns and each merge it runs after them.
// One fixed program per pattern, in which every earlier pattern fails on a condition of its own;
// the input lanes are the harness's. The vertex unit merges two partial moves of which one writes a
// single channel into a select before the driver runs: the rows that need such a pair are the pixel
// unit's alone.
constexpr uint32_t MASK_YZ = 0x01000001u, MASK_YZW = 0x00000001u, MASK_XY = 0x01010000u, MASK_ZW = 0x00000101u;
constexpr uint32_t F_QUARTER = 0x3e800000u;

// inst writes mask over prev, read in place in the other channels.
IRInst* Partial(IrBuilder& b, IRInst* inst, uint32_t mask, IRInst* prev) {
    b.PartialWrite(inst, mask, prev, scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, ~scMaskToFlags(mask) & SC_FLAGS_ALL));
    return inst;
}
IRInst* Writing(IRInst* inst, uint32_t mask) {
    inst->ops[0].select = mask;
    return inst;
}

TEST(PartialWriteMergeHarness, SecondGenerationPeepholesReachEachPattern) {
    struct Row {
        const char* name;
        IRInst* (*build)(IrBuilder& b);
        int32_t opcode;        // I's afterwards
        int32_t firstSource;   // the opcode of its source 1's definition afterwards (-1: any)
        uint32_t option = 0;   // besides the harness's (option 59 off)
        bool pixelOnly = false;
    };
    const Row rows[] = {
        {"a move over a move of an inline literal: MOV_V of a MIX",
         [](IrBuilder& b) {
             IRInst* lit = b.Literal(0u, 0x3f800000u, 0u, 0u);
             lit->SetOperandRegNumber(0, lit->ops[0].number, RK_ENC);
             IRInst* p = Writing(b.Op(OP_MOV_V, {lit}), MASK_ZW);
             return Partial(b, b.Op(OP_MOV_V, {b.Input(0)}), MASK_XY, p);
         },
         OP_MOV_V, OP_MIX},
        {"three single-channel moves: MULADD_V",
         [](IrBuilder& b) {
             IRInst* q = Writing(b.Op(OP_MOV_V, {b.Input(2)}), SC_MASK_Z);
             IRInst* p = Partial(b, b.Op(OP_MOV_V, {b.Input(1)}), SC_MASK_Y, q);
             return Partial(b, b.Op(OP_MOV_V, {b.Input(0)}), SC_MASK_X, p);
         },
         OP_MULADD_V, OP_MIX, 0, true},
        {"two moves away from w: MUL_V",
         [](IrBuilder& b) {
             IRInst* p = Writing(b.Op(OP_MOV_V, {b.Input(1)}), MASK_YZ);
             return Partial(b, b.Op(OP_MOV_V, {b.Input(0)}), SC_MASK_X, p);
         },
         OP_MUL_V, OP_MIX, 0, true},
        {"two moves, one writing w: ADD_V",
         [](IrBuilder& b) {
             IRInst* p = Writing(b.Op(OP_MOV_V, {b.Input(1)}), MASK_ZW);
             return Partial(b, b.Op(OP_MOV_V, {b.Input(0)}), MASK_XY, p);
         },
         OP_ADD_V, OP_MIX},
        {"a MUL_V over a move: MULADD_V",
         [](IrBuilder& b) {
             IRInst* p = Writing(b.Op(OP_MOV_V, {b.Input(2)}), MASK_YZ);
             return Partial(b, b.Op(OP_MUL_V, {b.Input(0), b.Input(1)}), SC_MASK_X, p);
         },
         OP_MULADD_V, OP_MIX},
        {"a move over an ADD_V of zeros: MULADD_V",
         [](IrBuilder& b) {
             IRInst* p = Writing(b.Op(OP_ADD_V, {b.Input(1), b.Literal(0u)}), MASK_YZW);
             return Partial(b, b.Op(OP_MOV_V, {b.Input(0)}), SC_MASK_X, p);
         },
         OP_MULADD_V, OP_MIX},
        // Output shifts that differ stop the MUL_V and ADD_V forms. xy = in0 / 2, zw = 0.25 * 2:
        // the scale (0.5, 0.5, 0, 0) and the values (0, 0, 0.5, 0.5) are literals the pixel unit
        // holds (the vertex unit holds 0, 1 and -1 only).
        {"a move over a move of a literal, shifted apart: MULADD_V over two literals",
         [](IrBuilder& b) {
             IRInst* p = Writing(b.Op(OP_MOV_V, {b.Literal(F_QUARTER)}), MASK_ZW);
             p->outputShift = 1;
             IRInst* i = Partial(b, b.Op(OP_MOV_V, {b.Input(0)}), MASK_XY, p);
             i->outputShift = -1;
             return i;
         },
         OP_MULADD_V, -1, 0, true},
        // One literal read twice, negated once: the other move patterns want different sources.
        // xy = -1 * 1.0 + 0, zw = -1 * 0.0 + 1: the scale (1, 1, 0, 0), the values (0, 0, 1, 1).
        {"a negated move of a literal over a move of it: MULADD_V over two literals",
         [](IrBuilder& b) {
             IRInst* one = b.Literal(0x3f800000u);
             IRInst* p = Writing(b.Op(OP_MOV_V, {one}), MASK_ZW);
             IRInst* i = Partial(b, b.Op(OP_MOV_V, {one}), MASK_XY, p);
             i->SetSourceNeg(1, true);
             return i;
         },
         OP_MULADD_V, -1},
        {"an ADD_V over a MULADD_V of its terms: MULADD_V",
         [](IrBuilder& b) {
             IRInst* x = b.Input(0);
             IRInst* z = b.Input(2);
             IRInst* p = Writing(b.Op(OP_MULADD_V, {x, b.Input(1), z}), MASK_YZW);
             return Partial(b, b.Op(OP_ADD_V, {x, z}), SC_MASK_X, p);
         },
         OP_MULADD_V, -1},
        {"a move of a MULADD_V's operand over it: MULADD_V",
         [](IrBuilder& b) {
             IRInst* y = b.Input(1);
             IRInst* p = Writing(b.Op(OP_MULADD_V, {b.Input(0), y, b.Input(2)}), MASK_YZW);
             return Partial(b, b.Op(OP_MOV_V, {y}), SC_MASK_X, p);
         },
         OP_MULADD_V, -1},
        {"a MUL_V over its own operand: it computes the other channels too",
         [](IrBuilder& b) {
             IRInst* p = b.Op(OP_ADD_V, {b.Input(0), b.Input(2)});
             return Partial(b, b.Op(OP_MUL_V, {p, b.Input(1)}), SC_MASK_X, p);
         },
         OP_MUL_V, -1},
        {"two ADD_V sharing a term: MULADD_V",
         [](IrBuilder& b) {
             IRInst* c = b.Input(0);
             IRInst* p = Writing(b.Op(OP_ADD_V, {c, b.Input(2)}), MASK_ZW);
             return Partial(b, b.Op(OP_ADD_V, {c, b.Input(1)}), MASK_XY, p);
         },
         OP_MULADD_V, OP_MIX},
        {"an ADD_V over a move of one of its terms: ADD_V",
         [](IrBuilder& b) {
             IRInst* c = b.Input(0);
             IRInst* p = Writing(b.Op(OP_MOV_V, {c}), MASK_YZW);
             return Partial(b, b.Op(OP_ADD_V, {c, b.Input(1)}), SC_MASK_X, p);
         },
         OP_ADD_V, -1},
        {"equal MUL_V writes (option 36): one MUL_V",
         [](IrBuilder& b) {
             IRInst* x = b.Input(0);
             IRInst* y = b.Input(1);
             IRInst* p = Writing(b.Op(OP_MUL_V, {x, y}), MASK_YZW);
             return Partial(b, b.Op(OP_MUL_V, {x, y}), SC_MASK_X, p);
         },
         OP_MUL_V, -1, 36},
    };
    for (const bool vertex : {false, true})
    for (const Row& row : rows) {
        if (vertex && row.pixelOnly) continue;
        SCOPED_TRACE(vertex ? "second-generation vertex unit" : "second-generation pixel unit");
        int32_t opcode = -1, firstSource = -1;
        bool partial = true;
        HarnessCase c{row.name, [&row](IrBuilder& b, Rng&) {
                          IRInst* i = row.build(b);
                          b.Export(i, 0);
                          return i;
                      },
                      [&](IRInst* i, CFG* cfg, Compiler* compiler) {
                          auto& tc = *static_cast<IrTestCompiler*>(scIRContext(compiler));
                          PixelTargetGen2 pixel(compiler);
                          VertexTargetGen2 vertexUnit(compiler);
                          Target& unit = vertex ? static_cast<Target&>(vertexUnit) : pixel;
                          tc.target = &unit;
                          tc.targetFlags = unit.flags;
                          tc.opcodeTable = scOpcodeTable(vertex ? OpcodeUnit::Vertex : OpcodeUnit::Pixel);
                          tc.options.reset(59);
                          if (row.option) tc.options.set(row.option);
                          const std::string before = scDumpCFG(cfg);
                          unit.RunPeephole(nullptr, 0, i, cfg);
                          tc.target = &tc.ownTarget;
                          opcode = i->Opcode();
                          firstSource = i->SourceDef(1) ? i->SourceDef(1)->Opcode() : -1;
                          partial = i->TestFlag(IRF_PREVIOUS_VALUE);
                          return scDumpCFG(cfg) != before;
                      },
                      InterpTolerance::ZeroSign};
        c.keepsDefined = true;
        c.normalInputs = true;
        const HarnessReport r = scRunHarness(c, 1, 4);
        EXPECT_EQ(r.failure, "") << row.name;
        EXPECT_EQ(r.fired, 4) << row.name;
        EXPECT_EQ(opcode, row.opcode) << row.name;
        if (row.firstSource >= 0) {
            EXPECT_EQ(firstSource, row.firstSource) << row.name;
        }
        EXPECT_FALSE(partial) << row.name;
    }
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
        EXPECT_GT(r.lanesCompared, 0) << c.name;
    }
}

}  // namespace
