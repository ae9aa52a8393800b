// Memory-object allocation and mapping: the retry after a flush, direct and staged maps, what each map
// mode copies and waits for, and the failure sweep of a staged map.
#include <cstring>

#include "gsl/adapter_settings.h"
#include "kmd/os_adapter_record.h"
#include "mem_fixture.h"

using gsl::gsMemDesc;
using gsl::MemoryObject;

namespace {

bool Has(const std::vector<uint32_t>& v, uint32_t x) {
    for (uint32_t e : v)
        if (e == x) return true;
    return false;
}

}  // namespace

TEST_F(MemTest, RefusedAllocationIsRetriedOnceAfterAFlush) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    // The no-op gives the main command buffer pending work, so the flush shows up as one more
    // submission.
    PutNop(c);
    const size_t before = MainSubmissions();
    sim::FailNthCall(1);
    MemoryObject* m = Make(c, Desc(16));
    sim::FailNthCall(0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MainSubmissions(), before + 1) << "the pending work was flushed before the retry";
    c->DestroyMemObject(m);

    // FailEntry refuses by entry point until it is cleared, so the retry is refused as well, while
    // FailNthCall(1) above hits a single call and lets the retry pass.
    sim::FailEntry(plat::KMT_CreateAllocation, plat::STATUS_NO_MEMORY);
    EXPECT_EQ(Make(c, Desc(16)), nullptr) << "a second refusal is final";
    sim::ClearEntryFailures();

    // Without a main command buffer there is nothing to flush, so no retry.
    HwlCmdBuf* main = c->mainStream.hwl;
    c->mainStream.hwl = nullptr;
    sim::FailNthCall(1);
    EXPECT_EQ(Make(c, Desc(16)), nullptr);
    sim::FailNthCall(0);
    c->mainStream.hwl = main;
}

TEST_F(MemTest, DirectMapKeepsItsViewAndData) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    // 64 elements of 4 bytes make 256 bytes, so the fill below covers the whole object and p[255]
    // is its last byte.
    MemoryObject* m = Make(c, Desc(16, 0), 64);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->accessKind, 0u);
    auto* p = static_cast<uint8_t*>(m->Map(c, gsl::GS_MAP_DEFAULT));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(m->GetCpuAddress(c), p);
    std::memset(p, 0x5A, 256);
    // A refused second Map must change neither the view nor mapMode, because the one Unmap that
    // follows still has to end the first mapping.
    EXPECT_EQ(m->Map(c, gsl::GS_MAP_READ), nullptr) << "already mapped";
    EXPECT_EQ(m->GetCpuAddress(c), p) << "the first view stays";
    EXPECT_EQ(m->mapMode, gsl::GS_MAP_DEFAULT);
    m->Unmap(c);
    EXPECT_EQ(m->GetCpuAddress(c), nullptr);
    m->Unmap(c);  // not mapped: nothing

    syncs.clear();
    p = static_cast<uint8_t*>(m->Map(c, gsl::GS_MAP_READ_WAIT));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Has(syncs, gsl::GS_SYNC_AFTER_COPY)) << "a read map waits for the GPU";
    EXPECT_EQ(p[0], 0x5A);
    EXPECT_EQ(p[255], 0x5A);
    // copies is not cleared in this test, so the check covers both Map calls and the Unmaps
    // between them.
    EXPECT_TRUE(copies.empty()) << "direct maps copy nothing";
    m->Unmap(c);
    c->DestroyMemObject(m);
}

