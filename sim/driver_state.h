// The simulated driver's records, shared by its source files.
#ifndef KIV_SIM_DRIVER_STATE_H
#define KIV_SIM_DRIVER_STATE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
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
    uint8_t* memory = nullptr;  // owned: a shared surface's bytes, which every open shows
};

struct SimRegion {
    uint32_t id;
    uint64_t gpuAddress;
    uint32_t bytes;
    uint8_t* memory;  // owned: the engines reach regions like allocations
};

// One kernel context's register file: every category of the PM4 register table, and the
// registers below 0x2000 that only type-0 packets reach.
constexpr uint32_t kLowRegisters = 0x2000;
struct RegisterFile {
    std::vector<uint32_t> words;  // the categories in table order, then the low registers
    // The word of a dword register number, or null for one no file holds.
    uint32_t* Find(uint32_t reg);
};

// The command processor's state between packets.
struct CpState {
    uint32_t indexType = 0;
    uint32_t instances = 1;
    uint64_t indexBase = 0;
};

// A queued item of a context: run a submission on the context's GPU, or wait for / signal a
// synchronisation object. Items run in order; a wait that is not met holds the rest back.
struct QueueItem {
    enum Kind { kRun, kWait, kSignal } kind;
    size_t submission;             // kRun
    uint32_t position;             // kRun: dword to go on from
    bool passWait;                 // kRun: the wait at `position` was found deadlocked
    plat::D3DKMT_HANDLE object;    // kWait, kSignal
};

struct SimContext {
    plat::D3DKMT_HANDLE handle;
    plat::D3DKMT_HANDLE device;
    uint32_t node;
    uint32_t gpu;  // from the engine affinity
    bool obel;     // the adapter is OBEL-class: the command processor speaks that dialect
    bool dmaWide;  // the DMA engine's copy packets carry high address dwords
    std::vector<uint32_t> commandBuffer;
    std::vector<plat::D3DDDI_ALLOCATIONLIST> allocationList;
    std::vector<plat::D3DDDI_PATCHLOCATIONLIST> patchList;
    RegisterFile regs;
    CpState cp;
    uint64_t occlusion[8];  // per depth back end (OBEL-class: per memory channel, the first 4)
    uint32_t obelChannelSelect;  // OBEL-class: the channel-select register written last
    uint64_t statDraws;
    uint64_t statElements;
    std::deque<QueueItem> queue;
};

struct SimSyncObject {
    plat::D3DKMT_HANDLE handle;
    plat::D3DKMT_HANDLE device;
    uint32_t count;
    uint32_t maxCount;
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
    // Destroyed while submitted work was still queued: like a kernel, the memory stays behind the
    // work that may read or write it, and goes when no work is left (ReleaseRetired).
    std::vector<SimAllocation> retiring;
    std::vector<SimResource> resources;
    std::vector<SharedResource> shared;
    std::vector<uint8_t*> releasedSurfaces;  // shared surfaces' memory still shown by an allocation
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

    std::vector<std::unique_ptr<SimContext>> contexts;
    std::vector<SimSyncObject> syncObjects;
    std::vector<Submission> submissions;
    std::vector<CommandError> errors;
    std::vector<DrawRecord> draws;
    std::vector<uint32_t> drawSnapshots;  // per draw: the context registers, then the control constants
    uint32_t contextCommandBytes = 0x10000;
    uint32_t contextAllocationEntries = 256;
    uint32_t contextPatchEntries = 2048;
    bool hold = false;
    bool runDispatches = true;  // false: dispatches are recorded and not run
    bool runDraws = true;       // false: draws are recorded and not run
    uint64_t samplesPerDraw = 0;
    std::vector<std::pair<uint32_t, uint32_t>> counterRegisters;  // {register, value} a test set
    uint64_t clock = 0;           // timestamps of end-of-pipe writes
    uint32_t stuckYields = 0;
    size_t lastSpanAllocation = 0;  // where GpuSpan looks first     // yields seen with the engines stuck since the last progress
};

extern DriverState gState;
// Held by every entry point for its whole call (re-entrant: an escape hook may call back in), so
// the runtime's threads meet one consistent driver.
extern std::recursive_mutex gDriverLock;

// Opens an entry point: takes the driver lock for the call, counts it and applies the knobs.
#define SIM_ENTER(entry)                                       \
    std::lock_guard<std::recursive_mutex> guard_(gDriverLock); \
    do {                                                       \
        plat::NTSTATUS failure_ = 0;                           \
        if (!EnterEntry(entry, &failure_)) return failure_;    \
    } while (0)

// Counts the call and applies the failure knobs; false with the status to answer when it fails.
bool EnterEntry(plat::KmtEntryIndex entry, plat::NTSTATUS* failure);
SimAdapter* FindAdapter(plat::D3DKMT_HANDLE h);
SimDevice* FindDeviceRecord(plat::D3DKMT_HANDLE h);
uint64_t PlaceGpuRange(uint64_t bytes, uint64_t alignment);
// Host memory behind [gpuAddress, gpuAddress + bytes) when one allocation or region holds all of
// it; null otherwise.
uint8_t* GpuSpan(uint64_t gpuAddress, uint64_t bytes);
SimAllocation* FindAllocationRecord(plat::D3DKMT_HANDLE h);
SimContext* FindContext(plat::D3DKMT_HANDLE h);
void ReportError(size_t submission, uint32_t gpu, uint32_t dword, const std::string& message);
// Runs every context's queue as far as it goes (nothing while completion is held).
void Schedule();
// True while any context has queued work.
bool AnyPending();
// Frees the retiring allocations once no context has queued work.
void ReleaseRetired();
void ReleaseRegions();

}  // namespace sim

#endif
