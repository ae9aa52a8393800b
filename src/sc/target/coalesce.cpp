// Interference building and copy coalescing of the older units (target slots 115, 116, 138), and
// the graph's coalescing tests that every unit's hooks share.
//
// Liveness and edges are per node and channel (bit 4n + c). Nodes are the destinations' register
// numbers as CFG::AllocateRegisters numbered them; coalescing merges nodes in the graph and takes
// the merged moves out of the program.
#include <cassert>

#include "sc/support/bit_vector.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/liveness.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/interference_graph.h"
#include "sc/target/issue_groups.h"
#include "sc/target/reg_alloc.h"
#include "sc/target/target.h"

namespace {

// A node past the state's capacity, or a graph without class information, counts as class 0, so
// two such nodes compare as the same class.
int32_t ClassOf(InterferenceGraph* g, int32_t node) {
    RegAllocState* s = g->cfg ? g->cfg->regAlloc : nullptr;
    return s && s->nodeClass && node < s->capacity ? s->nodeClass[node] : 0;
}

// The checks one traced definition must pass to share register d; *root gets its node.
bool DefinitionCanJoin(InterferenceGraph* g, const IRInst* def, int32_t d, bool fit, bool find, int32_t* root) {
    if (!def->WritesGpr()) return false;
    const int32_t r = scRaNodeOf(def, g, find);
    if (r < 0) return false;
    *root = r;
    if (ClassOf(g, r) != ClassOf(g, d)) return false;
    // When r equals d the two are merged already and there is no pair to test for an edge.
    if (r != d && g->HasEdge(r, d)) return false;
    if (fit && (!g->CoalesceFits(r, d) || g->Node(r)->noSpill != g->Node(d)->noSpill)) return false;
    return true;
}

bool IsMarker(const IRInst* i) { return i->Kind() == OPK_ENTRY || i->Kind() == OPK_EXIT; }

// Block flag: a clause start from a removed move is still to be placed (the bit BLK_EMIT_FLAG names
// for geometry emits; the two are never in use together).
constexpr uint32_t BLOCK_CLAUSE_START_PENDING = 0x4000;

}  // namespace

// The sum bounds the merged node's neighbours from above, since a neighbour common to both is
// counted twice. Below tempRegisterCount a free register must remain for the merged node: 5 and 6
// neighbours fit with 12 temporaries (11 < 12) but not with 11.
bool InterferenceGraph::CoalesceFits(int32_t a, int32_t b) const {
    return Node(a)->neighbourCount + Node(b)->neighbourCount < tempRegisterCount;
}

// Traces each channel the copy reads back to the definition that supplies it, because a partially
// written source can have a different definition per channel. One definition that cannot join the
// destination's node rejects the whole copy.
bool InterferenceGraph::CanCoalesceCopy(IRInst* copy, bool fit, bool find) {
    const int32_t d = scRaNodeOf(copy, this, find);
    if (d < 0) return false;
    IRInst* src = copy->SourceDef(1);
    if (!src) return true;
    const uint32_t reads = scSwizzleReadFlags(copy->Swizzle(1));
    for (int32_t c = 0; c < 4; ++c) {
        if (!scByte(reads, static_cast<uint32_t>(c))) continue;
        int32_t k = c;
        IRInst* def = scTraceChannelDef(src, c, &k);
        // An undefined channel holds no value to preserve, so it puts no condition on the merge.
        if (!def || def->Kind() == OPK_UNDEFINED) continue;
        int32_t root = -1;
        if (!DefinitionCanJoin(this, def, d, fit, find, &root)) return false;
    }
    return true;
}

