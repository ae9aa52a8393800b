// Rasteriser, clip, viewport and scissor setters shared by the IXAR-class variants.
#include "hwl/ixar/raster_setters.h"

#include <algorithm>
#include <cmath>

#include "hwl/ixar/render_state_setters.h"

namespace {

uint32_t readWord(const void* item, uint32_t byte) {
    uint32_t w;
    std::memcpy(&w, static_cast<const uint8_t*>(item) + byte, 4);
    return w;
}
float readFloat(const void* item, uint32_t byte) { return hwlBitsFloat(readWord(item, byte)); }

// Writes the block head and the item copy; returns the block start. `liveHeader` is the NOP header of
// item 0, which ends right before the register packet.
uint32_t* openBlock(HwlContext* c, uint32_t marker, uint32_t index, const void* item, uint32_t itemWords) {
    // Word 0 stays unset here: the caller must store the live body length in it before closeBlock,
    // which reads it back to build the header.
    uint32_t* block = c->cmdBuf->write;
    block[1] = marker;
    block[2] = HWL_BLOCK_LENGTH_PENDING;
    block[3] = index;
    std::memcpy(block + 4, item, itemWords * 4);
    c->cmdBuf->write = block + 4 + itemWords;
    return block;
}
// After the register packet: the length word, and the NOP header that makes the packet live (item 0)
// or hides it (the others).
void closeBlock(HwlContext* c, uint32_t* block, uint32_t index) {
    // A guard-band block is 5 words of head and item plus a 6-word register packet, so n = 11.
    // Item 0 gets a NOP of 4 body words and its packet runs; the others get a NOP of 10, which
    // swallows the packet.
    const uint32_t n = static_cast<uint32_t>(c->cmdBuf->write - block);
    const uint32_t liveBody = block[0];  // the live body length was stashed in the header word
    block[2] = n;
    block[0] = index == 0 ? pm4Type3Header(PM4_NOP, liveBody) : pm4Type3Header(PM4_NOP, n - 1);
}
void appendRun(HwlContext* c, uint32_t first, uint32_t count, const uint32_t* values) {
    uint32_t* w = c->cmdBuf->write;
    w[0] = pm4Type3Header(PM4_SET_CONTEXT_REG, count + 1);
    w[1] = first;
    std::memcpy(w + 2, values, count * 4);
    c->cmdBuf->write = w + 2 + count;
}

// How far the window can grow about its centre before an edge passes 8192 or -8192, capped at
// maximum. With pos 0 and size 1920 the nearer limit is min(6272, 8192) away, so (6272 + 960) /
// 960 = 7.53. size must not be 0, which hwlSetViewports checks.
float guardBandAdjust(float pos, float size, float maximum) {
    const float half = size / 2;
    const float adjust = (std::min(8192.0f - (pos + size), pos + 8192.0f) + half) / half;
    return std::min(adjust, maximum);
}

}  // namespace

// Half the size in 1/16 units, truncated: 1.0 gives 8 and 3.3 gives 26. From 8192.0 upwards the
// result is 0xFFFF, as it is for -1.0.
uint32_t hwlFixedPointSize(float x) {
    const double t = std::trunc(static_cast<double>(x) * 0.5 * 16);
    // Every value outside 0 ... 0xFFFF saturates (NaN too), so a huge size never wraps to a small one.
    if (!(t >= 0 && t <= 0xFFFF)) return 0xFFFF;
    return static_cast<uint32_t>(t);
}

// The edges are added in 64 bits so that left + width cannot overflow, then clamped: left -10 with
// width 100 gives 0 and 90.
void hwlPackScissorRect(int32_t left, int32_t top, int32_t width, int32_t height, uint32_t* topLeft,
                        uint32_t* bottomRight) {
    auto clamp = [](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 8192)); };
    const uint32_t l = clamp(left), t = clamp(top);
    const uint32_t r = clamp(int64_t(left) + width), b = clamp(int64_t(top) + height);
    *topLeft = 0x80000000u | (t & 0x3FFF) << 16 | (l & 0x3FFF);
    *bottomRight = (b & 0x3FFF) << 16 | (r & 0x3FFF);
}

