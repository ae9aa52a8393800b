// The scheduling models' balance counters and estimates, group records, constant-cache lines and
// address loads, and the unified units' ALU group and clause rules.
#include <gtest/gtest.h>

#include <vector>

#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/sc_client.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/target/bundle_sched_model.h"
#include "sc/target/issue_groups.h"
#include "sc/target/sched_graph.h"
#include "sc/target/sched_model.h"
#include "sc/target/target.h"
#include "sc/target/vertex_sched_model.h"
#include "support/ir_test_compiler.h"

namespace {

constexpr Swizzle Sw(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return x | y << 8 | z << 16 | w << 24; }
constexpr Swizzle kXXXX = Sw(0, 0, 0, 0);
constexpr WriteMask Mask(bool x, bool y, bool z, bool w) {
    return (x ? 0u : 1u) | (y ? 0u : 1u) << 8 | (z ? 0u : 1u) << 16 | (w ? 0u : 1u) << 24;
}
constexpr WriteMask kX = Mask(true, false, false, false);

// The base model with the two abstract group slots answered trivially.
class PlainModel final : public SchedModel {
public:
    using SchedModel::SchedModel;
    bool CanJoinGroup(IRInst*) override { return true; }
    void PlaceInGroup(IRInst*) override { ++groupCount; }
};

class SchedModelTest : public ::testing::Test {
protected:
    void SetUp() override { tc.BeginShader(); }
    void SetCounts(SchedModel& m, int32_t a, int32_t b, int32_t c) {
        m.vectorCount = a;
        m.scalarCount = b;
        m.eitherCount = c;
    }
    SchedNode Node(int32_t cls, bool either = false) {
        SchedNode n;
        n.issueClass = cls;
        n.eitherHalf = either;
        return n;
    }
    IrTestCompiler tc;
};

TEST_F(SchedModelTest, BaseEstimateAndBalance) {
    PlainModel m(tc.compiler());
    SchedNode either = Node(SCHED_VECTOR, true);
    // a = 3, b = 0: c = 2 is below a - b, so the vector half bounds the block.
    SetCounts(m, 3, 0, 2);
    EXPECT_EQ(m.EstimatedCycles(), 3);
    // c = 4: (3 + 0 + 4) / 2 rounded down.
    SetCounts(m, 3, 0, 4);
    EXPECT_EQ(m.EstimatedCycles(), 3);
    // c = 4 is below 3 - 0 + 2: an either node answers the smaller count.
    EXPECT_EQ(m.BalanceChoice(&either), 0);
    SchedNode both = Node(SCHED_BOTH), scalar = Node(SCHED_SCALAR);
    EXPECT_EQ(m.BalanceChoice(&both), 3);
    EXPECT_EQ(m.BalanceChoice(&scalar), 0);
    // c = 6: (3 + 0 + 6) / 2 rounded up.
    SetCounts(m, 3, 0, 6);
    EXPECT_EQ(m.BalanceChoice(&either), 5);
    // b > a, c below b - a.
    SetCounts(m, 1, 5, 3);
    EXPECT_EQ(m.EstimatedCycles(), 5);
}

TEST_F(SchedModelTest, BasePressureOrderRule) {
    PlainModel m(tc.compiler());
    const struct {
        int32_t a, b, c;
        bool expected;
    } rows[] = {
        {16, 0, 0, true},    // more than 15 fetches on one level
        {0, 16, 64, false},  // 4 * 16 is not below 64
        {0, 16, 65, true},
        {15, 15, 1000, false},
    };
    for (const auto& r : rows) EXPECT_EQ(m.PreferPressureOrder(r.a, r.b, r.c, 0, 0), r.expected) << r.a << r.b << r.c;
}

TEST_F(SchedModelTest, CountingIsUndoneExactly) {
    PlainModel m(tc.compiler());
    IRInst* add = tc.NewInst(OP_ADD_V);
    add->SetOperandRegNumber(0, 3, RK_R);
    add->ops[0].select = Mask(true, false, true, false);
    SchedNode n = Node(SCHED_BOTH);
    n.instruction = add;
    m.CountInstruction(&n);
    EXPECT_EQ(m.vectorCount, 1);
    EXPECT_EQ(m.scalarCount, 1);
    EXPECT_EQ(m.channelWrites[0], 1);
    EXPECT_EQ(m.channelWrites[1], 0);
    EXPECT_EQ(m.channelWrites[2], 1);
    add->SetFlag(IRF_FIXED_DEST);  // a fixed destination adds no channel writes
    SchedNode e = Node(SCHED_VECTOR, true);
    e.instruction = add;
    m.CountInstruction(&e);
    EXPECT_EQ(m.eitherCount, 1);
    EXPECT_EQ(m.channelWrites[0], 1);
    m.UncountInstruction(&e);
    add->ClearFlag(IRF_FIXED_DEST);
    m.UncountInstruction(&n);
    EXPECT_EQ(m.vectorCount + m.scalarCount + m.eitherCount, 0);
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(m.channelWrites[c], 0);
}

TEST_F(SchedModelTest, AddToGroupTakesTheFirstFreeEntry) {
    PlainModel m(tc.compiler());
    SchedGroup g{};
    g.overflow = new (tc.IrPassArena()) GrowArray(tc.IrPassArena(), 2);
    SchedNode nodes[6];
    for (int32_t i = 0; i < 5; ++i) {
        nodes[i].issueClass = SCHED_VECTOR;
        EXPECT_EQ(m.AddToGroup(&nodes[i], &g), i);
    }
    nodes[5].issueClass = SCHED_VECTOR;
    EXPECT_EQ(m.AddToGroup(&nodes[5], &g), 5) << "all five taken";
    SchedNode none = Node(SCHED_NO_SLOT);
    EXPECT_EQ(m.AddToGroup(&none, &g), 5);
    EXPECT_EQ(g.overflow->Count(), 1u);
}

TEST_F(SchedModelTest, AddressLoadCarriesItsRoundingMode) {
    PlainModel m(tc.compiler());
    IRInst* rnd = m.MakeAddressLoad(nullptr, true, false, false);
    EXPECT_EQ(rnd->Opcode(), OP_MOVA_RND_V);
    EXPECT_EQ(rnd->payload[0] & 0xFF, 1u);
    IRInst* flr = m.MakeAddressLoad(nullptr, false, false, false);
    EXPECT_EQ(flr->Opcode(), OP_MOVA_FLR_V);
    EXPECT_EQ(flr->payload[0] & 0xFF, 0u);
    EXPECT_EQ(m.MakeAddressLoad(rnd, false, false, false), rnd);
    EXPECT_EQ(rnd->payload[0] & 0xFF, 0u);
}

// A unit whose constant lines are 32 entries and two buffers may share a line.
class LineTarget final : public UnitTargetCommon {
public:
    using UnitTargetCommon::UnitTargetCommon;
    int32_t OpcodeCount() override { return scOpcodeTable(OpcodeUnit::Unified).count; }
    const OpcodeTableEntry* OpcodeTable() override { return scOpcodeTable(OpcodeUnit::Unified).rows; }
    int32_t ConstantLineSize() override { return lineSize; }
    int32_t lineSize = 32;
};

TEST_F(SchedModelTest, ConstantLinesOpenGrowAndRunOut) {
    LineTarget unit(tc.compiler());
    tc.target = &unit;
    PlainModel m(tc.compiler());
    int32_t buffers[2] = {-1, -1}, starts[2] = {}, sizes[2] = {};
    // Index 20 opens [16, 32).
    ASSERT_TRUE(m.AllocConstantLine(3, 20, 2, buffers, starts, sizes));
    EXPECT_EQ(buffers[0], 3);
    EXPECT_EQ(starts[0], 16);
    EXPECT_EQ(sizes[0], 16);
    // 40 lies in [16, 48): the line grows to 32 at 16.
    ASSERT_TRUE(m.AllocConstantLine(3, 40, 2, buffers, starts, sizes));
    EXPECT_EQ(starts[0], 16);
    EXPECT_EQ(sizes[0], 32);
    // 8: a 32-entry line no longer grows, so the second line opens at 0.
    ASSERT_TRUE(m.AllocConstantLine(3, 8, 2, buffers, starts, sizes));
    EXPECT_EQ(starts[0], 16);
    EXPECT_EQ(buffers[1], 3);
    EXPECT_EQ(starts[1], 0);
    EXPECT_EQ(sizes[1], 16);
    // Hits need no new line; another buffer finds none free.
    EXPECT_TRUE(m.AllocConstantLine(3, 47, 2, buffers, starts, sizes));
    EXPECT_FALSE(m.AllocConstantLine(4, 0, 2, buffers, starts, sizes));

    // A 16-entry line grows downwards for an index in [start - 16, start).
    int32_t b2[1] = {-1}, s2[1] = {}, z2[1] = {};
    ASSERT_TRUE(m.AllocConstantLine(1, 35, 1, b2, s2, z2));
    ASSERT_TRUE(m.AllocConstantLine(1, 20, 1, b2, s2, z2));
    EXPECT_EQ(s2[0], 16);
    EXPECT_EQ(z2[0], 32);
    // With 16-entry lines nothing grows.
    unit.lineSize = 16;
    int32_t b3[1] = {-1}, s3[1] = {}, z3[1] = {};
    ASSERT_TRUE(m.AllocConstantLine(1, 20, 1, b3, s3, z3));
    EXPECT_FALSE(m.AllocConstantLine(1, 40, 1, b3, s3, z3));
    tc.target = &tc.ownTarget;
}

// ---- the unified units' group model ----

class BundleModelTest : public SchedModelTest {
protected:
    void SetUp() override {
        SchedModelTest::SetUp();
        model = new (tc.IrPassArena()->Alloc(sizeof(BundleSchedModel))) BundleSchedModel(tc.compiler());
    }
    // The value in general register r (one definition per register), read by the instructions under test.
    IRInst* Value(int32_t r) {
        if (!values[r]) {
            values[r] = tc.NewInst(OP_MOV_V);
            values[r]->SetOperandRegNumber(0, r, RK_R);
        }
        return values[r];
    }
    IRInst* values[16] = {};
    // opcode writing `mask` of register dest, reading values in registers a and b through x.
    IRInst* Op(int32_t opcode, WriteMask mask, int32_t dest, int32_t a = 1, int32_t b = 2) {
        IRInst* inst = tc.NewInst(opcode);
        inst->SetOperandRegNumber(0, dest, RK_R);
        inst->ops[0].select = mask;
        const int32_t regs[2] = {a, b};
        for (int32_t i = 1; i <= inst->SourceCount() && i <= 2; ++i) {
            IRInst* v = Value(regs[i - 1]);
            inst->StoreSourceDef(i, v, tc.compiler());
            inst->SetOperandRegNumber(i, regs[i - 1], RK_R);
            inst->SetSwizzle(i, kXXXX);
        }
        return inst;
    }
    // Joins when it can; true when it did.
    bool Join(IRInst* inst) {
        if (!model->CanJoinGroup(inst)) return false;
        model->PlaceInGroup(inst);
        return true;
    }
    BundleSchedModel* model = nullptr;
};

TEST_F(BundleModelTest, IssueClassesOfTheUnifiedTable) {
    EXPECT_EQ(model->IssueClass(Op(OP_ADD_V, kX, 5)), SCHED_VECTOR);
    EXPECT_EQ(model->IssueClass(Op(OP_RECIP_IEEE, kX, 5)), SCHED_SCALAR);
    IRInst* fixed = Op(OP_ADD_V, kX, 5);
    fixed->SetFlag(IRF_FIXED_DEST);
    EXPECT_EQ(model->IssueClass(fixed), SCHED_BOTH);
    IRInst* silent = Op(OP_ADD_V, kX, 5);
    silent->SetFlag(IRF_NO_ISSUE);
    EXPECT_EQ(model->IssueClass(silent), SCHED_NO_SLOT);
}

TEST_F(BundleModelTest, TwoXOnlyAddsShareAGroupOnlyThroughT) {
    IRInst* first = Op(OP_ADD_V, kX, 5);
    IRInst* second = Op(OP_ADD_V, kX, 6);
    ASSERT_TRUE(Join(first));
    EXPECT_TRUE(first->TestFlag(IRF_GROUP_START)) << "the first group of a clause starts it";
    ASSERT_TRUE(Join(second));
    EXPECT_TRUE(second->TestFlag(IRF_IN_T));
    EXPECT_EQ(model->group[POS_X], first);
    EXPECT_EQ(model->group[POS_T], second);
    EXPECT_FALSE(Join(Op(OP_ADD_V, kX, 7))) << "x and t are both taken";
    EXPECT_TRUE(Join(Op(OP_ADD_V, Mask(false, true, false, false), 8)));

    SchedGroup record{};
    SchedNode a, b;
    a.instruction = first;
    a.issueClass = SCHED_VECTOR;
    b.instruction = second;
    b.issueClass = SCHED_VECTOR;
    EXPECT_EQ(model->AddToGroup(&a, &record), POS_X);
    EXPECT_EQ(model->AddToGroup(&b, &record), POS_T);
}

TEST_F(BundleModelTest, RegisterReadsLimitTheGroup) {
    // Channel x of the register file serves three distinct values per group.
    ASSERT_TRUE(Join(Op(OP_ADD_V, kX, 5, 1, 2)));
    IRInst* fourth = Op(OP_ADD_V, Mask(false, true, false, false), 6, 3, 4);
    EXPECT_FALSE(model->CanJoinGroup(fourth));
    EXPECT_EQ(model->group[POS_Y], nullptr) << "a refused trial leaves the group as it was";
    EXPECT_TRUE(Join(Op(OP_ADD_V, Mask(false, true, false, false), 6, 3, 1)));
}

TEST_F(BundleModelTest, Dot4TakesTheVectorHalfAndLeavesT) {
    IRInst* dot = Op(OP_DOT4_V, SC_MASK_ALL, 5);
    ASSERT_TRUE(Join(dot));
    for (int32_t p = POS_X; p <= POS_W; ++p) EXPECT_EQ(model->group[p], dot) << p;
    EXPECT_EQ(model->group[POS_T], nullptr);
    EXPECT_FALSE(Join(Op(OP_DOT4_V, SC_MASK_ALL, 6)));
    EXPECT_TRUE(Join(Op(OP_RECIP_IEEE, kX, 7)));
    EXPECT_TRUE(model->IsGroupFull());
}

// Relative reads: constants through the constant index (CBI, code 0x402) and shared registers
// through their own (SBI, 0x502). One group indexes through one code; an address-register load
// cannot join a group that already reads through a code-2 index register.
TEST_F(BundleModelTest, OneIndexingCodePerGroupAndNoAddressLoadAfterAnIndexedRead) {
    IRInst* address = Value(9);
    auto relative = [&](int32_t kind) {
        IRInst* p = tc.NewInst(OP_IR_PROJECTION);
        p->SetOperandRegNumber(0, p->id, kind);
        p->StoreSourceDef(1, address, tc.compiler());
        p->SetSwizzle(1, kXXXX);
        return p;
    };
    // opcode writing mask into dest, reading a relative value and the value in register 1.
    auto readsThrough = [&](int32_t opcode, WriteMask mask, int32_t dest, int32_t kind) {
        IRInst* inst = Op(opcode, mask, dest);
        IRInst* p = relative(kind);
        inst->StoreSourceDef(1, p, tc.compiler());
        inst->SetOperandRegNumber(1, p->id, kind);
        return inst;
    };
    const WriteMask kY = Mask(false, true, false, false), kZ = Mask(false, false, true, false);
    ASSERT_TRUE(Join(readsThrough(OP_ADD_V, kY, 5, RK_CBI)));
    EXPECT_FALSE(model->CanJoinGroup(readsThrough(OP_ADD_V, kZ, 6, RK_SBI))) << "another indexing code";
    EXPECT_TRUE(model->CanJoinGroup(Op(OP_ADD_V, kZ, 6))) << "a read through no index joins";
    IRInst* load = Op(OP_MOVA_INT, kX, 7);
    EXPECT_FALSE(model->CanJoinGroup(load)) << "the group reads through a code-2 index";
    // The same group without the indexed read takes the load.
    model->Reset();
    ASSERT_TRUE(Join(Op(OP_ADD_V, kY, 5)));
    EXPECT_TRUE(model->CanJoinGroup(load)) << "beside a plain read the load fits";
}

TEST_F(BundleModelTest, ClauseSlotsCountPositionsAndLiteralPairs) {
    // Each case: one x-only ADD_V and the given literal plus reserved slots.
    const struct {
        int32_t literalSlots;
        int32_t clauseSlots;
    } rows[] = {{0, 1}, {1, 2}, {2, 2}, {3, 3}, {4, 3}};
    for (const auto& r : rows) {
        model->Reset();
        ASSERT_TRUE(Join(Op(OP_ADD_V, kX, 5)));
        model->extraLiteralSlots = r.literalSlots;
        model->ResetGroup();
        EXPECT_EQ(model->clauseSlots, r.clauseSlots) << r.literalSlots;
        EXPECT_EQ(model->clauseGroups, 1);
    }
    // A t instruction moved from x while x stays empty costs one more slot.
    model->Reset();
    IRInst* moved = Op(OP_ADD_V, kX, 5);
    moved->SetFlag(IRF_IN_T);
    model->PlaceInGroup(moved);
    EXPECT_EQ(model->group[POS_T], moved);
    model->ResetGroup();
    EXPECT_EQ(model->clauseSlots, 2);
}

TEST_F(BundleModelTest, ClauseEndsAtItsGroupAndSlotLimits) {
    const struct {
        int32_t groups, slots, pending;
        bool ends;
    } rows[] = {
        {30, 10, 0, false},  // 31 groups after the close
        {31, 10, 0, true},   // 32 groups
        {29, 10, 2, true},   // 30 groups + 2 queued results
        {10, 119, 0, false}, // 120 slots
        {10, 120, 0, true},  // 121 slots
        {10, 118, 2, true},  // 119 slots + 2 queued results
    };
    for (const auto& r : rows) {
        model->Reset();
        ASSERT_TRUE(Join(Op(OP_ADD_V, kX, 5)));
        model->clauseGroups = r.groups;
        model->clauseSlots = r.slots;
        model->pendingQueueResults = r.pending;
        model->ResetGroup();
        EXPECT_EQ(model->clauseGroups == 0, r.ends) << r.groups << " " << r.slots << " " << r.pending;
        if (!r.ends) {
            EXPECT_NE(model->previous[POS_X], nullptr) << "results forward to the next group";
        }
    }
    // A forced end closes the clause at the next close, and a non-ALU group always does.
    model->Reset();
    ASSERT_TRUE(Join(Op(OP_ADD_V, kX, 5)));
    model->MarkClauseBreak();
    model->ResetGroup();
    EXPECT_EQ(model->clauseGroups, 0);
    EXPECT_EQ(model->previous[POS_X], nullptr);
}

TEST_F(BundleModelTest, LdsReadRefusedLateInTheClause) {
    IRInst* read = tc.NewInst(OP_LDS_READ);
    read->SetOperandRegNumber(0, 5, RK_R);
    read->ops[0].select = kX;
    model->clauseGroups = 27;
    EXPECT_TRUE(model->CanJoinGroup(read));
    model->clauseGroups = 28;
    EXPECT_FALSE(model->CanJoinGroup(read)) << "28 + 5 groups pass 32";
    model->clauseGroups = 0;
    model->clauseSlots = 121;
    EXPECT_FALSE(model->CanJoinGroup(read)) << "121 + 8 slots pass 128";
}

TEST_F(BundleModelTest, WholeVectorWriteRanges) {
    const struct {
        int32_t opcode;
        WriteMask mask;
        int32_t first, last;
    } rows[] = {
        {OP_ADD_64, Mask(true, true, false, false), POS_X, POS_Y},
        {OP_ADD_64, Mask(false, false, true, true), POS_Z, POS_W},
        {OP_MUL_64, Mask(true, true, false, false), POS_X, POS_W},
    };
    for (const auto& r : rows) {
        model->Reset();
        IRInst* inst = Op(r.opcode, r.mask, 5);
        ASSERT_TRUE(Join(inst)) << r.opcode;
        for (int32_t p = POS_X; p <= POS_W; ++p) {
            EXPECT_EQ(model->group[p] == inst, p >= r.first && p <= r.last) << r.opcode << " position " << p;
        }
    }
}

TEST_F(BundleModelTest, UnifiedEstimates) {
    // a = 6, b = 1, c = 2: a - b > c, the vector half bounds the block.
    SetCounts(*model, 6, 1, 2);
    EXPECT_EQ(model->EstimatedCycles(), 6);
    SchedNode n = Node(SCHED_SCALAR);
    n.eitherSuccessors = 4;
    n.vectorSuccessors = 8;
    n.scalarSuccessors = 3;
    EXPECT_EQ(model->NodeCost(&n), 3 + 4);
    EXPECT_EQ(model->BalanceChoice(&n), 1);
    // a = 2, b = 3, c = 8: neither bound; (8 + 8 + 3) / 5 = 3.
    SetCounts(*model, 2, 3, 8);
    EXPECT_EQ(model->EstimatedCycles(), 3);
    EXPECT_EQ(model->NodeCost(&n), (3 + 32 + 4) / 5);
    // a = 1, b = 4, c = 8: 4 * 3 > 8, the scalar half bounds it.
    SetCounts(*model, 1, 4, 8);
    EXPECT_EQ(model->EstimatedCycles(), 4);
    EXPECT_EQ(model->NodeCost(&n), 4 / 4 + 8);
    SchedNode v = Node(SCHED_VECTOR);
    EXPECT_EQ(model->BalanceChoice(&v), 1);
    EXPECT_EQ(model->BalanceChoice(&n), 4);
}

TEST_F(BundleModelTest, ClientLimitsWithDefaults) {
    // Temporary registers 64: groups of at most 64 / 6 = 10.
    EXPECT_EQ(model->MaxGroupLength(), 10);
    EXPECT_EQ(model->PressureFetchQuota(), 4);
    EXPECT_EQ(model->LookaheadLimit(), 60);
    EXPECT_FALSE(model->Query47());
    uint32_t settings[16] = {};
    settings[SC_LIMITS_FLAGS] = 1;
    settings[1 + 2] = 1u << 5;
    settings[SC_LIMITS_PRESSURE_LIMIT] = 7;
    settings[SC_LIMITS_SECOND_LIMIT] = 90;
    CompileRequest request{};
    request.settings = settings;
    tc.clientRequest = &request;
    EXPECT_EQ(model->PressureFetchQuota(), 7);
    EXPECT_EQ(model->LookaheadLimit(), 90);
    EXPECT_TRUE(model->Query47());
    EXPECT_TRUE(model->SameConstantBuffer(2, 5));
    EXPECT_FALSE(model->SameConstantBuffer(2, 4));
    tc.clientRequest = nullptr;
}

TEST_F(BundleModelTest, PressureOrderByStage) {
    // Compute and vertex: p3 >= 85 or p1 + p4 >= 18.
    EXPECT_TRUE(model->PreferPressureOrder(0, 0, 85, 0, 0));
    EXPECT_TRUE(model->PreferPressureOrder(10, 0, 0, 8, 0));
    EXPECT_FALSE(model->PreferPressureOrder(10, 0, 84, 7, 0));
    // Geometry with 64 temporaries: 7 * 10 >= 64 holds; then p2 < 16 refuses; then 6 * p2 < p3 holds.
    tc.cfg()->flags |= CFG_GEOMETRY;
    EXPECT_TRUE(model->PreferPressureOrder(10, 0, 0, 0, 0));
    EXPECT_FALSE(model->PreferPressureOrder(1, 15, 1000, 0, 0));
    EXPECT_TRUE(model->PreferPressureOrder(1, 16, 97, 0, 0));
    EXPECT_FALSE(model->PreferPressureOrder(1, 16, 96, 0, 0));
    tc.cfg()->flags &= ~CFG_GEOMETRY;
    // Pixel: many memory accesses against a long block.
    tc.cfg()->flags |= CFG_PIXEL;
    EXPECT_TRUE(model->PreferPressureOrder(0, 10, 40, 0, 11));
    // Below 90 temporaries the weight tables decide: their end rows sum to
    // 4.9272 + 3.989 + 2.8273 + 3.902 - 2.2422519 > 0, and -3.3029 - 2.3567 - 4.163 - 0.9607 - 2.24 < 0.
    EXPECT_TRUE(model->PreferPressureOrder(20, 1, 300, 10, 0));
    EXPECT_FALSE(model->PreferPressureOrder(1, 100, 1, 1, 0));
    tc.cfg()->flags &= ~CFG_PIXEL;
}

TEST_F(BundleModelTest, EitherHalfAndLatencies) {
    IRInst* x = Op(OP_ADD_V, kX, 5);
    EXPECT_TRUE(model->IsEitherHalf(x));
    EXPECT_FALSE(model->IsEitherHalf(Op(OP_ADD_V, SC_MASK_ALL, 5))) << "all four channels";
    EXPECT_FALSE(model->IsEitherHalf(Op(OP_DOT4_V, kX, 5))) << "whole-vector scheduling class";
    IRInst* user = Op(OP_ADD_V, kX, 6);
    int32_t latency = -1;
    EXPECT_FALSE(model->DataLatency(x, user, 1, &latency));
    tc.options.set(85);
    EXPECT_TRUE(model->DataLatency(x, user, 1, &latency));
    EXPECT_EQ(latency, 0) << "an add chained to its vector producer";
    user->SetSourceNeg(1, true);
    EXPECT_FALSE(model->DataLatency(x, user, 1, &latency));
    tc.options.reset(85);
    IRInst* read = tc.NewInst(OP_LDS_READ);
    EXPECT_TRUE(model->DataLatency(read, user, 1, &latency));
    EXPECT_EQ(latency, 5);
}

}  // namespace

