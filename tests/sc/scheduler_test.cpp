// The list scheduler over single blocks: program order without reordering, ALU groups filled by
// the unified model, dependences across groups, dead values, and fetch phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/bundle_sched_model.h"
#include "sc/target/issue_groups.h"
#include "sc/target/pixel_sched_model.h"
#include "sc/target/vertex_sched_model.h"
#include "sc/target/sched_model.h"
#include "sc/target/scheduler.h"
#include "sc/target/target.h"
#include "sc/target/unit_targets.h"
#include "sc/compiler.h"
#include "support/ir_dump.h"
#include "support/ir_harness.h"
#include "support/ir_interp.h"
#include "support/ir_verify.h"
#include "support/ir_gen.h"
#include "support/ir_test_compiler.h"
#include "sched_block_fixture.h"

namespace {

constexpr WriteMask Mask(int32_t c) { return 0x01010101u & ~(1u << (8 * c)); }

class SchedulerTest : public kivtest::UnifiedSchedBlocks {
protected:
    void SetUp() override { Fresh(0); }
    void Fresh(uint32_t cfgFlags) {
        BeginBlocks(cfgFlags);
        tc.options.reset(45);  // registers are left to the allocator
        MakeScheduler();
    }
    // A new shader with fresh blocks and scheduler, keeping the model and the options.
    void Restart() {
        BeginBlocks(0);
        MakeScheduler(false);
    }
    IRInst* Fetch(IRInst* coord) { return Add(OP_FETCHTEXTUREMAP, SC_MASK_ALL, {coord}); }
};

TEST_F(SchedulerTest, WithoutReorderingProgramOrderStays) {
    tc.options.reset(44);
    IRInst* a = Exported(Add(OP_ADD_V, Mask(0), {outside, outside}));
    IRInst* b = Exported(Add(OP_ADD_V, Mask(1), {outside, outside}));
    IRInst* c = Exported(Add(OP_ADD_V, Mask(2), {outside, outside}));
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Order(), (std::vector<IRInst*>{a, b, c}));
    EXPECT_EQ(Groups(), (std::vector<int32_t>{0, 1, 2})) << "each order link waits one group";
    EXPECT_TRUE(tc.cfg()->flags & 0x80000);
}

// With options 44 and 86 the fixed-register writes that fit one group are held back and issue
// together after the rest of the block (the second pixel generation's model: a vector half for
// x, y, z and a scalar half for w). p (xyz of r2) is ready at once, q (w of r3) after the chain
// a -> b of scalar work: without pre-grouping p takes the vector half beside a in group 0, b is
// group 1 and q group 2; with it a and b keep their groups and p waits for q, both in group 2.
TEST_F(SchedulerTest, PreGroupedFixedWritesIssueTogetherLast) {
    for (bool pregroup : {false, true}) {
        SCOPED_TRACE(pregroup ? "pre-grouped" : "option 86 off");
        Fresh(0);
        tc.options.set(44);
        if (pregroup) {
            tc.options.set(86);
        } else {
            tc.options.reset(86);
        }
        PixelSchedModelGen2 pixelModel(tc.compiler());
        PixelSchedPolicy pixelPolicy;
        sched = new (tc.IrPassArena()->Alloc(sizeof(Scheduler))) Scheduler(tc.compiler(), tc.cfg(), &pixelModel, &pixelPolicy);
        IRInst* a = Add(OP_ADD_V, SC_MASK_W, {outside, outside});
        IRInst* b = Add(OP_MUL_V, SC_MASK_W, {a, outside});
        IRInst* p = Exported(Add(OP_MOV_V, 0x01000000u, {outside}));
        IRInst* q = Exported(Add(OP_MOV_V, SC_MASK_W, {b}));
        for (auto [inst, reg] : {std::pair{p, 2}, std::pair{q, 3}}) {
            inst->SetOperandRegNumber(0, reg, RK_R);
            inst->SetFlag(IRF_FIXED_DEST);
            inst->SetFlag(IRF_PHYSICAL_DEST);
        }
        ASSERT_EQ(Run(), 0);
        const std::vector<IRInst*> order = Order();
        ASSERT_EQ(order.size(), 4u);
        if (pregroup) {
            EXPECT_EQ(Groups(), (std::vector<int32_t>{0, 1, 2, 2}));
            EXPECT_EQ(order[0], a);
            EXPECT_EQ(order[1], b);
            EXPECT_TRUE((order[2] == p && order[3] == q) || (order[2] == q && order[3] == p))
                << "the held-back writes share the last group";
        } else {
            EXPECT_EQ(Groups(), (std::vector<int32_t>{0, 0, 1, 2}));
            EXPECT_TRUE((order[0] == a && order[1] == p) || (order[0] == p && order[1] == a));
            EXPECT_EQ(order[2], b);
            EXPECT_EQ(order[3], q);
        }
    }
}

// Outside a fetch phase, memory work that is ready at a higher level than the ALU work starts a
// fetch phase (the ALU list is empty), but not while a local-memory read waits in the queue for
// its pop: the phase starts once the queue is empty.
TEST_F(SchedulerTest, NoFetchPhaseStartsWhileLocalMemoryReadsWaitForTheirPops) {
    Arena* arena = tc.IrPassArena();
    SchedNode fetch, read;
    fetch.instruction = Fetch(outside);
    read.instruction = Add(OP_LDS_READ, Mask(0), {outside});
    sched->memoryReady.PushBack(&fetch);
    sched->ldsQueue = new (arena) GrowArray(arena, 4);
    sched->ldsQueue->Push(reinterpret_cast<GrowArray::Word>(&read));
    sched->fetchPhase = false;
    sched->memLevelReady = 1;
    sched->aluLevelReady = 0;
    sched->UpdatePhase(1, 1);
    EXPECT_FALSE(sched->fetchPhase) << "the read's pop is still to issue";
    sched->ldsQueue->RemoveAt(0);
    sched->UpdatePhase(1, 1);
    EXPECT_TRUE(sched->fetchPhase);
    EXPECT_EQ(sched->phaseLevel, 1);
    EXPECT_EQ(sched->phaseIssued, 0);
    sched->memoryReady.Reset();
}

TEST_F(SchedulerTest, IndependentChannelsShareOneGroup) {
    tc.options.set(44);
    std::vector<IRInst*> xyzw;
    for (int32_t c = 0; c < 4; ++c) xyzw.push_back(Exported(Add(OP_ADD_V, Mask(c), {outside, outside})));
    IRInst* fifth = Exported(Add(OP_ADD_V, Mask(0), {outside, outside}));
    IRInst* sixth = Exported(Add(OP_ADD_V, Mask(0), {outside, outside}));
    ASSERT_EQ(Run(), 0);
    // Four vector positions and t in the first group; the sixth x write waits for the next.
    EXPECT_EQ(Groups(), (std::vector<int32_t>{0, 0, 0, 0, 0, 1}));
    std::vector<IRInst*> order = Order();
    EXPECT_EQ(order.back(), sixth);
    EXPECT_TRUE(fifth->TestFlag(IRF_IN_T));
    EXPECT_TRUE(order.front()->TestFlag(IRF_GROUP_START)) << "first group of the clause";
    EXPECT_EQ(scGroupHead(order[3]), order[0]);
    EXPECT_EQ(scGroupTail(order[0]), order[4]);
}

TEST_F(SchedulerTest, PreparationSplitsVectorWorkByChannel) {
    // v = a + b writes x, y and w over p and keeps z from it. Split, the pieces write x, then y,
    // then v itself w, each over the one before. A link reads of the one before only what stays:
    // the pieces' channels so far and z, which passes from p (bytes x y z w, 4 reads nothing).
    const WriteMask xyw = Mask(0) & Mask(1) & Mask(3);
    for (uint32_t option : {0u, 61u, 84u}) {
        SCOPED_TRACE(testing::Message() << "option " << option);
        Fresh(0);
        tc.options.reset(61);
        tc.options.reset(84);
        if (option) tc.options.set(option);
        IRInst* a = Add(OP_MOV_V, SC_MASK_ALL, {outside});
        IRInst* p = Add(OP_MOV_V, SC_MASK_ALL, {outside});
        IRInst* v = Add(OP_ADD_V, xyw, {a, a});
        v->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        v->SetSwizzle(2, 0x00010203u);  // a read backwards: w z y x
        v->SetPreviousValue(p, true, tc.compiler());
        v->SetSwizzle(v->srcCount, SC_SWIZZLE_IDENTITY);
        IRInst* max4 = Add(OP_MAX4_V, Mask(0) & Mask(1), {a});  // each channel the largest of all four
        max4->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        model->PrepareProgram(tc.cfg());
        if (!option) {
            EXPECT_EQ(v->PrevInst(), p) << "no split";
            EXPECT_EQ(v->ops[0].select, xyw);
            continue;
        }
        IRInst* y = v->PrevInst();
        IRInst* x = y->PrevInst();
        ASSERT_EQ(x->PrevInst(), p);
        const struct {
            IRInst* piece;
            WriteMask mask;
            uint32_t source1, source2, previous;
            IRInst* over;
        } rows[] = {{x, Mask(0), 0x04040400u, 0x04040403u, 0x04020404u, p},
                    {y, Mask(1), 0x04040104u, 0x04040204u, 0x04020400u, x},
                    {v, Mask(3), 0x03040404u, 0x00040404u, 0x04020100u, y}};
        for (const auto& r : rows) {
            SCOPED_TRACE(r.piece->id);
            EXPECT_EQ(r.piece->Opcode(), OP_ADD_V);
            EXPECT_EQ(r.piece->ops[0].select, r.mask);
            EXPECT_EQ(r.piece->SourceDef(1), a);
            EXPECT_EQ(r.piece->Swizzle(1), r.source1);
            EXPECT_EQ(r.piece->Swizzle(2), r.source2);
            EXPECT_EQ(r.piece->PreviousValueDef(), r.over);
            EXPECT_EQ(r.piece->Swizzle(r.piece->srcCount), r.previous);
        }
        EXPECT_EQ(max4->PrevInst(), v) << "a cross-channel result would change under cleared selects";
        EXPECT_EQ(max4->ops[0].select, Mask(0) & Mask(1));
    }
}

TEST_F(SchedulerTest, AnAddReadingAResultOfTheGroupWaitsForTheNextGroup) {
    // Under option 85 an ADD_V reading a vector result issues with no latency, so that the two
    // could chain; without a chain the reader in the same group would read the register as it
    // was before the group. Its free channel does not pull it in.
    for (int32_t readerChannel : {1, 3}) {
        SCOPED_TRACE(readerChannel);
        Fresh(0);
        tc.options.set(44);
        tc.options.set(85);
        IRInst* a = Add(OP_ADD_V, Mask(0), {outside, outside});
        IRInst* b = Exported(Add(OP_ADD_V, Mask(readerChannel), {a, outside}));
        ASSERT_EQ(Run(), 0);
        EXPECT_EQ(Order(), (std::vector<IRInst*>{a, b}));
        EXPECT_EQ(Groups(), (std::vector<int32_t>{0, 1}));
    }
}

TEST_F(SchedulerTest, DependentValuesIssueInLaterGroupsAndDeadOnesVanish) {
    tc.options.set(44);
    IRInst* a = Add(OP_ADD_V, Mask(0), {outside, outside});
    IRInst* dead = Add(OP_ADD_V, Mask(1), {outside, outside});
    IRInst* b = Exported(Add(OP_MUL_V, Mask(0), {a, outside}));
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Order(), (std::vector<IRInst*>{a, b}));
    EXPECT_EQ(Groups(), (std::vector<int32_t>{0, 1}));
    EXPECT_FALSE(dead->IsLive()) << "nothing reads it here or elsewhere";
}

TEST_F(SchedulerTest, FetchesGatherAndADependentFetchWaitsForTheNextPhase) {
    tc.options.set(44);
    IRInst* coord = Add(OP_ADD_V, SC_MASK_ALL, {outside, outside});
    IRInst* f1 = Fetch(coord);
    IRInst* f2 = Fetch(f1);  // reads f1's result as its coordinates
    IRInst* use = Exported(Add(OP_ADD_V, Mask(0), {f2, outside}));
    IRInst* f3 = Exported(Fetch(coord));
    ASSERT_EQ(Run(), 0);
    std::vector<IRInst*> order = Order();
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], coord);
    auto pos = [&](IRInst* i) { return std::find(order.begin(), order.end(), i) - order.begin(); };
    // f1 and f3 share the first fetch phase; f2 comes only after an ALU phase has passed.
    EXPECT_EQ(std::abs(pos(f1) - pos(f3)), 1);
    EXPECT_GT(pos(f2), pos(f3));
    EXPECT_LT(pos(f2), pos(use));
    // Dependent fetches take two fetch clauses.
    EXPECT_TRUE(order[pos(f1) < pos(f3) ? pos(f1) : pos(f3)]->TestFlag(IRF_GROUP_START));
    EXPECT_FALSE(order[pos(f1) < pos(f3) ? pos(f3) : pos(f1)]->TestFlag(IRF_GROUP_START));
    EXPECT_TRUE(f2->TestFlag(IRF_GROUP_START));
}

TEST_F(SchedulerTest, LdsReadBecomesAQueueWriteAndAPop) {
    tc.options.set(44);
    IRInst* read = Add(OP_LDS_READ, Mask(0), {outside});
    const int32_t dest = read->ops[0].number;
    IRInst* use = Exported(Add(OP_ADD_V, Mask(0), {read, outside}));
    ASSERT_EQ(Run(), 0);
    std::vector<IRInst*> order = Order();
    ASSERT_EQ(order.size(), 3u);
    IRInst* push = order[0];
    EXPECT_EQ(push->Opcode(), OP_LDS_READ);
    EXPECT_EQ(push->DestKind(), 88) << "LDS_Q";
    EXPECT_EQ(push->ops[0].number, push->id);
    EXPECT_EQ(push->ops[0].select, SC_MASK_X);
    EXPECT_EQ(push->SourceDef(1), outside) << "the address moves to the queue write";
    EXPECT_EQ(order[1], read);
    EXPECT_EQ(read->Opcode(), OP_LDS_QPOP);
    EXPECT_EQ(read->SourceDef(1), push);
    // The pop reads the queue's x into its one written channel (which may have been moved).
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(read->SwizzleByte(1, c), read->WritesChannel(c) ? 0u : 4u) << c;
    EXPECT_TRUE(read->WritesSingleChannel());
    EXPECT_EQ(read->ops[0].number, dest) << "the pop writes what the read wrote";
    EXPECT_EQ(order[2], use);
    EXPECT_EQ(use->SourceDef(1), read);
}

