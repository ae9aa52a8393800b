// Surface layout: tiling configurations from chip codes and configuration words, the tile-mode choice
// and its fallbacks, alignment and padding by layout kind, bank swapping, depth/stencil planes,
// auxiliary block surfaces, and the base, swizzle and slice-step adjustments.
#include <gtest/gtest.h>

#include <cstring>

#include "hwl/ixar/surface_layout.h"

namespace {

// Starts from the defaults of chip code 1 and replaces only pipes, banks and group size. The row
// size of 8192, swap size of 256, split size of 8192 and flags 0x1000003 remain, and the expected
// numbers in the layout tests below depend on them.
HwlTilingConfig Config(uint32_t pipes = 8, uint32_t banks = 8, uint32_t groupBytes = 256) {
    HwlTilingConfig c;
    hwlDefaultTilingConfig(&c, 1);
    c.pipes = pipes;
    c.banks = banks;
    c.groupBytes = groupBytes;
    return c;
}

TEST(SurfaceTilingConfig, DefaultsByChipCode) {
    struct Row {
        uint32_t code, pipes, configFlags, chip0, chip1, chip2;
    };
    const Row rows[] = {
        {0, 8, 0x3000003, 0, 0, 0}, {1, 8, 0x1000003, 0, 0, 0}, {2, 4, 0x1000003, 0, 1, 1},
        {3, 2, 0x1000003, 1, 1, 1}, {4, 8, 0x1000003, 0, 0, 0}, {5, 8, 0x3B, 0, 0, 0},
    };
    for (const Row& r : rows) {
        HwlTilingConfig c;
        // Filling the structure with 0xCD first makes a field that the function forgets to set
        // fail its check instead of passing on leftover zeros.
        std::memset(&c, 0xCD, sizeof c);
        hwlDefaultTilingConfig(&c, r.code);
        SCOPED_TRACE(r.code);
        EXPECT_EQ(c.pipes, r.pipes);
        EXPECT_EQ(c.banks, 8u);
        EXPECT_EQ(c.groupBytes, 256u);
        EXPECT_EQ(c.configFlags, r.configFlags);
        // Passes only if bit 0 is set in both words and they share no other bit.
        EXPECT_EQ(c.word4[0] & c.word4[3], 1u);
        EXPECT_EQ(c.rowBytes, 8192u);
        EXPECT_EQ(c.swapBytes, 256u);
        EXPECT_EQ(c.splitBytes, 8192u);
        EXPECT_EQ(c.word11, 0u);
        EXPECT_EQ(c.chipFlags[0], r.chip0);
        EXPECT_EQ(c.chipFlags[1], r.chip1);
        EXPECT_EQ(c.chipFlags[2], r.chip2);
        EXPECT_EQ(c.pairs[6], 3u);
        EXPECT_EQ(c.pairs[7], 3u);
    }
}

TEST(SurfaceTilingConfig, ResetRestoresTheDefaults) {
    HwlTilingConfig defaults;
    hwlDefaultTilingConfig(&defaults, 1);
    // All three pieces of global state are disturbed first, so the reset has to restore each one.
    // The other tests rely on this state too, above all on the switch being 0.
    hwlSetTilingConfig(&hwlIxar12TilingConfig, 1, 0, 1, 0, 0, 0);
    hwlIxar3TilingConfig.configFlags = 0;
    hwlMipDeriveSwitch = 1;
    hwlSurfaceLayoutReset();
    // The comparison covers every byte, so a field added to the structure is checked without
    // changing this test, but padding bytes inside it would be compared as well.
    EXPECT_EQ(std::memcmp(&hwlIxar3TilingConfig, &defaults, sizeof defaults), 0);
    EXPECT_EQ(std::memcmp(&hwlIxar12TilingConfig, &defaults, sizeof defaults), 0);
    EXPECT_EQ(hwlMipDeriveSwitch, 0u);
}

TEST(SurfaceTilingConfig, CodesOfTheConfigurationWord) {
    struct Row {
        uint32_t pipeCode, bankCode, groupCode, rowCode, swapCode, splitCode;
        uint32_t pipes, banks, groupBytes, rowBytes, swapBytes, splitBytes;
        bool rowSplitFlag;
    };
    // Each code is a power-of-two step: bank code 0 is 4 and 1 is 8, split code 0 is 1024 and 3 is
    // 8192. Row codes 4 to 7 repeat the sizes of 0 to 3, so 5 gives 2048 just as 1 does, and
    // additionally set the row split flag when there are 8 pipes.
    const Row rows[] = {
        {0, 0, 0, 0, 0, 0, 1, 4, 256, 1024, 128, 1024, false},
        {3, 1, 1, 3, 3, 3, 8, 8, 512, 8192, 1024, 8192, false},
        {2, 0, 1, 1, 2, 1, 4, 4, 512, 2048, 512, 2048, false},
        {3, 1, 0, 5, 1, 2, 8, 8, 256, 2048, 256, 4096, true},   // row code 4-7 with 8 pipes
        {2, 1, 0, 6, 1, 2, 4, 8, 256, 4096, 256, 4096, false},  // ... but not with 4
        {7, 3, 3, 9, 7, 3, 8, 8, 256, 8192, 256, 8192, false},  // codes out of range keep the defaults
    };
    for (const Row& r : rows) {
        HwlTilingConfig c;
        hwlDefaultTilingConfig(&c, 1);
        hwlSetTilingConfig(&c, r.pipeCode, r.bankCode, r.groupCode, r.rowCode, r.swapCode, r.splitCode);
        SCOPED_TRACE(testing::Message() << "pipe code " << r.pipeCode << " row code " << r.rowCode);
        EXPECT_EQ(c.pipes, r.pipes);
        EXPECT_EQ(c.banks, r.banks);
        EXPECT_EQ(c.groupBytes, r.groupBytes);
        EXPECT_EQ(c.rowBytes, r.rowBytes);
        EXPECT_EQ(c.swapBytes, r.swapBytes);
        EXPECT_EQ(c.splitBytes, r.splitBytes);
        EXPECT_EQ((c.configFlags & HWL_TILING_ROW_SPLIT) != 0, r.rowSplitFlag);
    }
    // The same codes taken from their bit fields of the 16-bit word.
    HwlTilingConfig a, b;
    hwlDefaultTilingConfig(&a, 1);
    hwlDefaultTilingConfig(&b, 1);
    hwlSetTilingConfig(&a, 2, 1, 1, 5, 2, 1);
    // The fields start at bits 1, 4, 6, 8, 11 and 14 for pipe, bank, group, row, swap and split,
    // which makes this word 0x5554. Row code 5 with pipe code 2 also takes the path where the
    // split flag stays off.
    hwlSetTilingConfigWord(&b, 2 << 1 | 1 << 4 | 1 << 6 | 5 << 8 | 2 << 11 | 1 << 14);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(SurfaceLayout, BitsPerElementOfColourFormatCodes) {
    // Codes 0, 4, 33 and 36 have no size and give 0. Callers can treat 0 as "no usable colour
    // format", which also leads to an empty layout.
    const int32_t expected[37] = {0,  8,  8,  8,  0,  16, 16, 16, 16, 16, 16, 16, 16, 32, 32, 32, 32, 32, 32,
                                  32, 32, 32, 32, 32, 32, 32, 32, 32, 64, 64, 64, 64, 64, 0,  128, 128, 0};
    for (uint32_t code = 0; code < 37; ++code) EXPECT_EQ(hwlFormatBitsPerElement(code), expected[code]) << code;
    // A code far outside the table must give 0 as well, not an element read from beyond its end.
    EXPECT_EQ(hwlFormatBitsPerElement(0xFFFFFFFF), 0);
}

// With 8 pipes and 8 banks every tile mode asked for a large single-sample colour surface is kept, and
// the mode read back from the laid-out descriptor is the one asked for.
TEST(SurfaceLayout, TileModeIsKeptAndReadBack) {
    const HwlTilingConfig cfg = Config();
    for (uint32_t mode = 0; mode < 16; ++mode) {
        HwlSurfaceDesc d;
        // Eight slices are enough to fill whole thick tiles, and a single sample avoids the
        // multisample fallbacks, so nothing here gives a reason to change the mode.
        EXPECT_EQ(hwlChooseTileMode(&d, &cfg, 32, 1024, 1024, 8, 1, mode, false), mode);
        EXPECT_EQ(hwlSurfaceTileMode(&d), mode) << mode;
        EXPECT_EQ(d.layoutKind, hwlLayoutKindOf(mode, false));
        EXPECT_EQ((d.flags & HWL_DESC_MACRO) != 0, mode >= 4) << mode;
        EXPECT_EQ(d.flags & 0xFF000000u, 0u);
    }
    EXPECT_EQ(hwlLayoutKindOf(16, false), LAYOUT_NONE);
    // Depth surfaces have their own set of kinds with gaps: mode 13 exists as a thick depth
    // layout, but mode 7 has none. That is why the mode has to be settled before the kind is
    // looked up.
    EXPECT_EQ(hwlLayoutKindOf(13, true), LAYOUT_DEPTH_MACRO_THICK);
    EXPECT_EQ(hwlLayoutKindOf(7, true), LAYOUT_NONE);
}

TEST(SurfaceLayout, TileModeFallbacks) {
    struct Row {
        const char* what;
        uint32_t mode;
        int32_t samples;
        bool depth;
        uint32_t groupBytes, splitBytes, configFlags;
        uint32_t expected;
    };
    // Modes 6, 9 and 10 depend on how many groups fit in one split. For mode 6, 1024 / 256 = 4
    // keeps it, 1024 / 512 = 2 gives mode 5, and 512 / 512 = 1 gives mode 4. The flags 0x1000003
    // have bit 24 set and 0x3B does not, which decides whether multisampled mode 2 is promoted to
    // 4.
    const Row rows[] = {
        {"mode 6 with room for 4 groups per split", 6, 1, false, 256, 1024, 0x1000003, 6},
        {"mode 6 below 4 groups falls to 5", 6, 1, false, 512, 1024, 0x1000003, 5},
        {"mode 6 below 2 groups falls to 4", 6, 1, false, 512, 512, 0x1000003, 4},
        {"mode 10 below 2 groups falls to 8", 10, 1, false, 512, 512, 0x1000003, 8},
        {"mode 9 below 2 groups falls to 8", 9, 1, false, 512, 512, 0x1000003, 8},
        {"4 samples in mode 7 go thin", 7, 4, false, 256, 8192, 0x1000003, 4},
        {"4 samples in mode 15 go thin", 15, 4, false, 256, 8192, 0x1000003, 14},
        {"depth in mode 13 goes thin", 13, 1, true, 256, 8192, 0x1000003, 12},
        {"depth in mode 11 goes thin", 11, 1, true, 256, 8192, 0x1000003, 8},
        {"4 samples in mode 3 go micro thin", 3, 4, false, 256, 8192, 0x3B, 2},
        {"depth in mode 3 goes micro thin", 3, 1, true, 256, 8192, 0x1000003, 2},
        {"4 samples in mode 2 are promoted with bit 24", 2, 4, false, 256, 8192, 0x1000003, 4},
        {"... and stay without it", 2, 4, false, 256, 8192, 0x3B, 2},
        {"a mode above 15 is laid out as is", 16, 1, false, 256, 8192, 0x1000003, 16},
    };
    for (const Row& r : rows) {
        HwlTilingConfig cfg = Config(8, 8, r.groupBytes);
        // Split size and flags are not parameters of Config, so they are replaced afterwards;
        // otherwise the rows would run with 8192 and 0x1000003.
        cfg.splitBytes = r.splitBytes;
        cfg.configFlags = r.configFlags;
        HwlSurfaceDesc d;
        EXPECT_EQ(hwlChooseTileMode(&d, &cfg, 32, 512, 512, 1, r.samples, r.mode, r.depth), r.expected) << r.what;
    }
}

TEST(SurfaceLayout, OddMacroTilePaddingOfPitch) {
    // 8 banks x 8 pipes, 32-bit, mode 4: macro tiles of 64 x 64.
    struct Row {
        int32_t width, height;
        bool depth;
        int32_t pitch, padX;
    };
    // The extra tile is due when the pitch counted in macro tiles is odd and the surface is more
    // than one macro tile high or wide. At width 150 the pitch would be 192, three tiles; one more
    // makes it 256, and padX is 256 - 150 = 106.
    const Row rows[] = {
        {100, 64, false, 128, 28},   // (100 - 1) / 64 = 1 is odd: no extra tile
        {150, 64, false, 256, 106},  // 2 is even: one more tile, then aligned
        {50, 150, false, 128, 78},   // one tile of pitch, (150 - 1) / 64 = 2 even: one more tile
        {50, 200, false, 64, 14},    // (200 - 1) / 64 = 3 odd
        {50, 64, false, 64, 14},     // height within one macro tile
        {150, 64, true, 192, 42},    // depth surfaces never pad
    };
    const HwlTilingConfig cfg = Config();
    for (const Row& r : rows) {
        HwlSurfaceDesc d;
        hwlChooseTileMode(&d, &cfg, 32, r.width, r.height, 1, 1, 4, r.depth);
        SCOPED_TRACE(testing::Message() << r.width << " x " << r.height);
        EXPECT_EQ(d.macroWidth, 64);
        EXPECT_EQ(d.pitch, r.pitch);
        EXPECT_EQ(d.padX, r.padX);
        EXPECT_EQ(d.usableWidth, r.width);
        // A second layout of the laid-out descriptor changes nothing.
        HwlSurfaceDesc again = d;
        // The padded pitch must not ask for more padding: for 256 the test gives (256 - 1) / 64 =
        // 3, which is odd, so no further tile is added and pitch and size stay put.
        hwlSurfaceComputeLayout(&again);
        EXPECT_EQ(again.pitch, d.pitch);
        EXPECT_EQ(again.sizeBytes, d.sizeBytes);
    }
    // With the switch on, the extra tile is left out, so width 150 is only aligned to 192 instead
    // of growing to 256. The switch is global and goes back to 0 before the check, so that later
    // tests see the default.
    hwlMipDeriveSwitch = 1;
    HwlSurfaceDesc d;
    hwlChooseTileMode(&d, &cfg, 32, 150, 64, 1, 1, 4, false);
    hwlMipDeriveSwitch = 0;
    EXPECT_EQ(d.pitch, 192);
}

TEST(SurfaceLayout, AlignmentsAndSizesByKind) {
    struct Row {
        uint32_t mode;
        int32_t bpe, width, height, depth, samples;
        // The fields with a trailing underscore are the padded results; the plain ones are the
        // requested sizes.
        int32_t pitch, height_, depth_, pitchAlign, heightAlign, baseAlign;
        uint64_t sizeBytes;
    };
    // Linear rows are aligned to one 256-byte group: 64 elements at 32 bits, 256 at 8 bits. Micro
    // tiles are 8 x 8, so at 8 bits one is 64 bytes and four fill a group, giving a pitch
    // alignment of 32. The thick mode 3 has 4 slices per tile, 256 bytes already, so 8 is enough
    // and the depth of 6 grows to 8.
    const Row rows[] = {
        {0, 32, 17, 5, 2, 1, 17, 5, 2, 1, 1, 1, 17 * 5 * 2 * 4},
        {1, 32, 17, 5, 1, 1, 64, 5, 1, 64, 1, 256, 64 * 5 * 4},
        {1, 8, 17, 5, 1, 1, 256, 5, 1, 256, 1, 256, 256 * 5},
        {2, 8, 17, 5, 1, 1, 32, 8, 1, 32, 8, 256, 32 * 8},
        {2, 32, 17, 5, 1, 1, 24, 8, 1, 8, 8, 256, 24 * 8 * 4},
        {3, 8, 17, 5, 6, 1, 24, 8, 8, 8, 8, 256, 24 * 8 * 8},
        {4, 32, 64, 64, 1, 1, 64, 64, 1, 64, 64, 32768, 64 * 64 * 4},
        {4, 8, 64, 64, 1, 1, 256, 64, 1, 256, 64, 16384, 256 * 64},
        {5, 32, 32, 128, 1, 1, 32, 128, 1, 32, 128, 32768, 32 * 128 * 4},
        {6, 32, 16, 256, 1, 1, 16, 256, 1, 16, 256, 32768, 16 * 256 * 4},
        {7, 32, 64, 64, 5, 1, 64, 64, 8, 64, 64, 65536, 64 * 64 * 8 * 4},
    };
    const HwlTilingConfig cfg = Config();
    for (const Row& r : rows) {
        HwlSurfaceDesc d;
        EXPECT_EQ(hwlChooseTileMode(&d, &cfg, r.bpe, r.width, r.height, r.depth, r.samples, r.mode, false), r.mode);
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " bpe " << r.bpe);
        EXPECT_EQ(d.pitch, r.pitch);
        EXPECT_EQ(d.height, r.height_);
        EXPECT_EQ(d.depth, r.depth_);
        EXPECT_EQ(d.pitchAlign, r.pitchAlign);
        EXPECT_EQ(d.heightAlign, r.heightAlign);
        EXPECT_EQ(d.baseAlign, r.baseAlign);
        EXPECT_EQ(d.sizeBytes, r.sizeBytes);
        // The usable sizes keep what was asked for, while pitch, height and depth include the
        // padding. Code that needs the visible area must read the usable fields.
        EXPECT_EQ(d.usableWidth, r.width);
        EXPECT_EQ(d.usableHeight, r.height);
        EXPECT_EQ(d.usableDepth, r.depth);
        EXPECT_EQ(d.sliceElements, d.pitch * d.height);
    }
}

TEST(SurfaceLayout, SamplesRoundUpToAPowerOfTwo) {
    const HwlTilingConfig cfg = Config();
    // One linear, one micro-tiled and one macro-tiled request. Three samples are stored as four in
    // each case, so the size is 64 * 64 * 4 bytes * 4 samples = 65536, and the added sample is
    // recorded as padding.
    for (uint32_t mode : {0u, 2u, 4u}) {
        HwlSurfaceDesc d;
        hwlChooseTileMode(&d, &cfg, 32, 64, 64, 1, 3, mode, false);
        EXPECT_EQ(d.samples, 4) << mode;
        EXPECT_EQ(d.padSample, 1);
        EXPECT_EQ(d.usableSamples, 3);
        EXPECT_EQ(d.sizeBytes, 64u * 64 * 4 * 4);
    }
}

TEST(SurfaceLayout, SampleSplitsWhenSamplesOutgrowTheSplit) {
    // 1024-byte splits hold 4 samples of a 32-bit micro tile: 8 samples need two splits.
    HwlTilingConfig cfg = Config();
    cfg.splitBytes = 1024;
    HwlSurfaceDesc d;
    EXPECT_EQ(hwlChooseTileMode(&d, &cfg, 32, 64, 64, 1, 8, 4, false), 4u);
    EXPECT_EQ(d.sampleSplits, 2);
    EXPECT_EQ(d.samplesPerSplit, 4);
    // A micro tile with all 8 samples has 64 * 32 * 8 = 16384 bits. Half of that is 8192 bits, or
    // 1024 bytes, exactly one split.
    EXPECT_EQ(d.splitTileBits, d.microTileBits / 2);
    EXPECT_EQ(d.sliceUnits, 2);
    // Splitting changes the arrangement and not the amount of memory: the size is still 131072
    // bytes for all 8 samples.
    EXPECT_EQ(d.sizeBytes, 64u * 64 * 8 * 4);
}

TEST(SurfaceLayout, BankSwapWidth) {
    struct Row {
        uint32_t mode;
        int32_t width;
        int32_t bankSwapWidth, pitch;
    };
    // 32-bit, 8 x 8: row width 2048 is above the minimum width 256, so 256, halved while >= 2 x pitch.
    const Row rows[] = {
        {8, 1024, 256, 1024},
        {8, 100, 128, 128},
        {8, 40, 64, 64},
        {4, 100, 0, 128},
    };
    const HwlTilingConfig cfg = Config();
    for (const Row& r : rows) {
        HwlSurfaceDesc d;
        hwlChooseTileMode(&d, &cfg, 32, r.width, 64, 1, 1, r.mode, false);
        EXPECT_EQ(d.bankSwapWidth, r.bankSwapWidth) << r.width;
        EXPECT_EQ(d.pitch, r.pitch) << r.width;
        // The pitch alignment must be no smaller than the swap width, so that a row does not end
        // in the middle of a swap interval.
        EXPECT_EQ(d.pitchAlign >= d.bankSwapWidth, true);
    }
}

TEST(SurfaceLayout, DepthAndStencilPlanes) {
    struct Row {
        uint32_t format;
        int32_t samples;
        int32_t depthBits, depthPre, depthPost, stencilBits, stencilPost, microTileBits;
    };
    // Depth and stencil share one micro tile, and in each plane the bytes before, the plane's own
    // data and the bytes after add up to the whole tile. For format 3 with 4 samples the tile is
    // 1024 bytes: stencil takes the first 256, depth the other 768. For format 7 it is 512 bytes:
    // 64 of stencil, 256 of depth and 192 unused.
    const Row rows[] = {
        {3, 4, 24, 256, 0, 8, 768, 32 * 4 * 64},
        {2, 1, 24, 64, 0, 0, 256, 32 * 64},
        {1, 2, 16, 0, 0, 0, 256, 16 * 2 * 64},
        {6, 1, 32, 0, 0, 0, 256, 32 * 64},
        {7, 1, 32, 64, 192, 8, 448, 64 * 64},
    };
    const HwlTilingConfig cfg = Config();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.format);
        HwlSurfaceDesc depth, stencil;
        EXPECT_EQ(hwlSetupDepthPlane(r.format, &depth, 256, 256, r.samples, 4, &cfg), 4u);
        EXPECT_EQ(hwlSetupStencilPlane(r.format, &stencil, 256, 256, r.samples, 4, &cfg), 4u);
        EXPECT_EQ(depth.layoutKind, LAYOUT_DEPTH_MACRO_THIN1);
        EXPECT_EQ(depth.bitsPerElement, r.depthBits);
        EXPECT_EQ(depth.preBytes, r.depthPre);
        EXPECT_EQ(depth.postBytes, r.depthPost);
        // Formats without stencil get 0 bits here, and the whole tile then counts as bytes after
        // the plane, 256 for format 2.
        EXPECT_EQ(stencil.bitsPerElement, r.stencilBits);
        EXPECT_EQ(stencil.preBytes, 0);
        EXPECT_EQ(stencil.postBytes, r.stencilPost);
        EXPECT_EQ(depth.microTileBits, r.microTileBits);
        // Both planes must report the same tile size, because they describe interleaved parts of
        // the same memory.
        EXPECT_EQ(stencil.microTileBits, r.microTileBits);
    }
    HwlSurfaceDesc none;
    // A format number without a depth layout leaves an empty descriptor with size 0, so callers
    // can detect it by the kind.
    hwlSetupDepthPlane(9, &none, 64, 64, 1, 4, &cfg);
    EXPECT_EQ(none.layoutKind, LAYOUT_NONE);
    EXPECT_EQ(none.sizeBytes, 0u);
}

