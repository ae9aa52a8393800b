// Pre-subtracts while scheduling: a pre-subtract takes no issue position of its own; its value is
// computed in the group of each reader from the pre-subtract's inputs, so it is emitted right
// before the first group that reads it.
//
// Committed pre-subtracts whose readers have not all issued are pending. A group that has room
// when nothing else fills it computes a pending two-input pre-subtract as an ADD_V: the readers
// still to issue read that result instead, and read the inputs no longer. The inputs stay
// counted as read until the ADD_V issues, since every reader of a pre-subtract also reads its
// inputs.
#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/vreg.h"
#include "sc/target/sched_model.h"
#include "sc/target/scheduler.h"

namespace {

constexpr uint32_t kFlagCrossBlock = 5;  // 0x20: value live across blocks
constexpr uint32_t kOptionEitherHalf = 48;

bool HasReader(const SchedNode* n) {
    return n->channelReaders[0] > 0 || n->channelReaders[1] > 0 || n->channelReaders[2] > 0 || n->channelReaders[3] > 0;
}

void UnlinkNode(IRListNode* n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->prev = n->next = nullptr;
}

void RemoveEdge(SchedEdge* e) {
    e->from->successors->RemoveValue(reinterpret_cast<GrowArray::Word>(e));
    e->to->predecessors->RemoveValue(reinterpret_cast<GrowArray::Word>(e));
    if (e->kind != SCHED_EDGE_DATA) return;
    for (int32_t c = 0; c < 4; ++c) e->from->channelReaders[c] -= e->channels[c];
}

}  // namespace

