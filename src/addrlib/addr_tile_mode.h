// Tile modes and the arithmetic both library generations share: the per-mode table, power-of-two
// helpers, the padding of surface dimensions to their alignments, the micro-tile element orders
// and linear addressing.
#pragma once

#include <cstdint>

enum : uint32_t { ADDR_TILE_MODE_COUNT = 16 };

struct AddrTileModeInfo {
    uint8_t group;      // AddrTileGroup
    uint8_t thickness;  // 1 or 4
    uint8_t aspect;     // macro-tile aspect, 1 for the other groups
    uint8_t bankSwap;   // 1 for the bank-swapped macro modes
    uint8_t rotation;   // AddrRotation: slice rotation per slab of the macro modes
};

enum AddrTileGroup : uint8_t {
    ADDR_TILE_LINEAR_UNALIGNED,
    ADDR_TILE_LINEAR_ALIGNED,
    ADDR_TILE_MICRO,
    ADDR_TILE_MACRO,
};

enum AddrRotation : uint8_t {
    ADDR_ROTATE_NONE,
    ADDR_ROTATE_BANKS,  // pipes x (banks / 2 - 1)
    ADDR_ROTATE_PIPES,  // pipes >= 4 ? pipes / 2 - 1 : 1
};

extern const AddrTileModeInfo addrTileModeTable[ADDR_TILE_MODE_COUNT];

// Attributes of a mode; a mode outside the table reads as linear with thickness 1.
const AddrTileModeInfo& addrTileModeInfo(uint32_t mode);

inline uint32_t addrThickness(uint32_t mode) { return addrTileModeInfo(mode).thickness; }
inline bool addrIsThick(uint32_t mode) { return addrThickness(mode) == 4; }
inline bool addrIsMacroTiled(uint32_t mode) { return addrTileModeInfo(mode).group == ADDR_TILE_MACRO; }
inline bool addrIsBankSwapped(uint32_t mode) { return addrTileModeInfo(mode).bankSwap != 0; }

// Slice rotation amount per slab of a mode for the given pipe and bank counts (0 for non-macro modes).
uint32_t addrRotation(uint32_t mode, uint32_t pipes, uint32_t banks);

// 8 -> 4, 9 -> 5, 10 -> 6, 11 -> 7, 14 -> 12, 15 -> 13; any other mode unchanged.
uint32_t addrUnswappedTileMode(uint32_t mode);

// Smallest power of two >= v, at least 1; above 2^31 gives 2^31.
uint32_t addrNextPow2(uint32_t v);
// Number of halvings while v is above 1 (0 for 0 and 1).
uint32_t addrLog2(uint32_t v);
inline bool addrIsPow2(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
// v rounded up to a multiple of align (align nonzero).
uint32_t addrRoundUp(uint32_t v, uint32_t align);

// Pads pitch, height and slices to their alignments. dimensions 0 means 3; height is padded when
// dimensions > 1, slices when dimensions > 2 or the mode is thick. relaxSlicePad is the library's
// ADDR_LIB_RELAX_SLICE_PAD. Returns the dimension count used.
uint32_t addrPadDimensions(uint32_t mode, uint32_t pitchAlign, uint32_t* pitch, uint32_t* slices,
                           uint32_t dimensions, bool fixedSlices, bool forceSlicePad, uint32_t* height,
                           uint32_t heightAlign, uint32_t sliceAlign, bool relaxSlicePad);

// Index of element (x, y, z) inside its micro tile: 6 bits from the low bits of x and y in the
// interleaved order or the element-size order, and for thick modes z0, z1 as bits 6 and 7.
uint32_t addrMicroTileIndex(uint32_t x, uint32_t y, uint32_t z, uint32_t bitsPerElement, bool thick,
                            bool interleaved);
// The inverse for the low 6 bits: (x, y) inside the micro tile of position p.
void addrMicroTilePosition(uint32_t p, uint32_t bitsPerElement, bool interleaved, uint32_t* x, uint32_t* y);

// Linear addressing; bits, pitch and height nonzero. 1-bit slices start on a byte.
void addrLinearAddressFromCoord(uint32_t x, uint32_t y, uint32_t slice, uint32_t bitsPerElement, uint32_t pitch,
                                uint32_t height, uint64_t* address, uint32_t* bitPosition);
void addrLinearCoordFromAddress(uint64_t address, uint32_t bitPosition, uint32_t bitsPerElement, uint32_t pitch,
                                uint32_t height, uint32_t* x, uint32_t* y, uint32_t* slice);
