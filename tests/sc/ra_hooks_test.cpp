// The allocation hooks one at a time: the unified units' interference over issue groups, the
// graph's coalescing tests and spill costs, and the queries the emitters and copy builders ask.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/interference_graph.h"
#include "sc/target/issue_groups.h"
#include "sc/target/reg_alloc.h"
#include "sc/target/unified_ra.h"
#include "support/ir_dump.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "ra_fixture.h"

namespace {

constexpr uint32_t SWZ_XXXX = 0x00000000u, SWZ_YYYY = 0x01010101u;

class RaHooksTest : public ::testing::Test {
protected:
    // b's program numbered and an attempt's graph over it (no fixed registers).
    InterferenceGraph* Begin(IrBuilder& b, uint32_t temps = 16) {
        b.Finish();
        scTestInitRegisterFile(b.cfg, tc.IrShaderArena(), temps);
        scTestNumberValues(b.cfg);
        tc.ownTarget.tempRegs = static_cast<int32_t>(temps);
        EXPECT_TRUE(scRaPrepare(b.cfg, tc.compiler()));
        return scRaNewAttemptGraph(b.cfg, tc.compiler());
    }
    void UnifiedEdges(InterferenceGraph* g) {
        scUnifiedRaComputeLiveness(g, tc.cfg(), false, tc.compiler());
        scUnifiedRaBuildInterference(g, tc.cfg(), false, tc.compiler());
    }
    // b's program finished and numbered over 16 registers, and the unified edges of an attempt,
    // on a compiler of the test's own.
    static InterferenceGraph* UnifiedGraph(IrBuilder& b, HarnessCompiler& c) {
        b.Finish();
        scTestInitRegisterFile(b.cfg, c.IrShaderArena(), 16);
        scTestNumberValues(b.cfg);
        EXPECT_TRUE(scRaPrepare(b.cfg, c.compiler()));
        InterferenceGraph* g = scRaNewAttemptGraph(b.cfg, c.compiler());
        scUnifiedRaComputeLiveness(g, b.cfg, false, c.compiler());
        scUnifiedRaBuildInterference(g, b.cfg, false, c.compiler());
        return g;
    }
    static int32_t N(const IRInst* i) { return i->ops[0].number; }
    static IRInst* Mask(IRInst* i, uint32_t mask) {
        i->ops[0].select = mask;
        return i;
    }
    HarnessCompiler tc;
};

TEST_F(RaHooksTest, UnifiedInterferenceFollowsChannelsAndDeadDefinitions) {
    IrBuilder b(tc, true);
    IRInst* in = b.Input(0);
    IRInst* x = Mask(b.Op(OP_MOV_V, {in}), SC_MASK_X);
    IRInst* y = Mask(b.Op(OP_MOV_V, {in}), SC_MASK_Y);
    IRInst* dead = Mask(b.Op(OP_MUL_V, {in, in}), SC_MASK_Z);  // never read
    IRInst* e = b.Op(OP_ADD_V, {x, y});
    e->SetSwizzle(1, SWZ_XXXX);
    e->SetSwizzle(2, SWZ_YYYY);
    b.Export(e, 0);
    InterferenceGraph* g = Begin(b);
    UnifiedEdges(g);
    SCOPED_TRACE(scDumpCFG(b.cfg));
    EXPECT_FALSE(g->HasEdge(N(x), N(y))) << "an x-only and a y-only value never interfere";
    EXPECT_TRUE(g->HasEdge(N(dead), N(y))) << "a dead definition interferes with every live value";
    EXPECT_TRUE(g->HasEdge(N(dead), N(x)));
    EXPECT_TRUE(g->HasEdge(N(y), N(in))) << "in is read after y is written";
    EXPECT_FALSE(g->HasEdge(N(e), N(x))) << "e is written where x and y die";
}

TEST_F(RaHooksTest, UnifiedInterferenceRecordsPressureAndCountsClauses) {
    IrBuilder b(tc, true);
    IRInst* in = b.Input(0);
    IRInst* a = b.Op(OP_ADD_V, {in, in});
    IRInst* m = Mask(b.Op(OP_MUL_V, {in, a}), SC_MASK_X);
    IRInst* e = b.Op(OP_ADD_V, {a, m});
    e->SetSwizzle(2, SWZ_XXXX);
    b.Export(e, 0);
    a->SetFlag(IRF_GROUP_START);
    e->SetFlag(IRF_GROUP_START);
    InterferenceGraph* g = Begin(b);
    UnifiedEdges(g);
    // Live where each result is written, walking back: e (the export's four channels) 4; m: a's
    // four and m.x 5; a: a's and in's four (m reads both whole) 8; in: its own four 4.
    EXPECT_EQ(e->livePressure, 4);
    EXPECT_EQ(m->livePressure, 5);
    EXPECT_EQ(a->livePressure, 8);
    EXPECT_EQ(in->livePressure, 4);
    EXPECT_EQ(b.cfg->regAlloc->clauseCount, 2) << "two ALU groups start clauses";
}

TEST_F(RaHooksTest, AGroupsReadAndWriteNeverInterfere) {
    // d reads a for the last time in the group in which c is written.
    for (bool grouped : {true, false}) {
        SCOPED_TRACE(grouped ? "grouped" : "sequential");
        HarnessCompiler local;
        IrBuilder b(local, true);
        IRInst* in = b.Input(0);
        IRInst* a = b.Op(OP_ADD_V, {in, in});
        IRInst* c = b.Op(OP_MUL_V, {in, in});
        IRInst* d = b.Op(OP_ADD_V, {a, in});
        if (grouped) c->SetFlag(IRF_JOINED);
        b.Export(b.Op(OP_ADD_V, {c, d}), 0);
        InterferenceGraph* g = UnifiedGraph(b, local);
        EXPECT_EQ(g->HasEdge(N(a), N(c)), !grouped);
        EXPECT_TRUE(g->HasEdge(N(c), N(d)));
        EXPECT_FALSE(g->HasEdge(N(a), N(d))) << "a dies where d is written";
    }
}

TEST_F(RaHooksTest, AMoveReadByTheNextGroupOfTheClauseMustStay) {
    for (bool clauseStart : {false, true}) {
        SCOPED_TRACE(clauseStart ? "the reader starts a clause" : "same clause");
        HarnessCompiler local;
        local.ownTarget.unifiedRa = true;
        IrBuilder b(local, true);
        IRInst* in = b.Input(0);
        IRInst* a = b.Op(OP_ADD_V, {in, in});
        IRInst* move = b.Op(OP_MOV_V, {a});
        IRInst* reader = b.Op(OP_MUL_V, {move, move});
        if (clauseStart) reader->SetFlag(IRF_GROUP_START);
        b.Export(reader, 0);
        b.Finish();
        scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 16);
        scTestNumberValues(b.cfg);
        local.ownTarget.tempRegs = 16;
        ASSERT_EQ(local.UnderRecovery([&] { b.cfg->AllocateRegisters(); }), 0);
        EXPECT_EQ(move->TestFlag(IRF_NO_COALESCE), !clauseStart);
        EXPECT_EQ(move->IsLive(), !clauseStart) << "only the pinned move survives coalescing";
        EXPECT_TRUE(local.ownTarget.RaCanCoalesce(move, b.cfg) || !clauseStart);
    }
}

