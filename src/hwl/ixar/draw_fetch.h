// Vertex-fetch entries of the IXAR-class variants: fetch-program records and their registers, the
// vertex-buffer resources, index bounds, base vertex and primitive restart, and the draw sub-table
// fillers with their capability group. Every entry that writes packets is one packet group.
#pragma once

#include <cstdint>

#include "hwl/hwl_caps.h"
#include "hwl/ixar/hw_context.h"
#include "hwl/mem_ref.h"

constexpr uint32_t HWL_FETCH_SLOTS = 32;
constexpr uint32_t HWL_FETCH_UNIT_WORDS = 7;  // a compiled fetch program is addressed in 28-byte units

// Header unit (unit 0) of a compiled fetch program. A slot record is one unit whose word 1 is the stride.
struct HwlFetchProgramHeader {
    uint32_t slotCount;
    uint32_t registerUnit;  // unit holding the four register words
    uint32_t slotUnit;      // first of slotCount slot units
    uint32_t codeUnit;
    uint32_t codeBytes;
};

// The 148-byte hardware record; freed with hwlFreeBlock.
struct HwlFetchRecord {
    uint32_t regs[4];  // word 0 becomes the code address >> 8 at bind
    uint32_t slotCount;
    uint32_t stride[HWL_FETCH_SLOTS];
};
static_assert(sizeof(HwlFetchRecord) == 148, "the fetch-program record is 148 bytes");

// One vertex buffer of a fetch set: the memory, a byte offset into it and the bytes from there on.
struct HwlVertexStream {
    HwlMemRef memory;
    uint64_t offset;
    uint32_t size;
    uint32_t reserved;
};
struct HwlVertexStreamSet {
    uint32_t count;  // at most 32; buffer i goes to slot i
    const HwlVertexStream* streams;
};

// Copies the code into codeBuffer and answers the slot count; null (nothing copied) when the program
// names more than 32 slots or the heap fails.
void* hwlIxarFetchCreate(const void* program, void* codeBuffer, uint32_t* slotCount);
// The first word of the record (its kind); also written to *kind when given.
uint32_t hwlIxarFetchGetType(const void* record, uint32_t* kind);
void hwlIxarFetchBind(HwlContext* context, void* record, const HwlMemRef* code);
void hwlIxarSetIndexBounds(HwlContext* context, uint32_t minIndex, uint32_t maxIndex);
void hwlIxarSetVertexBuffers(HwlContext* context, const void* streamSet);
void hwlIxarSetVertexBuffer(HwlContext* context, const void* stream, uint32_t slot);
void hwlIxarSetBaseVertex(HwlContext* context, uint32_t base);
void hwlIxarSetCtxReg103(HwlContext* context, uint32_t value);
void hwlIxarEnablePrimitiveRestart(HwlContext* context, uint32_t enable);

// Draw sub-table and capability group. The draw forms follow hwlSwitchDrawPicker and the adapter draw
// level; the variant's tweak replaces them later.
struct HwlDrawFuncs;
void hwlIxar3FillDrawFuncs(HwlDrawFuncs* funcs, HwlCaps* caps, const void* chipIdentity);
void hwlIxar12FillDrawFuncs(HwlDrawFuncs* funcs, HwlCaps* caps, const void* chipIdentity);
