#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "support/ir_dump.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_interp.h"
#include "support/ir_verify.h"
#include "support/pointer_map.h"

namespace {

constexpr uint32_t F_ZERO = 0x00000000u, F_NZERO = 0x80000000u, F_ONE = 0x3f800000u, F_MONE = 0xbf800000u;
constexpr uint32_t F_TWO = 0x40000000u, F_THREE = 0x40400000u, F_FOUR = 0x40800000u, F_FIVE = 0x40a00000u;
constexpr uint32_t F_HALF = 0x3f000000u, F_INF = 0x7f800000u, F_NINF = 0xff800000u, F_QNAN = 0x7fc00000u;
constexpr uint32_t F_UNDEF = 0xdeadbeefu;  // expected: undefined

struct ChannelCase {
    int32_t opcode;
    uint32_t a, b, c;
    uint32_t expected;
    const char* what;
};

TEST(IrInterpValues, ChannelOpcodesFollowTheirDefinitions) {
    const ChannelCase cases[] = {
        // Worked values: the legacy product ignores the infinity, the IEEE one does not.
        {OP_MUL_V, F_ZERO, F_INF, 0, F_ZERO, "MUL_V(0, inf)"},
        {OP_scalar_MUL, F_ZERO, F_INF, 0, F_QNAN, "scalar MUL(0, inf)"},
        {OP_MULADD_V, F_ZERO, F_THREE, F_NZERO, F_ZERO, "MULADD_V(0, 3, -0) is +0"},
        {OP_MULADD_V, F_NZERO, F_INF, F_ONE, F_ONE, "MULADD_V(-0, inf, 1)"},
        {OP_RECIP_IEEE, F_NZERO, 0, 0, F_NINF, "RECIP_IEEE(-0)"},
        {OP_SETGT_DX10, F_MONE, 0xc0000000u, 0, 0xffffffffu, "SETGT_DX10(-1, -2)"},
        {OP_FLT_TO_UINT, 0x4f32d05eu, 0, 0, 0xb2d05e00u, "FLT_TO_UINT(3e9)"},
        {OP_SETGTui, 0x80000000u, 1, 0, 0xffffffffu, "SETGTui(0x80000000, 1)"},
        {OP_SETE_DX10, F_ZERO, F_NZERO, 0, 0xffffffffu, "SETE_DX10(+0, -0)"},
        {OP_SETNE_V, F_QNAN, F_QNAN, 0, F_ONE, "SETNE_V of NaN"},
        {OP_SETGE_V, F_QNAN, F_ZERO, 0, F_ZERO, "SETGE_V of NaN"},
        {OP_LOG_IEEE, F_ONE, 0, 0, F_ZERO, "LOG_IEEE(1)"},
        {OP_LOG_IEEE, F_ZERO, 0, 0, F_UNDEF, "LOG_IEEE(0) is the hardware's"},
        {OP_LOG_IEEE, 0xc0800000u, 0, 0, F_UNDEF, "LOG_IEEE(-4) is the hardware's"},
        // A NaN's sign bit does not make it negative: which of two NaNs an operation passes on is
        // open, and a logarithm or root of either is a NaN.
        {OP_LOG_IEEE, 0xffc00000u, 0, 0, F_QNAN, "LOG_IEEE(-NaN)"},
        {OP_LOG_CLAMP, F_QNAN, 0, 0, F_QNAN, "LOG_CLAMP(NaN)"},
        {OP_SQRT, 0xffc00000u, 0, 0, F_QNAN, "SQRT(-NaN)"},
        {OP_SQRT, 0xc0800000u, 0, 0, F_UNDEF, "SQRT(-4)"},
        {OP_SQRT, F_NZERO, 0, 0, F_UNDEF, "SQRT(-0)"},
        {OP_SQRT, F_FOUR, 0, 0, F_TWO, "SQRT(4)"},
        {OP_COS, F_ZERO, 0, 0, F_ONE, "COS(0)"},
        {OP_SIN, F_ZERO, 0, 0, F_ZERO, "SIN(0)"},
        {OP_COS, F_ONE, 0, 0, F_UNDEF, "COS(1) scales by the target"},
        {OP_SIN, F_ONE, 0, 0, F_UNDEF, "SIN(1) scales by the target"},
        {OP_SIN, F_HALF, 0, 0, F_UNDEF, "SIN(0.5) scales by the target"},
        {OP_MAX_V, F_QNAN, F_ONE, 0, F_ONE, "MAX_V(NaN, 1) gives b"},
        {OP_MIN_V, F_ONE, F_QNAN, 0, F_QNAN, "MIN_V(1, NaN) gives b"},
        {OP_CNDGT_V, F_QNAN, F_ONE, F_TWO, F_TWO, "CNDGT_V(NaN) gives c"},
        {OP_CNDGE_INT, 0xffffffffu, F_ONE, F_TWO, F_TWO, "CNDGE_INT(-1)"},
        {OP_CNDGT_INT, 0, F_ONE, F_TWO, F_TWO, "CNDGT_INT(0)"},
        {OP_FRACT_V, 0xbf400000u, 0, 0, 0x3e800000u, "FRACT_V(-0.75) = 0.25"},
        {OP_EXP, F_ZERO, 0, 0, F_ONE, "EXP(0)"},
        {OP_EXP, F_THREE, 0, 0, 0x41000000u, "EXP(3) = 8"},
        // 1 + 2^-24 rounds to even (1.0); the double sum is rounded once.
        {OP_ADD_V, F_ONE, 0x33800000u, 0, F_ONE, "ADD_V(1, 2^-24)"},
        {OP_ADD_V, 0x00000001u, 0x00000001u, 0, 0x00000002u, "denormals are kept"},
        {OP_MULHI_INT, 0xffffffffu, 0xffffffffu, 0, 0, "MULHI_INT(-1, -1)"},
        {OP_MULHI_UINT, 0xffffffffu, 0xffffffffu, 0, 0xfffffffeu, "MULHI_UINT(~0, ~0)"},
        {OP_ASHR_INT, 0x80000000u, 33, 0, 0xc0000000u, "ASHR by 33 & 31"},
        {OP_UDIV, 7, 0, 0, F_UNDEF, "UDIV by zero"},
        {OP_UMAD, 3, 5, 7, 22, "UMAD"},
        {OP_FLT_TO_INT, 0xc0600000u, 0, 0, 0xfffffffdu, "FLT_TO_INT(-3.5) truncates"},
        {OP_INT_TO_FLT, 0xfffffffdu, 0, 0, 0xc0400000u, "INT_TO_FLT(-3)"},
        {OP_FLT_TO_INT, F_QNAN, 0, 0, F_UNDEF, "FLT_TO_INT(NaN)"},
    };
    for (const ChannelCase& k : cases) {
        uint32_t v[4] = {0, k.a, k.b, k.c}, out = 0;
        bool defined = scInterpEvalChannel(k.opcode, v, &out);
        if (k.expected == F_UNDEF) {
            EXPECT_FALSE(defined) << k.what;
        } else {
            EXPECT_TRUE(defined) << k.what;
            EXPECT_TRUE(scInterpChannelsMatch(out, k.expected, InterpTolerance::Exact))
                << k.what << ": 0x" << std::hex << out;
        }
    }
}

TEST(IrInterpValues, DotProductsUseTheLegacyProduct) {
    const uint32_t a[4] = {F_ZERO, F_ONE, F_ONE, 0}, b[4] = {F_INF, F_TWO, F_THREE, 0}, none[4] = {};
    uint32_t out = 0;
    ASSERT_TRUE(scInterpEvalDot(OP_DOT3_V, a, b, none, &out));
    EXPECT_EQ(out, F_FIVE);  // 0 * inf is 0, then 2 + 3
    ASSERT_TRUE(scInterpEvalDot(OP_DOT4_ieee, a, b, none, &out));
    EXPECT_TRUE(scInterpChannelsMatch(out, F_QNAN, InterpTolerance::Exact));
    // DOT2ADD_V: x and y products plus C.z: 0 * inf + 1 * 2 + 3 = 5.
    const uint32_t c[4] = {0, 0, F_THREE, 0};
    ASSERT_TRUE(scInterpEvalDot(OP_DOT2ADD_V, a, b, c, &out));
    EXPECT_EQ(out, F_FIVE);
}

// Dot products in the steps of their pieces, against the same products rounded once. With
// e = 2^-24 (half a unit in the last place of 1.0): e + e + 1 rounded once is 1 + 2^-23; from the
// last product down, 1 + e is a tie that rounds to 1.0 (even), twice.
TEST(IrInterpValues, DotProductsInStepsRoundEachPartialSum) {
    const uint32_t E = 0x33800000u, ONE_AND_ULP = 0x3f800001u;
    const uint32_t none[4] = {};
    struct Row {
        const char* what;
        int32_t op;
        uint32_t a[4], b[4], c[4];
        uint32_t once, steps;
    } rows[] = {
        {"DOT3_V: z, then y, then x", OP_DOT3_V, {E, E, F_ONE, 0}, {F_ONE, F_ONE, F_ONE, 0}, {}, ONE_AND_ULP, F_ONE},
        // The same products in the other order: the small ones first add up to 2^-23 exactly.
        {"DOT3_V, large product first", OP_DOT3_V, {F_ONE, E, E, 0}, {F_ONE, F_ONE, F_ONE, 0}, {}, ONE_AND_ULP,
         ONE_AND_ULP},
        {"DOT4_V: w first", OP_DOT4_V, {E, E, 0, F_ONE}, {F_ONE, F_ONE, F_ONE, F_ONE}, {}, ONE_AND_ULP, F_ONE},
        // y product plus C.z, then x: (1 + e) -> 1.0, (1.0 + e) -> 1.0.
        {"DOT2ADD_V: y plus the addend's z", OP_DOT2ADD_V, {E, F_ONE, 0, 0}, {F_ONE, F_ONE, 0, 0}, {0, 0, E, 0},
         ONE_AND_ULP, F_ONE},
        // A trailing +0.0 factor is dropped and a last factor 1.0 gives its first factor: 1.0, then
        // e twice as above.
        {"DOT4_8S of a converted DOT2ADD_V", OP_DOT4_8S, {E, E, F_ONE, 0x80000000u}, {F_ONE, F_ONE, F_ONE, 0}, {},
         ONE_AND_ULP, F_ONE},
    };
    for (const Row& r : rows) {
        uint32_t out = 0;
        ASSERT_TRUE(scInterpEvalDot(r.op, r.a, r.b, r.c, &out)) << r.what;
        EXPECT_EQ(out, r.once) << r.what;
        ASSERT_TRUE(scInterpEvalDotSteps(r.op, r.a, r.b, r.c, &out)) << r.what;
        EXPECT_EQ(out, r.steps) << r.what;
    }
    // The IEEE forms keep their own evaluation.
    uint32_t out = 0;
    EXPECT_FALSE(scInterpEvalDotSteps(OP_DOT4_ieee, rows[0].a, rows[0].b, none, &out));
}

// Small programs in one body block, run in value mode.
class IrInterpProgram : public ::testing::Test {
protected:
    InterpRun Run(IrBuilder& b, const InterpRegisters& in = {}, InterpMode mode = InterpMode::Value) {
        b.Finish();
        auto faults = scVerifyIR(b.cfg);
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults) << scDumpCFG(b.cfg);
        InterpOptions o;
        o.mode = mode;
        return scInterpret(b.cfg, in, o);
    }
    static InterpRegisters Inputs(InterpVec v0, InterpVec v1 = {}) {
        return {{{IR_GEN_INPUT_KIND, 0}, v0}, {{IR_GEN_INPUT_KIND, 1}, v1}};
    }
    static std::string Text(const InterpVec& v) {
        std::string s;
        char t[16];
        for (const InterpChannel& ch : v.c) {
            std::snprintf(t, sizeof t, ch.defined ? "%08x " : "-------- ", ch.bits);
            s += t;
        }
        return s;
    }
    HarnessCompiler tc;
};

