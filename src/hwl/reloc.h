// Relocation entry: one per command-buffer dword that holds (part of) a GPU address. The submission in the
// kernel-mode interface turns each entry into a kernel patch location, so this layout and the meaning of
// its bits are fixed by that consumer. Header-only and free of other includes so that it can read them.
#pragma once

#include <cstddef>
#include <cstdint>

struct HwlReloc {
    uint32_t kindWord;     // kind, index and access bits below
    uint32_t allocation;   // allocation handle (word 0 of the HwlMemRef)
    uint32_t allocOffset;  // offset within the allocation (low or high word; some kinds: the address)
    uint32_t patchOffset;  // byte offset of the patched dword from the buffer's segment start
};

static_assert(sizeof(HwlReloc) == 16, "HwlReloc is 16 bytes");
static_assert(offsetof(HwlReloc, allocOffset) == 8 && offsetof(HwlReloc, patchOffset) == 12,
              "HwlReloc words are read by position");

// kindWord fields. Bits other than these are 0.
constexpr uint32_t RELOC_KIND_SHIFT = 24;     // bits 24-30: kind
constexpr uint32_t RELOC_KIND_MASK = 0x7F;
constexpr uint32_t RELOC_INDEX_SHIFT = 14;    // bits 14-23: index within the kind (a resource slot, ...)
constexpr uint32_t RELOC_INDEX_MASK = 0x3FF;
constexpr uint32_t RELOC_HAS_HIGH = 1u << 12; // the next entry carries the high address bits
constexpr uint32_t RELOC_WRITE = 1u << 11;    // with RELOC_READ: the GPU writes the allocation
constexpr uint32_t RELOC_READ = 1u << 10;
constexpr uint32_t RELOC_MEM_FLAG = 1u << 1;  // bit 0 of the HwlMemRef flags word
constexpr uint32_t RELOC_ACCESS_BITS = RELOC_READ | RELOC_WRITE;

constexpr uint32_t hwlRelocKindWord(uint32_t kind, uint32_t index, uint32_t access) {
    return (kind & RELOC_KIND_MASK) << RELOC_KIND_SHIFT | (index & RELOC_INDEX_MASK) << RELOC_INDEX_SHIFT |
           (access & RELOC_ACCESS_BITS);
}
constexpr uint32_t hwlRelocKind(uint32_t kindWord) { return kindWord >> RELOC_KIND_SHIFT & RELOC_KIND_MASK; }
constexpr uint32_t hwlRelocIndex(uint32_t kindWord) { return kindWord >> RELOC_INDEX_SHIFT & RELOC_INDEX_MASK; }