// Tests whether the definitions behind operand k could all live in one register. It first collects
// up to four nodes, one per channel read, then tests them pairwise; unlike CanCoalesceCopy it does
// not involve the node of inst itself.
bool InterferenceGraph::CanCoalesceChannels(IRInst* inst, int32_t k, bool fit, bool find) {
    IRInst* src = inst->SourceDef(k);
    if (!src) return true;
    int32_t roots[4];
    int32_t n = 0;
    for (int32_t c = 0; c < 4; ++c) {
        const uint32_t sel = inst->SwizzleByte(k, c);
        // Selectors above 3 do not pick a register channel, so nothing has to be traced for them.
        if (sel > 3) continue;
        int32_t channel = static_cast<int32_t>(sel);
        IRInst* def = scTraceChannelDef(src, channel, &channel);
        if (!def || def->Kind() == OPK_UNDEFINED) continue;
        if (!def->WritesGpr()) return false;
        const int32_t r = scRaNodeOf(def, this, find);
        if (r < 0) return false;
        roots[n++] = r;
    }
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = i + 1; j < n; ++j) {
            const int32_t a = roots[i], b = roots[j];
            // Two channels supplied by the same node are in one register already.
            if (a == b) continue;
            if (ClassOf(this, a) != ClassOf(this, b) || HasEdge(a, b)) return false;
            if (fit && (!CoalesceFits(a, b) || Node(a)->noSpill != Node(b)->noSpill)) return false;
        }
    }
    return true;
}

