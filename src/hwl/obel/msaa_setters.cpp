// OBEL-class multisampling, sample coverage, scissors, viewports and the guard band. None of these
// registers is kept in the shadow stream; scissors and viewports go behind patch placeholders so that
// a prepared stream can recompute them at submission.
#include <algorithm>
#include <bit>
#include <cstring>

#include "hwl/obel/render_setters.h"
#include "hwl/obel/render_state.h"

namespace {

// Turns multisample, scissor and viewport state into register writes. The multisample setters
// first store their values in the context, then open the command buffer, emit and close it,
// because the emit helpers read the context and not the arguments. Sample mask and positions
// depend on several fields at once (enable flags, target sample count, stored rows), so any setter
// that changes one re-emits the combined result. Scissors and viewports instead go item by item:
// placeholder, register run, then the finish call that records the lengths.
constexpr uint32_t kRegSamplePositions = 0x1004;  // and 0x1005
constexpr uint32_t kRegSampleMask = 0x10FA;
constexpr uint32_t kRegScissor = 0x10F8;  // and 0x10F9
constexpr uint32_t kRegViewport = 0x766;  // 0x766-0x76B
constexpr uint32_t kRegGuardBand = 0x888; // 0x888-0x88B
// Every 4-bit field holds 6, half of a 12-step grid, in the field layout that
// hwlObelSetSamplePositions packs.
constexpr uint32_t kDefaultPositions[2] = {0x66666666, 0x06666666};
constexpr uint32_t kScissorItemWords = 20;
constexpr uint32_t kViewportItemWords = 13;
// Words each item writes: its placeholder (four words and the item) and what follows it.
constexpr uint32_t kScissorStreamWords = 4 + kScissorItemWords + 3;              // 27: the register pair
// The terms follow the emit order: placeholder with the 13-word item (17), header and six viewport
// registers (7), the single register (2), placeholder with the one flag word (5), header and four
// guard-band registers (5). Change this sum whenever hwlObelSetViewports writes more.
constexpr uint32_t kViewportStreamWords = 4 + kViewportItemWords + 7 + 2 + 5 + 5;  // 36: viewport, 0x8A1, guard band
constexpr uint32_t kFloatOne = 0x3F800000;
constexpr uint32_t kMaxCoordinate = 4095;

uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }
bool isLater(const ObelContext* c) { return c->chipType >= 9 && c->chipType <= 12; }

// Sets the low n bits in each of four 6-bit pixel groups, so n must not exceed 6. Four samples
// give 0xF per group and 0x3CF3CF in all; with multisampling off, one sample or suppression, all
// 24 bits are set.
uint32_t defaultSampleMask(const ObelContext* c, uint32_t suppress) {
    const uint32_t n = c->targetSampleCount;
    if (!c->multisampleEnable || n == 1 || suppress) return 0xFFFFFF;
    const uint32_t m = (1u << n) - 1;
    return m | m << 6 | m << 12 | m << 18;
}

// Row 0 of both sample groups for the sample count, or each GPU's rows; the defaults when off.
void emitPositions(ObelContext* c, HwlCmdBuf* buf) {
    const uint32_t n = c->targetSampleCount;
    if (!c->multisampleEnable) {
        hwlObelPutRegs(buf, kRegSamplePositions, kDefaultPositions, 2);
    } else if (c->sampleDeviceMode == 4 && n > 1) {
        hwlObelEmitDeviceSamplePositions(c);
    } else {
        // The first seven rows, indexed directly by sample count, are shared by all GPUs; the
        // per-device rows start at 7.
        const uint32_t row0[2] = {c->sampleWords1[n], c->sampleWords2[n]};
        hwlObelPutRegs(buf, kRegSamplePositions, row0, 2);
    }
}

// A coordinate in grid steps, in the 4 bits of a position field.
uint32_t gridStep(float v, uint32_t grid) { return static_cast<uint32_t>(static_cast<int32_t>(v * grid)) & 0xF; }

}  // namespace

// Writes to the current command buffer without opening it, so the caller must hold it open. An
// enabled coverage mask wins; suppressDefault matters only when coverage is off.
void hwlObelEmitSampleMask(ObelContext* c, uint32_t suppressDefault) {
    hwlObelPutReg(c->cmdBuf, kRegSampleMask, c->sampleCoverageEnable ? c->coverageMask : defaultSampleMask(c, suppressDefault));
}

void hwlObelEmitDeviceSamplePositions(ObelContext* c) {
    const uint32_t n = c->targetSampleCount;
    for (uint32_t device = 1; device <= 2; ++device) {
        // Each device has seven rows after the shared ones: device 2 with four samples reads row
        // 18. The predicate lets each GPU take only its own pair.
        const uint32_t at = device * 7 + n;
        hwlObelPutPredicatedReg(c->cmdBuf, device, kRegSamplePositions, c->sampleWords1[at]);
        hwlObelPutPredicatedReg(c->cmdBuf, device, kRegSamplePositions + 1, c->sampleWords2[at]);
    }
}

