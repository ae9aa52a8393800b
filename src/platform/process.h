// Kernel services about the calling process.
#ifndef KIV_PLATFORM_PROCESS_H
#define KIV_PLATFORM_PROCESS_H

#include "platform/types.h"

namespace plat {

// The id of the calling process (the host's own).
DWORD GetCurrentProcessId();

}  // namespace plat

#endif