namespace {

// Live channels of the nodes: bit 4n + c.
struct LiveSet {
    BitVector* bits;
    bool Test(int32_t n, int32_t c) const { return bits->TestBit(4u * static_cast<uint32_t>(n) + static_cast<uint32_t>(c)); }
    void Set(int32_t n, int32_t c) { bits->SetBit(4u * static_cast<uint32_t>(n) + static_cast<uint32_t>(c)); }
    void Clear(int32_t n, int32_t c) { bits->ClearBit(4u * static_cast<uint32_t>(n) + static_cast<uint32_t>(c)); }
    // Eight nodes share a 32-bit word. For node 10 this reads word 1 from bit 8, the same place as
    // bit 4 * 10 = 40 in Test.
    bool AnyChannel(int32_t n) const { return ((bits->words[n >> 3] >> (4 * (n & 7))) & 0xFu) != 0; }
    // f(node, channel) for every live bit.
    template <class F>
    void ForEach(F f) const {
        for (uint32_t w = 0; w < bits->wordCount; ++w) {
            // Works on a copy of the word and drops its lowest set bit each round. In word 0, a
            // value of 0x410 has bits 4 and 10 set and yields node 1 channel 0, then node 2
            // channel 2.
            for (uint32_t word = bits->words[w]; word; word &= word - 1) {
                const uint32_t bit = 32u * w + static_cast<uint32_t>(__builtin_ctz(word));
                f(static_cast<int32_t>(bit / 4), static_cast<int32_t>(bit % 4));
            }
        }
    }
};

bool WritesSomething(const IRInst* i) { return i->Operand(0).select != SC_MASK_NONE && !i->TestFlag(IRF_WRITES_NOTHING); }

// A definition of the group that allocation places.
bool IsGroupDef(const IRInst* i) { return i->IsLive() && i->Opcode() != OP_IR_PHI_NODE && i->WritesGpr(); }

// The previous value's node of a partial write, -1 when none.
int32_t PreviousNode(const IRInst* i, InterferenceGraph* g) {
    // A partial write keeps its previous value as its last source, at index srcCount.
    if (!i->TestFlag(IRF_PREVIOUS_VALUE)) return -1;
    const IRInst* p = i->SourceDef(i->srcCount);
    return p && p->WritesGpr() ? scRaNodeOf(p, g, true) : -1;
}

// Must run while live still describes the point after the group, before KillGroupDef. A result
// with no live channel gets no edges here; it is queued in dead, once per node thanks to deadSeen,
// and RaBuildInterference handles it after the kills.
void AddGroupDefEdges(InterferenceGraph* g, IRInst* i, int32_t w, LiveSet& live, GrowArray* dead, BitVector* deadSeen) {
    int32_t exempt = -1;
    // A plain move's source holds the same value as its result, so being live together is no
    // conflict. Without the exemption a move whose source lives on could not be coalesced.
    if (scIsPlainMove(i) && i->SourceDef(1) && i->SourceDef(1)->WritesGpr()) exempt = scRaNodeOf(i->SourceDef(1), g, true);
    bool anyLive = false;
    for (int32_t c = 0; c < 4 && !anyLive; ++c) anyLive = live.Test(w, c);
    if (!anyLive) {
        if (!deadSeen->TestBit(static_cast<uint32_t>(w))) {
            deadSeen->SetBit(static_cast<uint32_t>(w));
            dead->Push(static_cast<uint32_t>(w));
        }
        return;
    }
    const int32_t e = PreviousNode(i, g);
    live.ForEach([&](int32_t j, int32_t c) {
        if (j == exempt) return;
        // A full definition conflicts with values live in the channels it writes. A partial write
        // has to stay in the register of its previous value e, so it conflicts with other nodes in
        // any channel, but with e itself only in the channels it overwrites.
        if (e >= 0 ? (j != e || i->WritesChannel(c)) : i->WritesChannel(c)) g->AddEdge(w, j);
    });
    const IRInst* s1 = i->SourceDef(1);
    // These two get an edge to their first source even when that source dies here, which keeps
    // result and source in different registers.
    if (s1 && s1->WritesGpr() && (i->Opcode() == OP_LIT_V || i->Kind() == OPK_VERTEX_FETCH)) {
        g->AddEdge(w, scRaNodeOf(s1, g, true));
    }
}

void KillGroupDef(InterferenceGraph* g, IRInst* i, int32_t w, LiveSet& live) {
    const IRInst* p = i->TestFlag(IRF_PREVIOUS_VALUE) ? i->SourceDef(i->srcCount) : nullptr;
    for (int32_t c = 0; c < 4; ++c) {
        // Channels that come from the chain of previous values are cleared on w as well;
        // AddGroupUses then makes them live again on the previous value's node. If i writes x and
        // its chain covers y, both end on w, and y continues on the previous node.
        if (i->WritesChannel(c) || (p && p->WritesGpr() && scPartialWriteChainCovers(p, c))) live.Clear(w, c);
    }
    (void)g;
}

void AddGroupUses(Target* target, InterferenceGraph* g, IRInst* i, LiveSet& live) {
    const int32_t k = i->Kind();
    // Mixes and pre-subtracts add no uses of their own. Their inputs become live at the
    // instruction that consumes them, through scPresubInputReads below.
    if (!i->IsLive() || !WritesSomething(i) || i->Opcode() == OP_IR_PHI_NODE || k == OPK_MIX || i->IsPresub() || IsMarker(i)) {
        return;
    }
    const bool partial = i->TestFlag(IRF_PREVIOUS_VALUE);
    const int32_t n = i->srcCount - (partial ? 1 : 0);
    for (int32_t j = 1; j <= n; ++j) {
        const IRInst* inputs[2];
        uint32_t inputReads[2];
        const int32_t m = scPresubInputReads(i, j, inputs, inputReads);
        for (int32_t k = 0; k < m; ++k) {
            // An input made in the same group is not live before that group, so it is left out.
            const int32_t node = inputs[k]->WritesGpr() && !scDefinedInGroup(inputs[k], i) ? scRaNodeOf(inputs[k], g, true) : -1;
            for (int32_t c = 0; c < 4 && node >= 0; ++c) {
                if (scByte(inputReads[k], static_cast<uint32_t>(c))) live.Set(node, c);
            }
        }
        const IRInst* d = i->SourceDef(j);
        if (!d || !d->WritesGpr() || target->RaLocalDefQuery(j, i)) continue;
        const int32_t node = scRaNodeOf(d, g, true);
        if (node < 0) continue;
        const uint32_t reads = scSwizzleReadFlags(i->Swizzle(j));
        for (int32_t c = 0; c < 4; ++c) {
            if (scByte(reads, static_cast<uint32_t>(c))) live.Set(node, c);
        }
    }
    const IRInst* p = partial ? i->SourceDef(i->srcCount) : nullptr;
    if (p && p->WritesGpr()) {
        const int32_t node = scRaNodeOf(p, g, true);
        for (int32_t c = 0; c < 4; ++c) {
            // The previous value is needed only for channels that this write leaves alone and that
            // the chain really defines.
            if (!i->WritesChannel(c) && scPartialWriteChainCovers(p, c) && node >= 0) live.Set(node, c);
        }
    }
}

}  // namespace

