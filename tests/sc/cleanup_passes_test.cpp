// Empty-region removal and the exchange of if sides.
#include "flow_fixture.h"

#include <algorithm>

#include "sc/cfg/cleanup_regions.h"
#include "sc/compiler.h"

namespace {

using CleanupPassTest = FlowPassTest;

TEST_F(CleanupPassTest, EmptyRegionsAndPlainBlocksGoAndTheCodeAroundThemJoins) {
    // ENTRY -> A -> H(c) -> T -> F -> X -> L -> BRK -> P -> Y -> B -> EXIT: an empty if (its
    // condition reads A's value), an empty block X, a loop whose body only breaks, an empty Y.
    Block* a = Plain();
    IRInst* v = Value(a);
    IfHeaderBlock* h = If(Compare(OP_IR_CMP2, CMP_GT, v, v), a, false);
    Block* x = Plain();
    scLinkBlocks(h->footer, x);
    LoopHeaderBlock* l = Loop(x);
    Break(l, l);
    CloseLoop(l, nullptr);
    Block* y = Plain();
    Block* b = Plain();
    IRInst* w = Value(b);
    Chain({l->postLoopFooter, y, b, cfg->exitBlock});
    scLinkBlocks(cfg->entryBlock, a);
    ExpectSound();
    EXPECT_EQ(v->UseCount(cfg->useEpoch), 2);

    cfg->RemoveEmptyRegions();
    ExpectSound();
    // X and Y merge into A as the region's outer blocks; B, which holds code, is no region edge.
    EXPECT_EQ(ListBlocks(), (std::vector<Block*>{cfg->entryBlock, a, b, cfg->exitBlock}));
    EXPECT_EQ(a->FirstInst(), v);
    EXPECT_EQ(a->LastInst(), v);
    EXPECT_EQ(b->FirstInst(), w);
    EXPECT_EQ(a->Successor(0), b);
    EXPECT_TRUE(v->IsUnused(cfg->useEpoch)) << "the removed condition gave its uses back";
    EXPECT_EQ(cfg->depthFirstOrder, nullptr);

    const std::string settled = scDumpCFG(cfg);
    cfg->RemoveEmptyRegions();
    EXPECT_EQ(scDumpCFG(cfg), settled);
}

TEST_F(CleanupPassTest, RegionsWithContentStay) {
    // An if whose then side only breaks, inside a loop that also computes: neither goes.
    Block* a = Plain();
    LoopHeaderBlock* l = Loop(a);
    Block* body = Plain();
    IRInst* v = Value(body);
    scLinkBlocks(l, body);
    IfHeaderBlock* h = If(Compare(OP_IR_CMP2, CMP_EQ, v, v), body, false);
    Block* brk = Place<BreakBlock>(l, l->postLoopFooter);
    scUnlinkBlocks(h->thenSide, h->footer);
    scLinkBlocks(h->thenSide, brk);
    scLinkBlocks(brk, l->postLoopFooter);
    ++l->breakCount;
    Block* tail = Plain();
    Value(tail);
    scLinkBlocks(h->footer, tail);
    CloseLoop(l, tail);
    Block* after = Plain();
    Value(after);
    Chain({cfg->entryBlock, a});
    Chain({l->postLoopFooter, after, cfg->exitBlock});
    ExpectSound();
    const std::string before = scDumpCFG(cfg);
    cfg->RemoveEmptyRegions();
    ExpectSound();
    // Only the empty plain block A before the loop header could go, but a header is no plain
    // successor, so nothing changes.
    EXPECT_EQ(scDumpCFG(cfg), before);
}

TEST_F(CleanupPassTest, AnEmptyThenSideIsSwappedOnlyUnderItsOption) {
    // ENTRY -> A -> H(v > v) -> T (empty) -> F, H -> E (computes) -> F -> EXIT. The compared value
    // is itself a predicated compare (kind 3), whose kind follows the negation.
    Block* a = Plain();
    IRInst* v = Value(a);
    IRInst* pred = Compare(OP_IR_CMP2, CMP_GE, v, v);
    pred->SetOperandRegNumber(0, pred->id, RK_R);
    pred->SetFlag(IRF_PREDICATED);
    a->Append(pred);
    IfHeaderBlock* h = If(Compare(OP_IR_CMP2, CMP_GT, pred, v), a);
    Block* t = h->thenSide;
    Block* e = h->elseSide;
    Value(e);
    Chain({cfg->entryBlock, a});
    Chain({h->footer, cfg->exitBlock});
    ExpectSound();

    const std::string before = scDumpCFG(cfg);
    cfg->RemoveEmptyRegions();
    EXPECT_EQ(scDumpCFG(cfg), before) << "option 42 off";

    tc.options.set(SC_OPT_SWAP_EMPTY_THEN_SIDE);
    cfg->RemoveEmptyRegions();
    ExpectSound();
    EXPECT_EQ(h->thenSide, e);
    EXPECT_EQ(h->elseSide, t);
    EXPECT_EQ(h->Successor(0), e) << "successor 0 is the then side";
    EXPECT_EQ(CFG::NextBlock(t), h->footer) << "the former then block stands before the footer";
    EXPECT_EQ(scCompareKind(h->condition), CMP_LE) << "not greater";
    EXPECT_EQ(scCompareKind(pred), CMP_LT) << "not greater-or-equal";
    const std::string settled = scDumpCFG(cfg);
    cfg->RemoveEmptyRegions();
    EXPECT_EQ(scDumpCFG(cfg), settled) << "the then side is not empty any more";
}

TEST(CompareKindNegation, PairsEachKindWithItsComplement) {
    // equal / not equal, greater / less-or-equal, greater-or-equal / less, zero / non-zero.
    const int32_t pairs[][2] = {{0, 1}, {2, 5}, {3, 4}, {6, 7}};
    for (const auto& p : pairs) {
        EXPECT_EQ(scNegatedCompareKind(p[0]), p[1]);
        EXPECT_EQ(scNegatedCompareKind(p[1]), p[0]);
    }
    EXPECT_EQ(scNegatedCompareKind(8), 8);
}

}  // namespace

