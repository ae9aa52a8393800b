// The IL macro language: the words of the programs that expand IL opcodes of map kind 6.
//
// A program is an array of 32-bit words read from position 0: operations, some followed by argument
// words. A word of 0, a negative word, a word of MW_END or more, or the return word with nothing to
// return to ends it. The programs are generated from tools/il_macro_programs.txt
// (il_macro_programs_gen.cpp); the interpreter is ILTranslator::RunIlMacro (il_macro.cpp).
#pragma once

#include <cstdint>

enum IlMacroWord : uint32_t {
    MW_DEST0 = 2,          // 2-5: IL destination 0, copies 0 to 3, unstaged
    MW_DEST_STAGED = 6,    // IL destination 0, staged into a temporary under a partial mask
    MW_SRC0 = 7,           // IL source 0 with its modifiers
    MW_SRC0_STAGED = 8,    // IL source 0; a constant-file register is first moved into a temporary
    MW_SRC0_COPY1 = 9,     // 9-11: IL source 0, copies 1 to 3
    MW_SRC1 = 12,          // 12-15: IL source 1, copies 0 to 3
    MW_SRC2 = 16,
    MW_SRC0_B = 17,        // IL source 0, as word 7
    MW_ABS = 18,
    MW_NOP = 19,           // every program starts with it
    MW_CALL_LOG = 20,      // 20-22: sub-programs by the control field
    MW_CALL_LN = 22,
    MW_BREAK = 23,
    MW_BREAK_BY_CONTEXT = 25,
    MW_SWIZZLE = 32,       // argument: four selects, one per byte
    MW_MASK = 33,          // argument: four bytes, 0 written, 1 not
    MW_CALL_CMP = 34,      // by relational code
    MW_COMPARE_OFFSET = 35,
    MW_CALL_SET_B = 36,    // by relational code
    MW_CONTINUE = 37,
    MW_COND_ELSE = 39,
    MW_ELSE = 40,
    MW_COND_END = 41,
    MW_ENDIF = 42,
    MW_RETURN = 43,
    MW_TEXTURE = 45,       // 45-48: texture expansions
    MW_TEXTURE_LAST = 48,
    MW_LITERAL4 = 49,      // arguments: four floats
    MW_COND_PUSH = 50,     // argument: condition selector
    MW_IF_REGION = 51,     // argument: region selector
    MW_NULL_DEST = 53,
    MW_ENDLOOP = 54,
    MW_LOOP = 55,
    MW_OPCODE = 56,        // argument: IR opcode
    MW_MASK_AND = 57,
    MW_CLAMP = 59,
    MW_NEGATE = 62,
    MW_NOP_B = 65,
    MW_LITERAL1 = 67,      // argument: one float, replicated
    MW_CALL_RECIP_X = 68,  // 68-74: sub-programs by the control field
    MW_CALL_RSQ_T0 = 74,
    MW_CALL_RSQ_T0_BITS = 75,
    MW_CALL_REFLECT = 76,
    MW_CALL_SET_PREFER_THIRD = 79,
    MW_STAGE_CHECK = 82,
    MW_STAGE = 83,
    MW_CALL_SET_PREFER_FIRST = 84,
    MW_ADDRESS_MARK = 85,
    MW_CONE_ROOT = 86,
    MW_TEMP0 = 87,         // 87-95: temporaries T0 to T8
    MW_TEMP8 = 95,
    MW_COND_SKIP = 98,
    MW_REFUSE = 108,
    MW_SOURCE_SWIZZLE = 109,
    MW_INT_LITERAL1 = 110, // argument: one integer, replicated
    MW_CLOSE_SWITCH = 112,
    MW_AUX_SELECTS = 113,  // argument: four selects, one per byte
    MW_LDS_SIZE = 116,
    MW_GROUP_ID = 118,
    MW_GROUP_MASK = 119,
    MW_LDS_GROUP_STRIDE = 120,
    MW_LDS_MODE = 121,
    MW_LDS_REG = 122,
    MW_END = 123,          // this word and above end a program
};

// Condition selectors of MW_COND_PUSH.
enum IlMacroCondition : uint32_t {
    MC_TOKEN_BIT18 = 64,
    MC_TOKEN_BIT24 = 97,
    MC_TRUE = 105,
    MC_LDS_SHARED = 115,
    MC_LDS_GROUP_OFFSET = 117,
};

// Region selectors of MW_IF_REGION.
enum IlMacroRegion : uint32_t {
    MR_IF_NONZERO = 101,
    MR_IF_COMPARE = 102,
    MR_IF_LOGICAL_ZERO = 103,
    MR_IF_LOGICAL_NONZERO = 104,
    MR_CASE = 111,
};

// Entry `index` of the sub-program table that call word `word` chooses from; null past the table's
// end or for a word that calls no table. Words 79 and 84 share one table of three forms per
// relational code (index = code x 3 + form).
const uint32_t* scIlMacroSubProgram(uint32_t word, uint32_t index);
