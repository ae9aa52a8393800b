// Element addresses of the OBEL-class surface layouts, and the processor copy that reads them. Shifts
// of x and y are arithmetic: the tables are written for signed coordinates.
#include "hwl/obel/tiled_copy.h"

#include <bit>
#include <cstring>

#include "hwl/surface_format_table.h"

namespace {

// Turns element coordinates into a byte address for several surface layouts, and copies a
// rectangle out of such a surface with it. hwlObelElementAddress picks the layout: hashed when the
// swizzle descriptor has word 11 set, then multisampled, then linear, and otherwise
// hwlObelTiledOffset, which splits into small 32-byte tiles and 2048-byte macro tiles. A false
// result means that the mode and element size have no layout, and the output address is then left
// unwritten. Pitch and coordinates count elements, and B is the size of one in bytes.
uint32_t bit(int32_t v, int k) { return static_cast<uint32_t>(v >> k) & 1; }
uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

// Not macro-tiled: tile row R and in-tile byte i.
bool microOffset(int32_t m, uint32_t B, int32_t P, int32_t x, int32_t y, uint32_t* R, uint32_t* i) {
    // Each tile here holds 32 bytes: 8x4, 8x2, 4x2 or 2x2 elements for B = 1, 2, 4 and 8. With B =
    // 4, P = 64, x = 5, y = 3, R is 1 * 16 + 1 = 17 and i is 20, so the offset is 17 * 32 + 20 =
    // 564.
    if (m == 1) {
        switch (B) {
            case 1: *R = (u(y >> 2) & 0x3FF) * (u(P >> 3) & 0x7FF) + (u(x >> 3) & 0x1FF); *i = (u(y) & 3) << 3 | (u(x) & 7); return true;
            case 2: *R = (u(y >> 1) & 0x7FF) * (u(P >> 3) & 0x7FF) + (u(x >> 3) & 0x1FF); *i = ((u(y) & 1) << 3 | (u(x) & 7)) << 1; return true;
            case 4: *R = (u(y >> 1) & 0x7FF) * (u(P >> 2) & 0xFFF) + (u(x >> 2) & 0x3FF); *i = ((u(y) & 1) << 2 | (u(x) & 3)) << 2; return true;
            case 8: *R = (u(y >> 1) & 0x7FF) * (u(P >> 1) & 0x1FFF) + (u(x >> 1) & 0x7FF); *i = ((u(y) & 1) << 1 | (u(x) & 1)) << 3; return true;
            default: return false;
        }
    }
    // Square 4x4 tiles, defined for 2-byte elements alone.
    if (m == 2) {
        if (B != 2) return false;
        *R = (u(y >> 2) & 0x3FF) * (u(P >> 2) & 0xFFF) + (u(x >> 2) & 0x3FF);
        *i = ((u(y) & 3) << 2 | (u(x) & 3)) << 1;
        return true;
    }
    // Also bounds k to 0 to 4, the range of the mask tables below.
    if (!std::has_single_bit(B) || B > 16) return false;
    // One row of 32 bytes per tile: k = log2 B.
    const int k = std::countr_zero(B);
    static constexpr uint32_t kPitchMask[5] = {0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
    static constexpr uint32_t kXMask[5] = {0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF};
    *R = (u(P >> (5 - k)) & kPitchMask[k]) * (u(y) & 0xFFF) + (u(x >> (5 - k)) & kXMask[k]);
    *i = (u(x) & (0x1Fu >> k)) << k;
    return true;
}

// Pieces of a macro-tiled address: T counts 2048-byte tiles, s1, s0 and c are two-bit fields, and
// i is the byte within 32.
struct MacroParts {
    uint32_t T, c, s0, s1, i;
};

// Fills the parts for one macro tile of 2048 bytes. The base joins T in units of 2048, so its low
// 11 bits do not take part and it must be aligned to that.
bool macroOffset(int32_t m, uint32_t B, int32_t P, int32_t x, int32_t y, uint32_t base, MacroParts* r) {
    const uint32_t b11 = base >> 11;
    if (m == 1) {
        switch (B) {
            case 1:
                r->T = (u(y >> 5) & 0x7F) * (u(P >> 6) & 0xFF) + (u(x >> 6) & 0x3F) + b11;
                r->c = ((u(x >> 2) & 2) | (u(y) & 4)) >> 1;
                // bit((x >> 2) ^ y, 3) is x bit 5 XOR y bit 3. The fields also mix in x bit 6 and
                // y bit 5, which T already holds, so the order changes from one macro tile to the
                // next while elements still get distinct addresses.
                r->s0 = bit((x >> 2) ^ y, 3) << 1 | bit(x ^ y, 4);
                r->s1 = bit((x >> 2) ^ y, 4) << 1 | bit(x ^ y, 5);
                r->i = (u(y) & 3) << 3 | (u(x) & 7);
                return true;
            case 2:
                r->T = (u(y >> 4) & 0xFF) * (u(P >> 6) & 0xFF) + (u(x >> 6) & 0x3F) + b11;
                r->c = bit(x, 3) | (u(y) & 2);
                r->s0 = bit((x >> 3) ^ y, 2) << 1 | bit((x >> 1) ^ y, 3);
                r->s1 = bit((x >> 3) ^ y, 3) << 1 | bit((x >> 1) ^ y, 4);
                r->i = ((u(y) & 1) << 3 | (u(x) & 7)) << 1;
                return true;
            case 4:
                // Example with P = 64, x = 37, y = 18 and base 0: T = 1 * 2 + 1 = 3, c = 3, s0 =
                // 0, s1 = 3 and i = 4, which gives 6144 + 1536 + 96 + 4 = 7780.
                r->T = (u(y >> 4) & 0xFF) * (u(P >> 5) & 0x1FF) + (u(x >> 5) & 0x7F) + b11;
                r->c = bit(x, 2) | (u(y) & 2);
                r->s0 = bit((x >> 2) ^ y, 2) << 1 | bit(x ^ y, 3);
                r->s1 = bit((x >> 2) ^ y, 3) << 1 | bit(x ^ y, 4);
                r->i = ((u(y) & 1) << 2 | (u(x) & 3)) << 2;
                return true;
            case 8:
                r->T = (u(y >> 4) & 0xFF) * (u(P >> 4) & 0x3FF) + (u(x >> 4) & 0xFF) + b11;
                r->c = bit(x, 1) | (u(y) & 2);
                r->s0 = bit((x >> 1) ^ y, 2) << 1 | bit((y >> 1) ^ x, 2);
                r->s1 = bit((x >> 1) ^ y, 3) << 1 | bit((y >> 1) ^ x, 3);
                r->i = ((u(y) & 1) << 1 | (u(x) & 1)) << 3;
                return true;
            default: return false;
        }
    }
    if (m == 2) {
        if (B != 2) return false;
        r->T = (u(y >> 5) & 0x7F) * (u(P >> 5) & 0x1FF) + (u(x >> 5) & 0x7F) + b11;
        r->c = ((u(x >> 1) & 2) | (u(y) & 4)) >> 1;
        r->s0 = bit((x >> 1) ^ y, 3) << 1 | bit((y >> 1) ^ x, 3);
        r->s1 = bit((x >> 1) ^ y, 4) << 1 | bit((y >> 1) ^ x, 4);
        r->i = ((u(y) & 3) << 2 | (u(x) & 3)) << 1;
        return true;
    }
    // The limit of 16 also keeps the shift 4 - k used below from going negative.
    if (!std::has_single_bit(B) || B > 16) return false;
    // Rows of the other modes, k = log2 B: the tile spans 256 >> k elements of 8 rows.
    const int k = std::countr_zero(B);
    static constexpr uint32_t kPitchMask[5] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF};
    static constexpr uint32_t kXMask[5] = {0xF, 0x1F, 0x3F, 0x7F, 0xFF};
    r->T = (u(y >> 3) & 0x1FF) * (u(P >> (8 - k)) & kPitchMask[k]) + (u(x >> (8 - k)) & kXMask[k]) + b11;
    r->c = bit(x, 5 - k) | (u(y) & 1) << 1;
    r->s0 = bit((x >> (6 - k)) ^ y, 1) << 1 | bit((x >> (4 - k)) ^ y, 2);
    r->s1 = bit((x >> (6 - k)) ^ y, 2) << 1 | bit((x >> (4 - k)) ^ y, 3);
    r->i = (u(x) & (0x1Fu >> k)) << k;
    return true;
}

// Decodes a four-bit source code: 0 and 1 give a zero bit, 2 to 4 take y bits 2 to 4, 5 to 7 take
// x bits 2 to 4, and 8 to 15 take hash bits 0 to 7. Code 6 is thus x bit 3.
uint32_t selectBit(uint32_t code, int32_t x, int32_t y, uint32_t hash) {
    if (code < 2) return 0;
    if (code <= 4) return bit(y, static_cast<int>(code));
    if (code <= 7) return bit(x, static_cast<int>(code - 3));
    return (hash >> (code - 8)) & 1;
}

// Address for surfaces with a swizzle descriptor. Two linear sums of the coarse coordinates, Hp
// and Hq, supply the hash byte C and the part from bit 16 up; bits 6 to 15 are chosen one by one
// through selectBit.
bool formAAddress(uint32_t base, uint32_t B, const uint32_t* w, uint32_t tiling, int32_t x,
                  int32_t P, int32_t y, uint32_t samples, uint32_t* address) {
    const uint32_t X = ((u(x >> 2) & 0x3FF) >> ((w[0] >> 4) & 3)) & 0x1FF;
    const uint32_t Y = ((u(y >> 2) & 0x3FF) >> ((w[0] >> 8) & 3)) & 0x1FF;
    // The halves of w[3] are the factors of X and Y. Multiplying X by the whole word is harmless,
    // since the upper half adds multiples of 65536 that the mask removes.
    const uint32_t Hp = (X * w[3] + Y * (w[3] >> 16) + w[4]) & 0xFFFF;
    const uint32_t Hq = (X * w[5] + Y * (w[5] >> 16) + w[6]) & 0xFFFF;
    uint32_t C = 0;
    // Bit 23 - k of w[0] chooses the source of hash bit k: Hp in normal order, or the low byte of
    // Hq in reverse.
    for (uint32_t k = 0; k < 8; ++k)
        C |= ((w[0] >> (23 - k)) & 1 ? (Hp >> k) & 1 : (Hq >> (7 - k)) & 1) << k;
    uint32_t bits = 0;
    for (uint32_t b = 6; b <= 13; ++b) bits |= selectBit((w[1] >> (4 * (b - 6))) & 0xF, x, y, C) << b;
    for (uint32_t b = 14; b <= 15; ++b) bits |= selectBit((w[2] >> (4 * (b - 14))) & 0xF, x, y, C) << b;
    const uint32_t high = ((w[6] >> 16) * ((Hq >> ((w[0] >> 28) & 7)) & 0x1FF) +
                           (w[4] >> 16) * ((Hp >> ((w[0] >> 24) & 7)) & 0x1FF)) >>
                          ((w[0] >> 12) & 0xF);
    bits |= high << 16;
    if (samples < 2) {
        uint32_t tiled;
        // Just the low five bits of the ordinary tiled offset are used, so it is taken with base 0
        // and the real base is added at the end.
        if (!hwlObelTiledOffset(0, P, tiling, x, y, B, &tiled)) return false;
        *address = base + ((tiled & 0x1F) | bit(y, 1) << 5 | bits);
        return true;
    }
    // x bit 1 and y bit 1 reach the address only through M, so M is taken whatever the sample layout
    // value: with M = 0 the elements that differ only in those bits would share one address.
    const uint32_t N = (u(y) & 2) | bit(x, 1);
    const uint32_t M = samples == 2 ? N << 3 : N << 4;
    *address = base + (bits | (((u(y) & 1) << 1 | (u(x) & 1) | M) << std::countr_zero(B)));
    return true;
}

}  // namespace

