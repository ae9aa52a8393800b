#include "support/alloc_counter.h"

#include <atomic>
#include <cassert>
#include <cstddef>

namespace {

std::atomic<size_t> g_allocations{0};
std::atomic<int> g_active{0};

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
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t n) noexcept {
    noteAllocation();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) noexcept {
    noteAllocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) noexcept {
    noteAllocation();
    return __libc_realloc(p, n);
}
}

namespace {
const bool g_hooked = true;
}  // namespace

#endif

AllocCounter::AllocCounter() : start_(g_allocations.load()) {
    assert(g_hooked && "allocation hook installed");
    g_active.fetch_add(1);
}

AllocCounter::~AllocCounter() { g_active.fetch_sub(1); }

size_t AllocCounter::count() const { return g_allocations.load() - start_; }
