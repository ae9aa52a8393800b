// The OBEL-class hardware context: a block of 240 words per render-state object that every OBEL-class
// entry takes first. It holds the attached command buffer and device mask, the context's own copy of
// the register-shadow stream, the decoded memory layout of the chip, default multisample words and
// chip-type-dependent limits. Words that no entry has written yet hold 0xDEADBEEF. One thread uses a
// context at a time. The table passes it as HwlContext*; hwlObelContext() views it as this record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwl/cmd_buf.h"
#include "hwl/obel/format_table.h"

struct HwlContext;
struct ObelContext;

using ObelScissorOffsetFn = uint32_t (*)(const ObelContext* context);

constexpr uint32_t OBEL_CONTEXT_WORDS = 240;
constexpr uint32_t OBEL_CHIP_BLOCK_WORDS = 90;
constexpr uint32_t OBEL_SAMPLE_GROUP_WORDS = 21;  // three rows (single device, device 1, device 2) of 7
constexpr uint32_t OBEL_FILTER_TABLE_BYTES = 256;

struct ObelContext {
    HwlCmdBuf* cmdBuf;             // 0: attached command buffer; must stay the first word
    uint32_t word1;                // 1
    uint32_t channelCount;         // 2: memory channels 1-4
    uint32_t activeChannels;       // 3
    uint32_t channelClass;         // 4
    uint32_t memoryBase;           // 5: configuration value 3; subtracted from display addresses
    uint32_t memoryValueB;         // 6: configuration value 4
    uint32_t depthClearCode;       // 7: compressed depth clear code (surface entry 3)
    uint32_t chipWords[2];         // 8, 9: chip description words 2 and 3
    uint32_t word10;               // 10: 1
    uint32_t storedWords[5];       // 11-15: hwlObelStoreContextWords
    uint32_t addressBits[6];       // 16-21: address-bit positions A-F
    uint32_t bankSelect;           // 22
    uint32_t rankSelect;           // 23
    uint32_t interleave;           // 24
    uint32_t sampleGridSize;       // 25: 12
    uint32_t alphaTestEnable;      // 26
    uint32_t sampleCoverageEnable; // 27
    uint32_t coverageMask;         // 28
    uint32_t multisampleEnable;    // 29
    uint32_t targetSampleCount;    // 30
    uint32_t word31;               // 31
    uint32_t clearWordSelect;      // 32
    uint32_t alphaRefLater;        // 33: alpha reference of chip types 9-12
    uint32_t aaMaskReplicated;     // 34
    uint32_t coverageValue;        // 35: float bits
    uint32_t coverageInvert;       // 36
    uint32_t renderState13Value;   // 37
    uint32_t floatTargetFlag;      // 38
    uint32_t colorFormatCodes[4];  // 39-42
    uint32_t firstTargetFormat;    // 43
    const uint8_t* filterTable;    // 44: byte table indexed by a slot's filter index
    uint32_t word45;               // 45
    uint32_t reg13CAValues[2];     // 46, 47: the two prepared values of register 0x13CA
    uint32_t chipType;             // 48
    ObelSurfaceFormatInfo* formatTable;  // 49: hwlObelFormatTable
    uint32_t* shadowCopy;          // 50: own copy of the shadow stream and dummy word; or the placeholder 1
    uint32_t vectorMemory[3];      // 51-53: word 52 is the base of the vertex constant upload
    uint32_t vertexConstants[3];   // 54-56: ALU constant base, 6, clip-plane constant base
    uint32_t words57[2];           // 57, 58
    ObelScissorOffsetFn scissorOffset;  // 59
    uint32_t leftMasks[8];         // 60-67: chip types 9-12
    uint32_t laterWords[24];       // 68-91: chip types 9-12
    uint32_t pipeClass;            // 92
    uint32_t deviceMask;           // 93: the mask of every predicated write
    uint32_t word94;               // 94
    uint32_t blendState;           // 95: the blend setters' substitution flag and last-word bits (blend_setters.cpp)
    uint32_t chipBlock[OBEL_CHIP_BLOCK_WORDS];  // 96-185: from the chip description, from its second word
    uint32_t sampleDeviceMode;     // 186: hwlObelSetContextWord704
    uint32_t words187[2];          // 187, 188
    uint32_t word189;              // 189
    uint32_t sampleWords1[OBEL_SAMPLE_GROUP_WORDS];  // 190-210: values of register 0x1004, column = samples
    uint32_t sampleWords2[OBEL_SAMPLE_GROUP_WORDS];  // 211-231: values of register 0x1005
    uint32_t reg118CWord;          // 232: chip types 9-12
    uint32_t wideTile;             // 233: configuration value 6 >> 31
    uint32_t pixelControl;         // 234
    uint32_t savedRegs[2];         // 235, 236: last values of 0x13C7 and 0x13C4, handed on at detach
    uint32_t colorChannelMask;     // 237
    uint32_t target0Count;         // 238
    uint32_t word239;              // 239
};

static_assert(sizeof(ObelContext) == OBEL_CONTEXT_WORDS * 4, "the OBEL-class context is 240 words");
static_assert(offsetof(ObelContext, addressBits) == 16 * 4 && offsetof(ObelContext, filterTable) == 44 * 4 &&
                  offsetof(ObelContext, shadowCopy) == 50 * 4 && offsetof(ObelContext, scissorOffset) == 59 * 4 &&
                  offsetof(ObelContext, deviceMask) == 93 * 4 && offsetof(ObelContext, chipBlock) == 96 * 4 &&
                  offsetof(ObelContext, sampleWords1) == 190 * 4 && offsetof(ObelContext, reg118CWord) == 232 * 4 &&
                  offsetof(ObelContext, savedRegs) == 235 * 4,
              "ObelContext word positions");

inline ObelContext* hwlObelContext(HwlContext* context) { return reinterpret_cast<ObelContext*>(context); }
inline HwlContext* hwlObelAsHwl(ObelContext* context) { return reinterpret_cast<HwlContext*>(context); }

// Value word of register `reg` in the context's shadow copy (the dummy word for unmapped registers).
uint32_t& hwlObelShadowWord(ObelContext* context, uint32_t reg);

// Entry 0 of the device sub-table: a new context, or null when the heap fails. chipIdentity is a
// HwlChipIdentity (null reads as all-zero values); the GPU count and adapter flag are not read.
HwlContext* hwlObelCreateContext(uint32_t chipType, const void* chipIdentity, uint32_t gpuCount, uint32_t adapterFlag);
// Entry 1: frees the shadow copy and the context; null ignored.
void hwlObelDestroyContext(HwlContext* context);
// Entry 2: the context needs no GPU memory: size 0, alignment 1.
void hwlObelGetContextMemorySize(HwlContext* context, uint64_t* size, uint32_t* alignment);

// Scissor offset of chip types 0-8, 14 and 15: 1440 for a sample grid of 12, else 1088.
uint32_t hwlObelScissorOffset(const ObelContext* context);