namespace {

class UnifiedPolicyTest : public SchedModelTest {
protected:
    SchedNode* Issued(int32_t opcode, int32_t cycle) {
        SchedNode* n = new (tc.IrPassArena()) SchedNode();
        n->instruction = tc.NewInst(opcode);
        n->scheduledCycle = cycle;
        return n;
    }
    void DataEdge(SchedNode* from, SchedNode* to) {
        SchedEdge* e = static_cast<SchedEdge*>(tc.IrPassArena()->AllocZeroed(1, sizeof(SchedEdge)));
        e->from = from;
        e->to = to;
        e->kind = SCHED_EDGE_DATA;
        e->fromMemory = true;
        to->predecessors = new (tc.IrPassArena()) GrowArray(tc.IrPassArena(), 2);
        to->predecessors->Push(reinterpret_cast<GrowArray::Word>(e));
    }
    UnifiedSchedPolicy policy;
};

TEST_F(UnifiedPolicyTest, NineIndependentFetchesOpenASecondClauseEightCyclesOn) {
    policy.Reset();
    for (int32_t cycle = 1; cycle <= 9; ++cycle) {
        SchedNode* f = Issued(OP_FETCHTEXTUREMAP, cycle);
        policy.NoteReadyNode(f);
        EXPECT_EQ(f->instruction->TestFlag(IRF_GROUP_START), cycle == 1 || cycle == 9) << cycle;
    }
    EXPECT_EQ(policy.State(), 9);
    EXPECT_EQ(policy.lastMemory, 9);
}

TEST_F(UnifiedPolicyTest, DependentFetchesAndExportsStartClauses) {
    policy.Reset();
    SchedNode* first = Issued(OP_FETCHTEXTUREMAP, 1);
    SchedNode* second = Issued(OP_FETCHTEXTUREMAP, 2);
    DataEdge(first, second);
    policy.NoteReadyNode(first);
    policy.NoteReadyNode(second);
    EXPECT_TRUE(second->instruction->TestFlag(IRF_GROUP_START)) << "reads a result of its own clause";
    SchedNode* independent = Issued(OP_FETCHTEXTUREMAP, 3);
    DataEdge(first, independent);  // issued before the clause that second opened
    policy.NoteReadyNode(independent);
    EXPECT_FALSE(independent->instruction->TestFlag(IRF_GROUP_START));

    SchedNode* exported = Issued(OP_EXPORT_V, 4);
    policy.NoteReadyNode(exported);
    EXPECT_TRUE(exported->instruction->TestFlag(IRF_GROUP_START));
    EXPECT_EQ(policy.clauseState, UnifiedSchedPolicy::NO_CLAUSE);
    SchedNode* after = Issued(OP_FETCHTEXTUREMAP, 5);
    policy.NoteReadyNode(after);
    EXPECT_TRUE(after->instruction->TestFlag(IRF_GROUP_START));

    SchedNode* alu = Issued(OP_ADD_V, 6);
    policy.NoteReadyNode(alu);
    EXPECT_EQ(policy.clauseState, UnifiedSchedPolicy::ALU_CLAUSE);
    EXPECT_EQ(policy.State(), 6);
    EXPECT_FALSE(alu->instruction->TestFlag(IRF_GROUP_START)) << "the ALU model marks its own clause starts";
    EXPECT_FALSE(policy.IsMemoryAccess(tc.NewInst(OP_STORE)));
    EXPECT_TRUE(policy.IsOrderedAccess(tc.NewInst(OP_STORE)));
}

}  // namespace

