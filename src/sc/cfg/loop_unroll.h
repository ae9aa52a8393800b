// Loop unrolling: counted loops with literal bounds give way to their body.
//
// Runs before SSA construction (after the set-up steps) and in SSA form inside the optimiser. A
// loop that never runs goes with its body; its phi nodes resolve to the values entering the loop.
// A loop that runs n times within the target's limits stands as n copies of its body in line.
// The graph stays structured.
#pragma once

#include <cstdint>

class Block;
class CFG;
class Compiler;
class IRInst;
class LoopHeaderBlock;

// The compiler's unrolling limit check. True when loop h must not be unrolled: its counter's final value reaches past the constant
// registers, the target vetoes it, a retry's budget is exceeded, or the program or the body would
// grow past the limits (body: 256 cost units in SSA form, 4096 before).
bool scUnrollWithinLimits(const LoopHeaderBlock* h, int32_t unrolledSize, int32_t programSize, int32_t bodySize,
                          Compiler* compiler);

// The body first..last holds no operand addressed relative to the loop counter.
bool scBodyCanBeCopied(const Block* first, const Block* last);
// Puts n - 1 further copies of h's body after it, wires them (and, in SSA form, their values) in
// line from e to x, and repoints the reads of the loop's phis; returns the last copy block. The
// header, its footers and the block between them are left to the caller.
Block* scCopyLoopBody(CFG* cfg, LoopHeaderBlock* h, int32_t n, Block* e, Block* x);
// Source k of a copy reads def, which gains the use (a copy's copied sources were never counted, so
// nothing is released); the previous-value operand is set as one. For the passes that copy code.
void scAttachCopySource(IRInst* i, int32_t k, IRInst* def, CFG* cfg);
// Source k of i moves from its definition to def (null: to none), use counts and user lists kept.
void scRepointSource(IRInst* i, int32_t k, IRInst* def, CFG* cfg);
