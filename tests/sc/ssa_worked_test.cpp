// Worked cases of SSA construction, destruction and the SSA clean-up passes: small hand-built
// programs whose phis, copies and results are known.
#include <gtest/gtest.h>

#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/vreg.h"
#include "sc/opt/simplify_support.h"
#include "sc/target/sched_model.h"
#include "support/ir_dump.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_verify.h"

namespace {

constexpr uint32_t F_ZERO = 0x00000000u, F_ONE = 0x3f800000u, F_TWO = 0x40000000u, F_THREE = 0x40400000u;
constexpr uint32_t IRF_PHI_COPY_BIT = 30;

std::vector<IRInst*> Phis(const Block* b) {
    std::vector<IRInst*> out;
    for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
        if (i->IsLive() && i->Opcode() == OP_IR_PHI_NODE) out.push_back(i);
    }
    return out;
}

std::vector<IRInst*> PhiCopies(const Block* b) {
    std::vector<IRInst*> out;
    for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
        if (i->IsLive() && i->TestFlag(IRF_PHI_COPY_BIT)) out.push_back(i);
    }
    return out;
}

InterpRegisters Lane(uint32_t v0, uint32_t v1 = 0, uint32_t v2 = 0) {
    InterpRegisters lane;
    lane[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(v0);
    lane[{IR_GEN_INPUT_KIND, 1}] = InterpVec::Splat(v1);
    lane[{IR_GEN_INPUT_KIND, 2}] = InterpVec::Splat(v2);
    return lane;
}

uint32_t ExportX(const InterpRun& run, size_t k = 0) {
    EXPECT_EQ(run.status, InterpStatus::Ok) << run.message;
    EXPECT_GT(run.exports.size(), k);
    return run.exports.size() > k ? run.exports[k].value.c[0].bits : 0xdeadbeefu;
}

// Register-form programs put into SSA form with the passes' options chosen by the test.
class SsaBuild : public ::testing::Test {
protected:
    SsaBuild() : b(tc, false) {}
    void Build() {
        b.Finish();
        scBindRegisters(b.cfg);
        b.cfg->BuildSsa();
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    }
    InterpRun RunValues(const InterpRegisters& lane) { return scInterpret(b.cfg, lane); }
    InterpRun RunRegisters(const InterpRegisters& lane) {
        InterpOptions o;
        o.mode = InterpMode::Register;
        return scInterpret(b.cfg, lane, o);
    }
    HarnessCompiler tc;
    IrBuilder b;
};

TEST_F(SsaBuild, RegisterWrittenInBothSidesGetsOneFooterPhiInPredecessorOrder) {
    IRInst* x = b.Input(0);
    IRInst* one = b.Literal(F_ONE);
    IRInst* local = b.Op(OP_ADD_V, {x, x});  // read only in its own block: no phi
    b.Export(local, 1);
    IfHeaderBlock* h = b.BeginIf(2, x, one);
    IRInst* t = b.Op(OP_ADD_V, {x, one});
    Block* thenSide = b.current;
    b.Else();
    IRInst* e = b.Op(OP_MUL_V, {x, x});
    b.SetRegister(e, t->ops[0].number);
    Block* elseSide = b.current;
    b.EndIf();
    b.Export(t, 0);  // reads the register both sides wrote
    Build();
    std::vector<IRInst*> phis = Phis(h->footer);
    ASSERT_EQ(phis.size(), 1u);
    ASSERT_EQ(phis[0]->srcCount, 2);
    const int32_t thenAt = h->footer->IndexOfPredecessor(thenSide), elseAt = h->footer->IndexOfPredecessor(elseSide);
    EXPECT_EQ(phis[0]->SourceDef(thenAt + 1), t);
    EXPECT_EQ(phis[0]->SourceDef(elseAt + 1), e);
    EXPECT_NE(b.cfg->flags & CFG_PHIS, 0u);
    EXPECT_NE(b.cfg->flags & CFG_SSA, 0u);
    // Export 1 (x + x) runs first. x = 3 takes the then side (3 > 1): 4; x = 0.5 the else side: 0.25.
    EXPECT_EQ(ExportX(RunValues(Lane(F_THREE)), 1), 0x40800000u);
    EXPECT_EQ(ExportX(RunValues(Lane(0x3f000000u)), 1), 0x3e800000u);
}

TEST_F(SsaBuild, MemoryPhiWritesChannelXOnly) {
    IRInst* x = b.Input(0);
    IRInst* zero = b.Literal(0, 0, 0, 0, SC_LIT_INT);
    IfHeaderBlock* h = b.BeginIf(2, x, b.Literal(F_ONE));
    b.Store(x, zero, nullptr);
    b.EndIf();
    IRInst* load = b.Load(nullptr, zero);
    b.Export(load, 0);
    Build();
    std::vector<IRInst*> phis = Phis(h->footer);
    ASSERT_EQ(phis.size(), 1u);
    EXPECT_EQ(phis[0]->DestKind(), RK_MEM);
    EXPECT_EQ(phis[0]->Operand(0).select, SC_MASK_X);
    EXPECT_EQ(load->SourceDef(1), phis[0]);
    EXPECT_EQ(ExportX(RunValues(Lane(F_THREE))), F_THREE);  // stored on the then side
}

// A gradient fetch whose gradients are computed from a memory load and the inputs (values the
// implicit derivatives do not follow) becomes, under option 97, a level fetch reading the coordinate with the level in w:
// its expansion is made in register form while renaming and renamed after it. Gradients that are
// screen derivatives themselves, a resource of dimension 7 and the option off leave the fetch.
TEST(SsaGradientFetch, GradientsFromMemoryBecomeALevelFetchWhileRenaming) {
    enum From { LOADED, DERIVATIVES };
    const struct {
        From from;
        bool option;
        int32_t dimension;
        bool expanded;
    } cases[] = {
        {LOADED, true, 2, true}, {LOADED, true, 3, true}, {LOADED, true, 7, false},
        {LOADED, false, 2, false}, {DERIVATIVES, true, 2, false},
    };
    for (const auto& k : cases) {
        HarnessCompiler tc;
        tc.options.set(9);
        if (k.option) tc.options.set(97);
        IrBuilder b(tc, false);
        ResourceInfo slots[2] = {{1, k.dimension, 0}, {1, k.dimension, 0}};
        b.cfg->resourceInfo = slots;
        b.cfg->resourceSlotCount = 2;
        IRInst* coord = b.Input(0);
        IRInst* dx;
        IRInst* dy;
        if (k.from == LOADED) {
            IRInst* zero = b.Literal(0, 0, 0, 0, SC_LIT_INT);
            IRInst* loaded = b.Load(nullptr, zero);
            dx = b.Op(OP_MUL_V, {loaded, b.Input(1)});
            dy = b.Op(OP_ADD_V, {loaded, b.Input(2)});
        } else {
            dx = b.Op(OP_DSX_V, {b.Input(1)});
            dy = b.Op(OP_DSY_V, {b.Input(2)});
        }
        IRInst* fetch = b.Op(OP_FETCHTEXTUREMAPGRADIENTS, {coord, dx, dy});
        fetch->payload[PW_RESOURCE_INDEX] = 1;
        b.Export(fetch, 0);
        b.Finish();
        scBindRegisters(b.cfg);
        b.cfg->BuildSsa();
        const std::string what = "dimension " + std::to_string(k.dimension) + (k.option ? " option on" : " option off") +
                                 (k.from == LOADED ? " loaded" : " derivatives");
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << what;
        EXPECT_EQ(fetch->IsLive(), !k.expanded) << what;
        IRInst* lod = nullptr;
        int32_t sizes = 0, conversions = 0;
        for (Block* block = b.cfg->FirstBlock(); block; block = CFG::NextBlock(block)) {
            for (IRInst* i = block->FirstInst(); i; i = i->NextInst()) {
                if (!i->IsLive()) continue;
                if (i->Opcode() == OP_SAMPLE_L) lod = i;
                if (i->Opcode() == OP_RES_INFO) ++sizes;
                if (i->Opcode() == OP_INT_TO_FLT) ++conversions;
            }
        }
        EXPECT_EQ(lod != nullptr, k.expanded) << what;
        if (!lod) continue;
        // One size query; each dimension's size converted on its own (x and y, or x, y and z).
        EXPECT_EQ(sizes, 1) << what;
        EXPECT_EQ(conversions, k.dimension == 3 ? 3 : 2) << what;
        EXPECT_EQ(lod->payload[PW_RESOURCE_INDEX], 1u) << what;
        EXPECT_EQ(lod->srcCount, 1) << what;
        // The coordinate's w is the level: a partial move over the copy of the coordinate, whose
        // other channels are the coordinate read through the fetch's selects.
        const IRInst* w = lod->SourceDef(1);
        ASSERT_NE(w, nullptr) << what;
        EXPECT_EQ(w->Opcode(), OP_MOV_V) << what;
        EXPECT_EQ(w->Operand(0).select, SC_MASK_W) << what;
        ASSERT_TRUE(w->TestFlag(IRF_PREVIOUS_VALUE)) << what;
        const IRInst* level = w->SourceDef(1);
        ASSERT_NE(level, nullptr) << what;
        EXPECT_EQ(level->Opcode(), OP_LOG_IEEE) << what;
        EXPECT_EQ(level->outputShift, -1) << what;  // half the logarithm of the squared length
    }
}

// acc = 0; three times acc = acc + x. The loop-header phi meets its entry source alone when the
// header is renamed; dropping it there would leave acc = x.
TEST(SsaLoop, SumKeepsTheInterpretersResultThroughPhiReplace) {
    for (bool numbering : {false, true}) {
        SCOPED_TRACE(numbering ? "with value numbering" : "without");
        HarnessCompiler tc;
        for (uint32_t n : {7u, 8u, 16u}) tc.options.set(n);
        tc.options.set(9, numbering);
        tc.options.set(11, numbering);
        IrBuilder b(tc, false);
        IRInst* x = b.Input(0);
        IRInst* acc = b.Op(OP_MOV_V, {b.Literal(F_ZERO)});
        LoopHeaderBlock* h = b.BeginLoop(3);
        IRInst* step = b.Op(OP_ADD_V, {acc, x});
        b.SetRegister(step, acc->ops[0].number);
        b.EndLoop();
        b.Export(acc, 0);
        b.Finish();
        scBindRegisters(b.cfg);
        InterpOptions regs;
        regs.mode = InterpMode::Register;
        EXPECT_EQ(ExportX(scInterpret(b.cfg, Lane(F_TWO), regs)), 0x40c00000u);  // 3 * 2 = 6
        b.cfg->BuildSsa();
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
        EXPECT_EQ(Phis(h).size(), 1u);
        EXPECT_EQ(ExportX(scInterpret(b.cfg, Lane(F_TWO))), 0x40c00000u);
        ASSERT_TRUE(b.cfg->PhiReplace());
        EXPECT_EQ(b.cfg->flags & (CFG_PHIS | CFG_PHIS_REPLACED), CFG_PHIS_REPLACED);
        scNameSourcesByDefinition(b.cfg);
        EXPECT_EQ(ExportX(scInterpret(b.cfg, Lane(F_TWO), regs)), 0x40c00000u);
    }
}

TEST_F(SsaBuild, PlainMoveIsPropagatedUnlessModified) {
    tc.options.set(7);
    IRInst* x = b.Input(0);
    IRInst* y = b.Op(OP_ADD_V, {x, x});
    IRInst* plain = b.Op(OP_MOV_V, {y});
    IRInst* negated = b.Op(OP_MOV_V, {y});
    negated->SetSourceNeg(1, true);
    IRInst* swizzled = b.Op(OP_MOV_V, {y});
    swizzled->SetSwizzle(1, 0x00010203u);
    IRInst* reader = b.Op(OP_MUL_V, {plain, negated});
    IRInst* reader2 = b.Op(OP_MUL_V, {swizzled, swizzled});
    b.Export(reader, 0);
    b.Export(reader2, 1);
    Build();
    EXPECT_FALSE(plain->IsLive());
    EXPECT_EQ(reader->SourceDef(1), y);  // later reads of the move's register read y
    EXPECT_TRUE(negated->IsLive());
    EXPECT_EQ(reader->SourceDef(2), negated);
    EXPECT_TRUE(swizzled->IsLive());
    EXPECT_EQ(b.cfg->copyPropagationCount, 2);  // the input's move and the plain one
}

// A move of a literal register read through .yx: the reader reads the literal with the composed
// swizzle; NEG on the move and on the reader cancel.
TEST_F(SsaBuild, SourceMoveOfConstantFoldsIntoTheReader) {
    tc.options.set(8);
    IRInst* x = b.Input(0);
    IRInst* k = b.Literal(F_ONE, F_TWO, F_THREE, F_ZERO);
    IRInst* m = b.Op(OP_MOV_V, {k});
    m->SetSwizzle(1, 0x00010203u);  // m = k.wzyx
    m->SetSourceNeg(1, true);
    IRInst* add = b.Op(OP_ADD_V, {m, x});
    add->SetSwizzle(1, 0x03020001u);  // m.yxzw
    add->SetSourceNeg(1, true);
    b.Export(add, 0);
    b.Finish();
    const uint32_t before = ExportX(RunRegisters(Lane(F_ONE)));
    Build();
    IRInst* read = add->SourceDef(1);
    ASSERT_TRUE(read && read->IsLiteralLoad());
    // Channel c reads m at (y, x, z, w)[c], which reads k at (w, z, y, x) there: (z, w, y, x).
    EXPECT_EQ(add->Swizzle(1), 0x00010302u);
    EXPECT_FALSE(add->SourceNeg(1));
    EXPECT_EQ(b.cfg->sourceMoveFoldCount, 1);
    // x: k.z + 1 = 4.
    EXPECT_EQ(before, 0x40800000u);
    EXPECT_EQ(ExportX(RunValues(Lane(F_ONE))), 0x40800000u);
}

// ---- destruction: the copies of one edge ----

class PhiCopiesTest : public ::testing::Test {
protected:
    PhiCopiesTest() : b(tc, true) {}
    InterpRun RunRegisters(const InterpRegisters& lane) {
        InterpOptions o;
        o.mode = InterpMode::Register;
        return scInterpret(b.cfg, lane, o);
    }
    // Closes the loop at `h` with a phi of x and z, exports y and the phi, and gives the blocks their
    // frequency levels; what the program computes at x = 3 before any move is returned.
    InterpRun EndLoopAndLevel(IRInst* x, IRInst* y, IRInst* z, LoopHeaderBlock* h) {
        IRInst* phi = b.Phi(x, z, h);
        b.EndLoop();
        b.Export(y, 0);
        b.Export(phi, 1);
        b.Finish();
        InterpRun expected = scInterpret(b.cfg, Lane(F_THREE));
        b.cfg->ComputeDominators();
        b.cfg->ComputeFrequencyLevels();
        return expected;
    }
    // Hoists by frequency: y moves to `to`, z stays in `body`, one move, and the program still
    // computes what it did (`expected`, taken before the move).
    void ExpectOneHoist(const InterpRun& expected, const IRInst* y, const Block* to, const IRInst* z, const Block* body) {
        b.cfg->HoistByFrequency();
        EXPECT_EQ(y->block, to);
        EXPECT_EQ(z->block, body);
        EXPECT_EQ(b.cfg->hoistCount, 1);
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
        EXPECT_EQ(scCompareRuns(expected, scInterpret(b.cfg, Lane(F_THREE)), InterpTolerance::Exact), "");
    }
    HarnessCompiler tc;
    IrBuilder b;
};

// (a, b) swap on every trip; three trips leave them swapped.
TEST_F(PhiCopiesTest, BackEdgeSwapTakesThreeCopiesAndOneTemporary) {
    IRInst* a0 = b.Input(0);
    IRInst* b0 = b.Input(1);
    LoopHeaderBlock* h = b.BeginLoop(3);
    IRInst* pa = b.Phi(a0, nullptr, h);
    IRInst* pb = b.Phi(b0, pa, h);
    b.Source(pa, 2, pb, SC_SWIZZLE_IDENTITY);
    b.EndLoop();
    b.Export(pa, 0);
    b.Export(pb, 1);
    b.Finish();
    const InterpRun expected = scInterpret(b.cfg, Lane(F_ONE, F_TWO));
    EXPECT_EQ(ExportX(expected, 0), F_TWO);
    ASSERT_TRUE(b.cfg->PhiReplace());
    EXPECT_EQ(PhiCopies(h->loopFooter).size(), 3u);
    EXPECT_EQ(b.cfg->phiReplaceTempCount, 1);
    scNameSourcesByDefinition(b.cfg);
    const InterpRun actual = RunRegisters(Lane(F_ONE, F_TWO));
    EXPECT_EQ(ExportX(actual, 0), F_TWO);
    EXPECT_EQ(ExportX(actual, 1), F_ONE);
}

// a <- b <- c on the back edge: a must take b's old value before b is overwritten.
TEST_F(PhiCopiesTest, ChainCopiesTheEarlierReaderFirst) {
    IRInst* x = b.Input(0);
    LoopHeaderBlock* h = b.BeginLoop(2);
    IRInst* pa = b.Phi(x, nullptr, h);
    IRInst* pb = b.Phi(x, nullptr, h);
    IRInst* c = b.Op(OP_ADD_V, {pb, x});
    b.Source(pa, 2, pb, SC_SWIZZLE_IDENTITY);
    b.Source(pb, 2, c, SC_SWIZZLE_IDENTITY);
    IRInst* self = b.Phi(x, nullptr, h);  // passes through: no copy on the back edge
    b.Source(self, 2, self, SC_SWIZZLE_IDENTITY);
    b.EndLoop();
    b.Export(pa, 0);
    b.Export(self, 1);
    b.Finish();
    ASSERT_TRUE(b.cfg->PhiReplace());
    std::vector<IRInst*> copies = PhiCopies(h->loopFooter);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0]->ops[0].number, pa->ops[0].number);
    EXPECT_EQ(copies[0]->SourceDef(1), pb);
    EXPECT_EQ(copies[1]->ops[0].number, pb->ops[0].number);
    EXPECT_EQ(b.cfg->phiReplaceTempCount, 0);
    scNameSourcesByDefinition(b.cfg);
    // Trip 1: a = x, b = 2x; trip 2: a = 2x, b = 3x. x = 1: a = 2.
    EXPECT_EQ(ExportX(RunRegisters(Lane(F_ONE)), 0), F_TWO);
    EXPECT_EQ(ExportX(RunRegisters(Lane(F_ONE)), 1), F_ONE);
}

