// The compile pipeline and its recovery point: failures raised inside a phase come back as client
// codes with everything the attempt allocated released; creation undoes itself on every allocation
// failure; two compilers compile on two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <cstring>
#include <string>
#include <thread>

#include "sc/compiler_test_client.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/compile_pipeline.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/ir/ir_inst.h"
#include "sc/target/target_set.h"

namespace {

struct Injection {
    const char* phase = nullptr;    // row at which to act
    int32_t failCode = -1;          // Compiler::Fail with it; -1 none
    bool refuseNextAlloc = false;   // make the client's next alloc fail inside the phase
    TestCompilerClient* client = nullptr;
    int32_t visits = 0;
    std::string order;
};

// Allocates through a few calls and all three arenas, as a phase deep in the pipeline would, then
// fails.
void DeepInPass(Compiler* c, Injection* inj, int depth) {
    if (depth > 0) {
        DeepInPass(c, inj, depth - 1);
        return;
    }
    for (int k = 0; k < 8; ++k) std::memset(c->ShaderArena()->Alloc(20000), 0xA5, 20000);
    c->PassArena()->Alloc(64);
    c->AttemptArena()->Alloc(5000);
    c->AllocShaderOutput(256, 0);
    if (inj->refuseNextAlloc) {
        inj->client->failAt = inj->client->allocCalls + 1;
        c->ShaderArena()->Alloc(100000);  // needs a new chunk
    }
    if (inj->failCode >= 0) c->Fail(inj->failCode);
}

void Observe(Compiler* c, const PipelinePhase& phase, void* context) {
    auto* inj = static_cast<Injection*>(context);
    inj->order += phase.name;
    inj->order += ';';
    if (inj->phase && std::strcmp(phase.name, inj->phase) == 0) {
        ++inj->visits;
        DeepInPass(c, inj, 5);
    }
}

class CompilerPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle = client.Create(81, 21);
        ASSERT_NE(handle, nullptr);
        inj.client = &client;
        handle->compiler->SetPipelineObserver(Observe, &inj);
        scTestRuntimeRequest(&request, il);
        record.size = SC_RECORD_SIZE_COMPUTE;
        record.codeBlock = &record;
    }
    void TearDown() override {
        EXPECT_EQ(scDestroyCompiler(handle), 0);
        EXPECT_TRUE(client.live.empty()) << client.live.size() << " blocks left";
    }
    // The blocks that live between compiles: the handle, the compiler, the set holder and its target,
    // and the target's scheduling model and policy once a compile has made them.
    void ExpectOnlyTheCompilerLives() {
        Compiler* c = handle->compiler;
        const size_t models = c->CurrentTarget()->GetSchedModel() ? 2u : 0u;
        EXPECT_EQ(client.live.size(), 4u + models);
        EXPECT_TRUE(client.live.count(handle));
        EXPECT_TRUE(client.live.count(c));
        EXPECT_TRUE(client.live.count(c->GetTargetSet()));
        EXPECT_TRUE(client.live.count(c->CurrentTarget()));
        EXPECT_EQ(c->AttemptArena(), nullptr);
        EXPECT_EQ(c->ShaderArena(), nullptr);
        EXPECT_EQ(c->PassArena(), nullptr);
    }

    TestCompilerClient client;
    CompilerHandle* handle = nullptr;
    Injection inj;
    uint32_t il[4] = {};
    CompileRequest request;
    TestResultRecord record{};
};

