// Per-channel liveness: local read and write sets per block, then a backward fixpoint.
#include "sc/cfg/liveness.h"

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

bool IsRelevant(const IRInst* i) {
    const int32_t k = i->Kind();
    return i->IsLive() && i->Opcode() != OP_IR_PHI_NODE && k != OPK_MIX && k != OPK_PRESUB_UNARY &&
           k != OPK_PRESUB_BINARY && k != OPK_ENTRY && k != OPK_EXIT;
}

uint32_t Bit(const IRInst* def, int32_t c) { return 4u * static_cast<uint32_t>(def->ops[0].number) + static_cast<uint32_t>(c); }

void SetUnlessDefined(Block* b, uint32_t bit) {
    if (!b->liveDefs->TestBit(bit)) b->liveIn->SetBit(bit);
}

// Reads of one issue group, then its writes: within a group every read comes first.
void ProcessGroup(Block* b, IRInst* first, IRInst* last) {
    for (IRInst* h = first;; h = h->NextInst()) {
        if (IsRelevant(h)) {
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
                if (byte != 1 || (u && u->WritesGpr() && scPartialWriteChainCovers(u, c))) o->block->liveDefs->SetBit(Bit(o, c));
            }
        }
        if (o == last) break;
    }
}

}  // namespace

bool scLocalDefQuery(int32_t j, const IRInst* inst) { return scDefinedInGroup(inst->SourceDef(j), inst); }

bool scDefinedInGroup(const IRInst* d, const IRInst* inst) {
    if (!d) return false;
    if (d == inst) return true;
    for (const IRInst* p = inst->PrevInst(); p && p->Kind() != OPK_ENTRY && p->TestFlag(IRF_JOINED); p = p->PrevInst()) {
        if (p == d) return p->IsLive();
    }
    return false;
}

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

bool scPartialWriteChainCovers(const IRInst* i, int32_t c) {
    while (i && Byte(i->Operand(0).select, c) != 0) {
        if (!i->TestFlag(IRF_PREVIOUS_VALUE)) return false;
        i = i->SourceDef(i->srcCount);
    }
    return i != nullptr;
}

IRInst* scTraceChannelDef(IRInst* i, int32_t c, int32_t* outChannel) {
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

bool scComputeLiveness(CFG* cfg, Compiler* compiler) {
    cfg->flags |= CFG_LIVENESS_COMPUTED;
    Arena* arena = scIRContext(compiler)->IrPassArena();
    const uint32_t bits = 4u * static_cast<uint32_t>(cfg->raVirtualRegCount > 0 ? cfg->raVirtualRegCount : 1);
    Block** dfo = cfg->DepthFirstOrder();
    const int32_t n = cfg->orderCount;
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
        each(a->secondList, [h](uint32_t bit) {
            if (bit < h->liveDefs->bitCount) h->liveDefs->SetBit(bit);
        });
    }
}

void scAddDefsToSubroutine(Block* b) {
    Block* entry = b->enclosingEntry;
    if (entry && entry != b && entry->IsSubrEntry() && entry->liveDefs && b->liveDefs) entry->liveDefs->OrWith(*b->liveDefs);
}

bool scSolveLiveness(CFG* cfg) {
    Block** rdfo = cfg->ReverseDepthFirstOrder();
    const int32_t n = cfg->orderCount;
    bool metCall = false;
    for (int32_t pass = 1; pass <= 2; ++pass) {
        if (pass == 2 && !metCall) break;
        for (bool changed = true; changed;) {
            changed = false;
            for (int32_t k = 1; k <= n; ++k) {
                Block* r = rdfo[k];
                if (r->IsExit()) continue;
                r->liveOut->ClearAll();
                if (!r->IsSubrExit()) {
                    for (int32_t s = 0; s < r->SuccessorCount(); ++s) {
                        Block* succ = r->Successor(s);
                        if (succ && succ->liveIn) r->liveOut->OrWith(*succ->liveIn);
                    }
                } else if (pass == 2) {
                    auto* entry = static_cast<SubrEntryBlock*>(r->enclosingEntry);
                    for (uint32_t i = 0; entry && entry->callers && i < entry->callers->Count(); ++i) {
                        Block* after = entry->callers->PtrAt<Block>(i)->Successor(0);
                        if (after && after->liveIn) r->liveOut->OrWith(*after->liveIn);
                    }
                }
                if (pass == 2 && r->IsSubrEntry()) continue;
                if (r->IsCallBlock()) {
                    Block* callee = static_cast<CallBlock*>(r)->subroutine;
                    if (callee && callee->liveDefs) {
                        r->liveDefs->OrWith(*callee->liveDefs);
                        r->liveOut->OrWith(*callee->liveIn);
                    }
                    metCall = true;
                }
                if (BitVector::UnionWithDifference(*r->liveOut, *r->liveIn, *r->liveDefs)) changed = true;
            }
        }
    }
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
        b->liveDefs = b->liveIn = b->liveOut = nullptr;
    }
}
