// Factoring a common multiplicand out of a sum: x*a + x*b becomes x*(a + b), and
// MULADD_V(x, c, x*b) becomes x*(c + b).
//
// Input: SSA form with user lists kept (CFG_USER_LISTS) and exact use counts.
#pragma once

class CFG;
class IRInst;

// Pairs the users of x whose products meet in one ADD_V or MULADD_V, until no pair is left; true
// when some pair was factored (the flow graph's factoredSumCount counts them).
bool scPeepFactorCommonMultiplicand(IRInst* x, CFG* cfg);
