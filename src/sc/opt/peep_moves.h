// Move forwarding and removal of redundant moves: a user is pointed past a move at the move's own
// source, a move that repeats its previous value is bypassed, and a move of a single-use
// computation becomes the computation itself.
//
// Input: SSA form with exact use counts and user lists. The user U reads the move through operand
// k; k past U's sources is U's previous-value operand. Every rewrite tests all its conditions first.
#pragma once

#include <cstdint>

class CFG;
class Compiler;
class IRInst;

// The partial write I (read by U through operand k) over a move of an inlinable literal, or a
// partial move of an inlinable literal, becomes a MIX of the two, which U then reads past when it
// can. True when I was replaced (U now reads the MIX or past it).
bool scPeepForwardPartialMove(IRInst* user, int32_t k, IRInst* inst, CFG* cfg);
// U reads past the move M (or past the move that is source 1 of the MIX M): at M's previous value
// when M only repeats it, at M's source otherwise; *changed is set. False when nothing changed.
bool scPeepDropRedundantMove(IRInst* user, int32_t k, IRInst* move, CFG* cfg, bool* changed);
// inst (a move) becomes model's operation writing mask, with prev (when not null) as its
// previous value read through prevSwizzle; inst keeps its id, destination register and readers,
// and model goes.
void scRebuildMoveAs(IRInst* inst, IRInst* model, uint32_t mask, IRInst* prev, uint32_t prevSwizzle, CFG* cfg);
// A move of a single-use channel-wise computation (or a partial move over one) is rebuilt as the
// computation; *flag is cleared. True when I was rebuilt.
bool scPeepFoldMoveIntoDef(IRInst* inst, CFG* cfg, bool* flag);
// The move rewrites on I (or the move that is source 1 of the MIX I): its output modifiers and
// read modifiers pushed into its definitions, a replicated read computed in place, then the fold
// into the definition. True when the
// fold happened.
bool scPeepMoveDriver(IRInst* inst, CFG* cfg, bool* flag);
