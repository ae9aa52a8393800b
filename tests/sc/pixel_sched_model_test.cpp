// The older pixel unit's scheduling models: halves and groups, issue classes, the pressure rule,
// derivative latency and the first generation's swizzle splitting.
#include <gtest/gtest.h>

#include <vector>

#include "pixel_ir_fixture.h"
#include "sc/target/pixel_sched_model.h"
#include "sc/target/sched_graph.h"

namespace {

using namespace pixel_ir;

class PixelSchedTest : public PixelIrTest {
protected:
    PixelSchedModel model{tc.compiler()};
    PixelSchedModelGen2 model2{tc.compiler()};
};

TEST_F(PixelSchedTest, HalvesPerOpcode) {
    struct Row {
        int32_t opcode;
        uint32_t mask;
        int32_t vectorOp, scalarOp;
        int32_t issueClass;
    };
    const Row rows[] = {
        {OP_DOT4_V, SC_MASK_X, OP_DOT4_V, OP_IR_OP_DP, SCHED_BOTH},
        {OP_DOT3_V, SC_MASK_X, OP_DOT3_V, -1, SCHED_VECTOR},
        {OP_DOT3_V, SC_MASK_W, OP_DOT3_V, OP_IR_OP_DP, SCHED_BOTH},
        {OP_RECIP_IEEE, SC_MASK_W, -1, OP_RECIP_IEEE, SCHED_SCALAR},
        {OP_RECIP_IEEE, SC_MASK_ALL, OP_IR_OP_SOP, OP_RECIP_IEEE, SCHED_BOTH},
        {OP_ADD_V, kXYZ, OP_ADD_V, -1, SCHED_VECTOR},
        {OP_ADD_V, SC_MASK_W, -1, OP_ADD_V, SCHED_SCALAR},
        {OP_ADD_V, SC_MASK_ALL, OP_ADD_V, OP_ADD_V, SCHED_BOTH},
    };
    IRInst* a = Value();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.opcode);
        IRInst* i = Op(r.opcode, {a, a}, r.mask);
        int32_t v = -1, s = -1;
        ASSERT_TRUE(scPixelReserveHalves(i, &v, &s));
        EXPECT_EQ(v, r.vectorOp);
        EXPECT_EQ(s, r.scalarOp);
        EXPECT_EQ(model.IssueClass(i), r.issueClass);
        // The halves it took cannot be taken again.
        EXPECT_FALSE(scPixelReserveHalves(i, &v, &s));
    }
}

TEST_F(PixelSchedTest, GroupsPairAVectorAndAScalarOperation) {
    IRInst* a = Value();
    IRInst* b = Value();
    IRInst* c = Value();
    IRInst* add = Op(OP_ADD_V, {a, b}, kXYZ, Sw(0, 1, 2, 4));
    IRInst* add2 = Op(OP_ADD_V, {a, c}, kXYZ, Sw(0, 1, 2, 4));
    IRInst* rcp = Op(OP_RECIP_IEEE, {c}, SC_MASK_W, Sw(3, 3, 3, 3));
    model.Reset();
    ASSERT_TRUE(model.CanJoinGroup(add));
    model.PlaceInGroup(add);
    EXPECT_EQ(model.state, PIXEL_GROUP_VECTOR);
    EXPECT_FALSE(model.CanJoinGroup(add2)) << "one vector operation per group";
    ASSERT_TRUE(model.CanJoinGroup(rcp));
    model.PlaceInGroup(rcp);
    EXPECT_EQ(model.state, PIXEL_GROUP_BOTH);
    EXPECT_TRUE(model.IsGroupFull());
    // A scalar operation whose values do not fit the slots left is refused: the vector half reads
    // a, b; three more scalar values after c leave no room.
    model.Reset();
    model.PlaceInGroup(add);
    IRInst* d = Value();
    IRInst* e = Value();
    IRInst* f = Value();
    IRInst* mad = Op(OP_MULADD_V, {d, e, f}, SC_MASK_W, Sw(3, 3, 3, 3));
    mad->srcCount = 3;
    EXPECT_TRUE(model.CanJoinGroup(mad));
    IRInst* wide = Op(OP_MULADD_V, {d, e, f}, SC_MASK_W, Sw(0, 0, 0, 3));
    wide->srcCount = 3;
    EXPECT_FALSE(model.CanJoinGroup(wide)) << "three values read through both banks next to a and b";
}

