/*
 * Each test builds a small instruction body by hand, runs Simplify on one instruction and checks
 * the rewritten result, mostly as dump text that shows opcodes, swizzles, modifiers and use
 * counts. Near misses go through ExpectUnchanged, which wants a return of 0 and an identical dump.
 * The fixture's tc carries the option bits and target abilities that switch rules on and off, so a
 * test sets them before the call they are meant to affect. A rewrite changes instructions in
 * place, so later cases in a test start from what earlier ones left.
 */
#include <gtest/gtest.h>

#include <string>

#include "sc/opt/simplify_arith.h"
#include "sc/simplify_fixture.h"

namespace {

// Literals are given as raw IEEE single-precision bits, not as float values.
constexpr uint32_t ONE = 0x3f800000u;
constexpr uint32_t MINUS_ONE = 0xbf800000u;
constexpr uint32_t HALF = 0x3f000000u;
constexpr uint32_t TWO = 0x40000000u;

class SimplifyArithTest : public SimplifyFixture {
protected:
    void SetUp() override {
        SimplifyFixture::SetUp();
        // These options are the common base; a test whose rule needs another one, such as 71 or
        // 115, sets it on top.
        for (uint32_t n : {54u, 120u, 123u}) tc.options.set(n);
    }
    // Simplify must leave the body as it was and report nothing.
    void ExpectUnchanged(IRInst* inst, IRInst* user = nullptr, const char* what = "") {
        // The dump is taken first because a return of 0 alone would not show a rule that edited an
        // operand and then gave up.
        std::string before = Dump();
        EXPECT_EQ(Simplify(inst, user, 1), 0u) << what;
        EXPECT_EQ(Dump(), before) << what;
    }
};

TEST_F(SimplifyArithTest, ClampBecomesSaturate) {
    IRInst* x = Value("x");
    IRInst* minv = Op("min", OP_MIN_V, x, Literal("one", ONE));
    // Swizzle bytes run from x in the lowest byte to w in the highest, with 0 to 3 naming x to w.
    // So 0x00000102 reads z, y, x, x.
    minv->SetSwizzle(1, 0x00000102);
    IRInst* maxv = Op("max", OP_MAX_V, minv, Literal("zero", 0));
    // This reads x, x, w, w of the min. Through the min's z, y, x, x that gives z, z, x, x of the
    // value, the zzxx expected below.
    maxv->SetSwizzle(1, 0x03030000);
    Keep(maxv);
    EXPECT_EQ(Simplify(maxv), SIMPLIFY_AGAIN);
    // x read through both swizzles: max's x, y, w, w of min's z, y, x, x.
    EXPECT_EQ(Dump(), "max MOV_V Rmax.xyzw <- @x.zzxx sat uses=1 flags=0x1\n");
    EXPECT_EQ(Simplify(maxv), SIMPLIFY_NO_RULE);  // now a move

    IRInst* y = Value("y");
    // The same clamp nested the other way round, min(max(y, 0), 1), must be recognized too.
    IRInst* lo = Op("lo", OP_MAX_V, y, Literal("zero2", 0));
    IRInst* hi = Op("hi", OP_MIN_V, lo, Literal("one2", ONE));
    Keep(hi);
    // Each blocking condition is undone before the next is tried, so one thing at a time holds the
    // rule back. The final Simplify on the same pair shows that nothing else did.
    tc.hasSaturate = false;
    ExpectUnchanged(hi, nullptr, "no saturate on the target");
    tc.hasSaturate = true;
    tc.options.reset(120);
    ExpectUnchanged(hi, nullptr, "option 120 off");
    tc.options.set(120);
    lo->SetSourceNeg(1, true);
    ExpectUnchanged(hi, nullptr, "modified inner source");
    lo->SetSourceNeg(1, false);
    EXPECT_EQ(Simplify(hi), SIMPLIFY_AGAIN);
    EXPECT_NE(Dump().find("hi MOV_V Rhi.xyzw <- @y.xyzw sat uses=1"), std::string::npos) << Dump();
}

TEST_F(SimplifyArithTest, MinMaxOfAValueAndItsNegation) {
    IRInst* x = Value("x");
    IRInst* reader = Value("reader");
    IRInst* minv = Op("min", OP_MIN_V, x, x);
    // min(x, -x) is -|x|: 3 gives min(3, -3) = -3 and -2 gives min(-2, 2) = -2. The max below,
    // with the NEG on its first source instead, is |x|.
    minv->SetSourceNeg(2, true);
    IRInst* maxv = Op("max", OP_MAX_V, x, x);
    maxv->SetSourceNeg(1, true);
    Keep(minv);
    Keep(maxv);
    // The user argument is null here; the same instruction is rewritten further down once a reader
    // is passed.
    ExpectUnchanged(minv, nullptr, "no reader");
    tc.hasAbs = false;
    ExpectUnchanged(minv, reader, "no ABS on the target");
    tc.hasAbs = true;
    EXPECT_EQ(Simplify(minv, reader, 1), SIMPLIFY_AGAIN);
    EXPECT_EQ(Simplify(maxv, reader, 1), SIMPLIFY_AGAIN);
    EXPECT_EQ(Dump(),
              "min MOV_V Rmin.xyzw <- -|@x.xyzw| uses=1 flags=0x1\n"
              "max MOV_V Rmax.xyzw <- |@x.xyzw| uses=1 flags=0x1\n");

    IRInst* swz = Op("swz", OP_MAX_V, x, x);
    swz->SetSourceNeg(1, true);
    // Channel y now compares -x.y with x.x, two unrelated numbers, so the result is no magnitude.
    swz->SetSwizzle(2, SC_SWIZZLE_XXXX);
    Keep(swz);
    ExpectUnchanged(swz, reader, "different swizzles");
}

TEST_F(SimplifyArithTest, MulOfAddOneDistributes) {
    IRInst* x = Value("x");
    IRInst* y = Value("y");
    // (x - 1) * y is x * y - y: with x = 3 and y = 5 both give 10. The sign of the literal ends up
    // as the NEG on the third source.
    IRInst* add = Op("add", OP_ADD_V, x, Literal("m1", MINUS_ONE));
    IRInst* mul = Op("mul", OP_MUL_V, add, y);
    Keep(mul);
    // A refusal by the target must leave the body whole, not half rewritten.
    tc.acceptsSources = false;
    ExpectUnchanged(mul, nullptr, "refused by the target");
    tc.acceptsSources = true;
    EXPECT_EQ(Simplify(mul), SIMPLIFY_AGAIN);
    EXPECT_EQ(Dump(), "mul MULADD_V Rmul.xyzw <- @x.xyzw, @y.xyzw, -@y.xyzw uses=1 flags=0x1\n");

    // A negated read of ADD(1.0, x): -(1 + x) * y = -x * y - y.
    IRInst* add2 = Op("add2", OP_ADD_V, Literal("p1", ONE), Value("u"));
    // The sum is the second factor here and the 1.0 its first addend, so the rule has to look in
    // both positions.
    IRInst* mul2 = Op("mul2", OP_MUL_V, Value("v"), add2);
    mul2->SetSourceNeg(2, true);
    Keep(mul2);
    EXPECT_EQ(Simplify(mul2), SIMPLIFY_AGAIN);
    EXPECT_NE(Dump().find("mul2 MULADD_V Rmul2.xyzw <- @v.xyzw, -@u.xyzw, -@v.xyzw uses=1"), std::string::npos)
        << Dump();

    // (s + 2) * w is s * w + 2 * w, whose last term is not a plain read of w.
    IRInst* add3 = Op("add3", OP_ADD_V, Value("s"), Literal("t", TWO));
    IRInst* mul3 = Op("mul3", OP_MUL_V, add3, Value("w"));
    Keep(mul3);
    ExpectUnchanged(mul3, nullptr, "not one");
}

TEST_F(SimplifyArithTest, MulAddOfUnitMultiplierIsAnAdd) {
    IRInst* ma = Op("ma", OP_MULADD_V, Value("x"), Literal("one", ONE));
    ma->SetSourceDef(3, Value("y"), true, tc.compiler());
    Keep(ma);
    EXPECT_EQ(Simplify(ma), SIMPLIFY_AGAIN);
    EXPECT_EQ(Dump(), "ma ADD_V Rma.xyzw <- @x.xyzw, @y.xyzw uses=1 flags=0x1\n");

    IRInst* neg = Op("neg", OP_MULADD_V, Value("u"), Literal("one2", ONE));
    // u * -1.0 + v: the multiplier disappears, so its NEG has to move to u.
    neg->SetSourceNeg(2, true);
    neg->SetSourceDef(3, Value("v"), true, tc.compiler());
    Keep(neg);
    EXPECT_EQ(Simplify(neg), SIMPLIFY_AGAIN);
    EXPECT_NE(Dump().find("neg ADD_V Rneg.xyzw <- -@u.xyzw, @v.xyzw uses=1"), std::string::npos) << Dump();

    // x * 1.0 + 0.5 doubled is left for the output-shift rules.
    IRInst* kept = Op("kept", OP_MULADD_V, Value("w"), Literal("one3", ONE));
    kept->SetSourceDef(3, Literal("half", HALF), true, tc.compiler());
    kept->outputShift = 1;
    Keep(kept);
    ExpectUnchanged(kept, nullptr, "shift 1 with 0.5");
    // With the shift back at 0 the doubled case above no longer applies, which leaves the option
    // as the thing under test.
    tc.options.reset(35);
    kept->outputShift = 0;
    ExpectUnchanged(kept, nullptr, "option 35 off");
}

TEST_F(SimplifyArithTest, HalvedDifferencePlusItsSubtrahendIsAHalvedSum) {
    IRInst* a = Value("a");
    IRInst* b = Value("b");
    IRInst* diff = Op("diff", OP_ADD_V, a, b);
    // (a - b) * 0.5 + b is (a + b) * 0.5: with a = 6 and b = 2 both give 4. The halving becomes
    // the output shift of -1, and the addend must be the very value that was subtracted.
    diff->SetSourceNeg(2, true);
    IRInst* ma = Op("ma", OP_MULADD_V, diff, Literal("half", HALF));
    ma->SetSourceDef(3, b, true, tc.compiler());
    Keep(ma);
    EXPECT_EQ(Simplify(ma), SIMPLIFY_AGAIN);
    EXPECT_EQ(Dump(), "ma ADD_V Rma.xyzw <- @a.xyzw, @b.xyzw shift=-1 uses=1 flags=0x1\n");

    IRInst* c = Value("c");
    IRInst* d = Value("d");
    IRInst* diff2 = Op("diff2", OP_ADD_V, c, d);
    diff2->SetSourceNeg(2, true);
    // (c - d) * 2 + d is 2c - d, which is not a scaled sum of c and d.
    IRInst* ma2 = Op("ma2", OP_MULADD_V, diff2, Literal("two", TWO));
    ma2->SetSourceDef(3, d, true, tc.compiler());
    Keep(ma2);
    ExpectUnchanged(ma2, nullptr, "factor 2.0");
}

TEST_F(SimplifyArithTest, ScalarFactorMovesOutOfADot) {
    tc.options.set(71);
    IRInst* x = Value("x");
    IRInst* s = Value("s");
    IRInst* mul = Op("mul", OP_MUL_V, x, s);
    // One channel of s replicated to all four makes it a scalar common to every term of the dot,
    // so it can be factored out.
    mul->SetSwizzle(2, SC_SWIZZLE_YYYY);
    mul->SetSourceNeg(2, true);
    IRInst* y = Value("y");
    IRInst* dot = Op("dot", OP_DOT3_V, mul, y);
    dot->ops[0].select = SC_MASK_Z;
    dot->SetSwizzle(1, 0x03000102);  // z, y, x of the product
    dot->SetSourceNeg(1, true);
    Keep(dot);
    // The two instructions trade roles: the old product computes the dot and the old dot does the
    // multiply, so readers of the dot still find the result there. With x = (1, 2, 3), s.y = 2 and
    // y = (1, 0, 0), the dot is 6 before; after, it is -3 * -2 = 6.
    EXPECT_EQ(Simplify(dot), SIMPLIFY_AGAIN);
    // -dot(x * -s.y, y) = -s.y * dot(x, -y): the product's NEG goes to y, the factor keeps its own.
    EXPECT_EQ(Dump(),
              "mul DOT3_V Rmul.__z_ <- @x.zyxw, -@y.xyzw uses=1 flags=0x1\n"
              "dot MUL_V Rdot.__z_ <- @mul.__z_, -@s.__y_ uses=1 flags=0x1\n");

    // Two non-replicated factors, or a dot writing two channels: nothing to take out.
    IRInst* both = Op("both", OP_MUL_V, Value("a"), Value("b"));
    IRInst* dot2 = Op("dot2", OP_DOT4_V, both, Value("c"));
    dot2->ops[0].select = SC_MASK_X;
    Keep(dot2);
    ExpectUnchanged(dot2, nullptr, "no scalar factor");
    IRInst* sc = Op("sc", OP_MUL_V, Value("d"), Value("e"));
    sc->SetSwizzle(2, SC_SWIZZLE_XXXX);
    IRInst* dot3 = Op("dot3", OP_DOT4_V, sc, Value("f"));
    // A select byte of 0 writes its channel and 1 leaves it out, x lowest, so this writes x and y.
    dot3->ops[0].select = 0x01010000;
    Keep(dot3);
    ExpectUnchanged(dot3, nullptr, "two channels written");
}

TEST_F(SimplifyArithTest, ProductOfExponentialsIsTheExponentialOfTheSum) {
    tc.options.set(115);
    // Two negated factors cancel, so the multiply itself can become the EXP. With one NEG left, a
    // separate EXP is needed and the multiply turns into a negated move of it.
    for (bool bothNegated : {false, true}) {
        IRInst* a = Value("a");
        IRInst* b = Value("b");
        IRInst* ea = Op("ea", OP_EXP, a);
        IRInst* eb = Op("eb", OP_EXP, b);
        eb->SetSwizzle(1, SC_SWIZZLE_XXXX);
        IRInst* mul = Op("mul", OP_MUL_V, ea, eb);
        mul->SetSourceNeg(2, bothNegated);
        mul->SetSourceNeg(1, true);
        Keep(mul);
        // Inserted instructions take their ids from this counter, so they are named before
        // Simplify creates them; the dump can then refer to them by name. The second name goes
        // unused when both factors are negated.
        int32_t next = tc.InstructionCounter();
        names[next] = "sum";
        names[next + 1] = "exp";
        EXPECT_EQ(Simplify(mul), SIMPLIFY_AGAIN);
        EXPECT_FALSE(ea->IsLive());
        EXPECT_FALSE(eb->IsLive());
        std::string sum = "sum ADD_V R-1.___w <- @a.wwww, @b.xxxx uses=1 flags=0x1\n";
        if (bothNegated) {
            EXPECT_EQ(Dump(), sum + "mul EXP Rmul.xyzw <- @sum.wwww uses=1 flags=0x1\n");
        } else {
            EXPECT_EQ(Dump(), sum + "exp EXP R-1.___w <- @sum.wwww uses=1 flags=0x1\n" +
                                  "mul MOV_V Rmul.xyzw <- -@exp.wwww uses=1 flags=0x1\n");
        }
        body = tc.NewBlock();  // the next case in a block of its own
    }
}

}  // namespace

