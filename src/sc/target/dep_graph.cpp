// The scheduler's per-block dependence graph: building it in program order, the backward pass over
// special-register writers, memory accesses and kills, edge latencies, and the block analysis.
#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/target/issue_groups.h"
#include "sc/target/sched_model.h"
#include "sc/target/scheduler.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kFlagCrossBlock = 5;     // 0x20: value live across blocks
constexpr uint32_t kFlagAssignedReg = 6;    // 0x40: register chosen already
constexpr uint32_t kFlagMarkedUrgent = 13;  // 0x2000: leads to a marked instruction
constexpr uint32_t kFlagNoIssue = 15;       // 0x8000: takes no issue slot
constexpr uint32_t kOptionReorder = 44;
constexpr uint32_t kOptionVirtualRegs = 45;
constexpr uint32_t kOptionEitherHalf = 48;
constexpr uint32_t kOptionAltAllocOrder = 95;
constexpr int32_t kRegA = 35, kRegKN = 36, kRegMFN = 37, kRegFT = 85;

bool Option(Compiler* c, uint32_t n) { return scIRContext(c)->IrIsOptionOn(n); }

bool HasDest(const IRInst* inst) { return inst->DestKind() != RK_NONE; }

// Special writer: its writes are ordered against each other and against reads of its register.
bool IsSpecialWriter(const IRInst* inst) {
    // An instruction without a destination is no special writer, even if it is an allocation or
    // has its register chosen.
    if (!HasDest(inst)) return false;
    if (inst->Kind() == OPK_ALLOC || inst->TestFlag(kFlagAssignedReg)) return true;
    const int32_t k = inst->DestKind();
    return k == RK_SR || k == RK_LDS || k == kRegFT || k == kRegA || k == kRegKN || k == kRegMFN;
}

// No node: phi nodes, vertex loads and non-issuing instructions without sources (allocation markers
// excepted).
bool HasNoNode(const IRInst* inst) {
    const int32_t op = inst->Opcode();
    return op == OP_IR_PHI_NODE || op == OP_IR_LOAD_VERTEX ||
           (inst->TestFlag(kFlagNoIssue) && inst->Kind() != OPK_ALLOC && inst->srcCount == 0);
}

bool IsKillKn(const IRInst* inst) {
    return (inst->Kind() == OPK_SCALAR_KILL || inst->Kind() == OPK_KILL) && inst->DestKind() == kRegKN;
}

bool IsMemoryish(int32_t k) {
    return k == OPK_DERIVATIVE || k == OPK_TEXTURE_FETCH || k == OPK_VERTEX_FETCH || k == OPK_LOAD ||
           k == OPK_STORE || k == OPK_DS_LOAD || k == OPK_DS_STORE;
}

// Turns a swizzle into the set of source channels it reads, indexed by the selected channel and
// not by the position. 0x02020100 selects 0, 1, 2, 2 and gives {1, 1, 1, 0}; selectors of 4 and up
// read no channel.
void ReadChannels(uint32_t swizzle, uint8_t out[4]) {
    std::memset(out, 0, 4);
    for (int32_t c = 0; c < 4; ++c) {
        uint32_t s = (swizzle >> (8 * c)) & 0xFF;
        if (s < 4) out[s] = 1;
    }
}

bool AnyChannel(const uint8_t ch[4]) { return ch[0] | ch[1] | ch[2] | ch[3]; }

// Destination register key of the backward pass's table.
bool SameRegister(const IRInst* a, const IRInst* b) {
    return a->ops[0].number == b->ops[0].number && a->DestKind() == b->DestKind();
}

// At most one entry can match, because BackwardPass removes the old writer of a register before it
// adds the new one.
SchedNode* Latest(GrowArray* table, const IRInst* inst) {
    for (uint32_t i = 0; i < table->Count(); ++i) {
        SchedNode* n = table->PtrAt<SchedNode>(i);
        if (SameRegister(n->instruction, inst)) return n;
    }
    return nullptr;
}

GrowArray* NewArray(Arena* arena, uint32_t capacity) { return new (arena) GrowArray(arena, capacity); }

}  // namespace

int32_t scSchedOperandCount(const IRInst* inst) {
    // Operands past the descriptor's own (a partial write's previous value, a store's memory
    // before it) are read too.
    const int32_t n = inst->SourceCount();
    return inst->srcCount > n ? inst->srcCount : n;
}

Scheduler::Scheduler(Compiler* c, CFG* g, SchedModel* m, SchedPolicy* p) : compiler(c), cfg(g), model(m), policy(p) {
    Arena* arena = scIRContext(c)->IrPassArena();
    boundaryNodes = NewArray(arena, 2);
    nodes = NewArray(arena, 2);
    // A target that sets no limit of its own gets 1024 fetch levels, which also selects the
    // model's quotas in SetFetchQuota.
    if (Target* t = scIRContext(c)->IrTarget()) levelLimit = t->schedNumber > 0 ? t->schedNumber : 1024;
}

