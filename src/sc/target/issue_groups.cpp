/*
 * Finds the bounds of the group or run around an instruction by walking its neighbours and reading
 * their flags, changing nothing. Head and tail both test for single-instruction groups first, then
 * fetch runs, then the flag-linked groups. The answers hold only while the scheduler's flags match
 * the instruction order.
 */
#include "sc/target/issue_groups.h"

#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"

bool scIsGroupFetchLike(const IRInst* inst) {
    int32_t k = inst->Kind();
    return k == OPK_VERTEX_FETCH || k == OPK_LOAD_C || k == OPK_DS_LOAD || k == OPK_DS_STORE || inst->IsTexUnitOp() ||
           inst->Opcode() == OP_CB_LOAD || k == OPK_ALLOC;
}

namespace {

bool IsOwnGroup(const IRInst* inst) {
    int32_t k = inst->Kind();
    if (inst->IsStoreKind()) return true;
    return (k == OPK_LOAD || k == OPK_LOAD_B || k == OPK_LOAD_C) && inst->TestFlag(IRF_MEM_LOAD_OWN);
}

}  // namespace

IRInst* scGroupHead(IRInst* inst) {
    // Tested before the fetch case because a LOAD_C with IRF_MEM_LOAD_OWN is also fetch-like and
    // would walk back into a run.
    if (inst->Kind() == OPK_ENTRY || IsOwnGroup(inst)) return inst;
    IRInst* head = inst;
    if (scIsGroupFetchLike(inst)) {
        // A fetch run starts at its first member carrying the clause start.
        while (!head->TestFlag(IRF_GROUP_START)) {
            IRInst* prev = head->PrevInst();
            if (!prev || !scIsGroupFetchLike(prev)) break;
            head = prev;
        }
        return head;
    }
    if (!inst->TestFlag(IRF_FIXED_DEST)) {
        // IRF_JOINED ties an instruction to its successor, so the predecessor's flag decides: with
        // A and B joined and C not, C walks back to A.
        for (IRInst* prev = head->PrevInst(); prev && prev->TestFlag(IRF_JOINED); prev = head->PrevInst()) head = prev;
        return head;
    }
    // Fixed-destination writes are grouped up to the one that starts the group.
    while (!head->TestFlag(IRF_GROUP_START)) {
        IRInst* prev = head->PrevInst();
        if (!prev || !prev->TestFlag(IRF_FIXED_DEST)) break;
        head = prev;
    }
    return head;
}

IRInst* scGroupTail(IRInst* inst) {
    if (inst->Kind() == OPK_EXIT || IsOwnGroup(inst)) return inst;
    IRInst* tail = inst;
    if (scIsGroupFetchLike(inst)) {
        // The start flag is tested on next alone, so a run's own first member can carry it.
        for (IRInst* next = tail->NextInst(); next && scIsGroupFetchLike(next) && !next->TestFlag(IRF_GROUP_START);
             next = tail->NextInst()) {
            tail = next;
        }
        return tail;
    }
    while (tail->TestFlag(IRF_JOINED)) {
        IRInst* next = tail->NextInst();
        if (!next) break;
        tail = next;
    }
    return tail;
}

bool scGroupHolds(const IRInst* head, const IRInst* tail, const IRInst* inst) {
    for (const IRInst* i = head; i; i = i->NextInst()) {
        // Compared before tail, so tail itself counts as held.
        if (i == inst) return true;
        if (i == tail) return false;
    }
    return false;
}
