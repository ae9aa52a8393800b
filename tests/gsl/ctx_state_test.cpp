// Context state and validated draws on a stand-in variant: the setters' stored values and hardware
// calls, the derived scissor and alpha state, and what a draw's validation emits (recorded by fakes
// installed on the context's hardware table).
#include <algorithm>
#include <string>

#include "gsl/constant_buffer.h"
#include "gsl/ctx_state.h"
#include "gsl/frame_buffer_object.h"
#include "gsl/mem_object.h"
#include "gsl/program_object.h"
#include "gsl/render_state.h"
#include "gsl/texture_object.h"
#include "gsl_fixture.h"

namespace {

// A surface of a given size without an allocation.
struct FakeSurface : gsl::MemObject {
    FakeSurface(uint32_t w, uint32_t h) : MemObject(gsl::gsMemDesc{}, 1) {
        surface.width = w;
        surface.height = h;
    }
    void UpdateGpuAddress(gsCtx*) override {}
    uint32_t CopyFrom(gsCtx*, gsl::MemObject*, uint64_t, uint64_t, uint64_t, uint32_t) override { return 0; }
    uint32_t Upload(gsCtx*, uint32_t, uint32_t, const void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                    uint32_t) override {
        return 0;
    }
};

class CtxStateTest : public GslTest {
protected:
    static inline std::vector<std::string> calls;
    static inline int32_t scissor[4];
    static inline uint32_t textureOutput[GS_TEXTURE_SLOTS];
    static inline std::vector<HwlVertexStream> streams;
    static inline std::vector<std::pair<uint64_t, uint32_t>> singleStreams;
    static void Log(const std::string& s) { calls.push_back(s); }
    static std::string N(uint32_t v) { return std::to_string(v); }

    static void Sync(HwlContext*, uint32_t f) { Log("sync " + N(f)); }
    static void DrawAuto(HwlContext*, uint32_t p, uint32_t n, uint32_t, uint32_t i) {
        Log("draw " + N(p) + " " + N(n) + " " + N(i));
    }
    static void DepthTest(HwlContext*, uint32_t e) { Log("depthTest " + N(e)); }
    static void AlphaTest(HwlContext*, uint32_t e) { Log("alphaTest " + N(e)); }
    static void LogicOp(HwlContext*, uint32_t e) { Log("logicOp " + N(e)); }
    static void Cull(HwlContext*, uint32_t e) { Log("cull " + N(e)); }
    static void Split(HwlContext*, uint32_t e) { Log("split " + N(e)); }
    static void AlphaFunc(HwlContext*, uint32_t a, float r) { Log("alphaFunc " + N(a) + " " + std::to_string(r)); }
    static void BlendFunc(HwlContext*, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        Log("blendFunc " + N(a) + " " + N(b) + " " + N(c) + " " + N(d));
    }
    static void AlphaToMask(HwlContext*, uint32_t e) { Log("alphaToMask " + N(e)); }
    static void PointSize(HwlContext*, float w, float h) { Log("pointSize " + std::to_string(w) + " " + std::to_string(h)); }
    static void Scissors(HwlContext*, uint32_t n, const void* items) {
        Log("scissors " + N(n));
        std::memcpy(scissor, static_cast<const gsScissorItem*>(items)->rect, sizeof scissor);
    }
    static void Textures(HwlContext*, uint32_t stage, const uint32_t* out, const void*, const void*) {
        Log("textures " + N(stage));
        std::memcpy(textureOutput, out, sizeof textureOutput);
    }
    static void Samplers(HwlContext*, uint32_t stage, const uint32_t*, const void*, const void*) {
        Log("samplers " + N(stage));
    }
    static void BaseVertex(HwlContext*, uint32_t b) { Log("base " + N(b)); }
    static void VertexBuffers(HwlContext*, const void* set) {
        Log("streams");
        const auto* s = static_cast<const HwlVertexStreamSet*>(set);
        streams.assign(s->streams, s->streams + s->count);
    }
    static void VertexBuffer(HwlContext*, const void* e, uint32_t slot) {
        singleStreams.push_back({static_cast<const HwlVertexStream*>(e)->offset, slot});
    }

