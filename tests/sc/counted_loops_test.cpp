// Trip counts of open loops from their counter, step, bound and exit test.
#include "flow_fixture.h"

#include <cstring>

#include "sc/cfg/counted_loops.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/unit_targets.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_interp.h"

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
        // Staying while counter >= 10 from 20 upwards: never leaves.
        {"stays past a bound behind the start", 20, 1, 1, 10, CMP_GE, 1, true, true, false, -1},
        // Leaving while counter != 5: -2 leaves at once, before the bound is reached.
        {"leaves on inequality at once", static_cast<uint32_t>(-2), 3, 1, 5, CMP_NE, 1, true, false, false, 0},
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
    // Unsigned, -2 is above 5: a counter from -2 leaves at once (signed it would run 8 trips).
    CountedLoopMatch u;
    u.initKnown = 1;
    u.initValue = static_cast<uint32_t>(-2);
    u.stepValue = 1;
    u.boundIsLiteral = 1;
    u.boundValue = 5;
    u.compareKind = CMP_GT;
    u.kindFromCompare = 1;
    u.increment = inc;
    u.exitTest = test;
    test->idom = nullptr;
    EXPECT_EQ(scLoopTripCount(u, false), 8);
    u.unsignedCompare = 1;
    EXPECT_EQ(scLoopTripCount(u, false), 0);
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


// ---- the rewrite, judged by what the program computes ----

// Takes every exit test; a free KI register unless told there is none.
class RewriteTarget final : public UnitTargetCommon {
public:
    using UnitTargetCommon::UnitTargetCommon;
    int32_t OpcodeCount() override { return scOpcodeTable(OpcodeUnit::Unified).count; }
    const OpcodeTableEntry* OpcodeTable() override { return scOpcodeTable(OpcodeUnit::Unified).rows; }
    bool AcceptsLoopExitTest(IRInst*, CFG*) override { return true; }
    int32_t AllocateConstantRegister(int32_t kind, int32_t, int32_t number, bool, Compiler*) override {
        return kind == RK_KI ? freeKi : number;
    }
    int32_t freeKi = 7;
};

// i = start; acc = x; loop { [i' = i + step;] t = acc + x; v = SET(i or i', bound); if (v test) BREAK
// (or the BREAK on the else side); acc = t * 0.5; [i' = i + step] }; out = phi(acc, t): export out
// (and, when asked, the counter).
struct OpenLoopShape {
    int32_t start = 0, step = 1, bound = 10;
    int32_t setOpcode = OP_SETGEi;
    bool counterSecond = false;
    int32_t testKind = CMP_INT_NE;  // of v with zero
    bool breakOnElse = false;
    bool incrementFirst = false;
    bool isWhile = false;
    bool exportCounter = false;
    bool pHoldsMore = true;  // t lives in the block of the test
};

struct OpenLoopProgram {
    LoopHeaderBlock* header;
    IRInst* counter;
};

OpenLoopProgram BuildOpenLoop(IrBuilder& b, const OpenLoopShape& s) {
    IRInst* x = b.Input(0);
    IRInst* start = b.Op(OP_MOV, {b.Literal(static_cast<uint32_t>(s.start), SC_LIT_INT)});
    IRInst* bound = b.Literal(static_cast<uint32_t>(s.bound), SC_LIT_INT);
    IRInst* step = b.Literal(static_cast<uint32_t>(s.step), SC_LIT_INT);
    IRInst* half = b.Literal(0x3f000000u);
    LoopHeaderBlock* h = b.BeginLoop(s.isWhile ? -1 : 255);
    IRInst* i = b.Phi(start, nullptr, h);
    IRInst* acc = b.Phi(x, nullptr, h);
    IRInst* inc = s.incrementFirst ? b.Op(OP_ADDi, {i, step}) : nullptr;
    IRInst* t = s.pHoldsMore ? b.Op(OP_ADD_V, {acc, x}) : acc;
    IRInst* c = inc ? inc : i;
    IRInst* v = s.counterSecond ? b.Op(s.setOpcode, {bound, c}) : b.Op(s.setOpcode, {c, bound});
    b.BeginIf(s.testKind, v, nullptr);
    if (!s.breakOnElse) b.Break();
    if (s.breakOnElse) {
        IRInst* next = b.Op(OP_MUL_V, {t, half});
        b.Else();
        b.Break();
        b.EndIf();
        b.Source(acc, 2, next, SC_SWIZZLE_IDENTITY);
    } else {
        b.EndIf();
        b.Source(acc, 2, b.Op(OP_MUL_V, {t, half}), SC_SWIZZLE_IDENTITY);
    }
    if (!inc) inc = b.Op(OP_ADDi, {i, step});
    b.Source(i, 2, inc, SC_SWIZZLE_IDENTITY);
    // The counter is one channel, as after vector values are split.
    for (IRInst* k : {start, i, inc}) k->ops[0].select = SC_MASK_X;
    b.EndLoop();
    IRInst* out = b.Phi(acc, t, b.current);
    b.Export(out, 0);
    if (s.exportCounter) b.Export(b.Op(OP_INT_TO_FLT, {b.Phi(i, i, b.current)}), 1);
    return {h, i};
}