TEST_F(CompilerPipelineTest, PhasesRunInTableOrderAndTheEmptyProgramCompiles) {
    EXPECT_EQ(scCompile(handle, &request, &record), SC_OK);
    EXPECT_EQ(handle->compiler->ErrorCode(), 0);
    EXPECT_EQ(record.targetKind, SC_TARGET_IXAR_2B);
    EXPECT_TRUE(handle->compiler->Descriptors().IsBuilt());
    // The runtime's flags leave options 21 and 23 off and the unified unit refuses 63 and 64: their
    // rows are not reached. Option 33 is on, so its else-row is not reached either; the program is a
    // compute shader, so the vertex/geometry row is not.
    const std::string expected =
        "read IL input;arena reclaim;build opcode descriptors;reset per shader;create flow graph;"
        "create IL reader;begin first attempt;reset shader resources;build from IL;build SSA;"
        "split vector values;keep user lists;recompute order;"
        "trace colour alpha fetches;inner optimisations;geometry emits;remove empty regions;"
        "allocate exports;schedule;replace phis;allocate registers;assign constant registers;"
        "target late passes;insert barrier block;assemble;finish entry;end shader;";
    EXPECT_EQ(inj.order, expected);
    ExpectOnlyTheCompilerLives();
    // The literal-register sets of the request reached the target at the start of the shader.
    EXPECT_EQ(handle->compiler->CurrentTarget()->freeFloatConsts[7], 0xFFFFFFFFu);
    EXPECT_EQ(handle->compiler->CurrentTarget()->freeIntConsts[0], 0xFFFFFFFFu);
}

// The pipeline's flow graph gets its stage from the IL reader (the program's header); option 21 on
// so that forwarding is reached. After the last pass-arena reset before forwarding (the user lists
// live there), a MUL_V of an interpolant by a literal and one reader of it.
struct StagedShader {
    bool sawConeRow = false;
    bool readsInterpolant = false;
    IRInst* interp = nullptr;
    IRInst* user = nullptr;
};

void StageInFlowGraphRow(Compiler* c, const PipelinePhase& phase, void* context) {
    auto* s = static_cast<StagedShader*>(context);
    if (std::strcmp(phase.name, "create flow graph") == 0) c->SetOption(SC_OPT_FORWARD_INTERPOLANTS);
    if (std::strcmp(phase.name, "split vector values") == 0) {
        CFG* cfg = c->CurrentCfg();
        Block* b = scNewBlock<Block>(c);
        cfg->AppendBlock(b);
        s->interp = IRInst::New(OP_IR_LOAD_INTERP, c);
        IRInst* k = IRInst::New(OP_IR_LOAD_CONST, c);
        IRInst* mul = IRInst::New(OP_MUL_V, c);
        mul->SetSourceDef(1, s->interp, true, c);
        mul->SetSourceDef(2, k, true, c);
        s->user = IRInst::New(OP_MOV_V, c);
        s->user->SetSourceDef(1, mul, true, c);
        for (IRInst* i : {s->interp, k, mul, s->user}) b->Append(i);
    }
    if (std::strcmp(phase.name, "mark position export cone") == 0) s->sawConeRow = true;
    if (std::strcmp(phase.name, "keep user lists") == 0) s->readsInterpolant = s->user->SourceDef(1) == s->interp;
}

// The stage flag that stage selection sets on the flow graph gates the stage rows; option 21 runs
// interpolant forwarding on a pixel program.
TEST_F(CompilerPipelineTest, StageSelectionFlagsTheFlowGraph) {
    const struct {
        uint32_t ilType;  // byte 2 of the IL version word
        int32_t stage;
        uint32_t flag;
        bool coneRow, forwarded;
        int32_t result;
    } stages[] = {
        // An empty vertex program gets the unified unit's default position; the geometry stage
        // needs none there. Both pass the build and reach the position-cone row.
        {0, STAGE_VERTEX, CFG_VERTEX, true, false, SC_OK},
        {1, STAGE_PIXEL, CFG_PIXEL, false, true, SC_OK},
        {2, STAGE_GEOMETRY, CFG_GEOMETRY, true, false, SC_OK},
        {3, STAGE_COMPUTE, CFG_COMPUTE, false, false, SC_OK},
    };
    for (const auto& st : stages) {
        StagedShader shader;
        il[1] = st.ilType << 16;
        handle->compiler->SetPipelineObserver(StageInFlowGraphRow, &shader);
        EXPECT_EQ(scCompile(handle, &request, &record), st.result) << st.stage;
        EXPECT_EQ(shader.sawConeRow, st.coneRow) << st.stage;
        EXPECT_EQ(shader.readsInterpolant, st.forwarded) << st.stage;
    }
    // The flag itself, and the stage code read back from it.
    Compiler* c = handle->compiler;
    for (const auto& st : stages) {
        ASSERT_EQ(setjmp(*c->ArmRecovery()), 0);
        c->ResetForAttempt();
        CFG* cfg = new (c->ShaderArena()) CFG(c);
        c->SetCurrentCfg(cfg);
        c->SelectShaderStage(st.stage);
        EXPECT_EQ(cfg->flags, st.flag) << st.stage;
        EXPECT_EQ(cfg->ShaderStage(), st.stage == STAGE_VERTEX ? 0 : st.stage == STAGE_PIXEL ? 1 : st.stage);
        c->SetCurrentCfg(nullptr);
        c->DisarmRecovery();
        c->ReleaseAll(false);
    }
    ExpectOnlyTheCompilerLives();
}

