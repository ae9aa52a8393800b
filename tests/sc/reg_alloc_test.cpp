// Register allocation of whole programs on the older units' slots: per-channel interference, dead
// definitions, copy coalescing, the read-back of registers, failures, and programs that compute
// the same outputs once every value sits in its hardware register.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/interference_graph.h"
#include "sc/target/issue_groups.h"
#include "sc/target/reg_alloc.h"
#include "sc/target/target.h"
#include "support/allocated_form.h"
#include "support/ir_dump.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_interp.h"
#include "ra_fixture.h"

namespace {

constexpr uint32_t F_ONE = 0x3f800000u, F_TWO = 0x40000000u, F_THREE = 0x40400000u, F_FOUR = 0x40800000u;

// The rows the spill stores write are 0 to n - 1 without a gap, and the spill memory's array
// (what the shader's scratch memory is laid out from) holds n rows.
void ExpectSpillRowsCovered(CFG* cfg) {
    std::set<uint32_t> rows;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            if (i->Opcode() == OP_STORE && i->TestFlag(IRF2_SPILL_CODE)) rows.insert(i->SourceDef(2)->LiteralValue(0));
        }
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(*rows.rbegin(), rows.size() - 1) << "rows without a gap";
    ASSERT_NE(cfg->scratchBase, nullptr);
    EXPECT_EQ(cfg->indexedArraySizes->At(cfg->scratchBase->payload[1]), rows.size());
    EXPECT_EQ(cfg->scratchBase->payload[0], rows.size());
}

class RegAllocTest : public ::testing::Test {
protected:
    // Allocates b's program over a file of `temps` temporaries; the internal error code (0: done).
    int32_t Allocate(IrBuilder& b, uint32_t temps) {
        b.Finish();
        scTestInitRegisterFile(b.cfg, tc.IrShaderArena(), temps);
        scTestNumberValues(b.cfg);
        tc.ownTarget.tempRegs = static_cast<int32_t>(temps);
        return tc.UnderRecovery([&] { b.cfg->AllocateRegisters(); });
    }
    int32_t Reg(IRInst* i) { return tc.cfg()->AssignedRegister(i); }
    HarnessCompiler tc;
};

TEST_F(RegAllocTest, ValuesInDifferentChannelsShareARegisterAndWholeVectorsDoNot) {
    IrBuilder b(tc, true);
    IRInst* in = b.Input(0);
    // x and y live at the same time, written into one channel each.
    IRInst* x = b.Op(OP_MOV_V, {in});
    x->ops[0].select = SC_MASK_X;
    IRInst* y = b.Op(OP_MOV_V, {in});
    y->ops[0].select = SC_MASK_Y;
    IRInst* v = b.Op(OP_ADD_V, {in, in});
    IRInst* sum = b.Op(OP_ADD_V, {x, y});
    sum->SetSwizzle(1, SC_SWIZZLE_XXXX);
    sum->SetSwizzle(2, 0x01010101u);
    b.Export(sum, 0);
    b.Export(v, 1);
    ASSERT_EQ(Allocate(b, 8), 0);
    SCOPED_TRACE(scDumpCFG(tc.cfg()));
    EXPECT_EQ(Reg(x), Reg(y)) << "x-only and y-only values get no edge";
    EXPECT_NE(Reg(v), Reg(x)) << "v is live with x in channel x";
    EXPECT_NE(Reg(v), Reg(in));
    EXPECT_EQ(tc.cfg()->regAlloc->phase, 6);
}

TEST_F(RegAllocTest, ADeadDefinitionInterferesWithEveryLiveValue) {
    // live: y only, read at the end; mid: x only. Read, mid could share live's register; dead, it
    // interferes with live in every channel.
    for (bool read : {true, false}) {
        SCOPED_TRACE(read ? "mid read" : "mid dead");
        HarnessCompiler local;
        IrBuilder b(local, true);
        IRInst* in = b.Input(0);
        IRInst* live = b.Op(OP_MOV_V, {in});
        live->ops[0].select = SC_MASK_Y;
        IRInst* mid = b.Op(OP_MUL_V, {in, in});
        mid->ops[0].select = SC_MASK_X;
        // The exports read only the written channel.
        if (read) b.Export(mid, 1)->SetSwizzle(1, SC_SWIZZLE_XXXX);
        b.Export(live, 0)->SetSwizzle(1, 0x01010101u);
        b.Finish();
        scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 8);
        scTestNumberValues(b.cfg);
        local.ownTarget.tempRegs = 8;
        ASSERT_EQ(local.UnderRecovery([&] { b.cfg->AllocateRegisters(); }), 0);
        if (read) {
            EXPECT_EQ(b.cfg->AssignedRegister(mid), b.cfg->AssignedRegister(live));
        } else {
            EXPECT_NE(b.cfg->AssignedRegister(mid), b.cfg->AssignedRegister(live));
        }
    }
}