void hwlObelSetMultisampleMode(HwlContext* context, uint32_t enable) {
    ObelContext* c = hwlObelContext(context);
    c->multisampleEnable = enable;
    HwlCmdBuf* buf = hwlObelOpen(c);
    emitPositions(c, buf);
    hwlObelClose(buf);
}

void hwlObelSetSampleCoverage(HwlContext* context, float coverage, uint32_t invert) {
    ObelContext* c = hwlObelContext(context);
    const uint32_t n = c->targetSampleCount;
    // Inversion flips only the n bits in use: with four samples, a group covering three (0x7)
    // becomes 0x8.
    const uint32_t inv = invert ? (1u << n) - 1 : 0;
    // Covered samples over the four pixels of a quad; the remainder goes to pixels 0, 2 and 1.
    const auto t = static_cast<uint32_t>(static_cast<int32_t>(n * static_cast<double>(coverage) * 4.0 + 0.5));
    // With four samples and coverage 0.6, t is 10, so h is 2 and g is 2: the groups get 3, 2, 3
    // and 2 samples from pixel 0 up, ten in total, and the mask is 0xC70C7.
    const uint32_t h = t >> 2, g = t & 3;
    auto group = [&](uint32_t samples) { return (inv ^ ((1u << samples) - 1)) & 0x3F; };
    c->coverageMask = group(h) << 18 | group(h + (g > 1)) << 12 | group(h + (g > 2)) << 6 | group(h + (g > 0));
    c->coverageValue = bitsOf(coverage);
    c->coverageInvert = invert;
    HwlCmdBuf* buf = hwlObelOpen(c);
    // While coverage is disabled this still emits the default mask; the stored one takes effect
    // once hwlObelSetSampleMask enables it.
    hwlObelEmitSampleMask(c, 0);
    hwlObelClose(buf);
}

void hwlObelSetSampleMask(HwlContext* context, uint32_t enable) {
    ObelContext* c = hwlObelContext(context);
    c->sampleCoverageEnable = enable;
    HwlCmdBuf* buf = hwlObelOpen(c);
    hwlObelEmitSampleMask(c, 0);
    hwlObelClose(buf);
}

void hwlObelSetSamplePositions(HwlContext* context, uint32_t mode, const float* positions) {
    // Positions read, and the column rebuilt, per mode.
    constexpr uint32_t kCount[6] = {1, 1, 2, 4, 6, 0};
    // Ignored modes change no state and emit nothing. The check also keeps the kCount index in
    // range and k at least 1, which the fill loop's k - 1 relies on.
    if (mode == 0 || mode >= 5) return;
    ObelContext* c = hwlObelContext(context);
    const uint32_t k = kCount[mode];
    float xy[12] = {};
    std::memcpy(xy, positions, 2 * k * sizeof(float));
    for (uint32_t s = k; s < 6; ++s) {  // the last given position fills the rest
        xy[2 * s] = xy[2 * (k - 1)];
        xy[2 * s + 1] = xy[2 * (k - 1) + 1];
    }
    // The minima look only at the k given positions, since the others are copies, and start at
    // 1.0, so they never exceed that.
    float minX = 1.0f, minY = 1.0f;
    for (uint32_t s = 0; s < k; ++s) {
        minX = std::min(minX, xy[2 * s]);
        minY = std::min(minY, xy[2 * s + 1]);
    }
    const uint32_t p = c->sampleGridSize;
    uint32_t f[12];
    for (uint32_t i = 0; i < 12; ++i) f[i] = gridStep(xy[i], p);
    // The lowest nibble is the x of sample 0, then its y, then sample 1. On a 12-step grid, the
    // two positions (0.25, 0.25) and (0.75, 0.75) become steps 3 and 9, giving 0x33999933 here and
    // 0x03999999 in the second word.
    c->sampleWords1[k] = gridStep(minX, p) << 28 | gridStep(minY, p) << 24 | f[5] << 20 | f[4] << 16 | f[3] << 12 |
                         f[2] << 8 | f[1] << 4 | f[0];
    c->sampleWords2[k] = gridStep(std::min(minX, minY), p) << 24 | f[11] << 20 | f[10] << 16 | f[9] << 12 |
                         f[8] << 8 | f[7] << 4 | f[6];
    HwlCmdBuf* buf = hwlObelOpen(c);
    // Only row k was rewritten, but the row emitted is that of the current target sample count, so
    // new positions for another count wait until that count is in use.
    emitPositions(c, buf);
    hwlObelClose(buf);
}

