// OBEL-class alpha-function, blend, colour-mask, anti-aliasing-mask and 0x1394 setters. The blend
// setters keep, per context, the alpha min/max substitution flag and each base setter's last colour
// word (only its bit 2 matters): one context's blending must not change another's alpha factor or
// drop its 0x1393 write.
#include "hwl/obel/blend_setters.h"

#include <algorithm>
#include <cstring>

#include "hwl/obel/render_state.h"
#include "hwl/obel/surface_entries.h"

namespace {

// Turns alpha function, blend, mask and 0x1394 requests into register words and writes them to the
// command buffer, keeping copies in the context. The four blend setters all end in writeBlend,
// which derives further bits from functions, factors and target state. An equation setter takes
// the factors from the shadow words and a factor setter takes the functions, so the shadow must
// stay in step with the registers. The table choice is one flag shared by all contexts and acts
// only on blend words written after it changes.
constexpr uint32_t kRegAlphaControl = 0x12F5;
constexpr uint32_t kRegAlphaRefLater = 0x12F8;
constexpr uint32_t kRegColorBlend = 0x1381;
constexpr uint32_t kRegAlphaBlend = 0x1382;
constexpr uint32_t kRegWriteMask = 0x1383;
constexpr uint32_t kRegBlendFlush = 0x1393;
constexpr uint32_t kReg1394 = 0x1394;
constexpr uint32_t kRegAaMask = 0x10FA;
constexpr uint32_t kRegDepthStencil = 0x13C1;

constexpr uint32_t kFactors = 15;
constexpr uint32_t kFactorBase = 32;  // factor codes are 32 + factor number

// ObelContext::blendState bits.
constexpr uint32_t kSubstituted = 1u << 0;
// Each base setter has a pair: the copy bit says a colour word was recorded, the other is that
// word's bit 2, so a first call writes no 0x1393.
constexpr uint32_t kEquationCopy = 1u << 1, kEquationBit2 = 1u << 2;
constexpr uint32_t kFuncCopy = 1u << 3, kFuncBit2 = 1u << 4;

constexpr uint32_t kReadsDestination = 1u << 2;

// Blend optimisation codes of combine functions 0 and 1, columns 0-7 by source factor (8-14 are 0).
constexpr uint8_t kOptRows[kFactors][8] = {
    {0, 3, 6, 3, 0, 0, 4, 1}, {0, 3, 0, 3, 0, 0, 0, 3}, {0, 3, 0, 3, 0, 0, 0, 3}, {0, 3, 6, 3, 0, 0, 6, 3},
    {6, 3, 0, 3, 0, 0, 0, 3}, {0, 3, 0, 3, 0, 0, 0, 3}, {0, 1, 0, 3, 0, 0, 0, 1}, {0, 4, 6, 3, 0, 0, 4, 3},
    {0, 3, 0, 3, 0, 0, 0, 3}, {0, 3, 0, 3, 0, 0, 0, 3}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 3, 0, 3, 0, 0, 0, 3},
    {0, 3, 0, 3, 0, 0, 0, 3}, {0, 3, 0, 3, 0, 0, 0, 3}, {0, 3, 0, 3, 0, 0, 0, 3},
};
bool gVariantTable = false;

// Rows are source factors and columns destination factors. Source 0 with destination 2 gives 6, or
// 5 when the variant table is chosen, which only swaps 3 for 2 and 6 for 5.
uint32_t optimisation(uint32_t func, uint32_t src, uint32_t dst) {
    if (func > 1 || src >= kFactors || dst >= 8) return 0;
    const uint32_t v = kOptRows[src][dst];
    if (!gVariantTable) return v;
    return v == 3 ? 2 : v == 6 ? 5 : v;
}

// Factor numbers (out of range for codes the shadow never held) read nothing.
bool readsAsSource(uint32_t f) { return f == 4 || f == 5 || f == 8 || f == 9 || f == 10; }
bool readsAsDestination(uint32_t f) { return f >= 1 && f < kFactors; }

uint32_t field(uint32_t w, uint32_t shift, uint32_t bits) { return w >> shift & ((1u << bits) - 1); }
uint32_t setField(uint32_t w, uint32_t shift, uint32_t bits, uint32_t v) {
    const uint32_t m = ((1u << bits) - 1) << shift;
    return (w & ~m) | (v << shift & m);
}

