// Pixel programs of the IXAR-class variants: the hardware record made from a compiled program, its bind
// (program registers, input controls and the render state that depends on the program: shader mask,
// colour control, depth-shader control with its Z-order wait, and config 0x2F4), and the fillers of the
// pixel-program sub-table. Each bind is one packet group on the context's attached buffer.
#pragma once

#include <cstdint>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/ixar/hw_context.h"
#include "hwl/ixar/layer_switches.h"
#include "hwl/mem_ref.h"

constexpr uint32_t HWL_PROGRAM_UNBOUND = 0xDEADBEEF;  // start word of a program record until its first bind
constexpr uint32_t HWL_PS_INPUT_CONTROLS = 32;        // context registers 0x191-0x1B0

// 45 words; owned by the graphics-service program object, freed by hwlFreeBlock.
struct HwlPixelProgram {
    uint32_t start;            // 0x210: code address in 256-byte units
    uint32_t resource;         // 0x214
    uint32_t exportWord;       // 0x215
    uint32_t word233;          // 0x233
    uint32_t inputSetup[2];    // 0x1B3, 0x1B4
    uint32_t word1B6;          // 0x1B6
    uint32_t inputCount;       // at least 1
    uint32_t inputsOutOfOrder; // 1: the bind writes all 32 input controls
    uint32_t inputControl[HWL_PS_INPUT_CONTROLS];  // 0x191-0x1B0
    uint32_t shaderMask;       // 4 bits per colour target; part of 0x8F
    uint32_t depthControl;     // 0x203
    uint32_t targetBitmap;     // 0x1E8: bit k when colour target k has a shader-mask bit
    uint32_t colorFlag;        // decides bits 4-6 of 0x202
};
static_assert(sizeof(HwlPixelProgram) == 45 * 4, "the pixel-program record is 45 words");

// Z-order adjustment of the bind; 1 at load, the variant Y start-up clears it for chip type 20. The
// pixel-program code's name for the layer switch hwlSwitchPsPicker.
inline uint32_t& hwlPsZOrderFlag = hwlSwitchPsPicker;
// 1 for chip types 21 and 22 (variant Y start-up): a Z-order of 2 waits for an event at every bind. The
// pixel-program code's name for the layer flag hwlFlagProgramsD.
inline uint32_t& hwlIxarChip2122Flag = hwlFlagProgramsD;
void hwlProgramFlagsReset();  // both words to their values at load (tests only)

// Entry 0. `program` is a ProgramHwInfo; its code is copied to codeBuffer and its hand-back word stored
// in *handBack. Null when the heap fails. The masked-flag form sets the colour flag only for a program
// with a shader mask.
void* hwlIxarPsCreate(HwlContext* context, const void* program, void* codeBuffer, uint32_t* handBack);
void* hwlIxarPsCreateMaskedFlag(HwlContext* context, const void* program, void* codeBuffer, uint32_t* handBack);
// Entry 1: the compiled program's code byte size.
void hwlPsGetCodeSize(const void* program, uint32_t* size);

// Entry 3: the four binds of each variant, by Z-order adjustment (Z) and config 0x2F4 update (C).
// `first` and `second` are not read; `coordReplace` sets bit 17 of input control 1.
using HwlPsBindFn = void (*)(HwlContext* context, void* record, uint32_t first, uint32_t second,
                             const HwlMemRef* code, uint32_t coordReplace);
void hwlIxar3PsBind(HwlContext*, void*, uint32_t, uint32_t, const HwlMemRef*, uint32_t);
void hwlIxar3PsBindZ(HwlContext*, void*, uint32_t, uint32_t, const HwlMemRef*, uint32_t);
void hwlIxar3PsBindC(HwlContext*, void*, uint32_t, uint32_t, const HwlMemRef*, uint32_t);
void hwlIxar3PsBindZC(HwlContext*, void*, uint32_t, uint32_t, const HwlMemRef*, uint32_t);
void hwlIxar12PsBind(HwlContext*, void*, uint32_t, uint32_t, const HwlMemRef*, uint32_t);
void hwlIxar12PsBindZ(HwlContext*, void*, uint32_t, uint32_t, const HwlMemRef*, uint32_t);
void hwlIxar12PsBindC(HwlContext*, void*, uint32_t, uint32_t, const HwlMemRef*, uint32_t);
void hwlIxar12PsBindZC(HwlContext*, void*, uint32_t, uint32_t, const HwlMemRef*, uint32_t);

// The pixel-program sub-table and its HwlCaps group. chipIdentity is a HwlChipIdentity (may be null:
// then no config 0x2F4 update).
void hwlIxar3FillPixelProgramFuncs(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity);
void hwlIxar12FillPixelProgramFuncs(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity);