namespace {

TEST_F(CleanupPassTest, AFoldedIfInALoopDropsTheDeadBreaksPhiOperand) {
    // ENTRY -> A -> L -> S -> H; H -> T -> F -> G -> BRKm -> P; H -> E -> BRKd -> P. H's condition
    // always holds, so E and BRKd are dead. P's phi reads vd from BRKd (its predecessor 0) and vm
    // from BRKm.
    Block* a = Plain();
    scLinkBlocks(cfg->entryBlock, a);
    LoopHeaderBlock* l = Loop(a);
    Block* s = Plain();
    scLinkBlocks(l, s);
    IRInst* vd = Value(s);
    IRInst* vm = Value(s);
    IfHeaderBlock* h = If(Compare(OP_IR_CMP2, CMP_EQ, vd, vm), s);
    h->word = 1;
    Block* t = h->thenSide;
    Block* e = h->elseSide;
    IRInst* inThen = Value(t);
    scUnlinkBlocks(e, h->footer);
    Break(l, e);
    Block* g = Plain();
    scLinkBlocks(h->footer, g);
    Break(l, g);
    CloseLoop(l, nullptr);
    Block* p = l->postLoopFooter;
    IRInst* phi = tc.NewInst(OP_IR_PHI_NODE);
    phi->SetOperandRegNumber(0, phi->id, RK_R);
    phi->srcCount = 2;
    Read(phi, 1, vd);
    Read(phi, 2, vm);
    p->Append(phi);
    Chain({p, cfg->exitBlock});
    IRInst* reader = Value(cfg->exitBlock);
    Read(reader, 1, phi);
    ExpectSound();

    cfg->RemoveDeadBranch(h, h->footer);
    ExpectSound();
    EXPECT_EQ(s->Successor(0), t);
    EXPECT_EQ(t->Successor(0), g) << "the live side joins the block after the footer";
    EXPECT_EQ(t->FirstInst(), inThen);
    ASSERT_EQ(p->PredecessorCount(), 1);
    EXPECT_TRUE(p->Predecessor(0)->IsBreak());
    EXPECT_EQ(phi->srcCount, 1);
    EXPECT_EQ(phi->SourceDef(1), vm) << "the live BREAK's operand moved down";
    EXPECT_TRUE(vd->IsUnused(cfg->useEpoch)) << "the condition and the dead operand gave their uses back";
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        EXPECT_FALSE(b->IsIfHeader() || b->IsIfFooter()) << "the region is gone";
    }
}

}  // namespace

