// Replay of captured streams: address translation per packet kind, draws and short writes turned into
// no-ops, conditional regions kept or hidden by key (on streams the scissor setter and the frame-buffer
// binder wrote), the scissor recompute at a draw, the texture region, the DMA walk, and the ends of a
// stream that does not hold whole packets.
#include "hwl/ixar/replay.h"

#include "gsl/cmd_submit.h"
#include "hwl/ixar/dma_packet.h"
#include "hwl/ixar/frame_buffer.h"
#include "hwl/ixar/raster_setters.h"
#include "hwl/ixar/render_state_setters.h"
#include "hwl/ixar/sync_emit.h"
#include "hwl/func_table.h"
#include "ixar3_fixture.h"

namespace {

// Every captured address a moves to a + kMove: the callback answers base a + 0x12300 and offset
// 0x1_0000_0000, so the patched address is their sum.
constexpr uint64_t kMove = 0x100012300ull;
uint32_t translateCalls = 0;
uint32_t moveAll(const void*, HwlReplayAddress* a) {
    ++translateCalls;
    a->base += 0x12300;
    a->offset = 0x100000000ull;
    return 1;
}
// The window record handed to the rectangle callback, and the rectangle it writes.
const void* seenWindow = nullptr;
void fillScissor(const void* window, uint32_t* data) {
    seenWindow = window;
    const int32_t rect[4] = {16, 8, 100, 50};
    std::memcpy(data + 10, rect, sizeof rect);
}
void fillViewport(const void*, uint32_t* data) {
    const float rect[4] = {10.0f, 20.0f, 200.0f, 100.0f};
    std::memcpy(data + 6, rect, sizeof rect);
}
uint32_t keyOf(const void* record) { return *static_cast<const uint32_t*>(record); }

void* const kCallbacks[HWL_REPLAY_CALLBACKS] = {reinterpret_cast<void*>(moveAll), reinterpret_cast<void*>(fillScissor),
                                               reinterpret_cast<void*>(fillViewport), reinterpret_cast<void*>(keyOf)};

constexpr HwlReplayForm kX{0x6F, false}, kY{0x74, true};

// {queue, flip, x, y, width, height, display}
uint32_t walker[7] = {0, 0, 0, 0, 640, 480, 1};

std::vector<uint32_t> patched(std::vector<uint32_t> words, uint32_t reasons, const HwlReplayForm& form = kX) {
    hwlPatchCmdStream(form, walker, kCallbacks, words.data(), static_cast<uint32_t>(words.size()), reasons);
    return words;
}

uint32_t t3(uint32_t opcode, uint32_t body) { return pm4Type3Header(opcode, body); }

TEST(Replay, TranslatesTheAddressesOfEachPacketKind) {
    const uint32_t lo = 0x1000;
    // lo + 0x12300 and one more in the high byte; the high dword's other 24 bits are kept.
    const uint32_t loMoved = 0x13300, shiftedMoved = 0x1001123;  // (0x10_0000 + kMove) >> 8
    const struct {
        const char* what;
        std::vector<uint32_t> in, out;
    } cases[] = {
        {"MEM_WRITE", {t3(PM4_MEM_WRITE, 4), lo, 0xAB000000, 7, 0}, {t3(PM4_MEM_WRITE, 4), loMoved, 0xAB000001, 7, 0}},
        {"INDEX_BASE in full", {t3(PM4_INDEX_BASE, 2), lo, 5}, {t3(PM4_INDEX_BASE, 2), loMoved, 6}},
        {"EVENT_WRITE of one dword", {t3(PM4_EVENT_WRITE, 1), 0x16}, {t3(PM4_EVENT_WRITE, 1), 0x16}},
        {"EVENT_WRITE with an address", {t3(PM4_EVENT_WRITE, 3), 0x15, lo, 0}, {t3(PM4_EVENT_WRITE, 3), 0x15, loMoved, 1}},
        {"COPY_DW destination only", {t3(PM4_COPY_DW, 5), 2, 9, 9, lo, 0}, {t3(PM4_COPY_DW, 5), 2, 9, 9, loMoved, 1}},
        {"WAIT_REG_MEM on a register", {t3(PM4_WAIT_REG_MEM, 6), 3, lo, 0, 0, 1, 2}, {t3(PM4_WAIT_REG_MEM, 6), 3, lo, 0, 0, 1, 2}},
        {"CP_DMA", {t3(PM4_CP_DMA, 5), lo, 0x80000000, lo, 0, 64}, {t3(PM4_CP_DMA, 5), loMoved, 0x80000001, loMoved, 1, 64}},
        {"config 0x180", {t3(PM4_SET_CONFIG_REG, 3), 0x180, lo, lo}, {t3(PM4_SET_CONFIG_REG, 3), 0x180, loMoved, loMoved}},
        // 0x22 is address 0x2200: (0x2200 + 0x1_0001_2300) >> 8 = 0x100_0145.
        {"colour bases shifted", {t3(PM4_SET_CONTEXT_REG, 3), 0x10, lo, 0x22}, {t3(PM4_SET_CONTEXT_REG, 3), 0x10, shiftedMoved, 0x1000145}},
        {"context 0x8 not an address", {t3(PM4_SET_CONTEXT_REG, 2), 0x8, lo}, {t3(PM4_SET_CONTEXT_REG, 2), 0x8, lo}},
        {"short write becomes a no-op", {t3(PM4_MEM_WRITE_SHORT, 2), lo, 1}, {0xC0011000, lo, 1}},
        {"type 0 skipped", {pm4Type0Header(0x1844, 2), lo, lo}, {pm4Type0Header(0x1844, 2), lo, lo}},
    };
    for (const auto& k : cases) EXPECT_EQ(patched(k.in, HWL_REPLAY_TRANSLATE), k.out) << k.what;
    // Variant Y walks 0x74 as 0x69; variant X stops at 0x6F.
    const std::vector<uint32_t> alt = {t3(PM4_SET_CONTEXT_REG_ALT, 2), 0x3, lo};
    EXPECT_EQ(patched(alt, HWL_REPLAY_TRANSLATE, kY)[2], shiftedMoved);
    EXPECT_EQ(patched(alt, HWL_REPLAY_TRANSLATE, kX)[2], lo);
}

TEST(Replay, RemovedDrawsKeepTheStreamLength) {
    const std::vector<uint32_t> in = {t3(PM4_DRAW_INDEX_AUTO, 2), 3, 2, t3(PM4_DRAW_INDEX_IMMD, 5), 3, 1, 0, 0, 0,
                                      t3(PM4_EVENT_WRITE, 1), 0x16, t3(PM4_MEM_WRITE_SHORT, 2), 0, 1};
    const std::vector<uint32_t> out = patched(in, HWL_REPLAY_NO_DRAWS);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[0], 0xC0011000u);
    EXPECT_EQ(out[3], 0xC0041000u);
    EXPECT_EQ(out[9], in[9]);
    EXPECT_EQ(out[11], 0xC0011000u);
    EXPECT_EQ(std::vector<uint32_t>(out.begin() + 1, out.begin() + 3), std::vector<uint32_t>(in.begin() + 1, in.begin() + 3));
}

