// The depth-first numbering shared by the block orders and the dominator-tree builder, and the
// builder itself. Buckets are linked through the numbers, so the run allocates nothing per block.
#include "sc/ir/dominators.h"

#include <cassert>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"

namespace {

// The depth-first numbering; reached(b, n) is told each block as it gets its number n, while its
// line is at hand.
template <class Reached>
int32_t NumberFrom(CFG* cfg, Block* start, GrowArray* vertex, GrowArray* parent, Reached reached) {
    Arena* pass = scIRContext(cfg->compiler)->IrPassArena();
    vertex->Push(0);
    if (parent) parent->Push(0);
    const int32_t stamp = cfg->NewVisitStamp();
    if (!start) return 0;
    // The walk's stack holds (block, its number, next successor position). A block reached through
    // an edge is numbered even when a pass has not linked it into the list yet.
    GrowArray* stack = new (pass) GrowArray(pass, 24);
    int32_t n = 1;
    start->visitMark = stamp;
    reached(start, n);
    vertex->Push(reinterpret_cast<uintptr_t>(start));
    if (parent) parent->Push(0);
    stack->Push(reinterpret_cast<uintptr_t>(start));
    stack->Push(1);
    stack->Push(0);
    while (!stack->IsEmpty()) {
        const int32_t next = static_cast<int32_t>(scArrayPop(stack));
        const int32_t number = static_cast<int32_t>(scArrayPop(stack));
        Block* b = reinterpret_cast<Block*>(scArrayPop(stack));
        if (next >= b->SuccessorCount()) continue;
        stack->Push(reinterpret_cast<uintptr_t>(b));
        stack->Push(static_cast<uintptr_t>(number));
        stack->Push(static_cast<uintptr_t>(next + 1));
        Block* s = b->Successor(next);
        if (s->visitMark == stamp) continue;
        s->visitMark = stamp;
        ++n;
        reached(s, n);
        vertex->Push(reinterpret_cast<uintptr_t>(s));
        if (parent) parent->Push(static_cast<uintptr_t>(number));
        stack->Push(reinterpret_cast<uintptr_t>(s));
        stack->Push(static_cast<uintptr_t>(n));
        stack->Push(0);
    }
    stack->ReleaseData();
    scArenaDelete(stack);
    return n;
}

// A block the dominator-tree builder numbered: its order number, and no tree yet.
void StartTree(Block* b, int32_t number) {
    b->orderA = number;
    b->idom = nullptr;
    b->domChildren->Clear();
    b->domFrontier->Clear();
}

}  // namespace

int32_t scNumberDepthFirst(CFG* cfg, Block* start, GrowArray* vertex, GrowArray* parent) {
    return NumberFrom(cfg, start, vertex, parent, [](Block*, int32_t) {});
}

void CFG::ComputeDominators() {
    // The tree kept from the last run still holds. What a run renews besides the tree is its walk:
    // the visit marks, the published depth-first order (made again only when dropped since: the
    // same walk) and the order numbers. An entry without a number asks a run to save and restore
    // the numbers instead; that is left to a run.
    if (dominatorsKept && entryBlock && entryBlock == dominatorsEntry && entryBlock->orderA != 0) {
        if (depthFirstOrder) {
            const int32_t stamp = NewVisitStamp();
            for (int32_t w = 1; w <= orderCount; ++w) depthFirstOrder[w]->visitMark = stamp;
        } else {
            DepthFirstOrder();
        }
        for (int32_t w = 1; w <= orderCount; ++w) depthFirstOrder[w]->orderA = w;
        return;
    }
    DomTreeBuilder builder(this);
    builder.Run();
    builder.Release();
    dominatorsKept = true;
    dominatorsEntry = entryBlock;
}

DomTreeBuilder::DomTreeBuilder(CFG* cfg) : blockCount(cfg->BlockCount()), cfg_(cfg), compiler_(cfg->compiler) {}

int32_t* DomTreeBuilder::NewArray() {
    Arena* pass = scIRContext(compiler_)->IrPassArena();
    return static_cast<int32_t*>(pass->Alloc(static_cast<uint32_t>(count + 1) * sizeof(int32_t)));
}

void DomTreeBuilder::Walk(Block* start, bool startsTrees) {
    Arena* pass = scIRContext(compiler_)->IrPassArena();
    vertex_ = new (pass) GrowArray(pass, static_cast<uint32_t>(blockCount + 1));
    parent_ = new (pass) GrowArray(pass, static_cast<uint32_t>(blockCount + 1));
    count = startsTrees ? NumberFrom(cfg_, start, vertex_, parent_, StartTree)
                        : scNumberDepthFirst(cfg_, start, vertex_, parent_);
    stamp_ = cfg_->visitStamp;
}

void DomTreeBuilder::NumberDepthFirst(Block* start) {
    Walk(start, false);
    NumberReached(true);
}

void DomTreeBuilder::NumberReached(bool startsTrees) {
    // Sized by what was reached, which may exceed the list when a block is not linked in yet.
    semi_ = NewArray();
    idom_ = NewArray();
    ancestor_ = NewArray();
    label_ = NewArray();
    bucketHead_ = NewArray();
    bucketNext_ = NewArray();
    chain_ = NewArray();
    for (int32_t w = 1; w <= count; ++w) {
        semi_[w] = label_[w] = w;
        if (startsTrees) StartTree(vertex_->PtrAt<Block>(static_cast<uint32_t>(w)), w);
    }
}

