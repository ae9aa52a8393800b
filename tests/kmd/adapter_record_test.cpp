// The shared adapter record per adapter key, context handles, the allocation wrappers with their
// tracker nodes, and the main-buffer submission that releases allocations behind its fence.
#include <gtest/gtest.h>

#include "kmd/chip_type.h"
#include "kmd/kmd_fixture.h"
#include "kmd/os_adapter_record.h"
#include "platform/driver_private.h"

namespace {

class AdapterRecordTest : public KmdTest {
protected:
    void TearDown() override {
        for (plat::HDC dc : dcsMade) plat::DeleteDC(dc);
        osAdapterListFree();
        KmdTest::TearDown();
    }
    plat::HDC Dc(plat::COLORREF colour) {
        plat::DISPLAY_DEVICEA dd{};
        dd.cb = sizeof dd;
        EXPECT_TRUE(plat::EnumDisplayDevicesA(nullptr, 0, &dd, 0));
        plat::HDC dc = plat::CreateDCA(nullptr, dd.DeviceName, nullptr, nullptr);
        plat::SetDCBrushColor(dc, colour);
        dcsMade.push_back(dc);
        return dc;
    }
    OsAdapter* OpenRecord(plat::HDC dc, const OsDebugConfig& debug = {}, const OsAdapterConfig& config = {}) {
        return osAdapterOpen(&gslInfo, &debug, dc, &config);
    }
    GslAdapterInfo gslInfo{};
    std::vector<plat::HDC> dcsMade;
};

TEST_F(AdapterRecordTest, SameBrushColourSharesOneRecord) {
    OsAdapter* a = OpenRecord(Dc(3));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->refCount, 1u);
    OsAdapter* b = OpenRecord(Dc(3));
    EXPECT_EQ(b, a);
    EXPECT_EQ(a->refCount, 2u);
    EXPECT_EQ(sim::OpenAdapterCount(), 1u) << "the second kernel adapter is closed again";
    OsAdapter* other = OpenRecord(Dc(4));
    EXPECT_NE(other, a);
    osAdapterRelease(b);
    EXPECT_EQ(a->refCount, 1u) << "the first release only lowers the count";
    EXPECT_EQ(sim::OpenAdapterCount(), 2u);
    osAdapterRelease(a);
    osAdapterRelease(other);
    EXPECT_EQ(osAdapterListHead, nullptr);
    EXPECT_EQ(sim::OpenAdapterCount(), 0u);
}

TEST_F(AdapterRecordTest, BrushColourOutsideOneToNineIsKeyOne) {
    OsAdapter* a = OpenRecord(Dc(0));
    OsAdapter* b = OpenRecord(Dc(12));
    OsAdapter* c = OpenRecord(Dc(1));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(b, a);
    EXPECT_EQ(c, a);
    EXPECT_EQ(a->refCount, 3u);
    EXPECT_EQ(osAdapterListHead->key, 1u);
    for (int i = 0; i < 3; ++i) osAdapterRelease(a);
    EXPECT_EQ(osAdapterListHead, nullptr);
}

TEST_F(AdapterRecordTest, OpenFoldsTheChipTypeAndAppliesTheConfiguration) {
    OsDebugConfig debug{};
    debug.chipTypeOverride = CHIP_OBEL_C2;
    debug.chipTypeOverrideSet = 1;
    OsAdapterConfig config{};
    config.forceTwoGpus = 1;
    config.word2 = 0x55;
    OsAdapter* a = OpenRecord(nullptr, debug, config);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->chipType, static_cast<uint32_t>(CHIP_OBEL_C1)) << "the override is folded";
    EXPECT_EQ(gslInfo.chipType, a->chipType);
    EXPECT_EQ(a->info.gpuCount, 2u);
    EXPECT_EQ(gslInfo.gpuCount, 2u) << "whatever the adapter reports";
    EXPECT_EQ(gslInfo.caps.multiGpuCapable, 1u);
    EXPECT_EQ(gslInfo.caps.multiGpuWord, 31u);
    EXPECT_EQ(a->info.configWord, 0x55u);
    EXPECT_EQ(a->table, &osFunctions);
    EXPECT_STREQ(osDumpConfig.directory, "c:\\PM4_LOG\\");
    EXPECT_STREQ(osDumpConfig.prefix, "Test");
    osAdapterRelease(a);
    // A failed open leaves no record and no list entry.
    sim::FailEntry(plat::KMT_OpenAdapterFromHdc, plat::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(OpenRecord(nullptr), nullptr);
    sim::ClearEntryFailures();
    EXPECT_EQ(osAdapterListHead, nullptr);
}

