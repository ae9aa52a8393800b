// The call graph of the set-up after translation.
//
// Subroutines stand after the main program's EXIT, each SUBR_ENTRY .. SUBR_EXIT a chain of its own,
// chained one after the other. Walking callers before callees (a subroutine is taken once every
// call to it has been seen), reached subroutines are laid out after EXIT in that order, unreached
// ones are deleted, calls nested more than 32 deep are dropped, and a subroutine with one caller is
// put in line at its call. The subroutine list keeps only the subroutines that stay.
#include "sc/cfg/cleanup_regions.h"
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"

namespace {

constexpr int32_t kMaxCallDepth = 32;

struct CallGraphNode {
    SubrEntryBlock* entry;
    bool reached;
    int32_t pending;   // calls to it not seen yet
    int32_t minDepth;  // least call depth (33 until reached)
    int32_t maxDepth;  // greatest call depth
};

class CallGraphWalk {
public:
    explicit CallGraphWalk(CFG* cfg) : cfg_(cfg) {
        Arena* pass = scIRContext(cfg->compiler)->IrPassArena();
        count_ = static_cast<int32_t>(cfg->subroutines->Count());
        nodes_ = static_cast<CallGraphNode*>(pass->Alloc(static_cast<uint32_t>(count_) * sizeof(CallGraphNode)));
        queue_ = new (pass) GrowArray(pass, 8);
        result_ = new (pass) GrowArray(pass, 8);
    }
    ~CallGraphWalk() {
        for (GrowArray* a : {queue_, result_}) {
            a->ReleaseData();
            scArenaDelete(a);
        }
    }

    void Run() {
        for (int32_t i = 0; i < count_; ++i) {
            SubrEntryBlock* e = cfg_->subroutines->PtrAt<SubrEntryBlock>(static_cast<uint32_t>(i));
            e->nodeIndex = i;
            nodes_[i] = CallGraphNode{e, false, static_cast<int32_t>(e->callers->Count()), kMaxCallDepth + 1, 0};
            if (nodes_[i].pending == 0) Queue(i);
        }
        for (Block* b = cfg_->entryBlock; b && b != cfg_->exitBlock; b = CFG::NextBlock(b)) {
            if (!b->IsCallBlock()) continue;
            CallGraphNode& callee = NodeOf(static_cast<CallBlock*>(b));
            callee.reached = true;
            callee.minDepth = callee.maxDepth = 1;
            SeeCall(callee);
        }
        Block* anchor = cfg_->exitBlock;
        for (uint32_t head = 0; head < queue_->Count(); ++head) {
            CallGraphNode& n = nodes_[queue_->At(head)];
            if (n.reached) {
                result_->Push(static_cast<uintptr_t>(n.entry->nodeIndex));
                PlaceAfter(n, anchor);
                anchor = n.entry->exit;
            } else {
                Delete(n);
            }
        }
        for (uint32_t k = 0; k < result_->Count(); ++k) {
            CallGraphNode& n = nodes_[result_->At(k)];
            if (n.entry->callers->Count() == 1 && n.maxDepth <= kMaxCallDepth) Inline(n);
        }
        KeepListedSubroutines();
    }

private:
    CallGraphNode& NodeOf(CallBlock* call) {
        return nodes_[static_cast<SubrEntryBlock*>(call->subroutine)->nodeIndex];
    }
    void Queue(int32_t i) { queue_->Push(static_cast<uintptr_t>(i)); }
    void SeeCall(CallGraphNode& callee) {
        if (--callee.pending == 0) Queue(callee.entry->nodeIndex);
    }
    static void DropCaller(SubrEntryBlock* callee, CallBlock* call) {
        GrowArray* callers = callee->callers;
        for (uint32_t k = 0; k < callers->Count(); ++k) {
            if (callers->At(k) == reinterpret_cast<uintptr_t>(call)) {
                callers->RemoveAt(k);
                return;
            }
        }
    }

    // E's predecessor and X's successor meet (or E's predecessor just loses E).
    static void Unhook(SubrEntryBlock* e) {
        Block* before = e->Predecessor(0);
        Block* x = e->exit;
        Block* after = x->Successor(0);
        if (before) scUnlinkBlocks(before, e);
        if (after) {
            scUnlinkBlocks(x, after);
            if (before) scLinkBlocks(before, after);
        }
    }

    void PlaceAfter(CallGraphNode& n, Block* anchor) {
        SubrEntryBlock* e = n.entry;
        SubrExitBlock* x = e->exit;
        if (CFG::NextBlock(anchor) != e) {
            Unhook(e);
            Block* old = anchor->Successor(0);
            if (old) {
                scUnlinkBlocks(anchor, old);
                if (old != e) scLinkBlocks(x, old);
            }
            scLinkBlocks(anchor, e);
            // Move E .. X, in list order, right after the anchor.
            Block* at = anchor;
            for (Block* b = e; b;) {
                Block* next = b == x ? nullptr : CFG::NextBlock(b);
                b->prev->next = b->next;
                b->next->prev = b->prev;
                cfg_->InsertBlockAfter(at, b);
                at = b;
                b = next;
            }
        }
        for (Block* b = e; b && b != x;) {
            Block* next = CFG::NextBlock(b);
            if (b->IsCallBlock()) VisitCall(n, static_cast<CallBlock*>(b));
            b = next;
        }
    }

