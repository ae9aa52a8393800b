// Peephole rewrites that move a read's modifiers into the instructions that define the value.
//
// Input: SSA form with exact use counts.
#pragma once

class CFG;
class IRInst;

// A move reading its source with NEG or ABS: every instruction that produces a channel the move
// reads (the source, or its previous values) takes the modifier on its value operands, and the
// move reads plainly. False (nothing changed) when one of them cannot.
bool scPeepGatherChannelDefs(IRInst* move, CFG* cfg);
