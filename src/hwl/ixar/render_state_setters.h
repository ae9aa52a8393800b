// Pixel back-end state setters of the IXAR-class variants (alpha test, blending, colour write mask, logic
// operation, depth and stencil) and the helpers that the rasteriser, multisample and shader-unit setters
// share. Every setter is one packet group on the attached buffer and changes registers through shadowed
// writes, so the shadow always holds what was sent last. Arguments are the graphics-service layer's own
// enumerations, translated through the tables below; values outside them are outside the contract.
#pragma once

#include <cstdint>
#include <cstring>

#include "hwl/ixar/hw_context.h"

// --- Helpers shared by the setters (inline: they run for every state change) ---

inline uint32_t hwlFloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float hwlBitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline uint32_t hwlSetBits(uint32_t word, uint32_t shift, uint32_t width, uint32_t value) {
    const uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1) << shift;
    return (word & ~mask) | (value << shift & mask);
}
inline uint32_t hwlBits(uint32_t word, uint32_t shift, uint32_t width) {
    return word >> shift & ((1u << width) - 1);
}
inline HwlCmdBuf* hwlRsOpen(HwlContext* context) {
    HwlCmdBuf* buf = context->cmdBuf;
    assert(buf && "state setter on a context without an attached buffer");
    hwlCmdBufOpenGroup(buf);
    return buf;
}
inline void hwlRsClose(HwlContext* context) { hwlCmdBufCloseGroup(context->cmdBuf); }

// Context register written without a shadow update (registers that have no slot or whose value lives
// only in the stream).
inline void hwlEmitDirectContextReg(HwlContext* context, uint32_t reg, uint32_t value) {
    hwlEmitSetReg(context->cmdBuf, PM4_SET_CONTEXT_REG, reg, value);
}
// Configuration register 0x10 := 0x8000: waits until the GPU is idle.
inline void hwlEmitIdleWait(HwlContext* context) {
    hwlEmitSetReg(context->cmdBuf, PM4_SET_CONFIG_REG, 0x10, 0x8000);
}
inline void hwlEmitEvent(HwlContext* context, uint32_t eventCode) {
    uint32_t* w = context->cmdBuf->write;
    w[0] = pm4Type3Header(PM4_EVENT_WRITE, 1);
    w[1] = eventCode;
    context->cmdBuf->write = w + 2;
}
// PM4_PRED_EXEC: the next `dwords` dwords run only on the devices of `deviceBits` (bits 24-27).
inline void hwlEmitPredicate(HwlContext* context, uint32_t deviceBits, uint32_t dwords) {
    uint32_t* w = context->cmdBuf->write;
    w[0] = pm4Type3Header(PM4_PRED_EXEC, 1);
    w[1] = deviceBits | dwords;
    context->cmdBuf->write = w + 2;
}
// A run of `count` registers from `first` in one SET packet, shadows updated.
void hwlEmitShadowedRun(HwlContext* context, uint32_t category, uint32_t first, uint32_t count,
                        const uint32_t* values);

// --- Translation tables (graphics-service index -> hardware code) ---
constexpr uint32_t HWL_COMPARE_FUNC_COUNT = 8;
constexpr uint32_t HWL_BLEND_EQUATION_COUNT = 8;
constexpr uint32_t HWL_BLEND_FACTOR_COUNT = 15;
constexpr uint32_t HWL_LOGIC_OP_COUNT = 17;
extern const uint32_t hwlCompareFuncTable[HWL_COMPARE_FUNC_COUNT];
extern const uint32_t hwlBlendEquationTable[HWL_BLEND_EQUATION_COUNT];
extern const uint32_t hwlBlendFactorTable[HWL_BLEND_FACTOR_COUNT];
extern const uint32_t hwlLogicOpTable[HWL_LOGIC_OP_COUNT];

// Sets the setters' words of a new context (both variants call it at the end of their creation):
// variantY selects the chip-type rules of variant Y; altSplitTable the alternative fraction table of the
// register split.
void hwlRenderStateInitContext(HwlContext* context, bool variantY, bool altSplitTable);

// --- Entries (HwlRenderStateFuncs); the variant Y forms are in render_state_ixar12.h ---
void hwlSetAlphaFunc(HwlContext* context, uint32_t func, float reference);
void hwlEnableAlphaTest(HwlContext* context, uint32_t enable);
void hwlSetBlendColor(HwlContext* context, float red, float green, float blue, float alpha);
void hwlEnableBlend(HwlContext* context, uint32_t enable);
void hwlSetBlendEquation(HwlContext* context, uint32_t colour, uint32_t alpha);
void hwlSetBlendFunc(HwlContext* context, uint32_t colourSource, uint32_t colourDestination,
                     uint32_t alphaSource, uint32_t alphaDestination);
void hwlSetColorWriteMask(HwlContext* context, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);
void hwlSetDepthFunc(HwlContext* context, uint32_t func);
void hwlEnableDepthWrite(HwlContext* context, uint32_t enable);
void hwlEnableDepthTest(HwlContext* context, uint32_t enable);
void hwlSetShaderDepthControl(HwlContext* context, uint32_t permit, uint32_t kind);
void hwlSetLogicOp(HwlContext* context, uint32_t operation);
void hwlSetStencilFunc(HwlContext* context, uint32_t face, uint32_t func, uint32_t reference, uint32_t mask);
void hwlSetStencilWriteMask(HwlContext* context, uint32_t front, uint32_t back);
void hwlSetStencilOp(HwlContext* context, uint32_t face, uint32_t stencilFail, uint32_t depthFail,
                     uint32_t depthPass);
void hwlEnableStencilTest(HwlContext* context, uint32_t enable);
void hwlSetColorControlBit3(HwlContext* context, uint32_t value);

// --- Shared steps (inside the caller's packet group) ---
// Emits 0x200 := (requested OR forced) AND allowed and re-derives the pixel flags and 0x344 bit 8.
void hwlCommitDepthStencil(HwlContext* context);
// 0x344 bit 8 follows pixel flags 0-2; only with hwlFlagRenderStateC.
void hwlUpdateCtxReg344Bit8(HwlContext* context);
// Forces the alpha test to discard pixels that blending leaves without effect, or gives the caller's
// alpha test back; writes 0x104 / 0x10E only when the decision changes.
void hwlResolveAlphaTest(HwlContext* context);
bool hwlAlphaKillAllowed(HwlContext* context);
bool hwlBlendKeepsDestOnZeroAlpha(HwlContext* context);
bool hwlBlendKeepsDestOnZeroColor(HwlContext* context);
bool hwlBlendKeepsDestOnOneColor(HwlContext* context);
// The blend register of the context: 0x201 or 0x1E0 by its blend-register switch.
inline uint32_t hwlBlendReg(const HwlContext* context) { return context->blendRegSwitch == 1 ? 0x201 : 0x1E0; }
// Hardware factor codes {colour source, colour destination, alpha source, alpha destination} and
// combine codes {colour, alpha} of the shadowed blend register `reg`.
void hwlReadBlendFactors(HwlContext* context, uint32_t reg, uint32_t out[4]);
void hwlReadBlendCombine(HwlContext* context, uint32_t reg, uint32_t out[2]);
// The 0x203 write of variant X: idle wait when the mode of v changes, then 0x203 := v (own group).
void hwlEmitShaderDepthControl(HwlContext* context, uint32_t v);
// v with the z-order remap applied when depth writes are on with function 5.
uint32_t hwlShaderDepthRemap(const HwlContext* context, uint32_t v);
