// The flow graph object: its build steps, block orders, frequency levels, lists and teardown.
#include <gtest/gtest.h>

#include <string>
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

// Each test gets a fresh compiler and a graph begun in SetUp. Tests that need other shader flags
// or build steps begin another shader on the same compiler and point cfg at it, so cfg means the
// latest graph.
class CfgTest : public ::testing::Test {
protected:
    void SetUp() override { cfg = tc.BeginShader(); }
    Compiler* c() { return tc.compiler(); }
    // The verifier returns its findings as messages. Joining them into the failure text shows
    // every broken rule at once, not only that the graph is bad.
    void ExpectSound() {
        auto faults = scVerifyIR(cfg);
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults);
    }
    // Ids of an order's blocks, slots 1 to n.
    static std::vector<int32_t> Ids(Block** order, int32_t n) {
        // Ids are copied out as numbers, so an expected order can still be compared after the
        // order array it came from has been dropped.
        std::vector<int32_t> ids;
        for (int32_t i = 1; i <= n; ++i) ids.push_back(order[i]->id);
        return ids;
    }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
};

TEST_F(CfgTest, BuildSizesTheRegisterFileAndStopsWhereTranslationIsMissing) {
    struct Case {
        int32_t t, e, cl, r;
        uint32_t fileSize;
        uint32_t ends[4];
    };
    // Each end is the running sum of the class sizes: 40, 40 + 8 = 48, 48 + 4 = 52, 52 + 2 = 54.
    // In the first row the sum is only 20, so the file size is raised to 32 while the class ends
    // stay at 20.
    const Case cases[] = {
        {20, 0, 0, 0, 32, {20, 20, 20, 20}},  // a small file is still 32 registers long
        {40, 8, 4, 2, 54, {40, 48, 52, 54}},
    };
    for (const Case& k : cases) {
        tc.ownTarget.tempRegs = k.t;
        tc.ownTarget.extraRegs = k.e;
        tc.ownTarget.clientRegs = k.cl;
        tc.ownTarget.reservedRegs = k.r;
        // The target outlives the loop's rounds, so the counter restarts here. Otherwise the check
        // for exactly one set-up call would fail in the second round.
        tc.ownTarget.setupCalls = 0;
        cfg = tc.BeginEmptyShader(CFG_VERTEX);
        // The call reports failure, yet the register sets, resource records and the ENTRY and EXIT
        // blocks must already exist by then, since the checks below read them.
        EXPECT_FALSE(cfg->BuildFromIL(nullptr)) << "no translation: the flow graph is incomplete";
        const RegisterSets& regs = cfg->registerSets;
        EXPECT_EQ(regs.Count(), k.fileSize);
        for (uint32_t cls = 0; cls < SC_REGISTER_CLASSES; ++cls) {
            // Classes lie end to end: the first starts at 0 and each later one where its
            // predecessor ends. In the first row classes 1 to 3 are therefore empty, running from
            // 20 to 20.
            EXPECT_EQ(regs.ClassStart(cls), cls == 0 ? 0u : k.ends[cls - 1]) << cls;
            EXPECT_EQ(regs.ClassEnd(cls), k.ends[cls]) << cls;
        }
        EXPECT_EQ(regs.TakenRegCount(), 0u);
        for (uint32_t r = 0; r < k.fileSize; ++r) ASSERT_TRUE(cfg->IsRegUnreserved(r)) << r;
        EXPECT_EQ(cfg->arraySlots->bitCount, 32u);
        ASSERT_NE(cfg->resourceInfo, nullptr);
        EXPECT_EQ(cfg->resourceSlotCount, 160);
        EXPECT_EQ(cfg->ResourceDimension(159), 0) << "one zeroed record per resource slot";
        EXPECT_EQ(tc.ownTarget.setupCalls, 1);
        ASSERT_TRUE(cfg->entryBlock && cfg->exitBlock);
        EXPECT_TRUE(cfg->entryBlock->IsEntry());
        EXPECT_TRUE(cfg->exitBlock->IsExit());
        EXPECT_EQ(cfg->FirstBlock(), cfg->entryBlock);
        EXPECT_EQ(CFG::NextBlock(cfg->entryBlock), cfg->exitBlock);
        EXPECT_TRUE(cfg->registerTable->IsInitialised());
        EXPECT_EQ(cfg->registerTable->vertexStage, 1);
        EXPECT_FALSE(cfg->HasBranches());
        ExpectSound();
    }
}

