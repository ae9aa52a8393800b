// OBEL-class processor copy out of a mapped tiled surface: every element's address is computed from the
// surface's tiling word and sample count, or from its swizzle descriptor where the surface got a
// swizzled layout, and the elements land tightly packed in linear memory.
#pragma once

#include <cstdint>

#include "hwl/obel/tiled_layout.h"
#include "hwl/surface_desc.h"

struct HwlContext;

struct ObelCopyRect {
    uint32_t x, y, width, height;
};

// Byte address of element (x, y) of a tiled level (tiling word: byte 0 = 1 macro-tiled, byte 1 the
// micro-tile mode); false for a (mode, element size) pair that has no tiled address.
bool hwlObelTiledOffset(uint32_t base, int32_t pitch, uint32_t tiling, int32_t x, int32_t y, uint32_t bytes,
                        uint32_t* address);
// The element's address by descriptor, sample layout, linear or tiled layout; false when it has none.
bool hwlObelElementAddress(uint32_t base, uint32_t bytes, const ObelSwizzleDesc* desc, uint32_t tiling,
                           uint32_t sampleLayout, int32_t x, int32_t pitch, int32_t y, uint32_t samples,
                           uint32_t* address);
// The copy entry: reads the rectangle of `surface` (a HwlSurfaceDescription mapped at `mapped`) into
// `linear`, row after row. A surface whose layout has no element addresses copies nothing; the direction
// is not read (the copy always reads the surface).
void hwlObelCopyTiledCpu(HwlContext* context, uint32_t direction, uint32_t sampleLayout, const void* surface,
                         const void* swizzle, void* mapped, void* linear, const void* rect);
