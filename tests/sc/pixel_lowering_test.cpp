// The older pixel unit's lowering: compares to CNDGE_V, multiplies by a 1.0/0.0 select, and moves
// that only scale their definition.
#include <gtest/gtest.h>

#include <string>

#include "pixel_ir_fixture.h"
#include "sc/ir/vreg.h"
#include "sc/sc_client.h"
#include "sc/target/pixel_lowering.h"

namespace {

using namespace pixel_ir;

class PixelLoweringTest : public PixelIrTest {
protected:
    // The literal a source reads in x.
    static uint32_t LiteralX(const IRInst* inst, int32_t i) { return inst->SourceDef(i)->LiteralValue(0); }
};

TEST_F(PixelLoweringTest, ComparesBecomeASubtractAndASelect) {
    struct Row {
        int32_t opcode;
        bool negA, negB;  // NEG of the subtraction's sources
        bool absNeg;      // the select reads -|t|
        uint32_t two, three;
    };
    const Row rows[] = {
        {OP_SETGE_V, false, true, false, kOne, 0},  // a - b >= 0 ? 1 : 0
        {OP_SETGT_V, true, false, false, 0, kOne},  // b - a >= 0 ? 0 : 1, that is a > b
        {OP_SETE_V, false, true, true, kOne, 0},    // -|a - b| >= 0 exactly when a = b
        {OP_SETNE_V, false, true, true, 0, kOne},
        {OP_SETGE, false, true, false, kOne, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.opcode);
        SetUp();
        IRInst* a = Value();
        IRInst* b = Value();
        IRInst* cmp = Op(r.opcode, {a, b}, SC_MASK_X);
        cmp->SetSwizzle(1, 0x04040402);  // a.z
        Use(cmp);
        const int32_t id = cmp->id;
        EXPECT_EQ(scPixelLowerCompare(cmp, cfg), cmp);
        IRInst* t = cmp->SourceDef(1);
        ASSERT_TRUE(t);
        ASSERT_EQ(t->Opcode(), OP_ADD_V);
        EXPECT_EQ(t->SourceDef(1), a);
        EXPECT_EQ(t->SourceDef(2), b);
        EXPECT_EQ(t->Swizzle(1), 0x04040402u);
        EXPECT_EQ(t->SourceNeg(1), r.negA);
        EXPECT_EQ(t->SourceNeg(2), r.negB);
        EXPECT_EQ(t->Operand(0).select, SC_MASK_X);
        EXPECT_EQ(cmp->Opcode(), OP_CNDGE_V);
        EXPECT_EQ(cmp->id, id);
        EXPECT_EQ(cmp->SourceDef(1), t);
        EXPECT_EQ(cmp->SourceNeg(1), r.absNeg);
        EXPECT_EQ(cmp->SourceAbs(1), r.absNeg);
        EXPECT_EQ(LiteralX(cmp, 2), r.two);
        EXPECT_EQ(cmp->Swizzle(2), 0x04040400u) << "selects of unwritten channels are unused";
        // No test against 0 passes a NaN t (an operand's NaN, or equal infinities): source 3 is
        // g = CNDGE_V(-t', three, n), t' the select's read of t, so t' < 0 still gives three and a
        // NaN t gives n. Greater fails for a NaN: n is its 0.0. For the others n tells equal
        // infinities (a + b is an infinity: the answer for equal operands, `two`) from a NaN
        // operand (a + b a NaN: `three`): n = CNDGE_V(s, two, CNDGE_V(-s, two, three)), s = a + b.
        IRInst* g = cmp->SourceDef(3);
        ASSERT_TRUE(g);
        ASSERT_EQ(g->Opcode(), OP_CNDGE_V);
        EXPECT_EQ(g->SourceDef(1), t);
        EXPECT_EQ(g->SourceNeg(1), !r.absNeg);
        EXPECT_EQ(g->SourceAbs(1), r.absNeg);
        EXPECT_EQ(LiteralX(g, 2), r.three);
        if (r.opcode == OP_SETGT_V) {
            EXPECT_EQ(LiteralX(g, 3), 0u);
        } else {
            IRInst* n = g->SourceDef(3);
            ASSERT_TRUE(n);
            ASSERT_EQ(n->Opcode(), OP_CNDGE_V);
            IRInst* sum = n->SourceDef(1);
            ASSERT_TRUE(sum);
            ASSERT_EQ(sum->Opcode(), OP_ADD_V);
            EXPECT_EQ(sum->SourceDef(1), a);
            EXPECT_EQ(sum->SourceDef(2), b);
            EXPECT_EQ(sum->Swizzle(1), 0x04040402u);
            EXPECT_FALSE(sum->SourceNeg(1) || sum->SourceNeg(2));
            EXPECT_FALSE(n->SourceNeg(1) || n->SourceAbs(1));
            EXPECT_EQ(LiteralX(n, 2), r.two);
            IRInst* n1 = n->SourceDef(3);
            ASSERT_TRUE(n1);
            ASSERT_EQ(n1->Opcode(), OP_CNDGE_V);
            EXPECT_EQ(n1->SourceDef(1), sum);
            EXPECT_TRUE(n1->SourceNeg(1));
            EXPECT_EQ(LiteralX(n1, 2), r.two);
            EXPECT_EQ(LiteralX(n1, 3), r.three);
        }
        ExpectSound();
    }
}

TEST_F(PixelLoweringTest, MultipliesByASelectBecomeSelects) {
    IRInst* x = Value();
    IRInst* e1 = Value();
    IRInst* e2 = Value();
    // A select of 1.0 and 0.0 (a compare's own lowering does not give one: its else side is the
    // select that decides a NaN difference).
    IRInst* cmp = Op(OP_CNDGE_V, {x, Literal(kOne), Literal(0)});
    IRInst* m1 = Op(OP_MUL_V, {cmp, e1});
    IRInst* m2 = Op(OP_MUL_V, {e2, cmp});
    IRInst* add = Op(OP_ADD_V, {cmp, e2});
    for (IRInst* i : {m1, m2, add}) Use(i);
    scPixelFoldSelectMul(cmp, cfg);
    // cmp is CNDGE_V(x, 1.0, 0.0): the 1.0 source takes the multiplier; the add still reads cmp.
    for (auto [m, e] : {std::pair{m1, e1}, std::pair{m2, e2}}) {
        EXPECT_EQ(m->Opcode(), OP_CNDGE_V);
        EXPECT_EQ(m->SourceDef(1), cmp->SourceDef(1));
        EXPECT_EQ(m->SourceDef(2), e);
        EXPECT_EQ(LiteralX(m, 3), 0u);
    }
    EXPECT_TRUE(cmp->IsLive());
    EXPECT_EQ(add->SourceDef(1), cmp);
    ExpectSound();
    // With the 1.0 in source 3 the multiplier goes there; a select left unread is removed.
    SetUp();
    IRInst* y = Value();
    IRInst* f = Value();
    IRInst* gt = Op(OP_CNDGE_V, {y, Literal(0), Literal(kOne)});
    IRInst* m = Op(OP_MUL_V, {gt, f});
    Use(m);
    scPixelFoldSelectMul(gt, cfg);
    EXPECT_EQ(m->Opcode(), OP_CNDGE_V);
    EXPECT_EQ(LiteralX(m, 2), 0u);
    EXPECT_EQ(m->SourceDef(3), f);
    EXPECT_FALSE(gt->IsLive());
    ExpectSound();
}

TEST_F(PixelLoweringTest, ANegatedReadOfTheSelectNegatesTheMultiplier) {
    // s = (x >= 0) ? 1.0 : 0.0. (-s) * e = s * (-e), so MUL_V(-s, e) is CNDGE_V(x, -e, 0.0); a
    // multiplier read negated already flips back: (-s) * (-e) = s * e.
    const struct {
        bool negSelect, negE;
        bool readsNeg;  // e in the new select
    } rows[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "select " << r.negSelect << " e " << r.negE);
        SetUp();
        IRInst* x = Value();
        IRInst* e = Value();
        IRInst* cmp = Op(OP_CNDGE_V, {x, Literal(kOne), Literal(0)});
        IRInst* m = Op(OP_MUL_V, {{cmp, r.negSelect}, {e, r.negE}});
        Use(m);
        scPixelFoldSelectMul(cmp, cfg);
        ASSERT_EQ(m->Opcode(), OP_CNDGE_V);
        EXPECT_EQ(m->SourceDef(2), e);
        EXPECT_EQ(m->SourceNeg(2), r.readsNeg);
        EXPECT_EQ(LiteralX(m, 3), 0u);
        ExpectSound();
    }
}

