// The simulated driver's records, shared by its source files.
#ifndef KIV_SIM_DRIVER_STATE_H
#define KIV_SIM_DRIVER_STATE_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/driver.h"

namespace sim {

struct SimAdapter {
    plat::D3DKMT_HANDLE handle;
    uint32_t machineIndex;  // index into the machine record's adapters
};

struct SimDevice {
    plat::D3DKMT_HANDLE handle;
    plat::D3DKMT_HANDLE adapter;
    uint32_t machineIndex;
    uint32_t ownerFlags;
    uint32_t ownerState;
    uint32_t multiGpuMode;
};

struct SimAllocation {
    plat::D3DKMT_HANDLE handle;
    plat::D3DKMT_HANDLE device;
    plat::D3DKMT_HANDLE resource;  // 0 unless opened as part of a shared resource
    uint8_t* memory;
    bool ownsMemory;               // false over caller memory
    uint64_t size;
    uint64_t gpuAddress;
    uint32_t lockCount;
    uint32_t priority;
    bool primary;
    uint32_t sourceId;
    std::vector<uint8_t> privateData;
};

struct SimResource {
    plat::D3DKMT_HANDLE handle;
    plat::D3DKMT_HANDLE device;
    std::vector<plat::D3DKMT_HANDLE> allocations;
};

struct SharedResource {
    plat::D3DKMT_HANDLE shareHandle;
    uint32_t bytes;
    std::vector<std::vector<uint8_t>> records;
};

struct SimRegion {
    uint32_t id;
    uint64_t gpuAddress;
    uint32_t bytes;
};

struct EntryFailure {
    bool active;
    plat::NTSTATUS status;
    uint32_t skip;
};

struct DriverState {
    uint32_t nextHandle = 0x40000001;
    uint64_t nextGpuAddress = 0x00100000;
    uint32_t nextRegionId = 1;
    std::vector<SimAdapter> adapters;
    std::vector<SimDevice> devices;
    std::vector<SimAllocation> allocations;
    std::vector<SimResource> resources;
    std::vector<SharedResource> shared;
    std::vector<SimRegion> regions;
    std::vector<EscapeEntry> escapes;

    uint32_t calls = 0;
    uint32_t callsOf[plat::KMT_ENTRY_COUNT] = {};
    std::vector<plat::KmtEntryIndex> callLog;
    uint32_t failNth = 0;
    plat::NTSTATUS failNthStatus = 0;
    EntryFailure entryFailures[plat::KMT_ENTRY_COUNT] = {};
    EscapeHook escapeHook = nullptr;
    void* escapeHookUser = nullptr;
};

extern DriverState gState;
// Held by every entry point for its whole call (re-entrant: an escape hook may call back in), so
// the runtime's threads meet one consistent driver.
extern std::recursive_mutex gDriverLock;

// Counts the call and applies the failure knobs; false with the status to answer when it fails.
bool EnterEntry(plat::KmtEntryIndex entry, plat::NTSTATUS* failure);
SimAdapter* FindAdapter(plat::D3DKMT_HANDLE h);
SimDevice* FindDeviceRecord(plat::D3DKMT_HANDLE h);
uint64_t PlaceGpuRange(uint64_t bytes, uint64_t alignment);

}  // namespace sim

#endif
