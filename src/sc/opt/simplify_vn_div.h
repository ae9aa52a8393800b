// Division by literals for value numbering: the multiplier choice and the opcodes' readiness hooks.
#pragma once

#include <cstdint>

class Compiler;
class ValueRecord;

// The least i in 0..31 with 2^i >= d; 32 when there is none.
int32_t scCeilLog2(uint32_t d);

struct DivisionMagic {
    uint64_t m = 0;         // multiplier (33 bits at most)
    int32_t postShift = 0;
    int32_t l = 0;          // scCeilLog2 of the divisor
    bool powerOfTwo = false;
};
// Multiplier and shift for an unsigned 32-bit division by d with the given bits of precision.
DivisionMagic scDivisionMagic(uint32_t d, int32_t precision);

// SETE_V ... SETNE_V, SETE ... SETNE, SETE_DX10 ... SETNE_DX10, SETEi ... SETNEi.
bool scIsSetOpcode(int32_t opcode);
// The value-numbering readiness hook of an opcode (0 rewrote the instruction, 1 a rule matched,
// 2 nothing to report).
int32_t scFoldReadiness(int32_t opcode, ValueRecord* record, const uint32_t* values, Compiler* compiler);
