// Runs of a back-end context on the simulated chip 19: what each kind of run writes into its vertex
// slot, what the simulated command processor records of its draw, and how run modes switch.
#include <cstring>

#include "backend_fixture.h"
#include "gsl/mem_variants.h"
#include "gsl/render_state.h"

namespace {

// Counts the resource-split switches the runs make through the context's table.
uint32_t gSplitCalls = 0;
void (*gSplitOriginal)(HwlContext*, uint32_t) = nullptr;
void CountingSplit(HwlContext* h, uint32_t value) {
    ++gSplitCalls;
    if (gSplitOriginal) gSplitOriginal(h, value);
}

class BackendRun : public BackendTest {
protected:
    const sim::DrawRecord* LastDraw() {
        Finish();
        return sim::Draws().empty() ? nullptr : &sim::Draws().back();
    }
};

TEST_F(BackendRun, OpenLoadsTheBuiltInProgramsIntoBothBlocks) {
    for (const ProgramStateBlock& b : bc->blocks) {
        ASSERT_NE(b.vertex, nullptr);
        EXPECT_NE(b.vertex->program->hwRecord, nullptr);
        ASSERT_NE(b.fetch, nullptr);
    }
    EXPECT_NE(bc->blocks[1].pixel->program->hwRecord, nullptr) << "the copy program";
    EXPECT_NE(bc->paramsVertex->program->hwRecord, nullptr);
    ASSERT_NE(bc->paramsFetch, nullptr);
    ASSERT_NE(bc->initBinding, nullptr) << "target 4 has the initialisation program";
    EXPECT_NE(bc->initBinding->program->hwRecord, nullptr);
    EXPECT_NE(bc->initStore, nullptr);
    EXPECT_EQ(bc->machine, 4u);
    EXPECT_EQ(bc->runMode, static_cast<uint32_t>(RUN_MODE_PIXEL));
    EXPECT_EQ(ctx->renderState, bc->blocks[0].renderState) << "block 0 is current after the open";
    EXPECT_EQ(bc->blocks[0].renderState->runFlag, 1u) << "the runs' render state";
    EXPECT_EQ(bc->blocks[1].renderState->runFlag, 0u) << "as the constructor leaves it";
    const float* v = bc->vertexRing.singleCpu;
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[3], 1.0f) << "the single vertex (0, 0, 0, 1)";
}

// A run binds its block's fetch program: 0xA237 = 0, then the run of five at 0xA225 whose first
// word, the code address >> 8, the command processor relocates onto the program's code memory; each
// of the program's streams takes the 16-byte stride of a four-float vertex.
TEST_F(BackendRun, RunsBindTheirFetchProgram) {
    for (const gsProgramBinding* f : {bc->blocks[0].fetch, bc->blocks[1].fetch, bc->paramsFetch}) {
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f->program->hwRecord, nullptr);
        ASSERT_NE(f->program->codeMemory, nullptr);
    }
    EXPECT_EQ(static_cast<FetchProgramObject*>(bc->blocks[0].fetch->program)->streamCount, 1u);
    EXPECT_EQ(static_cast<FetchProgramObject*>(bc->blocks[1].fetch->program)->streamCount, 2u);
    EXPECT_EQ(static_cast<FetchProgramObject*>(bc->paramsFetch->program)->streamCount, 9u);
    gsProgramBinding* ps = PixelProgram();
    const KIVRect rect = {0, 0, 16, 16};
    const struct {
        const char* run;
        const gsProgramBinding* fetch;
        uint32_t streams;
    } runs[] = {{"pixel", bc->blocks[0].fetch, 1}, {"with parameters", bc->paramsFetch, 9}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.run);
        RtEventPair e{};
        RunParams p{};
        ASSERT_TRUE(r.streams == 1 ? rtRunPixel(bc, &e, ps, &rect, 1) : rtRunWithParams(&p, bc, &e, ps, &rect, 1));
        const sim::DrawRecord* d = LastDraw();
        ASSERT_NE(d, nullptr);
        uint32_t start = 0, cleared = 1;
        ASSERT_TRUE(sim::DrawRegister(*d, 0xA225, &start));
        ASSERT_TRUE(sim::DrawRegister(*d, 0xA237, &cleared));
        EXPECT_EQ(cleared, 0u);
        // The start names the code memory the load filled: the program's code part, not its header.
        const uint64_t at = uint64_t{start} << 8;
        const sim::AllocationView a = sim::FindAllocation(sim::AllocationAtGpuAddress(at));
        ASSERT_TRUE(a.found) << "no allocation at " << at;
        ASSERT_GE(a.size, at - a.gpuAddress + r.fetch->codeSize);
        ASSERT_GT(r.fetch->codeSize, 0u);
        EXPECT_EQ(std::memcmp(static_cast<const uint8_t*>(a.cpuAddress) + (at - a.gpuAddress), r.fetch->hostCode,
                              r.fetch->codeSize), 0);
        EXPECT_NE(*static_cast<const uint32_t*>(r.fetch->hostCode), r.streams) << "the header's slot count";
        const HwlContext* hw = ctx->renderState->hwl;
        for (uint32_t i = 0; i < r.streams; ++i) EXPECT_EQ(hw->slotWords[i] >> 8 & 0x7FF, 16u) << "stream " << i;
    }
}

