// OBEL-class per-format records: rows of the generated image, and the capability words and codes the
// start-up derives for each chip type.
#include <gtest/gtest.h>

#include "hwl/obel/format_table.h"

namespace {

// Checks the per-format table in two states: the generated image, and the working table that
// hwlObelBuildFormatCaps fills for one chip type. Capabilities are zero throughout the image, so a
// nonzero word in the working table comes from the build. The builds follow one another on the
// same global table, so the later tests also show that one chip type's results do not leak into
// the next.
TEST(ObelFormatTable, ImageRows) {
    const ObelSurfaceFormatInfo& f24 = hwlObelFormatImage[24];
    EXPECT_EQ(f24.format, 24u);
    EXPECT_EQ(f24.bytesPerElement, 16u);
    EXPECT_EQ(f24.codeA, 0x1Du);
    EXPECT_EQ(f24.selects[0], 2u);
    EXPECT_EQ(f24.selects[2], 0u);
    EXPECT_EQ(f24.formatClass, 5u);
    EXPECT_EQ(f24.codeB, 7u);
    EXPECT_EQ(f24.codeD, 0x15u);
    EXPECT_EQ(f24.swizzle[0], 3u);
    EXPECT_EQ(f24.swizzle[3], 0u);
    for (uint32_t f : {48u, 49u, 50u, 51u, 52u, 75u}) {
        EXPECT_EQ(hwlObelFormatImage[f].block[0], 3u) << f;
        EXPECT_EQ(hwlObelFormatImage[f].block[3], 2u) << f;
    }
    EXPECT_EQ(hwlObelFormatImage[47].block[0], 0u);
    EXPECT_EQ(hwlObelFormatImage[54].codeC, 1u);
    EXPECT_EQ(hwlObelFormatImage[68].swizzle[1], 3u);
    for (uint32_t f = 0; f < OBEL_FORMAT_COUNT; ++f) {
        EXPECT_EQ(hwlObelFormatImage[f].format, f);
        EXPECT_EQ(hwlObelFormatImage[f].capabilities, 0u) << f;
    }
}

TEST(ObelFormatTable, CapabilityWordsByChipType) {
    const struct {
        uint32_t chip, format, caps;
    } cases[] = {
        {0, 53, 0x5C06A8},  {1, 53, 0x5C02A8},  {14, 53, 0x5C0288}, {15, 53, 0x5C0288}, {4, 53, 0x5C06A8},
        {0, 34, 0x17DE0AC}, {14, 34, 0x17DE08C}, {15, 34, 0x17DE08C},
        {0, 51, 0},         {1, 51, 0},          {4, 51, 0x3C0000},  {9, 52, 0x3C0000},  {15, 52, 0},
        {14, 52, 0x3C0000},
        {0, 21, 0x13D2080}, {4, 21, 0x13D2080},  {9, 21, 0x13D60AC}, {12, 66, 0x17560AC},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hwlObelBuildFormatCaps(c.chip), 1u);
        EXPECT_EQ(hwlObelFormatTable[c.format].capabilities, c.caps) << "chip type " << c.chip << " format " << c.format;
    }
    for (uint32_t chip : {0u, 1u, 4u, 9u, 11u, 14u, 15u}) {
        hwlObelBuildFormatCaps(chip);
        for (uint32_t f = 77; f < OBEL_FORMAT_COUNT; ++f) {
            EXPECT_EQ(hwlObelFormatTable[f].capabilities, 0u) << chip << " " << f;
            // The OR of the three codes is zero only if each of them is zero, so one check covers
            // the whole record.
            EXPECT_EQ(hwlObelFormatTable[f].codeA | hwlObelFormatTable[f].codeB | hwlObelFormatTable[f].codeD, 0u);
        }
        EXPECT_EQ(hwlObelFormatTable[45].capabilities, 0u) << chip;
        EXPECT_EQ(hwlObelFormatTable[45].codeA, 0u);
    }
}

TEST(ObelFormatTable, LaterChipTypesRecodeFiveFormatsAndEveryBuildStartsFromTheImage) {
    const uint32_t recoded[] = {21, 28, 35, 42, 71};
    // The order matters: chip type 9 recodes the five formats, then chip type 0 must read 6 and 13
    // again. A build that started from the previous table would still show 5 and 1 there. Chip
    // type 14 lies above the 9 to 12 range and keeps the codes of the early types.
    for (uint32_t chip : {9u, 0u, 12u, 14u}) {
        hwlObelBuildFormatCaps(chip);
        const bool later = chip >= 9 && chip <= 12;
        for (uint32_t f : recoded) {
            EXPECT_EQ(hwlObelFormatTable[f].codeB, later ? 5u : 6u) << chip << " " << f;
            EXPECT_EQ(hwlObelFormatTable[f].codeD, later ? 1u : 13u) << chip << " " << f;
            EXPECT_EQ(hwlObelFormatTable[f].codeC, 2u);
        }
        EXPECT_EQ(hwlObelFormatTable[20].codeB, 6u) << "only the five formats are recoded";
    }
}

}  // namespace
