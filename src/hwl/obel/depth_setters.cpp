// OBEL-class depth, stencil, alpha-test, blend-enable and shading setters.
#include "hwl/obel/fb_records.h"
#include "hwl/obel/render_setters.h"
#include "hwl/obel/render_state.h"
#include "hwl/obel/surface_entries.h"
#include "hwl/select.h"

namespace {

// The three enable setters below own bits 0, 1 and 2 of this register and go through the shadow,
// so each leaves the other two as they were.
constexpr uint32_t kRegDepthControl = 0x13C0;
constexpr uint32_t kRegDepthStencil = 0x13C1;
constexpr uint32_t kRegStencilRef = 0x13C2;
constexpr uint32_t kRegAlphaControl = 0x12F5;
constexpr uint32_t kRegShaderDepth = 0x13C5;

// The service layer's compare function (0 never .. 7 always) as the hardware codes it.
constexpr uint32_t kCompareCode[8] = {0, 1, 3, 2, 5, 6, 4, 7};

// Register 0x13C1 is shared by three setters: bits 0-2 depth compare, 3-5 front compare, 6-14
// front operations, 15-17 back compare and 18-26 back operations. The fields do not overlap, so
// the setters can be called in any order.
constexpr uint32_t kFrontCompareShift = 3, kBackCompareShift = 15;
constexpr uint32_t kFrontOpShift = 6, kBackOpShift = 18;

constexpr uint32_t kAlphaTestBit = 1u << 11, kAlphaToMaskBit = 1u << 16, kManySamplesBit = 1u << 17;

// Only the low three bits count, so a value past 7 wraps instead of reading beyond the table: 9 is
// coded like 1.
uint32_t compareCode(uint32_t func) { return kCompareCode[func & 7]; }

// The blend colour clamped and in the channel order of the bound colour target's format: x0-x3 are
// then red, green, blue and alpha as the registers take them.
const ObelSurfaceFormatInfo* swizzleForTarget(const ObelContext* c, float* x) {
    // A colour target must have been bound first, because an unwritten context word holds
    // 0xDEADBEEF and would index far outside the table.
    assert(c->firstTargetFormat < OBEL_FORMAT_COUNT && "the bound colour format indexes the format table");
    const ObelSurfaceFormatInfo* f = &c->formatTable[c->firstTargetFormat];
    hwlObelSwizzleColor(x, f);
    return f;
}

// The fraction is dropped unless a bias is given: 0.5 * 255 gives 127, while 0.5 * 1023 with bias
// 0.5 gives 512.
uint32_t truncated(float v, float scale, float bias = 0.0f) { return static_cast<uint32_t>(static_cast<int32_t>(v * scale + bias)); }

// The three bits of 0x12F5 both alpha entries rebuild; bit 17 marks a target of more than 4 samples.
void writeAlphaControl(ObelContext* c, uint32_t alphaTest, uint32_t alphaToMask) {
    // The sample count is compared as a signed number, so the 0xDEADBEEF of a word not yet written
    // is negative and leaves bit 17 clear.
    const uint32_t bits = (alphaTest ? kAlphaTestBit : 0) | (alphaToMask ? kAlphaToMaskBit : 0) |
                          (static_cast<int32_t>(c->targetSampleCount) > 4 ? kManySamplesBit : 0);
    hwlObelWriteShadowedField(c, kRegAlphaControl, kAlphaTestBit | kAlphaToMaskBit | kManySamplesBit, bits);
}

}  // namespace

void hwlObelEnableStencilTest(HwlContext* context, uint32_t enable) {
    hwlObelWriteShadowedField(hwlObelContext(context), kRegDepthControl, 1u << 0, enable << 0);
}

void hwlObelEnableDepthTest(HwlContext* context, uint32_t enable) {
    hwlObelWriteShadowedField(hwlObelContext(context), kRegDepthControl, 1u << 1, enable << 1);
}

void hwlObelEnableDepthWrite(HwlContext* context, uint32_t enable) {
    hwlObelWriteShadowedField(hwlObelContext(context), kRegDepthControl, 1u << 2, enable << 2);
}

void hwlObelSetDepthFunc(HwlContext* context, uint32_t func) {
    hwlObelWriteShadowedField(hwlObelContext(context), kRegDepthStencil, 7, compareCode(func));
}

