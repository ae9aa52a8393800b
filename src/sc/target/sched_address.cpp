// Address registers while scheduling: an index projection reads its register through a channel of
// the address register, loaded by a MOVA in the group that first needs it.
//
// Each channel (slot) remembers the MOVA that last loaded it, and that MOVA heads the chain of the
// projections reading it. A projection of the same address, channel select and rounding as a
// loaded slot reads it; otherwise a free slot, or the earliest-loaded one whose readers have all
// issued, is loaded anew. Loads are spent at clause starts. When every candidate waits for a
// channel, the values read through the loaded channels are copied for their readers.
#include <cassert>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/target/sched_model.h"
#include "sc/target/scheduler.h"
#include "sc/target/target.h"

namespace {

constexpr int32_t kRegAddress = 35;  // A
constexpr uint32_t kFlagCrossBlock = 5;

bool Rounds(const IRInst* inst) { return (inst->payload[0] & 0xFFu) == 1; }

// Whether two source-1 operands read the same address: one definition, or, for a register the
// program defines nowhere (an address register of the input), the same register.
bool SameAddress(const IRInst* a, const IRInst* b) {
    const IROperand& x = a->Operand(1);
    const IROperand& y = b->Operand(1);
    if (x.def || y.def) return x.def == y.def;
    return x.number == y.number && x.kind == y.kind;
}

// The channel of the address the projection reads: source 1's select of its first written channel.
uint32_t AddressChannel(const IRInst* projection) {
    for (int32_t c = 0; c < 4; ++c) {
        if (projection->WritesChannel(c)) return projection->SwizzleByte(1, c) & 3u;
    }
    return projection->SwizzleByte(1, 0) & 3u;
}

// Whether a data edge leaves the node to a reader that has yet to issue.
bool HasUnissuedReader(const SchedNode* n) {
    for (uint32_t e = 0; n->successors && e < n->successors->Count(); ++e) {
        const SchedEdge* edge = n->successors->PtrAt<SchedEdge>(e);
        if (edge->kind == SCHED_EDGE_DATA && edge->to->scheduledCycle < 0) return true;
    }
    return false;
}

void UnlinkNode(IRListNode* n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->prev = n->next = nullptr;
}

}  // namespace

SchedEdge* Scheduler::AddIssuedEdge(SchedNode* from, SchedNode* to, int32_t operand, int32_t subOperand,
                                    const uint8_t channels[4]) {
    SchedEdge* e = AddDataEdge(from, to, operand, subOperand, channels);
    --to->pendingPredecessors;
    if (to->earliestCycle < from->scheduledCycle + e->latency) to->earliestCycle = from->scheduledCycle + e->latency;
    return e;
}

void Scheduler::RemoveDataEdges(SchedNode* from, SchedNode* to) {
    for (uint32_t e = 0; from->successors && e < from->successors->Count();) {
        SchedEdge* edge = from->successors->PtrAt<SchedEdge>(e);
        if (edge->to != to || edge->kind != SCHED_EDGE_DATA) {
            ++e;
            continue;
        }
        for (int32_t c = 0; c < 4; ++c) from->channelReaders[c] -= edge->channels[c];
        from->successors->RemoveAt(e);
        to->predecessors->RemoveValue(reinterpret_cast<GrowArray::Word>(edge));
    }
}

