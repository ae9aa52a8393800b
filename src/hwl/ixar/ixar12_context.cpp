// Variant Y's hardware context: the creation of variant X with variant Y's image, format table and chip
// set-up, and the attach sequences over variant Y's range lists.
#include "hwl/ixar/ixar12_context.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "hwl/chip_identity.h"
#include "hwl/func_table.h"
#include "hwl/ixar/ixar12_startup.h"
#include "hwl/ixar/ixar3_context.h"
#include "hwl/ixar/layer_switches.h"
#include "hwl/ixar/render_state_setters.h"
#include "hwl/select.h"
#include "kmd/chip_type.h"

namespace {

// Supplies what makes a variant Y context differ from variant X: a format table, a shadow list and
// three hooks, which hwlIxar12CreateContext bundles and passes to hwlIxarCreateContext. That
// function copies the chip type's register image into the context and then calls
// hwlIxar12InitContextChip, which derives unit counts and tiling values from the configuration
// registers and patches the copy. variantYChipWords runs later, once the end of the context has
// been cleared. The attach functions forward to variant X's code, and only the shadow load brings
// in variant Y's own range lists.
uint32_t configValue(const HwlChipIdentity* id, uint32_t reg) {
    for (uint32_t row = 0; row < HWL_IXAR_CONFIG_REGISTER_ROWS; ++row)
        if (hwlIxarConfigRegisterRows[row] == reg) return id ? id->configRegisters[row] : 0;
    assert(false && "register is a row of the IXAR-class configuration-register list");
    return 0;
}

// Counts the clear bits of a field, so v must have no bits at or above width: zeroBits(0xF0, 8) is
// 4.
uint32_t zeroBits(uint32_t v, uint32_t width) { return width - static_cast<uint32_t>(std::popcount(v)); }

// Includes chip type 13, unlike the function of the same name in ixar12_shadow.cpp. Chip type 20
// is tested apart because 19 belongs to group 2.
bool isGroup1(uint32_t chip) {
    return chip == CHIP_IXAR_1A || (chip >= CHIP_IXAR_1B && chip <= CHIP_IXAR_1D) || chip == CHIP_IXAR_1E;
}

uint32_t defaultTileCode(uint32_t chip) {
    switch (chip) {
    case CHIP_IXAR_1B: return 2;
    case CHIP_IXAR_1C:
    case CHIP_IXAR_1D: return 3;
    case CHIP_IXAR_1E: return 1;
    case CHIP_IXAR_2A:
    case CHIP_IXAR_2B:
    case CHIP_IXAR_2C: return 5;
    default: return 0;
    }
}

}  // namespace

// Needs the shadow copy in place, because hwlShadowWord reads and writes the context's copy of the
// image. A null identity makes each configuration value and the revision 0, and the fallbacks
// below then supply the unit masks.
void hwlIxar12InitContextChip(HwlContext* c, const void* chipIdentity) {
    const auto* id = static_cast<const HwlChipIdentity*>(chipIdentity);
    const uint32_t chip = c->chipType;
    const uint32_t revision = id ? id->chipRevision : 0;
    uint32_t w = (configValue(id, 0x2255) & ~0xFFu) | configValue(id, 0x2254);
    // An empty mask field gets a default with four bits set. With no identity w goes from 0 to
    // 0xF000 and then 0xF0F000, so hwA is 12 on group 2 and 2 on group 1, and hwB is 4 unless the
    // next line applies.
    if ((w & 0xFF00) == 0) w = (w & ~0xFF00u) | 0xF000;
    // 0x3F << 10 is 0xFC00, which makes hwB 2 on these two chip types whatever the registers say.
    if (chip == CHIP_IXAR_2B || chip == CHIP_IXAR_2C) w = (w & ~0xFF00u) | 0x3Fu << 10;
    if (w < 0x10000) w |= 0xF00000;
    if (hwlIxar12IsGroup2(chip)) {
        c->hwA = zeroBits(w >> 16, 16);
    } else {
        // Group 1 chips report their units in bit pairs of bits 16-23; a pair of two clear bits is one unit off.
        uint32_t pairs = 0;
        for (uint32_t k = 0; k < 4; ++k) pairs += (w >> (16 + 2 * k) & 3) == 0 ? 1 : 0;
        c->hwA = pairs;
    }
    c->hwB = zeroBits(w >> 8 & 0xFF, 8);
    // The chip byte has the same polarity as the masks above: 0xF0 gives 4, 0xFC gives 2 and 0xFE
    // gives 1.
    c->hwC = 8 - static_cast<uint32_t>(std::popcount(hwlIxar12ChipByte(chip)));
    c->hwD = (chip == CHIP_IXAR_1A || chip == CHIP_IXAR_2A || chip == CHIP_IXAR_1E || chip == CHIP_IXAR_2B) ? 2 : 1;
    const uint32_t n = c->hwA;

    const uint32_t v263C = configValue(id, 0x263C);
    const uint32_t v902 = configValue(id, 0x902);
    const uint32_t v901 = configValue(id, 0x901);
    const uint32_t shifts[6][2] = {{1, 7}, {4, 3}, {6, 3}, {8, 7}, {11, 7}, {14, 3}};
    for (uint32_t i = 0; i < 6; ++i) c->tilingCodes[i] = v263C >> shifts[i][0] & shifts[i][1];

    uint32_t r60C = configValue(id, 0x260C);
    uint32_t r60E = configValue(id, 0x260E);
    uint32_t r60F = configValue(id, 0x260F);
    // The order of these cases matters: the fixed r60E replaces the configuration value first, and
    // the chip type 18 case then changes only its top four bits, giving 0x81020204.
    if (isGroup1(chip)) {
        r60C |= 0x80000000u;
        r60E = 0x1020204;
    }
    if (chip == CHIP_IXAR_1A) {
        r60C |= revision > 2 ? 0x2200000u : 0x12200000u;
        if (revision == 1) r60C |= 1;
    }
    // hwlFlagCtxB is set by hwlIxar12Check, so the check has to run before a context is created.
    if (chip == CHIP_IXAR_1B && hwlFlagCtxB != 0) r60C |= 0x10000000u;
    // The low four bits of the revision must exceed 1: revision 18 (0x12) qualifies, 17 (0x11)
    // does not.
    if (chip == CHIP_IXAR_1D && (revision & 0xF) > 1 && revision < 36) {
        r60C |= 0x8000000u;
        r60E = (r60E & 0x0FFFFFFFu) | 0x80000000u;
    }
    if (chip == CHIP_IXAR_1E) r60F |= 0x8040;
    // Registers the chip's image does not hold map to the dummy word, which no attach copies.
    hwlShadowWord(c, 0x260C) = r60C;
    // appendGroups leaves 0x260E out for group 2 and 0x260F out for chip type 13.
    hwlShadowWord(c, 0x260E) = r60E;
    hwlShadowWord(c, 0x260F) = r60F;

    c->tilePipes = 1u << (v263C >> 1 & 7);
    c->tileBanks = 1u << (v902 >> 12 & 3);
    c->word901A = (v901 & 1) ? 8 : 4;
    c->word901B = (v901 & 2) ? 2 : 1;
    c->value263C = v263C;
    c->value902 = v902;
    c->value22F4A = c->value22F4B = configValue(id, 0x22F4);
    c->bits22C8 = configValue(id, 0x22C8) >> 3 & 3;
    // Read back from the image, not from the chip: 0x402D00CB gives 0xCB + 0x2D = 248.
    const uint32_t s2301 = hwlShadowWord(c, 0x2301);
    c->sum2301 = (s2301 & 0xFF) + (s2301 >> 16 & 0xFF);
    c->sel302 = hwlShadowWord(c, 0xA302) >> 3 & 7;

    uint32_t& r317 = hwlShadowWord(c, 0xA317);
    // These three fields follow the unit count n. With n = 4 they become 16, 14 and 14; with n =
    // 12 they become 48, 46 and, cut to five bits, 14. The other bits of each register keep the
    // image's value.
    r317 = (r317 & ~0x7Fu) | (4 * n & 0x7F);
    uint32_t& r316 = hwlShadowWord(c, 0xA316);
    r316 = (r316 & ~0xFFu) | ((4 * n - 2) & 0xFF);
    uint32_t& r235 = hwlShadowWord(c, 0x2235);
    r235 = (r235 & ~0x1Fu) | ((4 * n - 2) & 0x1F);
    hwlShadowWord(c, 0xA103) = 0;
    hwlShadowWord(c, 0xA2A5) = 0;
}

