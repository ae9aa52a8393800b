// The lowering walk and the peephole Rewrite pass: which instructions the roots reach, in which
// order each walk hands them to the target, the source order by use counts, and the rewrites that
// run inside the peephole walk.
#include <gtest/gtest.h>

#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/opt/rewrite_walks.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_verify.h"

namespace {

constexpr uint32_t F_ZERO = 0x00000000u, F_ONE = 0x3f800000u;

// The visiting sequence of inst's sources under the peephole order.
std::vector<int32_t> VisitOrder(IRInst* inst, CFG* cfg) {
    Arena* arena = scIRContext(cfg->compiler)->IrPassArena();
    GrowArray* progress = new (arena) GrowArray(arena, 2);
    std::vector<int32_t> order{scPushSourceOrder(inst, progress, cfg)};
    while (!scSourceOrderDone(progress, inst->srcCount)) order.push_back(scAdvanceSourceOrder(progress));
    progress->ReleaseData();
    return order;
}

TEST(RewriteWalks, SourcesAreVisitedInAscendingUseCount) {
    HarnessCompiler tc;
    IrBuilder b(tc, true);
    // Definitions read 0, 1 and 2 times before each row; a row's own reads count too (worked per
    // row as counts of sources 1..n).
    IRInst* one = b.Input(0);
    IRInst* two = b.Input(1);
    IRInst* three = b.Input(2);
    b.Op(OP_MOV_V, {two});
    b.Op(OP_ADD_V, {three, three});
    struct Row {
        std::vector<IRInst*> sources;
        std::vector<int32_t> order;
    };
    const Row rows[] = {
        {{one, two}, {1, 2}},                        // 1, 2
        {{two, one}, {2, 1}},                        // 2, 1
        {{one, one}, {2, 1}},                        // 2, 2: two sources, source 2 first
        {{three, one, two}, {2, 3, 1}},              // 3, 1, 2
        {{one, one, one}, {1, 2, 3}},                // 3, 3, 3: three sources keep index order
        {{three, two, one, one}, {2, 3, 4, 1}},      // 3, 2, 2, 2
        {{three, three, two, one, one}, {1, 2, 3, 4, 5}},  // five sources: index order
    };
    for (const Row& row : rows) {
        IRInst* inst = b.Op(OP_DOT4_V, {});
        for (size_t i = 0; i < row.sources.size(); ++i) {
            b.Source(inst, static_cast<int32_t>(i + 1), row.sources[i], SC_SWIZZLE_IDENTITY);
        }
        EXPECT_EQ(VisitOrder(inst, b.cfg), row.order) << row.sources.size() << " sources";
        inst->Remove(true, tc.compiler());
    }
}

// a = in0; b = in1; c = a + b; d = c * a; export d. The lowering walk takes sources in index
// order: a, b, c, d, then the export. The peephole walk takes b (one use) before a (two uses).
struct Chain {
    IRInst *a, *b, *c, *d, *exp;
    explicit Chain(IrBuilder& ir) {
        a = ir.Input(0);
        b = ir.Input(1);
        c = ir.Op(OP_ADD_V, {a, b});
        d = ir.Op(OP_MUL_V, {c, a});
        exp = ir.Export(d, 0);
        ir.Finish();
        scListRoots(ir.cfg);
    }
};

TEST(RewriteWalks, EachWalkHandsOverEveryReachedInstructionAfterItsSources) {
    HarnessCompiler tc;
    IrBuilder b(tc, true);
    Chain p(b);
    IRInst* unreached = b.Op(OP_MOV_V, {p.a});  // no root reads it
    (void)unreached;
    b.cfg->LowerInstructions();
    EXPECT_EQ(tc.ownTarget.lowered, (std::vector<IRInst*>{p.a, p.b, p.c, p.d, p.exp}));
    b.cfg->Rewrite();
    EXPECT_EQ(tc.ownTarget.peepholed, (std::vector<IRInst*>{p.b, p.a, p.c, p.d, p.exp}));
}

TEST(RewriteWalks, APeepholeThatChangedSomethingIsMetAgainThroughTheNextUser) {
    HarnessCompiler tc;
    IrBuilder b(tc, true);
    Chain p(b);
    int fired = 0;
    tc.ownTarget.onPeephole = [&](IRInst* inst) { return inst == p.a && fired++ == 0; };
    b.cfg->Rewrite();
    EXPECT_EQ(tc.ownTarget.peepholed, (std::vector<IRInst*>{p.b, p.a, p.c, p.a, p.d, p.exp}));
}

// SETGE_V(0, CNDE_V(x - y, 0, 1)) read by an export: the peephole walk folds it to SETE_V(x, y).
TEST(RewriteWalks, ThePeepholeWalkFoldsACompareOfASelect) {
    HarnessCompiler tc;
    IrBuilder b(tc, true);
    IRInst* x = b.Input(0);
    IRInst* y = b.Input(1);
    IRInst* d = b.Op(OP_ADD_V, {x, y});
    d->SetSourceNeg(2, true);
    IRInst* sel = b.Op(OP_CNDE_V, {d, b.Literal(F_ZERO), b.Literal(F_ONE)});
    IRInst* ge = b.Op(OP_SETGE_V, {b.Literal(F_ZERO), sel});
    b.Export(ge, 0);
    b.Finish();
    scListRoots(b.cfg);
    b.cfg->Rewrite();
    EXPECT_EQ(ge->Opcode(), OP_SETE_V);
    EXPECT_EQ(ge->SourceDef(1), x);
    EXPECT_EQ(ge->SourceDef(2), y);
    EXPECT_FALSE(sel->IsLive());
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
}

// Under option 60 each walk merges two moves of one value into channels x and y of one fixed
// register: the lowering walk finds the second through the value's readers, the peephole walk
// (user lists gone) through the fixed-register list.
TEST(RewriteWalks, EachWalkMergesWritesOfOneValueIntoOneFixedRegister) {
    for (bool lowering : {true, false}) {
        HarnessCompiler tc;
        tc.options.set(60);
        IrBuilder b(tc, true);
        IRInst* p = b.Op(OP_ADD_V, {b.Input(0), b.Input(1)});
        auto write = [&](uint32_t mask, uint32_t swizzle) {
            IRInst* w = b.Op(OP_MOV_V, {p});
            w->FixDestination(b.cfg, RK_EC, 0);
            w->ops[0].select = mask;
            w->SetSwizzle(1, swizzle);
            return w;
        };
        IRInst* q = write(SC_MASK_X, 0x04040402u);
        IRInst* d = write(SC_MASK_Y, 0x04040304u);
        b.Finish();
        if (lowering) {
            b.cfg->LowerInstructions();
        } else {
            b.cfg->flags &= ~CFG_USER_LISTS;
            b.cfg->Rewrite();
        }
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << lowering;
        EXPECT_EQ(q->ops[0].select, 0x01010000u) << lowering;  // x and y
        EXPECT_EQ(q->Swizzle(1), 0x04040302u) << lowering;
        EXPECT_FALSE(d->IsLive()) << lowering;
    }
}

// Both walks on generated programs keep what they compute (the fold is exact for finite values:
// x - y of special values compares otherwise than x and y).
TEST(RewriteWalks, GeneratedProgramsKeepTheirResults) {
    HarnessCase c;
    c.name = "lowering and peephole walks";
    c.tolerance = InterpTolerance::Finite;
    c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
        scGenerateInto(b, rng());
        scListRoots(b.cfg);
        return nullptr;
    };
    c.transform = [](IRInst*, CFG* cfg, Compiler*) {
        cfg->LowerInstructions();
        cfg->Rewrite();
        return true;
    };
    HarnessReport r = scRunHarness(c, 1, 500);
    EXPECT_EQ(r.failure, "");
}

}  // namespace
