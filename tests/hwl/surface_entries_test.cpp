// Surface entries on a variant X context: tile codes, the clear values, the auxiliary CPU clear, the
// auxiliary buffer sizes and register words, the mask remap table, the tiled CPU copy and the layout
// of surfaces with mip levels.
#include "hwl/aux_block.h"
#include "hwl/mem_surface_record.h"
#include <gtest/gtest.h>

#include <vector>

#include "hwl/ixar/mem_copy.h"
#include "hwl/ixar/surface_addr.h"
#include "hwl/ixar/surface_entries.h"
#include "ixar3_fixture.h"

namespace {

// Each test starts from a created context with a command buffer attached and the pipe count fixed
// at 4. The tests then call the surface entries directly and check three places where effects
// show: the words in the buffer, the shadow registers, and plain memory handed in as a surface or
// auxiliary buffer.
class SurfaceEntries : public Ixar3Test {
protected:
    void SetUp() override {
        Ixar3Test::SetUp();
        // A fatal failure inside SetUp makes googletest skip the test body, so no test runs on a
        // null context.
        ASSERT_NE(startAndCreate(), nullptr);
        hwlIxar3AttachCmdBuf(context, tb.buf, nullptr, nullptr, &resultBlock);
        context->tilePipes = 4;
        // Taken after the attach call, so anything written to the buffer during setup stays out of
        // what a test decodes from this position.
        mark = tb.used();
    }
    // Finds the first colour format whose element size agrees in two places: the table's byte
    // count and the bit count of its colour code. For 4 bytes the code must report 32 bits. Index
    // 0 is never tried, which leaves 0 free to mean "none found", so callers assert on it.
    uint32_t formatOfBytes(uint32_t bytes) const {
        for (uint32_t f = 1; f < HWL_FORMAT_COUNT; ++f)
            if (context->formatTable[f].bytesPerElement == bytes && context->formatTable[f].depthFormat == 0 &&
                hwlFormatBitsPerElement(context->formatTable[f].colorFormat) == static_cast<int32_t>(bytes * 8))
                return f;
        return 0;
    }

