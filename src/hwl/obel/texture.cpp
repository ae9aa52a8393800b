// OBEL-class texture descriptors and the masked texture-unit upload. Float-to-integer conversions
// truncate toward zero throughout.
#include "hwl/obel/texture.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "hwl/obel/render_state.h"
#include "hwl/obel/surface_entries.h"
#include "hwl/texture_records.h"

namespace {

// Builds the eight register words of a texture descriptor in two halves and writes chosen
// descriptors into the command buffer. The surface half and the sampler half share words 0, 2, 3
// and 4, so each replaces its own fields there and keeps the bits the other needs. The surface
// half stores the format and level count that the sampler half reads, so the sampler half has to
// be built after it, and again when either changes. The upload then adds what belongs to the
// binding: slot number, level-of-detail bias, component selection and, on the earlier chips, the
// filter table entry.
constexpr uint32_t kDead = 0xDEADBEEF;
constexpr uint32_t kCapFilterable = 1u << 19;
constexpr uint32_t kCapBorder = 1u << 20;
// Times 32 these bounds become -512 and 511, the ends of a signed ten-bit field, so the bias that
// upload stores cannot spill out of it.
constexpr float kBiasMin = -16.0f, kBiasMax = 15.96875f;

// Indexed by the truncated anisotropy, 0 to 16. Values between powers of two go to the nearer
// code: 3 gives 1, 6 gives 2, 12 gives 3 and 13 gives 4.
constexpr uint8_t kAnisoCode[17] = {0, 0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4};
struct FilterPair {
    uint8_t min, mip;
};
constexpr uint32_t kMinFilters = 11;
// Indexed by the minification filter; used when the format has kCapFilterable. kUnfilteredMip
// below replaces the mip half for the other formats.
constexpr FilterPair kFilterPair[kMinFilters] = {{2, 0}, {1, 0}, {1, 1}, {1, 2}, {2, 1}, {2, 2},
                                                 {0, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 1}};
constexpr uint8_t kUnfilteredMip[kMinFilters] = {0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 0};  // filter 10 has none

// Replaces one field and leaves the rest of w alone. Excess high bits of v are cut off, which
// callers use to store negative numbers in two's complement. The 32-bit case is separate because
// shifting a 32-bit value by 32 is undefined.
uint32_t setBits(uint32_t w, uint32_t shift, uint32_t bits, uint32_t v) {
    const uint32_t m = (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1) << shift;
    return (w & ~m) | (v << shift & m);
}
// Unlike setBits this has no case for a full word, so bits must stay below 32.
uint32_t bitsOf(uint32_t w, uint32_t shift, uint32_t bits) { return w >> shift & ((1u << bits) - 1); }
int32_t trunc(float x) { return static_cast<int32_t>(x); }
float asFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// Base and top level from the descriptor's four limits and its level count.
void levelRange(const ObelTextureDescriptor* d, uint32_t* base, uint32_t* top) {
    const uint32_t u = d->levelCount;
    uint32_t b = std::max(d->levels[0], d->levels[2]);
    uint32_t t = std::min(d->levels[1], d->levels[3]);
    // The order matters: base is limited first, top is raised to base, then top is limited too, so
    // base <= top <= u - 1. With limits 0, 16, 2, 5 and four levels, base is 2 and top drops from
    // 5 to 3. The count must be at least 1, since u - 1 is unsigned and would wrap.
    if (b >= u) b = u - 1;
    if (t < b) t = b;
    if (t > u - 1) t = u - 1;
    *base = b;
    *top = t;
}

// --- Border colour ---

enum class Pack : uint8_t { kU2, kU3, kU4, kU5, kU6, kU8, kU9, kU10, kU16, kS8, kS16, kHalf, kBits, kRound, kTrunc, kConst };
struct PackField {
    Pack op;
    uint8_t arg;    // channel 0-3 (R, G, B, A), or the constant of kConst
    uint8_t shift;
    uint8_t width;
};
// One row serves up to four formats that pack the same way. Bits no field covers stay 0 in the
// result.
struct PackRow {
    uint8_t formats[4];  // 0xFF: unused
    PackField fields[4];
    uint8_t fieldCount;
};

constexpr uint8_t R = 0, G = 1, B = 2, A = 3, X = 0xFF;
// The bit count picks the conversion and is also the field width; any count not listed falls
// through to the 16-bit one.
constexpr PackField u(uint8_t bits, uint8_t ch, uint8_t shift) {
    const Pack op = bits == 2 ? Pack::kU2 : bits == 3 ? Pack::kU3 : bits == 4 ? Pack::kU4 : bits == 5 ? Pack::kU5
                  : bits == 6 ? Pack::kU6 : bits == 8 ? Pack::kU8 : bits == 9 ? Pack::kU9 : bits == 10 ? Pack::kU10
                                                                                                   : Pack::kU16;
    return {op, ch, shift, bits};
}
constexpr PackField s8(uint8_t ch, uint8_t shift) { return {Pack::kS8, ch, shift, 8}; }
constexpr PackField s16(uint8_t ch, uint8_t shift) { return {Pack::kS16, ch, shift, 16}; }
constexpr PackField h(uint8_t ch, uint8_t shift) { return {Pack::kHalf, ch, shift, 16}; }
// Here arg holds the value itself and not a channel, which is why packValue must not use it as an
// index.
constexpr PackField k(uint8_t value, uint8_t shift, uint8_t width) { return {Pack::kConst, value, shift, width}; }

// Rows of the border-colour packing, fields from the top of the word down.
constexpr PackRow kPackRows[] = {
    {{0, 4, 51, X}, {u(8, R, 0)}, 1},
    {{1, 5, 53, X}, {u(16, R, 0)}, 1},
    {{2, 6, 54, X}, {h(R, 0)}, 1},
    {{3, 7, X, X}, {{Pack::kBits, R, 0, 32}}, 1},
    {{8, X, X, X}, {u(8, A, 0)}, 1},
    {{9, X, X, X}, {u(16, A, 0)}, 1},
    {{10, X, X, X}, {h(A, 0)}, 1},
    {{11, X, X, X}, {{Pack::kBits, A, 0, 32}}, 1},
    {{12, 47, 52, X}, {u(8, A, 8), u(8, R, 0)}, 2},
    {{13, X, X, X}, {u(16, A, 16), u(16, R, 0)}, 2},
    {{14, X, X, X}, {h(A, 16), h(R, 0)}, 2},
    {{15, X, X, X}, {s8(A, 8), s8(R, 0)}, 2},
    {{16, X, X, X}, {u(3, R, 5), u(3, G, 2), u(2, B, 0)}, 3},
    {{17, X, X, X}, {u(5, R, 11), u(6, G, 5), u(5, B, 0)}, 3},
    {{18, X, X, X}, {k(0xF, 12, 4), u(4, R, 8), u(4, G, 4), u(4, B, 0)}, 4},
    {{19, X, X, X}, {k(1, 15, 1), u(5, R, 10), u(5, G, 5), u(5, B, 0)}, 4},
    {{20, 22, 48, 75}, {k(0xFF, 24, 8), u(8, R, 16), u(8, G, 8), u(8, B, 0)}, 4},
    {{21, X, X, X}, {u(10, R, 20), u(10, G, 10), u(10, B, 0)}, 3},
    {{23, 24, X, X}, {k(0x7F, 24, 8), s8(R, 16), s8(G, 8), s8(B, 0)}, 4},
    {{25, X, X, X}, {k(0xF, 12, 4), u(4, B, 8), u(4, G, 4), u(4, R, 0)}, 4},
    {{26, X, X, X}, {k(1, 15, 1), u(5, B, 10), u(5, G, 5), u(5, R, 0)}, 4},
    {{27, 29, X, X}, {k(0xFF, 24, 8), u(8, B, 16), u(8, G, 8), u(8, R, 0)}, 4},
    {{28, X, X, X}, {u(10, B, 20), u(10, G, 10), u(10, R, 0)}, 3},
    {{30, 31, X, X}, {k(0x7F, 24, 8), s8(B, 16), s8(G, 8), s8(R, 0)}, 4},
    {{32, X, X, X}, {u(4, A, 12), u(4, R, 8), u(4, G, 4), u(4, B, 0)}, 4},
    {{33, X, X, X}, {{Pack::kTrunc, A, 15, 1}, u(5, R, 10), u(5, G, 5), u(5, B, 0)}, 4},
    {{34, 36, 49, 50}, {u(8, A, 24), u(8, R, 16), u(8, G, 8), u(8, B, 0)}, 4},
    {{35, X, X, X}, {u(2, A, 30), u(10, R, 20), u(10, G, 10), u(10, B, 0)}, 4},
    {{37, 38, X, X}, {s8(A, 24), s8(R, 16), s8(G, 8), s8(B, 0)}, 4},
    {{39, X, X, X}, {u(4, A, 12), u(4, B, 8), u(4, G, 4), u(4, R, 0)}, 4},
    {{40, X, X, X}, {{Pack::kRound, A, 15, 1}, u(5, B, 10), u(5, G, 5), u(5, R, 0)}, 4},
    {{41, 43, X, X}, {u(8, A, 24), u(8, B, 16), u(8, G, 8), u(8, R, 0)}, 4},
    {{42, 76, X, X}, {u(2, A, 30), u(10, B, 20), u(10, G, 10), u(10, R, 0)}, 4},
    {{44, 46, 64, X}, {s8(A, 24), s8(B, 16), s8(G, 8), s8(R, 0)}, 4},
    {{55, 57, X, X}, {u(16, R, 16), u(16, R, 0)}, 2},
    {{61, X, X, X}, {u(9, B, 22), u(10, G, 11), u(10, R, 0)}, 3},
    {{62, X, X, X}, {s16(R, 0)}, 1},
    {{63, X, X, X}, {s16(G, 16), s16(R, 0)}, 2},
    {{65, X, X, X}, {u(16, G, 16), u(16, R, 0)}, 2},
    {{66, X, X, X}, {h(G, 16), h(R, 0)}, 2},
    {{67, X, X, X}, {s8(G, 8), s8(R, 0)}, 2},
    {{68, X, X, X}, {u(4, R, 12), u(4, G, 8), u(4, B, 4), u(4, A, 0)}, 4},
    {{69, X, X, X}, {u(5, R, 11), u(5, G, 6), u(5, B, 1), {Pack::kRound, A, 0, 1}}, 4},
    {{70, 72, X, X}, {u(8, R, 24), u(8, G, 16), u(8, B, 8), u(8, A, 0)}, 4},
    {{71, X, X, X}, {u(10, R, 22), u(10, G, 12), u(10, B, 2), u(2, A, 0)}, 4},
    {{73, 74, X, X}, {s8(R, 24), s8(G, 16), s8(B, 8), s8(A, 0)}, 4},
};

// Scales to the largest value of the field and rounds by adding one half before truncating: 0.5 in
// 8 bits is 127.5 + 0.5 = 128. Nothing is clamped here, so x is expected in 0 to 1.
uint32_t unorm(float x, uint32_t bits) { return static_cast<uint32_t>(trunc(x * static_cast<float>((1u << bits) - 1) + 0.5f)); }

uint32_t packValue(const PackField& f, const float* rgba) {
    // A constant such as 0xFF would read far past the four channels, so kConst skips the lookup.
    const float x = f.op == Pack::kConst ? 0.0f : rgba[f.arg];
    switch (f.op) {
    case Pack::kU2: return unorm(x, 2);
    case Pack::kU3: return unorm(x, 3);
    case Pack::kU4: return unorm(x, 4);
    case Pack::kU5: return unorm(x, 5);
    case Pack::kU6: return unorm(x, 6);
    case Pack::kU8: return unorm(x, 8);
    case Pack::kU9: return unorm(x, 9);
    case Pack::kU10: return unorm(x, 10);
    case Pack::kU16: return unorm(x, 16);
    // A negative result keeps its low bits when setBits cuts it to the field: -0.5 gives -63.5 +
    // 0.5 = -63, stored as 0xC1.
    case Pack::kS8: return static_cast<uint32_t>(trunc(x * 127.0f + 0.5f));
    case Pack::kS16: return static_cast<uint32_t>(trunc(x * 32767.0f + 0.5f));
    case Pack::kHalf: return hwlObelHalfFloat(x);
    // Copies the bit pattern of the float unchanged, so 1.0 becomes 0x3F800000.
    case Pack::kBits: {
        uint32_t b;
        std::memcpy(&b, &x, 4);
        return b;
    }
    // These two serve one-bit alpha and differ in the threshold: 0.5 gives 1 with kRound and 0
    // with kTrunc.
    case Pack::kRound: return static_cast<uint32_t>(trunc(x + 0.5f));
    case Pack::kTrunc: return static_cast<uint32_t>(trunc(x));
    case Pack::kConst: return f.arg;
    }
    return 0;
}

// --- Surface half ---

void buildResource(ObelContext* c, const ObelTextureSurface* s, ObelTextureDescriptor* d) {
    const HwlTargetDesc& t = s->target;
    assert(t.formatIndex < OBEL_FORMAT_COUNT && "texture format indexes the format table");
    const ObelSurfaceFormatInfo& f = c->formatTable[t.formatIndex];
    // Sizes are stored minus one in 12 bits split over two words: the low 11 go to word 2 and bit
    // 11 to word 4. A width of 4096 gives 0x7FF in word 2 and sets bit 15 of word 4.
    const uint32_t w = s->width - 1, hgt = s->height - 1;
    // block[0] is a shift, so a pitch of 64 with block[0] = 2 becomes 256, the unit in which it is
    // compared with the width.
    const uint32_t p = t.pitch << f.block[0];
    d->memory = t.memory;
    d->format = t.formatIndex;
    d->levelCount = t.mipLevelCount;
    const uint8_t bytes[4] = {static_cast<uint8_t>(f.selects[0]), static_cast<uint8_t>(f.selects[1]),
                              static_cast<uint8_t>(f.selects[2]), static_cast<uint8_t>(f.formatClass)};
    std::memcpy(d->components, bytes, 4);
    d->components[4] = 4;
    d->components[5] = 5;
    uint32_t base, top;
    // Needs the level count stored above, and combines it with the limits already in the
    // descriptor.
    levelRange(d, &base, &top);

    uint32_t* r = d->regs;
    r[0] = setBits(r[0], 15, 2, s->kind == 1 ? 0 : 1);
    r[0] = setBits(r[0], 17, 4, base);
    uint32_t depthLog = 0;
    // Floor of the base-two logarithm, so a depth of 8 gives 3. The test for depth > 1 also keeps
    // 0 away from __builtin_clz, whose result is undefined there.
    if (s->kind == 1 && t.depth > 1) depthLog = 31 - static_cast<uint32_t>(__builtin_clz(t.depth));
    // Bit 31 is set when the pitch differs from the width; the pitch itself goes into word 4
    // either way.
    r[2] = (w & 0x7FF) | (hgt & 0x7FF) << 11 | (depthLog & 0xF) << 22 | (top & 0xF) << 26 |
           (p != s->width ? 1u << 31 : 0);
    const uint32_t comp = t.componentMode & 1;
    // Bit 21 is the degamma flag of the sampler half and is the one bit kept. Bits 9 to 20 hold
    // four three-bit selections preset to 3, 0, 1 and 2, which upload replaces in the value it
    // sends.
    r[3] = (r[3] & 1u << 21) | (f.codeA & 0x1F) | comp << 5 | comp << 6 | comp << 7 | comp << 8 | 1u << 9 | 1u << 10 |
           1u << 15 | 1u << 19 | (s->kind & 3) << 25;
    // Bit 17 is left out of the cleared mask because the sampler half owns it.
    uint32_t w4 = r[4] & ~(0x3FFFu | 1u << 14 | 1u << 15 | 1u << 16 | 3u << 18);
    w4 |= ((p - 1) & 0x3FFF) | bitsOf(f.codeA, 5, 1) << 14 | bitsOf(w, 11, 1) << 15 | bitsOf(hgt, 11, 1) << 16;
    r[4] = w4;
    const auto address = static_cast<uint32_t>(hwlMemRefAddress(t.memory));
    // The low five address bits give way to the swap and tiling fields, so the surface has to
    // start on a 32-byte boundary.
    r[5] = (address & ~0x1Fu) | (t.swap & 3u) << 3 | (t.tiling & 1u) << 2;
}

// The width, height and depth fields of word 2 halved where word 4 marks a dimension past 2048.
uint32_t laterWord(uint32_t w2, uint32_t w4) {
    const bool wide = (w4 >> 15 & 1) != 0, tall = (w4 >> 16 & 1) != 0;
    const uint32_t x = w2 & 0x7FF, y = w2 >> 11 & 0x7FF, z = w2 >> 22 & 0xF;
    // x lacks bit 11 of the size, so the size minus one is x + 2048, and half the size minus one
    // is (x + 2047) >> 1. A width of 2049 has x = 0 and gives 1023, that is 1024 texels.
    const uint32_t fx = wide ? (x + 2047) >> 1 : x;
    const uint32_t fy = tall ? (y + 2047) >> 1 : y;
    const uint32_t fz = ((wide ? z | 0xD : z) & 0xF) | (tall ? 14 : 0);
    return (fx & 0x7FF) | (fy & 0x7FF) << 11 | (fz & 0xF) << 22;
}

// --- Upload ---

void upload(HwlContext* context, uint32_t reg1041, uint32_t mask, const void* bindings, bool later) {
    ObelContext* c = hwlObelContext(context);
    const auto* slots = static_cast<const HwlTextureBinding*>(bindings);
    HwlCmdBuf* buf = hwlObelOpen(c);
    hwlObelPutReg(buf, 0x1040, 0);
    for (uint32_t i = 0; i < OBEL_TEXTURE_SLOTS; ++i) {
        if (!(mask >> i & 1)) continue;
        const HwlTextureBinding& slot = slots[i];
        auto* d = reinterpret_cast<ObelTextureDescriptor*>(slot.desc);
        // word5 carries the bits of a float, a second bias added to that of the binding. The sum
        // is clamped, not the parts.
        const float bias = std::clamp(slot.lodBias + asFloat(slot.word5), kBiasMin, kBiasMax);
        // Written into the descriptor itself, but computed afresh on each upload, so biases do not
        // accumulate. A bias of -1.5 becomes -48, stored as 0x3D0.
        d->regs[1] = setBits(d->regs[1], 3, 10, static_cast<uint32_t>(trunc(bias * 32.0f)));
        // Word 3 is changed in a local copy, so one descriptor can be bound to several slots with
        // different selections. The selects index the component bytes, and masking with 7 keeps
        // them inside the eight.
        uint32_t f = d->regs[3];
        f = setBits(f, 9, 3, d->components[slot.select[3] & 7]);
        f = setBits(f, 12, 3, d->components[slot.select[0] & 7]);
        f = setBits(f, 15, 3, d->components[slot.select[1] & 7]);
        f = setBits(f, 18, 3, d->components[slot.select[2] & 7]);
        if (!later) {
            assert(slot.word1 < OBEL_FILTER_TABLE_BYTES && "filter index within the filter table");
            // Reads through the pointer that hwlObelSetFilterTable stores, so a table must be in
            // place before this path runs.
            f = setBits(f, 27, 5, c->filterTable[slot.word1]);
        }
        // The top four bits of word 0 name the slot, and they are added here so that the
        // descriptor itself stays independent of it.
        const uint32_t values[8] = {i << 28 | (d->regs[0] & 0x0FFFFFFF), d->regs[1], d->regs[2], f, d->regs[4],
                                    d->regs[5], d->regs[6], d->regs[7]};
        for (uint32_t r = 0; r < 8; ++r) {
            // The relocation has to come directly before the put of word 5, because buf->write + 1
            // is counted from the write position before that register goes out. Word 5 of slot 3
            // lands in register 0x1153.
            if (r == 5)
                hwlCmdBufPutReloc(buf, OBEL_RELOC_TEXTURE | i << 14, d->memory.allocation, values[5], buf->write + 1);
            hwlObelPutReg(buf, 0x1100 + 0x10 * r + i, values[r]);
        }
        if (later) hwlObelPutReg(buf, 0x1190 + i, d->laterReg);
    }
    hwlObelPutReg(buf, 0x1041, reg1041);
    hwlObelShadowWord(c, 0x1041) = reg1041;
    hwlObelClose(buf);
}

}  // namespace

