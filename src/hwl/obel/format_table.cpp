// Start-up of the OBEL-class per-format records: the image copied over the working table, then each
// format's capability word combined from the columns that apply to the chip type.
#include "hwl/obel/format_table.h"

#include <cstring>

ObelSurfaceFormatInfo hwlObelFormatTable[OBEL_FORMAT_COUNT];

namespace {

// Formats whose second and third codes the chip types 9-12 replace.
constexpr uint32_t kRecodedFormats[] = {21, 28, 35, 42, 71};

uint32_t capabilityWord(uint32_t chipType, uint32_t format) {
    const uint32_t c0 = hwlObelFormatColumns[0][format];
    const uint32_t c1 = hwlObelFormatColumns[1][format];
    const uint32_t c2 = hwlObelFormatColumns[2][format];
    const uint32_t c3 = hwlObelFormatColumns[3][format];
    switch (chipType) {
        case 1: return (c0 | c1) & ~0x400u;
        case 4: case 5: case 6: case 7: return c0 | c1 | c2;
        case 9: case 10: case 11: case 12: return c0 | c1 | c2 | c3;
        case 14: return (c0 | c1 | c2) & ~0x420u;
        case 15: return c0 & ~0x420u;
        default: return c0;  // 0, 2, 3, 8
    }
}

}  // namespace

uint32_t hwlObelBuildFormatCaps(uint32_t chipType) {
    std::memcpy(hwlObelFormatTable, hwlObelFormatImage, sizeof hwlObelFormatTable);
    for (uint32_t i = 0; i < OBEL_FORMAT_COUNT; ++i) hwlObelFormatTable[i].capabilities = capabilityWord(chipType, i);
    if (chipType >= 9 && chipType <= 12) {
        for (uint32_t f : kRecodedFormats) {
            hwlObelFormatTable[f].codeB = 5;
            hwlObelFormatTable[f].codeD = 1;
        }
    }
    return 1;
}
