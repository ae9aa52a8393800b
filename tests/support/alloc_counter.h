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

// Makes the nth heap allocation (malloc, calloc, realloc) from now fail while alive, to sweep the
// failure paths of a creation. Without the interposed allocator (sanitizer builds) nothing fails and
// supported() is false.
class AllocFailer {
public:
    explicit AllocFailer(size_t nth);
    ~AllocFailer();
    AllocFailer(const AllocFailer&) = delete;
    AllocFailer& operator=(const AllocFailer&) = delete;

    static bool supported();
    // Whether the failure was handed out.
    bool failed() const;
};
