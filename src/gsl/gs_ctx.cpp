#include "gsl/gs_ctx.h"

#include <cstdlib>
#include <cstring>

#include "gsl/render_state.h"
#include "kmd/cpu_info.h"
#include "kmd/os_fullscreen.h"

namespace {

constexpr uint32_t kDeferredGrowth = 10;
constexpr uint32_t kDeviceMaskAll = 15;

}  // namespace

gsCtx::gsCtx(gsAdaptor* a)
    : caps(&a->caps), adaptor(a), openParams(&a->openParams), settings(&a->settings), funcs(a->funcs) {
    const gsAdapterRecord& r = a->record;
    if (funcs.device.hwlCreateContext)
        hwlContext = funcs.device.hwlCreateContext(r.info.chipType, &r.identity, r.info.gpuCount,
                                                   r.info.keepOwnerState);
    InitProgramCaches();
    programCaches[0].limitA = caps->pixelProgram[1];
    programCaches[0].limitB = caps->pixelProgram[2];
    for (uint32_t stage = 1; stage <= 3; ++stage) {
        programCaches[stage].limitA = caps->vertexProgram[2];
        programCaches[stage].limitB = caps->vertexProgram[0];
    }
    const uint32_t w5 = a->openParams.words[5];
    if (r.info.keepOwnerState == 1 && w5 != 0 && r.info.zero0 != 0 && w5 != r.info.zero0) stateSwitchCounter = 1;
}

gsCtx::~gsCtx() {
    if (hwlContext && funcs.device.hwlDestroyContext) funcs.device.hwlDestroyContext(hwlContext);
    hwlContext = nullptr;
    for (uint32_t i = 0; i < deferredCount; ++i)
        if (deferredItems[i]) osAllocFree(queue, deferredItems[i]);
    perfQuery = nullptr;
    ReleaseTimeStampList(&pendingHead, &pendingTail);
    std::free(deferredItems);
    deferredItems = nullptr;
    deferredCount = deferredCapacity = 0;
}

gsCtx* gsCtx::Create(gsAdaptor* adaptor) {
    if (!adaptor) return nullptr;
    gsCtx* c = gslNewObject<gsCtx>(adaptor);
    if (!c) return nullptr;
    if (!c->hwlContext || !c->CreateCommandStreams()) {
        Destroy(c);
        return nullptr;
    }
    c->StartCommandBuffer();
    return c;
}

void gsCtx::Destroy(gsCtx* c) {
    if (!c) return;
    c->DestroyCommandStreams();
    gslDeleteObject(c);
}

void gsCtx::ComputeFeatureFlags() {
    // The processor identification made at attach: an unknown vendor counts as lacking SSE2.
    const bool sse2 = (rtCpuInfo.featureFlags & CPU_FEATURE_SSE2) != 0;
    const uint32_t* w = openParams->words;
    uint32_t f = 0;
    uint32_t w11 = w[11];
    if (caps->word(239) == 0) {
        f |= 0x02 | 0x20;
    } else {
        if (w[7] != 0) f |= 0x02 | 0x20;
        if (w[13] != 0 && !(f & 0x02)) f |= 0x08;
    }
    if (!sse2) {
        f &= ~0x08u;
        w11 = 0;
    }
    if (f & 0x02) f |= 0x01;
    if (w[9] != 0) f |= 0x40;
    if (caps->word(240) == 0) f |= 0x80;
    if (!(f & 0x02) && w11 != 0 && w[13] == 0) f |= 0x100;
    featureFlags = f;
}

