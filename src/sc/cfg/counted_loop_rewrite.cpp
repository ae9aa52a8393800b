// Open loops made counted: the matched exit test gives way to a count literal.
//
// In the trip that leaves, the test's block P (the body's first block, when the test does not sit
// right after the header) has run once more than the rest of the body. A counted loop leaves from
// its header instead, so P's instructions stand twice: a copy in P for the trips that run whole,
// and the original at the head of the block after the loop, computed from the last trip's values
// as before, for the exit's phis that read them.
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/cfg/cleanup_regions.h"
#include "sc/cfg/counted_loops.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/loop_unroll.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t IRF_NEVER_DEAD = 3;  // flag 0x8
constexpr int32_t kMaxLiteralTrips = 4095;

// An instruction that nothing reads and that does nothing else may go.
bool RemovableWhenUnused(const IRInst* i, int32_t epoch) {
    if (!i || !i->IsLive() || !i->IsUnused(epoch)) return false;
    if (i->TestFlag(IRF_KEPT) || i->TestFlag(IRF_NEVER_DEAD) || i->TestFlag(IRF_FIXED_DEST)) return false;
    if (i->IsStoreKind() || i->IsLiteralLoad() || i->IsInitialDef()) return false;
    const int32_t k = i->Kind();
    return k != OPK_EXPORT && k != OPK_KILL && k != OPK_SCALAR_KILL && k != OPK_LOOP_START && k != OPK_LOOP_INDEX;
}

// Deletes i when it is unused, then whatever only it read.
void DeleteDeadChain(IRInst* i, CFG* cfg) {
    if (!RemovableWhenUnused(i, cfg->useEpoch)) return;
    IRInst* sources[16];
    int32_t n = 0;
    for (int32_t k = 1; k <= i->srcCount && n < 16; ++k) {
        if (IRInst* d = i->SourceDef(k); d && d != i) sources[n++] = d;
    }
    scDeleteInstruction(i, cfg);
    for (int32_t k = 0; k < n; ++k) DeleteDeadChain(sources[k], cfg);
}

bool IsPhi(const IRInst* i) { return i && i->Opcode() == OP_IR_PHI_NODE; }

bool HasPhis(const Block* b) { return IsPhi(b->FirstInst()); }

// The instructions of b: only the condition of an if header.
bool HoldsOnly(const Block* b, const IRInst* condition) {
    for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
        if (i != condition) return false;
    }
    return true;
}

// The model -> copy pairs of P's instructions; a handful of instructions at most in practice.
struct CopyMap {
    IRInst** models = nullptr;
    IRInst** copies = nullptr;
    int32_t count = 0;
    IRInst* CopyOf(IRInst* d) const {
        for (int32_t k = 0; k < count; ++k) {
            if (models[k] == d) return copies[k];
        }
        return nullptr;
    }
    // Sources of i (from operand `from` on) that read a model read its copy.
    void Repoint(IRInst* i, CFG* cfg, int32_t from = 1, int32_t to = -1) const {
        const int32_t last = to < 0 ? i->srcCount : to;
        for (int32_t k = from; k <= last; ++k) {
            if (IRInst* c = CopyOf(i->SourceDef(k))) scRepointSource(i, k, c, cfg);
        }
    }
};

// A block on the edge pred -> succ, placed before `before` in the list.
Block* SplitEdge(CFG* cfg, Block* pred, Block* succ, Block* before) {
    Block* n = scNewBlock<Block>(cfg->compiler);
    n->regionDepth = succ->regionDepth;
    cfg->InsertBlockBefore(before, n);
    pred->SplitEdgeWith(succ, n);
    n->idom = pred;
    return n;
}

void UnlinkAll(Block* b) {
    while (b->HasSuccessors()) scUnlinkBlocks(b, b->Successor(0));
    while (b->HasPredecessors()) scUnlinkBlocks(b->Predecessor(0), b);
}

// The phi's one operand left becomes a move into the phi's own destination.
void PhiToMove(IRInst* phi, Compiler* compiler) {
    const bool predicated = phi->TestFlag(IRF_PREDICATED);
    phi->ChangeOpcode(OP_MOV_V, compiler);
    if (predicated) phi->SetFlag(IRF_PREDICATED);
}

}  // namespace

