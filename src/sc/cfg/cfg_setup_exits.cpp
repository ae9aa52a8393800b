// Structuring of early returns, a set-up step of the build before SSA construction.
//
// A return from inside control flow becomes a write of all ones into an exit flag that is cleared
// where the function's straight-line part begins; every loop the return leaves tests the flag at
// the top of its body and breaks, and the code after each region it leaves runs under flag = 0.
// The graph stays structured; registers are bound as the translation binds them.
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"

namespace {

constexpr uint32_t kTargetFlagCompareWithZero = 0x10000000;  // the target tests through IR_CMP2

Block* LoopEntryPred(const Block* b) {
    Block* p = b->FirstSimpleOrEntryPred();
    return p ? p : b->Predecessor(0);
}

Block* HeaderOfFooter(const Block* b) {
    if (b->IsIfFooter()) return static_cast<const IfFooterBlock*>(b)->header;
    if (b->IsLoopFooter()) return static_cast<const LoopFooterBlock*>(b)->header;
    if (b->IsPostLoopFooter()) return static_cast<const PostLoopFooterBlock*>(b)->header;
    return nullptr;
}

// A MOV_V of temporary `dest` from temporary `src` (or nothing), appended to b and bound.
IRInst* AppendMove(CFG* cfg, Block* b, int32_t dest, int32_t src) {
    Compiler* c = cfg->compiler;
    IRInst* mov = IRInst::New(OP_MOV_V, c);
    mov->SetOperandRegNumber(0, dest, RK_R);
    mov->Operand(0).select = SC_MASK_ALL;
    if (src >= 0) {
        mov->SetOperandRegNumber(1, src, RK_R);
        mov->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    }
    b->Append(mov);
    return mov;
}

}  // namespace

Block* CFG::EnclosingControlBlock(Block* b) {
    Block* cur = b;
    if (b->IsLoopHeader()) cur = LoopEntryPred(b);
    else if (b->IsIfHeader()) cur = b->Predecessor(0);
    while (cur) {
        if (cur->IsIfHeader() || cur->IsLoopHeader() || cur->IsEntry()) return cur;
        if (cur->IsIfFooter() || cur->IsPostLoopFooter()) return HeaderOfFooter(cur);
        cur = cur->Predecessor(0);
    }
    return nullptr;
}

Block* scEnclosingIfHeader(Block* b, bool* side) {
    *side = false;
    Block* from = b;
    Block* cur = b->IsLoopHeader() ? LoopEntryPred(b) : b->Predecessor(0);
    while (cur) {
        if (cur->IsIfHeader()) {
            *side = static_cast<IfHeaderBlock*>(cur)->thenSide == from;
            return cur;
        }
        from = cur;
        if (cur->IsIfFooter()) {
            cur = HeaderOfFooter(cur);
            from = cur;
            cur = cur ? cur->Predecessor(0) : nullptr;
        } else if (cur->IsPostLoopFooter() || cur->IsLoopHeader()) {
            Block* h = cur->IsLoopHeader() ? cur : HeaderOfFooter(cur);
            from = h;
            cur = h ? LoopEntryPred(h) : nullptr;
        } else {
            cur = cur->Predecessor(0);
        }
    }
    return nullptr;
}

Block* scEnclosingIfHeaderOnly(Block* b) {
    bool side = false;
    return scEnclosingIfHeader(b, &side);
}

Block* CFG::PlainSuccessor(Block* b) {
    Block* s = b->Successor(0);
    if (s && s->IsSimple() && !s->HasInstructions()) return s;
    Block* n = scNewBlock<Block>(compiler);
    n->regionDepth = b->regionDepth;
    InsertBlockAfter(b, n);
    if (s) {
        b->SplitEdgeWith(s, n);
    } else {
        scLinkBlocks(b, n);
    }
    return n;
}