TEST_F(IrInterpProgram, OperandModelSelectsModifiesShiftsSaturatesAndMixes) {
    IrBuilder b(tc, true);
    IRInst* l = b.Literal(F_ONE, F_TWO, F_THREE, F_FOUR);
    IRInst* v = b.Input(0);
    // m = (L.wzyx * -|v0|) shifted by -1.
    IRInst* m = b.Op(OP_MUL_V);
    b.Source(m, 1, l, 0x00010203u);
    b.Source(m, 2, v, SC_SWIZZLE_IDENTITY, true, true);
    m->outputShift = -1;
    // s = sat((m + L) * 2^-2): the shift comes before the clamp.
    IRInst* s = b.Op(OP_ADD_V, {m, l});
    s->outputShift = -2;
    s->saturate = 1;
    // p writes y from v0; x, z, w come from L.xxxx through the previous value.
    IRInst* p = b.Op(OP_MOV_V, {v});
    b.PartialWrite(p, SC_MASK_Y, l, SC_SWIZZLE_XXXX);
    // MIX: x from m (the first source wins over L.y), y from no source, z from L.z, w from L.x.
    IRInst* x = b.Op(OP_MIX, {m, l});
    x->SetSwizzle(1, 0x04040400u);
    x->SetSwizzle(2, 0x00020401u);
    // A scalar opcode reads source 1 at its w select: here select x, L.x = 1, EXP(1) = 2.
    IRInst* e = b.Op(OP_EXP, {l});
    e->SetSwizzle(1, 0x00010203u);
    // An instruction that runs under the predicate is not modelled: its channels are undefined.
    IRInst* q = b.Op(OP_ADD_V, {l, l});
    q->predicateCondition = 2;
    for (IRInst* out : {m, s, p, x, e, q}) b.Export(out, 0);
    // An export compares only the channels it writes from its source (mask byte 0).
    b.Export(l, 1)->ops[0].select = 0x03020100u;
    InterpRun r = Run(b, Inputs(InterpVec::Of(F_MONE, F_HALF, F_TWO, F_THREE)));
    ASSERT_EQ(r.status, InterpStatus::Ok) << r.message;
    ASSERT_EQ(r.exports.size(), 7u);
    EXPECT_EQ(Text(r.exports[5].value), "-------- -------- -------- -------- ");
    EXPECT_EQ(Text(r.exports[6].value), "3f800000 -------- -------- -------- ");
    // -|v0| = (-1, -0.5, -2, -3); times (4, 3, 2, 1) = (-4, -1.5, -4, -3); halved.
    EXPECT_EQ(Text(r.exports[0].value), "c0000000 bf400000 c0000000 bfc00000 ");
    // m + L = (-1, 1.25, 1, 2.5); quartered (-0.25, 0.3125, 0.25, 0.625); clamped at 0.
    EXPECT_EQ(Text(r.exports[1].value), "00000000 3ea00000 3e800000 3f200000 ");
    EXPECT_EQ(Text(r.exports[2].value), "3f800000 3f000000 3f800000 3f800000 ");
    EXPECT_EQ(Text(r.exports[3].value), "c0000000 -------- 40400000 3f800000 ");
    EXPECT_EQ(Text(r.exports[4].value), "40000000 40000000 40000000 40000000 ");
}