bool CountedLoopMatch::Rewrite(bool exitOnElse) {
    CFG* g = cfg;
    Compiler* compiler = g->compiler;
    LoopHeaderBlock* h = header;
    IfHeaderBlock* b = exitTest;
    if (!g->IsSsa() || !h || !b || !breakBlock || !loopInst) return false;

    // The count, or the record it is formed from at run time.
    int32_t trips = -1;
    if (boundIsLiteral) {
        if (!initKnown) return false;
        trips = scLoopTripCount(*this, exitOnElse);
        // A count-255 (65535) loop ends after that many trips whatever its test says: a test
        // that would leave later never does.
        if (trips < 0 || trips > kMaxLiteralTrips || (loopCountLiteral >= 0 && trips >= loopCountLiteral)) return false;
    } else if (initKnown && !initIsZero) {
        return false;
    }

    // The shape: P -> B, B's exit side empty and leading to a BREAK of h only, B's footer reached
    // from the staying side alone.
    if (b->PredecessorCount() != 1 || !HoldsOnly(b, b->condition) || !b->footer) return false;
    Block* p = b->Predecessor(0);
    Block* a = h->postLoopFooter;
    Block* exitSide = exitOnElse ? b->elseSide : b->thenSide;
    Block* stay = exitOnElse ? b->thenSide : b->elseSide;
    Block* footer = b->footer;
    if (p != h && (!p->IsSimple() || p->SuccessorCount() != 1 || p->PredecessorCount() != 1 ||
                   p->Predecessor(0) != h || HasPhis(p))) {
        return false;
    }
    if (!exitSide || exitSide->PredecessorCount() != 1 || exitSide->SuccessorCount() != 1) return false;
    if (breakBlock != exitSide->Successor(0) || breakBlock->HasInstructions() || breakBlock->PredecessorCount() != 1 ||
        breakBlock->SuccessorCount() != 1 || breakBlock->Successor(0) != a) {
        return false;
    }
    if (footer->PredecessorCount() != 1 || footer->SuccessorCount() != 1 || HasPhis(footer) ||
        footer->Predecessor(0) == breakBlock) {
        return false;
    }
    if (stay && (stay->PredecessorCount() != 1 || HasPhis(stay))) return false;
    // The loop leaves from H straight to A. In the trip that leaves, P ran and the loop did not:
    // P's instructions run once more at the head of A, which every other way into A would run too.
    if (!scHasEdge(h, a)) return false;
    if (p != h && p->HasInstructions()) {
        if (a->PredecessorCount() != 2) return false;
        for (IRInst* i = a->FirstInst(); IsPhi(i); i = i->NextInst()) {
            if (i->DestKind() == RK_MEM) return false;
        }
    }

    Target* target = scIRContext(compiler)->IrTarget();
    const int32_t reg = target->AllocateConstantRegister(RK_KI, SC_LIT_INT, -1, true, compiler);
    if (reg < 0) return false;

    // ---- from here on the loop changes ----
    IRInst* count = IRInst::New(OP_IR_LOAD_CONST, compiler);
    count->SetOperandRegNumber(0, reg, RK_KI);
    if (boundIsLiteral) {
        count->SetLiteralChannel(0, SC_LIT_INT, static_cast<uint32_t>(trips));
        ++g->countedLoopCount;
    } else {
        auto* info = static_cast<LoopBoundInfo*>(scIRContext(compiler)->IrShaderArena()->Alloc(sizeof(LoopBoundInfo)));
        *info = {boundRegister, boundSecond, boundFromInteger, boundChannel, loopCountLiteral,
                 initKnown ? -1 : initRegister, initKnown ? -1 : initBufferRegister, initFromConstantBuffer,
                 initKnown ? -1 : initChannel};
        count->SetLiteralChannel(0, SC_LIT_LOOP_BOUND, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info)));
        ++g->countedLoopCount;
        ++g->runtimeBoundLoopCount;
    }
    // The loop counter's start and step, which the old count literal gave in y and z, stay.
    if (IRInst* old = h->LoopCountSource(); old && old->IsLiteralLoad() && loopInst->Opcode() == OP_IR_LOOP_START) {
        for (int32_t c = 1; c < 4; ++c) {
            if (old->LiteralChannelDefined(c)) count->SetLiteralChannel(c, old->LiteralType(c), old->LiteralValue(c));
        }
    }
    g->entryBlock->AddInitialDef(count);

    --h->breakCount;
    if (loopInst->Opcode() == OP_IR_WHILE_START) {
        h->whileFlag = 0;
        h->repFlag = 1;
        h->valueType = stepType;
        h->SetInitAndStep(static_cast<int32_t>(stepValue), static_cast<int32_t>(initValue));
        loopInst->ChangeOpcode(OP_IR_LOOP_START, compiler);
    }
    scRepointSource(loopInst, 1, count, g);
    loopInst->SetSwizzle(1, SC_SWIZZLE_XXXX);

    // The staying side takes the test's place.
    if (!stay) stay = SplitEdge(g, b, footer, footer);
    for (Block* c = stay; c && c != footer; c = CFG::NextBlock(c)) {
        if (!c->IsIfHeader()) continue;
        auto* inner = static_cast<IfHeaderBlock*>(c);
        inner->data = b->data;
        if (b->flagByteA) inner->flagByteA = b->flagByteA;
    }
    // P's instructions: a copy stays for the whole trips, the model runs after the loop.
    CopyMap map;
    if (p != h && p->HasInstructions()) {
        const int32_t n = p->CountInstructions();
        Arena* pass = scIRContext(compiler)->IrPassArena();
        map.models = static_cast<IRInst**>(pass->Alloc(static_cast<uint32_t>(n + 1) * sizeof(IRInst*)));
        map.copies = static_cast<IRInst**>(pass->Alloc(static_cast<uint32_t>(n + 1) * sizeof(IRInst*)));
        for (IRInst* i = p->FirstInst(); i && i != p->exitMarker;) {
            IRInst* next = i->NextInst();
            IRInst* c = i->Clone(compiler);
            c->users = nullptr;  // the clone starts with no readers of its own
            if (c->WritesGpr() && !c->TestFlag(IRF_FIXED_DEST) && !c->TestFlag(IRF_PHYSICAL_DEST) && c->destCount) {
                c->SetOperandRegNumber(0, c->id, c->DestKind());
            }
            for (int32_t k = 1; k <= c->srcCount; ++k) {
                IRInst* d = c->SourceDef(k);
                IRInst* mapped = map.CopyOf(d);
                scAttachCopySource(c, k, mapped ? mapped : d, g);
            }
            if (c->TestFlag(IRF_KEPT) || c->TestFlag(IRF_NEVER_DEAD) || c->IsStoreKind()) g->AddFixedRegInstr(c);
            p->InsertBefore(i, c);
            map.models[map.count] = i;
            map.copies[map.count++] = c;
            i->Unlink();
            i = next;
        }
        // Inside the loop the copies are read: the rest of the body, the back edge, and the BREAKs
        // that stay (through the exit's phis).
        for (Block* c = stay; c; c = CFG::NextBlock(c)) {
            for (IRInst* i = c->FirstInst(); i && i != c->exitMarker; i = i->NextInst()) map.Repoint(i, g);
            if (c == h->loopFooter) break;
        }
        const int32_t back = h->IndexOfPredecessor(h->loopFooter) + 1;
        for (IRInst* i = h->FirstInst(); IsPhi(i); i = i->NextInst()) map.Repoint(i, g, back, back);
    }

    // The exit's phis: the way out now brings what the BREAK brought.
    const int32_t outOperand = a->IndexOfPredecessor(h) + 1;
    const int32_t breakOperand = a->IndexOfPredecessor(breakBlock) + 1;
    for (IRInst* i = a->FirstInst(); IsPhi(i); i = i->NextInst()) {
        for (int32_t k = 1; k <= i->srcCount; ++k) {
            if (k == outOperand) {
                IRInst* d = i->SourceDef(breakOperand);
                i->Operand(k).select = i->Operand(breakOperand).select;
                scRepointSource(i, k, d, g);
            } else if (k != breakOperand) {
                map.Repoint(i, g, k, k);
            }
        }
    }
    scDropEdge(breakBlock, a, g);
    for (IRInst* i = a->FirstInst(); IsPhi(i);) {
        IRInst* next = i->NextInst();
        if (i->srcCount == 1 && i->DestKind() != RK_MEM) PhiToMove(i, compiler);
        i = next;
    }
    // The models ahead of the moves that read them.
    for (int32_t k = map.count; k-- > 0;) a->Prepend(map.models[k]);
    if (a->PredecessorCount() == 1) a->idom = a->Predecessor(0);

    // P leads straight to the staying side.
    b->RemoveSuccessor(stay);
    stay->RemovePredecessor(b);
    p->ReplaceSuccessorEntry(b, stay);
    stay->predecessors->Push(reinterpret_cast<uintptr_t>(p));
    b->RemovePredecessor(p);
    stay->idom = p;

    // The test, its exit side, the BREAK and the test's footer go.
    IRInst* condition = b->condition;
    IRInst* tested = condition ? condition->SourceDef(1) : nullptr;
    if (condition) scDeleteInstruction(condition, g);
    DeleteDeadChain(tested, g);
    for (Block* gone : {static_cast<Block*>(b), exitSide, breakBlock}) {
        UnlinkAll(gone);
        gone->Remove();
    }
    Block* last = footer->Predecessor(0);
    Block* after = footer->Successor(0);
    if (footer->HasInstructions()) {
        // What the footer holds stays where it ran, in a plain block.
        Block* keep = SplitEdge(g, last, footer, footer);
        while (IRInst* i = footer->FirstInst()) {
            i->Unlink();
            keep->Append(i);
        }
        last = keep;
    }
    footer->Unsplice(last, after);
    after->idom = last;

    // The models nothing reads any more, and the counter when only its own step reads it.
    for (int32_t k = map.count; k-- > 0;) {
        DeleteDeadChain(map.models[k], g);
        DeleteDeadChain(map.copies[k], g);
    }
    if (!keepCounter && counterPhi && counterPhi->IsLive() && counterPhi->HasOneUse(g->useEpoch)) {
        const int32_t back = h->IndexOfPredecessor(h->loopFooter) + 1;
        IRInst* step = counterPhi->SourceDef(back);
        if (step && step->HasOneUse(g->useEpoch)) {
            scRepointSource(counterPhi, back, nullptr, g);
            DeleteDeadChain(step, g);
            DeleteDeadChain(counterPhi, g);
        }
    }
    g->InvalidateBlockOrders();
    return true;
}

