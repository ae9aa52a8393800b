// VertexAssemblerGen1 on hand-built, scheduled IR (groups are runs joined by IRF_JOINED, registers
// the definitions' own numbers): instruction words per group, math-unit pairing, the flow table and
// output block, and what the unit refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/emit/vertex_assembler.h"
#include "sc/emit/vertex_words.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"
#include "support/ir_test_compiler.h"
#include "support/vertex_word_disasm.h"
#include "vertex_ir_fixture.h"

namespace {

constexpr int32_t kTemps = 32;

class Host final : public VertexAsmHost {
public:
    uint32_t InstructionLimit() override { return limit; }
    int32_t TempRegisterCount() override { return kTemps; }
    uint32_t* AllocOutputBlock(int32_t) override { return block; }
    bool CanCoalesce(IRInst*) override { return false; }
    bool CollectsConstants() override { return false; }
    int32_t AllocTempRegister() override { return nextTemp++; }
    int32_t nextTemp = 40;
    uint32_t limit = 64;
    uint32_t block[kVertexOutputBlockWords] = {};
};

class VertexAsm : public ::testing::Test {
protected:
    void SetUp() override {
        tc.opcodeTable = scOpcodeTable(OpcodeUnit::Vertex);
        cfg = tc.BeginShader(CFG_VERTEX);
        block = tc.NewBlock();
        as = new (tc.IrPassArena()) VertexAssemblerGen1(tc.compiler(), &host);
        as->BeginShader(nullptr, 0, tc.compiler());
    }
    IRInst* Reg(int32_t kind, int32_t number) { return vertex_ir::Reg(tc, kind, number); }
    IRInst* Op(int32_t opcode, int32_t kind, int32_t dst, uint32_t mask, std::initializer_list<vertex_ir::Src> sources) {
        return vertex_ir::Op(tc, opcode, kind, dst, mask, sources);
    }
    void Group(std::initializer_list<IRInst*> insts) {
        const IRInst* last = *(insts.end() - 1);
        for (IRInst* i : insts) {
            if (i != last) i->SetFlag(IRF_JOINED);
            block->Append(i);
        }
    }
    // The instructions written so far, one line each.
    std::string Program() {
        std::string out;
        for (uint32_t i = 0; i < as->Layout().Index(); ++i) out += kivtest::DisasmVertexWords(as->Code() + 4 * i) + "\n";
        return out;
    }
    int32_t Assemble() {
        return tc.UnderRecovery([&] { as->AssembleList(&block->insts, false); });
    }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
    Block* block = nullptr;
    Host host;
    VertexAssemblerGen1* as = nullptr;
};

TEST_F(VertexAsm, GroupsBecomeInstructionsAndAScalarSharesWithAVector) {
    IRInst* r1 = Reg(RK_R, 1);
    IRInst* r2 = Reg(RK_R, 2);
    IRInst* r3 = Reg(RK_R, 3);
    Group({Op(OP_MOV_V, RK_R, 5, SC_MASK_ALL, {r3})});
    // EXP into Rt 1 (below 4) shares ADD_V's instruction: word 3 holds it in the compact form.
    Group({Op(OP_ADD_V, RK_R, 0, SC_MASK_ALL, {r1, r2}), Op(OP_EXP, RK_RT, kTemps + 1, SC_MASK_X, {r2})});
    // EXP into R 7 cannot share: it leaves the group and follows as an instruction of its own.
    Group({Op(OP_EXP, RK_R, 7, SC_MASK_Y, {r1}), Op(OP_MUL_V, RK_R, 4, SC_MASK_ALL, {r1, r3})});
    ASSERT_EQ(Assemble(), 0);
    EXPECT_EQ(Program(),
              "op=7 dreg=5 mask=xyzw | A r3.xyzw | B r3.xyzw | C r3.xyzw\n"
              "op=3 mask=xyzw paired=1 | A r1.xyzw | B r2.xyzw | S reg=2 sel0=3 sel1=3 dreg=1 op=11\n"
              "op=2 dreg=4 mask=xyzw | A r1.xyzw | B r3.xyzw | C r3.xyzw\n"
              "op=11 math=1 dreg=7 mask=y | A r1.wwww | B r1.wwww | C r1.wwww\n");
    as->FinishProgram();
    // Words 3-9: no relative operand, 4 instructions, largest R written 7 + 1, Rt none (0: the
    // paired form counts only its source), no slot 0, no input, no constant.
    const uint32_t expect[kVertexOutputBlockWords] = {64, host.block[1], host.block[2], 0, 4, 8, 0, 0, 0, 0};
    for (uint32_t k = 0; k < kVertexOutputBlockWords; ++k) EXPECT_EQ(host.block[k], expect[k]) << "word " << k;
    EXPECT_EQ(host.block[1], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(as->Code())));
}

