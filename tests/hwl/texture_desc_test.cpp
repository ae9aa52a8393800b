// Texture resource descriptors: defaults, the resource and buffer words built from a surface record, the
// per-stage upload with its packets, relocations and per-sampler adjustments, and the sub-table fillers.
#include <gtest/gtest.h>

#include "texture_fixture.h"

namespace {

// Both initialisers start from memory filled with 0xA5, so a field that they leave unwritten shows
// up as a wrong value instead of passing as a lucky zero.
TEST(TextureDefaults, ResourceDefaultsAndClearedSampler) {
    HwlTextureDesc d;
    std::memset(&d, 0xA5, sizeof d);
    hwlInitTextureResource(&d);
    EXPECT_EQ(d.buffer[2], 0x20000000u);
    EXPECT_EQ(d.buffer[3], 1u);
    EXPECT_EQ(d.buffer[4], 0xC0000000u);
    EXPECT_EQ(d.resource[6], 0x800000F0u);
    EXPECT_EQ(d.mipCount, 16u);
    // The four values are ORed together, so the sum is 0 only when each of them is 0.
    EXPECT_EQ(d.resource[0] | d.resource[4] | d.memRef.allocation | d.singleReloc, 0u);

    std::memset(&d, 0xA5, sizeof d);
    hwlInitSampler(&d);
    const HwlTextureDesc zero{};
    // The sampler initialiser is held to a stricter rule than the resource one: the whole record
    // must compare equal to a zeroed one, with no defaults left in it.
    EXPECT_EQ(std::memcmp(&d, &zero, sizeof d), 0);
}

TEST(TextureTables, TileIndexAndPerFormatFlags) {
    // The two arrays pair up by position. Indices 0, 7 and 15 map to themselves, 16 gives 8, 17
    // gives 2, and 18, 19, 20 and the negative index fall back to 0. The elements are one byte
    // wide, so sizeof is also their count.
    const int8_t index[] = {0, 7, 15, 16, 17, 18, 19, -1, 20};
    const uint32_t mode[] = {0, 7, 15, 8, 2, 0, 0, 0, 0};
    for (size_t i = 0; i < sizeof index; ++i) EXPECT_EQ(hwlHwTileMode(index[i]), mode[i]) << int(index[i]);
    EXPECT_TRUE(hwlExactBorderFormat[6] && hwlExactBorderFormat[53] && hwlExactBorderFormat[35]);
    EXPECT_FALSE(hwlExactBorderFormat[7] || hwlExactBorderFormat[26] || hwlExactBorderFormat[54]);
    // Entry 13 is the data format that the upload tests below put into resource word 1 to make the
    // samplers decide the number format. Entry 26 is the fixture's own data format and must stay
    // false, as those tests rely on the difference.
    EXPECT_TRUE(hwlWideChannelFormat[13] && hwlWideChannelFormat[48] && hwlWideChannelFormat[34]);
    EXPECT_FALSE(hwlWideChannelFormat[12] || hwlWideChannelFormat[26] || hwlWideChannelFormat[49]);
}

TEST_F(TextureTest, BuildOfATwoDimensionalSurface) {
    MemSurfaceRecord r = plainSurface(kFormat);
    r.surfaceFlag = 2;  // the number format
    r.faceIndex = 7;  // face 1
    // The face offsets are non-zero so that they show in the address words. Without this one, word
    // 2 would be 0x123412 instead of 0x123452.
    r.levels[0].faceBase[1] = 0x5000;
    r.levels[1].faceBase[1] = 0x300;
    TextureSamplerRecord p = constructedSampler();
    HwlTextureDesc d;
    hwlInitTextureResource(&d);
    hwlBuildTextureDescriptor(context, &r, &p, &d);

    EXPECT_EQ(d.resource[0], 1u | 127u << 8 | 255u << 19);  // dimension 1, linear, pitch code 127, width 255
    // Height is stored minus one (64 gives 63) and the data format 26 sits in the top six bits.
    // The depth field between them is 0 for a depth of 1.
    EXPECT_EQ(d.resource[1], 63u | 26u << 26);
    EXPECT_EQ(d.resource[2], 0x123452u);  // (0x12340000 + 0x1200) >> 8 | 0x5000 >> 8
    // The mip chain address works the same way from level 1: (0x12340000 + 0x1200 + 0x10000) >> 8
    // is 0x123512, and the face adds 0x300 >> 8 = 3.
    EXPECT_EQ(d.resource[3], 0x123513u);
    // Unsigned, number format 2, surface mode, request size 2, selectors 2 1 0 5, levels 0 to 4.
    EXPECT_EQ(d.resource[4], 0x200u | 0x400u | 0x8000u | 2u << 16 | 1u << 19 | 0u << 22 | 5u << 25);
    // The sampler record asks for levels up to 16, but the surface has five, so the last level is
    // 4.
    EXPECT_EQ(d.resource[5], 4u);
    EXPECT_EQ(d.resource[6], 0x800000F0u);
    // The buffer form keeps the full byte address, 0x12341200 | 0x5000, where resource word 2
    // holds the same address shifted right by 8.
    EXPECT_EQ(d.buffer[0], 0x12345200u);
    EXPECT_EQ(d.buffer[1], hwlSurfaceByteSize(r));
    // The default bit 0x20000000 must survive the build. Added to it are data format 26, number
    // format 2 and, from bit 8, a 4 that matches the format's four bytes per element.
    EXPECT_EQ(d.buffer[2], 0x20000000u | 26u << 20 | 2u << 26 | 4u << 8);
    EXPECT_EQ(d.memRef.allocation, 7u);
    EXPECT_EQ(d.memRef.flags, 1u);
    EXPECT_EQ(d.format, kFormat);
    EXPECT_EQ(d.mipCount, 5u);
    EXPECT_EQ(d.coordDims, 2u);
    EXPECT_EQ(d.savedNumFormat, 2u);
    // The first four entries come from the format record's two selector sets. Entries 4 and 5 map
    // to themselves, so a slot selector of 4 or 5 passes through the table unchanged.
    const uint32_t a[6] = {2, 1, 0, 5, 4, 5}, b[6] = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(std::memcmp(d.selectA, a, sizeof a), 0);
    EXPECT_EQ(std::memcmp(d.selectB, b, sizeof b), 0);
}

TEST_F(TextureTest, SignRequestSizeTileAndDegamma) {
    struct Case {
        uint32_t format;
        uint32_t sign;
        int8_t tileIndex;
        uint32_t degamma;
        uint32_t tileField, tileTypeBit, componentBits, surfaceModeBit, requestSize, degammaBit;
    };
    const Case cases[] = {
        {kSmallFormat, 0, 0, 0, 0, 0, 0, 1, 1, 0},   // 8 bits per element, linear: request size 1
        {kSmallFormat, 0, 4, 0, 4, 1, 0, 1, 2, 0},   // tiled: request size 2, tile-type bit from the format
        {kFormat, 1, 1, 1, 1, 0, 0x55, 0, 2, 1},     // signed: 0x55, no surface-mode bit
        {kFormat, 0, 16, 0, 8, 1, 0, 1, 2, 0},
        {kFormat, 0, 17, 0, 2, 1, 0, 1, 2, 0},
    };
    for (const Case& c : cases) {
        MemSurfaceRecord r = plainSurface(c.format);
        r.formatFlag = c.sign;
        // The tile index lives in bits 16 to 23 of the tiling word. Going through uint8_t keeps a
        // negative index from sign-extending into the bits above.
        r.levels[0].tiling = static_cast<uint32_t>(static_cast<uint8_t>(c.tileIndex)) << 16;
        TextureSamplerRecord p = constructedSampler();
        p.forceDegamma = c.degamma;
        HwlTextureDesc d;
        hwlInitTextureResource(&d);
        hwlBuildTextureDescriptor(context, &r, &p, &d);
        SCOPED_TRACE(testing::Message() << "format " << c.format << " tile " << int(c.tileIndex));
        EXPECT_EQ(bits(d.resource[0], 3, 4), c.tileField);
        EXPECT_EQ(bits(d.resource[0], 7, 1), c.tileTypeBit);
        // 0x55 is the value 1 in each of four two-bit fields, so a signed format marks all four
        // components.
        EXPECT_EQ(bits(d.resource[4], 0, 8), c.componentBits);
        EXPECT_EQ(bits(d.resource[4], 10, 1), c.surfaceModeBit);
        EXPECT_EQ(bits(d.resource[4], 14, 2), c.requestSize);
        EXPECT_EQ(bits(d.resource[4], 11, 1), c.degammaBit);
        // The buffer form carries the sign as a single bit instead of one field per component.
        EXPECT_EQ(bits(d.buffer[2], 28, 1), c.sign);
    }
}

TEST_F(TextureTest, DimensionDepthSlicesAndSampleCodes) {
    struct Case {
        uint32_t kind, samples, depth;
        // What the last field means depends on the dimension code. For code 6 it holds the
        // base-two logarithm of the sample count, rounded up (2, 4, 6 and 8 samples give 1, 2, 3
        // and 3), and the base level is 0. For the other codes, 7 included, it is the last mip
        // level. Depth minus one goes to the depth field for volumes and to the last slice for
        // arrays.
        uint32_t dim, coordDims, depthField, lastSlice, baseLevel, lastField;
    };
    // The parameter levels (3, 16) apply to single-sample surfaces of 5 levels only.
    const Case cases[] = {
        {MEM_SURFACE_2D, 1, 1, 1, 2, 0, 0, 3, 4},      {MEM_SURFACE_VOLUME, 1, 16, 2, 3, 15, 0, 3, 4},
        {MEM_SURFACE_CUBE, 1, 1, 3, 2, 0, 0, 3, 4},    {MEM_SURFACE_ARRAY, 1, 6, 5, 2, 0, 5, 3, 4},
        {MEM_SURFACE_2D, 4, 1, 6, 2, 0, 0, 0, 2},      {MEM_SURFACE_2D, 8, 1, 6, 2, 0, 0, 0, 3},
        {MEM_SURFACE_2D, 6, 1, 6, 2, 0, 0, 0, 3},      {MEM_SURFACE_2D, 2, 1, 6, 2, 0, 0, 0, 1},
        {MEM_SURFACE_VOLUME, 4, 4, 7, 2, 3, 0, 3, 4},  {MEM_SURFACE_ARRAY, 2, 6, 7, 2, 0, 5, 3, 4},
    };
    for (const Case& c : cases) {
        MemSurfaceRecord r = plainSurface(kFormat);
        r.kind = c.kind;
        r.sampleCount = c.samples;
        r.depth = c.depth;
        TextureSamplerRecord p = constructedSampler();
        // A non-zero minimum level makes the rows that expect base level 0 meaningful: there the
        // requested 3 has to be dropped.
        p.minLevel = 3;
        HwlTextureDesc d;
        hwlInitTextureResource(&d);
        hwlBuildTextureDescriptor(context, &r, &p, &d);
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " samples " << c.samples);
        EXPECT_EQ(bits(d.resource[0], 0, 3), c.dim);
        EXPECT_EQ(d.coordDims, c.coordDims);
        EXPECT_EQ(bits(d.resource[1], 13, 13), c.depthField);
        EXPECT_EQ(bits(d.resource[5], 17, 13), c.lastSlice);
        EXPECT_EQ(bits(d.resource[4], 28, 4), c.baseLevel);
        EXPECT_EQ(bits(d.resource[5], 0, 4), c.lastField);
    }
}