namespace {

TEST_F(CleanupPassTest, DominatorTreeOrderListsEachBlockAfterItsDominator) {
    // ENTRY -> A -> H -> T / E -> F -> EXIT, and a block B nothing reaches.
    Block* a = Plain();
    IfHeaderBlock* h = If(nullptr, a);
    Chain({cfg->entryBlock, a});
    Chain({h->footer, cfg->exitBlock});
    Block* unreached = Plain();
    scLinkBlocks(unreached, cfg->exitBlock);
    cfg->ComputeDominators();
    Block** order = cfg->DomTreeOrder();
    ASSERT_EQ(cfg->domTreeOrderCount, 7) << "the unreached block is not in the tree";
    EXPECT_EQ(order[1], cfg->entryBlock);
    EXPECT_EQ(order[2], a);
    EXPECT_EQ(order[3], h);
    for (int32_t i = 2; i <= cfg->domTreeOrderCount; ++i) {
        bool after = false;
        for (int32_t j = 1; j < i; ++j) after |= order[j] == order[i]->idom;
        EXPECT_TRUE(after) << "block " << order[i]->id << " before its dominator";
        EXPECT_NE(order[i], unreached);
    }
    Block** reverse = cfg->ReverseDomTreeOrder();
    for (int32_t i = 1; i <= 7; ++i) EXPECT_EQ(reverse[i], order[8 - i]);
}

}  // namespace

namespace {

// Dead-branch removal keeps the dominator tree in place; it must be the one computed anew.
class DeadBranchTest : public CleanupPassTest {
protected:
    void RemoveAndCheckTree(IfHeaderBlock* h) {
        cfg->ComputeDominators();
        cfg->RemoveDeadBranch(h, h->footer);
        ExpectSound();
        std::vector<std::pair<Block*, Block*>> kept;
        std::vector<std::pair<Block*, std::vector<uintptr_t>>> kids;
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
            kept.push_back({b, b->idom});
            std::vector<uintptr_t> k(b->domChildren->Data(), b->domChildren->Data() + b->domChildren->Count());
            std::sort(k.begin(), k.end());
            kids.push_back({b, k});
        }
        cfg->ComputeDominators();
        for (size_t i = 0; i < kept.size(); ++i) {
            Block* b = kept[i].first;
            if (b == cfg->entryBlock) continue;
            EXPECT_EQ(kept[i].second, b->idom) << "idom of block " << b->id;
            std::vector<uintptr_t> k(b->domChildren->Data(), b->domChildren->Data() + b->domChildren->Count());
            std::sort(k.begin(), k.end());
            EXPECT_EQ(kids[i].second, k) << "dominator-tree children of block " << b->id;
        }
    }
};

