// The flow graph's user lists end with the per-pass arena that holds them.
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
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRListNode* n = b->insts.First(); !b->insts.IsEnd(n); n = n->next) {
            const GrowArray* users = static_cast<IRInst*>(n)->users;
            if (users && !users->IsEmpty()) return;
        }
    }
    IRContext* ctx = scIRContext(compiler);
    listedReaderCount = static_cast<uint32_t>(ctx->IrInstructionCount()) + 64;
    listedReaders = static_cast<uint32_t*>(ctx->IrPassArena()->AllocZeroed(listedReaderCount, sizeof(uint32_t)));
}

void CFG::NoteListedReader(const IRInst* reader, const IRInst* def) {
    if (!listedReaders) return;
    if (reader->id < 0 || reader->id > (1 << 24)) {
        EndListedReaders();  // an id the table cannot hold: every reader may be listed from now on
        return;
    }
    const auto id = static_cast<uint32_t>(reader->id);
    if (id >= listedReaderCount) {
        // Instructions made while renaming have ids past the table: it doubles.
        const uint32_t count = id * 2 + 64;
        auto* grown = static_cast<uint32_t*>(scIRContext(compiler)->IrPassArena()->AllocZeroed(count, sizeof(uint32_t)));
        for (uint32_t k = 0; k < listedReaderCount; ++k) grown[k] = listedReaders[k];
        listedReaders = grown;
        listedReaderCount = count;
    }
    listedReaders[id] |= ListedDefBit(def);
}
