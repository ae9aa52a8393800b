// The replaced heap entry points forward to the next definition in the lookup order (the C
// library, or the sanitizer's allocator in a sanitizer build), found with dlsym. dlsym may itself
// allocate before the forwards are known: those few blocks come from a static bootstrap area that
// is never freed.
#include "alloc_hook.h"

#include "sim/kmt.h"

#include <dlfcn.h>
#include <errno.h>

#include <cstddef>
#include <cstring>
#include <new>

namespace {

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);
using MemalignFn = void* (*)(size_t, size_t);
using PosixMemalignFn = int (*)(void**, size_t, size_t);

// Null until Resolve fills them. Being zero-initialised statics, these pointers and the state
// below need no constructor to run before the first allocation arrives.
MallocFn realMalloc;
CallocFn realCalloc;
ReallocFn realRealloc;
FreeFn realFree;
MemalignFn realMemalign, realAlignedAlloc;
PosixMemalignFn realPosixMemalign;
// `resolving` is true only while the dlsym lookups run. An allocation made inside them finds
// Resolve returning at once with `ready` still false, which is what sends malloc and calloc to the
// bootstrap area.
bool ready, resolving;

// The 16-byte alignment here and the rounding in Bootstrap together keep every block handed out
// aligned to 16.
alignas(16) unsigned char bootstrap[64 * 1024];
size_t bootstrapUsed;

// Plain words with atomic builtins: the address sanitizer's own start-up allocates through these
// functions before its shadow memory exists, so they are built without its checks and call
// nothing that has them.
constexpr int kDomains = 3;
// `calls` is indexed by the Domain value. `failAt` is an absolute position in the counter of
// `failDomain`, not a distance from now; 0 means that no failure is armed.
uint64_t calls[kDomains], failAt;
int failDomain;
// Signed, because freeing blocks handed out before a Restart takes it below zero.
int64_t live;
bool fired;
bool started;  // set by this file's constructor, once the sanitizer (if any) is up

// Until this has run, Failing neither counts nor fails a call, though Counted and Release already
// keep `live` up to date.
__attribute__((constructor)) void Started() { started = true; }

#define NO_ASAN __attribute__((no_sanitize_address))

NO_ASAN void Resolve() {
    if (ready || resolving) return;
    resolving = true;
    // RTLD_NEXT searches only the objects after this one. An ordinary lookup could find the
    // replacements below, and each forward would then call itself without end.
    realMalloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    realCalloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    realRealloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    realFree = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    realMemalign = reinterpret_cast<MemalignFn>(dlsym(RTLD_NEXT, "memalign"));
    realAlignedAlloc = reinterpret_cast<MemalignFn>(dlsym(RTLD_NEXT, "aligned_alloc"));
    realPosixMemalign = reinterpret_cast<PosixMemalignFn>(dlsym(RTLD_NEXT, "posix_memalign"));
    resolving = false;
    ready = true;
}

NO_ASAN void* Bootstrap(size_t n) {
    // Rounds up to a multiple of 16: 20 becomes 35 with the low four bits cleared, which is 32.
    n = (n + 15) & ~size_t{15};
    if (bootstrapUsed + n > sizeof bootstrap) return nullptr;
    void* p = bootstrap + bootstrapUsed;
    bootstrapUsed += n;
    return p;
}

// The real allocator knows nothing of these addresses, so Release and realloc ask here before they
// hand it a pointer.
NO_ASAN bool IsBootstrap(const void* p) {
    return p >= static_cast<const void*>(bootstrap) && p < static_cast<const void*>(bootstrap + sizeof bootstrap);
}

// The thread test comes first: on the simulated GPU's thread a call belongs to GpuThread whatever
// the kernel depth is.
NO_ASAN int DomainOfThisCall() {
    if (sim::IsKernelThread()) return static_cast<int>(failhook::Domain::GpuThread);
    return static_cast<int>(sim::KernelDepth() != 0 ? failhook::Domain::KernelEntry : failhook::Domain::Process);
}

// One allocation call: true when it is the one that must fail.
NO_ASAN bool Failing() {
    if (!started) return false;
    const int d = DomainOfThisCall();
    // The atomic increment gives each call in a domain its own number, so two threads cannot both
    // be the one that matches `at`.
    const uint64_t n = __atomic_add_fetch(&calls[d], 1, __ATOMIC_RELAXED);
    const uint64_t at = __atomic_load_n(&failAt, __ATOMIC_RELAXED);
    // The test is for equality, so one arming fails one call and later ones go through. With 7
    // calls counted, FailNth(3) sets `failAt` to 10: calls 8 and 9 succeed, call 10 fails, call 11
    // succeeds.
    if (at != 0 && n == at && d == __atomic_load_n(&failDomain, __ATOMIC_RELAXED)) {
        __atomic_store_n(&fired, true, __ATOMIC_RELAXED);
        return true;
    }
    return false;
}

// A null from the real allocator passes through uncounted, since there will be no block to free
// for it.
NO_ASAN void* Counted(void* p) {
    if (p) __atomic_add_fetch(&live, 1, __ATOMIC_RELAXED);
    return p;
}