TEST_F(RaHooksTest, MovesCoalesceInEveryCallWhileTheLimitsAllow) {
    // The pass number counts the passes of all calls of a shader, so a later call (after a failed
    // colouring) starts past the pass limit; its first pass still coalesces moves unless the pass
    // limit is 0 or the shader's move budget is spent.
    struct Row {
        int32_t passesBefore, passLimit, movesBefore, moveLimit;
        bool coalesced;
    };
    const Row rows[] = {
        {0, 1, 0, INT32_MAX, true},
        {5, 1, 0, INT32_MAX, true},   // a later call: beyond the limit, moves still coalesce
        {5, 0, 0, INT32_MAX, false},  // limit 0: moves never coalesce
        {5, 2, 3, 3, false},          // the budget of moves is spent
        {5, 2, 2, 3, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.passesBefore << " " << row.passLimit << " " << row.movesBefore);
        HarnessCompiler local;
        local.ownTarget.unifiedRa = true;
        IrBuilder b(local, true);
        IRInst* in = b.Input(0);
        IRInst* a = b.Op(OP_ADD_V, {in, in});
        IRInst* move = b.Op(OP_MOV_V, {a});
        IRInst* reader = b.Op(OP_MUL_V, {move, in});
        reader->SetFlag(IRF_GROUP_START);  // in the next clause: the move is free to go
        b.Export(reader, 0);
        b.Finish();
        scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 16);
        scTestNumberValues(b.cfg);
        local.ownTarget.tempRegs = 16;
        RegAllocState* s = scRegAllocState(b.cfg);
        s->coalescePass = row.passesBefore;
        s->coalesceIterationLimit = row.passLimit;
        s->coalescedMoves = row.movesBefore;
        s->coalesceMoveLimit = row.moveLimit;
        ASSERT_EQ(local.UnderRecovery([&] { b.cfg->AllocateRegisters(); }), 0);
        EXPECT_EQ(!move->IsLive(), row.coalesced);
        EXPECT_EQ(s->coalescedMoves, row.movesBefore + (row.coalesced ? 1 : 0));
    }
}

