/*
 * Creates graphics-service memory objects on an adapter's internal context, maps them for the
 * caller and makes per-context views of them. The allocators choose type, domain and tiling,
 * partly from the adapter's settings, and end in one shared create step. A direct map hands out
 * the object's own memory, while a staged map copies into a linear remote surface, waits for the
 * copy and records the pair in the adapter's map list. Unmapping looks in that list to tell the
 * two kinds apart. Staged maps work only after the adapter's copy block, vertex ring and sync
 * query have been opened.
 */
#include "rt/backend_resources.h"

#include <cstdlib>

#include "gsl/gs_ctx.h"
#include "gsl/mem_variants.h"
#include "gsl/query_object.h"
#include "gsl/render_state.h"
#include "rt/backend_context.h"
#include "rt/rt_copy.h"

BackendAdapter* rtBackendAdapters[kBackendAdapterSlots];

namespace {

constexpr uint32_t kKivFormatCount = 23;
// Indexed by runtime element format, so the order of entries matters. Formats 12 and 14 both give
// 67, and 13 and 15 both give 46, so a surface format does not lead back to one runtime format.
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
    // Every allocator passes through here, so an unknown element format is refused before any
    // object exists.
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
    // The size the surface needs is read from the created object, so the object is made first and
    // destroyed again when the caller's buffer is smaller.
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
    // allocUntiled wins over tilingEnabled: with both set, the tiling word is 0.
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
    // The alternative pool serves only surfaces requested as remote. A local surface that
    // forceRemoteMemory sends to remote memory gets domain 0 even when altRemotePool is set.
    const uint32_t domain = adapter->settings.altRemotePool ? kDomainAltRemote : kDomainRemote;
    return Create(adapter, rtInitMemDesc(kTypeSurface2D, domain, 0), format, width, height);
}

gsl::MemObject* rtAllocRemote1D(BackendAdapter* adapter, uint32_t width, uint32_t format) {
    return Create(adapter, rtInitMemDesc(kTypeBuffer1D, kDomainRemote, 0), format, width, 1);
}

gsl::MemObject* rtAllocOnCallerMemory2D(void* address, BackendAdapter* adapter, uint32_t width, uint32_t height,
                                        uint32_t format, uint32_t size) {
    // A width of 128 passes and 100 is refused before any object is made; the 1D form has no such
    // rule.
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
    // When the map fails, the caller's address and pitch are left as they were.
    if (!p) return false;
    *address = p;
    *pitch = memory->surface.levels[0].pitch;
    return true;
}

namespace {

constexpr gslSurfaceFormat kFloatFormat = 7;
constexpr gslSurfaceFormat kFloatBitsFormat = 82;  // the same 32 bits without the float flag

gsl::MemObject* View(gsl::MemObject* memory, gsCtx* ctx, uint32_t type, uint32_t domain, uint32_t tiling,
                     gslSurfaceFormat format, uint32_t height) {
    if (!memory || !ctx) return nullptr;
    // A tiling index of 1 takes the resource's own layout.
    const gsl::gsMemDesc d = rtInitMemDesc(type, domain, tiling != 0 ? 1 : 0);
    return gsl::OffsetMemoryObject::Create(d, ctx, static_cast<gsl::MemoryObject*>(memory), 0, 0, format,
                                           memory->surface.width, height);
}

gsl::MemObject* ContextView(gsl::MemObject* memory, BackendContext* c, uint32_t type, uint32_t domain,
                            uint32_t tiling, bool twoD) {
    if (!memory || !c) return nullptr;
    // A 1D view has one row whatever the resource's height: a 256 x 16 surface gives a 256 x 1
    // view.
    return View(memory, c->ctx, type, domain, tiling, memory->surface.format, twoD ? memory->surface.height : 1);
}

void DeleteView(gsCtx* ctx, gsl::MemObject* view) {
    if (!view) return;
    view->ReleaseAllocation(ctx);
    gslDeleteObject(view);
}

// Waits for the copies queued on the internal context so far.
void WaitForCopies(BackendAdapter* a) {
    gsCtx* ctx = a->internalCtx;
    QueryObject* q = a->copySync;
    // Nothing is drawn between the begin and the end, so the query only marks a point in the
    // command stream behind the copies already queued. The render state's sync slot is cleared
    // again before the query ends, so it keeps no pointer to it.
    if (q->Begin(ctx) == 0 && ctx->renderState) ctx->renderState->queries[GS_QUERY_SYNC] = q;
    if (ctx->renderState) ctx->renderState->queries[GS_QUERY_SYNC] = nullptr;
    ctx->EndQuery(q);
    uint32_t done = 0;
    q->GetResult(ctx, &done);
}

}  // namespace

