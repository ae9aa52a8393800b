// Kernel allocations: heaps and budgets, the private record handed to the driver, views, release
// by kind with the deferred frees, caller memory, opened resources and the memory statistics.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kmd/alloc_formats.h"
#include "kmd/kmd_fixture.h"
#include "platform/driver_private.h"

namespace {

namespace ap = plat::alloc_private;

// 64 MB aperture (512 MB of memory), 64 MB local of which 32 MB CPU-visible.
plat::Machine SmallMachine(uint32_t gpus = 1) {
    // These sizes make the limits easy to follow: 64 MB for counter 0, 96 MB for counter 1 and 128
    // MB for counter 2. The counters start at 16 MB and 47.25 MB, plus the 32 fence bytes.
    plat::Machine m;
    m.physicalMemoryBytes = 512ull << 20;
    m.adapters[0].localMemoryBytes = 64u << 20;
    m.adapters[0].visibleMemoryBytes = 32u << 20;
    m.adapters[0].gpuCount = gpus;
    return m;
}

class AllocationTest : public KmdTest {
protected:
    OsAllocation* Create(std::vector<uint32_t> domains, uint64_t size, const OsSurfaceDesc* surface = nullptr,
                         uint32_t usage = 0, uint32_t multiGpu = 0, uint32_t alignment = 0) {
        // The call goes through the function table and passes the 64-bit size as two words, low
        // word first. A refused request comes back as null, which the tests check themselves.
        return osFunctions.osCreateAllocation(adapter, domains.data(), static_cast<uint32_t>(domains.size()),
                                              static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32),
                                              alignment, 0, 0, surface, usage, multiGpu);
    }
    void Free(OsAllocation* a) { osFunctions.osFreeAllocation(adapter, a); }
    // Returns a copy of the record as the kernel side received it, so it can still be read after
    // the allocation has been freed. The allocation must be alive at the time of the call.
    std::vector<uint8_t> PrivateOf(const OsAllocation* a) { return sim::FindAllocation(a->handle).privateData; }
    // The subtraction is unsigned, so the result has meaning only while the counter is at or below
    // its limit. Counters 0 to 2 are the ones tested against limits.
    uint64_t Room(uint32_t counter) const { return Device()->limits[counter] - Device()->used[counter]; }
};

