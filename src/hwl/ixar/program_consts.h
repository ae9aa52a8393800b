// Shader constants and constant buffers of the IXAR-class program stages: the ALU (float), loop and
// boolean constants of the pixel and vertex stages (compute programs use the vertex stage's), and the
// constant-buffer records of the pixel and compute stages with their describe and bind. Every entry that
// writes packets is one packet group on the context's attached buffer.
#pragma once

#include <cstdint>

#include "hwl/ixar/hw_context.h"
#include "hwl/mem_ref.h"

// First register of each stage within its category, as the SET packets' offset words count.
constexpr uint32_t HWL_PS_ALU_CONST_BASE = 0;      // constant c of the pixel stage: offset 4c
constexpr uint32_t HWL_VS_ALU_CONST_BASE = 1024;   // vertex constants are 256 onward
constexpr uint32_t HWL_PS_LOOP_CONST_BASE = 0;
constexpr uint32_t HWL_VS_LOOP_CONST_BASE = 32;
constexpr uint32_t HWL_PS_BOOL_CONST_WORD = 0;
constexpr uint32_t HWL_VS_BOOL_CONST_WORD = 1;
// Constants written by one packet at most: 256 float4 constants fill the buffer's hold-back exactly.
constexpr uint32_t HWL_ALU_CONSTS_PER_PACKET = 256;
constexpr uint32_t HWL_LOOP_CONSTS_PER_PACKET = 1000;

// Pixel stage.
void hwlPsSetAluConsts(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values);
void hwlPsSetLoopConsts(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values);
void hwlPsSetBoolConsts(HwlContext* context, uint32_t bits);
// Vertex stage; the compute sub-table installs the same three.
void hwlVsSetAluConsts(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values);
void hwlVsSetLoopConsts(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values);
void hwlVsSetBoolConsts(HwlContext* context, uint32_t bits);

// Constant-buffer record (64 bytes): the buffer's memory reference, then the seven words of its
// buffer resource (word 0 the byte address, word 1 the byte size, words 2-6 as created).
struct HwlConstBufRecord {
    HwlMemRef memory;
    uint32_t resource[7];
    uint32_t spare;
};
static_assert(sizeof(HwlConstBufRecord) == 64, "a constant-buffer record is 16 words");

// Resource word defaults of a new record: stride 16, data format 34, number format 1.
constexpr uint32_t HWL_CONST_BUF_WORD2 = 0x06201000;
constexpr uint32_t HWL_CONST_BUF_WORD6 = 0xC0000000;

// A zeroed record with the resource defaults, or null when the heap fails; freed with hwlFreeBlock.
// The pixel and compute stages install the same function.
void* hwlPsConstBufCreate();
// Takes the memory reference, address and byte size of `surface` (a MemSurfaceRecord) into `record`;
// answers the byte address (low 32 bits). Shared by both stages.
uint32_t hwlPsConstBufDescribe(HwlContext* context, const void* surface, void* record);
// Per set bit i of `mask`, lowest first: the buffer resource of records[i] and its cache-base and size
// registers. Pixel stage: resources 128 onward, 0x250 + i, 0x50 + i; compute: 288 onward, 0x260 + i, 0x60 + i.
void hwlPsBindConstBufs(HwlContext* context, uint32_t mask, void* const* records);
void hwlCsBindConstBufs(HwlContext* context, uint32_t mask, void* const* records);
