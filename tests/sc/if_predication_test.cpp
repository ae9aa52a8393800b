// Predicated diamonds: one plain block in the region's place, the sides' instructions predicated on
// the compare.
#include "flow_fixture.h"

#include "sc/target/unit_targets.h"

namespace {

class IfPredicationTest : public FlowPassTest {
protected:
    // ENTRY -> P (x, y) -> H(x > y) -> T (a) / E (b) -> F (f) -> N -> EXIT, allocated (no phis).
    void SetUp() override {
        FlowPassTest::SetUp();
        p = Plain();
        scLinkBlocks(cfg->entryBlock, p);
        x = Value(p);
        y = Value(p);
        c = Compare(OP_IR_CMP2, CMP_GT, x, y);
        h = If(c, p);
        a = Value(h->thenSide);
        b = Value(h->elseSide);
        f = Value(h->footer);
        n = Plain();
        Chain({h->footer, n, cfg->exitBlock});
        h->thenSide->idom = h->elseSide->idom = h;
        n->idom = h->footer;
        ExpectSound();
    }
    std::vector<IRInst*> Insts(Block* blk) {
        std::vector<IRInst*> out;
        for (IRInst* i = blk->FirstInst(); i && i != blk->exitMarker; i = i->NextInst()) out.push_back(i);
        return out;
    }
    // The last source of i, which predication appends.
    static const IROperand& Extra(const IRInst* i) { return i->Operand(i->srcCount); }