TEST_F(AllocationTest, DomainListSelectsTheHeap) {
    // The order of the list can matter. Domains 0 and 1 give heap 2 either way round, but {1, 5}
    // gives heap 3 and {5, 1} gives heap 1. An empty list and the unknown domain 8 fall back to
    // heap 0.
    struct Case {
        std::vector<uint32_t> domains;
        uint32_t heap;
    } cases[] = {{{0, 1}, 2}, {{1, 0}, 2}, {{1, 5}, 3}, {{5, 1}, 1}, {{2}, 0}, {{}, 0},
                 {{3, 4}, 0}, {{1}, 1}, {{6}, 4}, {{7, 2}, 5}, {{8}, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(osHeapFromDomains(c.domains.data(), static_cast<uint32_t>(c.domains.size())), c.heap);
}

TEST_F(AllocationTest, BudgetIsCumulativeAcrossHeaps) {
    ASSERT_TRUE(Open(SmallMachine()));
    OsDeviceState* d = Device();
    // Heap 2 charges counter 2 only; fill it to 1 MB below its limit.
    OsAllocation* invisible = Create({0}, Room(2) - (1u << 20));
    ASSERT_NE(invisible, nullptr);
    EXPECT_EQ(invisible->heap, 2u);
    EXPECT_EQ(invisible->cpuMappable, 0u);
    const uint64_t used1 = d->used[1];
    // 2 MB on heap 1 fits limit 1 but not limit 2.
    ASSERT_LT(2u << 20, Room(1));
    // Heap 1 is charged to counters 1 and 2, and both must have room. Here 2 MB fits the first but
    // exceeds the 1 MB left in the second, and the refusal must not leave counter 1 charged.
    EXPECT_EQ(Create({1}, 2u << 20), nullptr);
    EXPECT_EQ(d->used[1], used1);
    // A request that exactly uses up the remaining 1 MB is accepted, so the limit itself is a
    // permitted value. After it, not even one byte fits on heap 0.
    OsAllocation* fits = Create({1}, 1u << 20);
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(Room(2), 0u);
    EXPECT_EQ(Create({2}, 1), nullptr) << "heap 0 is charged to counter 2 as well";
    Free(fits);
    Free(invisible);
    // Once both are freed the counters are back at their start values, with the fence still
    // charged.
    EXPECT_EQ(d->used[2], 0x2F40000u + 32);
    EXPECT_EQ(d->used[1], 0x2F40000u + 32);
    // Heaps 3-5 are not tested against a limit.
    OsAllocation* big = Create({5}, 1ull << 32);
    ASSERT_EQ(big, nullptr) << "but a size the private record cannot carry is refused";
    // Counter 3 already starts at 16 MB, so adding the full 64 MB heap size brings it to 80 MB.
    // That the request succeeds shows that the counter is kept but not compared with the heap
    // size.
    OsAllocation* h3 = Create({5}, d->heapSizes[0]);
    ASSERT_NE(h3, nullptr);
    EXPECT_EQ(d->used[3], 0x1000000u + d->heapSizes[0]);
    Free(h3);
}

TEST_F(AllocationTest, OverBudgetFailsAfterOnePassOfDeferredFrees) {
    ASSERT_TRUE(Open(SmallMachine()));
    OsDeviceState* d = Device();
    // A freed allocation waiting on the deferred list (as a submission leaves it) holds budget.
    OsAllocation* waiting = Create({2}, 8u << 20);
    ASSERT_NE(waiting, nullptr);
    // The list entry and pendingBytes have to change together: the pass over the list gives back
    // both, and the checks below expect both to end at zero.
    ASSERT_TRUE(d->deferredFrees.Push(waiting));
    d->pendingBytes += waiting->size;
    const uint64_t room = Room(0);
    // About 40 MB are free while the 8 MB allocation waits. Asking for 4 MB more than that fails
    // at first, and fits once the pass has released the 8 MB, with 4 MB to spare.
    OsAllocation* needsThePass = Create({2}, room + (4u << 20));
    ASSERT_NE(needsThePass, nullptr) << "the pass gave the waiting allocation's budget back";
    EXPECT_EQ(d->deferredFrees.count, 0u);
    EXPECT_EQ(d->pendingBytes, 0u);
    const uint32_t destroys = sim::CallCountOf(plat::KMT_DestroyAllocation);
    // The list is empty by now, so a further pass has nothing to give back. The unchanged count of
    // destroy calls shows that the refusal released no live allocation.
    EXPECT_EQ(Create({2}, Room(0) + 1), nullptr) << "one byte over after the pass";
    EXPECT_EQ(sim::CallCountOf(plat::KMT_DestroyAllocation), destroys);
    OsAllocation* empty = Create({2}, 0);
    EXPECT_NE(empty, nullptr) << "an empty request is charged nothing";
    Free(empty);
    Free(needsThePass);
}

TEST_F(AllocationTest, EmptyRequestsMakeNoKernelAllocationAndWaitOnTheDeferredList) {
    ASSERT_TRUE(Open());
    const uint32_t creates = sim::CallCountOf(plat::KMT_CreateAllocation);
    // The width of 0 makes this request empty although its size is 4096. The record keeps that
    // size but belongs to heap 6 and has no kernel handle.
    OsSurfaceDesc s{0, 16, 16, 16, 1, 0, 0, 3, 1};
    OsAllocation* empty = Create({0}, 4096, &s);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->heap, 6u);
    EXPECT_EQ(empty->handle, 0u);
    EXPECT_EQ(empty->size, 4096u);
    EXPECT_EQ(sim::CallCountOf(plat::KMT_CreateAllocation), creates);
    OsAllocation* zero = Create({2}, 0);
    ASSERT_NE(zero, nullptr);
    Free(zero);
    EXPECT_EQ(Device()->deferredFrees.count, 1u) << "no pending bytes: no pass yet";
    // This record brings 4096 pending bytes with it, so a pass runs and takes the waiting
    // zero-sized record along. Size 0 alone did not start one, which is why the order of the two
    // frees matters here.
    Free(empty);
    EXPECT_EQ(Device()->deferredFrees.count, 0u);
}

TEST_F(AllocationTest, PrivateRecordOfBuffersAndSurfaces) {
    struct Case {
        uint32_t gpus;
        std::vector<uint32_t> domains;
        bool surface;
        uint32_t levels;
        uint32_t multiGpu;
        uint32_t flags;
        uint8_t placement[5];
        // Bit 29 is expected in the rows other than the three for domain 0, whose heap the CPU
        // cannot map. The two-GPU rows add bit 27 when multiGpu is 0 and bit 28 when it is 1.
        // Resource type is 1 for buffers, 2 for surfaces with one level and 3 for the surface with
        // four.
        uint32_t resourceType;
    } cases[] = {
        {1, {2}, false, 1, 0, 4 | 1u << 29, {3, 0, 0, 0, 3}, 1},
        {1, {1}, false, 1, 0, 5 | 1u << 29, {1, 0, 3, 0, 3}, 1},
        {1, {0}, false, 1, 0, 7, {2, 1, 0, 3, 2}, 1},
        {1, {0}, true, 1, 0, 3, {1, 2, 0, 0, 1}, 2},
        {2, {0}, true, 4, 0, 1 | 1u << 27, {1, 0, 0, 0, 1}, 3},
        {2, {1}, true, 1, 1, 1 | 1u << 28 | 1u << 29, {1, 0, 0, 0, 1}, 2},
        {1, {5}, false, 1, 0, 8 | 1u << 29, {4, 0, 0, 0, 4}, 1},
        {1, {6}, false, 1, 0, 0x80 | 1u << 29, {8, 0, 0, 0, 8}, 1},
        {1, {7}, false, 1, 0, 0x40 | 1u << 29, {7, 0, 0, 0, 7}, 1},
    };
    for (const Case& c : cases) {
        // The machine differs in its GPU count from row to row, so the adapter is opened and
        // closed for each case.
        ASSERT_TRUE(Open(SmallMachine(c.gpus)));
        // gslSurfaceFormat 3: Direct3D code 114, 4 bytes per element; descriptor byte 2 = 3 -> code 10.
        OsSurfaceDesc s{64, 32, 80, 32, c.levels, 0x30101, 0, 3, 1};
        OsAllocation* a = Create(c.domains, 64 * 80 * 4, c.surface ? &s : nullptr, 0, c.multiGpu, 256);
        ASSERT_NE(a, nullptr);
        const std::vector<uint8_t> r = PrivateOf(a);
        ASSERT_EQ(r.size(), ap::kSize);
        const uint8_t* p = r.data();
        EXPECT_EQ(plat::LoadU32(p, 0), 292u);
        EXPECT_EQ(plat::LoadU32(p, 8), 128u);
        EXPECT_EQ(plat::LoadU32(p, ap::kFlags), c.flags) << c.domains[0] << " " << c.surface;
        EXPECT_EQ(std::memcmp(p + ap::kPlacement, c.placement, 5), 0) << c.domains[0] << " " << c.surface;
        EXPECT_EQ(plat::LoadU32(p, ap::kBytes), 64u * 80 * 4);
        EXPECT_EQ(plat::LoadU32(p, ap::kAlignment), 256u);
        EXPECT_EQ(plat::LoadU32(p, ap::kWord1C), 5u);
        EXPECT_EQ(plat::LoadU32(p, ap::kWord88), 1u);
        EXPECT_EQ(plat::LoadU32(p, ap::kWordC4), 96u);
        EXPECT_EQ(plat::LoadU32(p, ap::kResourceType), c.resourceType);
        if (c.surface) {
            EXPECT_EQ(plat::LoadU32(p, ap::kPixelFormat), 10u);
            EXPECT_EQ(plat::LoadU32(p, ap::kD3dFormat), 114u);
            EXPECT_EQ(plat::LoadU32(p, ap::kWidth), 64u);
            EXPECT_EQ(plat::LoadU32(p, ap::kHeight), 32u);
            // The descriptor gives the pitch in elements and the record stores it in bytes: 80
            // elements of 4 bytes are 320. The allocation record itself keeps the 80.
            EXPECT_EQ(plat::LoadU32(p, ap::kPitchBytes), 320u);
            EXPECT_EQ(plat::LoadU32(p, ap::kRows), 32u);
            EXPECT_EQ(plat::LoadU32(p, ap::kLevels), c.levels);
            EXPECT_EQ(plat::LoadU32(p, ap::kLevels2), c.levels);
            EXPECT_EQ(a->formatDescriptor, 0x30101u);
            EXPECT_EQ(a->pitch, 80u);
        } else {
            EXPECT_EQ(plat::LoadU32(p, ap::kPixelFormat), 1u);
            EXPECT_EQ(plat::LoadU32(p, ap::kD3dFormat), 50u);
            // A buffer is described as a single row whose width and pitch are both its size in
            // bytes, here 20480, with a height of 1.
            EXPECT_EQ(plat::LoadU32(p, ap::kWidth), 64u * 80 * 4);
            EXPECT_EQ(plat::LoadU32(p, ap::kHeight), 1u);
            EXPECT_EQ(plat::LoadU32(p, ap::kPitchBytes), 64u * 80 * 4);
            EXPECT_EQ(a->formatDescriptor, 0x10000u);
        }
        EXPECT_EQ(plat::LoadU32(p, ap::kPrimary), 0u);
        EXPECT_EQ(plat::LoadU32(p, ap::kUsageBytes), 0u);
        EXPECT_EQ(a->gpuVirtualAddress, sim::FindAllocation(a->handle).gpuAddress);
        EXPECT_NE(a->gpuVirtualAddress, 0u);
        EXPECT_EQ(a->gpuAddressWord, 0u);
        Free(a);
        Close();
    }
}

TEST_F(AllocationTest, PrimarySizedSurfacesAndSpecialUsage) {
    plat::Machine m;
    // The desktop size is set to match the surface below, because a surface with the dimensions of
    // the desktop is the one treated as primary.
    m.desktopWidth = 800;
    m.desktopHeight = 600;
    ASSERT_TRUE(Open(m));
    OsSurfaceDesc s{800, 600, 800, 600, 1, 0x30101, 0, 3, 1};
    OsAllocation* primary = Create({1}, 800 * 600 * 4, &s);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->primary, 1u);
    const sim::AllocationView v = sim::FindAllocation(primary->handle);
    EXPECT_TRUE(v.primary);
    EXPECT_EQ(plat::LoadU32(v.privateData.data(), ap::kPrimary), 1u);
    EXPECT_EQ(plat::LoadU32(v.privateData.data(), ap::kSourceId), Device()->sourceId);

    // The first allocation of usage type 2 or 25 announces the special allocation, once.
    const size_t escapes = sim::EscapeLog().size();
    OsSurfaceDesc t{64, 16, 80, 16, 1, 0x30101, 0, 3, 1};
    // Usage 2 comes first and triggers the announcement, and usage 25 then must not send another.
    // The count of escapes was taken before both, so exactly one may be added.
    OsAllocation* special = Create({1}, 80 * 16 * 4, &t, 2);
    ASSERT_NE(special, nullptr);
    OsAllocation* again = Create({1}, 80 * 16 * 4, &t, 25);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(sim::EscapeLog().size(), escapes + 1);
    // The word at offset 128 carries the owner flags. The value 5 is the 1 sent when the device
    // was opened with 4 added, so the earlier flag must be kept and not replaced.
    EXPECT_EQ(plat::LoadU32(sim::EscapeLog().back().request.data(), 128), 5u) << "open and special allocation";
    const std::vector<uint8_t> r = PrivateOf(again);
    EXPECT_NE(plat::LoadU32(r.data(), ap::kFlags) & (1u << 23), 0u);
    // The usage bytes are worked out from the surface: 4 bytes per element times 16 rows times a
    // pitch of 80, which is 5120. For usage 0 this word stays 0.
    EXPECT_EQ(plat::LoadU32(r.data(), ap::kUsageBytes), 4u * 16 * 80);
    Free(again);
    Free(special);
    Free(primary);
}

