// Compute programs of the IXAR-class variants: the hardware record made from a compiled program (its
// wave and shared-register limits derived from the program's compute properties), the bind (the program
// block 0x220-0x224, 0x236, 0x290 and config 0x363, 0x302, 0x303) and the fillers of the compute sub-table.
// Compute programs use the vertex stage's constants and the compute constant-buffer slots. Variant Y
// chip types other than 19, 21 and 22 have no compute programs: their entries do nothing.
#pragma once

#include <cstdint>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/ixar/hw_context.h"
#include "hwl/mem_ref.h"

// 19 words; owned by the graphics-service program object, freed by hwlFreeBlock.
struct HwlComputeProgram {
    uint32_t start;          // 0x220: code address in 256-byte units
    uint32_t words[3];       // 0x221-0x223
    uint32_t resource;       // 0x224
    uint32_t word236;        // 0x236
    uint32_t word290;        // 0x290
    uint32_t word1B2;        // 0x1B2 (variant Y only): the wave field
    uint32_t config363;      // shared registers
    uint32_t config302;      // bits 16-23: the limit byte
    uint32_t config303;      // 0x10101 and the wave limit T in bits 24-31
    uint32_t further;        // not sent
    uint32_t numSharedGprUser, numSharedGprTotal, csSetupMode, property3, property4, waveField,
        isMaxNumWavePerSimd;  // the program's properties, not sent
};
static_assert(sizeof(HwlComputeProgram) == 19 * 4, "the compute-program record is 19 words");

// Entry 0: `program` is a ProgramHwInfo; its code is copied to codeBuffer, its hand-back word stored in
// *handBack. Null when the heap fails. Variant Y: chip type 21, 22, and the form of chip type 19.
void* hwlIxar3CsCreate(const void* program, void* codeBuffer, uint32_t* handBack);
void* hwlIxar2CsCreate(const void* program, void* codeBuffer, uint32_t* handBack);
void* hwlIxar2CsCreate21(const void* program, void* codeBuffer, uint32_t* handBack);
void* hwlIxar2CsCreate22(const void* program, void* codeBuffer, uint32_t* handBack);
// Entry 3; `first` is not read. The variant Y form also writes 0x1B2.
void hwlIxar3CsBind(HwlContext* context, void* record, uint32_t first, const HwlMemRef* code);
void hwlIxar2CsBind(HwlContext* context, void* record, uint32_t first, const HwlMemRef* code);

// The compute sub-table and its HwlCaps group: variant X; variant Y chip types 19, 21, 22; variant Y
// other chip types (entries that do nothing).
void hwlIxar3FillComputeProgramFuncs(HwlFuncTable* table, HwlCaps* caps);
void hwlIxar2FillComputeProgramFuncs(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType);
void hwlIxar12FillComputeProgramFuncs(HwlFuncTable* table, HwlCaps* caps);