// An undefined operand leaves a result undefined only where the result depends on it: a select
// whose condition picks the defined operand gives it, a select of two equal operands gives them
// whatever its condition, and a zero factor gives MUL_V +0.0 and MULADD_V the addend plus +0.0,
// whatever the other factor holds.
TEST_F(IrInterpProgram, ResultsThatDoNotDependOnAnUndefinedOperandAreDefined) {
    IrBuilder b(tc, true);
    IRInst* u = b.Op(OP_IR_UNDEFINED);
    IRInst* cond = b.Literal(F_ONE, 0, F_MONE, F_ONE);  // > 0.0, = 0.0, < 0.0, > 0.0
    IRInst* l = b.Literal(F_TWO, F_THREE, F_FOUR, F_HALF);
    IRInst* zeros = b.Literal(0, 0x80000000u, F_ONE, 0);  // +0.0, -0.0, 1.0, +0.0
    b.Export(b.Op(OP_CNDGT_V, {cond, l, u}), 0);      // picks b where cond > 0.0
    b.Export(b.Op(OP_CNDGT_V, {cond, u, l}), 1);      // picks c where cond <= 0.0
    b.Export(b.Op(OP_CNDE_V, {cond, l, u}), 2);       // picks b where cond == 0.0
    b.Export(b.Op(OP_MUL_V, {zeros, u}), 3);          // zero times anything
    b.Export(b.Op(OP_MUL_V, {u, zeros}), 4);
    IRInst* addend = b.Literal(0x80000000u, F_TWO, F_THREE, F_FOUR);
    b.Export(b.Op(OP_MULADD_V, {zeros, u, addend}), 5);
    b.Export(b.Op(OP_MUL_IEEE, {zeros, u}), 6);       // IEEE: 0 * NaN is NaN, so nothing is known
    b.Export(b.Op(OP_CNDGT_V, {u, l, l}), 7);         // no condition, but nothing to choose
    b.Export(b.Op(OP_CNDE_V, {u, l, zeros}), 8);      // no condition, two different operands
    InterpRun r = Run(b);
    ASSERT_EQ(r.status, InterpStatus::Ok) << r.message;
    ASSERT_EQ(r.exports.size(), 9u);
    EXPECT_EQ(Text(r.exports[0].value), "40000000 -------- -------- 3f000000 ");
    EXPECT_EQ(Text(r.exports[1].value), "-------- 40400000 40800000 -------- ");
    EXPECT_EQ(Text(r.exports[2].value), "-------- 40400000 -------- -------- ");
    // -0.0 is a zero factor too, and the legacy product of zero is +0.0; 1.0 times undefined is not known.
    EXPECT_EQ(Text(r.exports[3].value), "00000000 00000000 -------- 00000000 ");
    EXPECT_EQ(Text(r.exports[4].value), "00000000 00000000 -------- 00000000 ");
    // -0.0 + +0.0 is +0.0.
    EXPECT_EQ(Text(r.exports[5].value), "00000000 40000000 -------- 40800000 ");
    EXPECT_EQ(Text(r.exports[6].value), "-------- -------- -------- -------- ");
    EXPECT_EQ(Text(r.exports[7].value), "40000000 40400000 40800000 3f000000 ");
    EXPECT_EQ(Text(r.exports[8].value), "-------- -------- -------- -------- ");
}