// Links the edge into both nodes but does not raise pendingPredecessors: AnalyseBlock counts that
// later for the edges of BuildGraph. All four channels start as carried, and callers that know
// better overwrite them.
SchedEdge* Scheduler::AddEdge(SchedNode* from, SchedNode* to, int32_t kind, int32_t latency) {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    // Arena memory reads as zero: every field not set here starts at 0.
    SchedEdge* e = static_cast<SchedEdge*>(arena->Alloc(sizeof(SchedEdge)));
    e->from = from;
    e->to = to;
    e->kind = kind;
    e->latency = latency;
    std::memset(e->channels, 1, sizeof e->channels);
    if (!from->successors) from->successors = NewArray(arena, 2);
    from->successors->Push(reinterpret_cast<GrowArray::Word>(e));
    // While BuildGraph reads a node's operands, edges into that node are parked in gathered_; the
    // node's predecessors stay null until TakeGatheredPredecessors runs.
    if (to == gathering_) {
        gathered_->Push(reinterpret_cast<GrowArray::Word>(e));
        return e;
    }
    if (!to->predecessors) to->predecessors = NewArray(arena, 2);
    to->predecessors->Push(reinterpret_cast<GrowArray::Word>(e));
    return e;
}

// Ends the gathering started by BuildGraph. The count in later reserves room for edges still to
// come; with nothing gathered the array is left null, and AddEdge makes one when it is needed.
void Scheduler::TakeGatheredPredecessors(SchedNode* node, uint32_t later) {
    const uint32_t n = gathered_->Count();
    gathering_ = nullptr;
    if (n == 0) return;
    // One array of the size the node needs: doubling from two would leave the smaller ones behind
    // in the arena for every node of a long block.
    GrowArray* preds = NewArray(scIRContext(compiler)->IrPassArena(), n + later);
    for (uint32_t k = 0; k < n; ++k) preds->Push(gathered_->At(k));
    gathered_->Clear();
    node->predecessors = preds;
}

SchedEdge* Scheduler::FindEdge(const SchedNode* from, const SchedNode* to, int32_t kind) {
    if (!from->successors) return nullptr;
    for (uint32_t i = 0; i < from->successors->Count(); ++i) {
        SchedEdge* e = from->successors->PtrAt<SchedEdge>(i);
        if (e->to == to && e->kind == kind) return e;
    }
    return nullptr;
}

// Raises the reader counts and pendingPredecessors at once, which AnalyseBlock does for the edges
// of BuildGraph. It is therefore for edges added after the analysis; used before it, the edge
// would be counted twice.
SchedEdge* Scheduler::AddDataEdge(SchedNode* from, SchedNode* to, int32_t operand, int32_t subOperand,
                                  const uint8_t channels[4]) {
    SchedEdge* e = AddEdge(from, to, SCHED_EDGE_DATA, EdgeLatency(from->instruction, to->instruction, operand, 0));
    e->operand = operand;
    e->subOperand = subOperand;
    std::memcpy(e->channels, channels, sizeof e->channels);
    e->fromMemory = from->instruction && policy->IsMemoryAccess(from->instruction);
    for (int32_t c = 0; c < 4; ++c) from->channelReaders[c] += channels[c];
    ++to->pendingPredecessors;
    return e;
}

// Adds a node to a graph that is already built. A pattern lends it the height, fetch level and
// successor counts that AnalyseBlock computed, so that the new node can be ranked without another
// analysis.
SchedNode* Scheduler::NewNode(IRInst* inst, const SchedNode* pattern, int32_t earliestCycle) {
    SchedNode* n = new (scIRContext(compiler)->IrPassArena()) SchedNode();
    n->instruction = inst;
    n->issueClass = model->IssueClass(inst);
    if (pattern) {
        n->fetchLevel = pattern->fetchLevel;
        n->index = pattern->index;
        n->height = pattern->height;
        n->eitherSuccessors = pattern->eitherSuccessors;
        n->vectorSuccessors = pattern->vectorSuccessors;
        n->scalarSuccessors = pattern->scalarSuccessors;
    }
    n->earliestCycle = earliestCycle;
    // Taken before the push, so it equals the node's own position in nodes.
    n->arrayIndex = NodeCount();
    nodes->Push(reinterpret_cast<GrowArray::Word>(n));
    model->CountInstruction(n);
    return n;
}