TEST_F(TextureTest, LevelRangeIsClampedToTheMipChain) {
    // Each row is minimum, maximum, expected base and expected last level. The base is limited to
    // level 4 first, and the last level then lies between the base and 4: (7, 2) becomes (4, 4)
    // and (3, 1) becomes (3, 3). The last row needs an unsigned comparison, since 0xFFFFFFFF read
    // as -1 would give base 0.
    const uint32_t rows[][4] = {{0, 16, 0, 4}, {7, 2, 4, 4}, {2, 3, 2, 3}, {3, 1, 3, 3}, {0xFFFFFFFF, 0, 4, 4}};
    for (const auto& row : rows) {
        MemSurfaceRecord r = plainSurface(kFormat);
        TextureSamplerRecord p = constructedSampler();
        p.minLevel = row[0];
        p.maxLevel = row[1];
        HwlTextureDesc d;
        hwlInitTextureResource(&d);
        hwlBuildTextureDescriptor(context, &r, &p, &d);
        EXPECT_EQ(bits(d.resource[4], 28, 4), row[2]) << row[0] << "," << row[1];
        EXPECT_EQ(bits(d.resource[5], 0, 4), row[3]) << row[0] << "," << row[1];
    }
}

TEST_F(TextureTest, CombinedImageKeepsLevelsAndDegammaAndClosesItsGroup) {
    MemSurfaceRecord r = plainSurface(kFormat);
    HwlTextureDesc d;
    hwlInitTextureResource(&d);
    // Levels 7 and 9 lie beyond this surface's last level, 4, so the checks below fail if the
    // image build clamps or rewrites them.
    d.resource[4] = 0x7u << 28 | 1u << 11;
    d.resource[5] = 0x9;
    hwlBuildCombinedTextureImage(context, &r, &d);
    EXPECT_EQ(bits(d.resource[4], 28, 4), 7u);
    EXPECT_EQ(bits(d.resource[4], 11, 1), 1u);
    EXPECT_EQ(bits(d.resource[5], 0, 4), 9u);
    // This word shows that the surface half of the descriptor was in fact built, so the preserved
    // fields are not just the result of a call that did nothing.
    EXPECT_EQ(d.resource[1], 63u | 26u << 26);
    EXPECT_EQ(tb.buf->nesting, 0);
    EXPECT_TRUE(written().empty());
}