namespace {

// The end of the region the walk from d is in. A break out of a switch (switchExit) stops at no
// inline-function end.
Block* scRegionEndForExit(bool switchExit, int32_t key, Block* d, bool* first) {
    *first = true;
    Block* from = nullptr;
    for (Block* cur = d; cur;) {
        if (cur->IsIfFooter()) {
            if (from) *first = cur->Predecessor(0) == from;
            return cur;
        }
        if (cur->IsLoopFooter() || cur->IsExit() || cur->IsSubrExit()) return cur;
        if (!switchExit && cur->IsInlineFuncEnd() && static_cast<InlineFuncEndBlock*>(cur)->key == key) return cur;
        if (cur->IsIfHeader() && static_cast<IfHeaderBlock*>(cur)->footer) {
            cur = static_cast<IfHeaderBlock*>(cur)->footer;
        } else if (cur->IsLoopHeader() && static_cast<LoopHeaderBlock*>(cur)->postLoopFooter) {
            cur = static_cast<LoopHeaderBlock*>(cur)->postLoopFooter;
        }
        from = cur;
        cur = cur->Successor(0);
    }
    return nullptr;
}

Block* scExitFlagClearBlock(int32_t key, Block* s) {
    Block* q = s;
    if (Block* h = HeaderOfFooter(s)) q = h;
    for (Block* p = s; p;) {
        Block* r = p->Successor(0);
        if (!r || r->IsExit() || r->IsSubrExit() ||
            (r->IsInlineFuncEnd() && static_cast<InlineFuncEndBlock*>(r)->key == key)) {
            break;
        }
        if (r->IsIfHeader()) {
            p = static_cast<IfHeaderBlock*>(r)->footer;
        } else if (r->IsLoopHeader()) {
            p = static_cast<LoopHeaderBlock*>(r)->postLoopFooter;
        } else if (p->IsBreak() || p->IsContinue()) {
            return p;
        } else if (r->IsIfFooter() || r->IsLoopFooter()) {
            q = HeaderOfFooter(r);
            p = r;
        } else {
            p = r;
        }
    }
    Block* result = q ? q->Predecessor(0) : nullptr;
    return result ? result : q;
}

class ExitStructurer {
public:
    explicit ExitStructurer(CFG* cfg) : cfg_(cfg), c_(cfg->compiler) {
        IRContext* ctx = scIRContext(c_);
        compareWithZero_ = (ctx->IrTargetFlags() & kTargetFlagCompareWithZero) != 0;
        Block* entry = cfg->entryBlock;
        zero_ = ctx->IrNextTempNumber();
        IRInst* z = AppendMove(cfg, entry, zero_, -1);
        z->SetSourceFloatLiteral(cfg, 1, 0, 0, 0, 0);
        cfg->AttachRegisters(z);
        ones_ = ctx->IrNextTempNumber();
        IRInst* o = AppendMove(cfg, entry, ones_, -1);
        o->SetSourceIntLiteral(cfg, 1, 0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu);
        cfg->AttachRegisters(o);
    }

    // False, with nothing changed, for a break out of a switch that no case region encloses.
    bool Structure(IRInst* ret) {
        const int32_t key = static_cast<int32_t>(ret->payload[0]);
        Block* b = ret->block;
        Block* u = cfg_->EnclosingControlBlock(b);
        Block* s = u && u->IsIfHeader() ? static_cast<IfHeaderBlock*>(u)->footer : b;
        // A break out of a switch from inside an if leaves only the case region around it: the flag
        // is cleared at the start of the case's side and the walk ends at the case's footer.
        const bool switchExit = u && u->IsIfHeader() && ret->Opcode() == OP_RET_DYN_SW;
        Block* stop = nullptr;
        Block* clearAt = nullptr;
        if (switchExit) {
            bool side = false;
            Block* w = u;
            do {
                w = scEnclosingIfHeader(w, &side);
            } while (w && !static_cast<IfHeaderBlock*>(w)->switchMark);
            if (!w) return false;
            auto* sw = static_cast<IfHeaderBlock*>(w);
            stop = sw->footer;
            clearAt = side ? sw->thenSide : sw->elseSide;
            if (!clearAt) return false;
        } else {
            clearAt = scExitFlagClearBlock(key, s);
        }
        const int32_t flag = AppendFlagClear(clearAt);
        IRInst* set = IRInst::New(OP_MOV_V, c_);
        set->SetOperandRegNumber(0, flag, RK_R);
        set->Operand(0).select = SC_MASK_ALL;
        set->SetOperandRegNumber(1, ones_, RK_R);
        set->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        b->InsertAfter(ret, set);
        ret->RemoveFromList();
        cfg_->AttachRegisters(set);
        for (bool last = false; !last && s;) {
            Block* d = cfg_->PlainSuccessor(s)->Successor(0);
            bool first = true;
            Block* end = d ? scRegionEndForExit(switchExit, key, d, &first) : nullptr;
            if (!end) break;
            last = end->IsExit() || end->IsSubrExit() || (switchExit ? end == stop : end->IsInlineFuncEnd());
            if (d != end) Guard(d, end, first, flag);
            AddLoopExitTest(end, flag);
            s = end->IsLoopFooter() ? static_cast<Block*>(static_cast<LoopFooterBlock*>(end)->header->postLoopFooter) : end;
        }
        return true;
    }

private:
    // A copy of the zero constant into a new flag temporary, at the end of b.
    int32_t AppendFlagClear(Block* b) {
        const int32_t flag = scIRContext(c_)->IrNextTempNumber();
        cfg_->AttachRegisters(AppendMove(cfg_, b, flag, zero_));
        return flag;
    }

    // The test that holds while the flag is clear, not placed; bound once placed.
    IRInst* FlagIsClear(int32_t flag) {
        IRInst* g = IRInst::New(compareWithZero_ ? OP_IR_CMP2 : OP_IR_CMP1D, c_);
        scSetCompareKind(g, compareWithZero_ ? CMP_EQ : CMP_INT_EQ);
        g->SetOperandRegNumber(1, flag, RK_R);
        g->SetSwizzle(1, SC_SWIZZLE_XXXX);
        return g;
    }
    void Bind(IRInst* g) {
        if (compareWithZero_) g->SetSourceFloatLiteral(cfg_, 2, 0, 0, 0, 0);
        cfg_->AttachRegisters(g);
    }

