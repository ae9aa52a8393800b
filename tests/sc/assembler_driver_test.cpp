// The code-generation driver against a recording Assembler: the order of the calls, the regions the
// Assembler takes whole, the limits and the retry checked before anything is written.
#include "flow_fixture.h"

#include "sc/emit/assembler_driver.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "support/recording_assembler.h"

namespace {

// Assembles small hand-built flow graphs with an Assembler that only logs its calls, then compares
// the log with the expected order. Each test shapes the graph and sets the recorder's answers,
// such as accepting a guarded jump or reporting a stack overflow, before Assemble runs the driver
// under recovery and returns its failure code. The output word shows whether a program was
// written. The last tests use the plain flow fixture to check where the barrier block goes in the
// block list.
class AssemblerDriverTest : public FlowPassTest {
protected:
    void SetUp() override {
        FlowPassTest::SetUp();
        // The factory captures the fixture, so each Assembler the driver creates writes to this
        // one log; a test that assembles more than once has to clear the lines itself.
        tc.ownTarget.makeAssembler = [this](Compiler* c) -> void* { return RecordingAssembler::New(c, &log); };
        // Entry 2 is the limit on loop nesting; 4 leaves room for the graphs here, and the nesting
        // test lowers it.
        tc.ownTarget.nestingNumbers[2] = 4;
    }
    Block* Named(Block* b, const char* name) {
        // The log shows this name in place of the block's kind, which tells apart blocks of the
        // same kind.
        log.names[b] = name;
        return b;
    }
    // Runs the driver for shader index 1; the failure code (0 when it returned).
    int32_t Assemble() {
        return tc.UnderRecovery([&] { cfg->Assemble(&outputWord, 1); });
    }
    // The log from the first line starting with `from` up to (not) the first later one starting
    // with `to`.
    std::vector<std::string> Between(const std::string& from, const std::string& to) const {
        std::vector<std::string> out;
        bool in = false;
        for (const std::string& l : log.lines) {
            // Both arguments match as prefixes. The starting line is not tested against the end
            // prefix, and without a later match the result runs to the end of the log.
            if (!in && l.rfind(from, 0) == 0) in = true;
            else if (in && l.rfind(to, 0) == 0) break;
            if (in) out.push_back(l);
        }
        return out;
    }

    RecordingLog log;
    // A marker value: a failed attempt must leave it untouched, and a written program replaces it
    // with its size.
    uint32_t outputWord = 0xDEAD;
};

TEST_F(AssemblerDriverTest, AStraightProgramGetsEveryCallInOrderAndIsWritten) {
    Block* a = Named(Plain(), "a");
    Value(a);
    Chain({cfg->entryBlock, a, cfg->exitBlock});
    log.programSize = 12;
    cfg->statistics[0] = 5;
    log.counters[0] = 2;
    log.counters[6] = 1;

    ASSERT_EQ(Assemble(), 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "BeginShader 1", "BeginAssembly",
                             "VisitNode ENTRY", "AssembleList",
                             "VisitNode a", "AssembleList",
                             "VisitNode EXIT", "AssembleList",
                             "FinishProgram", "PrintStatistics", "CheckStackDepth", "WriteProgram 1"}));
    EXPECT_EQ(outputWord, 12u);
    EXPECT_EQ(tc.retryUpdates, 1);
    // The shader held 5 and the emitter counted 2, so the sum is 7; entry 6 shows the emitter's 1.
    EXPECT_EQ(cfg->statistics[0], 7) << "the emitter's counters are added to the shader's";
    EXPECT_EQ(cfg->statistics[6], 1);
}

