// Multisample setters shared by the IXAR-class variants.
#include "hwl/ixar/msaa_setters.h"

#include <cmath>

#include "hwl/ixar/render_state_setters.h"

const uint32_t hwlSamplePatternTable[2][HWL_SAMPLE_PATTERN_WORDS] = {
    {0, 0, 0, 0, 0x6EEA6EEA, 0x6EEA6EEA, 0, 0, 0x4C04C68E, 0x4C04C68E, 0, 0, 0, 0, 0, 0, 0xE0C6AA8E, 0x624C2804},
    {0, 0, 0, 0, 0x26A226A2, 0x26A226A2, 0, 0, 0x6228E0AA, 0x6228E0AA, 0, 0, 0, 0, 0, 0, 0xF7D9BF93, 0x7555311D},
};

namespace {

constexpr uint32_t kWord704TwoDevices = 4;

void writeQuadMask(HwlContext* c, uint32_t mask) {
    c->quadMask = mask;
    hwlEmitDirectContextReg(c, 0x312, mask);
}

// The words of `samples` into the register set (inside the caller's group).
void writeLocations(HwlContext* c, HwlSampleRegSet set, uint32_t samples, const uint32_t words[2]) {
    if (set == HWL_SAMPLE_REGS_CONFIG) {
        if (samples == 2)
            hwlEmitShadowedConfigReg(c, 0x2D0, words[0]);
        else if (samples == 4)
            hwlEmitShadowedConfigReg(c, 0x2D1, words[0]);
        else
            hwlEmitShadowedRun(c, REG_CAT_CONFIG, 0x2D2, 2, words);
    } else {
        hwlEmitShadowedContextReg(c, 0x307, words[0]);
        hwlEmitShadowedContextReg(c, 0x308, words[1]);
    }
}

}  // namespace

bool hwlStandardSamplePattern(uint32_t samples, uint32_t out[2]) {
    switch (samples) {
        case 2: out[0] = out[1] = 0xC44CC44C; return true;
        case 4: out[0] = out[1] = 0x26A26EEA; return true;
        case 8: out[0] = 0xE0C6AA8E; out[1] = 0x624C2804; return true;
        default: return false;
    }
}

void hwlEmitSampleLocationsPerDevice(HwlContext* c, HwlSampleRegSet set) {
    const uint32_t samples = c->sampleCount;
    if (samples != 2 && samples != 4 && samples != 8) return;
    hwlEmitIdleWait(c);
    const uint32_t dwords = set == HWL_SAMPLE_REGS_CONTEXT ? 6 : samples == 8 ? 4 : 3;
    for (uint32_t device = 0; device < 2; ++device) {
        hwlEmitPredicate(c, 1u << (24 + device), dwords);
        writeLocations(c, set, samples, &hwlSamplePatternTable[device][2 * samples]);
    }
}

void hwlEmitSampleLocations(HwlContext* c, HwlSampleRegSet set) {
    hwlRsOpen(c);
    const uint32_t samples = c->sampleCount;
    if (c->msaaMode != 0 && samples != c->lastSampleCount) {
        if (c->word704 == kWord704TwoDevices && samples >= 2) {
            c->lastSampleCount = 0xFFFFFFFFu;  // the two-device form writes at every call
            hwlEmitSampleLocationsPerDevice(c, set);
        } else {
            if (samples != 1) c->lastSampleCount = samples;
            uint32_t words[2];
            if (hwlStandardSamplePattern(samples, words)) {
                hwlEmitIdleWait(c);
                writeLocations(c, set, samples, words);
            }
        }
    }
    hwlRsClose(c);
}

void hwlSetAaMask(HwlContext* c, uint32_t mask) {
    hwlRsOpen(c);
    writeQuadMask(c, (mask & 0xFF) * 0x01010101u);
    hwlRsClose(c);
}

void hwlSetMultisampleMode(HwlContext* c, uint32_t mode) {
    hwlRsOpen(c);
    c->msaaMode = mode;
    hwlEmitSampleLocations(c, hwlSampleRegSetOf(c->chipType));
    hwlRsClose(c);
}

