// Instruction pairing: which pairs merge, the gathers they need and their scores, the merge limit
// and the examination limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/instruction_pairing.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

constexpr uint32_t Sw(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return x | y << 8 | z << 16 | w << 24; }
constexpr uint32_t MaskOf(int32_t c) { return scWithByte(SC_MASK_NONE, static_cast<uint32_t>(c), 0); }

class PairingTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = tc.BeginShader(CFG_SSA | CFG_USER_LISTS);
        block = tc.NewBlock();
        scLinkBlocks(cfg->entryBlock, block);
        scLinkBlocks(block, cfg->exitBlock);
    }
    // A value: DOT4_V (not component-wise, so it never pairs) writing R<id>.
    IRInst* Value() {
        IRInst* i = tc.NewInst(OP_DOT4_V);
        i->SetOperandRegNumber(0, i->id, RK_R);
        i->Operand(0).select = SC_MASK_ALL;
        i->SetOperandRegNumber(1, 1000 + i->id, RK_V);
        i->SetOperandRegNumber(2, 2000 + i->id, RK_V);
        block->Append(i);
        return i;
    }
    // An op writing one channel c from the given definitions, each read in channel `read`.
    IRInst* Op(int32_t opcode, int32_t c, std::initializer_list<std::pair<IRInst*, uint32_t>> srcs) {
        IRInst* i = tc.NewInst(opcode);
        i->SetOperandRegNumber(0, i->id, RK_R);
        i->Operand(0).select = MaskOf(c);
        int32_t k = 1;
        for (const auto& s : srcs) {
            i->SetSourceDef(k, s.first, true, tc.compiler());
            i->SetSwizzle(k, scWithByte(SC_SWIZZLE_NONE, static_cast<uint32_t>(c), s.second));
            ++k;
        }
        block->Append(i);
        return i;
    }
    // A reader of v (a DOT4_V, which takes part in no pair).
    IRInst* Use(IRInst* v, uint32_t swizzle = SC_SWIZZLE_IDENTITY) {
        IRInst* e = tc.NewInst(OP_DOT4_V);
        e->SetOperandRegNumber(0, e->id, RK_R);
        e->Operand(0).select = SC_MASK_ALL;
        e->SetSourceDef(1, v, true, tc.compiler());
        e->SetSwizzle(1, swizzle);
        e->SetSwizzle(2, swizzle);
        e->SetSourceDef(2, v, true, tc.compiler());
        block->Append(e);
        return e;
    }
    int32_t Live(int32_t opcode) const {
        int32_t n = 0;
        for (IRInst* i = block->FirstInst(); i; i = i->NextInst()) n += i->IsLive() && i->Opcode() == opcode;
        return n;
    }
    void ExpectSound() {
        auto faults = scVerifyIR(cfg, IRVerifyOptions{});
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults) << scDumpBlock(block);
    }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
    Block* block = nullptr;
};

TEST_F(PairingTest, SameDefinitionsMergeWithoutGather) {
    IRInst* a = Value();
    IRInst* b = Value();
    IRInst* x = Op(OP_ADD_V, 0, {{a, 0}, {b, 0}});
    IRInst* y = Op(OP_ADD_V, 1, {{a, 1}, {b, 1}});
    IRInst* e = Use(y, Sw(1, 1, 1, 1));
    Use(x, Sw(0, 0, 0, 0));
    GrowArray maps(tc.IrPassArena(), 16);
    PairingPass pass(tc.compiler(), cfg, &maps);
    PairingCandidate c{};
    c.first = x;
    c.second = y;
    ASSERT_TRUE(pass.CanPair(x, y));
    ASSERT_TRUE(pass.AssignChannels(x, y, c.firstChannels, c.secondChannels));
    ASSERT_TRUE(pass.BuildGathers(x, y, c.gathers));
    EXPECT_EQ(pass.Score(c), 1000);
    cfg->RunPairing();
    EXPECT_EQ(cfg->pairedCount, 1);
    EXPECT_EQ(Live(OP_ADD_V), 1);
    EXPECT_TRUE(x->IsLive());
    EXPECT_FALSE(y->IsLive());
    EXPECT_EQ(x->Operand(0).select, Sw(0, 0, 1, 1));
    EXPECT_EQ(x->Swizzle(1), Sw(0, 1, 4, 4));
    EXPECT_EQ(e->SourceDef(1), x);
    EXPECT_EQ(e->Swizzle(1), Sw(1, 1, 1, 1));
    ExpectSound();
}

