// Multisample setters of the IXAR-class variants: the 2x2 quad sample mask (0x312, not shadowed), the
// mask derived from a fractional coverage, alpha-to-mask, the multisample mode and the sample locations.
// Locations go either to configuration registers 0x2D0-0x2D3 (chip type 13) or to context registers
// 0x307-0x308 (every other chip type).
#pragma once

#include <cstdint>

#include "hwl/ixar/hw_context.h"

enum HwlSampleRegSet : uint32_t {
    HWL_SAMPLE_REGS_CONTEXT = 0,  // context registers 0x307, 0x308
    HWL_SAMPLE_REGS_CONFIG = 1,   // configuration registers 0x2D0-0x2D3
};

// Standard location words {first, second} of 2, 4 and 8 samples, and the per-device words of the
// two-device form (18 words per device, indexed by 2 x sample count).
constexpr uint32_t HWL_SAMPLE_PATTERN_WORDS = 18;
extern const uint32_t hwlSamplePatternTable[2][HWL_SAMPLE_PATTERN_WORDS];
// The standard pair for 2, 4 or 8 samples; false for other counts.
bool hwlStandardSamplePattern(uint32_t samples, uint32_t out[2]);

// The register set of a chip type's locations.
inline HwlSampleRegSet hwlSampleRegSetOf(uint32_t chipType) {
    return chipType == 13 ? HWL_SAMPLE_REGS_CONFIG : HWL_SAMPLE_REGS_CONTEXT;
}

// Writes the locations of the context's sample count when the multisample mode is on and the count
// changed (own packet group, nested in the caller's). Also run by the frame-buffer target binding.
void hwlEmitSampleLocations(HwlContext* context, HwlSampleRegSet set);
void hwlEmitSampleLocationsPerDevice(HwlContext* context, HwlSampleRegSet set);

void hwlSetAaMask(HwlContext* context, uint32_t mask);
void hwlSetMultisampleMode(HwlContext* context, uint32_t mode);
void hwlSetAlphaToMask(HwlContext* context, uint32_t enable);
void hwlSetSampleCoverage(HwlContext* context, float coverage, uint32_t invert);
void hwlSetSampleMask(HwlContext* context, uint32_t coverageEnable);
// Pattern code 2 (two samples), 3 (four) or 5 (eight); 16 floats x, y of samples 0-7.
void hwlSetSamplePositions(HwlContext* context, uint32_t patternCode, const float* positions);
// The 4-bit location code of one coordinate: (c x 16 - 8) truncated toward zero, low 4 bits.
uint32_t hwlSampleCoord(float c);