TEST_F(AssemblerDriverTest, AnIfHeaderSJumpsOnTheRegisterOfItsConditionInvertedUnlessNotEqual) {
    struct Case {
        int32_t kind;
        const char* jump;
    };
    for (const Case& c : {Case{CMP_NE, "EmitIfJump 0 r3"}, Case{CMP_EQ, "EmitIfJump 1 r3"}}) {
        // Each case needs a fresh shader, because the header's compare kind is fixed when the
        // graph is built.
        cfg = tc.BeginShader(CFG_KEEP_EXIT_EDGES | CFG_SSA);
        log.lines.clear();
        Block* a = Plain();
        IRInst* v = Value(a);
        v->Operand(0).number = 3;  // the register allocation gave it
        // The compare reads v on both sides, so r3 is the only register the jump can name.
        auto* h = Place<IfHeaderSBlock>(Compare(OP_IR_CMP2, c.kind, v, v), 0);
        Put(h->thenSide);
        Put(h->footer);
        Chain({cfg->entryBlock, a, h, h->thenSide, h->footer, cfg->exitBlock});
        ASSERT_EQ(Assemble(), 0);
        // The prefix IF_HEADER also matches the logged IF_HEADER_S, and the first SIMPLE block
        // after it is the then side, where the excerpt stops.
        EXPECT_EQ(Between("VisitNode IF_HEADER", "VisitNode SIMPLE"),
                  (std::vector<std::string>{"VisitNode IF_HEADER_S", "AssembleList", c.jump}));
    }
}

// a -> L -> body -> H (T -> BRK | E) -> F -> LOOP_FOOTER; list order H, T, BRK, E, F.
class GuardedBreakTest : public AssemblerDriverTest {
protected:
    void SetUp() override {
        AssemblerDriverTest::SetUp();
        Block* a = Plain();
        IRInst* v = Value(a);
        l = Loop(a);
        Block* body = Plain();
        scLinkBlocks(l, body);
        h = If(Compare(OP_IR_CMP2, CMP_EQ, v, v), body);
        brk = scNewBlock<BreakBlock>(tc.compiler(), l, l->postLoopFooter);
        cfg->InsertBlockAfter(h->thenSide, brk);
        // The then side must lead only to the BREAK, so its edge to the footer goes before the new
        // one is made. The footer is then reached from the else side alone.
        scUnlinkBlocks(h->thenSide, h->footer);
        scLinkBlocks(h->thenSide, brk);
        scLinkBlocks(brk, l->postLoopFooter);
        // The header's count of breaks is raised by hand to match the edge just added.
        ++l->breakCount;
        CloseLoop(l, h->footer);
        Chain({l->postLoopFooter, cfg->exitBlock});
        scLinkBlocks(cfg->entryBlock, a);
        Named(h, "H");
        Named(h->thenSide, "T");
        Named(brk, "BRK");
        Named(h->elseSide, "E");
        Named(h->footer, "F");
        ExpectSound();
    }
    LoopHeaderBlock* l = nullptr;
    IfHeaderBlock* h = nullptr;
    Block* brk = nullptr;
};

// The driver offers the if region before visiting its header. Once the Assembler takes it, the
// walk resumes after F, at the loop footer.
TEST_F(GuardedBreakTest, AnAcceptedGuardedBreakIsEmittedAsOneUnit) {
    log.acceptsGuardedJumps = true;
    ASSERT_EQ(Assemble(), 0);
    // Neither side, the BREAK nor the footer is visited on its own.
    EXPECT_EQ(Between("VisitGuardedJump", "VisitPostLoopFooter"),
              (std::vector<std::string>{"VisitGuardedJump H break", "VisitNode LOOP_FOOTER", "VisitLoopFooter LOOP_FOOTER",
                                        "VisitNode POST_LOOP_FOOTER"}));
}