    void SetUp() override {
        GslTest::SetUp();
        calls.clear();
        singleStreams.clear();
    }
    void TearDown() override {
        if (ctx) ctx->renderState = nullptr;
        if (state) RenderStateObject::Destroy(state, ctx);
        for (ProgramObject* p : programs) gslDeleteObject(p);
        delete fb;
        GslTest::TearDown();
    }
    // A context with a current render state whose block is not attached: validation runs on the fakes.
    RenderStateObject* Open() {
        if (!OpenAdaptor() || !(ctx = NewContext())) return nullptr;
        state = RenderStateObject::Create(ctx);
        if (!state) return nullptr;
        ctx->renderState = state;
        state->softwareVertex = 0;  // the stand-in machine asks for it; these tests draw in hardware mode
        HwlFuncTable& f = ctx->funcs;
        f.cmdBuf.hwlEmitSync = Sync;
        f.draw.hwlDrawAuto = DrawAuto;
        f.draw.hwlSetBaseVertex = BaseVertex;
        f.draw.hwlSetVertexBuffers = VertexBuffers;
        f.draw.hwlSetVertexBuffer = VertexBuffer;
        f.renderState.hwlEnableDepthTest = DepthTest;
        f.renderState.hwlEnableAlphaTest = AlphaTest;
        f.renderState.hwlSetLogicOp = LogicOp;
        f.renderState.hwlSetCullFace = Cull;
        f.renderState.hwlSetShaderResourceSplit = Split;
        f.renderState.hwlSetAlphaFunc = AlphaFunc;
        f.renderState.hwlSetBlendFunc = BlendFunc;
        f.renderState.hwlSetAlphaToMask = AlphaToMask;
        f.renderState.hwlSetPointSize = PointSize;
        f.renderState.hwlSetScissors = Scissors;
        f.texture.hwlSetTextureResources = Textures;
        f.texture.hwlSetSamplers = Samplers;
        return state;
    }
    // A frame buffer whose primary surface is `s` (colour target 0).
    void UseFrameBuffer(gsl::MemObject* s) {
        fb = new FrameBufferObject(nullptr);
        fb->colors[0].surface = s;
        fb->firstDrawTarget = 0;
        state->frameBuffer = fb;
    }
    ProgramObject* NewProgram(uint32_t stage) {
        ProgramObject* p = ProgramObject::Create(stage, ctx);
        EXPECT_NE(p, nullptr);
        programs.push_back(p);
        state->programs[stage] = p;
        return p;
    }

    // A fragment program reading texture slots 0 to 3, each bound to a texture of its own (t[i]);
    // false when a program or texture could not be made.
    bool BindFourReadTextures(TextureResourceObject* t[4]) {
        ProgramObject* p = NewProgram(GS_PROGRAM_FRAGMENT);
        if (!p) return false;
        p->usage.usedSlots = 4;
        p->usage.contiguousB = 1;
        for (uint32_t i = 0; i < 4; ++i) p->usage.tableB[i] = 0x80000000u | i;
        for (uint32_t i = 0; i < 4; ++i) {
            t[i] = gslNewObject<TextureResourceObject>(ctx, 0u);
            if (!t[i]) return false;
            ctx->SetTextureResource(GS_PROGRAM_FRAGMENT, i, t[i]);
        }
        return true;
    }

    gsCtx* ctx = nullptr;
    RenderStateObject* state = nullptr;
    FrameBufferObject* fb = nullptr;
    std::vector<ProgramObject*> programs;
};

TEST_F(CtxStateTest, SetStateStoresRaisesAndCalls) {
    ASSERT_NE(Open(), nullptr);
    FakeSurface colour(64, 64);
    UseFrameBuffer(&colour);  // no depth attachment
    struct Case {
        uint32_t id, value;
        uint32_t dirty;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {0, 1, 0x400, {"alphaTest 1"}},
        // The test is stored but the hardware only sees it with a depth attachment.
        {4, 1, 0x408, {"depthTest 0"}},
        // Logic op enabled sends operation + 1 (operation 0 by default); disabled sends 0.
        {2, 1, 0, {"logicOp 1"}},
        {2, 0, 0, {"logicOp 0"}},
        // Cull disabled sends 3 (no culling).
        {3, 0, 0, {"cull 3"}},
        {3, 1, 0, {"cull 0"}},
        {34, 5, 0, {"split 5"}},
        {16, 9, 0x200, {}},
        {32, 1, 0x400, {}},
        {29, 1, 0, {}},
        {36, 1, 0, {}},
    };
    for (const Case& c : cases) {
        calls.clear();
        state->dirty = 0;
        ctx->SetState(c.id, c.value);
        EXPECT_EQ(state->dirty, c.dirty) << "id " << c.id;
        EXPECT_EQ(calls, c.calls) << "id " << c.id;
    }
    EXPECT_EQ(state->values.depthTest, 1u);
    EXPECT_EQ(state->values.resourceSplit, 5u);
    EXPECT_EQ(state->values.coordReplace, 0x4u);
    // Only bit 0 of the stream mask counts, and only without the index-bounds capability.
    auto* caps = const_cast<HwlCaps*>(ctx->caps);
    for (uint32_t boundsCap : {0u, 1u}) {
        caps->draw[11] = boundsCap;
        state->dirty = 0;
        ctx->SetState(GSL_STATE_STREAM_MASK, 3);
        EXPECT_EQ(state->values.streamMask, boundsCap ? 0u : 1u);
        EXPECT_EQ(state->dirty, 0x100u);
    }
    ctx->SetState(16, 0);
    ctx->SetState(21, 1);
    EXPECT_EQ(state->values.coordReplace, 0x80u) << "bit 2 cleared, bit 7 set";
}

TEST_F(CtxStateTest, DepthTestReachesTheHardwareOnceThereIsADepthAttachment) {
    ASSERT_NE(Open(), nullptr);
    FakeSurface colour(64, 64), depth(64, 64);
    UseFrameBuffer(&colour);
    ctx->SetState(GSL_STATE_DEPTH_TEST, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"depthTest 0"}));
    // The frame-buffer-dependent state re-sends the stored value, and arms depth control and HiZ.
    fb->depth = &depth;
    calls.clear();
    state->dirty = 0;
    ctx->UpdateFrameBufferState();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "depthTest 1"), calls.end());
    EXPECT_EQ(state->dirty & 0xC08u, 0xC08u);
    fb->depth = nullptr;
}

