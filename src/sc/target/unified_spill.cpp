// Spill code of the unified units (target slot 118): after a failed colouring every value the
// graph marked is stored to scratch memory after each of its definitions and reloaded before each
// issue group that reads it, once per group, into a fresh value that is never spilled again. A
// value computed from constants alone is computed again before each reading group instead.
//
// The store and the load have the scratch-array form (OP_STORE: value, row, memory; OP_LOAD:
// memory, row) over the flow graph's spill memory base; the row is the value's spill slot.
#include "sc/target/unified_ra.h"

#include <cassert>

#include "sc/cfg/arrays.h"
#include "sc/support/bit_vector.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/interference_graph.h"
#include "sc/target/issue_groups.h"
#include "sc/target/reg_alloc.h"
#include "sc/target/target.h"

namespace {

bool IsMarker(const IRInst* i) { return i->Kind() == OPK_ENTRY || i->Kind() == OPK_EXIT; }

int32_t Root(InterferenceGraph* g, const IRInst* d) {
    const int32_t n = d->ops[0].number;
    return d->WritesGpr() && n >= 0 && n < g->nodeCount ? static_cast<int32_t>(g->Representative(static_cast<uint32_t>(n), true)) : -1;
}

bool Spilled(InterferenceGraph* g, int32_t root) { return root >= 0 && g->spilled->TestBit(static_cast<uint32_t>(root)); }

// The spill slot of a spilled root: taken from the flow graph's free slots on first use.
int32_t SlotOf(CFG* cfg, int32_t root, int32_t* slots) {
    if (slots[root] >= 0) return slots[root];
    int32_t s = -1;
    for (uint32_t k = 0; cfg->spillSlots && k < cfg->spillSlots->bitCount; ++k) {
        if (cfg->spillSlots->TestBit(k)) {
            s = static_cast<int32_t>(k);
            cfg->spillSlots->ClearBit(k);
            break;
        }
    }
    assert(s >= 0 && "spill slots exhausted");
    RegAllocState* st = scRegAllocState(cfg);
    if (s + 1 > st->spillSlotCount) st->spillSlotCount = s + 1;
    slots[root] = s;
    return s;
}

IRInst* NewReload(CFG* cfg, InterferenceGraph* g, int32_t slot, IRInst* before, Compiler* compiler) {
    IRInst* load = IRInst::New(OP_LOAD, compiler);
    load->SetOperandRegNumber(0, scRaNewValueNode(cfg, g, compiler), RK_R);
    load->ops[0].select = SC_MASK_ALL;
    load->SetSourceFromInst(1, cfg->SpillMemoryBase(), cfg, compiler);
    load->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    const uint32_t v = static_cast<uint32_t>(slot);
    load->SetSourceIntLiteral(cfg, 2, v, v, v, v);
    load->SetFlag(IRF_GROUP_START);
    load->SetFlag(IRF2_SPILL_CODE);
    load->block = before->block;
    load->LinkBefore(before);
    return load;
}

void NewStore(CFG* cfg, IRInst* def, int32_t slot, IRInst* after, Compiler* compiler) {
    IRInst* store = IRInst::New(OP_STORE, compiler);
    store->SetOperandRegNumber(0, slot, RK_SMB);
    store->ops[0].select = def->ops[0].select;
    store->srcCount = 3;
    store->SetSourceFromInst(1, def, cfg, compiler);
    store->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    const uint32_t v = static_cast<uint32_t>(slot);
    store->SetSourceIntLiteral(cfg, 2, v, v, v, v);
    store->SetSourceFromInst(3, cfg->SpillMemoryBase(), cfg, compiler);
    store->SetSwizzle(3, SC_SWIZZLE_IDENTITY);
    store->SetFlag(IRF_GROUP_START);
    store->SetFlag(IRF2_SPILL_CODE);
    store->block = after->block;
    store->LinkAfter(after);
    ++scRegAllocState(cfg)->spillStores;
}

// A value recomputed where it is read instead of stored and reloaded: one plain ALU instruction
// whose every source is a constant.
bool IsRematerialisable(const IRInst* d) {
    if (!d->IsLive() || !d->IsChannelwiseKind() || d->TestFlag(IRF_PREVIOUS_VALUE) || d->TestFlag(IRF_PHYSICAL_DEST) ||
        d->TestFlag(IRF_PREDICATED) || d->srcCount < 1) {
        return false;
    }
    for (int32_t j = 1; j <= d->srcCount; ++j) {
        const IROperand& op = d->Operand(j);
        const int32_t kind = op.def ? op.def->DestKind() : op.kind;
        if (!(scRegKindInfo(kind).flags & (RKF_CONSTANT | RKF_CONST_FILE))) return false;
    }
    return true;
}

IRInst* NewClone(CFG* cfg, InterferenceGraph* g, const IRInst* d, IRInst* before, Compiler* compiler) {
    IRInst* clone = d->Clone(compiler);
    clone->ops[0].number = scRaNewValueNode(cfg, g, compiler);
    clone->ClearFlag(IRF_JOINED);
    clone->ClearFlag(IRF_GROUP_START);
    clone->SetFlag(IRF_LIVE);
    clone->SetFlag(IRF2_SPILL_CODE);
    clone->block = before->block;
    clone->LinkBefore(before);
    return clone;
}

// The definition is written within the two groups before head (copy, export, phi and spill-code
// groups not counted) in head's block: its register still holds it there, so no reload is needed.
bool WrittenNearBefore(const IRInst* d, IRInst* head) {
    int32_t groups = 0;
    for (IRInst* i = head->PrevInst(); i && !IsMarker(i) && groups < 2;) {
        IRInst* first = scGroupHead(i);
        bool skipped = false;
        for (IRInst* m = first;; m = m->NextInst()) {
            if (m == d) return true;
            skipped |= m->TestFlag(IRF2_COPY_GROUP) || m->TestFlag(IRF2_SPILL_CODE) || m->Kind() == OPK_EXPORT ||
                       m->Kind() == OPK_EXPORT_RING || m->Opcode() == OP_IR_PHI_NODE;
            if (m == i) break;
        }
        if (!skipped) ++groups;
        i = first->PrevInst();
    }
    return false;
}

// The reload writes only the channels the group's members read of it: through their swizzles,
// or, read as a previous value, the channels the member keeps.
void NarrowReload(IRInst* reload, IRInst* head, IRInst* tail) {
    uint32_t read = 0;
    for (IRInst* i = head;; i = i->NextInst()) {
        for (int32_t j = 1; j <= i->srcCount; ++j) {
            if (i->SourceDef(j) != reload) continue;
            const bool previous = j == i->srcCount && i->TestFlag(IRF_PREVIOUS_VALUE);
            const uint32_t flags = scSwizzleReadFlags(i->Swizzle(j));
            for (uint32_t c = 0; c < 4; ++c) {
                if (previous ? !i->WritesChannel(static_cast<int32_t>(c)) : scByte(flags, c) != 0) read |= 1u << c;
            }
        }
        if (i == tail) break;
    }
    if (read == 0) return;
    uint32_t mask = SC_MASK_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        if (read & (1u << c)) mask &= ~(0xFFu << (8 * c));
    }
    reload->ops[0].select = mask;
}

}  // namespace

