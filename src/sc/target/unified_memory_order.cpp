// Memory ordering of the unified revision-B units: a read of scratch, reduction or ring memory that
// follows a store must wait for the store to land, and the store must ask for the acknowledgement
// the wait counts on. A FENCE that orders memory is such a wait point too: marked, it is assembled
// as a wait word, so the shader's writes have landed before it goes on.
#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr uint32_t kOptionOrderPerBlock = 134;
constexpr int32_t kFlagStartsClause = 10;  // 0x400

// A FENCE's words: 0 makes the assembler emit its wait (already 1 on a thread barrier), 1 holds the
// memory kinds it orders (local, global, shared registers).
constexpr int32_t kFenceWait = 0, kFenceMemory = 1;

bool IsStore(const IRInst* i) { return i->Kind() == OPK_STORE || i->Kind() == OPK_STORE_B; }

// A point that waits for the stores before it: a memory read, or a fence ordering some memory.
bool IsWaitPoint(const IRInst* i) {
    return i->Kind() == OPK_LOAD_C || (i->Kind() == OPK_FENCE && i->payload[kFenceMemory] != 0);
}

void MarkWait(IRInst* point) {
    point->payload[point->Kind() == OPK_FENCE ? kFenceWait : int32_t{PW_WAIT}] = 1;
    point->SetFlag(kFlagStartsClause);
}

// Per block: stores pending at a read are acknowledged and the read waits; stores still pending at
// the block's end are acknowledged too.
void OrderEachBlock(CFG* cfg) {
    for (Block* b = cfg->entryBlock; b; b = CFG::NextBlock(b)) {
        IRInst* first = nullptr;  // the first pending store
        bool any = false;
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (IsStore(i)) {
                if (!any) first = i;
                any = true;
            } else if (IsWaitPoint(i) && any) {
                for (IRInst* s = first; s != i; s = s->NextInst())
                    if (IsStore(s)) s->payload[PW_ACKNOWLEDGE] = 1;
                MarkWait(i);
                any = false;
            }
        }
        if (any)
            for (IRInst* s = first; s; s = s->NextInst())
                if (IsStore(s)) s->payload[PW_ACKNOWLEDGE] = 1;
    }
}

}  // namespace

void UnifiedTargetGen1::ClassifyMemoryOps(CFG* cfg, Compiler* compiler) {
    if (!IsRevisionB() || !cfg->entryBlock) return;
    if (compiler->IsOptionOn(kOptionOrderPerBlock)) {
        OrderEachBlock(cfg);
        return;
    }
    // Over the graph a wait point waits when some path from a store reaches it without another read in
    // between (the first read on a path takes every store pending there), and a store is
    // acknowledged when any read is reachable after it: two flags per block, iterated to a fixed
    // point.
    int32_t limit = 0;
    for (Block* b = cfg->entryBlock; b; b = CFG::NextBlock(b))
        if (b->number + 1 > limit) limit = b->number + 1;
    auto* flags = static_cast<uint8_t*>(compiler->PassArena()->Alloc(static_cast<uint32_t>(2 * limit)));
    std::memset(flags, 0, static_cast<size_t>(2 * limit));
    uint8_t* pendingOut = flags;       // a store is pending at the block's end
    uint8_t* readAhead = flags + limit;  // a read is reachable from the block's start
    for (bool changed = true; changed;) {
        changed = false;
        for (Block* b = cfg->entryBlock; b; b = CFG::NextBlock(b)) {
            bool pending = false;
            for (int32_t p = 0; p < b->PredecessorCount(); ++p) pending |= pendingOut[b->Predecessor(p)->number] != 0;
            bool ahead = false;
            for (int32_t s = 0; s < b->SuccessorCount(); ++s) ahead |= readAhead[b->Successor(s)->number] != 0;
            for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
                if (IsStore(i)) pending = true;
                else if (IsWaitPoint(i)) pending = false;
            }
            for (IRInst* i = b->FirstInst(); i && !ahead; i = i->NextInst()) ahead = IsWaitPoint(i);
            if (pending != (pendingOut[b->number] != 0) || ahead != (readAhead[b->number] != 0)) changed = true;
            pendingOut[b->number] = pending;
            readAhead[b->number] = ahead;
        }
    }
    for (Block* b = cfg->entryBlock; b; b = CFG::NextBlock(b)) {
        bool pending = false;
        for (int32_t p = 0; p < b->PredecessorCount(); ++p) pending |= pendingOut[b->Predecessor(p)->number] != 0;
        bool ahead = false;
        for (int32_t s = 0; s < b->SuccessorCount(); ++s) ahead |= readAhead[b->Successor(s)->number] != 0;
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (IsStore(i)) {
                pending = true;
            } else if (IsWaitPoint(i)) {
                if (pending) MarkWait(i);
                pending = false;
            }
        }
        // Backwards: a store is acknowledged when a read follows it in the block or after it.
        for (IRInst* i = b->LastInst(); i; i = i->PrevInst()) {
            if (IsWaitPoint(i)) ahead = true;
            else if (IsStore(i) && ahead) i->payload[PW_ACKNOWLEDGE] = 1;
        }
    }
}