TEST_F(AllocationTest, PriorityByUsageType) {
    ASSERT_TRUE(Open());
    // Types without an entry of their own, such as 99, get 0x78000000. The loop checks both the
    // function and the priority that reached the kernel, so a value computed correctly but not
    // passed on is also caught.
    struct Case {
        uint32_t usage, priority;
    } cases[] = {{0, 0xA0000080}, {2, 0xA0000080}, {3, 0x78000000}, {7, 0xA0000100}, {20, 0xA0000100},
                 {26, 0xA0000100}, {13, 0xA0000000}, {21, 0xA0000000}, {18, 0x78000100}, {19, 0x78000100},
                 {22, 0x78000000}, {99, 0x78000000}};
    for (const Case& c : cases) {
        EXPECT_EQ(osAllocationPriority(c.usage), c.priority) << c.usage;
        OsAllocation* a = Create({2}, 4096, nullptr, c.usage);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(sim::FindAllocation(a->handle).priority, c.priority) << c.usage;
        Free(a);
    }
}

TEST_F(AllocationTest, DescriptionsWithoutATableEntryAreRefused) {
    ASSERT_TRUE(Open());
    const uint32_t creates = sim::CallCountOf(plat::KMT_CreateAllocation);
    // Byte 2 of the descriptor selects the table row. Row 18 is the last one, so 19 lies just past
    // the end, as surface format 88 does after 87. Both must be refused before a kernel call is
    // made.
    OsSurfaceDesc badDescriptor{16, 16, 16, 16, 1, 19u << 16, 0, 3, 1};
    EXPECT_EQ(Create({2}, 1024, &badDescriptor), nullptr);
    OsSurfaceDesc badFormat{16, 16, 16, 16, 1, 0x30101, 0, 88, 1};
    EXPECT_EQ(Create({2}, 1024, &badFormat), nullptr);
    EXPECT_EQ(sim::CallCountOf(plat::KMT_CreateAllocation), creates);
    // The last valid row of both tables is used together, to show that the bounds are not one too
    // strict.
    OsSurfaceDesc last{16, 16, 16, 16, 1, 18u << 16, 0, 87, 1};
    OsAllocation* a = Create({2}, 1024, &last);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(plat::LoadU32(PrivateOf(a).data(), ap::kPixelFormat), 8u);
    EXPECT_EQ(plat::LoadU32(PrivateOf(a).data(), ap::kD3dFormat), 21u);
    Free(a);
}