// A primary surface of two surfaces placed at (7, 3): the new frame buffer's viewports and scissors
// name both surfaces, each rectangle moved by the placement. Scissor test off: the rectangle is the
// whole surface, (0 + 7, 0 + 3, 100, 50) and (7, 3, 80, 40). Viewport (10, 20, 30, 40) moved by the
// placement: (17, 23, 30, 40) for both. In software-vertex mode the viewports send the scissors as
// well, so the scissors follow twice, and each is cut to the viewport first: x = max(10, 0) = 10,
// y = max(20, 0) = 20, right = min(10 + 30, 100) = 40, bottom = min(20 + 40, 50) = 50, so
// (10 + 7, 20 + 3, 30, 30); on the second surface bottom = min(60, 40) = 40: (17, 23, 30, 20).
TEST_F(CtxStateTest, FrameBufferStatePlacesTheViewportsAndScissorsOfEverySurface) {
    ASSERT_NE(Open(), nullptr);
    struct PlacedSurface : FakeSurface {
        PlacedSurface() : FakeSurface(100, 50) {
            second.width = 80;
            second.height = 40;
            moreSurfaces = &second;
            moreSurfaceCount = 1;
        }
        ~PlacedSurface() { moreSurfaces = nullptr, moreSurfaceCount = 0; }  // the record is its own
        const gsl::MemRegion* GetOffset(uint32_t) const override { return &placement; }
        MemSurfaceRecord second{};
        gsl::MemRegion placement{7, 3, 0, 0};
    } colour;
    UseFrameBuffer(&colour);
    static std::vector<std::vector<int32_t>> sent;
    sent.clear();
    ctx->funcs.renderState.hwlSetScissors = [](HwlContext*, uint32_t n, const void* items) {
        const auto* it = static_cast<const gsScissorItem*>(items);
        Log("scissors " + N(n));
        for (uint32_t s = 0; s < n; ++s) sent.push_back({it[s].rect[0], it[s].rect[1], it[s].rect[2], it[s].rect[3]});
    };
    ctx->funcs.renderState.hwlSetViewports = [](HwlContext*, uint32_t n, const void* items, uint32_t*) {
        const auto* it = static_cast<const gsViewportItem*>(items);
        Log("viewports " + N(n));
        for (uint32_t s = 0; s < n; ++s) {
            sent.push_back({it[s].surface[0], it[s].surface[1], it[s].surface[2], it[s].surface[3]});
            sent.push_back({static_cast<int32_t>(it[s].viewport[0]), static_cast<int32_t>(it[s].viewport[1]),
                            static_cast<int32_t>(it[s].viewport[2]), static_cast<int32_t>(it[s].viewport[3])});
        }
    };
    ctx->SetViewport(10.0f, 20.0f, 30.0f, 40.0f);
    const std::vector<std::vector<int32_t>> viewports = {
        {7, 3, 100, 50}, {17, 23, 30, 40}, {7, 3, 80, 40}, {17, 23, 30, 40}};
    const std::vector<std::vector<int32_t>> scissors[2] = {{{7, 3, 100, 50}, {7, 3, 80, 40}},
                                                            {{17, 23, 30, 30}, {17, 23, 30, 20}}};
    for (uint32_t software : {0u, 1u}) {
        state->softwareVertex = software;
        calls.clear();
        sent.clear();
        ctx->UpdateFrameBufferState();
        std::vector<std::string> order;
        for (const std::string& c : calls)
            if (c.rfind("viewports", 0) == 0 || c.rfind("scissors", 0) == 0) order.push_back(c);
        std::vector<std::vector<int32_t>> want = viewports;
        for (uint32_t k = 0; k <= software; ++k)
            want.insert(want.end(), scissors[software].begin(), scissors[software].end());
        EXPECT_EQ(order, software ? (std::vector<std::string>{"viewports 2", "scissors 2", "scissors 2"})
                                  : (std::vector<std::string>{"viewports 2", "scissors 2"}));
        EXPECT_EQ(sent, want) << "software vertex " << software;
    }
    state->softwareVertex = 0;
    state->frameBuffer = nullptr;
}

TEST_F(CtxStateTest, PrimitiveClassChangeRaisesDepthControl) {
    ASSERT_NE(Open(), nullptr);
    static std::vector<std::string>* log = &calls;
    ctx->funcs.renderState.hwlSetShaderDepthControl = [](HwlContext*, uint32_t permit, uint32_t kind) {
        log->push_back("depthControl " + N(permit) + " " + N(kind));
    };
    state->capabilityWord |= GS_VALIDATION_DEPTH_CONTROL;
    state->dirty = 0;
    ctx->Draw(0, 3, 1);
    ctx->Draw(0, 3, 1);
    // Primitive 1 is of class 0x400: the change raises depth control once. Nothing asks for late depth:
    // early depth is permitted (1).
    ctx->Draw(1, 3, 1);
    ctx->Draw(1, 3, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"draw 0 3 1", "draw 0 3 1", "depthControl 1 1", "draw 1 3 1",
                                               "draw 1 3 1"}));
    // Alpha test with depth writes on forces late depth.
    calls.clear();
    ctx->SetState(GSL_STATE_ALPHA_TEST, 1);
    ctx->Draw(1, 3, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"alphaTest 1", "depthControl 0 1", "draw 1 3 1"}));
}

