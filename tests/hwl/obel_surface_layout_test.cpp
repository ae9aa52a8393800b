// OBEL-class surface layout and auxiliary-buffer sizes, worked by hand from the tile tables.
#include <gtest/gtest.h>

#include "hwl/obel/surface_layout.h"
#include "hwl/surface_desc.h"
#include "obel_fixture.h"

namespace {

constexpr uint32_t kFormat4Bytes = 20;  // 4 bytes per element, no block compression
constexpr uint32_t kFormat1Byte = 0;

class ObelSurfaceLayout : public ObelEntryTest {
protected:
    using LayoutFn = decltype(&hwlObelComputeSurfaceLayout);
    struct Result {
        uint64_t size;
        uint32_t align, start, tiling;
    };
    Result Run(LayoutFn fn, uint32_t format, uint32_t kind, uint32_t usage, uint32_t display, uint32_t w, uint32_t h,
               uint32_t tiling, uint32_t samples, uint32_t slices = 1, uint32_t levelCount = 1) {
        uint32_t aux[13] = {};
        Result r{0, 0xDEAD, 0xDEAD, tiling};
        r.size = fn(context_, format, kind, usage, display, w, h, &r.tiling, samples, 0, slices, levelCount, levels_,
                    &r.align, &r.start, aux);
        return r;
    }
    MipLevelRecord levels_[HWL_SURFACE_LEVELS] = {};
};

TEST_F(ObelSurfaceLayout, OnePixelDropsMacroTiling) {
    Open(0);
    // Macro 1, micro 1: tile 4 x 2 for 4-byte elements; (1 + 1) >> 1 = 1 tile row < 8 drops the macro
    // flag; rows align to 16 bytes: width 4, height 2; F = G = 1: 1 x 1 x 32 bytes.
    const Result r = Run(hwlObelComputeSurfaceLayout, kFormat4Bytes, 0, 0, 0, 1, 1, 0x101, 1);
    EXPECT_EQ(r.size, 32u);
    EXPECT_EQ(r.align, 0x2000u);
    EXPECT_EQ(r.start, 0u);
    EXPECT_EQ(r.tiling, 0x20100u) << "macro 0, micro 1: code 0x2";
    EXPECT_EQ(levels_[0].pitch, 4u);
    EXPECT_EQ(levels_[0].height, 2u);
    EXPECT_EQ(levels_[0].sliceSize, 32u);
    EXPECT_EQ(levels_[0].width, 4u);
    EXPECT_EQ(levels_[0].levelHeight, 2u);
}

TEST_F(ObelSurfaceLayout, LargeSurfacesAndEightSamples) {
    for (uint32_t chip : {0u, 4u, 9u}) {
        Open(chip);
        auto fn = chip == 9 ? hwlObelComputeSurfaceLayoutC : chip == 4 ? hwlObelComputeSurfaceLayoutB : hwlObelComputeSurfaceLayout;
        const Result r = Run(fn, kFormat4Bytes, 0, 0, 0, 3000, 100, 0x101, 1);
        EXPECT_EQ(r.tiling >> 8 & 0xFF, chip == 9 ? 1u : 0u) << chip << ": micro tiling past 2048 wide";
        EXPECT_EQ(Run(fn, kFormat4Bytes, 0, 0, 0, 64, 64, 0x101, 8).size, 0u) << chip;
        EXPECT_EQ(Run(fn, kFormat4Bytes, 3, 0, 0, 64, 64, 0, 1, 2).size, 0u) << chip << ": kind 3 with slices";
        // Usage kind 5 past 2048 with an odd side: refused only by the chip-type-9-12 member.
        EXPECT_EQ(Run(fn, kFormat4Bytes, 0, 5, 0, 2049, 16, 0, 1).size == 0, chip == 9) << chip;
        EXPECT_NE(Run(fn, kFormat4Bytes, 0, 5, 0, 2050, 16, 0, 1).size, 0u) << chip;
    }
}

TEST_F(ObelSurfaceLayout, SlicesPerLevelAndDisplayPadding) {
    Open(0);
    // 64 x 64 of 4-byte elements, linear (micro 0: 8 x 1 tiles), usage 7 (no row): per level
    // slice bytes F x G x 32; kind 2 keeps 6 slices, kind 1 halves them 6, 3, 2, 1, 1.
    const uint32_t expectSlices[2][5] = {{6, 3, 2, 1, 1}, {6, 6, 6, 6, 6}};
    for (uint32_t kind : {1u, 2u}) {
        const Result r = Run(hwlObelComputeSurfaceLayout, kFormat4Bytes, kind, 7, 0, 64, 64, 0, 1, 6, 5);
        uint64_t offset = 0;
        for (uint32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(levels_[i].offset, offset) << kind << " level " << i;
            offset += static_cast<uint64_t>(levels_[i].sliceSize) * expectSlices[kind - 1][i];
        }
        EXPECT_EQ(r.size, offset);
        EXPECT_EQ(levels_[0].sliceSize, 8u * 64 * 32) << "F = 64 / 8, G = 64";
        EXPECT_EQ(r.align, 32u) << "no usage row, not macro-tiled: the micro-tile bytes";
    }
    // A 700 x 10 display surface of 1-byte elements: 700 rounded up to 256 bytes is 768.
    Run(hwlObelComputeSurfaceLayout, kFormat1Byte, 0, 0, 1, 700, 10, 0, 1);
    EXPECT_EQ(levels_[0].pitch, 768u);
}

TEST_F(ObelSurfaceLayout, AuxiliaryBufferSizes) {
    Open(0);
    c_->activeChannels = 2;
    MemSurfaceRecord target100{};
    target100.width = 100;
    target100.height = 50;
    const MemSurfaceRecord* target = &target100;
    uint32_t granule = 0, w = 0, h = 0, pair[2] = {9, 9};
    // Granule 16, g = 1, 2 channels: columns of 32, rows of 16: W = 128, Hh = 64;
    // rows -4 & (3 + (67 >> 2)) = 16, columns -4 & (3 + (131 >> 2)) = 32; 16 x 32 / 4 = 128.
    EXPECT_EQ(hwlObelComputeAuxBuffer(context_, 0, target, 0, 0, 0, &granule, &w, &h, nullptr, pair), 128u);
    EXPECT_EQ(granule, 16u);
    EXPECT_EQ(w, 128u);
    EXPECT_EQ(h, 64u);
    EXPECT_EQ(pair[0] | pair[1], 0u);
    // Kind 1 on the B member answers 0; kinds without rows answer 0.
    EXPECT_EQ(hwlObelComputeAuxBufferB(context_, 1, target, 0, 0, 0, &granule, &w, &h, nullptr, pair), 0u);
    EXPECT_EQ(hwlObelComputeAuxBuffer(context_, 4, target, 0, 0, 0, &granule, &w, &h, nullptr, pair), 0u);
    MemSurfaceRecord empty{};
    empty.height = 50;
    EXPECT_EQ(hwlObelComputeAuxBuffer(context_, 0, &empty, 0, 0, 0, &granule, &w, &h, nullptr, pair), 0u);
}

}  // namespace
