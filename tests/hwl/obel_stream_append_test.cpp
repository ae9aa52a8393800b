// OBEL-class prepared-stream append: marked groups by index (with a full and a partial marker list),
// dropped display groups, draws turned into NOPs, address translation per register and packet, target
// nodes, and the scissor, viewport and guard-band recomputation at a draw.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "hwl/obel/fill.h"
#include "hwl/obel/render_setters.h"
#include "hwl/obel/stream_append.h"
#include "obel_fixture.h"

namespace {

using Words = std::vector<uint32_t>;

// The caller's side: a translate that moves every address up by 0x01000000 (and records what it was
// asked), a scissor and a viewport source that install the test's rectangles, and the current index.
struct Caller {
    uint32_t index = 0;
    int32_t scissor[4] = {0, 0, 0, 0};
    float viewport[4] = {0, 0, 0, 0};
    std::vector<std::pair<uint32_t, uint32_t>> asked;  // (old value, size)

    static uint32_t Translate(void* arg, HwlMemRef* r) {
        auto* self = static_cast<Caller*>(arg);
        self->asked.emplace_back(static_cast<uint32_t>(r->base), static_cast<uint32_t>(r->offset));
        r->base += 0x01000000;
        return 1;
    }
    static void Scissor(void* arg, uint32_t* item) { std::memcpy(item + 10, static_cast<Caller*>(arg)->scissor, 16); }
    static void Viewport(void* arg, uint32_t* item) {
        item[6] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(static_cast<Caller*>(arg)->viewport));
    }
    static uint32_t Index(void* arg) { return static_cast<Caller*>(arg)->index; }
};
void* const kCallbacks[OBEL_APPEND_CB_COUNT] = {
    reinterpret_cast<void*>(&Caller::Translate), reinterpret_cast<void*>(&Caller::Scissor),
    reinterpret_cast<void*>(&Caller::Viewport), reinterpret_cast<void*>(&Caller::Index)};

constexpr uint32_t kDrawAuto = 0xC0003400;

class ObelAppend : public ObelEntryTest {
protected:
    void SetUp() override { Open(0); }
    void Append(uint32_t mode) { hwlObelAppendCmdStream(&caller_, context_, kCallbacks, buf_, mode); }
    void Put(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) *buf_->write++ = w;
    }
    // Two scissor items through the setter: item i's rectangle is rects[i].
    void TwoScissors(const int32_t (*rects)[4]) {
        uint32_t items[2][20] = {};
        for (int i = 0; i < 2; ++i) std::memcpy(items[i] + 10, rects[i], 16);
        hwlObelSetScissors(context_, 2, items);
    }
    Caller caller_;
};

// (-10, -10, 100, 50) at offset 1440: 1440 << 13 | 1440 and 1479 << 13 | 1529; (5, 6, 10, 10):
// 1446 << 13 | 1445 and 1455 << 13 | 1454.
constexpr int32_t kRects[2][4] = {{5, 6, 10, 10}, {-10, -10, 100, 50}};
constexpr uint32_t kItem0[2] = {0xB4C5A5, 0xB5E5AE}, kItem1[2] = {0xB405A0, 0xB8E5F9};

TEST_F(ObelAppend, MarkedGroupsSwapByIndex) {
    TwoScissors(kRects);
    // Per item 27 dwords: the NOP (3 + 20 body words) and the 0x10F8 pair; item 0 live, item 1 skipped.
    const uint32_t nop0 = 0, nop1 = 27;
    Words w = Emitted();
    ASSERT_EQ(w.size(), 54u);
    EXPECT_EQ(w[nop0], 0xC0161000u);
    EXPECT_EQ(w[nop1], 0xC0191000u);
    EXPECT_EQ(w[nop1 + 2], 27u);
    caller_.index = 1;
    Append(OBEL_APPEND_BY_INDEX);
    w = Emitted();
    EXPECT_EQ(w[nop0], 0xC0191000u) << "index 0 does not match: the NOP covers the whole group";
    EXPECT_EQ(w[nop1], 0xC0161000u) << "index 1 matches: the NOP covers only itself";
    EXPECT_EQ(Words(w.begin() + nop1 + 25, w.end()), (Words{kItem1[0], kItem1[1]}));
    caller_.index = 0;
    Append(OBEL_APPEND_BY_INDEX);
    EXPECT_EQ(Emitted()[nop0], 0xC0161000u);
    EXPECT_EQ(Emitted()[nop1], 0xC0191000u);
}

