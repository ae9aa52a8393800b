// Vertex programs of the IXAR-class variants: the hardware record made from a compiled program, the
// vertex-input semantic map, register 0x1B5, the bind (program start and resources, export configuration,
// semantics and output identifiers; variant Y also the user clip planes) and the fillers of the
// vertex-program sub-table. Each bind is one packet group on the context's attached buffer.
#pragma once

#include <cstdint>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/ixar/hw_context.h"
#include "hwl/mem_ref.h"

constexpr uint32_t HWL_VS_SEMANTICS = 32;     // context registers 0xE0-0xFF
constexpr uint32_t HWL_VS_OUTPUT_ID_REGS = 10;  // 0x185-0x18E written for an out-of-order output list

// Owned by the graphics-service program object, freed by hwlFreeBlock. Variant X keeps 12 words of
// output identifiers (54 words in all), variant Y 20 (62 words).
template <uint32_t OutputIdWords>
struct HwlVertexProgramT {
    uint32_t start;              // 0x216: code address in 256-byte units
    uint32_t resources;          // 0x21A
    uint32_t word234;            // 0x234
    uint32_t outConfig;          // 0x1B1
    uint32_t semanticClearMask;  // 0x238: bit i when input slot i is not fetched
    uint32_t outControl;         // 0x207
    uint32_t semanticCount;      // semantics written when the map is in order
    uint32_t outputCount;
    uint32_t semantics[HWL_VS_SEMANTICS];  // low byte: the semantic fetched in slot i, 0xFF none
    uint32_t outputIds[OutputIdWords];     // four output semantic bytes per word, 0xFF none
    uint32_t semanticFlag;       // 1: the bind writes all 32 semantics
    uint32_t outputFlag;         // 1: the bind writes ten output-identifier registers
};
using HwlVertexProgramX = HwlVertexProgramT<12>;
using HwlVertexProgramY = HwlVertexProgramT<20>;
static_assert(sizeof(HwlVertexProgramX) == 54 * 4 && sizeof(HwlVertexProgramY) == 62 * 4,
              "vertex-program records are 54 and 62 words");

// Entry 0: the compiled program's code byte size.
uint32_t hwlVsGetCodeSize(const void* program);
// Entry 1 per variant. `program` is a ProgramHwInfo; its code is copied to codeBuffer, its hand-back word
// stored in *handBack. Null when the heap fails. context and flags are not read.
void* hwlIxar3VsCreate(HwlContext* context, const void* program, uint32_t flags, void* codeBuffer, uint32_t* handBack);
void* hwlIxar12VsCreate(HwlContext* context, const void* program, uint32_t flags, void* codeBuffer, uint32_t* handBack);
// Entry 4: shadowed write of 0x1B5 from value; the second argument is not read.
void hwlVsSetReg1B5(HwlContext* context, const void* outputControl, uint32_t value);
// Entry 5 per variant; `first` is not read.
void hwlIxar3VsBind(HwlContext* context, void* record, uint32_t first, const HwlMemRef* code);
void hwlIxar12VsBind(HwlContext* context, void* record, uint32_t first, const HwlMemRef* code);
// Entry 9 per variant: entries are 4-byte words whose first byte is the semantic of slot i; at most 32.
void hwlIxar3VsSetSemanticMap(void* record, const uint32_t* semantics, uint32_t count);
void hwlIxar12VsSetSemanticMap(void* record, const uint32_t* semantics, uint32_t count);

// The vertex-program sub-table and its HwlCaps group.
void hwlIxar3FillVertexProgramFuncs(HwlFuncTable* table, HwlCaps* caps);
void hwlIxar12FillVertexProgramFuncs(HwlFuncTable* table, HwlCaps* caps);