TEST_F(DeadBranchTest, TheFootersCodeRunsAtTheEndOfTheLiveSide) {
    // ENTRY -> A -> H; H -> T -> F, H -> E -> F; F -> X -> EXIT. The condition fails (word 2): E
    // lives. F holds phi(vt, ve) and a move m of the phi, which X reads; H holds a value too.
    Block* a = Plain();
    scLinkBlocks(cfg->entryBlock, a);
    IRInst* v = Value(a);
    IfHeaderBlock* h = If(Compare(OP_IR_CMP2, CMP_GT, v, v), a);
    h->word = 2;
    IRInst* inHeader = Value(h);  // computed in the header besides its condition
    IRInst* vt = Value(h->thenSide);
    IRInst* ve = Value(h->elseSide);
    Block* f = h->footer;
    IRInst* phi = tc.NewInst(OP_IR_PHI_NODE);
    phi->SetOperandRegNumber(0, phi->id, RK_R);
    phi->srcCount = 2;
    Read(phi, 1, vt);  // the then side is the footer's predecessor 0
    Read(phi, 2, ve);
    f->Append(phi);
    IRInst* m = Value(f);
    Read(m, 1, phi);
    Block* x = Plain();
    IRInst* reader = Value(x);
    Read(reader, 1, m);
    Chain({f, x, cfg->exitBlock});
    ExpectSound();

    RemoveAndCheckTree(h);
    Block* e = ve->block;
    EXPECT_EQ(a->Successor(0), e);
    EXPECT_EQ(e->Successor(0), x);
    ASSERT_EQ(x->PredecessorCount(), 1);
    EXPECT_EQ(x->Predecessor(0), e);
    // The phi, with the then side's operand gone, is a move of ve; m follows it, and X still reads m.
    ASSERT_TRUE(phi->IsLive());
    EXPECT_EQ(phi->Opcode(), OP_MOV_V);
    EXPECT_EQ(phi->srcCount, 1);
    EXPECT_EQ(phi->SourceDef(1), ve);
    EXPECT_EQ(phi->block, e);
    EXPECT_EQ(m->block, e);
    EXPECT_EQ(phi->NextInst(), m);
    EXPECT_EQ(reader->SourceDef(1), m);
    EXPECT_EQ(inHeader->block, a) << "the header's other code runs before the live side";
    EXPECT_EQ(a->LastInst(), inHeader);
    EXPECT_EQ(ListBlocks(), (std::vector<Block*>{cfg->entryBlock, a, e, x, cfg->exitBlock}));
}

TEST_F(DeadBranchTest, TheBlockAfterTheFooterMayBeARegionHeader) {
    // ENTRY -> A -> H -> T / E -> F -> N, where N is a loop header (entered from F and from its
    // footer, with a phi of the entry value and the body's value) or another if header. The
    // condition holds (word 1): T lives and takes F's place among N's predecessors.
    for (bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "loop header" : "if header");
        SetUp();
        Block* a = Plain();
        scLinkBlocks(cfg->entryBlock, a);
        IRInst* v = Value(a);
        IfHeaderBlock* h = If(Compare(OP_IR_CMP2, CMP_EQ, v, v), a);
        h->word = 1;
        Block* t = h->thenSide;
        IRInst* vt = Value(t);
        Value(h->elseSide);
        Block* n = nullptr;
        IRInst* phi = nullptr;
        IRInst* inBody = nullptr;
        if (loop) {
            LoopHeaderBlock* l = Loop(h->footer);
            Block* body = Plain();
            scLinkBlocks(l, body);
            inBody = Value(body);
            phi = tc.NewInst(OP_IR_PHI_NODE);
            phi->SetOperandRegNumber(0, phi->id, RK_R);
            phi->srcCount = 2;
            Read(phi, 1, vt);
            Read(phi, 2, inBody);
            l->Prepend(phi);
            Read(inBody, 1, phi);
            Break(l, body);
            CloseLoop(l, body);
            Chain({l->postLoopFooter, cfg->exitBlock});
            n = l;
        } else {
            IfHeaderBlock* h2 = If(Compare(OP_IR_CMP2, CMP_GT, vt, v), h->footer);
            Chain({h2->footer, cfg->exitBlock});
            n = h2;
        }
        ExpectSound();

        RemoveAndCheckTree(h);
        EXPECT_EQ(a->Successor(0), t);
        EXPECT_EQ(t->Successor(0), n);
        EXPECT_EQ(n->Predecessor(0), t) << "the live side stands where the footer stood";
        if (loop) {
            ASSERT_EQ(n->PredecessorCount(), 2);
            EXPECT_TRUE(n->Predecessor(1)->IsLoopFooter());
            EXPECT_EQ(phi->SourceDef(1), vt);
            EXPECT_EQ(phi->SourceDef(2), inBody);
        } else {
            EXPECT_EQ(n->PredecessorCount(), 1);
        }
    }
}

