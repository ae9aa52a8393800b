// The allocation tracker: node reuse, finding by GPU address across the five lists, refresh, and
// the per-list locks.
#include <deque>
#include <thread>
#include <vector>

#include "kmd/alloc_tracker.h"
#include "kmd/kmd_fixture.h"

namespace {

// Tests a tracker that keeps nodes for allocations in separate lists, each with its own lock. Most
// records are made up by the test, with just an address and a few fields, so addresses can be
// chosen freely; one test uses real allocations of the simulated driver. Removing a node only
// marks it as its list's pending node, and a later insert, removal, find or refresh reuses or
// unlinks it. The tests follow nodes through these states by looking at the list heads directly.
class TrackerTest : public KmdTest {
protected:
    void SetUp() override {
        // The base fixture comes first because it records the handle count before the tracker
        // opens its events.
        KmdTest::SetUp();
        ASSERT_TRUE(osTrackerCreate(&tracker));
    }
    void TearDown() override {
        // Destroyed before the base TearDown, which expects the handle count to be back at its
        // starting value.
        osTrackerDestroy(&tracker);
        KmdTest::TearDown();
    }
    // A record at a chosen GPU address, not made through the kernel.
    OsAllocation* Fake(uint64_t gpuAddress) {
        fakes.emplace_back();
        fakes.back() = OsAllocation{};
        fakes.back().gpuVirtualAddress = gpuAddress;
        fakes.back().constant34 = 34;
        return &fakes.back();
    }
    // Counts linked nodes, so a removed node that is still pending is included. Takes no lock:
    // call it only while no other thread uses the list.
    static uint32_t Length(const OsTrackerList& l) {
        uint32_t n = 0;
        for (OsTrackerNode* x = l.active; x; x = x->next) ++n;
        return n;
    }
    OsAllocationTracker tracker{};
    std::deque<OsAllocation> fakes;  // records keep their addresses as more are added
};

// Starts with b then a in the list. Removing a leaves it linked as pending, and the next insert
// refills that same node in place, so the length stays 2 and b stays at the head.
TEST_F(TrackerTest, RemovedNodeIsReusedInPlaceByTheNextInsert) {
    OsTrackerNode* a = osTrackerInsert(&tracker, OS_TRACK_VIEW, Fake(0x1000), 16, 9, 6, 27);
    OsTrackerNode* b = osTrackerInsert(&tracker, OS_TRACK_VIEW, Fake(0x2000), 16, 9, 6, 27);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(tracker.lists[OS_TRACK_VIEW].active, b) << "newest first";
    osTrackerRemove(&tracker, a);
    EXPECT_EQ(tracker.lists[OS_TRACK_VIEW].pending, a);
    EXPECT_EQ(Length(tracker.lists[OS_TRACK_VIEW]), 2u) << "removal only marks the node";
    OsTrackerNode* c = osTrackerInsert(&tracker, OS_TRACK_VIEW, Fake(0x3000), 32, 1, 2, 3);
    EXPECT_EQ(c, a);
    EXPECT_EQ(Length(tracker.lists[OS_TRACK_VIEW]), 2u);
    EXPECT_EQ(c->size, 32u);
    EXPECT_EQ(c->codes[0], 1u);
    // The node keeps its own copy of the address, taken from the record at insert.
    EXPECT_EQ(c->gpuAddress, 0x3000u);
    EXPECT_EQ(tracker.lists[OS_TRACK_VIEW].pending, nullptr);

    // Two removals: the first pending node goes to the free nodes and is taken by the next insert.
    osTrackerRemove(&tracker, b);
    // A list has one pending node at most. Removing c pushes b out of that place: b is unlinked
    // and becomes a free node, while c stays linked, hence the length of 1.
    osTrackerRemove(&tracker, c);
    EXPECT_EQ(Length(tracker.lists[OS_TRACK_VIEW]), 1u);
    EXPECT_EQ(tracker.lists[OS_TRACK_VIEW].freeNodes, b);
    EXPECT_EQ(osTrackerInsert(&tracker, OS_TRACK_VIEW, Fake(0x4000), 1, 0, 0, 0), c) << "pending first";
    EXPECT_EQ(osTrackerInsert(&tracker, OS_TRACK_VIEW, Fake(0x5000), 1, 0, 0, 0), b) << "then a free node";
    // A free node is linked in at the head, whereas the pending node c was refilled where it
    // stood.
    EXPECT_EQ(tracker.lists[OS_TRACK_VIEW].active, b);

    EXPECT_EQ(osTrackerInsert(&tracker, OS_TRACK_LOCAL, nullptr, 1, 0, 0, 0), nullptr);
    // Refused: the lists are numbered 0 to 4, so 5 is one past the last.
    EXPECT_EQ(osTrackerInsert(&tracker, 5, Fake(0), 1, 0, 0, 0), nullptr);
}

TEST_F(TrackerTest, FindWalksTheListsInOrderFromTheirHeads) {
    OsAllocation* zero = Fake(0x10000);
    osTrackerInsert(&tracker, OS_TRACK_REGION, zero, 0, 0, 0, 0);  // size 0 counts as 1
    OsAllocation* late = Fake(0x20000);
    osTrackerInsert(&tracker, OS_TRACK_OPENED, late, 0x1000, 0, 0, 0);
    // Same range as the record above, inserted later but into a list that is walked earlier, so
    // this is the one found.
    OsAllocation* early = Fake(0x20000);
    osTrackerInsert(&tracker, OS_TRACK_REMOTE, early, 0x1000, 0, 0, 0);
    OsAllocation* older = Fake(0x20800);
    osTrackerInsert(&tracker, OS_TRACK_LOCAL, older, 0x100, 0, 0, 0);
    // Same range and same list as the older record. New nodes go to the head, so the newer one is
    // met first.
    OsAllocation* newer = Fake(0x20800);
    osTrackerInsert(&tracker, OS_TRACK_LOCAL, newer, 0x100, 0, 0, 0);
    // A range includes its start and excludes its end. 0x20800 + 0x80 lies in the small local
    // records, but 0x20900 is just past them and falls through to the remote record at 0x900.
    // 0x20FFF is that record's last byte, and 0x21000 belongs to nothing.
    struct Case {
        uint64_t base, offset;
        bool found;
        OsAllocation* allocation;
        uint64_t offsetOut;
    } cases[] = {
        {0x10000, 0, true, zero, 0},          {0x10000, 1, false, nullptr, 0},  {0xFFFF, 0, false, nullptr, 0},
        {0x20000, 0x10, true, early, 0x10},   {0x20800, 0x80, true, newer, 0x80}, {0x20900, 0, true, early, 0x900},
        {0x20FFF, 0, true, early, 0xFFF},     {0x21000, 0, false, nullptr, 0},
    };
    for (const Case& c : cases) {
        // Copies, because a successful find overwrites both: the offset becomes the distance from
        // the start of the allocation found. A miss leaves them as they were.
        uint64_t base = c.base, offset = c.offset;
        OsAllocationDesc desc{};
        EXPECT_EQ(osTrackerFindByAddress(&tracker, adapter, &base, &offset, &desc), c.found ? 1u : 0u) << c.base;
        if (c.found) {
            EXPECT_EQ(desc.allocation, c.allocation) << std::hex << c.base + c.offset;
            EXPECT_EQ(base, 0u) << "the allocation's GPU address word";
            EXPECT_EQ(offset, c.offsetOut);
        } else {
            EXPECT_EQ(base, c.base);
            EXPECT_EQ(offset, c.offset);
        }
    }
}

TEST_F(TrackerTest, FindMeetsRealAllocationsAtTheirKernelAddresses) {
    ASSERT_TRUE(Open());
    const uint32_t domains[] = {2};
    OsAllocation* a = osCreateAllocation(adapter, domains, 1, 8192, 0, 0, 0, 0, nullptr, 0, 0);
    OsAllocation* b = osCreateAllocation(adapter, domains, 1, 4096, 0, 0, 0, 0, nullptr, 0, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    OsAllocation* view = osMapAllocation(adapter, a, 4096, 0, 1024, 0);
    ASSERT_NE(view, nullptr);
    osTrackerInsert(&tracker, OS_TRACK_LOCAL, a, a->size, 5, 0, 0);
    osTrackerInsert(&tracker, OS_TRACK_LOCAL, b, b->size, 5, 0, 0);
    osTrackerInsert(&tracker, OS_TRACK_VIEW, view, view->size, 9, 6, 27);
    const uint64_t bAddress = sim::FindAllocation(b->handle).gpuAddress;
    // The simulated driver confirms that the address lies in b, so the tracker is checked against
    // a second source.
    ASSERT_EQ(sim::AllocationAtGpuAddress(bAddress + 100), b->handle);
    uint64_t base = bAddress, offset = 100;
    OsAllocationDesc desc{};
    ASSERT_EQ(osTrackerFindByAddress(&tracker, adapter, &base, &offset, &desc), 1u);
    EXPECT_EQ(desc.allocation, b);
    EXPECT_EQ(base, 0u);
    EXPECT_EQ(offset, 100u);
    base = sim::FindAllocation(a->handle).gpuAddress + 4096 + 8;
    offset = 0;
    // The descriptor is optional: null is accepted and the offset is still returned.
    ASSERT_EQ(osTrackerFindByAddress(&tracker, adapter, &base, &offset, nullptr), 1u);
    EXPECT_EQ(offset, 4096u + 8) << "list 0 holds the parent and is walked first";
    // The view goes before the allocation it was mapped from, and all three before the fixture
    // counts what is left.
    osReleaseAllocation(adapter, view, 0, 0);
    osFreeAllocation(adapter, a);
    osFreeAllocation(adapter, b);
}

// Globals, because the table slots take plain function pointers, which cannot carry test state.
uint32_t gChecks = 0;
std::vector<OsAllocation*> gRefreshed;
// Answers 1 only for records of width 1, so a test picks through the width which allocations are
// to be refreshed.
uint32_t CheckEvery(OsContext*, OsAllocation* a) {
    ++gChecks;
    return a->width == 1 ? 1 : 0;
}
void RecordRefresh(OsContext*, OsAllocation* a) { gRefreshed.push_back(a); }

// Three nodes: a is asked and answers 0, b answers 1 and is refreshed, and the removed one is
// unlinked without being asked. That gives two checks and one refresh.
TEST_F(TrackerTest, RefreshReadsEveryNodeAndAsksSlots26And27) {
    OsAllocation* a = Fake(0x1000);
    OsAllocation* b = Fake(0x2000);
    b->width = 1;
    OsTrackerNode* na = osTrackerInsert(&tracker, OS_TRACK_LOCAL, a, 16, 0, 0, 0);
    osTrackerInsert(&tracker, OS_TRACK_REMOTE, b, 16, 0, 0, 0);
    OsTrackerNode* gone = osTrackerInsert(&tracker, OS_TRACK_REMOTE, Fake(0x3000), 16, 0, 0, 0);
    osTrackerRemove(&tracker, gone);
    a->gpuVirtualAddress = 0x9000;  // moved by the kernel
    gChecks = 0;
    gRefreshed.clear();
    osFunctions.osCheckAllocation = &CheckEvery;
    osFunctions.osRefreshAllocation = &RecordRefresh;
    osTrackerRefresh(&tracker, adapter);
    EXPECT_EQ(gChecks, 2u) << "the removed node is retired, not asked";
    ASSERT_EQ(gRefreshed.size(), 1u);
    EXPECT_EQ(gRefreshed[0], b);
    // The address is read again from the record even though the check answered 0 for a.
    EXPECT_EQ(na->gpuAddress, 0x9000u);
    EXPECT_EQ(tracker.lists[OS_TRACK_REMOTE].pending, nullptr);
    osInit();  // back to the table's own slots: 26 answers 0
    gChecks = 0;
    osTrackerRefresh(&tracker, adapter);
    // Still the single entry from before: a check that answers 0 leads to no refresh call.
    EXPECT_EQ(gRefreshed.size(), 1u);
}

TEST_F(TrackerTest, ListsHaveTheirOwnLocks) {
    EXPECT_EQ(plat::OpenHandleCount(), handles + 5) << "one event per list lock";
    for (uint32_t k = 0; k < kOsTrackerLists; ++k) {
        ASSERT_NE(tracker.locks[k], nullptr);
        // Compares each lock with those before it, which covers every pair once.
        for (uint32_t j = 0; j < k; ++j) EXPECT_NE(tracker.locks[k], tracker.locks[j]);
    }
    // Threads working on one list at once keep it whole.
    OsAllocation* x = Fake(0x1000);
    auto work = [&](uint32_t kind) {
        for (int i = 0; i < 2000; ++i) {
            OsTrackerNode* n = osTrackerInsert(&tracker, kind, x, 16, 0, 0, 0);
            // On failure this returns from the lambda only, ending that thread's loop; the joins
            // below still complete.
            ASSERT_NE(n, nullptr);
            osTrackerRemove(&tracker, n);
        }
    };
    // Two threads compete for one list while the third works on another list under a different
    // lock.
    std::thread t1(work, OS_TRACK_LOCAL), t2(work, OS_TRACK_LOCAL), t3(work, OS_TRACK_VIEW);
    t1.join();
    t2.join();
    t3.join();
    // Every node was removed: one pending node per list is all that stays linked.
    EXPECT_EQ(Length(tracker.lists[OS_TRACK_LOCAL]), 1u);
    EXPECT_EQ(Length(tracker.lists[OS_TRACK_VIEW]), 1u);
    uint64_t base = 0x1000, offset = 0;
    // The node still linked at 0x1000 is pending, so it is not a match. The walk also unlinks it,
    // which is why the length then drops from 1 to 0.
    EXPECT_EQ(osTrackerFindByAddress(&tracker, adapter, &base, &offset, nullptr), 0u);
    EXPECT_EQ(Length(tracker.lists[OS_TRACK_LOCAL]), 0u);
    osTrackerDestroy(&tracker);
    EXPECT_EQ(plat::OpenHandleCount(), handles);
    // Created again so that TearDown has a live tracker to destroy.
    ASSERT_TRUE(osTrackerCreate(&tracker));
}

}  // namespace
