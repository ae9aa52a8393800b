#include "gsl/capture_buffer.h"

#include <cstring>

#include "gsl/heap_block.h"

namespace {

constexpr uint32_t kCapsGranuleField = 1;  // bytes: 16 on chip types 13 and 16-18, else 4

void Empty(gslWordBuffer* buffer) {
    gslHeapFree(buffer->words);
    buffer->words = nullptr;
    buffer->count = buffer->capacity = 0;
}

}  // namespace

bool gslWordBufferAppend(const HwlCaps& caps, gslWordBuffer* buffer, const uint32_t* words, uint32_t n) {
    const uint64_t needed = uint64_t(buffer->count) + n;
    if (needed > buffer->capacity) {
        uint64_t granule = caps.cmdBuf[kCapsGranuleField] / 4;
        if (granule == 0) granule = 1;  // caps not filled: no rounding rather than a division by 0
        const uint64_t capacity = (needed + granule - 1) / granule * granule;
        // Sizes beyond 32 bits fail like a refused heap request (and a wrapped count could never
        // overrun the copy below).
        uint32_t* fresh = capacity > UINT32_MAX / 4
                              ? nullptr
                              : static_cast<uint32_t*>(gslHeapAllocArray(static_cast<uint32_t>(capacity), 4));
        if (!fresh) {
            Empty(buffer);
            buffer->failed = 1;
            return false;
        }
        if (buffer->count) std::memcpy(fresh, buffer->words, size_t(buffer->count) * 4);
        gslHeapFree(buffer->words);
        buffer->words = fresh;
        buffer->capacity = static_cast<uint32_t>(capacity);
    }
    if (n) std::memcpy(buffer->words + buffer->count, words, size_t(n) * 4);
    buffer->count += n;
    return true;
}

void gslWordBufferFree(gslWordBuffer* buffer) { Empty(buffer); }
