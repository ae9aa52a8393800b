#include <gtest/gtest.h>

#include <string>

#include "sc/opt/simplify_compare.h"
#include "sc/simplify_fixture.h"

namespace {

constexpr uint32_t ONE = 0x3f800000u;
constexpr uint32_t MINUS_TWO = 0xc0000000u;
constexpr uint32_t TWO = 0x40000000u;
constexpr uint32_t PLUS_INF = 0x7f800000u, MINUS_INF = 0xff800000u, QNAN = 0x7fc00000u;

class SimplifyCompareTest : public SimplifyFixture {
protected:
    void SetUp() override {
        SimplifyFixture::SetUp();
        for (uint32_t n : {117u, 119u, 124u}) tc.options.set(n);
    }
    void ExpectUnchanged(IRInst* inst, const char* what) {
        std::string before = Dump();
        EXPECT_EQ(Simplify(inst), 0u) << what;
        EXPECT_EQ(Dump(), before) << what;
    }
    IRInst* Select(const char* name, int32_t opcode, IRInst* c, IRInst* b, IRInst* d) {
        IRInst* i = Op(name, opcode, c, b);
        i->SetSourceDef(3, d, true, tc.compiler());
        Keep(i);
        return i;
    }
};

TEST_F(SimplifyCompareTest, KillOfASumAgainstZeroComparesTheAddends) {
    IRInst* a = Value("a");
    IRInst* b = Value("b");
    IRInst* add = Op("add", OP_ADD_V, a, b);
    IRInst* kill = Op("kill", OP_KILLGT_V, add, Literal("zero", 0));
    kill->ops[0].select = SC_MASK_NONE;
    EXPECT_EQ(Simplify(kill), SIMPLIFY_AGAIN);
    EXPECT_EQ(Dump(), "kill KILLGT_V Rkill.____ <- @a.xyzw, -@b.xyzw uses=0 flags=0x11\n");

    // 0 > -(c + d) is c > -d; 0 > c + d is -c > d.
    struct Case {
        bool negatedRead;
        const char* expected;
    };
    const Case cases[] = {
        {true, "kill2 KILLGE_V Rkill2.____ <- @c.yyyy, -@d.yyyy uses=0 flags=0x11\n"},
        {false, "kill2 KILLGE_V Rkill2.____ <- -@c.yyyy, @d.yyyy uses=0 flags=0x11\n"},
    };
    for (const Case& k : cases) {
        IRInst* add2 = Op("add2", OP_ADD_V, Value("c"), Value("d"));
        IRInst* kill2 = Op("kill2", OP_KILLGE_V, Literal("z2", 0), add2);
        kill2->ops[0].select = SC_MASK_NONE;
        kill2->SetSwizzle(2, SC_SWIZZLE_YYYY);
        kill2->SetSourceNeg(2, k.negatedRead);
        EXPECT_EQ(Simplify(kill2), SIMPLIFY_AGAIN);
        EXPECT_EQ(Line(kill2), k.expected);
    }
}

TEST_F(SimplifyCompareTest, KillsThatStay) {
    IRInst* add = Op("add", OP_ADD_V, Value("a"), Value("b"));
    IRInst* negZero = Op("k1", OP_KILLGT_V, add, Literal("nz", 0x80000000u));
    negZero->ops[0].select = SC_MASK_NONE;
    ExpectUnchanged(negZero, "-0.0");
    IRInst* sat = Op("sat", OP_ADD_V, Value("c"), Value("d"));
    sat->saturate = 1;
    IRInst* k2 = Op("k2", OP_KILLGT_V, sat, Literal("z", 0));
    k2->ops[0].select = SC_MASK_NONE;
    ExpectUnchanged(k2, "saturated sum");
    tc.options.reset(117);
    IRInst* k3 = Op("k3", OP_KILLNE_V, Op("add3", OP_ADD_V, Value("e"), Value("f")), Literal("z3", 0));
    k3->ops[0].select = SC_MASK_NONE;
    ExpectUnchanged(k3, "option 117 off");
}

TEST_F(SimplifyCompareTest, SelectOfAConstantConditionIsAMove) {
    IRInst* b = Value("b");
    IRInst* d = Value("d");
    IRInst* lit = tc.IntLiteral(0, ONE, MINUS_TWO, 0);
    names[lit->id] = "lit";
    IRInst* sel = Select("sel", OP_CNDGE_V, lit, b, d);
    sel->SetSwizzle(1, 0x02020202);  // -2.0 everywhere
    sel->SetSourceAbs(1, true);      // |-2.0| >= 0: b
    sel->SetSwizzle(2, SC_SWIZZLE_WWWW);
    EXPECT_EQ(Simplify(sel), SIMPLIFY_AGAIN);
    EXPECT_NE(Dump().find("sel MOV_V Rsel.xyzw <- @b.wwww uses=1"), std::string::npos) << Dump();
    EXPECT_FALSE(d->IsLive());  // its one reader went
    EXPECT_FALSE(lit->IsLive());

    // CNDE_V of (0, 1, ...) picks differently per channel: stays.
    IRInst* lit2 = tc.IntLiteral(0, ONE, MINUS_TWO, 0);
    names[lit2->id] = "lit2";
    IRInst* mixed = Select("mixed", OP_CNDE_V, lit2, Value("u"), Value("v"));
    tc.options.reset(125);
    tc.options.reset(126);
    ExpectUnchanged(mixed, "channels disagree");
    // Written x only: 0 == 0 picks the second source.
    mixed->ops[0].select = SC_MASK_X;
    EXPECT_EQ(Simplify(mixed), SIMPLIFY_AGAIN);
    EXPECT_NE(Dump().find("mixed MOV_V Rmixed.x___ <- @u.xyzw uses=1"), std::string::npos) << Dump();
}

// CNDE_V(c, b, d) is CNDGE_V(-|c|, b, d) for every c (a NaN picks d in both). CNDGT_V(c, e, f) is
// CNDGE_V(-c, f, e) only for a number c: a NaN c picks f where the other form picks e. So CNDGT_V
// takes the form only when its condition is a literal that is not a NaN in any written channel.
TEST_F(SimplifyCompareTest, CndeAndCndgtTakeTheCndgeForm) {
    IRInst* c = Value("c");
    IRInst* cnde = Select("cnde", OP_CNDE_V, c, Value("b"), Value("d"));
    IRInst* cndgt = Select("cndgt", OP_CNDGT_V, c, Value("e"), Value("f"));
    ExpectUnchanged(cnde, "options 125 and 126 off");
    tc.options.set(126);
    EXPECT_EQ(Simplify(cnde), SIMPLIFY_AGAIN);
    ExpectUnchanged(cndgt, "a condition of no known value may be a NaN");
    EXPECT_EQ(Dump(),
              "cnde CNDGE_V Rcnde.xyzw <- -|@c.xyzw|, @b.xyzw, @d.xyzw uses=1 flags=0x1\n"
              "cndgt CNDGT_V Rcndgt.xyzw <- @c.xyzw, @e.xyzw, @f.xyzw uses=1 flags=0x1\n");
    EXPECT_EQ(Simplify(cnde), 0u);  // CNDGE_V has no further rule here

    // The literal (1.0, -2.0, NaN, 0.0): x and y pick differently, so the constant-condition rule
    // leaves the select, and they hold numbers; z holds a NaN.
    IRInst* lit = tc.IntLiteral(ONE, MINUS_TWO, 0x7fc00000u, 0);
    names[lit->id] = "lit";
    IRInst* known = Select("known", OP_CNDGT_V, lit, Value("g"), Value("h"));
    ExpectUnchanged(known, "z reads the NaN");
    known->ops[0].select = 0x01010000;  // x and y
    EXPECT_EQ(Simplify(known), SIMPLIFY_AGAIN);
    EXPECT_EQ(Line(known), "known CNDGE_V Rknown.xy__ <- -@lit.xyzw, @h.xyzw, @g.xyzw uses=1 flags=0x1\n");
}

TEST_F(SimplifyCompareTest, CompareBecomesASelectOfTheDifference) {
    struct Case {
        int32_t opcode;
        const char* diff;  // the inserted ADD_V's sources
        const char* select;
    };
    const Case cases[] = {
        {OP_SETGE_V, "@a.xyzw, -@b.xyzw", "@diff.xy__, @one.xy__, @zero.xy__"},
        {OP_SETGT_V, "@b.xyzw, -@a.xyzw", "@diff.xy__, @zero.xy__, @one.xy__"},
        {OP_SETE_V, "@a.xyzw, -@b.xyzw", "-|@diff.xy__|, @one.xy__, @zero.xy__"},
        {OP_SETGT, "@b.xyzw, -@a.xyzw", "@diff.xy__, @zero.xy__, @one.xy__"},
        {OP_SETNE_V, "@a.xyzw, -@b.xyzw", "-|@diff.xy__|, @zero.xy__, @one.xy__"},
    };
    for (const Case& k : cases) {
        // Two numbers (2.0 and +inf): a - b has the sign that answers every compare.
        IRInst* a = Literal("a", TWO);
        IRInst* b = Literal("b", PLUS_INF);
        IRInst* set = Op("set", k.opcode, a, b);
        set->ops[0].select = 0x01010000;  // x and y
        Keep(set);
        int32_t next = tc.InstructionCounter();
        names[next] = "one";
        names[next + 1] = "zero";
        names[next + 2] = "diff";
        EXPECT_EQ(Simplify(set), SIMPLIFY_AGAIN);
        ASSERT_EQ(set->SourceDef(1)->id, next + 2);
        EXPECT_EQ(Line(set->SourceDef(1)), std::string("diff ADD_V R-1.xy__ <- ") + k.diff + " uses=1 flags=0x1\n");
        EXPECT_EQ(Line(set), std::string("set CNDGE_V Rset.xy__ <- ") + k.select + " uses=1 flags=0x1\n");
    }
    // The difference does not answer the compare when an operand may be a NaN (NaN > b is false,
    // NaN >= 0 too, so SETGT_V's select would give 1.0) or when both are infinite (+inf - +inf is a
    // NaN where +inf == +inf; two infinities are left alone whatever their signs): those compares
    // stay, in each of the four forms.
    struct Stays {
        uint32_t a, b;
        const char* what;
    };
    const Stays stays[] = {
        {QNAN, ONE, "NaN first"},          {ONE, QNAN, "NaN second"},
        {PLUS_INF, PLUS_INF, "+inf, +inf"}, {MINUS_INF, MINUS_INF, "-inf, -inf"},
        {PLUS_INF, MINUS_INF, "+inf, -inf"},
    };
    for (int32_t op : {OP_SETE_V, OP_SETGT_V, OP_SETGE_V, OP_SETNE_V}) {
        for (const Stays& k : stays) {
            IRInst* set = Op("stays", op, Literal("p", k.a), Literal("q", k.b));
            Keep(set);
            ExpectUnchanged(set, k.what);
        }
        IRInst* value = Op("value", op, Value("v"), Literal("r", ONE));
        Keep(value);
        ExpectUnchanged(value, "a value of no known class");
    }
    // The scalar compare against zero has one source: left alone.
    IRInst* scalar = Op("scalar", OP_SETE, Value("s"));
    Keep(scalar);
    ExpectUnchanged(scalar, "one-source SETE");
}

TEST_F(SimplifyCompareTest, LodFetchAtLodZeroTakesTheZeroLodForm) {
    struct Case {
        int32_t opcode, zeroLod;
        uint32_t lodBits;
        bool hardware;
        bool fires;
    };
    const Case cases[] = {
        {OP_SAMPLE_L, OP_SAMPLE_LZ, 0x80000000u, true, true},
        {OP_FETCHTEXTURELOD, OP_SAMPLE_LZ, 0, true, true},
        {OP_Sample_l_ca, OP_Sample_lz_ca, 0, true, true},
        {OP_SAMPLE_L, OP_SAMPLE_LZ, 0, false, false},  // no zero-LOD instruction on the unit
        {OP_SAMPLE_L, OP_SAMPLE_LZ, ONE, true, false},
    };
    for (const Case& k : cases) {
        tc.hardwareOpcode = k.hardware ? k.zeroLod : -1;
        IRInst* coords = Op("coords", OP_MOV_V, tc.IntLiteral(ONE, ONE, k.lodBits, ONE));
        IRInst* fetch = Op("fetch", k.opcode, coords);
        fetch->SetSwizzle(1, 0x02010100);  // w reads the z literal
        Keep(fetch);
        std::string before = Dump();
        EXPECT_EQ(Simplify(fetch), k.fires ? SIMPLIFY_AGAIN : 0u) << k.opcode;
        if (k.fires) {
            EXPECT_EQ(fetch->Opcode(), k.zeroLod);
            EXPECT_EQ(fetch->Swizzle(1), 0x04010100u);
        } else {
            EXPECT_EQ(Dump(), before);
        }
    }
}

// v >= 0 ? v : -v is |v|; v >= 0 ? -v : v is -|v|; -v >= 0 ? v : -v is -|v|. The values may be
// two presubtracts of the same sources.
TEST_F(SimplifyCompareTest, SelectOfAValueAndItsNegationIsItsMagnitude) {
    tc.options.set(122);
    struct Case {
        bool neg1, neg2, neg3;
        bool presubs;
        const char* expected;  // the move's read
    };
    const Case cases[] = {
        {false, false, true, false, "|@v.xyzw|"},
        {false, true, false, false, "-|@v.xyzw|"},
        {true, false, true, false, "-|@v.xyzw|"},
        {true, true, false, true, "|@v.xyzw|"},
    };
    for (const Case& k : cases) {
        // Two numbers (2.0 and +inf): a - b has the sign that answers every compare.
        IRInst* a = Literal("a", TWO);
        IRInst* b = Literal("b", PLUS_INF);
        IRInst* v = k.presubs ? Op("v", OP_IR_PRESUB_ADD, a, b) : Value("v");
        IRInst* v2 = k.presubs ? Op("v2", OP_IR_PRESUB_ADD, a, b) : v;
        IRInst* sel = Op("sel", OP_CNDGE_V, v, v2);
        sel->SetSourceDef(3, v, true, tc.compiler());
        sel->SetSourceNeg(1, k.neg1);
        sel->SetSourceNeg(2, k.neg2);
        sel->SetSourceNeg(3, k.neg3);
        Keep(sel);
        EXPECT_EQ(Simplify(sel), SIMPLIFY_AGAIN) << k.expected;
        EXPECT_EQ(Line(sel), std::string("sel MOV_V Rsel.xyzw <- ") + k.expected + " uses=1 flags=0x1\n");
    }
    // ABS on a read: CNDGE_V(v, |v|, -|v|) is v itself, not a magnitude.
    IRInst* v = Value("v");
    IRInst* sel = Op("sel", OP_CNDGE_V, v, v);
    sel->SetSourceDef(3, v, true, tc.compiler());
    sel->SetSourceAbs(2, true);
    sel->SetSourceAbs(3, true);
    sel->SetSourceNeg(3, true);
    Keep(sel);
    ExpectUnchanged(sel, "ABS on the values");
}

}  // namespace