TEST_F(SchedulerTest, EmptyBlocksAndUnsupportedProgramsAreLeftAlone) {
    tc.options.set(44);
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(Order().empty());
    tc.options.set(45);
    EXPECT_TRUE(sched->CanSchedule()) << "registers may be assigned while scheduling";
}

TEST_F(SchedulerTest, PipelineStepEndsIncompleteWithoutWhatItNeeds) {
    tc.options.set(44);
    IRInst* a = Exported(Add(OP_ADD_V, Mask(0), {outside, outside}));
    // The test unit makes no model.
    EXPECT_EQ(tc.UnderRecovery([&] { scScheduleCfg(tc.compiler(), tc.cfg()); }), SC_ERR_PIPELINE_INCOMPLETE);
    tc.ownTarget.schedModel = model;
    tc.ownTarget.schedPolicy = &policy;
    tc.options.set(78);  // the reassociation finds nothing to do
    EXPECT_EQ(tc.UnderRecovery([&] { scScheduleCfg(tc.compiler(), tc.cfg()); }), 0);
    EXPECT_EQ(Order(), (std::vector<IRInst*>{a}));
    EXPECT_TRUE(tc.cfg()->flags & 0x80000);
    tc.ownTarget.schedModel = nullptr;
    tc.ownTarget.schedPolicy = nullptr;
}

// The pressure reordering runs before list scheduling only when option 79 is forced on (no unit
// allows it). Keys (registers an in-block tree needs less the cost of holding the result; the next
// block's readers do not count): a 0, c and d -1 each (no need, one user), b 2 (c's weight 1, then
// d's 1 more). The roots a, b seed the region as [a, b]; a goes last, b before it, then d and c:
// c, d, b, a. Without reordering in the scheduler (option 44 off) that order is what issues.
TEST_F(SchedulerTest, ThePressureReorderRunsFirstUnderOption79) {
    for (bool reorder : {false, true}) {
        Fresh(0);
        tc.ownTarget.schedModel = model;
        tc.ownTarget.schedPolicy = &policy;
        tc.options.reset(44);
        if (reorder) tc.options.set(79);
        IRInst* a = Exported(Add(OP_ADD_V, Mask(0), {outside, outside}));
        IRInst* c = Add(OP_ADD_V, Mask(0), {outside, outside});
        IRInst* d = Add(OP_MUL_V, Mask(0), {outside, outside});
        IRInst* b = Exported(Add(OP_MUL_V, Mask(0), {c, d}));
        EXPECT_EQ(tc.UnderRecovery([&] { scScheduleCfg(tc.compiler(), tc.cfg()); }), 0);
        const std::vector<IRInst*> expected = reorder ? std::vector<IRInst*>{c, d, b, a} : std::vector<IRInst*>{a, c, d, b};
        EXPECT_EQ(Order(), expected) << "option 79 " << reorder;
    }
    tc.options.reset(79);
    tc.ownTarget.schedModel = nullptr;
    tc.ownTarget.schedPolicy = nullptr;
}

// Register assignment while scheduling: a chain a -> b -> c of four-channel values, each in its
// own group. a takes r0; b issues in the group that reads a last, so r0 is still busy there and b
// takes r1; c issues a group later and reuses r0 (a's last reader went a group before). The value
// the next block reads is live across blocks and stays virtual.
TEST_F(SchedulerTest, BlockLocalValuesTakeRegistersFreedByEarlierGroups) {
    tc.options.set(44);
    tc.options.set(45);
    IRInst* a = Add(OP_ADD_V, SC_MASK_ALL, {outside, outside});
    IRInst* b = Add(OP_MUL_V, SC_MASK_ALL, {a, a});
    IRInst* c = Add(OP_ADD_V, SC_MASK_ALL, {b, outside});
    IRInst* out = Exported(Add(OP_MUL_V, SC_MASK_ALL, {c, outside}));
    const int32_t outNumber = out->ops[0].number;
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Groups(), (std::vector<int32_t>{0, 1, 2, 3}));
    for (IRInst* v : {a, b, c}) EXPECT_TRUE(v->TestFlag(IRF_PHYSICAL_DEST));
    EXPECT_EQ(a->ops[0].number, 0);
    EXPECT_EQ(b->ops[0].number, 1);
    EXPECT_EQ(c->ops[0].number, 0);
    EXPECT_EQ(b->Operand(1).number, 0) << "readers name the register";
    EXPECT_FALSE(out->TestFlag(IRF_PHYSICAL_DEST));
    EXPECT_EQ(out->ops[0].number, outNumber);
}

// Two independent x values issued together take different registers; y packs beside x in r0.
// A register written by a fixed destination, one live out of the block and partial writes are
// never the scheduler's.
TEST_F(SchedulerTest, RegistersStayClearOfFixedLiveOutAndPartialWrites) {
    tc.options.set(44);
    tc.options.set(45);
    IRInst* fixed = Add(other, OP_MOV_V, Mask(0), {outside});
    fixed->SetOperandRegNumber(0, 0, RK_R);
    fixed->SetFlag(IRF_FIXED_DEST);
    fixed->SetFlag(IRF_PHYSICAL_DEST);
    block->liveOut = scNewBitVector(4 * 64, tc.IrPassArena());
    block->liveOut->SetBit(4 * 1 + 3);  // r1.w
    IRInst* x1 = Add(OP_ADD_V, Mask(0), {outside, outside});
    IRInst* x2 = Add(OP_MUL_V, Mask(0), {outside, outside});
    IRInst* y = Add(OP_ADD_V, Mask(1), {outside, outside});
    IRInst* base = Add(OP_ADD_V, Mask(2), {outside, outside});
    IRInst* partial = Add(OP_MUL_V, Mask(3), {outside, outside, base});
    partial->SetFlag(IRF_PREVIOUS_VALUE);
    partial->SetSwizzle(3, SC_SWIZZLE_IDENTITY);
    Exported(Add(OP_DOT4_V, Mask(0), {x1, x2}));
    Exported(Add(OP_DOT4_V, Mask(0), {y, partial}));
    ASSERT_EQ(Run(), 0);
    // r0 is the fixed write's, r1 live out: the x values take r2 and r3 (either way round).
    EXPECT_EQ(x1->ops[0].number + x2->ops[0].number, 5);
    EXPECT_NE(x1->ops[0].number, x2->ops[0].number);
    EXPECT_EQ(y->ops[0].number, 2) << "fewest free channels left: packed beside x in r2";
    EXPECT_FALSE(base->TestFlag(IRF_PHYSICAL_DEST));
    EXPECT_FALSE(partial->TestFlag(IRF_PHYSICAL_DEST));
}

// Partial writes read together share a register. x, y (extending x) and z (extending y) read by
// one DOT4 form one value group: one register, every channel written once, the previous-value
// operands naming it. An unrelated y value issued while the chain is open cannot take the group's
// register although its x is the only channel written so far. A chain where a later write
// overwrites a channel of an earlier one, or reads its previous value through a moved channel,
// stays virtual.
TEST_F(SchedulerTest, PartialWritesReadTogetherShareOneRegister) {
    tc.options.reset(44);  // program order: the chain stays open while `other` issues
    tc.options.set(45);
    auto partial = [&](int32_t opcode, int32_t c, IRInst* prev, uint32_t prevSwizzle) {
        IRInst* i = Add(opcode, Mask(c), {outside, outside});
        i->SetPreviousValue(prev, true, tc.compiler());
        i->Operand(i->srcCount).select = prevSwizzle;
        return i;
    };
    IRInst* x = Add(OP_ADD_V, Mask(0), {outside, outside});
    IRInst* other = Add(OP_ADD_V, Mask(1), {outside, outside});
    IRInst* y = partial(OP_MUL_V, 1, x, SC_SWIZZLE_IDENTITY);
    IRInst* z = partial(OP_ADD_V, 2, y, SC_SWIZZLE_IDENTITY);
    Exported(Add(OP_DOT4_V, Mask(0), {z, other}))->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    // A full write overwritten in x, and a y write that keeps x from its previous value's w.
    IRInst* full = Add(OP_MUL_V, SC_MASK_ALL, {outside, outside});
    IRInst* over = partial(OP_ADD_V, 0, full, SC_SWIZZLE_IDENTITY);
    IRInst* w = Add(OP_ADD_V, Mask(3), {outside, outside});
    IRInst* moved = partial(OP_MUL_V, 1, w, 0x03020103);  // x reads w's channel w
    IRInst* both = Exported(Add(OP_DOT4_V, Mask(0), {over, moved}));
    both->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    both->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
    ASSERT_EQ(Run(), 0);
    for (IRInst* v : {x, y, z}) {
        ASSERT_TRUE(v->TestFlag(IRF_PHYSICAL_DEST)) << v->id;
        EXPECT_EQ(v->ops[0].number, x->ops[0].number) << v->id;
    }
    EXPECT_EQ(y->Operand(3).number, x->ops[0].number) << "the previous-value operand names the register";
    EXPECT_EQ(z->Operand(3).number, x->ops[0].number);
    ASSERT_TRUE(other->TestFlag(IRF_PHYSICAL_DEST));
    EXPECT_NE(other->ops[0].number, x->ops[0].number) << "y of the group's register is held for the chain";
    for (IRInst* v : {full, over, w, moved}) EXPECT_FALSE(v->TestFlag(IRF_PHYSICAL_DEST)) << v->id;

    // A local-memory read that extends a value becomes a queue pop; the pop issues when the queue
    // is served and writes y of the register the value it extends took in x.
    Fresh(0);
    tc.options.set(44);
    tc.options.set(45);
    IRInst* base = Add(OP_ADD_V, Mask(0), {outside, outside});
    IRInst* read = Add(OP_LDS_READ, Mask(1), {outside});
    read->SetPreviousValue(base, true, tc.compiler());
    read->Operand(read->srcCount).select = SC_SWIZZLE_IDENTITY;
    IRInst* sum = Exported(Add(OP_DOT4_V, Mask(0), {read, outside}));
    sum->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(read->Opcode(), OP_LDS_QPOP);
    ASSERT_TRUE(base->TestFlag(IRF_PHYSICAL_DEST));
    ASSERT_TRUE(read->TestFlag(IRF_PHYSICAL_DEST));
    EXPECT_EQ(read->ops[0].number, base->ops[0].number);
    EXPECT_EQ(read->Operand(read->srcCount).number, base->ops[0].number) << "the pop extends base in place";
    EXPECT_EQ(sum->Operand(1).number, base->ops[0].number);
    const std::vector<IRInst*> order = Order();
    const auto at = [&](IRInst* i) { return std::find(order.begin(), order.end(), i) - order.begin(); };
    EXPECT_LT(at(base), at(read));
    EXPECT_LT(at(read), at(sum));
}

