// Register-allocation slots of the unified units: channel liveness and interference over issue
// groups, coalescing of vector operands and moves, gather copies, and the two small queries.
#include "sc/target/unified_ra.h"


#include "sc/support/bit_vector.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/liveness.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/interference_graph.h"
#include "sc/target/issue_groups.h"
#include "sc/target/reg_alloc.h"
#include "sc/target/target.h"
#include "sc/target/unit_targets.h"

namespace {

bool IsMarker(const IRInst* i) { return i->Kind() == OPK_ENTRY || i->Kind() == OPK_EXIT; }

// Members that take part in uses and definitions.
bool TakesPart(const IRInst* i) {
    return i->IsLive() && i->Opcode() != OP_IR_PHI_NODE && i->Kind() != OPK_MIX && !IsMarker(i) &&
           !i->TestFlag(IRF_WRITES_NOTHING);
}

int32_t Rep(InterferenceGraph* g, const IRInst* d, bool find) {
    const int32_t n = d->ops[0].number;
    return n >= 0 && n < g->nodeCount ? static_cast<int32_t>(g->Representative(static_cast<uint32_t>(n), find)) : -1;
}

// f(source index, channel read, traced definition, its channel) for every read channel of every
// source but the previous value whose definition is a general-register write.
template <class F>
void ForEachTracedRead(IRInst* i, F f) {
    const int32_t n = i->srcCount - (i->TestFlag(IRF_PREVIOUS_VALUE) ? 1 : 0);
    for (int32_t j = 1; j <= n; ++j) {
        IRInst* s = i->SourceDef(j);
        if (!s || !s->WritesGpr()) continue;
        const uint32_t reads = scSwizzleReadFlags(i->Swizzle(j));
        for (int32_t c = 0; c < 4; ++c) {
            if (!scByte(reads, static_cast<uint32_t>(c))) continue;
            int32_t k = c;
            IRInst* d = scTraceChannelDef(s, c, &k);
            if (d) f(j, c, d, k);
        }
    }
}

// Issue groups of a block from the first to the last: f(head, tail).
template <class F>
void ForEachGroup(Block* b, F f) {
    for (IRInst* i = b->FirstInst(); i && i != b->exitMarker;) {
        IRInst* tail = scRaGroupLast(i);
        IRInst* next = tail->NextInst();
        f(i, tail);
        i = next;
    }
}

uint32_t Key(int32_t r, int32_t c) { return 4u * static_cast<uint32_t>(r) + static_cast<uint32_t>(c); }

// Kinds 6-8, 11, 15-19, 21, 22 and the local-memory kinds, as one mask over the kind numbers.
constexpr uint64_t kAluKinds = (0x7ull << 6) | (1ull << 11) | (0x1Full << 15) | (1ull << 21) | (1ull << 22) |
                               (((1ull << (OPK_LDS_CMP_XCHG - OPK_LDS_READ + 1)) - 1) << OPK_LDS_READ);
static_assert(OPK_LDS_CMP_XCHG < 64, "the ALU kinds fit one 64-bit mask");

bool IsAluKind(int32_t k) { return k >= 0 && k < 64 && ((kAluKinds >> k) & 1u); }

// A live partial write of a general register with a previous value, phis aside.
bool IsPartialWrite(const IRInst* i) {
    return i->IsLive() && i->Opcode() != OP_IR_PHI_NODE && i->WritesGpr() && i->TestFlag(IRF_PREVIOUS_VALUE) &&
           i->SourceDef(i->srcCount);
}

bool IsVectorOperandKind(int32_t k) { return k == 20 || (k >= 36 && k <= 39) || k == 48 || k == 49 || k == 14 || k == 18; }

// Sparse set of live keys: constant-time insert, remove, test and clear.
struct SparseKeys {
    uint32_t* dense;
    uint32_t* sparse;
    uint32_t count = 0;
    bool Has(uint32_t k) const { return sparse[k] < count && dense[sparse[k]] == k; }
    void Insert(uint32_t k) {
        if (Has(k)) return;
        sparse[k] = count;
        dense[count++] = k;
    }
    void Remove(uint32_t k) {
        if (!Has(k)) return;
        const uint32_t last = dense[--count];
        dense[sparse[k]] = last;
        sparse[last] = sparse[k];
    }
};

}  // namespace

