// Variant X start-up: the register-shadow images and their initial register state, the per-format
// records, the hardware context built from the configuration registers, the shadowed write, and the
// reloads from shadow memory at attach.
#include <gtest/gtest.h>

#include "ixar3_fixture.h"

namespace {

// These tests follow variant X from start-up to command buffer. The check builds one image per
// chip type, a packet stream plus a map from register number to stream word, and a context then
// takes a private copy of the stream and adjusts it to the chip. Shadowed writes go to both the
// bound buffer and that copy, so a later attach can reproduce them. With shadow memory set, the
// first attach still sends the whole stream, while later ones replace it with loads over the
// recorded register ranges. The check must run before a context is created, and a buffer is
// detached before the next is attached.
TEST_F(Ixar3Test, ImagesAreSharedPerChipTypeAndNewTypesGoToTheHead) {
    ASSERT_EQ(hwlIxar3Check(CHIP_IXAR_3A, &identity), 1u);
    HwlRegShadow* first = hwlIxar3ShadowList;
    ASSERT_NE(first, nullptr);
    // Repeating the check for a known chip type succeeds and adds no second image; the list head
    // stays the same and its next pointer stays null.
    EXPECT_EQ(hwlIxar3Check(CHIP_IXAR_3A, &identity), 1u);
    EXPECT_EQ(hwlIxar3ShadowList, first);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(hwlIxar3Check(CHIP_IXAR_3B, &identity), 1u);
    ASSERT_NE(hwlIxar3ShadowList, first);
    EXPECT_EQ(hwlIxar3ShadowList->familyKey, uint32_t{CHIP_IXAR_3B});
    EXPECT_EQ(hwlIxar3ShadowList->next, first);
    EXPECT_EQ(hwlReloadFlags, 0xF7u);
    EXPECT_EQ(hwlFlagRenderStateC, 1u);
}

TEST_F(Ixar3Test, StreamHoldsTheInitialRegisterStateAndTheMapPointsAtEveryValue) {
    ASSERT_EQ(hwlIxar3Check(CHIP_IXAR_3A, &identity), 1u);
    const HwlRegShadow* s = hwlIxar3ShadowList;
    // The head takes six words, a three-word configuration write and a three-word context control,
    // so the first run starts at stream[6]. This assertion also guards the fixed indices below.
    ASSERT_GT(s->streamLength, 6u);
    // Stream head: wait for idle, then context control; the last word is the dummy slot.
    EXPECT_EQ(s->stream[0], 0xC0016800u);
    EXPECT_EQ(s->stream[1], 0x10u);
    EXPECT_EQ(s->stream[2], 0x8000u);
    EXPECT_EQ(s->stream[3], 0xC0012800u);
    EXPECT_EQ(s->dummySlot, s->streamLength - 1);
    // The first run, 0xA00C-0xA00D: the count field holds k = 2 because the offset word is in the body.
    EXPECT_EQ(s->stream[6], 0xC0026900u);
    EXPECT_EQ(s->stream[7], 0xCu);
    // Word 6 is the packet header and word 7 the register offset 0xC, so the values for 0xA00C and
    // 0xA00D land in words 8 and 9.
    EXPECT_EQ(s->slotMap[0xA00C], 8u);
    EXPECT_EQ(s->slotMap[0xA00D], 9u);

    const Pm4Stream decoded = pm4DecodeWords(std::vector<uint32_t>(s->stream, s->stream + s->streamLength - 1));
    const struct {
        uint32_t reg, value;
    } cases[] = {
        {0xA00C, 0},          {0xA00D, 0x20002000}, {0xA081, 0x80000000}, {0xA0B5, 0x3F800000},
        {0xA205, 0x80008},    {0xA302, 41},         {0x22C9, 0xFF3FFF},   {0xA083, 0xFFFF},
        {0xA316, 14},         {0xA317, 16},         {0xA100, 0xFFFFFFFF}, {0x2542, 0x7000003},
        {0x2300, 12},         {0x231F, 0},          {0xF3FD, 0},          {0xA1B5, 0x868},
        {0xA104, 7},          {0xA0D5, 0x1FF},      {0xA200, 0x497F6},    {0xA34A, 0x10FF002},
        {0xA344, 0},          {0xA202, 0xCC0000},   {0xA30C, 0x1000000},  {0xA1E7, 0x20010001},
        {0x2687, 0},
    };
    for (const auto& c : cases) {
        // The seed differs from every expected value in the table, so a lookup that finds nothing
        // cannot pass as a register holding 0.
        uint32_t v = 0xDEAD;
        EXPECT_TRUE(decoded.lastValue(c.reg, &v)) << std::hex << c.reg;
        EXPECT_EQ(v, c.value) << std::hex << c.reg;
    }
    // Every written register's map entry is the word that holds its value.
    for (const Pm4RegWrite& w : decoded.regWrites()) {
        if (w.packet == 0) continue;  // the head's wait for idle is not mapped
        // A slot equal to dummySlot would mean that the stream writes a register the map does not
        // know. The assertion stops there, before the slot is used as an index.
        ASSERT_LT(s->slotMap[w.reg], s->dummySlot) << std::hex << w.reg;
        EXPECT_EQ(s->stream[s->slotMap[w.reg]], w.value) << std::hex << w.reg;
    }
    EXPECT_EQ(s->slotMap[0xA001], s->dummySlot);  // in no group
    // The runs are in their categories' range lists.
    const HwlRangeList& ctl = hwlIxar3RangeLists[REG_CAT_CTL_CONST];
    // Two used words make one pair of start offset and register count: offset 0, two registers.
    ASSERT_EQ(ctl.used, 2u);
    EXPECT_EQ(ctl.words[0], 0u);
    EXPECT_EQ(ctl.words[1], 2u);
}

TEST_F(Ixar3Test, ShadowFlag344DecidesBit7AndPlainTableFillClearsIt) {
    // The flag is read while the image is built, so it has to be set before the check; setting it
    // later would leave 0xA344 at 0.
    hwlFlagShadow344 = 1;
    ASSERT_EQ(hwlIxar3Check(CHIP_IXAR_3A, &identity), 1u);
    EXPECT_EQ(hwlIxar3ShadowList->stream[hwlIxar3ShadowList->slotMap[0xA344]], 0x80u);

    ixarProcessReset();
    // The flag is raised again after the reset, so that the 0 expected below proves that the plain
    // setting cleared it, not merely that nobody had set it.
    hwlFlagShadow344 = 1;
    gslActiveConfig.words[GSRC_PLAIN_TABLE_FILL] = 1;
    ASSERT_EQ(hwlIxar3Check(CHIP_IXAR_3B, &identity), 1u);
    EXPECT_EQ(hwlFlagShadow344, 0u);
    EXPECT_EQ(hwlFlagCtxB, 1u);
    EXPECT_EQ(hwlSwitchDrawPicker, 0u);
    EXPECT_EQ(hwlSwitchCmdBufTune, 0u);
    EXPECT_EQ(hwlIxar3ShadowList->stream[hwlIxar3ShadowList->slotMap[0xA344]], 0u);
}

TEST_F(Ixar3Test, FormatRecordsAreAssembledFromTheirRows) {
    ASSERT_EQ(hwlIxar3Check(CHIP_IXAR_3A, &identity), 1u);
    const struct {
        uint32_t format, caps, bytes, round3, code, color, depth;
    } cases[] = {
        {0, 0xFFE0CF, 1, 0, 1, 1, 0},     {3, 0x87FE0CF, 4, 0, 14, 14, 0},  {24, 0x87FE0CF, 16, 0, 35, 35, 0},
        {41, 0x4FFE0CF, 4, 0, 26, 26, 0}, {48, 0x7FE0CF, 8, 3, 49, 0, 0},   {57, 0x3C1B98, 4, 0, 19, 19, 3},
        {60, 0x3C0A98, 4, 0, 14, 14, 6},  {75, 0x7FE0CF, 8, 3, 49, 0, 0},   {86, 0x7FE04F, 4, 0, 22, 22, 0},
        {87, 0x3C0000, 4, 0, 43, 0, 0},
    };
    for (const auto& c : cases) {
        const HwlFormatInfo& f = hwlIxarFormatTable[c.format];
        EXPECT_EQ(f.format, c.format);
        EXPECT_EQ(f.caps, c.caps) << c.format;
        EXPECT_EQ(f.bytesPerElement, c.bytes) << c.format;
        EXPECT_EQ(f.roundWidthAdd, c.round3) << c.format;
        EXPECT_EQ(f.dataFormat, c.code) << c.format;
        EXPECT_EQ(f.colorFormat, c.color) << c.format;
        EXPECT_EQ(f.depthFormat, c.depth) << c.format;
    }
    EXPECT_EQ(hwlIxarFormatTable[48].roundWidthShift, 2u);
    // The comparison covers the whole record, including the format index. Format 59 therefore has
    // no record at all in variant X, not just one without capabilities.
    const HwlFormatInfo zero{};
    EXPECT_EQ(std::memcmp(&hwlIxarFormatTable[59], &zero, sizeof zero), 0);
}

TEST_F(Ixar3Test, ContextTakesItsChipWordsAndAdjustsItsStreamCopy) {
    ASSERT_NE(startAndCreate(), nullptr);
    EXPECT_EQ(context->chipType, uint32_t{CHIP_IXAR_3A});
    EXPECT_EQ(context->formatTable, hwlIxarFormatTable);
    EXPECT_EQ(context->deviceMask, 15u);
    EXPECT_EQ(context->hwA, 2u);  // zero bits among bits 16-31 of 0xFFFCF000
    EXPECT_EQ(context->hwB, 4u);
    EXPECT_EQ(context->hwC, 4u);
    EXPECT_EQ(context->tilePipes, 32u);
    EXPECT_EQ(context->tileBanks, 4u);
    EXPECT_EQ(context->word901A, 8u);
    EXPECT_EQ(context->word901B, 1u);
    EXPECT_EQ(context->alphaRef, 0x3F800000u);
    EXPECT_EQ(context->privateAdapterWord, 4u);
    EXPECT_EQ(hwlShadowConfigReg(context, 0x60C), 0x1234u);
    // All unmapped registers share the one dummy word, so this reads back the last unmapped write
    // and not storage that belongs to 0x260E.
    EXPECT_EQ(hwlShadowConfigReg(context, 0x60E), 0x5678u);  // not in the stream: the dummy word
    EXPECT_EQ(hwlShadowConfigReg(context, 0x60F), 0x9ABCu);
    // With two units the register holds 4 * 2 = 8. The image holds 16, so this also shows that the
    // adjustment reached the context's copy.
    EXPECT_EQ(hwlShadowContextReg(context, 0x317), 8u);       // 4n
    EXPECT_EQ(hwlShadowContextReg(context, 0x316) & 0xFF, 6u);
    EXPECT_EQ(hwlShadowConfigReg(context, 0x235) & 0x1F, 6u);
    EXPECT_EQ(hwlShadowContextReg(context, 0x100), 0xFFFFFFFFu);  // the image's value, untouched
    // The image itself keeps its initial values.
    EXPECT_EQ(hwlIxar3ShadowList->stream[hwlIxar3ShadowList->slotMap[0xA317]], 16u);

    uint64_t size = 0;
    uint32_t alignment = 0;
    hwlIxar3GetContextMemorySize(context, &size, &alignment);
    // The size covers the register areas laid out one after another. The last one loaded, for the
    // control constants, starts at 0x9648, which leaves 0xD88 bytes up to the end at 0xA3D0.
    EXPECT_EQ(size, 41936u);
    EXPECT_EQ(alignment, 32u);
    EXPECT_EQ(hwlIxar3GetContextFlag(context), 0u);
    // Nothing is left at the fill pattern.
    const auto* words = reinterpret_cast<const uint32_t*>(context);
    // The context is scanned word by word, so a field that creation forgets to set shows up here
    // with its word index.
    for (size_t i = 0; i < sizeof(HwlContext) / 4; ++i) EXPECT_NE(words[i], 0xDEADBEEFu) << "word " << i;
}

TEST_F(Ixar3Test, NoImageNoContext) {
    EXPECT_EQ(hwlIxar3CreateContext(CHIP_IXAR_3B, &identity, 1, 0), nullptr);
    // Destroying a null context has to be harmless, because the fixture's TearDown does it for
    // tests that never create one.
    hwlIxar3DestroyContext(nullptr);
}

TEST_F(Ixar3Test, ShadowedWriteIsThreeWordsAndTheNextAttachReproducesIt) {
    ASSERT_NE(startAndCreate(), nullptr);
    TestBuffer tb;
    hwlIxar3AttachCmdBuf(context, tb.buf, nullptr, nullptr, nullptr);
    const size_t mark = tb.used();
    // The register is given as an offset from the context base: 0x202 here is 0xA202 in the image
    // and in the decoded stream. The write consists of header, offset and value.
    hwlWriteShadowedContextReg(context, 0x202, 0x12345);
    ASSERT_EQ(tb.used() - mark, 3u);
    EXPECT_EQ(tb.buf->begin[mark], 0xC0016900u);
    EXPECT_EQ(tb.buf->begin[mark + 1], 0x202u);
    EXPECT_EQ(tb.buf->begin[mark + 2], 0x12345u);
    EXPECT_EQ(tb.buf->nesting, 0);

    // A register outside every group changes only the dummy word, which no attach copies.
    const uint32_t length = context->shadowImage->streamLength;
    // The saved copy leaves out the last word, the dummy slot, which is the one word the next
    // write is allowed to change.
    std::vector<uint32_t> before(context->shadowCopy, context->shadowCopy + length - 1);
    hwlWriteShadowedContextReg(context, 0x001, 0x77);
    EXPECT_EQ(std::vector<uint32_t>(context->shadowCopy, context->shadowCopy + length - 1), before);
    EXPECT_EQ(context->shadowCopy[length - 1], 0x77u);

    hwlDetachCmdBuf(context);
    TestBuffer fresh;
    hwlIxar3AttachCmdBuf(context, fresh.buf, nullptr, nullptr, nullptr);
    // Without shadow memory an attach writes the complete stream copy except for the dummy word,
    // so the length is exact, and the shadowed 0x12345 appears in place of the initial 0xCC0000.
    ASSERT_EQ(fresh.used(), length - 1);
    uint32_t v = 0;
    ASSERT_TRUE(fresh.decodeFrom(0).lastValue(0xA202, &v));
    EXPECT_EQ(v, 0x12345u);
}

// Opcode names of a decoded stream, one per packet.
std::vector<std::string> names(const Pm4Stream& s) {
    std::vector<std::string> out;
    for (const Pm4Packet& p : s.packets) out.emplace_back(p.name);
    return out;
}

TEST_F(Ixar3Test, AttachWithShadowMemoryLoadsOnceThenReloadsTheRanges) {
    ASSERT_NE(startAndCreate(), nullptr);
    HwlMemRef memory{};
    memory.allocation = 7;
    memory.base = 0x100000000ull;
    memory.offset = 0x200;
    // Memory has to be set before the attach, since the attach chooses between plain stream and
    // loads. Base and offset are added: the configuration area lies at 0x100000200, seen below as
    // low word 0x200 and a 1 in the high word.
    hwlIxar3SetContextMemory(context, &memory);

    TestBuffer first;
    hwlIxar3AttachCmdBuf(context, first.buf, nullptr, nullptr, nullptr);
    EXPECT_EQ(hwlIxar3GetContextFlag(context), 1u);
    const Pm4Stream a = first.decodeFrom(0);
    // Context control, one load per category but the boolean constants, context control, the stream.
    const std::vector<std::string> head = {"PM4_CONTEXT_CONTROL", "PM4_LOAD_CONFIG_REG", "PM4_LOAD_CONTEXT_REG",
                                           "PM4_LOAD_ALU_CONST",  "PM4_LOAD_LOOP_CONST", "PM4_LOAD_RESOURCE",
                                           "PM4_LOAD_SAMPLER",    "PM4_LOAD_CTL_CONST",  "PM4_CONTEXT_CONTROL"};
    // The range constructor below reads head.size() entries from the decoded names, so a shorter
    // stream must stop the test here.
    ASSERT_GT(a.packets.size(), head.size());
    const std::vector<std::string> got = names(a);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<ptrdiff_t>(head.size())), head);
    EXPECT_EQ(a.packets[0].body, (std::vector<uint32_t>{0x800000F7, 0x800000F7}));
    // Once the loads are done, the first word drops to bit 31 alone, while the second keeps the
    // 0xF7 reload flags.
    EXPECT_EQ(a.packets[8].body, (std::vector<uint32_t>{0x80000000, 0x800000F7}));
    // The configuration load: its area is first; the address carries the category's high flag.
    EXPECT_EQ(a.packets[1].body, (std::vector<uint32_t>{0x200, 0x80000001, 0, 0}));
    ASSERT_EQ(a.packets[1].relocs.size(), 2u);
    EXPECT_EQ(hwlRelocKind(a.packets[1].relocs[0].entry.kindWord), 0x3Cu);
    EXPECT_EQ(hwlRelocKind(a.packets[1].relocs[1].entry.kindWord), 0x64u);
    // The context load follows the configuration area (0x2C00 bytes).
    EXPECT_EQ(a.packets[2].body[0], 0x200u + 0x2C00);
    // Everything from packet 9 to the end is the full stream copy, so the first attach sends the
    // register state as well as the loads.
    EXPECT_EQ(first.used() - a.packets[9].offset, context->shadowImage->streamLength - 1);
    hwlDetachCmdBuf(context);

    TestBuffer second;
    hwlIxar3AttachCmdBuf(context, second.buf, nullptr, nullptr, nullptr);
    const Pm4Stream b = second.decodeFrom(0);
    const std::vector<std::string> reload = {"PM4_CONTEXT_CONTROL", "PM4_LOAD_CONTEXT_REG", "PM4_LOAD_ALU_CONST",
                                             "PM4_LOAD_LOOP_CONST", "PM4_LOAD_RESOURCE",    "PM4_LOAD_SAMPLER",
                                             "PM4_LOAD_CTL_CONST",  "PM4_LOAD_CONFIG_REG",  "PM4_CONTEXT_CONTROL"};
    // The whole list is compared, so no stream copy may follow this time. The configuration load
    // has also moved from first place to last.
    EXPECT_EQ(names(b), reload);
    // The context load lists the context runs of the stream; an empty list loads the pair (0, 0).
    const HwlRangeList& ctx = hwlIxar3RangeLists[REG_CAT_CONTEXT];
    EXPECT_EQ(b.packets[1].body.size(), 2 + ctx.used);
    // The first pair is the run 0xA00C-0xA00D from the start of the stream: offset 0xC, two
    // registers.
    EXPECT_EQ(b.packets[1].body[2], 0x00Cu);
    EXPECT_EQ(b.packets[1].body[3], 2u);
    EXPECT_EQ(b.packets[2].body, (std::vector<uint32_t>{0x200 + 0x2C00 + 0x1000, 1, 0, 0}));
    // The areas are packed in a fixed order, so the address is the sum of the sizes before it:
    // 0x200 + 0x9648 = 0x9848. Changing the size of one area moves all those behind it.
    EXPECT_EQ(b.packets[6].body, (std::vector<uint32_t>{0x200 + 0x2C00 + 0x1000 + 0x2000 + 0x180 + 0x3640 + 0x288,
                                                        1, 0, 2}));
}

