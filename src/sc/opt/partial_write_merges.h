// Merges of a partial write with the write its previous value comes from: two partial moves into
// one select driven by a literal that is 1.0 in one channel, and two writes of one opcode over the
// same sources into one write of all their channels. Also the small operations on previous values
// that the partial-write rewrites share.
//
// Input: SSA form with exact use counts (user lists followed when the flow graph keeps them). Every
// condition is tested before anything changes.
#pragma once

#include <cstdint>

#include "sc/ir/ir_inst.h"

class CFG;
class Compiler;

// With option 59 on, both masks write w alone or neither does.
bool scIsolateWAllows(uint32_t maskA, uint32_t maskB, Compiler* compiler);
// The previous-value operand goes (its definition loses the use but is not removed).
void scDropPreviousValue(IRInst* inst, Compiler* compiler);
// def lost a reader: it goes, with what only it read, when no use is left.
void scReleaseDefinition(IRInst* def, Compiler* compiler);

// ---- building blocks of the rewrites that rebuild a partial write I over P ----
// The select at which literal source j of a MIX holds its value for channel c (it may hold it in x
// only).
uint32_t scMixLiteralSelect(const IRInst* mix, int32_t j, uint32_t c);
// A MIX of def (n = 2: with a source of the float `value`; n = 3: with 1.0 and 0.0 sources), every
// select 4, no use yet, writing mask; inserted before `before`.
IRInst* scNewPartialWriteMix(int32_t n, IRInst* def, uint32_t mask, IRInst* before, CFG* cfg, uint32_t value = 0);
// A new MIX reading a MIX through its source 1 is folded with it where it can be.
void scFoldNewMix(IRInst* mix, Compiler* compiler);
// P's previous value (none when P is not a partial write), taken before P may go.
PreviousValue scPreviousValueOf(const IRInst* p);
// One source of a rebuilt instruction: the register fields of a model operand, a new definition,
// select word and modifiers.
struct PartialWriteSource {
    IROperand model;
    IRInst* def;
    uint32_t swizzle;
    bool neg, abs;
};
// I rebuilt in its storage as opcode over the sources: destination R numbered by its id, writing
// mask, over `outer` (read where I does not write) when it has a definition; id, use count,
// readers and output modifiers kept. The old sources give up their uses, and what is left unused of
// them goes (P among them).
void scRebuildPartialWrite(IRInst* inst, int32_t opcode, uint32_t mask, const PartialWriteSource* sources, int32_t n,
                           const PreviousValue& outer, CFG* cfg);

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
