// Flow-graph set-up after translation: single-trip loops, the call graph, dynamic returns.
#include "flow_fixture.h"

#include "sc/cfg/cfg_setup_loops.h"
#include "sc/compiler.h"
#include "support/ir_interp.h"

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
    // S's value reads the input r50 and B exports it: the run must export the same before and after.
    value->SetOperandRegNumber(1, 50, RK_R);
    value->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    IRInst* out = tc.NewInst(OP_EXPORT_V);
    out->SetOperandRegNumber(0, 0, RK_EP);
    out->Operand(0).select = SC_MASK_ALL;
    Read(out, 1, value);
    b->Append(out);
    InterpRegisters in;
    in[{RK_R, 50}] = InterpVec::Of(1, 2, 3, 4);
    const InterpRun before = scInterpret(cfg, in);
    ASSERT_EQ(before.status, InterpStatus::Ok) << before.message;
    ASSERT_EQ(before.exports.size(), 1u);
    ExpectSound();
    EXPECT_TRUE(cfg->FlattenSingleTripLoops());
    ExpectSound();
    const InterpRun after = scInterpret(cfg, in);
    EXPECT_EQ(scCompareRuns(before, after, InterpTolerance::Exact), "");
    EXPECT_TRUE(after.exports[0].value.c[3].defined);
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

class CallGraphTest : public FlowPassTest {
protected:
    // E -> body (one value), appended to the block list and to the subroutine list; EndSub adds X.
    struct Sub {
        SubrEntryBlock* e;
        Block* body;
        SubrExitBlock* x;
        IRInst* value;
    };
    Sub NewSub(int32_t key) {
        Sub s{};
        s.e = scNewBlock<SubrEntryBlock>(tc.compiler(), key);
        cfg->AppendBlock(s.e);
        s.body = scNewBlock<Block>(tc.compiler());
        cfg->AppendBlock(s.body);
        s.value = Value(s.body);
        scLinkBlocks(s.e, s.body);
        cfg->subroutines->Push(reinterpret_cast<uintptr_t>(s.e));
        return s;
    }
    void EndSub(Sub& s, Block* last) {
        s.x = scNewBlock<SubrExitBlock>(tc.compiler());
        cfg->InsertBlockAfter(last, s.x);
        s.x->entry = s.e;
        s.e->exit = s.x;
        scLinkBlocks(last, s.x);
    }
    // from -> K -> a new plain block (returned), K calling s; placed after from in the list.
    Block* Call(Block* from, const Sub& s) {
        auto* k = scNewBlock<CallBlock>(tc.compiler(), s.e->key, s.e);
        cfg->InsertBlockAfter(from, k);
        Block* after = scNewBlock<Block>(tc.compiler());
        cfg->InsertBlockAfter(k, after);
        scLinkBlocks(from, k);
        scLinkBlocks(k, after);
        s.e->callers->Push(reinterpret_cast<uintptr_t>(k));
        return after;
    }
    int32_t CountKind(bool (Block::*is)() const) const {
        int32_t n = 0;
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) n += (b->*is)();
        return n;
    }
};

TEST_F(CallGraphTest, ACallChain33DeepLosesItsDeepestCallAndTheRestGoesInLine) {
    // main calls sub 1, sub i calls sub i + 1, sub 33 calls nothing.
    Block* m0 = Plain();
    scLinkBlocks(cfg->entryBlock, m0);
    std::vector<Sub> subs;
    for (int32_t i = 1; i <= 33; ++i) subs.push_back(NewSub(i));
    Block* m1 = Call(m0, subs[0]);
    scLinkBlocks(m1, cfg->exitBlock);
    Block* chain = cfg->exitBlock;
    for (int32_t i = 0; i < 33; ++i) {
        Block* last = i + 1 < 33 ? Call(subs[i].body, subs[i + 1]) : subs[i].body;
        EndSub(subs[i], last);
        scLinkBlocks(chain, subs[i].e);
        chain = subs[i].x;
    }
    ExpectSound();

    cfg->BuildCallGraph();
    ExpectSound();
    // Subroutines 1 to 32 have one caller each and stand at depths 1 to 32: all go in line. The
    // call from depth 32 to 33 is dropped, so subroutine 33 is never reached and is deleted.
    EXPECT_EQ(CountKind(&Block::IsCallBlock), 0);
    EXPECT_EQ(CountKind(&Block::IsSubrEntry), 0);
    EXPECT_EQ(CountKind(&Block::IsSubrExit), 0);
    EXPECT_TRUE(cfg->subroutines->IsEmpty());
    EXPECT_FALSE(cfg->exitBlock->HasSuccessors());
    std::vector<IRInst*> seen;
    for (Block* b = cfg->entryBlock; b; b = b->Successor(0)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (i != b->exitMarker) seen.push_back(i);
        }
        if (b == cfg->exitBlock) break;
    }
    std::vector<IRInst*> expected;
    for (int32_t i = 0; i < 32; ++i) expected.push_back(subs[i].value);
    EXPECT_EQ(seen, expected) << "the bodies stand in call order on the main path";
}

