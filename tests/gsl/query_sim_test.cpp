// Query objects on the chip-19 machine: events polled and waited for through the fence of their
// submission, DMA-engine sync queries, occlusion counts gathered over sub-counts, and performance
// queries without selectors.
#include <string>
#include <vector>

#include "chip19_fixture.h"
#include "gsl/query_object.h"

namespace {

class QuerySim : public Chip19Test {
protected:
    void TearDown() override {
        for (QueryObject* q : queries) {
            q->ReleaseMemory(ctx);
            gslDeleteObject(q);
        }
        queries.clear();
        sim::HoldCompletion(false);
        Chip19Test::TearDown();
    }
    QueryObject* Make(uint32_t type) {
        QueryObject* q = QueryObject::Create(ctx, type);
        if (q) queries.push_back(q);
        return q;
    }
    std::vector<QueryObject*> queries;
};

TEST_F(QuerySim, EventIsReadyOnlyAfterItsSubmissionPasses) {
    QueryObject* event = Make(GS_QUERY_SYNC);
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(event->Begin(ctx), 0u);
    uint32_t result = 7;
    event->GetResult(ctx, &result);
    EXPECT_EQ(result, 0u) << "still running: no wait";
    Draw();
    ctx->EndQuery(event);
    EXPECT_EQ(event->IsResultReady(ctx), 0u) << "not flushed yet";
    const size_t before = MainSubmissions();
    event->GetResult(ctx, &result);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(MainSubmissions(), before + 1) << "GetResult flushed";
    EXPECT_EQ(event->IsResultReady(ctx), 1u);

    // Held back by the device, the fence stays pending.
    sim::HoldCompletion(true);
    ASSERT_EQ(event->Begin(ctx), 0u);
    Draw();
    ctx->EndQuery(event);
    ctx->Flush();
    EXPECT_EQ(event->stamp->submitted, 1u);
    EXPECT_EQ(event->IsResultReady(ctx), 0u);
    sim::HoldCompletion(false);
    EXPECT_EQ(event->IsResultReady(ctx), 1u);
}

TEST_F(QuerySim, DrmSyncWaitsForTheDmaEngine) {
    ASSERT_TRUE(ctx->HasDmaRing());
    gsl::MemoryObject* from = Buffer(8192);
    gsl::MemoryObject* to = Buffer(8192);
    ASSERT_TRUE(from && to);
    QueryObject* q = Make(GS_QUERY_DRM_SYNC);
    ASSERT_NE(q, nullptr);
    sim::HoldCompletion(true);
    ASSERT_EQ(q->Begin(ctx), 0u);
    to->CopyFrom(ctx, from, 0, 0, 8192, gsl::GS_COPY_DMA);
    ctx->EndQuery(q);
    EXPECT_EQ(q->IsResultReady(ctx), 0u) << "flushed, but the engine has not run";
    EXPECT_EQ(q->stamp->submitted, 1u) << "the poll flushed";
    EXPECT_NE(q->stamp->dmaStamp, 0u);
    sim::HoldCompletion(false);
    EXPECT_EQ(q->IsResultReady(ctx), 1u) << "the engine wrote its stamp";
}

TEST_F(QuerySim, OcclusionCountsOverSubCounts) {
    sim::SetSamplesPerDraw(100);
    QueryObject* q = Make(GS_QUERY_OCCLUSION);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->Begin(ctx), 0u);
    for (int i = 0; i < 3; ++i) Draw();
    ctx->EndQuery(q);
    // The sixth poll flushes; the first five find nothing submitted. Once the GPU has run what the
    // flush submitted (reading the submissions waits for it), the result is ready.
    const size_t before = MainSubmissions();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(q->IsResultReady(ctx), 0u) << "poll " << i + 1;
    EXPECT_EQ(MainSubmissions(), before);
    q->IsResultReady(ctx);
    EXPECT_EQ(MainSubmissions(), before + 1);
    EXPECT_EQ(q->IsResultReady(ctx), 1u);
    uint32_t total = 0;
    q->GetResult(ctx, &total);
    EXPECT_EQ(total, 1200u) << "4 back ends x 100 samples x 3 draws";