TEST_F(ObelAppend, AFullMarkerListWalksTheRestOfTheStream) {
    TwoScissors(kRects);
    const uint32_t recorded = buf_->obelWords[2];
    ASSERT_EQ(recorded, 4u) << "each placeholder records itself and the write after it";
    // A third group that the list did not record, after the list was declared full.
    buf_->obelWords[1] = recorded;
    const size_t nop2 = Emitted().size();
    TwoScissors(kRects);
    caller_.index = 1;
    Append(OBEL_APPEND_BY_INDEX);
    EXPECT_EQ(Emitted()[nop2], 0xC0191000u) << "unrecorded group 0 was reached by the walk";
    // The same with room in the list: only the recorded groups change.
    buf_->obelWords[1] = OBEL_MARKER_CAPACITY;
    buf_->obelWords[2] = recorded;
    caller_.index = 0;
    Append(OBEL_APPEND_BY_INDEX);
    EXPECT_EQ(Emitted()[0], 0xC0161000u);
    EXPECT_EQ(Emitted()[nop2], 0xC0191000u) << "not recorded, not visited";
}

TEST_F(ObelAppend, DrawsBecomeNopsOfTheSameLength) {
    Put({0xC0023300, 0x30001, 0x40000000, 6, kDrawAuto, 0x13, 0xC0003600, 0x24});
    Append(OBEL_APPEND_DRAWS_TO_NOPS);
    EXPECT_EQ(Emitted(), (Words{0xC0021000, 0x30001, 0x40000000, 6, 0xC0001000, 0x13, 0xC0001000, 0x24}));
    EXPECT_TRUE(caller_.asked.empty());
}

TEST_F(ObelAppend, AddressesMoveRegisterByRegister) {
    c_->pipeClass = 6;
    Put({obelType0Header(0x501, 1), 0x20000000,
         obelType0Header(0x832, 3), 0x30000003, 0x30000102, 0x77,      // 0x834 is not an address
         obelType0Header(0x1150, 1, true) + (1 << 16), 0x5000001F, 0x6000001E,  // one register: both words
         obelType0Header(0x13D7, 1), 0x70000001,
         obelType0Header(0x13ED, 1), 1,                                   // kind 0 shifts by p + 5
         obelType0Header(0x13C8, 1), 0x01000005,                          // address (w >> 5) << 11
         obelType0Header(0x13A0, 1), 0x1F,                                // kind 5 below 32: left alone
         0xC0012300, 0x08000000, 2,                                       // the wait
         0xC0023300, 0x50001, 0x40000000, 6});                            // index buffer, skip 5
    Append(OBEL_APPEND_RELOCATE);
    const Words w = Emitted();
    EXPECT_EQ(w[1], 0x21000000u);
    EXPECT_EQ(w[3], 0x31000003u) << "low 2 bits kept";
    EXPECT_EQ(w[4], 0x31000102u);
    EXPECT_EQ(w[5], 0x77u);
    EXPECT_EQ(w[7], 0x5100001Fu) << "low 5 bits kept";
    EXPECT_EQ(w[8], 0x6100001Eu);
    EXPECT_EQ(w[10], 0x71000001u);
    // Node kind 0: address = (0x1000005 >> 5) << 11 = 0x40000000; moved to 0x41000000: >> 11 << 5 | 5.
    EXPECT_EQ(w[14], (0x41000000u >> 11) << 5 | 5);
    EXPECT_EQ(w[16], 0x1Fu);
    EXPECT_EQ(w[18], 0x09000000u);
    // Index buffer: old value 0x40000000 with 4 x 5 bytes; v = 0x41000014: bits 2-4 of v (5) into bits
    // 16-18 of body word 0, v with them cleared into body word 1.
    EXPECT_EQ(w[21], 0x50001u);
    EXPECT_EQ(w[22], 0x41000000u);
    const auto& asked = caller_.asked;
    ASSERT_EQ(asked.size(), 9u);
    EXPECT_EQ(asked[7], std::make_pair(0x40000000u, 0u)) << "the node, at the draw";
    EXPECT_EQ(asked[8], std::make_pair(0x40000000u, 20u));
}

