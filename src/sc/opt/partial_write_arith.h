// Merges of partial writes into arithmetic: an ADD_V, MUL_V or MULADD_V that reads its own previous
// value computes the channels it took from it, its other operands given neutral values (0.0 or
// 1.0) there through MIX operands; two partial additions sharing a term become one MULADD_V.
//
// Input: SSA form with exact use counts (user lists followed when the flow graph keeps them); the
// target's flags must have bit 0x100. The rewrites stay in I's storage.
#pragma once

class CFG;
class IRInst;

// I (ADD_V, MUL_V or MULADD_V without output modifiers) reads P, its previous value, as an
// operand: the channels I took from P are computed by I itself, P read there, and the previous
// value goes. Always false.
bool scPeepMergeArithPartialWrites(IRInst* inst, CFG* cfg);
// I = c + b written over P = c + d (a common source c, in either place, b and d different): one
// MULADD_V, b x 1.0 + c in I's channels and 1.0 x d + c in P's; counted as a merged add. True when
// merged. (The merge of an ADD_V with a move of one of its terms is not part of this build.)
bool scPeepMergePartialAdds(IRInst* inst, CFG* cfg);
