/*
 * Checks the multisample setters by the register writes they leave in the command buffer: the
 * sample mask in 0xA312, the sample locations and alpha-to-mask. A test sets context fields such
 * as sampleCount or chipType, calls a setter and compares the writes made since the last mark().
 * The context remembers state between calls, so several tests repeat a call to see whether it
 * writes again.
 */
#include "hwl/ixar/msaa_setters.h"

#include "render_state_fixture.h"

namespace {

TEST_F(RenderStateTest, AaMaskRepeatsTheLowByte) {
    hwlSetAaMask(context, 0x1F3);
    EXPECT_EQ(writes(), (Writes{"0xA312=0xF3F3F3F3"}));
}

TEST_F(RenderStateTest, SampleCoverageSpreadsSamplesOverTheQuad) {
    // The coverage is taken over the four pixels together: 0.3 of 4 * 4 samples is 4.8, rounded to
    // 5, so each pixel gets one sample and pixel 0, the low byte, gets the extra one. Inverting
    // flips just the bits of existing samples: 0x03 becomes 0x0C with 4 samples, not 0xFC.
    const struct {
        uint32_t samples;
        float coverage;
        uint32_t invert, mask;
    } cases[] = {
        {4, 0.5f, 0, 0x03030303}, {4, 0.5f, 1, 0x0C0C0C0C}, {4, 0.3f, 0, 0x01010103},
        {4, 1.0f, 0, 0x0F0F0F0F}, {8, 1.0f, 0, 0xFFFFFFFF}, {2, 0.0f, 1, 0x03030303},
        {4, 0.45f, 0, 0x01030303},  // d = 7: pixels 0, 1 (r > 2), 2 get two samples
    };
    hwlSetSampleMask(context, 1);
    for (const auto& k : cases) {
        context->sampleCount = k.samples;
        mark();
        hwlSetSampleCoverage(context, k.coverage, k.invert);
        uint32_t v = 0;
        ASSERT_TRUE(since().lastValue(0xA312, &v));
        EXPECT_EQ(v, k.mask) << k.samples << " " << k.coverage << " " << k.invert;
    }
    mark();
    hwlSetSampleMask(context, 0);
    EXPECT_EQ(writes(), (Writes{"0xA312=0xFFFFFFFF"}));
    mark();
    // Turning the mask off wrote all ones but kept the computed value, so the mask of the last
    // case, coverage 0.45, comes back.
    hwlSetSampleMask(context, 1);
    EXPECT_EQ(writes(), (Writes{"0xA312=0x1030303"}));
}

TEST_F(RenderStateTest, SampleLocationsAreWrittenOncePerCount) {
    context->sampleCount = 8;
    hwlSetMultisampleMode(context, 0);
    EXPECT_TRUE(writes().empty()) << "mode 0 writes no locations";
    hwlSetMultisampleMode(context, 1);
    EXPECT_EQ(writes(), (Writes{"0x2010=0x8000", "0xA307=0xE0C6AA8E", "0xA308=0x624C2804"}));
    mark();
    hwlSetMultisampleMode(context, 1);
    EXPECT_TRUE(writes().empty());
    context->sampleCount = 4;
    hwlSetMultisampleMode(context, 1);
    EXPECT_EQ(writes(), (Writes{"0x2010=0x8000", "0xA307=0x26A26EEA", "0xA308=0x26A26EEA"}));
    EXPECT_EQ(nesting(), 0u);
}

TEST_F(RenderStateTest, ConfigurationSetOfChipType13) {
    context->chipType = 13;
    context->sampleCount = 2;
    hwlSetMultisampleMode(context, 1);
    EXPECT_EQ(writes(), (Writes{"0x2010=0x8000", "0x22D0=0xC44CC44C"}));
    // cfg() counts registers from 0x2000, so 0x2D0 is the 0x22D0 just written.
    EXPECT_EQ(cfg(0x2D0), 0xC44CC44Cu);
    context->sampleCount = 8;
    mark();
    hwlSetMultisampleMode(context, 1);
    const Pm4Stream s = since();
    ASSERT_EQ(s.packets.size(), 2u);
    EXPECT_EQ(s.packets[1].regCount(), 2u) << "one run of two at 0x2D2";
}

TEST_F(RenderStateTest, TwoDeviceFormWritesPredicatedPatternsEveryCall) {
    context->word704 = 4;
    context->sampleCount = 4;
    for (int call = 0; call < 2; ++call) {
        mark();
        hwlSetMultisampleMode(context, 1);
        const Pm4Stream s = since();
        ASSERT_EQ(s.packets.size(), 7u) << "call " << call;
        // Mask 1 with 6 words to cover; packet 4 does the same for mask 2, so each device takes
        // its own pattern. Unlike the plain form, the second call writes everything again.
        EXPECT_EQ(s.packets[1].body[0], 0x01000006u);
        EXPECT_EQ(s.packets[2].valueAt(0), 0x4C04C68Eu);
        EXPECT_EQ(s.packets[4].body[0], 0x02000006u);
        EXPECT_EQ(s.packets[5].valueAt(0), 0x6228E0AAu);
    }
}

TEST_F(RenderStateTest, AlphaToMaskDitherFollowsTheChipSwitch) {
    hwlSetAlphaToMask(context, 1);  // variant X: dither on
    EXPECT_EQ(ctx(0x351) & 0x1FF01, 0xAA01u);
    EXPECT_EQ(context->shaderDepthCtl >> 9 & 1, 0u);
    // Without dither the setter raises bit 9 of shaderDepthCtl, which goes out as 0xA203=0x200.
    context->alphaToMaskDither = 0;  // as on chip type 13
    mark();
    hwlSetAlphaToMask(context, 1);
    const Writes w = writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "0xA203=0x200");
    EXPECT_EQ(context->shaderDepthCtl >> 9 & 1, 1u);
}

TEST_F(RenderStateTest, SamplePositionsPackFourBitOffsets) {
    float pos[16];
    for (int i = 0; i < 16; ++i) pos[i] = 0.5f;
    pos[0] = 0.0f;   // -8
    pos[1] = 0.99f;  // 7
    hwlSetSamplePositions(context, 5, pos);
    // An offset is (position - 0.5) * 16 as a four-bit two's complement number: -8 is 8 in the low
    // nibble and 7 goes in the next, giving 0x78. Argument 5 writes both registers, 2 the first
    // one and 4 nothing.
    EXPECT_EQ(writes(), (Writes{"0x2010=0x8000", "0xA307=0x78", "0xA308=0x0"}));
    mark();
    hwlSetSamplePositions(context, 2, pos);
    EXPECT_EQ(writes(), (Writes{"0x2010=0x8000", "0xA307=0x78"}));
    mark();
    hwlSetSamplePositions(context, 4, pos);
    EXPECT_EQ(tb.used(), from);
    EXPECT_EQ(hwlSampleCoord(0.5f), 0u);
    EXPECT_EQ(hwlSampleCoord(0.0f), 8u);
    EXPECT_EQ(hwlSampleCoord(0.99f), 7u);
}

}  // namespace