// Goes straight to realMalloc and not through the malloc below, which would count the same request
// twice. A request for 0 bytes becomes 1, because malloc(0) may answer null while operator new
// must return a distinct pointer.
NO_ASAN void* NewBlock(size_t n, bool nothrow) {
    Resolve();
    void* p = Failing() ? nullptr : Counted(realMalloc(n ? n : 1));
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

// memalign takes the alignment first, the reverse of this function's parameters. Its blocks go
// back through the ordinary free, so Release serves these too.
NO_ASAN void* NewAligned(size_t n, size_t align, bool nothrow) {
    Resolve();
    void* p = Failing() ? nullptr : Counted(realMemalign(align, n ? n : 1));
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

NO_ASAN void Release(void* p) {
    // Bootstrap blocks were never added to `live`, so they must leave here before the subtraction
    // as well as before realFree.
    if (!p || IsBootstrap(p)) return;
    Resolve();
    __atomic_sub_fetch(&live, 1, __ATOMIC_RELAXED);
    realFree(p);
}

}  // namespace

namespace failhook {

uint64_t Calls(Domain d) { return __atomic_load_n(&calls[static_cast<int>(d)], __ATOMIC_RELAXED); }
int64_t Live() { return __atomic_load_n(&live, __ATOMIC_RELAXED); }
void Restart() {
    // Disarming comes before the counters are zeroed, so that a counter climbing again from 0
    // cannot reach the old target.
    __atomic_store_n(&failAt, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&fired, false, __ATOMIC_RELAXED);
    for (uint64_t& c : calls) __atomic_store_n(&c, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&live, 0, __ATOMIC_RELAXED);
}
// Arming again replaces the earlier target. `fired` is cleared even when n is 0, so read Fired
// before disarming. `failAt` is stored last, after the domain it refers to.
void FailNth(uint64_t n, Domain d) {
    __atomic_store_n(&fired, false, __ATOMIC_RELAXED);
    __atomic_store_n(&failDomain, static_cast<int>(d), __ATOMIC_RELAXED);
    __atomic_store_n(&failAt, n ? Calls(d) + n : 0, __ATOMIC_RELAXED);
}
bool Fired() { return __atomic_load_n(&fired, __ATOMIC_RELAXED); }

}  // namespace failhook

extern "C" {

NO_ASAN void* malloc(size_t n) {
    Resolve();
    // Reached only by an allocation made from within Resolve's own lookups.
    if (!ready) return Bootstrap(n);
    if (Failing()) {
        errno = ENOMEM;
        return nullptr;
    }
    return Counted(realMalloc(n));
}

NO_ASAN void* calloc(size_t count, size_t size) {
    Resolve();
    if (!ready) {
        void* p = Bootstrap(count * size);
        if (p) std::memset(p, 0, count * size);
        return p;
    }
    if (Failing()) {
        errno = ENOMEM;
        return nullptr;
    }
    return Counted(realCalloc(count, size));
}

NO_ASAN void* realloc(void* p, size_t n) {
    Resolve();
    if (IsBootstrap(p)) {
        void* q = malloc(n);
        if (q) std::memcpy(q, p, n);
        return q;
    }
    // An injected failure returns before the real realloc is called, so the old block stays valid
    // and counted, as C promises for a failed realloc.
    if (Failing()) {
        errno = ENOMEM;
        return nullptr;
    }
    // With a null pointer this is a new allocation and adds to `live`. Resizing an existing block,
    // moved or not, leaves the count alone.
    if (!p) return Counted(realRealloc(nullptr, n));
    void* q = realRealloc(p, n);
    if (!q && n == 0) __atomic_sub_fetch(&live, 1, __ATOMIC_RELAXED);  // freed
    return q;
}

NO_ASAN void free(void* p) { Release(p); }

NO_ASAN void* memalign(size_t align, size_t n) {
    Resolve();
    if (Failing()) {
        errno = ENOMEM;
        return nullptr;
    }
    return Counted(realMemalign(align, n));
}

NO_ASAN void* aligned_alloc(size_t align, size_t n) {
    Resolve();
    if (Failing()) {
        errno = ENOMEM;
        return nullptr;
    }
    return Counted(realAlignedAlloc(align, n));
}

NO_ASAN int posix_memalign(void** out, size_t align, size_t n) {
    Resolve();
    // posix_memalign reports failure through its result and not through errno; `*out` is left
    // untouched.
    if (Failing()) return ENOMEM;
    const int r = realPosixMemalign(out, align, n);
    if (r == 0) __atomic_add_fetch(&live, 1, __ATOMIC_RELAXED);
    return r;
}

}  // extern "C"

NO_ASAN void* operator new(size_t n) { return NewBlock(n, false); }
NO_ASAN void* operator new[](size_t n) { return NewBlock(n, false); }
// The nothrow forms must pass true: a bad_alloc leaving a noexcept function would terminate the
// program.
NO_ASAN void* operator new(size_t n, const std::nothrow_t&) noexcept { return NewBlock(n, true); }
NO_ASAN void* operator new[](size_t n, const std::nothrow_t&) noexcept { return NewBlock(n, true); }
NO_ASAN void* operator new(size_t n, std::align_val_t a) { return NewAligned(n, static_cast<size_t>(a), false); }
NO_ASAN void* operator new[](size_t n, std::align_val_t a) { return NewAligned(n, static_cast<size_t>(a), false); }
NO_ASAN void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return NewAligned(n, static_cast<size_t>(a), true);
}
NO_ASAN void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return NewAligned(n, static_cast<size_t>(a), true);
}
// All the forms of delete end in Release. The size and alignment arguments are ignored, since the
// real free needs only the address.
NO_ASAN void operator delete(void* p) noexcept { Release(p); }
NO_ASAN void operator delete[](void* p) noexcept { Release(p); }
NO_ASAN void operator delete(void* p, size_t) noexcept { Release(p); }
NO_ASAN void operator delete[](void* p, size_t) noexcept { Release(p); }
NO_ASAN void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
NO_ASAN void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
NO_ASAN void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
NO_ASAN void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
NO_ASAN void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
NO_ASAN void operator delete[](void* p, size_t, std::align_val_t) noexcept { Release(p); }
