#include "kmd/os_context.h"

#include <cstdlib>
#include <cstring>

#include "kmd/kmt_entries.h"
#include "kmd/os_allocation.h"
#include "kmd/os_escape.h"
#include "kmd/os_fullscreen.h"
#include "platform/d3dkmt_display_args.h"
#include "platform/driver_private.h"
#include "platform/sync.h"

using namespace plat;

namespace {

constexpr uint32_t kPrivateSize = 64;
constexpr uint32_t kPrivateFlags = 1u << 1;

NTSTATUS CallKmt(KmtEntryIndex entry, void* args) {
    KmtEntryPoint fn = kmtEntries.entries[entry];
    return fn ? fn(args) : STATUS_NOT_IMPLEMENTED;
}

uint32_t GpuMaskOf(const OsDeviceState* d) { return (1u << d->gpuCount) - 1; }

HwlReloc* Relocs(OsGpuEntry* e) { return static_cast<HwlReloc*>(e->relocations); }
D3DDDI_ALLOCATIONLIST* AllocList(OsGpuEntry* e) { return static_cast<D3DDDI_ALLOCATIONLIST*>(e->allocationList); }
D3DDDI_PATCHLOCATIONLIST* PatchList(OsGpuEntry* e) {
    return static_cast<D3DDDI_PATCHLOCATIONLIST*>(e->patchLocationList);
}

// Sizes the relocation array and its side array to the kernel's patch-location list; both are
// reallocated only when the size changed. False (arrays as they were) when memory runs out. Inline,
// as the reset below: every accepted submission runs both, and their code then lies with its own.
__attribute__((always_inline)) inline bool ResizeRenderLists(OsGpuEntry* e, uint32_t patchEntries) {
    if (patchEntries == e->relocationCapacity && e->relocations) return true;
    void* relocs = std::realloc(e->relocations, (patchEntries ? patchEntries : 1) * sizeof(HwlReloc));
    if (!relocs) return false;
    e->relocations = relocs;
    void* side = std::realloc(e->relocationSide, (patchEntries ? patchEntries : 1) * sizeof(uint32_t));
    if (!side) return false;
    e->relocationSide = static_cast<uint32_t*>(side);
    e->relocationCapacity = patchEntries;
    return true;
}

// Forgets the allocations of the last submission (releasing those marked for it) and sizes the
// pointer array to the kernel's allocation list. Entry 0 stands for "no allocation".
__attribute__((always_inline)) inline bool ResetLists(OsContext* c, OsGpuEntry* e, uint32_t kernelAllocEntries) {
    for (uint32_t i = 1; i < e->allocationCount; ++i) {
        OsAllocation* a = e->allocations[i];
        if (!a) continue;
        a->listIndex = 0;
        if (a->releaseAfterSubmission) osFreeAllocation(c, a);
    }
    e->allocationCount = 1;
    bool ok = true;
    if (kernelAllocEntries != e->allocationListCapacity || !e->allocations) {
        void* p = std::realloc(e->allocations, (kernelAllocEntries ? kernelAllocEntries : 1) * sizeof(OsAllocation*));
        if (p) {
            e->allocations = static_cast<OsAllocation**>(p);
            e->allocationListCapacity = kernelAllocEntries;
        } else {
            ok = false;
        }
    }
    if (e->allocations) e->allocations[0] = nullptr;
    if (e->allocationList && e->allocationListCapacity) AllocList(e)[0] = D3DDDI_ALLOCATIONLIST{0, 0};
    return ok;
}

NTSTATUS CreateKernelContext(OsDeviceState* d, uint32_t node, uint32_t gpu, D3DKMT_CREATECONTEXT* args) {
    uint8_t priv[kPrivateSize] = {};
    StoreU32(priv, 0, kPrivateSize);
    StoreU32(priv, 4, kPrivateFlags);
    NTSTATUS status = STATUS_NO_MEMORY;
    for (uint32_t attempt = 0; attempt < kOsContextCreateAttempts; ++attempt) {
        *args = D3DKMT_CREATECONTEXT{};
        args->hDevice = d->device;
        args->NodeOrdinal = node;
        args->EngineAffinity = 1u << gpu;
        args->pPrivateDriverData = priv;
        args->PrivateDriverDataSize = kPrivateSize;
        status = CallKmt(KMT_CreateContext, args);
        if (status != STATUS_NO_MEMORY) return status;
        // The kernel may have memory again in a moment; every such answer waits, the last one too.
        Sleep(kOsContextRetrySleepMs);
    }
    return status;
}

D3DKMT_HANDLE CreateSyncObject(OsDeviceState* d, uint32_t type, uint32_t maxCount) {
    D3DKMT_CREATESYNCHRONIZATIONOBJECT s{};
    s.hDevice = d->device;
    s.Type = type;
    s.InitialState = 0;
    s.MaxCount = maxCount;
    s.InitialCount = 0;
    return CallKmt(KMT_CreateSynchronizationObject, &s) < 0 ? 0 : s.hSyncObject;
}

void DestroySyncObject(D3DKMT_HANDLE h) {
    if (!h) return;
    D3DKMT_DESTROYSYNCHRONIZATIONOBJECT s{h};
    CallKmt(KMT_DestroySynchronizationObject, &s);
}

void Signal(D3DKMT_HANDLE context, D3DKMT_HANDLE object) {
    D3DKMT_SIGNALSYNCHRONIZATIONOBJECT s{context, 1, &object, D3DDDI_SIGNAL_FLAG_SIGNAL_EXISTING};
    CallKmt(KMT_SignalSynchronizationObject, &s);
}

void Wait(D3DKMT_HANDLE context, D3DKMT_HANDLE object) {
    D3DKMT_WAITFORSYNCHRONIZATIONOBJECT w{context, 1, &object};
    CallKmt(KMT_WaitForSynchronizationObject, &w);
}

// Everything of the context: semaphores, kernel contexts, the sync object, arrays, the record.
void FreeContext(OsContext* c) {
    for (OsGpuEntry& e : c->gpus) {
        DestroySyncObject(e.semaphore);
        if (e.kernelContext) {
            D3DKMT_DESTROYCONTEXT dc{e.kernelContext};
            CallKmt(KMT_DestroyContext, &dc);
        }
        std::free(e.allocations);
        std::free(e.relocationSide);
        std::free(e.relocations);
    }
    DestroySyncObject(c->syncObject);
    std::free(c);
}

OsContext* CreateContext(OsContext* adapter, bool secondEngine, void** commandBuffer, uint32_t* size,
                         HwlReloc** firstReloc, uint32_t* room) {
    if (!adapter || !adapter->device) return nullptr;
    OsDeviceState* d = adapter->device;
    if (secondEngine && d->secondEngineOrdinal == adapter_private::kNoSecondEngine) return nullptr;
    const uint32_t node = secondEngine ? d->secondEngineOrdinal : 0;
    const uint32_t reserved = secondEngine ? 1 : d->gpuCount + 1;
    OsContext* c = static_cast<OsContext*>(std::calloc(1, sizeof(OsContext)));
    if (!c) return nullptr;
    c->device = d;
    c->gpuMask = 1;
    c->nodeOrdinal = node;
    for (uint32_t i = 0; i < d->gpuCount; ++i) {
        D3DKMT_CREATECONTEXT k{};
        if (CreateKernelContext(d, node, i, &k) < 0) goto fail;
        OsGpuEntry& e = c->gpus[i];
        e.kernelContext = k.hContext;
        e.commandBuffer = k.pCommandBuffer;
        e.commandBufferSize = k.CommandBufferSize;
        e.allocationList = k.pAllocationList;
        e.patchLocationList = k.pPatchLocationList;
        c->current = &e;
        // A kernel whose lists cannot hold the reserved entries cannot take a submission.
        if (!e.allocationList || !e.patchLocationList || k.AllocationListSize == 0 || k.PatchLocationListSize < reserved ||
            !ResizeRenderLists(&e, k.PatchLocationListSize))
            goto fail;
        if (i == 0 && !secondEngine) {
            c->syncObject = CreateSyncObject(d, D3DDDI_SYNCHRONIZATIONOBJECT_MUTEX, 0);
            if (!c->syncObject) goto fail;
        }
        if (!ResetLists(c, &e, k.AllocationListSize)) goto fail;
        if (!secondEngine) {
            e.semaphore = CreateSyncObject(d, D3DDDI_SEMAPHORE, 1);
            if (!e.semaphore) goto fail;
        }
    }
    c->current = &c->gpus[0];
    if (commandBuffer && size) {
        *commandBuffer = c->gpus[0].commandBuffer;
        *size = c->gpus[0].commandBufferSize;
    }
    if (firstReloc && room) {
        *firstReloc = Relocs(&c->gpus[0]) + reserved;
        *room = c->gpus[0].relocationCapacity - reserved;
    }
    return c;
fail:
    FreeContext(c);
    return nullptr;
}

// Undoes the list indexes a submission that did not go gave its allocations: they must not carry
// an index into these lists into another context's submission, and may be freed before a retry.
void ForgetListed(OsGpuEntry* e) {
    for (uint32_t i = 1; i < e->allocationCount; ++i)
        if (e->allocations[i]) e->allocations[i]->listIndex = 0;
    e->allocationCount = 1;
}

// Writes the patch-location entry of one relocation and lists its allocation once (a later entry
// for it only adds its write flag). False when the allocation list cannot take another allocation.
inline bool PutPatch(OsGpuEntry* e, D3DDDI_ALLOCATIONLIST* list, D3DDDI_PATCHLOCATIONLIST& p, const HwlReloc& r) {
    const uint32_t w = r.kindWord;
    const uint32_t written = (w & RELOC_ACCESS_BITS) == RELOC_ACCESS_BITS ? 1 : 0;
    p.SlotId = (p.SlotId & 0xFF000000u) | ((w >> 14) & 0x1FDFF);
    p.DriverId = ((w & 0x103E) >> 1) | written << 15;
    p.AllocationOffset = r.allocOffset;
    p.PatchOffset = r.patchOffset;
    uint32_t index = 0;
    if (r.allocation) {
        // The relocation's allocation word is the record's address (32-bit process).
        auto* a = reinterpret_cast<OsAllocation*>(static_cast<uintptr_t>(r.allocation));
        if (a->listIndex) {
            list[a->listIndex].Flags |= written;
        } else {
            if (e->allocationCount >= e->allocationListCapacity) return false;
            a->listIndex = e->allocationCount++;
            e->allocations[a->listIndex] = a;
            list[a->listIndex] = D3DDDI_ALLOCATIONLIST{a->handle, written};
        }
        index = a->listIndex;
    }
    p.AllocationIndex = index;
    return true;
}

// The kind word of GPU i's fence entry, reserved ahead of the caller's relocations.
constexpr uint32_t FenceRelocWord(uint32_t i) { return ((i & 15) | 0x13800300u) << 2 | ((i << 15) & 0x7FC000u); }

// Converts relocations 0 .. count - 1 of the current entry (the reserved ones first) into the kernel's
// lists. False when the allocation list cannot take another allocation (the lists are then partly
// written). Inline in both submissions, as the answer below: the accepted submission's code then runs
// as one piece.
__attribute__((always_inline)) inline bool BuildLists(OsGpuEntry* e, uint32_t count) {
    const HwlReloc* relocs = Relocs(e);
    D3DDDI_PATCHLOCATIONLIST* p = PatchList(e);
    D3DDDI_ALLOCATIONLIST* list = AllocList(e);
    for (const HwlReloc* r = relocs; r != relocs + count; ++r)
        if (!PutPatch(e, list, *p++, *r)) return false;
    return true;
}

// Orders the entry's next submission behind the work another context submitted last. Out of line: one
// context submitting again, the usual case, never comes here, and the submission's code stays short.
__attribute__((cold, noinline)) void OrderBehind(OsContext* last, const OsGpuEntry* e) {
    Signal(osCurrentKernelContext(last), last->syncObject);
    Wait(e->kernelContext, last->syncObject);
}

// Takes the kernel's next buffer and lists from a successful render and resets the lists.
__attribute__((always_inline)) inline bool TakeRenderAnswer(OsContext* c, OsGpuEntry* e, const D3DKMT_RENDER& r) {
    e->commandBuffer = r.pNewCommandBuffer;
    e->commandBufferSize = r.NewCommandBufferSize;
    e->allocationList = r.pNewAllocationList;
    e->patchLocationList = r.pNewPatchLocationList;
    const bool sized = ResizeRenderLists(e, r.NewPatchLocationListCount);
    return ResetLists(c, e, r.NewAllocationListCount) && sized;
}

}  // namespace