bool gsCtx::CreateCommandStreams() {
    const HwlCmdBufFuncs& f = funcs.cmdBuf;
    // A variant that leaves the record entries empty cannot carry a stream.
    if (!f.hwlCmdBufCreate || !f.hwlCmdBufDestroy || !f.hwlCmdBufBind || !f.hwlCmdBufFinish ||
        !f.hwlCmdBufSetAutoFlush || !f.hwlCmdBufRoom)
        return false;
    gsCmdStorage& m = mainStream.storage;
    queue = osContextOpen(&m.buffer, adaptor->osAdapter, &m.capacity, &m.relocs, &m.relocCapacity);
    if (!queue) return false;
    const gsAdapterRecord& r = adaptor->record;
    if (r.info.gpuCount > 1 && !osAdapterConfig.forceTwoGpus && queue->adapter->table->osSetDeviceMask)
        queue->adapter->table->osSetDeviceMask(queue->context, kDeviceMaskAll);

    if (adaptor->HasDmaRing() && funcs.cmdBuf.hwlDmaBufBind && funcs.cmdBuf.hwlDmaBufFinish &&
        funcs.cmdBuf.hwlDmaEmitFence) {
        gsCmdStorage& d = dmaStream.storage;
        // The adaptor has the ring, so the device's copies are made for the DMA engine: a context
        // that cannot open its DMA stream fails rather than copy another way.
        dmaContext = osContextOpenEx(&d.buffer, &d.capacity, &d.relocs, &d.relocCapacity, adaptor->osAdapter);
        if (!dmaContext) return false;
        dmaStream.hwl = funcs.cmdBuf.hwlCmdBufCreate();
        if (!dmaStream.hwl) return false;
    }
    ComputeFeatureFlags();
    mainStream.hwl = funcs.cmdBuf.hwlCmdBufCreate();
    if (!mainStream.hwl) return false;
    lastFence = 0;
    displayCount = osQueryDisplays(queue, displayMasks);
    engineNode = adaptor->osAdapter->word;

    const uint32_t reserveBytes = caps->word(4);
    if (reserveBytes != 0) {
        static const uint32_t kDomains[3] = {0, 1, 2};
        reservedAlloc = osAllocCreate(queue, 0, reserveBytes, 0, caps->word(5), 0, 0, kDomains, 3, nullptr,
                                      GS_ALLOC_KIND_RESERVED, GS_ALLOC_USAGE);
        if (reservedAlloc) {
            OsAllocInfo info{};
            osAllocGetInfo(queue, reservedAlloc, &info);
            reservedDesc = HwlMemRef{};
            reservedDesc.allocation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.allocation));
            reservedDesc.base = info.gpuAddressWord;
            reservedEngineNode = adaptor->osAdapter->word;
        } else {
            // The fences and semaphores of this context's streams are written into the reserved
            // block: without it no event of the context could ever complete.
            return false;
        }
    }
    return true;
}

void gsCtx::DestroyCommandStreams() {
    if (!queue) {
        if (mainStream.hwl) funcs.cmdBuf.hwlCmdBufDestroy(mainStream.hwl);
        mainStream.hwl = nullptr;
        return;
    }
    for (OsTrackerNode*& a : memoryObjectAllocs) {
        osAllocFree(queue, a);
        a = nullptr;
    }
    DeferFree(reservedAlloc);
    reservedAlloc = nullptr;
    mainStream.onScreen = mainStream.targetKindA = mainStream.targetKindB = 0;
    if (mainStream.hwl) {
        // A flush that collected status bits may have left work behind; flush until one ends clean.
        // Bounded, so that a kernel that keeps reporting never holds the teardown.
        uint32_t rounds = 0;
        do {
            statusByte = 0;
            FlushAny();
        } while (statusByte != 0 && ++rounds < GS_SUBMIT_ATTEMPTS);
        statusByte = 0;
    }
    ReleaseStagingPool(&stagingPool);
    if (dmaContext) {
        if (dmaStream.hwl) funcs.cmdBuf.hwlCmdBufDestroy(dmaStream.hwl);
        dmaStream.hwl = nullptr;
        osContextCloseEx(dmaContext);
        dmaContext = nullptr;
    }
    if (mainStream.hwl) funcs.cmdBuf.hwlCmdBufDestroy(mainStream.hwl);
    mainStream.hwl = nullptr;
    // What the last flush could not hand to a submission goes behind the last fence.
    ReleaseDeferred();
    osContextClose(queue);
    queue = nullptr;
}

void gsCtx::ReattachRenderState(RenderStateObject* previous) {
    if (renderState) OpenStateBlock(previous, FlushCallback);
}

void gsCtx::FinishStateBlock() {
    if (stateSwitchCounter != 0) ++stateSwitchCounter;
    // Syncs issued for copies hold within one state block; pending DMA work outlives it (with a
    // render state, its next opening clears them).
    if (!renderState) copySync &= GSL_DIRTY_DMA_PENDING;
    if (renderState) CloseStateBlock(stateSwitchCounter > GS_STATE_SWITCH_LIMIT);
}

