// Hardware-layer selection: keys and table slots, the process-wide copies of the configuration and the
// filled table, the configuration-register lists, and for every variant whose fill has been built, the
// entries it must (and must not) fill.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "func_table_entries_gen.h"
#include "hwl/chip_identity.h"
#include "hwl/cmd_buf.h"
#include "hwl/counter_block.h"
#include "hwl/ixar/ixar12_startup.h"
#include "hwl/ixar/layer_switches.h"
#include "hwl/obel/fill.h"
#include "hwl/select.h"

namespace {

bool IsZero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

uint32_t SlotsTaken() {
    uint32_t n = 0;
    for (const HwlTableSlot& s : hwlTableSlots) n += s.key != 0;
    return n;
}

const HwlTableSlot* SlotOf(uint32_t key) {
    for (const HwlTableSlot& s : hwlTableSlots)
        if (s.key == key && key) return &s;
    return nullptr;
}

// The adaptor's records, zeroed as the adaptor constructor leaves them.
struct AdaptorRecords {
    std::unique_ptr<HwlFuncTable> table = std::make_unique<HwlFuncTable>();
    std::unique_ptr<HwlCaps> caps = std::make_unique<HwlCaps>();
    std::unique_ptr<gsRuntimeConfig> config = std::make_unique<gsRuntimeConfig>();
    uint32_t chipIdentity[1024] = {};
    ~AdaptorRecords() { hwlCounterBlocksFree(caps->counterBlocks); }  // what the adaptor's close frees
};

uint32_t Select(AdaptorRecords& r, uint32_t chipType) {
    return hwlSelectLayer(chipType, r.chipIdentity, 0, r.table.get(), r.caps.get(), r.config.get());
}

// A stand-in variant Y: its start-up answers `startUpAnswer`, its fill puts the command-buffer record
// entries and the chip type into the caps.
uint32_t gStartUpAnswer = 1;
uint32_t gFillAnswer = 1;
uint32_t gFills = 0;
uint32_t FakeStartUp(uint32_t, const void*) { return gStartUpAnswer; }
uint32_t FakeFill(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void*, uint32_t) {
    ++gFills;
    table->cmdBuf.hwlCmdBufCreate = hwlCmdBufCreate;
    table->cmdBuf.hwlCmdBufDestroy = hwlCmdBufDestroy;
    caps->header[0] = chipType;
    return gFillAnswer;
}

class Selection : public ::testing::Test {
protected:
    void SetUp() override {
        hwlSelectionReset();
        std::memcpy(saved_, hwlVariants, sizeof(saved_));
    }
    void TearDown() override {
        std::memcpy(hwlVariants, saved_, sizeof(saved_));
        hwlSelectionReset();
    }
    void FakeVariantY() {
        hwlVariants[HWL_VARIANT_IXAR12].startUp = FakeStartUp;
        hwlVariants[HWL_VARIANT_IXAR12].fill = FakeFill;
        gStartUpAnswer = gFillAnswer = 1;
        gFills = 0;
    }

private:
    HwlVariant saved_[HWL_VARIANT_COUNT];
};

TEST_F(Selection, UnsupportedAndUnknownChipTypesSelectNothingButTakeAKey) {
    for (uint32_t chip : {uint32_t{CHIP_UNSUPPORTED}, uint32_t{CHIP_UNKNOWN}, 27u, 0xFFFFFFFFu}) {
        AdaptorRecords r;
        const uint32_t before = hwlSelectionKeyCounter;
        EXPECT_EQ(Select(r, chip), 0u) << chip;
        EXPECT_EQ(hwlSelectionKeyCounter, before + 1) << "the key counter advances";
        EXPECT_EQ(SlotsTaken(), 0u) << "the slot is freed again";
        EXPECT_TRUE(IsZero(r.table.get(), sizeof(HwlFuncTable)));
        EXPECT_TRUE(IsZero(r.caps.get(), sizeof(HwlCaps)));
    }
}

TEST_F(Selection, VariantsWithoutTheirFillSelectNothing) {
    for (uint32_t chip = 0; chip <= 26; ++chip) {
        const HwlVariantId v = hwlVariantOfChip(chip);
        if (v != HWL_VARIANT_NONE && hwlVariants[v].fill) continue;
        AdaptorRecords r;
        EXPECT_EQ(Select(r, chip), 0u) << chip;
        EXPECT_EQ(SlotsTaken(), 0u);
        EXPECT_TRUE(IsZero(r.table.get(), sizeof(HwlFuncTable))) << chip;
    }
}

TEST_F(Selection, ChipTypesMapToTheirVariants) {
    const struct {
        uint32_t chip;
        HwlVariantId variant;
    } cases[] = {{0, HWL_VARIANT_OBEL},    {12, HWL_VARIANT_OBEL},   {13, HWL_VARIANT_IXAR12},
                 {14, HWL_VARIANT_OBEL},   {15, HWL_VARIANT_OBEL},   {16, HWL_VARIANT_IXAR12},
                 {22, HWL_VARIANT_IXAR12}, {23, HWL_VARIANT_NONE},   {24, HWL_VARIANT_IXAR3},
                 {25, HWL_VARIANT_IXAR3},  {26, HWL_VARIANT_NONE},   {1000, HWL_VARIANT_NONE}};
    for (const auto& c : cases) EXPECT_EQ(hwlVariantOfChip(c.chip), c.variant) << c.chip;
}

TEST_F(Selection, ActiveConfigIsTheConfigurationOfTheAdaptorOpenedLast) {
    AdaptorRecords first, second;
    first.config->words[11] = 1;
    first.config->words[1376] = 0x11;
    second.config->words[8] = 1;
    second.config->words[1371] = 0x22;
    Select(first, 13);
    EXPECT_EQ(std::memcmp(&gslActiveConfig, first.config.get(), sizeof(gsRuntimeConfig)), 0);
    Select(second, 26);  // copied even when nothing is selected
    EXPECT_EQ(std::memcmp(&gslActiveConfig, second.config.get(), sizeof(gsRuntimeConfig)), 0);
    EXPECT_EQ(gslActiveConfig.psCreateVariant(), 1u);
    EXPECT_EQ(gslActiveConfig.alphaDepthExtraChecks(), 0u);
}

TEST_F(Selection, EachSelectionTakesASlotAndClosingFreesOnlyItsOwn) {
    FakeVariantY();
    AdaptorRecords a, b;
    const uint32_t k1 = Select(a, 16);
    const uint32_t k2 = Select(b, 19);
    ASSERT_NE(k1, 0u);
    EXPECT_EQ(k2, k1 + 1);
    EXPECT_EQ(SlotsTaken(), 2u);
    ASSERT_NE(SlotOf(k1), nullptr);
    EXPECT_EQ(std::memcmp(SlotOf(k1)->copy, a.table.get(), sizeof(HwlFuncTable)), 0);
    EXPECT_EQ(std::memcmp(&hwlSavedEntries, b.table.get(), sizeof(HwlFuncTable)), 0) << "saved: the last filled";
    EXPECT_EQ(a.caps->header[0], 16u);
    EXPECT_EQ(b.table->cmdBuf.hwlCmdBufCreate, hwlCmdBufCreate);

    hwlFreeTableSlot(k1);
    EXPECT_EQ(SlotOf(k1), nullptr);
    ASSERT_NE(SlotOf(k2), nullptr);
    hwlFreeTableSlot(k1);  // again, and keys that have no slot: nothing happens
    hwlFreeTableSlot(0);
    hwlFreeTableSlot(k2 + 100);
    EXPECT_EQ(SlotsTaken(), 1u);
    hwlFreeTableSlot(k2);
    EXPECT_EQ(SlotsTaken(), 0u);
}

TEST_F(Selection, AFailedStartUpOrFillFreesTheSlot) {
    FakeVariantY();
    for (uint32_t answer : {0u, 2u}) {
        gStartUpAnswer = answer;
        AdaptorRecords r;
        EXPECT_EQ(Select(r, 13), 0u);
        EXPECT_EQ(SlotsTaken(), 0u);
    }
    EXPECT_EQ(gFills, 0u) << "no fill after a start-up that does not answer 1";
    gStartUpAnswer = 1;
    gFillAnswer = 0;
    AdaptorRecords r;
    EXPECT_EQ(Select(r, 13), 0u);
    EXPECT_EQ(SlotsTaken(), 0u);
}

TEST_F(Selection, EightAdaptorsHoldATableAtOnce) {
    FakeVariantY();
    std::vector<uint32_t> keys;
    for (int i = 0; i < 8; ++i) {
        AdaptorRecords r;
        keys.push_back(Select(r, 17));
        ASSERT_NE(keys.back(), 0u);
    }
    AdaptorRecords ninth;
    const uint32_t before = hwlSelectionKeyCounter;
    EXPECT_EQ(Select(ninth, 17), 0u) << "no free slot: nothing selected";
    EXPECT_EQ(hwlSelectionKeyCounter, before + 1);
    hwlFreeTableSlot(keys[3]);
    AdaptorRecords tenth;
    EXPECT_EQ(Select(tenth, 17), before + 1) << "keys are never reused";
    EXPECT_EQ(SlotsTaken(), 8u);
}

TEST_F(Selection, ConfigurationRegisterLists) {
    const uint32_t rows[12] = {0x263C, 0x902, 0x901, 0x801, 0x2254, 0x263D,
                               0x260C, 0x260E, 0x2255, 0x260F, 0x22F4, 0x22C8};
    for (uint32_t chip : {13u, 16u, 19u, 22u, 24u, 25u}) {
        HwlConfigRegister list[HWL_CONFIG_REGISTER_LIST_MAX] = {};
        uint32_t count = 99;
        hwlGetConfigRegisterList(chip, list, &count);
        ASSERT_EQ(count, 24u) << chip;
        for (uint32_t i = 0; i < 24; ++i) {
            EXPECT_EQ(list[i].kind, 0u);
            EXPECT_EQ(list[i].dest, i / 2);
            EXPECT_EQ(list[i].object, 0u);
            EXPECT_EQ(list[i].index, 0u);
            EXPECT_EQ(list[i].reg, rows[i / 2]) << i;
        }
    }
    for (uint32_t chip : {23u, 26u, 99u}) {
        uint32_t count = 99;
        hwlGetConfigRegisterList(chip, nullptr, &count);
        EXPECT_EQ(count, 0u) << chip;
    }
}

// What a variant's filled table breaks: an entry the graphics-service layer calls that the variant fills
// but left null, or an entry the variant never fills that is set.
std::vector<std::string> FillViolations(const HwlFuncTable& table, char letter) {
    void* entries[HWL_FUNC_TABLE_ENTRIES];
    std::memcpy(entries, &table, sizeof(entries));
    std::vector<std::string> out;
    for (const HwlFuncEntryInfo& e : kHwlFuncEntries) {
        const std::string fills = e.fills;
        const bool filled = fills.find(letter) != std::string::npos;
        const bool sometimes = fills.find(static_cast<char>(letter + 32)) != std::string::npos;
        if (e.called && filled && !entries[e.number]) out.push_back(std::string(e.name) + " is null");
        if (!filled && !sometimes && entries[e.number]) out.push_back(std::string(e.name) + " is set");
    }
    return out;
}

TEST(SelectionFill, TheFillCheckFindsMissingAndStrayEntries) {
    // A table filled exactly as the entry list says for variant Y passes; one gap and one stray fail.
    auto table = std::make_unique<HwlFuncTable>();
    void* entries[HWL_FUNC_TABLE_ENTRIES] = {};
    for (const HwlFuncEntryInfo& e : kHwlFuncEntries)
        if (std::strchr(e.fills, 'Y')) entries[e.number] = reinterpret_cast<void*>(0x1000 + e.number);
    std::memcpy(table.get(), entries, sizeof(entries));
    EXPECT_TRUE(FillViolations(*table, 'Y').empty());
    table->draw.hwlDrawAuto = nullptr;
    table->cmdBuf.hwlEmitReg821 = table->cmdBuf.hwlDetachCmdBuf;  // OBEL-class only
    const std::vector<std::string> want = {"hwlEmitReg821 is set", "hwlDrawAuto is null"};
    EXPECT_EQ(FillViolations(*table, 'Y'), want);
}

// After selecting any chip type of a variant, every entry the graphics-service layer calls and the
// variant fills is non-null, and every entry the variant does not fill is null. The IXAR-class chip
// types are selected with a private adapter word below 3 and at 3, which decides surface entry 15.
TEST(SelectionFill, EveryChipTypeFillsEveryEntryTheGraphicsServiceLayerCalls) {
    hwlSelectionReset();
    const struct {
        HwlVariantId variant;
        char letter;
        std::vector<uint32_t> chipTypes;
    } variants[] = {
        {HWL_VARIANT_IXAR3, 'X', {CHIP_IXAR_3A, CHIP_IXAR_3B}},
        {HWL_VARIANT_IXAR12, 'Y', {13, 16, 17, 18, 19, 20, 21, 22}},
        {HWL_VARIANT_OBEL, 'O', {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15}},
    };
    for (const auto& v : variants) {
        if (v.variant == HWL_VARIANT_OBEL) {
            EXPECT_TRUE(hwlObelFillComplete());
        }
        for (uint32_t chip : v.chipTypes) {
            for (uint32_t privateWord : {2u, 3u}) {
                hwlLayerSwitchesReset();
                AdaptorRecords r;
                reinterpret_cast<HwlChipIdentity*>(r.chipIdentity)->privateAdapterWord = privateWord;
                const uint32_t key = Select(r, chip);
                ASSERT_NE(key, 0u) << hwlVariants[v.variant].name << " chip type " << chip;
                EXPECT_EQ(FillViolations(*r.table, v.letter), std::vector<std::string>{}) << "chip type " << chip;
                if (v.variant == HWL_VARIANT_OBEL) {
                    hwlFreeTableSlot(key);
                    continue;
                }
                // The DMA-engine copy for aligned sizes needs private word 3; chip types 21, 22 never get it.
                const bool wantSurface15 = privateWord >= 3 && chip != CHIP_IXAR_2B && chip != CHIP_IXAR_2C;
                EXPECT_EQ(r.table->surface.hwlSurface15 != nullptr, wantSurface15)
                    << "chip type " << chip << ", private word " << privateWord;
                hwlFreeTableSlot(key);
            }
        }
    }
    hwlLayerSwitchesReset();
    hwlSelectionReset();
}

}  // namespace
