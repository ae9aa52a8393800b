// Placement of gradient-sensitive instructions (derivative-LOD fetches and the derivatives) in pixel
// programs, where every pixel of a group takes part: region queries shared by the two passes.
#pragma once

class Block;
class CFG;
class IRInst;

// b lies outside loops and, walking up its immediate dominators, an IF_HEADER comes before stop and
// before any block inside a loop; a closed if region met on the way is stepped over whole.
bool scInsideIfRegion(Block* b, Block* stop);
// The block of unconditional code into which inst may sink (the common dominator of its readers, a
// phi reading through its predecessor), or null: a reader in unconditional code, a block with more
// than one successor whose predecessor is inst's own block, or a place outside every if region.
// Needs the user lists (CFG flag 0x80).
Block* scFetchSinkBlock(IRInst* inst, CFG* cfg);
