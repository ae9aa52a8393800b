// Small queries the peephole rewrites share: whether two reads reach one value, and which
// operations pass the sign and magnitude of their value operands on.
//
// No query changes the program.
#pragma once

#include <cstdint>

class IRInst;

// Both presubtracts of one opcode and source count reading the same definitions in order.
bool scSamePresub(const IRInst* a, const IRInst* b);
// The same instruction, or two presubtracts computing the same value.
bool scSameValue(const IRInst* a, const IRInst* b);
// Source i, in every channel the instruction writes, is the float literal x (-0.0 equals 0.0).
bool scOperandIsLiteral(const IRInst* inst, int32_t i, float x);
// The definition of source i, or, when that is a MIX, the definition of the MIX's source 1.
IRInst* scSourceDefThroughMix(const IRInst* inst, int32_t i);
// An ADD_V in which every written channel takes at most one source that is not 0.0 there.
bool scAddIsChannelSelect(const IRInst* inst);
// Operations whose result's sign and magnitude follow their value operands.
bool scIsSimpleValueOp(const IRInst* inst);