void hwlObelPackScissorRect(const int32_t* rect, const ObelContext* c, uint32_t* topLeft, uint32_t* bottomRight) {
    // An empty rectangle would put its inclusive right or bottom edge before its start. The fixed
    // words place the top left at 8160, 8160 and the bottom right at 16, 16, which encloses no
    // pixel.
    if (rect[2] == 0 || rect[3] == 0) {
        *topLeft = 0x3FC1FE0;
        *bottomRight = 0x20010;
        return;
    }
    const int64_t offset = c->scissorOffset(c);
    // Negative coordinates are raised to 0 before the offset is added, and the cap comes last. The
    // 64-bit type keeps x + w from overflowing. Edges are inclusive: x 10 and width 100 with
    // offset 0 end at 109.
    auto place = [&](int64_t v) {
        return static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(v, 0) + offset, kMaxCoordinate)) & 0x1FFF;
    };
    const int64_t x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    *topLeft = place(y) << 13 | place(x);
    *bottomRight = place(y + h - 1) << 13 | place(x + w - 1);
}

void hwlObelSetScissors(HwlContext* context, uint32_t count, const void* items) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelOpen(c);
    // The caller chooses the count: room for every item first, so all placeholders of the call land
    // in one buffer.
    hwlCmdBufReserve(buf, count * kScissorStreamWords * 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t* item = static_cast<const uint32_t*>(items) + i * kScissorItemWords;
        int32_t rect[4];
        std::memcpy(rect, item + 10, sizeof rect);
        uint32_t words[2];
        hwlObelPackScissorRect(rect, c, &words[0], &words[1]);
        // The placeholder carries the whole item and must directly precede its register pair,
        // because the finish call counts the three words that follow it.
        uint32_t* placeholder = hwlObelPutPlaceholder(buf, OBEL_SCISSOR_MARKER, i, item, kScissorItemWords);
        hwlObelPutRegs(buf, kRegScissor, words, 2);
        hwlObelFinishPlaceholder(placeholder, 3 + kScissorItemWords, 3, i);
    }
    hwlObelClose(buf);
}

void hwlObelGuardBandScale(const float* rect, float* out, const ObelContext* c) {
    float x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    out[0] = out[1] = out[2] = out[3] = 1.0f;
    if (w == 0.0f || h == 0.0f) return;
    // A negative height means the rectangle runs upward: y 600 with height -600 is handled as y 0
    // with height 600.
    if (h < 0.0f) {
        y += h;
        h = -h;
    }
    float limit, maximum;
    if (isLater(c)) {
        limit = 3000.0f;
        maximum = 6000.0f;
    } else if (c->sampleGridSize == 12) {
        limit = 1439.0f;
        maximum = 4020.0f;
    } else {
        limit = 1087.0f;
        maximum = 3007.0f;
    }
    // Takes the smaller room beside the viewport and expresses it in half widths. With grid size
    // 12, x 0 and width 1000, the room is min(3020, 1439), so the scale is (1439 + 500) / 500,
    // about 3.88. Entries 1 and 3 stay at 1.0.
    out[0] = (std::min(maximum - (w + x), limit + x) + w / 2.0f) / (w / 2.0f);
    out[2] = (std::min(maximum - (h + y), limit + y) + h / 2.0f) / (h / 2.0f);
}

void hwlObelSetViewports(HwlContext* context, uint32_t count, const void* items, uint32_t* guardBand) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelOpen(c);
    hwlCmdBufReserve(buf, count * kViewportStreamWords * 4);  // as for the scissors
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t* item = static_cast<const uint32_t*>(items) + i * kViewportItemWords;
        // Word 6 of the item is the address of four floats, read here, so that memory must still
        // be valid during the call.
        const auto* rect = reinterpret_cast<const float*>(static_cast<uintptr_t>(item[6]));
        HwlViewportRect r{rect[0], rect[1], rect[2], rect[3], std::bit_cast<float>(item[10]),
                          std::bit_cast<float>(item[11])};
        float v[6];
        hwlComputeViewportScaleOffset(&r, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        uint32_t words[6];
        for (uint32_t j = 0; j < 6; ++j) words[j] = bitsOf(v[j]);
        uint32_t* placeholder = hwlObelPutPlaceholder(buf, OBEL_VIEWPORT_MARKER, i, item, kViewportItemWords);
        hwlObelPutRegs(buf, kRegViewport, words, 6);
        hwlObelFinishPlaceholder(placeholder, 3 + kViewportItemWords, 7, i);

        // Written after the finish call, so it stays outside the seven words that belong to the
        // viewport placeholder.
        hwlObelPutReg(buf, 0x8A1, 0);

        uint32_t band[4] = {kFloatOne, kFloatOne, kFloatOne, kFloatOne};
        // One flag word governs every item of the call; when it is zero all four factors stay 1.0.
        if (guardBand[0] != 0) {
            float scale[4];
            hwlObelGuardBandScale(rect, scale, c);
            // The registers want the vertical factor first, while hwlObelGuardBandScale answers
            // the horizontal one first, hence the crossed indices.
            band[0] = bitsOf(scale[2]);  // vertical first
            band[2] = bitsOf(scale[0]);
        }
        placeholder = hwlObelPutPlaceholder(buf, OBEL_GUARD_BAND_MARKER, i, guardBand, 1);
        hwlObelPutRegs(buf, kRegGuardBand, band, 4);
        hwlObelFinishPlaceholder(placeholder, 4, 5, i);
    }
    hwlObelClose(buf);
}
