// Comparison kinds of the compare, set, kill and select instructions.
//
// 0 equal, 1 not equal, 2 greater, 3 greater or equal, 4 less, 5 less or equal, 6 integer equal,
// 7 integer not equal, 8 not a comparison. IR_CMP2, IR_CMP1D and IR_CMP1S keep their kind in their
// payload; every other opcode implies it.
#pragma once

#include <cstdint>

class IRInst;

enum CompareKind : int32_t {
    CMP_EQ = 0,
    CMP_NE = 1,
    CMP_GT = 2,
    CMP_GE = 3,
    CMP_LT = 4,
    CMP_LE = 5,
    CMP_INT_EQ = 6,
    CMP_INT_NE = 7,
    CMP_NONE = 8,
};

int32_t scCompareKind(const IRInst* inst);
// Only the three compare opcodes store a kind; for every other opcode nothing changes.
void scSetCompareKind(IRInst* inst, int32_t kind);
