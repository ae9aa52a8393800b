/*
 * Works out how many steps a counted loop takes before its exit test ends it, from the start, step
 * and bound in the match. It jumps close to the bound by division, then tries single steps against
 * the exit test itself, so the comparison kind and operand order settle the exact count. An answer
 * of -1 means no count was found.
 */
#include "sc/core/counted_loops.h"

#include <cmath>
#include <cstring>

#include "sc/core/block.h"
#include "sc/core/block_kinds.h"
#include "sc/core/compare_kind.h"

namespace {

float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The exit test on (counter, bound) in the recorded operand order.
bool TestHolds(const CountedLoopMatch& m, double counter, double bound) {
    const double a = m.counterPosition == 2 ? bound : counter;
    const double b = m.counterPosition == 2 ? counter : bound;
    // The cmp2 form takes just these four kinds; with another kind the test reads as not holding.
    if (m.testIsCmp2 && m.compareKind != CMP_EQ && m.compareKind != CMP_NE && m.compareKind != CMP_GE &&
        m.compareKind != CMP_LT) {
        return false;
    }
    switch (m.compareKind) {
    case CMP_EQ:
    case CMP_INT_EQ: return a == b;
    case CMP_NE:
    case CMP_INT_NE: return a != b;
    case CMP_GT: return a > b;
    case CMP_GE: return a >= b;
    case CMP_LT: return a < b;
    case CMP_LE: return a <= b;
    default: return false;
    }
}

}  // namespace

int32_t scLoopTripCount(const CountedLoopMatch& m, bool exitOnElse) {
    const bool isFloat = m.stepType == 2;
    const double step = isFloat ? AsFloat(m.stepValue) : static_cast<int32_t>(m.stepValue);
    // A counter that does not move never reaches its bound by stepping.
    if (step == 0 || std::isnan(step)) return -1;
    double start = isFloat ? AsFloat(m.initValue) : static_cast<int32_t>(m.initValue);
    // The increment runs before the test: the first test already sees one step.
    if (m.increment && m.increment->block && m.exitTest && m.increment->block->Dominates(m.exitTest)) start += step;
    const double bound = m.boundValue;
    if ((step > 0 && bound < start) || (step < 0 && bound > start)) return 0;
    // Start 0, step 3 and bound 10 give n = 3. With CMP_GE and exitOnElse false, 9 fails and 12
    // passes, so the answer is 4.
    int64_t n = static_cast<int64_t>(std::floor((bound - start) / step));
    for (; n <= SC_MAX_TRIP_STEPS; ++n) {
        const double counter = start + static_cast<double>(n) * step;
        bool holds = TestHolds(m, isFloat ? counter : std::trunc(counter), bound);
        if (m.kindFromCompare && m.invertEquality) holds = !holds;
        if (holds != exitOnElse) return static_cast<int32_t>(n);
    }
    return -1;
}
