// Structural clean-up: block merging, plain blocks on region edges, unreachable-block removal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/cfg/cleanup_regions.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

// Each test builds a small graph by hand between ENTRY and EXIT, runs one clean-up step and then
// checks it in two ways: the verifier must find no fault, and the dump text from scDumpCFG, taken
// before and after, tells whether the step changed the graph.
class CleanupTest : public ::testing::Test {
protected:
    void SetUp() override { cfg = tc.BeginShader(CFG_KEEP_EXIT_EDGES); }
    template <class T, class... Args>
    T* Place(Args&&... args) {
        // Placing a block fixes its position in the block list and nothing more: blocks stand in
        // the order of the calls, just before EXIT. The tests add the edges themselves with
        // scLinkBlocks, so list order and control flow can differ.
        T* b = scNewBlock<T>(tc.compiler(), std::forward<Args>(args)...);
        cfg->InsertBlockBefore(cfg->exitBlock, b);
        return b;
    }
    void ExpectSound() {
        auto faults = scVerifyIR(cfg);
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults);
    }
    // Walks the block list, not the edges, so blocks that cannot be reached show up too. The
    // removal test depends on that.
    std::vector<int32_t> ListIds() const {
        std::vector<int32_t> ids;
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) ids.push_back(b->id);
        return ids;
    }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
};

TEST_F(CleanupTest, MergeMovesTheInstructionsInOrderAndReportsExactlyWhenItChanges) {
    Block* a = tc.NewBlock();
    Block* b = tc.NewBlock();
    Block* c = tc.NewBlock();
    scLinkBlocks(cfg->entryBlock, a);
    scLinkBlocks(a, b);
    scLinkBlocks(b, c);
    scLinkBlocks(c, cfg->exitBlock);
    IRInst* first = tc.NewInst(OP_MOV_V);
    IRInst* second = tc.NewInst(OP_ADD_V);
    IRInst* own = tc.NewInst(OP_MUL_V);
    a->Append(own);
    b->Append(first);
    b->Append(second);
    // No dominator computation runs here, so the links are set by hand. They give the merge
    // something to repair: c hangs below b, and b is about to vanish.
    b->idom = a;
    c->idom = b;

    struct Case {
        const char* name;
        Block* from;
        Block* into;
    };
    // Each row breaks a different condition. ENTRY -> a is an edge and a has no other predecessor,
    // so the kind of ENTRY alone refuses it; a -> c skips b; c -> EXIT is an edge, but EXIT has no
    // successor to hand on.
    const Case refused[] = {
        {"ENTRY is not plain", cfg->entryBlock, a},
        {"not an edge", a, c},
        {"b without successors", c, cfg->exitBlock},
    };
    for (const Case& k : refused) {
        const std::string before = scDumpCFG(cfg);
        EXPECT_FALSE(cfg->MergeBlocks(k.from, k.into)) << k.name;
        // A refusal must come before any change, so the dump has to match to the letter, not just
        // the return value.
        EXPECT_EQ(scDumpCFG(cfg), before) << k.name;
    }

    const std::string before = scDumpCFG(cfg);
    ASSERT_TRUE(cfg->MergeBlocks(a, b));
    EXPECT_NE(scDumpCFG(cfg), before);
    ExpectSound();
    // The code of b goes behind what a already holds: own, first, second. Any other order would
    // change what executes first.
    EXPECT_EQ(a->FirstInst(), own);
    EXPECT_EQ(own->NextInst(), first);
    EXPECT_EQ(first->NextInst(), second);
    EXPECT_EQ(second->block, a);
    ASSERT_EQ(a->SuccessorCount(), 1);
    EXPECT_EQ(a->Successor(0), c);
    EXPECT_EQ(c->idom, a) << "the merged block's dominance passes on";
}

// The only successor of a is b, so the second predecessor is what forbids the merge: joined, the
// path through other would run the code of a as well.
TEST_F(CleanupTest, MergeRefusesABlockWithTwoPredecessors) {
    Block* a = tc.NewBlock();
    Block* other = tc.NewBlock();
    Block* b = tc.NewBlock();
    scLinkBlocks(cfg->entryBlock, a);
    scLinkBlocks(cfg->entryBlock, other);
    scLinkBlocks(a, b);
    scLinkBlocks(other, b);
    scLinkBlocks(b, cfg->exitBlock);
    EXPECT_FALSE(cfg->MergeBlocks(a, b));
    ExpectSound();
}

