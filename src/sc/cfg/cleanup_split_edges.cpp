// Normalising the edges of region headers and footers: the later phases expect a plain block on
// the outer edges of every if and loop region, and merged straight chains of plain blocks. A new
// block sits next to the block it serves in the list, takes its loop depth and its flag 0x40, and
// stands between the two in the dominator tree.
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"

namespace {

constexpr uint32_t COPIED_BLOCK_FLAG = 0x40;

bool AnySuccessorSimpleOrExit(const Block* b) {
    for (int32_t i = 0, n = b->SuccessorCount(); i < n; ++i) {
        const Block* s = b->Successor(i);
        if (s->IsSimple() || s->IsExit()) return true;
    }
    return false;
}

bool AnyPredecessorSimpleOrEntry(const Block* b) {
    for (int32_t i = 0, n = b->PredecessorCount(); i < n; ++i) {
        const Block* p = b->Predecessor(i);
        if (p->IsSimple() || p->IsEntry()) return true;
    }
    return false;
}

}  // namespace

bool CFG::MergeBlocks(Block* a, Block* b) {
    if (!a->IsSimple() || !b->IsSimple()) return false;
    if (a->SuccessorCount() != 1 || b->PredecessorCount() != 1 || !b->HasSuccessors()) return false;
    if (a->Successor(0) != b) return false;
    for (IRInst* inst = b->FirstInst(); inst && inst != b->exitMarker;) {
        IRInst* next = inst->NextInst();
        inst->Unlink();
        a->Append(inst);
        inst = next;
    }
    b->Unsplice(a, b->Successor(0));
    return true;
}

void CFG::SplitCriticalEdges(Block* first, Block* end) {
    for (Block* r = first; r && r != end;) {
        // The next block's line is asked for while this one's edges are looked at.
        __builtin_prefetch(r->next);
        if (r->HasSuccessors() && (r->IsIfFooter() || r->IsPostLoopFooter()) && !AnySuccessorSimpleOrExit(r)) {
            Block* s = r->Successor(0);
            Block* n = scNewBlock<Block>(compiler);
            n->regionDepth = r->regionDepth;
            n->flags |= s->flags & COPIED_BLOCK_FLAG;
            InsertBlockAfter(r, n);
            r->SplitEdgeWith(s, n);
            s->idom = n;
            n->idom = r;
        }
        if ((r->IsIfHeader() || r->IsLoopHeader()) && r->HasPredecessors() && !AnyPredecessorSimpleOrEntry(r)) {
            Block* p = r->Predecessor(0);
            Block* n = scNewBlock<Block>(compiler);
            n->regionDepth = r->regionDepth;
            n->flags |= r->flags & COPIED_BLOCK_FLAG;
            InsertBlockBefore(r, n);
            p->SplitEdgeWith(r, n);
            r->idom = n;
            n->idom = p;
            if (p->IsIfHeader()) {
                IfHeaderBlock* h = static_cast<IfHeaderBlock*>(p);
                if (h->thenSide == r) h->thenSide = n;
                if (h->elseSide == r) h->elseSide = n;
            }
        }
        bool endMerged = false;
        while (r->HasSuccessors()) {
            Block* s = r->Successor(0);
            if (!MergeBlocks(r, s)) break;
            if (s == end) {
                endMerged = true;
                break;
            }
        }
        if (endMerged) break;
        r = NextBlock(r);
    }
    InvalidateBlockOrders();
}