TEST_F(CompilerPipelineTest, FailureDeepInAPhaseReturnsThroughTheRecoveryPoint) {
    inj.phase = "schedule";
    inj.failCode = SC_ERR_REGISTER_ALLOCATION;
    EXPECT_EQ(scCompile(handle, &request, &record), SC_RESULT_REGISTER_ALLOCATION);
    // Retries: A set, then C cleared, then E set (the unit has flag 0x8000); F is already 1.
    EXPECT_EQ(inj.visits, 4);
    EXPECT_EQ(handle->compiler->Retry().attemptCount, 3);
    ExpectOnlyTheCompilerLives();

    // The handle compiles again from a clean state.
    inj = Injection{};
    EXPECT_EQ(scCompile(handle, &request, &record), SC_OK);
    ExpectOnlyTheCompilerLives();
}

TEST_F(CompilerPipelineTest, FailureCodesAreMappedAndNeverRetriedBeyondTheirRule) {
    struct Row {
        int32_t code;
        int32_t client;
        int32_t attempts;
    };
    const Row rows[] = {
        {SC_ERR_TRANSLATION, 6, 1},  {SC_ERR_BAD_INPUT_SLOT, 4, 1}, {SC_ERR_NO_LITERAL_REGISTER, 5, 2},
        {SC_ERR_EMIT_LIMITS, 5, 2},  {SC_ERR_FLOAT_CONST_RANGE, 9, 1}, {SC_ERR_RETRY_ATTEMPT, 5, 1},
    };
    for (const Row& r : rows) {
        inj = Injection{};
        inj.client = &client;
        inj.phase = "build from IL";
        inj.failCode = r.code;
        EXPECT_EQ(scCompile(handle, &request, &record), r.client) << r.code;
        EXPECT_EQ(inj.visits, r.attempts) << r.code;
        ExpectOnlyTheCompilerLives();
    }
}

TEST_F(CompilerPipelineTest, OutOfMemoryInsideAPhaseEndsTheCompileWithoutRetry) {
    inj.phase = "allocate exports";
    inj.refuseNextAlloc = true;
    EXPECT_EQ(scCompile(handle, &request, &record), SC_RESULT_OUT_OF_MEMORY);
    EXPECT_EQ(inj.visits, 1);
    ExpectOnlyTheCompilerLives();
}

TEST(CompilerCreation, EveryAllocationFailureIsUndone) {
    for (int32_t kind : {1, 2, 3, 5, 11}) {
        for (uint32_t n = 1;; ++n) {
            TestCompilerClient client;
            client.failAt = n;
            CompilerCreateInfo info = client.Info(-1, 0);
            info.explicitTargetKind = kind;
            CompilerCreateOut out{};
            CompilerHandle* handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
            if (handle) {
                EXPECT_GT(n, 4u) << "kind " << kind;
                EXPECT_EQ(scDestroyCompiler(handle), 0);
                EXPECT_TRUE(client.live.empty());
                break;
            }
            EXPECT_TRUE(client.live.empty()) << "kind " << kind << ", allocation " << n;
            ASSERT_LT(n, 50u) << "creation never succeeds";
        }
    }
}

