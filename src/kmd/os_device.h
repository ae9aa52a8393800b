// The kernel device of an opened adapter and the kernel-mode context records built on it. One
// OsDeviceState per device, shared by every operation of the kernel-mode interface; its lock
// guards submission, the deferred frees, the budget counters and the views' lock counts.
#ifndef KIV_KMD_OS_DEVICE_H
#define KIV_KMD_OS_DEVICE_H

#include <cstdint>

#include "kmd/growable.h"
#include "kmd/recursive_lock.h"
#include "platform/d3dkmt_args.h"
#include "platform/display.h"

struct OsAllocation;
struct OsContext;

constexpr uint32_t kOsMaxGpus = 4;           // fence slots and per-GPU entries
constexpr uint32_t kOsFenceStart = 0xFFFFFF9Cu;
constexpr uint32_t kOsFenceWrapMask = 0x80000000u;

// Heaps 0-5 that are charged to the budgets (6 is never charged).
constexpr uint32_t kOsChargedHeaps = 6;

struct OsDeviceState {
    // What every submission and every fence poll reads or writes, together at the start of the record
    // (32 bytes: within one cache line, or across two where the heap places the record on a boundary).
    RecursiveLock* lock;
    uint32_t lastFence;
    uint32_t fenceWrapMask;
    OsAllocation* fenceAllocation;
    volatile uint32_t* fenceSlots; // kOsMaxGpus slots of {completed fence, 0}
    OsContext* lastSubmitter;
    plat::D3DKMT_HANDLE device;
    uint32_t gpuCount;
    plat::D3DKMT_HANDLE adapter;
    plat::LUID adapterLuid;
    uint32_t sourceId;             // video present source id
    uint32_t multiGpuCapable;      // private word 0xD8 is not 0xFFFFFFFF
    uint32_t multiGpuHold;
    char* registryPath;            // the private path from "SYSTEM" on, or null; owned
    uint32_t ownerState;           // owner state last sent
    uint32_t privateD8, privateDC, private20C;
    uint32_t multiGpuMode;         // last sent
    uint32_t bit3Clear;            // bit 3 of the second flag word is clear
    uint8_t keepOwnerState;        // bit 5 of the second flag word: owner state stays 1
    uint64_t limits[3];            // cumulative: aperture, + visible local, + local
    uint64_t heapSizes[3];         // heaps 3, 4, 5
    uint64_t used[kOsChargedHeaps];
    plat::D3DKMT_HANDLE fenceHandle;
    PtrVector deferredFrees;       // kind-0 records waiting for osProcessDeferredFrees
    uint64_t pendingBytes;
    uint32_t secondEngineOrdinal;
    uint32_t ownerFlags[3];        // device open, exclusive-mode owner, special allocation present
};

// One kernel context per GPU of a context. Unused (kernelContext 0) in the adapter context.
struct OsGpuEntry {
    plat::D3DKMT_HANDLE kernelContext;
    uint32_t commandBufferSize;
    void* commandBuffer;
    uint32_t allocationListCapacity;
    void* allocationList;
    uint32_t allocationCount;
    OsAllocation** allocations;
    uint32_t* relocationSide;
    void* patchLocationList;
    plat::D3DKMT_HANDLE semaphore;
    uint32_t relocationCapacity;
    void* relocations;
};

// A kernel-mode context. The adapter context (made by osOpenAdapter) has no kernel contexts; every
// adapter-wide operation of the function table is called on it.
struct OsContext {
    // What every submission reads or writes ahead of the first GPU's entry, so that a submission on
    // one GPU touches as few cache lines of the record as it can.
    OsGpuEntry* current;
    OsDeviceState* device;
    uint32_t nullRendering;
    void* presentRequest;
    uint64_t presentHistoryToken;
    OsGpuEntry gpus[kOsMaxGpus];
    plat::D3DKMT_HANDLE syncObject;
    plat::HWND window;
    uint32_t geometryKnown;
    int32_t clientRect[4];
    uint32_t gpuMask;
    uint32_t fullscreen;
    uint32_t presentGpu;
    uint32_t nodeOrdinal;
};

inline void osDeviceLock(OsDeviceState* d) { RecursiveLock::Acquire(d->lock); }
// Releases the device lock.
inline void osDeviceUnlock(OsDeviceState* d) { RecursiveLock::Release(d->lock); }

// The kernel handle of the context's current kernel context (0 for the adapter context).
inline plat::D3DKMT_HANDLE osCurrentKernelContext(const OsContext* c) {
    return c->current ? c->current->kernelContext : 0;
}

#endif