namespace {

class DotConversionTest : public BundleModelTest {
protected:
    // The literal value source i reads through byte c, or 0xdead when it reads no literal load.
    uint32_t LiteralRead(IRInst* inst, int32_t i, int32_t c) {
        IRInst* load = inst->SourceDef(i);
        if (!load || load->Opcode() != OP_IR_LOAD_CONST) return 0xdead;
        return load->LiteralValue(inst->SwizzleByte(i, c));
    }
    // Byte c of source i's swizzle, with every other byte unused.
    bool ReadsOnly(IRInst* inst, int32_t i, int32_t c, uint32_t select) {
        for (int32_t k = 0; k < 4; ++k) {
            if (inst->SwizzleByte(i, k) != (k == c ? select : 4u)) return false;
        }
        return true;
    }
};

TEST_F(DotConversionTest, Dot3PadsItsFourthProductWithMinusZeroTimesZero) {
    tc.cfg()->flags |= CFG_SSA;
    IRInst* a = Value(1);
    IRInst* b = Value(2);
    IRInst* dot = tc.NewInst(OP_DOT3_V);
    dot->SetOperandRegNumber(0, 9, RK_R);
    dot->ops[0].select = kX;
    dot->StoreSourceDef(1, a, tc.compiler());
    dot->StoreSourceDef(2, b, tc.compiler());
    dot->SetSwizzle(1, Sw(0, 1, 2, 3));
    dot->SetSwizzle(2, Sw(2, 1, 0, 3));  // b read as z, y, x
    dot->SetSourceNeg(2, true);
    dot->saturate = 1;
    tc.cfg()->entryBlock->Append(dot);
    const int32_t oldId = dot->id;
    ASSERT_TRUE(model->ConvertDotToEightSource(dot));
    EXPECT_EQ(dot->Opcode(), OP_DOT4_8S);
    EXPECT_NE(dot->id, oldId);
    EXPECT_EQ(dot->srcCount, 8);
    const uint32_t bSelects[3] = {2, 1, 0};
    for (int32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(dot->SourceDef(2 * c + 1), a) << c;
        EXPECT_EQ(dot->SourceDef(2 * c + 2), b) << c;
        EXPECT_TRUE(ReadsOnly(dot, 2 * c + 1, c, static_cast<uint32_t>(c))) << c;
        EXPECT_TRUE(ReadsOnly(dot, 2 * c + 2, c, bSelects[c])) << c;
        EXPECT_TRUE(dot->SourceNeg(2 * c + 2)) << "modifiers stay with their source";
        EXPECT_FALSE(dot->SourceNeg(2 * c + 1));
    }
    EXPECT_EQ(LiteralRead(dot, 7, 3), 0x80000000u) << "-0.0 through w";
    EXPECT_EQ(LiteralRead(dot, 8, 3), 0u);
    for (int32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(dot->SwizzleByte(7, c), 4u);
        EXPECT_EQ(dot->SwizzleByte(8, c), 4u);
    }
    EXPECT_EQ(dot->ops[0].number, 9);
    EXPECT_EQ(dot->ops[0].select, kX);
    EXPECT_EQ(dot->saturate, 1);
}

TEST_F(DotConversionTest, Dot4UsesEveryPairAndDot2AddItsAddend) {
    tc.cfg()->flags |= CFG_SSA;
    IRInst* a = Value(1);
    IRInst* b = Value(2);
    IRInst* c3 = Value(3);
    IRInst* dot4 = tc.NewInst(OP_DOT4_ieee);
    dot4->StoreSourceDef(1, a, tc.compiler());
    dot4->StoreSourceDef(2, b, tc.compiler());
    tc.cfg()->entryBlock->Append(dot4);
    ASSERT_TRUE(model->ConvertDotToEightSource(dot4));
    EXPECT_EQ(dot4->Opcode(), OP_DOT4IEEE_8S);
    for (int32_t i = 1; i <= 8; ++i) EXPECT_EQ(dot4->SourceDef(i), i % 2 ? a : b) << i;

    IRInst* d2 = tc.NewInst(OP_DOT2ADD_V);
    d2->StoreSourceDef(1, a, tc.compiler());
    d2->StoreSourceDef(2, b, tc.compiler());
    d2->StoreSourceDef(3, c3, tc.compiler());
    d2->SetSwizzle(3, Sw(1, 1, 1, 1));
    tc.cfg()->entryBlock->Append(d2);
    ASSERT_TRUE(model->ConvertDotToEightSource(d2));
    EXPECT_EQ(d2->SourceDef(5), c3);
    EXPECT_TRUE(ReadsOnly(d2, 5, 2, 1)) << "the addend's channel through z";
    EXPECT_EQ(LiteralRead(d2, 6, 2), 0x3F800000u) << "times 1.0";
    EXPECT_EQ(LiteralRead(d2, 7, 3), 0x80000000u);
    EXPECT_FALSE(model->ConvertDotToEightSource(tc.NewInst(OP_ADD_V)));
}

}  // namespace