bool hwlIxar12CopyShadow(HwlContext* context) { return hwlIxarCopyShadow(context, hwlIxar12ShadowList); }

namespace {

// Border colours are rounded to the format except on chip types 19, 21 and 22.
uint32_t variantYQuantizeBorder(uint32_t chipType) {
    return (chipType == CHIP_IXAR_2A || chipType == CHIP_IXAR_2B || chipType == CHIP_IXAR_2C) ? 0 : 1;
}

// The chip words variant Y keeps at the end of the context (cleared with the tail, so set after it).
void variantYChipWords(HwlContext* c) {
    const uint32_t chip = c->chipType;
    c->isChip1A = chip == CHIP_IXAR_1A ? 1 : 0;
    c->isChipGroup1 = isGroup1(chip) ? 1 : 0;
    c->defaultTileCode = defaultTileCode(chip);
    c->chipWordY = (chip == CHIP_IXAR_1A || chip == CHIP_IXAR_2A) ? 0 : 1;
}

}  // namespace

HwlContext* hwlIxar12CreateContext(uint32_t chipType, const void* chipIdentity, uint32_t gpuCount,
                                   uint32_t adapterFlag) {
    // The variant holds the address of the list head, not its value, so images added after this
    // static is initialised are still found.
    static const HwlIxarContextVariant kVariantY = {hwlIxar12FormatTable, &hwlIxar12ShadowList,
                                                    hwlIxar12InitContextChip, variantYQuantizeBorder,
                                                    variantYChipWords, true};
    return hwlIxarCreateContext(kVariantY, chipType, chipIdentity, gpuCount, adapterFlag);
}

void hwlIxar12EmitLoadRanges(HwlContext* context, uint32_t category, uint32_t highFlag, const uint32_t* pairs,
                             uint32_t pairCount) {
    hwlEmitLoadRanges(context, category, highFlag, pairs, pairCount);
}

void hwlIxar12EmitStateReload(HwlContext* context) { hwlIxar3EmitStateReload(context); }

void hwlIxar12EmitAttachState(HwlContext* context) { hwlIxar3EmitAttachState(context); }

// The lists belong to the variant rather than to one chip type, so they gather the ranges of every
// variant Y image built so far.
void hwlIxar12EmitShadowLoad(HwlContext* context) { hwlEmitShadowLoadFromLists(context, hwlIxar12RangeLists); }

void hwlIxar12FillDeviceFuncs(HwlDeviceFuncs* funcs) {
    funcs->hwlCreateContext = hwlIxar12CreateContext;
    funcs->hwlDestroyContext = hwlIxar3DestroyContext;
    funcs->hwlGetContextMemorySize = hwlIxar3GetContextMemorySize;
    funcs->hwlSetContextMemory = hwlIxar3SetContextMemory;
    funcs->hwlEmitStateReload = hwlIxar12EmitStateReload;
    funcs->hwlGetContextFlag = hwlIxar3GetContextFlag;
}