    // A member and not a local of SetUp, because its address is passed to the attach call and the
    // fixture outlives that function.
    HwlMemRef resultBlock{9, 0, 0x40000000ull, 0, 0, 0};
    TestBuffer tb;
    size_t mark = 0;
};

TEST_F(SurfaceEntries, TileCodesAndModeTables) {
    // The mode number sits in bits 16 and up, bit 8 is set from mode 2 on, and bit 0 from mode 4
    // on. Mode 7 therefore gives 0x70000 + 0x100 + 1 = 0x70101. The loop also checks that the
    // reverse function recovers every mode.
    const uint32_t codes[16] = {0, 0x10000, 0x20100, 0x30100, 0x40101, 0x50101, 0x60101, 0x70101,
                                0x80101, 0x90101, 0xA0101, 0xB0101, 0xC0101, 0xD0101, 0xE0101, 0xF0101};
    for (uint32_t m = 0; m < 16; ++m) {
        EXPECT_EQ(hwlTileCodeOfMode(m), codes[m]) << m;
        EXPECT_EQ(hwlTileModeOfCode(codes[m]), m);
    }
    EXPECT_EQ(HWL_TILE_MODE_FALLBACK[7], 3);
    EXPECT_EQ(HWL_TILE_MODE_FALLBACK[13], 11);
    EXPECT_EQ(HWL_THIN_TILE_MODE[7], 4);
    EXPECT_EQ(HWL_THIN_TILE_MODE[15], 14);
}

TEST_F(SurfaceEntries, ClearValuesWriteDepthStencilAndTheStencilField) {
    // The register shares its word with other fields, so the shadow is seeded with a recognisable
    // pattern. Only bits 4 to 11 may change: 0xABCDE00F with 0xA5 put there becomes 0xABCDEA5F,
    // and the leading ABCDE and the trailing F must survive.
    hwlShadowWord(context, hwlRegCategoryTable[REG_CAT_CONTEXT].base + 0x34A) = 0xABCDE00F;
    // The stencil value is deliberately wider than a byte: 0x1A5 has to arrive as 0xA5 in both
    // registers. The depth value is written as raw float bits, 0x3F800000 for 1.0.
    hwlSetClearValues(context, 0, 1.0f, 0x1A5);
    EXPECT_EQ(tb.decodeFrom(mark).lines(),
              (std::vector<std::string>{"PM4_SET_CONTEXT_REG 0xA00A=0xA5 0xA00B=0x3F800000",
                                        "PM4_SET_CONTEXT_REG 0xA34A=0xABCDEA5F"}));
    // The count field of a type 3 PM4 header is the payload length minus one. The first packet
    // carries a register offset and two values, so its count is 2 and it fills four words, which
    // puts the next header at mark + 4. That one has an offset and a single value, so its count is
    // 1.
    EXPECT_EQ(tb.buf->begin[mark], 0xC0026900u);
    EXPECT_EQ(tb.buf->begin[mark + 4], 0xC0016900u);
    EXPECT_EQ(hwlShadowContextReg(context, 0x34A), 0xABCDEA5Fu);
}

TEST_F(SurfaceEntries, AuxClearFillsByKindUnlessSkipped) {
    std::vector<uint8_t> mem(64, 0x11);
    HwlAuxBufferRecord rec{2, 32, mem.data()};
    // The third argument set to 1 suppresses the fill, so the 0x11 pattern must still be there.
    // This has to run before the filling calls, while the memory is untouched.
    hwlClearAuxBuffer(context, &rec, 1, 0);
    EXPECT_EQ(mem[0], 0x11);
    hwlClearAuxBuffer(context, &rec, 0, 0);
    EXPECT_EQ(mem[0], 0xCC);
    EXPECT_EQ(mem[31], 0xCC);
    EXPECT_EQ(mem[32], 0x11) << "only the buffer's size";
    rec.kind = 0;
    hwlClearAuxBuffer(context, &rec, 0, 0);
    EXPECT_EQ(mem[31], 0);
    // Kind 6 gets no fill. The size goes up to 64 so that byte 40, which the earlier 32-byte fills
    // could not reach and which still holds 0x11, would show any write.
    rec.kind = 6;
    rec.size = 64;
    hwlClearAuxBuffer(context, &rec, 0, 0);
    EXPECT_EQ(mem[40], 0x11);
}

// Builds a single-sample target without padding: the pitch equals the width and the base height
// equals the height. Everything else is zero.
HwlSurfaceRecord targetOf(int32_t w, int32_t h) {
    HwlSurfaceRecord r{};
    r.width = w;
    r.height = h;
    r.samples = 1;
    r.base.pitch = w;
    r.base.height = h;
    return r;
}

TEST_F(SurfaceEntries, AuxBufferWideMaskFlagsAndSizes) {
    struct Case {
        uint32_t kind;
        int32_t w, h;
        // The expected flags depend on both kind and size: at 1024 x 768, kinds 0 and 5 differ
        // only in the bit 0x4, while kind 0 goes from 0x2F to 0x42B at 2048 x 2048.
        uint32_t flags;
    } cases[] = {{0, 1024, 768, 0x2F}, {5, 1024, 768, 0x2B}, {3, 64, 64, 0x27}, {0, 2048, 2048, 0x42B}, {1, 1024, 4096, 0x242B}, {0, 512, 7000, 0x442B}};
    for (const Case& c : cases) {
        const HwlSurfaceRecord target = targetOf(c.w, c.h);
        uint32_t align = 0, pitch = 0, height = 0, regs[2] = {};
        HwlAuxSurfaceRecord rec{};
        const uint32_t size =
            hwlAuxBufferLimited(context, c.kind, &target, 0x40101, 1, 0, &align, &pitch, &height, &rec, regs);
        EXPECT_EQ(regs[0], c.flags) << c.kind << " " << c.w;
        // The second word holds both extents minus one in units of 32 pixels, the width from bit
        // 16 and the height from bit 24. For 1024 x 768 that is 1023 >> 5 = 31 and 767 >> 5 = 23,
        // giving 0x171F0000.
        EXPECT_EQ(regs[1], ((static_cast<uint32_t>(c.h - 1) >> 5) << 13 | (static_cast<uint32_t>(c.w - 1) & 0x1FE0))
                               << 11);
        EXPECT_NE(size, 0u);
        EXPECT_EQ(rec.format, 7u);
        EXPECT_EQ(rec.size, size);
        if (c.kind == 1) continue;  // kind 1 keeps the descriptor's own size and extents
        EXPECT_EQ(size % 16384, 0u);
        EXPECT_EQ(pitch, 512u);
        // At 512 elements of 4 bytes per row, eight rows take 512 * 4 * 8 = 16384 bytes, so the
        // height follows from the number of 16 KiB blocks.
        EXPECT_EQ(height, size / 16384 * 8);
        EXPECT_EQ(rec.pitch * rec.height * 4, size);
        EXPECT_EQ(rec.tileCode[2], 2);
    }
}

TEST_F(SurfaceEntries, AuxBufferRefusals) {
    // The outputs start at 9 so that a zero afterwards proves the refusal wrote it.
    uint32_t align = 9, pitch = 9, height = 9, regs[2] = {};
    HwlAuxSurfaceRecord rec{};
    const HwlSurfaceRecord big = targetOf(7680, 16);
    EXPECT_EQ(hwlAuxBufferLimited(context, 0, &big, 0x40101, 1, 0, &align, &pitch, &height, &rec, regs), 0u);
    EXPECT_EQ(pitch, 0u);
    EXPECT_NE(hwlAuxBufferUnlimited(context, 0, &big, 0x40101, 1, 0, &align, &pitch, &height, &rec, regs), 0u);
    const HwlSurfaceRecord empty = targetOf(0, 16);
    EXPECT_EQ(hwlAuxBufferUnlimited(context, 0, &empty, 0x40101, 1, 0, &align, &pitch, &height, &rec, regs), 0u);
    // These are unsigned values that the accepted call before may have set, so a refusal has to
    // clear all three for the sum to be zero.
    EXPECT_EQ(align + pitch + height, 0u);
    const HwlSurfaceRecord t = targetOf(256, 256);
    EXPECT_EQ(hwlAuxBufferUnlimited(context, 2, &t, 0x10000, 1, 0, &align, &pitch, &height, &rec, regs), 0u)
        << "a linear target has no nibble mask";
    EXPECT_EQ(hwlAuxBufferUnlimited(context, 4, &t, 0x10000, 1, 0, &align, &pitch, &height, &rec, regs), 0u);
    // The same 256 x 256 target that was refused with tile code 0x10000 is accepted with 0x40101,
    // so the tile code alone decided the refusal.
    const uint32_t nibble = hwlAuxBufferUnlimited(context, 2, &t, 0x40101, 1, 0, &align, &pitch, &height, &rec, regs);
    EXPECT_NE(nibble, 0u);
    // The register stores a count of 16384-pixel blocks minus one: a mask of 512 x 512 pixels
    // would be 16 blocks and store 15.
    EXPECT_EQ(regs[0], pitch * height / 16384 - 1);
    EXPECT_EQ(rec.format, 5u);
    EXPECT_EQ(rec.height, height >> 4);
}

TEST_F(SurfaceEntries, MaskRemapTableFillsEveryEntry) {
    const uint32_t words = hwlMaskRemapTableWords(context, 256, 256);
    ASSERT_GT(words, 0u);
    ASSERT_EQ(words % 512, 0u);
    // All ones marks a word as not yet written, which works only as long as no real entry has that
    // value. The loop at the end stops at the first word still holding it.
    std::vector<uint32_t> table(words, 0xFFFFFFFFu);
    HwlMaskRemapRequest req{256, 256, table.data()};
    const uint32_t last = hwlBuildMaskRemapTable(context, &req);
    EXPECT_EQ(last, table.back());
    for (uint32_t v : table) ASSERT_NE(v, 0xFFFFFFFFu);
}

TEST_F(SurfaceEntries, TiledCpuCopyMovesOneSlotPerElement) {
    const uint32_t format = formatOfBytes(4);
    ASSERT_NE(format, 0u);
    std::vector<uint8_t> surface(1 << 20, 0);
    HwlCpuCopySurface s{format, 64, 64, 1, 4, 0, 0};
    // The rectangle begins at (2, 0) and is 4 wide and 2 high, which makes 8 elements. The arrays
    // have a ninth slot as a guard against copying too much.
    const HwlCopyRect rect{2, 0, 4, 2};
    uint32_t in[9], out[9];
    for (uint32_t i = 0; i < 9; ++i) in[i] = 0x1000 + i, out[i] = 0xDEAD;
    // Without the flag the copy goes from the array into the surface; with HWL_COPY_FROM_SURFACE
    // it goes back out. The upload must come first, since the surface starts as zeros.
    hwlCopyTiledCpu(context, 0, 0, &s, nullptr, surface.data(), in, &rect);
    hwlCopyTiledCpu(context, HWL_COPY_FROM_SURFACE, 0, &s, nullptr, surface.data(), out, &rect);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(out[i], 0x1000 + i) << i;
    EXPECT_EQ(out[8], 0xDEADu) << "eight slots and no more";
    // Element (3, 1) is the sixth slot; it sits where the layout puts it.
    HwlSurfaceDesc d;
    hwlSurfaceDescInit(&d);
    // A round trip would also pass if both directions misplaced elements in the same way. So the
    // position is checked through a separately built descriptor, which must use the same tiling
    // configuration, size and mode 4 as the copy. Element (3, 1) is slot (3 - 2) + 1 * 4 = 5,
    // hence 0x1005.
    hwlChooseTileMode(&d, hwlContextTilingConfig(context), 32, 64, 64, 1, 1, 4, false);
    uint32_t v = 0;
    hwlReadElement(surface.data(), &d, &v, 3, 1, 0, 0, 0);
    EXPECT_EQ(v, 0x1005u);
}

TEST_F(SurfaceEntries, LayoutOfMipLevels) {
    const uint32_t format = formatOfBytes(4);
    ASSERT_NE(format, 0u);
    struct Case {
        uint32_t dimension, depth;
    } cases[] = {{HWL_DIM_ARRAY, 6}, {HWL_DIM_3D, 8}, {0, 1}};
    for (const Case& c : cases) {
        HwlLevelInfo levels[3] = {};
        // The tile code is passed by address and may come back changed. The word starts at 7 so
        // that the zero expected later has to be written by the call.
        uint32_t code = 0x40101, align = 0, word = 7;
        const uint64_t total = hwlComputeSurfaceLayout(context, format, c.dimension, 0, 0, 256, 128, &code, 1, 0,
                                                       c.depth, 3, levels, &align, &word, 0);
        EXPECT_EQ(word, 0u);
        EXPECT_NE(align, 0u);
        uint64_t previous = 0;
        for (uint32_t r = 0; r < 3; ++r) {
            // The high half is widened before the shift, because shifting a 32-bit value by 32 is
            // undefined.
            const uint64_t offset = static_cast<uint64_t>(levels[r].offsetHigh) << 32 | levels[r].offsetLow;
            if (r == 0)
                EXPECT_EQ(offset, 0u);
            else
                EXPECT_GT(offset, previous) << r;
            previous = offset;
            EXPECT_EQ(levels[r].width, 256u >> r);
            EXPECT_EQ(levels[r].levelHeight, 128u >> r);
            // The width is the exact halved size, 256, 128, 64, while the pitch may be larger
            // because it includes alignment padding.
            EXPECT_GE(levels[r].pitch, 256u >> r);
            EXPECT_NE(levels[r].sliceBytes, 0u);
            for (uint32_t face = 0; face < 6; ++face) EXPECT_EQ(levels[r].swizzle[face] % 256, 0u);
        }
        // The last level takes up space of its own, so the total must lie beyond its offset.
        EXPECT_GT(total, previous);
        EXPECT_EQ(levels[0].tileCode, code);
    }
}

TEST_F(SurfaceEntries, LayoutKeepsArrayDepthAndHalvesVolumes) {
    const uint32_t format = formatOfBytes(4);
    ASSERT_NE(format, 0u);
    HwlLevelInfo arr[3] = {}, vol[3] = {};
    uint32_t code = 0x20100, align = 0, word = 0;
    const uint64_t arrayTotal =
        hwlComputeSurfaceLayout(context, format, HWL_DIM_ARRAY, 0, 0, 64, 64, &code, 1, 0, 8, 3, arr, &align, &word, 0);
    // The first call may have replaced the code, so it is set again to give both layouts the same
    // starting mode.
    code = 0x20100;
    const uint64_t volumeTotal =
        hwlComputeSurfaceLayout(context, format, HWL_DIM_3D, 0, 0, 64, 64, &code, 1, 0, 8, 3, vol, &align, &word, 0);
    // Level sizes follow from the offsets: an array level holds all 8 slices, a volume level half the last.
    const uint64_t arrayLevel1 = arr[2].offsetLow - arr[1].offsetLow;
    // At level 1 the array still has 8 slices and the volume has 4. The low offset halves are
    // enough here, since these small surfaces stay far below 4 GiB.
    const uint64_t volumeLevel1 = vol[2].offsetLow - vol[1].offsetLow;
    EXPECT_GT(arrayLevel1, volumeLevel1);
    EXPECT_GT(arrayTotal, volumeTotal);
}

TEST_F(SurfaceEntries, MultisampledDepthStartsAtModeEightAndFallsBack) {
    uint32_t format = 0;
    for (uint32_t f = 1; f < HWL_FORMAT_COUNT && !format; ++f)
        if (context->formatTable[f].depthFormat != 0) format = f;
    ASSERT_NE(format, 0u);
    HwlLevelInfo lv[1] = {};
    // Mode 7 has no layout kind for depth surfaces, so the call has to move to another mode. The
    // test accepts any result up to 8 except 7, and the code handed back must match the one stored
    // in the level.
    uint32_t code = hwlTileCodeOfMode(7), align = 0, word = 0;
    const uint64_t size = hwlComputeSurfaceLayout(context, format, 0, HWL_USAGE_DEPTH, 0, 16, 16, &code, 4, 0, 1, 1,
                                                  lv, &align, &word, 0);
    EXPECT_NE(size, 0u);
    EXPECT_LE(hwlTileModeOfCode(code), 8u);
    EXPECT_NE(hwlTileModeOfCode(code), 7u);
    EXPECT_EQ(lv[0].tileCode, code);
}

TEST_F(SurfaceEntries, FillersInstallByChipTypeAndSetTheLimitGroup) {
    HwlFuncTable table{};
    HwlCaps caps{};
    hwlIxar12FillSurfaceFuncs(&table, &caps, CHIP_IXAR_1B, 2, context->formatTable);
    EXPECT_EQ(table.surface.hwlDmaCopyLinear, &hwlDmaCopyLinear);
    EXPECT_EQ(table.surface.hwlSurface15, nullptr) << "version word below 3";
    EXPECT_EQ(table.surface.hwlCopyMemory, &hwlCopyMemory);
    EXPECT_EQ(caps.surface[0], 8192u);
    // The capability words hold one entry per format, indexed by format number from
    // HWL_CAPS_SURFACE_FORMAT_FIELD. Format 5 stands as a sample, and the next check reads past
    // the end of that run.
    EXPECT_EQ(caps.surface[HWL_CAPS_SURFACE_FORMAT_FIELD + 5], context->formatTable[5].caps);
    EXPECT_EQ(caps.surface[HWL_CAPS_SURFACE_FORMAT_FIELD + HWL_FORMAT_COUNT + 8], 2048u);
    EXPECT_EQ(caps.surface[127], 1u);
    // The limited form refuses a wide mask of 7680 pixels; the unlimited one of chip type 19 does not. The
    // table's entry takes the owner's surface record and lays the mask out in the buffer's own record.
    MemSurfaceRecord big{};
    big.width = 7680;
    big.height = 16;
    big.sampleCount = 1;
    big.levels[0].pitch = 7680;
    big.levels[0].height = 16;
    uint32_t align = 0, pitch = 0, height = 0, regs[2] = {};
    MemSurfaceRecord rec{};
    EXPECT_EQ(table.surface.hwlComputeAuxBuffer(context, 0, &big, 0x40101, 1, 0, &align, &pitch, &height, &rec, regs),
              0u);
    // The same table and capabilities are filled again without being cleared, so each filler must
    // overwrite what the previous one installed.
    hwlIxar12FillSurfaceFuncs(&table, &caps, CHIP_IXAR_2A, 3, context->formatTable);
    EXPECT_EQ(table.surface.hwlDmaCopyLinear, &hwlDmaCopyLinearWide);
    EXPECT_EQ(table.surface.hwlSurface15, &hwlCopyMemoryDwords);
    const uint32_t size =
        table.surface.hwlComputeAuxBuffer(context, 0, &big, 0x40101, 1, 0, &align, &pitch, &height, &rec, regs);
    EXPECT_NE(size, 0u);
    // A wide mask is 32-bit (format 7), 512 wide, 8 rows per 16 KiB, tile mode 2.
    EXPECT_EQ(rec.format, 7u);
    EXPECT_EQ(rec.levels[0].sliceSize, size);
    EXPECT_EQ(rec.levels[0].height, size / 16384 * 8);
    EXPECT_EQ(rec.levels[0].pitch, 512u);
    EXPECT_EQ(rec.levels[0].tiling, 0x20100u);
    hwlIxar3FillSurfaceFuncs(&table, &caps, 3, context->formatTable);
    EXPECT_EQ(table.surface.hwlDmaCopyLinear, &hwlIxar3DmaCopyLinear);
    EXPECT_EQ(caps.surface[127], 0u);
    // Record-taking entries reach the same code through the table.
    // The clear takes the 16-word auxiliary block and writes only through its mapped view.
    std::vector<uint8_t> mem(17, 1);
    // The block covers 16 of the 17 bytes, which leaves the last one as a guard.
    HwlAuxBlock aux{};
    aux.kind = 2;
    aux.size = 16;
    table.surface.hwlClearAuxBuffer(context, &aux, 0, 0);
    EXPECT_EQ(mem[0], 1) << "no view: nothing written";
    aux.cpuAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mem.data()));
    table.surface.hwlClearAuxBuffer(context, &aux, 0, 0);
    EXPECT_EQ(mem[0], 0xCC);
    EXPECT_EQ(mem[15], 0xCC);
    EXPECT_EQ(mem[16], 1) << "the block's size bounds the clear";
}

}  // namespace
