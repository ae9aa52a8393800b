// The flow-graph clean-up rows of the compile pipeline run only after every required row before
// them: while the build and SSA rows are missing, a graph the clean-up would change stays as it is.
#include <gtest/gtest.h>

#include <cstring>

#include "sc/compiler_test_client.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/compile_pipeline.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"

namespace {

struct EmptyBlockWatch {
    Block* a = nullptr;
    Block* s = nullptr;
    bool sawRow = false;
    bool stillThere = false;
    bool reachedExports = false;
};

// A -> S -> B with S empty: the empty-region pass would unsplice S.
void PlantEmptyBlock(Compiler* c, const PipelinePhase& phase, void* context) {
    auto* w = static_cast<EmptyBlockWatch*>(context);
    if (std::strcmp(phase.name, "geometry emits") == 0) {
        CFG* cfg = c->CurrentCfg();
        w->a = scNewBlock<Block>(c);
        w->s = scNewBlock<Block>(c);
        Block* b = scNewBlock<Block>(c);
        for (Block* x : {w->a, w->s, b}) cfg->AppendBlock(x);
        scLinkBlocks(w->a, w->s);
        scLinkBlocks(w->s, b);
    }
    if (std::strcmp(phase.name, "remove empty regions") == 0) w->sawRow = true;
    if (std::strcmp(phase.name, "allocate exports") == 0) {
        w->reachedExports = true;
        w->stillThere = w->a->Successor(0) == w->s;
    }
}

TEST(PipelineCfgRows, CleanUpRunsOnceTheRowsBeforeItHaveRun) {
    TestCompilerClient client;
    CompilerHandle* handle = client.Create(81, 21);
    ASSERT_NE(handle, nullptr);
    EmptyBlockWatch watch;
    handle->compiler->SetPipelineObserver(PlantEmptyBlock, &watch);
    uint32_t il[4] = {};
    CompileRequest request;
    scTestRuntimeRequest(&request, il);
    TestResultRecord record{};
    record.size = SC_RECORD_SIZE_COMPUTE;
    record.codeBlock = &record;
    EXPECT_EQ(scCompile(handle, &request, &record), SC_OK);
    EXPECT_EQ(handle->compiler->ErrorCode(), 0);
    EXPECT_TRUE(watch.sawRow) << "option 41 is on by default";
    // Translation and SSA ran, so the clean-up took the empty block out of the chain.
    EXPECT_TRUE(watch.reachedExports);
    EXPECT_FALSE(watch.stillThere);
    EXPECT_EQ(scDestroyCompiler(handle), 0);
}

}  // namespace
