// Pixel runs through the C interface on the simulated device with draws run: a pixel program
// compiled from IL writes its output resource inside the run's rectangle and nothing outside it,
// read back after the event.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kiv/kiv.h"
#include "kmd/program_image.h"
#include "platform/machine.h"
#include "rt/api_ext.h"
#include "sim/driver.h"
#include "support/il_asm.h"

namespace {

constexpr uint32_t kFormatFloat32 = 11;

// An IL pixel image reading constant buffer "cb0" and writing output "o0", or instead of an output
// the global buffer "g".
std::vector<uint8_t> PixelImage(const char* text, bool globalBuffer = false) {
    const std::vector<uint32_t> il = ilAsm(text);
    static const uint32_t kOutputs[] = {0}, kGlobals[] = {0};
    static const uint32_t kConstBuffers[] = {0, 256};
    static const ImageSymbol kSymbols[] = {{"o0", 0, NOTE_OUTPUTS}, {"cb0", 0, NOTE_CONST_BUFFERS}};
    static const ImageSymbol kGlobalSymbols[] = {{"g", 0, NOTE_GLOBAL_BUFFERS}, {"cb0", 0, NOTE_CONST_BUFFERS}};
    ImageEncoding e{};
    e.text = reinterpret_cast<const uint8_t*>(il.data());
    e.textSize = static_cast<uint32_t>(il.size() * 4);
    if (globalBuffer) {
        e.globalBuffers = ImageWords{1, kGlobals};
    } else {
        e.outputs = ImageWords{1, kOutputs};
    }
    e.constBuffers = ImagePairs{1, kConstBuffers};
    e.symbolCount = 2;
    e.symbols = globalBuffer ? kGlobalSymbols : kSymbols;
    std::vector<uint8_t> bytes;
    ImageEncodingList* list = rtImageNewList();
    uint32_t size = 0;
    void* block = nullptr;
    if (list && rtImageAddEncoding(list, MACHINE_IL_2, PROGRAM_PIXEL, e) == 1 && rtImageWrite(&size, &block, list) == 1)
        bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    rtImageDestroy(list);
    return bytes;
}

// The event's result, or STILL_PENDING when it does not complete in a bounded number of polls
// (a stream the simulator stopped in never signals it).
KIVResultCode Wait(KIVContextHandle ctx, KIVEventHandle event) {
    KIVResultCode r = KIV_RESULT_STILL_PENDING;
    for (int i = 0; i < 10000000 && r == KIV_RESULT_STILL_PENDING; ++i) {
        r = kivCtxIsEventDone(ctx, event);
        if (r == KIV_RESULT_STILL_PENDING) std::this_thread::yield();
    }
    for (const sim::CommandError& e : sim::TakeCommandErrors()) ADD_FAILURE() << e.message;
    return r;
}

class GpuPixelRun : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Machine m;
        m.realSleep = false;
        plat::SetMachine(m);
        ASSERT_EQ(kivInit(), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivDeviceOpen(&device, 0), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxCreate(&ctx, device), KIV_RESULT_NO_ERROR);
    }
    void TearDown() override {
        kivClearConfig();
        if (image) kivImageFree(image);
        EXPECT_EQ(kivShutdown(), KIV_RESULT_NO_ERROR);
        EXPECT_TRUE(sim::TakeCommandErrors().empty());
    }
    // Fills a remote resource of one float per element (2D, or 1D when height is 0) with `fill`
    // and answers its memory.
    KIVMemHandle Surface(KIVResourceHandle* res, uint32_t width, uint32_t height, float fill) {
        KIVMemHandle mem = 0;
        uint32_t* words = nullptr;
        KIVuint pitch = 0;
        if (height == 0) {
            EXPECT_EQ(kivResAllocRemote1D(res, &device, 1, width, kFormatFloat32, 0), KIV_RESULT_NO_ERROR);
        } else {
            EXPECT_EQ(kivResAllocRemote2D(res, &device, 1, width, height, kFormatFloat32, 0), KIV_RESULT_NO_ERROR);
        }
        EXPECT_EQ(kivResMap(reinterpret_cast<void**>(&words), &pitch, *res, 0), KIV_RESULT_NO_ERROR);
        for (uint32_t y = 0; y < std::max(height, 1u); ++y)
            for (uint32_t x = 0; x < width; ++x) words[y * pitch + x] = std::bit_cast<uint32_t>(fill);
        EXPECT_EQ(kivResUnmap(*res), KIV_RESULT_NO_ERROR);
        EXPECT_EQ(kivCtxGetMem(&mem, ctx, *res), KIV_RESULT_NO_ERROR);
        return mem;
    }
    KIVDeviceHandle device = 0;
    KIVContextHandle ctx = 0;
    KIVImageHandle image = nullptr;
};

class GpuPixelRunBy : public GpuPixelRun, public ::testing::WithParamInterface<bool> {};

