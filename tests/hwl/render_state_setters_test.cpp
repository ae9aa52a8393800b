#include "render_state_fixture.h"

namespace {

// A setter register without its own slot would share the dummy word with every other unmapped register,
// and the read-modify-write setters would mix their fields.
TEST_F(RenderStateTest, VariantXImageHoldsEveryShadowedSetterRegister) {
    const uint32_t contextRegs[] = {0x8E,  0x104, 0x105, 0x106, 0x107, 0x108, 0x10C, 0x10D, 0x10E, 0x1B5,
                                    0x1E0, 0x200, 0x202, 0x204, 0x205, 0x22A, 0x22B, 0x280, 0x281, 0x282,
                                    0x283, 0x290, 0x293, 0x2AE, 0x302, 0x307, 0x308, 0x344, 0x351, 0x37E,
                                    0x380, 0x381, 0x382, 0x383, 0x388, 0x39F};
    const uint32_t configRegs[] = {0x232, 0x233, 0x23A, 0x300, 0x301, 0x302, 0x303, 0x304, 0x305, 0x310, 0x313};
    const HwlRegShadow* image = context->shadowImage;
    for (uint32_t r : contextRegs) EXPECT_NE(image->slotMap[0xA000 + r], image->dummySlot) << std::hex << r;
    for (uint32_t r : configRegs) EXPECT_NE(image->slotMap[0x2000 + r], image->dummySlot) << std::hex << r;
}

TEST_F(RenderStateTest, EnableBlendSetsTheEightEnablesOnlyForExactlyOne) {
    hwlEnableBlend(context, 1);
    EXPECT_EQ(ctx(0x202) >> 8 & 0xFF, 0xFFu);
    EXPECT_EQ(since().packets.size(), 1u) << "no forced alpha decision yet: nothing to release";
    hwlEnableBlend(context, 2);
    EXPECT_EQ(ctx(0x202) >> 8 & 0xFF, 0u);
    EXPECT_EQ(nesting(), 0u);
}

TEST_F(RenderStateTest, BlendColorIsWrittenRedBlueGreenAlpha) {
    hwlSetBlendColor(context, 0.25f, 0.5f, 0.75f, 1.0f);
    EXPECT_EQ(writes(), (Writes{"0xA105=0x3E800000", "0xA107=0x3F400000", "0xA106=0x3F000000", "0xA108=0x3F800000"}));
}

TEST_F(RenderStateTest, LogicOpAndBlendFactorsGoThroughTheirTables) {
    hwlSetLogicOp(context, 7);
    EXPECT_EQ(ctx(0x202) >> 16 & 0xFF, 0x66u);
    hwlSetBlendFunc(context, 13, 4, 14, 11);  // hardware 19, 8, 20, 13
    const uint32_t v = ctx(0x1E0);
    EXPECT_EQ(v & 0x1F, 19u);
    EXPECT_EQ(v >> 8 & 0x1F, 8u);
    EXPECT_EQ(v >> 16 & 0x1F, 20u);
    EXPECT_EQ(v >> 24 & 0x1F, 13u);
    hwlSetBlendEquation(context, 5, 7);  // hardware 3 and 4
    EXPECT_EQ(ctx(0x1E0) >> 5 & 7, 3u);
    EXPECT_EQ(ctx(0x1E0) >> 21 & 7, 4u);
    EXPECT_EQ(ctx(0x1E0) & 0x1F1F1F1F, v & 0x1F1F1F1F) << "factors kept";
}

// Blending that keeps the destination wherever alpha is zero lets the alpha test discard those pixels.
class AlphaForceTest : public RenderStateTest {
protected:
    void SetUp() override {
        RenderStateTest::SetUp();
        context->sampleCount = 4;
        hwlSetColorWriteMask(context, 1, 1, 1, 1);
        hwlEnableDepthWrite(context, 0);
        hwlEnableStencilTest(context, 0);
        hwlSetBlendEquation(context, 0, 0);
        hwlSetAlphaFunc(context, 3, 0.5f);
        hwlSetBlendFunc(context, 6, 7, 6, 7);  // source alpha / one minus source alpha: hardware 4, 5
        mark();
    }
};

TEST_F(AlphaForceTest, BlendEnableForcesTheTestAndTheApplicationsTestComesBack) {
    hwlEnableBlend(context, 1);
    const Writes w = writes();
    ASSERT_EQ(w.size(), 3u);  // 0x202, then the forced test: enable with function 4, reference 0.0
    EXPECT_EQ(w[1], "0xA104=0xC");
    EXPECT_EQ(w[2], "0xA10E=0x0");
    mark();
    hwlEnableAlphaTest(context, 1);
    EXPECT_EQ(writes(), (Writes{"0xA104=0xC", "0xA104=0xB", "0xA10E=0x3F000000"}));
}

TEST_F(AlphaForceTest, AlphaFuncWhileForcedIsHeldUntilTheDecisionIsReleased) {
    hwlEnableBlend(context, 1);
    mark();
    hwlSetAlphaFunc(context, 6, 0.25f);
    EXPECT_TRUE(writes().empty());
    hwlEnableBlend(context, 0);
    const Writes w = writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[1], "0xA104=0x6");
    EXPECT_EQ(w[2], "0xA10E=0x3E800000");
}

TEST_F(AlphaForceTest, ExtraChecksForceFunctionOneForAdditiveToOne) {
    gslActiveConfig.words[GSRC_ALPHA_DEPTH_EXTRA_CHECKS] = 1;
    hwlSetBlendFunc(context, 1, 0, 1, 0);  // one, zero: hardware 1, 0
    hwlSetBlendEquation(context, 4, 4);     // hardware combine 2: "always" for the one-colour test
    mark();
    hwlEnableBlend(context, 1);
    const Writes w = writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[1], "0xA104=0x9");  // enable, function 1: bits 1-2 of the kept function 3 cleared
    EXPECT_EQ(w[2], "0xA10E=0x3F800000");
}