TEST_F(RaHooksTest, RedundantMoveAfterAllocation) {
    // Both units' slot 138 on one program: m1 got its source's register, m3 copies an undefined
    // value; m2 and in live together share a register only where a move's source is exempt.
    for (bool unified : {false, true}) {
        SCOPED_TRACE(unified ? "unified" : "older units");
        HarnessCompiler local;
        local.ownTarget.unifiedRa = unified;
        IrBuilder b(local, true);
        IRInst* in = b.Input(0);
        IRInst* a = b.Op(OP_ADD_V, {in, in});
        IRInst* m1 = b.Op(OP_MOV_V, {a});
        IRInst* m2 = b.Op(OP_MOV_V, {in});
        IRInst* undef = local.NewInst(OP_IR_UNDEFINED);
        undef->SetOperandRegNumber(0, 99, RK_R);
        b.cfg->entryBlock->Append(undef);
        IRInst* m3 = b.Op(OP_MOV_V, {undef});
        b.Export(b.Op(OP_ADD_V, {m1, m2}), 0);
        b.Export(b.Op(OP_ADD_V, {m2, in}), 1);
        b.Export(m3, 2);
        b.Finish();
        scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 16);
        scTestNumberValues(b.cfg);
        scRegAllocState(b.cfg)->coalesceIterationLimit = 0;  // the moves stay in the program
        ASSERT_EQ(local.UnderRecovery([&] { b.cfg->AllocateRegisters(); }), 0);
        SCOPED_TRACE(scDumpCFG(b.cfg));
        CFG* cfg = b.cfg;
        ASSERT_EQ(cfg->AssignedRegister(m1), cfg->AssignedRegister(a)) << "the preference gave m1 a's register";
        EXPECT_EQ(cfg->AssignedRegister(m2) == cfg->AssignedRegister(in), !unified)
            << "the older units' interference exempts a move's source; the unified one does not";
        EXPECT_TRUE(local.ownTarget.RaCanCoalesce(m1, cfg));
        EXPECT_EQ(local.ownTarget.RaCanCoalesce(m2, cfg), !unified);
        EXPECT_TRUE(local.ownTarget.RaCanCoalesce(m3, cfg));
        EXPECT_FALSE(local.ownTarget.RaCanCoalesce(a, cfg)) << "not a move";
    }
}

TEST_F(RaHooksTest, ACopyStartsAClauseOnlyAfterTheEntryMarker) {
    IrBuilder b(tc, true);
    IRInst* in = b.Input(0);
    IRInst* a = b.Op(OP_ADD_V, {in, in});
    b.Export(a, 0);
    b.Finish();
    EXPECT_TRUE(scUnifiedRaCheckGroup(in->block->entryMarker));
    EXPECT_FALSE(scUnifiedRaCheckGroup(in));
    EXPECT_FALSE(scUnifiedRaCheckGroup(a));
}

TEST_F(RaHooksTest, CoalescingTestsReadClassesEdgesFitAndNoSpill) {
    IrBuilder b(tc, true);
    IRInst* in = b.Input(0);
    IRInst* p = b.Op(OP_ADD_V, {in, in});
    IRInst* q = b.Op(OP_MUL_V, {in, in});
    IRInst* copy = b.Op(OP_MOV_V, {p});
    IRInst* pair = b.Op(OP_MOV_V, {q});
    b.PartialWrite(pair, SC_MASK_Y, p);  // x, z, w from p, y from q
    b.Export(b.Op(OP_ADD_V, {copy, pair}), 0);
    InterferenceGraph* g = Begin(b, 8);
    EXPECT_TRUE(g->CanCoalesceCopy(copy, false, true));
    EXPECT_TRUE(g->CanCoalesceChannels(pair, 1, false, true)) << "y of q alone";
    g->AddEdge(N(copy), N(p));
    EXPECT_FALSE(g->CanCoalesceCopy(copy, false, true)) << "the copy interferes with its source";
    // The channels of pair's value trace to q (y) and p (x, z, w) through the previous value.
    EXPECT_TRUE(g->CanCoalesceCopy(pair, false, true)) << "q and pair do not interfere";
    g->AddEdge(N(q), N(pair));
    EXPECT_FALSE(g->CanCoalesceCopy(pair, false, true));

    // Fit: 3 + 4 neighbours stay below 8 temporaries, 4 + 4 do not; noSpill must agree.
    for (int32_t k = 0; k < 3; ++k) g->Node(N(in))->AddNeighbour(k, g->GetArena());
    for (int32_t k = 0; k < 4; ++k) g->Node(N(q))->AddNeighbour(k, g->GetArena());
    const int32_t qn = g->Node(N(q))->neighbourCount;
    const int32_t inn = g->Node(N(in))->neighbourCount;
    EXPECT_EQ(g->CoalesceFits(N(in), N(q)), inn + qn < 8);
    g->tempRegisterCount = inn + qn + 1;
    EXPECT_TRUE(g->CoalesceFits(N(in), N(q)));
    g->tempRegisterCount = inn + qn;
    EXPECT_FALSE(g->CoalesceFits(N(in), N(q)));
    g->tempRegisterCount = 64;
    g->Node(N(p))->noSpill = 1;
    g->ResetNeighbours();
    g->ClearEdges();
    EXPECT_FALSE(g->CanCoalesceCopy(copy, true, true)) << "noSpill differs";
    EXPECT_TRUE(g->CanCoalesceCopy(copy, false, true));
}

TEST_F(RaHooksTest, SpillCostsWeighDefinitionsAndUsesByBlockLevel) {
    IrBuilder b(tc, true);
    IRInst* in = b.Input(0);
    IRInst* a = b.Op(OP_ADD_V, {in, in});
    IRInst* c = b.Op(OP_MUL_V, {a, in});
    b.Export(c, 0);
    InterferenceGraph* g = Begin(b);
    b.cfg->ComputeFrequencyLevels();
    const int32_t w = in->block->frequencyLevel;
    ASSERT_EQ(w, 4) << "the body runs as often as the entry block";
    g->AddEdge(N(in), N(a));
    g->AddEdge(N(in), N(c));
    g->Node(N(c))->noSpill = 1;
    g->ComputeSpillCosts(b.cfg, tc.compiler());
    // in: defined once (128 w) and read three times (3 w) = 131 x 4 = 524, over 2 neighbours = 262.
    EXPECT_EQ(g->Node(N(in))->spillCost, 262);
    // a: 128 w + 1 use (w) = 516; one neighbour, so no division.
    EXPECT_EQ(g->Node(N(a))->spillCost, 516);
    EXPECT_EQ(g->Node(N(c))->spillCost, INT_MAX) << "noSpill";
}