TEST_F(CtxStateTest, FlushAfterDrawingProgramsEndEveryDrawInAFlush) {
    ASSERT_NE(Open(), nullptr);
    ctx->funcs.cmdBuf.hwlAttachCmdBuf = [](HwlContext*, HwlCmdBuf*, HwlSubmitCallback, void*, const HwlMemRef*) {};
    ctx->funcs.cmdBuf.hwlAttachDmaBuf = [](HwlContext*, HwlCmdBuf*, HwlSubmitCallback, void*, uint32_t*) {};
    ctx->funcs.cmdBuf.hwlDetachCmdBuf = [](HwlContext*) {};
    ctx->funcs.cmdBuf.hwlDetachDmaBuf = [](HwlContext*) {};
    static std::vector<std::string>* log = &calls;
    ctx->funcs.renderState.hwlRenderState55 = [](HwlContext*) { log->push_back("rs55"); };
    ProgramObject* p = NewProgram(GS_PROGRAM_FRAGMENT);
    ASSERT_NE(p, nullptr);
    p->flags = GS_PS_FLAG_C;
    state->dirty = GSL_DIRTY_FRAGMENT_PROGRAM;
    for (int i = 0; i < 2; ++i) {
        PutNop(ctx);
        const size_t before = MainSubmissions();
        ctx->Draw(4, 3, 1);
        EXPECT_EQ(MainSubmissions(), before + 1) << "draw " << i;
    }
    // The flush re-opens the state block, which binds the fragment program again: once per draw.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "rs55"), 2);
    ctx->SetRenderState(nullptr);
}

TEST_F(CtxStateTest, ScissorIsClippedToTheSurface) {
    ASSERT_NE(Open(), nullptr);
    FakeSurface colour(100, 50);
    UseFrameBuffer(&colour);
    ctx->SetState(GSL_STATE_SCISSOR_TEST, 1);
    struct Case {
        int32_t in[4];
        int32_t out[4];
    };
    const Case cases[] = {
        // x = -5, w = 3: nothing is left right of 0.
        {{-5, 0, 3, 10}, {0, 0, 0, 10}},
        // x = -5, w = 10: 10 - 5 = 5 remain.
        {{-5, 0, 10, 10}, {0, 0, 5, 10}},
        // Past the right edge: w = 100 - 90 = 10; y past the bottom collapses to (50 - 1, 0).
        {{90, 60, 30, 5}, {90, 49, 10, 0}},
        {{100, 0, 1, 1}, {99, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        ctx->SetScissor(c.in[0], c.in[1], c.in[2], c.in[3]);
        EXPECT_EQ(std::vector<int32_t>(scissor, scissor + 4), std::vector<int32_t>(c.out, c.out + 4))
            << c.in[0] << "," << c.in[1] << "," << c.in[2] << "," << c.in[3];
    }
    // With the test off the whole surface is covered.
    ctx->SetState(GSL_STATE_SCISSOR_TEST, 0);
    EXPECT_EQ(std::vector<int32_t>(scissor, scissor + 4), (std::vector<int32_t>{0, 0, 100, 50}));
    // A bottom-up surface mirrors y: 50 - 10 - 5 = 35.
    colour.desc.layoutMode = 1;
    ctx->SetState(GSL_STATE_SCISSOR_TEST, 1);
    ctx->SetScissor(0, 5, 20, 10);
    EXPECT_EQ(std::vector<int32_t>(scissor, scissor + 4), (std::vector<int32_t>{0, 35, 20, 10}));
    // In software-vertex mode the rectangle is also cut to the viewport: x = max(10, 0), right =
    // min(10 + 20, 0 + 100) = 30, w = 20; y = max(0, 5) = 5, bottom = min(50, 15) = 15, h = 10, mirrored
    // to 50 - 10 - 5 = 35.
    colour.desc.layoutMode = 0;
    state->softwareVertex = 1;
    ctx->SetViewport(10.0f, 0.0f, 20.0f, 50.0f);
    ctx->SetScissor(0, 5, 100, 10);
    EXPECT_EQ(std::vector<int32_t>(scissor, scissor + 4), (std::vector<int32_t>{10, 5, 20, 10}));
}

TEST_F(CtxStateTest, AlphaForcedToOneDecidesTheAlphaTest) {
    ASSERT_NE(Open(), nullptr);
    state->values.alphaFunc = 2;  // equal
    state->values.blendFactors[0] = 6;
    state->values.blendFactors[1] = 7;
    state->values.blendFactors[2] = 10;
    state->values.blendFactors[3] = 15;
    ctx->SetState(GSL_STATE_ALPHA_TO_ONE, 1);
    struct Case {
        uint32_t func;
        float ref;
        uint32_t folded;
    };
    // Every fragment has alpha 1.0: "1.0 equal 1.0" holds (7), "1.0 equal 0.5" fails (0),
    // "1.0 less 2.0" holds, "1.0 greater-or-equal 2.0" fails; never and always stay.
    const Case cases[] = {{2, 1.0f, 7}, {2, 0.5f, 0}, {1, 2.0f, 7}, {6, 2.0f, 0}, {0, 0.5f, 0}, {7, 0.5f, 7}};
    for (const Case& c : cases) {
        state->values.alphaFunc = c.func;
        state->values.alphaRef = c.ref;
        calls.clear();
        ctx->SetState(GSL_STATE_ALPHA_TO_COVERAGE, 1);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1], "alphaFunc " + N(c.folded) + " " + std::to_string(c.ref)) << c.func;
        // Factors 6 and 15 become 1, 7 becomes 0, 10 becomes 9.
        EXPECT_EQ(calls[2], "blendFunc 1 0 9 1");
    }
    // Without alpha-to-coverage nothing is folded.
    calls.clear();
    state->values.alphaFunc = 2;
    state->values.alphaRef = 0.5f;
    ctx->SetState(GSL_STATE_ALPHA_TO_COVERAGE, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"alphaToMask 0", "alphaFunc 2 0.500000", "blendFunc 6 7 10 15"}));
}