// A definition inside the block is found through visitMark, the index BuildGraph stored when it
// passed the instruction. Other definitions get one boundary node each, placed at cycle 0; these
// stand outside nodes, so AnalyseBlock does not visit them as nodes of the block.
SchedNode* Scheduler::NodeForDefinition(IRInst* def) {
    if (def->block == block && !HasNoNode(def) && def->IsLive()) return Node(def->visitMark);
    for (int32_t i = 0; i < BoundaryCount(); ++i) {
        if (Boundary(i)->instruction == def) return Boundary(i);
    }
    SchedNode* n = new (scIRContext(compiler)->IrPassArena()) SchedNode();
    n->instruction = def;
    n->scheduledCycle = 0;
    n->arrayIndex = BoundaryCount();
    boundaryNodes->Push(reinterpret_cast<GrowArray::Word>(n));
    return n;
}

int32_t Scheduler::EdgeLatency(IRInst* from, IRInst* to, int32_t operand, int32_t kind) {
    if (kind == SCHED_EDGE_ORDER) return 1;
    if (kind != SCHED_EDGE_DATA) return 0;
    int32_t latency;
    // The model has the first say; the rules below apply only when it gives no latency for the
    // pair.
    if (model->DataLatency(from, to, operand, &latency)) return latency;
    if (from->Kind() == OPK_ALLOC || from->IsKcProjection() || to->Kind() == OPK_MIX) return 0;
    if (to->Kind() == OPK_PROJECTION && !to->IsIndexProjection()) return 0;
    if (to->IsPresub() && IsMemoryish(from->Kind())) return 0;
    // By default a result can be read one full group width after its definition.
    return model->GroupWidth();
}

// Adds the edges for one source. With subOperand 0, user is the node's own instruction. Otherwise
// user is a pre-subtract, mix or projection that operand reads through, and subOperand selects its
// source; sources count from 1, so 0 is free to mean none.
void Scheduler::AddSourceEdges(SchedNode* node, IRInst* user, int32_t operand, int32_t subOperand) {
    const int32_t idx = subOperand ? subOperand : operand;
    IRInst* def = user->SourceDef(idx);
    if (!def) return;
    if (user->TestFlag(IRF_PREVIOUS_VALUE) && idx == user->srcCount) {
        // Partial writes stay in program order behind the value they extend, also when the
        // scheduler assigns registers: it leaves partial writes to the allocator.
        SchedNode* extended = NodeForDefinition(def);
        extended->extendedInPlace = true;
        SchedEdge* e = AddEdge(extended, node, SCHED_EDGE_CHANNEL,
                               EdgeLatency(def, node->instruction, operand, SCHED_EDGE_CHANNEL));
        for (int32_t c = 0; c < 4; ++c) e->channels[c] = user->WritesChannel(c) ? 1 : 0;
        return;
    }
    uint8_t wanted[4];
    ReadChannels(user->Swizzle(idx), wanted);
    if (subOperand) {
        // Only the inner channels that the outer read passes through.
        uint8_t outer[4];
        ReadChannels(node->instruction->Swizzle(operand), outer);
        uint8_t through[4] = {};
        for (int32_t c = 0; c < 4; ++c) {
            uint32_t s = (user->Swizzle(idx) >> (8 * c)) & 0xFF;
            // The outer read picks positions of the inner result, and the inner swizzle maps them
            // to source channels. If the outer read needs only channel 0 and the inner swizzle
            // selects channel 1 there, only through[1] is set.
            if (outer[c] && s < 4) through[s] = 1;
        }
        std::memcpy(wanted, through, 4);
    }
    if (!AnyChannel(wanted)) {
        // A source that reads no channel still names its definition: it is ordered after it and
        // keeps it alive.
        SchedEdge* e = AddEdge(NodeForDefinition(def), node, SCHED_EDGE_DATA, 0);
        e->operand = operand;
        e->subOperand = subOperand;
        std::memset(e->channels, 0, sizeof e->channels);
        return;
    }
    SchedEdge* made[8];
    int32_t madeCount = 0;
    // Walks from the newest definition back through partial writes until each wanted channel has a
    // supplier. If x and y are wanted and the newest write covers only y, it gets an edge for y
    // and the value before it is asked for x.
    for (IRInst* d = def; d && AnyChannel(wanted) && d->Kind() != OPK_UNDEFINED;) {
        // Channels d leaves to its previous value are found there only when that value is read
        // through the identity; otherwise d supplies them.
        bool passesThrough = d->TestFlag(IRF_PREVIOUS_VALUE) && d->PreviousValueDef();
        for (int32_t c = 0; c < 4 && passesThrough; ++c) {
            if (wanted[c] && !d->WritesChannel(c) && d->SwizzleByte(d->srcCount, c) != static_cast<uint32_t>(c))
                passesThrough = false;
        }
        uint8_t carried[4];
        // When the previous value cannot be reached, d is charged with all the channels still
        // wanted, and the walk ends below.
        for (int32_t c = 0; c < 4; ++c) carried[c] = wanted[c] && (d->WritesChannel(c) || !passesThrough) ? 1 : 0;
        if (AnyChannel(carried)) {
            SchedEdge* e = AddEdge(NodeForDefinition(d), node, SCHED_EDGE_DATA,
                                   EdgeLatency(d, node->instruction, operand, SCHED_EDGE_DATA));
            e->operand = operand;
            e->subOperand = subOperand;
            std::memcpy(e->channels, carried, 4);
            IRInst* memorySide = d;
            // A plain projection only passes on part of another result, so the instruction behind
            // it decides whether the value comes from memory.
            if (d->Kind() == OPK_PROJECTION && d->srcCount > 0 && !d->IsIndexProjection() && !d->IsKcProjection())
                memorySide = d->SourceDef(1) ? d->SourceDef(1) : d;
            e->fromMemory = !user->TestFlag(kFlagNoIssue) && policy->IsMemoryAccess(memorySide);
            // Through a pre-subtract or mix only some of the operand's channels were followed:
            // its other readers may still need the newer definition.
            if (madeCount == 0 && d != def && subOperand == 0) {
                scRepointSource(user, idx, d, cfg, compiler);
                IROperand& op = user->Operand(idx);
                op.reg = d->ops[0].reg;
                op.number = d->ops[0].number;
                op.kind = d->DestKind();
            }
            if (madeCount < 8) made[madeCount++] = e;
            // Channels that have found their supplier must not be matched again by an older
            // definition.
            for (int32_t c = 0; c < 4; ++c) wanted[c] = wanted[c] && !carried[c];
        }
        if (!passesThrough) break;
        d = d->PreviousValueDef();
    }
    // Overlapping partial definitions read by one operand stay in order: older before newer.
    for (int32_t i = 0; i < madeCount; ++i) {
        for (int32_t j = i + 1; j < madeCount; ++j) {
            IRInst* newer = made[i]->from->instruction;
            IRInst* older = made[j]->from->instruction;
            uint8_t common[4];
            // The made array runs from newest to oldest, so entry j is older than entry i. If both
            // write a common channel, swapping them would leave the older value in the register
            // for this reader.
            for (int32_t c = 0; c < 4; ++c) common[c] = newer->WritesChannel(c) && older->WritesChannel(c) ? 1 : 0;
            if (!AnyChannel(common)) continue;
            SchedEdge* e = AddEdge(made[j]->from, made[i]->from, SCHED_EDGE_CHANNEL, 0);
            std::memcpy(e->channels, common, 4);
        }
    }
}