TEST_F(AllocationTest, FormatTablesReadTheirRows) {
    OsD3dFormat f{};
    ASSERT_TRUE(osD3dFormatOf(48, &f));
    EXPECT_EQ(f.d3dFormat, 0x31545844u);  // "DXT1"
    // A compressed format counts a block of 4 by 4 pixels as one element, so DXT1 has 8 bytes per
    // element.
    EXPECT_EQ(f.bytesPerElement, 8u);
    ASSERT_TRUE(osD3dFormatOf(24, &f));
    EXPECT_EQ(f.d3dFormat, 116u);
    EXPECT_EQ(f.bytesPerElement, 16u);
    ASSERT_TRUE(osD3dFormatOf(87, &f));
    EXPECT_EQ(f.d3dFormat, 21u);
    EXPECT_FALSE(osD3dFormatOf(88, &f));
    uint32_t code = 0;
    ASSERT_TRUE(osPixelFormatCode(0, &code));
    EXPECT_EQ(code, 9u);
    ASSERT_TRUE(osPixelFormatCode(18, &code));
    EXPECT_EQ(code, 8u);
    EXPECT_FALSE(osPixelFormatCode(19, &code));
    uint64_t desc = 0;
    // This is the way back from a code to a descriptor. Code 8 gives 0x120201, whose byte 2 is
    // 0x12, or 18, the same row that osPixelFormatCode turned into code 8 above.
    ASSERT_TRUE(osFormatDescriptorOfCode(8, &desc));
    EXPECT_EQ(desc, 0x120201u);
    ASSERT_TRUE(osFormatDescriptorOfCode(21, &desc));
    EXPECT_EQ(desc, 0xF0101u);
    EXPECT_FALSE(osFormatDescriptorOfCode(22, &desc));
    EXPECT_EQ(osBytesPerElementOfD3dFormat(116), 16u);
    EXPECT_EQ(osBytesPerElementOfD3dFormat(119), 2u);
    // Zero means that there is no known element size, both for a gap inside the range (29) and for
    // a code beyond it (200). osOpenAllocation refuses such formats.
    EXPECT_EQ(osBytesPerElementOfD3dFormat(29), 0u);
    EXPECT_EQ(osBytesPerElementOfD3dFormat(200), 0u);
    for (uint32_t fmt = 0; fmt < 90; ++fmt)
        EXPECT_EQ(osIsCompressedFormat(fmt), fmt == 48 || fmt == 49 || fmt == 50 || fmt == 51 || fmt == 52 || fmt == 75);
}

