// Element formats from hardware colour format codes, surface records of a base level, and mip levels
// with their extents, power-of-two rounding and tile-mode fallbacks.
#include <gtest/gtest.h>

#include <cstring>

#include "hwl/ixar/element_format.h"
#include "hwl/ixar/surface_record.h"

namespace {

// Checks three stages that feed each other: a format code becomes an element format, the format
// and pixel extents become a surface record, and a record becomes the record of a smaller level.
// Tests are tables of inputs with expected fields, run in a loop with a trace that names the
// failing row. Later tests get their base records through one helper, which repeats the first two
// stages. Tiling comes from a default configuration built afresh in each test, so the tests share
// no changed setup.
HwlTilingConfig Config() {
    HwlTilingConfig c;
    hwlDefaultTilingConfig(&c, 1);
    return c;
}

TEST(SurfaceElementFormat, RowsOfTheFormatTable) {
    // Offsets are running sums of the widths before them: 5, 5, 5, 1 gives 0, 5, 10, 15. Slots
    // past count stay zero. The byte-aligned flag is expected only where each used width is a
    // multiple of 8, so 8 and 24 have it but 9, 9, 9, 5 do not.
    struct Row {
        uint32_t code;
        int32_t bits[4], offsets[4];
        int32_t kind, blockWidth, blockHeight, bitsPerElement, totalBits, padBits, count;
        uint32_t flags;
    };
    // bitsPerElement and totalBits differ in several ways. Code 28 uses 40 of 64 bits and reports
    // 24 as padding. Code 44 has three 8-bit components stored apart, so an element is 8 bits
    // while the total is 24, with no padding. Block codes such as 49 also report no padding.
    const Row rows[] = {
        {1, {8, 0, 0, 0}, {0, 0, 0, 0}, 3, 1, 1, 8, 8, 0, 1, HWL_ELEMENT_BYTE_ALIGNED},
        {3, {2, 3, 3, 0}, {0, 2, 5, 0}, 3, 1, 1, 8, 8, 0, 3, 0},
        {10, {5, 5, 5, 1}, {0, 5, 10, 15}, 3, 1, 1, 16, 16, 0, 4, 0},
        {12, {1, 5, 5, 5}, {0, 1, 6, 11}, 3, 1, 1, 16, 16, 0, 4, 0},
        {19, {8, 24, 0, 0}, {0, 8, 0, 0}, 3, 1, 1, 32, 32, 0, 2, HWL_ELEMENT_BYTE_ALIGNED},
        {27, {2, 10, 10, 10}, {0, 2, 12, 22}, 3, 1, 1, 32, 32, 0, 4, 0},
        {28, {32, 8, 0, 0}, {0, 32, 0, 0}, 3, 1, 1, 64, 40, 24, 2, HWL_ELEMENT_BYTE_ALIGNED},
        {35, {32, 32, 32, 32}, {0, 32, 64, 96}, 3, 1, 1, 128, 128, 0, 4, HWL_ELEMENT_BYTE_ALIGNED},
        {37, {1, 0, 0, 0}, {0, 0, 0, 0}, 5, 8, 1, 8, 1, 0, 1, 0},
        {40, {8, 8, 8, 8}, {0, 8, 16, 24}, 8, 2, 1, 32, 32, 0, 4, HWL_ELEMENT_BYTE_ALIGNED},
        {43, {9, 9, 9, 5}, {0, 9, 18, 27}, 3, 1, 1, 32, 32, 0, 4, 0},
        {44, {8, 8, 8, 0}, {0, 8, 16, 0}, 4, 3, 1, 8, 24, 0, 3, HWL_ELEMENT_BYTE_ALIGNED},
        {48, {32, 32, 32, 0}, {0, 32, 64, 0}, 4, 3, 1, 32, 96, 0, 3, HWL_ELEMENT_BYTE_ALIGNED},
        {49, {8, 8, 8, 8}, {0, 8, 16, 24}, 9, 4, 4, 64, 32, 0, 4, HWL_ELEMENT_BYTE_ALIGNED},
        {51, {8, 8, 8, 8}, {0, 8, 16, 24}, 11, 4, 4, 128, 32, 0, 4, HWL_ELEMENT_BYTE_ALIGNED},
        {52, {8, 0, 0, 0}, {0, 0, 0, 0}, 12, 4, 4, 64, 8, 0, 1, HWL_ELEMENT_BYTE_ALIGNED},
        {53, {8, 8, 0, 0}, {0, 8, 0, 0}, 13, 4, 4, 128, 16, 0, 2, HWL_ELEMENT_BYTE_ALIGNED},
        {62, {32, 32, 0, 0}, {0, 32, 0, 0}, 3, 1, 1, 64, 64, 0, 2, HWL_ELEMENT_BYTE_ALIGNED},
    };
    for (const Row& r : rows) {
        HwlElementFormat f;
        // The filler makes a field that the init leaves unwritten show up as 0x5A bytes, so the
        // zero expectations below prove that it was written.
        std::memset(&f, 0x5A, sizeof f);
        hwlElementFormatInit(&f, r.code, 4);
        SCOPED_TRACE(r.code);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(f.componentBits[i], r.bits[i]) << i;
            EXPECT_EQ(f.componentOffset[i], r.offsets[i]) << i;
            EXPECT_EQ(f.componentType[i], i < r.count ? HWL_COMPONENT_TYPED : 0) << i;
        }
        EXPECT_EQ(f.elementKind, r.kind);
        EXPECT_EQ(f.blockWidth, r.blockWidth);
        EXPECT_EQ(f.blockHeight, r.blockHeight);
        EXPECT_EQ(f.bitsPerElement, r.bitsPerElement);
        EXPECT_EQ(f.totalBits, r.totalBits);
        EXPECT_EQ(f.padBits, r.padBits);
        EXPECT_EQ(f.componentCount, r.count);
        // Both counts agree here because no row has a zero-width component before its last used
        // one.
        EXPECT_EQ(f.nonZeroComponents, r.count);
        EXPECT_EQ(f.flags, r.flags);
        EXPECT_EQ(f.samples, 4);
        // The words are joined with OR, so one nonzero bit in one of them fails the check.
        EXPECT_EQ(f.word4[9] | f.word26 | f.word28 | f.word33, 0);
    }
}

