// Render states and state blocks: what an opening arms in the dirty word, what a closing detaches, and
// the calls made through the context's hardware table (recorded by fakes installed on the context).
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "gsl/frame_buffer_object.h"
#include "gsl/mem_object.h"
#include "gsl/render_state.h"
#include "kmd/os_fullscreen.h"
#include "gsl_fixture.h"
#include "hwl/ixar12_fixture.h"
#include "hwl/ixar/pm4.h"

namespace {

class RenderStateTest : public GslTest {
protected:
    static inline std::vector<std::string> calls;
    static void Attach(HwlContext*, HwlCmdBuf*, HwlSubmitCallback, void*, const HwlMemRef*) { calls.push_back("attach"); }
    static void AttachDma(HwlContext*, HwlCmdBuf*, HwlSubmitCallback, void*, uint32_t*) { calls.push_back("attachDma"); }
    static void Detach(HwlContext*) { calls.push_back("detach"); }
    static void DetachDma(HwlContext*) { calls.push_back("detachDma"); }
    static void Reg821(HwlContext*) { calls.push_back("reg821"); }
    static void Sync(HwlContext*, uint32_t flags) { calls.push_back("sync " + std::to_string(flags)); }

    void SetUp() override {
        GslTest::SetUp();
        calls.clear();
    }
    void TearDown() override {
        if (ctx) ctx->SetRenderState(nullptr);
        for (RenderStateObject* s : states) RenderStateObject::Destroy(s, ctx);
        GslTest::TearDown();
    }
    gsCtx* Open() {
        if (!OpenAdaptor()) return nullptr;
        ctx = NewContext();
        if (!ctx) return nullptr;
        HwlCmdBufFuncs& f = ctx->funcs.cmdBuf;
        f.hwlAttachCmdBuf = Attach;
        f.hwlAttachDmaBuf = AttachDma;
        f.hwlDetachCmdBuf = Detach;
        f.hwlDetachDmaBuf = DetachDma;
        f.hwlEmitReg821 = nullptr;  // as the IXAR-class variants leave it
        f.hwlEmitSync = Sync;
        return ctx;
    }
    RenderStateObject* NewState() {
        RenderStateObject* s = RenderStateObject::Create(ctx);
        EXPECT_NE(s, nullptr);
        if (s) states.push_back(s);
        return s;
    }

