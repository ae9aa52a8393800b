// Peephole rewrites that fold a multiplication by a power of two into the output shift.
//
// Input: SSA form with exact use counts (user lists kept when the flow graph keeps them).
#pragma once

class CFG;
class GrowArray;
class Compiler;
class IRInst;

// ADD_V(x, x), MUL_V(x, +-2^k) (k from -3 to 3) and MULADD_V(2.0, y, +-1.0) take the factor into
// their output shift when the target's range holds the new shift (the last two only where the
// target asks for it). ADD_V and MUL_V become a move of x in place; MULADD_V becomes
// MULADD_V(1.0, y, +-0.5) with the shift raised by one. Answers the instruction to continue with.
IRInst* scPeepFoldShiftIntoMove(IRInst* p, Compiler* compiler);
// A move's saturate and output shift go into the instructions that define its source (the
// definition and its previous values), when each has one use and can take them.
void scPeepPushOutputModifiers(IRInst* move, CFG* cfg);

// r computes what k computes (same masks, output modifiers, previous value and extra operands, and
// the same reads in order or with sources 1 and 2 crossed): r's readers read k, r goes, phis left
// with one value fold away, and k is hoisted. Needs user lists and up-to-date dominators; true when
// r was merged.
bool scMergeDuplicateInstr(IRInst* k, IRInst* r, CFG* cfg);
// p moves up its dominator chain to just after the last definition of one of its sources (into the
// block below a loop header that defines one). Not for phis, exports, roots, memory or derivative
// operations.
void scHoistToDefiningBlock(IRInst* p, CFG* cfg);
// inst may be moved or copied as if it ran where every lane of the program runs: true for an
// instruction that takes no gradients from the neighbouring lanes; for one that does (a gradient-
// sensitive fetch, and the level fetches of a target whose level fetches take gradients), true only
// when no block on its immediate-dominator chain is an IF_HEADER. Needs up-to-date dominators.
bool scNoIfHeaderAbove(const IRInst* inst, CFG* cfg);
// A move reading a replicated channel of a multi-channel channel-wise result: the result (or a copy
// of it when it has other readers) computes the move's channels directly, taking the move's output
// modifiers where it can, and the move reads it in place. True when rewritten.
bool scPeepForwardReplicateMove(IRInst* move, CFG* cfg);
// Every reader of from reads to instead, last first (user lists kept); phi readers are pushed on
// phis when given.
void scRedirectReaders(IRInst* from, IRInst* to, GrowArray* phis, Compiler* compiler);
// q writes a fixed register from a value; another write d of the same register, of the same
// operation, from the same value (or from a previous value of it whose channels it passes on), is
// folded into q: q writes both masks and d goes. The first searches the value's readers (d's sources
// released), the second the flow graph's fixed-register list (d's reads dropped). Option 60.
void scPeepMergeSameSourceWrite(IRInst* q, CFG* cfg);
void scPeepMergeFixedRegWrites(IRInst* q, CFG* cfg);
