// Contexts: creation with and without the DMA ring, the first buffer, the fill fraction, pending time
// stamps and deferred frees, and that failures and teardown leave nothing open.
#include "gsl_fixture.h"
#include "kmd/cpu_info.h"

namespace {

// Drives a context through creation, command buffer sizing, submission and teardown, and checks it
// against the simulated driver's own counts. Each test opens the fixture's adaptor and makes
// contexts from it, puts in NOPs where a submission is wanted, and submits with FlushWithDma or
// FlushAndWait. Contexts from NewContext are left to the fixture's teardown, while the tests that
// loop destroy theirs in each round.
class Context : public GslTest {};

TEST_F(Context, CreateWithDmaRingBindsBothStreams) {
    ASSERT_NE(OpenAdaptor(), nullptr);
    gsCtx* c = NewContext();
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->queue, nullptr);
    EXPECT_TRUE(c->HasDmaRing());
    ASSERT_NE(c->mainStream.hwl, nullptr);
    ASSERT_NE(c->dmaStream.hwl, nullptr);
    EXPECT_NE(c->hwlContext, nullptr);
    EXPECT_EQ(c->prepared, 1u);
    EXPECT_EQ(c->lastFence, 0u);
    // The context owns its table, so a test can replace an entry in c->funcs without changing what
    // the adaptor or another context calls.
    EXPECT_EQ(c->funcs.cmdBuf.hwlCmdBufCreate, adaptor->funcs.cmdBuf.hwlCmdBufCreate) << "a copy of the table";
    const HwlCmdBuf* m = c->mainStream.hwl;
    EXPECT_EQ(m->begin, c->mainStream.storage.buffer);
    EXPECT_EQ(m->size, c->mainStream.storage.capacity & ~3u);
    EXPECT_EQ(m->autoFlush, 1u);
    EXPECT_EQ(c->dmaStream.hwl->begin, c->dmaStream.storage.buffer);
    // Nothing has been written to the DMA buffer yet, so its room now must equal the room noted at
    // creation.
    EXPECT_EQ(c->dmaStartRoom, hwlCmdBufRoom(c->dmaStream.hwl));
    EXPECT_EQ(sim::ContextCount(), 2u) << "the queue and the DMA ring context";
}

TEST_F(Context, WithoutRingThereIsNoDmaStreamAndEveryStampIsRetired) {
    // Has to be set before OpenAdaptor, which is what hands `machine` to the simulated platform.
    machine.adapters[0].secondEngine = false;
    ASSERT_NE(OpenAdaptor(), nullptr);
    gsCtx* c = NewContext();
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->HasDmaRing());
    EXPECT_EQ(c->dmaStream.hwl, nullptr);
    EXPECT_EQ(c->IsDmaStampRetired(123, 0), 1u);
    EXPECT_EQ(c->IsDmaStampRetired(0xFFFFFFFF, 7), 1u);
    // The sleep count is compared before and after, so a wait that polled even once for a stamp
    // nobody issued would show.
    const uint32_t sleeps = plat::SleepCallCount();
    c->WaitDmaStamp(99, 0);
    EXPECT_EQ(plat::SleepCallCount(), sleeps);
    EXPECT_EQ(sim::ContextCount(), 1u);
}

TEST_F(Context, UsableSizeFollowsTheFillFraction) {
    ASSERT_NE(OpenAdaptor(), nullptr);
    gsCtx* c = NewContext();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->mainStream.storage.capacity, 65536u);  // the simulated driver's buffer
    struct Row {
        float fraction;
        uint32_t size;  // worked by hand: 65536 x fraction, truncated, then down to a multiple of 4
        float next;     // fraction + 0.5, at most 1.0
    };
    const Row rows[] = {
        {1.0f, 65536, 1.0f},
        {0.3f, 19660, 0.8f},    // 19660.8 -> 19660 (a multiple of 4)
        {0.8f, 52428, 1.0f},    // 52428.8 -> 52428
        {0.25f, 16384, 0.75f},
        {0.001f, 64, 0.501f},   // 65.536 -> 65 -> 64
        {0.0001f, 4, 0.5001f},  // 6.5536 -> 6 -> 4
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fraction);
        // Each row sets its own fraction because PrepareCommandBuffer raises the field as it goes:
        // the old value sizes this buffer and the raised one is meant for the next.
        c->mainStream.fillFraction = r.fraction;
        c->PrepareCommandBuffer();
        EXPECT_EQ(c->mainStream.hwl->size, r.size);
        // Sums such as 0.3 + 0.5 are rounded in float, so the comparison allows a few units in the
        // last place.
        EXPECT_FLOAT_EQ(c->mainStream.fillFraction, r.next);
    }
}