    gsCtx* ctx = nullptr;
    std::vector<RenderStateObject*> states;
};

// A stand-in for the frame buffer both render states point at; only its identity is compared.
FrameBufferObject* const kSharedFrameBuffer = reinterpret_cast<FrameBufferObject*>(0x1000);

TEST_F(RenderStateTest, OpeningArmsTheDirtyWord) {
    ASSERT_NE(Open(), nullptr);
    RenderStateObject* a = NewState();
    RenderStateObject* b = NewState();
    ASSERT_TRUE(a && b);
    a->frameBuffer = b->frameBuffer = kSharedFrameBuffer;

    // The first block after a fresh buffer re-emits everything with the frame buffer: 0x3C5DC1E4,
    // with 0x1 (fetch program) added and 0x2 never raised.
    ctx->SetRenderState(a);
    EXPECT_EQ(a->dirty, 0x3C5DC1E5u);
    EXPECT_EQ(ctx->prepared, 0u);
    a->dirty = 0;  // as a validated draw leaves it

    // Switching to a render state with the same frame buffer keeps the frame buffer: 0x3C5DE1E0 | 0x1.
    ctx->SetRenderState(b);
    EXPECT_EQ(b->dirty, 0x3C5DE1E1u);
    // ... unless the previous block left it dirty, and 0x10 travels with the previous dirty word.
    b->dirty = 0x4 | 0x10;
    ctx->SetRenderState(a);
    EXPECT_EQ(a->dirty, 0x3C5DE1E0u | 0x4 | 0x10 | 0x1);

    // A different frame buffer re-emits it.
    a->dirty = b->dirty = 0;
    b->frameBuffer = nullptr;
    ctx->SetRenderState(b);
    EXPECT_EQ(b->dirty, 0x3C5DC1E5u);

    // After a flush the same render state opens again with the full mask.
    b->dirty = 0;
    ctx->FlushAny();
    EXPECT_EQ(b->dirty, 0x3C5DC1E5u);
}

TEST_F(RenderStateTest, SavedContextImageGroupsAreReloadedNotReEmitted) {
    ASSERT_NE(Open(), nullptr);
    RenderStateObject* a = NewState();
    RenderStateObject* b = NewState();
    ASSERT_TRUE(a && b);
    ctx->SetRenderState(a);
    a->dirty = 0;
    b->contextImageWord = 0xFFFFFFFF;  // reduced to the kept groups 0x20E000
    ctx->SetRenderState(b);
    // 0x3C5DE1E0 without bits 0xE000 (0x200000 is not in it) is 0x3C5D01E0; | 0x20000 | 0x1.
    EXPECT_EQ(b->dirty, 0x3C5F01E1u);
    EXPECT_EQ(b->contextImageWord, 0x20E000u);
}

TEST_F(RenderStateTest, BlocksAttachAndDetachTheRenderStatesContext) {
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(ctx->HasDmaRing());
    RenderStateObject* a = NewState();
    RenderStateObject* b = NewState();
    ASSERT_TRUE(a && b);
    ctx->SetRenderState(a);
    ctx->SetRenderState(b);
    EXPECT_EQ(calls, (std::vector<std::string>{"attach", "attachDma", "detach", "detachDma", "attach", "attachDma"}));

    // Past 2000 switches the closing asks for register 0x821, an entry these variants leave empty.
    calls.clear();
    ctx->stateSwitchCounter = GS_STATE_SWITCH_LIMIT;
    ctx->SetRenderState(a);
    EXPECT_EQ(calls, (std::vector<std::string>{"detach", "detachDma", "attach", "attachDma"}));
    ctx->funcs.cmdBuf.hwlEmitReg821 = Reg821;
    calls.clear();
    ctx->SetRenderState(b);
    EXPECT_EQ(calls.front(), "reg821");
}

TEST_F(RenderStateTest, SoftwareVertexFlagFollowsTheContextsSecondFlag) {
    ASSERT_NE(Open(), nullptr);
    RenderStateObject* a = NewState();
    ASSERT_NE(a, nullptr);
    ctx->renderState = a;
    ctx->featureFlags = (ctx->featureFlags & ~0x3u) | 0x2;
    EXPECT_EQ(ctx->OpenStateBlock(nullptr, gsCtx::FlushCallback), 1u);
    EXPECT_EQ(a->softwareVertex, 1u);
    ctx->CloseStateBlock(false);
    EXPECT_EQ(ctx->OpenStateBlock(nullptr, gsCtx::FlushCallback), 0u) << "no change the second time";
    ctx->CloseStateBlock(false);
    ctx->renderState = nullptr;
}

TEST_F(RenderStateTest, DmaWorkIsSyncedBeforeDeferredAllocationsGo) {
    ASSERT_NE(Open(), nullptr);
    RenderStateObject* a = NewState();
    ASSERT_NE(a, nullptr);
    ctx->SetRenderState(a);
    hwlDmaEmitFence(ctx->dmaStream.hwl, &adaptor->dmaRing.descriptor, 0);
    calls.clear();
    ctx->FlushWithDma();
    EXPECT_EQ(calls.front(), "detach") << "nothing deferred: no sync";

    OsTrackerNode* n = osAllocCreate(ctx->queue, 0, 4096, 0, 256, 0, 0, nullptr, 0, nullptr, GS_ALLOC_KIND_RETRY,
                                     GS_ALLOC_USAGE);
    ASSERT_NE(n, nullptr);
    ctx->DeferFree(n);
    hwlDmaEmitFence(ctx->dmaStream.hwl, &adaptor->dmaRing.descriptor, 0);
    calls.clear();
    ctx->FlushWithDma();
    EXPECT_EQ(calls.front(), "sync " + std::to_string(0x20000));
}

TEST_F(RenderStateTest, ConstructionDefaults) {
    ASSERT_NE(Open(), nullptr);
    const float limit = 8192.0f;
    std::memcpy(&adaptor->caps.renderState[21], &limit, 4);
    std::memcpy(&adaptor->caps.renderState[22], &limit, 4);
    adaptor->caps.renderState[5] = 1;
    RenderStateObject* a = NewState();
    ASSERT_NE(a, nullptr);
    // min(8192, 8191) = 8191; (8191 + 0.5) x 2 = 16383.
    EXPECT_EQ(a->guardBand[0], 16383.0f);
    EXPECT_EQ(a->guardBand[1], 16383.0f);
    EXPECT_EQ(a->capabilityWord & 0x400, 0x400u);
    EXPECT_EQ(a->samplePositions[5][7][1], -1.0f);
    EXPECT_EQ(a->depthRange[1], 1.0f);
    EXPECT_EQ(a->lastSeenMask[4], 0xF0000000u);
    EXPECT_EQ(a->lastSeenUsage[0][0], 0xFFFFFFFFu);
    EXPECT_EQ(a->dirty, 0u);
}

// The object is placed in a malloc'd block, which holds whatever was there before: the entry lists,
// their output words and the unit records start cleared with the selects 0, 1, 2, 3.
TEST_F(RenderStateTest, ConstructionClearsTheEntryListsOverAnUsedBlock) {
    ASSERT_NE(Open(), nullptr);
    void* block = std::malloc(sizeof(RenderStateObject));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xA5, sizeof(RenderStateObject));
    RenderStateObject* a = new (block) RenderStateObject(ctx);
    const auto cleared = [](const gsSlotEntry& e) {
        return e.kind == 0 && e.word1 == 0 && e.select[0] == 0 && e.select[1] == 1 && e.select[2] == 2 &&
               e.select[3] == 3 && e.desc == nullptr && e.lodBias == 0.0f && e.word5 == 0 && e.identitySelect == 0;
    };
    for (uint32_t i = 0; i < GS_TEXTURE_SLOTS; ++i) {
        EXPECT_TRUE(cleared(a->textureEntries[i])) << "texture entry " << i;
        EXPECT_EQ(a->textureOutput[i], 0u) << "texture output " << i;
    }
    for (uint32_t i = 0; i < GS_SAMPLER_SLOTS; ++i) {
        EXPECT_TRUE(cleared(a->samplerEntries[i])) << "sampler entry " << i;
        EXPECT_EQ(a->samplerOutput[i], 0u) << "sampler output " << i;
    }
    for (uint32_t s = 0; s < GS_STAGES; ++s)
        for (uint32_t u = 0; u < GS_TEXTURE_UNITS; ++u)
            EXPECT_TRUE(cleared(a->unitRecords[s][u])) << "unit record " << s << " " << u;
    RenderStateObject::Destroy(a, ctx);
}

