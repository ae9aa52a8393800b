// Array shapes of the graphics-service layer: the pointer array's exact resizing and its owner's append
// rule, record arrays that grow only past their capacity and initialise new records by layout, fixed
// arrays, and the 32-bit size rule that makes impossible counts fail instead of wrapping.
#include <gtest/gtest.h>

#include <cstring>

#include "gsl/grow_arrays.h"

namespace {

void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

// A count whose byte size needs more than 32 bits for pointers and for every record used here.
constexpr uint32_t kImpossible = 0x40000000;

TEST(PtrArray, GrowResizesExactlyAndKeepsThePointers) {
    gslPtrArray a{};
    ASSERT_TRUE(gslPtrArrayGrow(3, &a));
    for (uint32_t i = 0; i < 3; ++i) a.items[i] = P(0x100 + i);
    void** before = a.items;

    ASSERT_TRUE(gslPtrArrayGrow(3, &a));  // the current capacity: nothing happens
    EXPECT_EQ(before, a.items);

    ASSERT_TRUE(gslPtrArrayGrow(13, &a));
    EXPECT_EQ(13u, a.capacity);
    EXPECT_EQ(13u, a.capacityCopy);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(P(0x100 + i), a.items[i]);

    ASSERT_TRUE(gslPtrArrayGrow(2, &a));  // shrinking keeps the first slots
    EXPECT_EQ(2u, a.capacity);
    EXPECT_EQ(P(0x100), a.items[0]);
    EXPECT_EQ(P(0x101), a.items[1]);

    gslPtrArrayFree(&a);
    EXPECT_EQ(nullptr, a.items);
    EXPECT_EQ(0u, a.capacity);
    EXPECT_EQ(0u, a.capacityCopy);
}

TEST(PtrArray, ZeroSlotsAreTheMarkerAndNeedNoFree) {
    gslPtrArray a{};
    ASSERT_TRUE(gslPtrArrayGrow(4, &a));
    ASSERT_TRUE(gslPtrArrayGrow(0, &a));  // the 4-slot block is freed, nothing new is allocated
    EXPECT_EQ(GSL_EMPTY_BLOCK, static_cast<void*>(a.items));
    ASSERT_TRUE(gslPtrArrayGrow(2, &a));  // the marker is never handed to free
    gslPtrArrayFree(&a);
}

TEST(PtrArray, AppendGrowsByTenWhenFull) {
    gslPtrArray a{};
    uint32_t count = 0;
    const uint32_t expectedCapacity[] = {10, 10, 20, 20, 30};  // after 1, 10, 11, 20, 21 appends
    const uint32_t checkpoints[] = {1, 10, 11, 20, 21};
    uint32_t next = 0;
    for (uint32_t i = 1; i <= 21; ++i) {
        ASSERT_TRUE(gslPtrArrayAppend(&a, &count, P(i)));
        if (i == checkpoints[next]) {
            EXPECT_EQ(expectedCapacity[next], a.capacity) << "after " << i;
            ++next;
        }
    }
    EXPECT_EQ(21u, count);
    for (uint32_t i = 0; i < 21; ++i) EXPECT_EQ(P(i + 1), a.items[i]);
    gslPtrArrayFree(&a);
}

TEST(PtrArray, ImpossibleSizeFailsAndKeepsTheArray) {
    gslPtrArray a{};
    uint32_t count = 0;
    ASSERT_TRUE(gslPtrArrayAppend(&a, &count, P(7)));
    void** before = a.items;
    EXPECT_FALSE(gslPtrArrayGrow(kImpossible, &a));
    EXPECT_EQ(before, a.items);
    EXPECT_EQ(10u, a.capacity);
    EXPECT_EQ(P(7), a.items[0]);

    count = UINT32_MAX - 5;  // count + 10 would wrap to a small array
    EXPECT_FALSE(gslPtrArrayAppend(&a, &count, P(8)));
    EXPECT_EQ(UINT32_MAX - 5, count);
    gslPtrArrayFree(&a);
}

TEST(RecordArray, GrowsOnlyPastItsCapacityAndKeepsTheRecords) {
    gslRecordArray<gslWordRecord<2>> a{};
    ASSERT_TRUE(gslSettingRecordsGrow(&a, 4));
    for (uint32_t i = 0; i < 3; ++i) a.items[a.count++] = {{i, i * 10}};
    gslWordRecord<2>* before = a.items;

    ASSERT_TRUE(gslSettingRecordsGrow(&a, 4));
    ASSERT_TRUE(gslSettingRecordsGrow(&a, 1));
    EXPECT_EQ(before, a.items);
    EXPECT_EQ(4u, a.capacity);

    ASSERT_TRUE(gslSettingRecordsGrow(&a, 9));
    EXPECT_EQ(9u, a.capacity);
    EXPECT_EQ(3u, a.count);  // the caller appends
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(i, a.items[i].words[0]);
        EXPECT_EQ(i * 10, a.items[i].words[1]);
    }

