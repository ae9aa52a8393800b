// The real compiler is the context the IR reaches: inside a phase, instructions and blocks are
// made from its arenas and counters and read its target.
#include <gtest/gtest.h>

#include <cstring>

#include "compiler_test_client.h"
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/compile_pipeline.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/opcode_table.h"

namespace {

struct Seen {
    bool ran = false;
    bool sameContext = false;
    bool arenaIsShaderArena = false;
    int32_t firstId = -1, secondId = -1;
    uint32_t swizzle1 = 0, swizzle2 = 0;
    bool blockInArena = false;
};

void BuildInPhase(Compiler* c, const PipelinePhase& phase, void* context) {
    if (std::strcmp(phase.name, "build from IL") != 0) return;
    auto* seen = static_cast<Seen*>(context);
    seen->ran = true;
    seen->sameContext = scIRContext(c) == static_cast<IRContext*>(c);
    seen->arenaIsShaderArena = scIRContext(c)->IrShaderArena() == c->ShaderArena();

    CFG* cfg = new (c->ShaderArena()) CFG(c);
    c->SetCurrentCfg(cfg);
    IRInst* a = IRInst::New(OP_EXP, c);
    IRInst* b = IRInst::New(OP_ADD_V, c);
    seen->firstId = a->id;
    seen->secondId = b->id;
    seen->swizzle1 = a->Swizzle(1);
    seen->swizzle2 = a->Swizzle(2);
    Block* block = scNewBlock<Block>(c);
    seen->blockInArena = scArenaOf(block) == c->ShaderArena();
    c->SetCurrentCfg(nullptr);  // the arena goes at the end of the attempt
}

TEST(CompilerIRContext, InstructionsAndBlocksComeFromTheCompilersArenasAndCounters) {
    TestCompilerClient client;
    CompilerHandle* handle = client.Create(81, 21);
    ASSERT_NE(handle, nullptr);
    Seen seen;
    handle->compiler->SetPipelineObserver(BuildInPhase, &seen);
    uint32_t il[4] = {};
    CompileRequest request;
    scTestRuntimeRequest(&request, il);
    TestResultRecord record{};
    record.size = SC_RECORD_SIZE_COMPUTE;
    record.codeBlock = &record;
    scCompile(handle, &request, &record);

    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.sameContext);
    EXPECT_TRUE(seen.arenaIsShaderArena);
    EXPECT_EQ(seen.secondId, seen.firstId + 1);
    // EXP is scalar on the unified unit's table: source 1 reads w, the others x.
    EXPECT_EQ(seen.swizzle1, SC_SWIZZLE_WWWW);
    EXPECT_EQ(seen.swizzle2, SC_SWIZZLE_XXXX);
    EXPECT_TRUE(seen.blockInArena);
    EXPECT_EQ(scDestroyCompiler(handle), 0);
    EXPECT_TRUE(client.live.empty()) << client.live.size() << " blocks left";
}

}  // namespace