// A display surface that answers the two kind queries as a shared (A) or rotated (B) one does.
class KindSurface : public gsl::MemoryObject {
public:
    KindSurface(uint32_t a, uint32_t b) : gsl::MemoryObject(gsl::gsMemDesc{}, 1), a_(a), b_(b) {}
    uint32_t QueryKindA() const override { return a_; }
    uint32_t QueryKindB() const override { return b_; }

private:
    uint32_t a_, b_;
};

TEST_F(RenderStateTest, PrimarySurfaceOfAnotherKindFlushesFirst) {
    ASSERT_NE(Open(), nullptr);
    RenderStateObject* a = NewState();
    FrameBufferObject* fb = FrameBufferObject::Create(ctx);
    ASSERT_TRUE(a && fb);
    a->frameBuffer = fb;
    ctx->SetRenderState(a);
    gsl::MemoryObject* display = gslNewObject<gsl::MemoryObject>(gsl::gsMemDesc{}, 1);
    gsl::MemoryObject* cube = gslNewObject<gsl::MemoryObject>(gsl::gsMemDesc{}, 1);
    gsl::MemoryObject* shared = gslNewObject<KindSurface>(1u, 0u);
    gsl::MemoryObject* rotated = gslNewObject<KindSurface>(0u, 1u);
    ASSERT_TRUE(display && cube && shared && rotated);
    display->originFlag = shared->originFlag = rotated->originFlag = 1;
    cube->desc.type = 17;
    const uint32_t draw[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    fb->SetDrawBuffers(draw);
    struct Step {
        gsl::MemObject* target;
        bool flushes;
        uint8_t onScreen;
        uint32_t faces;
        uint8_t kindA, kindB;
    };
    const Step steps[] = {
        {nullptr, true, 0, 1, 0, 0},   // the placeholder: off-screen, one face; the stream started with word 0
        {nullptr, false, 0, 1, 0, 0},  // unchanged
        {display, true, 1, 1, 0, 0},
        {display, false, 1, 1, 0, 0},
        {shared, true, 1, 1, 1, 0},    // on screen as before: only the kind differs
        {shared, false, 1, 1, 1, 0},
        {rotated, true, 1, 1, 0, 1},
        {display, true, 1, 1, 0, 0},
        {cube, true, 0, 6, 0, 0},
    };
    for (const Step& s : steps) {
        fb->Attach(0, s.target, ctx);
        PutNop(ctx);
        const size_t before = MainSubmissions();
        ctx->CheckPrimarySurface();
        EXPECT_EQ(MainSubmissions(), before + (s.flushes ? 1 : 0));
        EXPECT_EQ(ctx->mainStream.onScreen, s.onScreen);
        EXPECT_EQ(ctx->mainStream.targetWord, s.faces);
        EXPECT_EQ(ctx->mainStream.targetKindA, s.kindA);
        EXPECT_EQ(ctx->mainStream.targetKindB, s.kindB);
    }
    ctx->mainStream.onScreen = 0;
    ctx->FlushAny();
    ctx->SetRenderState(nullptr);
    FrameBufferObject::Destroy(fb, ctx);
    gslDeleteObject(display);
    gslDeleteObject(cube);
    gslDeleteObject(shared);
    gslDeleteObject(rotated);
}

// The render state's own hardware context on a real chip: state blocks attach it, a flush carries it
// across buffers, and destroying the current render state closes its block.
class RenderStateOnChip : public GslTest {
protected:
    void SetUp() override {
        GslTest::SetUp();
        ixar12ProcessReset();
    }
    void TearDown() override {
        GslTest::TearDown();
        ixar12ProcessReset();
    }
};

TEST_F(RenderStateOnChip, BlocksCarryTheRenderStatesContextAcrossFlushes) {
    const std::string path = std::string(KIV_SOURCE_DIR) + "/tests/machines/chip19.machine";
    std::string error;
    ASSERT_TRUE(plat::LoadMachineFile(path.c_str(), &machine, &error)) << error;
    plat::SetMachine(machine);
    adaptor = gsAdaptor::Open(nullptr, nullptr, nullptr);
    ASSERT_NE(adaptor, nullptr);
    gsCtx* c = NewContext();
    ASSERT_NE(c, nullptr);
    RenderStateObject* a = RenderStateObject::Create(c);
    RenderStateObject* b = RenderStateObject::Create(c);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->hwl, c->hwlContext);
    c->SetRenderState(a);
    const size_t draws = sim::Draws().size();
    c->funcs.draw.hwlDrawAuto(a->hwl, 4, 3, 0, 1);
    c->FlushAny();
    c->SetRenderState(b);
    c->funcs.draw.hwlDrawAuto(b->hwl, 4, 3, 0, 1);
    c->FlushAndWait();
    EXPECT_EQ(sim::Draws().size(), draws + 2);
    RenderStateObject::Destroy(b, c);
    EXPECT_EQ(c->renderState, nullptr);
    RenderStateObject::Destroy(a, c);
}

