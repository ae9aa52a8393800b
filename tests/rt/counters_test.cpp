// Counter selectors by type and target, and the float a counter reads.
#include <gtest/gtest.h>

#include <vector>

#include "rt/counters.h"

namespace {

// Checks the selector tables and the formulas that turn raw counts into a float, with plain arrays
// and no device context. A selector's place in the array is block x 8 + counter and its value is
// the event, with -1 for none. Selectors fills the array with 12345 before the call, so an entry
// left unwritten cannot pass for -1.
std::vector<int32_t> Selectors(uint32_t type, uint32_t target) {
    std::vector<int32_t> s(kCounterSelectors, 12345);
    rtSetCounterSelectors(s.data(), type, target);
    return s;
}

TEST(Counters, SelectorsByTypeAndTarget) {
    struct Row {
        uint32_t type, target, block;
        std::vector<int32_t> events;
    };
    // For block 22 with events {7, 6}, s[176] must be 7 and s[177] must be 6. The result count
    // must equal the number of events, which rules out extra selectors elsewhere.
    const Row rows[] = {
        {0, 0, 1, {0, 1}},          {0, 6, 1, {0, 1}},          {1, 4, 22, {7, 6}},
        {1, 7, 22, {7, 6}},         {1, 0, 21, {27, 28, 29, 31}}, {1, 3, 21, {27, 28, 29, 31}},
    };
    for (const Row& r : rows) {
        const std::vector<int32_t> s = Selectors(r.type, r.target);
        EXPECT_EQ(rtCounterResultCount(s.data()), r.events.size()) << r.type << "/" << r.target;
        for (uint32_t c = 0; c < r.events.size(); ++c)
            EXPECT_EQ(s[r.block * 8 + c], r.events[c]) << r.type << "/" << r.target << " counter " << c;
    }
    EXPECT_EQ(rtCounterResultCount(Selectors(2, 0).data()), 0u);  // type 2: no selectors, all -1
    EXPECT_EQ(Selectors(2, 0)[0], -1);
}

TEST(Counters, PrivateSelectorsIgnoreOutOfRangePositions) {
    // Starts from 0, which is a valid event number, so an empty result shows that clearing really
    // wrote the array.
    std::vector<int32_t> s(kCounterSelectors, 0);
    rtClearCounterSelectors(s.data());
    EXPECT_EQ(rtCounterResultCount(s.data()), 0u);  // nothing set: an empty result
    rtConfigCounterSelector(s.data(), 45, 7, 99);    // the last position: 45 x 8 + 7 = 367
    EXPECT_EQ(s[367], 99);
    // Block 46 would land on index 368, just past the last position. Counter 8 of block 0 would
    // land on index 8, which is inside the array but belongs to block 1, so the counter needs its
    // own range check. The count stays at 1.
    rtConfigCounterSelector(s.data(), 46, 0, 5);
    rtConfigCounterSelector(s.data(), 0, 8, 5);
    EXPECT_EQ(rtCounterResultCount(s.data()), 1u);
}

TEST(Counters, ValueByTypeAndTarget) {
    struct Row {
        uint32_t type, target;
        std::vector<uint64_t> counts;
        float expected;
    };
    const Row rows[] = {
        {0, 0, {1000, 250}, 0.75f},           // (1000 - 250) / 1000
        {0, 5, {400, 400}, 0.0f},             // equal counts
        {0, 0, {0, 0}, 0.0f},                 // zero divisor: 0.0, not NaN
        {1, 4, {300, 200}, 1.5f},             // 300 / 200
        {1, 6, {300, 0}, 0.0f},               // zero divisor: 0.0, not infinity
        {1, 1, {10, 0, 0, 80}, 0.5f},         // 1 - 10 / (80 x 0.25)
        {1, 1, {10, 0, 0, 0}, 0.0f},
        {1, 2, {10, 10, 0, 80}, 0.5f},        // 1 - 20 / (80 x 0.5)
        {1, 2, {10, 10, 0, 0}, 0.0f},
        {1, 0, {10, 20, 30, 160}, 0.5f},      // 1 - (60 x 4 / 3) / 160
        {1, 3, {10, 20, 30, 0}, 0.0f},
    };
    for (const Row& r : rows) {
        // No row expects -7, so a result of 0.0 must have been written by the call.
        float out = -7.0f;
        // A zero divisor still counts as success: the call returns true and writes 0.0.
        EXPECT_TRUE(rtCounterValue(r.counts.data(), static_cast<uint32_t>(r.counts.size()), r.type, r.target, &out));
        EXPECT_FLOAT_EQ(out, r.expected) << r.type << "/" << r.target;
    }
}

TEST(Counters, TypeWithoutFormulaLeavesTheFloat) {
    float out = 3.25f;
    EXPECT_TRUE(rtCounterValue(nullptr, 0, 2, 0, &out));
    EXPECT_EQ(out, 3.25f);
}

}  // namespace
