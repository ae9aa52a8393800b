#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/opt/simplify_add.h"
#include "sc/opt/simplify_chain.h"
#include "sc/opt/peep_chains.h"
#include "sc/simplify_fixture.h"

namespace {

class SimplifyAddTest : public SimplifyFixture {};

TEST_F(SimplifyAddTest, HalvedCompareSumReadsTheCompares) {
    IRInst* a = Value("a");
    IRInst* b = Value("b");
    IRInst* c = Value("c");
    IRInst* d = Value("d");
    IRInst* mask = Op("m", OP_SETE_DX10, a, b);
    IRInst* andi = Op("and", OP_ANDi, mask, Literal("q", 0x3e800000u));
    IRInst* fcmp = Op("f", OP_SETGT_V, c, d);
    IRInst* half = Op("h", OP_MOV_V, fcmp);
    half->outputShift = -1;
    IRInst* add = Op("add", OP_ADD_V, andi, half);
    add->SetSwizzle(2, 0x00010203);
    Keep(add);
    // Option 35 off: this rule still runs.
    tc.options.reset(35);
    EXPECT_EQ(Simplify(add), SIMPLIFY_AGAIN);
    EXPECT_EQ(Dump(),
              "m SETE_V Rm.xyzw <- @a.xyzw, @b.xyzw shift=-1 uses=1 flags=0x1\n"
              "f SETGT_V Rf.xyzw <- @c.xyzw, @d.xyzw uses=1 flags=0x1\n"
              "add ADD_V Radd.xyzw <- @m.xyzw, @f.wzyx shift=-1 uses=1 flags=0x1\n");
    EXPECT_EQ(Simplify(add), 0u);  // nothing left to do
}

TEST_F(SimplifyAddTest, HalvedCompareSumLeavesOtherShapesAlone) {
    struct Case {
        const char* what;
        int32_t maskOpcode;
        uint32_t quarter;
        int32_t addShift;
        bool secondReader;  // the mask compare is read elsewhere too
    };
    const Case cases[] = {
        {"integer compare", OP_SETEi, 0x3e800000u, 0, false},
        {"not a quarter", OP_SETE_DX10, 0x3f000000u, 0, false},
        {"shifted ADD", OP_SETE_DX10, 0x3e800000u, 1, false},
        {"shared compare", OP_SETE_DX10, 0x3e800000u, 0, true},
    };
    for (const Case& k : cases) {
        IRInst* mask = Op("m", k.maskOpcode, Value("a"), Value("b"));
        if (k.secondReader) Keep(mask);
        IRInst* andi = Op("and", OP_ANDi, mask, Literal("q", k.quarter));
        IRInst* half = Op("h", OP_MOV_V, Op("f", OP_SETE_V, Value("c"), Value("d")));
        half->outputShift = -1;
        IRInst* add = Op("add", OP_ADD_V, andi, half);
        add->outputShift = k.addShift;
        Keep(add);
        std::string before = Dump();
        // The rule alone: the ADD's other rules may still take the halved move as a scaled product.
        EXPECT_FALSE(scFoldHalvedCompareSum(add, tc.compiler())) << k.what;
        EXPECT_EQ(Dump(), before) << k.what;
    }
}

TEST_F(SimplifyAddTest, MulIntoMulAddPicksTheMulWithFewerUses) {
    IRInst* p = Op("p", OP_MUL_V, Value("a"), Value("b"));
    IRInst* q = Op("q", OP_MUL_V, Value("c"), Value("d"));
    Keep(p);
    Keep(p);
    IRInst* add = Op("add", OP_ADD_V, p, q);
    Keep(add);
    EXPECT_EQ(Simplify(add), 0u);
    EXPECT_EQ(Dump(),
              "p MUL_V Rp.xyzw <- @a.xyzw, @b.xyzw uses=3 flags=0x1\n"
              "add MULADD_V Radd.xyzw <- @c.xyzw, @d.xyzw, @p.xyzw uses=1 flags=0x1\n");
}

TEST_F(SimplifyAddTest, MulIntoMulAddCarriesTheReadModifiers) {
    IRInst* a = Value("a");
    IRInst* mul = Op("mul", OP_MUL_V, a, Value("b"));
    mul->SetSourceNeg(2, true);
    mul->SetSwizzle(1, 0x00010203);
    IRInst* add = Op("add", OP_ADD_V, Value("c"), mul);
    add->SetSwizzle(2, 0x03000100);  // reads x, y, x, w of the MUL
    add->SetSourceNeg(2, true);
    add->SetSourceAbs(1, true);
    add->saturate = 1;
    add->outputShift = 1;
    Keep(add);
    EXPECT_EQ(Simplify(add), 0u);
    // Factor 1 takes the read's NEG; the addend keeps its own operand.
    EXPECT_EQ(Dump(),
              "add MULADD_V Radd.xyzw <- -@a.wzwx, -@b.xyxw, |@c.xyzw| sat shift=1 uses=1 flags=0x1\n");
    EXPECT_FALSE(mul->IsLive());

    // Read with ABS: both factors lose their NEG and take ABS.
    IRInst* mul2 = Op("mul2", OP_MUL_V, Value("e"), Value("f"));
    mul2->SetSourceNeg(1, true);
    IRInst* add2 = Op("add2", OP_ADD_V, mul2, Value("g"));
    add2->SetSourceAbs(1, true);
    add2->SetSourceNeg(1, true);
    Keep(add2);
    EXPECT_EQ(Simplify(add2), 0u);
    EXPECT_NE(Dump().find("add2 MULADD_V Radd2.xyzw <- -|@e.xyzw|, |@f.xyzw|, @g.xyzw uses=1"), std::string::npos)
        << Dump();
}

TEST_F(SimplifyAddTest, MulIntoMulAddRefusals) {
    // Refused by the target: nothing changes.
    IRInst* add = Op("add", OP_ADD_V, Op("mul", OP_MUL_V, Value("a"), Value("b")), Value("c"));
    Keep(add);
    tc.acceptsSources = false;
    std::string before = Dump();
    EXPECT_EQ(Simplify(add), 0u);
    EXPECT_EQ(Dump(), before);
    tc.acceptsSources = true;

    // Option 35 off: no fusion.
    tc.options.reset(35);
    EXPECT_EQ(Simplify(add), 0u);
    EXPECT_EQ(Dump(), before);
    tc.options.set(35);

    // A shifted MUL is not fused.
    IRInst* shifted = Op("s", OP_MUL_V, Value("d"), Value("e"));
    shifted->outputShift = 1;
    IRInst* add2 = Op("add2", OP_ADD_V, shifted, Value("f"));
    Keep(add2);
    before = Dump();
    EXPECT_EQ(Simplify(add2), 0u);
    EXPECT_EQ(Dump(), before);
}

TEST_F(SimplifyAddTest, SingleUseMulReadInPartIsFusedUnderOption112) {
    // The ADD reads only x of the MUL: the first fusion wants every written channel read.
    IRInst* mul = Op("mul", OP_MUL_V, Value("a"), Value("b"));
    IRInst* add = Op("add", OP_ADD_V, mul, Value("c"));
    add->SetSwizzle(1, SC_SWIZZLE_XXXX);
    Keep(add);
    tc.options.reset(112);
    std::string before = Dump();
    EXPECT_EQ(Simplify(add), 0u);
    EXPECT_EQ(Dump(), before);
    tc.options.set(112);
    EXPECT_EQ(Simplify(add), 0u);
    EXPECT_EQ(Dump(), "add MULADD_V Radd.xyzw <- @a.xxxx, @b.xxxx, @c.xyzw uses=1 flags=0x1\n");
}

TEST_F(SimplifyAddTest, MulAddChainTakesTheAddendIntoItsInnerProduct) {
    tc.options.set(113);
    tc.options.set(26);
    IRInst* e = Value("e");
    IRInst* mul = Op("mul", OP_MUL_V, Value("c"), Value("d"));
    mul->SetSwizzle(1, 0x00010203);
    IRInst* muladd = Op("ma", OP_MULADD_V, Value("a"), Value("b"));
    muladd->SetSourceDef(3, mul, true, tc.compiler());
    muladd->SetSourceNeg(3, true);
    IRInst* add = Op("add", OP_ADD_V, e, muladd);
    add->SetSwizzle(2, 0x00010203);
    Keep(add);
    EXPECT_EQ(Simplify(add), SIMPLIFY_CHANGED | SIMPLIFY_AGAIN);
    // Channel k of the ADD read channel 3-k of the MULADD: the inner sum takes e's channel k there,
    // negated because the MULADD subtracts it.
    EXPECT_EQ(Dump(),
              "mul MULADD_V Rmul.xyzw <- @c.wzyx, @d.xyzw, -@e.wzyx uses=1 flags=0x1\n"
              "ma MULADD_V Rma.xyzw <- @a.xyzw, @b.xyzw, -@mul.xyzw uses=1 flags=0x1\n"
              "add MOV_V Radd.xyzw <- @ma.wzyx uses=1 flags=0x1\n");

    // The addend must be there before the inner product; a saturating ADD is left alone.
    IRInst* mul2 = Op("mul2", OP_MUL_V, Value("f"), Value("g"));
    IRInst* ma2 = Op("ma2", OP_MULADD_V, Value("h"), Value("i"));
    ma2->SetSourceDef(3, mul2, true, tc.compiler());
    IRInst* late = Value("late");
    IRInst* add2 = Op("add2", OP_ADD_V, ma2, late);
    Keep(add2);
    IRInst* e3 = Value("e3");
    IRInst* mul3 = Op("mul3", OP_MUL_V, Value("j"), Value("k"));
    IRInst* ma3 = Op("ma3", OP_MULADD_V, Value("l"), Value("m"));
    ma3->SetSourceDef(3, mul3, true, tc.compiler());
    IRInst* add3 = Op("add3", OP_ADD_V, ma3, e3);
    add3->saturate = 1;
    Keep(add3);
    std::string before = Dump();
    EXPECT_EQ(Simplify(add2), 0u);
    EXPECT_EQ(Simplify(add3), 0u);
    EXPECT_EQ(Dump(), before);
}

}  // namespace

