// Clause repair of the unified units after allocation changed the program (target slot 117), and
// the forwarding copies a group needs when it reads results of the group just before it (slot
// 120 and scInsertSourceCopies).
//
// An ALU clause holds at most 32 groups and 128 instruction slots; a fetch clause at most eight
// fetches. Copies, reloads and removed moves move the counts, so the limits are checked again and
// a group that would pass them starts a new clause. Address registers do not outlive a clause:
// where a clause now reads a load made in an earlier one, the load is made again at its start.
#include "sc/target/unified_ra.h"

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/liveness.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/issue_groups.h"
#include "sc/target/reg_alloc.h"
#include "sc/target/sched_model.h"
#include "sc/target/target.h"

namespace {

constexpr int32_t CLAUSE_GROUPS = 32;
constexpr int32_t CLAUSE_SLOTS = 128;
constexpr int32_t FETCH_CLAUSE = 8;

bool IsMarker(const IRInst* i) { return i->Kind() == OPK_ENTRY || i->Kind() == OPK_EXIT; }

bool IsFetchLike(const IRInst* i) { return i->IsMemoryOrDerivative() || i->Opcode() == OP_CB_LOAD; }

bool IsAluMember(const IRInst* i) { return i->IsLive() && (i->IsChannelwiseKind() || i->Kind() == OPK_LDS_READ); }

bool GroupHas(IRInst* head, IRInst* tail, bool (*test)(const IRInst*)) {
    for (IRInst* i = head;; i = i->NextInst()) {
        if (test(i)) return true;
        if (i == tail) return false;
    }
}

bool StartsClause(const IRInst* i) { return i->TestFlag(IRF_GROUP_START); }

// A clone of inst placed before `before`, reading what inst reads (uses counted), out of every
// group and clause.
IRInst* CloneBefore(IRInst* inst, IRInst* before, Compiler* compiler) {
    IRInst* clone = inst->Clone(compiler);
    clone->users = nullptr;
    clone->valueRecords = nullptr;
    for (int32_t j = 1; j <= clone->srcCount; ++j) {
        IRInst* def = clone->SourceDef(j);
        clone->StoreSourceDef(j, nullptr, compiler);
        if (def) clone->SetSourceDef(j, def, true, compiler);
    }
    clone->ClearFlag(IRF_JOINED);
    clone->ClearFlag(IRF_GROUP_START);
    clone->SetFlag(IRF_LIVE);
    clone->block = before->block;
    clone->LinkBefore(before);
    return clone;
}

bool SameAddress(const IRInst* a, const IRInst* b) {
    return a->Opcode() == b->Opcode() && a->SourceDef(1) == b->SourceDef(1) && a->Swizzle(1) == b->Swizzle(1);
}

// Address registers hold their loads until the clause ends. A clause that allocation split (or
// spill code moved a reader into) can read an index projection whose load lies in an earlier
// clause: the load is done again before the clause's first group, and the reader reads a
// projection of the new load. A load of the same address already in the clause serves instead.
void RenewAddressLoads(Block* b, Compiler* compiler) {
    constexpr int32_t kChannels = 16;  // address registers x channels the loads here name
    IRInst* loaded[kChannels] = {};
    struct Renewed {
        IRInst* projection;
        IRInst* clone;
    } renewed[kChannels] = {};
    int32_t renewedCount = 0;
    IRInst* clauseHead = nullptr;
    for (IRInst* head = b->FirstInst(); head && head != b->exitMarker;) {
        IRInst* tail = scRaGroupLast(head);
        IRInst* next = tail->NextInst();
        if (IsMarker(head) || (head->IsInitialDef() && head->DestKind() != RK_CK) || !GroupHas(head, tail, IsAluMember)) {
            // Fetch groups end the ALU clause; what they read is not an address register.
            if (GroupHas(head, tail, IsFetchLike)) clauseHead = nullptr;
            head = next;
            continue;
        }
        if (!clauseHead || GroupHas(head, tail, StartsClause)) {
            for (IRInst*& l : loaded) l = nullptr;
            renewedCount = 0;
            clauseHead = head;
        }
        for (IRInst* i = head;; i = i->NextInst()) {
            for (int32_t j = 1; IsAluMember(i) && j <= i->srcCount; ++j) {
                IRInst* p = i->SourceDef(j);
                IRInst* load = p && p->IsIndexProjection() ? p->SourceDef(1) : nullptr;
                if (!load || load->Kind() != OPK_ADDRESS_LOAD) continue;
                const int32_t slot = 4 * load->ops[0].number + static_cast<int32_t>(p->SwizzleByte(1, 0) & 3);
                if (slot < 0 || slot >= kChannels || loaded[slot] == load) continue;
                IRInst* clone = nullptr;
                for (int32_t k = 0; k < renewedCount && !clone; ++k) {
                    if (renewed[k].projection == p) clone = renewed[k].clone;
                }
                if (!clone) {
                    IRInst* here = loaded[slot];
                    // Another address in this channel: the schedule read it where it did not hold
                    // this one either; left as it is.
                    if (here && !SameAddress(here, load)) continue;
                    if (!here) {
                        // The new load is a group of its own, heading the clause.
                        here = CloneBefore(load, clauseHead, compiler);
                        for (IRInst* m = clauseHead;; m = m->NextInst()) {
                            if (m->TestFlag(IRF_GROUP_START)) here->SetFlag(IRF_GROUP_START);
                            m->ClearFlag(IRF_GROUP_START);
                            if (!m->TestFlag(IRF_JOINED)) break;
                        }
                        loaded[slot] = here;
                        clauseHead = here;
                    }
                    // The projection joins the load's group, after it.
                    const bool joined = here->TestFlag(IRF_JOINED);
                    clone = CloneBefore(p, here->NextInst(), compiler);
                    clone->SetSourceDef(1, here, true, compiler);
                    if (joined) clone->SetFlag(IRF_JOINED);
                    here->SetFlag(IRF_JOINED);
                    if (renewedCount < kChannels) renewed[renewedCount++] = Renewed{p, clone};
                }
                i->SetSourceDef(j, clone, true, compiler);
            }
            if (i->IsLive() && i->Kind() == OPK_ADDRESS_LOAD) {
                for (int32_t c = 0; c < 4; ++c) {
                    const int32_t slot = 4 * i->ops[0].number + c;
                    if (i->WritesChannel(c) && slot >= 0 && slot < kChannels) loaded[slot] = i;
                }
            }
            if (i == tail) break;
        }
        head = next;
    }
}

}  // namespace

