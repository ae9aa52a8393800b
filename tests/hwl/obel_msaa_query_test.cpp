// OBEL-class multisample state, coverage dithering, scissors and viewports behind their patch
// placeholders, the guard band, and the occlusion-query packets and result reads.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "obel_render_state_fixture.h"

namespace {

// Checks the words that the multisample, scissor, viewport and query entries write into the
// command buffer, mostly by comparing the whole emitted sequence. Mark starts a new sequence, so a
// following Emitted returns just the words of the next call. Scissors and viewports also record
// where their placeholders and writes lie, and PatchList and Position bring both sides to dword
// indices from the buffer start. The query tests use a plain array as result memory and play the
// GPU's part by storing counts into it.
class ObelMsaa : public ObelRenderStateTest {
protected:
    std::vector<uint32_t> PatchList() const {
        const uint32_t* list = hwlObelMarkerList(buf_);
        return std::vector<uint32_t>(list, list + buf_->obelWords[2]);
    }
    uint32_t Position(const uint32_t* p) const { return static_cast<uint32_t>(p - buf_->begin); }
};

TEST_F(ObelMsaa, SamplePositionsByModeAndDevice) {
    // Multisampling off: the default pair whatever the context's tables hold.
    c_->targetSampleCount = 4;
    hwlObelSetMultisampleMode(context_, 0);
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x11004, 0x66666666, 0x06666666}));
    // On, one device: row 0 of both groups at the sample count.
    Mark();
    hwlObelSetMultisampleMode(context_, 1);
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x11004, 0x11A4417A, 0x01171717}));
    // Each device its own rows, under the predicate.
    c_->sampleDeviceMode = 4;
    // Index 9 is 7 x 1 + 2 and index 16 is 7 x 2 + 2: rows 1 and 2, column 2 for two samples. Each
    // predicate packet carries the device bit in its top byte and, in its low bits, the number of
    // words it covers, here 2: one register header and its value.
    c_->targetSampleCount = 2;
    Mark();
    hwlObelSetMultisampleMode(context_, 1);
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0xC0002000, 0x01000002, 0x1004, c_->sampleWords1[9], 0xC0002000,
                                                 0x01000002, 0x1005, c_->sampleWords2[9], 0xC0002000, 0x02000002, 0x1004,
                                                 c_->sampleWords1[16], 0xC0002000, 0x02000002, 0x1005,
                                                 c_->sampleWords2[16]}));
    // Mode 2 rebuilds column 2 of row 0: x0 = y0 = 3, x1 = y1 = 9 (12 x 0.75), slots 2-5 repeat slot 1,
    // minimum 0.25 -> 3.
    c_->sampleDeviceMode = 0;
    // In the words below each position takes one byte, lowest first: 0x33 is slot 0 and 0x99 slot
    // 1, repeated in the bytes for slots 2 to 5. The top byte 0x33 and top nibble 3 hold the
    // minimum.
    const float two[4] = {0.25f, 0.25f, 0.75f, 0.75f};
    Mark();
    hwlObelSetSamplePositions(context_, 2, two);
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x11004, 0x33999933, 0x03999999}));
    // Modes 0 and 5 do nothing.
    Mark();
    hwlObelSetSamplePositions(context_, 0, two);
    hwlObelSetSamplePositions(context_, 5, two);
    EXPECT_TRUE(Emitted().empty());
}

