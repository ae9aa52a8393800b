// The list scheduler's cycle loop: program preparation, ready lists in priority order, fetch and
// ALU phases, groups filled by the unit's model, and the block rebuilt in issue order.
#include <cassert>
#include <climits>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/support/grow_array.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/opt/simplify_support.h"
#include "sc/target/issue_groups.h"
#include "sc/target/sched_model.h"
#include "sc/target/scheduler.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kFlagCrossBlock = 5;  // 0x20: value live across blocks
constexpr uint32_t kCfgScheduled = 0x80000;
constexpr uint32_t kBlockWholeQuads = 0x4000;
constexpr int32_t kRegLdsQueue = 88;  // LDS_Q
constexpr int32_t kLdsQueueLimit = 4;
constexpr int32_t kLdsPopDelay = 5;
constexpr uint32_t kOptionReorder = 44;
constexpr uint32_t kOptionPreGroup = 86;
constexpr uint32_t kOptionSplit = 47;
constexpr uint32_t kOptionEitherHalf = 48;
constexpr uint32_t kOptionGroupMarkers = 49;
constexpr uint32_t kTargetCoIssue = 0x200;  // units that issue dependent work together (unified)
constexpr uint32_t kFlagNoSplit = 13;  // 0x2000
constexpr uint32_t kOptionMarkGradientCoords = 73;
constexpr uint32_t kFlagGradientCoord = 12;              // 0x1000
constexpr uint32_t kBlockGradientCoord = 0x8000;
constexpr uint32_t kTargetLevelFetchesMarked = 0x800000;  // explicit-level fetches count as gradient fetches

bool IsLocalMemory(const IRInst* inst) { return inst->Kind() >= OPK_LDS_READ && inst->Kind() <= OPK_LDS_CMP_XCHG; }

SchedNode* AsNode(IRListNode* n) { return static_cast<SchedNode*>(n); }

void Unlink(IRListNode* n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->prev = n->next = nullptr;
}

void LinkAfter(IRListNode* pos, IRListNode* n) {
    n->prev = pos;
    n->next = pos->next;
    pos->next->prev = n;
    pos->next = n;
}

// Every live instruction of the flow graph, block by block.
template <class F>
void ForEachInstruction(CFG* cfg, F f) {
    for (IRListNode* b = cfg->blocks.First(); !cfg->blocks.IsEnd(b); b = b->next) {
        Block* block = static_cast<Block*>(b);
        for (IRInst* inst = block->FirstInst(); inst; inst = inst->NextInst()) {
            if (inst->IsLive()) f(block, inst);
        }
    }
}

// The definitions an operand reads, looking through pre-subtract and mix sources.
template <class F>
void ForEachReadDefinition(IRInst* inst, F f) {
    for (int32_t i = 1, operands = scSchedOperandCount(inst); i <= operands; ++i) {
        IRInst* def = inst->SourceDef(i);
        if (!def) continue;
        f(def);
        if (def->IsPresub() || def->Kind() == OPK_MIX) {
            for (int32_t j = 1, count = def->SourceCount(); j <= count; ++j) {
                if (IRInst* inner = def->SourceDef(j)) f(inner);
            }
        }
    }
}