TEST_F(Ixar3Test, StateReloadLoadsTheFixedRanges) {
    ASSERT_NE(startAndCreate(), nullptr);
    // Base and offset are zero, so the addresses in the expected packets are the plain area
    // offsets, such as 0x2C00 for the context registers.
    HwlMemRef memory{};
    hwlIxar3SetContextMemory(context, &memory);
    TestBuffer tb;
    hwlIxar3AttachCmdBuf(context, tb.buf, nullptr, nullptr, nullptr);
    const size_t mark = tb.used();
    hwlIxar3EmitStateReload(context);
    // After the two address words come pairs of start and count. These ranges are constants and do
    // not come from the recorded lists: the ALU constants are loaded as 0x400 from 0 and 0x400
    // from 0x400, where the attach above used the pair (0, 0).
    const std::vector<std::string> expected = {
        "PM4_CONTEXT_CONTROL 0x800000F7 0x800000F7",
        "PM4_LOAD_CONTEXT_REG 0x2C00 0x0 0xA 0x2 0x10F 0x6 0x303 0x4 0x90 0x2",
        "PM4_LOAD_ALU_CONST 0x3C00 0x0 0x0 0x400 0x400 0x400",
        "PM4_LOAD_LOOP_CONST 0x5C00 0x0 0x0 0x20 0x20 0x20",
        "PM4_LOAD_RESOURCE 0x5D80 0x0 0x0 0x460",
        "PM4_LOAD_SAMPLER 0x93C0 0x0 0x0 0x36 0x36 0x36 0x6C 0x36",
        "PM4_LOAD_CTL_CONST 0x9648 0x0 0x0 0x2",
        "PM4_LOAD_CONFIG_REG 0x0 0x80000000 0x900 0x48",
        "PM4_CONTEXT_CONTROL 0x0 0x800000F7",
    };
    // Decoding starts at the mark, which leaves out the packets written by the attach.
    EXPECT_EQ(tb.decodeFrom(mark).lines(), expected);
}

}  // namespace
