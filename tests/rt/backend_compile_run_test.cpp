// An image that carries only IL for a compute function: loaded through the back-end context's loader
// it compiles once per load and its function dispatches on the simulated chip 19. The first test's
// compiler is a double filling the result record, so it reads the runtime's side alone; the second
// runs the real compiler and the simulated GPU runs what it emits.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "backend_fixture.h"
#include "rt/il_compile.h"
#include "rt/module_tables.h"
#include "sc/compiler_handle.h"
#include "support/empty_program.h"
#include "support/il_asm.h"

namespace {

int gCompiles = 0;

// Stands in for the compiler after its IL reading: 64 bytes of code that ends at once, 64 threads a
// group.
int32_t CompileCompute(CompilerHandle*, CompileRequest*, ShaderRecord* record) {
    ++gCompiles;
    const std::vector<uint8_t> code = EmptyProgramCode(64);
    record->codeBlock = std::malloc(code.size());
    if (record->codeBlock) std::memcpy(record->codeBlock, code.data(), code.size());
    record->codeSize = 64;
    ScComputeStage* s = scStageWords<ScComputeStage>(record);
    s->NumThreadPerGroup = 64;
    s->NumWavefrontPerSIMD = 4;
    s->NumSharedGprTotal = s->NumSharedGprUser = 120;
    return 0;
}

// A single-encoding image of IL for compute in the device's IL alias (machine 6); the caller frees it.
void* ILComputeImage(const std::string& text, uint32_t* size) {
    const std::vector<uint32_t> il = ilAsm(text);
    ImageEncodingList* list = rtImageNewList();
    ImageEncoding e{};
    e.text = reinterpret_cast<const uint8_t*>(il.data());
    e.textSize = static_cast<uint32_t>(il.size() * 4);
    void* image = nullptr;
    if (rtImageAddEncoding(list, MACHINE_IL_2, PROGRAM_COMPUTE, e) != 1 || rtImageWrite(size, &image, list) != 1)
        image = nullptr;
    rtImageDestroy(list);
    return image;
}

class CompileRun : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        gCompiles = 0;
        rtScClient = kScRealClient;
        rtScClient.compile = CompileCompute;
    }
    void TearDown() override {
        rtScClient = kScRealClient;
        BackendTest::TearDown();
    }
    // A compute binding loaded twice from `image`; owned by the fixture.
    gsProgramBinding* LoadTwice(void* image, uint32_t size, const int* compiles) {
        gsProgramBinding* cs = rtNewProgramBinding(PROGRAM_COMPUTE, ctx);
        EXPECT_NE(cs, nullptr);
        if (!cs) return nullptr;
        programs.push_back(cs);
        for (int load = 1; load <= 2; ++load) {
            EXPECT_TRUE(rtLoadProgram(&kRtBackendProgramLoader, bc, bc->machine, cs, image, size, PROGRAM_COMPUTE))
                << rtCompileMessage;
            EXPECT_EQ(*compiles, load) << "one compile per load";
        }
        return cs;
    }
};

TEST_F(CompileRun, AnILOnlyComputeImageCompilesOncePerLoadAndDispatches) {
    uint32_t size = 0;
    void* image = ILComputeImage("shader compute\nend\n", &size);
    ASSERT_NE(image, nullptr);
    gsProgramBinding* cs = LoadTwice(image, size, &gCompiles);
    std::free(image);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(bc->blocks[0].programKind, static_cast<uint32_t>(PROGRAM_COMPUTE));
    KIVFunctionInfo info{};
    ASSERT_TRUE(rtGetFuncInfo(&info, cs, bc));
    EXPECT_EQ(info.numThreadPerGroup, 64u);
    EXPECT_EQ(info.numWavefrontPerSIMD, 4u);
    // 64 x 3 threads: 3 groups of 64.
    const KIVGridRun grid = {0, {64, 1, 1}, {3, 1, 1}, 0};
    RtEventPair ev{};
    ASSERT_TRUE(rtRunCompute(bc, &ev, cs, &grid));
    ASSERT_TRUE(rtFlushContext(bc));
    Finish();
    ASSERT_FALSE(sim::Draws().empty());
    const sim::DrawRecord& d = sim::Draws().back();
    EXPECT_TRUE(d.dispatch);
    EXPECT_EQ(d.count, 64u);
    EXPECT_EQ(d.instances, 3u);
    EXPECT_EQ(rtIsEventDone(bc, &ev), 1u);
}

int gRealCompiles = 0;
ScAllocOutputBlockFn gRuntimeAlloc = nullptr;
std::vector<std::pair<void*, uint32_t>> gBlocks;

