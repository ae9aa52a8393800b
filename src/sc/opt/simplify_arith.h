// Algebraic simplification of the arithmetic opcodes other than ADD (their descriptors' Simplify).
//
// Clamps to saturate and max/min of a value and its negation (MAX_V, MIN_V), distribution of a MUL_V
// over ADD_V of one, a product of exponentials, a unit multiplier and a halved sum in MULADD_V,
// a scalar factor taken out of a dot product. Input: SSA form with exact use counts; each rule
// tests all its conditions, including the target's answers, before it changes anything, edits in
// place and keeps use counts (and user lists, when kept) exact.
#pragma once

#include <cstdint>

class Compiler;
class IRInst;

// The overrides (SIMPLIFY_AGAIN when a rule fired, else 0).
// MAX_DX10, MIN_DX10, ORi, XORi, ADDi and the integer MAX/MIN: chain balancing only (answers 0).
uint32_t scSimplifyChainOnly(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler);
uint32_t scSimplifyAndi(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler);
uint32_t scSimplifyMinMax(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler);
uint32_t scSimplifyMul(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler);
uint32_t scSimplifyMulAdd(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler);
uint32_t scSimplifyDot(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler);

// The rules on their own (true: fired).
bool scClampToSaturate(IRInst* inst, Compiler* compiler);
bool scMinMaxOfNegation(IRInst* inst, Compiler* compiler);
bool scDistributeMulOverAddOne(IRInst* inst, Compiler* compiler);
bool scProductOfExponentials(IRInst* inst, Compiler* compiler);
// MULADD_V(a, +-2^k, c) becomes ADD_V(+-a, c) with k pushed into a's producers.
bool scMulAddOfPowerOfTwo(IRInst* inst, Compiler* compiler);
bool scMulAddOfUnit(IRInst* inst, Compiler* compiler);
// MULADD_V(a, b, MUL(c, d)) with a, c and b, d each one value: DOT2ADD_V((a, c), (b, d), 0.0).
bool scMulAddOfTwoProducts(IRInst* inst, Compiler* compiler);
// MULADD_V(a, b, DOT2ADD_V(c, d, 0.0)) likewise: DOT3_V((a, c.x, c.y), (b, d.x, d.y)).
bool scMulAddOfProductAndDot2(IRInst* inst, Compiler* compiler);
bool scMulAddHalvesSum(IRInst* inst, Compiler* compiler);
bool scScaleOutOfDot(IRInst* inst, Compiler* compiler);
