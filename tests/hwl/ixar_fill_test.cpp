// The IXAR-class master fills through layer selection: the capability words each chip type ends with,
// the forms the chip tweaks choose, and a start-up without the address library.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "hwl/counter_block.h"
#include "hwl/ixar/draw_ixar.h"
#include "hwl/ixar/ixar_fill.h"
#include "hwl/ixar/program_pixel.h"
#include "hwl/select.h"
#include "ixar12_fixture.h"

namespace {

struct Selected {
    std::unique_ptr<HwlFuncTable> table = std::make_unique<HwlFuncTable>();
    std::unique_ptr<HwlCaps> caps = std::make_unique<HwlCaps>();
    std::unique_ptr<gsRuntimeConfig> config = std::make_unique<gsRuntimeConfig>();
    uint32_t key = 0;
    ~Selected() {
        hwlFreeTableSlot(key);
        hwlCounterBlocksFree(caps->counterBlocks);
    }
};

class IxarFill : public ::testing::Test {
protected:
    void SetUp() override {
        ixar12ProcessReset();
        hwlSelectionReset();
        setConfigValue(&identity, 0x2254, 0x0000F000);
        setConfigValue(&identity, 0x2255, 0xFFFC0000);
        setConfigValue(&identity, 0x263C, 0x5 << 1 | 2 << 4);
        identity.privateAdapterWord = 4;
    }
    void TearDown() override {
        hwlIxar12AddrInit = addrInitLibrary;
        hwlSelectionReset();
        ixar12ProcessReset();
    }
    // A fresh process state, then the selection of `chip` with `revision`.
    void select(Selected& s, uint32_t chip, uint32_t revision) {
        ixar12ProcessReset();
        identity.chipRevision = revision;
        s.key = hwlSelectLayer(chip, &identity, 0, s.table.get(), s.caps.get(), s.config.get());
    }
    HwlChipIdentity identity{};
};

TEST_F(IxarFill, EveryChipTypeSelectsWithItsCapabilityWords) {
    // Pixel-program field 8 and vertex-program field 8: 4 from the base fill (chip type 13 has no
    // tweak), 6 for 16-18 and 7 for 20 (first tweak), 5 for 19 and 8 for 21, 22 (second tweak), 5 for
    // variant X. Word 244 is 1 only for chip type 13.
    const struct {
        uint32_t chip;
        uint32_t limit;
        uint32_t flag;
    } cases[] = {{13, 4, 1}, {16, 6, 0}, {17, 6, 0}, {18, 6, 0}, {19, 5, 0}, {20, 7, 0},
                 {21, 8, 0}, {22, 8, 0}, {24, 5, 0}, {25, 5, 0}};
    for (const auto& c : cases) {
        Selected s;
        select(s, c.chip, 2);
        ASSERT_NE(s.key, 0u) << c.chip;
        const HwlCaps& caps = *s.caps;
        EXPECT_EQ(caps.word(0), 1u) << c.chip;
        EXPECT_EQ(caps.word(1), 1u) << c.chip;
        EXPECT_EQ(caps.word(14), 8u) << c.chip << ": colour targets";
        EXPECT_EQ(caps.word(15), 2u) << c.chip;
        EXPECT_EQ(caps.word(244), c.flag) << c.chip;
        EXPECT_EQ(caps.pixelProgram[8], c.limit) << c.chip;
        EXPECT_EQ(caps.vertexProgram[8], c.limit) << c.chip;
        EXPECT_NE(caps.counterBlocks, nullptr) << c.chip;
    }
}

TEST_F(IxarFill, VariantXTweakChangesItsCapabilityFields) {
    // Base values of variant X's groups and what the tweak makes of them.
    Selected s;
    select(s, CHIP_IXAR_3A, 0);
    ASSERT_NE(s.key, 0u);
    const HwlCaps& caps = *s.caps;
    EXPECT_EQ(caps.cmdBuf[10], 1u);
    EXPECT_EQ(caps.cmdBuf[11], 1u);
    EXPECT_EQ(caps.pixelProgram[4], 256u) << "128 before the tweak";
    EXPECT_EQ(caps.surface[14], 0u) << "1 before the tweak";
    EXPECT_EQ(caps.renderState[0], 23u);
    EXPECT_EQ(caps.renderState[5], 0u) << "1 before the tweak";
    EXPECT_EQ(caps.renderState[16], 0x45FFF800u) << "8191.0";
    EXPECT_EQ(caps.renderState[17], 0x46000000u) << "8192.0";
    EXPECT_EQ(caps.vertexProgram[3], 256u) << "128 before the tweak";
    EXPECT_EQ(caps.flag, 0u);
    EXPECT_EQ(s.table->pixelProgram.hwlPsCreate, &hwlIxarPsCreateMaskedFlag) << "word 8 of the configuration is 0";
    EXPECT_EQ(s.table->draw.hwlDrawAuto, &hwlIxarDrawAuto);
    EXPECT_EQ(s.table->draw.hwlDrawIndexed, &hwlIxarDrawIndexedAddress);

    Selected second;
    second.config->words[GSRC_PS_CREATE_VARIANT] = 1;
    select(second, CHIP_IXAR_3B, 0);
    ASSERT_NE(second.key, 0u);
    EXPECT_EQ(second.table->pixelProgram.hwlPsCreate, &hwlIxarPsCreate);
}

TEST_F(IxarFill, Chip19DrawsWithTheColourOperationOnlyOnRevision1) {
    identity.privateAdapterWord = 6;  // the index-base indexed draw from private word 6 on
    Selected rev1;
    select(rev1, CHIP_IXAR_2A, 1);
    ASSERT_NE(rev1.key, 0u);
    EXPECT_EQ(rev1.table->draw.hwlDrawAuto, &hwlIxar12DrawAutoColorOp);
    EXPECT_EQ(rev1.table->draw.hwlDrawIndexed, &hwlIxarDrawIndexedBase);
    EXPECT_EQ(rev1.caps->draw[15], 1u);
    Selected rev2;
    select(rev2, CHIP_IXAR_2A, 2);
    ASSERT_NE(rev2.key, 0u);
    EXPECT_EQ(rev2.table->draw.hwlDrawAuto, &hwlIxar12DrawAuto);
    identity.privateAdapterWord = 5;
    Selected low;
    select(low, CHIP_IXAR_2B, 2);
    EXPECT_EQ(low.table->draw.hwlDrawIndexed, &hwlIxarDrawIndexedAddress);
}

uint32_t FailingAddrInit(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

TEST_F(IxarFill, WithoutTheAddressLibraryTheSelectionFails) {
    // A chip type 19 selected first builds the format table; chip type 13 whose library fails must not
    // be filled with it.
    Selected first;
    select(first, CHIP_IXAR_2A, 2);
    ASSERT_NE(first.key, 0u);
    hwlIxar12AddrInit = FailingAddrInit;
    for (uint32_t chip : {13u, 16u, 19u, 22u}) {
        Selected s;
        identity.chipRevision = 2;
        s.key = hwlSelectLayer(chip, &identity, 0, s.table.get(), s.caps.get(), s.config.get());
        EXPECT_EQ(s.key, 0u) << chip;
        uint32_t taken = 0;
        for (const HwlTableSlot& slot : hwlTableSlots) taken += slot.key != 0;
        EXPECT_EQ(taken, 1u) << "only the first adaptor's slot";
        EXPECT_EQ(s.caps->counterBlocks, nullptr) << "no fill ran";
        EXPECT_EQ(s.table->device.hwlCreateContext, nullptr);
    }
}

TEST_F(IxarFill, ATableWithAGapSelectsNothing) {
    // The fill answers 0 while an entry the variant must fill is null: the check reports the gap.
    Selected s;
    select(s, CHIP_IXAR_1A, 2);
    ASSERT_NE(s.key, 0u);
    EXPECT_EQ(hwlIxarMissingEntries(s.table.get(), false, nullptr, 0), 0u);
    s.table->renderState.hwlQueryBegin = nullptr;
    uint32_t missing[4] = {};
    EXPECT_EQ(hwlIxarMissingEntries(s.table.get(), false, missing, 4), 1u);
    EXPECT_EQ(missing[0], 86u + 48u) << "render-state entry 48";
}

}  // namespace
