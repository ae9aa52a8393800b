// Per-format capability records of the IXAR-class hardware layer: 88 records of 25 words, indexed by the
// graphics-service surface format number (gslSurfaceFormat). Built at device set-up by the variant's
// builder and read by the surface, texture and frame-buffer code through the hardware context's pointer.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t HWL_FORMAT_COUNT = 88;
constexpr uint32_t HWL_FORMAT_INFO_WORDS = 25;

// Bit 9 of `caps`: the format keeps the requested tile mode.
constexpr uint32_t HWL_FORMAT_CAP_KEEPS_TILE_MODE = 1u << 9;

struct HwlFormatInfo {
    uint32_t format;             // 0: the format number (0 for a format without rows)
    uint32_t caps;               // 1: capability word, also copied into HwlCaps
    uint32_t bytesPerElement;    // 2: element stride
    uint32_t roundWidthAdd;      // 3-6: element rounding, (width + 3) >> 4 and (height + 5) >> 6
    uint32_t roundWidthShift;    //      (the shift also applies to the pitch)
    uint32_t roundHeightAdd;
    uint32_t roundHeightShift;
    uint32_t dataFormat;         // 7: hardware data format, the surface-layout library's format code
    uint32_t dstSelect[4];       // 8-11: destination selectors x, y, z, w
    uint32_t dstSelect2[4];      // 12-15: second selector set
    uint32_t tileType;           // 16: tile-type bit
    uint32_t surfaceMode;        // 17: surface-mode bit
    uint32_t colorFormat;        // 18: colour format code (the data format except for block formats)
    uint32_t extra[5];           // 19-23
    uint32_t depthFormat;        // 24: depth format code 0-7 (0: not a depth format)
};

static_assert(sizeof(HwlFormatInfo) == HWL_FORMAT_INFO_WORDS * 4, "HwlFormatInfo is 25 words");
static_assert(offsetof(HwlFormatInfo, dataFormat) == 7 * 4 && offsetof(HwlFormatInfo, colorFormat) == 18 * 4 &&
                  offsetof(HwlFormatInfo, depthFormat) == 24 * 4,
              "HwlFormatInfo words sit at their numbers");

// Variant X's records (hwlIxar3BuildCapsTable fills them at every variant X start-up).
extern HwlFormatInfo hwlIxarFormatTable[HWL_FORMAT_COUNT];
