// Trip counts of open loops from their counter, step, bound and exit test.
#include "flow_fixture.h"

#include <cstring>

#include "sc/core/counted_loops.h"

namespace {

uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

using TripCountTest = FlowPassTest;

TEST_F(TripCountTest, StepsTheCounterUntilTheTestLeaves) {
    // The increment's block B1 dominates the test's header when incrementFirst is set.
    Block* b1 = Plain();
    IfHeaderBlock* test = Put(IfHeaderBlock::MakeRegion(nullptr, 0, nullptr, tc.compiler()));
    IRInst* inc = Value(b1);
    const struct {
        const char* name;
        uint32_t init, step;
        int32_t stepType, bound, kind, position;
        bool cmp2, exitOnElse, incrementFirst;
        int32_t expected;
    } cases[] = {
        // 0, 1, ... 9 stay; at 10 the BREAK is taken: 10 iterations.
        {"counter >= 10 breaks", 0, 1, 1, 10, CMP_GE, 1, true, false, false, 10},
        // The first test already sees 1: one iteration less.
        {"increment before the test", 0, 1, 1, 10, CMP_GE, 1, true, false, true, 9},
        // counter < 10 keeps the loop (exit on else): leaves at 10.
        {"counter < 10 stays", 0, 1, 1, 10, CMP_LT, 1, true, true, false, 10},
        // 10 >= counter stays: 0 .. 10 run, 11 iterations.
        {"counter on the right", 0, 1, 1, 10, CMP_GE, 2, true, true, false, 11},
        // 0.0, 0.5, 1.0, 1.5 stay; 2.0 >= 2 leaves.
        {"float step 0.5 to 2", FloatBits(0.0f), FloatBits(0.5f), 2, 2, CMP_GE, 1, true, false, false, 4},
        {"bound behind the start", 20, 1, 1, 10, CMP_GE, 1, true, false, false, 0},
        // 0, 3, 6, 9, 12, ...: never equal to 10 within 4096 steps.
        {"bound never met", 0, 3, 1, 10, CMP_EQ, 1, true, false, false, -1},
        {"step 0 is refused", 0, 0, 1, 10, CMP_GE, 1, true, false, false, -1},
        // For IR_CMP2 a greater test never holds, so the loop never leaves by it.
        {"IR_CMP2 greater", 0, 1, 1, 10, CMP_GT, 1, true, false, false, -1},
        {"IR_CMP1D greater", 0, 1, 1, 10, CMP_GT, 1, false, false, false, 11},
    };
    for (const auto& c : cases) {
        CountedLoopMatch m;
        m.initKnown = 1;
        m.initValue = c.init;
        m.stepValue = c.step;
        m.stepType = c.stepType;
        m.boundIsLiteral = 1;
        m.boundValue = c.bound;
        m.compareKind = c.kind;
        m.counterPosition = c.position;
        m.testIsCmp2 = c.cmp2;
        m.increment = inc;
        m.exitTest = test;
        test->idom = c.incrementFirst ? b1 : nullptr;
        EXPECT_EQ(scLoopTripCount(m, c.exitOnElse), c.expected) << c.name;
    }
}

}  // namespace
