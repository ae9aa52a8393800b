// OBEL-class master fill: the capability words by chip type, the entries installed so far, and that
// selection keeps failing while entries of the variant are still missing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "func_table_entries_gen.h"
#include "hwl/chip_identity.h"
#include "hwl/cmd_buf.h"
#include "hwl/obel/cmd_buf_entries.h"
#include "hwl/obel/cmd_buf_finish.h"
#include "hwl/obel/context.h"
#include "hwl/obel/fill.h"
#include "hwl/obel/format_table.h"
#include "hwl/obel/reg_shadow.h"
#include "hwl/obel/startup.h"
#include "hwl/select.h"

namespace {

// Keeps the table and capability words on the heap, so the struct moves cheaply out of Fill. Both
// start value-initialised, and the null checks on unfilled entries depend on that.
struct Filled {
    std::unique_ptr<HwlFuncTable> table = std::make_unique<HwlFuncTable>();
    std::unique_ptr<HwlCaps> caps = std::make_unique<HwlCaps>();
    uint32_t answer = 0;
};

// Start-up and selection keep state outside the fixture. It is reset before and after each test,
// so neither test order nor an earlier chip type can affect a result.
class ObelFill : public ::testing::Test {
protected:
    void SetUp() override { hwlObelStartupReset(); }
    void TearDown() override {
        hwlObelStartupReset();
        hwlSelectionReset();
    }
    // Start-up and fill as selection runs them, on fresh records.
    Filled Fill(uint32_t chip) {
        // Needed on top of SetUp, because several tests call Fill repeatedly with different chip
        // types.
        hwlObelStartupReset();
        HwlChipIdentity id{};
        // Start-up must run first: it is handed the same identity record that the table fill then
        // reads.
        hwlObelStartUp(chip, &id);
        Filled f;
        f.answer = hwlObelFillTable(f.table.get(), chip, f.caps.get(), &id);
        return f;
    }
};

TEST_F(ObelFill, CapabilityWordsByChipType) {
    // Word numbers run through the whole capability record. Sums such as 54 + 104 give the start
    // of a group plus the word within it, so a group's entries can be found by their own
    // numbering.
    const struct {
        uint32_t chip;
        uint32_t word;   // HwlCaps word number
        uint32_t value;
    } cases[] = {
        {0, 2, 111 * 4}, {9, 2, 118 * 4}, {0, 3, 4},        // command buffer: shadow bytes, 4
        {0, 15, 1},      {9, 15, 2},      {14, 15, 2},      // frame buffer word 1
        {0, 17, 64},     {4, 17, 512},    {9, 19, 1024},    {15, 19, 96},
        {4, 20, 64},     {9, 21, 256},    {0, 21, 32},      {9, 22, 128},
        {0, 24, 1},      {4, 24, 2},      {14, 24, 2},      {9, 24, 3},   // tweaks C then D: 3 on 9-12
        {14, 27, 1},     {1, 27, 0},      {9, 28, 1},       {11, 28, 0},  {11, 32, 3},
        {0, 38, 2047},   {14, 38, 8191},  {4, 41, 0x8000},  {9, 41, 0xFFFF}, {0, 46, 4},
        {0, 54, 2048},   {14, 58, 0},     {0, 58, 1},       {1, 61, 0},   {4, 61, 1},
        {0, 54 + 104, 32}, {0, 54 + 110, 32}, {0, 54 + 112, 2048},
        {14, 54 + 125, 0}, {15, 54 + 125, 1}, {1, 54 + 126, 0}, {15, 54 + 126, 0}, {0, 54 + 126, 1},
        {4, 54 + 127, 0}, {14, 54 + 127, 1}, {0, 54 + 127, 1},           // 14: tweak H after C
        {1, 182 + 4, 255}, {0, 182 + 4, 0}, {14, 182 + 7, 1}, {14, 182 + 15, 1}, {14, 182 + 18, 4096},
        {9, 208 + 1, 4096}, {9, 208 + 4, 0x20000}, {15, 208 + 10, 0}, {15, 208 + 11, 7},
        {15, 208 + 12, 0x3FFC0000}, {0, 208 + 12, 0}, {9, 208 + 14, 1},
        {9, 229 + 2, 1024}, {15, 229 + 7, 1}, {15, 229 + 8, 2}, {9, 229 + 8, 3}, {0, 229 + 8, 1},  // the vertex filler's 1 stays on 0-3
        {0, 0, 0}, {0, 244, 0},
    };
    for (const auto& c : cases) {
        // Filled again for each case, although many share a chip type, so no case depends on its
        // place in the list.
        const Filled f = Fill(c.chip);
        EXPECT_EQ(f.caps->word(c.word), c.value) << "chip type " << c.chip << " caps word " << c.word;
    }
    // The per-format words are the format table's capability words of the chip type.
    const Filled f = Fill(14);
    for (uint32_t i = 0; i < OBEL_FORMAT_COUNT; ++i)
        EXPECT_EQ(f.caps->surface[HWL_CAPS_SURFACE_FORMAT_FIELD + i], hwlObelFormatTable[i].capabilities) << i;
    // A literal for one format. The loop above compares against the same table the fill reads, so
    // it would not notice a changed table word.
    EXPECT_EQ(f.caps->surface[HWL_CAPS_SURFACE_FORMAT_FIELD + 53], 0x5C0288u);
}

// Calls through the filled table instead of naming the functions, which shows that the slots hold
// entries that work together: a context and a command buffer are created, used and destroyed.
TEST_F(ObelFill, InstalledEntriesWork) {
    const Filled f = Fill(0);
    const HwlFuncTable& t = *f.table;
    ASSERT_NE(t.device.hwlCreateContext, nullptr);
    HwlChipIdentity id{};
    HwlContext* context = t.device.hwlCreateContext(0, &id, 1, 0);
    // ASSERT ends the test here, since the calls below all need the context.
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(t.device.hwlGetContextFlag(context), 0u);
    t.device.hwlSetContextMemory(context, nullptr);
    t.device.hwlEmitStateReload(context);
    t.device.hwlDestroyContext(context);

    HwlCmdBuf* buf = t.cmdBuf.hwlCmdBufCreate();
    ASSERT_NE(buf, nullptr);
    t.cmdBuf.hwlCmdBufSetAutoFlush(buf, 0);
    EXPECT_EQ(buf->autoFlush, 0u);
    t.cmdBuf.hwlCmdBufDestroy(buf);
    uint32_t pad[2] = {};
    t.cmdBuf.hwlFillPadding(pad, 2);
    // 0x80000000 is a PM4 type-2 packet, a one-word filler. Checking the last of the two words
    // shows that the fill covers the full count.
    EXPECT_EQ(pad[1], 0x80000000u);
    // Entries the variant never fills stay null.
    EXPECT_EQ(t.cmdBuf.hwlSetSampleCount, nullptr);
    EXPECT_EQ(t.cmdBuf.hwlDmaBufBind, nullptr);
    EXPECT_EQ(t.cmdBuf.hwlCmdBufReserved35, nullptr);
    EXPECT_NE(t.cmdBuf.hwlClearResultBlock, nullptr);
}

TEST_F(ObelFill, CommandBufferEntriesByChipType) {
    for (uint32_t chip : {0u, 1u, 4u, 9u, 12u, 14u, 15u}) {
        const Filled f = Fill(chip);
        const HwlCmdBufFuncs& c = f.table->cmdBuf;
        // The later variants belong to chip types 9 to 12 and 14. Type 15 is not among them and
        // takes the base entries, so a plain "9 and up" test would be wrong.
        const bool later = (chip >= 9 && chip <= 12) || chip == 14;
        EXPECT_EQ(c.hwlCmdBufCreate, later ? &hwlObelCmdBufCreate : &hwlCmdBufCreate) << chip;
        EXPECT_EQ(c.hwlEmitDisplayUpdateB, later ? &hwlObelEmitDisplayUpdateB2 : &hwlObelEmitDisplayUpdateB) << chip;
        EXPECT_EQ(c.hwlEmitDisplayUpdateA, later ? &hwlObelEmitDisplayUpdateA2 : &hwlObelEmitDisplayUpdateA) << chip;
        EXPECT_EQ(c.hwlCmdBufFinish, later ? &hwlObelCmdBufFinishB : &hwlObelCmdBufFinish) << chip;
        EXPECT_EQ(c.hwlEmitSync, later ? &hwlObelEmitSyncB : &hwlObelEmitSync) << chip;
        // From here on the entries do not depend on the chip type.
        EXPECT_EQ(c.hwlAttachCmdBuf, &hwlObelAttachCmdBuf);
        EXPECT_EQ(c.hwlCmdBufBind, &hwlObelCmdBufBind);
        EXPECT_EQ(c.hwlEmitReg821, &hwlObelEmitReg821);
        EXPECT_EQ(c.hwlCmdBufReserved36, &hwlObelStoreContextWords);
        EXPECT_EQ(c.hwlCmdBufRoom, &hwlCmdBufRoom);
        EXPECT_EQ(c.hwlCmdBufEnsureRoom, &hwlCmdBufEnsureRoom);
        EXPECT_EQ(c.hwlCmdBufSetAutoFlush, &hwlCmdBufSetAutoFlush);
    }
}

TEST_F(ObelFill, EveryChipTypeFillsCompletely) {
    // 13 is left out of the list, while the types on either side of it are covered.
    for (uint32_t chip : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 14u, 15u}) {
        const Filled f = Fill(chip);
        uint32_t missing[HWL_FUNC_TABLE_ENTRIES];
        const uint32_t n = hwlObelMissingEntries(f.table.get(), missing, HWL_FUNC_TABLE_ENTRIES);
        // The loop is bounded by the array as well as by n, so a count larger than the array
        // cannot cause a read past its end. ADD_FAILURE does not stop the test, so one run names
        // the null entries of all the chip types.
        for (uint32_t i = 0; i < n && i < HWL_FUNC_TABLE_ENTRIES; ++i)
            ADD_FAILURE() << "chip type " << chip << ": " << kHwlFuncEntries[missing[i]].name << " is null";
        EXPECT_EQ(f.answer, 1u) << chip;
    }
    // Has to be read before TearDown, which resets the start-up state.
    EXPECT_TRUE(hwlObelFillComplete());
}

}  // namespace
