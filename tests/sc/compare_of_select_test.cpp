// The compare-of-select fold.
#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_verify.h"

namespace {

// Checks the fold that turns 0 >= R(x - y), where R gives 0 or 1, into a direct compare of x and
// y. BuildShape makes the unfolded program from one row of the shape table. One test runs randomly
// chosen rows through the harness, and the other checks the exact opcode and operands for chosen
// rows, including one that must stay unfolded. Rows are picked by index, so their order matters.
constexpr uint32_t F_ZERO = 0x00000000u, F_ONE = 0x3f800000u;

struct Shape {
    int32_t opcode;
    uint32_t a, b;  // literal sources other than T (0xffffffff: none)
    int32_t t;
    bool absT;
};

// The seven 0/1 forms, T = x - y at source t.
constexpr Shape kShapes[] = {
    {OP_CNDE_V, F_ZERO, F_ONE, 1, false},  {OP_CNDE_V, F_ONE, F_ZERO, 1, false},
    {OP_SETGT_V, F_ZERO, 0xffffffffu, 1, true}, {OP_SETGT_V, F_ZERO, 0xffffffffu, 2, false},
    {OP_CNDGE_V, F_ZERO, F_ONE, 1, false}, {OP_SETGT_V, F_ZERO, 0xffffffffu, 1, false},
    {OP_CNDGT_V, F_ONE, F_ZERO, 1, false},
};

// SETGE_V(0.0, R(x - y)); answers the SETGE_V.
IRInst* BuildShape(IrBuilder& b, const Shape& shape, uint32_t xs, uint32_t ys, IRInst** select = nullptr,
                   IRInst** sub = nullptr) {
    IRInst* x = b.Input(0);
    IRInst* y = b.Input(1);
    IRInst* d = b.Op(OP_ADD_V, {x, y});
    d->SetSwizzle(1, xs);
    d->SetSwizzle(2, ys);
    // The negated source turns the ADD_V into x - y.
    d->SetSourceNeg(2, true);
    IRInst* lits[2] = {shape.a != 0xffffffffu ? b.Literal(shape.a) : nullptr,
                       shape.b != 0xffffffffu ? b.Literal(shape.b) : nullptr};
    IRInst* r = b.Op(shape.opcode, {});
    int32_t next = 0;
    const int32_t n = shape.opcode == OP_SETGT_V ? 2 : 3;
    for (int32_t i = 1; i <= n; ++i) {
        // next advances only for sources other than T, so literals fill the remaining places in
        // order: t = 2 gives 0 > x - y. SETGT_V takes a single literal, so the null lits[1] is
        // never passed.
        b.Source(r, i, i == shape.t ? d : lits[next++], SC_SWIZZLE_IDENTITY, false, i == shape.t && shape.absT);
    }
    IRInst* ge = b.Op(OP_SETGE_V, {b.Literal(F_ZERO), r});
    b.Export(ge, 0);
    if (select) *select = r;
    if (sub) *sub = d;
    return ge;
}

TEST(CompareOfSelect, EveryFormKeepsWhatTheProgramComputes) {
    HarnessCase c;
    c.name = "compare of select";
    c.tolerance = InterpTolerance::Finite;  // x - y of specials compares otherwise than x and y
    c.build = [](IrBuilder& b, std::mt19937& rng) {
        const Shape& shape = kShapes[rng() % 7];
        auto swizzle = [&rng]() {
            uint32_t s = 0;
            // One byte per channel, each 0 to 3: picks of 3, 0, 1, 2 give 0x02010003.
            for (uint32_t ch = 0; ch < 4; ++ch) s |= (rng() % 4) << (8 * ch);
            return s;
        };
        return BuildShape(b, shape, swizzle(), swizzle());
    };
    c.transform = [](IRInst* ge, CFG* cfg, Compiler*) {
        const IRInst* select = ge->SourceDef(2);
        ge->FoldCompareOfSelect(nullptr, 0, cfg);
        // The fold rewrites ge in place, so a new source 2 shows that it fired.
        return ge->SourceDef(2) != select;
    };
    HarnessReport r = scRunHarness(c, 1, 300);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.fired, 300);  // every form folds
}

TEST(CompareOfSelect, WorkedForms) {
    {
        // SETGE_V(0, CNDE_V(x - y, 0, 1)) -> SETE_V(x, y)
        HarnessCompiler tc;
        IrBuilder b(tc, true);
        IRInst* sel = nullptr;
        IRInst* ge = BuildShape(b, kShapes[0], SC_SWIZZLE_IDENTITY, SC_SWIZZLE_IDENTITY, &sel);
        b.Finish();
        ge->FoldCompareOfSelect(nullptr, 0, b.cfg);
        EXPECT_EQ(ge->Opcode(), OP_SETE_V);
        EXPECT_EQ(ge->SourceDef(1)->Operand(1).number, 0);  // x: the move of input 0
        EXPECT_EQ(ge->SourceDef(2)->Operand(1).number, 1);
        // A negation left over from the subtraction would compare x with -y.
        EXPECT_FALSE(ge->SourceNeg(2));
        EXPECT_FALSE(sel->IsLive());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    }
    {
        // SETGE_V(0, SETGT_V(x - y, 0)) -> SETGE_V(y, x)
        HarnessCompiler tc;
        IrBuilder b(tc, true);
        // R is 1 when x > y, so 0 >= R holds when y >= x, which swaps the operands. With x = 1 and
        // y = 2, R is 0 and both forms are true.
        IRInst* ge = BuildShape(b, kShapes[5], SC_SWIZZLE_IDENTITY, SC_SWIZZLE_IDENTITY);
        b.Finish();
        ge->FoldCompareOfSelect(nullptr, 0, b.cfg);
        EXPECT_EQ(ge->Opcode(), OP_SETGE_V);
        EXPECT_EQ(ge->SourceDef(1)->Operand(1).number, 1);
        EXPECT_EQ(ge->SourceDef(2)->Operand(1).number, 0);
    }
    {
        // A saturated or shifted subtraction is not x - y: no fold.
        HarnessCompiler tc;
        IrBuilder b(tc, true);
        IRInst* sub = nullptr;
        IRInst* ge = BuildShape(b, kShapes[0], SC_SWIZZLE_IDENTITY, SC_SWIZZLE_IDENTITY, nullptr, &sub);
        // Clamping loses the sign: x = 1 and y = 2 give 0 instead of -1, so CNDE_V would take them
        // as equal.
        sub->saturate = 1;
        b.Finish();
        ge->FoldCompareOfSelect(nullptr, 0, b.cfg);
        EXPECT_EQ(ge->Opcode(), OP_SETGE_V);
        EXPECT_EQ(ge->SourceDef(2)->Opcode(), OP_CNDE_V);
    }
}

}  // namespace