TEST_F(AllocationTest, ViewsLockOnceAndTheLastUnlocks) {
    ASSERT_TRUE(Open());
    OsAllocation* a = Create({2}, 4096);
    ASSERT_NE(a, nullptr);
    const uint32_t locks = sim::CallCountOf(plat::KMT_Lock);
    EXPECT_EQ(osFunctions.osMapAllocation(adapter, a, 0, 0, 4097, 0), nullptr) << "one byte more than the parent";
    // Offset and length are checked as a sum: 1 + 4096 is one byte past the end although the
    // length alone would fit.
    EXPECT_EQ(osMapAllocation(adapter, a, 1, 0, 4096, 0), nullptr);
    // The two words form the largest 64-bit offset, and adding 2 wraps to 1. A check of the sum
    // alone would accept that, so the wrap has to be detected as well.
    EXPECT_EQ(osMapAllocation(adapter, a, 0xFFFFFFFF, 0xFFFFFFFF, 2, 0), nullptr) << "offset + length wraps";
    EXPECT_EQ(sim::CallCountOf(plat::KMT_Lock), locks);
    OsAllocation* whole = osMapAllocation(adapter, a, 0, 0, 4096, 0);
    ASSERT_NE(whole, nullptr);
    // The view ends exactly at the last byte, since 4000 + 96 is 4096, and this is still allowed.
    OsAllocation* tail = osMapAllocation(adapter, a, 4000, 0, 96, 0);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(sim::CallCountOf(plat::KMT_Lock), locks + 1) << "the second view does not lock again";
    // The allocation's own lockCount counts the views, while the kernel lock is taken once and
    // shared by them. The two numbers therefore differ while both views exist.
    EXPECT_EQ(a->lockCount, 2u);
    EXPECT_EQ(whole->kind, static_cast<uint32_t>(OS_ALLOC_VIEW));
    EXPECT_EQ(whole->cpuAddress, sim::FindAllocation(a->handle).cpuAddress);
    EXPECT_EQ(tail->cpuAddress, whole->cpuAddress + 4000);
    EXPECT_EQ(tail->gpuAddressWord, 4000u);
    EXPECT_EQ(tail->size, 96u);
    EXPECT_EQ(tail->parent, a);
    EXPECT_EQ(tail->gpuVirtualAddress, a->gpuVirtualAddress + 4000);
    tail->cpuAddress[95] = 0x5A;  // the view reaches the allocation's memory
    EXPECT_EQ(static_cast<uint8_t*>(sim::FindAllocation(a->handle).cpuAddress)[4095], 0x5A);
    // Views are released here in the order they were made, so the lock must outlive the view that
    // first took it. Unlocking now would leave the second view with an address it may no longer
    // use.
    osReleaseAllocation(adapter, whole, 0, 0);
    EXPECT_EQ(sim::FindAllocation(a->handle).lockCount, 1u);
    osReleaseAllocation(adapter, tail, 0, 0);
    EXPECT_EQ(sim::FindAllocation(a->handle).lockCount, 0u) << "the last view unlocks";
    EXPECT_EQ(a->lockCount, 0u);
    Free(a);

    // Domain 0 selects heap 2, whose allocations are created with cpuMappable 0, so even a small
    // range inside the allocation gives no view.
    OsAllocation* invisible = Create({0}, 4096);
    ASSERT_NE(invisible, nullptr);
    EXPECT_EQ(osMapAllocation(adapter, invisible, 0, 0, 16, 0), nullptr) << "not CPU-mappable";
    Free(invisible);
}

TEST_F(AllocationTest, FailedLockGivesNoView) {
    ASSERT_TRUE(Open());
    OsAllocation* a = Create({2}, 4096);
    ASSERT_NE(a, nullptr);
    sim::FailEntry(plat::KMT_Lock, plat::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(osMapAllocation(adapter, a, 16, 0, 16, 0), nullptr);
    // The count has to go back to 0 when the lock fails. If it stayed at 1, the next view would
    // take the allocation as already locked and would have no address to build on.
    EXPECT_EQ(a->lockCount, 0u);
    sim::ClearEntryFailures();
    OsAllocation* v = osMapAllocation(adapter, a, 16, 0, 16, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->cpuAddress, static_cast<uint8_t*>(sim::FindAllocation(a->handle).cpuAddress) + 16);
    osReleaseAllocation(adapter, v, 0, 0);
    Free(a);
}

TEST_F(AllocationTest, FailedKernelCallsOfCreationChargeNothing) {
    ASSERT_TRUE(Open());
    const uint64_t used = Device()->used[0];
    // Failures are counted from the moment they are armed, so 1 is the create call and 2 is the
    // priority call after it.
    sim::FailNthCall(1);  // the allocation itself
    EXPECT_EQ(Create({2}, 4096), nullptr);
    EXPECT_EQ(Device()->used[0], used);
    // Here a failed priority call is tolerated and the 4096 bytes are charged as usual. The open
    // of the adapter is stricter: the same failure on the fence allocation makes it fail.
    sim::FailNthCall(2);  // the priority is a hint: the allocation stands
    OsAllocation* a = Create({2}, 4096);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Device()->used[0], used + 4096);
    Free(a);
    EXPECT_EQ(Device()->used[0], used);
}

