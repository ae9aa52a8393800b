/*
 * Checks how raster settings become register values and packets. The size and scissor-packing
 * helpers are pure functions tested alone; the setters run on the fixture's context, where many of
 * them merge their bits into a shadowed register and append the result to the buffer. Tests
 * compare the shadow, the decoded stream after mark(), or both. Scissors and viewports are also
 * read as raw dwords, because the decoder skips whatever a marker packet covers. State carries
 * over between calls within a test, so their order matters.
 */
#include "hwl/ixar/raster_setters.h"

#include "render_state_fixture.h"

namespace {

// Sizes are multiplied by 8 and truncated: 2.5 gives 20 and 0.1 gives 0. 8191.875 is exactly
// 65535, the largest value that fits; 2^29 times 8 is 2^32, which would wrap to 0 without
// saturation. A negative size also gives 0xFFFF, not 0.
TEST(FixedPointSize, EighthsTruncatedAndSaturated) {
    const struct {
        float in;
        uint32_t out;
    } cases[] = {{1.0f, 8}, {0.1f, 0}, {-1.0f, 0xFFFF}, {8191.875f, 0xFFFF}, {8192.0f, 0xFFFF},
                 {536870912.0f, 0xFFFF}, {2.5f, 20}};
    for (const auto& k : cases) EXPECT_EQ(hwlFixedPointSize(k.in), k.out) << k.in;
}

TEST(PackScissorRect, ClampsToTheFrame) {
    uint32_t tl, br;
    // The left edge clamps to 0, but the right edge comes from the unclamped one: -5 + 10 = 5. Bit
    // 31 is set in the top-left word besides the coordinates.
    hwlPackScissorRect(-5, 3, 10, 7, &tl, &br);
    EXPECT_EQ(tl, 0x80030000u);
    EXPECT_EQ(br, 0x000A0005u);
    hwlPackScissorRect(100, 8000, 9000, 1000, &tl, &br);
    EXPECT_EQ(br, (8192u & 0x3FFF) << 16 | (8192u & 0x3FFF));
    hwlPackScissorRect(0x7FFFFFF0, 0, 0x7FFFFFF0, 0, &tl, &br);  // no overflow of left + width
    EXPECT_EQ(tl & 0x3FFF, 8192u & 0x3FFF);
}

TEST_F(RenderStateTest, CullModesAndPolygonModesPerFace) {
    const uint32_t expected[4] = {1, 2, 3, 0};
    for (uint32_t mode = 0; mode < 4; ++mode) {
        hwlSetCullFace(context, mode);
        EXPECT_EQ(ctx(0x205) & 3, expected[mode]);
    }
    mark();
    hwlSetCullFace(context, 9);
    EXPECT_EQ(since().packets.size(), 1u) << "an unknown mode still writes the register";
    EXPECT_EQ(ctx(0x205) & 3, 0u);
    // The first call sets both faces to mode 1, the second changes one face, so bits 5-7 must keep
    // 1 while bits 8-10 become 2.
    hwlSetPolygonMode(context, 2, 1);
    hwlSetPolygonMode(context, 1, 2);
    EXPECT_EQ(ctx(0x205) >> 5 & 0x3F, 1u | 2u << 3);
    hwlSetPolygonOffsetEnable(context, 1, 0);
    EXPECT_EQ(ctx(0x205) >> 11 & 3, 1u);
}

TEST_F(RenderStateTest, PointAndLineSizes) {
    hwlSetLineWidth(context, 1.0f);
    hwlSetPointSize(context, 2.0f, -1.0f);
    // Maximum and minimum share register 0x281, so each setter has to keep the other's half: 4.0
    // gives 32 in the high half, 0.5 gives 4 in the low half.
    hwlSetPointSizeMax(context, 4.0f);
    hwlSetPointSizeMin(context, 0.5f);
    EXPECT_EQ(ctx(0x282), 8u);
    EXPECT_EQ(ctx(0x280), 16u << 16 | 0xFFFF);
    EXPECT_EQ(ctx(0x281), 32u << 16 | 4);
}

TEST_F(RenderStateTest, PolygonOffsetWritesBothFacesAndTheFormatWord) {
    context->depthFormatCode = 5;
    // The first argument is scaled by 16, so 2.0 is written as 32.0 (0x42000000); the second goes
    // out unchanged as 3.0 (0x40400000).
    hwlSetPolygonOffset(context, 2.0f, 3.0f);
    EXPECT_EQ(writes(), (Writes{"0xA383=0x40400000", "0xA382=0x42000000", "0xA381=0x40400000",
                                "0xA380=0x42000000", "0xA37E=0x1F1"}));
}

TEST_F(RenderStateTest, LineStippleAndItsPerDeviceEnable) {
    // Both arguments are too wide on purpose: the first is held to 0xFF in bits 16-23 and the
    // second to its low 16 bits, 0xABCD.
    hwlSetLineStipple(context, 0x1FF, 0x1ABCD);
    EXPECT_EQ(ctx(0x283) & 0x1FFFFFFF, 0xFFABCDu);
    hwlSetLineStippleMode(context, 2);
    EXPECT_EQ(ctx(0x283) >> 29 & 3, 2u);

    hwlEnableLineStipple(context, 1);
    EXPECT_EQ(ctx(0x293) & 4, 4u);
    // With two devices the enable is written once per device, each write behind a device mask that
    // covers its three dwords. Bit 12 must survive in both; device 1, whose word is 0, goes
    // without bit 18.
    hwlWriteShadowedContextReg(context, 0x293, 1u << 12);
    context->gpuCount = 2;
    context->stippleDeviceWords[1] = 0;
    mark();
    hwlEnableLineStipple(context, 1);
    const Pm4Stream s = since();
    ASSERT_EQ(s.packets.size(), 4u);
    EXPECT_EQ(s.packets[0].body[0], 0x01000003u);
    EXPECT_EQ(s.packets[1].valueAt(0), 1u << 12 | 1u << 18 | 4);
    EXPECT_EQ(s.packets[2].body[0], 0x02000003u);
    EXPECT_EQ(s.packets[3].valueAt(0), 1u << 12 | 4);
}

TEST_F(RenderStateTest, ClipPlanesAndTheirEnables) {
    const float plane[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    // Each plane takes four registers, so plane 5 starts at 5 x 4 = 20 and its last float, 4.0,
    // lands at +23.
    hwlSetClipPlane(context, 5, plane);
    const Pm4Stream s = since();
    ASSERT_EQ(s.packets.size(), 1u);
    EXPECT_EQ(s.packets[0].firstReg, 0xA388u + 20);
    EXPECT_EQ(s.packets[0].regCount(), 4u);
    EXPECT_EQ(ctx(0x388 + 23), 0x40800000u);
    const uint32_t enables = 0xFF;
    hwlSetClipPlaneEnable(context, &enables);
    EXPECT_EQ(ctx(0x204) & 0xFF, 0x3Fu);

    // Variant Y's vertex program bind leaves this word behind. When it is 1 the enables go to
    // 0x207 and 0x204 is cleared; when it is 0 the roles swap. Both registers are written, so no
    // stale enables remain.
    context->vsClipDistances = 1;
    const uint32_t some = 0x5;
    hwlIxar12SetClipPlaneEnable(context, &some);
    EXPECT_EQ(ctx(0x204) & 0x3F, 0u);
    EXPECT_EQ(ctx(0x207) & 0x3F, 5u);
    context->vsClipDistances = 0;
    mark();
    hwlIxar12SetClipPlaneEnable(context, &some);
    const std::vector<Pm4RegWrite> w = since().regWrites();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].reg, 0xA204u);
    EXPECT_EQ(w[1].reg, 0xA207u);
    EXPECT_EQ(ctx(0x204) & 0x3F, 5u);
    EXPECT_EQ(ctx(0x207) & 0x3F, 0u);
}