TEST(SurfaceAuxLayout, SplitSizeByPipes) {
    struct Row {
        int32_t count, divisor;
        uint32_t pipes;
        int32_t width, height;
    };
    // In each row the area is count / divisor tiles of 64 pixels per pipe. For 1024 / 4 with 8
    // pipes that is 256 * 64 * 8 = 131072 pixels, shaped as 512 x 256. The last row has a count
    // that is not a power of two: 384 * 64 * 8 = 196608, which becomes 384 x 512.
    const Row rows[] = {
        {16384, 32, 8, 512, 512}, {16384, 128, 8, 256, 256}, {1024, 4, 8, 512, 256},
        {1024, 4, 2, 256, 128},   {16384, 64, 1, 128, 128},    {1536, 4, 8, 384, 512},
    };
    for (const Row& r : rows) {
        const HwlTilingConfig cfg = Config(r.pipes);
        int32_t w = 0, h = 0;
        hwlSplitSizeByPipes(r.count, &cfg, &w, &h, r.divisor);
        EXPECT_EQ(w, r.width) << r.count << "/" << r.divisor << " pipes " << r.pipes;
        EXPECT_EQ(h, r.height) << r.count << "/" << r.divisor << " pipes " << r.pipes;
    }
}

TEST(SurfaceAuxLayout, NibbleMaskPadsHeightToWholePipeGroups) {
    const HwlTilingConfig cfg = Config();
    HwlSurfaceDesc d;
    // The mask stores 4 bits per 8 x 8 tile. The height of 100 is first rounded up to the macro
    // height of 256, then grows by whole macro rows.
    hwlSetupNibbleMaskDesc(&d, &cfg, 512, 100);
    EXPECT_EQ(d.layoutKind, LAYOUT_AUX_NIBBLE);
    EXPECT_EQ(d.macroWidth, 256);
    EXPECT_EQ(d.macroHeight, 256);
    EXPECT_EQ(d.pitch, 512);
    // 512 x 256 gives 1024 bytes, not a multiple of 8 x 256: rows are added until it is.
    EXPECT_EQ(d.height, 512);
    EXPECT_EQ(d.sizeBytes, 2048u);
    EXPECT_EQ(d.usableHeight, 100);
    EXPECT_EQ(d.usableWidth, 512);
    EXPECT_EQ(d.usableSamples, 1);
    EXPECT_EQ(d.baseAlign, 8 * 256);

    // Already whole: nothing added.
    hwlSetupNibbleMaskDesc(&d, &cfg, 1024, 256);
    EXPECT_EQ(d.height, 256);
    EXPECT_EQ(d.sizeBytes, 2048u);
}