namespace {

class VertexModelTest : public SchedModelTest {
protected:
    void SetUp() override {
        SchedModelTest::SetUp();
        tc.opcodeTable = scOpcodeTable(OpcodeUnit::Vertex);
    }
    IRInst* Def(int32_t kind, int32_t number) {
        IRInst* d = tc.NewInst(OP_MOV_V);
        d->SetOperandRegNumber(0, number, kind);
        return d;
    }
    // opcode writing `dest` (kind R unless given) from the given definitions.
    IRInst* Op(int32_t opcode, std::initializer_list<IRInst*> srcs, int32_t destKind = RK_R, WriteMask mask = kX) {
        IRInst* inst = tc.NewInst(opcode);
        inst->SetOperandRegNumber(0, 40, destKind);
        inst->ops[0].select = mask;
        int32_t i = 1;
        for (IRInst* d : srcs) {
            inst->StoreSourceDef(i, d, tc.compiler());
            inst->SetOperandRegNumber(i, d->ops[0].number, d->DestKind());
            inst->SetSwizzle(i++, kXXXX);
        }
        return inst;
    }
};

TEST_F(VertexModelTest, ReadPortsDecideWhatFitsAGroup) {
    VertexSchedModel m(tc.compiler());
    IRInst* mad = Op(OP_MULADD_V, {Def(RK_R, 1), Def(RK_R, 2), Def(RK_R, 3)});
    EXPECT_EQ(m.IssueClass(mad), SCHED_BOTH);
    EXPECT_TRUE(m.CanJoinGroup(mad)) << "three temporaries are allowed for a multiply-add";
    IRInst* add = Op(OP_ADD_V, {Def(RK_C, 4), Def(RK_C, 5)});
    EXPECT_EQ(m.IssueClass(add), SCHED_VECTOR);
    EXPECT_FALSE(m.CanJoinGroup(add)) << "one constant port cannot read two constants";
    IRInst* same = Op(OP_ADD_V, {Def(RK_C, 4), Def(RK_C, 4)});
    EXPECT_TRUE(m.CanJoinGroup(same));

    // A vector instruction and a scalar one writing Rt share a group; a second vector does not fit.
    IRInst* vec = Op(OP_ADD_V, {Def(RK_R, 1), Def(RK_C, 4)});
    ASSERT_TRUE(m.CanJoinGroup(vec));
    m.PlaceInGroup(vec);
    IRInst* scalar = Op(OP_RECIP_IEEE, {Def(RK_R, 2)}, RK_RT);
    EXPECT_EQ(m.IssueClass(scalar), SCHED_SCALAR);
    EXPECT_TRUE(m.CanJoinGroup(scalar));
    EXPECT_FALSE(m.CanJoinGroup(Op(OP_RECIP_IEEE, {Def(RK_R, 2)}))) << "a scalar result beside a vector one goes to Rt";
    EXPECT_FALSE(m.CanJoinGroup(Op(OP_ADD_V, {Def(RK_R, 1), Def(RK_R, 1)})));
    EXPECT_FALSE(m.CanJoinGroup(Op(OP_RECIP_IEEE, {Def(RK_C, 7)}, RK_RT))) << "the constant port already reads C4";
    m.PlaceInGroup(scalar);
    EXPECT_TRUE(m.IsGroupFull());
    m.ResetGroup();
    EXPECT_TRUE(m.IsGroupEmpty());
    EXPECT_EQ(m.GroupWidth(), 2);
}

TEST_F(VertexModelTest, IssueClassesAndEitherHalves) {
    VertexSchedModel m(tc.compiler());
    tc.options.reset(45);
    IRInst* a = Def(RK_R, 1);
    const struct {
        IRInst* inst;
        int32_t cls;
    } rows[] = {
        {Op(OP_LIT_V, {a}), SCHED_BOTH},
        {Op(OP_RECIP_IEEE, {a}), SCHED_SCALAR},
        {Op(OP_RECIP_IEEE, {a}, RK_R, SC_MASK_ALL), SCHED_BOTH},  // a scalar opcode writing four channels
        {Op(OP_POW, {a, Def(RK_R, 2)}), SCHED_BOTH},
        {Op(OP_SIN, {a}), SCHED_BOTH},
        {Op(OP_scalar_MUL, {a, a}), SCHED_SCALAR},              // one definition
        {Op(OP_scalar_MUL, {a, Def(RK_R, 2)}), SCHED_BOTH},     // two unplaced temporaries, option 45 off
    };
    for (const auto& r : rows) EXPECT_EQ(m.IssueClass(r.inst), r.cls) << r.inst->Opcode();
    // With the scheduler choosing registers, two block-local temporaries can share one.
    tc.options.set(45);
    EXPECT_EQ(m.IssueClass(Op(OP_scalar_MUL, {a, Def(RK_R, 2)})), SCHED_SCALAR);
    // A multiply takes either half only as a square, where MUL_V (0.0 whenever a factor is 0.0)
    // and the math unit's IEEE MUL agree.
    const struct {
        IRInst* inst;
        bool either;
    } halves[] = {
        {Op(OP_MOV_V, {a}), true},
        {Op(OP_MOV_V, {a}, RK_R, SC_MASK_ALL), false},
        {Op(OP_MUL_V, {a, a}), true},
        {Op(OP_scalar_MUL, {a, a}, RK_RT), true},
        {Op(OP_MUL_V, {a, Def(RK_R, 2)}), false},  // 0.0 x infinity: 0.0 here, NaN on the math unit
        {Op(OP_scalar_MUL, {a, Def(RK_R, 2)}, RK_RT), false},
        {Op(OP_MUL_V, {a, Def(RK_C, 2)}), false},
        {Op(OP_ADD_V, {a, a}), false},
    };
    for (const auto& h : halves) EXPECT_EQ(m.IsEitherHalf(h.inst), h.either) << h.inst->Opcode();
    IRInst* crossed = Op(OP_MUL_V, {a, a});
    crossed->SetSwizzle(2, Sw(1, 1, 1, 1));
    EXPECT_FALSE(m.IsEitherHalf(crossed)) << "x times y of one value";
    IRInst* absolute = Op(OP_MUL_V, {a, a});
    absolute->SetSourceAbs(2, true);
    EXPECT_FALSE(m.IsEitherHalf(absolute)) << "-0.0 times +0.0 is -0.0 in IEEE";
}

}  // namespace

