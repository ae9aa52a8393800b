// Loop unrolling: a loop of count 0 goes with its body; the size limits that refuse a loop.
#include "flow_fixture.h"

#include "sc/compiler.h"
#include "sc/cfg/loop_unroll.h"
#include "sc/ir/vreg.h"

namespace {

using LoopUnrollTest = FlowPassTest;

TEST_F(LoopUnrollTest, ACountZeroLoopGoesAndItsPhisResolveToTheEnteringValues) {
    // ENTRY -> E (v0) -> H (count 0; phi(v0, vb)) -> B0 (vb := phi) -> LF -> H; H -> W -> P
    // (psi(phi)) -> X (reads psi and phi) -> EXIT.
    tc.options.set(SC_OPT_UNROLL_LOOPS_IN_SSA);
    Block* e = Plain();
    scLinkBlocks(cfg->entryBlock, e);
    IRInst* v0 = Value(e);
    LoopHeaderBlock* h = Loop(e);
    Read(h->loopInst, 1, tc.IntLiteral(0));
    Block* b0 = Plain();
    scLinkBlocks(h, b0);
    IRInst* vb = Value(b0);
    Put(h->loopFooter);
    Block* w = Plain();
    Put(h->postLoopFooter);
    Block* x = Plain();
    Chain({b0, h->loopFooter, h});
    Chain({h, w, h->postLoopFooter, x, cfg->exitBlock});
    IRInst* phi = tc.NewInst(OP_IR_PHI_NODE);
    phi->SetOperandRegNumber(0, phi->id, RK_R);
    phi->srcCount = 2;
    Read(phi, 1, v0);
    Read(phi, 2, vb);
    h->Prepend(phi);
    Read(vb, 1, phi);
    IRInst* psi = tc.NewInst(OP_IR_PHI_NODE);
    psi->SetOperandRegNumber(0, psi->id, RK_R);
    psi->srcCount = 1;
    Read(psi, 1, phi);
    h->postLoopFooter->Append(psi);
    IRInst* kept = Value(w);
    IRInst* reader = Value(x);
    reader->srcCount = 2;
    Read(reader, 1, psi);
    Read(reader, 2, phi);
    ExpectSound();

    EXPECT_TRUE(cfg->UnrollLoops());
    ExpectSound();
    EXPECT_EQ(ListBlocks(), (std::vector<Block*>{cfg->entryBlock, e, x, cfg->exitBlock}));
    EXPECT_EQ(e->Successor(0), x);
    EXPECT_EQ(x->idom, e);
    EXPECT_EQ(reader->SourceDef(1), v0) << "through the exit's phi to the head's, to the entering value";
    EXPECT_EQ(reader->SourceDef(2), v0);
    EXPECT_EQ(x->FirstInst(), kept) << "the exit block's code runs where the loop stood";
    EXPECT_EQ(cfg->unrolledInSsaCount, 1);
    EXPECT_EQ(cfg->loopsSeenCount, 1);
}

TEST_F(LoopUnrollTest, BodySizeBoundsDependOnTheForm) {
    // Program limit far away; only the body bound decides.
    tc.ownTarget.maxInstructions = 1u << 20;
    LoopHeaderBlock* h = Loop(cfg->entryBlock);
    const struct {
        bool ssa;
        int32_t body;
        bool refused;
    } cases[] = {{true, 256, false}, {true, 257, true}, {false, 4096, false}, {false, 4097, true}};
    for (const auto& c : cases) {
        cfg->flags = c.ssa ? (cfg->flags | CFG_SSA) : (cfg->flags & ~CFG_SSA);
        EXPECT_EQ(scUnrollWithinLimits(h, c.body, 0, c.body, tc.compiler()), c.refused) << c.ssa << " " << c.body;
    }
    // The program may grow to the instruction limit in SSA form and to twice it before.
    tc.ownTarget.maxInstructions = 100;
    cfg->flags |= CFG_SSA;
    EXPECT_FALSE(scUnrollWithinLimits(h, 0, 100, 1, tc.compiler()));
    EXPECT_TRUE(scUnrollWithinLimits(h, 0, 101, 1, tc.compiler()));
    cfg->flags &= ~CFG_SSA;
    EXPECT_FALSE(scUnrollWithinLimits(h, 0, 200, 1, tc.compiler()));
    EXPECT_TRUE(scUnrollWithinLimits(h, 0, 201, 1, tc.compiler()));
    tc.ownTarget.vetoesUnroll = true;
    EXPECT_TRUE(scUnrollWithinLimits(h, 0, 0, 1, tc.compiler())) << "the target's veto";
}

TEST_F(LoopUnrollTest, ALoopThatRunsStandsAsCopiesOfItsBodyEachReadingTheOneBefore) {
    // ENTRY -> E (v0) -> H (count n; phi(v0, vb)) -> B0 (vb := phi) -> LF -> H; H -> W -> P
    // (psi(phi)) -> X (reads psi and phi) -> EXIT. Copy k of vb reads copy k - 1, the first v0;
    // after the loop both reads take the last copy.
    tc.options.set(SC_OPT_UNROLL_LOOPS_IN_SSA);
    tc.ownTarget.maxInstructions = 1000;
    for (int32_t n : {1, 3}) {
        SCOPED_TRACE(n);
        cfg = tc.BeginShader(CFG_KEEP_EXIT_EDGES | CFG_SSA);
        Block* e = Plain();
        scLinkBlocks(cfg->entryBlock, e);
        IRInst* v0 = Value(e);
        LoopHeaderBlock* h = Loop(e);
        Read(h->loopInst, 1, tc.IntLiteral(static_cast<uint32_t>(n)));
        Block* b0 = Plain();
        scLinkBlocks(h, b0);
        IRInst* vb = Value(b0);
        Put(h->loopFooter);
        Block* w = Plain();
        Put(h->postLoopFooter);
        Block* x = Plain();
        Chain({b0, h->loopFooter, h});
        Chain({h, w, h->postLoopFooter, x, cfg->exitBlock});
        b0->idom = h;
        IRInst* phi = tc.NewInst(OP_IR_PHI_NODE);
        phi->SetOperandRegNumber(0, phi->id, RK_R);
        phi->srcCount = 2;
        Read(phi, 1, v0);
        Read(phi, 2, vb);
        h->Prepend(phi);
        Read(vb, 1, phi);
        IRInst* psi = tc.NewInst(OP_IR_PHI_NODE);
        psi->SetOperandRegNumber(0, psi->id, RK_R);
        psi->srcCount = 1;
        Read(psi, 1, phi);
        h->postLoopFooter->Append(psi);
        IRInst* reader = Value(x);
        reader->srcCount = 2;
        Read(reader, 1, psi);
        Read(reader, 2, phi);
        ExpectSound();

        EXPECT_TRUE(cfg->UnrollLoops());
        ExpectSound();
        const std::vector<Block*> list = ListBlocks();
        ASSERT_EQ(list.size(), static_cast<size_t>(4 + n));  // ENTRY, E, the n bodies, X, EXIT
        EXPECT_EQ(list[2], b0);
        EXPECT_EQ(list[2 + n], x);
        IRInst* before = v0;
        for (int32_t k = 0; k < n; ++k) {
            Block* body = list[2 + k];
            EXPECT_EQ(body->Predecessor(0), list[1 + k]);
            EXPECT_EQ(body->Successor(0), list[3 + k]);
            IRInst* copy = body->FirstInst();
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->SourceDef(1), before) << k;
            if (k > 0) {
                EXPECT_EQ(copy->Operand(0).number, copy->id) << "a copy is a value of its own";
            }
            before = copy;
        }
        EXPECT_EQ(x->idom, list[1 + n]);
        EXPECT_EQ(reader->SourceDef(1), before);
        EXPECT_EQ(reader->SourceDef(2), before);
        EXPECT_EQ(cfg->unrolledInSsaCount, 1);
    }
}

