// Replacing an if region whose condition folded by its live side.
//
// The dead side goes with every block only it reaches; a BREAK or CONTINUE among them, or any dead
// block with an edge into live code, gives up that edge, and the phi nodes of the block it led to
// give up the operand of that edge. The live side is joined in place between the block before the
// header and the block after the footer (unless it ends in a jump).
#include "sc/core/block.h"
#include "sc/core/block_kinds.h"
#include "sc/core/cfg.h"
#include "sc/core/cleanup_regions.h"
#include "sc/core/ir_context.h"
#include "sc/opt/ir_opcodes.h"

void scDropEdge(Block* from, Block* to, CFG* cfg) {
    const int32_t index = to->IndexOfPredecessor(from);
    if (index < 0) return;
    const int32_t operand = index + 1;
    for (IRInst* i = to->FirstInst(); i && i != to->exitMarker; i = i->NextInst()) {
        if (i->Opcode() != OP_IR_PHI_NODE) break;
        if (!i->IsLive() || operand > i->srcCount) continue;
        if (cfg->KeepsUserLists()) {
            i->SetSourceDef(operand, nullptr, true, cfg->compiler);
        } else if (i->SourceDef(operand)) {
            i->ReleaseSource(operand, cfg);
        }
        for (int32_t k = operand; k < i->srcCount; ++k) i->Operand(k).Assign(i->Operand(k + 1));
        i->Operand(i->srcCount).Clear();
        --i->srcCount;
    }
    scUnlinkBlocks(from, to);
}

namespace {

void MakeFirstDomChild(Block* parent, Block* child) {
    GrowArray* kids = parent->domChildren;
    const uintptr_t w = reinterpret_cast<uintptr_t>(child);
    if (kids->IsEmpty()) {
        kids->Push(w);
    } else {
        kids->Data()[0] = w;
    }
}

void DeleteDeadSide(CFG* cfg, Block* d, Block* deadEnd) {
    Arena* pass = scIRContext(cfg->compiler)->IrPassArena();
    GrowArray* work = new (pass) GrowArray(pass, 16);
    GrowArray* dead = new (pass) GrowArray(pass, 16);
    const int32_t stamp = cfg->NewVisitStamp();
    Block* stop = deadEnd ? deadEnd->Successor(0) : nullptr;
    d->visitMark = stamp;
    work->Push(reinterpret_cast<uintptr_t>(d));
    while (!work->IsEmpty()) {
        Block* b = reinterpret_cast<Block*>(scArrayPop(work));
        dead->Push(reinterpret_cast<uintptr_t>(b));
        if (b->IsBreak() || b->IsContinue()) continue;
        for (int32_t i = 0, n = b->SuccessorCount(); i < n; ++i) {
            Block* s = b->Successor(i);
            if (s == stop || s->visitMark == stamp) continue;
            s->visitMark = stamp;
            work->Push(reinterpret_cast<uintptr_t>(s));
        }
    }
    for (uint32_t k = 0; k < dead->Count(); ++k) {
        Block* b = dead->PtrAt<Block>(k);
        while (IRInst* i = b->FirstInst()) scDeleteInstruction(i, cfg);
        // The header (and anything else outside) forgets its edge into the dead side.
        for (int32_t i = b->PredecessorCount(); i-- > 0;) {
            Block* p = b->Predecessor(i);
            if (p->visitMark != stamp) scUnlinkBlocks(p, b);
        }
        for (int32_t i = b->SuccessorCount(); i-- > 0;) {
            Block* s = b->Successor(i);
            if (s->visitMark == stamp) continue;
            scDropEdge(b, s, cfg);
            // A loop footer nothing leads to any more no longer closes an iteration.
            if (s->IsLoopFooter() && !s->HasPredecessors()) {
                LoopHeaderBlock* h = static_cast<LoopFooterBlock*>(s)->header;
                s->idom = nullptr;
                for (Block* c = s; c && c != h;) {
                    Block* next = c->Successor(0);
                    if (next) scDropEdge(c, next, cfg);
                    if (c != s) c->Remove();
                    c = next;
                }
            }
        }
    }
    for (uint32_t k = 0; k < dead->Count(); ++k) dead->PtrAt<Block>(k)->Remove();
    for (GrowArray* a : {work, dead}) {
        a->ReleaseData();
        scArenaDelete(a);
    }
}

}  // namespace

void CFG::RemoveDeadBranch(IfHeaderBlock* h, Block* footer) {
    Block* live = h->word == 1 ? h->Successor(0) : h->Successor(1);
    Block* deadFirst = h->word == 1 ? h->Successor(1) : h->Successor(0);
    if (!live) return;
    bool liveJump = false, deadJump = false;
    const bool liveEmpty = live == footer;  // no else side, and the else side is the live one
    Block* liveEnd = liveEmpty ? nullptr : scRegionExit(live, &liveJump);
    Block* deadEnd = deadFirst && deadFirst != footer ? scRegionExit(deadFirst, &deadJump) : nullptr;
    if (liveJump && footer->HasSuccessors()) deadEnd = scRegionExit(footer, &deadJump);
    if (deadFirst && deadFirst != footer) DeleteDeadSide(this, deadFirst, deadEnd);
    if (liveJump && footer->HasSuccessors() && deadFirst == footer) DeleteDeadSide(this, footer, deadEnd);

    if (IRInst* c = h->condition) {
        c->ClearFlag(IRF_KEPT);
        scDeleteInstruction(c, this);
        h->condition = nullptr;
    }
    // If headers of the live side now sit in the enclosing region.
    for (Block* b = liveEmpty ? nullptr : live; b;) {
        if (b->IsIfHeader()) {
            auto* inner = static_cast<IfHeaderBlock*>(b);
            inner->data = h->data;
            if (h->flagByteA) inner->flagByteA = h->flagByteA;
            b = inner->footer;
        } else if (b->IsLoopHeader()) {
            b = static_cast<LoopHeaderBlock*>(b)->postLoopFooter;
        }
        if (!b || b == liveEnd) break;
        b = b->Successor(0);
    }

    Block* c = h->FirstSimpleOrEntryPred();
    if (!c) c = h->Predecessor(0);
    Block* joinFrom = c;
    if (!liveEmpty) {
        c->ReplaceSuccessorEntry(h, live);
        live->ReplacePredecessorEntry(h, c);
        live->idom = c;
        MakeFirstDomChild(c, live);
        joinFrom = liveEnd;
    } else {
        scUnlinkBlocks(c, h);
    }
    while (h->HasSuccessors()) scUnlinkBlocks(h, h->Successor(0));
    h->Remove();
    if (!liveJump) {
        Block* o = footer->FirstSimpleOrExitSucc();
        if (o) {
            joinFrom->ReplaceSuccessorEntry(footer, o);
            if (liveEmpty) scLinkBlocks(joinFrom, o);
            o->ReplacePredecessorEntry(footer, joinFrom);
            o->idom = joinFrom;
            MakeFirstDomChild(joinFrom, o);
        }
        while (footer->HasPredecessors()) scUnlinkBlocks(footer->Predecessor(0), footer);
        while (footer->HasSuccessors()) scUnlinkBlocks(footer, footer->Successor(0));
        footer->Remove();
    } else if (deadJump && !footer->HasPredecessors()) {
        while (footer->HasSuccessors()) scDropEdge(footer, footer->Successor(0), this);
        footer->Remove();
    }
    InvalidateBlockOrders();
}