// Setting a run's streams sets the stream-enable word to bit 0 of what the render state allows, its
// index-bounds flag: 0 on the IXAR-class layer (draw capability word 11 is 1), so the draw's index
// bounds stay open. On a layer that bounds indices (word 11 = 0) the word is 1 and the maximum index
// (0xA100) is the element count of the shortest stream, counted to the end of its memory: a ring
// slot's 576 bytes lie out as three 256-byte units, 768 bytes, which hold 768 / 16 = 48 vertices
// from offset 0; the ninth stream of a run with parameters (offset 512) (768 - 512) / 16 = 16.
TEST_F(BackendRun, RunStreamsEnableTheStreamsWhereIndicesAreBounded) {
    gsProgramBinding* ps = PixelProgram();
    const KIVRect rect = {0, 0, 16, 16};
    RtEventPair e{};
    RunParams p{};
    ASSERT_TRUE(rtRunPixel(bc, &e, ps, &rect, 1));
    EXPECT_EQ(ctx->renderState->values.streamMask, 0u);
    const sim::DrawRecord* d = LastDraw();
    ASSERT_NE(d, nullptr);
    uint32_t maxIndex = 0, minIndex = 1;
    ASSERT_TRUE(sim::DrawRegister(*d, 0xA100, &maxIndex));
    EXPECT_EQ(maxIndex, 0xFFFFFFFFu);

    ASSERT_EQ(bc->vertexRing.slots[1].view->size, 768u);
    HwlCaps bounded = *ctx->caps;
    bounded.draw[11] = 0;
    const HwlCaps* own = ctx->caps;
    ctx->caps = &bounded;
    const struct {
        bool params;
        uint32_t maxIndex;
    } runs[] = {{true, 16}, {false, 48}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.params ? "with parameters" : "pixel");
        ASSERT_TRUE(r.params ? rtRunWithParams(&p, bc, &e, ps, &rect, 1) : rtRunPixel(bc, &e, ps, &rect, 1));
        EXPECT_EQ(ctx->renderState->values.streamMask, 1u);
        d = LastDraw();
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(sim::DrawRegister(*d, 0xA100, &maxIndex));
        ASSERT_TRUE(sim::DrawRegister(*d, 0xA101, &minIndex));
        EXPECT_EQ(maxIndex, r.maxIndex);
        EXPECT_EQ(minIndex, 0u);
    }
    ctx->caps = own;
}

TEST_F(BackendRun, PixelRunCoversTheRectangleWithThreeVertices) {
    gsProgramBinding* ps = PixelProgram();
    const uint32_t W = bc->blocks[0].width, H = bc->blocks[0].height;
    ASSERT_GT(W, 0u);
    ASSERT_GT(H, 0u);
    const KIVRect rect = {0, 0, W, H};
    RtEventPair e{};
    ASSERT_TRUE(rtRunPixel(bc, &e, ps, &rect, 1));
    EXPECT_EQ(e.engine, 1u);
    EXPECT_EQ(e.id, 0u);
    // Corners at pixel centres: x0 = 0.5 -> 0.5 x 2 / W - 1 = -1 + 1/W; x1 = W + 0.5 -> 1 + 1/W.
    const float* s = bc->vertexRing.slots[0].cpu;
    const float w = static_cast<float>(W), h = static_cast<float>(H);
    const float expected[12] = {-1 + 1 / w, -1 + 1 / h, 0, 1, 1 + 1 / w, -1 + 1 / h, 0, 1, -1 + 1 / w, 1 + 1 / h, 0, 1};
    for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(s[i], expected[i]) << "float " << i;
    const sim::DrawRecord* d = LastDraw();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->count, 3u);
    EXPECT_EQ(d->instances, 1u);
    EXPECT_EQ(d->primitiveType, 0x11u) << "primitive 11 is written as code 0x11";
}