// Under a bound of 2^-16 of the value (the Finite tolerance's), a float-to-integer conversion is
// known only where the bound stays within one step of the truncation; a whole number below 2^16
// converts as it stands. Worked: 2.5 +- 3.8e-5 truncates to 2 either way; 2.9999962 + 4.6e-5 passes
// 3; 4127000.5 +- 63 spans many integers; 70000.0 is whole but its bound of 1.07 spans 69999 and
// 70000; -0.3 truncates to 0 either way. Without the bound every conversion is known.
TEST_F(IrInterpProgram, ConversionsOfValuesKnownOnlyWithinARoundingBound) {
    struct Row {
        uint32_t x;
        uint32_t bounded, exact;  // F_UNDEF: not known
    } rows[] = {
        {0x40200000u, 2, 2},  {0x403ffff0u, F_UNDEF, 2}, {0x40400000u, 3, 3}, {0x4a7be462u, F_UNDEF, 4127000},
        {0x4788b800u, F_UNDEF, 70000}, {0xbe99999au, 0, 0},
    };
    IrBuilder b(tc, true);
    for (size_t k = 0; k < std::size(rows); ++k) {
        b.Export(b.Op(OP_FLT_TO_INT, {b.Literal(rows[k].x)}), static_cast<int32_t>(k));
    }
    b.Finish();
    for (bool bounded : {true, false}) {
        InterpOptions o;
        o.conversionRelative = bounded ? 0x1p-16 : 0.0;
        const InterpRun r = scInterpret(b.cfg, {}, o);
        ASSERT_EQ(r.status, InterpStatus::Ok) << r.message;
        ASSERT_EQ(r.exports.size(), std::size(rows));
        for (size_t k = 0; k < std::size(rows); ++k) {
            const uint32_t want = bounded ? rows[k].bounded : rows[k].exact;
            const InterpChannel& got = r.exports[k].value.c[0];
            EXPECT_EQ(got.defined, want != F_UNDEF) << std::hex << rows[k].x << (bounded ? " bounded" : "");
            if (got.defined && want != F_UNDEF) {
                EXPECT_EQ(got.bits, want) << std::hex << rows[k].x;
            }
        }
    }
}

// A select whose condition is not known gives its operands only when they are one value: +0.0 and
// -0.0 are one value only where the comparison leaves the sign of a zero open.
TEST(IrInterpValues, SelectOfZerosOfBothSignsOnAnUnknownCondition) {
    const uint32_t v[4] = {0, F_UNDEF, F_ZERO, F_NZERO};
    const bool defined[4] = {true, false, true, true};
    for (int32_t op : {OP_CNDE_V, OP_CNDGE_V, OP_CNDGT_V}) {
        uint32_t out = F_UNDEF;
        EXPECT_FALSE(scInterpEvalChannelPartly(op, v, defined, &out)) << op;
        ASSERT_TRUE(scInterpEvalChannelPartly(op, v, defined, &out, true)) << op;
        EXPECT_TRUE(scInterpChannelsMatch(out, F_ZERO, InterpTolerance::ZeroSign)) << op;
        const uint32_t apart[4] = {0, F_UNDEF, F_ZERO, F_ONE};
        EXPECT_FALSE(scInterpEvalChannelPartly(op, apart, defined, &out, true)) << op;
    }
}

TEST_F(IrInterpProgram, RegisterModeWritesThroughTheMask) {
    IrBuilder b(tc, false);
    IRInst* l = b.Literal(F_ONE, F_TWO, F_THREE, F_FOUR);
    IRInst* r1 = b.Op(OP_MOV_V);
    r1->SetOperandRegNumber(1, 0, IR_GEN_INPUT_KIND);
    IRInst* x = b.Op(OP_MOV_V, {l});
    b.PartialWrite(x, SC_MASK_X, r1);
    b.Export(r1, 0);  // reads register R1, which the partial write changed
    InterpRun r = Run(b, Inputs(InterpVec::Of(F_FIVE, F_FIVE, F_FIVE, F_FIVE)), InterpMode::Register);
    ASSERT_EQ(r.status, InterpStatus::Ok) << r.message;
    EXPECT_EQ(Text(r.exports[0].value), "3f800000 40a00000 40a00000 40a00000 ");
}

TEST_F(IrInterpProgram, RegisterModeGroupsReadEverySourceBeforeAnyWrite) {
    IrBuilder b(tc, false);
    IRInst* a = b.Op(OP_MOV_V, {b.Literal(F_ONE)});    // R1 = 1
    IRInst* c = b.Op(OP_MOV_V, {b.Literal(F_THREE)});  // R2 = 3
    IRInst* v = b.Op(OP_MOV_V, {b.Literal(F_FIVE)});   // R3 = 5
    // One group: R2 = R1 + R1 and R1 = R2 * R2 swap through each other's old values (2 and 9,
    // not 2 and 4); R3.x = R1 and R3.y = R2 read the old 1 and 3 and both land (R3 = 1, 3, 5, 5);
    // R4 = p + p reads p as the group made it (2 + 2 = 4), as a source defined earlier in the
    // group is read.
    IRInst* p = b.Op(OP_ADD_V, {a, a});
    b.SetRegister(p, c->ops[0].number);
    IRInst* q = b.Op(OP_MUL_V, {c, c});
    b.SetRegister(q, a->ops[0].number);
    IRInst* vx = b.Op(OP_MOV_V, {a});
    b.PartialWrite(vx, SC_MASK_X, v);
    IRInst* vy = b.Op(OP_MOV_V, {c});
    b.PartialWrite(vy, SC_MASK_Y, v);
    IRInst* d = b.Op(OP_ADD_V, {p, p});
    d->Operand(1).def = p;
    d->Operand(2).def = p;
    for (IRInst* i : {p, q, vx, vy}) i->SetFlag(IRF_JOINED);
    // After the group every write is seen: R1 + R2 = 9 + 2.
    IRInst* after = b.Op(OP_ADD_V, {a, c});
    for (IRInst* out : {a, c, v, d, after}) b.Export(out, 0);
    b.Finish();
    InterpOptions o;
    o.mode = InterpMode::Register;
    InterpRun r = scInterpret(b.cfg, {}, o);
    ASSERT_EQ(r.status, InterpStatus::Ok) << r.message;
    ASSERT_EQ(r.exports.size(), 5u);
    EXPECT_EQ(Text(r.exports[0].value), "41100000 41100000 41100000 41100000 ");
    EXPECT_EQ(Text(r.exports[1].value), "40000000 40000000 40000000 40000000 ");
    EXPECT_EQ(Text(r.exports[2].value), "3f800000 40400000 40a00000 40a00000 ");
    EXPECT_EQ(Text(r.exports[3].value), "40800000 40800000 40800000 40800000 ");
    EXPECT_EQ(Text(r.exports[4].value), "41300000 41300000 41300000 41300000 ");
}