// Creates nodes in program order, so a definition earlier in the block has its visitMark before
// its readers look it up. Nodes are appended without clearing the array, so ReleaseGraph must run
// between two blocks.
void Scheduler::BuildGraph(Block* b) {
    block = b;
    Arena* arena = scIRContext(compiler)->IrPassArena();
    allocNodes = NewArray(arena, 2);
    fixedNodes = NewArray(arena, 2);
    killNodes = NewArray(arena, 2);
    backwardNodes_ = NewArray(arena, 2);
    if (!gathered_) gathered_ = NewArray(arena, 16);
    needsBackwardPass_ = false;
    const bool reorder = Option(compiler, kOptionReorder);
    const bool virtualRegs = Option(compiler, kOptionVirtualRegs);
    const bool indexThroughProjection = scIRContext(compiler)->IrTarget()->Query75();
    SchedNode* lastSrWriter = nullptr;
    for (IRInst* inst = b->FirstInst(); inst; inst = inst->NextInst()) {
        if (inst->Kind() == OPK_ENTRY || inst->Kind() == OPK_EXIT || !inst->IsLive()) continue;
        inst->ClearFlag(IRF_GROUP_START);
        inst->visitMark = 0;
        if (HasNoNode(inst)) {
            if (HasDest(inst) && scRegKindIsGpr(inst->DestKind()) && !inst->TestFlag(IRF_FIXED_DEST) &&
                inst->Kind() != OPK_UNDEFINED && !inst->TestFlag(kFlagAssignedReg) &&
                (inst->TestFlag(kFlagCrossBlock) || !virtualRegs)) {
                // These instructions get no node and so are not scheduled, but their result still
                // needs a register number, which is taken fresh from the counter.
                inst->ops[0].number = scIRContext(compiler)->IrTakeCounter(IRC_REGISTER_ID) + 1;
            }
            continue;
        }
        SchedNode* node = new (arena) SchedNode();
        node->instruction = inst;
        node->arrayIndex = NodeCount();
        inst->visitMark = NodeCount();
        nodes->Push(reinterpret_cast<GrowArray::Word>(node));
        if (IsSpecialWriter(inst)) needsBackwardPass_ = true;

        // The edges into the node made while its operands are read are gathered first, so that its
        // predecessor array is made once at its size (with room for the order edge below).
        gathering_ = node;
        bool readsSr = false;
        bool readsSpecial = false;
        for (int32_t i = 1, operands = scSchedOperandCount(inst); i <= operands; ++i) {
            AddSourceEdges(node, inst, i, 0);
            IRInst* def = inst->SourceDef(i);
            if (!def) continue;
            if (def->DestKind() == RK_SR) readsSr = true;
            if (IsSpecialWriter(def)) readsSpecial = true;
            const bool through = def->IsPresub() || def->Kind() == OPK_MIX ||
                                 (def->IsIndexProjection() && indexThroughProjection);
            if (!through) continue;
            IRInst* inner = def;
            // A mix may itself read a pre-subtract; the registers really read are then the sources
            // of that inner instruction.
            if (def->Kind() == OPK_MIX && def->SourceDef(1) && def->SourceDef(1)->IsPresub()) inner = def->SourceDef(1);
            for (int32_t j = 1, m = inner->SourceCount(); j <= m; ++j) AddSourceEdges(node, inner, i, j);
        }
        // Tested before lastSrWriter is updated, so an instruction that both reads and writes such
        // a register depends on the previous writer and not on itself.
        if (readsSr && lastSrWriter) AddEdge(lastSrWriter, node, SCHED_EDGE_SR, 0);
        if (inst->DestKind() == RK_SR) lastSrWriter = node;
        // Without the reorder option each node is chained behind the one before it, which keeps
        // program order. The chain is interrupted after an allocation marker.
        SchedNode* prev = !reorder && node->arrayIndex > 0 ? Node(node->arrayIndex - 1) : nullptr;
        if (prev && prev->instruction->Kind() == OPK_ALLOC) prev = nullptr;
        // Has to come before the projection search below, which reads node->predecessors.
        TakeGatheredPredecessors(node, prev ? 1 : 0);

        if (scIndexVariantIs2(inst->OperandIndexingCode(0)) && inst->Kind() != OPK_PROJECTION && node->predecessors) {
            SchedNode* projection = nullptr;
            for (uint32_t k = 0; k < node->predecessors->Count() && !projection; ++k) {
                SchedNode* from = node->predecessors->PtrAt<SchedEdge>(k)->from;
                if (from->instruction->IsIndexProjection()) projection = from;
            }
            for (uint32_t k = 0; projection && k < node->predecessors->Count(); ++k) {
                SchedNode* from = node->predecessors->PtrAt<SchedEdge>(k)->from;
                // Puts the node's other inputs before the projection, so none of them still has to
                // be scheduled between the projection and the node. The new edges go into the
                // projection's predecessors, so the array being walked does not change.
                if (from != projection) AddEdge(from, projection, SCHED_EDGE_INDEX, 0);
            }
        }
        // The nodes the backward pass has work for (with no kill in the block): the others make no
        // edge there, and a long block has few of these.
        if (readsSpecial || readsSr || inst->DestKind() == RK_SR || IsSpecialWriter(inst) ||
            inst->TestFlag(IRF_FIXED_DEST) || IsKillKn(inst) || policy->IsMemoryAccess(inst) ||
            model->IsSpecialDest(inst)) {
            backwardNodes_->Push(reinterpret_cast<GrowArray::Word>(node));
        }
        if (inst->Kind() == OPK_ALLOC) allocNodes->Push(reinterpret_cast<GrowArray::Word>(node));
        if (inst->TestFlag(IRF_FIXED_DEST)) fixedNodes->Push(reinterpret_cast<GrowArray::Word>(node));
        if (IsKillKn(inst)) killNodes->Push(reinterpret_cast<GrowArray::Word>(node));
        // Uses the slot reserved by TakeGatheredPredecessors, and comes late so that a mere order
        // edge is not taken for an input in the projection step above.
        if (prev) AddEdge(prev, node, SCHED_EDGE_ORDER, 1);
    }
    if (needsBackwardPass_) BackwardPass();
}

