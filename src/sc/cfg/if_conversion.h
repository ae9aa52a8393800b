// If-conversion into selects: both sides of an if region run one after the other and each phi node
// at the footer becomes a select on the region's condition.
//
// Runs in SSA form on regions the target accepts (not those that only guard a BREAK or CONTINUE).
// The graph stays structured: the header and footer go, the sides stand in line between the block
// before the region and the block after it, which takes the selects.
#pragma once

#include <cstdint>

class CFG;
class Compiler;
class IRInst;

// Fits a CNDGE_V select (source 2 where source 1 is at least 0, else source 3) whose source 1 is a
// compared difference, or a tested value, to the comparison kind of compare.
void scAdjustSelectForCompare(const IRInst* compare, IRInst* select, Compiler* compiler);
void scAdjustSelectForKind(int32_t kind, IRInst* select, Compiler* compiler);
// The kind that compares the same operands the other way round (greater <-> less).
int32_t scOperandSwappedCompareKind(int32_t kind);
// The select S = CNDGE_V(t, X, Z) decides a strict relation (strict: X is its failing answer), or
// a difference that equal infinities make a NaN (sum: the operands' sum), where t is a NaN as
// well: the new selects, written to out[] in the order they run before S, give S's source 3; their
// count is answered (none without strict or a sum). In SSA form they read definitions; before it
// (the IL translation) they write new temporaries and read registers, and the caller places them.
int32_t scGuardSelectAgainstNan(IRInst* select, bool strict, IRInst* sum, CFG* cfg, IRInst* out[3]);
