// A failing-allocation hook for this suite's executable: the C heap entry points and the global
// operator new are replaced here, count every allocation call and can make one of them fail.
// Counting is always on; nothing fails until a test asks. Allocations inside the simulated kernel's
// entry points and on the simulated GPU's thread stand for kernel memory and GPU work: they are
// neither counted nor failed (the kernel-call sweep
// makes the kernel run short). Not thread-safe beyond the counters
// (the suite's paths call the C interface from one thread).
#pragma once

#include <cstdint>

namespace failhook {

// Allocation calls (malloc, calloc, realloc, the aligned forms, every operator new) since the last
// Restart, failed ones included.
uint64_t Calls();
// Blocks handed out and not yet freed since the last Restart (frees of older blocks count too, so
// only the difference over a stretch that starts and ends in the same state means anything).
int64_t Live();
// Counters back to 0 and no failure armed.
void Restart();
// The nth allocation call from now (1 = the next) fails: null, or std::bad_alloc from a throwing
// operator new. 0 disarms.
void FailNth(uint64_t n);
// Whether an armed failure has been given out.
bool Fired();

}  // namespace failhook