TEST_F(CallGraphTest, TwoCallersKeepASubroutineAndAnUncalledCallerTakesItsCalleeAlong) {
    // main calls S1 twice; S3, called by nothing, calls S2. Chain after EXIT: S1, S3, S2.
    Block* m0 = Plain();
    scLinkBlocks(cfg->entryBlock, m0);
    Sub s1 = NewSub(1);
    Sub s3 = NewSub(3);
    Sub s2 = NewSub(2);
    Block* m1 = Call(m0, s1);
    Block* m2 = Call(m1, s1);
    scLinkBlocks(m2, cfg->exitBlock);
    EndSub(s1, s1.body);
    EndSub(s3, Call(s3.body, s2));
    EndSub(s2, s2.body);
    Chain({cfg->exitBlock, s1.e});
    Chain({s1.x, s3.e});
    Chain({s3.x, s2.e});
    ExpectSound();

    cfg->BuildCallGraph();
    ExpectSound();
    ASSERT_EQ(cfg->subroutines->Count(), 1u);
    EXPECT_EQ(cfg->subroutines->PtrAt<SubrEntryBlock>(0), s1.e);
    EXPECT_EQ(s1.e->callers->Count(), 2u);
    EXPECT_EQ(CountKind(&Block::IsCallBlock), 2);
    EXPECT_EQ(CountKind(&Block::IsSubrEntry), 1);
    EXPECT_EQ(cfg->exitBlock->Successor(0), s1.e);
    EXPECT_EQ(CFG::NextBlock(cfg->exitBlock), s1.e);
    EXPECT_FALSE(s1.x->HasSuccessors()) << "the deleted subroutines leave the chain";
    EXPECT_EQ(CFG::NextBlock(s1.x), nullptr);
    // The deleted bodies' instructions are deleted with them: a live one would stay in its
    // register's definitions, in a block no longer in the graph, for SSA building to reach.
    EXPECT_TRUE(s1.value->IsLive());
    EXPECT_FALSE(s3.value->IsLive());
    EXPECT_FALSE(s2.value->IsLive());
}

class DynamicExitTest : public FlowPassTest {
protected:
    // Before SSA: registers, no definitions.
    void SetUp() override {
        cfg = tc.BeginShader(CFG_KEEP_EXIT_EDGES);
        Arena* arena = tc.IrShaderArena();
        cfg->dynamicExits = new (arena) GrowArray(arena, 2);
    }
    IRInst* Move(Block* b, int32_t number) {
        IRInst* i = tc.NewInst(OP_MOV_V);
        i->SetOperandRegNumber(0, number, RK_R);
        i->Operand(0).select = SC_MASK_ALL;
        b->Append(i);
        cfg->AttachRegisters(i);
        return i;
    }
    static bool TestsFlagIsClear(const IfHeaderBlock* h, int32_t flag) {
        const IRInst* c = h->condition;
        return c && c->Opcode() == OP_IR_CMP1D && scCompareKind(c) == CMP_INT_EQ && c->Operand(1).number == flag &&
               c->Operand(1).kind == RK_R && c->Swizzle(1) == SC_SWIZZLE_XXXX;
    }
};

