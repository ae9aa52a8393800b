// OBEL-class vertex programs: the hardware record built by scanning every instruction, its bind, the
// routing of vertex outputs to the pixel program's inputs, the vector-memory uploads (constants and
// vertex code share one memory addressed through 0x880 and the data port 0x881), and the vertex and
// compute sub-tables. OBEL-class chips run no compute programs through this layer: those entries are
// stubs, and the create answers null.
#pragma once

#include <cstdint>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"

struct HwlContext;

constexpr uint32_t OBEL_VS_INPUTS = 16;
constexpr uint32_t OBEL_VS_MIN_INSTRUCTIONS = 3;
constexpr uint32_t OBEL_VS_ATTRIBUTE_BYTES = 28;
constexpr uint32_t OBEL_VS_UPLOAD_CHUNK = 256;  // vectors per data-port packet

// Made by hwlVsCreate, freed by hwlFreeBlock.
struct ObelVertexProgram {
    uint32_t inputMap[OBEL_VS_INPUTS];  // registers 0x88C-0x89B
    uint32_t extraWord;                 // register 0x8B7; always 0
    uint32_t lastOutputAtZero;
    uint32_t lastKind1Read;
    uint32_t lastInstruction;
    uint32_t maxKind1Source;
    uint32_t maxKind0Dest;
    uint32_t maxKind23Dest;
    uint32_t budgetA;
    uint32_t budgetB;
    uint32_t instructionCount;          // at least 3
};

// The pixel program's input description that the service layer passes to entry 4.
struct ObelPixelInputDesc {
    uint32_t presence[4];       // input-presence words
    uint32_t coordComponents[8];  // components 0-4 of texture coordinates 0-7
    uint32_t codes[3];          // read by the B member only
    uint32_t words15[5];
    uint32_t flag;              // word 20
};

// The instruction scan, in instruction order from index 0.
void hwlObelScanVertexOutputs(uint32_t index, const uint32_t* instruction, ObelVertexProgram* program);
void hwlObelScanVertexOperands(ObelVertexProgram* program, const uint32_t* instruction);

// Entry 0: max(count, 3) x 16 bytes of a HwlVertexProgramCode.
uint32_t hwlObelVsGetCodeSize(const void* program);
// Entry 1: copies the (padded) instructions to `codeBuffer`, hands back their count, and answers the
// record; null when the heap fails or the attribute list holds more than 16 attributes. The attribute
// list (a count, then 28-byte entries whose first three bytes are index bytes) travels as the 32-bit
// address in `attributes`; 0 for none.
void* hwlObelVsCreate(HwlContext* context, const void* program, uint32_t attributes, void* codeBuffer,
                      uint32_t* handBack);
void* hwlObelVsCreateB(HwlContext* context, const void* program, uint32_t attributes, void* codeBuffer,
                       uint32_t* handBack);
// Entry 2: count float4 constants from constant `first` of the vertex ALU constants.
void hwlObelVsSetAluConsts(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values);
// Entry 3: count four-word vectors from vector `first` of the upload base (constants or vertex code).
void hwlObelVsUploadConsts(HwlContext* context, const void* values, uint32_t count, uint32_t first);
// Entry 4: routing of the vertex outputs to a ObelPixelInputDesc; B for chip types 9-12.
void hwlObelVsSetReg1B5(HwlContext* context, const void* inputs, uint32_t flags);
void hwlObelVsSetReg1B5B(HwlContext* context, const void* inputs, uint32_t flags);
// Entry 5, by chip group; `code` is not read.
void hwlObelVsBind(HwlContext* context, void* program, uint32_t codeStart, const HwlMemRef* code);
void hwlObelVsBindB(HwlContext* context, void* program, uint32_t codeStart, const HwlMemRef* code);
void hwlObelVsBindC(HwlContext* context, void* program, uint32_t codeStart, const HwlMemRef* code);
void hwlObelVsBindD(HwlContext* context, void* program, uint32_t codeStart, const HwlMemRef* code);
void hwlObelVsBindE(HwlContext* context, void* program, uint32_t codeStart, const HwlMemRef* code);
// Entry 6: 0x8B5 from the first constant and the count.
void hwlObelVsSetConstRange(HwlContext* context, uint32_t first, uint32_t count);
// Entry 12: bit 8 of 0x850 = bit 0 of flag.
void hwlObelVsSetReg850Bit8(HwlContext* context, uint32_t flag);
// Entry 13: the hardware vertex path (1) or the companion program path (0); B for chip type 15.
void hwlObelVsSelectVertexPath(HwlContext* context, uint32_t on);
void hwlObelVsSelectVertexPathB(HwlContext* context, uint32_t on);

// The vertex-program sub-table with its 15 capability words, the compute stubs with their 10.
void hwlObelFillVertexProgramFuncs(uint32_t* caps, HwlVertexProgramFuncs* table, uint32_t chipType);
void hwlObelFillComputeProgramFuncs(uint32_t* caps, HwlComputeProgramFuncs* table);
