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

// The calling thread's id, asked of the kernel once per thread: every lock acquisition reads it, and
// a system call there would cost more than the rest of the acquisition. 0 until the first ask.
extern __thread DWORD tCurrentThreadId;
DWORD AskCurrentThreadId();  // asks the kernel and keeps the answer in tCurrentThreadId
inline DWORD GetCurrentThreadId() {
    const DWORD id = tCurrentThreadId;
    return id != 0 ? id : AskCurrentThreadId();
}

// The slow halves of the critical section: sleeping until a holder leaves (state `seen` was found
// instead of 0), and waking one sleeper.
void WaitForCriticalSection(CRITICAL_SECTION* cs, uint32_t seen);
void WakeCriticalSectionWaiter(CRITICAL_SECTION* cs);

// Inline, as they run around every submission and tracker change: free or held by this thread,
// they cost one atomic exchange and no call.
inline void EnterCriticalSection(CRITICAL_SECTION* cs) {
    const uint32_t self = GetCurrentThreadId();
    // Only this thread can have stored its own id, so a relaxed read that finds it is exact.
    if (cs->owner.load(std::memory_order_relaxed) == self) {
        ++cs->recursion;
        return;
    }
    uint32_t seen = 0;
    if (!cs->state.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed))
        WaitForCriticalSection(cs, seen);
    cs->owner.store(self, std::memory_order_relaxed);
    cs->recursion = 1;
}

inline void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    if (--cs->recursion != 0) return;
    cs->owner.store(0, std::memory_order_relaxed);
    if (cs->state.exchange(0, std::memory_order_release) == 2) WakeCriticalSectionWaiter(cs);
}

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
