#include "support/alloc_counter.h"

#include <atomic>
#include <cassert>
#include <cstddef>

namespace {

std::atomic<size_t> g_allocations{0};
std::atomic<int> g_active{0};
std::atomic<size_t> g_failCountdown{0};  // 0: off; else the allocations left until the failing one
std::atomic<bool> g_failed{false};

void noteAllocation() {
    if (g_active.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)

// The sanitizer runtime owns malloc here; it calls these hooks for every allocation and free.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {
void onMalloc(const volatile void*, size_t) { noteAllocation(); }
void onFree(const volatile void*) {}
const bool g_hooked = [] { return __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0; }();
}  // namespace

#else

// Interpose the allocation entry points of the C library; free stays the library's, which matches.
namespace {
// True when this allocation is the one to fail.
bool failThisOne() {
    size_t left = g_failCountdown.load(std::memory_order_relaxed);
    if (left == 0) return false;
    g_failCountdown.store(left - 1, std::memory_order_relaxed);
    if (left != 1) return false;
    g_failed.store(true, std::memory_order_relaxed);
    return true;
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t n) noexcept {
    noteAllocation();
    return failThisOne() ? nullptr : __libc_malloc(n);
}
void* calloc(size_t n, size_t size) noexcept {
    noteAllocation();
    return failThisOne() ? nullptr : __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) noexcept {
    noteAllocation();
    return failThisOne() ? nullptr : __libc_realloc(p, n);
}
}

namespace {
const bool g_hooked = true;
}  // namespace

#define KIV_ALLOC_CAN_FAIL 1

#endif

AllocCounter::AllocCounter() : start_(g_allocations.load()) {
    assert(g_hooked && "allocation hook installed");
    g_active.fetch_add(1);
}

AllocCounter::~AllocCounter() { g_active.fetch_sub(1); }

size_t AllocCounter::count() const { return g_allocations.load() - start_; }

AllocFailer::AllocFailer(size_t nth) {
    g_failed.store(false);
    g_failCountdown.store(nth);
}
AllocFailer::~AllocFailer() { g_failCountdown.store(0); }
bool AllocFailer::failed() const { return g_failed.load(); }
bool AllocFailer::supported() {
#if defined(KIV_ALLOC_CAN_FAIL)
    return true;
#else
    return false;
#endif
}
