// The context's staging memory for uploads: requests are cut from one pooled allocation in order; a
// full pool is retired behind the next submission's fence and replaced, and a request larger than the
// pool gets an allocation of its own that its release frees (also behind the fence).
#include <cstdlib>

#include "gsl/gs_ctx.h"

namespace {

constexpr uint32_t kStagingDomains[2] = {2, 1};

// One try per domain, each retried once after the context has gone idle.
OsTrackerNode* AllocateStaging(gsCtx* ctx, uint64_t bytes) {
    for (uint32_t domain : kStagingDomains) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            OsTrackerNode* node =
                osAllocCreate(ctx->queue, 0, static_cast<uint32_t>(bytes), static_cast<uint32_t>(bytes >> 32), 0, 0,
                              0, &domain, 1, nullptr, GS_ALLOC_KIND_RETRY, GS_ALLOC_USAGE);
            if (node) return node;
            if (attempt == 0) ctx->FlushAndWait();
        }
    }
    return nullptr;
}

HwlMemRef LocationOf(const OsAllocInfo& info, uint64_t offset) {
    HwlMemRef ref{};
    ref.allocation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.allocation));
    ref.base = info.gpuAddressWord;
    ref.offset = offset;
    return ref;
}

uint8_t* CpuOf(gsCtx* ctx, OsTrackerNode* view) {
    OsAllocInfo v{};
    osAllocGetInfo(ctx->queue, view, &v);
    return v.cpuAddress;
}

}  // namespace

gsStagingRequest gsCtx::AcquireStaging(uint64_t bytes, uint32_t alignment) {
    gsStagingPool& p = stagingPool;
    gsStagingRequest r{};
    const uint64_t need = bytes + alignment;
    if (need > p.capacity) {
        p.oneOff = AllocateStaging(this, bytes);
        if (!p.oneOff) return r;
        p.oneOffView = osAllocMap(queue, p.oneOff, 0, 0, static_cast<uint32_t>(bytes), static_cast<uint32_t>(bytes >> 32));
        if (!p.oneOffView) {
            osAllocFree(queue, p.oneOff);
            p.oneOff = nullptr;
            return r;
        }
        OsAllocInfo info{};
        osAllocGetInfo(queue, p.oneOff, &info);
        r.location = LocationOf(info, 0);
        r.cpu = CpuOf(this, p.oneOffView);
        p.requestNode = p.oneOff;
        p.requestOffset = 0;
        p.requestLength = bytes;
        return r;
    }
    if (!p.pool || p.used + need > p.capacity) {
        if (p.poolView) osAllocFree(queue, p.poolView);
        p.poolView = nullptr;
        // Commands already written may still read the retired pool.
        DeferFree(p.pool);
        p.pool = AllocateStaging(this, p.capacity);
        if (!p.pool) return r;
        osAllocGetInfo(queue, p.pool, &p.poolInfo);
        p.poolView = osAllocMap(queue, p.pool, 0, 0, static_cast<uint32_t>(p.capacity),
                                static_cast<uint32_t>(p.capacity >> 32));
        if (!p.poolView) {
            DeferFree(p.pool);
            p.pool = nullptr;
            return r;
        }
        p.used = 0;
    }
    uint64_t offset = p.used;
    p.used += need;
    // Round the GPU address up; the CPU address, offset and length follow by the same amount.
    const uint64_t gpu = p.poolInfo.gpuAddressWord + offset;
    const uint64_t pad = alignment ? (alignment - gpu % alignment) % alignment : 0;
    offset += pad;
    r.location = LocationOf(p.poolInfo, offset);
    r.cpu = CpuOf(this, p.poolView) + offset;
    p.requestNode = p.pool;
    p.requestOffset = offset;
    p.requestLength = need - pad;
    return r;
}

void gsCtx::ReleaseStaging() {
    gsStagingPool& p = stagingPool;
    if (p.oneOff) {
        osAllocFree(queue, p.oneOffView);
        DeferFree(p.oneOff);
        p.oneOff = p.oneOffView = nullptr;
    }
    p.requestNode = nullptr;
    p.requestOffset = p.requestLength = 0;
}

void gsCtx::ReleaseStagingPool(gsStagingPool* pool) {
    if (!pool) return;
    // Views first: they refer to their allocations.
    if (pool->poolView) osAllocFree(queue, pool->poolView);
    if (pool->oneOffView) osAllocFree(queue, pool->oneOffView);
    if (pool->pool) osAllocFree(queue, pool->pool);
    if (pool->oneOff) osAllocFree(queue, pool->oneOff);
    pool->pool = pool->poolView = pool->oneOff = pool->oneOffView = nullptr;
    pool->used = pool->capacity;
    pool->requestNode = nullptr;
}