// After a refusal the header is visited as usual. VisitElse comes before the visit to E, since the
// emitter has to close the then side first.
TEST_F(GuardedBreakTest, ARefusedGuardedBreakIsVisitedBlockByBlockWithTheElseAnnounced) {
    ASSERT_EQ(Assemble(), 0);
    EXPECT_EQ(Between("VisitGuardedJump", "VisitNode LOOP_FOOTER"),
              (std::vector<std::string>{"VisitGuardedJump H break", "VisitNode H", "VisitIfHeader H",
                                        "VisitNode T", "AssembleList", "VisitNode BRK", "VisitBreak BRK",
                                        "VisitElse H", "VisitNode E", "AssembleList", "VisitNode F",
                                        "VisitIfFooter F"}));
    EXPECT_EQ(log.Matching("VisitElse").size(), 1u) << "only the else side's first block is announced";
}

TEST_F(GuardedBreakTest, AGuardedContinueIsOfferedWithItsFlag) {
    auto* cont = scNewBlock<ContinueBlock>(tc.compiler(), l, l->loopFooter);
    // The list order is now T, BRK, CONTINUE, E. BRK keeps its place and its edge to the post-loop
    // footer, but the then side no longer leads to it.
    cfg->InsertBlockAfter(brk, cont);
    scUnlinkBlocks(h->thenSide, brk);
    scLinkBlocks(h->thenSide, cont);
    scLinkBlocks(cont, l->loopFooter);
    log.acceptsGuardedJumps = true;
    ASSERT_EQ(Assemble(), 0);
    EXPECT_EQ(log.Matching("VisitGuardedJump"), (std::vector<std::string>{"VisitGuardedJump H continue"}));
    EXPECT_TRUE(log.Matching("VisitContinue").empty());
}

TEST_F(AssemblerDriverTest, NestingAtTheTargetLimitAssemblesAndOneLevelMoreFails) {
    // a -> L1 -> L2 -> inner -> LOOP_FOOTER 2 -> ... : the inner body is two loops deep, as
    // translation numbers it.
    Block* a = Plain();
    LoopHeaderBlock* outer = Loop(a);
    LoopHeaderBlock* inner = Loop(outer);
    Block* body = Plain();
    scLinkBlocks(inner, body);
    CloseLoop(inner, body);
    CloseLoop(outer, inner->postLoopFooter);
    Chain({outer->postLoopFooter, cfg->exitBlock});
    scLinkBlocks(cfg->entryBlock, a);
    // The depths are set by hand: the blocks of the inner loop's frame lie in one loop, its body
    // in two. The limit is compared with the deepest, so 2 passes at limit 2 and fails at limit 1.
    for (Block* b : {static_cast<Block*>(inner), body, static_cast<Block*>(inner->loopFooter),
                     static_cast<Block*>(inner->postLoopFooter)})
        b->regionDepth = 1;
    body->regionDepth = 2;

    struct Case {
        int32_t limit;
        int32_t error;
    };
    for (const Case& c : {Case{2, 0}, Case{1, SC_ERR_LOOP_NESTING}}) {
        log.lines.clear();
        // The same graph is assembled twice, so the marker has to be restored before the second
        // run.
        outputWord = 0xDEAD;
        tc.ownTarget.nestingNumbers[2] = c.limit;
        EXPECT_EQ(Assemble(), c.error) << c.limit;
        EXPECT_EQ(log.Matching("WriteProgram").size(), c.error ? 0u : 1u) << c.limit;
        if (c.error) {
            EXPECT_EQ(outputWord, 0xDEADu);
        }
    }
    // The internal error code reaches the caller of the compiler as result 7.
    EXPECT_EQ(CompilerHandle::ResultCode(SC_ERR_LOOP_NESTING), 7);
}

