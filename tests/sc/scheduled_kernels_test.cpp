// Compute kernels compiled whole on the unified kinds: after the scheduling row every block is in
// issue groups the unit can issue (at most five instructions that take a position) and clauses of
// at most 32 groups, with the scheduler's options on or off.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/il_build_watch.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/ir/ir_inst.h"
#include "sc/target/issue_groups.h"
#include "sc/target/sched_model.h"
#include "sc/target/target.h"

namespace {

struct GroupCheck {
    std::vector<uint32_t> options;  // set before the scheduling row; the rest of 44, 45, 47, 85 cleared
    bool scheduled = false;
    int32_t groups = 0;
    std::string fault;

    static void Observe(Compiler* c, const PipelinePhase& phase, void* context) {
        auto* g = static_cast<GroupCheck*>(context);
        if (std::strcmp(phase.name, "schedule") == 0) {
            for (uint32_t n : {44u, 45u, 47u, 85u}) c->ClearOption(n);
            for (uint32_t n : g->options) c->SetOption(n);
            return;
        }
        if (std::strcmp(phase.name, "replace phis") != 0 || !c->CurrentCfg()) return;
        g->scheduled = (c->CurrentCfg()->flags & 0x80000) != 0;
        SchedModel* model = c->CurrentTarget()->GetSchedModel();
        for (Block* b = c->CurrentCfg()->FirstBlock(); b; b = CFG::NextBlock(b)) {
            int32_t inGroup = 0, clauseGroups = 0;
            bool aluGroup = false;
            for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
                if (!i->IsLive() || i->Kind() == OPK_ENTRY || i->Kind() == OPK_EXIT) continue;
                if (i->TestFlag(IRF_GROUP_START)) clauseGroups = 0;
                const bool alu = i->IsChannelwiseKind();
                if (model && model->IssueClass(i) != SCHED_NO_SLOT && alu) ++inGroup;
                aluGroup |= alu;
                if (i->TestFlag(IRF_JOINED)) continue;
                // The group ends here.
                ++g->groups;
                if (inGroup > 5) g->fault = "a group of " + std::to_string(inGroup) + " instructions";
                if (aluGroup && ++clauseGroups > 32) g->fault = "a clause of more than 32 groups";
                if (!aluGroup) clauseGroups = 0;
                inGroup = 0;
                aluGroup = false;
            }
        }
    }
};

// Compiles the kernel for the unified kind, with `check` (when given) watching the pipeline; the
// compile's result, its error code and the step it found missing.
struct KernelCompile {
    int32_t result = 0;
    int32_t error = 0;
    std::string missing;
};
KernelCompile CompileKernel(int32_t kind, const char* text, GroupCheck* check = nullptr) {
    TestCompilerClient client;
    CompilerCreateInfo info = client.Info(-1, 0);
    info.explicitTargetKind = kind;
    CompilerCreateOut out{};
    CompilerHandle* handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
    if (!handle) return {-1, -1, "no compiler"};
    if (check) handle->compiler->SetPipelineObserver(GroupCheck::Observe, check);
    const std::vector<uint32_t> program = ilAsm(text);
    uint32_t il[4] = {};
    CompileRequest request;
    scTestRuntimeRequest(&request, il);
    request.ilProgram = program.data();
    request.ilSize = static_cast<uint32_t>(program.size() * 4);
    TestResultRecord record{};
    record.size = SC_RECORD_SIZE_COMPUTE;
    record.codeBlock = &record;
    KernelCompile c;
    c.result = scCompile(handle, &request, &record);
    c.error = handle->compiler->ErrorCode();
    if (handle->compiler->MissingStep()) c.missing = handle->compiler->MissingStep();
    handle->compiler->SetPipelineObserver(nullptr, nullptr);
    EXPECT_EQ(scDestroyCompiler(handle), 0);
    return c;
}

TEST(ScheduledKernels, GroupsAndClausesStayWithinTheUnitsLimits) {
    const char* kernels[] = {
        // A buffer copy.
        "shader compute\n"
        "dcl_num_thread_per_group[ctrl=1] 64\n"
        "mov r1, t38:0[idx=r0.x]\n"
        "mov t38:0[idx=r0.y], r1\n"
        "end\n",
        // y = a x + y over a loop of four elements.
        "shader compute\n"
        "dcl_num_thread_per_group[ctrl=1] 64\n"
        "mov r5, r0\n"
        "loop i0\n"
        "mov r2, t38:0[idx=r5.x]\n"
        "mov r3, t38:0[idx=r5.y]\n"
        "mad r4, c0.xxxx, r2, r3\n"
        "mul r6, r4, r4\n"
        "add r7, r6, r2\n"
        "dp4 r8, r7, r4\n"
        "mov t38:0[idx=r5.y], r8\n"
        "i_add r5, r5, c1\n"
        "break_logicalz r5\n"
        "endloop\n"
        "end\n",
    };
    const std::vector<std::vector<uint32_t>> optionSets = {{}, {44}, {44, 45}, {44, 45, 47}, {44, 45, 47, 85}};
    // Global memory (type 38); the first revision refuses it.
    for (int32_t kind : {SC_TARGET_IXAR_2AC, SC_TARGET_UNIFIED_2}) {
        for (const char* text : kernels) {
            for (const auto& options : optionSets) {
                GroupCheck check;
                check.options = options;
                const KernelCompile c = CompileKernel(kind, text, &check);
                const std::string where = "kind " + std::to_string(kind) + ", " + std::to_string(options.size()) +
                                          " options, kernel " + std::string(text).substr(0, 60);
                EXPECT_EQ(c.result, SC_OK) << where << " missing " << c.missing << " error " << c.error;
                EXPECT_TRUE(check.scheduled) << where;
                EXPECT_GT(check.groups, 0) << where;
                EXPECT_EQ(check.fault, "") << where;
            }
        }
    }
}

// Memory of IL type 37 has no register kind and no declaration on the unified units: a copy
// through it has nowhere to read or write, so the compile ends (error 4) rather than report a
// program that drops its loads and stores.
TEST(ScheduledKernels, MemoryNothingDeclaresEndsTheCompile) {
    const char* copy = "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\n"
                       "mov r1, t37:0[idx=r0.x]\nmov t37:1[idx=r0.x], r1\nend\n";
    for (int32_t kind : {SC_TARGET_IXAR_1A, SC_TARGET_IXAR_2AC, SC_TARGET_UNIFIED_2}) {
        const KernelCompile c = CompileKernel(kind, copy);
        EXPECT_NE(c.result, SC_OK) << "kind " << kind;
        EXPECT_EQ(c.error, 4) << "kind " << kind;
    }
}

}  // namespace