TEST_F(LoopUnrollTest, BeforeSsaTheCopiesBindTheBodysRegistersAgain) {
    // ENTRY -> E -> H (count 2 from KI3) -> B0 (r5 := r5) -> LF -> H; H -> W -> P -> X -> EXIT.
    tc.options.set(SC_OPT_UNROLL_LOOPS);
    tc.ownTarget.maxInstructions = 1000;
    cfg->flags &= ~CFG_SSA;
    Block* e = Plain();
    scLinkBlocks(cfg->entryBlock, e);
    LoopHeaderBlock* h = Loop(e);
    // The count register's load (made with the register) holds count 2, start 0, step 1.
    VReg* countReg = cfg->registerTable->Get(RK_KI, 3);
    IRInst* count = countReg->FirstDef();
    ASSERT_TRUE(count && count->Kind() == OPK_LOAD_CONST);
    const uint32_t bounds[3] = {2, 0, 1};
    for (int32_t c = 0; c < 3; ++c) count->SetLiteralChannel(c, SC_LIT_INT, bounds[c]);
    h->loopInst->SetOperandReg(1, countReg);
    Block* b0 = Plain();
    scLinkBlocks(h, b0);
    IRInst* body = tc.NewInst(OP_MOV_V);
    body->SetOperandRegNumber(0, 5, RK_R);
    body->SetOperandRegNumber(1, 5, RK_R);
    cfg->AppendToBlock(body, b0);
    Put(h->loopFooter);
    Block* w = Plain();
    Put(h->postLoopFooter);
    Block* x = Plain();
    Chain({b0, h->loopFooter, h});
    Chain({h, w, h->postLoopFooter, x, cfg->exitBlock});
    VReg* r5 = cfg->registerTable->Get(RK_R, 5);
    ASSERT_EQ(r5->defs->Count(), 1u);
    ASSERT_EQ(h->LoopCountValue(), 2);

    EXPECT_TRUE(cfg->UnrollLoops());
    const std::vector<Block*> list = ListBlocks();
    ASSERT_EQ(list.size(), 6u);  // ENTRY, E, B0, its copy, X, EXIT
    EXPECT_EQ(list[2], b0);
    EXPECT_EQ(list[4], x);
    EXPECT_EQ(b0->Successor(0), list[3]);
    EXPECT_EQ(list[3]->Successor(0), x);
    IRInst* copy = list[3]->FirstInst();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, body);
    EXPECT_EQ(copy->Operand(0).number, body->Operand(0).number) << "before SSA the copy writes the body's register";
    EXPECT_EQ(copy->Operand(0).reg, body->Operand(0).reg);
    EXPECT_EQ(copy->Operand(1).reg, body->Operand(1).reg);
    EXPECT_EQ(r5->defs->Count(), 2u) << "and is bound to it as a definition";
    EXPECT_EQ(cfg->unrolledBeforeSsaCount, 1);
}

