// The flow graph's user lists end with the per-pass arena that holds them.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"

void CFG::ForgetUserLists() {
    flags &= ~CFG_USER_LISTS;
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        b->valueRecords = nullptr;  // per-pass arena too
        for (IRListNode* n = b->insts.First(); !b->insts.IsEnd(n); n = n->next) static_cast<IRInst*>(n)->users = nullptr;
    }
}
