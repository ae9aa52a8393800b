// OBEL-class surface entries: clear colour and depth clear values, auxiliary clears, the 2D-engine
// copies (their words, relocations and submissions), the tile queries and the first display update.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "hwl/aux_block.h"
#include "hwl/obel/surface_entries.h"
#include "obel_fixture.h"

namespace {

using Words = std::vector<uint32_t>;

constexpr uint32_t kFormat8 = 0, kFormat32 = 3, kFormat64 = 15;  // gsl formats of 1, 4 and 8 bytes
constexpr uint32_t kBlit = 0xC0021B00;

class ObelSurface : public ObelEntryTest {
protected:
    void SetUp() override { Open(0); }
    // A format record of the test's own: clear support, codes B and D, channel selects (words 15-18).
    void UseFormat(uint32_t caps, uint32_t codeB, uint32_t codeD, uint32_t s15, uint32_t s16, uint32_t s17, uint32_t s18) {
        format_ = ObelSurfaceFormatInfo{};
        format_.capabilities = caps;
        format_.codeB = codeB;
        format_.codeD = codeD;
        format_.swizzle[0] = s15;
        format_.swizzle[1] = s16;
        format_.swizzle[2] = s17;
        format_.swizzle[3] = s18;
        c_->formatTable = &format_;  // format number 0 reads it
    }
    ObelSurfaceFormatInfo format_{};
};

TEST_F(ObelSurface, ClearColourPackings) {
    float colour[4] = {1.0f, 0.5f, 0.25f, 0.0f};
    // Selects (3, 2, 1, 0) keep the channels in place; code B 6: 255 x3 | 255 x0 | 255 x1 | 255 x2 with
    // 0.49999 added and truncated: 0, 255, 127, 64.
    UseFormat(1u << 24, 6, 0, 3, 2, 1, 0);
    hwlObelSetClearColor(context_, 0, colour);
    EXPECT_EQ(Emitted(), (Words{0x1385, 0x00FF7F40}));
    EXPECT_EQ(c_->reg13CAValues[1], 0x00FF7F40u);

    // Code B 5 with x3 = 1/3: trunc(3/3 + 0.49999) = 1 in bits 30-31; x0 = 1 gives 1023 in bits 20-29.
    float tenBit[4] = {1.0f, 0.0f, 0.0f, 1.0f / 3};
    UseFormat(1u << 5, 5, 0, 3, 2, 1, 0);
    size_t mark = Emitted().size();
    hwlObelSetClearColor(context_, 0, tenBit);
    EXPECT_EQ(EmittedFrom(mark), (Words{0x1385, 0x7FF00000}));

    // Code B 10 with code D 16: half floats in 0x11B0-0x11B1; selects (1, 2, 3, 0) swap x0 and x2; 2.0
    // clamps to 1. h(1.0) = 0x3C00, h(0.5) = 0x3800.
    float half[4] = {0.0f, 0.5f, 2.0f, 0.0f};
    UseFormat(1u << 24, 10, 16, 1, 2, 3, 0);
    mark = Emitted().size();
    hwlObelSetClearColor(context_, 0, half);
    EXPECT_EQ(EmittedFrom(mark), (Words{0x111B0, 0x3C00, 0x38000000}));

    // No clear support, or a code B without a packing: nothing but the group.
    mark = Emitted().size();
    UseFormat(0, 6, 0, 3, 2, 1, 0);
    hwlObelSetClearColor(context_, 0, colour);
    UseFormat(1u << 24, 7, 0, 3, 2, 1, 0);
    hwlObelSetClearColor(context_, 0, colour);
    EXPECT_EQ(Emitted().size(), mark);
    EXPECT_EQ(buf_->nesting, 0);
}

TEST_F(ObelSurface, DepthClearValuesByFormat) {
    const struct {
        uint32_t format;
        float depth;
        uint32_t stencil, word, code;
    } cases[] = {
        // Depth 0.5: c = trunc(0.5 x 16777215) = 0x7FFFFF; code (c >> 16) x 0x01010101 with f = 0.
        {53, 0.5f, 0, 0x7FFF7FFF, 0x7F7F7F7F},   // trunc(0.5 x 65535) = 0x7FFF in both halves
        {55, 0.5f, 0x1AB, 0x7FFFFFAB, 0x7F7F7F7F},  // c << 8 | stencil's low byte
        {57, 1.0f, 0x12, 0xFFFFFF12, 0xFFFFFFFF},   // depth 1.0: c = 0xFFFFFF, code all ones
        {54, 0.5f, 0, 0x38003800, 0x7F7F7F7F},   // half(0.5) = 0x3800, not 0 for every depth
        {54, 1.0f, 0, 0x3C003C00, 0xFFFFFFFF},
        {60, 0.0f, 0, 0, 0},                     // other formats 0; depth 0 gives code 0
    };
    for (const auto& k : cases) {
        const size_t mark = Emitted().size();
        hwlObelSetClearValues(context_, k.format, k.depth, k.stencil);
        EXPECT_EQ(EmittedFrom(mark), (Words{0x13CA, k.word}))
            << k.format << " " << k.depth;
        EXPECT_EQ(c_->reg13CAValues[0], k.word);
        EXPECT_EQ(c_->depthClearCode, k.code) << k.format << " " << k.depth;
    }
}

class ObelSurfaceLater : public ObelEntryTest {};

TEST_F(ObelSurfaceLater, CompressedCodeWithAFieldWidth) {
    Open(9);
    // f = bits 12-14 of the saved 0x13C7 = 3: n = 7; depth 0.75: c = 0xBFFFFF, g = c >> 17 = 0x5F AND mask
    // word 7 (0x7F); table 0x40, 0x60, ...: g is not below the first only, h = 1, m = 1; 2c = 0x17FFFFE
    // keeps bit 23 clear; >> (3 - 1 + 16) = 0x5F; | 1 << 5 = 0x7F.
    c_->savedRegs[0] = 0x3000;
    hwlObelSetClearValues(context_, 60, 0.75f, 0);
    EXPECT_EQ(c_->depthClearCode, 0x7F7F7F7Fu);
}

HwlAuxBlock auxBlock(uint32_t kind, uint64_t address, uint32_t size) {
    HwlAuxBlock b{};
    b.kind = kind;
    b.allocation = 3;
    b.gpuAddress = address;
    b.size = size;
    return b;
}

TEST_F(ObelSurface, AuxiliaryClears) {
    const HwlAuxBlock kind0 = auxBlock(0, 0x10000800, 4096);
    hwlObelClearAuxBuffer(context_, &kind0, 0, 1);
    // Marked group of 12 dwords: NOP, 0x13C6 = 3, the predicated fill of 1024 dwords (one active channel)
    // with 0xFFFFFFFF (selector not 1).
    EXPECT_EQ(Emitted(), (Words{0xC0021000, 0x1337F55D, 12, 0, 0x13C6, 3, 0xC0002000, 0x0F000004, 0xC0023200,
                                0x10000800, 1024, 0xFFFFFFFF}));
    EXPECT_EQ(hwlObelMarkerList(buf_)[0], static_cast<uint32_t>(mark_ - buf_->begin));

    size_t mark = Emitted().size();
    const HwlAuxBlock kind1 = auxBlock(1, 0x10000000, 64);
    hwlObelClearAuxBuffer(context_, &kind1, 0, 1);  // selector 0: nothing, not even the marker
    const HwlAuxBlock kind3 = auxBlock(3, 0x10000000, 64);
    hwlObelClearAuxBuffer(context_, &kind3, 1, 1);
    EXPECT_EQ(Emitted().size(), mark);

    c_->depthClearCode = 0x12121212;
    hwlObelClearAuxBuffer(context_, &kind1, 1, 0);
    const HwlAuxBlock kind2 = auxBlock(2, 0x20000000, 64);
    hwlObelClearAuxBuffer(context_, &kind2, 1, 0);
    EXPECT_EQ(EmittedFrom(mark),
              (Words{0x13C6, 3, 0x5C8, 0x20000, 0xC0002000, 0x0F000004, 0xC0023700, 0x10000000, 16, 0x12121212,
                     0x1393, 10, 0xC0002000, 0x0F000004, 0xC0023800, 0x20000000, 16, 0}));
}

HwlSurfaceDescription surface(uint32_t allocation, uint64_t base, uint32_t format, uint32_t pitch, uint32_t tiling) {
    HwlSurfaceDescription s{};
    s.memory = obelRef(allocation, base, 0x40);
    s.format = format;
    s.sampleCount = 1;
    for (uint32_t l = 0; l < HWL_SURFACE_LEVELS; ++l) {
        s.levels[l].pitch = pitch >> l;
        s.levels[l].offset = l * 0x10000;
        s.levels[l].sliceSize = 0x100000;
        s.levels[l].tiling = tiling;
    }
    return s;
}

TEST_F(ObelSurface, RectangleCopyWords) {
    const HwlSurfaceDescription src = surface(4, 0x10000000, kFormat64, 256, 0x0101);
    const HwlSurfaceDescription dst = surface(5, 0x20000000, kFormat64, 128, 0x0201);
    hwlObelCopyRect(context_, 10, 20, &src, 1, 0, 3, 4, &dst, 0, 1, 5, 6);
    // 8-byte elements: unit 4 (t = 6, control 0x52CC36F3), pitches 256 x 2 x 4 and 64 x 2 x 4 bytes, width
    // 10 x 2; source tiling 1 | 1 << 1, destination 1 | 2 (word > 255) | 4 (high byte 2).
    EXPECT_EQ(Emitted(), (Words{0x51B, 0x52CC36F3, 0x1056B, 0x10100040, 2048, 0x5C1, 3, 0x10501, 0x20010040, 512,
                                0x5C0, 7, kBlit, 3 | 4 << 16, 5 | 6 << 16, 20 | 20 << 16}));
    const std::vector<HwlReloc> r = Relocs();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].kindWord, OBEL_RELOC_COPY_SOURCE);
    EXPECT_EQ(r[0].allocation, 4u);
    EXPECT_EQ(r[0].patchOffset, PatchOffsetOf(3));
    EXPECT_EQ(r[1].kindWord, OBEL_RELOC_COPY_DEST);
    EXPECT_EQ(r[1].allocOffset, 0x20010040u);

    const size_t before = Emitted().size();
    hwlObelCopyRect(context_, 1, 1, &src, 0, HWL_SURFACE_LEVELS, 0, 0, &dst, 0, 0, 0, 0);
    EXPECT_EQ(Emitted().size(), before) << "a level past the level records copies nothing";

    // The staging upload of entry 7: a linear 1-byte source at (0, 0), pitch 100 elements.
    const HwlMemRef staging = obelRef(6, 0x30000000, 0);
    HwlSurfaceDescription d8 = surface(7, 0x40000000, kFormat8, 512, 0);
    const size_t mark = Emitted().size();
    hwlObelUploadRect(context_, &d8, 0, 0, 9, 8, 30, 2, &staging, 100, kFormat8, 0, 0);
    EXPECT_EQ(EmittedFrom(mark),
              (Words{0x51B, 0x52CC32F3, 0x1056B, 0x30000000, 100, 0x5C1, 0, 0x10501, 0x40000040, 512, 0x5C0, 0, kBlit, 0,
                     9 | 8 << 16, 2 | 30 << 16}));
}