// CNDGE_V(0.5 - x, a, b) picks a for x <= 0.5; IR_CND05_V(x, b, a) picks b only for x > 0.5.
TEST_F(SimplifyCompareTest, SelectOnAHalfThresholdBecomesTheHalfSelect) {
    tc.options.set(125);
    IRInst* x = Value("x");
    IRInst* add = Op("add", OP_ADD_V, x, Literal("half", 0x3f000000u));
    add->SetSourceNeg(1, true);
    add->SetSwizzle(1, SC_SWIZZLE_YYYY);
    IRInst* sel = Select("sel", OP_CNDGE_V, add, Value("a"), Value("b"));
    EXPECT_EQ(Simplify(sel), SIMPLIFY_AGAIN);
    EXPECT_EQ(Line(sel), "sel IR_CND05_V Rsel.xyzw <- @x.yyyy, @b.xyzw, @a.xyzw uses=1 flags=0x1\n");
    EXPECT_FALSE(add->IsLive());

    // -(x - 0.5) is the same threshold; x + 0.5, -x - 0.5 and |x| are not.
    struct Case {
        const char* name;
        bool negX, negHalf, negCond, absX;
        bool fires;
    };
    const Case cases[] = {
        {"-(x - 0.5)", false, true, true, false, true},
        {"x + 0.5", false, false, false, false, false},
        {"-x - 0.5", true, true, false, false, false},
        {"0.5 - |x|", true, false, false, true, false},
    };
    for (const Case& k : cases) {
        IRInst* add2 = Op("add2", OP_ADD_V, Value("y"), Literal("h2", 0x3f000000u));
        add2->SetSourceNeg(1, k.negX);
        add2->SetSourceAbs(1, k.absX);
        add2->SetSourceNeg(2, k.negHalf);
        IRInst* sel2 = Select("sel2", OP_CNDGE_V, add2, Value("c"), Value("d"));
        sel2->SetSourceNeg(1, k.negCond);
        if (k.fires) {
            EXPECT_EQ(Simplify(sel2), SIMPLIFY_AGAIN) << k.name;
            EXPECT_EQ(sel2->Opcode(), OP_IR_CND05_V) << k.name;
        } else {
            ExpectUnchanged(sel2, k.name);
        }
    }
    // Outside SSA form the condition's register may be rewritten between the two.
    cfg->flags &= ~CFG_SSA;
    IRInst* add3 = Op("add3", OP_ADD_V, Value("z"), Literal("h3", 0x3f000000u));
    add3->SetSourceNeg(1, true);
    ExpectUnchanged(Select("sel3", OP_CNDGE_V, add3, Value("e"), Value("f")), "register form");
    cfg->flags |= CFG_SSA;
}