TEST_F(AssemblerDriverTest, StackOverflowAndARequestedRetryEndTheAttemptUnwritten) {
    Chain({cfg->entryBlock, cfg->exitBlock});
    struct Case {
        bool overflow, retry;
        int32_t error;
        int32_t retryUpdates;  // the retry state is consulted only after the limits passed
    };
    for (const Case& c : {Case{true, false, SC_ERR_EMIT_LIMITS, 0}, Case{false, true, SC_ERR_RETRY_ATTEMPT, 1}}) {
        log.lines.clear();
        tc.retryUpdates = 0;
        // Both answers are set in each round, so the overflow of the first case cannot carry over
        // into the retry case.
        log.stackOverflow = c.overflow;
        tc.retryAfterSuccess = c.retry;
        EXPECT_EQ(Assemble(), c.error);
        // This holds for the retry case too: the retry is asked of the compiler, not the
        // Assembler, so it leaves no line in the log.
        EXPECT_EQ(log.lines.back(), "CheckStackDepth") << "FinishProgram and the statistics came first";
        EXPECT_TRUE(log.Matching("WriteProgram").empty());
        EXPECT_EQ(outputWord, 0xDEADu);
        EXPECT_EQ(tc.retryUpdates, c.retryUpdates);
    }
}

}  // namespace

namespace {

using BarrierBlockTest = FlowPassTest;

TEST_F(BarrierBlockTest, TheBarrierFollowsTheLastBlockThatMustPrecedeIt) {
    // ENTRY -> a -> H (T | E) -> F -> b -> EXIT. Case 1: a must precede the barrier; case 2: T does,
    // which makes the whole if region precede it.
    struct Case {
        bool thenFlagged;
        const char* after;
    };
    for (const Case& c : {Case{false, "a"}, Case{true, "F"}}) {
        SCOPED_TRACE(c.after);
        cfg = tc.BeginShader(CFG_KEEP_EXIT_EDGES | CFG_SSA);
        Block* a = Plain();
        IRInst* v = Value(a);
        IfHeaderBlock* h = If(Compare(OP_IR_CMP2, CMP_EQ, v, v), a);
        Block* b = Plain();
        Chain({h->footer, b, cfg->exitBlock});
        scLinkBlocks(cfg->entryBlock, a);
        (c.thenFlagged ? h->thenSide : a)->flags |= BLK_BEFORE_BARRIER;
        cfg->barrierInst = tc.NewInst(OP_MOV_V);
        // With T flagged the barrier belongs after the footer, where both sides have met; right
        // after T, the path through E would miss it.
        Block* place = c.thenFlagged ? static_cast<Block*>(h->footer) : a;

        cfg->InsertBarrierBlock();
        Block* barrier = CFG::NextBlock(place);
        ASSERT_TRUE(barrier->IsBarrier());
        IRInst* copy = static_cast<BarrierBlock*>(barrier)->barrierInst;
        EXPECT_NE(copy, cfg->barrierInst);
        // The block holds a copy with an id of its own, so the shader's barrier instruction itself
        // stays out of the block list.
        EXPECT_NE(copy->id, cfg->barrierInst->id);
        EXPECT_EQ(barrier->FirstInst(), copy);
        EXPECT_TRUE(scHasEdge(place, barrier));
        // With only a flagged, the header must stay unflagged, or the barrier would move down past
        // the if region.
        EXPECT_EQ(c.thenFlagged, (h->flags & BLK_BEFORE_BARRIER) != 0) << "the flag rose to the region";
    }
}

TEST_F(BarrierBlockTest, ABarrierBlockOnTheWayBackFromTheExitIsKept) {
    // ENTRY -> a -> BARRIER -> EXIT, a flagged: the program already has its barrier.
    Block* a = Plain();
    a->flags |= BLK_BEFORE_BARRIER;
    cfg->barrierInst = tc.NewInst(OP_MOV_V);
    // The barrier instruction is set and a is flagged, just as when a block is inserted, so only
    // this block already on the path can keep the list unchanged.
    Block* bar = Place<BarrierBlock>(cfg->barrierInst);
    Chain({cfg->entryBlock, a, bar, cfg->exitBlock});
    const std::vector<std::string> kinds = ListKinds();
    cfg->InsertBarrierBlock();
    EXPECT_EQ(ListKinds(), kinds);
}

}  // namespace