TEST_F(PairingTest, RefusedPairs) {
    IRInst* a = Value();
    IRInst* b = Value();
    GrowArray maps(tc.IrPassArena(), 16);
    PairingPass pass(tc.compiler(), cfg, &maps);
    IRInst* x = Op(OP_ADD_V, 0, {{a, 0}, {b, 0}});
    struct Row {
        const char* what;
        IRInst* other;
    };
    IRInst* mov = Op(OP_MOV_V, 1, {{a, 1}});
    IRInst* mov2 = Op(OP_MOV_V, 2, {{a, 2}});
    IRInst* sat = Op(OP_ADD_V, 1, {{a, 1}, {b, 1}});
    sat->saturate = 1;
    IRInst* shift = Op(OP_ADD_V, 1, {{a, 1}, {b, 1}});
    shift->outputShift = 1;
    IRInst* neg = Op(OP_ADD_V, 1, {{a, 1}, {b, 1}});
    neg->SetSourceNeg(2, true);
    IRInst* abs = Op(OP_ADD_V, 1, {{a, 1}, {b, 1}});
    abs->SetSourceAbs(1, true);
    IRInst* mul = Op(OP_MUL_V, 1, {{a, 1}, {b, 1}});
    const Row rows[] = {{"saturate", sat}, {"shift", shift}, {"neg", neg}, {"abs", abs}, {"opcode", mul}};
    for (const Row& r : rows) EXPECT_FALSE(pass.CanPair(x, r.other)) << r.what;
    EXPECT_FALSE(pass.CanPair(mov, mov2)) << "moves never pair";
    EXPECT_TRUE(pass.CanPair(x, Op(OP_ADD_V, 1, {{a, 1}, {b, 1}})));
}

TEST_F(PairingTest, OneNewGatherScoresTwoHundredFiftyPerUseMinusTwoThousand) {
    // One unbuilt gather needed by a candidates: 250 a - 3000 + 1000. Merged from a = 8.
    for (int32_t n : {7, 8}) {
        SCOPED_TRACE(n);
        SetUp();
        IRInst* d1 = Value();
        IRInst* d2 = Value();
        std::vector<IRInst*> xs;
        for (int32_t i = 0; i < n; ++i) {
            IRInst* e = Value();
            IRInst* x = Op(OP_ADD_V, 0, {{d1, 0}, {e, 0}});
            IRInst* y = Op(OP_ADD_V, 1, {{d2, 0}, {e, 0}});
            x->outputShift = y->outputShift = i - 3;
            Use(x);
            Use(y);
            xs.push_back(x);
        }
        GrowArray maps(tc.IrPassArena(), 16);
        PairingPass probe(tc.compiler(), cfg, &maps);
        // Every pair's candidate shares the one map; its use count is the number of pairs.
        PairingCandidate c{};
        for (int32_t i = 0; i < n; ++i) {
            IRInst* y = xs[i]->NextInst();
            ASSERT_TRUE(probe.AssignChannels(xs[i], y, c.firstChannels, c.secondChannels));
            ASSERT_TRUE(probe.BuildGathers(xs[i], y, c.gathers));
        }
        c.first = xs[0];
        c.second = xs[0]->NextInst();
        ASSERT_NE(c.gathers[1], nullptr);
        EXPECT_EQ(c.gathers[2], nullptr);
        EXPECT_EQ(c.gathers[1]->uses, n);
        EXPECT_EQ(probe.Score(c), 250 * n - 2000);
        cfg->RunPairing();
        EXPECT_EQ(cfg->pairedCount, n >= 8 ? n : 0);
        ExpectSound();
        if (n < 8) continue;
        // The first merge builds the gather: two MIX projections added; the rest reuse it.
        EXPECT_EQ(Live(OP_MIX), 2);
        IRInst* g = xs[0]->SourceDef(1);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->Opcode(), OP_ADD_V);
        EXPECT_EQ(g->Operand(0).select, Sw(0, 0, 1, 1));
        for (IRInst* x : xs) {
            EXPECT_EQ(x->SourceDef(1), g);
            EXPECT_EQ(x->Swizzle(1), Sw(0, 1, 4, 4));
            EXPECT_EQ(x->Operand(0).select, Sw(0, 0, 1, 1));
        }
        // Position 0 is d1.x, position 1 is d2.x (sorted by definition).
        IRInst* p1 = g->SourceDef(1);
        IRInst* p2 = g->SourceDef(2);
        EXPECT_EQ(p1->SourceDef(1), d1);
        EXPECT_EQ(p1->SwizzleByte(1, 0), 0);
        EXPECT_EQ(p2->SourceDef(1), d2);
        EXPECT_EQ(p2->SwizzleByte(1, 1), 0);
    }
}

TEST_F(PairingTest, AtMostTwentyFourMergesPerRun) {
    // Nine groups of four one-channel adds of the same two values: three merges each would make 27.
    // The groups differ in output shift, so only adds of one group pair.
    int32_t adds = 0;
    for (int32_t g = 0; g < 9; ++g) {
        IRInst* a = Value();
        IRInst* b = Value();
        for (int32_t c = 0; c < 4; ++c) {
            IRInst* add = Op(OP_ADD_V, c, {{a, static_cast<uint32_t>(c)}, {b, static_cast<uint32_t>(c)}});
            add->outputShift = g;
            Use(add);
            ++adds;
        }
    }
    cfg->RunPairing();
    EXPECT_EQ(cfg->pairedCount, 24);
    EXPECT_EQ(Live(OP_ADD_V), adds - 24);
    ExpectSound();
}

