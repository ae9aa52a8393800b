// kivInit and kivShutdown, the adapters behind the devices, and the six device functions.
#include <cstdlib>
#include <cstring>
#include <new>

#include "gsl/adapter_settings.h"
#include "gsl/adaptor.h"
#include "gsl/ctx_properties.h"
#include "gsl/gs_ctx.h"
#include "gsl/render_state.h"
#include "kmd/os_allocation.h"
#include "kmd/os_table.h"
#include "rt/api_module.h"
#include "rt/api_run.h"
#include "rt/api_state.h"
#include "rt/d3d_interop.h"
#include "rt/last_error.h"

ApiState rtApi;

namespace {

constexpr uint32_t kMaxDisplayDevices = 16;
constexpr uint32_t kDisplayKeyChars = 95;
constexpr uint32_t kDisplayNumberAt = 11;  // "\\.\DISPLAY" is 11 characters
constexpr uint32_t kAttributesBytes = sizeof(KIVDeviceAttributes);
constexpr uint32_t kStatusBytes = sizeof(KIVDeviceStatusInfo);
constexpr uint32_t kMemoryInfoBits = 0x480E7;
constexpr uint32_t kMB = 20;

// Device target of a chip type; kNoTarget for the chip types no device is kept for.
uint32_t TargetOfChip(uint32_t chip) {
    switch (chip) {
    case 13: return 0;
    case 16: return 2;
    case 17:
    case 18: return 1;
    case 19: return 5;
    case 20: return 3;
    case 21: return 7;
    case 22: return 6;
    default: return kNoTarget;
    }
}

// The internal context, its render state and the adaptor are given up in this order; every pointer
// is cleared.
void TearDownInternalContext(RtAdapter* a) {
    gsCtx* ctx = a->backend.internalCtx;
    if (ctx) {
        ctx->funcs.cmdBuf.hwlCmdBufSetAutoFlush(ctx->mainStream.hwl, 0);
        ctx->FinishStateBlock();
        ctx->renderState = nullptr;  // already detached by the finish
        ctx->funcs.cmdBuf.hwlCmdBufSetAutoFlush(ctx->mainStream.hwl, 1);
        RenderStateObject::Destroy(a->renderState, ctx);
        gsCtx::Destroy(ctx);
    }
    a->renderState = nullptr;
    a->backend.internalCtx = nullptr;
}

bool OpenAdapter(RtAdapter* a) {
    gsOpenParams params{};
    params.words[18] = 1;
    params.words[19] = 1;
    auto* settings = static_cast<AdapterSettings*>(std::calloc(1, sizeof(AdapterSettings)));
    if (!settings) return false;
    gsAdaptor* adaptor = gsAdaptor::Open(a->dc, &params, settings);
    std::free(settings);
    if (!adaptor) return false;
    a->backend.adaptor = adaptor;
    gsCtx* ctx = gsCtx::Create(adaptor);
    RenderStateObject* state = ctx ? RenderStateObject::Create(ctx) : nullptr;
    a->backend.internalCtx = ctx;
    a->renderState = state;
    const uint32_t target = TargetOfChip(adaptor->ChipType());
    if (!ctx || !state || target == kNoTarget) {
        TearDownInternalContext(a);
        gsAdaptor::Close(adaptor);
        a->backend.adaptor = nullptr;
        return false;
    }
    ctx->SetRenderState(state);
    a->backend.target = target;
    ctx->FlushAny();
    // The built-in copy programs, ring and sync query staged maps run on; without them no local
    // resource could be mapped.
    if (!rtOpenAdapterCopies(&a->backend)) {
        TearDownInternalContext(a);
        gsAdaptor::Close(adaptor);
        a->backend.adaptor = nullptr;
        return false;
    }
    return true;
}

void CloseAdapter(RtAdapter* a) {
    rtReleaseD3D9Channel(&a->backend);
    rtCloseAdapterCopies(&a->backend);
    TearDownInternalContext(a);
    if (a->backend.adaptor) gsAdaptor::Close(a->backend.adaptor);
    a->backend.adaptor = nullptr;
}

void EnumerateAdapters() {
    char keys[kMaxDisplayDevices][kDisplayKeyChars + 1] = {};
    for (uint32_t index = 0; index < kMaxDisplayDevices && rtApi.adapterCount < kMaxAdapters; ++index) {
        plat::DISPLAY_DEVICEA display{};
        display.cb = sizeof display;
        if (!plat::EnumDisplayDevicesA(nullptr, index, &display, 0)) break;
        if (display.StateFlags & plat::DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
        plat::HDC dc = plat::CreateDCA(nullptr, display.DeviceName, nullptr, nullptr);
        if (!dc) continue;
        plat::SetDCBrushColor(dc, static_cast<plat::COLORREF>(display.DeviceName[kDisplayNumberAt] - '0'));
        std::memcpy(keys[index], display.DeviceKey, kDisplayKeyChars);  // the rest of the row stays 0
        bool seen = false;
        for (uint32_t earlier = 0; earlier < index; ++earlier)
            if (std::strcmp(keys[earlier], keys[index]) == 0) seen = true;
        if (seen) {
            plat::DeleteDC(dc);
            continue;
        }
        auto* a = static_cast<RtAdapter*>(std::calloc(1, sizeof(RtAdapter)));
        if (!a) {
            plat::DeleteDC(dc);
            continue;
        }
        a->adapterIndex = rtApi.adapterCount;
        a->backend.target = kNoTarget;
        a->backend.deviceMask = 0xFFFFFFFFu;
        a->dc = dc;
        if (!OpenAdapter(a)) {
            plat::DeleteDC(dc);
            std::free(a);
            continue;
        }
        rtApi.adapters[rtApi.adapterCount] = a;
        rtBackendAdapters[rtApi.adapterCount] = &a->backend;
        ++rtApi.adapterCount;
    }
}

void ShutdownAdapters() {
    for (uint32_t i = 0; i < rtApi.adapterCount; ++i) {
        RtAdapter* a = rtApi.adapters[i];
        CloseAdapter(a);
        plat::DeleteDC(a->dc);
        rtMapListClear(&a->backend);
        std::free(a);
        rtApi.adapters[i] = nullptr;
        rtBackendAdapters[i] = nullptr;
    }
    rtApi.adapterCount = 0;
}

// Closes and deletes every context of the device, dropping their handles.
uint32_t CloseDeviceContexts(KIVDeviceObject* device) {
    uint32_t result = 0;
    while (device->contexts.count != 0) {
        const uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(device->contexts.items[0]));
        device->contexts.Erase(0);
        auto* ctx = static_cast<KIVContextObject*>(rtApi.contextTable.Lookup(h));
        if (!ctx) continue;
        // The dummy's resource is the device's and goes with its resources.
        rtForgetContextDummy(ctx);
        rtUnloadAllModules(ctx);
        if (ctx->Close() != 0) result = 1;
        rtApi.contextTable.Remove(h);
        delete ctx;
    }
    return result;
}

uint32_t FreeDeviceResources(KIVDeviceObject* device) {
    uint32_t result = 0;
    while (device->resources.count != 0) {
        const uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(device->resources.items[0]));
        auto* r = static_cast<KIVResourceObject*>(rtApi.resourceTable.Lookup(h));
        if (!r) {
            device->resources.Erase(0);
            continue;
        }
        if (rtDropResource(device, h, r) != 0) {
            // Keep going: a resource that cannot be freed must not keep the others alive.
            device->resources.Erase(0);
            rtApi.resourceTable.Remove(h);
            delete r;
            result = 1;
        }
    }
    return result;
}

