// Interpolant forwarding on the flow graph: which instructions hand their users to the interpolant.
#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "support/ir_test_compiler.h"

namespace {

// Builds one block where four instructions read an interpolant and others read their results, then
// checks which of those readers ForwardInterpolants redirects to the interpolant itself. Build
// makes the same program for whatever flags it is given and returns its instructions by role, so
// the tests differ only in the kind of shader. The plain move and the SMI product serve as
// controls that must keep their readers.
struct Program {
    IRInst* interp;
    IRInst* mul;          // MUL_V interp * K literal
    IRInst* sat;          // saturating MOV_V of interp
    IRInst* plainMove;    // MOV_V of interp: not forwarded
    IRInst* smiMul;       // MUL_V interp * SMI literal: not forwarded
    IRInst* mulUser;      // reads mul in both sources
    IRInst* mulUser2;     // reads mul in source 1
    IRInst* satUser;      // reads sat in source 1 and the literal in source 2
    IRInst* plainUser;
    IRInst* smiUser;
};

class ForwardInterpolantsTest : public ::testing::Test {
protected:
    // Sources are linked with the user-list argument set, matching CFG_USER_LISTS in Build, since
    // the test compares user lists as well as use counts. A null source is left unset, as for the
    // interpolant load.
    IRInst* Place(Block* b, int32_t opcode, IRInst* s1, IRInst* s2 = nullptr) {
        IRInst* inst = tc.NewInst(opcode);
        if (s1) inst->SetSourceDef(1, s1, true, tc.compiler());
        if (s2) inst->SetSourceDef(2, s2, true, tc.compiler());
        b->Append(inst);
        return inst;
    }
    Program Build(uint32_t cfgFlags) {
        cfg = tc.BeginShader(cfgFlags | CFG_USER_LISTS);
        Block* b = tc.NewBlock();
        Program p{};
        IRInst* k = tc.IntLiteral(0x3F800000u);
        IRInst* smi = tc.IntLiteral(1, 1, 1, 1, RK_SMI, 0);
        p.interp = Place(b, OP_IR_LOAD_INTERP, nullptr);
        p.mul = Place(b, OP_MUL_V, k, p.interp);  // the literal first: either order counts
        p.sat = Place(b, OP_MOV_V, p.interp);
        p.sat->saturate = 1;
        p.plainMove = Place(b, OP_MOV_V, p.interp);
        p.smiMul = Place(b, OP_MUL_V, p.interp, smi);
        p.mulUser = Place(b, OP_ADD_V, p.mul, p.mul);
        p.mulUser2 = Place(b, OP_MOV_V, p.mul);
        // The literal in source 2 must survive when source 1 is redirected, which shows that
        // operands are replaced one by one.
        p.satUser = Place(b, OP_ADD_V, p.sat, k);
        p.plainUser = Place(b, OP_MOV_V, p.plainMove);
        p.smiUser = Place(b, OP_MOV_V, p.smiMul);
        return p;
    }
    IrTestCompiler tc;
    CFG* cfg = nullptr;
};

TEST_F(ForwardInterpolantsTest, UsersOfScaledAndSaturatedInterpolantsReadTheInterpolant) {
    Program p = Build(CFG_PIXEL);
    const int32_t interpUses = p.interp->UseCount(cfg->useEpoch);
    cfg->ForwardInterpolants();

    EXPECT_EQ(p.mulUser->SourceDef(1), p.interp);
    EXPECT_EQ(p.mulUser->SourceDef(2), p.interp);
    EXPECT_EQ(p.mulUser2->SourceDef(1), p.interp);
    EXPECT_EQ(p.satUser->SourceDef(1), p.interp);
    EXPECT_NE(p.satUser->SourceDef(2), p.interp) << "only the operands that read the instruction";
    for (IRInst* forwarded : {p.mul, p.sat}) {
        EXPECT_TRUE(forwarded->IsLive()) << "the instruction stays";
        EXPECT_TRUE(forwarded->users->IsEmpty());
        EXPECT_EQ(forwarded->UseCount(cfg->useEpoch), 0);
    }
    // Four instructions read the interpolant at first, and all four still do, because the bypassed
    // ones stay in place. The redirected operands add four more: two in mulUser, one in mulUser2
    // and one in satUser, making eight.
    EXPECT_EQ(p.interp->UseCount(cfg->useEpoch), interpUses + 4);
    EXPECT_EQ(p.interp->users->Count(), static_cast<uint32_t>(interpUses + 4));

    EXPECT_EQ(p.plainUser->SourceDef(1), p.plainMove) << "a plain move is no forwarding point";
    EXPECT_EQ(p.smiUser->SourceDef(1), p.smiMul) << "nor a product with an SMI literal";
}

TEST_F(ForwardInterpolantsTest, OnlyPixelPrograms) {
    // The last value has the pixel bit as well as the vertex bit, so testing for the pixel bit
    // alone would wrongly forward there.
    for (uint32_t flags : {0u, static_cast<uint32_t>(CFG_VERTEX), static_cast<uint32_t>(CFG_PIXEL | CFG_VERTEX)}) {
        Program p = Build(flags);
        cfg->ForwardInterpolants();
        EXPECT_EQ(p.mulUser->SourceDef(1), p.mul) << flags;
        EXPECT_EQ(p.satUser->SourceDef(1), p.sat) << flags;
    }
}

}  // namespace
