// Algebraic simplification of the kills, the conditional selects and the float compares.
//
// A kill of a sum against zero compares the two addends; a select with a constant condition is a
// move; CNDE_V and CNDGT_V are put in CNDGE_V form; a float compare becomes CNDGE_V of the
// difference; an explicit-LOD fetch at LOD zero becomes the zero-LOD fetch. Input: SSA form with
// exact use counts; every rule tests all its conditions first, edits in place and keeps use counts
// (and user lists, when kept) exact.
#pragma once

#include <cstdint>

class Compiler;
class IRInst;

// The overrides (SIMPLIFY_AGAIN when a rule fired, else 0).
uint32_t scSimplifyKill(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler);
uint32_t scSimplifyCnd(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler);
uint32_t scSimplifySet(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler);
uint32_t scSimplifyLodFetch(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler);

// The rules on their own (true: fired).
bool scKillSumAgainstZero(IRInst* inst, Compiler* compiler);
bool scSelectOfConstantCondition(IRInst* inst, Compiler* compiler);
// True when the select's condition is a literal that is not a NaN in every channel it writes.
bool scSelectConditionIsNumber(const IRInst* inst);
bool scSelectToCndgeForm(IRInst* inst, Compiler* compiler);
// CNDGE_V(v, v, -v) is |v| and CNDGE_V(v, -v, v) is -|v| (v, or two equal presubtracts).
bool scSelectOfMagnitude(IRInst* inst, Compiler* compiler);
// CNDGE_V(CNDGE_V(c, l2, l3), a, b) with literal l2, l3: a move of a or b when both give one
// outcome, else a select on c itself (a and b swapped when l2 is the negative one).
bool scSelectOfConstantSelect(IRInst* inst, Compiler* compiler);
// CNDGE_V(0.5 - x, a, b) (in SSA form) becomes IR_CND05_V(x, b, a): x > 0.5 picks the first.
bool scSelectOfHalfThreshold(IRInst* inst, Compiler* compiler);
bool scCompareToSelect(IRInst* inst, Compiler* compiler);
bool scLodFetchAtZero(IRInst* inst, Compiler* compiler);
