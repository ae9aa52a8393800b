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

#include "platform/types.h"

struct OsContext;     // kernel-mode context: an adapter's, or one per kernel context
struct OsAllocation;  // kernel allocation record

using OsSlotUnbuilt = void (*)();

struct OsFunctionTable {
    void (*osShutdown)();                                        // 0
    OsSlotUnbuilt osGetAdapterKey;                               // 1
    OsSlotUnbuilt osOpenAdapter;                                 // 2
    OsSlotUnbuilt osCloseAdapter;                                // 3
    OsSlotUnbuilt osCreateContext;                               // 4
    OsSlotUnbuilt osDestroyContext;                              // 5
    OsSlotUnbuilt osSetWindow;                                   // 6
    uint32_t (*osAlwaysTrue)(OsContext*, uint32_t unused);       // 7
    OsSlotUnbuilt osSetDeviceMask;                               // 8
    OsSlotUnbuilt osQueryMemoryInfo;                             // 9
    OsSlotUnbuilt osAcquireDriverRegion2;                        // 10
    OsSlotUnbuilt osAcquireDriverRegion1;                        // 11
    OsSlotUnbuilt osAcquireDriverRegion3;                        // 12
    OsSlotUnbuilt osCreateAllocation;                            // 13
    OsSlotUnbuilt osCreateAllocationDomain1;                     // 14, never filled
    OsSlotUnbuilt osCreateAllocationDomain0;                     // 15, never filled
    OsSlotUnbuilt osCreateAllocationDomain2;                     // 16, never filled
    OsSlotUnbuilt osCreateAllocationDomain3;                     // 17, never filled
    OsSlotUnbuilt osCreateAllocationDomain4;                     // 18, never filled
    OsSlotUnbuilt osOpenAllocation;                              // 19
    OsSlotUnbuilt osMapAllocation;                               // 20
    OsSlotUnbuilt osFreeAllocation;                              // 21
    OsSlotUnbuilt osPresent;                                     // 22
    OsSlotUnbuilt osReleaseAllocation;                           // 23
    OsSlotUnbuilt osGetAllocationInfo;                           // 24
    OsSlotUnbuilt unused25;                                      // 25, never filled
    uint32_t (*osCheckAllocation)(OsContext*, OsAllocation*);    // 26
    void (*osRefreshAllocation)(OsContext*, OsAllocation*);      // 27
    OsSlotUnbuilt osSubmit;                                      // 28
    OsSlotUnbuilt osWaitFence;                                   // 29
    OsSlotUnbuilt osIsFenceReached;                              // 30
    OsSlotUnbuilt osReadRegister;                                // 31
    void (*osWriteRegister)(OsContext*, uint32_t reg, uint32_t value);  // 32
    OsSlotUnbuilt osReadRegisterIndexed;                         // 33
    OsSlotUnbuilt osSetMultiGpuMode;                             // 34
    OsSlotUnbuilt osGetDeviceCaps;                               // 35
    OsSlotUnbuilt osSetFullscreen;                               // 36
    OsSlotUnbuilt osGetClientRect;                               // 37
    OsSlotUnbuilt osGetWindowState;                              // 38
    OsSlotUnbuilt unused39;                                      // 39, written as zero
    OsSlotUnbuilt osCountDisplays;                               // 40
    OsSlotUnbuilt osGetDisplayMasks;                             // 41, never filled
    OsSlotUnbuilt osCreateUserAllocation;                        // 42
    OsSlotUnbuilt unused43;                                      // 43, never filled
    OsSlotUnbuilt osGetDisplayInfo;                              // 44
    OsSlotUnbuilt osCheckWindowResize;                           // 45
    OsSlotUnbuilt unused46;                                      // 46, never filled
    OsSlotUnbuilt osSyncContexts;                                // 47
    OsSlotUnbuilt osCreateContextEx;                             // 48
    OsSlotUnbuilt osDestroyContextEx;                            // 49
    OsSlotUnbuilt osSubmitEx;                                    // 50
    OsSlotUnbuilt unused51;                                      // 51, never filled
    OsSlotUnbuilt unused52;                                      // 52, never filled
    OsSlotUnbuilt unused53;                                      // 53, never filled
    OsSlotUnbuilt osQueryCapabilityBit;                          // 54
    OsSlotUnbuilt osQueryClocks;                                 // 55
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
