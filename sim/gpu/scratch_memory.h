// Scratch memory of a compute dispatch: the rows that scratch words (export code 36, and
// memory reads of operation 0 in fetch clauses) read and write.
//
// A scratch word names row (array base + channel x of the index register when indexed; a memory
// read takes the channel its source select names) of the shader's scratch arrays, which hold
// (array size + 1) rows of four dwords in all, every word of a shader giving the same array size.
// Every thread has those rows of its own: thread t (group x threads per group + the thread
// within its group) from byte base + 16 x (array size + 1) x t. A row past the array size, or
// past the memory given, is an error: nothing is guessed.
#ifndef KIV_SIM_GPU_SCRATCH_MEMORY_H
#define KIV_SIM_GPU_SCRATCH_MEMORY_H

#include <cstdint>
#include <string>

namespace sim::gpu {

struct ScratchMemory {
    uint64_t base = 0;        // GPU address of the first thread's first row
    uint64_t bytes = 0;       // bytes of GPU memory from base; none when 0
};

// The GPU address of `row` of thread `thread` for a word whose array size field is `arraySize`;
// false with *why set when the row lies outside what the word, the thread or the memory holds.
bool ScratchRowAddress(const ScratchMemory& s, uint64_t thread, uint64_t row, uint32_t arraySize, uint64_t* address,
                       std::string* why);

}  // namespace sim::gpu

#endif
