// The predicate compare's rules on hand-built ifs: what each leaves, beyond the harness table's
// check that the branch taken does not change.
#include <gtest/gtest.h>

#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/opt/simplify_cmp2.h"
#include "support/ir_dump.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_verify.h"

namespace {

constexpr uint32_t ONE = 0x3f800000u, TWO = 0x40000000u, MINUS_ONE = 0xbf800000u;

struct Cmp2Case {
    HarnessCompiler tc;
    IrBuilder b{tc, true};
    IRInst* If(int32_t kind, IRInst* x, IRInst* y) {
        IfHeaderBlock* h = b.BeginIf(kind, x, y);
        b.Export(b.Input(0), 0);
        b.EndIf();
        b.Finish();
        return h->condition;
    }
};

// CMP2(CNDGE_V(c, 2.0, -1.0), 1.0, >): 2 > 1 holds, -1 > 1 does not, so the compare is c >= 0.
// CNDGT_V(c, 2.0, 1.5) in CNDGE_V form is CNDGE_V(-c, 1.5, 2.0); both outcomes hold, so the
// compare reads its first literal, 1.5. That form is taken only for a condition known to be a
// number (here the literal (1.0, -1.0, 0.0, 2.0)): for an input, which may be a NaN, CNDGT_V gives
// 1.5 where the form would give 2.0, and the rule leaves both instructions as they are.
// CMP2(CNDGE_V(c, -1.0, 2.0), 1.0, >): only the second literal's outcome holds, which would read
// as c < 0; a NaN c fails that while the select gives it 2.0 (2 > 1 holds), so the rule leaves an
// input condition alone and rewrites only a literal one, (-1.0, 1.0, 0.0, 2.0): c < 0.
TEST(SimplifyCmp2, CompareOfSelectOfLiterals) {
    for (bool literalCondition : {false, true}) {
        Cmp2Case t;
        IRInst* c = literalCondition ? t.b.Literal(MINUS_ONE, ONE, 0u, TWO) : t.b.Input(1);
        IRInst* sel = t.b.Op(OP_CNDGE_V, {c, t.b.Literal(MINUS_ONE), t.b.Literal(TWO)});
        IRInst* cmp = t.If(CMP_GT, sel, t.b.Literal(ONE));
        EXPECT_EQ(scCompareOfConstantSelect(cmp, t.tc.compiler()), literalCondition);
        EXPECT_EQ(cmp->SourceDef(1), literalCondition ? c : sel);
        EXPECT_EQ(scCompareKind(cmp), literalCondition ? CMP_LT : CMP_GT);
    }
    {
        Cmp2Case t;
        IRInst* c = t.b.Input(1);
        IRInst* sel = t.b.Op(OP_CNDGE_V, {c, t.b.Literal(TWO), t.b.Literal(MINUS_ONE)});
        IRInst* cmp = t.If(CMP_GT, sel, t.b.Literal(ONE));
        EXPECT_TRUE(scCompareOfConstantSelect(cmp, t.tc.compiler()));
        EXPECT_TRUE(scVerifyIR(t.b.cfg).empty());
        EXPECT_EQ(cmp->SourceDef(1), c);
        EXPECT_EQ(scCompareKind(cmp), CMP_GE);
        ASSERT_TRUE(cmp->SourceDef(2)->IsLiteralLoad());
        EXPECT_EQ(cmp->SourceDef(2)->LiteralValue(0), 0u);
        EXPECT_FALSE(sel->IsLive());
    }
    {
        Cmp2Case t;
        IRInst* cond = t.b.Literal(ONE, MINUS_ONE, 0u, TWO);
        IRInst* sel = t.b.Op(OP_CNDGT_V, {cond, t.b.Literal(TWO), t.b.Literal(0x3fc00000u)});
        IRInst* cmp = t.If(CMP_GT, sel, t.b.Literal(ONE));
        EXPECT_TRUE(scCompareOfConstantSelect(cmp, t.tc.compiler()));
        ASSERT_TRUE(cmp->SourceDef(1)->IsLiteralLoad());
        EXPECT_EQ(cmp->SourceDef(1)->LiteralValue(0), 0x3fc00000u);
        EXPECT_EQ(scCompareKind(cmp), CMP_GT);
    }
    {
        Cmp2Case t;
        IRInst* sel = t.b.Op(OP_CNDGT_V, {t.b.Input(1), t.b.Literal(TWO), t.b.Literal(0x3fc00000u)});
        IRInst* cmp = t.If(CMP_GT, sel, t.b.Literal(ONE));
        EXPECT_FALSE(scCompareOfConstantSelect(cmp, t.tc.compiler()));
        EXPECT_EQ(sel->Opcode(), OP_CNDGT_V);
        EXPECT_EQ(cmp->SourceDef(1), sel);
        EXPECT_EQ(scCompareKind(cmp), CMP_GT);
    }
}

// l <= 0 with l = a + b read once: l computes -a - b and the compare becomes >= with l setting the
// predicate; read twice, a negated move in the block before sets it instead.
TEST(SimplifyCmp2, CompareWithZeroLetsTheValueSetThePredicate) {
    for (bool shared : {false, true}) {
        Cmp2Case t;
        IRInst* l = t.b.Op(OP_ADD_V, {t.b.Input(1), t.b.Input(2)});
        if (shared) t.b.Export(l, 1);
        IRInst* cmp = t.If(CMP_LE, l, t.b.Literal(0u));
        ASSERT_EQ(cmp->desc->Simplify(nullptr, 0, cmp, t.tc.compiler()), SIMPLIFY_CHANGED) << shared;
        EXPECT_TRUE(scVerifyIR(t.b.cfg).empty()) << scJoinMessages(scVerifyIR(t.b.cfg));
        EXPECT_EQ(scCompareKind(cmp), CMP_GE);
        IRInst* setter = cmp->SourceDef(1);
        EXPECT_TRUE(setter->TestFlag(IRF_PREDICATED));
        EXPECT_EQ(setter->predicateKind, CMP_GE);
        if (!shared) {
            EXPECT_EQ(setter, l);
            EXPECT_TRUE(l->SourceNeg(1) && l->SourceNeg(2));
        } else {
            EXPECT_EQ(setter->Opcode(), OP_MOV_V);
            EXPECT_TRUE(setter->SourceNeg(1));
            EXPECT_EQ(setter->SourceDef(1), l);
            EXPECT_EQ(setter->block, l->block);
            EXPECT_FALSE(l->SourceNeg(1));
        }
        // Once in that form nothing is left to do.
        EXPECT_EQ(cmp->desc->Simplify(nullptr, 0, cmp, t.tc.compiler()), 0u);
    }
}

// a > b becomes b - a < 0, computed in the block before. With a the literal (2.0, NaN, inf, inf)
// read at x (a finite 2.0) and b an input read at z, the two are read in different channels and the
// difference is taken at w; with a an input read at x and b the literal (inf, NaN, 2.0, inf) read
// at z (one value, 2.0), the literal is read in a's channel, x, and so is the difference.
// Two inputs stay compared as they are: a = b = inf makes b - a a NaN, which fails < 0 where
// inf >= inf holds; nor is the difference taken against an infinite literal (read at x).
TEST(SimplifyCmp2, CompareOfTwoValuesComparesTheirDifference) {
    constexpr uint32_t INF = 0x7f800000u, NAN_BITS = 0x7fc00000u;
    for (const bool literalFirst : {true, false}) {
        SCOPED_TRACE(literalFirst);
        Cmp2Case t;
        IRInst* a = literalFirst ? t.b.Literal(TWO, NAN_BITS, INF, INF) : t.b.Input(1);
        IRInst* bv = literalFirst ? t.b.Input(2) : t.b.Literal(INF, NAN_BITS, TWO, INF);
        IRInst* cmp = t.If(CMP_GT, a, bv);
        cmp->SetSwizzle(2, 0x02020202u);
        ASSERT_TRUE(scPredicateOfDifference(cmp, t.tc.compiler()));
        EXPECT_TRUE(scVerifyIR(t.b.cfg).empty());
        IRInst* d = cmp->SourceDef(1);
        EXPECT_EQ(d->Opcode(), OP_ADD_V);
        EXPECT_EQ(d->block, (literalFirst ? bv : a)->block);  // the block before the if, the input's
        const std::string at = literalFirst ? "___w" : "x___";
        EXPECT_EQ(scDumpInst(d, t.b.cfg->useEpoch).substr(scDumpInst(d, t.b.cfg->useEpoch).find("ADD_V")),
                  "ADD_V R-1." + at + " <- -@" + std::to_string(a->id) + "." + (literalFirst ? "___x" : "x___") +
                      ", @" + std::to_string(bv->id) + ".zzzz uses=1 flags=0x2000001");
        EXPECT_EQ(cmp->Swizzle(1), literalFirst ? 0x03030303u : 0x00000000u);
        EXPECT_EQ(scCompareKind(cmp), CMP_LT);
        EXPECT_EQ(d->predicateKind, CMP_LT);
    }
    for (const uint32_t swizzle : {0x00000000u, 0x02020202u}) {
        Cmp2Case u;
        IRInst* x = u.b.Input(1);
        IRInst* y = swizzle == 0 ? u.b.Literal(INF, NAN_BITS, TWO, INF) : u.b.Input(2);
        IRInst* c = u.If(CMP_GE, x, y);
        c->SetSwizzle(2, swizzle);
        const std::string before = scDumpCFG(u.b.cfg);
        EXPECT_FALSE(scPredicateOfDifference(c, u.tc.compiler())) << swizzle;
        EXPECT_EQ(scDumpCFG(u.b.cfg), before);
    }
}

}  // namespace
