/*
 * Checks the helpers that evaluate, lower and rebuild single IR instructions, on small graphs
 * built by hand in the fixture's body block. A typical test makes plain values, builds an
 * instruction over them with Op, gives it a reader with Keep, calls one helper and compares
 * opcode, sources, modifiers and use counts. Verify then runs the IR verifier over the whole
 * graph, so bookkeeping that no expectation names is covered as well. Some lowerings leave placing
 * the instruction to the caller, and those tests append it to the block before they verify.
 */
#include <gtest/gtest.h>

#include <string>

#include "sc/ir/compare_kind.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/simplify_fixture.h"
#include "sc/target/target.h"

namespace {

// Operands and results travel as raw IEEE-754 single bits, which keeps the two zeros apart:
// 0x80000000 is -0.0, equal to 0 as a float but a different bit pattern.
constexpr uint32_t ONE = 0x3f800000u;
constexpr uint32_t MINUS_ONE = 0xbf800000u;
constexpr uint32_t HALF = 0x3f000000u;
constexpr uint32_t TWO = 0x40000000u;
constexpr uint32_t THREE = 0x40400000u;
constexpr uint32_t EIGHTH = 0x3e000000u;
constexpr uint32_t NAN_BITS = 0x7fc00000u;
constexpr uint32_t NEG_ZERO = 0x80000000u;

class IrRewriteTest : public SimplifyFixture {
protected:
    void Verify(const char* what) {
        auto faults = scVerifyIR(cfg);
        EXPECT_TRUE(faults.empty()) << what << "\n" << scJoinMessages(faults) << scDumpCFG(cfg);
    }
    // The opcode is OP_IR_CMP2 for every comparison, so the kind has to be stored on the
    // instruction before it is evaluated or lowered.
    IRInst* Compare(const char* name, int32_t kind, IRInst* a, IRInst* b) {
        IRInst* c = Op(name, OP_IR_CMP2, a, b);
        scSetCompareKind(c, kind);
        return c;
    }
};

TEST_F(IrRewriteTest, CompareAndLiteralArithmetic) {
    IRInst* x = Value("x");
    struct Row {
        int32_t kind;
        uint32_t a, b;
        bool expected;
    };
    // NaN is unordered: CMP_NE is true with it on either side, while the equal and ordered rows
    // are false, even NaN against itself. 0.0 >= -0.0 holds although the bits differ.
    const Row rows[] = {
        {CMP_NE, NAN_BITS, ONE, true},  {CMP_NE, ONE, NAN_BITS, true}, {CMP_EQ, NAN_BITS, NAN_BITS, false},
        {CMP_GT, NAN_BITS, ONE, false}, {CMP_GE, ONE, NAN_BITS, false}, {CMP_LT, ONE, TWO, true},
        {CMP_LE, TWO, TWO, true},       {CMP_GE, 0, NEG_ZERO, true},    {CMP_INT_EQ, ONE, ONE, false},
    };
    for (const Row& r : rows) {
        IRInst* c = Compare("c", r.kind, x, x);
        EXPECT_EQ(scEvalCompare(c, r.a, r.b), r.expected) << "kind " << r.kind << " " << r.a << " " << r.b;
    }

    // Scale factors: 0.125 is shift -3, 8 is 3; 3.0 is none.
    EXPECT_EQ(scScaleShift(EIGHTH), -3);
    EXPECT_EQ(scScaleShift(0x41000000u), 3);
    EXPECT_EQ(scScaleShift(THREE), 0);
    // scScaleShift gives 0 for 3.0, so it takes the bool of scScaleToShift to learn that a value
    // is no scale factor. The start value 99 shows that the -1 below was written by the call.
    int32_t shift = 99;
    EXPECT_FALSE(scScaleToShift(THREE, &shift));
    EXPECT_TRUE(scScaleToShift(HALF, &shift));
    EXPECT_EQ(shift, -1);
    EXPECT_FALSE(scIsScaleFactor(NAN_BITS));
    EXPECT_EQ(scShiftScale(2), 0x40800000u);  // 4.0

    IRInst* m = Op("m", OP_MUL_V, x, x);
    m->SetSourceNeg(1, true);
    m->SetSourceAbs(2, true);
    EXPECT_EQ(scApplyNegate(m, 1, 0), NEG_ZERO);
    EXPECT_EQ(scApplyNegate(m, 2, ONE), ONE);
    EXPECT_EQ(scApplyAbs(m, 2, MINUS_ONE), ONE);
    EXPECT_EQ(scApplyAbs(m, 1, MINUS_ONE), MINUS_ONE);
    EXPECT_EQ(scApplySaturate(m, TWO), TWO);  // no saturate flag
    // With the flag set, values are clamped to 0..1, so 2.0 becomes 1.0 and -1.0 becomes 0.0,
    // while NaN keeps its bits.
    m->saturate = 1;
    EXPECT_EQ(scApplySaturate(m, TWO), ONE);
    EXPECT_EQ(scApplySaturate(m, MINUS_ONE), 0u);
    EXPECT_EQ(scApplySaturate(m, NAN_BITS), NAN_BITS);
    // The saturate flag is still set here, yet 1.5 comes back unclamped: applying the shift does
    // not include the clamp, which is a separate call.
    m->outputShift = -1;
    EXPECT_EQ(scApplyOutputShift(m, THREE), 0x3fc00000u);  // 3 * 0.5 = 1.5

    // MUL_V(-x, |x|): NEG only on source 1, so the negations do not cancel.
    EXPECT_FALSE(scNegatesCancel(m));
    EXPECT_EQ(scKnownOperandValue(m, 1, THREE), THREE);
    EXPECT_EQ(scKnownOperandValue(m, 2, THREE), ONE);
    IRInst* madd = Op("madd", OP_MULADD_V, x, x);
    madd->SetSourceDef(3, x, true, tc.compiler());
    madd->srcCount = 3;
    // With NEG on source 1 alone, the product is negated and the addend is not. Once source 3 has
    // it too, both terms of -x * x + -x carry the same sign, and the answer turns true.
    madd->SetSourceNeg(1, true);
    EXPECT_FALSE(scNegatesCancel(madd));
    madd->SetSourceNeg(3, true);
    EXPECT_TRUE(scNegatesCancel(madd));
    EXPECT_EQ(scKnownOperandValue(madd, 2, THREE), ONE);
    EXPECT_EQ(scKnownOperandValue(Op("f", OP_SETGE_V, x, x), 1, THREE), SC_VALUE_UNKNOWN);
    Verify("queries change nothing");
}

// Each channel the user writes is followed through its swizzle into mv, then through mv's own
// swizzle if mv writes it, or into the previous value if not. One non-zero channel is enough for
// false.
TEST_F(IrRewriteTest, SourceReadsZeroThroughMoves) {
    IRInst* zeros = tc.IntLiteral(0, NEG_ZERO, ONE, 0);
    names[zeros->id] = "lit";
    // mv.y reads lit.x (0.0); mv.x is not written, so it passes lit's channels on through its
    // previous value.
    IRInst* mv = Op("mv", OP_MOV_V, zeros);
    mv->Operand(0).select = SC_MASK_Y;
    // Swizzle bytes start with x in the lowest byte and hold the channel to read. In 0x03020001
    // the y byte is 0, so mv.y takes lit.x; the 1 in the x byte has no effect because mv writes y
    // alone.
    mv->SetSwizzle(1, 0x03020001);
    mv->SetPreviousValue(zeros, true, tc.compiler());
    IRInst* user = Op("user", OP_ADD_V, Value("v"), mv);
    // A select byte of 0 means the channel is written and 1 means it is left out, with x in the
    // lowest byte.
    user->Operand(0).select = 0x01010000;  // x and y
    user->SetSwizzle(2, 0x03020100);
    // x: mv does not write x -> lit.x = 0.0; y: mv.y <- lit.x = 0.0.
    EXPECT_TRUE(scSourceReadsZero(user, 2));
    user->Operand(0).select = 0x01000000;  // also z: mv passes lit.z = 1.0 on
    EXPECT_FALSE(scSourceReadsZero(user, 2));
    user->Operand(0).select = SC_MASK_X;
    user->SetSwizzle(2, 0x03020202);  // x reads mv.z -> lit.z = 1.0
    EXPECT_FALSE(scSourceReadsZero(user, 2));
    EXPECT_FALSE(scSourceReadsZero(user, 1));  // not a literal at all
}

TEST_F(IrRewriteTest, CanonicalOperandOrderAndUnusedSources) {
    IRInst* r = Value("r");
    IRInst* add = Op("add", OP_ADD_V, Literal("two", TWO), r);
    scCanonicalOperandOrder(add, tc.compiler());
    EXPECT_EQ(add->SourceDef(1), r);
    EXPECT_EQ(add->SourceDef(2)->Opcode(), OP_IR_LOAD_CONST);

    IRInst* mul = Op("mul", OP_MUL_V, r, Literal("three", THREE));
    scCanonicalOperandOrder(mul, tc.compiler());
    EXPECT_EQ(mul->SourceDef(1), r);

    // Both literals: 1.0 goes second unless the other is a unit value too.
    IRInst* both = Op("both", OP_MUL_V, Literal("one", ONE), Literal("three2", THREE));
    scCanonicalOperandOrder(both, tc.compiler());
    EXPECT_EQ(both->SourceDef(2)->LiteralValue(0), ONE);
    IRInst* units = Op("units", OP_MUL_V, Literal("m1", MINUS_ONE), Literal("two2", TWO));
    scCanonicalOperandOrder(units, tc.compiler());
    EXPECT_EQ(units->SourceDef(1)->LiteralValue(0), MINUS_ONE);

    // MIN_V(x, y, z) whose first and third source read nothing keeps y alone.
    IRInst* y = Value("y");
    IRInst* tri = Op("tri", OP_MULADD_V, r, y);
    tri->SetSourceDef(3, r, true, tc.compiler());
    tri->srcCount = 3;
    tri->SetSwizzle(1, SC_SWIZZLE_NONE);
    // The reversed swizzle marks y's operand: finding 0x00010203 on source 1 afterwards shows that
    // the swizzle moves down together with the definition.
    tri->SetSwizzle(2, 0x00010203);
    tri->SetSwizzle(3, SC_SWIZZLE_NONE);
    scRemoveUnusedSources(tri, tc.compiler());
    EXPECT_EQ(tri->srcCount, 1);
    EXPECT_EQ(tri->SourceDef(1), y);
    EXPECT_EQ(tri->Swizzle(1), 0x00010203u);
}

TEST_F(IrRewriteTest, ExpandPresubtracts) {
    IRInst* x = Value("x");
    IRInst* bx2 = Op("bx2", OP_IR_PRESUB_BX2NEG, x);
    Keep(bx2);
    scExpandPresub(bx2, tc.compiler());
    Verify("BX2NEG expanded");
    // MULADD(-x, 1.0, 0.5) = 0.5 - x, shifted by 1: 2 * (0.5 - x) = 1 - 2x.
    ASSERT_EQ(bx2->Opcode(), OP_MULADD_V);
    EXPECT_TRUE(bx2->SourceNeg(1));
    EXPECT_EQ(bx2->SourceDef(1), x);
    EXPECT_EQ(bx2->SourceDef(2)->LiteralValue(0), ONE);
    EXPECT_EQ(bx2->SourceDef(3)->LiteralValue(0), HALF);
    EXPECT_EQ(bx2->outputShift, 1);
    EXPECT_EQ(bx2->DestKind(), RK_R);
    EXPECT_EQ(bx2->Operand(0).number, bx2->id);

    IRInst* y = Value("y");
    struct Row {
        int32_t opcode;
        bool neg1, neg2, literal2;
    };
    const Row rows[] = {
        {OP_IR_PRESUB_INVERT, true, false, true},  // 1 - x
        {OP_IR_PRESUB_SUB, false, true, false},    // x - y
        {OP_IR_PRESUB_ADD, false, false, false},   // x + y
    };
    for (const Row& r : rows) {
        // INVERT starts with x alone and the expansion adds a literal as source 2, so all three
        // rows end as a two-source ADD_V.
        IRInst* p = Op("p", r.opcode, x, r.opcode == OP_IR_PRESUB_INVERT ? nullptr : y);
        Keep(p);
        scExpandPresub(p, tc.compiler());
        EXPECT_EQ(p->Opcode(), OP_ADD_V) << r.opcode;
        EXPECT_EQ(p->srcCount, 2) << r.opcode;
        EXPECT_EQ(p->SourceNeg(1), r.neg1) << r.opcode;
        EXPECT_EQ(p->SourceNeg(2), r.neg2) << r.opcode;
        EXPECT_EQ(p->SourceDef(2)->IsLiteralLoad(), r.literal2) << r.opcode;
    }
    Verify("all expanded");

    // Copies for readers: a duplicate after with one use, a copy for a reader before with none.
    IRInst* sub = Op("sub", OP_IR_PRESUB_SUB, x, y);
    Keep(sub);
    // Each copy of sub reads x again, so x has to gain one use per copy: xUses + 1 after the
    // duplicate and xUses + 2 after the second copy.
    const int32_t xUses = x->UseCount(cfg->useEpoch);
    IRInst* dup = scDuplicatePresub(sub, tc.compiler());
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->PrevInst(), sub);
    EXPECT_EQ(dup->Operand(0).number, dup->id);
    EXPECT_EQ(dup->UseCount(cfg->useEpoch), 1);
    EXPECT_EQ(x->UseCount(cfg->useEpoch), xUses + 1);
    // The use it was made with: a reader the caller points at it.
    IRInst* reader = Op("reader", OP_EXPORT);
    // dup already counts one use before it has a reader. The source is therefore stored without
    // counting, and the user list entry is pushed by hand; counting here as well would leave 2
    // uses against the one reader Verify finds.
    reader->StoreSourceDef(1, dup, tc.compiler());
    dup->users->Push(reinterpret_cast<uintptr_t>(reader));
    IRInst* copy = scCopyPresubForUse(sub, cfg, true);
    EXPECT_EQ(copy->NextInst(), sub);
    EXPECT_EQ(copy->UseCount(cfg->useEpoch), 0);
    EXPECT_EQ(x->UseCount(cfg->useEpoch), xUses + 2);
    Keep(copy);
    Verify("presubtract copies");
    // For an instruction that is no presubtract the two differ: the duplicate call returns null,
    // which a caller must check, while the copy call returns its argument.
    EXPECT_EQ(scDuplicatePresub(x, tc.compiler()), nullptr);
    EXPECT_EQ(scCopyPresubForUse(x, cfg, true), x);
}

