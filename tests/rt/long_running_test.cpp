// A process that keeps using the runtime holds what its live objects need and nothing more: the
// demo's whole path (init, device, context, buffers, module load, grid run, wait, read back,
// teardown) repeated, and init/shutdown cycles, leave the heap as the first round left it. The
// simulated driver keeps no records here (they are for the suites that read them).
#include <gtest/gtest.h>

#include <malloc.h>

#include <vector>

#include "kiv/kiv.h"
#include "platform/machine.h"
#include "sim/driver.h"
#include "support/demo_program.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator answers this (its header is not installed everywhere).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes the process's heap holds in live allocations.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// What the rounds may leave behind at most: the heap's own slack (the GPU thread's arena, blocks
// kept for reuse), far below what records would hold (a submission kept twice and a 7.5 KB register
// snapshot per dispatch: some 90 KB per demo path, 180 MB over 2,000).
constexpr size_t kAllowedGrowth = 2 * 1024 * 1024;

class LongRunning : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Machine m;
        m.realSleep = false;
        plat::SetMachine(m);
        sim::KeepRecords(false);
        image_ = DemoIlProgramImage();
        ASSERT_FALSE(image_.empty());
    }
    void TearDown() override { sim::KeepRecords(true); }

    // The demo's path on an initialised runtime's device, up to the completed run.
    void DemoPath(KIVDeviceHandle device) {
        KIVContextHandle ctx = 0;
        KIVResourceHandle buf = 0, cbr = 0;
        KIVMemHandle bm = 0, cm = 0;
        KIVImageHandle image = nullptr;
        KIVModuleHandle module = 0;
        KIVFuncHandle func = 0;
        KIVNameHandle g = 0, cb = 0;
        KIVEventHandle event = 0;
        ASSERT_EQ(kivCtxCreate(&ctx, device), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivResAllocLocal1D(&buf, device, 640, 11, 0), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivResAllocRemote1D(&cbr, &device, 1, 16, 11, 0), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxGetMem(&bm, ctx, buf), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxGetMem(&cm, ctx, cbr), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivImageRead(&image, image_.data(), static_cast<KIVuint>(image_.size())), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivModuleLoad(&module, ctx, image), KIV_RESULT_NO_ERROR) << kivGetErrorString();
        ASSERT_EQ(kivModuleGetEntry(&func, ctx, module, "main"), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivModuleGetName(&g, ctx, module, "g"), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivModuleGetName(&cb, ctx, module, "cb0"), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxSetMem(ctx, g, bm), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxSetMem(ctx, cb, cm), KIV_RESULT_NO_ERROR);
        KIVGridRun grid{};
        grid.function = func;
        grid.gridBlock = {64, 1, 1};
        grid.gridSize = {10, 1, 1};
        ASSERT_EQ(kivCtxRunProgramGrid(&event, ctx, &grid), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
        KIVResultCode r;
        do r = kivCtxIsEventDone(ctx, event);
        while (r == KIV_RESULT_STILL_PENDING);
        ASSERT_EQ(r, KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivModuleUnload(ctx, module), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivImageFree(image), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxReleaseMem(ctx, bm), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxReleaseMem(ctx, cm), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivResFree(buf), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivResFree(cbr), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxDestroy(ctx), KIV_RESULT_NO_ERROR);
    }

    std::vector<uint8_t> image_;
};

TEST_F(LongRunning, TwoThousandDemoPathsHoldNoMoreThanTheFirst) {
    KIVDeviceHandle device = 0;
    ASSERT_EQ(kivInit(), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivDeviceOpen(&device, 0), KIV_RESULT_NO_ERROR);
    sim::TakeCommandErrors();
    ASSERT_NO_FATAL_FAILURE(DemoPath(device));
    const size_t after1 = HeapInUse();
    for (int i = 1; i < 2000; ++i) ASSERT_NO_FATAL_FAILURE(DemoPath(device)) << "path " << i;
    const size_t after2000 = HeapInUse();
    EXPECT_LE(after2000, after1 + kAllowedGrowth) << "after the first path " << after1 << " bytes, after 2,000 " << after2000;
    for (const sim::CommandError& e : sim::TakeCommandErrors()) ADD_FAILURE() << e.message;
    EXPECT_EQ(sim::PendingWorkCount(), 0u);
    EXPECT_EQ(kivDeviceClose(device), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivShutdown(), KIV_RESULT_NO_ERROR);
}

TEST_F(LongRunning, InitShutdownCyclesHoldNoMoreThanTheFirst) {
    size_t after1 = 0;
    for (int i = 0; i < 200; ++i) {
        KIVDeviceHandle device = 0;
        ASSERT_EQ(kivInit(), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivDeviceOpen(&device, 0), KIV_RESULT_NO_ERROR);
        ASSERT_NO_FATAL_FAILURE(DemoPath(device));
        ASSERT_EQ(kivDeviceClose(device), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivShutdown(), KIV_RESULT_NO_ERROR);
        if (i == 0) after1 = HeapInUse();
    }
    EXPECT_LE(HeapInUse(), after1 + kAllowedGrowth);
    EXPECT_EQ(sim::AllocationCount(), 0u);
    EXPECT_EQ(sim::DeviceCount(), 0u);
}

}  // namespace
