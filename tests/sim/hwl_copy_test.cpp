// Memory copies of the hardware layer carried out by the simulated command processor: the bytes reach
// the destination through the kernel-mode submission and its relocations.
#include <gtest/gtest.h>

#include <cstring>

#include "hwl/ixar/mem_copy.h"
#include "hwl/ixar/sync_emit.h"
#include "hwl/ixar3_fixture.h"
#include "kmd/submit_fixture.h"

namespace {

class HwlCopyTest : public SubmitTest {
protected:
    void SetUp() override {
        SubmitTest::SetUp();
        ixarProcessReset();
        ASSERT_EQ(hwlIxar3Check(CHIP_IXAR_3A, &identity), 1u);
        context = hwlIxar3CreateContext(CHIP_IXAR_3A, &identity, 1, 0);
        ASSERT_NE(context, nullptr);
        block = Allocation(HWL_RESULT_BLOCK_BYTES);
        const HwlMemRef resultBlock = Ref(block, 0);
        hwlIxarBindWide(&buf, storage, storageSize, relocs, room);
        hwlIxar3AttachCmdBuf(context, &buf, nullptr, nullptr, &resultBlock);
    }
    void TearDown() override {
        hwlIxar3DestroyContext(context);
        ixarProcessReset();
        SubmitTest::TearDown();
    }
    HwlMemRef Ref(OsAllocation* a, uint64_t offset) {
        return HwlMemRef{Handle(a), 0, sim::FindAllocation(a->handle).gpuAddress, offset, 0, 0};
    }
    uint32_t DetachAndSubmit() {
        context->syncPending = 0;
        hwlDetachCmdBuf(context);
        return Submit();
    }

    HwlChipIdentity identity{};
    HwlContext* context = nullptr;
    OsAllocation* block = nullptr;
};

TEST_F(HwlCopyTest, CpDmaCopyMovesTheBytes) {
    OsAllocation* from = Allocation(64 * 1024);
    OsAllocation* to = Allocation(64 * 1024);
    for (uint32_t i = 0; i < 64 * 1024; ++i) Memory(from)[i] = static_cast<uint8_t>(i * 7 + 3);
    std::memset(Memory(to), 0, 64 * 1024);
    const HwlMemRef src = Ref(from, 0x10), dst = Ref(to, 0x400);
    context->cpDmaCopies = 1;
    hwlCopyMemory(context, 0x8000, 0, &src, &dst);
    // The dword form of the same engine: a second block right after.
    const HwlMemRef src2 = Ref(from, 0x9000), dst2 = Ref(to, 0x9000);
    hwlCopyMemoryDwords(context, 0x1000, 0, &src2, &dst2);
    ASSERT_NE(DetachAndSubmit(), 0u);
    EXPECT_EQ(std::memcmp(Memory(to) + 0x400, Memory(from) + 0x10, 0x8000), 0);
    EXPECT_EQ(Memory(to)[0x3FF], 0u) << "nothing before the destination";
    EXPECT_EQ(Memory(to)[0x8400], 0u) << "nothing after it";
    EXPECT_EQ(std::memcmp(Memory(to) + 0x9000, Memory(from) + 0x9000, 0x1000), 0);
    EXPECT_EQ(Memory(to)[0xA000], 0u);
}

// A linear copy on the DMA engine's own buffer, as variant X writes it (five-word packets, wide
// relocations): split into two packets, both carried out.
TEST_F(HwlCopyTest, DmaEngineLinearCopyMovesTheBytes) {
    void* dmaStorage = nullptr;
    uint32_t dmaSize = 0, dmaRoom = 0;
    HwlReloc* dmaRelocs = nullptr;
    OsContext* dmaContext = osCreateContextEx(adapter, 1, &dmaStorage, &dmaSize, &dmaRelocs, &dmaRoom);
    ASSERT_NE(dmaContext, nullptr);
    HwlCmdBuf dmaBuf{};
    hwlDmaBufBindWide(&dmaBuf, dmaStorage, dmaSize, dmaRelocs, dmaRoom);
    uint32_t fence = 0;
    hwlAttachDmaBuf(context, &dmaBuf, nullptr, nullptr, &fence);
    constexpr uint32_t kBytes = (65520 + 16) * 4;
    OsAllocation* from = Allocation(kBytes + 4096);
    OsAllocation* to = Allocation(kBytes + 4096);
    for (uint32_t i = 0; i < kBytes; ++i) Memory(from)[i] = static_cast<uint8_t>(i * 13 + 1);
    std::memset(Memory(to), 0, kBytes + 4096);
    const HwlMemRef src = Ref(from, 0), dst = Ref(to, 0x100);
    hwlIxar3DmaCopyLinear(context, kBytes, 0, &src, &dst);
    uint32_t bytes = 0, count = 0, mask = 0;
    hwlDmaBufFinish(&dmaBuf, &bytes, &count, &mask);
    const OsSubmitExRequest request{bytes, count};
    OsSubmitExResult result{};
    EXPECT_EQ(osSubmitEx(dmaContext, &request, &result), 1u);
    sim::WaitIdle();
    hwlDetachDmaBuf(context);
    osDestroyContextEx(dmaContext);
    EXPECT_EQ(std::memcmp(Memory(to) + 0x100, Memory(from), kBytes), 0);
    EXPECT_EQ(Memory(to)[0xFF], 0u);
    EXPECT_EQ(Memory(to)[0x100 + kBytes], 0u);
}

// The barrier copies the marker into the slot with CP_DMA, waits for it, clears it and waits again:
// the engine meets both waits and leaves the slot cleared.
TEST_F(HwlCopyTest, ResultBlockBarrierCompletes) {
    context->cpDmaCopies = 1;
    hwlIxar3ClearResultBlock(context);
    std::memset(Memory(block) + 0x100, 0x77, 8);
    context->syncPending = 1;
    hwlSyncForms[SYNC_FORM_X].sync(context, 0);
    hwlSyncForms[SYNC_FORM_X].sync(context, HWL_SYNC_FORCE_BARRIER);
    EXPECT_EQ(context->resultBlock.offset, 0x200u);
    ASSERT_NE(DetachAndSubmit(), 0u);
    EXPECT_EQ(sim::PendingWorkCount(), 0u) << "both waits of each barrier were met";
    EXPECT_EQ(Word(block, 0), 0u);
    EXPECT_EQ(Word(block, 0x100), 0u);
    EXPECT_EQ(Word(block, 0x104), 0u);
}

}  // namespace