TEST_F(RegAllocTest, PlainMovesAreCoalescedAwayUnlessTheLimitIsZero) {
    for (int32_t limit : {INT32_MAX, 0}) {
        SCOPED_TRACE(limit);
        HarnessCompiler local;
        IrBuilder b(local, true);
        IRInst* in = b.Input(0);
        IRInst* a = b.Op(OP_ADD_V, {in, in});
        IRInst* first = b.Op(OP_MUL_V, {in, in});  // heads the group the move ends
        first->SetFlag(IRF_JOINED);
        IRInst* move = b.Op(OP_MOV_V, {a});
        move->SetFlag(IRF_GROUP_START);
        IRInst* after = b.Op(OP_ADD_V, {move, first});
        b.Export(after, 0);
        b.Finish();
        scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 8);
        scTestNumberValues(b.cfg);
        scRegAllocState(b.cfg)->coalesceIterationLimit = limit;
        ASSERT_EQ(local.UnderRecovery([&] { b.cfg->AllocateRegisters(); }), 0);
        SCOPED_TRACE(scDumpCFG(b.cfg));
        if (limit > 0) {
            EXPECT_FALSE(move->IsLive());
            EXPECT_EQ(b.cfg->AssignedRegister(move), b.cfg->AssignedRegister(a));
            EXPECT_TRUE(first->TestFlag(IRF_GROUP_START)) << "the removed move's group start moves to its group's first";
            EXPECT_EQ(scRegAllocState(b.cfg)->coalescedMoves, 1);
        } else {
            EXPECT_TRUE(move->IsLive());
            EXPECT_FALSE(first->TestFlag(IRF_GROUP_START));
            EXPECT_EQ(scRegAllocState(b.cfg)->coalescedMoves, 0);
        }
        // Either way the emitters may drop the move when both sides share a register (slot 138).
        EXPECT_EQ(local.ownTarget.RaCanCoalesce(move, b.cfg),
                  b.cfg->AssignedRegister(move) == b.cfg->AssignedRegister(a));
    }
}

TEST_F(RegAllocTest, AssignedRegisterOutsideGeneralRegisters) {
    IrBuilder b(tc, true);
    IRInst* lit = b.Literal(F_ONE);
    IRInst* in = b.Input(0);
    IRInst* none = b.Op(OP_MOV_V, {in});
    none->ops[0].select = SC_MASK_NONE;
    IRInst* ex = b.Export(in, 3);
    ASSERT_EQ(Allocate(b, 8), 0);
    EXPECT_EQ(Reg(lit), lit->ops[0].number) << "a literal keeps its own number";
    EXPECT_EQ(Reg(none), 0) << "a destination writing nothing";
    EXPECT_EQ(Reg(ex), 3);
    EXPECT_EQ(Reg(in), 0) << "the first value takes the first free register";
}

TEST_F(RegAllocTest, FailuresEndTheAttemptWithError3) {
    // Three values live together need three registers: with two and no spilling, error 3.
    {
        IrBuilder b(tc, true);
        IRInst* in = b.Input(0);
        IRInst* p = b.Op(OP_ADD_V, {in, in});
        IRInst* q = b.Op(OP_MUL_V, {in, p});
        b.Export(b.Op(OP_ADD_V, {b.Op(OP_ADD_V, {in, p}), q}), 0);
        EXPECT_EQ(Allocate(b, 2), SC_ERR_REGISTER_ALLOCATION);
    }
    // With spilling allowed but no spill code from the unit, every retry fails again: after the
    // retry limit the attempt ends.
    {
        HarnessCompiler local;
        local.ownTarget.flags |= 0x8000;
        local.options.set(87);
        IrBuilder b(local, true);
        IRInst* in = b.Input(0);
        IRInst* p = b.Op(OP_ADD_V, {in, in});
        IRInst* q = b.Op(OP_MUL_V, {in, p});
        b.Export(b.Op(OP_ADD_V, {b.Op(OP_ADD_V, {in, p}), q}), 0);
        b.Finish();
        scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 2);
        scTestNumberValues(b.cfg);
        local.ownTarget.tempRegs = 2;
        scRegAllocState(b.cfg)->retryLimit = 3;
        EXPECT_EQ(local.UnderRecovery([&] { b.cfg->AllocateRegisters(); }), SC_ERR_REGISTER_ALLOCATION);
        EXPECT_EQ(scRegAllocState(b.cfg)->retryCount, 3);
        EXPECT_TRUE(b.cfg->flags & CFG_SPILL_TABLES);
    }
}

TEST_F(RegAllocTest, ACopyThatCanNeverMergeEndsTheAttemptInsteadOfLooping) {
    // p writes y over e.x, but p's node is v's, and v stays live in x (the unified units track
    // channels) where e.x is: p cannot share e's register, nor that of any copy of e placed before
    // p, which is live in x there too. Coalescing makes one copy, then gives up with error 3.
    {
        HarnessCompiler local;
        local.ownTarget.unifiedRa = true;
        IrBuilder b(local, true);
        IRInst* in = b.Input(0);
        IRInst* v = b.Op(OP_ADD_V, {in, in});
        IRInst* e = b.Op(OP_MUL_V, {in, in});
        e->ops[0].select = SC_MASK_X;
        IRInst* p = b.Op(OP_ADD_V, {in, in});
        b.PartialWrite(p, SC_MASK_Y, e);
        b.Export(v, 0);
        b.Export(p, 1);
        b.Finish();
        scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 16);
        scTestNumberValues(b.cfg);
        p->ops[0].number = v->ops[0].number;
        local.ownTarget.tempRegs = 16;
        EXPECT_EQ(local.UnderRecovery([&] { b.cfg->AllocateRegisters(); }), SC_ERR_REGISTER_ALLOCATION);
        EXPECT_EQ(b.cfg->regAlloc->copiesAdded, 1);
    }
}