int32_t Find(int32_t* parent, int32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

bool Scheduler::IsMemoryNode(const SchedNode* node) const {
    IRInst* inst = node->instruction;
    if (node->memoryDesc == inst->desc) return node->memoryNode;
    const bool memory = policy->IsMemoryAccess(inst) || policy->IsOrderedAccess(inst);
    // A fence orders accesses or not by its payload.
    if (inst->Kind() != OPK_FENCE) {
        node->memoryDesc = inst->desc;
        node->memoryNode = memory;
    }
    return memory;
}

bool Scheduler::CanSchedule() const {
    bool supported = true;
    const bool windows = scIRContext(compiler)->IrTarget()->ConstantWindowCount() > 0;
    ForEachInstruction(cfg, [&](Block* block, IRInst* inst) {
        if (inst->IsCkMemInit()) supported = false;
        // Index projections of output registers, and those whose address register is loaded
        // already, are not placed by this scheduler.
        if (inst->IsIndexProjection()) {
            const IRInst* address = inst->SourceDef(1);
            if (inst->DestKind() == RK_ORI || (address && address->Kind() == OPK_ADDRESS_LOAD)) supported = false;
        }
        if (inst->IsKcProjection() && !windows) supported = false;
        // Constants are read in the block that reads them (the unit's peephole puts a projection
        // there), never through a phi.
        for (int32_t i = 1; i <= inst->srcCount; ++i) {
            const IRInst* def = inst->SourceDef(i);
            if (def && def->IsKcProjection() && (def->block != block || inst->Opcode() == OP_IR_PHI_NODE)) {
                supported = false;
            }
        }
    });
    return supported;
}

void Scheduler::PrepareProgram() {
    IRContext* ctx = scIRContext(compiler);
    const int32_t ids = ctx->IrInstructionCount() + 1;
    Arena* arena = ctx->IrPassArena();
    int32_t* parent = static_cast<int32_t*>(arena->AllocZeroed(static_cast<uint32_t>(ids), sizeof(int32_t)));
    for (int32_t i = 0; i < ids; ++i) parent[i] = i;
    const bool litCrossBlock = !ctx->IrTarget()->Query73();
    // Partial writes and plain copies share a register with what they extend or copy: one group,
    // live across blocks when any member is.
    auto join = [&](IRInst* a, IRInst* b) {
        if (a->id < 0 || a->id >= ids || b->id < 0 || b->id >= ids) return;
        parent[Find(parent, a->id)] = Find(parent, b->id);
    };
    // Per id: a plain copy (spread to its group's root below), and what the group marks need of
    // the instruction, noted during the first walk so that the marks take no walk of their own:
    // walked, its cross-block flag, and whether it is an input placed in a fixed temporary. A
    // group's root holds the group's mark: live across blocks.
    constexpr uint8_t kCopied = 1, kWalked = 2, kCross = 4, kFixedInput = 8, kGroupCross = 16;
    uint8_t* noted = static_cast<uint8_t*>(arena->AllocZeroed(static_cast<uint32_t>(ids), 1));
    fixedWrites_ = new (arena) GrowArray(arena, 16);
    // One walk marks the values read in other blocks and joins the groups.
    ForEachInstruction(cfg, [&](Block* block, IRInst* inst) {
        inst->ops[0].def = nullptr;
        if (inst->Kind() == OPK_CALLEE_DEF) inst->ChangeOpcode(OP_MOV_V, compiler);
        if (inst->Opcode() == OP_IR_PHI_NODE || block->IsAny() || (litCrossBlock && inst->Opcode() == OP_LIT_V)) {
            inst->SetFlag(kFlagCrossBlock);
        }
        if (inst->id >= 0 && inst->id < ids) {
            // Nothing after this point of the walk changes what the input test reads; the flag may
            // still be set later, by a reader in another block, which notes it there.
            const bool fixedInput = inst->TestFlag(IRF_PHYSICAL_DEST) && inst->srcCount == 0 && inst->DestKind() == RK_R;
            noted[inst->id] |= static_cast<uint8_t>(kWalked | (inst->TestFlag(kFlagCrossBlock) ? kCross : 0) |
                                                    (fixedInput ? kFixedInput : 0));
        }
        if (inst->destCount && inst->TestFlag(IRF_PHYSICAL_DEST)) {
            fixedWrites_->Push(reinterpret_cast<GrowArray::Word>(inst));
        }
        const bool phi = inst->Opcode() == OP_IR_PHI_NODE;
        ForEachReadDefinition(inst, [&](IRInst* def) {
            if (!phi && def->block == block) return;
            def->SetFlag(kFlagCrossBlock);
            if (def->id >= 0 && def->id < ids) noted[def->id] |= kCross;
        });
        if (IRInst* prev = inst->PreviousValueDef()) join(inst, prev);
        if (inst->Kind() == OPK_MOVE && !inst->HasOutputModifier() && !inst->SourceHasModifier(1) &&
            !inst->TestFlag(IRF_FIXED_DEST) && !inst->TestFlag(IRF_PREVIOUS_VALUE) && inst->DestKind() != RK_SR &&
            inst->SourceDef(1)) {
            join(inst, inst->SourceDef(1));
            if (inst->id >= 0 && inst->id < ids) noted[inst->id] |= kCopied;
        }
    });
    for (int32_t i = 0; i < ids; ++i) {
        if (noted[i] & kCopied) noted[Find(parent, i)] |= kCopied;
    }
    // A copy of a value whose register is fixed already (an input placed by the unit) shares that
    // register only when the allocator coalesces the two: such a group is left to it, as it was
    // while the inputs were declared in a block of their own. Partial writes of its block that
    // extend it alone stay the block's: they may take its register with it.
    for (int32_t i = 0; i < ids; ++i) {
        if (!(noted[i] & kWalked)) continue;
        const int32_t root = Find(parent, i);
        if ((noted[i] & kCross) || ((noted[i] & kFixedInput) && (noted[root] & kCopied))) noted[root] |= kGroupCross;
    }
    // The groups' marks, and in the same walk an LDS read (marked already) is split; the queue
    // write it puts before itself is not walked.
    ForEachInstruction(cfg, [&](Block* block, IRInst* inst) {
        if (inst->id >= 0 && inst->id < ids) {
            if (noted[Find(parent, inst->id)] & kGroupCross) {
                inst->SetFlag(kFlagCrossBlock);
            } else {
                inst->ClearFlag(kFlagCrossBlock);
            }
        }
        if (inst->Opcode() == OP_LDS_READ) SplitLdsRead(block, inst);
    });
    if (ctx->IrIsOptionOn(kOptionMarkGradientCoords) && (cfg->flags & CFG_PIXEL)) MarkGradientCoordinates();
}

// The coordinates of a fetch whose result depends on the neighbouring lanes' values, and
// everything they are computed from (with the conditions that decide whether that code runs),
// get IR flag 0x1000: those values must be computed in helper lanes too, so the first texture
// clause (or flow word) after a marked instruction goes without the valid-pixel mode.
void Scheduler::MarkGradientCoordinates() {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    GrowArray* work = new (arena) GrowArray(arena, 16);
    const bool explicitLevels = (scIRContext(compiler)->IrTarget()->flags & kTargetLevelFetchesMarked) != 0;
    ForEachInstruction(cfg, [&](Block*, IRInst* inst) {
        const int32_t op = inst->Opcode();
        const bool sensitive = (inst->desc->Flags() & OPD_GRADIENT_SENSITIVE) ||
                               (explicitLevels && (op == OP_FETCHTEXTURELOD || op == OP_SAMPLE_L || op == OP_Sample_l_ca));
        IRInst* coord = sensitive && inst->SourceCount() >= 1 ? inst->SourceDef(1) : nullptr;
        if (!coord || coord->TestFlag(kFlagGradientCoord)) return;
        coord->SetFlag(kFlagGradientCoord);
        work->Push(reinterpret_cast<uintptr_t>(coord));
    });
    if (work->IsEmpty()) return;
    GrowArray* blocks = new (arena) GrowArray(arena, 8);
    cfg->PropagateFlagThroughUses(work, kFlagGradientCoord, blocks, kBlockGradientCoord);
}

// An LDS_READ becomes the read into the queue (a copy writing LDS_Q) and an LDS_QPOP of it, which
// keeps the read's destination and previous-value operand.
void Scheduler::SplitLdsRead(Block* block, IRInst* read) {
    IRInst* push = read->Clone(compiler);
    if (push->TestFlag(IRF_PREVIOUS_VALUE)) {
        push->ClearFlag(IRF_PREVIOUS_VALUE);
        push->StoreSourceDef(push->srcCount, nullptr, compiler);
        --push->srcCount;
    }
    push->SetOperandRegNumber(0, push->id, kRegLdsQueue);
    push->ops[0].select = SC_MASK_X;
    push->ClearFlag(kFlagCrossBlock);
    push->ClearFlag(IRF_FIXED_DEST);
    block->InsertBefore(read, push);
    // The queue write takes the read's sources; the pop reads the queue write alone.
    for (int32_t i = 1; i <= push->srcCount; ++i) {
        IRInst* def = push->SourceDef(i);
        push->StoreSourceDef(i, nullptr, compiler);
        scRepointSource(push, i, def, cfg, compiler);
    }
    const int32_t own = read->SourceCount();
    for (int32_t i = 1; i <= own; ++i) scRepointSource(read, i, nullptr, cfg, compiler);
    read->ChangeOpcode(OP_LDS_QPOP, compiler);
    scRepointSource(read, 1, push, cfg, compiler);
    read->SetOperandRegNumber(1, push->id, kRegLdsQueue);
    read->SetSwizzle(1, 0x04040400);
    read->Operand(1).modifiers = 0;
}

// The declaration block's instructions join the front of its one successor, and the final block's
// join the end of its one predecessor, so that they are scheduled with the code around them (a
// block of its own would issue them in groups and clauses of their own). Both keep their order.
// Only where the other block is entered from nowhere else and left to nowhere else: moved into a
// loop header or a branching block they would run again or on a path that never ran them.
void Scheduler::MergeBoundaryBlocks() {
    auto movable = [](const Block* b) {
        for (IRInst* inst = b->FirstInst(); inst; inst = inst->NextInst()) {
            if (inst->Opcode() == OP_IR_PHI_NODE) return false;
        }
        return true;
    };
    Block* decl = cfg->entryBlock;
    if (decl && decl->SuccessorCount() == 1) {
        Block* next = decl->Successor(0);
        if (next != decl && next != cfg->exitBlock && next->PredecessorCount() == 1 && movable(decl)) {
            // After the successor's phis (it has none with one predecessor, but a phi must lead).
            IRInst* at = next->FirstNonPhi();
            for (IRInst* inst = decl->FirstInst(); inst;) {
                IRInst* following = inst->NextInst();
                if (inst->Kind() != OPK_ENTRY && inst->Kind() != OPK_EXIT) {
                    inst->Unlink();
                    next->InsertBefore(at, inst);
                }
                inst = following;
            }
            cfg->inputBlock = next;
            // Initial definitions made from now on (literals the allocator needs) go into the
            // emptied entry block, which still comes first.
            if (decl->IsEntry()) static_cast<EntryBlock*>(decl)->declCursor = decl->entryMarker;
        }
    }
    Block* last = cfg->exitBlock;
    if (last && last != decl && last->PredecessorCount() == 1) {
        Block* before = last->Predecessor(0);
        if (before != last && before != decl && before->SuccessorCount() == 1 && movable(last)) {
            for (IRInst* inst = last->FirstInst(); inst;) {
                IRInst* following = inst->NextInst();
                if (inst->Kind() != OPK_ENTRY && inst->Kind() != OPK_EXIT && inst->Kind() != OPK_FENCE) {
                    inst->Unlink();
                    before->Append(inst);
                }
                inst = following;
            }
        }
    }
}

// The unit's peephole puts each constant read in its reader's block, but a rewrite later in the
// same walk can leave a reader in another block reading it (a clamp's minimum in a case of a loop
// followed by a call): that reader gets a read of its own, just before it. Phis are left as they
// are: a constant a phi reads stays a fetch.
void Scheduler::CopyConstantReadsToReaders() {
    ForEachInstruction(cfg, [&](Block* block, IRInst* inst) {
        if (inst->Opcode() == OP_IR_PHI_NODE) return;
        for (int32_t i = 1; i <= inst->srcCount; ++i) {
            IRInst* def = inst->SourceDef(i);
            if (!def || !def->IsKcProjection() || def->block == block) continue;
            scCopyKcProjectionBeside(inst, i, def, cfg);
        }
    });
}

bool Scheduler::Run() {
    CopyConstantReadsToReaders();
    if (!CanSchedule()) return false;
    MergeBoundaryBlocks();
    model->scheduler = this;
    model->PrepareProgram(cfg);
    PrepareProgram();
    InitRegisterTables();
    for (IRListNode* b = cfg->blocks.First(); !cfg->blocks.IsEnd(b); b = b->next) {
        Block* block = static_cast<Block*>(b);
        if (!block->HasInstructions()) continue;
        ScheduleBlock(block);
        totalCycles += cycle;
    }
    cfg->flags |= kCfgScheduled;
    model->scheduler = nullptr;
    return true;
}

int32_t Scheduler::CompareNodes(const SchedNode* a, const SchedNode* b) {
    auto larger = [](int32_t x, int32_t y) { return x > y ? 1 : x < y ? -1 : 0; };
    int32_t r;
    if (pressureMode) {
        if ((r = larger(a->freedChannels, b->freedChannels))) return r;
        return larger(b->index, a->index);
    }
    if ((r = larger(a->urgent, b->urgent))) return r;
    if (!resourceBound) {
        if ((r = larger(a->height, b->height))) return r;
        if ((r = larger(!a->eitherHalf, !b->eitherHalf))) return r;
        if ((r = larger(model->NodeCost(const_cast<SchedNode*>(a)), model->NodeCost(const_cast<SchedNode*>(b)))))
            return r;
        if ((r = larger(a->fetchLevel, b->fetchLevel))) return r;
    } else {
        if ((r = larger(model->BalanceChoice(const_cast<SchedNode*>(a)),
                        model->BalanceChoice(const_cast<SchedNode*>(b)))))
            return r;
        if ((r = larger(a->fetchLevel, b->fetchLevel))) return r;
        if ((r = larger(a->height, b->height))) return r;
    }
    if ((r = larger(a->freedChannels, b->freedChannels))) return r;
    return larger(b->index, a->index);
}

void Scheduler::InsertSorted(IRInstList* list, SchedNode* node) {
    // From the end towards the head, behind the last node this one does not beat: equal nodes keep
    // their arrival order.
    IRListNode* pos = list->Last();
    while (!list->IsEnd(pos) && CompareNodes(node, AsNode(pos)) > 0) pos = pos->prev;
    LinkAfter(pos, node);
}

void Scheduler::InsertReady(SchedNode* node) {
    IRInst* inst = node->instruction;
    if (node->heldBack) {
        heldBackList.PushBack(node);
        ++heldBackReady;
        return;
    }
    // A value nobody reads, here or in another block, is not emitted.
    bool read = false;
    for (uint32_t k = 0; node->successors && k < node->successors->Count() && !read; ++k) {
        const int32_t kind = node->successors->PtrAt<SchedEdge>(k)->kind;
        read = kind == SCHED_EDGE_DATA || kind == SCHED_EDGE_CHANNEL;
    }
    const bool dead = inst->WritesGpr() && !inst->TestFlag(kFlagCrossBlock) && !inst->TestFlag(IRF_KEPT) && !read;
    if (!IsMemoryNode(node)) {
        if (node->issueClass == SCHED_NO_SLOT && !inst->IsIndexProjection()) {
            Commit(node);
        } else if (dead) {
            CommitDead(node);
        } else if (inst->Opcode() == OP_LDS_QPOP) {
            pendingQueuePop = node;
        } else {
            InsertSorted(&aluReady, node);
        }
        return;
    }
    if (dead) {
        CommitDead(node);
    } else {
        InsertSorted(&memoryReady, node);
    }
}

void Scheduler::MakeReady(SchedNode* node) {
    if (model->PairsVectorScalar()) {
        const int32_t cls = model->IssueClass(node->instruction);
        const bool either = scIRContext(compiler)->IrIsOptionOn(48) && model->CanUseOtherForm(node);
        if (cls != node->issueClass || either != node->eitherHalf) {
            model->UncountInstruction(node);
            node->issueClass = cls;
            node->eitherHalf = either;
            model->CountInstruction(node);
        }
    }
    const int32_t delta = RegisterDelta(node);
    node->freedChannels = delta < 0 ? -delta : 0;
    if (IsIssuableNow(node)) {
        InsertReady(node);
    } else {
        waiting.PushBack(node);
    }
}

bool Scheduler::IsIssuableNow(const SchedNode* node) const {
    if (cycle < node->earliestCycle) return false;
    if (!IsMemoryNode(node)) return true;
    // A dependent fetch waits for the next fetch phase.
    for (uint32_t k = 0; node->predecessors && k < node->predecessors->Count(); ++k) {
        const SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(k);
        if (e->kind != SCHED_EDGE_DATA || !e->fromMemory) continue;
        const SchedNode* from = e->from;
        if (from->instruction->block != nullptr && from->instruction->block != block) continue;  // boundary
        if (from->scheduledCycle >= phaseSwitchCycle && from->scheduledCycle > 0) return false;
    }
    return true;
}

void Scheduler::Commit(SchedNode* node) {
    const int32_t kind = node->instruction->Kind();
    if (kind == OPK_PRESUB_UNARY || kind == OPK_PRESUB_BINARY) {
        // Takes no position: emitted in the group of its first reader.
        if (!presubList) {
            Arena* arena = scIRContext(compiler)->IrPassArena();
            presubList = new (arena) GrowArray(arena, 2);
        }
        presubList->Push(reinterpret_cast<GrowArray::Word>(node));
        presubsCommitted = true;
        node->scheduledCycle = node->earliestCycle = cycle;
        model->UncountInstruction(node);
        policy->NoteReadyNode(node);
        NoteIssued(node);
        ReleaseSuccessors(node);
        return;
    }
    if (node->instruction->IsKcProjection()) {
        // Waits for its first reader, in whose group it takes a window.
        constantLoads->Push(reinterpret_cast<GrowArray::Word>(node));
        node->scheduledCycle = node->earliestCycle = cycle;
        model->UncountInstruction(node);
        NoteIssued(node);
        ReleaseSuccessors(node);
        return;
    }
    // Every committed node is emitted: one the model puts in a taken entry, or in none, goes to the
    // overflow list, and so does an entry's occupant it displaces.
    SchedNode* before[SCHED_GROUP_ENTRIES];
    for (int32_t p = 0; p < SCHED_GROUP_ENTRIES; ++p) before[p] = group.entries[p];
    const int32_t slot = model->AddToGroup(node, &group);
    auto inOverflow = [&](const SchedNode* n) {
        for (uint32_t k = 0; k < group.overflow->Count(); ++k) {
            if (group.overflow->PtrAt<SchedNode>(k) == n) return true;
        }
        return false;
    };
    if (slot >= 0 && slot < SCHED_GROUP_ENTRIES) {
        if (before[slot] && before[slot] != node) group.overflow->Push(reinterpret_cast<GrowArray::Word>(before[slot]));
    } else if (!inOverflow(node)) {
        group.overflow->Push(reinterpret_cast<GrowArray::Word>(node));
    }
    node->scheduledCycle = node->earliestCycle = cycle;
    model->PlaceInGroup(node->instruction);
    model->UncountInstruction(node);
    policy->NoteReadyNode(node);
    if (IsLocalMemory(node->instruction)) ldsQueue->Push(reinterpret_cast<GrowArray::Word>(node));
    if (node->instruction->Opcode() == OP_LDS_QPOP) popIssued = true;
    if (node->instruction->TestFlag(IRF_GROUP_START)) {
        ExpireAddresses();
        if (windowCount > 0) ExpireAtClauseEnd(node);
    }
    NoteIssued(node);
    ReleaseSuccessors(node);
    if (IsMemoryNode(node) && node->fetchLevel >= phaseLevel) ++phaseIssued;
}

void Scheduler::CommitDead(SchedNode* node) {
    node->scheduledCycle = node->earliestCycle = cycle;
    model->UncountInstruction(node);
    committingDead = true;
    NoteIssued(node);
    committingDead = false;
    ReleaseSuccessors(node);
    if (IsMemoryNode(node) && node->fetchLevel >= phaseLevel) ++phaseIssued;
    // Not emitted: its sources lose this reader.
    DropFromValueGroup(node);
    IRInst* inst = node->instruction;
    for (int32_t i = 1; i <= inst->srcCount; ++i) scRepointSource(inst, i, nullptr, cfg, compiler);
    inst->ClearFlag(IRF_LIVE);
}

void Scheduler::ReleaseSuccessors(SchedNode* node) {
    for (uint32_t k = 0; node->successors && k < node->successors->Count(); ++k) {
        SchedEdge* e = node->successors->PtrAt<SchedEdge>(k);
        SchedNode* s = e->to;
        --s->pendingPredecessors;
        if (s->earliestCycle < node->scheduledCycle + e->latency) s->earliestCycle = node->scheduledCycle + e->latency;
        if (s->pendingPredecessors == 0) MakeReady(s);
    }
}

bool Scheduler::ReadsOpenGroupResult(const SchedNode* node) const {
    if (node->issueClass == SCHED_NO_SLOT) return false;
    for (uint32_t k = 0; node->predecessors && k < node->predecessors->Count(); ++k) {
        const SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(k);
        if (e->kind != SCHED_EDGE_DATA || e->latency != 0) continue;
        for (const SchedNode* member : group.entries) {
            if (member == e->from) return true;
        }
    }
    return false;
}

bool Scheduler::SwapOtherForm(SchedNode* node) {
    SchedNode* only = nullptr;
    int32_t members = static_cast<int32_t>(group.overflow->Count());
    for (SchedNode* e : group.entries) {
        if (!e) continue;
        only = e;
        ++members;
    }
    if (members != 1 || !only || !only->eitherHalf || only->valueGroup) return false;
    // The candidate first, then the member in its other form beside it.
    model->ResetGroup();
    model->PlaceInGroup(node->instruction);
    const bool moved = model->TryOtherForm(only);
    model->ResetGroup();
    model->PlaceInGroup(only->instruction);
    return moved && model->CanJoinGroup(node->instruction);
}

SchedNode* Scheduler::SelectNode(int32_t bound) {
    if (pendingQueuePop && pendingQueuePop->scheduledCycle < 0 &&
        (model->CanJoinGroup(pendingQueuePop->instruction) || model->IsGroupEmpty())) {
        SchedNode* pop = pendingQueuePop;
        pendingQueuePop = nullptr;
        // A register its value group still needs for other values: the pop writes one of its
        // own, and a copy moves the value into the group's register later.
        if (!IsRegisterFree(pop)) MoveToFreshRegister(pop);
        return pop;
    }
    IRInstList* list = fetchPhase ? &memoryReady : &aluReady;
    constantBlocked = addressBlocked = 0;
    int32_t passed = 0;           // candidates that got past the policy and their registers
    int32_t registerBlocked = 0;  // candidates kept in the list for their registers
    const bool coIssue = (scIRContext(compiler)->IrTarget()->flags & kTargetCoIssue) != 0;
    for (IRListNode* pos = list->First(); !list->IsEnd(pos);) {
        SchedNode* node = AsNode(pos);
        IRListNode* next = pos->next;
        if (!fetchPhase && pressureMode && node->freedChannels <= 0 && node->index > bound) break;
        Unlink(node);
        if (node->instruction->IsIndexProjection()) {
            if (AssignAddressRegister(node, false)) return node;
            ++addressBlocked;
            deferred.PushBack(node);
            pos = next;
            continue;
        }
        if (!ConstantsFit(node->instruction, model->AtClauseStart())) {
            ++constantBlocked;
            deferred.PushBack(node);
            pos = next;
            continue;
        }
        const bool queueFull = IsLocalMemory(node->instruction) && static_cast<int32_t>(ldsQueue->Count()) > kLdsQueueLimit;
        if (queueFull || !policy->CanIssue(node)) {
            deferred.PushBack(node);
            pos = next;
            continue;
        }
        if (ReadsOpenGroupResult(node)) {
            deferred.PushBack(node);
            pos = next;
            continue;
        }
        // Its value group's register still holds, in a channel it writes, a value with readers
        // to come: it stays in the list for a later cycle.
        if (!IsRegisterFree(node)) {
            ++registerBlocked;
            LinkAfter(next->prev, node);
            pos = next;
            continue;
        }
        const OwnerFit fit = node->valueGroup ? FollowGroupOwner(node) : OwnerFit::Issue;
        if (fit == OwnerFit::Defer) {
            deferred.PushBack(node);
            pos = next;
            continue;
        }
        if (fit == OwnerFit::Skip) {
            ++registerBlocked;
            LinkAfter(next->prev, node);
            pos = next;
            continue;
        }
        if (assignRegisters) KeepExtraRegisterOrTakeTemporary(node);
        ++passed;
        if (coIssue) {
            SchedNode* placed = node->eitherHalf ? model->PlaceEitherHalf(node) : nullptr;
            if (placed) {
                // A node that split a channel off waits for the piece: it is ready again when the
                // piece issues.
                if (placed != node && node->pendingPredecessors == 0) deferred.PushBack(node);
                return placed;
            }
        }
        if (model->CanJoinGroup(node->instruction)) return node;
        if (model->IsGroupEmpty()) {
            // The registers its sources read keep it out of an empty group: on units without
            // co-issue a source is read through a copy, which issues first. A node that still
            // fits no group issues alone.
            SchedNode* copy = coIssue ? nullptr : SplitSources(node);
            if (!copy) return node;
            if (copy->earliestCycle <= cycle) return copy;
            MakeReady(copy);
            pos = next;
            continue;
        }
        // A value group's member writes its group's file: it keeps its form.
        if (!coIssue && scIRContext(compiler)->IrIsOptionOn(kOptionEitherHalf) &&
            ((node->eitherHalf && !node->valueGroup && model->TryOtherForm(node)) || SwapOtherForm(node)))
            return node;
        // One that could give a part of itself to this group waits for the split.
        const int32_t splitClass = !fetchPhase && scIRContext(compiler)->IrIsOptionOn(kOptionSplit) &&
                                           !node->instruction->TestFlag(kFlagNoSplit)
                                       ? model->SplitClass(node)
                                       : 0;
        if (splitClass >= 1 && splitClass <= 3) {
            splitLists[splitClass].PushBack(node);
        } else {
            deferred.PushBack(node);
        }
        pos = next;
    }
    // Only address channels or constants held the candidates back and nothing else can issue: the
    // values read through loaded channels are copied to free them; for constants, when more buffers
    // wait than the unit has windows, some are read into registers in earlier groups of the clause,
    // and the clause ends, so that the next group starts one with every window free. An instruction
    // whose constants still need more windows than the unit has at a clause start is beyond this
    // scheduler.
    bool groupEmpty = model->IsGroupEmpty() && group.overflow->IsEmpty();
    for (const SchedNode* e : group.entries) groupEmpty = groupEmpty && !e;
    if (!fetchPhase && groupEmpty && waiting.IsEmpty()) {
        if (addressBlocked > 0) return ReloadAddresses();
        if (constantBlocked > 0) {
            if (groupMarkers && groupMarkers->Count() > 0) BackfillConstantReads(2);
            if (model->AtClauseStart()) scIRContext(compiler)->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
            model->MarkClauseBreak();
            return nullptr;
        }
    }
    // Every candidate left waits for its value group's register: one issues anyway, its group
    // split so that it takes another register.
    if (passed == 0 && registerBlocked > 0 && !list->IsEmpty()) return ForceIssue(bound);
    return nullptr;
}

IRInst* Scheduler::EmitGroup() {
    // Entries in entry order, then the overflow list; a member that depends on another member
    // (a zero-latency edge) follows it, so every definition still precedes its readers in the list.
    // The lists live on the stack unless an overflow list makes the group larger.
    const uint32_t overflowCount = group.overflow ? group.overflow->Count() : 0;
    const uint32_t capacity = SCHED_GROUP_ENTRIES + overflowCount;
    SchedNode* localMembers[SCHED_GROUP_ENTRIES] = {};
    uint8_t localEmitted[SCHED_GROUP_ENTRIES] = {};
    SchedNode** members = localMembers;
    uint8_t* emitted = localEmitted;
    if (overflowCount) {
        Arena* arena = scIRContext(compiler)->IrPassArena();
        members = static_cast<SchedNode**>(arena->AllocZeroed(capacity, sizeof(SchedNode*)));
        emitted = static_cast<uint8_t*>(arena->AllocZeroed(capacity, 1));
    }
    int32_t count = 0;
    for (SchedNode* n : group.entries) {
        if (n) members[count++] = n;
    }
    for (uint32_t k = 0; k < overflowCount; ++k) members[count++] = group.overflow->PtrAt<SchedNode>(k);
    auto waitsForMember = [&](const SchedNode* n) {
        for (uint32_t k = 0; n->predecessors && k < n->predecessors->Count(); ++k) {
            const SchedNode* from = n->predecessors->PtrAt<SchedEdge>(k)->from;
            for (int32_t j = 0; j < count; ++j) {
                if (members[j] == from && !emitted[j]) return true;
            }
        }
        return false;
    };
    AssignGroupRegisters(members, count);
    IRInst* last = nullptr;
    // A pre-subtract a member reads (a mix reading one is a member of its reader's group) that no
    // earlier group read is computed in this group: it goes first.
    for (int32_t j = 0; j < count && presubsCommitted; ++j) {
        IRInst* inst = members[j]->instruction;
        for (int32_t i = 1; i <= inst->srcCount; ++i) {
            IRInst* def = inst->SourceDef(i);
            if (!def || !def->IsPresub() || def->block || !def->IsLive()) continue;
            block->Append(def);
            def->SetFlag(IRF_JOINED);
            last = def;
        }
    }
    for (int32_t done = 0; done < count;) {
        int32_t pick = -1;
        for (int32_t j = 0; j < count && pick < 0; ++j) {
            if (!emitted[j] && !waitsForMember(members[j])) pick = j;
        }
        if (pick < 0) {
            for (int32_t j = 0; j < count && pick < 0; ++j) pick = emitted[j] ? -1 : j;
        }
        emitted[pick] = 1;
        ++done;
        IRInst* inst = members[pick]->instruction;
        block->Append(inst);
        inst->SetFlag(IRF_JOINED);
        last = inst;
    }
    if (last) last->ClearFlag(IRF_JOINED);
    return last;
}

void Scheduler::RecomputeReadyFigures(int32_t* readyAtLevel, int32_t* memHeight) {
    maxHeight = 0;
    memLevelReady = aluLevelReady = -1;
    minMemoryIndex = minAluIndex = SCHED_NO_INDEX;
    auto scan = [&](IRInstList* list) {
        for (IRListNode* p = list->First(); !list->IsEnd(p); p = p->next) {
            const SchedNode* n = AsNode(p);
            if (n->height > maxHeight) maxHeight = n->height;
            const bool memory = IsMemoryNode(n);
            int32_t& level = memory ? memLevelReady : aluLevelReady;
            int32_t& index = memory ? minMemoryIndex : minAluIndex;
            if (n->fetchLevel > level) level = n->fetchLevel;
            if (n->index < index) index = n->index;
        }
    };
    scan(&deferred);
    scan(&waiting);
    *readyAtLevel = 0;
    *memHeight = 0;
    for (IRListNode* p = deferred.First(); !deferred.IsEnd(p); p = p->next) {
        const SchedNode* n = AsNode(p);
        if (!IsMemoryNode(n)) continue;
        if (n->height > *memHeight) *memHeight = n->height;
        if (n->fetchLevel == memLevelReady) ++*readyAtLevel;
    }
}

void Scheduler::AdvanceCycle() {
    groupStartCycle = cycle;
    policy->Hook5();
    model->ResetGroup();
    for (SchedNode*& e : group.entries) e = nullptr;
    // The overflow list is emptied in place: a fresh one per cycle would grow the pass arena by a
    // record for every cycle of the block.
    if (group.overflow) group.overflow->Clear();
    ++cycle;
    if (popIssued && !ldsQueue->IsEmpty()) {
        ldsQueue->RemoveAt(0);
        while (!ldsQueue->IsEmpty() && ldsQueue->PtrAt<SchedNode>(0)->instruction->Kind() == OPK_LDS_WRITE) {
            ldsQueue->RemoveAt(0);
        }
    }
    popIssued = false;

    while (!memoryReady.IsEmpty()) {
        IRListNode* n = memoryReady.First();
        Unlink(n);
        deferred.PushBack(n);
    }
    while (!aluReady.IsEmpty()) {
        IRListNode* n = aluReady.First();
        Unlink(n);
        deferred.PushBack(n);
    }
    int32_t readyAtLevel, memHeight;
    RecomputeReadyFigures(&readyAtLevel, &memHeight);
    estimatedCycles = model->EstimatedCycles();
    resourceBound = estimatedCycles >= maxHeight;

    // Jump over cycles in which nothing can issue.
    int32_t aluAt = INT_MAX, memAt = INT_MAX;
    for (IRListNode* p = deferred.First(); !deferred.IsEnd(p); p = p->next) (IsMemoryNode(AsNode(p)) ? memAt : aluAt) = cycle;
    for (IRListNode* p = waiting.First(); !waiting.IsEnd(p); p = p->next) {
        const SchedNode* n = AsNode(p);
        int32_t& at = IsMemoryNode(n) ? memAt : aluAt;
        if (at > n->earliestCycle) at = n->earliestCycle;
    }
    if (aluAt != INT_MAX) {
        const int32_t b = fetchPhase && memAt < aluAt ? memAt : aluAt;
        if (b > cycle) cycle = b;
    } else if (memAt != INT_MAX && memAt > cycle) {
        cycle = memAt;
    }

    IRInstList moving;
    while (!deferred.IsEmpty()) {
        IRListNode* n = deferred.First();
        Unlink(n);
        moving.PushBack(n);
    }
    while (!moving.IsEmpty()) {
        IRListNode* n = moving.First();
        Unlink(n);
        InsertReady(AsNode(n));
    }
    for (IRListNode* p = waiting.First(); !waiting.IsEnd(p);) {
        IRListNode* next = p->next;
        if (IsIssuableNow(AsNode(p))) {
            Unlink(p);
            InsertReady(AsNode(p));
        }
        p = next;
    }
    ReleaseHeldBack();
    if (model->ClauseBreakPending()) ServiceLdsQueue();
    UpdatePhase(readyAtLevel, memHeight);
}

void Scheduler::ServiceLdsQueue() {
    while (!ldsQueue->IsEmpty()) {
        SchedNode* queued = ldsQueue->PtrAt<SchedNode>(0);
        ldsQueue->RemoveAt(0);
        if (queued->instruction->Kind() == OPK_LDS_WRITE) continue;
        SchedNode* pop = nullptr;
        for (uint32_t k = 0; queued->successors && k < queued->successors->Count() && !pop; ++k) {
            SchedNode* s = queued->successors->PtrAt<SchedEdge>(k)->to;
            if (s->instruction->Opcode() == OP_LDS_QPOP && s->scheduledCycle < 0) pop = s;
        }
        if (!pop) continue;
        if (pop == pendingQueuePop) pendingQueuePop = nullptr;
        if (pop->prev) Unlink(pop);  // out of a ready list or the waiting list
        // A register its value group still needs for other values: the pop writes one of its
        // own, and a copy moves the value into the group's register later.
        if (!IsRegisterFree(pop)) MoveToFreshRegister(pop);
        const int32_t at = queued->scheduledCycle + kLdsPopDelay;
        pop->scheduledCycle = pop->earliestCycle = cycle - 1 < at ? cycle - 1 : at;
        model->UncountInstruction(pop);
        policy->NoteReadyNode(pop);
        NoteIssued(pop);
        ReleaseSuccessors(pop);
        AssignGroupRegisters(&pop, 1);
        block->Append(pop->instruction);
        pop->instruction->ClearFlag(IRF_JOINED);
    }
}

void Scheduler::UpdatePhase(int32_t readyAtLevel, int32_t memHeight) {
    if (fetchPhase) {
        bool ends = memoryReady.IsEmpty();
        if (!ends && phaseIssued >= fetchQuota && !aluReady.IsEmpty()) {
            ends = pressureMode ? !(minMemoryIndex < minAluIndex) : !(memHeight >= maxHeight);
        }
        if (ends) {
            fetchPhase = false;
            phaseSwitchCycle = cycle;
        }
        return;
    }
    // Local-memory reads still waiting for their pops keep the ALU phase: a fetch phase started
    // now would come between a read and its pop.
    if (ldsQueue && !ldsQueue->IsEmpty()) return;
    const bool levelOrCount = memLevelReady >= aluLevelReady || readyAtLevel >= fetchQuota;
    bool start = false;
    if (aluReady.IsEmpty()) {
        start = levelOrCount;
    } else if (!memoryReady.IsEmpty()) {
        const int32_t since = cycle - phaseSwitchCycle;
        if ((cfg->flags & 1u) && model->ClauseBreakPending()) {
            start = true;
        } else if (levelOrCount) {
            start = pressureMode ? minMemoryIndex < minAluIndex : since > 7 || maxHeight - since < memHeight;
        } else if (pressureMode) {
            start = model->LookaheadLimit() + minMemoryIndex < minAluIndex;
        }
    }
    if (start) {
        fetchPhase = true;
        phaseLevel = memLevelReady;
        phaseIssued = 0;
    }
}

bool Scheduler::ScheduleCycle() {
    int32_t bound = INT_MAX;
    if (pressureMode) {
        bound = model->LookaheadLimit() + (minAluIndex < minMemoryIndex ? minAluIndex : minMemoryIndex);
    }
    while (!model->IsGroupFull()) {
        SchedNode* node = SelectNode(bound);
        if (!node) break;
        Commit(node);
    }
    for (int32_t k = 1; k <= 3; ++k) {
        while (!splitLists[k].IsEmpty()) {
            auto* node = static_cast<SchedNode*>(splitLists[k].First());
            Unlink(node);
            SchedNode* piece = model->IsGroupFull() ? nullptr : SplitNode(node, k);
            if (node->pendingPredecessors == 0) deferred.PushBack(node);
            if (piece) Commit(piece);
        }
    }
    while (presubsCommitted && !fetchPhase && !model->IsGroupFull()) {
        SchedNode* node = NextPresub();
        if (!node) break;
        Commit(node);
    }
    const bool aluGroup = !fetchPhase;
    IRInst* last = EmitGroup();
    if (last && aluGroup && windowCount > 0 && scIRContext(compiler)->IrIsOptionOn(kOptionGroupMarkers))
        RecordGroupMarker(last);
    AdvanceCycle();
    if (!memoryReady.IsEmpty() || !aluReady.IsEmpty() || pendingQueuePop) return false;
    if (waiting.IsEmpty() && heldBackList.IsEmpty()) return true;
    EmitGroup();
    AdvanceCycle();
    return false;
}

void Scheduler::PreGroup() {
    // Depth in program order: the longest latency path from the block's start.
    Arena* arena = scIRContext(compiler)->IrPassArena();
    const int32_t count = NodeCount();
    SchedNode** fixed = static_cast<SchedNode**>(arena->AllocZeroed(static_cast<uint32_t>(count > 0 ? count : 1), sizeof(SchedNode*)));
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        SchedNode* node = Node(i);
        node->depth = 0;
        for (uint32_t k = 0; node->predecessors && k < node->predecessors->Count(); ++k) {
            const SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(k);
            if (e->from->depth + e->latency > node->depth) node->depth = e->from->depth + e->latency;
        }
        if (node->instruction->TestFlag(IRF_FIXED_DEST)) {
            // By decreasing depth; equal depths keep program order.
            int32_t at = n++;
            while (at > 0 && fixed[at - 1]->depth < node->depth) {
                fixed[at] = fixed[at - 1];
                --at;
            }
            fixed[at] = node;
        }
    }
    for (int32_t first = 0; first < n; ++first) {
        SchedNode* head = fixed[first];
        if (!head) continue;
        model->Reset();
        model->PlaceInGroup(head->instruction);
        bool joined = false;
        for (int32_t j = first + 1; j < n; ++j) {
            SchedNode* other = fixed[j];
            if (!other || !model->CanJoinGroup(other->instruction)) continue;
            model->PlaceInGroup(other->instruction);
            other->heldBack = true;
            ++heldBackCount;
            fixed[j] = nullptr;
            joined = true;
        }
        if (joined) {
            head->heldBack = true;
            ++heldBackCount;
        }
    }
}