bool scUnifiedRaComputeLiveness(InterferenceGraph* g, CFG* cfg, bool useFind, Compiler* compiler) {
    cfg->flags |= CFG_LIVENESS_COMPUTED;
    Arena* pass = scIRContext(compiler)->IrPassArena();
    const uint32_t bits = 4u * static_cast<uint32_t>(g->nodeCount > 0 ? g->nodeCount : 1);
    Block** dfo = cfg->DepthFirstOrder();
    const int32_t n = cfg->orderCount;
    for (int32_t k = 1; k <= n; ++k) {
        Block* b = dfo[k];
        b->liveIn = scNewBitVector(bits, pass);
        b->liveOut = scNewBitVector(bits, pass);
        b->liveDefs = scNewBitVector(bits, pass);
        ForEachGroup(b, [&](IRInst* head, IRInst* tail) {
            if (head->Opcode() == OP_IR_PHI_NODE) return;
            for (IRInst* i = head;; i = i->NextInst()) {
                if (TakesPart(i)) {
                    ForEachTracedRead(i, [&](int32_t, int32_t, IRInst* d, int32_t c) {
                        if (!d->WritesGpr() || scGroupHolds(head, tail, d)) return;
                        const int32_t r = Rep(g, d, useFind);
                        if (r >= 0 && !b->liveDefs->TestBit(Key(r, c))) b->liveIn->SetBit(Key(r, c));
                    });
                }
                if (i == tail) break;
            }
            for (IRInst* i = head;; i = i->NextInst()) {
                if (TakesPart(i) && i->WritesGpr()) {
                    const int32_t r = Rep(g, i, useFind);
                    for (int32_t c = 0; c < 4 && r >= 0; ++c) {
                        if (i->WritesChannel(c)) b->liveDefs->SetBit(Key(r, c));
                    }
                }
                if (i == tail) break;
            }
        });
        // The ANY block runs for every pixel of a quad, those that take the other sides too:
        // what it writes stays live through the sides its MIRROR blocks close.
        if (b->IsMirror()) {
            struct KeyOf {
                InterferenceGraph* g;
                bool find;
            } keyOf{g, useFind};
            scComputeBlockLivenessKeyed(b, [](const IRInst* d, int32_t c, void* k) {
                const auto* m = static_cast<KeyOf*>(k);
                // A definition without a node (no general register) lands on no key.
                const int32_t r = d->WritesGpr() ? Rep(m->g, d, m->find) : -1;
                return r >= 0 ? Key(r, c) : UINT32_MAX;
            }, &keyOf);
        }
    }
    // Subroutine entries come before their blocks in the order: every set exists by now.
    for (int32_t k = 1; k <= n; ++k) scAddDefsToSubroutine(dfo[k]);
    return scSolveLiveness(cfg);
}