TEST_F(PixelSchedTest, FetchesAndDerivativesTakeAGroupOfTheirOwn) {
    IRInst* a = Value();
    IRInst* dsx = Op(OP_DSX_V, {a}, SC_MASK_ALL);
    IRInst* add = Op(OP_ADD_V, {a, a}, kXYZ);
    model.Reset();
    EXPECT_TRUE(model.CanJoinGroup(dsx));
    model.PlaceInGroup(add);
    EXPECT_FALSE(model.CanJoinGroup(dsx));
    model.Reset();
    model.PlaceInGroup(dsx);
    EXPECT_EQ(model.state, PIXEL_GROUP_NON_ALU);
    EXPECT_FALSE(model.CanJoinGroup(add));
    EXPECT_EQ(model.IssueClass(dsx), SCHED_BOTH);
}

TEST_F(PixelSchedTest, GenerationDifferences) {
    // The pressure rule's first figure: above 15 on the first generation, above 23 on the second.
    EXPECT_TRUE(model.PreferPressureOrder(20, 0, 0, 0, 0));
    EXPECT_FALSE(model2.PreferPressureOrder(20, 0, 0, 0, 0));
    EXPECT_TRUE(model2.PreferPressureOrder(24, 0, 0, 0, 0));
    EXPECT_TRUE(model2.PreferPressureOrder(0, 16, 65, 0, 0));
    // A derivative of a channel-wise result waits two cycles on the second generation.
    IRInst* a = Value();
    IRInst* add = Op(OP_ADD_V, {a, a}, SC_MASK_ALL);
    IRInst* dsy = Op(OP_DSY_V, {add}, SC_MASK_ALL);
    int32_t latency = 0;
    EXPECT_TRUE(model2.DataLatency(add, dsy, 0, &latency));
    EXPECT_EQ(latency, 2);
    EXPECT_FALSE(model.DataLatency(add, dsy, 0, &latency));
}

TEST_F(PixelSchedTest, FirstGenerationSplitsSwizzlesItCannotEncode) {
    IRInst* a = Value();
    IRInst* b = Value();
    // .yxzw needs three moves: z and w in place (kept from a), y from x, x from y.
    IRInst* add = Op(OP_ADD_V, {a, b}, SC_MASK_ALL, Sw(1, 0, 2, 3));
    add->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
    EXPECT_FALSE(model.SwizzlesEncodable(add));
    EXPECT_TRUE(model2.SwizzlesEncodable(add));
    EXPECT_TRUE(model.PrepareInstruction(add));
    EXPECT_TRUE(model.SwizzlesEncodable(add));
    IRInst* last = add->SourceDef(1);
    ASSERT_NE(last, a);
    EXPECT_EQ(add->Swizzle(1), SC_SWIZZLE_IDENTITY);
    // Two moves remain (the first part only read z and w in place): y from x, then x from y.
    ASSERT_EQ(last->Opcode(), OP_MOV_V);
    EXPECT_EQ(last->Operand(0).select, SC_MASK_X);
    EXPECT_EQ(last->Swizzle(1), 0x04040401u);
    IRInst* mid = last->PreviousValueDef();
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(mid->Operand(0).select, SC_MASK_Y);
    EXPECT_EQ(mid->Swizzle(1), 0x04040004u);
    EXPECT_EQ(mid->PreviousValueDef(), a);
    auto faults = scVerifyIR(cfg, IRVerifyOptions{});
    EXPECT_TRUE(faults.empty()) << scJoinMessages(faults) << scDumpBlock(block);
    // An encodable swizzle is left alone.
    IRInst* plain = Op(OP_ADD_V, {a, b}, SC_MASK_ALL, Sw(3, 2, 1, 0));
    EXPECT_FALSE(model.PrepareInstruction(plain));
    EXPECT_EQ(plain->SourceDef(1), a);
}