TEST_F(PixelLoweringTest, AShiftedMoveHandsItsShiftToTheDefinition) {
    IRInst* a = Value();
    IRInst* b = Value();
    IRInst* mul = Op(OP_MUL_V, {a, b});
    IRInst* mov = Op(OP_MOV_V, {mul});
    mov->outputShift = 1;
    IRInst* user = Use(mov);
    EXPECT_TRUE(scPixelFoldShiftedMove(mov, cfg));
    EXPECT_EQ(mul->outputShift, 1);
    EXPECT_EQ(user->SourceDef(1), mul);
    EXPECT_EQ(user->SourceDef(2), mul);
    EXPECT_FALSE(mov->IsLive());
    ExpectSound();
    // At the top of the range (3) the shift cannot move.
    SetUp();
    a = Value();
    b = Value();
    mul = Op(OP_MUL_V, {a, b});
    mul->outputShift = 3;
    mov = Op(OP_MOV_V, {mul});
    mov->outputShift = 1;
    Use(mov);
    EXPECT_FALSE(scPixelFoldShiftedMove(mov, cfg));
    EXPECT_TRUE(mov->IsLive());
    EXPECT_EQ(mul->outputShift, 3);
}

TEST_F(PixelLoweringTest, AMovesNegationReachesItsReadersThroughTheirAbsoluteValue) {
    // q = -(a * b) * 2 hands its shift to the multiply d = (a * b) * 2, so q = -d. A reader of q
    // reads d with q's NEG folded in, except where the reader takes |q| = |-d| = |d|: there q's NEG
    // is gone and only the reader's own NEG stays.
    const struct {
        bool abs, neg;          // how the reader reads q
        bool readsAbs, readsNeg;  // how it then reads d
    } rows[] = {
        {false, false, false, true},  // q = -d
        {false, true, false, false},  // -q = d
        {true, false, true, false},   // |q| = |d|
        {true, true, true, true},     // -|q| = -|d|
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "abs " << r.abs << " neg " << r.neg);
        SetUp();
        IRInst* a = Value();
        IRInst* b = Value();
        IRInst* d = Op(OP_MUL_V, {a, b});
        IRInst* q = Op(OP_MOV_V, {{d, true}});
        q->outputShift = 1;
        IRInst* reader = Op(OP_ADD_V, {{q, r.neg}, b});
        reader->SetSourceAbs(1, r.abs);
        Use(reader);
        ASSERT_TRUE(scPixelFoldShiftedMove(q, cfg));
        EXPECT_EQ(d->outputShift, 1);
        EXPECT_EQ(reader->SourceDef(1), d);
        EXPECT_EQ(reader->SourceAbs(1), r.readsAbs);
        EXPECT_EQ(reader->SourceNeg(1), r.readsNeg);
        ExpectSound();
    }
}

