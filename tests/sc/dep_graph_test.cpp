// The scheduler's dependence graph of one block: order chains, data edges through partial writes,
// boundary nodes, and the block analysis with its heights, successor windows, fetch levels and the
// two compile failures.
#include <gtest/gtest.h>

#include <initializer_list>

#include "sc/ir/block.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/target/bundle_sched_model.h"
#include "sc/target/sched_model.h"
#include "sc/target/scheduler.h"
#include "support/ir_test_compiler.h"

namespace {

constexpr WriteMask Mask(bool x, bool y, bool z, bool w) {
    return (x ? 0u : 1u) | (y ? 0u : 1u) << 8 | (z ? 0u : 1u) << 16 | (w ? 0u : 1u) << 24;
}
constexpr WriteMask kX = Mask(true, false, false, false);

class DepGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        tc.BeginShader();
        block = tc.NewBlock();
        other = tc.NewBlock();
        model = new (tc.IrPassArena()->Alloc(sizeof(BundleSchedModel))) BundleSchedModel(tc.compiler());
        sched = new (tc.IrPassArena()->Alloc(sizeof(Scheduler))) Scheduler(tc.compiler(), tc.cfg(), model, &policy);
        outside = Add(other, OP_MOV_V, SC_MASK_ALL, {});
    }
    // An instruction of `b` writing `mask` of a fresh R register and reading the given definitions
    // (all channels).
    IRInst* Add(Block* b, int32_t opcode, WriteMask mask, std::initializer_list<IRInst*> srcs) {
        IRInst* inst = tc.NewInst(opcode);
        inst->SetOperandRegNumber(0, nextReg++, RK_R);
        inst->ops[0].select = mask;
        int32_t i = 1;
        for (IRInst* d : srcs) Read(inst, i++, d, SC_SWIZZLE_IDENTITY);
        b->Append(inst);
        return inst;
    }
    IRInst* Add(int32_t opcode, WriteMask mask, std::initializer_list<IRInst*> srcs) {
        return Add(block, opcode, mask, srcs);
    }
    void Read(IRInst* inst, int32_t i, IRInst* def, Swizzle sw) {
        inst->StoreSourceDef(i, def, tc.compiler());
        inst->SetOperandRegNumber(i, def->ops[0].number, def->DestKind());
        inst->SetSwizzle(i, sw);
    }
    // A texture fetch whose coordinates are coord, naming the resource.
    IRInst* Fetch(IRInst* coord, int32_t resource = 0) {
        IRInst* f = Add(OP_FETCHTEXTUREMAP, SC_MASK_ALL, {coord});
        f->payload[PW_RESOURCE_INDEX] = static_cast<uint32_t>(resource);
        return f;
    }
    SchedNode* NodeOf(IRInst* inst) { return sched->Node(inst->visitMark); }
    int32_t CountEdges(int32_t kind) {
        int32_t n = 0;
        for (int32_t i = 0; i < sched->NodeCount(); ++i) {
            GrowArray* s = sched->Node(i)->successors;
            for (uint32_t k = 0; s && k < s->Count(); ++k) n += s->PtrAt<SchedEdge>(k)->kind == kind;
        }
        return n;
    }
    int32_t Analyse() {
        return tc.UnderRecovery([&] { sched->AnalyseBlock(0); });
    }

    IrTestCompiler tc;
    SchedPolicy policy;
    Block* block = nullptr;
    Block* other = nullptr;
    BundleSchedModel* model = nullptr;
    Scheduler* sched = nullptr;
    IRInst* outside = nullptr;
    int32_t nextReg = 1;
};

TEST_F(DepGraphTest, WithoutReorderingAnOrderChainKeepsProgramOrder) {
    IRInst* a = Add(OP_ADD_V, kX, {outside, outside});
    IRInst* b = Add(OP_ADD_V, kX, {outside, outside});
    IRInst* alloc = tc.NewInst(OP_IR_ALLOC_COLOR);
    block->Append(alloc);
    IRInst* c = Add(OP_ADD_V, kX, {outside, outside});
    IRInst* d = Add(OP_ADD_V, kX, {outside, outside});
    tc.options.reset(44);
    sched->BuildGraph(block);
    ASSERT_EQ(sched->NodeCount(), 5);
    EXPECT_EQ(CountEdges(SCHED_EDGE_ORDER), 3) << "five nodes, no chain link after the allocation marker";
    EXPECT_NE(Scheduler::FindEdge(NodeOf(a), NodeOf(b), SCHED_EDGE_ORDER), nullptr);
    EXPECT_NE(Scheduler::FindEdge(NodeOf(b), NodeOf(alloc), SCHED_EDGE_ORDER), nullptr);
    EXPECT_EQ(Scheduler::FindEdge(NodeOf(alloc), NodeOf(c), SCHED_EDGE_ORDER), nullptr);
    EXPECT_EQ(Scheduler::FindEdge(NodeOf(c), NodeOf(d), SCHED_EDGE_ORDER)->latency, 1);
    EXPECT_EQ(sched->BoundaryCount(), 1) << "one outside value, however many readers";

    sched->ReleaseGraph();
    tc.options.set(44);
    sched->BuildGraph(block);
    EXPECT_EQ(CountEdges(SCHED_EDGE_ORDER), 0);
}

