// OBEL-class rasteriser, primitive and clip setters, and the clear-word selection the frame-buffer
// sample-state update shares.
#include <bit>
#include <cstring>

#include "hwl/obel/reg_shadow.h"
#include "hwl/obel/render_setters.h"
#include "hwl/obel/render_state.h"

namespace {

// Turns rasteriser, primitive and clip state into register writes in the command buffer. Several
// setters share a register, so each replaces only its own bits in the context's shadow and sends
// the whole word; otherwise one would undo another. Many do this through
// hwlObelWriteShadowedField, while setters with several writes put them between hwlObelOpen and
// hwlObelClose. Register 0x13C7 is tracked in savedRegs[0] instead. Sizes, widths and the offset
// scale use sampleGridSize as it stands at the call.
constexpr uint32_t kRegCull = 0x10AE;
constexpr uint32_t kRegPolygonMode = 0x10A2;
constexpr uint32_t kRegLine = 0x108D;
constexpr uint32_t kRegStipple = 0x108E;
constexpr uint32_t kRegPointSize = 0x1087;
constexpr uint32_t kRegPointLimits = 0x108C;
constexpr uint32_t kRegClipIndex = 0x880;
constexpr uint32_t kRegClipPlane = 0x881;
constexpr uint32_t kRegReg13C7 = 0x13C7;
constexpr uint32_t kRegClearWord = 0x13CA;
constexpr uint32_t kClipPlanes = 6;

// Half the sample grid: the fixed-point steps per pixel of sizes and widths.
float halfGrid(const ObelContext* c) { return static_cast<float>(c->sampleGridSize) / 2.0f; }
// Truncates towards zero: with a grid of 16, 1.5 becomes 12. It goes through int32_t because
// converting a negative float straight to unsigned is undefined; the product must fit int32_t.
uint32_t fixedSize(float v, const ObelContext* c) { return static_cast<uint32_t>(static_cast<int32_t>(v * halfGrid(c))); }
uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

void writeShadowedRun(ObelContext* c, uint32_t first, const uint32_t* values, uint32_t n) {
    HwlCmdBuf* buf = hwlObelOpen(c);
    for (uint32_t i = 0; i < n; ++i) hwlObelShadowWord(c, first + i) = values[i];
    hwlObelPutRegs(buf, first, values, n);
    hwlObelClose(buf);
}

}  // namespace

void hwlObelSetCullFace(HwlContext* context, uint32_t mode) {
    constexpr uint32_t kCull[4] = {1, 2, 3, 0};  // front, back, both, none
    // A mode past the table gives mask 0 and value 0, so neither cull bit changes.
    hwlObelWriteShadowedField(hwlObelContext(context), kRegCull, mode < 4 ? 3 : 0, mode < 4 ? kCull[mode] : 0);
}

void hwlObelSetFrontFace(HwlContext* context, uint32_t winding) {
    hwlObelWriteShadowedField(hwlObelContext(context), kRegCull, 1u << 2, (winding & 1) << 2);
}

void hwlObelSetPolygonMode(HwlContext* context, uint32_t face, uint32_t mode) {
    ObelContext* c = hwlObelContext(context);
    uint32_t& w = hwlObelShadowWord(c, kRegPolygonMode);
    if (face == 0 || face == 2) w = (w & ~(7u << 4)) | (mode & 7) << 4;
    if (face == 1 || face == 2) w = (w & ~(7u << 7)) | (mode & 7) << 7;
    // Tested on the merged word, so the mode set earlier for the other face counts too. With both
    // faces at 2 the word has 0x120 and low bits 0; setting face 0 to 1 then gives 0x111.
    const bool bothFilled = (w >> 4 & 7) == 2 && (w >> 7 & 7) == 2;
    w = (w & ~3u) | (bothFilled ? 0 : 1);
    HwlCmdBuf* buf = hwlObelOpen(c);
    hwlObelPutReg(buf, kRegPolygonMode, w);
    hwlObelClose(buf);
}

void hwlObelSetPolygonOffset(HwlContext* context, float scale, float units) {
    ObelContext* c = hwlObelContext(context);
    // Depth format codes 0 and 1 are the 16-bit formats: one unit is 256 steps there.
    const uint32_t depthFormat = c->savedRegs[1] & 0xF;
    const float unitScale = depthFormat <= 1 ? 256.0f : 4.0f;
    const float grid = static_cast<float>(c->sampleGridSize);
    // The same scale and units pair is sent twice, to four registers in a row. With a grid of 16,
    // scale 1.5 becomes 24.0; units 2 become 512.0 for a 16-bit depth format and 8.0 for the
    // others.
    const uint32_t values[4] = {bitsOf(scale * grid), bitsOf(units * unitScale), bitsOf(scale * grid),
                                bitsOf(units * unitScale)};
    HwlCmdBuf* buf = hwlObelOpen(c);
    hwlObelPutRegs(buf, 0x10A9, values, 4);
    hwlObelClose(buf);
}