OsContext* osCreateContext(OsContext* adapter, void** commandBuffer, uint32_t* size, HwlReloc** firstReloc,
                           uint32_t* room, uint32_t) {
    return CreateContext(adapter, false, commandBuffer, size, firstReloc, room);
}

OsContext* osCreateContextEx(OsContext* adapter, uint32_t kind, void** commandBuffer, uint32_t* size,
                             HwlReloc** firstReloc, uint32_t* room) {
    if (kind != 1) return nullptr;
    return CreateContext(adapter, true, commandBuffer, size, firstReloc, room);
}

void osDestroyContext(OsContext* c) {
    if (!c) return;
    OsDeviceState* d = c->device;
    osDeviceLock(d);
    if (OsContext* last = d->lastSubmitter) {
        // Drain the ordering chain: the last submitter's work is done before anything goes away.
        Signal(osCurrentKernelContext(last), last->syncObject);
        Wait(osCurrentKernelContext(last), last->syncObject);
        d->lastSubmitter = nullptr;
    }
    osHandBackFullscreen(c);
    FreeContext(c);
    osDeviceUnlock(d);
}

void osDestroyContextEx(OsContext* c) {
    if (!c) return;
    OsDeviceState* d = c->device;
    osDeviceLock(d);
    FreeContext(c);
    osDeviceUnlock(d);
}