// A partially written phi keeps its source in place; the copy overwriting that source waits until
// every copy reading it has read it, also one that waits for its own destination to be free.
TEST_F(PhiCopiesTest, PartialCopyLeavesItsSourceInPlaceForLaterReaders) {
    IRInst* x = b.Input(0);
    IRInst* y = b.Input(1);
    LoopHeaderBlock* h = b.BeginLoop(2);
    IRInst* s = b.Phi(x, nullptr, h);
    IRInst* p = b.Phi(y, s, h);
    p->ops[0].select = SC_MASK_X;
    IRInst* q = b.Phi(y, s, h);  // q reads s and is read by r
    IRInst* r = b.Phi(y, q, h);
    IRInst* t = b.Op(OP_ADD_V, {s, x});
    b.Source(s, 2, t, SC_SWIZZLE_IDENTITY);
    b.EndLoop();
    b.Export(p, 0);
    b.Export(q, 1);
    b.Export(r, 2);
    b.Finish();
    const InterpRun expected = scInterpret(b.cfg, Lane(F_ONE, F_THREE));
    ASSERT_TRUE(b.cfg->PhiReplace());
    scNameSourcesByDefinition(b.cfg);
    const InterpRun actual = RunRegisters(Lane(F_ONE, F_THREE));
    // Trip 2 sees s = 2x from trip 1: p.x = q = 1 + 1 = 2, r = q of trip 1 = x = 1.
    EXPECT_EQ(ExportX(expected, 0), F_TWO);
    EXPECT_EQ(ExportX(actual, 0), F_TWO);
    EXPECT_EQ(ExportX(actual, 1), F_TWO);
    EXPECT_EQ(ExportX(actual, 2), F_ONE);
}

