// Variant Y's forms of the depth, shader-depth, colour-mask and sample-position entries, and the fills
// of the render-state entries of both IXAR-class variants.
#include "hwl/ixar/render_state_ixar12.h"

#include "hwl/func_table.h"
#include "hwl/ixar/layer_switches.h"
#include "hwl/ixar/msaa_setters.h"
#include "hwl/ixar/raster_setters.h"
#include "hwl/ixar/render_state_setters.h"
#include "hwl/ixar/shader_unit_setters.h"
#include "kmd/chip_type.h"

namespace {

bool isChip192122(uint32_t chip) { return chip == CHIP_IXAR_2A || chip == CHIP_IXAR_2B || chip == CHIP_IXAR_2C; }

void coupledFollowUp(HwlContext* c) { hwlIxar12EmitShaderDepthControl(c, hwlShaderDepthRemap(c, c->shaderDepthCtl)); }

void shaderDepthControl(HwlContext* c, uint32_t permit, uint32_t kind, bool kindRule) {
    hwlRsOpen(c);
    uint32_t& image = c->shaderDepthCtl;
    image = hwlSetBits(image, 4, 2, c->zOrderRequest);
    if (permit) {
        if ((c->depthRequested & 5) && hwlShadowContextReg(c, 0x8E) == 0 && !isChip192122(c->chipType))
            image = hwlSetBits(image, 4, 2, 0);
        if (kindRule) {
            const uint32_t r205 = hwlShadowContextReg(c, 0x205);
            if ((kind >= 1 && kind <= 3) || (hwlBits(r205, 5, 3) == 1 && hwlBits(r205, 8, 3) == 1))
                image = hwlSetBits(image, 4, 2, 2);
        }
    }
    hwlIxar12EmitShaderDepthControl(c, hwlShaderDepthRemap(c, image));
    hwlRsClose(c);
}

void colorWriteMask(HwlContext* c, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha, bool killTest) {
    hwlRsOpen(c);
    const uint32_t m = (red & 1) | (green & 1) << 1 | (blue & 1) << 2 | (alpha & 1) << 3;
    const uint32_t bit7 = m == 0 && c->maskedKillFlag == 1 ? 1 : 0;
    uint32_t r202 = hwlShadowContextReg(c, 0x202);
    // Variant Y encodes "no colour output" as mode 1.
    if (m == 0 && (!killTest || c->psKillsPixels == 0)) {
        r202 = hwlSetBits(r202, 4, 3, 1);
        hwlEmitShadowedContextReg(c, 0x202, r202);
    } else if (hwlBits(r202, 4, 3) == 1) {
        r202 = hwlSetBits(r202, 4, 3, 0);
        hwlEmitShadowedContextReg(c, 0x202, r202);
    }
    c->depthStateBits = hwlSetBits(c->depthStateBits, 3, 1, hwlBits(r202, 4, 3) != 1);
    hwlUpdateCtxReg344Bit8(c);
    hwlEmitShadowedContextReg(c, 0x8E, m * 0x11111111u);
    // On top of what the 0x344 bit-8 update left: only bit 7 changes here.
    hwlEmitShadowedContextReg(c, 0x344, hwlSetBits(hwlShadowContextReg(c, 0x344), 7, 1, bit7));
    hwlResolveAlphaTest(c);
    hwlRsClose(c);
}

}  // namespace

void hwlIxar12EmitShaderDepthControl(HwlContext* c, uint32_t v) {
    hwlRsOpen(c);
    const uint32_t order = hwlBits(v, 4, 2);
    if (hwlFlagProgramsD && order == 2) {  // set by the start-up for chip types 21 and 22
        hwlEmitEvent(c, 0x16);
        hwlEmitIdleWait(c);
    } else if (order != c->zOrderWritten) {
        hwlEmitIdleWait(c);
    }
    hwlEmitDirectContextReg(c, 0x203, v);
    c->zOrderWritten = order;
    hwlRsClose(c);
}

