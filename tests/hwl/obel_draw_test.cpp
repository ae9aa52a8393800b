// OBEL-class draw packets: the auto and indexed draws of the three pairs, the fetch-address and skip
// arithmetic of the index buffer, the shortened runs near the buffer's limit, and the refusals.
#include <gtest/gtest.h>

#include "hwl/func_table.h"
#include "hwl/obel/draw.h"
#include "obel_render_state_fixture.h"

namespace {

// Tests call Mark, issue a draw and compare the dwords or relocations that it added. Most set the
// device mask to 1 first, which fixes the top byte of the predicate word at 0x01.
class ObelDrawTest : public ObelRenderStateTest {
protected:
    // Takes the indexed draw as a pointer so that the three variants share one call form. The
    // result is the number of draws written, which can be less than n.
    uint32_t Indexed(uint32_t (*draw)(HwlContext*, const HwlMemRef*, uint64_t, uint32_t, uint32_t, uint32_t,
                                      const uint32_t*, const uint32_t*, uint32_t, uint32_t),
                     const HwlMemRef& ib, uint32_t primitive, uint32_t indexSize, uint32_t n, const uint32_t* counts,
                     const uint32_t* offsets, uint64_t extra = 0) {
        return draw(context_, &ib, extra, primitive, indexSize, n, counts, offsets, 0, 0);
    }
};

TEST_F(ObelDrawTest, AutoDrawOfThreeVerticesOnDeviceMaskOne) {
    c_->deviceMask = 1;
    Mark();
    hwlObelDrawAuto(context_, 4, 3, 0, 0);
    // The low 24 bits of the second word count the dwords under the predicate, here 2. The last
    // word is 3 << 16 | 1 << 5 | 4, the vertex count, the auto-draw bit and the primitive code.
    EXPECT_EQ(Emitted(), (Words{0xC0002000, 0x01000002, 0xC0003400, 0x00030024}));
}

TEST_F(ObelDrawTest, PrimitiveCodesAndTheRestoreOfPrimitiveTypeZero) {
    // Service-layer type -> hardware code, as the primitive table gives them.
    const uint32_t codes[11] = {1, 2, 12, 3, 4, 6, 5, 13, 14, 15, 7};
    // A value that is easy to recognise, so the extra write for primitive type 0 can be seen to
    // come from the shadow.
    Shadow(0x10A2) = 0x55;
    for (uint32_t p = 0; p < 11; ++p) {
        SCOPED_TRACE(p);
        Mark();
        hwlObelDrawAuto(context_, p, 7, 0, 0);
        const Words w = Emitted();
        // Type 0 puts one register write, two dwords, ahead of the four dwords of the draw.
        const size_t lead = p == 0 ? 2 : 0;
        ASSERT_EQ(w.size(), 4 + lead);
        if (p == 0) {
            // A single-register write has a header equal to the register number, so 0x10A2 is the
            // header and 0x55 the value.
            EXPECT_EQ((Words{w[0], w[1]}), (Words{0x10A2, 0x55}));
        }
        EXPECT_EQ(w[lead + 3], 7u << 16 | 1u << 5 | codes[p]);
    }
    // An unknown primitive type writes nothing, as does an indexed draw of it or of no draws.
    Mark();
    hwlObelDrawAuto(context_, 11, 3, 0, 0);
    const HwlMemRef ib = obelRef(7, 0, 0);
    const uint32_t count = 3, offset = 0;
    EXPECT_EQ(Indexed(hwlObelDrawIndexed, ib, 11, 0, 1, &count, &offset), 0u);
    EXPECT_EQ(Indexed(hwlObelDrawIndexed, ib, 4, 0, 0, &count, &offset), 0u);
    EXPECT_TRUE(Emitted().empty());
}

TEST_F(ObelDrawTest, IndexedDrawFetchAddressSkipAndCount) {
    c_->deviceMask = 1;
    struct Case {
        uint64_t base, offset;
        uint32_t extra, byteOffset, indexSize, count;
        uint32_t control, address, dwords;
    } cases[] = {
        // e = 36: skip (36 >> 2) & 7 = 1, address 36 with bits 2-4 cleared = 32, (5 + 1) / 2 + 0 + 1 = 4.
        {0, 0, 0, 36, 0, 5, 0x80010810, 32, 4},
        // e = 2: bit 1 of e adds a dword and stays in the address; skip 0.
        {0, 0, 0, 2, 0, 4, 0x80000810, 2, 2 + 1},
        // 32-bit indices: e = 0x1000 + 8 + 20 = 0x101C, skip 7, address 0x40 + 0x1000, 6 + 0 + 7.
        {0x1000, 0x40, 8, 20, 2, 6, 0x80070810, 0x1040, 13},
    };
    // The element address e is base + extra + byteOffset. The reference's offset is added only
    // after bits 2-4 are cleared, so it does not affect the skip: in the last case 0x101C becomes
    // 0x1000, and 0x40 is then added.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.byteOffset);
        const HwlMemRef ib = obelRef(9, k.base, k.offset);
        Mark();
        ASSERT_EQ(Indexed(hwlObelDrawIndexed, ib, 4, k.indexSize, 1, &k.count, &k.byteOffset, k.extra), 1u);
        // Bit 11 marks 32-bit indices, so the last case has 6 << 16 | 0x800 | 0x14 = 0x60814 as
        // its draw word.
        const uint32_t wide = k.indexSize == 2 ? 1u << 11 : 0;
        // The predicate covers six dwords: two for the draw packet and four for the index-buffer
        // packet, whose control word holds the skip from bit 16 up.
        EXPECT_EQ(Emitted(), (Words{0xC0002000, 0x01000006, 0xC0003600, k.count << 16 | wide | 0x14, 0xC0023300,
                                    k.control, k.address, k.dwords}));
        const std::vector<HwlReloc> r = Relocs();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].kindWord, 0x12000400u);
        EXPECT_EQ(r[0].allocation, 9u);
        EXPECT_EQ(r[0].allocOffset, k.address);
        // The address is dword 6 counted from the mark, and that is the dword the relocation must
        // patch.
        EXPECT_EQ(r[0].patchOffset, PatchOffsetOf(6));
    }
}