TEST(Replay, StreamsThatEndInsideAPacket) {
    // A type-0 packet claiming more values than the stream holds: the walk stops at the end.
    EXPECT_EQ(patched({pm4Type0Header(0x1000, 8), 1}, HWL_REPLAY_TRANSLATE), (std::vector<uint32_t>{pm4Type0Header(0x1000, 8), 1}));
    // A MEM_WRITE cut short is not handed to its handler, and nothing after it is walked.
    const std::vector<uint32_t> cut = {t3(PM4_MEM_WRITE, 4), 0x1000, 0};
    translateCalls = 0;
    EXPECT_EQ(patched(cut, HWL_REPLAY_TRANSLATE), cut);
    EXPECT_EQ(translateCalls, 0u);
}

TEST(Replay, TextureRegionTranslatesItsNamedWordsOnly) {
    // The texture form: marker no-op naming descriptor words 2 and 3, then the resource packet.
    std::vector<uint32_t> in = {0xC0041000, HWL_MARKER_TEXTURE, 0xDEADBEEF, 0, 2, 3, 0xC0076D00, 0, 0x11, 0x22,
                                0x1000, 0x2000, 0x55, 0x66, 0x80000000, t3(PM4_MEM_WRITE, 4), 0x1000, 0, 0, 0};
    std::vector<uint32_t> out = patched(in, HWL_REPLAY_TRANSLATE);
    EXPECT_EQ(out[10], static_cast<uint32_t>(((uint64_t{0x1000} << 8) + kMove) >> 8));
    EXPECT_EQ(out[11], static_cast<uint32_t>(((uint64_t{0x2000} << 8) + kMove) >> 8));
    EXPECT_EQ(out[9], 0x22u);
    EXPECT_EQ(out[16], 0x13300u) << "the walk goes on after the resource packet";
    // A position past the resource, or no resource packet after the no-op: the region is left alone.
    in[5] = 9;
    out = patched(in, HWL_REPLAY_TRANSLATE);
    EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + 15), std::vector<uint32_t>(in.begin(), in.begin() + 15));
    EXPECT_EQ(out[16], 0x13300u);
    const std::vector<uint32_t> lone = {0xC0041000, HWL_MARKER_TEXTURE, 0xDEADBEEF, 0, 2, 3, 0xC0076D00, 0, 1};
    EXPECT_EQ(patched(lone, HWL_REPLAY_TRANSLATE), lone) << "a resource packet cut short";
}

