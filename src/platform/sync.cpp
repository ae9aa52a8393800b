/*
 * Implements events, named mutexes, thread ids, sleeping and the slow halves of critical sections
 * on pthreads, futexes and Linux system calls. An event or mutex handle is the address of a heap
 * object kept in one process-wide registry; waits, releases and closes look it up there first and
 * then branch on its kind. Critical sections stay outside the registry: the header's inline halves
 * call in here just to sleep or wake. Sleep passes through two replaceable hooks and two counters
 * before the machine record decides whether time really passes.
 */
#include "platform/sync.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <mutex>
#include <new>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/handle_set.h"
#include "platform/machine.h"

namespace plat {
namespace {

enum class ObjectKind : uint8_t { Event, Mutex };

// Names of named objects are at most this long with their NUL (as the platform's path limit).
constexpr size_t kMutexNameChars = 260;

// Common head of what a handle points at. It has no virtual destructor, so deletion must first
// cast to the concrete type that `kind` names, as CloseHandle does.
struct KernelObject {
    ObjectKind kind;
};

struct EventObject : KernelObject {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    bool manualReset;
    bool signaled;
};

struct MutexObject : KernelObject {
    char name[kMutexNameChars];  // the machine record is looked up by name when the mutex is used
    uint32_t held;     // times this handle obtained it and has not released it
};

struct HandleRegistry {
    std::mutex lock;
    HandleSet<KernelObject> open;
};

// Built on the first call, so static initialisers elsewhere may use handles whatever the order of
// initialisation.
HandleRegistry& Handles() {
    static HandleRegistry registry;
    return registry;
}

// False when the registry is out of memory; the object is then no handle.
bool AddHandle(KernelObject* o) {
    std::lock_guard<std::mutex> g(Handles().lock);
    return Handles().open.Insert(o);
}

// The object behind an open handle, or null.
KernelObject* FindHandle(HANDLE h) {
    std::lock_guard<std::mutex> g(Handles().lock);
    return Handles().open.Find(h);
}

struct SleepState {
    std::atomic<SleepHook> hook{nullptr};
    std::atomic<void*> user{nullptr};
    std::atomic<uint32_t> calls{0};
    std::atomic<uint64_t> totalMs{0};
};

SleepState& Sleeps() {
    static SleepState state;
    return state;
}

}  // namespace

static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
              "the futex waits on the state word itself");

// Relaxed stores are enough because no other thread may use the section before this returns.
void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    cs->state.store(0, std::memory_order_relaxed);
    cs->owner.store(0, std::memory_order_relaxed);
    cs->recursion = 0;
}

void DeleteCriticalSection(CRITICAL_SECTION*) {}

// Returns with the state word taken. Example: A holds it (1) and B arrives; B's exchange stores 2
// and answers 1, so B sleeps. A leaves, swaps in 0, finds 2 and wakes B, whose next exchange
// answers 0. B keeps the state at 2 because it cannot tell whether others still sleep; at worst
// its own leave makes one needless wake.
void WaitForCriticalSection(CRITICAL_SECTION* cs, uint32_t seen) {
    // Held: announce a sleeper (state 2) and sleep until the holder leaves and wakes one.
    if (seen != 2) seen = cs->state.exchange(2, std::memory_order_acquire);
    while (seen != 0) {
        // The kernel sleeps only if the word is still 2. If the holder left after the exchange,
        // the word differs and the call returns at once, so that wake is not lost. The result is
        // ignored, as the exchange below decides.
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&cs->state), FUTEX_WAIT_PRIVATE, 2u, nullptr, nullptr, 0);
        seen = cs->state.exchange(2, std::memory_order_acquire);
    }
}

void WakeCriticalSectionWaiter(CRITICAL_SECTION* cs) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&cs->state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

HANDLE CreateEventA(void* /*attributes*/, BOOL manualReset, BOOL initialState, const char* name) {
    if (name) return nullptr;
    auto* e = new (std::nothrow) EventObject;
    if (!e) return nullptr;
    e->kind = ObjectKind::Event;
    pthread_mutex_init(&e->lock, nullptr);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    // Must be the clock WaitForSingleObject reads for its deadline; the default one is the wall
    // clock, which can be set while a thread waits.
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&e->cond, &ca);
    pthread_condattr_destroy(&ca);
    e->manualReset = manualReset != FALSE;
    e->signaled = initialState != FALSE;
    if (!AddHandle(e)) {
        pthread_cond_destroy(&e->cond);
        pthread_mutex_destroy(&e->lock);
        delete e;
        return nullptr;
    }
    return e;
}

BOOL SetEvent(HANDLE h) {
    KernelObject* o = FindHandle(h);
    if (!o || o->kind != ObjectKind::Event) return FALSE;
    auto* e = static_cast<EventObject*>(o);
    pthread_mutex_lock(&e->lock);
    e->signaled = true;
    // A set manual-reset event lets all waiters through, so all are woken. An auto-reset event is
    // used up by one wait, so one wake is enough.
    if (e->manualReset) pthread_cond_broadcast(&e->cond);
    else pthread_cond_signal(&e->cond);
    pthread_mutex_unlock(&e->lock);
    return TRUE;
}

