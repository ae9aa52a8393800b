// Merges of partial writes into arithmetic: an ADD_V, MUL_V or MULADD_V that reads its own previous
// value computes the channels it took from it, its other operands given neutral values (0.0 or
// 1.0) there through MIX operands.
//
// Input: SSA form with exact use counts (user lists followed when the flow graph keeps them); the
// target's flags must have bit 0x100. The rewrite stays in I's storage and is not reported: the
// entries answer false, as the peephole drivers expect.
#pragma once

class CFG;
class IRInst;

// I (ADD_V, MUL_V or MULADD_V without output modifiers) reads P, its previous value, as an
// operand: the channels I took from P are computed by I itself, P read there, and the previous
// value goes. Always false.
bool scPeepMergeArithPartialWrites(IRInst* inst, CFG* cfg);