TEST_F(AdapterRecordTest, WrappersTrackWhatTheyMakeAndSubmissionReleasesBehindItsFence) {
    OsDebugConfig debug{};
    debug.dumpCommands = 1;  // dumping: alignments below 2048 become 2048
    OsAdapter* a = OpenRecord(nullptr, debug);
    ASSERT_NE(a, nullptr);
    void* buffer = nullptr;
    uint32_t size = 0, room = 0;
    HwlReloc* first = nullptr;
    OsContextHandle* h = osContextOpen(&buffer, a, &size, &first, &room);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->commandBuffer, buffer);
    EXPECT_EQ(h->one, 1u);

    const uint32_t local[] = {1}, remote[] = {2};
    OsTrackerNode* n1 = osAllocCreate(h, 0, 4096, 0, 16, 0, 0, local, 1, nullptr, 7, 4);
    OsTrackerNode* n2 = osAllocCreate(h, 0, 4096, 0, 16, 0, 0, remote, 1, nullptr, 7, 4);
    ASSERT_NE(n1, nullptr);
    ASSERT_NE(n2, nullptr);
    EXPECT_EQ(n1->kind, static_cast<uint32_t>(OS_TRACK_LOCAL));
    EXPECT_EQ(n1->codes[0], 5u);
    EXPECT_EQ(n2->kind, static_cast<uint32_t>(OS_TRACK_REMOTE));
    EXPECT_EQ(n2->codes[0], 6u);
    EXPECT_EQ(plat::LoadU32(sim::FindAllocation(n1->allocation->handle).privateData.data(), plat::alloc_private::kAlignment),
              2048u);
    OsTrackerNode* view = osAllocMap(h, n1, 0, 0, 256, 0);
    ASSERT_NE(view, nullptr);
    OsAllocInfo info{};
    osAllocGetInfo(h, view, &info);
    EXPECT_EQ(info.allocation, view->allocation);
    EXPECT_EQ(info.heapClass, 2u);
    EXPECT_EQ(info.constant34, 34u);
    osAllocGetInfo(h, n1, &info);
    EXPECT_EQ(info.heapClass, 0u);
    EXPECT_EQ(info.sizeLow, 4096u);
    osAllocFree(h, view);

    const plat::D3DKMT_HANDLE released = n2->allocation->handle;
    OsTrackerNode* items[] = {nullptr, n2};
    OsSubmitRequest request{0, 0, 4, 0, 2, items, 0.0f, 0};
    OsSubmitResult result{};
    result.status = 9;
    osSubmitCommands(h, &request, &result);
    EXPECT_NE(result.fence, 0u);
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(h->submissionCounter, 1u);
    EXPECT_FALSE(sim::FindAllocation(released).found) << "released behind the fence";

    osAllocFree(h, n1);
    osContextClose(h);
    osAdapterRelease(a);
}

TEST_F(AdapterRecordTest, SecondEngineHandle) {
    OsAdapter* a = OpenRecord(nullptr);
    ASSERT_NE(a, nullptr);
    void* buffer = nullptr;
    uint32_t size = 0, room = 0;
    HwlReloc* first = nullptr;
    OsContextHandleEx* h = osContextOpenEx(&buffer, &size, &first, &room, a);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->commandBuffer, buffer);
    EXPECT_NE(size, 0u);
    osContextCloseEx(h);
    osAdapterRelease(a);
}

}  // namespace
