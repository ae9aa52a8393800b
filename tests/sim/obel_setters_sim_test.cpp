// OBEL-class render-state setters, called through the filled table of chip types 0 and 9, submitted to
// the simulated command processor after the context's shadow stream: the register file then agrees
// with the context's shadow copy at every register the shadow keeps. Also an occlusion query around
// two draws, counted by the simulated channels.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>

#include "hwl/chip_identity.h"
#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/obel/context.h"
#include "hwl/obel/fill.h"
#include "hwl/obel/reg_shadow.h"
#include "hwl/obel/render_setters.h"
#include "hwl/obel/startup.h"
#include "sim/obel_submit_fixture.h"
#include "support/pm4_decoder.h"

namespace {

struct Chip {
    uint32_t family, revision, type;
};

class ObelSettersSim : public ObelSubmitTest, public ::testing::WithParamInterface<Chip> {
protected:
    uint32_t Family() const override { return GetParam().family; }
    uint32_t Revision() const override { return GetParam().revision; }

    void SetUp() override {
        hwlObelStartupReset();
        // Set before hwlObelStartUp, which is given the identity; the occlusion test depends on
        // the context ending up with two active channels.
        id.configRegisters[OBEL_CONFIG_MEMORY] = 3 << 1;  // two memory channels
        hwlObelStartUp(GetParam().type, &id);
        hwlObelFillTable(table.get(), GetParam().type, caps.get(), &id);
        ObelSubmitTest::SetUp();
        ASSERT_EQ(chipType, GetParam().type);
        context = hwlObelCreateContext(GetParam().type, &id, 1, 0);
        ASSERT_NE(context, nullptr);
        c = hwlObelContext(context);
        Attach();
    }
    void TearDown() override {
        hwlObelDestroyContext(context);
        hwlObelStartupReset();
        ObelSubmitTest::TearDown();
    }
    // What the attach does for these tests: link the buffer and load the context's shadow stream.
    void Attach() {
        c->cmdBuf = &buf;
        buf.state = HWL_CMDBUF_ATTACHED;
        // The shadow copy is itself a command stream, headers and values together, so it is
        // written to the buffer word for word. It goes in ahead of a test's own commands: the
        // registers first take the context's state, then the changes made by the setters.
        for (uint32_t i = 0; i < hwlObelRegShadow.length; ++i) *buf.write++ = c->shadowCopy[i];
    }
    // Submit ends the current stream, so the next one has to start with the shadow copy again; the
    // fence, 0 on failure, is the one from before that.
    uint32_t SubmitAndAttach() {
        const uint32_t fence = Submit();
        Attach();
        return fence;
    }