TEST_F(LoopUnrollTest, ReadsOfTheCounterTakeTheCounterValueOfTheirCopy) {
    // Count 3 from 0 by 1; the body reads a counter index with offset 10: the copies read the
    // integer literals 10, 11 and 12 in order.
    tc.options.set(SC_OPT_UNROLL_LOOPS_IN_SSA);
    tc.ownTarget.maxInstructions = 1000;
    Block* e = Plain();
    scLinkBlocks(cfg->entryBlock, e);
    LoopHeaderBlock* h = Loop(e);
    Read(h->loopInst, 1, tc.IntLiteral(3, 0, 1, 0));
    IRInst* index = tc.NewInst(OP_IR_LOOP_INDEX);
    index->SetOperandRegNumber(0, index->id, 76);  // TRI
    index->indexBase = 10;
    h->Append(index);
    Read(index, 1, h->loopInst);
    Block* b0 = Plain();
    scLinkBlocks(h, b0);
    IRInst* reader = Value(b0);
    Read(reader, 1, index);
    Put(h->loopFooter);
    Block* w = Plain();
    Put(h->postLoopFooter);
    Block* x = Plain();
    Chain({b0, h->loopFooter, h});
    Chain({h, w, h->postLoopFooter, x, cfg->exitBlock});
    b0->idom = h;
    ExpectSound();

    EXPECT_TRUE(cfg->UnrollLoops());
    ExpectSound();
    const std::vector<Block*> list = ListBlocks();
    ASSERT_EQ(list.size(), 7u);
    for (uint32_t k = 0; k < 3; ++k) {
        IRInst* r = list[2 + k]->FirstInst();
        ASSERT_NE(r, nullptr);
        IRInst* literal = r->SourceDef(1);
        ASSERT_TRUE(literal && literal->IsLiteralLoad()) << k;
        EXPECT_EQ(literal->LiteralType(0), static_cast<uint32_t>(SC_LIT_INT));
        EXPECT_EQ(literal->LiteralValue(0), 10 + k);
        EXPECT_EQ(r->Swizzle(1), SC_SWIZZLE_XXXX);
    }
    EXPECT_FALSE(index->IsLive()) << "the counter index went with the loop";
}

}  // namespace
