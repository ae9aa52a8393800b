// Flattening of single-trip loops, a set-up step of the build before SSA construction.
//
// A loop whose body reaches a BREAK on every path of its first iteration (no CONTINUE, no if region
// with a jump on the way) runs once: its header, BREAK and footers go and the body stands in line,
// one loop level shallower. The graph stays structured; the removed loops are counted in the CFG.
#pragma once

class Block;
class IfHeaderBlock;

// Some BREAK or CONTINUE stands on the then or else side of h, nested ifs included, nested loops
// jumped over.
bool scRegionHasBreakOrContinue(const IfHeaderBlock* h);