void Scheduler::MoveReaders(SchedNode* from, SchedNode* to, SchedNode* issuing, GrowArray* moved) {
    IRInst* old = from->instruction;
    IRInst* now = to->instruction;
    for (uint32_t e = 0; from->successors && e < from->successors->Count();) {
        SchedEdge* edge = from->successors->PtrAt<SchedEdge>(e);
        SchedNode* reader = edge->to;
        if (edge->kind != SCHED_EDGE_DATA || (reader->scheduledCycle >= 0 && reader != issuing)) {
            ++e;
            continue;
        }
        // Through a mix or pre-subtract the inner instruction's operand names the value.
        IRInst* user = edge->subOperand ? reader->instruction->SourceDef(edge->operand) : reader->instruction;
        const int32_t i = edge->subOperand ? edge->subOperand : edge->operand;
        if (user && i > 0 && user->SourceDef(i) == old) {
            scRepointSource(user, i, now, cfg, compiler);
            user->Operand(i).number = now->ops[0].number;
            user->Operand(i).kind = now->DestKind();
        }
        for (int32_t c = 0; c < 4; ++c) from->channelReaders[c] -= edge->channels[c];
        from->successors->RemoveAt(e);
        reader->predecessors->RemoveValue(reinterpret_cast<GrowArray::Word>(edge));
        if (to->scheduledCycle >= 0) {
            AddIssuedEdge(to, reader, edge->operand, edge->subOperand, edge->channels);
        } else {
            assert(reader != issuing && "a reader issuing now cannot wait for a new definition");
            const bool wasReady = reader->pendingPredecessors == 0;
            AddDataEdge(to, reader, edge->operand, edge->subOperand, edge->channels);
            if (wasReady && reader->prev) UnlinkNode(reader);  // back when `to` issues
        }
        if (moved) moved->Push(reinterpret_cast<GrowArray::Word>(reader));
    }
}

bool Scheduler::AssignAddressRegister(SchedNode* node, bool reuseOnly) {
    IRInst* p = node->instruction;
    IRInst* address = p->SourceDef(1);
    const uint32_t channel = AddressChannel(p);
    const bool rounding = Rounds(p);
    if (addressSlotCount == 0) {
        addressSlotCount = p->DestKind() == RK_TBI || p->DestKind() == RK_SBI ? 1 : kMaxAddressSlots;
    }
    auto readThrough = [&](int32_t s) {
        SchedNode* loader = addressSlots[s];
        scRepointSource(p, 1, loader->instruction, cfg, compiler);
        p->SetOperandRegNumber(1, s / 4, kRegAddress);
        p->SetSwizzle(1, static_cast<uint32_t>(s % 4) * 0x01010101u);
        node->addressLink = loader->addressLink;
        loader->addressLink = node;
        // The projection and its readers come after the load.
        uint8_t one[4] = {};
        one[s % 4] = 1;
        AddIssuedEdge(loader, node, 1, 0, one);
        for (uint32_t e = 0; node->successors && e < node->successors->Count(); ++e) {
            const SchedEdge* edge = node->successors->PtrAt<SchedEdge>(e);
            if (edge->kind == SCHED_EDGE_DATA && edge->to->scheduledCycle < 0) {
                AddIssuedEdge(loader, edge->to, edge->operand, edge->subOperand, one);
            }
        }
    };
    for (int32_t s = 0; s < addressSlotCount; ++s) {
        const SchedNode* loader = addressSlots[s];
        if (!loader) continue;
        const IRInst* load = loader->instruction;
        if (SameAddress(load, p) && (load->SwizzleByte(1, s % 4) & 3u) == channel && Rounds(load) == rounding) {
            readThrough(s);
            return true;
        }
    }
    if (reuseOnly) return false;
    int32_t slot = -1;
    for (int32_t s = 0; s < addressSlotCount && slot < 0; ++s) {
        if (!addressSlots[s]) slot = s;
    }
    const bool free = slot >= 0;
    for (int32_t s = 0; s < addressSlotCount && !free; ++s) {
        // A spent load: nothing reads its channel any more; the earliest goes first.
        const SchedNode* loader = addressSlots[s];
        if (loader->channelReaders[s % 4] > 0) continue;
        if (slot < 0 || loader->scheduledCycle < addressSlots[slot]->scheduledCycle) slot = s;
    }
    if (slot < 0) return false;
    IRInst* load = model->MakeAddressLoad(spareAddressLoad, rounding, false, false);
    spareAddressLoad = nullptr;
    load->SetOperandRegNumber(0, slot / 4, kRegAddress);
    load->ops[0].select = 0x01010101u & ~(1u << (8 * (slot % 4)));
    IROperand from = p->Operand(1);
    from.def = nullptr;
    load->srcCount = 1;
    load->Operand(1) = from;
    load->SetSwizzle(1, channel * 0x01010101u);
    load->StoreSourceDef(1, nullptr, compiler);
    if (!model->CanJoinGroup(load) && !model->IsGroupEmpty()) {
        spareAddressLoad = load;
        return false;
    }
    scRepointSource(load, 1, address, cfg, compiler);
    load->ClearFlag(kFlagCrossBlock);
    SchedNode* loader = NewNode(load, node, cycle);
    load->visitMark = loader->arrayIndex;
    if (address) {
        uint8_t read[4] = {};
        read[channel] = 1;
        AddIssuedEdge(NodeForDefinition(address), loader, 1, 0, read);
    }
    addressSlots[slot] = loader;
    Commit(loader);
    readThrough(slot);
    return true;
}

