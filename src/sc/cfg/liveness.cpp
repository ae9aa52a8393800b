// Per-channel liveness: local read and write sets per block, then a backward fixpoint.
#include "sc/cfg/liveness.h"

#include <algorithm>

#include "sc/support/bit_vector.h"
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"

namespace {

uint32_t Byte(uint32_t w, int32_t c) { return (w >> (8 * c)) & 0xFFu; }

// Phis are left out of the block-local sets. So are presubtract operations, whose inputs are
// charged to the instruction using them, through scPresubInputReads.
bool IsRelevant(const IRInst* i) {
    const int32_t k = i->Kind();
    return i->IsLive() && i->Opcode() != OP_IR_PHI_NODE && k != OPK_MIX && k != OPK_PRESUB_UNARY &&
           k != OPK_PRESUB_BINARY && k != OPK_ENTRY && k != OPK_EXIT;
}

// Four bits per register number, one for each channel: register 5, channel 2 is bit 22.
uint32_t Bit(const IRInst* def, int32_t c) { return 4u * static_cast<uint32_t>(def->ops[0].number) + static_cast<uint32_t>(c); }

// A read reaches live-in only when no write recorded so far covers the channel, so groups must be
// processed in block order and a group's reads before its writes.
void SetUnlessDefined(Block* b, uint32_t bit) {
    if (!b->liveDefs->TestBit(bit)) b->liveIn->SetBit(bit);
}

// Reads of one issue group, then its writes: within a group every read comes first.
void ProcessGroup(Block* b, IRInst* first, IRInst* last) {
    for (IRInst* h = first;; h = h->NextInst()) {
        if (IsRelevant(h)) {
            // With this flag the last source is the value the destination had before; it is read
            // only in the channels the instruction leaves alone and is handled apart below.
            const bool partial = h->TestFlag(IRF_PREVIOUS_VALUE);
            const int32_t n = h->srcCount - (partial ? 1 : 0);
            for (int32_t j = 1; j <= n; ++j) {
                const IRInst* inputs[2];
                uint32_t inputReads[2];
                const int32_t m = scPresubInputReads(h, j, inputs, inputReads);
                for (int32_t k = 0; k < m; ++k) {
                    if (!inputs[k]->WritesGpr() || scDefinedInGroup(inputs[k], h)) continue;
                    for (int32_t c = 0; c < 4; ++c) {
                        if (scByte(inputReads[k], static_cast<uint32_t>(c))) SetUnlessDefined(b, Bit(inputs[k], c));
                    }
                }
                const IRInst* u = h->SourceDef(j);
                if (!u || !u->WritesGpr() || scLocalDefQuery(j, h)) continue;
                const uint32_t reads = scSwizzleReadFlags(h->Swizzle(j));
                for (int32_t c = 0; c < 4; ++c) {
                    if (scByte(reads, static_cast<uint32_t>(c))) SetUnlessDefined(b, Bit(u, c));
                }
            }
            const IRInst* u = partial ? h->SourceDef(h->srcCount) : nullptr;
            if (u && u->WritesGpr() && !scLocalDefQuery(h->srcCount, h)) {
                for (int32_t c = 0; c < 4; ++c) {
                    // Mask byte 1 means the channel is not written, so the old value passes
                    // through. It counts as read only if some earlier write in the chain really
                    // supplied that channel.
                    if (Byte(h->Operand(0).select, c) == 1 && scPartialWriteChainCovers(u, c)) SetUnlessDefined(b, Bit(u, c));
                }
            }
        }
        if (h == last) break;
    }
    for (IRInst* o = first;; o = o->NextInst()) {
        if (IsRelevant(o) && o->WritesGpr()) {
            const IRInst* u = o->TestFlag(IRF_PREVIOUS_VALUE) ? o->SourceDef(o->srcCount) : nullptr;
            for (int32_t c = 0; c < 4; ++c) {
                const uint32_t byte = Byte(o->Operand(0).select, c);
                // A channel passed through from the previous value counts as defined too, because
                // readers of this instruction look for it under this instruction's number.
                if (byte != 1 || (u && u->WritesGpr() && scPartialWriteChainCovers(u, c))) o->block->liveDefs->SetBit(Bit(o, c));
            }
        }
        if (o == last) break;
    }
}

}  // namespace