void Target::RaBuildInterference(InterferenceGraph* g, CFG* cfg, bool useFind, Compiler* compiler) {
    RegAllocState* s = scRegAllocState(cfg);
    const int32_t p = g->firstAllocatable;
    // Makes the nodes below firstAllocatable conflict pairwise, so no two of them can be merged or
    // share a register. With p = 3 the edges are 1-0, 2-0 and 2-1.
    for (int32_t i = 1; i < p; ++i) {
        for (int32_t j = 0; j < i; ++j) g->AddEdge(i, j);
    }
    Arena* pass = scIRContext(compiler)->IrPassArena();
    const uint32_t n = static_cast<uint32_t>(g->nodeCount);
    LiveSet live{scNewBitVector(4u * n, pass)};
    GrowArray* dead = new (pass) GrowArray(pass, 8);
    BitVector* deadSeen = scNewBitVector(n, pass);
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        live.bits->ClearAll();
        scForEachLiveOutBit(b, 4u * n, [&](uint32_t bit) {
            // Liveness is recorded under the original node numbers, so each bit is moved to the
            // node that now represents it after merging.
            const int32_t node = static_cast<int32_t>(g->Representative(bit / 4, useFind));
            live.Set(node, static_cast<int32_t>(bit % 4));
        });
        // Walks the block backward by issue group. The step order matters: edges for all results,
        // kills, edges for dead results, then uses. A source whose last read is in the group is
        // thus not yet live when the edges are made and may share a register with a result.
        for (IRInst* last = b->LastInst(); last && !IsMarker(last);) {
            IRInst* head = scGroupHead(last);
            if (!head || IsMarker(head)) head = last;
            IRInst* tail = last;
            for (IRInst* i = head;; i = i->NextInst()) {
                if (IsGroupDef(i)) AddGroupDefEdges(g, i, scRaNodeOf(i, g, true), live, dead, deadSeen);
                if (i == tail) break;
            }
            // Kills wait until the whole group has its edges. Done in the loop above, they would
            // hide a live result from the group members after it, and two results written together
            // could get one register.
            for (IRInst* i = head;; i = i->NextInst()) {
                if (IsGroupDef(i)) KillGroupDef(g, i, scRaNodeOf(i, g, true), live);
                if (i == tail) break;
            }
            while (!dead->IsEmpty()) {
                const int32_t w = static_cast<int32_t>(scArrayPop(dead));
                deadSeen->ClearBit(static_cast<uint32_t>(w));
                // A result nobody reads still overwrites its register, so it must conflict with
                // the values that live across the group.
                live.ForEach([&](int32_t j, int32_t) { g->AddEdge(w, j); });
            }
            for (IRInst* i = head;; i = i->NextInst()) {
                AddGroupUses(this, g, i, live);
                if (i == tail) break;
            }
            last = head->PrevInst();
        }
    }
    s->edgeCount = static_cast<int32_t>(g->edges.count);
}

