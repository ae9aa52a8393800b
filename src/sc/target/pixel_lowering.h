// The older pixel unit's instruction lowering (pixel_lowering.cpp).
//
// Each rewrite works on the SSA form and keeps use counts exact; user lists are kept when the flow
// graph keeps them, and the rewrites that follow readers need them.
#pragma once

#include <cstdint>

class CFG;
class IRInst;

// SETE/SETNE/SETGE/SETGT (vector or scalar) become t = a - b (b - a for greater) and a CNDGE_V of
// t (of -|t| for the equality forms) choosing 1.0 or 0.0, its else side a select on what a NaN t
// stands for (0.0 for greater; for the others decided by a + b, which equal infinities leave a
// number); the instruction is rebuilt in place and returned. CNDGT_V(c, b, d), which neither unit
// encodes, becomes CNDGE_V(-c, d, b), its else side the select of a NaN c on c itself (d) unless c
// is a literal number. Other opcodes come back unchanged.
IRInst* scPixelLowerCompare(IRInst* inst, CFG* cfg);
// Every if or loop exit that keeps a two-operand IR_CMP2 of eq, ne, ge or le, neither operand a
// finite literal, compares instead the relation's guarded 1.0/0.0 select (the SET form above) as
// not equal to 0.0: the unit compares a difference with 0, which equal infinities make a NaN.
void scPixelGuardKeptCompares(CFG* cfg);
// After the compare lowering: each MUL_V reading a 1.0/0.0 select becomes the select of its other
// factor; a select left without readers is removed.
void scPixelFoldSelectMul(IRInst* inst, CFG* cfg);
// An ADD_V reading a MUL_V (every read channel written, no saturate or shift, one unmarked use when
// asked) becomes MULADD_V in place; the multiply goes when no reader is left. True when fused.
bool scPixelFuseMulIntoAdd(IRInst* add, CFG* cfg, bool requireOneUse);
// A MUL_V all of whose readers are such adds is folded into each of them; true when one was fused.
bool scPixelFuseMulIntoUsers(IRInst* inst, CFG* cfg);
// A MOV_V that only scales its definition hands the shift to it (its readers read the definition);
// true when the move was folded.
bool scPixelFoldShiftedMove(IRInst* inst, CFG* cfg);
// Output shift a moves onto d, every reader compensating; true when it was moved.
bool scPixelMoveShiftToDef(IRInst* d, int32_t a, CFG* cfg);
// Every reader is of a channel-wise kind and does not take the instruction as previous value.
bool scUsersAreChannelwise(IRInst* inst);
// An export of one literal scale factor v in every written channel exports 1.0 with output shift
// log2 v; true when rewritten.
bool scPixelExportConstScale(IRInst* e, CFG* cfg);
// A reader of SIN written over COS (each with one use) reads the sine's channels directly and the
// cosine's through a clone that reads the cosine; the sine drops its previous value. True when split.
bool scPixelSplitSinCosReader(IRInst* inst, CFG* cfg);
