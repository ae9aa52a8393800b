// The simulated graphics kernel behind the D3DKMT entry points, and the two libraries that hand them
// out: the GPU maker's kernel-thunk library and gdi32. Both resolve names through one table, so an
// entry point implemented here is what either library returns.
#ifndef KIV_SIM_KMT_H
#define KIV_SIM_KMT_H

#include "platform/d3dkmt.h"
#include "platform/types.h"

namespace sim {

// The entry point for a D3DKMT name; null for a name that is not one of the 51. Entry points the
// simulation does not carry out yet answer STATUS_NOT_IMPLEMENTED.
plat::KmtEntryPoint FindEntryPoint(const char* name);

// True when the simulation carries out the named entry point.
bool IsImplemented(const char* name);

// The maker library's lookup export.
plat::FARPROC GetD3DKMTProcAddress(plat::HMODULE library, const char* name);

// Depth of kernel entry points running on this thread (0 outside the simulated kernel). What the
// simulated kernel allocates stands for kernel memory, not the process heap: an entry point short
// of it answers STATUS_NO_MEMORY and changes nothing, and a test tool that fails allocations counts
// these apart from the runtime's.
uint32_t KernelDepth();
// The calling thread runs kernel work for the rest of its life (the simulated GPU's thread): its
// KernelDepth is never 0 from now on.
void MarkKernelThread();
// True on a thread marked so (the simulated GPU's).
bool IsKernelThread();

// Registers "yozgktxx.dll" and "gdi32.dll" as built-in modules; runs once at start-up and may be
// called again (it then changes nothing).
void RegisterModules();

}  // namespace sim

#endif
