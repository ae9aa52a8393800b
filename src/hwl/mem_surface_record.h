// The per-GPU surface record of a graphics-service memory object (984 bytes), as the hardware layer's
// texture and constant-buffer entries read it. The graphics-service layer owns and fills it; the words
// after the named fields are its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwl/mem_ref.h"

// Surface kinds of a memory object.
enum MemSurfaceKind : uint32_t {
    MEM_SURFACE_2D = 0,
    MEM_SURFACE_VOLUME = 1,
    MEM_SURFACE_CUBE = 2,
    MEM_SURFACE_ARRAY = 3,
};

struct MemSurfaceRecord {
    HwlMemRef memory;       // allocation, GPU base and offset, flags
    uint32_t format;        // graphics-service format number
    uint32_t signWord;      // 1 = signed
    uint32_t numberFormat;
    uint32_t sampleCount;
    uint32_t depth;         // depth or array count
    uint32_t mipCount;
    uint32_t pitch;
    uint32_t byteSize;      // pitch x height x bytes per element
    uint8_t tileIndex;
    uint8_t pad[3];
    uint32_t faceOffsets[6];
    uint64_t mipOffset;
    uint32_t faceMipOffsets[6];
    uint32_t faceIndex;
    uint32_t kind;          // MemSurfaceKind
    uint32_t width;
    uint32_t height;
    uint32_t rest[211];
};

static_assert(sizeof(MemSurfaceRecord) == 984, "the surface record of a memory object is 984 bytes");
static_assert(offsetof(MemSurfaceRecord, memory) == 0, "the surface record starts with its memory reference");