TEST_F(ObelDrawTest, ManyDrawsShortenedToTheRoomLeft) {
    const HwlMemRef ib = obelRef(3, 0, 0);
    const uint32_t counts[5] = {3, 3, 3, 3, 3}, offsets[5] = {0, 8, 16, 24, 32};
    // Leave 13 dwords before the limit: 13 / 6 + 1 = 3 draws.
    buf_->write = buf_->limit - 13;
    Mark();
    // Three of the five draws are written, so a caller has to use the result to know that two are
    // left.
    EXPECT_EQ(Indexed(hwlObelDrawIndexed, ib, 4, 0, 5, counts, offsets), 3u);
    ASSERT_EQ(Submissions(), 1u) << "the run passed the limit, so the close submits";
    const Words& w = submitted_.back();
    ASSERT_EQ(w.size(), 2u + 3 * 6);
    // The predicate count must match the shortened run, 3 * 6 = 18, and not the five draws asked
    // for.
    EXPECT_EQ(w[1] & 0xFFFFFF, 18u);
    // No dword left: one draw. Two relocation entries left: three draws.
    buf_->write = buf_->limit;
    Mark();
    EXPECT_EQ(Indexed(hwlObelDrawIndexed, ib, 4, 0, 5, counts, offsets), 1u);
    // Relocation space limits the run in the same way. Each draw here needs one entry, so 2 + 1 =
    // 3 draws are allowed.
    buf_->relocWrite = buf_->relocLimit - 2;
    Mark();
    EXPECT_EQ(Indexed(hwlObelDrawIndexed, ib, 4, 0, 5, counts, offsets), 3u);
}