TEST_F(CfgTest, FinishingTheBuildHandsThePositionExportToTheTarget) {
    cfg = tc.BeginEmptyShader(CFG_VERTEX);
    cfg->PrepareBuild();
    // Asking the table for this register in a vertex shader is enough to set positionExport. It
    // has to come after PrepareBuild and before FinishBuild, which hands the export on.
    cfg->registerTable->Get(RK_EP, 0);
    ASSERT_NE(cfg->positionExport, nullptr);
    EXPECT_TRUE(cfg->FinishBuild()) << "every set-up step after translation is built";
    EXPECT_EQ(tc.ownTarget.phaseSeen, CFG::STAGE_VERTEX_CODE);
    EXPECT_EQ(tc.ownTarget.preparedExport, cfg->positionExport);

    // Cleared so that a null pointer after the pixel build shows that this build handed nothing
    // over, not that the vertex build's value was overwritten.
    tc.ownTarget.preparedExport = nullptr;
    cfg = tc.BeginEmptyShader(CFG_PIXEL);
    cfg->PrepareBuild();
    EXPECT_TRUE(cfg->FinishBuild());
    EXPECT_EQ(tc.ownTarget.phaseSeen, CFG::STAGE_PIXEL_CODE);
    EXPECT_EQ(tc.ownTarget.preparedExport, nullptr);
    // A pixel shader without exports gets the default colour export in EXIT.
    ASSERT_NE(cfg->colorExport, nullptr);
    EXPECT_EQ(cfg->colorExport->block, cfg->exitBlock);
    ExpectSound();
}