// Display 0 is 1920 x 1080, display 1 640 x 480.
int32_t TwoDisplayInfo(OsContext*, uint32_t display, OsDisplayInfo* out) {
    out->desktopWidth = display == 0 ? 1920 : 640;
    out->desktopHeight = display == 0 ? 1080 : 480;
    out->rotation = 0;
    return 1;
}

TEST_F(RenderStateTest, OnScreenTargetSkipsTheDisplaysItLiesOutsideOf) {
    ASSERT_NE(Open(), nullptr);
    RenderStateObject* a = NewState();
    FrameBufferObject* fb = FrameBufferObject::Create(ctx);
    ASSERT_TRUE(a && fb);
    // A shared target with a surface per display.
    gsl::MemoryObject* shared = gslNewObject<gsl::MemoryObject>(gsl::gsMemDesc{}, 2);
    ASSERT_NE(shared, nullptr);
    shared->kind = gsl::MEM_KIND_SHARED;
    fb->Attach(0, shared, ctx);
    const uint32_t draw[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    fb->SetDrawBuffers(draw);
    a->frameBuffer = fb;
    ctx->SetRenderState(a);
    OsFunctionTable* table = ctx->queue->adapter->table;
    auto* realInfo = table->osGetDisplayInfo;
    table->osGetDisplayInfo = TwoDisplayInfo;
    ctx->mainStream.onScreen = 1;
    ctx->displayCount = 2;

    struct Case {
        const char* what;
        int32_t x, y;
        size_t submissions;
    };
    const Case cases[] = {
        {"outside display 1 only (x 1000 > 640)", 1000, 0, 1},
        {"inside both", 0, 0, 2},
        {"left of both (-200 + 100 < 0): drawn on both", -200, 0, 2},
        {"below display 1 only (y 600 > 480)", 10, 600, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shared->region = {static_cast<uint32_t>(c.x), static_cast<uint32_t>(c.y), 100, 100};
        PutNop(ctx);
        repatches.clear();
        const size_t before = MainSubmissions();
        ctx->FlushAny();
        EXPECT_EQ(MainSubmissions(), before + c.submissions);
        EXPECT_EQ(repatches.size(), c.submissions - 1) << "display 1 is re-shaped only when it is drawn on";
    }
    table->osGetDisplayInfo = realInfo;
    ctx->mainStream.onScreen = 0;
    ctx->SetRenderState(nullptr);
    FrameBufferObject::Destroy(fb, ctx);
    gslDeleteObject(shared);
}

}  // namespace
