// Variant Y start-up: layer switches by chip type and revision, the register-shadow image of each chip
// type, the chip set-up of a new context, the per-format records and the attach over the range lists.
#include <gtest/gtest.h>

#include "hwl/func_table.h"
#include "hwl/ixar/relocs.h"
#include "hwl/select.h"
#include "ixar12_fixture.h"
#include "support/pm4_decoder.h"

namespace {

// These tests run hwlIxar12Check for a chosen chip type and revision, then inspect what it leaves
// in process-wide state: the register image, the format table, the range lists and the layer
// switches. Contexts come next, created from the image of their chip type and combined with values
// read from the chip. Because that state is global, the table-driven tests start a row with
// ixar12ProcessReset, then set configuration and revision, and only then run the check. The attach
// test goes one step further and decodes the words written to a command buffer.
class Ixar12Startup : public Ixar12Test {};

// A row with present false expects the register to have no slot in the image, and its value is
// then ignored. Presence needs its own field because 0 is also a legitimate stored value, as
// 0xA307 on CHIP_IXAR_1B shows.
struct ImageCase {
    uint32_t chip, revision, reg;
    bool present;
    uint32_t value;
};

TEST_F(Ixar12Startup, ImageHoldsTheChipDependentRegisters) {
    // Rows are meant to be read as contrasts. Register 0xA293 on CHIP_IXAR_1A is 0 at revision 2
    // and 0x4000 at revision 3, while 0x2303 is 0x40434B4 on CHIP_IXAR_2A but 0x4043CB4 on
    // CHIP_IXAR_2B.
    const ImageCase cases[] = {
        {CHIP_IXAR_1A, 2, 0xA293, true, 0},
        {CHIP_IXAR_1A, 3, 0xA293, true, 0x4000},
        {CHIP_IXAR_2A, 5, 0xA293, true, 0x14000},
        {CHIP_IXAR_1B, 5, 0xA293, true, 0x4000},
        {CHIP_IXAR_1A, 5, 0x22D2, true, 0xE0C6AA8E},
        {CHIP_IXAR_1A, 5, 0xA307, false, 0},
        {CHIP_IXAR_1A, 5, 0x260F, false, 0},
        {CHIP_IXAR_1A, 5, 0xA201, true, 0x20010001},
        {CHIP_IXAR_1A, 5, 0xA1E0, false, 0},
        {CHIP_IXAR_1B, 5, 0xA307, true, 0},
        {CHIP_IXAR_1B, 5, 0x22C9, false, 0},
        {CHIP_IXAR_1B, 5, 0xA294, false, 0},
        {CHIP_IXAR_1B, 5, 0x2300, true, 0xE400000D},
        {CHIP_IXAR_1B, 5, 0xA109, true, 0},
        {CHIP_IXAR_1B, 5, 0x2687, false, 0},
        {CHIP_IXAR_1C, 5, 0xA344, true, 0x2A},
        {CHIP_IXAR_1C, 3, 0x2300, true, 0xE400000C},
        {CHIP_IXAR_1E, 5, 0x2301, true, 0x40220096},
        {CHIP_IXAR_2A, 5, 0x2303, true, 0x40434B4},
        {CHIP_IXAR_2A, 5, 0x2363, true, 0x4000},
        {CHIP_IXAR_2A, 5, 0x22C9, true, 0xFF3FFF},
        {CHIP_IXAR_2A, 5, 0xA0D5, true, 0x1FF},
        {CHIP_IXAR_2A, 5, 0x260E, false, 0},
        {CHIP_IXAR_2A, 5, 0x2687, true, 0},
        {CHIP_IXAR_2A, 5, 0xA109, false, 0},
        {CHIP_IXAR_2B, 5, 0x2303, true, 0x4043CB4},
        {CHIP_IXAR_2C, 5, 0x2304, true, 0x800080},
        {CHIP_IXAR_2B, 5, 0xA1B2, true, 0},
        {CHIP_IXAR_1E, 5, 0xA1B2, false, 0},
    };
    for (const ImageCase& c : cases) {
        // The image is looked up by chip type, with no revision in the key. Without the reset, the
        // CHIP_IXAR_1A row for revision 3 could be answered from the image built for revision 2.
        ixar12ProcessReset();
        identity.chipRevision = c.revision;
        ASSERT_EQ(hwlIxar12Check(c.chip, &identity), 1u);
        uint32_t value = 0;
        ASSERT_EQ(imageValue(c.chip, c.reg, &value), c.present) << c.chip << " " << std::hex << c.reg;
        if (c.present) {
            EXPECT_EQ(value, c.value) << c.chip << " " << std::hex << c.reg;
        }
    }
}

TEST_F(Ixar12Startup, ImageStreamDecodesAndStartsWithTheSharedHead) {
    ASSERT_EQ(hwlIxar12Check(CHIP_IXAR_2A, &identity), 1u);
    const HwlRegShadow* image = hwlFindRegShadow(hwlIxar12ShadowList, CHIP_IXAR_2A);
    ASSERT_NE(image, nullptr);
    // The final word of the stream is the dummy slot and not part of a packet, so it is cut off
    // before decoding.
    Pm4Stream s = pm4DecodeWords(std::vector<uint32_t>(image->stream, image->stream + image->streamLength - 1));
    ASSERT_GE(s.packets.size(), 2u);
    EXPECT_EQ(s.packets[0].text(), "PM4_SET_CONFIG_REG 0x2010=0x8000");
    EXPECT_EQ(s.packets[1].text(), "PM4_CONTEXT_CONTROL 0x0 0x0");
    // The variant keeps its own lists; variant X's stay empty.
    EXPECT_GT(hwlIxar12RangeLists[REG_CAT_CONTEXT].used, 0u);
    EXPECT_EQ(hwlIxar3RangeLists[REG_CAT_CONTEXT].used, 0u);
    EXPECT_EQ(hwlReloadFlags, HWL_RELOAD_FLAGS_IXAR);
    EXPECT_NE(addrLibSlots.library, nullptr);
}

TEST_F(Ixar12Startup, SplitByteOfChip19FollowsTheSetting) {
    // The first word switches the override on and the next one holds the value. Only the low byte
    // of 0x1C0 is used: 0x40434B4 becomes 0x40434C0, whereas letting bit 8 through would give
    // 0x40435C0.
    gslActiveConfig.words[GSRC_REG2363_BYTE_OVERRIDE] = 1;
    gslActiveConfig.words[GSRC_REG2363_BYTE_OVERRIDE + 1] = 0x1C0;
    ASSERT_EQ(hwlIxar12Check(CHIP_IXAR_2A, &identity), 1u);
    uint32_t value = 0;
    ASSERT_TRUE(imageValue(CHIP_IXAR_2A, 0x2303, &value));
    EXPECT_EQ(value, 0x40434C0u);
}

// The entries of want are matched by position with the got array in the test below, so a new flag
// has to go into the same place in both.
struct FlagCase {
    uint32_t chip, revision, plain, chip20Tune;
    // cmdBufTune, drawPicker, psPicker, fbA, shadow344, ctxB, renderStateC, rev1, programsD
    uint32_t want[9];
};

TEST_F(Ixar12Startup, LayerSwitchesFollowChipTypeAndRevision) {
    // At load: 1, 1, 1, 0, 0, 0, 0, 0, 0.
    const FlagCase cases[] = {
        {CHIP_IXAR_1A, 1, 0, 0, {1, 1, 1, 0, 1, 0, 0, 0, 0}},
        {CHIP_IXAR_1A, 1, 1, 0, {0, 0, 1, 0, 0, 1, 0, 0, 0}},
        {CHIP_IXAR_1B, 23, 0, 0, {1, 1, 1, 1, 0, 0, 0, 0, 0}},
        {CHIP_IXAR_1B, 24, 0, 0, {1, 1, 1, 1, 1, 0, 0, 0, 0}},
        {CHIP_IXAR_1B, 26, 0, 0, {1, 1, 1, 1, 0, 1, 0, 0, 0}},
        {CHIP_IXAR_1B, 26, 1, 0, {1, 0, 1, 1, 0, 0, 0, 0, 0}},
        {CHIP_IXAR_1C, 2, 0, 0, {1, 1, 1, 0, 0, 0, 0, 0, 0}},
        {CHIP_IXAR_1C, 3, 0, 0, {1, 1, 1, 0, 1, 0, 0, 0, 0}},
        {CHIP_IXAR_1D, 0, 0, 0, {1, 1, 1, 0, 1, 0, 0, 0, 0}},
        {CHIP_IXAR_1E, 0, 1, 0, {0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {CHIP_IXAR_1E, 0, 1, 1, {1, 0, 0, 1, 0, 0, 0, 0, 0}},
        {CHIP_IXAR_2A, 1, 0, 0, {1, 1, 1, 0, 0, 0, 1, 1, 0}},
        {CHIP_IXAR_2A, 2, 0, 0, {1, 1, 1, 0, 0, 0, 1, 0, 0}},
        {CHIP_IXAR_2B, 1, 0, 0, {1, 1, 1, 0, 0, 0, 1, 0, 1}},
        {CHIP_IXAR_2C, 1, 1, 0, {0, 0, 1, 0, 0, 1, 1, 0, 1}},
    };
    // The plain setting does not act alike on all chips. On CHIP_IXAR_1A revision 1 it turns ctxB
    // on and shadow344 off, but on CHIP_IXAR_1B revision 26 it turns ctxB off and leaves
    // cmdBufTune at 1. On CHIP_IXAR_1E, chip20Tune brings back cmdBufTune alone.
    for (const FlagCase& c : cases) {
        ixar12ProcessReset();
        // Both settings are written after the reset and before the check, which reads them while
        // it chooses the switches.
        gslActiveConfig.words[GSRC_PLAIN_TABLE_FILL] = c.plain;
        gslActiveConfig.words[GSRC_CHIP20_CMDBUF_TUNE] = c.chip20Tune;
        identity.chipRevision = c.revision;
        ASSERT_EQ(hwlIxar12Check(c.chip, &identity), 1u);
        const uint32_t got[9] = {hwlSwitchCmdBufTune, hwlSwitchDrawPicker, hwlSwitchPsPicker,
                                 hwlFlagFbA,          hwlFlagShadow344,    hwlFlagCtxB,
                                 hwlFlagRenderStateC, hwlFlagRev1,         hwlFlagProgramsD};
        for (uint32_t i = 0; i < 9; ++i)
            EXPECT_EQ(got[i], c.want[i]) << "chip " << c.chip << " rev " << c.revision << " flag " << i;
    }
}

TEST_F(Ixar12Startup, RelocationKindsIncludeVariantYCodes) {
    ASSERT_EQ(hwlIxar12Check(CHIP_IXAR_1B, &identity), 1u);
    EXPECT_EQ(hwlRelocHighKind[0x52], 114u);
    EXPECT_EQ(hwlRelocHighKind[0x5F], 119u);
    EXPECT_EQ(hwlRelocHighKind[0x12], 0x60u);
    // A code without a high kind must hold the explicit unset marker.
    EXPECT_EQ(hwlRelocHighKind[0x00], HWL_RELOC_KIND_UNSET);
}

// The order of flag and image build is what matters here. On CHIP_IXAR_1C the image already exists
// when the flag is set, so 0xA344 stays 0x2A with bit 7 clear; on CHIP_IXAR_1A the flag comes
// first and the register holds 0x80.
TEST_F(Ixar12Startup, ShadowFlagEntersRegister344OfTheImage) {
    identity.chipRevision = 3;  // chip 17 from revision 3 sets the flag after the image is built
    ASSERT_EQ(hwlIxar12Check(CHIP_IXAR_1C, &identity), 1u);
    uint32_t value = 0;
    ASSERT_TRUE(imageValue(CHIP_IXAR_1C, 0xA344, &value));
    EXPECT_EQ(value, 0x2Au);
    ixar12ProcessReset();
    // The identity belongs to the fixture object and not to the process state, so revision 3 still
    // applies after the reset.
    ASSERT_EQ(hwlIxar12Check(CHIP_IXAR_1A, &identity), 1u);  // 13 sets it before the image
    ASSERT_TRUE(imageValue(CHIP_IXAR_1A, 0xA344, &value));
    EXPECT_EQ(value, 0x80u);
}

// The last three fields are the expected shadow words of 0x260C, 0x260E and 0x260F, after the
// chip-dependent bits have been merged with the values read from the chip.
struct ContextCase {
    uint32_t chip, revision;
    uint32_t hwC, hwD, tile, wordY;
    uint32_t r60C, r60E, r60F;
};

TEST_F(Ixar12Startup, ContextChipSetUpByChipType) {
    // Read values: 0x260C = 0x1234, 0x260E = 0x5678, 0x260F = 0x9ABC.
    const ContextCase cases[] = {
        {CHIP_IXAR_1A, 2, 4, 2, 0, 0, 0x80000000 | 0x12200000 | 0x1234, 0x1020204, 0},
        {CHIP_IXAR_1A, 1, 4, 2, 0, 0, 0x80000000 | 0x12200000 | 0x1235, 0x1020204, 0},
        {CHIP_IXAR_1A, 3, 4, 2, 0, 0, 0x80000000 | 0x2200000 | 0x1234, 0x1020204, 0},
        {CHIP_IXAR_1B, 24, 1, 1, 2, 1, 0x80000000 | 0x1234, 0x1020204, 0x9ABC},
        {CHIP_IXAR_1B, 26, 1, 1, 2, 1, 0x90000000 | 0x1234, 0x1020204, 0x9ABC},
        {CHIP_IXAR_1D, 2, 1, 1, 3, 1, 0x88000000 | 0x1234, 0x81020204, 0x9ABC},
        {CHIP_IXAR_1D, 36, 1, 1, 3, 1, 0x80000000 | 0x1234, 0x1020204, 0x9ABC},
        {CHIP_IXAR_1E, 0, 4, 2, 1, 1, 0x80000000 | 0x1234, 0x1020204, 0x9ABC | 0x8040},
        {CHIP_IXAR_2A, 0, 4, 2, 5, 0, 0x1234, 0, 0x9ABC},
        {CHIP_IXAR_2B, 0, 2, 2, 5, 1, 0x1234, 0, 0x9ABC},
        {CHIP_IXAR_2C, 0, 1, 1, 5, 1, 0x1234, 0, 0x9ABC},
    };
    for (const ContextCase& c : cases) {
        // The context of the previous row refers to its image through shadowImage, so it is
        // destroyed before the reset, and before startAndCreate overwrites the pointer. On the
        // first pass the pointer is null, which the destroy call accepts.
        hwlIxar3DestroyContext(context);
        ixar12ProcessReset();
        ASSERT_NE(startAndCreate(c.chip, c.revision), nullptr) << c.chip;
        EXPECT_EQ(context->hwC, c.hwC) << c.chip;
        EXPECT_EQ(context->hwD, c.hwD) << c.chip;
        EXPECT_EQ(context->defaultTileCode, c.tile) << c.chip;
        EXPECT_EQ(context->chipWordY, c.wordY) << c.chip;
        EXPECT_EQ(context->isChip1A, c.chip == CHIP_IXAR_1A ? 1u : 0u);
        EXPECT_EQ(context->isChipGroup1, hwlIxar12IsGroup2(c.chip) ? 0u : 1u);
        EXPECT_EQ(context->formatTable, hwlIxar12FormatTable);
        EXPECT_EQ(hwlShadowWord(context, 0x260C), c.r60C) << c.chip << " rev " << c.revision;
        // Registers the image lacks map to the dummy word; only mapped ones are compared.
        if (context->shadowImage->slotMap[0x260E] != context->shadowImage->dummySlot) {
            EXPECT_EQ(hwlShadowWord(context, 0x260E), c.r60E) << c.chip;
        }
        if (context->shadowImage->slotMap[0x260F] != context->shadowImage->dummySlot) {
            EXPECT_EQ(hwlShadowWord(context, 0x260F), c.r60F) << c.chip;
        }
    }
}

TEST_F(Ixar12Startup, UnitCountsFromTheChipWord) {
    // w bits 16-23 = 0xFC (pairs 00, 11, 11, 11), bits 24-31 = 0xFF: group 1 counts one clear pair,
    // group 2 counts the two clear bits of bits 16-31.
    ASSERT_NE(startAndCreate(CHIP_IXAR_1B), nullptr);
    EXPECT_EQ(context->hwA, 1u);
    // The low seven bits hold four times the unit count, so one unit gives 4 here and two units
    // give 8 below.
    EXPECT_EQ(hwlShadowWord(context, 0xA317) & 0x7F, 4u);
    hwlIxar3DestroyContext(context);
    ixar12ProcessReset();
    ASSERT_NE(startAndCreate(CHIP_IXAR_2A), nullptr);
    EXPECT_EQ(context->hwA, 2u);
    EXPECT_EQ(hwlShadowWord(context, 0xA317) & 0x7F, 8u);
}

TEST_F(Ixar12Startup, FormatRecordsOfVariantY) {
    ASSERT_EQ(hwlIxar12Check(CHIP_IXAR_1B, &identity), 1u);
    const HwlFormatInfo& f59 = hwlIxar12FormatTable[59];
    EXPECT_EQ(f59.format, 59u);
    EXPECT_EQ(f59.caps, 0x3C1B98u);
    EXPECT_EQ(f59.bytesPerElement, 8u);
    EXPECT_EQ(f59.dataFormat, 28u);
    const HwlFormatInfo& f71 = hwlIxar12FormatTable[71];
    EXPECT_EQ(f71.dataFormat, 27u);
    EXPECT_EQ(f71.colorFormat, 27u);
    EXPECT_EQ(f71.extra[0], 2u);

    ixar12ProcessReset();
    ASSERT_EQ(hwlIxar12Check(CHIP_IXAR_2B, &identity), 1u);
    // These formats keep their own index in the record but have no capabilities and a zero last
    // selector, unlike format 1 below, whose last selector is 3.
    for (uint32_t f : {16u, 56u, 58u, 61u}) {
        EXPECT_EQ(hwlIxar12FormatTable[f].format, f);
        EXPECT_EQ(hwlIxar12FormatTable[f].caps, 0u) << f;
        EXPECT_EQ(hwlIxar12FormatTable[f].dstSelect2[3], 0u) << f;
    }
    const HwlFormatInfo& f1 = hwlIxar12FormatTable[1];
    // 0x7FE0CF has bit 17 set, so the expected word is 0x27FE0CF.
    EXPECT_EQ(f1.caps, 0x7FE0CFu | 1u << 25);  // bit 17 set, so bit 25 too
    EXPECT_EQ(f1.dstSelect2[0], 0u);
    EXPECT_EQ(f1.dstSelect2[3], 3u);
    EXPECT_EQ(hwlIxar12FormatTable[87].caps, 0x3C0000u);  // bit 17 clear: unchanged
}

TEST_F(Ixar12Startup, AttachLoadsShadowMemoryOverVariantYLists) {
    ASSERT_NE(startAndCreate(CHIP_IXAR_1B), nullptr);
    TestBuffer first, second;
    const HwlMemRef shadowMem{5, 0, 0x100000, 0, 0, 0};
    const HwlMemRef resultBlock{9, 0, 0x40000000ull, 0, 0, 0};
    hwlIxar3SetContextMemory(context, &shadowMem);
    hwlIxar12AttachCmdBuf(context, first.buf, nullptr, nullptr, &resultBlock);
    hwlDetachCmdBuf(context);
    // The range lists are checked on the second attach, after the context has already been
    // attached once with shadow memory set.
    hwlIxar12AttachCmdBuf(context, second.buf, nullptr, nullptr, &resultBlock);
    Pm4Stream s = second.decodeFrom(0);
    const Pm4Packet* load = s.find(PM4_LOAD_CONTEXT_REG);
    ASSERT_NE(load, nullptr);
    const HwlRangeList& list = hwlIxar12RangeLists[REG_CAT_CONTEXT];
    // Two address words come before the list, whose contents are then expected word for word.
    ASSERT_EQ(load->body.size(), 2 + list.used);
    EXPECT_EQ(std::vector<uint32_t>(load->body.begin() + 2, load->body.end()),
              std::vector<uint32_t>(list.words, list.words + list.used));
}

}  // namespace

namespace {

TEST_F(Ixar12Startup, DeviceEntriesCreateVariantYContexts) {
    EXPECT_EQ(hwlVariants[HWL_VARIANT_IXAR12].startUp, &hwlIxar12Check);
    HwlDeviceFuncs f{};
    hwlIxar12FillDeviceFuncs(&f);
    ASSERT_EQ(hwlIxar12Check(CHIP_IXAR_1E, &identity), 1u);
    // The context is kept in a local variable and not in the fixture member, so the test has to
    // destroy it itself, through the same function table.
    HwlContext* c = f.hwlCreateContext(CHIP_IXAR_1E, &identity, 2, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->shadowList, &hwlIxar12ShadowList);
    EXPECT_EQ(c->gpuCount, 2u);
    EXPECT_EQ(c->reloadFlags, HWL_RELOAD_FLAGS_IXAR);
    // Only CHIP_IXAR_1E went through the check, and creating a context does not build a missing
    // image.
    EXPECT_EQ(f.hwlCreateContext(CHIP_IXAR_2B, &identity, 1, 0), nullptr);  // no image for that chip yet
    f.hwlDestroyContext(c);
    EXPECT_EQ(f.hwlEmitStateReload, &hwlIxar12EmitStateReload);
}

}  // namespace
