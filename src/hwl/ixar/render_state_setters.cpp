// Pixel back-end setters shared by the IXAR-class variants, the alpha-test decision they re-run, and the
// initial setter words of a hardware context.
#include "hwl/ixar/render_state_setters.h"

#include "hwl/ixar/layer_switches.h"
#include "hwl/runtime_config.h"
#include "kmd/chip_type.h"

// Turns graphics-service state into register packets for the pixel back end: depth, stencil, alpha
// test, blending, colour mask and the shader depth word. A setter opens a packet group, edits a
// request word in the context or the shadowed register value, emits the result and closes the
// group. Depth and stencil-test changes meet in hwlCommitDepthStencil, which builds register 0x200
// from request, force and allow words. Setters that alter an input of the alpha-kill decision then
// call hwlResolveAlphaTest, which reads the shadow, so it has to come after their own writes.
const uint32_t hwlCompareFuncTable[HWL_COMPARE_FUNC_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7};
// Not one-to-one: indexes 0 and 1 share code 0, 2 and 3 share code 1, 6 and 7 share code 4, so an
// index cannot be recovered from the register.
const uint32_t hwlBlendEquationTable[HWL_BLEND_EQUATION_COUNT] = {0, 0, 1, 1, 2, 3, 4, 4};
// The codes leave index order from index 4 on: 4 gives 8, while 6 gives 4. The keepsDest tests
// compare these hardware codes, not the service's indexes.
const uint32_t hwlBlendFactorTable[HWL_BLEND_FACTOR_COUNT] = {0, 1, 2, 3, 8, 9, 4, 5, 6, 7, 10, 13, 14, 19, 20};
const uint32_t hwlLogicOpTable[HWL_LOGIC_OP_COUNT] = {0xCC, 0x00, 0x88, 0x44, 0xCC, 0x22, 0xAA, 0x66, 0xEE,
                                                      0x11, 0x99, 0x55, 0xDD, 0x33, 0xBB, 0x77, 0xFF};

namespace {

// Register-split fractions: indexes 0-13, then the default for every larger index.
const float kStandardSplit[15] = {0.375f, 0.75f,  0.5f,        0.25f,       0.25f,       0.125f,      0.125f, 0.125f,
                                  0.125f, 1.f / 12, 1.f / 12, 1.f / 12, 1.f / 12, 0.0625f, 0.0625f};
// Agrees with the standard table at indexes 0 and 1 and departs from it at index 2 (0.375 against
// 0.5). Both need 15 entries because a context keeps just a pointer to one of them.
const float kAlternativeSplit[15] = {0.375f, 0.75f, 0.375f, 0.375f, 0.375f, 0.375f, 0.375f, 0.375f,
                                     0.25f,  0.25f, 0.25f,  0.25f,  0.25f,  0.125f, 0.125f};

// Graphics-service indexes beyond a table are outside the contract; the first row keeps the read safe.
inline uint32_t lookup(const uint32_t* table, uint32_t count, uint32_t index) {
    assert(index < count && "enumeration value inside its translation table");
    // With asserts compiled out, a bad index quietly takes the code of index 0, for example 0xCC
    // for a logic operation.
    return index < count ? table[index] : table[0];
}

// Same request, force and allow formula as for 0x200. The back-face word 0x10D has no request
// word; its setters edit the shadowed value directly.
void writeFrontStencil(HwlContext* c) {
    hwlEmitShadowedContextReg(c, 0x10C, (c->stencilRequested | c->stencilForceOn) & c->stencilAllowMask);
}

}  // namespace

