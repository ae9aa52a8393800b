// The operating-system function table: the one way the layers above reach the graphics kernel.
// 56 slots in a fixed order; a slot left zero is an operation that is not offered, and every
// caller of an optional slot tests it first. osInit fills it at every adapter open.
//
// Slots whose operations are not built yet have the placeholder type OsSlotUnbuilt and stay zero;
// the slot takes its real type when its operation is added (the layout does not change).
#ifndef KIV_KMD_OS_TABLE_H
#define KIV_KMD_OS_TABLE_H

#include <cstddef>
#include <cstdint>

#include "platform/display.h"
#include "platform/types.h"

struct OsContext;     // kernel-mode context: an adapter's, or one per kernel context
struct OsAllocation;  // kernel allocation record
struct OsAllocationDesc;
struct OsAdapterInfo;
struct OsDeviceCaps;
struct OsMemoryInfo;
struct OsOpenRequest;
struct OsSurfaceDesc;
struct GslAdapterInfo;
struct HwlReloc;
struct OsSubmitResult;
struct OsSubmitExRequest;
struct OsSubmitExResult;
struct OsClientRect;
struct OsWindowState;
struct OsDisplayInfo;
struct OsPresentRequest;

using OsSlotUnbuilt = void (*)();

struct OsFunctionTable {
    void (*osShutdown)();                                        // 0
    uint32_t (*osGetAdapterKey)(plat::HDC);                     // 1
    OsContext* (*osOpenAdapter)(plat::HDC, uint32_t* chipType, GslAdapterInfo*, OsAdapterInfo*);  // 2
    void (*osCloseAdapter)(OsContext*);                          // 3
    OsContext* (*osCreateContext)(OsContext*, void** commandBuffer, uint32_t* size, HwlReloc** firstReloc,
                                  uint32_t* room, uint32_t);  // 4
    void (*osDestroyContext)(OsContext*);                        // 5
    uint32_t (*osSetWindow)(OsContext*, uint32_t unused, plat::HWND);  // 6
    uint32_t (*osAlwaysTrue)(OsContext*, uint32_t unused);       // 7
    uint32_t (*osSetDeviceMask)(OsContext*, uint32_t mask);      // 8
    uint32_t (*osQueryMemoryInfo)(OsContext*, uint32_t requestBits, OsMemoryInfo*);  // 9
    OsAllocation* (*osAcquireDriverRegion2)(OsContext*, uint32_t bytes, uint32_t);  // 10
    OsAllocation* (*osAcquireDriverRegion1)(OsContext*, uint32_t bytes, uint32_t);  // 11
    OsAllocation* (*osAcquireDriverRegion3)(OsContext*, uint32_t bytes, uint32_t);  // 12
    OsAllocation* (*osCreateAllocation)(OsContext*, const uint32_t* domains, uint32_t domainCount, uint32_t sizeLow,
                                        uint32_t sizeHigh, uint32_t alignment, uint32_t, uint32_t,
                                        const OsSurfaceDesc*, uint32_t usageType, uint32_t multiGpu);  // 13
    OsSlotUnbuilt osCreateAllocationDomain1;                     // 14, never filled
    OsSlotUnbuilt osCreateAllocationDomain0;                     // 15, never filled
    OsSlotUnbuilt osCreateAllocationDomain2;                     // 16, never filled
    OsSlotUnbuilt osCreateAllocationDomain3;                     // 17, never filled
    OsSlotUnbuilt osCreateAllocationDomain4;                     // 18, never filled
    OsAllocation* (*osOpenAllocation)(OsContext*, const OsOpenRequest*);  // 19
    OsAllocation* (*osMapAllocation)(OsContext*, OsAllocation* parent, uint32_t offsetLow, uint32_t offsetHigh,
                                     uint32_t lengthLow, uint32_t lengthHigh);  // 20
    void (*osFreeAllocation)(OsContext*, OsAllocation*);         // 21
    uint32_t (*osPresent)(OsContext*, OsAllocation* surface, OsPresentRequest*);  // 22
    void (*osReleaseAllocation)(OsContext*, OsAllocation*, uint32_t fenceLow, uint32_t fenceHigh);  // 23
    void (*osGetAllocationInfo)(OsContext*, OsAllocation*, OsAllocationDesc*);  // 24
    OsSlotUnbuilt unused25;                                      // 25, never filled
    uint32_t (*osCheckAllocation)(OsContext*, OsAllocation*);    // 26
    void (*osRefreshAllocation)(OsContext*, OsAllocation*);      // 27
    void (*osSubmit)(OsContext*, uint32_t commandLength, uint32_t relocCount, uint32_t submitFlags, uint32_t,
                     uint32_t, uint32_t, OsSubmitResult*);  // 28
    uint32_t (*osWaitFence)(OsContext*, uint32_t fenceLow, uint32_t fenceHigh);  // 29
    uint32_t (*osIsFenceReached)(OsContext*, uint32_t fence, uint32_t fenceHigh);  // 30
    uint32_t (*osReadRegister)(OsContext*, uint32_t reg);        // 31
    void (*osWriteRegister)(OsContext*, uint32_t reg, uint32_t value);  // 32
    uint32_t (*osReadRegisterIndexed)(OsContext*, uint32_t, uint32_t, uint32_t);  // 33
    uint32_t (*osSetMultiGpuMode)(OsContext*, uint32_t requestedMode, uint32_t hold);  // 34
    void (*osGetDeviceCaps)(OsContext*, OsDeviceCaps*);          // 35
    uint32_t (*osSetFullscreen)(OsContext*, uint32_t enter, OsAllocation* surface, uint32_t, uint32_t);  // 36
    uint32_t (*osGetClientRect)(OsContext*, OsClientRect*);      // 37
    uint32_t (*osGetWindowState)(OsContext*, OsWindowState*);    // 38
    OsSlotUnbuilt unused39;                                      // 39, written as zero
    uint32_t (*osCountDisplays)(OsContext*);                     // 40
    OsSlotUnbuilt osGetDisplayMasks;                             // 41, never filled
    OsAllocation* (*osCreateUserAllocation)(OsContext*, void* address, uint32_t sizeLow, uint32_t sizeHigh,
                                            uint32_t* share, uint32_t* sizeOut);  // 42
    OsSlotUnbuilt unused43;                                      // 43, never filled
    int32_t (*osGetDisplayInfo)(OsContext*, uint32_t unused, OsDisplayInfo*);  // 44
    void (*osCheckWindowResize)(OsContext*, uint32_t unused, uint32_t* changed);  // 45
    OsSlotUnbuilt unused46;                                      // 46, never filled
    uint32_t (*osSyncContexts)(OsContext*, uint32_t a, uint32_t b);  // 47
    OsContext* (*osCreateContextEx)(OsContext*, uint32_t kind, void** commandBuffer, uint32_t* size,
                                    HwlReloc** firstReloc, uint32_t* room);  // 48
    void (*osDestroyContextEx)(OsContext*);                      // 49
    uint32_t (*osSubmitEx)(OsContext*, const OsSubmitExRequest*, OsSubmitExResult*);  // 50
    OsSlotUnbuilt unused51;                                      // 51, never filled
    OsSlotUnbuilt unused52;                                      // 52, never filled
    OsSlotUnbuilt unused53;                                      // 53, never filled
    uint32_t (*osQueryCapabilityBit)(OsContext*, uint32_t, uint32_t, uint32_t, uint32_t selector, uint32_t);  // 54
    uint32_t (*osQueryClocks)(OsContext*, uint32_t*, uint32_t*, uint32_t*, uint32_t*);  // 55
};

