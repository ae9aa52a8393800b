// Chip types: what the kernel-mode interface makes of the chip family and revision the kernel
// reports, and the fold the graphics-service adapter open applies before choosing a hardware layer.
#ifndef KIV_KMD_CHIP_TYPE_H
#define KIV_KMD_CHIP_TYPE_H

#include <cstdint>

enum ChipType : uint32_t {
    CHIP_OBEL_A = 0,
    CHIP_OBEL_B1 = 1,
    CHIP_OBEL_B2 = 2,
    CHIP_OBEL_B3 = 3,
    CHIP_OBEL_C1 = 4,
    CHIP_OBEL_C2 = 5,
    CHIP_OBEL_C3 = 6,
    CHIP_OBEL_C4 = 7,
    CHIP_OBEL_C5 = 8,
    CHIP_OBEL_D = 9,
    CHIP_OBEL_E = 10,
    CHIP_OBEL_F = 11,
    CHIP_OBEL_G = 12,
    CHIP_IXAR_1A = 13,
    CHIP_OBEL_H = 14,
    CHIP_OBEL_I = 15,
    CHIP_IXAR_1B = 16,
    CHIP_IXAR_1C = 17,
    CHIP_IXAR_1D = 18,
    CHIP_IXAR_2A = 19,
    CHIP_IXAR_1E = 20,
    CHIP_IXAR_2B = 21,
    CHIP_IXAR_2C = 22,
    CHIP_UNSUPPORTED = 23,
    CHIP_IXAR_3A = 24,
    CHIP_IXAR_3B = 25,
    CHIP_UNKNOWN = 26,
};

// The chip type of a (family, revision) pair; CHIP_UNKNOWN for any pair the table does not list.
ChipType osChipTypeFromId(uint32_t asicFamily, uint32_t asicRevision);

// Folds a detected or overridden chip type onto the types that have a hardware layer: variants of
// one generation collapse to the first, and every type without a layer becomes CHIP_UNKNOWN.
ChipType osFoldChipType(uint32_t chipType);

#endif
