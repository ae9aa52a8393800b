// Register choice over a value's whole live range, on units that give the compiler a client file.
//
// There the register a block-local value takes when it issues only models the pressure: when the
// last reader of the value (of every member of its value group) has issued, its live range is
// known, and a register free over all of it is chosen from per-channel last-use times: one of the
// two reserved registers for a value the next group alone reads, a client register for a value of
// the current clause, a temporary for an older one. What finds none, and what never lost its last
// reader, is left to the allocator under its virtual number.
#include <cstdint>
#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/target/sched_model.h"
#include "sc/target/scheduler.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kFlagCrossBlock = 5;    // 0x20: value live across blocks
constexpr uint32_t kFlagTransForced = 11;  // 0x800: issues in the scalar position

// A value whose register the last-use tables may choose: a temporary of this block's own.
bool Placeable(const IRInst* inst) {
    return inst->IsLive() && inst->destCount > 0 && inst->WritesGpr() && inst->DestKind() == RK_R &&
           !inst->TestFlag(kFlagCrossBlock) && !inst->TestFlag(IRF_FIXED_DEST) && inst->Kind() != OPK_UNDEFINED;
}

bool IsUndefined(const IRInst* inst) { return inst->Kind() == OPK_UNDEFINED || inst->Opcode() == OP_IR_UNDEFINED; }

}  // namespace

void Scheduler::InitClientRegisterTables() {
    clientCount = 0;
    highestManaged = highestClient = -1;
    Target* target = scIRContext(compiler)->IrTarget();
    const int32_t clients = target->ClientRegisterCount();
    if (clients <= 0) return;
    const RegisterSets& sets = cfg->registerSets;
    // Client registers follow the managed file (the reserved ones follow them); a file the flow
    // graph's sets do not cover has no client registers to give.
    const int32_t reserved = target->ReservedRegisterCount();
    if (sets.Count() > 0 && sets.Count() < static_cast<uint32_t>(managedCount + clients + (reserved > 0 ? reserved : 0)))
        return;
    clientCount = clients;
    Arena* arena = scIRContext(compiler)->IrPassArena();
    const uint32_t m = static_cast<uint32_t>(managedCount > 0 ? managedCount : 1);
    const uint32_t n = static_cast<uint32_t>(clientCount);
    clientGivable = static_cast<uint8_t*>(arena->AllocZeroed(n, 1));
    for (int32_t c = 0; c < 4; ++c) {
        lastUse[c] = static_cast<int32_t*>(arena->AllocZeroed(m, sizeof(int32_t)));
        clientLastUse[c] = static_cast<int32_t*>(arena->AllocZeroed(n, sizeof(int32_t)));
    }
    for (int32_t k = 0; k < clientCount; ++k) {
        const uint32_t r = static_cast<uint32_t>(managedCount + k);
        clientGivable[k] = sets.Count() == 0 || (sets.IsRegFree(r) && sets.IsRegReserved(r));
    }
    // A client register some instruction writes as a fixed destination is never given.
    for (IRListNode* b = cfg->blocks.First(); !cfg->blocks.IsEnd(b); b = b->next) {
        for (IRInst* inst = static_cast<Block*>(b)->FirstInst(); inst; inst = inst->NextInst()) {
            if (!inst->IsLive() || !inst->destCount || !inst->TestFlag(IRF_PHYSICAL_DEST)) continue;
            const int32_t k = inst->ops[0].number - managedCount;
            if (k >= 0 && k < clientCount) clientGivable[k] = 0;
        }
    }
}

void Scheduler::ResetClientRegisterTables() {
    if (clientCount <= 0) return;
    for (auto& k : reservedStart) {
        for (int32_t& c : k) c = -1;
    }
    // Cycles restart with each block, and the times with them.
    for (int32_t c = 0; c < 4 && !registerTablesUnwritten; ++c) {
        std::memset(lastUse[c], 0, sizeof(int32_t) * static_cast<uint32_t>(managedCount > 0 ? managedCount : 1));
        std::memset(clientLastUse[c], 0, sizeof(int32_t) * static_cast<uint32_t>(clientCount));
    }
}

