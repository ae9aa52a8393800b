/*
 * Tests the basic block itself: its instruction list between two markers, its number, its edges,
 * its place in the dominator tree and its part in renaming. Numbers come from a bit vector on the
 * graph, where removing a block clears a bit and creating one takes the lowest clear bit, growing
 * the vector when none is left. Edges are kept on both ends, so the edge tests look at successors
 * and predecessors alike. Many tests finish by running the IR verifier over the whole graph, which
 * catches damage that the direct checks do not look for.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

class BlockTest : public ::testing::Test {
protected:
    void SetUp() override { cfg = tc.BeginShader(); }
    // Uses EXPECT, so a test carries on after a fault and the message lists what the verifier
    // found. gtest reports the line in this helper, not the line of the call.
    void ExpectSound() {
        auto faults = scVerifyIR(cfg);
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults);
    }
    IrTestCompiler tc;
    CFG* cfg = nullptr;
};

TEST_F(BlockTest, NewBlockHoldsOnlyItsMarkers) {
    Block* b = tc.NewBlock();
    // The raw list counts the two markers, while CountInstructions and FirstInst leave them out.
    // An empty block therefore gives 0 and null, never a marker.
    EXPECT_EQ(b->insts.Count(), 2);
    EXPECT_EQ(b->insts.First(), b->entryMarker);
    EXPECT_EQ(b->insts.Last(), b->exitMarker);
    EXPECT_EQ(b->entryMarker->Opcode(), OP_IR_ENTRY);
    EXPECT_EQ(b->exitMarker->Opcode(), OP_IR_EXIT);
    EXPECT_EQ(b->entryMarker->block, b);
    EXPECT_FALSE(b->HasInstructions());
    EXPECT_EQ(b->CountInstructions(), 0);
    EXPECT_EQ(b->FirstInst(), nullptr);
    EXPECT_TRUE(b->IsSimple());
    EXPECT_EQ(b->orderA, BLOCK_ORDER_NONE);
    EXPECT_EQ(b->visitMark, -1);
    EXPECT_EQ(b->passWordA, -1);
    EXPECT_EQ(b->flowGraph, cfg);
    ExpectSound();
}

TEST_F(BlockTest, PlacementSetsTheBlock) {
    Block* b = tc.NewBlock();
    IRInst* mid = tc.NewInst(OP_MOV_V);
    IRInst* first = tc.NewInst(OP_ADD_V);
    IRInst* last = tc.NewInst(OP_MUL_V);
    IRInst* before = tc.NewInst(OP_MAX_V);
    IRInst* after = tc.NewInst(OP_MIN_V);
    // The order grows as mid; first, mid; first, mid, last; first, mid, before, last; and finally
    // first, after, mid, before, last.
    b->Append(mid);
    b->Prepend(first);
    b->Append(last);
    b->InsertBefore(last, before);
    b->InsertAfter(first, after);
    EXPECT_EQ(scDumpBlock(b), "block " + std::to_string(b->id) + " SIMPLE #" + std::to_string(b->number) +
                                  " succ=[] pred=[]\n"
                                  "  " + scDumpInst(first) + "\n  " + scDumpInst(after) + "\n  " +
                                  scDumpInst(mid) + "\n  " + scDumpInst(before) + "\n  " + scDumpInst(last) + "\n");
    // Each of the five ways to place an instruction has to set its block pointer, not just link it
    // into the list.
    for (IRInst* i : {mid, first, last, before, after}) EXPECT_EQ(i->block, b);
    EXPECT_TRUE(b->HasInstructions());
    EXPECT_EQ(b->CountInstructions(), 5);
    EXPECT_EQ(b->FirstInst(), first);
    EXPECT_EQ(b->LastInst(), last);
    ExpectSound();
}

TEST_F(BlockTest, InsertAfterPhisGoesBehindEveryPhi) {
    Block* b = tc.NewBlock();
    IRInst* phi1 = tc.NewInst(OP_IR_PHI_NODE);
    IRInst* phi2 = tc.NewInst(OP_IR_PHI_NODE);
    IRInst* body = tc.NewInst(OP_MOV_V);
    b->Append(phi1);
    b->Append(phi2);
    b->Append(body);
    IRInst* inserted = tc.NewInst(OP_ADD_V);
    // Phis have to stay together at the top of a block, so the new instruction goes behind the
    // second phi and not merely behind the first.
    b->InsertAfterPhis(inserted);
    EXPECT_EQ(phi2->NextInst(), inserted);
    EXPECT_EQ(inserted->NextInst(), body);
    EXPECT_EQ(b->FirstNonPhi(), inserted);
    // Phis are not counted: of the four instructions only the inserted one and the body remain.
    EXPECT_EQ(b->CountInstructions(), 2);
    EXPECT_EQ(cfg->phiCount, 2);

    // Without phis the same call puts the instruction at the very front.
    Block* plain = tc.NewBlock();
    IRInst* front = tc.NewInst(OP_MOV_V);
    plain->InsertAfterPhis(front);
    EXPECT_EQ(plain->FirstInst(), front);
}

TEST_F(BlockTest, FreedNumberIsTakenByTheNextBlock) {
    Block* a = tc.NewBlock();
    Block* b = tc.NewBlock();
    int32_t freed = a->number;
    EXPECT_NE(a->number, b->number);
    // Removal gives the number back by clearing its bit. A block's number is thus unique only
    // among the blocks present, and a table indexed by it can meet a different block later.
    a->Remove();
    EXPECT_FALSE(cfg->blockNumbers->TestBit(static_cast<uint32_t>(freed)));
    Block* c = tc.NewBlock();
    EXPECT_EQ(c->number, freed);
    ExpectSound();
}

// The lowest free number is taken, however far below the last one taken it lies: numbers freed in
// any order come back in ascending order before the vector's end is reached.
TEST_F(BlockTest, FreedNumbersComeBackLowestFirst) {
    std::vector<Block*> blocks;
    for (int32_t n = 2; n < 42; ++n) blocks.push_back(tc.NewBlock());  // ENTRY and EXIT hold 0 and 1
    ASSERT_EQ(blocks.back()->number, 41);
    // blocks[0] has number 2, hence the offset. The numbers are freed out of order on purpose, so
    // that taking the most recently freed one would fail.
    for (int32_t freed : {30, 7, 19}) blocks[static_cast<size_t>(freed - 2)]->Remove();
    // Once 7, 19 and 30 are taken again, 0 to 41 are all in use and the next number is 42.
    for (int32_t expected : {7, 19, 30, 42}) EXPECT_EQ(tc.NewBlock()->number, expected);
    // A vector put in from outside is searched from its start: its hole at 3 is found.
    BitVector* v = scNewBitVector(64, tc.IrShaderArena());
    for (uint32_t n = 0; n < 50; ++n) v->SetBit(n);
    v->ClearBit(3);
    cfg->blockNumbers = v;
    EXPECT_EQ(cfg->AllocBlockNumber(), 3);
    // With 3 taken again, bits 0 to 49 are all set. The vector has 64 bits, so 50 is found without
    // growing it.
    EXPECT_EQ(cfg->AllocBlockNumber(), 50);
}

// {bits, first n bits set, search from, lowest clear bit at or after it}
TEST_F(BlockTest, LowestClearBitFromAPlace) {
    struct Row {
        uint32_t bits, set, from;
        int32_t expected;
    } rows[] = {
        {64, 41, 0, 41},    // inside the second word
        {64, 41, 50, 50},   // a clear bit is its own answer
        {64, 32, 0, 32},    // first bit of a word
        {64, 64, 0, -1},    // full
        {40, 40, 0, -1},    // the last word's bits past the vector do not count
        {40, 40, 45, -1},   // searched from past the end
        {1000, 999, 998, 999},
    };
    for (const Row& r : rows) {
        BitVector* v = scNewBitVector(r.bits, tc.IrShaderArena());
        for (uint32_t n = 0; n < r.set; ++n) v->SetBit(n);
        EXPECT_EQ(v->FindClearFrom(r.from), r.expected) << r.bits << " bits, " << r.set << " set, from " << r.from;
    }
}

TEST_F(BlockTest, NumberVectorGrowsBy1024BitsWhenItsWordsAreFull) {
    ASSERT_EQ(cfg->blockNumbers->bitCount, 1024u);
    // ENTRY and EXIT hold two numbers already.
    while (cfg->blockNumbers->FindClearRun(1) >= 0) tc.NewBlock();
    EXPECT_EQ(cfg->blockNumbers->bitCount, 1024u);
    Block* b1025 = tc.NewBlock();
    // The 1024 bits cover numbers 0 to 1023, so the first new number is 1024. The vector doubles
    // here from 32 to 64 words of 32 bits.
    EXPECT_EQ(b1025->number, 1024);
    EXPECT_EQ(cfg->blockNumbers->bitCount, 2048u);
    EXPECT_EQ(cfg->blockNumbers->wordCount, 64u);
    // Growing must carry the old bits over, or numbers still in use would be handed out again.
    // ASSERT stops at the first lost bit instead of reporting up to 1025 of them.
    for (uint32_t n = 0; n <= 1024; ++n) ASSERT_TRUE(cfg->blockNumbers->TestBit(n)) << n;
    EXPECT_FALSE(cfg->blockNumbers->TestBit(1025));
    ExpectSound();
}

// 1000 bits need 32 words, which have room for 1024. The vector can therefore be extended in
// place: the same object stays and its bit count goes up by one.
TEST_F(BlockTest, NumberVectorGrowsByOneBitWhileItsLastWordHasRoom) {
    BitVector* v = scNewBitVector(1000, tc.IrShaderArena());
    for (uint32_t n = 0; n < 1000; ++n) v->SetBit(n);
    cfg->blockNumbers = v;
    EXPECT_EQ(cfg->AllocBlockNumber(), 1000);
    EXPECT_EQ(cfg->blockNumbers, v);
    EXPECT_EQ(v->bitCount, 1001u);
}

TEST_F(BlockTest, LinkingTwiceAddsOneEdge) {
    Block* a = tc.NewBlock();
    Block* b = tc.NewBlock();
    scLinkBlocks(a, b);
    scLinkBlocks(a, b);
    EXPECT_EQ(a->SuccessorCount(), 1);
    EXPECT_EQ(b->PredecessorCount(), 1);
    EXPECT_TRUE(scHasEdge(a, b));
    EXPECT_FALSE(scHasEdge(b, a));
    // The ordinal counts from 1, unlike a list index, and -1 means that the block is not a
    // predecessor.
    EXPECT_EQ(b->PredecessorOrdinal(a), 1);
    EXPECT_EQ(a->PredecessorOrdinal(b), -1);
    scUnlinkBlocks(a, b);
    EXPECT_FALSE(a->HasSuccessors());
    EXPECT_FALSE(b->HasPredecessors());
    ExpectSound();
}

TEST_F(BlockTest, BypassToExitDropsThePredecessorsEdgeUnlessKept) {
    Block* pred = tc.NewBlock();
    Block* mid = tc.NewBlock();
    Block* exit = cfg->exitBlock;
    scLinkBlocks(pred, mid);
    scLinkBlocks(mid, exit);
    // Bypassing takes mid out of pred -> mid -> exit. For another target pred would be joined to
    // it directly, but an edge to the EXIT block is not kept by default.
    EXPECT_TRUE(mid->BypassEdges(pred, exit));
    EXPECT_FALSE(pred->HasSuccessors());
    // No edge is left, so EXIT must not list pred (nor the bypassed block) either.
    EXPECT_FALSE(exit->HasPredecessors());
    EXPECT_FALSE(mid->HasSuccessors());
    EXPECT_FALSE(mid->HasPredecessors());
    ExpectSound();

    // With flag 0x2 the edge to the EXIT block stays, so the graph stays consistent.
    cfg->flags |= CFG_KEEP_EXIT_EDGES;
    Block* pred2 = tc.NewBlock();
    Block* mid2 = tc.NewBlock();
    scLinkBlocks(pred2, mid2);
    scLinkBlocks(mid2, exit);
    mid2->BypassEdges(pred2, exit);
    EXPECT_EQ(pred2->Successor(0), exit);
    EXPECT_GE(exit->IndexOfPredecessor(pred2), 0);
}

TEST_F(BlockTest, EdgeRewiring) {
    Block* a = tc.NewBlock();
    Block* b = tc.NewBlock();
    Block* c = tc.NewBlock();
    Block* m = tc.NewBlock();
    scLinkBlocks(a, b);
    // One call has to change three blocks: a's successor, b's predecessor list and c's predecessor
    // list.
    a->ReplaceSuccessor(b, c);
    EXPECT_EQ(a->Successor(0), c);
    EXPECT_FALSE(b->HasPredecessors());
    EXPECT_EQ(c->Predecessor(0), a);
    // The edge a -> c becomes a -> m -> c, and the Unsplice call below turns it back.
    a->SplitEdgeWith(c, m);
    EXPECT_EQ(a->Successor(0), m);
    EXPECT_EQ(m->Successor(0), c);
    EXPECT_EQ(c->Predecessor(0), m);
    ExpectSound();
    m->Unsplice(a, c);
    EXPECT_EQ(a->Successor(0), c);
    EXPECT_EQ(c->Predecessor(0), a);
    ExpectSound();

    // A chain a -> c is replaced by one block that takes over both ends.
    Block* n = tc.NewBlock();
    // Only edges from outside the chain are handed over. The inner edge a -> c is not, so with
    // nothing linked to either end n stays without edges.
    scReplaceChainEdges(a, c, n);
    EXPECT_EQ(n->PredecessorCount(), 0);  // a had no predecessors
    EXPECT_EQ(n->SuccessorCount(), 0);
    Block* p = tc.NewBlock();
    Block* s = tc.NewBlock();
    scLinkBlocks(p, a);
    scLinkBlocks(c, s);
    // Now p -> a and c -> s exist, and they turn into p -> n and n -> s.
    scReplaceChainEdges(a, c, n);
    EXPECT_EQ(p->Successor(0), n);
    EXPECT_EQ(s->Predecessor(0), n);
    EXPECT_EQ(n->Predecessor(0), p);
    EXPECT_EQ(n->Successor(0), s);

    // Redirecting keeps the old target reachable from a third block.
    Block* x = tc.NewBlock();
    Block* y = tc.NewBlock();
    Block* z = tc.NewBlock();
    scLinkBlocks(x, y);
    // x -> y becomes x -> z, and z also gets an edge to y. Here z serves both as the new target
    // and as the block that keeps y reachable.
    x->RedirectSuccessorAndLink(y, z, z);
    EXPECT_EQ(x->Successor(0), z);
    EXPECT_TRUE(scHasEdge(z, y));
    EXPECT_FALSE(scHasEdge(x, y));
}

TEST_F(BlockTest, CommonDominator) {
    Block* top = tc.NewBlock();
    Block* left = tc.NewBlock();
    Block* right = tc.NewBlock();
    Block* deep = tc.NewBlock();
    // The tree is set by hand: top has the children left and right, and deep lies under left.
    left->idom = top;
    right->idom = top;
    deep->idom = left;
    EXPECT_EQ(scCommonDominator(left, top), top);
    EXPECT_EQ(scCommonDominator(top, deep), top);
    // The two blocks lie at different depths. From deep the way up is left, top; from right it is
    // top, so they meet at top.
    EXPECT_EQ(scCommonDominator(deep, right), top);
    EXPECT_EQ(scCommonDominator(deep, left), left);
    EXPECT_TRUE(top->Dominates(deep));
    // Dominance includes the block itself.
    EXPECT_TRUE(deep->Dominates(deep));
    EXPECT_FALSE(right->Dominates(deep));
}

TEST_F(BlockTest, InstructionQueries) {
    Block* b = tc.NewBlock();
    EXPECT_FALSE(b->HasTextureKill());
    EXPECT_FALSE(b->HasMemoryOrDerivative());
    IRInst* kill = tc.NewInst(OP_FETCHTEXTUREMAPKILL);
    b->Append(kill);
    EXPECT_TRUE(b->HasTextureKill());
    EXPECT_TRUE(b->HasMemoryOrDerivative());
    EXPECT_EQ(b->CountFilteredInstructions(), 1);
    IRInst* sr = tc.NewInst(OP_MOV_V);
    // Operand 0 is the destination, so this move writes an SR register.
    sr->SetOperandRegNumber(0, 0, RK_SR);
    b->Append(sr);
    EXPECT_TRUE(b->WritesSR());
    sr->RemoveFromList();
    // The answer follows the present list: once the move is taken out, nothing of it is
    // remembered.
    EXPECT_FALSE(b->WritesSR());
}

TEST_F(BlockTest, RenamingStacksOfBlockDefinitions) {
    Block* b = tc.NewBlock();
    VReg* r = cfg->registerTable->Get(RK_R, 1);
    IRInst* def = tc.NewInst(OP_MOV_V);
    b->Append(def);
    GrowArray* records = def->EnsureValueRecords(tc.compiler());
    ASSERT_EQ(records->Count(), 1u);
    ValueRecord* own = records->PtrAt<ValueRecord>(0);
    b->AddDefinitionAndInstr(r, own);
    // Adding the same register and record again changes nothing, so the block still has one
    // definition.
    b->AddDefinitionAndInstr(r, own);
    EXPECT_EQ(b->definitions->Count(), 1u);
    EXPECT_EQ(b->values->PtrAt<IRInst>(0), def);
    EXPECT_EQ(r->TopValue(), own);
    // Popping takes the value off the register's stack but leaves the block's own list alone. That
    // list is what lets PushDefinitions put the value back when the block is entered again.
    b->PopDefinitions();
    EXPECT_EQ(r->TopValue(), nullptr);
    b->PushDefinitions(tc.compiler());
    ASSERT_NE(r->TopValue(), nullptr);
    // Goes the other way: the instruction now on top for the register is written back into the
    // block's values, and it is the same move as before.
    b->CaptureCurrentDefs();
    EXPECT_EQ(b->values->PtrAt<IRInst>(0), def);
}

}  // namespace