bool Scheduler::ReleaseHeldBack() {
    if (heldBackReady == 0) return false;
    if (!memoryReady.IsEmpty() || !aluReady.IsEmpty() || !waiting.IsEmpty() || !deferred.IsEmpty() || pendingQueuePop) {
        return false;
    }
    // Nothing else is ready or on its way. Normally every held-back write is ready by now and
    // they go out together; when some are not, what they wait for waits for the ready ones (two
    // writes of one register, or a value between them), and holding those back for ever would
    // stop the block: they go out, the rest follow when they are ready.
    while (!heldBackList.IsEmpty()) {
        SchedNode* node = AsNode(heldBackList.First());
        Unlink(node);
        node->heldBack = false;
        InsertSorted(&aluReady, node);
        --heldBackCount;
    }
    heldBackReady = 0;
    return true;
}

void Scheduler::ScheduleBlock(Block* b) {
    BuildGraph(b);
    FormValueGroups();
    int32_t liveIn = 0;
    for (int32_t i = 0; i < BoundaryCount(); ++i) {
        const IRInst* v = Boundary(i)->instruction;
        if (v->WritesGpr() && v->Kind() != OPK_UNDEFINED && v->TestFlag(6)) ++liveIn;
    }
    AnalyseBlock(liveIn);
    heldBackList.Reset();
    heldBackCount = heldBackReady = 0;
    if (scIRContext(compiler)->IrIsOptionOn(kOptionPreGroup) && scIRContext(compiler)->IrIsOptionOn(kOptionReorder)) {
        PreGroup();
    }
    ResetRegisterTables(b);
    HoldLiveInGroupRegisters();
    ResetConstantWindows();
    for (SchedNode*& slot : addressSlots) slot = nullptr;
    spareAddressLoad = nullptr;
    model->Reset();
    policy->Reset();
    Arena* arena = scIRContext(compiler)->IrPassArena();
    group = SchedGroup{};
    group.overflow = new (arena) GrowArray(arena, 2);
    groupStartCycle = 0;
    cycle = 1;
    fetchPhase = true;
    memLevelReady = aluLevelReady = -1;
    phaseSwitchCycle = 0;
    phaseLevel = -1;
    phaseIssued = 0;
    ldsQueue = new (arena) GrowArray(arena, 4);
    pendingQueuePop = nullptr;
    popIssued = false;
    presubList = nullptr;  // made for the block's first pre-subtract
    presubsCommitted = false;
    memoryReady.Reset();
    aluReady.Reset();
    waiting.Reset();
    deferred.Reset();
    for (IRInstList& l : splitLists) l.Reset();

    // The block keeps only what the graph does not cover.
    IRInst* lastKept = nullptr;
    for (IRInst* inst = b->FirstInst(); inst;) {
        IRInst* next = inst->NextInst();
        if (inst->Kind() == OPK_ENTRY || inst->Kind() == OPK_EXIT) {
            inst->ClearFlag(IRF_JOINED);
        } else if (!inst->IsLive() || inst->visitMark >= NodeCount() || Node(inst->visitMark)->instruction != inst) {
            inst->SetFlag(IRF_JOINED);
            lastKept = inst;
        } else {
            inst->Unlink();
            inst->block = nullptr;
        }
        inst = next;
    }
    if (lastKept) lastKept->ClearFlag(IRF_JOINED);

    for (int32_t i = 0; i < NodeCount(); ++i) {
        if (Node(i)->pendingPredecessors == 0 && Node(i)->scheduledCycle < 0 && !Node(i)->prev) MakeReady(Node(i));
    }
    IRInstList* lists[2] = {&memoryReady, &aluReady};
    maxHeight = 0;
    for (IRInstList* l : lists) {
        for (IRListNode* p = l->First(); !l->IsEnd(p); p = p->next) {
            const SchedNode* n = AsNode(p);
            int32_t& level = l == &memoryReady ? memLevelReady : aluLevelReady;
            int32_t& index = l == &memoryReady ? minMemoryIndex : minAluIndex;
            if (n->fetchLevel > level) level = n->fetchLevel;
            if (n->index < index) index = n->index;
        }
    }
    fetchPhase = !memoryReady.IsEmpty() && memLevelReady >= aluLevelReady - 1;
    if (fetchPhase) phaseLevel = memLevelReady;
    if (!memoryReady.IsEmpty() || !aluReady.IsEmpty() || !waiting.IsEmpty() || pendingQueuePop || heldBackReady > 0) {
        if (EmitGroup() || (presubList && !presubList->IsEmpty())) {
            AdvanceCycle();
        } else {
            ReleaseHeldBack();
        }
        // Every node issues within a bounded number of cycles; a block that does not finish is
        // one this scheduler cannot order, and the attempt ends instead of running on.
        while (!ScheduleCycle()) {
            if (cycle > 1000 + 100 * NodeCount()) scIRContext(compiler)->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
        }
    }
    EmitGroup();
    DropUnreadConstants();
    if (presubsCommitted) DropUnreadPresubs();
    // A node that never became ready (its edges closed a cycle) was taken out of the block and
    // never put back: ending the attempt beats returning the block without it.
    for (int32_t i = 0; i < NodeCount(); ++i) {
        const SchedNode* n = Node(i);
        if (n->scheduledCycle < 0 && n->instruction->IsLive() && !n->instruction->block) {
            scIRContext(compiler)->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
        }
    }
    UnsettleIssueRegisters();
    group = SchedGroup{};
    if (policy->FlagAtOrAboveState()) {
        for (int32_t i = 0; i < b->SuccessorCount(); ++i) b->Successor(i)->flags |= kBlockWholeQuads;
    }
    ReleaseGraph();
}