TEST_F(PixelLoweringTest, ReadersOfTheDefinitionCompensate) {
    // d gets shift 1, so an ADD_V reading it once reads it times 0.5 (a MULADD_V), a MUL_V's shift
    // drops by one and an ADD_V reading it twice drops by one too.
    IRInst* a = Value();
    IRInst* b = Value();
    IRInst* d = Op(OP_MUL_V, {a, b});
    IRInst* once = Op(OP_ADD_V, {d, b});
    IRInst* mul = Op(OP_MUL_V, {d, a});
    IRInst* twice = Op(OP_ADD_V, {d, d});
    for (IRInst* i : {once, mul, twice}) Use(i);
    ASSERT_TRUE(scPixelMoveShiftToDef(d, 1, cfg));
    EXPECT_EQ(d->outputShift, 1);
    EXPECT_EQ(once->Opcode(), OP_MULADD_V);
    EXPECT_EQ(once->SourceDef(1), d);
    EXPECT_EQ(LiteralX(once, 2), kHalf);
    EXPECT_EQ(once->SourceDef(3), b);
    EXPECT_EQ(mul->outputShift, -1);
    EXPECT_EQ(twice->outputShift, -1);
    ExpectSound();
}

TEST_F(PixelLoweringTest, AMultiplyAddReadingTheDefinitionAsItsAddendKeepsItsShift) {
    // u = d * 1.0 + z. With shift 1 on d the factor becomes 0.5 (the unit holds 0.5): 2d * 0.5 + z.
    // When the addend z is d itself it would read 2d too: 2d * 0.5 + 2d is not d + d, so nothing
    // moves.
    for (bool addendIsD : {false, true}) {
        SCOPED_TRACE(addendIsD);
        SetUp();
        IRInst* a = Value();
        IRInst* b = Value();
        IRInst* d = Op(OP_MUL_V, {a, b});
        IRInst* u = Op(OP_MULADD_V, {d, Literal(kOne), addendIsD ? d : b});
        Use(u);
        EXPECT_EQ(scPixelMoveShiftToDef(d, 1, cfg), !addendIsD);
        EXPECT_EQ(d->outputShift, addendIsD ? 0 : 1);
        EXPECT_EQ(LiteralX(u, 2), addendIsD ? kOne : kHalf);
        ExpectSound();
    }
}