// Under option 59 a w-only copy issues with the xyz copy before it; a copy of a memory load starts
// a group of its own.
TEST_F(PhiCopiesTest, CopiesGroupAsTheScheduleNeeds) {
    tc.options.set(59);
    SchedPolicy policy;
    tc.ownTarget.schedPolicy = &policy;
    IRInst* x = b.Input(0);
    IRInst* loaded = b.Load(nullptr, b.Literal(0, SC_LIT_INT));
    LoopHeaderBlock* h = b.BeginLoop(1);
    IRInst* w = b.Phi(x, nullptr, h);
    w->ops[0].select = SC_MASK_W;
    IRInst* xyz = b.Phi(x, nullptr, h);
    xyz->ops[0].select = 0x01000000u;
    IRInst* fromLoad = b.Phi(x, nullptr, h);
    IRInst* sum = b.Op(OP_ADD_V, {xyz, x});
    b.Source(fromLoad, 2, loaded, SC_SWIZZLE_IDENTITY);
    b.Source(xyz, 2, sum, SC_SWIZZLE_IDENTITY);
    b.Source(w, 2, sum, SC_SWIZZLE_IDENTITY);
    b.EndLoop();
    b.Finish();
    ASSERT_TRUE(b.cfg->PhiReplace());
    tc.ownTarget.schedPolicy = nullptr;
    std::vector<IRInst*> copies = PhiCopies(h->loopFooter);
    ASSERT_EQ(copies.size(), 3u);
    // Phi order in the header: fromLoad, xyz, w.
    EXPECT_TRUE(copies[0]->TestFlag(10));  // 0x400: the load's copy starts a group
    EXPECT_EQ(copies[1]->Operand(0).select, 0x01000000u);
    EXPECT_EQ(copies[1]->SwizzleByte(1, 3), 4);  // w is not read
    EXPECT_TRUE(copies[1]->TestFlag(IRF_JOINED));
    EXPECT_FALSE(copies[2]->TestFlag(IRF_JOINED));
    EXPECT_FALSE(copies[1]->TestFlag(10));
}