TEST_F(ObelDrawTest, EarlyRevisionPairRewrites82CBeforeEveryDraw) {
    Start(9);
    c_->deviceMask = 1;
    Shadow(0x82C) = 0x43F;
    // Allocation handle 0 means that no relocation entry is written for the index buffer.
    const HwlMemRef ib = obelRef(0, 0, 0);
    const uint32_t counts[2] = {4, 4}, offsets[2] = {0, 0};
    Mark();
    ASSERT_EQ(Indexed(hwlObelDrawIndexedB, ib, 4, 0, 2, counts, offsets), 2u);
    const Words w = Emitted();
    // Eight dwords per draw under one predicate.
    ASSERT_EQ(w.size(), 2u + 16);
    // 0x10 is 16 dwords: two draws, each a two-dword write of 0x82C followed by the usual six.
    EXPECT_EQ(w[1], 0x01000010u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(w[2 + 8 * i], 0x82Cu);
        EXPECT_EQ(w[3 + 8 * i], 0x43Fu);
        EXPECT_EQ(w[4 + 8 * i], 0xC0003600u);
    }
    EXPECT_TRUE(Relocs().empty()) << "no allocation handle, no relocation";
    Mark();
    hwlObelDrawAutoB(context_, 4, 3, 0, 0);
    // In the auto draw the 0x82C write comes before the predicate, so the predicate counts only
    // the two dwords of the draw. In the indexed draw the writes are inside it.
    EXPECT_EQ(Emitted(), (Words{0x82C, 0x43F, 0xC0002000, 0x01000002, 0xC0003400, 0x00030024}));
}

TEST_F(ObelDrawTest, ChipType12GatesRegister1185AroundTheDraws) {
    Start(12);
    c_->deviceMask = 1;
    // Cleared explicitly so that the first draw shows the plain four-dword form.
    c_->pixelControl = 0;
    Mark();
    hwlObelDrawAutoC(context_, 4, 3, 0, 0);
    EXPECT_EQ(Emitted().size(), 4u) << "without bit 7 of the pixel-program word nothing is added";
    c_->pixelControl = 1u << 7;
    Mark();
    hwlObelDrawAutoC(context_, 4, 3, 0, 0);
    // The register is set to 0 before the draw and to 3 after it. Both writes are outside the
    // predicate, whose count stays 2.
    EXPECT_EQ(Emitted(), (Words{0x1185, 0, 0xC0002000, 0x01000002, 0xC0003400, 0x00030024, 0x1185, 3}));
    const HwlMemRef ib = obelRef(0, 0, 0);
    const uint32_t count = 3, offset = 0;
    Shadow(0x10A2) = 0x77;
    Mark();
    ASSERT_EQ(Indexed(hwlObelDrawIndexedC, ib, 0, 0, 1, &count, &offset), 1u);
    const Words w = Emitted();
    ASSERT_EQ(w.size(), 4u + 8 + 2);
    // With primitive type 0 as well, the 0x1185 write comes first and the 0x10A2 restore second.
    // The eight draw dwords follow, so the closing write is at index 12.
    EXPECT_EQ((Words{w[0], w[1], w[2], w[3]}), (Words{0x1185, 0, 0x10A2, 0x77}));
    EXPECT_EQ((Words{w[12], w[13]}), (Words{0x1185, 3}));
}

TEST(ObelDrawFill, PairChosenByChipTypeAndRevision) {
    // Chip types 9, 10 and 11 are tested on both sides of their revision limit: the B pair is used
    // up to revisions 11, 3 and 6, and the plain pair from 12, 4 and 7.
    struct Case {
        uint32_t chip, revision;
        void (*autoDraw)(HwlContext*, uint32_t, uint32_t, uint32_t, uint32_t);
    } cases[] = {
        {0, 0, hwlObelDrawAuto},    {8, 0, hwlObelDrawAuto},    {9, 11, hwlObelDrawAutoB}, {9, 12, hwlObelDrawAuto},
        {10, 3, hwlObelDrawAutoB},  {10, 4, hwlObelDrawAuto},   {11, 6, hwlObelDrawAutoB}, {11, 7, hwlObelDrawAuto},
        {12, 0, hwlObelDrawAutoC},  {14, 0, hwlObelDrawAuto},   {15, 0, hwlObelDrawAuto},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.chip << "/" << k.revision);
        HwlDrawFuncs t{};
        hwlObelFillDrawPair(&t, k.chip, k.revision);
        EXPECT_EQ(t.hwlDrawAuto, k.autoDraw);
        // The expected indexed function follows from the auto one, so a table that mixed two pairs
        // would fail.
        const auto indexed = k.autoDraw == hwlObelDrawAutoB   ? hwlObelDrawIndexedB
                             : k.autoDraw == hwlObelDrawAutoC ? hwlObelDrawIndexedC
                                                              : hwlObelDrawIndexed;
        EXPECT_EQ(t.hwlDrawIndexed, indexed);
    }
}

}  // namespace