void scUnifiedRaBuildInterference(InterferenceGraph* g, CFG* cfg, bool useFind, Compiler* compiler) {
    const int32_t p = g->firstAllocatable;
    for (int32_t i = 1; i < p; ++i) {
        for (int32_t j = 0; j < i; ++j) g->AddEdge(i, j);
    }
    Arena* pass = scIRContext(compiler)->IrPassArena();
    const uint32_t keys = 4u * static_cast<uint32_t>(g->nodeCount);
    SparseKeys live{static_cast<uint32_t*>(pass->Alloc(4u * keys + 4)), static_cast<uint32_t*>(pass->Alloc(4u * keys + 4))};
    GrowArray* dead = new (pass) GrowArray(pass, 8);
    BitVector* deadSeen = scNewBitVector(static_cast<uint32_t>(g->nodeCount), pass);
    int32_t clauses = 0;
    Block** dfo = cfg->DepthFirstOrder();
    for (int32_t k = 1; k <= cfg->orderCount; ++k) {
        Block* b = dfo[k];
        live.count = 0;
        // The set bits in increasing order, over the words the solve found non-zero: a block has
        // few values live out of the thousands of a long program.
        scForEachLiveOutBit(b, keys, [&](uint32_t bit) {
            live.Insert(Key(static_cast<int32_t>(g->Representative(bit / 4, useFind)), static_cast<int32_t>(bit % 4)));
        });
        // Groups from the last to the first: each head with its tail.
        GrowArray* ends = new (pass) GrowArray(pass, 32);
        ForEachGroup(b, [&](IRInst* head, IRInst* tail) {
            ends->Push(reinterpret_cast<uintptr_t>(head));
            ends->Push(reinterpret_cast<uintptr_t>(tail));
        });
        for (uint32_t h = ends->Count(); h > 0; h -= 2) {
            IRInst* head = ends->PtrAt<IRInst>(h - 2);
            IRInst* tail = ends->PtrAt<IRInst>(h - 1);
            // The clause count and the definitions in one walk.
            bool alu = false, start = false, fetchStart = false;
            for (IRInst* i = head;; i = i->NextInst()) {
                alu |= IsAluKind(i->Kind());
                start |= i->TestFlag(IRF_GROUP_START);
                fetchStart |= i->IsMemoryOrDerivative() && i->TestFlag(IRF_GROUP_START);
                if (i->IsLive() && i->WritesGpr()) {
                    const int32_t r = Rep(g, i, true);
                    i->livePressure = static_cast<int32_t>(live.count);
                    bool any = false;
                    for (int32_t c = 0; c < 4 && !any; ++c) any = live.Has(Key(r, c));
                    // Readers of the channels a partial write keeps are traced to the previous
                    // value: those keep the write alive too.
                    IRInst* prev = i->TestFlag(IRF_PREVIOUS_VALUE) ? i->SourceDef(i->srcCount) : nullptr;
                    for (int32_t c = 0; c < 4 && prev && !any; ++c) {
                        int32_t k = c;
                        IRInst* d = i->WritesChannel(c) ? nullptr : scTraceChannelDef(prev, c, &k);
                        any = d && d->WritesGpr() && live.Has(Key(Rep(g, d, true), k));
                    }
                    if (!any) {
                        if (!deadSeen->TestBit(static_cast<uint32_t>(r))) {
                            deadSeen->SetBit(static_cast<uint32_t>(r));
                            dead->Push(static_cast<uint32_t>(r));
                        }
                    } else {
                        uint32_t written = 0;
                        for (int32_t c = 0; c < 4; ++c) written |= i->WritesChannel(c) ? 1u << c : 0u;
                        // A value's channels mostly sit next to each other in the set: its edge is
                        // asked for once per run of them.
                        uint32_t joined = UINT32_MAX;
                        for (uint32_t e = 0; e < live.count; ++e) {
                            const uint32_t key = live.dense[e];
                            if (!((written >> (key % 4)) & 1u) || key / 4 == joined) continue;
                            joined = key / 4;
                            g->AddEdge(r, static_cast<int32_t>(joined));
                        }
                    }
                    const IRInst* s1 = i->SourceDef(1);
                    if (i->Opcode() == OP_LIT_V && s1 && s1->WritesGpr()) g->AddEdge(r, Rep(g, s1, true));
                }
                if (i == tail) break;
            }
            if ((alu && start) || fetchStart) ++clauses;
            while (!dead->IsEmpty()) {
                const int32_t w = static_cast<int32_t>(scArrayPop(dead));
                deadSeen->ClearBit(static_cast<uint32_t>(w));
                for (uint32_t e = 0; e < live.count; ++e) g->AddEdge(w, static_cast<int32_t>(live.dense[e] / 4));
            }
            for (IRInst* i = head;; i = i->NextInst()) {
                if (i->IsLive() && i->WritesGpr()) {
                    const int32_t r = Rep(g, i, true);
                    for (int32_t c = 0; c < 4; ++c) {
                        if (i->WritesChannel(c)) live.Remove(Key(r, c));
                    }
                }
                if (i == tail) break;
            }
            IRInst* prevTail = head->PrevInst();
            for (IRInst* i = head;; i = i->NextInst()) {
                if (TakesPart(i) && i->Operand(0).select != SC_MASK_NONE) {
                    ForEachTracedRead(i, [&](int32_t, int32_t, IRInst* d, int32_t c) {
                        if (!d->WritesGpr() || scGroupHolds(head, tail, d)) return;
                        live.Insert(Key(Rep(g, d, true), c));
                        // A move read straight from the group before (same clause) must stay.
                        if (d->Kind() == OPK_MOVE && !head->TestFlag(IRF_GROUP_START) && prevTail && !IsMarker(prevTail) &&
                            d->block == b && scGroupHolds(scGroupHead(prevTail), prevTail, d)) {
                            d->SetFlag(IRF_NO_COALESCE);
                        }
                    });
                }
                if (i == tail) break;
            }
            // A partial write keeps its other channels in its register from before its group: a
            // value live into the group in one of them, other than the one kept there, cannot
            // share that register.
            for (IRInst* i = head;; i = i->NextInst()) {
                IRInst* prev = i->IsLive() && i->WritesGpr() && i->TestFlag(IRF_PREVIOUS_VALUE) ? i->SourceDef(i->srcCount) : nullptr;
                if (prev && scRaPreviousReadInPlace(i)) {
                    const int32_t r = Rep(g, i, true);
                    // Per kept channel, traced when a live value first asks for it: the node of the
                    // value the previous value holds there, or that the group writes it itself.
                    int32_t keptRep[4] = {};
                    uint8_t traced = 0, ownWrite = 0;
                    for (uint32_t e = 0; e < live.count; ++e) {
                        const int32_t c = static_cast<int32_t>(live.dense[e] % 4), j = static_cast<int32_t>(live.dense[e] / 4);
                        if (i->WritesChannel(c) || j == r || i->SwizzleByte(i->srcCount, c) == SC_SELECT_UNUSED) continue;
                        if (!((traced >> c) & 1)) {
                            traced |= static_cast<uint8_t>(1u << c);
                            int32_t k = c;
                            IRInst* d = scTraceChannelDef(prev, c, &k);
                            // A channel another member writes is no kept one: the group writes it.
                            if (d && scGroupHolds(head, tail, d)) {
                                ownWrite |= static_cast<uint8_t>(1u << c);
                            } else {
                                keptRep[c] = d && d->WritesGpr() ? Rep(g, d, true) : -1;
                            }
                        }
                        if ((ownWrite >> c) & 1) continue;
                        if (keptRep[c] != j) g->AddEdge(r, j);
                    }
                }
                if (i == tail) break;
            }
        }
    }
    scRegAllocState(cfg)->edgeCount = static_cast<int32_t>(g->edges.count);
    scRegAllocState(cfg)->clauseCount = clauses;
}