void hwlObelInitTextureDescriptor(void* descriptor) {
    auto* d = static_cast<ObelTextureDescriptor*>(descriptor);
    // Word 4 needs a zero start: the builders set its bits 0 to 19 and leave the higher ones as
    // they find them.
    for (uint32_t i = 0; i < 8; ++i) d->regs[i] = i == 4 ? 0 : kDead;
    d->format = 41;
    d->levels[0] = 0;
    d->levels[1] = 16;
    d->levelCount = 16;
}

// Fills the sampler half. Words 1, 6 and 7 are written whole, the others field by field. The steps
// are ordered: filters depend on the anisotropy code, and address modes on the filter codes.
void hwlObelBuildTextureSampler(HwlContext* context, const void* params, void* descriptor) {
    ObelContext* c = hwlObelContext(context);
    const auto* p = static_cast<const TextureSamplerRecord*>(params);
    auto* d = static_cast<ObelTextureDescriptor*>(descriptor);
    assert(d->format < OBEL_FORMAT_COUNT && "descriptor format indexes the format table");
    const uint32_t caps = c->formatTable[d->format].capabilities;
    uint32_t* r = d->regs;

    // 1. Anisotropy.
    const float limit = std::min(16.0f - p->anisoBias, p->maxAnisotropy);
    // The result lies in 1 to 16 and so indexes kAnisoCode within its 17 entries. A bias of 4 with
    // a maximum of 16 gives 12, code 3.
    const float aniso = limit <= 1.0f ? 1.0f : std::clamp(limit, 0.0f, 16.0f);
    const uint32_t anisoCode = kAnisoCode[trunc(aniso)];
    r[0] = setBits(r[0], 21, 3, anisoCode);

    // 2, 3. Filters.
    const auto mag = static_cast<uint32_t>(static_cast<uint8_t>(p->magFilter));
    // Going through uint8_t turns a negative filter into a value of 128 or more, which fails the
    // kMinFilters tests and takes the zero defaults.
    const auto min = static_cast<uint32_t>(static_cast<uint8_t>(p->minFilter));
    const FilterPair pair = min < kMinFilters ? kFilterPair[min] : FilterPair{0, 0};
    if (!(caps & kCapFilterable)) {
        // A format without filtering gets code 1 for both magnification and minification, whatever
        // was asked for, which makes pointBoth true below.
        r[0] = setBits(r[0], 9, 4, 1 | 1 << 2);
        r[0] = setBits(r[0], 13, 2, min < kMinFilters ? kUnfilteredMip[min] : 0);
    } else {
        // Anisotropy sets both two-bit codes to 3, but not for magnification filter 0 or
        // minification filters 1 to 3, which keep their own codes. Magnification 1 otherwise gives
        // code 2.
        if (anisoCode != 0 && mag != 0 && (min < 1 || min > 3)) r[0] = setBits(r[0], 9, 4, 0xF);
        else r[0] = setBits(setBits(r[0], 9, 2, (mag + 1) & 3), 11, 2, pair.min);
        r[0] = setBits(r[0], 13, 2, pair.mip);
    }
    // Replaces the four component bytes taken from the format. The surface builder writes them
    // again, so this lasts until it next runs.
    if (mag == 4 && (min == 7 || min == 8)) std::memset(d->components, 6, 4);

    // 4. Address modes, looked up with the filter codes just written.
    const bool pointBoth = bitsOf(r[0], 9, 2) == 1 && bitsOf(r[0], 11, 2) == 1;
    const int8_t modes[3] = {p->wrapX, p->wrapY, p->wrapZ};
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t m = static_cast<uint8_t>(modes[i]) & 7;
        // Modes 4 and 5 become 2 and 3 when both filter codes are 1.
        if (pointBoth && (m == 4 || m == 5)) m -= 2;
        r[0] = setBits(r[0], 3 * i, 3, m);
    }
    r[0] &= 0x0FFFFFFF;

    // 5. Word 1.
    const uint32_t blend = static_cast<uint32_t>(trunc(p->perfMipScale * 3.0f * p->perfModScale + 0.5f)) & 3;
    // The upper bound times 32 is 63, the largest value of the six-bit field.
    const float sharpness = std::clamp(asFloat(p->words8[1]), 0.0f, 1.96875f);
    // Bits 3 to 12, the bias, are left 0 here and filled at upload.
    r[1] = blend << 15 | (p->words8[0] & 7) << 17 | 3u << 20 |
           (static_cast<uint32_t>(trunc(sharpness * 32.0f)) & 0x3F) << 23 | 1u << 29 | (p->words8[2] & 1) << 30 |
           1u << 31;

    // 6. Levels.
    d->levels[0] = p->minLevel;
    d->levels[1] = p->maxLevel;
    // The test keeps a negative minimum from wrapping to a huge unsigned level. Fractions are
    // dropped, so 2.7 gives level 2.
    d->levels[2] = p->minLod > 0.0f ? static_cast<uint32_t>(trunc(p->minLod)) : 0;
    d->levels[3] = static_cast<uint32_t>(trunc(p->maxLod));
    uint32_t base, top;
    // The limits have just changed, so the range the surface half stored in words 0 and 2 is
    // worked out again.
    levelRange(d, &base, &top);
    r[0] = setBits(r[0], 17, 4, base);
    r[2] = setBits(r[2], 26, 4, top);

    // 7, 8. Border colour and the two flags.
    r[7] = (caps & kCapBorder) ? hwlObelPackBorderColor(d->format, p->borderColor[0], p->borderColor[1],
                                                        p->borderColor[2], p->borderColor[3])
                               : 0;
    r[6] = 0;
    // This flag and the one in word 3 are the bits the surface half preserves when it is rebuilt.
    r[4] = setBits(r[4], 17, 1, p->word19 & 1);
    r[3] = setBits(r[3], 21, 1, p->forceDegamma != 0 ? 1 : 0);
}

