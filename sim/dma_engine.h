// The simulated DMA engine: walks a submitted DMA-engine stream and carries out writes, linear
// copies, fences and semaphores on GPU memory. Copy packets come in the narrow layout (high
// address bytes packed in one dword) or the wide one (a high dword per address), by chip family;
// tiled copies go element by element through the layer's own surface addressing.
// A semaphore wait that is not met blocks the item; anything else it cannot carry out is
// reported and ends the walk.
#ifndef KIV_SIM_DMA_ENGINE_H
#define KIV_SIM_DMA_ENGINE_H

#include "sim/engine.h"

namespace sim {

EngineRun RunDmaEngine(SimContext& c, QueueItem& item);

}  // namespace sim

#endif