// Contexts, resources, then the device's own Close; the entry is cleared and the object deleted.
uint32_t CloseDevice(DeviceListEntry* entry) {
    KIVDeviceObject* device = entry->device;
    uint32_t result = CloseDeviceContexts(device);
    result |= FreeDeviceResources(device);
    if (device->Close() != 0) result = 1;
    entry->device = nullptr;
    delete device;
    return result;
}

DeviceListEntry* EntryOf(KIVDeviceObject* device) {
    for (uint32_t i = 0; i < rtApi.deviceCount; ++i)
        if (rtApi.devices[i].device == device) return &rtApi.devices[i];
    return nullptr;
}

// Whether no resource of the device is bound more often than by one handle in each of the device's
// own contexts.
bool DeviceCanClose(KIVDeviceObject* device) {
    for (uint32_t r = 0; r < device->resources.count; ++r) {
        auto* res = static_cast<KIVResourceObject*>(
            rtApi.resourceTable.Lookup(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(device->resources.items[r]))));
        if (!res) continue;
        uint32_t holders = 0;
        for (uint32_t c = 0; c < device->contexts.count; ++c) {
            auto* ctx = static_cast<KIVContextObject*>(rtApi.contextTable.Lookup(
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(device->contexts.items[c]))));
            if (!ctx) continue;
            bool holds = false;
            ctx->memTable.ForEach([&](uint32_t, void* object) {
                if (static_cast<KIVMemObject*>(object)->resource == res) holds = true;
            });
            if (holds) ++holders;
        }
        if (res->boundCount > holders) return false;
    }
    return true;
}