// An input the unit placed in r0.x, defined in the block without a node of its own, extended in
// y and then z by two partial writes of the block that one DOT4 reads: the three form one value
// group whose register is the input's, so both partial writes are written into r0 and the
// previous-value operands and the reader name r0. The register's other channels must be free of
// anything else: when another placed input writes r0.y, when r0.y is read after the block, or when
// a copy of the input asks the allocator to coalesce them, the partial writes keep their virtual
// numbers.
TEST_F(SchedulerTest, PartialWritesOfAPlacedInputTakeItsRegister) {
    enum Variant { kAlone, kSecondInputInY, kYLiveOut, kInputCopied };
    const struct {
        Variant variant;
        const char* name;
        bool placed;
    } cases[] = {
        {kAlone, "alone", true},
        {kSecondInputInY, "r0.y holds another input", false},
        {kYLiveOut, "r0.y live out", false},
        {kInputCopied, "the input is copied", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Fresh(0);
        tc.options.set(44);
        tc.options.set(45);
        auto placedInput = [&](Block* b, int32_t c) {
            IRInst* i = Add(b, OP_IR_LOAD_VERTEX, Mask(c), {});
            i->SetOperandRegNumber(0, 0, RK_R);
            i->SetFlag(IRF_PHYSICAL_DEST);
            return i;
        };
        IRInst* in = placedInput(block, 0);
        if (k.variant == kSecondInputInY) placedInput(other, 1);
        if (k.variant == kYLiveOut) {
            block->liveOut = scNewBitVector(4 * 64, tc.IrPassArena());
            block->liveOut->SetBit(4 * 0 + 1);  // r0.y
        }
        if (k.variant == kInputCopied) Exported(Add(OP_ADD_V, Mask(0), {Add(OP_MOV_V, Mask(0), {in}), outside}));
        IRInst* y = Add(OP_ADD_V, Mask(1), {outside, outside});
        y->SetPreviousValue(in, true, tc.compiler());
        y->Operand(y->srcCount).select = SC_SWIZZLE_IDENTITY;
        y->Operand(y->srcCount).number = 0;  // the input's register, named as the program names it
        IRInst* z = Add(OP_MUL_V, Mask(2), {outside, outside});
        z->SetPreviousValue(y, true, tc.compiler());
        z->Operand(z->srcCount).select = SC_SWIZZLE_IDENTITY;
        IRInst* dot = Exported(Add(OP_DOT4_V, Mask(0), {z, outside}));
        dot->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        const int32_t yNumber = y->ops[0].number, zNumber = z->ops[0].number;
        ASSERT_EQ(Run(), 0);
        EXPECT_EQ(in->ops[0].number, 0) << "the input stays where the unit put it";
        if (!k.placed) {
            EXPECT_FALSE(y->TestFlag(IRF_PHYSICAL_DEST));
            EXPECT_FALSE(z->TestFlag(IRF_PHYSICAL_DEST));
            EXPECT_EQ(y->ops[0].number, yNumber);
            EXPECT_EQ(z->ops[0].number, zNumber);
            continue;
        }
        for (IRInst* v : {y, z}) {
            ASSERT_TRUE(v->TestFlag(IRF_PHYSICAL_DEST)) << v->id;
            EXPECT_EQ(v->ops[0].number, 0) << v->id;
        }
        EXPECT_EQ(z->Operand(z->srcCount).number, 0) << "z extends y in place";
        EXPECT_EQ(dot->Operand(1).number, 0);
    }
}

// A queue pop whose value group's register still holds, in a channel the pop writes, a value
// with a reader to come: the value group moves to a copy of the pop's value, which extends the
// pop's previous value and serves its readers, while the pop keeps a register of its own.
TEST_F(SchedulerTest, APopWhoseRegisterIsTakenMovesToAFreshRegister) {
    tc.options.set(44);
    tc.options.set(45);
    IRInst* base = Add(OP_ADD_V, Mask(0), {outside, outside});
    IRInst* read = Add(OP_LDS_READ, Mask(1), {outside});
    read->SetPreviousValue(base, true, tc.compiler());
    read->Operand(read->srcCount).select = SC_SWIZZLE_IDENTITY;
    IRInst* sum = Exported(Add(OP_DOT4_V, Mask(0), {read, outside}));
    sum->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    IRInst* blocker = Add(OP_ADD_V, Mask(1), {outside, outside});
    Exported(Add(OP_MUL_V, Mask(0), {blocker, outside}))->SetSwizzle(1, 0x01010101);
    model->scheduler = sched;
    model->PrepareProgram(tc.cfg());
    sched->PrepareProgram();
    sched->InitRegisterTables();
    sched->BuildGraph(block);
    sched->FormValueGroups();
    sched->AnalyseBlock(0);
    sched->ResetRegisterTables(block);
    ASSERT_EQ(read->Opcode(), OP_LDS_QPOP);
    SchedNode* pop = sched->Node(read->visitMark);
    SchedNode* baseNode = sched->Node(base->visitMark);
    SchedNode* blockerNode = sched->Node(blocker->visitMark);
    ValueGroup* g = pop->valueGroup;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(baseNode->valueGroup, g);
    EXPECT_TRUE(sched->IsRegisterFree(pop)) << "the group has no register yet";
    g->registerIndex = 2;
    struct Row {
        SchedNode* ownerOfY;
        bool free;
        const char* why;
    } rows[] = {
        {nullptr, true, "r2.y holds nothing"},
        {baseNode, true, "r2.y is held for the group by the value the pop extends"},
        {blockerNode, false, "r2.y holds blocker, whose reader has yet to issue"},
    };
    for (const Row& row : rows) {
        sched->owner[1][2] = row.ownerOfY;
        EXPECT_EQ(sched->IsRegisterFree(pop), row.free) << row.why;
    }

    SchedNode* copyNode = sched->MoveToFreshRegister(pop);
    IRInst* copy = copyNode->instruction;
    EXPECT_EQ(copy->Opcode(), OP_MOV_V);
    EXPECT_EQ(copy->ops[0].select, Mask(1)) << "writes the pop's channel y";
    EXPECT_EQ(copy->SourceDef(1), read);
    EXPECT_EQ(copy->Swizzle(1), 0x04040104u) << "reads y; unwritten channels unused";
    ASSERT_TRUE(copy->TestFlag(IRF_PREVIOUS_VALUE));
    EXPECT_EQ(copy->PreviousValueDef(), base) << "the copy extends base in place";
    EXPECT_EQ(copy->Swizzle(copy->srcCount), SC_SWIZZLE_IDENTITY);
    EXPECT_FALSE(read->TestFlag(IRF_PREVIOUS_VALUE));
    EXPECT_EQ(read->srcCount, 1) << "the pop reads the queue only";
    // The unit's model reads the dot product channel by channel: source 3 is y of the pop.
    EXPECT_EQ(sum->SourceDef(3), copy) << "the reader reads the copy";
    for (int32_t i = 1; i <= sum->srcCount; ++i) EXPECT_NE(sum->SourceDef(i), read) << i;
    EXPECT_EQ(copyNode->valueGroup, g);
    EXPECT_EQ(pop->valueGroup, nullptr);
    EXPECT_EQ(g->members, 2);
    EXPECT_NE(Scheduler::FindEdge(pop, copyNode, SCHED_EDGE_DATA), nullptr);
    EXPECT_NE(Scheduler::FindEdge(baseNode, copyNode, SCHED_EDGE_CHANNEL), nullptr) << "the copy follows base";
    EXPECT_EQ(Scheduler::FindEdge(baseNode, pop, SCHED_EDGE_CHANNEL), nullptr);
    EXPECT_EQ(Scheduler::FindEdge(pop, sched->Node(sum->visitMark), SCHED_EDGE_DATA), nullptr);
    EXPECT_EQ(copyNode->pendingPredecessors, 2) << "waits for the pop and for base";
    EXPECT_EQ(pop->channelReaders[1], 1) << "the copy is the pop's only reader";
    EXPECT_EQ(copyNode->channelReaders[1], 1);
    sched->ReleaseGraph();
}

// A copy of an issued value for the readers still to come: x of a, which b (issued) and c (not
// yet) read. c reads the copy and waits for it; b keeps reading a; the copy reads a in x (the
// other selects unused) and may issue once a's latency has passed.
TEST_F(SchedulerTest, ACopyForReadersServesTheReadersStillToCome) {
    tc.options.set(44);
    IRInst* a = Add(OP_ADD_V, Mask(0), {outside, outside});
    IRInst* b = Exported(Add(OP_MUL_V, Mask(0), {a, outside}));
    IRInst* c = Exported(Add(OP_ADD_V, Mask(0), {a, outside}));
    model->scheduler = sched;
    sched->BuildGraph(block);
    sched->AnalyseBlock(0);
    SchedNode* aNode = sched->Node(a->visitMark);
    SchedNode* bNode = sched->Node(b->visitMark);
    SchedNode* cNode = sched->Node(c->visitMark);
    // a issued in cycle 3 and b with it; c is ready (a's issue released it).
    aNode->scheduledCycle = 3;
    bNode->scheduledCycle = 3;
    cNode->pendingPredecessors = 0;
    const uint8_t x[4] = {1, 0, 0, 0};
    SchedNode* copyNode = sched->CopyForReaders(aNode, x, -1);
    IRInst* copy = copyNode->instruction;
    EXPECT_EQ(copy->Opcode(), OP_MOV_V);
    EXPECT_EQ(copy->ops[0].select, Mask(0));
    EXPECT_EQ(copy->ops[0].number, copy->id) << "a fresh temporary numbered by the copy";
    EXPECT_EQ(copy->SourceDef(1), a);
    EXPECT_EQ(copy->Swizzle(1), 0x04040400u);
    EXPECT_EQ(c->SourceDef(1), copy);
    EXPECT_EQ(c->Operand(1).number, copy->id);
    EXPECT_EQ(b->SourceDef(1), a) << "an issued reader keeps its read";
    EXPECT_EQ(cNode->pendingPredecessors, 1) << "c waits for the copy";
    EXPECT_EQ(copyNode->pendingPredecessors, 0) << "a has issued";
    const SchedEdge* e = Scheduler::FindEdge(aNode, copyNode, SCHED_EDGE_DATA);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(copyNode->earliestCycle, 3 + e->latency);
    EXPECT_EQ(Scheduler::FindEdge(aNode, cNode, SCHED_EDGE_DATA), nullptr);
    EXPECT_EQ(e->channels[0] + e->channels[1] + e->channels[2] + e->channels[3], 1) << "x only";
    EXPECT_NE(Scheduler::FindEdge(copyNode, cNode, SCHED_EDGE_DATA), nullptr) << "c reads the copy";
    sched->ReleaseGraph();
}

// A unit with two constant windows of up to 32 constants.
class WindowTarget final : public UnitTargetCommon {
public:
    using UnitTargetCommon::UnitTargetCommon;
    int32_t OpcodeCount() override { return scOpcodeTable(OpcodeUnit::Unified).count; }
    const OpcodeTableEntry* OpcodeTable() override { return scOpcodeTable(OpcodeUnit::Unified).rows; }
    int32_t ConstantWindowCount() override { return 2; }
    int32_t ConstantLineSize() override { return 32; }
};

class SchedulerWindowTest : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        unit.emplace(tc.compiler());
        tc.target = &*unit;
        tc.options.reset(44);  // program order: one reader per group
    }
    void TearDown() override { tc.target = &tc.ownTarget; }
    // Element `element` of buffer `bank`, as a constant read.
    IRInst* Constant(int32_t bank, uint32_t element) {
        IRInst* p = tc.NewInst(OP_IR_PROJECTION);
        p->SetOperandRegNumber(0, p->id, RK_KC);
        p->SetOperandRegNumber(1, bank, 66);
        p->srcCount = 1;
        p->payload[PW_KC_INDEX] = element;
        block->Append(p);
        return p;
    }
    IRInst* Reader(std::initializer_list<IRInst*> srcs) { return Exported(Add(OP_ADD_V, Mask(0), srcs)); }
    // The window the constant read by source i of `reader` comes through.
    static IRInst* WindowOf(IRInst* reader, int32_t i) {
        IRInst* p = reader->SourceDef(i);
        return p && p->IsKcProjection() ? p->SourceDef(1) : nullptr;
    }
    static uint32_t Word(IRInst* window, int32_t w) { return window->payload[w]; }
    int32_t Position(IRInst* inst) {
        int32_t n = 0;
        for (IRInst* i = block->FirstInst(); i; i = i->NextInst(), ++n) {
            if (i == inst) return n;
        }
        return -1;
    }
    std::optional<WindowTarget> unit;
};

// Element 20 of buffer 3 opens window 0 at [16, 32); 40 grows it to 32 constants from 16; 8 then
// lies outside the grown window, which no longer grows, and opens window 1 at [0, 16). Each
// window's MEM_INIT comes before the projections that read it, and those before their readers.
TEST_F(SchedulerWindowTest, ConstantsOpenAndGrowWindowsAsTheirReadersIssue) {
    IRInst* r20 = Reader({Constant(3, 20), outside});
    IRInst* r40 = Reader({Constant(3, 40), outside});
    IRInst* r8 = Reader({Constant(3, 8), outside});
    ASSERT_EQ(Run(), 0);
    IRInst* first = WindowOf(r20, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->IsCkMemInit());
    EXPECT_EQ(first->ops[0].number, 0);
    EXPECT_EQ(WindowOf(r40, 1), first);
    EXPECT_EQ(Word(first, 0), 3u) << "buffer";
    EXPECT_EQ(Word(first, 1), 16u) << "start";
    EXPECT_EQ(Word(first, 2), 32u) << "size";
    IRInst* second = WindowOf(r8, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->ops[0].number, 1);
    EXPECT_EQ(Word(second, 1), 0u);
    EXPECT_EQ(Word(second, 2), 16u);
    EXPECT_EQ(r20->Operand(1).kind, RK_KC);
    EXPECT_EQ(r20->SourceDef(1)->Operand(1).kind, RK_CK) << "the projection reads its window";
    EXPECT_LT(Position(first), Position(r20->SourceDef(1)));
    EXPECT_LT(Position(r20->SourceDef(1)), Position(r20));
    EXPECT_LT(Position(second), Position(r8));
}

// Windows belong to a clause. A constant read before and after a fetch is read in the second ALU
// clause through a new projection and a new window; a third buffer in a clause whose two windows
// are taken ends the clause, and its reader starts the next one with window 0.
TEST_F(SchedulerWindowTest, WindowsCloseAtClauseEndsAndAThirdBufferEndsTheClause) {
    IRInst* shared = Constant(5, 2);
    IRInst* before = Reader({shared, outside});
    Exported(Fetch(outside));
    IRInst* after = Reader({shared, outside});
    IRInst* b1 = Reader({Constant(1, 0), outside});
    IRInst* b3 = Reader({Constant(3, 0), outside});
    ASSERT_EQ(Run(), 0);
    IRInst* w1 = WindowOf(before, 1);
    IRInst* w2 = WindowOf(after, 1);
    ASSERT_NE(w1, nullptr);
    ASSERT_NE(w2, nullptr);
    EXPECT_NE(w1, w2);
    EXPECT_NE(after->SourceDef(1), shared) << "read again through a new projection";
    EXPECT_EQ(after->SourceDef(1)->payload[PW_KC_INDEX], 2u);
    EXPECT_TRUE(after->TestFlag(IRF_GROUP_START));
    EXPECT_EQ(Word(w2, 0), 5u);
    EXPECT_EQ(WindowOf(b1, 1)->ops[0].number, 1) << "buffer 1 beside buffer 5";
    EXPECT_TRUE(b3->TestFlag(IRF_GROUP_START)) << "buffer 3 found no window: a new clause";
    EXPECT_EQ(WindowOf(b3, 1)->ops[0].number, 0);
    EXPECT_EQ(Word(WindowOf(b3, 1), 0), 3u);
    // Three buffers in one instruction never fit two windows.
    Restart();
    IRInst* three = Exported(Add(OP_MULADD_V, Mask(0), {Constant(1, 0), Constant(2, 0), Constant(3, 0)}));
    (void)three;
    EXPECT_EQ(tc.UnderRecovery([&] { sched->Run(); }), SC_ERR_PIPELINE_INCOMPLETE);
}

// Three buffers read by one instruction where the clause has two windows and an earlier group: the
// buffer of its first source is read in that earlier group through a copy into a register, which
// the instruction reads instead. When the earlier group's x holds an add, the copy takes the
// scalar position (flag 0x800); when the add writes y, x is free and the copy takes it. The
// instruction then starts a clause whose two windows hold buffers 2 and 3. With option 49 off no
// group is marked and the compile ends as before.
TEST_F(SchedulerWindowTest, AThirdBufferIsReadInAnEarlierGroupOfTheClause) {
    struct Case {
        const char* name;
        bool markers;
        int32_t earlyChannel;  // the channel the earlier add writes
        bool scalar;           // the copy takes the scalar position
    } cases[] = {
        {"x taken", true, 0, true},
        {"x free", true, 1, false},
        {"no group markers", false, 0, false},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.markers) {
            tc.options.set(49);
        } else {
            tc.options.reset(49);
        }
        if (!first) {
            Restart();
        }
        first = false;
        IRInst* early = Exported(Add(OP_ADD_V, Mask(c.earlyChannel), {outside, outside}));
        IRInst* three = Exported(Add(OP_MULADD_V, Mask(0), {Constant(1, 0), Constant(2, 4), Constant(3, 8)}));
        if (!c.markers) {
            EXPECT_EQ(tc.UnderRecovery([&] { sched->Run(); }), SC_ERR_PIPELINE_INCOMPLETE);
            continue;
        }
        ASSERT_EQ(Run(), 0);
        IRInst* copy = three->SourceDef(1);
        ASSERT_NE(copy, nullptr);
        ASSERT_EQ(copy->Opcode(), OP_MOV_V);
        EXPECT_EQ(three->Operand(1).number, copy->ops[0].number);
        EXPECT_EQ(copy->ops[0].select, Mask(0)) << "the channel its reader reads";
        IRInst* read = copy->SourceDef(1);
        ASSERT_TRUE(read && read->IsKcProjection());
        EXPECT_EQ(read->payload[PW_KC_INDEX], 0u);
        IRInst* w1 = WindowOf(copy, 1);
        ASSERT_NE(w1, nullptr);
        EXPECT_EQ(Word(w1, 0), 1u) << "buffer 1";
        EXPECT_EQ(w1->ops[0].number, 0);
        // early, the window, the read and the copy form one group, in that order.
        EXPECT_TRUE(early->TestFlag(IRF_JOINED));
        EXPECT_EQ(early->NextInst(), w1);
        EXPECT_EQ(w1->NextInst(), read);
        EXPECT_EQ(read->NextInst(), copy);
        EXPECT_FALSE(copy->TestFlag(IRF_JOINED)) << "the copy ends the group";
        EXPECT_EQ(copy->TestFlag(11), c.scalar) << "the scalar position";
        EXPECT_TRUE(copy->TestFlag(5)) << "its register is the allocator's";
        EXPECT_LT(Position(copy), Position(three));
        EXPECT_TRUE(three->TestFlag(IRF_GROUP_START)) << "a new clause";
        IRInst* w2 = WindowOf(three, 2);
        IRInst* w3 = WindowOf(three, 3);
        ASSERT_NE(w2, nullptr);
        ASSERT_NE(w3, nullptr);
        EXPECT_EQ(Word(w2, 0), 2u);
        EXPECT_EQ(Word(w3, 0), 3u);
        EXPECT_NE(w2->ops[0].number, w3->ops[0].number);
    }
}

