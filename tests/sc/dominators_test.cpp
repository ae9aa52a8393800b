// Dominator trees and dominance frontiers, checked against the definitions on hand-picked and
// generated graphs, and the depth-first order shared with the block orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/dominators.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

using Edges = std::vector<std::pair<int, int>>;

class DominatorsTest : public ::testing::Test {
protected:
    // Blocks 0 (ENTRY) .. n-1 (the last is EXIT); edges between them by index.
    void Build(int n, const Edges& edges) {
        cfg = tc.BeginShader();
        blocks.assign(1, cfg->entryBlock);
        for (int i = 1; i + 1 < n; ++i) blocks.push_back(tc.NewBlock());
        blocks.push_back(cfg->exitBlock);
        for (auto [from, to] : edges) scLinkBlocks(blocks[from], blocks[to]);
    }
    // Runs the pass alone, with the verifier after it; the IR text does not change.
    void Run() {
        const std::string before = scDumpCFG(cfg);
        cfg->ComputeDominators();
        auto faults = scVerifyIR(cfg);
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults);
        EXPECT_EQ(scDumpCFG(cfg), before);
    }
    int Index(const Block* b) const {
        for (size_t i = 0; i < blocks.size(); ++i)
            if (blocks[i] == b) return static_cast<int>(i);
        return -1;
    }
    std::set<int> Frontier(int i) const {
        std::set<int> out;
        const GrowArray* f = blocks[i]->domFrontier;
        for (uint32_t k = 0; k < f->Count(); ++k) out.insert(Index(f->PtrAt<Block>(k)));
        return out;
    }
    // Reached from the entry without passing through `removed` (-1: none).
    std::vector<bool> Reach(const Edges& edges, int n, int removed) const {
        std::vector<bool> seen(n, false);
        if (removed == 0) return seen;
        std::vector<int> work = {0};
        seen[0] = true;
        while (!work.empty()) {
            int b = work.back();
            work.pop_back();
            for (auto [from, to] : edges)
                if (from == b && to != removed && !seen[to]) seen[to] = true, work.push_back(to);
        }
        return seen;
    }
    // Compares every block's immediate dominator, tree children and frontier with the definitions.
    void ExpectMatchesDefinitions(int n, const Edges& edges) {
        std::vector<bool> reached = Reach(edges, n, -1);
        // dom[d][b]: d dominates b.
        std::vector<std::vector<bool>> dom(n, std::vector<bool>(n, false));
        for (int d = 0; d < n; ++d) {
            std::vector<bool> without = Reach(edges, n, d);
            for (int b = 0; b < n; ++b) dom[d][b] = reached[b] && (b == d || !without[b]);
        }
        for (int b = 0; b < n; ++b) {
            SCOPED_TRACE("block " + std::to_string(b));
            int expectedIdom = -1;
            if (reached[b] && b != 0) {
                // The strict dominator that every other strict dominator dominates.
                for (int d = 0; d < n; ++d) {
                    if (d == b || !dom[d][b]) continue;
                    bool closest = true;
                    for (int e = 0; e < n; ++e)
                        if (e != b && e != d && dom[e][b] && !dom[e][d]) closest = false;
                    if (closest) expectedIdom = d;
                }
            }
            EXPECT_EQ(blocks[b]->idom ? Index(blocks[b]->idom) : -1, expectedIdom);
            if (expectedIdom >= 0) {
                const GrowArray* kids = blocks[expectedIdom]->domChildren;
                int seen = 0;
                for (uint32_t k = 0; k < kids->Count(); ++k) seen += kids->PtrAt<Block>(k) == blocks[b];
                EXPECT_EQ(seen, 1) << "child of its immediate dominator once";
            }
            std::set<int> expectedFrontier;
            if (reached[b]) {
                for (auto [p, y] : edges)
                    if (reached[p] && dom[b][p] && !(dom[b][y] && y != b)) expectedFrontier.insert(y);
            }
            EXPECT_EQ(Frontier(b), expectedFrontier);
        }
    }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
    std::vector<Block*> blocks;
};

