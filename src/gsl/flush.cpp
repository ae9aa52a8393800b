// The two flush routines (without and with the DMA ring), the waits for the main fence and the DMA
// stamp, and the allocation that flushes and waits once when the kernel refuses it.
#include "gsl/gs_ctx.h"
#include "gsl/frame_buffer_object.h"
#include "gsl/mem_object.h"
#include "gsl/query_object.h"
#include "gsl/render_state.h"
#include "kmd/os_fullscreen.h"
#include "kmd/os_table.h"
#include "platform/sync.h"

void gsCtx::FlushCallback(void* arg) { static_cast<gsCtx*>(arg)->FlushAny(); }

void gsCtx::WaitMainFence() {
    // Before the first accepted submission there is no fence; 0 is never one and would never be reached.
    if (lastFence == 0) return;
    queue->adapter->table->osWaitFence(queue->context, static_cast<uint32_t>(lastFence),
                                       static_cast<uint32_t>(lastFence >> 32));
}

void gsCtx::MarkOffScreenDisplays(uint32_t n, bool* offScreen) {
    if (!renderState || !renderState->frameBuffer) return;
    gsl::MemObject* p = renderState->frameBuffer->GetPrimarySurface();
    if (p->kind != gsl::MEM_KIND_SHARED) return;
    // One rectangle per surface record; the per-flush arrays hold GS_MAX_DISPLAYS of them.
    uint32_t rects = p->moreSurfaceCount + 1;
    if (rects > n) rects = n;
    uint32_t marked = 0;
    for (uint32_t i = 0; i < rects; ++i) {
        const gsl::MemRegion* r = p->GetOffset();
        OsDisplayInfo d{};
        queue->adapter->table->osGetDisplayInfo(queue->context, i, &d);
        const int64_t x = static_cast<int32_t>(r->x), y = static_cast<int32_t>(r->y);
        const int64_t w = static_cast<int32_t>(r->width), h = static_cast<int32_t>(r->height);
        const int64_t W = static_cast<int32_t>(d.desktopWidth), H = static_cast<int32_t>(d.desktopHeight);
        offScreen[i] = x + w < 0 || x > W || y + h < 0 || y > H;
        marked += offScreen[i];
    }
    // A target outside every display is drawn on all of them.
    if (marked == n)
        for (uint32_t i = 0; i < n; ++i) offScreen[i] = false;
}

void gsCtx::SubmitStep(uint32_t bytes, uint32_t relocs, gsCmdStorage* next) {
    *next = mainStream.storage;
    if (bytes != 0) {
        if (!mainStream.onScreen) {
            SubmitMainBuffer(0, bytes, relocs, next, &statusByte, true);
        } else {
            // The per-flush arrays hold 4 displays; a buffer always reaches at least display 0.
            uint32_t n = displayCount < GS_MAX_DISPLAYS ? displayCount : GS_MAX_DISPLAYS;
            if (n == 0) n = 1;
            bool offScreen[GS_MAX_DISPLAYS] = {};
            if (n > 1) MarkOffScreenDisplays(n, offScreen);
            uint8_t local = 0;
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t reasons = 0;
                if (i > 0 && !offScreen[i]) reasons |= GS_REPATCH_RESIZE;
                if (local & GS_STATUS_DISPLAYS) reasons |= GS_REPATCH_PLACEHOLDERS;
                if (statusByte & GS_STATUS_LOST) reasons |= GS_REPATCH_ADDRESSES | GS_REPATCH_NOP_DRAWS;
                if (reasons) RepatchCommandBuffer(mainStream.hwl, reasons, i);
                if (!offScreen[i] || (statusByte & GS_STATUS_LOST)) {
                    SubmitMainBuffer(i, bytes, relocs, next, &local, false);
                    statusByte |= local;
                    if (statusByte & GS_STATUS_LOST) break;
                }
            }
        }
    }
    // Whatever no submission took goes behind the last fence: an empty or refused buffer holds no work
    // that could still use it, and dropping the list would lose the allocations.
    ReleaseDeferred();
}

void gsCtx::Flush() {
    funcs.cmdBuf.hwlCmdBufSetAutoFlush(mainStream.hwl, 0);
    // The bound performance query counts no submission work of its own: it stops around it.
    if (perfQuery) perfQuery->Suspend(this);
    FinishStateBlock();
    uint32_t bytes = 0, relocs = 0;
    funcs.cmdBuf.hwlCmdBufFinish(mainStream.hwl, &bytes, &relocs);
    gsCmdStorage next;
    SubmitStep(bytes, relocs, &next);
    mainStream.storage = next;
    if (settings->waitAfterFlush.value == 1) {
        mainStream.fillFraction = 1.0f;
        WaitMainFence();
        WaitDmaStamp(static_cast<uint32_t>(lastDmaStamp), static_cast<uint32_t>(lastDmaStamp >> 32));
    }
    PrepareCommandBuffer();
    ReattachRenderState(renderState);
    if (perfQuery) perfQuery->Resume(this);
    funcs.cmdBuf.hwlCmdBufSetAutoFlush(mainStream.hwl, 1);
}