TEST_F(CtxStateTest, PointSizeIsClamped) {
    ASSERT_NE(Open(), nullptr);
    ctx->SetPointSizeLimit(2.0f, 0);
    calls.clear();
    ctx->SetPointSize(0.0f, 3000.0f);  // width 0 is taken as 1, then raised to 2; height lowered to 1024
    EXPECT_EQ(calls, (std::vector<std::string>{"pointSize 2.000000 1024.000000"}));
    calls.clear();
    ctx->SetPointSizeLimit(4096.0f, 0);  // a minimum above the maximum gives the maximum
    EXPECT_EQ(calls.back(), "pointSize 1024.000000 1024.000000");
    calls.clear();
    ctx->SetPointSizeLimit(1.0f, 2);
    EXPECT_TRUE(calls.empty()) << "index 2 is ignored";
}

TEST_F(CtxStateTest, DrawEmitsOnlyWhatChanged) {
    ASSERT_NE(Open(), nullptr);
    state->dirty = 0;
    // Nothing dirty: the primitive check finds the class unchanged, no sync, only the draw.
    ctx->Draw(4, 3, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"draw 4 3 1"}));
    // The extra-sync request adds 0x113 to exactly the next pass.
    calls.clear();
    ctx->SetState(GSL_STATE_EXTRA_SYNC, 1);
    ctx->Draw(4, 3, 1);
    ctx->Draw(4, 3, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"sync 275", "draw 4 3 1", "draw 4 3 1"}));  // 275 = 0x113
    // The copy-sync marks have no step of their own: a pass turns them into sync flags and drops them.
    calls.clear();
    state->dirty = GSL_DIRTY_COPY_SYNC | GSL_DIRTY_DMA_LINEAR_SYNC;
    ctx->Draw(4, 3, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"sync 1376", "draw 4 3 1"}));  // 0x560
    EXPECT_EQ(state->dirty, 0u);
}

TEST_F(CtxStateTest, CaptureStartsAtTheEndOfValidation) {
    ASSERT_NE(Open(), nullptr);
    static std::vector<std::string>* log = &calls;
    static HwlCaptureCallback callback;
    static void* callbackArg;
    ctx->funcs.cmdBuf.hwlCmdBufBeginCapture = [](HwlContext*, HwlCaptureCallback cb, void* arg) {
        log->push_back("capture");
        callback = cb;
        callbackArg = arg;
    };
    state->dirty = 0;
    ctx->Draw(4, 3, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"draw 4 3 1"})) << "no request, no capture";
    calls.clear();
    state->validation.captureRequest = 1;
    ctx->Draw(4, 3, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"capture", "draw 4 3 1"}));
    ASSERT_NE(callback, nullptr);
    uint32_t words[5] = {1, 2, 3, 4, 5};
    callback(callbackArg, words, 5, nullptr, 0);
    EXPECT_EQ(state->validation.capture.count, 5u);
    EXPECT_EQ(state->validation.capture.words[4], 5u);
}

TEST_F(CtxStateTest, OnlyTheReboundTextureSlotIsEmitted) {
    ASSERT_NE(Open(), nullptr);
    TextureResourceObject* t[4] = {};
    ASSERT_TRUE(BindFourReadTextures(t));
    ctx->Draw(4, 3, 1);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(textureOutput[i], 0x80000000u | i) << i;
    calls.clear();
    ctx->SetTextureResource(GS_PROGRAM_FRAGMENT, 2, t[2]);
    ctx->Draw(4, 3, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"textures 0", "samplers 0", "draw 4 3 1"}));
    EXPECT_EQ(textureOutput[2], 0x80000002u);
    EXPECT_EQ(textureOutput[0] | textureOutput[1] | textureOutput[3], 0u) << "only slot 2 re-emitted";
    // A slot the program reads with nothing bound is left out rather than handed on without a
    // descriptor.
    ctx->SetTextureResource(GS_PROGRAM_FRAGMENT, 1, nullptr);
    ctx->Draw(4, 3, 1);
    EXPECT_EQ(textureOutput[1], 0u);
    // Nothing re-bound: no texture packets at all.
    calls.clear();
    ctx->Draw(4, 3, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"draw 4 3 1"}));
    for (TextureResourceObject* r : t) gslDeleteObject(r);
}

