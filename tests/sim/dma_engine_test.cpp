// The simulated DMA engine on the second engine node: writes, linear copies in both layouts,
// fences, and semaphores that it shares with the command processor.
#include <gtest/gtest.h>

#include <cstring>

#include "hwl/ixar/dma_packet.h"
#include "kmd/submit_fixture.h"

namespace {

// Runs DMA packets on a context of the second engine node, beside the command processor context
// that the base fixture keeps. A test queues packets with DmaPut, sends them with DmaSubmit and
// then reads the memory they wrote. DmaSubmit binds the buffer again from the submission's result,
// so packets can be queued straight after it. Since both contexts reach the same allocations, one
// engine can signal a semaphore on which the other waits.
class DmaEngineTest : public SubmitTest {
protected:
    void SetUp() override {
        SubmitTest::SetUp();
        dma = osCreateContextEx(adapter, 1, &dmaStorage, &dmaSize, &dmaRelocs, &dmaRoom);
        ASSERT_NE(dma, nullptr);
        hwlDmaBufBind(&dmaBuf, dmaStorage, dmaSize, dmaRelocs, dmaRoom);
    }
    // The DMA context goes before the base fixture is torn down. It can still be null here if
    // SetUp stopped at its assertion.
    void TearDown() override {
        if (dma) osDestroyContextEx(dma);
        dma = nullptr;
        SubmitTest::TearDown();
    }
    // A DMA packet whose dword `addressWord` after the header is relocated into `a` (kind 0x52).
    void DmaPut(std::initializer_list<uint32_t> packet, int addressWord = -1, OsAllocation* a = nullptr,
                uint32_t offset = 0, uint32_t kind = 0x52) {
        // Taken before the loop moves the write pointer. With the default of -1 it points at the
        // header and is not used.
        uint32_t* at = dmaBuf.write + 1 + addressWord;
        for (uint32_t w : packet) *dmaBuf.write++ = w;
        if (addressWord >= 0) hwlCmdBufPutReloc(&dmaBuf, hwlRelocKindWord(kind, 0, RELOC_ACCESS_BITS), Handle(a), offset, at);
    }
    void DmaSubmit() {
        uint32_t bytes = 0, count = 0, mask = 0;
        hwlDmaBufFinish(&dmaBuf, &bytes, &count, &mask);
        const OsSubmitExRequest request{bytes, count};
        OsSubmitExResult result{};
        ASSERT_EQ(osSubmitEx(dma, &request, &result), 1u);
        // Returns also when a packet is blocked on a semaphore, so the work may still be pending
        // afterwards.
        sim::WaitIdle();  // the simulated GPU has run what it can of it
        // The next packets belong in the buffer and relocation list that the submission handed
        // back, not in those just sent.
        hwlDmaBufBind(&dmaBuf, result.commandBuffer, result.commandBufferSize, result.firstReloc, result.relocRoom);
    }
    // Keeps the low 32 bits only; the copy packets that use it pass 0 for the high parts.
    uint32_t Gpu(OsAllocation* a) { return static_cast<uint32_t>(sim::FindAllocation(a->handle).gpuAddress); }

