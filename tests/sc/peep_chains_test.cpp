#include <gtest/gtest.h>

#include <string>

#include "sc/opt/peep_chains.h"
#include "sc/opt/simplify_arith.h"
#include "sc/simplify_fixture.h"

namespace {

class PeepChainsTest : public SimplifyFixture {
protected:
    // A value read elsewhere too, so that no shift sinks into it.
    IRInst* Shared(const char* name) {
        IRInst* v = Value(name);
        Keep(v);
        return v;
    }
    bool Chain(IRInst* inst) {
        bool r = scPeepSimplifyArithChain(inst, tc.compiler());
        auto faults = scVerifyIR(cfg);
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults);
        return r;
    }
};

TEST_F(PeepChainsTest, ShiftOfASumGoesIntoBothProducts) {
    IRInst* p = Op("p", OP_MUL_V, Shared("a"), Shared("b"));
    IRInst* q = Op("q", OP_MUL_V, Shared("c"), Shared("d"));
    IRInst* add = Op("add", OP_ADD_V, p, q);
    add->outputShift = 1;
    Keep(add);
    EXPECT_TRUE(Chain(add));
    EXPECT_EQ(p->outputShift, 1);
    EXPECT_EQ(q->outputShift, 1);
    EXPECT_EQ(add->outputShift, 0);
}

TEST_F(PeepChainsTest, ShiftStaysWhereAProducerCannotTakeIt) {
    struct Case {
        const char* what;
        bool saturate, shared;
        int32_t producerShift;
    };
    const Case cases[] = {
        {"saturating product", true, false, 0},
        {"product read elsewhere", false, true, 0},
        {"range would end above 3", false, false, 3},
    };
    for (const Case& k : cases) {
        IRInst* p = Op("p", OP_MUL_V, Value("a"), Value("b"));
        p->saturate = k.saturate;
        p->outputShift = k.producerShift;
        if (k.shared) Keep(p);
        IRInst* q = Op("q", OP_MUL_V, Value("c"), Value("d"));
        IRInst* add = Op("add", OP_ADD_V, p, q);
        add->outputShift = 1;
        Keep(add);
        EXPECT_FALSE(Chain(add)) << k.what;
        EXPECT_EQ(add->outputShift, 1) << k.what;
        EXPECT_EQ(q->outputShift, 0) << k.what;
    }
}

// (2m) * q: the move's shift goes into q.
TEST_F(PeepChainsTest, MoveFactorShiftMovesIntoTheOtherFactor) {
    IRInst* mov = Op("mov", OP_MOV_V, Value("p"));
    mov->outputShift = 1;
    IRInst* q = Op("q", OP_ADD_V, Shared("c"), Shared("d"));
    IRInst* mul = Op("mul", OP_MUL_V, mov, q);
    Keep(mul);
    Chain(mul);
    EXPECT_EQ(mov->outputShift, 0);
    EXPECT_EQ(q->outputShift, 1);
}

// A factor computed by an integer operation holds bits a shift would not scale: the move keeps it.
TEST_F(PeepChainsTest, MoveFactorShiftStaysOffAnIntegerFactor) {
    for (int32_t op : {OP_ORi, OP_ADDi, OP_LSHL_INT}) {
        IRInst* mov = Op("mov", OP_MOV_V, Value("p"));
        mov->outputShift = 1;
        IRInst* q = Op("q", op, Shared("c"), Shared("d"));
        IRInst* mul = Op("mul", OP_MUL_V, mov, q);
        Keep(mul);
        Chain(mul);
        EXPECT_EQ(mov->outputShift, 1) << op;
        EXPECT_EQ(q->outputShift, 0) << op;
    }
}

// The addend could take the shift, neither factor can: nothing changes and the walk ends.
TEST_F(PeepChainsTest, MulAddWhoseFactorsCannotTakeTheShiftStops) {
    IRInst* a = Shared("a");
    IRInst* b = Shared("b");
    IRInst* c = Op("c", OP_MUL_V, Shared("x"), Shared("y"));
    IRInst* ma = Op("ma", OP_MULADD_V, a, b);
    ma->SetSourceDef(3, c, true, tc.compiler());
    ma->outputShift = -1;
    Keep(ma);
    EXPECT_FALSE(Chain(ma));
    EXPECT_EQ(ma->outputShift, -1);
    EXPECT_EQ(c->outputShift, 0);
}

// MULADD_V(p, 4.0, c) with p a single-use product: p gets shift 2 and the MULADD is p + c;
// with -4.0, -p + c.
TEST_F(PeepChainsTest, MulAddByAPowerOfTwoIsASumOfTheShiftedFactor) {
    for (uint32_t four : {0x40800000u, 0xc0800000u}) {
        IRInst* p = Op("p", OP_MUL_V, Shared("a"), Shared("b"));
        IRInst* c = Value("c");
        IRInst* ma = Op("ma", OP_MULADD_V, p, Literal("four", four));
        ma->SetSourceDef(3, c, true, tc.compiler());
        Keep(ma);
        EXPECT_TRUE(scMulAddOfPowerOfTwo(ma, tc.compiler()));
        std::string neg = four & 0x80000000u ? "-" : "";
        EXPECT_EQ(Line(ma), "ma ADD_V Rma.xyzw <- " + neg + "@p.xyzw, @c.xyzw uses=1 flags=0x1\n");
        EXPECT_EQ(p->outputShift, 2);
    }
}

// ADD(ADD(ADD(a, b), c), d): depth 3, the innermost ADD deepest, no mark; mirrored
// ADD(d, ADD(c, ADD(a, b))): the two outer levels lead through source 2 and are marked.
TEST_F(PeepChainsTest, MeasuredChainMarksTheDeeperSide) {
    for (bool mirrored : {false, true}) {
        IRInst* in = Op("in", OP_ADD_V, Value("a"), Value("b"));
        IRInst* mid = mirrored ? Op("mid", OP_ADD_V, Value("c"), in) : Op("mid", OP_ADD_V, in, Value("c"));
        IRInst* top = mirrored ? Op("top", OP_ADD_V, Value("d"), mid) : Op("top", OP_ADD_V, mid, Value("d"));
        Keep(top);
        IRInst* deepest = nullptr;
        int32_t best = 0;
        EXPECT_EQ(scMeasureChain(top, 0, &deepest, &best, tc.compiler()), 3);
        EXPECT_EQ(deepest, in);
        EXPECT_EQ(top->TestFlag(IRF_DEEPER_SIDE), mirrored);
        EXPECT_EQ(mid->TestFlag(IRF_DEEPER_SIDE), mirrored);
        EXPECT_FALSE(in->TestFlag(IRF_DEEPER_SIDE));
    }
}

}  // namespace
