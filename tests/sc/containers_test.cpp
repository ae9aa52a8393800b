// GrowArray and HashTable over an arena.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sc/support/grow_array.h"
#include "sc/support/hash_table.h"
#include "test_arena_owner.h"

namespace {

class ContainersTest : public ::testing::Test {
protected:
    // The compiler's arenas reclaim by default; the containers must not lose data to it.
    void SetUp() override { arena.SetReclaim(true); }
    void TearDown() override { arena.Reset(); }
    std::vector<uintptr_t> Elements(const GrowArray& a) { return {a.Data(), a.Data() + a.Count()}; }
    // Every slot from the count to the capacity must read zero.
    void ExpectTailZero(const GrowArray& a) {
        for (uint32_t i = a.Count(); i < a.Capacity(); ++i) EXPECT_EQ(a.Data()[i], 0u) << "slot " << i;
    }
    TestArenaOwner owner;
    Arena arena{&owner};
};

TEST_F(ContainersTest, SlotPastTheCapacityDoublesAndZeroes) {
    GrowArray a(&arena, 2);
    *a.Slot(5) = 55;
    EXPECT_EQ(a.Capacity(), 8u);
    EXPECT_EQ(a.Count(), 6u);
    EXPECT_EQ(Elements(a), (std::vector<uintptr_t>{0, 0, 0, 0, 0, 55}));
    ExpectTailZero(a);
    // Inside the capacity, past the count: zero-fill up to i.
    *a.Slot(7) = 77;
    EXPECT_EQ(a.Capacity(), 8u);
    EXPECT_EQ(Elements(a), (std::vector<uintptr_t>{0, 0, 0, 0, 0, 55, 0, 77}));
}

TEST_F(ContainersTest, ArrayMadeWithoutCapacityStillGrows) {
    GrowArray a(&arena, 0);
    *a.Slot(0) = 1;
    *a.Slot(2) = 3;
    EXPECT_EQ(Elements(a), (std::vector<uintptr_t>{1, 0, 3}));
    EXPECT_EQ(a.Capacity(), 4u);

    // Its empty block shares its address with the next allocation, which releasing must not take.
    GrowArray empty(&arena, 0);
    auto* next = static_cast<uint32_t*>(arena.Alloc(4));
    *next = 0xCAFE;
    empty.ReleaseData();
    EXPECT_EQ(*next, 0xCAFEu);
    EXPECT_EQ(arena.Alloc(4), next + 1);
}

TEST_F(ContainersTest, ArrayOnItsOwnersSlotsGrowsIntoTheArenaAndNeverGivesThemBack) {
    GrowArray::Word slots[2] = {};
    GrowArray a(&arena, 2, slots);
    const uint8_t* cursor = arena.Cursor();
    a.Push(1);
    a.Push(2);
    EXPECT_EQ(a.Data(), slots);
    EXPECT_EQ(arena.Cursor(), cursor) << "two elements fit the owner's slots";
    auto* latest = static_cast<uint32_t*>(arena.Alloc(4));
    *latest = 0xCAFE;
    a.Push(3);
    EXPECT_NE(a.Data(), slots);
    EXPECT_EQ(Elements(a), (std::vector<uintptr_t>{1, 2, 3}));
    EXPECT_EQ(a.Capacity(), 4u);
    ExpectTailZero(a);
    EXPECT_EQ(*latest, 0xCAFEu);

    // Releasing an array still on its owner's slots leaves the arena's latest allocation alone.
    GrowArray::Word more[2] = {};
    GrowArray b(&arena, 2, more);
    b.Push(7);
    auto* newest = static_cast<uint32_t*>(arena.Alloc(4));
    *newest = 0xBEEF;
    b.ReleaseData();
    EXPECT_EQ(b.Count(), 0u);
    EXPECT_EQ(*newest, 0xBEEFu);
    EXPECT_EQ(arena.Alloc(4), newest + 1);
}

TEST_F(ContainersTest, InsertRemoveAndPopKeepTheTailZero) {
    GrowArray a(&arena, 2);
    for (uintptr_t v : {10, 20, 30}) a.Push(v);
    *a.InsertAt(1) = 15;
    EXPECT_EQ(Elements(a), (std::vector<uintptr_t>{10, 15, 20, 30}));
    *a.InsertAt(6) = 60;  // past the count: count becomes 7, the gap reads zero
    EXPECT_EQ(Elements(a), (std::vector<uintptr_t>{10, 15, 20, 30, 0, 0, 60}));

    a.RemoveAt(0);
    a.RemoveAt(99);  // nothing
    EXPECT_TRUE(a.RemoveValue(0));
    EXPECT_FALSE(a.RemoveValue(12345));
    EXPECT_EQ(Elements(a), (std::vector<uintptr_t>{15, 20, 30, 0, 60}));
    ExpectTailZero(a);

    EXPECT_EQ(*scArrayBack(&a), 60u);
    EXPECT_EQ(scArrayPop(&a), 60u);
    EXPECT_EQ(a.Count(), 4u);
    ExpectTailZero(a);
    while (!a.IsEmpty()) scArrayPop(&a);
    EXPECT_EQ(scArrayBack(&a), nullptr);

    // Emptied in place: the capacity stays, every slot reads zero, and a push lands at 0.
    for (uintptr_t v : {1, 2, 3, 4, 5}) a.Push(v);
    const uint32_t capacity = a.Capacity();
    a.Clear();
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.Capacity(), capacity);
    ExpectTailZero(a);
    a.Push(9);
    EXPECT_EQ(Elements(a), (std::vector<uintptr_t>{9}));
}

