// Images, modules, entries and names, symbol binding and the checks of runs at the C interface, on
// images in the device's machine code (machine 4 on the default chip 19) that the simulated GPU
// records without running.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "sim/driver.h"
#include "gsl/gs_ctx.h"
#include "rt/api_module.h"
#include "rt/backend_context.h"
#include "rt/program_image.h"

namespace {

// A compute function of `threads` threads per group.
ImageDesc Compute(uint32_t threads) {
    // The list holds four {key, value} pairs that replace the pixel defaults of ImageDesc. The
    // value under 0x80000006 comes back from kivModuleGetFuncInfo as numThreadPerGroup, and the
    // grid checks compare the block width with it.
    ImageDesc s;
    s.kind = PROGRAM_COMPUTE;
    s.info = {0x80000003, 120, 0x80000004, 120, 0x80000006, threads, 0x8000000A, 7};
    return s;
}

// Gives each test an open device and a context. Nothing is closed or unloaded here: modules,
// context and device are still alive when ApiTest::TearDown calls kivShutdown, which must succeed
// regardless.
class ApiModule : public ApiTest {
protected:
    void SetUp() override {
        // The base goes first, because it resets the process state and installs the simulated
        // machine that kivInit then searches.
        ApiTest::SetUp();
        device = InitAndOpen();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on ctx.
        ASSERT_EQ(kivCtxCreate(&ctx, device), KIV_RESULT_NO_ERROR);
    }
    // Loads the image through kivImageRead; 0 when either step fails.
    KIVModuleHandle Load(const std::vector<uint8_t>& bytes, KIVResultCode expected = KIV_RESULT_NO_ERROR) {
        KIVImageHandle image = nullptr;
        EXPECT_EQ(kivImageRead(&image, bytes.data(), static_cast<KIVuint>(bytes.size())), KIV_RESULT_NO_ERROR);
        KIVModuleHandle m = 0;
        // The expected code lets a test hand in an image that must be refused; m then stays 0.
        EXPECT_EQ(kivModuleLoad(&m, ctx, image), expected);
        // The image stays the caller's whether the load worked or not. It is freed before any test
        // uses the module, so a module must not depend on the image's memory.
        EXPECT_EQ(kivImageFree(image), KIV_RESULT_NO_ERROR);
        return m;
    }
    // A failure is recorded without stopping the test, and the handle returned is then 0.
    KIVFuncHandle Entry(KIVModuleHandle m) {
        KIVFuncHandle f = 0;
        EXPECT_EQ(kivModuleGetEntry(&f, ctx, m, "main"), KIV_RESULT_NO_ERROR);
        return f;
    }
    // Opens the context's internal tables to the tests, which count the used slots to see what a
    // call created or released.
    KIVContextObject* Ctx() { return static_cast<KIVContextObject*>(rtApi.contextTable.Lookup(ctx)); }
    KIVDeviceHandle device = 0;
    KIVContextHandle ctx = 0;
};

// Bad arguments and bad contents give different codes: a null pointer or a buffer that is too
// short is KIV_RESULT_BAD_PARAMETER, while 64 bytes that are no image are
// KIV_RESULT_OPERATIONAL_ERROR.
TEST_F(ApiModule, ImageRead) {
    const std::vector<uint8_t> bytes = MachineCodeImage(ImageDesc{});
    // MachineCodeImage returns an empty vector when it cannot build the image, and size() - 1
    // below would then wrap around.
    ASSERT_FALSE(bytes.empty());
    // Any non-null value will do; it shows that the failing read clears the handle.
    KIVImageHandle image = reinterpret_cast<KIVImageHandle>(&device);
    // One byte short is enough for a refusal, so the size passed in is checked against the size
    // the image states for itself.
    EXPECT_EQ(kivImageRead(&image, bytes.data(), static_cast<KIVuint>(bytes.size() - 1)), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(kivImageRead(&image, nullptr, 16), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivImageRead(nullptr, bytes.data(), 16), KIV_RESULT_BAD_PARAMETER);
    const uint8_t junk[64] = {1, 2, 3};
    EXPECT_EQ(kivImageRead(&image, junk, sizeof junk), KIV_RESULT_OPERATIONAL_ERROR);
    // A larger buffer is fine: only the image's own bytes are copied.
    std::vector<uint8_t> padded = bytes;
    padded.resize(bytes.size() + 100, 0xEE);
    ASSERT_EQ(kivImageRead(&image, padded.data(), static_cast<KIVuint>(padded.size())), KIV_RESULT_NO_ERROR);
    // The handle is the address of the copied image, so its bytes can be compared directly.
    EXPECT_EQ(std::memcmp(image, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(kivImageFree(image), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivImageFree(nullptr), KIV_RESULT_BAD_PARAMETER);
}

TEST_F(ApiModule, LoadEntriesNamesAndUnload) {
    ImageDesc s;
    s.inputs = {0, 1};
    s.outputs = {0};
    // One {index, bytes} pair: constant buffer 0 with 64 bytes.
    s.constBuffers = {0, 64};
    const std::string longName(40, 'x');
    s.symbols = {{"a", 0, NOTE_INPUTS}, {"o", 0, NOTE_OUTPUTS}, {"cb0", 0, NOTE_CONST_BUFFERS},
                 {longName.c_str(), 1, NOTE_INPUTS}};
    const KIVModuleHandle m = Load(MachineCodeImage(s));
    ASSERT_NE(m, 0u);
    // The top four bits carry the handle's kind: 8 for a module here, 5 for a function and 6 for a
    // name below.
    EXPECT_EQ(m >> 28, 8u);
    KIVFuncHandle f = 9;
    // Entry names are case-sensitive: "Main" does not find "main", and the preset 9 becomes 0.
    EXPECT_EQ(kivModuleGetEntry(&f, ctx, m, "Main"), KIV_RESULT_OPERATIONAL_ERROR);
    EXPECT_EQ(f, 0u);
    EXPECT_EQ(kivModuleGetEntry(&f, ctx, m, nullptr), KIV_RESULT_BAD_PARAMETER);
    f = Entry(m);
    EXPECT_EQ(f >> 28, 5u);
    // All four symbols hold a name slot before the first kivModuleGetName, so that call looks
    // names up and does not create them.
    EXPECT_EQ(Ctx()->nameTable.usedCount, 4);

    struct Row {
        const char* name;
        KIVResultCode result;
        uint32_t kind;
    } rows[] = {{"a", KIV_RESULT_NO_ERROR, SYMBOL_INPUT},
                {"o", KIV_RESULT_NO_ERROR, SYMBOL_OUTPUT},
                {"cb0", KIV_RESULT_NO_ERROR, SYMBOL_CONSTBUFFER},
                {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", KIV_RESULT_NO_ERROR, SYMBOL_INPUT},  // 40 characters kept as 31
                {"A", KIV_RESULT_OPERATIONAL_ERROR, 0},
                {"b", KIV_RESULT_OPERATIONAL_ERROR, 0}};
    // Each name found is followed through its handle to the ModuleSymbol behind it, which shows
    // that the symbol has the right kind and not just that some handle came back.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVNameHandle n = 7;
        EXPECT_EQ(kivModuleGetName(&n, ctx, m, row.name), row.result);
        if (row.result != KIV_RESULT_NO_ERROR) {
            EXPECT_EQ(n, 0u);
            continue;
        }
        EXPECT_EQ(n >> 28, 6u);
        auto* symbol = static_cast<ModuleSymbol*>(Ctx()->nameTable.Lookup(n));
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(symbol->kind, row.kind);
    }

    // Unloading takes the module's names and functions with it. Both tables drop to 0, so every
    // handle obtained from the module is dead from here on.
    EXPECT_EQ(kivModuleUnload(ctx, m), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivModuleUnload(ctx, m), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(Ctx()->nameTable.usedCount, 0);
    EXPECT_EQ(Ctx()->funcTable.usedCount, 0);
    EXPECT_EQ(kivModuleGetEntry(&f, ctx, m, "main"), KIV_RESULT_INVALID_HANDLE);
}

TEST_F(ApiModule, LiteralRegistersBeyondTheStoreAreRefused) {
    ImageDesc s;
    // Each constant gives a register index, a type and four values, so registers 3 and 5 are
    // filled.
    s.constants = {{3, IMAGE_CONST_INT, {7, 0, 0, 0}}, {5, IMAGE_CONST_INT, {9, 0, 0, 0}}};
    const KIVModuleHandle m = Load(MachineCodeImage(s));
    ASSERT_NE(m, 0u);
    auto* fn = rtLookupFunc(Ctx(), Entry(m));
    ASSERT_NE(fn, nullptr);
    // The count is that of the constants and not of the highest register: indices 3 and 5 give 2.
    EXPECT_EQ(fn->literalCount, 2u);
    EXPECT_NE(fn->literalStore, nullptr);
    // Index 32 has no register, and 0xFFFFFFFF would size the store at 0 elements.
    for (uint32_t index : {32u, 0xFFFFFFFFu}) {
        // 32 is the first index past registers 0 to 31. In 32 bits 0xFFFFFFFF + 1 wraps to 0, so a
        // limit tested on the index plus one would let it through.
        SCOPED_TRACE(index);
        ImageDesc bad;
        bad.constants = {{index, IMAGE_CONST_INT, {1, 0, 0, 0}}};
        // The refusal comes at load time, before a run could use the index. The table counts
        // staying at 1 show that the failed load leaves no module or function slot behind.
        EXPECT_EQ(Load(MachineCodeImage(bad), KIV_RESULT_OPERATIONAL_ERROR), 0u);
        EXPECT_EQ(Ctx()->moduleTable.usedCount, 1);  // only the good module
        EXPECT_EQ(Ctx()->funcTable.usedCount, 1);
    }
}

// A run checks that the program's symbols have memory before it starts anything, and a refused run
// returns event 0.
TEST_F(ApiModule, RunRefusesUnboundSymbols) {
    ImageDesc s;
    s.inputs = {0};
    s.outputs = {0};
    s.symbols = {{"a", 0, NOTE_INPUTS}, {"o", 0, NOTE_OUTPUTS}};
    const KIVModuleHandle m = Load(MachineCodeImage(s));
    const KIVFuncHandle f = Entry(m);
    KIVNameHandle a = 0;
    ASSERT_EQ(kivModuleGetName(&a, ctx, m, "a"), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivCtxSetMem(ctx, a, 0), KIV_RESULT_NO_ERROR);  // handle 0 unbinds
    KIVEventHandle event = 5;
    const KIVRect domain = {0, 0, 64, 64};
    // Neither "a" nor "o" has memory; the message names the input.
    EXPECT_EQ(kivCtxRunProgram(&event, ctx, f, &domain), KIV_RESULT_OPERATIONAL_ERROR);
    EXPECT_EQ(event, 0u);
    EXPECT_STREQ(kivGetErrorString(), "Symbol \"a\" used as INPUT does not have a memory association.");
    EXPECT_EQ(kivCtxRunProgram(&event, ctx, f, nullptr), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivCtxRunProgram(nullptr, ctx, f, &domain), KIV_RESULT_BAD_PARAMETER);
    // Function handle 0 is an invalid handle, whereas a null domain or event pointer is a bad
    // parameter.
    EXPECT_EQ(kivCtxRunProgram(&event, ctx, 0, &domain), KIV_RESULT_INVALID_HANDLE);
}

TEST_F(ApiModule, ComputeGridChecks) {
    const KIVModuleHandle m = Load(MachineCodeImage(Compute(64)));
    const KIVFuncHandle f = Entry(m);
    KIVFunctionInfo info{};
    ASSERT_EQ(kivModuleGetFuncInfo(&info, ctx, m, f), KIV_RESULT_NO_ERROR);
    // 64 is the value passed to Compute, read back through the loaded module.
    EXPECT_EQ(info.numThreadPerGroup, 64u);
    EXPECT_EQ(info.numSharedGprUser, 120u);

    // A block of {64, 1, 1} with a size of {10, 1, 1} would be accepted, and each row changes one
    // number of it, so the detail text shows which rule refused the run. The texts are compared
    // whole, closing quote included.
    struct Row {
        KIVExtent3D block, size;
        KIVResultCode result;
        const char* detail;
    } rows[] = {
        {{64, 2, 1}, {10, 1, 1}, KIV_RESULT_BAD_PARAMETER, "kivCtxRunProgramGrid: gridBlock.height != 1 \""},
        {{64, 1, 2}, {10, 1, 1}, KIV_RESULT_BAD_PARAMETER, "kivCtxRunProgramGrid: gridBlock.depth != 1 \""},
        {{64, 1, 1}, {10, 2, 1}, KIV_RESULT_BAD_PARAMETER, "kivCtxRunProgramGrid: gridSize.height != 1 \""},
        {{64, 1, 1}, {10, 1, 2}, KIV_RESULT_BAD_PARAMETER, "kivCtxRunProgramGrid: gridSize.depth != 1 \""},
        {{32, 1, 1}, {10, 1, 1}, KIV_RESULT_BAD_PARAMETER,
         "kivCtxRunProgramGrid: gridBlock.width != numThreadPerGroup from the kernel function \""},
    };
    for (const Row& row : rows) {
        KIVGridRun grid{f, row.block, row.size, 0};
        KIVEventHandle event = 3;
        EXPECT_EQ(kivCtxRunProgramGrid(&event, ctx, &grid), row.result) << row.detail;
        EXPECT_EQ(event, 0u);
        EXPECT_STREQ(kivGetErrorString(), row.detail);
    }
    // A compute function is not run over a rectangle.
    KIVEventHandle event = 0;
    // The rectangle itself is valid; the kind of the function is what makes the run fail.
    const KIVRect domain = {0, 0, 64, 1};
    EXPECT_EQ(kivCtxRunProgram(&event, ctx, f, &domain), KIV_RESULT_OPERATIONAL_ERROR);

    KIVGridRun grid{f, {64, 1, 1}, {10, 1, 1}, 0};
    // 0 and 4 lie just outside the allowed 1 to 3. The array points at a single grid, so the count
    // has to be refused before the elements are read, or num = 4 would read past it.
    for (uint32_t num : {0u, 4u}) {
        KIVGridRunArray array{&grid, num};
        EXPECT_EQ(kivCtxRunProgramGridArray(&event, ctx, &array), KIV_RESULT_BAD_PARAMETER);
        EXPECT_STREQ(kivGetErrorString(), "kivCtxRunProgramGridArray: gridArray.num must be between 1 and 3. \"");
    }
    KIVGridRunArray array{&grid, 1};
    // The array is valid this time, which leaves the context handle 0 as the cause.
    EXPECT_EQ(kivCtxRunProgramGridArray(&event, 0, &array), KIV_RESULT_INVALID_HANDLE);
}

// 0 threads per group passes the width test with a block of width 0 and would divide by 0.
TEST_F(ApiModule, ComputeWithoutThreadsIsRefused) {
    // The image loads and its entry is found even with a thread count of 0, so the run is the
    // place where it has to be caught.
    const KIVFuncHandle f = Entry(Load(MachineCodeImage(Compute(0))));
    KIVGridRun grid{f, {0, 1, 1}, {4, 1, 1}, 0};
    KIVEventHandle event = 0;
    EXPECT_EQ(kivCtxRunProgramGrid(&event, ctx, &grid), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(event, 0u);
}

// A pixel function run over a grid is drawn as one rectangle per tile, and events are numbered by
// run. The test uses both to count tiles, then follows one event from pending to done.
TEST_F(ApiModule, PixelGridTilesAndEvents) {
    const KIVFuncHandle f = Entry(Load(MachineCodeImage(ImageDesc{})));
    KIVEventHandle first = 0;
    const KIVRect one = {0, 0, 8, 8};
    // This single run supplies the event number that the grid's event is measured from.
    ASSERT_EQ(kivCtxRunProgram(&first, ctx, f, &one), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(first >> 28, 10u);  // shader engine

    // Blocks of 8 by 8 in a grid of 2 by 3 make 2 * 3 = 6 tiles.
    KIVGridRun grid{f, {8, 8, 1}, {2, 3, 1}, 0};
    KIVEventHandle event = 0;
    ASSERT_EQ(kivCtxRunProgramGrid(&event, ctx, &grid), KIV_RESULT_NO_ERROR);
    // Six tiles, each a run of its own: the event is the sixth after the first.
    EXPECT_EQ(event, first + 6);

    // No tile: nothing runs, and the event reads done at once.
    for (KIVExtent3D size : {KIVExtent3D{0, 3, 1}, KIVExtent3D{2, 0, 1}}) {
        KIVGridRun empty{f, {8, 8, 1}, size, 0};
        ASSERT_EQ(kivCtxRunProgramGrid(&event, ctx, &empty), KIV_RESULT_NO_ERROR);
        // An empty grid returns the event kind 12 with no number below it, so there is no run to
        // wait for.
        EXPECT_EQ(event, 12u << 28);
        EXPECT_EQ(kivCtxIsEventDone(ctx, event), KIV_RESULT_NO_ERROR);
    }
    // A pixel grid is flat: a block depth of 2 is refused.
    KIVGridRun deep{f, {8, 8, 2}, {2, 3, 1}, 0};
    EXPECT_EQ(kivCtxRunProgramGrid(&event, ctx, &deep), KIV_RESULT_BAD_PARAMETER);

    // Pending while the device holds completion back, done once it has run.
    sim::HoldCompletion(true);
    ASSERT_EQ(kivCtxRunProgram(&event, ctx, f, &one), KIV_RESULT_NO_ERROR);
    // Flushed by hand so that the run is already submitted; what keeps the event pending is the
    // held device and not work still waiting in the context.
    EXPECT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivCtxIsEventDone(ctx, event), KIV_RESULT_STILL_PENDING);
    sim::HoldCompletion(false);
    // Has to start as pending, or the loop below would not poll at all.
    KIVResultCode done = KIV_RESULT_STILL_PENDING;
    // The simulated GPU runs beside this thread: poll, yielding, up to a bound no run here comes near.
    for (int i = 0; i < 10000000 && done == KIV_RESULT_STILL_PENDING; ++i) {
        done = kivCtxIsEventDone(ctx, event);
        if (done == KIV_RESULT_STILL_PENDING) std::this_thread::yield();
    }
    EXPECT_EQ(done, KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivCtxFlush(0), KIV_RESULT_INVALID_HANDLE);
    // Kind 11 is the one passed as a counter handle elsewhere, so it is no event even though the
    // context is valid.
    EXPECT_EQ(kivCtxIsEventDone(ctx, 11u << 28), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(kivCtxIsEventDone(0, 12u << 28), KIV_RESULT_INVALID_HANDLE);
}

// Global because the hook below is a plain function pointer and has nowhere to carry state of its
// own; the test empties it before use.
std::vector<std::pair<uint32_t, uint32_t>> gEntry34;
// Notes the register and value and does not pass the call on, so the replaced function does not
// run while this one is installed.
void RecordEntry34(HwlContext*, uint32_t reg, uint32_t value, uint32_t) { gEntry34.push_back({reg, value}); }

// A texture-cache setting reaches the hardware layer once, at the next run: {0x2582, 3 + 512}.
TEST_F(ApiModule, TextureCacheSettingGoesToTheNextRunOnce) {
    const KIVFuncHandle f = Entry(Load(MachineCodeImage(ImageDesc{})));
    gsCtx* g = Ctx()->backend->ctx;
    auto* saved = g->funcs.cmdBuf.hwlCmdBufReserved34;
    // Installed after the module is loaded, so only calls made from here on are recorded.
    g->funcs.cmdBuf.hwlCmdBufReserved34 = RecordEntry34;
    gEntry34.clear();
    // Fetched from the registry, the way a program that does not link to the extension function
    // would reach it.
    PFNKIVCONFIG config = nullptr;
    ASSERT_EQ(kivExtGetProc(reinterpret_cast<void**>(&config), KIV_EXTENSION_CONFIG, "kivConfig"), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(config("KIV_FORCE_TEXTURE_CACHE", "3"), KIV_RESULT_NO_ERROR);
    KIVEventHandle event = 0;
    const KIVRect domain = {0, 0, 8, 8};
    ASSERT_EQ(kivCtxRunProgram(&event, ctx, f, &domain), KIV_RESULT_NO_ERROR);
    // The first run hands the setting over and clears the dirty flag, so this second run must add
    // no entry to the record.
    ASSERT_EQ(kivCtxRunProgram(&event, ctx, f, &domain), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(gEntry34.size(), 1u);
    EXPECT_EQ(gEntry34[0].first, 0x2582u);
    // 515 is the configured 3 plus 512.
    EXPECT_EQ(gEntry34[0].second, 515u);
    // Put back before TearDown shuts the context down, so that the shutdown works with the real
    // function table.
    g->funcs.cmdBuf.hwlCmdBufReserved34 = saved;
}

TEST_F(ApiModule, RunWithParametersAndSamplerParameter) {
    const KIVFuncHandle f = Entry(Load(MachineCodeImage(ImageDesc{})));
    PFNKIVCTXRUNPROGRAMPARAMS run = nullptr;
    PFNKIVCTXSETSAMPLERPARAMETER sampler = nullptr;
    ASSERT_EQ(kivExtGetProc(reinterpret_cast<void**>(&run), KIV_EXTENSION_RUN_PARAMS, "kivCtxRunProgramParams"),
              KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivExtGetProc(reinterpret_cast<void**>(&sampler), KIV_EXTENSION_SAMPLER_PARAMS,
                            "kivCtxSetSamplerParameter"),
              KIV_RESULT_NO_ERROR);
    const KIVRect domain = {0, 0, 8, 8};
    // The call takes no size for the parameters, so the array has to cover all that the run reads.
    float parameters[8][3][4] = {};
    KIVEventHandle event = 0;
    ASSERT_EQ(run(&event, ctx, f, &domain, parameters), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(event >> 28, 10u);
    EXPECT_EQ(run(&event, ctx, f, &domain, nullptr), KIV_RESULT_BAD_PARAMETER);  // the run would read it
    EXPECT_EQ(run(&event, ctx, f, nullptr, parameters), KIV_RESULT_BAD_PARAMETER);

    const uint32_t value = 1;
    // Sampler 0 with parameter 0 is the accepted case. The three calls after it each spoil one
    // argument, and here even a null value is KIV_RESULT_OPERATIONAL_ERROR, unlike the null
    // parameters of the run above.
    EXPECT_EQ(sampler(ctx, 0, 0, &value), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(sampler(ctx, 16, 0, &value), KIV_RESULT_OPERATIONAL_ERROR);  // samplers 0-15
    EXPECT_EQ(sampler(ctx, 0, 1, &value), KIV_RESULT_OPERATIONAL_ERROR);   // parameter 0 only
    EXPECT_EQ(sampler(ctx, 0, 0, nullptr), KIV_RESULT_OPERATIONAL_ERROR);
}

// The first poll of an event whose run was not flushed yet flushes the context, once; a run ended
// before kivCtxFlush is flushed by it, so its polls submit nothing more; a run after the flush is
// not, and its first poll flushes again.
TEST_F(ApiModule, FirstPollOfAnUnflushedRunFlushesOnce) {
    // Held from the start so that the events stay pending; otherwise a poll could read done and
    // the test could not tell which polls submit work.
    sim::HoldCompletion(true);
    const KIVFuncHandle f = Entry(Load(MachineCodeImage(Compute(64))));
    KIVGridRun grid{f, {64, 1, 1}, {10, 1, 1}, 0};
    // The number of KMT_Render calls is the measure of submissions: it grows when a flush sends
    // work and stands still when a poll has nothing to send.
    auto renders = [] { return sim::CallCountOf(plat::KMT_Render); };
    KIVEventHandle a = 0, b = 0, c = 0;
    ASSERT_EQ(kivCtxRunProgramGrid(&a, ctx, &grid), KIV_RESULT_NO_ERROR);
    const uint32_t beforePoll = renders();
    EXPECT_EQ(kivCtxIsEventDone(ctx, a), KIV_RESULT_STILL_PENDING);
    const uint32_t afterPoll = renders();
    EXPECT_GT(afterPoll, beforePoll) << "the first poll submits the run";
    EXPECT_EQ(kivCtxIsEventDone(ctx, a), KIV_RESULT_STILL_PENDING);
    EXPECT_EQ(renders(), afterPoll) << "a second poll flushes nothing";

    ASSERT_EQ(kivCtxRunProgramGrid(&b, ctx, &grid), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    // Taken after the explicit flush, so any growth from here on would come from a poll.
    const uint32_t afterFlush = renders();
    EXPECT_GT(afterFlush, afterPoll);
    // Run b has never been polled, but the flush covered it, so even its first poll submits
    // nothing.
    EXPECT_EQ(kivCtxIsEventDone(ctx, b), KIV_RESULT_STILL_PENDING);
    EXPECT_EQ(kivCtxIsEventDone(ctx, a), KIV_RESULT_STILL_PENDING);
    EXPECT_EQ(renders(), afterFlush) << "runs ended before the flush were flushed by it";

    ASSERT_EQ(kivCtxRunProgramGrid(&c, ctx, &grid), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivCtxIsEventDone(ctx, c), KIV_RESULT_STILL_PENDING);
    EXPECT_GT(renders(), afterFlush) << "a run after the flush is flushed by its first poll";

    sim::HoldCompletion(false);
    // All three runs were submitted by now, a and c by their first polls and b by the flush, so
    // releasing the device is all they need to finish.
    for (KIVEventHandle e : {a, b, c}) EXPECT_EQ(kivCtxIsEventDone(ctx, e), KIV_RESULT_NO_ERROR);
    // An event that reads done does not tell whether the commands ran without errors, so the
    // engine's errors are collected separately.
    for (const sim::CommandError& e : sim::TakeCommandErrors()) ADD_FAILURE() << "engine error: " << e.message;
}

// While the device holds completion back, the module's upload staging is released behind the
// submission that copies it; the copy still finds its source when the work runs.
TEST_F(ApiModule, HeldWorkStillReadsMemoryReleasedBehindIt) {
    // Set before the module is loaded, so that the copy of its code into place is held back as
    // well.
    sim::HoldCompletion(true);
    const KIVFuncHandle f = Entry(Load(MachineCodeImage(Compute(64))));
    KIVGridRun grid{f, {64, 1, 1}, {10, 1, 1}, 0};
    KIVEventHandle event = 0;
    ASSERT_EQ(kivCtxRunProgramGrid(&event, ctx, &grid), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    // Still pending means the held work has not finished, so its source memory must outlast the
    // release.
    EXPECT_EQ(kivCtxIsEventDone(ctx, event), KIV_RESULT_STILL_PENDING);
    sim::HoldCompletion(false);
    EXPECT_EQ(kivCtxIsEventDone(ctx, event), KIV_RESULT_NO_ERROR);
    // A copy that lost its source would show up here as an engine error even if the event reads
    // done.
    for (const sim::CommandError& e : sim::TakeCommandErrors()) ADD_FAILURE() << "engine error: " << e.message;
}

}  // namespace