// Fixture for the per-stage upload. Bit 31 of a slot's value makes the slot upload, and its low
// bits name samplers, bit n for sampler n. All values start at 0, so a test sends only the slots
// it switches on. The bindings point into the fixture's arrays, so a change to a descriptor takes
// effect at the next upload without binding it again.
class TextureUpload : public TextureTest {
protected:
    void SetUp() override {
        // The base set-up has to run first: it creates the context and installs the private format
        // table that the descriptor builds below read.
        TextureTest::SetUp();
        MemSurfaceRecord r = plainSurface(kFormat);
        TextureSamplerRecord p = constructedSampler();
        for (auto& d : tex) {
            hwlInitTextureResource(&d);
            hwlBuildTextureDescriptor(context, &r, &p, &d);
        }
        for (uint32_t i = 0; i < HWL_TEXTURE_RESOURCE_SLOTS; ++i) {
            // Sixteen or more slots would share the same four descriptors, so changing tex[1]
            // affects slots 1, 5, 9 and so on.
            res[i].desc = &tex[i % 4];
            for (int k = 0; k < 4; ++k) res[i].select[k] = static_cast<int8_t>(k);
        }
        for (uint32_t i = 0; i < HWL_TEXTURE_SAMPLER_SLOTS; ++i) {
            hwlInitSampler(&smp[i]);
            // The initialiser clears the record, so these flags must be set after it. Every
            // sampler starts plain and borderless, and a test clears just the flag it is about.
            smp[i].plainPoint = 1;
            smp[i].noBorderX = smp[i].noBorderY = smp[i].noBorderZ = 1;
            samp[i].desc = &smp[i];
        }
    }
    void upload(uint32_t stage) { hwlSetTextureResources(context, stage, values, res, samp); }
    uint32_t sentWord4(size_t nth = 0) const {
        const Pm4Stream s = stream();
        const Pm4Packet* p = s.find(PM4_SET_RESOURCE, nth);
        // Body word 0 is the register offset, so resource word 4 is at index 5. The fallback 0xBAD
        // has 3 in the number format bits, which matches neither 1 nor 2, so a missing packet
        // cannot pass those checks.
        return p ? p->body[5] : 0xBAD;
    }

