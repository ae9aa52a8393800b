// Arena allocation, the arena-object convention and bit vectors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "sc/support/arena.h"
#include "sc/support/bit_vector.h"
#include "test_arena_owner.h"

namespace {

// Runs an Arena over an owner that records the chunk requests and the chunks still out, so the
// tests can check both how the cursor moves and what the arena asks its client for. The later
// tests put arena objects and bit vectors on the same arena. Every test ends in a Reset, after
// which the owner must have all its chunks back.
class ArenaTest : public ::testing::Test {
protected:
    void TearDown() override {
        arena.Reset();
        EXPECT_EQ(owner.live.size(), 0u) << "chunks left with the client";
    }
    TestArenaOwner owner;
    // Holds a pointer to owner, so it is declared after it: members are destroyed in reverse
    // order, and the owner outlives the arena.
    Arena arena{&owner};
};

TEST_F(ArenaTest, AllocZeroKeepsTheCursorAndSmallRequestsRoundToFour) {
    // Makes the first chunk, so that the cursor saved next is a real position.
    arena.Alloc(4);
    const uint8_t* cursor = arena.Cursor();
    EXPECT_EQ(arena.Alloc(0), cursor);
    EXPECT_EQ(arena.Cursor(), cursor);
    EXPECT_EQ(arena.Alloc(1), cursor);
    EXPECT_EQ(arena.Cursor(), cursor + 4);
    // 5 bytes round up to 8, which puts the cursor at 4 + 8 = 12 past the saved position.
    EXPECT_EQ(arena.Alloc(5), cursor + 4);
    EXPECT_EQ(arena.Cursor(), cursor + 12);
}

// With no chunk there is no cursor to return, so even a request for zero bytes makes the arena
// fetch one.
TEST_F(ArenaTest, FirstAllocationOfAnEmptyArenaIsNeverNull) {
    EXPECT_NE(arena.Alloc(0), nullptr);
    EXPECT_EQ(owner.requests.size(), 1u);
}

TEST_F(ArenaTest, MissedRequestMakesAChunkOfTheMinimumOrTheRequestedPayload) {
    arena.Alloc(16);
    ASSERT_EQ(owner.requests.back(), Arena::MIN_CHUNK_PAYLOAD + Arena::CHUNK_HEADER);
    // Fill the chunk until 16 bytes no longer fit.
    uint32_t left = static_cast<uint32_t>(arena.End() - arena.Cursor());
    // Leaves 12 bytes free, so the 16-byte request below misses and needs a second chunk.
    arena.Alloc(left - 12);
    const void* first = arena.NewestChunk();
    void* p = arena.Alloc(16);
    EXPECT_NE(arena.NewestChunk(), first);
    EXPECT_EQ(owner.requests.size(), 2u);
    EXPECT_EQ(arena.NewestChunkSize(), 12248u + 8u);
    EXPECT_EQ(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(arena.NewestChunk()) + 8);

    // A payload above the minimum gets a chunk of just its own size, which this one allocation
    // fills to the end.
    arena.Alloc(20000);
    EXPECT_EQ(owner.requests.size(), 3u);
    EXPECT_EQ(arena.NewestChunkSize(), 20000u + 8u);
    EXPECT_EQ(arena.Cursor(), arena.End());
}

TEST_F(ArenaTest, FreeTakesBackOnlyTheLatestAllocationAndOnlyWithReclaim) {
    arena.SetReclaim(true);
    auto* a = static_cast<uint32_t*>(arena.Alloc(8));
    auto* b = static_cast<uint32_t*>(arena.Alloc(8));
    // Nonzero contents, so the zeros read after Free(b) can only come from Free itself.
    b[0] = b[1] = 0xFFFFFFFFu;
    const uint8_t* cursor = arena.Cursor();
    arena.Free(a);  // not the latest
    EXPECT_EQ(arena.Cursor(), cursor);

    arena.Free(b);
    EXPECT_EQ(b[0], 0u);
    EXPECT_EQ(b[1], 0u);
    EXPECT_EQ(arena.Alloc(8), b);

    // b is the latest allocation again, so only the switched-off reclaim keeps the cursor in place
    // here.
    arena.SetReclaim(false);
    cursor = arena.Cursor();
    arena.Free(b);
    EXPECT_EQ(arena.Cursor(), cursor);
    arena.Free(nullptr);
    EXPECT_EQ(arena.Cursor(), cursor);
}

TEST_F(ArenaTest, AllocZeroedHandsOutExactlyTheProductReadingZero) {
    arena.SetReclaim(true);
    auto* dirty = static_cast<uint8_t*>(arena.Alloc(24));
    std::memset(dirty, 0xAB, 24);
    // Reclaim zeroes what it takes back, however often the block was written and given back: the
    // zeroed block laid over it reads as zero throughout.
    arena.Free(dirty);
    auto* again = static_cast<uint8_t*>(arena.Alloc(24));
    std::memset(again, 0xAB, 24);
    arena.Free(again);
    auto* z = static_cast<uint8_t*>(arena.AllocZeroed(5, 3));
    for (int i = 0; i < 15; ++i) EXPECT_EQ(z[i], 0) << i;
    // 5 * 3 = 15 bytes are handed out, but the cursor still moves by the rounded 16.
    EXPECT_EQ(arena.Cursor(), z + 16);
}

TEST_F(ArenaTest, ResetGivesEveryChunkBackAndTheArenaStaysUsable) {
    arena.Alloc(20000);
    arena.Alloc(20000);
    // Both large chunks are exactly full, so these 8 bytes need a third.
    arena.Alloc(8);
    EXPECT_EQ(owner.live.size(), 3u);
    arena.Reset();
    EXPECT_EQ(owner.live.size(), 0u);
    EXPECT_EQ(arena.Cursor(), nullptr);
    EXPECT_NE(arena.Alloc(8), nullptr);
    EXPECT_EQ(owner.live.size(), 1u);
}

struct Node : ArenaObject {
    explicit Node(int v) : value(v) {}
    int value;
};

TEST_F(ArenaTest, ArenaObjectsCarryTheirArenaInTheWordBefore) {
    arena.SetReclaim(true);
    void* raw = scArenaNew(12, &arena);
    EXPECT_EQ(scArenaOf(raw), &arena);
    // The arena word lies in front of the returned pointer, so the 12 bytes asked for end right at
    // the cursor.
    EXPECT_EQ(static_cast<uint8_t*>(raw) + 12, arena.Cursor());

    Node* n = new (&arena) Node(7);
    EXPECT_EQ(scArenaOf(n), &arena);
    EXPECT_EQ(n->value, 7);
    delete n;  // the latest allocation: its block, arena word included, is taken back
    Node* m = new (&arena) Node(9);
    // The same address comes back only if delete returned the arena word along with the object.
    EXPECT_EQ(m, n);
    delete m;
}

TEST_F(ArenaTest, BitVectorRunsGrowthAndUnions) {
    BitVector* v = scNewBitVector(40, &arena);
    EXPECT_EQ(v->wordCount, 2u);
    EXPECT_EQ(v->bitCount, 40u);
    EXPECT_EQ(v->FindClearRun(1), 0);
    for (uint32_t i = 0; i < 33; ++i) v->SetBit(i);
    v->ClearBit(5);
    EXPECT_TRUE(v->TestBit(32));
    EXPECT_FALSE(v->TestBit(5));
    // Bit 5 is a hole one bit wide between set bits, so it serves a run of 1 while a run of 7 has
    // to start at 33.
    EXPECT_EQ(v->FindClearRun(1), 5);
    EXPECT_EQ(v->FindClearRun(7), 33);
    EXPECT_EQ(v->FindClearRun(8), -1);  // bits 33-39 are the last seven

    // Grow within the words: 40 + 24 bits still fit in two words; one more does not.
    EXPECT_TRUE(v->Grow(24));
    EXPECT_EQ(v->bitCount, 64u);
    // A refused Grow leaves the bit count as it was.
    EXPECT_FALSE(v->Grow(1));
    EXPECT_EQ(v->bitCount, 64u);

    BitVector* w = scNewBitVector(64, &arena);
    w->SetBit(5);
    v->OrWith(*w);
    EXPECT_TRUE(v->TestBit(5));
    v->ClearAll();
    // A clear run of 64 from bit 0 shows that both words were emptied.
    EXPECT_EQ(v->FindClearRun(64), 0);

    // t |= s AND NOT k: s = 1100, k = 0100, t = 0001 gives 1001.
    BitVector* s = scNewBitVector(4, &arena);
    BitVector* k = scNewBitVector(4, &arena);
    BitVector* t = scNewBitVector(4, &arena);
    s->SetBit(3);
    s->SetBit(2);
    k->SetBit(2);
    t->SetBit(0);
    EXPECT_TRUE(BitVector::UnionWithDifference(*s, *t, *k));
    EXPECT_EQ(t->words[0], 0x9u);
    // The result tells whether t changed: the second union adds no bit, so it is false.
    EXPECT_FALSE(BitVector::UnionWithDifference(*s, *t, *k));
}

}  // namespace
