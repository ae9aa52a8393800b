// Setting-driven overrides on tables filled by the IXAR-class selection: what an absent, a half-present
// and a present setting install, what the wrappers hand to the variant's own entry, and the clamps.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "hwl/counter_block.h"
#include "hwl/overrides.h"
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

// What the stand-in entries were called with.
struct Calls {
    uint32_t count = 0;
    uint32_t arg2 = 0, arg3 = 0;
    HwlVariantId variant = HWL_VARIANT_NONE;
};
Calls gCalls;
template <HwlVariantId V>
void RecordCullFace(HwlContext*, uint32_t face) {
    ++gCalls.count;
    gCalls.arg2 = face;
    gCalls.variant = V;
}
void RecordConsts(HwlContext*, uint32_t first, uint32_t count, const uint32_t* values) {
    ++gCalls.count;
    gCalls.arg2 = first;
    gCalls.arg3 = values ? count * 1000 + values[0] : count;
}
void RecordBool(HwlContext*, uint32_t bits) {
    ++gCalls.count;
    gCalls.arg2 = bits;
}

class Overrides : public ::testing::Test {
protected:
    void SetUp() override {
        ixar12ProcessReset();
        hwlSelectionReset();
        gCalls = Calls{};
    }
    void TearDown() override {
        hwlSelectionReset();
        ixar12ProcessReset();
    }
    void select(Selected& s, uint32_t chip) {
        HwlChipIdentity identity{};
        identity.chipRevision = 2;
        s.key = hwlSelectLayer(chip, &identity, 0, s.table.get(), s.caps.get(), s.config.get());
        ASSERT_NE(s.key, 0u) << chip;
    }
    static const HwlTableSlot* slotOf(uint32_t key) {
        for (const HwlTableSlot& slot : hwlTableSlots)
            if (slot.key == key) return &slot;
        return nullptr;
    }
};

TEST_F(Overrides, WithEverySettingAbsentNothingChanges) {
    Selected s;
    select(s, CHIP_IXAR_2A);
    EXPECT_EQ(std::memcmp(s.table.get(), &hwlSavedEntriesOf[HWL_VARIANT_IXAR12], sizeof(HwlFuncTable)), 0);
    EXPECT_EQ(std::memcmp(s.table.get(), slotOf(s.key)->copy, sizeof(HwlFuncTable)), 0);
    // Every install pair present but every value 0 except the present words: still nothing.
    HwlFuncTable table = *s.table;
    HwlCaps caps = *s.caps;
    for (uint32_t n = 13; n < GSRC_WORD_COUNT; n += 2) gslActiveConfig.words[n] = 1;
    hwlApplyOverrides(HWL_VARIANT_IXAR12, &table, &caps);
    EXPECT_EQ(std::memcmp(&table, s.table.get(), sizeof table), 0) << "a pair needs both words non-zero";
    EXPECT_EQ(std::memcmp(&caps, s.caps.get(), sizeof caps), 0);
}

TEST_F(Overrides, CullFaceReachesTheEntryWithTheConfiguredFace) {
    Selected s;
    for (uint32_t n : {191u, 192u, 193u}) s.config->words[n] = 1;
    s.config->words[194] = 2;
    select(s, CHIP_IXAR_1A);
    ASSERT_NE(s.table->renderState.hwlSetCullFace, hwlSavedEntriesOf[HWL_VARIANT_IXAR12].renderState.hwlSetCullFace);
    hwlSavedEntriesOf[HWL_VARIANT_IXAR12].renderState.hwlSetCullFace = RecordCullFace<HWL_VARIANT_IXAR12>;
    s.table->renderState.hwlSetCullFace(nullptr, 0);
    EXPECT_EQ(gCalls.count, 1u);
    EXPECT_EQ(gCalls.arg2, 2u);
    gslActiveConfig.words[193] = 0;  // read at the call: without the argument's present word, passed through
    s.table->renderState.hwlSetCullFace(nullptr, 3);
    EXPECT_EQ(gCalls.arg2, 3u);
}

TEST_F(Overrides, AValueWordOfZeroInstallsNothing) {
    Selected s;
    s.config->words[191] = 1;  // install pair 191/192 with value 0
    s.config->words[193] = 1;
    s.config->words[194] = 2;
    select(s, CHIP_IXAR_1A);
    EXPECT_EQ(s.table->renderState.hwlSetCullFace, hwlSavedEntriesOf[HWL_VARIANT_IXAR12].renderState.hwlSetCullFace);
}

TEST_F(Overrides, EachVariantsWrapperCallsItsOwnEntry) {
    // Adaptors of both variants with the same setting: the variant X wrapper keeps reaching variant X's
    // entry after the variant Y adaptor was selected.
    Selected x, y;
    for (Selected* s : {&x, &y}) {
        for (uint32_t n : {191u, 192u, 193u}) s->config->words[n] = 1;
        s->config->words[194] = 1;
    }
    select(x, CHIP_IXAR_3A);
    select(y, CHIP_IXAR_2A);
    hwlSavedEntriesOf[HWL_VARIANT_IXAR3].renderState.hwlSetCullFace = RecordCullFace<HWL_VARIANT_IXAR3>;
    hwlSavedEntriesOf[HWL_VARIANT_IXAR12].renderState.hwlSetCullFace = RecordCullFace<HWL_VARIANT_IXAR12>;
    x.table->renderState.hwlSetCullFace(nullptr, 0);
    EXPECT_EQ(gCalls.variant, HWL_VARIANT_IXAR3);
    y.table->renderState.hwlSetCullFace(nullptr, 0);
    EXPECT_EQ(gCalls.variant, HWL_VARIANT_IXAR12);
}

