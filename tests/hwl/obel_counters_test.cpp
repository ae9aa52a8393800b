// OBEL-class performance counters: the assignment of selects to unit counters and its limits, the
// refusal of a select that finds no counter, reconfigure on top of an assignment, layout, the program
// and sample packets, the read-back, and the twelve counter blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hwl/counter_block.h"
#include "hwl/func_table.h"
#include "hwl/obel/counters.h"
#include "hwl/obel/startup.h"
#include "obel_render_state_fixture.h"

namespace {

// Each constant is a block's row in a request. The same number picks its four read-back words, as
// in out[4 * kGA], and its entry in the counter block list, where entry 6 is TX.
constexpr uint32_t kRBBM = 0, kVAP = 1, kGA = 2, kSC = 4, kRS = 5, kTX = 6, kFG = 9, kRB3D = 10, kGPIN = 11;

// One row per block and one select per column. The constructor fills every byte with 0xFF because
// Add finds the first free column by comparing with OBEL_COUNTER_UNUSED, so the fill has to match
// that marker.
struct Request {
    uint32_t words[46][8];
    Request() { std::memset(words, 0xFF, sizeof words); }
    // Appends after the selects already in the row. Only the search for a free column stops at
    // four; the writes are not bounded, so callers keep a row to four selects. The returned
    // reference to a temporary lasts until the end of the full expression, which is why the tests
    // pass it straight on or copy it into a Case.
    Request& Add(uint32_t block, std::initializer_list<uint32_t> selects) {
        uint32_t j = 0;
        while (j < 4 && words[block][j] != OBEL_COUNTER_UNUSED) ++j;
        for (uint32_t s : selects) words[block][j++] = s;
        return *this;
    }
};

class ObelCounterTest : public ObelRenderStateTest {
protected:
    // The set is released before the base class tears down. A test that never assigns set_ passes
    // nullptr here.
    void TearDown() override {
        hwlFreeBlock(set_);
        ObelRenderStateTest::TearDown();
    }
    // Creates a set whose results go to base 0x40000 plus offset 0x100, with results_ as the
    // memory the read-back looks at. The caller owns the returned set and either stores it in set_
    // or frees it.
    ObelCounterSet* Create(const Request& r, uint32_t* n) {
        HwlMemRef ref = obelRef(0x77, 0x40000, 0x100);
        return static_cast<ObelCounterSet*>(hwlObelCounterCreate(context_, r.words, n, &ref, results_));
    }
    ObelCounterSet* set_ = nullptr;
    // Room for 32 result slots of 16 bytes, zeroed so that a slot a test does not fill reads as 0.
    uint8_t results_[16 * 32] = {};
};

TEST_F(ObelCounterTest, ThreeGaCountersAcceptedFourRefusedThenAddedByReconfigure) {
    // Starts at 99 so that the 0 expected after the refusal must have been written by the call.
    uint32_t n = 99;
    EXPECT_EQ(Create(Request().Add(kGA, {1, 2, 3, 4}), &n), nullptr) << "a four-counter unit takes 3 at create";
    EXPECT_EQ(n, 0u);
    set_ = Create(Request().Add(kGA, {1, 2, 3}), &n);
    ASSERT_NE(set_, nullptr);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(set_->resultBytes, 48u);
    uint32_t size = 0, alignment = 0;
    // The size query for 3 counters gives one slot more than the set itself uses: (3 + 1) * 16 =
    // 64 against 3 * 16 = 48.
    EXPECT_EQ(hwlObelCounterGetInfo(nullptr, 3, &size, &alignment), 64u);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(alignment, 16u);
    // The request names only the new select. Selects 1 to 3 need not be repeated to stay assigned.
    EXPECT_EQ(hwlObelCounterReconfigure(context_, set_, Request().Add(kGA, {4}).words, &n), 1u);
    EXPECT_EQ(n, 4u) << "the three stay and the fourth is added";
    // One byte per select, the first in the lowest byte, so the added 4 lands in the top byte.
    EXPECT_EQ(set_->units[OBEL_UNIT_GA].selectWords[0], 0x04030201u);
}

TEST_F(ObelCounterTest, AssignmentLimitsOfTheSharedUnits) {
    struct Case {
        uint32_t chip;
        Request request;
        bool accepted;
    };
    std::vector<Case> cases;
    // Three RB3D and two FG selects make five and are refused, while the accepted FG and RB3D case
    // below makes three in all.
    cases.push_back({0, Request().Add(kRB3D, {1, 2, 3}).Add(kFG, {4, 5}), false});
    cases.push_back({0, Request().Add(kSC, {1, 2, 3}).Add(kTX, {4, 5}), false});
    cases.push_back({9, Request().Add(kSC, {1, 2}).Add(kTX, {3, 4}), false});
    cases.push_back({0, Request().Add(kSC, {1, 2}).Add(kRS, {3}), true});
    // Two different FG selects each take a counter (RB3D field 63) next to an RB3D one.
    cases.push_back({0, Request().Add(kFG, {4, 5}).Add(kRB3D, {6}), true});
    // A select with no free counter is refused rather than counted: RBBM has two.
    cases.push_back({0, Request().Add(kRBBM, {1, 2, 3}), false});
    for (Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << k.chip << " accepted " << k.accepted);
        Start(k.chip);
        uint32_t n = 99;
        // Held in a local and freed in every round, since set_ has room for one set only. Refused
        // cases free nullptr.
        ObelCounterSet* s = Create(k.request, &n);
        EXPECT_EQ(s != nullptr, k.accepted);
        // Every accepted request here has at least one counted select, so a count of 0 goes with
        // refusal alone.
        EXPECT_EQ(n == 0, !k.accepted);
        hwlFreeBlock(s);
    }
}

