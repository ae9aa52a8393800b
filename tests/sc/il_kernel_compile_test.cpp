// A compute kernel through the compiler's client interface on a unified chip: the IL reader, the
// translation on the target's own maps and the flow-graph set-up run at the build row; the compile
// ends after the build, at the rows that are not part of this build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/il_build_watch.h"
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/vreg.h"
#include "sc/ir/cfg.h"
#include "sc/compile_pipeline.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/il/il_reader.h"
#include "sc/il/il_translate.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "support/il_asm.h"

namespace {

TEST(IlKernelCompile, RefusedProgramsReachTheClientAsResultFour) {
    // Compile error 13: the refusing program of NOISE (all maps), a relational code naming no
    // sub-program; the client sees result 4.
    for (const char* text : {"shader vertex\nnoise r1, r2\nend\n", "shader vertex\ncmp[ctrl=6] r1, r2, r3, r4\nend\n"}) {
        TestCompilerClient client;
        CompilerHandle* handle = client.Create(81, 21);
        ASSERT_NE(handle, nullptr);
        IlBuildWatch watch;
        EXPECT_EQ(watch.Compile(handle, text), SC_RESULT_BAD_INPUT_SLOT) << text;
        EXPECT_FALSE(watch.built) << text;
        EXPECT_EQ(scDestroyCompiler(handle), 0);
        EXPECT_TRUE(client.live.empty());
    }
}

TEST(IlKernelCompile, ComputeKernelTranslatesOnAUnifiedChip) {
    TestCompilerClient client;
    CompilerHandle* handle = client.Create(81, 21);
    ASSERT_NE(handle, nullptr);
    // A group of 64 threads with local memory (its set-up reads the thread ids); a local-memory
    // write, a loop that leaves on a logical test, an if, and a switch with a case and the default.
    const std::string text =
        "shader compute\n"
        "dcl_num_thread_per_group[ctrl=1] 64\n"
        "dcl_lds_size_per_thread[ctrl=4]\n"
        "lds_write_vec r1.x, r2\n"
        "mov r0, r1\n"
        "loop i0\n"
        "add r0, r0, r2\n"
        "break_logicalz r2\n"
        "endloop\n"
        "if_logicalnz r0\n"
        "i_add r3, r0, r2\n"
        "else\n"
        "mov r3, r2\n"
        "endif\n"
        "switch r3\n"
        "case 3\n"
        "mov r4, r0\n"
        "break\n"
        "default\n"
        "mov r4, r3\n"
        "break\n"
        "endswitch\n"
        "end\n";
    IlBuildWatch watch;
    bool threadIds = false, store = false;
    watch.afterBuild = [&](CFG* cfg) {
        threadIds = cfg->threadIdMove != nullptr;
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
            for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) store |= i->Opcode() == OP_DS_STORE;
        }
    };
    EXPECT_EQ(watch.Compile(handle, text), SC_OK);
    EXPECT_TRUE(threadIds) << "the unit names the thread ids' input slot";
    EXPECT_TRUE(store);
    ASSERT_TRUE(watch.built);
    // Every instruction translated and every row run: the kernel compiles whole.
    EXPECT_EQ(watch.missing, "");
    EXPECT_EQ(watch.errorCode, 0);
    EXPECT_EQ(watch.firstUnbuiltRow, "end shader");
    EXPECT_EQ(watch.loops, 1);
    EXPECT_EQ(watch.ifs, 3) << "the loop's logical break, the if and the case";
    EXPECT_EQ(scDestroyCompiler(handle), 0);
    EXPECT_TRUE(client.live.empty());
}

TEST(IlKernelCompile, ABreakOutOfASwitchFromInsideAnIfCompilesWhole) {
    TestCompilerClient client;
    CompilerHandle* handle = client.Create(81, 21);
    ASSERT_NE(handle, nullptr);
    const std::string text =
        "shader compute\n"
        "dcl_num_thread_per_group[ctrl=1] 64\n"
        "mov r3, r1\n"
        "switch r3\n"
        "case 3\n"
        "if_logicalnz r2\n"
        "break\n"
        "endif\n"
        "mov r4, r0\n"
        "break\n"
        "default\n"
        "mov r4, r3\n"
        "break\n"
        "endswitch\n"
        "end\n";
    IlBuildWatch watch;
    bool breakLeft = true;
    watch.afterBuild = [&](CFG* cfg) {
        breakLeft = false;
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
            for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) breakLeft |= i->Opcode() == OP_RET_DYN_SW;
        }
    };
    EXPECT_EQ(watch.Compile(handle, text), SC_OK);
    ASSERT_TRUE(watch.built);
    EXPECT_FALSE(breakLeft) << "the break became a flag and guards";
    EXPECT_EQ(watch.missing, "");
    EXPECT_EQ(watch.errorCode, 0);
    EXPECT_EQ(scDestroyCompiler(handle), 0);
    EXPECT_TRUE(client.live.empty());
}

