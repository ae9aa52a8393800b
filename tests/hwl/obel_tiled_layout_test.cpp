// OBEL-class swizzled layouts: the token parser, form B from the swizzle equations, the two forms A,
// and the decision which surfaces get one.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "hwl/obel/tiled_copy.h"
#include "hwl/obel/tiled_layout.h"
#include "obel_fixture.h"

namespace {

using Words = std::vector<uint32_t>;

TEST(ObelSwizzleTokens, ParseLists) {
    const struct {
        const char* text;
        uint32_t max;
        bool ok;
        std::vector<uint8_t> codes;
    } cases[] = {
        {"x4,y4,x3", 3, true, {6, 18, 5}},
        {" lo4\tma16\nb1,0", 4, true, {30, 44, 1, 0}},
        {"ma5,x11,y0,y11", 4, true, {33, 13, 14, 25}},
        {nullptr, 3, true, {}},
        {"", 3, true, {}},
        {"z0", 3, false, {}},
        {"x12", 3, false, {}},
        {"lo5", 3, false, {}},
        {"ma4", 3, false, {}},
        {"x01", 3, false, {}},
        {"0,0,0,0", 3, false, {}},  // more tokens than the list holds
    };
    for (const auto& k : cases) {
        uint8_t codes[12] = {};
        uint32_t count = 99;
        EXPECT_EQ(hwlObelParseSwizzleList(k.text, k.max, codes, &count), k.ok) << (k.text ? k.text : "null");
        if (k.ok) {
            EXPECT_EQ(std::vector<uint8_t>(codes, codes + count), k.codes) << k.text;
        }
    }
}

// Six-bit codes packed five to a word: bits 5-9, 10-14, 15-16.
Words packed(const std::vector<uint32_t>& bits5to16) {
    Words w(3, 0);
    for (uint32_t i = 0; i < 12; ++i) w[i / 5] |= bits5to16[i] << (6 * (i % 5));
    return w;
}

TEST(ObelSwizzleFormB, SixteenBytesPerElement) {
    // Record 10: low list lo0 lo1 lo2 x2 y2 y3 x6, first set x5 y5, second sets x4 y4 x3 / 0 1 lo2 /
    // 0 0 y3. Positions A, B = 8, 9 and D, E, F = 12, 11, 10 (descending).
    const uint32_t s1[3] = {8, 9, 0}, s2[3] = {12, 11, 10};
    ObelSwizzleDesc d{};
    uint32_t align = 0, pitch = 0;
    uint64_t size = 0;
    ASSERT_TRUE(hwlObelBuildSwizzleB(10, 16, 2, 3, s1, s2, 100, 50, &d, &align, &pitch, &size));
    // m = 16: f = 4, g = (17 - 4) / 2 = 6, h = 7; pitch a multiple of 128, height of 64.
    EXPECT_EQ(d.w[0], 7u << 3 | 6u << 7 | 4u << 23 | 10u << 27);
    EXPECT_EQ(align, 0x20000u);
    EXPECT_EQ(pitch, 128u);
    EXPECT_EQ(size, 16u * 128 * 64);
    // T0: free bits 5, 6, 7, 13, 14, 15, 16 take the low list; 8, 9 = x5 (7), y5 (19); 12, 11, 10 = x4
    // (6), y4 (18), x3 (5).
    EXPECT_EQ(Words(d.w + 1, d.w + 4), packed({26, 27, 28, 7, 19, 5, 18, 6, 4, 16, 17, 8}));
    EXPECT_EQ(Words(d.w + 4, d.w + 7), packed({0, 0, 0, 0, 0, 28, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Words(d.w + 7, d.w + 10), packed({0, 0, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d.w[10], 0u);
    EXPECT_EQ(d.w[11], 0u);
    EXPECT_EQ(d.w[12], 1u);

    // Refusals: a position outside bits 5-16, a set size the record does not have, m = 4, an empty record.
    const uint32_t high[3] = {12, 11, 17};
    EXPECT_FALSE(hwlObelBuildSwizzleB(10, 16, 2, 3, s1, high, 100, 50, &d, &align, &pitch, &size));
    EXPECT_FALSE(hwlObelBuildSwizzleB(10, 16, 3, 3, s1, s2, 100, 50, &d, &align, &pitch, &size));
    EXPECT_FALSE(hwlObelBuildSwizzleB(8, 4, 2, 3, s1, s2, 100, 50, &d, &align, &pitch, &size));
    EXPECT_FALSE(hwlObelBuildSwizzleB(12, 16, 2, 3, s1, s2, 100, 50, &d, &align, &pitch, &size));
}

class ObelTiledLayout : public ObelEntryTest {
protected:
    void Positions(uint32_t a, uint32_t b, uint32_t cc, uint32_t d, uint32_t e, uint32_t f) {
        const uint32_t p[6] = {a, b, cc, d, e, f};
        std::memcpy(c_->addressBits, p, sizeof p);
    }
    struct Result {
        ObelSwizzleDesc desc;
        uint32_t align, pitch;
        uint64_t size;
    };
    Result Choose(uint32_t width, uint32_t height, uint32_t samples, uint32_t usage) {
        Result r{};
        hwlObelChooseTiledLayout(context_, width, height, samples, 4, usage, &r.desc, &r.align, &r.pitch, &r.size);
        EXPECT_EQ(buf_->nesting, 0);
        return r;
    }
};

TEST_F(ObelTiledLayout, LaterChipsUseFormB) {
    Open(11);
    Positions(8, 9, 0, 10, 11, 12);
    c_->bankSelect = 8;
    c_->interleave = 4;
    c_->rankSelect = 1;
    // Chip type 11, usage 4, 4 samples: nothing up to width 2048; above it record 10 (class 2 + 8).
    Result r = Choose(2048, 64, 4, 4);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.pitch, 2048u);
    EXPECT_EQ(Words(r.desc.w, r.desc.w + 13), Words(13, 0));
    r = Choose(2049, 64, 4, 4);
    EXPECT_EQ(r.pitch, 2176u);
    EXPECT_EQ(r.size, 16u * 2176 * 64);
    EXPECT_EQ(r.desc.w[12], 1u);
    // One sample (m = 4) never has form B; usage 1 never has a layout; 8-byte elements neither.
    EXPECT_EQ(Choose(4096, 64, 1, 4).size, 0u);
    EXPECT_EQ(Choose(4096, 64, 4, 1).size, 0u);
    ObelSwizzleDesc d{};
    uint32_t align = 0, pitch = 0;
    uint64_t size = 1;
    hwlObelChooseTiledLayout(context_, 4096, 64, 4, 8, 4, &d, &align, &pitch, &size);
    EXPECT_EQ(size, 0u);
}

TEST_F(ObelTiledLayout, TwoBankRule) {
    Open(0);
    c_->bankSelect = 2;
    c_->channelCount = 2;
    c_->interleave = 2;
    Positions(16, 10, 0, 8, 0, 0);
    const Result r = Choose(256, 128, 2, 0);
    // r' = 15, c' = 7, v(3) = 0: size ((15 + 21) >> 2) + 1 = 10, << 16. Bits 8 (s) and 10 (p = min(16, 10))
    // get 8 and 9, the others 0 x 7, 2, 3, 5, 6, 15, 14, 13 in order.
    EXPECT_EQ(r.size, 10u << 16);
    EXPECT_EQ(r.align, 0x10000u);
    EXPECT_EQ(r.pitch, 256u);
    EXPECT_EQ(Words(r.desc.w, r.desc.w + 7), (Words{0x32F05220, 0xF6593820, 0xDE, 0x3FFFF, 0x20000F, 0x10000, 0}));
    EXPECT_EQ(r.desc.w[11], 1u);
    // Neither position 16: no layout.
    Positions(11, 10, 0, 8, 0, 0);
    EXPECT_EQ(Choose(256, 128, 2, 0).size, 0u);
}

TEST_F(ObelTiledLayout, GeneralRule) {
    Open(0);
    c_->bankSelect = 4;
    Positions(10, 11, 0, 12, 13, 0);
    const Result r = Choose(300, 100, 2, 0);
    // 2 samples: (ca, na) = (6, 5), (cb, nb) = (4, 4), a = 8 (L = 3); g = 0 - 5 - 6 - 3 + 14 = 0, x = 7,
    // y = 6: 300 -> 384, 100 -> 128. t = 5, hx = 2, D = 3, u = 5; hash selector 0xC0; P stride 32 (the
    // x tile), Q stride (384 >> 7) << 5 = 96 (three tiles a row). Codes: 10 <- 6 - 3 + 6 = 9, 12 <- 4 + 3 = 7, 11 <- 5 - 5 + 15 = 15, 13 <- 4;
    // the rest from 0 (L - 2 = 1 zero), 5, 6 (x bits 2, 3), 8 (x bit 5), 2, 3 (y bits 2, 3).
    EXPECT_EQ(r.size, 384u * 128 * 8);
    EXPECT_EQ(r.align, 0x20000u);
    EXPECT_EQ(r.pitch, 300u);
    EXPECT_EQ(Words(r.desc.w, r.desc.w + 7), (Words{0x12C05330, 0x47F98650, 0x32, 1, 32u << 16, 0x10000, 96u << 16}));
    EXPECT_EQ(r.desc.w[11], 1u);
    // Two positions alike: no layout.
    Positions(10, 10, 0, 12, 13, 0);
    EXPECT_EQ(Choose(300, 100, 2, 0).size, 0u);
}

// The descriptor and the element addresses of the tiled copy must agree: every pixel of the surface
// gets its own address, inside the size the layout reported. Single-sample surfaces are micro-tiled
// (mode 1); multisampled ones use sample layout 4.
TEST_F(ObelTiledLayout, EveryPixelHasItsOwnAddressInsideTheSurface) {
    Open(0);
    const struct {
        uint32_t banks, channels, interleave, a, b, d, e, samples, width, height;
    } cases[] = {
        {4, 1, 0, 10, 11, 12, 13, 2, 300, 100},   // general rule, the spare bits split
        {4, 1, 0, 10, 11, 12, 13, 1, 256, 256},
        {4, 1, 0, 10, 11, 12, 13, 4, 128, 64},
        {4, 1, 0, 16, 11, 12, 13, 2, 300, 100},   // an x position at bit 16
        {4, 1, 0, 16, 11, 12, 13, 4, 520, 260},
        {4, 1, 0, 10, 16, 12, 13, 1, 520, 260},   // a y position at bit 16
        {2, 2, 2, 16, 10, 8, 0, 2, 256, 128},     // two-bank rule
        {2, 2, 4, 16, 10, 9, 0, 2, 256, 128},
    };
    for (const auto& k : cases) {
        c_->bankSelect = k.banks;
        c_->channelCount = k.channels;
        c_->interleave = k.interleave;
        Positions(k.a, k.b, 0, k.d, k.e, 0);
        const Result r = Choose(k.width, k.height, k.samples, k.samples == 1 ? 4 : 0);
        ASSERT_NE(r.size, 0u) << k.a << " " << k.samples << " " << k.width;
        const uint32_t tiling = k.samples == 1 ? 0x0100 : 0;
        // Both sample layout values the service layer passes (its copy kinds 0 and 4).
        for (uint32_t layout : {0u, 4u}) {
            std::set<uint32_t> seen;
            for (uint32_t y = 0; y < k.height; ++y)
                for (uint32_t x = 0; x < k.width; ++x) {
                    uint32_t address = 0;
                    ASSERT_TRUE(hwlObelElementAddress(0, 4, &r.desc, tiling, layout, static_cast<int32_t>(x),
                                                      static_cast<int32_t>(r.pitch), static_cast<int32_t>(y),
                                                      k.samples, &address));
                    ASSERT_LT(address, r.size) << "(" << x << ", " << y << ") layout " << layout;
                    ASSERT_TRUE(seen.insert(address).second)
                        << "(" << x << ", " << y << ") shares its address, layout " << layout;
                }
        }
    }
}

}  // namespace
