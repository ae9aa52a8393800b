// Balancing of a deep chain of one associative opcode: a chain op(h, op(g, op(z, ...))) leaning to
// one side is rotated so that independent operations can issue side by side, and operations whose
// operands are all scalars are narrowed to one channel.
//
// Input: SSA form with exact use counts; only single-use links of one block without modifiers or
// output modifiers are part of a chain, so the rotation keeps every value's readers.
#pragma once

#include <cstdint>

class Compiler;
class IRInst;

// The chain below inst is rotated when it is at least the compiler's balance depth deep; true when
// the program changed. Component-wise opcodes only.
bool scBalanceChain(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler);
// MULADD_V(a, b, c): the product a * b is balanced as a MUL_V chain; c, saturate and output shift
// are kept.
bool scBalanceChainThroughMulAdd(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler);
