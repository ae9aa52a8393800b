// A compute kernel through the compiler's client interface on a unified chip: the IL reader and the
// translation run on the target's own maps at the flow-graph build row; the compile ends after
// translation, at the steps that are not part of this build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/core/block.h"
#include "sc/core/cfg.h"
#include "sc/core/compile_pipeline.h"
#include "sc/core/compiler.h"
#include "sc/core/compiler_handle.h"
#include "sc/core/il_reader.h"
#include "sc/core/il_translate.h"
#include "support/il_asm.h"

namespace {

struct Seen {
    bool ran = false;
    bool complete = true;
    std::string missing;
    int32_t loops = 0, ifs = 0, blocks = 0;
};

void TranslateAtBuild(Compiler* c, const PipelinePhase& phase, void* context) {
    if (std::strcmp(phase.name, "build from IL") != 0) return;
    auto* seen = static_cast<Seen*>(context);
    CFG* cfg = c->CurrentCfg();
    if (!cfg || !c->IlReader()) return;
    cfg->PrepareBuild();
    ILTranslator translator(cfg, c->IlReader());
    seen->ran = true;
    seen->complete = translator.Run();
    seen->missing = translator.MissingStep() ? translator.MissingStep() : "";
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        ++seen->blocks;
        seen->loops += b->IsLoopHeader();
        seen->ifs += b->IsIfHeader();
    }
}

// Compiles the program on the chip with the translation at the build row; the client result.
int32_t CompileAtBuild(int32_t family, int32_t revision, const char* text, Seen* seen) {
    TestCompilerClient client;
    CompilerHandle* handle = client.Create(family, revision);
    if (!handle) return -1;
    handle->compiler->SetPipelineObserver(TranslateAtBuild, seen);
    const std::vector<uint32_t> program = ilAsm(text);
    uint32_t il[4] = {};
    CompileRequest request;
    scTestRuntimeRequest(&request, il);
    request.ilProgram = program.data();
    request.ilSize = static_cast<uint32_t>(program.size() * 4);
    ShaderRecord record{};
    record.size = SC_RECORD_SIZE_COMPUTE;
    record.codeBlock = &record;
    const int32_t result = scCompile(handle, &request, &record);
    scDestroyCompiler(handle);
    return client.live.empty() ? result : -2;
}

TEST(IlKernelCompile, RefusedProgramsReachTheClientAsResultFour) {
    // Compile error 13: the refusing program of NOISE (all maps), a relational code naming no
    // sub-program; the client sees result 4.
    for (const char* text : {"shader vertex\nnoise r1, r2\nend\n", "shader vertex\ncmp[ctrl=6] r1, r2, r3, r4\nend\n"}) {
        Seen seen;
        EXPECT_EQ(CompileAtBuild(81, 21, text, &seen), SC_RESULT_BAD_INPUT_SLOT) << text;
        EXPECT_TRUE(seen.ran) << text;
    }
}

TEST(IlKernelCompile, ComputeKernelTranslatesOnAUnifiedChip) {
    TestCompilerClient client;
    CompilerHandle* handle = client.Create(81, 21);
    ASSERT_NE(handle, nullptr);
    Seen seen;
    handle->compiler->SetPipelineObserver(TranslateAtBuild, &seen);
    // A group of 64 threads; a loop that leaves on a logical test, an if, and a switch whose only
    // clause is the default. (Local memory needs the thread-id registers, which the unified units do
    // not place yet: their thread-id slot answers none.)
    const std::vector<uint32_t> program = ilAsm(
        "shader compute\n"
        "dcl_num_thread_per_group[ctrl=1] 64\n"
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
        "default\n"
        "mov r4, r3\n"
        "break\n"
        "endswitch\n"
        "end\n");
    uint32_t il[4] = {};
    CompileRequest request;
    scTestRuntimeRequest(&request, il);
    request.ilProgram = program.data();
    request.ilSize = static_cast<uint32_t>(program.size() * 4);
    ShaderRecord record{};
    record.size = SC_RECORD_SIZE_COMPUTE;
    record.codeBlock = &record;
    EXPECT_EQ(scCompile(handle, &request, &record), SC_RESULT_FAILED) << "the rows after translation are not built";
    ASSERT_TRUE(seen.ran);
    // Every instruction translated; what is missing comes after the program's last instruction.
    EXPECT_EQ(seen.missing, "client constants");
    EXPECT_EQ(seen.loops, 1);
    EXPECT_EQ(seen.ifs, 2) << "the loop's logical break and the if; a default-only switch opens none";
    EXPECT_EQ(scDestroyCompiler(handle), 0);
    EXPECT_TRUE(client.live.empty());
}

}  // namespace