TEST(SurfaceElementFormat, CodesWithoutComponents) {
    // Covers zero, codes between valid ones, and large values up to the 32-bit maximum; each must
    // give an empty format instead of an error.
    for (uint32_t code : {0u, 4u, 33u, 36u, 41u, 42u, 54u, 61u, 63u, 64u, 0xFFFFFFFFu}) {
        HwlElementFormat f;
        hwlElementFormatInit(&f, code, 1);
        EXPECT_EQ(f.elementKind, HWL_ELEMENT_PLAIN) << code;
        EXPECT_EQ(f.bitsPerElement, 0) << code;
        EXPECT_EQ(f.componentCount, 0) << code;
        // Only the untyped bits are compared; other flag bits may be set without failing.
        EXPECT_EQ(f.flags & HWL_ELEMENT_UNTYPED, HWL_ELEMENT_UNTYPED) << code;
    }
}

TEST(SurfaceElementFormat, SetComponentsSkipsZeroBitComponents) {
    HwlElementFormat f{};
    // The widths are 8, 0, 8, 0 with a count of 3. The empty second component still counts, but it
    // gets offset 0 and no type, and adds nothing to the running offset, so the third starts at
    // bit 8.
    hwlSetComponents(&f, 8, 0, 8, 0, 3);
    EXPECT_EQ(f.componentCount, 3);
    EXPECT_EQ(f.componentOffset[1], 0);
    EXPECT_EQ(f.componentOffset[2], 8);
    EXPECT_EQ(f.componentType[1], 0);
}