TEST_F(RaHooksTest, ConstantOnlyDefinitionsAreMarkedAndCostOnlyTheirReads) {
    tc.ownTarget.flags |= 0x8000;  // marked on units that spill
    IrBuilder b(tc, true);
    IRInst* in = b.Input(0);
    IRInst* k = b.Op(OP_MOV_V, {b.Literal(0x3f800000u)});
    IRInst* a = b.Op(OP_ADD_V, {k, in});
    b.Export(a, 0);
    b.Finish();
    scTestInitRegisterFile(b.cfg, tc.IrShaderArena(), 8);
    scTestNumberValues(b.cfg);
    ASSERT_EQ(tc.UnderRecovery([&] { b.cfg->AllocateRegisters(); }), 0);
    EXPECT_TRUE(k->TestFlag(IRF2_CONSTANT_ONLY));
    EXPECT_FALSE(a->TestFlag(IRF2_CONSTANT_ONLY)) << "reads an input";
    EXPECT_FALSE(in->TestFlag(IRF2_CONSTANT_ONLY));

    // Memory loads: at a literal row marked, at a computed row or flagged for the unit not.
    {
        HarnessCompiler local;
        local.ownTarget.flags |= 0x8000;
        IrBuilder m(local, true);
        IRInst* row = m.Op(OP_ADD_V, {m.Input(0), m.Input(1)});
        IRInst* atLiteral = m.Load(nullptr, m.Literal(2));
        IRInst* atValue = m.Load(nullptr, row);
        IRInst* flagged = m.Load(nullptr, m.Literal(3));
        flagged->SetFlag(IRF2_FLAGGED_LOAD);
        m.Export(m.Op(OP_ADD_V, {atLiteral, m.Op(OP_ADD_V, {atValue, flagged})}), 0);
        m.Finish();
        scTestInitRegisterFile(m.cfg, local.IrShaderArena(), 8);
        scTestNumberValues(m.cfg);
        ASSERT_EQ(local.UnderRecovery([&] { m.cfg->AllocateRegisters(); }), 0);
        EXPECT_TRUE(atLiteral->TestFlag(IRF2_CONSTANT_ONLY));
        EXPECT_FALSE(atValue->TestFlag(IRF2_CONSTANT_ONLY));
        EXPECT_FALSE(flagged->TestFlag(IRF2_CONSTANT_ONLY));
    }

    // Costs over a fresh graph of the same program (nodes are the numbers allocation left).
    InterferenceGraph* g = new (tc.IrPassArena()) InterferenceGraph(tc.IrPassArena(), 3, 0, 1, nullptr);
    in->ops[0].number = 0, k->ops[0].number = 1, a->ops[0].number = 2;
    g->ComputeSpillCosts(b.cfg, tc.compiler());
    // k: no definition weight, one read at level 4; in: 128 x 4 + 4.
    EXPECT_EQ(g->Node(1)->spillCost, 4);
    EXPECT_EQ(g->Node(1)->spillDefFlag, 1);
    EXPECT_EQ(g->Node(0)->spillCost, 516);
    EXPECT_EQ(g->Node(0)->spillDefFlag, 0);
}

TEST_F(RaHooksTest, ASpilledValueReadTwiceInAGroupIsReloadedOnce) {
    IrBuilder b(tc, true);
    IRInst* in = b.Input(0);
    IRInst* a = b.Op(OP_ADD_V, {in, in});
    // The group right after a's reads it from its register still; then two groups put a far.
    IRInst* near = b.Op(OP_MUL_V, {a, in});
    b.Op(OP_ADD_V, {near, in});
    b.Op(OP_MUL_V, {near, in});
    IRInst* other = b.Op(OP_MUL_V, {in, in});
    IRInst* c = b.Op(OP_ADD_V, {a, other});
    c->SetFlag(IRF_JOINED);
    IRInst* d = b.Op(OP_MUL_V, {a, in});
    IRInst* e = b.Op(OP_ADD_V, {a, d});  // the next group reads a again: a reload of its own
    b.Export(c, 0);
    b.Export(e, 1);
    InterferenceGraph* g = Begin(b);
    b.cfg->spillSlots = scNewBitVector(RA_SPILL_SLOTS, tc.IrShaderArena());
    for (uint32_t k = 0; k < RA_SPILL_SLOTS; ++k) b.cfg->spillSlots->SetBit(k);
    g->spilled->SetBit(static_cast<uint32_t>(N(a)));
    EXPECT_TRUE(scUnifiedRaInsertSpillCode(b.cfg, g, tc.compiler()));
    SCOPED_TRACE(scDumpCFG(b.cfg));
    IRInst* reload = c->PrevInst();
    ASSERT_EQ(reload->Opcode(), OP_LOAD);
    EXPECT_NE(reload->PrevInst()->Opcode(), OP_LOAD) << "one reload for the group";
    EXPECT_EQ(c->SourceDef(1), reload);
    EXPECT_EQ(d->SourceDef(1), reload);
    EXPECT_EQ(c->SourceDef(2), other) << "values that were not spilled are read as before";
    EXPECT_EQ(near->SourceDef(1), a) << "written in the group before";
    IRInst* again = e->PrevInst();
    ASSERT_EQ(again->Opcode(), OP_LOAD);
    EXPECT_NE(again, reload);
    EXPECT_EQ(e->SourceDef(1), again);
    IRInst* store = a->NextInst();
    ASSERT_EQ(store->Opcode(), OP_STORE);
    EXPECT_EQ(store->SourceDef(1), a);
    EXPECT_EQ(scRegAllocState(b.cfg)->spillSlotCount, 1);
    EXPECT_EQ(scRegAllocState(b.cfg)->spillStores, 1);
    EXPECT_FALSE(b.cfg->spillSlots->TestBit(0)) << "slot 0 is taken";
}

