// Register assignment while scheduling: block-local values take physical temporaries as their
// groups issue, so that most of them leave the scheduler placed.
//
// A register's channel is free for a new value once every reader of its occupant has issued in an
// earlier group; a group's writes never land where one of its own reads still looks. Values that
// are live across blocks, partial writes and their previous values, and values that find no free
// register keep their virtual numbers for the allocator, which sees the placed ones as taken.
#include <cstdint>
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
constexpr int32_t kKeptExtraRegisters = 4;  // the extra registers a block-local value waits for

// The register kinds of the managed file: temporaries and the extra file.
bool ManagedKind(int32_t kind) { return kind == RK_R || kind == RK_RT; }

// Every live instruction of the flow graph.
template <class F>
void ForEachInstruction(CFG* cfg, F f) {
    for (IRListNode* b = cfg->blocks.First(); !cfg->blocks.IsEnd(b); b = b->next) {
        for (IRInst* inst = static_cast<Block*>(b)->FirstInst(); inst; inst = inst->NextInst()) {
            if (inst->IsLive()) f(inst);
        }
    }
}

// Takes every channel edge from `from` out of both nodes' lists, handing each to `taken` after.
template <class Taken>
void TakeChannelEdges(SchedNode* node, SchedNode* from, Taken taken) {
    for (uint32_t k = 0; node->predecessors && k < node->predecessors->Count();) {
        SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(k);
        if (e->kind != SCHED_EDGE_CHANNEL || e->from != from) {
            ++k;
            continue;
        }
        node->predecessors->RemoveAt(k);
        from->successors->RemoveValue(reinterpret_cast<GrowArray::Word>(e));
        taken(e);
    }
}

}  // namespace

void Scheduler::InitRegisterTables() {
    IRContext* ctx = scIRContext(compiler);
    assignRegisters = ctx->IrIsOptionOn(kOptionAssignRegs);
    if (!assignRegisters) return;
    Arena* arena = ctx->IrPassArena();
    const RegisterSets& sets = cfg->registerSets;
    Target* target = ctx->IrTarget();
    tempCount = target->TempRegisterCount(compiler);
    if (tempCount < 0) tempCount = 0;
    if (sets.Count() > 0 && sets.ClassEnd(0) < static_cast<uint32_t>(tempCount)) {
        tempCount = static_cast<int32_t>(sets.ClassEnd(0));
    }
    // The extra file (kind Rt) follows the temporaries; its registers are numbered in the whole
    // file, as the allocator and the assemblers read them.
    int32_t extra = target->ExtraRegisterCount();
    if (extra < 0) extra = 0;
    if (sets.Count() > 0 && static_cast<uint32_t>(tempCount + extra) > sets.Count()) {
        extra = static_cast<int32_t>(sets.Count()) - tempCount;
    }
    managedCount = tempCount + extra;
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
    fixedChannels = static_cast<uint8_t*>(arena->AllocZeroed(n, 1));
    auto noteFixedWrite = [&](IRInst* inst) {
        if (!inst->destCount || !inst->TestFlag(IRF_PHYSICAL_DEST) || !ManagedKind(inst->DestKind())) return;
        const int32_t r = inst->ops[0].number;
        if (r < 0 || r >= managedCount) return;
        givable[r] = 0;
        for (int32_t c = 0; c < 4; ++c) fixedChannels[r] |= inst->WritesChannel(c) ? 1u << c : 0u;
    };
    if (fixedWrites_) {
        for (uint32_t k = 0; k < fixedWrites_->Count(); ++k) noteFixedWrite(fixedWrites_->PtrAt<IRInst>(k));
        fixedWrites_ = nullptr;  // taken: a later call walks
    } else {
        ForEachInstruction(cfg, noteFixedWrite);
    }
    InitClientRegisterTables();
    registerTablesUnwritten = true;
}