    // A call inside reached subroutine n: dropped when it would nest too deep, else its callee is
    // reached one level below n.
    void VisitCall(const CallGraphNode& n, CallBlock* call) {
        CallGraphNode& callee = NodeOf(call);
        SeeCall(callee);
        if (n.minDepth + 1 > kMaxCallDepth) {
            DropCaller(callee.entry, call);
            Block* pred = call->Predecessor(0);
            Block* succ = call->Successor(0);
            if (pred && succ) {
                call->Unsplice(pred, succ);
            } else {
                while (call->HasPredecessors()) scUnlinkBlocks(call->Predecessor(0), call);
                while (call->HasSuccessors()) scUnlinkBlocks(call, call->Successor(0));
                call->Remove();
            }
            return;
        }
        callee.reached = true;
        if (n.minDepth + 1 < callee.minDepth) callee.minDepth = n.minDepth + 1;
        if (n.maxDepth + 1 > callee.maxDepth) callee.maxDepth = n.maxDepth + 1;
    }

    void Delete(CallGraphNode& n) {
        SubrEntryBlock* e = n.entry;
        SubrExitBlock* x = e->exit;
        Unhook(e);
        for (Block* b = e; b;) {
            Block* next = b == x ? nullptr : CFG::NextBlock(b);
            if (b->IsCallBlock()) {
                auto* call = static_cast<CallBlock*>(b);
                DropCaller(static_cast<SubrEntryBlock*>(call->subroutine), call);
                SeeCall(NodeOf(call));
            }
            // Its instructions go with it: left in place they would stay live in their registers'
            // definition lists, in a block no longer in the graph.
            while (IRInst* i = b->FirstInst()) scDeleteInstruction(i, cfg_);
            b->Remove();
            b = next;
        }
        n.entry = nullptr;
    }

    void Inline(CallGraphNode& n) {
        SubrEntryBlock* e = n.entry;
        SubrExitBlock* x = e->exit;
        auto* k = e->callers->PtrAt<CallBlock>(0);
        Block* f = k->Predecessor(0);
        Block* g = k->Successor(0);
        Block* first = e->Successor(0);
        Block* last = x->Predecessor(0);
        if (!f || !g || !first || !last || first == x) return;  // nothing to put in line
        // The body must stand from E to X in the list, and its call outside it.
        Block* scan = e;
        while (scan && scan != x && scan != g) scan = CFG::NextBlock(scan);
        if (scan != x) return;
        Block* before = e->Predecessor(0);
        Block* after = x->Successor(0);
        // F -> first .. last -> G; the subroutine's place in the chain closes behind it.
        f->ReplaceSuccessorEntry(k, first);
        first->ReplacePredecessorEntry(e, f);
        first->idom = f;
        last->ReplaceSuccessorEntry(x, g);
        g->ReplacePredecessorEntry(k, last);
        g->idom = last;
        if (before) scUnlinkBlocks(before, e);
        if (after) {
            scUnlinkBlocks(x, after);
            if (before) scLinkBlocks(before, after);
        }
        // E -> K -> X, deleted together.
        while (k->HasPredecessors()) k->RemovePredecessorAt(0);
        while (k->HasSuccessors()) k->RemoveSuccessorAt(0);
        while (e->HasSuccessors()) e->RemoveSuccessorAt(0);
        while (x->HasPredecessors()) x->RemovePredecessorAt(0);
        for (Block* b = CFG::NextBlock(e); b && b != x;) {
            Block* next = CFG::NextBlock(b);
            b->prev->next = b->next;
            b->next->prev = b->prev;
            cfg_->InsertBlockBefore(g, b);
            b->regionDepth += k->regionDepth;
            if (b->IsCallBlock()) static_cast<CallBlock*>(b)->callCount += k->callCount;
            b = next;
        }
        k->Remove();
        e->Remove();
        x->Remove();
        n.entry = nullptr;
    }

    // The list names only subroutines that still stand, in their old order.
    void KeepListedSubroutines() {
        GrowArray* list = cfg_->subroutines;
        uint32_t kept = 0;
        for (int32_t i = 0; i < count_; ++i) {
            if (nodes_[i].entry) list->Data()[kept++] = reinterpret_cast<uintptr_t>(nodes_[i].entry);
        }
        while (list->Count() > kept) list->RemoveAt(list->Count() - 1);
    }

    CFG* cfg_;
    int32_t count_ = 0;
    CallGraphNode* nodes_ = nullptr;
    GrowArray* queue_;
    GrowArray* result_;
};

}  // namespace

void CFG::BuildCallGraph() {
    if (subroutines->IsEmpty()) return;
    CallGraphWalk walk(this);
    walk.Run();
    InvalidateBlockOrders();
}
