// OBEL-class surface entries: clear colour and depth/stencil clear values, auxiliary-buffer clears,
// the GPU copies through the chip's 2D engine (a rectangle between two surfaces, a linear copy of any
// length) and the tile-size queries. Surfaces are HwlSurfaceDescription records.
#pragma once

#include <cstdint>

#include "hwl/mem_ref.h"
#include "hwl/surface_desc.h"

struct HwlContext;

// Relocation kinds of the 2D-engine source and destination addresses.
constexpr uint32_t OBEL_RELOC_COPY_SOURCE = 0xB000400;
constexpr uint32_t OBEL_RELOC_COPY_DEST = 0xC000C00;
constexpr uint32_t OBEL_COPY_CHUNK_BYTES = 0x100000;
constexpr uint32_t OBEL_AUX_MARK_TAG = 0x1337F55D;

// Entry 2: `colour` points to four floats; formats without clear support write nothing.
void hwlObelSetClearColor(HwlContext* context, uint32_t format, void* colour);
// Entry 3: the compressed depth code, then register 0x13CA for the depth format.
void hwlObelSetClearValues(HwlContext* context, uint32_t depthFormat, float depth, uint32_t stencil);
// Entry 6: fills the buffer of a 16-word HwlAuxBlock (kind, GPU address, size); `withMarker` wraps the fill in a marked group.
void hwlObelClearAuxBuffer(HwlContext* context, const void* buffer, uint32_t valueSelector, uint32_t withMarker);
// The rectangle copy between two surfaces (slice, level, x, y on each side).
void hwlObelCopyRect(HwlContext* context, uint32_t width, uint32_t height, const HwlSurfaceDescription* source,
                     uint32_t sourceSlice, uint32_t sourceLevel, uint32_t sourceX, uint32_t sourceY,
                     const HwlSurfaceDescription* destination, uint32_t destSlice, uint32_t destLevel, uint32_t destX,
                     uint32_t destY);
// Entry 7: a linear staging rectangle (`source` a HwlMemRef, `sourcePitch` elements, `format`) into
// level and slice of the surface at (x, y); answers 0.
uint32_t hwlObelUploadRect(HwlContext* context, void* surface, uint32_t level, uint32_t slice, uint32_t x, uint32_t y,
                           uint32_t width, uint32_t height, const void* source, uint32_t sourcePitch, uint32_t format,
                           uint32_t flags, uint32_t reserved);
// Entry 8: bytes from one memory reference to another in predicated 2D copies.
void hwlObelCopyMemory(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const HwlMemRef* source,
                       const HwlMemRef* destination);
// Entries 9-11: byte offset of (x, y) in a level's tile layout, and the two tile sizes; 0 for a tiling
// class or element size the tile table does not list.
uint64_t hwlObelTileOffset(HwlContext* context, void* surface, uint32_t level, uint32_t x, uint32_t y);
uint32_t hwlObelTileSizeB(HwlContext* context, void* surface, uint32_t level);
uint32_t hwlObelTileSizeA(HwlContext* context, void* surface, uint32_t level);

// The half float of the clear values: flushes small values to 0, saturates large ones to 0x7FFF.
uint32_t hwlObelHalfFloat(float x);