TEST_F(IrRewriteTest, LowerCompareToSet) {
    IRInst* a = Value("a");
    IRInst* b = Value("b");
    struct Row {
        int32_t kind;
        int32_t opcode;
        bool swapped;
    };
    // The less-than kinds use the greater-than opcodes with the sources exchanged, since a < b is
    // b > a and a <= b is b >= a.
    const Row rows[] = {{CMP_EQ, OP_SETE_V, false},  {CMP_NE, OP_SETNE_V, false}, {CMP_GT, OP_SETGT_V, false},
                        {CMP_GE, OP_SETGE_V, false}, {CMP_LT, OP_SETGT_V, true},  {CMP_LE, OP_SETGE_V, true},
                        {CMP_INT_EQ, OP_SETEi, false}, {CMP_INT_NE, OP_SETNEi, false}};
    for (const Row& r : rows) {
        IRInst* c = Compare("c", r.kind, a, b);
        // The modifiers mark the operands: NEG has to stay with a and the YYYY swizzle with b,
        // also where the sources trade places.
        c->SetSourceNeg(1, true);
        c->SetSwizzle(2, SC_SWIZZLE_YYYY);
        // Lowering gives the instruction a new id while its destination keeps the old number, so
        // the old id has to be read first.
        const int32_t oldId = c->id;
        const int32_t lowered = cfg->loweredCompareCount;
        scLowerCompareToSet(c, tc.compiler());
        EXPECT_EQ(c->Opcode(), r.opcode) << r.kind;
        EXPECT_NE(c->id, oldId);
        EXPECT_EQ(c->Operand(0).number, oldId);
        EXPECT_EQ(c->Operand(0).select, SC_MASK_X);
        const int32_t ai = r.swapped ? 2 : 1, bi = r.swapped ? 1 : 2;
        EXPECT_EQ(c->SourceDef(ai), a) << r.kind;
        EXPECT_TRUE(c->SourceNeg(ai)) << r.kind;
        EXPECT_EQ(c->SourceDef(bi), b) << r.kind;
        EXPECT_EQ(c->Swizzle(bi), SC_SWIZZLE_YYYY) << r.kind;
        EXPECT_EQ(cfg->loweredCompareCount, lowered + 1);
        body->Append(c);  // the caller places it
        Keep(c);
    }
    Verify("comparisons lowered");
}