TEST_F(RenderStateTest, StencilTestOnATargetWithoutStencilWritesNothingAtAll) {
    context->noStencil = 1;
    hwlEnableStencilTest(context, 1);
    EXPECT_EQ(tb.used(), from);
    EXPECT_EQ(context->depthRequested & 1, 0u);
}

TEST_F(RenderStateTest, StencilOpOfAnUnknownFaceStillCommits) {
    hwlSetDepthFunc(context, 3);
    mark();
    hwlSetStencilOp(context, 3, 1, 2, 3);
    EXPECT_EQ(writes(), (Writes{"0xA200=0x30"}));
}

TEST_F(RenderStateTest, StencilFuncPacksReferenceAndMaskPerFace) {
    hwlSetStencilWriteMask(context, 0x1FF, 0x3C);
    hwlSetStencilFunc(context, 2, 5, 0x1AB, 0x2CD);
    EXPECT_EQ(ctx(0x10C), 0x00FFCDABu);
    EXPECT_EQ(ctx(0x10D), 0x003CCDABu);
    EXPECT_EQ(ctx(0x200) >> 8 & 7, 5u);
    EXPECT_EQ(ctx(0x200) >> 20 & 7, 5u);
    hwlSetStencilFunc(context, 1, 2, 0x11, 0x22);
    EXPECT_EQ(ctx(0x10C), 0x00FFCDABu);
    EXPECT_EQ(ctx(0x10D), 0x003C2211u);
}

// Pixel flag 0 (a failing test writes stencil) and flag 4 (depth writes) derived from 0x200.
TEST_F(RenderStateTest, CommitDerivesThePixelFlags) {
    struct Case {
        uint32_t requested, flags;
    } cases[] = {
        {0x2 | 0x4 | 7 << 4, 0x10},          // depth test always passes, writes on: no stencil write
        {0x2 | 1 << 17, 0x1},                // depth can fail, front depth-fail op
        {0x2 | 7 << 4 | 1 << 17, 0x0},       // depth cannot fail
        {0x1 | 1 << 11, 0x1},                // stencil can fail, front stencil-fail op
        {0x1 | 7 << 8 | 1 << 11, 0x0},       // stencil always passes
        {0x2 | 1 << 29, 0x0},                // back op without back-face stencil
        {0x2 | 0x80 | 1 << 29, 0x1},         // back op with back-face stencil enabled
        {0x1 | 0x80 | 7 << 8 | 1 << 23, 0x0} // back stencil term tests the front function
    };
    for (const Case& k : cases) {
        context->depthRequested = k.requested;
        context->depthStateBits = 0;
        hwlEnableDepthTest(context, k.requested >> 1 & 1);
        EXPECT_EQ(context->depthStateBits & 0x11, k.flags) << std::hex << k.requested;
        EXPECT_EQ(ctx(0x200), k.requested);
    }
}

TEST_F(RenderStateTest, ColorWriteMaskRepeatsTheChannelsAndTurnsColourOutputOff) {
    context->maskedKillFlag = 1;
    hwlSetColorWriteMask(context, 1, 0, 1, 0);
    EXPECT_EQ(ctx(0x8E), 0x55555555u);
    EXPECT_EQ(ctx(0x202) >> 4 & 7, 1u);
    EXPECT_EQ(ctx(0x344) >> 7 & 1, 0u);
    hwlSetColorWriteMask(context, 0, 0, 0, 0);
    EXPECT_EQ(ctx(0x8E), 0u);
    EXPECT_EQ(ctx(0x202) >> 4 & 7, 0u);
    EXPECT_EQ(ctx(0x344) >> 7 & 1, 1u);
    EXPECT_EQ(context->depthStateBits >> 3 & 1, 0u);
}

TEST_F(RenderStateTest, ColorWriteMaskKeepsTheDepthOverrideBit) {
    hwlFlagRenderStateC = 1;
    context->depthStateBits = 0x3;  // stencil writes possible, bound by the frame buffer
    hwlSetColorWriteMask(context, 1, 1, 1, 1);
    EXPECT_EQ(context->depthStateBits & 0xC, 0xCu);
    EXPECT_EQ(ctx(0x344) >> 8 & 1, 1u) << "the bit-7 write must not undo bit 8";
}

TEST_F(RenderStateTest, ShaderDepthControlRemapsTheOrderAndWaitsOnChange) {
    hwlSetColorWriteMask(context, 1, 1, 1, 1);
    context->zOrderRequest = 2;
    context->zOrderWritten = 0;
    hwlEnableDepthWrite(context, 1);
    hwlSetDepthFunc(context, 5);
    mark();
    hwlSetShaderDepthControl(context, 1, 0);
    EXPECT_EQ(writes(), (Writes{"0xA203=0x0"})) << "order 2 written as 0, unchanged: no wait";
    EXPECT_EQ(context->shaderDepthCtl >> 4 & 3, 2u);
    context->zOrderRequest = 3;
    mark();
    hwlSetShaderDepthControl(context, 1, 0);
    EXPECT_EQ(writes(), (Writes{"0x2010=0x8000", "0xA203=0x10"}));
    // With nothing to draw into and a depth or stencil enable the order is dropped.
    hwlSetColorWriteMask(context, 0, 0, 0, 0);
    hwlSetShaderDepthControl(context, 1, 0);
    EXPECT_EQ(context->shaderDepthCtl >> 4 & 3, 0u);
}

}  // namespace