void FreeTables() {
    rtApi.contextTable.Destroy();
    rtApi.deviceTable.Destroy();
    rtApi.resourceTable.Destroy();
    std::free(rtApi.devices);
    rtApi.devices = nullptr;
    rtApi.deviceCount = 0;
}

// The memory figures of the adapter's kernel-mode statistics: {size, free} of local (invisible plus
// visible), aperture and heap 3, in MB. False when the statistics cannot be asked.
bool MemoryFigures(BackendAdapter* a, uint32_t size[3], uint32_t free[3]) {
    gsCtx* ctx = a ? a->internalCtx : nullptr;
    if (!ctx || !ctx->queue || !osFunctions.osQueryMemoryInfo) return false;
    OsMemoryInfo info{};
    if (osFunctions.osQueryMemoryInfo(ctx->queue->context, kMemoryInfoBits, &info) == 0) return false;
    constexpr uint32_t kInvisible = 0, kVisible = 1, kAperture = 2, kHeap3 = 5;
    const int64_t groups[3][2] = {
        {info.group[kInvisible][0] + info.group[kVisible][0], info.group[kInvisible][1] + info.group[kVisible][1]},
        {info.group[kAperture][0], info.group[kAperture][1]},
        {info.group[kHeap3][0], info.group[kHeap3][1]},
    };
    for (uint32_t g = 0; g < 3; ++g) {
        size[g] = static_cast<uint32_t>(static_cast<uint64_t>(groups[g][0]) >> kMB);
        free[g] = static_cast<uint32_t>(static_cast<uint64_t>(groups[g][1]) >> kMB);
    }
    return true;
}

void FillDeviceAttributes(BackendAdapter* a, uint32_t words[17]) {
    const HwlCaps& caps = a->adaptor->caps;
    words[1] = a->target;
    uint32_t size[3] = {}, free[3] = {};
    MemoryFigures(a, size, free);
    words[2] = size[0];
    words[3] = size[1];
    words[4] = size[2];
    uint32_t clocks[4] = {};
    if (osFunctions.osQueryClocks && a->internalCtx && a->internalCtx->queue &&
        osFunctions.osQueryClocks(a->internalCtx->queue->context, &clocks[0], &clocks[1], &clocks[2], &clocks[3]) == 1) {
        words[5] = clocks[1];
        words[6] = clocks[3];
    }
    words[7] = caps.word(7);
    words[8] = caps.word(8);
    words[9] = caps.word(12);
    for (uint32_t i = 0; i < 5; ++i) {
        uint32_t value[GS_VALUE_MAX_WORDS] = {};
        a->internalCtx->GetValue(179 + i, value);
        words[10 + i] = value[0];
    }
    words[15] = 64;
    words[16] = 256;
}

}  // namespace

