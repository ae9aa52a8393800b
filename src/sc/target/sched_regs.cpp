// Register assignment while scheduling: block-local values take physical temporaries as their
// groups issue, so that most of them leave the scheduler placed.
//
// A register's channel is free for a new value once every reader of its occupant has issued in an
// earlier group; a group's writes never land where one of its own reads still looks. Values that
// are live across blocks, partial writes and their previous values, and values that find no free
// register keep their virtual numbers for the allocator, which sees the placed ones as taken.
#include <cstring>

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

constexpr uint32_t kFlagCrossBlock = 5;  // 0x20: value live across blocks
constexpr uint32_t kOptionAssignRegs = 45;

// Every live instruction of the flow graph.
template <class F>
void ForEachInstruction(CFG* cfg, F f) {
    for (IRListNode* b = cfg->blocks.First(); !cfg->blocks.IsEnd(b); b = b->next) {
        for (IRInst* inst = static_cast<Block*>(b)->FirstInst(); inst; inst = inst->NextInst()) {
            if (inst->IsLive()) f(inst);
        }
    }
}

}  // namespace

void Scheduler::InitRegisterTables() {
    IRContext* ctx = scIRContext(compiler);
    assignRegisters = ctx->IrIsOptionOn(kOptionAssignRegs);
    if (!assignRegisters) return;
    Arena* arena = ctx->IrPassArena();
    const RegisterSets& sets = cfg->registerSets;
    managedCount = ctx->IrTarget()->TempRegisterCount(compiler);
    if (managedCount < 0) managedCount = 0;
    if (sets.Count() > 0 && sets.ClassEnd(0) < static_cast<uint32_t>(managedCount)) {
        managedCount = static_cast<int32_t>(sets.ClassEnd(0));
    }
    const uint32_t n = static_cast<uint32_t>(managedCount > 0 ? managedCount : 1);
    givable = static_cast<uint8_t*>(arena->AllocZeroed(n, 1));
    assignable = static_cast<uint8_t*>(arena->AllocZeroed(n, 1));
    for (int32_t c = 0; c < 4; ++c) {
        owner[c] = static_cast<SchedNode**>(arena->AllocZeroed(n, sizeof(SchedNode*)));
        freedCycle[c] = static_cast<int32_t*>(arena->AllocZeroed(n, sizeof(int32_t)));
    }
    for (int32_t r = 0; r < managedCount; ++r) {
        const uint32_t u = static_cast<uint32_t>(r);
        givable[r] = sets.Count() == 0 || (sets.IsRegFree(u) && sets.IsRegReserved(u));
    }
    // A register some instruction writes as a fixed destination holds that value wherever the
    // program needs it: never given.
    ForEachInstruction(cfg, [&](IRInst* inst) {
        if (!inst->destCount || !inst->TestFlag(IRF_PHYSICAL_DEST) || inst->DestKind() != RK_R) return;
        const int32_t r = inst->ops[0].number;
        if (r >= 0 && r < managedCount) givable[r] = 0;
    });
}

void Scheduler::ResetRegisterTables(Block* b) {
    if (!assignRegisters) return;
    for (int32_t c = 0; c < 4; ++c) {
        std::memset(owner[c], 0, sizeof(SchedNode*) * static_cast<uint32_t>(managedCount));
        std::memset(freedCycle[c], 0, sizeof(int32_t) * static_cast<uint32_t>(managedCount));
    }
    for (int32_t r = 0; r < managedCount; ++r) {
        bool liveOut = false;
        for (uint32_t c = 0; c < 4 && b->liveOut; ++c) {
            const uint32_t bit = 4u * static_cast<uint32_t>(r) + c;
            if (bit < b->liveOut->bitCount && b->liveOut->TestBit(bit)) liveOut = true;
        }
        assignable[r] = givable[r] && !liveOut;
    }
}

bool Scheduler::CanTakeRegister(const SchedNode* node) const {
    const IRInst* inst = node->instruction;
    if (!assignRegisters || !inst->IsLive() || !inst->WritesGpr() || inst->DestKind() != RK_R) return false;
    if (inst->TestFlag(kFlagCrossBlock) || inst->TestFlag(IRF_PHYSICAL_DEST)) return false;
    if (node->valueGroup) return !node->valueGroup->stayVirtual;
    if (inst->TestFlag(IRF_PREVIOUS_VALUE)) return false;
    // The previous value of a partial write outside a value group shares the writer's register:
    // both stay virtual.
    for (uint32_t k = 0; node->successors && k < node->successors->Count(); ++k) {
        const IRInst* reader = node->successors->PtrAt<SchedEdge>(k)->to->instruction;
        if (reader && reader->TestFlag(IRF_PREVIOUS_VALUE) && reader->PreviousValueDef() == inst) return false;
    }
    return true;
}

