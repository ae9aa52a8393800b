// Per-channel liveness over small flow graphs, and the partial-write chain walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "sc/support/bit_vector.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/liveness.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"

namespace {

constexpr uint32_t kMaskXY = 0x01010000u, kMaskZW = 0x00000101u;

class LivenessTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = tc.BeginShader(CFG_PIXEL | CFG_SSA);
        body = tc.NewBlock();
        scLinkBlocks(cfg->entryBlock, body);
        scLinkBlocks(body, cfg->exitBlock);
        cfg->raVirtualRegCount = 8;
    }
    // A definition of value number `number` in block b, reading the given values.
    IRInst* Def(Block* b, int32_t opcode, int32_t number, uint32_t mask, std::initializer_list<IRInst*> sources) {
        IRInst* i = tc.NewInst(opcode);
        i->SetOperandRegNumber(0, number, RK_R);
        i->Operand(0).select = mask;
        b->Append(i);
        int32_t k = 1;
        for (IRInst* s : sources) {
            i->SetSourceFromInst(k, s, cfg, tc.compiler());
            i->SetSwizzle(k, SC_SWIZZLE_IDENTITY);
            ++k;
        }
        if (i->srcCount < k - 1) i->srcCount = k - 1;
        return i;
    }
    static bool In(const BitVector* v, int32_t r, int32_t c) { return scTestChannelBit(*v, r, c); }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
    Block* body = nullptr;
};

TEST_F(LivenessTest, AReadInsideOneIssueGroupIsNotUpwardExposed) {
    IRInst* r1 = Def(cfg->entryBlock, OP_MOV_V, 1, SC_MASK_ALL, {});
    IRInst* mul = Def(body, OP_MUL_V, 2, SC_MASK_ALL, {r1, r1});
    mul->SetFlag(IRF_JOINED);
    IRInst* add = Def(body, OP_ADD_V, 3, SC_MASK_ALL, {mul, r1});
    EXPECT_TRUE(scLocalDefQuery(1, add));
    EXPECT_FALSE(scLocalDefQuery(2, add));
    EXPECT_FALSE(scComputeLiveness(cfg, tc.compiler()));
    SCOPED_TRACE(scDumpCFG(cfg));
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_TRUE(In(body->liveIn, 1, c)) << c;   // r1 comes from the entry block
        EXPECT_FALSE(In(body->liveIn, 2, c)) << c;  // the MUL_V's result is made in the group
        EXPECT_TRUE(In(body->liveDefs, 2, c));
        EXPECT_TRUE(In(body->liveDefs, 3, c));
        // Through the fixpoint: live out of the entry block, not live into it (defined there).
        EXPECT_TRUE(In(cfg->entryBlock->liveOut, 1, c));
        EXPECT_FALSE(In(cfg->entryBlock->liveIn, 1, c));
    }
    EXPECT_TRUE(cfg->flags & CFG_LIVENESS_COMPUTED);
    cfg->FreeLivenessSets();
    EXPECT_EQ(body->liveIn, nullptr);
    EXPECT_EQ(body->liveDefs, nullptr);
}

TEST_F(LivenessTest, APartialWriteReadsTheChannelsItLeavesThroughThePreviousValue) {
    // r3.zw in the entry block, then r3.xy over it in the body: z and w of r3 are read there (the
    // group's reads come before its writes), and all four channels count as written.
    IRInst* src = Def(cfg->entryBlock, OP_MOV_V, 1, SC_MASK_ALL, {});
    IRInst* zw = Def(cfg->entryBlock, OP_MOV_V, 3, kMaskZW, {src});
    IRInst* xy = Def(body, OP_MOV_V, 3, kMaskXY, {src});
    xy->SetPreviousValue(zw, false, tc.compiler());
    scComputeLiveness(cfg, tc.compiler());
    EXPECT_FALSE(In(body->liveIn, 3, 0));
    EXPECT_FALSE(In(body->liveIn, 3, 1));
    EXPECT_TRUE(In(body->liveIn, 3, 2));
    EXPECT_TRUE(In(body->liveIn, 3, 3));
    for (int32_t c = 0; c < 4; ++c) EXPECT_TRUE(In(body->liveDefs, 3, c)) << c;
}

TEST_F(LivenessTest, ChainWalksFollowPreviousValuesAndRemovedMoves) {
    IRInst* a = Def(cfg->entryBlock, OP_MOV_V, 1, SC_MASK_ALL, {});
    IRInst* w = Def(body, OP_MOV_V, 2, SC_MASK_W, {a});
    EXPECT_FALSE(scPartialWriteChainCovers(w, 0)) << "x unwritten, no previous value";
    EXPECT_TRUE(scPartialWriteChainCovers(w, 3));
    IRInst* xyz = Def(body, OP_MOV_V, 3, 0x01000000u, {a});
    xyz->SetPreviousValue(w, false, tc.compiler());
    EXPECT_TRUE(scPartialWriteChainCovers(xyz, 3));

    // A removed move .yxzw asked for x continues with y of its source.
    IRInst* move = Def(body, OP_MOV_V, 5, SC_MASK_ALL, {a});
    move->SetSwizzle(1, 0x03020001u);
    move->RemoveFromList();
    int32_t channel = -1;
    EXPECT_EQ(scTraceChannelDef(move, 0, &channel), a);
    EXPECT_EQ(channel, 1);
    // w of the partial write comes from its previous value.
    EXPECT_EQ(scTraceChannelDef(xyz, 3, &channel), w);
    EXPECT_EQ(channel, 3);
    // A live writer of the channel is its own answer, on the channel asked for.
    EXPECT_EQ(scTraceChannelDef(a, 2, &channel), a);
    EXPECT_EQ(channel, 2);
    EXPECT_EQ(scTraceChannelDef(xyz, 1, &channel), xyz);
    EXPECT_EQ(channel, 1);
    // No writer: x of the lone w write, and no instruction at all (the channel is still reported).
    EXPECT_EQ(scTraceChannelDef(w, 0, &channel), nullptr);
    channel = -1;
    EXPECT_EQ(scTraceChannelDef(nullptr, 1, &channel), nullptr);
    EXPECT_EQ(channel, 1);
}

