// Reference to GPU memory that the graphics-service layer hands to hardware-layer entries; it also heads
// surface and constant-buffer records. Shared by the graphics-service layer and every hardware-layer variant.
#pragma once

#include <cstddef>
#include <cstdint>

struct HwlMemRef {
    uint32_t allocation;  // allocation handle; 0 = no allocation, so no relocation is written for it
    uint32_t word1;
    uint64_t base;        // GPU base address of the allocation
    uint64_t offset;      // offset within the allocation; what a relocation entry carries
    uint32_t word6;
    uint32_t flags;       // bit 0 goes into RELOC_MEM_FLAG of every relocation made from this reference
};

static_assert(sizeof(HwlMemRef) == 32, "HwlMemRef is eight words");
static_assert(offsetof(HwlMemRef, base) == 8 && offsetof(HwlMemRef, offset) == 16 &&
                  offsetof(HwlMemRef, flags) == 28,
              "HwlMemRef word positions are read by word index elsewhere");

// The address a packet carries: base + offset, as a 64-bit sum (the high dword takes the carry).
inline uint64_t hwlMemRefAddress(const HwlMemRef& ref) { return ref.base + ref.offset; }