TEST(Replay, DmaStreams) {
    const std::vector<uint32_t> in = {DMA_PACKET_WRITE | 1, 0x1000, 0x00, 0xAA,
                                      DMA_PACKET_FENCE, 0x1000, 0x7700, 5,
                                      DMA_PACKET_COPY_TILED | 16, 0x10, 0, 0, 0, 0x1000, 0};
    EXPECT_EQ(patched(in, HWL_REPLAY_DMA), in) << "without 0x1 nothing changes";
    const std::vector<uint32_t> out = patched(in, HWL_REPLAY_DMA | HWL_REPLAY_TRANSLATE);
    EXPECT_EQ(out, (std::vector<uint32_t>{DMA_PACKET_WRITE | 1, 0x13300, 0x01, 0xAA, DMA_PACKET_FENCE, 0x13300, 0x7701, 5,
                                          DMA_PACKET_COPY_TILED | 16, static_cast<uint32_t>(((uint64_t{0x10} << 8) + kMove) >> 8),
                                          0, 0, 0, 0x13300, 1}));
    // Linear copies: variant X's wide layout; variant Y's narrow one with both high bytes in word 3.
    const std::vector<uint32_t> wide = {DMA_PACKET_COPY | 4, 0x1000, 0x2000, 0xFF00, 0xFF02};
    EXPECT_EQ(patched(wide, HWL_REPLAY_DMA | HWL_REPLAY_TRANSLATE),
              (std::vector<uint32_t>{DMA_PACKET_COPY | 4, 0x13300, 0x14300, 0xFF01, 0xFF03}));
    const std::vector<uint32_t> narrow = {DMA_PACKET_COPY | 4, 0x1000, 0x2000, 0xAB02CD00};
    EXPECT_EQ(patched(narrow, HWL_REPLAY_DMA | HWL_REPLAY_TRANSLATE, kY),
              (std::vector<uint32_t>{DMA_PACKET_COPY | 4, 0x13300, 0x14300, 0xAB03CD01}));
}

// Streams written by the setters and the binder on a variant X context.
class ReplayRegions : public Ixar3Test {
protected:
    void SetUp() override {
        Ixar3Test::SetUp();
        ASSERT_NE(startAndCreate(), nullptr);
        hwlIxar3AttachCmdBuf(context, tb.buf, nullptr, nullptr, nullptr);
        from = tb.used();
    }
    std::vector<uint32_t> written() const { return {tb.buf->begin + from, tb.buf->write}; }

    TestBuffer tb;
    size_t from = 0;
};

