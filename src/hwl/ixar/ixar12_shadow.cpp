// Register-shadow images of variant Y: the same head and groups A-H as variant X's image, in the same
// order, with the chip-dependent registers and values of the variant Y chip types, and variant Y's own
// per-category range lists.
#include <cstdlib>
#include <new>

#include "hwl/chip_identity.h"
#include "hwl/ixar/ixar12_startup.h"
#include "hwl/ixar/layer_switches.h"
#include "hwl/runtime_config.h"
#include "kmd/chip_type.h"

// Builds the register image of a variant Y chip type and, alongside it, the per-category range
// lists that the shadow load later sends. hwlIxar12InitRangeLists must run first;
// hwlIxar12BuildShadow then asks for the chip type's image and fills it through appendGroups only
// when it is new. Each run goes to the image with hwlIxar12AddRegisterRange as the callback that
// feeds the lists. Images and lists are shared by all contexts, which take private copies of the
// register stream and patch those.
HwlRangeList hwlIxar12RangeLists[REG_CAT_COUNT];

namespace {

// True once the lists are laid out; hwlIxar12AddRegisterRange asserts it.
bool rangeListsReady = false;
uint32_t rangeWords[HWL_RANGE_LIST_WORDS];

// Both bounds are included: 0xA37E to 0xA387 appends 10 registers. All of them start with the same
// value, and set then changes single ones.
void run(HwlRegShadow* s, uint32_t first, uint32_t last, uint32_t value) {
    assert(last >= first && "run of dword register numbers");
    hwlRegShadowAppendRun(s, first, last - first + 1, value, hwlIxar12AddRegisterRange);
}
// In appendGroups each call follows the run that covers its register; keep that order when adding
// registers.
void set(HwlRegShadow* s, uint32_t reg, uint32_t value) { hwlShadowSetValue(s, reg, value); }

// Leaves out chip type 13, which appendGroups handles by itself, so this is narrower than the
// function of the same name in ixar12_context.cpp.
bool isGroup1(uint32_t chip) { return (chip >= CHIP_IXAR_1B && chip <= CHIP_IXAR_1D) || chip == CHIP_IXAR_1E; }

struct SplitRow {
    uint32_t r2300, r2301, r2303, r2304;
};

// Gives the chip's values for four registers of group D. The r2301 value also feeds sum2301 in
// hwlIxar12InitContextChip, so a change here moves that sum too.
SplitRow shaderSplit(uint32_t chip) {
    switch (chip) {
    case CHIP_IXAR_1A: return {0x1B00000D, 0x402D00CB, 0x4042888, 0x800080};
    case CHIP_IXAR_1B: return {0xE400000D, 0x402D004B, 0x4043088, 0x280028};
    case CHIP_IXAR_1C:
    case CHIP_IXAR_1D: return {0xE400000C, 0x402D004B, 0x4043088, 0x280028};
    case CHIP_IXAR_2A: {
        // The low byte may be overridden by a setting; nothing fills that pair today.
        const uint32_t* w = gslActiveConfig.words;
        // The first word of the pair switches the override on and the second holds the byte.
        // Without it 0x4043400 + 180 gives 0x40434B4; the mask keeps an override from carrying
        // into the higher bits.
        const uint32_t byte = w[GSRC_REG2363_BYTE_OVERRIDE] != 0 ? (w[GSRC_REG2363_BYTE_OVERRIDE + 1] & 0xFF) : 180;
        return {0x1B00000D, 0x402D00CB, 0x4043400 + byte, 0x1000100};
    }
    case CHIP_IXAR_1E: return {0x1B00000D, 0x40220096, 0x4042888, 0x800080};
    case CHIP_IXAR_2B: return {0x1B00000D, 0x40240054, 0x4043CB4, 0x800080};
    case CHIP_IXAR_2C: return {0x1B00000C, 0x402D00CB, 0x4043088, 0x800080};
    default: return {12, 0, 0, 0};
    }
}

// Appends the groups in a fixed order, usually as zeroed runs followed by the values that differ.
// A register left out here has no place in the context's copy, so later writes to it through
// hwlShadowWord go to the dummy word.
void appendGroups(HwlRegShadow* s, uint32_t chip, uint32_t revision) {
    const bool g2 = hwlIxar12IsGroup2(chip);
    // A
    run(s, 0xA00C, 0xA00D, 0);
    run(s, 0xA300, 0xA300, 0);
    run(s, 0xA302, 0xA302, 0);
    run(s, 0xA204, 0xA205, 0);
    run(s, 0xA37E, 0xA387, 0);
    run(s, 0xA388, 0xA39F, 0);
    run(s, 0xA206, 0xA206, 0x43F);
    run(s, 0xA208, 0xA208, 0);
    run(s, 0xA080, 0xA082, 0);
    run(s, 0xA283, 0xA283, 0);
    run(s, 0xA207, 0xA207, 0);
    run(s, 0xA292, 0xA293, 0);
    run(s, 0xA094, 0xA095, 0);
    run(s, 0xA0B4, 0xA0B5, 0);
    run(s, 0xA280, 0xA282, 0);
    set(s, 0xA00D, 0x20002000);
    set(s, 0xA081, 0x80000000);
    set(s, 0xA082, 0x20002000);
    // Three cases: 0x14000 for group 2, 0 for chip type 13 below revision 3, and 0x4000 for the
    // rest. A null identity counts as revision 0, so chip type 13 then gets 0.
    uint32_t v293 = 0x4000;
    if (g2) v293 = 0x14000;
    else if (chip == CHIP_IXAR_1A && revision < 3) v293 = 0;
    set(s, 0xA293, v293);
    set(s, 0xA094, 0x80000000);
    set(s, 0xA095, 0x20002000);
    set(s, 0xA0B5, 0x3F800000);  // 1.0
    set(s, 0xA205, 0x80008);
    set(s, 0xA302, 41);
    set(s, 0xA204, 0);
    if (chip == CHIP_IXAR_1A) {
        static constexpr uint32_t k22D0[4] = {0xC44CC44C, 0x26A26EEA, 0xE0C6AA8E, 0x624C2804};
        run(s, 0x22D0, 0x22D3, 0);
        for (uint32_t i = 0; i < 4; ++i) set(s, 0x22D0 + i, k22D0[i]);
    } else {
        run(s, 0xA307, 0xA308, 0);
        if (g2) {
            run(s, 0x22C9, 0x22C9, 0xFF3FFF);
            run(s, 0xA083, 0xA083, 0xFFFF);
        }
    }
    // B
    run(s, 0x2235, 0x2235, 0);
    run(s, 0x2233, 0x2233, 0);
    run(s, 0x2232, 0x2232, 0);
    run(s, 0x223A, 0x223A, 0);
    run(s, 0xA290, 0xA290, 0);
    run(s, 0xA102, 0xA103, 0);
    run(s, 0xA2AD, 0xA2AD, 0);
    run(s, 0xA2A8, 0xA2A9, 0);
    run(s, 0xA2A5, 0xA2A5, 0);
    run(s, 0xA2A1, 0xA2A1, 0);
    // The values 14 and 16 set below equal 4 * n - 2 and 4 * n for n = 4, and each context
    // replaces those fields with its own count.
    run(s, 0xA316, 0xA317, 0);
    run(s, 0xA2C8, 0xA2C8, 0);
    run(s, 0xA2AC, 0xA2AC, 0);
    run(s, 0xA2AE, 0xA2AE, 0);
    run(s, 0xA100, 0xA101, 0);
    set(s, 0xA316, 14);
    set(s, 0xA317, 16);
    set(s, 0xA100, 0xFFFFFFFF);
    // C
    run(s, 0x2542, 0x2542, 0x7000003);
    run(s, 0x25C5, 0x25C5, 1);
    // D: the shader-resource split of the chip
    if (g2) run(s, 0x2363, 0x2363, 0x4000);
    run(s, 0x2300, 0x2305, 0);
    run(s, 0x2310, 0x231F, 0);
    run(s, 0xA22A, 0xA232, 0);
    run(s, 0xA21B, 0xA21F, 0);
    run(s, 0xA235, 0xA235, 0);
    run(s, 0xF3FC, 0xF3FD, 0);
    const SplitRow split = shaderSplit(chip);
    set(s, 0x2300, split.r2300);
    set(s, 0x2301, split.r2301);
    set(s, 0x2302, 0);
    set(s, 0x2303, split.r2303);
    set(s, 0x2304, split.r2304);
    set(s, 0x2305, 0);
    // E
    run(s, 0xA1B7, 0xA1B9, 0);
    run(s, 0xA1B5, 0xA1B5, 0x868);
    if (g2) {
        run(s, 0x244F, 0x244F, 0);
        run(s, 0xA1B2, 0xA1B2, 0);
    }
    // F
    run(s, 0xA104, 0xA104, 7);
    run(s, 0xA10E, 0xA10E, 0);
    if (g2) run(s, 0xA0D5, 0xA0D5, 0x1FF);
    // G
    run(s, 0xA10C, 0xA10D, 0);
    run(s, 0xA34A, 0xA34B, 0);
    run(s, 0xA200, 0xA200, 0);
    run(s, 0xA351, 0xA351, 0);
    run(s, 0xA344, 0xA344, 0);
    run(s, 0x260C, 0x260C, 0);
    // The zeros here and in the two neighbouring registers are placeholders, since each context
    // writes its chip's values over them.
    if (!g2) run(s, 0x260E, 0x260E, 0);
    if (chip != CHIP_IXAR_1A) run(s, 0x260F, 0x260F, 0);
    set(s, 0xA200, 0x497F6);
    set(s, 0xA34A, 0x10FF002);
    set(s, 0xA34B, 7);
    // The flag is read while the image is built, which hwlIxar12Check does before applyChipRules.
    // A set flag gives 0x80, or 0xAA on chip types 17 and 18.
    uint32_t v344 = hwlFlagShadow344 << 7;
    if (chip == CHIP_IXAR_1C || chip == CHIP_IXAR_1D) v344 |= 0x2A;
    set(s, 0xA344, v344);
    // H
    run(s, 0xA105, 0xA108, 0);
    run(s, 0xA202, 0xA202, 0xCC0000);
    run(s, 0xA30C, 0xA30F, 0);
    run(s, 0xA08E, 0xA08E, 0xFFFFFFFF);
    set(s, 0xA30C, 0x1000000);
    set(s, 0xA30F, 0xFFFFFFFF);
    // Chip type 13 has a single register here where the other chips have a run of eight. Group 2
    // takes the last branch, with 0x2687 in place of 0xA109 to 0xA10B.
    if (chip == CHIP_IXAR_1A) {
        run(s, 0xA201, 0xA201, 0x20010001);
        run(s, 0xA109, 0xA10B, 0);
    } else if (isGroup1(chip)) {
        run(s, 0xA1E0, 0xA1E7, 0x20010001);
        run(s, 0xA109, 0xA10B, 0);
    } else {
        run(s, 0xA1E0, 0xA1E7, 0x20010001);
        run(s, 0x2687, 0x2687, 0);
    }
}

}  // namespace