TEST_F(DynamicExitTest, AReturnInALoopInAnIfBreaksTheLoopAndGuardsTheRest) {
    // ENTRY -> A -> H; H -> T -> L -> B (return) -> LF -> L; L -> LE -> P -> AF -> F; H -> E -> F;
    // F -> Z (the rest of the function) -> EXIT.
    Block* a = Plain();
    IfHeaderBlock* h = IfHeaderBlock::MakeRegion(tc.NewInst(OP_IR_CMP1D), 0, nullptr, tc.compiler());
    Put(h);
    Put(h->thenSide);
    LoopHeaderBlock* l = Loop(h->thenSide);
    Block* b = Plain();
    scLinkBlocks(l, b);
    IRInst* before = Move(b, 1);
    IRInst* ret = tc.NewInst(OP_RET_DYN);
    b->Append(ret);
    cfg->dynamicExits->Push(reinterpret_cast<uintptr_t>(ret));
    Put(l->loopFooter);
    Block* le = Plain();
    Put(l->postLoopFooter);
    Block* af = Plain();
    Block* e = Plain();
    h->elseSide = e;
    Put(h->footer);
    Block* z = Plain();
    IRInst* rest = Move(z, 2);
    Chain({cfg->entryBlock, a, h});
    Chain({b, l->loopFooter, l});
    Chain({l, le, l->postLoopFooter, af, h->footer});
    Chain({h, e, h->footer, z, cfg->exitBlock});
    for (Block* x : {static_cast<Block*>(l), b, le, static_cast<Block*>(l->loopFooter)}) x->regionDepth = 1;
    ExpectSound();

    cfg->StructureDynamicExits();
    ExpectSound();
    EXPECT_TRUE(cfg->dynamicExits->IsEmpty());
    EXPECT_FALSE(ret->IsLive());

    // The flag is cleared where the function's straight part begins: before the if, in A.
    IRInst* clear = a->LastInst();
    ASSERT_NE(clear, nullptr);
    ASSERT_EQ(clear->Opcode(), OP_MOV_V);
    const int32_t flag = clear->Operand(0).number;
    // The return writes all ones into it, in its place.
    IRInst* set = before->NextInst();
    ASSERT_EQ(set->Opcode(), OP_MOV_V);
    EXPECT_EQ(set->Operand(0).number, flag);
    EXPECT_EQ(set->block, b);
    EXPECT_NE(set->Operand(1).number, clear->Operand(1).number) << "ones, not the zero constant";

    // Atop the loop body: flag clear -> the body, else BREAK to the loop's end.
    Block* n = l->Successor(0);
    ASSERT_TRUE(n->IsSimple());
    ASSERT_TRUE(n->Successor(0)->IsIfHeader());
    auto* test = static_cast<IfHeaderBlock*>(n->Successor(0));
    EXPECT_TRUE(TestsFlagIsClear(test, flag));
    ASSERT_NE(test->elseSide, nullptr);
    EXPECT_TRUE(test->elseSide->IsBreak());
    EXPECT_EQ(test->elseSide->Successor(0), l->postLoopFooter);
    EXPECT_EQ(test->footer->Successor(0), b);
    EXPECT_EQ(l->breakCount, 1);

    // After the if region, Z runs only while the flag is clear.
    ASSERT_TRUE(z->Predecessor(0)->IsIfHeader());
    auto* guard = static_cast<IfHeaderBlock*>(z->Predecessor(0));
    EXPECT_TRUE(TestsFlagIsClear(guard, flag));
    EXPECT_EQ(guard->thenSide, z);
    EXPECT_EQ(z->Successor(0), guard->footer);
    EXPECT_EQ(guard->footer->Successor(0), cfg->exitBlock);
    ASSERT_NE(guard->elseSide, nullptr);
    EXPECT_FALSE(guard->elseSide->HasInstructions());
    EXPECT_EQ(z->FirstInst(), rest);
}

// A case region R of a switch (marked or not) whose then side T holds an if I with a break out of
// the switch in its then side B; X follows I in the case, Z follows the switch.
// ENTRY -> A -> R; R -> T -> I; I -> B -> IF; I -> IE -> IF; IF -> X -> RF; R -> RE -> RF;
// RF -> Z -> EXIT.
struct SwitchBreak {
    IfHeaderBlock* r;
    Block* t;
    Block* b;
    Block* x;
    Block* z;
    IRInst* ret;
    IRInst* rest;
};

