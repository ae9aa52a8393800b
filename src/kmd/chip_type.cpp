/*
 * Maps a family and revision pair to a chip type by scanning a constant table, and separately
 * reduces a chip type to the smaller set used to choose a hardware layer. The two steps are
 * independent: the fold takes a plain number, so it also accepts values that never came from the
 * table.
 */
#include "kmd/chip_type.h"

namespace {

// As a last revision this leaves the range open upwards.
constexpr uint32_t kAny = 0xFFFFFFFFu;

// One row per family and revision range; families listed together share their rows.
struct ChipRow {
    uint8_t family[3];  // 0 = unused place
    uint32_t firstRevision;
    uint32_t lastRevision;
    ChipType type;
};

// Both range ends are inclusive, and ranges of the same family do not overlap, so row order does
// not affect the result. Gaps are unknown: family 60 matches revision 5 but not 6.
const ChipRow kChipRows[] = {
    {{26, 27, 28}, 0, 1, CHIP_OBEL_I},
    {{29, 65, 0}, 0, 2, CHIP_OBEL_H},
    {{44, 52, 53}, 0, 3, CHIP_OBEL_A},
    {{45, 46, 0}, 0, 5, CHIP_OBEL_B1},
    {{54, 55, 0}, 0, 4, CHIP_OBEL_B3},
    {{56, 57, 0}, 1, 2, CHIP_OBEL_C1},
    {{56, 57, 0}, 21, 21, CHIP_OBEL_C3},
    {{56, 57, 0}, 11, 11, CHIP_OBEL_C4},
    {{56, 57, 0}, 31, 32, CHIP_OBEL_C4},
    {{58, 59, 0}, 0, 4, CHIP_OBEL_C5},
    {{60, 61, 0}, 0, 5, CHIP_OBEL_E},
    {{60, 61, 0}, 11, 13, CHIP_OBEL_E},
    {{60, 61, 0}, 21, 25, CHIP_OBEL_G},
    {{60, 61, 0}, 28, 28, CHIP_OBEL_G},
    {{60, 61, 0}, 41, 42, CHIP_OBEL_G},
    {{62, 63, 0}, 0, 10, CHIP_OBEL_F},
    {{62, 63, 0}, 71, 71, CHIP_OBEL_F},
    {{62, 63, 0}, 81, 82, CHIP_OBEL_F},
    {{62, 63, 0}, 11, 13, CHIP_OBEL_D},
    {{62, 63, 0}, 21, 24, CHIP_OBEL_D},
    {{62, 63, 0}, 31, 32, CHIP_OBEL_D},
    {{62, 63, 0}, 41, 42, CHIP_OBEL_D},
    {{70, 0, 0}, 0, 3, CHIP_IXAR_1A},
    {{71, 72, 0}, 0, 5, CHIP_IXAR_1C},
    {{71, 72, 0}, 61, 61, CHIP_IXAR_1C},
    {{71, 72, 0}, 21, 27, CHIP_IXAR_1B},
    {{71, 72, 0}, 81, 81, CHIP_IXAR_1B},
    {{71, 72, 0}, 41, 42, CHIP_IXAR_1E},
    {{75, 0, 0}, 0, 19, CHIP_IXAR_1D},
    {{81, 82, 0}, 1, 20, CHIP_IXAR_2A},
    {{81, 82, 0}, 21, 40, CHIP_IXAR_2B},
    {{81, 82, 0}, 41, kAny, CHIP_IXAR_2C},
    {{85, 0, 0}, 0, 17, CHIP_UNSUPPORTED},
    {{90, 91, 0}, 0, kAny, CHIP_IXAR_3A},
};

bool HasFamily(const ChipRow& row, uint32_t family) {
    // Skipping 0 matters because family 0 would otherwise match the unused places; with revision 0
    // it would come out as CHIP_OBEL_H.
    for (uint8_t f : row.family)
        if (f != 0 && f == family) return true;
    return false;
}

}  // namespace

ChipType osChipTypeFromId(uint32_t asicFamily, uint32_t asicRevision) {
    for (const ChipRow& row : kChipRows)
        if (HasFamily(row, asicFamily) && asicRevision >= row.firstRevision && asicRevision <= row.lastRevision)
            return row.type;
    return CHIP_UNKNOWN;
}

ChipType osFoldChipType(uint32_t t) {
    if (t == CHIP_OBEL_A) return CHIP_OBEL_A;
    // These range tests rely on the numeric order of the enumerators, so renumbering ChipType
    // changes the fold. For example, CHIP_OBEL_C4 is 7, lies within 4 to 8 and becomes
    // CHIP_OBEL_C1.
    if (t >= CHIP_OBEL_B1 && t <= CHIP_OBEL_B3) return CHIP_OBEL_B1;
    if (t >= CHIP_OBEL_C1 && t <= CHIP_OBEL_C5) return CHIP_OBEL_C1;
    if (t >= CHIP_OBEL_D && t <= CHIP_IXAR_2C) return static_cast<ChipType>(t);
    if (t == CHIP_IXAR_3A || t == CHIP_IXAR_3B) return static_cast<ChipType>(t);
    // CHIP_UNSUPPORTED ends here too, as does any number above the enumeration.
    return CHIP_UNKNOWN;
}
