// Value groups: a partial write and the values it extends share one register, so that the
// scheduler can place them as it places whole values.
//
// A group is formed per block from the previous-value links of block-local values (temporaries,
// and on a unit with an extra file its values too), and may reach an input the unit placed in a
// temporary before the block: the group then takes that register from the block's start. It is
// kept only when every member writes channels no other member writes and reads its previous value
// in place (each channel it leaves is that channel of the previous value): then the register
// holds, in every channel, the one member that wrote it, and every read of the chain finds its
// value there. Anything else (overlapping writes, a moved channel, a member the scheduler may not
// place) leaves the whole chain virtual for the allocator.
#include "sc/ir/block.h"
#include "sc/support/bit_vector.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/target/scheduler.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kFlagCrossBlock = 5;  // 0x20: value live across blocks

// Whether every channel the partial write leaves is the same channel of its previous value
// (or nothing), unmodified.
bool ReadsPreviousInPlace(const IRInst* inst) {
    const int32_t prev = inst->srcCount;
    if (inst->SourceHasModifier(prev)) return false;
    for (int32_t c = 0; c < 4; ++c) {
        const uint32_t sel = inst->SwizzleByte(prev, c);
        if (!inst->WritesChannel(c) && sel != static_cast<uint32_t>(c) && sel != 4) return false;
    }
    return true;
}

}  // namespace

void ValueGroup::Add(const IRInst* inst) {
    ++members;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        channels[c] = 1;
        ++memberChannels[c];
    }
}

void ValueGroup::Remove(const IRInst* inst) {
    --members;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c) || memberChannels[c] == 0) continue;
        if (--memberChannels[c] == 0) channels[c] = 0;
    }
}

SchedNode* Scheduler::BlockNodeOf(const IRInst* inst) const {
    if (!inst || inst->block != block || !inst->IsLive() || inst->visitMark < 0 || inst->visitMark >= NodeCount())
        return nullptr;
    SchedNode* n = Node(inst->visitMark);
    return n->instruction == inst ? n : nullptr;
}

bool Scheduler::CanJoinValueGroup(const SchedNode* node) const {
    const IRInst* inst = node->instruction;
    // Temporaries, and values of the extra file where the unit has one: a group whose members
    // write both files takes the file of the member that issues first.
    const int32_t kind = inst->DestKind();
    if (!inst->IsLive() || !inst->WritesGpr() || (kind != RK_R && (kind != RK_RT || managedCount == tempCount)))
        return false;
    if (inst->TestFlag(kFlagCrossBlock) || inst->TestFlag(IRF_PHYSICAL_DEST)) return false;
    if (inst->Kind() == OPK_MIX || inst->IsPresub()) return false;
    return !inst->TestFlag(IRF_PREVIOUS_VALUE) || ReadsPreviousInPlace(inst);
}

SchedNode* Scheduler::LiveInGroupMember(const IRInst* inst) const {
    if (!inst || inst->block != block || !inst->IsLive() || BlockNodeOf(inst)) return nullptr;
    if (!inst->WritesGpr() || inst->DestKind() != RK_R || !inst->TestFlag(IRF_PHYSICAL_DEST)) return nullptr;
    if (inst->TestFlag(kFlagCrossBlock) || inst->TestFlag(IRF_PREVIOUS_VALUE)) return nullptr;
    const int32_t r = inst->ops[0].number;
    if (r < 0 || r >= tempCount) return nullptr;
    for (int32_t i = 0; i < BoundaryCount(); ++i) {
        if (Boundary(i)->instruction == inst) return Boundary(i);
    }
    return nullptr;
}

void Scheduler::FormValueGroups() {
    if (!assignRegisters) return;
    Arena* arena = scIRContext(compiler)->IrPassArena();
    Target* target = scIRContext(compiler)->IrTarget();
    // A group that is not kept leaves no node pointing at it: the next start takes it over, and the
    // members found are gathered in one array for all starts.
    ValueGroup* spare = nullptr;
    GrowArray* found = new (arena) GrowArray(arena, 4);
    for (int32_t i = 0; i < NodeCount(); ++i) {
        SchedNode* start = Node(i);
        if (start->valueGroup || !CanJoinValueGroup(start)) continue;
        ValueGroup* group = spare ? spare : new (arena) ValueGroup();
        *group = ValueGroup();
        spare = nullptr;
        found->Clear();
        bool sound = true;
        SchedNode* liveIn = nullptr;  // a member placed before the block
        auto join = [&](SchedNode* n) {
            if (!n || (n != liveIn && !CanJoinValueGroup(n))) {
                sound = false;
                return;
            }
            if (n->valueGroup == group) return;
            if (n->valueGroup) {
                sound = false;
                return;
            }
            for (int32_t c = 0; c < 4; ++c) {
                if (n->instruction->WritesChannel(c) && group->channels[c]) sound = false;
            }
            n->valueGroup = group;
            group->Add(n->instruction);
            if (!target->AllowsChannelRemap(n->instruction)) group->wholeRegister = true;
            found->Push(reinterpret_cast<GrowArray::Word>(n));
        };
        join(start);
        // The closure over previous-value links, both ways.
        for (uint32_t k = 0; k < found->Count(); ++k) {
            SchedNode* m = found->PtrAt<SchedNode>(k);
            IRInst* inst = m->instruction;
            if (inst->TestFlag(IRF_PREVIOUS_VALUE)) {
                IRInst* prev = inst->PreviousValueDef();
                SchedNode* in = liveIn ? nullptr : LiveInGroupMember(prev);
                if (in && !in->valueGroup) {
                    // The value it extends already holds a register: the group takes that one.
                    liveIn = in;
                    join(in);
                } else if (prev && prev->Kind() != OPK_UNDEFINED) {
                    join(BlockNodeOf(prev));
                }
            }
            // A write extending m's value has a channel edge from m (the graph makes one for every
            // previous-value operand), so the other edges' readers need not be looked at.
            for (uint32_t e = 0; m->extendedInPlace && m->successors && e < m->successors->Count(); ++e) {
                const SchedEdge* edge = m->successors->PtrAt<SchedEdge>(e);
                if (edge->kind != SCHED_EDGE_CHANNEL) continue;
                SchedNode* reader = edge->to;
                const IRInst* r = reader->instruction;
                if (r->TestFlag(IRF_PREVIOUS_VALUE) && r->PreviousValueDef() == inst) join(reader);
            }
        }
        if (sound && liveIn) {
            // Its register's other channels must hold nothing else: no placed value writes them,
            // and none of them is read after the block.
            const int32_t r = liveIn->instruction->ops[0].number;
            const BitVector* live = block->liveOut;
            for (int32_t c = 0; c < 4; ++c) {
                if (!group->channels[c] || liveIn->instruction->WritesChannel(c)) continue;
                const uint32_t bit = 4u * static_cast<uint32_t>(r) + static_cast<uint32_t>(c);
                if ((fixedChannels[r] >> c & 1u) || (live && bit < live->bitCount && live->TestBit(bit))) sound = false;
            }
        }
        if (sound && group->members > 1) continue;
        for (uint32_t k = 0; k < found->Count(); ++k) found->PtrAt<SchedNode>(k)->valueGroup = nullptr;
        spare = group;
    }
}