int32_t Scheduler::FindFreeRegister(const uint8_t channels[4]) const {
    int32_t best = -1, bestSpare = 5;
    for (int32_t r = 0; r < managedCount; ++r) {
        if (!assignable[r]) continue;
        bool fits = true;
        int32_t spare = 0;
        for (int32_t c = 0; c < 4; ++c) {
            const SchedNode* o = owner[c][r];
            const bool busy = o && (o->channelReaders[c] > 0 || o->scheduledCycle >= cycle || freedCycle[c][r] >= cycle);
            if (channels[c] && busy) fits = false;
            if (!channels[c] && !busy) ++spare;
        }
        if (!fits) continue;
        // Above the highest register given so far nothing is packed: take it when nothing fitted.
        if (r > highestTemp) return best >= 0 ? best : r;
        if (spare < bestSpare) {
            best = r;
            bestSpare = spare;
        }
    }
    return best;
}

void Scheduler::AssignGroupRegisters(SchedNode* const* members, int32_t count) {
    if (!assignRegisters) return;
    Target* target = scIRContext(compiler)->IrTarget();
    for (int32_t j = 0; j < count; ++j) {
        SchedNode* node = members[j];
        IRInst* inst = node->instruction;
        if (!CanTakeRegister(node)) continue;
        uint8_t channels[4];
        for (int32_t c = 0; c < 4; ++c) channels[c] = inst->WritesChannel(c) ? 1 : 0;
        ValueGroup* g = node->valueGroup;
        int32_t r = g ? g->registerIndex : -1;
        if (r < 0) {
            // An instruction the unit does not let write a part of a register needs all of it free.
            uint8_t needed[4] = {1, 1, 1, 1};
            const bool whole = g ? g->wholeRegister : !target->AllowsChannelRemap(inst);
            r = FindFreeRegister(whole ? needed : g ? g->channels : channels);
            if (r < 0) {
                if (g) g->stayVirtual = true;
                continue;
            }
            if (g) {
                // The channels later members write are the group's until they issue.
                g->registerIndex = r;
                for (int32_t c = 0; c < 4; ++c) {
                    if (!g->channels[c] || channels[c]) continue;
                    owner[c][r] = node;
                    freedCycle[c][r] = INT32_MAX;
                }
            }
        }
        for (int32_t c = 0; c < 4; ++c) {
            if (!channels[c]) continue;
            owner[c][r] = node;
            freedCycle[c][r] = node->channelReaders[c] > 0 ? INT32_MAX : cycle;
        }
        if (r > highestTemp) highestTemp = r;
        inst->SetOperandRegNumber(0, r, RK_R);
        inst->SetFlag(IRF_PHYSICAL_DEST);
        // Readers name the register too.
        for (uint32_t k = 0; node->successors && k < node->successors->Count(); ++k) {
            IRInst* reader = node->successors->PtrAt<SchedEdge>(k)->to->instruction;
            for (int32_t i = 1; reader && i <= reader->srcCount; ++i) {
                if (reader->SourceDef(i) == inst) reader->Operand(i).number = r;
            }
        }
        if (cfg->registerSets.Count() > static_cast<uint32_t>(r)) cfg->registerSets.TakeReg(static_cast<uint32_t>(r));
    }
}

int32_t Scheduler::RegisterDelta(SchedNode* node) {
    const IRInst* inst = node->instruction;
    int32_t delta = inst->WritesGpr() ? static_cast<int32_t>(inst->WrittenChannelCount()) : 0;
    const uint32_t count = node->predecessors ? node->predecessors->Count() : 0;
    // Take this node's reads off the counts, see which reach 0, then put them back.
    for (uint32_t k = 0; k < count; ++k) {
        const SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(k);
        if (e->kind != SCHED_EDGE_DATA) continue;
        for (int32_t c = 0; c < 4; ++c) {
            if (!e->channels[c]) continue;
            if (--e->from->channelReaders[c] == 0 && e->from->instruction->WritesGpr()) --delta;
        }
    }
    for (uint32_t k = 0; k < count; ++k) {
        const SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(k);
        if (e->kind != SCHED_EDGE_DATA) continue;
        for (int32_t c = 0; c < 4; ++c) e->from->channelReaders[c] += e->channels[c];
    }
    return delta;
}