TEST_F(RegAllocTest, MoreThan8191NodesIsAnErrorNotRegisterZero) {
    IrBuilder b(tc, true);
    IRInst* in = b.Input(0);
    b.Export(in, 0);
    b.Finish();
    scTestInitRegisterFile(b.cfg, tc.IrShaderArena(), 8);
    scTestNumberValues(b.cfg);
    // No values at all: nothing to do.
    b.cfg->virtualRegCounter = -1;
    EXPECT_EQ(tc.UnderRecovery([&] { b.cfg->AllocateRegisters(); }), 0);
    EXPECT_FALSE(b.cfg->flags & CFG_ALLOCATING);
    // 8191 nodes are allowed, 8192 are not (the counter is the highest value number).
    b.cfg->virtualRegCounter = 8190;
    EXPECT_EQ(tc.UnderRecovery([&] { b.cfg->AllocateRegisters(); }), 0);
    HarnessCompiler local;
    IrBuilder c(local, true);
    c.Export(c.Input(0), 0);
    c.Finish();
    scTestInitRegisterFile(c.cfg, local.IrShaderArena(), 8);
    scTestNumberValues(c.cfg);
    c.cfg->virtualRegCounter = 8191;
    EXPECT_EQ(local.UnderRecovery([&] { c.cfg->AllocateRegisters(); }), SC_ERR_REGISTER_ALLOCATION);
    // A copy or reload that would make node 8192 within an attempt ends it the same way.
    HarnessCompiler grown;
    IrBuilder d(grown, true);
    d.Export(d.Input(0), 0);
    d.Finish();
    scTestInitRegisterFile(d.cfg, grown.IrShaderArena(), 8);
    scTestNumberValues(d.cfg);
    d.cfg->virtualRegCounter = 8189;
    ASSERT_TRUE(scRaPrepare(d.cfg, grown.compiler()));
    InterferenceGraph* g = scRaNewAttemptGraph(d.cfg, grown.compiler());
    ASSERT_EQ(g->nodeCount, 8190);
    EXPECT_EQ(grown.UnderRecovery([&] { EXPECT_EQ(scRaNewValueNode(d.cfg, g, grown.compiler()), 8190); }), 0);
    EXPECT_EQ(grown.UnderRecovery([&] { scRaNewValueNode(d.cfg, g, grown.compiler()); }), SC_ERR_REGISTER_ALLOCATION);
    EXPECT_EQ(g->nodeCount, 8191);
}

TEST_F(RegAllocTest, InterferingChannelsOfAFetchOperandAreGatheredByCopies) {
    // The fetch reads p.xy: y written by p, x kept from g, and g stays live past p in y, so the two
    // cannot share a register. The fetch's block is visited first (same level, later in the list).
    for (bool unified : {true, false}) {
        SCOPED_TRACE(unified ? "unified" : "older units");
        HarnessCompiler local;
        local.ownTarget.unifiedRa = unified;
        IrBuilder b(local, true);
        IRInst* in0 = b.Input(0);
        IRInst* in1 = b.Input(1);
        IRInst* g = b.Op(OP_ADD_V, {in0, in1});
        IRInst* p = b.Op(OP_MUL_V, {in1, in1});
        b.PartialWrite(p, SC_MASK_Y, g);
        Block* second = local.NewBlock();
        scLinkBlocks(b.current, second);
        b.current = second;
        IRInst* fetch = b.Op(OP_FETCHTEXTUREMAP, {p});
        fetch->SetSwizzle(1, 0x01010100u);  // x y y y
        b.Export(fetch, 0);
        b.Export(g, 1)->SetSwizzle(1, 0x01010101u);
        b.Finish();
        InterpRegisters in = {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(F_ONE, F_TWO, F_THREE, F_FOUR)},
                              {{IR_GEN_INPUT_KIND, 1}, InterpVec::Of(F_FOUR, F_THREE, F_TWO, F_ONE)}};
        const InterpRun before = scInterpret(b.cfg, in);
        scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 16);
        scTestNumberValues(b.cfg);
        ASSERT_EQ(local.UnderRecovery([&] { b.cfg->AllocateRegisters(); }), 0);
        SCOPED_TRACE(scDumpCFG(b.cfg));
        const RegAllocState* s = b.cfg->regAlloc;
        EXPECT_EQ(p->SourceDef(p->srcCount)->Opcode(), OP_MOV_V) << "p takes a copy of g to write into";
        EXPECT_EQ(s->copiesAdded, 1);
        if (unified) {
            EXPECT_EQ(s->gatherCopies, 1);
            const IRInst* gather = fetch->SourceDef(1);
            ASSERT_TRUE(gather->TestFlag(IRF_GATHER_COPY));
            EXPECT_EQ(gather->Opcode(), OP_MOV_V);
            EXPECT_EQ(gather->NextInst(), fetch) << "placed right before the fetch's group";
        }
        scApplyAssignedRegisters(b.cfg);
        InterpOptions reg;
        reg.mode = InterpMode::Register;
        EXPECT_EQ(scCompareRuns(before, scInterpret(b.cfg, in, reg), InterpTolerance::Exact), "");
    }
}

