// Derivative fetches: hoisted out of conditional code, or sunk into the one if side that reads them
// with an ANY block heading that side and MIRROR blocks closing the others.
#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/opt/mirror_blocks.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_verify.h"

namespace {

constexpr uint32_t F_ONE = 0x3f800000u, F_TWO = 0x40000000u, F_HALF = 0x3f000000u;

class Mirrors : public ::testing::Test {
protected:
    Mirrors() : b(tc, true) { x = b.Input(0); }
    IRInst* Fetch(IRInst* coords, int32_t opcode = OP_FETCHTEXTUREMAP) { return b.Op(opcode, {coords}); }
    // Dominators and the unconditional blocks as SSA construction leaves them.
    void Prepare() {
        b.Finish();
        b.cfg->flags |= CFG_PIXEL;
        b.cfg->ComputeDominators();
        for (Block* d = b.cfg->exitBlock; d; d = d->idom) {
            d->flags |= BLK_DOMINATES_EXIT;
            if (d == d->idom) break;
        }
        for (uint32_t v : {0u, F_HALF, F_ONE, F_TWO}) {
            lanes.push_back({{{IR_GEN_INPUT_KIND, 0}, InterpVec::Splat(v)}});
            expected.push_back(scInterpret(b.cfg, lanes.back()));
        }
    }
    void CheckSameResults() {
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
        for (size_t k = 0; k < lanes.size(); ++k) {
            EXPECT_EQ(scCompareRuns(expected[k], scInterpret(b.cfg, lanes[k]), InterpTolerance::Exact), "") << k;
        }
    }
    HarnessCompiler tc;
    IrBuilder b;
    IRInst* x;
    std::vector<InterpRegisters> lanes;
    std::vector<InterpRun> expected;
};

// if (x > 1) { c = x * x; f = fetch(c) } : both leave for the first block, in their order. A
// fetch whose coordinates come from an enclosing conditional block stays, as does its computation.
TEST_F(Mirrors, HoistingTakesTheFetchWithItsOwnBlocksComputation) {
    Block* first = b.current;
    b.BeginIf(2, x, b.Literal(F_ONE));
    IRInst* outer = b.Op(OP_ADD_V, {x, x});
    b.BeginIf(2, outer, b.Literal(F_TWO));
    IRInst* tied = Fetch(outer);
    IRInst* tiedUse = b.Op(OP_MUL_V, {tied, tied});
    b.Export(tiedUse, 1);
    b.EndIf();
    IRInst* c = b.Op(OP_MUL_V, {x, x});
    IRInst* f = Fetch(c);
    b.Export(f, 0);
    b.EndIf();
    Prepare();
    b.cfg->HoistDerivativeFetches();
    EXPECT_EQ(c->block, first);
    EXPECT_EQ(f->block, first);
    EXPECT_EQ(c->NextInst(), f);
    EXPECT_EQ(f->NextInst(), first->exitMarker);
    EXPECT_EQ(tied->block, tiedUse->block);
    EXPECT_NE(outer->block, first);
    CheckSameResults();
}

struct SinkShape {
    IfHeaderBlock* inner;
    IfHeaderBlock* outer;
    IRInst* coords;
    IRInst* fetch;
    IRInst* user;
};

TEST_F(Mirrors, AFetchReadOnlyInOneSideSinksThereBehindAnAnyBlock) {
    // c = x + 0.5 and f = fetch(c) unconditionally; if (x > 0) { if (x > 1) { use f } else { x } }
    // else { x }: the nested sides get a MIRROR block each, the then side of the inner if the ANY.
    IRInst* c = b.Op(OP_ADD_V, {x, b.Literal(F_HALF)});
    IRInst* f = Fetch(c);
    IfHeaderBlock* outer = b.BeginIf(2, x, b.Literal(0));
    IfHeaderBlock* inner = b.BeginIf(2, x, b.Literal(F_ONE));
    Block* side = b.current;
    IRInst* user = b.Op(OP_MUL_V, {f, b.Literal(F_TWO)});
    b.Else();
    Block* innerElse = b.current;
    IRInst* keep = b.Op(OP_MOV_V, {x});
    b.EndIf();
    IRInst* innerPhi = b.Phi(user, keep);
    b.Else();
    Block* outerElse = b.current;
    IRInst* other = b.Op(OP_MOV_V, {x});
    b.EndIf();
    b.Export(b.Phi(innerPhi, other), 0);
    Prepare();
    b.cfg->InsertMirrorBlocks();

    EXPECT_EQ(f->block, side);
    ASSERT_TRUE(inner->thenSide->IsAny());
    auto* any = static_cast<AnyBlock*>(inner->thenSide);
    EXPECT_EQ(any->Successor(0), side);
    EXPECT_EQ(side->idom, any);
    EXPECT_EQ(c->block, any);
    // x stays (read elsewhere) and enters the ANY block from outside; c is read where f now is.
    EXPECT_EQ(any->firstList->Count(), 1u);
    EXPECT_EQ(any->firstList->PtrAt<IRInst>(0), x);
    EXPECT_EQ(any->IndexInSecondList(c), 0);
    for (auto [header, elseSide] : {std::pair<IfHeaderBlock*, Block*>{inner, innerElse}, {outer, outerElse}}) {
        Block* m = elseSide->Successor(0);
        ASSERT_TRUE(m->IsMirror()) << header->id;
        EXPECT_STREQ(m->KindName(), "MIRROR");
        EXPECT_EQ(static_cast<MirrorBlock*>(m)->any, any);
        EXPECT_EQ(m->Successor(0), header->footer);
        // The footer's phi operands keep their edges: the MIRROR block stands where the side was.
        EXPECT_EQ(header->footer->Predecessor(1), m);
    }
    CheckSameResults();
    (void)user;
}

// Two fetches sunk into one side share its ANY block and its MIRROR block; a third read in both
// sides, and a fourth read after the region, stay where they are. The first fetch's coordinates
// c1 = c3 + c2 with c2 = c3 * 2 reach the ANY block in an order that defines c3 first.
TEST_F(Mirrors, FetchesReadInOneSideShareTheBlocksAndOthersStay) {
    IRInst* c3 = b.Op(OP_ADD_V, {x, b.Literal(F_HALF)});
    IRInst* c2 = b.Op(OP_MUL_V, {c3, b.Literal(F_TWO)});
    IRInst* c1 = b.Op(OP_ADD_V, {c3, c2});
    IRInst* f1 = Fetch(c1);
    IRInst* f2 = Fetch(b.Op(OP_MUL_V, {x, b.Literal(F_TWO)}));
    IRInst* both = Fetch(x);
    IRInst* after = Fetch(b.Op(OP_ADD_V, {x, x}));
    Block* home = b.current;
    IfHeaderBlock* h = b.BeginIf(2, x, b.Literal(F_ONE));
    IRInst* t = b.Op(OP_ADD_V, {f1, f2});
    IRInst* t2 = b.Op(OP_ADD_V, {t, both});
    IRInst* t3 = b.Op(OP_ADD_V, {t2, after});
    b.Else();
    Block* elseSide = b.current;
    IRInst* e = b.Op(OP_MOV_V, {both});
    b.EndIf();
    IRInst* p = b.Phi(t3, e);
    b.Export(b.Op(OP_ADD_V, {p, after}), 0);
    Prepare();
    b.cfg->InsertMirrorBlocks();

    ASSERT_TRUE(h->thenSide->IsAny());
    EXPECT_EQ(f1->block, t->block);
    EXPECT_EQ(f2->block, t->block);
    EXPECT_EQ(both->block, home);
    EXPECT_EQ(after->block, home);
    EXPECT_EQ(h->thenSide->Successor(0), t->block);
    EXPECT_EQ(c3->block, h->thenSide);
    EXPECT_EQ(c3->NextInst(), c2);
    EXPECT_EQ(c2->NextInst(), c1);
    Block* m = elseSide->Successor(0);
    ASSERT_TRUE(m->IsMirror());
    EXPECT_EQ(m->Successor(0), h->footer);
    EXPECT_EQ(h->footer->PredecessorCount(), 2);
    CheckSameResults();
}

// Generated programs with derivative fetches: hoisting, then sinking behind ANY and MIRROR
// blocks, keep what they compute.
TEST(MirrorsHarness, GeneratedProgramsWithFetchesKeepWhatTheyCompute) {
    HarnessCase c;
    c.name = "derivative fetches";
    c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
        IrGenOptions o;
        o.fetches = true;
        scGenerateInto(b, rng(), o);
        b.cfg->flags |= CFG_PIXEL;
        b.cfg->ComputeDominators();
        for (Block* d = b.cfg->exitBlock; d; d = d->idom) {
            d->flags |= BLK_DOMINATES_EXIT;
            if (d == d->idom) break;
        }
        return nullptr;
    };
    c.transform = [](IRInst*, CFG* cfg, Compiler*) {
        const int32_t blocks = cfg->BlockCount();
        cfg->HoistDerivativeFetches();
        cfg->InsertMirrorBlocks();
        return cfg->BlockCount() != blocks;
    };
    HarnessReport r = scRunHarness(c, 1, 500);
    EXPECT_EQ(r.failure, "");
    EXPECT_GT(r.fired, 20);
    // A fetch reading what another fetch's address computation put into the ANY block first.
    r = scRunHarness(c, 32381, 1);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.fired, 1);
}

