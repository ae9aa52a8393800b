// User lists do not outlive the per-pass arena they were made in.
#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/register_groups.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/compare_kind.h"
#include "sc/opt/value_numbering.h"
#include "sc/opt/value_record.h"
#include "support/ir_gen.h"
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

TEST(UserListsTest, APhaseEndForgetsEveryListMadeSinceTheLastOne) {
    // Phase ends skip the forgetting walk while no list can have been made. Each way below makes a
    // list with the keeping flag clear at the phase end, so only the note taken where the list was
    // made tells the phase end to walk. Two phase ends in a row: the second must see the list made
    // after the first.
    struct Case {
        const char* name;
        void (*make)(IrTestCompiler& tc, CFG* cfg, IRInst* def, IRInst* reader);
    };
    const Case cases[] = {
        {"a reader listed by a source edit while lists are not kept",
         [](IrTestCompiler& tc, CFG*, IRInst* def, IRInst* reader) { reader->SetSourceDef(1, def, true, tc.compiler()); }},
        {"an instruction made while lists are kept, the keeping stopped before the phase end",
         [](IrTestCompiler& tc, CFG* cfg, IRInst*, IRInst* reader) {
             cfg->flags |= CFG_USER_LISTS;
             IRInst* made = tc.NewInst(OP_MOV_V);
             cfg->flags &= ~CFG_USER_LISTS;
             reader->block->InsertBefore(reader, made);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IrTestCompiler tc;
        CFG* cfg = tc.BeginEmptyShader();
        cfg->PrepareBuild();
        cfg->flags |= CFG_SSA;
        IRInst* def = tc.NewInst(OP_MOV_V);
        def->SetOperandRegNumber(0, def->id, RK_R);
        cfg->entryBlock->Append(def);
        for (int phaseEnd = 0; phaseEnd < 2; ++phaseEnd) {
            IRInst* reader = tc.NewInst(OP_MOV_V);
            reader->srcCount = 1;
            cfg->entryBlock->Append(reader);
            c.make(tc, cfg, def, reader);
            bool listed = false;
            for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
                for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) listed |= i->users != nullptr;
            }
            ASSERT_TRUE(listed) << "the case made no list";
            ASSERT_FALSE(cfg->KeepsUserLists());

            cfg->ForgetUserListsIfMade();
            tc.IrPassArena()->Reset();
            for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
                for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) EXPECT_EQ(i->users, nullptr) << "phase end " << phaseEnd;
            }
        }
    }
}

TEST(UserListsTest, APhaseEndForgetsTheFactsABranchRecordedInItsSides) {
    // if (x == 0) records on each side what it knows of x, in the pass arena; the phase end must
    // drop those records too, though no instruction has a list then.
    IrTestCompiler tc;
    IrBuilder b(tc, true);
    IRInst* x = b.Input(0);
    IfHeaderBlock* h = b.BeginIf(CMP_INT_EQ, x, nullptr);
    b.Export(x, 0);
    b.Else();
    b.Export(x, 1);
    b.EndIf();
    b.Finish();
    CFG* cfg = b.cfg;
    scNumberValues(cfg, tc.compiler());
    // The lists the build and the numbering made are forgotten first (the arena is kept: the
    // numbers live in it), so that only the records are left at the phase end.
    cfg->ForgetUserListsIfMade();
    scGetValueRecord(h->condition, 0x03020100u, 0, 0, tc.compiler())->RecordBranchFacts();
    ASSERT_TRUE(h->thenSide->valueRecords && h->elseSide->valueRecords);
    for (Block* bl = cfg->FirstBlock(); bl; bl = cfg->NextBlock(bl)) {
        for (IRInst* i = bl->FirstInst(); i; i = i->NextInst()) ASSERT_EQ(i->users, nullptr);
    }
    ASSERT_FALSE(cfg->KeepsUserLists());

    cfg->ForgetUserListsIfMade();
    tc.IrPassArena()->Reset();
    for (Block* bl = cfg->FirstBlock(); bl; bl = cfg->NextBlock(bl)) EXPECT_EQ(bl->valueRecords, nullptr);
}

}  // namespace