TEST_F(IrRewriteTest, LowerCndToConditionalMove) {
    IRInst* c = Value("c");
    IRInst* t = Value("t");
    IRInst* f = Value("f");
    struct Row {
        int32_t opcode, keep, lowered;
        bool flipsNeg;
    };
    // keep names the source that remains as the value where the move does nothing. Keeping source
    // 3 leaves the test as it is; keeping source 2 inverts it, so c >= 0 becomes c < 0, written as
    // -c > 0. With c = -2, -c is 2 and f is moved in; with c = 0 the test fails and t stays.
    // CNDE_V needs no negation, because its inverse is not-equal.
    const Row rows[] = {{OP_CNDE_V, 3, OP_CMOVEQ_V, false},  {OP_CNDE_V, 2, OP_CMOVNE_V, false},
                        {OP_CNDGE_V, 3, OP_CMOVGE_V, false}, {OP_CNDGE_V, 2, OP_CMOVGT_V, true},
                        {OP_CNDGT_V, 3, OP_CMOVGT_V, false}, {OP_CNDGT_V, 2, OP_CMOVGE_V, true}};
    for (const Row& r : rows) {
        IRInst* cnd = Op("cnd", r.opcode, c, t);
        cnd->SetSourceDef(3, f, true, tc.compiler());
        cnd->srcCount = 3;
        cnd->saturate = 1;
        Keep(cnd);
        cfg->AddFixedRegInstr(cnd);
        IRInst* before = cnd->PrevInst();
        scLowerCndToCmov(cnd, r.keep, tc.compiler());
        // Rebuilt in place, it is the entry the fixed-register list holds: removing it finds it.
        const uint32_t listed = cfg->fixedRegInstrs->Count();
        cfg->RemoveFixedRegInstr(cnd);
        EXPECT_EQ(cfg->fixedRegInstrs->Count(), listed - 1);
        EXPECT_EQ(cnd->Opcode(), r.lowered);
        EXPECT_EQ(cnd->PrevInst(), before);
        EXPECT_EQ(cnd->block, body);
        EXPECT_EQ(cnd->saturate, 1);
        EXPECT_EQ(cnd->UseCount(cfg->useEpoch), 1);
        EXPECT_EQ(cnd->SourceNeg(1), r.flipsNeg);
        EXPECT_EQ(cnd->SourceDef(2), r.keep == 3 ? t : f);
        // The kept source is appended as the value where the condition fails.
        EXPECT_EQ(cnd->SourceDef(cnd->srcCount), r.keep == 3 ? f : t);
    }
    Verify("conditional moves");
}