    HwlChipIdentity id{};
    std::unique_ptr<HwlFuncTable> table = std::make_unique<HwlFuncTable>();
    std::unique_ptr<HwlCaps> caps = std::make_unique<HwlCaps>();
    HwlContext* context = nullptr;
    ObelContext* c = nullptr;
};

// A setter has to change both the stream and the context's shadow copy. After the submit the loop
// compares the two, so a setter that writes just one of them, or a wrong slot, fails here even
// when its register has no check of its own below.
TEST_P(ObelSettersSim, RegistersAgreeWithTheShadowCopyAfterTheSetters) {
    const HwlRenderStateFuncs& t = table->renderState;
    t.hwlSetDepthFunc(context, 3);
    t.hwlEnableDepthTest(context, 1);
    t.hwlEnableDepthWrite(context, 1);
    t.hwlEnableStencilTest(context, 1);
    t.hwlSetStencilFunc(context, 2, 5, 0x80, 0xFF);
    t.hwlSetStencilOp(context, 0, 1, 2, 3);
    t.hwlSetStencilWriteMask(context, 0x0F, 0);
    t.hwlEnableAlphaTest(context, 1);
    t.hwlSetAlphaToMask(context, 1);
    t.hwlEnableBlend(context, 1);
    t.hwlSetBlendColor(context, 0.25f, 0.5f, 0.75f, 1.0f);
    t.hwlSetShadeModel(context, 1);
    t.hwlSetShaderDepthControl(context, 1, 0);
    t.hwlSetCullFace(context, 1);
    t.hwlSetFrontFace(context, 1);
    t.hwlSetPolygonMode(context, 2, 1);
    t.hwlSetPolygonOffset(context, 0.5f, 1.0f);
    t.hwlSetPolygonOffsetEnable(context, 1, 0);
    t.hwlSetLineWidth(context, 1.0f);
    t.hwlRenderState17(context, 1);
    t.hwlSetLineStipple(context, 3, 0xF0F0);
    t.hwlSetLineStippleMode(context, 2);
    // Sizes are in sixths and truncated: 0.5 gives 3 in the upper half of 0x1087, and 1.25 gives
    // 7.5, stored as 7 in the lower half.
    t.hwlSetPointSize(context, 0.5f, 1.25f);
    t.hwlSetPointSizeMax(context, 64.0f);
    t.hwlSetPointSizeMin(context, 1.0f);
    t.hwlRenderState28(context, 0.0f, 0.25f, 0.5f, 1.0f);
    t.hwlRenderState21(context, 2.0f, 3.0f);
    t.hwlSetLogicOp(context, 4);
    const float plane[4] = {1.0f, -1.0f, 0.5f, 2.0f};
    t.hwlSetClipPlane(context, 2, plane);
    // Plane 6 is set after plane 2, yet 0x880 is expected to show plane 2's constant below, so
    // this call must not move the constant address.
    t.hwlSetClipPlane(context, 6, plane);
    const uint32_t clipMask = 5;
    t.hwlSetClipPlaneEnable(context, &clipMask);
    c->reg13CAValues[1] = 0xABCD;
    t.hwlRenderState14(context, 1);
    t.hwlRenderState16(context, 0, 1, 0);
    t.hwlSetCtxReg302(context, 1, 3);
    t.hwlSetCtxReg8C(context, 1);
    t.hwlRenderState55(context);
    t.hwlSetMultisampleMode(context, 1);
    t.hwlSetSampleMask(context, 1);
    t.hwlSetSampleCoverage(context, 0.5f, 0);
    uint32_t scissors[2][20] = {};
    // Each is x, y, width and height, stored from word 10 of its 20-word item. The first reaches
    // from -10 to -10 + 100 - 1 = 89 across and to 39 down, and its negative start is clamped to
    // 0.
    const int32_t r0[4] = {-10, -10, 100, 50}, r1[4] = {0, 0, 16, 16};
    std::memcpy(&scissors[0][10], r0, 16);
    std::memcpy(&scissors[1][10], r1, 16);
    t.hwlSetScissors(context, 2, scissors);
    const float rect[4] = {0.0f, 0.0f, 640.0f, 480.0f};
    uint32_t viewport[13] = {};
    // Word 6 holds the address of the rectangle in 32 bits, so rect has to lie within reach of a
    // 32-bit pointer and stay alive during the call.
    viewport[6] = reinterpret_cast<uintptr_t>(rect);
    viewport[11] = 0x3F800000;
    uint32_t guard = 1;
    t.hwlSetViewports(context, 1, viewport, &guard);
    ASSERT_NE(SubmitAndAttach(), 0u);

    // Every register the shadow keeps reads as the context's copy.
    const ObelRegShadow& s = hwlObelRegShadow;
    uint32_t mapped = 0;
    for (uint32_t r = 0; r < OBEL_SHADOW_MAP_ENTRIES; ++r) {
        // A map entry equal to the stream length marks a register the shadow does not keep; any
        // other entry is the index of its value in shadowCopy.
        if (s.map[r] == s.length) continue;
        ++mapped;
        EXPECT_EQ(Reg(r), c->shadowCopy[s.map[r]]) << std::hex << "register 0x" << r;
    }
    // Keeps the loop from passing on an empty map.
    EXPECT_GT(mapped, 50u);
    // The values themselves.
    EXPECT_EQ(Reg(0x13C1) & 7, 2u) << "depth function 3 (less or equal) is hardware code 2";
    EXPECT_EQ(Reg(0x108D) & 0xFFFF, 6u) << "line width 1.0";
    EXPECT_EQ(Reg(0x1087), 3u << 16 | 7u) << "point sizes 0.5 and 1.25";
    EXPECT_EQ(Reg(0x10AA), 0x43800000u) << "units 1.0 on depth format 0: 256.0";
    EXPECT_EQ(Reg(0x880), c->vertexConstants[2] + 2);
    EXPECT_EQ(Reg(0x881), std::bit_cast<uint32_t>(2.0f));
    EXPECT_EQ(Reg(0x13CA), 0xABCDu);
    // Scissor item 0 executes (offset 1440 on chip type 0, none on 9); item 1's write stays inside
    // its placeholder.
    const bool offset = GetParam().type == 0;
    // With the offset the lower corner is 1440 + 89 = 1529 across and 1440 + 39 = 1479 down; the
    // vertical part is shifted up by 13 bits, which gives 0xB8E5F9.
    EXPECT_EQ(Reg(0x10F8), offset ? 0xB405A0u : 0u);
    EXPECT_EQ(Reg(0x10F9), offset ? 0xB8E5F9u : 39u << 13 | 89u);
    // One sample, coverage 0.5: t = 2 over the quad, h = 0, g = 2: pixels 0 and 2 covered.
    EXPECT_EQ(Reg(0x10FA), 0x1001u);
    EXPECT_EQ(Reg(0x766), std::bit_cast<uint32_t>(320.0f));
    EXPECT_EQ(Reg(0x76B), std::bit_cast<uint32_t>(0.5f));

    // Another depth format: units 1.0 become 4.0.
    c->savedRegs[1] = 2;
    t.hwlSetPolygonOffset(context, 0.5f, 1.0f);
    ASSERT_NE(SubmitAndAttach(), 0u);
    EXPECT_EQ(Reg(0x10AA), 0x40800000u);
}

TEST_P(ObelSettersSim, OcclusionQueryAroundTwoDrawsSumsBothChannels) {
    ASSERT_EQ(c->activeChannels, 2u);
    constexpr uint32_t kSamples = 7;
    sim::SetSamplesPerDraw(kSamples);
    OsAllocation* a = Allocation(4096);
    HwlMemRef ref{};
    ref.allocation = Handle(a);
    ref.base = Gpu(a);
    void* q = table->renderState.hwlQueryCreate(&ref, Memory(a));
    ASSERT_NE(q, nullptr);
    table->renderState.hwlQueryBegin(context, q, 3, 0, nullptr);
    for (int i = 0; i < 2; ++i) Put({0xC0002000, 0x0F000002, 0xC0003400, 0x00030024});
    uint32_t* before = buf.write;
    HwlReloc* relocsBefore = buf.relocWrite;
    table->renderState.hwlQueryEnd(context, q, 0, nullptr);
    EXPECT_EQ(buf.write - before, 12);
    ASSERT_EQ(buf.relocWrite - relocsBefore, 2);
    EXPECT_EQ(relocsBefore[0].kindWord, 0x10000C00u);
    // A query slot takes 32 bytes and a channel 16 within it: slot 3 starts at byte 96, and the
    // second channel writes at 112.
    EXPECT_EQ(relocsBefore[1].allocOffset, Gpu(a) + 3 * 32 + 16);
    // 0xFFFFFFFE stands for a result not yet available, so this has to be asked before the Submit
    // that fills the slot.
    EXPECT_EQ(table->renderState.hwlQueryGetResult(context, q, 3), 0xFFFFFFFEu) << "nothing stored yet";
    ASSERT_NE(Submit(), 0u);
    // Two draws of 7 samples in each of 2 channels.
    EXPECT_EQ(table->renderState.hwlQueryGetResult(context, q, 3), 4 * kSamples);
    EXPECT_EQ(Word(a, 3 * 32), 2 * kSamples);
    table->renderState.hwlQueryDestroy(q);
}

// Two GPUs: each takes its own sample positions from under the predicate.
class ObelSettersTwoGpus : public ObelSettersSim {
protected:
    plat::Machine TestMachine() const override {
        plat::Machine m = ObelSettersSim::TestMachine();
        m.adapters[0].gpuCount = 2;
        return m;
    }
};

TEST_P(ObelSettersTwoGpus, EachGpuTakesItsOwnSamplePositions) {
    c->targetSampleCount = 2;
    table->cmdBuf.hwlSetContextWord704(context, 4);
    table->renderState.hwlSetMultisampleMode(context, 1);
    ASSERT_NE(Submit(), 0u);
    // One bit per GPU: 3 means that both finished.
    EXPECT_EQ(sim::Submissions().back().completedGpus, 3u);
    // Rows 1 and 2 of the groups, column 2.
    for (uint32_t gpu = 0; gpu < 2; ++gpu) {
        uint32_t v1004 = 0, v1005 = 0;
        ASSERT_TRUE(sim::ReadContextRegister(ctx->gpus[gpu].kernelContext, 0x1004, &v1004));
        ASSERT_TRUE(sim::ReadContextRegister(ctx->gpus[gpu].kernelContext, 0x1005, &v1005));
        // Rows are 7 words long, so GPU 0 is compared with word 7 + 2 = 9 and GPU 1 with word 14 +
        // 2 = 16.
        EXPECT_EQ(v1004, c->sampleWords1[7 * (gpu + 1) + 2]) << gpu;
        EXPECT_EQ(v1005, c->sampleWords2[7 * (gpu + 1) + 2]) << gpu;
    }
    EXPECT_NE(c->sampleWords1[9], c->sampleWords1[16]) << "the two rows differ, so the predicate shows";
}

INSTANTIATE_TEST_SUITE_P(ChipType0, ObelSettersTwoGpus, ::testing::Values(Chip{44, 0, 0}),
                         [](const ::testing::TestParamInfo<Chip>&) { return std::string("Chip0"); });

INSTANTIATE_TEST_SUITE_P(ChipTypes, ObelSettersSim, ::testing::Values(Chip{44, 0, 0}, Chip{62, 11, 9}),
                         [](const ::testing::TestParamInfo<Chip>& info) { return "Chip" + std::to_string(info.param.type); });

}  // namespace
