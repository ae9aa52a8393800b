// Constant windows while scheduling: the kc projections (constants read from a buffer) reach their
// values through the unit's few constant-cache windows, each a MEM_INIT of register kind CK that
// names a buffer, a first element (a multiple of 16) and a size (16 or 32).
//
// A kc projection is committed when it is ready but takes its window only when its first reader
// issues; it is emitted in that reader's group, after the window's MEM_INIT. Windows belong to a
// clause: at a clause start those opened earlier close, and constants still to be read through
// them get new projections that take windows in the new clause. A reader waits while its constants
// do not fit; with nothing else to issue the clause is ended so that every window is free again.
// When more buffers wait than the unit has windows, a buffer with a single waiting read is first
// read in an earlier group of the clause that has a free position, through a copy into a register
// that the readers read instead; a fresh clause then needs one window fewer.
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

constexpr uint32_t kFlagCrossBlock = 5;   // 0x20: value live across blocks
constexpr uint32_t kFlagTransForced = 11;  // 0x800: issues in the scalar position

int32_t BankOf(const IRInst* projection) { return projection->ops[1].number; }
int32_t ElementOf(const IRInst* projection) { return static_cast<int32_t>(projection->payload[PW_KC_INDEX]); }

// Whether the edge's reader still has to issue (the node issuing now counts as one).
bool Unissued(const SchedEdge* e, const SchedNode* issuing) { return e->to->scheduledCycle < 0 || e->to == issuing; }

}  // namespace

void Scheduler::ResetConstantWindows() {
    windowCount = scIRContext(compiler)->IrTarget()->ConstantWindowCount();
    if (windowCount > kMaxWindows) windowCount = kMaxWindows;
    if (windowCount < 0) windowCount = 0;
    for (int32_t k = 0; k < kMaxWindows; ++k) {
        windowNode[k] = nullptr;
        windowBank[k] = -1;
        windowStart[k] = windowSize[k] = 0;
    }
    Arena* arena = scIRContext(compiler)->IrPassArena();
    constantLoads = new (arena) GrowArray(arena, 4);
    constantBlocked = 0;
    groupMarkers = nullptr;
}

IRInst* Scheduler::UnplacedConstantRead(const IRInst* inst, int32_t i) {
    IRInst* def = inst->SourceDef(i);
    if (!def || !def->IsKcProjection()) return nullptr;
    const IRInst* window = def->SourceDef(1);
    return window && window->IsCkMemInit() ? nullptr : def;
}

bool Scheduler::ConstantsFit(const IRInst* inst, bool clauseStart) {
    int32_t banks[kMaxWindows], starts[kMaxWindows], sizes[kMaxWindows];
    for (int32_t k = 0; k < kMaxWindows; ++k) {
        banks[k] = clauseStart ? -1 : windowBank[k];
        starts[k] = windowStart[k];
        sizes[k] = windowSize[k];
    }
    for (int32_t i = 1; i <= inst->srcCount; ++i) {
        const IRInst* p = UnplacedConstantRead(inst, i);
        if (p && !model->AllocConstantLine(BankOf(p), ElementOf(p), windowCount, banks, starts, sizes)) return false;
    }
    return true;
}

SchedNode* Scheduler::TakeConstantWindow(SchedNode* projection, int32_t at, bool toGroup) {
    IRInst* p = projection->instruction;
    constantLoads->RemoveValue(reinterpret_cast<GrowArray::Word>(projection));
    int32_t k = -1;
    const bool fits =
        model->AllocConstantLine(BankOf(p), ElementOf(p), windowCount, windowBank, windowStart, windowSize, &k);
    if (!fits || k < 0) return nullptr;
    SchedNode* window = windowNode[k];
    if (!window) {
        IRInst* init = IRInst::New(OP_MEM_INIT, compiler);
        init->SetOperandRegNumber(0, k, RK_CK);
        init->ops[0].select = SC_MASK_ALL;
        IROperand bank = p->Operand(1);
        IRInst* bankDef = bank.def;
        bank.def = nullptr;
        init->srcCount = 1;
        init->Operand(1) = bank;
        scRepointSource(init, 1, bankDef, cfg, compiler);
        window = NewNode(init, projection, at);
        init->visitMark = window->arrayIndex;
        window->scheduledCycle = at;
        model->UncountInstruction(window);
        if (toGroup) group.overflow->Push(reinterpret_cast<GrowArray::Word>(window));
        windowNode[k] = window;
    }
    IRInst* init = window->instruction;
    init->payload[PW_WINDOW_BANK] = static_cast<uint32_t>(windowBank[k]);
    init->payload[PW_WINDOW_START] = static_cast<uint32_t>(windowStart[k]);
    init->payload[PW_WINDOW_SIZE] = static_cast<uint32_t>(windowSize[k]);
    IROperand bank = p->Operand(1);
    scRepointSource(p, 1, init, cfg, compiler);
    p->ops[1].number = k;
    p->ops[1].kind = RK_CK;
    p->ops[1].reg = bank.reg;
    // The window's MEM_INIT goes before the projection in the group.
    AddEdge(window, projection, SCHED_EDGE_ORDER, 0);
    projection->addressLink = window->addressLink;
    window->addressLink = projection;
    projection->scheduledCycle = at;
    return window;
}

