// OBEL-class element addresses (linear, micro- and macro-tiled, the two multisample layouts and the
// swizzle descriptor) and the processor copy that reads them.
#include <gtest/gtest.h>

#include <vector>

#include "hwl/obel/tiled_copy.h"

namespace {

constexpr uint32_t kFormat32 = 3;  // 4-byte elements

struct AddressCase {
    const char* what;
    uint32_t base, bytes, tiling, layout, samples;
    int32_t x, pitch, y;
    uint32_t want;
};

TEST(ObelTiledCopy, ElementAddresses) {
    const AddressCase cases[] = {
        // (64 x 2 + 3) x 4.
        {"linear", 0x1000, 4, 0, 0, 1, 3, 64, 2, 0x1000 + 524},
        // R = 1 x 16 + 1 = 17, i = (1 << 2 | 1) << 2 = 20: 17 x 32 + 20.
        {"micro mode 1", 0, 4, 0x0100, 0, 1, 5, 64, 3, 564},
        // Mode 0 uses the last rows: R = (64 >> 3) x 3 + (13 >> 3) = 25, i = (13 AND 7) << 2 = 20.
        {"micro mode 0", 0x40, 4, 0x0002, 0, 1, 13, 64, 3, (25 + 2) * 32 + 20},
        // T = 1 x 2 + 1 = 3; c = 0; (x >> 2) ^ y = 30, x ^ y = 60: s0 = 1 << 1 | 1, s1 = 1 << 1 | 1; i = 0:
        // ((((3 << 2 | 3) << 2 | 3) << 2 | 0) << 5.
        {"macro mode 1", 0, 4, 0x0101, 0, 1, 40, 64, 20, 8064},
        {"macro with base", 0x800, 4, 0x0101, 0, 1, 40, 64, 20, 10112},  // T = 4
        // 4 x 3 + 16 x 2 + 32 x 2 x (0 + 4).
        {"first multisample", 0, 4, 0, 0, 2, 5, 64, 3, 300},
        // k = 2, S = 4: R = (0 + (1 << 1 | 0)) x 2 x 4 x 32 = 512; L = ((1 << 2) ^ 4 | 0) << 3 = 0;
        // (1 << 1 | 1) << 2 = 12.
        {"second multisample", 0, 4, 0, 1, 4, 5, 64, 3, 524},
    };
    for (const AddressCase& k : cases) {
        uint32_t address = 0;
        ASSERT_TRUE(hwlObelElementAddress(k.base, k.bytes, nullptr, k.tiling, k.layout, k.x, k.pitch, k.y, k.samples,
                                          &address))
            << k.what;
        EXPECT_EQ(address, k.want) << k.what;
    }
}

TEST(ObelTiledCopy, FormAAddress) {
    ObelSwizzleDesc d{};
    d.w[11] = 1;
    d.w[1] = 0x3625;      // bits 6-9 from x bit 2, y bit 2, x bit 3, y bit 3
    d.w[3] = 1;           // Hp = X
    d.w[4] = 0x10000;     // high part = 1 x Hp
    // (13, 6): X = 3, Y = 1, Hp = 3. Low 5 bits from the tiled offset (mode 0): (13 AND 7) << 2 = 20;
    // bit 1 of y << 5 = 32; x bit 2, y bit 2, x bit 3 set bits 6, 7, 8; the high bits hold Hp (3) from bit 16.
    uint32_t address = 0;
    ASSERT_TRUE(hwlObelElementAddress(0x100000, 4, &d, 0, 0, 13, 64, 6, 1, &address));
    EXPECT_EQ(address, 0x100000u + 0x30000 + 20 + 32 + 64 + 128 + 256);
    // Samples 4 with layout 4: M = ((6 AND 2) | bit 1 of 13) << 4 = 2 << 4; (0 << 1 | 1 | 32) << 2 is ORed
    // in (its bit 7 is already set).
    ASSERT_TRUE(hwlObelElementAddress(0x100000, 4, &d, 0, 4, 13, 64, 6, 4, &address));
    EXPECT_EQ(address, 0x100000u + ((0x30000 + 64 + 128 + 256) | (33u << 2)));
}

TEST(ObelTiledCopy, UnlistedModesHaveNoAddress) {
    uint32_t address = 0;
    EXPECT_FALSE(hwlObelTiledOffset(0, 64, 0x0200, 1, 1, 4, &address)) << "micro mode 2 has 2-byte elements only";
    EXPECT_FALSE(hwlObelTiledOffset(0, 64, 0x0101, 1, 1, 16, &address)) << "macro mode 1 has no 16-byte row";
    EXPECT_TRUE(hwlObelTiledOffset(0, 64, 0x0001, 1, 1, 16, &address));
}

HwlSurfaceDescription linearSurface(uint32_t pitch, uint32_t tiling) {
    HwlSurfaceDescription s{};
    s.format = kFormat32;
    s.sampleCount = 1;
    s.levels[0].pitch = pitch;
    s.levels[0].tiling = tiling;
    return s;
}

TEST(ObelTiledCopy, CopyReadsTheRectangleRowByRow) {
    std::vector<uint32_t> surface(16 * 8);
    for (uint32_t i = 0; i < surface.size(); ++i) surface[i] = i;
    const HwlSurfaceDescription s = linearSurface(16, 0);
    const ObelCopyRect rect = {3, 2, 3, 2};
    std::vector<uint32_t> out(6, 0xEEEEEEEE);
    hwlObelCopyTiledCpu(nullptr, 1, 0, &s, nullptr, surface.data(), out.data(), &rect);
    EXPECT_EQ(out, (std::vector<uint32_t>{35, 36, 37, 51, 52, 53}));

    // A micro mode that lists no 4-byte elements copies nothing; so does an empty rectangle.
    const HwlSurfaceDescription unlisted = linearSurface(16, 0x0200);
    std::vector<uint32_t> untouched(6, 0xEEEEEEEE);
    hwlObelCopyTiledCpu(nullptr, 1, 0, &unlisted, nullptr, surface.data(), untouched.data(), &rect);
    const ObelCopyRect empty = {0, 0, 0, 5};
    hwlObelCopyTiledCpu(nullptr, 1, 0, &s, nullptr, surface.data(), untouched.data(), &empty);
    EXPECT_EQ(untouched, std::vector<uint32_t>(6, 0xEEEEEEEE));
}

}  // namespace