TEST_F(IrRewriteTest, LowerSelectToCndE) {
    IRInst* a = Value("a");
    IRInst* b = Value("b");
    IRInst* cond = Value("cond");
    IRInst* sel = Op("sel", OP_MAX_V, a, b);
    Keep(sel);
    // CNDE_V gives source 2 where the condition is zero, so b becomes source 2 and a source 3: a
    // is the result for a non-zero condition.
    scLowerSelectToCndE(sel, cond, SC_SWIZZLE_ZZZZ, tc.compiler());
    body->Append(sel);
    Verify("select to CNDE");
    EXPECT_EQ(sel->Opcode(), OP_CNDE_V);
    EXPECT_EQ(sel->SourceDef(1), cond);
    EXPECT_EQ(sel->Swizzle(1), SC_SWIZZLE_ZZZZ);
    EXPECT_EQ(sel->SourceDef(2), b);
    EXPECT_EQ(sel->SourceDef(3), a);
    EXPECT_EQ(sel->UseCount(cfg->useEpoch), 1);
    EXPECT_EQ(cfg->createdCndeCount, 1);

    // A literal condition picks the side CNDE_V would give: zero in the channel gives old source 2.
    IRInst* lit = tc.IntLiteral(ONE, 0, ONE, ONE);
    IRInst* x = Value("x");
    IRInst* y = Value("y");
    IRInst* pick = Op("pick", OP_MAX_V, x, y);
    Keep(pick);
    scLowerSelectToCndE(pick, lit, SC_SWIZZLE_YYYY, tc.compiler());
    body->Append(pick);
    EXPECT_EQ(pick->Opcode(), OP_MOV_V);
    EXPECT_EQ(pick->SourceDef(1), y);
    EXPECT_FALSE(x->IsLive());  // x lost its only reader
    EXPECT_EQ(cfg->createdMoveCount, 1);
    Verify("select on a literal");
}

