// Routines shared by the OBEL-class and IXAR-class layers: the query record every occlusion query
// reads and writes, and the viewport transform both the prepared-stream replays and the render-state
// setters compute.
#pragma once

#include <cstdint>

#include "hwl/mem_ref.h"

// The 48-byte query record: slot index in the result block (0 until begin), ended flag (1 after create
// and after end, 0 while running), the CPU address of the result block, a spare word, then the block's
// memory descriptor as handed to `hwlQueryCreate` (its allocation handle is 0 when no relocation is
// wanted). Made by `hwlQueryCreate`, freed by `hwlFreeBlock`.
struct HwlQueryRecord {
    uint32_t slot;
    uint32_t ended;
    void* cpuAddress;
    uint32_t spare;
    HwlMemRef memory;
};
static_assert(sizeof(HwlQueryRecord) == 48, "the query record is 48 bytes");

// Allocates and fills a query record from the result block's descriptor and CPU address; null when the
// heap refuses (or when no descriptor is given). The caller frees it with `hwlFreeBlock`.
void* hwlQueryCreate(const HwlMemRef* memory, void* cpuAddress);

// Viewport rectangle and depth range as the viewport records hold them.
struct HwlViewportRect {
    float x, y, width, height, nearZ, farZ;
};

// Scale and offset of the viewport transform: half the extent, and the centre.
void hwlComputeViewportScaleOffset(const HwlViewportRect* rect, float* xScale, float* xOffset, float* yScale,
                                   float* yOffset, float* zScale, float* zOffset);