constexpr uint32_t kOsFunctionSlots = 56;
static_assert(sizeof(OsFunctionTable) == kOsFunctionSlots * sizeof(void*), "56 pointer slots, no padding");
static_assert(offsetof(OsFunctionTable, osAlwaysTrue) == 7 * sizeof(void*), "slot 7");
static_assert(offsetof(OsFunctionTable, osCheckAllocation) == 26 * sizeof(void*), "slot 26");
static_assert(offsetof(OsFunctionTable, osWriteRegister) == 32 * sizeof(void*), "slot 32");
static_assert(offsetof(OsFunctionTable, unused39) == 39 * sizeof(void*), "slot 39");
static_assert(offsetof(OsFunctionTable, osQueryClocks) == 55 * sizeof(void*), "slot 55");

// The process-wide table. Every adapter record keeps a pointer to it.
extern OsFunctionTable osFunctions;

// Zeroes the table (the runtime's adapter initialisation does this before the first open).
void osClearFunctionTable();
// The raw pointer held in slot `index` (< 56), for code that walks the table by number.
void* osSlot(const OsFunctionTable& table, uint32_t index);

// Stores the slots of the table, loads the kernel thunks and opens the exclusive-mode mutexes.
// Called at the start of every adapter open.
void osInit();
// Slot 0: closes the two exclusive-mode mutex handles.
void osShutdown();

// The two named mutexes of the platform's full-screen runtime; zero when absent.
struct OsExclusiveModeMutexes {
    plat::HANDLE check;      // "Local\__DDrawCheckExclMode__": serialises the take attempt
    plat::HANDLE exclusive;  // "Local\__DDrawExclMode__": marks the full-screen owner
};
extern OsExclusiveModeMutexes osExclusiveModeMutexes;

#endif