// `first` is relative to the category's base, while the shadow index is absolute, hence base +
// first + i. Three registers take five dwords: header, first offset and three values, with count +
// 1 = 4 in the header call. The write pointer moves once at the end, so the caller must already
// hold the packet group.
void hwlEmitShadowedRun(HwlContext* context, uint32_t category, uint32_t first, uint32_t count,
                        const uint32_t* values) {
    assert((category == REG_CAT_CONTEXT || category == REG_CAT_CONFIG) && "run of a SET category");
    const uint32_t base = hwlRegCategoryTable[category].base;
    uint32_t* w = context->cmdBuf->write;
    w[0] = pm4Type3Header(category == REG_CAT_CONTEXT ? PM4_SET_CONTEXT_REG : PM4_SET_CONFIG_REG, count + 1);
    w[1] = first;
    for (uint32_t i = 0; i < count; ++i) {
        hwlShadowWord(context, base + first + i) = values[i];
        w[2 + i] = values[i];
    }
    context->cmdBuf->write = w + 2 + count;
}

// Sets context words and emits nothing. chipType and sum2301 are read here, so they have to be
// filled in before the call.
void hwlRenderStateInitContext(HwlContext* c, bool variantY, bool altSplitTable) {
    const uint32_t chip = c->chipType;
    const bool chip192122 = chip == CHIP_IXAR_2A || chip == CHIP_IXAR_2B || chip == CHIP_IXAR_2C;
    c->depthRequested = 0;
    c->depthForceOn = 0;
    // With a force word of 0 and an allow mask of all ones, the commit formula passes the request
    // through unchanged; the stencil words start the same way.
    c->depthAllowMask = 0xFFFFFFFFu;
    c->depthStateBits = 0;
    c->stencilRequested = 0;
    c->stencilForceOn = 0;
    c->stencilAllowMask = 0xFFFFFFFFu;
    c->lastAlphaA = c->lastAlphaB = 0;  // no forced decision
    c->noStencil = 0;
    // killAllowedInGroup asks for more than one sample, so a new context cannot have its alpha
    // test forced until this count is raised.
    c->sampleCount = 1;
    // Picks the register that hwlBlendReg returns: 1 selects 0x201, 0 selects 0x1E0.
    c->blendRegSwitch = variantY && chip == CHIP_IXAR_1A ? 1 : 0;
    // Copied once per context; hwlSetColorWriteMask compares it with 1 when it derives bit 7 of
    // 0x344.
    c->maskedKillFlag = hwlFlagShadow344;
    c->depthFormatCode = 0;
    c->depthClearWord = 0;
    c->colorTargetWord = 0;
    // Never set afterwards. Bit 0 set, as the 0xDEADBEEF fill of a fresh context block leaves it: every
    // device gets bit 18 of 0x293 in the per-device stipple write.
    for (uint32_t& w : c->stippleDeviceWords) w = 1;
    c->lastSampleCount = 0xFFFFFFFFu;
    c->quadMask = 0xFFFFFFFFu;
    c->coverageMask = 0xFFFFFFFFu;
    c->coverageValue = hwlFloatBits(1.0f);
    c->coverageInvert = 0;
    c->coverageEnable = 0;
    c->alphaToMaskDither = !variantY || chip192122 ? 1 : 0;
    c->ditherActive = 0;
    c->gprSplit.managed = variantY && chip != CHIP_IXAR_1A && chip != CHIP_IXAR_2A ? 1 : 0;
    c->gprSplit.total = c->sum2301;
    c->gprSplit.minimum = 4;
    c->gprSplit.baseIndex = 1;
    c->gprSplit.force = 1;
    // Stores a pointer to a table with static lifetime, so nothing has to be freed with the
    // context.
    c->gprSplit.fractions = altSplitTable ? kAlternativeSplit : kStandardSplit;
    c->computeSplitActive = 0;
}

// --- Alpha-test decision ---

namespace {

// Blend factors {colour source, colour destination, alpha source, alpha destination} and combine
// functions {colour, alpha} as the blend register holds them.
struct BlendWords {
    uint32_t f[4], e[2];
};
// The layout must match what hwlSetBlendFunc and hwlSetBlendEquation write. For example,
// 0x05040504 decodes to factors {4, 5, 4, 5} and combine codes {0, 0}.
BlendWords DecodeBlend(uint32_t v) {
    return {{hwlBits(v, 0, 5), hwlBits(v, 8, 5), hwlBits(v, 16, 5), hwlBits(v, 24, 5)}, {hwlBits(v, 5, 3), hwlBits(v, 21, 3)}};
}

}  // namespace

