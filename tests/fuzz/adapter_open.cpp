// The adapter's private information and its DriverDesc value come from the driver and the registry:
// any contents must open (or refuse to open) the adapter without reading or writing out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kmd/kmt_entries.h"
#include "kmd/os_adapter.h"
#include "kmd/os_allocation.h"
#include "kmd/os_table.h"
#include "platform/driver_private.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "sim/driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace ap = plat::adapter_private;
    plat::Machine m;
    plat::MachineAdapter& a = m.adapters[0];
    // Byte 0 chooses whether the input also replaces the driver-key path.
    const bool keepPath = size > 0 && (data[0] & 1) == 0;
    for (uint32_t off = 0; off < ap::kSize && off + 4 <= size; off += 4) {
        if (keepPath && off >= ap::kPath && off < ap::kPathEnd) continue;
        uint32_t v;
        std::memcpy(&v, data + off, 4);
        a.privateWords.push_back({off, v});
    }
    if (size > ap::kSize) {
        const uint8_t* desc = data + ap::kSize;
        m.registryValues.push_back({a.driverKey, "DriverDesc", (desc[0] & 1) ? plat::REG_BINARY : plat::REG_SZ,
                                    std::vector<uint8_t>(desc + 1, data + size)});
    }
    m.physicalMemoryBytes = 512ull << 20;
    plat::SetMachine(m);
    sim::Reset();
    osInit();
    uint32_t chip = 0;
    GslAdapterInfo gsl{};
    OsAdapterInfo info{};
    OsContext* c = osOpenAdapter(nullptr, &chip, &gsl, &info);
    if (c) {
        if (std::memchr(gsl.adapterName, 0, sizeof gsl.adapterName) == nullptr) __builtin_trap();
        if (info.gpuCount < 1 || info.gpuCount > kOsMaxGpus) __builtin_trap();
        const uint32_t domains[] = {1};
        OsAllocation* x = osCreateAllocation(c, domains, 1, 4096, 0, 0, 0, 0, nullptr, 0, 0);
        osFreeAllocation(c, x);
        osCloseAdapter(c);
    }
    osShutdown();
    if (sim::AllocationCount() != 0 || sim::DeviceCount() != 0) __builtin_trap();
    return 0;
}