TEST_F(DominatorsTest, HandPickedGraphsMatchTheDefinitions) {
    struct Case {
        const char* name;
        int n;
        Edges edges;
    };
    const Case cases[] = {
        {"diamond", 5, {{0, 1}, {1, 2}, {1, 3}, {2, 4}, {3, 4}}},
        {"loop with back edge from its footer", 6, {{0, 1}, {1, 2}, {2, 3}, {3, 1}, {3, 4}, {4, 5}}},
        {"self loop", 3, {{0, 1}, {1, 1}, {1, 2}}},
        {"irreducible", 5, {{0, 1}, {0, 2}, {1, 2}, {2, 1}, {1, 3}, {2, 3}, {3, 4}}},
        {"unreached blocks", 5, {{0, 4}, {1, 2}, {2, 3}, {3, 4}}},
        {"nested ifs", 8, {{0, 1}, {1, 2}, {1, 6}, {2, 3}, {2, 4}, {3, 5}, {4, 5}, {5, 6}, {6, 7}}},
        {"edge back to the entry", 3, {{0, 1}, {1, 0}, {1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(c.n, c.edges);
        Run();
        ExpectMatchesDefinitions(c.n, c.edges);
    }
}

TEST_F(DominatorsTest, DiamondAndLoopFrontiers) {
    // The footer of a diamond is in the frontier of both sides; a loop header is in the frontier
    // of its footer and of itself.
    Build(5, {{0, 1}, {1, 2}, {1, 3}, {2, 4}, {3, 4}});
    Run();
    EXPECT_EQ(blocks[4]->idom, blocks[1]);
    EXPECT_EQ(Frontier(2), std::set<int>{4});
    EXPECT_EQ(Frontier(3), std::set<int>{4});
    Build(5, {{0, 1}, {1, 2}, {2, 3}, {3, 1}, {3, 4}});
    Run();
    EXPECT_EQ(Frontier(3), std::set<int>{1});
    EXPECT_EQ(Frontier(1), std::set<int>{1});
}

TEST_F(DominatorsTest, GeneratedGraphsMatchTheDefinitions) {
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        const int n = 3 + static_cast<int>(rng() % 10);
        Edges edges;
        for (int i = 0; i + 1 < n; ++i)
            if (rng() % 4 != 0) edges.push_back({i, i + 1});
        const int extra = static_cast<int>(rng() % (2 * n));
        for (int k = 0; k < extra; ++k) {
            int from = static_cast<int>(rng() % (n - 1)), to = 1 + static_cast<int>(rng() % (n - 1));
            if (std::find(edges.begin(), edges.end(), std::make_pair(from, to)) == edges.end())
                edges.push_back({from, to});
        }
        SCOPED_TRACE("round " + std::to_string(round));
        Build(n, edges);
        Run();
        ExpectMatchesDefinitions(n, edges);
        if (HasFailure()) break;
    }
}

TEST_F(DominatorsTest, RecomputingDropsTheOldTreeAndPublishesTheDepthFirstOrder) {
    Build(5, {{0, 1}, {1, 2}, {1, 3}, {2, 4}, {3, 4}});
    cfg->ReverseDepthFirstOrder();  // cached before the new numbering
    Run();
    scUnlinkBlocks(blocks[1], blocks[3]);
    cfg->InvalidateBlockOrders();
    Run();
    EXPECT_EQ(blocks[3]->idom, nullptr) << "no longer reached";
    EXPECT_TRUE(blocks[3]->domFrontier->IsEmpty());
    EXPECT_EQ(blocks[4]->idom, blocks[2]);
    ASSERT_EQ(cfg->orderCount, 4);
    Block** order = cfg->depthFirstOrder;
    Block** reverse = cfg->ReverseDepthFirstOrder();
    const int expected[] = {0, 1, 2, 4};
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(order[i], blocks[expected[i - 1]]);
        EXPECT_EQ(reverse[i], order[5 - i]);
        EXPECT_EQ(order[i]->orderA, i) << "order number is the depth-first number";
    }
    // The block orders number the same way.
    cfg->InvalidateBlockOrders();
    Block** again = cfg->DepthFirstOrder();
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(again[i], order[i]);
}

// 0 -> 1 -> 2 -> 3 -> 5 (EXIT) and 0 -> 4 -> 3: 1 dominates 2, and 3 is in the frontiers of 1, 2
// and 4. Without the edge 0 -> 1, blocks 1 and 2 are no longer reached and keep nothing of the
// first tree; 3 is then reached only through 4, which becomes its dominator: 0's children are
// {4}, 4's {3}, 3's {5}, and every frontier is empty. The reached blocks' lists hold each entry once.
TEST_F(DominatorsTest, RecomputingEmptiesEveryTreeListOnce) {
    Build(6, {{0, 1}, {1, 2}, {2, 3}, {3, 5}, {0, 4}, {4, 3}});
    Run();
    ASSERT_EQ(blocks[2]->idom, blocks[1]);
    ASSERT_EQ(blocks[1]->domChildren->Count(), 1u);
    ASSERT_EQ(blocks[1]->domFrontier->Count(), 1u);
    scUnlinkBlocks(blocks[0], blocks[1]);
    cfg->InvalidateBlockOrders();
    Run();
    for (int unreached : {1, 2}) {
        SCOPED_TRACE("block " + std::to_string(unreached));
        EXPECT_EQ(blocks[unreached]->idom, nullptr);
        EXPECT_TRUE(blocks[unreached]->domChildren->IsEmpty());
        EXPECT_TRUE(blocks[unreached]->domFrontier->IsEmpty());
    }
    EXPECT_EQ(blocks[3]->idom, blocks[4]);
    ASSERT_EQ(blocks[0]->domChildren->Count(), 1u);
    EXPECT_EQ(blocks[0]->domChildren->PtrAt<Block>(0), blocks[4]);
    ASSERT_EQ(blocks[4]->domChildren->Count(), 1u);
    EXPECT_EQ(blocks[4]->domChildren->PtrAt<Block>(0), blocks[3]);
    ASSERT_EQ(blocks[3]->domChildren->Count(), 1u);
    EXPECT_EQ(blocks[3]->domChildren->PtrAt<Block>(0), blocks[5]);
    for (int b : {0, 3, 4, 5}) EXPECT_TRUE(blocks[b]->domFrontier->IsEmpty()) << "block " << b;
}

TEST_F(DominatorsTest, OrderNumbersComeBackWhenTheEntryHadNone) {
    Build(4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}});
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i]->orderA = static_cast<int32_t>(i == 0 ? 0 : 40 + i);
    Run();
    EXPECT_EQ(blocks[3]->idom, blocks[0]);
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i]->orderA, static_cast<int32_t>(i == 0 ? 0 : 40 + i));
}

