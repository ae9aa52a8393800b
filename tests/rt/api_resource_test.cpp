// Resources at the C interface: sizes, device lists, maps, caller memory and the configuration keys
// that choose a local surface's layout and memory.
#include <cstdlib>
#include <cstring>

#include "api_fixture.h"

namespace {

// Drives the kivRes calls on a newly opened device and checks both the result code and, by looking
// handles up in the runtime's own table, the object a handle stands for. SetUp opens the device,
// and an assertion that fails there makes googletest skip the test body, so tests use `device`
// unchecked. Each test frees what it allocates, and most refusals differ from a valid call in one
// argument, which ties the code to one rule.
class ApiResource : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        device = InitAndOpen();
        ASSERT_NE(device, 0u);
    }
    // The cast is unchecked, so pass resource handles only. Callers either assert that the
    // allocation succeeded first or, as tilingOf does, test for null.
    KIVResourceObject* Object(KIVResourceHandle h) { return static_cast<KIVResourceObject*>(rtApi.resourceTable.Lookup(h)); }
    KIVDeviceHandle device = 0;
};

TEST_F(ApiResource, SizeLimitsAndDeviceLists) {
    struct Row {
        const char* what;
        uint32_t width, height;
        KIVResultCode result;
    } rows[] = {
        {"width 0", 0, 16, KIV_RESULT_BAD_PARAMETER},
        {"width one above the device's 8192", 8193, 16, KIV_RESULT_BAD_PARAMETER},
        {"height 0", 64, 0, KIV_RESULT_BAD_PARAMETER},
        {"height 8193", 64, 8193, KIV_RESULT_BAD_PARAMETER},
        {"64 x 16", 64, 16, KIV_RESULT_NO_ERROR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Starts non-zero so that the 0 expected after a refusal must have been written by the
        // call.
        KIVResourceHandle r = 99;
        EXPECT_EQ(kivResAllocLocal2D(&r, device, row.width, row.height, 11, 0), row.result);
        if (row.result != KIV_RESULT_NO_ERROR) {
            EXPECT_EQ(r, 0u);
            continue;
        }
        // 3 << 28 is 0x30000000; it also depends on the four refused rows leaving slot 0 free.
        EXPECT_EQ(r, 3u << 28);  // the first resource handle: slot 0 of table 3
        EXPECT_EQ(kivResFree(r), KIV_RESULT_NO_ERROR);
    }
    KIVResourceHandle r = 99;
    EXPECT_EQ(kivResAllocLocal1D(&r, device, 8193, 11, 0), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivResAllocLocal1D(&r, 0, 64, 11, 0), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(kivResAllocLocal1D(nullptr, device, 64, 11, 0), KIV_RESULT_BAD_PARAMETER);

    // The same array is accepted below with a count of 1, so it is the second entry that is
    // refused.
    KIVDeviceHandle two[2] = {device, device};
    EXPECT_EQ(kivResAllocRemote2D(&r, two, 2, 64, 16, 11, 0), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivResAllocRemote1D(&r, nullptr, 1, 64, 11, 0), KIV_RESULT_BAD_PARAMETER);
    // The shift binds first: 0x10000005, which reads as slot 5 of table 1.
    KIVDeviceHandle wrong = 1u << 28 | 5;
    EXPECT_EQ(kivResAllocRemote1D(&r, &wrong, 1, 64, 11, 0), KIV_RESULT_INVALID_HANDLE);
    ASSERT_EQ(kivResAllocRemote1D(&r, two, 1, 64, 11, 0), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(Object(r)->memoryKind, 1u);
    EXPECT_EQ(Object(r)->is2D, 0u);
    EXPECT_EQ(kivResFree(r), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivResFree(r), KIV_RESULT_INVALID_HANDLE);
}

TEST_F(ApiResource, MapTwiceAndUnmapUnmapped) {
    {
        KIVResourceHandle r = 0;
        ASSERT_EQ(kivResAllocRemote1D(&r, &device, 1, 64, 11, 0), KIV_RESULT_NO_ERROR);
        void* p = nullptr;
        KIVuint pitch = 0;
        EXPECT_EQ(kivResUnmap(r), KIV_RESULT_OPERATIONAL_ERROR);
        ASSERT_EQ(kivResMap(&p, &pitch, r, 0), KIV_RESULT_NO_ERROR);
        ASSERT_NE(p, nullptr);
        // The pitch counts elements, not bytes: 64 for a width of 64.
        EXPECT_EQ(pitch, 64u);
        // Any non-null address will do; it only has to differ from the null expected back.
        void* q = &pitch;
        KIVuint qp = 5;
        EXPECT_EQ(kivResMap(&q, &qp, r, 0), KIV_RESULT_OPERATIONAL_ERROR);
        EXPECT_EQ(q, nullptr);  // 0 written first
        EXPECT_EQ(qp, 0u);
        // The refused second map neither ended the first nor added to a count: one unmap succeeds
        // and the next is refused.
        EXPECT_EQ(kivResUnmap(r), KIV_RESULT_NO_ERROR);
        EXPECT_EQ(kivResUnmap(r), KIV_RESULT_OPERATIONAL_ERROR);
        EXPECT_EQ(kivResMap(nullptr, &qp, r, 0), KIV_RESULT_BAD_PARAMETER);
        EXPECT_EQ(kivResMap(&q, &qp, 0, 0), KIV_RESULT_INVALID_HANDLE);
        EXPECT_EQ(kivResFree(r), KIV_RESULT_NO_ERROR);
    }
}

TEST_F(ApiResource, CallerMemory) {
    PFNKIVRESCREATE2D create2D = nullptr;
    PFNKIVRESCREATE1D create1D = nullptr;
    ASSERT_EQ(kivExtGetProc(reinterpret_cast<void**>(&create2D), KIV_EXTENSION_USER_MEMORY, "kivResCreate2D"),
              KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivExtGetProc(reinterpret_cast<void**>(&create1D), KIV_EXTENSION_USER_MEMORY, "kivResCreate1D"),
              KIV_RESULT_NO_ERROR);
    const uint32_t bytes = 128 * 16 * 4;
    // aligned_alloc wants a size that is a multiple of the alignment: 8192 + 256 = 8448 = 33 x
    // 256. The spare 256 bytes keep `block + 4` plus 8192 bytes inside the allocation.
    auto* block = static_cast<uint8_t*>(std::aligned_alloc(256, bytes + 256));
    ASSERT_NE(block, nullptr);
    KIVResourceHandle r = 9;
    EXPECT_EQ(create2D(&r, device, block + 4, 128, 16, 11, bytes, 0), KIV_RESULT_OPERATIONAL_ERROR);  // off 256
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(create2D(&r, device, block, 100, 16, 11, bytes, 0), KIV_RESULT_OPERATIONAL_ERROR);  // not a multiple of 64
    // 0 is a multiple of 64 and the block is aligned, so the size range alone refuses this.
    EXPECT_EQ(create2D(&r, device, block, 0, 16, 11, bytes, 0), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(create2D(&r, 0, block, 128, 16, 11, bytes, 0), KIV_RESULT_INVALID_HANDLE);
    // 256 elements of 4 bytes fill the 1024 bytes exactly; only the address is wrong, as a 64-byte
    // boundary is not enough.
    EXPECT_EQ(create1D(&r, device, block + 64, 256, 11, 1024, 0), KIV_RESULT_OPERATIONAL_ERROR);
    // 8193 is not a multiple of 64 either, so this code shows that the range error takes
    // precedence.
    EXPECT_EQ(create1D(&r, device, block, 8193, 11, 1024, 0), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(rtApi.resourceTable.usedCount, 0);  // no refusal leaves a resource behind
    // 128 elements of 4 bytes on a 256-byte boundary: taken, and the resource maps onto the caller's bytes.
    ASSERT_EQ(create2D(&r, device, block, 128, 16, 11, bytes, 0), KIV_RESULT_NO_ERROR);
    EXPECT_NE(r, 0u);
    void* mapped = nullptr;
    KIVuint pitch = 0;
    ASSERT_EQ(kivResMap(&mapped, &pitch, r, 0), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(mapped, static_cast<void*>(block));
    EXPECT_EQ(pitch, 128u);
    EXPECT_EQ(kivResUnmap(r), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivResFree(r), KIV_RESULT_NO_ERROR);
    // Freeing the resource left the block to its owner; it goes last because the resource refers
    // to it until then.
    std::free(block);
}

TEST_F(ApiResource, ConfigurationChoosesLayoutAndMemory) {
    // Allocates afresh on each call, since a changed key is seen through the next allocation. The
    // checks are EXPECTs because an ASSERT cannot return from a lambda that yields a value; 0xFFFF
    // marks a failed allocation.
    auto tilingOf = [&](uint32_t flags) {
        KIVResourceHandle r = 0;
        EXPECT_EQ(kivResAllocLocal2D(&r, device, 64, 64, 11, flags), KIV_RESULT_NO_ERROR);
        const uint32_t tiling = Object(r) ? Object(r)->memory->desc.tiling : 0xFFFF;
        EXPECT_EQ(kivResFree(r), KIV_RESULT_NO_ERROR);
        return tiling;
    };
    const uint32_t tiled = tilingOf(0);
    const uint32_t linear = tilingOf(KIV_ALLOC_UNTILED);
    // Both layouts are measured, not hard-coded; if they were equal, the comparisons below would
    // prove nothing.
    ASSERT_NE(tiled, linear);
    EXPECT_EQ(kivConfig("KIV_TILING_MODE", "1"), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(tilingOf(0), linear);
    EXPECT_EQ(kivConfig("KIV_TILING_MODE", "7"), KIV_RESULT_NO_ERROR);  // no such mode: still linear
    EXPECT_EQ(tilingOf(0), linear);
    // Mode 2 would bring tiling back if the key's case were ignored, so a linear result shows the
    // call had no effect.
    EXPECT_EQ(kivConfig("kiv_tiling_mode", "2"), KIV_RESULT_NO_ERROR);  // not a key
    EXPECT_EQ(tilingOf(0), linear);
    EXPECT_EQ(kivConfig("KIV_TILING_MODE", "2"), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(tilingOf(0), tiled);

    KIVResourceHandle r = 0;
    EXPECT_EQ(kivConfig("KIV_FORCE_REMOTE_MEMORY", "yes"), KIV_RESULT_NO_ERROR);  // no digits: 0
    ASSERT_EQ(kivResAllocLocal1D(&r, device, 64, 11, 0), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(Object(r)->memoryKind, 0u);
    EXPECT_EQ(kivResFree(r), KIV_RESULT_NO_ERROR);
    // The leading space and plus sign are accepted, giving 1: a local allocation then reports the
    // memory kind of a remote one.
    EXPECT_EQ(kivConfig("KIV_FORCE_REMOTE_MEMORY", " +1"), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivResAllocLocal1D(&r, device, 64, 11, 0), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(Object(r)->memoryKind, 1u);
    EXPECT_EQ(kivResFree(r), KIV_RESULT_NO_ERROR);
}

}  // namespace