void hwlObelSetStencilFunc(HwlContext* context, uint32_t face, uint32_t func, uint32_t reference, uint32_t mask) {
    ObelContext* c = hwlObelContext(context);
    const uint32_t code = compareCode(func);
    // Face 0 is front, 1 is back and 2 is both. With another value the mask stays 0 and no compare
    // field is selected.
    uint32_t fieldMask = 0;
    if (face == 0 || face == 2) fieldMask |= 7u << kFrontCompareShift;
    if (face == 1 || face == 2) fieldMask |= 7u << kBackCompareShift;
    HwlCmdBuf* buf = hwlObelOpen(c);
    // The code is placed at both positions and fieldMask decides which one counts. For func 3 the
    // code is 2, giving 0x10 for the front and 0x10000 for the back.
    hwlObelPutReg(buf, kRegDepthStencil,
                  hwlObelUpdateShadow(c, kRegDepthStencil, fieldMask,
                                      code << kFrontCompareShift | code << kBackCompareShift));
    // Reference and compare mask are written whatever the face is, as there is one pair for both.
    // The field ends at bit 15, which keeps the write mask in bits 16-23.
    hwlObelPutReg(buf, kRegStencilRef, hwlObelUpdateShadow(c, kRegStencilRef, 0xFFFF, (mask & 0xFF) << 8 | (reference & 0xFF)));
    hwlObelClose(buf);
}

void hwlObelSetStencilWriteMask(HwlContext* context, uint32_t mask, uint32_t) {
    hwlObelWriteShadowedField(hwlObelContext(context), kRegStencilRef, 0xFFu << 16, (mask & 0xFF) << 16);
}

void hwlObelSetStencilOp(HwlContext* context, uint32_t face, uint32_t stencilFail, uint32_t depthFail,
                         uint32_t depthPass) {
    // Per face, from the lowest field: stencil fail, depth pass, depth fail.
    const uint32_t ops = (stencilFail & 7) | (depthPass & 7) << 3 | (depthFail & 7) << 6;
    // The parameters come in a different order from the fields. Stencil fail 1, depth fail 2 and
    // depth pass 3 pack to 0x99, which is 0x2640 once shifted to the front field.
    uint32_t mask = 0, bits = 0;
    if (face == 0 || face == 2) {
        mask |= 0x1FFu << kFrontOpShift;
        bits |= ops << kFrontOpShift;
    }
    if (face == 1 || face == 2) {
        mask |= 0x1FFu << kBackOpShift;
        bits |= ops << kBackOpShift;
    }
    hwlObelWriteShadowedField(hwlObelContext(context), kRegDepthStencil, mask, bits);
}

void hwlObelEnableAlphaTest(HwlContext* context, uint32_t enable) {
    ObelContext* c = hwlObelContext(context);
    // The request is kept in the context because bit 11 is also set for alpha-to-mask, so the
    // register alone cannot tell whether the alpha test itself was asked for.
    c->alphaTestEnable = enable;
    const bool toMask = (hwlObelShadowWord(c, kRegAlphaControl) & kAlphaToMaskBit) != 0;
    // Bit 11 stays set while alpha-to-mask is on, even when the alpha test is being disabled.
    writeAlphaControl(c, toMask || (enable & 1), toMask);
}

void hwlObelSetAlphaToMask(HwlContext* context, uint32_t enable) {
    ObelContext* c = hwlObelContext(context);
    // Turning alpha-to-mask off falls back to the stored alpha test state: bit 11 is cleared with
    // bit 16 if the test is off and stays set if it is on.
    writeAlphaControl(c, enable == 1 || (c->alphaTestEnable & 1), enable & 1);
}

void hwlObelEnableBlend(HwlContext* context, uint32_t enable) {
    hwlObelWriteShadowedField(hwlObelContext(context), 0x1381, 3, (enable & 1) ? 3 : 0);
}