    Block *p = nullptr, *n = nullptr;
    IfHeaderBlock* h = nullptr;
    IRInst *x = nullptr, *y = nullptr, *c = nullptr, *a = nullptr, *b = nullptr, *f = nullptr;
};

TEST_F(IfPredicationTest, TheDiamondBecomesOneBlockPredicatedOnTheCompare) {
    Block* r = cfg->IfConvertDiamond(h);
    ASSERT_NE(r, h);
    ExpectSound();
    EXPECT_EQ(ListBlocks(), (std::vector<Block*>{cfg->entryBlock, p, r, n, cfg->exitBlock}));
    EXPECT_EQ(p->Successor(0), r);
    EXPECT_EQ(r->Successor(0), n);
    EXPECT_EQ(n->Predecessor(0), r);
    EXPECT_EQ(Insts(r), (std::vector<IRInst*>{c, a, b, f}));
    // The compare writes the predicate register in full and is marked as the predicate.
    EXPECT_EQ(c->DestKind(), RK_PRED);
    EXPECT_EQ(c->Operand(0).number, 0);
    EXPECT_EQ(c->Operand(0).select, SC_MASK_ALL);
    EXPECT_TRUE(c->TestFlag(IRF_MARKED_EXTRA));
    struct Row {
        IRInst* inst;
        int32_t condition;
    };
    for (const Row& row : {Row{a, 2}, Row{b, 3}}) {
        EXPECT_EQ(Extra(row.inst).def, c);
        EXPECT_EQ(Extra(row.inst).select, SC_SWIZZLE_IDENTITY);
        EXPECT_EQ(row.inst->predicateCondition, row.condition);
    }
    EXPECT_EQ(f->predicateCondition, 0) << "the footer runs unpredicated";
    EXPECT_EQ(cfg->predicationCount, 1);
}

TEST_F(IfPredicationTest, AComparedPredicateValueIsNarrowedToItsChannelAndReadReplicated) {
    // x already is a predicate written through y; it has one use (the compare).
    x->SetFlag(IRF_PREDICATED);
    x->Operand(0).select = SC_MASK_Y;
    Block* r = cfg->IfConvertDiamond(h);
    ASSERT_NE(r, h);
    EXPECT_FALSE(x->TestFlag(IRF_PREDICATED));
    EXPECT_TRUE(c->TestFlag(16));
    EXPECT_EQ(x->Operand(0).select, SC_MASK_Y);
    EXPECT_EQ(x->DestKind(), RK_PRED);
    EXPECT_TRUE(x->TestFlag(IRF_MARKED_EXTRA));
    EXPECT_EQ(Extra(a).def, x);
    EXPECT_EQ(Extra(a).select, SC_SWIZZLE_YYYY);
    EXPECT_NE(c->DestKind(), RK_PRED) << "the compare keeps its own destination";
}

TEST_F(IfPredicationTest, TheStraightChainAfterTheFooterJoinsTheBlock) {
    // F -> N -> EXIT, each reached only from the one before: their code follows the footer's, and
    // with F marked the first of it takes the first-of-block mark (F's own f here).
    IRInst* g = Value(n);
    IRInst* e = Value(cfg->exitBlock);
    h->footer->flags |= BLK_EMIT_FLAG;
    Block* r = cfg->IfConvertDiamond(h);
    ASSERT_NE(r, h);
    ExpectSound();
    EXPECT_EQ(Insts(r), (std::vector<IRInst*>{c, a, b, f, g, e}));
    EXPECT_TRUE(f->TestFlag(10));
    EXPECT_FALSE(g->TestFlag(10));
    EXPECT_EQ(g->predicateCondition, 0);
    EXPECT_TRUE(Insts(n).empty());
    EXPECT_NE(n->flags & BLK_EMIT_FLAG, 0u) << "R's successor";
}

TEST_F(IfPredicationTest, AChainBlockReachedFromElsewhereKeepsItsCode) {
    // P also reaches N: N's code runs on that path, so it stays in N.
    IRInst* g = Value(n);
    scLinkBlocks(p, n);
    Block* r = cfg->IfConvertDiamond(h);
    ASSERT_NE(r, h);
    EXPECT_EQ(Insts(r), (std::vector<IRInst*>{c, a, b, f}));
    EXPECT_EQ(Insts(n), (std::vector<IRInst*>{g}));
}

TEST_F(IfPredicationTest, RefusedRegionsStayAsTheyAre) {
    const char* const cases[] = {"no budget left", "header kept", "side marked", "footer marked",
                                 "not a two-operand compare"};
    for (int32_t k = 0; k < 5; ++k) {
        SetUp();
        switch (k) {
        case 0: cfg->predicationLimit = 0; break;
        case 1: h->flags |= 0x400; break;
        case 2: h->elseSide->keptByteB = 1; break;
        case 3: h->footer->flags |= 0x10; break;
        default: c->SetDescriptor(OP_IR_CMP1D, tc.compiler()); break;
        }
        const std::string before = scDumpCFG(cfg);
        EXPECT_EQ(cfg->IfConvertDiamond(h), h) << cases[k];
        EXPECT_EQ(scDumpCFG(cfg), before) << cases[k];
    }
}

TEST_F(IfPredicationTest, TheSecondGenerationPixelUnitPredicatesEveryDiamondUnderItsOption) {
    // A second diamond after N: N -> H2 (T2 | E2) -> F2 -> M -> EXIT.
    scUnlinkBlocks(n, cfg->exitBlock);
    IfHeaderBlock* h2 = If(Compare(OP_IR_CMP2, CMP_EQ, x, y), n);
    Value(h2->thenSide);
    Value(h2->elseSide);
    Block* m = Plain();
    Chain({h2->footer, m, cfg->exitBlock});
    h2->thenSide->idom = h2->elseSide->idom = h2;
    m->idom = h2->footer;
    ExpectSound();
    PixelTargetGen2 pixel(tc.compiler());

    pixel.PassHook37(cfg, tc.compiler());
    EXPECT_EQ(cfg->predicationCount, 0) << "option 89 is off";
    tc.options.set(89);
    pixel.PassHook37(cfg, tc.compiler());
    ExpectSound();
    EXPECT_EQ(cfg->predicationCount, 2);
    EXPECT_EQ(ListKinds(), (std::vector<std::string>{"ENTRY", "SIMPLE", "SIMPLE", "SIMPLE", "SIMPLE", "SIMPLE", "EXIT"}));
}

}  // namespace
