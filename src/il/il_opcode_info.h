// The record of one IL opcode and the names of its fields' values. The compiler's IL reader and
// the runtime's opcode scan both read kILOpcodeTable (il_opcode_table.h); nothing else restates
// an opcode's shape. Depends only on the standard library.
#ifndef KIV_IL_IL_OPCODE_INFO_H
#define KIV_IL_IL_OPCODE_INFO_H

#include <stdint.h>

// Token shape the runtime's opcode scan walks after the instruction token.
enum ILLayoutClass : uint32_t {
    IL_LAYOUT_DST_SRC = 0,        // two operands
    IL_LAYOUT_DST_2SRC = 1,       // three operands
    IL_LAYOUT_DST_3SRC = 2,       // four operands
    IL_LAYOUT_ONE_OPERAND = 3,
    IL_LAYOUT_NONE = 4,
    IL_LAYOUT_REFUSED = 5,        // never valid in a stream
    IL_LAYOUT_FLOW_LITERAL = 6,   // one literal word
    IL_LAYOUT_SAMPLE_1 = 7,       // 1 operand (+1 with token bit 29), then one more
    IL_LAYOUT_SAMPLE_2 = 8,       // 2 operands (+1 with token bit 29), then one more
    IL_LAYOUT_SAMPLE_3 = 9,       // 3 operands (+1 with token bit 29), then one more
    IL_LAYOUT_DCL_LITERAL = 10,   // one literal word
    IL_LAYOUT_CONST_BUFFER = 11,  // token bit 31: a count word and that many words; else one operand
    IL_LAYOUT_OPERAND_4LIT = 12,  // one operand and four literal words
    IL_LAYOUT_COUNTED = 13,       // a count word and that many words
    IL_LAYOUT_OPERAND_LIT = 14,   // one operand and one literal word
    IL_LAYOUT_2SRC = 15,          // two operands
};

// Architecture bits of ILOpcodeInfo::archMask, one per instruction-set generation.
enum : uint32_t {
    IL_ARCH_GEN_A = 0x1,  // image machines 0-2
    IL_ARCH_GEN_B = 0x2,  // image machine 3
    IL_ARCH_GEN_C = 0x4,  // image machine 4
    IL_ARCH_GEN_D = 0x8,  // image machines 11 and 12
    IL_ARCH_ALL = 0xF,
};

// Per-opcode exceptions to the plain token layout (ILOpcodeInfo::flags).
enum : uint32_t {
    IL_FLAG_FETCH_EXTRA_TOKEN = 0x01,     // instruction-token bit 29 adds one instruction token
    IL_FLAG_NO_INSTR_MODIFIERS = 0x02,    // bits 30 and 31 add no modifier tokens
    IL_FLAG_ONE_INSTR_MODIFIER = 0x04,    // exactly one modifier token, whatever bits 30-31 say
    IL_FLAG_CONTROL_LITERAL_COUNT = 0x08, // the control field gives the literal count when larger
    IL_FLAG_INLINE_DATA = 0x10,           // bit 31: a count word and that many data words follow
    IL_FLAG_COMMENT = 0x20,               // the last literal's low 16 bits count words to skip
    IL_FLAG_MATRIX_SHAPE = 0x40,          // renumbered to the internal shape opcodes by the reader
};

struct ILOpcodeInfo {
    uint32_t opcode;        // equals the row's index
    uint32_t layoutClass;   // ILLayoutClass
    uint32_t archMask;      // IL_ARCH_* bits of the generations that run it
    uint8_t supported;      // 0: accepted with a warning only
    const char* name;       // IL_OP_* / IL_DCL_* text
    uint8_t dstCount;       // destination operands the reader collects (0 or 1)
    uint8_t srcCount;       // source operands
    uint8_t literalCount;   // literal words after the operands
    uint8_t repeat[4];      // further consecutive registers for dst, src0, src1, src2
    uint32_t flags;         // IL_FLAG_*
};

#endif
