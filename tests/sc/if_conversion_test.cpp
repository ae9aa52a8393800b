// If regions whose sides run in line, their footer phis rebuilt as selects.
#include "flow_fixture.h"

#include <cstring>

#include "sc/compiler.h"
#include "sc/cfg/if_conversion.h"
#include "sc/target/unit_targets.h"
#include "support/ir_interp.h"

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
    // x > y holds when -(x - y) >= 0 fails: CNDGE_V(-(x - y), else value, G), G the then value
    // only where x - y >= 0 as well, so that a NaN difference (an operand a NaN, or equal
    // infinities: the relation false either way) takes the else value: G = CNDGE_V(x - y, a, b).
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
    IRInst* g = phi->SourceDef(3);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->Opcode(), OP_CNDGE_V);
    EXPECT_EQ(g->SourceDef(1), d);
    EXPECT_FALSE(g->SourceNeg(1));
    EXPECT_EQ(g->SourceDef(2), a);
    EXPECT_EQ(g->SourceDef(3), b);
    EXPECT_EQ(user->SourceDef(1), phi);
    // Order in the block: x, y, a, b, the difference, the selects, then N's own instruction.
    std::vector<IRInst*> order;
    for (IRInst* i = p->FirstInst(); i != p->exitMarker; i = i->NextInst()) order.push_back(i);
    EXPECT_EQ(order, (std::vector<IRInst*>{x, y, a, b, d, g, phi, user}));
    EXPECT_EQ(cfg->selectConversionCount, 1);
}

TEST_F(IfConversionTest, ASingleValueTestSelectsByItsOwnKind) {
    // IR_CMP1D of v: each kind worked out as "then where the test holds".
    const struct {
        int32_t kind;
        int32_t opcode;
        bool neg, abs;
        bool thenFirst;  // source 2 is the then value
        bool guarded;    // source 3 is a select that takes the then value only where v passes
    } cases[] = {
        {CMP_EQ, OP_CNDGE_V, true, true, true, false},       // -|v| >= 0 only when v == 0
        {CMP_NE, OP_CNDGE_V, true, true, false, false},      // the same, sides exchanged
        {CMP_GT, OP_CNDGE_V, true, false, false, true},      // -v >= 0 is "not greater"; v >= 0
        {CMP_GE, OP_CNDGE_V, false, false, true, false},     // v >= 0
        {CMP_LT, OP_CNDGE_V, false, false, false, true},     // v >= 0 is "not less"; -v >= 0
        {CMP_LE, OP_CNDGE_V, true, false, true, false},      // -v >= 0
        {CMP_INT_EQ, OP_CNDE_INT, false, false, true, false},
        {CMP_INT_NE, OP_CNDE_INT, false, false, false, false},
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
        IRInst* third = phi->SourceDef(3);
        if (c.guarded) {
            // A NaN v passes neither test: the else value.
            ASSERT_NE(third, nullptr);
            EXPECT_EQ(third->Opcode(), OP_CNDGE_V) << c.kind;
            EXPECT_EQ(third->SourceDef(1), x) << c.kind;
            EXPECT_EQ(third->SourceNeg(1), !c.neg) << c.kind;
            EXPECT_EQ(third->SourceDef(2), a) << c.kind;
            EXPECT_EQ(third->SourceDef(3), b) << c.kind;
        } else {
            EXPECT_EQ(third, c.thenFirst ? b : a) << c.kind;
        }
    }
}

