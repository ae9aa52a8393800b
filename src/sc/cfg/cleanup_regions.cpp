// Region queries and removal of the structural clean-up. A block is empty when its list holds only
// its two markers; a region header may hold one instruction more, its condition or loop
// instruction. Walks mark blocks with a new visit stamp, so every block is looked at once per call.
// Removing a region leaves the graph linked around it; the cached block orders are dropped.
#include "sc/cfg/cleanup_regions.h"

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"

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

void scDeleteInstruction(IRInst* inst, CFG* cfg) {
    for (int32_t i = 1; i <= inst->srcCount; ++i) {
        const IROperand& op = inst->Operand(i);
        if (cfg->IsSsa() ? op.def != nullptr : op.reg != nullptr) inst->ReleaseSource(i, cfg);
    }
    cfg->RemoveFixedRegInstr(inst);
    inst->RemoveKeepUseCounts(cfg->compiler);
}

namespace {

// The blocks of a region walk: from first, each once, not past end (entered) and not into a
// LOOP_FOOTER, BREAK or CONTINUE successor unless withJumps is set. Headers add their footers.
// Every block found carries *stampOut as its visit mark.
GrowArray* CollectRegion(CFG* cfg, Block* first, Block* end, bool withJumps, int32_t* stampOut = nullptr) {
    Arena* pass = scIRContext(cfg->compiler)->IrPassArena();
    GrowArray* found = new (pass) GrowArray(pass, 16);
    GrowArray* work = new (pass) GrowArray(pass, 16);
    const int32_t stamp = cfg->NewVisitStamp();
    if (stampOut) *stampOut = stamp;
    auto push = [&](Block* b) {
        if (!b || b->visitMark == stamp) return;
        b->visitMark = stamp;
        work->Push(reinterpret_cast<uintptr_t>(b));
        found->Push(reinterpret_cast<uintptr_t>(b));
    };
    push(first);
    while (!work->IsEmpty()) {
        Block* b = reinterpret_cast<Block*>(scArrayPop(work));
        if (b == end) continue;
        if (withJumps) {
            if (b->IsLoopHeader()) push(static_cast<LoopHeaderBlock*>(b)->loopFooter);
            if (b->IsIfHeader()) push(static_cast<IfHeaderBlock*>(b)->footer);
        }
        for (int32_t i = 0, n = b->SuccessorCount(); i < n; ++i) {
            Block* s = b->Successor(i);
            if (!withJumps && (s->IsLoopFooter() || s->IsBreak() || s->IsContinue())) continue;
            push(s);
        }
    }
    work->ReleaseData();
    scArenaDelete(work);
    return found;
}

void DropList(GrowArray* list) {
    list->ReleaseData();
    scArenaDelete(list);
}

}  // namespace

void CFG::ClearRegion(Block* first, Block* end) {
    GrowArray* blocks = CollectRegion(this, first, end, false);
    for (uint32_t k = 0; k < blocks->Count(); ++k) {
        Block* b = blocks->PtrAt<Block>(k);
        while (IRInst* inst = b->FirstInst()) scDeleteInstruction(inst, this);
        if (b->IsIfHeader()) static_cast<IfHeaderBlock*>(b)->condition = nullptr;
    }
    DropList(blocks);
}

void CFG::RemoveRegionBlocks(Block* first, Block* end) {
    Block* pred = first->IsLoopHeader() ? first->FirstSimpleOrEntryPred() : nullptr;
    if (!pred) pred = first->Predecessor(0);
    Block* succ = end->Successor(0);
    if (pred && succ) {
        pred->ReplaceSuccessorEntry(first, succ);
        succ->ReplacePredecessorEntry(end, pred);
        succ->idom = pred;
    } else if (pred) {
        scUnlinkBlocks(pred, first);
    }
    int32_t stamp = 0;
    GrowArray* blocks = CollectRegion(this, first, end, true, &stamp);
    // Blocks left outside (code after a BREAK that nothing reaches) lose their edges into the
    // region, so no edge names a deleted block.
    for (uint32_t k = 0; k < blocks->Count(); ++k) {
        Block* b = blocks->PtrAt<Block>(k);
        for (int32_t i = b->PredecessorCount(); i-- > 0;) {
            Block* p = b->Predecessor(i);
            if (p->visitMark != stamp) scUnlinkBlocks(p, b);
        }
        for (int32_t i = b->SuccessorCount(); i-- > 0;) {
            Block* s = b->Successor(i);
            if (s->visitMark != stamp) scUnlinkBlocks(b, s);
        }
    }
    for (uint32_t k = 0; k < blocks->Count(); ++k) blocks->PtrAt<Block>(k)->Remove();
    DropList(blocks);
    InvalidateBlockOrders();
}

