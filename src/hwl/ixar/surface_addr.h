// Where the elements of a laid-out surface live: the packed address of a coordinate for every layout
// kind, the inverse for the micro-tiled colour kind and the wide auxiliary kind, and the CPU read and
// write of single elements of a mapped surface (the element callbacks of the tiled CPU copy).
// These run once per element of a copy: no allocation, 64-bit arithmetic throughout.
#pragma once

#include <cstdint>

#include "hwl/ixar/surface_layout.h"

// Packed address: bitAddress x 512 + (bitsPerElement - 1); bitAddress counts bits from address 0.
constexpr uint64_t HWL_ADDR_INVALID = ~0ull;
inline uint64_t hwlPackedByteAddr(uint64_t packed) { return packed >> 12; }
inline uint32_t hwlPackedBitInByte(uint64_t packed) { return static_cast<uint32_t>(packed >> 9 & 7); }

// 4x4 and 8x8 pipe swizzles ([r][c] = c XOR mask[r]; every row is its own inverse), the bank-swap
// order (Gray code) and the Morton order of an 8x8 micro tile (x bit first).
extern const uint8_t HWL_PIPE_SWIZZLE_4[4][4];
extern const uint8_t HWL_PIPE_SWIZZLE_8[8][8];
extern const uint8_t HWL_BANK_SWAP_ORDER[8];
extern const uint8_t HWL_MORTON_8X8[64];  // index y x 8 + x

uint32_t hwlPipeOfTile(const HwlSurfaceDesc* desc, uint64_t tileX, uint64_t tileY);
uint32_t hwlBankOfTile(const HwlSurfaceDesc* desc, uint64_t tileX, uint64_t tileY);

// Packed address of (x, y, slice, sample), origins added. bitOffset moves within the element (the byte
// loop of odd-size elements); xorMask is XORed into the bit address. A descriptor of a kind without
// addressing gives HWL_ADDR_INVALID.
uint64_t hwlSurfaceAddrFromCoord(const HwlSurfaceDesc* desc, int32_t y, int64_t x, int32_t slice, int32_t sample,
                                 uint32_t bitOffset, uint64_t xorMask);
// Inverse for LAYOUT_MICRO_THIN and LAYOUT_AUX_WIDE, origins subtracted. Other kinds: false and zeros.
bool hwlSurfaceCoordFromAddr(int32_t* x, int32_t* y, int32_t* slice, int32_t* sample, uint64_t packed,
                             const HwlSurfaceDesc* desc);

// One element between `surface` (the mapped data of desc, starting at baseAddr) and `source` /
// `destination`; return the element size in bytes. An element that would fall outside the surface's
// sizeBytes is not touched (a read then gives zeros).
int32_t hwlWriteElement(void* surface, const HwlSurfaceDesc* desc, int32_t x, int32_t y, int32_t slice,
                        int32_t sample, int32_t byteSwap, const void* source);
int32_t hwlReadElement(const void* surface, const HwlSurfaceDesc* desc, void* destination, int32_t x, int32_t y,
                       int32_t slice, int32_t sample, int32_t byteSwap);

// The tiled copy's callbacks: the descriptor's cpuAddr and byteSwap.
int32_t hwlElementWriteCallback(const void* linear, int32_t x, int32_t y, int32_t slice, int32_t sample,
                                const HwlSurfaceDesc* desc);
int32_t hwlElementReadCallback(void* linear, int32_t x, int32_t y, int32_t slice, int32_t sample,
                               const HwlSurfaceDesc* desc);
