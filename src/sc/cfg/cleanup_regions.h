// Region queries and rewrites of the structural clean-up: whether a region holds only structure,
// where the straight run of one side of an if region ends, deleting an instruction with its uses,
// and exchanging the sides of an if region.
#pragma once

#include <cstdint>

class Block;
class CFG;
class IfHeaderBlock;
class IRInst;

// Walks successor 0 from b, jumping over nested if and loop regions to their footers, to the last
// block before an IF_FOOTER, LOOP_FOOTER, POST_LOOP_FOOTER or EXIT (an EXIT block answers itself).
// A BREAK or CONTINUE reached first is the answer, and *jump is then set; otherwise cleared.
Block* scRegionExit(Block* b, bool* jump);
// The nearest IF_HEADER whose side holds b, walking predecessor 0 over closed regions and loops;
// *side is set when b lies in the then side. Null outside every if region.
Block* scEnclosingIfHeader(Block* b, bool* side);
// Takes inst out of its block for good: its sources are released (definition use counts in SSA
// form, register uses before), it leaves user lists and the fixed-register list.
void scDeleteInstruction(IRInst* inst, CFG* cfg);
// Exchanges the then and else side of h: the former then block moves to just before the footer in
// the block list and the condition's comparison kind becomes its negation. Returns h.
IfHeaderBlock* scSwapIfSides(CFG* cfg, IfHeaderBlock* h);
// Removes the edge from -> to; to's phi nodes lose the operand of that edge.
void scDropEdge(Block* from, Block* to, CFG* cfg);
// The comparison kind that holds exactly when kind does not (0-7; any other kind is kept).
int32_t scNegatedCompareKind(int32_t kind);