void Scheduler::ResetRegisterTables(Block* b) {
    if (!assignRegisters) return;
    for (int32_t c = 0; c < 4 && !registerTablesUnwritten; ++c) {
        std::memset(owner[c], 0, sizeof(SchedNode*) * static_cast<uint32_t>(managedCount));
        std::memset(freedCycle[c], 0, sizeof(int32_t) * static_cast<uint32_t>(managedCount));
    }
    // Register r's four channels are bits 4r to 4r + 3 of the live-out set: a register with one of
    // them set stays out. The set bits are few; they are visited a word at a time.
    std::memcpy(assignable, givable, static_cast<uint32_t>(managedCount));
    const BitVector* live = b->liveOut;
    const uint32_t managedBits = 4u * static_cast<uint32_t>(managedCount);
    const uint32_t bits = live ? (live->bitCount < managedBits ? live->bitCount : managedBits) : 0;
    for (uint32_t w = 0; w * 32 < bits; ++w) {
        uint32_t word = live->words[w];
        if (bits - w * 32 < 32) word &= (1u << (bits - w * 32)) - 1u;
        for (; word != 0; word &= word - 1) assignable[(w * 32 + static_cast<uint32_t>(__builtin_ctz(word))) / 4] = 0;
    }
    ResetClientRegisterTables();
    registerTablesUnwritten = false;
}

bool Scheduler::CanTakeRegister(const SchedNode* node) const {
    const IRInst* inst = node->instruction;
    if (!assignRegisters || !inst->IsLive() || !inst->WritesGpr()) return false;
    if (inst->DestKind() != RK_R && (inst->DestKind() != RK_RT || managedCount == tempCount)) return false;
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

int32_t Scheduler::FindFreeRegister(int32_t kind, const uint8_t channels[4]) const {
    // Kind Rt takes a register of the extra file, everything else a temporary.
    const bool extra = kind == RK_RT;
    const int32_t first = extra ? tempCount : 0;
    const int32_t end = extra ? managedCount : tempCount;
    const int32_t highest = extra ? highestExtra : highestTemp;
    int32_t best = -1, bestSpare = 5;
    for (int32_t r = first; r < end; ++r) {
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
        if (r > highest) return best >= 0 ? best : r;
        if (spare < bestSpare) {
            best = r;
            bestSpare = spare;
        }
    }
    return best;
}

void Scheduler::KeepExtraRegisterOrTakeTemporary(SchedNode* node) {
    IRInst* inst = node->instruction;
    const ValueGroup* g = node->valueGroup;
    if (inst->DestKind() != RK_RT || node->rtCopy || (g && g->registerIndex >= 0)) return;
    if (inst->TestFlag(kFlagCrossBlock) || inst->TestFlag(IRF_PHYSICAL_DEST)) return;
    uint8_t channels[4] = {1, 1, 1, 1};
    if (scIRContext(compiler)->IrTarget()->AllowsChannelRemap(inst)) {
        for (int32_t c = 0; c < 4; ++c) channels[c] = g ? g->channels[c] : inst->WritesChannel(c) ? 1 : 0;
    }
    // Only the first four extra registers are worth waiting for: past them the value is as well
    // off in a temporary, where it leaves the scalar half's result file to others.
    const int32_t r = FindFreeRegister(RK_RT, channels);
    if (r >= 0 && r < tempCount + kKeptExtraRegisters) return;
    if (node->eitherHalf && node->issueClass == SCHED_SCALAR) {
        model->UncountInstruction(node);
        model->ToggleUnitForm(node);
        model->CountInstruction(node);
    }
    ChangeWrittenKind(node, RK_R);
}

void Scheduler::ChangeWrittenKind(SchedNode* node, int32_t kind) {
    IRInst* inst = node->instruction;
    inst->ops[0].kind = kind;
    // Its readers, all of this block, name the new file.
    scForEachReaderOperand(node, [kind](IROperand& o) { o.kind = kind; });
}

Scheduler::OwnerFit Scheduler::FollowGroupOwner(SchedNode* node) {
    const ValueGroup* g = node->valueGroup;
    if (!g || !g->owner || g->owner == node) return OwnerFit::Issue;
    IRInst* inst = node->instruction;
    if (g->owner->scheduledCycle == cycle) {
        for (int32_t c = 0; c < 4; ++c) {
            if (inst->WritesChannel(c) && g->unwritten[c] == 0) return OwnerFit::Defer;
        }
    }
    // The members share one register, so they write one file: the owner's, which holds the
    // group's register (or takes it when its group is emitted).
    const int32_t ownerKind = g->owner->instruction->DestKind();
    const int32_t kind = inst->DestKind();
    if (ownerKind == kind) return OwnerFit::Issue;
    if (kind == RK_RT) {
        ChangeWrittenKind(node, RK_R);
    } else if (ownerKind == RK_RT && !inst->TestFlag(kFlagCrossBlock)) {
        ChangeWrittenKind(node, RK_RT);
    } else {
        return OwnerFit::Skip;
    }
    return OwnerFit::Issue;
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
            r = FindFreeRegister(inst->DestKind(), whole ? needed : g ? g->channels : channels);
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
        // A live-in member is always a temporary.
        if (r > highestTemp) highestTemp = r;
        if (clientCount > 0 && node->virtualNumber < 0) node->virtualNumber = inst->ops[0].number;
        inst->SetOperandRegNumber(0, r, inst->DestKind());
        inst->SetFlag(IRF_PHYSICAL_DEST);
        // Readers name the register too.
        scForEachReaderOperand(node, [r](IROperand& o) { o.number = r; });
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
            if (!def->TestFlag(IRF_PHYSICAL_DEST) || !ManagedKind(def->DestKind()) || !def->WritesChannel(c)) continue;
            const int32_t r = def->ops[0].number;
            if (r >= 0 && r < managedCount && owner[c][r] == from) freedCycle[c][r] = cycle;
        }
        // With a client file, a value without readers left takes the register of its whole live range.
        if (clientCount > 0 && assignRegisters) ReleaseValue(from);
    }
    ValueGroup* g = node->valueGroup;
    if (!g) return;
    // A group extending a value live into the block keeps its register to the block's end.
    if (g->startCycle == 0 && clientCount > 0 && g->registerIndex >= 0 && g->registerIndex < managedCount) {
        for (int32_t c = 0; c < 4; ++c) {
            if (node->instruction->WritesChannel(c)) lastUse[c][g->registerIndex] = INT32_MAX;
        }
    }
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