void Scheduler::IssueConstantRead(SchedNode* projection) {
    SchedNode* window = TakeConstantWindow(projection, cycle, true);
    assert(window && "a constant read issued without a window: its reader passed ConstantsFit");
    if (window) group.overflow->Push(reinterpret_cast<GrowArray::Word>(projection));
}

void Scheduler::RecordGroupMarker(IRInst* last) {
    GroupMarker marker{};
    if (!model->AcceptGroupMarker(&marker)) return;
    Arena* arena = scIRContext(compiler)->IrPassArena();
    if (!groupMarkers) groupMarkers = new (arena) GrowArray(arena, 4);
    auto* record = static_cast<MarkedGroup*>(arena->Alloc(sizeof(MarkedGroup)));
    record->last = last;
    record->cycle = cycle;
    record->marker = marker;
    groupMarkers->Push(reinterpret_cast<GrowArray::Word>(record));
}

void Scheduler::BackfillConstantReads(int32_t limit) {
    // Constants still to be read through the open windows are read again like every other
    // waiting one, so that each buffer the clause still needs counts.
    for (int32_t k = 0; k < windowCount; ++k) {
        if (windowNode[k]) ReloadConstantWindow(windowNode[k], nullptr);
    }
    auto pendingIn = [&](int32_t bank) {
        int32_t n = 0;
        for (uint32_t j = 0; j < constantLoads->Count(); ++j) n += BankOf(constantLoads->PtrAt<SchedNode>(j)->instruction) == bank;
        return n;
    };
    int32_t banks = 0;
    for (uint32_t j = 0; j < constantLoads->Count(); ++j) {
        const int32_t bank = BankOf(constantLoads->PtrAt<SchedNode>(j)->instruction);
        bool seen = false;
        for (uint32_t i = 0; i < j && !seen; ++i) seen = BankOf(constantLoads->PtrAt<SchedNode>(i)->instruction) == bank;
        if (!seen) ++banks;
    }
    if (banks <= windowCount) return;
    const int32_t rounds = limit < banks - windowCount ? limit : banks - windowCount;
    for (int32_t round = 0; round < rounds && groupMarkers; ++round) {
        for (uint32_t j = 0; j < constantLoads->Count(); ++j) {
            SchedNode* pn = constantLoads->PtrAt<SchedNode>(j);
            IRInst* p = pn->instruction;
            // The channels its readers still to issue read.
            uint8_t channels[4] = {};
            for (uint32_t e = 0; pn->successors && e < pn->successors->Count(); ++e) {
                const SchedEdge* edge = pn->successors->PtrAt<SchedEdge>(e);
                if (edge->kind != SCHED_EDGE_DATA || edge->to->scheduledCycle >= 0) continue;
                for (int32_t c = 0; c < 4; ++c) channels[c] |= edge->channels[c];
            }
            const int32_t b = channels[0] + channels[1] + channels[2] + channels[3];
            if (b == 0 || !model->FitsClause(b) || pendingIn(BankOf(p)) > 1) continue;
            int32_t tryBanks[kMaxWindows], tryStarts[kMaxWindows], trySizes[kMaxWindows];
            for (int32_t k = 0; k < kMaxWindows; ++k) {
                tryBanks[k] = windowBank[k];
                tryStarts[k] = windowStart[k];
                trySizes[k] = windowSize[k];
            }
            int32_t k = -1;
            if (!model->AllocConstantLine(BankOf(p), ElementOf(p), windowCount, tryBanks, tryStarts, trySizes, &k) || k < 0)
                continue;
            // A window already open serves only groups from the one that opened it.
            const int32_t opened = windowNode[k] ? windowNode[k]->scheduledCycle : 0;
            // The latest group with a free position in every channel read, or, for one channel,
            // a free scalar position.
            int32_t pick = -1;
            bool scalar = false;
            for (int32_t m = static_cast<int32_t>(groupMarkers->Count()) - 1; m >= 0 && pick < 0; --m) {
                const MarkedGroup* record = groupMarkers->PtrAt<MarkedGroup>(static_cast<uint32_t>(m));
                if (record->cycle < opened) break;
                const GroupMarker& g = record->marker;
                bool covers = true;
                for (int32_t c = 0; c < 4; ++c) covers = covers && (!channels[c] || g.freePosition[c]);
                if (covers) {
                    pick = m;
                } else if (b == 1 && g.freePosition[4]) {
                    pick = m;
                    scalar = true;
                }
            }
            if (pick < 0) continue;
            MarkedGroup* at = groupMarkers->PtrAt<MarkedGroup>(static_cast<uint32_t>(pick));
            groupMarkers->RemoveAt(static_cast<uint32_t>(pick));
            SchedNode* window = TakeConstantWindow(pn, at->cycle, false);
            assert(window && "the window test above accepted the element");
            if (!window) return;
            SchedNode* copyNode = CopyForReaders(pn, channels, -1);
            IRInst* copy = copyNode->instruction;
            // The window (when opened here), the read and the copy join the earlier group after its
            // last instruction.
            IRInst* pos = at->last;
            auto join = [&](IRInst* inst) {
                pos->SetFlag(IRF_JOINED);
                block->InsertAfter(pos, inst);
                pos = inst;
            };
            if (window->scheduledCycle == at->cycle && !window->instruction->block) join(window->instruction);
            join(p);
            join(copy);
            copy->ClearFlag(IRF_JOINED);
            if (scalar) copy->SetFlag(kFlagTransForced);
            // The copy's register is the allocator's to give.
            copy->SetFlag(kFlagCrossBlock);
            copyNode->scheduledCycle = copyNode->earliestCycle = at->cycle;
            model->AddClauseLength(b);
            model->UncountInstruction(copyNode);
            NoteIssued(copyNode);
            ReleaseSuccessors(copyNode);
            break;
        }
    }
}