void hwlObelSetBlendColor(HwlContext* context, float red, float green, float blue, float alpha) {
    ObelContext* c = hwlObelContext(context);
    float x[4] = {red, green, blue, alpha};
    swizzleForTarget(c, x);
    // Packs alpha, red, green and blue from the top byte down. Swizzled values of red 1, green
    // 0.5, blue 0 and alpha 1 give 0xFFFF7F00.
    const uint32_t word = truncated(x[3], 255.0f) << 24 | truncated(x[0], 255.0f) << 16 | truncated(x[1], 255.0f) << 8 |
                          truncated(x[2], 255.0f);
    hwlObelWriteShadowedField(c, 0x1384, 0xFFFFFFFF, word);
}

void hwlObelSetBlendColorB(HwlContext* context, float red, float green, float blue, float alpha) {
    ObelContext* c = hwlObelContext(context);
    float x[4] = {red, green, blue, alpha};
    const ObelSurfaceFormatInfo* f = swizzleForTarget(c, x);
    // Floating-point targets take half floats, the others 10-bit fixed point.
    const bool floating = f->codeD >= 16 && f->codeD <= 18;
    uint32_t ch[4];
    // The fixed-point path rounds to nearest through its bias of 0.5. The final mask keeps each
    // channel within its half of a register word.
    for (int i = 0; i < 4; ++i) ch[i] = (floating ? hwlObelHalfFloat(x[i]) : truncated(x[i], 1023.0f, 0.5f)) & 0xFFFF;
    HwlCmdBuf* buf = hwlObelOpen(c);
    // Alpha and red share the first register, green and blue the second, with the first named in
    // the upper half. Both go into one group.
    hwlObelPutReg(buf, 0x13BE, hwlObelUpdateShadow(c, 0x13BE, 0xFFFFFFFF, ch[3] << 16 | ch[0]));
    hwlObelPutReg(buf, 0x13BF, hwlObelUpdateShadow(c, 0x13BF, 0xFFFFFFFF, ch[1] << 16 | ch[2]));
    hwlObelClose(buf);
}

void hwlObelSetShadeModel(HwlContext* context, uint32_t model) {
    hwlObelWriteShadowedField(hwlObelContext(context), 0x109E, 0xFFFFFFFF, (model & 1) ? 0x3AAAA : 0x35555);
}

void hwlObelSetShadeModelB(HwlContext* context, uint32_t model) {
    HwlCmdBuf* buf = hwlObelOpen(hwlObelContext(context));
    hwlObelPutReg(buf, 0x1096, (model & 1) ? 0x2AAAAA : 0x155555);
    // Runs inside the open group, so the write of 0x109E belongs to the same group as that of
    // 0x1096.
    hwlObelSetShadeModel(context, model);
    hwlObelClose(buf);
}

void hwlObelSetShaderDepthControl(HwlContext* context, uint32_t value, uint32_t) {
    // The selection's switch is taken once per process.
    static bool read = false;
    static uint32_t permit = 0;
    if (!read) {
        // Later changes to hwlObelSelectionWords[0] have no effect once the first call has read
        // it, for any context in the process. When its bit 0 is clear, v is 0 whatever the caller
        // asks for.
        permit = hwlObelSelectionWords[0];
        read = true;
    }
    ObelContext* c = hwlObelContext(context);
    const uint32_t v = value & 1 & permit;
    HwlCmdBuf* buf = hwlObelOpen(c);
    // Replaces the whole shadow word, not just one field, so the shadow matches the value sent
    // below.
    hwlObelShadowWord(c, kRegShaderDepth) = v;
    hwlObelPutReg(buf, kRegShaderDepth, v);
    hwlObelPutReg(buf, kRegShaderDepth, v);
    hwlObelClose(buf);
}

void hwlObelSetCtxReg8C(HwlContext* context, uint32_t flag) {
    HwlCmdBuf* buf = hwlObelOpen(hwlObelContext(context));
    hwlObelPutReg(buf, 0x10EA, flag ? 0x2DA49525 : 0x3562A546);
    hwlObelClose(buf);
}

void hwlObelRefreshPixelControl(HwlContext* context) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelOpen(c);
    hwlObelPutReg(buf, 0x5C8, 0x20000);
    hwlObelPutReg(buf, 0x12F9, 1);
    // Sends the value stored in the context, so pixelControl must have been set before; a context
    // word not yet written holds 0xDEADBEEF.
    hwlObelPutReg(buf, 0x1180, c->pixelControl);
    hwlObelClose(buf);
}