int Ascending(uintptr_t a, uintptr_t b) { return a > b ? 1 : (a < b ? -1 : 0); }

TEST_F(ContainersTest, SortOrdersAscendingForEverySize) {
    const std::vector<std::vector<uintptr_t>> cases = {
        {}, {7}, {2, 1}, {1, 2}, {3, 3, 1}, {5, 4, 3, 2, 1},
        {9, 1, 8, 2, 7, 3, 6, 4, 5, 0, 13, 11, 12, 10},
    };
    for (const auto& input : cases) {
        GrowArray a(&arena, 2);
        for (uintptr_t v : input) a.Push(v);
        a.Sort(Ascending);
        std::vector<uintptr_t> expected = input;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Elements(a), expected) << "size " << input.size();
    }
    // A larger pseudo-random run crosses several gaps of the sequence 1, 4, 13, 40.
    GrowArray big(&arena, 2);
    std::vector<uintptr_t> expected;
    uint32_t x = 12345;
    for (int i = 0; i < 300; ++i) {
        x = x * 1103515245u + 12345u;
        big.Push(x >> 16);
        expected.push_back(x >> 16);
    }
    big.Sort(Ascending);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Elements(big), expected);
}

// Elements are small integers cast to pointers; the hash is the value itself unless set otherwise.
uint32_t ValueHash(const void* e) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e)); }
uint32_t OddHash(const void* e) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e)) & 1u; }
int ValueCompare(const void* a, const void* b) { return a == b ? 0 : 1; }
void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

std::vector<uintptr_t> Walk(const HashTable& t) {
    std::vector<uintptr_t> out;
    for (HashTableIter it(&t); it.Current(); it.Next()) out.push_back(reinterpret_cast<uintptr_t>(it.Current()));
    return out;
}

TEST_F(ContainersTest, BucketCountIsThePowerOfTwoAtLeastTheSize) {
    const struct { uint32_t size, buckets; } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {17, 32}};
    for (const auto& c : cases) {
        HashTable t(&arena, ValueCompare, ValueHash, c.size);
        EXPECT_EQ(t.BucketCount(), c.buckets) << "size " << c.size;
        EXPECT_EQ(t.EntryCount(), 0u);
    }
}

TEST_F(ContainersTest, ThirdCollisionInATwoBucketTableDoublesIt) {
    HashTable t(&arena, ValueCompare, ValueHash, 2);
    EXPECT_EQ(t.Insert(P(2)), 1u);
    EXPECT_EQ(t.Insert(P(4)), 2u);
    EXPECT_EQ(t.BucketCount(), 2u);
    EXPECT_EQ(t.Insert(P(6)), 3u);
    EXPECT_EQ(t.BucketCount(), 4u);
    // Bucket 0 of the old table split into 0 (4) and 2 (2, 6); the split reverses bucket order.
    EXPECT_EQ(Walk(t), (std::vector<uintptr_t>{4, 6, 2}));
    for (uintptr_t v : {2, 4, 6}) EXPECT_EQ(t.Find(P(v)), P(v));
    EXPECT_EQ(t.Find(P(8)), nullptr);
}

