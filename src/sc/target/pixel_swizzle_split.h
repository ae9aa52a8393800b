// The first-generation pixel unit's source swizzles and how each splits into directly encoded parts.
//
// A record per swizzle, indexed by its selects (0-3, 4 unused) as ((x * 5 + y) * 5 + z) * 5 + w:
// one part (the swizzle itself) when the unit encodes it, else two or three part swizzles whose
// moves together deliver every used channel; unused part words are 0x04040404. The table is
// generated (tools/gen_pixel_swizzle_split.py).
#pragma once

#include <cstdint>

constexpr uint32_t PIXEL_SWIZZLE_SPLIT_RECORDS = 625;

struct PixelSwizzleSplit {
    uint32_t count;
    uint32_t parts[3];
};

extern const PixelSwizzleSplit kPixelSwizzleSplit[PIXEL_SWIZZLE_SPLIT_RECORDS];

// The record of a swizzle word; selects above 4 count as unused.
const PixelSwizzleSplit& scPixelSwizzleSplit(uint32_t swizzle);
// The swizzle has a one-part record.
inline bool scPixelSwizzleDirect(uint32_t swizzle) { return scPixelSwizzleSplit(swizzle).count == 1; }
// Compatible with one of the 20 swizzles a presubtract result is read through: x, y and z as one of
// xyz, xxx, yyy, zzz, www, with any w select.
bool scPixelPresubSwizzleNative(uint32_t swizzle);