// Low byte 1 of the tiling word selects macro tiles, and the next byte is the mode, read as
// signed.
bool hwlObelTiledOffset(uint32_t base, int32_t P, uint32_t tiling, int32_t x, int32_t y, uint32_t B,
                        uint32_t* address) {
    const auto m = static_cast<int8_t>(tiling >> 8);
    if ((tiling & 0xFF) != 1) {
        // R counts 32-byte tiles, so the base is added in the same unit and its low five bits are
        // dropped.
        uint32_t R, i;
        if (!microOffset(m, B, P, x, y, &R, &i)) return false;
        *address = (R + (base >> 5)) * 32 | i;
        return true;
    }
    MacroParts p;
    if (!macroOffset(m, B, P, x, y, base, &p)) return false;
    *address = ((((p.T << 2 | p.s1) << 2 | p.s0) << 2 | p.c) << 5) | p.i;
    return true;
}

bool hwlObelElementAddress(uint32_t base, uint32_t B, const ObelSwizzleDesc* desc, uint32_t tiling,
                           uint32_t sampleLayout, int32_t x, int32_t P, int32_t y, uint32_t samples,
                           uint32_t* address) {
    // Rejects 0 and sizes such as 12 first, since the code below takes the base-two logarithm of B
    // as a shift.
    if (!std::has_single_bit(B)) return false;
    if (desc && desc->w[11]) return formAAddress(base, B, desc->w, tiling, x, P, y, samples, address);
    const uint32_t S = samples;
    if (S > 1) {
        // Steps of 4 bytes inside 4x4 blocks, with S samples making a block 64 * S bytes. A band
        // of eight rows takes 32 * S * P bytes.
        if (sampleLayout == 0) {
            *address = base + 4 * ((u(x) & 1) | (u(y) & 1) << 1) + 16 * (bit(x, 1) | (u(y) & 2)) +
                       32 * S * (u(y >> 3) * u(P) + (u(x >> 2) << 2 | bit(y, 2) << 1));
            return true;
        }
        const uint32_t k = static_cast<uint32_t>(std::countr_zero(B));
        // Q counts the four-wide columns in the full eight-row bands above; each column holds two
        // 4x4 blocks, hence 2 * Q below. For P = 64, x = 9, y = 13, B = 4 and S = 4 the block is
        // 32 + 5 = 37, so R is 37 * 256 = 9472.
        const uint32_t Q = u(P >> 2) * u(y >> 3);
        // A unit of R spans B x S x 16 bytes: k x S x 32 for 2- and 4-byte elements. Taken as k x S x 32
        // for the others, 1-byte elements would all share unit 0 and wider ones overlap the next unit.
        const uint32_t R = (2 * Q + ((u(x >> 2) << 1) | bit(y, 2))) * B * S * 16;
        uint32_t L;
        // L places x bit 1 and y bit 1 above the 2x2 group. Four samples with 4-byte elements use
        // the same positions as the last case, but y bit 1 is flipped where x bit 2 is set.
        if (S == 2)
            L = (bit(y, 1) << 1 | bit(x, 1)) << 3;
        else if (S == 4 && k == 2)
            L = (((bit(y, 1) << 2) ^ (u(x) & 4)) | bit(x, 1) << 1) << 3;
        else
            L = (bit(y, 1) << 1 | bit(x, 1)) << 4;
        *address = base + R + (((u(y) & 1) << 1 | (u(x) & 1) | L) << k);
        return true;
    }
    // A low half of 0 means plain rows of P elements.
    if ((tiling & 0xFFFF) == 0) {
        *address = base + (u(P) * u(y) + u(x)) * B;
        return true;
    }
    return hwlObelTiledOffset(base, P, tiling, x, y, B, address);
}