int32_t scUnifiedRaPrepareColouring(Target* target, CFG* cfg, Compiler* compiler) {
    SchedModel* model = target->GetSchedModel();
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        if (b->IsIfHeader() || b->IsLoopHeader()) continue;
        int32_t groups = 0, slots = 0, fetches = 0;
        bool afterFetch = false;
        for (IRInst* head = b->FirstInst(); head && head != b->exitMarker;) {
            IRInst* tail = scRaGroupLast(head);
            IRInst* next = tail->NextInst();
            if (IsMarker(head) || (head->IsInitialDef() && head->DestKind() != RK_CK) || !head->IsLive()) {
                head = next;
                continue;
            }
            if (GroupHas(head, tail, IsFetchLike)) {
                groups = slots = 0;
                if (!afterFetch) fetches = 0;
                if (++fetches > FETCH_CLAUSE) {
                    head->SetFlag(IRF_GROUP_START);
                    fetches = 1;
                }
                // A run of fetches starts a clause at its first member.
                if (fetches == 1) head->SetFlag(IRF_GROUP_START);
                afterFetch = true;
                head = next;
                continue;
            }
            if (!GroupHas(head, tail, IsAluMember)) {
                head = next;
                continue;
            }
            if (GroupHas(head, tail, StartsClause)) {
                groups = 1, slots = 0;
            } else if (afterFetch) {
                head->SetFlag(IRF_GROUP_START);
                groups = 1, slots = 0;
            } else {
                ++groups;
            }
            afterFetch = false;
            fetches = 0;
            for (IRInst* i = head;; i = i->NextInst()) {
                if (IsAluMember(i)) slots += model && model->IssueClass(i) == SCHED_BOTH ? 4 : 1;
                if (i == tail) break;
            }
            if (groups >= CLAUSE_GROUPS || slots >= CLAUSE_SLOTS) {
                target->RaSpillHook(head, compiler);
                head->SetFlag(IRF_GROUP_START);
                if (head->TestFlag(IRF2_MARKED_GROUP)) scInsertSourceCopies(head, cfg, compiler);
                groups = slots = 0;
            }
            head = next;
        }
    }
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) RenewAddressLoads(b, compiler);
    return 0;
}

namespace {

// The group before the one starting at head; head's own group when it follows the entry marker.
IRInst* PreviousGroupTail(IRInst* head) {
    IRInst* p = head->PrevInst();
    return p && !IsMarker(p) ? p : nullptr;
}

bool IsAluGroupMember(const IRInst* i) { return IsAluMember(i); }

}  // namespace