bool scLocalDefQuery(int32_t j, const IRInst* inst) { return scDefinedInGroup(inst->SourceDef(j), inst); }

// Walks back from inst over the instructions joined to their successor, so it sees only
// definitions that stand before inst in the group. An instruction counts as defined by itself; a
// null definition, or a dead one found on the way, gives false.
bool scDefinedInGroup(const IRInst* d, const IRInst* inst) {
    if (!d) return false;
    if (d == inst) return true;
    for (const IRInst* p = inst->PrevInst(); p && p->Kind() != OPK_ENTRY && p->TestFlag(IRF_JOINED); p = p->PrevInst()) {
        if (p == d) return p->IsLive();
    }
    return false;
}

// When source j is a presubtract operation, directly or behind one mix, writes the definitions
// that operation reads and their per-channel read flags; answers how many, 0 to 2. Null inputs are
// skipped and the rest close up, so defs[0] need not be the operation's source 1.
int32_t scPresubInputReads(const IRInst* inst, int32_t j, const IRInst* defs[2], uint32_t reads[2]) {
    const IRInst* p = inst->SourceDef(j);
    if (!p) return 0;
    uint32_t swizzle = inst->Swizzle(j);
    if (p->Kind() == OPK_MIX) {
        const IRInst* inner = p->SourceDef(1);
        if (!inner || !inner->IsPresub()) return 0;
        swizzle = scComposeSwizzle(p->Swizzle(1), swizzle);
        p = inner;
    }
    if (!p->IsPresub()) return 0;
    int32_t n = 0;
    for (int32_t k = 1; k <= p->SourceCount() && n < 2; ++k) {
        const IRInst* d = p->SourceDef(k);
        if (!d) continue;
        defs[n] = d;
        reads[n++] = scSwizzleReadFlags(scComposeSwizzle(p->Swizzle(k), swizzle));
    }
    return n;
}

bool scTestChannelBit(const BitVector& v, int32_t r, int32_t c) {
    return v.TestBit(4u * static_cast<uint32_t>(r) + static_cast<uint32_t>(c));
}

// True when an instruction in the chain of previous values writes channel c with mask byte 0. For
// i writing x over u writing y alone, channel y is covered through u; channel z ends at u, which
// has no previous value, and is not.
bool scPartialWriteChainCovers(const IRInst* i, int32_t c) {
    while (i && Byte(i->Operand(0).select, c) != 0) {
        if (!i->TestFlag(IRF_PREVIOUS_VALUE)) return false;
        i = i->SourceDef(i->srcCount);
    }
    return i != nullptr;
}

// Follows one channel back to the live instruction that supplies it. An instruction that leaves
// the channel alone hands over to its previous value, source 3 for stores; a dead move hands over
// to its source, in the channel its swizzle names: a dead move of w into x turns c from 0 to 3.
// Null means no such instruction was found, and *outChannel is then of no use.
IRInst* scTraceChannelChain(IRInst* i, int32_t c, int32_t* outChannel) {
    *outChannel = c;
    while (i) {
        if (Byte(i->Operand(0).select, c) != 0) {
            if (i->Kind() == OPK_STORE || i->Kind() == OPK_STORE_B) {
                i = i->SourceDef(3);
            } else if (i->TestFlag(IRF_PREVIOUS_VALUE)) {
                i = i->SourceDef(i->srcCount);
            } else {
                return nullptr;
            }
            continue;
        }
        if (i->IsLive()) return i;
        if (i->Kind() != OPK_MOVE) return nullptr;
        c = static_cast<int32_t>(i->SwizzleByte(1, c));
        if (c > 3) return nullptr;
        *outChannel = c;
        i = i->SourceDef(1);
    }
    return nullptr;
}