TEST(IlKernelCompile, UnifiedUnitsReadTheThreadIdsFromOneSlot) {
    TestCompilerClient client;
    CompilerHandle* handle = client.Create(81, 21);
    ASSERT_NE(handle, nullptr);
    // TID (82) broadcasts x, A_TID (83) y, T_BID (84) w.
    const struct {
        int32_t kind;
        uint32_t select;
    } rows[] = {{82, 0x00000000u}, {83, 0x01010101u}, {84, 0x03030303u}};
    for (const auto& row : rows) {
        uint32_t select = 0xFFFFFFFFu;
        EXPECT_EQ(handle->compiler->CurrentTarget()->ThreadIdSwizzle(&select, row.kind), 0) << row.kind;
        EXPECT_EQ(select, row.select) << row.kind;
    }
    EXPECT_EQ(scDestroyCompiler(handle), 0);
}

TEST(IlKernelCompile, UnifiedCompareRegionsTestASetResult) {
    // Relational codes 0-5 (the then side where a != b or unordered, a == b, a >= b, a > b,
    // a <= b, a < b): the unit computes a SET into w of a temporary placed before the region and an
    // IR_CMP1D tests it. Codes 0 and 1 test the opposite SET for zero (type 6): SETE_V is 0 exactly
    // where a != b or unordered, SETNE_V exactly where a == b. The ordered relations test their own
    // SET (less and less-or-equal as greater with the operands exchanged) for non-zero (type 7), so
    // that a NaN operand takes the else side.
    const struct {
        int32_t code;
        int32_t opcode;
        bool swapped;
        uint32_t kind;
    } rows[] = {{0, OP_SETE_V, false, 6}, {1, OP_SETNE_V, false, 6}, {2, OP_SETGE_V, false, 7},
                {3, OP_SETGT_V, false, 7}, {4, OP_SETGE_V, true, 7},  {5, OP_SETGT_V, true, 7}};
    for (const auto& row : rows) {
        TestCompilerClient client;
        CompilerHandle* handle = client.Create(81, 21);
        ASSERT_NE(handle, nullptr);
        IlBuildWatch watch;
        // Read while the flow graph lives (its arenas go at the end of the compile).
        struct {
            bool set = false, cmp = false, readsR0 = false;
            uint32_t setMask = 0, cmpKind = 0, cmpSelect = 0;
            int32_t cmpOpcode = -1;
        } seen;
        watch.afterBuild = [&](CFG* cfg) {
            VReg* r0 = cfg->registerTable->Find(RK_R, 0);
            for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
                for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
                    if (i->Opcode() != row.opcode) continue;
                    seen.set = true;
                    seen.setMask = i->Operand(0).select;
                    seen.readsR0 = i->Operand(row.swapped ? 2 : 1).reg == r0;
                }
                if (!b->IsIfHeader()) continue;
                const IRInst* cmp = static_cast<IfHeaderBlock*>(b)->condition;
                seen.cmp = true;
                seen.cmpOpcode = cmp->Opcode();
                seen.cmpKind = cmp->payload[PW_COMPARE_KIND];
                seen.cmpSelect = cmp->Operand(1).select;
            }
        };
        const std::string text = "shader compute\nifc[ctrl=" + std::to_string(row.code) +
                                 "] r0, r1\nmov r2, r3\nendif\nend\n";
        EXPECT_EQ(watch.Compile(handle, text), SC_OK) << row.code;
        EXPECT_EQ(watch.missing, "") << row.code;
        ASSERT_TRUE(seen.set && seen.cmp) << row.code;
        EXPECT_EQ(seen.setMask, SC_MASK_W) << row.code;
        EXPECT_TRUE(seen.readsR0) << row.code;
        EXPECT_EQ(seen.cmpOpcode, OP_IR_CMP1D) << row.code;
        EXPECT_EQ(seen.cmpKind, row.kind) << row.code;
        EXPECT_EQ(seen.cmpSelect, SC_SWIZZLE_WWWW) << row.code;
        EXPECT_EQ(scDestroyCompiler(handle), 0);
    }
}

}  // namespace