TEST_F(ContainersTest, IterationVisitsBucketZeroFirstAndOldestInsertionFirst) {
    HashTable t(&arena, ValueCompare, ValueHash, 8);
    for (uintptr_t v : {9, 1, 8, 17, 16}) t.Insert(P(v));
    // Buckets 0: 8, 16; 1: 9, 1, 17 (inserted in that order).
    EXPECT_EQ(Walk(t), (std::vector<uintptr_t>{8, 16, 9, 1, 17}));
    HashTable empty(&arena, ValueCompare, ValueHash, 4);
    EXPECT_TRUE(Walk(empty).empty());
}

TEST_F(ContainersTest, DuplicatesGoInAndRemoveTakesTheNewestOut) {
    HashTable t(&arena, ValueCompare, ValueHash, 4);
    t.Insert(P(5));
    t.Insert(P(5));
    t.Insert(P(1));
    EXPECT_EQ(t.EntryCount(), 3u);
    t.Remove(P(5));
    EXPECT_EQ(t.EntryCount(), 3u) << "removal does not lower the entry count";
    EXPECT_EQ(t.Find(P(5)), P(5));
    t.Remove(P(5));
    EXPECT_EQ(t.Find(P(5)), nullptr);
    t.Remove(P(3));  // absent bucket: nothing
    EXPECT_EQ(Walk(t), (std::vector<uintptr_t>{1}));
    t.Release();
}

// Elements equal when they agree above the low four bits; every comparison is counted.
int compareCalls = 0;
int SixteenCompare(const void* a, const void* b) {
    ++compareCalls;
    return (reinterpret_cast<uintptr_t>(a) >> 4) != (reinterpret_cast<uintptr_t>(b) >> 4);
}
uint32_t SixteenHash(const void* e) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e) >> 4); }

TEST_F(ContainersTest, RemoveElementTakesOutThatElementAndComparesNothing) {
    // 16 and 17 are equal: Remove takes the frontmost equal one (the newest, 17), RemoveElement the
    // one it names even when an equal one stands in front of it.
    struct Case {
        bool byElement;
        uintptr_t removed;
        std::vector<uintptr_t> left;
    };
    const Case cases[] = {{false, 16, {16, 48}}, {true, 16, {17, 48}}, {true, 17, {16, 48}}, {true, 48, {16, 17}}};
    for (const Case& c : cases) {
        HashTable t(&arena, SixteenCompare, SixteenHash, 4);
        for (uintptr_t v : {16, 17, 48}) t.Insert(P(v));  // 16, 17 in bucket 1, 48 in bucket 3
        compareCalls = 0;
        if (c.byElement) {
            EXPECT_TRUE(t.RemoveElement(P(c.removed))) << c.removed;
            EXPECT_EQ(compareCalls, 0) << c.removed;
        } else {
            t.Remove(P(c.removed));
        }
        EXPECT_EQ(Walk(t), c.left) << c.removed << (c.byElement ? " by element" : " by equality");
    }
    // Absent, though an equal element is present (18 equals 16 and 17): nothing goes.
    HashTable t(&arena, SixteenCompare, SixteenHash, 4);
    for (uintptr_t v : {16, 17}) t.Insert(P(v));
    EXPECT_FALSE(t.RemoveElement(P(18)));
    EXPECT_FALSE(t.RemoveElement(P(64)));  // an empty bucket
    EXPECT_EQ(Walk(t), (std::vector<uintptr_t>{16, 17}));

    // Many elements in one bucket, reversed by a doubling, then taken out newest first: no element
    // is compared, where Remove compares every older one that the reversal put in front.
    HashTable big(&arena, SixteenCompare, SixteenHash, 2);
    std::vector<uintptr_t> values;
    for (uintptr_t k = 0; k < 40; ++k) values.push_back(16 * (2 * k + 1));  // all odd hashes: bucket 1
    for (uintptr_t v : values) big.Insert(P(v));
    ASSERT_GT(big.BucketCount(), 2u);
    compareCalls = 0;
    for (size_t k = values.size(); k-- > 0;) EXPECT_TRUE(big.RemoveElement(P(values[k]))) << values[k];
    EXPECT_EQ(compareCalls, 0);
    EXPECT_TRUE(Walk(big).empty());
}

