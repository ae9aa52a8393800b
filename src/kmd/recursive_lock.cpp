/*
 * Allocates and frees lock records and holds the slow path of Acquire, which sleeps until the lock
 * is free.
 */
#include "kmd/recursive_lock.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

RecursiveLock* RecursiveLock::Create() {
    auto* lock = static_cast<RecursiveLock*>(std::calloc(1, sizeof(RecursiveLock)));
    if (!lock) return nullptr;
    lock->event = plat::CreateEventA(nullptr, plat::FALSE, plat::FALSE, nullptr);
    if (!lock->event) {
        std::free(lock);
        return nullptr;
    }
    plat::InitializeCriticalSection(&lock->criticalSection);
    return lock;
}

void RecursiveLock::Destroy(RecursiveLock* lock) {
    if (!lock) return;
    assert(lock->waiterCount == 0 && "lock destroyed while threads wait on it");
    plat::DeleteCriticalSection(&lock->criticalSection);
    plat::CloseHandle(lock->event);
    std::free(lock);
}

void RecursiveLock::AcquireWait(RecursiveLock* lock, uint32_t self) {
    // A loop, since another thread can take the lock before the woken one re-enters.
    while (lock->recursionCount != 0 && lock->ownerThreadId != self) {
        // Counted before leaving, so a Release in the gap sets the event, which stays signalled
        // until a wait consumes it.
        ++lock->waiterCount;
        plat::LeaveCriticalSection(&lock->criticalSection);
        plat::WaitForSingleObject(lock->event, plat::INFINITE);
        plat::EnterCriticalSection(&lock->criticalSection);
        --lock->waiterCount;
    }
}