TEST_F(MemTest, StagedMapCopiesInAndBackPerMode) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    MemoryObject* m = Make(c, Desc(16, 4), 64);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->accessKind, 4u);
    const uint32_t allocs = sim::AllocationCount();

    struct Case {
        uint32_t mode;
        bool copyIn, copyBack;
    };
    // Only GS_MAP_WRITE skips the copy in and only GS_MAP_READ skips the copy back;
    // GS_MAP_READ_WAIT, though a read mode by name, still writes back.
    const Case cases[] = {
        {gsl::GS_MAP_DEFAULT, true, true},
        {gsl::GS_MAP_READ_WAIT, true, true},
        {gsl::GS_MAP_READ, true, false},
        {gsl::GS_MAP_WRITE, false, true},
    };
    for (const Case& k : cases) {
        copies.clear();
        syncs.clear();
        ASSERT_NE(m->Map(c, k.mode), nullptr) << "mode " << k.mode;
        ASSERT_NE(m->staging, nullptr);
        EXPECT_EQ(copies.size(), k.copyIn ? 1u : 0u) << "mode " << k.mode;
        if (k.copyIn) {
            EXPECT_EQ(copies[0].size, 256u);
            EXPECT_EQ(copies[0].source.allocation, m->surface.memory.allocation);
            EXPECT_NE(copies[0].destination.allocation, m->surface.memory.allocation);
            EXPECT_EQ(copies[0].deviceMask, 1u) << "copied on the first GPU";
            // The write-back of an earlier round must restore the mask too: if it left 0xF behind,
            // the next round's copy in would put back 0xF and fail here.
            EXPECT_EQ(deviceMask, 3u) << "the previous mask is restored";
            EXPECT_TRUE(Has(syncs, gsl::GS_SYNC_BEFORE_COPY));
        }
        const uint32_t deferred = c->deferredCount;
        copies.clear();
        syncs.clear();
        m->Unmap(c);
        EXPECT_EQ(m->staging, nullptr);
        EXPECT_EQ(m->view, nullptr);
        EXPECT_EQ(c->deferredCount, deferred + 1) << "the staging allocation waits for the next submission";
        EXPECT_EQ(copies.size(), k.copyBack ? 1u : 0u) << "mode " << k.mode;
        if (k.copyBack) {
            EXPECT_EQ(copies[0].destination.allocation, m->surface.memory.allocation);
            EXPECT_EQ(copies[0].deviceMask, 0xFu) << "written back to every GPU";
            EXPECT_TRUE(Has(syncs, gsl::GS_SYNC_AFTER_WRITEBACK));
        }
        c->Flush();
        EXPECT_EQ(sim::AllocationCount(), allocs) << "staging freed after the submission";
    }

    // A second Map keeps the first mode: the write-back of the first mapping is not lost.
    ASSERT_NE(m->Map(c, gsl::GS_MAP_DEFAULT), nullptr);
    EXPECT_EQ(m->Map(c, gsl::GS_MAP_READ), nullptr);
    copies.clear();
    m->Unmap(c);
    // If the refused GS_MAP_READ had replaced the stored mode, Unmap would copy nothing here, as
    // the GS_MAP_READ row above shows.
    EXPECT_EQ(copies.size(), 1u);
    c->DestroyMemObject(m);
}

// Domain 4 is staged in the test above; here the settings alone change the outcome, so Map hands
// out a direct view with no staging object and no copy.
TEST_F(MemTest, DomainFourInTheCpuVisibleHeapMapsDirectly) {
    AdapterSettings s;
    s.domain = {1, 1};  // every allocation lands in memory domain 2
    gsCtx* c = Open(&s);
    ASSERT_NE(c, nullptr);
    MemoryObject* m = Make(c, Desc(16, 4), 64);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->Map(c, gsl::GS_MAP_DEFAULT), nullptr);
    EXPECT_EQ(m->staging, nullptr);
    EXPECT_TRUE(copies.empty());
    c->DestroyMemObject(m);  // still mapped: the view is ended first
}

TEST_F(MemTest, StagedMapFailureSweepLeavesNothingBehind) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    MemoryObject* m = Make(c, Desc(16, 3), 64);
    ASSERT_NE(m, nullptr);
    c->Flush();
    const uint32_t allocs = sim::AllocationCount();
    bool mapped = false;
    // Each round fails one call later than the last, until Map gets through; the limit of 64 stops
    // a Map that never succeeds, and the check after the loop then reports it.
    for (uint32_t n = 1; n < 64 && !mapped; ++n) {
        sim::FailNthCall(n);
        void* p = m->Map(c, gsl::GS_MAP_DEFAULT);
        // Failure injection ends before Unmap and Flush, so that only Map is put to the test.
        sim::FailNthCall(0);
        if (p) {
            mapped = true;
            m->Unmap(c);
        } else {
            EXPECT_EQ(m->view, nullptr) << "failing call " << n;
            EXPECT_EQ(m->staging, nullptr) << "failing call " << n;
        }
        // A failed Map may have queued its staging for release, so the count is compared only
        // after a flush.
        c->Flush();
        EXPECT_EQ(sim::AllocationCount(), allocs) << "failing call " << n;
    }
    EXPECT_TRUE(mapped);
    c->DestroyMemObject(m);
}

TEST_F(MemTest, GpuAddressAndAdoptedTiling) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    MemoryObject* a = Make(c, Desc(16));
    MemoryObject* b = Make(c, Desc(16));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const uint64_t base = a->surface.memory.base;
    a->surface.memory.base = 0;
    a->UpdateGpuAddress(c);
    EXPECT_EQ(a->surface.memory.base, base);

    a->surface.levels[0].tiling = 0xAA010203;
    b->surface.levels[0].tiling = 0x11223344;
    a->AdoptAttributes(*b);
    // AdoptAttributes keeps the object's own top byte and takes the low 24 bits from the other:
    // 0xAA010203 with 0x11223344 gives 0xAA223344. RestoreAttributes must bring back the whole
    // earlier word, so adopting has to save it.
    EXPECT_EQ(a->surface.levels[0].tiling, 0xAA223344u);
    a->RestoreAttributes();
    EXPECT_EQ(a->surface.levels[0].tiling, 0xAA010203u);
    c->DestroyMemObject(a);
    c->DestroyMemObject(b);
}
