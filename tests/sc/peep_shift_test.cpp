/*
 * Exercises the folding of multiplications by powers of two, and of a value added to itself, into
 * an instruction's output shift. Each test builds one arithmetic instruction, runs the fold
 * through a fixture helper that also verifies the graph, then reads the instruction back, since it
 * is rewritten in place. Rows where the fold must refuse expect the instruction unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "sc/opt/peep_duplicates.h"
#include "sc/simplify_fixture.h"

namespace {

// Literals are given as float bits, so OR-ing in 0x80000000 negates one: TWO becomes -2.0.
constexpr uint32_t HALF = 0x3f000000u, TWO = 0x40000000u, QUARTER = 0x3e800000u;
constexpr uint32_t ONE = 0x3f800000u, MINUS_ONE = 0xbf800000u;

class PeepShiftTest : public SimplifyFixture {
protected:
    IRInst* Fold(IRInst* p) {
        IRInst* r = scPeepFoldShiftIntoMove(p, tc.compiler());
        auto faults = scVerifyIR(cfg);
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults) << scDumpCFG(cfg);
        return r;
    }
    // The literal that source i reads in channel x, with its NEG applied.
    uint32_t LiteralRead(const IRInst* inst, int32_t i) {
        // The swizzle byte for channel x picks the literal's component; flipping the top bit then
        // applies NEG, so -0.5 matches whether stored negative or negated on read.
        uint32_t v = inst->SourceDef(i)->LiteralValue(inst->SwizzleByte(i, 0));
        return inst->SourceNeg(i) ? v ^ 0x80000000u : v;
    }
};

TEST_F(PeepShiftTest, ProductByAQuarterIsAMoveShiftedDownTwoOnlyWhereTheTargetAsks) {
    IRInst* x = Value("x");
    IRInst* mul = Op("mul", OP_MUL_V, x, Literal("q", QUARTER));
    mul->SetSwizzle(1, 0x00010203);
    Keep(mul);
    tc.ownTarget.query52 = false;
    std::string before = Dump();
    // The fold returns mul whether or not it rewrites it, so only the dump tells the two outcomes
    // apart.
    EXPECT_EQ(Fold(mul), mul);
    EXPECT_EQ(Dump(), before);

    tc.ownTarget.query52 = true;
    EXPECT_EQ(Fold(mul), mul);
    EXPECT_EQ(Dump(), "mul MOV_V Rmul.xyzw <- @x.wzyx shift=-2 uses=1 flags=0x1\n");

    // A negative literal moves its sign onto the kept source: x * -2 is -x shifted up one.
    IRInst* y = Value("y");
    // The literal is source 1 here, so the kept value comes from source 2; query52 is still true.
    IRInst* neg = Op("neg", OP_MUL_V, Literal("m2", TWO | 0x80000000u), y);
    Keep(neg);
    Fold(neg);
    EXPECT_EQ(Line(neg), "neg MOV_V Rneg.xyzw <- -@y.xyzw shift=1 uses=1 flags=0x1\n");
}

TEST_F(PeepShiftTest, DoubledMulAddHalvesItsAddendUnderAShiftOfOne) {
    IRInst* y = Value("y");
    IRInst* ma = Op("ma", OP_MULADD_V, Literal("two", TWO), y);
    ma->SetSourceDef(3, Literal("m1", MINUS_ONE), true, tc.compiler());
    Keep(ma);
    EXPECT_EQ(Fold(ma), ma);
    // 2y - 1 = 2 * (1.0 * y - 0.5).
    EXPECT_EQ(ma->Opcode(), OP_MULADD_V);
    EXPECT_EQ(ma->outputShift, 1);
    EXPECT_EQ(LiteralRead(ma, 1), ONE);
    EXPECT_EQ(ma->SourceDef(2), y);
    EXPECT_EQ(LiteralRead(ma, 3), HALF | 0x80000000u);
}

TEST_F(PeepShiftTest, SumOfAValueWithItselfNeedsRoomInTheShiftRange) {
    struct Case {
        const char* what;
        int32_t shift;
        bool secondNeg;  // the two reads differ
        // A doubling adds one to the shift: 2 becomes 3, the top of the range, while 3 would need
        // 4 and is refused.
        int32_t expected;  // output shift after, or 99 for unchanged
    };
    const Case cases[] = {
        {"plain", 0, false, 1},
        {"already shifted up", 2, false, 3},
        {"range ends at 3", 3, false, 99},
        {"x + -x is no doubling", 0, true, 99},
    };
    for (const Case& k : cases) {
        IRInst* x = Value("x");
        IRInst* add = Op("add", OP_ADD_V, x, x);
        add->outputShift = k.shift;
        add->SetSourceNeg(2, k.secondNeg);
        Keep(add);
        Fold(add);
        if (k.expected == 99) {
            EXPECT_EQ(add->Opcode(), OP_ADD_V) << k.what;
            EXPECT_EQ(add->outputShift, k.shift) << k.what;
        } else {
            EXPECT_EQ(Line(add), "add MOV_V Radd.xyzw <- @x.xyzw shift=" + std::to_string(k.expected) +
                                     " uses=1 flags=0x1\n")
                << k.what;
            // The sum read x twice and the move reads it once, so one use must be released.
            EXPECT_EQ(x->UseCount(cfg->useEpoch), 1) << k.what;
        }
    }
}

}  // namespace
