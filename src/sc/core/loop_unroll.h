// Loop unrolling: counted loops with literal bounds give way to their body.
//
// Runs before SSA construction (after the set-up steps) and in SSA form inside the optimiser. A
// loop that never runs goes with its body; its phi nodes resolve to the values entering the loop.
// Loops that would be copied are measured against the target's limits; copying bodies is not part
// of this build, so such loops stay as they are. The graph stays structured.
#pragma once

#include <cstdint>

class Compiler;
class LoopHeaderBlock;

// The compiler's unrolling limit check. True when loop h must not be unrolled: its counter's final value reaches past the constant
// registers, the target vetoes it, a retry's budget is exceeded, or the program or the body would
// grow past the limits (body: 256 cost units in SSA form, 4096 before).
bool scUnrollWithinLimits(const LoopHeaderBlock* h, int32_t unrolledSize, int32_t programSize, int32_t bodySize,
                          Compiler* compiler);