TEST_F(IrInterpProgram, IfTakesItsThenSideWhenTheConditionHolds) {
    IrBuilder b(tc, true);
    IRInst* v = b.Input(0);
    IRInst* l = b.Literal(F_TWO);
    b.BeginIf(2, v, b.Literal(F_ZERO));  // v.x > 0
    IRInst* t = b.Op(OP_ADD_V, {v, l});
    b.Else();
    IRInst* f = b.Op(OP_MUL_V, {v, l});
    b.EndIf();
    b.Export(b.Phi(t, f), 0);
    b.Finish();
    const struct {
        uint32_t in, out;
    } rows[] = {{F_ONE, F_THREE}, {F_MONE, 0xc0000000u}, {F_ZERO, F_ZERO}, {F_QNAN, F_QNAN}};
    for (const auto& row : rows) {
        InterpRun r = scInterpret(b.cfg, Inputs(InterpVec::Splat(row.in)));
        ASSERT_EQ(r.status, InterpStatus::Ok) << r.message;
        EXPECT_TRUE(scInterpChannelsMatch(r.exports[0].value.c[2].bits, row.out, InterpTolerance::Exact))
            << std::hex << row.in << " gave " << r.exports[0].value.c[2].bits;
    }
}

TEST_F(IrInterpProgram, CountedLoopsWithContinueAndBreak) {
    IrBuilder b(tc, false);
    IRInst* zero = b.Literal(F_ZERO);
    IRInst* one = b.Literal(F_ONE);
    IRInst* acc = b.Op(OP_MOV_V, {zero});
    IRInst* low = b.Op(OP_MOV_V, {zero});
    // Five trips: acc counts every trip, low only while acc < 3.
    b.BeginLoop(5);
    b.SetRegister(b.Op(OP_ADD_V, {acc, one}), acc->ops[0].number);
    b.BeginIf(3, acc, b.Literal(F_THREE));
    b.Continue();
    b.EndIf();
    b.SetRegister(b.Op(OP_ADD_V, {low, one}), low->ops[0].number);
    b.EndLoop();
    // Ten trips at most, left by a break once acc > 7: acc 6, 7, 8.
    b.BeginLoop(10);
    b.SetRegister(b.Op(OP_ADD_V, {acc, one}), acc->ops[0].number);
    b.BeginIf(2, acc, b.Literal(0x40e00000u));
    b.Break();
    b.EndIf();
    b.EndLoop();
    b.Export(acc, 0);
    b.Export(low, 1);
    InterpRun r = Run(b, {}, InterpMode::Register);
    ASSERT_EQ(r.status, InterpStatus::Ok) << r.message << scDumpCFG(b.cfg);
    EXPECT_EQ(r.exports[0].value.c[0].bits, 0x41000000u);  // 8
    EXPECT_EQ(r.exports[1].value.c[0].bits, F_TWO);
}

TEST_F(IrInterpProgram, StepBoundReportsALoopThatNeverEnds) {
    IrBuilder b(tc, false);
    IRInst* acc = b.Op(OP_MOV_V, {b.Literal(F_ZERO)});
    b.BeginLoop(-1);  // a WHILE loop without a break
    b.SetRegister(b.Op(OP_ADD_V, {acc, b.Literal(F_ONE)}), acc->ops[0].number);
    b.EndLoop();
    b.Export(acc, 0);
    b.Finish();
    InterpOptions o;
    o.mode = InterpMode::Register;
    o.stepLimit = 5000;
    InterpRun r = scInterpret(b.cfg, {}, o);
    EXPECT_EQ(r.status, InterpStatus::StepLimit);
    EXPECT_NE(r.message.find("step bound 5000"), std::string::npos) << r.message;
    EXPECT_TRUE(r.exports.empty());
}

TEST_F(IrInterpProgram, CallsRunTheSubroutineAndReturn) {
    IrBuilder b(tc, false);
    IRInst* acc = b.Op(OP_MOV_V, {b.Literal(F_THREE)});
    // The subroutine doubles acc; it is called twice: 3 * 4 = 12.
    auto* entry = scNewBlock<SubrEntryBlock>(tc.compiler(), 1);
    Block* calls[2];
    for (Block*& call : calls) {
        call = scNewBlock<CallBlock>(tc.compiler(), 0, static_cast<Block*>(entry));
        b.cfg->InsertBlockBefore(b.cfg->exitBlock, call);
        scLinkBlocks(b.current, call);
        b.current = tc.NewBlock();
        scLinkBlocks(call, b.current);
    }
    b.Export(acc, 0);
    b.Finish();
    b.cfg->InsertBlockBefore(b.cfg->exitBlock, entry);
    Block* body = tc.NewBlock();
    scLinkBlocks(entry, body);
    auto* exit = scNewBlock<SubrExitBlock>(tc.compiler());
    b.cfg->InsertBlockBefore(b.cfg->exitBlock, exit);
    scLinkBlocks(body, exit);
    b.current = body;
    b.SetRegister(b.Op(OP_ADD_V, {acc, acc}), acc->ops[0].number);
    InterpRun r = Run(b, {}, InterpMode::Register);
    ASSERT_EQ(r.status, InterpStatus::Ok) << r.message << scDumpCFG(b.cfg);
    ASSERT_EQ(r.exports.size(), 1u);
    EXPECT_EQ(r.exports[0].value.c[0].bits, 0x41400000u);
}

TEST_F(IrInterpProgram, ALostEdgeIsReportedRatherThanSkipped) {
    IrBuilder b(tc, true);
    Block* first = b.current;
    b.Export(b.Input(0), 0);
    b.current = tc.NewBlock();
    scLinkBlocks(first, b.current);
    b.Export(b.Input(1), 1);
    b.Finish();
    EXPECT_EQ(scInterpret(b.cfg, {}).exports.size(), 2u);
    scUnlinkBlocks(first, b.current);
    InterpRun r = scInterpret(b.cfg, {});
    EXPECT_EQ(r.status, InterpStatus::BadFlow);
    EXPECT_NE(r.message.find("without a successor"), std::string::npos) << r.message;
}

TEST_F(IrInterpProgram, AReadBeforeItsDefinitionRanIsReported) {
    IrBuilder b(tc, true);
    IRInst* x = b.Op(OP_ADD_V, {b.Input(0), b.Input(1)});
    IRInst* y = b.Op(OP_MUL_V, {x, x});
    b.Export(y, 0);
    b.Finish();
    EXPECT_EQ(scInterpret(b.cfg, {}).status, InterpStatus::Ok);
    // A pass that put the definition after its reader.
    x->Unlink();
    y->block->InsertAfter(y, x);
    InterpRun r = scInterpret(b.cfg, {});
    EXPECT_EQ(r.status, InterpStatus::BadFlow);
    EXPECT_NE(r.message.find("instruction " + std::to_string(y->id) + " reads " + std::to_string(x->id)),
              std::string::npos)
        << r.message;
}