TEST_F(Overrides, ConstantWrappersLeaveTheCallOutByOppositeTests) {
    Selected s;
    uint32_t* w = s.config->words;
    w[21] = w[22] = 1;  // ALU constants
    w[25] = w[26] = 1;  // loop constants
    w[31] = w[32] = 1;  // boolean constants
    select(s, CHIP_IXAR_2B);
    HwlPixelProgramFuncs& saved = hwlSavedEntriesOf[HWL_VARIANT_IXAR12].pixelProgram;
    saved.hwlPsSetAluConsts = saved.hwlPsSetLoopConsts = RecordConsts;
    saved.hwlPsSetBoolConsts = RecordBool;
    const HwlPixelProgramFuncs& f = s.table->pixelProgram;
    const uint32_t values[2] = {7, 8};
    uint32_t* a = gslActiveConfig.words;
    const struct {
        uint32_t present, value;
        uint32_t aluCalls, loopCalls, boolCalls;  // calls that reach the entries
    } rows[] = {
        {0, 0, 1, 1, 1},  // tests off: every call goes through
        {1, 1, 0, 1, 0},  // value 1: ALU and boolean constants left out, loop constants go through
        {1, 2, 1, 0, 1},  // value 2: loop constants left out
    };
    for (const auto& r : rows) {
        a[23] = a[27] = a[33] = r.present;
        a[24] = a[28] = a[34] = r.value;
        gCalls = Calls{};
        f.hwlPsSetAluConsts(nullptr, 0, 2, values);
        EXPECT_EQ(gCalls.count, r.aluCalls) << r.value;
        gCalls = Calls{};
        f.hwlPsSetLoopConsts(nullptr, 0, 2, values);
        EXPECT_EQ(gCalls.count, r.loopCalls) << r.value;
        gCalls = Calls{};
        f.hwlPsSetBoolConsts(nullptr, 5);
        EXPECT_EQ(gCalls.count, r.boolCalls) << r.value;
    }
    // The loop wrapper's second pair hands over a single zero constant; the boolean one its value.
    a[27] = 0;
    a[29] = a[30] = 1;
    f.hwlPsSetLoopConsts(nullptr, 4, 2, values);
    EXPECT_EQ(gCalls.arg2, 4u);
    EXPECT_EQ(gCalls.arg3, 1000u) << "count 1, value 0";
    a[33] = 0;
    a[35] = 1;
    a[36] = 0x55;
    f.hwlPsSetBoolConsts(nullptr, 5);
    EXPECT_EQ(gCalls.arg2, 0x55u);
}

TEST_F(Overrides, MultisampleAndAntiAliasingMaskShareOnePair) {
    Selected s;
    s.config->words[267] = s.config->words[268] = 1;
    select(s, CHIP_IXAR_1C);
    const HwlRenderStateFuncs& saved = hwlSavedEntriesOf[HWL_VARIANT_IXAR12].renderState;
    EXPECT_NE(s.table->renderState.hwlSetMultisampleMode, saved.hwlSetMultisampleMode);
    EXPECT_NE(s.table->renderState.hwlSetAaMask, saved.hwlSetAaMask);
    EXPECT_EQ(s.table->renderState.hwlSetCullFace, saved.hwlSetCullFace);
}

TEST_F(Overrides, ClampsCompareUnsignedAndFloat) {
    // Draw group: field 0 (16) min 0 -> 0; field 1 (16) min 0xFFFFFFFF -> 16 (unsigned); field 2 set 77.
    // Render state: field 16 (8191.0) float min 100.0 -> 100.0; field 5 (1) boolean AND 0 -> 0.
    Selected s;
    uint32_t* w = s.config->words;
    w[1129] = w[1130] = 1;
    w[1131] = 1, w[1132] = 0;
    w[1133] = 1, w[1134] = 0xFFFFFFFF;
    w[1135] = 1, w[1136] = 77;
    w[1275] = w[1276] = 1;
    w[1301] = 1, w[1302] = 0x42C80000;  // 100.0
    w[1285] = 1, w[1286] = 0;
    select(s, CHIP_IXAR_1A);
    EXPECT_EQ(s.caps->draw[0], 0u);
    EXPECT_EQ(s.caps->draw[1], 16u);
    EXPECT_EQ(s.caps->draw[2], 77u);
    EXPECT_EQ(s.caps->renderState[16], 0x42C80000u);
    EXPECT_EQ(s.caps->renderState[5], 0u);
    EXPECT_EQ(s.caps->renderState[17], 0x46000000u) << "8192.0: no clamp of its own";
}

}  // namespace
