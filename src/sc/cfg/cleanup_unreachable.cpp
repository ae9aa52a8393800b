// Removing blocks no edge reaches. Entry points and region footers stay: a footer without
// predecessors still closes its region until the region goes. One pass deletes every such block;
// another runs while a deletion left some successor without predecessors.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"

void CFG::RemoveUnreachableBlocks() {
    bool again = true;
    while (again) {
        again = false;
        for (Block* b = FirstBlock(); b;) {
            Block* next = NextBlock(b);
            if (!b->IsEntry() && !b->IsSubrEntry() && !b->IsIfFooter() && !b->IsLoopFooter() &&
                !b->HasPredecessors()) {
                ++removedUnreachableCount;
                while (b->HasSuccessors()) {
                    Block* s = b->Successor(0);
                    scUnlinkBlocks(b, s);
                    if (s->idom == b) s->idom = nullptr;
                    if (!s->HasPredecessors()) again = true;
                }
                b->Remove();
            }
            b = next;
        }
    }
}
