// Flushes with and without the DMA ring, the wait-after-flush setting, the DMA stamp waits and the
// allocation that flushes and waits once when refused.
#include "gsl/render_state.h"
#include "gsl_fixture.h"
#include "hwl/ixar/dma_packet.h"

namespace {

class FlushTest : public GslTest {
protected:
    gsCtx* Open(const AdapterSettings* settings = nullptr) {
        if (!OpenAdaptor(settings)) return nullptr;
        return NewContext();
    }
};

TEST_F(FlushTest, EmptyFlushSubmitsNothingButBindsFreshLimits) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    const size_t before = sim::Submissions().size();
    c->FlushWithDma();
    EXPECT_EQ(sim::Submissions().size(), before);
    EXPECT_EQ(c->mainStream.hwl->write, c->mainStream.hwl->begin);
    EXPECT_EQ(c->dmaStartRoom, hwlCmdBufRoom(c->dmaStream.hwl));
    EXPECT_EQ(c->lastDmaStamp, 0u);
}

TEST_F(FlushTest, UsedDmaBufferIsStampedAndReachesTheKernelBeforeTheMainBuffer) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    hwlDmaEmitFence(c->dmaStream.hwl, &adaptor->dmaRing.descriptor, 0);
    PutNop(c);
    const size_t before = sim::Submissions().size();
    c->FlushWithDma();
    ASSERT_EQ(sim::Submissions().size(), before + 2);
    EXPECT_NE(sim::Submissions()[before].node, 0u) << "DMA first";
    EXPECT_EQ(sim::Submissions()[before + 1].node, 0u);
    EXPECT_EQ(c->lastDmaStamp, 1u);
    EXPECT_EQ(*adaptor->dmaRing.stampWord, 1u);
    EXPECT_EQ(c->IsDmaStampRetired(1, 0), 1u);

    // Only the main buffer used: the DMA buffer is bound again without a stamp.
    PutNop(c);
    c->FlushWithDma();
    EXPECT_EQ(sim::Submissions().size(), before + 3);
    EXPECT_EQ(c->lastDmaStamp, 1u);
}

// A flush whose DMA stream took nothing leaves that stream on its storage and, with a render state,
// attached again with the flush callback: work put on it afterwards starts at the storage's first
// word and reaches the kernel, stamped, on the next flush.
TEST_F(FlushTest, IdleDmaStreamStaysOnItsStorageAndAttachedAcrossFlushes) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    // The stand-in's hardware context block is too small for the attach entries: these record what
    // the DMA attach is handed and leave the block alone.
    static HwlCmdBuf* attachedDma;
    static HwlSubmitCallback attachedCallback;
    static void* attachedArg;
    attachedDma = nullptr;
    c->funcs.cmdBuf.hwlAttachCmdBuf = [](HwlContext*, HwlCmdBuf*, HwlSubmitCallback, void*, const HwlMemRef*) {};
    c->funcs.cmdBuf.hwlDetachCmdBuf = [](HwlContext*) {};
    c->funcs.cmdBuf.hwlAttachDmaBuf = [](HwlContext*, HwlCmdBuf* buf, HwlSubmitCallback submit, void* arg, uint32_t*) {
        attachedDma = buf, attachedCallback = submit, attachedArg = arg;
    };
    c->funcs.cmdBuf.hwlDetachDmaBuf = [](HwlContext*) { attachedDma = nullptr; };
    RenderStateObject* r = RenderStateObject::Create(c);
    ASSERT_NE(r, nullptr);
    c->SetRenderState(r);
    HwlCmdBuf* dma = c->dmaStream.hwl;
    const void* storage = c->dmaStream.storage.buffer;
    for (int flush = 0; flush < 2; ++flush) {
        SCOPED_TRACE(flush);
        PutNop(c);
        c->FlushWithDma();
        EXPECT_EQ(c->dmaStream.storage.buffer, storage);
        EXPECT_EQ(dma->begin, storage);
        EXPECT_EQ(dma->write, dma->begin);
        EXPECT_EQ(dma->relocWrite, dma->relocBegin);
        EXPECT_EQ(c->dmaStartRoom, hwlCmdBufRoom(dma));
        EXPECT_EQ(attachedDma, dma) << "attached again after the flush";
        EXPECT_EQ(attachedCallback, &gsCtx::FlushCallback);
        EXPECT_EQ(attachedArg, c);
        EXPECT_EQ(c->lastDmaStamp, 0u);
    }
    hwlDmaEmitFence(dma, &adaptor->dmaRing.descriptor, 0x55);
    PutNop(c);
    const size_t before = sim::Submissions().size();
    c->FlushWithDma();
    ASSERT_EQ(sim::Submissions().size(), before + 2);
    // Two fence packets of four words: the one put here (value 0x55), then the flush's stamp 1.
    const std::vector<uint32_t>& words = sim::Submissions()[before].words;
    ASSERT_EQ(words.size(), 8u);
    EXPECT_EQ(words[0], DMA_PACKET_FENCE);
    EXPECT_EQ(words[3], 0x55u);
    EXPECT_EQ(words[4], DMA_PACKET_FENCE);
    EXPECT_EQ(words[7], 1u);
    EXPECT_EQ(c->lastDmaStamp, 1u);
    EXPECT_EQ(dma->write, dma->begin) << "bound again on the storage the kernel handed back";
    EXPECT_EQ(attachedDma, dma);
    c->SetRenderState(nullptr);
    RenderStateObject::Destroy(r, c);
}