TEST(SurfaceAuxLayout, WideMask) {
    struct Row {
        bool presized, f0, f1;
        int32_t bits, macroWidth, macroHeight, baseAlign;
    };
    // The two flags select the element size: 32 bits with both set, 64 with one and 128 with none.
    // Without presizing, the macro tile matches the split sizes for 16384 with 8 pipes: divisor 32
    // gives 512 x 512 and divisor 128 gives 256 x 256. The presized form has fixed smaller tiles
    // and a larger base alignment.
    const Row rows[] = {
        {false, true, true, 32, 512, 512, 2048},
        {false, false, false, 128, 256, 256, 2048},
        {true, true, true, 32, 128, 64, 16384},
        {true, true, false, 64, 64, 64, 16384},
    };
    const HwlTilingConfig cfg = Config();
    for (const Row& r : rows) {
        HwlSurfaceDesc d;
        hwlSetupWideMaskDesc(&d, &cfg, 300, 200, r.presized, r.f0, r.f1);
        SCOPED_TRACE(r.bits);
        EXPECT_EQ(d.layoutKind, LAYOUT_AUX_WIDE);
        EXPECT_EQ(d.bitsPerElement, r.bits);
        EXPECT_EQ(d.macroWidth, r.macroWidth);
        EXPECT_EQ(d.macroHeight, r.macroHeight);
        EXPECT_EQ(d.baseAlign, r.baseAlign);
        // The size must be whole multiples of the base alignment, so that whatever follows the
        // mask can start on an aligned address.
        EXPECT_EQ(d.sizeBytes % static_cast<uint64_t>(d.baseAlign), 0u);
        EXPECT_EQ(d.banks, 0);
        EXPECT_EQ(d.channels, 0);
    }
}

