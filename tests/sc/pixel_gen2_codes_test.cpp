// The second-generation older pixel unit's argument and predicate codes, from the record's field
// descriptions: swizzle codes in three-bit fields, literal codes, predicate selects and modes.
#include <gtest/gtest.h>

#include <cstring>

#include "sc/emit/pixel_gen2_codes.h"

namespace {

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

TEST(PixelGen2Codes, SelectWords) {
    // x y z w = codes 1, 2, 0, 3: colour 1 | 2 << 3 | 0 << 6 = 0x11; alpha 3 << 9 = 0x600.
    EXPECT_EQ(scPixel2ColourSelect(0x03000201), 0x11u);
    EXPECT_EQ(scPixel2AlphaSelect(0x03000201), 0x600u);
    // The constants' codes pass through: 4 4 4 in each colour channel is 0x124.
    EXPECT_EQ(scPixel2ColourSelect(0x04040404), 0x124u);

    const uint32_t lit[4] = {Bits(0.0f), Bits(0.5f), Bits(1.0f), Bits(2.0f)};
    const struct {
        uint32_t code;
        int32_t expected;
    } rows[] = {{0, 4}, {1, 5}, {2, 6}, {3, -1}, {4, 4}, {5, 4}, {6, 6}, {7, 4}};
    for (const auto& r : rows) EXPECT_EQ(scPixel2LiteralCode(r.code, lit), r.expected) << r.code;
}

TEST(PixelGen2Codes, PredicateFields) {
    const struct {
        uint32_t swizzle, byte5, byte7;
    } selects[] = {{0x03020100, 1, 5}, {0x00000000, 2, 2}, {0x01010101, 3, 3}, {0x02020202, 4, 4},
                   {0x03030303, 5, 5}, {0x00000001, 0, 0}};
    for (const auto& s : selects) {
        uint32_t b5 = 9, b7 = 9;
        scPixel2PredicateSelect(s.swizzle, &b5, &b7);
        EXPECT_EQ(b5, s.byte5) << std::hex << s.swizzle;
        EXPECT_EQ(b7, s.byte7) << std::hex << s.swizzle;
    }
    // Condition 1 compares not equal (3), 3 greater or equal (2), 4 less than (1), others equal (0).
    const uint32_t modes[6] = {0, 3, 0, 2, 1, 0};
    for (int32_t c = 0; c < 6; ++c) EXPECT_EQ(scPixel2PredicateCompare(c), modes[c]) << c;
}

}  // namespace