void Scheduler::HoldLiveInGroupRegisters() {
    if (!assignRegisters) return;
    for (int32_t i = 0; i < BoundaryCount(); ++i) {
        SchedNode* in = Boundary(i);
        ValueGroup* g = in->valueGroup;
        if (!g) continue;
        // The group's register is the one the value already holds; every channel of the group is
        // held, the value's own while it has readers, the others until their members issue.
        const int32_t r = in->instruction->ops[0].number;
        g->registerIndex = r;
        g->startCycle = 0;
        g->owner = in;
        for (int32_t c = 0; c < 4; ++c) {
            if (!g->channels[c]) continue;
            owner[c][r] = in;
            freedCycle[c][r] = !in->instruction->WritesChannel(c) || in->channelReaders[c] > 0 ? INT32_MAX : 0;
            if (clientCount > 0) lastUse[c][r] = INT32_MAX;
        }
        // A live-in member is always a temporary.
        if (r > highestTemp) highestTemp = r;
    }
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
        if (!ri->TestFlag(IRF_PHYSICAL_DEST) || !ManagedKind(ri->DestKind()) || ri->ops[0].number != r) return false;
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
        if (prevNode) TakeChannelEdges(node, prevNode, [&](SchedEdge* e) {
            if (prevNode->scheduledCycle < 0) --node->pendingPredecessors;
            SchedEdge* moved = AddEdge(prevNode, copyNode, SCHED_EDGE_CHANNEL, e->latency);
            std::memcpy(moved->channels, e->channels, sizeof moved->channels);
            if (prevNode->scheduledCycle < 0) {
                ++copyNode->pendingPredecessors;
            } else {
                if (copyNode->earliestCycle < prevNode->scheduledCycle + e->latency)
                    copyNode->earliestCycle = prevNode->scheduledCycle + e->latency;
            }
        });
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

namespace {

// The definition whose register a source reads: through a mix, its second source.
IRInst* RegisterDefinition(const IRInst* inst, int32_t i) {
    IRInst* def = inst->SourceDef(i);
    if (def && def->Kind() == OPK_MIX && def->SourceDef(2)) def = def->SourceDef(2);
    return def;
}

bool IsGprValue(const IRInst* def) {
    return def && def->WritesGpr() && !def->TestFlag(IRF_FIXED_DEST) && def->Kind() != OPK_UNDEFINED;
}

}  // namespace

SchedNode* Scheduler::CopySourceForNode(SchedNode* node, int32_t operand, int32_t kind) {
    IRInst* inst = node->instruction;
    IRInst* def = inst->SourceDef(operand);
    // The operand's data edges: the channels it reads and the definitions that supply them (the
    // members of a partial-write chain). All have issued: the node was ready.
    uint8_t channels[4] = {};
    for (uint32_t k = 0; node->predecessors && k < node->predecessors->Count(); ++k) {
        const SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(k);
        if (e->kind != SCHED_EDGE_DATA || e->operand != operand || e->subOperand != 0) continue;
        for (int32_t c = 0; c < 4; ++c) channels[c] |= e->channels[c];
    }
    if (!def || !(channels[0] | channels[1] | channels[2] | channels[3])) return nullptr;
    SchedNode* copyNode = MakeCopy(NodeForDefinition(def), channels, cycle, node);
    IRInst* copy = copyNode->instruction;
    if (kind != RK_R) {
        model->UncountInstruction(copyNode);
        copy->ops[0].kind = kind;
        copyNode->issueClass = model->IssueClass(copy);
        model->CountInstruction(copyNode);
    }
    for (uint32_t k = 0; node->predecessors && k < node->predecessors->Count();) {
        SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(k);
        if (e->kind != SCHED_EDGE_DATA || e->operand != operand || e->subOperand != 0) {
            ++k;
            continue;
        }
        SchedNode* from = e->from;
        for (int32_t c = 0; c < 4; ++c) from->channelReaders[c] -= e->channels[c];
        node->predecessors->RemoveAt(k);
        from->successors->RemoveValue(reinterpret_cast<GrowArray::Word>(e));
        AddIssuedEdge(from, copyNode, 1, 0, e->channels);
    }
    scRepointSource(inst, operand, copy, cfg, compiler);
    inst->Operand(operand).number = copy->ops[0].number;
    inst->Operand(operand).kind = copy->DestKind();
    inst->Operand(operand).reg = nullptr;
    AddDataEdge(copyNode, node, operand, 0, channels);
    if (copyNode->earliestCycle < cycle) copyNode->earliestCycle = cycle;
    return copyNode;
}

SchedNode* Scheduler::SplitSources(SchedNode* node) {
    // Only a unit with an extra file reads registers of two files through its ports.
    if (scIRContext(compiler)->IrTarget()->ExtraRegisterCount() <= 0) return nullptr;
    IRInst* inst = node->instruction;
    const int32_t n = inst->RegularSourceCount();
    // Three temporaries read by one instruction other than a multiply-add: source 1 is read
    // through a copy in the extra file.
    if (n > 2 && inst->Opcode() != OP_MULADD_V) {
        bool temporaries = true;
        for (int32_t i = 1; i <= 3 && temporaries; ++i) {
            const IRInst* def = RegisterDefinition(inst, i);
            temporaries = IsGprValue(def) && def->DestKind() == RK_R;
        }
        const IRInst* first = inst->SourceDef(1);
        if (temporaries && first->Kind() != OPK_MIX && !first->IsPresub()) {
            SchedNode* copy = CopySourceForNode(node, 1, RK_RT);
            if (copy) copy->rtCopy = true;
            return copy;
        }
    }
    // Sources in more than one extra register: the first serves as the base (one of this block,
    // where it can be copied, before one of another block); values defined elsewhere and not
    // placed write temporaries instead, and the first other extra register of this block is read
    // through a copy in a temporary.
    const int32_t unplacedOffset = managedCount > 0 ? managedCount : 1;
    auto address = [&](const IRInst* def) {
        return def->TestFlag(IRF_PHYSICAL_DEST) ? def->ops[0].number : def->ops[0].number + unplacedOffset;
    };
    auto local = [&](const IRInst* def) { return def->block == block || BlockNodeOf(def) != nullptr; };
    int32_t base = 0, distinct = 0;
    int32_t addresses[8];
    for (int32_t i = 1; i <= n && i <= 8; ++i) {
        const IRInst* def = RegisterDefinition(inst, i);
        if (!IsGprValue(def) || def->DestKind() != RK_RT) continue;
        bool seen = false;
        for (int32_t k = 0; k < distinct; ++k) seen = seen || addresses[k] == address(def);
        if (!seen) addresses[distinct++] = address(def);
        if (!base || (!local(RegisterDefinition(inst, base)) && local(def))) base = i;
    }
    if (distinct < 2) return nullptr;
    const IRInst* baseDef = RegisterDefinition(inst, base);
    for (int32_t i = 1; i <= n && i <= 8; ++i) {
        IRInst* def = RegisterDefinition(inst, i);
        if (i == base || !IsGprValue(def) || def->DestKind() != RK_RT || address(def) == address(baseDef)) continue;
        if (!local(def) && !def->TestFlag(IRF_PHYSICAL_DEST) && !def->TestFlag(IRF_PREVIOUS_VALUE)) {
            def->ops[0].kind = RK_R;
            inst->Operand(i).kind = RK_R;
        }
    }
    for (int32_t i = 1; i <= n && i <= 8; ++i) {
        IRInst* def = RegisterDefinition(inst, i);
        if (i == base || !IsGprValue(def) || def->DestKind() != RK_RT || address(def) == address(baseDef)) continue;
        if (!local(def) || inst->SourceDef(i) != def) continue;
        return CopySourceForNode(node, i, RK_R);
    }
    return nullptr;
}

void Scheduler::SplitValueGroup(SchedNode* node) {
    ValueGroup* old = node->valueGroup;
    if (!old) return;
    Target* target = scIRContext(compiler)->IrTarget();
    Arena* arena = scIRContext(compiler)->IrPassArena();
    auto* fresh = new (arena) ValueGroup();
    GrowArray* work = new (arena) GrowArray(arena, 4);
    auto join = [&](SchedNode* m) {
        old->Remove(m->instruction);
        fresh->Add(m->instruction);
        m->valueGroup = fresh;
        if (!target->AllowsChannelRemap(m->instruction)) fresh->wholeRegister = true;
        work->Push(reinterpret_cast<GrowArray::Word>(m));
    };
    // The node and the later members that extend it, none of them issued, leave together.
    join(node);
    for (uint32_t k = 0; k < work->Count(); ++k) {
        SchedNode* m = work->PtrAt<SchedNode>(k);
        for (uint32_t e = 0; m->successors && e < m->successors->Count(); ++e) {
            SchedNode* later = m->successors->PtrAt<SchedEdge>(e)->to;
            const IRInst* li = later->instruction;
            if (later->valueGroup == old && later->scheduledCycle < 0 && li->TestFlag(IRF_PREVIOUS_VALUE) &&
                li->PreviousValueDef() == m->instruction) {
                join(later);
            }
        }
    }
    // The old register's channels held for the members that left are given back.
    const int32_t r = old->registerIndex;
    for (int32_t c = 0; c < 4 && r >= 0 && r < managedCount; ++c) {
        if (!fresh->channels[c] || freedCycle[c][r] != INT32_MAX) continue;
        const SchedNode* o = owner[c][r];
        if (o && o->valueGroup != old) continue;
        if (o && o->instruction->WritesChannel(c)) continue;
        owner[c][r] = nullptr;
        freedCycle[c][r] = cycle;
    }
    IRInst* inst = node->instruction;
    IRInst* prev = inst->TestFlag(IRF_PREVIOUS_VALUE) ? inst->PreviousValueDef() : nullptr;
    SchedNode* prevNode = prev ? BlockNodeOf(prev) : nullptr;
    if (!prevNode || prevNode->valueGroup != old || prevNode->scheduledCycle < 0) return;

    // The channels the node keeps from the value it extends are in the old register: a copy of
    // them, extending the node, joins the new group and serves every reader still to come.
    uint8_t kept[4] = {};
    const int32_t last = inst->srcCount;
    for (int32_t c = 0; c < 4; ++c) kept[c] = !inst->WritesChannel(c) && inst->SwizzleByte(last, c) == static_cast<uint32_t>(c);
    SchedNode* copyNode = MakeCopy(prevNode, kept, prevNode->scheduledCycle + model->GroupWidth(), node);
    IRInst* copy = copyNode->instruction;
    copy->ClearFlag(kFlagCrossBlock);
    // The node writes its own channels only.
    TakeChannelEdges(node, prevNode, [](SchedEdge*) {});
    scRepointSource(inst, last, nullptr, cfg, compiler);
    inst->ResetOperand(last);
    --inst->srcCount;
    inst->ClearFlag(IRF_PREVIOUS_VALUE);
    copy->SetPreviousValue(inst, true, compiler);
    IROperand& op = copy->Operand(copy->srcCount);
    op.number = inst->ops[0].number;
    op.kind = inst->DestKind();
    op.select = SC_SWIZZLE_IDENTITY;
    op.modifiers = 0;
    SchedEdge* order = AddEdge(node, copyNode, SCHED_EDGE_CHANNEL, 0);
    for (int32_t c = 0; c < 4; ++c) order->channels[c] = kept[c] ? 0 : 1;
    ++copyNode->pendingPredecessors;
    fresh->Add(copy);
    copyNode->valueGroup = fresh;
    // The copy reads the kept channels from the members that wrote them.
    uint8_t wanted[4];
    std::memcpy(wanted, kept, sizeof wanted);
    for (IRInst* d = prev; d && (wanted[0] | wanted[1] | wanted[2] | wanted[3]);) {
        SchedNode* dn = NodeForDefinition(d);
        uint8_t carried[4];
        for (int32_t c = 0; c < 4; ++c) carried[c] = wanted[c] && d->WritesChannel(c) ? 1 : 0;
        if (carried[0] | carried[1] | carried[2] | carried[3]) AddIssuedEdge(dn, copyNode, 1, 0, carried);
        for (int32_t c = 0; c < 4; ++c) wanted[c] = wanted[c] && !carried[c];
        d = d->TestFlag(IRF_PREVIOUS_VALUE) ? d->PreviousValueDef() : nullptr;
    }
    // Readers still to come read the copy: the node's own channels still come from the node, the
    // kept ones from the copy instead of the old members.
    auto readsFresh = [&](const SchedEdge* e) {
        const IRInst* user = e->subOperand ? e->to->instruction->SourceDef(e->operand) : e->to->instruction;
        const int32_t i = e->subOperand ? e->subOperand : e->operand;
        const IRInst* def = user && i > 0 && i <= user->srcCount ? user->SourceDef(i) : nullptr;
        const SchedNode* dn = def ? BlockNodeOf(def) : nullptr;
        return def && (def == copy || (dn && dn->valueGroup == fresh));
    };
    for (uint32_t k = 0; node->successors && k < node->successors->Count(); ++k) {
        SchedEdge* e = node->successors->PtrAt<SchedEdge>(k);
        SchedNode* reader = e->to;
        if (reader == copyNode || reader->scheduledCycle >= 0) continue;
        IRInst* user = e->subOperand ? reader->instruction->SourceDef(e->operand) : reader->instruction;
        const int32_t i = e->subOperand ? e->subOperand : e->operand;
        if (e->kind == SCHED_EDGE_CHANNEL && reader->instruction->TestFlag(IRF_PREVIOUS_VALUE) &&
            reader->instruction->PreviousValueDef() == inst) {
            // A later member extends the copy.
            IRInst* ri = reader->instruction;
            const IROperand kept2 = ri->Operand(ri->srcCount);
            scRepointSource(ri, ri->srcCount, copy, cfg, compiler);
            ri->Operand(ri->srcCount).number = copy->ops[0].number;
            ri->Operand(ri->srcCount).select = kept2.select;
            e->from = copyNode;
            node->successors->RemoveAt(k--);
            if (!copyNode->successors) copyNode->successors = new (arena) GrowArray(arena, 2);
            copyNode->successors->Push(reinterpret_cast<GrowArray::Word>(e));
            continue;
        }
        if (e->kind != SCHED_EDGE_DATA || !user || i <= 0 || user->SourceDef(i) != inst) continue;
        scRepointSource(user, i, copy, cfg, compiler);
        user->Operand(i).number = copy->ops[0].number;
        user->Operand(i).kind = copy->DestKind();
        static const uint8_t none[4] = {};
        AddDataEdge(copyNode, reader, e->operand, e->subOperand, none);
    }
    for (IRInst* d = prev; d;) {
        SchedNode* dn = BlockNodeOf(d);
        for (uint32_t k = 0; dn && dn->successors && k < dn->successors->Count();) {
            SchedEdge* e = dn->successors->PtrAt<SchedEdge>(k);
            if (e->kind != SCHED_EDGE_DATA || e->to == copyNode || e->to->scheduledCycle >= 0 || !readsFresh(e)) {
                ++k;
                continue;
            }
            for (int32_t c = 0; c < 4; ++c) dn->channelReaders[c] -= e->channels[c];
            dn->successors->RemoveAt(k);
            e->to->predecessors->RemoveValue(reinterpret_cast<GrowArray::Word>(e));
            AddDataEdge(copyNode, e->to, e->operand, e->subOperand, e->channels);
        }
        d = d->TestFlag(IRF_PREVIOUS_VALUE) ? d->PreviousValueDef() : nullptr;
    }
}

SchedNode* Scheduler::ForceIssue(int32_t bound) {
    IRInstList* list = fetchPhase ? &memoryReady : &aluReady;
    for (IRListNode* pos = list->First(); !list->IsEnd(pos); pos = pos->next) {
        SchedNode* node = static_cast<SchedNode*>(pos);
        if (!fetchPhase && pressureMode && node->freedChannels < 1 && node->index > bound) return nullptr;
        // What the scan holds back holds here too; and a node reading a result of the group
        // being filled cannot issue in it.
        const IRInst* inst = node->instruction;
        if (inst->IsIndexProjection() || !ConstantsFit(inst, model->AtClauseStart())) continue;
        if (inst->Kind() >= OPK_LDS_READ && inst->Kind() <= OPK_LDS_CMP_XCHG && ldsQueue->Count() > 4) continue;
        if (ReadsOpenGroupResult(node) || !policy->CanIssue(node)) continue;
        if (!model->CanJoinGroup(node->instruction)) {
            if (!model->IsGroupEmpty()) continue;
            if (SchedNode* copy = SplitSources(node)) {
                // The node waits for the copy, which issues now or once its latency passed.
                pos->prev->next = pos->next;
                pos->next->prev = pos->prev;
                pos->prev = pos->next = nullptr;
                if (copy->earliestCycle <= cycle) return copy;
                MakeReady(copy);
                return nullptr;
            }
        }
        pos->prev->next = pos->next;
        pos->next->prev = pos->prev;
        pos->prev = pos->next = nullptr;
        SplitValueGroup(node);
        return node;
    }
    return nullptr;
}