class SwitchExitTest : public DynamicExitTest {
protected:
    SwitchBreak Build(bool marked) {
        SwitchBreak g{};
        Block* a = Plain();
        g.t = scNewBlock<Block>(tc.compiler());
        g.r = IfHeaderBlock::MakeRegion(tc.NewInst(OP_IR_CMP1D), 0, g.t, tc.compiler());
        g.r->switchMark = marked ? 1 : 0;
        Put(g.r);
        Put(g.t);
        g.b = scNewBlock<Block>(tc.compiler());
        IfHeaderBlock* i = IfHeaderBlock::MakeRegion(tc.NewInst(OP_IR_CMP1D), 0, g.b, tc.compiler());
        Put(i);
        Put(g.b);
        Move(g.b, 1);
        g.ret = tc.NewInst(OP_RET_DYN_SW);
        g.b->Append(g.ret);
        cfg->dynamicExits->Push(reinterpret_cast<uintptr_t>(g.ret));
        i->elseSide = Plain();
        Put(i->footer);
        g.x = Plain();
        g.rest = Move(g.x, 2);
        g.r->elseSide = Plain();
        Put(g.r->footer);
        g.z = Plain();
        Move(g.z, 3);
        Chain({cfg->entryBlock, a, g.r});
        Chain({g.t, i});
        Chain({g.b, i->footer, g.x, g.r->footer, g.z, cfg->exitBlock});
        Chain({i, i->elseSide, i->footer});
        Chain({g.r, g.r->elseSide, g.r->footer});
        ExpectSound();
        return g;
    }
};

TEST_F(SwitchExitTest, ABreakOutOfASwitchFromAnIfGuardsTheRestOfItsCaseOnly) {
    SwitchBreak g = Build(true);
    cfg->StructureDynamicExits();
    ExpectSound();
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_TRUE(cfg->dynamicExits->IsEmpty());
    EXPECT_FALSE(g.ret->IsLive());

    // The flag is cleared where the case's side begins, and set where the break was.
    IRInst* clear = g.t->LastInst();
    ASSERT_NE(clear, nullptr);
    ASSERT_EQ(clear->Opcode(), OP_MOV_V);
    const int32_t flag = clear->Operand(0).number;
    IRInst* set = g.b->LastInst();
    ASSERT_EQ(set->Opcode(), OP_MOV_V);
    EXPECT_EQ(set->Operand(0).number, flag);

    // The rest of the case runs under flag = 0 and rejoins at the case's footer.
    ASSERT_TRUE(g.x->Predecessor(0)->IsIfHeader());
    auto* guard = static_cast<IfHeaderBlock*>(g.x->Predecessor(0));
    EXPECT_TRUE(TestsFlagIsClear(guard, flag));
    EXPECT_EQ(guard->thenSide, g.x);
    EXPECT_EQ(g.x->FirstInst(), g.rest);
    Block* after = guard->footer->Successor(0);
    while (after && after->IsSimple() && !after->HasInstructions()) after = after->Successor(0);
    EXPECT_EQ(after, g.r->footer);
    // What follows the switch runs whatever the flag says.
    EXPECT_EQ(g.z->Predecessor(0), g.r->footer);
    EXPECT_EQ(g.r->footer->Successor(0), g.z);
}

TEST_F(SwitchExitTest, ABreakOutOfASwitchThatNoCaseEnclosesStaysQueued) {
    SwitchBreak g = Build(false);
    cfg->StructureDynamicExits();
    ExpectSound();
    ASSERT_EQ(cfg->dynamicExits->Count(), 1u) << "the build reports itself incomplete";
    EXPECT_EQ(cfg->dynamicExits->PtrAt<IRInst>(0), g.ret);
    EXPECT_TRUE(g.ret->IsLive());
}

TEST_F(DynamicExitTest, NoReturnsMakeNoConstants) {
    Block* a = Plain();
    Chain({cfg->entryBlock, a, cfg->exitBlock});
    const std::string before = scDumpCFG(cfg, true);
    cfg->StructureDynamicExits();
    EXPECT_EQ(scDumpCFG(cfg, true), before);
}

}  // namespace