TEST(SurfaceAuxLayout, SampleMask) {
    const HwlTilingConfig cfg = Config();
    struct Row {
        int32_t samples;
        uint32_t mode;
        int32_t bits;
        uint32_t used;
    };
    // The element size is the base-2 logarithm of the sample count, enough bits to number a
    // sample: 8 samples need 3. Bank-swapped modes are replaced by unswapped ones, 8 by 4, 10 by 6
    // and 14 by 12. One sample needs 0 bits, so there is no mask and the last column of that row
    // is not checked.
    const Row rows[] = {{2, 4, 1, 4}, {4, 8, 2, 4}, {8, 10, 3, 6}, {16, 14, 4, 12}, {1, 4, 0, 4}};
    for (const Row& r : rows) {
        HwlSurfaceDesc d;
        hwlSetupSampleMaskDesc(&d, &cfg, r.samples, r.mode, 512, 512);
        EXPECT_EQ(d.bitsPerElement, r.bits) << r.samples;
        if (r.bits > 0) {
            EXPECT_EQ(hwlSurfaceTileMode(&d), r.used) << r.samples;
            EXPECT_EQ(d.bankSwapWidth, 0);
        } else {
            EXPECT_EQ(d.layoutKind, LAYOUT_NONE);
        }
    }
    HwlSurfaceDesc d;
    // With zero samples the requested 512 x 512 is not taken over either: the pitch stays at 1 and
    // the kind at none.
    hwlSetupSampleMaskDesc(&d, &cfg, 0, 4, 512, 512);
    EXPECT_EQ(d.pitch, 1);
    EXPECT_EQ(d.layoutKind, LAYOUT_NONE);
}

