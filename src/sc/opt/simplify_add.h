// Algebraic simplification of ADD_V and ADD (their descriptors' Simplify slot).
//
// The halved compare sum (two compares scaled to 0.25 / 0.5 added into one halved sum), the
// fusion of a MUL_V source into MULADD_V and the re-association of a MULADD_V chain.
// Input: SSA form with exact use counts; every rule tests all
// its conditions, including the target's acceptance of each new source, before it changes anything,
// and keeps use counts (and user lists, when kept) exact.
#pragma once

#include <cstdint>

class Compiler;
class IRInst;

// SIMPLIFY_* bits: SIMPLIFY_AGAIN when the halved compare sum fired; SIMPLIFY_CHANGED (with
// SIMPLIFY_AGAIN unless inst has a previous-value operand) when the MULADD chain was re-associated;
// else 0, also after a fusion into MULADD_V.
uint32_t scSimplifyAdd(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler);

// The rules on their own (true: fired).
bool scFoldHalvedCompareSum(IRInst* inst, Compiler* compiler);
bool scFuseMulAdd(IRInst* inst, Compiler* compiler);
bool scFuseMulAddSimple(IRInst* inst, Compiler* compiler);
// ADD(DOT3_V(a, b).r, c.r) becomes IR_DP3ADD(a, b, c) when the dot merges into the ADD.
bool scFuseDot3Add(IRInst* inst, Compiler* compiler);
// ADD(ADD(x.a, x.b), x.c) in one channel becomes DOT3_V(x.abc, 1.0).
bool scSumChannelsToDot3(IRInst* inst, Compiler* compiler);
// ADD(MOV_V(m) shifted by k, c) becomes MULADD_V(m, 2^k, c) in place when the ADD has no shift.
bool scFoldShiftedMove(IRInst* inst, Compiler* compiler);
// ADD(MULADD_V(a, b, MUL_V(c, d)), e) becomes MOV_V(MULADD_V(a, b, MULADD_V(c, d, e))).
bool scReassocMulAddChain(IRInst* inst, Compiler* compiler);
// inst = ADD(MUL_V(a, b), c) with the MUL on source k becomes MULADD_V(a, b, c) in place, when the
// target accepts the three sources; the MUL goes when no use is left. No other condition is tested.
bool scRewriteAddAsMulAdd(IRInst* inst, int32_t k, Compiler* compiler);