// A fetch whose coordinates come from a load of what a store wrote: the load moves into the ANY
// block with them, the store stays where it writes memory on every run.
TEST_F(Mirrors, AStoreBehindTheCoordinatesStaysWhereItIs) {
    Block* home = b.current;
    IRInst* addr = b.Literal(0, 0, 0, 0, SC_LIT_INT);
    IRInst* store = b.Store(x, addr, nullptr);
    IRInst* load = b.Load(store, addr);
    IRInst* f = Fetch(b.Op(OP_ADD_V, {load, b.Literal(F_HALF)}));
    IfHeaderBlock* h = b.BeginIf(2, x, b.Literal(F_ONE));
    IRInst* use = b.Op(OP_MUL_V, {f, f});
    b.Else();
    IRInst* other = b.Op(OP_MOV_V, {x});
    b.EndIf();
    b.Export(b.Phi(use, other), 0);
    Prepare();
    b.cfg->InsertMirrorBlocks();
    ASSERT_TRUE(h->thenSide->IsAny());
    EXPECT_EQ(load->block, h->thenSide);
    EXPECT_EQ(store->block, home);
    CheckSameResults();
}

// The region's conditions decide: a vertex program, mode 3 and target flag 0x20000 get nothing; an
// explicit-LOD fetch sinks only where the target counts it, and a flattening candidate keeps it.
TEST(MirrorsInSequence, OnlyPixelProgramsOnTargetsThatTakeThem) {
    struct Case {
        const char* name;
        bool pixel;
        uint32_t targetFlags;
        int32_t opcode;
        bool flatten;
        bool sinks;
    };
    const Case cases[] = {
        {"pixel", true, 0, OP_FETCHTEXTUREMAP, false, true},
        {"vertex", false, 0, OP_FETCHTEXTUREMAP, false, false},
        {"target refuses", true, 0x20000, OP_FETCHTEXTUREMAP, false, false},
        {"explicit LOD", true, 0, OP_FETCHTEXTURELOD, false, false},
        {"explicit LOD counted", true, 0x800000, OP_FETCHTEXTURELOD, false, true},
        {"flattening candidate", true, 0, OP_FETCHTEXTUREMAP, true, false},
    };
    for (const Case& k : cases) {
        HarnessCompiler tc;
        tc.targetFlags = k.targetFlags;
        for (uint32_t n : {24u, 29u}) tc.options.set(n);
        IrBuilder b(tc, true);
        IRInst* x = b.Input(0);
        IRInst* f = b.Op(k.opcode, {x});
        IfHeaderBlock* h = b.BeginIf(2, x, b.Literal(F_ONE));
        Block* side = b.current;
        IRInst* use = b.Op(OP_MUL_V, {f, f});
        b.Else();
        IRInst* e = b.Op(OP_MOV_V, {x});
        b.EndIf();
        b.Export(b.Phi(use, e), 0);
        b.Finish();
        scListRoots(b.cfg);
        if (k.pixel) b.cfg->flags |= CFG_PIXEL;
        b.cfg->ComputeDominators();
        for (Block* d = b.cfg->exitBlock; d; d = d->idom) {
            d->flags |= BLK_DOMINATES_EXIT;
            if (d == d->idom) break;
        }
        if (k.flatten) h->flags |= BLK_FLATTEN_CANDIDATE;
        // The inner sequence's own diamond conversion and clean-up would remove the region.
        tc.options.reset(31);
        b.cfg->RunInnerOptimisations();
        EXPECT_EQ(f->block == side, k.sinks) << k.name;
        EXPECT_EQ(h->thenSide->IsAny(), k.sinks) << k.name;
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << k.name;
    }
}

}  // namespace
