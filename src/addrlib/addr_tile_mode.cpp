// Tile-mode table and the shared dimension arithmetic.
#include "addrlib/addr_tile_mode.h"

#include <cassert>

// mode: group, thickness, aspect, bank swap, rotation
const AddrTileModeInfo addrTileModeTable[ADDR_TILE_MODE_COUNT] = {
    /* 0 */ {ADDR_TILE_LINEAR_UNALIGNED, 1, 1, 0, ADDR_ROTATE_NONE},
    /* 1 */ {ADDR_TILE_LINEAR_ALIGNED, 1, 1, 0, ADDR_ROTATE_NONE},
    /* 2 */ {ADDR_TILE_MICRO, 1, 1, 0, ADDR_ROTATE_NONE},
    /* 3 */ {ADDR_TILE_MICRO, 4, 1, 0, ADDR_ROTATE_NONE},
    /* 4 */ {ADDR_TILE_MACRO, 1, 1, 0, ADDR_ROTATE_BANKS},
    /* 5 */ {ADDR_TILE_MACRO, 1, 2, 0, ADDR_ROTATE_BANKS},
    /* 6 */ {ADDR_TILE_MACRO, 1, 4, 0, ADDR_ROTATE_BANKS},
    /* 7 */ {ADDR_TILE_MACRO, 4, 1, 0, ADDR_ROTATE_BANKS},
    /* 8 */ {ADDR_TILE_MACRO, 1, 1, 1, ADDR_ROTATE_BANKS},
    /* 9 */ {ADDR_TILE_MACRO, 1, 2, 1, ADDR_ROTATE_BANKS},
    /* 10 */ {ADDR_TILE_MACRO, 1, 4, 1, ADDR_ROTATE_BANKS},
    /* 11 */ {ADDR_TILE_MACRO, 4, 1, 1, ADDR_ROTATE_BANKS},
    /* 12 */ {ADDR_TILE_MACRO, 1, 1, 0, ADDR_ROTATE_PIPES},
    /* 13 */ {ADDR_TILE_MACRO, 4, 1, 0, ADDR_ROTATE_PIPES},
    /* 14 */ {ADDR_TILE_MACRO, 1, 1, 1, ADDR_ROTATE_PIPES},
    /* 15 */ {ADDR_TILE_MACRO, 4, 1, 1, ADDR_ROTATE_PIPES},
};

const AddrTileModeInfo& addrTileModeInfo(uint32_t mode) {
    return mode < ADDR_TILE_MODE_COUNT ? addrTileModeTable[mode] : addrTileModeTable[0];
}

uint32_t addrRotation(uint32_t mode, uint32_t pipes, uint32_t banks) {
    switch (addrTileModeInfo(mode).rotation) {
    case ADDR_ROTATE_BANKS:
        // An unconfigured bank count rotates by nothing rather than by a wrapped value.
        return banks >= 2 ? pipes * (banks / 2 - 1) : 0;
    case ADDR_ROTATE_PIPES:
        return pipes >= 4 ? pipes / 2 - 1 : 1;
    default:
        return 0;
    }
}

uint32_t addrUnswappedTileMode(uint32_t mode) {
    switch (mode) {
    case 8: return 4;
    case 9: return 5;
    case 10: return 6;
    case 11: return 7;
    case 14: return 12;
    case 15: return 13;
    default: return mode;
    }
}

uint32_t addrNextPow2(uint32_t v) {
    if (v > 0x80000000u) return 0x80000000u;
    uint32_t p = 1;
    while (p < v) p <<= 1;
    return p;
}

uint32_t addrLog2(uint32_t v) {
    uint32_t n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

uint32_t addrRoundUp(uint32_t v, uint32_t align) {
    assert(align != 0 && "alignments are never zero");
    if (addrIsPow2(align)) return (v + align - 1) & ~(align - 1);
    return (v + align - 1) / align * align;
}

uint32_t addrPadDimensions(uint32_t mode, uint32_t pitchAlign, uint32_t* pitch, uint32_t* slices,
                           uint32_t dimensions, bool fixedSlices, bool forceSlicePad, uint32_t* height,
                           uint32_t heightAlign, uint32_t sliceAlign, bool relaxSlicePad) {
    if (dimensions == 0) dimensions = 3;
    *pitch = addrRoundUp(*pitch, pitchAlign);
    if (dimensions > 1) *height = addrRoundUp(*height, heightAlign);
    if (dimensions > 2 || addrIsThick(mode)) {
        bool byFour = fixedSlices && !(relaxSlicePad && !forceSlicePad);
        *slices = addrRoundUp(*slices, byFour ? 4 : sliceAlign);
    }
    return dimensions;
}