    HwlTextureDesc tex[4];
    HwlTextureDesc smp[HWL_TEXTURE_SAMPLER_SLOTS];
    HwlTextureBinding res[HWL_TEXTURE_RESOURCE_SLOTS]{};
    HwlTextureBinding samp[HWL_TEXTURE_SAMPLER_SLOTS]{};
    uint32_t values[HWL_TEXTURE_RESOURCE_SLOTS]{};
};

TEST_F(TextureUpload, TextureAndBufferFormsWithRelocations) {
    values[1] = 0x80000000;
    values[5] = 0x80000000;
    res[5].kind = 1;
    res[5].desc = &tex[1];
    // With the flags at 0 the expected relocation kinds carry no RELOC_MEM_FLAG. The
    // single-relocation test leaves them at 1 and expects it.
    tex[1].memRef.flags = 0;
    upload(1);
    const std::vector<std::string> lines = written();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "PM4_NOP 0x1337F55D 0xDEADBEEF 0x0 0x2 0x3");
    // Stage 1 starts at resource 160: slot 1 is resource 161, registers from 0xE000 + 7 x 161.
    const Pm4Stream s = stream();
    const Pm4Packet* t = s.find(PM4_SET_RESOURCE, 0);
    ASSERT_NE(t, nullptr);
    // The count field is 7, one less than the eight body words: the register offset and seven
    // resource words.
    EXPECT_EQ(t->header, 0xC0076D00u);
    EXPECT_EQ(t->body[0], 7u * 161);
    EXPECT_EQ(std::vector<uint32_t>(t->body.begin() + 1, t->body.end()),
              std::vector<uint32_t>(tex[1].resource, tex[1].resource + 7));
    ASSERT_EQ(t->relocs.size(), 2u);
    EXPECT_EQ(t->relocs[0].word, 3u);
    // The kind word takes the slot number within the stage, 1, and not the absolute resource
    // number 161 used for the registers.
    EXPECT_EQ(t->relocs[0].entry.kindWord, hwlRelocKindWord(0x05, 1, RELOC_READ));
    EXPECT_EQ(t->relocs[0].entry.allocOffset, tex[1].resource[2]);
    EXPECT_EQ(t->relocs[1].word, 4u);
    EXPECT_EQ(t->relocs[1].entry.kindWord, hwlRelocKindWord(0x20, 1, RELOC_READ));
    EXPECT_EQ(t->relocs[1].entry.allocOffset, tex[1].resource[3]);
    EXPECT_EQ(t->relocs[1].entry.allocation, 7u);

    const Pm4Packet* b = s.find(PM4_SET_RESOURCE, 1);
    ASSERT_NE(b, nullptr);
    // The buffer form fills the same seven-word resource as a texture: four words, two zeros, then
    // the fifth buffer word in last place.
    EXPECT_EQ(b->body[0], 7u * 165);
    EXPECT_EQ(std::vector<uint32_t>(b->body.begin() + 1, b->body.end()),
              (std::vector<uint32_t>{tex[1].buffer[0], tex[1].buffer[1], tex[1].buffer[2], tex[1].buffer[3], 0, 0,
                                     tex[1].buffer[4]}));
    ASSERT_EQ(b->relocs.size(), 1u);  // no companion entry even though the buffer keeps wide relocations
    EXPECT_EQ(b->relocs[0].word, 1u);
    EXPECT_EQ(b->relocs[0].entry.kindWord, hwlRelocKindWord(0x30, 5, RELOC_READ));
    EXPECT_EQ(b->relocs[0].entry.allocOffset, tex[1].buffer[0]);
    EXPECT_EQ(tb.buf->nesting, 0);
}

