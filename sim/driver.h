// The simulated kernel-mode driver and graphics kernel behind the D3DKMT entry points: adapters
// opened from device contexts of the machine record, devices, allocations in host memory (each with
// a GPU address), locks, shared resources and the driver's private escape requests, with a register
// file and answers the machine record presets.
//
// State is per process (a plain global); Reset forgets every object and knob. Entry points are
// serialised by one lock, as calls into a kernel are atomic to the caller. Tests observe it
// through the counts and logs below and steer it with the knobs (failing the Nth call, failing an
// entry point, rewriting an escape's answer). Later additions (contexts, synchronisation objects,
// the command processor behind Render) hang off the same device records.
#ifndef KIV_SIM_DRIVER_H
#define KIV_SIM_DRIVER_H

#include <cstdint>
#include <vector>

#include "platform/d3dkmt.h"
#include "platform/d3dkmt_args.h"
#include "platform/types.h"

namespace sim {

// Every entry point the simulation carries out.
plat::NTSTATUS OpenAdapterFromHdc(void* args);
plat::NTSTATUS CloseAdapter(void* args);
plat::NTSTATUS QueryAdapterInfo(void* args);
plat::NTSTATUS CreateDevice(void* args);
plat::NTSTATUS DestroyDevice(void* args);
plat::NTSTATUS CreateAllocation(void* args);
plat::NTSTATUS DestroyAllocation(void* args);
plat::NTSTATUS SetAllocationPriority(void* args);
plat::NTSTATUS Lock(void* args);
plat::NTSTATUS Unlock(void* args);
plat::NTSTATUS QueryResourceInfo(void* args);
plat::NTSTATUS OpenResource(void* args);
plat::NTSTATUS Escape(void* args);

// Forgets every adapter, device, allocation, resource, region, log and knob; frees host memory.
void Reset();

// --- Knobs --------------------------------------------------------------------------------------
// The Nth entry-point call from now (1 = the next one) fails with `status`; 0 turns it off.
void FailNthCall(uint32_t n, plat::NTSTATUS status = plat::STATUS_NO_MEMORY);
// Calls of one entry point fail with `status` after `skip` more have succeeded, until cleared.
void FailEntry(plat::KmtEntryIndex entry, plat::NTSTATUS status, uint32_t skip = 0);
void ClearEntryFailures();
// Runs after the driver answered an escape (and only when it accepted it), with the record as
// it goes back; a test may rewrite the answer.
using EscapeHook = void (*)(plat::D3DKMT_ESCAPE* args, void* user);
void SetEscapeHook(EscapeHook hook, void* user);

// --- Observations -------------------------------------------------------------------------------
// Entry-point calls since the last Reset (every call, failed ones included).
uint32_t CallCount();
uint32_t CallCountOf(plat::KmtEntryIndex entry);
// The entry points in call order.
const std::vector<plat::KmtEntryIndex>& CallLog();

uint32_t OpenAdapterCount();
uint32_t DeviceCount();
uint32_t AllocationCount();  // resources' allocations included
uint32_t ResourceCount();
uint32_t RegionCount();

struct AllocationView {
    bool found;
    plat::D3DKMT_HANDLE device;
    uint64_t size;
    uint64_t gpuAddress;
    uint32_t lockCount;
    uint32_t priority;
    bool primary;
    uint32_t sourceId;
    bool overCallerMemory;
    void* cpuAddress;
    std::vector<uint8_t> privateData;  // as handed in
};
AllocationView FindAllocation(plat::D3DKMT_HANDLE handle);
// The allocation whose GPU range holds `gpuAddress`; handle 0 when none does.
plat::D3DKMT_HANDLE AllocationAtGpuAddress(uint64_t gpuAddress);

// One escape as the driver received it: the call's fields and the request record as sent.
struct EscapeEntry {
    plat::D3DKMT_HANDLE adapter;
    plat::D3DKMT_HANDLE device;
    uint32_t type;
    uint32_t flags;
    plat::D3DKMT_HANDLE context;
    std::vector<uint8_t> request;  // the record before the driver answered
    std::vector<uint8_t> answer;   // the record as it went back
};
const std::vector<EscapeEntry>& EscapeLog();

// Driver-side state of an open device, as the escapes set it.
struct DeviceView {
    bool found;
    uint32_t ownerFlags;      // last owner-flags request
    uint32_t ownerState;      // last owner-state request
    uint32_t multiGpuMode;    // last multi-GPU mode request
};
DeviceView FindDevice(plat::D3DKMT_HANDLE device);

// A shared resource made by another device: one allocation per private record (each of the
// 292-byte form), of `bytes` each. Answers the global share handle.
plat::D3DKMT_HANDLE CreateSharedResource(const std::vector<std::vector<uint8_t>>& allocationRecords,
                                         uint32_t bytesPerAllocation);

}  // namespace sim

#endif