// Rows of every 2D copy in the words: (rows, bytes per row) and the x offsets.
struct Blit {
    uint32_t sourceX, destX, rows, rowBytes;
};
std::vector<Blit> blits(const Words& w) {
    std::vector<Blit> out;
    for (size_t i = 0; i + 3 < w.size(); ++i)
        if (w[i] == kBlit) out.push_back({w[i + 1] & 0xFFFF, w[i + 2] & 0xFFFF, w[i + 3] & 0xFFFF, w[i + 3] >> 16});
    return out;
}

TEST_F(ObelSurface, MemoryCopyChunks) {
    const HwlMemRef src = obelRef(8, 0x10000000, 0x10), dst = obelRef(9, 0x20000000, 0x400);
    hwlObelCopyMemory(context_, 1500, 0, &src, &dst);
    // 1500 bytes: one row of 1024, then one row of 476; the sub-1024 part of each address is its x.
    const Words w = Emitted();
    ASSERT_EQ(w.size(), 36u);
    EXPECT_EQ(Words(w.begin(), w.begin() + 18),
              (Words{0xC0002000, 0x0F000010, 0x51B, 0x52CC32F3, 0x1056B, 0x10000000, 1024, 0x5C1, 0, 0x10501, 0x20000400,
                     1024, 0x5C0, 0, kBlit, 0x10, 0, 1 | 1024 << 16}));
    EXPECT_EQ(w[18 + 5], 0x10000400u);
    EXPECT_EQ(w[18 + 10], 0x20000800u);
    EXPECT_EQ(w[18 + 17], 1u | 476u << 16);
    ASSERT_EQ(Relocs().size(), 4u);
    EXPECT_EQ(Relocs()[2].allocOffset, 0x10000400u);

    const size_t mark = Emitted().size();
    hwlObelCopyMemory(context_, 0x100400, 0, &dst, &src);
    const Words more = EmittedFrom(mark);
    const std::vector<Blit> b = blits(more);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].rows, 1024u);
    EXPECT_EQ(b[0].rowBytes, 1024u);
    EXPECT_EQ(b[1].rows, 1u);
    EXPECT_EQ(b[1].rowBytes, 1024u);

    const size_t end = Emitted().size();
    hwlObelCopyMemory(context_, 0, 0, &dst, &src);
    EXPECT_EQ(Emitted().size(), end) << "a count of 0 writes nothing";
}