namespace {

class ResultChannelTest : public BundleModelTest {
protected:
    SchedNode* NodeFor(IRInst* inst) {
        SchedNode* n = new (tc.IrPassArena()) SchedNode();
        n->instruction = inst;
        return n;
    }
    SchedEdge* Edge(SchedNode* from, SchedNode* to, int32_t operand, int32_t kind = SCHED_EDGE_DATA) {
        SchedEdge* e = static_cast<SchedEdge*>(tc.IrPassArena()->AllocZeroed(1, sizeof(SchedEdge)));
        e->from = from;
        e->to = to;
        e->kind = kind;
        e->operand = operand;
        e->channels[0] = 1;
        if (!from->successors) from->successors = new (tc.IrPassArena()) GrowArray(tc.IrPassArena(), 2);
        from->successors->Push(reinterpret_cast<GrowArray::Word>(e));
        return e;
    }
};

TEST_F(ResultChannelTest, SingleChannelResultMovesToTheLeastLoadedChannel) {
    IRInst* add = Op(OP_ADD_V, kX, 5);
    add->SetSwizzle(1, Sw(0, 4, 4, 4));
    add->SetSwizzle(2, Sw(1, 4, 4, 4));
    IRInst* reader = Op(OP_MUL_V, SC_MASK_ALL, 6);
    reader->StoreSourceDef(1, add, tc.compiler());
    reader->SetSwizzle(1, Sw(0, 0, 0, 0));
    SchedNode* n = NodeFor(add);
    SchedNode* r = NodeFor(reader);
    Edge(n, r, 1);
    model->channelWrites[0] = 3;
    model->channelWrites[1] = 1;
    model->channelWrites[2] = 0;
    model->channelWrites[3] = 0;
    model->ChooseResultChannel(n);
    // z is the lowest of the least-loaded channels: the add now computes z from the sources' old x.
    EXPECT_EQ(add->ops[0].select, Mask(false, false, true, false));
    EXPECT_EQ(add->Swizzle(1), Sw(4, 4, 0, 4));
    EXPECT_EQ(add->Swizzle(2), Sw(4, 4, 1, 4));
    EXPECT_EQ(reader->Swizzle(1), Sw(2, 2, 2, 2)) << "the reader follows";
    EXPECT_EQ(model->channelWrites[2], 1);
    EXPECT_EQ(model->channelWrites[0], 3);

    // A value that a partial write extends keeps its channel.
    IRInst* kept = Op(OP_ADD_V, kX, 7);
    SchedNode* k = NodeFor(kept);
    Edge(k, NodeFor(Op(OP_MOV_V, Mask(false, true, false, false), 8)), 2, SCHED_EDGE_CHANNEL);
    model->ChooseResultChannel(k);
    EXPECT_EQ(kept->ops[0].select, kX);
    // So does one read across blocks.
    IRInst* shared = Op(OP_ADD_V, kX, 9);
    shared->SetFlag(5);
    model->ChooseResultChannel(NodeFor(shared));
    EXPECT_EQ(shared->ops[0].select, kX);
}

TEST_F(ResultChannelTest, EitherHalfTakesAFreeChannelWhenItsOwnIsTaken) {
    tc.options.reset(47);
    ASSERT_TRUE(Join(Op(OP_ADD_V, kX, 9)));
    // An x result read by an ALU reader moves to y, the first free channel it does not use.
    IRInst* add = Op(OP_ADD_V, kX, 5);
    add->liveChannels = scFlags(true, false, false, false);
    IRInst* reader = Op(OP_MUL_V, SC_MASK_ALL, 6);
    reader->StoreSourceDef(1, add, tc.compiler());
    reader->SetSwizzle(1, kXXXX);
    SchedNode* n = NodeFor(add);
    Edge(n, NodeFor(reader), 1);
    EXPECT_EQ(model->PlaceEitherHalf(n), n);
    EXPECT_EQ(add->ops[0].select, Mask(false, true, false, false));
    EXPECT_EQ(reader->Swizzle(1), Sw(1, 1, 1, 1));

    // An eight-source dot product reading y in three of its pairs rules y out: the value goes to z.
    IRInst* second = Op(OP_ADD_V, kX, 7);
    IRInst* dot = Op(OP_DOT4_8S, kX, 8);
    for (int32_t j = 1; j <= 8; ++j) {
        dot->StoreSourceDef(j, j == 1 ? second : Value(1), tc.compiler());
        dot->SetOperandRegNumber(j, 1, RK_R);
        dot->SetSwizzle(j, j <= 6 ? Sw(1, 1, 1, 1) : kXXXX);
    }
    SchedNode* s = NodeFor(second);
    Edge(s, NodeFor(dot), 1);
    EXPECT_EQ(model->PlaceEitherHalf(s), s);
    EXPECT_EQ(second->ops[0].select, Mask(false, false, true, false));

    // An export's source keeps its channel: with x taken it issues in t, still writing x.
    IRInst* exported = Op(OP_ADD_V, kX, 10);
    IRInst* exp = tc.NewInst(OP_EXPORT_V);
    exp->StoreSourceDef(1, exported, tc.compiler());
    SchedNode* e = NodeFor(exported);
    Edge(e, NodeFor(exp), 1);
    EXPECT_EQ(model->PlaceEitherHalf(e), e);
    EXPECT_EQ(exported->ops[0].select, kX);
    EXPECT_TRUE(exported->TestFlag(IRF_IN_T));
    ASSERT_TRUE(Join(exported));
    // With t taken as well, nothing is placed.
    IRInst* late = Op(OP_ADD_V, kX, 13);
    SchedNode* l = NodeFor(late);
    Edge(l, NodeFor(exp), 1);
    EXPECT_EQ(model->PlaceEitherHalf(l), nullptr);
    EXPECT_FALSE(late->TestFlag(IRF_IN_T));

    // A two-channel result is placed only where all its channels are free.
    EXPECT_EQ(model->PlaceEitherHalf(NodeFor(Op(OP_ADD_V, Mask(true, true, false, false), 11))), nullptr);
    SchedNode* zw = NodeFor(Op(OP_ADD_V, Mask(false, false, true, true), 12));
    EXPECT_EQ(model->PlaceEitherHalf(zw), zw);
}

}  // namespace