    EXPECT_FALSE(gslSettingRecordsGrow(&a, kImpossible));
    EXPECT_EQ(9u, a.capacity);
    EXPECT_EQ(2u, a.items[2].words[0]);
    gslRecordArrayFree(&a);
}

TEST(RecordArray, FourAndSixWordRecordsStartZeroed) {
    gslRecordArray<gslWordRecord<4>> quads{};
    gslRecordArray<gslWordRecord<6>> sixes{};
    ASSERT_TRUE(gslSettingRecordsGrow(&quads, 1));
    quads.items[quads.count++] = {{1, 2, 3, 4}};
    ASSERT_TRUE(gslSettingRecordsGrow(&quads, 5));
    ASSERT_TRUE(gslSettingRecordsGrow(&sixes, 3));
    const gslWordRecord<4> kept = {{1, 2, 3, 4}};
    EXPECT_EQ(0, std::memcmp(&kept, &quads.items[0], sizeof(kept)));
    for (uint32_t i = 1; i < 5; ++i)
        for (uint32_t w : quads.items[i].words) EXPECT_EQ(0u, w) << "record " << i;
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t w : sixes.items[i].words) EXPECT_EQ(0u, w) << "record " << i;
    gslRecordArrayFree(&quads);
    gslRecordArrayFree(&sixes);
}

// A record that carries a copy location, as the memory objects' per-GPU records do.
struct LocatedRecord {
    HwlMemRef location;
    uint32_t other;
};

TEST(FixedArray, CreatesInitialisedRecordsAndKeepsTheCountOnFailure) {
    gslFixedArray<LocatedRecord> a{};
    ASSERT_TRUE(gslFixedArrayCreate(3, &a, [](LocatedRecord& r) { gslClearAddressWords(r.location); }));
    EXPECT_EQ(3u, a.count);
    for (uint32_t i = 0; i < 3; ++i) {
        const HwlMemRef& m = a.items[i].location;
        EXPECT_EQ(0u, m.allocation);
        EXPECT_EQ(0u, m.base);
        EXPECT_EQ(0u, m.offset);
        EXPECT_EQ(0u, m.word6);
        EXPECT_EQ(0u, m.flags);
    }
    gslFixedArrayFree(&a);

    gslFixedArray<LocatedRecord> none{};
    ASSERT_TRUE(gslFixedArrayCreate(0, &none, gslInitZero{}));
    EXPECT_EQ(0u, none.count);
    EXPECT_EQ(GSL_EMPTY_BLOCK, static_cast<void*>(none.items));
    gslFixedArrayFree(&none);

    gslFixedArray<LocatedRecord> huge{};
    EXPECT_FALSE(gslFixedArrayCreate(kImpossible, &huge, gslInitZero{}));
    EXPECT_EQ(nullptr, huge.items);
    EXPECT_EQ(kImpossible, huge.count);
    gslFixedArrayFree(&huge);
}

}  // namespace