TEST_F(CleanupTest, RegionEdgesGetPlainBlocksAndChainsMerge) {
    // ENTRY -> S1 -> S2 -> H1 -> T1 -> F1 -> H2 -> T2 -> F2 -> EXIT: two if regions in a row.
    Block* s1 = tc.NewBlock();
    Block* s2 = tc.NewBlock();
    auto* h1 = Place<IfHeaderBlock>(IfHeaderBlock::NoThenSide{});
    Block* t1 = tc.NewBlock();
    auto* f1 = Place<IfFooterBlock>(h1);
    auto* h2 = Place<IfHeaderBlock>(IfHeaderBlock::NoThenSide{});
    Block* t2 = tc.NewBlock();
    auto* f2 = Place<IfFooterBlock>(h2);
    h1->thenSide = t1;
    h2->thenSide = t2;
    h1->footer = f1;
    h2->footer = f2;
    Block* chain[] = {cfg->entryBlock, s1, s2, h1, t1, f1, h2, t2, f2, cfg->exitBlock};
    for (size_t i = 0; i + 1 < sizeof(chain) / sizeof(chain[0]); ++i) scLinkBlocks(chain[i], chain[i + 1]);
    // S1 stays empty and S2 gets one instruction, so a count of 1 in S1 afterwards proves that the
    // code moved along with the merge.
    s2->Append(tc.NewInst(OP_MOV_V));
    // Set by hand so that the update shows: the new block N must slip into the dominator chain,
    // turning F1 over H2 into F1 over N over H2.
    h2->idom = f1;

    const std::string before = scDumpCFG(cfg);
    cfg->SplitCriticalEdges(cfg->entryBlock, nullptr);
    EXPECT_NE(scDumpCFG(cfg), before);
    ExpectSound();

    ASSERT_EQ(f1->SuccessorCount(), 1);
    Block* n = f1->Successor(0);
    EXPECT_TRUE(n->IsSimple());
    EXPECT_EQ(CFG::NextBlock(f1), n) << "placed after the footer";
    EXPECT_EQ(n->Successor(0), h2);
    EXPECT_EQ(h2->idom, n);
    EXPECT_EQ(n->idom, f1);
    // N takes the predecessor slot F1 had. Phi operands are matched to predecessors by index, so a
    // new block must not shift the slots.
    EXPECT_EQ(h2->Predecessor(0), n);
    EXPECT_EQ(f2->Successor(0), cfg->exitBlock) << "EXIT is a plain enough successor";
    EXPECT_EQ(s1->Successor(0), h1) << "S2 merged into S1";
    EXPECT_EQ(s1->CountInstructions(), 1);
    EXPECT_EQ(cfg->depthFirstOrder, nullptr);

    // A second run finds nothing to do.
    const std::string settled = scDumpCFG(cfg);
    cfg->SplitCriticalEdges(cfg->entryBlock, nullptr);
    EXPECT_EQ(scDumpCFG(cfg), settled);
}

TEST_F(CleanupTest, AHeaderAfterAnotherHeaderGetsAPlainBlockAndTheSideFollows) {
    // ENTRY -> H1 -> H2 (then side of H1) -> T2 -> EXIT.
    auto* h1 = Place<IfHeaderBlock>(IfHeaderBlock::NoThenSide{});
    auto* h2 = Place<IfHeaderBlock>(IfHeaderBlock::NoThenSide{});
    Block* t2 = tc.NewBlock();
    h1->thenSide = h2;
    h2->thenSide = t2;
    scLinkBlocks(cfg->entryBlock, h1);
    scLinkBlocks(h1, h2);
    scLinkBlocks(h2, t2);
    scLinkBlocks(t2, cfg->exitBlock);
    // Set on the header alone, so finding the bit on the new block below shows that it was copied
    // from there.
    h2->flags |= 0x40;

    cfg->SplitCriticalEdges(cfg->entryBlock, nullptr);
    ExpectSound();
    Block* n = h1->Successor(0);
    ASSERT_NE(n, h2);
    EXPECT_TRUE(n->IsSimple());
    // The header names its side twice, as successor 0 and in thenSide. Both must move to the new
    // block, or the field would point past it.
    EXPECT_EQ(h1->thenSide, n);
    EXPECT_EQ(CFG::NextBlock(n), h2) << "placed before the header";
    EXPECT_EQ(h2->idom, n);
    EXPECT_EQ(n->idom, h1);
    EXPECT_EQ(n->flags & 0x40u, 0x40u);
}

TEST_F(CleanupTest, UnreachableBlocksGoInAsManyPassesAsNeeded) {
    // B sits before A in the list and only A reaches it: B loses its last predecessor in the first
    // pass and goes in the second. An IF_FOOTER without predecessors stays.
    scLinkBlocks(cfg->entryBlock, cfg->exitBlock);
    Block* b = tc.NewBlock();
    Block* a = tc.NewBlock();
    // Needed just to construct the footer. It is removed again below and the footer's pointer to
    // it cleared, so that the footer does not name a removed block.
    auto* h = scNewBlock<IfHeaderBlock>(tc.compiler(), IfHeaderBlock::NoThenSide{});
    auto* footer = Place<IfFooterBlock>(h);
    scLinkBlocks(a, b);
    scLinkBlocks(b, cfg->exitBlock);
    scLinkBlocks(footer, cfg->exitBlock);
    h->Remove();
    footer->header = nullptr;

    const std::string before = scDumpCFG(cfg);
    cfg->RemoveUnreachableBlocks();
    EXPECT_NE(scDumpCFG(cfg), before);
    ExpectSound();
    EXPECT_EQ(cfg->removedUnreachableCount, 2);
    EXPECT_EQ(ListIds(), (std::vector<int32_t>{cfg->entryBlock->id, footer->id, cfg->exitBlock->id}));
    // EXIT began with three predecessors: ENTRY, B and the footer. Removing B must also take its
    // edge away, which leaves two.
    EXPECT_EQ(cfg->exitBlock->PredecessorCount(), 2);

    const std::string settled = scDumpCFG(cfg);
    cfg->RemoveUnreachableBlocks();
    EXPECT_EQ(scDumpCFG(cfg), settled);
    // The count adds up over runs: a run that removes nothing leaves it at 2 instead of setting it
    // back to 0.
    EXPECT_EQ(cfg->removedUnreachableCount, 2) << "nothing more counted";
}