namespace {

// A MUL that other instructions still read keeps its presubtract factor; the fused MULADD_V reads a
// copy of its own, placed before the original and reading the same values.
TEST_F(SimplifyAddTest, SharedMulWithAPresubtractFactorIsFusedOntoACopy) {
    IRInst* ps = Op("ps", OP_IR_PRESUB_ADD, Value("a"), Value("b"));
    IRInst* mul = Op("mul", OP_MUL_V, ps, Value("c"));
    Keep(mul);
    IRInst* add = Op("add", OP_ADD_V, mul, Value("d"));
    Keep(add);
    Keep(add);  // a shared MUL is fused only into an ADD read more than once here
    EXPECT_EQ(Simplify(add), 0u);
    std::string dump = Dump();
    EXPECT_NE(dump.find("mul MUL_V Rmul.xyzw <- @ps.xyzw, @c.xyzw uses=1"), std::string::npos) << dump;
    EXPECT_NE(dump.find("ps IR_PRESUB_ADD Rps.xyzw <- @a.xyzw, @b.xyzw uses=1"), std::string::npos) << dump;
    EXPECT_EQ(add->Opcode(), OP_MULADD_V);
    IRInst* copy = add->SourceDef(1);
    ASSERT_NE(copy, ps);
    EXPECT_EQ(copy->Opcode(), OP_IR_PRESUB_ADD);
    EXPECT_EQ(copy->SourceDef(1), ps->SourceDef(1));
    EXPECT_EQ(copy->SourceDef(2), ps->SourceDef(2));
    EXPECT_EQ(copy->NextInst(), ps);
    EXPECT_EQ(ps->SourceDef(1)->UseCount(cfg->useEpoch), 2);
}

// |2 * -m| + c is |m| * 2.0 + c: the move's NEG goes under the ADD's ABS. Without ABS the NEGs
// combine: -(2 * -m) + c is m * 2.0 + c.
TEST_F(SimplifyAddTest, ShiftedMoveBecomesAProductByItsScale) {
    for (bool abs : {true, false}) {
        IRInst* m = Value("m");
        IRInst* mov = Op("mov", OP_MOV_V, m);
        mov->SetSourceNeg(1, true);
        mov->outputShift = 1;
        IRInst* add = Op("add", OP_ADD_V, mov, Value("c"));
        add->SetSourceAbs(1, abs);
        add->SetSourceNeg(1, !abs);
        Keep(add);
        Simplify(add);
        ASSERT_EQ(add->Opcode(), OP_MULADD_V);
        EXPECT_EQ(add->SourceDef(1), m);
        EXPECT_EQ(add->SourceAbs(1), abs);
        EXPECT_FALSE(add->SourceNeg(1)) << abs;
        EXPECT_EQ(add->SourceDef(2)->LiteralValue(0), 0x40000000u);  // 2.0
        EXPECT_FALSE(mov->IsLive());
    }
}

TEST_F(SimplifyAddTest, ReplicatedDot3PlusScalarBecomesDp3Add) {
    tc.options.set(70);
    IRInst* dot = Op("dot", OP_DOT3_V, Value("a"), Value("b"));
    dot->SetSourceNeg(2, true);
    IRInst* add = Op("add", OP_ADD_V, Value("c"), dot);
    add->SetSwizzle(1, 0x02020202u);  // c.z
    add->SetSwizzle(2, 0x01010101u);
    Keep(add);
    Simplify(add);
    EXPECT_EQ(Dump(), "add IR_DP3ADD Radd.xyzw <- @a.xyzw, -@b.xyzw, @c.zzzz uses=1 flags=0x1\n");

    // A dot read elsewhere does not merge.
    IRInst* shared = Op("shared", OP_DOT3_V, Value("d"), Value("e"));
    Keep(shared);
    IRInst* add2 = Op("add2", OP_ADD_V, shared, Value("f"));
    add2->SetSwizzle(1, 0);
    add2->SetSwizzle(2, 0);
    Keep(add2);
    Simplify(add2);
    EXPECT_EQ(add2->Opcode(), OP_ADD_V);
}

// h + (g + (z + (a + b))), four deep, rotates once at the root into (g + h) + (z + (a + b)): three
// deep. h is made after the member that now reads it, so that member moves down to the root.
TEST_F(SimplifyAddTest, ChainOfFourIsRotatedAndChainOfThreeIsLeftAlone) {
    IRInst* a = Value("a");
    IRInst* b = Value("b");
    IRInst* z = Value("z");
    IRInst* g = Value("g");
    IRInst* d4 = Op("d4", OP_ADD_V, a, b);
    IRInst* d3 = Op("d3", OP_ADD_V, z, d4);
    IRInst* three = Op("three", OP_ADD_V, g, d3);
    Keep(three);
    EXPECT_FALSE(scBalanceChain(nullptr, 0, three, tc.compiler()));  // below the depth of 4

    IRInst* d2 = Op("d2", OP_ADD_V, Value("g2"), Op("d3b", OP_ADD_V, Value("z2"), Op("d4b", OP_ADD_V, a, b)));
    IRInst* h = Value("h");
    IRInst* root = Op("root", OP_ADD_V, h, d2);
    Keep(root);
    ASSERT_TRUE(scBalanceChain(nullptr, 0, root, tc.compiler()));
    EXPECT_TRUE(scVerifyIR(cfg).empty());
    std::string dump = Dump();
    EXPECT_NE(dump.find("d2 ADD_V Rd2.xyzw <- @g2.xyzw, @h.xyzw uses=1"), std::string::npos) << dump;
    EXPECT_NE(dump.find("root ADD_V Rroot.xyzw <- @d2.xyzw, @d3b.xyzw uses=1"), std::string::npos) << dump;
    EXPECT_NE(dump.find("d3b ADD_V Rd3b.xyzw <- @z2.xyzw, @d4b.xyzw"), std::string::npos) << dump;
    EXPECT_EQ(d2->NextInst(), root);  // moved below h, which it reads now
    IRInst* deepest = nullptr;
    int32_t best = 0;
    EXPECT_EQ(scMeasureChain(root, 0, &deepest, &best, tc.compiler()), 3);
}

// Members whose operands are all replicated scalars compute one channel, read there by the rest.
TEST_F(SimplifyAddTest, BalancedChainOfScalarsNarrowsToOneChannel) {
    IRInst* d4 = Op("d4", OP_ADD_V, Value("a"), Value("b"));
    d4->SetSwizzle(1, 0x01010101u);
    d4->SetSwizzle(2, 0x02020202u);
    IRInst* d3 = Op("d3", OP_ADD_V, Value("z"), d4);
    d3->SetSwizzle(1, 0);
    IRInst* d2 = Op("d2", OP_ADD_V, Value("g"), d3);
    d2->SetSwizzle(1, 0x03030303u);
    IRInst* root = Op("root", OP_ADD_V, Value("h"), d2);
    root->ops[0].select = 0x01000101u;  // z only
    Keep(root);
    ASSERT_TRUE(scBalanceChain(nullptr, 0, root, tc.compiler()));
    EXPECT_TRUE(scVerifyIR(cfg).empty());
    // Worked by hand: root = d2' + d3 with d2' = g.w + h and d3 = z.x + (a.y + b.z). d4 and d3 read
    // only scalars and write z alone; d2' takes the root's read of h as it
    // stood and keeps the root's channel.
    EXPECT_EQ(Dump(),
              "d4 ADD_V Rd4.__z_ <- @a.__y_, @b.__z_ uses=1 flags=0x1\n"
              "d3 ADD_V Rd3.__z_ <- @z.__x_, @d4.__z_ uses=1 flags=0x4001\n"
              "d2 ADD_V Rd2.__z_ <- @g.__w_, @h.xyzw uses=1 flags=0x4001\n"
              "root ADD_V Rroot.__z_ <- @d2.__z_, @d3.__z_ uses=1 flags=0x4001\n");
}

}  // namespace