// A mask has six bits for each of the quad's four pixels, pixel 0 lowest. Coverage becomes t
// sixteenths, rounded; each pixel gets h = t / 4 samples and the first g = t % 4 pixels one more.
// For 0.3, 4.8 rounds to 5, so pixel 0 has 000011 and the others 000001: 0x041043. Invert works on
// the coverage, so 0.0 inverted gives the full four samples.
TEST_F(ObelMsaa, CoverageDithersOverTheQuad) {
    c_->targetSampleCount = 4;
    hwlObelSetSampleMask(context_, 1);
    struct {
        float coverage;
        uint32_t invert, mask;
    } cases[] = {
        {1.0f, 0, 0x3CF3CF},  // t = 16: four samples in every pixel
        {1.0f, 1, 0},
        {0.5f, 0, 0x0C30C3},  // t = 8, h = 2
        {0.3f, 0, 0x041043},  // t = 5, h = 1, g = 1: pixel 0 gets the extra sample
        {0.45f, 0, 0x0430C3}, // t = 7, h = 1, g = 3: pixels 0, 1 and 2 two samples, pixel 3 one
        {0.0f, 1, 0x3CF3CF},
    };
    for (const auto& k : cases) {
        Mark();
        hwlObelSetSampleCoverage(context_, k.coverage, k.invert);
        EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x10FA, k.mask})) << k.coverage << " " << k.invert;
    }
    // Coverage off: the default mask, by multisampling and sample count.
    struct {
        uint32_t multisample, samples, mask;
    } defaults[] = {{1, 4, 0x3CF3CF}, {1, 2, 0x0C30C3}, {1, 1, 0xFFFFFF}, {0, 4, 0xFFFFFF}};
    for (const auto& d : defaults) {
        c_->multisampleEnable = d.multisample;
        c_->targetSampleCount = d.samples;
        Mark();
        hwlObelSetSampleMask(context_, 0);
        EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x10FA, d.mask}));
    }
    Mark();
    c_->multisampleEnable = 1;
    // The loop left the sample count at 4, so with multisampling on the default would be 0x3CF3CF.
    // The argument 1 overrides that with all 24 bits.
    hwlObelEmitSampleMask(c_, 1);
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x10FA, 0xFFFFFF})) << "suppressed default";
}

// A corner packs x in the low 13 bits and y above them, and the bottom-right corner is inclusive:
// -10 + 100 - 1 = 89. A negative corner is clamped to 0 before the offset is added. A rectangle of
// zero width or height cannot be written as an inclusive range, so it becomes top-left (8160,
// 8160) with bottom-right (16, 16), which encloses nothing.
TEST_F(ObelMsaa, ScissorRectanglesPack) {
    struct {
        int32_t rect[4];
        uint32_t topLeft, bottomRight;
    } cases[] = {
        // Offset 1440: (1440, 1440) and (1440 + 89, 1440 + 39).
        {{-10, -10, 100, 50}, 1440u << 13 | 1440u, 1479u << 13 | 1529u},
        {{5, 6, 0, 10}, 0x3FC1FE0, 0x20010},
        {{5, 6, 10, 0}, 0x3FC1FE0, 0x20010},
        {{3000, 2600, 2000, 100}, 4040u << 13 | 4095u, 4095u << 13 | 4095u},  // clamped after the offset
    };
    for (const auto& k : cases) {
        uint32_t tl = 0, br = 0;
        hwlObelPackScissorRect(k.rect, c_, &tl, &br);
        EXPECT_EQ(tl, k.topLeft) << k.rect[0];
        EXPECT_EQ(br, k.bottomRight) << k.rect[0];
    }
}

TEST_F(ObelMsaa, LaterChipsAddNoScissorOffset) {
    TearDown();
    Start(9);
    const int32_t rect[4] = {-10, -10, 100, 50};
    uint32_t tl = 0, br = 0;
    hwlObelPackScissorRect(rect, c_, &tl, &br);
    EXPECT_EQ(tl, 0u);
    // The same rectangle as in the first case above, now with no 1440 in either corner.
    EXPECT_EQ(br, 39u << 13 | 89u);
}

TEST_F(ObelMsaa, ScissorsGoBehindPlaceholders) {
    uint32_t items[2][20] = {};
    const int32_t r0[4] = {-10, -10, 100, 50}, r1[4] = {0, 0, 8, 8};
    // The rectangle sits in words 10 to 13 of a 20-word item; the item is copied whole into its
    // placeholder.
    std::memcpy(&items[0][10], r0, 16);
    std::memcpy(&items[1][10], r1, 16);
    items[1][0] = 0xAB;
    const uint32_t* start = buf_->write;
    hwlObelSetScissors(context_, 2, items);
    const std::vector<uint32_t> w = Emitted();
    // Each item takes 24 placeholder words (header, marker, total length 27, index, 20 item words)
    // and a 3-word scissor write. Item 1's NOP has 26 body words instead of 23, so the processor
    // skips its write too.
    ASSERT_EQ(w.size(), 54u);  // 2 x (24 + 3)
    EXPECT_EQ(w[0], 0xC0161000u) << "item 0: the NOP covers its 23 body words";
    EXPECT_EQ(w[1], OBEL_SCISSOR_MARKER);
    EXPECT_EQ(w[2], 27u);
    EXPECT_EQ(w[3], 0u);
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 4, w.begin() + 24), std::vector<uint32_t>(items[0], items[0] + 20));
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 24, w.begin() + 27), (std::vector<uint32_t>{0x110F8, 0xB405A0, 0xB8E5F9}));
    EXPECT_EQ(w[27], 0xC0191000u) << "later items: the NOP also covers the write";
    EXPECT_EQ(w[29], 27u);
    EXPECT_EQ(w[30], 1u);
    EXPECT_EQ(w[31], 0xABu);
    // Two entries for each item, the placeholder and then its write, as dword indices from the
    // buffer start.
    EXPECT_EQ(PatchList(), (std::vector<uint32_t>{Position(start), Position(start) + 24, Position(start) + 27,
                                                   Position(start) + 51}));
    // Decoded: item 0's write executes, item 1's hides in its NOP.
    uint32_t v = 0;
    ASSERT_TRUE(Decoded().lastValue(0x10F9, &v));
    EXPECT_EQ(v, 0xB8E5F9u);
}