TEST_F(DepGraphTest, PartialWritesGiveOneDataEdgePerContributingDefinition) {
    tc.options.set(44);
    // older writes x and y; newer writes y over it; the user reads x and y of newer.
    IRInst* older = Add(OP_MOV_V, Mask(true, true, false, false), {outside});
    IRInst* newer = Add(OP_MOV_V, Mask(false, true, false, false), {outside});
    newer->SetFlag(IRF_PREVIOUS_VALUE);
    newer->srcCount = 2;
    Read(newer, 2, older, SC_SWIZZLE_IDENTITY);
    IRInst* user = Add(OP_ADD_V, kX, {newer, outside});
    user->SetSwizzle(1, 0x04040100);  // reads x and y
    sched->BuildGraph(block);
    SchedEdge* fromNewer = Scheduler::FindEdge(NodeOf(newer), NodeOf(user), SCHED_EDGE_DATA);
    SchedEdge* fromOlder = Scheduler::FindEdge(NodeOf(older), NodeOf(user), SCHED_EDGE_DATA);
    ASSERT_NE(fromNewer, nullptr);
    ASSERT_NE(fromOlder, nullptr);
    const uint8_t y[4] = {0, 1, 0, 0}, x[4] = {1, 0, 0, 0};
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(fromNewer->channels[c], y[c]) << c;
        EXPECT_EQ(fromOlder->channels[c], x[c]) << c;
    }
    EXPECT_EQ(fromNewer->operand, 1);
    // Both write y: the older stays before the newer (also through newer's previous value).
    SchedEdge* order = Scheduler::FindEdge(NodeOf(older), NodeOf(newer), SCHED_EDGE_CHANNEL);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->latency, 0);
    EXPECT_EQ(user->SourceDef(1), newer);

    // A reader of x alone is re-pointed at the definition that really wrote it.
    IRInst* xOnly = Add(OP_ADD_V, kX, {newer, outside});
    xOnly->SetSwizzle(1, SC_SWIZZLE_XXXX);
    sched->ReleaseGraph();
    sched->BuildGraph(block);
    EXPECT_EQ(xOnly->SourceDef(1), older);
    EXPECT_EQ(Scheduler::FindEdge(NodeOf(newer), NodeOf(xOnly), SCHED_EDGE_DATA), nullptr);
}

TEST_F(DepGraphTest, SpecialRegistersMemoryAndAllocationMarkersStayOrdered) {
    tc.options.set(44);
    // Two writes of SR 0 with a reader of the first between them; a fetch before an allocation marker.
    IRInst* w1 = Add(OP_MOV_V, kX, {outside});
    w1->SetOperandRegNumber(0, 0, RK_SR);
    IRInst* reader = Add(OP_ADD_V, kX, {w1, outside});
    IRInst* w2 = Add(OP_MOV_V, kX, {outside});
    w2->SetOperandRegNumber(0, 0, RK_SR);
    IRInst* fetch = Fetch(outside);
    IRInst* alloc = tc.NewInst(OP_IR_ALLOC_COLOR);
    block->Append(alloc);
    sched->BuildGraph(block);
    SchedEdge* waw = Scheduler::FindEdge(NodeOf(w1), NodeOf(w2), SCHED_EDGE_ORDER);
    ASSERT_NE(waw, nullptr) << "write after write of one special register";
    EXPECT_EQ(waw->latency, 1);
    EXPECT_NE(Scheduler::FindEdge(NodeOf(reader), NodeOf(w2), SCHED_EDGE_ANTI), nullptr)
        << "the read comes before the next write";
    EXPECT_NE(Scheduler::FindEdge(NodeOf(w1), NodeOf(reader), SCHED_EDGE_SR), nullptr);
    EXPECT_NE(Scheduler::FindEdge(NodeOf(w1), NodeOf(w2), SCHED_EDGE_SR), nullptr);
    EXPECT_NE(Scheduler::FindEdge(NodeOf(fetch), NodeOf(alloc), SCHED_EDGE_MEMORY), nullptr);
    EXPECT_EQ(Scheduler::FindEdge(NodeOf(w1), NodeOf(alloc), SCHED_EDGE_MEMORY), nullptr);
}