TEST_F(PhiCopiesTest, UndefinedIncomingValueGetsNoCopy) {
    IRInst* x = b.Input(0);
    IfHeaderBlock* hd = b.BeginIf(2, x, b.Literal(F_ONE));
    IRInst* t = b.Op(OP_ADD_V, {x, x});
    Block* thenSide = b.current;
    b.Else();
    IRInst* undef = tc.NewInst(OP_IR_UNDEFINED);
    b.current->Append(undef);
    Block* elseSide = b.current;
    b.EndIf();
    IRInst* phi = b.Phi(t, undef);
    b.Export(phi, 0);
    b.Finish();
    ASSERT_TRUE(b.cfg->PhiReplace());
    EXPECT_EQ(PhiCopies(thenSide).size(), 1u);
    EXPECT_EQ(PhiCopies(elseSide).size(), 0u);
    (void)hd;
}

// Pending entries hold 16-bit indices: an edge with more values fails the pass, never wraps.
TEST_F(PhiCopiesTest, EdgeWithTooManyValuesFails) {
    IRInst* x = b.Input(0);
    LoopHeaderBlock* h = b.BeginLoop(1);
    std::vector<IRInst*> phis;
    for (int32_t k = 0; k < 32769; ++k) phis.push_back(b.Phi(x, nullptr, h));
    for (IRInst* p : phis) b.Source(p, 2, b.Op(OP_ADD_V, {p, x}), SC_SWIZZLE_IDENTITY);
    b.EndLoop();
    b.Finish();
    EXPECT_FALSE(b.cfg->PhiReplace());  // the back edge: 32,769 phis and as many values
    EXPECT_EQ(b.cfg->flags & CFG_PHIS_REPLACED, 0u);
}