TEST_F(ObelSurface, ALongCopyAsksForRoomPerChunk) {
    TearDown();
    Open(0, 1024, 8);
    const HwlMemRef src = obelRef(8, 0x10000000, 0), dst = obelRef(9, 0x80000000, 0);
    hwlObelCopyMemory(context_, 0, 1, &src, &dst);  // 4 GiB: 4096 chunks of 1 MiB
    ASSERT_GT(submitted_.size(), 1u);
    uint64_t bytes = 0;
    for (const Words& s : submitted_) {
        EXPECT_LE(s.size() * 4, 1024u + OBEL_MARKER_OFFSET_BYTES) << "stays clear of the marker list";
        for (const Blit& b : blits(s)) bytes += uint64_t{b.rows} * b.rowBytes;
    }
    for (const Blit& b : blits(Emitted())) bytes += uint64_t{b.rows} * b.rowBytes;
    EXPECT_EQ(bytes, uint64_t{1} << 32);
}

TEST_F(ObelSurface, TileQueries) {
    const struct {
        uint32_t wide, format, tiling, sizeA, sizeB;
        uint64_t offset;
    } cases[] = {
        // 4 bytes, class 1: (A, B) = (2, 1): 8 << 2, 8 << 1; (x, y) = (10, 6), pitch 64:
        // ((6 >> 1) x (64 >> 2) + (10 >> 2) x 8) x 32 x 4 = 64 x 128.
        {0, kFormat32, 0x0100, 32, 16, 8192},
        // Wide tiles, 1 byte, class 0: (6, 0): 4 << 6, 8; ((6 x (64 >> 6)) + 0) x 64 x 1.
        {1, kFormat8, 0x0000, 256, 8, 384},
        // Class 3 is not in the table.
        {0, kFormat32, 0x0300, 0, 0, 0},
    };
    for (const auto& k : cases) {
        c_->wideTile = k.wide;
        HwlSurfaceDescription s = surface(1, 0, k.format, 64, k.tiling);
        EXPECT_EQ(hwlObelTileSizeA(context_, &s, 0), k.sizeA) << k.format;
        EXPECT_EQ(hwlObelTileSizeB(context_, &s, 0), k.sizeB) << k.format;
        EXPECT_EQ(hwlObelTileOffset(context_, &s, 0, 10, 6), k.offset) << k.format;
    }
}