// Works from the shadow, so it returns what was last sent and does not ask the GPU. The group is
// opened just around that read.
void hwlReadBlendFactors(HwlContext* context, uint32_t reg, uint32_t out[4]) {
    hwlRsOpen(context);
    const BlendWords b = DecodeBlend(hwlShadowContextReg(context, reg));
    hwlRsClose(context);
    for (int i = 0; i < 4; ++i) out[i] = b.f[i];
}

void hwlReadBlendCombine(HwlContext* context, uint32_t reg, uint32_t out[2]) {
    hwlRsOpen(context);
    const BlendWords b = DecodeBlend(hwlShadowContextReg(context, reg));
    hwlRsClose(context);
    out[0] = b.e[0];
    out[1] = b.e[1];
}

namespace {

// The tests below read the shadow only; these bodies run inside a packet group the caller holds.
bool killAllowedInGroup(HwlContext* c) {
    const uint32_t r200 = hwlShadowContextReg(c, 0x200);
    // A killed pixel also loses its depth and stencil updates, so the kill is refused when such an
    // update could happen. It also needs the caller's alpha test off, the full blend-enable byte
    // 0xFF, a nonzero colour mask and bit 2 (depth write) of 0x200 clear.
    bool ok = c->alphaEnable != 1 && c->sampleCount > 1 && hwlBits(hwlShadowContextReg(c, 0x202), 8, 8) == 0xFF &&
              hwlShadowContextReg(c, 0x8E) != 0 && !(r200 & 4);
    if (ok && (r200 & 1)) {
        // A face can change stencil when its write mask is nonzero and at least one of its three
        // operations has a nonzero code. The nine bits from 11 hold the front operations and the
        // nine from 23 the back ones, so one comparison covers all three.
        const bool frontWrites = hwlBits(hwlShadowContextReg(c, 0x10C), 16, 8) != 0 && hwlBits(r200, 11, 9) != 0;
        const bool backWrites = hwlBits(hwlShadowContextReg(c, 0x10D), 16, 8) != 0 && hwlBits(r200, 23, 9) != 0;
        ok = !frontWrites && !backWrites;
    }
    return ok;
}

BlendWords readBlendInGroup(HwlContext* c) { return DecodeBlend(hwlShadowContextReg(c, hwlBlendReg(c))); }

// Colour and alpha halves must both pass. Factors {4, 5, 4, 5} with combine codes {0, 0} are
// accepted, while {4, 5, 1, 5} fails because 1 is not an accepted source code.
bool keepsDestOnZeroAlpha(const BlendWords& b) {
    auto src = [](uint32_t x) { return x == 0 || x == 4; };
    auto dst = [](uint32_t x) { return x == 1 || x == 5; };
    auto cmb = [](uint32_t x) { return x == 0 || x == 4; };
    return src(b.f[0]) && src(b.f[2]) && dst(b.f[1]) && dst(b.f[3]) && cmb(b.e[0]) && cmb(b.e[1]);
}

// The colour combine code chooses the rule. Code 3 passes whatever the factors are, and codes
// without a case refuse the kill.
bool keepsDestOnZeroColor(const BlendWords& b) {
    const bool srcNotAlpha = b.f[0] != 4 && b.f[0] != 5;
    switch (b.e[0]) {
        case 0: return b.f[1] == 1 && b.f[3] == 1 && srcNotAlpha;
        case 4: return b.f[1] == 1 && srcNotAlpha;
        case 3: return true;
        default: return false;
    }
}

// Here code 2 passes regardless of factors; the other accepted combine codes each need one exact
// pair of colour factors.
bool keepsDestOnOneColor(const BlendWords& b) {
    switch (b.e[0]) {
        case 0: return b.f[0] == 0 && b.f[1] == 2;
        case 1: return b.f[0] == 8 && b.f[1] == 0;
        case 4: return b.f[0] == 0 && b.f[1] == 2;
        case 2: return true;
        default: return false;
    }
}

}  // namespace

