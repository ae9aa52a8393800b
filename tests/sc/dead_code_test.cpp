// Dead-code removal from the roots and the position-export cone.
#include <gtest/gtest.h>

#include <string>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "support/ir_dump.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_verify.h"

namespace {

constexpr uint32_t CONE = 13;  // instruction flag 0x2000

TEST(DeadCodeHarness, RemovalFromTheRootsKeepsWhatProgramsCompute) {
    HarnessCase c;
    c.name = "remove dead code";
    c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
        scGenerateInto(b, rng());
        scListRoots(b.cfg);
        return nullptr;
    };
    c.transform = [](IRInst*, CFG* cfg, Compiler*) {
        const int32_t before = cfg->deadCodeRemoved[0];
        cfg->RemoveDeadCode();
        return cfg->deadCodeRemoved[0] > before;
    };
    HarnessReport r = scRunHarness(c, 1, 500);
    EXPECT_EQ(r.failure, "");
    EXPECT_GT(r.fired, 100);  // generated programs leave values nobody reads
}

class DeadCode : public ::testing::Test {
protected:
    DeadCode() : b(tc, true) {}
    HarnessCompiler tc;
    IrBuilder b;
};

TEST_F(DeadCode, FlaggedRootsComeFirstAndOnlyRootsCount) {
    IRInst* x = b.Input(0);
    IRInst* live = b.Op(OP_ADD_V, {x, x});
    IRInst* dead = b.Op(OP_MUL_V, {live, live});  // read by nobody
    IRInst* deader = b.Op(OP_MOV_V, {dead});
    IRInst* e0 = b.Export(live, 0);
    IRInst* e1 = b.Export(x, 1);
    IRInst* e2 = b.Export(live, 2);
    IRInst* silent = b.Export(live, 3);
    silent->ops[0].select = SC_MASK_NONE;  // writes nothing: contributes no use
    IRInst* keptAlone = b.Export(x, 4);
    keptAlone->SetFlag(IRF_KEPT);  // not a root, kept for itself
    b.Finish();
    for (IRInst* root : {e0, e1, e2, silent}) b.cfg->AddFixedRegInstr(root);
    e2->SetFlag(CONE);
    ASSERT_TRUE(b.cfg->RemoveDeadCode());
    EXPECT_EQ(b.cfg->fixedRegInstrs->PtrAt<IRInst>(0), e2);  // two unflagged roots, then the flagged one
    EXPECT_FALSE(dead->IsLive());
    EXPECT_FALSE(deader->IsLive());
    EXPECT_TRUE(keptAlone->IsLive());
    EXPECT_TRUE(silent->IsLive());  // exports are kept
    // live: read by e0 and e2 (the dead MUL's two reads and silent's are not counted).
    EXPECT_EQ(live->UseCount(b.cfg->useEpoch), 2);
    EXPECT_TRUE(live->TestFlag(CONE));  // reached from the flagged root
    EXPECT_FALSE(x->TestFlag(CONE) && !live->TestFlag(CONE));
    EXPECT_EQ(b.cfg->deadCodeCalls, 1);
    EXPECT_EQ(b.cfg->deadCodeRemoved[0], 2);
    // The export that writes nothing still reads live, uncounted: the verifier's recount sees it.
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "instruction " + std::to_string(live->id) + ": use count 2, recounted 3\n");
}

// In a vertex program the position computed on an if's then side marks the if's condition and
// what the condition is computed from; a colour computation stays out of the cone.
TEST(PositionCone, ConditionOfAPositionSideJoinsTheCone) {
    HarnessCompiler tc;
    IrBuilder b(tc, true);
    b.cfg->flags |= CFG_VERTEX;
    IRInst* x = b.Input(0);
    IRInst* y = b.Input(1);
    IRInst* bound = b.Op(OP_MUL_V, {y, y});
    IRInst* colour = b.Op(OP_ADD_V, {y, y});
    IfHeaderBlock* h = b.BeginIf(2, x, bound);
    IRInst* scaled = b.Op(OP_MUL_V, {x, y});
    b.EndIf();
    IRInst* phi = b.Phi(scaled, x);
    IRInst* pos = b.Export(phi, 0);
    pos->SetOperandRegNumber(0, 0, RK_EP);
    IRInst* col = b.Export(colour, 1);
    b.Finish();
    b.cfg->AddFixedRegInstr(col);
    b.cfg->AddFixedRegInstr(pos);
    b.cfg->ComputeDominators();
    b.cfg->MarkPositionExportCone();
    for (IRInst* in : {pos, phi, scaled, x, y, h->condition, bound}) EXPECT_TRUE(in->TestFlag(CONE)) << in->id;
    EXPECT_FALSE(colour->TestFlag(CONE));
    EXPECT_FALSE(col->TestFlag(CONE));
}

}  // namespace

namespace {

// The inner sequence on a program with a self-phi and a dead value: the phi clean-up belongs to the
// group option 24 gates; the hook, the user-list flag and the dead-code removal run always.
TEST(InnerOptimisations, OptionTwentyFourGatesThePhiCleanUpOnly) {
    for (bool inner : {false, true}) {
        SCOPED_TRACE(inner ? "option 24 on" : "option 24 off");
        HarnessCompiler tc;
        tc.options.set(24, inner);
        tc.options.set(28);
        IrBuilder b(tc, true);
        IRInst* v = b.Op(OP_ADD_V, {b.Input(0), b.Input(1)});
        IRInst* dead = b.Op(OP_MUL_V, {v, v});
        LoopHeaderBlock* h = b.BeginLoop(2);
        IRInst* p = b.Phi(v, nullptr, h);
        b.Source(p, 2, p, SC_SWIZZLE_IDENTITY);
        b.EndLoop();
        b.Export(p, 0);
        b.Finish();
        scListRoots(b.cfg);
        ASSERT_TRUE(b.cfg->KeepsUserLists());
        b.cfg->RunInnerOptimisations();
        EXPECT_EQ(p->IsLive(), !inner);
        EXPECT_FALSE(dead->IsLive());
        EXPECT_FALSE(b.cfg->KeepsUserLists());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    }
}

TEST(InnerOptimisations, GeneratedProgramsKeepWhatTheyCompute) {
    HarnessCase c;
    c.name = "inner optimisations";
    c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
        scGenerateInto(b, rng());
        scListRoots(b.cfg);
        return nullptr;
    };
    c.transform = [](IRInst*, CFG* cfg, Compiler* compiler) {
        IrTestCompiler* tc = static_cast<IrTestCompiler*>(scIRContext(compiler));
        for (uint32_t n : {24u, 28u, 31u, 102u}) tc->options.set(n);
        cfg->RunInnerOptimisations();
        return true;
    };
    c.tolerance = InterpTolerance::ZeroSign;  // a converted diamond's select may give the other zero
    HarnessReport r = scRunHarness(c, 1, 200);
    EXPECT_EQ(r.failure, "");
}

}  // namespace
