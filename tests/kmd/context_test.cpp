// Kernel contexts, submission with its allocation and patch lists, fences and their wrap-around
// order, and the second-engine contexts.
#include <gtest/gtest.h>

#include <cstring>

#include "kmd/submit_fixture.h"
#include "support/pm4_decoder.h"

namespace {

using ContextTest = KmdTest;

// Drives the context and submission calls against a simulated kernel, then compares the results
// with what the simulator recorded: call counts, live objects, and the lists and words of the last
// submission. ContextTest cases open a machine of their own choice first, while SubmissionTest
// cases start with a context and command buffer already bound. Failures are injected into the
// simulator before a call and cleared after it, or they would hit later calls too. Fence numbers
// and the fence slots belong to the device, so an expected fence depends on how many submissions
// were accepted before it.
plat::Machine QuietMachine(uint32_t gpus = 1) {
    plat::Machine m;
    m.realSleep = false;
    m.adapters[0].gpuCount = gpus;
    return m;
}

// State shared between a test and its sleep hook; it must outlive the hook's registration, because
// the hook gets a raw pointer to it.
struct SleepLog {
    uint32_t calls = 0;
    uint32_t clearAt = 0;  // clears the kernel's failures at this sleep
};

// The count is raised before the comparison, so clearAt 3 lets the kernel recover during the third
// sleep, in time for the fourth attempt. The count is already 1 at the first comparison, so
// clearAt 0 does not match.
void CountSleep(plat::DWORD, void* user) {
    auto* log = static_cast<SleepLog*>(user);
    if (++log->calls == log->clearAt) sim::ClearEntryFailures();
}

TEST_F(ContextTest, OutOfMemoryIsRetriedSixteenTimesWithASecondsSleepEach) {
    Open(QuietMachine());
    struct Case {
        uint32_t clearAt;     // 0: the kernel never recovers
        bool made;
        uint32_t attempts, sleeps;
    };
    // With no recovery, the sixteenth failure is followed by a sleep too, hence 16 and 16.
    // Recovery in sleep 15 makes attempt 16 succeed with no sleep after it, hence 16 and 15;
    // recovery in sleep 3 gives 4 and 3.
    for (const Case& k : {Case{0, false, 16, 16}, Case{15, true, 16, 15}, Case{3, true, 4, 3}}) {
        SleepLog log{0, k.clearAt};
        plat::SetSleepHook(&CountSleep, &log);
        plat::ResetSleepCounters();
        // The simulator's counter keeps running from case to case, so the attempts are taken as a
        // difference.
        const uint32_t before = sim::CallCountOf(plat::KMT_CreateContext);
        sim::FailEntry(plat::KMT_CreateContext, plat::STATUS_NO_MEMORY);
        OsContext* c = osCreateContext(adapter, nullptr, nullptr, nullptr, nullptr, 0);
        // Needed for the case that never recovers, where the hook leaves the failure in place.
        sim::ClearEntryFailures();
        plat::SetSleepHook(nullptr, nullptr);
        EXPECT_EQ(c != nullptr, k.made) << k.clearAt;
        EXPECT_EQ(sim::CallCountOf(plat::KMT_CreateContext) - before, k.attempts) << k.clearAt;
        EXPECT_EQ(plat::SleepCallCount(), k.sleeps) << k.clearAt;
        EXPECT_EQ(plat::SleptMilliseconds(), 1000ull * k.sleeps) << k.clearAt;
        // In the first case c is null here, so destruction has to accept a null context.
        osDestroyContext(c);
    }
    // Any other refusal is not retried.
    plat::ResetSleepCounters();
    sim::FailEntry(plat::KMT_CreateContext, plat::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(osCreateContext(adapter, nullptr, nullptr, nullptr, nullptr, 0), nullptr);
    sim::ClearEntryFailures();
    EXPECT_EQ(plat::SleepCallCount(), 0u);
}

TEST_F(ContextTest, FailedCreationLeavesNothingBehind) {
    Open(QuietMachine(2));
    // Fails the first kernel call, then the second, and so on, until n lies beyond the last call
    // creation makes and creation succeeds. Each earlier round must have undone whatever was built
    // before the failing call.
    for (uint32_t n = 1;; ++n) {
        sim::FailNthCall(n, plat::STATUS_INVALID_PARAMETER);
        OsContext* c = osCreateContext(adapter, nullptr, nullptr, nullptr, nullptr, 0);
        // Disarmed before the checks, so that destroying the context cannot run into the injected
        // failure.
        sim::FailNthCall(0);
        if (c) {
            EXPECT_EQ(sim::ContextCount(), 2u);
            EXPECT_EQ(sim::SyncObjectCount(), 3u) << "a mutex and one semaphore per GPU";
            osDestroyContext(c);
            // Two contexts, one mutex and two semaphores take at least five kernel calls, so the
            // first n that does no harm is 6 or more. A smaller n would mean the loop had not
            // covered them.
            EXPECT_GE(n, 6u);
            break;
        }
        EXPECT_EQ(sim::ContextCount(), 0u) << n;
        EXPECT_EQ(sim::SyncObjectCount(), 0u) << n;
    }
}

TEST_F(ContextTest, CreationAnswersTheFirstBufferAndTheRelocationsBehindTheReservedOnes) {
    Open(QuietMachine(2));
    void* buffer = nullptr;
    uint32_t size = 0, room = 0;
    HwlReloc* first = nullptr;
    OsContext* c = osCreateContext(adapter, &buffer, &size, &first, &room, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(buffer, c->gpus[0].commandBuffer);
    EXPECT_EQ(size, c->gpus[0].commandBufferSize);
    // With two GPUs, three relocations are held back: the marker and one fence entry for each GPU.
    // The caller's room shrinks by the same three.
    EXPECT_EQ(first, static_cast<HwlReloc*>(c->gpus[0].relocations) + 3) << "1 + GPU count reserved";
    EXPECT_EQ(room, c->gpus[0].relocationCapacity - 3);
    EXPECT_EQ(c->current, &c->gpus[0]);
    EXPECT_NE(c->gpus[1].kernelContext, 0u);
    EXPECT_EQ(c->gpuMask, 1u);
    // Two GPUs have the valid mask 0b11, so 0xFF is cut down to 3.
    EXPECT_EQ(osSetDeviceMask(c, 0xFF), 1u);
    EXPECT_EQ(c->gpuMask, 3u) << "limited to the device's GPUs";
    // An output pair is written only when both of it are given.
    void* untouched = &size;
    osDestroyContext(c);
    // The buffer pointer is given without its size, so the pair is incomplete and the pointer must
    // keep the value it had.
    c = osCreateContext(adapter, &untouched, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(untouched, &size);
    osDestroyContext(c);
}

class SubmissionTest : public SubmitTest {};

TEST_F(SubmissionTest, FencesStartAboveTheStartValueAndSkipZeroOnWrap) {
    EXPECT_EQ(CompletedFence(), kOsFenceStart);
    // Runs two submissions past the wrap. Number 99 gets kOsFenceStart + 99, the last value before
    // it; number 100 would get zero, which is the answer for a refused submission, and gets 1
    // instead; number 101 gets 2.
    for (uint32_t n = 1; n <= 101; ++n) {
        const uint32_t fence = Submit();
        const uint32_t want = n < 100 ? kOsFenceStart + n : n - 99;
        // Stops at the first wrong number, since the later ones count on from it.
        ASSERT_EQ(fence, want) << "submission " << n;
        EXPECT_EQ(CompletedFence(), fence);
        EXPECT_EQ(osIsFenceReached(ctx, fence, 0), 1u);
    }
}

// A fence counts as reached when completed minus requested, taken modulo 2^32, is below
// 0x80000000. 5 - 0xFFFFFFF0 is 0x15, so reached; 0x80000004 - 5 is 0x7FFFFFFF, just reached;
// 0x80000005 - 5 is 0x80000000, just not.
TEST_F(SubmissionTest, FencesCompareInWrapAroundOrder) {
    struct Case {
        uint32_t completed, requested, reached;
    } cases[] = {
        {5, 0xFFFFFFF0u, 1}, {0xFFFFFFF0u, 5, 0}, {7, 7, 1}, {7, 8, 0}, {8, 7, 1}, {0x80000005u, 5, 0}, {0x80000004u, 5, 1},
    };
    for (const Case& k : cases) {
        // The completed value is written straight into GPU 0's slot, so no submission is needed to
        // reach values near the wrap.
        Device()->fenceSlots[0] = k.completed;
        EXPECT_EQ(osIsFenceReached(ctx, k.requested, 0xDEAD), k.reached) << std::hex << k.completed << " " << k.requested;
    }
    // Puts back the value the slot held before the first submission.
    Device()->fenceSlots[0] = kOsFenceStart;
}

TEST_F(SubmissionTest, MemWriteReachesTheRelocatedAddressAndTheFenceCompletes) {
    OsAllocation* a = Allocation(4096);
    // The two zero words after the header are the address, which the relocation fills in with the
    // allocation's address plus 0x40. The two data words then land at byte offsets 0x40 and 0x44.
    PutRelocated({pm4Type3Header(PM4_MEM_WRITE, 4), 0, 0, 0xCAFEF00D, 0x12345678}, 0, a, 0x40, 0x41);
    const uint32_t fence = Submit();
    ASSERT_NE(fence, 0u);
    EXPECT_EQ(Word(a, 0x40), 0xCAFEF00Du);
    EXPECT_EQ(Word(a, 0x44), 0x12345678u);
    EXPECT_EQ(CompletedFence(), fence);
    EXPECT_EQ(osWaitFence(ctx, fence, 0), 1u);

    // The kernel keeps the stream: the packet as submitted, and as the engine ran it.
    const sim::Submission& s = sim::Submissions().back();
    const Pm4Stream stream = pm4DecodeWords(s.words);
    EXPECT_EQ(stream.text(), "PM4_CMDBUF_START 0x0\nPM4_MEM_WRITE 0x0 0x0 0xCAFEF00D 0x12345678\n");
    // Words 0 and 1 are the start packet and word 2 is the write's header, so word 3 is the low
    // half of its address. It is 0 in the submitted words and filled in here.
    EXPECT_EQ(s.patched[3], static_cast<uint32_t>(sim::FindAllocation(a->handle).gpuAddress + 0x40));
}

TEST_F(SubmissionTest, AllocationListNamesEachAllocationOnceWithItsWrittenBit) {
    OsAllocation* a = Allocation(4096);
    OsAllocation* b = Allocation(4096);
    // Taken before the packet is put, so that w is its header and w + 1 to w + 4 are its payload
    // words, which the relocations point at.
    uint32_t* w = buf.write;
    Put({pm4Type3Header(PM4_NOP, 4), 0, 0, 0, 0});
    hwlCmdBufPutReloc(&buf, hwlRelocKindWord(0x30, 1, RELOC_READ), Handle(a), 0, w + 1);
    hwlCmdBufPutReloc(&buf, hwlRelocKindWord(0x30, 2, RELOC_ACCESS_BITS), Handle(a), 8, w + 2);
    hwlCmdBufPutReloc(&buf, hwlRelocKindWord(0x30, 3, RELOC_READ), Handle(b), 0, w + 3);
    *buf.relocWrite++ = HwlReloc{hwlRelocKindWord(0x30, 4, RELOC_READ), 0, 0, 16};  // no allocation
    ASSERT_NE(Submit(), 0u);
    const sim::Submission& s = sim::Submissions().back();
    // Entry 0 is "no allocation"; then the fence area, a (written), b (read only).
    ASSERT_EQ(s.allocations.size(), 4u);
    EXPECT_EQ(s.allocations[0].hAllocation, 0u);
    EXPECT_EQ(s.allocations[1].hAllocation, Device()->fenceHandle);
    EXPECT_EQ(s.allocations[1].Flags, 1u);
    EXPECT_EQ(s.allocations[2].hAllocation, a->handle);
    // One of the two relocations on this allocation only reads, but the other writes, and one
    // write is enough to set the bit for the shared entry.
    EXPECT_EQ(s.allocations[2].Flags, 1u);
    EXPECT_EQ(s.allocations[3].hAllocation, b->handle);
    EXPECT_EQ(s.allocations[3].Flags, 0u);
    // Marker, one fence per GPU, then the caller's four, in order.
    ASSERT_EQ(s.patches.size(), 6u);
    EXPECT_EQ(s.patches[0].AllocationIndex, 0u);
    // The mask 0x1FDFF drops bit 9 of the shifted kind word, and only the low 17 bits of the slot
    // are compared.
    EXPECT_EQ(s.patches[0].SlotId & 0x1FFFF, (kOsRelocMarkerWord >> 14) & 0x1FDFF);
    EXPECT_EQ(s.patches[1].AllocationIndex, 1u);
    // For a fence entry, the allocation offset carries the fence number itself.
    EXPECT_EQ(s.patches[1].AllocationOffset, Device()->lastFence);
    EXPECT_EQ(s.patches[2].AllocationIndex, 2u);
    EXPECT_EQ(s.patches[2].DriverId >> 15, 0u);
    EXPECT_EQ(s.patches[3].AllocationIndex, 2u);
    EXPECT_EQ(s.patches[3].DriverId >> 15, 1u);
    EXPECT_EQ(s.patches[3].SlotId, (hwlRelocKindWord(0x30, 2, 0) >> 14) & 0x1FDFF);
    EXPECT_EQ(s.patches[3].AllocationOffset, 8u);
    // The buffer opens with the two-word start packet, so w + 2 is word 4, at byte 16.
    EXPECT_EQ(s.patches[3].PatchOffset, 16u);
    EXPECT_EQ(s.patches[4].AllocationIndex, 3u);
    EXPECT_EQ(s.patches[5].AllocationIndex, 0u);
    // The index is kept in the allocation, where 0 means not listed. If it stayed set, the next
    // submission would take the allocation for one already in its list.
    EXPECT_EQ(a->listIndex, 0u) << "the lists are reset after the submission";
}

// Two GPUs: each has a fence entry of its own ahead of the caller's relocations, on the one fence area.
class TwoGpuSubmissionTest : public SubmitTest {
    plat::Machine TestMachine() const override { return QuietMachine(2); }
};

TEST_F(TwoGpuSubmissionTest, EachGpuHasAFenceEntryAheadOfTheCallersRelocations) {
    OsAllocation* a = Allocation(4096);
    PutRelocated({pm4Type3Header(PM4_MEM_WRITE, 4), 0, 0, 1, 2}, 0, a, 0, 0x41);
    ASSERT_NE(Submit(), 0u);
    const sim::Submission& s = sim::Submissions().back();
    ASSERT_EQ(s.patches.size(), 4u) << "marker, two fences, the write's address";
    // Fence kind words 0x4E000C00 (GPU 0) and 0x4E008C04 (GPU 1): slot (w >> 14) & 0x1FDFF is 0x13800
    // and 0x13802; read and write bits both set, so driver id bit 15; w & 0x103E is 0 and 4, so 0 and 2.
    struct Want {
        uint32_t slot, driver;
    } fences[] = {{0x13800, 0x8000}, {0x13802, 0x8002}};
    // Patch 0 is the marker, so GPU i has its fence entry at 1 + i.
    for (uint32_t i = 0; i < 2; ++i) {
        const auto& p = s.patches[1 + i];
        EXPECT_EQ(p.SlotId & 0x1FFFF, fences[i].slot) << i;
        EXPECT_EQ(p.DriverId, fences[i].driver) << i;
        EXPECT_EQ(p.AllocationIndex, 1u) << "the fence area is listed once, " << i;
        EXPECT_EQ(p.AllocationOffset, Device()->lastFence) << i;
        EXPECT_EQ(p.PatchOffset, 0u) << i;
    }
    ASSERT_EQ(s.allocations.size(), 3u);
    EXPECT_EQ(s.allocations[1].hAllocation, Device()->fenceHandle);
    EXPECT_EQ(s.allocations[2].hAllocation, a->handle);
    // Index 0 is the empty entry and 1 the fence area, so the caller's allocation comes at 2
    // however many GPUs there are.
    EXPECT_EQ(s.patches[3].AllocationIndex, 2u);
}

TEST_F(SubmissionTest, AllocationMarkedForReleaseGoesAfterTheSubmission) {
    OsAllocation* a = Allocation(4096);
    // The submission releases this allocation, so it is taken off the fixture's own list first.
    // The handle is copied for the same reason: a must not be read after Submit.
    allocations.pop_back();
    const plat::D3DKMT_HANDLE h = a->handle;
    a->releaseAfterSubmission = 1;
    PutRelocated({pm4Type3Header(PM4_MEM_WRITE, 4), 0, 0, 1, 2}, 0, a, 0, 0x41);
    ASSERT_NE(Submit(), 0u);
    EXPECT_FALSE(sim::FindAllocation(h).found);
}

// Two submissions in a row from one context need no ordering. When the submitter changes, one
// signal and one wait go to the kernel; changing back adds another signal.
TEST_F(SubmissionTest, OnlyAnotherContextsSubmissionIsOrderedBehind) {
    OsContext* other = osCreateContext(adapter, nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(other, nullptr);
    auto signals = [] { return sim::CallCountOf(plat::KMT_SignalSynchronizationObject); };
    auto waits = [] { return sim::CallCountOf(plat::KMT_WaitForSynchronizationObject); };
    ASSERT_NE(Submit(), 0u);
    ASSERT_NE(Submit(), 0u);
    EXPECT_EQ(signals(), 0u);
    EXPECT_EQ(waits(), 0u);
    OsSubmitResult r{};
    osSubmit(other, 0, 0, 0, 0, 0, 0, &r);
    EXPECT_NE(r.fence, 0u);
    EXPECT_EQ(signals(), 1u);
    EXPECT_EQ(waits(), 1u);
    ASSERT_NE(Submit(), 0u);
    EXPECT_EQ(signals(), 2u);
    EXPECT_EQ(Device()->lastSubmitter, ctx);
    // The last submitter is ctx, not the context being destroyed, and the record of it is still
    // cleared.
    osDestroyContext(other);
    EXPECT_EQ(Device()->lastSubmitter, nullptr) << "destruction drains the ordering chain";
    EXPECT_EQ(sim::PendingWorkCount(), 0u);
}

TEST_F(SubmissionTest, RefusedSubmissionChangesNothingAndIssuesNoFence) {
    OsAllocation* a = Allocation(4096);
    PutRelocated({pm4Type3Header(PM4_MEM_WRITE, 4), 0, 0, 1, 2}, 0, a, 0, 0x41);
    sim::FailEntry(plat::KMT_Render, plat::STATUS_INVALID_PARAMETER);
    uint32_t bytes = 0, count = 0;
    // The byte and relocation counts are kept, so that the very same buffer can be submitted a
    // second time below.
    hwlCmdBufFinish(&buf, &bytes, &count);
    OsSubmitResult r{};
    osSubmit(ctx, bytes, count, 0, 0, 0, 0, &r);
    sim::ClearEntryFailures();
    EXPECT_EQ(r.fence, 0u);
    EXPECT_EQ(r.commandBuffer, nullptr);
    // The device's counter moves on acceptance only, so the retry gets kOsFenceStart + 1 and
    // leaves no gap.
    EXPECT_EQ(Device()->lastFence, kOsFenceStart);
    EXPECT_EQ(a->listIndex, 0u) << "no index into lists that were not submitted";
    EXPECT_EQ(Device()->fenceAllocation->listIndex, 0u);
    // Submitted again, the same buffer goes.
    osSubmit(ctx, bytes, count, 0, 0, 0, 0, &r);
    sim::WaitIdle();
    EXPECT_EQ(r.fence, kOsFenceStart + 1);
    EXPECT_EQ(Word(a, 0), 1u);
    Bind();
    hwlCmdBufFinish(&buf, &bytes, &count);
    // Too many relocations for the list, or a command longer than the buffer: refused here.
    osSubmit(ctx, bytes, room + 1, 0, 0, 0, 0, &r);
    // Zeroed, so that a fence left from an earlier call cannot be mistaken for an answer to this
    // one.
    r.fence = 0;
    osSubmit(ctx, storageSize + 4, 0, 0, 0, 0, 0, &r);
    EXPECT_EQ(r.fence, 0u);
    // One submission was accepted so far and took kOsFenceStart + 1. Getting + 2 here shows that
    // neither refused call used up a number.
    EXPECT_EQ(Submit(), kOsFenceStart + 2);
}

// While completion is held, the submission is accepted and gets its fence, but its work stays
// queued. Lifting the hold finishes it before the next query.
TEST_F(SubmissionTest, HeldCompletionLeavesTheFencePending) {
    sim::HoldCompletion(true);
    const uint32_t fence = Submit();
    EXPECT_EQ(osIsFenceReached(ctx, fence, 0), 0u);
    EXPECT_EQ(sim::PendingWorkCount(), 1u);
    sim::HoldCompletion(false);
    EXPECT_EQ(osIsFenceReached(ctx, fence, 0), 1u);
}

TEST_F(SubmissionTest, NullRenderingCompletesWithoutRunningTheStream) {
    OsAllocation* a = Allocation(4096);
    PutRelocated({pm4Type3Header(PM4_MEM_WRITE, 4), 0, 0, 0xAA, 0xBB}, 0, a, 0, 0x41);
    // The argument 2 asks for null rendering. The fence still completes, so a waiter does not
    // hang, but the write is skipped and the word stays 0 instead of becoming 0xAA.
    const uint32_t fence = Submit(2);
    EXPECT_EQ(CompletedFence(), fence);
    EXPECT_EQ(Word(a, 0), 0u);
    EXPECT_EQ(ctx->nullRendering, 1u);
    EXPECT_TRUE(sim::Submissions().back().flags & plat::D3DKMT_RENDER_NULL_RENDERING);
}

TEST_F(ContextTest, EveryGpuWritesItsFenceSlotAndTheEarliestCountsInMultiGpuMode) {
    Open(QuietMachine(2));
    OsContext* c = osCreateContext(adapter, nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(c, nullptr);
    OsSubmitResult r{};
    // A submission of zero bytes with no relocations still gets a fence.
    osSubmit(c, 0, 0, 0, 0, 0, 0, &r);
    sim::WaitIdle();
    ASSERT_NE(r.fence, 0u);
    EXPECT_EQ(Device()->fenceSlots[0], r.fence);
    // The slots of neighbouring GPUs are two elements apart: GPU 0 uses index 0 and GPU 1 index 2.
    EXPECT_EQ(Device()->fenceSlots[2], r.fence);
    EXPECT_EQ(sim::Submissions().back().contexts.size(), 2u) << "broadcast to the second GPU";
    const uint32_t fence = static_cast<uint32_t>(r.fence);
    // Puts GPU 1 one fence behind by hand. The same slots then give two answers: reached while GPU
    // 0 alone counts, and not reached once the mode is switched on.
    Device()->fenceSlots[2] = fence - 1;  // GPU 1 behind
    EXPECT_EQ(osIsFenceReached(c, fence, 0), 1u) << "GPU 0 alone counts";
    EXPECT_EQ(osSetMultiGpuMode(c, 1, 0), 1u);
    EXPECT_EQ(Device()->multiGpuMode, 3u);
    EXPECT_EQ(sim::FindDevice(Device()->device).multiGpuMode, 3u);
    EXPECT_EQ(osIsFenceReached(c, fence, 0), 0u) << "the earliest GPU counts";
    EXPECT_EQ(osSetMultiGpuMode(c, 1, 0), 1u) << "already in that mode";
    Device()->fenceSlots[2] = fence;
    EXPECT_EQ(osIsFenceReached(c, fence, 0), 1u);
    EXPECT_EQ(osSetMultiGpuMode(c, 0, 7), 1u) << "a hold word answers at once";
    EXPECT_EQ(Device()->multiGpuHold, 7u);
    EXPECT_EQ(sim::PendingWorkCount(), 0u);
    osDestroyContext(c);
}

TEST_F(ContextTest, MultiGpuModeNeedsSeveralCapableGpus) {
    Open(QuietMachine(1));
    EXPECT_EQ(osSetMultiGpuMode(adapter, 1, 0), 0u);
}

TEST_F(ContextTest, SyncContextsMakesTheWaitingGpusWaitForTheOthers) {
    Open(QuietMachine(3));
    OsContext* c = osCreateContext(adapter, nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(c, nullptr);
    // The masks split three GPUs into GPU 0 (1) and GPUs 1 and 2 (6). One GPU against two makes
    // two pairs, each with a signal and a wait.
    EXPECT_EQ(osSyncContexts(c, 1, 6), 1u);
    EXPECT_EQ(sim::CallCountOf(plat::KMT_SignalSynchronizationObject), 2u);
    EXPECT_EQ(sim::CallCountOf(plat::KMT_WaitForSynchronizationObject), 2u);
    EXPECT_EQ(sim::PendingWorkCount(), 0u) << "every wait is met by its signal";
    osDestroyContext(c);
}

TEST_F(ContextTest, SecondEngineContextsSubmitWithoutFencesAndReportARefusal) {
    Open(QuietMachine());
    void* buffer = nullptr;
    uint32_t size = 0, room = 0;
    HwlReloc* first = nullptr;
    EXPECT_EQ(osCreateContextEx(adapter, 2, &buffer, &size, &first, &room), nullptr) << "kind must be 1";
    OsContext* c = osCreateContextEx(adapter, 1, &buffer, &size, &first, &room);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->nodeOrdinal, plat::Machine{}.adapters[0].secondEngineOrdinal);
    // Just one relocation is reserved here, against 1 + GPU count for an ordinary context, because
    // these submissions carry no fence entries.
    EXPECT_EQ(first, static_cast<HwlReloc*>(c->gpus[0].relocations) + 1);
    EXPECT_EQ(room, c->gpus[0].relocationCapacity - 1);
    EXPECT_EQ(c->syncObject, 0u);

    const OsSubmitExRequest request{0, 0};
    // Status starts at 7, a value that success overwrites with 0, so finding 7 after the refusal
    // shows that it was left alone.
    OsSubmitExResult result{7, nullptr, 0, nullptr, 0};
    sim::FailEntry(plat::KMT_Render, plat::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(osSubmitEx(c, &request, &result), 0u) << "a refused buffer is not reported as taken";
    sim::ClearEntryFailures();
    EXPECT_EQ(result.status, 7u);
    EXPECT_EQ(result.commandBuffer, nullptr);
    EXPECT_EQ(osSubmitEx(c, &request, &result), 1u);
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.commandBuffer, buffer);
    EXPECT_EQ(result.firstReloc, first);
    EXPECT_TRUE(sim::Submissions().back().fences.empty());
    // Submitting on the second engine leaves the device's fence counter where it was.
    EXPECT_EQ(Device()->lastFence, kOsFenceStart);
    osDestroyContextEx(c);

    plat::Machine none = QuietMachine();
    none.adapters[0].secondEngine = false;
    // The adapter in use was opened on the old machine, so it is closed before the one without a
    // second engine is opened.
    Close();
    Open(none);
    EXPECT_EQ(osCreateContextEx(adapter, 1, nullptr, nullptr, nullptr, nullptr), nullptr)
        << "no second engine node";
}

}  // namespace