bool rtOpenAdapterCopies(BackendAdapter* a) {
    gsCtx* ctx = a->internalCtx;
    if (!ctx) return false;
    auto* block = new (std::nothrow) ProgramStateBlock;
    auto* ring = new (std::nothrow) VertexRing;
    // Both objects get their initial state before anything can fail, because the failure path
    // below calls Close and Destroy even on a block or ring that was never opened or created.
    if (block) block->Reset();
    if (ring) ring->Init();
    // Stored before they are checked, so that rtCloseAdapterCopies can find and release whatever
    // part of the set was made.
    a->copyBlock = block;
    a->copyRing = ring;
    a->copySync = QueryObject::Create(ctx, GS_QUERY_SYNC);
    // The null tests come first in the chain, so Open and Create run only when both objects and
    // the query exist.
    if (!block || !ring || !a->copySync || !block->Open(ctx) || !ring->Create(ctx)) {
        rtCloseAdapterCopies(a);
        return false;
    }
    rtLoadCopyPrograms(block, ctx, a->target);
    return true;
}

// Each piece is tested on its own because a failed open can leave any of them null. Clearing the
// pointers makes a repeated call harmless and makes rtMapStaged refuse from then on.
void rtCloseAdapterCopies(BackendAdapter* a) {
    gsCtx* ctx = a->internalCtx;
    if (a->copyRing) a->copyRing->Destroy(ctx);
    if (a->copyBlock) a->copyBlock->Close(ctx);
    if (a->copySync) {
        a->copySync->ReleaseMemory(ctx);
        gslDeleteObject(a->copySync);
    }
    delete a->copyRing;
    delete a->copyBlock;
    a->copyRing = nullptr;
    a->copyBlock = nullptr;
    a->copySync = nullptr;
}

bool rtMapStaged(BackendAdapter* a, void** address, uint32_t* pitch, gsl::MemObject* memory) {
    if (!a || !a->copyBlock || !memory) return false;
    gsCtx* ctx = a->internalCtx;
    const uint32_t width = memory->surface.width, height = memory->surface.height;
    gslSurfaceFormat format = memory->surface.format;
    gsl::MemObject* source = memory;
    gsl::MemObject* floatView = nullptr;
    if (format == kFloatFormat) {
        // The copy moves the float bits unchanged through the integer form of the format.
        floatView = View(memory, ctx, kTypeSurface2D, kDomainLocal, memory->desc.tiling, kFloatBitsFormat, height);
        if (!floatView) return false;
        source = floatView;
        format = kFloatBitsFormat;
    }
    // Domain remote with tiling 0 gives the caller plain rows; the format is the integer one when
    // the resource holds floats, so that both sides of the copy match.
    gsl::MemObject* staging =
        gsl::MemObject::Create(rtInitMemDesc(kTypeSurface2D, kDomainRemote, 0), ctx, format, width, height);
    void* p = staging ? staging->Map(ctx, gsl::GS_MAP_READ_WAIT) : nullptr;
    // The record is added before the copy is queued, so a failure up to here has no GPU work to
    // wait for. Without the record, rtUnmap would treat the resource as directly mapped and never
    // write the staging data back.
    if (!p || !rtMapListAdd(a, memory, staging)) {
        ctx->DestroyMemObject(staging);
        DeleteView(ctx, floatView);
        return false;
    }
    *address = p;
    *pitch = staging->surface.levels[0].pitch;
    // The staging surface is already mapped, but it holds the resource's contents only once the
    // wait returns. The float view is the source of the copy, so it is deleted after the wait.
    rtShaderCopy(source, a->copyRing, staging, ctx, a->copyBlock);
    ctx->FlushAny();
    WaitForCopies(a);
    DeleteView(ctx, floatView);
    return true;
}