namespace {

class SourceCopyTest : public BundleModelTest {
protected:
    void SetUp() override {
        BundleModelTest::SetUp();
        tc.cfg()->flags |= CFG_SSA;
        block = tc.NewBlock();
    }
    IRInst* Placed(IRInst* inst) {
        block->Append(inst);
        return inst;
    }
    IRInst* Reading(int32_t opcode, std::initializer_list<IRInst*> srcs) {
        IRInst* inst = tc.NewInst(opcode);
        inst->SetOperandRegNumber(0, 20, RK_R);
        int32_t i = 1;
        for (IRInst* d : srcs) {
            inst->StoreSourceDef(i, d, tc.compiler());
            d->AddUse(tc.cfg()->useEpoch);
            inst->SetOperandRegNumber(i, d->ops[0].number, d->DestKind());
            inst->SetSwizzle(i++, Sw(0, 1, 2, 3));
        }
        return Placed(inst);
    }
    Block* block = nullptr;
};

TEST_F(SourceCopyTest, UnencodableSourcesReadACopy) {
    IRInst* a = Placed(Value(1));
    IRInst* b = Placed(Value(2));
    IRInst* c = Placed(Value(3));
    IRInst* mad = Reading(OP_MULADD_V, {a, b, c});
    mad->SetSourceAbs(2, true);
    mad->SetSwizzle(2, Sw(1, 1, 4, 4));
    ASSERT_TRUE(model->PrepareInstruction(mad));
    IRInst* copy = mad->SourceDef(2);
    ASSERT_NE(copy, b);
    EXPECT_EQ(copy->Opcode(), OP_MOV_V);
    EXPECT_EQ(copy->NextInst(), mad) << "placed right before its reader";
    EXPECT_EQ(copy->SourceDef(1), b);
    EXPECT_TRUE(copy->SourceAbs(1)) << "the modifier moves to the copy";
    EXPECT_FALSE(mad->SourceAbs(2));
    EXPECT_EQ(copy->ops[0].select, Mask(false, true, false, false)) << "the channels the source read";
    EXPECT_EQ(mad->Swizzle(2), Sw(1, 1, 4, 4));
    EXPECT_EQ(b->UseCount(tc.cfg()->useEpoch), 1);
    EXPECT_EQ(copy->UseCount(tc.cfg()->useEpoch), 1);
    EXPECT_EQ(mad->SourceDef(1), a);

    // Two sources carry ABS in the encoding.
    IRInst* add = Reading(OP_ADD_V, {a, b});
    add->SetSourceAbs(2, true);
    EXPECT_FALSE(model->PrepareInstruction(add));

    // A swizzled store and an exported constant read copies too.
    IRInst* store = Reading(OP_STORE, {a, b});
    store->SetSwizzle(1, Sw(0, 0, 0, 0));
    EXPECT_TRUE(model->PrepareInstruction(store));
    EXPECT_EQ(store->SourceDef(1)->Opcode(), OP_MOV_V);
    IRInst* constant = tc.NewInst(OP_MOV_V);
    constant->SetOperandRegNumber(0, 4, RK_C);
    Placed(constant);
    IRInst* exported = Reading(OP_EXPORT_V, {constant});
    EXPECT_TRUE(model->PrepareInstruction(exported));
    EXPECT_NE(exported->SourceDef(1), constant);

    // An index read of an index read, and a vertex fetch addressed by the thread-block index,
    // read general registers.
    auto projection = [&](int32_t kind, IRInst* from) {
        IRInst* p = Reading(OP_IR_PROJECTION, {from});
        p->SetOperandRegNumber(0, 0, kind);
        return p;
    };
    IRInst* tbi = projection(RK_TBI, a);
    IRInst* nested = projection(RK_CBI, tbi);
    EXPECT_TRUE(model->PrepareInstruction(nested));
    EXPECT_EQ(nested->SourceDef(1)->Opcode(), OP_MOV_V);
    EXPECT_EQ(nested->SourceDef(1)->SourceDef(1), tbi);
    IRInst* vfetch = Reading(OP_FETCHVERTEX, {tbi});
    EXPECT_TRUE(model->PrepareInstruction(vfetch));
    EXPECT_EQ(vfetch->SourceDef(1)->Opcode(), OP_MOV_V);
    IRInst* plain = Reading(OP_FETCHVERTEX, {a});
    EXPECT_FALSE(model->PrepareInstruction(plain));
}

// A literal source of a fetch word that names its sources by register reads a copy; only a memory
// read's index, which folds into the word's array base, stays a literal. (A sample_g whose x
// gradient stayed a literal had its set-up word read the literal's constant register as a GPR.)
TEST_F(SourceCopyTest, LiteralFetchSourcesAreCopiedUnlessTheWordFoldsThem) {
    IRInst* coord = Placed(Value(1));
    IRInst* lit = Placed(tc.IntLiteral(0x3E800000u, 0, 0, 0));  // 0.25 in x
    const struct {
        int32_t opcode;
        int32_t sources;
        bool copies2, copies3;
    } rows[] = {
        {OP_SAMPLE_G, 3, true, true},     // both gradients
        {OP_SAMPLE_CA, 2, true, false},   // the texel offsets
        {OP_CB_LOAD, 2, true, false},     // a constant-buffer index comes from a register
        {OP_LOAD, 2, false, false},       // a memory read's index folds
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.opcode);
        IRInst* fetch = row.sources == 3 ? Reading(row.opcode, {coord, lit, lit}) : Reading(row.opcode, {coord, lit});
        EXPECT_EQ(model->PrepareInstruction(fetch), row.copies2 || row.copies3);
        EXPECT_EQ(fetch->SourceDef(1), coord);
        for (int32_t i = 2; i <= row.sources; ++i) {
            const bool copies = i == 2 ? row.copies2 : row.copies3;
            IRInst* def = fetch->SourceDef(i);
            EXPECT_EQ(def != lit, copies) << "source " << i;
            if (copies) {
                EXPECT_EQ(def->Opcode(), OP_MOV_V) << "source " << i;
                EXPECT_EQ(def->SourceDef(1), lit) << "source " << i;
                EXPECT_TRUE(scRegKindIsGpr(def->DestKind())) << "source " << i;
            }
        }
    }
}

