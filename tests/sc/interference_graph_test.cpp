// The interference graph's edge set, adjacency chunks, coalescing, register groups and spill choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sc/target/interference_graph.h"
#include "support/ir_test_compiler.h"
#include "test_arena_owner.h"

namespace {

class InterferenceGraphTest : public ::testing::Test {
protected:
    InterferenceGraph* Graph(int32_t n, int32_t first = 0) {
        const int32_t bases[2] = {0, 128};
        return new (tc.IrPassArena()) InterferenceGraph(tc.IrPassArena(), n, first, 2, bases);
    }
    // The roots named by a node's adjacency list, sorted.
    std::vector<uint32_t> Roots(InterferenceGraph* g, int32_t node) {
        std::vector<uint32_t> out;
        IgNode* n = g->Node(node);
        for (int32_t i = 0; i < n->neighbourCount; ++i) {
            out.push_back(scUnionFindRoot(static_cast<uint32_t>(n->Neighbour(i)), g->parent));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    IrTestCompiler tc;
};

TEST_F(InterferenceGraphTest, EdgesAreSymmetricAndAddedOnce) {
    InterferenceGraph* g = Graph(10);
    EXPECT_EQ(g->edgeSlots, 45u);
    EXPECT_EQ(InterferenceGraph::EdgeSlot(2, 5), 2u + 5u * 4u / 2u);
    EXPECT_EQ(InterferenceGraph::EdgeSlot(5, 2), InterferenceGraph::EdgeSlot(2, 5));
    EXPECT_EQ(InterferenceGraph::EdgeSlot(8, 9), 44u) << "the last slot";
    g->AddEdge(2, 5);
    g->AddEdge(5, 2);
    g->AddEdge(3, 3);
    EXPECT_TRUE(g->HasEdge(2, 5));
    EXPECT_TRUE(g->HasEdge(5, 2));
    EXPECT_EQ(g->edges.count, 1u);
    EXPECT_EQ(g->Node(2)->neighbourCount, 1);
    EXPECT_EQ(g->Node(5)->neighbourCount, 1);
    EXPECT_EQ(g->Node(3)->neighbourCount, 0);

    // Set operations leave the lists alone; removing from the middle keeps the other members.
    g->InsertEdge(0, 1);
    g->InsertEdge(8, 9);
    g->RemoveEdge(2, 5);
    EXPECT_FALSE(g->HasEdge(2, 5));
    EXPECT_TRUE(g->HasEdge(0, 1));
    EXPECT_TRUE(g->HasEdge(9, 8));
    EXPECT_EQ(g->edges.count, 2u);
    EXPECT_EQ(g->Node(2)->neighbourCount, 1);
    // One bit per pair: 45 slots take two words.
    EXPECT_EQ(g->edges.WordCount(), 2u);
    g->ClearEdges();
    EXPECT_FALSE(g->HasEdge(0, 1));
    EXPECT_EQ(g->edges.count, 0u);
    g->AddEdge(0, 1);
    EXPECT_TRUE(g->HasEdge(0, 1));
    EXPECT_FALSE(g->HasEdge(8, 9)) << "clearing cleared every bit";
}

TEST_F(InterferenceGraphTest, AdjacencyChunksHoldSevenAndAreReused) {
    InterferenceGraph* g = Graph(20);
    const struct {
        int32_t neighbours, chunks;
    } cases[] = {{7, 1}, {8, 2}, {15, 3}};
    for (const auto& c : cases) {
        IgNode node(0, tc.IrPassArena());
        for (int32_t i = 0; i < c.neighbours; ++i) node.AddNeighbour(i + 1, tc.IrPassArena());
        EXPECT_EQ(node.ChunkCount(), c.chunks) << c.neighbours;
        EXPECT_EQ(node.Neighbour(c.neighbours - 1), c.neighbours);
    }
    for (int32_t i = 1; i <= 15; ++i) g->AddEdge(0, i);
    g->ResetNeighbours();
    EXPECT_EQ(g->Node(0)->neighbourCount, 0);
    for (int32_t i = 1; i <= 15; ++i) g->Node(0)->AddNeighbour(i, tc.IrPassArena());
    EXPECT_EQ(g->Node(0)->ChunkCount(), 3) << "chunks stay for reuse";

    // Removal by root moves the last entry into the hole; no match changes nothing.
    IgNode* n = g->Node(0);
    n->RemoveNeighbour(3, g->parent);
    EXPECT_EQ(n->neighbourCount, 14);
    EXPECT_EQ(n->Neighbour(2), 15);
    n->RemoveNeighbour(19, g->parent);
    EXPECT_EQ(n->neighbourCount, 14);
    n->AddNeighbour(19, tc.IrPassArena());
    EXPECT_EQ(n->Neighbour(14), 19);
    EXPECT_EQ(n->ChunkCount(), 3);

    // The walk over the chunks gives the entries in list order, across chunk boundaries: 3 was
    // replaced by the last entry (15) and 19 appended.
    auto walked = [](const IgNode* node) {
        std::vector<int32_t> out;
        node->ForEachNeighbour([&](int32_t e) { out.push_back(e); });
        return out;
    };
    EXPECT_EQ(walked(n), (std::vector<int32_t>{1, 2, 15, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 19}));
    // A shorter list in reused chunks: the entries left in the third chunk are not visited.
    n->ResetNeighbours();
    EXPECT_TRUE(walked(n).empty());
    for (int32_t i = 21; i <= 29; ++i) n->AddNeighbour(i, tc.IrPassArena());
    EXPECT_EQ(walked(n), (std::vector<int32_t>{21, 22, 23, 24, 25, 26, 27, 28, 29}));
}

TEST_F(InterferenceGraphTest, CoalescingMergesIntoTheSmallerNode) {
    InterferenceGraph* g = Graph(12);
    g->AddEdge(9, 1);
    g->AddEdge(9, 4);
    g->AddEdge(3, 4);
    g->AddEdge(3, 7);
    EXPECT_TRUE(g->TryCoalesce(5, 5));
    EXPECT_EQ(g->parent[5], 5u);
    EXPECT_FALSE(g->TryCoalesce(3, 7)) << "interfering nodes";
    ASSERT_TRUE(g->TryCoalesce(9, 3));
    EXPECT_EQ(g->parent[9], 3u);
    EXPECT_EQ(g->Representative(9, false), 3u);
    EXPECT_EQ(Roots(g, 3), (std::vector<uint32_t>{1, 4, 7})) << "4 is not entered twice";
    EXPECT_TRUE(g->HasEdge(3, 1));
    EXPECT_EQ(g->Node(9)->neighbourCount, 0);
    EXPECT_EQ(g->Node(9)->adjacency, nullptr);
    // Node 1 still names 9; readers map it through the roots.
    EXPECT_EQ(Roots(g, 1), (std::vector<uint32_t>{3}));

    // A chain of parents is compressed by the find.
    ASSERT_TRUE(g->TryCoalesce(2, 3));
    EXPECT_EQ(g->parent[9], 3u);
    EXPECT_EQ(g->Representative(9, true), 2u);
    EXPECT_EQ(g->parent[9], 2u);
}

TEST_F(InterferenceGraphTest, MergeFromReusesTheAbsorbedChunks) {
    InterferenceGraph* g = Graph(40);
    for (int32_t i = 10; i < 30; ++i) g->AddEdge(1, i);  // 20 entries: three chunks
    for (int32_t i = 2; i < 6; ++i) g->AddEdge(0, i);
    ASSERT_TRUE(g->TryCoalesce(0, 1));
    IgNode* n = g->Node(0);
    EXPECT_EQ(n->neighbourCount, 24);
    EXPECT_EQ(n->ChunkCount(), 4) << "one own chunk and the three taken over";
    std::vector<uint32_t> expect;
    for (uint32_t i = 2; i < 6; ++i) expect.push_back(i);
    for (uint32_t i = 10; i < 30; ++i) expect.push_back(i);
    EXPECT_EQ(Roots(g, 0), expect);
}

TEST_F(InterferenceGraphTest, GroupLeaderTakesItsMembersAndAWiderDegree) {
    InterferenceGraph* g = Graph(12);
    for (int32_t i = 6; i < 10; ++i) g->AddEdge(1, i);
    g->AddEdge(1, 2);  // a member that interferes with its leader loses that edge
    g->AddPreference(1, 11);
    g->AddPreference(2, 11);
    IgGroup group{{1, 2, 3}, 3};
    g->MergeGroups(&group, 1);
    IgNode* leader = g->Node(1);
    EXPECT_EQ(leader->width, 3);
    EXPECT_EQ(leader->neighbourCount, 16) << "4 neighbours doubled twice";
    EXPECT_FALSE(g->HasEdge(1, 2));
    EXPECT_EQ(leader->preferences->Count(), 0u);
    for (int32_t m : {2, 3}) {
        EXPECT_EQ(g->Node(m)->width, 0) << m;
        EXPECT_EQ(g->Node(m)->groupLeader, 1) << m;
        EXPECT_EQ(g->Node(m)->preferences->Count(), 0u) << m;
    }
    EXPECT_EQ(g->Node(2)->neighbourCount, 0);
}

TEST_F(InterferenceGraphTest, SpillCandidateHasTheLowestCostPerDegree) {
    InterferenceGraph* g = Graph(4);
    auto set = [g](int32_t i, int32_t cost, int32_t degree) {
        g->Node(i)->spillCost = cost;
        g->Node(i)->degree = degree;
    };
    set(0, 10, 5);
    set(1, 3, 2);
    set(2, 6, 4);
    const int32_t list[3] = {0, 1, 2};
    EXPECT_EQ(g->PickSpillCandidate(list, 3), 1) << "1.5 wins; the later 1.5 ties and loses";
    set(3, 7, 0);
    const int32_t withFree[2] = {0, 3};
    EXPECT_EQ(g->PickSpillCandidate(withFree, 2), 3);
}

TEST_F(InterferenceGraphTest, AddedNodesKeepEveryEdge) {
    InterferenceGraph* g = Graph(5, 2);
    g->AddEdge(0, 4);
    g->AddEdge(1, 3);
    g->spilled->SetBit(4);
    ASSERT_TRUE(g->TryCoalesce(2, 4));
    EXPECT_EQ(g->AddNodes(3), 8);
    g->AddNode();
    EXPECT_EQ(g->nodeCount, 9);
    EXPECT_EQ(g->edgeSlots, 36u);
    EXPECT_TRUE(g->HasEdge(4, 0));
    EXPECT_TRUE(g->HasEdge(3, 1));
    EXPECT_TRUE(g->HasEdge(2, 0)) << "taken over from 4";
    EXPECT_EQ(g->edges.count, 3u);
    EXPECT_EQ(g->parent[4], 2u);
    EXPECT_EQ(g->parent[8], 8u);
    EXPECT_TRUE(g->spilled->TestBit(4));
    EXPECT_FALSE(g->spilled->TestBit(8));
    g->AddEdge(8, 0);
    EXPECT_EQ(g->Node(8)->id, 8);
    EXPECT_TRUE(g->HasEdge(0, 8));
    EXPECT_EQ(g->firstAllocatable, 2);
    EXPECT_EQ(g->classBase[1], 128);

    InterferenceGraph* empty = Graph(0);
    EXPECT_EQ(empty->nodes, nullptr);
    EXPECT_EQ(empty->AddNodes(2), 2);
    empty->AddEdge(0, 1);
    EXPECT_TRUE(empty->HasEdge(1, 0));
}

// Spill code adds its nodes one at a time. Each addition must not copy the whole pair set: 512
// additions to a 2048-node graph, copying every time, would ask for about 170 MB (the set of n
// nodes is n(n - 1)/2 bits, n^2/16 bytes, summed over n = 2049..2560). The set for the final 2560
// nodes is 2560 * 2559 / 2 bits = 409,440 bytes; a few times that is the most growing may take.
TEST_F(InterferenceGraphTest, NodesAddedOneAtATimeDoNotCopyThePairSetEachTime) {
    TestArenaOwner owner;
    uint64_t requested = 0;
    {
        Arena arena{&owner};
        const int32_t bases[2] = {0, 128};
        auto* g = new (&arena) InterferenceGraph(&arena, 2048, 0, 2, bases);
        g->AddEdge(2047, 3);
        for (int32_t i = 0; i < 512; ++i) {
            g->AddNode();
            g->AddEdge(2048 + i, i);
        }
        EXPECT_EQ(g->nodeCount, 2560);
        EXPECT_EQ(g->edgeSlots, 2560u * 2559u / 2u);
        EXPECT_EQ(g->edges.count, 513u);
        EXPECT_TRUE(g->HasEdge(3, 2047));
        EXPECT_TRUE(g->HasEdge(2559, 511));
        EXPECT_FALSE(g->HasEdge(2559, 510));
        g->spilled->SetBit(2559);
        EXPECT_TRUE(g->spilled->TestBit(2559));
        EXPECT_EQ(g->parent[2559], 2559u);
        for (uint32_t bytes : owner.requests) requested += bytes;
        arena.Reset();
    }
    EXPECT_LT(requested, 4u * 409440u);
}

}  // namespace

namespace {

// Allocation tables of a small graph: one or two classes, every register allocatable and free.
struct Tables {
    explicit Tables(Arena* arena, int32_t n, std::vector<int32_t> classes, std::vector<int32_t> sizes)
        : regClass(std::move(classes)), assignment(n, -1), classSizes(std::move(sizes)) {
        allocatable = scNewBitVector(256, arena);
        freeRegs = scNewBitVector(256, arena);
        for (uint32_t r = 0; r < 256; ++r) {
            allocatable->SetBit(r);
            freeRegs->SetBit(r);
        }
        t = IgAllocTables{regClass.data(), assignment.data(), classSizes.data(), allocatable, freeRegs,
                          true, false, 0, 0, 0, 0, 0};
    }
    std::vector<int32_t> regClass;
    std::vector<int32_t> assignment;
    std::vector<int32_t> classSizes;
    BitVector* allocatable;
    BitVector* freeRegs;
    IgAllocTables t;
};

class ColourTest : public InterferenceGraphTest {};

TEST_F(ColourTest, TriangleRaisesTheColourCountAndSpillsWhenRegistersRunOut) {
    for (int32_t registers : {3, 2}) {
        InterferenceGraph* g = Graph(3);
        g->classColours[0] = 2;
        g->AddEdge(0, 1);
        g->AddEdge(1, 2);
        g->AddEdge(0, 2);
        Tables tables(tc.IrPassArena(), 3, {0, 0, 0}, {registers, 0});
        bool spilled = g->Colour(false, &tables.t, nullptr);
        EXPECT_EQ(tables.t.simplifyPasses, 2) << "the first pass finds no node below K = 2";
        EXPECT_EQ(tables.t.state, 6);
        EXPECT_EQ(tables.t.assignedCount, 3);
        if (registers == 3) {
            EXPECT_FALSE(spilled);
            std::vector<int32_t> got = tables.assignment;
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, (std::vector<int32_t>{0, 1, 2}));
            for (uint32_t r = 0; r < 3; ++r) EXPECT_FALSE(tables.freeRegs->TestBit(r)) << r;
            EXPECT_TRUE(tables.t.changed);
        } else {
            EXPECT_TRUE(spilled);
            EXPECT_EQ(tables.t.spillCount, 1);
            // Simplify takes 2, 1, 0 from the list's end, so select pops 0, 1, 2: 2 finds both taken.
            EXPECT_TRUE(g->spilled->TestBit(2));
            EXPECT_EQ(tables.assignment[2], -1);
            EXPECT_NE(tables.assignment[0], tables.assignment[1]);
        }
    }
    // Without spilling the last node popped ends the attempt with error 3.
    InterferenceGraph* g = Graph(3);
    g->classColours[0] = 2;
    g->AddEdge(0, 1);
    g->AddEdge(1, 2);
    g->AddEdge(0, 2);
    Tables tables(tc.IrPassArena(), 3, {0, 0, 0}, {2, 0});
    tables.t.canSpill = false;
    EXPECT_EQ(tc.UnderRecovery([&] { g->Colour(false, &tables.t, tc.compiler()); }), 3);
}

TEST_F(ColourTest, PreferencesPrecolouredNeighboursGroupsAndCoalescedNodes) {
    // Node 0 pre-coloured to register 128 + 1 of class 1; nodes 1 to 6 allocatable.
    InterferenceGraph* g = Graph(7, 1);
    Tables tables(tc.IrPassArena(), 7, {1, 1, 1, 1, 1, 1, 1}, {0, 8});
    tables.assignment[0] = 129;
    g->AddEdge(1, 0);        // 1 may not take register 1
    g->AddPreference(2, 0);  // 2 would like 0's register and does not interfere with it
    g->AddEdge(3, 1);
    IgGroup group{{4, 5}, 2};
    g->AddEdge(4, 3);
    g->MergeGroups(&group, 1);
    ASSERT_TRUE(g->TryCoalesce(2, 6));
    g->classColours[1] = 8;
    EXPECT_FALSE(g->Colour(false, &tables.t, nullptr));
    EXPECT_EQ(tables.assignment[0], 129) << "the pre-coloured register comes back with its base";
    EXPECT_NE(tables.assignment[1], 129);
    EXPECT_EQ(tables.assignment[2], 129);
    EXPECT_EQ(tables.t.preferenceHits, 1);
    EXPECT_EQ(tables.assignment[6], tables.assignment[2]) << "coalesced node takes its root's register";
    EXPECT_EQ(tables.assignment[5], tables.assignment[4] + 1) << "a group takes consecutive registers";
    EXPECT_NE(tables.assignment[3], tables.assignment[1]);
    EXPECT_NE(tables.assignment[3], tables.assignment[4]);
    EXPECT_NE(tables.assignment[3], tables.assignment[5]);
}

TEST_F(ColourTest, AfterASpillClassZeroIsOrderedBySpillChoice) {
    // A star: 0 in the middle, cheap to spill. With one register, the cheapest node is chosen first and
    // so coloured last: it is the one left without a register.
    InterferenceGraph* g = Graph(4);
    for (int32_t i = 1; i < 4; ++i) g->AddEdge(0, i);
    const int32_t costs[4] = {1, 50, 60, 70};
    for (int32_t i = 0; i < 4; ++i) g->Node(i)->spillCost = costs[i];
    Tables tables(tc.IrPassArena(), 4, {0, 0, 0, 0}, {1, 0});
    EXPECT_TRUE(g->Colour(true, &tables.t, nullptr));
    EXPECT_TRUE(g->spilled->TestBit(0));
    for (int32_t i = 1; i < 4; ++i) EXPECT_EQ(tables.assignment[i], 0) << i;
    EXPECT_EQ(tables.t.spillCount, 1) << "nodes stacked twice are coloured once";

    // A node that must not spill and was not defined by spill code is counted but not marked.
    InterferenceGraph* h = Graph(2);
    h->AddEdge(0, 1);
    h->Node(0)->noSpill = 1;
    h->Node(0)->spillCost = 0;
    h->Node(1)->spillCost = 9;
    Tables one(tc.IrPassArena(), 2, {0, 0}, {1, 0});
    EXPECT_TRUE(h->Colour(true, &one.t, nullptr));
    EXPECT_EQ(one.t.spillCount, 1);
    EXPECT_FALSE(h->spilled->TestBit(0));
}

}  // namespace
