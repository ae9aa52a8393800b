// Scalar-operand reassociation before scheduling: trees of ADD_V or MUL_V that combine vectors with
// replicated scalars combine the scalars first in w, on a unit whose vector half bounds the block.
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/target/sched_model.h"
#include "sc/target/scheduler.h"
#include "sc/target/target.h"
#include "support/ir_dump.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_test_compiler.h"

namespace {

constexpr WriteMask kXyz = 0x01000000;

// The older pixel unit's halves: w-only instructions issue on the scalar half, the rest on the
// vector half.
class HalvesModel final : public SchedModel {
public:
    using SchedModel::SchedModel;
    bool CanJoinGroup(IRInst*) override { return true; }
    void PlaceInGroup(IRInst*) override {}
    int32_t IssueClass(IRInst* inst) override {
        return inst->ops[0].select == SC_MASK_W ? SCHED_SCALAR : SCHED_VECTOR;
    }
};

class ReassociateTest : public ::testing::Test {
protected:
    void SetUp() override {
        tc.BeginShader(CFG_SSA);
        block = tc.NewBlock();
        other = tc.NewBlock();
        tc.ownTarget.outputShiftMin = -3;
        tc.ownTarget.outputShiftMax = 3;
        model = new (tc.IrPassArena()->Alloc(sizeof(HalvesModel))) HalvesModel(tc.compiler());
        a = Outside();
        b = Outside();
        s = Outside();
    }
    IRInst* Outside() {
        IRInst* v = tc.NewInst(OP_MOV_V);
        v->SetOperandRegNumber(0, nextReg++, RK_R);
        other->Append(v);
        return v;
    }
    // op(x, y) writing mask; the swizzles are the sources' own (identity unless given).
    IRInst* Op(int32_t opcode, WriteMask mask, IRInst* x, uint32_t sx, IRInst* y, uint32_t sy) {
        IRInst* inst = tc.NewInst(opcode);
        inst->SetOperandRegNumber(0, nextReg++, RK_R);
        inst->ops[0].select = mask;
        int32_t i = 1;
        for (auto [d, sw] : {std::pair{x, sx}, std::pair{y, sy}}) {
            inst->SetOperandRegNumber(i, d->ops[0].number, RK_R);
            inst->SetSwizzle(i, sw);
            scRepointSource(inst, i++, d, tc.cfg(), tc.compiler());
        }
        block->Append(inst);
        return inst;
    }
    // A value the next block reads.
    IRInst* Exported(IRInst* inst) {
        IRInst* use = tc.NewInst(OP_MOV_V);
        use->SetOperandRegNumber(0, nextReg++, RK_R);
        use->SetOperandRegNumber(1, inst->ops[0].number, RK_R);
        use->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        scRepointSource(use, 1, inst, tc.cfg(), tc.compiler());
        other->Append(use);
        return inst;
    }
    // Independent vector work, so that the vector half bounds the block and its chains do not.
    void Filler(int32_t n) {
        for (int32_t k = 0; k < n; ++k) Exported(Op(OP_ADD_V, SC_MASK_ALL, a, SC_SWIZZLE_IDENTITY, b, SC_SWIZZLE_IDENTITY));
    }
    void Run() {
        Scheduler sched(tc.compiler(), tc.cfg(), model, &policy);
        sched.ReassociateScalars();
    }
    // The w-only instructions of the block, in order.
    std::vector<IRInst*> ScalarOps() {
        std::vector<IRInst*> out;
        for (IRInst* i = block->FirstInst(); i; i = i->NextInst()) {
            if (i->IsLive() && i->Kind() != OPK_EXIT && i->ops[0].select == SC_MASK_W) out.push_back(i);
        }
        return out;
    }
    static uint32_t OnlyW(uint32_t c) { return c << 24 | 0x00040404u; }

