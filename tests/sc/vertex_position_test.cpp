// The position of a vertex shader at the flow-graph build: a unified unit writes (0, 0, 0, 1) when
// the program writes none, and the shader goes on past the build row.
#include <gtest/gtest.h>

#include <string>

#include "sc/compiler_test_client.h"
#include "sc/il_build_watch.h"
#include "sc/core/block.h"
#include "sc/core/cfg.h"
#include "sc/core/compile_pipeline.h"
#include "sc/core/compiler.h"
#include "sc/core/compiler_handle.h"
#include "sc/core/ir_inst.h"
#include "sc/core/vreg.h"
#include "sc/opt/ir_opcodes.h"

namespace {

TEST(VertexPosition, UnifiedVertexShaderWithoutPositionPassesTheBuild) {
    TestCompilerClient client;
    CompilerHandle* handle = client.Create(81, 21);
    ASSERT_NE(handle, nullptr);
    IlBuildWatch watch;
    struct {
        bool exportsPosition = false, exportInExit = false, allChannels = false, defaultWrite = false;
    } seen;
    watch.afterBuild = [&](CFG* cfg) {
        IRInst* pos = cfg->positionExport;
        if (!pos) return;
        seen.exportsPosition = pos->Operand(0).kind == RK_EP && pos->Operand(0).number == 0;
        seen.exportInExit = pos->block == cfg->exitBlock;
        seen.allChannels = pos->Operand(0).select == SC_MASK_ALL;
        // The default write: a MOV_V of the literal (0, 0, 0, 1) into the value the export reads.
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
            for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
                if (i->Opcode() != OP_MOV_V || i->Operand(0).reg != pos->Operand(1).reg) continue;
                IRInst* lit = i->SourceDef(1);
                if (!lit && i->Operand(1).reg) lit = i->Operand(1).reg->FirstDef();  // before SSA
                if (!lit || lit->Kind() != OPK_LOAD_CONST) continue;
                const uint32_t want[4] = {0, 0, 0, 0x3f800000u};
                seen.defaultWrite = true;
                for (int32_t c = 0; c < 4; ++c) seen.defaultWrite &= lit->LiteralValue(i->SwizzleByte(1, c)) == want[c];
            }
        }
    };
    EXPECT_EQ(watch.Compile(handle, "shader vertex\nmov r1, r2\nend\n"), SC_OK);
    ASSERT_TRUE(watch.built);
    EXPECT_EQ(watch.missing, "");
    EXPECT_EQ(watch.errorCode, 0);
    EXPECT_TRUE(seen.exportsPosition);
    EXPECT_TRUE(seen.exportInExit);
    EXPECT_TRUE(seen.allChannels);
    EXPECT_TRUE(seen.defaultWrite);
    EXPECT_EQ(scDestroyCompiler(handle), 0);
    EXPECT_TRUE(client.live.empty());
}

TEST(VertexPosition, ASplitVertexUnitRefusesAShaderWithoutPosition) {
    // Without a unit of its own for the default position, a vertex shader that writes none ends
    // the build with compile error 16, which the client sees as result 15.
    TestCompilerClient client;
    CompilerHandle* handle = client.Create(60, 0);
    ASSERT_NE(handle, nullptr);
    IlBuildWatch watch;
    EXPECT_EQ(watch.Compile(handle, "shader vertex\nmov r1, r2\nend\n"), 15);
    EXPECT_EQ(watch.errorCode, SC_ERR_MISSING_SLOT_INSTR);
    EXPECT_FALSE(watch.built);
    EXPECT_EQ(scDestroyCompiler(handle), 0);
    EXPECT_TRUE(client.live.empty());
}

}  // namespace