namespace {

// Merges every traced definition of operand j of inst with the first one; true when one merged.
bool MergeOperandChannels(InterferenceGraph* g, IRInst* inst, int32_t j, int32_t with) {
    bool merged = false;
    int32_t first = with;
    IRInst* s = inst->SourceDef(j);
    for (int32_t c = 0; c < 4 && s; ++c) {
        const uint32_t sel = inst->SwizzleByte(j, c);
        if (sel > 3) continue;
        int32_t k = static_cast<int32_t>(sel);
        IRInst* d = scTraceChannelDef(s, k, &k);
        if (!d || !d->WritesGpr()) continue;
        const int32_t r = Rep(g, d, true);
        if (first < 0) {
            first = r;
            continue;
        }
        const int32_t a = Rep(g, d, true), b = static_cast<int32_t>(g->Representative(static_cast<uint32_t>(first), true));
        if (a != b && g->TryCoalesce(b, a)) merged = true;
    }
    return merged;
}

int32_t TracedGprChannels(IRInst* inst, int32_t j) {
    int32_t n = 0;
    IRInst* s = inst->SourceDef(j);
    for (int32_t c = 0; c < 4 && s; ++c) {
        const uint32_t sel = inst->SwizzleByte(j, c);
        if (sel > 3) continue;
        int32_t k = static_cast<int32_t>(sel);
        IRInst* d = scTraceChannelDef(s, k, &k);
        n += d && d->WritesGpr() ? 1 : 0;
    }
    return n;
}

// MOV_V copies of operand j of inst placed before inst's group, one per definition its channels
// trace to, chained as partial writes into one fresh register; the operand reads the last.
// Channels with no definition are dropped. One copy reading the operand would read channels of
// other definitions from the wrong register.
void InsertGatherCopy(Target* target, InterferenceGraph* g, CFG* cfg, IRInst* inst, int32_t j, Compiler* compiler) {
    IRInst* head = scGroupHead(inst);
    IRInst* src = inst->SourceDef(j);
    IRInst* defs[4] = {};
    int32_t from[4] = {};
    const uint32_t reads = scSwizzleReadFlags(inst->Swizzle(j));
    for (int32_t c = 0; c < 4; ++c) {
        if (scByte(reads, static_cast<uint32_t>(c))) defs[c] = scTraceChannelDef(src, c, &from[c]);
    }
    IRInst* last = nullptr;
    bool first = true;
    for (int32_t c = 0; c < 4; ++c) {
        IRInst* d = defs[c];
        if (!d) continue;
        IRInst* copy = IRInst::New(OP_MOV_V, compiler);
        copy->SetOperandRegNumber(0, scRaNewValueNode(cfg, g, compiler), RK_R);
        uint32_t mask = SC_MASK_NONE, swizzle = SC_SWIZZLE_IDENTITY;
        for (int32_t k = c; k < 4; ++k) {
            if (defs[k] != d) continue;
            mask &= ~(0xFFu << (8 * k));
            swizzle = scWithByte(swizzle, static_cast<uint32_t>(k), static_cast<uint32_t>(from[k]));
            if (k != c) defs[k] = nullptr;
        }
        copy->ops[0].select = mask;
        copy->SetSourceDef(1, d, true, compiler);
        copy->SetSwizzle(1, swizzle);
        copy->SetFlag(IRF_GATHER_COPY);
        copy->SetFlag(IRF_NO_COALESCE);
        copy->block = head->block;
        copy->LinkBefore(head);
        if (first && target->RaCheckGroup(copy->PrevInst())) copy->SetFlag(IRF_GROUP_START);
        if (last) {
            copy->SetPreviousValue(last, true, compiler);
            copy->SetSwizzle(copy->srcCount, SC_SWIZZLE_IDENTITY);
            g->TryCoalesce(Rep(g, last, true), Rep(g, copy, true));
        }
        last = copy;
        first = false;
    }
    if (!last) return;
    inst->SetSourceDef(j, last, true, compiler);
    ++scRegAllocState(cfg)->gatherCopies;
}

struct GatherEntry {
    IRInst* inst;
    int32_t source;
};

bool IsPendingGather(const GrowArray* gathers, const IRInst* inst, int32_t source) {
    for (uint32_t e = 0; e < gathers->Count(); ++e) {
        const GatherEntry* g = gathers->PtrAt<GatherEntry>(e);
        if (g->inst == inst && g->source == source) return true;
    }
    return false;
}

}  // namespace

