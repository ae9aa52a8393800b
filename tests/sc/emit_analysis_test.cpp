// Geometry emit analysis over ring chains the tests build by hand.
#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/cfg/emit_analysis.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"

namespace {

// Builds short chains of ring-writing nodes by hand, runs AnalyzeGsEmits over them and checks
// which nodes survive, where their readers point afterwards and whether CFG_EMITS_VARY is set.
// SetUp starts a geometry shader whose chain begins at start; Node and Emit lengthen the chain,
// and FinalExport closes it in the exit block. The final export must exist before the analysis
// runs, and the counts read through Least and Most are its results, kept in the payload of each
// node.
class EmitAnalysisTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = tc.BeginShader(CFG_GEOMETRY | CFG_SSA);
        body = tc.NewBlock();
        start = Node(OP_MEM_INIT, cfg->entryBlock, {});
    }
    // A node writing the ring register, reading the chain through every source given.
    IRInst* Node(int32_t opcode, Block* b, std::initializer_list<IRInst*> sources) {
        IRInst* i = tc.NewInst(opcode);
        i->SetOperandRegNumber(0, 0, RK_MEM);
        i->Operand(0).select = SC_MASK_ALL;
        b->Append(i);
        i->srcCount = static_cast<int32_t>(sources.size());
        // Operand 0 is the destination, so sources are numbered from 1.
        int32_t k = 1;
        for (IRInst* s : sources) i->SetSourceFromInst(k++, s, cfg, tc.compiler());
        return i;
    }
    IRInst* Emit(Block* b, IRInst* prev, int32_t opcode = OP_EMIT) { return Node(opcode, b, {prev, prev}); }
    // The final ring export the analysis starts from.
    IRInst* FinalExport(IRInst* prev) {
        IRInst* e = Node(OP_EXPORT_V, cfg->exitBlock, {prev, prev});
        cfg->AddFixedRegInstr(e);
        return e;
    }
    // Payload word 9 holds the fewest emits over the paths to a node and word 10 the most, so a
    // join of one emit and none reads 0 and 1.
    uint32_t Least(const IRInst* i) const { return i->payload[9]; }
    uint32_t Most(const IRInst* i) const { return i->payload[10]; }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
    Block* body = nullptr;
    IRInst* start = nullptr;
};

TEST_F(EmitAnalysisTest, AnEmitEveryPathHasAlreadyMadeEnoughOfGoes) {
    // Threshold 1: the first EMIT counts {1, 1}; the second would count {2, 2} and goes with its chain.
    IRInst* e1 = Emit(body, start);
    IRInst* between = Node(OP_EXPORT_RING, body, {start, start, e1});
    IRInst* e2 = Emit(body, between);
    IRInst* ring = FinalExport(e2);
    EXPECT_TRUE(cfg->AnalyzeGsEmits());
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_TRUE(e1->IsLive());
    EXPECT_FALSE(e2->IsLive());
    EXPECT_FALSE(between->IsLive());
    // Both sources skip e2 and between and land on e1, the last emit kept, not on start, which
    // between also reads.
    EXPECT_EQ(ring->SourceDef(1), e1);
    EXPECT_EQ(ring->SourceDef(2), e1);
    EXPECT_EQ(Least(e1), 1u);
    EXPECT_EQ(Most(e1), 1u);
    EXPECT_FALSE(cfg->flags & CFG_EMITS_VARY);
}

TEST_F(EmitAnalysisTest, OneEmittingSideGivesZeroToOneAndMarksTheShader) {
    Block* then = body;
    Block* join = tc.NewBlock();
    IRInst* e1 = Emit(then, start);
    IRInst* phi = Node(OP_IR_PHI_NODE, join, {e1, start});
    FinalExport(phi);
    cfg->AnalyzeGsEmits();
    EXPECT_TRUE(phi->IsLive());
    EXPECT_TRUE(e1->IsLive());
    EXPECT_EQ(Least(phi), 0u);
    EXPECT_EQ(Most(phi), 1u);
    EXPECT_TRUE(cfg->flags & CFG_EMITS_VARY);
}

TEST_F(EmitAnalysisTest, AJoinOfOneChainIsDissolved) {
    cfg->emitThreshold = 4;
    IRInst* e1 = Emit(body, start);
    Block* join = tc.NewBlock();
    IRInst* phi = Node(OP_IR_PHI_NODE, join, {e1, e1});
    IRInst* ring = FinalExport(phi);
    EXPECT_TRUE(cfg->AnalyzeGsEmits());
    EXPECT_FALSE(phi->IsLive());
    EXPECT_EQ(ring->SourceDef(1), e1);
    EXPECT_FALSE(cfg->flags & CFG_EMITS_VARY);
}

TEST_F(EmitAnalysisTest, AnEmitInALoopMarksTheShaderAndRemovesNothing) {
    auto* header = scNewBlock<LoopHeaderBlock>(tc.compiler(), 0, nullptr, false);
    cfg->InsertBlockBefore(cfg->exitBlock, header);
    // The second source is the back edge. It holds start only until e2 exists and is then
    // replaced, which closes the cycle phi, e1, e2, phi.
    IRInst* phi = Node(OP_IR_PHI_NODE, header, {start, start});
    IRInst* e1 = Emit(header, phi);
    IRInst* e2 = Emit(header, e1);
    phi->SetSourceDef(2, e2, false, tc.compiler());
    FinalExport(e2);
    // The result tells of removals only: it is false here although the shader still gets marked.
    EXPECT_FALSE(cfg->AnalyzeGsEmits());
    EXPECT_TRUE(cfg->flags & CFG_EMITS_VARY);
    EXPECT_TRUE(e1->IsLive());
    EXPECT_TRUE(e2->IsLive());
    EXPECT_TRUE(phi->IsLive());
}

TEST_F(EmitAnalysisTest, AFinalCutIsImplied) {
    IRInst* e1 = Emit(body, start, OP_EMIT_CUT);
    IRInst* cut = Node(OP_CUT, body, {e1});
    IRInst* ring = FinalExport(cut);
    cfg->AnalyzeGsEmits();
    EXPECT_FALSE(cut->IsLive());
    // The cut half of the combined opcode goes too, since nothing is emitted after it; the emit
    // itself has to stay.
    EXPECT_EQ(e1->Opcode(), OP_EMIT);
    EXPECT_EQ(ring->SourceDef(1), e1);
    EXPECT_EQ(ring->SourceDef(2), e1);
}

TEST_F(EmitAnalysisTest, OtherStagesAreLeftAlone) {
    // With the stage flag cleared, a second emit that goes in the first test survives.
    cfg->flags &= ~CFG_GEOMETRY;
    IRInst* e1 = Emit(body, start);
    IRInst* e2 = Emit(body, e1);
    FinalExport(e2);
    EXPECT_FALSE(cfg->AnalyzeGsEmits());
    EXPECT_TRUE(e2->IsLive());
}

}  // namespace