void* CaptureBlock(void* user, uint32_t size, void** place) {
    void* block = gRuntimeAlloc(user, size, place);
    gBlocks.emplace_back(block, size);
    return block;
}

// The real compile, counted. The unified target does not fill the record's code size and compute
// words yet: where it leaves them 0 they get the size of the code block it asked for, the group size
// the kernel declares (one thread) and one wavefront per SIMD.
int32_t CountedRealCompile(CompilerHandle* h, CompileRequest* request, ShaderRecord* record) {
    ++gRealCompiles;
    gBlocks.clear();
    gRuntimeAlloc = h->allocOutputBlock;
    h->allocOutputBlock = CaptureBlock;
    const int32_t result = kScRealClient.compile(h, request, record);
    h->allocOutputBlock = gRuntimeAlloc;
    if (result != 0) return result;
    for (const auto& b : gBlocks)
        if (b.first == record->codeBlock && record->codeSize == 0) record->codeSize = b.second;
    ScComputeStage* s = scStageWords<ScComputeStage>(record);
    if (s->NumThreadPerGroup == 0) s->NumThreadPerGroup = 1;
    if (s->NumWavefrontPerSIMD == 0) s->NumWavefrontPerSIMD = 1;
    return result;
}

class RealCompileRun : public CompileRun {
protected:
    void SetUp() override {
        CompileRun::SetUp();
        gRealCompiles = 0;
        rtScClient.compile = CountedRealCompile;
    }
};

// One thread doubles element 0 of the bound global buffer, a float4: (1.5, -2, 0.25, 3) becomes
// (3, -4, 0.5, 6); every other word keeps its marker.
TEST_F(RealCompileRun, AnILOnlyComputeImageCompilesOncePerLoadAndWritesItsBuffer) {
    uint32_t size = 0;
    void* image = ILComputeImage(
        "shader compute\n"
        "dcl_num_thread_per_group[ctrl=1] 1\n"
        "mov r1, t38:0[imm=0]\n"
        "add r2, r1, r1\n"
        "mov t38:0[imm=0], r2\n"
        "end\n",
        &size);
    ASSERT_NE(image, nullptr);
    gsProgramBinding* cs = LoadTwice(image, size, &gRealCompiles);
    std::free(image);
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(cs->codeSize, 0u) << "the compiled code reached the program";
    KIVFunctionInfo info{};
    ASSERT_TRUE(rtGetFuncInfo(&info, cs, bc));
    EXPECT_EQ(info.numThreadPerGroup, 1u);

    constexpr uint32_t kWords = 64 * 4;
    constexpr uint32_t kMarker = 0xEEEEEEEEu;
    gsl::MemObject* buffer = Surface(64, 1, 0, 46);
    ASSERT_NE(buffer, nullptr);
    auto* words = static_cast<uint32_t*>(ctx->MapMemory(buffer, 3));
    ASSERT_NE(words, nullptr);
    for (uint32_t i = 0; i < kWords; ++i) words[i] = kMarker;
    const float in[4] = {1.5f, -2.0f, 0.25f, 3.0f};
    std::memcpy(words, in, sizeof in);
    ctx->UnmapMemory(buffer);
    ASSERT_TRUE(rtBindGlobalBuffer(buffer, ctx, &bc->blocks[0], SYMBOL_GLOBALBUFFER));

    const KIVGridRun grid = {0, {1, 1, 1}, {1, 1, 1}, 0};
    RtEventPair ev{};
    ASSERT_TRUE(rtRunCompute(bc, &ev, cs, &grid));
    ASSERT_TRUE(rtFlushContext(bc));
    Finish();
    EXPECT_EQ(rtIsEventDone(bc, &ev), 1u);
    ASSERT_FALSE(sim::Draws().empty());
    uint32_t start = 0;
    ASSERT_TRUE(sim::DrawRegister(sim::Draws().back(), 0xA220, &start));
    EXPECT_NE(start, 0u) << "the dispatch ran a bound program, not only recorded";
    words = static_cast<uint32_t*>(ctx->MapMemory(buffer, 3));
    ASSERT_NE(words, nullptr);
    float out[4];
    std::memcpy(out, words, sizeof out);
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_EQ(out[1], -4.0f);
    EXPECT_EQ(out[2], 0.5f);
    EXPECT_EQ(out[3], 6.0f);
    uint32_t changed = 0;
    for (uint32_t i = 4; i < kWords; ++i) changed += words[i] != kMarker;
    EXPECT_EQ(changed, 0u);
    ctx->UnmapMemory(buffer);
}

}  // namespace