TEST_F(IfConversionTest, ARelationThatHoldsForEqualOperandsLooksAtTheSumOfAnInfiniteDifference) {
    // x >= y: CNDGE_V(x - y, a, G1); G1 = CNDGE_V(-(x - y), b, G2) keeps b where x - y < 0, and
    // where the difference is a NaN G2 = CNDGE_V(x + y, a, G3), G3 = CNDGE_V(-(x + y), a, b): the
    // then value a for equal infinities (x + y an infinity), the else value b for a NaN operand.
    Build(OP_IR_CMP2, CMP_GE, true);
    cfg->RestructureIfRegions();
    ExpectSound();
    IRInst* d = phi->SourceDef(1);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->Opcode(), OP_ADD_V);
    EXPECT_TRUE(d->SourceNeg(2));
    EXPECT_FALSE(phi->SourceNeg(1));
    EXPECT_EQ(phi->SourceDef(2), a);
    IRInst* g1 = phi->SourceDef(3);
    ASSERT_NE(g1, nullptr);
    EXPECT_EQ(g1->SourceDef(1), d);
    EXPECT_TRUE(g1->SourceNeg(1));
    EXPECT_EQ(g1->SourceDef(2), b);
    IRInst* g2 = g1->SourceDef(3);
    ASSERT_NE(g2, nullptr);
    IRInst* sum = g2->SourceDef(1);
    ASSERT_NE(sum, nullptr);
    ASSERT_EQ(sum->Opcode(), OP_ADD_V);
    EXPECT_EQ(sum->SourceDef(1), x);
    EXPECT_EQ(sum->SourceDef(2), y);
    EXPECT_FALSE(sum->SourceNeg(1));
    EXPECT_FALSE(sum->SourceNeg(2));
    EXPECT_FALSE(g2->SourceNeg(1));
    EXPECT_EQ(g2->SourceDef(2), a);
    IRInst* g3 = g2->SourceDef(3);
    ASSERT_NE(g3, nullptr);
    EXPECT_EQ(g3->SourceDef(1), sum);
    EXPECT_TRUE(g3->SourceNeg(1));
    EXPECT_EQ(g3->SourceDef(2), a);
    EXPECT_EQ(g3->SourceDef(3), b);
    // The sum and the difference run first, each select before its reader.
    std::vector<IRInst*> order;
    for (IRInst* i = p->FirstInst(); i != p->exitMarker; i = i->NextInst()) order.push_back(i);
    EXPECT_EQ(order, (std::vector<IRInst*>{x, y, a, b, sum, d, g3, g2, g1, phi, user}));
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

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Every compare form and kind, run by the reference interpreter before and after the conversion
// on values around zero and around the other operand: the exported choice must not change.
TEST_F(IfConversionTest, TheSelectsChooseAsTheBranchDid) {
    struct Form {
        int32_t opcode;
        int32_t kinds;
    } forms[] = {{OP_IR_CMP2, 6}, {OP_IR_CMP1D, 8}};
    const float xs[] = {-2.0f, -0.0f, 0.0f, 1.0f, 3.0f};
    for (const Form& form : forms) {
        for (int32_t kind = 0; kind < form.kinds; ++kind) {
            cfg = tc.BeginShader(CFG_KEEP_EXIT_EDGES | CFG_SSA);
            tc.ownTarget.acceptsIfRestructure = true;
            Block* p = Plain();
            scLinkBlocks(cfg->entryBlock, p);
            // x and y read the inputs r50 and r51.
            IRInst* x = Value(p);
            x->SetOperandRegNumber(1, 50, RK_R);
            x->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
            IRInst* y = Value(p);
            y->SetOperandRegNumber(1, 51, RK_R);
            y->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
            IRInst* c = Compare(form.opcode, kind, x, form.opcode == OP_IR_CMP2 ? y : nullptr);
            c->SetSwizzle(1, SC_SWIZZLE_XXXX);
            if (form.opcode == OP_IR_CMP2) c->SetSwizzle(2, SC_SWIZZLE_XXXX);
            IfHeaderBlock* h = If(c, p);
            IRInst* a = Value(h->thenSide);
            Read(a, 1, tc.IntLiteral(Bits(10.0f)));
            IRInst* b = Value(h->elseSide);
            Read(b, 1, tc.IntLiteral(Bits(20.0f)));
            IRInst* phi = tc.NewInst(OP_IR_PHI_NODE);
            phi->SetOperandRegNumber(0, phi->id, RK_R);
            phi->srcCount = 2;
            Read(phi, 1, a);
            Read(phi, 2, b);
            h->footer->Append(phi);
            Block* n = Plain();
            Chain({h->footer, n, cfg->exitBlock});
            IRInst* out = tc.NewInst(OP_EXPORT_V);
            out->SetOperandRegNumber(0, 0, RK_EP);
            out->Operand(0).select = SC_MASK_ALL;
            Read(out, 1, phi);
            n->Append(out);
            h->thenSide->idom = h->elseSide->idom = h;

            std::vector<InterpRun> before;
            std::vector<InterpRegisters> lanes;
            for (float xv : xs) {
                InterpRegisters in;
                in[{RK_R, 50}] = InterpVec::Splat(Bits(xv));
                in[{RK_R, 51}] = InterpVec::Splat(Bits(1.0f));
                lanes.push_back(in);
                before.push_back(scInterpret(cfg, in));
                ASSERT_EQ(before.back().exports.size(), 1u);
                ASSERT_TRUE(before.back().exports[0].value.c[0].defined);
            }
            cfg->RestructureIfRegions();
            ExpectSound();
            ASSERT_EQ(cfg->selectConversionCount, 1) << form.opcode << " kind " << kind;
            for (size_t i = 0; i < lanes.size(); ++i) {
                InterpRun after = scInterpret(cfg, lanes[i]);
                EXPECT_EQ(scCompareRuns(before[i], after, InterpTolerance::Exact), "")
                    << (form.opcode == OP_IR_CMP2 ? "IR_CMP2" : "IR_CMP1D") << " kind " << kind << " x " << xs[i];
            }
        }
    }
}

}  // namespace

