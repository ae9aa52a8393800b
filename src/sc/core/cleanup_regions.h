// Region queries of the structural clean-up: whether a region holds only structure, and where the
// straight run of one side of an if region ends.
#pragma once

class Block;

// Walks successor 0 from b, jumping over nested if and loop regions to their footers, to the last
// block before an IF_FOOTER, LOOP_FOOTER, POST_LOOP_FOOTER or EXIT (an EXIT block answers itself).
// A BREAK or CONTINUE reached first is the answer, and *jump is then set; otherwise cleared.
Block* scRegionExit(Block* b, bool* jump);
