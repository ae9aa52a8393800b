// Exports settled while the flow graph is built, and literal scales folded into output shifts.
#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"

namespace {

// Builds small flow graphs by hand and checks what the graph does to exports and literal moves: a
// default colour export, a clamp before a depth export, a position export filled up to four
// channels, and a scale factor turned into an output shift. Begin starts a fresh graph, then a
// test runs a CFG method and reads the resulting operands back, with Channel looking literals up
// through the swizzle. The constants are the float bit patterns of 1.0, 2.0, 4.0 and 3.0.
constexpr uint32_t kOne = 0x3f800000u, kTwo = 0x40000000u, kFour = 0x40800000u, kThree = 0x40400000u;

class ExportsTest : public ::testing::Test {
protected:
    void Begin(uint32_t flags) {
        cfg = tc.BeginEmptyShader(flags);
        cfg->PrepareBuild();
        body = tc.NewBlock();
    }
    // The literal channel that source k of i reads for channel c.
    static uint32_t Channel(const IRInst* i, int32_t k, int32_t c) {
        // A source without a linked definition falls back to the first definition of its register.
        // When neither exists the result is 0xDEAD, which matches no value expected here, so the
        // check fails instead of reading through null.
        const IRInst* lit = i->SourceDef(k);
        if (!lit) lit = i->Operand(k).reg ? i->Operand(k).reg->FirstDef() : nullptr;
        return lit ? lit->LiteralValue(i->SwizzleByte(k, c)) : 0xDEADu;
    }
    IrTestCompiler tc;
    CFG* cfg = nullptr;
    Block* body = nullptr;
};

TEST_F(ExportsTest, APixelShaderWithoutExportsExportsZeroToTheFirstColour) {
    Begin(CFG_PIXEL);
    cfg->AddDefaultColorExport();
    IRInst* e = cfg->colorExport;
    ASSERT_NE(e, nullptr);
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_EQ(e->Opcode(), OP_EXPORT_V);
    EXPECT_EQ(e->block, cfg->exitBlock);
    EXPECT_EQ(e->DestKind(), RK_EC);
    EXPECT_EQ(e->ops[0].number, 0);
    EXPECT_EQ(e->Operand(0).select, SC_MASK_ALL);
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(Channel(e, 1, c), 0u) << c;
    EXPECT_EQ(e->payload[PW_INPUT_WORD_A], 10u);

    // A shader that writes depth keeps what it has.
    Begin(CFG_PIXEL);
    // This instruction stands in no block and has no operands; setting depthExport alone must be
    // enough to hold back the default colour.
    IRInst* depth = tc.NewInst(OP_EXPORT_V);
    cfg->depthExport = depth;
    cfg->AddDefaultColorExport();
    EXPECT_EQ(cfg->colorExport, nullptr);
}

TEST_F(ExportsTest, TheDepthExportReadsItsValueClampedIntoTheUnitsRange) {
    Begin(CFG_PIXEL);
    tc.ownTarget.flags |= 0x4000;
    IRInst* z = tc.NewInst(OP_MOV_V);
    z->SetOperandRegNumber(0, 5, RK_R);
    body->Append(z);
    cfg->AttachRegisters(z);
    IRInst* e = tc.NewInst(OP_EXPORT_V);
    e->SetOperandRegNumber(0, 0, RK_EZ);
    e->SetOperandReg(1, z->Operand(0).reg);
    // Each swizzle byte names a channel, 2 being z, so all four lanes of the export read the third
    // channel.
    e->SetSwizzle(1, 0x02020202u);
    cfg->exitBlock->Append(e);
    cfg->depthExport = e;
    cfg->AddDefaultColorExport();
    SCOPED_TRACE(scDumpCFG(cfg));
    // Walking back from the export also fixes the order: maximum, product, multiply-add, with
    // nothing in between. With plain operands, an input of 2.0 saturates both first results to
    // 1.0, while -1.0 gives 0.50000006 from the maximum and 0 from the product.
    IRInst* t3 = e->PrevInst();
    ASSERT_TRUE(t3 && t3->Opcode() == OP_MULADD_V);
    IRInst* t2 = t3->PrevInst();
    IRInst* t1 = t2->PrevInst();
    EXPECT_EQ(t1->Opcode(), OP_MAX_V);
    EXPECT_EQ(t2->Opcode(), OP_MUL_V);
    EXPECT_EQ(t1->saturate, 1);
    EXPECT_EQ(t2->saturate, 1);
    EXPECT_EQ(t3->saturate, 0);
    EXPECT_EQ(t1->Swizzle(1), 0x02020202u);  // z's channel, as the export read it
    EXPECT_EQ(t1->Operand(1).reg, z->Operand(0).reg);
    EXPECT_EQ(t2->Operand(1).reg, z->Operand(0).reg);
    EXPECT_EQ(Channel(t1, 2, 0), 0x3f000001u);  // 0.50000006
    EXPECT_EQ(Channel(t2, 2, 0), 0x3f7fffffu);  // 0.99999994
    EXPECT_EQ(t3->Operand(1).reg, t1->Operand(0).reg);
    EXPECT_EQ(t3->Operand(3).reg, t2->Operand(0).reg);
    EXPECT_EQ(e->Operand(1).reg, t3->Operand(0).reg);
}

TEST_F(ExportsTest, APositionExportIsCompletedWithZeroZeroZeroOne) {
    Begin(CFG_VERTEX);
    IRInst* v = tc.NewInst(OP_MOV_V);
    v->SetOperandRegNumber(0, 7, RK_R);
    body->Append(v);
    cfg->AttachRegisters(v);
    IRInst* pos = tc.NewInst(OP_EXPORT_V);
    pos->SetOperandRegNumber(0, 0, RK_EP);
    // The mask has one byte per channel, x lowest, and a 1 means the channel is not written: here
    // the bytes for z and w are 1.
    pos->Operand(0).select = 0x01010000u;  // x and y written
    pos->SetOperandReg(1, v->Operand(0).reg);
    cfg->exitBlock->Append(pos);
    cfg->CompletePositionExport(pos);
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_EQ(pos->Operand(0).select, SC_MASK_ALL);
    // The added move writes into the register the export already reads and comes before it, so x
    // and y keep their values and the widened export sends x, y, 0, 1.
    IRInst* m = cfg->exitBlock->FirstInst();
    ASSERT_TRUE(m && m->Opcode() == OP_MOV_V);
    EXPECT_EQ(m->DestKind(), RK_R);
    EXPECT_EQ(m->Operand(0).reg, v->Operand(0).reg);
    EXPECT_EQ(m->Operand(0).select, 0x00000101u);  // z and w only
    EXPECT_EQ(Channel(m, 1, 2), 0u);
    EXPECT_EQ(Channel(m, 1, 3), kOne);

    // A missing position export must end in an error code, not pass silently.
    EXPECT_EQ(tc.UnderRecovery([&] { cfg->CompletePositionExport(nullptr); }), SC_ERR_MISSING_SLOT_INSTR);
}

TEST_F(ExportsTest, AMoveOfOneScaleFactorBecomesAShiftedMoveOfOne) {
    struct Case {
        uint32_t x, y, z, w;
        uint32_t mask;
        bool folds;
        // The factor is two to this power, so 4.0 gives 2; a move that is not folded keeps 0.
        int32_t shift;
    } cases[] = {
        {kTwo, kTwo, kTwo, kTwo, SC_MASK_ALL, true, 1},      // 2.0 = 1.0 shifted left once
        {kFour, kThree, kFour, kFour, SC_MASK_ALL, false, 0},  // 3.0 is no scale factor
        {kTwo, kFour, kTwo, kTwo, SC_MASK_ALL, false, 0},   // two different factors
        {kFour, kThree, kThree, kThree, SC_MASK_X, true, 2},  // only x is written: 4.0
    };
    for (const Case& k : cases) {
        Begin(CFG_VERTEX);
        cfg->flags |= CFG_SSA;
        IRInst* m = tc.NewInst(OP_MOV_V);
        m->SetOperandRegNumber(0, 1, RK_R);
        m->Operand(0).select = k.mask;
        body->Append(m);
        m->SetSourceFloatLiteral(cfg, 1, k.x, k.y, k.z, k.w);
        EXPECT_EQ(cfg->FoldLiteralScale(m), k.folds) << k.x;
        EXPECT_EQ(m->outputShift, k.shift);
        if (k.folds) {
            EXPECT_EQ(Channel(m, 1, 0), kOne);
            // In the last row w held 3.0 and is not written, yet it must read 1.0 too: the fold
            // does not patch only the written channels.
            EXPECT_EQ(Channel(m, 1, 3), kOne);
        }
    }
}

}  // namespace