    // Ten sub-counts, a draw in each: more than the eight slots, so two are gathered on reuse.
    ASSERT_EQ(q->Begin(ctx), 0u);
    Draw();
    for (int i = 0; i < 9; ++i) {
        q->Suspend(ctx);
        q->Resume(ctx);
        Draw();
    }
    ctx->EndQuery(q);
    q->GetResult(ctx, &total);
    EXPECT_EQ(total, 4000u) << "10 x 4 back ends x 100";
}

TEST_F(QuerySim, GpuSyncResetsRingSlotsAtBeginAndWaitsOnThemAtEnd) {
    static std::vector<std::string> emitted;
    emitted.clear();
    ctx->funcs.cmdBuf.hwlEmitEndOfPipeWrite = [](HwlContext*, uint32_t mask, const HwlMemRef* at, uint32_t value) {
        emitted.push_back("write " + std::to_string(mask) + " " + std::to_string(at->offset) + " " + std::to_string(value));
    };
    ctx->funcs.cmdBuf.hwlEmitWaitMemory = [](HwlContext*, uint32_t mask, const HwlMemRef* at) {
        emitted.push_back("wait " + std::to_string(mask) + " " + std::to_string(at->offset));
    };
    adaptor->record.info.gpuCount = 2;
    auto* q = static_cast<GPUSyncQueryObject*>(Make(GS_QUERY_GPU_SYNC));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->allGpus, 3u);
    EXPECT_EQ(q->stamp->active, 0u);
    // GPU 0 signals GPU 1: GPU 1 resets GPU 0's first slot; at the end GPU 0 waits on it and marks it.
    q->signalMask = 1;
    q->waitMask = 2;
    ASSERT_EQ(q->Begin(ctx), 0u);
    ASSERT_NE(q->syncNode, nullptr);
    EXPECT_EQ(q->slotSize, 16u);
    ctx->EndQuery(q);
    EXPECT_EQ(emitted, (std::vector<std::string>{"write 2 0 0", "wait 1 0", "write 1 0 1"}));
    // Both ways: GPU 0's next slot (16) and GPU 1's ring, 255 slots of 16 bytes on (4080).
    emitted.clear();
    q->signalMask = q->waitMask = 3;
    ASSERT_EQ(q->Begin(ctx), 0u);
    q->End(ctx);
    EXPECT_EQ(emitted, (std::vector<std::string>{"write 2 16 0", "write 1 4080 0", "wait 1 16", "write 1 16 1",
                                                 "wait 2 4080", "write 2 4080 1"}));
    EXPECT_EQ(q->IsResultReady(ctx), 0u);
    uint32_t result = 7;
    q->GetResult(ctx, &result);
    EXPECT_EQ(result, 0u);
    adaptor->record.info.gpuCount = 1;
}

TEST_F(QuerySim, PerformanceWithoutSelectorsAndUnknownTypes) {
    EXPECT_EQ(QueryObject::Create(ctx, 5), nullptr);
    auto* q = static_cast<PerformanceQueryObject*>(Make(GS_QUERY_PERFORMANCE));
    ASSERT_NE(q, nullptr);
    uint32_t out[4] = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
    q->GetResult(ctx, out);
    EXPECT_EQ(out[0], 0u) << "no result yet: a single 0";
    EXPECT_EQ(out[1], 0xDEADu);
    ASSERT_EQ(q->Begin(ctx), 0u);
    Draw();
    ctx->EndQuery(q);
    out[0] = 0xDEAD;
    q->GetResult(ctx, out);
    EXPECT_EQ(out[0], 0xDEADu) << "every selector -1: nothing written";
    EXPECT_EQ(q->hasResult, 0u);
}

}  // namespace