// o0 := cb0[0] + cb0[1] over the rectangle (3, 2, 5 x 4) of a 16 x 8 output: 1.25 + 2.5 = 3.75
// inside it, the fill -1.0 everywhere else. The run draws three corners, or with the rectangle
// primitive one point of the whole target's size cut to the rectangle by the scissor.
TEST_P(GpuPixelRunBy, APixelProgramWritesItsOutputInsideTheRectangle) {
    if (GetParam()) {
        ASSERT_EQ(kivConfig("KIV_USE_RECT_PRIMITIVE", "1"), KIV_RESULT_NO_ERROR);
    }
    const std::vector<uint8_t> bytes =
        PixelImage("shader pixel\nadd r0, cb0[imm=0], cb0[imm=1]\nmov t34:0, r0\nend\n");
    ASSERT_FALSE(bytes.empty());
    KIVResourceHandle outRes = 0, cbRes = 0;
    const KIVMemHandle outMem = Surface(&outRes, 16, 8, -1.0f);
    const KIVMemHandle cbMem = Surface(&cbRes, 64, 0, 0.0f);
    {
        float* words = nullptr;
        KIVuint pitch = 0;
        ASSERT_EQ(kivResMap(reinterpret_cast<void**>(&words), &pitch, cbRes, 0), KIV_RESULT_NO_ERROR);
        for (int c = 0; c < 4; ++c) {
            words[c] = 1.25f;
            words[4 + c] = 2.5f;
        }
        ASSERT_EQ(kivResUnmap(cbRes), KIV_RESULT_NO_ERROR);
    }
    KIVModuleHandle module = 0;
    KIVFuncHandle func = 0;
    KIVNameHandle o0 = 0, cb0 = 0;
    ASSERT_EQ(kivImageRead(&image, bytes.data(), static_cast<KIVuint>(bytes.size())), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivModuleLoad(&module, ctx, image), KIV_RESULT_NO_ERROR) << kivGetErrorString();
    ASSERT_EQ(kivModuleGetEntry(&func, ctx, module, "main"), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivModuleGetName(&o0, ctx, module, "o0"), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivModuleGetName(&cb0, ctx, module, "cb0"), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxSetMem(ctx, o0, outMem), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxSetMem(ctx, cb0, cbMem), KIV_RESULT_NO_ERROR);
    const KIVRect rect = {3, 2, 5, 4};
    KIVEventHandle event = 0;
    ASSERT_EQ(kivCtxRunProgram(&event, ctx, func, &rect), KIV_RESULT_NO_ERROR) << kivGetErrorString();
    ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(Wait(ctx, event), KIV_RESULT_NO_ERROR);
    for (const sim::CommandError& e : sim::TakeCommandErrors()) ADD_FAILURE() << e.message;
    float* words = nullptr;
    KIVuint pitch = 0;
    ASSERT_EQ(kivResMap(reinterpret_cast<void**>(&words), &pitch, outRes, 0), KIV_RESULT_NO_ERROR);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const bool inside = x >= 3 && x < 8 && y >= 2 && y < 6;
            const float want = inside ? 3.75f : -1.0f;
            if (words[y * pitch + x] != want && wrong++ < 6)
                ADD_FAILURE() << "(" << x << ", " << y << "): " << words[y * pitch + x] << ", expected " << want;
        }
    }
    EXPECT_EQ(wrong, 0u);
    ASSERT_EQ(kivResUnmap(outRes), KIV_RESULT_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(CornersAndPoint, GpuPixelRunBy, ::testing::Bool());

// A pixel function with no output and a global buffer is drawn into the device's own output; its
// pixels store cb0[1] + cb0[2] into element cb0[0].x of "g" (every pixel the same element and value).
// The event completes without a fault and the element holds (1.25 + 2.5, 0.5 + 4, -1 + 1, 8 + 0.25);
// every other element keeps its fill.
TEST_F(GpuPixelRun, APixelProgramWritingOnlyAGlobalBufferWritesIt) {
    const std::vector<uint8_t> bytes = PixelImage(
        "shader pixel\nmov r1, cb0[imm=0]\nadd r0, cb0[imm=1], cb0[imm=2]\nmov t38:0[idx=r1.x], r0\nend\n", true);
    ASSERT_FALSE(bytes.empty());
    constexpr uint32_t kElements = 16, kElement = 5;
    KIVResourceHandle gRes = 0, cbRes = 0;
    const KIVMemHandle gMem = Surface(&gRes, 4 * kElements, 0, -7.0f);
    const KIVMemHandle cbMem = Surface(&cbRes, 64, 0, 0.0f);
    const float line1[4] = {1.25f, 0.5f, -1.0f, 8.0f}, line2[4] = {2.5f, 4.0f, 1.0f, 0.25f};
    {
        uint32_t* words = nullptr;
        KIVuint pitch = 0;
        ASSERT_EQ(kivResMap(reinterpret_cast<void**>(&words), &pitch, cbRes, 0), KIV_RESULT_NO_ERROR);
        words[0] = kElement;
        for (int c = 0; c < 4; ++c) {
            words[4 + c] = std::bit_cast<uint32_t>(line1[c]);
            words[8 + c] = std::bit_cast<uint32_t>(line2[c]);
        }
        ASSERT_EQ(kivResUnmap(cbRes), KIV_RESULT_NO_ERROR);
    }
    KIVModuleHandle module = 0;
    KIVFuncHandle func = 0;
    KIVNameHandle g = 0, cb0 = 0;
    ASSERT_EQ(kivImageRead(&image, bytes.data(), static_cast<KIVuint>(bytes.size())), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivModuleLoad(&module, ctx, image), KIV_RESULT_NO_ERROR) << kivGetErrorString();
    ASSERT_EQ(kivModuleGetEntry(&func, ctx, module, "main"), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivModuleGetName(&g, ctx, module, "g"), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivModuleGetName(&cb0, ctx, module, "cb0"), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxSetMem(ctx, g, gMem), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxSetMem(ctx, cb0, cbMem), KIV_RESULT_NO_ERROR);
    const KIVRect rect = {0, 0, 4, 2};
    KIVEventHandle event = 0;
    ASSERT_EQ(kivCtxRunProgram(&event, ctx, func, &rect), KIV_RESULT_NO_ERROR) << kivGetErrorString();
    ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(Wait(ctx, event), KIV_RESULT_NO_ERROR);
    float* words = nullptr;
    KIVuint pitch = 0;
    ASSERT_EQ(kivResMap(reinterpret_cast<void**>(&words), &pitch, gRes, 0), KIV_RESULT_NO_ERROR);
    const float stored[4] = {3.75f, 4.5f, 0.0f, 8.25f};
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < 4 * kElements; ++i) {
        const float want = i / 4 == kElement ? stored[i % 4] : -7.0f;
        if (words[i] != want && wrong++ < 6) ADD_FAILURE() << "float " << i << ": " << words[i] << ", expected " << want;
    }
    EXPECT_EQ(wrong, 0u);
    ASSERT_EQ(kivResUnmap(gRes), KIV_RESULT_NO_ERROR);
}