TEST_F(ReplayRegions, ScissorKeysPickTheLiveBlockAndDrawsTakeTheWindow) {
    uint8_t items[2][HWL_SCISSOR_ITEM_BYTES] = {};
    const int32_t rect[2][4] = {{0, 0, 10, 10}, {5, 5, 20, 20}};
    std::memcpy(items[0] + 40, rect[0], 16);
    std::memcpy(items[1] + 40, rect[1], 16);
    hwlSetScissors(context, 2, items);
    std::vector<uint32_t> s = written();
    s.insert(s.end(), {t3(PM4_DRAW_INDEX_AUTO, 2), 3, 2});
    const uint32_t n = s[2];
    ASSERT_EQ(n, HWL_SCISSOR_BLOCK_DWORDS);
    ASSERT_EQ(s[n], pm4Type3Header(PM4_NOP, n - 1)) << "block 1 hidden as written";

    // Display 1: block 0 hidden whole (n - 2), block 1 shows its register packet (0x16).
    std::vector<uint32_t> out = patched(s, HWL_REPLAY_KEYS);
    EXPECT_EQ(out[0] >> 16 & 0x3FFF, n - 2);
    EXPECT_EQ(out[n] >> 16 & 0x3FFF, 0x16u);

    // With 0x2 as well, the draw recomputes the live block's scissor from the window's rectangle.
    seenWindow = nullptr;
    out = patched(s, HWL_REPLAY_KEYS | HWL_REPLAY_DISPLAY);
    uint32_t tl, br;
    hwlPackScissorRect(16, 8, 100, 50, &tl, &br);
    EXPECT_EQ(out[n + HWL_SCISSOR_BLOCK_DWORDS - 2], tl);
    EXPECT_EQ(out[n + HWL_SCISSOR_BLOCK_DWORDS - 1], br);
    EXPECT_EQ(out[HWL_SCISSOR_BLOCK_DWORDS - 2], s[HWL_SCISSOR_BLOCK_DWORDS - 2]) << "block 0 was skipped";
    EXPECT_EQ(seenWindow, walker + 1);
}

TEST_F(ReplayRegions, FrameBufferBlocksAndTheFlagged293Value) {
    HwlFrameBufferFuncs f{};
    hwlIxar3FillFrameBufferFuncs(&f, nullptr);
    hwlIxar3TuneFrameBufferFuncs(&f);
    void* items[2 * HWL_FB_ITEM_RECORDS] = {};
    HwlFbTargetSet set{};
    set.count = 1;
    set.sampleCount = 1;
    set.targets[0].desc = HwlMemRef{0, 0, 0x100000, 0, 0, 0};
    set.targets[0].pitch = set.targets[0].height = 64;
    for (uint32_t i = 0; i < 2; ++i) {
        items[5 * i] = f.hwlFbCreateRecordB();
        items[5 * i + 1] = f.hwlFbCreate();
        items[5 * i + 2] = f.hwlFbCreateRecordC();
        f.hwlFbDescribeColorTargets(context, &set, items[5 * i + 1]);
    }
    f.hwlFbBind(context, 2, items, 0);
    std::vector<uint32_t> s = written();
    const uint32_t n = s[2];
    ASSERT_EQ(s[n + 1], HWL_MARKER_FB_BLOCK);

    std::vector<uint32_t> out = patched(s, HWL_REPLAY_KEYS | HWL_REPLAY_FLAG_293);
    EXPECT_EQ(out[0], ((n - 2) << 16) | 0xC0001000u);
    EXPECT_EQ(out[n], 0xC0021000u);
    // The 0x293 value of block 1 (now live) has bit 1 set; block 0's, now hidden, was not walked.
    for (uint32_t block = 0; block < 2; ++block) {
        const uint32_t at = block * n;
        for (uint32_t i = at; i + 3 < at + n; ++i)
            if (s[i] == HWL_MARKER_FB_293) {
                EXPECT_EQ(s[i + 5] & 2, 0u);
                EXPECT_EQ(out[i + 5] & 2, block == 1 ? 2u : 0u) << block;
            }
    }
    for (uint32_t i = 0; i < 2 * HWL_FB_ITEM_RECORDS; ++i) std::free(items[i]);
}