TEST(SurfaceDescAdjust, BaseAndSwizzle) {
    const HwlTilingConfig cfg = Config();
    HwlSurfaceDesc d;
    hwlChooseTileMode(&d, &cfg, 32, 256, 256, 1, 1, 4, false);
    ASSERT_EQ(d.baseAlign, 32768);
    ASSERT_EQ(d.channels, 64);
    // 0x40000 + 5 groups: base rounds down, the groups become the starting channel.
    hwlSurfaceSetBase(&d, (0x40000 + 5 * 256) / 256);
    EXPECT_EQ(d.baseAddr, 0x40000u);
    EXPECT_EQ(d.channel, 5);
    // 64-bit addresses survive.
    hwlSurfaceSetBase(&d, 0xFFFFFF00u);
    EXPECT_EQ(d.baseAddr, 0xFFFFFF00ull * 256 / 32768 * 32768);

    // 11 masked to 8 banks is 3 and 21 masked to 8 pipes is 5. The bank counts in steps of the
    // pipe count, so the channel is 3 * 8 + 5 = 29.
    hwlSurfaceSetSwizzle(&d, 3 + 8, 5 + 16);  // selectors masked to banks and pipes
    EXPECT_EQ(d.channel, 3 * 8 + 5);

    HwlSurfaceDesc micro;
    hwlChooseTileMode(&micro, &cfg, 32, 256, 256, 1, 1, 2, false);
    micro.channel = 7;
    hwlSurfaceSetSwizzle(&micro, 3, 5);
    EXPECT_EQ(micro.channel, 7);  // only macro-tiled kinds take a swizzle
    // This layout aligns to 256 bytes, one unit of the argument, so there is never a remainder,
    // and the channel of 7 set above is replaced by 0.
    hwlSurfaceSetBase(&micro, 0x1234);
    EXPECT_EQ(micro.baseAddr, 0x123400u);
    EXPECT_EQ(micro.channel, 0);
}