// A state-block opening forgets the usage seen: the next draw hands on every used slot again, once,
// and a later program is compared with the words that draw took.
TEST_F(CtxStateTest, AnOpeningReemitsEveryUsedSlotOnce) {
    ASSERT_NE(Open(), nullptr);
    TextureResourceObject* t[4] = {};
    ASSERT_TRUE(BindFourReadTextures(t));
    ctx->Draw(4, 3, 1);
    auto textureCalls = [] { return std::count(calls.begin(), calls.end(), std::string("textures 0")); };
    for (int opening = 0; opening < 2; ++opening) {
        calls.clear();
        ctx->ResetValidation(state);
        state->softwareVertex = 0;  // the opening takes the machine's mode again; these draws are in hardware mode
        ctx->Draw(4, 3, 1);
        EXPECT_EQ(textureCalls(), 1) << opening;
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(textureOutput[i], 0x80000000u | i) << opening << " slot " << i;
        calls.clear();
        ctx->Draw(4, 3, 1);
        EXPECT_EQ(calls, (std::vector<std::string>{"draw 4 3 1"})) << "nothing changed since the opening";
    }
    // After an opening, a program that differs from the first in slot 1 only: its draw hands on slot 1
    // alone, since the opening's draw took the first program's words as the last seen.
    ctx->ResetValidation(state);
    state->softwareVertex = 0;
    ctx->Draw(4, 3, 1);
    ProgramObject* q = NewProgram(GS_PROGRAM_FRAGMENT);
    ASSERT_NE(q, nullptr);
    q->usage = programs.front()->usage;
    q->usage.tableB[1] = 0x80000000u | 7;
    ctx->SetProgram(GS_PROGRAM_FRAGMENT, nullptr);
    state->programs[GS_PROGRAM_FRAGMENT] = q;
    calls.clear();
    ctx->Draw(4, 3, 1);
    EXPECT_EQ(textureCalls(), 1);
    EXPECT_EQ(textureOutput[1], 0x80000007u);
    EXPECT_EQ(textureOutput[0] | textureOutput[2] | textureOutput[3], 0u) << "only slot 1 differs";
    for (TextureResourceObject* r : t) gslDeleteObject(r);
}

// A program seen again after an opening is compared with the words its own draw took, not with those
// of a program bound in between: switching P -> Q -> (opening) P -> Q hands on Q's differing slot
// both times Q comes back.
TEST_F(CtxStateTest, AProgramSeenAgainAfterAnOpeningIsComparedWithItsOwnWords) {
    ASSERT_NE(Open(), nullptr);
    TextureResourceObject* t[4] = {};
    ASSERT_TRUE(BindFourReadTextures(t));
    ProgramObject* p = programs.front();
    ProgramObject* q = NewProgram(GS_PROGRAM_FRAGMENT);
    ASSERT_NE(q, nullptr);
    q->usage = p->usage;
    q->usage.tableB[1] = 0x80000000u | 7;
    auto bind = [&](ProgramObject* program) {
        ctx->SetProgram(GS_PROGRAM_FRAGMENT, nullptr);
        state->programs[GS_PROGRAM_FRAGMENT] = program;
    };
    auto textureCalls = [] { return std::count(calls.begin(), calls.end(), std::string("textures 0")); };
    for (int opening = 0; opening < 2; ++opening) {
        ctx->ResetValidation(state);
        state->softwareVertex = 0;
        bind(p);
        ctx->Draw(4, 3, 1);
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(textureOutput[i], 0x80000000u | i) << opening << " slot " << i;
        bind(q);
        calls.clear();
        ctx->Draw(4, 3, 1);
        EXPECT_EQ(textureCalls(), 1) << opening;
        EXPECT_EQ(textureOutput[1], 0x80000007u) << opening;
        EXPECT_EQ(textureOutput[0] | textureOutput[2] | textureOutput[3], 0u) << opening << ": only slot 1 differs";
    }
    for (TextureResourceObject* r : t) gslDeleteObject(r);
}

TEST_F(CtxStateTest, StreamsOnOneBufferShareABase) {
    ASSERT_NE(Open(), nullptr);
    const_cast<HwlCaps*>(ctx->caps)->draw[14] = 1;  // stream sizing
    auto* fetch = static_cast<FetchProgramObject*>(NewProgram(GS_PROGRAM_FETCH));
    ASSERT_NE(fetch, nullptr);
    gsFetchStream table[2] = {{0, {}, 16}, {1, {}, 16}};
    fetch->streamTable = table;
    fetch->streamTableCount = 2;
    fetch->streamCount = 2;
    FakeSurface buffer(256, 1), other(256, 1);
    buffer.size = other.size = 256;
    const gsVertexStreamSource src[2] = {{&buffer, 32}, {&buffer, 64}};
    state->SetVertexStreams(src, 2);
    ctx->SetProgram(GS_PROGRAM_FETCH, nullptr);
    state->programs[GS_PROGRAM_FETCH] = fetch;
    state->dirty |= GSL_DIRTY_FETCH_PROGRAM;
    ctx->Draw(4, 3, 1);
    // Elements 32 / 16 = 2 and 64 / 16 = 4: base 2, i.e. 32 bytes taken off each offset.
    // 4096 = 0x1000, the fetch program's sync.
    EXPECT_EQ(calls, (std::vector<std::string>{"sync 4096", "base 2", "streams", "draw 4 3 1"}));
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].offset, 0u);
    EXPECT_EQ(streams[1].offset, 32u);
    EXPECT_EQ(streams[1].size, 256u - 64u + 32u);
    // The same buffer again: streams go one by one, base unchanged.
    calls.clear();
    state->SetVertexStreams(src, 2);
    ctx->Draw(4, 3, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"base 2", "draw 4 3 1"}));
    EXPECT_TRUE(singleStreams.empty()) << "offsets unchanged";
    // Streams on different buffers share nothing: base 0 and a full re-emission.
    calls.clear();
    const gsVertexStreamSource split[2] = {{&buffer, 32}, {&other, 64}};
    state->SetVertexStreams(split, 2);
    ctx->Draw(4, 3, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"base 0", "streams", "draw 4 3 1"}));
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].offset, 64u);
    fetch->streamTable = nullptr;
}

