// Algebraic rules that meet a dot product: a dot with ones scaled by a scalar, and the dot of a
// normalised vector with the vector itself.
//
// Input: SSA form with exact use counts; each rule tests all its conditions before it edits.
#pragma once

class Compiler;
class IRInst;

// MUL_V(DOT(1.0, d), s.r) becomes DOT(d, s.r): the sum of d's channels scaled by s.
bool scDotOfOnes(IRInst* inst, Compiler* compiler);
// DOT3_V(MUL_V(q, RECIPSQRT_CLAMP(DOT3_V(q, q))), q) becomes MUL_V(DOT3_V(q, q), RECIPSQRT_CLAMP(...)).
bool scNormalisedDot(IRInst* inst, Compiler* compiler);
