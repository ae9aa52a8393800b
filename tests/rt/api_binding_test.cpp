// Memory handles bound to program symbols, copies between memory handles, and the dummy buffers of
// runs, through the C interface on the default machine (and a machine of two adapters).
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "gsl/gs_ctx.h"
#include "gsl/render_state.h"
#include "rt/api_run.h"
#include "rt/backend_context.h"
#include "rt/program_image.h"
#include "sim/driver.h"

namespace {

class ApiBinding : public ApiTest {
protected:
    // kivInit on the current machine; device `ordinal` opened with a context on it.
    void Open(uint32_t ordinal = 0) {
        if (!rtApi.initialised) {
            ASSERT_EQ(kivInit(), KIV_RESULT_NO_ERROR);
        }
        ASSERT_EQ(kivDeviceOpen(&device, ordinal), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxCreate(&ctx, device), KIV_RESULT_NO_ERROR);
    }
    struct Loaded {
        KIVModuleHandle module;
        KIVFuncHandle func;
    };
    Loaded Load(const ImageDesc& s, KIVContextHandle c = 0) {
        if (!c) c = ctx;
        const std::vector<uint8_t> bytes = MachineCodeImage(s);
        KIVImageHandle image = nullptr;
        EXPECT_EQ(kivImageRead(&image, bytes.data(), static_cast<KIVuint>(bytes.size())), KIV_RESULT_NO_ERROR);
        Loaded l{0, 0};
        EXPECT_EQ(kivModuleLoad(&l.module, c, image), KIV_RESULT_NO_ERROR);
        kivImageFree(image);
        EXPECT_EQ(kivModuleGetEntry(&l.func, c, l.module, "main"), KIV_RESULT_NO_ERROR);
        return l;
    }
    KIVNameHandle Name(const Loaded& l, const char* name, KIVContextHandle c = 0) {
        KIVNameHandle n = 0;
        EXPECT_EQ(kivModuleGetName(&n, c ? c : ctx, l.module, name), KIV_RESULT_NO_ERROR);
        return n;
    }
    KIVResourceHandle Local1D(uint32_t width, KIVFormat format = 11, KIVDeviceHandle d = 0) {
        KIVResourceHandle r = 0;
        EXPECT_EQ(kivResAllocLocal1D(&r, d ? d : device, width, format, 0), KIV_RESULT_NO_ERROR);
        return r;
    }
    KIVResourceHandle Remote1D(uint32_t width, KIVFormat format = 11, KIVDeviceHandle d = 0) {
        KIVResourceHandle r = 0;
        KIVDeviceHandle dev = d ? d : device;
        EXPECT_EQ(kivResAllocRemote1D(&r, &dev, 1, width, format, 0), KIV_RESULT_NO_ERROR);
        return r;
    }
    KIVMemHandle Mem(KIVResourceHandle r, KIVContextHandle c = 0) {
        KIVMemHandle m = 0;
        EXPECT_EQ(kivCtxGetMem(&m, c ? c : ctx, r), KIV_RESULT_NO_ERROR);
        return m;
    }
    // Writes `words` through a map of the resource.
    void Fill(KIVResourceHandle r, const std::vector<uint32_t>& words) {
        void* p = nullptr;
        KIVuint pitch = 0;
        ASSERT_EQ(kivResMap(&p, &pitch, r, 0), KIV_RESULT_NO_ERROR);
        std::memcpy(p, words.data(), words.size() * 4);
        ASSERT_EQ(kivResUnmap(r), KIV_RESULT_NO_ERROR);
    }
    std::vector<uint32_t> Read(KIVResourceHandle r, uint32_t count) {
        void* p = nullptr;
        KIVuint pitch = 0;
        std::vector<uint32_t> out(count);
        EXPECT_EQ(kivResMap(&p, &pitch, r, 0), KIV_RESULT_NO_ERROR);
        if (p) std::memcpy(out.data(), p, count * 4);
        EXPECT_EQ(kivResUnmap(r), KIV_RESULT_NO_ERROR);
        return out;
    }
    // Polls until the event is no longer pending (the simulated GPU runs beside this thread), or
    // gives up after a bound far beyond what any of these runs takes.
    KIVResultCode WaitFor(KIVEventHandle event, KIVContextHandle c = 0) {
        KIVResultCode r = KIV_RESULT_STILL_PENDING;
        for (int i = 0; i < 10000000 && r == KIV_RESULT_STILL_PENDING; ++i) {
            r = kivCtxIsEventDone(c ? c : ctx, event);
            if (r == KIV_RESULT_STILL_PENDING) std::this_thread::yield();
        }
        return r;
    }
    KIVContextObject* Ctx(KIVContextHandle c = 0) {
        return static_cast<KIVContextObject*>(rtApi.contextTable.Lookup(c ? c : ctx));
    }
    static plat::Machine TwoAdapters() {
        plat::Machine m;
        m.realSleep = false;
        m.adapters.push_back(m.adapters[0]);
        m.adapters[1].displays[0].deviceName = "\\\\.\\DISPLAY2";
        m.adapters[1].driverKey += "1";
        return m;
    }

