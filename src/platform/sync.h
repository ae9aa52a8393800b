// Kernel services for threads: critical sections, events, named mutexes, thread ids and sleep.
// Handles are kernel objects of this process; CloseHandle frees them.
#ifndef KIV_PLATFORM_SYNC_H
#define KIV_PLATFORM_SYNC_H

#include <atomic>
#include <cstdint>

#include "platform/types.h"

namespace plat {

// Re-entrant for the owning thread, as the platform's critical sections are. Taken without a call
// into the kernel while no other thread holds it: one exchange of the state word.
struct CRITICAL_SECTION {
    std::atomic<uint32_t> state;  // 0 free, 1 held, 2 held with threads that may sleep on it
    std::atomic<uint32_t> owner;  // thread id of the holder, 0 while free
    uint32_t recursion;           // entries of the holder not yet left
};

void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

// Security attributes are not modelled: pass null. A named event is not supported (returns null).
HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);

// Waits on an event or a named mutex. An auto-reset event resets itself when a wait succeeds.
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED for a handle that is neither. A mutex another
// program holds answers WAIT_TIMEOUT at once whatever the time (it is never released on this
// machine); an abandoned one is taken with WAIT_ABANDONED. Waits of this program nest.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// FALSE unless the handle holds the mutex.
BOOL ReleaseMutex(HANDLE mutex);
// Stand-in: how often the handle holds its mutex (0 for any other handle).
uint32_t MutexHeldCount(HANDLE mutex);

// Opens a named mutex of the machine record; null when the machine has no mutex of that name.
HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, const char* name);

// FALSE for a handle that is not open.
BOOL CloseHandle(HANDLE handle);

DWORD GetCurrentThreadId();

// Sleep(0) yields the processor. Every call is counted and passed to the sleep hook; the machine
// record decides whether it really waits.
void Sleep(DWORD milliseconds);

// Observations of the platform, for tests.
using SleepHook = void (*)(DWORD milliseconds, void* user);
void SetSleepHook(SleepHook hook, void* user);
uint32_t SleepCallCount();
uint64_t SleptMilliseconds();  // the sum of the requested times
void ResetSleepCounters();
uint32_t OpenHandleCount();  // events and mutex handles not yet closed

// What runs behind the kernel (the simulated GPU) gets every Sleep call first, so that a thread
// polling for the GPU gives it the chance to go on. Null: none. Independent of the test hook.
// Answers the hook it replaces.
using YieldHook = void (*)();
YieldHook SetYieldHook(YieldHook hook);

}  // namespace plat

#endif