// Must match the setter's item layout byte for byte, with the rectangle at byte 40, since the
// whole item is also copied into the block.
struct ScissorItem {
    uint32_t pad[10];
    int32_t left, top, width, height;
    uint32_t rest[6];
};
static_assert(sizeof(ScissorItem) == HWL_SCISSOR_ITEM_BYTES);

TEST_F(RenderStateTest, ScissorsAreMarkedBlocksWithOnlyTheFirstLive) {
    ScissorItem items[3] = {};
    for (int i = 0; i < 3; ++i) items[i] = {{}, 10 * i, 0, 100, 50, {}};
    hwlSetScissors(context, 3, items);
    const uint32_t* w = tb.buf->begin + from;
    ASSERT_EQ(tb.used() - from, 3u * HWL_SCISSOR_BLOCK_DWORDS);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t* b = w + i * HWL_SCISSOR_BLOCK_DWORDS;
        // A packet's count field is its body length minus one. 0x16 makes 24 dwords: header,
        // marker, length, index and the 20-dword item. 0x1A makes 28, which also swallows the
        // four-dword register packet and so hides it.
        EXPECT_EQ(b[0], i == 0 ? 0xC0161000u : 0xC01A1000u);
        EXPECT_EQ(b[1], HWL_MARKER_SCISSOR);
        EXPECT_EQ(b[2], HWL_SCISSOR_BLOCK_DWORDS);
        EXPECT_EQ(b[3], i);
        EXPECT_EQ(std::memcmp(b + 4, &items[i], sizeof items[i]), 0);
    }
    // The decoder sees the first block's register packet and nothing of the hidden ones.
    const Pm4Stream s = since();
    EXPECT_EQ(writes(), (Writes{"0xA090=0x80000000", "0xA091=0x320064"}));
    EXPECT_EQ(s.packets.size(), 4u);
    mark();
    hwlSetScissors(context, 0, items);
    EXPECT_EQ(tb.used(), from);
    EXPECT_EQ(nesting(), 0u);
}

struct ViewportItem {
    uint32_t pad[6];
    float x, y, width, height, nearZ, farZ;
    uint32_t rest;
};
static_assert(sizeof(ViewportItem) == HWL_VIEWPORT_ITEM_BYTES);

