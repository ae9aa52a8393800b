// Query objects: sync queries (the runtime's events), DRM sync queries that wait for the DMA engine,
// occlusion queries that count samples in sub-counts of their own, and performance queries that read
// hardware counters. Each shares a QueryObjectTimeStamp with the context's pending list, through which
// the context's next submission tells it the fence its commands went out with. All on the thread that
// drives the context.
#pragma once

#include <cstdint>

#include "gsl/gs_ctx.h"

enum gsQueryType : uint32_t {
    GS_QUERY_OCCLUSION = 0,
    GS_QUERY_SYNC = 1,
    GS_QUERY_GPU_SYNC = 2,
    GS_QUERY_PERFORMANCE = 3,
    GS_QUERY_DRM_SYNC = 4,
};

class QueryObject : public GSLObject {
public:
    // The query of `type`, or null (a type without a class here, or the heap failed).
    static QueryObject* Create(gsCtx* ctx, uint32_t type);
    // Drops the query's reference on its stamp.
    ~QueryObject() override;
    QueryObject(const QueryObject&) = delete;
    QueryObject& operator=(const QueryObject&) = delete;

    // 0 begun; 2 no result memory; 1 the counters could not be set up.
    virtual uint32_t Begin(gsCtx* ctx);
    virtual void End(gsCtx* ctx);
    virtual uint32_t IsResultReady(gsCtx* ctx);
    // 1 when the query's commands went out and the kernel reports an engine error in the work of
    // that submission; asked only of a ready result.
    uint32_t IsResultFaulted(gsCtx* ctx);
    // Waits for the result unless the query is still running (then out stays 0).
    virtual void GetResult(gsCtx* ctx, uint32_t* out);
    virtual void GetResult64(gsCtx* ctx, uint64_t* out);
    virtual void Resume(gsCtx* ctx) = 0;
    virtual void Suspend(gsCtx* ctx) = 0;
    virtual void ReleaseMemory(gsCtx* ctx) = 0;

    uint32_t type;
    QueryObjectTimeStamp* stamp;
    gsCtx* ctx = nullptr;

protected:
    QueryObject(uint32_t t, QueryObjectTimeStamp* s);
};

class SyncQueryObject : public QueryObject {
public:
    explicit SyncQueryObject(QueryObjectTimeStamp* s) : QueryObject(GS_QUERY_SYNC, s) {}
    void Resume(gsCtx*) override {}
    void Suspend(gsCtx*) override {}
    void ReleaseMemory(gsCtx*) override {}
};

class DRMSyncQueryObject : public QueryObject {
public:
    explicit DRMSyncQueryObject(QueryObjectTimeStamp* s) : QueryObject(GS_QUERY_DRM_SYNC, s) {}
    uint32_t IsResultReady(gsCtx* ctx) override;
    void GetResult(gsCtx* ctx, uint32_t* out) override;
    void Resume(gsCtx*) override {}
    void Suspend(gsCtx*) override {}
    void ReleaseMemory(gsCtx*) override {}
};

constexpr uint32_t GS_GPU_SYNC_GPUS = 4;
constexpr uint32_t GS_GPU_SYNC_RING = 255;   // slots per signalling GPU
constexpr uint32_t GS_GPU_SYNC_PAIRS = 12;   // every ordered pair of four GPUs

// Orders the GPUs of a multi-GPU device: at Begin each GPU of signalMask resets a ring slot of its own
// on every other GPU of waitMask; at End it waits on that slot and marks it. Nothing waits for the
// query itself: it is never ready and its result is 0.
class GPUSyncQueryObject : public QueryObject {
public:
    GPUSyncQueryObject(QueryObjectTimeStamp* s, uint32_t gpus);
    // 0 begun; 2 no sync buffer.
    uint32_t Begin(gsCtx* ctx) override;
    void End(gsCtx* ctx) override;
    uint32_t IsResultReady(gsCtx*) override { return 0; }
    void GetResult(gsCtx*, uint32_t* out) override { *out = 0; }
    void Resume(gsCtx*) override {}
    void Suspend(gsCtx*) override {}
    void ReleaseMemory(gsCtx* ctx) override;