void gsCtx::FlushWithDma() {
    funcs.cmdBuf.hwlCmdBufSetAutoFlush(mainStream.hwl, 0);
    const bool dmaInUse = funcs.cmdBuf.hwlCmdBufRoom(dmaStream.hwl) != dmaStartRoom;
    const uint64_t stampBefore = lastDmaStamp;
    if (dmaInUse) {
        funcs.cmdBuf.hwlCmdBufSetAutoFlush(dmaStream.hwl, 0);
        // The DMA work must finish before the deferred allocations go.
        if (deferredCount != 0 && renderState && funcs.cmdBuf.hwlEmitSync)
            funcs.cmdBuf.hwlEmitSync(renderState->hwl, GS_SYNC_BEFORE_DMA_RELEASE);
        SubmitDmaBuffer();
    }
    if (perfQuery) perfQuery->Suspend(this);
    FinishStateBlock();
    uint32_t bytes = 0, relocs = 0;
    funcs.cmdBuf.hwlCmdBufFinish(mainStream.hwl, &bytes, &relocs);
    // A DMA stream that took no words since its bind keeps its storage and its bound state: the
    // opening below attaches it again with its callback, so finishing and binding it again would
    // only write back what it holds. Without a render state nothing attaches it, and it is rebound.
    const bool rebindDma = dmaInUse || !renderState;
    if (rebindDma) {
        uint32_t dmaBytes = 0, dmaRelocs = 0, dmaMask = 0;
        funcs.cmdBuf.hwlDmaBufFinish(dmaStream.hwl, &dmaBytes, &dmaRelocs, &dmaMask);
        if (dmaInUse) AcquireDmaBuffer(dmaBytes, dmaRelocs, stampBefore);
    }
    gsCmdStorage next;
    SubmitStep(bytes, relocs, &next);
    mainStream.storage = next;
    if (settings->waitAfterFlush.value == 1) {
        mainStream.fillFraction = 1.0f;
        WaitMainFence();
        WaitDmaStamp(static_cast<uint32_t>(lastDmaStamp), static_cast<uint32_t>(lastDmaStamp >> 32));
    }
    PrepareCommandBuffer();
    if (rebindDma) {
        const gsCmdStorage& d = dmaStream.storage;
        funcs.cmdBuf.hwlDmaBufBind(dmaStream.hwl, d.buffer, d.capacity, d.relocs, d.relocCapacity);
        dmaStartRoom = funcs.cmdBuf.hwlCmdBufRoom(dmaStream.hwl);
    }
    ReattachRenderState(renderState);
    if (perfQuery) perfQuery->Resume(this);
    if (dmaInUse) funcs.cmdBuf.hwlCmdBufSetAutoFlush(dmaStream.hwl, 1);
    funcs.cmdBuf.hwlCmdBufSetAutoFlush(mainStream.hwl, 1);
}

void gsCtx::FlushAndWait() {
    FlushAny();
    mainStream.fillFraction = 1.0f;
    WaitMainFence();
    WaitDmaStamp(static_cast<uint32_t>(lastDmaStamp), static_cast<uint32_t>(lastDmaStamp >> 32));
}

void gsCtx::WaitDmaStamp(uint32_t low, uint32_t high) {
    const uint64_t stamp = static_cast<uint64_t>(high) << 32 | low;
    if (stamp == lastWaitedDmaStamp) return;
    while (!IsDmaStampRetired(low, high)) plat::Sleep(0);
    lastWaitedDmaStamp = stamp;
}

uint32_t gsCtx::IsDmaStampRetired(uint32_t low, uint32_t high) const {
    if (!HasDmaRing()) return 1;
    if ((static_cast<uint64_t>(high) << 32 | low) == lastWaitedDmaStamp) return 1;
    // The DMA engine writes the stamp word while this runs: the read acquires what it wrote before.
    const uint32_t c = __atomic_load_n(adaptor->dmaRing.stampWord, __ATOMIC_ACQUIRE);
    if (c > low) return c - low > 0x80000000u ? 0 : 1;
    if (c == low) return 1;
    // Below the request: not yet reached, unless the stamp word has wrapped past it (the counter is
    // 32 bits, so a request more than half the range ahead was made before the wrap).
    return low - c > 0x80000000u ? 1 : 0;
}

OsTrackerNode* gsCtx::AllocateWithRetry(uint32_t size, uint32_t flags, uint32_t alignment, const uint32_t* domain) {
    OsTrackerNode* a =
        osAllocCreate(queue, 0, size, 0, alignment, flags, 0, domain, 1, nullptr, GS_ALLOC_KIND_RETRY, GS_ALLOC_USAGE);
    if (a) return a;
    FlushAndWait();
    return osAllocCreate(queue, 0, size, 0, alignment, flags, 0, domain, 1, nullptr, GS_ALLOC_KIND_RETRY,
                         GS_ALLOC_USAGE);
}