TEST_F(ObelMsaa, ViewportsAndTheGuardBand) {
    const float rect[4] = {0.0f, 0.0f, 100.0f, 50.0f};
    const float empty[4] = {10.0f, 10.0f, 0.0f, 50.0f};
    uint32_t items[2][13] = {};
    // Word 6 holds the address of the rectangle, not a copy, so the rectangle must outlive the
    // call. Words 10 and 11 are the depth range.
    items[0][6] = reinterpret_cast<uintptr_t>(rect);
    items[0][10] = floatBits(0.0f);
    items[0][11] = floatBits(1.0f);
    items[1][6] = reinterpret_cast<uintptr_t>(empty);
    uint32_t guard[1] = {1};
    hwlObelSetViewports(context_, 2, items, guard);
    const std::vector<uint32_t> w = Emitted();
    // For each item: a 17-word placeholder, a 7-word viewport write, a register pair, a 5-word
    // guard band placeholder and a 5-word guard band write. The lengths stored in the placeholders
    // count both placeholder and write, 17 + 7 = 24 and 5 + 5 = 10.
    ASSERT_EQ(w.size(), 2u * (17 + 7 + 2 + 5 + 5));
    EXPECT_EQ(w[0], 0xC00F1000u);
    EXPECT_EQ(w[1], OBEL_VIEWPORT_MARKER);
    EXPECT_EQ(w[2], 24u);
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 17, w.begin() + 24),
              (std::vector<uint32_t>{0x50766, floatBits(50.0f), floatBits(50.0f), floatBits(25.0f), floatBits(25.0f),
                                     floatBits(0.5f), floatBits(0.5f)}));
    EXPECT_EQ(w[24], 0x8A1u);
    EXPECT_EQ(w[25], 0u);
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 26, w.begin() + 31),
              (std::vector<uint32_t>{0xC0031000, OBEL_GUARD_BAND_MARKER, 10, 0, 1}));
    // Horizontal (min(4020 - 100, 1439) + 50) / 50 = 29.78; vertical (1439 + 25) / 25 = 58.56; vertical first.
    EXPECT_EQ(w[31], 0x30888u);
    EXPECT_FLOAT_EQ(std::bit_cast<float>(w[32]), 58.56f);
    EXPECT_EQ(w[33], floatBits(1.0f));
    EXPECT_FLOAT_EQ(std::bit_cast<float>(w[34]), 29.78f);
    EXPECT_EQ(w[35], floatBits(1.0f));
    // Item 1: later headers, and a zero-width rectangle gets no guard band.
    EXPECT_EQ(w[36], 0xC0161000u);
    EXPECT_EQ(w[36 + 26], 0xC0081000u);
    EXPECT_EQ(std::vector<uint32_t>(w.end() - 4, w.end()), std::vector<uint32_t>(4, floatBits(1.0f)));
    // Two items, two placeholders each, two positions for each placeholder.
    EXPECT_EQ(PatchList().size(), 8u);

    // Without the guard band: four times 1.0.
    guard[0] = 0;
    Mark();
    hwlObelSetViewports(context_, 1, items, guard);
    EXPECT_EQ(std::vector<uint32_t>(buf_->write - 4, buf_->write), std::vector<uint32_t>(4, floatBits(1.0f)));
}