int32_t DomTreeBuilder::NumberOf(const Block* b) const {
    // A block not reached in this walk keeps an old number; it is no depth-first predecessor.
    return b->visitMark == stamp_ ? b->orderA : 0;
}

void DomTreeBuilder::Compress(int32_t v) {
    int32_t top = 0;
    for (int32_t x = v; ancestor_[ancestor_[x]] != 0; x = ancestor_[x]) chain_[top++] = x;
    while (top > 0) {
        const int32_t x = chain_[--top];
        const int32_t a = ancestor_[x];
        if (semi_[label_[a]] < semi_[label_[x]]) label_[x] = label_[a];
        ancestor_[x] = ancestor_[a];
    }
}

void DomTreeBuilder::Run() {
    Block* entry = cfg_->entryBlock;
    const bool saveOrder = entry && entry->orderA == 0;
    // The walk from the entry comes first (it reads neither the tree nor the order numbers), so
    // that each block's tree lists are emptied once: a block the entry no longer reaches keeps
    // nothing of an earlier tree (in the walk over the list, with the saving of the order), and
    // every reached block, a block a pass has not linked into the list yet too, starts afresh when
    // it is numbered.
    // Without orders to save, each block's number and empty tree are set as the walk reaches it
    // (nothing before the tree is built reads them); orders to save are saved before renumbering.
    Walk(entry, !saveOrder);
    for (Block* b = cfg_->FirstBlock(); b; b = CFG::NextBlock(b)) {
        if (saveOrder) b->orderB = b->orderA;
        if (b->visitMark == stamp_) continue;
        b->idom = nullptr;
        // Emptied in place: the lists are refilled at once, mostly to the same lengths.
        b->domChildren->Clear();
        b->domFrontier->Clear();
    }
    NumberReached(saveOrder);
    cfg_->SetBlockOrder(reinterpret_cast<Block* const*>(vertex_->Data()), count);

    for (int32_t w = count; w >= 2; --w) {
        Block* bw = vertex_->PtrAt<Block>(static_cast<uint32_t>(w));
        const int32_t preds = bw->PredecessorCount();
        for (int32_t i = 0; i < preds; ++i) {
            const int32_t v = NumberOf(bw->Predecessor(i));
            if (v == 0) continue;
            if (ancestor_[v]) Compress(v);
            const int32_t semiV = ancestor_[v] ? semi_[label_[v]] : semi_[v];
            if (semiV < semi_[w]) semi_[w] = semiV;
        }
        bucketNext_[w] = bucketHead_[semi_[w]];
        bucketHead_[semi_[w]] = w;
        const int32_t p = static_cast<int32_t>(parent_->At(static_cast<uint32_t>(w)));
        ancestor_[w] = p;
        for (int32_t v = bucketHead_[p]; v != 0; v = bucketNext_[v]) {
            if (ancestor_[v]) Compress(v);
            const int32_t u = ancestor_[v] ? label_[v] : v;
            idom_[v] = semi_[u] == semi_[v] ? semi_[v] : u;
        }
        // Every entry of p's bucket has its answer; later children of p refill it.
        bucketHead_[p] = 0;
    }
    if (count >= 1) idom_[1] = 0;
    for (int32_t w = 2; w <= count; ++w) {
        if (idom_[w] != semi_[w]) idom_[w] = idom_[idom_[w]];
    }
    for (int32_t w = 2; w <= count; ++w) {
        Block* b = vertex_->PtrAt<Block>(static_cast<uint32_t>(w));
        Block* d = vertex_->PtrAt<Block>(static_cast<uint32_t>(idom_[w]));
        b->idom = d;
        d->AddDomChild(b);
    }
    ComputeFrontiers();
    if (saveOrder) {
        for (Block* b = cfg_->FirstBlock(); b; b = CFG::NextBlock(b)) b->orderA = b->orderB;
    }
}

void DomTreeBuilder::ComputeFrontiers() {
    Block** reverse = cfg_->ReverseDepthFirstOrder();
    for (int32_t i = 1; i <= count; ++i) {
        Block* x = reverse[i];
        const int32_t succs = x->SuccessorCount();
        for (int32_t k = 0; k < succs; ++k) {
            Block* y = x->Successor(k);
            if (y->idom != x) x->AddDomFrontier(y);
        }
        const uint32_t children = x->domChildren->Count();
        for (uint32_t c = 0; c < children; ++c) {
            const GrowArray* zf = x->domChildren->PtrAt<Block>(c)->domFrontier;
            for (uint32_t k = 0; k < zf->Count(); ++k) {
                Block* y = zf->PtrAt<Block>(k);
                if (y->idom != x) x->AddDomFrontier(y);
            }
        }
    }
}

void DomTreeBuilder::Release() {
    Arena* pass = scIRContext(compiler_)->IrPassArena();
    int32_t** arrays[] = {&chain_, &bucketNext_, &bucketHead_, &label_, &ancestor_, &idom_, &semi_};
    for (int32_t** a : arrays) {
        if (*a) pass->Free(*a);
        *a = nullptr;
    }
    GrowArray** grows[] = {&parent_, &vertex_};
    for (GrowArray** g : grows) {
        if (!*g) continue;
        (*g)->ReleaseData();
        scArenaDelete(*g);
        *g = nullptr;
    }
}
