// If regions whose sides run in line, their footer phis rebuilt as selects.
#include "flow_fixture.h"

#include "sc/core/if_conversion.h"

namespace {

class IfConversionTest : public FlowPassTest {
protected:
    // ENTRY -> P (x, y) -> H(cond) -> T (a) / E (b) -> F (phi(a, b)) -> N -> EXIT, on a vertex unit.
    void Build(int32_t opcode, int32_t kind, bool withSecond) {
        cfg->flags |= CFG_VERTEX;
        tc.ownTarget.acceptsIfRestructure = true;
        p = Plain();
        scLinkBlocks(cfg->entryBlock, p);
        x = Value(p);
        y = Value(p);
        h = If(Compare(opcode, kind, x, withSecond ? y : nullptr), p);
        a = Value(h->thenSide);
        b = Value(h->elseSide);
        phi = tc.NewInst(OP_IR_PHI_NODE);
        phi->SetOperandRegNumber(0, phi->id, RK_R);
        phi->srcCount = 2;
        Read(phi, 1, a);
        Read(phi, 2, b);
        h->footer->Append(phi);
        n = Plain();
        user = Value(n);
        Read(user, 1, phi);
        Chain({h->footer, n, cfg->exitBlock});
        h->thenSide->idom = h->elseSide->idom = h;
        n->idom = h->footer;
        ExpectSound();
    }
    Block* p = nullptr;
    Block* n = nullptr;
    IfHeaderBlock* h = nullptr;
    IRInst *x = nullptr, *y = nullptr, *a = nullptr, *b = nullptr, *phi = nullptr, *user = nullptr;
};

TEST_F(IfConversionTest, AGreaterThanDiamondBecomesADifferenceAndASelect) {
    Build(OP_IR_CMP2, CMP_GT, true);
    cfg->RestructureIfRegions();
    ExpectSound();
    // x > y holds when -(x - y) >= 0 fails: CNDGE_V(-(x - y), else value, then value).
    EXPECT_EQ(ListKinds(), (std::vector<std::string>{"ENTRY", "SIMPLE", "EXIT"}));
    EXPECT_EQ(cfg->entryBlock->Successor(0), p) << "T, E and N merged into P";
    IRInst* d = nullptr;
    for (IRInst* i = p->FirstInst(); i != p->exitMarker; i = i->NextInst()) {
        if (i->Opcode() == OP_ADD_V) d = i;
    }
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->SourceDef(1), x);
    EXPECT_EQ(d->SourceDef(2), y);
    EXPECT_FALSE(d->SourceNeg(1));
    EXPECT_TRUE(d->SourceNeg(2));
    ASSERT_EQ(phi->Opcode(), OP_CNDGE_V);
    EXPECT_EQ(phi->block, p);
    EXPECT_EQ(phi->SourceDef(1), d);
    EXPECT_TRUE(phi->SourceNeg(1));
    EXPECT_FALSE(phi->SourceAbs(1));
    EXPECT_EQ(phi->SourceDef(2), b) << "sides exchanged";
    EXPECT_EQ(phi->SourceDef(3), a);
    EXPECT_EQ(user->SourceDef(1), phi);
    // Order in the block: x, y, a, b, the difference, the select, then N's own instruction.
    std::vector<IRInst*> order;
    for (IRInst* i = p->FirstInst(); i != p->exitMarker; i = i->NextInst()) order.push_back(i);
    EXPECT_EQ(order, (std::vector<IRInst*>{x, y, a, b, d, phi, user}));
    EXPECT_EQ(cfg->selectConversionCount, 1);
}

TEST_F(IfConversionTest, ASingleValueTestSelectsByItsOwnKind) {
    // IR_CMP1D of v: each kind worked out as "then where the test holds".
    const struct {
        int32_t kind;
        int32_t opcode;
        bool neg, abs;
        bool thenFirst;  // source 2 is the then value
    } cases[] = {
        {CMP_EQ, OP_CNDGE_V, true, true, true},       // -|v| >= 0 only when v == 0
        {CMP_NE, OP_CNDGE_V, true, true, false},      // the same, sides exchanged
        {CMP_GT, OP_CNDGE_V, true, false, false},     // -v >= 0 is "not greater"
        {CMP_GE, OP_CNDGE_V, false, false, true},     // v >= 0
        {CMP_LT, OP_CNDGE_V, false, false, false},    // v >= 0 is "not less"
        {CMP_LE, OP_CNDGE_V, true, false, true},      // -v >= 0
        {CMP_INT_EQ, OP_CNDE_INT, false, false, true},
        {CMP_INT_NE, OP_CNDE_INT, false, false, false},
    };
    for (const auto& c : cases) {
        cfg = tc.BeginShader(CFG_KEEP_EXIT_EDGES | CFG_SSA);
        Build(OP_IR_CMP1D, c.kind, false);
        cfg->RestructureIfRegions();
        ExpectSound();
        EXPECT_EQ(phi->Opcode(), c.opcode) << c.kind;
        EXPECT_EQ(phi->SourceDef(1), x) << c.kind;
        EXPECT_EQ(phi->SourceNeg(1), c.neg) << c.kind;
        EXPECT_EQ(phi->SourceAbs(1), c.abs) << c.kind;
        EXPECT_EQ(phi->SourceDef(2), c.thenFirst ? a : b) << c.kind;
        EXPECT_EQ(phi->SourceDef(3), c.thenFirst ? b : a) << c.kind;
    }
}

TEST_F(IfConversionTest, RefusedOrOverBudgetRegionsStay) {
    const struct {
        const char* name;
        bool accepts;
        int32_t limit;
    } cases[] = {{"the target refuses", false, INT32_MAX}, {"select budget 0", true, 0}};
    for (const auto& c : cases) {
        cfg = tc.BeginShader(CFG_KEEP_EXIT_EDGES | CFG_SSA);
        Build(OP_IR_CMP2, CMP_GT, true);
        tc.ownTarget.acceptsIfRestructure = c.accepts;
        cfg->selectConversionLimit = c.limit;
        const std::string before = scDumpCFG(cfg);
        cfg->RestructureIfRegions();
        EXPECT_EQ(scDumpCFG(cfg), before) << c.name;
    }
}

}  // namespace