uint32_t osSetDeviceMask(OsContext* c, uint32_t mask) {
    c->gpuMask = mask & GpuMaskOf(c->device);
    return 1;
}

void osSubmit(OsContext* c, uint32_t commandLength, uint32_t relocCount, uint32_t submitFlags, uint32_t, uint32_t,
              uint32_t, OsSubmitResult* result) {
    if (!c || !c->current || !c->current->kernelContext || !result) return;
    OsDeviceState* d = c->device;
    OsGpuEntry* e = c->current;
    const uint32_t gpus = d->gpuCount;
    osDeviceLock(d);
    const uint32_t total = gpus + relocCount + 1;
    if (relocCount > e->relocationCapacity || total > e->relocationCapacity || commandLength > e->commandBufferSize) {
        osDeviceUnlock(d);
        return;
    }
    if (d->lastSubmitter && d->lastSubmitter != c) OrderBehind(d->lastSubmitter, e);
    d->lastSubmitter = c;
    // The counter moves only when the kernel takes the buffer, so fences are issued without gaps.
    const uint32_t fence = osNextFence(d->lastFence);
    HwlReloc* relocs = Relocs(e);
    relocs[0] = HwlReloc{kOsRelocMarkerWord, 0, 0, 0};
    const auto fenceAllocation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(d->fenceAllocation));
    for (uint32_t i = 0; i < gpus; ++i) relocs[1 + i] = HwlReloc{FenceRelocWord(i), fenceAllocation, fence, 0};
    if (!BuildLists(e, total)) {
        ForgetListed(e);
        osDeviceUnlock(d);
        return;
    }
    D3DKMT_RENDER r{};
    r.hContext = e->kernelContext;
    r.CommandOffset = 0;
    r.CommandLength = commandLength;
    r.AllocationCount = e->allocationCount;
    r.PatchLocationCount = total;
    if (e->allocationListCapacity != e->relocationCapacity) {
        r.Flags |= D3DKMT_RENDER_RESIZE_ALLOCATION_LIST;
        r.NewAllocationListSize = e->relocationCapacity;
    }
    c->nullRendering = (submitFlags >> 1) & 1;
    if (c->nullRendering) r.Flags |= D3DKMT_RENDER_NULL_RENDERING;
    const bool present = c->presentHistoryToken != 0 && c->presentRequest &&
                         *static_cast<const uint8_t*>(c->presentRequest) != 0;
    if (present) {
        r.Flags |= D3DKMT_RENDER_PRESENT_REDIRECTED;
        r.PresentHistoryToken = c->presentHistoryToken;
    }
    if (gpus > 1) {
        r.BroadcastContextCount = gpus - 1;
        for (uint32_t i = 1; i < gpus; ++i) r.BroadcastContext[i - 1] = c->gpus[i].kernelContext;
    }
    if (CallKmt(KMT_Render, &r) >= 0) {
        if (present) c->presentHistoryToken = 0;
        d->lastFence = fence;
        TakeRenderAnswer(c, e, r);
        result->fence = fence;
        result->commandBuffer = e->commandBuffer;
        result->commandBufferSize = e->commandBufferSize;
        result->firstReloc = Relocs(e) + gpus + 1;
        result->relocRoom = e->relocationCapacity - gpus - 1;
    } else {
        ForgetListed(e);
    }
    osDeviceUnlock(d);
}