// Expects registers to be numbered in operand 0 below raVirtualRegCount, as the sets are sized
// from it. Builds the local sets, then solves them; answers whether a call block was met.
bool scComputeLiveness(CFG* cfg, Compiler* compiler) {
    cfg->flags |= CFG_LIVENESS_COMPUTED;
    Arena* arena = scIRContext(compiler)->IrPassArena();
    const uint32_t bits = 4u * static_cast<uint32_t>(cfg->raVirtualRegCount > 0 ? cfg->raVirtualRegCount : 1);
    Block** dfo = cfg->DepthFirstOrder();
    const int32_t n = cfg->orderCount;
    // Every block gets its sets before any is filled, because filling one block can also write the
    // liveDefs of its subroutine's entry or of an enclosing if header.
    for (int32_t k = 1; k <= n; ++k) {
        Block* b = dfo[k];
        b->liveOut = scNewBitVector(bits, arena);
        b->liveIn = scNewBitVector(bits, arena);
        b->liveDefs = scNewBitVector(bits, arena);
    }
    for (int32_t k = 1; k <= n; ++k) {
        Block* b = dfo[k];
        IRInst* first = b->FirstInst();
        while (first && first->Kind() != OPK_EXIT) {
            IRInst* last = first;
            while (last->TestFlag(IRF_JOINED) && last->NextInst() && last->NextInst()->Kind() != OPK_EXIT) last = last->NextInst();
            if (first->Opcode() != OP_IR_PHI_NODE) ProcessGroup(b, first, last);
            first = last->NextInst();
        }
        if (b->IsMirror()) scComputeBlockLiveness(b);
        scAddDefsToSubroutine(b);
    }
    return scSolveLiveness(cfg);
}

void scComputeBlockLiveness(Block* m) {
    scComputeBlockLivenessKeyed(m, [](const IRInst* d, int32_t c, void*) { return Bit(d, c); }, nullptr);
}

// The key turns a definition and channel into a bit number, so callers can use another numbering
// than register numbers; context is handed to it unchanged. Needs liveIn of m to exist.
void scComputeBlockLivenessKeyed(Block* m, ScLiveKey key, void* context) {
    AnyBlock* a = static_cast<MirrorBlock*>(m)->any;
    if (!a) return;
    a->RefreshLists();
    // What the ANY block's region reads after it is live into the mirror; what the ANY block itself
    // defines counts as defined by the if around the mirror.
    auto each = [key, context](const GrowArray* list, auto&& f) {
        for (uint32_t k = 0; list && k < list->Count(); ++k) {
            const IRInst* d = list->PtrAt<IRInst>(k);
            if (!d->IsLive() || d->Kind() == OPK_MIX) continue;
            for (int32_t c = 0; c < 4; ++c) {
                if (Byte(d->Operand(0).select, c) != 1) f(key(d, c, context));
            }
        }
    };
    // A key outside the vectors (a definition the keying does not number) is no live value.
    auto live = [m](uint32_t bit) {
        if (bit < m->liveIn->bitCount) m->liveIn->SetBit(bit);
    };
    each(a->firstList, live);
    each(a->secondList, live);
    Block* h = scEnclosingIfHeaderOnly(m);
    if (h && h->liveDefs) {
        // Only the second list is marked as defined: in the fixpoint this keeps those values from
        // passing through the if header and becoming live above it.
        each(a->secondList, [h](uint32_t bit) {
            if (bit < h->liveDefs->bitCount) h->liveDefs->SetBit(bit);
        });
    }
}

// After all blocks are done the entry's liveDefs stand for the writes of the whole subroutine,
// which is how scSolveLiveness uses them at a call.
void scAddDefsToSubroutine(Block* b) {
    Block* entry = b->enclosingEntry;
    if (entry && entry != b && entry->IsSubrEntry() && entry->liveDefs && b->liveDefs) entry->liveDefs->OrWith(*b->liveDefs);
}

namespace {

// The words of one block's set that may be non-zero, each named once. In a long program a block
// has a few values live of the thousands the program numbers: the fixpoint's passes visit those
// words only, and leave the others, zero in both operands, as the whole-vector operations would.
struct WordList {
    uint32_t* at = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;

