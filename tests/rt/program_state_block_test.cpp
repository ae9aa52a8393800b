// Program-state blocks and the binds on them, the run with parameters, the texture-cache setting and
// the shared-register initialisation run, on a back-end context of the simulated chip 19.
#include <array>
#include <cstring>
#include <string>

#include "backend_fixture.h"
#include "gsl/const_store.h"
#include "gsl/constant_buffer.h"
#include "gsl/frame_buffer_object.h"
#include "gsl/render_state.h"
#include "gsl/texture_object.h"
#include "rt/image_info.h"
#include "sim/gpu/dispatch.h"

namespace {

// Drives the runtime's binding and run functions on a live context and reads the results back from
// the program-state block, its render state and the simulator's draw records. Several tests plant
// a marker value or clear the dirty word before a call, so that a skipped bind can be told from a
// repeated one. Querying a compute function can write a constant-store entry, which an extra
// dispatch ahead of that function then consumes. The low-target test opens and closes its own
// context, and the last test covers how a literal store grows and is bound again.
struct Reserved34Call {
    uint32_t a, b, c;
};
// The hook is a plain function pointer with no user argument, so the calls are collected in a
// global that a test has to clear before use.
std::vector<Reserved34Call> gReserved34;
void RecordReserved34(HwlContext*, uint32_t a, uint32_t b, uint32_t c) { gReserved34.push_back({a, b, c}); }

class Block : public BackendTest {
protected:
    ProgramStateBlock& run() { return bc->blocks[0]; }
};

TEST_F(Block, ResetLeavesAnAlphaReferenceNoCallerPasses) {
    ProgramStateBlock b;
    b.Reset();
    uint32_t bits = 0;
    // The bits are compared instead of a rounded decimal. 0xC125EB85 has the sign set, exponent
    // 130 - 127 = 3 and a significand of about 1.296, which makes about -10.37, well outside the 0
    // to 1 range of alpha references.
    std::memcpy(&bits, &b.alphaReference, sizeof bits);
    EXPECT_EQ(bits, 0xC125EB85u);
    EXPECT_EQ(b.streamCacheCount, kNoStreamCache);
    EXPECT_EQ(b.renderState, nullptr);
}

TEST_F(Block, OpenSetsTheRenderSizeAndDefaults) {
    ProgramStateBlock& b = run();
    uint32_t size[4] = {};
    ctx->GetValue(0, size);
    EXPECT_EQ(b.width, size[0]);
    EXPECT_EQ(b.height, size[1]);
    // Without this, the size comparisons could pass with both sides zero.
    ASSERT_GT(b.width, 0u);
    const RenderStateObject* r = b.renderState;
    EXPECT_EQ(r->frameBuffer, b.frameBuffer);
    EXPECT_FLOAT_EQ(r->values.pointSizeMax, 9182.0f) << "9182, not 8192";
    EXPECT_EQ(r->values.depthWrite, 0u) << "the depth mask is cleared last";
    EXPECT_EQ(r->values.depthTest, 0u);
    EXPECT_EQ(r->values.depthFunc, 1u);
    const uint32_t factors[4] = {1, 0, 1, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r->values.blendFactors[i], factors[i]);
    EXPECT_EQ(r->values.scissor[2], static_cast<int32_t>(b.width));
    EXPECT_FLOAT_EQ(r->values.viewport[3], static_cast<float>(b.height));
    EXPECT_FLOAT_EQ(r->values.polygonOffset[0], 1.0f);
}

// Each kind's binding becomes the render state's program of its stage with the stage's dirty bit;
// a kind without a stage (2) touches nothing.
TEST_F(Block, StageProgramsByKind) {
    ProgramStateBlock& b = run();
    RenderStateObject* r = ctx->renderState;
    ASSERT_EQ(r, b.renderState);
    const struct {
        uint32_t kind, stage;
        gsProgramBinding* binding;
        uint32_t dirty;
    } kinds[] = {{PROGRAM_PIXEL, GS_PROGRAM_FRAGMENT, b.pixel, 0x80},
                 {PROGRAM_VERTEX, GS_PROGRAM_VERTEX, b.vertex, 0x40},
                 {PROGRAM_FETCH, GS_PROGRAM_FETCH, b.fetch, 0x1},
                 {PROGRAM_COMPUTE, GS_PROGRAM_COMPUTE, b.compute, 0x80000}};
    for (const auto& k : kinds) {
        SCOPED_TRACE("kind " + std::to_string(k.kind));
        ASSERT_NE(k.binding, nullptr);
        // Slot and dirty word are cleared first, so the bind itself has to write both.
        r->programs[k.stage] = nullptr;
        r->dirty = 0;
        rtBindStageProgram(&b, k.kind, ctx);
        EXPECT_EQ(r->programs[k.stage], k.binding->program);
        // Only the stage's own bit is required; the bind may set others along with it.
        EXPECT_EQ(r->dirty & k.dirty, k.dirty);
    }
    // A snapshot of every stage's program shows that kind 2 writes no slot at all, not merely that
    // one slot is unchanged.
    ProgramObject* before[GS_STAGES];
    std::memcpy(before, r->programs, sizeof before);
    r->dirty = 0;
    rtBindStageProgram(&b, 2, ctx);
    EXPECT_EQ(std::memcmp(before, r->programs, sizeof before), 0);
    EXPECT_EQ(r->dirty, 0u);
}

TEST_F(Block, ReleasingTheCurrentProgramClearsIt) {
    ProgramStateBlock& b = run();
    gsProgramBinding* current = rtNewProgramBinding(PROGRAM_PIXEL, ctx);
    gsProgramBinding* other = rtNewProgramBinding(PROGRAM_PIXEL, ctx);
    ASSERT_NE(current, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(current->stage, uint32_t{GS_PROGRAM_FRAGMENT});
    b.current = current;
    // The block is passed so that its current pointer can be compared with the released binding.
    // Releasing another binding leaves it alone; releasing the current one must null it, or the
    // block would keep a pointer to a released binding.
    rtReleaseProgramBinding(other, ctx, &b);
    EXPECT_EQ(b.current, current);
    rtReleaseProgramBinding(current, ctx, &b);
    EXPECT_EQ(b.current, nullptr);
}

// A literal store is a constant-store object of 32-bit elements; binding it makes it the constant
// store of the block's stage, binding it again changes nothing.
TEST_F(Block, LiteralStoreBindsToTheBlocksStage) {
    ProgramStateBlock& b = run();
    RenderStateObject* r = ctx->renderState;
    gsl::MemObject* store = rtNewLiteralStore(ctx, 8);
    ASSERT_NE(store, nullptr);
    // The store comes back as the base type, so the cast checks which class was really made. Eight
    // elements of 4 bytes give 32 bytes of literals.
    auto* constants = dynamic_cast<gsl::ConstStoreObject*>(store);
    ASSERT_NE(constants, nullptr) << "a constant store";
    EXPECT_EQ(constants->count, 8u);
    EXPECT_EQ(constants->elementBytes, 4u);
    // The block's kind chooses the constant-store slot, here the compute stage's.
    b.programKind = PROGRAM_COMPUTE;
    r->dirty = 0;
    rtBindLiteralStore(&b, store, ctx);
    EXPECT_EQ(b.boundLiteralStore, store);
    EXPECT_EQ(r->constantStores[GS_PROGRAM_COMPUTE], store);
    EXPECT_EQ(r->dirty & 0x200000, 0x200000u);
    // With the dirty word cleared, a second bind that did any marking would show up as a nonzero
    // value.
    r->dirty = 0;
    rtBindLiteralStore(&b, store, ctx);
    EXPECT_EQ(r->dirty, 0u) << "the same store again";
    // Unbinding comes before the kind goes back to pixel, because the kind selects the slot that
    // is emptied, and before the store is destroyed, so the render state keeps no pointer to it.
    rtBindLiteralStore(&b, nullptr, ctx);
    EXPECT_EQ(r->constantStores[GS_PROGRAM_COMPUTE], nullptr);
    b.programKind = PROGRAM_PIXEL;
    ctx->DestroyMemObject(store);
}

TEST_F(Block, DrawBuffersFollowTheOutputMask) {
    ProgramStateBlock& b = run();
    rtSetDrawBuffers(&b, ctx, 0b1010);
    // Bits 1 and 3 of the mask are set. Each gives its index plus one, 1 + 1 = 2 and 3 + 1 = 4,
    // packed to the front in bit order; the remaining entries are 0.
    const uint32_t expected[8] = {2, 4, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b.frameBuffer->drawBuffers[i], expected[i]) << i;
    b.frameBuffer->drawBuffers[0] = 77;  // a mask seen last time is not applied again
    rtSetDrawBuffers(&b, ctx, 0b1010);
    EXPECT_EQ(b.frameBuffer->drawBuffers[0], 77u);
}

TEST_F(Block, TheFirstInputMakesItsTextureAndAllSamplers) {
    ProgramStateBlock& b = run();
    gsl::MemObject* m = Surface(16, 16);
    // Samplers do not exist until an input is bound. Binding input 5 makes texture 5 alone but
    // fills the whole sampler array.
    ASSERT_EQ(b.samplers[0], nullptr);
    EXPECT_TRUE(rtBindInput(5, &b, ctx, m));
    ASSERT_NE(b.textures[5], nullptr);
    EXPECT_EQ(b.textures[5]->memory, m);
    for (uint32_t i = 0; i < kBlockSamplers; ++i) EXPECT_NE(b.samplers[i], nullptr) << "sampler " << i;
    EXPECT_EQ(b.renderState->textures[GS_PROGRAM_FRAGMENT][5], b.textures[5]);
    TextureResourceObject* t = b.textures[5];
    TextureSamplerObject* s0 = b.samplers[0];
    // The null is a marker: a real rebind would put m back, so its survival shows that the repeat
    // was recognised from the block's own record of input 5.
    b.textures[5]->memory = nullptr;  // the same view again binds nothing
    EXPECT_TRUE(rtBindInput(5, &b, ctx, m));
    EXPECT_EQ(b.textures[5], t);
    EXPECT_EQ(b.textures[5]->memory, nullptr);
    EXPECT_EQ(b.samplers[0], s0);
    EXPECT_TRUE(rtBindInput(128, &b, ctx, m)) << "input 128 is out of range and binds nothing";
    // Removes the marker, so the texture refers to its memory again before teardown.
    b.textures[5]->memory = m;
}

TEST_F(Block, ARestoringConstantBufferBindPutsTheSavedViewBack) {
    ProgramStateBlock& b = run();
    gsl::MemObject* kept = Surface(64, 1);
    gsl::MemObject* temporary = Surface(64, 1);
    ASSERT_TRUE(rtBindConstantBuffer(&b, ctx, 0, kept, false));
    ASSERT_TRUE(rtBindConstantBuffer(&b, ctx, 0, temporary, false));
    EXPECT_EQ(b.constantBuffers[0], temporary);
    // With the last argument true, the null passed here is not what ends up bound: the view that
    // the previous bind displaced returns, both in the block and in the constant-buffer object.
    ASSERT_TRUE(rtBindConstantBuffer(&b, ctx, 0, nullptr, true));
    EXPECT_EQ(b.constantBuffers[0], kept);
    EXPECT_EQ(b.constantBufferObjects[0]->memory, kept);
    EXPECT_TRUE(rtBindConstantBuffer(&b, ctx, 16, kept, false)) << "buffer 16 binds nothing";
}

TEST_F(Block, SamplerParametersOfRangeAndKindAreRefused) {
    ProgramStateBlock& b = run();
    const uint32_t on = 1;
    // Index 16 and parameter kind 1 are reported as failures, unlike an out-of-range input or
    // constant buffer, whose bind returns true and does nothing.
    EXPECT_FALSE(rtSetSamplerParameter(16, 0, &on, &b, ctx));
    EXPECT_FALSE(rtSetSamplerParameter(0, 1, &on, &b, ctx));
    ASSERT_TRUE(rtSetSamplerParameter(3, 0, &on, &b, ctx));
    // One runtime setting reaches two sampler parameters: kind 0 with value 1 on sampler 3 reads
    // back as 7 from parameter 0 and as 4 from parameter 1.
    float v[4] = {};
    b.samplers[3]->GetParameter(0, v);
    EXPECT_FLOAT_EQ(v[0], 7.0f);
    b.samplers[3]->GetParameter(1, v);
    EXPECT_FLOAT_EQ(v[0], 4.0f);
}

TEST_F(Block, TheFirstAlphaParameterIsAppliedEvenWhenOff) {
    ProgramStateBlock& b = run();
    RenderStateObject* r = b.renderState;
    // Written straight into the render state, past the block's cache, so the next call has
    // something visible to overwrite.
    r->values.alphaFunc = 5;
    r->values.alphaRef = 0.5f;
    // The cached reference starts at about -10.37, so even 0.0 with the test off counts as a
    // change. A cache starting at zero would skip this call and leave function 5 and reference 0.5
    // in force.
    rtSetAlphaParameter(&b, 0, ctx, 0, 0.0f);
    EXPECT_EQ(r->values.alphaFunc, 0u) << "(0, 0.0, off) differs from the fresh cache";
    EXPECT_FLOAT_EQ(r->values.alphaRef, 0.0f);
    rtSetAlphaParameter(&b, 3, ctx, 1, 0.25f);
    EXPECT_EQ(r->values.alphaFunc, 3u);
    EXPECT_EQ(r->values.alphaTest, 1u);
    r->values.alphaFunc = 9;
    rtSetAlphaParameter(&b, 3, ctx, 1, 0.25f);
    EXPECT_EQ(r->values.alphaFunc, 9u) << "the same parameter again does nothing";
}

TEST_F(Block, ARunWithParametersWritesNineStreams) {
    gsProgramBinding* ps = PixelProgram();
    RunParams p{};
    // Each float encodes its origin as parameter * 100 + vertex * 10 + component, so 213 is
    // parameter 2, vertex 1 (B), component 3. A value in the wrong place therefore tells where it
    // came from.
    for (uint32_t k = 0; k < kRunParams; ++k)
        for (uint32_t v = 0; v < 3; ++v)
            for (uint32_t c = 0; c < 4; ++c) p.values[k][v][c] = static_cast<float>(k * 100 + v * 10 + c);
    const KIVRect rect = {0, 0, 16, 16};
    RtEventPair e{};
    ASSERT_TRUE(rtRunWithParams(&p, bc, &e, ps, &rect, 1));
    EXPECT_EQ(e.engine, 1u);
    EXPECT_EQ(bc->runMode, static_cast<uint32_t>(RUN_MODE_PARAMS));
    EXPECT_EQ(ctx->renderState->programs[GS_PROGRAM_VERTEX], bc->paramsVertex->program);
    EXPECT_EQ(ctx->renderState->streamCount, 9u);
    // A stream is four vectors of four floats, 16 * 4 = 64 bytes, so stream 8 begins at 8 * 64 =
    // 512.
    EXPECT_EQ(ctx->renderState->streams[8].offset, 512u);
    // This is the first run on a fresh context, so its vertices are in slot 0 of the ring.
    const float* s = bc->vertexRing.slots[0].cpu;
    // Stream 3 holds parameter 2: B (210..213) for the first corner, C (220..) the second, A (200..) the
    // third, then (0, 0, 0, 1).
    const float stream3[16] = {210, 211, 212, 213, 220, 221, 222, 223, 200, 201, 202, 203, 0, 0, 0, 1};
    // Stream 3 starts at float 3 * 16 = 48. Stream 0 comes ahead of the parameters, which is why
    // parameter 2 is found one stream later.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s[3 * 16 + i], stream3[i]) << "float " << i;
    EXPECT_EQ(s[12], 0.0f);
    EXPECT_EQ(s[15], 1.0f) << "stream 0 ends with (0, 0, 0, 1)";
}

TEST_F(Block, ATextureCacheChangeWaitsForAPixelOrComputeRun) {
    gsProgramBinding* ps = PixelProgram();
    gReserved34.clear();
    ctx->funcs.cmdBuf.hwlCmdBufReserved34 = RecordReserved34;
    // The value and its dirty flag live in the global configuration, not in the context. The flag
    // is what makes a run apply the value, and the run that applies it clears the flag.
    rtApiConfig.textureCacheValue = 3;
    rtApiConfig.textureCacheDirty = 1;
    const KIVRect rect = {0, 0, 8, 8};
    RunParams p{};
    RtEventPair e{};
    ASSERT_TRUE(rtRunWithParams(&p, bc, &e, ps, &rect, 1));
    EXPECT_TRUE(gReserved34.empty()) << "a run with parameters leaves the change pending";
    ASSERT_TRUE(rtRunPixel(bc, &e, ps, &rect, 1));
    ASSERT_EQ(gReserved34.size(), 1u);
    EXPECT_EQ(gReserved34[0].a, 0x2582u);
    EXPECT_EQ(gReserved34[0].b, 515u) << "3 + 512";
    EXPECT_EQ(rtApiConfig.textureCacheDirty, 0u);
    ASSERT_TRUE(rtRunPixel(bc, &e, ps, &rect, 1));
    EXPECT_EQ(gReserved34.size(), 1u) << "applied once";
}

TEST_F(Block, AFunctionWithSpareSharedRegistersArmsTheInitialisationRun) {
    // NumSharedGprUser 100 below NumSharedGprTotal 120, 64 threads per group.
    gsProgramBinding* cs = Load(PROGRAM_COMPUTE, MachineImage(PROGRAM_COMPUTE, {0x80000002, 9, 0x80000003, 100,
                                                                                0x80000004, 120, 0x80000006, 64,
                                                                                0x80000007, 5, 0x8000000A, 7}));
    KIVFunctionInfo info;
    // The fill pattern exposes fields the query does not write: an untouched word still reads
    // 0xABABABAB.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_TRUE(rtGetFuncInfo(&info, cs, bc));
    EXPECT_EQ(info.maxScratchRegsNeeded, 9u);
    EXPECT_EQ(info.numSharedGprUser, 100u);
    EXPECT_EQ(info.numSharedGprTotal, 120u);
    EXPECT_EQ(info.numThreadPerGroup, 64u);
    EXPECT_EQ(info.totalNumThreadGroup, 5u);
    EXPECT_EQ(info.numWavefrontPerSIMD, 7u);
    EXPECT_EQ(info.reserved, 0xABABABABu) << "word 6 is left as it was";
    // The user count 100 is below the total 120, so the query itself arms the run and fills the
    // constant store read below.
    EXPECT_EQ(bc->initArmed, 1u);
    const auto* entry = static_cast<const uint32_t*>(ctx->MapMemory(bc->initStore, gsl::GS_MAP_READ));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry[0], 0xFFFFFFFFu);
    EXPECT_EQ(entry[2], 100u);
    EXPECT_EQ(entry[3], 120u);
    // Chip 19 answers 64 for value 173 and 2 for value 174: 64 / 64 + 0.99 = 1.99, integer part 1.
    ASSERT_EQ(bc->initValue173, 64u);
    ASSERT_EQ(bc->initValue174, 2u);
    EXPECT_EQ(entry[1], 1u);
    ctx->UnmapMemory(bc->initStore);
    // An armed context dispatches the initialisation (2 x 64 threads, one group) before the function.
    const KIVGridRun grid = {0, {64, 1, 1}, {3, 1, 1}, 0};
    RtEventPair e{};
    // Earlier work is completed first, so the draws recorded after this count come from the run
    // under test.
    Finish();
    const size_t draws = sim::Draws().size();
    // Register 127 of every thread as it ends, in dispatch order: the initialisation's 128 threads
    // come first.
    static std::vector<std::array<uint32_t, 4>> ended;
    // The vector is static because the hook is a lambda without captures. It is emptied here since
    // a static keeps its contents if the test runs again in the same process.
    ended.clear();
    sim::gpu::SetDispatchThreadEndHook(
        [](void*, uint32_t, uint32_t, const uint32_t* gpr) {
            // A register has four 32-bit components, so register 127 begins at word 127 * 4 = 508.
            ended.push_back({gpr[127 * 4], gpr[127 * 4 + 1], gpr[127 * 4 + 2], gpr[127 * 4 + 3]});
        },
        nullptr);
    ASSERT_TRUE(rtRunCompute(bc, &e, cs, &grid));
    // The hook has to stay installed until the threads have run; removing it before this wait
    // could lose some of them.
    ctx->FlushAndWait();
    sim::gpu::SetDispatchThreadEndHook(nullptr, nullptr);
    // The built-in initialisation program fetches line 0 of constant buffer 0 (the constant store,
    // bound as fetch resource 128), the only line the runtime writes, into register 127 of every
    // thread; no thread reads past the store's 16 lines.
    for (const sim::CommandError& error : sim::TakeCommandErrors()) ADD_FAILURE() << error.message;
    // 2 x 64 = 128 initialisation threads come first and the function's own threads are appended
    // after them, so the size is a lower bound.
    ASSERT_GE(ended.size(), 128u);
    const std::array<uint32_t, 4> line0 = {0xFFFFFFFFu, 1, 100, 120};
    for (size_t t = 0; t < 128; ++t) EXPECT_EQ(ended[t], line0) << "thread " << t;
    // One extra draw precedes the function's: index draws is the initialisation, 128 threads in
    // one group, and draws + 1 is the function.
    ASSERT_EQ(sim::Draws().size(), draws + 2);
    EXPECT_EQ(sim::Draws()[draws].count, 128u);
    EXPECT_EQ(sim::Draws()[draws].instances, 1u);
    EXPECT_EQ(sim::Draws()[draws + 1].count, 64u);
    EXPECT_EQ(sim::Draws()[draws + 1].instances, 3u);
    EXPECT_EQ(bc->blocks[0].constantBuffers[0], nullptr) << "constant buffer 0 is restored";
    gsProgramBinding* full = ComputeProgram(64);  // user = total: nothing to initialise
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(bc->initArmed, 0u);
}

// Targets 0-3 carry no initialisation program, so no function arms one.
TEST(BackendTargets, MachinesOfTargets) {
    // The table is not the identity: targets 4 and 5 share machine 4, and targets 6 and 7 jump to
    // 11 and 12.
    const uint32_t expected[8] = {0, 1, 2, 3, 4, 4, 11, 12};
    for (uint32_t t = 0; t < 8; ++t) EXPECT_EQ(rtMachineOfTarget(t), expected[t]) << "target " << t;
}

class LowTarget : public GslTest {};

TEST_F(LowTarget, NoInitialisationRunIsArmed) {
    // Process-wide state is reset before the machine is loaded and again after the context is
    // closed, so neither earlier nor later tests share it.
    ixar12ProcessReset();
    const std::string path = std::string(KIV_SOURCE_DIR) + "/tests/machines/chip19.machine";
    std::string error;
    ASSERT_TRUE(plat::LoadMachineFile(path.c_str(), &machine, &error)) << error;
    plat::SetMachine(machine);
    adaptor = gsAdaptor::Open(nullptr, nullptr, nullptr);
    ASSERT_NE(adaptor, nullptr);
    auto* bc = new BackendContext();
    ASSERT_TRUE(rtOpenContext(adaptor, bc, 2, 1));
    EXPECT_EQ(bc->initBinding, nullptr);
    EXPECT_EQ(bc->initStore, nullptr);
    gsProgramBinding* cs = rtNewProgramBinding(PROGRAM_COMPUTE, bc->ctx);
    // No image is loaded; the two info words are set directly to the same 100 and 120 that arm the
    // run on chip 19, so the low target is what makes the difference.
    cs->program->info[18] = 100;  // NumSharedGprUser below NumSharedGprTotal
    cs->program->info[19] = 120;
    // A null info pointer is accepted: the query still succeeds and can be used just for its
    // effect on arming.
    ASSERT_TRUE(rtGetFuncInfo(nullptr, cs, bc));
    EXPECT_EQ(bc->initArmed, 0u);
    // The binding needs the context to be destroyed, so it goes first. Closing the context does
    // not free the BackendContext, which is deleted afterwards.
    gsProgramBinding::Destroy(cs, bc->ctx);
    rtCloseContext(bc);
    delete bc;
    ixar12ProcessReset();
}

}  // namespace

