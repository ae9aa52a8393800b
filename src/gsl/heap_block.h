// Heap blocks of the graphics-service layer. A block of 0 bytes is the marker pointer 1 rather than a
// heap allocation, and neither null nor the marker is ever freed, so an empty array needs no storage
// and can be released like any other.
#pragma once

#include <cstdint>
#include <cstdlib>

inline void* const GSL_EMPTY_BLOCK = reinterpret_cast<void*>(1);

// A block for n records of recordBytes each: the marker for 0 bytes, null when the heap fails or the
// size does not fit in 32 bits (an impossible count must fail, not wrap to a small block).
inline void* gslHeapAllocArray(uint32_t n, uint32_t recordBytes) {
    const uint64_t bytes = uint64_t(n) * recordBytes;
    if (bytes == 0) return GSL_EMPTY_BLOCK;
    if (bytes > UINT32_MAX) return nullptr;
    return std::malloc(static_cast<size_t>(bytes));
}

// Frees a block from gslHeapAllocArray; null and the marker are left alone.
inline void gslHeapFree(void* block) {
    if (block && block != GSL_EMPTY_BLOCK) std::free(block);
}
