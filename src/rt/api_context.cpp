// Contexts, resources, memory handles and copies between memory handles at the C interface.
#include <cstring>
#include <initializer_list>

#include "gsl/adaptor.h"
#include "rt/api_backend.h"
#include "rt/api_module.h"
#include "rt/api_run.h"
#include "rt/api_state.h"
#include "rt/last_error.h"

namespace {

constexpr uint32_t kFormatCount = 23;
// Indexed by format number. A new format needs its entry here and a higher kFormatCount;
// rtFormatElementBytes answers 0 for numbers past the end.
constexpr uint8_t kElementBytes[kFormatCount] = {1, 2, 4, 2, 4, 8, 16, 4, 2, 4, 8, 4,
                                                 8, 16, 8, 16, 4, 8, 1, 2, 4, 8, 16};
// Put into the top four bits of an event handle, above the 28 bits of event id that kEventIdBits
// keeps.
constexpr uint32_t kEngineShader = 10, kEngineDma = 9, kEngineDone = 12;
constexpr uint32_t kEventIdBits = 0x0FFFFFFFu;

// The device's lists hold pointer-sized items. What goes in is the handle's number, not an
// address, so an item must not be read through.
inline void* AsItem(uint32_t handle) { return reinterpret_cast<void*>(static_cast<uintptr_t>(handle)); }

// Steps shared by every allocator once the device is known: the size checks, a new object, the
// allocation `alloc` makes, and the handle entered in the table and the device's list.
template <typename Alloc>
KIVResultCode NewResource(KIVResourceHandle* res, KIVDeviceObject* device, uint32_t width, uint32_t height,
                          uint32_t maxWidth, uint32_t maxHeight, Alloc alloc) {
    // Zero and oversized dimensions are refused before any object exists, so there is nothing to
    // undo.
    if (width == 0 || width > maxWidth || height == 0 || height > maxHeight) return KIV_RESULT_BAD_PARAMETER;
    // Captures nothing, so it converts to the plain function pointer rtEnterNewResource takes;
    // `user` carries the address of `alloc`. That address is good because the call is made before
    // this frame ends.
    auto call = [](KIVResourceObject* r, void* user) { return (*static_cast<Alloc*>(user))(r); };
    return rtEnterNewResource(res, device, call, &alloc);
}

}  // namespace

// Each failure undoes just the steps already done. If `allocate` fails, the object alone is
// deleted; later its memory is freed first, and once it is in the table the handle is removed as
// well. `*res` is written only after everything has succeeded, so callers clear it beforehand.
KIVResultCode rtEnterNewResource(KIVResourceHandle* res, KIVDeviceObject* device,
                                 uint32_t (*allocate)(KIVResourceObject*, void*), void* user) {
    KIVResourceObject* r = device->NewResource();
    if (!r) return KIV_RESULT_OPERATIONAL_ERROR;
    if (allocate(r, user) != 0) {
        delete r;
        return KIV_RESULT_OPERATIONAL_ERROR;
    }
    uint32_t h = 0;
    if (rtApi.resourceTable.Insert(r, &h) != kHandleInsertOk) {
        r->Free();
        delete r;
        return KIV_RESULT_OPERATIONAL_ERROR;
    }
    // The table finds the resource by handle, while this list ties it to its device;
    // rtDropResource takes it out of both.
    if (!device->resources.Push(AsItem(h))) {
        rtApi.resourceTable.Remove(h);
        r->Free();
        delete r;
        return KIV_RESULT_OPERATIONAL_ERROR;
    }
    *res = h;
    return KIV_RESULT_NO_ERROR;
}

