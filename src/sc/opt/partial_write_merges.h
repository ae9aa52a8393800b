// Merges of a partial write with the write its previous value comes from: two partial moves into
// one select driven by a literal that is 1.0 in one channel, and two writes of one opcode over the
// same sources into one write of all their channels. Also the small operations on previous values
// that the partial-write rewrites share.
//
// Input: SSA form with exact use counts (user lists followed when the flow graph keeps them). Every
// condition is tested before anything changes.
#pragma once

#include <cstdint>

class CFG;
class Compiler;
class IRInst;

// With option 59 on, both masks write w alone or neither does.
bool scIsolateWAllows(uint32_t maskA, uint32_t maskB, Compiler* compiler);
// The previous-value operand goes (its definition loses the use but is not removed).
void scDropPreviousValue(IRInst* inst, Compiler* compiler);
// def lost a reader: it goes, with what only it read, when no use is left.
void scReleaseDefinition(IRInst* def, Compiler* compiler);

// The partial move I over a move (or an interpolant load) P, one of them writing a single channel:
// one CNDE_V (I writes one channel) or CNDGT_V over a literal (0, 1, 0, 0) read so that it is 1.0
// in that channel. I keeps its destination and readers; a P that was a move goes. True when merged.
bool scPeepMergePartialMoves(IRInst* inst, CFG* cfg);
// I and its previous value P have one component-wise opcode over the same sources (a commutative
// pair crosswise): I writes P's channels too and takes P's previous value, if any. The w test is
// skipped when skipWTest is set. P loses I's use but stays, even unused. True when merged.
bool scPeepMergeEqualPartialWrites(IRInst* inst, bool skipWTest, CFG* cfg);
// scPeepMergeEqualPartialWrites with the w test; a merge is counted and P goes when unused.
bool scPeepTryMergeEqualWrites(IRInst* inst, CFG* cfg);