// EXP into R7 cannot share ADD_V's instruction and follows it, but it reads r4, which ADD_V
// overwrites: a copy of r4 into a register of its own (40) goes first and EXP reads the copy.
TEST_F(VertexAsm, ASplitScalarReadingTheVectorsRegisterReadsACopy) {
    IRInst* r1 = Reg(RK_R, 1);
    IRInst* r4 = Reg(RK_R, 4);
    Group({Op(OP_EXP, RK_R, 7, SC_MASK_X, {r4}), Op(OP_ADD_V, RK_R, 4, SC_MASK_ALL, {r1, r1})});
    ASSERT_EQ(Assemble(), 0);
    EXPECT_EQ(Program(),
              "op=7 dreg=40 mask=xyzw | A r4.xyzw | B r4.xyzw | C r4.xyzw\n"
              "op=3 dreg=4 mask=xyzw | A r1.xyzw | B r1.xyzw | C r1.xyzw\n"
              "op=11 math=1 dreg=7 mask=x | A r40.wwww | B r40.wwww | C r40.wwww\n");
}

// Words 4-9 of the output block agree with what the decoded instructions show: their count, the
// largest R and Rt written + 1, the last write of output slot 0, the last vertex-input read and the
// largest constant read + 1.
TEST_F(VertexAsm, OutputBlockAgreesWithTheDecodedProgram) {
    IRInst* v3 = Reg(60, 3);  // a vertex input
    IRInst* c7 = Reg(RK_C, 7);
    IRInst* r2 = Reg(RK_R, 2);
    Group({Op(OP_MOV_V, RK_R, 2, SC_MASK_ALL, {v3})});
    Group({Op(OP_ADD_V, RK_RT, kTemps + 2, SC_MASK_ALL, {r2, c7})});
    Group({Op(OP_MOV_V, 5, 0, SC_MASK_ALL, {r2})});  // output slot 0
    Group({Op(OP_MUL_V, RK_R, 5, SC_MASK_ALL, {r2, r2})});
    ASSERT_EQ(Assemble(), 0);
    as->FinishProgram();
    int32_t largestR = -1, largestRt = -1, slot0 = -1, input = -1, constant = -1;
    const uint32_t count = as->Layout().Index();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t* w = as->Code() + 4 * i;
        const auto dreg = static_cast<int32_t>(scVertexGet(VertexField::DstReg, w[0]));
        switch (scVertexGet(VertexField::DstType, w[0])) {
        case 0: largestR = std::max(largestR, dreg); break;
        case 4: largestRt = std::max(largestRt, dreg); break;
        case 2: if (dreg == 0) slot0 = static_cast<int32_t>(i); break;
        }
        for (uint32_t k = 1; k <= 3; ++k) {
            const auto reg = static_cast<int32_t>(scVertexGet(VertexField::SrcReg, w[k]));
            if (scVertexGet(VertexField::SrcType, w[k]) == 1) input = static_cast<int32_t>(i);
            if (scVertexGet(VertexField::SrcType, w[k]) == 2) constant = std::max(constant, reg);
        }
    }
    const uint32_t* block = as->OutputBlock();
    EXPECT_EQ(block[4], count);
    EXPECT_EQ(block[5], static_cast<uint32_t>(largestR + 1));
    EXPECT_EQ(block[6], static_cast<uint32_t>(largestRt + 1));
    EXPECT_EQ(block[7], static_cast<uint32_t>(slot0));
    EXPECT_EQ(block[8], static_cast<uint32_t>(input));
    EXPECT_EQ(block[9], static_cast<uint32_t>(constant + 1));
    // And by hand: four instructions, R5, Rt 2, slot 0 at 2, the input at 0, C7.
    const uint32_t expect[6] = {4, 6, 3, 2, 0, 8};
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(block[4 + k], expect[k]) << "word " << 4 + k;
}

