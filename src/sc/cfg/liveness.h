// Per-channel liveness of virtual registers (bit 4r + c of a block's vectors) and the walks over
// partial-write chains that it and other phases share.
#pragma once

#include <cstdint>

#include "sc/ir/block.h"
#include "sc/support/bit_vector.h"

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
// The indices of the non-zero words of one live-out vector, increasing, as a solve left them.
struct LiveWordList {
    const BitVector* of;  // the vector they describe; a list of another vector is not used
    uint32_t count;
    uint32_t at[1];       // count entries
};
// f(bit) for every set bit of b's live-out below limit, in increasing order: over the words the
// last solve found non-zero when its list is the vector's, over every word otherwise.
template <class F>
void scForEachLiveOutBit(const Block* b, uint32_t limit, F&& f) {
    const BitVector* v = b->liveOut;
    if (!v) return;
    const uint32_t n = v->bitCount < limit ? v->bitCount : limit;
    auto word = [&](uint32_t w) {
        for (uint32_t bits = v->words[w]; bits != 0; bits &= bits - 1) {
            const uint32_t bit = w * 32 + static_cast<uint32_t>(__builtin_ctz(bits));
            if (bit >= n) return;
            f(bit);
        }
    };
    const LiveWordList* list = b->liveOutWords;
    if (list && list->of == v) {
        for (uint32_t i = 0; i < list->count && list->at[i] * 32 < n; ++i) word(list->at[i]);
    } else {
        for (uint32_t w = 0; w * 32 < n; ++w) word(w);
    }
}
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
// Most channels are written by a live instruction itself: that answer is given here, inline, and
// the walk along the chain is left to scTraceChannelChain.
IRInst* scTraceChannelChain(IRInst* i, int32_t c, int32_t* outChannel);
inline IRInst* scTraceChannelDef(IRInst* i, int32_t c, int32_t* outChannel) {
    if (i && ((i->Operand(0).select >> (8 * c)) & 0xFFu) == 0 && i->IsLive()) {
        *outChannel = c;
        return i;
    }
    return scTraceChannelChain(i, c, outChannel);
}
