// The position of a vertex shader at the flow-graph build: a unified unit writes (0, 0, 0, 1) when
// the program writes none, and the shader goes on past the build row; a position computed from
// vertex inputs keeps each input channel in its own channel through to the assembled program.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sc/compiler_test_client.h"
#include "sc/il_build_watch.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compile_pipeline.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"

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


// Each channel of the exported position traced back through the one operation (or the partial
// writes it was split into, one per channel) to the vertex-input loads: the channel of each load
// it reads (one the load writes), or -1 where the trace breaks.
struct PositionTrace {
    int32_t loadChannel[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
    bool twoLoads = false;  // every piece of the operation reads the same two vertex-input loads

    void Take(CFG* cfg) {
        IRInst* pos = cfg->positionExport;
        IRInst* last = pos ? pos->SourceDef(1) : nullptr;
        if (!last || last->srcCount < 2) return;
        IRInst* load[2] = {last->SourceDef(1), last->SourceDef(2)};
        twoLoads = load[0] && load[1] && load[0] != load[1];
        for (int32_t s = 0; s < 2 && twoLoads; ++s) twoLoads = load[s]->Opcode() == OP_IR_LOAD_VERTEX;
        if (!twoLoads) return;
        for (int32_t ch = 0; ch < 4; ++ch) {
            const int32_t opChannel = pos->SwizzleByte(1, ch);
            IRInst* op = last;
            while (op && opChannel <= 3 && !op->WritesChannel(opChannel) && op->TestFlag(IRF_PREVIOUS_VALUE)) {
                op = op->PreviousValueDef();
            }
            if (!op || opChannel > 3 || !op->WritesChannel(opChannel)) continue;
            twoLoads = twoLoads && op->SourceDef(1) == load[0] && op->SourceDef(2) == load[1];
            for (int32_t s = 0; s < 2; ++s) {
                const int32_t read = op->SwizzleByte(s + 1, opChannel);
                if (read <= 3 && load[s]->WritesChannel(read)) loadChannel[s][ch] = read;
            }
        }
    }
};

TEST(VertexPosition, APositionFromTwoInputsReadsEveryInputChannel) {
    // An input declared without a mask holds four distinct values: the sum exported as the
    // position reads channel c of each input in channel c (or the channel its swizzle names), in
    // the program as it is assembled.
    const struct {
        const char* add;
        int32_t first[4], second[4];
    } rows[] = {
        {"add r1, t5:0, t5:1", {0, 1, 2, 3}, {0, 1, 2, 3}},
        {"add r1, t5:0.wzyx, t5:1.yyxz", {3, 2, 1, 0}, {1, 1, 0, 2}},
    };
    for (const auto& row : rows) {
        TestCompilerClient client;
        CompilerCreateInfo info = client.Info(-1, 0);
        info.explicitTargetKind = 8;
        CompilerCreateOut created{};
        CompilerHandle* handle = scCreateCompiler(&info, &created, SC_INTERFACE_VERSION);
        ASSERT_NE(handle, nullptr);
        PositionTrace trace;
        IlBuildWatch watch;
        watch.atRow = [&trace](Compiler* c, const char* name) {
            if (std::strcmp(name, "assemble") == 0 && c->CurrentCfg()) trace.Take(c->CurrentCfg());
        };
        const std::string text = std::string("shader vertex\ndclv t5:0\ndclv t5:1\ndclvout[ctrl=0] t34:0\n") + row.add +
                                 "\nmov t34:0, r1\nend\n";
        EXPECT_EQ(watch.Compile(handle, text), SC_OK) << row.add;
        EXPECT_TRUE(trace.twoLoads) << row.add;
        for (int32_t ch = 0; ch < 4; ++ch) {
            EXPECT_EQ(trace.loadChannel[0][ch], row.first[ch]) << row.add << " channel " << ch;
            EXPECT_EQ(trace.loadChannel[1][ch], row.second[ch]) << row.add << " channel " << ch;
        }
        EXPECT_EQ(scDestroyCompiler(handle), 0);
    }
}

}  // namespace