uint32_t osSubmitEx(OsContext* c, const OsSubmitExRequest* request, OsSubmitExResult* result) {
    if (!c || !c->current || !c->current->kernelContext || !request || !result) return 0;
    OsDeviceState* d = c->device;
    OsGpuEntry* e = c->current;
    osDeviceLock(d);
    const uint32_t total = request->relocCount + 1;
    if (request->relocCount >= e->relocationCapacity || request->commandLength > e->commandBufferSize) {
        osDeviceUnlock(d);
        return 0;
    }
    Relocs(e)[0] = HwlReloc{kOsRelocMarkerWord, 0, 0, 0};
    if (!BuildLists(e, total)) {
        ForgetListed(e);
        osDeviceUnlock(d);
        return 0;
    }
    D3DKMT_RENDER r{};
    r.hContext = e->kernelContext;
    r.CommandLength = request->commandLength;
    r.AllocationCount = e->allocationCount;
    r.PatchLocationCount = total;
    if (d->gpuCount > 1 && d->multiGpuCapable) {
        r.BroadcastContextCount = d->gpuCount - 1;
        for (uint32_t i = 1; i < d->gpuCount; ++i) r.BroadcastContext[i - 1] = c->gpus[i].kernelContext;
    }
    uint32_t accepted = 0;
    if (CallKmt(KMT_Render, &r) >= 0) {
        TakeRenderAnswer(c, e, r);
        result->status = 0;
        result->commandBuffer = e->commandBuffer;
        result->commandBufferSize = e->commandBufferSize;
        result->firstReloc = Relocs(e) + 1;
        result->relocRoom = e->relocationCapacity - 1;
        accepted = 1;
    } else {
        ForgetListed(e);
    }
    osDeviceUnlock(d);
    return accepted;
}

