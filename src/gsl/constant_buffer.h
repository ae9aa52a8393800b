// A constant buffer bound to a (stage, slot) of a render state: the hardware record the bind entries
// receive, and the memory that holds its data (a reference). Also the memory flag record the runtime
// describes memory with, and its conversion to a memory descriptor.
#pragma once

#include <cstdint>

#include "gsl/gsl_object.h"

class gsCtx;
namespace gsl {
class MemObject;
struct gsMemDesc;
}  // namespace gsl

class ConstantBufferObject : public GSLTypedObject {
public:
    // Stage 0 and 4 take a record from their stage's create entry; other stages get none.
    static ConstantBufferObject* Create(gsCtx* ctx, uint32_t stage);
    // Frees the hardware record (a plain block: the create entries have no destroy partner) and the
    // object. Null and the marker 1 are ignored.
    static void Destroy(ConstantBufferObject* cb);
    // Describes the buffer's memory to the hardware record of the stage (0 or 4).
    static void DescribeMemory(gsCtx* ctx, ConstantBufferObject* cb, uint32_t stage);

    uint32_t reserved = 0;
    gsl::MemObject* memory = nullptr;
    uint32_t slot = 0;
    void* hwRecord = nullptr;
};

constexpr uint32_t GS_MEM_FLAG_WORDS = 30;

// Every word 0 but levels 1, samples 1, element kind 4, the size, word 23 1, word 25 1 and word 27 1.
void gslMemFlagsInit(uint32_t flags[GS_MEM_FLAG_WORDS], uint32_t size);
// Fills the descriptor's words from the flag record; later rules override earlier ones.
void gslMemDescFromFlags(const uint32_t flags[GS_MEM_FLAG_WORDS], gsl::gsMemDesc* desc);