// Forty items need more room than the buffer has left: the entry submits first, once, so every
// placeholder of the call lands in the fresh buffer, inside one open and close.
TEST_F(ObelMsaa, ManyItemsAskForTheirRoomBeforeTheFirst) {
    for (uint32_t viewports = 0; viewports <= 1; ++viewports) {
        SCOPED_TRACE(viewports ? "viewports" : "scissors");
        // The items need 40 x 27 x 4 = 4320 bytes as scissors or 40 x 36 x 4 = 5760 as viewports.
        // Both fit in a fresh buffer of 8192 bytes, but not in the 1000 left after the filler.
        Open(0, 8192, 64);
        // Fill to 1000 bytes below the limit with one NOP.
        const uint32_t filler = static_cast<uint32_t>(hwlCmdBufRoom(buf_)) / 4 - 250;
        buf_->write[0] = pm4Type3Header(PM4_NOP, filler - 1);
        buf_->write += filler;
        static uint32_t scissors[40][20] = {};
        static uint32_t ports[40][13] = {};
        const float rect[4] = {0.0f, 0.0f, 100.0f, 50.0f};
        // The table is static but rect lives for one pass of the loop, so each pass stores the
        // address again.
        for (auto& p : ports) p[6] = reinterpret_cast<uintptr_t>(rect);
        uint32_t guard[1] = {1};
        const size_t before = Submissions();
        if (viewports)
            hwlObelSetViewports(context_, 40, ports, guard);
        else
            hwlObelSetScissors(context_, 40, scissors);
        ASSERT_EQ(Submissions(), before + 1) << "one submission, before the first item";
        const uint32_t marker = viewports ? OBEL_VIEWPORT_MARKER : OBEL_SCISSOR_MARKER;
        for (uint32_t w : submitted_.back()) EXPECT_NE(w, marker) << "no placeholder in the submitted buffer";
        const std::vector<uint32_t> w = Emitted();
        ASSERT_EQ(w.size(), 40u * (viewports ? 36 : 27));
        EXPECT_EQ(w[0], viewports ? 0xC00F1000u : 0xC0161000u) << "item 0 heads the fresh buffer";
        EXPECT_EQ(w[1], marker);
        EXPECT_LE(buf_->write, buf_->limit);
        EXPECT_EQ(buf_->nesting, 0);
    }
}