void scUnifiedRaCoalesce(Target* target, InterferenceGraph* g, CFG* cfg, bool careful, Block** order, int32_t orderLength,
                         Compiler* compiler) {
    RegAllocState* s = scRegAllocState(cfg);
    s->phase = 5;
    Arena* pass = scIRContext(compiler)->IrPassArena();
    GrowArray* gathers = new (pass) GrowArray(pass, 4);
    bool mergedLast = false;
    int32_t copiesSeen = s->copiesAdded;
    scRaBeginCoalescing(cfg, g, compiler);
    for (;;) {
        if (s->coalescePass > 0) {
            g->ResetNeighbours();
            g->ClearEdges();
        }
        scRaRefreshLiveness(target, g, cfg, copiesSeen, compiler);
        target->RaBuildInterference(g, cfg, mergedLast, compiler);
        if (s->coalescePass == 0) {
            s->firstPassClauses = s->clauseCount;
        } else {
            s->clauseChange = s->clauseCount - s->firstPassClauses;
        }
        bool merged = false;
        // After a copy the graph is stale until the next build: nothing more merges in this pass.
        bool stale = false;
        // A partial write shares its previous value's register. One whose previous value its own
        // group writes merges before any move does: a copy could only come between the two by
        // breaking up the group, and a move joining one of the pieces to another web would leave
        // the piece between them unable to meet both.
        auto mergePartial = [&](IRInst* i) {
            const int32_t before = Rep(g, i, true);
            stale |= scRaMergePartialWrite(cfg, g, i, !stale, compiler);
            if (Rep(g, i, true) != before || stale) merged = true;
        };
        for (int32_t k = 1; k <= orderLength && order && order[k]; ++k) {
            ForEachGroup(order[k], [&](IRInst* head, IRInst* tail) {
                for (IRInst* i = head;; i = i->NextInst()) {
                    if (IsPartialWrite(i) && scGroupHolds(head, tail, i->SourceDef(i->srcCount))) mergePartial(i);
                    if (i == tail) break;
                }
            });
        }
        for (int32_t k = 1; k <= orderLength && order && order[k]; ++k) {
            Block* b = order[k];
            bool pendingStart = false;
            ForEachGroup(b, [&](IRInst* head, IRInst* tail) {
                IRInst* first = nullptr;
                for (IRInst* i = head;;) {
                    IRInst* next = i == tail ? nullptr : i->NextInst();
                    if (i->IsLive() && i->Opcode() != OP_IR_PHI_NODE && !IsMarker(i)) {
                        if (!first && !i->TestFlag(IRF_WRITES_NOTHING)) {
                            first = i;
                            if (pendingStart) i->SetFlag(IRF_GROUP_START), pendingStart = false;
                        }
                        if (IsPartialWrite(i) && !scGroupHolds(head, tail, i->SourceDef(i->srcCount))) mergePartial(i);
                        if (!stale && IsVectorOperandKind(i->Kind())) {
                            for (int32_t j = 1; j <= i->srcCount; ++j) {
                                IRInst* d = i->SourceDef(j);
                                if (!d || !d->WritesGpr()) continue;
                                if (g->CanCoalesceChannels(i, j, careful, true)) {
                                    merged |= MergeOperandChannels(g, i, j, -1);
                                } else if (TracedGprChannels(i, j) >= 2 && !IsPendingGather(gathers, i, j)) {
                                    GatherEntry* e = static_cast<GatherEntry*>(pass->Alloc(sizeof(GatherEntry)));
                                    *e = GatherEntry{i, j};
                                    gathers->Push(reinterpret_cast<uintptr_t>(e));
                                }
                            }
                        }
                        if (!stale && s->coalesceIterationLimit >= 1 && s->coalescedMoves < s->coalesceMoveLimit &&
                            scIsPlainMove(i) && i->WritesGpr()) {
                            // Only a copy between general registers can vanish: a move of a
                            // constant or an input is what puts the value into its register.
                            IRInst* from = i->SourceDef(1);
                            const bool ok = from && from->WritesGpr() && !i->TestFlag(IRF_NO_COALESCE) &&
                                            g->CanCoalesceCopy(i, careful, true) && g->CanCoalesceChannels(i, 1, careful, true);
                            if (ok) {
                                merged |= MergeOperandChannels(g, i, 1, Rep(g, i, true));
                                ++s->coalescedMoves;
                                if (i->TestFlag(IRF_GROUP_START)) {
                                    if (first && first != i) first->SetFlag(IRF_GROUP_START); else pendingStart = true;
                                }
                                if (first == i) first = nullptr;
                                scRaRemoveMove(cfg, i);
                            } else {
                                const int32_t r = Rep(g, i, true);
                                ForEachTracedRead(i, [&](int32_t, int32_t, IRInst* d, int32_t) {
                                    const int32_t r2 = Rep(g, d, true);
                                    if (r >= g->firstAllocatable && r2 >= g->firstAllocatable && r != r2 &&
                                        s->nodeClass[r] == s->nodeClass[r2]) {
                                        g->AddPreference(r, r2);
                                    }
                                });
                            }
                        }
                    }
                    if (!next) break;
                    i = next;
                }
            });
            if (pendingStart) {
                for (int32_t j = 0; j < b->SuccessorCount(); ++j) b->Successor(j)->flags |= 0x4000u;
            }
        }
        ++s->coalescePass;
        mergedLast = merged;
        if (!merged) break;
        g->CompressAll();
        // The limit bounds the passes of the whole shader (every call makes at least one, in which
        // moves coalesce as long as the limit is not 0); a pass that made copies is always followed
        // by another.
        if (s->coalescePass >= s->coalesceIterationLimit && !stale) break;
    }
    if (!gathers->IsEmpty()) {
        for (uint32_t e = 0; e < gathers->Count(); ++e) {
            GatherEntry* entry = gathers->PtrAt<GatherEntry>(e);
            InsertGatherCopy(target, g, cfg, entry->inst, entry->source, compiler);
        }
        target->RaPrepareColouring(cfg, g);  // its copies are graph nodes already
        cfg->FreeLivenessSets();
        cfg->raVirtualRegCount = g->nodeCount;
        g->ResetNeighbours();
        g->ClearEdges();
        target->RaComputeLiveness(g, cfg, true, compiler);
        target->RaBuildInterference(g, cfg, true, compiler);
    }
    if (mergedLast) {
        g->CompressAll();
        g->ResetNeighbours();
        g->ClearEdges();
        scRaRefreshLiveness(target, g, cfg, copiesSeen, compiler);
        target->RaBuildInterference(g, cfg, false, compiler);
    }
}