void hwlObelBuildTextureResource(HwlContext* context, const void* surface, void* descriptor) {
    buildResource(hwlObelContext(context), static_cast<const ObelTextureSurface*>(surface),
                  static_cast<ObelTextureDescriptor*>(descriptor));
}

void hwlObelBuildTextureResourceB(HwlContext* context, const void* surface, void* descriptor) {
    auto* d = static_cast<ObelTextureDescriptor*>(descriptor);
    buildResource(hwlObelContext(context), static_cast<const ObelTextureSurface*>(surface), d);
    // Must follow buildResource, whose words 2 and 4 it reads. The top level is not part of the
    // result, so a later sampler build does not make it stale.
    d->laterReg = laterWord(d->regs[2], d->regs[4]);
}

void hwlObelSetTextureResourcesMasked(HwlContext* context, uint32_t, uint32_t reg1041, uint32_t mask,
                                      const void* bindings) {
    upload(context, reg1041, mask, bindings, false);
}
void hwlObelSetTextureResourcesMaskedB(HwlContext* context, uint32_t, uint32_t reg1041, uint32_t mask,
                                       const void* bindings) {
    upload(context, reg1041, mask, bindings, true);
}

void hwlObelSetFilterTable(HwlContext* context, uint32_t table) {
    // Keeps just the pointer, so the table must remain valid for as long as uploads may read it.
    hwlObelContext(context)->filterTable = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(table));
}

