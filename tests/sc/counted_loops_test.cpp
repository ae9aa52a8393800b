// Trip counts of open loops from their counter, step, bound and exit test.
#include "flow_fixture.h"

#include <cstring>

#include "sc/core/counted_loops.h"
#include "sc/opt/opcode_table.h"
#include "sc/target/unit_targets.h"

namespace {

uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

using TripCountTest = FlowPassTest;

TEST_F(TripCountTest, StepsTheCounterUntilTheTestLeaves) {
    // The increment's block B1 dominates the test's header when incrementFirst is set.
    Block* b1 = Plain();
    IfHeaderBlock* test = Put(IfHeaderBlock::MakeRegion(nullptr, 0, nullptr, tc.compiler()));
    IRInst* inc = Value(b1);
    const struct {
        const char* name;
        uint32_t init, step;
        int32_t stepType, bound, kind, position;
        bool cmp2, exitOnElse, incrementFirst;
        int32_t expected;
    } cases[] = {
        // 0, 1, ... 9 stay; at 10 the BREAK is taken: 10 iterations.
        {"counter >= 10 breaks", 0, 1, 1, 10, CMP_GE, 1, true, false, false, 10},
        // The first test already sees 1: one iteration less.
        {"increment before the test", 0, 1, 1, 10, CMP_GE, 1, true, false, true, 9},
        // counter < 10 keeps the loop (exit on else): leaves at 10.
        {"counter < 10 stays", 0, 1, 1, 10, CMP_LT, 1, true, true, false, 10},
        // 10 >= counter stays: 0 .. 10 run, 11 iterations.
        {"counter on the right", 0, 1, 1, 10, CMP_GE, 2, true, true, false, 11},
        // 0.0, 0.5, 1.0, 1.5 stay; 2.0 >= 2 leaves.
        {"float step 0.5 to 2", FloatBits(0.0f), FloatBits(0.5f), 2, 2, CMP_GE, 1, true, false, false, 4},
        {"bound behind the start", 20, 1, 1, 10, CMP_GE, 1, true, false, false, 0},
        // 0, 3, 6, 9, 12, ...: never equal to 10 within 4096 steps.
        {"bound never met", 0, 3, 1, 10, CMP_EQ, 1, true, false, false, -1},
        {"step 0 is refused", 0, 0, 1, 10, CMP_GE, 1, true, false, false, -1},
        // For IR_CMP2 a greater test never holds, so the loop never leaves by it.
        {"IR_CMP2 greater", 0, 1, 1, 10, CMP_GT, 1, true, false, false, -1},
        {"IR_CMP1D greater", 0, 1, 1, 10, CMP_GT, 1, false, false, false, 11},
    };
    for (const auto& c : cases) {
        CountedLoopMatch m;
        m.initKnown = 1;
        m.initValue = c.init;
        m.stepValue = c.step;
        m.stepType = c.stepType;
        m.boundIsLiteral = 1;
        m.boundValue = c.bound;
        m.compareKind = c.kind;
        m.counterPosition = c.position;
        m.testIsCmp2 = c.cmp2;
        m.increment = inc;
        m.exitTest = test;
        test->idom = c.incrementFirst ? b1 : nullptr;
        EXPECT_EQ(scLoopTripCount(m, c.exitOnElse), c.expected) << c.name;
    }
}

// pre -> H -> body -> LOOP_FOOTER -> H, with a BREAK from the body; H's count comes from count.
struct OpenLoop {
    LoopHeaderBlock* header;
    Block* body;
};

class CountedLoopMatchTest : public FlowPassTest {
protected:
    OpenLoop Build(IRInst* count, bool isWhile = false, bool withBreak = true) {
        Block* pre = Plain();
        Chain({cfg->entryBlock, pre});
        LoopHeaderBlock* h = Loop(pre, isWhile);
        Block* body = Plain();
        Chain({h, body});
        if (withBreak) Break(h, body);
        CloseLoop(h, body);
        if (count && !isWhile) Read(h->loopInst, 1, count);
        return {h, body};
    }
    // A phi of channel x in H: (entering, back-edge) as sources 1 and 2.
    IRInst* Phi(LoopHeaderBlock* h) {
        IRInst* phi = tc.NewInst(OP_IR_PHI_NODE);
        phi->SetOperandRegNumber(0, phi->id, RK_R);
        phi->Operand(0).select = 0x01010100u;  // x only
        h->Prepend(phi);
        return phi;
    }
    IRInst* Op(int32_t opcode, Block* b, IRInst* a, IRInst* c = nullptr) {
        IRInst* i = tc.NewInst(opcode);
        i->SetOperandRegNumber(0, i->id, RK_R);
        i->Operand(0).select = 0x01010100u;
        if (a) Read(i, 1, a);
        if (c) Read(i, 2, c);
        b->Append(i);
        return i;
    }
    CountedLoopMatch Match() {
        CountedLoopMatch m;
        m.cfg = cfg;
        return m;
    }
};

TEST_F(CountedLoopMatchTest, OpenLoopsAreTakenByTheirCount) {
    const struct {
        const char* name;
        int32_t count;  // -1: a count that is not a literal
        bool isWhile, withBreak, withContinue;
        bool accepted, endScan;
        int32_t literal;
    } cases[] = {
        {"count 255", 255, false, true, false, true, false, 255},
        {"count 65535", 65535, false, true, false, true, false, 65535},
        {"while loop", 0, true, true, false, true, false, -1},
        {"fixed count 100", 100, false, true, false, false, false, 0},
        {"count not a literal", -1, false, true, false, false, true, 0},
        {"no BREAK", 255, false, false, false, false, false, 0},
        {"a CONTINUE", 255, false, true, true, false, false, 0},
    };
    for (const auto& c : cases) {
        cfg = tc.BeginShader(CFG_KEEP_EXIT_EDGES | CFG_SSA);
        IRInst* count = nullptr;
        if (!c.isWhile) count = c.count >= 0 ? tc.IntLiteral(static_cast<uint32_t>(c.count), 0, 1, 0, RK_I) : Value(cfg->entryBlock);
        OpenLoop l = Build(count, c.isWhile, c.withBreak);
        l.header->hasContinue = c.withContinue;
        CountedLoopMatch m = Match();
        bool endScan = !c.endScan;
        EXPECT_EQ(m.AcceptLoop(l.header, &endScan), c.accepted) << c.name;
        EXPECT_EQ(endScan, c.endScan) << c.name;
        if (c.accepted) {
            EXPECT_EQ(m.loopCountLiteral, c.literal) << c.name;
            EXPECT_EQ(m.loopInst, l.header->loopInst) << c.name;
        }
    }
}

TEST_F(CountedLoopMatchTest, CounterStartAndStepAreRead) {
    // i = 0; loop { ...; i = i + 1 }: an integer counter from 0 by 1, read only by the phi's two.
    OpenLoop l = Build(tc.IntLiteral(255, 0, 1, 0, RK_I));
    IRInst* phi = Phi(l.header);
    IRInst* start = Op(OP_MOV, cfg->entryBlock, tc.IntLiteral(0, 7, 7, 7, RK_KI, 1));
    IRInst* inc = Op(OP_ADDi, l.body, phi, tc.IntLiteral(1, 1, 1, 1, RK_KI, 2));
    Read(phi, 1, start);
    Read(phi, 2, inc);
    Read(tc.NewInst(OP_MOV_V), 1, phi);  // the exit test's reader
    CountedLoopMatch m = Match();
    ASSERT_TRUE(m.AcceptCounter(phi));
    EXPECT_EQ(m.counterChannel, 0);
    ASSERT_TRUE(m.MatchInitialValue(start, inc));
    EXPECT_EQ(m.initKnown, 1);
    EXPECT_EQ(m.initIsZero, 1);
    EXPECT_EQ(m.initValue, 0u);
    ASSERT_TRUE(m.MatchStep(inc));
    EXPECT_EQ(m.stepValue, 1u);
    EXPECT_EQ(m.stepType, 1);
    EXPECT_EQ(m.increment, inc);
    EXPECT_EQ(m.keepCounter, 0);

    // A second reader of the increment keeps the counter; a step not added to the phi is refused.
    Read(tc.NewInst(OP_MOV_V), 1, inc);
    CountedLoopMatch k = Match();
    ASSERT_TRUE(k.AcceptCounter(phi));
    ASSERT_TRUE(k.MatchStep(inc));
    EXPECT_EQ(k.keepCounter, 1);
    IRInst* other = Op(OP_ADDi, l.body, start, tc.IntLiteral(1, 1, 1, 1, RK_KI, 3));
    EXPECT_FALSE(k.MatchStep(other));
    // A step of 0 (integer, or float -0.0) leaves the loop as it is.
    IRInst* still = Op(OP_ADDi, l.body, phi, tc.IntLiteral(0, 0, 0, 0, RK_KI, 4));
    EXPECT_FALSE(k.MatchStep(still));
    IRInst* stillF = Op(OP_ADD_V, l.body, phi, tc.IntLiteral(0x80000000u, 0, 0, 0, RK_K, 5));
    EXPECT_FALSE(k.MatchStep(stillF));
}

TEST_F(CountedLoopMatchTest, FloatStepTakesItsModifiersAndAnUnsetStartIsARegister) {
    OpenLoop l = Build(tc.IntLiteral(255, 0, 1, 0, RK_I));
    IRInst* phi = Phi(l.header);
    // The start's x channel is not present in its literal load: a register start (K 4, channel x).
    IRInst* lit = tc.NewInst(OP_IR_LOAD_CONST);
    lit->SetOperandRegNumber(0, 4, RK_K);
    lit->SetLiteralChannel(1, SC_LIT_FLOAT, FloatBits(3.0f));
    cfg->entryBlock->AddInitialDef(lit);
    IRInst* start = Op(OP_MOV_V, cfg->entryBlock, lit);
    IRInst* half = tc.IntLiteral(FloatBits(0.5f), 0, 0, 0, RK_K, 5);
    IRInst* inc = Op(OP_ADD_V, l.body, half, phi);  // the counter as source 2
    inc->Operand(1).modifiers = MOD_NEG;
    IRInst* copy = Op(OP_MOV_V, l.body, inc);  // the back-edge value is a copy of the sum
    Read(phi, 1, start);
    Read(phi, 2, copy);
    CountedLoopMatch m = Match();
    ASSERT_TRUE(m.AcceptCounter(phi));
    EXPECT_EQ(m.keepCounter, 1) << "only one reader of the phi";
    ASSERT_TRUE(m.MatchInitialValue(start, copy));
    EXPECT_EQ(m.initKnown, 0);
    EXPECT_EQ(m.initRegister, 4);
    EXPECT_EQ(m.initChannel, 0);
    ASSERT_TRUE(m.MatchStep(copy));
    EXPECT_EQ(m.stepValue, FloatBits(-0.5f));
    EXPECT_EQ(m.stepType, 2);
    // A start that is not a move of a literal is refused.
    EXPECT_FALSE(m.MatchInitialValue(inc, copy));
}

// A unit that takes any exit test, so the matcher's own checks are what is seen.
class AnyTestTarget final : public UnitTargetCommon {
public:
    using UnitTargetCommon::UnitTargetCommon;
    int32_t OpcodeCount() override { return scOpcodeTable(OpcodeUnit::Unified).count; }
    const OpcodeTableEntry* OpcodeTable() override { return scOpcodeTable(OpcodeUnit::Unified).rows; }
    bool AcceptsLoopExitTest(IRInst*, CFG*) override { return true; }
};

// i = start; loop (count 255) { v = SET(i, bound); if (v test) BREAK else ...; i = i + step }.
class ExitTestMatchTest : public CountedLoopMatchTest {
protected:
    struct Shape {
        int32_t setOpcode = OP_SETGEi;
        int32_t testKind = CMP_INT_NE;
        uint32_t start = 0, bound = 10;
        bool boundPresent = true;
        bool counterSecond = false;
        bool exitSideHolds = false;
    };
    // Builds the loop and runs the matchers in the pass's order; the exit test's answer.
    bool Run(const Shape& s, CountedLoopMatch* m, bool* exitOnElse) {
        tc.target = &unit;
        OpenLoop l = Build(tc.IntLiteral(255, 0, 1, 0, RK_I));
        IRInst* phi = Phi(l.header);
        IRInst* start = Op(OP_MOV, cfg->entryBlock, tc.IntLiteral(s.start, 0, 0, 0, RK_KI, 1));
        IRInst* boundLit = tc.NewInst(OP_IR_LOAD_CONST);
        boundLit->SetOperandRegNumber(0, 2, RK_KI);
        if (s.boundPresent) boundLit->SetLiteralChannel(0, SC_LIT_INT, s.bound);
        cfg->entryBlock->AddInitialDef(boundLit);
        IRInst* v = s.counterSecond ? Op(s.setOpcode, l.body, boundLit, phi) : Op(s.setOpcode, l.body, phi, boundLit);
        IRInst* test = tc.NewInst(OP_IR_CMP1D);
        scSetCompareKind(test, s.testKind);
        Read(test, 1, v);
        Block* t = scNewBlock<Block>(tc.compiler());
        IfHeaderBlock* h = IfHeaderBlock::MakeRegion(test, 0, t, tc.compiler());
        Put(h);
        Put(t);
        scLinkBlocks(l.body, h);
        if (s.exitSideHolds) Value(t);
        Break(l.header, t);
        h->elseSide = Put(scNewBlock<Block>(tc.compiler()));
        scLinkBlocks(h, h->elseSide);
        scLinkBlocks(h->elseSide, h->footer);
        Put(h->footer);
        IRInst* inc = Op(OP_ADDi, h->footer, phi, tc.IntLiteral(1, 1, 1, 1, RK_KI, 3));
        Read(phi, 1, start);
        Read(phi, 2, inc);
        CloseLoop(l.header, h->footer);
        *m = Match();
        bool endScan = false;
        EXPECT_TRUE(m->AcceptLoop(l.header, &endScan));
        EXPECT_TRUE(m->AcceptCounter(phi));
        EXPECT_TRUE(m->MatchInitialValue(start, inc));
        EXPECT_TRUE(m->MatchStep(inc));
        return m->MatchExitTest(test, h, exitOnElse);
    }
    AnyTestTarget unit{tc.compiler()};
    void SetUp() override {
        CountedLoopMatchTest::SetUp();
        unit.intConstCount = unit.floatConstCount = unit.boolConstCount = 32;
    }
    void TearDown() override { tc.target = &tc.ownTarget; }
};

TEST_F(ExitTestMatchTest, ABreakAtTenFromZeroByOneCountsTen) {
    // i >= 10 (the SET is non-zero) BREAKs: i = 0 .. 9 run, the loop counts 10.
    CountedLoopMatch m;
    bool onElse = true;
    ASSERT_TRUE(Run(Shape{}, &m, &onElse));
    EXPECT_FALSE(onElse);
    EXPECT_TRUE(m.boundIsLiteral);
    EXPECT_EQ(m.boundValue, 10);
    EXPECT_EQ(m.compareKind, CMP_GE);
    EXPECT_EQ(m.counterPosition, 1);
    EXPECT_TRUE(m.breakBlock && m.breakBlock->IsBreak());
    EXPECT_EQ(scLoopTripCount(m, onElse), 10);
}

TEST_F(ExitTestMatchTest, BoundsAndTestsTheMatcherRefusesOrReadsAsARegister) {
    {
        // A bound channel the literal load leaves out: the bound is that register, channel x. The
        // BREAK is on the then side of a zero test of i > bound (a non-zero test would leave on
        // the else side).
        CountedLoopMatch m;
        bool onElse = true;
        Shape s;
        s.boundPresent = false;
        s.setOpcode = OP_SETGTi;
        s.testKind = CMP_INT_EQ;
        ASSERT_TRUE(Run(s, &m, &onElse));
        EXPECT_FALSE(m.boundIsLiteral);
        EXPECT_EQ(m.boundRegister, 2);
        EXPECT_EQ(m.boundChannel, 0);
        EXPECT_FALSE(onElse);
    }
    const struct {
        const char* name;
        Shape shape;
    } refused[] = {
        {"greater test kind", [] { Shape s; s.testKind = CMP_GT; return s; }()},
        {"the exit side holds code", [] { Shape s; s.exitSideHolds = true; return s; }()},
        // A register bound needs greater (or, with the counter second, greater-or-equal).
        {"register bound under >=", [] { Shape s; s.boundPresent = false; s.testKind = CMP_INT_EQ; return s; }()},
        {"register bound, BREAK on the side that stays", [] {
             Shape s; s.boundPresent = false; s.setOpcode = OP_SETGTi; return s; }()},
    };
    for (const auto& r : refused) {
        CountedLoopMatch m;
        bool onElse = false;
        EXPECT_FALSE(Run(r.shape, &m, &onElse)) << r.name;
    }
}

}  // namespace