void scUnifiedRaSpillHook(IRInst* inst, CFG* cfg) {
    if (IsMarker(inst)) return;
    IRInst* head = scGroupHead(inst);
    IRInst* tail = scRaGroupLast(head);
    IRInst* ptail = PreviousGroupTail(head);
    if (!ptail) return;
    IRInst* phead = scGroupHead(ptail);
    if (!GroupHas(phead, ptail, IsAluGroupMember) || phead->TestFlag(IRF2_COPY_GROUP)) return;
    if (GroupHas(head, tail, StartsClause) || head->TestFlag(IRF2_MARKED_GROUP)) return;
    const int32_t idMark = scRegAllocState(cfg)->idMark;
    for (IRInst* i = head;; i = i->NextInst()) {
        if (i->IsLive() && i->id <= idMark) {
            const int32_t n = i->srcCount - (i->TestFlag(IRF_PREVIOUS_VALUE) ? 1 : 0);
            for (int32_t j = 1; j <= n; ++j) {
                IRInst* s = i->SourceDef(j);
                if (!s || !s->WritesGpr()) continue;
                const uint32_t reads = scSwizzleReadFlags(i->Swizzle(j));
                for (int32_t c = 0; c < 4; ++c) {
                    int32_t k = c;
                    IRInst* d = scByte(reads, static_cast<uint32_t>(c)) ? scTraceChannelDef(s, c, &k) : nullptr;
                    if (!d || !d->WritesGpr() || !d->WritesChannel(k) || d->block != head->block) continue;
                    bool inPrevious = false;
                    for (IRInst* q = phead;; q = q->NextInst()) {
                        inPrevious |= q == d;
                        if (q == ptail) break;
                    }
                    if (!inPrevious) continue;
                    head->SetFlag(IRF2_MARKED_GROUP);
                    i->Operand(j).modifiers |= MOD_READ_THROUGH_COPY;
                }
            }
        }
        if (i == tail) break;
    }
}

int32_t scInsertSourceCopies(IRInst* head, CFG* cfg, Compiler* compiler, bool assigned) {
    IRInst* tail = scRaGroupLast(head);
    IRInst* copies[16];
    uint32_t masks[16];
    int32_t made = 0;
    IRInst* firstCopy = nullptr;
    for (IRInst* i = head;; i = i->NextInst()) {
        for (int32_t j = 1; j <= i->srcCount; ++j) {
            IROperand& op = i->Operand(j);
            if (!(op.modifiers & MOD_READ_THROUGH_COPY) || !op.def) continue;
            op.modifiers &= ~MOD_READ_THROUGH_COPY;
            const uint32_t mask = scSwizzleReadFlags(op.select);
            IRInst* copy = nullptr;
            for (int32_t k = 0; k < made && !copy; ++k) {
                if (copies[k]->SourceDef(1) == op.def && masks[k] == mask) copy = copies[k];
            }
            if (!copy && made < 16) {
                copy = IRInst::New(OP_MOV_V, compiler);
                if (assigned) {
                    // The definition's own destination: the copy resolves to its register.
                    copy->SetOperandRegNumber(0, op.def->Operand(0).number, RK_R);
                    if (op.def->TestFlag(IRF_PHYSICAL_DEST)) copy->SetFlag(IRF_PHYSICAL_DEST);
                } else {
                    copy->SetOperandRegNumber(0, scRaNewValueNode(cfg, scRegAllocState(cfg)->graph, compiler), RK_R);
                }
                uint32_t writes = SC_MASK_NONE;
                for (int32_t c = 0; c < 4; ++c) {
                    if (scByte(mask, static_cast<uint32_t>(c))) writes &= ~(0xFFu << (8 * c));
                }
                copy->ops[0].select = writes;
                copy->SetSourceDef(1, op.def, true, compiler);
                copy->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
                copy->SetFlag(IRF_NO_COALESCE);
                copy->SetFlag(IRF2_COPY_GROUP);
                copy->block = head->block;
                copy->LinkBefore(head);
                if (firstCopy) copy->PrevInst()->SetFlag(IRF_JOINED); else firstCopy = copy;
                masks[made] = mask;
                copies[made++] = copy;
                ++scRegAllocState(cfg)->copiesAdded;
            }
            if (copy) i->SetSourceDef(j, copy, true, compiler);
        }
        if (i == tail) break;
    }
    // The copy group takes over the group's clause start.
    if (firstCopy && GroupHas(head, tail, StartsClause)) {
        firstCopy->SetFlag(IRF_GROUP_START);
        for (IRInst* i = head;; i = i->NextInst()) {
            i->ClearFlag(IRF_GROUP_START);
            if (i == tail) break;
        }
    }
    return made;
}
