// Merging of if diamonds on the same condition.
//
// A diamond whose condition equals that of a diamond dominating it (same opcode, kind and sources)
// takes the earlier diamond's sides: their instructions join its own sides and the earlier footer's
// phis move to its footer, when nothing reads them before that footer. The earlier region is left
// empty for the empty-region removal. Needs the dominator tree.
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/ir_opcodes.h"

namespace {

constexpr uint32_t kStopsScan = 3;  // instruction flag bit: the scan of its block stops here

bool SameCondition(const IRInst* a, const IRInst* b) {
    if (!a || !b || a->Opcode() != b->Opcode() || scCompareKind(a) != scCompareKind(b)) return false;
    if (a->srcCount != b->srcCount) return false;
    for (int32_t i = 1; i <= a->srcCount; ++i) {
        if (a->SourceDef(i) != b->SourceDef(i) || a->Swizzle(i) != b->Swizzle(i) || a->SourceNeg(i) != b->SourceNeg(i) ||
            a->SourceAbs(i) != b->SourceAbs(i)) {
            return false;
        }
    }
    return true;
}

bool StrictlyBelow(const Block* top, const Block* b) { return b != top && top->Dominates(b); }

// Every reader of a value defined in `from` stands in a block strictly dominated by `footer`; with
// inst set, only the readers of that instruction are asked about.
bool ReadOnlyBelow(CFG* cfg, const Block* from, const IRInst* inst, const Block* footer) {
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            for (int32_t k = 1; k <= i->srcCount; ++k) {
                const IRInst* def = i->SourceDef(k);
                if (!def || (inst ? def != inst : def->block != from)) continue;
                if (!StrictlyBelow(footer, b)) return false;
            }
        }
    }
    return true;
}

void AppendAll(Block* from, Block* to) {
    while (IRInst* i = from->FirstInst()) {
        i->Unlink();
        to->Append(i);
    }
}

// The earlier footer's phis go first in the later footer, its other code after the phis there.
void MoveFooter(Block* from, Block* to) {
    IRInst* lastPhi = to->entryMarker;
    IRInst* rest = to->FirstNonPhi();
    while (IRInst* i = from->FirstInst()) {
        i->Unlink();
        if (i->Opcode() == OP_IR_PHI_NODE) {
            to->InsertAfter(lastPhi, i);
            lastPhi = i;
        } else {
            to->InsertBefore(rest, i);
        }
    }
}

// The footer's predecessor 0 ends the then side (both diamonds must agree for the phis to move).
bool ThenFirst(const IfHeaderBlock* h) { return h->footer->Predecessor(0) == h->thenSide; }

}  // namespace

void CFG::MergeEqualDiamonds() {
    const int32_t stamp = NewVisitStamp();
    for (Block* blk = FirstBlock(); blk; blk = NextBlock(blk)) {
        if (!blk->IsIfHeader() || blk->visitMark == stamp) continue;
        auto* b = static_cast<IfHeaderBlock*>(blk);
        if (!b->IsDiamond() || !b->footer) continue;
        Block* bf = b->footer;
        Block* after = bf->Successor(0);
        for (Block* d = b->idom; d;) {
            if (d->IsCallBlock() || d->IsIfHeader() || d->IsLoopHeader()) break;
            if (d->IsLoopFooter()) {
                d = d->idom ? d->idom->idom : nullptr;
                continue;
            }
            if (!d->IsIfFooter() || !d->idom || d->idom->visitMark == stamp) {
                d = d->idom;
                continue;
            }
            IfHeaderBlock* a = static_cast<IfFooterBlock*>(d)->header;
            if (!a || !a->IsDiamond()) {
                d = d->idom;
                continue;
            }
            Block* g = d;
            Block* next = a->idom;
            if (!SameCondition(a->condition, b->condition) || ThenFirst(a) != ThenFirst(b) ||
                !ReadOnlyBelow(this, g, nullptr, bf)) {
                d = next;
                continue;
            }
            // What stands between the earlier footer and this header runs after this region.
            IRInst* at = after ? after->FirstNonPhi() : nullptr;
            for (Block* x = g->Successor(0); x && x != b; x = NextBlock(x)) {
                for (IRInst* i = x->FirstInst(); i && i != x->exitMarker;) {
                    IRInst* following = i->NextInst();
                    if (i->TestFlag(kStopsScan)) break;
                    if (i->Opcode() != OP_IR_PHI_NODE) {
                        if (!at || !ReadOnlyBelow(this, nullptr, i, bf)) return;  // moved ones stay moved
                        i->Unlink();
                        after->InsertBefore(at, i);
                    }
                    i = following;
                }
            }
            MoveFooter(g, bf);
            AppendAll(a->thenSide, b->thenSide);
            AppendAll(a->elseSide, b->elseSide);
            a->visitMark = stamp;
            d = next;
        }
    }
}
