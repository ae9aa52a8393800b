// Replacing an if region whose condition folded by its live side.
//
// The dead side goes with every block only it reaches; a BREAK or CONTINUE among them, or any dead
// block with an edge into live code, gives up that edge, and the phi nodes of the block it led to
// give up the operand of that edge. The live side is joined in place between the block before the
// header and the block after the footer (unless it ends in a jump).
#include <cassert>
#include <initializer_list>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/cfg/cleanup_regions.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_opcodes.h"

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

// child takes old's place among parent's dominator-tree children, first in the list.
void MakeFirstDomChild(Block* parent, const Block* old, Block* child) {
    GrowArray* kids = parent->domChildren;
    kids->RemoveValue(reinterpret_cast<uintptr_t>(old));
    kids->RemoveValue(reinterpret_cast<uintptr_t>(child));
    *kids->InsertAt(0) = reinterpret_cast<uintptr_t>(child);
}

// The instructions of a block that goes while its code still runs move, in order, to the end of
// the block that now runs in its place. A phi of a footer has one source left once the dead side's
// edge went: it becomes a move of that source.
void MoveInstructions(Block* from, Block* into, Compiler* compiler) {
    for (IRInst* i = from->FirstInst(); i && i != from->exitMarker;) {
        IRInst* next = i->NextInst();
        if (i->IsLive()) {
            if (i->Opcode() == OP_IR_PHI_NODE) {
                assert(i->srcCount == 1 && "a footer phi keeps the live side's source alone");
                i->SetDescriptor(OP_MOV_V, compiler);
            }
            i->Unlink();
            into->Append(i);
        }
        i = next;
    }
}

// A block that goes hands the blocks it dominated, other than skip and those already placed, to
// the common dominator of their remaining predecessors (heir when there is none): a loop's exit
// that both sides of the if broke to was dominated by the header alone.
void AdoptDomChildren(Block* gone, const Block* skip, Block* heir) {
    for (uint32_t k = 0; k < gone->domChildren->Count(); ++k) {
        Block* kid = gone->domChildren->PtrAt<Block>(k);
        if (kid == skip || kid->idom != gone) continue;
        Block* d = nullptr;
        for (int32_t i = 0, n = kid->PredecessorCount(); i < n; ++i) {
            Block* p = kid->Predecessor(i);
            d = d ? scCommonDominator(d, p) : p;
            if (!d) break;
        }
        if (!d || d == kid || d == gone) d = heir;
        kid->idom = d;
        d->AddDomChild(kid);
    }
}

void DeleteCode(Block* b, CFG* cfg) {
    while (IRInst* i = b->FirstInst()) scDeleteInstruction(i, cfg);
}

// Deletes the blocks reached from the roots, not going past stop; see the file comment. The header
// forgets the deleted blocks among its dominator-tree children.
void DeleteDeadSide(CFG* cfg, IfHeaderBlock* header, std::initializer_list<Block*> roots, Block* stop) {
    Arena* pass = scIRContext(cfg->compiler)->IrPassArena();
    GrowArray* work = new (pass) GrowArray(pass, 16);
    GrowArray* dead = new (pass) GrowArray(pass, 16);
    const int32_t stamp = cfg->NewVisitStamp();
    for (Block* d : roots) {
        if (!d || d->visitMark == stamp) continue;
        d->visitMark = stamp;
        work->Push(reinterpret_cast<uintptr_t>(d));
    }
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
        DeleteCode(b, cfg);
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
    for (uint32_t k = 0; k < dead->Count(); ++k) {
        header->domChildren->RemoveValue(dead->At(k));
        dead->PtrAt<Block>(k)->Remove();
    }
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
    if (deadFirst == footer) deadFirst = nullptr;
    Block* deadEnd = deadFirst ? scRegionExit(deadFirst, &deadJump) : nullptr;
    // A live side that jumps leaves the footer, and the code after it up to the enclosing region's
    // end, to the dead side alone: all of it goes.
    const bool afterIsDead = liveJump && footer->HasSuccessors();
    if (afterIsDead) deadEnd = scRegionExit(footer, &deadJump);
    Block* stop = deadEnd ? deadEnd->Successor(0) : nullptr;
    if (deadFirst || afterIsDead) DeleteDeadSide(this, h, {deadFirst, afterIsDead ? footer : nullptr}, stop);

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
    // What the header computed besides its condition runs before the live side, as it did.
    MoveInstructions(h, c, compiler);
    Block* joinFrom = c;
    if (!liveEmpty) {
        c->ReplaceSuccessorEntry(h, live);
        live->ReplacePredecessorEntry(h, c);
        live->idom = c;
        MakeFirstDomChild(c, h, live);
        joinFrom = liveEnd;
    }
    while (h->HasSuccessors()) scUnlinkBlocks(h, h->Successor(0));
    if (!liveJump) {
        // The footer's code joins the live side's end; the block after it takes the footer's place
        // among its predecessors, which keeps its phis' operand order (a loop header's too).
        MoveInstructions(footer, joinFrom, compiler);
        Block* o = footer->FirstSimpleOrExitSucc();
        if (!o) o = footer->Successor(0);
        if (o) {
            if (liveEmpty) {
                c->ReplaceSuccessorEntry(h, o);
            } else {
                joinFrom->ReplaceSuccessorEntry(footer, o);
            }
            o->ReplacePredecessorEntry(footer, joinFrom);
            footer->RemoveSuccessor(o);
            // Only a block the footer dominated hangs below the live side now; the footer of an
            // enclosing if that this one ended a side of keeps its dominator.
            if (o->idom == footer) {
                o->idom = joinFrom;
                MakeFirstDomChild(joinFrom, footer, o);
            } else {
                joinFrom->domChildren->RemoveValue(reinterpret_cast<uintptr_t>(footer));
            }
        }
        AdoptDomChildren(footer, o, joinFrom);
        while (footer->HasPredecessors()) scUnlinkBlocks(footer->Predecessor(0), footer);
        while (footer->HasSuccessors()) scDropEdge(footer, footer->Successor(0), this);
        footer->Remove();
    } else if (!afterIsDead && !footer->HasPredecessors()) {
        // Both sides jump: nothing reaches the footer.
        DeleteCode(footer, this);
        footer->Remove();
    }
    if (c->IndexOfSuccessor(h) >= 0) c->RemoveSuccessor(h);
    c->domChildren->RemoveValue(reinterpret_cast<uintptr_t>(h));
    AdoptDomChildren(h, footer, c);
    h->Remove();
    InvalidateBlockOrders();
}