void rtFillDeviceInfo(BackendAdapter* a, KIVDeviceInfo* info) {
    const HwlCaps& caps = a->adaptor->caps;
    const uint32_t size = caps.word(209) > caps.word(210) ? caps.word(209) : caps.word(210);
    info->target = a->target;
    info->maxWidth1D = size;
    info->maxWidth2D = size;
    info->maxHeight2D = size;
}

bool rtFillDeviceStatus(BackendAdapter* a, KIVDeviceStatusInfo* status) {
    uint32_t size[3] = {}, free[3] = {};
    if (!MemoryFigures(a, size, free)) return false;
    const uint32_t words[kStatusBytes / 4] = {status->size, free[0], free[1], free[2]};
    std::memcpy(status, words, status->size);
    return true;
}

KIVDeviceObject* rtLookupDevice(uint32_t h) {
    return rtApi.initialised ? static_cast<KIVDeviceObject*>(rtApi.deviceTable.Lookup(h)) : nullptr;
}
KIVContextObject* rtLookupContext(uint32_t h) {
    return rtApi.initialised ? static_cast<KIVContextObject*>(rtApi.contextTable.Lookup(h)) : nullptr;
}
KIVResourceObject* rtLookupOwnResource(uint32_t h) {
    return rtApi.initialised ? static_cast<KIVResourceObject*>(rtApi.resourceTable.Lookup(h)) : nullptr;
}
KIVMemObject* rtLookupOwnMem(KIVContextObject* ctx, uint32_t h) {
    return ctx ? static_cast<KIVMemObject*>(ctx->memTable.Lookup(h)) : nullptr;
}
KIVResourceObject* rtLookupResource(uint32_t h) {
    KIVResourceObject* r = rtLookupOwnResource(h);
    return r && !r->internal ? r : nullptr;
}
KIVMemObject* rtLookupMem(KIVContextObject* ctx, uint32_t h) {
    KIVMemObject* m = rtLookupOwnMem(ctx, h);
    return m && !m->internal ? m : nullptr;
}

