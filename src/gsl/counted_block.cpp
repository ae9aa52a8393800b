#include "gsl/counted_block.h"

// The list is built by the hardware layer, which owns the knowledge of its record shapes.
void gslCountedBlockFree(HwlCounterBlock* blocks) { hwlCounterBlocksFree(blocks); }