TEST_F(IrInterpProgram, MemoryVersionsFollowTheStoreChain) {
    IrBuilder b(tc, true);
    IRInst* l = b.Literal(F_ONE, F_TWO, F_THREE, F_FOUR);
    IRInst* v = b.Input(0);
    IRInst* one = b.Literal(1, SC_LIT_INT);
    // Address 2 computed from v.x = 2.5: truncated, masked with 3.
    IRInst* computed = b.Op(OP_ANDi, {b.Op(OP_FLT_TO_INT, {v}), b.Literal(3, SC_LIT_INT)});
    IRInst* st1 = b.Store(l, one, nullptr);
    IRInst* st2 = b.Store(v, computed, st1);
    st2->ops[0].select = 0x00010001u;  // y and w only
    IRInst* fromFirst = b.Load(st1, computed);  // nothing stored at 2 yet
    IRInst* fromSecond = b.Load(st2, computed);
    // Global memory holds what the program was given: opaque, but the same at the same address.
    IRInst* global = b.Op(OP_MEM_INIT);
    global->SetOperandRegNumber(0, 0, 79);
    IRInst* given = b.Load(global, computed);
    IRInst* givenAgain = b.Load(global, computed);
    b.Export(b.Load(st2, one), 0);
    b.Export(fromSecond, 1);
    b.Export(fromFirst, 2);
    b.Export(given, 3);
    b.Export(givenAgain, 4);
    InterpRun r = Run(b, Inputs(InterpVec::Of(0x40200000u, F_FIVE, F_THREE, F_TWO)));
    ASSERT_EQ(r.status, InterpStatus::Ok) << r.message;
    EXPECT_EQ(Text(r.exports[0].value), "3f800000 40000000 40400000 40800000 ");
    // y and w from the store; x and z were never stored at 2: the program's own memory holds
    // nothing defined there.
    EXPECT_EQ(Text(r.exports[1].value), "-------- 40a00000 -------- 40000000 ");
    EXPECT_EQ(Text(r.exports[2].value), "-------- -------- -------- -------- ");
    EXPECT_TRUE(r.exports[3].value.c[0].defined && r.exports[3].value.c[3].defined);
    EXPECT_EQ(Text(r.exports[3].value), Text(r.exports[4].value));
    ASSERT_EQ(r.memory.size(), 2u);
    EXPECT_FALSE(r.memory[2].c[0].defined);
    EXPECT_EQ(r.memory[2].c[3].bits, F_TWO);
}

TEST_F(IrInterpProgram, FetchesAreOpaqueButZerosOfEitherSignMatch) {
    IrBuilder b(tc, true);
    IRInst* coord = b.Input(0);
    IRInst* explicitLod = b.Op(OP_SAMPLE_L, {coord});
    IRInst* zeroLod = b.Op(OP_SAMPLE_LZ, {coord});
    zeroLod->SetSwizzleByte(1, 3, SC_SELECT_UNUSED);
    for (IRInst* f : {explicitLod, zeroLod}) f->payload[PW_RESOURCE_INDEX] = 3;
    b.Export(explicitLod, 0);
    b.Export(zeroLod, 1);
    b.Finish();
    InterpRun atZero = scInterpret(b.cfg, Inputs(InterpVec::Of(F_HALF, F_HALF, F_HALF, F_NZERO)));
    InterpRun atOne = scInterpret(b.cfg, Inputs(InterpVec::Of(F_HALF, F_HALF, F_HALF, F_ONE)));
    ASSERT_EQ(atZero.status, InterpStatus::Ok) << atZero.message;
    EXPECT_EQ(Text(atZero.exports[0].value), Text(atZero.exports[1].value));  // LOD -0.0 reads as 0.0
    EXPECT_NE(Text(atOne.exports[0].value), Text(atOne.exports[1].value));
    EXPECT_EQ(Text(atZero.exports[1].value), Text(atOne.exports[1].value));
    // A coordinate of -0.0 is the place of 0.0; another place reads another texel.
    InterpRun atMinusZeroX = scInterpret(b.cfg, Inputs(InterpVec::Of(F_NZERO, F_HALF, F_HALF, F_ONE)));
    InterpRun atZeroX = scInterpret(b.cfg, Inputs(InterpVec::Of(F_ZERO, F_HALF, F_HALF, F_ONE)));
    EXPECT_EQ(Text(atMinusZeroX.exports[0].value), Text(atZeroX.exports[0].value));
    EXPECT_NE(Text(atZeroX.exports[0].value), Text(atOne.exports[0].value));
}

TEST_F(IrInterpProgram, KillsAreRecordedPerLane) {
    IrBuilder b(tc, true);
    IRInst* kill = b.Op(OP_KILLGT_V, {b.Input(0), b.Literal(F_ZERO)});
    kill->ops[0].select = SC_MASK_NONE;
    kill->SetSwizzle(1, 0x04040400u);  // only x is tested
    kill->SetSwizzle(2, 0x04040400u);
    b.Finish();
    EXPECT_EQ(scInterpret(b.cfg, Inputs(InterpVec::Of(F_ONE, F_MONE, F_MONE, F_MONE))).killed, InterpKill::Yes);
    EXPECT_EQ(scInterpret(b.cfg, Inputs(InterpVec::Of(F_MONE, F_ONE, F_ONE, F_ONE))).killed, InterpKill::No);
    EXPECT_EQ(scInterpret(b.cfg, {}).killed, InterpKill::Unknown);  // the input is undefined
}