void Scheduler::ExpireAtClauseEnd(SchedNode* issuing) {
    for (int32_t k = 0; k < windowCount; ++k) {
        SchedNode* window = windowNode[k];
        if (!window || window->scheduledCycle >= cycle) continue;
        windowNode[k] = nullptr;
        windowBank[k] = -1;
        ReloadConstantWindow(window, issuing);
    }
    groupMarkers = nullptr;
}

void Scheduler::ReloadConstantWindow(SchedNode* window, SchedNode* issuing) {
    IRInst* init = window->instruction;
    for (SchedNode* n = window->addressLink; n; n = n->addressLink) {
        bool read = false;
        for (uint32_t e = 0; n->successors && e < n->successors->Count() && !read; ++e) {
            const SchedEdge* edge = n->successors->PtrAt<SchedEdge>(e);
            read = edge->kind == SCHED_EDGE_DATA && Unissued(edge, issuing);
        }
        if (!read) continue;
        // The new projection reads the buffer itself and is committed now: it takes a window when
        // its first reader issues.
        IRInst* p = n->instruction;
        IRInst* clone = p->Clone(compiler);
        clone->block = nullptr;
        clone->prev = clone->next = nullptr;
        clone->StoreSourceDef(1, nullptr, compiler);
        IROperand bank = init->Operand(1);
        IRInst* bankDef = bank.def;
        bank.def = nullptr;
        clone->Operand(1) = bank;
        scRepointSource(clone, 1, bankDef, cfg, compiler);
        clone->SetOperandRegNumber(0, clone->id, RK_KC);
        SchedNode* node = NewNode(clone, n, cycle);
        clone->visitMark = node->arrayIndex;
        Commit(node);
        // Its readers move over; it has issued with latency 0, so none waits longer than before.
        MoveReaders(n, node, issuing, nullptr);
    }
}

void Scheduler::DropUnreadConstants() {
    if (!constantLoads) return;
    for (uint32_t k = 0; k < constantLoads->Count(); ++k) {
        IRInst* p = constantLoads->PtrAt<SchedNode>(k)->instruction;
        for (int32_t i = 1; i <= p->srcCount; ++i) scRepointSource(p, i, nullptr, cfg, compiler);
        p->ClearFlag(IRF_LIVE);
    }
    constantLoads = nullptr;
}
