// The per-GPU surface record of a graphics-service memory object (984 bytes, 246 words): the layer
// writes it and every hardware-layer surface, copy, texture and constant-buffer entry reads it. The mip
// levels are part of it; words that the hardware layer knows by other names are noted at their field.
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

// Surface kinds of a memory object.
enum MemSurfaceKind : uint32_t {
    MEM_SURFACE_2D = 0,
    MEM_SURFACE_VOLUME = 1,
    MEM_SURFACE_CUBE = 2,
    MEM_SURFACE_ARRAY = 3,
};

struct MemSurfaceRecord {
    HwlMemRef memory;       // words 0-7: allocation, GPU base and offset, flags
    uint32_t format;        // graphics-service format number
    uint32_t formatFlag;    // the format's flag word; the texture entries read 1 as signed
    uint32_t surfaceFlag;   // the descriptor's surface flag; the texture and target entries' number format
    uint32_t sampleCount;
    uint32_t depth;         // faces, depth or array count
    uint32_t mipCount;
    MipLevelRecord levels[HWL_SURFACE_LEVELS];  // words 14-237, filled by the layout entry
    uint32_t faceIndex;
    uint32_t hwWords[3];    // the hardware layer's own
    uint32_t kind;          // MemSurfaceKind
    uint32_t width;         // elements
    uint32_t height;
    uint8_t secondAddressPair;  // display: selects the second display-address pair
    uint8_t immediateFlip;      // display: asks for an immediate flip
    uint8_t pad[2];
};

static_assert(sizeof(MemSurfaceRecord) == 984, "the surface record of a memory object is 984 bytes");
static_assert(offsetof(MemSurfaceRecord, memory) == 0 && offsetof(MemSurfaceRecord, levels) == 14 * 4 &&
                  offsetof(MemSurfaceRecord, faceIndex) == 238 * 4 && offsetof(MemSurfaceRecord, kind) == 242 * 4,
              "the surface record's words sit where every reader takes them");

// Byte 2 of level 0's packed tiling word: the tile index (signed).
inline int8_t hwlSurfaceTileIndex(const MemSurfaceRecord& r) { return static_cast<int8_t>(r.levels[0].tiling >> 16); }
// The bytes of one face or slice of level 0 (pitch x height x bytes per element).
inline uint32_t hwlSurfaceByteSize(const MemSurfaceRecord& r) { return r.levels[0].sliceSize; }
