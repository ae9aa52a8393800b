// The simulated driver's records, shared by its source files.
#ifndef KIV_SIM_DRIVER_STATE_H
#define KIV_SIM_DRIVER_STATE_H

#include <cstdint>
#include <deque>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sim/driver.h"

namespace sim {

struct SimAdapter {
    plat::D3DKMT_HANDLE handle;
    uint32_t machineIndex;  // index into the machine record's adapters
};

// Fences of the latest submissions whose work met an engine error, per device: what the
// execution state answers for a fence. Older faults drop out, as the runtime asks only after work
// that is still in its event rings.
constexpr uint32_t kFaultedFenceRing = 256;

struct SimDevice {
    plat::D3DKMT_HANDLE handle;
    plat::D3DKMT_HANDLE adapter;
    uint32_t machineIndex;
    uint32_t ownerFlags;
    uint32_t ownerState;
    uint32_t multiGpuMode;
    uint32_t faultedFences[kFaultedFenceRing];
    uint32_t faults;  // faulted submissions so far; the ring holds the last kFaultedFenceRing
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

// A submission's work while an engine has it queued: the stream as the engines run it and the
// fences its completion writes. Freed when no queue holds it any more.
struct Work {
    std::vector<uint32_t> patched;
    std::vector<FenceWrite> fences;
    uint32_t flags;
    plat::D3DKMT_HANDLE context;  // the submitting context
    size_t record;                // index into the submission records; SIZE_MAX when not recorded
    uint32_t queued;              // queue items that still run it
    bool faulted;                 // an engine met an error in it
};

// A queued item of a context: run a submission on the context's GPU, or wait for / signal a
// synchronisation object. Items run in order; a wait that is not met holds the rest back.
struct QueueItem {
    enum Kind { kRun, kWait, kSignal } kind;
    size_t submission;             // kRun: the work's number (see WorkOf)
    uint32_t position;             // kRun: dword to go on from
    bool passWait;                 // kRun: the wait at `position` was found deadlocked
    plat::D3DKMT_HANDLE object;    // kWait, kSignal
    uint64_t sequence;             // the order in which items of every context were queued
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
    bool stalled;  // Schedule: its front item could not move since anything last moved
    bool closing;  // being destroyed: the GPU thread leaves its work where it is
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
    // Work number n is (*work)[n - workBase]; done work leaves from the front. Made with the first
    // submission: a deque takes memory as it is made, and this state is made as the library loads.
    std::optional<std::deque<Work>> work;
    size_t workBase = 0;
    uint64_t nextSequence = 0;
    std::vector<Submission> submissions;  // records
    std::vector<SimAllocation*> renderAllocations;  // Render's scratch: the allocation-list entries' records
    std::vector<std::vector<uint32_t>> spareWords;  // word storage of retired work, for Render to reuse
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
// Word buffers of retired work kept for reuse; beyond this many they are freed with their work.
constexpr size_t kSpareWordBuffers = 8;
// Where the simulated GPU's thread is, all under the driver lock.
struct GpuThreadState {
    bool started = false;           // the thread runs (else work runs on the submitting thread)
    bool quit = false;              // the thread is to end
    bool kicked = false;            // work may have become runnable since the thread last looked
    bool busy = false;              // the thread is running queues
    SimContext* running = nullptr;  // the context whose queue it is running
};
extern GpuThreadState gGpu;
// Records are kept for tests (see KeepRecords).
extern bool gKeepRecords;
// Held by every entry point for its whole call (re-entrant: an escape hook may call back in), so
// the runtime's threads meet one consistent driver; held by the GPU thread while it runs work,
// which it hands over between packets and wavefronts whenever a host thread waits for it.
extern std::recursive_mutex gDriverLock;
extern std::atomic<uint32_t> gHostWaiting;
// How many times this thread holds the driver lock as a host.
extern thread_local uint32_t tHostLockDepth;

// The driver lock as a host thread takes it: announced, so the GPU thread lets go at its next
// yield point instead of running on.
class HostLock {
public:
    HostLock() {
        gHostWaiting.fetch_add(1);
        gDriverLock.lock();
        gHostWaiting.fetch_sub(1);
        ++tHostLockDepth;
    }
    ~HostLock() {
        --tHostLockDepth;
        gDriverLock.unlock();
    }
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;
};

// Opens an entry point: takes the driver lock for the call, counts it and applies the knobs.
#define SIM_ENTER(entry)                                       \
    HostLock guard_;                                           \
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
// `work` is the number of the work the error was met in (the work counts as faulted), or SIZE_MAX.
void ReportError(size_t work, uint32_t gpu, uint32_t dword, const std::string& message);
Work& WorkOf(size_t number);
// A queue item of the work is gone (run, or dropped with its context).
void ReleaseWork(size_t number);
// Queued work may have become runnable: the GPU thread looks at the queues (started first when it
// is not running; without a thread the queues run here, on the calling thread).
void Kick();
// Runs every context's queue as far as it goes (nothing while completion is held); on the GPU thread.
void Schedule();
// On the GPU thread with the driver lock held: hands the lock to a host thread waiting for it and
// takes it back. False when the work being run is to stop where it is (its context goes, or the
// driver is reset). Anywhere else it only answers true.
bool GpuYield();
// With the driver lock held once by a host thread: waits until the GPU thread has nothing it can
// run (work held back or blocked on a wait may remain). Held more than once, it does not wait.
void WaitGpuIdle();
// Ends the GPU thread (the work it runs is abandoned) and waits for it; without the driver lock.
void StopGpuThread();
// True while any context has queued work.
bool AnyPending();
// Frees the retiring allocations once no context has queued work.
void ReleaseRetired();
void ReleaseRegions();

}  // namespace sim

#endif