TEST_F(Context, PendingTimeStampsGetTheFenceOfThePrecedingSubmission) {
    ASSERT_NE(OpenAdaptor(), nullptr);
    gsCtx* c = NewContext();
    ASSERT_NE(c, nullptr);
    QueryObjectTimeStamp* first = QueryObjectTimeStamp::Create();
    QueryObjectTimeStamp* second = QueryObjectTimeStamp::Create();
    ASSERT_TRUE(first && second);
    // This is the test's own reference. The counts below are this one plus the list's: 2 while the
    // stamp is pending, 1 after the flush.
    first->AddRef();
    second->AddRef();
    // Without a command the flush would have nothing to submit, and so no fence to stamp with.
    PutNop(c);
    c->AddPendingTimeStamp(first);
    EXPECT_EQ(first->refCount, 2u) << "the list holds a reference";
    c->AddPendingTimeStamp(first);
    EXPECT_EQ(first->refCount, 2u) << "one for a stamp queued twice before a submission";
    c->FlushWithDma();
    const uint64_t fence1 = c->lastFence;
    ASSERT_NE(fence1, 0u);
    EXPECT_EQ(first->submitted, 1u);
    EXPECT_EQ(first->fence, fence1);
    EXPECT_EQ(first->refCount, 1u) << "and gives it up once stamped";

    c->AddPendingTimeStamp(second);
    EXPECT_EQ(second->submitted, 0u);
    // The query goes before its submission: the list's reference keeps the stamp alive.
    second->Release();
    PutNop(c);
    c->FlushWithDma();
    // A new fence shows that a second submission really happened, which gives the check on the
    // first stamp its meaning.
    EXPECT_NE(c->lastFence, fence1);
    EXPECT_EQ(first->fence, fence1) << "a stamped entry is not touched again";
    first->Release();
}

TEST_F(Context, DeferredAllocationsAreReleasedBehindTheNextSubmission) {
    ASSERT_NE(OpenAdaptor(), nullptr);
    gsCtx* c = NewContext();
    ASSERT_NE(c, nullptr);
    // Taken after the context exists, so its own buffers are part of the baseline.
    const uint32_t before = sim::AllocationCount();
    const uint32_t domain = 1;
    for (int i = 0; i < 12; ++i) {  // past the first growth of the list
        OsTrackerNode* a = c->AllocateWithRetry(4096, 0, 256, &domain);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(c->DeferFree(a));
    }
    EXPECT_EQ(c->deferredCount, 12u);
    // DeferFree only queues: the kernel still counts all twelve allocations until a submission has
    // passed.
    EXPECT_EQ(sim::AllocationCount(), before + 12);
    PutNop(c);
    c->FlushAndWait();
    EXPECT_EQ(c->deferredCount, 0u);
    // The kernel frees what it was handed at its next pass after the fence.
    c->FlushAndWait();
    EXPECT_EQ(sim::AllocationCount(), before);
}

TEST_F(Context, AnEmptyFlushStillReleasesTheDeferredAllocations) {
    ASSERT_NE(OpenAdaptor(), nullptr);
    gsCtx* c = NewContext();
    ASSERT_NE(c, nullptr);
    const uint32_t before = sim::AllocationCount();
    const uint32_t domain = 1;
    OsTrackerNode* a = c->AllocateWithRetry(4096, 0, 256, &domain);
    ASSERT_NE(a, nullptr);
    c->DeferFree(a);
    // Counted here because creating the context may have submitted already; only the difference
    // matters.
    const size_t submissions = MainSubmissions();
    c->FlushWithDma();
    EXPECT_EQ(MainSubmissions(), submissions) << "nothing to submit";
    EXPECT_EQ(c->deferredCount, 0u);
    c->FlushAndWait();
    EXPECT_EQ(sim::AllocationCount(), before);
}

TEST_F(Context, FailingEveryKernelCallOfCreationInTurnLeavesNothingOpen) {
    ASSERT_NE(OpenAdaptor(), nullptr);
    const uint32_t allocations = sim::AllocationCount(), contexts = sim::ContextCount();
    // Call n fails in round n, so the failure point moves one kernel call further each time. The
    // loop ends at the first round that still yields a context with its DMA ring.
    for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        // Ends the test if creation never completes, which would otherwise loop forever.
        ASSERT_LT(n, 200u);
        sim::FailNthCall(n);
        gsCtx* c = gsCtx::Create(adaptor);
        // Disarmed before Destroy, so a failure that creation did not reach cannot hit a teardown
        // call instead.
        sim::FailNthCall(0);
        // Creation may also succeed without the ring; such a context is not complete, but it must
        // be torn down without leftovers too.
        const bool complete = c && c->HasDmaRing();
        // Receives null in the rounds where creation failed, so Destroy has to accept it.
        gsCtx::Destroy(c);
        EXPECT_EQ(sim::AllocationCount(), allocations);
        EXPECT_EQ(sim::ContextCount(), contexts);
        EXPECT_EQ(contextsMade, 0u);
        if (complete) break;
    }
}

