// Physical-memory status (kernel32), answered from the machine record.
#ifndef KIV_PLATFORM_MEMORY_STATUS_H
#define KIV_PLATFORM_MEMORY_STATUS_H

#include <cstdint>

#include "platform/types.h"

namespace plat {

struct MEMORYSTATUSEX {
    DWORD dwLength;  // the caller sets it to the record's size
    DWORD dwMemoryLoad;
    uint64_t ullTotalPhys;
    uint64_t ullAvailPhys;
    uint64_t ullTotalPageFile;
    uint64_t ullAvailPageFile;
    uint64_t ullTotalVirtual;
    uint64_t ullAvailVirtual;
    uint64_t ullAvailExtendedVirtual;
};

// FALSE for a null record or a wrong dwLength.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

}  // namespace plat

#endif
