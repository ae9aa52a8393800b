// The register-pressure reordering of blocks before scheduling: bottom-up placement by key
// (registers an operand tree needs minus the cost of holding the result), and the order of exports
// kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "support/ir_dump.h"
#include "support/ir_harness.h"
#include "support/ir_test_compiler.h"

namespace {

class PressureReorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        tc.BeginShader();
        block = tc.NewBlock();
        other = tc.NewBlock();
        outside = Add(other, OP_MOV_V, RK_R, {});
    }
    IRInst* Add(Block* b, int32_t opcode, int32_t kind, std::initializer_list<IRInst*> srcs) {
        IRInst* inst = tc.NewInst(opcode);
        inst->SetOperandRegNumber(0, nextReg++, kind);
        inst->ops[0].select = SC_MASK_ALL;
        int32_t i = 1;
        for (IRInst* d : srcs) {
            inst->StoreSourceDef(i, d, tc.compiler());
            inst->SetOperandRegNumber(i, d->ops[0].number, d->DestKind());
            inst->SetSwizzle(i++, SC_SWIZZLE_IDENTITY);
        }
        b->Append(inst);
        return inst;
    }
    IRInst* Add(int32_t opcode, std::initializer_list<IRInst*> srcs) { return Add(block, opcode, RK_R, srcs); }
    IRInst* Export(IRInst* value) { return Add(block, OP_EXPORT_V, RK_EC, {value}); }
    std::vector<IRInst*> Order() {
        std::vector<IRInst*> out;
        for (IRInst* i = block->FirstInst(); i && i != block->exitMarker; i = i->NextInst()) out.push_back(i);
        return out;
    }

    IrTestCompiler tc;
    Block* block = nullptr;
    Block* other = nullptr;
    IRInst* outside = nullptr;
    int32_t nextReg = 1;
};

// Worked by hand. Keys: a 0 (reads only an outside value, nobody reads it); c, d need 0 and each has
// one user, weight 1: key -1; b reads c and d: acc = 0 + 1 = 1, then 1 + 1 = 2, key 2. Roots a, b
// seed the region as [a, b]; a (smallest) is placed last, then b before it; b's sources c, d
// become ready and, equal keys, d goes ahead of c and is placed first: c, d, b, a.
TEST_F(PressureReorderTest, DeepTreesGoFirstAndEqualKeysKeepTheirOrder) {
    IRInst* a = Add(OP_ADD_V, {outside, outside});
    IRInst* c = Add(OP_ADD_V, {outside, outside});
    IRInst* d = Add(OP_MUL_V, {outside, outside});
    IRInst* b = Add(OP_MUL_V, {c, d});
    tc.cfg()->ReorderForPressure();
    EXPECT_EQ(Order(), (std::vector<IRInst*>{c, d, b, a}));
    for (IRInst* i : {a, b, c, d}) EXPECT_EQ(i->block, block);

    // Two roots of equal key: the later one is placed first, so the order stays.
    Block* second = tc.NewBlock();
    IRInst* x = Add(second, OP_ADD_V, RK_R, {outside, outside});
    IRInst* y = Add(second, OP_MUL_V, RK_R, {outside, outside});
    tc.cfg()->ReorderBlockForPressure(second);
    EXPECT_EQ(second->FirstInst(), x);
    EXPECT_EQ(x->NextInst(), y);
}

// Without the kept order the export of the deeper value (key 1) would go ahead of the export of
// the outside value (key 0). Exports keep the program's order; values still move around them.
TEST_F(PressureReorderTest, ExportsKeepTheirOrder) {
    IRInst* e1 = Export(outside);
    IRInst* c = Add(OP_ADD_V, {outside, outside});
    IRInst* e2 = Export(c);
    tc.cfg()->ReorderForPressure();
    const std::vector<IRInst*> order = Order();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.back(), e2);
    EXPECT_LT(std::find(order.begin(), order.end(), e1) - order.begin(),
              std::find(order.begin(), order.end(), e2) - order.begin());
    EXPECT_LT(std::find(order.begin(), order.end(), c) - order.begin(), 2);
}

// Over random programs every block, reordered, computes what it computed before, exports and
// stores in the same order.
TEST(PressureReorderHarness, RandomProgramsComputeTheSameAfterReordering) {
    HarnessCase pass = {"pressure reordering",
                        [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
                            scGenerateInto(b, rng());
                            return nullptr;
                        },
                        [](IRInst*, CFG* cfg, Compiler*) {
                            const std::string before = scDumpCFG(cfg);
                            cfg->ReorderForPressure();
                            return scDumpCFG(cfg) != before;
                        },
                        InterpTolerance::Exact};
    HarnessReport r = scRunHarness(pass, 1, 150);
    EXPECT_EQ(r.failure, "");
    EXPECT_GT(r.fired, 50);
}

}  // namespace
