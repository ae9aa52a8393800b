// A failing-allocation hook for this suite's executable: the C heap entry points and the global
// operator new are replaced here, count every allocation call and can make one of them fail.
// Counting is always on; nothing fails until a test asks. Allocations are counted in three
// domains: the process heap as the runtime uses it, the simulated kernel's entry points (kernel
// memory), and the simulated GPU's thread (the memory the engines work in); a failure is armed in
// one domain. Not thread-safe beyond the counters (the suite's paths call the C interface from one
// thread).
#pragma once

#include <cstdint>

namespace failhook {

enum class Domain { Process, KernelEntry, GpuThread };

// Allocation calls (malloc, calloc, realloc, the aligned forms, every operator new) of a domain
// since the last Restart, failed ones included.
uint64_t Calls(Domain d = Domain::Process);
// Blocks handed out and not yet freed since the last Restart (frees of older blocks count too, so
// only the difference over a stretch that starts and ends in the same state means anything).
int64_t Live();
// Counters back to 0 and no failure armed.
void Restart();
// The nth allocation call of the domain from now (1 = the next) fails: null, or std::bad_alloc
// from a throwing operator new. 0 disarms.
void FailNth(uint64_t n, Domain d = Domain::Process);
// Whether an armed failure has been given out.
bool Fired();

}  // namespace failhook