TEST_F(PairingTest, PairsBeyondTheFirst1024AreNotConsidered) {
    // Fillers of distinct output shifts pair with nothing but count as examined pairs; the good
    // pair comes last. With k instructions there are k (k - 1) / 2 pairs: 45 give 990, 46 give 1035.
    for (int32_t fillers : {43, 44}) {
        SCOPED_TRACE(fillers);
        SetUp();
        IRInst* a = Value();
        IRInst* b = Value();
        for (int32_t i = 0; i < fillers; ++i) {
            IRInst* f = Op(OP_ADD_V, i % 4, {{a, 0}, {b, 0}});
            f->outputShift = 100 + i;
            Use(f);
        }
        Use(Op(OP_ADD_V, 0, {{a, 0}, {b, 0}}));
        Use(Op(OP_ADD_V, 1, {{a, 1}, {b, 1}}));
        cfg->RunPairing();
        EXPECT_EQ(cfg->pairedCount, fillers == 43 ? 1 : 0);
    }
}

TEST_F(PairingTest, ReadersFollowAMovedChannel) {
    // Both write x: the second's x moves to y and its reader follows.
    IRInst* a = Value();
    IRInst* b = Value();
    IRInst* x1 = Op(OP_ADD_V, 0, {{a, 0}, {b, 0}});
    IRInst* x2 = Op(OP_ADD_V, 0, {{a, 1}, {b, 1}});
    IRInst* e1 = Use(x1, Sw(0, 0, 0, 0));
    IRInst* e2 = Use(x2, Sw(0, 0, 0, 0));
    cfg->RunPairing();
    EXPECT_EQ(cfg->pairedCount, 1);
    EXPECT_EQ(x1->Operand(0).select, Sw(0, 0, 1, 1));
    EXPECT_EQ(x1->Swizzle(1), Sw(0, 1, 4, 4));
    EXPECT_EQ(e1->SourceDef(1), x1);
    EXPECT_EQ(e1->Swizzle(1), Sw(0, 0, 0, 0));
    EXPECT_EQ(e2->SourceDef(1), x1);
    EXPECT_EQ(e2->Swizzle(1), Sw(1, 1, 1, 1));
    ExpectSound();
}

TEST_F(PairingTest, EqualChannelsAreShared) {
    // Two adds computing the same value in x: one instruction, both readers read x.
    IRInst* a = Value();
    IRInst* b = Value();
    IRInst* x1 = Op(OP_ADD_V, 0, {{a, 2}, {b, 2}});
    IRInst* x2 = Op(OP_ADD_V, 0, {{a, 2}, {b, 2}});
    IRInst* e2 = Use(x2, Sw(0, 0, 0, 0));
    Use(x1, Sw(0, 0, 0, 0));
    cfg->RunPairing();
    EXPECT_EQ(cfg->pairedCount, 1);
    EXPECT_EQ(x1->Operand(0).select, MaskOf(0));
    EXPECT_EQ(e2->SourceDef(1), x1);
    EXPECT_EQ(e2->Swizzle(1), Sw(0, 0, 0, 0));
    ExpectSound();
}

TEST_F(PairingTest, APartialWriteOverAMovedChannelMovesWithIt) {
    // B writes x; U writes y over B (keeping B's x). Pairing A (x) with B moves B's x to y, so U
    // exchanges its channels: it writes x and keeps the pair's y. U's readers follow.
    IRInst* a = Value();
    IRInst* b = Value();
    IRInst* c = Value();
    IRInst* pa = Op(OP_ADD_V, 0, {{a, 0}, {b, 0}});
    IRInst* pb = Op(OP_ADD_V, 0, {{a, 1}, {b, 1}});
    IRInst* u = Op(OP_MUL_V, 1, {{c, 2}, {c, 2}});
    u->SetPreviousValue(pb, true, tc.compiler());
    u->SetSwizzle(u->srcCount, SC_SWIZZLE_IDENTITY);
    IRInst* readMul = Use(u, Sw(1, 1, 1, 1));
    IRInst* readHeld = Use(u, Sw(0, 0, 0, 0));
    Use(pa, Sw(0, 0, 0, 0));
    cfg->RunPairing();
    ASSERT_EQ(cfg->pairedCount, 1);
    EXPECT_FALSE(pb->IsLive());
    EXPECT_EQ(pa->Operand(0).select, Sw(0, 0, 1, 1));
    EXPECT_EQ(pa->Swizzle(1), Sw(0, 1, 4, 4));
    EXPECT_EQ(u->Operand(0).select, Sw(0, 1, 1, 1)) << "the multiply now writes x";
    EXPECT_EQ(u->SourceDef(u->srcCount), pa);
    EXPECT_EQ(u->SwizzleByte(u->srcCount, 1), 1) << "y is kept from the pair's y";
    EXPECT_EQ(u->SwizzleByte(1, 0), 2);
    EXPECT_EQ(readMul->Swizzle(1), Sw(0, 0, 0, 0));
    EXPECT_EQ(readHeld->Swizzle(1), Sw(1, 1, 1, 1));
    ExpectSound();
}

}  // namespace