bool scUnifiedRaCanCoalesce(IRInst* move, CFG* cfg) {
    if (move->Kind() != OPK_MOVE || !scIsPlainMove(move) || !move->WritesGpr()) return false;
    IRInst* s = move->SourceDef(1);
    if (!s) return false;
    const int32_t r = cfg->AssignedRegister(move);
    const uint32_t reads = scSwizzleReadFlags(move->Swizzle(1));
    for (int32_t c = 0; c < 4; ++c) {
        if (!scByte(reads, static_cast<uint32_t>(c))) continue;
        int32_t k = c;
        IRInst* d = scTraceChannelDef(s, c, &k);
        if (!d) return false;
        if (d->Kind() == OPK_UNDEFINED) continue;
        if (!d->WritesGpr() || cfg->AssignedRegister(d) != r) return false;
    }
    return true;
}

bool scUnifiedRaCheckGroup(IRInst* inst) {
    if (!inst || inst->Opcode() == OP_IR_ENTRY) return true;
    IRInst* head = scGroupHead(inst);
    for (int32_t groups = 0; head && head->Opcode() == OP_IR_ENTRY; ++groups) {
        if (groups >= 32) return true;
        for (IRInst* i = head; i; i = i->NextInst()) {
            if (i->TestFlag(IRF_GROUP_START)) return false;
            if (!i->TestFlag(IRF_JOINED)) break;
        }
        IRInst* before = head->PrevInst();
        if (!before) return false;
        head = scGroupHead(before);
    }
    return false;
}