// A device-local (tiled) 2D resource written through map and unmap: the unmap copies the linear
// staging surface into it with a shader copy, a draw that samples the staging surface at each
// pixel. A DMA copy back into remote memory shows what the resource holds.
TEST_F(GpuPixelRun, AShaderCopyWritesWhatALocalResourceWasMappedWith) {
    constexpr uint32_t kWidth = 32, kHeight = 16;  // whole tiles: the DMA copy moves whole tiled rows
    KIVResourceHandle local = 0, remote = 0;
    ASSERT_EQ(kivResAllocLocal2D(&local, device, kWidth, kHeight, kFormatFloat32, 0), KIV_RESULT_NO_ERROR);
    float* words = nullptr;
    KIVuint pitch = 0;
    ASSERT_EQ(kivResMap(reinterpret_cast<void**>(&words), &pitch, local, 0), KIV_RESULT_NO_ERROR);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) words[y * pitch + x] = static_cast<float>(100 * y + x) + 0.25f;
    ASSERT_EQ(kivResUnmap(local), KIV_RESULT_NO_ERROR);
    for (const sim::CommandError& e : sim::TakeCommandErrors()) ADD_FAILURE() << e.message;

    const KIVMemHandle remoteMem = Surface(&remote, kWidth, kHeight, -1.0f);
    KIVMemHandle localMem = 0;
    ASSERT_EQ(kivCtxGetMem(&localMem, ctx, local), KIV_RESULT_NO_ERROR);
    KIVEventHandle copied = 0;
    ASSERT_EQ(kivMemCopy(&copied, ctx, localMem, remoteMem, 0), KIV_RESULT_NO_ERROR) << kivGetErrorString();
    ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(Wait(ctx, copied), KIV_RESULT_NO_ERROR);
    for (const sim::CommandError& e : sim::TakeCommandErrors()) ADD_FAILURE() << e.message;
    ASSERT_EQ(kivResMap(reinterpret_cast<void**>(&words), &pitch, remote, 0), KIV_RESULT_NO_ERROR);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const float want = static_cast<float>(100 * y + x) + 0.25f;
            if (words[y * pitch + x] != want && wrong++ < 6)
                ADD_FAILURE() << "(" << x << ", " << y << "): " << words[y * pitch + x] << ", expected " << want;
        }
    }
    EXPECT_EQ(wrong, 0u);
    ASSERT_EQ(kivResUnmap(remote), KIV_RESULT_NO_ERROR);
}

}  // namespace
