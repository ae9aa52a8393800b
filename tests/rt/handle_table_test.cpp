// Handle tables: handle layout, growth, slot limits, lookup and removal rules, iteration.
#include <gtest/gtest.h>

#include <vector>

#include "rt/handle_table.h"

namespace {

// Distinct non-null objects; the table never dereferences them.
void* Obj(uintptr_t i) { return reinterpret_cast<void*>(0x1000 + i * 4); }

// Owns one table for a test: the constructor checks that Init succeeds, and the destructor
// destroys the table even when a failed ASSERT leaves the test early.
struct Table {
    HandleTable t{};
    Table(int32_t id, int32_t limit) { EXPECT_TRUE(t.Init(id, limit)); }
    ~Table() { t.Destroy(); }
    // Expects success (result 0), so tests of refusals call t.Insert directly. The 0xdead start
    // value exposes a handle that was never written.
    uint32_t Insert(uintptr_t i) {
        uint32_t h = 0xdead;
        EXPECT_EQ(t.Insert(Obj(i), &h), 0u);
        return h;
    }
};

// The kind sits from bit 28 up and the slot in the low bits, so the second device handle is
// 0x10000001.
TEST(HandleTable, FirstHandlesCarryTheTableIdAndSlotZero) {
    struct Case {
        int32_t id;
        uint32_t first;
    } cases[] = {{HANDLE_KIND_DEVICE, 1u << 28}, {HANDLE_KIND_CONTEXT, 2u << 28}, {HANDLE_KIND_RESOURCE, 3u << 28},
                 {HANDLE_KIND_COUNTER, 11u << 28}};
    for (const Case& c : cases) {
        Table tb(c.id, kHandleSlotLimit);
        EXPECT_EQ(tb.t.capacity, 256);
        EXPECT_EQ(tb.Insert(1), c.first);
        EXPECT_EQ(tb.Insert(2), c.first | 1);
    }
    Table mem(HANDLE_KIND_MEM, kHandleSlotLimit);
    mem.t.tag = 0x1a5;  // only the low byte goes into the handle
    // 0x1a5 AND 0xff = 0xa5, placed at bits 16-23: the handle is 0x40A50000.
    EXPECT_EQ(mem.Insert(1), (4u << 28) | (0xa5u << 16));
}

TEST(HandleTable, The257thInsertionGrowsTo512Slots) {
    Table tb(HANDLE_KIND_RESOURCE, kHandleSlotLimit);
    for (uintptr_t i = 0; i < 256; ++i) tb.Insert(i);
    EXPECT_EQ(tb.t.capacity, 256);
    EXPECT_EQ(tb.Insert(256), (3u << 28) | 256);
    EXPECT_EQ(tb.t.capacity, 512);
    // Growing must leave the handles already issued valid, so all 257 are looked up again, not
    // just the new one.
    for (uintptr_t i = 0; i <= 256; ++i) EXPECT_EQ(tb.t.Lookup((3u << 28) | i), Obj(i));
    EXPECT_EQ(tb.t.usedCount, 257);
    EXPECT_EQ(tb.t.firstUsed, 0);
    // endUsed is one past the highest occupied slot: slots 0 to 256 give 257.
    EXPECT_EQ(tb.t.endUsed, 257);
}

TEST(HandleTable, ContextTableRefusesThe257thContext) {
    Table tb(HANDLE_KIND_CONTEXT, kContextHandleSlotLimit);
    for (uintptr_t i = 0; i < 256; ++i) tb.Insert(i);
    uint32_t h = 0xdead;
    // Result 3 is the refusal at the slot limit. It also overwrites the caller's handle with 0,
    // which is never a valid handle.
    EXPECT_EQ(tb.t.Insert(Obj(999), &h), 3u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(tb.t.capacity, 256);
    EXPECT_EQ(tb.t.usedCount, 256);
    // A freed slot is taken again.
    EXPECT_EQ(tb.t.Remove((2u << 28) | 77), 0u);
    // Slot 77 is the one free slot, and the new object gets the same handle value the removed one
    // had.
    EXPECT_EQ(tb.Insert(999), (2u << 28) | 77);
}

TEST(HandleTable, FullTableAtTheSlotLimitRefusesWithoutGrowing) {
    Table tb(HANDLE_KIND_DEVICE, kHandleSlotLimit);
    for (uintptr_t i = 0; i <= 0xffff; ++i) tb.Insert(i);
    EXPECT_EQ(tb.t.capacity, 0x10000);
    uint32_t h = 1;
    EXPECT_EQ(tb.t.Insert(Obj(1), &h), 3u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(tb.t.capacity, 0x10000);

    // A negative limit passes Init but leaves no room for even the first insertion.
    Table negative(HANDLE_KIND_DEVICE, -1);
    EXPECT_EQ(negative.t.Insert(Obj(1), &h), 3u);
}

TEST(HandleTable, LookupNeedsTheTablesIdAndTagAndAnOccupiedSlot) {
    Table a(HANDLE_KIND_MEM, kHandleSlotLimit);
    Table b(HANDLE_KIND_MEM, kHandleSlotLimit);
    a.t.tag = 1;
    b.t.tag = 2;
    const uint32_t ha = a.Insert(1);
    b.Insert(2);
    EXPECT_EQ(a.t.Lookup(ha), Obj(1));
    EXPECT_EQ(b.t.Lookup(ha), nullptr) << "memory handle of context A presented to context B";
    const uint32_t cases[] = {
        0,                          // never a handle
        ha ^ (1u << 28),            // another table's id
        ha | 5,                     // empty slot
        (4u << 28) | (1u << 16) | 0xffff,  // beyond the capacity
        ha | (1u << 24),            // bits 24-27 of an issued handle are 0
    };
    for (uint32_t h : cases) EXPECT_EQ(a.t.Lookup(h), nullptr) << std::hex << h;
    // Removal compares the id, not the tag.
    EXPECT_EQ(b.t.Remove(ha ^ (1u << 28)), 2u);
    // Remove answers 0 for removed, 1 for an empty or out-of-range slot (0xffff is past the 256
    // slots here) and 2 for another kind's id.
    EXPECT_EQ(a.t.Remove((4u << 28) | 0xffff), 1u);
    EXPECT_EQ(b.t.Remove(ha), 0u) << "same slot, other tag: removed";
    EXPECT_EQ(b.t.Remove(ha), 1u);
}

TEST(HandleTable, RemovalKeepsTheUsedRangeTight) {
    Table tb(HANDLE_KIND_RESOURCE, kHandleSlotLimit);
    std::vector<uint32_t> h;
    for (uintptr_t i = 0; i < 6; ++i) h.push_back(tb.Insert(i));
    EXPECT_EQ(tb.t.Remove(h[0]), 0u);
    EXPECT_EQ(tb.t.firstUsed, 1);
    EXPECT_EQ(tb.t.endUsed, 6);
    EXPECT_EQ(tb.t.Remove(h[5]), 0u);
    EXPECT_EQ(tb.t.Remove(h[4]), 0u);
    // Slots 5 and 4 went in turn, so the end drops back to one past slot 3.
    EXPECT_EQ(tb.t.endUsed, 4);
    EXPECT_EQ(tb.Insert(10), h[0]);  // lowest free slot, range widened again
    EXPECT_EQ(tb.t.firstUsed, 0);

    std::vector<uint32_t> visited;
    // The used range shrinks under the iteration as the callback removes entries, yet each of the
    // four must still be visited once, in ascending slot order.
    tb.t.ForEach([&](uint32_t handle, void*) {
        visited.push_back(handle);
        tb.t.Remove(handle);  // removing while visiting, as shutdown does
    });
    EXPECT_EQ(visited, (std::vector<uint32_t>{h[0], h[1], h[2], h[3]}));
    EXPECT_EQ(tb.t.usedCount, 0);
    // An emptied table returns to the range 0 to 0.
    EXPECT_EQ(tb.t.firstUsed, 0);
    EXPECT_EQ(tb.t.endUsed, 0);
}

TEST(HandleTable, ClearEmptiesWithoutShrinking) {
    Table tb(HANDLE_KIND_FUNC, kHandleSlotLimit);
    // 300 entries force one growth, from 256 to 512 slots.
    for (uintptr_t i = 0; i < 300; ++i) tb.Insert(i);
    tb.t.Clear();
    EXPECT_EQ(tb.t.capacity, 512);
    EXPECT_EQ(tb.t.usedCount, 0);
    EXPECT_EQ(tb.t.firstUsed, 0);
    EXPECT_EQ(tb.t.endUsed, 0);
    EXPECT_EQ(tb.t.Lookup(5u << 28), nullptr);
    EXPECT_EQ(tb.Insert(1), 5u << 28);
}

}  // namespace
