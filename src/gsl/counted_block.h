// Release of the counted performance-counter block list of an adaptor's capability record.
#pragma once

#include "hwl/counter_block.h"

// Frees every block's event names and event array, the block names, then the array itself. Null is ignored.
void gslCountedBlockFree(HwlCounterBlock* blocks);