    // D .. up to C runs only while the flag is clear.
    void Guard(Block* d, Block* c, bool first, int32_t flag) {
        Block* e = first ? c->Predecessor(0) : c->Predecessor(1);
        Block* p = d->Predecessor(0);
        const int32_t depth = d->regionDepth;
        if (!d->IsSimple()) {
            d = cfg_->PlainSuccessor(p);
        }
        bool side = false;
        Block* enclosing = scEnclosingIfHeader(d, &side);
        IRInst* g = FlagIsClear(flag);
        IfHeaderBlock* l = IfHeaderBlock::MakeRegion(g, static_cast<int32_t>(reinterpret_cast<uintptr_t>(enclosing)), d, c_);
        if (!p->IsSimple()) {
            Block* between = scNewBlock<Block>(c_);
            between->regionDepth = p->regionDepth;
            cfg_->InsertBlockAfter(p, between);
            p->SplitEdgeWith(d, between);
            p = between;
        }
        cfg_->InsertBlockAfter(p, l);
        Block* elseSide = scNewBlock<Block>(c_);
        cfg_->InsertBlockAfter(e, elseSide);
        cfg_->InsertBlockAfter(elseSide, l->footer);
        l->elseSide = elseSide;
        l->SetRegionDepth(depth);
        elseSide->regionDepth = l->footer->regionDepth = depth;
        // MakeRegion linked L -> D: P -> L replaces P -> D.
        p->ReplaceSuccessorEntry(d, l);
        d->RemovePredecessor(p);
        l->predecessors->Push(reinterpret_cast<uintptr_t>(p));
        scLinkBlocks(l, elseSide);
        e->ReplaceSuccessorEntry(c, l->footer);
        c->ReplacePredecessorEntry(e, l->footer);
        l->footer->predecessors->Push(reinterpret_cast<uintptr_t>(e));
        scLinkBlocks(elseSide, l->footer);
        l->footer->successors->Push(reinterpret_cast<uintptr_t>(c));
        Bind(g);
    }

    // Each iteration of the loop that c closes first leaves it when the flag is set.
    void AddLoopExitTest(Block* c, int32_t flag) {
        if (!c->IsLoopFooter()) return;
        LoopHeaderBlock* h = static_cast<LoopFooterBlock*>(c)->header;
        Block* f = h->Successor(0);
        Block* n = scNewBlock<Block>(c_);
        n->regionDepth = f->regionDepth;
        bool side = false;
        Block* enclosing = scEnclosingIfHeader(h, &side);
        IRInst* g = FlagIsClear(flag);
        IfHeaderBlock* test = IfHeaderBlock::MakeRegion(g, static_cast<int32_t>(reinterpret_cast<uintptr_t>(enclosing)), nullptr, c_);
        auto* brk = scNewBlock<BreakBlock>(c_, h, h->postLoopFooter);
        test->elseSide = brk;
        Block* order[] = {n, test, test->thenSide, brk, test->footer};
        Block* at = h;
        for (Block* b : order) {
            b->regionDepth = f->regionDepth;
            cfg_->InsertBlockAfter(at, b);
            at = b;
        }
        ++h->breakCount;
        h->ReplaceSuccessorEntry(f, n);
        f->ReplacePredecessorEntry(h, test->footer);
        n->predecessors->Push(reinterpret_cast<uintptr_t>(h));
        scLinkBlocks(n, test);
        scLinkBlocks(test, brk);
        scLinkBlocks(test->thenSide, test->footer);
        scLinkBlocks(brk, h->postLoopFooter);
        test->footer->successors->Push(reinterpret_cast<uintptr_t>(f));
        Bind(g);
    }

    CFG* cfg_;
    Compiler* c_;
    bool compareWithZero_ = false;
    int32_t zero_ = 0;
    int32_t ones_ = 0;
};

}  // namespace

void CFG::StructureDynamicExits() {
    if (!dynamicExits || dynamicExits->IsEmpty()) return;
    ExitStructurer structurer(this);
    // A break out of a switch that no case region encloses cannot be structured; it stays queued
    // and the build reports itself incomplete.
    GrowArray* kept = nullptr;
    while (!dynamicExits->IsEmpty()) {
        IRInst* ret = reinterpret_cast<IRInst*>(scArrayPop(dynamicExits));
        const bool dynamic = ret->Opcode() == OP_RET_DYN || ret->Opcode() == OP_RET_DYN_SW;
        if (!dynamic || !ret->block || structurer.Structure(ret)) continue;
        if (!kept) {
            Arena* pass = scIRContext(compiler)->IrPassArena();
            kept = new (pass) GrowArray(pass, 4);
        }
        kept->Push(reinterpret_cast<uintptr_t>(ret));
    }
    if (kept) {
        for (uint32_t k = kept->Count(); k-- > 0;) dynamicExits->Push(kept->At(k));
        kept->ReleaseData();
        scArenaDelete(kept);
    }
    SplitCriticalEdges(entryBlock, exitBlock);
}