namespace {

// The largest 1D width and 2D width and height of the device.
bool DeviceLimits(KIVDeviceObject* d, uint32_t* max1D, uint32_t* max2D, uint32_t* maxHeight) {
    if (!d->adapter || !d->adapter->adaptor) return false;
    const HwlCaps& caps = d->adapter->adaptor->caps;
    // The larger of the two words serves as all three limits, so a 2D resource may be as high as
    // it may be wide.
    const uint32_t size = caps.word(209) > caps.word(210) ? caps.word(209) : caps.word(210);
    *max1D = *max2D = *maxHeight = size;
    return true;
}

// The device of the remote allocators' device list: exactly one device. 2 or 6 on refusal.
KIVResultCode RemoteDevice(KIVDeviceHandle* devices, KIVuint count, KIVDeviceObject** out) {
    if (!devices || count != 1) return KIV_RESULT_BAD_PARAMETER;
    *out = rtLookupDevice(devices[0]);
    return *out ? KIV_RESULT_NO_ERROR : KIV_RESULT_INVALID_HANDLE;
}

enum class Shape { Local2D, Remote2D, Local1D, Remote1D };

// Fetches the limits first, then writes the adapter's settings, then allocates: the settings have
// to be in place when the chosen Alloc method runs. Local and remote shapes share the same limits.
KIVResultCode Allocate(KIVResourceHandle* res, KIVDeviceObject* d, Shape shape, uint32_t width, uint32_t height,
                       KIVFormat format, uint32_t flags) {
    uint32_t max1D = 0, max2D = 0, maxHeight = 0;
    if (!DeviceLimits(d, &max1D, &max2D, &maxHeight)) return KIV_RESULT_OPERATIONAL_ERROR;
    const bool twoD = shape == Shape::Local2D || shape == Shape::Remote2D;
    // One-dimensional shapes pass 0 here and to their Alloc methods, so a caller's flags have no
    // effect on them. The 0 also clears the two flag settings an earlier 2D allocation may have
    // left on the adapter.
    rtPrepareAllocation(d->adapter, twoD ? flags : 0);
    // A 1D shape goes in with height 1 and a height limit of 1, so it passes the shared check
    // unchanged.
    return NewResource(res, d, width, twoD ? height : 1, twoD ? max2D : max1D, twoD ? maxHeight : 1,
                       [&](KIVResourceObject* r) {
                           switch (shape) {
                           case Shape::Local2D: return r->AllocLocal2D(width, height, format, 0, flags);
                           case Shape::Remote2D: return r->AllocRemote2D(width, height, format, 0, flags);
                           case Shape::Local1D: return r->AllocLocal1D(width, format, 0, 0);
                           case Shape::Remote1D: return r->AllocRemote1D(width, format, 0, 0);
                           }
                           return 1u;
                       });
}

// The processor copy between resources of two devices: row by row through both mappings. The
// destination must hold the source: at least its pitch and height, and the same element size.
KIVResultCode ProcessorCopy(KIVResourceObject* source, KIVResourceObject* destination) {
    // Pitches are counted in elements, so the element size turns them into bytes below.
    const uint32_t elem = rtFormatElementBytes(source->format);
    void* from = nullptr;
    void* to = nullptr;
    uint32_t fromPitch = 0, toPitch = 0;
    if (source->Map(&from, &fromPitch, 0) != 0) return KIV_RESULT_OPERATIONAL_ERROR;
    if (destination->Map(&to, &toPitch, 0) != 0) {
        // A source left mapped would refuse every later run and map.
        source->Unmap();
        return KIV_RESULT_OPERATIONAL_ERROR;
    }
    KIVResultCode result = KIV_RESULT_NO_ERROR;
    // The pitch is compared, not the width, because whole source rows are copied with their
    // padding; a narrower destination pitch would let one row run into the next.
    if (toPitch < fromPitch || destination->height < source->height || rtFormatElementBytes(destination->format) != elem) {
        result = KIV_RESULT_BAD_PARAMETER;
    } else {
        // Example with 4-byte elements, source pitch 64 and destination pitch 128: row 2 is read
        // at byte 512, written at byte 1024, and 256 bytes are copied.
        for (uint32_t row = 0; row < source->height; ++row)
            std::memcpy(static_cast<uint8_t*>(to) + row * toPitch * elem,
                        static_cast<const uint8_t*>(from) + row * fromPitch * elem, elem * fromPitch);
    }
    // Reached after a refusal too, so neither resource stays mapped.
    source->Unmap();
    destination->Unmap();
    return result;
}

}  // namespace