TEST_F(RegAllocTest, APartialWriteGroupedWithItsPreviousValueCopiesItAfterItIsWritten) {
    // e writes x, p writes y in the same issue group and keeps z and w from e.x, which no shared
    // register can give: p takes a copy of e. The copy must come after e's write, yet a copy before
    // p's group would read e's register before the group writes it.
    // Inputs 1 2 3 4 and 4 3 2 1: e.x = 5, p.y = 3 * 3 = 9, so p = 5 9 5 5.
    for (bool unified : {false, true}) {
        SCOPED_TRACE(unified ? "unified" : "older units");
        HarnessCompiler local;
        local.ownTarget.unifiedRa = unified;
        IrBuilder b(local, true);
        IRInst* in0 = b.Input(0);
        IRInst* in1 = b.Input(1);
        IRInst* e = b.Op(OP_ADD_V, {in0, in1});
        e->ops[0].select = SC_MASK_X;
        IRInst* p = b.Op(OP_MUL_V, {in1, in1});
        b.PartialWrite(p, SC_MASK_Y, e, 0x00000000u);
        e->SetFlag(IRF_JOINED);
        b.Export(p, 0);
        b.Finish();
        InterpRegisters in = {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(F_ONE, F_TWO, F_THREE, F_FOUR)},
                              {{IR_GEN_INPUT_KIND, 1}, InterpVec::Of(F_FOUR, F_THREE, F_TWO, F_ONE)}};
        const InterpRun before = scInterpret(b.cfg, in);
        scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 16);
        scTestNumberValues(b.cfg);
        ASSERT_EQ(local.UnderRecovery([&] { b.cfg->AllocateRegisters(); }), 0);
        SCOPED_TRACE(scDumpCFG(b.cfg));
        const IRInst* copy = p->SourceDef(p->srcCount);
        ASSERT_EQ(copy->Opcode(), OP_MOV_V);
        EXPECT_EQ(copy->SourceDef(1), e);
        EXPECT_EQ(scGroupHead(const_cast<IRInst*>(copy)), copy) << "the copy is not in e's group";
        EXPECT_FALSE(e->TestFlag(IRF_JOINED)) << "e left p's group";
        scApplyAssignedRegisters(b.cfg);
        InterpOptions reg;
        reg.mode = InterpMode::Register;
        const InterpRun after = scInterpret(b.cfg, in, reg);
        EXPECT_EQ(scCompareRuns(before, after, InterpTolerance::Exact), "");
        // The comparison passes over undefined channels: a copy reading e's register too early
        // leaves x, z and w undefined.
        ASSERT_EQ(after.exports.size(), 1u);
        const uint32_t want[4] = {0x40a00000u, 0x41100000u, 0x40a00000u, 0x40a00000u};
        for (int32_t c = 0; c < 4; ++c) {
            EXPECT_TRUE(after.exports[0].value.c[c].defined) << "channel " << c;
            EXPECT_EQ(after.exports[0].value.c[c].bits, want[c]) << "channel " << c;
        }
    }
}

TEST_F(RegAllocTest, FixedRegistersKeepTheirPlaceAndValuesAvoidThem) {
    for (bool unified : {false, true}) {
        SCOPED_TRACE(unified ? "unified" : "older units");
        HarnessCompiler local;
        local.ownTarget.unifiedRa = unified;
        IrBuilder b(local, true);
        IRInst* fixed = b.Input(0);  // placed in hardware register 2 by the program
        IRInst* a = b.Op(OP_ADD_V, {fixed, fixed});
        IRInst* c = b.Op(OP_MUL_V, {a, fixed});
        b.Export(c, 0);
        b.Export(a, 1);
        b.Finish();
        scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 8);
        fixed->SetFlag(IRF_PHYSICAL_DEST);
        fixed->ops[0].number = 2;
        b.cfg->registerSets.TakeReg(2);
        b.cfg->ReserveReg(2);
        scTestNumberValues(b.cfg);
        InterpRegisters in = {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(F_ONE, F_TWO, F_THREE, F_FOUR)}};
        const InterpRun before = scInterpret(b.cfg, in);
        ASSERT_EQ(local.UnderRecovery([&] { b.cfg->AllocateRegisters(); }), 0);
        EXPECT_EQ(b.cfg->regAlloc->precolouredCount, 1);
        EXPECT_EQ(fixed->ops[0].number, 0) << "the fixed register is node 0";
        EXPECT_EQ(b.cfg->AssignedRegister(fixed), 2);
        EXPECT_NE(b.cfg->AssignedRegister(a), 2);
        EXPECT_NE(b.cfg->AssignedRegister(c), 2);
        scApplyAssignedRegisters(b.cfg);
        InterpOptions reg;
        reg.mode = InterpMode::Register;
        EXPECT_EQ(scCompareRuns(before, scInterpret(b.cfg, in, reg), InterpTolerance::Exact), "");
    }
}

TEST_F(RegAllocTest, AFixedRegisterKeepsItsPlaceAcrossSpillRetries) {
    HarnessCompiler local;
    local.ownTarget.unifiedRa = true;
    local.ownTarget.flags |= 0x8000;
    local.options.set(87);
    IrBuilder b(local, true);
    IRInst* fixed = b.Input(0);
    IRInst* in1 = b.Input(1);
    // Four values live with the fixed register over a file of four: one must go to memory.
    IRInst* v[4];
    for (int32_t k = 0; k < 4; ++k) v[k] = b.Op(k % 2 ? OP_MUL_V : OP_ADD_V, {k ? v[k - 1] : in1, fixed});
    IRInst* sum = b.Op(OP_ADD_V, {v[0], v[1]});
    sum = b.Op(OP_ADD_V, {sum, v[2]});
    sum = b.Op(OP_ADD_V, {sum, v[3]});
    b.Export(b.Op(OP_MUL_V, {sum, fixed}), 0);
    b.Finish();
    scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 4);
    local.ownTarget.tempRegs = 4;
    // The fixed register is hardware register 3; the values are numbered from 0.
    fixed->SetFlag(IRF_PHYSICAL_DEST);
    fixed->ops[0].number = 3;
    b.cfg->registerSets.TakeReg(3);
    b.cfg->ReserveReg(3);
    scTestNumberValues(b.cfg);
    InterpRegisters in = {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(F_ONE, F_TWO, F_THREE, F_FOUR)},
                          {{IR_GEN_INPUT_KIND, 1}, InterpVec::Of(F_TWO, F_TWO, F_ONE, F_THREE)}};
    const InterpRun before = scInterpret(b.cfg, in);
    ASSERT_EQ(local.UnderRecovery([&] { b.cfg->AllocateRegisters(); }), 0) << scDumpCFG(b.cfg);
    SCOPED_TRACE(scDumpCFG(b.cfg));
    EXPECT_GT(b.cfg->regAlloc->retryCount, 0);
    EXPECT_GT(b.cfg->regAlloc->spillStores, 0);
    EXPECT_EQ(b.cfg->AssignedRegister(fixed), 3);
    scApplyAssignedRegisters(b.cfg);
    InterpOptions reg;
    reg.mode = InterpMode::Register;
    InterpRun after = scInterpret(b.cfg, in, reg);
    after.memory.clear();  // the spill slots are no output of the program
    EXPECT_EQ(scCompareRuns(before, after, InterpTolerance::Exact), "");
}