// ---- trivial phis and hoisting ----

TEST_F(PhiCopiesTest, SelfPhiOverOneValueBecomesThatValue) {
    IRInst* v = b.Op(OP_ADD_V, {b.Input(0), b.Input(1)});
    LoopHeaderBlock* h = b.BeginLoop(2);
    IRInst* p = b.Phi(v, nullptr, h);
    b.Source(p, 2, p, SC_SWIZZLE_IDENTITY);
    IRInst* use = b.Op(OP_MUL_V, {p, p});
    b.EndLoop();
    IRInst* e = b.Export(p, 0);
    b.Finish();
    b.cfg->RemoveTrivialPhis();
    EXPECT_FALSE(p->IsLive());
    EXPECT_EQ(use->SourceDef(1), v);
    EXPECT_EQ(use->SourceDef(2), v);
    EXPECT_EQ(e->SourceDef(1), v);
    EXPECT_EQ(b.cfg->trivialPhiCount, 1);
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
}

// With value numbering, a phi whose sources are one value is dropped while renaming: r holds x
// before the if and the then side moves x into r again, so r after the footer is x.
TEST_F(SsaBuild, PhiOfOneValueIsDroppedWhileRenaming) {
    for (uint32_t n : {7u, 9u, 11u}) tc.options.set(n);
    IRInst* x = b.Input(0);
    IRInst* t = b.Op(OP_MOV_V, {x});
    IfHeaderBlock* h = b.BeginIf(2, x, b.Literal(F_ONE));
    IRInst* again = b.Op(OP_MOV_V, {x});
    b.SetRegister(again, t->ops[0].number);
    b.EndIf();
    IRInst* out = b.Op(OP_ADD_V, {t, t});
    b.Export(out, 0);
    Build();
    EXPECT_TRUE(Phis(h->footer).empty());
    EXPECT_EQ(b.cfg->phiMergeCount, 1);
    EXPECT_EQ(out->SourceDef(1), out->SourceDef(2));
    EXPECT_EQ(ExportX(RunValues(Lane(F_THREE))), 0x40c00000u);  // 3 + 3
}

