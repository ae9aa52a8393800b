// Streams the hardware layer itself writes, run by the simulated command processor: a variant X
// context's attach preamble, result-block clear, end-of-pipe fence, memory wait and short write, all
// through the kernel-mode submission.
#include <gtest/gtest.h>

#include "hwl/ixar3_fixture.h"
#include "kmd/submit_fixture.h"

namespace {

// Has a variant X context write its own packets into the command buffer, submits them once and
// checks the memory and registers they leave. SetUp creates the context but attaches nothing; the
// test binds the buffer and attaches it with a result block, since the clear works on that block.
// Detaching comes before Submit, and the results are read after it.
class HwlStreamTest : public SubmitTest {
protected:
    void SetUp() override {
        SubmitTest::SetUp();
        ixarProcessReset();
        setConfigValue(&identity, 0x2254, 0x0000F000);
        setConfigValue(&identity, 0x2255, 0xFFFC0000);
        ASSERT_EQ(hwlIxar3Check(CHIP_IXAR_3A, &identity), 1u);
        context = hwlIxar3CreateContext(CHIP_IXAR_3A, &identity, 1, 0);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        hwlIxar3DestroyContext(context);
        ixarProcessReset();
        SubmitTest::TearDown();
    }
    HwlMemRef Ref(OsAllocation* a, uint64_t offset) {
        return HwlMemRef{Handle(a), 0, sim::FindAllocation(a->handle).gpuAddress, offset, 0, 0};
    }

    HwlChipIdentity identity{};
    HwlContext* context = nullptr;
};

TEST_F(HwlStreamTest, VariantXPacketEntriesRunAsTheyAreMeant) {
    OsAllocation* block = Allocation(HWL_RESULT_BLOCK_BYTES);
    OsAllocation* fences = Allocation(4096);
    // A fill that is neither 0 nor all ones, so that the cleared words and the markers checked
    // below can only come from the stream.
    std::memset(Memory(block), 0x5A, HWL_RESULT_BLOCK_BYTES);
    const HwlMemRef resultBlock = Ref(block, 0);
    hwlIxarBindWide(&buf, storage, storageSize, relocs, room);
    hwlIxar3AttachCmdBuf(context, &buf, nullptr, nullptr, &resultBlock);
    hwlIxar3ClearResultBlock(context);
    const HwlMemRef eop = Ref(fences, 0x40), value = Ref(fences, 0x80);
    hwlEmitEndOfPipeWrite(context, 1, &eop, 0);
    // Waits for the value 1 in the slot that the end-of-pipe write just before it fills with 1. In
    // the other order nothing would have written the slot yet.
    hwlEmitWaitMemory(context, 1, &eop);
    hwlEmitWriteValue(context, &value, 0x12345);
    context->syncPending = 0;
    hwlDetachCmdBuf(context);

    const uint32_t fence = Submit();
    ASSERT_NE(fence, 0u);
    EXPECT_EQ(CompletedFence(), fence);
    EXPECT_EQ(sim::PendingWorkCount(), 0u) << "the wait was met by the fence before it";
    EXPECT_EQ(Word(block, 0), 0u);
    EXPECT_EQ(Word(block, 2040), 0u);
    // The clear does not leave the whole block at zero: the two marker dwords end up as all ones.
    EXPECT_EQ(Word(block, HWL_RESULT_MARKER), 0xFFFFFFFFu);
    EXPECT_EQ(Word(block, HWL_RESULT_MARKER + 4), 0xFFFFFFFFu);
    EXPECT_EQ(Word(block, HWL_RESULT_DMA_SEMAPHORE), 0u);
    EXPECT_EQ(Word(block, 4092), 0u);
    EXPECT_EQ(Word(fences, 0x40), 1u);
    EXPECT_EQ(Word(fences, 0x80), 0x12345u);
    // The attach preamble's register state reached the context's register file.
    uint32_t v = 0;
    EXPECT_TRUE(sim::ReadContextRegister(ctx->gpus[0].kernelContext, 0x2010, &v));
    EXPECT_EQ(v, 0x8000u);
}

}  // namespace
