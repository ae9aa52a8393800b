// Re-association of a scalar literal or interpolant out of a nested operation of the same opcode:
// OP(o, OP(s, d)) with o and one of s, d replicated becomes OP(d, OP(s, o)) (folded when s and o
// are both literals), so that the two scalars meet in one single-channel instruction.
#pragma once

#include <cstdint>

class Compiler;
class IRInst;

// r = source i of inst, of inst's opcode. absAllowed: the opcode passes ABS into both operands
// (a product); negHandling: a negated read of r is pushed into both operands (a sum).
bool scReassocLiteral(IRInst* inst, int32_t i, bool absAllowed, bool negHandling, Compiler* compiler);
// scReassocLiteral on source 1, then source 2, of inst wherever that source is defined by `inner`.
void scReassocNested(IRInst* inst, int32_t inner, bool absAllowed, bool negHandling, Compiler* compiler);
