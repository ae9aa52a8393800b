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

// Some block of an edge array (its empty entries skipped) has its flag set.
bool AnyFlagged(const GrowArray* edges, const uint8_t* flag) {
    if (!edges) return false;
    for (uint32_t k = 0; k < edges->Count(); ++k) {
        const Block* b = edges->PtrAt<Block>(k);
        if (b && flag[b->number]) return true;
    }
    return false;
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
    auto* flags = static_cast<uint8_t*>(compiler->PassArena()->Alloc(static_cast<uint32_t>(3 * limit)));
    std::memset(flags, 0, static_cast<size_t>(3 * limit));
    uint8_t* pendingOut = flags;         // a store is pending at the block's end
    uint8_t* readAhead = flags + limit;  // a read is reachable from the block's start
    // What the block's own instructions decide, found once: whether the last store or wait point in
    // it is a store (pending at its end whatever came in) or a wait point (nothing pending), and
    // whether it holds a wait point (a read is ahead of its start whatever follows it).
    constexpr uint8_t kEndsWithStore = 1, kEndsWithWait = 2, kHasWait = 4;
    uint8_t* own = flags + 2 * limit;
    bool anyStore = false, anyWait = false;
    for (Block* b = cfg->entryBlock; b; b = CFG::NextBlock(b)) {
        uint8_t summary = 0;
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (IsStore(i)) {
                summary = static_cast<uint8_t>((summary & kHasWait) | kEndsWithStore);
                anyStore = true;
            } else if (IsWaitPoint(i)) {
                summary = kHasWait | kEndsWithWait;
                anyWait = true;
            }
        }
        own[b->number] = summary;
    }
    // Without a store nothing is ever pending, so no wait point waits; without a wait point no read
    // is ahead of any store, so none is acknowledged: there is nothing to mark.
    if (!anyStore || !anyWait) return;
    for (bool changed = true; changed;) {
        changed = false;
        for (Block* b = cfg->entryBlock; b; b = CFG::NextBlock(b)) {
            const uint8_t summary = own[b->number];
            bool pending = false;
            if (summary & kEndsWithStore) {
                pending = true;
            } else if (!(summary & kEndsWithWait)) {
                pending = AnyFlagged(b->predecessors, pendingOut);
            }
            bool ahead = (summary & kHasWait) != 0;
            if (!ahead) {
                ahead = AnyFlagged(b->successors, readAhead);
            }
            if (pending != (pendingOut[b->number] != 0) || ahead != (readAhead[b->number] != 0)) changed = true;
            pendingOut[b->number] = pending;
            readAhead[b->number] = ahead;
        }
    }
    for (Block* b = cfg->entryBlock; b; b = CFG::NextBlock(b)) {
        // A block with neither a store nor a wait point has nothing to mark: its instructions are
        // not walked again.
        if (own[b->number] == 0) continue;
        bool pending = AnyFlagged(b->predecessors, pendingOut);
        bool ahead = AnyFlagged(b->successors, readAhead);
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
