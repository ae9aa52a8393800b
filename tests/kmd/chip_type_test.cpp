// Chip identification from the family and revision, and the fold onto the types with a hardware layer.
#include <gtest/gtest.h>

#include "kmd/chip_type.h"

namespace {

// Checks two lookups against tables of cases: osChipTypeFromId turns a family and revision into a
// chip type, and osFoldChipType reduces a type to one that has a hardware layer. The last check
// chains them, feeding the result of the first into the second. The loops print their inputs on
// failure, since a table row has no name of its own.
TEST(ChipType, FamilyAndRevisionMapThroughTheTable) {
    // Many rows sit on the edge of a revision range. In family 85, revision 17 is still
    // CHIP_UNSUPPORTED and 18 is CHIP_UNKNOWN; in family 81, both 41 and 0xFFFFFFFF give
    // CHIP_IXAR_2C, while 0 gives CHIP_UNKNOWN.
    struct Case {
        uint32_t family, revision;
        ChipType expected;
    } cases[] = {
        {81, 41, CHIP_IXAR_2C},   {81, 0xFFFFFFFF, CHIP_IXAR_2C}, {81, 0, CHIP_UNKNOWN},   {81, 2, CHIP_IXAR_2A},
        {82, 20, CHIP_IXAR_2A},   {81, 21, CHIP_IXAR_2B},         {82, 40, CHIP_IXAR_2B},  {71, 40, CHIP_UNKNOWN},
        {71, 61, CHIP_IXAR_1C},   {71, 81, CHIP_IXAR_1B},         {72, 5, CHIP_IXAR_1C},   {72, 6, CHIP_UNKNOWN},
        {71, 41, CHIP_IXAR_1E},   {70, 3, CHIP_IXAR_1A},          {70, 4, CHIP_UNKNOWN},   {75, 19, CHIP_IXAR_1D},
        {85, 0, CHIP_UNSUPPORTED}, {85, 17, CHIP_UNSUPPORTED},    {85, 18, CHIP_UNKNOWN},  {90, 77, CHIP_IXAR_3A},
        {91, 0, CHIP_IXAR_3A},    {26, 1, CHIP_OBEL_I},           {28, 2, CHIP_UNKNOWN},   {65, 2, CHIP_OBEL_H},
        {53, 3, CHIP_OBEL_A},     {46, 5, CHIP_OBEL_B1},          {55, 4, CHIP_OBEL_B3},   {57, 0, CHIP_UNKNOWN},
        {56, 21, CHIP_OBEL_C3},   {56, 11, CHIP_OBEL_C4},         {57, 32, CHIP_OBEL_C4},  {59, 4, CHIP_OBEL_C5},
        {61, 13, CHIP_OBEL_E},    {60, 28, CHIP_OBEL_G},          {61, 42, CHIP_OBEL_G},   {62, 82, CHIP_OBEL_F},
        {63, 71, CHIP_OBEL_F},    {63, 31, CHIP_OBEL_D},          {62, 14, CHIP_UNKNOWN},  {0, 0, CHIP_UNKNOWN},
        {80, 1, CHIP_UNKNOWN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(osChipTypeFromId(c.family, c.revision), c.expected) << c.family << "/" << c.revision;
}

TEST(ChipType, FoldKeepsTheTypesWithALayer) {
    struct Case {
        // A plain uint32_t, so that raw numbers such as 27 and 0xFFFFFFFF can be passed as well as
        // enumerators.
        uint32_t in;
        ChipType out;
    } cases[] = {
        {CHIP_OBEL_A, CHIP_OBEL_A},       {CHIP_OBEL_B1, CHIP_OBEL_B1}, {CHIP_OBEL_B2, CHIP_OBEL_B1},
        {CHIP_OBEL_B3, CHIP_OBEL_B1},     {CHIP_OBEL_C1, CHIP_OBEL_C1}, {CHIP_OBEL_C2, CHIP_OBEL_C1},
        {CHIP_OBEL_C5, CHIP_OBEL_C1},     {CHIP_OBEL_D, CHIP_OBEL_D},   {CHIP_IXAR_1A, CHIP_IXAR_1A},
        {CHIP_IXAR_2C, CHIP_IXAR_2C},     {CHIP_UNSUPPORTED, CHIP_UNKNOWN}, {CHIP_IXAR_3A, CHIP_IXAR_3A},
        {CHIP_IXAR_3B, CHIP_IXAR_3B},     {CHIP_UNKNOWN, CHIP_UNKNOWN}, {27, CHIP_UNKNOWN},
        {0xFFFFFFFF, CHIP_UNKNOWN},
    };
    for (const Case& c : cases) EXPECT_EQ(osFoldChipType(c.in), c.out) << c.in;
    // Family 85 is detected as unsupported and folded to unknown.
    EXPECT_EQ(osFoldChipType(osChipTypeFromId(85, 3)), CHIP_UNKNOWN);
}

}  // namespace
