// The surface format table: records sit at their format number, bytes per element round the bits up,
// the block-compressed formats are the ones the kernel-mode interface treats as compressed, and the
// component fields of every format fit its element without sharing a bit.
#include <gtest/gtest.h>

#include "hwl/surface_format_table.h"
#include "kmd/os_allocation.h"

namespace {

TEST(SurfaceFormatTable, RecordsSitAtTheirFormatNumber) {
    for (uint32_t f = 0; f < GSL_SURFACE_FORMAT_COUNT; ++f) {
        ASSERT_EQ(&gslSurfaceFormatTable[f], gslSurfaceFormatInfo(f));
        EXPECT_EQ(f, gslSurfaceFormatTable[f].format);
    }
    EXPECT_EQ(nullptr, gslSurfaceFormatInfo(88));
    EXPECT_EQ(nullptr, gslSurfaceFormatInfo(0xFFFFFFFF));
}

TEST(SurfaceFormatTable, BytesPerElement) {
    struct Case {
        uint32_t format, bits, bytes;
    };
    const Case cases[] = {
        {0, 8, 1},   {16, 8, 1},   {17, 16, 2}, {24, 128, 16}, {48, 64, 8}, {49, 128, 16},
        {55, 32, 4}, {59, 64, 8},  {61, 32, 4}, {75, 64, 8},   {87, 32, 4},
    };
    for (const Case& c : cases) {
        const SurfaceFormatInfo& info = gslSurfaceFormatTable[c.format];
        EXPECT_EQ(c.bits, info.bitsPerElement) << "format " << c.format;
        EXPECT_EQ(c.bytes, gslBytesPerElement(info)) << "format " << c.format;
    }
    SurfaceFormatInfo odd{};
    odd.bitsPerElement = 9;  // a partial byte counts as a whole one
    EXPECT_EQ(2u, gslBytesPerElement(odd));
}

TEST(SurfaceFormatTable, PairsDifferOnlyInTheirFlag) {
    const uint32_t pairs[][2] = {{61, 86}, {1, 2}, {5, 6}, {13, 14}, {22, 23}, {45, 46}, {53, 54}};
    for (const auto& p : pairs) {
        const SurfaceFormatInfo& a = gslSurfaceFormatTable[p[0]];
        const SurfaceFormatInfo& b = gslSurfaceFormatTable[p[1]];
        EXPECT_EQ(a.bitsPerElement, b.bitsPerElement) << p[0] << " / " << p[1];
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(a.components[c].bits, b.components[c].bits) << p[0] << " / " << p[1];
            EXPECT_EQ(a.components[c].offset, b.components[c].offset) << p[0] << " / " << p[1];
        }
        EXPECT_EQ(1u, a.flag ^ b.flag) << p[0] << " / " << p[1];
    }
}

TEST(SurfaceFormatTable, ComponentsInRecordOrder) {
    // A reversed layout keeps the order of the record, not ascending offsets.
    const SurfaceFormatInfo& f68 = gslSurfaceFormatTable[68];
    const uint32_t expected[4][2] = {{4, 12}, {4, 8}, {4, 4}, {4, 0}};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(expected[c][0], f68.components[c].bits);
        EXPECT_EQ(expected[c][1], f68.components[c].offset);
    }
    // Depth 24 with stencil: two components, the others absent.
    const SurfaceFormatInfo& f57 = gslSurfaceFormatTable[57];
    EXPECT_EQ(24u, f57.components[0].bits);
    EXPECT_EQ(8u, f57.components[1].bits);
    EXPECT_EQ(24u, f57.components[1].offset);
    EXPECT_EQ(0u, f57.components[2].bits);
    EXPECT_EQ(0u, f57.components[3].bits);
}

TEST(SurfaceFormatTable, ComponentsFitTheElementWithoutOverlap) {
    for (const SurfaceFormatInfo& info : gslSurfaceFormatTable) {
        uint64_t used[2] = {0, 0};  // up to 128 bits
        for (const SurfaceFormatComponent& c : info.components) {
            EXPECT_LE(c.offset + c.bits, info.bitsPerElement) << "format " << info.format;
            for (uint32_t bit = c.offset; bit < c.offset + c.bits && bit < 128; ++bit) {
                uint64_t& word = used[bit / 64];
                EXPECT_EQ(0u, word >> (bit % 64) & 1) << "format " << info.format << " bit " << bit;
                word |= uint64_t(1) << (bit % 64);
            }
        }
    }
    // 10:10:10:2 with the alpha field above the colour fields.
    EXPECT_EQ(2u, gslSurfaceFormatTable[35].components[3].bits);
    EXPECT_EQ(30u, gslSurfaceFormatTable[35].components[3].offset);
}

TEST(SurfaceFormatTable, BlockCompressedFormatsAreTheKernelsCompressedOnes) {
    for (const SurfaceFormatInfo& info : gslSurfaceFormatTable) {
        const bool blocks = info.blockWidth == 4 && info.blockHeight == 4;
        EXPECT_EQ(osIsCompressedFormat(info.format), blocks) << "format " << info.format;
        if (!blocks) {
            EXPECT_EQ(1u, info.blockWidth) << "format " << info.format;
            EXPECT_EQ(1u, info.blockHeight) << "format " << info.format;
        } else {
            EXPECT_EQ(0u, info.components[0].bits) << "format " << info.format;
        }
    }
}

}  // namespace