TEST_F(ContainersTest, EmptiedTableStartsOverAtItsFirstSize) {
    HashTable t(&arena, ValueCompare, ValueHash, 2);
    for (uintptr_t v : {2, 4, 6, 8}) t.Insert(P(v));
    ASSERT_GT(t.BucketCount(), 2u);  // the third collision doubled it
    t.Empty(2);
    EXPECT_EQ(t.BucketCount(), 2u);
    EXPECT_EQ(t.EntryCount(), 0u);
    EXPECT_TRUE(Walk(t).empty());
    for (uintptr_t v : {2, 4, 6, 8}) EXPECT_EQ(t.Find(P(v)), nullptr) << v;
    // As a new two-bucket table: 1 and 3 share bucket 1, 2 is alone in bucket 0.
    for (uintptr_t v : {1, 2, 3}) t.Insert(P(v));
    EXPECT_EQ(t.BucketCount(), 2u);
    EXPECT_EQ(Walk(t), (std::vector<uintptr_t>{2, 1, 3}));
    EXPECT_EQ(t.EntryCount(), 3u);
}

int KeyCompare(const void* a, const void* b) { return a == b ? 0 : 1; }

TEST_F(ContainersTest, MapFormKeepsOneEntryPerKeyAndValue) {
    HashTable m(&arena, KeyCompare, ValueHash, 2);
    EXPECT_EQ(m.InsertPair(P(1), P(100)), 1u);
    EXPECT_EQ(m.InsertPair(P(1), P(100)), 1u) << "same key and value: unchanged";
    EXPECT_EQ(m.InsertPair(P(1), P(101)), 2u);
    EXPECT_EQ(m.FindValue(P(1)), P(101)) << "the newest entry is in front";
    EXPECT_EQ(m.FindValue(P(2)), nullptr);

    // Colliding keys force the map form's rehash, which hashes the entries' keys.
    HashTable c(&arena, KeyCompare, OddHash, 2);
    for (uintptr_t k : {3, 5, 7}) c.InsertPair(P(k), P(k * 10));
    EXPECT_EQ(c.BucketCount(), 4u);
    for (uintptr_t k : {3, 5, 7}) EXPECT_EQ(c.FindValue(P(k)), P(k * 10)) << k;

    m.ClearPairs();
    EXPECT_EQ(m.FindValue(P(1)), nullptr);
    EXPECT_EQ(m.EntryCount(), 2u);
    EXPECT_EQ(m.BucketCount(), 2u);
    EXPECT_EQ(m.InsertPair(P(2), P(200)), 3u);
    EXPECT_EQ(m.FindValue(P(2)), P(200));
}

// Items equal by key, told apart by id; the hash is the key. The compare counts its calls.
struct Item {
    uint32_t key;
    uint32_t id;
};
int ItemCompare(const void* a, const void* b) {
    ++compareCalls;
    return static_cast<const Item*>(a)->key != static_cast<const Item*>(b)->key;
}
uint32_t ItemHash(const void* e) { return static_cast<const Item*>(e)->key; }
uint32_t FoundId(const HashTable& t, uint32_t key) {
    const Item probe{key, 0};
    const auto* found = static_cast<const Item*>(t.Find(&probe));
    return found ? found->id : 0;
}