int32_t scNegatedCompareKind(int32_t kind) {
    static constexpr int32_t kNegation[8] = {1, 0, 5, 4, 3, 2, 7, 6};
    return kind >= 0 && kind < 8 ? kNegation[kind] : kind;
}

IfHeaderBlock* scSwapIfSides(CFG* cfg, IfHeaderBlock* h) {
    Block* formerThen = h->thenSide;
    h->thenSide = h->elseSide;
    h->elseSide = formerThen;
    // Successor 0 of the header is the then side: the edge order follows the sides.
    GrowArray* s = h->successors;
    int32_t at[2] = {-1, -1};
    for (uint32_t k = 0, n = 0; k < s->Count() && n < 2; ++k) {
        if (s->At(k)) at[n++] = static_cast<int32_t>(k);
    }
    if (at[1] >= 0) {
        const uintptr_t t = s->At(static_cast<uint32_t>(at[0]));
        s->Data()[at[0]] = s->At(static_cast<uint32_t>(at[1]));
        s->Data()[at[1]] = t;
    }
    if (formerThen && h->footer && CFG::NextBlock(formerThen) != h->footer) {
        formerThen->prev->next = formerThen->next;
        formerThen->next->prev = formerThen->prev;
        cfg->InsertBlockBefore(h->footer, formerThen);
    }
    if (IRInst* c = h->condition) {
        scSetCompareKind(c, scNegatedCompareKind(scCompareKind(c)));
        IRInst* v = c->SourceDef(1);
        if (v && v->TestFlag(IRF_PREDICATED)) scSetCompareKind(v, scNegatedCompareKind(scCompareKind(v)));
    }
    return h;
}

namespace {

// The first SIMPLE or EXIT successor of the region's end, taken before the region goes.
Block* RemoveRegion(CFG* cfg, Block* header, Block* end, Block** pred) {
    *pred = header->IsLoopHeader() ? header->FirstSimpleOrEntryPred() : header->Predecessor(0);
    Block* next = end->FirstSimpleOrExitSucc();
    cfg->ClearRegion(header, end);
    cfg->RemoveRegionBlocks(header, end);
    return next;
}

bool ElseSideHoldsSomething(const IfHeaderBlock* h) {
    const Block* e = h->elseSide;
    return e && (e->HasInstructions() || e->Successor(0) != h->footer);
}

}  // namespace

void CFG::RemoveEmptyRegions() {
    IRContext* ctx = scIRContext(compiler);
    const bool swapEmptyThen = ctx->IrIsOptionOn(SC_OPT_SWAP_EMPTY_THEN_SIDE);
    bool changed = true;
    while (changed) {
        changed = false;
        for (Block* p = FirstBlock(); p;) {
            Block* go = NextBlock(p);
            if (p->IsIfHeader() && static_cast<IfHeaderBlock*>(p)->footer) {
                auto* h = static_cast<IfHeaderBlock*>(p);
                Block* t = h->thenSide;
                if (IsRegionEmpty(h, h->footer)) {
                    Block* q = nullptr;
                    go = RemoveRegion(this, h, h->footer, &q);
                    if (q && go && MergeBlocks(q, go)) go = q->Successor(0);
                    changed = true;
                } else if (swapEmptyThen && t && t->SuccessorCount() <= 1 && t->Successor(0) == h->footer &&
                           !t->HasInstructions() && ElseSideHoldsSomething(h)) {
                    scSwapIfSides(this, h);
                    go = h->thenSide;
                    changed = true;
                }
            } else if (p->IsSimple() && !p->HasInstructions() && p->PredecessorCount() == 1 &&
                       p->SuccessorCount() == 1) {
                Block* pred = p->Predecessor(0);
                Block* succ = p->Successor(0);
                if ((pred->IsSimple() || pred->IsEntry()) && (succ->IsSimple() || succ->IsExit())) {
                    p->Unsplice(pred, succ);
                    go = succ;
                    changed = true;
                }
            } else if (p->IsLoopHeader() && static_cast<LoopHeaderBlock*>(p)->postLoopFooter) {
                Block* end = static_cast<LoopHeaderBlock*>(p)->postLoopFooter;
                if (IsRegionEmpty(p, end)) {
                    Block* q = nullptr;
                    go = RemoveRegion(this, p, end, &q);
                    if (q && go && MergeBlocks(q, go)) go = q->Successor(0);
                    changed = true;
                }
            }
            p = go;
        }
        if (changed) {
            InvalidateBlockOrders();
            // Recomputing the order under option 22 belongs to the optimiser's order pass.
        }
    }
}