    KIVDeviceHandle device = 0;
    KIVContextHandle ctx = 0;
};

std::vector<uint32_t> Ramp(uint32_t n) {
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = 0x1000 + i * 3;
    return v;
}

// On a device's back end, a resource whose view cannot be made (here: one never allocated, so there
// is no memory to view) gets no memory handle: 1, no handle, the table and the resource untouched.
TEST_F(ApiBinding, NewMemWithoutAViewKeepsNoHandle) {
    Open();
    auto* c = static_cast<KIVContextObject*>(rtApi.contextTable.Lookup(ctx));
    auto* d = static_cast<KIVDeviceObject*>(rtApi.deviceTable.Lookup(device));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    KIVResourceObject* r = d->NewResource();
    ASSERT_NE(r, nullptr);
    const int32_t used = c->memTable.usedCount;
    uint32_t h = 77;
    EXPECT_EQ(c->NewMem(&h, r), 1u);
    EXPECT_EQ(h, 77u) << "no handle handed out";
    EXPECT_EQ(c->memTable.usedCount, used);
    EXPECT_EQ(r->boundCount, 0u);
    delete r;
    // A resource with memory gets its handle and view.
    const KIVResourceHandle real = Local1D(64);
    const KIVMemHandle m = Mem(real);
    EXPECT_NE(m, 0u);
    EXPECT_EQ(c->memTable.usedCount, used + 1);
}

TEST_F(ApiBinding, ResourceInUseAndReleasedHandles) {
    Open();
    // Freeing a mapped resource ends the map first: no staging surface or map record outlives it.
    for (KIVResourceHandle mapped : {Local1D(64), Remote1D(64)}) {
        void* p = nullptr;
        KIVuint pitch = 0;
        ASSERT_EQ(kivResMap(&p, &pitch, mapped, 0), KIV_RESULT_NO_ERROR);
        EXPECT_EQ(kivResFree(mapped), KIV_RESULT_NO_ERROR);
    }
    EXPECT_EQ(rtApi.adapters[0]->backend.mapList, nullptr);

    const KIVResourceHandle r = Remote1D(64);
    const KIVMemHandle m = Mem(r);
    EXPECT_EQ(m, 4u << 28);  // the first memory handle of context slot 0
    EXPECT_EQ(kivResFree(r), KIV_RESULT_IN_USE);
    EXPECT_EQ(kivCtxReleaseMem(ctx, m), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivCtxReleaseMem(ctx, m), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(kivResFree(r), KIV_RESULT_NO_ERROR);
}

TEST_F(ApiBinding, ConstantBufferChecksNameTheSymbol) {
    plat::SetMachine(TwoAdapters());
    Open();
    KIVDeviceHandle other = 0;
    ASSERT_EQ(kivDeviceOpen(&other, 1), KIV_RESULT_NO_ERROR);
    ImageDesc s;
    s.constBuffers = {0, 64};
    s.symbols = {{"cb0", 0, NOTE_CONST_BUFFERS}};
    const Loaded l = Load(s);
    const KIVNameHandle cb0 = Name(l, "cb0");

    KIVResourceHandle twoD = 0;
    ASSERT_EQ(kivResAllocRemote2D(&twoD, &device, 1, 64, 4, 11, 0), KIV_RESULT_NO_ERROR);
    struct Row {
        const char* what;
        KIVMemHandle mem;
        KIVResultCode result;
        const char* detail;
    } rows[] = {
        {"format 0", Mem(Remote1D(64, 0)), KIV_RESULT_BAD_PARAMETER, "Invalid format for constant buffer \"cb0\""},
        {"2D memory", Mem(twoD), KIV_RESULT_OPERATIONAL_ERROR, "2D Memory cannot be used for constant buffer \"cb0\""},
        {"another device's memory", Mem(Remote1D(64, 11, other)), KIV_RESULT_BAD_PARAMETER,
         "Resource device and context device are mismatched for \"cb0\""},
        {"format 11, 1D", Mem(Remote1D(64, 11)), KIV_RESULT_NO_ERROR, "No error"},
        {"unbind", 0, KIV_RESULT_NO_ERROR, "No error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(kivCtxSetMem(ctx, cb0, row.mem), row.result);
        EXPECT_STREQ(kivGetErrorString(), row.detail);
    }
    // A device with a resource another device's context holds cannot close.
    EXPECT_EQ(kivDeviceClose(other), KIV_RESULT_IN_USE);
}

// A run draws its function as the pixel program. A vertex function, with its constant buffer bound
// for the vertex stage, has no place there: the run answers 1 and leaves the context usable.
TEST_F(ApiBinding, AVertexFunctionWithAConstantBufferIsRefusedByTheRun) {
    Open();
    ImageDesc s;
    s.kind = PROGRAM_VERTEX;
    s.globals = {0};
    s.constBuffers = {0, 256};
    s.symbols = {{"g", 0, NOTE_GLOBAL_BUFFERS}, {"cb0", 0, NOTE_CONST_BUFFERS}};
    s.info = {};
    const Loaded l = Load(s);
    ASSERT_EQ(kivCtxSetMem(ctx, Name(l, "g"), Mem(Local1D(1024))), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxSetMem(ctx, Name(l, "cb0"), Mem(Remote1D(256, 13))), KIV_RESULT_NO_ERROR);
    const KIVRect domain = {0, 0, 16, 16};
    KIVEventHandle event = 123;
    EXPECT_EQ(kivCtxRunProgram(&event, ctx, l.func, &domain), KIV_RESULT_OPERATIONAL_ERROR);
    EXPECT_EQ(event, 0u);
    const KIVGridRun grid = {l.func, {16, 16, 1}, {1, 1, 1}, 0};
    EXPECT_EQ(kivCtxRunProgramGrid(&event, ctx, &grid), KIV_RESULT_OPERATIONAL_ERROR);
    EXPECT_STREQ(kivGetErrorString(), "kivCtxRunProgramGrid: invalid function type. \"");
    float parameters[8][3][4] = {};
    EXPECT_EQ(kivCtxRunProgramParams(&event, ctx, l.func, &domain, parameters), KIV_RESULT_OPERATIONAL_ERROR);
    EXPECT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);

    // The run block's constant buffer 0 was made for the vertex stage, without the record the pixel
    // and compute stages bind through: a compute function's buffer 0 is refused, not described
    // through nothing.
    ImageDesc k;
    k.kind = PROGRAM_COMPUTE;
    k.info = {0x80000003, 120, 0x80000004, 120, 0x80000006, 64, 0x8000000A, 7};
    k.globals = {0};
    k.constBuffers = {0, 256};
    k.symbols = {{"g", 0, NOTE_GLOBAL_BUFFERS}, {"cb0", 0, NOTE_CONST_BUFFERS}};
    const Loaded compute = Load(k);
    ASSERT_EQ(kivCtxSetMem(ctx, Name(compute, "g"), Mem(Local1D(1024))), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivCtxSetMem(ctx, Name(compute, "cb0"), Mem(Remote1D(256, 13))), KIV_RESULT_OPERATIONAL_ERROR);
    EXPECT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);

    // A pixel function of the same context still runs.
    ImageDesc p;
    p.globals = {0};
    p.symbols = {{"g", 0, NOTE_GLOBAL_BUFFERS}};
    const Loaded pixel = Load(p);
    ASSERT_EQ(kivCtxSetMem(ctx, Name(pixel, "g"), Mem(Local1D(64))), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxRunProgram(&event, ctx, pixel.func, &domain), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(WaitFor(event), KIV_RESULT_NO_ERROR);
}

TEST_F(ApiBinding, RunsCheckMappedAndReleasedMemory) {
    Open();
    ImageDesc s;
    s.inputs = {0};
    s.outputs = {0};
    s.symbols = {{"a", 0, NOTE_INPUTS}, {"o", 0, NOTE_OUTPUTS}};
    const Loaded l = Load(s);
    KIVResourceHandle in = 0, out = 0;
    ASSERT_EQ(kivResAllocLocal2D(&in, device, 64, 64, 11, 0), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivResAllocLocal2D(&out, device, 64, 64, 11, 0), KIV_RESULT_NO_ERROR);
    const KIVMemHandle inMem = Mem(in), outMem = Mem(out);
    ASSERT_EQ(kivCtxSetMem(ctx, Name(l, "a"), inMem), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxSetMem(ctx, Name(l, "o"), outMem), KIV_RESULT_NO_ERROR);
    const KIVRect domain = {0, 0, 64, 64};
    KIVEventHandle event = 0;
    ASSERT_EQ(kivCtxRunProgram(&event, ctx, l.func, &domain), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(event >> 28, 10u);

    void* p = nullptr;
    KIVuint pitch = 0;
    ASSERT_EQ(kivResMap(&p, &pitch, in, 0), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivCtxRunProgram(&event, ctx, l.func, &domain), KIV_RESULT_OPERATIONAL_ERROR);
    EXPECT_STREQ(kivGetErrorString(), "Symbol \"a\" used as INPUT is currently mapped.");
    ASSERT_EQ(kivResUnmap(in), KIV_RESULT_NO_ERROR);

    // Releasing a bound memory handle unbinds the symbol.
    ASSERT_EQ(kivCtxReleaseMem(ctx, outMem), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivCtxRunProgram(&event, ctx, l.func, &domain), KIV_RESULT_OPERATIONAL_ERROR);
    EXPECT_STREQ(kivGetErrorString(), "Symbol \"o\" used as OUTPUT does not have a memory association.");
}

// A run whose input and output are one memory object raises the render state's aliased-output flag;
// separate objects leave it down.
TEST_F(ApiBinding, OneObjectAsInputAndOutputFlagsTheRenderState) {
    Open();
    ImageDesc s;
    s.inputs = {0};
    s.outputs = {0};
    s.symbols = {{"a", 0, NOTE_INPUTS}, {"o", 0, NOTE_OUTPUTS}};
    const Loaded l = Load(s);
    KIVResourceHandle one = 0, other = 0;
    ASSERT_EQ(kivResAllocLocal2D(&one, device, 64, 64, 11, 0), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivResAllocLocal2D(&other, device, 64, 64, 11, 0), KIV_RESULT_NO_ERROR);
    const KIVMemHandle oneMem = Mem(one);
    auto* context = static_cast<KIVContextObject*>(rtApi.contextTable.Lookup(ctx));
    ASSERT_NE(context, nullptr);
    RenderStateObject* state = context->backend->ctx->renderState;
    ASSERT_NE(state, nullptr);
    const KIVRect domain = {0, 0, 64, 64};
    KIVEventHandle event = 0;
    ASSERT_EQ(kivCtxSetMem(ctx, Name(l, "a"), oneMem), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxSetMem(ctx, Name(l, "o"), Mem(other)), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxRunProgram(&event, ctx, l.func, &domain), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(state->aliasedOutput, 0u);
    ASSERT_EQ(kivCtxSetMem(ctx, Name(l, "o"), oneMem), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxRunProgram(&event, ctx, l.func, &domain), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(state->aliasedOutput, 1u);
}

TEST_F(ApiBinding, ComputeGridEvents) {
    Open();
    ImageDesc s;
    s.kind = PROGRAM_COMPUTE;
    s.globals = {0};
    s.symbols = {{"g", 0, NOTE_GLOBAL_BUFFERS}};
    s.info = {0x80000003, 120, 0x80000004, 120, 0x80000006, 64, 0x8000000A, 7};
    const Loaded l = Load(s);
    ASSERT_EQ(kivCtxSetMem(ctx, Name(l, "g"), Mem(Local1D(640))), KIV_RESULT_NO_ERROR);
    KIVGridRun grid{l.func, {64, 1, 1}, {10, 1, 1}, 0};
    KIVEventHandle event = 0;
    sim::HoldCompletion(true);
    ASSERT_EQ(kivCtxRunProgramGrid(&event, ctx, &grid), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(event >> 28, 10u);
    EXPECT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivCtxIsEventDone(ctx, event), KIV_RESULT_STILL_PENDING);
    sim::HoldCompletion(false);
    EXPECT_EQ(WaitFor(event), KIV_RESULT_NO_ERROR);
    KIVGridRunArray array{&grid, 1};
    KIVEventHandle last = 0;
    ASSERT_EQ(kivCtxRunProgramGridArray(&last, ctx, &array), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(last, event + 1);
}

// A pixel function that writes only a global buffer runs with a dummy output as large as its domain.
TEST_F(ApiBinding, DummyOutputGrowsWithTheDomain) {
    Open();
    ImageDesc s;
    s.globals = {0};
    s.symbols = {{"g", 0, NOTE_GLOBAL_BUFFERS}};
    const Loaded l = Load(s);
    ASSERT_EQ(kivCtxSetMem(ctx, Name(l, "g"), Mem(Local1D(64))), KIV_RESULT_NO_ERROR);
    struct Row {
        uint32_t width, height;
        uint32_t dummyWidth, dummyHeight;
        bool sameResource;
    } rows[] = {{640, 480, 640, 480, false}, {320, 240, 640, 480, true}, {1024, 768, 1024, 768, false}};
    uint32_t previous = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        const KIVRect domain = {0, 0, row.width, row.height};
        KIVEventHandle event = 0;
        ASSERT_EQ(kivCtxRunProgram(&event, ctx, l.func, &domain), KIV_RESULT_NO_ERROR);
        uint32_t res = 0, w = 0, h = 0;
        ASSERT_TRUE(rtContextDummy(Ctx(), &res, &w, &h));
        EXPECT_EQ(w, row.dummyWidth);
        EXPECT_EQ(h, row.dummyHeight);
        auto* r = static_cast<KIVResourceObject*>(rtApi.resourceTable.Lookup(res));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->format, 0u);
        if (row.sameResource) {
            EXPECT_EQ(res, previous);
        }
        previous = res;
    }
    // Only one dummy lives: the replaced one was freed.
    EXPECT_EQ(rtApi.resourceTable.usedCount, 2);
}

// Each context has its own dummy: destroying one context leaves the other's bound and usable.
TEST_F(ApiBinding, DummiesBelongToTheirContext) {
    Open();
    KIVContextHandle second = 0;
    ASSERT_EQ(kivCtxCreate(&second, device), KIV_RESULT_NO_ERROR);
    ImageDesc s;
    s.globals = {0};
    s.symbols = {{"g", 0, NOTE_GLOBAL_BUFFERS}};
    const KIVRect domain = {0, 0, 64, 64};
    KIVEventHandle event = 0;
    Loaded secondLoaded{0, 0};
    for (KIVContextHandle c : {ctx, second}) {
        const Loaded l = Load(s, c);
        secondLoaded = l;
        ASSERT_EQ(kivCtxSetMem(c, Name(l, "g", c), Mem(Local1D(64), c)), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxRunProgram(&event, c, l.func, &domain), KIV_RESULT_NO_ERROR);
    }
    uint32_t firstDummy = 0, secondDummy = 0, w = 0, h = 0;
    ASSERT_TRUE(rtContextDummy(Ctx(ctx), &firstDummy, &w, &h));
    ASSERT_TRUE(rtContextDummy(Ctx(second), &secondDummy, &w, &h));
    EXPECT_NE(firstDummy, secondDummy);
    ASSERT_EQ(kivCtxDestroy(ctx), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(rtApi.resourceTable.Lookup(firstDummy), nullptr);
    EXPECT_NE(rtApi.resourceTable.Lookup(secondDummy), nullptr);
    ASSERT_EQ(kivCtxRunProgram(&event, second, secondLoaded.func, &domain), KIV_RESULT_NO_ERROR);
}

// Handles are reused at once, so a caller's freed resource handle and released memory handle can
// name the slots the run's dummy then takes: through them the caller must reach nothing.
TEST_F(ApiBinding, StaleHandlesDoNotReachTheDummy) {
    Open();
    ImageDesc s;
    s.globals = {0};
    s.symbols = {{"g", 0, NOTE_GLOBAL_BUFFERS}};
    const Loaded l = Load(s);
    const KIVResourceHandle global = Local1D(64);
    const KIVMemHandle globalMem = Mem(global);
    ASSERT_EQ(kivCtxSetMem(ctx, Name(l, "g"), globalMem), KIV_RESULT_NO_ERROR);
    // A resource and a memory handle of the caller's, given up again: their slots are free.
    const KIVResourceHandle stale = Local1D(64);
    const KIVMemHandle staleMem = Mem(stale);
    ASSERT_EQ(kivCtxReleaseMem(ctx, staleMem), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivResFree(stale), KIV_RESULT_NO_ERROR);
    const KIVRect domain = {0, 0, 64, 64};
    KIVEventHandle event = 0;
    ASSERT_EQ(kivCtxRunProgram(&event, ctx, l.func, &domain), KIV_RESULT_NO_ERROR);
    uint32_t dummy = 0, w = 0, h = 0;
    ASSERT_TRUE(rtContextDummy(Ctx(), &dummy, &w, &h));
    ASSERT_EQ(dummy, stale);  // the fault needs the slot reused; the handle tables take the lowest free slot
    void* p = nullptr;
    KIVuint pitch = 0;
    EXPECT_EQ(kivResMap(&p, &pitch, stale, 0), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(kivResUnmap(stale), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(kivResFree(stale), KIV_RESULT_INVALID_HANDLE);
    KIVMemHandle m = 0;
    EXPECT_EQ(kivCtxGetMem(&m, ctx, stale), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(kivCtxSetMem(ctx, Name(l, "g"), staleMem), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(kivMemCopy(&event, ctx, staleMem, globalMem, 0), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(kivMemCopy(&event, ctx, globalMem, staleMem, 0), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(kivCtxReleaseMem(ctx, staleMem), KIV_RESULT_INVALID_HANDLE);
    // The dummy still serves the next run, and goes with its context.
    ASSERT_EQ(kivCtxRunProgram(&event, ctx, l.func, &domain), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(WaitFor(event), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxDestroy(ctx), KIV_RESULT_NO_ERROR);
    ctx = 0;
    EXPECT_EQ(rtApi.resourceTable.Lookup(dummy), nullptr);
}

// A kernel that refuses every submission (a lost device): the flush answers 1, and the copy's
// event answers 1 rather than stay pending. Once the kernel takes buffers again, work completes.
TEST_F(ApiBinding, RefusedSubmissionsFailTheFlushAndTheEvent) {
    Open();
    const std::vector<uint32_t> data = Ramp(256);
    const KIVResourceHandle from = Remote1D(256), to = Local1D(256), back = Remote1D(256);
    Fill(from, data);
    KIVEventHandle event = 0;
    ASSERT_EQ(kivMemCopy(&event, ctx, Mem(from), Mem(to), 0), KIV_RESULT_NO_ERROR);
    sim::FailEntry(plat::KMT_Render, plat::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(kivCtxFlush(ctx), KIV_RESULT_OPERATIONAL_ERROR);
    EXPECT_EQ(WaitFor(event), KIV_RESULT_OPERATIONAL_ERROR);
    // Not flushed by the caller: the event's own poll flushes, and is refused as well.
    ASSERT_EQ(kivMemCopy(&event, ctx, Mem(from), Mem(to), 0), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(WaitFor(event), KIV_RESULT_OPERATIONAL_ERROR);
    sim::ClearEntryFailures();

    ASSERT_EQ(kivMemCopy(&event, ctx, Mem(from), Mem(to), 0), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(WaitFor(event), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivMemCopy(&event, ctx, Mem(to), Mem(back), 0), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(WaitFor(event), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(Read(back, 256), data);
}

TEST_F(ApiBinding, CopyOnOneDevice) {
    Open();
    const std::vector<uint32_t> data = Ramp(256);
    const KIVResourceHandle from = Remote1D(256), to = Local1D(256), back = Remote1D(256);
    Fill(from, data);
    KIVEventHandle event = 0;
    ASSERT_EQ(kivMemCopy(&event, ctx, Mem(from), Mem(to), 0), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(event >> 28, 9u);  // linear 32-bit buffers copy on the DMA engine
    ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(WaitFor(event), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivMemCopy(&event, ctx, Mem(to), Mem(back), 0), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(WaitFor(event), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(Read(back, 256), data);
}

TEST_F(ApiBinding, CopyAcrossDevicesRunsOnTheProcessor) {
    plat::SetMachine(TwoAdapters());
    Open();
    KIVDeviceHandle other = 0;
    ASSERT_EQ(kivDeviceOpen(&other, 1), KIV_RESULT_NO_ERROR);
    const std::vector<uint32_t> data = Ramp(64);
    const KIVResourceHandle from = Remote1D(64), to = Remote1D(64, 11, other);
    Fill(from, data);
    const KIVMemHandle fromMem = Mem(from), toMem = Mem(to);
    KIVEventHandle event = 0;
    ASSERT_EQ(kivMemCopy(&event, ctx, fromMem, toMem, 0), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(event, 12u << 28);
    EXPECT_EQ(kivCtxIsEventDone(ctx, event), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(Read(to, 64), data);

    // A destination that is smaller or of another element size is refused; neither stays mapped.
    auto remote2D = [&](KIVDeviceHandle d, uint32_t height, KIVFormat format) {
        KIVResourceHandle r = 0;
        EXPECT_EQ(kivResAllocRemote2D(&r, &d, 1, 64, height, format, 0), KIV_RESULT_NO_ERROR);
        return r;
    };
    const KIVResourceHandle tall = remote2D(device, 4, 11);
    for (KIVResourceHandle small : {remote2D(other, 2, 11), remote2D(other, 4, 3)}) {
        EXPECT_EQ(kivMemCopy(&event, ctx, Mem(tall), Mem(small), 0), KIV_RESULT_BAD_PARAMETER);
        EXPECT_EQ(Read(small, 1).size(), 1u);
        EXPECT_EQ(Read(tall, 1).size(), 1u);
    }
    // A destination that cannot be mapped leaves the source unmapped as well.
    void* p = nullptr;
    KIVuint pitch = 0;
    ASSERT_EQ(kivResMap(&p, &pitch, to, 0), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivMemCopy(&event, ctx, fromMem, toMem, 0), KIV_RESULT_OPERATIONAL_ERROR);
    ASSERT_EQ(kivResUnmap(to), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(Read(from, 64), data);  // maps: it was not left mapped
}

// A device closes with its contexts and resources unless a resource is held more often than once per
// context of the device.
TEST_F(ApiBinding, DeviceCloseTakesItsContextsAndResources) {
    Open();
    const KIVResourceHandle r = Local1D(64);
    Mem(r);
    const KIVMemHandle second = Mem(r);
    EXPECT_EQ(kivDeviceClose(device), KIV_RESULT_IN_USE);
    ASSERT_EQ(kivCtxReleaseMem(ctx, second), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivDeviceClose(device), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(rtApi.contextTable.usedCount, 0);
    EXPECT_EQ(rtApi.resourceTable.usedCount, 0);
    EXPECT_EQ(kivResFree(r), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(kivCtxFlush(ctx), KIV_RESULT_INVALID_HANDLE);
}

// kivShutdown takes down whatever is still open (contexts with modules, bindings and a dummy, mapped
// resources) and leaves no kernel allocation or device context behind; kivInit then starts afresh.
TEST_F(ApiBinding, ShutdownTakesEverythingDown) {
    Open();
    ImageDesc s;
    s.globals = {0};
    s.symbols = {{"g", 0, NOTE_GLOBAL_BUFFERS}};
    s.constants = {{2, IMAGE_CONST_INT, {5, 0, 0, 0}}};
    const Loaded l = Load(s);
    ASSERT_EQ(kivCtxSetMem(ctx, Name(l, "g"), Mem(Local1D(64))), KIV_RESULT_NO_ERROR);
    const KIVRect domain = {0, 0, 32, 32};
    KIVEventHandle event = 0;
    ASSERT_EQ(kivCtxRunProgram(&event, ctx, l.func, &domain), KIV_RESULT_NO_ERROR);
    void* p = nullptr;
    KIVuint pitch = 0;
    ASSERT_EQ(kivResMap(&p, &pitch, Local1D(128), 0), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivResMap(&p, &pitch, Remote1D(128), 0), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivShutdown(), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(sim::AllocationCount(), 0u);
    EXPECT_EQ(plat::OpenDeviceContextCount(), 0u);
    Open();
    EXPECT_EQ(device, 1u << 28);
    EXPECT_EQ(ctx, 2u << 28);
}

// A pixel grid of 2 x 3 tiles of 8 x 8 runs the tiles row by row: drawn as rectangles, each tile is a
// draw whose scissor starts at (8 i, 8 j) for column i of row j.
TEST_F(ApiBinding, PixelGridRunsTheTilesRowByRow) {
    Open();
    ASSERT_EQ(kivConfig("KIV_USE_RECT_PRIMITIVE", "1"), KIV_RESULT_NO_ERROR);
    ImageDesc s;
    s.outputs = {0};
    s.symbols = {{"o", 0, NOTE_OUTPUTS}};
    const Loaded l = Load(s);
    KIVResourceHandle target = 0;
    ASSERT_EQ(kivResAllocLocal2D(&target, device, 16, 24, 11, 0), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxSetMem(ctx, Name(l, "o"), Mem(target)), KIV_RESULT_NO_ERROR);
    const size_t before = sim::Draws().size();
    KIVGridRun grid{l.func, {8, 8, 1}, {2, 3, 1}, 0};
    KIVEventHandle event = 0;
    ASSERT_EQ(kivCtxRunProgramGrid(&event, ctx, &grid), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(WaitFor(event), KIV_RESULT_NO_ERROR);
    for (const sim::CommandError& e : sim::TakeCommandErrors()) ADD_FAILURE() << "engine error: " << e.message;
    const std::vector<sim::DrawRecord>& draws = sim::Draws();
    ASSERT_EQ(draws.size() - before, 6u);
    for (uint32_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const uint32_t column = k % 2, row = k / 2;
        uint32_t topLeft = 0;
        ASSERT_TRUE(sim::DrawRegister(draws[before + k], 0xA090, &topLeft));
        EXPECT_EQ(topLeft & 0x7FFFFFFF, (8 * row) << 16 | (8 * column));
    }
}

}  // namespace