namespace {

// Another program never lets go of a mutex it holds, so waiting for one would never end: the wait
// answers WAIT_TIMEOUT at once, whatever the time given.
DWORD WaitForMutex(MutexObject* m) {
    MachineMutex* record = FindMachineMutex(m->name);
    if (!record) return WAIT_FAILED;
    if (record->state == MutexState::HeldByOther) return WAIT_TIMEOUT;
    // Counted before the abandoned test because both outcomes below take the mutex and need a
    // matching ReleaseMutex.
    ++m->held;
    if (record->state == MutexState::Abandoned) {
        // Abandonment is reported once: the next wait finds the record free and answers
        // WAIT_OBJECT_0.
        record->state = MutexState::Free;
        return WAIT_ABANDONED;
    }
    return WAIT_OBJECT_0;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
    KernelObject* o = FindHandle(h);
    if (o && o->kind == ObjectKind::Mutex) return WaitForMutex(static_cast<MutexObject*>(o));
    if (!o || o->kind != ObjectKind::Event) return WAIT_FAILED;
    auto* e = static_cast<EventObject*>(o);
    timespec deadline{};
    // The deadline is absolute and computed once, so repeated wakeups do not lengthen the wait.
    // Example: 1500 ms from 10 s + 700000000 ns gives 11 s + 1200000000 ns, carried to 12 s +
    // 200000000 ns, since the nanoseconds must stay below one second.
    if (ms != INFINITE) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(ms / 1000);
        deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    pthread_mutex_lock(&e->lock);
    // Rechecked after every wakeup, which may be spurious or come after another waiter used up the
    // event. A set that arrives just as the time runs out still counts as success.
    while (!e->signaled) {
        if (ms == INFINITE) {
            pthread_cond_wait(&e->cond, &e->lock);
        } else if (pthread_cond_timedwait(&e->cond, &e->lock, &deadline) == ETIMEDOUT && !e->signaled) {
            pthread_mutex_unlock(&e->lock);
            return WAIT_TIMEOUT;
        }
    }
    if (!e->manualReset) e->signaled = false;
    pthread_mutex_unlock(&e->lock);
    return WAIT_OBJECT_0;
}

HANDLE OpenMutexA(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, const char* name) {
    // The length test keeps snprintf below from cutting the name; a cut name would make
    // WaitForMutex look up a different mutex.
    if (!FindMachineMutex(name) || std::strlen(name) >= kMutexNameChars) return nullptr;
    auto* m = new (std::nothrow) MutexObject;
    if (!m) return nullptr;
    m->kind = ObjectKind::Mutex;
    std::snprintf(m->name, sizeof m->name, "%s", name);
    m->held = 0;
    if (!AddHandle(m)) {
        delete m;
        return nullptr;
    }
    return m;
}

BOOL ReleaseMutex(HANDLE h) {
    KernelObject* o = FindHandle(h);
    if (!o || o->kind != ObjectKind::Mutex) return FALSE;
    auto* m = static_cast<MutexObject*>(o);
    if (m->held == 0) return FALSE;
    --m->held;
    return TRUE;
}

uint32_t MutexHeldCount(HANDLE h) {
    KernelObject* o = FindHandle(h);
    return o && o->kind == ObjectKind::Mutex ? static_cast<MutexObject*>(o)->held : 0;
}

BOOL CloseHandle(HANDLE h) {
    KernelObject* o = nullptr;
    {
        // Find and Erase share one hold of the lock, so of two threads closing the same handle one
        // alone gets to delete it. CloseFileHandle also runs under this lock, which is not
        // recursive, so it must not come back to the registry.
        std::lock_guard<std::mutex> g(Handles().lock);
        o = Handles().open.Find(h);
        if (!o) return CloseFileHandle(h);
        Handles().open.Erase(o);
    }
    if (o->kind == ObjectKind::Event) {
        // No thread may still be waiting on the event here: destroying a condition variable that
        // has waiters is undefined.
        auto* e = static_cast<EventObject*>(o);
        pthread_cond_destroy(&e->cond);
        pthread_mutex_destroy(&e->lock);
        delete e;
    } else {
        delete static_cast<MutexObject*>(o);
    }
    return TRUE;
}

// A forked child's one thread has an id of its own, so the child forgets the id it copied.
__thread DWORD tCurrentThreadId = 0;

namespace {
struct ForgetThreadIdInChild {
    ForgetThreadIdInChild() {
        pthread_atfork(nullptr, nullptr, [] { tCurrentThreadId = 0; });
    }
} forgetThreadIdInChild;
}  // namespace

DWORD AskCurrentThreadId() {
    tCurrentThreadId = static_cast<DWORD>(syscall(SYS_gettid));
    return tCurrentThreadId;
}

namespace {
std::atomic<YieldHook> gYieldHook{nullptr};
}  // namespace

YieldHook SetYieldHook(YieldHook hook) { return gYieldHook.exchange(hook); }

void Sleep(DWORD ms) {
    // Runs ahead of the early return below, so the hook gets its turn even when the machine does
    // not really sleep.
    if (YieldHook y = gYieldHook.load()) y();
    SleepState& s = Sleeps();
    s.calls.fetch_add(1);
    s.totalMs.fetch_add(ms);
    if (SleepHook hook = s.hook.load()) hook(ms, s.user.load());
    if (!GetMachine().realSleep) return;
    if (ms == 0) {
        sched_yield();
        return;
    }
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep writes the time left back into `t`, so the retry sleeps just the
    // remainder.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void SetSleepHook(SleepHook hook, void* user) {
    // Stored before the hook because Sleep loads them the other way round: a thread that sees the
    // new hook then also sees its user pointer.
    Sleeps().user.store(user);
    Sleeps().hook.store(hook);
}

uint32_t SleepCallCount() { return Sleeps().calls.load(); }
uint64_t SleptMilliseconds() { return Sleeps().totalMs.load(); }

void ResetSleepCounters() {
    Sleeps().calls.store(0);
    Sleeps().totalMs.store(0);
}

uint32_t OpenHandleCount() {
    std::lock_guard<std::mutex> g(Handles().lock);
    return static_cast<uint32_t>(Handles().open.Size());
}

}  // namespace plat