// A dot product that finds x to w taken gives its last product to a multiply in the free channel
// of that group and reads it back as piece * 1.0. With option 47 off nothing is split.
TEST_F(SchedulerTest, ADotProductThatDoesNotFitGivesAProductToAFreeChannel) {
    for (bool split : {false, true}) {
        Fresh(CFG_SSA);  // the piece's literals are SSA definitions
        tc.options.set(44);
        tc.options.set(47, split);
        IRInst* other2 = Add(this->other, OP_MOV_V, SC_MASK_ALL, {});
        other2->SetFlag(5);
        // x, y and z values that lead longer chains, so they issue first.
        for (int32_t c = 0; c < 3; ++c) {
            IRInst* v = Add(OP_ADD_V, Mask(c), {outside, outside});
            Exported(Add(OP_MUL_V, Mask(c), {v, outside}));
        }
        IRInst* dot = Add(OP_DOT4_V, Mask(0), {outside, other2});
        dot->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        dot->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
        Exported(dot);
        ASSERT_EQ(Run(), 0);
        const std::vector<IRInst*> order = Order();
        const std::vector<int32_t> groups = Groups();
        IRInst* piece = nullptr;
        for (size_t k = 0; k < order.size(); ++k) {
            if (groups[k] == 0 && order[k]->Opcode() == OP_MUL_V) piece = order[k];
        }
        if (!split) {
            EXPECT_EQ(piece, nullptr);
            continue;
        }
        ASSERT_NE(piece, nullptr) << "a piece in the first group";
        ASSERT_EQ(piece->WrittenChannelCount(), 1u);
        int32_t q = 0;
        while (!piece->WritesChannel(q)) ++q;
        for (size_t k = 0; k < order.size(); ++k) {
            if (groups[k] == 0 && order[k] != piece) {
                EXPECT_FALSE(order[k]->WritesChannel(q)) << "a channel left free";
            }
        }
        EXPECT_EQ(piece->SourceDef(1), outside);
        EXPECT_EQ(piece->SourceDef(2), other2);
        EXPECT_EQ(piece->SwizzleByte(1, q), 3) << "product 3: w of both sources";
        EXPECT_EQ(piece->SwizzleByte(2, q), 3);
        // The dot product (or what it became) reads the piece, directly or through later pieces.
        bool reads = false;
        for (IRInst* i : order) {
            for (int32_t j = 1; j <= i->srcCount; ++j) reads |= i->SourceDef(j) == piece;
        }
        EXPECT_TRUE(reads);
        EXPECT_GT(sched->splitCount, 0);
    }
}

TEST_F(SchedulerTest, AWideResultSplitsAChannelIntoTheFreePosition) {
    // x, y and z are taken by values that lead longer chains (and may not move); v = a + b writes x
    // and w. It cannot join the first group whole, so its w is split off into a piece there, which
    // v then extends: v keeps x and, with t free, still issues in the same group.
    for (bool either : {false, true}) {
        SCOPED_TRACE(either);
        Fresh(0);
        tc.options.set(44);
        tc.options.set(48, either);
        IRInst* other2 = Add(this->other, OP_MOV_V, SC_MASK_ALL, {});
        other2->SetFlag(5);
        for (int32_t c = 0; c < 3; ++c) {
            IRInst* f = Add(OP_ADD_V, Mask(c), {outside, outside});
            f->SetFlag(5);
            Exported(Add(OP_MUL_V, Mask(c), {Add(OP_MUL_V, Mask(c), {f, outside}), outside}));
        }
        IRInst* v = Add(OP_ADD_V, Mask(0) & Mask(3), {outside, other2});
        v->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        v->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
        // One reader of w alone, one of x and w together (that one kept whole).
        IRInst* wOnly = Exported(Add(OP_MUL_V, Mask(3), {v, outside}));
        wOnly->SetSwizzle(1, 0x03030303u);
        IRInst* both = Add(OP_ADD_V, Mask(0) & Mask(3), {v, outside});
        both->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        both->SetFlag(5);
        Exported(both);
        const WriteMask wide = v->ops[0].select;
        ASSERT_EQ(Run(), 0);
        const std::vector<IRInst*> order = Order();
        const std::vector<int32_t> groups = Groups();
        auto groupOf = [&](const IRInst* i) {
            for (size_t k = 0; k < order.size(); ++k) {
                if (order[k] == i) return groups[k];
            }
            return -1;
        };
        IRInst* piece = v->PreviousValueDef();
        if (!either) {
            EXPECT_EQ(piece, nullptr);
            EXPECT_EQ(v->ops[0].select, wide);
            EXPECT_EQ(groupOf(v), 1) << "whole, in the next group";
            continue;
        }
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(piece->Opcode(), OP_ADD_V);
        EXPECT_EQ(piece->ops[0].select, Mask(3)) << "w, the free position";
        EXPECT_EQ(v->ops[0].select, Mask(0));
        EXPECT_EQ(piece->SourceDef(1), outside);
        EXPECT_EQ(piece->SourceDef(2), other2);
        EXPECT_EQ(piece->Swizzle(1), 0x03040404u) << "w of the sources, nothing else";
        EXPECT_EQ(v->Swizzle(1), 0x04040400u);
        EXPECT_EQ(v->Swizzle(v->srcCount), 0x03040404u) << "v passes w on from the piece";
        EXPECT_EQ(groupOf(piece), 0);
        EXPECT_EQ(groupOf(v), 0);
        EXPECT_TRUE(v->TestFlag(IRF_IN_T));
        EXPECT_FALSE(piece->TestFlag(IRF_IN_T));
        EXPECT_LT(std::find(order.begin(), order.end(), piece), std::find(order.begin(), order.end(), v));
        for (size_t k = 0; k < order.size(); ++k) {
            if (groups[k] == 0 && order[k] != piece && !order[k]->TestFlag(IRF_IN_T)) {
                EXPECT_FALSE(order[k]->WritesChannel(3)) << "w held only the piece";
            }
        }
        EXPECT_EQ(wOnly->SourceDef(1), piece) << "the reader of w reads the piece";
        EXPECT_EQ(both->SourceDef(1), v) << "x and w are read through v";
        EXPECT_GT(groupOf(wOnly), 0);
        EXPECT_GT(groupOf(both), 0);
    }
}

// The operation split of component-wise work, through a model that offers it: an ADD_V into x
// and w that does not fit gives w to a piece in the free position, which takes w's readers, and
// what is left extends it (the unified model itself splits only dot products this way).
class ChannelSplitModel final : public BundleSchedModel {
public:
    using BundleSchedModel::BundleSchedModel;
    int32_t SplitClass(SchedNode* node) override {
        IRInst* inst = node->instruction;
        return inst->Opcode() == OP_ADD_V && inst->WrittenChannelCount() > 1 ? 1 : BundleSchedModel::SplitClass(node);
    }
    IRInst* MakeSplitPiece(SchedNode* node, int32_t* product, int32_t* channel) override {
        IRInst* inst = node->instruction;
        if (inst->Opcode() != OP_ADD_V) return BundleSchedModel::MakeSplitPiece(node, product, channel);
        IRInst* piece = nullptr;
        for (int32_t j = 3; j >= 0; --j) {
            if (!inst->WritesChannel(j)) continue;
            piece = ChannelPiece(inst, piece, j);
            if (!CanJoinGroup(piece) || piece->TestFlag(IRF_IN_T)) continue;
            KeepChannelPiece(inst, piece, j);
            *product = 0;
            *channel = j;
            return piece;
        }
        return nullptr;
    }
};

TEST_F(SchedulerTest, ComponentWiseWorkSplitsAChannelOff) {
    tc.options.set(44);
    tc.options.set(47);
    model = new (tc.IrPassArena()->Alloc(sizeof(ChannelSplitModel))) ChannelSplitModel(tc.compiler());
    sched = new (tc.IrPassArena()->Alloc(sizeof(Scheduler))) Scheduler(tc.compiler(), tc.cfg(), model, &policy);
    IRInst* other2 = Add(this->other, OP_MOV_V, SC_MASK_ALL, {});
    other2->SetFlag(5);
    for (int32_t c = 0; c < 3; ++c) {
        IRInst* f = Add(OP_ADD_V, Mask(c), {outside, outside});
        f->SetFlag(5);
        Exported(Add(OP_MUL_V, Mask(c), {Add(OP_MUL_V, Mask(c), {f, outside}), outside}));
    }
    IRInst* v = Add(OP_ADD_V, Mask(0) & Mask(3), {outside, other2});
    v->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    v->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
    IRInst* wOnly = Exported(Add(OP_MUL_V, Mask(3), {v, outside}));
    wOnly->SetSwizzle(1, 0x03030303u);
    IRInst* both = Add(OP_ADD_V, Mask(0) & Mask(3), {v, outside});
    both->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    both->SetFlag(5);
    Exported(both);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(sched->splitCount, 1);
    IRInst* piece = v->PreviousValueDef();
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->ops[0].select, Mask(3));
    EXPECT_EQ(piece->Swizzle(1), 0x03040404u);
    EXPECT_EQ(v->ops[0].select, Mask(0));
    EXPECT_EQ(v->Swizzle(v->srcCount), 0x03040404u) << "v passes w on from the piece";
    EXPECT_EQ(wOnly->SourceDef(1), piece);
    EXPECT_EQ(both->SourceDef(1), v);
    const std::vector<IRInst*> order = Order();
    const std::vector<int32_t> groups = Groups();
    const size_t at = static_cast<size_t>(std::find(order.begin(), order.end(), piece) - order.begin());
    ASSERT_LT(at, order.size());
    EXPECT_EQ(groups[at], 0) << "the piece fills the free w of the first group";
}

// Index projections read their registers through address-register channels loaded by a MOVA.
class SchedulerAddressTest : public SchedulerTest {
protected:
    // A CBI (or TBI) register indexed by channel x of `address`; rounding or flooring.
    IRInst* Indexed(IRInst* address, bool rounding = false, int32_t kind = RK_CBI) {
        IRInst* p = tc.NewInst(OP_IR_PROJECTION);
        p->SetOperandRegNumber(0, nextReg++, kind);
        p->StoreSourceDef(1, address, tc.compiler());
        p->SetOperandRegNumber(1, address->ops[0].number, RK_R);
        p->SetSwizzle(1, SC_SWIZZLE_XXXX);
        p->payload[0] = 0x100u | (rounding ? 1u : 0u);
        block->Append(p);
        return p;
    }
    std::vector<IRInst*> Loads() {
        std::vector<IRInst*> out;
        for (IRInst* i : Order()) {
            if (i->Kind() == OPK_ADDRESS_LOAD) out.push_back(i);
        }
        return out;
    }
    int32_t GroupOf(IRInst* inst) {
        const std::vector<IRInst*> order = Order();
        const std::vector<int32_t> groups = Groups();
        for (size_t k = 0; k < order.size(); ++k) {
            if (order[k] == inst) return groups[k];
        }
        return -1;
    }
};

// Two projections of one address, both flooring, share one MOVA_FLR_V in channel x; a rounding one
// of the same address loads channel y with MOVA_RND_V. Readers issue in a later group than the load.
TEST_F(SchedulerAddressTest, ProjectionsOfOneAddressAndRoundingShareALoad) {
    tc.options.set(44);
    IRInst* a = Add(OP_ADD_V, SC_MASK_ALL, {outside, outside});
    IRInst* p1 = Indexed(a);
    IRInst* p2 = Indexed(a);
    IRInst* p3 = Indexed(a, true);
    IRInst* r1 = Exported(Add(OP_MOV_V, SC_MASK_ALL, {p1}));
    Exported(Add(OP_MOV_V, SC_MASK_ALL, {p2}));
    Exported(Add(OP_MOV_V, SC_MASK_ALL, {p3}));
    ASSERT_EQ(Run(), 0);
    const std::vector<IRInst*> loads = Loads();
    ASSERT_EQ(loads.size(), 2u);
    IRInst* floor = loads[0]->Opcode() == OP_MOVA_FLR_V ? loads[0] : loads[1];
    IRInst* round = floor == loads[0] ? loads[1] : loads[0];
    EXPECT_EQ(floor->Opcode(), OP_MOVA_FLR_V);
    EXPECT_EQ(round->Opcode(), OP_MOVA_RND_V);
    EXPECT_EQ(p1->SourceDef(1), floor);
    EXPECT_EQ(p2->SourceDef(1), floor);
    EXPECT_EQ(p3->SourceDef(1), round);
    EXPECT_EQ(floor->SourceDef(1), a);
    EXPECT_EQ(floor->ops[0].select, SC_MASK_X);
    EXPECT_EQ(round->ops[0].select, SC_MASK_Y);
    EXPECT_EQ(p3->Swizzle(1), SC_SWIZZLE_YYYY) << "reads channel y of A0";
    EXPECT_EQ(p3->Operand(1).number, 0);
    EXPECT_GT(GroupOf(r1), GroupOf(floor));
}

