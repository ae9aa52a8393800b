// User lists do not outlive the per-pass arena they were made in.
#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/register_groups.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "support/ir_test_compiler.h"

namespace {

TEST(UserListsTest, AMergeAfterThePassArenaIsResetTouchesNoFreedList) {
    // Two ring exports at rows 4 and 5 made while user lists were kept (the inner optimisations
    // on); the pass arena is then reset, and the ring-export merge removes and rewires them.
    IrTestCompiler tc;
    tc.options.set(107);
    CFG* cfg = tc.BeginEmptyShader(CFG_GEOMETRY);
    cfg->PrepareBuild();
    cfg->flags |= CFG_SSA | CFG_USER_LISTS;
    Block* body = tc.NewBlock();
    auto value = [&] {
        IRInst* v = tc.NewInst(OP_MOV_V);
        v->SetOperandRegNumber(0, v->id, RK_R);
        cfg->entryBlock->Append(v);
        return v;
    };
    IRInst* address = value();
    for (uint32_t row : {4u, 5u}) {
        IRInst* e = tc.NewInst(OP_EXPORT_RING);
        e->SetOperandRegNumber(0, 0, RK_MEM);
        body->Append(e);
        e->srcCount = 2;
        e->SetSourceFromInst(1, value(), cfg, tc.compiler());
        e->SetSourceFromInst(2, address, cfg, tc.compiler());
        e->payload[PW_MEM_OFFSET] = row;
    }
    ASSERT_NE(address->users, nullptr);

    cfg->ForgetUserLists();
    tc.IrPassArena()->Reset();
    EXPECT_FALSE(cfg->KeepsUserLists());
    EXPECT_EQ(address->users, nullptr);

    auto* groups = new (tc.IrPassArena()) GrowArray(tc.IrPassArena(), 2);
    cfg->MergeRingExports(groups);  // the sanitizer build catches a freed list read here
    EXPECT_EQ(groups->Count(), 1u);
}

}  // namespace
