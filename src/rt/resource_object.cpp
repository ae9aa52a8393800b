/*
 * Gives a resource its memory through the device's back-end adapter and lets the host map, unmap
 * and free it. Each allocation first records kind, shape and format, then tries for memory, so the
 * description stands even when the attempt fails. Map and Unmap choose their route from the
 * recorded memory kind and share one flag that allows a single mapping at a time. Results are 0
 * for success and 1 for failure throughout.
 */
#include "rt/objects.h"

void KIVResourceObject::Record(uint32_t kind, uint32_t twoD, uint32_t w, uint32_t h, uint32_t f) {
    memoryKind = kind;
    is2D = twoD;
    width = w;
    height = h;
    format = f;
}

uint32_t KIVResourceObject::Map(void** address, uint32_t* pitch, uint32_t) {
    // A second Map before Unmap fails here and leaves the caller's address and pitch untouched.
    if (mapped) return 1;
    // Nothing allocated (a placeholder, or a failed allocation) has nothing to map.
    if (!memory || !device->adapter) return 1;
    BackendAdapter* a = device->adapter;
    // Only local memory is staged; remote and caller memory is mapped directly. Unmap picks its
    // branch from the same memoryKind, so the kind must not change while the resource is mapped.
    const bool ok = memoryKind == RES_MEMORY_LOCAL ? rtMapStaged(a, address, pitch, memory)
                                                   : rtMapDirect(memory, a, address, pitch);
    if (!ok) return 1;
    mapped = 1;
    return 0;
}

uint32_t KIVResourceObject::Unmap() {
    if (!mapped) return 1;
    BackendAdapter* a = device->adapter;
    if (memoryKind == RES_MEMORY_LOCAL) {
        // A failed staged unmap leaves the flag set, so Map keeps refusing and Unmap can be tried
        // again.
        if (!rtUnmap(memory, a)) return 1;
    } else {
        memory->Unmap(a->internalCtx);
    }
    mapped = 0;
    return 0;
}

// With remote memory forced, a local request is recorded as remote, which sends Map and Unmap down
// the direct route.
uint32_t KIVGPUResourceObject::LocalKind() const {
    return device->adapter && device->adapter->settings.forceRemoteMemory ? RES_MEMORY_REMOTE : RES_MEMORY_LOCAL;
}

// Stores a null result too, so after a failed allocation Map finds no memory and returns 1.
uint32_t KIVGPUResourceObject::Keep(gsl::MemObject* m) {
    memory = m;
    return m ? 0 : 1;
}

uint32_t KIVGPUResourceObject::AllocLocal2D(uint32_t w, uint32_t h, uint32_t f, uint32_t, uint32_t flags) {
    Record(LocalKind(), 1, w, h, f);
    return Keep(rtAllocLocal2D(device->adapter, w, h, f, flags));
}

uint32_t KIVGPUResourceObject::AllocRemote2D(uint32_t w, uint32_t h, uint32_t f, uint32_t, uint32_t flags) {
    Record(RES_MEMORY_REMOTE, 1, w, h, f);
    return Keep(rtAllocRemote2D(device->adapter, w, h, f, flags));
}

uint32_t KIVGPUResourceObject::AllocLocal1D(uint32_t w, uint32_t f, uint32_t, uint32_t) {
    // One-dimensional resources are recorded with height 1.
    Record(LocalKind(), 0, w, 1, f);
    return Keep(rtAllocLocal1D(device->adapter, w, f));
}

uint32_t KIVGPUResourceObject::AllocRemote1D(uint32_t w, uint32_t f, uint32_t, uint32_t) {
    Record(RES_MEMORY_REMOTE, 0, w, 1, f);
    return Keep(rtAllocRemote1D(device->adapter, w, f));
}

uint32_t KIVGPUResourceObject::Free() {
    rtReleaseResourceMemory(device->adapter, memory);
    // Clearing the pointer makes a later Map fail instead of reaching released memory.
    memory = nullptr;
    return 0;
}

uint32_t KIVGPUResourceObject::CreateOnUserMemory2D(void* pointer, uint32_t w, uint32_t h, uint32_t f,
                                                    uint32_t size, uint32_t) {
    Record(RES_MEMORY_CALLER, 1, w, h, f);
    // A misaligned pointer is refused after the record is written but before memory is changed.
    if (reinterpret_cast<uintptr_t>(pointer) % kCallerMemoryAlignment != 0) return 1;
    return Keep(rtAllocOnCallerMemory2D(pointer, device->adapter, w, h, f, size));
}

uint32_t KIVGPUResourceObject::CreateOnUserMemory1D(void* pointer, uint32_t w, uint32_t f, uint32_t size,
                                                    uint32_t) {
    Record(RES_MEMORY_CALLER, 0, w, 1, f);
    if (reinterpret_cast<uintptr_t>(pointer) % kCallerMemoryAlignment != 0) return 1;
    return Keep(rtAllocOnCallerMemory1D(pointer, device->adapter, w, f, size));
}

// The placeholder records what it was asked for and allocates nothing.
uint32_t KIVCPUResourceObject::AllocLocal2D(uint32_t w, uint32_t h, uint32_t f, uint32_t, uint32_t) {
    Record(RES_MEMORY_LOCAL, 1, w, h, f);
    // The same failure code Keep gives for a null allocation, although the record is complete.
    return 1;
}
uint32_t KIVCPUResourceObject::AllocRemote2D(uint32_t w, uint32_t h, uint32_t f, uint32_t, uint32_t) {
    Record(RES_MEMORY_REMOTE, 1, w, h, f);
    return 1;
}
uint32_t KIVCPUResourceObject::AllocLocal1D(uint32_t w, uint32_t f, uint32_t, uint32_t) {
    Record(RES_MEMORY_LOCAL, 0, w, 1, f);
    return 1;
}
uint32_t KIVCPUResourceObject::AllocRemote1D(uint32_t w, uint32_t f, uint32_t, uint32_t) {
    Record(RES_MEMORY_REMOTE, 0, w, 1, f);
    return 1;
}