float valueOf(const Pm4Stream& s, uint32_t reg) {
    uint32_t v = 0;
    EXPECT_TRUE(s.lastValue(reg, &v)) << std::hex << reg;
    return hwlBitsFloat(v);
}

TEST_F(RenderStateTest, ViewportBlockAndItsGuardBand) {
    ViewportItem vp{{}, 100.0f, 50.0f, 200.0f, -100.0f, 0.25f, 0.75f, 0};
    uint32_t guard[3] = {1, hwlFloatBits(100.0f), hwlFloatBits(30.0f)};
    hwlSetViewports(context, 1, &vp, guard);
    const uint32_t* b = tb.buf->begin + from;
    ASSERT_EQ(tb.used() - from, HWL_VIEWPORT_BLOCK_DWORDS + HWL_GUARD_BAND_BLOCK_DWORDS);
    EXPECT_EQ(b[0], 0xC00F1000u);
    EXPECT_EQ(b[1], HWL_MARKER_VIEWPORT);
    EXPECT_EQ(b[2], HWL_VIEWPORT_BLOCK_DWORDS);
    const uint32_t* g = b + HWL_VIEWPORT_BLOCK_DWORDS;
    EXPECT_EQ(g[0], 0xC0031000u);
    EXPECT_EQ(g[1], HWL_MARKER_GUARD_BAND);
    EXPECT_EQ(g[2], HWL_GUARD_BAND_BLOCK_DWORDS);
    EXPECT_EQ(g[4], 1u);

    const Pm4Stream s = since();
    // Scale and offset are half the size and the centre: 200 / 2 = 100 and 100 + 100 = 200. The
    // negative height keeps its sign here, giving -50.
    EXPECT_FLOAT_EQ(valueOf(s, 0xA10F), 100.0f);
    EXPECT_FLOAT_EQ(valueOf(s, 0xA110), 200.0f);
    EXPECT_FLOAT_EQ(valueOf(s, 0xA111), -50.0f);
    EXPECT_FLOAT_EQ(valueOf(s, 0xA113), 0.25f);
    EXPECT_FLOAT_EQ(valueOf(s, 0xA114), 0.5f);
    // Horizontal: (min(8192 - 300, 8292) + 100) / 100 = 79.92, limited to 100. Vertical with the height
    // turned positive (y = -50, h = 100): (min(8142, 8142) + 50) / 50 = 163.84, limited to 30.
    EXPECT_FLOAT_EQ(valueOf(s, 0xA305), 79.92f);
    EXPECT_FLOAT_EQ(valueOf(s, 0xA303), 30.0f);
    EXPECT_FLOAT_EQ(valueOf(s, 0xA304), 1.0f);
    EXPECT_FLOAT_EQ(valueOf(s, 0xA306), 1.0f);
}

TEST_F(RenderStateTest, SecondViewportIsHiddenAndZeroWidthHasNoGuardBand) {
    ViewportItem vp[2] = {{{}, 0, 0, 0.0f, 10.0f, 0, 1, 0}, {{}, 0, 0, 0.0f, 10.0f, 0, 1, 0}};
    // Zero width would divide by zero in the guard band, so both directions fall back to 1.0 even
    // though the height is valid.
    uint32_t guard[3] = {1, hwlFloatBits(100.0f), hwlFloatBits(100.0f)};
    context->depthClearWord = 1;
    hwlSetViewports(context, 2, vp, guard);
    const uint32_t* second = tb.buf->begin + from + HWL_VIEWPORT_BLOCK_DWORDS + HWL_GUARD_BAND_BLOCK_DWORDS;
    EXPECT_EQ(second[0], 0xC0171000u);
    EXPECT_EQ(second[3], 1u);
    EXPECT_EQ(second[HWL_VIEWPORT_BLOCK_DWORDS], 0xC0091000u);
    const Pm4Stream s = since();
    EXPECT_FLOAT_EQ(valueOf(s, 0xA303), 1.0f);
    EXPECT_FLOAT_EQ(valueOf(s, 0xA305), 1.0f);
    EXPECT_FLOAT_EQ(valueOf(s, 0xA113), 0.0f);
    EXPECT_FLOAT_EQ(valueOf(s, 0xA114), 0.0f);
}

TEST_F(RenderStateTest, DirectWritesLeaveTheShadowAlone) {
    hwlSetCtxReg8C(context, 1);
    hwlSetCtxRegs285(context, 7, 8, 9);
    EXPECT_EQ(writes(), (Writes{"0xA08C=0x555AA96A", "0xA285=0x3", "0xA287=0x9", "0xA286=0x8"}));
    mark();
    // A nonzero second argument is stored in the context and emits nothing; the next call, with 0,
    // does write the register.
    hwlSetCtxReg302(context, 1, 0);
    EXPECT_EQ(context->colorTargetWord, 1u);
    EXPECT_EQ(tb.used(), from);
    hwlSetCtxReg302(context, 0, 3);
    EXPECT_EQ(ctx(0x302) >> 1 & 3, 3u);
    hwlSetShadeModel(context, 0);
    EXPECT_EQ(ctx(0x1B5) & 1, 1u);
}

}  // namespace