// Walks from the last node to the first, so that latest holds, for each special register, the
// nearest writer after the current node. For W1, R, W2 on one register, R gets an edge to W2, then
// W1 gets one to W2 and replaces it in the table.
void Scheduler::BackwardPass() {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    GrowArray* latest = NewArray(arena, 16);
    SchedNode* laterSr = nullptr;
    const bool altAllocOrder = Option(compiler, kOptionAltAllocOrder);
    const bool reorder = Option(compiler, kOptionReorder);
    Target* target = scIRContext(compiler)->IrTarget();
    const bool killsBeforeFixed = target->Query72();
    // The position marker, and the export marker once its export count (less one, as the marker
    // keeps it) reaches the target's threshold: position writes then go before it.
    SchedNode* posMarker = nullptr;
    SchedNode* exportMarker = nullptr;
    for (uint32_t i = 0; i < allocNodes->Count(); ++i) {
        SchedNode* a = allocNodes->PtrAt<SchedNode>(i);
        const int32_t op = a->instruction->Opcode();
        if (op == OP_IR_ALLOC_POS) posMarker = a;
        if ((op == OP_IR_ALLOC_COLOR || op == OP_IR_ALLOC_INTERP) &&
            static_cast<int32_t>(a->instruction->payload[0]) >= target->schedExportA) {
            exportMarker = a;
        }
    }
    // A kill orders every memory access that no ordered reader follows, which takes a walk over all
    // nodes; without one, only the nodes BuildGraph noted have anything to do here.
    const bool everyNode = !killNodes->IsEmpty();
    const int32_t walked = everyNode ? NodeCount() : static_cast<int32_t>(backwardNodes_->Count());
    for (int32_t n = walked - 1; n >= 0; --n) {
        SchedNode* h = everyNode ? Node(n) : backwardNodes_->PtrAt<SchedNode>(static_cast<uint32_t>(n));
        IRInst* inst = h->instruction;
        if (IsSpecialWriter(inst)) {
            if (SchedNode* j = Latest(latest, inst)) {
                AddEdge(h, j, SCHED_EDGE_ORDER, EdgeLatency(inst, j->instruction, 0, SCHED_EDGE_ORDER));
                latest->RemoveValue(reinterpret_cast<GrowArray::Word>(j));
            }
            latest->Push(reinterpret_cast<GrowArray::Word>(h));
        }
        for (int32_t i = 1, operands = scSchedOperandCount(inst); i <= operands; ++i) {
            IRInst* def = inst->SourceDef(i);
            if (!def || !IsSpecialWriter(def)) continue;
            SchedNode* j = Latest(latest, def);
            // The read must come before the next write of that register. An instruction that reads
            // and writes the same register finds itself in the table and is skipped.
            if (j && j != h) AddEdge(h, j, SCHED_EDGE_ANTI, 0);
        }
        const bool memory = policy->IsMemoryAccess(inst);
        if (memory) {
            for (uint32_t k = 0; k < allocNodes->Count(); ++k) {
                SchedNode* a = allocNodes->PtrAt<SchedNode>(k);
                // Under the order chain an earlier allocation already precedes the access: an edge
                // back to it would close a cycle, and the nodes on it would never be scheduled.
                if (a != h && (reorder || a->arrayIndex > h->arrayIndex)) AddEdge(h, a, SCHED_EDGE_MEMORY, 0);
            }
        }
        if (killsBeforeFixed && IsKillKn(inst)) {
            for (uint32_t k = 0; k < fixedNodes->Count(); ++k) {
                // Where the target asks for it, kills are placed before the instructions with a
                // fixed destination.
                SchedNode* f = fixedNodes->PtrAt<SchedNode>(k);
                if (f != h) AddEdge(h, f, SCHED_EDGE_ORDER, 1);
            }
        }
        if (posMarker && posMarker != h && altAllocOrder && inst->TestFlag(IRF_FIXED_DEST) &&
            !model->IsSpecialDest(inst)) {
            AddEdge(h, posMarker, SCHED_EDGE_ANTI, 0);
        }
        if (exportMarker && exportMarker != h && !altAllocOrder && model->IsSpecialDest(inst)) {
            AddEdge(h, exportMarker, SCHED_EDGE_ANTI, 0);
        }
        if (inst->DestKind() == RK_SR) {
            // Chains the writers of this register kind in program order, whatever register number
            // they write.
            if (laterSr) AddEdge(h, laterSr, SCHED_EDGE_SR, 0);
            laterSr = h;
        }
        for (int32_t i = 1, operands = scSchedOperandCount(inst); i < operands; ++i) {
            IRInst* def = inst->SourceDef(i);
            if (def && def->DestKind() == RK_SR && laterSr && laterSr != h) {
                AddEdge(h, laterSr, SCHED_EDGE_SR, 0);
                break;
            }
        }
        if (IsKillKn(inst)) {
            h->hasOrderedReader = true;
            continue;
        }
        // Only a kill makes an ordered reader: without one the walk over the successors would find
        // none, and no edge to a kill is made below.
        if (!everyNode) continue;
        // The mark travels backward from the kills: a node has it if one of its successors leads
        // to a kill. The walk runs from the end, so successors later in the block have their mark
        // by now.
        for (uint32_t k = 0; h->successors && k < h->successors->Count(); ++k) {
            if (h->successors->PtrAt<SchedEdge>(k)->to->hasOrderedReader) h->hasOrderedReader = true;
        }
        if (memory && !h->hasOrderedReader) {
            // An access that no kill depends on is moved behind all the kills. The mark test is
            // needed because an access that leads to a kill would otherwise get an edge back from
            // it and close a cycle. A fetch whose result is tested by the kill stays in front.
            for (uint32_t k = 0; k < killNodes->Count(); ++k) AddEdge(killNodes->PtrAt<SchedNode>(k), h, SCHED_EDGE_ANTI, 0);
        }
    }
}