TEST_F(TextureUpload, SingleRelocationNoListNoAllocationAndBadStage) {
    tex[0].singleReloc = 1;
    values[0] = 0x80000000;
    upload(2);
    const Pm4Stream s = stream();
    const Pm4Packet* t = s.find(PM4_SET_RESOURCE);
    ASSERT_NE(t, nullptr);
    // Stage 2 starts at resource 336, so slot 0 begins at register offset 2352.
    EXPECT_EQ(t->body[0], 7u * 336);
    ASSERT_EQ(t->relocs.size(), 1u);
    EXPECT_EQ(t->relocs[0].entry.kindWord, hwlRelocKindWord(0x5E, 0, RELOC_READ) | RELOC_MEM_FLAG);
    EXPECT_EQ(t->relocs[0].word, 3u);

    // Moving the mark makes the next decode start at the new upload, so packet counts and indices
    // below refer to that upload alone.
    mark = tb.used();
    tex[0].singleReloc = 0;
    tex[0].memRef.allocation = 0;
    upload(0);
    ASSERT_EQ(written().size(), 2u);
    EXPECT_TRUE(stream().packets.at(1).relocs.empty());

    mark = tb.used();
    tex[0].memRef.allocation = 7;
    HwlReloc* const relocs = tb.buf->relocBegin;
    // Without a relocation list the packets must still be written, but the write pointer must not
    // move. The list is put back before the buffer is used again.
    tb.buf->relocBegin = nullptr;
    const HwlReloc* before = tb.buf->relocWrite;
    upload(0);
    EXPECT_EQ(tb.buf->relocWrite, before);
    tb.buf->relocBegin = relocs;
    EXPECT_EQ(written().size(), 2u);

    mark = tb.used();
    // Slot 0 is still switched on, so an accepted stage would have written something. A stage
    // number of 3 must leave the stream untouched, even without the leading NOP.
    upload(3);
    EXPECT_EQ(tb.used(), mark);
}

