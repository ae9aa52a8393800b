// Constant folding: the arithmetic of the IR opcodes on literal source values.
//
// The descriptors' folding slots forward here: one channel from per-source words, one scalar from
// source vectors (the dot products), the result word of a compare, and the rewrite of ADD_V, MUL_V
// and ADD whose sources are all literal loads into a move of the folded literal. Float arithmetic is
// done in double and rounded once to float. A folder that declines leaves its output untouched.
#pragma once

#include <cstdint>

class Compiler;
class IRInst;
class OpcodeDescriptor;

// Word that marks a channel's value as not known.
constexpr uint32_t SC_VALUE_UNKNOWN = 0x7ffffffe;

// Descriptor slot 3: values[i] is source i's word; false when the opcode declines or has no folder.
bool scFoldScalar(const OpcodeDescriptor* desc, uint32_t* out, const uint32_t* values, Compiler* compiler);
// Descriptor slot 4: the dot products; every other opcode writes nothing.
void scFoldVector(const OpcodeDescriptor* desc, uint32_t* out, const uint32_t* a, const uint32_t* b,
                  const uint32_t* c);
// Descriptor slot 5: 1.0 / 0.0 for the float-result compares, all ones / 0 for the mask compares.
void scEncodeCompareResult(const OpcodeDescriptor* desc, uint32_t* out, bool outcome);
// Descriptor slot 8 (ADD_V, MUL_V, ADD): true when inst became MOV_V of a new literal load; nothing
// changes otherwise.
bool scFoldConstantSources(const OpcodeDescriptor* desc, IRInst* inst, Compiler* compiler);
