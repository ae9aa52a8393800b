// Peephole rewrites that move a read's modifiers into the instructions that define the value.
//
// Input: SSA form with exact use counts.
#pragma once

#include <cstdint>

class CFG;
class Compiler;
class IRInst;

// A move reading its source with NEG or ABS: every instruction that produces a channel the move
// reads (the source, or its previous values) takes the modifier on its value operands, and the
// move reads plainly. False (nothing changed) when one of them cannot.
bool scPeepGatherChannelDefs(IRInst* move, CFG* cfg);
// The user u reads the move v's source directly (or the MIX between them, whose source 1 is v, reads
// it): source i of u reads v's source through `sel` (the move's selects, the channels of its previous
// value filled in by the caller) composed with u's read. v loses u's use. False (nothing changed)
// when the target refuses the read or the shape does not allow it.
bool scPeepForwardMove(IRInst* u, int32_t i, IRInst* v, uint32_t sel, Compiler* compiler);
// The MIX u reads the MIX m through its source 1: u reads m's source 1 itself, and the channels m
// took from its literal sources come from literal sources of u's own. False when u cannot hold them.
bool scPeepFoldMixSource(IRInst* m, IRInst* u, Compiler* compiler);
// v is replaced in its block by a copy of v followed by a MOV_V of the copy; every reader of v
// (user's source i among them) reads the move. User lists kept.
void scPeepInsertCopy(IRInst* user, int32_t i, IRInst* v, CFG* cfg);
// A partial write q over a MIX: the MIX is kept apart from q by a move of it (a phi reading a MIX
// reads a move of it). True when q's previous value changed.
bool scPeepMergeThroughMix(IRInst* user, int32_t i, IRInst* q, CFG* cfg);
// c is a MIX whose source 1 is the channel-wise r: each source of r is read through a MIX of its
// own so that r computes c's channels directly (c's literal channels too, for operations that give
// a literal back when every operand is it); c loses r's read. Returns r, or null (nothing changed)
// when r cannot.
IRInst* scPeepSplitSourceToMix(IRInst* c, Compiler* compiler);
// Source i of p reads a single-use texture fetch without previous value through a swizzle that is
// not the identity: the swizzle goes into the fetch's own result selects (its write mask following
// what is read) and p reads it straight. Only with target flags 0x800 and 0x1000 and option 67.
// True when it changed something.
bool scPeepPushSwizzleIntoDef(IRInst* p, int32_t i, CFG* cfg);
