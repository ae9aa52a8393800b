// The system's one lock type: re-entrant for its owner, with waiters blocking on an auto-reset
// event rather than inside the critical section. Separate instances guard the kernel device, the
// allocation-tracker lists and the graphics-service adaptor; it lives in the lowest layer using it.
#ifndef KIV_KMD_RECURSIVE_LOCK_H
#define KIV_KMD_RECURSIVE_LOCK_H

#include <cassert>
#include <cstdint>

#include "platform/sync.h"

struct RecursiveLock {
    int32_t recursionCount;  // acquires the owner has not released; 0 = free
    int32_t waiterCount;     // threads blocked in Acquire
    uint32_t ownerThreadId;  // meaningful while recursionCount > 0
    plat::CRITICAL_SECTION criticalSection;  // guards the three counters, never held while waiting
    plat::HANDLE event;      // auto-reset, waiters block on it

    // A new lock, or null when memory or the event cannot be had. Free it with Destroy.
    static RecursiveLock* Create();
    // Deletes the critical section, closes the event and frees the record. Null is ignored.
    static void Destroy(RecursiveLock* lock);

    // Inline, as they run around every submission: a lock that is free, or already held by the
    // calling thread, costs one pass through the critical section and no call. A thread that must
    // wait does so in AcquireWait.
    static void Acquire(RecursiveLock* lock) {
        const uint32_t self = plat::GetCurrentThreadId();
        plat::EnterCriticalSection(&lock->criticalSection);
        if (lock->recursionCount != 0 && lock->ownerThreadId != self) AcquireWait(lock, self);
        ++lock->recursionCount;
        lock->ownerThreadId = self;
        plat::LeaveCriticalSection(&lock->criticalSection);
    }
    // The caller must own the lock.
    static void Release(RecursiveLock* lock) {
        plat::EnterCriticalSection(&lock->criticalSection);
        assert(lock->recursionCount > 0 && lock->ownerThreadId == plat::GetCurrentThreadId() &&
               "lock released by a thread that does not own it");
        if (--lock->recursionCount == 0 && lock->waiterCount != 0) plat::SetEvent(lock->event);
        plat::LeaveCriticalSection(&lock->criticalSection);
    }

private:
    // Entered with the critical section held and the lock held by another thread; returns with the
    // critical section held and the lock free.
    static void AcquireWait(RecursiveLock* lock, uint32_t self);
};

#endif