void scScheduleCfg(Compiler* compiler, CFG* cfg) {
    IRContext* ctx = scIRContext(compiler);
    constexpr uint32_t kOptionReassociate = 78, kOptionPressureReorder = 79;
    Target* target = ctx->IrTarget();
    // A compile that ran out of memory between the two blocks leaves the model without its policy.
    if (!target->GetSchedModel() || !target->schedPolicy) target->CreateSchedModel(compiler);
    SchedModel* model = target->GetSchedModel();
    SchedPolicy* policy = target->schedPolicy;
    if (!model || !policy) ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
    // Values the scheduler renumbers take fresh numbers from the register counter, while SSA
    // numbered the values by their instruction ids: the counter first passes every number in use,
    // or a renumbered phi would share its number, and so its register, with another value.
    int32_t highest = -1;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            if (i->WritesGpr() && !i->TestFlag(IRF_PHYSICAL_DEST) && i->ops[0].number > highest) highest = i->ops[0].number;
        }
    }
    while (ctx->IrTakeCounter(IRC_REGISTER_ID) < highest) {}
    Scheduler scheduler(compiler, cfg, model, policy);
    if (ctx->IrIsOptionOn(kOptionReassociate)) scheduler.ReassociateScalars();
    if (ctx->IrIsOptionOn(kOptionPressureReorder)) cfg->ReorderForPressure();
    if (!scheduler.Run()) ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
}
