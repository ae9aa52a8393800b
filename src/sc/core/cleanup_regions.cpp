// Region queries of the structural clean-up. A block is empty when its list holds only its two
// markers; a region header may hold one instruction more, its condition or loop instruction.
// Walks mark blocks with a new visit stamp, so every block is looked at once per call.
#include "sc/core/cleanup_regions.h"

#include "sc/core/block.h"
#include "sc/core/block_kinds.h"
#include "sc/core/cfg.h"
#include "sc/core/ir_context.h"

namespace {

bool IsEmptyBlock(const Block* b, int32_t allowed) {
    int32_t n = 0;
    for (const IRListNode* i = b->entryMarker; i; i = i->next) {
        if (++n > allowed + 2) return false;
        if (i == b->exitMarker) break;
    }
    return true;
}

}  // namespace

bool CFG::IsRegionEmpty(Block* header, Block* end) {
    if (!IsEmptyBlock(end, 0)) return false;
    const bool inLoop = header->IsLoopHeader();
    Arena* pass = scIRContext(compiler)->IrPassArena();
    GrowArray* work = new (pass) GrowArray(pass, 16);
    const int32_t stamp = NewVisitStamp();
    header->visitMark = stamp;
    work->Push(reinterpret_cast<uintptr_t>(header));
    bool empty = true;
    while (empty && !work->IsEmpty()) {
        Block* b = reinterpret_cast<Block*>(scArrayPop(work));
        if (b->IsIfHeader() || b->IsLoopHeader()) {
            empty = IsEmptyBlock(b, 1);
        } else {
            empty = IsEmptyBlock(b, 0) && !b->IsCallBlock() && !b->IsInlineFuncEnd() &&
                    (inLoop || (!b->IsBreak() && !b->IsContinue()));
        }
        for (int32_t i = 0, n = b->SuccessorCount(); empty && i < n; ++i) {
            Block* s = b->Successor(i);
            if (s == end || s->visitMark == stamp) continue;
            s->visitMark = stamp;
            work->Push(reinterpret_cast<uintptr_t>(s));
        }
    }
    work->ReleaseData();
    scArenaDelete(work);
    return empty;
}

Block* scRegionExit(Block* b, bool* jump) {
    *jump = false;
    for (Block* cur = b;;) {
        if (cur->IsExit()) return cur;
        if (cur->IsBreak() || cur->IsContinue()) {
            *jump = true;
            return cur;
        }
        if (cur->IsIfHeader() && static_cast<IfHeaderBlock*>(cur)->footer) {
            cur = static_cast<IfHeaderBlock*>(cur)->footer;
        } else if (cur->IsLoopHeader() && static_cast<LoopHeaderBlock*>(cur)->postLoopFooter) {
            cur = static_cast<LoopHeaderBlock*>(cur)->postLoopFooter;
        }
        Block* s = cur->Successor(0);
        // A side that ends without an edge ends here rather than walking off the graph.
        if (!s || s->IsIfFooter() || s->IsLoopFooter() || s->IsPostLoopFooter() || s->IsExit()) return cur;
        cur = s;
    }
}