bool scUnifiedRaInsertSpillCode(CFG* cfg, InterferenceGraph* g, Compiler* compiler) {
    RegAllocState* st = scRegAllocState(cfg);
    ++st->spillPasses;
    Arena* pass = scIRContext(compiler)->IrPassArena();
    int32_t* slots = static_cast<int32_t*>(pass->Alloc(4u * static_cast<uint32_t>(g->nodeCount)));
    for (int32_t i = 0; i < g->nodeCount; ++i) slots[i] = -1;
    const int32_t originalNodes = g->nodeCount;
    // The single definition of each spilled root, when it can be recomputed at its readers.
    IRInst** remat = static_cast<IRInst**>(pass->AllocZeroed(static_cast<uint32_t>(g->nodeCount), sizeof(IRInst*)));
    int32_t* defs = static_cast<int32_t*>(pass->AllocZeroed(static_cast<uint32_t>(g->nodeCount), 4));
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            const int32_t r = i->IsLive() && i->ops[0].number < originalNodes ? Root(g, i) : -1;
            if (!Spilled(g, r)) continue;
            ++defs[r];
            remat[r] = IsRematerialisable(i) ? i : nullptr;
        }
    }
    for (int32_t r = 0; r < originalNodes; ++r) {
        if (defs[r] != 1) remat[r] = nullptr;
    }
    bool inserted = false;
    for (Block *b = cfg->FirstBlock(), *previous = nullptr; b; previous = b, b = CFG::NextBlock(b)) {
        // An if or loop header holds its condition alone: what its condition reads is reloaded at
        // the end of the block laid out before it.
        IRInst* headerPoint = (b->IsIfHeader() || b->IsLoopHeader()) && previous ? previous->exitMarker : nullptr;
        for (IRInst* head = b->FirstInst(); head && head != b->exitMarker;) {
            IRInst* tail = scRaGroupLast(head);
            IRInst* next = tail->NextInst();
            // Reloads: one per spilled value the group reads, shared by all its readers.
            int32_t reloadRoot[8];
            IRInst* reload[8];
            int32_t reloads = 0;
            for (IRInst* i = head;; i = i->NextInst()) {
                if (i->IsLive() && !IsMarker(i) && i->Opcode() != OP_IR_PHI_NODE && !i->TestFlag(IRF2_SPILL_CODE)) {
                    for (int32_t j = 1; j <= i->srcCount; ++j) {
                        IRInst* d = i->SourceDef(j);
                        // (A reload merged into a spilled value is read from the new slot too.)
                        if (!d) continue;
                        const int32_t r = d->ops[0].number < originalNodes ? Root(g, d) : -1;
                        if (!Spilled(g, r) || d->block == nullptr) continue;
                        if (!remat[r] && WrittenNearBefore(d, head)) continue;
                        // A partial write over a value its own group writes shares that write's
                        // register, which holds the value there: nothing before the group does.
                        const bool previous = j == i->srcCount && i->TestFlag(IRF_PREVIOUS_VALUE);
                        if (previous && scGroupHolds(head, tail, d)) continue;
                        IRInst* l = nullptr;
                        for (int32_t k = 0; k < reloads && !l; ++k) l = reloadRoot[k] == r ? reload[k] : nullptr;
                        if (!l) {
                            IRInst* point = headerPoint ? headerPoint : head;
                            l = remat[r] ? NewClone(cfg, g, remat[r], point, compiler)
                                         : NewReload(cfg, g, SlotOf(cfg, r, slots), point, compiler);
                            if (reloads < 8) reloadRoot[reloads] = r, reload[reloads] = l, ++reloads;
                            inserted = true;
                        }
                        const uint32_t swizzle = i->Swizzle(j);
                        const uint32_t modifiers = i->Operand(j).modifiers;
                        if (j == i->srcCount && i->TestFlag(IRF_PREVIOUS_VALUE)) {
                            i->SetPreviousValue(l, true, compiler);
                        } else {
                            i->SetSourceDef(j, l, true, compiler);
                        }
                        i->SetSwizzle(j, swizzle);
                        i->Operand(j).modifiers = modifiers;
                    }
                }
                if (i == tail) break;
            }
            // Units that reload single channels load only what the group reads.
            if (scIRContext(compiler)->IrTarget()->flags & TGF_KIND_C) {
                for (int32_t k = 0; k < reloads; ++k) {
                    if (reload[k]->Opcode() == OP_LOAD) NarrowReload(reload[k], head, tail);
                }
            }
            // The group that reads reloads starts a clause after them.
            bool reloaded = false;
            for (int32_t k = 0; k < reloads; ++k) reloaded |= reload[k]->Opcode() == OP_LOAD;
            if (reloaded && !headerPoint) head->SetFlag(IRF_GROUP_START);
            // Stores after the group of every spilled definition in it.
            IRInst* at = tail;
            for (IRInst* i = head;; i = i->NextInst()) {
                // Every definition of the value is stored, an earlier reload merged into it too. A
                // phi is not: the copies that replaced it are its definitions, each stored.
                if (i->IsLive() && i->WritesGpr() && i->Opcode() != OP_IR_PHI_NODE && i->ops[0].number < originalNodes) {
                    const int32_t r = Root(g, i);
                    if (Spilled(g, r) && !remat[r]) {
                        NewStore(cfg, i, SlotOf(cfg, r, slots), at, compiler);
                        at = at->NextInst();
                        inserted = true;
                    }
                }
                if (i == tail) break;
            }
            if (at != tail && next && next != b->exitMarker) next->SetFlag(IRF_GROUP_START);
            head = next;
        }
    }
    // A recomputed value's own definition has no reader left; alone in its group it goes.
    for (int32_t r = 0; r < originalNodes; ++r) {
        IRInst* d = remat[r];
        if (!d || d->TestFlag(IRF_JOINED) || (d->PrevInst() && d->PrevInst()->TestFlag(IRF_JOINED))) continue;
        IRInst* next = d->NextInst();
        if (d->TestFlag(IRF_GROUP_START) && next && !IsMarker(next)) next->SetFlag(IRF_GROUP_START);
        d->RemoveFromList();
    }
    return inserted;
}