bool hwlAlphaKillAllowed(HwlContext* c) {
    hwlRsOpen(c);
    const bool ok = killAllowedInGroup(c);
    hwlRsClose(c);
    return ok;
}

// A blend test asked on its own: kill allowed, then the blend register, each in a group of its own.
static bool BlendTestOnItsOwn(HwlContext* c, bool (*test)(const BlendWords&)) {
    // Checked first, so the blend register is not read when a kill is ruled out anyway.
    if (!hwlAlphaKillAllowed(c)) return false;
    hwlRsOpen(c);
    const BlendWords b = readBlendInGroup(c);
    hwlRsClose(c);
    return test(b);
}

bool hwlBlendKeepsDestOnZeroAlpha(HwlContext* c) { return BlendTestOnItsOwn(c, keepsDestOnZeroAlpha); }
bool hwlBlendKeepsDestOnZeroColor(HwlContext* c) { return BlendTestOnItsOwn(c, keepsDestOnZeroColor); }
bool hwlBlendKeepsDestOnOneColor(HwlContext* c) { return BlendTestOnItsOwn(c, keepsDestOnOneColor); }

void hwlResolveAlphaTest(HwlContext* c) {
    // Every setter that resolves holds its packet group open, so the reads need no group of their
    // own (a nested group's close never submits), and the shadow is read once for all three tests.
    assert(c->cmdBuf && c->cmdBuf->nesting > 0 && "alpha-test resolution inside the setter's packet group");
    bool a = false, b = false;
    // When the kill is not allowed both flags stay false, which is also how an earlier forced
    // decision gets released below.
    if (killAllowedInGroup(c)) {
        const BlendWords w = readBlendInGroup(c);
        a = keepsDestOnZeroAlpha(w);
        // Without the extra checks b stays false and just the zero-alpha test can force a kill.
        if (gslActiveConfig.alphaDepthExtraChecks() != 0) {
            a = a || keepsDestOnZeroColor(w);
            b = keepsDestOnOneColor(w);
        }
    }
    // Compares with the last decision, so repeated state changes with the same outcome add no
    // packets.
    if (uint32_t(a) == c->lastAlphaA && uint32_t(b) == c->lastAlphaB) return;
    c->lastAlphaA = a;
    c->lastAlphaB = b;
    const uint32_t v = hwlShadowContextReg(c, 0x104);
    // Bits 0-2 of 0x104 hold the function and bit 3 the enable. This gives function 4, enabled,
    // with reference 0.0: a low nibble of 0xB becomes 0xC. When a and b both hold, a wins.
    if (a) {
        hwlEmitShadowedContextReg(c, 0x104, (v & ~3u) | 0xC);
        hwlEmitShadowedContextReg(c, 0x10E, hwlFloatBits(0.0f));
    } else if (b) {
        // Function 1, enabled, with reference 1.0: clearing bits 1 and 2 and setting bits 0 and 3
        // makes the low nibble 9.
        hwlEmitShadowedContextReg(c, 0x104, (v & ~6u) | 9);
        hwlEmitShadowedContextReg(c, 0x10E, hwlFloatBits(1.0f));
    } else {
        // Hands the test back from the kept words, not from the shadow, which still holds the
        // forced values. With alphaEnable 0 and alphaFunc 7 the low nibble becomes 7.
        hwlEmitShadowedContextReg(c, 0x104, (v & ~0xFu) | (c->alphaEnable & 1) << 3 | (c->alphaFunc & 7));
        hwlEmitShadowedContextReg(c, 0x10E, c->alphaRef);
    }
}

// --- Depth and stencil ---

void hwlUpdateCtxReg344Bit8(HwlContext* c) {
    if (!hwlFlagRenderStateC) return;
    uint32_t& flags = c->depthStateBits;
    // Bit 2 is derived: set when bit 3 (colour mode nonzero, from hwlSetColorWriteMask) or bit 4
    // (depth write, from hwlCommitDepthStencil) is set. Flags 0x1B become 0x1F, and bits 0-2
    // together then ask for bit 8.
    flags = hwlSetBits(flags, 2, 1, (flags >> 3 | flags >> 4) & 1);
    const uint32_t want = (flags & 7) == 7 ? 1 : 0;
    const uint32_t old = hwlShadowContextReg(c, 0x344);
    if (hwlBits(old, 8, 1) == want) return;
    hwlEmitShadowedContextReg(c, 0x344, hwlSetBits(old, 8, 1, want));
}

