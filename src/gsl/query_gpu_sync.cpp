// GPU sync queries: a ring of sync slots per signalling GPU in one buffer, reset at Begin on the waiting
// GPUs and waited on and marked at End.
#include <cstring>

#include "gsl/query_object.h"
#include "gsl/render_state.h"
#include "kmd/os_context.h"

namespace {

// Orders GPUs against one another through memory slots in one shared buffer, which the first Begin
// that needs it creates. Begin emits a write of 0 for each pair of signalling and waiting GPU and
// records the pair; End replays that list, so it relies on the Begin before it. With osSync set,
// the two masks go to the OS layer instead and no slot is touched.
const uint32_t kSyncDomain = 2;
constexpr uint32_t kSyncEntries = GS_GPU_SYNC_GPUS * GS_GPU_SYNC_RING;

}  // namespace

GPUSyncQueryObject::GPUSyncQueryObject(QueryObjectTimeStamp* s, uint32_t gpus) : QueryObject(GS_QUERY_GPU_SYNC, s) {
    gpuCount = gpus < GS_GPU_SYNC_GPUS ? gpus : GS_GPU_SYNC_GPUS;
    // One bit per GPU: a count of 3 gives (1 << 3) - 1 = 0x7. The clamp above keeps GPU indices
    // inside the ring arrays.
    allGpus = (1u << gpuCount) - 1;
    stamp->active = 0;
}

bool GPUSyncQueryObject::MakeBuffer(gsCtx* c) {
    ringLength = GS_GPU_SYNC_RING;
    uint32_t alignment = 0;
    c->funcs.renderState.hwlSyncGetBufferSize(c->CurrentHwl(), kSyncEntries, &bufferSize, &alignment, &slotSize,
                                              &initValue);
    // The rings lie back to back: with 16-byte slots, ring 1 would start at 1 * 16 * 255 = 4080.
    for (uint32_t i = 0; i < GS_GPU_SYNC_GPUS; ++i) ringOffset[i] = i * slotSize * ringLength;
    // AllocateWithRetry flushes and waits for the main fence and the DMA stamp before its second try.
    syncNode = c->AllocateWithRetry(bufferSize, 0, alignment, &kSyncDomain);
    if (!syncNode) return false;
    OsAllocInfo a{};
    osAllocGetInfo(c->queue, syncNode, &a);
    location = HwlMemRef{};
    location.allocation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.allocation));
    location.base = a.gpuAddressWord;
    if (OsTrackerNode* view = osAllocMap(c->queue, syncNode, 0, 0, bufferSize, 0)) {
        OsAllocInfo v{};
        osAllocGetInfo(c->queue, view, &v);
        for (uint32_t i = 0; v.cpuAddress && i < bufferSize / 4; ++i) std::memcpy(v.cpuAddress + 4 * i, &initValue, 4);
        osAllocFree(c->queue, view);
    }
    return true;
}

uint32_t GPUSyncQueryObject::Begin(gsCtx* c) {
    ctx = c;
    stamp->active = 1;
    if (!osSync && !syncNode && !MakeBuffer(c)) return 2;
    if (osSync) {
        osSyncContexts(c->queue->context, signalMask, waitMask);
    } else {
        // With signalMask 0x1, waitMask 0x6 and three GPUs, GPU 1 zeroes the next slot of ring 0
        // and GPU 2 the one after; both pairs name GPU 0.
        pairCount = 0;
        for (uint32_t i = 0; i < gpuCount; ++i) {
            if (!(signalMask >> i & 1)) continue;
            for (uint32_t j = 0; j < gpuCount; ++j) {
                if (j == i || !(waitMask >> j & 1)) continue;
                const uint32_t offset = ringOffset[i] + ringPosition[i] * slotSize;
                HwlMemRef at = location;
                at.offset = offset;
                c->funcs.cmdBuf.hwlEmitEndOfPipeWrite(c->CurrentHwl(), 1u << j, &at, 0);
                // Advances per pair, not per Begin, so two waiting GPUs never share a slot within
                // one run.
                ringPosition[i] = (ringPosition[i] + 1) % ringLength;
                pairs[pairCount++] = {i, offset};  // at most every ordered pair of four GPUs
            }
        }
    }
    running = 1;
    return 0;
}

void GPUSyncQueryObject::End(gsCtx* c) {
    if (!osSync) {
        for (uint32_t k = 0; k < pairCount; ++k) {
            HwlMemRef at = location;
            at.offset = pairs[k].offset;
            const uint32_t mask = 1u << pairs[k].gpu;
            // The wait must come before the mark: both address the same slot, and the 1 would
            // overwrite what the wait looks at.
            c->funcs.cmdBuf.hwlEmitWaitMemory(c->CurrentHwl(), mask, &at);
            c->funcs.cmdBuf.hwlEmitEndOfPipeWrite(c->CurrentHwl(), mask, &at, 1);
        }
    }
    running = 0;
    stamp->active = 0;
}

void GPUSyncQueryObject::ReleaseMemory(gsCtx* c) {
    if (osSync || !syncNode) return;
    osAllocFree(c->queue, syncNode);
    // Null makes the next Begin build and fill a new buffer.
    syncNode = nullptr;
}