TEST_F(RaHooksTest, APartialWriteOverAValueOfItsOwnGroupKeepsReadingIt) {
    // e writes x and p writes y over it in one group; both are spilled and read two groups on. p
    // keeps x from e in the register the group writes: a reload placed before the group would give
    // p the slot as it was before e's store, while the other reader of e, reading it as a source,
    // still takes a reload.
    IrBuilder b(tc, true);
    IRInst* in = b.Input(0);
    IRInst* e = Mask(b.Op(OP_ADD_V, {in, in}), SC_MASK_X);
    e->SetFlag(IRF_JOINED);
    IRInst* p = b.Op(OP_MUL_V, {in, in});
    b.PartialWrite(p, SC_MASK_Y, e);
    p->SetFlag(IRF_JOINED);
    IRInst* r = b.Op(OP_ADD_V, {e, in});  // also in the group: reads e as a source
    r->SetSwizzle(1, SWZ_XXXX);
    b.Op(OP_MUL_V, {in, in});
    b.Op(OP_ADD_V, {in, in});
    b.Export(b.Op(OP_ADD_V, {p, r}), 0);
    InterferenceGraph* g = Begin(b);
    b.cfg->spillSlots = scNewBitVector(RA_SPILL_SLOTS, tc.IrShaderArena());
    for (uint32_t k = 0; k < RA_SPILL_SLOTS; ++k) b.cfg->spillSlots->SetBit(k);
    g->spilled->SetBit(static_cast<uint32_t>(N(e)));
    EXPECT_TRUE(scUnifiedRaInsertSpillCode(b.cfg, g, tc.compiler()));
    SCOPED_TRACE(scDumpCFG(b.cfg));
    EXPECT_EQ(p->PreviousValueDef(), e);
    IRInst* reload = e->PrevInst();
    ASSERT_EQ(reload->Opcode(), OP_LOAD) << "r's source is reloaded before the group";
    EXPECT_EQ(r->SourceDef(1), reload);
}

TEST_F(RaHooksTest, AChannelAnotherMemberOfTheGroupWritesIsNotKept) {
    // v.x is read in the group that writes p.y over e.x. With e in the same group the group writes
    // p's x itself and v may share p's register; with e a group earlier, p's register holds e.x
    // through the group while v.x is live there.
    for (bool sameGroup : {true, false}) {
        SCOPED_TRACE(sameGroup ? "e in p's group" : "e a group before");
        HarnessCompiler local;
        IrBuilder b(local, true);
        IRInst* in = b.Input(0);
        IRInst* v = Mask(b.Op(OP_MUL_V, {in, in}), SC_MASK_X);
        IRInst* e = Mask(b.Op(OP_ADD_V, {in, in}), SC_MASK_X);
        if (sameGroup) e->SetFlag(IRF_JOINED);
        IRInst* p = b.Op(OP_MUL_V, {in, in});
        b.PartialWrite(p, SC_MASK_Y, e);
        p->SetFlag(IRF_JOINED);
        IRInst* r = Mask(b.Op(OP_ADD_V, {v, in}), SC_MASK_Z);  // v's last read
        r->SetSwizzle(1, SWZ_XXXX);
        IRInst* out = b.Op(OP_ADD_V, {p, r});
        out->SetSwizzle(2, 0x02020202u);
        b.Export(out, 0);
        InterferenceGraph* g = UnifiedGraph(b, local);
        SCOPED_TRACE(scDumpCFG(b.cfg));
        EXPECT_EQ(g->HasEdge(N(p), N(v)), !sameGroup);
    }
}