TEST_F(RegAllocTest, RegistersTakenAfterAllocationAreFreeOnesOfTheClassUntilNoneRemain) {
    // Registers 0, 1, 2 taken, then 1 freed: the class's taken count (2) names register 2, which
    // is taken, so the lowest free register, 1, serves; then the count 3 names the free register 3.
    IrBuilder b(tc, true);
    b.Export(b.Input(0), 0);
    b.Finish();
    scTestInitRegisterFile(b.cfg, tc.IrShaderArena(), 5);
    for (uint32_t r : {0u, 1u, 2u}) b.cfg->registerSets.TakeReg(r);
    b.cfg->registerSets.FreeReg(1);
    const int32_t first = b.cfg->AllocRegInClass(0);
    const int32_t second = b.cfg->AllocRegInClass(0);
    EXPECT_NE(first, second);
    EXPECT_EQ(b.cfg->regAlloc->fixedReg[first], 1);
    EXPECT_EQ(b.cfg->regAlloc->fixedReg[second], 3);
    EXPECT_FALSE(b.cfg->registerSets.IsRegFree(1));
    EXPECT_FALSE(b.cfg->registerSets.IsRegFree(3));
    EXPECT_EQ(b.cfg->regAlloc->nodeClass[second], 0);
    // A destination naming the node reads back its register.
    IRInst* t = IRInst::New(OP_IR_LOAD_TEMP, tc.compiler());
    t->SetOperandRegNumber(0, second, RK_R);
    t->SetFlag(IRF_PHYSICAL_DEST);
    b.cfg->flags |= CFG_ALLOCATING;
    EXPECT_EQ(b.cfg->AssignedRegister(t), 3);
    EXPECT_EQ(b.cfg->regAlloc->fixedReg[b.cfg->AllocRegInClass(0)], 4);
    EXPECT_EQ(tc.UnderRecovery([&] { b.cfg->AllocRegInClass(0); }), SC_ERR_REGISTER_ALLOCATION) << "class 0 is full";
}

TEST_F(RegAllocTest, RegistersTakenAfterColouringAvoidEveryAssignedRegister) {
    IrBuilder b(tc, true);
    IRInst* a = b.Op(OP_ADD_V, {b.Input(0), b.Input(1)});
    IRInst* m = b.Op(OP_MUL_V, {a, b.Input(1)});
    b.Export(b.Op(OP_ADD_V, {a, m}), 0);
    ASSERT_EQ(Allocate(b, 6), 0);
    std::set<int32_t> used;
    for (Block* bl = b.cfg->FirstBlock(); bl; bl = CFG::NextBlock(bl)) {
        for (IRInst* i = bl->FirstInst(); i && i != bl->exitMarker; i = i->NextInst()) {
            if (i->IsLive() && i->WritesGpr()) used.insert(Reg(i));
        }
    }
    ASSERT_LT(used.size(), 6u);
    // Every register the program does not use is handed out once, then the class is full.
    for (size_t k = used.size(); k < 6; ++k) {
        const int32_t r = b.cfg->regAlloc->fixedReg[b.cfg->AllocRegInClass(0)];
        EXPECT_TRUE(r >= 0 && r < 6) << r;
        EXPECT_TRUE(used.insert(r).second) << "register " << r << " handed out twice";
    }
    EXPECT_EQ(tc.UnderRecovery([&] { b.cfg->AllocRegInClass(0); }), SC_ERR_REGISTER_ALLOCATION);
}