TEST_F(IrRewriteTest, ReduceToMoveAndReinit) {
    IRInst* a = Value("a");
    IRInst* b = Value("b");
    Keep(a);
    IRInst* add = Op("add", OP_ADD_V, a, b);
    add->SetSourceNeg(2, true);
    add->SetSwizzle(2, SC_SWIZZLE_WWWW);
    Keep(add);
    scReduceToMove(add, 2, false, tc.compiler());
    EXPECT_EQ(add->Opcode(), OP_MOV_V);
    EXPECT_EQ(add->srcCount, 1);
    EXPECT_EQ(add->SourceDef(1), b);
    EXPECT_TRUE(add->SourceNeg(1));
    EXPECT_EQ(add->Swizzle(1), SC_SWIZZLE_WWWW);
    EXPECT_EQ(a->UseCount(cfg->useEpoch), 1);  // only its keeper
    Verify("reduced to a move");

    IRInst* model = Op("model", OP_MUL_V, a, b);
    IRInst* target = Op("target", OP_MOV_V, a);
    Keep(target);
    const int32_t id = target->id;
    // target keeps its id, destination number, block and reader and takes over model's opcode and
    // sources. The model is spent by this: it is no longer live, and its use of b passes to
    // target, so b ends with 2 uses and not 3.
    scReinitInstrFrom(target, model, cfg);
    EXPECT_EQ(target->Opcode(), OP_MUL_V);
    EXPECT_EQ(target->id, id);
    EXPECT_EQ(target->Operand(0).number, id);
    EXPECT_EQ(target->UseCount(cfg->useEpoch), 1);
    EXPECT_EQ(target->block, body);
    EXPECT_FALSE(model->IsLive());
    EXPECT_EQ(b->UseCount(cfg->useEpoch), 2) << "the reduced move and the rebuilt instruction";
    Verify("rebuilt from a model");
}

