// Surface addressing: the constant tables, addresses of linear and micro-tiled elements, that every
// tiled layout maps its elements one to one into the surface, the two inverse mappings, and the CPU
// element access (odd-size elements, byte swap, coordinates outside the surface).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hwl/ixar/surface_addr.h"
#include "hwl/ixar/surface_layout.h"

namespace {

HwlTilingConfig Config(uint32_t pipes = 8, uint32_t banks = 8) {
    HwlTilingConfig c;
    hwlDefaultTilingConfig(&c, 1);
    c.pipes = pipes;
    c.banks = banks;
    return c;
}

uint64_t BitOf(uint64_t packed) { return packed >> 9; }

TEST(SurfaceAddrTables, SwizzlesBankOrderAndMorton) {
    const uint8_t mask4[4] = {0, 2, 1, 3};
    const uint8_t mask8[8] = {0, 4, 2, 6, 3, 7, 1, 5};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(HWL_PIPE_SWIZZLE_4[r][c], c ^ mask4[r]);
            EXPECT_EQ(HWL_PIPE_SWIZZLE_4[r][HWL_PIPE_SWIZZLE_4[r][c]], c);
        }
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(HWL_PIPE_SWIZZLE_8[r][c], c ^ mask8[r]);
            EXPECT_EQ(HWL_PIPE_SWIZZLE_8[r][HWL_PIPE_SWIZZLE_8[r][c]], c);
        }
    EXPECT_EQ(HWL_PIPE_SWIZZLE_8[3][5], 3);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(HWL_BANK_SWAP_ORDER[i], i ^ (i >> 1));
    // x bit first: (1, 0) -> 1, (0, 1) -> 2, (7, 7) -> 63, (2, 5) -> 0b100110 ... = x1 at bit 2, y0 and y2.
    EXPECT_EQ(HWL_MORTON_8X8[0 * 8 + 1], 1);
    EXPECT_EQ(HWL_MORTON_8X8[1 * 8 + 0], 2);
    EXPECT_EQ(HWL_MORTON_8X8[7 * 8 + 7], 63);
    EXPECT_EQ(HWL_MORTON_8X8[5 * 8 + 2], 0b100110);
}

TEST(SurfaceAddr, LinearElement) {
    const HwlTilingConfig cfg = Config();
    HwlSurfaceDesc d;
    hwlChooseTileMode(&d, &cfg, 32, 64, 16, 2, 1, 0, false);
    d.baseAddr = 0x1000;
    const uint64_t bit = 0x8000 + (2 * 64 + 3) * 32;
    EXPECT_EQ(hwlSurfaceAddrFromCoord(&d, 2, 3, 0, 0, 0, 0), bit * 512 + 31);
    EXPECT_EQ(hwlPackedByteAddr(bit * 512 + 31), bit / 8);
    // The next slice follows the whole first one; origins shift the coordinate.
    EXPECT_EQ(BitOf(hwlSurfaceAddrFromCoord(&d, 2, 3, 1, 0, 0, 0)), bit + 64 * 16 * 32);
    d.originX = 1;
    EXPECT_EQ(BitOf(hwlSurfaceAddrFromCoord(&d, 2, 2, 0, 0, 0, 0)), bit);
    // Bit offset and XOR mask, as the odd-size byte loop uses them.
    d.originX = 0;
    EXPECT_EQ(BitOf(hwlSurfaceAddrFromCoord(&d, 2, 3, 0, 0, 8, 0)), bit + 8);
    EXPECT_EQ(BitOf(hwlSurfaceAddrFromCoord(&d, 2, 3, 0, 0, 0, 0x40)), bit ^ 0x40);
    EXPECT_EQ(hwlPackedBitInByte(hwlSurfaceAddrFromCoord(&d, 0, 0, 0, 0, 3, 0)), 3u);
}