void hwlIxar12SetDepthFuncCoupled(HwlContext* c, uint32_t func) {
    hwlRsOpen(c);
    const uint32_t f = hwlCompareFuncTable[func < HWL_COMPARE_FUNC_COUNT ? func : 0];
    c->depthRequested = hwlSetBits(c->depthRequested, 4, 3, f);
    hwlCommitDepthStencil(c);
    coupledFollowUp(c);
    hwlResolveAlphaTest(c);
    hwlRsClose(c);
}

void hwlIxar12EnableDepthWriteCoupled(HwlContext* c, uint32_t enable) {
    hwlRsOpen(c);
    c->depthRequested = hwlSetBits(c->depthRequested, 2, 1, enable & 1);
    hwlCommitDepthStencil(c);
    coupledFollowUp(c);
    hwlResolveAlphaTest(c);
    hwlRsClose(c);
}

void hwlIxar12SetShaderDepthControl(HwlContext* c, uint32_t permit, uint32_t kind) {
    shaderDepthControl(c, permit, kind, true);
}
void hwlIxar12SetShaderDepthControlReduced(HwlContext* c, uint32_t permit, uint32_t kind) {
    shaderDepthControl(c, permit, kind, false);
}

void hwlIxar12SetColorWriteMaskKillTest(HwlContext* c, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    colorWriteMask(c, red, green, blue, alpha, true);
}
void hwlIxar12SetColorWriteMask(HwlContext* c, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    colorWriteMask(c, red, green, blue, alpha, false);
}

void hwlIxar12SetSamplePositions(HwlContext* c, uint32_t patternCode, const float* positions) {
    if (!positions) return;
    const uint32_t count = patternCode == 2 ? 4 : patternCode == 3 ? 8 : patternCode == 5 ? 16 : 0;
    hwlRsOpen(c);
    if (count != 0) {
        uint32_t words[2] = {0, 0};
        for (uint32_t i = 0; i < count; ++i) words[i / 8] |= hwlSampleCoord(positions[i]) << (4 * (i % 8));
        hwlEmitIdleWait(c);
        if (count == 16)
            hwlEmitShadowedRun(c, REG_CAT_CONTEXT, 0x307, 2, words);
        else
            hwlEmitShadowedContextReg(c, 0x307, words[0]);
    }
    hwlRsClose(c);
}

// --- Fills ---