TEST_F(ObelCounterTest, DuplicatesShareACounterAndGpinIsCountedOnly) {
    uint32_t n = 0;
    set_ = Create(Request().Add(kGA, {7, 7}).Add(kGPIN, {0, 1}).Add(kFG, {3, 3}), &n);
    ASSERT_NE(set_, nullptr);
    EXPECT_EQ(n, 2u) << "one GA counter, one FG counter, nothing for GPIN";
    // An FG select takes two fields: 63 in the low six bits of the first word, where an RB3D
    // select would go, and the select itself in the low five bits of the second.
    EXPECT_EQ(set_->units[OBEL_UNIT_FG_RB3D].selectWords[0] & 0x3F, 63u);
    EXPECT_EQ(set_->units[OBEL_UNIT_FG_RB3D].selectWords[1] & 0x1F, 3u);
    // Layout gives each assigned counter its 16-byte slot, so it has to run before results are
    // placed and read.
    hwlObelCounterLayout(nullptr, set_);
    // Slot 0 is GA's (layout takes GA first), slot 1 the FG/RB3D unit's.
    const uint32_t ga = 1234, fg = 99;
    std::memcpy(results_, &ga, 4);
    std::memcpy(results_ + 16, &fg, 4);
    // Twelve blocks of four selects make 48 words. The 0xAAAA fill shows which of them the read
    // leaves alone.
    std::vector<uint64_t> out(48, 0xAAAA);
    hwlObelCounterRead(context_, set_, out.data());
    EXPECT_EQ(out[4 * kGA], 1234u);
    // Both requests for select 7 receive the value of the one counter they share.
    EXPECT_EQ(out[4 * kGA + 1], 1234u);
    EXPECT_EQ(out[4 * kGA + 2], 0xAAAAu) << "an empty slot is left as it is";
    EXPECT_EQ(out[4 * kFG + 1], 99u);
    EXPECT_EQ(out[4 * kGPIN], 0xAAAAu);
}

TEST_F(ObelCounterTest, RefusedReconfigureChangesNothing) {
    uint32_t n = 0;
    set_ = Create(Request().Add(kGA, {1, 2, 3}).Add(kVAP, {9}), &n);
    ASSERT_NE(set_, nullptr);
    hwlObelCounterLayout(nullptr, set_);
    // Taken after layout, so the comparison covers the slot placement as well as the selects.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(set_), reinterpret_cast<uint8_t*>(set_) + sizeof *set_);
    // Two more GA selects: the fifth finds no counter.
    EXPECT_EQ(hwlObelCounterReconfigure(context_, set_, Request().Add(kGA, {4, 5}).words, &n), 0u);
    // The count describes this call and not the set, which still holds its four counters. Select 4
    // would have fitted alone but is not kept either.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(std::memcmp(before.data(), set_, sizeof *set_), 0);
}