TEST_F(AllocationTest, UserAllocationCoversTheCallersPages) {
    ASSERT_TRUE(Open());
    // aligned_alloc is given a size that is a multiple of the alignment. Three pages leave room
    // for ranges that start inside a page and cross into the next one.
    void* block = std::aligned_alloc(4096, 3 * 4096);
    ASSERT_NE(block, nullptr);
    uint8_t* base = static_cast<uint8_t*>(block);
    // The outputs start at 7, so that a zero found afterwards must have been written by the call.
    uint32_t share[2] = {7, 7}, size[2] = {7, 7};
    const uint64_t used0 = Device()->used[0];
    // The range 0x234 to 0x334 lies inside the first page. The allocation is widened to that whole
    // page, so it starts at base, not at the pointer passed in, and its size is 4096.
    OsAllocation* a = osFunctions.osCreateUserAllocation(adapter, base + 0x234, 0x100, 0, share, size);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->cpuAddress, base);
    EXPECT_EQ(a->size, 4096u);
    EXPECT_EQ(a->heap, 6u);
    EXPECT_EQ(size[0], 4096u);
    EXPECT_EQ(size[1], 0u);
    EXPECT_EQ(share[0], 0u);
    EXPECT_EQ(share[1], 0u);
    EXPECT_EQ(Device()->used[0], used0) << "no budget is charged";
    const sim::AllocationView v = sim::FindAllocation(a->handle);
    EXPECT_TRUE(v.overCallerMemory);
    EXPECT_EQ(v.cpuAddress, base);
    EXPECT_EQ(v.size, 4096u);
    EXPECT_EQ(plat::LoadU32(v.privateData.data(), ap::kFlags), 0x24000008u);
    EXPECT_EQ(plat::LoadU32(v.privateData.data(), ap::kD3dFormat), 50u);
    EXPECT_EQ(plat::LoadU32(v.privateData.data(), ap::kWidth), 4096u);
    Free(a);

    // Crossing a page boundary takes both pages.
    OsAllocation* two = osCreateUserAllocation(adapter, base + 4000, 200, 0, share, size);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->size, 8192u);
    Free(two);

    sim::FailEntry(plat::KMT_CreateAllocation, plat::STATUS_NO_MEMORY);
    // Setting the words to 7 again shows that a failed creation also clears its outputs, and a
    // caller does not read a stale share or size.
    share[0] = size[0] = 7;
    EXPECT_EQ(osCreateUserAllocation(adapter, base, 64, 0, share, size), nullptr);
    EXPECT_EQ(share[0], 0u);
    EXPECT_EQ(size[0], 0u);
    sim::ClearEntryFailures();
    EXPECT_EQ(osCreateUserAllocation(adapter, nullptr, 64, 0, share, size), nullptr);
    // The block belongs to the caller and is released last, after the allocations that cover its
    // pages are gone.
    std::free(block);
}