void Scheduler::NoteIssued(SchedNode* node) {
    const bool mix = presubsCommitted && node->instruction->Kind() == OPK_MIX;
    for (uint32_t k = 0; node->predecessors && k < node->predecessors->Count(); ++k) {
        const SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(k);
        if (e->kind != SCHED_EDGE_DATA) continue;
        SchedNode* from = e->from;
        // A mix computes a pre-subtract it reads: no group computes it as an ADD_V any more.
        if (mix && from->instruction->IsPresub()) {
            presubList->RemoveValue(reinterpret_cast<GrowArray::Word>(from));
        }
        if (from->instruction->IsKcProjection() && !committingDead) {
            const IRInst* source = from->instruction->SourceDef(1);
            if (!source || !source->IsCkMemInit()) IssueConstantRead(from);
        }
        for (int32_t c = 0; c < 4; ++c) {
            if (!e->channels[c] || from->channelReaders[c] <= 0) continue;
            if (--from->channelReaders[c] > 0 || !assignRegisters) continue;
            const IRInst* def = from->instruction;
            // A channel the definition leaves unwritten is not its to free (a value group may
            // hold it for a later member).
            if (!def->TestFlag(IRF_PHYSICAL_DEST) || def->DestKind() != RK_R || !def->WritesChannel(c)) continue;
            const int32_t r = def->ops[0].number;
            if (r >= 0 && r < managedCount && owner[c][r] == from) freedCycle[c][r] = cycle;
        }
    }
    ValueGroup* g = node->valueGroup;
    if (!g) return;
    // The group's owner is its latest member; `unwritten` the channels not written in its cycle.
    if (node->scheduledCycle < g->startCycle) g->startCycle = node->scheduledCycle;
    const bool sameCycle = g->owner && g->owner->scheduledCycle == node->scheduledCycle;
    for (int32_t c = 0; c < 4; ++c) {
        const bool writes = node->instruction->WritesChannel(c);
        if (sameCycle) {
            if (writes) g->unwritten[c] = 0;
        } else {
            g->unwritten[c] = writes ? 0 : 1;
        }
    }
    g->owner = node;
}

void Scheduler::DropFromValueGroup(SchedNode* node) {
    ValueGroup* g = node->valueGroup;
    if (!g) return;
    const int32_t r = g->registerIndex;
    for (int32_t c = 0; c < 4 && r >= 0 && assignRegisters; ++c) {
        if (!node->instruction->WritesChannel(c) || freedCycle[c][r] != INT32_MAX) continue;
        const SchedNode* o = owner[c][r];
        if (o && o != node && o->instruction->WritesChannel(c)) continue;
        owner[c][r] = nullptr;
        freedCycle[c][r] = cycle;
    }
    g->Remove(node->instruction);
    node->valueGroup = nullptr;
}

bool Scheduler::IsRegisterFree(const SchedNode* node) const {
    const ValueGroup* g = node->valueGroup;
    if (!assignRegisters || !g || g->registerIndex < 0 || g->registerIndex >= managedCount) return true;
    const int32_t r = g->registerIndex;
    const IRInst* inst = node->instruction;
    // A reader that the node itself reads and that lives in the same register is a value the node
    // extends: it is read in place, not overwritten.
    auto extendedByNode = [&](const SchedNode* reader) {
        if (reader == node) return true;
        const IRInst* ri = reader->instruction;
        if (!ri->TestFlag(IRF_PHYSICAL_DEST) || ri->DestKind() != RK_R || ri->ops[0].number != r) return false;
        for (uint32_t k = 0; node->predecessors && k < node->predecessors->Count(); ++k) {
            const SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(k);
            if (e->kind == SCHED_EDGE_DATA && e->from == reader) return true;
        }
        return false;
    };
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        const SchedNode* o = owner[c][r];
        if (!o || o == node) continue;
        for (uint32_t k = 0; o->successors && k < o->successors->Count(); ++k) {
            const SchedEdge* e = o->successors->PtrAt<SchedEdge>(k);
            if (e->kind != SCHED_EDGE_DATA || !e->channels[c] || e->to->scheduledCycle >= 0) continue;
            if (!extendedByNode(e->to)) return false;
        }
    }
    return true;
}