    IrTestCompiler tc;
    SchedPolicy policy;
    HalvesModel* model = nullptr;
    Block* block = nullptr;
    Block* other = nullptr;
    IRInst* a = nullptr;
    IRInst* b = nullptr;
    IRInst* s = nullptr;
    int32_t nextReg = 1;
};

// (a * s.x) * s.y written to xyz: one w-only MUL_V s.y * s.x, and the root a * that.wwww; the
// inner product goes.
TEST_F(ReassociateTest, ProductWithTwoScalarsMultipliesTheScalarsFirst) {
    IRInst* inner = Op(OP_MUL_V, kXyz, a, SC_SWIZZLE_IDENTITY, s, SC_SWIZZLE_XXXX);
    IRInst* root = Exported(Op(OP_MUL_V, kXyz, inner, SC_SWIZZLE_IDENTITY, s, SC_SWIZZLE_YYYY));
    Filler(3);
    Run();
    EXPECT_FALSE(inner->IsLive());
    const std::vector<IRInst*> scalars = ScalarOps();
    ASSERT_EQ(scalars.size(), 1u);
    IRInst* x = scalars[0];
    EXPECT_EQ(x->Opcode(), OP_MUL_V);
    EXPECT_EQ(x->SourceDef(1), s);
    EXPECT_EQ(x->Swizzle(1), OnlyW(1)) << "the root's scalar, s.y";
    EXPECT_EQ(x->SourceDef(2), s);
    EXPECT_EQ(x->Swizzle(2), OnlyW(0));
    EXPECT_EQ(x->NextInst(), root);
    EXPECT_EQ(root->SourceDef(1), a);
    EXPECT_EQ(root->Swizzle(1), SC_SWIZZLE_IDENTITY);
    EXPECT_EQ(root->SourceDef(2), x);
    EXPECT_EQ(root->Swizzle(2), SC_SWIZZLE_WWWW);
    EXPECT_EQ(x->UseCount(tc.cfg()->useEpoch), 1);
    EXPECT_EQ(s->UseCount(tc.cfg()->useEpoch), 2);
}

// (a + s.x) + (b + s.y): the root becomes V + S.wwww with V = a + b (a copy of the root reading the
// inner sums' vector operands) and S = s.y + s.x in w.
TEST_F(ReassociateTest, SumOfTwoMixedSumsAddsTheVectorsAndTheScalarsApart) {
    IRInst* left = Op(OP_ADD_V, SC_MASK_ALL, a, SC_SWIZZLE_IDENTITY, s, SC_SWIZZLE_XXXX);
    IRInst* right = Op(OP_ADD_V, SC_MASK_ALL, b, SC_SWIZZLE_IDENTITY, s, SC_SWIZZLE_YYYY);
    IRInst* root = Exported(Op(OP_ADD_V, kXyz, left, SC_SWIZZLE_IDENTITY, right, SC_SWIZZLE_IDENTITY));
    Filler(3);
    Run();
    EXPECT_FALSE(left->IsLive());
    EXPECT_FALSE(right->IsLive());
    IRInst* v = root->SourceDef(1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Opcode(), OP_ADD_V);
    EXPECT_EQ(v->ops[0].select, kXyz) << "the root's mask";
    EXPECT_EQ(v->SourceDef(1), a);
    EXPECT_EQ(v->SourceDef(2), b);
    IRInst* sum = root->SourceDef(2);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->ops[0].select, SC_MASK_W);
    EXPECT_EQ(root->Swizzle(2), 0x04030303u) << "w read, the unwritten channel's select cleared";
    EXPECT_EQ(sum->Swizzle(1), OnlyW(1));
    EXPECT_EQ(sum->Swizzle(2), OnlyW(0));
}

// Three scalars: the two deepest pair first, the root's scalar then joins their result.
TEST_F(ReassociateTest, ThreeScalarsPairTheLastTwoFirst) {
    IRInst* n1 = Op(OP_MUL_V, SC_MASK_ALL, a, SC_SWIZZLE_IDENTITY, s, SC_SWIZZLE_XXXX);
    IRInst* n2 = Op(OP_MUL_V, SC_MASK_ALL, n1, SC_SWIZZLE_IDENTITY, s, SC_SWIZZLE_YYYY);
    IRInst* root = Exported(Op(OP_MUL_V, SC_MASK_ALL, n2, SC_SWIZZLE_IDENTITY, s, SC_SWIZZLE_ZZZZ));
    Filler(4);
    Run();
    const std::vector<IRInst*> scalars = ScalarOps();
    ASSERT_EQ(scalars.size(), 2u);
    EXPECT_EQ(scalars[0]->Swizzle(1), OnlyW(1)) << "n2's s.y";
    EXPECT_EQ(scalars[0]->Swizzle(2), OnlyW(0)) << "n1's s.x";
    EXPECT_EQ(scalars[1]->SourceDef(1), scalars[0]);
    EXPECT_EQ(scalars[1]->Swizzle(2), OnlyW(2)) << "the root's s.z";
    EXPECT_EQ(root->SourceDef(1), a);
    EXPECT_EQ(root->SourceDef(2), scalars[1]);
    EXPECT_FALSE(n1->IsLive());
    EXPECT_FALSE(n2->IsLive());
}