TEST_F(AllocationTest, DriverRegionsMustHaveTheRequestedSize) {
    ASSERT_TRUE(Open());
    OsAllocation* r1 = osFunctions.osAcquireDriverRegion1(adapter, 4096, 0);
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(r1->kind, static_cast<uint32_t>(OS_ALLOC_REGION));
    EXPECT_EQ(r1->size, 4096u);
    EXPECT_NE(r1->gpuAddressWord, 0u);
    EXPECT_EQ(sim::RegionCount(), 1u);
    // Both regions are held at the same time, so their ids must differ for the two frees to give
    // back the right ones.
    OsAllocation* r2 = osFunctions.osAcquireDriverRegion2(adapter, 256, 0);
    ASSERT_NE(r2, nullptr);
    EXPECT_NE(r2->regionId, r1->regionId);
    osFreeAllocation(adapter, r1);
    osFreeAllocation(adapter, r2);
    EXPECT_EQ(sim::RegionCount(), 0u);

    // A driver that answers another size: kinds 1 and 2 refuse it (and give it back), kind 3 takes it.
    sim::SetEscapeHook([](plat::D3DKMT_ESCAPE* e, void*) {
        uint8_t* r = static_cast<uint8_t*>(e->pPrivateDriverData);
        if (plat::LoadU32(r, 8) == plat::OS_ESC_DRIVER_REGION) plat::StoreU32(r, 208, plat::LoadU32(r, 208) + 1);
    }, nullptr);
    EXPECT_EQ(osAcquireDriverRegion1(adapter, 4096, 0), nullptr);
    EXPECT_EQ(osAcquireDriverRegion2(adapter, 4096, 0), nullptr);
    // A refused region was already handed out by the driver, so it has to be returned before null
    // is given to the caller. A count above 0 here would mean a leak.
    EXPECT_EQ(sim::RegionCount(), 0u);
    OsAllocation* r3 = osFunctions.osAcquireDriverRegion3(adapter, 4096, 0);
    ASSERT_NE(r3, nullptr);
    EXPECT_EQ(r3->size, 4096u + 16);
    osFreeAllocation(adapter, r3);
    // The hook is removed first, so that the refusals below come from the driver's status, a
    // failed escape and a size of 0, and not from the altered answer.
    sim::SetEscapeHook(nullptr, nullptr);
    EXPECT_EQ(osAcquireDriverRegion3(adapter, 0xFFFFFFFF, 0), nullptr) << "the driver answers a non-zero status";
    sim::FailEntry(plat::KMT_Escape, plat::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(osAcquireDriverRegion1(adapter, 4096, 0), nullptr);
    sim::ClearEntryFailures();
    EXPECT_EQ(osAcquireDriverRegion1(adapter, 0, 0), nullptr);
    EXPECT_EQ(sim::RegionCount(), 0u);
}

// A shared resource of two allocations as another device made it.
std::vector<uint8_t> SharedRecord(uint32_t d3dFormat, uint32_t pixelCode) {
    // Words that are not set stay 0. The layout is the same as the private record that Create
    // hands over, with the pitch in bytes, so 1024 stands for 256 elements of 4 bytes.
    std::vector<uint8_t> r(ap::kSize, 0);
    plat::StoreU32(r.data(), 0, 292);
    plat::StoreU32(r.data(), ap::kWidth, 256);
    plat::StoreU32(r.data(), ap::kHeight, 16);
    plat::StoreU32(r.data(), ap::kPitchBytes, 1024);
    plat::StoreU32(r.data(), ap::kRows, 16);
    plat::StoreU32(r.data(), ap::kLevels, 2);
    plat::StoreU32(r.data(), ap::kD3dFormat, d3dFormat);
    plat::StoreU32(r.data(), ap::kPixelFormat, pixelCode);
    return r;
}

TEST_F(AllocationTest, OpenedResourcesAndSharedReferences) {
    ASSERT_TRUE(Open());
    // The resource holds two allocations but the caller receives one record. The second is
    // reachable through the parent, which stands for the resource as a whole.
    const plat::D3DKMT_HANDLE share = sim::CreateSharedResource({SharedRecord(21, 3), SharedRecord(21, 3)}, 32768);
    OsOpenRequest req{9, {}, share, 0};
    OsAllocation* a = osFunctions.osOpenAllocation(adapter, &req);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kind, static_cast<uint32_t>(OS_ALLOC_SHARED_REF));
    ASSERT_NE(a->parent, nullptr);
    EXPECT_EQ(a->parent->kind, static_cast<uint32_t>(OS_ALLOC_OPENED));
    EXPECT_EQ(a->parent->perAllocationCount, 2u);
    EXPECT_EQ(a->parent->perAllocation[0], a);
    EXPECT_EQ(a->width, 256u);
    EXPECT_EQ(a->pitch, 256u);  // 1024 bytes of 4-byte elements
    // The size is derived from the record: 16 rows of 1024 bytes for 2 levels, which is 32768.
    EXPECT_EQ(a->size, 16u * 1024 * 2);
    EXPECT_EQ(a->formatDescriptor, 0x20100u);
    EXPECT_EQ(a->heap, 6u);
    EXPECT_EQ(a->cpuMappable, 0u);
    EXPECT_EQ(a->gpuVirtualAddress, sim::FindAllocation(a->handle).gpuAddress);
    EXPECT_EQ(sim::ResourceCount(), 1u);
    EXPECT_EQ(sim::AllocationCount(), 3u);  // the fence and the two opened
    // Freeing the record that was returned also releases its parent. The resource is closed and
    // both opened allocations go with it, leaving the fence.
    osFreeAllocation(adapter, a);
    EXPECT_EQ(sim::ResourceCount(), 0u);
    EXPECT_EQ(sim::AllocationCount(), 1u);

    // Codes without a table entry (no bytes per element, no descriptor) are refused, and the
    // resource is closed again.
    for (auto record : {SharedRecord(29, 3), SharedRecord(21, 22), SharedRecord(200, 3)}) {
        OsOpenRequest bad{12, {}, sim::CreateSharedResource({record}, 4096), 0};
        EXPECT_EQ(osOpenAllocation(adapter, &bad), nullptr);
        EXPECT_EQ(sim::ResourceCount(), 0u);
        EXPECT_EQ(sim::AllocationCount(), 1u);
    }

    // Type 2 needs no share handle. The result is a record without a parent, with size 0 and the
    // same descriptor that buffers get.
    OsOpenRequest ref{2, {}, 0, 0};
    OsAllocation* r = osOpenAllocation(adapter, &ref);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, static_cast<uint32_t>(OS_ALLOC_SHARED_REF));
    EXPECT_EQ(r->parent, nullptr);
    EXPECT_EQ(r->size, 0u);
    EXPECT_EQ(r->formatDescriptor, 0x10000u);
    const uint32_t after[4] = {0, 0, 300, 300};
    EXPECT_EQ(std::memcmp(r->afterDescriptor, after, sizeof after), 0);
    OsAllocationDesc desc{};
    osFunctions.osGetAllocationInfo(adapter, r, &desc);
    EXPECT_EQ(desc.allocation, r);
    EXPECT_EQ(desc.constant34, 34u);
    EXPECT_EQ(desc.afterDescriptor[3], 300u);
    osFreeAllocation(adapter, r);

    // These are a type 9 request without a share, a type that is not handled even with a valid
    // share, and a share that does not exist. A null request is refused too.
    OsOpenRequest none9{9, {}, 0, 0}, other{5, {}, share, 0}, unknownShare{9, {}, 0x1234, 0};
    EXPECT_EQ(osOpenAllocation(adapter, &none9), nullptr);
    EXPECT_EQ(osOpenAllocation(adapter, &other), nullptr);
    EXPECT_EQ(osOpenAllocation(adapter, &unknownShare), nullptr);
    EXPECT_EQ(osOpenAllocation(adapter, nullptr), nullptr);
}