TEST_F(PixelLoweringTest, AMultiplyFoldsIntoEveryAddThatReadsIt) {
    // m = a * b read by ADD_V(-m.yxwz, c) and ADD_V(d, m): with option 65 both become MULADD_V and
    // m goes; the first reads a.yxwz, b.yxwz with the read's NEG on the first factor.
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        SetUp();
        tc.options.reset();
        if (on) tc.options.set(65);
        IRInst* a = Value();
        IRInst* b = Value();
        IRInst* c = Value();
        IRInst* d = Value();
        IRInst* m = Op(OP_MUL_V, {a, b});
        IRInst* add1 = Op(OP_ADD_V, {{m, true}, c});
        add1->SetSwizzle(1, Sw(1, 0, 3, 2));
        IRInst* add2 = Op(OP_ADD_V, {d, m});
        add2->saturate = 1;
        for (IRInst* i : {add1, add2}) Use(i);
        pixel.LowerInstruction(m, tc.compiler());
        if (!on) {
            EXPECT_TRUE(m->IsLive());
            EXPECT_EQ(add1->Opcode(), OP_ADD_V);
            continue;
        }
        EXPECT_FALSE(m->IsLive());
        ASSERT_EQ(add1->Opcode(), OP_MULADD_V);
        EXPECT_EQ(add1->SourceDef(1), a);
        EXPECT_EQ(add1->SourceDef(2), b);
        EXPECT_EQ(add1->SourceDef(3), c);
        EXPECT_EQ(add1->Swizzle(1), Sw(1, 0, 3, 2));
        EXPECT_EQ(add1->Swizzle(2), Sw(1, 0, 3, 2));
        EXPECT_TRUE(add1->SourceNeg(1));
        EXPECT_FALSE(add1->SourceNeg(2));
        ASSERT_EQ(add2->Opcode(), OP_MULADD_V);
        EXPECT_EQ(add2->SourceDef(3), d);
        EXPECT_EQ(add2->saturate, 1) << "the add's own modifiers stay";
        ExpectSound();
    }
    // One reader that is no add, or a multiply with a shift of its own: nothing fuses.
    tc.options.set(65);
    for (bool shifted : {false, true}) {
        SCOPED_TRACE(shifted);
        SetUp();
        IRInst* a = Value();
        IRInst* m = Op(OP_MUL_V, {a, a});
        m->outputShift = shifted ? 1 : 0;
        IRInst* add = Op(OP_ADD_V, {m, a});
        Use(add);
        if (!shifted) Use(m);
        pixel.LowerInstruction(m, tc.compiler());
        EXPECT_EQ(add->Opcode(), OP_ADD_V);
        EXPECT_TRUE(m->IsLive());
    }
}

TEST_F(PixelLoweringTest, ReassociationMergesDuplicatesUnderItsOption) {
    ExpectDuplicatesMergeOnlyUnderOption26(pixel, OP_ADD_V);
}

