// Kernel allocations and everything made like them: the allocation record, the memory heaps with
// their cumulative budgets, views, driver regions, allocations over caller memory, opened shared
// resources, release by kind with the deferred-free list, and the memory statistics.
#ifndef KIV_KMD_OS_ALLOCATION_H
#define KIV_KMD_OS_ALLOCATION_H

#include <cstdint>

#include "kmd/os_device.h"

enum OsAllocationKind : uint32_t {
    OS_ALLOC_KERNEL = 0,
    OS_ALLOC_REGION = 1,
    OS_ALLOC_VIEW = 2,
    OS_ALLOC_SHARED_REF = 3,
    OS_ALLOC_OPENED = 4,
};

constexpr uint32_t kOsHeapUncharged = 6;        // user memory, opened allocations, empty requests
constexpr uint32_t kOsReleasedMark = 0xBAD2BABEu;
constexpr uint64_t kOsPlainFormat = 0x10000;     // format descriptor of plain buffers

// One record per object of every kind. Made and freed only by the operations below.
struct OsAllocation {
    // What every submission reads and writes of each allocation it lists, in the first 12 bytes
    // (within one cache line): a submission touches a listed record nowhere else, unless it
    // releases it.
    uint8_t releaseAfterSubmission;
    uint32_t listIndex;          // index in the current submission's allocation list, 0 = none
    plat::D3DKMT_HANDLE handle;  // kernel allocation (kind 4: the kernel resource)
    OsDeviceState* device;
    uint64_t gpuAddressWord;     // region address (kind 1), offset in the parent (kind 2), else 0
    uint64_t zeroWord;
    uint8_t* cpuAddress;         // kind 0 once mapped; kind 2 parent's + offset; caller memory aligned
    uint64_t size;
    uint32_t kind;               // OsAllocationKind
    uint32_t regionId;           // kind 1
    uint32_t zero[2];
    uint8_t cpuMappable;
    uint32_t heap;               // 0-6
    uint32_t pitch;              // in elements
    uint32_t rows;
    uint32_t width;
    uint32_t height;
    uint32_t levels;
    uint32_t constant34;
    uint64_t formatDescriptor;
    uint32_t afterDescriptor[4];
    uint32_t primary;            // the surface has the desktop's size
    uint32_t lockCount;          // kind 0: live views
    OsAllocation* parent;        // kind 2: the viewed allocation; kind 3: the opened resource
    uint32_t perAllocationCount; // kind 4
    OsAllocation** perAllocation;
    // Where the GPU sees the allocation, as the kernel answered (0 when it has no kernel memory).
    // Kept apart from gpuAddressWord, which is relative for everything but regions.
    uint64_t gpuVirtualAddress;
};

// Described by osGetAllocationInfo.
struct OsAllocationDesc {
    uint64_t size;
    OsAllocation* allocation;
    uint8_t* cpuAddress;
    uint64_t gpuAddressWord;
    uint32_t zero[2];
    uint64_t zeroWord;
    uint32_t pitch;
    uint32_t width;
    uint32_t height;
    uint32_t rows;
    uint32_t notWritten[3];  // callers clear them
    uint32_t constant34;
    uint64_t formatDescriptor;
    uint32_t afterDescriptor[4];
    uint32_t sizeLow;
};

// Optional surface description of osCreateAllocation.
struct OsSurfaceDesc {
    uint32_t width;
    uint32_t height;
    uint32_t pitch;        // in elements
    uint32_t rows;
    uint32_t levels;
    uint32_t formatLow;    // the 64-bit format descriptor; byte 2 indexes the pixel-format codes
    uint32_t formatHigh;
    uint32_t gslFormat;
    uint32_t kind;         // 1 = surface; anything else is a plain buffer
};

// Request of osOpenAllocation: type in word 0, the shared handle in word 6.
struct OsOpenRequest {
    uint32_t type;
    uint32_t words[5];
    uint32_t sharedHandle;
    uint32_t word7;
};

// Memory statistics: eight groups {size, free, free}: invisible local, visible local, aperture,
// two always zero, heaps 3-5.
struct OsMemoryInfo {
    int64_t group[8][3];
};

// The heap a domain list selects.
uint32_t osHeapFromDomains(const uint32_t* domains, uint32_t count);
// Whether n more bytes on heap h stay within every budget that h is charged to (heaps 3-6: yes).
bool osBudgetFits(const OsDeviceState* d, uint32_t heap, uint64_t bytes);
void osChargeHeap(OsDeviceState* d, uint32_t heap, uint64_t bytes);
void osUnchargeHeap(OsDeviceState* d, uint32_t heap, uint64_t bytes);
// The budget test with one run of the deferred frees between two attempts.
bool osBudgetTest(OsContext* c, uint32_t heap, uint64_t bytes);

// Slot 13. Null on a budget shortfall, a kernel refusal or a description without a table entry.
OsAllocation* osCreateAllocation(OsContext* c, const uint32_t* domains, uint32_t domainCount, uint32_t sizeLow,
                                 uint32_t sizeHigh, uint32_t alignment, uint32_t unused0, uint32_t unused1,
                                 const OsSurfaceDesc* surface, uint32_t usageType, uint32_t multiGpu);
// Slot 42. share and sizeOut are two words each.
OsAllocation* osCreateUserAllocation(OsContext* c, void* address, uint32_t sizeLow, uint32_t sizeHigh,
                                     uint32_t* share, uint32_t* sizeOut);
// Slots 11, 10, 12: driver memory regions of kind 1, 2, 3.
OsAllocation* osAcquireDriverRegion1(OsContext* c, uint32_t bytes, uint32_t unused);
OsAllocation* osAcquireDriverRegion2(OsContext* c, uint32_t bytes, uint32_t unused);
OsAllocation* osAcquireDriverRegion3(OsContext* c, uint32_t bytes, uint32_t unused);
// Slot 19.
OsAllocation* osOpenAllocation(OsContext* c, const OsOpenRequest* request);
// Slot 20: a view of [offset, offset + length) of a mappable kernel allocation.
OsAllocation* osMapAllocation(OsContext* c, OsAllocation* parent, uint32_t offsetLow, uint32_t offsetHigh,
                              uint32_t lengthLow, uint32_t lengthHigh);
// Slot 21.
void osFreeAllocation(OsContext* c, OsAllocation* a);
// Slot 23. The fence is not read; null is ignored.
void osReleaseAllocation(OsContext* c, OsAllocation* a, uint32_t fenceLow, uint32_t fenceHigh);
// Slot 24.
void osGetAllocationInfo(OsContext* c, OsAllocation* a, OsAllocationDesc* out);
// Slot 9. Returns 1.
uint32_t osQueryMemoryInfo(OsContext* c, uint32_t requestBits, OsMemoryInfo* out);

// Destroys every allocation on the device's deferred-free list, under the device lock.
void osProcessDeferredFrees(OsContext* c);
bool osIsCompressedFormat(uint32_t gslFormat);

// Makes a kernel allocation for adapter open's fence area (the "probe" form of the private record).
OsAllocation* osCreateFenceAllocation(OsContext* c);

#endif