TEST_F(PixelSchedTest, PresubtractMovesBecomeAddsAndEqualPresubtractsAreShared) {
    IRInst* x = Value();
    IRInst* y = Value();
    // MOV_V r, BX2NEG(x) is ADD_V r, -x, 0.5 with the output shift raised by one (2 (0.5 - x)).
    IRInst* bx = Op(OP_IR_PRESUB_BX2NEG, {x}, SC_MASK_ALL);
    bx->SetOperandRegNumber(0, bx->id, 54);
    IRInst* mov = Op(OP_MOV_V, {bx}, SC_MASK_ALL);
    IRInst* use = Op(OP_DOT4_V, {mov, mov}, SC_MASK_ALL);
    // Two readers of equal SUB(x, y) presubtracts, one writing x and the other y.
    IRInst* s1 = Op(OP_IR_PRESUB_SUB, {x, y}, SC_MASK_X, Sw(0, 4, 4, 4));
    IRInst* s2 = Op(OP_IR_PRESUB_SUB, {x, y}, SC_MASK_Y, Sw(4, 1, 4, 4));
    for (IRInst* p : {s1, s2}) p->SetOperandRegNumber(0, p->id, 54);
    IRInst* r1 = Op(OP_MUL_V, {s1, y}, SC_MASK_X, Sw(0, 4, 4, 4));
    IRInst* r2 = Op(OP_MUL_V, {s2, y}, SC_MASK_Y, Sw(4, 1, 4, 4));
    Op(OP_DOT4_V, {r1, r2}, SC_MASK_ALL);
    model.PrepareProgram(cfg);
    EXPECT_EQ(mov->Opcode(), OP_ADD_V);
    EXPECT_EQ(mov->outputShift, 1);
    EXPECT_EQ(mov->SourceDef(1), x);
    EXPECT_TRUE(mov->SourceNeg(1));
    ASSERT_TRUE(mov->SourceDef(2)->IsLiteralLoad());
    EXPECT_EQ(mov->SourceDef(2)->LiteralValue(0), 0x3F000000u);
    EXPECT_FALSE(mov->SourceNeg(2));
    EXPECT_FALSE(bx->IsLive());
    EXPECT_EQ(use->SourceDef(1), mov);
    EXPECT_EQ(r2->SourceDef(1), s1);
    EXPECT_FALSE(s2->IsLive());
    EXPECT_EQ(s1->Operand(0).select, Sw(0, 0, 1, 1));
    EXPECT_EQ(s1->Swizzle(1), Sw(0, 1, 4, 4));
    auto faults = scVerifyIR(cfg, IRVerifyOptions{});
    EXPECT_TRUE(faults.empty()) << scJoinMessages(faults) << scDumpBlock(block);
}

// A presubtract computes from its inputs where its reader reads it: SUB(x, y) defined in one
// block and read by a MUL_V of the next moves to just before the MUL_V; read by two MUL_Vs of the
// next block, the first gets a copy of its own and the second, then its only reader, the original.
TEST_F(PixelSchedTest, APresubtractReadInAnotherBlockIsPlacedBeforeItsReader) {
    for (int32_t readers : {1, 2}) {
        SCOPED_TRACE(readers);
        SetUp();
        IRInst* x = Value();
        IRInst* y = Value();
        IRInst* sub = Op(OP_IR_PRESUB_SUB, {x, y}, SC_MASK_ALL);
        sub->SetOperandRegNumber(0, sub->id, 54);  // register kind PSB
        Block* first = block;
        Block* later = tc.NewBlock();
        scUnlinkBlocks(first, cfg->exitBlock);
        scLinkBlocks(first, later);
        scLinkBlocks(later, cfg->exitBlock);
        block = later;
        std::vector<IRInst*> muls;
        for (int32_t k = 0; k < readers; ++k) muls.push_back(Op(OP_MUL_V, {sub, y}, SC_MASK_ALL));
        Use(muls.back());
        for (IRInst* m : muls) model2.PrepareInstruction(m);
        for (IRInst* m : muls) {
            IRInst* p = m->SourceDef(1);
            ASSERT_TRUE(p && p->Opcode() == OP_IR_PRESUB_SUB);
            EXPECT_EQ(p->block, later);
            EXPECT_EQ(m->PrevInst(), p);
            EXPECT_EQ(p->SourceDef(1), x);
            EXPECT_EQ(p->SourceDef(2), y);
            EXPECT_EQ(p->UseCount(cfg->useEpoch), 1);
            // The last reader is left the only one: the original moves to it.
            EXPECT_EQ(p == sub, m == muls.back());
        }
        if (readers == 2) {
            EXPECT_NE(muls[0]->SourceDef(1), muls[1]->SourceDef(1));
        }
        block = first;
        ExpectSound();
    }
}

