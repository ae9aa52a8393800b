// OBEL-class fetch programs, index bounds and vertex buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "hwl/func_table.h"
#include "hwl/obel/fetch_program.h"
#include "hwl/program_code.h"
#include "obel_fixture.h"

namespace {

using Words = std::vector<uint32_t>;

class ObelFetch : public ObelEntryTest {
protected:
    void SetUp() override { Open(0); }
};

// A compiled fetch program: w0-w8 then the code words.
Words program(uint32_t control, uint32_t n1, uint32_t n2, uint32_t n3, uint32_t m) {
    // After the control word come four pairs of count and start offset into the code words. With
    // 2, 1, 0, 2 they are (2, 0), (1, 2), (0, 3), (2, 3).
    Words w = {control, n1, 0, n2, n1, n3, n1 + n2, m, n1 + n2 + n3};
    // Numbered code words, so a misplaced or dropped one is visible in the stream.
    for (uint32_t i = 0; i < n1 + n2 + n3 + m; ++i) w.push_back(0xC000 + i);
    return w;
}

TEST_F(ObelFetch, CreateBuildsTheStreamAndBindCopiesIt) {
    // 0x25 AND 0x1F is 5, which gives 0xFFFF0025 in the stream, while kind returns the whole 0x25.
    // A run's header holds its length minus one in the upper half, so two words to 0x854 start
    // with 0x10854.
    const Words p = program(0x25, 2, 1, 0, 2);
    uint32_t kind = 0;
    auto* r = static_cast<ObelFetchRecord*>(
        hwlObelFetchCreate(reinterpret_cast<const HwlFetchProgramCode*>(p.data()), nullptr, &kind));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kind, 0x25u);
    // 0x830 = (0x25 AND 0x1F) | 0xFFFF0020; two code words to 0x854, one to 0x878, none to 0x877 (no
    // run), then 0x831 and 0x834 from the control words.
    const Words stream = {0x830, 0xFFFF0025, 0x10854, 0xC000, 0xC001, 0x878, 0xC002, 0x831, 0xC003, 0x834, 0xC004};
    EXPECT_EQ(Words(r->stream, r->stream + r->words), stream);
    hwlObelFetchBind(context_, r, nullptr);
    EXPECT_EQ(Emitted(), stream);
    // Seeded with 7, so the 0 checked below must have been written by the call.
    uint32_t type = 7;
    EXPECT_EQ(hwlObelFetchGetType(r, &type), 0u);
    EXPECT_EQ(type, 0u);
    hwlFreeBlock(r);
}

TEST_F(ObelFetch, AStreamOverSixtyFourWordsIsRefused) {
    uint32_t kind = 0;
    // 2 + (1 + 61) = 64 words fit; one more code word does not.
    const Words fits = program(1, 61, 0, 0, 0);
    void* r = hwlObelFetchCreate(fits.data(), nullptr, &kind);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(static_cast<ObelFetchRecord*>(r)->words, 64u);
    hwlFreeBlock(r);
    // There are 61 code words again, but the last sits in a run with its own header: 2 + (1 + 60)
    // + (1 + 1) = 65 words, one over the limit.
    const Words over = program(1, 60, 0, 0, 1);
    EXPECT_EQ(hwlObelFetchCreate(over.data(), nullptr, &kind), nullptr);
}

TEST_F(ObelFetch, IndexBoundsKeepTheLow24Bits) {
    // The first bound, 99, does not appear in the output. 0x1234567 loses its top digit and
    // becomes 0x234567, and the word after it is 0.
    hwlObelSetIndexBounds(context_, 99, 0x1234567);
    EXPECT_EQ(Emitted(), (Words{0x1084D, 0x234567, 0}));
}

// Buffers go out two to a packet, with the register rising by 3 from 0x832 to 0x835. The odd third
// buffer fills both places of its packet, so three buffers make four address words and four
// relocations.
TEST_F(ObelFetch, VertexBuffersInPairsWithARelocationPerWord) {
    const HwlVertexBufferItem items[3] = {
        {obelRef(11, 0x10000000, 0x100), 0x20},
        {obelRef(12, 0x20000000, 0), 4},
        {obelRef(13, 0x30000000, 0x40), 0},
    };
    const HwlVertexBufferSet set = {3, items};
    hwlObelSetVertexBuffers(context_, &set);
    EXPECT_EQ(Emitted(), (Words{0x10832, 0x10000120, 0x20000004, 0x10835, 0x30000040, 0x30000040}));
    const std::vector<HwlReloc> r = Relocs();
    ASSERT_EQ(r.size(), 4u);
    // Positions of the address words in the emission; 0 and 3 are the packet headers.
    const uint32_t handles[4] = {11, 12, 13, 13}, words[4] = {1, 2, 4, 5};
    for (uint32_t i = 0; i < 4; ++i) {
        // The index from bit 14 up counts address words and not buffers, so the repeated third
        // buffer has index 3.
        EXPECT_EQ(r[i].kindWord, 0xF000400u | i << 14) << i;
        EXPECT_EQ(r[i].allocation, handles[i]) << i;
        EXPECT_EQ(r[i].allocOffset, Emitted()[words[i]]) << i;
        EXPECT_EQ(r[i].patchOffset, PatchOffsetOf(words[i])) << i;
    }
}

TEST_F(ObelFetch, SingleVertexBufferRegister) {
    const HwlVertexBufferItem item = {obelRef(5, 0x40000000, 8), 0};
    hwlObelSetVertexBuffer(context_, &item, 5);
    // 5 / 2 = 2; 2 x 3 + 1 + 0x832 = 0x839.
    EXPECT_EQ(Emitted(), (Words{0x839, 0x40000008}));
    ASSERT_EQ(Relocs().size(), 1u);
    // The relocation index is the buffer number 5 itself, although this is the only relocation in
    // the list.
    EXPECT_EQ(Relocs()[0].kindWord, 0xF000400u | 5 << 14);
}

}  // namespace
