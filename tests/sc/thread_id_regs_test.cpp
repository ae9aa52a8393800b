// Thread-id registers of a compute program: how the flow graph chooses between taking the packed
// ids apart (mode 1) and moving them as the set-up gives them (mode 2), and what the compile
// reports to the client for it.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "sc/compiler_test_client.h"
#include "sc/il_build_watch.h"
#include "sc/sc_client.h"

namespace {

TEST(ThreadIdRegisters, ModeFollowsTheOptionsAndTheDivisionRules) {
    struct Row {
        const char* name;
        std::initializer_list<std::pair<uint32_t, bool>> options;
        bool declaresGroupSize;
        int32_t mode;
        uint32_t csSetupMode;
    };
    const Row rows[] = {
        {"a short program takes the ids apart", {}, true, 1, 0},
        {"option 136 moves them", {{136, true}}, true, 2, 1},
        {"option 135 takes them apart", {{135, true}, {136, true}}, true, 1, 0},
        // Without the division rules, or a group size to divide by, the packed ids cannot be taken
        // apart.
        {"option 18 off moves them", {{18, false}}, true, 2, 1},
        {"option 18 off wins over 135", {{18, false}, {135, true}}, true, 2, 1},
        {"no declared group size moves them", {{135, true}}, false, 2, 1},
    };
    for (const Row& row : rows) {
        TestCompilerClient client;
        CompilerHandle* handle = client.Create(81, 21);
        ASSERT_NE(handle, nullptr);
        IlBuildWatch watch;
        watch.beforeBuild = [&row](Compiler* c) {
            for (const auto& [n, on] : row.options) on ? c->SetOption(n) : c->ClearOption(n);
        };
        int32_t mode = -1;
        watch.afterBuild = [&mode](CFG* cfg) { mode = cfg->threadIdMode; };
        TestResultRecord record{};
        record.size = SC_RECORD_SIZE_COMPUTE;
        record.codeBlock = &record;
        const std::string text = std::string("shader compute\n") +
                                 (row.declaresGroupSize ? "dcl_num_thread_per_group[ctrl=1] 48\n" : "") +
                                 "mov r1, t42:0\nmov r2, t41:0\nmov t38:0[idx=r2.x], r1\nend\n";
        const int32_t result = watch.Compile(handle, text, &record);
        EXPECT_EQ(result, SC_OK) << row.name;
        EXPECT_EQ(mode, row.mode) << row.name;
        EXPECT_EQ(scStageWords<ScComputeStage>(&record)->CsSetupMode, row.csSetupMode) << row.name;
        EXPECT_EQ(scDestroyCompiler(handle), 0);
    }
}

}  // namespace
