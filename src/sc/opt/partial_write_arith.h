// Merges of partial writes into arithmetic: an ADD_V, MUL_V or MULADD_V that reads its own previous
// value computes the channels it took from it, its other operands given neutral values (0.0 or
// 1.0) there through MIX operands; two partial additions sharing a term become one MULADD_V.
//
// Input: SSA form with exact use counts (user lists followed when the flow graph keeps them); the
// target's flags must have bit 0x100. The rewrites stay in I's storage.
#pragma once

class CFG;
class IRInst;

// P, the live definition of I's previous value, when the target's flags have bit 0x100; else null.
IRInst* scPartialWritePartner(IRInst* inst, CFG* cfg);

// I (ADD_V, MUL_V or MULADD_V without output modifiers) reads P, its previous value, as an
// operand: the channels I took from P are computed by I itself, P read there, and the previous
// value goes. Always false.
bool scPeepMergeArithPartialWrites(IRInst* inst, CFG* cfg);
// I = c + b written over P = c + d (a common source c, in either place, b and d different): one
// MULADD_V, b x 1.0 + c in I's channels and 1.0 x d + c in P's; counted as a merged add. True when
// merged. An ADD_V and a move of one of its terms (either over the other) become one ADD_V, its
// other term 0.0 in the move's channels; also counted, but answered false.
bool scPeepMergePartialAdds(IRInst* inst, CFG* cfg);
// I = a + b (ADD_V) over P = x * y + z (MULADD_V) with a and b among P's operands: P's MULADD_V
// writes I's channels too, a x 1.0 + b there. Nothing changes when I is the MULADD_V. Always false.
bool scPeepMergeAddWithMulAdd(IRInst* inst, CFG* cfg);
// A partial MOV_V over a single-use MULADD_V, or a MULADD_V over a MOV_V, the moved value one of
// the MULADD_V's operands: one MULADD_V, the other operands 1.0 and 0.0 in the move's channels.
// Always false.
bool scPeepMergeMovWithMulAdd(IRInst* inst, CFG* cfg);