TEST_F(CfgTest, AnUnbuiltFlowGraphSetsItsRegisterTableUpOnFirstUse) {
    cfg = tc.BeginEmptyShader();
    // Find only looks and leaves a missing register missing; Get creates it. Neither waits for
    // PrepareBuild, which this test leaves out on purpose.
    EXPECT_EQ(cfg->registerTable->Find(RK_R, 1), nullptr);
    VReg* r = cfg->registerTable->Get(RK_R, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(cfg->registerTable->Find(RK_R, 1), r);
    EXPECT_EQ(r->HwNumber(), 1);
}

TEST_F(CfgTest, StageCode) {
    // When several flags are set, vertex wins over pixel and pixel over geometry: vertex with
    // pixel gives 0, pixel with geometry gives 1. No flag at all gives 2, the same as geometry.
    const struct {
        uint32_t flags;
        int32_t stage;
    } cases[] = {{CFG_VERTEX | CFG_PIXEL, 0}, {CFG_PIXEL | CFG_GEOMETRY, 1}, {CFG_GEOMETRY, 2}, {CFG_COMPUTE, 3}, {0, 2}};
    for (const auto& k : cases) {
        cfg->flags = k.flags;
        EXPECT_EQ(cfg->ShaderStage(), k.stage) << k.flags;
    }
}

TEST_F(CfgTest, DepthFirstOrderAndItsReverseAreCachedUntilTheBlocksChange) {
    // ENTRY -> A, B; A -> C; B -> C; C -> EXIT.
    Block* a = tc.NewBlock();
    Block* b = tc.NewBlock();
    Block* cBlock = tc.NewBlock();
    scLinkBlocks(cfg->entryBlock, a);
    scLinkBlocks(cfg->entryBlock, b);
    scLinkBlocks(a, cBlock);
    scLinkBlocks(b, cBlock);
    scLinkBlocks(cBlock, cfg->exitBlock);
    // In the block list but without edges, so the orders must pass it by: orderCount is 5 although
    // the list holds six blocks.
    Block* unreached = tc.NewBlock();
    (void)unreached;

    Block** forward = cfg->DepthFirstOrder();
    ASSERT_EQ(cfg->orderCount, 5);
    // The walk follows A down through C to EXIT before it returns to ENTRY's second successor. B
    // thus comes last, even though it leads into C.
    const std::vector<int32_t> expected = {cfg->entryBlock->id, a->id, cBlock->id, cfg->exitBlock->id, b->id};
    EXPECT_EQ(Ids(forward, 5), expected);
    EXPECT_EQ(cfg->DepthFirstOrder(), forward) << "cached";
    Block** reverse = cfg->ReverseDepthFirstOrder();
    EXPECT_EQ(Ids(reverse, 5), std::vector<int32_t>(expected.rbegin(), expected.rend()));
    EXPECT_TRUE(cfg->HasBranches());

    cfg->InvalidateBlockOrders();
    EXPECT_EQ(cfg->depthFirstOrder, nullptr);
    EXPECT_EQ(cfg->reverseDepthFirstOrder, nullptr);
    // The edges are unchanged, so the order computed anew must match the one dropped.
    EXPECT_EQ(Ids(cfg->DepthFirstOrder(), 5), expected);
    ExpectSound();
}

TEST_F(CfgTest, ReverseOrderOfOneBlockHoldsTheEntry) {
    // Asked for without a forward order first, so this call must set orderCount itself. EXIT has
    // no edge from ENTRY here and is not counted.
    Block** reverse = cfg->ReverseDepthFirstOrder();
    EXPECT_EQ(cfg->orderCount, 1);
    EXPECT_EQ(reverse[1], cfg->entryBlock);
}

TEST_F(CfgTest, FrequencyLevelsFollowLoopsAndIfRegions) {
    // ENTRY -> IF_HEADER H -> then side T -> IF_FOOTER F -> L (one loop deep) -> 12 blocks each a
    // loop deeper.
    auto* h = scNewBlock<IfHeaderBlock>(c());
    cfg->InsertBlockBefore(cfg->exitBlock, h);
    // The header comes with its then side already made, so T only needs a place in the list.
    Block* t = h->thenSide;
    cfg->InsertBlockBefore(cfg->exitBlock, t);
    auto* f = scNewBlock<IfFooterBlock>(c(), h);
    cfg->InsertBlockBefore(cfg->exitBlock, f);
    scLinkBlocks(cfg->entryBlock, h);
    scLinkBlocks(t, f);
    Block* prev = f;
    std::vector<Block*> deep;
    // The level rises by 2 per loop depth from the base of 4: depth 1 gives 6, depth 10 gives 24.
    // Depths 11 to 13 would give up to 30 and so exercise the cap.
    for (int32_t depth = 1; depth <= 13; ++depth) {
        Block* b = tc.NewBlock();
        b->regionDepth = depth;
        scLinkBlocks(prev, b);
        deep.push_back(b);
        prev = b;
    }
    scLinkBlocks(prev, cfg->exitBlock);

    cfg->ComputeFrequencyLevels();
    EXPECT_EQ(cfg->entryBlock->frequencyLevel, 4);
    EXPECT_EQ(h->frequencyLevel, 4);
    EXPECT_EQ(t->frequencyLevel, 3) << "after an if header";
    EXPECT_EQ(f->frequencyLevel, 4) << "at the footer";
    EXPECT_EQ(deep[0]->frequencyLevel, 6) << "one loop deeper";
    EXPECT_EQ(deep[1]->frequencyLevel, 8);
    EXPECT_EQ(deep.back()->frequencyLevel, 24) << "never above 24";
    EXPECT_EQ(cfg->exitBlock->frequencyLevel, 24);

    Block** order = cfg->OrderByFrequencyLevel();
    const int32_t n = cfg->BlockCount();
    // Slots count from 1, so the first pair compared is 1 and 2. Only the falling order is
    // checked, as many blocks share a level.
    for (int32_t i = 2; i <= n; ++i) EXPECT_GE(order[i - 1]->frequencyLevel, order[i]->frequencyLevel) << i;
    // T alone has level 3, below all others, so it must take the last slot.
    EXPECT_EQ(order[n], t);
}

// No loops or ifs means every block has the same level, which leaves the tie rule alone to decide:
// the block later in the list comes first.
TEST_F(CfgTest, OneLevelOrdersInReverseListOrder) {
    Block* a = tc.NewBlock();
    Block* b = tc.NewBlock();
    scLinkBlocks(cfg->entryBlock, a);
    scLinkBlocks(a, b);
    scLinkBlocks(b, cfg->exitBlock);
    cfg->ComputeFrequencyLevels();
    Block** order = cfg->OrderByFrequencyLevel();
    const std::vector<int32_t> expected = {cfg->exitBlock->id, b->id, a->id, cfg->entryBlock->id};
    EXPECT_EQ(Ids(order, 4), expected);
}

TEST_F(CfgTest, InstructionListsAndFixedRegisterRemoval) {
    IRInst* x = tc.NewInst(OP_MOV_V);
    IRInst* y = tc.NewInst(OP_MOV_V);
    // Counts are taken relative to this one, so the test holds whatever the new shader has already
    // listed.
    const uint32_t before = cfg->fixedRegInstrs->Count();
    cfg->AddFixedRegInstr(x);
    cfg->RemoveFixedRegInstr(y);
    EXPECT_EQ(cfg->fixedRegInstrs->Count(), before + 1) << "an instruction not listed changes nothing";
    cfg->RemoveFixedRegInstr(x);
    EXPECT_EQ(cfg->fixedRegInstrs->Count(), before);
    cfg->AddConeRootInstr(x);
    EXPECT_EQ(cfg->coneRootInstrs->PtrAt<IRInst>(0), x);
}

// Entries listed more than once: a removal takes out every entry it comes to, but the entry that
// moves into a removed slot is passed over, so one of two neighbouring equal entries stays and the
// next removal must still find it.
TEST_F(CfgTest, FixedRegisterRemovalOfRepeatedEntries) {
    IRInst* a = tc.NewInst(OP_MOV_V);
    IRInst* b = tc.NewInst(OP_MOV_V);
    IRInst* x = tc.NewInst(OP_MOV_V);
    GrowArray* list = cfg->fixedRegInstrs;
    const uint32_t before = list->Count();
    // Shows only the entries added by this test, in list order, skipping those present before it.
    auto tail = [&]() {
        std::vector<IRInst*> out;
        for (uint32_t i = before; i < list->Count(); ++i) out.push_back(list->PtrAt<IRInst>(i));
        return out;
    };
    for (IRInst* i : {a, x, x, b, x}) cfg->AddFixedRegInstr(i);
    // a x x b x: the x at 1 goes, the x moved into 1 is skipped, b is at 2, the last x goes.
    cfg->RemoveFixedRegInstr(x);
    EXPECT_EQ(tail(), (std::vector<IRInst*>{a, x, b}));
    // From a x b the remaining x goes. The third call then finds none and must leave a and b
    // untouched.
    cfg->RemoveFixedRegInstr(x);
    EXPECT_EQ(tail(), (std::vector<IRInst*>{a, b}));
    cfg->RemoveFixedRegInstr(x);
    EXPECT_EQ(tail(), (std::vector<IRInst*>{a, b}));
    // Listed again after leaving the list, it is found again.
    cfg->AddFixedRegInstr(x);
    // Taking out the first entry shifts b and x down by one. The next removal must find x in its
    // new slot, not where it was added.
    cfg->RemoveFixedRegInstr(a);
    EXPECT_EQ(tail(), (std::vector<IRInst*>{b, x}));
    cfg->RemoveFixedRegInstr(x);
    cfg->RemoveFixedRegInstr(b);
    EXPECT_EQ(list->Count(), before);
}

// A block, a register and a cached order are made first, so that each check after Destroy has
// something that must have gone. The table object itself can still be queried afterwards.
TEST_F(CfgTest, DestroyDeletesBlocksAndRegisters) {
    tc.NewBlock();
    cfg->registerTable->Get(RK_R, 1);
    cfg->DepthFirstOrder();
    cfg->Destroy();
    EXPECT_TRUE(cfg->blocks.IsEmpty());
    EXPECT_EQ(cfg->depthFirstOrder, nullptr);
    EXPECT_FALSE(cfg->registerTable->IsInitialised());
}

}  // namespace
