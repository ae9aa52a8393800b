// An image that carries only IL for a compute function: loaded through the back-end context's loader
// it compiles once per load and its function dispatches on the simulated chip 19. The compiler's code
// comes from a double filling the result record, so the test reads the runtime's side alone.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backend_fixture.h"
#include "rt/il_compile.h"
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
};

TEST_F(CompileRun, AnILOnlyComputeImageCompilesOncePerLoadAndDispatches) {
    const std::vector<uint32_t> il = ilAsm("shader compute\nend\n");
    ImageEncodingList* list = rtImageNewList();
    ImageEncoding e{};
    e.text = reinterpret_cast<const uint8_t*>(il.data());
    e.textSize = static_cast<uint32_t>(il.size() * 4);
    ASSERT_EQ(rtImageAddEncoding(list, MACHINE_IL_2, PROGRAM_COMPUTE, e), 1);
    uint32_t size = 0;
    void* image = nullptr;
    ASSERT_EQ(rtImageWrite(&size, &image, list), 1);
    rtImageDestroy(list);

    gsProgramBinding* cs = rtNewProgramBinding(PROGRAM_COMPUTE, ctx);
    ASSERT_NE(cs, nullptr);
    programs.push_back(cs);
    for (int load = 1; load <= 2; ++load) {
        ASSERT_TRUE(rtLoadProgram(&kRtBackendProgramLoader, bc, bc->machine, cs, image, size, PROGRAM_COMPUTE));
        EXPECT_EQ(gCompiles, load) << "one compile per load";
    }
    std::free(image);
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

}  // namespace