void hwlObelSetPolygonOffsetEnable(HwlContext* context, uint32_t front, uint32_t back) {
    hwlObelWriteShadowedField(hwlObelContext(context), 0x10AD, 3, (front & 1) | (back & 1) << 1);
}

void hwlObelSetLineWidth(HwlContext* context, float width) {
    ObelContext* c = hwlObelContext(context);
    hwlObelWriteShadowedField(c, kRegLine, 0xFFFF, fixedSize(width, c));
}

void hwlObelSetLineMode(HwlContext* context, uint32_t mode) {
    hwlObelWriteShadowedField(hwlObelContext(context), kRegLine, 3u << 16, (mode ? 3u : 2u) << 16);
}

void hwlObelSetLineStipple(HwlContext* context, uint32_t repeat, uint32_t) {
    ObelContext* c = hwlObelContext(context);
    // The added 1 keeps the divisor from being zero through repeat and makes 0-255 mean 1-256.
    // Grid 16 and repeat 0 give 1/256.
    const float step = 1.0f / (static_cast<float>(c->sampleGridSize) * 16.0f * static_cast<float>((repeat & 0xFF) + 1));
    // The two lowest bits of the float are given up, as they hold the stipple mode in the same
    // register.
    hwlObelWriteShadowedField(c, kRegStipple, ~3u, bitsOf(step));
}

void hwlObelSetLineStippleMode(HwlContext* context, uint32_t mode) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelOpen(c);
    hwlObelPutReg(buf, kRegStipple, hwlObelUpdateShadow(c, kRegStipple, 3, mode));
    hwlObelPutReg(buf, 0x1098, 0);  // restarts the pattern
    hwlObelClose(buf);
}

void hwlObelSetPointSize(HwlContext* context, float first, float second) {
    ObelContext* c = hwlObelContext(context);
    // The second size is cut to 16 bits so that it cannot spill into the first. With a grid of 16,
    // sizes 2.0 and 3.0 give 0x00100018.
    hwlObelWriteShadowedField(c, kRegPointSize, 0xFFFFFFFF, fixedSize(first, c) << 16 | (fixedSize(second, c) & 0xFFFF));
}

void hwlObelSetPointSizeMax(HwlContext* context, float size) {
    ObelContext* c = hwlObelContext(context);
    // The maximum has the upper half of the register and the minimum the lower, so each setter
    // masks only its own half.
    hwlObelWriteShadowedField(c, kRegPointLimits, 0xFFFF0000, fixedSize(size, c) << 16);
}

void hwlObelSetPointSizeMin(HwlContext* context, float size) {
    ObelContext* c = hwlObelContext(context);
    hwlObelWriteShadowedField(c, kRegPointLimits, 0xFFFF, fixedSize(size, c));
}

void hwlObelSetPointCoordRanges(HwlContext* context, float s0, float t0, float s1, float t1) {
    const uint32_t values[4] = {bitsOf(s0), bitsOf(t0), bitsOf(s1), bitsOf(t1)};
    writeShadowedRun(hwlObelContext(context), 0x1080, values, 4);
}

void hwlObelSetTexCoordRange(HwlContext* context, float first, float second) {
    const uint32_t values[2] = {bitsOf(first), bitsOf(second)};
    writeShadowedRun(hwlObelContext(context), 0x1099, values, 2);
}

void hwlObelSetLogicOp(HwlContext* context, uint32_t index) {
    // Index 0 is off; index i names operation i - 1, whose 4-bit number the register takes reversed.
    const uint32_t enable = index != 0 ? 1 : 0;
    // Index 0 wraps to 15 here, which does no harm because code is forced to 0 when the operation
    // is off. Index 2 is operation 1, reversed to 8, and the fields become 0x804.
    const uint32_t op = (index - 1) & 0xF;
    const uint32_t code = enable ? (op & 1) << 3 | (op & 2) << 1 | (op & 4) >> 1 | (op & 8) >> 3 : 0;
    hwlObelWriteShadowedField(hwlObelContext(context), 0x1386, 1u << 2 | 0xFu << 8, enable << 2 | code << 8);
}

void hwlObelSetClipPlane(HwlContext* context, uint32_t plane, const float* coefficients) {
    // The shadow and the register block hold six planes: a later plane would store past them.
    if (plane >= kClipPlanes) return;
    ObelContext* c = hwlObelContext(context);
    uint32_t values[4];
    std::memcpy(values, coefficients, sizeof values);
    // Stored by position in the block, not by register number, since every plane's values are sent
    // starting at the same register. Plane 2 takes words 8-11 of the 24.
    std::memcpy(c->shadowCopy + hwlObelRegShadow.block881 + 4 * plane, values, sizeof values);
    HwlCmdBuf* buf = hwlObelOpen(c);
    // Sent before the coefficients: this index is all that tells one plane's values from
    // another's.
    hwlObelPutReg(buf, kRegClipIndex, c->vertexConstants[2] + plane);
    hwlObelPutRegs(buf, kRegClipPlane, values, 4, true);
    hwlObelClose(buf);
}