TEST_F(ReplayRegions, ViewportAndGuardBandAreRedoneAtTheDraw) {
    uint8_t item[HWL_VIEWPORT_ITEM_BYTES] = {};
    const float rect[6] = {0.0f, 0.0f, 64.0f, 64.0f, 0.0f, 1.0f};
    std::memcpy(item + 24, rect, sizeof rect);
    uint32_t guard[3] = {1, hwlFloatBits(4096.0f), hwlFloatBits(4096.0f)};
    hwlSetViewports(context, 1, item, guard);
    std::vector<uint32_t> s = written();
    s.insert(s.end(), {t3(PM4_DRAW_INDEX_AUTO, 2), 3, 2});
    const std::vector<uint32_t> out = patched(s, HWL_REPLAY_DISPLAY);
    // Viewport block: the 0x10F run starts 19 dwords in. Rectangle (10, 20, 200, 100): scales are half
    // the extent, offsets the centre.
    const float want[4] = {100.0f, 110.0f, 50.0f, 70.0f};
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(hwlBitsFloat(out[19 + k]), want[k]) << k;
    EXPECT_EQ(out[23], s[23]) << "depth scale kept";
    // Guard block after it: the 0x303 run 7 dwords in becomes 1.0 four times (its enable word is 1).
    const uint32_t g = HWL_VIEWPORT_BLOCK_DWORDS;
    ASSERT_EQ(s[g + 1], HWL_MARKER_GUARD_BAND);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(out[g + 7 + k], 0x3F800000u) << k;
}

TEST_F(ReplayRegions, DisplayUpdateRegionsAreHidden) {
    const HwlMemRef surface{3, 0, 0x80000000ull, 0, 0, 0};
    hwlSyncForms[SYNC_FORM_X].displayUpdateB(context, &surface, 0, 1, 0);
    const std::vector<uint32_t> s = written();
    uint32_t at = 0;
    while (at < s.size() && !(s[at + 1] == HWL_MARKER_DISPLAY_UPDATE && pm4Opcode(s[at]) == PM4_NOP)) ++at;
    ASSERT_LT(at, s.size());
    const uint32_t n = s[at + 2];
    const std::vector<uint32_t> out = patched(s, HWL_REPLAY_DISPLAY);
    EXPECT_EQ(out[at], ((n - 2) << 16) | 0xC0001000u);
    EXPECT_EQ(std::vector<uint32_t>(out.begin() + at + 1, out.end()), std::vector<uint32_t>(s.begin() + at + 1, s.end()));
}

TEST_F(ReplayRegions, GraphicsServiceCallbacksSeeTheWalkersWindowAndDisplay) {
    // Scissor items as rectangle records: origin and last values 0, active, rectangle (5, 5, 20, 20).
    gsRectRecord items[2] = {};
    for (gsRectRecord& r : items) {
        r.x = r.y = 5;
        r.width = r.height = 20;
        r.active = 1;
    }
    static_assert(sizeof(gsRectRecord) == HWL_SCISSOR_ITEM_BYTES, "a scissor item is a rectangle record");
    hwlSetScissors(context, 2, items);
    std::vector<uint32_t> s = written();
    s.insert(s.end(), {t3(PM4_DRAW_INDEX_AUTO, 2), 3, 2});
    const uint32_t n = s[2];
    gsWalkerRecord walker{nullptr, 0, {100, 50, 640, 480}, 1};
    hwlPatchCmdStream(kX, &walker, gsRepatchCallbacks, s.data(), static_cast<uint32_t>(s.size()),
                      HWL_REPLAY_KEYS | HWL_REPLAY_DISPLAY);
    EXPECT_EQ(s[0] >> 16 & 0x3FFF, n - 2);
    EXPECT_EQ(s[n] >> 16 & 0x3FFF, 0x16u) << "display 1's block is live";
    // The window moved by (100, 50): the rectangle becomes (105, 55, 20, 20).
    uint32_t tl, br;
    hwlPackScissorRect(105, 55, 20, 20, &tl, &br);
    EXPECT_EQ(s[n + HWL_SCISSOR_BLOCK_DWORDS - 2], tl);
    EXPECT_EQ(s[n + HWL_SCISSOR_BLOCK_DWORDS - 1], br);
}

}  // namespace