TEST(SurfaceDescAdjust, StepOffsetDescribesTheRemainingSlices) {
    const HwlTilingConfig cfg = Config();
    HwlSurfaceDesc d;
    hwlChooseTileMode(&d, &cfg, 32, 256, 256, 6, 1, 4, false);
    d.baseAddr = 0x100000;
    d.channel = 2;
    const uint64_t slice = d.sizeBytes / 6;
    // One slice is 256 * 256 * 4 = 0x40000 bytes, so the base moves from 0x100000 to 0x180000 and
    // four slices remain. The channel advances by 24 for each slice and wraps at 64 channels: 2 *
    // 24 + 2 = 50.
    hwlSurfaceStepOffset(&d, 2);
    EXPECT_EQ(d.depth, 4);
    EXPECT_EQ(d.usableDepth, 4);
    EXPECT_EQ(d.sizeBytes, 4 * slice);
    EXPECT_EQ(d.baseAddr, 0x100000 + 2 * slice);
    EXPECT_EQ(d.channel, (2 * 24 + 2) & 63);

    // Padding slices of a thick surface stay counted as padding.
    HwlSurfaceDesc t;
    hwlChooseTileMode(&t, &cfg, 32, 256, 256, 6, 1, 7, false);
    ASSERT_EQ(t.depth, 8);
    ASSERT_EQ(t.padSlice, 2);
    // In a thick layout the channel advances per group of 4 slices, so stepping over 4 slices adds
    // 24 once and not four times. Of the 8 stored slices 4 remain, 2 of them padding, which leaves
    // 2 usable.
    hwlSurfaceStepOffset(&t, 4);
    EXPECT_EQ(t.depth, 4);
    EXPECT_EQ(t.padSlice, 2);
    EXPECT_EQ(t.usableDepth, 2);
    EXPECT_EQ(t.channel, 24);
}

