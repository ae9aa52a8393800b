/*
 * Keeps the block list of a shader's flow graph, hands out block numbers, and redirects users of
 * some instructions straight to the interpolant behind them. Blocks are linked through their own
 * prev and next fields, and each insertion also drops the cached block orders, which would
 * otherwise describe an outdated graph. ForwardInterpolants walks the blocks with FirstBlock and
 * NextBlock and depends on the instructions' user lists.
 */
#include "sc/core/cfg.h"

#include <cassert>

#include "sc/core/block.h"
#include "sc/core/ir_context.h"
#include "sc/core/vreg.h"

// The graph's helper objects all come from the per-shader arena, so they live as long as the
// shader's own data.
CFG::CFG(Compiler* owner) : compiler(owner) {
    Arena* arena = scIRContext(owner)->IrShaderArena();
    registerTable = new (arena) VRegTable(owner);
    blockNumbers = scNewBitVector(BLOCK_NUMBER_STEP, arena);
    fixedRegInstrs = new (arena) GrowArray(arena, 2);
    constWriteInstrs = new (arena) GrowArray(arena, 2);
    fetchInstrs = new (arena) GrowArray(arena, 2);
}

// The tests run in a fixed order, so with several flags set the first match wins: vertex together
// with pixel gives 0.
int32_t CFG::ShaderStage() const {
    if (flags & CFG_VERTEX) return 0;
    if (flags & CFG_PIXEL) return 1;
    if (flags & CFG_GEOMETRY) return 2;
    if (flags & CFG_COMPUTE) return 3;
    return 2;
}

int32_t CFG::AllocBlockNumber() {
    int32_t n = blockNumbers->FindClearRun(1);
    if (n < 0) {
        // No bit is clear, so the new number is the first one past the end: with bits 0 to 1023
        // taken, n is 1024. It must be read before the vector grows.
        n = static_cast<int32_t>(blockNumbers->bitCount);
        // One more bit while the last word has room; otherwise a vector a step longer.
        if (!blockNumbers->Grow(1)) {
            // The replacement takes over the set bits, so numbers in use stay reserved.
            // blockNumbers then points to another object, so a pointer to the old vector must not
            // be kept across this call.
            BitVector* grown = scNewBitVector(blockNumbers->bitCount + BLOCK_NUMBER_STEP, scIRContext(compiler)->IrShaderArena());
            for (uint32_t w = 0; w < blockNumbers->wordCount; ++w) grown->words[w] |= blockNumbers->words[w];
            blockNumbers = grown;
        }
    }
    blockNumbers->SetBit(static_cast<uint32_t>(n));
    return n;
}

// A null `after` puts the block at the front. The block must not be in a list already, because its
// old links are overwritten without being undone.
void CFG::InsertBlockAfter(Block* after, Block* block) {
    if (after) {
        block->prev = after;
        block->next = after->next;
        // Needs no null test, since the list ends in a marker node. It has to run before
        // after->next is overwritten, or the old neighbour would be lost.
        after->next->prev = block;
        after->next = block;
    } else {
        blocks.PushFront(block);
    }
    block->flowGraph = this;
    InvalidateBlockOrders();
}

// The mirror case: a null `before` puts the block at the back, which is how AppendBlock works.
void CFG::InsertBlockBefore(Block* before, Block* block) {
    if (before) {
        block->next = before;
        block->prev = before->prev;
        before->prev->next = block;
        before->prev = block;
    } else {
        blocks.PushBack(block);
    }
    block->flowGraph = this;
    InvalidateBlockOrders();
}

void CFG::AppendBlock(Block* block) { InsertBlockBefore(nullptr, block); }

// Pointers taken from these arrays earlier must not be used after this call.
void CFG::InvalidateBlockOrders() {
    scArenaDelete(frequencyOrder);
    scArenaDelete(reverseDepthFirstOrder);
    scArenaDelete(depthFirstOrder);
    depthFirstOrder = reverseDepthFirstOrder = frequencyOrder = nullptr;
}

Block* CFG::FirstBlock() const { return blocks.IsEmpty() ? nullptr : static_cast<Block*>(blocks.First()); }

Block* CFG::NextBlock(const Block* block) {
    IRListNode* n = block->next;
    // The node whose own next is null is the list's end marker, not a block, so it must not be
    // cast to one.
    return n && n->next ? static_cast<Block*>(n) : nullptr;
}

void CFG::RemoveFixedRegInstr(IRInst* inst) {
    uintptr_t v = reinterpret_cast<uintptr_t>(inst);
    for (uint32_t i = 0; i < fixedRegInstrs->Count(); ++i) {
        if (fixedRegInstrs->At(i) == v) fixedRegInstrs->RemoveAt(i);
    }
}

namespace {

// The interpolant whose value the instruction only passes on to its users, or null.
IRInst* ForwardedInterpolant(const IRInst* inst) {
    IRInst* a = inst->SourceDef(1);
    if (!a) return nullptr;
    if (inst->Opcode() == OP_MUL_V) {
        IRInst* b = inst->SourceDef(2);
        if (!b) return nullptr;
        // The second round swaps the operands, so the interpolant is found whether it is the first
        // or the second factor.
        for (int32_t k = 0; k < 2; ++k) {
            if (a->Kind() == OPK_LOAD_INTERP && b->Kind() == OPK_LOAD_CONST && b->DestKind() != RK_SMI) return a;
            IRInst* t = a;
            a = b;
            b = t;
        }
        return nullptr;
    }
    // A move without an output modifier is not matched and keeps its users.
    if (inst->Kind() == OPK_MOVE && inst->HasOutputModifier() && a->Kind() == OPK_LOAD_INTERP) return a;
    return nullptr;
}

// Every user, last first, reads `to` in the first of its sources that read `from`. Each step takes
// one entry off from's user list (a redirection drops the user's entry), so the loop ends.
void RedirectUsers(IRInst* from, IRInst* to, Compiler* compiler) {
    // The list must exist; ForwardInterpolants checks that before calling.
    GrowArray* users = from->users;
    while (!users->IsEmpty()) {
        const uint32_t last = users->Count() - 1;
        IRInst* user = users->PtrAt<IRInst>(last);
        // Sources are numbered from 1. A user that reads `from` in two sources has just one of
        // them redirected per step.
        int32_t j = 1;
        while (j <= user->srcCount && user->SourceDef(j) != from) ++j;
        if (j > user->srcCount) {
            users->RemoveAt(last);  // the user no longer reads it
            continue;
        }
        user->SetSourceDef(j, to, true, compiler);
    }
}

}  // namespace

void CFG::ForwardInterpolants() {
    if (!(flags & CFG_PIXEL) || (flags & CFG_VERTEX)) return;
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRListNode* n = b->insts.First(); !b->insts.IsEnd(n); n = n->next) {
            IRInst* inst = static_cast<IRInst*>(n);
            // Without a user list there is nothing to redirect.
            if (!inst->IsLive() || !inst->users) continue;
            // The instruction stays linked, so the walk can go on from it. Chains resolve in list
            // order: once a MUL_V's users read the interpolant, a modifying move among them that
            // comes later in the walk matches too.
            if (IRInst* interp = ForwardedInterpolant(inst)) RedirectUsers(inst, interp, compiler);
        }
    }
}
