// OBEL-class pixel-program creation: checks and packs the compiled program (a HwlPixelProgramCode
// whose code is an ObelPixelProgram), builds the code-upload record into the caller's buffer and
// returns a new register record (freed by hwlObelPsDestroy). A program that the packer refuses, or
// whose packed counts exceed the counts the code buffer was sized for, gets null with nothing kept.
#pragma once

#include <cstdint>

struct HwlContext;

// Chip types 0-8, 13-15 (separate words; the large limits and the fifth array on chip types 4-8).
// counts: ALU and texture instruction counts.
void* hwlObelPsCreate(HwlContext* context, const void* program, void* codeRecord, uint32_t* counts);
// Chip types 9, 10 (register 0x1180 constant 0) and 11, 12 (constant 7). count: T + A + F.
void* hwlObelPsCreateB(HwlContext* context, const void* program, void* codeRecord, uint32_t* count);
void* hwlObelPsCreateC(HwlContext* context, const void* program, void* codeRecord, uint32_t* count);