uint32_t rtFormatElementBytes(uint32_t format) { return format < kFormatCount ? kElementBytes[format] : 0; }

// The settings live on the adapter, not on the resource, so each call replaces what the previous
// allocation left. Two come from the process-wide configuration and two from this allocation's
// flags, which makes this the point where a changed configuration takes effect for allocations.
void rtPrepareAllocation(BackendAdapter* adapter, uint32_t flags) {
    if (!adapter) return;
    adapter->settings.forceRemoteMemory = rtApiConfig.forceRemoteMemory;
    adapter->settings.tilingEnabled = rtApiConfig.tilingEnabled;
    adapter->settings.allocUntiled = (flags & KIV_ALLOC_UNTILED) ? 1 : 0;
    adapter->settings.altRemotePool = (flags & KIV_ALLOC_ALT_REMOTE_POOL) ? 1 : 0;
}

// The caller must already have checked that nothing is bound to the resource, as kivResFree does
// with boundCount. If Free refuses, the table and the device's list are untouched and the handle
// can still be looked up. On success `r` is deleted.
uint32_t rtDropResource(KIVDeviceObject* device, uint32_t handle, KIVResourceObject* r) {
    // A staged map keeps a staging surface and a map record naming the memory: both go first.
    if (r->mapped) r->Unmap();
    if (r->Free() != 0) return 1;
    if (rtApi.resourceTable.Remove(handle) != kHandleRemoved) return 1;
    device->resources.Remove(AsItem(handle));
    delete r;
    return 0;
}

// For use inside the runtime: it answers 0 or 1 instead of a result code and leaves rtCallBegin
// and rtCallEnd to the entry point around it. The device limits are not asked for; with 0xFFFFFFFF
// as both maxima just a zero width or height is refused. `*handle` is 0 after any failure.
uint32_t rtNewLocal2D(KIVDeviceObject* device, uint32_t width, uint32_t height, uint32_t format, uint32_t flags,
                      uint32_t* handle) {
    *handle = 0;
    rtPrepareAllocation(device->adapter, flags);
    const KIVResultCode r = NewResource(handle, device, width, height, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                        [&](KIVResourceObject* o) { return o->AllocLocal2D(width, height, format, 0, flags); });
    return r == KIV_RESULT_NO_ERROR ? 0 : 1;
}

// Shows the protocol of the entry points here: rtCallBegin first, then the initialised test, the
// pointer arguments, and the handles. Every return goes through rtCallEnd with the result. Where
// the output is a handle that gets cleared, that happens before the handles are looked up, so a
// caller reads 0 after an invalid one.
KIVAPI KIVResultCode KIVAPI_CALL kivCtxCreate(KIVContextHandle* ctx, KIVDeviceHandle device) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!ctx) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    *ctx = 0;
    KIVDeviceObject* d = rtLookupDevice(device);
    if (!d) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    KIVContextObject* c = d->NewContext();
    if (!c) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    // A context that did not open is deleted without Close; the later failure below has an open
    // one and closes it first.
    if (c->Open(d) != 0) {
        delete c;
        return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    }
    uint32_t h = 0;
    // Push runs only if Insert succeeded. `h` starts at 0, so the undo takes back a table entry
    // only when a handle was given out.
    if (rtApi.contextTable.Insert(c, &h) != kHandleInsertOk || !d->contexts.Push(AsItem(h))) {
        if (h) rtApi.contextTable.Remove(h);
        c->Close();
        delete c;
        return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    }
    // The low 16 bits of the handle are its slot: 0x00030005 gives 5. All five of the context's
    // tables are tagged with it before the handle reaches the caller.
    const int32_t slot = static_cast<int32_t>(h & 0xFFFFu);
    for (HandleTable* t : {&c->memTable, &c->moduleTable, &c->nameTable, &c->funcTable, &c->counterTable}) t->tag = slot;
    rtForgetContextDummy(c);  // the slot's previous context took its dummy with it
    *ctx = h;
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivCtxDestroy(KIVContextHandle ctx) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    KIVContextObject* c = rtLookupContext(ctx);
    if (!c) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    // Pending work is sent off before anything is taken down. The result is not looked at, so a
    // refused flush does not stop the destruction.
    c->Flush();
    c->device->contexts.Remove(AsItem(ctx));
    // The dummy and the modules go while the context is still open. The table entry goes only
    // after Close has succeeded, and the object last.
    if (rtReleaseContextDummy(c) != 0) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    rtUnloadAllModules(c);
    if (c->Close() != 0) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    if (rtApi.contextTable.Remove(ctx) != kHandleRemoved) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    delete c;
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivResAllocLocal2D(KIVResourceHandle* res, KIVDeviceHandle device, KIVuint width,
                                                    KIVuint height, KIVFormat format, KIVuint flags) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!res) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    *res = 0;
    KIVDeviceObject* d = rtLookupDevice(device);
    if (!d) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    return rtCallEnd(Allocate(res, d, Shape::Local2D, width, height, format, flags));
}