TEST_F(RegAllocTest, StoresMergedIntoRowsReadConsecutiveRegisters) {
    // Stores of rows 1, 0 and 2 (offsets 4, 0, 8) merge into one three-row store whose row moves
    // form a group: row 0's register r, row 1's r + 1, row 2's r + 2, whatever else is live.
    for (bool unified : {false, true}) {
        SCOPED_TRACE(unified ? "unified" : "older units");
        HarnessCompiler local;
        local.ownTarget.unifiedRa = unified;
        local.options.set(110);
        IrBuilder b(local, true);
        IRInst* memory = b.Op(OP_MOV_V, {});
        memory->SetOperandRegNumber(0, memory->id, 79);  // the global memory state
        IRInst* in0 = b.Input(0);
        IRInst* in1 = b.Input(1);
        IRInst* v[3];
        v[0] = b.Op(OP_ADD_V, {in0, in1});
        v[1] = b.Op(OP_MUL_V, {in1, v[0]});
        v[2] = b.Op(OP_ADD_V, {v[1], in0});
        IRInst* other = b.Op(OP_MUL_V, {v[2], v[0]});
        b.Store(v[1], b.Literal(4), memory);
        b.Store(v[0], b.Literal(0), memory);
        b.Store(v[2], b.Literal(8), memory);
        b.Export(b.Op(OP_ADD_V, {other, in1}), 0);
        ASSERT_EQ(local.UnderRecovery([&] {
            b.Finish();
            scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 10);
            scTestNumberValues(b.cfg);
            local.ownTarget.tempRegs = 10;
            b.cfg->AllocateRegisters();
        }), 0);
        SCOPED_TRACE(scDumpCFG(b.cfg));
        IRInst* merged = nullptr;
        for (Block* bl = b.cfg->FirstBlock(); bl; bl = CFG::NextBlock(bl)) {
            for (IRInst* i = bl->FirstInst(); i && i != bl->exitMarker; i = i->NextInst()) {
                if (i->IsLive() && i->Opcode() == OP_STORE) {
                    EXPECT_EQ(merged, nullptr) << "one store is left";
                    merged = i;
                }
            }
        }
        ASSERT_NE(merged, nullptr);
        ASSERT_EQ(merged->srcCount, 3 + 2);
        IRInst* rows[3] = {merged->SourceDef(1), merged->SourceDef(4), merged->SourceDef(5)};
        for (int32_t k = 0; k < 3; ++k) {
            ASSERT_TRUE(rows[k] && rows[k]->Opcode() == OP_MOV_V) << k;
            EXPECT_EQ(rows[k]->SourceDef(1), v[k]) << "row " << k;
            EXPECT_EQ(b.cfg->AssignedRegister(rows[k]), b.cfg->AssignedRegister(rows[0]) + k) << "row " << k;
        }
    }
}

TEST_F(RegAllocTest, ValuesLiveAcrossACallAvoidTheSubroutinesRegisters) {
    // w lives across both calls; the subroutine computes a chain of values while w waits, and its
    // last value t is read after the calls. Either unit's slots must see the call: every value of
    // the subroutine interferes with w.
    for (bool unified : {false, true}) {
        SCOPED_TRACE(unified ? "unified" : "older units");
        HarnessCompiler local;
        local.ownTarget.unifiedRa = unified;
        IrBuilder b(local, true);
        IRInst* in0 = b.Input(0);
        IRInst* in1 = b.Input(1);
        IRInst* w = b.Op(OP_ADD_V, {in0, in1});
        auto* entry = scNewBlock<SubrEntryBlock>(local.compiler(), 1);
        entry->callers = new (local.IrShaderArena()) GrowArray(local.IrShaderArena(), 2);
        for (int32_t k = 0; k < 2; ++k) {
            Block* call = scNewBlock<CallBlock>(local.compiler(), 0, static_cast<Block*>(entry));
            b.cfg->InsertBlockBefore(b.cfg->exitBlock, call);
            scLinkBlocks(b.current, call);
            entry->callers->Push(reinterpret_cast<uintptr_t>(call));
            b.current = local.NewBlock();
            scLinkBlocks(call, b.current);
        }
        Block* after = b.current;
        b.Export(b.Op(OP_ADD_V, {w, in1}), 1);
        // The subroutine is laid out in line after the main program: after -> entry .. exit -> EXIT.
        b.cfg->InsertBlockBefore(b.cfg->exitBlock, entry);
        Block* body = local.NewBlock();
        body->enclosingEntry = entry;
        scLinkBlocks(after, entry);
        scLinkBlocks(entry, body);
        auto* exit = scNewBlock<SubrExitBlock>(local.compiler());
        exit->entry = entry;
        exit->enclosingEntry = entry;
        entry->exit = exit;
        b.cfg->InsertBlockBefore(b.cfg->exitBlock, exit);
        scLinkBlocks(body, exit);
        b.current = body;
        IRInst* chain[4];
        chain[0] = b.Op(OP_MUL_V, {in0, in0});
        chain[1] = b.Op(OP_ADD_V, {chain[0], in1});
        chain[2] = b.Op(OP_MUL_V, {chain[1], chain[0]});
        chain[3] = b.Op(OP_ADD_V, {chain[2], chain[1]});
        b.Export(chain[3], 0);
        b.current = exit;
        b.Finish();
        ASSERT_EQ(local.UnderRecovery([&] {
            scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 8);
            scTestNumberValues(b.cfg);
            b.cfg->AllocateRegisters();
        }), 0);
        SCOPED_TRACE(scDumpCFG(b.cfg));
        for (IRInst* c : chain) EXPECT_NE(b.cfg->AssignedRegister(c), b.cfg->AssignedRegister(w)) << "value " << c->id;
    }
}

