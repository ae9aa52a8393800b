// Surface entries of the IXAR-class layer: the layout of a surface with all its mip levels, the size
// and register words of a render target's auxiliary buffers, the depth/stencil clear values, the table
// that maps the wide auxiliary surface onto the nibble surface, the CPU clear of an auxiliary buffer,
// the element-by-element CPU copy between linear memory and a mapped tiled surface, and the filler of
// the surface sub-table. Only the clear values write packets (one group); the rest fill records the
// caller owns and report no failure.
#pragma once

#include <cstdint>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/ixar/hw_context.h"
#include "hwl/ixar/surface_layout.h"
#include "hwl/ixar/surface_record.h"

// Tile code: byte 0 = 1 for macro-tiled modes, byte 1 = 1 for tiled modes, byte 2 = tile mode.
constexpr uint32_t hwlTileCodeOfMode(uint32_t mode) {
    return mode == 0 ? 0 : mode == 1 ? 0x10000 : mode <= 3 ? (mode << 16 | 0x100) : (mode << 16 | 0x101);
}
constexpr uint32_t hwlTileModeOfCode(uint32_t code) { return code >> 16 & 0xFF; }
extern const uint8_t HWL_TILE_MODE_FALLBACK[16];
extern const uint8_t HWL_THIN_TILE_MODE[16];

// Per mip level, 14 words.
struct HwlLevelInfo {
    uint32_t pitch;
    uint32_t height;
    uint32_t offsetLow, offsetHigh;  // from the surface start
    uint32_t sliceBytes;             // x samples
    uint32_t tileCode;
    uint32_t width, levelHeight;     // pixels
    uint32_t swizzle[6];             // per face: channel x groupBytes, a multiple of 256
};
static_assert(sizeof(HwlLevelInfo) == 14 * 4, "a level record is 14 words");

// Dimension kinds and usages of the layout entry.
constexpr uint32_t HWL_DIM_3D = 1, HWL_DIM_ARRAY = 2;
constexpr uint32_t HWL_USAGE_DEPTH = 4, HWL_USAGE_MAYBE_DEPTH = 5;

// Entry 0: returns the total size; `tileCode` is normalised and set to the code of the base level.
uint64_t hwlComputeSurfaceLayout(HwlContext* context, uint32_t format, uint32_t dimension, uint32_t usage,
                                 uint32_t flagE, uint32_t width, uint32_t height, uint32_t* tileCode,
                                 uint32_t samples, uint32_t, uint32_t depth, uint32_t levelCount,
                                 HwlLevelInfo* levels, uint32_t* baseAlign, uint32_t* outWord, uint32_t);

// The fields of a graphics-service surface record that an auxiliary buffer's record is given.
struct HwlAuxSurfaceRecord {
    uint32_t format;       // graphics-service format number
    uint32_t depth, count1, count2;
    uint32_t height, pitch;
    uint32_t size;
    uint32_t allocIndex;
    uint8_t tileCode[3];   // bytes 0-2 of the tile code
    uint8_t pad;
    uint32_t offsets[4];
};

// Entry 1, in the form that refuses wide masks of 7680 pixels or more and in the form without limit.
uint32_t hwlAuxBufferLimited(HwlContext* context, uint32_t kind, const HwlSurfaceRecord* target, uint32_t tileCode,
                             uint32_t samples, uint32_t, uint32_t* baseAlign, uint32_t* pitch, uint32_t* height,
                             HwlAuxSurfaceRecord* record, uint32_t registerWords[2]);
uint32_t hwlAuxBufferUnlimited(HwlContext* context, uint32_t kind, const HwlSurfaceRecord* target, uint32_t tileCode,
                               uint32_t samples, uint32_t, uint32_t* baseAlign, uint32_t* pitch, uint32_t* height,
                               HwlAuxSurfaceRecord* record, uint32_t registerWords[2]);

// Entry 3: the depth clear (float bits) and the stencil clear (low byte).
void hwlSetClearValues(HwlContext* context, uint32_t, float depth, uint32_t stencil);
// Entry 4: shadowed context register 0x34A (kind 0) or 0x34B (kind 1): bits 0-2 := low, bits 4-11 :=
// middle, bits 12-19 := high, bit 24 := enable; every other bit keeps its value. Another kind writes
// nothing.
void hwlSetCtxReg34A(HwlContext* context, uint32_t kind, uint32_t enable, uint32_t low, uint32_t middle,
                     uint32_t high);

// Entry 5: table holds 512 x units words, units from the wide surface of width x height.
struct HwlMaskRemapRequest {
    uint32_t width, height;
    uint32_t* table;
};
// Words the table of a width x height target needs.
uint32_t hwlMaskRemapTableWords(HwlContext* context, uint32_t width, uint32_t height);
uint32_t hwlBuildMaskRemapTable(HwlContext* context, const HwlMaskRemapRequest* request);

// Entry 6.
struct HwlAuxBufferRecord {
    uint32_t kind;
    uint32_t size;
    void* cpuAddress;
};
void hwlClearAuxBuffer(HwlContext* context, const HwlAuxBufferRecord* buffer, uint32_t skip, uint32_t);

// The surface fields the CPU copy reads.
struct HwlCpuCopySurface {
    uint32_t format;          // graphics-service format number
    uint32_t width, height, samples;
    uint32_t tileMode;
    uint32_t address;         // current allocation address, 256-byte units
    uint32_t stencilAddress;  // 256-byte units
};
struct HwlCopyRect {
    uint32_t x, unused, width, rows;
};
constexpr uint32_t HWL_COPY_FROM_SURFACE = 1;
constexpr uint32_t HWL_COPY_KIND_DEPTH = 4;
// The entry after the counter sub-table: one 32-bit slot of `linear` per element, rows packed.
void hwlCopyTiledCpu(HwlContext* context, uint32_t direction, uint32_t kind, const HwlCpuCopySurface* surface,
                     const void*, void* cpuAddress, void* linear, const HwlCopyRect* rect);

// The tiling configuration of the context's variant.
const HwlTilingConfig* hwlContextTilingConfig(const HwlContext* context);

// The surface sub-table and the surface limit group of HwlCaps (first group, per-format capability
// words, second group). versionWord is the adapter's private version word: entry 15 needs 3 or more.
void hwlIxar12FillSurfaceFuncs(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, uint32_t versionWord,
                               const HwlFormatInfo* formats);
void hwlIxar3FillSurfaceFuncs(HwlFuncTable* table, HwlCaps* caps, uint32_t versionWord, const HwlFormatInfo* formats);