SchedNode* Scheduler::NextPresub() {
    if (!presubList || presubList->IsEmpty()) return nullptr;
    Compiler* c = compiler;
    for (uint32_t k = 0; k < presubList->Count();) {
        SchedNode* node = presubList->PtrAt<SchedNode>(k);
        IRInst* presub = node->instruction;
        if (!HasReader(node)) {
            presubList->RemoveAt(k);
            continue;
        }
        ++k;
        // A one-input pre-subtract (1 - 2x, 1 - x) is no sum of its sources: it stays as it is.
        if (presub->Kind() != OPK_PRESUB_BINARY) continue;
        // Its readers read the sum through their own selects; a read that is not in place may be
        // one the unit takes only from the pre-subtract unit.
        bool inPlace = true;
        int32_t waitingReaders = 0;
        for (uint32_t e = 0; node->successors && e < node->successors->Count() && inPlace; ++e) {
            const SchedEdge* edge = node->successors->PtrAt<SchedEdge>(e);
            if (edge->kind != SCHED_EDGE_DATA || edge->to->scheduledCycle >= 0) continue;
            const IRInst* reader = edge->to->instruction;
            inPlace = edge->subOperand == 0 && reader->SourceDef(edge->operand) == presub &&
                      scSwizzlesCompatible(reader->Swizzle(edge->operand), SC_SWIZZLE_IDENTITY);
            ++waitingReaders;
        }
        if (!inPlace || waitingReaders == 0) continue;
        // The sum of the two inputs (their difference for IR_PRESUB_SUB) into a fresh temporary of
        // the pre-subtract's channels; the trial reads the inputs without taking uses.
        IRInst* add = spareAdd ? spareAdd : IRInst::New(OP_ADD_V, c);
        spareAdd = add;
        add->SetOperandRegNumber(0, add->id, RK_R);
        add->ops[0].select = presub->ops[0].select;
        for (int32_t i = 1; i <= 2; ++i) add->CopyOperandFrom(i, *presub, i);
        if (presub->Opcode() == OP_IR_PRESUB_SUB) add->SetSourceNeg(2, !presub->SourceNeg(2));
        // Its inputs must be ready for an instruction issued now.
        bool fits = true;
        for (uint32_t e = 0; node->predecessors && e < node->predecessors->Count() && fits; ++e) {
            const SchedEdge* edge = node->predecessors->PtrAt<SchedEdge>(e);
            const SchedNode* from = edge->from;
            if (from->scheduledCycle < 0) {
                fits = false;
            } else if (edge->kind == SCHED_EDGE_DATA && from->scheduledCycle > 0 &&
                       from->scheduledCycle + EdgeLatency(from->instruction, add, edge->operand, SCHED_EDGE_DATA) > cycle) {
                fits = false;
            }
        }
        fits = fits && model->CanJoinGroup(add);
        for (int32_t i = 1; i <= 2; ++i) add->StoreSourceDef(i, nullptr, c);
        if (!fits) continue;
        spareAdd = nullptr;
        presubList->RemoveAt(k - 1);
        for (int32_t i = 1; i <= 2; ++i) scRepointSource(add, i, presub->SourceDef(i), cfg, c);
        if (presub->TestFlag(kFlagCrossBlock)) add->SetFlag(kFlagCrossBlock);
        node->instruction = add;
        add->visitMark = node->arrayIndex;
        node->issueClass = model->IssueClass(add);
        node->eitherHalf = scIRContext(c)->IrIsOptionOn(kOptionEitherHalf) && model->CanUseOtherForm(node);
        model->CountInstruction(node);
        // The inputs are read again, by the ADD_V.
        for (uint32_t e = 0; node->predecessors && e < node->predecessors->Count(); ++e) {
            const SchedEdge* edge = node->predecessors->PtrAt<SchedEdge>(e);
            if (edge->kind != SCHED_EDGE_DATA) continue;
            for (int32_t ch = 0; ch < 4; ++ch) edge->from->channelReaders[ch] += edge->channels[ch];
        }
        // Readers that issued keep the pre-subtract; the others read the ADD_V and wait for it
        // (committed now, it releases them again).
        bool presubRead = false;
        for (uint32_t e = 0; node->successors && e < node->successors->Count();) {
            SchedEdge* edge = node->successors->PtrAt<SchedEdge>(e);
            SchedNode* reader = edge->to;
            if (reader->scheduledCycle >= 0) {
                presubRead = presubRead || edge->kind == SCHED_EDGE_DATA;
                RemoveEdge(edge);
                continue;
            }
            ++e;
            if (reader->pendingPredecessors++ == 0 && reader->prev) {
                // A held-back reader that is ready is counted in the held-back list.
                for (IRListNode* h = heldBackList.First(); reader->heldBack && !heldBackList.IsEnd(h); h = h->next) {
                    if (h == reader) --heldBackReady;
                }
                UnlinkNode(reader);
            }
            if (edge->kind != SCHED_EDGE_DATA) continue;
            IRInst* user = reader->instruction;
            const int32_t i = edge->operand;
            scRepointSource(user, i, add, cfg, c);
            user->Operand(i).number = add->ops[0].number;
            user->Operand(i).kind = RK_R;
            edge->latency = EdgeLatency(add, user, i, SCHED_EDGE_DATA);
            edge->fromMemory = false;
            // The reader no longer reads the inputs through this operand.
            for (uint32_t p = 0; reader->predecessors && p < reader->predecessors->Count();) {
                SchedEdge* inner = reader->predecessors->PtrAt<SchedEdge>(p);
                if (inner->kind == SCHED_EDGE_DATA && inner->operand == i && inner->subOperand > 0) {
                    RemoveEdge(inner);
                } else {
                    ++p;
                }
            }
        }
        // The pre-subtract itself is emitted only for readers that issued before.
        if (!presubRead && !presub->block) {
            for (int32_t i = 1; i <= presub->srcCount; ++i) scRepointSource(presub, i, nullptr, cfg, c);
            presub->ClearFlag(IRF_LIVE);
        }
        return node;
    }
    return nullptr;
}

void Scheduler::DropUnreadPresubs() {
    for (int32_t i = 0; i < NodeCount(); ++i) {
        IRInst* inst = Node(i)->instruction;
        if (!inst->IsPresub() || !inst->IsLive() || inst->block) continue;
        for (int32_t k = 1; k <= inst->srcCount; ++k) scRepointSource(inst, k, nullptr, cfg, compiler);
        inst->ClearFlag(IRF_LIVE);
    }
    if (spareAdd) spareAdd->ClearFlag(IRF_LIVE);
    spareAdd = nullptr;
}