    OsContext* dma = nullptr;
    void* dmaStorage = nullptr;
    uint32_t dmaSize = 0, dmaRoom = 0;
    HwlReloc* dmaRelocs = nullptr;
    HwlCmdBuf dmaBuf{};
};

TEST_F(DmaEngineTest, WritesCopiesAndFences) {
    OsAllocation* a = Allocation(4096);
    OsAllocation* b = Allocation(4096);
    // The low bits of the header count data dwords, here 2. The copy that follows reads these two
    // from 0x20, so it depends on the write having run first.
    DmaPut({DMA_PACKET_WRITE | 2, 0, 0, 0x11111111, 0x22222222}, 0, a, 0x20);
    // Wide layout (the default family): destination low, source low, destination high, source high.
    DmaPut({DMA_PACKET_COPY | 2, Gpu(b) + 0x40, Gpu(a) + 0x20, 0, 0});
    DmaPut({DMA_PACKET_FENCE, 0, 0, 0xFEEDu}, 0, b, 0x80);
    DmaSubmit();
    EXPECT_EQ(Word(a, 0x20), 0x11111111u);
    EXPECT_EQ(Word(b, 0x40), 0x11111111u);
    EXPECT_EQ(Word(b, 0x44), 0x22222222u);
    EXPECT_EQ(Word(b, 0x80), 0xFEEDu);
    EXPECT_EQ(sim::Submissions().back().node, dma->nodeOrdinal);
}

TEST_F(DmaEngineTest, TheDmaEngineWaitsForTheCommandProcessorsSemaphore) {
    OsAllocation* sem = Allocation(4096);
    OsAllocation* out = Allocation(4096);
    DmaPut({DMA_PACKET_SEMAPHORE_WAIT, 0, 0}, 0, sem, 0x10);
    DmaPut({DMA_PACKET_FENCE, 0, 0, 5}, 0, out, 0);
    DmaSubmit();
    EXPECT_EQ(Word(out, 0), 0u) << "the DMA engine waits";
    EXPECT_EQ(sim::PendingWorkCount(), 1u);
    // The signal comes from the other engine's context. Nothing more is submitted to the DMA
    // engine, so its fence write can only come from the work already pending.
    PutRelocated({pm4Type3Header(PM4_MEM_SEMAPHORE, 2), 0, 0xC0000000}, 0, sem, 0x10, 0x40);
    ASSERT_NE(Submit(), 0u);
    EXPECT_EQ(Word(out, 0), 5u) << "the signal released it";
    // The signal raised the count to 1 and the released wait took it back to 0.
    EXPECT_EQ(Word(sem, 0x10), 0u);
    EXPECT_EQ(sim::PendingWorkCount(), 0u);
}

TEST_F(DmaEngineTest, CommandsItCannotCarryOutAreReported) {
    for (uint32_t header : {0x10000000u, DMA_PACKET_COPY_TILED | 4}) {
        // The zero words give either header a body, so the header is what gets reported. Each
        // round is a submission of its own, hence dword 0 both times.
        DmaPut({header, 0, 0, 0, 0, 0, 0});
        DmaSubmit();
        const std::vector<sim::CommandError> errors = sim::TakeCommandErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].dword, 0u);
    }
}

class NarrowDmaTest : public KmdTest {};

TEST_F(NarrowDmaTest, NarrowCopiesPackTheHighBytesInOneDword) {
    plat::Machine m;
    m.realSleep = false;
    // The chip family decides the copy layout, so it is set before the adapter is opened.
    m.adapters[0].chipFamily = 71;
    m.adapters[0].chipRevision = 1;
    Open(m);
    const uint32_t domain = 1;
    OsAllocation* a = osCreateAllocation(adapter, &domain, 1, 4096, 0, 256, 0, 0, nullptr, 0, 0);
    ASSERT_NE(a, nullptr);
    void* storage = nullptr;
    uint32_t size = 0, room = 0;
    HwlReloc* relocs = nullptr;
    OsContext* dma = osCreateContextEx(adapter, 1, &storage, &size, &relocs, &room);
    ASSERT_NE(dma, nullptr);
    const sim::AllocationView view = sim::FindAllocation(a->handle);
    std::memcpy(static_cast<uint8_t*>(view.cpuAddress), "abcd", 4);
    const uint32_t gpu = static_cast<uint32_t>(view.gpuAddress);
    // Four dwords per copy instead of the wide layout's five: destination low, source low, and one
    // dword for both high parts. The first copy moves "abcd" from offset 0 to 8 with addresses
    // written in directly, the second from 0 to 16 through relocations.
    const uint32_t words[] = {DMA_PACKET_COPY | 1, gpu + 8, gpu, 0,  // addresses given
                              DMA_PACKET_COPY | 1, 0, 0, 0};          // addresses relocated
    std::memcpy(storage, words, sizeof words);
    // The narrow copy's entries announce high parts (bit 12) that never follow; both are patched.
    const uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a));
    // Entries are written by hand, with the patch position in bytes: 20 is dword 5, the second
    // copy's destination, and 24 is dword 6, its source.
    relocs[0] = HwlReloc{0x2A800600u << 1 | RELOC_HAS_HIGH, handle, 16, 20};
    relocs[1] = HwlReloc{0x2A000600u << 1 | RELOC_HAS_HIGH, handle, 0, 24};
    const OsSubmitExRequest request{sizeof words, 2};
    OsSubmitExResult result{};
    EXPECT_EQ(osSubmitEx(dma, &request, &result), 1u);
    sim::WaitIdle();
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(view.cpuAddress) + 8, "abcd", 4), 0);
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(view.cpuAddress) + 16, "abcd", 4), 0);
    osDestroyContextEx(dma);
    osFreeAllocation(adapter, a);
}

}  // namespace
