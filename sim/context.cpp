// Kernel contexts, synchronisation objects and submission of the simulated graphics kernel: Render
// checks and patches a command buffer and queues it on the context (and its broadcast contexts);
// the scheduler runs every queue through its engine as far as waits allow.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "hwl/ixar/pm4.h"
#include "kmd/chip_type.h"
#include "platform/d3dkmt_display_args.h"
#include "platform/driver_private.h"
#include "platform/machine.h"
#include "platform/sync.h"
#include "sim/command_processor.h"
#include "sim/dma_engine.h"
#include "sim/driver.h"
#include "sim/driver_state.h"
#include "sim/kmt.h"

namespace sim {

using namespace plat;

namespace {

// Set on the simulated GPU's thread.
thread_local bool tOnGpuThread = false;

// The work the GPU thread runs is to stop where it is: its context closes, or the thread ends.
bool Abandoned() { return gGpu.quit || (gGpu.running && gGpu.running->closing); }

// Relocation kinds of the submission's own entries: a marker, and the fence of one GPU.
constexpr uint32_t kKindMarker = 0x1D;
constexpr uint32_t kKindFence = 0x4E;
constexpr uint32_t kFenceSlotBytes = 8;
constexpr uint32_t kKindDmaTiled = 0x56;
// Yields with the engines stuck, and no submission in between, after which a wait counts as one
// that nothing will meet.
constexpr uint32_t kDeadlockYields = 1000;
constexpr uint32_t kMaxListEntries = 1u << 16;

uint32_t SlotKind(const D3DDDI_PATCHLOCATIONLIST& p) { return p.SlotId >> 10 & 0x7F; }
uint32_t SlotIndex(const D3DDDI_PATCHLOCATIONLIST& p) { return p.SlotId & 0x1FF; }
bool HasHigh(const D3DDDI_PATCHLOCATIONLIST& p) { return (p.DriverId >> 11 & 1) != 0; }

// Kinds whose patched dword holds the low 32 bits of the allocation's address plus the entry's
// offset: the packets the engines carry out. The dwords of every other kind are left as the
// hardware layer wrote them: allocations never move here, so the address written is final.
bool PatchesByteAddress(uint32_t kind, uint32_t index) {
    switch (kind) {
    case 0x30:  // constant-buffer resource: the buffer's address in word 0
    case 0x3D:  // PM4_COPY_DW destination
    case 0x3F:  // end-of-pipe and event writes
    case 0x40:  // PM4_MEM_SEMAPHORE
    case 0x41:  // PM4_MEM_WRITE
    case 0x42:  // PM4_WAIT_REG_MEM
    case 0x52:  // DMA fence and semaphore
    case 0x54:  // DMA linear copy source
    case 0x55:  // DMA linear copy destination
    case 0x57:  // DMA tiled copy, linear side
        return true;
    case 0x04:  // CP_DMA source (index 4) and destination (5); index 0 is a display address
        return index == 4 || index == 5;
    default:
        return false;
    }
}

// Kinds whose patched dword is a register value in 256-byte units: colour, depth and auxiliary
// surface bases and the program code starts. The hardware layer writes the allocation's offset
// there (a kernel allocation's own address word is 0), so the allocation's address is added.
bool PatchesUnitAddress(uint32_t kind) {
    switch (kind) {
    case 0x01:  // colour target base
    case 0x03:  // depth base
    case 0x05:  // texture resource base (word 2)
    case 0x20:  // texture resource mip-chain base (word 3)
    case 0x5E:  // texture resource base of a combined descriptor (its only entry)
    case 0x21:  // compute program start
    case 0x23:  // vertex program start
    case 0x24:  // pixel program start
    case 0x25:  // fetch program start
    case 0x27:  // frame-buffer memory surface
    case 0x33:  // depth auxiliary surface
    case 0x36:  // colour target surface C
    case 0x37:  // colour target surface B
        return true;
    default:
        return false;
    }
}

// Kinds whose patched dword is a register value in 256-byte units while the entry's offset is in
// bytes: the constant-cache bases of the pixel and compute stages.
bool PatchesUnitAddressOfByteOffset(uint32_t kind) { return kind == 0x2A || kind == 0x2C; }

const MachineAdapter* MachineAdapterOfDevice(D3DKMT_HANDLE device) {
    SimDevice* d = FindDeviceRecord(device);
    const Machine& m = GetMachine();
    return d && d->machineIndex < m.adapters.size() ? &m.adapters[d->machineIndex] : nullptr;
}

SimSyncObject* FindSync(D3DKMT_HANDLE h) {
    for (SimSyncObject& s : gState.syncObjects)
        if (s.handle == h) return &s;
    return nullptr;
}

// Checks the lists of a render and builds its work: the words, patched, and the fences. False with
// a message when the kernel must refuse it.
bool BuildWork(SimContext& c, const D3DKMT_RENDER& r, Work* s, std::string* why) {
    const uint32_t words = r.CommandLength / 4;
    // The words go into storage that retired work gave back, when there is some: a submission then
    // costs the copy of its words and no allocation.
    if (!gState.spareWords.empty()) {
        s->patched.swap(gState.spareWords.back());
        gState.spareWords.pop_back();
    }
    s->patched.assign(c.commandBuffer.begin(), c.commandBuffer.begin() + words);
    const D3DDDI_PATCHLOCATIONLIST* patches = c.patchList.data();
    std::vector<SimAllocation*>& allocs = gState.renderAllocations;
    allocs.assign(r.AllocationCount, nullptr);
    for (uint32_t i = 1; i < r.AllocationCount; ++i) {
        SimAllocation* a = FindAllocationRecord(c.allocationList[i].hAllocation);
        if (!a || a->device != c.device) {
            *why = "allocation-list entry " + std::to_string(i) + " names no allocation of the device";
            return false;
        }
        allocs[i] = a;
    }
    for (uint32_t n = 0; n < r.PatchLocationCount; ++n) {
        const D3DDDI_PATCHLOCATIONLIST& p = patches[n];
        // The entry's name, made only for a refusal's message.
        auto which = [n] { return "patch entry " + std::to_string(n); };
        if (p.AllocationIndex >= r.AllocationCount) {
            *why = which() + " names allocation-list entry " + std::to_string(p.AllocationIndex) + " of " +
                   std::to_string(r.AllocationCount);
            return false;
        }
        const uint32_t kind = SlotKind(p);
        SimAllocation* a = allocs[p.AllocationIndex];
        if (kind == kKindMarker) continue;
        if (kind == kKindFence) {
            const uint32_t gpu = p.DriverId >> 1 & 0xF;
            if (!a || a->size < (gpu + 1) * kFenceSlotBytes) {
                *why = which() + " is a fence without a fence area for GPU " + std::to_string(gpu);
                return false;
            }
            s->fences.push_back(FenceWrite{a->handle, gpu, p.AllocationOffset});
            continue;
        }
        if (!a) continue;
        if (p.PatchOffset % 4 != 0 || p.PatchOffset / 4 >= words) {
            *why = which() + " patches offset " + HexText(p.PatchOffset) + " outside the " + std::to_string(r.CommandLength) +
                   "-byte buffer";
            return false;
        }
        // OBEL-class streams carry final addresses: their entries are checked, never applied.
        if (c.obel) continue;
        // The tiled side of a DMA tiled copy is addressed in 256-byte units, its offset already so.
        if (kind == kKindDmaTiled || PatchesUnitAddress(kind)) {
            s->patched[p.PatchOffset / 4] = static_cast<uint32_t>(a->gpuAddress >> 8) + p.AllocationOffset;
            continue;
        }
        if (PatchesUnitAddressOfByteOffset(kind)) {
            s->patched[p.PatchOffset / 4] = static_cast<uint32_t>((a->gpuAddress + p.AllocationOffset) >> 8);
            continue;
        }
        if (!PatchesByteAddress(kind, SlotIndex(p))) continue;
        const uint64_t address = a->gpuAddress + p.AllocationOffset;
        s->patched[p.PatchOffset / 4] = static_cast<uint32_t>(address);
        // The companion carrying the high bits follows; a narrow DMA copy announces one that never
        // comes, so an entry that is itself a low address is not taken for it.
        if (HasHigh(p) && n + 1 < r.PatchLocationCount && patches[n + 1].AllocationIndex == p.AllocationIndex &&
            !PatchesByteAddress(SlotKind(patches[n + 1]), SlotIndex(patches[n + 1]))) {
            const D3DDDI_PATCHLOCATIONLIST& h = patches[++n];  // handled with its low entry
            if (h.PatchOffset % 4 != 0 || h.PatchOffset / 4 >= words) {
                *why = "patch entry " + std::to_string(n) + " patches offset " + HexText(h.PatchOffset) +
                       " outside the " + std::to_string(r.CommandLength) + "-byte buffer";
                return false;
            }
            const uint64_t full =
                a->gpuAddress + ((static_cast<uint64_t>(h.AllocationOffset & 0xFF) << 32) | p.AllocationOffset);
            uint32_t& hi = s->patched[h.PatchOffset / 4];
            hi = (hi & ~0xFFu) | static_cast<uint32_t>(full >> 32 & 0xFF);
        }
    }
    return true;
}

void WriteFences(const Work& s, uint32_t gpu) {
    for (const FenceWrite& f : s.fences) {
        if (f.gpu != gpu) continue;
        SimAllocation* a = FindAllocationRecord(f.allocation);
        if (!a) continue;  // the fence area went away while the work was queued
        // The host polls fence words without the driver lock: what the work wrote is visible to a
        // thread that sees the value.
        auto* slot = reinterpret_cast<uint32_t*>(a->memory + f.gpu * kFenceSlotBytes);
        __atomic_store_n(slot + 1, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(slot, f.value, __ATOMIC_RELEASE);
    }
}

void MarkFaulted(Work& s);

// Runs the front item of a queue; true when anything moved (the item, or a stream as far as a wait).
bool RunFront(SimContext& c) {
    QueueItem& item = c.queue.front();
    if (item.kind == QueueItem::kSignal) {
        if (SimSyncObject* o = FindSync(item.object)) o->count = std::min(o->count + 1, o->maxCount);
    } else if (item.kind == QueueItem::kWait) {
        SimSyncObject* o = FindSync(item.object);
        if (o && o->count == 0) return false;
        if (o) --o->count;
    } else {
        Work& s = WorkOf(item.submission);
        const uint32_t before = item.position;
        bool done = true;
        try {
            done = (s.flags & D3DKMT_RENDER_NULL_RENDERING) ||
                   (c.node != 0  ? RunDmaEngine(c, item)
                    : c.obel ? RunObelCommandProcessor(c, item)
                             : RunCommandProcessor(c, item)) == EngineRun::kDone;
        } catch (const std::bad_alloc&) {
            // The engine ran out of the memory it works in: the rest of the work is lost, as on an
            // engine fault, and its fences are still written so that nobody waits for it.
            MarkFaulted(s);
            try {
                ReportError(item.submission, c.gpu, item.position, "the engine ran out of memory");
            } catch (const std::bad_alloc&) {
            }
        }
        // Stopped where it was: the context goes or the driver is reset; nothing more of it runs.
        if (Abandoned()) return false;
        if (!done) return item.position != before;
        if (s.record != SIZE_MAX) gState.submissions[s.record].completedGpus |= 1u << c.gpu;
        WriteFences(s, c.gpu);
        const size_t number = item.submission;
        c.queue.pop_front();
        ReleaseWork(number);
        return true;
    }
    c.queue.pop_front();
    return true;
}

// Whether the GPU thread is running queues, readable without the lock: a host thread that polls
// with yields must not stop the GPU at every yield while it runs.
std::atomic<bool> gGpuBusy{false};
// A kick the GPU thread has not yet taken up, readable without the lock (WaitIdle's spin).
std::atomic<bool> gKickPending{false};

// Passes one wait that nothing meets (reported as a deadlock); false when there is none.
bool PassOneStuckWait() {
    for (auto& c : gState.contexts) {
        if (c->queue.empty()) continue;
        QueueItem& item = c->queue.front();
        if (item.kind == QueueItem::kWait) {
            ReportError(SIZE_MAX, c->gpu, 0,
                        "deadlock: context " + HexText(c->handle) + " waits for synchronisation object " +
                            HexText(item.object) + ", which nothing signals");
            c->queue.pop_front();
        } else if (item.kind == QueueItem::kRun) {
            ReportError(item.submission, c->gpu, item.position,
                        "deadlock: the wait at dword " + std::to_string(item.position) + " can never be met");
            item.passWait = true;
        }
        return true;
    }
    return false;
}

void OnYield() {
    if (gGpuBusy.load()) return;
    HostLock guard;
    if (gGpu.busy || gGpu.kicked) {
        gState.stuckYields = 0;
        return;
    }
    if (gState.hold || !AnyPending()) return;
    if (++gState.stuckYields < kDeadlockYields) return;
    // Passing one wait may meet the others: one at a time, each run before the next is judged.
    gState.stuckYields = kDeadlockYields - 1;
    // Called from the runtime's waits: nothing may leave here by exception. Short of memory for the
    // report, the wait stays and is passed at a later yield.
    try {
        if (PassOneStuckWait()) Kick();
    } catch (const std::bad_alloc&) {
    }
}

// --- The GPU thread -----------------------------------------------------------------------------

// Takes the driver lock back after a wait as a host thread does, announced, so that a GPU thread
// running on lets go of it.
struct AnnouncedLock {
    void lock() {
        gHostWaiting.fetch_add(1);
        gDriverLock.lock();
        gHostWaiting.fetch_sub(1);
    }
    void unlock() { gDriverLock.unlock(); }
};

// Made with the first GPU thread (they take memory, which a library's load must not need).
std::condition_variable_any* gWorkArrived;  // the GPU thread waits here for a kick
std::condition_variable_any* gGpuMoved;     // hosts wait here for the GPU thread to go idle or let go of a context
pthread_t gGpuThread;

void* GpuThreadMain(void*) {
    tOnGpuThread = true;
    // What the GPU thread allocates is the memory the engines work in, not the runtime's heap: an
    // engine short of it faults the work it runs (RunFront).
    MarkKernelThread();
    std::unique_lock<std::recursive_mutex> lock(gDriverLock);
    while (!gGpu.quit) {
        if (!gGpu.kicked) {
            gGpuMoved->notify_all();
            gWorkArrived->wait(lock);
            continue;
        }
        gGpu.kicked = false;
        gGpu.busy = true;
        gGpuBusy.store(true);
        gKickPending.store(false);
        try {
            Schedule();
        } catch (const std::bad_alloc&) {
            // An engine's own shortage faults its work (RunFront); what is left is the scheduler's
            // bookkeeping, which goes on at the next kick.
            gGpu.kicked = true;
        }
        gGpu.busy = false;
        gGpuBusy.store(false);
    }
    gGpuMoved->notify_all();
    return nullptr;
}

void StopGpuAtExit() { StopGpuThread(); }

// Starts the GPU thread; false when the system gives no thread (work then runs where it is kicked).
bool StartGpuThread() {
    static bool atExitSet = false;
    if (!atExitSet) {
        // Registered after the driver state was made, so it runs before that state is destroyed.
        if (std::atexit(&StopGpuAtExit) != 0) return false;
        atExitSet = true;
    }
    if (!gWorkArrived) {
        try {
            gWorkArrived = new std::condition_variable_any;
            gGpuMoved = new std::condition_variable_any;
        } catch (const std::bad_alloc&) {
            delete gWorkArrived;
            gWorkArrived = nullptr;
            return false;
        }
    }
    gGpu = GpuThreadState{};
    if (pthread_create(&gGpuThread, nullptr, &GpuThreadMain, nullptr) != 0) return false;
    gGpu.started = true;
    return true;
}

struct RegisterYield {
    RegisterYield() { SetYieldHook(&OnYield); }
} registerYield;

// Ends the GPU thread and forgets it; with `drain` it first runs all the work it can, else the
// work it was running is abandoned.
void EndGpuThread(bool drain) {
    pthread_t thread;
    {
        HostLock guard;
        if (!gGpu.started || gGpu.quit) return;
        if (drain) WaitGpuIdle();
        gGpu.quit = true;
        thread = gGpuThread;
        gWorkArrived->notify_all();
    }
    pthread_join(thread, nullptr);
    HostLock guard;
    gGpu = GpuThreadState{};
}

// A fork copies only the forking thread: a child forked while the GPU thread runs would have none,
// while the driver state says it has one, so its work would never run. The thread is therefore
// ended before a fork, once it has run all it can (so no work is cut short), and the parent and the
// child each start their own at their next kick. A fork from inside an entry point (the driver lock
// held) leaves the thread alone: it cannot be joined from there.
void StopGpuBeforeFork() {
    if (tHostLockDepth != 0 || tOnGpuThread) return;
    EndGpuThread(true);
}

struct RegisterFork {
    RegisterFork() { pthread_atfork(&StopGpuBeforeFork, nullptr, nullptr); }
} registerFork;

}  // namespace

bool AnyPending() {
    for (auto& c : gState.contexts)
        if (!c->queue.empty()) return true;
    return false;
}

uint32_t* RegisterFile::Find(uint32_t reg) {
    uint32_t at = 0;
    for (const HwlRegCategory& cat : hwlRegCategoryTable) {
        if (reg >= cat.base && reg - cat.base < cat.regCount) return words.data() + at + (reg - cat.base);
        at += cat.regCount;
    }
    return reg < kLowRegisters ? words.data() + at + reg : nullptr;
}

SimContext* FindContext(D3DKMT_HANDLE h) {
    for (auto& c : gState.contexts)
        if (c->handle == h && h != 0) return c.get();
    return nullptr;
}

namespace {

// The work met an engine error: its fences answer ERROR_DMAFAULT from now on.
void MarkFaulted(Work& s) {
    if (s.faulted) return;
    s.faulted = true;
    if (s.record != SIZE_MAX) gState.submissions[s.record].faulted = true;
    SimContext* c = FindContext(s.context);
    SimDevice* d = c ? FindDeviceRecord(c->device) : nullptr;
    if (!d) return;
    for (size_t i = 0; i < s.fences.size(); ++i) {
        bool seen = false;  // the fences of the GPUs of one submission carry one value
        for (size_t j = 0; j < i && !seen; ++j) seen = s.fences[j].value == s.fences[i].value;
        if (!seen) d->faultedFences[d->faults++ % kFaultedFenceRing] = s.fences[i].value;
    }
}

}  // namespace

void ReportError(size_t work, uint32_t gpu, uint32_t dword, const std::string& message) {
    // Work stopped because its context goes or the driver is reset has no one to hear of it.
    if (tOnGpuThread && Abandoned()) return;
    std::fprintf(stderr, "simulated GPU %u: engine error: %s\n", gpu, message.c_str());
    size_t record = SIZE_MAX;
    if (work != SIZE_MAX) {
        Work& w = WorkOf(work);
        MarkFaulted(w);
        record = w.record;
    }
    if (gState.errors.size() < kKeptCommandErrors) gState.errors.push_back(CommandError{record, gpu, dword, message});
}

Work& WorkOf(size_t number) {
    assert(gState.work && number >= gState.workBase && number - gState.workBase < gState.work->size() &&
           "work that is still queued");
    return (*gState.work)[number - gState.workBase];
}

void ReleaseWork(size_t number) {
    Work& w = WorkOf(number);
    assert(w.queued > 0 && "a queue item per queued run");
    if (--w.queued != 0) return;
    // Work is done roughly in submission order; what finished behind unfinished work waits for it.
    // Its word storage is kept for the next submissions (a few buffers, as many as are in flight).
    while (!gState.work->empty() && gState.work->front().queued == 0) {
        std::vector<uint32_t>& done = gState.work->front().patched;
        if (gState.spareWords.size() < kSpareWordBuffers && done.capacity() != 0) {
            try {
                gState.spareWords.emplace_back().swap(done);
            } catch (const std::bad_alloc&) {
                // Not kept: the storage goes with the work.
            }
        }
        gState.work->pop_front();
        ++gState.workBase;
    }
}

void Schedule() {
    for (auto& c : gState.contexts) c->stalled = false;
    while (!gState.hold && !gGpu.quit) {
        // Items run in the order they were queued, whatever their context, as when each ran the
        // moment it came: completions (and the device's fence, which every context writes) keep
        // that order. An item that cannot move lets the next one go.
        SimContext* next = nullptr;
        for (auto& c : gState.contexts)
            if (!c->queue.empty() && !c->stalled && !c->closing && (!next || c->queue.front().sequence < next->queue.front().sequence))
                next = c.get();
        if (!next) break;
        gGpu.running = next;
        const bool moved = RunFront(*next);
        gGpu.running = nullptr;
        if (next->closing) {
            // The host that closes it waits for this: the context is no longer touched.
            if (gGpuMoved) gGpuMoved->notify_all();
            continue;
        }
        if (!moved) {
            next->stalled = true;
            continue;
        }
        for (auto& c : gState.contexts) c->stalled = false;
    }
    ReleaseRetired();
}

void Kick() {
    if (!gGpu.started && !StartGpuThread()) {
        // No thread to be had: the work runs on the submitting thread, as it comes.
        Schedule();
        return;
    }
    gGpu.kicked = true;
    gKickPending.store(true);
    gWorkArrived->notify_one();
}

bool GpuYield() {
    if (!tOnGpuThread) return true;
    if (gHostWaiting.load() != 0) {
        gDriverLock.unlock();
        while (gHostWaiting.load() != 0) std::this_thread::yield();
        gDriverLock.lock();
    }
    return !Abandoned();
}

void WaitGpuIdle() {
    // Held more than once (a hook calling back in), the lock cannot be let go for the wait: the
    // caller sees the engines as they are.
    if (tOnGpuThread || !gGpu.started || tHostLockDepth != 1) return;
    AnnouncedLock relock;
    gGpuMoved->wait(relock, [] { return !gGpu.busy && !gGpu.kicked; });
}

void StopGpuThread() { EndGpuThread(false); }

void ResolveDeadlocks() {
    HostLock guard;
    gState.stuckYields = 0;
    for (;;) {
        WaitGpuIdle();
        if (gState.hold || !AnyPending() || !PassOneStuckWait()) return;
        Kick();
    }
}

NTSTATUS CreateContext(void* p) {
    SIM_ENTER(KMT_CreateContext);
    auto* args = static_cast<D3DKMT_CREATECONTEXT*>(p);
    if (!args) return STATUS_INVALID_PARAMETER;
    const MachineAdapter* m = MachineAdapterOfDevice(args->hDevice);
    const uint32_t affinity = args->EngineAffinity;
    if (!m || affinity == 0 || (affinity & (affinity - 1)) != 0 || !args->pPrivateDriverData ||
        args->PrivateDriverDataSize < 64 || LoadU32(args->pPrivateDriverData, 0) != 64)
        return STATUS_INVALID_PARAMETER;
    const uint32_t gpu = static_cast<uint32_t>(__builtin_ctz(affinity));
    const uint32_t gpus = m->gpuCount ? m->gpuCount : 1;
    if (gpu >= gpus || gpu >= 4) return STATUS_INVALID_PARAMETER;
    if (args->NodeOrdinal != 0 && (!m->secondEngine || args->NodeOrdinal != m->secondEngineOrdinal))
        return STATUS_INVALID_PARAMETER;
    gState.contexts.reserve(gState.contexts.size() + 1);  // the commit below then cannot fail
    auto c = std::make_unique<SimContext>();
    c->handle = gState.nextHandle++;
    c->device = args->hDevice;
    c->node = args->NodeOrdinal;
    c->gpu = gpu;
    // The DMA engine of these families takes copy packets with high address dwords.
    const ChipType type = osChipTypeFromId(m->chipFamily, m->chipRevision);
    c->obel = type <= CHIP_OBEL_G || type == CHIP_OBEL_H || type == CHIP_OBEL_I;
    c->dmaWide = m->chipFamily == 81 || m->chipFamily == 82 || m->chipFamily == 90 || m->chipFamily == 91;
    c->commandBuffer.assign(gState.contextCommandBytes / 4, 0);
    c->allocationList.assign(gState.contextAllocationEntries, D3DDDI_ALLOCATIONLIST{});
    c->patchList.assign(gState.contextPatchEntries, D3DDDI_PATCHLOCATIONLIST{});
    uint32_t words = kLowRegisters;
    for (const HwlRegCategory& cat : hwlRegCategoryTable) words += cat.regCount;
    c->regs.words.assign(words, 0);
    args->hContext = c->handle;
    args->pCommandBuffer = c->commandBuffer.data();
    args->CommandBufferSize = static_cast<uint32_t>(c->commandBuffer.size() * 4);
    args->pAllocationList = c->allocationList.data();
    args->AllocationListSize = static_cast<uint32_t>(c->allocationList.size());
    args->pPatchLocationList = c->patchList.data();
    args->PatchLocationListSize = static_cast<uint32_t>(c->patchList.size());
    gState.contexts.push_back(std::move(c));
    return STATUS_SUCCESS;
}

NTSTATUS DestroyContext(void* p) {
    SIM_ENTER(KMT_DestroyContext);
    auto* args = static_cast<D3DKMT_DESTROYCONTEXT*>(p);
    if (!args) return STATUS_INVALID_PARAMETER;
    SimContext* c = FindContext(args->hContext);
    if (c) c->closing = true;
    if (c && gGpu.running == c) {
        // The GPU thread is running its work: it stops at its next yield point and lets go of it.
        assert(tHostLockDepth == 1 && "the lock can be let go while the GPU thread leaves the context");
        AnnouncedLock relock;
        gGpuMoved->wait(relock, [c] { return gGpu.running != c; });
    }
    auto& list = gState.contexts;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i]->handle == args->hContext) {
            // Work still queued goes with the context, as a kernel abandons it on destruction.
            for (const QueueItem& item : list[i]->queue)
                if (item.kind == QueueItem::kRun) ReleaseWork(item.submission);
            list.erase(list.begin() + static_cast<long>(i));
            // Memory kept behind the abandoned work goes now, unless other work still needs it.
            ReleaseRetired();
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS CreateSynchronizationObject(void* p) {
    SIM_ENTER(KMT_CreateSynchronizationObject);
    auto* args = static_cast<D3DKMT_CREATESYNCHRONIZATIONOBJECT*>(p);
    if (!args || !FindDeviceRecord(args->hDevice)) return STATUS_INVALID_PARAMETER;
    SimSyncObject o{gState.nextHandle, args->hDevice, 0, 1};
    if (args->Type == D3DDDI_SYNCHRONIZATIONOBJECT_MUTEX) {
        o.count = args->InitialState ? 0 : 1;  // free: the first wait takes it
    } else if (args->Type == D3DDDI_SEMAPHORE) {
        if (args->MaxCount == 0 || args->InitialCount > args->MaxCount) return STATUS_INVALID_PARAMETER;
        o.count = args->InitialCount;
        o.maxCount = args->MaxCount;
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    ++gState.nextHandle;
    gState.syncObjects.push_back(o);
    args->hSyncObject = o.handle;
    return STATUS_SUCCESS;
}

NTSTATUS DestroySynchronizationObject(void* p) {
    SIM_ENTER(KMT_DestroySynchronizationObject);
    auto* args = static_cast<D3DKMT_DESTROYSYNCHRONIZATIONOBJECT*>(p);
    if (!args) return STATUS_INVALID_PARAMETER;
    auto& list = gState.syncObjects;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].handle == args->hSyncObject) {
            list.erase(list.begin() + static_cast<long>(i));
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

namespace {

NTSTATUS QueueSyncItems(D3DKMT_HANDLE context, uint32_t count, const D3DKMT_HANDLE* objects, QueueItem::Kind kind) {
    SimContext* c = FindContext(context);
    if (!c || count == 0 || !objects) return STATUS_INVALID_PARAMETER;
    for (uint32_t i = 0; i < count; ++i) {
        SimSyncObject* o = FindSync(objects[i]);
        if (!o || o->device != c->device) return STATUS_INVALID_PARAMETER;
    }
    uint32_t queued = 0;
    try {
        for (; queued < count; ++queued) c->queue.push_back(QueueItem{kind, 0, 0, false, objects[queued], gState.nextSequence++});
    } catch (const std::bad_alloc&) {
        while (queued-- > 0) c->queue.pop_back();  // all of the call's items or none
        throw;
    }
    gState.stuckYields = 0;
    Kick();
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS WaitForSynchronizationObject(void* p) {
    SIM_ENTER(KMT_WaitForSynchronizationObject);
    auto* args = static_cast<D3DKMT_WAITFORSYNCHRONIZATIONOBJECT*>(p);
    if (!args) return STATUS_INVALID_PARAMETER;
    return QueueSyncItems(args->hContext, args->ObjectCount, args->ObjectHandleArray, QueueItem::kWait);
}

NTSTATUS SignalSynchronizationObject(void* p) {
    SIM_ENTER(KMT_SignalSynchronizationObject);
    auto* args = static_cast<D3DKMT_SIGNALSYNCHRONIZATIONOBJECT*>(p);
    if (!args) return STATUS_INVALID_PARAMETER;
    return QueueSyncItems(args->hContext, args->ObjectCount, args->ObjectHandleArray, QueueItem::kSignal);
}

NTSTATUS Render(void* p) {
    SIM_ENTER(KMT_Render);
    auto* args = static_cast<D3DKMT_RENDER*>(p);
    if (!args) return STATUS_INVALID_PARAMETER;
    SimContext* c = FindContext(args->hContext);
    if (!c || args->CommandOffset != 0 || args->CommandLength % 4 != 0 ||
        args->CommandLength > c->commandBuffer.size() * 4 || args->AllocationCount > c->allocationList.size() ||
        args->PatchLocationCount > c->patchList.size() || args->BroadcastContextCount > kMaxBroadcastContexts)
        return STATUS_INVALID_PARAMETER;
    if ((args->Flags & D3DKMT_RENDER_RESIZE_ALLOCATION_LIST) &&
        (args->NewAllocationListSize == 0 || args->NewAllocationListSize > kMaxListEntries))
        return STATUS_INVALID_PARAMETER;
    SimContext* targets[1 + kMaxBroadcastContexts] = {c};
    const uint32_t targetCount = 1 + args->BroadcastContextCount;
    for (uint32_t i = 0; i < args->BroadcastContextCount; ++i) {
        SimContext* b = FindContext(args->BroadcastContext[i]);
        if (!b || b->device != c->device || b->node != c->node) return STATUS_INVALID_PARAMETER;
        targets[1 + i] = b;
    }
    Work w{};
    w.context = c->handle;
    w.flags = args->Flags;
    w.record = SIZE_MAX;
    std::string why;
    if (!BuildWork(*c, *args, &w, &why)) {
        ReportError(SIZE_MAX, c->gpu, 0, "render refused: " + why);
        return STATUS_INVALID_PARAMETER;
    }
    if (gKeepRecords) {
        Submission s{};
        s.context = c->handle;
        s.node = c->node;
        s.flags = args->Flags;
        for (uint32_t i = 0; i < targetCount; ++i) s.contexts.push_back(targets[i]->handle);
        s.words.assign(c->commandBuffer.begin(), c->commandBuffer.begin() + args->CommandLength / 4);
        s.patched = w.patched;
        s.allocations.assign(c->allocationList.begin(), c->allocationList.begin() + args->AllocationCount);
        s.patches.assign(c->patchList.begin(), c->patchList.begin() + args->PatchLocationCount);
        s.fences = w.fences;
        w.record = gState.submissions.size();
        gState.submissions.push_back(std::move(s));
    }
    // The resized list is made aside and swapped in once the work is queued, so that a call the
    // kernel cannot complete leaves the caller's list as it was.
    std::vector<D3DDDI_ALLOCATIONLIST> resized;
    if (args->Flags & D3DKMT_RENDER_RESIZE_ALLOCATION_LIST)
        resized.assign(args->NewAllocationListSize, D3DDDI_ALLOCATIONLIST{});
    if (!gState.work) gState.work.emplace();
    const size_t number = gState.workBase + gState.work->size();
    w.queued = targetCount;
    gState.work->push_back(std::move(w));
    size_t queuedOn = 0;
    try {
        for (; queuedOn < targetCount; ++queuedOn)
            targets[queuedOn]->queue.push_back(QueueItem{QueueItem::kRun, number, 0, false, 0, gState.nextSequence++});
    } catch (const std::bad_alloc&) {
        // Queued on some contexts only: take it back from all, so none runs work the caller was
        // told failed.
        for (size_t i = 0; i < queuedOn; ++i) targets[i]->queue.pop_back();
        gState.work->pop_back();
        throw;
    }
    if (args->Flags & D3DKMT_RENDER_RESIZE_ALLOCATION_LIST) c->allocationList.swap(resized);
    gState.stuckYields = 0;
    Kick();
    // The next buffer is the same storage: the kernel kept its own copy of this one.
    args->pNewCommandBuffer = c->commandBuffer.data();
    args->NewCommandBufferSize = static_cast<uint32_t>(c->commandBuffer.size() * 4);
    args->pNewAllocationList = c->allocationList.data();
    args->NewAllocationListCount = static_cast<uint32_t>(c->allocationList.size());
    args->pNewPatchLocationList = c->patchList.data();
    args->NewPatchLocationListCount = static_cast<uint32_t>(c->patchList.size());
    return STATUS_SUCCESS;
}

NTSTATUS GetDeviceState(void* p) {
    SIM_ENTER(KMT_GetDeviceState);
    auto* args = static_cast<D3DKMT_GETDEVICESTATE*>(p);
    if (!args) return STATUS_INVALID_PARAMETER;
    SimDevice* d = FindDeviceRecord(args->hDevice);
    if (!d || args->StateType < 1 || args->StateType > 3) return STATUS_INVALID_PARAMETER;
    std::memset(args->State, 0, sizeof args->State);
    if (args->StateType != 1) return STATUS_SUCCESS;
    bool faulted = args->FenceValue == 0 && d->faults != 0;
    const uint32_t kept = d->faults < kFaultedFenceRing ? d->faults : kFaultedFenceRing;
    for (uint32_t i = 0; i < kept && !faulted && args->FenceValue != 0; ++i)
        faulted = d->faultedFences[i] == args->FenceValue;
    args->State[0] = faulted ? D3DKMT_DEVICEEXECUTION_ERROR_DMAFAULT : D3DKMT_DEVICEEXECUTION_ACTIVE;
    return STATUS_SUCCESS;
}

void SetContextBufferSizes(uint32_t commandBytes, uint32_t allocationEntries, uint32_t patchEntries) {
    gState.contextCommandBytes = commandBytes & ~3u;
    gState.contextAllocationEntries = allocationEntries;
    gState.contextPatchEntries = patchEntries;
}

void HoldCompletion(bool hold) {
    HostLock guard;
    // Holding takes effect for work submitted from now on: what came before runs first.
    WaitGpuIdle();
    gState.hold = hold;
    if (hold) return;
    Kick();
    WaitGpuIdle();
}

void RunDispatches(bool run) {
    HostLock guard;
    gState.runDispatches = run;
}

void RunDraws(bool run) {
    HostLock guard;
    gState.runDraws = run;
}

void SetSamplesPerDraw(uint64_t samples) {
    HostLock guard;
    gState.samplesPerDraw = samples;
}

void SetCounterRegister(uint32_t reg, uint32_t value) {
    HostLock guard;
    for (auto& r : gState.counterRegisters)
        if (r.first == reg) {
            r.second = value;
            return;
        }
    gState.counterRegisters.push_back({reg, value});
}

uint32_t ContextCount() { return static_cast<uint32_t>(gState.contexts.size()); }
uint32_t SyncObjectCount() { return static_cast<uint32_t>(gState.syncObjects.size()); }
const std::vector<Submission>& Submissions() {
    HostLock guard;
    WaitGpuIdle();
    return gState.submissions;
}
const std::vector<CommandError>& CommandErrors() {
    HostLock guard;
    WaitGpuIdle();
    return gState.errors;
}
std::vector<CommandError> TakeCommandErrors() {
    HostLock guard;
    WaitGpuIdle();
    std::vector<CommandError> out;
    out.swap(gState.errors);
    return out;
}
const std::vector<DrawRecord>& Draws() {
    HostLock guard;
    WaitGpuIdle();
    return gState.draws;
}

bool ReadContextRegister(D3DKMT_HANDLE context, uint32_t reg, uint32_t* value) {
    HostLock guard;
    WaitGpuIdle();
    SimContext* c = FindContext(context);
    uint32_t* w = c ? c->regs.Find(reg) : nullptr;
    if (!w) return false;
    *value = *w;
    return true;
}

void WaitIdle() {
    // Short work is waited for on the processor, as a host polls a fence: sleeping on the condition
    // hands the host's processor and its caches to other threads for every run it waits for. The
    // locked wait below still decides; the spin only keeps a short wait from going to sleep.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    while ((gGpuBusy.load() || gKickPending.load()) && std::chrono::steady_clock::now() < until)
        __builtin_ia32_pause();
    HostLock guard;
    WaitGpuIdle();
}

uint32_t PendingWorkCount() {
    HostLock guard;
    WaitGpuIdle();
    uint32_t n = 0;
    for (auto& c : gState.contexts) n += static_cast<uint32_t>(c->queue.size());
    return n;
}

}  // namespace sim