TEST_F(ObelCounterTest, ProgramAndSamplePackets) {
    uint32_t n = 0;
    set_ = Create(Request().Add(kGA, {5}).Add(kVAP, {0x2A}).Add(kRB3D, {2}).Add(kRBBM, {3}), &n);
    ASSERT_NE(set_, nullptr);
    ASSERT_EQ(n, 4u);
    hwlObelCounterLayout(nullptr, set_);
    Mark();
    hwlObelCounterProgram(context_, set_);
    EXPECT_EQ(Written(0x1393), 10u);
    EXPECT_EQ(Written(0x5C8), 0x30000u);
    EXPECT_EQ(Written(0x109B), 5u);
    EXPECT_EQ(Shadow(0x109B), 5u);
    EXPECT_EQ(Written(0x1090), 0u);
    // 0x2A & 0xF is 0xA, and setting 0x30 gives 0x3A.
    EXPECT_EQ(Written(0x849), (0xAu & 0xCF) | 0x30) << "chip type 0 keeps the 4-bit form: 0x2A & 0xF";
    EXPECT_EQ(Written(0x13A3), 2u | 0xC0);
    EXPECT_EQ(Written(0x398), 3u | 0xC0);

    Mark();
    hwlObelCounterSample(context_, set_);
    const Pm4Stream s = Decoded();
    // 0x1393, 0x5C8, 108 settle writes, then one copy per result slot in layout order.
    ASSERT_EQ(s.packets.size(), 2u + 108 + 4);
    const Pm4Packet& copy = s.packets[110];
    EXPECT_EQ(copy.header, 0x201C8u);
    EXPECT_EQ(copy.body, (std::vector<uint32_t>{0x4240, 0x40100, 0x84000004})) << "0x1090 x 4; base + offset";
    ASSERT_EQ(copy.relocs.size(), 1u);
    // Word 1 of the body is the destination address, 0x40000 + 0x100. The relocation entry carries
    // only the 0x100.
    EXPECT_EQ(copy.relocs[0].word, 1u);
    EXPECT_EQ(copy.relocs[0].entry.kindWord, 0x13000C00u);
    EXPECT_EQ(copy.relocs[0].entry.allocOffset, 0x100u);
    EXPECT_EQ(s.packets[111].body[1], 0x40110u) << "slot 1 at 16 bytes";
    EXPECT_EQ(s.packets[111].body[0], 0x84Bu * 4) << "VAP follows GA and SU";
}

TEST_F(ObelCounterTest, NothingAssignedWritesNothing) {
    uint32_t n = 99;
    // GPIN selects take no counter, so the set is created with a count of 0. A caller must tell
    // refusal by the null pointer and not by the count.
    set_ = Create(Request().Add(kGPIN, {1}), &n);
    ASSERT_NE(set_, nullptr);
    EXPECT_EQ(n, 0u);
    Mark();
    hwlObelCounterProgram(context_, set_);
    hwlObelCounterSample(context_, set_);
    EXPECT_TRUE(Emitted().empty());
}

TEST(ObelCounterBlocks, BlocksByChipTypeAndReuse) {
    HwlCaps caps{};
    HwlChipIdentity id{};
    id.configRegisters[OBEL_CONFIG_MEMORY] = 6 << 1;    // three channels
    id.configRegisters[OBEL_CONFIG_CHANNELS] = 0x5;     // two active
    hwlObelBuildCounterBlocks(&id, &caps, 10);
    ASSERT_EQ(caps.counterBlockCount, 12u);
    ASSERT_EQ(hwlCountedArrayCount(caps.counterBlocks), 12u);
    // Kept to show that the second build works in the same storage. The later checks through this
    // pointer depend on that reuse.
    HwlCounterBlock* first = caps.counterBlocks;
    const HwlCounterBlock& us = first[7];
    EXPECT_EQ(std::string(us.name.text), "US");
    EXPECT_EQ(us.eventCount, 0u) << "chip type 10 counts nothing in US";
    EXPECT_EQ(us.countersAtOnce, 0u);
    EXPECT_EQ(us.events, nullptr);
    EXPECT_EQ(first[6].eventCount, 67u);
    EXPECT_EQ(std::string(first[6].events[7].name.text), "TX_007");
    EXPECT_EQ(first[11].id, 127u);
    // The three values are the chip type, the channel count and the active channels; 0x5 has two
    // bits set.
    EXPECT_EQ(first[11].events[0].value, 10u);
    EXPECT_EQ(first[11].events[1].value, 3u);
    EXPECT_EQ(first[11].events[2].value, 2u);

    // Built again for another chip type, the list of twelve is reused in place.
    hwlObelBuildCounterBlocks(nullptr, &caps, 0);
    EXPECT_EQ(caps.counterBlocks, first);
    EXPECT_EQ(first[7].eventCount, 30u);
    EXPECT_EQ(first[1].eventCount, 16u);
    // The block reports all four GA counters, although create accepts only three selects for them.
    EXPECT_EQ(first[2].countersAtOnce, 4u);
    // Without an identity the channel count falls back to 1.
    EXPECT_EQ(first[11].events[1].value, 1u);
    for (uint32_t chip : {0u, 5u, 11u}) {
        hwlObelBuildCounterBlocks(nullptr, &caps, chip);
        const HwlCounterBlock& rbbm = caps.counterBlocks[0];
        ASSERT_EQ(rbbm.eventCount, 12u);
        EXPECT_EQ(std::string(rbbm.events[0].name.text), "RBBM_000");
        EXPECT_EQ(std::string(rbbm.events[11].name.text), "RBBM_011");
        EXPECT_EQ(rbbm.id, 1u);
    }
    // caps is a plain local with no context behind it, so the test has to free the list itself.
    hwlCounterBlocksFree(caps.counterBlocks);
}

}  // namespace