// Reads level 0 and writes the rectangle tightly packed, with r->width * B bytes per row and not
// the surface pitch, so linear needs width * height * B bytes.
void hwlObelCopyTiledCpu(HwlContext*, uint32_t, uint32_t sampleLayout, const void* surface, const void* swizzle,
                         void* mapped, void* linear, const void* rect) {
    const auto* s = static_cast<const HwlSurfaceDescription*>(surface);
    const auto* r = static_cast<const ObelCopyRect*>(rect);
    const auto* desc = static_cast<const ObelSwizzleDesc*>(swizzle);
    const SurfaceFormatInfo* info = gslSurfaceFormatInfo(s->format);
    if (!info || r->width == 0 || r->height == 0) return;
    const uint32_t B = gslBytesPerElement(*info);
    // Addresses are computed in 32 bits, so the mapping has to lie within the low 4 GB.
    const uint32_t base = reinterpret_cast<uintptr_t>(mapped);
    const auto P = static_cast<int32_t>(s->levels[0].pitch);
    const uint32_t tiling = s->levels[0].tiling & 0xFFFF;
    uint32_t address;
    // Whether a layout has addresses depends on it alone: test once and copy nothing otherwise.
    if (!hwlObelElementAddress(base, B, desc, tiling, sampleLayout, static_cast<int32_t>(r->x), P,
                               static_cast<int32_t>(r->y), s->sampleCount, &address))
        return;
    auto* out = static_cast<uint8_t*>(linear);
    for (uint32_t i = 0; i < r->height; ++i)
        for (uint32_t j = 0; j < r->width; ++j) {
            hwlObelElementAddress(base, B, desc, tiling, sampleLayout, static_cast<int32_t>(r->x + j), P,
                                  static_cast<int32_t>(r->y + i), s->sampleCount, &address);
            // Copied one element at a time because neighbours in x need not be adjacent in a tiled
            // surface.
            std::memcpy(out + (i * r->width + j) * B, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), B);
        }
}