void hwlCommitDepthStencil(HwlContext* c) {
    // The request word stays untouched by forcing and masking, so the caller's setting comes back
    // once those words are relaxed.
    const uint32_t v = (c->depthRequested | c->depthForceOn) & c->depthAllowMask;
    // Function 7 is taken as one that cannot fail. For v = 0x76 the depth test is on but the
    // function is 7, so no depth-fail operation counts as a write.
    const bool depthCanFail = (v & 2) && hwlBits(v, 4, 3) != 7;
    const bool stencilCanFail = (v & 1) && hwlBits(v, 8, 3) != 7;
    const bool back = v >> 7 & 1;
    // The back-face terms test the front stencil function, as the front ones do.
    const bool writes = (hwlBits(v, 17, 3) && depthCanFail) || (hwlBits(v, 11, 3) && stencilCanFail) ||
                        (hwlBits(v, 29, 3) && depthCanFail && back) || (hwlBits(v, 23, 3) && stencilCanFail && back);
    // Bits 0 and 4 must be refreshed before hwlUpdateCtxReg344Bit8, which derives bit 2 and the
    // register value from them.
    c->depthStateBits = hwlSetBits(c->depthStateBits, 0, 1, writes);
    c->depthStateBits = hwlSetBits(c->depthStateBits, 4, 1, v >> 2 & 1);
    hwlUpdateCtxReg344Bit8(c);
    hwlEmitShadowedContextReg(c, 0x200, v);
}

// No alpha-test resolve: the kill decision does not read the depth function.
void hwlSetDepthFunc(HwlContext* c, uint32_t func) {
    hwlRsOpen(c);
    c->depthRequested = hwlSetBits(c->depthRequested, 4, 3, lookup(hwlCompareFuncTable, HWL_COMPARE_FUNC_COUNT, func));
    hwlCommitDepthStencil(c);
    hwlRsClose(c);
}

// Depth write is bit 2 of 0x200, which blocks the kill. The commit must therefore put the new
// value in the shadow before the resolve reads it.
void hwlEnableDepthWrite(HwlContext* c, uint32_t enable) {
    hwlRsOpen(c);
    c->depthRequested = hwlSetBits(c->depthRequested, 2, 1, enable & 1);
    hwlCommitDepthStencil(c);
    hwlResolveAlphaTest(c);
    hwlRsClose(c);
}

void hwlEnableDepthTest(HwlContext* c, uint32_t enable) {
    hwlRsOpen(c);
    c->depthRequested = hwlSetBits(c->depthRequested, 1, 1, enable & 1);
    hwlCommitDepthStencil(c);
    hwlRsClose(c);
}

void hwlSetStencilFunc(HwlContext* c, uint32_t face, uint32_t func, uint32_t reference, uint32_t mask) {
    hwlRsOpen(c);
    const uint32_t f = lookup(hwlCompareFuncTable, HWL_COMPARE_FUNC_COUNT, func);
    // Reference in the low byte, compare mask in the next: reference 0x80 with mask 0xFF gives
    // 0xFF80. Replacing 16 bits leaves the write mask in bits 16-23 alone.
    const uint32_t rm = (mask & 0xFF) << 8 | (reference & 0xFF);
    uint32_t backWord = hwlShadowContextReg(c, 0x10D);
    // Face 0 is front, 1 is back and 2 is both. With another value no field changes, but the
    // registers are still emitted.
    if (face == 0 || face == 2) {
        c->depthRequested = hwlSetBits(c->depthRequested, 8, 3, f);
        c->stencilRequested = hwlSetBits(c->stencilRequested, 0, 16, rm);
    }
    if (face == 1 || face == 2) {
        c->depthRequested = hwlSetBits(c->depthRequested, 20, 3, f);
        backWord = hwlSetBits(backWord, 0, 16, rm);
    }
    hwlCommitDepthStencil(c);
    writeFrontStencil(c);
    hwlEmitShadowedContextReg(c, 0x10D, backWord);
    hwlRsClose(c);
}

