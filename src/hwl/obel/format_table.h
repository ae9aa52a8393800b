// The OBEL-class per-format records: one per surface format of the graphics-service numbering (0-87),
// rebuilt from a constant image at every OBEL-class adaptor open with the capability word of the opened
// chip type. Hardware contexts point at the working table; the surface, frame-buffer, texture and blend
// entries look a format's codes up there. Process-wide, no lock (adaptors open one at a time).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t OBEL_FORMAT_COUNT = 88;
constexpr uint32_t OBEL_FORMAT_COLUMNS = 4;

// 19 words; the meaning of the codes is fixed by the entries that read them.
struct ObelSurfaceFormatInfo {
    uint32_t format;          // equal to the record's index
    uint32_t capabilities;    // 0 in the image; filled for the chip type at start-up
    uint32_t bytesPerElement; // 1, 2, 4, 8 or 16
    uint32_t block[4];        // 3, 2, 3, 2 for the block-compressed formats, else 0
    uint32_t codeA;           // hardware format code
    uint32_t selects[3];      // component selects
    uint32_t formatClass;     // 0, 1, 3 or 5
    uint32_t codeB;           // second hardware code
    uint32_t codeC;           // 0, 1 or 2
    uint32_t codeD;           // third hardware code
    uint32_t swizzle[4];      // channel selects 0-3
};

static_assert(sizeof(ObelSurfaceFormatInfo) == 19 * 4, "ObelSurfaceFormatInfo is 19 words");
static_assert(offsetof(ObelSurfaceFormatInfo, codeA) == 7 * 4 && offsetof(ObelSurfaceFormatInfo, codeB) == 12 * 4 &&
                  offsetof(ObelSurfaceFormatInfo, swizzle) == 15 * 4,
              "ObelSurfaceFormatInfo word positions");

// Generated from tools/obel_formats.txt: the image (capability words 0) and the four capability columns
// (column 0 for every OBEL chip type, columns 1-3 for the later ones).
extern const ObelSurfaceFormatInfo hwlObelFormatImage[OBEL_FORMAT_COUNT];
extern const uint32_t hwlObelFormatColumns[OBEL_FORMAT_COLUMNS][OBEL_FORMAT_COUNT];

// The working table every OBEL-class hardware context points at.
extern ObelSurfaceFormatInfo hwlObelFormatTable[OBEL_FORMAT_COUNT];

// Copies the image over the working table and fills each capability word for `chipType`; returns 1.
uint32_t hwlObelBuildFormatCaps(uint32_t chipType);