TEST_F(DeadBranchTest, ALoopExitBothSidesBreakToHangsBelowTheBlockBeforeTheIf) {
    // ENTRY -> A -> L -> S -> H; H -> T -> BRKt -> P, H -> E -> BRKe -> P; P -> EXIT. H dominates
    // P; with E gone P is reached through T alone.
    Block* a = Plain();
    scLinkBlocks(cfg->entryBlock, a);
    LoopHeaderBlock* l = Loop(a);
    Block* s = Plain();
    scLinkBlocks(l, s);
    IRInst* v = Value(s);
    IfHeaderBlock* h = If(Compare(OP_IR_CMP2, CMP_EQ, v, v), s);
    h->word = 1;
    Block* t = h->thenSide;
    Block* e = h->elseSide;
    scUnlinkBlocks(t, h->footer);
    scUnlinkBlocks(e, h->footer);
    Block* brk = Break(l, t);
    Break(l, e);
    CloseLoop(l, nullptr);
    Chain({l->postLoopFooter, cfg->exitBlock});
    ExpectSound();

    RemoveAndCheckTree(h);
    EXPECT_EQ(s->Successor(0), t);
    ASSERT_EQ(l->postLoopFooter->PredecessorCount(), 1);
    EXPECT_EQ(l->postLoopFooter->Predecessor(0), brk);
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) EXPECT_FALSE(b->IsIfFooter()) << "both sides jumped";
}

}  // namespace

namespace {

TEST_F(DeadBranchTest, AnIfEndingASideOfAnotherLeavesTheOuterFooterItsDominator) {
    // ENTRY -> A -> H1; H1 -> T1 -> H2 -> T2 / E2 -> F2 -> F1, H1 -> E1 -> F1; F1 -> EXIT. H2's
    // condition holds: T2 joins F1 in F2's place, and F1 stays below H1.
    Block* a = Plain();
    scLinkBlocks(cfg->entryBlock, a);
    IRInst* v = Value(a);
    IfHeaderBlock* h1 = If(Compare(OP_IR_CMP2, CMP_GT, v, v), a);
    Block* f1 = h1->footer;
    Block* t1 = h1->thenSide;
    scUnlinkBlocks(t1, f1);
    IfHeaderBlock* h2 = If(Compare(OP_IR_CMP2, CMP_EQ, v, v), t1);
    h2->word = 1;
    IRInst* inThen = Value(h2->thenSide);
    Value(h2->elseSide);
    scLinkBlocks(h2->footer, f1);
    // The list: H2's region before E1.
    for (Block* b : {static_cast<Block*>(h2), h2->thenSide, h2->elseSide, h2->footer}) {
        b->prev->next = b->next;
        b->next->prev = b->prev;
        cfg->InsertBlockBefore(h1->elseSide, b);
    }
    Chain({f1, cfg->exitBlock});
    ExpectSound();

    RemoveAndCheckTree(h2);
    EXPECT_EQ(t1->Successor(0), inThen->block);
    EXPECT_EQ(inThen->block->Successor(0), f1);
    EXPECT_EQ(f1->idom, h1);
}

}  // namespace