// Both write masks feed the kill decision; setting them to 0 can make a kill possible even with
// the stencil test on, hence the resolve after both writes.
void hwlSetStencilWriteMask(HwlContext* c, uint32_t front, uint32_t back) {
    hwlRsOpen(c);
    c->stencilRequested = hwlSetBits(c->stencilRequested, 16, 8, front & 0xFF);
    writeFrontStencil(c);
    hwlEmitShadowedContextReg(c, 0x10D, hwlSetBits(hwlShadowContextReg(c, 0x10D), 16, 8, back & 0xFF));
    hwlResolveAlphaTest(c);
    hwlRsClose(c);
}

void hwlSetStencilOp(HwlContext* c, uint32_t face, uint32_t stencilFail, uint32_t depthFail, uint32_t depthPass) {
    hwlRsOpen(c);
    // Stencil operations go through the compare-function table, which works because it maps 0-7 to
    // themselves. Changing that table would change the operations too.
    const uint32_t sf = lookup(hwlCompareFuncTable, HWL_COMPARE_FUNC_COUNT, stencilFail);
    const uint32_t df = lookup(hwlCompareFuncTable, HWL_COMPARE_FUNC_COUNT, depthFail);
    const uint32_t dp = lookup(hwlCompareFuncTable, HWL_COMPARE_FUNC_COUNT, depthPass);
    uint32_t& r = c->depthRequested;
    if (face == 0 || face == 2) {
        // Field order differs from parameter order: stencil fail at bit 11, depth pass at 14,
        // depth fail at 17. The back face repeats this from bit 23.
        r = hwlSetBits(r, 11, 3, sf);
        r = hwlSetBits(r, 14, 3, dp);
        r = hwlSetBits(r, 17, 3, df);
    }
    if (face == 1 || face == 2) {
        r = hwlSetBits(r, 23, 3, sf);
        r = hwlSetBits(r, 26, 3, dp);
        r = hwlSetBits(r, 29, 3, df);
    }
    hwlCommitDepthStencil(c);
    hwlResolveAlphaTest(c);
    hwlRsClose(c);
}

void hwlEnableStencilTest(HwlContext* c, uint32_t enable) {
    // The request word is not updated on this path, so an enable made now is not remembered for a
    // later target.
    if (c->noStencil == 1) return;  // a depth target without stencil: not even a packet group
    hwlRsOpen(c);
    c->depthRequested = hwlSetBits(c->depthRequested, 0, 1, enable & 1);
    hwlCommitDepthStencil(c);
    hwlResolveAlphaTest(c);
    hwlRsClose(c);
}

// --- Alpha test, blending, colour ---

void hwlSetAlphaFunc(HwlContext* c, uint32_t func, float reference) {
    hwlRsOpen(c);
    c->alphaFunc = lookup(hwlCompareFuncTable, HWL_COMPARE_FUNC_COUNT, func);
    c->alphaRef = hwlFloatBits(reference);
    // While a decision is forced the registers hold it; its release writes the kept values.
    if (!c->lastAlphaA && !c->lastAlphaB) {
        hwlEmitShadowedContextReg(c, 0x104, hwlSetBits(hwlShadowContextReg(c, 0x104), 0, 3, c->alphaFunc));
        hwlEmitShadowedContextReg(c, 0x10E, c->alphaRef);
    }
    hwlRsClose(c);
}

void hwlEnableAlphaTest(HwlContext* c, uint32_t enable) {
    hwlRsOpen(c);
    // Turning the test on rules out a kill, so a decision still in force ends in the resolve,
    // which writes the kept function and reference back.
    c->alphaEnable = enable & 1;
    hwlEmitShadowedContextReg(c, 0x104, hwlSetBits(hwlShadowContextReg(c, 0x104), 3, 1, c->alphaEnable));
    hwlResolveAlphaTest(c);
    hwlRsClose(c);
}