TEST(SurfaceRecord, BaseLevelInElementsAndPixels) {
    const HwlTilingConfig cfg = Config();
    struct Row {
        uint32_t code;
        int32_t width, height;
        uint32_t mode;
        int32_t pitch, rows;  // of the base descriptor, in elements
    };
    // The pitch is in elements: 10 pixels in blocks of 4 need 3, 10 pixels of three separate
    // components need 30, and 20 pixels at 8 per element need 3. In the last row, mode 4 pads 100
    // x 60 to 128 x 64.
    const Row rows[] = {
        {49, 64, 64, 0, 16, 16},   // 4x4 blocks
        {49, 10, 6, 0, 3, 2},      // partial blocks round up
        {44, 10, 4, 0, 30, 4},     // three components stored apart
        {37, 20, 3, 0, 3, 3},      // 8 pixels per element
        {26, 100, 60, 4, 128, 64}, // laid out in elements
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        HwlElementFormat f;
        hwlElementFormatInit(&f, r.code, 1);
        HwlSurfaceRecord rec;
        std::memset(&rec, 0x77, sizeof rec);
        // The return value is the tile mode actually used, and none of these rows makes the init
        // fall back to another.
        EXPECT_EQ(hwlSurfaceRecordInit(&rec, &f, r.width, r.height, 1, 1, r.mode, false, &cfg), r.mode);
        EXPECT_EQ(rec.kind, 0);
        EXPECT_EQ(rec.base.pitch, r.pitch);
        EXPECT_EQ(rec.base.height, r.rows);
        // The record keeps the requested extents in pixels, while its base descriptor holds the
        // converted and padded ones.
        EXPECT_EQ(rec.width, r.width);
        EXPECT_EQ(rec.height, r.height);
        EXPECT_EQ(rec.depth, 1);
        EXPECT_EQ(rec.samples, 1);
        EXPECT_EQ(std::memcmp(&rec.format, &f, sizeof f), 0);
        // Plane 0 repeats the base descriptor byte for byte, and its plane word holds the bits per
        // element.
        EXPECT_EQ(std::memcmp(&rec.planes[0], &rec.base, sizeof rec.base), 0);
        EXPECT_EQ(rec.planeWords[0], f.bitsPerElement);
        HwlSurfaceDesc zero{};
        // The last plane is unused and must be cleared; otherwise it would still hold the 0x77
        // filler.
        EXPECT_EQ(std::memcmp(&rec.planes[3], &zero, sizeof zero), 0);
        EXPECT_EQ(rec.planeWords[3], 0);
    }
}

// Builds a base record in one call, passing the sample count to both the format and the record.
// The mode returned by the init is dropped, so a test that depends on the requested mode has to
// check it on the result.
HwlSurfaceRecord Base(uint32_t code, int32_t width, int32_t height, int32_t depth, int32_t samples, uint32_t mode) {
    const HwlTilingConfig cfg = Config();
    HwlElementFormat f;
    hwlElementFormatInit(&f, code, samples);
    HwlSurfaceRecord rec;
    hwlSurfaceRecordInit(&rec, &f, width, height, depth, samples, mode, false, &cfg);
    return rec;
}

TEST(SurfaceMipLevel, ExtentsRoundingAndPadding) {
    const HwlTilingConfig cfg = Config();
    // count and n are passed straight to the derive call. The rows show n as the number of
    // dimensions rounded up to a power of two: 2 for both, 1 for width only, 0 for none.
    struct Row {
        uint32_t code;
        int32_t width, height, level, count, n;
        int32_t pitch, rows, padX, padY;
    };
    // Extents are halved once per level, rounding down: 100 >> 3 is 12 and 60 >> 3 is 7. Rounding
    // to 16 x 8 then leaves padding of 4 and 1. At level 9 the shift gives 0, which is raised to
    // 1.
    const Row rows[] = {
        {26, 100, 60, 3, 2, 2, 16, 8, 4, 1},  // 12 x 7 rounds to 16 x 8
        {26, 100, 60, 3, 2, 1, 16, 7, 4, 0},  // only the width rounds
        {26, 100, 60, 3, 2, 0, 12, 7, 0, 0},
        {26, 100, 60, 9, 2, 2, 1, 1, 0, 0},   // at least 1
        {49, 64, 64, 4, 2, 2, 1, 1, 0, 0},    // 4 x 4 pixels: one block
        {49, 64, 64, 2, 2, 2, 4, 4, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.code << " level " << r.level << " n " << r.n);
        // Mode 0 is used so that tile alignment adds nothing and the expected padding comes from
        // power-of-two rounding alone.
        const HwlSurfaceRecord base = Base(r.code, r.width, r.height, 1, 1, 0);
        HwlSurfaceRecord out;
        hwlDeriveMipDesc(&out, &base, r.level, r.count, r.n, &cfg);
        EXPECT_EQ(out.base.pitch, r.pitch);
        EXPECT_EQ(out.base.height, r.rows);
        EXPECT_EQ(out.base.padX, r.padX);
        EXPECT_EQ(out.base.padY, r.padY);
        // Pitch and height include the padding, so the usable extent is what remains after
        // subtracting it.
        EXPECT_EQ(out.base.usableWidth, r.pitch - r.padX);
        EXPECT_EQ(out.base.usableHeight, r.rows - r.padY);
        EXPECT_EQ(hwlMipDeriveSwitch, 0u);
    }
    // Level 0 is the base itself; the sample padding of the base carries over.
    const HwlSurfaceRecord base = Base(26, 100, 60, 1, 3, 0);
    HwlSurfaceRecord out;
    hwlDeriveMipDesc(&out, &base, 0, 2, 2, &cfg);
    EXPECT_EQ(std::memcmp(&out, &base, sizeof out), 0);
    hwlDeriveMipDesc(&out, &base, 1, 2, 2, &cfg);
    // Three samples are stored as four, and the usable count still tells that only three were
    // asked for.
    EXPECT_EQ(out.base.samples, 4);
    EXPECT_EQ(out.base.usableSamples, 3);
    // Deriving in place gives the same record.
    HwlSurfaceRecord inPlace = base;
    // Source and destination are the same object, so the derive must not read base extents it has
    // already overwritten. Only the base descriptor is compared here, not the whole record.
    hwlDeriveMipDesc(&inPlace, &inPlace, 1, 2, 2, &cfg);
    EXPECT_EQ(std::memcmp(&inPlace.base, &out.base, sizeof out.base), 0);
}

