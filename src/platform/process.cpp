/*
 * Passes the host's getpid through, with no machine record lookup.
 */
#include "platform/process.h"

#include <unistd.h>

namespace plat {

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

}  // namespace plat
