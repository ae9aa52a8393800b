// Block orders of the flow graph: depth-first preorder and its reverse, frequency levels and the
// order by level.
//
// Orders are 1-based arrays of block pointers in the per-shader arena (slot 0 carries no block),
// cached on the CFG until CFG::InvalidateBlockOrders; the scratch of a computation comes from the
// per-pass arena. Walks mark blocks with a new visit stamp instead of clearing marks.
#include <cassert>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/dominators.h"
#include "sc/ir/ir_context.h"

namespace {

Block** NewOrder(int32_t n, Compiler* compiler) {
    return static_cast<Block**>(
        scArenaNew(static_cast<uint32_t>(n + 1) * sizeof(Block*), scIRContext(compiler)->IrShaderArena()));
}

}  // namespace

void CFG::SetBlockOrder(Block* const* array, int32_t n) {
    scArenaDelete(depthFirstOrder);
    // The reverse order of an older numbering would no longer match.
    scArenaDelete(reverseDepthFirstOrder);
    reverseDepthFirstOrder = nullptr;
    orderCount = n;
    depthFirstOrder = NewOrder(n, compiler);
    for (int32_t i = 0; i <= n; ++i) depthFirstOrder[i] = array[i];
}

Block** CFG::DepthFirstOrder() {
    if (depthFirstOrder) return depthFirstOrder;
    Arena* pass = scIRContext(compiler)->IrPassArena();
    // The same numbering the dominator-tree builder makes.
    GrowArray* order = new (pass) GrowArray(pass, static_cast<uint32_t>(BlockCount() + 1));
    scNumberDepthFirst(this, entryBlock, order, nullptr);
    SetBlockOrder(reinterpret_cast<Block* const*>(order->Data()), static_cast<int32_t>(order->Count()) - 1);
    return depthFirstOrder;
}

Block** CFG::ReverseDepthFirstOrder() {
    if (reverseDepthFirstOrder) return reverseDepthFirstOrder;
    Block** forward = DepthFirstOrder();
    reverseDepthFirstOrder = NewOrder(orderCount, compiler);
    reverseDepthFirstOrder[0] = forward[0];
    for (int32_t i = 1; i <= orderCount; ++i) reverseDepthFirstOrder[i] = forward[orderCount - i + 1];
    return reverseDepthFirstOrder;
}

void CFG::ComputeFrequencyLevels() {
    if (!entryBlock) return;
    Arena* pass = scIRContext(compiler)->IrPassArena();
    GrowArray* queue = new (pass) GrowArray(pass, 2);
    entryBlock->frequencyLevel = ENTRY_FREQUENCY_LEVEL;
    queue->Push(reinterpret_cast<uintptr_t>(entryBlock));
    for (uint32_t head = 0; head < queue->Count(); ++head) {
        Block* b = queue->PtrAt<Block>(head);
        const int32_t count = b->SuccessorCount();
        for (int32_t i = 0; i < count; ++i) {
            Block* s = b->Successor(i);
            if (s->frequencyLevel != 0) continue;
            int32_t level;
            if (b->regionDepth < s->regionDepth) {
                level = b->frequencyLevel + 2;
            } else if (s->IsPostLoopFooter()) {
                level = static_cast<PostLoopFooterBlock*>(s)->header->frequencyLevel;
            } else if (b->IsIfHeader()) {
                level = b->frequencyLevel > 0 ? b->frequencyLevel - 1 : 0;
            } else if (s->IsIfFooter()) {
                level = b->frequencyLevel + 1;
            } else {
                level = b->frequencyLevel;
            }
            s->frequencyLevel = level > MAX_FREQUENCY_LEVEL ? MAX_FREQUENCY_LEVEL : level;
            queue->Push(reinterpret_cast<uintptr_t>(s));
        }
    }
}

Block** CFG::OrderByFrequencyLevel() {
    Arena* pass = scIRContext(compiler)->IrPassArena();
    GrowArray* buckets[MAX_FREQUENCY_LEVEL + 1];
    for (GrowArray*& bucket : buckets) bucket = new (pass) GrowArray(pass, 2);
    int32_t n = 0;
    for (Block* b = FirstBlock(); b; b = NextBlock(b), ++n) {
        int32_t level = b->frequencyLevel;
        assert(level >= 0 && level <= MAX_FREQUENCY_LEVEL && "frequency level out of range");
        buckets[level]->Push(reinterpret_cast<uintptr_t>(b));
    }
    frequencyOrder = NewOrder(n, compiler);
    frequencyOrder[0] = nullptr;
    int32_t slot = 1;
    for (int32_t level = MAX_FREQUENCY_LEVEL; level >= 0; --level) {
        while (!buckets[level]->IsEmpty()) frequencyOrder[slot++] = reinterpret_cast<Block*>(scArrayPop(buckets[level]));
    }
    return frequencyOrder;
}