bool CFG::SimplifyUnboundedLoops() {
    if (!IsSsa()) return false;
    ComputeDominators();
    bool converted = false;
    // A conversion removes blocks after the header, never the header.
    for (Block* blk = FirstBlock(); blk; blk = NextBlock(blk)) {
        if (!blk->IsLoopHeader()) continue;
        auto* h = static_cast<LoopHeaderBlock*>(blk);
        CountedLoopMatch probe;
        probe.cfg = this;
        bool endScan = false;
        if (!probe.AcceptLoop(h, &endScan)) {
            if (endScan) break;
            continue;
        }
        const int32_t back = h->IndexOfPredecessor(h->loopFooter) + 1;
        const int32_t entering = back == 1 ? 2 : 1;
        // The test's header: right after H, or after a plain block.
        Block* first = nullptr;
        for (int32_t k = 0; k < h->SuccessorCount(); ++k) {
            if (h->Successor(k) != h->postLoopFooter) first = h->Successor(k);
        }
        Block* testBlock = first;
        if (first && !first->IsIfHeader() && first->IsSimple() && first->SuccessorCount() == 1) {
            testBlock = first->Successor(0);
            for (IRInst* i = first->FirstInst(); i && i != first->exitMarker; i = i->NextInst()) {
                if (i->Opcode() == OP_SETGE_V) i->FoldCompareOfSelect(i, 1, this);
            }
        }
        if (!back || !testBlock || !testBlock->IsIfHeader()) continue;
        auto* b = static_cast<IfHeaderBlock*>(testBlock);
        for (IRInst* phi = h->FirstInst(); IsPhi(phi); phi = phi->NextInst()) {
            if (phi->srcCount != 2) continue;
            CountedLoopMatch m;
            m.cfg = this;
            bool unused = false;
            if (!m.AcceptLoop(h, &unused) || !m.AcceptCounter(phi)) continue;
            IRInst* backValue = phi->SourceDef(back);
            if (!m.MatchInitialValue(phi->SourceDef(entering), backValue) || !m.MatchStep(backValue)) continue;
            if (!b->condition || !b->condition->SourceDef(1)) break;
            bool exitOnElse = false;
            if (!m.MatchExitTest(b->condition, b, &exitOnElse)) continue;
            if (m.Rewrite(exitOnElse)) {
                converted = true;
                break;
            }
        }
    }
    if (converted) {
        InvalidateBlockOrders();
        SplitCriticalEdges(entryBlock, exitBlock);
        ComputeDominators();
    }
    return converted;
}
