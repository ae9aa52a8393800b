// The simulated command processor: walks a submitted PM4 stream on one GPU and carries out what
// changes memory or state. Register writes (SET packets of every category, type-0 writes, loads
// from memory) go to the kernel context's register file; memory writes, end-of-pipe and event
// writes, dword copies, CP_DMA copies, semaphores and waits act on GPU memory; PM4_PRED_EXEC
// skips what is not meant for this GPU; draws are recorded with the registers they read.
//
// A wait that is not met leaves the item at the wait's packet (blocked) to be tried again; a
// packet it does not know or cannot carry out is reported and ends the walk. The walk allocates
// nothing per packet.
#ifndef KIV_SIM_COMMAND_PROCESSOR_H
#define KIV_SIM_COMMAND_PROCESSOR_H

#include "sim/engine.h"

namespace sim {

// Runs the queued submission of `item` from its position on the context's GPU.
EngineRun RunCommandProcessor(SimContext& c, QueueItem& item);

}  // namespace sim

#endif
