// The companion-kind table of wide relocations.
#include "hwl/ixar/relocs.h"

namespace {

struct KindPair {
    uint8_t low;
    uint8_t high;
};

// Shared by both IXAR-class variants.
constexpr KindPair kCommonPairs[] = {
    {0x04, 0x61}, {0x11, 0x63}, {0x12, 0x60}, {0x13, 0x6E}, {0x14, 0x6F}, {0x30, 0x62}, {0x3C, 0x64}, {0x3D, 0x65},
    {0x3E, 0x66}, {0x3F, 0x67}, {0x40, 0x68}, {0x41, 0x69}, {0x42, 0x6A}, {0x43, 0x6B}, {0x44, 0x6C}, {0x45, 0x6D},
};
// Added by variant Y.
constexpr KindPair kVariantYPairs[] = {
    {0x47, 0x76}, {0x52, 0x72}, {0x54, 0x73}, {0x55, 0x74}, {0x57, 0x75}, {0x5F, 0x77},
};

constexpr std::array<uint32_t, HWL_RELOC_LOW_KINDS> unsetTable() {
    std::array<uint32_t, HWL_RELOC_LOW_KINDS> t{};
    t.fill(HWL_RELOC_KIND_UNSET);
    return t;
}

}  // namespace

// Unset until a variant's start-up runs (constant-initialised: no start-up code).
std::array<uint32_t, HWL_RELOC_LOW_KINDS> hwlRelocHighKind = unsetTable();

void hwlRelocHighKindInit(bool variantY) {
    hwlRelocHighKind.fill(HWL_RELOC_KIND_UNSET);
    for (const KindPair& p : kCommonPairs) hwlRelocHighKind[p.low] = p.high;
    if (variantY)
        for (const KindPair& p : kVariantYPairs) hwlRelocHighKind[p.low] = p.high;
}
