// Runs a compute dispatch that the command processor records, from the context's registers and
// GPU memory, as the hardware would find it.
#ifndef KIV_SIM_GPU_DISPATCH_H
#define KIV_SIM_GPU_DISPATCH_H

#include <cstdint>
#include <string>

#include "sc/emit/isa_fields.h"
#include "sim/driver_state.h"

namespace sim::gpu {

// The instruction-set variant of a chip family with unified shader units; null for others.
const IsaFieldTable* FieldsForChipFamily(uint32_t family);

// False with *why when the program cannot run to its end.
bool RunRecordedDispatch(SimContext& c, uint32_t threadsPerGroup, uint32_t groups, std::string* why);

}  // namespace sim::gpu

#endif