    uint32_t osSync = 0;  // non-zero: the OS layer orders the GPUs (osSyncContexts) and no buffer is kept
    uint32_t signalMask = 0, waitMask = 0;
    uint32_t allGpus;
    uint32_t gpuCount;
    OsTrackerNode* syncNode = nullptr;
    HwlMemRef location{};
    uint32_t slotSize = 0, bufferSize = 0, initValue = 0;
    uint32_t running = 0;
    uint32_t ringLength = GS_GPU_SYNC_RING;
    uint32_t ringOffset[GS_GPU_SYNC_GPUS] = {};
    uint32_t ringPosition[GS_GPU_SYNC_GPUS] = {};
    struct Pair {
        uint32_t gpu, offset;
    };
    Pair pairs[GS_GPU_SYNC_PAIRS] = {};
    uint32_t pairCount = 0;

private:
    bool MakeBuffer(gsCtx* ctx);
};

constexpr uint32_t GS_OCCLUSION_SLOTS = 8;

class OcclusionQueryObject : public QueryObject {
public:
    explicit OcclusionQueryObject(QueryObjectTimeStamp* s) : QueryObject(GS_QUERY_OCCLUSION, s) {}
    // Frees the sub-result queries; ReleaseMemory must have run for the result memory.
    ~OcclusionQueryObject() override;
    uint32_t Begin(gsCtx* ctx) override;
    void End(gsCtx* ctx) override;
    uint32_t IsResultReady(gsCtx* ctx) override;
    void GetResult(gsCtx* ctx, uint32_t* out) override;
    void Resume(gsCtx* ctx) override;
    void Suspend(gsCtx* ctx) override;
    void ReleaseMemory(gsCtx* ctx) override;

    struct SubResult {
        uint8_t active;
        SyncQueryObject* sync;
    };
    SubResult slots[GS_OCCLUSION_SLOTS] = {};
    OsTrackerNode* resultNode = nullptr;
    OsTrackerNode* resultView = nullptr;
    void* hwQuery = nullptr;
    uint32_t slot = 0;
    uint8_t running = 0;
    uint32_t total = 0;
    uint32_t pollCount = 0;

private:
    friend class QueryObject;
    bool MakeSlots(gsCtx* ctx);
    void StartSlot(gsCtx* ctx);
    void StopSlot(gsCtx* ctx);
    void Gather(gsCtx* ctx, uint32_t index);
};

constexpr uint32_t GS_COUNTER_SELECTORS = 368;

class PerformanceQueryObject : public QueryObject {
public:
    explicit PerformanceQueryObject(QueryObjectTimeStamp* s);
    uint32_t Begin(gsCtx* ctx) override;
    void End(gsCtx* ctx) override;
    uint32_t IsResultReady(gsCtx* ctx) override;
    // One word per selector that is not -1, in selector order; a single 0 without a result.
    void GetResult(gsCtx* ctx, uint32_t* out) override;
    void GetResult64(gsCtx* ctx, uint64_t* out) override;
    void Resume(gsCtx*) override {}
    void Suspend(gsCtx*) override {}
    void ReleaseMemory(gsCtx* ctx) override;

    int32_t request[GS_COUNTER_SELECTORS];  // counter selectors, -1 = none
    uint32_t layoutNeeded = 0;
    uint64_t accumulators[GS_COUNTER_SELECTORS] = {};
    void* counter = nullptr;
    uint8_t hasResult = 0;
    OsTrackerNode* resultNode = nullptr;
    OsTrackerNode* resultView = nullptr;

private:
    friend class QueryObject;
    bool MakeCounter(gsCtx* ctx);
    // Waits and folds the counters into the accumulators; false without a result.
    bool Collect(gsCtx* ctx);
};
