// Factoring a common multiplicand out of sums: the worked shapes, the cases left alone, and random
// sums of products judged by what they compute.
#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/opt/peep_factor.h"
#include "support/ir_dump.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_verify.h"

namespace {

class Factor : public ::testing::Test {
protected:
    Factor() : b(tc, true) {
        x = b.Input(0);
        a = b.Input(1);
        c = b.Input(2);
    }
    InterpRun Run() {
        InterpRegisters lane = {{{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(0x3fc00000u, 0x40000000u, 0xbf800000u, 0x40400000u)},
                                {{IR_GEN_INPUT_KIND, 1}, InterpVec::Of(0x40a00000u, 0xc0000000u, 0x3f000000u, 0x41200000u)},
                                {{IR_GEN_INPUT_KIND, 2}, InterpVec::Of(0x3e800000u, 0x40e00000u, 0xc1000000u, 0x3f800000u)}};
        return scInterpret(b.cfg, lane);
    }
    // Runs the factoring on x; the export's results before and after must agree.
    bool FactorAndCompare() {
        b.Finish();
        const InterpRun before = Run();
        const bool changed = scPeepFactorCommonMultiplicand(x, b.cfg);
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << scDumpCFG(b.cfg);
        EXPECT_EQ(scCompareRuns(before, Run(), InterpTolerance::Finite), "") << scDumpCFG(b.cfg);
        return changed;
    }
    HarnessCompiler tc;
    IrBuilder b;
    IRInst *x, *a, *c;
};

// x*a + x*c (each product used once) becomes ADD_V(a, c) where the sum stood, then MUL_V(x, sum).
TEST_F(Factor, TwoProductsIntoOneAdd) {
    IRInst* s = b.Op(OP_ADD_V, {b.Op(OP_MUL_V, {x, a}), b.Op(OP_MUL_V, {x, c})});
    IRInst* exp = b.Export(s, 0);
    ASSERT_TRUE(FactorAndCompare());
    EXPECT_EQ(s->Opcode(), OP_ADD_V);
    EXPECT_EQ(s->SourceDef(1), a);
    EXPECT_EQ(s->SourceDef(2), c);
    IRInst* m = s->NextInst();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Opcode(), OP_MUL_V);
    EXPECT_EQ(m->SourceDef(1), x);
    EXPECT_EQ(m->SourceDef(2), s);
    EXPECT_EQ(exp->SourceDef(1), m);
    EXPECT_EQ(b.cfg->factoredSumCount, 1);
}

// -x*a + x*c: the sign of x's operand goes into the sum's operand for a.
TEST_F(Factor, TheSignOfXMovesIntoTheSum) {
    IRInst* p = b.Op(OP_MUL_V, {x, a});
    p->SetSourceNeg(1, true);
    IRInst* s = b.Op(OP_ADD_V, {p, b.Op(OP_MUL_V, {x, c})});
    b.Export(s, 0);
    ASSERT_TRUE(FactorAndCompare());
    EXPECT_EQ(s->SourceDef(1), a);
    EXPECT_TRUE(s->SourceNeg(1));
    EXPECT_FALSE(s->SourceNeg(2));
}

// MULADD_V(x, a, x*c) becomes MUL_V(x, ADD_V(a, c)); the MULADD_V goes.
TEST_F(Factor, AMultiplyAddWithAProductAddend) {
    IRInst* mad = b.Op(OP_MULADD_V, {x, a, b.Op(OP_MUL_V, {x, c})});
    IRInst* exp = b.Export(mad, 0);
    ASSERT_TRUE(FactorAndCompare());
    EXPECT_FALSE(mad->IsLive());
    IRInst* m = exp->SourceDef(1);
    ASSERT_EQ(m->Opcode(), OP_MUL_V);
    IRInst* sum = m->SourceDef(2);
    ASSERT_EQ(sum->Opcode(), OP_ADD_V);
    EXPECT_EQ(sum->SourceDef(1), a);
    EXPECT_EQ(sum->SourceDef(2), c);
}

// Left alone: x read through different selects or with ABS on one side only; one chain alone
// (MULADD_V(x*a, c, d)); a link with saturate, an output shift (its scale would be lost) or two uses.
TEST_F(Factor, ChainsThatDoNotMatchAreLeftAlone) {
    struct Case {
        const char* name;
        void (*edit)(IRInst* p, IRInst* q);
    };
    const Case cases[] = {
        {"selects", [](IRInst* p, IRInst*) { p->SetSwizzle(1, 0x00000000u); }},
        {"abs", [](IRInst* p, IRInst*) { p->SetSourceAbs(1, true); }},
        {"saturate", [](IRInst* p, IRInst*) { p->saturate = 1; }},
        {"shift", [](IRInst* p, IRInst*) { p->outputShift = 1; }},
    };
    for (const Case& k : cases) {
        HarnessCompiler t;
        IrBuilder ib(t, true);
        IRInst* xx = ib.Input(0);
        IRInst* p = ib.Op(OP_MUL_V, {xx, ib.Input(1)});
        IRInst* q = ib.Op(OP_MUL_V, {xx, ib.Input(2)});
        k.edit(p, q);
        ib.Export(ib.Op(OP_ADD_V, {p, q}), 0);
        ib.Finish();
        EXPECT_FALSE(scPeepFactorCommonMultiplicand(xx, ib.cfg)) << k.name;
        EXPECT_TRUE(p->IsLive() && q->IsLive()) << k.name;
    }
    IRInst* p = b.Op(OP_MUL_V, {x, a});
    IRInst* twice = b.Op(OP_MUL_V, {x, c});
    b.Export(b.Op(OP_ADD_V, {p, twice}), 0);
    b.Export(twice, 1);  // a second use
    b.Export(b.Op(OP_MULADD_V, {b.Op(OP_MUL_V, {x, a}), c, a}), 2);
    EXPECT_FALSE(FactorAndCompare());
}

// Random sums: two or three products of x (through a shared select, with random signs) into ADD_V
// or MULADD_V chains; each factoring keeps the result within the finite tolerance.
TEST(FactorHarness, RandomSumsOfProductsKeepTheirResults) {
    HarnessCase hc;
    hc.name = "factor common multiplicand";
    hc.tolerance = InterpTolerance::Finite;
    hc.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
        IRInst* x = b.Input(0);
        const uint32_t select = rng() % 2 ? SC_SWIZZLE_IDENTITY : (rng() % 4) * 0x01010101u;
        auto product = [&](int32_t n) {
            IRInst* p = b.Op(OP_MUL_V, {rng() % 2 ? x : b.Input(n), rng() % 2 ? b.Input(n) : x});
            const int32_t xi = p->SourceDef(1) == x ? 1 : 2;
            p->SetSwizzle(xi, select);
            p->SetSourceNeg(xi, rng() % 2);
            if (p->SourceDef(3 - xi) != x) p->SetSourceNeg(3 - xi, rng() % 2);
            return p;
        };
        IRInst* sum;
        switch (rng() % 3) {
        case 0: sum = b.Op(OP_ADD_V, {product(1), product(2)}); break;
        case 1: sum = b.Op(OP_ADD_V, {b.Op(OP_ADD_V, {product(1), product(2)}), product(3)}); break;
        default: {
            sum = b.Op(OP_MULADD_V, {x, b.Input(1), product(2)});
            sum->SetSwizzle(1, select);
            sum->SetSourceNeg(2, rng() % 2);
        }
        }
        if (rng() % 3 == 0) sum->ops[0].select = 0x01000000u;  // xyz
        b.Export(sum, 0);
        return x;
    };
    hc.transform = [](IRInst* x, CFG* cfg, Compiler*) { return scPeepFactorCommonMultiplicand(x, cfg); };
    HarnessReport r = scRunHarness(hc, 1, 300);
    EXPECT_EQ(r.failure, "");
    EXPECT_GT(r.fired, 100);
}

}  // namespace