// Steps shared by the four blend setters on the two words built from the shadow and the arguments.
// copyBits: the base member's last-word bits in blendState (0 for the B members).
void writeBlend(ObelContext* c, uint32_t color, uint32_t alpha, uint32_t copyTaken, uint32_t copyBit2) {
    const uint32_t alphaFunc = field(alpha, 12, 3);
    // Under alpha functions 4 and 5, destination code 32 is replaced by 33. The shadow then holds
    // 33, which looks like a requested factor 1, so the flag is what tells the next branch to put
    // 32 back once another function is set.
    if (field(alpha, 24, 6) == kFactorBase && (alphaFunc == 4 || alphaFunc == 5)) {
        alpha = setField(alpha, 24, 6, kFactorBase + 1);
        c->blendState |= kSubstituted;
    } else if (alphaFunc != 4 && alphaFunc != 5 && (c->blendState & kSubstituted)) {
        alpha = setField(alpha, 24, 6, kFactorBase);
        c->blendState &= ~kSubstituted;
    }
    const uint32_t func = field(color, 12, 3);
    // A code below 32 wraps to a large unsigned number, which the range tests in the helpers
    // reject.
    const uint32_t cs = field(color, 16, 6) - kFactorBase, cd = field(color, 24, 6) - kFactorBase;
    const uint32_t as = field(alpha, 16, 6) - kFactorBase, ad = field(alpha, 24, 6) - kFactorBase;
    const bool sourceReads = readsAsSource(cs) || readsAsSource(as);
    const bool reads = func == 4 || func == 5 || sourceReads || readsAsDestination(cd) || readsAsDestination(ad);
    color = setField(color, 2, 1, reads ? 1 : 0);

    const bool sameFactors = cs == as && cd == ad;
    const uint32_t targetCode = c->formatTable[c->firstTargetFormat].codeD;
    const bool plainTarget = c->targetSampleCount <= 1 || targetCode < 16 || targetCode > 18;
    // An optimisation code is given only if colour and alpha use the same factors and the target
    // is single-sampled or its format code lies outside 16 to 18; otherwise the field is cleared,
    // so no older code stays behind.
    color = setField(color, 3, 3, sameFactors && plainTarget ? optimisation(func, cs, cd) : 0);

    uint32_t special = 0;
    // Factor 7 gives 2 and factor 6 gives 1; any other case clears bits 30 and 31. Bit 0 comes
    // from the shadow, as no setter here changes it.
    if (cd == ad && func == 0 && (color & 1) && !sourceReads) special = (cd == 7 ? 2u : 0u) | (cd == 6 ? 1u : 0u);
    color = setField(color, 30, 2, special);

    HwlCmdBuf* buf = hwlObelOpen(c);
    if (copyTaken) {
        const bool bit2 = (color & kReadsDestination) != 0;
        // 0x1393 is written when this setter's last colour word had bit 2 clear and the new one
        // has it set, and it goes out ahead of the blend words. The test must come before the next
        // line, which overwrites the old state. The B setters pass 0 and leave the record alone.
        if ((c->blendState & copyTaken) && !(c->blendState & copyBit2) && bit2) hwlObelPutReg(buf, kRegBlendFlush, 2);
        c->blendState = (c->blendState | copyTaken) & ~copyBit2;
        if (bit2) c->blendState |= copyBit2;
    }
    hwlObelShadowWord(c, kRegColorBlend) = color;
    hwlObelShadowWord(c, kRegAlphaBlend) = alpha;
    const uint32_t words[2] = {color, alpha};
    hwlObelPutRegs(buf, kRegColorBlend, words, 2);
    hwlObelClose(buf);
}

void blendEquation(HwlContext* context, uint32_t colorFunc, uint32_t alphaFunc, uint32_t taken, uint32_t bit2) {
    ObelContext* c = hwlObelContext(context);
    const uint32_t color = setField(hwlObelShadowWord(c, kRegColorBlend), 12, 3, colorFunc);
    const uint32_t alpha = setField(hwlObelShadowWord(c, kRegAlphaBlend), 12, 3, alphaFunc);
    writeBlend(c, color, alpha, taken, bit2);
}

// Source 6 and destination 7 become codes 38 and 39, that is 0x27260000 in the word; the function
// and the other bits stay.
uint32_t withFactors(uint32_t w, uint32_t src, uint32_t dst) {
    return setField(setField(w, 16, 6, kFactorBase + src), 24, 6, kFactorBase + dst);
}

void blendFunc(HwlContext* context, uint32_t cs, uint32_t cd, uint32_t as, uint32_t ad, uint32_t taken,
               uint32_t bit2) {
    ObelContext* c = hwlObelContext(context);
    writeBlend(c, withFactors(hwlObelShadowWord(c, kRegColorBlend), cs, cd),
               withFactors(hwlObelShadowWord(c, kRegAlphaBlend), as, ad), taken, bit2);
}

float clampedReference(float r) { return std::clamp(r, 0.0f, 1.0f); }

uint32_t writeMask(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    return (blue ? 1u : 0u) | (green ? 2u : 0u) | (red ? 4u : 0u) | (alpha ? 8u : 0u);
}

// Writes 0x1383 and answers its value.
uint32_t putWriteMask(ObelContext* c, HwlCmdBuf* buf, uint32_t mask) {
    // The requested mask is kept apart from the register value, which is 0 while target0Count is
    // 0, so the request is not lost.
    c->colorChannelMask = mask;
    const uint32_t value = c->target0Count != 0 ? mask : 0;
    hwlObelShadowWord(c, kRegWriteMask) = value;
    hwlObelPutReg(buf, kRegWriteMask, value);
    return value;
}