    // Does not look for duplicates: callers push a word only when it is not yet listed. Storage
    // doubles from 4, and the outgrown array stays in the arena.
    void Push(uint32_t w, Arena* arena) {
        if (count == capacity) {
            const uint32_t grown = capacity ? 2 * capacity : 4;
            auto* bigger = static_cast<uint32_t*>(arena->Alloc(grown * sizeof(uint32_t)));
            for (uint32_t i = 0; i < count; ++i) bigger[i] = at[i];
            at = bigger;
            capacity = grown;
        }
        at[count++] = w;
    }
    // The non-zero words of v, in increasing order.
    void Gather(const BitVector& v, Arena* arena) {
        count = 0;
        for (uint32_t w = 0; w < v.wordCount; ++w) {
            if (v.words[w]) Push(w, arena);
        }
    }
};

// Each ordered block's live-in and live-out word lists, found by block.
class SparseLiveness {
public:
    SparseLiveness(Block** order, int32_t n, Arena* arena) : order_(order), arena_(arena) {
        lists_ = static_cast<WordList*>(arena->Alloc(2u * static_cast<uint32_t>(n + 1) * sizeof(WordList)));
        // A power of two of at least twice the block count: the mask can replace a modulo, and
        // there is always an empty slot to end a probe. Five blocks give 16 slots.
        slots_ = 8;
        while (slots_ < 2u * static_cast<uint32_t>(n)) slots_ *= 2;
        keys_ = static_cast<Block**>(arena->Alloc(slots_ * sizeof(Block*)));
        index_ = static_cast<int32_t*>(arena->Alloc(slots_ * sizeof(int32_t)));
        for (uint32_t i = 0; i < slots_; ++i) keys_[i] = nullptr;
        for (int32_t k = 1; k <= n; ++k) {
            Block* b = order[k];
            lists_[2 * k] = WordList{};
            lists_[2 * k + 1] = WordList{};
            if (b->liveIn) lists_[2 * k].Gather(*b->liveIn, arena);
            uint32_t i = Slot(b);
            while (keys_[i] && keys_[i] != b) i = (i + 1) & (slots_ - 1);
            keys_[i] = b;
            index_[i] = k;
        }
    }

    // Order position of b; 0 when b is not ordered.
    int32_t PositionOf(const Block* b) const {
        for (uint32_t i = Slot(b); keys_[i]; i = (i + 1) & (slots_ - 1)) {
            if (keys_[i] == b) return index_[i];
        }
        return 0;
    }
    WordList& In(int32_t k) { return lists_[2 * k]; }
    WordList& Out(int32_t k) { return lists_[2 * k + 1]; }

    // Block k's live-out becomes empty.
    void ClearOut(int32_t k) {
        WordList& out = Out(k);
        uint32_t* words = order_[k]->liveOut->words;
        // Clearing the listed words is enough because no other word of the vector can be non-zero.
        for (uint32_t i = 0; i < out.count; ++i) words[out.at[i]] = 0;
        out.count = 0;
    }
    // Block k's live-out takes in the live-in of block from.
    void OrIntoOut(int32_t k, const Block* from) {
        BitVector& out = *order_[k]->liveOut;
        const int32_t f = PositionOf(from);
        if (f == 0) {
            // A block outside the order: its set is not tracked, so the whole vector is read.
            out.OrWith(*from->liveIn);
            Out(k).Gather(out, arena_);
            return;
        }
        const WordList& in = In(f);
        const uint32_t* source = from->liveIn->words;
        for (uint32_t i = 0; i < in.count; ++i) {
            const uint32_t w = in.at[i];
            // The test comes before the OR: a word joins the list only on leaving zero, so none is
            // listed twice.
            if (!out.words[w]) Out(k).Push(w, arena_);
            out.words[w] |= source[w];
        }
    }
    // live-in |= live-out AND NOT defs for block k; true when live-in changed.
    bool Propagate(int32_t k) {
        Block* b = order_[k];
        uint32_t* in = b->liveIn->words;
        const uint32_t* out = b->liveOut->words;
        const uint32_t* defs = b->liveDefs->words;
        const WordList& outList = Out(k);
        bool changed = false;
        for (uint32_t i = 0; i < outList.count; ++i) {
            const uint32_t w = outList.at[i];
            // Bits are only ever added, which makes the fixpoint end. With in 0001, out 0110 and
            // defs 0100 the result is 0011.
            const uint32_t v = in[w] | (out[w] & ~defs[w]);
            if (v != in[w]) {
                if (!in[w]) In(k).Push(w, arena_);
                in[w] = v;
                changed = true;
            }
        }
        return changed;
    }