TEST_F(CleanupTest, RegionEmptinessAllowsStructureOnly) {
    // if region: ENTRY -> H -> T -> F -> EXIT, H holding its condition.
    auto* h = Place<IfHeaderBlock>(IfHeaderBlock::NoThenSide{});
    Block* t = tc.NewBlock();
    auto* f = Place<IfFooterBlock>(h);
    h->thenSide = t;
    h->footer = f;
    // One instruction in the header stands for the condition and is still allowed in an empty
    // region; the second one, added below, is not.
    h->Append(tc.NewInst(OP_MOV_V));
    scLinkBlocks(cfg->entryBlock, h);
    // Linked before the edge from the header to the footer, because the order of the calls gives
    // the index: successor 0 of the header is the then side.
    scLinkBlocks(h, t);
    scLinkBlocks(t, f);
    scLinkBlocks(h, f);
    scLinkBlocks(f, cfg->exitBlock);
    const std::string before = scDumpCFG(cfg);
    EXPECT_TRUE(cfg->IsRegionEmpty(h, f));
    EXPECT_EQ(scDumpCFG(cfg), before) << "a query";

    IRInst* extra = tc.NewInst(OP_ADD_V);
    h->Append(extra);
    EXPECT_FALSE(cfg->IsRegionEmpty(h, f)) << "header with more than its condition";
    // Each extra instruction is deleted before the next is added, so every refusal has a single
    // cause. The last check shows that the region counts as empty again.
    extra->Delete();
    IRInst* inSide = tc.NewInst(OP_ADD_V);
    t->Append(inSide);
    EXPECT_FALSE(cfg->IsRegionEmpty(h, f)) << "a side with an instruction";
    inSide->Delete();
    IRInst* inFooter = tc.NewInst(OP_ADD_V);
    f->Append(inFooter);
    EXPECT_FALSE(cfg->IsRegionEmpty(h, f)) << "a footer with an instruction";
    inFooter->Delete();
    EXPECT_TRUE(cfg->IsRegionEmpty(h, f));
    ExpectSound();
}

TEST_F(CleanupTest, ABreakEmptiesALoopButNotAnIf) {
    // ENTRY -> L -> H -> BRK -> P -> EXIT, with H's footer F -> LF -> L: a loop whose body is an if
    // whose then side only breaks.
    auto* l = Place<LoopHeaderBlock>(0, nullptr, false);
    auto* h = Place<IfHeaderBlock>(IfHeaderBlock::NoThenSide{});
    auto* brk = Place<BreakBlock>(l, nullptr);
    auto* f = Place<IfFooterBlock>(h);
    // The loop header brings its two footers with it, but Place lists just the header, so both are
    // inserted here, behind the if region that forms the body.
    cfg->InsertBlockBefore(cfg->exitBlock, l->loopFooter);
    cfg->InsertBlockBefore(cfg->exitBlock, l->postLoopFooter);
    Block* p = l->postLoopFooter;
    h->thenSide = brk;
    h->footer = f;
    scLinkBlocks(cfg->entryBlock, l);
    scLinkBlocks(l, h);
    scLinkBlocks(h, brk);
    scLinkBlocks(h, f);
    scLinkBlocks(brk, p);
    scLinkBlocks(f, l->loopFooter);
    scLinkBlocks(l->loopFooter, l);
    scLinkBlocks(p, cfg->exitBlock);
    ExpectSound();
    // The break ends at the loop's own post-loop footer, so it stays within the loop region and
    // counts as structure. For the if region the same break leaves past footer F; dropping it
    // would change where control goes.
    EXPECT_TRUE(cfg->IsRegionEmpty(l, p));
    EXPECT_FALSE(cfg->IsRegionEmpty(h, f));

    bool jump = false;
    EXPECT_EQ(scRegionExit(brk, &jump), brk);
    EXPECT_TRUE(jump);
    EXPECT_EQ(scRegionExit(h, &jump), f) << "jumps over the if region to its footer";
    // The call on the break left jump true, so this also checks that the function writes false and
    // does not merely set the flag when it finds a jump.
    EXPECT_FALSE(jump);
    // ENTRY is no header itself: its successor L opens the region, and the answer is that region's
    // last block P, not EXIT behind it.
    EXPECT_EQ(scRegionExit(cfg->entryBlock, &jump), p) << "jumps over the loop region";
    EXPECT_EQ(scRegionExit(cfg->exitBlock, &jump), cfg->exitBlock);
    EXPECT_FALSE(jump);
}

}  // namespace