// Worked by hand, every hash fixed once inserted but G's. Keys 16, 8 and 4 share bucket 0 of two,
// four and eight buckets; 2 goes to bucket 2 from four buckets on. Buckets are listed oldest first.
//   A16 B2 -> b0 [A B]; C16 -> [A B C], over 2: four buckets, taken from the front: b0 [C A], b2 [B]
//   D4 E16 -> b0 [C A D E]; F8 -> five, over 4: eight buckets: b0 [F E A C], b4 [D], b2 [B]
// A lookup for 16 meets the frontmost 16 of its bucket, so the doublings decide which one.
TEST_F(ContainersTest, KeptHashesMeetTheElementsAComparingTableMeets) {
    Item a{16, 1}, b{2, 2}, c{16, 3}, d{4, 4}, e{16, 5}, f{8, 6}, g{24, 7};
    HashTable t(&arena, ItemCompare, ItemHash, 2);
    t.KeepFixedHashes();
    const auto insert = [&t](Item* item, bool fix) {
        t.Insert(item);
        if (fix) t.FixHash(item);
    };
    insert(&a, true);
    insert(&b, true);
    insert(&c, true);
    EXPECT_EQ(t.BucketCount(), 4u);
    EXPECT_EQ(FoundId(t, 16), 1u) << "the doubling put A in front of C";
    insert(&d, true);
    EXPECT_EQ(FoundId(t, 16), 1u) << "D passed over, then A";
    EXPECT_EQ(FoundId(t, 4), 4u);
    insert(&e, true);
    EXPECT_EQ(FoundId(t, 16), 5u);
    insert(&f, true);
    EXPECT_EQ(t.BucketCount(), 8u);
    EXPECT_EQ(Walk(t), (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(&f), reinterpret_cast<uintptr_t>(&e),
                                               reinterpret_cast<uintptr_t>(&a), reinterpret_cast<uintptr_t>(&c),
                                               reinterpret_cast<uintptr_t>(&b), reinterpret_cast<uintptr_t>(&d)}));
    const struct { uint32_t key, id; } found[] = {{16, 3}, {8, 6}, {4, 4}, {2, 2}, {0, 0}, {24, 0}};
    for (const auto& x : found) EXPECT_EQ(FoundId(t, x.key), x.id) << "key " << x.key;

    // Only the frontmost element, C, is compared for 16; for 8, F alone (the three 16s behind it
    // are passed over by their hashes); nothing is compared for 24.
    compareCalls = 0;
    FoundId(t, 16);
    FoundId(t, 8);
    FoundId(t, 24);
    EXPECT_EQ(compareCalls, 2);

    // Taking F out moves E, A and C down a slot: their hashes go with them.
    EXPECT_TRUE(t.RemoveElement(&f));
    t.Remove(&c);  // the frontmost 16
    const struct { uint32_t key, id; } afterRemovals[] = {{16, 1}, {8, 0}, {4, 4}};
    for (const auto& x : afterRemovals) EXPECT_EQ(FoundId(t, x.key), x.id) << "key " << x.key;

    // An element whose hash is not fixed is compared as it stands: G went in as 24 (bucket 0)
    // and is 16 now.
    insert(&g, false);
    g.key = 16;
    EXPECT_EQ(FoundId(t, 16), 7u);
    EXPECT_EQ(FoundId(t, 24), 0u);
}

// Many equal keys over many doublings, with removals: a table keeping every fixed hash answers
// every lookup with the element an ordinary table finds, and walks in the same order.
TEST_F(ContainersTest, KeptHashesChangeNoAnswerOverManyDoublings) {
    std::vector<Item> items(600);
    HashTable plain(&arena, ItemCompare, ItemHash, 2);
    HashTable kept(&arena, ItemCompare, ItemHash, 2);
    kept.KeepFixedHashes();
    uint32_t x = 2463534242u;
    for (uint32_t n = 0; n < items.size(); ++n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // 40 keys, each a multiple of 8 so that they crowd the low buckets; key 0 is never kept.
        items[n] = {(x % 40) * 8, n + 1};
        plain.Insert(&items[n]);
        kept.Insert(&items[n]);
        // A third are fixed at once, a third a step late (as records are sealed after the next
        // lookup) and a third never.
        if (n % 3 == 0) kept.FixHash(&items[n]);
        if (n % 3 == 2) kept.FixHash(&items[n - 1]);
        const Item probe{(x >> 8) % 40 * 8, 0};
        if (n % 7 == 3) {
            plain.Remove(&probe);
            kept.Remove(&probe);
        }
        for (uint32_t key = 0; key < 40 * 8; key += 8) {
            ASSERT_EQ(FoundId(kept, key), FoundId(plain, key)) << "key " << key << " after " << n + 1;
        }
    }
    EXPECT_EQ(kept.BucketCount(), plain.BucketCount());
    EXPECT_GE(kept.BucketCount(), 16u) << "the run crossed several doublings";
    EXPECT_EQ(Walk(kept), Walk(plain));
}