TEST(SurfaceAddr, MicroTileOrders) {
    const HwlTilingConfig cfg = Config();
    HwlSurfaceDesc c;
    hwlChooseTileMode(&c, &cfg, 32, 64, 64, 1, 1, 2, false);
    ASSERT_EQ(c.layoutKind, LAYOUT_MICRO_THIN);
    auto bit = [&](const HwlSurfaceDesc& d, int x, int y, int s) {
        return BitOf(hwlSurfaceAddrFromCoord(&d, y, x, 0, s, 0, 0));
    };
    EXPECT_EQ(bit(c, 0, 0, 0), 0u);
    EXPECT_EQ(bit(c, 0, 1, 0), 128u);  // rows interleave in 128-bit pieces
    EXPECT_EQ(bit(c, 4, 0, 0), 256u);
    EXPECT_EQ(bit(c, 0, 2, 0), 32u * 8 * 2);
    EXPECT_EQ(bit(c, 8, 0, 0), 64u * 32);  // the next micro tile

    // Depth order: the samples of an element are adjacent.
    HwlSurfaceDesc z;
    HwlTilingConfig plain = cfg;
    plain.configFlags = 0x3B;  // keep 4-sample mode 2 micro-tiled
    hwlChooseTileMode(&z, &plain, 32, 64, 64, 1, 4, 2, true);
    ASSERT_EQ(z.layoutKind, LAYOUT_DEPTH_MICRO_THIN);
    EXPECT_EQ(bit(z, 0, 0, 1), 32u);
    EXPECT_EQ(bit(z, 1, 0, 0), 4u * 32);
    EXPECT_EQ(bit(z, 0, 1, 0), 2u * 4 * 32);
}

// 8 pipes x 8 banks, 32-bit, mode 8, 512 x 64 x 2: macro tiles of 64 x 64, 8 per row, bank swaps every
// 256 elements, rotation 24 channels per slice; each of a macro tile's 64 micro tiles has its own channel.
TEST(SurfaceAddr, MacroTiledAddresses) {
    const HwlTilingConfig cfg = Config();
    HwlSurfaceDesc d;
    ASSERT_EQ(hwlChooseTileMode(&d, &cfg, 32, 512, 64, 2, 1, 8, false), 8u);
    ASSERT_EQ(d.bankSwapWidth, 256);
    ASSERT_EQ(d.bankRotation, 24);
    struct Row {
        int32_t x, y, slice;
        uint64_t byte;
    };
    const Row rows[] = {
        {0, 0, 0, 0},
        {1, 1, 0, 20},            // second row of the pair, 128 bits on
        {8, 0, 0, 12 * 256},      // pipe 4, bank 1
        {256, 0, 0, 67584},       // macro tile 4 in the next bank-swap column: channel 8
        {0, 0, 1, 137216},        // next slice: rotated to channel 24
    };
    for (const Row& r : rows)
        EXPECT_EQ(hwlPackedByteAddr(hwlSurfaceAddrFromCoord(&d, r.y, r.x, r.slice, 0, 0, 0)), r.byte)
            << r.x << "," << r.y << "," << r.slice;
}

struct Shape {
    const char* what;
    uint32_t pipes, banks, mode;
    int32_t bpe, width, height, depth, samples;
    bool depthFlag;
};