TEST_F(VertexAsm, LoopsFillAroundTheirBodyAndGoToTheFlowTable) {
    IRInst* r1 = Reg(RK_R, 1);
    Group({Op(OP_MOV_V, RK_R, 2, SC_MASK_ALL, {r1})});
    ASSERT_EQ(Assemble(), 0);  // index 1, one instruction since the start
    ASSERT_EQ(tc.UnderRecovery([&] { as->EmitLoopStart(3, false); }), 0);
    EXPECT_EQ(as->Layout().Index(), 3u) << "two fillers after one instruction";
    block = tc.NewBlock();  // the loop's body
    Group({Op(OP_MOV_V, RK_R, 4, SC_MASK_ALL, {r1})});
    ASSERT_EQ(Assemble(), 0);  // over the last filler: index 3
    ASSERT_EQ(tc.UnderRecovery([&] { as->EmitLoopEnd(0); }), 0);  // a filler at 3, end 4 - 2
    uint32_t size = 0;
    as->WriteProgram(&size, 0);
    const uint32_t* t = as->FlowTable();
    EXPECT_EQ(t[0], 1u);
    const uint32_t record[7] = {0, 0, 62, 3, 1, 0, 2};  // {-, repeat, kind, counter, start, -, end}
    for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(t[1 + k], record[k]) << "word " << k;
    EXPECT_EQ(Program(),
              "op=7 dreg=2 mask=xyzw | A r1.xyzw | B r1.xyzw | C r1.xyzw\n"
              "op=0 | A r0.xxxx | B r0.xxxx | C r0.xxxx\n"
              "op=7 dreg=4 mask=xyzw | A r1.xyzw | B r1.xyzw | C r1.xyzw\n"
              "op=0 | A r0.xxxx | B r0.xxxx | C r0.xxxx\n");
}

TEST_F(VertexAsm, WhatTheUnitCannotLayOutFails) {
    // No jump out of a loop and no dynamic if: error 14, not a program that runs the rest.
    EXPECT_EQ(tc.UnderRecovery([&] { as->VisitBreak(block, &block->insts, tc.compiler()); }), 14);
    EXPECT_EQ(tc.UnderRecovery([&] { as->VisitContinue(block, &block->insts, tc.compiler()); }), 14);
    EXPECT_EQ(tc.UnderRecovery([&] { as->VisitIfHeader(block, &block->insts, tc.compiler()); }), 14);
    EXPECT_EQ(tc.UnderRecovery([&] {
                  bool isContinue = false;
                  as->VisitGuardedJump(block, &block->insts, &isContinue, nullptr, tc.compiler());
              }),
              14);
    // Seventeen flow records fail the next group (error 4), however short the program.
    for (int32_t i = 0; i < 17; ++i) ASSERT_EQ(tc.UnderRecovery([&] { as->EmitLoopStart(i, false); }), 0);
    EXPECT_TRUE(as->CheckStackDepth());
    Group({Op(OP_MOV_V, RK_R, 2, SC_MASK_ALL, {Reg(RK_R, 1)})});
    EXPECT_EQ(Assemble(), 4);
}

}  // namespace