// Runs the pass with the rewrite target in place of the compiler's own.
bool SimplifyWith(CFG* cfg, Compiler* compiler, int32_t freeKi = 7) {
    auto* tc = static_cast<IrTestCompiler*>(scIRContext(compiler));
    RewriteTarget unit(compiler);
    unit.freeKi = freeKi;
    Target* own = tc->target;
    tc->target = &unit;
    const bool changed = cfg->SimplifyUnboundedLoops();
    tc->target = own;
    IRVerifyOptions options;
    options.checkRegions = true;
    auto faults = scVerifyIR(cfg, options);
    EXPECT_TRUE(faults.empty()) << scJoinMessages(faults) << scDumpCFG(cfg);
    return changed;
}

int32_t CountOf(const CFG* cfg, int32_t opcode) {
    int32_t n = 0;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) n += i->Opcode() == opcode;
    }
    return n;
}

// The interpreter's export 0 channel x of one lane with input x0 = 1.0.
uint32_t ExportX(const CFG* cfg) {
    InterpRegisters lane;
    lane[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(0x3f800000u);
    InterpRun run = scInterpret(cfg, lane);
    EXPECT_EQ(run.status, InterpStatus::Ok) << run.message;
    return run.exports.empty() ? 0 : run.exports[0].value.c[0].bits;
}

TEST(CountedLoopRewrite, ABreakAtTenBecomesCountTenAndTheCounterGoes) {
    HarnessCompiler tc;
    IrBuilder b(tc, true);
    OpenLoopShape s;
    s.pHoldsMore = false;
    OpenLoopProgram p = BuildOpenLoop(b, s);
    b.Finish();
    const uint32_t before = ExportX(b.cfg);
    ASSERT_TRUE(SimplifyWith(b.cfg, tc.compiler()));
    // i = 0 .. 9 run whole, at 10 the BREAK was taken: count 10, no test, no BREAK.
    IRInst* count = p.header->LoopCountSource();
    ASSERT_TRUE(count && count->IsLiteralLoad());
    EXPECT_EQ(count->LiteralValue(0), 10u);
    EXPECT_EQ(count->DestKind(), RK_KI);
    EXPECT_EQ(count->Operand(0).number, 7);
    EXPECT_EQ(p.header->breakCount, 0);
    EXPECT_FALSE(p.counter->IsLive()) << "only its step read the counter";
    EXPECT_EQ(CountOf(b.cfg, OP_ADDi), 0);
    EXPECT_EQ(CountOf(b.cfg, OP_IR_CMP1D), 0);
    EXPECT_EQ(CountOf(b.cfg, OP_SETGEi), 0);
    for (Block* k = b.cfg->FirstBlock(); k; k = CFG::NextBlock(k)) EXPECT_FALSE(k->IsBreak());
    EXPECT_EQ(b.cfg->countedLoopCount, 1);
    EXPECT_EQ(ExportX(b.cfg), before);
    // 1.0 halved ten times.
    EXPECT_EQ(before, 0x3a800000u);
}

TEST(CountedLoopRewrite, TheTestBlockRunsOnceMoreAfterTheLoop) {
    // t = acc + x is computed in the leaving trip too and is what the exit reads.
    const struct {
        const char* name;
        bool incrementFirst, breakOnElse, isWhile, exportCounter;
        uint32_t count;  // worked by hand
    } cases[] = {
        {"increment after the test", false, false, false, false, 10},
        // The first test sees 1: 1 .. 9 run whole.
        {"increment before the test", true, false, false, false, 9},
        // v == 0 keeps the loop: the else side leaves.
        {"BREAK on the else side", false, true, false, false, 10},
        {"WHILE loop", false, false, true, false, 10},
        {"counter read after the loop", false, false, false, true, 10},
    };
    for (const auto& c : cases) {
        HarnessCompiler tc;
        IrBuilder b(tc, true);
        OpenLoopShape s;
        s.incrementFirst = c.incrementFirst;
        s.breakOnElse = c.breakOnElse;
        if (c.breakOnElse) s.testKind = CMP_INT_EQ;
        s.isWhile = c.isWhile;
        s.exportCounter = c.exportCounter;
        OpenLoopProgram p = BuildOpenLoop(b, s);
        b.Finish();
        InterpRegisters lane;
        lane[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(0x40400000u);  // 3.0
        InterpRun expected = scInterpret(b.cfg, lane);
        ASSERT_EQ(expected.status, InterpStatus::Ok) << c.name;
        ASSERT_TRUE(SimplifyWith(b.cfg, tc.compiler())) << c.name;
        EXPECT_EQ(p.header->LoopCountSource()->LiteralValue(0), c.count) << c.name;
        EXPECT_EQ(p.header->loopInst->Opcode(), OP_IR_LOOP_START) << c.name;
        // The counter stays when something besides its step reads it, or its step is read twice
        // (by the test, when the increment comes first).
        EXPECT_EQ(p.counter->IsLive(), c.exportCounter || c.incrementFirst) << c.name;
        if (c.isWhile) {
            EXPECT_FALSE(p.header->whileFlag) << c.name;
            EXPECT_EQ(p.header->InitValue(), 0) << c.name;
            EXPECT_EQ(p.header->StepValue(), 1) << c.name;
        }
        InterpRun actual = scInterpret(b.cfg, lane);
        EXPECT_EQ(scCompareRuns(expected, actual, InterpTolerance::Exact), "") << c.name << "\n" << scDumpCFG(b.cfg);
        EXPECT_EQ(scLostChannels(expected, actual), "") << c.name;
    }
}

TEST(CountedLoopRewrite, LoopsThatCannotBeCountedStayAsTheyAre) {
    const struct {
        const char* name;
        OpenLoopShape shape;
        int32_t freeKi;
    } cases[] = {
        // 0, 3, 6, ...: never equal to 10.
        {"bound never met", [] { OpenLoopShape s; s.setOpcode = OP_SETEi; s.step = 3; return s; }(), 7},
        // The loop's own count of 255 ends it before the test would.
        {"test past the loop's count", [] { OpenLoopShape s; s.bound = 300; return s; }(), 7},
        {"no constant register free", OpenLoopShape{}, -1},
    };
    for (const auto& c : cases) {
        HarnessCompiler tc;
        IrBuilder b(tc, true);
        BuildOpenLoop(b, c.shape);
        b.Finish();
        const std::string before = scDumpCFG(b.cfg);
        EXPECT_FALSE(SimplifyWith(b.cfg, tc.compiler(), c.freeKi)) << c.name;
        EXPECT_EQ(scDumpCFG(b.cfg), before) << c.name;
    }
}

TEST(CountedLoopRewrite, ARegisterBoundLeavesABoundRecord) {
    HarnessCompiler tc;
    IrBuilder b(tc, true);
    // A register bound is taken for a test that BREAKs unless i > bound.
    OpenLoopShape s;
    s.setOpcode = OP_SETGTi;
    s.testKind = CMP_INT_EQ;
    OpenLoopProgram p = BuildOpenLoop(b, s);
    b.Finish();
    // The bound's literal load loses its channels: the bound is that register, channel x.
    IRInst* v = nullptr;
    for (Block* k = b.cfg->FirstBlock(); k; k = CFG::NextBlock(k)) {
        for (IRInst* i = k->FirstInst(); i && i != k->exitMarker; i = i->NextInst()) {
            if (i->Opcode() == OP_SETGTi) v = i;
        }
    }
    ASSERT_TRUE(v);
    IRInst* bound = v->SourceDef(2);
    bound->payload[PW_LIT_PRESENT] = 0;
    ASSERT_TRUE(SimplifyWith(b.cfg, tc.compiler()));
    IRInst* count = p.header->LoopCountSource();
    ASSERT_EQ(count->LiteralType(0), SC_LIT_LOOP_BOUND);
    const auto* info = reinterpret_cast<const LoopBoundInfo*>(static_cast<uintptr_t>(count->LiteralValue(0)));
    EXPECT_EQ(info->boundRegister, bound->Operand(0).number);
    EXPECT_EQ(info->boundChannel, 0);
    EXPECT_EQ(info->loopCountLiteral, 255);
    EXPECT_EQ(info->initRegister, -1) << "a known start";
    EXPECT_EQ(b.cfg->runtimeBoundLoopCount, 1);

    // A known start other than 0 cannot be folded into a run-time count.
    HarnessCompiler tc2;
    IrBuilder b2(tc2, true);
    s.start = 2;
    BuildOpenLoop(b2, s);
    b2.Finish();
    for (Block* k = b2.cfg->FirstBlock(); k; k = CFG::NextBlock(k)) {
        for (IRInst* i = k->FirstInst(); i && i != k->exitMarker; i = i->NextInst()) {
            if (i->Opcode() == OP_SETGTi) i->SourceDef(2)->payload[PW_LIT_PRESENT] = 0;
        }
    }
    EXPECT_FALSE(SimplifyWith(b2.cfg, tc2.compiler()));
}

TEST(CountedLoopRewrite, GeneratedOpenLoopsComputeWhatTheyDid) {
    HarnessCase c;
    c.name = "open loops";
    c.seeds = 200;
    c.keepsDefined = true;
    // About one lane in eighteen never leaves its loop; the longest lane that does takes about 6,700
    // steps, so a bound of 50,000 compares every lane the default one does.
    c.stepLimit = 50000;
    c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
        auto pick = [&](int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
        const int32_t sets[] = {OP_SETGEi, OP_SETGTi, OP_SETEi, OP_SETNEi, OP_SETGEui, OP_SETGTui};
        OpenLoopShape s;
        s.start = pick(11) - 5;
        s.step = pick(2) ? pick(3) + 1 : -(pick(3) + 1);
        s.bound = s.start + s.step * pick(14) + pick(5) - 2;
        s.setOpcode = sets[pick(6)];
        s.counterSecond = pick(2);
        s.testKind = pick(2) ? CMP_INT_EQ : CMP_INT_NE;
        s.breakOnElse = pick(2);
        s.incrementFirst = pick(2);
        s.isWhile = pick(3) == 0;
        s.exportCounter = pick(2);
        s.pHoldsMore = pick(4) != 0;
        BuildOpenLoop(b, s);
        return nullptr;
    };
    // With user lists, as the harness builds; and with counts alone, as the optimiser runs it.
    for (bool lists : {true, false}) {
        c.transform = [lists](IRInst*, CFG* cfg, Compiler* compiler) {
            if (!lists) cfg->ForgetUserLists();
            return SimplifyWith(cfg, compiler);
        };
        HarnessReport r = scRunHarness(c, lists ? 1 : 1001, c.seeds);
        EXPECT_EQ(r.failure, "") << (lists ? "user lists" : "use counts");
        // Most shapes leave within the loop's count; the rest (never leaving, or only by the count) stay.
        EXPECT_GT(r.fired, c.seeds / 3);
    }
}

}  // namespace
