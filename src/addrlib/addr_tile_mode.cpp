// Tile-mode table, the shared dimension arithmetic, micro-tile orders and linear addressing.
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
    // The index is unsigned, so this one comparison covers every value outside the table. Callers
    // that must refuse such a mode, as checkSurface does, compare it with ADDR_TILE_MODE_COUNT
    // themselves.
    return mode < ADDR_TILE_MODE_COUNT ? addrTileModeTable[mode] : addrTileModeTable[0];
}

// The amount is in channel units, bank x pipes + pipe: macroAddress multiplies it by the slab
// number and adds it to the swizzle. With 4 pipes and 8 banks, modes 4-11 give 4 x 3 = 12, a step
// of three whole banks.
uint32_t addrRotation(uint32_t mode, uint32_t pipes, uint32_t banks) {
    switch (addrTileModeInfo(mode).rotation) {
    case ADDR_ROTATE_BANKS:
        // An unconfigured bank count rotates by nothing rather than by a wrapped value.
        return banks >= 2 ? pipes * (banks / 2 - 1) : 0;
    case ADDR_ROTATE_PIPES:
        // 8 pipes give 3 and 4 give 1. Below 4 the subtraction would yield 0 or wrap, so the step
        // is held at 1.
        return pipes >= 4 ? pipes / 2 - 1 : 1;
    default:
        return 0;
    }
}

// Each pair shares thickness, aspect and rotation in the table and differs only in bankSwap, so
// the cases must follow any change to the macro rows.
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
    // Past this limit p would be shifted out to 0 and the loop below would never end.
    if (v > 0x80000000u) return 0x80000000u;
    uint32_t p = 1;
    while (p < v) p <<= 1;
    return p;
}

// Rounds down, 6 giving 2, so the result is an exact shift count only for powers of two.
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
    // The mask works only for powers of two. An alignment of 96 takes the division below, where
    // 100 becomes 195 / 96 * 96 = 192.
    if (addrIsPow2(align)) return (v + align - 1) & ~(align - 1);
    return (v + align - 1) / align * align;
}

uint32_t addrPadDimensions(uint32_t mode, uint32_t pitchAlign, uint32_t* pitch, uint32_t* slices,
                           uint32_t dimensions, bool fixedSlices, bool forceSlicePad, uint32_t* height,
                           uint32_t heightAlign, uint32_t sliceAlign, bool relaxSlicePad) {
    if (dimensions == 0) dimensions = 3;
    *pitch = addrRoundUp(*pitch, pitchAlign);
    if (dimensions > 1) *height = addrRoundUp(*height, heightAlign);
    // A thick micro tile spans four slices, so thick modes pad slices even for one or two
    // dimensions.
    if (dimensions > 2 || addrIsThick(mode)) {
        // forceSlicePad matters only when relaxSlicePad is set, where it restores the rounding to
        // 4. That rounding replaces sliceAlign: 6 slices with sliceAlign 1 become 8 with it and
        // stay 6 without.
        bool byFour = fixedSlices && !(relaxSlicePad && !forceSlicePad);
        *slices = addrRoundUp(*slices, byFour ? 4 : sliceAlign);
    }
    return dimensions;
}