// Every element of the surface lands on its own bytes, all inside [baseAddr, baseAddr + sizeBytes).
TEST(SurfaceAddr, TiledLayoutsMapElementsOneToOne) {
    const Shape shapes[] = {
        {"linear aligned", 8, 8, 1, 32, 70, 9, 2, 1, false},
        {"micro thin 16-bit", 8, 8, 2, 16, 40, 24, 2, 1, false},
        {"micro thick", 8, 8, 3, 32, 16, 16, 8, 1, false},
        {"macro 8x8", 8, 8, 4, 32, 128, 128, 2, 1, false},
        {"macro 4x2 pipes", 2, 4, 4, 32, 64, 32, 3, 1, false},
        {"macro 4x4 pipes", 4, 4, 4, 64, 64, 64, 1, 1, false},
        {"macro thin2", 8, 8, 5, 32, 64, 256, 1, 1, false},
        {"macro thin4", 8, 8, 6, 16, 32, 512, 1, 1, false},
        {"macro thick", 8, 8, 7, 32, 64, 64, 8, 1, false},
        {"macro bank swapped", 8, 8, 8, 32, 512, 64, 1, 1, false},
        {"macro rotated", 8, 8, 12, 32, 64, 64, 4, 1, false},
        {"macro 4 samples", 8, 8, 4, 32, 64, 64, 1, 4, false},
        {"depth macro 4 samples", 8, 8, 4, 32, 64, 64, 1, 4, true},
        {"depth micro", 8, 8, 2, 32, 32, 16, 1, 1, true},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.what);
        const HwlTilingConfig cfg = Config(s.pipes, s.banks);
        HwlSurfaceDesc d;
        ASSERT_EQ(hwlChooseTileMode(&d, &cfg, s.bpe, s.width, s.height, s.depth, s.samples, s.mode, s.depthFlag),
                  s.mode);
        hwlSurfaceSetBase(&d, static_cast<uint32_t>(d.baseAlign) * 3 / 256 + 1);
        hwlSurfaceSetSwizzle(&d, 1, 1);
        const uint32_t bytes = static_cast<uint32_t>(s.bpe / 8);
        std::vector<bool> used(d.sizeBytes / bytes);
        for (int32_t z = 0; z < d.depth; ++z)
            for (int32_t sa = 0; sa < d.samples; ++sa)
                for (int32_t y = 0; y < d.height; ++y)
                    for (int32_t x = 0; x < d.pitch; ++x) {
                        const uint64_t packed = hwlSurfaceAddrFromCoord(&d, y, x, z, sa, 0, 0);
                        ASSERT_NE(packed, HWL_ADDR_INVALID);
                        ASSERT_EQ(packed & 511, static_cast<uint64_t>(s.bpe - 1));
                        const uint64_t byte = hwlPackedByteAddr(packed);
                        ASSERT_GE(byte, d.baseAddr);
                        ASSERT_EQ((byte - d.baseAddr) % bytes, 0u);
                        const uint64_t slot = (byte - d.baseAddr) / bytes;
                        ASSERT_LT(slot, used.size()) << x << "," << y << "," << z << "," << sa;
                        ASSERT_FALSE(used[slot]) << x << "," << y << "," << z << "," << sa;
                        used[slot] = true;
                    }
    }
}

TEST(SurfaceAddr, UnknownKindGivesAllOnes) {
    HwlSurfaceDesc d;
    hwlSurfaceDescInit(&d);
    d.layoutKind = 27;
    EXPECT_EQ(hwlSurfaceAddrFromCoord(&d, 0, 0, 0, 0, 0, 0), HWL_ADDR_INVALID);
    int32_t x = 1, y = 1, slice = 1, sample = 1;
    EXPECT_FALSE(hwlSurfaceCoordFromAddr(&x, &y, &slice, &sample, 0, &d));
    EXPECT_EQ(x | y | slice | sample, 0);
}

TEST(SurfaceAddr, MicroThinInverse) {
    HwlTilingConfig cfg = Config();
    cfg.configFlags = 0x3B;
    for (int32_t bpe : {8, 32, 64}) {
        HwlSurfaceDesc d;
        hwlChooseTileMode(&d, &cfg, bpe, 32, 16, 2, 4, 2, false);
        ASSERT_EQ(d.layoutKind, LAYOUT_MICRO_THIN);
        hwlSurfaceSetBase(&d, 0x30);
        for (int32_t z = 0; z < 2; ++z)
            for (int32_t sa = 0; sa < 4; ++sa)
                for (int32_t y = 0; y < d.height; ++y)
                    for (int32_t x = 0; x < d.pitch; ++x) {
                        int32_t ox, oy, oz, os;
                        ASSERT_TRUE(hwlSurfaceCoordFromAddr(&ox, &oy, &oz, &os,
                                                            hwlSurfaceAddrFromCoord(&d, y, x, z, sa, 0, 0), &d));
                        ASSERT_EQ(ox, x) << bpe;
                        ASSERT_EQ(oy, y) << bpe;
                        ASSERT_EQ(oz, z) << bpe;
                        ASSERT_EQ(os, sa) << bpe;
                    }
    }
}