int32_t Scheduler::FindRegister(const uint8_t channels[4], int32_t startCycle, bool clientFile) {
    const int32_t size = clientFile ? clientCount : managedCount;
    int32_t* const* table = clientFile ? clientLastUse : lastUse;
    int32_t& highest = clientFile ? highestClient : highestManaged;
    int32_t best = -1, bestSlack = INT32_MAX;
    for (int32_t r = 0; r < size; ++r) {
        if (clientFile ? !clientGivable[r] : !assignable[r]) continue;
        bool fits = true;
        int32_t latest = 0;
        for (int32_t c = 0; c < 4; ++c) {
            if (!channels[c]) continue;
            if (table[c][r] > startCycle) fits = false;
            if (table[c][r] > latest) latest = table[c][r];
        }
        // Past the highest register chosen so far nothing is packed: the first that fits there is
        // taken when none below it did.
        if (r > highest) {
            if (best >= 0) break;
            if (!fits) continue;
            best = r;
            break;
        }
        if (fits && startCycle - latest < bestSlack) {
            best = r;
            bestSlack = startCycle - latest;
        }
    }
    if (best < 0) return -1;
    if (best > highest) highest = best;
    for (int32_t c = 0; c < 4; ++c) {
        if (channels[c]) table[c][best] = cycle;
    }
    return clientFile ? managedCount + best : best;
}

bool Scheduler::ReservedFits(int32_t k, const uint8_t written[4], int32_t start) {
    // Two values of one group in one register may not share a channel: the next group finds
    // each by its register and channel.
    for (int32_t c = 0; c < 4; ++c) {
        if (written[c] && reservedStart[k][c] == start) return false;
    }
    for (int32_t c = 0; c < 4; ++c) {
        if (written[c]) reservedStart[k][c] = start;
    }
    return true;
}

