#include "hwl/overrides.h"

#include "hwl/overrides_gen.h"

namespace {

template <HwlVariantId V>
void apply(HwlFuncTable* table, HwlCaps* caps) {
    const uint32_t* w = hwlOverrideWords();
    hwlInstallOverrideWrappers<V>(table, w);
    hwlApplyCapsClamps(caps, w);
}

// Texture record words and the pairs that replace them, from word 3 on (words 0 and 2 take three bytes).
struct TextureWord {
    uint32_t word;
    uint32_t present;
};
constexpr TextureWord kTextureWords[] = {{3, 1047},  {4, 1049},  {5, 1051},  {6, 1053},  {7, 1055},
                                         {22, 1057}, {8, 1059},  {9, 1061},  {11, 1063}, {12, 1065},
                                         {13, 1067}, {14, 1069}, {15, 1071}, {16, 1073}, {17, 1075},
                                         {18, 1077}, {19, 1079}};

}  // namespace

void hwlApplyOverrides(HwlVariantId variant, HwlFuncTable* table, HwlCaps* caps) {
    switch (variant) {
    case HWL_VARIANT_IXAR3: return apply<HWL_VARIANT_IXAR3>(table, caps);
    case HWL_VARIANT_IXAR12: return apply<HWL_VARIANT_IXAR12>(table, caps);
    case HWL_VARIANT_OBEL: return apply<HWL_VARIANT_OBEL>(table, caps);
    default: return;
    }
}

void hwlOverrideTextureRecord(uint32_t* r) {
    const uint32_t* w = hwlOverrideWords();
    // Words 0 and 2: bytes 0-2 from the low bytes of three value words each.
    for (uint32_t b = 0; b < 3; ++b) {
        const uint32_t shift = 8 * b;
        if (w[1035 + 2 * b]) r[0] = (r[0] & ~(0xFFu << shift)) | (w[1036 + 2 * b] & 0xFF) << shift;
        if (w[1041 + 2 * b]) r[2] = (r[2] & ~(0xFFu << shift)) | (w[1042 + 2 * b] & 0xFF) << shift;
    }
    for (const TextureWord& t : kTextureWords)
        if (w[t.present]) r[t.word] = w[t.present + 1];
}

// The substitutions of a kind start at present word base: format (base), width (base + 2), height
// (base + 4), bytes 0-2 of the tiling word (base + 6, + 8, + 10), samples (base + 12), argument 12 := 1
// (base + 14 set and base + 15 = 1); for kinds 0 and 4, result words 11 and 12 (base + 16, base + 18)
// and words 0-9 from base + 22 (when base + 20 and base + 21 are set).
uint32_t hwlOverrideLayoutBase(uint32_t kind) {
    switch (kind) {
    case 0: return 53;
    case 4: return 87;
    case 5: return 121;
    default: return 0;
    }
}

namespace {

void resultWords1112(uint32_t base, uint32_t* result) {
    const uint32_t* w = hwlOverrideWords();
    if (w[base + 16]) result[11] = w[base + 17];
    if (w[base + 18]) result[12] = w[base + 19];
}

}  // namespace

void hwlOverrideLayoutBefore(uint32_t base, uint32_t* format, uint32_t* width, uint32_t* height, uint32_t* tiling,
                             uint32_t* samples, uint32_t* arg12, uint32_t* result) {
    const uint32_t* w = hwlOverrideWords();
    if (w[base]) *format = w[base + 1];
    if (w[base + 2]) *width = w[base + 3];
    if (w[base + 4]) *height = w[base + 5];
    for (uint32_t b = 0; b < 3 && tiling; ++b)
        if (w[base + 6 + 2 * b]) *tiling = (*tiling & ~(0xFFu << 8 * b)) | (w[base + 7 + 2 * b] & 0xFF) << 8 * b;
    if (w[base + 12]) *samples = w[base + 13];
    if (w[base + 14] && w[base + 15] == 1) *arg12 = 1;
    if (base == 87 && result) resultWords1112(base, result);  // kind 4 sets them before the call
}

void hwlOverrideLayoutAfter(uint32_t base, uint32_t* result) {
    const uint32_t* w = hwlOverrideWords();
    if (base == 121 || !result) return;  // kind 5 leaves the result record alone
    if (base == 53) resultWords1112(base, result);  // kind 0 sets them after the call
    if (w[base + 20] && w[base + 21])
        for (uint32_t i = 0; i < 10; ++i) result[i] = w[base + 22 + i];
}
