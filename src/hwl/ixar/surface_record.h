// Surface records of the IXAR-class layout: a texture or render surface as its element format, the
// laid-out base descriptor and its extents in pixels, and the derivation of each mip level with its
// own tile-mode choice. Records are value objects that callers keep in local buffers and copy whole.
#pragma once

#include <cstdint>

#include "hwl/ixar/element_format.h"
#include "hwl/ixar/surface_layout.h"

struct HwlSurfaceRecord {
    int32_t kind;  // always 0 here
    HwlElementFormat format;
    HwlSurfaceDesc base;
    HwlSurfaceDesc planes[4];  // the first is a copy of base; the others stay zero
    int32_t planeWords[4];     // the first: bits per element of the first plane
    int32_t width, height;     // pixels, as the caller gave them
    int32_t depth, samples;    // usable extents of the base descriptor
};

// Lays the base level out with `tileMode` and its fallbacks; returns the tile mode used.
uint32_t hwlSurfaceRecordInit(HwlSurfaceRecord* record, const HwlElementFormat* format, int32_t width,
                              int32_t height, int32_t depth, int32_t samples, uint32_t tileMode, bool depthFlag,
                              const HwlTilingConfig* config);
// Usable extents of the base descriptor back into the record's pixels, depth and samples.
void hwlSurfaceRecordFinish(HwlSurfaceRecord* record);

// The record of mip level `level` of `base` (level 0: a copy of it). The first `count` extents (width,
// height, depth) are halved per level; the first `n` element sizes are rounded up to powers of two.
void hwlDeriveMipDesc(HwlSurfaceRecord* out, const HwlSurfaceRecord* base, int32_t level, int32_t count, int32_t n,
                      const HwlTilingConfig* config);
// Lays out `out`'s descriptor for element sizes {w, h, d} with the padding `pads` added by the power-
// of-two rounding; bank swapping is dropped and macro modes fall back as the level gets small.
uint32_t hwlMipChooseTileMode(const HwlSurfaceRecord* base, uint32_t tileMode, const int32_t sizes[3],
                              const int32_t pads[3], const HwlTilingConfig* config, HwlSurfaceRecord* out);
