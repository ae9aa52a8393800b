#include <gtest/gtest.h>

#include <string>

#include "sc/opt/simplify_exp.h"
#include "sc/simplify_fixture.h"

namespace {

constexpr uint32_t HALF = 0x3f000000u, THREE = 0x40400000u;

class SimplifyExpTest : public SimplifyFixture {
protected:
    void SetUp() override {
        SimplifyFixture::SetUp();
        tc.options.set(37);
    }
    // LOG_CLAMP of y's x channel, written in x.
    IRInst* LogOf(IRInst* y) {
        IRInst* log = Op("log", OP_LOG_CLAMP, y);
        log->ops[0].select = 0x01010100u;
        log->SetSwizzle(1, 0);
        return log;
    }
    IRInst* ExpOf(IRInst* q) {
        IRInst* e = Op("e", OP_EXP, q);
        e->ops[0].select = 0x01010100u;
        e->SetSwizzle(1, 0);
        Keep(e);
        return e;
    }
};

TEST_F(SimplifyExpTest, ExpOfADoubledLogIsASquare) {
    IRInst* y = Value("y");
    IRInst* log = LogOf(y);
    IRInst* e = ExpOf(Op("sum", OP_ADD_V, log, log));
    EXPECT_EQ(Simplify(e), SIMPLIFY_AGAIN);
    EXPECT_EQ(Dump(), "e MUL_V Re.x___ <- @y.xxxx, @y.xxxx uses=1 flags=0x1\n");
}

// EXP(LOG(y)) for y = -8 is 8 (the logarithm is that of |y|), and EXP(0.5 * LOG(y)) is
// sqrt(8), not sqrt(-8): both read y under ABS. The square (s = 2) needs no ABS: (-8)^2 = 8^2.
TEST_F(SimplifyExpTest, PowersThatKeepTheBaseSignReadItsMagnitude) {
    tc.hardwareOpcode = OP_SQRT;
    struct Case {
        const char* what;
        uint32_t factor;  // 0: the logarithm read directly
        int32_t opcode;
        bool abs;
    };
    const Case cases[] = {
        {"s = 1", 0, OP_MOV_V, true},
        {"s = 0.5", HALF, OP_SQRT, true},
        {"s = 2", 0x40000000u, OP_MUL_V, false},
        {"s = 3", THREE, OP_EXP, false},
    };
    for (const Case& k : cases) {
        IRInst* y = Value("y");
        IRInst* log = LogOf(y);
        IRInst* q = k.factor ? Op("mul", OP_MUL_V, log, Literal("s", k.factor)) : log;
        IRInst* e = ExpOf(q);
        Simplify(e);
        EXPECT_EQ(e->Opcode(), k.opcode) << k.what;
        if (k.opcode == OP_EXP) continue;
        EXPECT_EQ(e->SourceDef(1), y) << k.what;
        EXPECT_EQ(e->SourceAbs(1), k.abs) << k.what;
        EXPECT_FALSE(log->IsLive()) << k.what;
    }
}

// s = 4: a square of y in the EXP's channel (read twice), squared again.
TEST_F(SimplifyExpTest, FourthPowerSquaresASquare) {
    IRInst* y = Value("y");
    IRInst* log = LogOf(y);
    IRInst* shifted = Op("mov", OP_MOV_V, log);
    shifted->outputShift = 2;
    IRInst* e = ExpOf(shifted);
    EXPECT_EQ(Simplify(e), SIMPLIFY_AGAIN);
    std::string dump = Dump();
    IRInst* sq = e->SourceDef(1);
    ASSERT_EQ(sq->Opcode(), OP_MUL_V) << dump;
    EXPECT_EQ(sq->SourceDef(1), y);
    EXPECT_EQ(sq->SourceDef(2), y);
    EXPECT_EQ(sq->UseCount(cfg->useEpoch), 2);
    EXPECT_EQ(e->Opcode(), OP_MUL_V);
    EXPECT_EQ(e->SourceDef(2), sq);
    EXPECT_EQ(sq->NextInst(), e);
}

// EXP(k * LOG(y)) written in x over EXP(k * LOG(y)) written in y, k one literal vector: a pair of
// powers of one value, counted and left as it is. With a scalar k, or two different values, nothing
// is counted.
TEST_F(SimplifyExpTest, PairedPowersOfOneValueAreCountedOnly) {
    for (int32_t variant = 0; variant < 3; ++variant) {
        IRInst* y = Value("y");
        IRInst* z = variant == 2 ? Value("z") : y;
        IRInst* k = variant == 1 ? tc.IntLiteral(0x40400000u) : tc.IntLiteral(0x40400000u, 0x3f000000u, 0, 0);
        IRInst* m1 = Op("m1", OP_MUL_V, k, LogOf(z));
        m1->SetSwizzle(2, SC_SWIZZLE_XXXX);  // the logarithm's channel in every channel
        IRInst* first = Op("p", OP_EXP, m1);
        first->ops[0].select = SC_MASK_Y;
        first->SetSwizzle(1, SC_SWIZZLE_YYYY);
        IRInst* second = Op("e", OP_EXP, Op("m2", OP_MUL_V, k, LogOf(y)));
        second->ops[0].select = SC_MASK_X;
        second->SetSwizzle(1, SC_SWIZZLE_XXXX);
        second->SetPreviousValue(first, true, tc.compiler());
        Keep(second);
        const std::string before = Dump();
        tc.merges = 0;
        EXPECT_EQ(Simplify(second), 0u);
        EXPECT_EQ(tc.merges, variant == 0 ? 1 : 0) << variant;
        EXPECT_EQ(Dump(), before);
    }
}

}  // namespace