TEST_F(IrRewriteTest, MixCreationAndBypass) {
    IRInst* x = Value("x");
    IRInst* mix = scCreateMix(3, SC_MASK_ALL, x, cfg, tc.compiler(), 0);
    body->Append(mix);
    EXPECT_EQ(mix->DestKind(), RK_MIX);
    EXPECT_EQ(mix->srcCount, 3);
    EXPECT_EQ(mix->SourceDef(2)->LiteralValue(0), 0u);
    EXPECT_EQ(mix->SourceDef(3)->LiteralValue(0), ONE);  // 1.0 beside a 0.0
    EXPECT_EQ(cfg->createdMixCount, 1);
    // The caller fills the swizzles: x and z from x's w and y, y and w the literals.
    mix->SetSwizzle(1, 0x04010403);
    mix->SetSwizzle(2, 0x00040404);
    mix->SetSwizzle(3, 0x04040004);
    IRInst* user = Op("user", OP_MOV_V, mix);
    mix->useCount = cfg->useEpoch + 1;  // its one reader
    user->Operand(0).select = SC_MASK_Z;
    user->SetSwizzle(1, 0x02020202);
    Keep(user);
    Verify("mix in place");
    // user.z reads mix.z, which comes from x.y.
    EXPECT_EQ(scBypassMix(user, 1, cfg), 0x01010101u);
    EXPECT_EQ(user->SourceDef(1), x);
    EXPECT_FALSE(mix->IsLive());

    // A reader of two channels keeps the MIX.
    IRInst* mix2 = scCreateMix(2, SC_MASK_ALL, x, cfg, tc.compiler(), ONE);
    body->Append(mix2);
    IRInst* two = Op("two", OP_MOV_V, mix2);
    two->Operand(0).select = 0x01010000;
    EXPECT_EQ(scBypassMix(two, 1, cfg), two->Swizzle(1));
    EXPECT_EQ(two->SourceDef(1), mix2);
}

