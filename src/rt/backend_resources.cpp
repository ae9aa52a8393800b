#include "rt/backend_resources.h"

#include <cstdlib>

#include "gsl/gs_ctx.h"

BackendAdapter* rtBackendAdapters[kBackendAdapterSlots];

namespace {

constexpr uint32_t kKivFormatCount = 23;
constexpr gslSurfaceFormat kSurfaceFormatOf[kKivFormatCount] = {
    4, 84, 41, 5, 65, 43, 45, 85, 62, 63, 64, 7, 67, 46, 67, 46, 82, 83, 77, 78, 79, 80, 81,
};

constexpr uint32_t kTypeSurface2D = 15;
constexpr uint32_t kTypeBuffer1D = 16;
constexpr uint32_t kDomainRemote = 0;
constexpr uint32_t kDomainCaller = 1;
constexpr uint32_t kDomainLocal = 2;
constexpr uint32_t kDomainAltRemote = 8;
constexpr uint32_t kCallerWidthMultiple = 64;
constexpr uint32_t kMapDirectMode = 3;

gsl::MemObject* Create(BackendAdapter* adapter, const gsl::gsMemDesc& d, uint32_t format, uint32_t width,
                       uint32_t height) {
    gslSurfaceFormat surface = 0;
    if (!adapter || !adapter->internalCtx || !rtSurfaceFormatOf(format, &surface)) return nullptr;
    return gsl::MemObject::Create(d, adapter->internalCtx, surface, width, height);
}

uint32_t LocalDomain(const BackendAdapter* adapter) {
    return adapter->settings.forceRemoteMemory ? kDomainRemote : kDomainLocal;
}

gsl::MemObject* OnCallerMemory(void* address, BackendAdapter* adapter, uint32_t type, uint32_t width,
                               uint32_t height, uint32_t format, uint32_t size) {
    if (!adapter) return nullptr;
    gsl::gsMemDesc d = rtInitMemDesc(type, kDomainCaller, 0);
    d.userPointer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    gsl::MemObject* m = Create(adapter, d, format, width, height);
    if (m && size < m->size) {
        // The caller's buffer is too small for the surface: nothing may be placed beyond it.
        adapter->internalCtx->DestroyMemObject(m);
        return nullptr;
    }
    return m;
}

}  // namespace

gsl::gsMemDesc rtInitMemDesc(uint32_t type, uint32_t domain, uint32_t tiling) {
    gsl::gsMemDesc d;
    d.type = type;
    d.domain = domain;
    d.tiling = tiling;
    d.layoutMode = 0;
    d.sampleMode = 1;
    d.allocHintA = 1;
    d.allocHintB = 1;
    return d;
}

bool rtSurfaceFormatOf(uint32_t kivFormat, gslSurfaceFormat* out) {
    if (kivFormat >= kKivFormatCount) return false;
    *out = kSurfaceFormatOf[kivFormat];
    return true;
}

gsl::MemObject* rtAllocLocal2D(BackendAdapter* adapter, uint32_t width, uint32_t height, uint32_t format,
                               uint32_t /*flags*/) {
    if (!adapter) return nullptr;
    const uint32_t tiling = adapter->settings.allocUntiled ? 0 : adapter->settings.tilingEnabled;
    return Create(adapter, rtInitMemDesc(kTypeSurface2D, LocalDomain(adapter), tiling), format, width, height);
}

gsl::MemObject* rtAllocLocal1D(BackendAdapter* adapter, uint32_t width, uint32_t format) {
    if (!adapter) return nullptr;
    return Create(adapter, rtInitMemDesc(kTypeBuffer1D, LocalDomain(adapter), 0), format, width, 1);
}

gsl::MemObject* rtAllocRemote2D(BackendAdapter* adapter, uint32_t width, uint32_t height, uint32_t format,
                                uint32_t /*flags*/) {
    if (!adapter) return nullptr;
    const uint32_t domain = adapter->settings.altRemotePool ? kDomainAltRemote : kDomainRemote;
    return Create(adapter, rtInitMemDesc(kTypeSurface2D, domain, 0), format, width, height);
}