TEST_F(PixelLoweringTest, AnExportOfAScaleFactorExportsOneShifted) {
    struct Row {
        uint32_t value;
        bool rewritten;
        int32_t shift;
    };
    // 2.0 = 1.0 << 1, 0.125 = 1.0 >> 3; 3.0 and 16.0 are no scale factors (0.125 to 8).
    const Row rows[] = {{0x40000000, true, 1}, {0x3E000000, true, -3}, {0x40400000, false, 0}, {0x41800000, false, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        SetUp();
        IRInst* lit = Literal(r.value);
        IRInst* e = Op(OP_EXPORT_V, {lit});
        e->SetOperandRegNumber(0, 0, RK_EC);
        EXPECT_EQ(scPixelExportConstScale(e, cfg), r.rewritten);
        EXPECT_EQ(e->outputShift, r.shift);
        EXPECT_EQ(e->SourceDef(1)->LiteralValue(0), r.rewritten ? kOne : r.value);
        ExpectSound();
    }
    // Mixed values stay.
    IRInst* lit = tc.NewInst(OP_IR_LOAD_CONST);
    lit->SetOperandRegNumber(0, lit->id, RK_K);
    const uint32_t v[4] = {0x40000000, 0x40000000, 0x40800000, 0x40000000};
    for (int32_t c = 0; c < 4; ++c) lit->SetLiteralChannel(c, SC_LIT_FLOAT, v[c]);
    cfg->entryBlock->AddInitialDef(lit);
    EXPECT_FALSE(scPixelExportConstScale(Op(OP_EXPORT_V, {lit}), cfg));
}

TEST_F(PixelLoweringTest, AScaledExportKeepsItsOwnShiftAndSign) {
    // An export that already scales by 2^t writes v * 2^t = 1.0 * 2^(t + log2 v): 2.0 at shift 1 is
    // 1.0 at shift 2, 8.0 at shift 1 would need shift 4 (past 3) and stays. A negated read stays
    // negated: -(2.0) is -(1.0) at shift 1.
    const struct {
        uint32_t value;
        int32_t shift;
        bool neg;
        bool rewritten;
        int32_t after;
    } rows[] = {{0x40000000, 1, false, true, 2}, {0x41000000, 1, false, false, 1}, {0x40000000, 0, true, true, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.value << " shift " << r.shift << " neg " << r.neg);
        SetUp();
        IRInst* lit = Literal(r.value);
        IRInst* e = Op(OP_EXPORT_V, {{lit, r.neg}});
        e->SetOperandRegNumber(0, 0, RK_EC);
        e->outputShift = r.shift;
        EXPECT_EQ(scPixelExportConstScale(e, cfg), r.rewritten);
        EXPECT_EQ(e->outputShift, r.after);
        EXPECT_EQ(e->SourceDef(1)->LiteralValue(0), r.rewritten ? kOne : r.value);
        EXPECT_EQ(e->SourceNeg(1), r.neg);
        ExpectSound();
    }
}

TEST_F(PixelLoweringTest, AReaderOfSineOverCosineReadsBothDirectly) {
    // c = COS writes x; q = SIN writes y over c; m = MUL_V(q.xy, e) writes xy.
    IRInst* a = Value();
    IRInst* e = Value();
    IRInst* c = Op(OP_COS, {a}, SC_MASK_X);
    IRInst* q = Op(OP_SIN, {a}, SC_MASK_Y);
    q->SetPreviousValue(c, true, tc.compiler());
    q->SetSwizzle(q->srcCount, SC_SWIZZLE_IDENTITY);
    IRInst* m = Op(OP_MUL_V, {q, e}, 0x01010000);
    m->SetSwizzle(1, 0x04040100);
    m->SetSwizzle(2, 0x04040100);
    Use(m);
    ASSERT_TRUE(scPixelSplitSinCosReader(m, cfg));
    IRInst* r = m->PrevInst();
    ASSERT_EQ(r->Opcode(), OP_MUL_V);
    EXPECT_EQ(r->SourceDef(1), c);
    EXPECT_EQ(r->Operand(0).select, SC_MASK_X) << "the cosine's channel";
    EXPECT_EQ(m->Operand(0).select, SC_MASK_Y) << "the sine's channel";
    EXPECT_EQ(m->SourceDef(1), q);
    EXPECT_EQ(m->PreviousValueDef(), r);
    EXPECT_FALSE(q->TestFlag(IRF_PREVIOUS_VALUE));
    EXPECT_EQ(m->Swizzle(1), 0x04040104u);
    EXPECT_EQ(r->Swizzle(1), 0x04040400u);
    ExpectSound();
}

}  // namespace