// A TBI projection fixes one channel for the shader. An instruction reading two TBI registers of
// different addresses cannot have both loaded at once: the first value is copied for its reader,
// which frees the channel for the second load.
TEST_F(SchedulerAddressTest, OneChannelForTwoAddressesCopiesTheFirstValue) {
    tc.options.set(44);
    IRInst* a = Add(OP_ADD_V, SC_MASK_ALL, {outside, outside});
    IRInst* b = Add(OP_MUL_V, SC_MASK_ALL, {outside, outside});
    IRInst* p1 = Indexed(a, false, RK_TBI);
    IRInst* p2 = Indexed(b, false, RK_TBI);
    IRInst* both = Add(OP_ADD_V, SC_MASK_ALL, {p1, p2});
    both->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    both->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
    Exported(both);
    ASSERT_EQ(Run(), 0);
    const std::vector<IRInst*> loads = Loads();
    ASSERT_EQ(loads.size(), 2u);
    for (IRInst* l : loads) EXPECT_EQ(l->ops[0].select, SC_MASK_X);
    ASSERT_EQ(both->block, block) << "scheduled";
    const IRInst* first = both->SourceDef(1);
    const IRInst* second = both->SourceDef(2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // One source reads a copy of its projection, the other the projection itself.
    const IRInst* copied = first->Opcode() == OP_MOV_V ? first : second;
    const IRInst* direct = copied == first ? second : first;
    EXPECT_EQ(copied->Opcode(), OP_MOV_V);
    EXPECT_TRUE(copied->SourceDef(1) == p1 || copied->SourceDef(1) == p2);
    EXPECT_TRUE(direct == p1 || direct == p2);
    EXPECT_NE(copied->SourceDef(1), direct);
    EXPECT_GT(GroupOf(both), GroupOf(const_cast<IRInst*>(copied)));
    EXPECT_GT(GroupOf(loads[1]), GroupOf(const_cast<IRInst*>(copied))) << "the channel is loaded again after the copy";
}

// Loads are spent at clause starts: a projection whose reader issues after a fetch clause is read
// through a new projection of the same address and a new load.
TEST_F(SchedulerAddressTest, LoadsAreSpentAtClauseStarts) {
    tc.options.reset(44);
    IRInst* a = Add(OP_ADD_V, SC_MASK_ALL, {outside, outside});
    IRInst* p = Indexed(a);
    IRInst* before = Exported(Add(OP_MOV_V, SC_MASK_ALL, {p}));
    Exported(Fetch(outside));
    Exported(Add(OP_ADD_V, Mask(0), {outside, outside}));  // starts the second ALU clause
    IRInst* after = Exported(Add(OP_MOV_V, SC_MASK_ALL, {p}));
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(before->SourceDef(1), p);
    IRInst* again = after->SourceDef(1);
    ASSERT_NE(again, p);
    ASSERT_TRUE(again->IsIndexProjection());
    const std::vector<IRInst*> loads = Loads();
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(p->SourceDef(1), loads[0]);
    EXPECT_EQ(again->SourceDef(1), loads[1]);
    EXPECT_EQ(loads[1]->SourceDef(1), a);
}

// A node's register delta: channels it writes minus the channels whose last reader it is. With a
// second reader of a, only b's x is freed by m.
TEST_F(SchedulerTest, RegisterDeltaCountsLastReads) {
    for (bool secondReader : {false, true}) {
        Restart();
        IRInst* a = Add(OP_ADD_V, Mask(0), {outside, outside});
        IRInst* b = Add(OP_ADD_V, Mask(0), {outside, outside});
        IRInst* m = Exported(Add(OP_MUL_V, Mask(0), {a, b}));
        if (secondReader) Exported(Add(OP_ADD_V, Mask(0), {a, outside}));
        sched->BuildGraph(block);
        sched->AnalyseBlock(0);
        SchedNode* node = sched->Node(m->visitMark);
        SchedNode* aNode = sched->Node(a->visitMark);
        const int32_t readers = aNode->channelReaders[0];
        EXPECT_EQ(sched->RegisterDelta(node), secondReader ? 0 : -1) << "1 written, 1 or 2 freed";
        EXPECT_EQ(aNode->channelReaders[0], readers) << "counts restored";
        sched->ReleaseGraph();
    }
}

// Option 45 off: no value is placed.
TEST_F(SchedulerTest, WithoutAssignmentValuesStayVirtual) {
    tc.options.set(44);
    IRInst* a = Add(OP_ADD_V, Mask(0), {outside, outside});
    const int32_t number = a->ops[0].number;
    Exported(Add(OP_MUL_V, Mask(0), {a, outside}));
    ASSERT_EQ(Run(), 0);
    EXPECT_FALSE(a->TestFlag(IRF_PHYSICAL_DEST));
    EXPECT_EQ(a->ops[0].number, number);
}

}  // namespace

namespace {

// The scheduler over random programs: each block reordered into groups and clauses computes what it
// computed before. The eight-source dot products the model makes sum in their own order, so zero
// signs may differ.
bool gReorder = true;
bool gAssign = false;
int32_t gPlacedPrograms = 0;
int32_t gSplits = 0;
int32_t gGroupedPrograms = 0;
bool gSplit = false;
bool gChannelSplit = false;    // option 84: preparation splits vector work by channel
int32_t gChannelSplitPrograms = 0;
bool gEither = false;          // option 48: either-half nodes are placed, wide ones split
int32_t gChannelPieces = 0;    // channels split off while scheduling

template <class F>
void ForEachLive(CFG* cfg, F f) {
    for (IRListNode* n = cfg->blocks.First(); !cfg->blocks.IsEnd(n); n = n->next) {
        for (IRInst* i = static_cast<Block*>(n)->FirstInst(); i; i = i->NextInst()) {
            if (i->IsLive()) f(i);
        }
    }
}

constexpr int32_t kCheckTemps = 8;  // few registers: values must share them

// The instruction that wrote channel c of what d holds: d itself, or, for a channel a partial write
// leaves, the writer along its previous values read in place. Null when that is not known.
const IRInst* WriterOf(const IRInst* d, int32_t c) {
    while (d && !d->WritesChannel(c)) {
        if (!d->TestFlag(IRF_PREVIOUS_VALUE) || d->SwizzleByte(d->srcCount, c) != c) return nullptr;
        d = d->PreviousValueDef();
    }
    return d;
}

// Walks each block in its scheduled order and keeps which definition each physical channel holds:
// every read of a placed value must find it still there. Empty when all reads do.
std::string CheckPlacedReads(CFG* cfg) {
    for (IRListNode* n = cfg->blocks.First(); !cfg->blocks.IsEnd(n); n = n->next) {
        Block* b = static_cast<Block*>(n);
        std::map<std::pair<int32_t, int32_t>, const IRInst*> holder;
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (!i->IsLive()) continue;
            for (int32_t j = 1; j <= scSchedOperandCount(i); ++j) {
                // A previous value is no read: what a partial write leaves is checked where it is read.
                if (j == i->srcCount && i->TestFlag(IRF_PREVIOUS_VALUE)) continue;
                const IRInst* d = i->SourceDef(j);
                if (!d || d->block != b || !d->TestFlag(IRF_PHYSICAL_DEST) || d->DestKind() != RK_R) continue;
                for (int32_t c = 0; c < 4; ++c) {
                    const uint32_t sel = (i->Swizzle(j) >> (8 * c)) & 0xFF;
                    if (sel >= 4) continue;
                    // A placed partial write shares its register with the values it extends: the
                    // channel it leaves must still hold their write.
                    const IRInst* w = WriterOf(d, static_cast<int32_t>(sel));
                    if (!w || !w->TestFlag(IRF_PHYSICAL_DEST)) continue;
                    if (w != d && w->ops[0].number != d->ops[0].number) {
                        return "instruction " + std::to_string(d->id) + " is placed apart from the value it extends";
                    }
                    auto it = holder.find({d->ops[0].number, static_cast<int32_t>(sel)});
                    if (it == holder.end() || it->second != w) {
                        return "instruction " + std::to_string(i->id) + " reads r" + std::to_string(d->ops[0].number) +
                               " channel " + std::to_string(sel) + " after its value " + std::to_string(d->id) +
                               " was overwritten";
                    }
                }
            }
            if (i->destCount && i->TestFlag(IRF_PHYSICAL_DEST) && i->DestKind() == RK_R) {
                if (!i->TestFlag(IRF_FIXED_DEST) && (i->ops[0].number < 0 || i->ops[0].number >= kCheckTemps)) {
                    return "instruction " + std::to_string(i->id) + " placed outside the temporaries";
                }
                for (int32_t c = 0; c < 4; ++c) {
                    if (i->WritesChannel(c)) holder[{i->ops[0].number, c}] = i;
                }
            }
        }
    }
    return "";
}

// A partial write b (x, of t computed beside a) extends a (y); s reads b; r reads a in every
// channel and s. a takes a register for both (x held for b), but r's read of a.x (which no member
// has written yet) is still to come, so b may not write it;
// r waits for s and s for b: every candidate waits for a register. b issues anyway: b leaves the
// value group for a new one and a register of its own, and a copy of what b keeps from a (y, z,
// w, extending b) takes a's place for s. Every read still finds its channel's writer.
TEST_F(SchedulerTest, WhenEveryCandidateWaitsForItsRegisterOneIssuesWithItsGroupSplit) {
    tc.options.set(44);
    tc.options.set(45);
    IRInst* a = Add(OP_ADD_V, Mask(1), {outside, outside});
    // b issues after a: it reads what the group with a computes.
    IRInst* t = Add(OP_ADD_V, Mask(0), {outside, outside});
    IRInst* b = Add(OP_MUL_V, Mask(0), {t, outside});
    b->SetPreviousValue(a, true, tc.compiler());
    b->Operand(b->srcCount).select = SC_SWIZZLE_IDENTITY;
    IRInst* s = Add(OP_DOT4_V, Mask(0), {b, outside});
    s->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    IRInst* r = Exported(Add(OP_DOT4_V, Mask(0), {a, s}));
    r->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(CheckPlacedReads(tc.cfg()), "");
    EXPECT_FALSE(b->TestFlag(IRF_PREVIOUS_VALUE)) << "b writes x alone";
    IRInst* copy = s->SourceDef(1);
    ASSERT_NE(copy, b) << "s reads the copy";
    EXPECT_EQ(copy->Opcode(), OP_MOV_V);
    EXPECT_EQ(copy->SourceDef(1), a);
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(copy->WritesChannel(c), c != 0) << "the channels b kept: " << c;
    ASSERT_TRUE(copy->TestFlag(IRF_PREVIOUS_VALUE));
    EXPECT_EQ(copy->PreviousValueDef(), b) << "the copy extends b in place";
    for (IRInst* v : {a, b, copy}) ASSERT_TRUE(v->TestFlag(IRF_PHYSICAL_DEST)) << v->id;
    EXPECT_NE(b->ops[0].number, a->ops[0].number) << "b has a register of its own";
    EXPECT_EQ(copy->ops[0].number, b->ops[0].number) << "the copy joins b's new group";
    EXPECT_EQ(r->SourceDef(1), a) << "r still reads a";
    const std::vector<IRInst*> order = Order();
    const auto at = [&](IRInst* i) { return std::find(order.begin(), order.end(), i) - order.begin(); };
    EXPECT_LT(at(a), at(b));
    EXPECT_LT(at(b), at(copy));
    EXPECT_LT(at(copy), at(s));
    EXPECT_LT(at(s), at(r));
}

bool ScheduleWithTheUnifiedModel(IRInst*, CFG* cfg, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    auto* tc = static_cast<IrTestCompiler*>(ctx);
    tc->options.set(44, gReorder);
    tc->options.set(45, gAssign);
    tc->options.set(47, gSplit);
    tc->options.set(84, gChannelSplit);
    tc->options.set(48, gEither);
    tc->ownTarget.tempRegs = kCheckTemps;
    const std::string before = scDumpCFG(cfg);
    std::set<const IRInst*> existing;
    ForEachLive(cfg, [&](IRInst* i) { existing.insert(i); });
    Arena* arena = ctx->IrPassArena();
    auto* model = new (arena->Alloc(sizeof(BundleSchedModel))) BundleSchedModel(compiler);
    bool splits = false;
    ForEachLive(cfg, [&](IRInst* i) { splits |= i->IsChannelwiseKind() && model->SplitsByChannel(i); });
    gChannelSplitPrograms += gChannelSplit && splits;
    auto* policy = new (arena->Alloc(sizeof(UnifiedSchedPolicy))) UnifiedSchedPolicy();
    // Exports to different registers may leave in any order; the interpreter lists them in the
    // order they ran, so they are put back at their block's end in program order.
    std::vector<std::pair<Block*, IRInst*>> exports;
    for (IRListNode* n = cfg->blocks.First(); !cfg->blocks.IsEnd(n); n = n->next) {
        Block* b = static_cast<Block*>(n);
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (i->Kind() == OPK_EXPORT || i->Kind() == OPK_EXPORT_RING) exports.push_back({b, i});
        }
    }
    Scheduler scheduler(compiler, cfg, model, policy);
    EXPECT_TRUE(scheduler.Run());
    gSplits += scheduler.splitCount;
    ForEachLive(cfg, [&](IRInst* i) {
        const IRInst* prev = i->TestFlag(IRF_PREVIOUS_VALUE) ? i->PreviousValueDef() : nullptr;
        gChannelPieces += prev && !existing.count(prev) && prev->Opcode() == i->Opcode();
    });
    const std::string misplaced = CheckPlacedReads(cfg);
    EXPECT_EQ(misplaced, "");
    if (gAssign) {
        bool placed = false;
        bool grouped = false;
        ForEachLive(cfg, [&](IRInst* i) {
            placed |= i->TestFlag(IRF_PHYSICAL_DEST) && i->DestKind() == RK_R;
            grouped |= i->TestFlag(IRF_PHYSICAL_DEST) && i->TestFlag(IRF_PREVIOUS_VALUE);
        });
        gPlacedPrograms += placed;
        gGroupedPrograms += grouped;
    }
    for (auto& [b, e] : exports) {
        e->Unlink();
        b->Append(e);
    }
    return scDumpCFG(cfg) != before;
}

