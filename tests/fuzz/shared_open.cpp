// A shared resource made by another process arrives as its allocation records (292 bytes each, written
// by that process's driver): any contents must open or be refused, be queried and freed, and leave
// nothing open.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kmd/kmt_entries.h"
#include "kmd/os_adapter.h"
#include "kmd/os_allocation.h"
#include "kmd/os_table.h"
#include "platform/driver_private.h"
#include "platform/machine.h"
#include "sim/driver.h"

// Input: request type byte, record count byte (1-4), bytes per allocation (2 bytes, in KiB), then the
// records, cut into 292-byte pieces (the last may be short).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace ap = plat::alloc_private;
    if (size < 4 || size > 4 + 4 * ap::kSize) return 0;
    plat::Machine m;
    m.realSleep = false;
    plat::SetMachine(m);
    sim::Reset();
    osInit();
    uint32_t chip = 0;
    GslAdapterInfo gsl{};
    OsAdapterInfo info{};
    OsContext* c = osOpenAdapter(nullptr, &chip, &gsl, &info);
    if (!c) __builtin_trap();  // the default machine always opens
    const uint32_t baseline = sim::AllocationCount();

    const uint32_t type = data[0] % 16;
    const uint32_t count = 1 + data[1] % 4;
    const uint32_t bytes = (1u + (data[2] | (data[3] << 8)) % 4096) * 1024;
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 0; i < count; ++i) {
        size_t start = 4 + i * ap::kSize;
        size_t end = start + ap::kSize < size ? start + ap::kSize : size;
        records.emplace_back(data + (start < size ? start : size), data + end);
    }
    const plat::D3DKMT_HANDLE share = sim::CreateSharedResource(records, bytes);
    OsOpenRequest req{type, {}, share, 0};
    if (OsAllocation* a = osOpenAllocation(c, &req)) {
        OsAllocationDesc desc{};
        osGetAllocationInfo(c, a, &desc);
        if (desc.allocation != a) __builtin_trap();
        osFreeAllocation(c, a);
    }
    if (sim::AllocationCount() != baseline || sim::ResourceCount() != 0) __builtin_trap();
    osCloseAdapter(c);
    osShutdown();
    if (sim::AllocationCount() != 0 || sim::DeviceCount() != 0) __builtin_trap();
    return 0;
}