TEST_F(Context, FeatureFlagsFromCapsAndOpenParameters) {
    struct Row {
        uint32_t caps239, caps240, w7, w9, w11, w13, flags;
    };
    // With SSE2 known (bit 0x4 of the processor identification); without it the rows that need it
    // lose 0x08 and 0x100.
    const Row rows[] = {
        {0, 0, 0, 0, 0, 0, 0xA3}, {1, 1, 1, 0, 0, 0, 0x23}, {1, 1, 0, 0, 0, 1, 0x08},
        {1, 1, 0, 1, 1, 0, 0x140}, {1, 0, 1, 0, 1, 1, 0xA3},
    };
    const CpuInfo saved = rtCpuInfo;
    rtCpuInfo = CpuInfo{CPU_VENDOR_INTEL, CPU_FEATURE_SSE2};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.flags);
        gsOpenParams params{};  // (present, value) pairs
        // Marks each value as present in the word before it: for w = 7, words[6] is the flag and
        // words[7] the value.
        for (uint32_t w : {7u, 9u, 11u, 13u}) params.words[w - 1] = 1;
        params.words[7] = r.w7;
        params.words[9] = r.w9;
        params.words[11] = r.w11;
        params.words[13] = r.w13;
        ASSERT_NE(OpenAdaptor(nullptr, &params), nullptr);
        // The array begins at caps word 229, so word 239 is element 10 and word 240 element 11.
        // Both are written after opening and before NewContext, because the flags are worked out
        // when the context is created.
        adaptor->caps.vertexProgram[239 - 229] = r.caps239;
        adaptor->caps.vertexProgram[240 - 229] = r.caps240;
        gsCtx* c = NewContext();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->featureFlags, r.flags);
        // The context goes before the adaptor it was made from. The pointer is then cleared so
        // that TearDown does not close the adaptor a second time.
        DestroyContext(c);
        gsAdaptor::Close(adaptor);
        adaptor = nullptr;
    }

    // A processor of a vendor the runtime does not know counts as lacking SSE2, whatever CPUID says.
    machine.cpu.vendor = "NoSuchVendor";  // twelve characters, as the identification has
    machine.cpu.overrideFeatures = true;
    // Bit 26 of EDX in CPUID leaf 1 reports SSE2, so the processor claims the feature and only its
    // vendor is unknown.
    machine.cpu.leaf1Edx = 1u << 26;
    plat::SetMachine(machine);
    rtIdentifyCpu();
    EXPECT_EQ(rtCpuInfo.featureFlags & CPU_FEATURE_SSE2, 0u);
    struct NoSse2Row {
        uint32_t w11, w13, flags;
    };
    // The first row repeats the settings that gave 0x08 in the table above: both caps words 1 and,
    // of the four values, only w13 set.
    const NoSse2Row noSse2[] = {{0, 1, 0x00}, {1, 0, 0x00}};  // 0x08 and 0x100 both need SSE2
    for (const NoSse2Row& r : noSse2) {
        gsOpenParams params{};
        for (uint32_t w : {7u, 9u, 11u, 13u}) params.words[w - 1] = 1;
        params.words[11] = r.w11;
        params.words[13] = r.w13;
        ASSERT_NE(OpenAdaptor(nullptr, &params), nullptr);
        adaptor->caps.vertexProgram[239 - 229] = 1;
        adaptor->caps.vertexProgram[240 - 229] = 1;
        gsCtx* c = NewContext();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->featureFlags, r.flags);
        DestroyContext(c);
        gsAdaptor::Close(adaptor);
        adaptor = nullptr;
    }
    rtCpuInfo = saved;
}

TEST_F(Context, CreationFailsWithoutHardwareContextBlock) {
    ASSERT_NE(OpenAdaptor(), nullptr);
    // Makes FakeCreateContext return null. The setting is static and stays on until the next SetUp
    // clears it.
    failCreateContext = 1;
    EXPECT_EQ(gsCtx::Create(adaptor), nullptr);
    EXPECT_EQ(gsCtx::Create(nullptr), nullptr);
}

}  // namespace