// Reads through an index: CBI reaches the constant register index + base, TBI the physical
// temporary index + base as the run last wrote it (kind P, or kind R at a fixed physical number).
TEST_F(IrInterpProgram, IndexProjectionsReachTheRegisterTheirIndexNames) {
    for (bool ssa : {true, false}) {
        HarnessCompiler local;
        IrBuilder b(local, ssa);
        // x = 2.6, y = -0.5, z = the integer 3, w = 1.5.
        IRInst* v = b.Input(0);
        int32_t next = 0;
        auto read = [&](int32_t kind, uint32_t select, uint32_t flags, int32_t base, uint32_t swizzle) {
            IRInst* p = b.Op(OP_IR_PROJECTION, {v});
            p->SetOperandRegNumber(0, next++, kind);
            p->SetSwizzle(1, select);
            p->payload[0] = flags;  // byte 0: rounds to nearest; byte 1: an integer index
            p->indexBase = base;
            IRInst* m = b.Op(OP_MOV_V, {p});
            m->SetSwizzle(1, swizzle);
            return m;
        };
        auto fixedWrite = [&](int32_t kind, int32_t number, IRInst* value) {
            IRInst* m = b.Op(OP_MOV_V, {value});
            m->SetOperandRegNumber(0, number, kind);
            m->SetFlag(IRF_FIXED_DEST);
            if (kind == RK_R) m->SetFlag(IRF_PHYSICAL_DEST);
            return m;
        };
        const uint32_t X = 0x00000000u, Y = 0x01010101u, Z = 0x02020202u, W = 0x03030303u;
        std::vector<IRInst*> out;
        out.push_back(read(RK_CBI, X, 0, 1, SC_SWIZZLE_IDENTITY));    // floor(2.6) + 1: C3
        out.push_back(read(RK_CBI, X, 0x1, 1, 0x00010203u));         // floor(3.1) + 1: C4, read .wzyx
        out.push_back(read(RK_CBI, Y, 0, 1, SC_SWIZZLE_IDENTITY));    // floor(-0.5) + 1: C0
        out.push_back(read(RK_CBI, Y, 0x1, 1, SC_SWIZZLE_IDENTITY));  // floor(0.0) + 1: C1
        out.push_back(read(RK_CBI, Z, 0x100, 2, SC_SWIZZLE_IDENTITY));  // 3 + 2: C5
        out.push_back(read(RK_CBI, Y, 0, 0, SC_SWIZZLE_IDENTITY));    // floor(-0.5): no register
        fixedWrite(RK_R, 6, b.Literal(0x61, 0x62, 0x63, 0x64, SC_LIT_INT));
        fixedWrite(RK_PHYSICAL, 7, b.Literal(0x71, 0x72, 0x73, 0x74, SC_LIT_INT));
        out.push_back(read(RK_TBI, Z, 0x100, 3, SC_SWIZZLE_IDENTITY));  // 3 + 3: the R6 write
        out.push_back(read(RK_TBI, W, 0x1, 5, SC_SWIZZLE_IDENTITY));    // floor(2.0) + 5: the P7 write
        // A later write of x alone replaces x of physical 6; y, z, w stay.
        IRInst* x6 = fixedWrite(RK_R, 6, b.Literal(0x65, SC_LIT_INT));
        x6->ops[0].select = SC_MASK_X;
        out.push_back(read(RK_TBI, Z, 0x100, 3, SC_SWIZZLE_IDENTITY));
        out.push_back(read(RK_TBI, Z, 0x100, 5, SC_SWIZZLE_IDENTITY));  // 8: written by nothing
        // A write through an index may land on any physical temporary; constants stay known.
        IRInst* through = b.Op(OP_MOV_V, {v});
        through->SetOperandRegNumber(0, 0, RK_ORI);
        out.push_back(read(RK_TBI, Z, 0x100, 3, SC_SWIZZLE_IDENTITY));
        out.push_back(read(RK_CBI, Z, 0x100, 2, SC_SWIZZLE_IDENTITY));
        // A projection into a general register copies its source 1 through its selects.
        IRInst* copy = b.Op(OP_IR_PROJECTION, {v});
        copy->SetSwizzle(1, 0x00020203u);
        out.push_back(copy);
        for (IRInst* o : out) b.Export(o, 0);
        InterpRegisters in = Inputs(InterpVec::Of(0x40266666u, 0xbf000000u, 3, 0x3fc00000u));
        for (int32_t n = 0; n < 6; ++n) {
            const uint32_t k = 0x10u * static_cast<uint32_t>(n);
            in[{RK_C, n}] = InterpVec::Of(k + 1, k + 2, k + 3, k + 4);
        }
        InterpRun r = Run(b, in, ssa ? InterpMode::Value : InterpMode::Register);
        ASSERT_EQ(r.status, InterpStatus::Ok) << r.message;
        ASSERT_EQ(r.exports.size(), out.size());
        const char* expected[] = {
            "00000031 00000032 00000033 00000034 ", "00000044 00000043 00000042 00000041 ",
            "00000001 00000002 00000003 00000004 ", "00000011 00000012 00000013 00000014 ",
            "00000051 00000052 00000053 00000054 ", "-------- -------- -------- -------- ",
            "00000061 00000062 00000063 00000064 ", "00000071 00000072 00000073 00000074 ",
            "00000065 00000062 00000063 00000064 ", "-------- -------- -------- -------- ",
            "-------- -------- -------- -------- ", "00000051 00000052 00000053 00000054 ",
            "3fc00000 00000003 00000003 40266666 ",
        };
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(Text(r.exports[i].value), expected[i]) << (ssa ? "value" : "register") << " form, read " << i;
        }
    }
}

// The scale of the finite tolerance counts a dot's products: (300, 1, -300, 0) . (300, 1, 300, 1)
// computes 90000 and -90000 on its way to 1.0.
TEST_F(IrInterpProgram, DotProductsCountTowardsTheFiniteScale) {
    IrBuilder b(tc, true);
    b.Export(b.Op(OP_DOT4_V, {b.Input(0), b.Input(1)}), 0);
    const uint32_t F_300 = 0x43960000u, F_M300 = 0xc3960000u;
    InterpRun r = Run(b, Inputs(InterpVec::Of(F_300, F_ONE, F_M300, F_ZERO), InterpVec::Of(F_300, F_ONE, F_300, F_ONE)));
    ASSERT_EQ(r.status, InterpStatus::Ok) << r.message;
    EXPECT_EQ(r.exports[0].value.c[0].bits, F_ONE);
    EXPECT_EQ(r.magnitude, 90000.0);
}

