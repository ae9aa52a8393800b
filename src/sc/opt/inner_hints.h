// Hints one inner optimisation step leaves the next one: a bit of the flow graph's flags that
// holds only until the step after the one that set it (the inner sequence clears it after every
// step).
#pragma once

#include <cstdint>

// Set by the trivial-phi clean-up when the program it walked holds no load and at most one store,
// that store not reading itself: memory chain shortening then finds nothing to shorten.
constexpr uint32_t CFG_NO_MEMORY_CHAINS = 0x200;