namespace {

// Sources of the six micro-tile index bits: (coordinate << 2) | bit, coordinate 0 = x, 1 = y.
constexpr uint8_t X(uint8_t bit) { return bit; }
constexpr uint8_t Y(uint8_t bit) { return 4 | bit; }

// The values index the rows of kMicroOrder, so both must keep the same order.
enum MicroOrder { ORDER_INTERLEAVED, ORDER_8, ORDER_16, ORDER_32, ORDER_64, ORDER_128, ORDER_COUNT };

// Rows list the source of index bit 0 first. Each row uses all six sources once, which makes the
// mapping reversible. In the 8-bit row, x = 5, y = 2 sets index bits 0, 2 and 3, giving 13.
const uint8_t kMicroOrder[ORDER_COUNT][6] = {
    /* interleaved */ {X(0), Y(0), X(1), Y(1), X(2), Y(2)},
    /* 8 bits */ {X(0), X(1), X(2), Y(1), Y(0), Y(2)},
    /* 16 bits */ {X(0), X(1), X(2), Y(0), Y(1), Y(2)},
    /* 32 bits and any size without its own order */ {X(0), X(1), Y(0), X(2), Y(1), Y(2)},
    /* 64 bits */ {X(0), Y(0), X(1), X(2), Y(1), Y(2)},
    /* 128 bits */ {Y(0), X(0), X(1), X(2), Y(1), Y(2)},
};

const uint8_t* microOrder(uint32_t bits, bool interleaved) {
    if (interleaved) return kMicroOrder[ORDER_INTERLEAVED];
    switch (bits) {
    case 8: return kMicroOrder[ORDER_8];
    case 16: return kMicroOrder[ORDER_16];
    case 64: return kMicroOrder[ORDER_64];
    case 128: return kMicroOrder[ORDER_128];
    default: return kMicroOrder[ORDER_32];
    }
}

}  // namespace

uint32_t addrMicroTileIndex(uint32_t x, uint32_t y, uint32_t z, uint32_t bits, bool thick, bool interleaved) {
    const uint8_t* order = microOrder(bits, interleaved);
    uint32_t i = 0;
    // Only the low three bits of x and y are picked, so surface coordinates can be passed
    // unreduced.
    for (uint32_t n = 0; n < 6; ++n) i |= (((order[n] & 4) ? y : x) >> (order[n] & 3) & 1) << n;
    if (thick) i |= (z & 3) << 6;
    return i;
}

// Bits of p above the sixth are ignored, so z has to be taken from the position separately.
void addrMicroTilePosition(uint32_t p, uint32_t bits, bool interleaved, uint32_t* x, uint32_t* y) {
    const uint8_t* order = microOrder(bits, interleaved);
    *x = 0;
    *y = 0;
    for (uint32_t n = 0; n < 6; ++n) {
        const uint32_t v = (p >> n & 1) << (order[n] & 3);
        if (order[n] & 4) *y |= v; else *x |= v;
    }
}

namespace {

uint64_t linearSliceBits(uint32_t bits, uint32_t pitch, uint32_t height) {
    const uint64_t sliceBits = uint64_t(pitch) * height * bits;
    // A 1-bit slice of pitch 10 and height 3 holds 30 bits and takes up 32.
    return bits == 1 ? (sliceBits + 7) & ~uint64_t(7) : sliceBits;
}

}  // namespace

void addrLinearAddressFromCoord(uint32_t x, uint32_t y, uint32_t slice, uint32_t bits, uint32_t pitch,
                                uint32_t height, uint64_t* address, uint32_t* bitPosition) {
    // In that slice size, slice 1, y 1, x 2 is bit 32 + 12 = 44, hence byte 5, bit 4.
    const uint64_t b = slice * linearSliceBits(bits, pitch, height) + (uint64_t(y) * pitch + x) * bits;
    *address = b / 8;
    *bitPosition = uint32_t(b % 8);
}

void addrLinearCoordFromAddress(uint64_t address, uint32_t bitPosition, uint32_t bits, uint32_t pitch,
                                uint32_t height, uint32_t* x, uint32_t* y, uint32_t* slice) {
    assert(bits != 0 && pitch != 0 && height != 0 && "linear surfaces are checked first");
    const uint64_t b = address * 8 + bitPosition;
    // Slices are found with the same byte rounding the address side gives 1-bit slices.
    const uint64_t sliceBits = linearSliceBits(bits, pitch, height);
    const uint64_t rowBits = uint64_t(pitch) * bits;
    // Bit 44 leaves 12 here, which reads back as row 1, column 2.
    const uint64_t r = b % sliceBits;
    *slice = uint32_t(b / sliceBits);
    *y = uint32_t(r / rowBits);
    *x = uint32_t((r % rowBits) / bits);
}
