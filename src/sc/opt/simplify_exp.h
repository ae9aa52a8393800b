// Algebraic simplification of EXP: a power written as the exponential of a scaled logarithm.
//
// EXP(s * LOG(x)) for s = 0, 0.5, 1, 2 and 4 becomes 1.0, SQRT(|x|), |x|, x * x and (x * x)^2,
// the scale taken from a doubled sum, a product by a literal, or a move's output shift (the
// logarithm's own shift counts too). Input: SSA form with exact use counts.
#pragma once

#include <cstdint>

class Compiler;
class IRInst;

// SIMPLIFY_AGAIN when the power was rewritten, else 0.
uint32_t scSimplifyExp(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler);
bool scPowerThroughExpLog(IRInst* inst, Compiler* compiler);
// EXP(MUL_V(k, LOG(x))) over a previous value of the same form with the same literal vector k and
// the same x: the shader's merge count rises; the program is left as it is. True when counted.
bool scPairedExponentials(IRInst* inst, Compiler* compiler);