// y = x + x in a loop body moves before the loop (level 4 there, 6 in the body); z, read by the
// header's phi, stays.
TEST_F(PhiCopiesTest, LoopInvariantMovesOutUnlessItFeedsTheLoopsPhi) {
    IRInst* x = b.Input(0);
    Block* before = b.current;
    LoopHeaderBlock* h = b.BeginLoop(2);
    b.current->regionDepth = 1;
    IRInst* y = b.Op(OP_ADD_V, {x, x});
    IRInst* z = b.Op(OP_MUL_V, {x, x});
    Block* body = b.current;
    const InterpRun expected = EndLoopAndLevel(x, y, z, h);
    ASSERT_LT(before->frequencyLevel, body->frequencyLevel);
    ExpectOneHoist(expected, y, before, z, body);
}

// y = x + x on the then side of an if in a loop body moves before the loop: the side (level 5,
// one below the body's 6) is above the if header and the loop, yet the block before the loop
// (level 4) is lower still, two blocks up its dominator chain.
TEST_F(PhiCopiesTest, InvariantOnAnIfSideInALoopMovesPastBlocksThatRunAsOften) {
    IRInst* x = b.Input(0);
    Block* before = b.current;
    LoopHeaderBlock* h = b.BeginLoop(2);
    b.current->regionDepth = 1;
    IRInst* z = b.Op(OP_MUL_V, {x, x});
    Block* body = b.current;
    b.BeginIf(2, x, nullptr);
    IRInst* y = b.Op(OP_ADD_V, {x, x});
    Block* side = b.current;
    b.EndIf();
    const InterpRun expected = EndLoopAndLevel(x, y, z, h);
    ASSERT_LT(before->frequencyLevel, side->frequencyLevel);
    ASSERT_LE(side->frequencyLevel, body->frequencyLevel);
    ExpectOneHoist(expected, y, before, z, body);
}

struct KillCase {
    int32_t compareKind;
    bool thenSide;
    int32_t expected;  // the kill's opcode afterwards; KILLNE_INT: it stays in its side
};

TEST(SsaHoisting, AlwaysFiringKillMovesBeforeTheIfAsTheComparesKill) {
    const KillCase cases[] = {
        {2, true, OP_KILLGT_V},    // then side of greater: kills when x > 0
        {2, false, OP_KILLNE_INT}, // else side: the inverse (5) has no kill
        {0, false, OP_KILLNE_V},   // else side of equal: kills when x != 0
        {6, true, OP_KILLE_INT},
    };
    for (const KillCase& k : cases) {
        SCOPED_TRACE(k.compareKind);
        HarnessCompiler tc;
        tc.options.set(19);
        IrBuilder b(tc, true);
        IRInst* x = b.Input(0);
        Block* before = b.current;
        IfHeaderBlock* h = b.BeginIf(k.compareKind, x, nullptr);  // IR_CMP1D of x
        if (!k.thenSide) b.Else();
        IRInst* kill = b.Op(OP_KILLNE_INT, {b.Literal(1, SC_LIT_INT), b.Literal(2, SC_LIT_INT)});
        kill->SetOperandRegNumber(0, 0, RK_KN);
        Block* side = b.current;
        if (k.thenSide) b.Else();
        b.EndIf();
        b.Export(x, 0);
        b.Finish();
        b.cfg->ComputeDominators();
        b.cfg->ComputeFrequencyLevels();
        b.cfg->HoistByFrequency();
        EXPECT_EQ(kill->Opcode(), k.expected);
        if (k.expected == OP_KILLNE_INT) {
            EXPECT_EQ(kill->block, side);
            continue;
        }
        EXPECT_EQ(kill->block, before);
        EXPECT_EQ(kill->SourceDef(1), x);
        EXPECT_TRUE(kill->SourceIsIdentity(1) || kill->Swizzle(1) == h->condition->Swizzle(1));
        EXPECT_TRUE(scSourceIsScalarLiteral(kill, 2, F_ZERO));
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    }
}

}  // namespace