TEST_F(RegAllocTest, ValuesLiveAcrossAnIfKeepTheirRegistersOnBothSides) {
    for (bool unified : {false, true}) {
        for (uint32_t x : {F_ONE, 0xbf800000u}) {  // the then side, the else side
            SCOPED_TRACE(testing::Message() << (unified ? "unified " : "older units ") << std::hex << x);
            HarnessCompiler local;
            local.ownTarget.unifiedRa = unified;
            IrBuilder b(local, true);
            IRInst* v = b.Input(0);
            IRInst* w = b.Input(1);
            IRInst* a = b.Op(OP_ADD_V, {v, w});
            IRInst* k = b.Op(OP_MUL_V, {a, w});
            b.BeginIf(2, v, b.Literal(0));  // v.x > 0
            b.Export(b.Op(OP_ADD_V, {a, w}), 0);
            b.Else();
            b.Export(b.Op(OP_MUL_V, {k, v}), 0);
            b.EndIf();
            b.Export(b.Op(OP_ADD_V, {a, k}), 1);
            b.Finish();
            InterpRegisters in = {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(x, F_TWO, F_THREE, F_FOUR)},
                                  {{IR_GEN_INPUT_KIND, 1}, InterpVec::Of(F_FOUR, F_THREE, F_TWO, F_ONE)}};
            const InterpRun before = scInterpret(b.cfg, in);
            ASSERT_EQ(before.status, InterpStatus::Ok) << before.message;
            scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 8);
            scTestNumberValues(b.cfg);
            ASSERT_EQ(local.UnderRecovery([&] { b.cfg->AllocateRegisters(); }), 0);
            SCOPED_TRACE(scDumpCFG(b.cfg));
            EXPECT_NE(b.cfg->AssignedRegister(a), b.cfg->AssignedRegister(k)) << "both live past the if";
            scApplyAssignedRegisters(b.cfg);
            InterpOptions reg;
            reg.mode = InterpMode::Register;
            const InterpRun after = scInterpret(b.cfg, in, reg);
            ASSERT_EQ(after.status, InterpStatus::Ok) << after.message << scDumpCFG(b.cfg);
            EXPECT_EQ(scCompareRuns(before, after, InterpTolerance::Exact), "");
        }
    }
}

TEST_F(RegAllocTest, AllocatedProgramsComputeWhatTheyComputedBefore) {
    IrGenOptions o;
    o.loops = false;
    o.maxDepth = 0;
    o.memory = false;
    o.kills = false;
    o.mix = false;
    InterpRegisters in;
    for (int32_t r = 0; r < IR_GEN_INPUTS; ++r) {
        in[{IR_GEN_INPUT_KIND, r}] = InterpVec::Of(F_ONE + r, F_TWO + r, F_THREE - r, F_FOUR + 7 * r);
    }
    int32_t tightColoured = 0;
    for (uint32_t seed = 1; seed <= 700; ++seed) {
        // Both units' slots, over a tight file (which may not colour) and a roomy one (which must).
        for (uint32_t temps : {12u, 64u}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " temps " << temps);
            HarnessCompiler local;
            local.ownTarget.unifiedRa = seed % 2 == 0;
            IrBuilder b(local, true);
            scGenerateInto(b, seed, o);
            const InterpRun before = scInterpret(b.cfg, in);
            ASSERT_EQ(before.status, InterpStatus::Ok) << before.message;
            scTestInitRegisterFile(b.cfg, local.IrShaderArena(), temps);
            scTestNumberValues(b.cfg);
            local.ownTarget.tempRegs = static_cast<int32_t>(temps);
            const int32_t code = local.UnderRecovery([&] { b.cfg->AllocateRegisters(); });
            if (temps == 12 && code == SC_ERR_REGISTER_ALLOCATION) continue;
            ASSERT_EQ(code, 0);
            tightColoured += temps == 12;
            scApplyAssignedRegisters(b.cfg);
            InterpOptions reg;
            reg.mode = InterpMode::Register;
            const InterpRun after = scInterpret(b.cfg, in, reg);
            ASSERT_EQ(after.status, InterpStatus::Ok) << after.message;
            EXPECT_EQ(scCompareRuns(before, after, InterpTolerance::Exact), "") << scDumpCFG(b.cfg);
        }
    }
    EXPECT_GT(tightColoured, 350) << "most programs fit twelve registers";
}

TEST_F(RegAllocTest, SpilledProgramsComputeWhatTheyComputedBefore) {
    // The unified units spill to scratch memory: over six registers most programs need spill code.
    IrGenOptions o;
    o.loops = false;
    o.maxDepth = 0;
    o.memory = false;
    o.kills = false;
    o.mix = false;
    InterpRegisters in;
    for (int32_t r = 0; r < IR_GEN_INPUTS; ++r) {
        in[{IR_GEN_INPUT_KIND, r}] = InterpVec::Of(F_ONE + r, F_TWO + r, F_THREE - r, F_FOUR + 7 * r);
    }
    // Units with single-channel reloads load only the channels a group reads of a spilled value.
    for (uint32_t narrow : {0u, static_cast<uint32_t>(TGF_KIND_C)}) {
        int32_t spilled = 0, narrowed = 0;
        for (uint32_t seed = 1; seed <= 300; ++seed) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << (narrow ? " single-channel reloads" : ""));
            HarnessCompiler local;
            local.ownTarget.unifiedRa = true;
            local.ownTarget.flags |= 0x8000 | narrow;
            local.options.set(87);
            IrBuilder b(local, true);
            scGenerateInto(b, seed, o);
            const InterpRun before = scInterpret(b.cfg, in);
            ASSERT_EQ(before.status, InterpStatus::Ok) << before.message;
            scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 6);
            scTestNumberValues(b.cfg);
            local.ownTarget.tempRegs = 6;
            ASSERT_EQ(local.UnderRecovery([&] { b.cfg->AllocateRegisters(); }), 0)
                << "retries " << b.cfg->regAlloc->retryCount << " largest " << b.cfg->regAlloc->largestSpillCount;
            spilled += b.cfg->regAlloc->retryCount > 0;
            if (b.cfg->regAlloc->retryCount > 0) ExpectSpillRowsCovered(b.cfg);
            for (Block* bl = b.cfg->FirstBlock(); bl; bl = CFG::NextBlock(bl)) {
                for (IRInst* i = bl->FirstInst(); i && i != bl->exitMarker; i = i->NextInst()) {
                    if (i->Opcode() == OP_LOAD && i->TestFlag(IRF2_SPILL_CODE) && i->ops[0].select != SC_MASK_ALL) ++narrowed;
                }
            }
            scApplyAssignedRegisters(b.cfg);
            InterpOptions reg;
            reg.mode = InterpMode::Register;
            InterpRun after = scInterpret(b.cfg, in, reg);
            ASSERT_EQ(after.status, InterpStatus::Ok) << after.message;
            after.memory.clear();  // the spill slots are no output of the program
            EXPECT_EQ(scCompareRuns(before, after, InterpTolerance::Exact), "") << scDumpCFG(b.cfg);
        }
        EXPECT_GT(spilled, 200);
        if (narrow) {
            EXPECT_GT(narrowed, 0);
        } else {
            EXPECT_EQ(narrowed, 0);
        }
    }
}

