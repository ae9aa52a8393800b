// Fixtures for the list scheduler over hand-built blocks: a block under test and another block
// whose values it reads or that reads its values, with the unified model's scheduler over them.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/bundle_sched_model.h"
#include "sc/target/issue_groups.h"
#include "sc/target/sched_model.h"
#include "sc/target/scheduler.h"
#include "support/ir_test_compiler.h"

namespace kivtest {

// An instruction appended to in: its destination a temporary numbered by its id writing mask,
// its sources the definitions srcs in order, each read through swizzle.
inline IRInst* AppendOp(IrTestCompiler& tc, Block* in, int32_t opcode, uint32_t mask, std::initializer_list<IRInst*> srcs,
                        uint32_t swizzle) {
    IRInst* i = tc.NewInst(opcode);
    i->SetOperandRegNumber(0, i->id, RK_R);
    i->ops[0].select = mask;
    int32_t k = 1;
    for (IRInst* d : srcs) {
        i->SetSourceDef(k, d, true, tc.compiler());
        i->SetSwizzle(k++, swizzle);
    }
    in->Append(i);
    return i;
}

// The unified model's scheduler over a block under test and another block; temporaries are
// numbered 1, 2, ... in the order made and read through x.
class UnifiedSchedBlocks : public ::testing::Test {
protected:
    // A new shader with its two blocks; options may be set before MakeScheduler.
    void BeginBlocks(uint32_t cfgFlags) {
        tc.BeginShader(cfgFlags);
        block = tc.NewBlock();
        other = tc.NewBlock();
    }
    // The model (made anew when asked) and the scheduler, and `outside`, a value of the other
    // block that the block under test reads.
    void MakeScheduler(bool newModel = true) {
        if (newModel) model = new (tc.IrPassArena()->Alloc(sizeof(BundleSchedModel))) BundleSchedModel(tc.compiler());
        sched = new (tc.IrPassArena()->Alloc(sizeof(Scheduler))) Scheduler(tc.compiler(), tc.cfg(), model, &policy);
        outside = Add(other, OP_MOV_V, SC_MASK_ALL, {});
        outside->SetFlag(5);  // live into the block under test
    }
    IRInst* Add(Block* b, int32_t opcode, WriteMask mask, std::initializer_list<IRInst*> srcs) {
        IRInst* inst = tc.NewInst(opcode);
        inst->SetOperandRegNumber(0, nextReg++, RK_R);
        inst->ops[0].select = mask;
        int32_t i = 1;
        for (IRInst* d : srcs) {
            inst->StoreSourceDef(i, d, tc.compiler());
            inst->SetOperandRegNumber(i, d->ops[0].number, d->DestKind());
            inst->SetSwizzle(i++, SC_SWIZZLE_XXXX);
        }
        b->Append(inst);
        return inst;
    }
    IRInst* Add(int32_t opcode, WriteMask mask, std::initializer_list<IRInst*> srcs) {
        return Add(block, opcode, mask, srcs);
    }
    // A value the next block reads (so it is live across blocks).
    IRInst* Exported(IRInst* inst) {
        Add(other, OP_MOV_V, SC_MASK_ALL, {inst});
        return inst;
    }
    // The block's instructions in order, and their groups as group numbers (0, 1, ...).
    std::vector<IRInst*> Order() {
        std::vector<IRInst*> out;
        for (IRInst* i = block->FirstInst(); i && i->Kind() != OPK_EXIT; i = i->NextInst()) out.push_back(i);
        return out;
    }
    std::vector<int32_t> Groups() {
        std::vector<int32_t> out;
        int32_t g = 0;
        for (IRInst* i : Order()) {
            out.push_back(g);
            if (!i->TestFlag(IRF_JOINED)) ++g;
        }
        return out;
    }
    int32_t Run() {
        return tc.UnderRecovery([&] { ASSERT_TRUE(sched->Run()); });
    }

    IrTestCompiler tc;
    UnifiedSchedPolicy policy;
    Block* block = nullptr;
    Block* other = nullptr;
    BundleSchedModel* model = nullptr;
    Scheduler* sched = nullptr;
    IRInst* outside = nullptr;
    int32_t nextReg = 1;
};

}  // namespace kivtest
