// The IL reader inside a compile: its settings come from the compile's options and retry state, and
// a malformed stream ends the compile with the translation result, everything released.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/compile_pipeline.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/il/il_reader.h"
#include "sc/target/target_set.h"
#include "support/il_asm.h"

namespace {

struct ReadInCompile {
    std::vector<uint32_t> program;
    uint32_t sizeBytes = 0;
    bool inline_ = false;
    int reads = 0;
    std::string seen;
    ILReaderSettings settings;
    bool stageTarget = false;
};

// Stands in for the translation row: reads the whole program through the reader that the pipeline's
// IL rows built.
void ReadAtTranslationRow(Compiler* c, const PipelinePhase& phase, void* context) {
    auto* r = static_cast<ReadInCompile*>(context);
    if (std::strcmp(phase.name, "create IL reader") == 0) c->Retry().c = r->inline_ ? 1 : 0;
    if (std::strcmp(phase.name, "build from IL") != 0) return;
    ++r->reads;
    ILReader* reader = c->IlReader();
    if (!reader) return;
    r->settings = scILReaderSettings(c);
    r->stageTarget = c->CurrentTarget() == c->GetTargetSet()->StageTarget(STAGE_COMPUTE);
    while (reader->NextToken()) r->seen += ilDisassembleInstruction(reader->Tokens(), reader->TokenCount()) + "\n";
}

class ILReaderCompileTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle = client.Create(81, 21);
        ASSERT_NE(handle, nullptr);
        handle->compiler->SetPipelineObserver(ReadAtTranslationRow, &read);
        scTestRuntimeRequest(&request, il);
        record.size = SC_RECORD_SIZE_COMPUTE;
        record.codeBlock = &record;
    }
    void TearDown() override {
        EXPECT_EQ(scDestroyCompiler(handle), 0);
        EXPECT_TRUE(client.live.empty()) << client.live.size() << " blocks left";
    }
    int32_t Compile(const std::string& text) {
        read.program = ilAsm(text);
        read.sizeBytes = static_cast<uint32_t>(read.program.size() * 4);
        request.ilProgram = read.program.data();
        request.ilSize = read.sizeBytes;
        const int32_t result = scCompile(handle, &request, &record);
        // Between compiles only the handle, the compiler, the target set and its target live, with
        // the target's scheduling model and policy once a compile has made them.
        const size_t models = handle->compiler->CurrentTarget()->GetSchedModel() ? 2u : 0u;
        EXPECT_EQ(client.live.size(), 4u + models);
        return result;
    }

    TestCompilerClient client;
    CompilerHandle* handle = nullptr;
    ReadInCompile read;
    uint32_t il[4] = {};
    CompileRequest request;
    TestResultRecord record{};
};

TEST_F(ILReaderCompileTest, SettingsFollowTheCompile) {
    read.inline_ = true;
    EXPECT_EQ(Compile("shader compute\ncall 1\nendmain\nfunc 1\nmov r0, r1\nret\nend\n"), SC_OK);
    EXPECT_EQ(read.seen, "mov r0, r1\n");
    EXPECT_FALSE(read.settings.dropDefinitions);  // option 0 is off by default
    EXPECT_TRUE(read.settings.foldConstants);     // option 1 is on
    EXPECT_EQ(read.reads, 1);
    EXPECT_TRUE(read.stageTarget);  // the compute header selected the compute stage's target
    EXPECT_EQ(record.shaderType, 3u);
}

TEST_F(ILReaderCompileTest, MalformedStreamEndsTheCompileWithTheTranslationResult) {
    struct Row {
        const char* text;
        int reads;  // translation rows reached
    };
    const Row rows[] = {
        {"shader pixel\nmov r0, r1\n", 1},                 // no END
        {"shader pixel\nloop r0\nendif\nend\n", 1},         // unbalanced
        {"shader pixel\nbreak\nend\n", 1},                  // break outside any construct
        {"header 0 0x40000\nend\n", 0},                     // no such shader type: the input row fails
        {"word 0x0\n", 0},                                   // shorter than the header
    };
    for (const Row& row : rows) {
        read = ReadInCompile{};
        EXPECT_EQ(Compile(row.text), SC_RESULT_TRANSLATION) << row.text;
        EXPECT_EQ(handle->compiler->ErrorCode(), SC_ERR_TRANSLATION) << row.text;
        EXPECT_EQ(read.reads, row.reads) << row.text;  // once: no retry
    }
}

}  // namespace