// The first row listing the format decides. Format 17 with red 1, green 0.5 and blue 0 packs 31 <<
// 11 and 32 << 5 into 0xFC00.
uint32_t hwlObelPackBorderColor(uint32_t format, float r, float g, float b, float a) {
    const float rgba[4] = {r, g, b, a};
    for (const PackRow& row : kPackRows) {
        bool listed = false;
        for (uint8_t listedFormat : row.formats) listed = listed || listedFormat == format;
        if (!listed) continue;
        uint32_t w = 0;
        for (uint32_t i = 0; i < row.fieldCount; ++i) {
            const PackField& f = row.fields[i];
            w = setBits(w, f.shift, f.width, packValue(f, rgba));
        }
        return w;
    }
    return 0;  // formats 45, 56, 58-60 and 77 on
}

void hwlObelFillTextureFuncs(uint32_t* caps, HwlTextureFuncs* t, uint32_t chipType) {
    const bool later = chipType >= 9 && chipType <= 12;
    constexpr uint32_t kWords[13] = {16, 2048, 2048, 2048, 0x10000, 0, 1, 0x41800000, 0xC1800000, 0x417F8000, 0, 0, 0};
    // caps must have room for 19 words; the 13 copied next leave the last six at 0.
    std::memset(caps, 0, 19 * 4);
    std::memcpy(caps, kWords, sizeof kWords);
    t->hwlTexture0 = hwlObelInitTextureDescriptor;
    t->hwlTexture1 = later ? hwlObelBuildTextureResourceB : hwlObelBuildTextureResource;
    t->hwlTexture2 = hwlObelBuildTextureSampler;
    t->hwlSetTextureResourcesMasked = later ? hwlObelSetTextureResourcesMaskedB : hwlObelSetTextureResourcesMasked;
    // The masked upload sends surface and sampler state together, so the separate entries do
    // nothing.
    t->hwlSetTextureResources = hwlNop5;
    t->hwlSetSamplers = hwlNop5;
    if (later) t->hwlTexture10 = hwlNop2;  // the context keeps the filter table chosen at creation
    else t->hwlTexture10 = hwlObelSetFilterTable;
}