void hwlSetAlphaToMask(HwlContext* c, uint32_t enable) {
    hwlRsOpen(c);
    c->ditherActive = hwlSetBits(c->ditherActive, 0, 1, (enable * c->alphaToMaskDither) & 1);
    c->shaderDepthCtl = hwlSetBits(c->shaderDepthCtl, 9, 1, c->ditherActive == 0);
    hwlEmitDirectContextReg(c, 0x203, c->shaderDepthCtl);
    uint32_t v = hwlSetBits(hwlShadowContextReg(c, 0x351), 0, 1, enable & 1);
    if (c->ditherActive & 1) v = hwlSetBits(hwlSetBits(v, 8, 8, 0xAA), 16, 1, 0);
    hwlEmitShadowedContextReg(c, 0x351, v);
    hwlRsClose(c);
}

void hwlSetSampleCoverage(HwlContext* c, float coverage, uint32_t invert) {
    hwlRsOpen(c);
    // Samples per pixel are at most 8, so every pixel byte holds its samples; coverage is 0.0-1.0.
    const uint32_t samples = c->sampleCount <= 8 ? c->sampleCount : 8;
    const uint32_t invertBits = invert ? (1u << samples) - 1 : 0;
    const float cov = coverage >= 0.0f ? (coverage <= 1.0f ? coverage : 1.0f) : 0.0f;
    const int32_t d = static_cast<int32_t>(cov * 4.0f * static_cast<float>(samples) + 0.5f);
    const int32_t q = d >> 2, r = d - 4 * q;
    const int32_t counts[4] = {q + (r > 0), q + (r > 2), q + (r > 1), q};
    uint32_t mask = 0;
    for (uint32_t p = 0; p < 4; ++p) {
        const uint32_t bits = counts[p] >= 8 ? 0xFF : (1u << counts[p]) - 1;
        mask |= ((bits ^ invertBits) & 0xFF) << (8 * p);
    }
    c->coverageValue = hwlFloatBits(coverage);
    c->coverageInvert = invert;
    c->coverageMask = mask;
    writeQuadMask(c, c->coverageEnable ? mask : 0xFFFFFFFFu);
    hwlRsClose(c);
}

void hwlSetSampleMask(HwlContext* c, uint32_t coverageEnable) {
    hwlRsOpen(c);
    c->coverageEnable = coverageEnable;
    writeQuadMask(c, coverageEnable ? c->coverageMask : 0xFFFFFFFFu);
    hwlRsClose(c);
}

uint32_t hwlSampleCoord(float c) {
    const float t = std::trunc(c * 16.0f - 8.0f);
    // Positions lie within the pixel; anything else (NaN included) keeps the cast defined.
    if (!(t > -1024.0f && t < 1024.0f)) return 0;
    return static_cast<uint32_t>(static_cast<int32_t>(t)) & 0xF;
}

void hwlSetSamplePositions(HwlContext* c, uint32_t patternCode, const float* positions) {
    if (!positions) return;
    const uint32_t samples = patternCode == 2 ? 2 : patternCode == 3 ? 4 : patternCode == 5 ? 8 : 0;
    hwlRsOpen(c);
    if (samples != 0) {
        uint32_t words[2] = {0, 0};
        for (uint32_t s = 0; s < samples; ++s) {
            const uint32_t shift = 8 * (s % 4);
            words[s / 4] |= hwlSampleCoord(positions[2 * s]) << shift |
                            hwlSampleCoord(positions[2 * s + 1]) << (shift + 4);
        }
        hwlEmitIdleWait(c);
        if (hwlSampleRegSetOf(c->chipType) == HWL_SAMPLE_REGS_CONFIG) {
            writeLocations(c, HWL_SAMPLE_REGS_CONFIG, samples, words);
        } else {
            hwlEmitShadowedContextReg(c, 0x307, words[0]);
            if (samples == 8) hwlEmitShadowedContextReg(c, 0x308, words[1]);
        }
    }
    hwlRsClose(c);
}