namespace {

using DiamondMergeTest = FlowPassTest;

TEST_F(DiamondMergeTest, ASecondDiamondOnTheSameCompareTakesTheFirstOnesSides) {
    // ENTRY -> P (x, y) -> A (x > y) -> A1 / A2 -> G (g = phi) -> X -> B (x > y) -> B1 / B2 -> BF
    // (f = phi) -> N (exports g and f) -> EXIT. Nothing reads g before BF.
    tc.options.set(SC_OPT_REMOVE_EMPTY_REGIONS);
    Block* p = Plain();
    scLinkBlocks(cfg->entryBlock, p);
    IRInst* x = Value(p);
    x->SetOperandRegNumber(1, 50, RK_R);
    x->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    IRInst* y = Value(p);
    y->SetOperandRegNumber(1, 51, RK_R);
    y->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    auto diamond = [&](Block* pred, IRInst** phiOut, uint32_t thenBits, uint32_t elseBits) {
        IfHeaderBlock* h = If(Compare(OP_IR_CMP2, CMP_GT, x, y), pred);
        IRInst* t = Value(h->thenSide);
        Read(t, 1, tc.IntLiteral(thenBits));
        IRInst* e = Value(h->elseSide);
        Read(e, 1, tc.IntLiteral(elseBits));
        IRInst* phi = tc.NewInst(OP_IR_PHI_NODE);
        phi->SetOperandRegNumber(0, phi->id, RK_R);
        phi->srcCount = 2;
        Read(phi, 1, t);
        Read(phi, 2, e);
        h->footer->Append(phi);
        *phiOut = phi;
        return h;
    };
    IRInst* g = nullptr;
    IRInst* f = nullptr;
    IfHeaderBlock* a = diamond(p, &g, 1, 2);
    Block* between = Plain();
    scLinkBlocks(a->footer, between);
    IfHeaderBlock* b = diamond(between, &f, 3, 4);
    Block* n = Plain();
    Chain({b->footer, n, cfg->exitBlock});
    for (IRInst* v : {g, f}) {
        IRInst* out = tc.NewInst(OP_EXPORT_V);
        out->SetOperandRegNumber(0, v == g ? 0 : 1, RK_EP);
        out->Operand(0).select = SC_MASK_ALL;
        Read(out, 1, v);
        n->Append(out);
    }
    cfg->ComputeDominators();
    ExpectSound();
    std::vector<InterpRegisters> lanes;
    std::vector<InterpRun> before;
    for (float xv : {0.0f, 2.0f}) {
        InterpRegisters in;
        in[{RK_R, 50}] = InterpVec::Splat(Bits(xv));
        in[{RK_R, 51}] = InterpVec::Splat(Bits(1.0f));
        lanes.push_back(in);
        before.push_back(scInterpret(cfg, in));
    }

    cfg->MergeEqualDiamonds();
    ExpectSound();
    EXPECT_FALSE(a->thenSide->HasInstructions());
    EXPECT_FALSE(a->elseSide->HasInstructions());
    EXPECT_FALSE(a->footer->HasInstructions());
    EXPECT_EQ(g->block, b->footer);
    EXPECT_EQ(b->footer->FirstInst(), g) << "the moved phi stands first";
    EXPECT_EQ(g->NextInst(), f);
    for (size_t i = 0; i < lanes.size(); ++i) {
        EXPECT_EQ(scCompareRuns(before[i], scInterpret(cfg, lanes[i]), InterpTolerance::Exact), "") << i;
    }
    // The first region is empty now; its header keeps only its condition.
    EXPECT_TRUE(cfg->IsRegionEmpty(a, a->footer));
}

TEST_F(DiamondMergeTest, AReaderBeforeTheLaterFooterKeepsBothDiamonds) {
    Block* p = Plain();
    scLinkBlocks(cfg->entryBlock, p);
    IRInst* x = Value(p);
    IfHeaderBlock* a = If(Compare(OP_IR_CMP2, CMP_EQ, x, x), p);
    IRInst* inA = Value(a->footer);
    Block* between = Plain();
    scLinkBlocks(a->footer, between);
    IRInst* reader = Value(between);
    Read(reader, 1, inA);
    IfHeaderBlock* b = If(Compare(OP_IR_CMP2, CMP_EQ, x, x), between);
    Value(a->thenSide);
    Chain({b->footer, cfg->exitBlock});
    cfg->ComputeDominators();
    const std::string before = scDumpCFG(cfg);
    cfg->MergeEqualDiamonds();
    EXPECT_EQ(scDumpCFG(cfg), before);
}

// Which diamonds the second pixel generation and the unified units run as selects: sides of at
// most 5 + 2 counted instructions (the moves here count), sides without memory or derivative work
// unless the header is a flattening candidate (0x800) or the mode is 3, and never a side that
// writes memory or kills, whatever the mode or flag.
TEST_F(IfConversionTest, FlatDiamondsOfTheSecondGenerationUnits) {
    enum Extra { NONE, FETCH, STORE, KILL };
    const struct {
        const char* name;
        int32_t moves;  // in the then side, besides its value
        Extra extra;
        int32_t mode;
        bool candidate;
        bool accepted;
    } cases[] = {
        {"small sides", 0, NONE, 1, false, true},
        {"seven counted", 6, NONE, 1, false, true},
        {"eight counted", 7, NONE, 1, false, false},
        {"eight counted, mode 3", 7, NONE, 3, false, true},
        {"eight counted, candidate", 7, NONE, 1, true, false},
        {"a fetch", 0, FETCH, 1, false, false},
        {"a fetch, candidate", 0, FETCH, 1, true, true},
        {"a fetch, mode 3", 0, FETCH, 3, false, true},
        {"a store, mode 3", 0, STORE, 3, false, false},
        {"a store, candidate", 0, STORE, 1, true, false},
        {"a kill, mode 3", 0, KILL, 3, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg = tc.BeginShader(CFG_KEEP_EXIT_EDGES | CFG_SSA);
        Build(OP_IR_CMP2, CMP_GT, true);
        for (int32_t k = 0; k < c.moves; ++k) Value(h->thenSide);
        const int32_t extraOpcode[] = {0, OP_FETCHTEXTUREMAP, OP_STORE, OP_KILLGT};
        if (c.extra != NONE) {
            IRInst* i = tc.NewInst(extraOpcode[c.extra]);
            Read(i, 1, x);
            h->thenSide->Append(i);
        }
        if (c.candidate) h->flags |= BLK_FLATTEN_CANDIDATE;
        EXPECT_EQ(scAcceptsFlatDiamond(h, c.mode), c.accepted);
    }
}

}  // namespace
