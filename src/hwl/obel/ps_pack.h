// OBEL-class pixel-program checking and packing. A compiled program is an ObelPixelProgram header
// followed by its instruction records; the count pass fills the header's summary fields once, the
// packers check the chip group's limits and write the input block and either the separate word arrays
// grouped into at most four nodes (chip types 0-8, 13-15) or the six-word stream (chip types 9-12).
// Pure computation on memory the caller owns.
#pragma once

#include <cstdint>

enum ObelInstrKind : uint32_t {
    OBEL_INSTR_INPUT = 1,
    OBEL_INSTR_TEXTURE = 2,
    OBEL_INSTR_ALU_OUTPUT = 3,
    OBEL_INSTR_ALU = 4,
    OBEL_INSTR_FLOW = 5,
};

// Status codes of the packers; 0 is success and nothing is packed on any other.
enum ObelPackStatus : uint32_t {
    OBEL_PACK_OK = 0,
    OBEL_PACK_PHASES = 0x80000011,
    OBEL_PACK_TEMPS = 0x80000012,
    OBEL_PACK_CONSTS = 0x80000013,
    OBEL_PACK_INPUTS = 0x80000014,
    OBEL_PACK_TEXTURES = 0x80000015,
    OBEL_PACK_ALU_SLOTS = 0x80000016,
    OBEL_PACK_FLOW = 0x80000017,
    OBEL_PACK_INSTRUCTIONS = 0x80000018,
};

constexpr uint32_t OBEL_PACK_MAX_INPUTS = 16;
constexpr uint32_t OBEL_PACK_NODES = 4;

struct ObelPixelProgram {
    uint32_t unused[2];
    uint32_t recordCount;  // records 1..n follow the header
    uint8_t inputBlockFlag, inputBlockMode;
    uint8_t sixWordControl, sixWordPrep;
    uint16_t codeStart, lastInstruction;
    uint16_t analysed;
    uint16_t phaseCount, inputCount, textureCount, aluCount, aluSlotCount, flowCount, highestTemp, highestConst,
        slotEstimate, fullFlow;
    uint8_t unitCounts[16];
};

struct ObelInputView {
    uint16_t texDest, colorDest;
    uint8_t texSource, texWriteMode, colorSource, colorWriteMode, inputFlag, inputMode;
};

struct ObelTextureView {
    uint16_t dest, source, extra[2];
    uint8_t destSwizzle, sourceSwizzle, extraSwizzle[2];
    uint8_t t1, unit, opcode, t2, t3, colorWriteMask, alphaWrite, replicate, dependent;
};

// Operands: bits 0-6 index, bit 7 index bit 7 of constants, bit 13 inline, bit 14 relative, bit 15 constant.
struct ObelAluView {
    uint16_t colorDest, colorSrc[3];
    uint8_t colorWriteMask, colorOutputMask, colorTarget;
    uint16_t alphaDest, alphaSrc[3];
    uint8_t alphaWrite, alphaOutput, alphaTarget, depthOutput;
    uint32_t colorSwizzle[3];  // six-word form: 3 bits per component
    uint8_t colorSelect[3], colorMod[3], colorPreOp, colorOp, colorOutMod, colorClamp, extraSlot;
    uint8_t alphaSwizzle[3], alphaSelect[3], alphaMod[3], alphaPreOp, alphaOp, alphaOutMod, alphaClamp;
    uint8_t resultSelect, resultOp, colorWriteEnable;
};

struct ObelFlowView {
    uint16_t jumpAddress;
    uint8_t opcode, elseFlag, jumpAny, aOp, jumpFunc, popCount, branchOp[2], ignore, boolConst, intConst, globalJump;
};

struct ObelPixelInstruction {
    uint32_t kind;
    uint8_t control[8];  // c1..c8 of kinds 2-5 (c1: wait)
    union {
        ObelInputView input;
        ObelTextureView texture;
        ObelAluView alu;
        ObelFlowView flow;
    };
};

// Record i (1..n) of a program.
inline ObelPixelInstruction* hwlObelPsRecord(ObelPixelProgram* p, uint32_t i) {
    return reinterpret_cast<ObelPixelInstruction*>(p + 1) + (i - 1);
}

// Output of the separate-word packers; the caller zeroes it and provides the arrays (texture words for
// the texture count, each ALU array for the ALU slot count; `ext` may be null).
struct ObelPackedProgram {
    uint32_t flags;        // bit 0: an ALU instruction writes depth
    uint32_t config;       // bits 0-2 phases - 1, bit 3 the first node holds a texture
    uint32_t highestTemp;  // AND 63
    uint32_t nodes[OBEL_PACK_NODES];
    uint32_t nodeExt;
    uint32_t* texture;
    uint32_t* colorAddr;
    uint32_t* alphaAddr;
    uint32_t* ext;
    uint32_t* colorInstr;
    uint32_t* alphaInstr;
};
static_assert(sizeof(ObelPackedProgram) == 14 * 4, "ObelPackedProgram is 14 words");

// Output of the six-word packer; the caller zeroes words 0-5 and points `code` at room for one
// instruction per record after the input run plus one.
struct ObelSixWordProgram {
    uint32_t depthOutput, control, highestTemp, fullFlow, codeRange, countWord;
    uint32_t* code;
};
static_assert(sizeof(ObelSixWordProgram) == 7 * 4, "ObelSixWordProgram is 7 words");

void hwlObelCountPixelProgram(ObelPixelProgram* program);
// inputBlock: room for 1 + OBEL_PACK_MAX_INPUTS words.
uint32_t hwlObelPackPixelProgram(ObelPixelProgram* program, uint32_t* inputBlock, ObelPackedProgram* packed);
uint32_t hwlObelPackPixelProgramExt(ObelPixelProgram* program, uint32_t* inputBlock, ObelPackedProgram* packed);
void hwlObelPackSeparateWords(ObelPackedProgram* packed, ObelPixelProgram* program, uint32_t* inputBlock);
uint32_t hwlObelPackPixelProgramB(ObelPixelProgram* program, uint32_t* inputBlock, ObelSixWordProgram* out);
void hwlObelPrepareSixWord(ObelPixelProgram* program);
// Argument-select translation of the six-word form, in place.
void hwlObelRgbSelect(uint8_t* select, uint8_t* comp2, uint8_t* comp1, uint8_t* comp0);
void hwlObelAlphaSelect(uint8_t* select, uint8_t* component);

// The records after the leading input run: index of the first, and how many.
uint32_t hwlObelPsInputRun(const ObelPixelProgram* program);
