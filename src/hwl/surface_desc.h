// The surface description that the graphics-service layer fills and the OBEL-class surface, display,
// copy and tiled-copy entries read: the memory reference, the format and sample count, one level record
// per mip level, and the two display flag bytes. The level record is the one the layout entry fills.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwl/mem_ref.h"

// One mip level of a surface as the layout entry fills it (14 words).
struct MipLevelRecord {
    uint32_t pitch;        // elements
    uint32_t height;       // rows
    uint64_t offset;       // bytes from the surface's start
    uint32_t sliceSize;    // bytes of one face or slice
    uint32_t tiling;       // packed tiling bytes: byte 0 = 1 macro-tiled, byte 1 the micro-tile mode (signed)
    uint32_t width;
    uint32_t levelHeight;
    uint32_t faceBase[6];
};
static_assert(sizeof(MipLevelRecord) == 14 * 4, "MipLevelRecord is 14 words");

constexpr uint32_t HWL_SURFACE_LEVELS = 16;

// Called the surface description where the entries take it; the IXAR-class layout descriptor already
// carries the shorter name. The memory reference must stay first: entries whose table member takes a
// HwlMemRef* are handed the description's first member.
struct HwlSurfaceDescription {
    HwlMemRef memory;
    uint32_t format;        // graphics-service format number
    uint32_t sampleCount;
    MipLevelRecord levels[HWL_SURFACE_LEVELS];
    uint8_t secondAddressPair;  // display: the first flag byte, selects the second display-address pair
    uint8_t immediateFlip;      // display: the second flag byte, asks for an immediate flip
    uint8_t pad[2];
};
static_assert(offsetof(HwlSurfaceDescription, memory) == 0 && offsetof(HwlSurfaceDescription, levels) == 40 &&
                  offsetof(HwlSurfaceDescription, secondAddressPair) == 40 + 16 * 56,
              "the surface description's flag bytes sit right after the level records");

// The description whose memory reference `memory` is (the display entries take the reference).
inline const HwlSurfaceDescription* hwlSurfaceOf(const HwlMemRef* memory) {
    return reinterpret_cast<const HwlSurfaceDescription*>(memory);
}

// An auxiliary buffer to clear: kind 0, 1 or 2, its memory and its size in bytes.
struct HwlAuxBufferDesc {
    uint32_t kind;
    HwlMemRef memory;
    uint32_t size;
};