namespace {

class LiteralStore : public BackendTest {};

TEST_F(LiteralStore, GrowsToTheImageAndMarksItsLiteralsUnset) {
    ProgramStateBlock& b = bc->blocks[0];
    b.programKind = PROGRAM_COMPUTE;
    ImageInfo info{};
    info.literalCount = 5;
    rtPrepareLiteralStore(&b, &info, ctx);
    gsl::MemObject* store = b.literalStore;
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(b.literalCapacity, 5u);
    EXPECT_EQ(ctx->renderState->constantStores[GS_PROGRAM_COMPUTE], store) << "bound to the block's stage";
    auto* w = static_cast<uint32_t*>(ctx->MapMemory(store, gsl::GS_MAP_READ));
    ASSERT_NE(w, nullptr);
    // All bits set marks a literal as not yet given a value.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(w[i], 0xFFFFFFFFu) << "word " << i;
    w[0] = 7;
    ctx->UnmapMemory(store);
    // Capacity only has to cover the count: 3 fits in 5, so the store stays; 9 does not, and the
    // capacity becomes exactly 9.
    info.literalCount = 3;
    rtPrepareLiteralStore(&b, &info, ctx);
    EXPECT_EQ(b.literalStore, store) << "a large enough store is kept";
    info.literalCount = 9;
    rtPrepareLiteralStore(&b, &info, ctx);
    EXPECT_NE(b.literalStore, nullptr);
    EXPECT_EQ(b.literalCapacity, 9u);
    // Growing must also bind again, or the compute stage would go on using the smaller store.
    EXPECT_EQ(ctx->renderState->constantStores[GS_PROGRAM_COMPUTE], b.literalStore);
}

}  // namespace