TEST_F(RaHooksTest, AnIfConditionReadsItsReloadFromTheBlockBeforeTheHeader) {
    IrBuilder b(tc, true);
    IRInst* in = b.Input(0);
    IRInst* a = b.Op(OP_ADD_V, {in, in});
    IRInst* m = b.Op(OP_MUL_V, {in, in});
    b.Op(OP_ADD_V, {m, in});
    b.Op(OP_MUL_V, {m, in});  // two groups put a far from the condition
    Block* before = b.current;
    IfHeaderBlock* header = b.BeginIf(2, a, b.Literal(0));
    b.Export(in, 0);
    b.Else();
    b.Export(m, 0);
    b.EndIf();
    InterferenceGraph* g = Begin(b);
    b.cfg->spillSlots = scNewBitVector(RA_SPILL_SLOTS, tc.IrShaderArena());
    for (uint32_t k = 0; k < RA_SPILL_SLOTS; ++k) b.cfg->spillSlots->SetBit(k);
    g->spilled->SetBit(static_cast<uint32_t>(N(a)));
    EXPECT_TRUE(scUnifiedRaInsertSpillCode(b.cfg, g, tc.compiler()));
    SCOPED_TRACE(scDumpCFG(b.cfg));
    ASSERT_EQ(CFG::NextBlock(before), header) << "the block laid out before the header";
    IRInst* condition = header->condition;
    EXPECT_EQ(header->FirstInst(), condition) << "the header holds its condition alone";
    IRInst* reload = condition->SourceDef(1);
    ASSERT_NE(reload, nullptr);
    EXPECT_EQ(reload->Opcode(), OP_LOAD);
    EXPECT_EQ(reload->block, before);
    EXPECT_EQ(reload->NextInst(), before->exitMarker) << "at the end of that block";
}

TEST_F(RaHooksTest, APhiIsStoredThroughTheCopiesThatReplacedIt) {
    // The phi's web: the copy of each side writes the phi's register, and is stored; the phi,
    // which runs no code, is not.
    IrBuilder b(tc, true);
    IRInst* in = b.Input(0);
    IRInst* a = b.Op(OP_ADD_V, {in, in});
    IRInst* copy = b.Op(OP_MOV_V, {a});
    Block* loop = tc.NewBlock();
    scLinkBlocks(b.current, loop);
    b.current = loop;
    IRInst* phi = b.Op(OP_IR_PHI_NODE, {copy});
    b.Export(b.Op(OP_MUL_V, {phi, in}), 0);
    InterferenceGraph* g = Begin(b);
    phi->ops[0].number = copy->ops[0].number;  // one register, as phi replacement leaves it
    b.cfg->spillSlots = scNewBitVector(RA_SPILL_SLOTS, tc.IrShaderArena());
    for (uint32_t k = 0; k < RA_SPILL_SLOTS; ++k) b.cfg->spillSlots->SetBit(k);
    g->spilled->SetBit(static_cast<uint32_t>(N(copy)));
    scUnifiedRaInsertSpillCode(b.cfg, g, tc.compiler());
    SCOPED_TRACE(scDumpCFG(b.cfg));
    ASSERT_EQ(copy->NextInst()->Opcode(), OP_STORE);
    EXPECT_EQ(copy->NextInst()->SourceDef(1), copy);
    EXPECT_NE(phi->NextInst()->Opcode(), OP_STORE);
    EXPECT_EQ(scRegAllocState(b.cfg)->spillStores, 1);
}

TEST_F(RaHooksTest, ASpilledMoveOfAConstantIsComputedAgainNotReloaded) {
    IrBuilder b(tc, true);
    IRInst* in = b.Input(0);
    IRInst* k = b.Op(OP_MOV_V, {b.Literal(0x3f800000u)});
    IRInst* u = b.Op(OP_ADD_V, {k, in});
    IRInst* v = b.Op(OP_MUL_V, {in, k});
    b.Export(b.Op(OP_ADD_V, {u, v}), 0);
    InterferenceGraph* g = Begin(b);
    b.cfg->spillSlots = scNewBitVector(RA_SPILL_SLOTS, tc.IrShaderArena());
    for (uint32_t s = 0; s < RA_SPILL_SLOTS; ++s) b.cfg->spillSlots->SetBit(s);
    g->spilled->SetBit(static_cast<uint32_t>(N(k)));
    EXPECT_TRUE(scUnifiedRaInsertSpillCode(b.cfg, g, tc.compiler()));
    SCOPED_TRACE(scDumpCFG(b.cfg));
    for (IRInst* reader : {u, v}) {
        const int32_t j = reader == u ? 1 : 2;
        IRInst* again = reader->SourceDef(j);
        EXPECT_NE(again, k);
        EXPECT_EQ(again->Opcode(), OP_MOV_V);
        EXPECT_EQ(again->SourceDef(1), k->SourceDef(1)) << "reads the literal again";
        EXPECT_EQ(again->NextInst(), reader);
    }
    EXPECT_FALSE(k->IsLive()) << "the original has no reader left";
    EXPECT_EQ(scRegAllocState(b.cfg)->spillStores, 0);
    EXPECT_EQ(scRegAllocState(b.cfg)->spillSlotCount, 0);
}