// Each thread compiles repeatedly on its own compiler. Thread A changes its own descriptors in the
// middle of a compile, as a target-dependent initialisation does, and waits there while thread B
// runs whole compiles (each of which rebuilds B's descriptors): A's change must survive.
struct ThreadRun {
    std::atomic<int>* bCompiles;
    bool descriptorKept = true;
    bool results = true;
};

void HoldInPipeline(Compiler* c, const PipelinePhase& phase, void* context) {
    if (std::strcmp(phase.name, "schedule") != 0) return;
    auto* run = static_cast<ThreadRun*>(context);
    OpcodeDescriptor* d = c->Descriptors().Get(OP_MUL_V);
    d->SetKind(OPK_UNARY);
    const int seen = run->bCompiles->load();
    for (int spin = 0; run->bCompiles->load() < seen + 2 && spin < 2000000; ++spin) std::this_thread::yield();
    if (d->Kind() != OPK_UNARY) run->descriptorKept = false;
}

TEST(CompilerThreads, TwoCompilersCompileAtTheSameTime) {
    std::atomic<int> bCompiles{0};
    ThreadRun runA{&bCompiles};
    std::atomic<bool> aDone{false};
    auto threadA = [&] {
        TestCompilerClient client;
        CompilerHandle* handle = client.Create(71, 41);
        handle->compiler->SetPipelineObserver(HoldInPipeline, &runA);
        uint32_t il[4] = {};
        CompileRequest request;
        scTestRuntimeRequest(&request, il);
        for (int k = 0; k < 5; ++k) {
            TestResultRecord record{};
            if (scCompile(handle, &request, &record) != SC_OK) runA.results = false;
        }
        scDestroyCompiler(handle);
        if (!client.live.empty()) runA.results = false;
        aDone = true;
    };
    bool bResults = true;
    auto threadB = [&] {
        TestCompilerClient client;
        CompilerHandle* handle = client.Create(81, 1);
        uint32_t il[4] = {};
        CompileRequest request;
        scTestRuntimeRequest(&request, il);
        while (!aDone) {
            TestResultRecord record{};
            if (scCompile(handle, &request, &record) != SC_OK) bResults = false;
            if (handle->compiler->Descriptors().Get(OP_MUL_V)->Kind() == OPK_UNARY) bResults = false;
            ++bCompiles;
        }
        scDestroyCompiler(handle);
        if (!client.live.empty()) bResults = false;
    };
    std::thread a(threadA), b(threadB);
    a.join();
    b.join();
    EXPECT_TRUE(runA.descriptorKept);
    EXPECT_TRUE(runA.results);
    EXPECT_TRUE(bResults);
    EXPECT_GE(bCompiles.load(), 2);
}

TEST_F(CompilerPipelineTest, TheShaderGetsAFlowGraphBeforeItsReaderIsMade) {
    struct Seen {
        CFG* cfg = nullptr;
        Compiler* owner = nullptr;
    } seen;
    handle->compiler->SetPipelineObserver(
        [](Compiler* c, const PipelinePhase& phase, void* context) {
            if (std::strcmp(phase.name, "create IL reader") != 0) return;
            auto* s = static_cast<Seen*>(context);
            s->cfg = c->CurrentCfg();
            s->owner = s->cfg ? s->cfg->compiler : nullptr;
        },
        &seen);
    EXPECT_EQ(scCompile(handle, &request, &record), SC_OK);
    EXPECT_NE(seen.cfg, nullptr);
    EXPECT_EQ(seen.owner, handle->compiler);
    EXPECT_EQ(handle->compiler->CurrentCfg(), nullptr) << "no flow graph outlives its shader";
    ExpectOnlyTheCompilerLives();
}

}  // namespace
