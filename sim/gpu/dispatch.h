// Runs a compute dispatch that the command processor records, from the context's registers and
// GPU memory, as the hardware would find it.
#ifndef KIV_SIM_GPU_DISPATCH_H
#define KIV_SIM_GPU_DISPATCH_H

#include <cstdint>
#include <string>

#include "sc/emit/isa_fields.h"
#include "sim/driver_state.h"
#include "sim/gpu/shader_core.h"

namespace sim::gpu {

// The instruction-set variant of a chip family with unified shader units; null for others.
const IsaFieldTable* FieldsForChipFamily(uint32_t family);

// Shared by the runners of dispatches and draws.
struct GpuCode {
    uint64_t start;  // byte address of the program
};
const uint32_t* ReadGpuCode(void* user, uint32_t offset, uint32_t dwords);  // user: a GpuCode
bool WriteGpu(void* user, uint64_t address, const void* data, uint32_t bytes);
bool ReadGpu(void* user, uint64_t address, void* data, uint32_t bytes);
// The instruction-set variant of the context's adapter; null when it has no unified units.
const IsaFieldTable* FieldsForContext(const SimContext& c);
// `count` consecutive registers from `first` when one register file holds them all; else null.
const uint32_t* ContextRegisters(SimContext& c, uint32_t first, uint32_t count);

// For tests: every recorded compute dispatch from now on hands each thread's registers to `hook`
// (with `user`) at the thread's end; null removes it.
void SetDispatchThreadEndHook(ThreadEndHook hook, void* user);

// False with *why when the program cannot run to its end.
bool RunRecordedDispatch(SimContext& c, uint32_t threadsPerGroup, uint32_t groups, std::string* why);

}  // namespace sim::gpu

#endif