TEST_F(AllocationTest, FailedKernelCallsOfAnOpenLeaveNothingOpen) {
    ASSERT_TRUE(Open());
    const plat::D3DKMT_HANDLE share = sim::CreateSharedResource({SharedRecord(21, 3)}, 4096);
    OsOpenRequest req{9, {}, share, 0};
    // The loop has no bound of its own and ends with the first open that succeeds. Rounds 1 and 2
    // hit the query and the open, and in round 3 the failure is not reached. The ASSERT_LT at the
    // end stops it if the open keeps failing.
    for (uint32_t n = 1;; ++n) {
        sim::FailNthCall(n);
        OsAllocation* a = osOpenAllocation(adapter, &req);
        // Disarming the failure here keeps it from striking the calls made when the allocation is
        // freed.
        sim::FailNthCall(0);
        if (a) {
            EXPECT_EQ(n, 3u) << "query and open can fail";
            osFreeAllocation(adapter, a);
            break;
        }
        EXPECT_EQ(sim::ResourceCount(), 0u);
        EXPECT_EQ(sim::AllocationCount(), 1u);
        ASSERT_LT(n, 3u);
    }
}

TEST_F(AllocationTest, AllocationInfoDescribesTheRecord) {
    ASSERT_TRUE(Open());
    // The row count of 30 differs from the height of 32, and the pitch of 80 from the width of 64,
    // so mixed-up fields cannot pass unnoticed.
    OsSurfaceDesc s{64, 32, 80, 30, 1, 0x30101, 0, 3, 1};
    OsAllocation* a = Create({2}, 80 * 32 * 4, &s);
    ASSERT_NE(a, nullptr);
    OsAllocationDesc d;
    std::memset(&d, 0xEE, sizeof d);
    osGetAllocationInfo(adapter, a, &d);
    EXPECT_EQ(d.size, 80u * 32 * 4);
    EXPECT_EQ(d.sizeLow, 80u * 32 * 4);
    EXPECT_EQ(d.allocation, a);
    EXPECT_EQ(d.gpuAddressWord, 0u);
    EXPECT_EQ(d.pitch, 80u);
    EXPECT_EQ(d.width, 64u);
    EXPECT_EQ(d.height, 32u);
    EXPECT_EQ(d.rows, 30u);
    EXPECT_EQ(d.constant34, 34u);
    EXPECT_EQ(d.formatDescriptor, 0x30101u);
    EXPECT_EQ(d.notWritten[0], 0xEEEEEEEEu) << "left for the caller";
    Free(a);
}

TEST_F(AllocationTest, MemoryInfoFromLimitsAndCounters) {
    ASSERT_TRUE(Open(SmallMachine()));
    OsMemoryInfo mi;
    // The pattern marks fields that the query leaves alone; the second part of the test relies on
    // the same method.
    std::memset(&mi, 0x11, sizeof mi);
    EXPECT_EQ(osFunctions.osQueryMemoryInfo(adapter, 0x7FFF, &mi), 1u);
    const int64_t A = 64ll << 20, V = 32ll << 20, I = 32ll << 20;
    EXPECT_EQ(mi.group[0][0], I);
    EXPECT_EQ(mi.group[0][1], I);  // nothing invisible in use
    EXPECT_EQ(mi.group[1][0], V);
    // Visible use is counter 1 minus counter 0, which is 47.25 MB - 16 MB = 31.25 MB and leaves
    // 0.75 MB free. The fence is in both counters and cancels out, whereas the free aperture below
    // does lose its 32 bytes.
    EXPECT_EQ(mi.group[1][1], V - (0x2F40000 - 0x1000000));
    EXPECT_EQ(mi.group[1][2], mi.group[1][1]);
    EXPECT_EQ(mi.group[2][0], A);
    EXPECT_EQ(mi.group[2][1], A - 0x1000000 - 32);
    EXPECT_EQ(mi.group[3][0], 0);
    EXPECT_EQ(mi.group[4][2], 0);
    // The last three groups report the heaps with counters of their own. They have the size of the
    // aperture and do not include the fence, so 48 MB are free.
    for (int h = 5; h < 8; ++h) {
        EXPECT_EQ(mi.group[h][0], A);
        EXPECT_EQ(mi.group[h][1], A - 0x1000000);
    }

    // Invisible use past its size spills into the visible heap, and that into the aperture.
    OsAllocation* big = Create({0}, (I + (1ll << 20)));
    ASSERT_NE(big, nullptr);
    OsMemoryInfo spill;
    std::memset(&spill, 0x11, sizeof spill);
    osQueryMemoryInfo(adapter, 0x7, &spill);  // the size fields only
    EXPECT_EQ(spill.group[0][0], I);
    EXPECT_EQ(spill.group[0][1], 0x1111111111111111ll) << "free fields not asked for";
    osQueryMemoryInfo(adapter, 0x7FFF, &spill);
    EXPECT_EQ(spill.group[0][1], 0);
    // The invisible heap is over by 1 MB and the visible heap has 0.75 MB free to absorb it. The
    // remaining 0.25 MB is taken from the free aperture, and the two heaps that ran full report 0,
    // not a negative number.
    const int64_t visibleShort = (1ll << 20) - (V - (0x2F40000 - 0x1000000));
    EXPECT_EQ(spill.group[1][1], 0);
    EXPECT_EQ(spill.group[2][1], A - 0x1000000 - 32 - visibleShort);
    Free(big);
}

}  // namespace