SchedNode* Scheduler::MakeCopy(SchedNode* definition, const uint8_t channels[4], int32_t earliestCycle,
                               const SchedNode* pattern) {
    IRInst* def = definition->instruction;
    IRInst* copy = IRInst::New(OP_MOV_V, compiler);
    copy->SetOperandRegNumber(0, copy->id, RK_R);
    uint32_t mask = SC_MASK_NONE;
    uint32_t swizzle = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (channels[c]) mask &= ~(1u << (8 * c));
        swizzle |= (channels[c] ? static_cast<uint32_t>(c) : 4u) << (8 * c);
    }
    copy->ops[0].select = mask;
    copy->SetOperandRegNumber(1, def->ops[0].number, def->DestKind());
    copy->SetSwizzle(1, swizzle);
    scRepointSource(copy, 1, def, cfg, compiler);
    if (def->TestFlag(kFlagCrossBlock)) copy->SetFlag(kFlagCrossBlock);
    SchedNode* n = NewNode(copy, pattern, earliestCycle);
    copy->visitMark = n->arrayIndex;
    return n;
}

SchedNode* Scheduler::MoveToFreshRegister(SchedNode* node) {
    IRInst* inst = node->instruction;
    uint8_t channels[4];
    for (int32_t c = 0; c < 4; ++c) channels[c] = inst->WritesChannel(c) ? 1 : 0;
    SchedNode* copyNode = MakeCopy(node, channels, node->earliestCycle + 1, node);
    IRInst* copy = copyNode->instruction;
    if (ValueGroup* g = node->valueGroup) {
        g->Remove(inst);
        g->Add(copy);
        copyNode->valueGroup = g;
        node->valueGroup = nullptr;
        if (g->owner == node) g->owner = copyNode;
    }
    // The previous value is now what the copy extends; the node writes its channels alone.
    if (inst->TestFlag(IRF_PREVIOUS_VALUE)) {
        const int32_t last = inst->srcCount;
        IRInst* prev = inst->PreviousValueDef();
        const IROperand kept = inst->Operand(last);
        copy->SetPreviousValue(prev, true, compiler);
        IROperand& op = copy->Operand(copy->srcCount);
        op.number = kept.number;
        op.kind = kept.kind;
        op.select = kept.select;
        op.modifiers = kept.modifiers;
        scRepointSource(inst, last, nullptr, cfg, compiler);
        inst->ResetOperand(last);
        --inst->srcCount;
        inst->ClearFlag(IRF_PREVIOUS_VALUE);
        // The order edge that keeps a partial write behind the value it extends moves with it.
        SchedNode* prevNode = prev ? NodeForDefinition(prev) : nullptr;
        for (uint32_t k = 0; prevNode && node->predecessors && k < node->predecessors->Count();) {
            SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(k);
            if (e->kind != SCHED_EDGE_CHANNEL || e->from != prevNode) {
                ++k;
                continue;
            }
            node->predecessors->RemoveAt(k);
            prevNode->successors->RemoveValue(reinterpret_cast<GrowArray::Word>(e));
            if (prevNode->scheduledCycle < 0) --node->pendingPredecessors;
            SchedEdge* moved = AddEdge(prevNode, copyNode, SCHED_EDGE_CHANNEL, e->latency);
            std::memcpy(moved->channels, e->channels, sizeof moved->channels);
            if (prevNode->scheduledCycle < 0) {
                ++copyNode->pendingPredecessors;
            } else {
                if (copyNode->earliestCycle < prevNode->scheduledCycle + e->latency)
                    copyNode->earliestCycle = prevNode->scheduledCycle + e->latency;
            }
        }
    }
    MoveReaders(node, copyNode, nullptr, nullptr);
    AddDataEdge(node, copyNode, 1, 0, channels);
    return copyNode;
}

SchedNode* Scheduler::CopyForReaders(SchedNode* node, const uint8_t channels[4], int32_t addressSlot) {
    SchedNode* copyNode = MakeCopy(node, channels, node->scheduledCycle, node);
    Arena* arena = scIRContext(compiler)->IrPassArena();
    GrowArray* moved = new (arena) GrowArray(arena, 2);
    MoveReaders(node, copyNode, nullptr, moved);
    SchedNode* loader = addressSlot >= 0 && addressSlot < kMaxAddressSlots ? addressSlots[addressSlot] : nullptr;
    for (uint32_t k = 0; loader && k < moved->Count(); ++k) RemoveDataEdges(loader, moved->PtrAt<SchedNode>(k));
    AddIssuedEdge(node, copyNode, 1, 0, channels);
    return copyNode;
}