void Scheduler::ExpireAddresses() {
    for (int32_t s = 0; s < addressSlotCount; ++s) {
        SchedNode* loader = addressSlots[s];
        if (!loader || loader->scheduledCycle >= cycle) continue;
        addressSlots[s] = nullptr;
        IRInst* load = loader->instruction;
        for (SchedNode* n = loader->addressLink; n; n = n->addressLink) {
            IRInst* p = n->instruction;
            if (p->SourceDef(1) != load || (p->SwizzleByte(1, 0) & 3u) != static_cast<uint32_t>(s % 4)) continue;
            if (!HasUnissuedReader(n)) continue;
            // A new projection of the loader's own address loads again when it is selected.
            IRInst* clone = p->Clone(compiler);
            clone->block = nullptr;
            clone->prev = clone->next = nullptr;
            IROperand from = load->Operand(1);
            IRInst* address = from.def;
            from.def = nullptr;
            clone->Operand(1) = from;
            clone->SetSwizzle(1, load->SwizzleByte(1, s % 4) * 0x01010101u);
            clone->StoreSourceDef(1, nullptr, compiler);
            scRepointSource(clone, 1, address, cfg, compiler);
            SchedNode* node = NewNode(clone, n, cycle);
            clone->visitMark = node->arrayIndex;
            if (address) {
                uint8_t read[4] = {};
                read[load->SwizzleByte(1, s % 4) & 3u] = 1;
                AddIssuedEdge(NodeForDefinition(address), node, 1, 0, read);
            }
            Arena* arena = scIRContext(compiler)->IrPassArena();
            GrowArray* moved = new (arena) GrowArray(arena, 2);
            MoveReaders(n, node, nullptr, moved);
            for (uint32_t k = 0; k < moved->Count(); ++k) RemoveDataEdges(loader, moved->PtrAt<SchedNode>(k));
            MakeReady(node);
        }
    }
}

SchedNode* Scheduler::ReloadAddresses() {
    for (int32_t s = 0; s < addressSlotCount; ++s) {
        SchedNode* loader = addressSlots[s];
        if (!loader) continue;
        IRInst* load = loader->instruction;
        for (SchedNode* n = loader->addressLink; n; n = n->addressLink) {
            IRInst* p = n->instruction;
            if (p->SourceDef(1) != load || !HasUnissuedReader(n)) continue;
            // The value read through the channel, copied for its readers.
            uint8_t channels[4] = {};
            for (uint32_t e = 0; n->successors && e < n->successors->Count(); ++e) {
                const SchedEdge* edge = n->successors->PtrAt<SchedEdge>(e);
                if (edge->kind != SCHED_EDGE_DATA || edge->to->scheduledCycle >= 0) continue;
                for (int32_t c = 0; c < 4; ++c) channels[c] |= edge->channels[c];
            }
            SchedNode* node = CopyForReaders(n, channels, s);
            uint8_t one[4] = {};
            one[s % 4] = 1;
            AddIssuedEdge(loader, node, 1, 0, one);
            MakeReady(node);
        }
    }
    if (aluReady.IsEmpty()) return nullptr;
    SchedNode* head = static_cast<SchedNode*>(aluReady.First());
    if (!policy->CanIssue(head) || (!model->CanJoinGroup(head->instruction) && !model->IsGroupEmpty())) return nullptr;
    UnlinkNode(head);
    return head;
}