void gsCtx::StartCommandBuffer() {
    funcs.cmdBuf.hwlCmdBufSetAutoFlush(mainStream.hwl, 0);
    PrepareCommandBuffer();
    if (HasDmaRing()) {
        funcs.cmdBuf.hwlCmdBufSetAutoFlush(dmaStream.hwl, 0);
        const gsCmdStorage& d = dmaStream.storage;
        funcs.cmdBuf.hwlDmaBufBind(dmaStream.hwl, d.buffer, d.capacity, d.relocs, d.relocCapacity);
        dmaStartRoom = funcs.cmdBuf.hwlCmdBufRoom(dmaStream.hwl);
    }
    ReattachRenderState(renderState);
    if (HasDmaRing()) funcs.cmdBuf.hwlCmdBufSetAutoFlush(dmaStream.hwl, 1);
    funcs.cmdBuf.hwlCmdBufSetAutoFlush(mainStream.hwl, 1);
}

void gsCtx::PrepareCommandBuffer() {
    deferredCount = 0;
    for (QueryObjectTimeStamp* s = pendingHead; s; s = s->pending.next) {
        s->fence = lastFence;
        s->dmaStamp = lastDmaStamp;
        s->submitted = 1;
    }
    ReleaseTimeStampList(&pendingHead, &pendingTail);
    prepared = 1;
    const gsCmdStorage& s = mainStream.storage;
    // At the full fraction (nearly always) the product is the capacity itself: the conversions to and
    // from double, slow in 32-bit code, are left out.
    const float fraction = mainStream.fillFraction;
    const uint32_t usable = fraction == 1.0f
                                ? s.capacity & ~3u
                                : static_cast<uint32_t>(static_cast<double>(s.capacity) * fraction) & ~3u;
    funcs.cmdBuf.hwlCmdBufBind(mainStream.hwl, s.buffer, usable <= s.capacity ? usable : s.capacity & ~3u, s.relocs,
                               s.relocCapacity);
    if (fraction != 1.0f) mainStream.fillFraction = fraction + 0.5f > 1.0f ? 1.0f : fraction + 0.5f;
}

void gsCtx::SetRenderState(RenderStateObject* state) {
    funcs.cmdBuf.hwlCmdBufSetAutoFlush(mainStream.hwl, 0);
    FinishStateBlock();
    RenderStateObject* previous = renderState;
    renderState = state;
    if (state) ReattachRenderState(previous);
    funcs.cmdBuf.hwlCmdBufSetAutoFlush(mainStream.hwl, 1);
}

uint32_t gsCtx::SetWindow() {
    FlushAny();
    if (!queue) return 0;
    return osSetWindow(queue->context, window, plat::HWND{}) != 0 ? 1 : 0;
}

QueryObjectTimeStamp* QueryObjectTimeStamp::Create() { return gslNewObject<QueryObjectTimeStamp>(); }

void QueryObjectTimeStamp::Release() {
    if (refCount && --refCount) return;
    gslDeleteObject(this);
}

void gsCtx::ReleaseTimeStampList(QueryObjectTimeStamp** head, QueryObjectTimeStamp** tail) {
    for (QueryObjectTimeStamp* s = *head; s;) {
        QueryObjectTimeStamp* next = s->pending.next;
        s->pending = {};
        s->Release();
        s = next;
    }
    *head = *tail = nullptr;
}

void gsCtx::AddPendingTimeStamp(QueryObjectTimeStamp* stamp) {
    // Queued already: the next submission stamps it once for every end since.
    if (!stamp || stamp->pending.queued) return;
    stamp->AddRef();
    stamp->pending = {nullptr, pendingTail, true};
    if (pendingTail) pendingTail->pending.next = stamp;
    else pendingHead = stamp;
    pendingTail = stamp;
}

bool gsCtx::DeferFree(OsTrackerNode* allocation) {
    if (!allocation) return true;
    if (deferredCount == deferredCapacity) {
        const uint32_t capacity = deferredCount + kDeferredGrowth;
        auto* items = static_cast<OsTrackerNode**>(std::realloc(deferredItems, capacity * sizeof(OsTrackerNode*)));
        if (!items) {
            // No room to wait: submit what may use it, then release it behind that submission's fence.
            FlushAny();
            osAllocFreeDeferred(queue, allocation, static_cast<uint32_t>(lastFence),
                                static_cast<uint32_t>(lastFence >> 32));
            return false;
        }
        deferredItems = items;
        deferredCapacity = capacity;
    }
    deferredItems[deferredCount++] = allocation;
    return true;
}

void gsCtx::ReleaseDeferred() {
    for (uint32_t i = 0; i < deferredCount; ++i)
        if (deferredItems[i])
            osAllocFreeDeferred(queue, deferredItems[i], static_cast<uint32_t>(lastFence),
                                static_cast<uint32_t>(lastFence >> 32));
    deferredCount = 0;
}
