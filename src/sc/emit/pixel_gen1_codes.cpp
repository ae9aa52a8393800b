#include "sc/emit/pixel_gen1_codes.h"

#include "sc/ir/ir_opcodes.h"

namespace {

constexpr uint32_t kUnused = 4;  // a channel the swizzle does not read matches any code

uint32_t Code(uint32_t swizzle, uint32_t c) { return (swizzle >> (8 * c)) & 0xFF; }

// Whether x, y, z of the swizzle read a, b, c (unread channels match anything).
bool Reads(uint32_t swizzle, uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t want[3] = {a, b, c};
    for (uint32_t k = 0; k < 3; ++k)
        if (Code(swizzle, k) != kUnused && Code(swizzle, k) != want[k]) return false;
    return true;
}

constexpr uint32_t kZeroBits = 0x00000000u;
constexpr uint32_t kHalfBits = 0x3F000000u;
constexpr uint32_t kOneBits = 0x3F800000u;

constexpr uint8_t kOpcodeMulAdd = 0;

// The conditional selects' hardware forms: colour 7 and 8, alpha 5 and 6.
constexpr uint8_t kCnd05[2] = {7, 5};
constexpr uint8_t kCndGe[2] = {8, 6};

void Rotate(PixelHalf* h) {
    // A takes B's argument, B takes C's, C takes A's.
    const uint8_t s = h->select[0], m = h->modifier[0];
    h->select[0] = h->select[1], h->modifier[0] = h->modifier[1];
    h->select[1] = h->select[2], h->modifier[1] = h->modifier[2];
    h->select[2] = s, h->modifier[2] = m;
}

}  // namespace

uint32_t scPixelColourSlotSelect(uint32_t slot, uint32_t swizzle) {
    if (Reads(swizzle, 0, 1, 2)) return 4 * slot;
    if (Reads(swizzle, 0, 0, 0)) return 4 * slot + 1;
    if (Reads(swizzle, 1, 1, 1)) return 4 * slot + 2;
    if (Reads(swizzle, 2, 2, 2)) return 4 * slot + 3;
    // Other swizzles of the slot: three further arrangements picked by the channels read.
    const uint32_t x = Code(swizzle, 0);
    if (x == 1) return 23 + slot;
    if (x == 3) return 29 + slot;
    if (x == 2) return 26 + slot;
    if (Code(swizzle, 1) == 0) return 26 + slot;
    return Code(swizzle, 2) != 0 ? 29 + slot : 23 + slot;
}

uint32_t scPixelColourReplicateSelect(uint32_t slot, uint32_t swizzle) {
    return Reads(swizzle, 3, 3, 3) ? 12 + slot : 29 + slot;
}

uint32_t scPixelAlphaSlotSelect(uint32_t slot, uint32_t code) { return code >= 3 ? 9 + slot : 3 * slot + code; }

int32_t scPixelColourLiteralSelect(uint32_t bits) {
    if ((bits & 0x7FFFFFFFu) == kZeroBits) return static_cast<int32_t>(kPixelColourZero);
    if (bits == kHalfBits) return static_cast<int32_t>(kPixelColourHalf);
    if (bits == kOneBits) return static_cast<int32_t>(kPixelColourOne);
    return -1;
}

int32_t scPixelAlphaLiteralSelect(uint32_t bits) {
    if ((bits & 0x7FFFFFFFu) == kZeroBits) return static_cast<int32_t>(kPixelAlphaZero);
    if (bits == kHalfBits) return static_cast<int32_t>(kPixelAlphaHalf);
    if (bits == kOneBits) return static_cast<int32_t>(kPixelAlphaOne);
    return -1;
}

bool scPixelHalfOpcode(int32_t irOpcode, int32_t hwOpcode, bool alpha, PixelHalf* h) {
    const uint8_t one = static_cast<uint8_t>(alpha ? kPixelAlphaOne : kPixelColourOne);
    const uint8_t zero = static_cast<uint8_t>(alpha ? kPixelAlphaZero : kPixelColourZero);
    if (hwOpcode >= 0) {
        h->opcode = static_cast<uint8_t>(hwOpcode);
        return true;
    }
    switch (irOpcode) {
    case OP_ADD_V: case OP_ADD:
        // a + b = a x 1.0 + b.
        h->select[2] = h->select[1], h->modifier[2] = h->modifier[1];
        h->select[1] = one, h->modifier[1] = 0;
        h->opcode = kOpcodeMulAdd;
        return true;
    case OP_CNDGE_V: case OP_IR_CND05_V:
        Rotate(h);
        h->opcode = irOpcode == OP_IR_CND05_V ? kCnd05[alpha] : kCndGe[alpha];
        return true;
    case OP_MOV_V: case OP_MOV:
        // a = a x 1.0 + 0.0.
        h->select[1] = one;
        h->select[2] = zero;
        h->opcode = kOpcodeMulAdd;
        return true;
    case OP_MUL_V: case OP_scalar_MUL:
        h->select[2] = zero;
        h->opcode = kOpcodeMulAdd;
        return true;
    default:
        return false;
    }
}

uint32_t scPixelFloatToFp24(uint32_t bits) {
    const uint32_t e = (bits >> 23) & 0xFF, sign = (bits >> 31) << 23;
    // Out of the unit's exponent range: 0 below it, the largest magnitude above it.
    if (e <= 64) return 0;
    if (e >= 192) return sign | 0x7FFFFF;
    return sign | (((bits >> 7) & 0xFFFFFF) - 0x400000);
}
