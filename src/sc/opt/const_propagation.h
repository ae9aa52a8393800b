// Constant propagation after loop unrolling: copies forwarded through plain moves, selects with a
// literal condition made moves, component-wise instructions of literal sources evaluated, and
// immediate-constant loads at a literal index read from the table.
#pragma once

#include <cstdint>

class CFG;
class Compiler;
class IRInst;
struct LiteralChannel;

// Source i of inst reads past the chain of plain moves (no output modifier, no predicate, not
// fixed) behind it, swizzle and modifiers composed; memory operations take it only for the address
// and, elsewhere, only through an identity swizzle without modifiers. True when it moved.
bool scForwardMoveSource(IRInst* inst, int32_t i, Compiler* compiler);
// The constant of every channel of def that readMask (a write-mask word: byte 0 read) reads, into
// out[channel]; false when one is not known. A move is first forwarded and taken with its
// modifiers.
bool scConstantChannels(uint32_t readMask, IRInst* def, LiteralChannel out[4], Compiler* compiler);
// scConstantChannels with every read channel equal; that value in *out.
bool scUniformConstant(uint32_t readMask, IRInst* def, LiteralChannel* out, Compiler* compiler);
// Removes the first operand past inst's fixed sources that reads def (it gives up the use); later
// operands move down.
void scRemoveOperandOf(IRInst* inst, const IRInst* def, CFG* cfg);