// With many exports the position write goes before the export marker: the marker keeps its export
// count less one, and at the target's threshold (here 4: five exports) or above, a write the
// position test accepts gets an anti edge to it; below it, under option 95, or for a write the test
// rejects, no such edge.
TEST_F(DepGraphTest, PositionWritesGoBeforeAnExportMarkerOfManyExports) {
    struct Case {
        uint32_t countLessOne;
        bool option95;
        bool edge;
    } cases[] = {{4, false, true}, {7, false, true}, {3, false, false}, {4, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count less one " << c.countLessOne << " option 95 " << c.option95);
        SetUp();
        tc.target->schedExportA = 4;
        if (c.option95) tc.options.set(95);
        IRInst* position = Add(OP_MOV_V, SC_MASK_ALL, {outside});
        position->SetOperandRegNumber(0, 0, RK_EP);
        IRInst* plain = Add(OP_MOV_V, SC_MASK_ALL, {outside});
        IRInst* marker = tc.NewInst(OP_IR_ALLOC_INTERP);
        marker->SetOperandRegNumber(0, 0, 50);  // the register kind export markers write
        marker->payload[0] = c.countLessOne;
        block->Append(marker);
        sched->BuildGraph(block);
        EXPECT_EQ(Scheduler::FindEdge(NodeOf(position), NodeOf(marker), SCHED_EDGE_ANTI) != nullptr, c.edge);
        EXPECT_EQ(Scheduler::FindEdge(NodeOf(plain), NodeOf(marker), SCHED_EDGE_ANTI), nullptr);
        tc.options.reset(95);
    }
}

TEST_F(DepGraphTest, BothEndsHoldEveryEdgeInTheOrderItWasMade) {
    // Program order kept (an order chain), a special register written twice with a reader between,
    // a partial write, and a fetch before an allocation marker: edges made while a node's operands
    // are read, the order edge after them, and the backward pass's edges into nodes made earlier.
    tc.options.reset(44);
    IRInst* w1 = Add(OP_MOV_V, kX, {outside});
    w1->SetOperandRegNumber(0, 0, RK_SR);
    IRInst* reader = Add(OP_ADD_V, kX, {w1, outside});
    IRInst* w2 = Add(OP_MOV_V, kX, {outside});
    w2->SetOperandRegNumber(0, 0, RK_SR);
    IRInst* part = Add(OP_MOV_V, Mask(false, true, false, false), {outside});
    part->SetFlag(IRF_PREVIOUS_VALUE);
    part->srcCount = 2;
    Read(part, 2, reader, SC_SWIZZLE_IDENTITY);
    Fetch(part);
    IRInst* alloc = tc.NewInst(OP_IR_ALLOC_COLOR);
    block->Append(alloc);
    sched->BuildGraph(block);
    ASSERT_EQ(sched->NodeCount(), 6);

    // Every edge is in its source's successors and its target's predecessors, once each.
    auto times = [](const GrowArray* list, const SchedEdge* e) {
        int32_t n = 0;
        for (uint32_t k = 0; list && k < list->Count(); ++k) n += list->PtrAt<SchedEdge>(k) == e;
        return n;
    };
    int32_t outEdges = 0, inEdges = 0;
    auto checkNode = [&](SchedNode* node) {
        for (uint32_t k = 0; node->successors && k < node->successors->Count(); ++k) {
            const SchedEdge* e = node->successors->PtrAt<SchedEdge>(k);
            EXPECT_EQ(e->from, node);
            EXPECT_EQ(times(e->to->predecessors, e), 1) << "edge of kind " << int32_t{e->kind};
            ++outEdges;
        }
        for (uint32_t k = 0; node->predecessors && k < node->predecessors->Count(); ++k) {
            const SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(k);
            EXPECT_EQ(e->to, node);
            EXPECT_EQ(times(e->from->successors, e), 1) << "edge of kind " << int32_t{e->kind};
            ++inEdges;
        }
    };
    for (int32_t i = 0; i < sched->NodeCount(); ++i) checkNode(sched->Node(i));
    for (int32_t i = 0; i < sched->BoundaryCount(); ++i) checkNode(sched->Boundary(i));
    EXPECT_EQ(outEdges, inEdges);

    // The reader's edges in: its operands in turn (w1, then the outside value), the special
    // register's order from w1, then the order chain's link from w1 before it.
    const struct {
        IRInst* from;
        int32_t kind;
    } expected[] = {{w1, SCHED_EDGE_DATA}, {outside, SCHED_EDGE_DATA}, {w1, SCHED_EDGE_SR}, {w1, SCHED_EDGE_ORDER}};
    const GrowArray* preds = NodeOf(reader)->predecessors;
    ASSERT_NE(preds, nullptr);
    ASSERT_EQ(preds->Count(), 4u);
    for (uint32_t k = 0; k < 4; ++k) {
        const SchedEdge* e = preds->PtrAt<SchedEdge>(k);
        EXPECT_EQ(e->from->instruction, expected[k].from) << k;
        EXPECT_EQ(int32_t{e->kind}, expected[k].kind) << k;
    }
    // w2 gains edges after its own were made: the read of SR 0 before it and the earlier write.
    EXPECT_NE(Scheduler::FindEdge(NodeOf(reader), NodeOf(w2), SCHED_EDGE_ANTI), nullptr);
    EXPECT_NE(Scheduler::FindEdge(NodeOf(w1), NodeOf(w2), SCHED_EDGE_ORDER), nullptr);
    EXPECT_NE(Scheduler::FindEdge(NodeOf(reader), NodeOf(part), SCHED_EDGE_CHANNEL), nullptr);
}

TEST_F(DepGraphTest, AKillGoesBeforeTheFetchesNothingOrderedReads) {
    tc.options.set(44);
    // f1 feeds the kill through an add; f2 feeds nothing. The kill (writing KN) is an ordered
    // reader, and so is everything that reaches it: f1 needs no edge from the kill, f2 gets one.
    IRInst* f1 = Fetch(outside);
    IRInst* sum = Add(OP_ADD_V, kX, {f1, outside});
    IRInst* kill = Add(OP_KILLGT_V, kX, {sum, outside});
    kill->SetOperandRegNumber(0, 0, RK_KN);
    IRInst* f2 = Fetch(outside);
    Add(OP_ADD_V, kX, {outside, outside});
    sched->BuildGraph(block);
    ASSERT_EQ(sched->NodeCount(), 5);
    EXPECT_TRUE(NodeOf(kill)->hasOrderedReader);
    EXPECT_TRUE(NodeOf(sum)->hasOrderedReader);
    EXPECT_TRUE(NodeOf(f1)->hasOrderedReader);
    EXPECT_FALSE(NodeOf(f2)->hasOrderedReader);
    EXPECT_EQ(Scheduler::FindEdge(NodeOf(kill), NodeOf(f1), SCHED_EDGE_ANTI), nullptr);
    EXPECT_NE(Scheduler::FindEdge(NodeOf(kill), NodeOf(f2), SCHED_EDGE_ANTI), nullptr);
    EXPECT_EQ(CountEdges(SCHED_EDGE_ANTI), 1) << "no edge to the add that is not a memory access";
}

TEST_F(DepGraphTest, AnalysisGivesHeightsReadersAndPendingCounts) {
    tc.options.set(44);
    IRInst* a = Add(OP_ADD_V, kX, {outside, outside});
    IRInst* b = Add(OP_ADD_V, kX, {a, outside});
    b->SetSwizzle(1, SC_SWIZZLE_XXXX);
    IRInst* c = Add(OP_ADD_V, kX, {b, a});
    c->SetSwizzle(1, SC_SWIZZLE_XXXX);
    c->SetSwizzle(2, SC_SWIZZLE_XXXX);
    sched->BuildGraph(block);
    ASSERT_EQ(Analyse(), 0);
    // Latency 1 per data edge: c is 1 high, b 2, a 3 (through b).
    EXPECT_EQ(NodeOf(c)->height, 1);
    EXPECT_EQ(NodeOf(b)->height, 2);
    EXPECT_EQ(NodeOf(a)->height, 3);
    EXPECT_EQ(sched->maxHeight, 3);
    // a's single channel may have moved to a less loaded one; b and c read it there.
    int32_t written = 0;
    while (written < 4 && !a->WritesChannel(written)) ++written;
    ASSERT_LT(written, 4);
    EXPECT_EQ(NodeOf(a)->channelReaders[written], 2) << "b and c read its result";
    EXPECT_EQ(NodeOf(c)->pendingPredecessors, 2);
    EXPECT_EQ(NodeOf(a)->pendingPredecessors, 0);
    EXPECT_EQ(NodeOf(a)->vectorSuccessors, 2) << "b and c, both vector instructions, within the window";
    EXPECT_EQ(sched->fetchQuota, 8) << "unit without a low fetch-level limit";
}

TEST_F(DepGraphTest, SuccessorWindowLooksThirtyTwoNodesAhead) {
    tc.options.set(44);
    // Node 0 is read by node d; node d is read by node d + 1 (a scalar instruction). Between them
    // independent nodes, the first of them scalar as well.
    // Bit k of a node's window stands for node n + k + 1: at distance 31 the reader's successor is
    // the window's last node; at 32 the reader itself is, and nothing of the reader's window may
    // spill into it (a shift by 32 would leave the reader's word unshifted and count node 1).
    const struct {
        int32_t distance;
        int32_t vectorSuccessors, scalarSuccessors;
    } rows[] = {{31, 1, 1}, {32, 1, 0}, {33, 0, 0}};
    for (const auto& r : rows) {
        block->insts.Reset();
        block->AddMarkers();
        IRInst* head = Add(OP_ADD_V, kX, {outside, outside});
        Add(OP_RECIP_IEEE, kX, {outside});
        for (int32_t i = 2; i < r.distance; ++i) Add(OP_ADD_V, kX, {outside, outside});
        IRInst* reader = Add(OP_ADD_V, kX, {head, outside});
        Add(OP_RECIP_IEEE, kX, {reader});
        sched->ReleaseGraph();
        sched->BuildGraph(block);
        ASSERT_EQ(Analyse(), 0);
        SchedNode* n = NodeOf(head);
        EXPECT_EQ(n->vectorSuccessors, r.vectorSuccessors) << r.distance;
        EXPECT_EQ(n->scalarSuccessors, r.scalarSuccessors) << r.distance;
    }
}

TEST_F(DepGraphTest, FetchChainsReachTheLevelLimit) {
    tc.options.set(44);
    const struct {
        int32_t fetches;
        int32_t code;
    } rows[] = {{3, 0}, {4, SC_ERR_FETCH_LEVEL_LIMIT}};
    for (const auto& r : rows) {
        block->insts.Reset();
        block->AddMarkers();
        // Coordinates computed, then each fetch reads the previous one's result.
        IRInst* v = Add(OP_ADD_V, SC_MASK_ALL, {outside, outside});
        for (int32_t i = 0; i < r.fetches; ++i) v = Fetch(v);
        sched->ReleaseGraph();
        sched->levelLimit = 4;
        sched->BuildGraph(block);
        EXPECT_EQ(Analyse(), r.code) << r.fetches << " fetches";
    }
}

TEST_F(DepGraphTest, TextureResourceIndexBelow256) {
    tc.options.set(44);
    const struct {
        int32_t resource;
        int32_t code;
    } rows[] = {{255, 0}, {256, SC_ERR_RESOURCE_INDEX}};
    for (const auto& r : rows) {
        block->insts.Reset();
        block->AddMarkers();
        Fetch(outside, r.resource);
        sched->ReleaseGraph();
        sched->BuildGraph(block);
        EXPECT_EQ(Analyse(), r.code) << r.resource;
    }
}

TEST_F(DepGraphTest, FetchLevelsAndQuotaOnALowLimit) {
    tc.options.set(44);
    // Two independent fetches feed a third: level 1 for the first two, 0 for the last.
    IRInst* f1 = Fetch(outside);
    IRInst* f2 = Fetch(outside);
    IRInst* sum = Add(OP_ADD_V, SC_MASK_ALL, {f1, f2});
    IRInst* f3 = Fetch(sum);
    sched->levelLimit = 4;
    sched->BuildGraph(block);
    ASSERT_EQ(Analyse(), 0);
    EXPECT_EQ(NodeOf(f3)->fetchLevel, 0);
    EXPECT_EQ(NodeOf(sum)->fetchLevel, 1);
    EXPECT_EQ(NodeOf(f1)->fetchLevel, 1) << "an ALU node passes its level on unchanged";
    EXPECT_TRUE(sched->dependentFetches);
    EXPECT_EQ(sched->blockMemory, 3);
    // Level counts {1, 2}: L1 = 2, L2 = 1, R = 4 - 1 = 3: quota max(2 / 3, 1) = 1, plus 1 as
    // 3 * 1 < 2 does not hold; R - 1 = 2 and 2 < 2 * 1 fails; one resource: at least 1024.
    EXPECT_EQ(sched->fetchQuota, 1024);
    EXPECT_FALSE(sched->pressureMode);
}

}  // namespace
