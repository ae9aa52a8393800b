// Events of a back-end context on the simulated chip 19: an event is pending while the device holds its
// completion and done after it, polling flushes once per slot, ids older than the ring read done only
// once their slot was taken again, ids stay comparable across the 2^28 wrap, and runs allocate nothing.
#include "backend_fixture.h"
#include "support/alloc_counter.h"

namespace {

class EventRingRun : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        ps = PixelProgram();
        // What the open and the binds queued completes before a test holds the device.
        Finish();
    }
    RtEventPair Run(uint32_t x = 0) {
        const KIVRect rect = {x, 0, 16, 16};
        RtEventPair e{};
        EXPECT_TRUE(rtRunPixel(bc, &e, ps, &rect, 1));
        return e;
    }
    uint32_t Done(uint32_t id, uint32_t engine = 1) {
        const RtEventPair e = {engine, id};
        return rtIsEventDone(bc, &e);
    }

    gsProgramBinding* ps = nullptr;
};

TEST_F(EventRingRun, PendingWhileHeldThenDoneWithOneFlushPerSlot) {
    sim::HoldCompletion(true);
    const RtEventPair e = Run();
    ASSERT_EQ(e.engine, 1u);
    const size_t before = MainSubmissions();
    EXPECT_EQ(Done(e.id), 0u);
    EXPECT_EQ(MainSubmissions(), before + 1) << "the first poll flushes";
    EXPECT_EQ(Done(e.id), 0u);
    EXPECT_EQ(MainSubmissions(), before + 1) << "a second poll of the same run does not flush again";
    sim::HoldCompletion(false);
    EXPECT_EQ(Done(e.id), 1u);
}

TEST_F(EventRingRun, FlushMarksEverySlotFlushed) {
    const RtEventPair e = Run();
    ASSERT_TRUE(rtFlushContext(bc));
    const size_t before = MainSubmissions();
    EXPECT_EQ(Done(e.id), 1u);
    EXPECT_EQ(MainSubmissions(), before) << "the flush already submitted the run";
}

TEST_F(EventRingRun, IdsNotHandedOutYetArePending) {
    EXPECT_EQ(Done(0), 0u) << "the next id";
    EXPECT_EQ(Done(7), 0u) << "beyond any issued id";
    EXPECT_EQ(Done(0, 0), 0u) << "the DMA ring has issued none either";
    const RtEventPair e = Run();
    ASSERT_TRUE(rtFlushContext(bc));
    Finish();
    EXPECT_EQ(Done(e.id), 1u);
    EXPECT_EQ(Done(e.id + 1), 0u);
}

// 511 later events leave the first event's slot untouched: it is answered by its own query, so a
// held run stays pending however many runs followed it.
TEST_F(EventRingRun, AnEventStaysPendingUntilItsSlotIsTakenAgain) {
    sim::HoldCompletion(true);
    const RtEventPair first = Run();
    for (uint32_t i = 0; i < kEventRingSlots - 1; ++i) Run();
    EXPECT_EQ(bc->shaderRing.next, kEventRingSlots);
    EXPECT_EQ(Done(first.id), 0u) << "512 events issued and the device holds them all";
    sim::HoldCompletion(false);
    EXPECT_EQ(Done(first.id), 1u);
}

TEST_F(EventRingRun, The513thRunTakesSlotZeroAndTheFirstEventReadsDoneWithoutItsQuery) {
    const RtEventPair first = Run();
    for (uint32_t i = 0; i < kEventRingSlots - 1; ++i) Run();
    ASSERT_EQ(bc->vertexRing.counter % kVertexRingSlots, 0u);
    sim::HoldCompletion(true);
    // Taking slot 0 again waits for the first run; the 513th run itself stays held.
    const RtEventPair later = Run(3);
    EXPECT_EQ(later.id % kEventRingSlots, 0u);
    const float* s = bc->vertexRing.slots[0].cpu;
    const float x0 = 3.5f * 2.0f / static_cast<float>(bc->blocks[0].width) - 1.0f;  // x = 3 at its centre
    EXPECT_FLOAT_EQ(s[0], x0) << "the 513th run wrote vertex slot 0";
    EXPECT_EQ(Done(first.id), 1u);
    EXPECT_EQ(Done(later.id), 0u) << "slot 0's query now belongs to the held run";
    sim::HoldCompletion(false);
}

TEST_F(EventRingRun, IdsStayComparableAcrossTheWrap) {
    bc->shaderRing.next = kEventIdMask;  // 2^28 - 1: the last id before the wrap
    bc->shaderRing.ended = kEventIdMask;
    const RtEventPair before = Run();
    EXPECT_EQ(before.id, kEventIdMask);
    ASSERT_TRUE(rtFlushContext(bc));
    Finish();
    sim::HoldCompletion(true);
    const RtEventPair after = Run();
    EXPECT_EQ(after.id, 0u) << "ids wrap at 2^28";
    EXPECT_EQ(Done(before.id), 1u) << "completed just before the wrap";
    EXPECT_EQ(Done(after.id), 0u) << "pending just after it";
    sim::HoldCompletion(false);
    EXPECT_EQ(Done(after.id), 1u);
}

TEST_F(EventRingRun, RunsAllocateNothing) {
    gsProgramBinding* cs = ComputeProgram(64);
    const KIVGridRun grid = {0, {64, 1, 1}, {4, 1, 1}, 0};
    Run();
    const uint32_t allocations = sim::AllocationCount();
    RtEventPair e{};
    // More runs than slots, so that both rings go round.
    for (uint32_t i = 0; i < kEventRingSlots + 40; ++i) {
        Run();
        ASSERT_TRUE(rtRunCompute(bc, &e, cs, &grid));
    }
    EXPECT_EQ(sim::AllocationCount(), allocations);
    // Nor on the heap: a few runs of each kind, short of filling the command buffer.
    RunParams p{};
    const KIVRect rect = {0, 0, 16, 16};
    ASSERT_TRUE(rtFlushContext(bc));
    // The counter sees every thread: the simulated GPU finishes what was flushed before it counts.
    sim::WaitIdle();
    AllocCounter heap;
    for (uint32_t i = 0; i < 4; ++i) {
        Run();
        ASSERT_TRUE(rtRunCompute(bc, &e, cs, &grid));
        ASSERT_TRUE(rtRunWithParams(&p, bc, &e, ps, &rect, 1));
    }
    EXPECT_EQ(heap.count(), 0u);
}

}  // namespace