namespace {

// A literal reaching a phi: with value numbering the move of the literal may merge into the
// literal load itself, and the edge still needs its copy.
TEST(SsaLiteralPhi, EveryEdgeCopiesALiteralIncomingValue) {
    HarnessCompiler tc;
    for (uint32_t n : {7u, 8u, 9u, 11u, 16u}) tc.options.set(n);
    IrBuilder b(tc, false);
    IRInst* x = b.Input(0);
    IfHeaderBlock* h = b.BeginIf(2, x, b.Literal(F_ONE));
    IRInst* t = b.Op(OP_MOV_V, {b.Literal(F_TWO)});
    Block* thenSide = b.current;
    b.Else();
    IRInst* e = b.Op(OP_ADD_V, {x, x});
    b.SetRegister(e, t->ops[0].number);
    b.EndIf();
    b.Export(t, 0);
    b.Finish();
    scBindRegisters(b.cfg);
    b.cfg->BuildSsa();
    ASSERT_TRUE(b.cfg->PhiReplace());
    scNameSourcesByDefinition(b.cfg);
    InterpOptions regs;
    regs.mode = InterpMode::Register;
    const InterpRun run = scInterpret(b.cfg, Lane(F_THREE), regs);  // 3 > 1: the then side
    ASSERT_EQ(run.exports.size(), 1u);
    EXPECT_TRUE(run.exports[0].value.c[0].defined);
    EXPECT_EQ(run.exports[0].value.c[0].bits, F_TWO);
    (void)h;
    (void)thenSide;
}

// An instruction of the header h, computed before its condition (code a pass left there).
IRInst* HeaderOp(IrBuilder& b, IfHeaderBlock* h, int32_t opcode, std::initializer_list<IRInst*> sources) {
    Block* side = b.current;
    b.current = h;
    IRInst* i = b.Op(opcode, sources);
    i->Unlink();
    h->InsertBefore(h->condition, i);
    b.current = side;
    return i;
}

}  // namespace

// ---- an if decided while renaming ----