// The service layer leaves unbound samplers out of the list: a texture that names one is decided by
// the bound samplers it names.
TEST_F(TextureUpload, AnUnboundSamplerOfTheSlotIsSkipped) {
    for (auto& d : tex) {
        d.resource[1] = (d.resource[1] & 0x03FFFFFF) | 13u << 26;  // a 32-bit channel data format
        // The saved number format is what the upload returns to when the samplers do not allow
        // format 1.
        d.savedNumFormat = 2;
    }
    samp[1].desc = nullptr;
    values[0] = 0x80000003;  // samplers 0 and 1
    upload(0);
    EXPECT_EQ(bits(sentWord4(), 8, 2), 1u) << "sampler 0 plain and borderless";
    smp[0].plainPoint = 0;
    mark = tb.used();
    upload(0);
    EXPECT_EQ(bits(sentWord4(), 8, 2), 2u) << "sampler 0 not plain";
    values[0] = 0x80000002;  // only the unbound sampler
    mark = tb.used();
    upload(0);
    EXPECT_EQ(bits(sentWord4(), 8, 2), 1u);
}

TEST_F(TextureUpload, NumberFormatFollowsTheSamplersOfTheSlot) {
    for (auto& d : tex) {
        d.resource[1] = (d.resource[1] & 0x03FFFFFF) | 13u << 26;  // a 32-bit channel data format
        d.savedNumFormat = 2;
    }
    struct Case {
        uint32_t value;
        bool secondPlain, secondNoBorderY;
        uint32_t numFormat;
    };
    const Case cases[] = {
        {0x80000000, true, true, 1},   // no sampler: plain and borderless
        {0x80000003, true, true, 1},   // two plain samplers
        {0x80000003, false, true, 2},  // one not plain
        {0x80000003, true, false, 2},  // a used axis may reach the border
    };
    for (const Case& c : cases) {
        smp[1].plainPoint = c.secondPlain;
        smp[1].noBorderY = c.secondNoBorderY;
        values[0] = c.value;
        mark = tb.used();
        upload(0);
        EXPECT_EQ(bits(sentWord4(), 8, 2), c.numFormat) << std::hex << c.value;
        // The upload also stores its choice in the descriptor, overwriting word 4. The third row
        // expects 2 after two uploads left 1 there, which works only because the original is kept
        // in savedNumFormat.
        EXPECT_EQ(bits(tex[0].resource[4], 8, 2), c.numFormat);
    }
    // A one-dimensional texture ignores the second axis.
    tex[0].coordDims = 1;
    // The last row left sampler 1 with its second axis able to reach the border, so a result of 1
    // proves that this flag was ignored.
    mark = tb.used();
    upload(0);
    EXPECT_EQ(bits(sentWord4(), 8, 2), 1u);
    // A data format without 32-bit channels keeps its number format.
    tex[0].resource[1] &= 0x03FFFFFF;
    mark = tb.used();
    upload(0);
    EXPECT_EQ(bits(sentWord4(), 8, 2), 2u);
}

