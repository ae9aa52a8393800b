// Subroutines in SSA form: one body renamed in place for every call, judged by what the program
// computes before construction, after it and after destruction, and a real IL program calling one
// function from two places compiled whole.
#include <gtest/gtest.h>

#include "sc/compiler_test_client.h"
#include "sc/il_build_watch.h"
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "support/ir_dump.h"
#include "support/ir_gen.h"
#include "support/ir_interp.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

constexpr uint32_t F_ONE = 0x3f800000u;

uint32_t ExportX(const InterpRun& run) {
    EXPECT_EQ(run.status, InterpStatus::Ok) << run.message;
    EXPECT_EQ(run.exports.size(), 1u);
    if (run.exports.empty() || !run.exports[0].value.c[0].defined) return 0xdeadbeefu;
    return run.exports[0].value.c[0].bits;
}

// r1 = in0; call S (r2 = r1 + r1); r3 = r2; r1 = r1 + r1; call S; export r3 + r2.
// With in0 = 1: the first call gives r2 = 2, kept in r3; r1 becomes 2; the second call gives r2 = 4;
// the export is 2 + 4 = 6 (0x40c00000). Propagating the copy r3 = r2 would read the second call's
// r2 and give 8.
TEST(SsaSubroutines, EntryPhiTakesEachCallsValueAndACopyKeepsTheEarlierResult) {
    for (bool numbering : {false, true}) {
        IrTestCompiler tc;
        for (uint32_t n : {7u, 8u, 16u}) tc.options.set(n);
        tc.options.set(9, numbering);
        tc.options.set(11, numbering);
        IrBuilder b(tc, false);
        IRInst* r1 = b.Input(0);
        SubrEntryBlock* s = b.BeginSubroutine();
        IRInst* twice = b.Op(OP_ADD_V, {r1, r1});
        b.EndSubroutine();
        b.Call(s);
        IRInst* keep = b.Op(OP_MOV_V, {twice});
        IRInst* again = b.Op(OP_ADD_V, {r1, r1});
        b.SetRegister(again, r1->ops[0].number);
        b.Call(s);
        b.Export(b.Op(OP_ADD_V, {keep, twice}), 0);
        b.Finish();
        scBindRegisters(b.cfg);

        InterpRegisters lane;
        lane[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(F_ONE);
        InterpOptions regs;
        regs.mode = InterpMode::Register;
        ASSERT_EQ(ExportX(scInterpret(b.cfg, lane, regs)), 0x40c00000u);

        b.cfg->BuildSsa();
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << scDumpCFG(b.cfg);
        // The entry's phi of r1: one source per call, in call order: the input move, then the add.
        IRInst* phi = s->FirstInst();
        ASSERT_NE(phi, nullptr);
        ASSERT_EQ(phi->Opcode(), OP_IR_PHI_NODE) << scDumpCFG(b.cfg);
        ASSERT_EQ(phi->srcCount, 2);
        // The input move went to copy propagation; the add stands in the block between the calls.
        ASSERT_NE(phi->SourceDef(1), nullptr);
        ASSERT_NE(phi->SourceDef(2), nullptr);
        EXPECT_EQ(phi->SourceDef(1)->block, b.cfg->entryBlock);
        EXPECT_EQ(phi->SourceDef(2)->block, again->block);
        EXPECT_TRUE(keep->IsLive()) << "the copy of a subroutine's value stays";
        EXPECT_EQ(ExportX(scInterpret(b.cfg, lane)), 0x40c00000u) << scDumpCFG(b.cfg);

        ASSERT_TRUE(b.cfg->PhiReplace());
        scNameSourcesByDefinition(b.cfg);
        EXPECT_EQ(ExportX(scInterpret(b.cfg, lane, regs)), 0x40c00000u) << scDumpCFG(b.cfg);
    }
}

// A value the subroutine writes under an if reaches the code after each call through a phi of the
// subroutine's footer, whose other source is the entry's phi, so the second call sees the value the
// first one left: s: if (r1 > 0) r2 = r2 + r1. Main: r2 = in0; r1 = in0; call; r1 = -r1 (as
// 0 - r1); call; export r2. With in0 = 1: the first call makes r2 = 2; r1 = -1 skips the add; the
// export is 2.0 (0x40000000). A second call that read the first call's incoming r2 would give 1.
TEST(SsaSubroutines, AValueLeftByOneCallReachesTheNext) {
    IrTestCompiler tc;
    for (uint32_t n : {7u, 8u, 9u, 11u, 16u}) tc.options.set(n);
    IrBuilder b(tc, false);
    IRInst* r2 = b.Input(0);
    IRInst* r1 = b.Input(0);
    IRInst* zero = b.Literal(0);
    SubrEntryBlock* s = b.BeginSubroutine();
    b.BeginIf(2, r1, zero);
    b.SetRegister(b.Op(OP_ADD_V, {r2, r1}), r2->ops[0].number);
    b.EndIf();
    b.EndSubroutine();
    b.Call(s);
    IRInst* neg = b.Op(OP_ADD_V, {zero, r1});
    neg->SetSourceNeg(2, true);
    b.SetRegister(neg, r1->ops[0].number);
    b.Call(s);
    b.Export(b.Op(OP_MOV_V, {r2}), 0);
    b.Finish();
    scBindRegisters(b.cfg);

    InterpRegisters lane;
    lane[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(F_ONE);
    InterpOptions regs;
    regs.mode = InterpMode::Register;
    ASSERT_EQ(ExportX(scInterpret(b.cfg, lane, regs)), 0x40000000u);
    b.cfg->BuildSsa();
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << scDumpCFG(b.cfg);
    EXPECT_EQ(ExportX(scInterpret(b.cfg, lane)), 0x40000000u) << scDumpCFG(b.cfg);
    ASSERT_TRUE(b.cfg->PhiReplace());
    scNameSourcesByDefinition(b.cfg);
    EXPECT_EQ(ExportX(scInterpret(b.cfg, lane, regs)), 0x40000000u) << scDumpCFG(b.cfg);
}

// Functions called from several places (one of them from the other too) stay subroutines when
// calls are not put in line; the compile runs every row to the end.
TEST(SsaSubroutines, IlCallingOneFunctionTwiceCompilesWhole) {
    TestCompilerClient client;
    CompilerHandle* handle = client.Create(81, 21);
    ASSERT_NE(handle, nullptr);
    IlBuildWatch watch;
    // The first attempt puts every call in line by default (retry mode C); this one keeps them.
    watch.beforeBuild = [](Compiler* c) { c->Retry().c = 0; };
    int32_t subroutineEntries = 0;
    watch.afterBuild = [&](CFG* cfg) {
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) subroutineEntries += b->IsSubrEntry();
    };
    const char* text =
        "shader compute\n"
        "mov r1, r2\n"
        "call 1\n"
        "add r1, r1, r3\n"
        "call 1\n"
        "call 2\n"
        "if_logicalnz r3\n"
        "call 1\n"
        "endif\n"
        "endmain\n"
        "func 1\n"
        "mul r1, r1, r2\n"
        "call 2\n"
        "ret\n"
        "func 2\n"
        "add r2, r2, r1\n"
        "ret\n"
        "end\n";
    EXPECT_EQ(watch.Compile(handle, text), SC_OK);
    EXPECT_EQ(subroutineEntries, 2);  // function 2 is called from the main program and from function 1
    EXPECT_EQ(watch.missing, "");
    EXPECT_EQ(watch.errorCode, 0);
    EXPECT_EQ(watch.firstUnbuiltRow, "end shader");
    EXPECT_EQ(scDestroyCompiler(handle), 0);
    EXPECT_TRUE(client.live.empty());
}

// Subroutines with control flow of their own, in a compute kernel and in a pixel shader.
TEST(SsaSubroutines, SubroutinesWithLoopsAndIfsCompileWhole) {
    const char* programs[] = {
        "shader compute\n"
        "mov r0, r1\n"
        "call 1\n"
        "mov r2, r0\n"
        "call 1\n"
        "add r3, r2, r0\n"
        "endmain\n"
        "func 1\n"
        "loop i0\n"
        "add r0, r0, r1\n"
        "break_logicalz r0\n"
        "endloop\n"
        "if_logicalnz r0\n"
        "mov r1, r0\n"
        "else\n"
        "add r1, r1, r0\n"
        "endif\n"
        "ret\n"
        "end\n",
        "shader pixel\n"
        "mov r0, r1\n"
        "call 2\n"
        "if_logicalnz r0\n"
        "call 2\n"
        "endif\n"
        "add r2, r0, r1\n"
        "endmain\n"
        "func 2\n"
        "mul r0, r0, r1\n"
        "ret\n"
        "end\n",
    };
    for (const char* text : programs) {
        TestCompilerClient client;
        CompilerHandle* handle = client.Create(81, 21);
        ASSERT_NE(handle, nullptr);
        IlBuildWatch watch;
        watch.beforeBuild = [](Compiler* c) { c->Retry().c = 0; };
        int32_t entries = 0;
        watch.afterBuild = [&](CFG* cfg) {
            for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) entries += b->IsSubrEntry();
        };
        EXPECT_EQ(watch.Compile(handle, text), SC_OK) << text;
        EXPECT_EQ(entries, 1) << text;
        EXPECT_EQ(watch.missing, "") << text;
        EXPECT_EQ(watch.errorCode, 0) << text;
        EXPECT_EQ(scDestroyCompiler(handle), 0);
        EXPECT_TRUE(client.live.empty());
    }
}

}  // namespace

