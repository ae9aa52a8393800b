// GPU memory copies of the IXAR-class layer: on the main command buffer through the command
// processor's DMA (the CP_DMA packet, or its register form on chips without the packet), and on the
// separate DMA engine's buffer (linear copies and copies between linear memory and tiled surfaces).
// Sizes are in bytes; the references are copied at entry, so callers' records are left as they are.
// Every copy is written in packet groups of its buffer and may submit it at a group's close.
#pragma once

#include <cstdint>

#include "hwl/ixar/hw_context.h"
#include "hwl/mem_ref.h"

// High-part ids of the companion entries of wide relocations.
constexpr uint32_t HWL_RELOC_HIGH_CP_DMA = 0x61;
constexpr uint32_t HWL_RELOC_HIGH_DMA_SOURCE = 0x73;
constexpr uint32_t HWL_RELOC_HIGH_DMA_DESTINATION = 0x74;
constexpr uint32_t HWL_RELOC_HIGH_DMA_LINEAR = 0x75;

constexpr uint32_t HWL_CP_DMA_MAX_CHUNK = 0x1FFFFF;       // bytes of one CP_DMA packet
constexpr uint32_t HWL_CP_DMA_DWORDS_MAX_CHUNK = 0x10000;  // bytes of one dword-count packet
constexpr uint32_t HWL_COPY_PACKETS_PER_GROUP = 256;

// The fields of a graphics-service surface record that the tiled DMA copies read.
struct HwlDmaSurface {
    HwlMemRef memory;        // allocation, base, offset and flags
    uint32_t format;         // graphics-service format number
    uint32_t pitch;          // elements
    uint32_t height;         // rows
    uint32_t tileMode;       // byte 2 of the tile code
    uint32_t pitchElements;  // the second pitch word of a linear record
    uint32_t rows;           // rows to copy
    uint32_t swizzle;        // swizzle word of a tiled surface
};

// Entry 8: CP_DMA on the main buffer (the register path unless context->cpDmaCopies is set).
void hwlCopyMemory(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const HwlMemRef* source,
                   const HwlMemRef* destination);
// Entry 15: CP_DMA with a dword count, in chunks of at most 64 KiB.
void hwlCopyMemoryDwords(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const HwlMemRef* source,
                         const HwlMemRef* destination);
// Entry 12 by chip: four-word packets (variant Y 13, 16-18, 20), five-word packets (19, 21, 22) and
// variant X's five-word form, which does not hand the buffer over between device masks.
void hwlDmaCopyLinear(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const HwlMemRef* source,
                      const HwlMemRef* destination);
void hwlDmaCopyLinearWide(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const HwlMemRef* source,
                          const HwlMemRef* destination);
void hwlIxar3DmaCopyLinear(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const HwlMemRef* source,
                           const HwlMemRef* destination);
// Entries 13 and 14: linear source into tiled destination, and tiled source into linear destination.
void hwlDmaCopyToTiled(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const HwlDmaSurface* source,
                       const HwlDmaSurface* destination);
void hwlDmaCopyFromTiled(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const HwlDmaSurface* source,
                         const HwlDmaSurface* destination);