namespace {

void fillShared(HwlRenderStateFuncs* f) {
    f->hwlSetAlphaFunc = hwlSetAlphaFunc;
    f->hwlSetAaMask = hwlSetAaMask;
    f->hwlEnableAlphaTest = hwlEnableAlphaTest;
    f->hwlSetBlendColor = hwlSetBlendColor;
    f->hwlEnableBlend = hwlEnableBlend;
    f->hwlSetBlendEquation = hwlSetBlendEquation;  // blend register chosen by the context's switch
    f->hwlSetBlendFunc = hwlSetBlendFunc;
    f->hwlSetColorWriteMask = hwlSetColorWriteMask;
    f->hwlSetCullFace = hwlSetCullFace;
    f->hwlSetDepthFunc = hwlSetDepthFunc;
    f->hwlEnableDepthWrite = hwlEnableDepthWrite;
    f->hwlEnableDepthTest = hwlEnableDepthTest;
    f->hwlSetShaderDepthControl = hwlSetShaderDepthControl;
    f->hwlRenderState13 = hwlNop2;
    f->hwlRenderState14 = hwlNop2;
    f->hwlSetFrontFace = hwlSetFrontFace;
    f->hwlRenderState16 = hwlNop4;
    f->hwlRenderState17 = hwlNop2;
    f->hwlEnableLineStipple = hwlEnableLineStipple;
    f->hwlSetLineStipple = hwlSetLineStipple;
    f->hwlSetLineStippleMode = hwlSetLineStippleMode;
    f->hwlRenderState21 = hwlNop3;
    f->hwlSetLineWidth = hwlSetLineWidth;
    f->hwlSetLogicOp = hwlSetLogicOp;
    f->hwlSetMultisampleMode = hwlSetMultisampleMode;  // register set by chip type
    f->hwlSetPointSize = hwlSetPointSize;
    f->hwlSetPointSizeMax = hwlSetPointSizeMax;
    f->hwlSetPointSizeMin = hwlSetPointSizeMin;
    f->hwlRenderState28 = hwlNop5;
    f->hwlSetPolygonMode = hwlSetPolygonMode;
    f->hwlSetPolygonOffset = hwlSetPolygonOffset;
    f->hwlSetPolygonOffsetEnable = hwlSetPolygonOffsetEnable;
    f->hwlSetAlphaToMask = hwlSetAlphaToMask;
    f->hwlSetSampleCoverage = hwlSetSampleCoverage;
    f->hwlSetSampleMask = hwlSetSampleMask;
    f->hwlSetScissors = hwlSetScissors;
    f->hwlSetShadeModel = hwlSetShadeModel;
    f->hwlSetStencilFunc = hwlSetStencilFunc;
    f->hwlSetStencilWriteMask = hwlSetStencilWriteMask;
    f->hwlSetStencilOp = hwlSetStencilOp;
    f->hwlEnableStencilTest = hwlEnableStencilTest;
    f->hwlSetClipPlane = hwlSetClipPlane;
    f->hwlSetClipPlaneEnable = hwlSetClipPlaneEnable;
    f->hwlSetViewports = hwlSetViewports;
    f->hwlRenderState44 = hwlNop2;
    f->hwlRenderState52 = hwlNop2;
    f->hwlSetSamplePositions = hwlSetSamplePositions;
    f->hwlSetCtxReg8C = hwlSetCtxReg8C;
    f->hwlRenderState55 = hwlNop1;
    f->hwlSetCtxReg302 = hwlSetCtxReg302;
    f->hwlSetConfigReg301 = hwlSetConfigReg301;
    f->hwlSetConfigReg300Bit2 = hwlSetConfigReg300Bit2;
    f->hwlSetColorControlBit3 = hwlSetColorControlBit3;
    f->hwlSetCtxRegs285 = hwlSetCtxRegs285;
    f->hwlSetShaderResourceSplit = hwlSetShaderResourceSplit;
}

}  // namespace

void hwlIxar3FillRenderStateFuncs(HwlRenderStateFuncs* f) { fillShared(f); }

void hwlIxar12FillRenderStateFuncs(HwlRenderStateFuncs* f, uint32_t chipType) {
    fillShared(f);
    if (hwlSwitchPsPicker) {  // cleared by the start-up for chip type 20
        f->hwlSetDepthFunc = hwlIxar12SetDepthFuncCoupled;
        f->hwlEnableDepthWrite = hwlIxar12EnableDepthWriteCoupled;
    }
    f->hwlSetShaderDepthControl = hwlIxar12SetShaderDepthControl;
    f->hwlSetColorWriteMask = hwlIxar12SetColorWriteMaskKillTest;
    f->hwlSetClipPlaneEnable = hwlIxar12SetClipPlaneEnable;
    if (chipType != CHIP_IXAR_1A) f->hwlSetSamplePositions = hwlIxar12SetSamplePositions;
    f->hwlSetCtxReg8C = hwlNop2;
    f->hwlSetShaderResourceSplit = hwlNop2;
}

void hwlIxar2TuneRenderStateFuncs(HwlRenderStateFuncs* f, uint32_t chipType) {
    f->hwlSetDepthFunc = hwlSetDepthFunc;
    f->hwlEnableDepthWrite = hwlEnableDepthWrite;
    f->hwlSetShaderDepthControl =
        chipType == CHIP_IXAR_2A ? hwlIxar12SetShaderDepthControlReduced : hwlIxar12SetShaderDepthControl;
    f->hwlSetColorWriteMask = hwlIxar12SetColorWriteMask;
    f->hwlSetCtxReg8C = hwlSetCtxReg8C;
    f->hwlSetShaderResourceSplit = hwlIxar12SetShaderResourceSplit;
}
