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

// Stand-ins for the entries whose wrappers rewrite records.
uint32_t gLayoutArgs[4];     // format, width, height, tiling word as the entry saw them
uint32_t gLayoutResult[13];  // the result record as the entry saw it
uint64_t RecordLayout(HwlContext*, uint32_t format, uint32_t, uint32_t, uint32_t, uint32_t width, uint32_t height,
                      uint32_t* tiling, uint32_t, uint32_t, uint32_t, uint32_t, void*, uint32_t*, uint32_t*,
                      void* result) {
    gLayoutArgs[0] = format;
    gLayoutArgs[1] = width;
    gLayoutArgs[2] = height;
    gLayoutArgs[3] = *tiling;
    std::memcpy(gLayoutResult, result, sizeof gLayoutResult);
    static_cast<uint32_t*>(result)[11] = 0xAAAA;  // what the layout itself leaves there
    return 4096;
}
uint32_t gTexture[31];
void RecordTexture(HwlContext*, const void* record, void*) { std::memcpy(gTexture, record, sizeof gTexture); }

TEST_F(Overrides, SurfaceLayoutOfKindsZeroAndFourAndTheTextureRecord) {
    Selected s;
    uint32_t* w = s.config->words;
    w[49] = w[50] = 1;
    w[53] = 1, w[54] = 33;              // kind 0: format 33
    w[61] = 1, w[62] = 0x12;            // byte 1 of the tiling word
    w[69] = 1, w[70] = 0x70;            // result word 11 after the call
    w[1033] = w[1034] = 1;
    w[1035] = 1, w[1036] = 0x1FF;       // byte 0 of record word 0 from the low byte: 0xFF
    w[1047] = 1, w[1048] = 9;           // word 3
    w[1057] = 1, w[1058] = 0x3F800000;  // word 22 (1.0)
    select(s, CHIP_IXAR_2A);
    hwlSavedEntriesOf[HWL_VARIANT_IXAR12].surface.hwlComputeSurfaceLayout = RecordLayout;
    hwlSavedEntriesOf[HWL_VARIANT_IXAR12].texture.hwlTexture2 = RecordTexture;
    const auto layout = s.table->surface.hwlComputeSurfaceLayout;
    uint32_t tiling = 0x00080101, result[13] = {};
    EXPECT_EQ(layout(nullptr, 5, 0, 0, 0, 64, 32, &tiling, 1, 0, 1, 1, nullptr, nullptr, nullptr, result), 4096u);
    EXPECT_EQ(gLayoutArgs[0], 33u);
    EXPECT_EQ(gLayoutArgs[1], 64u) << "width pair absent";
    EXPECT_EQ(gLayoutArgs[3], 0x00081201u);
    EXPECT_EQ(result[11], 0x70u) << "kind 0 replaces word 11 after the layout wrote it";
    // Kind 4 has its own words (none set here); kind 1 is passed through.
    tiling = 0x00080101;
    layout(nullptr, 5, 1, 0, 0, 64, 32, &tiling, 1, 0, 1, 1, nullptr, nullptr, nullptr, result);
    EXPECT_EQ(gLayoutArgs[0], 5u);
    EXPECT_EQ(gLayoutArgs[3], 0x00080101u);

    uint32_t record[31];
    for (uint32_t i = 0; i < 31; ++i) record[i] = 0x01010101u * i;
    s.table->texture.hwlTexture2(nullptr, record, nullptr);
    EXPECT_EQ(gTexture[0], 0x000000FFu);
    EXPECT_EQ(gTexture[2], 0x02020202u);
    EXPECT_EQ(gTexture[3], 9u);
    EXPECT_EQ(gTexture[22], 0x3F800000u);
    EXPECT_EQ(record[3], 0x03030303u) << "the caller's record is left alone";
}

uint32_t gStipple[2];
void RecordStipple(HwlContext*, uint32_t repeat, uint32_t pattern) {
    gStipple[0] = repeat;
    gStipple[1] = pattern;
}
const void* gPointer = nullptr;
uint32_t gCount = 0;
void RecordPositions(HwlContext*, uint32_t code, const float* positions) {
    gCount = code;
    gPointer = positions;
}
void RecordClipEnable(HwlContext*, const uint32_t* mask) { gPointer = mask; }
void RecordViewports(HwlContext*, uint32_t count, const void* items, uint32_t*) {
    gCount = count;
    gPointer = items;
}
uint64_t ResultOf100(HwlContext*, void*, uint32_t) { return 100; }
uint32_t AuxOf64(HwlContext*, uint32_t, const void*, uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*, uint32_t*,
                 void*, uint32_t*) {
    return 64;
}

TEST_F(Overrides, PointerByteAndAnswerWrappers) {
    Selected s;
    uint32_t* w = s.config->words;
    w[243] = w[244] = 1;
    w[245] = 1, w[246] = 0x1234;     // repeat: low byte replaced by 0x34
    w[247] = 1, w[248] = 0xABCDEF;   // pattern: the low 16 bits, 0xCDEF
    w[337] = w[338] = 1;
    w[339] = 1, w[340] = 8;          // eight samples, positions from word 341
    w[801] = w[802] = 1;             // the enable mask is always word 803
    w[819] = w[820] = 1;
    w[1031] = 1, w[1032] = 0x77;     // guard band word
    w[137] = w[138] = 1;
    w[37] = w[38] = 1;
    w[43] = 1, w[44] = 1;            // auxiliary kind 2 answers 0
    select(s, CHIP_IXAR_2A);
    HwlFuncTable& saved = hwlSavedEntriesOf[HWL_VARIANT_IXAR12];
    saved.renderState.hwlSetLineStipple = RecordStipple;
    saved.renderState.hwlSetSamplePositions = RecordPositions;
    saved.renderState.hwlSetClipPlaneEnable = RecordClipEnable;
    saved.renderState.hwlSetViewports = RecordViewports;
    saved.renderState.hwlQueryGetResult = ResultOf100;
    saved.surface.hwlComputeAuxBuffer = AuxOf64;
    const HwlFuncTable& t = *s.table;

    t.renderState.hwlSetLineStipple(nullptr, 0x5501, 0x1111);
    EXPECT_EQ(gStipple[0], 0x5534u);
    EXPECT_EQ(gStipple[1], 0xCDEFu);
    const float positions[16] = {};
    t.renderState.hwlSetSamplePositions(nullptr, 2, positions);
    EXPECT_EQ(gCount, 8u);
    EXPECT_EQ(gPointer, &gslActiveConfig.words[341]);
    const uint32_t mask = 0x3F;
    t.renderState.hwlSetClipPlaneEnable(nullptr, &mask);
    EXPECT_EQ(gPointer, &gslActiveConfig.words[803]);
    uint32_t guard = 0;
    t.renderState.hwlSetViewports(nullptr, 1, positions, &guard);
    EXPECT_EQ(guard, 0x77u);
    EXPECT_EQ(gCount, 1u) << "word 821 absent: the caller's items";
    EXPECT_EQ(gPointer, positions);

    EXPECT_EQ(t.renderState.hwlQueryGetResult(nullptr, nullptr, 0), 100u) << "word 139 absent: the entry answers";
    gslActiveConfig.words[139] = 1;
    gslActiveConfig.words[140] = 5;
    EXPECT_EQ(t.renderState.hwlQueryGetResult(nullptr, nullptr, 0), 5u);
    const auto aux = t.surface.hwlComputeAuxBuffer;
    EXPECT_EQ(aux(nullptr, 2, nullptr, 0, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(aux(nullptr, 1, nullptr, 0, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 64u);
}

}  // namespace