KIVAPI KIVResultCode KIVAPI_CALL kivResAllocRemote2D(KIVResourceHandle* res, KIVDeviceHandle* devices,
                                                     KIVuint deviceCount, KIVuint width, KIVuint height,
                                                     KIVFormat format, KIVuint flags) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!res) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    *res = 0;
    KIVDeviceObject* d = nullptr;
    // Tells a bad list (null, or a count other than 1) from a device handle that is not known, and
    // that code is passed on unchanged.
    const KIVResultCode r = RemoteDevice(devices, deviceCount, &d);
    if (r != KIV_RESULT_NO_ERROR) return rtCallEnd(r);
    return rtCallEnd(Allocate(res, d, Shape::Remote2D, width, height, format, flags));
}

KIVAPI KIVResultCode KIVAPI_CALL kivResAllocLocal1D(KIVResourceHandle* res, KIVDeviceHandle device, KIVuint width,
                                                    KIVFormat format, KIVuint flags) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!res) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    *res = 0;
    KIVDeviceObject* d = rtLookupDevice(device);
    if (!d) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    return rtCallEnd(Allocate(res, d, Shape::Local1D, width, 1, format, flags));
}

KIVAPI KIVResultCode KIVAPI_CALL kivResAllocRemote1D(KIVResourceHandle* res, KIVDeviceHandle* devices,
                                                     KIVuint deviceCount, KIVuint width, KIVFormat format,
                                                     KIVuint flags) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!res) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    *res = 0;
    KIVDeviceObject* d = nullptr;
    const KIVResultCode r = RemoteDevice(devices, deviceCount, &d);
    if (r != KIV_RESULT_NO_ERROR) return rtCallEnd(r);
    return rtCallEnd(Allocate(res, d, Shape::Remote1D, width, 1, format, flags));
}

// Extension functions of the caller-memory extension; same protocol as the allocators.
KIVResultCode KIVAPI_CALL kivResCreate2D(KIVResourceHandle* res, KIVDeviceHandle device, void* memory, KIVuint width,
                                         KIVuint height, KIVFormat format, KIVuint size, KIVuint flags) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!res) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    *res = 0;
    KIVDeviceObject* d = rtLookupDevice(device);
    if (!d) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    uint32_t max1D = 0, max2D = 0, maxHeight = 0;
    if (!DeviceLimits(d, &max1D, &max2D, &maxHeight)) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    // The caller's memory meets the same size limits as allocated memory. The lambda refers to
    // this function's arguments, which is fine because NewResource has finished with it when it
    // returns.
    return rtCallEnd(NewResource(res, d, width, height, max2D, maxHeight, [&](KIVResourceObject* r) {
        return r->CreateOnUserMemory2D(memory, width, height, format, size, flags);
    }));
}

KIVResultCode KIVAPI_CALL kivResCreate1D(KIVResourceHandle* res, KIVDeviceHandle device, void* memory, KIVuint width,
                                         KIVFormat format, KIVuint size, KIVuint flags) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!res) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    *res = 0;
    KIVDeviceObject* d = rtLookupDevice(device);
    if (!d) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    uint32_t max1D = 0, max2D = 0, maxHeight = 0;
    if (!DeviceLimits(d, &max1D, &max2D, &maxHeight)) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    // Height and height limit are both 1, as for the other 1D resources.
    return rtCallEnd(NewResource(res, d, width, 1, max1D, 1, [&](KIVResourceObject* r) {
        return r->CreateOnUserMemory1D(memory, width, format, size, flags);
    }));
}