KIVAPI KIVResultCode KIVAPI_CALL kivInit(void) {
    rtCallBegin();
    if (rtApi.initialised) return rtCallEnd(KIV_RESULT_ALREADY_DONE);
    for (uint32_t i = 0; i < kMaxAdapters; ++i) rtApi.adapters[i] = nullptr;
    rtApi.adapterCount = 0;
    osFunctions = OsFunctionTable{};
    EnumerateAdapters();
    bool ok = rtRegisterExtensions();
    rtApi.deviceCount = rtApi.adapterCount;
    rtApi.devices = static_cast<DeviceListEntry*>(std::calloc(rtApi.adapterCount ? rtApi.adapterCount : 1,
                                                              sizeof(DeviceListEntry)));
    ok = ok && rtApi.devices;
    for (uint32_t i = 0; ok && i < rtApi.deviceCount; ++i) rtApi.devices[i] = {nullptr, 0, i};
    ok = ok && rtApi.deviceTable.Init(HANDLE_KIND_DEVICE, kHandleSlotLimit) &&
         rtApi.contextTable.Init(HANDLE_KIND_CONTEXT, kContextHandleSlotLimit) &&
         rtApi.resourceTable.Init(HANDLE_KIND_RESOURCE, kHandleSlotLimit);
    if (!ok) {
        // Out of memory: leave nothing behind, so that a later kivInit starts clean.
        FreeTables();
        rtFreeExtensions();
        ShutdownAdapters();
        return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    }
    rtApi.initialised = 1;
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivShutdown(void) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    for (uint32_t i = 0; i < rtApi.deviceCount; ++i)
        if (rtApi.devices[i].device) CloseDeviceContexts(rtApi.devices[i].device);
    for (uint32_t i = 0; i < rtApi.deviceCount; ++i) {
        if (!rtApi.devices[i].device) continue;
        rtApi.deviceTable.ForEach([&](uint32_t h, void* object) {
            if (object == rtApi.devices[i].device) rtApi.deviceTable.Remove(h);
        });
        if (CloseDevice(&rtApi.devices[i]) != 0) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    }
    rtFreeExtensions();
    FreeTables();
    ShutdownAdapters();
    if (osFunctions.osShutdown) osFunctions.osShutdown();
    rtApi.initialised = 0;
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivDeviceGetCount(KIVuint* count) {
    rtCallBegin();
    if (!rtApi.initialised) {
        if (count) *count = 0;
        return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    }
    if (!count) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    *count = rtApi.deviceCount;
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivDeviceGetInfo(KIVDeviceInfo* info, KIVuint ordinal) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!info || ordinal >= rtApi.deviceCount) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    RtAdapter* a = rtApi.adapters[rtApi.devices[ordinal].adapterIndex];
    if (!a) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    rtFillDeviceInfo(&a->backend, info);
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivDeviceGetAttribs(KIVDeviceAttributes* attribs, KIVuint ordinal) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!attribs || attribs->size == 0 || attribs->size > kAttributesBytes)
        return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    if (ordinal >= rtApi.deviceCount) {
        rtDetailAppend(&rtLastError, rtApi.deviceCount == 0 ? "No valid device found!" : "Device does not exist!");
        rtDetailTerminate(&rtLastError);
        return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    }
    RtAdapter* a = rtApi.adapters[rtApi.devices[ordinal].adapterIndex];
    if (!a) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    uint32_t words[kAttributesBytes / 4] = {};
    words[0] = attribs->size;
    FillDeviceAttributes(&a->backend, words);
    std::memcpy(attribs, words, attribs->size);
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivDeviceGetStatus(KIVDeviceStatusInfo* status, KIVDeviceHandle device) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    // A size above the record's 16 bytes would copy past it.
    if (!status || status->size > kStatusBytes) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    KIVDeviceObject* d = rtLookupDevice(device);
    if (!d) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    return rtCallEnd(d->GetStatus(status) != 0 ? KIV_RESULT_OPERATIONAL_ERROR : KIV_RESULT_NO_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivDeviceOpen(KIVDeviceHandle* device, KIVuint ordinal) {
    rtCallBegin();
    if (!rtApi.initialised) {
        if (device) *device = 0;
        return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    }
    if (!device) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    *device = 0;
    if (ordinal >= rtApi.deviceCount) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    DeviceListEntry* entry = &rtApi.devices[ordinal];
    if (entry->device) return rtCallEnd(KIV_RESULT_ALREADY_DONE);
    KIVDeviceObject* d = entry->isCpu ? static_cast<KIVDeviceObject*>(new (std::nothrow) KIVCPUDeviceObject(entry->adapterIndex))
                                      : new (std::nothrow) KIVGPUDeviceObject(entry->adapterIndex);
    if (!d) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    entry->device = d;
    if (d->Open() != 0) {
        entry->device = nullptr;
        delete d;
        return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    }
    uint32_t h = 0;
    if (rtApi.deviceTable.Insert(d, &h) != kHandleInsertOk) {
        CloseDevice(entry);
        return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    }
    *device = h;
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivDeviceClose(KIVDeviceHandle device) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    KIVDeviceObject* d = rtLookupDevice(device);
    if (!d) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    if (!DeviceCanClose(d)) return rtCallEnd(KIV_RESULT_IN_USE);
    rtApi.deviceTable.Remove(device);
    DeviceListEntry* entry = EntryOf(d);
    if (!entry) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    return rtCallEnd(CloseDevice(entry) != 0 ? KIV_RESULT_OPERATIONAL_ERROR : KIV_RESULT_NO_ERROR);
}