// Register 0x205 is shared by culling (bits 0-1), front face (2), polygon mode (5-10) and the
// offset enables (11-12), so its setters change just their own bits of the shadow. Face 3 clears
// both cull bits; a larger value leaves them alone but still sends the register.
void hwlSetCullFace(HwlContext* c, uint32_t face) {
    static const uint32_t kCull[4] = {1, 2, 3, 0};
    hwlRsOpen(c);
    uint32_t v = hwlShadowContextReg(c, 0x205);
    if (face < 4) v = hwlSetBits(v, 0, 2, kCull[face]);
    hwlEmitShadowedContextReg(c, 0x205, v);
    hwlRsClose(c);
}

void hwlSetFrontFace(HwlContext* c, uint32_t face) {
    hwlWriteShadowedContextField(c, 0x205, 1u << 2, (face == 1) << 2);
}

void hwlEnableLineStipple(HwlContext* c, uint32_t enable) {
    hwlRsOpen(c);
    hwlEmitCtxReg293(c, hwlSetBits(hwlShadowContextReg(c, 0x293), 2, 1, enable & 1));
    hwlRsClose(c);
}

// Called inside an open group. With bit 12 clear one write serves all devices; otherwise each
// device in deviceMask, among the first four, gets a write with its own bit 18. The predicate's 3
// is the length of the register packet, which must follow it directly.
void hwlEmitCtxReg293(HwlContext* c, uint32_t v) {
    if (!(v & 1u << 12)) {
        hwlEmitShadowedContextReg(c, 0x293, v);
        return;
    }
    const uint32_t devices = std::min<uint32_t>(c->gpuCount, 4);
    for (uint32_t i = 0; i < devices; ++i) {
        if (!(c->deviceMask >> i & 1)) continue;
        v = hwlSetBits(v, 18, 1, c->stippleDeviceWords[i] & 1);
        hwlEmitPredicate(c, 1u << (24 + i), 3);
        hwlEmitShadowedContextReg(c, 0x293, v);
    }
}

void hwlSetLineStipple(HwlContext* c, uint32_t repeat, uint32_t pattern) {
    hwlRsOpen(c);
    uint32_t v = hwlShadowContextReg(c, 0x283);
    v = hwlSetBits(v, 16, 8, repeat & 0xFF);
    v = hwlSetBits(v, 0, 16, pattern & 0xFFFF);
    // Bit 28 is cleared at each call, while the mode that hwlSetLineStippleMode keeps in bits
    // 29-30 survives.
    v &= ~(1u << 28);
    hwlEmitShadowedContextReg(c, 0x283, v);
    hwlRsClose(c);
}

void hwlSetLineStippleMode(HwlContext* c, uint32_t mode) {
    hwlWriteShadowedContextField(c, 0x283, 3u << 29, (mode < 3 ? mode : 0) << 29);
}

void hwlSetLineWidth(HwlContext* c, float width) { hwlWriteShadowedContextReg(c, 0x282, hwlFixedPointSize(width)); }

void hwlSetPointSize(HwlContext* c, float first, float second) {
    hwlWriteShadowedContextReg(c, 0x280, hwlFixedPointSize(first) << 16 | hwlFixedPointSize(second));
}
// Maximum and minimum share 0x281, in the upper and lower half, so each setter leaves the other's
// half alone.
void hwlSetPointSizeMax(HwlContext* c, float size) {
    hwlWriteShadowedContextField(c, 0x281, 0xFFFF0000u, hwlFixedPointSize(size) << 16);
}
void hwlSetPointSizeMin(HwlContext* c, float size) {
    hwlWriteShadowedContextField(c, 0x281, 0xFFFFu, hwlFixedPointSize(size));
}

// Face 0 changes bits 5-7, face 1 bits 8-10 and face 2 both; a mode above 2 counts as 0.
void hwlSetPolygonMode(HwlContext* c, uint32_t face, uint32_t mode) {
    hwlRsOpen(c);
    const uint32_t m = mode < 3 ? mode : 0;
    uint32_t v = hwlShadowContextReg(c, 0x205);
    if (face == 0 || face == 2) v = hwlSetBits(v, 5, 3, m);
    if (face == 1 || face == 2) v = hwlSetBits(v, 8, 3, m);
    hwlEmitShadowedContextReg(c, 0x205, v);
    hwlRsClose(c);
}