// The declaration block's work joins the front of the block after it, the final block's the end of
// the block before it, both in their own order and before scheduling: with option 44 off the body
// reads d1, d2 (from the entry block: 2+1 = 3, 3*2 = 6), then its own x, y (input 0 + 1), then the
// exports of y and d2 (from the final block). The fence stays in the final block, the literal loads
// (no issue of their own) lead the body, and the body is the flow graph's input block from then
// on. Run with the interpreter before and after: the exports carry the same values.
TEST(SchedulerBoundaryBlocks, DeclarationAndFinalWorkJoinTheirNeighboursInOrder) {
    for (bool reorder : {false, true}) {
        IrTestCompiler tc;
        tc.options.set(44, reorder);
        tc.options.reset(45);
        IrBuilder b(tc, true);
        IRInst* one = b.Literal(0x3f800000u);
        IRInst* two = b.Literal(0x40000000u);
        Block* body = b.current;
        // Work of the declaration block, built in the body and moved there in order.
        IRInst* d1 = b.Op(OP_ADD_V, {one, two});
        IRInst* d2 = b.Op(OP_MUL_V, {d1, two});
        IRInst* x = b.Input(0);
        IRInst* y = b.Op(OP_ADD_V, {x, one});
        CFG* cfg = b.cfg;
        for (IRInst* i : {d1, d2}) {
            i->Unlink();
            cfg->entryBlock->Append(i);
        }
        b.Finish();
        // The final block's work: two exports and a fence after them.
        IRInst* e0 = b.Export(y, 0);
        IRInst* e1 = b.Export(d2, 1);
        IRInst* fence = tc.NewInst(OP_FENCE);
        fence->SetOperandRegNumber(0, 0, 85);  // F_T
        b.Source(fence, 1, e1, SC_SWIZZLE_IDENTITY);
        b.current->Append(fence);
        for (IRInst* i : {e0, e1, fence}) {
            i->Unlink();
            cfg->exitBlock->Append(i);
        }
        ASSERT_EQ(body->SuccessorCount(), 1);
        ASSERT_EQ(body->Successor(0), cfg->exitBlock);
        InterpRegisters lane;
        lane[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Of(0x40400000u, 0x40800000u, 0x40a00000u, 0x40c00000u);
        const InterpRun before = scInterpret(cfg, lane);
        ASSERT_EQ(before.exports.size(), 2u);

        UnifiedSchedPolicy policy;
        auto* model = new (tc.IrPassArena()->Alloc(sizeof(BundleSchedModel))) BundleSchedModel(tc.compiler());
        Scheduler scheduler(tc.compiler(), cfg, model, &policy);
        ASSERT_TRUE(scheduler.Run());
        EXPECT_EQ(cfg->entryBlock->FirstInst(), nullptr) << scDumpCFG(cfg);
        EXPECT_EQ(cfg->inputBlock, body);
        EXPECT_EQ(cfg->exitBlock->FirstInst(), fence) << scDumpCFG(cfg);
        EXPECT_EQ(fence->NextInst(), cfg->exitBlock->exitMarker);
        std::vector<IRInst*> order;
        for (IRInst* i = body->FirstInst(); i; i = i->NextInst()) {
            if (i->Kind() != OPK_EXIT) order.push_back(i);
        }
        for (IRInst* i : order) EXPECT_EQ(i->block, body);
        ASSERT_GE(order.size(), 2u);
        EXPECT_EQ(order[0], one);
        EXPECT_EQ(order[1], two);
        if (!reorder) {
            EXPECT_EQ(order, (std::vector<IRInst*>{one, two, d1, d2, x, y, e0, e1})) << scDumpCFG(cfg);
        }
        EXPECT_EQ(scVerifyIR(cfg), std::vector<std::string>{}) << scDumpCFG(cfg);
        const InterpRun after = scInterpret(cfg, lane);
        EXPECT_EQ(scCompareRuns(before, after, InterpTolerance::Exact), "") << scDumpCFG(cfg);
        // 2 + 1 = 3 and 3 * 2 = 6 in every channel of export 1; input 0 + 1 in export 0.
        for (const InterpExport& e : after.exports) {
            for (int32_t c = 0; c < 4; ++c) {
                ASSERT_TRUE(e.value.c[c].defined);
                const uint32_t want = e.number == 1 ? 0x40c00000u : (c == 0 ? 0x40800000u : c == 1 ? 0x40a00000u : c == 2 ? 0x40c00000u : 0x40e00000u);
                EXPECT_EQ(e.value.c[c].bits, want) << e.number << " " << c;
            }
        }
    }
}

TEST(SchedulerHarness, RandomProgramsComputeTheSameAfterScheduling) {
    HarnessCase pass = {"list scheduling",
                        [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
                            scGenerateInto(b, rng());
                            return nullptr;
                        },
                        ScheduleWithTheUnifiedModel, InterpTolerance::ZeroSign};
    for (bool assign : {false, true}) {
        for (bool reorder : {true, false}) {
            gReorder = reorder;
            gAssign = assign;
            gPlacedPrograms = 0;
            HarnessReport r = scRunHarness(pass, 1, 150);
            EXPECT_EQ(r.failure, "") << (reorder ? "reordering" : "program order") << (assign ? ", registers" : "");
            EXPECT_GT(r.fired, 50);
            if (assign) {
                EXPECT_GT(gPlacedPrograms, 50) << "most programs have block-local values to place";
            }
        }
    }
    gReorder = true;
    gAssign = false;
}

// Split by channel before scheduling, each piece of a vector result writes its own channel over
// the piece before; with registers assigned every piece of a chain that finds a register shares it.
TEST(SchedulerHarness, RandomProgramsComputeTheSameSplitByChannel) {
    HarnessCase pass = {"list scheduling of channel pieces",
                        [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
                            scGenerateInto(b, rng());
                            return nullptr;
                        },
                        ScheduleWithTheUnifiedModel, InterpTolerance::ZeroSign};
    gChannelSplit = true;
    for (bool assign : {false, true}) {
        for (bool reorder : {true, false}) {
            gReorder = reorder;
            gAssign = assign;
            gChannelSplitPrograms = 0;
            HarnessReport r = scRunHarness(pass, 1, 150);
            EXPECT_EQ(r.failure, "") << (reorder ? "reordering" : "program order") << (assign ? ", registers" : "");
            EXPECT_GT(gChannelSplitPrograms, 50) << "most programs hold vector work to split";
        }
    }
    gChannelSplit = false;
    gReorder = true;
    gAssign = false;
}

// Either-half placement on: a wide result whose channels are not all free hands a channel to a
// piece in a free position, which the rest of it then extends.
TEST(SchedulerHarness, RandomProgramsComputeTheSameSplittingChannelsWhileScheduling) {
    HarnessCase pass = {"list scheduling splitting channels off",
                        [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
                            scGenerateInto(b, rng());
                            return nullptr;
                        },
                        ScheduleWithTheUnifiedModel, InterpTolerance::ZeroSign};
    gEither = true;
    // (In program order every group holds one instruction: nothing is split.)
    for (bool assign : {false, true}) {
        gAssign = assign;
        gChannelPieces = 0;
        HarnessReport r = scRunHarness(pass, 1, 150);
        EXPECT_EQ(r.failure, "") << (assign ? "registers" : "");
        EXPECT_GT(gChannelPieces, 10) << "channels were split off";
    }
    gEither = false;
    gAssign = false;
}

// The older pixel unit's model splits dot products (option 47): a DOT3_V or DOT2ADD_V that finds
// the vector half taken gives a term to a piece in the free scalar half, a DOT4_V that finds the
// scalar half taken gives x, y and z to a DOT3_V in the free vector half; what is left (a DOT2ADD_V
// or a MULADD_V) adds the piece in a later group. The partial sums round on their own, so the runs
// agree up to rounding.
int32_t gPixelSplits = 0;
uint32_t gPixelTargetFlags = 0;
bool gPixelEither = false;    // option 48: either-half results may move between the halves
int32_t gPixelMoves = 0;      // results that moved to another channel
int32_t gPixelPresubMoves = 0;  // presubtracts that moved with the value they read
int32_t gPixelPresubAdds = 0;   // reads of a presubtract that read an ADD_V of its inputs instead

bool ScheduleWithThePixelModel(IRInst*, CFG* cfg, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    auto* tc = static_cast<IrTestCompiler*>(ctx);
    tc->options.set(44);
    tc->options.set(47);
    Arena* arena = ctx->IrPassArena();
    tc->target = new (arena->Alloc(sizeof(PixelTargetGen2))) PixelTargetGen2(compiler);
    tc->opcodeTable = scOpcodeTable(OpcodeUnit::Pixel);
    tc->targetFlags = gPixelTargetFlags;
    tc->options.set(48, gPixelEither);
    const std::string before = scDumpCFG(cfg);
    std::map<const IRInst*, std::pair<int32_t, WriteMask>> masks;
    ForEachLive(cfg, [&](IRInst* i) { masks[i] = {i->Opcode(), i->ops[0].select}; });
    auto* model = new (arena->Alloc(sizeof(PixelSchedModelGen2))) PixelSchedModelGen2(compiler);
    auto* policy = new (arena->Alloc(sizeof(PixelSchedPolicy))) PixelSchedPolicy();
    std::vector<std::pair<Block*, IRInst*>> exports;
    ForEachLive(cfg, [&](IRInst* i) {
        if (i->Kind() == OPK_EXPORT) exports.push_back({i->block, i});
    });
    std::vector<std::pair<IRInst*, int32_t>> presubReads;
    ForEachLive(cfg, [&](IRInst* i) {
        for (int32_t k = 1; k <= i->srcCount; ++k) {
            if (i->SourceDef(k) && i->SourceDef(k)->IsPresub()) presubReads.push_back({i, k});
        }
    });
    Scheduler scheduler(compiler, cfg, model, policy);
    EXPECT_TRUE(scheduler.Run());
    gPixelSplits += scheduler.splitCount;
    for (auto& [reader, k] : presubReads) gPixelPresubAdds += reader->SourceDef(k) && reader->SourceDef(k)->Opcode() == OP_ADD_V;
    ForEachLive(cfg, [&](IRInst* i) {
        auto it = masks.find(i);
        const bool moved = it != masks.end() && it->second.first == i->Opcode() && it->second.second != i->ops[0].select;
        gPixelMoves += moved;
        gPixelPresubMoves += moved && i->IsPresub();
    });
    for (auto& [b, e] : exports) {
        e->Unlink();
        b->Append(e);
    }
    return scDumpCFG(cfg) != before;
}

// Scheduling on the second-generation pixel unit, one block reading two values from another.
class PixelSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = tc.BeginShader(CFG_SSA | CFG_USER_LISTS);
        tc.target = &pixel;
        tc.opcodeTable = scOpcodeTable(OpcodeUnit::Pixel);
        tc.options.set(44);
        block = tc.NewBlock();
        other = tc.NewBlock();
        a = Op(other, OP_MOV_V, SC_MASK_ALL, {}, 0);
        b = Op(other, OP_MOV_V, SC_MASK_ALL, {}, 0);
        a->SetFlag(5);
        b->SetFlag(5);
    }
    IRInst* Op(Block* in, int32_t opcode, uint32_t mask, std::initializer_list<IRInst*> srcs, uint32_t swizzle) {
        return kivtest::AppendOp(tc, in, opcode, mask, srcs, swizzle);
    }
    IRInst* Op(int32_t opcode, uint32_t mask, std::initializer_list<IRInst*> srcs, uint32_t swizzle = SC_SWIZZLE_IDENTITY) {
        return Op(block, opcode, mask, srcs, swizzle);
    }
    // Schedules; the block's instructions in order with their group numbers.
    void Run() {
        sched.emplace(tc.compiler(), cfg, &model, &policy);
        ASSERT_EQ(tc.UnderRecovery([&] { ASSERT_TRUE(sched->Run()); }), 0);
        for (IRInst* i = block->FirstInst(), *g = nullptr; i && i->Kind() != OPK_EXIT; i = i->NextInst()) {
            groups.push_back(groups.empty() ? 0 : groups.back() + (g && g->TestFlag(IRF_JOINED) ? 0 : 1));
            order.push_back(i);
            g = i;
        }
    }
    int32_t GroupOf(const IRInst* i) const {
        for (size_t k = 0; k < order.size(); ++k) {
            if (order[k] == i) return groups[k];
        }
        return -1;
    }

    IrTestCompiler tc;
    PixelTargetGen2 pixel{tc.compiler()};
    CFG* cfg = nullptr;
    Block* block = nullptr;
    Block* other = nullptr;
    IRInst* a = nullptr;
    IRInst* b = nullptr;
    PixelSchedModelGen2 model{tc.compiler()};
    PixelSchedPolicy policy;
    std::optional<Scheduler> sched;
    std::vector<IRInst*> order;
    std::vector<int32_t> groups;
};

// An ADD_V into x, y, z leads a longer chain, so it takes the vector half of the first group; the
// DOT3_V into x that finds it taken gives its z term to a MUL_V in the free scalar half (w), and
// in a later group becomes a DOT2ADD_V of the x and y terms plus the piece's w read as z.
TEST_F(PixelSchedulerTest, ADot3GivesItsZTermToTheScalarHalf) {
    tc.options.set(47);
    IRInst* add = Op(OP_ADD_V, 0x01000000u, {a, b});
    Op(OP_MUL_V, 0x01000000u, {add, a})->SetFlag(5);
    IRInst* dot = Op(OP_DOT3_V, Mask(0), {a, b}, 0x04020100u);
    dot->SetFlag(5);
    Run();
    ASSERT_EQ(sched->splitCount, 1);
    ASSERT_EQ(order.size(), 4u);
    IRInst* piece = dot->SourceDef(3);
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ((std::vector<IRInst*>{order[0], order[1]}), (std::vector<IRInst*>{add, piece})) << "the first group";
    EXPECT_EQ(groups[1], 0);
    EXPECT_EQ(piece->Opcode(), OP_MUL_V);
    EXPECT_EQ(piece->ops[0].select, Mask(3));
    EXPECT_EQ(piece->SourceDef(1), a);
    EXPECT_EQ(piece->SourceDef(2), b);
    EXPECT_EQ(piece->Swizzle(1), 0x02040404u) << "z of the factors, in w";
    EXPECT_EQ(piece->Swizzle(2), 0x02040404u);
    EXPECT_EQ(dot->Opcode(), OP_DOT2ADD_V);
    EXPECT_EQ(dot->ops[0].select, Mask(0));
    EXPECT_EQ(dot->Swizzle(1), 0x04040100u) << "x and y left";
    EXPECT_EQ(dot->Swizzle(2), 0x04040100u);
    EXPECT_EQ(dot->Swizzle(3), 0x04030404u) << "the piece's w added as z";
    EXPECT_GT(GroupOf(dot), 0);
}

