// Flow-graph set-up after translation: single-trip loops, the call graph, dynamic returns.
#include "flow_fixture.h"

#include "sc/core/cfg_setup_loops.h"
#include "sc/core/compiler.h"

namespace {

class CfgSetupTest : public FlowPassTest {
protected:
    // ENTRY -> A -> L -> S -> BRK -> P -> B -> EXIT, S one loop level deep; D after the BREAK
    // leads to the LOOP_FOOTER, which leads back to L. count < 0 makes a WHILE loop.
    void BuildSingleTripLoop(int32_t count) {
        a = Plain();
        scLinkBlocks(cfg->entryBlock, a);
        l = Loop(a, count < 0);
        if (count >= 0) Read(l->loopInst, 1, tc.IntLiteral(static_cast<uint32_t>(count)));
        s = Plain();
        s->regionDepth = 1;
        value = Value(s);
        scLinkBlocks(l, s);
        Break(l, s);
        d = Plain();
        CloseLoop(l, d);
        b = Plain();
        Chain({l->postLoopFooter, b, cfg->exitBlock});
    }
    Block* a = nullptr;
    LoopHeaderBlock* l = nullptr;
    Block* s = nullptr;
    Block* d = nullptr;
    Block* b = nullptr;
    IRInst* value = nullptr;
};

TEST_F(CfgSetupTest, ALoopThatAlwaysBreaksInItsFirstIterationLosesItsStructure) {
    tc.options.set(SC_OPT_FLATTEN_SINGLE_TRIP_LOOPS);
    BuildSingleTripLoop(4);
    ExpectSound();
    EXPECT_TRUE(cfg->FlattenSingleTripLoops());
    ExpectSound();
    // The loop instruction, the BREAK and both footers are gone; D, which only led into the loop's
    // footer, is left without edges for the unreachable-block removal.
    EXPECT_EQ(ListBlocks(), (std::vector<Block*>{cfg->entryBlock, a, s, d, b, cfg->exitBlock}));
    EXPECT_EQ(a->Successor(0), s);
    EXPECT_EQ(s->Successor(0), b);
    EXPECT_EQ(b->Predecessor(0), s);
    EXPECT_EQ(s->regionDepth, 0);
    EXPECT_EQ(s->FirstInst(), value);
    EXPECT_FALSE(d->HasSuccessors());
    EXPECT_EQ(cfg->removedLoopCount, 1);
    EXPECT_TRUE(cfg->FlattenSingleTripLoops()) << "the count is kept, so the answer stays";
}

TEST_F(CfgSetupTest, OnlyLoopsThatRunAndBreakAreFlattened) {
    const struct {
        const char* name;
        int32_t count;  // -1: WHILE loop
        bool option;
        bool flattened;
    } cases[] = {
        {"WHILE loop", -1, true, true},
        {"count 0 never runs its body", 0, true, false},
        {"option 6 off", 4, false, false},
    };
    for (const auto& c : cases) {
        tc.options.reset();
        if (c.option) tc.options.set(SC_OPT_FLATTEN_SINGLE_TRIP_LOOPS);
        cfg = tc.BeginShader(CFG_KEEP_EXIT_EDGES | CFG_SSA);
        BuildSingleTripLoop(c.count);
        const std::string before = scDumpCFG(cfg);
        EXPECT_EQ(cfg->FlattenSingleTripLoops(), c.flattened) << c.name;
        EXPECT_EQ(scDumpCFG(cfg) != before, c.flattened) << c.name;
        ExpectSound();
    }
}

TEST_F(CfgSetupTest, AJumpInsideAnIfOrAContinueKeepsTheLoop) {
    // L -> S -> H (then side T -> BRK2; else -> F) -> F -> BRK: the if may leave the loop on its own.
    tc.options.set(SC_OPT_FLATTEN_SINGLE_TRIP_LOOPS);
    a = Plain();
    scLinkBlocks(cfg->entryBlock, a);
    l = Loop(a);
    Read(l->loopInst, 1, tc.IntLiteral(4));
    s = Plain();
    IRInst* v = Value(s);
    scLinkBlocks(l, s);
    IfHeaderBlock* h = If(Compare(OP_IR_CMP2, CMP_EQ, v, v), s, false);
    scUnlinkBlocks(h->thenSide, h->footer);
    Break(l, h->thenSide);
    Break(l, h->footer);
    CloseLoop(l, nullptr);
    Chain({l->postLoopFooter, cfg->exitBlock});
    ExpectSound();
    EXPECT_TRUE(scRegionHasBreakOrContinue(h));
    const std::string before = scDumpCFG(cfg);
    EXPECT_FALSE(cfg->FlattenSingleTripLoops());
    EXPECT_EQ(scDumpCFG(cfg), before);
}

}  // namespace