uint32_t osIsFenceReached(OsContext* c, uint32_t fence, uint32_t) {
    const OsDeviceState* d = c->device;
    if (!d->fenceSlots) return 1;  // no fence area: nothing can be waited for
    // The GPU writes the fence words while this runs: each read acquires what the work wrote before.
    uint32_t m = __atomic_load_n(&d->fenceSlots[0], __ATOMIC_ACQUIRE);
    if (d->gpuCount > 1 && (d->multiGpuMode || d->multiGpuHold)) {
        for (uint32_t i = 1; i < d->gpuCount && i < kOsMaxGpus; ++i) {
            const uint32_t s = __atomic_load_n(&d->fenceSlots[2 * i], __ATOMIC_ACQUIRE);
            if (!osFenceAtOrAfter(s, m, d->fenceWrapMask)) m = s;
        }
    }
    return osFenceAtOrAfter(m, fence, d->fenceWrapMask) ? 1 : 0;
}

uint32_t osIsFenceFaulted(OsContext* c, uint32_t fence) {
    if (!c || !c->device || fence == 0) return 0;
    D3DKMT_GETDEVICESTATE state{c->device->device, 1, {}, fence};
    if (CallKmt(KMT_GetDeviceState, &state) < 0) return 0;
    return state.State[0] == D3DKMT_DEVICEEXECUTION_ERROR_DMAFAULT ? 1 : 0;
}

uint32_t osWaitFence(OsContext* c, uint32_t fenceLow, uint32_t fenceHigh) {
    while (!osIsFenceReached(c, fenceLow, fenceHigh)) {
        osProcessDeferredFrees(c);
        Sleep(0);
    }
    return 1;
}

uint32_t osSyncContexts(OsContext* c, uint32_t a, uint32_t b) {
    const uint32_t valid = GpuMaskOf(c->device);
    a &= valid;
    b &= valid;
    for (uint32_t i = 0; i < kOsMaxGpus; ++i) {
        if (!(a >> i & 1)) continue;
        for (uint32_t j = 0; j < kOsMaxGpus; ++j)
            if ((b >> j & 1) && j != i && c->gpus[j].kernelContext) Signal(c->gpus[j].kernelContext, c->gpus[j].semaphore);
    }
    for (uint32_t i = 0; i < kOsMaxGpus; ++i) {
        if (!(a >> i & 1) || !c->gpus[i].kernelContext) continue;
        for (uint32_t j = 0; j < kOsMaxGpus; ++j)
            if ((b >> j & 1) && j != i && c->gpus[j].semaphore) Wait(c->gpus[i].kernelContext, c->gpus[j].semaphore);
    }
    return 1;
}

uint32_t osSetMultiGpuMode(OsContext* c, uint32_t requested, uint32_t hold) {
    OsDeviceState* d = c->device;
    d->multiGpuHold = hold;
    if (hold) return 1;
    if (d->gpuCount < 2 || !d->multiGpuCapable) return 0;
    const uint32_t mode = requested == 0 ? 0 : requested == 1 ? 3 : requested == 4 ? 4 : 1;
    if (mode == d->multiGpuMode) return 1;
    if (mode == 4 && d->gpuCount > 2) d->gpuCount = 2;
    osSyncContexts(c, 1, GpuMaskOf(d) & ~1u);
    d->multiGpuMode = mode;
    return osSendMultiGpuMode(c, mode) ? 1 : 0;
}
