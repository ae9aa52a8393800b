// Filling the operating-system function table, and the slots that need no kernel call.
#include <cstring>

#include "kmd/kmt_entries.h"
#include "kmd/os_adapter.h"
#include "kmd/os_allocation.h"
#include "kmd/os_context.h"
#include "kmd/os_escape.h"
#include "kmd/os_fullscreen.h"
#include "kmd/os_table.h"
#include "platform/sync.h"

// Starts as all null pointers, being a static object, until osInit fills it in place.
OsFunctionTable osFunctions;
// Opened by osInit and closed by osShutdown. Either handle is null when its mutex could not be
// opened, and osTakeExclusiveMode then refuses full screen.
OsExclusiveModeMutexes osExclusiveModeMutexes;

namespace {

// The names must stay exactly as they are, since other programs reach the same mutexes through
// them. The Local prefix limits the sharing to one logon session.
constexpr char kCheckMutexName[] = "Local\\__DDrawCheckExclMode__";
constexpr char kExclusiveMutexName[] = "Local\\__DDrawExclMode__";
constexpr plat::DWORD kMutexAccess = plat::SYNCHRONIZE | plat::MUTANT_QUERY_STATE;

// Slot 7 has no role beyond answering 1; no caller reads it.
uint32_t osAlwaysTrue(OsContext*, uint32_t) { return 1; }
// Slots 26 and 27: the allocation tracker's check and refresh hooks, which have nothing to do here.
uint32_t osCheckAllocation(OsContext*, OsAllocation*) { return 0; }
void osRefreshAllocation(OsContext*, OsAllocation*) {}
// Slot 32: register writes are not offered to the user-mode side.
void osWriteRegister(OsContext*, uint32_t, uint32_t) {}

// OpenMutexA opens an existing mutex and never creates one, so the slot becomes null when no mutex
// of that name exists.
void ReplaceMutex(plat::HANDLE* slot, const char* name) {
    // Every open replaces the stored handle; the old one is closed so reopening leaks nothing.
    if (*slot) plat::CloseHandle(*slot);
    *slot = plat::OpenMutexA(kMutexAccess, plat::TRUE, name);
}

}  // namespace

// Clears the table alone; the mutex handles and the kernel entry points stay as they are.
void osClearFunctionTable() { std::memset(&osFunctions, 0, sizeof osFunctions); }

// Treats the table as an array of pointers, so each member must be exactly one pointer wide and
// its position is its slot number: with 8-byte pointers, index 6 reads bytes 48 to 55. An index
// past the end gives null.
void* osSlot(const OsFunctionTable& table, uint32_t index) {
    void* p = nullptr;
    if (index < kOsFunctionSlots)
        std::memcpy(&p, reinterpret_cast<const char*>(&table) + index * sizeof(void*), sizeof p);
    return p;
}

// Can run again: the members are assigned anew and the mutex handles replaced.
void osInit() {
    OsFunctionTable& t = osFunctions;
    t.osShutdown = &osShutdown;
    t.osGetAdapterKey = &osGetAdapterKey;
    t.osOpenAdapter = &osOpenAdapter;
    t.osCloseAdapter = &osCloseAdapter;
    t.osQueryMemoryInfo = &osQueryMemoryInfo;
    t.osAcquireDriverRegion2 = &osAcquireDriverRegion2;
    t.osAcquireDriverRegion1 = &osAcquireDriverRegion1;
    t.osAcquireDriverRegion3 = &osAcquireDriverRegion3;
    t.osCreateAllocation = &osCreateAllocation;
    t.osOpenAllocation = &osOpenAllocation;
    t.osMapAllocation = &osMapAllocation;
    t.osFreeAllocation = &osFreeAllocation;
    t.osReleaseAllocation = &osReleaseAllocation;
    t.osGetAllocationInfo = &osGetAllocationInfo;
    t.osReadRegister = &osReadRegister;
    t.osReadRegisterIndexed = &osReadRegisterIndexed;
    t.osGetDeviceCaps = &osGetDeviceCaps;
    t.osCreateUserAllocation = &osCreateUserAllocation;
    t.osQueryCapabilityBit = &osQueryCapabilityBit;
    t.osQueryClocks = &osQueryClocks;
    t.osAlwaysTrue = &osAlwaysTrue;
    t.osCheckAllocation = &osCheckAllocation;
    t.osRefreshAllocation = &osRefreshAllocation;
    t.osWriteRegister = &osWriteRegister;
    t.osCreateContext = &osCreateContext;
    t.osDestroyContext = &osDestroyContext;
    t.osSetDeviceMask = &osSetDeviceMask;
    t.osSubmit = &osSubmit;
    t.osWaitFence = &osWaitFence;
    t.osIsFenceReached = &osIsFenceReached;
    t.osSetMultiGpuMode = &osSetMultiGpuMode;
    t.osSyncContexts = &osSyncContexts;
    t.osCreateContextEx = &osCreateContextEx;
    t.osDestroyContextEx = &osDestroyContextEx;
    t.osSubmitEx = &osSubmitEx;
    t.osSetWindow = &osSetWindow;
    t.osPresent = &osPresent;
    t.osSetFullscreen = &osSetFullscreen;
    t.osGetClientRect = &osGetClientRect;
    t.osGetWindowState = &osGetWindowState;
    t.osCountDisplays = &osCountDisplays;
    t.osGetDisplayInfo = &osGetDisplayInfo;
    t.osCheckWindowResize = &osCheckWindowResize;
    t.unused39 = nullptr;

    // Needed before the table is used: the escape and display functions look up their entry point
    // at each call and fail while it is null.
    osLoadKmtEntries();

    ReplaceMutex(&osExclusiveModeMutexes.check, kCheckMutexName);
    ReplaceMutex(&osExclusiveModeMutexes.exclusive, kExclusiveMutexName);
}

// Full screen has to be handed back before this, because closing a handle does not release a mutex
// that is still held. Setting the handles to null keeps a later osInit or second shutdown from
// closing them twice. The function table stays filled.
void osShutdown() {
    if (osExclusiveModeMutexes.check) plat::CloseHandle(osExclusiveModeMutexes.check);
    if (osExclusiveModeMutexes.exclusive) plat::CloseHandle(osExclusiveModeMutexes.exclusive);
    osExclusiveModeMutexes.check = nullptr;
    osExclusiveModeMutexes.exclusive = nullptr;
}