TEST_F(RegAllocTest, RetriesReleaseFixedRegistersFromAHalvingThreshold) {
    // Four values fixed in registers 0 to 3 (nodes 0 to 3) and one in register 4, which allocation
    // may not hand out (node 4). Six temporaries, remembered demand 6.
    HarnessCompiler local;
    IrBuilder b(local, true);
    IRInst* in = b.Input(0);
    IRInst* v[5];
    for (int32_t k = 0; k < 5; ++k) v[k] = b.Op(k % 2 ? OP_MUL_V : OP_ADD_V, {k ? v[k - 1] : in, in});
    b.Export(v[4], 0);
    b.Finish();
    scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 8);
    for (int32_t k = 0; k < 5; ++k) {
        v[k]->SetFlag(IRF_PHYSICAL_DEST);
        v[k]->ops[0].number = k;
        b.cfg->registerSets.TakeReg(static_cast<uint32_t>(k));
    }
    b.cfg->ReserveReg(4);
    scTestNumberValues(b.cfg);
    local.ownTarget.tempRegs = 6;
    InterferenceGraph* g = nullptr;
    ASSERT_EQ(local.UnderRecovery([&] {
        ASSERT_TRUE(scRaPrepare(b.cfg, local.compiler()));
        g = scRaNewAttemptGraph(b.cfg, local.compiler());
    }), 0);
    RegAllocState* s = b.cfg->regAlloc;
    for (int32_t k = 0; k < 5; ++k) ASSERT_EQ(v[k]->ops[0].number, k) << "fixed registers are nodes in the order met";
    s->releaseThreshold = 6;
    // Each row: (something marked, this colouring's demand) -> the threshold after, and which of
    // the five are still fixed. Demand 6 = the temporaries, or nothing marked, halves: 6 -> 3 -> 1
    // -> 0. Node 4's register is not one allocation hands out; node 0 is never at or above 1.
    const struct {
        bool marked;
        int32_t demand;
        int32_t threshold;
        bool fixed[5];
    } rows[] = {
        {true, 6, 3, {true, true, true, false, true}},
        {true, 5, 3, {true, true, true, false, true}},
        {false, 5, 1, {true, false, false, false, true}},
        {false, 5, 0, {true, false, false, false, true}},
    };
    for (const auto& row : rows) {
        const int32_t nodesBefore = s->nodeCount;
        int32_t fixedBefore = 0, fixedAfter = 0;
        for (IRInst* i : v) fixedBefore += i->TestFlag(IRF_PHYSICAL_DEST) ? 1 : 0;
        scRaReleaseFixedRegisters(b.cfg, g, row.marked, row.demand, local.compiler());
        EXPECT_EQ(s->releaseThreshold, row.threshold);
        for (int32_t k = 0; k < 5; ++k) {
            SCOPED_TRACE(testing::Message() << "threshold " << row.threshold << " value " << k);
            EXPECT_EQ(v[k]->TestFlag(IRF_PHYSICAL_DEST), row.fixed[k]);
            if (row.fixed[k]) {
                EXPECT_EQ(v[k]->ops[0].number, k);
            } else {
                EXPECT_GE(v[k]->ops[0].number, 5) << "a released value takes a new node";
            }
            fixedAfter += row.fixed[k] ? 1 : 0;
        }
        EXPECT_EQ(s->nodeCount - nodesBefore, fixedBefore - fixedAfter) << "one new node per released value";
    }
}

TEST_F(RegAllocTest, RetriesMarkTheNodesOfFlaggedMemoryLoads) {
    IrBuilder b(tc, true);
    IRInst* memory = b.Op(OP_MOV_V, {});
    memory->SetOperandRegNumber(0, memory->id, 79);
    IRInst* flagged = b.Load(memory, b.Literal(0));
    flagged->SetFlag(IRF2_FLAGGED_LOAD);
    IRInst* plain = b.Load(memory, b.Literal(4));
    b.Export(b.Op(OP_ADD_V, {flagged, plain}), 0);
    b.Finish();
    scTestInitRegisterFile(b.cfg, tc.IrShaderArena(), 8);
    scTestNumberValues(b.cfg);
    ASSERT_EQ(tc.UnderRecovery([&] {
        ASSERT_TRUE(scRaPrepare(b.cfg, tc.compiler()));
        InterferenceGraph* g = scRaNewAttemptGraph(b.cfg, tc.compiler());
        g->MarkFlaggedNodes(b.cfg);
        EXPECT_TRUE(flagged->TestFlag(IRF2_MARKED_DEF));
        EXPECT_FALSE(plain->TestFlag(IRF2_MARKED_DEF));
        EXPECT_EQ(g->Node(flagged->ops[0].number)->marked, 1);
        EXPECT_EQ(g->Node(plain->ops[0].number)->marked, 0);
    }), 0);
}

}  // namespace