// Worked by hand, eight buckets, the hash being the key: A5 B1 C9 D3 E1 go to buckets 5, 1, 1, 3
// and 1; the walk takes bucket 1 oldest first (B C E), then D, then A. A lookup for 1 meets E, the
// frontmost. Then F changes its key from 3 to 6 after going in: the table still holds it in
// bucket 3, where no lookup for 6 goes and where a lookup for 3 compares it unequal. Both forms
// answer alike, before and after the compact one has had to make its buckets (eight elements in
// eight buckets).
TEST_F(ContainersTest, CompactTableAnswersAsOneWithBuckets) {
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "with buckets");
        Item a{5, 1}, b{1, 2}, c{9, 3}, d{3, 4}, e{1, 5}, f{3, 6};
        HashTable* t = compact ? new (&arena) HashTable(&arena, ItemCompare, ItemHash, 8, HashTable::Compact{})
                               : new (&arena) HashTable(&arena, ItemCompare, ItemHash, 8);
        for (Item* item : {&a, &b, &c, &d, &e, &f}) t->Insert(item);
        f.key = 6;
        const auto ids = [](const HashTable& table) {
            std::vector<uint32_t> out;
            for (HashTableIter it(&table); it.Current(); it.Next()) out.push_back(static_cast<const Item*>(it.Current())->id);
            return out;
        };
        EXPECT_EQ(ids(*t), (std::vector<uint32_t>{2, 3, 5, 4, 6, 1}));
        const struct { uint32_t key, id; } found[] = {{1, 5}, {9, 3}, {5, 1}, {3, 4}, {6, 0}, {2, 0}};
        for (const auto& x : found) EXPECT_EQ(FoundId(*t, x.key), x.id) << "key " << x.key;
        EXPECT_FALSE(t->RemoveElement(&f)) << "F is looked for in bucket 6";
        const Item one{1, 0};
        t->Remove(&one);  // E
        EXPECT_EQ(FoundId(*t, 1), 2u);
        EXPECT_TRUE(t->RemoveElement(&b));
        EXPECT_EQ(FoundId(*t, 1), 0u);
        EXPECT_EQ(ids(*t), (std::vector<uint32_t>{3, 4, 6, 1}));
        // Five more make nine elements, more than the compact form holds: G and K (key 2) go to
        // bucket 2, H, I and J (key 1) to bucket 1 behind C.
        Item g{2, 7}, h{1, 8}, i{1, 9}, j{1, 10}, k{2, 11};
        for (Item* item : {&g, &h, &i, &j, &k}) t->Insert(item);
        EXPECT_EQ(t->BucketCount(), 8u);
        EXPECT_EQ(t->EntryCount(), 11u);
        EXPECT_EQ(ids(*t), (std::vector<uint32_t>{3, 8, 9, 10, 7, 11, 4, 6, 1}));
        EXPECT_EQ(FoundId(*t, 1), 10u);
        EXPECT_EQ(FoundId(*t, 2), 11u);
        t->Empty(8);
        EXPECT_EQ(ids(*t), std::vector<uint32_t>{});
        EXPECT_EQ(FoundId(*t, 1), 0u);
        t->Insert(&h);
        EXPECT_EQ(FoundId(*t, 1), 8u);
    }
}

// The same runs of insertions, removals, emptyings and doublings by load in compact tables and
// ordinary ones: every lookup, walk and count agrees, in tables that stay few and in tables that
// outgrow the compact form at any point of a run.
TEST_F(ContainersTest, CompactTableChangesNoAnswerOverManyRuns) {
    std::vector<Item> items(40);
    uint32_t x = 88172645u;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int32_t run = 0; run < 300; ++run) {
        const uint32_t size = 2u << (run % 4);  // 2 to 16 buckets
        HashTable plain(&arena, ItemCompare, ItemHash, size);
        HashTable compact(&arena, ItemCompare, ItemHash, size, HashTable::Compact{});
        for (uint32_t n = 0; n < items.size(); ++n) {
            const uint32_t r = next();
            items[n] = {r % 12, n + 1};
            plain.Insert(&items[n]);
            compact.Insert(&items[n]);
            const Item probe{(r >> 8) % 12, 0};
            if ((r >> 4) % 3 == 0) {
                plain.Remove(&probe);
                compact.Remove(&probe);
            }
            if ((r >> 6) % 4 == 0) {
                const uint32_t m = (r >> 12) % (n + 1);
                ASSERT_EQ(compact.RemoveElement(&items[m]), plain.RemoveElement(&items[m])) << "run " << run;
            }
            // The way a caller grows a table by its load.
            if (plain.EntryCount() > 4 * plain.BucketCount()) {
                plain.Rehash();
                compact.Rehash();
            }
            if ((r >> 20) % 9 == 0) {
                plain.Empty(size);
                compact.Empty(size);
            }
            for (uint32_t key = 0; key < 12; ++key) {
                ASSERT_EQ(FoundId(compact, key), FoundId(plain, key)) << "key " << key << " run " << run << " step " << n;
            }
            ASSERT_EQ(Walk(compact), Walk(plain)) << "run " << run << " step " << n;
            ASSERT_EQ(compact.BucketCount(), plain.BucketCount());
            ASSERT_EQ(compact.EntryCount(), plain.EntryCount());
        }
    }
}

}  // namespace
