// Argument records of the kernel thunks the kernel-mode interface calls. Each carries the fields
// the system puts in and reads back, under the platform's names; "out" marks what the graphics
// kernel answers. Every entry point takes the address of its record and returns a status.
#ifndef KIV_PLATFORM_D3DKMT_ARGS_H
#define KIV_PLATFORM_D3DKMT_ARGS_H

#include <cstdint>

#include "platform/display.h"
#include "platform/types.h"

namespace plat {

using D3DKMT_HANDLE = uint32_t;

struct LUID {
    DWORD LowPart;
    int32_t HighPart;
};

struct D3DKMT_OPENADAPTERFROMHDC {
    HDC hDc;
    D3DKMT_HANDLE hAdapter;  // out
    LUID AdapterLuid;        // out
    uint32_t VidPnSourceId;  // out
};

struct D3DKMT_CLOSEADAPTER {
    D3DKMT_HANDLE hAdapter;
};

constexpr uint32_t KMTQAITYPE_UMDRIVERPRIVATE = 0;

struct D3DKMT_QUERYADAPTERINFO {
    D3DKMT_HANDLE hAdapter;
    uint32_t Type;
    void* pPrivateDriverData;  // filled by the driver
    uint32_t PrivateDriverDataSize;
};

struct D3DKMT_CREATEDEVICE {
    D3DKMT_HANDLE hAdapter;
    uint32_t Flags;
    D3DKMT_HANDLE hDevice;  // out
};

struct D3DKMT_DESTROYDEVICE {
    D3DKMT_HANDLE hDevice;
};

constexpr uint32_t D3DDDI_ALLOCATIONINFO_PRIMARY = 0x1;

struct D3DDDI_ALLOCATIONINFO {
    D3DKMT_HANDLE hAllocation;         // out
    const void* pSystemMem;            // caller memory to allocate over, or null
    const void* pPrivateDriverData;    // the allocation private record
    uint32_t PrivateDriverDataSize;
    uint32_t VidPnSourceId;            // for a primary
    uint32_t Flags;                    // D3DDDI_ALLOCATIONINFO_PRIMARY
    uint64_t GpuVirtualAddress;        // out: where the GPU sees the allocation
};

struct D3DKMT_CREATEALLOCATION {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hResource;  // 0: allocations without a resource
    uint32_t NumAllocations;
    D3DDDI_ALLOCATIONINFO* pAllocationInfo;
};

struct D3DKMT_DESTROYALLOCATION {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hResource;  // non-zero: the resource and all its allocations
    const D3DKMT_HANDLE* phAllocationList;
    uint32_t AllocationCount;
};

struct D3DKMT_SETALLOCATIONPRIORITY {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hResource;
    const D3DKMT_HANDLE* phAllocationList;
    uint32_t AllocationCount;
    const uint32_t* pPriorities;
};

constexpr uint32_t D3DKMT_LOCK_DONOTWAIT = 0x4;
constexpr uint32_t D3DKMT_LOCK_IGNORESYNC = 0x8;

struct D3DKMT_LOCK {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hAllocation;
    uint32_t Flags;
    void* pData;  // out: the allocation's CPU address
};

struct D3DKMT_UNLOCK {
    D3DKMT_HANDLE hDevice;
    uint32_t NumAllocations;
    const D3DKMT_HANDLE* phAllocations;
};

struct D3DKMT_QUERYRESOURCEINFO {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hGlobalShare;
    uint32_t PrivateRuntimeDataSize;         // out
    uint32_t TotalPrivateDriverDataSize;     // out
    uint32_t ResourcePrivateDriverDataSize;  // out
    uint32_t NumAllocations;                 // out
};

struct D3DDDI_OPENALLOCATIONINFO {
    D3DKMT_HANDLE hAllocation;        // out
    const void* pPrivateDriverData;   // out: inside the caller's total private-data buffer
    uint32_t PrivateDriverDataSize;   // out
    uint64_t GpuVirtualAddress;       // out
};

struct D3DKMT_OPENRESOURCE {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hGlobalShare;
    uint32_t NumAllocations;
    D3DDDI_OPENALLOCATIONINFO* pOpenAllocationInfo;
    void* pPrivateRuntimeData;
    uint32_t PrivateRuntimeDataSize;
    void* pResourcePrivateDriverData;
    uint32_t ResourcePrivateDriverDataSize;
    void* pTotalPrivateDriverDataBuffer;
    uint32_t TotalPrivateDriverDataBufferSize;
    D3DKMT_HANDLE hResource;  // out
};

constexpr uint32_t D3DKMT_ESCAPE_DRIVERPRIVATE = 0;

struct D3DKMT_ESCAPE {
    D3DKMT_HANDLE hAdapter;
    D3DKMT_HANDLE hDevice;
    uint32_t Type;
    uint32_t Flags;
    void* pPrivateDriverData;  // the request; the driver answers into it
    uint32_t PrivateDriverDataSize;
    D3DKMT_HANDLE hContext;
};

// --- Contexts, synchronisation objects and submission ---

struct D3DKMT_CREATECONTEXT {
    D3DKMT_HANDLE hDevice;
    uint32_t NodeOrdinal;
    uint32_t EngineAffinity;        // one bit: the GPU the context runs on
    uint32_t Flags;
    const void* pPrivateDriverData; // the 64-byte context private record
    uint32_t PrivateDriverDataSize;
    D3DKMT_HANDLE hContext;         // out
    void* pCommandBuffer;           // out
    uint32_t CommandBufferSize;     // out, bytes
    void* pAllocationList;          // out: D3DDDI_ALLOCATIONLIST entries
    uint32_t AllocationListSize;    // out, entries
    void* pPatchLocationList;       // out: D3DDDI_PATCHLOCATIONLIST entries
    uint32_t PatchLocationListSize; // out, entries
};

struct D3DKMT_DESTROYCONTEXT {
    D3DKMT_HANDLE hContext;
};

// Entry of a submission's allocation list.
struct D3DDDI_ALLOCATIONLIST {
    D3DKMT_HANDLE hAllocation;
    uint32_t Flags;  // bit 0: the GPU writes the allocation
};
static_assert(sizeof(D3DDDI_ALLOCATIONLIST) == 8, "allocation-list entries are 8 bytes");

// Entry of a submission's patch-location list: where the command buffer holds an address.
struct D3DDDI_PATCHLOCATIONLIST {
    uint32_t AllocationIndex;  // into the allocation list; 0 = no allocation
    uint32_t SlotId;           // bits 10-16: the relocation kind, bits 0-8: its index
    uint32_t DriverId;         // bits 1-4: sub-field; bit 11: the next entry holds the high bits; bit 15: written
    uint32_t AllocationOffset;
    uint32_t PatchOffset;      // bytes from the start of the command buffer
    uint32_t SplitOffset;
};
static_assert(sizeof(D3DDDI_PATCHLOCATIONLIST) == 24, "patch-location entries are 24 bytes");

constexpr uint32_t D3DDDI_SYNCHRONIZATIONOBJECT_MUTEX = 1;
constexpr uint32_t D3DDDI_SEMAPHORE = 2;

struct D3DKMT_CREATESYNCHRONIZATIONOBJECT {
    D3DKMT_HANDLE hDevice;
    uint32_t Type;          // mutex or semaphore
    uint32_t InitialState;  // mutex: 1 = owned
    uint32_t MaxCount;      // semaphore
    uint32_t InitialCount;  // semaphore
    D3DKMT_HANDLE hSyncObject;  // out
};

struct D3DKMT_DESTROYSYNCHRONIZATIONOBJECT {
    D3DKMT_HANDLE hSyncObject;
};

// Queues, behind the context's earlier work, a wait for (or a signal of) the objects.
struct D3DKMT_WAITFORSYNCHRONIZATIONOBJECT {
    D3DKMT_HANDLE hContext;
    uint32_t ObjectCount;
    const D3DKMT_HANDLE* ObjectHandleArray;
};

constexpr uint32_t D3DDDI_SIGNAL_FLAG_SIGNAL_EXISTING = 0x1;

struct D3DKMT_SIGNALSYNCHRONIZATIONOBJECT {
    D3DKMT_HANDLE hContext;
    uint32_t ObjectCount;
    const D3DKMT_HANDLE* ObjectHandleArray;
    uint32_t Flags;  // bit 0 as the submission sets it
};

constexpr uint32_t D3DKMT_RENDER_RESIZE_ALLOCATION_LIST = 1u << 1;
constexpr uint32_t D3DKMT_RENDER_NULL_RENDERING = 1u << 3;
constexpr uint32_t D3DKMT_RENDER_PRESENT_REDIRECTED = 1u << 4;
constexpr uint32_t kMaxBroadcastContexts = 3;

struct D3DKMT_RENDER {
    D3DKMT_HANDLE hContext;
    uint32_t CommandOffset;
    uint32_t CommandLength;           // bytes
    uint32_t AllocationCount;
    uint32_t PatchLocationCount;
    uint32_t Flags;                   // D3DKMT_RENDER_*
    uint32_t NewAllocationListSize;   // with D3DKMT_RENDER_RESIZE_ALLOCATION_LIST
    uint64_t PresentHistoryToken;     // with D3DKMT_RENDER_PRESENT_REDIRECTED
    uint32_t BroadcastContextCount;
    D3DKMT_HANDLE BroadcastContext[kMaxBroadcastContexts];
    void* pNewCommandBuffer;          // out
    uint32_t NewCommandBufferSize;    // out, bytes
    void* pNewAllocationList;         // out
    uint32_t NewAllocationListCount;   // out, entries
    void* pNewPatchLocationList;      // out
    uint32_t NewPatchLocationListCount;  // out, entries
};

}  // namespace plat

#endif