TEST_F(IrRewriteTest, CanFoldSourceDef) {
    IRInst* x = Value("x");
    IRInst* y = Value("y");
    // ADD_V(MUL_V(-x, y), enc): with an ENC source reading only zeros any negation folds; with a
    // non-zero ENC channel the negations must cancel.
    IRInst* enc = tc.IntLiteral(0, ONE, 0, 0, RK_ENC, 3);
    IRInst* mul = Op("mul", OP_MUL_V, x, y);
    mul->SetSourceNeg(1, true);
    IRInst* user = Op("user", OP_ADD_V, mul, enc);
    user->SetSwizzle(2, SC_SWIZZLE_XXXX);
    Keep(user);
    EXPECT_TRUE(scCanFoldSourceDef(user, tc.compiler()));
    user->SetSwizzle(2, SC_SWIZZLE_YYYY);
    EXPECT_FALSE(scCanFoldSourceDef(user, tc.compiler()));
    // With both factors negated, (-x) * (-y) is x * y, so the non-zero ENC channel no longer
    // prevents the fold.
    mul->SetSourceNeg(2, true);
    EXPECT_TRUE(scCanFoldSourceDef(user, tc.compiler()));

    IRInst* cmp = Op("cmp", OP_SETGE_V, x, y);
    IRInst* other = Op("other", OP_MOV_V, cmp);
    Keep(other);
    EXPECT_FALSE(scCanFoldSourceDef(other, tc.compiler()));  // not a foldable opcode

    // The fold limit counts the definition's sources and the MIX instructions made.
    tc.foldLimit = 3;
    cfg->createdMixCount = 1;
    EXPECT_FALSE(scCanFoldSourceDef(user, tc.compiler()));  // 2 + 1 is not below 3
    cfg->createdMixCount = 0;
    EXPECT_TRUE(scCanFoldSourceDef(user, tc.compiler()));

    // A presubtract definition is expanded on the way.
    IRInst* sub = Op("sub", OP_IR_PRESUB_SUB, x, y);
    IRInst* reader = Op("reader", OP_MOV_V, sub);
    Keep(reader);
    EXPECT_TRUE(scCanFoldSourceDef(reader, tc.compiler()));
    EXPECT_EQ(sub->Opcode(), OP_ADD_V);
    Verify("fold queries");
}

TEST_F(IrRewriteTest, ScalarForms) {
    IRInst* x = Value("x");
    IRInst* y = Value("y");
    // The pixel unit links ADD_V to its scalar ADD.
    tc.opcodeTable = scOpcodeTable(OpcodeUnit::Pixel);
    IRInst* vec = Op("vec", OP_ADD_V, x, y);
    // Only the y byte of 0x04040104 reads a channel. The scalar form has a single channel, so that
    // 1 is spread to 0x01010101.
    vec->SetSwizzle(1, 0x04040104);
    EXPECT_FALSE(vec->ToScalarOpcode(tc.compiler()));
    EXPECT_EQ(vec->Opcode(), OP_ADD);
    EXPECT_EQ(vec->Swizzle(1), 0x01010101u);
    EXPECT_FALSE(vec->SourceNeg(2));

    IRInst* add = Op("add", OP_ADD_V, x, y);
    // 2 and 3 pick z and w as the channels of sources 1 and 2. With the flag set, ADD_V turns into
    // OP_scalar_SUB and source 2 gets NEG as well.
    add->SetScalarSwizzles(2, 3, 0, true, tc.compiler());
    EXPECT_EQ(add->Opcode(), OP_scalar_SUB);
    EXPECT_TRUE(add->SourceNeg(2));
    EXPECT_EQ(add->Swizzle(1), SC_SWIZZLE_ZZZZ);
    EXPECT_EQ(add->Swizzle(2), SC_SWIZZLE_WWWW);

    tc.ownTarget.tempRegs = 60;
    tc.ownTarget.extraRegs = 2;
    tc.ownTarget.clientRegs = 1;
    tc.ownTarget.reservedRegs = 4;
    EXPECT_EQ(tc.target->SumRegisterFileSizes(tc.compiler()), 67);
}

TEST_F(IrRewriteTest, SetLiteralOperand) {
    IRInst* x = Value("x");
    IRInst* mul = Op("mul", OP_MUL_V, x, x);
    Keep(mul);
    // The new operand's swizzle is SC_SWIZZLE_NONE, so it reads no channel until the caller sets
    // one.
    scSetLiteralOperand(mul, TWO, 2, tc.compiler());
    EXPECT_EQ(mul->srcCount, 2);
    EXPECT_EQ(mul->Swizzle(2), SC_SWIZZLE_NONE);
    ASSERT_NE(mul->SourceDef(2), nullptr);
    EXPECT_EQ(mul->SourceDef(2)->LiteralValue(0), TWO);
}

}  // namespace