TEST_F(RaHooksTest, ClausesAreSplitAgainAtTheirLimits) {
    // 70 one-instruction ALU groups after a clause start, then 10 fetches, then 60 groups of five.
    IrBuilder b(tc, true);
    IRInst* in = b.Input(0);
    in->SetFlag(IRF_GROUP_START);
    std::vector<IRInst*> alu;
    IRInst* last = in;
    for (int32_t k = 1; k < 70; ++k) alu.push_back(last = b.Op(OP_ADD_V, {last, in}));
    std::vector<IRInst*> fetches;
    for (int32_t k = 0; k < 10; ++k) fetches.push_back(b.Op(OP_FETCHTEXTUREMAP, {last}));
    std::vector<IRInst*> wide;
    for (int32_t k = 0; k < 60; ++k) {
        for (int32_t m = 0; m < 5; ++m) {
            IRInst* i = b.Op(OP_MUL_V, {in, in});
            if (m < 4) i->SetFlag(IRF_JOINED);
            if (m == 0) wide.push_back(i);
        }
    }
    b.Export(last, 0);
    Begin(b, 64);
    scUnifiedRaPrepareColouring(&tc.ownTarget, b.cfg, tc.compiler());
    // Groups 1 (in), 32 and 64 start clauses: the 32nd group starts a new clause and the count
    // restarts at zero, so the next split is 32 groups later.
    std::vector<int32_t> starts;
    for (size_t k = 0; k < alu.size(); ++k) {
        if (alu[k]->TestFlag(IRF_GROUP_START)) starts.push_back(static_cast<int32_t>(k) + 2);
    }
    EXPECT_EQ(starts, (std::vector<int32_t>{32, 64}));
    // Fetches: the first of the run and the ninth.
    std::vector<int32_t> fetchStarts;
    for (size_t k = 0; k < fetches.size(); ++k) {
        if (fetches[k]->TestFlag(IRF_GROUP_START)) fetchStarts.push_back(static_cast<int32_t>(k) + 1);
    }
    EXPECT_EQ(fetchStarts, (std::vector<int32_t>{1, 9}));
    // Five slots a group: the first after the fetches starts a clause (5 slots), group 26 reaches
    // 130 slots and starts the next, group 26 + 26 = 52 the one after.
    std::vector<int32_t> wideStarts;
    for (size_t k = 0; k < wide.size(); ++k) {
        if (wide[k]->TestFlag(IRF_GROUP_START)) wideStarts.push_back(static_cast<int32_t>(k) + 1);
    }
    EXPECT_EQ(wideStarts, (std::vector<int32_t>{1, 26, 52}));
}

TEST_F(RaHooksTest, AClauseSplitByAllocationLoadsItsAddressRegisterAgain) {
    // A MOVA loads channel x of A0 with in.x and p projects a constant register through it, at the
    // clause start; 40 one-instruction groups follow; r1 reads p in group 20 and r2, r3 read it in
    // groups 35 and 38. The 32nd group starts a new clause, where A0 no longer holds the load: that
    // clause begins with a load of its own and both late readers read a projection of it.
    constexpr int32_t kAddressKind = 35;
    IrBuilder b(tc, true);
    IRInst* in = b.Input(0);
    IRInst* load = b.Op(OP_MOVA_FLR_V, {in});
    load->SetOperandRegNumber(0, 0, kAddressKind);
    load->ops[0].select = SC_MASK_X;
    load->SetSwizzle(1, SWZ_XXXX);
    load->SetFlag(IRF_GROUP_START);
    load->SetFlag(IRF_JOINED);
    IRInst* p = b.Op(OP_IR_PROJECTION, {load});
    p->SetOperandRegNumber(0, 7, RK_CBI);
    p->SetSwizzle(1, SWZ_XXXX);
    p->payload[0] = 0x100u;
    IRInst* last = in;
    std::map<int32_t, IRInst*> readers;
    for (int32_t g = 2; g <= 41; ++g) {
        const bool reads = g == 20 || g == 35 || g == 38;
        last = b.Op(reads ? OP_ADD_V : OP_MUL_V, {last, reads ? p : in});
        if (reads) readers[g] = last;
    }
    b.Export(last, 0);
    Begin(b, 64);
    scUnifiedRaPrepareColouring(&tc.ownTarget, b.cfg, tc.compiler());
    SCOPED_TRACE(scDumpCFG(b.cfg));
    EXPECT_EQ(readers[20]->SourceDef(2), p) << "same clause as the load";
    IRInst* renewed = readers[35]->SourceDef(2);
    ASSERT_NE(renewed, p);
    EXPECT_EQ(readers[38]->SourceDef(2), renewed) << "one projection per clause";
    ASSERT_TRUE(renewed->IsIndexProjection());
    EXPECT_EQ(renewed->ops[0].number, 7);
    EXPECT_EQ(renewed->Swizzle(1), SWZ_XXXX);
    IRInst* again = renewed->SourceDef(1);
    ASSERT_NE(again, load);
    EXPECT_EQ(again->Opcode(), OP_MOVA_FLR_V);
    EXPECT_EQ(again->SourceDef(1), in);
    EXPECT_EQ(again->ops[0].select, SC_MASK_X);
    // The load and its projection form the group that now heads the split clause.
    EXPECT_TRUE(again->TestFlag(IRF_GROUP_START));
    EXPECT_TRUE(again->TestFlag(IRF_JOINED));
    EXPECT_EQ(again->NextInst(), renewed);
    EXPECT_FALSE(renewed->TestFlag(IRF_JOINED));
    IRInst* oldHead = renewed->NextInst();
    EXPECT_FALSE(oldHead->TestFlag(IRF_GROUP_START)) << "the load took over the clause start";
    int32_t groupsBefore = 0;
    for (IRInst* i = load; i != again; i = i->NextInst()) groupsBefore += i->TestFlag(IRF_JOINED) ? 0 : 1;
    EXPECT_EQ(groupsBefore, 31) << "the clause it heads starts at the 32nd group";
}

