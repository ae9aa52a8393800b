// The performance-counter block list of the capability record: names, event counts per chip group,
// the information block's values, and its release by the graphics-service layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gsl/counted_block.h"
#include "hwl/counter_block.h"
#include "hwl/hwl_caps.h"
#include "kmd/chip_type.h"

namespace {

// Holds one capability record per test. The builds allocate the list into it, and TearDown
// releases the list; if a build has failed and left the pointer null, the free accepts that.
class CounterBlocks : public ::testing::Test {
protected:
    void TearDown() override { gslCountedBlockFree(caps.counterBlocks); }
    const HwlCounterBlock& block(uint32_t b) const { return caps.counterBlocks[b]; }
    HwlCaps caps{};
};

// 0x2255 high half 0xFFFC (2 zero bits in 16-31), 0x2254 bits 8-15 0xF0 (4 zero bits).
constexpr uint32_t kUnitWord = 0xFFFCF000;

TEST_F(CounterBlocks, VariantYNamesCountsAndInformationBlock) {
    // The list is built from the chip type, the unit word and a count of 4, which comes back among
    // the values of the information block.
    ASSERT_TRUE(hwlIxar12BuildCounterBlocks(&caps, CHIP_IXAR_1A, kUnitWord, 4));
    ASSERT_EQ(caps.counterBlockCount, HWL_COUNTER_BLOCKS);
    // The count is kept twice: in the record and in the dword in front of the array, which
    // hwlCountedArrayCount reads.
    EXPECT_EQ(hwlCountedArrayCount(caps.counterBlocks), HWL_COUNTER_BLOCKS);
    EXPECT_EQ(block(0).id, 1u);
    EXPECT_STREQ(block(0).name.text, "CP");
    EXPECT_EQ(block(0).eventCount, 58u);
    EXPECT_EQ(block(0).countersAtOnce, 1u);
    // Event names are the block name, an underscore and the event number padded to three digits.
    EXPECT_STREQ(block(0).events[5].name.text, "CP_005");
    EXPECT_EQ(block(0).events[5].value, 0u);
    EXPECT_STREQ(block(29).events[255].name.text, "MC0_255");
    EXPECT_STREQ(block(44).name.text, "MC15");
    EXPECT_STREQ(block(45).name.text, "STATS");
    // Ordinary blocks have their index plus one as id; the information block at index 46 uses a
    // constant of its own.
    EXPECT_EQ(block(45).id, 46u);
    EXPECT_EQ(block(45).eventCount, 0u);
    EXPECT_EQ(block(45).events, nullptr);
    EXPECT_EQ(block(22).events, nullptr);  // TCC0 counts nothing on this chip group
    EXPECT_EQ(block(5).countersAtOnce, 8u);

    const HwlCounterBlock& info = block(46);
    EXPECT_STREQ(info.name.text, "GPIN");
    EXPECT_EQ(info.id, HWL_COUNTER_INFO_BLOCK_ID);
    EXPECT_EQ(info.countersAtOnce, 5u);
    ASSERT_EQ(info.eventCount, 5u);
    // The chip type comes first. Of the others, 2 and 4 are the zero bits counted in kUnitWord, 4
    // is the argument of the build, and the final 2 depends on the chip type.
    const uint32_t want[5] = {CHIP_IXAR_1A, 2, 4, 4, 2};
    for (uint32_t e = 0; e < 5; ++e) EXPECT_EQ(info.events[e].value, want[e]) << e;
    EXPECT_STREQ(info.events[4].name.text, "GPIN_004");
}

TEST_F(CounterBlocks, ChipGroupsChooseEventCountsAndSqCounters) {
    struct Case {
        bool variantX;
        uint32_t chip;
        uint32_t cpEvents, tccEvents, sqAtOnce, lastInfo;
    };
    // The IXAR_1 chips share their event counts and have no TCC events. The SQ limit is not tied
    // to that split: the previous test finds 8 on IXAR_1A, while 1B and 1E give 4 here.
    const Case cases[] = {
        {false, CHIP_IXAR_1B, 58, 0, 4, 1},
        {false, CHIP_IXAR_1E, 58, 0, 4, 2},
        {false, CHIP_IXAR_2A, 62, 147, 8, 2},
        {false, CHIP_IXAR_2C, 62, 147, 8, 1},
        {true, CHIP_IXAR_3A, 62, 147, 8, 2},
    };
    for (const Case& c : cases) {
        const bool ok = c.variantX ? hwlIxar3BuildCounterBlocks(&caps, c.chip, kUnitWord, 2)
                                   : hwlIxar12BuildCounterBlocks(&caps, c.chip, kUnitWord, 2);
        ASSERT_TRUE(ok);  // each build replaces the list of the one before
        EXPECT_EQ(block(0).eventCount, c.cpEvents) << c.chip;
        EXPECT_EQ(block(22).eventCount, c.tccEvents) << c.chip;
        for (uint32_t b = 5; b < 10; ++b) EXPECT_EQ(block(b).countersAtOnce, c.sqAtOnce) << c.chip;
        // The block just after the SQ range keeps its limit of 4 on every chip in the table.
        EXPECT_EQ(block(10).countersAtOnce, 4u);
        EXPECT_EQ(block(46).events[0].value, c.chip);
        EXPECT_EQ(block(46).events[4].value, c.lastInfo) << c.chip;
    }
}

// Texts of capacity 0 are borrowed: only the arrays are released (a free of them would fault).
TEST(CountedBlockFree, BorrowedTextsAreLeftAlone) {
    static char blockName[] = "CP";
    static char eventName[] = "CP_000";
    // Mirrors the layout the free expects: one allocation with a count dword in front, and the
    // list pointer just behind it. The free has to step back four bytes to reach the address that
    // calloc returned.
    auto* blocksBase = static_cast<uint32_t*>(std::calloc(1, 4 + 2 * sizeof(HwlCounterBlock)));
    blocksBase[0] = 2;
    auto* blocks = reinterpret_cast<HwlCounterBlock*>(blocksBase + 1);
    auto* eventsBase = static_cast<uint32_t*>(std::calloc(1, 4 + sizeof(HwlCounterEvent)));
    eventsBase[0] = 1;
    // The fields are text, length including the terminator, and capacity: "CP" gives 3, and
    // "CP_000" below gives 7.
    blocks[0].name = {blockName, 3, 0};
    blocks[0].events = reinterpret_cast<HwlCounterEvent*>(eventsBase + 1);
    blocks[0].eventsCount = 1;
    blocks[0].events[0].name = {eventName, 7, 0};
    // This block's events pointer stays null from calloc, so the free also has to cope with a
    // block that has no events.
    blocks[1].name = {blockName, 3, 0};
    gslCountedBlockFree(blocks);
    gslCountedBlockFree(nullptr);
    EXPECT_STREQ(blockName, "CP");
}

}  // namespace