namespace {

// Every listed (mode, element size), micro- and macro-tiled: the elements of a 256 x 64 surface get
// distinct addresses inside its 256 x 64 x B bytes.
TEST(ObelTiledCopy, TiledLayoutsAreOneToOne) {
    const struct {
        uint32_t mode;
        std::vector<uint32_t> sizes;
    } modes[] = {{1, {1, 2, 4, 8}}, {2, {2}}, {0, {1, 2, 4, 8, 16}}, {3, {1, 2, 4, 8, 16}}};
    constexpr int32_t kPitch = 256, kRows = 64;
    for (const auto& m : modes)
        for (uint32_t bytes : m.sizes)
            for (uint32_t macro = 0; macro <= 1; ++macro) {
                const uint32_t tiling = m.mode << 8 | macro;
                std::vector<bool> seen(kPitch * kRows * bytes);
                for (int32_t y = 0; y < kRows; ++y)
                    for (int32_t x = 0; x < kPitch; ++x) {
                        uint32_t a = 0;
                        ASSERT_TRUE(hwlObelTiledOffset(0, kPitch, tiling, x, y, bytes, &a));
                        ASSERT_EQ(a % bytes, 0u);
                        ASSERT_LT(a, seen.size()) << "mode " << m.mode << " bytes " << bytes << " macro " << macro;
                        ASSERT_FALSE(seen[a]) << "mode " << m.mode << " bytes " << bytes << " macro " << macro << " ("
                                              << x << ", " << y << ")";
                        seen[a] = true;
                    }
            }
}

// The second multisample layout (no descriptor, sample layout value non-zero): every element of a
// 64 x 32 surface of S samples gets its own address inside its 64 x 32 x B x S bytes, for every element
// size.
TEST(ObelTiledCopy, SecondMultisampleLayoutIsOneToOne) {
    constexpr int32_t kPitch = 64, kRows = 32;
    for (uint32_t samples : {2u, 4u, 8u})
        for (uint32_t bytes : {1u, 2u, 4u, 8u, 16u}) {
            std::vector<bool> seen(size_t{kPitch} * kRows * bytes * samples);
            for (int32_t y = 0; y < kRows; ++y)
                for (int32_t x = 0; x < kPitch; ++x) {
                    uint32_t a = 0;
                    ASSERT_TRUE(hwlObelElementAddress(0, bytes, nullptr, 0, 4, x, kPitch, y, samples, &a));
                    ASSERT_EQ(a % bytes, 0u);
                    ASSERT_LT(a, seen.size()) << "samples " << samples << " bytes " << bytes << " (" << x << ", " << y
                                              << ")";
                    ASSERT_FALSE(seen[a]) << "samples " << samples << " bytes " << bytes << " (" << x << ", " << y
                                          << ") shares its address";
                    seen[a] = true;
                }
        }
}

}  // namespace