void hwlIxar12InitRangeLists() {
    // A second clearing would lose the ranges of images already built, because those images are
    // not built again and would not add their ranges anew.
    if (rangeListsReady) return;
    rangeListsReady = true;
    hwlRangeListsLayout(hwlIxar12RangeLists, rangeWords);
}

void hwlIxar12AddRegisterRange(uint32_t category, uint32_t firstOffset, uint32_t count) {
    assert(category < REG_CAT_COUNT && rangeListsReady && "range lists cleared before the first image");
    hwlRangeListAdd(&hwlIxar12RangeLists[category], firstOffset, count);
}

HwlRegShadow* hwlIxar12BuildShadow(uint32_t chipType, const void* chipIdentity) {
    bool fresh = false;
    HwlRegShadow* image = hwlRegShadowBegin(&hwlIxar12ShadowList, chipType, &fresh);
    if (!fresh) return image;  // built by an earlier call, or refused by the heap
    const auto* id = static_cast<const HwlChipIdentity*>(chipIdentity);
    // The image is kept by chip type alone, so the revision passed on the first successful call
    // decides its contents for later callers.
    appendGroups(image, chipType, id ? id->chipRevision : 0);
    hwlRegShadowFinish(image);
    return image;
}

// Images and lists are dropped together so that they stay in step. hwlIxar12InitRangeLists must
// run again before the next build.
void hwlIxar12RegShadowReset() {
    hwlRegShadowFreeList(&hwlIxar12ShadowList);
    rangeListsReady = false;
    for (HwlRangeList& l : hwlIxar12RangeLists) l = HwlRangeList{};
}