// Repeats build and merge passes until nothing changes or the iteration limit is reached. Each
// merge removes a move and can open the way for others, but the edges describe the program before
// the merges, so a new pass starts from an emptied graph.
void Target::RaAddInterference(InterferenceGraph* g, CFG* cfg, bool careful, GrowArray*, GrowArray*, Block** order,
                               int32_t orderLength, Compiler* compiler) {
    RegAllocState* s = scRegAllocState(cfg);
    int32_t copiesSeen = s->copiesAdded;
    scRaBeginCoalescing(cfg, g, compiler);
    scRaRefreshLiveness(this, g, cfg, copiesSeen, compiler);
    bool changed = false;
    for (int32_t r = 0;; ++r) {
        s->failedCoalesces = 0;
        if (r > 0) {
            g->ResetNeighbours();
            g->ClearEdges();
            scRaRefreshLiveness(this, g, cfg, copiesSeen, compiler);
        }
        RaBuildInterference(g, cfg, r > 0, compiler);
        changed = false;
        // After a copy the graph is stale until the next build: nothing more merges in this pass.
        bool stale = false;
        // The order array is read from index 1, and a null entry ends it early.
        for (int32_t k = 1; k <= orderLength && order && order[k]; ++k) {
            Block* b = order[k];
            bool pendingStart = false;
            IRInst* groupFirst = nullptr;
            for (IRInst* d = b->FirstInst(); d && d != b->exitMarker;) {
                IRInst* next = d->NextInst();
                const bool startsGroup = !d->PrevInst() || !d->PrevInst()->TestFlag(IRF_JOINED) || IsMarker(d->PrevInst());
                if (startsGroup) groupFirst = nullptr;
                if (!d->IsLive() || d->Opcode() == OP_IR_PHI_NODE || IsMarker(d)) {
                    d = next;
                    continue;
                }
                if (!groupFirst && !d->TestFlag(IRF_WRITES_NOTHING)) groupFirst = d;
                if (pendingStart) {
                    d->SetFlag(IRF_GROUP_START);
                    pendingStart = false;
                }
                IRInst* prev = d->TestFlag(IRF_PREVIOUS_VALUE) ? d->SourceDef(d->srcCount) : nullptr;
                if (d->WritesGpr() && prev) {
                    const int32_t before = scRaNodeOf(d, g, true);
                    stale |= scRaMergePartialWrite(cfg, g, d, !stale, compiler);
                    changed |= scRaNodeOf(d, g, true) != before || stale;
                }
                IRInst* src = d->SourceDef(1);
                if (!stale && d->WritesGpr() && scIsPlainMove(d) && !d->TestFlag(IRF_NO_COALESCE) && src && src->IsLive() &&
                    src->WritesGpr()) {
                    const int32_t m = scRaNodeOf(d, g, true), t = scRaNodeOf(src, g, true);
                    const bool sameClass = ClassOf(g, m) == ClassOf(g, t);
                    // TryCoalesce stands last because it performs the merge; the limits, the class
                    // test and, in careful mode, the fit test must have passed before it runs.
                    if (r < s->coalesceIterationLimit && s->coalescedMoves < s->coalesceMoveLimit && sameClass &&
                        (!careful || g->CoalesceFits(m, t)) && g->TryCoalesce(m, t)) {
                        ++s->coalescedMoves;
                        // The removed move may carry the start flag of its group. The flag passes
                        // to the group's earlier first instruction if there is one, otherwise to
                        // the next live instruction.
                        if (d->TestFlag(IRF_GROUP_START)) {
                            if (groupFirst && groupFirst != d) groupFirst->SetFlag(IRF_GROUP_START); else pendingStart = true;
                        }
                        if (groupFirst == d) groupFirst = nullptr;
                        scRaRemoveMove(cfg, d);
                        changed = true;
                    } else if (m >= g->firstAllocatable && sameClass) {
                        // A move that stays still records a preference between its two nodes,
                        // unless its result is one of the nodes below firstAllocatable.
                        g->AddPreference(m, t);
                    }
                }
                d = next;
            }
            if (pendingStart) {
                // No instruction was left in this block to take the start flag, so the successors
                // are told to place it.
                for (int32_t j = 0; j < b->SuccessorCount(); ++j) b->Successor(j)->flags |= BLOCK_CLAUSE_START_PENDING;
            }
        }
        if (!changed) break;
        g->CompressAll();
        // The limit bounds move coalescing; a pass that made copies is always followed by another.
        if (r + 1 >= s->coalesceIterationLimit && !stale) break;
    }
    s->phase = 5;
    // Leaving through the iteration limit means the last pass merged nodes after its build. The
    // edges are then out of date and are built once more; leaving with nothing changed needs no
    // rebuild.
    if (changed) {
        g->CompressAll();
        g->ResetNeighbours();
        g->ClearEdges();
        scRaRefreshLiveness(this, g, cfg, copiesSeen, compiler);
        RaBuildInterference(g, cfg, false, compiler);
    }
}

// Works on assigned registers rather than graph nodes: the move is redundant when source and
// result landed in the same register. A partial write also needs its previous value there, or
// removing it would lose the channels it carries over.
bool Target::RaCanCoalesce(IRInst* inst, CFG* cfg) {
    const int32_t r = cfg->AssignedRegister(inst);
    if (inst->TestFlag(IRF_PREVIOUS_VALUE)) {
        const IRInst* p = inst->SourceDef(inst->srcCount);
        if (p && p->Kind() != OPK_UNDEFINED && !(p->WritesGpr() && cfg->AssignedRegister(p) == r)) return false;
    }
    if (!scIsPlainMove(inst) || !inst->WritesGpr()) return false;
    const IRInst* s = inst->SourceDef(1);
    // Copying nothing defined has no effect to preserve.
    if (!s || s->Kind() == OPK_UNDEFINED) return true;
    return s->WritesGpr() && cfg->AssignedRegister(s) == r;
}
