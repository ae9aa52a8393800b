// Per-channel liveness of virtual registers (bit 4r + c of a block's vectors) and the walks over
// partial-write chains that it and other phases share.
#pragma once

#include <cstdint>

class Block;
class CFG;
class Compiler;
class IRInst;
struct BitVector;

// CFG flag: the liveness vectors have been computed.
constexpr uint32_t CFG_LIVENESS_COMPUTED = 0x2000;

// Fills every block's liveIn, liveOut and liveDefs (the base liveness of register allocation);
// true when a CALL_BLOCK was met.
bool scComputeLiveness(CFG* cfg, Compiler* compiler);
// The backward fix-point over the blocks' local sets (live-in holding the upward reads, defined
// set): a call adds its subroutine's definitions and live-in; when a call was met a second pass
// makes each subroutine exit live into what follows its calls. True when a call was met.
bool scSolveLiveness(CFG* cfg);
// The step of a MIRROR block m: its ANY block's lists refreshed, every channel those definitions
// write is live into m, and those of the ANY block itself count as defined by the if around m.
void scComputeBlockLiveness(Block* m);
// The same step with channel c of definition d at bit key(d, c, context), for liveness that
// numbers values otherwise (allocation numbers them by their graph node's representative).
using ScLiveKey = uint32_t (*)(const IRInst* d, int32_t c, void* context);
void scComputeBlockLivenessKeyed(Block* m, ScLiveKey key, void* context);
// A block of a subroutine adds its definitions to the subroutine entry's defined set.
void scAddDefsToSubroutine(Block* b);
// Source j of inst is defined by inst itself or by a live instruction earlier in its issue group.
bool scLocalDefQuery(int32_t j, const IRInst* inst);
// def is inst itself or a live instruction earlier in inst's issue group.
bool scDefinedInGroup(const IRInst* def, const IRInst* inst);
// The unit computes a presubtract source from its inputs where the reader reads it, so the inputs
// are read there: for source j of inst defined by a presubtract (directly or as a MIX's source 1),
// its inputs (at most two) and the channel flags (scSwizzleReadFlags form) the reader takes of
// each. Answers the number of inputs; 0 for any other source.
int32_t scPresubInputReads(const IRInst* inst, int32_t j, const IRInst* defs[2], uint32_t reads[2]);
bool scTestChannelBit(const BitVector& v, int32_t r, int32_t c);
// Following i's previous values, some instruction writes channel c.
bool scPartialWriteChainCovers(const IRInst* i, int32_t c);
// The live instruction that supplies channel c of i's value (through previous values, memory
// states and removed moves); *outChannel is the channel read there. Null when none does.
IRInst* scTraceChannelDef(IRInst* i, int32_t c, int32_t* outChannel);