TEST(IrInterpCompare, UndefinedChannelsMatchAnythingAndTolerancesDiffer) {
    InterpRun a, b;
    a.exports.push_back({RK_EC, 0, InterpVec::Of(F_ONE, F_ZERO, F_QNAN, 0x3f800001u)});
    b.exports.push_back({RK_EC, 0, InterpVec::Of(F_ONE, F_NZERO, 0x7fc00001u, F_ONE)});
    b.exports[0].value.c[0].defined = false;
    EXPECT_EQ(scCompareRuns(a, b, InterpTolerance::Exact), "export 0 channel y: expected 0x00000000, got 0x80000000");
    EXPECT_EQ(scCompareRuns(a, b, InterpTolerance::ZeroSign),
              "export 0 channel w: expected 0x3f800001, got 0x3f800000");
    EXPECT_EQ(scCompareRuns(a, b, InterpTolerance::Finite), "");
    b.killed = InterpKill::Yes;
    EXPECT_EQ(scCompareRuns(a, b, InterpTolerance::Finite), "kill fired, none expected");
}

TEST(IrGen, GeneratedProgramsAreSoundAndRunDeterministically) {
    for (bool ssa : {true, false}) {
        int32_t finished = 0;
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            HarnessCompiler tc;
            IrGenOptions o;
            o.ssa = ssa;
            CFG* cfg = scGenerate(tc, seed, o);
            auto faults = scVerifyIR(cfg);
            ASSERT_TRUE(faults.empty()) << "seed " << seed << ": " << scJoinMessages(faults) << scDumpCFG(cfg);
            InterpOptions io;
            io.mode = ssa ? InterpMode::Value : InterpMode::Register;
            for (const InterpRegisters& lane : scHarnessLanes(seed)) {
                InterpRun first = scInterpret(cfg, lane, io);
                ASSERT_NE(first.status, InterpStatus::BadFlow)
                    << "seed " << seed << ": " << first.message << scDumpCFG(cfg);
                ASSERT_NE(first.status, InterpStatus::StepLimit) << "seed " << seed;
                EXPECT_EQ(scCompareRuns(first, scInterpret(cfg, lane, io), InterpTolerance::Exact), "")
                    << "seed " << seed;
                finished += first.status == InterpStatus::Ok;
            }
        }
        EXPECT_GT(finished, 0);
    }
}

}  // namespace

namespace {

// The ulp tolerance, worked by hand: 1.0 is 0x3F800000 and each step of the word one unit in the
// last place; 0x3F7FFFFF is the float just below 1.0 (one unit, across the power of two); FLT_MAX
// (0x7F7FFFFF) is next to +inf on the word line but is no infinity.
struct UlpCase {
    uint32_t a, b;
    InterpUlps bound;
    double largest;  // the largest value the runs computed
    bool match;
};
const UlpCase kUlpCases[] = {
    {0x3F800000u, 0x3F800002u, {2, 0}, 0.0, true},    // 2 ulp off within a 2 ulp bound
    {0x3F800000u, 0x3F800003u, {2, 0}, 0.0, false},   // 3 ulp off
    {0x3F800001u, 0x3F7FFFFFu, {2, 0}, 0.0, true},    // one each side of 1.0
    {0x00000000u, 0x80000000u, {0, 0}, 0.0, true},    // +0.0 and -0.0 are one point
    {0x00000001u, 0x80000001u, {1, 0}, 0.0, false},   // the smallest denormals of either sign: 2 apart
    {0x7F800000u, 0xFF800000u, {2, 8}, 1.0, false},   // +inf against -inf
    {0x7F800000u, 0x7F800000u, {0, 0}, 0.0, true},    // the same infinity
    {0x7F7FFFFFu, 0x7F800000u, {2, 8}, 1e38, false},  // FLT_MAX against +inf
    {0x7FC00000u, 0x3F800000u, {2, 8}, 1.0, false},   // NaN against a number
    {0x7FC00000u, 0xFFC00001u, {0, 0}, 0.0, true},    // any NaN against any NaN
    // 2^-20 against 0: 2^-20 is far more than 2 of its own units from 0, but within 8 units of the
    // largest value 4.0 (one unit of 4.0 is 2^-21), and not within 1 of them.
    {0x35800000u, 0x00000000u, {2, 8}, 4.0, true},
    {0x35800000u, 0x00000000u, {2, 1}, 4.0, false},
};

TEST(InterpUlpTolerance, ResultsAgreeWithinTheirBoundAndNonFiniteOnesExactly) {
    for (const UlpCase& c : kUlpCases) {
        EXPECT_EQ(scInterpChannelsMatch(c.a, c.b, InterpTolerance::Ulps, c.largest, c.bound), c.match)
            << std::hex << c.a << " vs " << c.b << std::dec << " within " << c.bound.result << " / " << c.bound.largest;
        EXPECT_EQ(scInterpChannelsMatch(c.b, c.a, InterpTolerance::Ulps, c.largest, c.bound), c.match) << "swapped";
    }
    // The finite tolerance, for comparison, lets an infinity match anything.
    EXPECT_TRUE(scInterpChannelsMatch(0x7F800000u, 0xFF800000u, InterpTolerance::Finite, 1.0));
}

// The interpreters' value map against an ordered map: keys a few words apart collide in the
// probe sequence, so erasing one must move the keys after it back (a lost key reads as a value never
// computed; a stale one as a value from an earlier trip round a loop).
TEST(InterpPointerMap, InsertsAndErasesAgreeWithAnOrderedMap) {
    static int32_t cells[96];
    std::mt19937 rng(7);
    PointerMap<const int32_t*, uint32_t> map;
    std::map<const int32_t*, uint32_t> reference;
    for (int32_t step = 0; step < 20000; ++step) {
        const int32_t* key = &cells[rng() % 96];
        switch (rng() % 3) {
        case 0:
            map[key] = static_cast<uint32_t>(step);
            reference[key] = static_cast<uint32_t>(step);
            break;
        case 1:
            map.erase(key);
            reference.erase(key);
            break;
        default: {
            auto* found = map.find(key);
            auto it = reference.find(key);
            ASSERT_EQ(found != map.end(), it != reference.end()) << step;
            if (found) {
                EXPECT_EQ(found->second, it->second) << step;
            }
        }
        }
        ASSERT_EQ(map.size(), reference.size()) << step;
    }
    for (const int32_t& cell : cells) {
        auto* found = map.find(&cell);
        auto it = reference.find(&cell);
        ASSERT_EQ(found != map.end(), it != reference.end());
        if (found) {
            EXPECT_EQ(found->second, it->second);
        }
    }
    // A key read through [] before any write reads as a value-initialised one.
    PointerMap<const int32_t*, uint32_t> fresh;
    EXPECT_EQ(fresh[&cells[0]], 0u);
    EXPECT_EQ(fresh.size(), 1u);
}

}  // namespace