TEST(SurfaceAddr, WideAuxInverse) {
    for (uint32_t pipes : {1u, 2u, 4u, 8u}) {
        const HwlTilingConfig cfg = Config(pipes);
        HwlSurfaceDesc d;
        hwlSetupWideMaskDesc(&d, &cfg, 1024, 512, false, true, true);
        ASSERT_EQ(d.layoutKind, LAYOUT_AUX_WIDE);
        std::vector<bool> used(d.sizeBytes / 4);
        for (int32_t y = 0; y < d.height; y += 8)
            for (int32_t x = 0; x < d.pitch; x += 8) {
                const uint64_t packed = hwlSurfaceAddrFromCoord(&d, y, x, 0, 0, 0, 0);
                const uint64_t slot = hwlPackedByteAddr(packed) / 4;
                ASSERT_LT(slot, used.size()) << pipes;
                ASSERT_FALSE(used[slot]) << pipes;
                used[slot] = true;
                int32_t ox, oy, oz, os;
                ASSERT_TRUE(hwlSurfaceCoordFromAddr(&ox, &oy, &oz, &os, packed, &d));
                ASSERT_EQ(ox, x) << pipes;
                ASSERT_EQ(oy, y) << pipes;
                ASSERT_EQ(oz, 0);
                ASSERT_EQ(os, 0);
            }
    }
}

// Two 4-bit entries share a byte: every 8x8 block still has a nibble of its own inside the surface.
TEST(SurfaceAddr, NibbleAuxBlocksMapOneToOne) {
    for (uint32_t pipes : {1u, 2u, 4u, 8u}) {
        const HwlTilingConfig cfg = Config(pipes);
        HwlSurfaceDesc d;
        hwlSetupNibbleMaskDesc(&d, &cfg, 1024, 600);
        ASSERT_EQ(d.layoutKind, LAYOUT_AUX_NIBBLE);
        std::vector<bool> used(d.sizeBytes * 2);
        for (int32_t y = 0; y < d.height; y += 8)
            for (int32_t x = 0; x < d.pitch; x += 8) {
                const uint64_t bit = BitOf(hwlSurfaceAddrFromCoord(&d, y, x, 0, 0, 0, 0));
                ASSERT_EQ(bit % 4, 0u) << pipes;
                ASSERT_LT(bit / 4, used.size()) << pipes;
                ASSERT_FALSE(used[bit / 4]) << pipes << ": " << x << "," << y;
                used[bit / 4] = true;
            }
    }
}

TEST(SurfaceElementAccess, OddSizeDepthElementTouchesExactlyItsBytes) {
    const HwlTilingConfig cfg = Config();
    for (uint32_t mode : {2u, 4u}) {
        HwlSurfaceDesc d;
        hwlSetupDepthPlane(2, &d, 64, 64, 1, mode, &cfg);
        ASSERT_EQ(d.bitsPerElement, 24);
        hwlSurfaceSetBase(&d, static_cast<uint32_t>(d.baseAlign) / 256 * 5);
        ASSERT_NE(d.baseAddr, 0u);
        std::vector<uint8_t> surface(d.sizeBytes, 0);
        std::vector<uint8_t> seen(d.sizeBytes, 0);
        const uint8_t value[3] = {0x11, 0x22, 0x33};
        for (int32_t y = 0; y < 64; y += 7)
            for (int32_t x = 0; x < 64; x += 5) {
                std::fill(surface.begin(), surface.end(), 0);
                EXPECT_EQ(hwlWriteElement(surface.data(), &d, x, y, 0, 0, 0, value), 3);
                int changed = 0;
                for (size_t i = 0; i < surface.size(); ++i)
                    if (surface[i]) {
                        ++changed;
                        EXPECT_EQ(seen[i], 0) << "two elements share byte " << i;
                        seen[i] = 1;
                    }
                EXPECT_EQ(changed, 3) << x << "," << y;
                uint8_t back[3] = {};
                EXPECT_EQ(hwlReadElement(surface.data(), &d, back, x, y, 0, 0, 0), 3);
                EXPECT_EQ(std::memcmp(back, value, 3), 0);
            }
    }
}