void put1394(ObelContext* c, uint32_t enable) {
    // Records the value as given, though the register gets 0xA for 1 and 0 for anything else.
    c->renderState13Value = enable;
    hwlObelWriteShadowedField(c, kReg1394, 0xFFFFFFFF, enable == 1 ? 0xA : 0);
}

}  // namespace

void hwlObelSelectBlendTable(bool variant) { gVariantTable = variant; }

bool hwlObelColorCodeAllows1394(uint32_t code) {
    // Codes 2, 6, 9 and 13 are refused, and 16 or more fails before the table is read.
    constexpr uint8_t kAllows[16] = {1, 1, 0, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 1};
    return code < 16 && kAllows[code];
}

void hwlObelSetAlphaFunc(HwlContext* context, uint32_t func, float reference) {
    ObelContext* c = hwlObelContext(context);
    // Adding 0.5 before the cast rounds to nearest: 0.5 gives 128 and 1.0 gives 255.
    const auto ref8 = static_cast<uint32_t>(clampedReference(reference) * 255.0f + 0.5f);
    uint32_t w = hwlObelShadowWord(c, kRegAlphaControl);
    w = setField(setField(w, 8, 3, func), 0, 8, ref8);
    hwlObelWriteShadowedField(c, kRegAlphaControl, 0xFFFFFFFF, w);
}

void hwlObelSetAlphaFuncB(HwlContext* context, uint32_t func, float reference) {
    ObelContext* c = hwlObelContext(context);
    const float r = clampedReference(reference);
    std::memcpy(&c->alphaRefLater, &r, 4);
    uint32_t control = setField(hwlObelShadowWord(c, kRegAlphaControl), 8, 3, func);
    uint32_t ref;
    // Bit 28 follows the encoding of the reference: set for a half float, clear for the scale of
    // 1023, where 0.5 becomes 512.
    if (c->floatTargetFlag) {
        ref = hwlObelHalfFloat(r);
        control |= 1u << 28;
    } else {
        ref = static_cast<uint32_t>(r * 1023.0f + 0.5f) & 0xFFFF;
        control &= ~(1u << 28);
    }
    hwlObelShadowWord(c, kRegAlphaRefLater) = ref;
    hwlObelShadowWord(c, kRegAlphaControl) = control;
    HwlCmdBuf* buf = hwlObelOpen(c);
    hwlObelPutReg(buf, kRegAlphaRefLater, ref);
    hwlObelPutReg(buf, kRegAlphaControl, control);
    hwlObelClose(buf);
}

void hwlObelSetAaMask(HwlContext* context, uint32_t mask) {
    ObelContext* c = hwlObelContext(context);
    const uint32_t m = mask & 0xFF;
    c->aaMaskReplicated = m | m << 6 | m << 12 | m << 18;
    HwlCmdBuf* buf = hwlObelOpen(c);
    hwlObelPutReg(buf, kRegAaMask, c->aaMaskReplicated);
    hwlObelClose(buf);
}

void hwlObelSetBlendEquation(HwlContext* context, uint32_t colorFunc, uint32_t alphaFunc) {
    blendEquation(context, colorFunc, alphaFunc, kEquationCopy, kEquationBit2);
}
void hwlObelSetBlendEquationB(HwlContext* context, uint32_t colorFunc, uint32_t alphaFunc) {
    blendEquation(context, colorFunc, alphaFunc, 0, 0);
}
void hwlObelSetBlendFunc(HwlContext* context, uint32_t cs, uint32_t cd, uint32_t as, uint32_t ad) {
    blendFunc(context, cs, cd, as, ad, kFuncCopy, kFuncBit2);
}
void hwlObelSetBlendFuncB(HwlContext* context, uint32_t cs, uint32_t cd, uint32_t as, uint32_t ad) {
    blendFunc(context, cs, cd, as, ad, 0, 0);
}

void hwlObelSetColorWriteMask(HwlContext* context, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelOpen(c);
    putWriteMask(c, buf, writeMask(red, green, blue, alpha));
    hwlObelClose(buf);
}

void hwlObelSetColorWriteMaskB(HwlContext* context, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelOpen(c);
    const uint32_t value = putWriteMask(c, buf, writeMask(red, green, blue, alpha));
    // Bit 27 follows the value really written, so it is set both for an empty mask and when
    // target0Count is 0.
    hwlObelPutReg(buf, kRegDepthStencil, hwlObelUpdateShadow(c, kRegDepthStencil, 1u << 27, value ? 0 : 1u << 27));
    hwlObelClose(buf);
}

void hwlObelSetReg1394Enable(HwlContext* context, uint32_t enable) { put1394(hwlObelContext(context), enable); }

void hwlObelSetReg1394EnableB(HwlContext* context, uint32_t enable) {
    ObelContext* c = hwlObelContext(context);
    // One refused target code turns the request off, and put1394 then records 0 rather than the 1
    // asked for. Other values skip the check because they write 0 to the register anyway.
    if (enable == 1)
        for (uint32_t code : c->colorFormatCodes)
            if (!hwlObelColorCodeAllows1394(code)) enable = 0;
    put1394(c, enable);
}