// Both register pairs, 0x380/0x381 and 0x382/0x383, get the same scale and offset. The 0x37E word
// follows the context's depth format at the time of the call, so this setter picks up a new
// depthFormatCode only when called again.
void hwlSetPolygonOffset(HwlContext* c, float factor, float units) {
    static const uint32_t kFormat[8] = {0, 0xF1, 0xEA, 0xEA, 0x1F1, 0x1F1, 0x1E9, 0x1E9};
    hwlRsOpen(c);
    const uint32_t scale = hwlFloatBits(factor * 16.0f), offset = hwlFloatBits(units);
    HwlShadowedWrites out(c);
    out.Context(0x383, offset);
    out.Context(0x382, scale);
    out.Context(0x381, offset);
    out.Context(0x380, scale);
    out.Context(0x37E, kFormat[c->depthFormatCode & 7]);
    out.Finish();
    hwlRsClose(c);
}

void hwlSetPolygonOffsetEnable(HwlContext* c, uint32_t front, uint32_t back) {
    hwlWriteShadowedContextField(c, 0x205, 3u << 11, (front & 1) << 11 | (back & 1) << 12);
}

// 0x1B5 also holds bits 1 and 14 of hwlVsSetReg1B5, so the write is limited to bit 0.
void hwlSetShadeModel(HwlContext* c, uint32_t model) { hwlWriteShadowedContextField(c, 0x1B5, 1, model == 0); }

void hwlSetClipPlane(HwlContext* c, uint32_t plane, const float* coefficients) {
    assert(plane < 6 && coefficients && "user clip plane 0-5 with four coefficients");
    // Guards builds where the assertion is compiled out: plane 6 would write past 0x39F, the last
    // register of plane 5.
    if (plane >= 6 || !coefficients) return;
    uint32_t values[4];
    std::memcpy(values, coefficients, sizeof values);
    hwlRsOpen(c);
    hwlEmitShadowedRun(c, REG_CAT_CONTEXT, 0x388 + 4 * plane, 4, values);
    hwlRsClose(c);
}

void hwlSetClipPlaneEnable(HwlContext* c, const uint32_t* mask) {
    hwlWriteShadowedContextField(c, 0x204, 0x3F, mask ? *mask : 0);
}

// The enables are saved so that a later vertex bind can put them back. They go to 0x204, or to
// 0x207 when the bound program writes clip distances, and the other register's six bits are
// cleared: mask 5 with distances gives 0 in 0x204 and 5 in 0x207.
void hwlIxar12SetClipPlaneEnable(HwlContext* c, const uint32_t* mask) {
    hwlRsOpen(c);
    c->clipPlaneEnables = (mask ? *mask : 0) & 0x3F;
    const bool distances = c->vsClipDistances != 0;
    const uint32_t planes = distances ? 0 : c->clipPlaneEnables;
    const uint32_t clipDistances = distances ? c->clipPlaneEnables : 0;
    hwlEmitShadowedContextReg(c, 0x204, hwlSetBits(hwlShadowContextReg(c, 0x204), 0, 6, planes));
    hwlEmitShadowedContextReg(c, 0x207, hwlSetBits(hwlShadowContextReg(c, 0x207), 0, 6, clipDistances));
    hwlRsClose(c);
}

// Each item becomes a block with its copy and a register packet, of which only item 0's packet
// runs. A null items pointer sends no blocks.
void hwlSetScissors(HwlContext* c, uint32_t count, const void* items) {
    hwlRsOpen(c);
    for (uint32_t i = 0; i < count && items; ++i) {
        const void* item = static_cast<const uint8_t*>(items) + i * HWL_SCISSOR_ITEM_BYTES;
        uint32_t* block = openBlock(c, HWL_MARKER_SCISSOR, i, item, HWL_SCISSOR_ITEM_BYTES / 4);
        block[0] = 3 + HWL_SCISSOR_ITEM_BYTES / 4;
        uint32_t words[2];
        hwlPackScissorRect(static_cast<int32_t>(readWord(item, 40)), static_cast<int32_t>(readWord(item, 44)),
                           static_cast<int32_t>(readWord(item, 48)), static_cast<int32_t>(readWord(item, 52)),
                           &words[0], &words[1]);
        appendRun(c, 0x90, 2, words);
        closeBlock(c, block, i);
    }
    hwlRsClose(c);
}