bool rtUnmap(gsl::MemObject* memory, BackendAdapter* a) {
    gsCtx* ctx = a->internalCtx;
    // No record means the resource was mapped directly, and its own memory is unmapped with
    // nothing to copy.
    MapRecord* r = rtMapListFind(a, memory);
    if (!r) {
        memory->Unmap(ctx);
        return true;
    }
    // Taken out of the record first, since removing the record frees it.
    gsl::MemObject* staging = r->staging;
    rtMapListRemove(a, r);
    // The caller's access ends before the shader reads the surface. The whole surface is written
    // back, whether or not the caller changed anything.
    staging->Unmap(ctx);
    rtShaderCopy(staging, a->copyRing, memory, ctx, a->copyBlock);
    ctx->DestroyMemObject(staging);
    WaitForCopies(a);
    return true;
}

gsl::MemObject* rtMemViewLocal2D(gsl::MemObject* memory, BackendContext* c) {
    // The null test is needed here because the tiling is read from the resource before ContextView
    // makes its own test.
    return memory ? ContextView(memory, c, kTypeSurface2D, kDomainLocal, memory->desc.tiling, true) : nullptr;
}
gsl::MemObject* rtMemViewLocal1D(gsl::MemObject* memory, BackendContext* c) {
    return ContextView(memory, c, kTypeBuffer1D, kDomainLocal, 0, false);
}
gsl::MemObject* rtMemViewRemote2D(gsl::MemObject* memory, BackendContext* c) {
    return ContextView(memory, c, kTypeSurface2D, kDomainRemote, 0, true);
}
gsl::MemObject* rtMemViewRemote1D(gsl::MemObject* memory, BackendContext* c) {
    return ContextView(memory, c, kTypeBuffer1D, kDomainRemote, 0, false);
}

void rtReleaseMemView(BackendContext* c, gsl::MemObject* view) {
    if (!c || !view) return;
    // Work already queued with the view goes out before the view is taken away from the blocks.
    c->ctx->FlushAny();
    // The blocks' graphics-service objects let go of the view before it is freed: a frame buffer or
    // texture still naming it would read freed memory at the next draw.
    for (ProgramStateBlock& b : c->blocks) rtDetachMemory(&b, c->ctx, view);
    rtUnbindMemory(&c->blocks[0], view);
    rtUnbindMemory(&c->blocks[1], view);
    DeleteView(c->ctx, view);
}

bool rtMapListAdd(BackendAdapter* adapter, gsl::MemObject* resource, gsl::MemObject* staging) {
    // Zeroed memory leaves `previous` null, which is how rtMapListRemove recognises the head of
    // the list.
    auto* r = static_cast<MapRecord*>(std::calloc(1, sizeof(MapRecord)));
    if (!r) return false;
    r->resource = resource;
    r->staging = staging;
    r->next = adapter->mapList;
    if (r->next) r->next->previous = r;
    adapter->mapList = r;
    return true;
}

// Searches from the newest record, so a resource mapped twice is unmapped in reverse order.
MapRecord* rtMapListFind(BackendAdapter* adapter, const gsl::MemObject* resource) {
    for (MapRecord* r = adapter->mapList; r; r = r->next)
        if (r->resource == resource) return r;
    return nullptr;
}

// Frees only the record; the staging surface stays with the caller, as in rtUnmap.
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