// The tree is kept between two asks while the graph stays as it is; each way of changing an edge
// must make the next ask build the tree of the changed graph. Start: 0 -> 1 -> {2, 3} -> 4 -> 5.
TEST_F(DominatorsTest, AnEdgeChangeBetweenTwoAsksGivesTheTreeOfTheChangedGraph) {
    const Edges start = {{0, 1}, {1, 2}, {1, 3}, {2, 4}, {3, 4}, {4, 5}};
    struct Case {
        const char* name;
        void (*change)(std::vector<Block*>& b);
        Edges after;  // the edges the change leaves, by hand
    };
    const Case cases[] = {
        {"unlink", [](std::vector<Block*>& b) { scUnlinkBlocks(b[1], b[3]); },
         {{0, 1}, {1, 2}, {2, 4}, {3, 4}, {4, 5}}},
        {"link", [](std::vector<Block*>& b) { scLinkBlocks(b[0], b[4]); },
         {{0, 1}, {0, 4}, {1, 2}, {1, 3}, {2, 4}, {3, 4}, {4, 5}}},
        {"replace a successor", [](std::vector<Block*>& b) { b[1]->ReplaceSuccessor(b[3], b[4]); },
         {{0, 1}, {1, 2}, {1, 4}, {2, 4}, {3, 4}, {4, 5}}},
        {"replace a predecessor", [](std::vector<Block*>& b) { b[4]->ReplacePredecessor(b[3], b[1]); },
         {{0, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 4}, {4, 5}}},
        {"remove both ends by position",
         [](std::vector<Block*>& b) {
             b[2]->RemoveSuccessorAt(0);
             b[4]->RemovePredecessorAt(b[4]->IndexOfPredecessor(b[2]));
         },
         {{0, 1}, {1, 2}, {1, 3}, {3, 4}, {4, 5}}},
        {"replace both entries",
         [](std::vector<Block*>& b) {
             b[1]->ReplaceSuccessorEntry(b[3], b[5]);
             b[3]->RemovePredecessor(b[1]);
             b[5]->predecessors->Push(reinterpret_cast<uintptr_t>(b[1]));
             b[5]->NoteEdgesChanged();
         },
         {{0, 1}, {1, 2}, {1, 5}, {2, 4}, {3, 4}, {4, 5}}},
        {"bypass a side", [](std::vector<Block*>& b) { b[2]->BypassEdges(b[1], b[4]); },
         {{0, 1}, {1, 4}, {1, 3}, {3, 4}, {4, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(6, start);
        Run();
        ExpectMatchesDefinitions(6, start);
        c.change(blocks);
        cfg->ComputeDominators();
        ExpectMatchesDefinitions(6, c.after);
    }
}

TEST_F(DominatorsTest, ABlockJoiningTheListOrSplittingAnEdgeGivesANewTree) {
    // 0 -> 1 -> 2 -> 3, then 1 -> 2 split by a new block 4: 4 becomes 2's immediate dominator.
    Build(4, {{0, 1}, {1, 2}, {2, 3}});
    Run();
    Block* mid = tc.NewBlock();
    blocks.push_back(mid);
    blocks[1]->SplitEdgeWith(blocks[2], mid);
    Run();
    ExpectMatchesDefinitions(5, {{0, 1}, {1, 4}, {4, 2}, {2, 3}});
    EXPECT_EQ(blocks[2]->idom, mid);

    // A block a pass has made but not linked into the list yet, reached through an edge: a change
    // of its edges counts as well.
    Build(4, {{0, 1}, {1, 3}});
    Block* loose = scNewBlock<Block>(tc.compiler());
    blocks[2] = loose;
    scLinkBlocks(blocks[1], loose);
    cfg->ComputeDominators();
    EXPECT_EQ(loose->idom, blocks[1]);
    EXPECT_EQ(blocks[3]->idom, blocks[1]);
    loose->successors->Push(reinterpret_cast<uintptr_t>(blocks[3]));
    blocks[3]->ReplacePredecessorEntry(blocks[1], loose);
    blocks[1]->RemoveSuccessor(blocks[3]);
    cfg->ComputeDominators();
    EXPECT_EQ(blocks[3]->idom, loose) << "1 -> 2 -> 3 now";
    cfg->AppendBlock(loose);
}

TEST_F(DominatorsTest, AnUnchangedGraphKeepsItsTreeAndRenewsTheWalk) {
    // 0 -> 1 -> {2, 3} -> 4, with the block orders dropped in between as a pass that changed
    // nothing does: the same tree, and the depth-first order and its numbers as a first ask gives.
    const Edges edges = {{0, 1}, {1, 2}, {1, 3}, {2, 4}, {3, 4}};
    Build(5, edges);
    Run();
    cfg->InvalidateBlockOrders();
    for (Block* b : blocks) b->orderA = 77;
    const int32_t stampBefore = cfg->visitStamp;
    Run();
    ExpectMatchesDefinitions(5, edges);
    EXPECT_EQ(cfg->visitStamp, stampBefore + 1) << "one walk";
    const int expected[] = {0, 1, 2, 4, 3};  // preorder, successors in order
    ASSERT_EQ(cfg->orderCount, 5);
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        Block* b = blocks[expected[i - 1]];
        EXPECT_EQ(cfg->depthFirstOrder[i], b);
        EXPECT_EQ(b->orderA, i);
        EXPECT_EQ(b->visitMark, cfg->visitStamp);
    }
    // Asked again with the order still there.
    for (Block* b : blocks) b->orderA = 77;
    Run();
    EXPECT_EQ(cfg->visitStamp, stampBefore + 2);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(blocks[expected[i - 1]]->orderA, i);
    EXPECT_EQ(blocks[4]->idom, blocks[1]);
    EXPECT_EQ(blocks[1]->domChildren->Count(), 3u) << "children listed once";
}

// Phi replacement walks the dominator tree for edges into blocks that start with phis; without
// any it leaves the program as it is and still counts the blocks of the tree.
TEST_F(DominatorsTest, PhiReplacementWithoutPhisChangesNothingAndCountsTheTree) {
    struct Case {
        const char* name;
        int n;
        Edges edges;
        int32_t reached;  // by hand: the blocks the entry reaches
    };
    const Case cases[] = {
        {"diamond", 6, {{0, 1}, {1, 2}, {1, 3}, {2, 4}, {3, 4}, {4, 5}}, 6},
        {"an unreached block", 5, {{0, 1}, {1, 4}, {2, 3}, {3, 4}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(c.n, c.edges);
        const std::string before = scDumpCFG(cfg);
        const int32_t stampBefore = cfg->visitStamp;
        ASSERT_TRUE(cfg->PhiReplace());
        EXPECT_EQ(scDumpCFG(cfg), before);
        EXPECT_EQ(cfg->domTreeOrderCount, c.reached);
        EXPECT_TRUE(cfg->flags & CFG_PHIS_REPLACED);
        EXPECT_FALSE(cfg->flags & CFG_PHIS);
        EXPECT_GT(cfg->visitStamp, stampBefore);
        ExpectMatchesDefinitions(c.n, c.edges);
    }
}

}  // namespace