TEST_F(RaHooksTest, AGroupReadingThePreviousGroupsResultGetsACopyGroup) {
    for (int32_t variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant == 0 ? "same clause" : variant == 1 ? "reader starts a clause" : "written by a copy group");
        HarnessCompiler local;
        IrBuilder b(local, true);
        IRInst* in = b.Input(0);
        IRInst* a = b.Op(OP_ADD_V, {in, in});
        IRInst* reader = b.Op(OP_MUL_V, {a, in});
        b.Export(reader, 0);
        if (variant == 1) reader->SetFlag(IRF_GROUP_START);
        if (variant == 2) a->SetFlag(IRF2_COPY_GROUP);
        b.Finish();
        scTestInitRegisterFile(b.cfg, local.IrShaderArena(), 16);
        scTestNumberValues(b.cfg);
        ASSERT_TRUE(scRaPrepare(b.cfg, local.compiler()));
        scRaNewAttemptGraph(b.cfg, local.compiler());
        scUnifiedRaSpillHook(reader, b.cfg);
        const bool marked = variant == 0;
        EXPECT_EQ(reader->TestFlag(IRF2_MARKED_GROUP), marked);
        EXPECT_EQ((reader->Operand(1).modifiers & MOD_READ_THROUGH_COPY) != 0, marked);
        EXPECT_EQ(reader->Operand(2).modifiers & MOD_READ_THROUGH_COPY, 0u) << "in comes from further back";
        if (!marked) continue;
        reader->SetFlag(IRF_GROUP_START);
        EXPECT_EQ(scInsertSourceCopies(reader, b.cfg, local.compiler()), 1);
        IRInst* copy = reader->SourceDef(1);
        EXPECT_EQ(copy->Opcode(), OP_MOV_V);
        EXPECT_EQ(copy->SourceDef(1), a);
        EXPECT_EQ(copy->NextInst(), reader);
        EXPECT_TRUE(copy->TestFlag(IRF2_COPY_GROUP));
        EXPECT_TRUE(copy->TestFlag(IRF_GROUP_START)) << "the copy group takes over the clause start";
        EXPECT_FALSE(reader->TestFlag(IRF_GROUP_START));
        EXPECT_EQ(reader->Operand(1).modifiers, 0u);
    }
}

}  // namespace

namespace {

TEST_F(RaHooksTest, WhatAnAnyBlockWritesInterferesWithTheOtherSidesValues) {
    // c = x + 0.5 and f = fetch(c); if (x > 0) { export f * 2 } else { z = x * x; export z + z }.
    // The fetch sinks into the then side behind an ANY block holding c, and a MIRROR block closes
    // the else side: c stays live through it, so z (live there) may not share c's register.
    IrBuilder b(tc, true);
    IRInst* x = b.Input(0);
    IRInst* c = b.Op(OP_ADD_V, {x, b.Literal(0x3f000000u)});
    IRInst* f = b.Op(OP_FETCHTEXTUREMAP, {c});
    b.BeginIf(2, x, b.Literal(0));
    b.Export(b.Op(OP_MUL_V, {f, b.Literal(0x40000000u)}), 0);
    b.Else();
    Block* elseSide = b.current;
    IRInst* z = b.Op(OP_MUL_V, {x, x});
    b.Export(b.Op(OP_ADD_V, {z, z}), 1);
    b.EndIf();
    b.Finish();
    b.cfg->flags |= CFG_PIXEL;
    b.cfg->ComputeDominators();
    for (Block* d = b.cfg->exitBlock; d; d = d->idom) {
        d->flags |= BLK_DOMINATES_EXIT;
        if (d == d->idom) break;
    }
    b.cfg->InsertMirrorBlocks();
    ASSERT_TRUE(c->block->IsAny());
    ASSERT_TRUE(elseSide->Successor(0)->IsMirror());
    for (bool useFind : {false, true}) {
        SCOPED_TRACE(useFind ? "through representatives" : "plain nodes");
        scTestInitRegisterFile(b.cfg, tc.IrShaderArena(), 16);
        scTestNumberValues(b.cfg);
        ASSERT_TRUE(scRaPrepare(b.cfg, tc.compiler()));
        InterferenceGraph* g = scRaNewAttemptGraph(b.cfg, tc.compiler());
        scUnifiedRaComputeLiveness(g, b.cfg, useFind, tc.compiler());
        scUnifiedRaBuildInterference(g, b.cfg, useFind, tc.compiler());
        SCOPED_TRACE(scDumpCFG(b.cfg));
        EXPECT_TRUE(g->HasEdge(N(z), N(c)));
        b.cfg->FreeLivenessSets();
        b.cfg->flags &= ~CFG_ALLOCATING;
        b.cfg->regAlloc = nullptr;
    }
}

}  // namespace
