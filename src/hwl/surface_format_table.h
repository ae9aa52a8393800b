// The surface format table: one constant record per surface and buffer format (gslSurfaceFormat 0-87),
// giving its bits per element, the bit fields of up to four components, its format flag and its block
// size. The graphics-service layer owns the table (defined in gsl/surface_format_table_gen.cpp); it is
// declared here because the hardware layer reads it too when it builds surface and texture descriptors.
#pragma once

#include <cstddef>
#include <cstdint>

// A format number 0-87; numbers above are not formats.
using gslSurfaceFormat = uint32_t;

constexpr uint32_t GSL_SURFACE_FORMAT_COUNT = 88;

struct SurfaceFormatComponent {
    uint32_t bits;    // 0: the component is absent
    uint32_t offset;  // of its lowest bit within the element
};

// 13 words. Components are in record order, which is not always ascending offset.
struct SurfaceFormatInfo {
    uint32_t format;  // equal to the record's index
    uint32_t bitsPerElement;  // per block for the block-compressed formats
    SurfaceFormatComponent components[4];
    uint32_t flag;
    uint32_t blockWidth;   // 4 for the block-compressed formats, else 1
    uint32_t blockHeight;
};

static_assert(sizeof(SurfaceFormatInfo) == 13 * 4, "SurfaceFormatInfo is 13 words");
static_assert(offsetof(SurfaceFormatInfo, flag) == 10 * 4, "SurfaceFormatInfo field order");

extern const SurfaceFormatInfo gslSurfaceFormatTable[GSL_SURFACE_FORMAT_COUNT];

// The record of a format, or null for a number that is not a format.
inline const SurfaceFormatInfo* gslSurfaceFormatInfo(gslSurfaceFormat format) {
    return format < GSL_SURFACE_FORMAT_COUNT ? &gslSurfaceFormatTable[format] : nullptr;
}

// Bytes per element (per block for the block-compressed formats): every size and offset of a memory
// object is computed with this rounding.
inline uint32_t gslBytesPerElement(const SurfaceFormatInfo& info) { return (info.bitsPerElement + 7) / 8; }