TEST_F(FlushTest, DmaStampRetireTest) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    c->lastWaitedDmaStamp = 0xDEAD;  // a value none of the rows asks for
    struct Row {
        uint32_t word, request, retired;
    };
    const Row rows[] = {
        {5, 5, 1},
        {6, 5, 1},
        {4, 5, 0},
        {0x80000005u, 5, 1},           // exactly half the range ahead still counts as passed
        {0x80000006u, 5, 0},
        {0xFFFFFFF0u, 0x10, 0},        // the request lies beyond a wrap
        {0x10, 0xFFFFFFF0u, 1},        // the stamp word has wrapped past the request
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.word);
        *adaptor->dmaRing.stampWord = r.word;
        EXPECT_EQ(c->IsDmaStampRetired(r.request, 0), r.retired);
    }
    *adaptor->dmaRing.stampWord = 0;
    EXPECT_EQ(c->IsDmaStampRetired(0xDEAD, 0), 1u) << "the stamp waited for last";
}

TEST_F(FlushTest, WaitingTwiceForTheSameStampPollsOnce) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    *adaptor->dmaRing.stampWord = 3;
    uint32_t sleeps = plat::SleepCallCount();
    c->WaitDmaStamp(3, 0);
    EXPECT_EQ(c->lastWaitedDmaStamp, 3u);
    EXPECT_EQ(plat::SleepCallCount(), sleeps);
    *adaptor->dmaRing.stampWord = 0;  // would never retire 3 again
    c->WaitDmaStamp(3, 0);            // returns at once
    EXPECT_EQ(plat::SleepCallCount(), sleeps);
}

TEST_F(FlushTest, WaitAfterFlushSettingMakesEveryFlushWait) {
    for (uint32_t value : {1u, 0u, 2u}) {
        SCOPED_TRACE(value);
        AdapterSettings settings;
        settings.waitAfterFlush = {1, value};
        gsCtx* c = Open(&settings);
        ASSERT_NE(c, nullptr);
        PutNop(c);
        c->mainStream.fillFraction = 0.5f;
        c->FlushWithDma();
        // A wait sets the fraction back to 1.0 before the next buffer is bound.
        const uint32_t cap = c->mainStream.storage.capacity;
        EXPECT_EQ(c->mainStream.hwl->size, value == 1 ? cap & ~3u : static_cast<uint32_t>(cap * 0.5) & ~3u);
        DestroyContext(c);
        gsAdaptor::Close(adaptor);
        adaptor = nullptr;
    }
}

TEST_F(FlushTest, FlushWithoutRing) {
    machine.adapters[0].secondEngine = false;
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    PutNop(c, 2);
    const size_t before = sim::Submissions().size();
    c->FlushAny();
    ASSERT_EQ(sim::Submissions().size(), before + 1);
    EXPECT_EQ(sim::Submissions().back().node, 0u);
    c->FlushAndWait();
    EXPECT_FLOAT_EQ(c->mainStream.fillFraction, 1.0f);
}

TEST_F(FlushTest, AllocationRefusedOnceIsRetriedAfterAFlushAndWait) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    const uint32_t domain = 1;
    PutNop(c);
    const size_t before = MainSubmissions();
    sim::FailNthCall(1);  // the first call of the allocation
    OsTrackerNode* a = c->AllocateWithRetry(4096, 0, 256, &domain);
    sim::FailNthCall(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(MainSubmissions(), before + 1) << "the pending work was flushed before the retry";
    c->DeferFree(a);

    sim::FailEntry(plat::KMT_CreateAllocation, plat::STATUS_NO_MEMORY);
    EXPECT_EQ(c->AllocateWithRetry(4096, 0, 256, &domain), nullptr) << "a second refusal is final";
    sim::ClearEntryFailures();
}

}  // namespace
