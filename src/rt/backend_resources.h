// Back-end resources: the graphics-service memory objects behind runtime resources (device-local,
// remote and caller memory), their mapping for the caller and the per-context views of them.
#ifndef KIV_RT_BACKEND_RESOURCES_H
#define KIV_RT_BACKEND_RESOURCES_H

#include <cstdint>

#include "gsl/mem_object.h"

class gsCtx;
class gsAdaptor;
namespace plat {
class IDirect3DDevice9;
class IDirect3DSurface9;
class IDirect3DQuery9;
}  // namespace plat
class QueryObject;
struct BackendContext;  // a context's back end: its graphics-service context and run state
struct ProgramStateBlock;
struct VertexRing;

// One mapped device-local resource and the linear staging surface the caller sees.
struct MapRecord {
    gsl::MemObject* resource;
    gsl::MemObject* staging;
    MapRecord* next;
    MapRecord* previous;
};

// What the allocators read of the runtime's configuration.
struct AllocSettings {
    uint32_t forceRemoteMemory;  // local allocations go to remote memory and map directly
    uint32_t allocUntiled;       // local 2D surfaces are linear whatever the tiling setting
    uint32_t altRemotePool;      // remote 2D surfaces come from the alternative pool
    uint32_t tilingEnabled;      // the tiling word of local 2D surfaces
};

// The back-end record of one adapter, as far as resources use it.
struct BackendAdapter {
    gsAdaptor* adaptor;
    gsCtx* internalCtx;  // allocations, maps and copies of resources run here
    uint32_t target;
    uint32_t deviceMask;
    plat::IDirect3DDevice9* d3d9Device;  // associated by the caller; not referenced
    // The interop command channel on d3d9Device (references of ours), made at the first texture map.
    plat::IDirect3DSurface9* d3d9CommandSurface;
    plat::IDirect3DQuery9* d3d9EventQuery;
    AllocSettings settings;
    MapRecord* mapList;  // newest first
    // Staged maps copy on the internal context with these (rtOpenAdapterCopies); null until then.
    ProgramStateBlock* copyBlock;
    VertexRing* copyRing;
    QueryObject* copySync;  // waits for the copies
};

// Makes the adapter's copy block (the built-in copy programs), vertex ring and sync query on its
// internal context; false (nothing kept) when any cannot be made.
bool rtOpenAdapterCopies(BackendAdapter* adapter);
// Releases them again (adapter close, before the internal context goes).
void rtCloseAdapterCopies(BackendAdapter* adapter);

// The adapter table's back-end records, by adapter index; an empty slot is null.
constexpr uint32_t kBackendAdapterSlots = 16;
extern BackendAdapter* rtBackendAdapters[kBackendAdapterSlots];

// A memory descriptor of the back end: type, domain and tiling, words 5, 9 and 10 = 1, the rest 0.
gsl::gsMemDesc rtInitMemDesc(uint32_t type, uint32_t domain, uint32_t tiling);

// Surface format of a runtime element format (0-22); false for any other value.
bool rtSurfaceFormatOf(uint32_t kivFormat, gslSurfaceFormat* out);

gsl::MemObject* rtAllocLocal2D(BackendAdapter* adapter, uint32_t width, uint32_t height, uint32_t format,
                               uint32_t flags);
gsl::MemObject* rtAllocLocal1D(BackendAdapter* adapter, uint32_t width, uint32_t format);
gsl::MemObject* rtAllocRemote2D(BackendAdapter* adapter, uint32_t width, uint32_t height, uint32_t format,
                                uint32_t flags);
gsl::MemObject* rtAllocRemote1D(BackendAdapter* adapter, uint32_t width, uint32_t format);
// The caller's address is already a multiple of 256. Null when a 2D width is not a multiple of 64
// elements or `size` is smaller than the surface needs; no allocation survives a refusal.
gsl::MemObject* rtAllocOnCallerMemory2D(void* address, BackendAdapter* adapter, uint32_t width, uint32_t height,
                                        uint32_t format, uint32_t size);
gsl::MemObject* rtAllocOnCallerMemory1D(void* address, BackendAdapter* adapter, uint32_t width, uint32_t format,
                                        uint32_t size);
// Gives up the allocation, deletes the object and flushes the internal context.
void rtReleaseResourceMemory(BackendAdapter* adapter, gsl::MemObject* memory);

// The object's own memory (remote and caller memory); pitch in elements.
bool rtMapDirect(gsl::MemObject* memory, BackendAdapter* adapter, void** address, uint32_t* pitch);
// A linear copy of a device-local object, written back at rtUnmap; false without the adapter's copy
// state or when the staging surface cannot be made.
bool rtMapStaged(BackendAdapter* adapter, void** address, uint32_t* pitch, gsl::MemObject* memory);
// Copies a staged map back and frees its staging surface, or unmaps the object itself. True.
bool rtUnmap(gsl::MemObject* memory, BackendAdapter* adapter);

// Views of a resource's memory object for one context (offset 0, the resource's format and size); null
// when no view can be made.
gsl::MemObject* rtMemViewLocal2D(gsl::MemObject* memory, BackendContext* ctx);
gsl::MemObject* rtMemViewLocal1D(gsl::MemObject* memory, BackendContext* ctx);
gsl::MemObject* rtMemViewRemote2D(gsl::MemObject* memory, BackendContext* ctx);
gsl::MemObject* rtMemViewRemote1D(gsl::MemObject* memory, BackendContext* ctx);
void rtReleaseMemView(BackendContext* ctx, gsl::MemObject* view);

bool rtMapListAdd(BackendAdapter* adapter, gsl::MemObject* resource, gsl::MemObject* staging);
MapRecord* rtMapListFind(BackendAdapter* adapter, const gsl::MemObject* resource);
void rtMapListRemove(BackendAdapter* adapter, MapRecord* record);
// Frees every record, leaving the memory objects alone (adapter close).
void rtMapListClear(BackendAdapter* adapter);

#endif