namespace {

// The window position's per-draw offsets: references 11, 12, 11, 12 read in x, y, z, w.
TEST(PixelSetUp, WindowPositionOffsetsReadTheReferencesInTheirChannels) {
    IrTestCompiler tc;
    PixelTargetGen2 pixel{tc.compiler()};
    tc.target = &pixel;
    CFG* cfg = tc.BeginShader(CFG_PIXEL);
    Block* b = tc.NewBlock();
    IRInst* reader = tc.NewInst(OP_MOV_V);
    reader->SetOperandRegNumber(0, 5, RK_R);
    reader->Operand(0).select = SC_MASK_ALL;
    reader->SetOperandRegNumber(1, 0, 38);  // WP 0
    reader->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    cfg->AppendToBlock(reader, b);
    // The declaration asked to add the references and not to centre.
    IRInst* load = cfg->registerTable->Find(38, 0)->LinkedInstr();
    ASSERT_NE(load, nullptr);
    load->payload[PW_INPUT_MODE] = 0x10 | 0x40;
    pixel.PhaseHook(1, tc.compiler());
    IRInst* add = cfg->entryBlock->LastInst();
    ASSERT_EQ(add->Opcode(), OP_ADD_V);
    const IRInst* refs = add->Operand(2).reg->FirstDef();
    const uint32_t want[4] = {11, 12, 11, 12};
    for (int32_t c = 0; c < 4; ++c) {
        const int32_t sel = static_cast<int32_t>(add->SwizzleByte(2, c));
        ASSERT_LT(sel, 4) << c;
        EXPECT_EQ(refs->LiteralType(sel), SC_LIT_REF) << c;
        EXPECT_EQ(refs->LiteralValue(sel), want[c]) << c;
    }
}

// Phase 1 on the register form: the facing input is read through a temporary.
TEST(PixelSetUp, FacingIsReadThroughATemporary) {
    for (bool bit10 : {false, true}) {
        SCOPED_TRACE(bit10);
        IrTestCompiler tc;
        PixelTargetGen1 pixel{tc.compiler()};
        tc.target = &pixel;
        CFG* cfg = tc.BeginShader(0);
        Block* b = tc.NewBlock();
        uint32_t settings[4] = {bit10 ? SC_SETTINGS_FLAG_BIT10 : 0u, 0, 0, 0};
        CompileRequest request{};
        request.settings = settings;
        tc.clientRequest = &request;
        IRInst* reader = tc.NewInst(OP_ADD_V);
        reader->SetOperandRegNumber(0, 5, RK_R);
        reader->Operand(0).select = SC_MASK_ALL;
        reader->SetOperandRegNumber(1, 0, 30);  // FACE 0
        reader->SetSwizzle(1, SC_SWIZZLE_XXXX);
        reader->SetOperandRegNumber(2, 6, RK_R);
        reader->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
        cfg->AppendToBlock(reader, b);
        EXPECT_EQ(pixel.PhaseHook(3, tc.compiler()), 2);
        EXPECT_EQ(pixel.PhaseHook(1, tc.compiler()), 0);
        IRInst* def = cfg->entryBlock->LastInst();
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(reader->Operand(1).kind, RK_R);
        EXPECT_EQ(reader->Operand(1).number, def->Operand(0).number);
        EXPECT_EQ(def->Operand(1).kind, 30);
        if (!bit10) {
            EXPECT_EQ(def->Opcode(), OP_MOV_V);
            EXPECT_EQ(def->Swizzle(1), SC_SWIZZLE_WWWW);
        } else {
            // 1 - 2 facing.x
            EXPECT_EQ(def->Opcode(), OP_MULADD_V);
            EXPECT_EQ(def->Swizzle(1), SC_SWIZZLE_XXXX);
            ASSERT_NE(def->Operand(2).reg, nullptr);
            EXPECT_EQ(def->Operand(2).reg->FirstDef()->LiteralValue(0), 0xC0000000u);
            EXPECT_EQ(def->Operand(3).reg->FirstDef()->LiteralValue(0), 0x3F800000u);
        }
        VReg* face = cfg->registerTable->Find(30, 0);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->uses->Count(), 1u) << "only the new definition reads the input";
    }
}

}  // namespace
