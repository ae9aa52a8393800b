// Dominator-tree order of the blocks: a preorder walk of the dominator tree from the entry block,
// children in the order the tree lists them, so every block comes after its immediate dominator.
// Computed on each call into the per-pass arena (1-based, slot 0 empty); only the blocks the tree
// reaches are listed, domTreeOrderCount of them.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"

namespace {

Block** NewPassOrder(CFG* cfg, int32_t n) {
    return static_cast<Block**>(
        scArenaNew(static_cast<uint32_t>(n + 1) * sizeof(Block*), scIRContext(cfg->compiler)->IrPassArena()));
}

}  // namespace

Block** CFG::DomTreeOrder() {
    const int32_t capacity = BlockCount();
    Block** order = NewPassOrder(this, capacity);
    order[0] = nullptr;
    int32_t n = 0;
    if (entryBlock) {
        Arena* pass = scIRContext(compiler)->IrPassArena();
        GrowArray* stack = new (pass) GrowArray(pass, 16);
        stack->Push(reinterpret_cast<uintptr_t>(entryBlock));
        while (!stack->IsEmpty() && n < capacity) {
            Block* b = reinterpret_cast<Block*>(scArrayPop(stack));
            order[++n] = b;
            // Pushed last child first, so the first child is taken next.
            for (uint32_t k = b->domChildren->Count(); k-- > 0;) stack->Push(b->domChildren->At(k));
        }
        stack->ReleaseData();
        scArenaDelete(stack);
    }
    domTreeOrderCount = n;
    return order;
}

Block** CFG::ReverseDomTreeOrder() {
    Block** forward = DomTreeOrder();
    Block** reverse = NewPassOrder(this, domTreeOrderCount);
    reverse[0] = nullptr;
    for (int32_t i = 1; i <= domTreeOrderCount; ++i) reverse[i] = forward[domTreeOrderCount - i + 1];
    return reverse;
}