// The fixpoint over flow graphs with loops, its sets sparse in long vectors (a few values live in a
// block of hundreds numbered), against the equations solved the plain way: live-out is the union
// of the successors' live-in, live-in the upward reads plus live-out less the block's definitions.
// The live-out bits are then walked in increasing order, through the solve's word lists and,
// for a vector the lists do not describe, over every word.
TEST(LivenessSolveTest, SparseSetsReachTheFixpointOfTheEquations) {
    constexpr uint32_t kBits = 600;
    std::mt19937 rng(7);
    for (int trial = 0; trial < 40; ++trial) {
        IrTestCompiler tc;
        CFG* cfg = tc.BeginShader(CFG_PIXEL | CFG_SSA);
        const int n = 2 + static_cast<int>(rng() % 30);
        std::vector<Block*> blocks;
        for (int i = 0; i < n; ++i) blocks.push_back(tc.NewBlock());
        scLinkBlocks(cfg->entryBlock, blocks[0]);
        for (int i = 0; i + 1 < n; ++i) scLinkBlocks(blocks[i], blocks[i + 1]);
        scLinkBlocks(blocks[n - 1], cfg->exitBlock);
        for (int e = 0; e < n / 2; ++e) {  // further edges, back edges among them
            Block* a = blocks[rng() % n];
            Block* b = blocks[rng() % n];
            if (a->IndexOfSuccessor(b) < 0) scLinkBlocks(a, b);
        }
        Arena* arena = scIRContext(tc.compiler())->IrPassArena();
        Block** order = cfg->DepthFirstOrder();
        std::vector<Block*> all(order + 1, order + cfg->orderCount + 1);
        std::vector<std::vector<bool>> use(all.size(), std::vector<bool>(kBits)), def = use;
        for (size_t k = 0; k < all.size(); ++k) {
            Block* b = all[k];
            b->liveIn = scNewBitVector(kBits, arena);
            b->liveOut = scNewBitVector(kBits, arena);
            b->liveDefs = scNewBitVector(kBits, arena);
            for (int r = 0; r < 3; ++r) {
                // Reads and definitions near the block's place in the numbering, and a few anywhere.
                const uint32_t near = static_cast<uint32_t>(k * kBits / all.size());
                const uint32_t u = r == 0 ? rng() % kBits : (near + rng() % 40) % kBits;
                const uint32_t d = r == 0 ? rng() % kBits : (near + rng() % 40) % kBits;
                if (!def[k][u]) use[k][u] = true;
                def[k][d] = true;
            }
            if (b == cfg->entryBlock) def[k][5] = true;      // one value live through everything
            if (b == blocks[n - 1]) use[k][5] = !def[k][5];
            for (uint32_t i = 0; i < kBits; ++i) {
                if (use[k][i]) b->liveIn->SetBit(i);
                if (def[k][i]) b->liveDefs->SetBit(i);
            }
        }
        ASSERT_FALSE(scSolveLiveness(cfg));

        std::vector<std::vector<bool>> in = use, out(all.size(), std::vector<bool>(kBits));
        auto at = [&](const Block* b) { return static_cast<size_t>(std::find(all.begin(), all.end(), b) - all.begin()); };
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t k = 0; k < all.size(); ++k) {
                if (all[k]->IsExit()) continue;
                for (int32_t s = 0; s < all[k]->SuccessorCount(); ++s) {
                    const size_t t = at(all[k]->Successor(s));
                    for (uint32_t i = 0; i < kBits; ++i) out[k][i] = out[k][i] || in[t][i];
                }
                for (uint32_t i = 0; i < kBits; ++i) {
                    if (out[k][i] && !def[k][i] && !in[k][i]) in[k][i] = changed = true;
                }
            }
        }
        for (size_t k = 0; k < all.size(); ++k) {
            Block* b = all[k];
            SCOPED_TRACE(testing::Message() << "trial " << trial << " block " << k);
            for (uint32_t i = 0; i < kBits; ++i) {
                ASSERT_EQ(b->liveIn->TestBit(i), in[k][i]) << "live-in bit " << i;
                if (!b->IsExit()) {
                    ASSERT_EQ(b->liveOut->TestBit(i), out[k][i]) << "live-out bit " << i;
                }
            }
            if (b->IsExit()) continue;
            for (const uint32_t limit : {kBits, 333u}) {
                std::vector<uint32_t> walked, expected;
                scForEachLiveOutBit(b, limit, [&](uint32_t bit) { walked.push_back(bit); });
                for (uint32_t i = 0; i < limit; ++i) {
                    if (out[k][i]) expected.push_back(i);
                }
                EXPECT_EQ(walked, expected) << "limit " << limit;
            }
            // A vector put in place after the solve is walked whole: its bits, not the list's.
            BitVector* fresh = scNewBitVector(kBits, arena);
            fresh->SetBit(kBits - 1);
            fresh->SetBit(0);
            b->liveOut = fresh;
            std::vector<uint32_t> walked;
            scForEachLiveOutBit(b, kBits, [&](uint32_t bit) { walked.push_back(bit); });
            EXPECT_EQ(walked, (std::vector<uint32_t>{0, kBits - 1}));
        }
    }
}

}  // namespace