// The blend colour is not an input of the kill decision, so no resolve follows.
void hwlSetBlendColor(HwlContext* c, float red, float green, float blue, float alpha) {
    hwlRsOpen(c);
    HwlShadowedWrites out(c);
    out.Context(0x105, hwlFloatBits(red));
    out.Context(0x107, hwlFloatBits(blue));
    out.Context(0x106, hwlFloatBits(green));
    out.Context(0x108, hwlFloatBits(alpha));
    out.Finish();
    hwlRsClose(c);
}

void hwlEnableBlend(HwlContext* c, uint32_t enable) {
    hwlRsOpen(c);
    // Just the value 1 enables; any other turns blending off. All eight bits are set together
    // because the kill decision requires the full 0xFF.
    hwlEmitShadowedContextReg(c, 0x202, hwlSetBits(hwlShadowContextReg(c, 0x202), 8, 8, enable == 1 ? 0xFF : 0));
    hwlResolveAlphaTest(c);
    hwlRsClose(c);
}

void hwlSetBlendEquation(HwlContext* c, uint32_t colour, uint32_t alpha) {
    hwlRsOpen(c);
    const uint32_t reg = hwlBlendReg(c);
    uint32_t v = hwlShadowContextReg(c, reg);
    v = hwlSetBits(v, 5, 3, lookup(hwlBlendEquationTable, HWL_BLEND_EQUATION_COUNT, colour));
    v = hwlSetBits(v, 21, 3, lookup(hwlBlendEquationTable, HWL_BLEND_EQUATION_COUNT, alpha));
    hwlEmitShadowedContextReg(c, reg, v);
    hwlResolveAlphaTest(c);
    hwlRsClose(c);
}

void hwlSetBlendFunc(HwlContext* c, uint32_t colourSource, uint32_t colourDestination, uint32_t alphaSource,
                     uint32_t alphaDestination) {
    hwlRsOpen(c);
    const uint32_t reg = hwlBlendReg(c);
    // The translated destination codes are kept in the context as well as in the register. Indexes
    // 6, 7, 6, 7 become codes 4, 5, 4, 5, which with combine codes 0 satisfy keepsDestOnZeroAlpha.
    c->blendDstColor = lookup(hwlBlendFactorTable, HWL_BLEND_FACTOR_COUNT, colourDestination);
    c->blendDstAlpha = lookup(hwlBlendFactorTable, HWL_BLEND_FACTOR_COUNT, alphaDestination);
    uint32_t v = hwlShadowContextReg(c, reg);
    v = hwlSetBits(v, 0, 5, lookup(hwlBlendFactorTable, HWL_BLEND_FACTOR_COUNT, colourSource));
    v = hwlSetBits(v, 8, 5, c->blendDstColor);
    v = hwlSetBits(v, 16, 5, lookup(hwlBlendFactorTable, HWL_BLEND_FACTOR_COUNT, alphaSource));
    v = hwlSetBits(v, 24, 5, c->blendDstAlpha);
    hwlEmitShadowedContextReg(c, reg, v);
    hwlResolveAlphaTest(c);
    hwlRsClose(c);
}

