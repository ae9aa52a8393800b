// Dot products expanded while values are numbered: the shape of the multiply and multiply-add chain,
// and what generated programs compute afterwards.
#include <gtest/gtest.h>

#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "support/ir_dump.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_verify.h"

namespace {

constexpr uint32_t MASK_XY = 0x01010000u, MASK_W = 0x00010101u;

void ExpandOptions(IrTestCompiler& tc) {
    tc.options.set(9);
    tc.options.set(17);
}

// The live instructions of block b between its markers.
std::vector<IRInst*> Body(Block* b) {
    std::vector<IRInst*> out;
    for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
        if (i->IsLive()) out.push_back(i);
    }
    return out;
}

// r = dot4(a, b) written in x, y with saturate: s.w = a.w * b.w; s.w = a.z * b.z + s; s.w = a.y * b.y
// + s; r.xy = sat(a.x * b.x + s). Each factor reads its channel replicated.
TEST(DotExpand, Dot4BecomesAMultiplyAndThreeMultiplyAdds) {
    HarnessCompiler tc;
    ExpandOptions(tc);
    IrBuilder b(tc, false);
    IRInst* x = b.Input(0);
    IRInst* y = b.Input(1);
    IRInst* dot = b.Op(OP_DOT4_V, {x, y});
    dot->ops[0].select = MASK_XY;
    dot->saturate = 1;
    b.Export(b.Op(OP_MOV_V, {dot}), 0);
    b.Finish();
    scBindRegisters(b.cfg);
    Block* body = dot->block;
    b.cfg->BuildSsa();
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << scDumpCFG(b.cfg);
    std::vector<IRInst*> steps;
    for (IRInst* i : Body(body)) {
        if (i->Opcode() == OP_MUL_V || i->Opcode() == OP_MULADD_V) steps.push_back(i);
    }
    ASSERT_EQ(steps.size(), 4u) << scDumpCFG(b.cfg);
    EXPECT_EQ(steps[0]->Opcode(), OP_MUL_V);
    const uint32_t replicated[4] = {0x03030303u, 0x02020202u, 0x01010101u, 0x00000000u};  // w, z, y, x
    for (size_t k = 0; k < 4; ++k) {
        IRInst* s = steps[k];
        if (k > 0) {
            EXPECT_EQ(s->Opcode(), OP_MULADD_V) << k;
            EXPECT_EQ(s->SourceDef(3), steps[k - 1]) << k;
            EXPECT_EQ(s->Swizzle(3), 0x03030303u) << k;
        }
        EXPECT_EQ(s->Swizzle(1), replicated[k]) << k;
        EXPECT_EQ(s->Swizzle(2), replicated[k]) << k;
        const bool last = k == 3;
        EXPECT_EQ(s->ops[0].select, last ? MASK_XY : MASK_W) << k;
        EXPECT_EQ(s->saturate, last ? 1 : 0) << k;
    }
}

// dot2add(a, b, -c): s.w = a.y * b.y + (-c.z); r = a.x * b.x + s.
TEST(DotExpand, Dot2AddStartsFromTheNegatedAddend) {
    HarnessCompiler tc;
    ExpandOptions(tc);
    IrBuilder b(tc, false);
    IRInst* x = b.Input(0);
    IRInst* y = b.Input(1);
    IRInst* z = b.Input(2);
    IRInst* dot = b.Op(OP_DOT2ADD_V, {x, y, z});
    dot->SetSourceNeg(3, true);
    b.Export(b.Op(OP_MOV_V, {dot}), 0);
    b.Finish();
    scBindRegisters(b.cfg);
    Block* body = dot->block;
    b.cfg->BuildSsa();
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << scDumpCFG(b.cfg);
    std::vector<IRInst*> steps;
    for (IRInst* i : Body(body)) {
        if (i->Opcode() == OP_MULADD_V) steps.push_back(i);
    }
    ASSERT_EQ(steps.size(), 2u) << scDumpCFG(b.cfg);
    EXPECT_EQ(steps[0]->Swizzle(1), 0x01010101u);
    EXPECT_EQ(steps[0]->Swizzle(3), 0x02020202u);
    EXPECT_TRUE(steps[0]->SourceNeg(3));
    EXPECT_EQ(steps[0]->ops[0].select, MASK_W);
    EXPECT_EQ(steps[1]->SourceDef(3), steps[0]);
    EXPECT_EQ(steps[1]->Swizzle(1), 0x00000000u);
    EXPECT_FALSE(steps[1]->SourceNeg(3));
}

// Generated programs renamed with the expansion (and the simplifier): the sums round once per step
// instead of once; both runs evaluate dot products in those steps, so the results agree within the
// finite tolerance, after SSA destruction too. No denormal inputs or literals: a product
// underflowing in its own step can leave a zero sum that a select tests exactly.
TEST(DotExpand, GeneratedProgramsKeepTheirResults) {
    for (bool destroy : {false, true}) {
        HarnessCase c;
        c.name = destroy ? "dot expansion + replace" : "dot expansion";
        c.ssa = false;
        c.after = destroy ? HarnessCase::After::Register : HarnessCase::After::Value;
        c.keepsDefined = true;
        c.tolerance = InterpTolerance::Finite;
        c.normalInputs = true;
        c.dotSteps = true;
        c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
            IrGenOptions o;
            o.integers = false;  // a sum rounded otherwise, read as integer bits, is any value
            o.denormals = false;
            scGenerateInto(b, rng(), o);
            scBindRegisters(b.cfg);
            return nullptr;
        };
        c.transform = [destroy](IRInst*, CFG* cfg, Compiler* compiler) {
            auto* tc = static_cast<IrTestCompiler*>(scIRContext(compiler));
            for (uint32_t n : {7u, 8u, 9u, 11u, 16u, 17u}) tc->options.set(n);
            cfg->BuildSsa();
            if (destroy) {
                EXPECT_TRUE(cfg->PhiReplace());
                scNameSourcesByDefinition(cfg);
            }
            return true;
        };
        HarnessReport r = scRunHarness(c, 1, 500);
        EXPECT_EQ(r.failure, "");
        // A DOT2ADD_V of literal factors expands into multiply-adds whose literal product is rounded
        // before the addend is added; the square of the sum, near 3.1e6, is a store address through
        // FLT_TO_INT and ANDi: one the rounding leaves open.
        r = scRunHarness(c, 79850, 1);
        EXPECT_EQ(r.failure, "");
        // MIN_V(x, -x) of a clamped x becomes -x: -0.0 where MIN_V gives +0.0 for x = +0.0. A select
        // on a condition not known then picks between |-0.0| and -0.0, one zero either way.
        r = scRunHarness(c, 107658, 1);
        EXPECT_EQ(r.failure, "");
    }
}

}  // namespace
