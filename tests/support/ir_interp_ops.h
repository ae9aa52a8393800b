// Inside the reference interpreter: the evaluation class of each opcode it evaluates.
#pragma once

#include <cstdint>

enum InterpOpClass : uint8_t {
    IOC_NONE,        // not evaluated: undefined result
    IOC_CHANNEL,     // component-wise: channel c of the result from channel c of each source
    IOC_SCALAR,      // one value from source 1 at select w, source 2 at x, source 3 at y; replicated
    IOC_DOT,         // one value from the source vectors; replicated
    IOC_DOT8,        // four products of source pairs (2j + 1, 2j + 2), pair j read at channel j; replicated
    IOC_MIX,         // channel c from the first source whose select c is used
    IOC_LITERAL,     // IR_LOAD_CONST: the present channels of its payload
    IOC_UNDEFINED,   // IR_UNDEFINED
    IOC_PHI,         // the source of the predecessor control came from
    IOC_STORE,       // source 1 value, source 2 address, source 3 the memory before it
    IOC_LOAD,        // source 1 the memory, source 2 the address
    IOC_FETCH_LOD,   // texture fetch at the explicit LOD in source 1's w
    IOC_FETCH_ZERO_LOD,  // texture fetch at LOD 0.0
    IOC_FETCH_GRADIENTS,  // texture fetch at the LOD that the gradients in sources 2 and 3 give
    IOC_FETCH_BUFFER,    // buffer load: the element at source 1's x, through the auxiliary selects
    IOC_KILL,        // discards the lane when the compare holds in a channel read
    IOC_EXPORT,      // records source 1
    IOC_CONDITION,   // IR_CMP2, IR_CMP1D: the decision of an if header
    IOC_LOOP,        // IR_LOOP_START, IR_WHILE_START: read by the loop header
    IOC_PROJECTION,  // IR_PROJECTION: an index (CBI, TBI) or a copy of source 1 into a general register
};

struct InterpOpRow {
    int32_t opcode;
    InterpOpClass cls;
};

extern const InterpOpRow INTERP_OP_ROWS[];
extern const int32_t INTERP_OP_ROW_COUNT;

InterpOpClass scInterpOpClass(int32_t opcode);
// The outcome of a compare or kill opcode on two words; false for other opcodes.
bool scInterpCompare(int32_t opcode, uint32_t a, uint32_t b, bool* outcome);
// False for the opcodes whose result words are integers or masks (not subject to output modifiers).
bool scInterpFloatResult(int32_t opcode);
// False for the opcodes that read their operands as integers or only move bits.
bool scInterpFloatOperands(int32_t opcode);