// With option 48, a MUL_V into x that finds the vector half taken moves to w, the free scalar
// half, computing from its sources' old x; its reader reads w. Without it the two take two groups.
TEST_F(PixelSchedulerTest, AnXResultMovesToTheFreeScalarHalf) {
    for (bool either : {false, true}) {
        SCOPED_TRACE(either);
        tc.options.set(48, either);
        order.clear();
        groups.clear();
        IRInst* add = Op(OP_ADD_V, 0x01000000u, {a, b});
        Op(OP_MUL_V, 0x01000000u, {add, a})->SetFlag(5);
        IRInst* mul = Op(OP_MUL_V, Mask(0), {a, b}, 0x04040201u);
        IRInst* reader = Op(OP_ADD_V, SC_MASK_ALL, {mul, a}, 0x00000000u);
        reader->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
        reader->SetFlag(5);
        Run();
        if (!either) {
            EXPECT_EQ(mul->ops[0].select, Mask(0));
            EXPECT_NE(GroupOf(mul), GroupOf(add));
            SetUp();
            continue;
        }
        EXPECT_EQ(GroupOf(mul), GroupOf(add)) << "beside the ADD_V";
        EXPECT_EQ(mul->ops[0].select, Mask(3));
        EXPECT_EQ(mul->Swizzle(1), 0x01040404u) << "the old x select (y) now in w";
        EXPECT_EQ(mul->Swizzle(2), 0x01040404u);
        EXPECT_EQ(reader->Swizzle(1), 0x03030303u) << "the reader follows";
    }
}

// With option 48, a MUL_V into w alone in the group gives way: a RECIP_IEEE into w (the scalar
// half, which it cannot leave) comes next, so the MUL_V moves to x, the first channel of the
// rotation, reading its sources' old w there, and both share the group; the MUL_V's reader follows.
TEST_F(PixelSchedulerTest, ALoneGroupMemberMovesOverForAScalarFunction) {
    tc.options.set(48);
    IRInst* mul = Op(OP_MUL_V, Mask(3), {a, b}, 0x03040404u);
    IRInst* reader = Op(OP_ADD_V, SC_MASK_ALL, {mul, a}, 0x03030303u);
    reader->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
    Op(OP_MUL_V, SC_MASK_ALL, {reader, a})->SetFlag(5);
    IRInst* recip = Op(OP_RECIP_IEEE, Mask(3), {b}, 0x00000000u);
    recip->SetFlag(5);
    Run();
    EXPECT_EQ(GroupOf(mul), 0);
    EXPECT_EQ(GroupOf(recip), 0);
    EXPECT_EQ(mul->ops[0].select, Mask(0));
    EXPECT_EQ(mul->Swizzle(1), 0x04040403u) << "the old w select now in x";
    EXPECT_EQ(mul->Swizzle(2), 0x04040403u);
    EXPECT_EQ(reader->Swizzle(1), 0x00000000u) << "the reader follows";
    EXPECT_EQ(recip->ops[0].select, Mask(3));
}

// With option 48, a MUL_V into x needs only the vector half, so before scheduling it moves to w,
// computing from its sources' old x selects (y). A reader through a presubtract of the product
// alone (1 - p, or p + p) reads the presubtract's w, which reads the product's w; a presubtract
// that also reads another value (p - b) would read b's w in place of its x, so there the product
// stays in x and nothing moves.
TEST_F(PixelSchedulerTest, APresubtractOfAMovedResultMovesWithIt) {
    const struct {
        int32_t op;
        bool second;   // the presubtract's source 2
        bool other;    // source 2 is b, not the product
        bool moves;
    } rows[] = {
        {OP_IR_PRESUB_INVERT, false, false, true},
        {OP_IR_PRESUB_ADD, true, false, true},
        {OP_IR_PRESUB_SUB, true, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.op);
        tc.options.set(48);
        order.clear();
        groups.clear();
        IRInst* mul = Op(OP_MUL_V, Mask(0), {a, b}, 0x04040401u);
        IRInst* pre = r.second ? Op(r.op, Mask(0), {mul, r.other ? b : mul}, 0x04040400u) : Op(r.op, Mask(0), {mul}, 0x04040400u);
        pre->SetOperandRegNumber(0, pre->id, 54);  // register kind PSB
        pre->SetFlag(15);
        IRInst* reader = Op(OP_MUL_V, SC_MASK_ALL, {pre, a}, 0x00000000u);
        reader->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
        reader->SetFlag(5);
        Run();
        if (!r.moves) {
            EXPECT_EQ(mul->ops[0].select, Mask(0));
            EXPECT_EQ(pre->ops[0].select, Mask(0));
            EXPECT_EQ(pre->Swizzle(1), 0x04040400u);
            EXPECT_EQ(reader->Swizzle(1), 0x00000000u);
            SetUp();
            continue;
        }
        EXPECT_EQ(mul->ops[0].select, Mask(3));
        EXPECT_EQ(mul->Swizzle(1), 0x01040404u) << "the old x select (y) now in w";
        EXPECT_EQ(pre->ops[0].select, Mask(3));
        for (int32_t i = 1; i <= pre->srcCount; ++i) EXPECT_EQ(pre->Swizzle(i), 0x03040404u) << i;
        EXPECT_EQ(reader->Swizzle(1), 0x03030303u) << "the reader follows";
        SetUp();
    }
}

// A presubtract takes no position: it is emitted in the group of its first reader. The first
// group holds a product into w that reads the presubtract's x (so the presubtract writes x, y, z);
// the product into x, y, z that reads the presubtract in place also reads that w and waits for the
// next group. The first group's vector half is free: a presubtract of two inputs is computed there
// as an ADD_V (a - b: source 2 negated for the subtraction), which the waiting reader then reads.
// The reader that issued keeps the presubtract. A one-input presubtract (1 - a) and one whose
// waiting reader does not read it in place stay as they are.
TEST_F(PixelSchedulerTest, APendingPresubtractIsComputedInAFreeHalf) {
    const struct {
        int32_t op;
        uint32_t readerSwizzle;  // the waiting reader's read of the presubtract
        bool computed;
    } rows[] = {
        {OP_IR_PRESUB_SUB, SC_SWIZZLE_IDENTITY, true},
        {OP_IR_PRESUB_ADD, SC_SWIZZLE_IDENTITY, true},
        {OP_IR_PRESUB_INVERT, SC_SWIZZLE_IDENTITY, false},
        {OP_IR_PRESUB_SUB, 0x04000102u, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.op);
        order.clear();
        groups.clear();
        const bool binary = r.op != OP_IR_PRESUB_INVERT;
        IRInst* pre = binary ? Op(r.op, 0x01000000u, {a, b}) : Op(r.op, 0x01000000u, {a});
        pre->SetOperandRegNumber(0, pre->id, 54);  // register kind PSB
        pre->SetFlag(15);
        IRInst* first = Op(OP_MUL_V, Mask(3), {pre, a}, 0x00040404u);
        IRInst* second = Op(OP_MUL_V, 0x01000000u, {pre, first});
        second->SetSwizzle(1, r.readerSwizzle);
        second->SetSwizzle(2, 0x03030303u);
        second->SetFlag(5);
        Run();
        EXPECT_EQ(first->SourceDef(1), pre) << "the reader that issued keeps the presubtract";
        EXPECT_TRUE(pre->IsLive());
        EXPECT_EQ(GroupOf(pre), GroupOf(first)) << "emitted with its first reader";
        EXPECT_LT(std::find(order.begin(), order.end(), pre), std::find(order.begin(), order.end(), first));
        EXPECT_EQ(GroupOf(first), 0);
        EXPECT_EQ(GroupOf(second), 1);
        IRInst* read = second->SourceDef(1);
        if (!r.computed) {
            EXPECT_EQ(read, pre);
            EXPECT_EQ(order.size(), 3u);
            SetUp();
            continue;
        }
        ASSERT_NE(read, pre);
        EXPECT_EQ(read->Opcode(), OP_ADD_V);
        EXPECT_EQ(GroupOf(read), 0) << "in the first group's free half";
        EXPECT_EQ(read->ops[0].select, 0x01000000u);
        EXPECT_EQ(read->DestKind(), RK_R);
        EXPECT_EQ(read->SourceDef(1), a);
        EXPECT_EQ(read->SourceDef(2), b);
        EXPECT_FALSE(read->SourceNeg(1));
        EXPECT_EQ(read->SourceNeg(2), r.op == OP_IR_PRESUB_SUB);
        EXPECT_EQ(second->Operand(1).kind, RK_R);
        EXPECT_EQ(order.size(), 4u);
        SetUp();
    }
}

