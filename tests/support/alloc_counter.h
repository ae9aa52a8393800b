// Counts heap allocations (malloc, calloc, realloc, operator new) made while a counter is alive, to show
// that a code path allocates nothing. Linking this tool into a test program routes its allocations
// through a counting hook: the sanitizers' allocation hook under AddressSanitizer, otherwise wrappers of
// the C library's allocator.
#pragma once

#include <cstddef>

class AllocCounter {
public:
    AllocCounter();
    ~AllocCounter();
    AllocCounter(const AllocCounter&) = delete;
    AllocCounter& operator=(const AllocCounter&) = delete;

    // Allocations since construction.
    size_t count() const;

private:
    size_t start_;
};