TEST_F(BackendRun, RectanglePrimitiveDrawsOneVertexInsideTheScissor) {
    gsProgramBinding* ps = PixelProgram();
    rtApiConfig.useRectPrimitive = 1;
    const KIVRect rect = {8, 4, 32, 16};
    RtEventPair e{};
    const uint32_t counter = bc->vertexRing.counter;
    ASSERT_TRUE(rtRunPixel(bc, &e, ps, &rect, 1));
    EXPECT_EQ(bc->vertexRing.counter, counter) << "no vertex slot";
    const int32_t* sc = ctx->renderState->values.scissor;
    EXPECT_EQ(sc[0], 8);
    EXPECT_EQ(sc[1], 4);
    EXPECT_EQ(sc[2], 32);
    EXPECT_EQ(sc[3], 16);
    Surface(64, 64);
    rtBindOutput(&bc->blocks[0], ctx, 0, surfaces.back());
    ASSERT_TRUE(rtRunPixel(bc, &e, ps, &rect, 1));
    const sim::DrawRecord* d = LastDraw();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->count, 1u);
    EXPECT_EQ(d->instances, 1u);
    EXPECT_EQ(d->primitiveType, 1u) << "primitive 0 is written as code 1";
    // Scissor {8, 4, 32, 16} inside the 64 x 64 target: top-left (8, 4), bottom-right (40, 20).
    uint32_t tl = 0, br = 0;
    ASSERT_TRUE(sim::DrawRegister(*d, 0xA090, &tl));
    ASSERT_TRUE(sim::DrawRegister(*d, 0xA091, &br));
    EXPECT_EQ(tl & 0x7FFFFFFF, (4u << 16) | 8u) << "the point covering the target is cut to the rectangle";
    EXPECT_EQ(br, (20u << 16) | 40u);
}

TEST_F(BackendRun, ComputeRunDispatchesTheGroupsOfTheGrid) {
    gsProgramBinding* cs = ComputeProgram(64);
    ASSERT_EQ(bc->funcInfo[FUNC_INFO_THREADS_PER_GROUP], 64u);
    // 64 x 1 x 1 threads per block, 10 blocks: 640 threads / 64 per group = 10 groups of 64.
    const KIVGridRun grid = {0, {64, 1, 1}, {10, 1, 1}, 0};
    RtEventPair e{};
    ASSERT_TRUE(rtRunCompute(bc, &e, cs, &grid));
    EXPECT_EQ(e.engine, 1u);
    const sim::DrawRecord* d = LastDraw();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->dispatch);
    EXPECT_EQ(d->count, 64u);
    EXPECT_EQ(d->instances, 10u);
}

TEST_F(BackendRun, GroupCountOfALargeGridDoesNotWrap) {
    gsProgramBinding* cs = ComputeProgram(64);
    // Groups of 64 threads, rounded up. Only the recorded dispatch matters here; running 2^32
    // threads would take minutes.
    const struct {
        KIVGridRun grid;
        uint32_t groups;
    } cases[] = {
        // 64 x 2^26 = 2^32 threads: 2^26 groups of 64 (a 32-bit product would be 0).
        {{0, {64, 1, 1}, {1u << 26, 1, 1}, 0}, 1u << 26},
        // 2^32 - 64 threads: rounded up by 63 to 2^32 - 1, still 32 bits; 2^26 - 1 whole groups.
        {{0, {1, 1, 1}, {0xFFFFFFC0u, 1, 1}, 0}, (1u << 26) - 1},
        // 2^32 - 63 threads: rounded up to 2^32, past 32 bits; the last group is partly filled, so
        // 2^26 groups (a 32-bit rounded count would wrap to 0).
        {{0, {1, 1, 1}, {0xFFFFFFC1u, 1, 1}, 0}, 1u << 26},
        // Heights and depths count too: 8 x 2 x 4 threads a block, 2 x 3 x 1 blocks = 384 threads, 6 groups.
        {{0, {8, 2, 4}, {2, 3, 1}, 0}, 6},
        // 64 x 2^13 x 2^13 = 2^32 threads over two dimensions: 2^26 groups.
        {{0, {64, 1, 1}, {1u << 13, 1u << 13, 1}, 0}, 1u << 26},
    };
    for (const auto& c : cases) {
        RtEventPair e{};
        sim::RunDispatches(false);
        ASSERT_TRUE(rtRunCompute(bc, &e, cs, &c.grid));
        const sim::DrawRecord* d = LastDraw();
        sim::RunDispatches(true);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->count, 64u);
        EXPECT_EQ(d->instances, c.groups) << c.grid.gridSize.width;
    }
}

