// Algebraic simplification of the two-source predicate compare IR_CMP2 (its descriptor's Simplify).
//
// A compare of a select of two literals with a literal becomes a constant or a compare of the
// select's condition; a compare with 0.0 lets its operand set the predicate itself (negated in place
// or through a move in the block before); any other compare becomes a compare of the difference with
// 0.0. Float kinds 0 to 5 only. Input: SSA form with exact use counts.
#pragma once

#include <cstdint>

class Compiler;
class IRInst;

// SIMPLIFY_CHANGED when the predicate rules fired (the select rule alone answers 0).
uint32_t scSimplifyCmp2(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler);

// The rules on their own (true: fired).
bool scCompareOfConstantSelect(IRInst* inst, Compiler* compiler);
bool scPredicateAgainstZero(IRInst* inst, Compiler* compiler);
bool scPredicateOfDifference(IRInst* inst, Compiler* compiler);