TEST(SurfaceMipLevel, TileModeFallbacks) {
    const HwlTilingConfig cfg = Config();
    struct Row {
        const char* what;
        int32_t width, height, depth;
        uint32_t baseMode;
        int32_t count, level;
        uint32_t mode;
    };
    // Level extents explain the modes. Mode 10 at level 1 is 512 x 512 and becomes 6; at level 3
    // it is 128 x 128 and drops to 2, yet 128 x 512 keeps 6. For thick modes the depth decides: 8
    // slices are 4 at level 1, which keeps mode 7, and 2 at level 2, which gives mode 4.
    const Row rows[] = {
        {"bank swap dropped", 1024, 1024, 1, 10, 2, 1, 6},
        {"still tall enough", 1024, 1024, 1, 10, 2, 2, 6},
        {"below the macro height", 1024, 1024, 1, 10, 2, 3, 2},
        {"narrow but tall: alignment without the bank swap", 1024, 4096, 1, 10, 2, 3, 6},
        {"thin mode 8 loses its swap", 1024, 1024, 1, 8, 2, 1, 4},
        {"rotated mode 12 kept", 1024, 1024, 1, 12, 2, 1, 12},
        {"thick kept while 4 slices remain", 1024, 1024, 8, 7, 3, 1, 7},
        {"thick goes thin below 4 slices", 1024, 1024, 8, 7, 3, 2, 4},
        {"rotated thick goes rotated thin", 1024, 1024, 8, 13, 3, 2, 12},
        {"thick below the macro tile goes micro", 256, 256, 8, 7, 3, 3, 2},
        {"micro thick goes micro thin", 64, 64, 8, 3, 3, 2, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const HwlSurfaceRecord base = Base(26, r.width, r.height, r.depth, 1, r.baseMode);
        // If the base had already fallen back, the level would start from the wrong mode and its
        // result would prove nothing, so the test stops here.
        ASSERT_EQ(hwlSurfaceTileMode(&base.base), r.baseMode);
        HwlSurfaceRecord out;
        hwlDeriveMipDesc(&out, &base, r.level, r.count, 2, &cfg);
        EXPECT_EQ(hwlSurfaceTileMode(&out.base), r.mode);
        EXPECT_EQ(out.base.bankSwapWidth, 0);
        // The shift binds tighter than the comparison. With a count of 3 the depth shrinks too, so
        // 8 slices at level 2 leave 2; with a count of 2 it is kept. The result is at least 1.
        EXPECT_EQ(out.base.depth, r.depth >> r.level < 1 ? 1 : (r.count == 3 ? r.depth >> r.level : r.depth));
    }
}

}  // namespace
