// IR dump for compiler tests: one line per instruction, one header line per block.
//
// Instruction line: "<id> <opcode> <dest>[.mask] <- <src>, <src>... [sat] [shift=k] uses=n flags=0x.."
// where a destination is "<kind><number>" (or "-" for none) with its written channels (x, y, z, w,
// '_' for a channel not written), and a source is "@<id>" of its definition or "<kind><number>" of
// its register, with its select (x..w, '_' for none), a leading '-' for NEG and |...| for ABS.
// Literal loads append their present channels as "[x=i:0x..., y=f:0x...]". The previous-value
// operand is marked "prev:". A block line: "block <id> <KIND> #<number> succ=[...] pred=[...]".
#pragma once

#include <string>

class Block;
class CFG;
class IRInst;

std::string scDumpInst(const IRInst* inst, int32_t epoch = 0);
// Every instruction of the block between (and with) its markers.
std::string scDumpBlock(const Block* block, bool withMarkers = false);
// Every block of the flow graph in list order.
std::string scDumpCFG(const CFG* cfg, bool withMarkers = false);
// "xyzw" for a swizzle or write mask word ('_' for an unused select or unwritten channel).
std::string scChannelText(uint32_t word, bool isWriteMask);
