#include "sc/cfg/cfg_setup_loops.h"

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"

namespace {

// One side from b up to the footer: nested ifs are looked into, nested loops jumped over.
bool SideHasJump(const Block* b, const Block* footer) {
    while (b && b != footer) {
        if (b->IsBreak() || b->IsContinue()) return true;
        if (b->IsIfHeader()) {
            const auto* h = static_cast<const IfHeaderBlock*>(b);
            if (scRegionHasBreakOrContinue(h)) return true;
            b = h->footer;
        } else if (b->IsLoopHeader()) {
            b = static_cast<const LoopHeaderBlock*>(b)->postLoopFooter;
        }
        if (!b) return false;
        b = b->Successor(0);
    }
    return false;
}

}  // namespace

bool scRegionHasBreakOrContinue(const IfHeaderBlock* h) {
    return SideHasJump(h->thenSide, h->footer) || SideHasJump(h->elseSide, h->footer);
}

bool LoopHeaderBlock::FindExitBreak(Block** first, Block** last) const {
    *first = *last = nullptr;
    if (breakCount <= 0) return false;
    if (!whileFlag && !(HasLiteralBounds() && LoopCountValue() > 0)) return false;
    Block* b = Successor(0);
    *first = b;
    Block* walked = nullptr;
    while (b) {
        if (b->IsBreak()) {
            *last = walked;
            return walked != nullptr;
        }
        if (b->IsContinue() || b == loopFooter) return false;
        if (b->IsIfHeader()) {
            auto* h = static_cast<IfHeaderBlock*>(b);
            if (scRegionHasBreakOrContinue(h) || !h->footer) return false;
            b = h->footer;
        } else if (b->IsLoopHeader()) {
            b = static_cast<LoopHeaderBlock*>(b)->postLoopFooter;
            if (!b) return false;
        }
        walked = b;
        b = b->Successor(0);
    }
    return false;
}

bool CFG::FlattenSingleTripLoops() {
    if (!scIRContext(compiler)->IrIsOptionOn(SC_OPT_FLATTEN_SINGLE_TRIP_LOOPS)) return false;
    for (Block* b = FirstBlock(); b;) {
        Block* next = NextBlock(b);
        Block* first = nullptr;
        Block* last = nullptr;
        if (!b->IsLoopHeader() || !static_cast<LoopHeaderBlock*>(b)->FindExitBreak(&first, &last)) {
            b = next;
            continue;
        }
        auto* h = static_cast<LoopHeaderBlock*>(b);
        Block* brk = last->Successor(0);
        Block* pred = h->FirstSimpleOrEntryPred();
        if (!pred) pred = h->Predecessor(0);
        // pred -> first ... last -> H -> BREAK: the header then closes a region of its own, which the
        // region removal takes out with the BREAK, the footers and whatever only they reach.
        pred->ReplaceSuccessorEntry(h, first);
        first->ReplacePredecessorEntry(h, pred);
        first->idom = pred;
        while (h->HasPredecessors()) scUnlinkBlocks(h->Predecessor(0), h);
        while (h->HasSuccessors()) scUnlinkBlocks(h, h->Successor(0));
        last->ReplaceSuccessorEntry(brk, h);
        brk->ReplacePredecessorEntry(last, h);
        h->predecessors->Push(reinterpret_cast<uintptr_t>(last));
        h->successors->Push(reinterpret_cast<uintptr_t>(brk));
        // The body's blocks stand from first to last in the block list; they leave one loop level.
        for (Block* k = first; k; k = NextBlock(k)) {
            --k->regionDepth;
            if (k->IsLoopHeader()) {
                auto* inner = static_cast<LoopHeaderBlock*>(k);
                if (inner->object == h) inner->object = h->object;  // the enclosing loop
            }
            if (k == last) break;
        }
        Block* end = h->postLoopFooter;
        ClearRegion(h, end);
        next = NextBlock(end);
        RemoveRegionBlocks(h, end);
        ++removedLoopCount;
        b = next;
    }
    return removedLoopCount > 0;
}