TEST(SurfaceElementAccess, WholeElementsAndByteSwap) {
    const HwlTilingConfig cfg = Config();
    HwlSurfaceDesc d;
    hwlChooseTileMode(&d, &cfg, 32, 64, 4, 1, 1, 0, false);
    std::vector<uint8_t> surface(d.sizeBytes, 0);
    const uint8_t value[4] = {1, 2, 3, 4};
    EXPECT_EQ(hwlWriteElement(surface.data(), &d, 3, 2, 0, 0, 0, value), 4);
    EXPECT_EQ(std::memcmp(&surface[(2 * 64 + 3) * 4], value, 4), 0);
    EXPECT_EQ(hwlWriteElement(surface.data(), &d, 4, 2, 0, 0, 3, value), 4);
    const uint8_t swapped[4] = {4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(&surface[(2 * 64 + 4) * 4], swapped, 4), 0);
    uint8_t back[4] = {};
    EXPECT_EQ(hwlReadElement(surface.data(), &d, back, 4, 2, 0, 0, 3), 4);
    EXPECT_EQ(std::memcmp(back, value, 4), 0);

    // 64-bit elements go byte by byte.
    HwlSurfaceDesc w;
    hwlChooseTileMode(&w, &cfg, 64, 64, 64, 1, 1, 4, false);
    std::vector<uint8_t> wide(w.sizeBytes, 0);
    const uint8_t v8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t b8[8] = {};
    EXPECT_EQ(hwlWriteElement(wide.data(), &w, 9, 17, 0, 0, 0, v8), 8);
    EXPECT_EQ(hwlReadElement(wide.data(), &w, b8, 9, 17, 0, 0, 0), 8);
    EXPECT_EQ(std::memcmp(b8, v8, 8), 0);
}

TEST(SurfaceElementAccess, OutsideTheSurfaceIsNotTouched) {
    const HwlTilingConfig cfg = Config();
    HwlSurfaceDesc d;
    hwlChooseTileMode(&d, &cfg, 32, 64, 4, 1, 1, 0, false);
    std::vector<uint8_t> surface(d.sizeBytes + 64, 0xEE);
    const uint8_t value[4] = {1, 2, 3, 4};
    EXPECT_EQ(hwlWriteElement(surface.data(), &d, 0, 4, 0, 0, 0, value), 4);
    EXPECT_EQ(hwlWriteElement(surface.data(), &d, -1, 0, 0, 0, 0, value), 4);
    EXPECT_EQ(hwlWriteElement(surface.data(), &d, 63, 3, 0, 0, 0x400, value), 4);  // swapped past the end
    for (size_t i = d.sizeBytes - 4; i < surface.size(); ++i) EXPECT_EQ(surface[i], 0xEE) << i;
    uint8_t back[4] = {9, 9, 9, 9};
    EXPECT_EQ(hwlReadElement(surface.data(), &d, back, 0, 9, 0, 0, 0), 4);
    EXPECT_EQ(back[0] | back[1] | back[2] | back[3], 0);
}

TEST(SurfaceElementAccess, CallbacksUseTheMappedAddress) {
    const HwlTilingConfig cfg = Config();
    HwlSurfaceDesc d;
    hwlChooseTileMode(&d, &cfg, 32, 64, 64, 1, 1, 4, false);
    std::vector<uint8_t> surface(d.sizeBytes, 0);
    d.cpuAddr = surface.data();
    const uint32_t value = 0xA1B2C3D4;
    uint32_t back = 0;
    EXPECT_EQ(hwlElementWriteCallback(&value, 33, 12, 0, 0, &d), 4);
    EXPECT_EQ(hwlElementReadCallback(&back, 33, 12, 0, 0, &d), 4);
    EXPECT_EQ(back, value);
    const uint64_t pos = hwlPackedByteAddr(hwlSurfaceAddrFromCoord(&d, 12, 33, 0, 0, 0, 0)) - d.baseAddr;
    uint32_t stored;
    std::memcpy(&stored, &surface[pos], 4);
    EXPECT_EQ(stored, value);
}

}  // namespace