TEST_F(ObelSurface, DisplayUpdateBothHeads) {
    HwlSurfaceDescription s = surface(12, 0x30000000, kFormat32, 64, 0);
    s.memory.offset = 0x1000;
    s.secondAddressPair = 1;
    s.immediateFlip = 1;
    hwlObelEmitDisplayUpdateA(context_, &s.memory, 0, 3, 0);
    // (0x30001000 - 0x100000) AND 0x0FFFFFFF | 0x80000000; control 0x200 | 1 << 13 | 1 << 15 | 1 << 16 (mode 0).
    const uint32_t a = 0x8FF01000;
    EXPECT_EQ(Emitted(), (Words{0xC0002000, 0x0F000002, 0x13C6, 1, 0xC0002000, 0x0F000002, 0x1393, 2, 0xC0002000,
                                0x0F000002, 0x5C8, 0x80020000,
                                0xC0021000, 0x1337F44D, 8, 0, 0xC0002000, 0x0F000002, 0x89, a,
                                0xC0021000, 0x1337F44D, 8, 0, 0xC0002000, 0x0F000002, 0xC9, a,
                                0xC0002000, 0x0F000002, 0x8A, 0x1A200, 0xC0002000, 0x0F000002, 0xCA, 0x1A200}));
    ASSERT_EQ(Relocs().size(), 2u);
    EXPECT_EQ(Relocs()[1].patchOffset, PatchOffsetOf(27));
    EXPECT_EQ(Relocs()[1].allocOffset, a);

    const size_t mark = Emitted().size();
    hwlObelEmitDisplayUpdateA(context_, nullptr, 0, 1, 1);
    const Words w = EmittedFrom(mark);
    EXPECT_EQ(w.size(), 12u) << "without a surface only the three lock writes";
    EXPECT_EQ(w[11], 0x20000u);
}

}  // namespace
