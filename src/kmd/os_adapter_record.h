// The graphics-service layer's way into the kernel-mode interface: one shared OsAdapter per
// adapter key (reference-counted, with its allocation tracker), context handles, the allocation
// wrappers that also enter every allocation in the tracker, and the main-buffer submission.
#ifndef KIV_KMD_OS_ADAPTER_RECORD_H
#define KIV_KMD_OS_ADAPTER_RECORD_H

#include <cstdint>

#include "kmd/alloc_tracker.h"
#include "kmd/os_adapter_info.h"
#include "kmd/os_allocation.h"
#include "kmd/os_context.h"
#include "kmd/os_table.h"

// Debug configuration handed in by every graphics-service adapter open.
struct OsDebugConfig {
    uint32_t dumpCommands;         // non-zero turns the command dump on
    uint32_t forceDomain2;         // 1: every allocation is placed in memory domain 2
    uint32_t chipTypeOverride;
    uint32_t chipTypeOverrideSet;
    uint32_t word4;
};

// Adapter configuration handed in by every graphics-service adapter open.
struct OsAdapterConfig {
    uint32_t word0;
    uint32_t forceTwoGpus;
    uint32_t word2;                // kept in OsAdapterInfo
    uint32_t word3;                // 1: the graphics-service copy of OsAdapterInfo word 1 is 0
};

constexpr uint32_t kOsDumpTextSize = 64;
struct OsDumpConfig {
    uint32_t switchWord;
    char directory[kOsDumpTextSize];
    char prefix[kOsDumpTextSize];
};

// Process-wide, set at every adapter open.
extern OsDebugConfig osDebugConfig;
extern OsAdapterConfig osAdapterConfig;
extern OsDumpConfig osDumpConfig;
extern uint32_t osDumpFlag;  // 1 while dumping

struct OsAdapter {
    OsFunctionTable* table;
    uint32_t word;
    OsAdapterInfo info;
    OsContext* adapterContext;
    plat::HDC dc;
    uint32_t chipType;             // after the fold
    uint32_t submissionCounter;
    OsAllocationTracker tracker;
    uint32_t refCount;             // 1 when made
};

struct OsAdapterListEntry {
    uint32_t key;
    OsAdapter* adapter;
    OsAdapterListEntry* next;
    OsAdapterListEntry* prev;
};
extern OsAdapterListEntry* osAdapterListHead;

struct OsContextHandle {
    OsAdapter* adapter;
    OsContext* context;
    uint32_t submissionCounter;
    uint32_t one;
    void* commandBuffer;           // the buffer being filled
};

struct OsContextHandleEx {
    OsAdapter* adapter;
    OsContext* context;            // on the second engine node
    void* commandBuffer;
};

// Main-buffer submission record of the graphics-service layer.
struct OsSubmitRequest {
    uint32_t commandLength;
    uint32_t relocCount;
    uint32_t submitFlags;
    uint32_t displayIndex;
    uint32_t releaseCount;
    OsTrackerNode** releaseItems;  // allocations to release behind the submission's fence
    float word6;
    uint8_t word7;
};

// An allocation as the graphics-service layer reads it (80 bytes).
struct OsAllocInfo {
    OsAllocation* allocation;
    uint8_t* cpuAddress;
    uint64_t gpuAddressWord;
    uint64_t zeroWord;
    uint32_t pitch;
    uint32_t height;
    uint32_t rows;
    uint32_t heapClass;            // 2 tracker kinds 1 and 3, 1 kind 4, else 0
    uint32_t zero[2];
    uint32_t constant34;
    uint64_t formatDescriptor;
    uint32_t afterDescriptor[4];
    uint32_t sizeLow;
};
static_assert(sizeof(OsAllocInfo) == 80, "OsAllocInfo is 80 bytes");

// Opens (or shares) the adapter of the device context's key. Null when the open fails.
OsAdapter* osAdapterOpen(GslAdapterInfo* gsl, const OsDebugConfig* debug, plat::HDC dc, const OsAdapterConfig* config);
// Drops one reference; the last closes the adapter and frees the record.
void osAdapterRelease(OsAdapter* adapter);
// Frees every entry of the list of open adapters (at unload).
void osAdapterListFree();

OsContextHandle* osContextOpen(void** commandBuffer, OsAdapter* adapter, uint32_t* size, HwlReloc** firstReloc,
                               uint32_t* room);
OsContextHandleEx* osContextOpenEx(void** commandBuffer, uint32_t* size, HwlReloc** firstReloc, uint32_t* room,
                                   OsAdapter* adapter);
// Destroy the context and free the handle; null is ignored.
void osContextClose(OsContextHandle* handle);
void osContextCloseEx(OsContextHandleEx* handle);

// Display count (slot 40); mask[i] = 1 << i for the first two.
uint32_t osQueryDisplays(OsContextHandle* handle, uint32_t* mask);

OsTrackerNode* osAllocCreate(OsContextHandle* h, uint32_t multiGpu, uint32_t sizeLow, uint32_t sizeHigh,
                             uint32_t alignment, uint32_t word0, uint32_t word1, const uint32_t* domains,
                             uint32_t domainCount, const OsSurfaceDesc* surface, uint32_t code, uint32_t usageType);
OsTrackerNode* osAllocUserMemory(OsContextHandle* h, void* address, uint32_t sizeLow, uint32_t sizeHigh,
                                 uint32_t* share, uint32_t* sizeOut);
OsTrackerNode* osAllocDriverRegion1(OsContextHandle* h, uint32_t bytes, uint32_t word, uint32_t codeA, uint32_t codeB);
OsTrackerNode* osAllocDriverRegion2(OsContextHandle* h, uint32_t bytes, uint32_t word, uint32_t codeA, uint32_t codeB);
OsTrackerNode* osAllocDriverRegion3(OsContextHandle* h, uint32_t bytes, uint32_t word, uint32_t codeA, uint32_t codeB);
OsTrackerNode* osAllocMap(OsContextHandle* h, OsTrackerNode* parent, uint32_t offsetLow, uint32_t offsetHigh,
                          uint32_t lengthLow, uint32_t lengthHigh);
void osAllocFree(OsContextHandle* h, OsTrackerNode* node);
void osAllocFreeDeferred(OsContextHandle* h, OsTrackerNode* node, uint32_t fenceLow, uint32_t fenceHigh);
void osAllocGetInfo(OsContextHandle* h, OsTrackerNode* node, OsAllocInfo* out);
void osFillAllocInfo(const OsAllocationDesc& desc, const OsTrackerNode* node, OsAllocInfo* out);

// Submits the main buffer; on success releases the request's allocations behind the new fence.
void osSubmitCommands(OsContextHandle* h, const OsSubmitRequest* request, OsSubmitResult* result);

#endif