void hwlSetViewports(HwlContext* c, uint32_t count, const void* items, uint32_t* guardBand) {
    hwlRsOpen(c);
    const uint32_t enableWord = guardBand ? guardBand[0] : 0;
    for (uint32_t i = 0; i < count && items; ++i) {
        const void* item = static_cast<const uint8_t*>(items) + i * HWL_VIEWPORT_ITEM_BYTES;
        const float x = readFloat(item, 24), w = readFloat(item, 32);
        float y = readFloat(item, 28), h = readFloat(item, 36);
        const float nearZ = readFloat(item, 40), farZ = readFloat(item, 44);

        uint32_t* block = openBlock(c, HWL_MARKER_VIEWPORT, i, item, HWL_VIEWPORT_ITEM_BYTES / 4);
        block[0] = 3 + HWL_VIEWPORT_ITEM_BYTES / 4;
        const bool noDepth = c->depthClearWord != 0;
        // Scale and centre for each axis: x 0 with width 800 gives 400 and 400, depth range 0-1
        // gives 0.5 and 0.5. A nonzero depthClearWord zeroes both depth terms.
        const uint32_t vp[6] = {hwlFloatBits(w * 0.5f),
                                hwlFloatBits(x + w * 0.5f),
                                hwlFloatBits(h * 0.5f),
                                hwlFloatBits(y + h * 0.5f),
                                hwlFloatBits(noDepth ? 0.0f : (farZ - nearZ) * 0.5f),
                                hwlFloatBits(noDepth ? 0.0f : (farZ + nearZ) * 0.5f)};
        appendRun(c, 0x10F, 6, vp);
        closeBlock(c, block, i);

        float vertical = 1.0f, horizontal = 1.0f;
        // A null guardBand is not read here, since enableWord is then 0; the factors stay at 1.0,
        // as they do for an empty viewport.
        if (enableWord != 0 && w != 0 && h != 0) {
            // Done after the viewport words are built, because those keep the sign of the height.
            // The guard band needs a positive extent: y 600 with height -600 becomes 0 and 600.
            if (h < 0) {
                y += h;
                h = -h;
            }
            horizontal = guardBandAdjust(x, w, hwlBitsFloat(guardBand[1]));
            vertical = guardBandAdjust(y, h, hwlBitsFloat(guardBand[2]));
        }
        block = openBlock(c, HWL_MARKER_GUARD_BAND, i, &enableWord, 1);
        block[0] = 4;
        const uint32_t gb[4] = {hwlFloatBits(vertical), hwlFloatBits(1.0f), hwlFloatBits(horizontal),
                                hwlFloatBits(1.0f)};
        appendRun(c, 0x303, 4, gb);
        closeBlock(c, block, i);
    }
    hwlRsClose(c);
}

void hwlSetCtxReg8C(HwlContext* c, uint32_t flipped) {
    hwlRsOpen(c);
    hwlEmitDirectContextReg(c, 0x8C, flipped ? 0x555AA96Au : 0x55569A59u);
    hwlRsClose(c);
}

// Selector 0 sends a register field; selector 1 sends nothing and stores a word in the context, 1
// for index 0 and 0 for indices 1-3. Other selectors have no effect.
void hwlSetCtxReg302(HwlContext* c, uint32_t selector, uint32_t index) {
    static const uint32_t kSelector0[4] = {0, 1, 2, 3};
    static const uint32_t kSelector1[4] = {1, 0, 0, 0};
    assert(index < 4 && "index 0-3");
    if (index >= 4) return;
    if (selector == 0)
        hwlWriteShadowedContextField(c, 0x302, 3u << 1, kSelector0[index] << 1);
    else if (selector == 1)
        c->colorTargetWord = kSelector1[index];
}

void hwlSetCtxRegs285(HwlContext* c, uint32_t a, uint32_t b, uint32_t cWord) {
    hwlRsOpen(c);
    hwlEmitDirectContextReg(c, 0x285, a & 3);
    hwlEmitDirectContextReg(c, 0x287, cWord);
    hwlEmitDirectContextReg(c, 0x286, b);
    hwlRsClose(c);
}