void hwlObelSetClipPlaneEnable(HwlContext* context, const uint32_t* mask) {
    hwlObelWriteShadowedField(hwlObelContext(context), 0x887, 0xFFFFFFFF, *mask & 0x3F);
}

void hwlObelApplyClearWordSelect(ObelContext* c, uint32_t* reg13C7, HwlCmdBuf* buf, uint32_t* shadow13CA) {
    const uint32_t flag = c->clearWordSelect != 0 ? 1 : 0;
    const uint32_t picked = c->reg13CAValues[flag];
    // The two registers are checked separately, because the prepared 0x13CA value can differ from
    // the shadow even when the flag bit already matches. The caller must have the command buffer
    // open.
    if ((*reg13C7 >> 5 & 1) != flag) {
        *reg13C7 = (*reg13C7 & ~(1u << 5)) | flag << 5;
        // Needed when the caller passes a copy of its own; hwlObelSelectClearWord passes
        // savedRegs[0] itself.
        c->savedRegs[0] = *reg13C7;
        hwlObelPutReg(buf, kRegReg13C7, *reg13C7);
    }
    if (*shadow13CA != picked) {
        *shadow13CA = picked;
        hwlObelPutReg(buf, kRegClearWord, picked);
    }
}

void hwlObelSelectClearWord(HwlContext* context, uint32_t flag) {
    ObelContext* c = hwlObelContext(context);
    // Stored first, since the shared routine reads the flag from the context.
    c->clearWordSelect = flag;
    HwlCmdBuf* buf = hwlObelOpen(c);
    hwlObelApplyClearWordSelect(c, &c->savedRegs[0], buf, &hwlObelShadowWord(c, kRegClearWord));
    hwlObelClose(buf);
}

void hwlObelSetReg13C7Mode(HwlContext* context, uint32_t a, uint32_t b, uint32_t cc) {
    ObelContext* c = hwlObelContext(context);
    uint32_t v = c->savedRegs[0];
    v = (v & ~1u) | (b & 1);
    v = (v & ~2u) | ((cc & 1) == 0 ? 2u : 0u);
    // Bit 8 tests the whole of a, b and cc, while bits 0 and 1 use only low bits. Starting from 0,
    // a = 0, b = 1, cc = 0 gives 0x103. Bit 5, the clear-word flag, is kept.
    v = (v & ~(1u << 8)) | (b != 0 && a == 0 && cc != 1 ? 1u << 8 : 0u);
    HwlCmdBuf* buf = hwlObelOpen(c);
    if (v != c->savedRegs[0]) {
        c->savedRegs[0] = v;
        hwlObelPutReg(buf, kRegReg13C7, v);
    }
    hwlObelPutReg(buf, 0x10E9, (a & 1) | ((cc & 1) == 0 ? 2u : 0u));
    hwlObelClose(buf);
}

void hwlObelLoadReg1044Table(HwlContext* context, const float* f) {
    ObelContext* c = hwlObelContext(context);
    // Eleven bits with nine for the fraction, negative values in two's complement: 0.5 becomes
    // 0x100 and -0.5 becomes 0x700.
    auto fixed = [](float v) { return static_cast<uint32_t>(static_cast<int32_t>(v * 512.0f)) & 0x7FF; };
    HwlCmdBuf* buf = hwlObelOpen(c);
    uint32_t word = 0;
    for (uint32_t set = 0; set < 2; ++set)
        for (uint32_t e = 0; e < 9; ++e)
            for (uint32_t pair = 0; pair < 2; ++pair) {
                // Reads eight floats in all, four per set; the nine entries of a set receive the
                // same four.
                const float* v = f + 4 * set + 2 * pair;
                // Each word carries its own table position in bits 22-27, so 36 writes to one
                // register fill different places.
                word = set << 27 | e << 23 | pair << 22 | fixed(v[0]) << 11 | fixed(v[1]);
                hwlObelPutReg(buf, 0x1044, word);
            }
    // One shadow word can hold only the last of the 36 writes: set 1, entry 8, pair 1.
    hwlObelShadowWord(c, 0x1044) = word;
    hwlObelClose(buf);
}

void hwlObelSetContextParam0(HwlContext* context, uint32_t value) {
    // Only stores the value in the context; no register is written here.
    hwlObelContext(context)->chipBlock[0] = value;
}

void hwlObelSetCtxReg302(HwlContext* context, uint32_t selector, uint32_t index) {
    const uint32_t v = (index & 3) != 0 ? 1 : 0;  // 0 -> 0; 1, 2, 3 -> 1
    // Selector 1 uses bits 2-3 and selector 0 bits 0-1: selector 1 with index 3 gives mask 0xC and
    // value 4.
    const uint32_t shift = selector == 1 ? 2 : 0;
    hwlObelWriteShadowedField(hwlObelContext(context), 0x10A3, selector <= 1 ? 3u << shift : 0, v << shift);
}
