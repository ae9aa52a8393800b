// The system's one lock type: re-entrant for its owner, with waiters blocking on an auto-reset
// event rather than inside the critical section. Separate instances guard the kernel device, the
// allocation-tracker lists and the graphics-service adaptor; it lives in the lowest layer using it.
#ifndef KIV_KMD_RECURSIVE_LOCK_H
#define KIV_KMD_RECURSIVE_LOCK_H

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

    static void Acquire(RecursiveLock* lock);
    // The caller must own the lock.
    static void Release(RecursiveLock* lock);
};

#endif