void Scheduler::ReleaseValue(SchedNode* node) {
    if (clientCount <= 0 || node->registerSettled || !Placeable(node->instruction)) return;
    for (int32_t c = 0; c < 4; ++c) {
        if (node->channelReaders[c] > 0) return;
    }
    ValueGroup* g = node->valueGroup;
    // The value: the node, or every member of its group; each has issued and has no reader left.
    SchedNode* one[1] = {node};
    SchedNode* const* members = one;
    int32_t count = 1;
    GrowArray* list = nullptr;
    if (g) {
        Arena* arena = scIRContext(compiler)->IrPassArena();
        list = new (arena) GrowArray(arena, 4);
        for (int32_t i = 0; i < NodeCount(); ++i) {
            if (Node(i)->valueGroup == g) list->Push(reinterpret_cast<GrowArray::Word>(Node(i)));
        }
        count = static_cast<int32_t>(list->Count());
    }
    auto member = [&](int32_t j) { return list ? list->PtrAt<SchedNode>(static_cast<uint32_t>(j)) : members[j]; };
    for (int32_t j = 0; j < count; ++j) {
        const SchedNode* m = member(j);
        const IRInst* mi = m->instruction;
        if (m->scheduledCycle < 0 || m->registerSettled || !Placeable(mi)) return;
        for (int32_t c = 0; c < 4; ++c) {
            if (m->channelReaders[c] > 0) return;
        }
        // A register it did not take while scheduling (or one the block may not give) stays.
        if (mi->TestFlag(IRF_PHYSICAL_DEST)) {
            const int32_t r = mi->ops[0].number;
            if (r < 0 || r >= managedCount || !assignable[r]) return;
        }
        // A partial write shares the register of the value it extends: only within the group.
        if (mi->TestFlag(IRF_PREVIOUS_VALUE)) {
            const IRInst* prev = mi->PreviousValueDef();
            const SchedNode* pn = prev ? BlockNodeOf(prev) : nullptr;
            if (prev && !IsUndefined(prev) && (!g || !pn || pn->valueGroup != g)) return;
        }
        for (uint32_t k = 0; m->successors && k < m->successors->Count(); ++k) {
            const SchedNode* rn = m->successors->PtrAt<SchedEdge>(k)->to;
            const IRInst* reader = rn->instruction;
            if (reader && reader->TestFlag(IRF_PREVIOUS_VALUE) && reader->PreviousValueDef() == mi &&
                (!g || rn->valueGroup != g))
                return;
        }
    }
    IRInst* inst = node->instruction;
    const int32_t start = g ? g->startCycle : node->scheduledCycle;
    // What the value writes, and whether every reader reads it inside an ALU group (the
    // reserved registers hand a result to the next group alone).
    uint8_t written[4] = {};
    bool aluReaders = true, scalar = true;
    for (int32_t j = 0; j < count; ++j) {
        const SchedNode* m = member(j);
        scalar = scalar && m->instruction->TestFlag(kFlagTransForced);
        for (int32_t c = 0; c < 4; ++c) written[c] |= m->instruction->WritesChannel(c) ? 1 : 0;
        for (uint32_t k = 0; m->successors && k < m->successors->Count(); ++k) {
            const SchedEdge* e = m->successors->PtrAt<SchedEdge>(k);
            if (e->kind != SCHED_EDGE_DATA || (g && e->to->valueGroup == g)) continue;
            if (!e->to->instruction || !e->to->instruction->IsChannelwiseKind()) aluReaders = false;
        }
    }
    uint8_t channels[4] = {1, 1, 1, 1};
    const bool whole = g ? g->wholeRegister : !scIRContext(compiler)->IrTarget()->AllowsChannelRemap(inst);
    if (!whole) {
        for (int32_t c = 0; c < 4; ++c) channels[c] = g ? g->channels[c] : inst->WritesChannel(c) ? 1 : 0;
    }
    // A value older than the clause takes a temporary; one of the clause a client register, or a
    // temporary when the client file has none free over its live range.
    int32_t r = -1;
    Target* target = scIRContext(compiler)->IrTarget();
    if (start < policy->State()) {
        r = FindRegister(channels, start, false);
    } else if (start >= groupStartCycle && target->ReservedRegisterCount() == 2 && aluReaders &&
               ReservedFits(scalar ? 1 : 0, written, start)) {
        // Issued in the previous group, read in this one: a reserved register, the last one for a
        // result of the scalar position (the group's encoding puts that in the register's x, so a
        // value with members in vector positions too takes the one before).
        r = managedCount + clientCount + (scalar ? 1 : 0);
    } else {
        r = FindRegister(channels, start, true);
        if (r < 0) r = FindRegister(channels, start, false);
    }
    for (int32_t j = 0; j < count; ++j) {
        SchedNode* m = member(j);
        IRInst* mi = m->instruction;
        m->registerSettled = true;
        const int32_t number = r >= 0 ? r : VirtualNumber(m);
        mi->SetOperandRegNumber(0, number, RK_R);
        if (r >= 0) {
            mi->SetFlag(IRF_PHYSICAL_DEST);
        } else {
            mi->ClearFlag(IRF_PHYSICAL_DEST);
        }
        // Its readers, every one issued, and the members extending it name the register too.
        scForEachReaderOperand(m, [number](IROperand& o) { o.number = number; });
    }
    if (g) g->registerIndex = r;
    if (r >= 0 && cfg->registerSets.Count() > static_cast<uint32_t>(r)) cfg->registerSets.TakeReg(static_cast<uint32_t>(r));
}

int32_t Scheduler::VirtualNumber(const SchedNode* node) const {
    // The number it had before it took a register while scheduling, or the one it still has.
    return node->virtualNumber >= 0 ? node->virtualNumber : node->instruction->ops[0].number;
}

void Scheduler::UnsettleIssueRegisters() {
    if (clientCount <= 0) return;
    for (int32_t i = 0; i < NodeCount(); ++i) {
        SchedNode* m = Node(i);
        IRInst* mi = m->instruction;
        if (m->registerSettled || m->scheduledCycle < 0 || !Placeable(mi) || !mi->TestFlag(IRF_PHYSICAL_DEST)) continue;
        const int32_t r = mi->ops[0].number;
        if (r < 0 || r >= managedCount || !assignable[r]) continue;
        // The members of its group go with it, so that they still share one register.
        const ValueGroup* g = m->valueGroup;
        for (int32_t j = i; j < NodeCount(); ++j) {
            SchedNode* o = Node(j);
            if (o != m && (!g || o->valueGroup != g)) continue;
            IRInst* oi = o->instruction;
            if (o->registerSettled || !oi->TestFlag(IRF_PHYSICAL_DEST)) continue;
            o->registerSettled = true;
            const int32_t number = VirtualNumber(o);
            oi->SetOperandRegNumber(0, number, oi->DestKind());
            oi->ClearFlag(IRF_PHYSICAL_DEST);
            scForEachReaderOperand(o, [number](IROperand& op) { op.number = number; });
        }
    }
}
