// The replaced heap entry points forward to the next definition in the lookup order (the C
// library, or the sanitizer's allocator in a sanitizer build), found with dlsym. dlsym may itself
// allocate before the forwards are known: those few blocks come from a static bootstrap area that
// is never freed.
#include "alloc_hook.h"

#include "sim/kmt.h"

#include <dlfcn.h>
#include <errno.h>

#include <atomic>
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

MallocFn realMalloc;
CallocFn realCalloc;
ReallocFn realRealloc;
FreeFn realFree;
MemalignFn realMemalign, realAlignedAlloc;
PosixMemalignFn realPosixMemalign;
bool ready, resolving;

alignas(16) unsigned char bootstrap[64 * 1024];
size_t bootstrapUsed;

std::atomic<uint64_t> calls{0};
std::atomic<int64_t> live{0};
std::atomic<uint64_t> failAt{0};
std::atomic<bool> fired{false};

void Resolve() {
    if (ready || resolving) return;
    resolving = true;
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

void* Bootstrap(size_t n) {
    n = (n + 15) & ~size_t{15};
    if (bootstrapUsed + n > sizeof bootstrap) return nullptr;
    void* p = bootstrap + bootstrapUsed;
    bootstrapUsed += n;
    return p;
}

bool IsBootstrap(const void* p) {
    return p >= static_cast<const void*>(bootstrap) && p < static_cast<const void*>(bootstrap + sizeof bootstrap);
}

// One allocation call: true when it is the one that must fail. The simulated kernel's allocations
// stand for kernel memory and are neither counted nor failed.
bool Failing() {
    if (sim::KernelDepth() != 0) return false;
    const uint64_t n = calls.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t at = failAt.load(std::memory_order_relaxed);
    if (at != 0 && n == at) {
        fired.store(true, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void* Counted(void* p) {
    if (p) live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* NewBlock(size_t n, bool nothrow) {
    Resolve();
    void* p = Failing() ? nullptr : Counted(realMalloc(n ? n : 1));
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

void* NewAligned(size_t n, size_t align, bool nothrow) {
    Resolve();
    void* p = Failing() ? nullptr : Counted(realMemalign(align, n ? n : 1));
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

void Release(void* p) {
    if (!p || IsBootstrap(p)) return;
    Resolve();
    live.fetch_sub(1, std::memory_order_relaxed);
    realFree(p);
}

}  // namespace

namespace failhook {

uint64_t Calls() { return calls.load(); }
int64_t Live() { return live.load(); }
void Restart() {
    failAt = 0;
    fired = false;
    calls = 0;
    live = 0;
}
void FailNth(uint64_t n) {
    fired = false;
    failAt = n ? calls.load() + n : 0;
}
bool Fired() { return fired.load(); }

}  // namespace failhook

extern "C" {

void* malloc(size_t n) {
    Resolve();
    if (!ready) return Bootstrap(n);
    if (Failing()) {
        errno = ENOMEM;
        return nullptr;
    }
    return Counted(realMalloc(n));
}

void* calloc(size_t count, size_t size) {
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

void* realloc(void* p, size_t n) {
    Resolve();
    if (IsBootstrap(p)) {
        void* q = malloc(n);
        if (q) std::memcpy(q, p, n);
        return q;
    }
    if (Failing()) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!p) return Counted(realRealloc(nullptr, n));
    void* q = realRealloc(p, n);
    if (!q && n == 0) live.fetch_sub(1, std::memory_order_relaxed);  // freed
    return q;
}

void free(void* p) { Release(p); }

void* memalign(size_t align, size_t n) {
    Resolve();
    if (Failing()) {
        errno = ENOMEM;
        return nullptr;
    }
    return Counted(realMemalign(align, n));
}

void* aligned_alloc(size_t align, size_t n) {
    Resolve();
    if (Failing()) {
        errno = ENOMEM;
        return nullptr;
    }
    return Counted(realAlignedAlloc(align, n));
}

int posix_memalign(void** out, size_t align, size_t n) {
    Resolve();
    if (Failing()) return ENOMEM;
    const int r = realPosixMemalign(out, align, n);
    if (r == 0) live.fetch_add(1, std::memory_order_relaxed);
    return r;
}

}  // extern "C"

void* operator new(size_t n) { return NewBlock(n, false); }
void* operator new[](size_t n) { return NewBlock(n, false); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return NewBlock(n, true); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return NewBlock(n, true); }
void* operator new(size_t n, std::align_val_t a) { return NewAligned(n, static_cast<size_t>(a), false); }
void* operator new[](size_t n, std::align_val_t a) { return NewAligned(n, static_cast<size_t>(a), false); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return NewAligned(n, static_cast<size_t>(a), true);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return NewAligned(n, static_cast<size_t>(a), true);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Release(p); }