TEST_F(BackendRun, ComputeRunsSwitchTheResourceSplitOnce) {
    gsProgramBinding* ps = PixelProgram();
    gsProgramBinding* cs = ComputeProgram(64);
    gSplitCalls = 0;
    gSplitOriginal = ctx->funcs.renderState.hwlSetShaderResourceSplit;
    ctx->funcs.renderState.hwlSetShaderResourceSplit = CountingSplit;
    const KIVRect rect = {0, 0, 16, 16};
    const KIVGridRun grid = {0, {64, 1, 1}, {2, 1, 1}, 0};
    RtEventPair e{};
    ASSERT_TRUE(rtRunPixel(bc, &e, ps, &rect, 1));
    EXPECT_EQ(gSplitCalls, 0u) << "a pixel run in pixel mode leaves the split alone";
    ASSERT_TRUE(rtRunCompute(bc, &e, cs, &grid));
    ASSERT_TRUE(rtRunCompute(bc, &e, cs, &grid));
    EXPECT_EQ(gSplitCalls, 1u) << "the second compute run does not switch again";
    EXPECT_EQ(ctx->renderState->values.resourceSplit, 1u);
    ASSERT_TRUE(rtRunPixel(bc, &e, ps, &rect, 1));
    EXPECT_EQ(gSplitCalls, 2u) << "leaving compute mode switches back";
    EXPECT_EQ(ctx->renderState->values.resourceSplit, 0u);
    EXPECT_EQ(ctx->renderState->programs[GS_PROGRAM_VERTEX], bc->blocks[0].vertex->program);
    ctx->funcs.renderState.hwlSetShaderResourceSplit = gSplitOriginal;
}

}  // namespace

namespace {

class BackendOpen : public GslTest {};

// Any kernel call of the open may fail: the open then answers false, or goes on without what the call
// would have given, and either way a close leaves no allocation or kernel context behind.
TEST_F(BackendOpen, AFailingKernelCallLeavesNothingBehind) {
    ixar12ProcessReset();
    const std::string path = std::string(KIV_SOURCE_DIR) + "/tests/machines/chip19.machine";
    std::string error;
    ASSERT_TRUE(plat::LoadMachineFile(path.c_str(), &machine, &error)) << error;
    plat::SetMachine(machine);
    adaptor = gsAdaptor::Open(nullptr, nullptr, nullptr);
    ASSERT_NE(adaptor, nullptr);
    const uint32_t allocations = sim::AllocationCount(), contexts = sim::ContextCount();
    // The calls of one successful open and close.
    const uint32_t first = sim::CallCount();
    auto* probe = new BackendContext();
    ASSERT_TRUE(rtOpenContext(adaptor, probe, 4, 1));
    const uint32_t calls = sim::CallCount() - first;
    rtCloseContext(probe);
    delete probe;
    uint32_t refused = 0;
    for (uint32_t n = 1; n <= calls; ++n) {
        auto* bc = new BackendContext();
        sim::FailNthCall(n, plat::STATUS_INVALID_PARAMETER);
        const bool opened = rtOpenContext(adaptor, bc, 4, 1);
        sim::FailNthCall(0);
        if (opened)
            rtCloseContext(bc);
        else
            ++refused;
        EXPECT_TRUE(opened || bc->ctx == nullptr) << "call " << n;
        delete bc;
        sim::TakeCommandErrors();
        EXPECT_EQ(sim::AllocationCount(), allocations) << "after failing call " << n;
        EXPECT_EQ(sim::ContextCount(), contexts) << "after failing call " << n;
        if (HasFailure()) break;
    }
    EXPECT_GT(refused, 0u);
    ixar12ProcessReset();
}

}  // namespace