TEST_F(TextureUpload, SelectorsFromTheSlotOrIdentityForGather) {
    values[0] = 0x80000004;  // sampler 2
    const int8_t sel[4] = {3, 5, 4, 0};
    std::memcpy(res[0].select, sel, 4);
    upload(0);
    // selectA = 2 1 0 5 4 5: slot selectors 3 5 4 0 pick 5 5 4 2.
    EXPECT_EQ(bits(sentWord4(), 16, 12), 5u | 5u << 3 | 4u << 6 | 2u << 9);

    // Sampler 2 is the one this slot names. With this bit set, both the slot selectors and selectA
    // are bypassed: 0x688 is 0 | 1 << 3 | 2 << 6 | 3 << 9.
    smp[2].sampler[2] = 1u << 26;
    mark = tb.used();
    upload(0);
    EXPECT_EQ(bits(sentWord4(), 16, 12), 0x688u);
}

TEST(TextureFill, EntriesAndLimitsOfBothVariants) {
    HwlTextureFuncs x{};
    HwlCaps capsX{};
    hwlIxar3FillTextureFuncs(&x, &capsX);
    EXPECT_EQ(x.hwlTexture0, &hwlInitTextureResource);
    EXPECT_EQ(x.hwlTexture1, &hwlBuildCombinedTextureImage);
    EXPECT_EQ(x.hwlTexture2, &hwlIxar3BuildCombinedTextureSampler);
    EXPECT_EQ(x.hwlSetTextureResourcesMasked, &hwlIxar3SetTextureResourcesMasked);
    EXPECT_EQ(x.hwlInitSampler, &hwlInitSampler);
    EXPECT_EQ(x.hwlBuildTextureDescriptor, &hwlBuildTextureDescriptor);
    EXPECT_EQ(x.hwlBuildSamplerDescriptor, &hwlIxar3BuildSamplerDescriptor);
    EXPECT_EQ(x.hwlSetTextureResources, &hwlSetTextureResources);
    EXPECT_EQ(x.hwlSetSamplers, &hwlIxar3SetSamplers);
    EXPECT_EQ(x.hwlTexture10, &hwlLinkTextureState);
    EXPECT_EQ(x.hwlTextureReserved11, nullptr);
    const uint32_t limits[19] = {16, 8192, 8192, 8192, 0x100000, 0, 0, 0x41800000, 0xC2000000, 0x41FFE000,
                                 0, 0, 0x3FFC0000, 1, 0, 1, 1, 1, 1};
    // The comparison covers the 19 words that both variants share. The two that depend on the chip
    // are checked in the loop below.
    EXPECT_EQ(std::memcmp(capsX.texture, limits, sizeof limits), 0);
    EXPECT_EQ(capsX.unfilled[0] | capsX.unfilled[1], 0u);

    struct Case {
        // The two chip-dependent choices change at different points. CHIP_IXAR_1E already has the
        // later pair of capability words but still uses the earlier masked upload, so one
        // condition cannot serve for both.
        uint32_t chip;
        bool lateMasked;
        uint32_t word19, word20;
    };
    const Case cases[] = {{CHIP_IXAR_1A, false, 1, 0}, {CHIP_IXAR_1D, false, 1, 0}, {CHIP_IXAR_1E, false, 0, 1},
                          {CHIP_IXAR_2A, true, 0, 1},  {CHIP_IXAR_2B, true, 0, 1},  {CHIP_IXAR_2C, true, 0, 1}};
    for (const Case& c : cases) {
        HwlTextureFuncs y{};
        HwlCaps caps{};
        hwlIxar12FillTextureFuncs(&y, &caps, c.chip);
        SCOPED_TRACE(c.chip);
        EXPECT_EQ(y.hwlTexture2, &hwlIxar12BuildCombinedTextureSampler);
        EXPECT_EQ(y.hwlBuildSamplerDescriptor, &hwlIxar12BuildSamplerDescriptor);
        EXPECT_EQ(y.hwlSetSamplers, &hwlIxar12SetSamplers);
        EXPECT_EQ(y.hwlSetTextureResourcesMasked,
                  c.lateMasked ? &hwlIxar3SetTextureResourcesMasked : &hwlIxar12SetTextureResourcesMasked);
        EXPECT_EQ(std::memcmp(caps.texture, limits, sizeof limits), 0);
        EXPECT_EQ(caps.word(227), c.word19);
        EXPECT_EQ(caps.word(228), c.word20);
    }
}

}  // namespace