// a.x * b.y + (a.z * b.w) in channel x: one DOT2ADD_V reading a.xz and b.yw; with the product's
// factors crossed the pairing is the same. A product of another value, or with another NEG, stays.
TEST_F(SimplifyArithTest, MulAddOfTwoProductsBecomesOneDot) {
    tc.options.set(35);
    tc.options.set(116);
    for (bool crossed : {false, true}) {
        IRInst* a = Value("a");
        IRInst* b = Value("b");
        IRInst* mul = crossed ? Op("mul", OP_MUL_V, b, a) : Op("mul", OP_MUL_V, a, b);
        // Crossing swaps the factors and their swizzles together, so the product is a.z * b.w in
        // both passes.
        mul->SetSwizzle(crossed ? 2 : 1, SC_SWIZZLE_ZZZZ);
        mul->SetSwizzle(crossed ? 1 : 2, SC_SWIZZLE_WWWW);
        IRInst* m = Op("m", OP_MULADD_V, a, b);
        m->SetSourceDef(3, mul, true, tc.compiler());
        m->SetSwizzle(2, SC_SWIZZLE_YYYY);
        // The product holds the same number in every channel, so reading it at w serves channel x.
        m->SetSwizzle(3, SC_SWIZZLE_WWWW);
        m->ops[0].select = SC_MASK_X;
        Keep(m);
        EXPECT_EQ(Simplify(m), SIMPLIFY_AGAIN) << crossed;
        EXPECT_EQ(m->Opcode(), OP_DOT2ADD_V);
        // Only the two low bytes are compared, as a two-term dot uses just the first two channels:
        // 0x0200 is x, then z.
        EXPECT_EQ(m->Swizzle(1) & 0xffffu, 0x0200u) << std::hex << m->Swizzle(1);  // x, z
        EXPECT_EQ(m->Swizzle(2) & 0xffffu, 0x0301u) << std::hex << m->Swizzle(2);  // y, w
        EXPECT_FALSE(mul->IsLive());
    }
    IRInst* a = Value("a2");
    IRInst* mul = Op("mul2", OP_MUL_V, Value("c"), Value("d"));
    IRInst* m = Op("m2", OP_MULADD_V, a, Value("e"));
    m->SetSourceDef(3, mul, true, tc.compiler());
    m->ops[0].select = SC_MASK_X;
    Keep(m);
    ExpectUnchanged(m, nullptr, "other values");
    IRInst* negMul = Op("mul3", OP_MUL_V, a, Value("f"));
    // Taking f from the other product makes both products read the same two values, so the NEG set
    // next is the only difference. One dot source has a single NEG for all its channels and cannot
    // supply both a and -a.
    IRInst* m3 = Op("m3", OP_MULADD_V, a, negMul->SourceDef(2));
    negMul->SetSourceNeg(1, true);
    m3->SetSourceDef(3, negMul, true, tc.compiler());
    m3->ops[0].select = SC_MASK_X;
    Keep(m3);
    ExpectUnchanged(m3, nullptr, "-a * f beside a * f");
}