// Left alone: a block whose chain is as long as its cycle estimate; a single node with one scalar;
// an ADD_V read with ABS or carrying an output shift (a root of its own); products whose output
// shifts (3 + 3) would not fit the one new instruction (at most 3).
TEST_F(ReassociateTest, TreesThatDoNotQualifyStayAsTheyAre) {
    enum Shape { LatencyBound, Single, AbsRead, Shifted, ShiftCarry };
    for (Shape shape : {LatencyBound, Single, AbsRead, Shifted, ShiftCarry}) {
        SetUp();
        IRInst* root = nullptr;
        if (shape == Single) {
            root = Exported(Op(OP_MUL_V, SC_MASK_ALL, a, SC_SWIZZLE_IDENTITY, s, SC_SWIZZLE_XXXX));
        } else if (shape == ShiftCarry) {
            IRInst* l = Op(OP_MUL_V, SC_MASK_ALL, a, SC_SWIZZLE_IDENTITY, s, SC_SWIZZLE_XXXX);
            IRInst* r = Op(OP_MUL_V, SC_MASK_ALL, b, SC_SWIZZLE_IDENTITY, s, SC_SWIZZLE_YYYY);
            l->outputShift = r->outputShift = 3;
            root = Exported(Op(OP_MUL_V, SC_MASK_ALL, l, SC_SWIZZLE_IDENTITY, r, SC_SWIZZLE_IDENTITY));
        } else {
            IRInst* inner = Op(OP_ADD_V, SC_MASK_ALL, a, SC_SWIZZLE_IDENTITY, s, SC_SWIZZLE_XXXX);
            if (shape == Shifted) inner->outputShift = 1;
            root = Exported(Op(OP_ADD_V, SC_MASK_ALL, inner, SC_SWIZZLE_IDENTITY, s, SC_SWIZZLE_YYYY));
            if (shape == AbsRead) root->SetSourceAbs(1, true);
        }
        (void)root;
        if (shape != LatencyBound) Filler(4);
        const std::string before = scDumpCFG(tc.cfg());
        Run();
        EXPECT_EQ(scDumpCFG(tc.cfg()), before) << shape;
    }
}

// Random programs compute the same after the pass (up to the rounding a reassociation changes).
bool Reassociate(IRInst*, CFG* cfg, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    auto* tc = static_cast<IrTestCompiler*>(ctx);
    tc->ownTarget.outputShiftMin = -3;
    tc->ownTarget.outputShiftMax = 3;
    Arena* arena = ctx->IrPassArena();
    auto* model = new (arena->Alloc(sizeof(HalvesModel))) HalvesModel(compiler);
    SchedPolicy policy;
    const std::string before = scDumpCFG(cfg);
    Scheduler sched(compiler, cfg, model, &policy);
    sched.ReassociateScalars();
    return scDumpCFG(cfg) != before;
}

// A random tree of one opcode over the inputs: each node reads a subtree or an input, and often a
// replicated channel of an input, with random negations, absolute values, output shifts and masks;
// beside it independent vector work.
IRInst* RandomTree(IrBuilder& b, std::mt19937& rng, int32_t opcode, int32_t depth) {
    auto pick = [&](int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
    IRInst* inst = b.Op(opcode, {});
    for (int32_t i = 1; i <= 2; ++i) {
        const bool scalar = pick(3) != 0 && (i == 2 || pick(2) == 0);
        if (!scalar && depth > 0 && pick(4) != 0) {
            IRInst* sub = RandomTree(b, rng, opcode, depth - 1);
            b.Source(inst, i, sub, SC_SWIZZLE_IDENTITY, pick(4) == 0, pick(6) == 0);
        } else {
            const uint32_t sw = scalar ? static_cast<uint32_t>(pick(4)) * 0x01010101u : SC_SWIZZLE_IDENTITY;
            b.Source(inst, i, b.Input(pick(IR_GEN_INPUTS)), sw, pick(4) == 0, pick(6) == 0);
        }
    }
    // Inner nodes follow their reader into the block: move this one after its sources' trees.
    inst->Unlink();
    inst->prev = inst->next = nullptr;
    inst->block = nullptr;
    b.current->Append(inst);
    if (opcode == OP_MUL_V && pick(3) == 0) inst->outputShift = pick(3) - 1;
    inst->ops[0].select = pick(3) == 0 ? kXyz : SC_MASK_ALL;
    return inst;
}

TEST(ReassociateHarness, RandomTreesComputeTheSame) {
    HarnessCase pass = {"scalar reassociation",
                        [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
                            const int32_t opcode = rng() % 2 ? OP_ADD_V : OP_MUL_V;
                            b.Export(RandomTree(b, rng, opcode, 3), 0);
                            for (int32_t k = 0; k < 6; ++k) b.Export(b.Op(OP_ADD_V, {b.Input(k % 4), b.Input(1)}), k + 1);
                            return nullptr;
                        },
                        Reassociate, InterpTolerance::Finite};
    HarnessReport r = scRunHarness(pass, 1, 300);
    EXPECT_EQ(r.failure, "");
    EXPECT_GT(r.fired, 100) << "most trees have scalars to combine";
}

}  // namespace
