// The flow graph's user lists end with the per-pass arena that holds them.
#include <cassert>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"

void CFG::ForgetUserLists() {
    flags &= ~CFG_USER_LISTS;
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        b->valueRecords = nullptr;  // per-pass arena too
        for (IRListNode* n = b->insts.First(); !b->insts.IsEnd(n); n = n->next) static_cast<IRInst*>(n)->users = nullptr;
    }
}

void CFG::BeginListedReaders() {
    EndListedReaders();
    // Kept lists are filled by passes that note nothing; a list filled before now could hold
    // readers unnoted. In both cases every reader may be listed.
    if (KeepsUserLists()) return;
    // While no list has been made since the last were forgotten, no instruction has one: the walk
    // that looks for a filled list is spared (builds with assertions check the mark instead).
    if (userListsMade) {
        for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
            for (IRListNode* n = b->insts.First(); !b->insts.IsEnd(n); n = n->next) {
                const GrowArray* users = static_cast<IRInst*>(n)->users;
                if (users && !users->IsEmpty()) return;
            }
        }
    }
#ifndef NDEBUG
    else {
        for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
            for (IRListNode* n = b->insts.First(); !b->insts.IsEnd(n); n = n->next) {
                assert(!static_cast<IRInst*>(n)->users && "user list made without NoteUserListsMade");
            }
        }
    }
#endif
    // About 32 bits per instruction: a program's sources are a few per instruction, so few pairs
    // share a bit, and one that does only costs the search it saves elsewhere.
    IRContext* ctx = scIRContext(compiler);
    uint32_t bits = 1024;
    while (bits < (1u << 26) && bits / 32 < static_cast<uint32_t>(ctx->IrInstructionCount())) bits *= 2;
    listedReaders = static_cast<uint32_t*>(ctx->IrPassArena()->AllocZeroed(bits / 32, sizeof(uint32_t)));
    listedReaderMask = bits - 1;
}