TEST_F(PixelSchedTest, AFetchAfterAGapOpensANewFetchPhase) {
    IRInst* a = Value();
    IRInst* fetches[3] = {Op(OP_DSX_V, {a}, SC_MASK_ALL), Op(OP_DSY_V, {a}, SC_MASK_ALL), Op(OP_DSX_V, {a}, SC_MASK_ALL)};
    IRInst* alu = Op(OP_ADD_V, {a, a}, SC_MASK_ALL);
    PixelSchedPolicy policy;
    policy.Reset();
    const int32_t cycles[3] = {0, 1, 4};
    SchedNode nodes[4];
    for (int32_t k = 0; k < 3; ++k) {
        nodes[k].instruction = fetches[k];
        nodes[k].scheduledCycle = cycles[k];
    }
    nodes[3].instruction = alu;
    nodes[3].scheduledCycle = 2;
    policy.NoteReadyNode(&nodes[0]);
    policy.NoteReadyNode(&nodes[1]);
    policy.NoteReadyNode(&nodes[3]);
    policy.NoteReadyNode(&nodes[2]);
    EXPECT_FALSE(fetches[0]->TestFlag(10)) << "the first fetch";
    EXPECT_FALSE(fetches[1]->TestFlag(10)) << "one step after the last";
    EXPECT_TRUE(fetches[2]->TestFlag(10)) << "three steps after the last";
    EXPECT_FALSE(alu->TestFlag(10));
}

TEST_F(PixelSchedTest, TextureKillWalk) {
    tc.options.set(76);
    // MAX_V(-t, c) with t a texture result: the walk fails; the kill tests a copy of its value.
    IRInst* coord = Value();
    IRInst* t = Op(OP_FETCHTEXTUREMAP, {coord}, SC_MASK_ALL);
    IRInst* c = Value();
    IRInst* max = Op(OP_MAX_V, {t, c}, SC_MASK_ALL);
    max->SetSourceNeg(1, true);
    IRInst* kill = Op(OP_FETCHTEXTUREMAPKILL, {max}, SC_MASK_ALL);
    EXPECT_TRUE(model.PrepareInstruction(kill));
    IRInst* copy = kill->SourceDef(1);
    ASSERT_NE(copy, max);
    EXPECT_EQ(copy->Opcode(), OP_MOV_V);
    EXPECT_EQ(copy->SourceDef(1), max);
    EXPECT_TRUE(copy->TestFlag(29));
    EXPECT_TRUE(max->SourceNeg(1)) << "a failed walk leaves the negation";
    // MAX_V(-a, c) with a a single-use ADD_V: a computes the negation itself and the walk succeeds.
    IRInst* x = Value();
    IRInst* a = Op(OP_ADD_V, {x, c}, SC_MASK_ALL);
    IRInst* max2 = Op(OP_MAX_V, {a, c}, SC_MASK_ALL);
    max2->SetSourceNeg(1, true);
    IRInst* kill2 = Op(OP_FETCHTEXTUREMAPKILL, {max2}, SC_MASK_ALL);
    model.PrepareInstruction(kill2);
    EXPECT_EQ(kill2->SourceDef(1), max2);
    EXPECT_FALSE(max2->SourceNeg(1));
    EXPECT_TRUE(a->SourceNeg(1));
    EXPECT_TRUE(a->SourceNeg(2));
    auto faults = scVerifyIR(cfg, IRVerifyOptions{});
    EXPECT_TRUE(faults.empty()) << scJoinMessages(faults) << scDumpBlock(block);
}

}  // namespace