    // Block k's live-out words, increasing, for the readers of the solved sets. An exit block's
    // live-out is not the solve's: it gets none.
    void Publish(int32_t k) {
        Block* b = order_[k];
        b->liveOutWords = nullptr;
        if (b->IsExit() || !b->liveOut) return;
        const WordList& out = Out(k);
        const uint32_t entries = out.count ? out.count : 1;
        auto* list = static_cast<LiveWordList*>(arena_->Alloc(sizeof(LiveWordList) + (entries - 1) * sizeof(uint32_t)));
        list->of = b->liveOut;
        list->count = out.count;
        for (uint32_t i = 0; i < out.count; ++i) list->at[i] = out.at[i];
        std::sort(list->at, list->at + out.count);
        b->liveOutWords = list;
    }

private:
    uint32_t Slot(const Block* b) const {
        return (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b) >> 4) * 2654435761u) & (slots_ - 1);
    }

    Block** order_;
    Arena* arena_;
    WordList* lists_;
    Block** keys_;
    int32_t* index_;
    uint32_t slots_;
};

}  // namespace

// Backward fixpoint over the local sets: live-out is the union of the successors' live-in, and
// live-in grows by what is live-out and not defined. Visiting in reverse depth-first order tends
// to reach successors first, which keeps the rounds few. Subroutine returns wait for a second
// pass, run only if the first met a call.
bool scSolveLiveness(CFG* cfg) {
    Block** rdfo = cfg->ReverseDepthFirstOrder();
    const int32_t n = cfg->orderCount;
    SparseLiveness sets(rdfo, n, scIRContext(cfg->compiler)->IrPassArena());
    // Every visit below starts a block's live-out afresh; from here on its lists name its words.
    for (int32_t k = 1; k <= n; ++k) {
        if (!rdfo[k]->IsExit()) rdfo[k]->liveOut->ClearAll();
    }
    bool metCall = false;
    for (int32_t pass = 1; pass <= 2; ++pass) {
        if (pass == 2 && !metCall) break;
        for (bool changed = true; changed;) {
            changed = false;
            for (int32_t k = 1; k <= n; ++k) {
                Block* r = rdfo[k];
                if (r->IsExit()) continue;
                sets.ClearOut(k);
                if (!r->IsSubrExit()) {
                    for (int32_t s = 0; s < r->SuccessorCount(); ++s) {
                        Block* succ = r->Successor(s);
                        if (succ && succ->liveIn) sets.OrIntoOut(k, succ);
                    }
                } else if (pass == 2) {
                    auto* entry = static_cast<SubrEntryBlock*>(r->enclosingEntry);
                    for (uint32_t i = 0; entry && entry->callers && i < entry->callers->Count(); ++i) {
                        // A subroutine returns to the block after each of its calls, so what is
                        // live into any of those blocks is live out of its exit.
                        Block* after = entry->callers->PtrAt<Block>(i)->Successor(0);
                        if (after && after->liveIn) sets.OrIntoOut(k, after);
                    }
                }
                // The entry's live-in stays as pass 1 left it, before the return edges were
                // followed. Otherwise a value needed after one call would pass through the entry
                // and become live before every other call.
                if (pass == 2 && r->IsSubrEntry()) continue;
                if (r->IsCallBlock()) {
                    Block* callee = static_cast<CallBlock*>(r)->subroutine;
                    if (callee && callee->liveDefs) {
                        // A value the subroutine writes is not live above the call merely because
                        // it is read after it.
                        r->liveDefs->OrWith(*callee->liveDefs);
                        sets.OrIntoOut(k, callee);
                    }
                    metCall = true;
                }
                if (sets.Propagate(k)) changed = true;
            }
        }
    }
    for (int32_t k = 1; k <= n; ++k) sets.Publish(k);
    return metCall;
}

void CFG::FreeLivenessSets() {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    Block** rdfo = ReverseDepthFirstOrder();
    for (int32_t k = 1; k <= orderCount; ++k) {
        Block* b = rdfo[k];
        if (b->liveDefs) arena->Free(b->liveDefs);
        if (b->liveIn) arena->Free(b->liveIn);
        if (b->liveOut) arena->Free(b->liveOut);
        // Cleared pointers show later code that the sets are gone; the word lists name words of
        // the freed live-out and are dropped with it.
        b->liveDefs = b->liveIn = b->liveOut = nullptr;
        b->liveOutWords = nullptr;
    }
}
