// Occlusion-query entries on a variant X context (four back ends) and the 0x34A/0x34B setter: packets,
// processor-side results and the bits a write keeps.
#include <cstring>

#include "hwl/ixar/frame_buffer.h"
#include "hwl/ixar/queries.h"
#include "hwl/ixar/surface_entries.h"
#include "hwl/shared_routines.h"
#include "render_state_fixture.h"

namespace {

class Queries : public RenderStateTest {
protected:
    void SetUp() override {
        RenderStateTest::SetUp();
        memory.allocation = 7;
        memory.base = 0x100000;
        query = hwlQueryCreate(&memory, block);
        ASSERT_NE(query, nullptr);
    }
    void TearDown() override {
        hwlFreeBlock(query);
        RenderStateTest::TearDown();
    }
    void putPair(uint32_t slot, uint32_t backEnd, uint64_t begin, uint64_t end) {
        uint8_t* p = block + slot * HWL_QUERY_SLOT_BYTES + backEnd * HWL_QUERY_PAIR_BYTES;
        std::memcpy(p, &begin, 8);
        std::memcpy(p + 8, &end, 8);
    }
    HwlMemRef memory{};
    alignas(8) uint8_t block[1024] = {};
    void* query = nullptr;
};

TEST_F(Queries, BeginWithoutTargetsWritesOnlyThePredicatedEvent) {
    hwlQueryBegin(context, query, 2, 0, nullptr);
    const Pm4Stream s = since();
    // Slot 2 begins at 0x100000 + 2 x 128 = 0x100100.
    ASSERT_EQ(s.packets.size(), 2u) << s.text();
    EXPECT_EQ(s.packets[0].body[0], 15u << 24 | 4) << "device mask 15, covering four dwords";
    const Pm4Packet& e = s.packets[1];
    EXPECT_EQ(e.header, 0xC0024600u);
    EXPECT_EQ(e.body, (std::vector<uint32_t>{0x115, 0x100100, 0}));
    ASSERT_FALSE(e.relocs.empty());
    EXPECT_EQ(e.relocs[0].entry.kindWord, 0x3F000C00u | 0x1000u) << "wide buffer: bit 12 and a high entry";
    EXPECT_EQ(e.relocs[0].entry.allocOffset, 2u * 128);
    const auto* q = static_cast<const HwlQueryRecord*>(query);
    EXPECT_EQ(q->slot, 2u);
    EXPECT_EQ(q->ended, 0u);

    mark();
    hwlQueryEnd(context, query, 0, nullptr);
    EXPECT_EQ(since().find(PM4_EVENT_WRITE)->body[1], 0x100108u) << "the end counts at +8 of each pair";
    EXPECT_EQ(q->ended, 1u);
}

TEST_F(Queries, TargetsCountBetweenBeginAndEnd) {
    auto* depth = static_cast<HwlFbRecordB*>(hwlFbCreateRecordB());
    ASSERT_NE(depth, nullptr);
    depth->word343 = 0x12;
    void* const targets[1] = {depth};
    hwlQueryBegin(context, query, 0, 1, targets);
    Pm4Stream s = since();
    const Pm4Packet* nop = s.find(PM4_NOP);
    ASSERT_NE(nop, nullptr) << s.text();
    EXPECT_EQ(nop->header, 0xC0021000u);
    EXPECT_EQ(nop->body, (std::vector<uint32_t>{0x1337F00D, 4, 0}));
    uint32_t v = 0;
    ASSERT_TRUE(s.lastValue(0xA343, &v));
    EXPECT_EQ(v, 0x8012u);
    EXPECT_EQ(depth->word343, 0x8012u) << "the new word is kept in the record";
    mark();
    hwlQueryEnd(context, query, 1, targets);
    s = since();
    EXPECT_LT(s.find(PM4_EVENT_WRITE)->offset, s.find(PM4_NOP)->offset) << "the end event comes first";
    ASSERT_TRUE(s.lastValue(0xA343, &v));
    EXPECT_EQ(v, 0x12u);
    hwlFreeBlock(depth);
}

TEST_F(Queries, ResultSumsTheBackEndsModulo64Bits) {
    // Four back ends of variant X. Slot 1: 100 - 40 each, 240 in all; slot 3: a counter that wrapped
    // (begin 2^64 - 10, end 5 gives 15) plus 1, 2, 3.
    std::memset(block, 0xAB, sizeof block);  // pairs past the fourth must not count
    for (uint32_t k = 0; k < 4; ++k) putPair(1, k, 40, 100);
    putPair(3, 0, ~uint64_t{0} - 9, 5);
    putPair(3, 1, 0, 1);
    putPair(3, 2, 10, 12);
    putPair(3, 3, 7, 10);
    EXPECT_EQ(hwlQueryGetResult(context, query, 1), 240u);
    EXPECT_EQ(hwlQueryGetResult(context, query, 3), 15u + 1 + 2 + 3);

    hwlQueryBegin(context, query, 1, 0, nullptr);  // clears the four pairs of slot 1 only
    EXPECT_EQ(hwlQueryGetResult(context, query, 1), 0u);
    EXPECT_EQ(block[128 + 64], 0xABu);
}

TEST_F(Queries, Sizes) {
    uint32_t size = 0, alignment = 0, a = 9, b = 9;
    EXPECT_EQ(hwlQueryGetResultSize(context, 8, &size, &alignment), 1024u);
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(alignment, 8u);
    EXPECT_EQ(hwlSyncGetBufferSize(context, 1020, &size, &alignment, &a, &b), 16320u);
    EXPECT_EQ(alignment, 16u);
    EXPECT_EQ(a, 16u);
    EXPECT_EQ(b, 0u);
}

using ClearWord = RenderStateTest;

TEST_F(ClearWord, FieldsReplaceTheirBitsAndKeepTheRest) {
    // All ones before: the kept bits are 3 and 20-23 and 25-31, i.e. 0xFEF00008. Low 5, middle 0x12,
    // high 0x34, enable: 0xFEF00008 | 5 | 0x12 << 4 | 0x34 << 12 | 1 << 24 = 0xFFF3412D.
    hwlWriteShadowedContextReg(context, 0x34A, 0xFFFFFFFF);
    hwlWriteShadowedContextReg(context, 0x34B, 0xFFFFFFFF);
    mark();
    hwlSetCtxReg34A(context, 0, 1, 5, 0x12, 0x34);
    hwlSetCtxReg34A(context, 1, 0, 0, 0, 0);
    hwlSetCtxReg34A(context, 2, 1, 7, 0xFF, 0xFF);  // another kind writes nothing
    EXPECT_EQ(writes(), (Writes{"0xA34A=0xFFF3412D", "0xA34B=0xFEF00008"}));
    EXPECT_EQ(ctx(0x34A), 0xFFF3412Du);
}

}  // namespace
