/*
 * Packs swizzles, literals and predicate conditions into the small codes that second-generation
 * ALU records hold. A swizzle comes in with one code per byte and leaves with three bits per
 * channel, colour and alpha apart. Literals and predicate inputs that have no code come back as -1
 * or 0.
 */
#include "sc/emit/pixel_gen2_codes.h"

namespace {

uint32_t Code(uint32_t swizzle, uint32_t c) { return (swizzle >> (8 * c)) & 0xFF; }

constexpr uint32_t kZeroBits = 0x00000000u;
constexpr uint32_t kHalfBits = 0x3F000000u;
constexpr uint32_t kOneBits = 0x3F800000u;
constexpr uint32_t kIdentity = 0x03020100u;

// Compare modes of the predicate against zero.
constexpr uint32_t kLessThan = 1;
constexpr uint32_t kGreaterOrEqual = 2;
constexpr uint32_t kNotEqual = 3;

}  // namespace

uint32_t scPixel2ColourSelect(uint32_t swizzle) {
    // The identity 0x03020100 gives 0 | 1 << 3 | 2 << 6 = 0x88.
    return (Code(swizzle, 0) & 7) | (Code(swizzle, 1) & 7) << 3 | (Code(swizzle, 2) & 7) << 6;
}

uint32_t scPixel2AlphaSelect(uint32_t swizzle) { return (Code(swizzle, 3) & 7) << 9; }

int32_t scPixel2LiteralCode(uint32_t c, const uint32_t channelBits[4]) {
    if (c > 3) return static_cast<int32_t>(c == 6 ? kPixel2One : kPixel2Zero);
    const uint32_t v = channelBits[c];
    // The sign bit is masked off so that -0.0 takes the zero code too; -0.5 and -1.0 still end at
    // -1.
    if ((v & 0x7FFFFFFFu) == kZeroBits) return static_cast<int32_t>(kPixel2Zero);
    if (v == kHalfBits) return static_cast<int32_t>(kPixel2Half);
    if (v == kOneBits) return static_cast<int32_t>(kPixel2One);
    return -1;
}

void scPixel2PredicateSelect(uint32_t swizzle, uint32_t* byte5, uint32_t* byte7) {
    *byte5 = *byte7 = 0;
    if (swizzle == kIdentity) {
        *byte5 = 1;
        *byte7 = 5;
        return;
    }
    const uint32_t c = Code(swizzle, 0);
    // The product copies c into all four bytes, so only a full replicate matches: 0x02020202 gives
    // 4 twice.
    if (c <= 3 && swizzle == c * 0x01010101u) *byte5 = *byte7 = c + 2;  // x x x x gives 2 ... w w w w 5
}

uint32_t scPixel2PredicateCompare(int32_t condition) {
    switch (condition) {
    case 1: return kNotEqual;
    case 3: return kGreaterOrEqual;
    case 4: return kLessThan;
    default: return 0;
    }
}