// An if on a compare of two literals: numbering decides it while renaming and, with option 16, the
// header records the side taken; renaming then removes the other side and goes on with the live
// one in place. Each program's exports are judged against its register-form run before
// construction.
TEST(SsaFoldedIf, TheDeadSideGoesAndTheResultsStay) {
    struct Case {
        const char* name;
        void (*build)(IrBuilder& b);
        uint32_t expected;  // export 0, channel x, for x = 2
        int32_t undecidedIfBlocks = 0;  // headers and footers of ifs decided only at run time
    };
    const Case cases[] = {
        {"then side taken",
         [](IrBuilder& b) {
             IRInst* x = b.Input(0);
             b.BeginIf(2, b.Literal(F_TWO), b.Literal(F_ONE));  // 2 > 1
             IRInst* t = b.Op(OP_ADD_V, {x, b.Literal(F_ONE)});
             b.Else();
             IRInst* e = b.Op(OP_MUL_V, {x, x});
             b.SetRegister(e, t->ops[0].number);
             b.EndIf();
             b.Export(t, 0);
         },
         0x40400000u},  // 2 + 1
        {"no else side, condition fails: the footer's code joins the block before the if",
         [](IrBuilder& b) {
             IRInst* x = b.Input(0);
             IRInst* r = b.Op(OP_MOV_V, {x});
             b.BeginIf(2, b.Literal(F_ONE), b.Literal(F_TWO));  // 1 > 2
             IRInst* t = b.Op(OP_ADD_V, {x, x});
             b.SetRegister(t, r->ops[0].number);
             b.EndIf();
             IRInst* s = b.Op(OP_MUL_V, {r, x});  // in the footer
             b.Export(s, 0);
         },
         0x40800000u},  // 2 * 2
        {"a BREAK on the dead side of an if in a loop",
         [](IrBuilder& b) {
             IRInst* x = b.Input(0);
             IRInst* acc = b.Op(OP_MOV_V, {b.Literal(F_ZERO)});
             b.BeginLoop(3);
             IRInst* step = b.Op(OP_ADD_V, {acc, x});
             b.SetRegister(step, acc->ops[0].number);
             b.BeginIf(4, b.Literal(F_TWO), b.Literal(F_ONE));  // 2 < 1
             b.Break();
             b.Else();
             b.EndIf();
             b.EndLoop();
             b.Export(acc, 0);
         },
         0x40c00000u},  // 3 * 2
        {"no else side, condition fails, a loop right after the footer",
         [](IrBuilder& b) {
             IRInst* x = b.Input(0);
             IRInst* acc = b.Op(OP_MOV_V, {x});
             b.BeginIf(0, b.Literal(F_ONE), b.Literal(F_TWO));  // 1 == 2
             IRInst* t = b.Op(OP_MUL_V, {x, b.Literal(F_ZERO)});
             b.SetRegister(t, acc->ops[0].number);
             b.EndIf();
             b.BeginLoop(2);  // entered from the footer
             IRInst* step = b.Op(OP_ADD_V, {acc, x});
             b.SetRegister(step, acc->ops[0].number);
             b.EndLoop();
             b.Export(acc, 0);
         },
         0x40c00000u},  // 2 + 2 + 2
        {"decided by a sign class: SETGE_V gives 0.0 or 1.0, never below 0",
         [](IrBuilder& b) {
             IRInst* x = b.Input(0);
             IRInst* s = b.Op(OP_SETGE_V, {x, b.Literal(F_ONE)});
             b.BeginIf(4, s, nullptr);  // s < 0
             IRInst* t = b.Op(OP_ADD_V, {x, b.Literal(F_ONE)});
             b.Else();
             IRInst* e = b.Op(OP_MUL_V, {x, x});
             b.SetRegister(e, t->ops[0].number);
             b.EndIf();
             b.Export(t, 0);
         },
         0x40800000u},  // 2 * 2
        {"the header computes values besides its condition: the live side and the footer read them",
         [](IrBuilder& b) {
             IRInst* x = b.Input(0);
             IRInst* r = b.Op(OP_MOV_V, {x});
             IfHeaderBlock* h = b.BeginIf(2, b.Literal(F_TWO), b.Literal(F_ONE));  // 2 > 1
             IRInst* t = HeaderOp(b, h, OP_MUL_V, {x, x});
             IRInst* r1 = HeaderOp(b, h, OP_ADD_V, {r, b.Literal(F_ONE)});
             b.SetRegister(r1, r->ops[0].number);  // the block before the header wrote r too
             IRInst* u = b.Op(OP_ADD_V, {t, r});
             b.Else();
             IRInst* e = b.Op(OP_MUL_V, {r, r});
             b.SetRegister(e, u->ops[0].number);
             b.EndIf();
             b.Export(b.Op(OP_ADD_V, {u, r}), 0);
         },
         0x41200000u},  // t = 4, r = 3, u = 7; 7 + 3 = 10
        {"header code and an empty live side inside a side the program does not take: the other side "
         "reads what the block before the header held",
         [](IrBuilder& b) {
             IRInst* x = b.Input(0);
             IRInst* r = b.Op(OP_MOV_V, {x});
             const int32_t reg = r->ops[0].number;
             b.BeginIf(4, x, b.Literal(F_ONE));  // x < 1: not for x = 2
             IfHeaderBlock* h = b.BeginIf(2, b.Literal(F_ONE), b.Literal(F_TWO));  // 1 > 2
             b.SetRegister(HeaderOp(b, h, OP_MUL_V, {r, x}), reg);
             b.SetRegister(b.Op(OP_ADD_V, {x, x}), reg);
             b.EndIf();
             b.SetRegister(b.Op(OP_ADD_V, {r, x}), reg);  // the footer's code joins the header's
             b.Else();
             b.SetRegister(b.Op(OP_ADD_V, {r, b.Literal(F_ONE)}), reg);
             b.EndIf();
             b.Export(r, 0);
         },
         0x40400000u,  // the else side: 2 + 1
         2},
        {"no header code: the block before the header and the footer write one register, read on the other "
         "side of an enclosing if",
         [](IrBuilder& b) {
             IRInst* x = b.Input(0);
             IRInst* r = b.Op(OP_MOV_V, {x});
             const int32_t reg = r->ops[0].number;
             b.BeginIf(4, x, b.Literal(F_ONE));  // x < 1: not for x = 2
             b.SetRegister(b.Op(OP_MUL_V, {r, x}), reg);
             b.BeginIf(2, b.Literal(F_ONE), b.Literal(F_TWO));  // 1 > 2
             b.SetRegister(b.Op(OP_ADD_V, {x, x}), reg);
             b.EndIf();
             b.SetRegister(b.Op(OP_ADD_V, {r, x}), reg);
             b.Else();
             b.SetRegister(b.Op(OP_ADD_V, {r, b.Literal(F_TWO)}), reg);
             b.EndIf();
             b.Export(r, 0);
         },
         0x40800000u,  // the else side: 2 + 2
         2},
    };
    for (const Case& c : cases) {
        for (bool decide : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (decide ? ", option 16 on" : ", option 16 off"));
            HarnessCompiler tc;
            for (uint32_t n : {7u, 8u, 9u, 11u}) tc.options.set(n);
            tc.options.set(16, decide);
            IrBuilder b(tc, false);
            c.build(b);
            b.Finish();
            b.cfg->flags |= CFG_KEEP_EXIT_EDGES;  // as translation leaves it
            scBindRegisters(b.cfg);
            InterpOptions regs;
            regs.mode = InterpMode::Register;
            EXPECT_EQ(ExportX(scInterpret(b.cfg, Lane(F_TWO), regs)), c.expected);
            b.cfg->BuildSsa();
            EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
            int32_t ifBlocks = 0;
            for (Block* k = b.cfg->FirstBlock(); k; k = CFG::NextBlock(k)) ifBlocks += k->IsIfHeader() || k->IsIfFooter();
            EXPECT_EQ(ifBlocks, (decide ? 0 : 2) + c.undecidedIfBlocks);
            EXPECT_EQ(ExportX(scInterpret(b.cfg, Lane(F_TWO))), c.expected);
            ASSERT_TRUE(b.cfg->PhiReplace());
            scNameSourcesByDefinition(b.cfg);
            EXPECT_EQ(ExportX(scInterpret(b.cfg, Lane(F_TWO), regs)), c.expected);
        }
    }
}