bool UnifiedTargetGen1::RaComputeLiveness(InterferenceGraph* g, CFG* cfg, bool useFind, Compiler* compiler) {
    return scUnifiedRaComputeLiveness(g, cfg, useFind, compiler);
}
void UnifiedTargetGen1::RaBuildInterference(InterferenceGraph* g, CFG* cfg, bool useFind, Compiler* compiler) {
    scUnifiedRaBuildInterference(g, cfg, useFind, compiler);
}
void UnifiedTargetGen1::RaAddInterference(InterferenceGraph* g, CFG* cfg, bool careful, GrowArray*, GrowArray*,
                                          Block** order, int32_t orderLength, Compiler* compiler) {
    scUnifiedRaCoalesce(this, g, cfg, careful, order, orderLength, compiler);
}
bool UnifiedTargetGen1::RaCanCoalesce(IRInst* inst, CFG* cfg) { return scUnifiedRaCanCoalesce(inst, cfg); }
bool UnifiedTargetGen1::RaCheckGroup(IRInst* inst) { return scUnifiedRaCheckGroup(inst); }
bool UnifiedTargetGen1::RaAssign(CFG* cfg, InterferenceGraph* g) { return scUnifiedRaInsertSpillCode(cfg, g, g->compiler); }
int32_t UnifiedTargetGen1::RaPrepareColouring(CFG* cfg, InterferenceGraph* g) {
    return scUnifiedRaPrepareColouring(this, cfg, g->compiler);
}
void UnifiedTargetGen1::RaSpillHook(IRInst* inst, Compiler* compiler) {
    scUnifiedRaSpillHook(inst, scIRContext(compiler)->IrCurrentCFG());
}