// Runs once per block after BuildGraph and fills in what the scheduler ranks nodes by. Heights,
// levels and urgency flow from readers to definitions, so the walk goes backward; a second run
// would add to the counts already made.
void Scheduler::AnalyseBlock(int32_t liveInCount) {
    const int32_t count = NodeCount();
    Arena* arena = scIRContext(compiler)->IrPassArena();
    // One word per node holds the set of later nodes that depend on it, directly or through
    // others; an empty block still allocates one word.
    uint32_t* window = static_cast<uint32_t*>(arena->AllocZeroed(count > 0 ? count : 1, sizeof(uint32_t)));
    uint32_t resources[8] = {};
    int32_t levelCounts[4] = {};
    int32_t maxLevel = 0;
    int32_t memCount = 0;
    maxHeight = 0;
    dependentFetches = false;
    const bool eitherOption = Option(compiler, kOptionEitherHalf);
    const bool marksUrgent = !Option(compiler, kOptionAltAllocOrder) && cfg && (cfg->flags & 1u);
    for (int32_t n = count - 1; n >= 0; --n) {
        SchedNode* node = Node(n);
        IRInst* inst = node->instruction;
        node->eitherHalf = eitherOption && model->CanUseOtherForm(node);
        node->issueClass = model->IssueClass(inst);
        model->AdjustNode(node);
        model->ChooseResultChannel(node);
        model->CountInstruction(node);
        for (uint32_t k = 0; node->successors && k < node->successors->Count(); ++k) {
            SchedEdge* e = node->successors->PtrAt<SchedEdge>(k);
            SchedNode* s = e->to;
            ++s->pendingPredecessors;
            // Height is the longest latency path to the end of the block. A node with successors
            // of height 4 and 6, reached with latencies 4 and 1, gets max(8, 7) = 8.
            if (s->height + e->latency > node->height) node->height = s->height + e->latency;
            const int32_t d = s->index - n;
            // The index is set at the end of a node's visit, so this passes over successors that
            // do not lie later in the block.
            if (s->index <= n) continue;
            // Bit k: node n + k + 1 depends on n. The window looks 32 nodes ahead.
            if (d < 32) {
                // Shifting moves the successor's own dependents into this node's frame, and bit d
                // - 1 stands for the successor. With d = 3 the successor is bit 2, and the node
                // right after it moves from bit 0 to bit 3.
                window[n] |= window[s->index] << d | 1u << (d - 1);
            } else if (d == 32) {
                // A shift by 32 is undefined for a 32-bit word, and nothing the successor reaches
                // would fit in the window anyway.
                window[n] |= 1u << 31;
            }
        }
        if (node->height > maxHeight) maxHeight = node->height;
        if (node->fetchLevel > maxLevel) maxLevel = node->fetchLevel;
        // Levels count from 0, so a limit of 4 accepts levels 0 to 3.
        if (maxLevel >= levelLimit) scIRContext(compiler)->IrFail(SC_ERR_FETCH_LEVEL_LIMIT);
        const bool memory = IsMemoryNode(node);
        if (memory) {
            if (node->fetchLevel < 4) ++levelCounts[node->fetchLevel];
            if (node->fetchLevel > 0) dependentFetches = true;
            if (inst->Kind() != OPK_EXPORT && inst->Kind() != OPK_EXPORT_RING) ++memCount;
            const int32_t resource = static_cast<int32_t>(inst->payload[PW_RESOURCE_INDEX]);
            const int32_t k = inst->Kind();
            if ((k == OPK_DERIVATIVE || k == OPK_FETCH_SPECIAL || k == OPK_TEXTURE_FETCH) && resource >= 256)
                scIRContext(compiler)->IrFail(SC_ERR_RESOURCE_INDEX);
            // One bit per resource index, so repeated use counts once: index 37 sets bit 5 of word
            // 1. The popcount after the loop gives the number of distinct resources.
            if (resource >= 0 && resource < 256) resources[resource >> 5] |= 1u << (resource & 31);
        }
        node->index = n;
        // Urgency starts at kills and, when enabled, at marked instructions, and is handed back
        // over data edges below, so that what they need is urgent too.
        if ((marksUrgent && inst->TestFlag(kFlagMarkedUrgent)) || IsKillKn(inst)) node->urgent = true;
        for (uint32_t k = 0; node->predecessors && k < node->predecessors->Count(); ++k) {
            SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(k);
            if (e->kind != SCHED_EDGE_DATA) continue;
            SchedNode* p = e->from;
            for (int32_t c = 0; c < 4; ++c) p->channelReaders[c] += e->channels[c];
            if (node->urgent) p->urgent = true;
            int32_t level = node->fetchLevel;
            // The level counts the memory accesses that follow on a data path. If fetch A feeds an
            // addition that feeds fetch C, then C has level 0, while the addition and A have level
            // 1. Ordered accesses do not take the increment.
            if (memory && !(p->instruction && policy->IsOrderedAccess(p->instruction))) ++level;
            if (level > p->fetchLevel) p->fetchLevel = level;
        }
        // The set bits of the window only, lowest first.
        for (uint32_t bits = window[n]; bits != 0; bits &= bits - 1) {
            const int32_t k = __builtin_ctz(bits);
            // The window may reach past the last node of a short block.
            if (n + k + 1 >= count) continue;
            SchedNode* m = Node(n + k + 1);
            if (m->eitherHalf) {
                ++node->eitherSuccessors;
            } else if (m->issueClass == SCHED_VECTOR) {
                ++node->vectorSuccessors;
            } else if (m->issueClass == SCHED_SCALAR) {
                ++node->scalarSuccessors;
            }
        }
    }
    estimatedCycles = model->EstimatedCycles();
    // True when the issue slots, rather than the longest dependence chain, set the length of the
    // block.
    resourceBound = estimatedCycles >= maxHeight;
    int32_t distinct = 0;
    for (uint32_t w : resources) distinct += __builtin_popcount(w);
    blockMemory = memCount;
    SetFetchQuota(levelCounts, maxLevel, distinct, liveInCount);
    // Adds up over the blocks analysed, while blockMemory holds this block alone.
    totalMemory += memCount;
}