TEST(SurfaceDescAdjust, PaddingAndExtent) {
    HwlSurfaceDesc d;
    hwlSurfaceDescInit(&d);
    d.pitch = 64;
    d.height = 32;
    d.depth = 4;
    d.samples = 4;
    d.originX = 1;
    // The vertical padding comes first and the horizontal second. The origin counts against the
    // width too: 64 - 1 - 3 = 60, and the height is 32 - 2 = 30.
    hwlSurfaceSetPadding(&d, 2, 3, 1, 1);
    EXPECT_EQ(d.usableWidth, 60);
    EXPECT_EQ(d.usableHeight, 30);
    EXPECT_EQ(d.usableDepth, 3);
    EXPECT_EQ(d.usableSamples, 3);
    // The inverse of setting the padding, again with the height first: padX is 64 - 1 - 40 = 23
    // and padY is 32 - 20 = 12. No sample count is passed, so one sample is usable and the other
    // three become padding.
    hwlSurfaceSetExtent(&d, 20, 40, 2);
    EXPECT_EQ(d.padX, 23);
    EXPECT_EQ(d.padY, 12);
    EXPECT_EQ(d.padSlice, 2);
    EXPECT_EQ(d.usableSamples, 1);
    EXPECT_EQ(d.padSample, 3);
    // Padding and extent only move the border between used and unused elements; the stored pitch
    // and height stay as they were.
    EXPECT_EQ(hwlSurfacePitchOf(&d), 64);
    EXPECT_EQ(hwlSurfaceHeightOf(&d), 32);
}

TEST(SurfaceLayout, NoElementBitsMeansNoLayout) {
    const HwlTilingConfig cfg = Config();
    HwlSurfaceDesc d;
    // The requested mode is still returned when there is nothing to lay out, so callers have to
    // look at the kind or the size and not at the return value.
    EXPECT_EQ(hwlChooseTileMode(&d, &cfg, 0, 64, 64, 1, 1, 4, false), 4u);
    EXPECT_EQ(d.layoutKind, LAYOUT_NONE);
    EXPECT_EQ(d.sizeBytes, 0u);
    // A zero-wide bank-swapped surface does not hang the bank-swap halving.
    EXPECT_EQ(hwlChooseTileMode(&d, &cfg, 32, 0, 64, 1, 1, 8, false), 8u);
}

}  // namespace
