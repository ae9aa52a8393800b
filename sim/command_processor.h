// The simulated command processor: walks a submitted PM4 stream on one GPU and carries out what
// changes memory or state. Register writes (SET packets of every category, type-0 writes, loads
// from memory) go to the kernel context's register file; memory writes, end-of-pipe and event
// writes, dword copies, CP_DMA copies, semaphores and waits act on GPU memory; PM4_PRED_EXEC
// skips what is not meant for this GPU; draws are recorded with the registers they read and run on
// the simulated GPU.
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

// The same for a context of an OBEL-class adapter. Type-0 writes go to its 8192 registers; it
// carries out NOPs, the per-GPU predicate, the 2D-engine copy between linear surfaces, the value
// write (a write of 0x1CD stores the value at the address in 0x1CC), the occlusion counters (0x13D6
// clears them, every draw adds the samples per draw to each channel, a write of address A to 0x13D7
// makes the channels selected by 0x10B2 or 0x12FA, whichever was written last, store their count at
// A) and records the draws 0x34 and 0x36 (the latter with its index-buffer packet 0x33). Tiled
// copies, the wait 0x23 and the fills 0x32, 0x37 and 0x38 are reported as not simulated.
EngineRun RunObelCommandProcessor(SimContext& c, QueueItem& item);

}  // namespace sim

#endif