// 2.0 * (3.0 * v) is v * 6.0; 2.0 + (v.y + w) is w + (v.y + 2.0) with the scalar sum in x alone.
TEST_F(SimplifyArithTest, NestedLiteralMovesToTheOtherScalar) {
    tc.options.set(35);
    tc.keepSourceModifiers = false;
    IRInst* v = Value("v");
    IRInst* inner = Op("inner", OP_MUL_V, Literal("three", 0x40400000u), v);
    inner->SetSwizzle(1, SC_SWIZZLE_XXXX);
    IRInst* outer = Op("outer", OP_MUL_V, Literal("two", TWO), inner);
    outer->SetSwizzle(1, SC_SWIZZLE_XXXX);
    Keep(outer);
    // The return value is not checked; the operands below show whether the rule fired.
    Simplify(outer);
    EXPECT_FALSE(inner->IsLive());
    EXPECT_EQ(outer->SourceDef(1), v);
    // An assertion that stops the test, since the next line dereferences this source.
    ASSERT_TRUE(outer->SourceDef(2) && outer->SourceDef(2)->IsLiteralLoad());
    EXPECT_EQ(outer->SourceDef(2)->LiteralValue(0), 0x40c00000u);  // 6.0

    IRInst* w = Value("w");
    IRInst* sum = Op("sum", OP_ADD_V, Value("u"), w);
    // u.y and the 2.0 are both replicated, so their sum fits in one channel while w stays a
    // vector. With u.y = 3 and w = (1, 2, 3, 4), sum.x is 5 and the result (6, 7, 8, 9), the same
    // as 2 + (3 + w).
    sum->SetSwizzle(1, SC_SWIZZLE_YYYY);
    IRInst* add = Op("add", OP_ADD_V, Literal("two2", TWO), sum);
    add->SetSwizzle(1, SC_SWIZZLE_XXXX);
    Keep(add);
    Simplify(add);
    EXPECT_EQ(Line(sum), "sum ADD_V Rsum.x___ <- @u.y___, @two2.x___ uses=1 flags=0x1\n");
    // 0x4000: the chain measurement found the deeper side on source 2.
    EXPECT_EQ(Line(add), "add ADD_V Radd.xyzw <- @w.xyzw, @sum.xxxx uses=1 flags=0x4001\n");
    // The sum now reads a literal created after it, yet must still come before the add that reads
    // it.
    EXPECT_EQ(sum->NextInst(), add);
}