TEST_F(CtxStateTest, ConstantBuffersOfEveryStage) {
    ASSERT_NE(Open(), nullptr);
    static int record;
    static std::vector<std::pair<uint32_t, const void*>> bound;
    ctx->funcs.pixelProgram.hwlPsConstBufCreate = []() -> void* { return &record; };
    ctx->funcs.pixelProgram.hwlPsBindConstBufs = [](HwlContext*, uint32_t mask, void* const* records) {
        bound.push_back({mask, records[1]});
    };
    ctx->funcs.vertexProgram.hwlVsSetReg1B5 = nullptr;
    ConstantBufferObject* vs = ConstantBufferObject::Create(ctx, GS_PROGRAM_VERTEX);
    ConstantBufferObject* ps = ConstantBufferObject::Create(ctx, GS_PROGRAM_FRAGMENT);
    ASSERT_TRUE(vs && ps);
    EXPECT_EQ(vs->hwRecord, nullptr) << "the vertex stage has no create entry";
    EXPECT_EQ(ps->hwRecord, &record);
    ps->hwRecord = nullptr;  // not a heap block
    ProgramObject* p = NewProgram(GS_PROGRAM_FRAGMENT);
    ASSERT_NE(p, nullptr);
    p->constantBufferMask = 0x2;
    // A vertex-stage object bound to a fragment slot has no record for the fragment stage: the slot
    // is left out of the bind (the hardware layer cannot describe a buffer through nothing).
    ctx->SetConstantBuffer(GS_PROGRAM_FRAGMENT, 1, vs);
    EXPECT_EQ(vs->slot, 1u);
    EXPECT_EQ(state->dirty & GSL_DIRTY_FRAGMENT_CONSTANTS, GSL_DIRTY_FRAGMENT_CONSTANTS);
    state->constantBufferRecords[1] = &record;
    bound.clear();
    ctx->Draw(4, 3, 1);
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0].first, 0x0u);
    EXPECT_EQ(bound[0].second, nullptr);

    // A multisampled object is refused and nothing changes.
    FakeSurface m(16, 16);
    m.surface.sampleCount = 4;
    state->dirty = 0;
    EXPECT_EQ(ctx->SetConstantBufferMemory(&m, GS_PROGRAM_FRAGMENT, ps), 0u);
    EXPECT_EQ(ps->memory, nullptr);
    EXPECT_EQ(state->dirty, 0u);
    // Unbinding always succeeds and marks the stage's constants.
    ps->slot = 3;
    EXPECT_EQ(ctx->SetConstantBufferMemory(nullptr, GS_PROGRAM_COMPUTE, ps), 1u);
    EXPECT_EQ(state->dirty, GSL_DIRTY_COMPUTE_CONSTANTS);
    EXPECT_EQ(state->validation.constantBufferSlotMask[GS_PROGRAM_COMPUTE] & 0x8u, 0x8u);
    ConstantBufferObject::Destroy(vs);
    ConstantBufferObject::Destroy(ps);
}

TEST_F(CtxStateTest, StreamDivisorRoundsMidStridesToWords) {
    ASSERT_NE(Open(), nullptr);
    const_cast<HwlCaps*>(ctx->caps)->draw[14] = 1;
    auto* fetch = static_cast<FetchProgramObject*>(NewProgram(GS_PROGRAM_FETCH));
    ASSERT_NE(fetch, nullptr);
    FakeSurface buffer(1024, 1);
    buffer.size = 1024;
    // offset 140: stride 6 divides by 4 (35), stride 70 by 70 (2), stride 2 by 2 (70).
    const uint32_t strides[3][2] = {{6, 35}, {70, 2}, {2, 70}};
    for (const auto& s : strides) {
        gsFetchStream table[1] = {{0, {}, s[0]}};
        fetch->streamTable = table;
        fetch->streamTableCount = fetch->streamCount = 1;
        const gsVertexStreamSource src[1] = {{&buffer, 140}};
        state->SetVertexStreams(src, 1);
        state->dirty |= GSL_DIRTY_FETCH_PROGRAM;
        calls.clear();
        ctx->Draw(4, 3, 1);
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[1], "base " + N(s[1])) << "stride " << s[0];
    }
    fetch->streamTable = nullptr;
}

}  // namespace