namespace {

// r1 = 1.0 + 2.0 (numbering makes it a move of the literal 3.0, no literal load of its own); a loop
// of two trips multiplies r1 by in0. The value entering the loop reaches the header's phi through a
// move of the literal per channel, each a partial write over the one before; with in0 = 2 the
// export is 3 * 2 * 2 = 12 (0x41400000). Without the simplifier no such move is made.
TEST(SsaLoopLiterals, ALiteralEnteringALoopReachesItsPhiThroughLiteralMoves) {
    for (bool simplify : {true, false}) {
        IrTestCompiler tc;
        for (uint32_t n : {7u, 8u, 9u, 16u}) tc.options.set(n);
        tc.options.set(11, simplify);
        IrBuilder b(tc, false);
        IRInst* in = b.Input(0);
        IRInst* acc = b.Op(OP_ADD_V, {b.Literal(0x3f800000u), b.Literal(0x40000000u)});
        LoopHeaderBlock* header = b.BeginLoop(2);
        b.SetRegister(b.Op(OP_MUL_V, {acc, in}), acc->ops[0].number);
        b.EndLoop();
        b.Export(b.Op(OP_MOV_V, {acc}), 0);
        b.Finish();
        scBindRegisters(b.cfg);
        InterpRegisters lane;
        lane[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(0x40000000u);
        InterpOptions regs;
        regs.mode = InterpMode::Register;
        ASSERT_EQ(ExportX(scInterpret(b.cfg, lane, regs)), 0x41400000u);
        b.cfg->BuildSsa();
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << scDumpCFG(b.cfg);
        IRInst* phi = nullptr;
        for (IRInst* i = header->FirstInst(); i && i->Opcode() == OP_IR_PHI_NODE; i = i->NextInst()) {
            if (scRegKindIsGpr(i->DestKind())) phi = i;
        }
        ASSERT_NE(phi, nullptr) << scDumpCFG(b.cfg);
        int32_t moves = 0;
        for (IRInst* v = phi->SourceDef(1); v && v->Opcode() == OP_MOV_V && v->TestFlag(IRF_PREVIOUS_VALUE);
             v = v->PreviousValueDef()) {
            EXPECT_TRUE(v->SourceDef(1)->IsLiteralLoad());
            ++moves;
        }
        EXPECT_EQ(moves, simplify ? 4 : 0) << scDumpCFG(b.cfg);
        EXPECT_EQ(ExportX(scInterpret(b.cfg, lane)), 0x41400000u) << scDumpCFG(b.cfg);
        ASSERT_TRUE(b.cfg->PhiReplace());
        scNameSourcesByDefinition(b.cfg);
        EXPECT_EQ(ExportX(scInterpret(b.cfg, lane, regs)), 0x41400000u) << scDumpCFG(b.cfg);
    }
}

}  // namespace