TEST_F(ObelAppend, RecomputeAtADrawAndDropDisplayGroups) {
    // Display group of the first display update: dropped (count field = length 8 - 2).
    HwlMemRef surface = obelRef(3, 0x30000000, 0);
    hwlObelEmitDisplayUpdateB(context_, &surface, 0, 1, 0);
    TwoScissors(kRects);
    uint32_t viewportItem[13] = {};
    float recorded[4] = {0, 0, 8, 8};
    viewportItem[6] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(recorded));
    viewportItem[11] = 0x3F800000;  // far 1.0
    uint32_t guardBand = 1;
    const size_t viewportAt = Emitted().size() + 18;
    hwlObelSetViewports(context_, 1, viewportItem, &guardBand);
    Put({kDrawAuto, 0x13});
    caller_.scissor[0] = 5;  // (5, 6, 10, 10): item 0's words
    caller_.scissor[1] = 6;
    caller_.scissor[2] = caller_.scissor[3] = 10;
    const float vp[4] = {10, 20, 100, 50};
    std::memcpy(caller_.viewport, vp, sizeof vp);
    // Item 0's scissor write is in force and was recorded; make it stale first.
    const size_t scissorAt = 8 + 25;
    buf_->begin[mark_ - buf_->begin + scissorAt] = 0;
    Append(OBEL_APPEND_RECOMPUTE);
    const Words w = Emitted();
    EXPECT_EQ(w[0], 0xC0061000u);
    EXPECT_EQ(w[scissorAt], kItem0[0]);
    EXPECT_EQ(w[scissorAt + 1], kItem0[1]);
    // Scale half the extent, offset the centre: 50, 60, 25, 45.
    EXPECT_EQ(w[viewportAt], std::bit_cast<uint32_t>(50.0f));
    EXPECT_EQ(w[viewportAt + 1], std::bit_cast<uint32_t>(60.0f));
    EXPECT_EQ(w[viewportAt + 2], std::bit_cast<uint32_t>(25.0f));
    EXPECT_EQ(w[viewportAt + 3], std::bit_cast<uint32_t>(45.0f));
    EXPECT_TRUE(caller_.asked.empty());
}

TEST_F(ObelAppend, ADamagedStreamStopsTheWalk) {
    decodeAtEnd_ = false;
    // A type-0 header whose count runs past the end, and a NOP whose group length does.
    Put({0xC0021000, 0x1337F00D, 0x7FFF, 0, obelType0Header(0x501, 200), 0x20000000});
    caller_.index = 1;
    Append(OBEL_APPEND_BY_INDEX | OBEL_APPEND_RELOCATE);
    EXPECT_EQ(Emitted()[5], 0x20000000u) << "nothing translated";
    Append(OBEL_APPEND_RELOCATE);
    EXPECT_EQ(Emitted()[5], 0x20000000u);
}

TEST(ObelNodeList, FreesEveryNodeAndClearsTheList) {
    auto* a = static_cast<ObelNode*>(std::malloc(sizeof(ObelNode)));
    auto* b = static_cast<ObelNode*>(std::malloc(sizeof(ObelNode)));
    ASSERT_TRUE(a && b);
    *a = {0, 1, b};
    *b = {1, 2, reinterpret_cast<ObelNode*>(1)};
    ObelNodeList list{a, 2};
    hwlObelFreeNodeList(&list);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.count, 0u);
}

}  // namespace
