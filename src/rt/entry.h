// The library's entry point. A library constructor delivers the process-attach notification.
#ifndef KIV_RT_ENTRY_H
#define KIV_RT_ENTRY_H

#include <cstdint>

#include "platform/types.h"

enum DllReason : uint32_t {
    DLL_PROCESS_DETACH = 0,
    DLL_PROCESS_ATTACH = 1,
    DLL_THREAD_ATTACH = 2,
    DLL_THREAD_DETACH = 3,
};

// Process attach identifies the processor; every other notification does nothing. Always TRUE.
plat::BOOL DllMain(plat::HMODULE module, uint32_t reason, void* reserved);

#endif