void hwlSetColorWriteMask(HwlContext* c, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    hwlRsOpen(c);
    const uint32_t m = (red & 1) | (green & 1) << 1 | (blue & 1) << 2 | (alpha & 1) << 3;
    const uint32_t bit7 = m == 0 && c->maskedKillFlag == 1 ? 1 : 0;
    uint32_t r202 = hwlShadowContextReg(c, 0x202);
    const uint32_t mode = hwlBits(r202, 4, 3);
    uint32_t newMode = mode;
    // An empty mask forces mode 0, and a nonempty one lifts mode 0 to 1 but keeps any other mode.
    // Mode 3 therefore survives a nonzero mask, but comes back as 1 after an empty one.
    if (m == 0)
        newMode = 0;
    else if (mode == 0)
        newMode = 1;
    if (newMode != mode) {
        r202 = hwlSetBits(r202, 4, 3, newMode);
        hwlEmitShadowedContextReg(c, 0x202, r202);
    }
    // Must precede the 0x344 update, which folds this bit into bit 2.
    c->depthStateBits = hwlSetBits(c->depthStateBits, 3, 1, newMode != 0);
    hwlUpdateCtxReg344Bit8(c);
    // Copies the four-bit mask into all eight nibbles: red and alpha give m = 9 and 0x99999999. m
    // is at most 0xF, so the product cannot overflow.
    hwlEmitShadowedContextReg(c, 0x8E, m * 0x11111111u);
    // On top of what the 0x344 bit-8 update left: only bit 7 changes here.
    hwlEmitShadowedContextReg(c, 0x344, hwlSetBits(hwlShadowContextReg(c, 0x344), 7, 1, bit7));
    hwlResolveAlphaTest(c);
    hwlRsClose(c);
}

void hwlSetLogicOp(HwlContext* c, uint32_t operation) {
    hwlRsOpen(c);
    const uint32_t code = lookup(hwlLogicOpTable, HWL_LOGIC_OP_COUNT, operation);
    hwlEmitShadowedContextReg(c, 0x202, hwlSetBits(hwlShadowContextReg(c, 0x202), 16, 8, code));
    hwlRsClose(c);
}

void hwlSetColorControlBit3(HwlContext* c, uint32_t value) {
    hwlRsOpen(c);
    // Replaces a single bit, so the mode, blend-enable and logic-operation fields that share 0x202
    // are preserved.
    hwlEmitShadowedContextReg(c, 0x202, hwlSetBits(hwlShadowContextReg(c, 0x202), 3, 1, value == 1));
    hwlRsClose(c);
}

// --- Shader depth control (0x203, not in the shadow) ---

uint32_t hwlShaderDepthRemap(const HwlContext* c, uint32_t v) {
    static const uint32_t kRemap[4] = {0, 1, 0, 1};
    // Tests the requested depth word, not the forced and masked one. Modes 2 and 3 lose their
    // upper bit, so v = 0x30 becomes 0x10; modes 0 and 1 stay.
    if ((c->depthRequested & 4) && hwlBits(c->depthRequested, 4, 3) == 5)
        v = hwlSetBits(v, 4, 2, kRemap[hwlBits(v, 4, 2)]);
    return v;
}

void hwlEmitShaderDepthControl(HwlContext* c, uint32_t v) {
    hwlRsOpen(c);
    // With no shadow slot for 0x203, zOrderWritten remembers the last mode sent. The wait has to
    // go ahead of the write that changes the mode.
    if (hwlBits(v, 4, 2) != c->zOrderWritten) hwlEmitIdleWait(c);
    hwlEmitDirectContextReg(c, 0x203, v);
    c->zOrderWritten = hwlBits(v, 4, 2);
    hwlRsClose(c);
}

void hwlSetShaderDepthControl(HwlContext* c, uint32_t permit, uint32_t kind) {
    (void)kind;  // the kind rule belongs to variant Y's forms
    hwlRsOpen(c);
    // Starts again from the requested mode, so a 0 chosen by an earlier call does not stick.
    c->shaderDepthCtl = hwlSetBits(c->shaderDepthCtl, 4, 2, c->zOrderRequest);
    // Mode 0 is chosen when permitted, with stencil test or depth write requested and an empty
    // colour mask. These are read at call time, and hwlSetColorWriteMask does not rerun this rule,
    // so a later mask change needs another call.
    if (permit && (c->depthRequested & 5) && hwlShadowContextReg(c, 0x8E) == 0)
        c->shaderDepthCtl = hwlSetBits(c->shaderDepthCtl, 4, 2, 0);
    // The remap applies to the emitted value alone; shaderDepthCtl keeps the mode without it.
    hwlEmitShaderDepthControl(c, hwlShaderDepthRemap(c, c->shaderDepthCtl));
    hwlRsClose(c);
}