// Sets how many fetches may go together. A small level limit is shared out from the sizes of the
// levels; otherwise the model supplies the quota. pressureMode is chosen here as well and can
// change the result.
void Scheduler::SetFetchQuota(const int32_t* levelCounts, int32_t maxLevel, int32_t distinct, int32_t liveInCount) {
    if (levelLimit < 5) {
        int32_t sorted[4] = {};
        const int32_t levels = maxLevel < 3 ? maxLevel + 1 : 4;
        for (int32_t i = 0; i < levels; ++i) sorted[i] = levelCounts[i];
        for (int32_t i = 0; i < levels; ++i) {
            for (int32_t j = i + 1; j < levels; ++j) {
                if (sorted[j] > sorted[i]) {
                    int32_t t = sorted[i];
                    sorted[i] = sorted[j];
                    sorted[j] = t;
                }
            }
        }
        const int32_t l1 = sorted[0], l2 = sorted[1], l3 = sorted[2];
        // The widest level may be split into r parts, as r - 1 levels are left beyond those in
        // use. With limit 4 and maxLevel 2, r is 2.
        const int32_t r = levelLimit - maxLevel;
        int32_t quota;
        if (r - 1 > 0) {
            quota = l1 / r > l2 ? l1 / r : l2;
            // Rounds the division up and keeps at least the second widest level whole. For l1 = 5,
            // l2 = 2 and r = 2, the quota goes from 2 to 3.
            if (r * quota < l1) ++quota;
            if (r - 1 == 2 && l1 < 2 * l2) {
                // With two spare levels, it can be better to split both wide levels in half. For
                // sizes 9, 8 and 2 the quota above is 8; here lower starts at 4, is rounded up to
                // 5 and replaces it.
                int32_t lower = l3 > l1 / 2 ? l3 : l1 / 2;
                if (2 * lower < l1) ++lower;
                if (lower < quota) quota = lower;
            }
        } else {
            quota = l1;
        }
        pressureMode = model->PreferPressureOrder(l1, maxHeight, estimatedCycles, liveInCount, blockMemory);
        // The computed quota takes effect below 1024 only under pressure mode, or when fetches
        // depend on each other and use at least 7 distinct resources. With 6 resources and no
        // pressure, a quota of 3 becomes 1024.
        int32_t floor = pressureMode ? 1 : dependentFetches ? (distinct < 7 ? 1024 : 1) : 1024;
        fetchQuota = quota > floor ? quota : floor;
        return;
    }
    int32_t widest = 0;
    for (int32_t i = 0; i < 4; ++i) widest = levelCounts[i] > widest ? levelCounts[i] : widest;
    fetchQuota = model->FetchQuota();
    pressureMode = model->PreferPressureOrder(widest, maxHeight, estimatedCycles, liveInCount, blockMemory);
    if (pressureMode) fetchQuota = model->PressureFetchQuota();
}

// Starts new arrays instead of emptying the old ones, whose memory stays with the pass arena. Node
// indices begin at 0 again for the next BuildGraph.
void Scheduler::ReleaseGraph() {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    nodes = NewArray(arena, 2);
    boundaryNodes = NewArray(arena, 2);
    block = nullptr;
}