// A memory access reads its address from channel x. A literal address whose selected channel
// holds what channel x holds is read through x (swizzle 0); one whose selected channel holds
// another value, and a constant register read through y, read copies (channel x of the literal
// would be a different address).
TEST_F(SourceCopyTest, ConstantAddressesOfMemoryAccessesReadChannelX) {
    IRInst* memory = Placed(Value(1));
    IRInst* uniform = Placed(tc.IntLiteral(2, 2, 2, 2));
    IRInst* mixed = Placed(tc.IntLiteral(2, 5, 7, 9));
    IRInst* constant = tc.NewInst(OP_MOV_V);
    constant->SetOperandRegNumber(0, 4, RK_C);
    Placed(constant);
    const struct {
        const char* name;
        IRInst* address;
        uint32_t swizzle;
        bool copies;
        uint32_t after;  // the address swizzle left when nothing is copied
    } rows[] = {
        {"uniform literal through y", uniform, Sw(1, 1, 1, 1), false, 0},
        {"literal through x, y, z, w", mixed, Sw(0, 1, 2, 3), false, 0},
        {"x alone stays", mixed, Sw(0, 4, 4, 4), false, Sw(0, 4, 4, 4)},
        {"another channel of a literal", mixed, Sw(1, 1, 1, 1), true, 0},
        {"a constant register through y", constant, Sw(1, 1, 1, 1), true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        IRInst* load = Reading(OP_LOAD, {memory, row.address});
        load->SetSwizzle(2, row.swizzle);
        model->PrepareInstruction(load);
        EXPECT_EQ(load->SourceDef(2) != row.address, row.copies);
        if (row.copies) {
            EXPECT_EQ(load->SourceDef(2)->Opcode(), OP_MOV_V);
            EXPECT_EQ(load->SourceDef(2)->SourceDef(1), row.address);
        } else {
            EXPECT_EQ(load->Swizzle(2), row.after);
        }
    }
}

// A vertex shader's export whose output register the client's export map lists is also written to
// memory by a stream-out word, which takes the register as it is: the export's selects move into a
// copy, and the export reads the copy's channels in place. Outputs the map does not list, and other
// stages, keep their selects; an exported constant under the map takes one copy, not two.
TEST_F(SourceCopyTest, StreamedOutExportsReadTheirSelectsThroughACopy) {
    std::vector<uint32_t> settings(302, 0);
    settings[SC_SETTINGS_EXPORT_MAP] = 1;
    const uint32_t entry[4] = {3, 0, 0, 0xF};  // output 3 streams out at 0, all channels
    for (uint32_t w = 0; w < 4; ++w) settings[SC_SETTINGS_EXPORT_MAP_ENTRIES + w] = entry[w];
    CompileRequest request{};
    request.settings = settings.data();
    tc.clientRequest = &request;
    IRInst* value = Placed(Value(1));
    IRInst* constant = tc.NewInst(OP_MOV_V);
    constant->SetOperandRegNumber(0, 4, RK_C);
    Placed(constant);
    // Selects y, x, then the constants 0.0 and 1.0 (bytes 4 and 5 name no channel).
    const uint32_t selects = Sw(1, 0, 4, 5);
    const struct {
        const char* name;
        uint32_t stageFlags;
        int32_t output;
        IRInst* source;
        bool copies;
    } rows[] = {
        {"listed output", CFG_VERTEX, 3, value, true},
        {"listed output of a constant", CFG_VERTEX, 3, constant, true},
        {"output not listed", CFG_VERTEX, 2, value, false},
        {"listed output, not a vertex shader", CFG_PIXEL, 3, value, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        tc.cfg()->flags = (tc.cfg()->flags & ~(CFG_VERTEX | CFG_PIXEL)) | row.stageFlags;
        IRInst* exported = Reading(OP_EXPORT_V, {row.source});
        exported->ops[0].number = row.output;
        exported->SetSwizzle(1, selects);
        model->PrepareInstruction(exported);
        IRInst* read = exported->SourceDef(1);
        if (!row.copies) {
            EXPECT_EQ(read, row.source);
            EXPECT_EQ(exported->Swizzle(1), selects);
            continue;
        }
        ASSERT_NE(read, row.source);
        EXPECT_EQ(read->Opcode(), OP_MOV_V);
        EXPECT_EQ(read->SourceDef(1), row.source) << "one copy, reading the value itself";
        EXPECT_EQ(read->ops[0].select, Mask(true, true, false, false)) << "the channels the export takes from the value";
        EXPECT_EQ(read->Swizzle(1) & 0xFFFF, Sw(1, 0, 4, 4) & 0xFFFF) << "x from y, y from x";
        EXPECT_EQ(exported->Swizzle(1), Sw(0, 1, 4, 5)) << "in place, the constants' selects kept";
    }
    tc.clientRequest = nullptr;
}

// A unit with the unified units' two constant windows of up to 32 elements.
class WindowedTarget final : public UnitTargetCommon {
public:
    using UnitTargetCommon::UnitTargetCommon;
    int32_t OpcodeCount() override { return scOpcodeTable(OpcodeUnit::Unified).count; }
    const OpcodeTableEntry* OpcodeTable() override { return scOpcodeTable(OpcodeUnit::Unified).rows; }
    int32_t ConstantWindowCount() override { return 2; }
    int32_t ConstantLineSize() override { return 32; }
};

// Constants read from a buffer (kc projections: buffer register 0, element in PW_KC_INDEX) and
// indexed sources one instruction cannot read as they are.
TEST_F(SourceCopyTest, BufferConstantsAndIndexedSourcesAnInstructionCannotReadAsTheyAre) {
    WindowedTarget unit(tc.compiler());
    Target* const plain = tc.target;
    tc.target = model->target = &unit;
    auto constant = [&](uint32_t element, Block* in) {
        IRInst* p = tc.NewInst(OP_IR_PROJECTION);
        p->SetOperandRegNumber(0, p->id, RK_KC);
        p->SetOperandRegNumber(1, 0, 66);
        p->srcCount = 1;
        p->payload[PW_KC_INDEX] = element;
        in->Append(p);
        return p;
    };
    // Read in another block: a projection of its own right before the reader, of the same element.
    Block* other = tc.NewBlock();
    IRInst* far = constant(5, other);
    IRInst* add = Reading(OP_ADD_V, {Placed(Value(1)), far});
    EXPECT_FALSE(model->PrepareInstruction(add)) << "a projection is not a copy";
    IRInst* near = add->SourceDef(2);
    ASSERT_NE(near, far);
    EXPECT_TRUE(near->IsKcProjection());
    EXPECT_EQ(near->block, block);
    EXPECT_EQ(near->NextInst(), add);
    EXPECT_EQ(near->payload[PW_KC_INDEX], 5u);
    EXPECT_EQ(near->ops[1].number, 0);

    // Elements 1, 40 and 80 of one buffer: a window holds 16 or 32 elements from a multiple of 16,
    // so 1 opens [0, 16) and 40 opens [32, 48); with the unit's two windows taken, 80 reads a copy.
    IRInst* e1 = constant(1, block);
    IRInst* e40 = constant(40, block);
    IRInst* e80 = constant(80, block);
    IRInst* mad = Reading(OP_MULADD_V, {e1, e40, e80});
    EXPECT_TRUE(model->PrepareInstruction(mad));
    EXPECT_EQ(mad->SourceDef(1), e1);
    EXPECT_EQ(mad->SourceDef(2), e40);
    ASSERT_NE(mad->SourceDef(3), e80);
    EXPECT_EQ(mad->SourceDef(3)->Opcode(), OP_MOV_V);
    EXPECT_EQ(mad->SourceDef(3)->SourceDef(1), e80);
    // Elements 1 and 20 share one window grown to [0, 32).
    IRInst* e20 = constant(20, block);
    IRInst* mad2 = Reading(OP_MULADD_V, {e1, e20, e40});
    EXPECT_FALSE(model->PrepareInstruction(mad2));

    // Indexed sources: a loop-counted one (CLI) after one indexed through the buffer index (TBI)
    // reads a copy; two through the buffer index agree only on the same value and select.
    IRInst* value = Placed(Value(2));
    auto indexed = [&](int32_t kind, uint32_t select) {
        IRInst* p = tc.NewInst(OP_MOV_V);
        p->SetOperandRegNumber(0, 7, kind);
        p->StoreSourceDef(1, value, tc.compiler());
        p->SetOperandRegNumber(1, 2, RK_R);
        p->SetSwizzle(1, select);
        return Placed(p);
    };
    const struct {
        const char* name;
        int32_t firstKind, secondKind;
        uint32_t secondSelect;
        bool copies;
    } rows[] = {
        {"the buffer index, then the loop counter", RK_TBI, 45, kXXXX, true},
        {"the buffer index twice, one select", RK_TBI, RK_TBI, kXXXX, false},
        {"the buffer index twice, two selects", RK_TBI, RK_TBI, Sw(1, 1, 1, 1), true},
        {"the loop counter twice", 45, 45, Sw(1, 1, 1, 1), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        IRInst* a = indexed(row.firstKind, kXXXX);
        IRInst* b = indexed(row.secondKind, row.secondSelect);
        IRInst* sub = Reading(OP_ADD_V, {a, b});
        EXPECT_EQ(model->PrepareInstruction(sub), row.copies);
        EXPECT_EQ(sub->SourceDef(1), a);
        EXPECT_EQ(sub->SourceDef(2) != b, row.copies);
    }

    // A partial write over a buffer constant takes it from a copy, still as its previous value.
    IRInst* partial = Reading(OP_MOV_V, {Placed(Value(3))});
    partial->ops[0].select = Mask(true, false, false, false);
    partial->SetPreviousValue(e1, false, tc.compiler());
    EXPECT_TRUE(model->PrepareInstruction(partial));
    const IRInst* prev = partial->PreviousValueDef();
    ASSERT_NE(prev, e1);
    EXPECT_EQ(prev->Opcode(), OP_MOV_V);
    EXPECT_EQ(prev->SourceDef(1), e1);
    EXPECT_TRUE(partial->TestFlag(IRF_PREVIOUS_VALUE));
    tc.target = model->target = plain;
}

// A unit with the constant pair rule.
class PairRuleTarget final : public UnitTargetCommon {
public:
    using UnitTargetCommon::UnitTargetCommon;
    int32_t OpcodeCount() override { return scOpcodeTable(OpcodeUnit::Unified).count; }
    const OpcodeTableEntry* OpcodeTable() override { return scOpcodeTable(OpcodeUnit::Unified).rows; }
    bool HasConstantPairRule() override { return true; }
};

// Constants an instruction alone cannot read under the pair rule: c0.x, c0.z and c1.x are three
// pairs, so a one-channel MULADD_V reads its first constant through a copy (c0.z and c1.x are two
// pairs); a four-channel one keeps its first two constant sources. Without the rule all fit.
TEST_F(SourceCopyTest, ConstantsThatCannotBeReadTogetherAreCopied) {
    PairRuleTarget pair(tc.compiler());
    auto constant = [&](int32_t n) {
        IRInst* c = tc.NewInst(OP_MOV_V);
        c->SetOperandRegNumber(0, n, RK_C);
        return Placed(c);
    };
    IRInst* c0 = constant(0);
    IRInst* c1 = constant(1);
    IRInst* c2 = constant(2);
    for (bool rule : {false, true}) {
        SCOPED_TRACE(rule ? "pair rule" : "no pair rule");
        model->target = rule ? static_cast<Target*>(&pair) : tc.target;
        IRInst* one = Reading(OP_MULADD_V, {c0, c0, c1});
        one->ops[0].select = kX;
        one->SetSwizzle(1, Sw(0, 4, 4, 4));
        one->SetSwizzle(2, Sw(2, 4, 4, 4));
        one->SetSwizzle(3, Sw(0, 4, 4, 4));
        EXPECT_EQ(model->PrepareInstruction(one), rule);
        EXPECT_EQ(one->SourceDef(1) != c0, rule);
        if (rule) {
            EXPECT_EQ(one->SourceDef(1)->SourceDef(1), c0);
        }
        EXPECT_EQ(one->SourceDef(2), c0);
        EXPECT_EQ(one->SourceDef(3), c1);

        IRInst* wide = Reading(OP_MULADD_V, {c0, c1, c2});
        EXPECT_EQ(model->PrepareInstruction(wide), rule);
        EXPECT_EQ(wide->SourceDef(1), c0);
        EXPECT_EQ(wide->SourceDef(2), c1);
        EXPECT_EQ(wide->SourceDef(3) != c2, rule);
    }
    model->target = tc.target;
}

// A fetch cannot clamp its result: it fetches into a temporary and the instruction, still read by
// its readers, becomes a clamping move of that temporary (keeping a partial write's previous value).
TEST_F(SourceCopyTest, ASaturatedFetchClampsThroughAMove) {
    IRInst* coord = Placed(Value(1));
    IRInst* before = Placed(Value(2));
    for (bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "partial" : "whole");
        IRInst* fetch = Reading(OP_FETCHTEXTUREMAP, {coord});
        fetch->saturate = 1;
        if (partial) {
            fetch->ops[0].select = kX;
            fetch->SetPreviousValue(before, false, tc.compiler());
            before->AddUse(tc.cfg()->useEpoch);
        }
        IRInst* reader = Reading(OP_ADD_V, {fetch, coord});
        const int32_t coordUses = coord->UseCount(tc.cfg()->useEpoch);
        ASSERT_TRUE(model->PrepareInstruction(fetch));
        IRInst* raw = fetch->PrevInst();
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(raw->Opcode(), OP_FETCHTEXTUREMAP);
        EXPECT_EQ(raw->saturate, 0);
        EXPECT_EQ(raw->SourceDef(1), coord);
        EXPECT_FALSE(raw->TestFlag(IRF_PREVIOUS_VALUE));
        EXPECT_NE(raw->ops[0].number, 20);
        EXPECT_EQ(fetch->Opcode(), OP_MOV_V);
        EXPECT_EQ(fetch->saturate, 1);
        EXPECT_EQ(fetch->SourceDef(1), raw);
        EXPECT_EQ(fetch->ops[0].number, 20);
        EXPECT_EQ(fetch->ops[0].select, partial ? kX : SC_MASK_ALL);
        EXPECT_EQ(fetch->TestFlag(IRF_PREVIOUS_VALUE), partial);
        if (partial) {
            EXPECT_EQ(fetch->PreviousValueDef(), before);
        }
        EXPECT_EQ(reader->SourceDef(1), fetch);
        EXPECT_EQ(raw->UseCount(tc.cfg()->useEpoch), 1);
        EXPECT_EQ(coord->UseCount(tc.cfg()->useEpoch), coordUses) << "the fetch's read moved, none was added";
    }
}

}  // namespace
