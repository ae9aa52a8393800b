/*
 * Fills the memory record from the machine's physical size alone; the other figures are fixed
 * fractions, multiples or constants. With 4096 MB, 2048 MB is reported available and the page file
 * is 8192 MB.
 */
#include "platform/memory_status.h"

#include <cstring>

#include "platform/machine.h"

namespace plat {

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) return FALSE;
    const uint64_t total = GetMachine().physicalMemoryBytes;
    // Clearing starts after dwLength, so the caller's size survives and the fields not set below
    // read 0.
    std::memset(reinterpret_cast<char*>(status) + sizeof status->dwLength, 0, sizeof *status - sizeof status->dwLength);
    status->ullTotalPhys = total;
    status->ullAvailPhys = total / 2;
    status->ullTotalPageFile = total * 2;
    status->ullAvailPageFile = total;
    status->ullTotalVirtual = 2ull << 30;  // a 32-bit process's user address space
    status->ullAvailVirtual = 1ull << 30;
    return TRUE;
}

}  // namespace plat