// The function returns the horizontal scale in out[0] and the vertical one in out[2], while the
// emitted packet has the vertical scale first. The two limits are 4020 less the far edge and the
// near edge plus 1439, so x = 4000 gives 5439.
TEST_F(ObelMsaa, GuardBandLimitsAndNegativeHeight) {
    float out[4];
    // Negative height: y = 50 - 50 = 0, h = 50: (min(4020 - 50, 1439) + 25) / 25 = 58.56.
    const float flipped[4] = {0.0f, 50.0f, 100.0f, -50.0f};
    hwlObelGuardBandScale(flipped, out, c_);
    EXPECT_FLOAT_EQ(out[2], 58.56f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    // Near the far edge the other limit wins: x = 4000, w = 10: (min(4020 - 4010, 5439) + 5) / 5 = 3.
    const float edge[4] = {4000.0f, 0.0f, 10.0f, 10.0f};
    hwlObelGuardBandScale(edge, out, c_);
    EXPECT_FLOAT_EQ(out[0], 3.0f);
    // A grid other than 12: (1087, 3007).
    c_->sampleGridSize = 16;
    const float r[4] = {0.0f, 0.0f, 100.0f, 100.0f};
    hwlObelGuardBandScale(r, out, c_);
    EXPECT_FLOAT_EQ(out[0], (1087.0f + 50.0f) / 50.0f);
}

// --- Occlusion queries ---

class ObelQuery : public ObelRenderStateTest {
protected:
    void SetUp() override { Start(0, 3); }  // channel code 3: two channels, both active
    // The base is just a number that appears in the emitted addresses; results are read through
    // block_, which stands for the same memory on the CPU side.
    void* Create(uint32_t allocation, uint64_t base) {
        HwlMemRef ref{};
        ref.allocation = allocation;
        ref.base = base;
        return hwlQueryCreate(&ref, block_);
    }
    uint32_t block_[64] = {};
};

// An entry is 16 bytes for each channel, so slot 1 of two channels starts at 32 and its counts are
// block_[8] and block_[12]. The predicate covers the 8 words of both select and store pairs; the
// last write, which selects both channels again, lies outside it. The relocations point at words 5
// and 9, the addresses after 0x13D7.
TEST_F(ObelQuery, EndStoresEachChannelsCountWithRelocations) {
    ASSERT_EQ(c_->activeChannels, 2u);
    void* q = Create(7, 0x10000);
    hwlObelQueryBegin(context_, q, 1, 0, nullptr);
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x13D6, 0}));
    EXPECT_EQ(static_cast<HwlQueryRecord*>(q)->ended, 0u);
    Mark();
    hwlObelQueryEnd(context_, q, 0, nullptr);
    // Slot 1 of 2 channels: a = 0x10000 + 32.
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0xC0002000, 0x0F000008, 0x10B2, 1, 0x13D7, 0x10020, 0x10B2, 2, 0x13D7,
                                                 0x10030, 0x10B2, 3}));
    const std::vector<HwlReloc> r = Relocs();
    ASSERT_EQ(r.size(), 2u);
    const uint32_t first = hwlCmdBufPatchOffset(buf_, mark_);
    EXPECT_EQ(r[0].kindWord, 0x10000C00u);
    EXPECT_EQ(r[0].allocation, 7u);
    EXPECT_EQ(r[0].allocOffset, 0x10020u);
    EXPECT_EQ(r[0].patchOffset, first + 5 * 4);
    EXPECT_EQ(r[1].allocOffset, 0x10030u);
    EXPECT_EQ(r[1].patchOffset, first + 9 * 4);
    EXPECT_EQ(static_cast<HwlQueryRecord*>(q)->ended, 1u);
    // Until the GPU stores, the entries read all ones (and the sum wraps).
    EXPECT_EQ(block_[8], 0xFFFFFFFFu);
    EXPECT_EQ(block_[12], 0xFFFFFFFFu);
    EXPECT_EQ(hwlObelQueryGetResult(context_, q, 1), 0xFFFFFFFEu);
    block_[8] = 40;
    // One count has arrived and the other still reads all ones: 40 + 0xFFFFFFFF wraps to 39. A
    // partial result can therefore look like a plausible count.
    EXPECT_EQ(hwlObelQueryGetResult(context_, q, 1), 39u);
    block_[12] = 2;
    EXPECT_EQ(hwlObelQueryGetResult(context_, q, 1), 42u);
    hwlFreeBlock(q);

    // No allocation handle: no relocation.
    void* bare = Create(0, 0x20000);
    Mark();
    // The store packets are still written in full with the address from the base; just the
    // relocation entries are left out.
    hwlObelQueryEnd(context_, bare, 0, nullptr);
    EXPECT_TRUE(Relocs().empty());
    EXPECT_EQ(Emitted().size(), 12u);
    hwlFreeBlock(bare);
}

TEST_F(ObelQuery, FewerActiveChannelsUseTheAlternativeSelect) {
    TearDown();
    Start(0, 6, 0x3);  // three channels, two active
    ASSERT_EQ(c_->channelCount, 3u);
    void* q = Create(7, 0x10000);
    // A nonzero start value makes the restore visible: the end writes 0 to this register before
    // the stores and must put 1 back afterwards, in the stream and in the shadow.
    Shadow(0x13C5) = 1;
    hwlObelQueryBegin(context_, q, 0, 0, nullptr);
    Mark();
    hwlObelQueryEnd(context_, q, 0, nullptr);
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x13C5, 0, 0x13C5, 0, 0xC0002000, 0x0F000008, 0x12FA, 1, 0x13D7, 0x10000,
                                                 0x12FA, 2, 0x13D7, 0x10010, 0x12FA, 3, 0x13C5, 1, 0x13C5, 1}));
    EXPECT_EQ(Shadow(0x13C5), 1u) << "restored";
    hwlFreeBlock(q);
}

TEST_F(ObelQuery, ResultAndSyncBufferSizes) {
    uint32_t size = 0, alignment = 0;
    hwlObelQueryGetResultSize(context_, 3, &size, &alignment);
    // 3 slots x 2 channels x 16 bytes. The sync buffer below has no channel factor: 5 x 16 = 80.
    EXPECT_EQ(size, 96u);
    EXPECT_EQ(alignment, 16u);
    uint32_t w3 = 0, w4 = 0;
    hwlObelSyncGetBufferSize(context_, 5, &size, &alignment, &w3, &w4);
    EXPECT_EQ(size, 80u);
    EXPECT_EQ(alignment, 16u);
    EXPECT_EQ(w3, 16u);
    EXPECT_EQ(w4, 2u);
}

}  // namespace