gsl::MemObject* rtAllocRemote1D(BackendAdapter* adapter, uint32_t width, uint32_t format) {
    return Create(adapter, rtInitMemDesc(kTypeBuffer1D, kDomainRemote, 0), format, width, 1);
}

gsl::MemObject* rtAllocOnCallerMemory2D(void* address, BackendAdapter* adapter, uint32_t width, uint32_t height,
                                        uint32_t format, uint32_t size) {
    if (width % kCallerWidthMultiple != 0) return nullptr;
    return OnCallerMemory(address, adapter, kTypeSurface2D, width, height, format, size);
}

gsl::MemObject* rtAllocOnCallerMemory1D(void* address, BackendAdapter* adapter, uint32_t width, uint32_t format,
                                        uint32_t size) {
    return OnCallerMemory(address, adapter, kTypeBuffer1D, width, 1, format, size);
}

void rtReleaseResourceMemory(BackendAdapter* adapter, gsl::MemObject* memory) {
    if (!memory) return;
    gsCtx* ctx = adapter->internalCtx;
    ctx->DestroyMemObject(memory);
    ctx->FlushAny();
}

bool rtMapDirect(gsl::MemObject* memory, BackendAdapter* adapter, void** address, uint32_t* pitch) {
    const uint32_t mode = adapter->settings.forceRemoteMemory ? gsl::GS_MAP_READ_WAIT : kMapDirectMode;
    void* p = memory->Map(adapter->internalCtx, mode);
    if (!p) return false;
    *address = p;
    *pitch = memory->surface.levels[0].pitch;
    return true;
}

bool rtMapStaged(BackendAdapter*, void**, uint32_t*, gsl::MemObject*) {
    // The staging copy runs two shader copies, which this build does not have yet: refuse rather than
    // hand out a surface that never reaches the resource.
    return false;
}

bool rtUnmap(gsl::MemObject* memory, BackendAdapter* adapter) {
    if (rtMapListFind(adapter, memory)) return false;  // a staged map needs the copy back (see rtMapStaged)
    memory->Unmap(adapter->internalCtx);
    return true;
}

gsl::MemObject* rtMemViewLocal2D(gsl::MemObject*, BackendContext*) { return nullptr; }
gsl::MemObject* rtMemViewLocal1D(gsl::MemObject*, BackendContext*) { return nullptr; }
gsl::MemObject* rtMemViewRemote2D(gsl::MemObject*, BackendContext*) { return nullptr; }
gsl::MemObject* rtMemViewRemote1D(gsl::MemObject*, BackendContext*) { return nullptr; }
// No view is ever made (the graphics-service layer has no offset view in this build), so there is
// nothing to release.
void rtReleaseMemView(BackendContext*, gsl::MemObject*) {}

bool rtMapListAdd(BackendAdapter* adapter, gsl::MemObject* resource, gsl::MemObject* staging) {
    auto* r = static_cast<MapRecord*>(std::calloc(1, sizeof(MapRecord)));
    if (!r) return false;
    r->resource = resource;
    r->staging = staging;
    r->next = adapter->mapList;
    if (r->next) r->next->previous = r;
    adapter->mapList = r;
    return true;
}

MapRecord* rtMapListFind(BackendAdapter* adapter, const gsl::MemObject* resource) {
    for (MapRecord* r = adapter->mapList; r; r = r->next)
        if (r->resource == resource) return r;
    return nullptr;
}

void rtMapListRemove(BackendAdapter* adapter, MapRecord* record) {
    if (record->previous)
        record->previous->next = record->next;
    else
        adapter->mapList = record->next;
    if (record->next) record->next->previous = record->previous;
    std::free(record);
}

void rtMapListClear(BackendAdapter* adapter) {
    while (adapter->mapList) rtMapListRemove(adapter, adapter->mapList);
}
