/*
 * Maps a thread's scratch row to a GPU address by bounds checks and arithmetic alone, touching no
 * GPU memory; *address is written only on success.
 */
#include "sim/gpu/scratch_memory.h"

namespace sim::gpu {

namespace {
constexpr uint64_t kRowBytes = 16;
}

bool ScratchRowAddress(const ScratchMemory& s, uint64_t thread, uint64_t row, uint32_t arraySize, uint64_t* address,
                       std::string* why) {
    if (s.bytes == 0) {
        *why = "no scratch memory is bound";
        return false;
    }
    // Equality passes because the field holds the row count minus 1.
    if (row > arraySize) {
        *why = "scratch row " + std::to_string(row) + " lies past the word's " + std::to_string(uint64_t{arraySize} + 1) +
               " rows";
        return false;
    }
    // With arraySize 3, thread 2, row 1: (2 * 4 + 1) * 16 = 144, so bytes must be at least 160.
    const uint64_t offset = (thread * (uint64_t{arraySize} + 1) + row) * kRowBytes;
    if (offset + kRowBytes > s.bytes) {
        *why = "scratch row " + std::to_string(row) + " of thread " + std::to_string(thread) +
               " lies outside the scratch memory";
        return false;
    }
    *address = s.base + offset;
    return true;
}

}  // namespace sim::gpu