namespace {

class VertexAsmGen2 : public VertexAsm {
protected:
    void SetUp() override {
        VertexAsm::SetUp();
        gen2 = new (tc.IrPassArena()) VertexAssemblerGen2(tc.compiler(), &host);
        gen2->BeginShader(nullptr, 0, tc.compiler());
        gen2->BeginAssembly();
    }
    IRInst* Compare(int32_t opcode, int32_t kind, IRInst* a, uint32_t swizzle, IRInst* b = nullptr) {
        IRInst* c = tc.NewInst(opcode);
        c->SetSourceDef(1, a, false, tc.compiler());
        c->SetSwizzle(1, swizzle);
        if (b) {
            c->SetSourceDef(2, b, false, tc.compiler());
            c->SetSwizzle(2, SC_SWIZZLE_XXXX);
        }
        scSetCompareKind(c, kind);
        return c;
    }
    Block* BlockOf(std::initializer_list<IRInst*> insts) {
        block = tc.NewBlock();
        for (IRInst* i : insts) Group({i});
        return block;
    }
    std::string Program() {
        std::string out;
        for (uint32_t i = 0; i < gen2->Layout().Index(); ++i) out += kivtest::DisasmVertexWords(gen2->Code() + 4 * i) + "\n";
        return out;
    }