KIVAPI KIVResultCode KIVAPI_CALL kivResFree(KIVResourceHandle res) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    KIVResourceObject* r = rtLookupResource(res);
    if (!r) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    // Tested before anything is changed, so a refused free leaves the resource as usable as
    // before; the caller has to unbind it first.
    if (r->boundCount > 0) return rtCallEnd(KIV_RESULT_IN_USE);
    KIVDeviceObject* d = r->device;
    if (rtDropResource(d, res, r) != 0) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivResMap(void** pointer, KIVuint* pitch, KIVResourceHandle res, KIVuint flags) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    // Both pointers are needed: without the pitch a caller could not step from row to row. They
    // are cleared next, so a failed map leaves null and 0.
    if (!pointer || !pitch) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    *pointer = nullptr;
    *pitch = 0;
    KIVResourceObject* r = rtLookupResource(res);
    if (!r) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    return rtCallEnd(r->Map(pointer, pitch, flags) == 0 ? KIV_RESULT_NO_ERROR : KIV_RESULT_OPERATIONAL_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivResUnmap(KIVResourceHandle res) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    KIVResourceObject* r = rtLookupResource(res);
    if (!r) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    return rtCallEnd(r->Unmap() == 0 ? KIV_RESULT_NO_ERROR : KIV_RESULT_OPERATIONAL_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivCtxGetMem(KIVMemHandle* mem, KIVContextHandle ctx, KIVResourceHandle res) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!mem) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    *mem = 0;
    KIVContextObject* c = rtLookupContext(ctx);
    if (!c) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    KIVResourceObject* r = rtLookupResource(res);
    if (!r) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    // NewMem fills a local, so `*mem` keeps its 0 unless the call succeeds.
    uint32_t h = 0;
    if (c->NewMem(&h, r) != 0) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    *mem = h;
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivCtxReleaseMem(KIVContextHandle ctx, KIVMemHandle mem) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    KIVContextObject* c = rtLookupContext(ctx);
    KIVMemObject* m = rtLookupMem(c, mem);
    if (!m) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    // No symbol may keep a memory handle that is gone.
    rtUnbindMemEverywhere(c, m);
    return rtCallEnd(c->ReleaseMem(mem) == 0 ? KIV_RESULT_NO_ERROR : KIV_RESULT_OPERATIONAL_ERROR);
}

// Two paths: on one device the back end copies and the event tells when it is over; between
// devices the processor copies before the call returns, and `flags` is not used. `*event` is
// written on success alone.
KIVAPI KIVResultCode KIVAPI_CALL kivMemCopy(KIVEventHandle* event, KIVContextHandle ctx, KIVMemHandle source,
                                            KIVMemHandle destination, KIVuint flags) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!event) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    KIVContextObject* c = rtLookupContext(ctx);
    if (!c) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    KIVMemObject* from = rtLookupMem(c, source);
    if (!from) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    KIVMemObject* to = rtLookupMem(c, destination);
    if (!to) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    // Compares the resources' devices with each other, not with the context's own.
    if (from->resource->device == to->resource->device) {
        RtEventPair pair{};
        // The event packs the engine over the id. With pair.id 0x12345678 the mask leaves
        // 0x02345678; a nonzero pair.engine gives 0xA2345678 and a zero one 0x92345678.
        if (from->CopyTo(&pair, c, to, flags) != 0) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
        *event = ((pair.engine ? kEngineShader : kEngineDma) << 28) | (pair.id & kEventIdBits);
        return rtCallEnd(KIV_RESULT_NO_ERROR);
    }
    const KIVResultCode r = ProcessorCopy(from->resource, to->resource);
    // The copy has already ended, so there is no id to wait for: the event is 0xC0000000, the done
    // code alone.
    if (r == KIV_RESULT_NO_ERROR) *event = kEngineDone << 28;
    return rtCallEnd(r);
}