TEST(SchedulerHarness, PixelDotProductsGiveATermToAFreeHalf) {
    HarnessCase pass = {"pixel list scheduling with dot splits",
                        [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
                            auto pick = [&](int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
                            std::vector<IRInst*> values;
                            for (int32_t k = 0; k < IR_GEN_INPUTS; ++k) values.push_back(b.Input(k));
                            auto any = [&] { return values[static_cast<size_t>(pick(static_cast<int32_t>(values.size())))]; };
                            const int32_t dots[] = {OP_DOT3_V, OP_DOT4_V, OP_DOT2ADD_V};
                            const uint32_t masks[] = {Mask(0), Mask(1), Mask(2), Mask(3), 0x01000000u, SC_MASK_ALL};
                            for (int32_t n = 0; n < 12; ++n) {
                                IRInst* v;
                                if (pick(2)) {
                                    const int32_t op = dots[pick(3)];
                                    v = op == OP_DOT2ADD_V ? b.Op(op, {any(), any(), any()}) : b.Op(op, {any(), any()});
                                    v->ops[0].select = Mask(pick(4));
                                } else if (pick(4) == 0) {
                                    // A scalar function: the scalar half only when it writes w.
                                    v = b.Op(OP_RECIP_IEEE, {any()});
                                    v->ops[0].select = pick(2) ? Mask(3) : SC_MASK_ALL;
                                } else {
                                    v = b.Op(pick(2) ? OP_ADD_V : OP_MUL_V, {any(), any()});
                                    v->ops[0].select = masks[pick(6)];
                                }
                                // Every channel the next values read is written.
                                IRInst* whole = b.Op(OP_MUL_V, {v, any()});
                                uint32_t from = 0;
                                while (scByte(v->ops[0].select, from) != 0) ++from;
                                b.Source(whole, 1, v, from * 0x01010101u);
                                if (pick(3) == 0) {
                                    // Read through a presubtract of v alone: 1 - v or v + v; the sum is
                                    // also read in place by a product one group later, which a free
                                    // half may compute it for (an ADD_V).
                                    const bool invert = pick(2) != 0;
                                    IRInst* p = invert ? b.Op(OP_IR_PRESUB_INVERT, {v}) : b.Op(OP_IR_PRESUB_ADD, {v, v});
                                    p->SetOperandRegNumber(0, p->id, 54);  // register kind PSB
                                    p->ops[0].select = scWithByte(SC_MASK_NONE, from, 0);
                                    p->SetFlag(15);
                                    for (int32_t i = 1; i <= (invert ? 1 : 2); ++i) b.Source(p, i, v, scWithByte(0x04040404u, from, from));
                                    // Defined before the product that reads it.
                                    Block* at = whole->block;
                                    p->Unlink();
                                    at->InsertBefore(whole, p);
                                    b.Source(whole, 1, p, from * 0x01010101u);
                                    if (!invert) {
                                        // A second reader of the sum, in place and one group later.
                                        IRInst* part = b.Op(OP_MUL_V, {p, whole});
                                        part->ops[0].select = scWithByte(SC_MASK_NONE, from, 0);
                                        b.Source(part, 1, p, scWithByte(0x04040404u, from, from));
                                        b.Source(part, 2, whole, scWithByte(0x04040404u, from, from));
                                        values.push_back(part);
                                    }
                                }
                                values.push_back(whole);
                            }
                            for (int32_t k = 0; k < 3; ++k) b.Export(values[values.size() - 1 - static_cast<size_t>(k)], k);
                            return nullptr;
                        },
                        ScheduleWithThePixelModel, InterpTolerance::Finite};
    // A reader left looking at a channel that moved away would read nothing.
    pass.keepsDefined = true;
    // Without the unit's feature 0x400 a DOT3_V gives only its z term; with it, y or x too. With
    // option 48 one-channel results also move to the free half, their readers following.
    for (bool either : {false, true}) {
        for (uint32_t flags : {0u, 0x400u}) {
            gPixelTargetFlags = flags;
            gPixelEither = either;
            gPixelSplits = gPixelMoves = gPixelPresubMoves = gPixelPresubAdds = 0;
            HarnessReport r = scRunHarness(pass, 1, 150);
            EXPECT_EQ(r.failure, "") << flags << (either ? ", moves" : "");
            EXPECT_GT(gPixelSplits, 50) << "dot products were split";
            EXPECT_GT(gPixelPresubAdds, 5) << "presubtracts were computed in free halves";
            if (either) {
                EXPECT_GT(gPixelMoves, 50) << "results moved";
                EXPECT_GT(gPixelPresubMoves, 5) << "presubtracts moved with their values";
            } else {
                EXPECT_EQ(gPixelMoves, 0);
            }
        }
    }
    gPixelTargetFlags = 0;
    gPixelEither = false;
}

// The older vertex unit has no co-issue either: with option 48 an either-half multiply or move that
// does not fit takes its math-unit form, and a lone group member may take it beside the candidate.
// Compared bit for bit: the inputs hold zeros and infinities, so a multiply that changed unit while
// not squaring one value (0.0 x infinity is 0.0 on the vector unit, NaN on the math unit) shows.
int32_t gVertexPrograms = 0;
bool gVertexEither = true;

bool ScheduleWithTheVertexModel(IRInst*, CFG* cfg, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    auto* tc = static_cast<IrTestCompiler*>(ctx);
    tc->options.set(44);
    tc->options.set(48, gVertexEither);
    Arena* arena = ctx->IrPassArena();
    tc->target = new (arena->Alloc(sizeof(VertexTargetGen1))) VertexTargetGen1(compiler);
    tc->opcodeTable = scOpcodeTable(OpcodeUnit::Vertex);
    const std::string before = scDumpCFG(cfg);
    auto* model = new (arena->Alloc(sizeof(VertexSchedModel))) VertexSchedModel(compiler);
    auto* policy = new (arena->Alloc(sizeof(SchedPolicy))) SchedPolicy();
    std::vector<std::pair<Block*, IRInst*>> exports;
    ForEachLive(cfg, [&](IRInst* i) {
        if (i->Kind() == OPK_EXPORT) exports.push_back({i->block, i});
    });
    Scheduler scheduler(compiler, cfg, model, policy);
    EXPECT_TRUE(scheduler.Run());
    ++gVertexPrograms;
    for (auto& [b, e] : exports) {
        e->Unlink();
        b->Append(e);
    }
    return scDumpCFG(cfg) != before;
}

TEST(SchedulerHarness, VertexProgramsComputeTheSameWithOtherForms) {
    HarnessCase pass = {"vertex list scheduling with other forms",
                        [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
                            auto pick = [&](int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
                            std::vector<IRInst*> values;
                            for (int32_t k = 0; k < IR_GEN_INPUTS; ++k) values.push_back(b.Input(k));
                            auto any = [&] { return values[static_cast<size_t>(pick(static_cast<int32_t>(values.size())))]; };
                            const int32_t ops[] = {OP_ADD_V, OP_MUL_V, OP_MOV_V, OP_RECIP_IEEE};
                            IRInst* lastScalar = nullptr;
                            uint32_t lastFrom = 0;
                            for (int32_t n = 0; n < 12; ++n) {
                                const int32_t op = ops[pick(4)];
                                IRInst* v = op == OP_MOV_V || op == OP_RECIP_IEEE ? b.Op(op, {any()}) : b.Op(op, {any(), any()});
                                v->ops[0].select = Mask(pick(4));
                                IRInst* whole = b.Op(OP_MUL_V, {v, any()});
                                uint32_t from = 0;
                                while (scByte(v->ops[0].select, from) != 0) ++from;
                                b.Source(whole, 1, v, from * 0x01010101u);
                                // Two one-channel results read together (both in the scalar result
                                // file once they take the math unit's form), and a select of
                                // three values (three temporaries for one read port set).
                                if (lastScalar && pick(3) == 0) b.Source(whole, 2, lastScalar, lastFrom * 0x01010101u);
                                lastScalar = v;
                                lastFrom = from;
                                values.push_back(whole);
                                if (pick(4) == 0) values.push_back(b.Op(OP_CNDE_V, {any(), any(), any()}));
                            }
                            for (int32_t k = 0; k < 3; ++k) b.Export(values[values.size() - 1 - static_cast<size_t>(k)], k);
                            return nullptr;
                        },
                        ScheduleWithTheVertexModel, InterpTolerance::Exact};
    pass.keepsDefined = true;
    for (bool either : {false, true}) {
        gVertexEither = either;
        gVertexPrograms = 0;
        HarnessReport r = scRunHarness(pass, 1, 150);
        EXPECT_EQ(r.failure, "") << (either ? "other forms" : "");
        EXPECT_GT(gVertexPrograms, 100);
    }
    gVertexEither = true;
}

// Chains of partial writes, each member writing channels of its own and keeping the rest in place,
// read at their ends and part way along: with registers assigned, each chain that finds a register
// shares it, and every read finds the channel's writer there.
TEST(SchedulerHarness, PartialWriteChainsShareTheirRegister) {
    HarnessCase pass = {"list scheduling of partial-write chains",
                        [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
                            auto pick = [&](int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
                            int32_t exports = 0;
                            for (int32_t chain = 0; chain < 3; ++chain) {
                                // Channels in a random order, taken one or two at a time.
                                int32_t order[4] = {0, 1, 2, 3};
                                std::shuffle(order, order + 4, rng);
                                IRInst* last = nullptr;
                                for (int32_t at = 0; at < 4;) {
                                    const int32_t take = at < 3 && pick(2) ? 2 : 1;
                                    uint32_t mask = SC_MASK_NONE;
                                    for (int32_t k = at; k < at + take; ++k) mask &= ~(1u << (8 * order[k]));
                                    at += take;
                                    IRInst* w = b.Op(pick(2) ? OP_ADD_V : OP_MUL_V, {b.Input(pick(4)), b.Input(pick(4))});
                                    if (last) {
                                        b.PartialWrite(w, mask, last, SC_SWIZZLE_IDENTITY);
                                    } else {
                                        w->ops[0].select = mask;
                                    }
                                    last = w;
                                    if (pick(3) == 0) b.Export(b.Op(OP_ADD_V, {w, b.Input(0)}), exports++);
                                }
                                b.Export(b.Op(OP_MUL_V, {last, b.Input(1)}), exports++);
                            }
                            return nullptr;
                        },
                        ScheduleWithTheUnifiedModel, InterpTolerance::ZeroSign};
    gAssign = true;
    gGroupedPrograms = 0;
    HarnessReport r = scRunHarness(pass, 1, 100);
    EXPECT_EQ(r.failure, "");
    EXPECT_GT(gGroupedPrograms, 50) << "chains placed in one register";
    gAssign = false;
}

// With splitting, dot products that do not fit a group give products to pieces in free channels;
// the pieces add from the last product down and round each partial sum. Both runs evaluate every
// dot product in those steps, so a sum the pieces round otherwise than the whole dot product does
// not show as a difference where a compare, a kill, a conversion, a store address or an integer
// read of the float bits makes it large.
HarnessCase SplittingCase() {
    HarnessCase pass = {"list scheduling with splits",
                        [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
                            scGenerateInto(b, rng());
                            return nullptr;
                        },
                        ScheduleWithTheUnifiedModel, InterpTolerance::Finite};
    pass.dotSteps = true;
    return pass;
}

TEST(SchedulerHarness, RandomProgramsComputeTheSameWithSplitting) {
    const HarnessCase pass = SplittingCase();
    gSplit = true;
    for (bool assign : {false, true}) {
        gAssign = assign;
        gSplits = 0;
        HarnessReport r = scRunHarness(pass, 1, 150);
        EXPECT_EQ(r.failure, "") << (assign ? "registers" : "");
        EXPECT_GT(gSplits, 10) << "dot products were split";
    }
    gSplit = false;
    gAssign = false;
}

// Seeds whose split dot products, rounded step by step, reach an integer read of their bits (51729),
// a store's address (54669, 58597), a branch condition (57149), a kill (57490, 57939), a select
// (55535, 59559): compared with a dot product rounded once they differ, as the pieces must.
TEST(SchedulerHarness, SplitRoundingReachingDiscreteResultsIsThePieces) {
    const HarnessCase pass = SplittingCase();
    gSplit = true;
    for (bool assign : {false, true}) {
        gAssign = assign;
        for (uint32_t seed : {51729u, 54669u, 55535u, 57149u, 57490u, 57939u, 58597u, 59559u}) {
            HarnessReport r = scRunHarness(pass, seed, 1);
            EXPECT_EQ(r.failure, "") << seed << (assign ? " registers" : "");
        }
    }
    gSplit = false;
    gAssign = false;
}

// Seeds whose eight-source dot products read a negated 1.0 as a product's second factor: the
// product is minus its first factor, not a sum to add on.
TEST(SchedulerHarness, SplitsKeepTheSignOfANegatedUnitFactor) {
    const HarnessCase pass = SplittingCase();
    gSplit = true;
    for (bool assign : {false, true}) {
        gAssign = assign;
        for (uint32_t seed : {17113u, 35805u, 45521u, 52008u, 68238u, 97741u}) {
            HarnessReport r = scRunHarness(pass, seed, 1);
            EXPECT_EQ(r.failure, "") << seed << (assign ? " registers" : "");
        }
    }
    gSplit = false;
    gAssign = false;
}

// The older vertex unit's extra file (the scalar half's results, registers 32 to 51 after the 32
// temporaries): a block-local one-channel result of the math unit keeps it only when one of the
// file's first four registers is free for it; otherwise it writes a temporary, a square first
// taking its vector form (MUL_V) when either-half work may change form (option 48). Registers
// live out of the block are the ones held here.
// The vertex unit's target with options 44 and 45 (48 as asked), a block to schedule and another
// block defining a and b, two four-channel values live across blocks that the block reads.
struct VertexExtraFileBlocks {
    IrTestCompiler tc;
    CFG* cfg;
    VertexTargetGen1 vertex;
    Block* block;
    Block* other;
    IRInst* a;
    IRInst* b;

    explicit VertexExtraFileBlocks(bool otherForms)
        : cfg(tc.BeginShader(CFG_SSA | CFG_USER_LISTS)), vertex(tc.compiler()) {
        tc.target = &vertex;
        tc.opcodeTable = scOpcodeTable(OpcodeUnit::Vertex);
        tc.options.set(44);
        tc.options.set(45);
        tc.options.set(48, otherForms);
        block = tc.NewBlock();
        other = tc.NewBlock();
        a = Op(other, OP_MOV_V, SC_MASK_ALL, {}, 0);
        b = Op(other, OP_MOV_V, SC_MASK_ALL, {}, 0);
        a->SetFlag(5);
        b->SetFlag(5);
    }

    IRInst* Op(Block* in, int32_t opc, uint32_t mask, std::initializer_list<IRInst*> srcs, uint32_t swizzle) {
        return kivtest::AppendOp(tc, in, opc, mask, srcs, swizzle);
    }

    // Runs the list scheduler over the flow graph; the compile's error code (0 when none).
    int32_t Schedule() {
        VertexSchedModel model(tc.compiler());
        SchedPolicy policy;
        policy.Reset();
        Scheduler sched(tc.compiler(), cfg, &model, &policy);
        return tc.UnderRecovery([&] { ASSERT_TRUE(sched.Run()); });
    }
};

TEST(VertexSchedulerExtraFile, AResultWithoutOneOfTheFirstFourExtraRegistersWritesATemporary) {
    const struct {
        const char* what;
        std::vector<int32_t> held;
        int32_t kind;      // what the result writes after scheduling
        int32_t register_; // and where
    } rows[] = {
        {"whole file free", {}, RK_RT, 32},
        {"the fourth one free", {32, 33, 34, 36, 37, 38}, RK_RT, 35},
        {"only the fifth one free", {32, 33, 34, 35}, RK_R, -1},
        {"none free", {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51}, RK_R, -1},
    };
    for (const int32_t opcode : {OP_MUL_V, OP_RECIP_IEEE}) {
      for (const bool either : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (opcode == OP_MUL_V ? ", square" : ", reciprocal") +
                         (either ? ", other forms" : ""));
            VertexExtraFileBlocks f(either);
            IrTestCompiler& tc = f.tc;
            Block* block = f.block;
            IRInst* a = f.a;
            IRInst* b = f.b;
            auto op = [&](Block* in, int32_t opc, uint32_t mask, std::initializer_list<IRInst*> srcs, uint32_t swizzle) {
                return f.Op(in, opc, mask, srcs, swizzle);
            };
            // x = a.x * a.x or 1 / a.x, then x.xxxx + b, which the next block reads.
            IRInst* x = opcode == OP_MUL_V ? op(block, opcode, Mask(0), {a, a}, SC_SWIZZLE_XXXX)
                                           : op(block, opcode, Mask(0), {a}, SC_SWIZZLE_XXXX);
            IRInst* sum = op(block, OP_ADD_V, SC_MASK_ALL, {x, b}, SC_SWIZZLE_IDENTITY);
            sum->SetSwizzle(1, SC_SWIZZLE_XXXX);
            sum->SetFlag(5);
            block->liveOut = scNewBitVector(4 * 64, tc.IrPassArena());
            for (int32_t r : row.held) block->liveOut->SetBit(4 * static_cast<uint32_t>(r));
            ASSERT_EQ(f.Schedule(), 0);
            const int32_t unitForm = opcode == OP_MUL_V ? OP_scalar_MUL : OP_RECIP_IEEE;
            EXPECT_EQ(x->Opcode(), row.kind == RK_R && either ? opcode : unitForm) << "the vector form writing R";
            EXPECT_EQ(x->DestKind(), row.kind);
            EXPECT_TRUE(x->TestFlag(IRF_PHYSICAL_DEST)) << "placed by the scheduler";
            if (row.register_ >= 0) {
                EXPECT_EQ(x->ops[0].number, row.register_);
            } else {
                EXPECT_LT(x->ops[0].number, 32) << "a temporary";
            }
            EXPECT_EQ(sum->Operand(1).number, x->ops[0].number);
        }
      }
    }
}

// A partial write and the value it extends share one register, so they write one file: a member
// whose file differs from the group's owner (the member that issued last) takes the owner's. Here
// a one-channel reciprocal of the extra file and an add writing a temporary form a chain of x then
// y, which the next block reads. The member writing x issues first and chooses the register among
// the free ones of its own file, each time the file's first: the extra file's first register (32,
// after the 32 temporaries) when the reciprocal writes x, temporary 0 when the add does. The y
// member then writes that file and register: the add becomes an extra-file write, the reciprocal
// a temporary's, and the reader names the same register.
TEST(VertexSchedulerExtraFile, APartialWriteTakesTheFileOfTheValueItExtends) {
    const struct {
        const char* what;
        bool reciprocalFirst;
        int32_t kind;       // what both members write after scheduling
        int32_t register_;  // and where
    } rows[] = {
        {"reciprocal in x, add in y", true, RK_RT, 32},
        {"add in x, reciprocal in y", false, RK_R, 0},
    };
    for (const bool either : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (either ? ", other forms" : ""));
            VertexExtraFileBlocks f(either);
            IrTestCompiler& tc = f.tc;
            Block* block = f.block;
            IRInst* a = f.a;
            IRInst* b = f.b;
            auto op = [&](Block* in, int32_t opc, uint32_t mask, std::initializer_list<IRInst*> srcs, uint32_t swizzle) {
                return f.Op(in, opc, mask, srcs, swizzle);
            };
            auto member = [&](bool reciprocal, int32_t c) {
                IRInst* i = reciprocal ? op(block, OP_RECIP_IEEE, Mask(c), {a}, SC_SWIZZLE_XXXX)
                                       : op(block, OP_ADD_V, Mask(c), {a, b}, SC_SWIZZLE_IDENTITY);
                if (reciprocal) i->ops[0].kind = RK_RT;
                return i;
            };
            IRInst* first = member(row.reciprocalFirst, 0);
            IRInst* second = member(!row.reciprocalFirst, 1);
            second->SetPreviousValue(first, true, tc.compiler());
            second->Operand(second->srcCount).select = SC_SWIZZLE_IDENTITY;
            IRInst* sum = op(block, OP_ADD_V, SC_MASK_ALL, {second, b}, SC_SWIZZLE_IDENTITY);
            sum->SetSwizzle(1, 0x01000100);  // xyxy
            sum->SetFlag(5);
            block->liveOut = scNewBitVector(4 * 64, tc.IrPassArena());
            ASSERT_EQ(f.Schedule(), 0);
            for (IRInst* m : {first, second}) {
                SCOPED_TRACE(m == first ? "x member" : "y member");
                EXPECT_TRUE(m->TestFlag(IRF_PHYSICAL_DEST)) << "placed by the scheduler";
                EXPECT_EQ(m->DestKind(), row.kind);
                EXPECT_EQ(m->ops[0].number, row.register_);
            }
            EXPECT_EQ(second->Operand(second->srcCount).number, row.register_) << "extends x in place";
            EXPECT_EQ(sum->Operand(1).number, row.register_);
        }
    }
}

}  // namespace
