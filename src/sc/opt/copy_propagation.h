// Copy folding, trivial-phi removal and frequency-driven code motion on SSA form.
//
// CFG::PropagateCopy runs inside the renaming walk, on an instruction whose sources still name
// registers; FoldSourceMoves runs there once the sources read their definitions. RemoveTrivialPhis
// and HoistByFrequency work on finished SSA form and keep use counts exact.
#pragma once

class CFG;
class IRInst;

// Under option 8: each source of inst that reads a plain move of a constant-file or input register
// reads that register directly, the move's swizzle and modifiers folded into the operand.
void FoldSourceMoves(IRInst* inst, CFG* cfg);