namespace {

TEST(MemFlags, DescriptorFromFlagRecord) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> set;  // flag word, value
        uint32_t type, domain, word3, word4, word5, word8;
    };
    // From a fresh record (size 64): element kind 4 becomes the domain, one sample clears word 4,
    // f27 = 1 is word 5; the type stays the descriptor's default 16.
    const Case cases[] = {
        {"fresh", {}, 16, 4, 0, 0, 1, 0},
        {"code", {{13, 1}}, 19, 7, 0, 0, 1, 0},
        {"shared, sub-flag 16", {{5, 1}, {16, 1}}, 6, 4, 0, 0, 1, 0},
        {"a type flag overrides shared", {{5, 1}, {10, 1}}, 0, 4, 0, 0, 1, 0},
        {"type flags 0 and 13: the later wins", {{0, 1}, {14, 1}}, 13, 4, 0, 0, 1, 0},
        {"mask mode 2", {{11, 1}, {28, 2}}, 17, 4, 0, 0, 1, 0},
        {"mask mode 1", {{11, 1}, {28, 1}}, 14, 4, 0, 0, 1, 0},
        {"mask mode 0", {{11, 1}}, 15, 4, 0, 0, 1, 0},
        {"type flag 18 after the mask", {{11, 1}, {12, 1}}, 18, 4, 0, 0, 1, 0},
        {"f25 0 sets word 8", {{25, 0}}, 16, 4, 0, 0, 1, 1},
        {"4 samples", {{20, 4}}, 16, 4, 0, 1, 1, 0},
        {"element kind 7 is out of range", {{21, 7}}, 16, 0, 0, 0, 1, 0},
        {"tiling 2; tiling 3 ignored", {{18, 2}}, 16, 4, 2, 0, 1, 0},
        {"tiling 3", {{18, 3}}, 16, 4, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        uint32_t f[GS_MEM_FLAG_WORDS];
        gslMemFlagsInit(f, 64);
        EXPECT_EQ(f[22], 64u);
        for (const auto& [word, value] : c.set) f[word] = value;
        gsl::gsMemDesc d;
        gslMemDescFromFlags(f, &d);
        EXPECT_EQ(d.type, c.type) << c.what;
        EXPECT_EQ(d.domain, c.domain) << c.what;
        EXPECT_EQ(d.layoutMode, c.word3) << c.what;
        EXPECT_EQ(d.mipmapped, c.word4) << c.what;
        EXPECT_EQ(d.sampleMode, c.word5) << c.what;
        EXPECT_EQ(d.surfaceFlag, c.word8) << c.what;
    }
}

}  // namespace

namespace {

class MaskedUnitTest : public CtxStateTest {
protected:
    static inline HwlTextureBinding records[GS_TEXTURE_UNITS];
    static void Masked(HwlContext*, uint32_t stage, uint32_t used, uint32_t units, const void* bindings) {
        Log("masked " + N(stage) + " " + N(used) + " " + N(units));
        std::memcpy(records, bindings, sizeof records);
    }
    static void Layout(HwlContext*, uint32_t row) { Log("layout " + N(row)); }
};

TEST_F(MaskedUnitTest, UnitsVisitedByTheLayoutRowOfTheHighestUsedUnit) {
    ASSERT_NE(Open(), nullptr);
    adaptor->caps.texture[6] = 1;
    ctx->funcs.texture.hwlSetTextureResourcesMasked = Masked;
    ctx->funcs.texture.hwlTexture10 = Layout;
    ProgramObject* p = NewProgram(GS_PROGRAM_FRAGMENT);
    ASSERT_NE(p, nullptr);
    // Units 0 and 5, unit 5 with the unit flag.
    p->usage.unitMask = 1u << 0 | 1u << 5;
    p->usage.textureMask = 1u << 5;
    TextureSamplerObject* u[2] = {gslNewObject<TextureSamplerObject>(ctx, 0u), gslNewObject<TextureSamplerObject>(ctx, 5u)};
    ASSERT_TRUE(u[0] && u[1]);
    state->units[GS_PROGRAM_FRAGMENT][0] = u[0];
    state->units[GS_PROGRAM_FRAGMENT][5] = u[1];
    state->lodBias[5] = 0.5f;
    float bias8 = 0.0f;
    u[1]->GetParameter(8, &bias8);
    state->dirty |= GSL_DIRTY_FRAGMENT_TEXTURE_MASK;
    ctx->Draw(4, 3, 1);
    // Highest unit 5: row 6, a new row, so every unit counts as changed; 33 = units 0 and 5.
    const auto has = [&](const std::string& s) { return std::find(calls.begin(), calls.end(), s) != calls.end(); };
    EXPECT_TRUE(has("layout 6"));
    EXPECT_TRUE(has("masked 0 33 33"));
    EXPECT_EQ(records[0].word1, 0u);
    EXPECT_EQ(records[0].kind, 0u);
    EXPECT_EQ(records[5].word1, 1u) << "the second used unit";
    EXPECT_EQ(records[5].kind, 1u) << "the unit flag";
    EXPECT_EQ(records[5].desc, u[1]->descriptorBlock);
    EXPECT_EQ(records[5].lodBias, 0.5f + bias8);

    // Same row: only the units whose slot mask changed; a unit with nothing bound stays out.
    calls.clear();
    state->validation.textureSlotMask[GS_PROGRAM_FRAGMENT] = 1u << 5;
    state->dirty |= GSL_DIRTY_FRAGMENT_TEXTURE_MASK;
    ctx->Draw(4, 3, 1);
    EXPECT_FALSE(has("layout 6"));
    EXPECT_TRUE(has("masked 0 33 32"));
    calls.clear();
    state->units[GS_PROGRAM_FRAGMENT][5] = nullptr;
    state->validation.textureSlotMask[GS_PROGRAM_FRAGMENT] = 1u << 5;
    state->dirty |= GSL_DIRTY_FRAGMENT_TEXTURE_MASK;
    ctx->Draw(4, 3, 1);
    EXPECT_TRUE(has("masked 0 33 0"));
    state->units[GS_PROGRAM_FRAGMENT][0] = nullptr;
    for (TextureSamplerObject* t : u) gslDeleteObject(t);
}

}  // namespace
