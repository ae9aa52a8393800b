// Peephole rewrites that move a read's modifiers into the instructions that define the value.
//
// Input: SSA form with exact use counts.
#pragma once

#include <cstdint>

class CFG;
class Compiler;
class IRInst;

// A move reading its source with NEG or ABS: every instruction that produces a channel the move
// reads (the source, or its previous values) takes the modifier on its value operands, and the
// move reads plainly. False (nothing changed) when one of them cannot.
bool scPeepGatherChannelDefs(IRInst* move, CFG* cfg);
// The user u reads the move v's source directly (or the MIX between them, whose source 1 is v, reads
// it): source i of u reads v's source through `sel` (the move's selects, the channels of its previous
// value filled in by the caller) composed with u's read. v loses u's use. False (nothing changed)
// when the target refuses the read or the shape does not allow it.
bool scPeepForwardMove(IRInst* u, int32_t i, IRInst* v, uint32_t sel, Compiler* compiler);