    VertexAssemblerGen2* gen2 = nullptr;
};

// An if on r1.y != 0 with an else side, around a nested if on r2.x > r3.x. The predicate register is
// the first register taken (40), the difference of the nested compare the second (41).
TEST_F(VertexAsmGen2, PlainIfRegionsRunByPredication) {
    IRInst* r1 = Reg(RK_R, 1);
    IRInst* r2 = Reg(RK_R, 2);
    IRInst* r3 = Reg(RK_R, 3);
    Block* then = BlockOf({Op(OP_ADD_V, RK_R, 0, SC_MASK_ALL, {r1, r1})});
    IfHeaderBlock* outer = IfHeaderBlock::MakeRegion(Compare(OP_IR_CMP1D, 1, r1, 0x01010101), 0, then, tc.compiler());
    outer->elseSide = BlockOf({Op(OP_MOV_V, RK_R, 7, SC_MASK_ALL, {r1})});
    Block* inner = BlockOf({Op(OP_MUL_V, RK_R, 5, SC_MASK_ALL, {r2, r3})});
    IfHeaderBlock* nested = IfHeaderBlock::MakeRegion(Compare(OP_IR_CMP2, 2, r2, SC_SWIZZLE_XXXX, r3), 0, inner, tc.compiler());
    Block* after = BlockOf({Op(OP_MOV_V, RK_R, 6, SC_MASK_ALL, {r1})});
    ASSERT_EQ(tc.UnderRecovery([&] {
                  for (Block* b : {static_cast<Block*>(outer), then, static_cast<Block*>(nested), inner, nested->footer})
                      gen2->VisitNode(b);
                  EXPECT_EQ(gen2->PredicateMode(), 3);
                  gen2->VisitElse(outer, &outer->insts, tc.compiler());
                  gen2->VisitNode(outer->elseSide);
                  gen2->VisitNode(outer->footer);
                  gen2->VisitNode(after);
              }),
              0);
    EXPECT_EQ(gen2->PredicateMode(), 0) << "every region popped its level";
    EXPECT_EQ(outer->condition, nullptr);
    EXPECT_EQ(Program(),
              // PRED_SETNE of r1.y, writing the predicate's w.
              "op=24 math=1 dreg=40 mask=w | A r1.yyyy | B r1.yyyy | C r1.yyyy\n"
              "op=3 mask=xyzw pred=3 | A r1.xyzw | B r1.xyzw | C r1.xyzw\n"
              // r2 - r3 into 41, then PRED_SETGT_PUSH_V nesting the predicate on it.
              "op=3 dreg=41 mask=xyzw | A r2.xxxx | B r3.-x-x-x-x | C r3.-x-x-x-x\n"
              "op=16 dreg=40 mask=w | A r40.wwww | B r41.wwww | C r41.wwww\n"
              "op=2 dreg=5 mask=xyzw pred=3 | A r2.xyzw | B r3.xyzw | C r3.xyzw\n"
              // The nested footer pops back to the outer level.
              "op=27 math=1 dreg=40 mask=w | A r40.wwww | B r40.wwww | C r40.wwww\n"
              // The else side inverts the predicate, unpredicated itself.
              "op=26 math=1 dreg=40 mask=w | A r40.wwww | B r40.wwww | C r40.wwww\n"
              "op=7 dreg=7 mask=xyzw pred=3 | A r1.xyzw | B r1.xyzw | C r1.xyzw\n"
              "op=7 dreg=6 mask=xyzw | A r1.xyzw | B r1.xyzw | C r1.xyzw\n");
}

// A counted loop with a BREAK, at top level and inside an if region: the predicate is set (or, inside
// the region, saved into its x) before the loop start, cleared where the BREAK runs and restored
// after the loop; the modes stack comes back to where it was.
TEST_F(VertexAsmGen2, ALoopWithABreakSetsClearsAndRestoresThePredicate) {
    for (bool inside : {false, true}) {
        SCOPED_TRACE(inside);
        host.nextTemp = 40;
        SetUp();
        IRInst* r1b = Reg(RK_R, 1);
        Block* then = BlockOf({});
        IfHeaderBlock* region = IfHeaderBlock::MakeRegion(Compare(OP_IR_CMP1D, 0, r1b, SC_SWIZZLE_XXXX), 0, then, tc.compiler());
        auto* loop = scNewBlock<LoopHeaderBlock>(tc.compiler(), 3, nullptr, false);
        loop->breakCount = 1;
        auto* brk = scNewBlock<BreakBlock>(tc.compiler(), loop, loop->postLoopFooter);
        ASSERT_EQ(tc.UnderRecovery([&] {
                      if (inside) gen2->VisitNode(region);
                      const int32_t mode = gen2->PredicateMode();
                      gen2->VisitNode(loop);
                      EXPECT_EQ(gen2->PredicateMode(), 3);
                      gen2->VisitNode(brk);
                      gen2->VisitNode(loop->loopFooter);
                      gen2->VisitNode(loop->postLoopFooter);
                      EXPECT_EQ(gen2->PredicateMode(), mode);
                  }),
                  0);
        // PRED_SET_CLR reads nothing. At top level one instruction precedes the loop start, which
        // then takes two fillers; the CLR goes over the second, the loop end adds one. Inside the
        // region the save makes two, one filler follows, and the CLR and the restore go over the
        // fillers.
        const std::string clear = "op=25 math=1 dreg=40 mask=w pred=3 | A r0.xxxx | B r0.xxxx | C r0.xxxx\n";
        const std::string filler = "op=0 | A r0.xxxx | B r0.xxxx | C r0.xxxx\n";
        if (!inside) {
            // PRED_SETE on the inline 0.0: every lane starts with the predicate set.
            EXPECT_EQ(Program(), "op=21 math=1 dreg=40 mask=w | A r0.0000 | B r0.0000 | C r0.0000\n" + filler + clear + filler);
        } else {
            EXPECT_EQ(Program(),
                      "op=21 math=1 dreg=40 mask=w | A r1.xxxx | B r1.xxxx | C r1.xxxx\n"
                      // MOV into the predicate register's x, from its w; restored from that x.
                      "op=7 dreg=40 mask=x | A r40.wwww | B r40.wwww | C r40.wwww\n" +
                          clear + "op=28 math=1 dreg=40 mask=w | A r40.xxxx | B r40.xxxx | C r40.xxxx\n");
        }
        const uint32_t* t = gen2->FlowTable();
        uint32_t size = 0;
        gen2->WriteProgram(&size, 0);
        EXPECT_EQ(t[0], 1u) << "the loop's record";
    }
}

// Less than (kind 4) and less or equal (5) compare the negated value with the greater forms
// (PRED_SETGT 22, PRED_SETGE 23); the zero and non-zero tests of a set result (6, 7) are the equal
// and not-equal forms (PRED_SETE 21, PRED_SETNE 24); "not a comparison" (8) is refused.
TEST_F(VertexAsmGen2, LessThanComparesTheNegatedValue) {
    const struct {
        int32_t kind;
        const char* text;
    } rows[] = {
        {4, "op=22 math=1 dreg=40 mask=w | A r1.-z-z-z-z | B r1.-z-z-z-z | C r1.-z-z-z-z\n"},
        {5, "op=23 math=1 dreg=40 mask=w | A r1.-z-z-z-z | B r1.-z-z-z-z | C r1.-z-z-z-z\n"},
        {6, "op=21 math=1 dreg=40 mask=w | A r1.zzzz | B r1.zzzz | C r1.zzzz\n"},
        {7, "op=24 math=1 dreg=40 mask=w | A r1.zzzz | B r1.zzzz | C r1.zzzz\n"},
    };
    for (const auto& row : rows) {
        host.nextTemp = 40;
        SetUp();
        IfHeaderBlock* h = IfHeaderBlock::MakeRegion(Compare(OP_IR_CMP1D, row.kind, Reg(RK_R, 1), 0x02020202), 0,
                                                     BlockOf({}), tc.compiler());
        ASSERT_EQ(tc.UnderRecovery([&] { gen2->VisitNode(h); }), 0) << row.kind;
        EXPECT_EQ(Program(), row.text) << row.kind;
    }
    SetUp();
    IfHeaderBlock* h = IfHeaderBlock::MakeRegion(Compare(OP_IR_CMP1D, 8, Reg(RK_R, 1), 0), 0, BlockOf({}), tc.compiler());
    EXPECT_EQ(tc.UnderRecovery([&] { gen2->VisitNode(h); }), 14);
}

// A loop with a CONTINUE two if levels deep: the loop sets the predicate before its start and
// pushes a level of its own after it; the CONTINUE leaves both if levels (two ADD_V of 1.0) and
// parks its lanes (PRED_SETE_PUSH_V of 1.0); the ifs and the loop footer pop.
TEST_F(VertexAsmGen2, ALoopWithAContinueTwoLevelsDeep) {
    IRInst* r1 = Reg(RK_R, 1);
    IRInst* r2 = Reg(RK_R, 2);
    auto* loop = scNewBlock<LoopHeaderBlock>(tc.compiler(), 3, nullptr, false);
    loop->hasContinue = 1;
    IfHeaderBlock* outer = IfHeaderBlock::MakeRegion(Compare(OP_IR_CMP1D, 0, r1, SC_SWIZZLE_XXXX), 0, BlockOf({}), tc.compiler());
    IfHeaderBlock* inner = IfHeaderBlock::MakeRegion(Compare(OP_IR_CMP1D, 0, r2, SC_SWIZZLE_XXXX), 0, BlockOf({}), tc.compiler());
    auto* cont = scNewBlock<ContinueBlock>(tc.compiler(), loop, loop->loopFooter);
    ASSERT_EQ(tc.UnderRecovery([&] {
                  for (Block* b : {static_cast<Block*>(loop), static_cast<Block*>(outer), static_cast<Block*>(inner),
                                   static_cast<Block*>(cont), inner->footer, outer->footer,
                                   static_cast<Block*>(loop->loopFooter), static_cast<Block*>(loop->postLoopFooter)})
                      gen2->VisitNode(b);
              }),
              0);
    EXPECT_EQ(gen2->PredicateMode(), 0);
    const std::string pop = "op=27 math=1 dreg=40 mask=w | A r40.wwww | B r40.wwww | C r40.wwww\n";
    const std::string leave = "op=3 dreg=40 mask=w pred=3 | A r40.wwww | B r40.1111 | C r40.1111\n";
    const std::string filler = "op=0 | A r0.xxxx | B r0.xxxx | C r0.xxxx\n";
    EXPECT_EQ(Program(),
              "op=21 math=1 dreg=40 mask=w | A r0.0000 | B r0.0000 | C r0.0000\n" + filler +
                  // after the loop start, over its second filler
                  "op=15 dreg=40 mask=w | A r40.wwww | B r40.0000 | C r40.0000\n"
                  "op=15 dreg=40 mask=w | A r40.wwww | B r1.xxxx | C r1.xxxx\n"
                  "op=15 dreg=40 mask=w | A r40.wwww | B r2.xxxx | C r2.xxxx\n" +
                  leave + leave + "op=15 dreg=40 mask=w pred=3 | A r40.wwww | B r40.1111 | C r40.1111\n" + pop + pop +
                  pop + filler);
}

}  // namespace
