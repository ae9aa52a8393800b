// Adapters, devices, allocations, locks and shared resources of the simulated driver.
#include "sim/driver.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/driver_private.h"
#include "platform/machine.h"
#include "sim/driver_state.h"

namespace sim {

using namespace plat;

DriverState gState;
GpuThreadState gGpu;
// Recursive, so a thread that already holds it can take it again.
std::recursive_mutex gDriverLock;
std::atomic<uint32_t> gHostWaiting{0};
thread_local uint32_t tHostLockDepth = 0;
// Kept outside gState because Reset replaces gState as a whole, and this setting has to outlast
// that.
bool gKeepRecords = false;

void KeepRecords(bool keep) {
    HostLock guard;
    gKeepRecords = keep;
}

namespace {

// Linear search by handle; 0 names nothing. The pointer goes into the vector, so adding or erasing
// records can leave it dangling: use it before the list changes.
template <typename T>
T* FindByHandle(std::vector<T>& list, D3DKMT_HANDLE h) {
    if (h == 0) return nullptr;
    for (T& x : list)
        if (x.handle == h) return &x;
    return nullptr;
}

// Memory that came from a caller or a shared surface is only forgotten, not freed. Clearing the
// pointer makes a second call on the same record do nothing.
void FreeAllocationMemory(SimAllocation& a) {
    if (a.ownsMemory) std::free(a.memory);
    a.memory = nullptr;
}

// An opened shared surface uses the surface's own pointer as its memory, so comparing start
// addresses is enough. Retiring records count too, because queued work may still reach the bytes
// through them.
bool ShownByAnAllocation(const uint8_t* memory) {
    for (const SimAllocation& a : gState.allocations)
        if (a.memory == memory) return true;
    for (const SimAllocation& a : gState.retiring)
        if (a.memory == memory) return true;
    return false;
}

// Frees the memory of released shared surfaces that no allocation shows any more.
void SweepReleasedSurfaces() {
    auto& list = gState.releasedSurfaces;
    // Walks backwards so that erasing an entry does not make the loop skip the one after it.
    for (size_t i = list.size(); i-- > 0;) {
        if (ShownByAnAllocation(list[i])) continue;
        std::free(list[i]);
        list.erase(list.begin() + static_cast<long>(i));
    }
}

// While any work is pending the record moves to the retiring list instead of being freed, so
// GpuSpan can still resolve its addresses for that work; ReleaseRetired frees it later. A handle
// that names no allocation is ignored, which also covers one listed twice.
void EraseAllocation(D3DKMT_HANDLE h) {
    auto& list = gState.allocations;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].handle == h) {
            // The caller reserved room in the retiring list: nothing here allocates.
            if (AnyPending()) gState.retiring.push_back(std::move(list[i]));
            else FreeAllocationMemory(list[i]);
            list.erase(list.begin() + static_cast<long>(i));
            SweepReleasedSurfaces();
            return;
        }
    }
}

// Builds a record without adding it to gState, which is left to the caller. Failure shows in two
// ways: false when the memory cannot be had, and std::bad_alloc when copying the private data runs
// short, so callers must handle both.
bool NewAllocation(D3DKMT_HANDLE device, const void* priv, uint32_t privSize, uint64_t bytes, uint64_t alignment,
                   void* callerMemory, SimAllocation* out) {
    SimAllocation a{};
    // The record's copy of the private data first: memory is taken only once nothing else can fail.
    a.privateData.assign(static_cast<const uint8_t*>(priv), static_cast<const uint8_t*>(priv) + privSize);
    a.handle = gState.nextHandle++;
    a.device = device;
    a.size = bytes;
    if (callerMemory) {
        // The caller keeps ownership, so several allocations may show the same bytes.
        a.memory = static_cast<uint8_t*>(callerMemory);
        a.ownsMemory = false;
    } else {
        a.memory = static_cast<uint8_t*>(std::calloc(1, bytes ? bytes : 1));
        if (!a.memory) return false;
        a.ownsMemory = true;
    }
    // Even memory that is shared with another allocation gets a GPU range of its own, so each open
    // of a surface has a different address. Placing it last means a failed call uses up no address
    // space.
    a.gpuAddress = PlaceGpuRange(bytes, alignment);
    *out = std::move(a);
    return true;
}

const MachineAdapter* MachineAdapterOf(uint32_t index) {
    const Machine& m = GetMachine();
    return index < m.adapters.size() ? &m.adapters[index] : nullptr;
}

}  // namespace

// Rounds up to a multiple of `to`: 5000 to 4096 gives 8192, and 8192 stays as it is. `to` must not
// be 0.
static uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

// Places `bytes` in the simulated GPU's address space; ranges never overlap and never start at 0.
uint64_t PlaceGpuRange(uint64_t bytes, uint64_t alignment) {
    // Any alignment below a page, 0 included, becomes 4096.
    const uint64_t align = alignment > 4096 ? alignment : 4096;
    const uint64_t at = RoundUp(gState.nextGpuAddress, align);
    // With the next address at 0x12000, 5000 bytes aligned to 0x10000 go to 0x20000, and the next
    // address becomes 0x22000. An empty request still takes a page, so no two ranges share a
    // start.
    gState.nextGpuAddress = at + RoundUp(bytes ? bytes : 1, 4096);
    return at;
}

// Counts the call, then decides whether a test knob makes it fail; false means the entry point
// must return *failure. Counting comes first so that failed calls show in the counts and the log.
bool EnterEntry(KmtEntryIndex entry, NTSTATUS* failure) {
    ++gState.calls;
    ++gState.callsOf[entry];
    if (gKeepRecords) gState.callLog.push_back(entry);
    // Counts down to the failing call and then stays at 0, which is off: a value of 3 lets two
    // calls through and fails the third. This comes before the per-entry knob, so a call failed
    // here uses up none of that knob's skips.
    if (gState.failNth != 0 && --gState.failNth == 0) {
        *failure = gState.failNthStatus;
        return false;
    }
    EntryFailure& f = gState.entryFailures[entry];
    if (f.active) {
        // With a skip of 2, two calls pass and the third fails, as does every later one until the
        // failure is cleared.
        if (f.skip == 0) {
            *failure = f.status;
            return false;
        }
        --f.skip;
    }
    return true;
}

SimAdapter* FindAdapter(D3DKMT_HANDLE h) { return FindByHandle(gState.adapters, h); }
SimDevice* FindDeviceRecord(D3DKMT_HANDLE h) { return FindByHandle(gState.devices, h); }


// Each open adds a record with a new handle, even for an adapter that is already open, so each
// needs its own CloseAdapter.
NTSTATUS OpenAdapterFromHdc(void* p) {
    SIM_ENTER(KMT_OpenAdapterFromHdc);
    auto* args = static_cast<D3DKMT_OPENADAPTERFROMHDC*>(p);
    if (!args) return STATUS_INVALID_PARAMETER;
    uint32_t adapterIndex = 0, displayIndex = 0;
    if (!DeviceContextDisplay(args->hDc, &adapterIndex, &displayIndex) || !MachineAdapterOf(adapterIndex))
        return STATUS_INVALID_PARAMETER;
    SimAdapter a{};
    a.handle = gState.nextHandle++;
    a.machineIndex = adapterIndex;
    gState.adapters.push_back(a);
    args->hAdapter = a.handle;
    // The LUID comes from the machine index, not the handle, so two opens of adapter 1 both report
    // 0x1001 and can be recognised as the same adapter.
    args->AdapterLuid = LUID{0x1000 + adapterIndex, 0};
    args->VidPnSourceId = displayIndex;
    return STATUS_SUCCESS;
}

NTSTATUS CloseAdapter(void* p) {
    SIM_ENTER(KMT_CloseAdapter);
    auto* args = static_cast<D3DKMT_CLOSEADAPTER*>(p);
    if (!args) return STATUS_INVALID_PARAMETER;
    auto& list = gState.adapters;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].handle == args->hAdapter) {
            list.erase(list.begin() + static_cast<long>(i));
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

// Fills the driver-private adapter record from the machine record. A larger buffer is accepted,
// but only the first kSize bytes are written.
NTSTATUS QueryAdapterInfo(void* p) {
    SIM_ENTER(KMT_QueryAdapterInfo);
    auto* args = static_cast<D3DKMT_QUERYADAPTERINFO*>(p);
    if (!args) return STATUS_INVALID_PARAMETER;
    SimAdapter* a = FindAdapter(args->hAdapter);
    const MachineAdapter* m = a ? MachineAdapterOf(a->machineIndex) : nullptr;
    if (!m || args->Type != KMTQAITYPE_UMDRIVERPRIVATE || !args->pPrivateDriverData ||
        args->PrivateDriverDataSize < adapter_private::kSize)
        return STATUS_INVALID_PARAMETER;
    namespace ap = adapter_private;
    uint8_t* r = static_cast<uint8_t*>(args->pPrivateDriverData);
    // Zeroing first gives fields not set below a defined value and ends the path string.
    std::memset(r, 0, ap::kSize);
    StoreU16(r, ap::kDeviceId, static_cast<uint16_t>(m->deviceId));
    StoreU32(r, ap::kFamily, m->chipFamily);
    StoreU32(r, ap::kRevision, m->chipRevision);
    StoreU32(r, ap::kLocalBytes, static_cast<uint32_t>(m->localMemoryBytes));
    StoreU32(r, ap::kVisibleBytes, static_cast<uint32_t>(m->visibleMemoryBytes));
    StoreU32(r, ap::kSecondEngine, m->secondEngine ? m->secondEngineOrdinal : ap::kNoSecondEngine);
    StoreU32(r, ap::kGpuCount, m->gpuCount);
    // The sense is inverted: two GPUs store 0, and a single one stores all ones.
    StoreU32(r, ap::kMultiGpu, m->gpuCount > 1 ? 0 : 0xFFFFFFFFu);
    const std::string path = m->privatePath.empty() ? "\\REGISTRY\\MACHINE\\" + m->driverKey + "\\UMD" : m->privatePath;
    // One byte is held back for the terminating zero; a longer path is cut to fit.
    const size_t room = ap::kPathEnd - ap::kPath - 1;
    std::memcpy(r + ap::kPath, path.data(), path.size() < room ? path.size() : room);
    // Applied last, so a machine record can override any field written above. Words that are not
    // dword-aligned or that reach past the record are ignored.
    for (const MachinePrivateWord& w : m->privateWords)
        if (w.offset % 4 == 0 && w.offset + 4 <= ap::kSize) StoreU32(r, w.offset, w.value);
    return STATUS_SUCCESS;
}

NTSTATUS CreateDevice(void* p) {
    SIM_ENTER(KMT_CreateDevice);
    auto* args = static_cast<D3DKMT_CREATEDEVICE*>(p);
    if (!args) return STATUS_INVALID_PARAMETER;
    SimAdapter* a = FindAdapter(args->hAdapter);
    if (!a) return STATUS_INVALID_PARAMETER;
    SimDevice d{};
    d.handle = gState.nextHandle++;
    d.adapter = a->handle;
    // Copied from the adapter, so the device still knows its machine adapter after the adapter
    // handle is closed.
    d.machineIndex = a->machineIndex;
    gState.devices.push_back(d);
    args->hDevice = d.handle;
    return STATUS_SUCCESS;
}

// Removes only the device record. DestroyAllocation needs a live device, so allocations and
// resources must be destroyed before this call; what is left stays until Reset.
NTSTATUS DestroyDevice(void* p) {
    SIM_ENTER(KMT_DestroyDevice);
    auto* args = static_cast<D3DKMT_DESTROYDEVICE*>(p);
    if (!args) return STATUS_INVALID_PARAMETER;
    auto& list = gState.devices;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].handle == args->hDevice) {
            // Allocations the device still has stay counted: a leak shows in AllocationCount.
            list.erase(list.begin() + static_cast<long>(i));
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

// Works in three passes: check every entry, build every record in `made`, then publish them all. A
// refused or failed call therefore adds no allocation and leaves the caller's array as it was.
NTSTATUS CreateAllocation(void* p) {
    SIM_ENTER(KMT_CreateAllocation);
    auto* args = static_cast<D3DKMT_CREATEALLOCATION*>(p);
    // Adding allocations to an existing resource is not supported, so hResource has to be 0.
    if (!args || !FindDeviceRecord(args->hDevice) || args->hResource != 0 || args->NumAllocations == 0 ||
        !args->pAllocationInfo)
        return STATUS_INVALID_PARAMETER;
    for (uint32_t i = 0; i < args->NumAllocations; ++i) {
        const D3DDDI_ALLOCATIONINFO& info = args->pAllocationInfo[i];
        if (!info.pPrivateDriverData || info.PrivateDriverDataSize < alloc_private::kSize) return STATUS_INVALID_PARAMETER;
        // The record states its own size, and any size but the expected one is refused before
        // further fields are trusted.
        if (LoadU32(info.pPrivateDriverData, alloc_private::kRecordSize) != alloc_private::kSize)
            return STATUS_INVALID_PARAMETER;
        if (LoadU32(info.pPrivateDriverData, alloc_private::kBytes) == 0) return STATUS_INVALID_PARAMETER;
        // Caller memory must start on a page boundary: 0x20000 is accepted, 0x20800 is not.
        if (info.pSystemMem && reinterpret_cast<uintptr_t>(info.pSystemMem) % 4096 != 0) return STATUS_INVALID_PARAMETER;
    }
    // Room for every record first, so that the kernel running short fails the call before any
    // allocation exists.
    std::vector<SimAllocation> made;
    made.reserve(args->NumAllocations);
    gState.allocations.reserve(gState.allocations.size() + args->NumAllocations);
    for (uint32_t i = 0; i < args->NumAllocations; ++i) {
        const D3DDDI_ALLOCATIONINFO& info = args->pAllocationInfo[i];
        const uint32_t bytes = LoadU32(info.pPrivateDriverData, alloc_private::kBytes);
        uint32_t alignment = LoadU32(info.pPrivateDriverData, alloc_private::kAlignment);
        SimAllocation a{};
        bool ok = false;
        // The exception becomes an ordinary failure here, so that the memory of the records
        // already made is freed below.
        try {
            ok = NewAllocation(args->hDevice, info.pPrivateDriverData, info.PrivateDriverDataSize, bytes, alignment,
                               const_cast<void*>(info.pSystemMem), &a);
        } catch (const std::bad_alloc&) {
        }
        if (!ok) {
            // Only the memory needs undoing, since none of these records is in gState yet. Their
            // handles and GPU ranges are not given out again.
            for (SimAllocation& m : made) FreeAllocationMemory(m);
            return STATUS_NO_MEMORY;
        }
        a.primary = (info.Flags & D3DDDI_ALLOCATIONINFO_PRIMARY) != 0;
        a.sourceId = info.VidPnSourceId;
        made.push_back(std::move(a));
    }
    // Nothing in this loop can fail: the room was reserved above and the records are moved, not
    // copied.
    for (uint32_t i = 0; i < args->NumAllocations; ++i) {
        args->pAllocationInfo[i].hAllocation = made[i].handle;
        args->pAllocationInfo[i].GpuVirtualAddress = made[i].gpuAddress;
        gState.allocations.push_back(std::move(made[i]));
    }
    return STATUS_SUCCESS;
}

// Takes either a whole resource or a list of single allocations; a nonzero hResource selects the
// first form and the list is then not read.
NTSTATUS DestroyAllocation(void* p) {
    SIM_ENTER(KMT_DestroyAllocation);
    auto* args = static_cast<D3DKMT_DESTROYALLOCATION*>(p);
    if (!args || !FindDeviceRecord(args->hDevice)) return STATUS_INVALID_PARAMETER;
    if (args->hResource) {
        auto& list = gState.resources;
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].handle != args->hResource || list[i].device != args->hDevice) continue;
            // EraseAllocation may move each record to the retiring list and counts on the room
            // being there already.
            gState.retiring.reserve(gState.retiring.size() + list[i].allocations.size());
            for (D3DKMT_HANDLE h : list[i].allocations) EraseAllocation(h);
            list.erase(list.begin() + static_cast<long>(i));
            return STATUS_SUCCESS;
        }
        return STATUS_INVALID_PARAMETER;
    }
    if (!args->phAllocationList || args->AllocationCount == 0) return STATUS_INVALID_PARAMETER;
    for (uint32_t i = 0; i < args->AllocationCount; ++i) {
        SimAllocation* a = FindByHandle(gState.allocations, args->phAllocationList[i]);
        // An allocation that belongs to a resource can only go together with it. The whole list is
        // checked before anything is erased, so one bad handle leaves all of them in place.
        if (!a || a->device != args->hDevice || a->resource != 0) return STATUS_INVALID_PARAMETER;
    }
    gState.retiring.reserve(gState.retiring.size() + args->AllocationCount);
    for (uint32_t i = 0; i < args->AllocationCount; ++i) EraseAllocation(args->phAllocationList[i]);
    return STATUS_SUCCESS;
}

NTSTATUS SetAllocationPriority(void* p) {
    SIM_ENTER(KMT_SetAllocationPriority);
    auto* args = static_cast<D3DKMT_SETALLOCATIONPRIORITY*>(p);
    if (!args || !FindDeviceRecord(args->hDevice) || !args->phAllocationList || !args->pPriorities ||
        args->AllocationCount == 0)
        return STATUS_INVALID_PARAMETER;
    // Every handle is checked first, so a bad one leaves all priorities unchanged.
    for (uint32_t i = 0; i < args->AllocationCount; ++i)
        if (!FindByHandle(gState.allocations, args->phAllocationList[i])) return STATUS_INVALID_PARAMETER;
    for (uint32_t i = 0; i < args->AllocationCount; ++i)
        FindByHandle(gState.allocations, args->phAllocationList[i])->priority = args->pPriorities[i];
    return STATUS_SUCCESS;
}

// Hands out the allocation's own memory, the same bytes GpuSpan gives the engines, with no copy
// and no wait for pending work. A caller that wants finished results has to wait for its fence
// first.
NTSTATUS Lock(void* p) {
    SIM_ENTER(KMT_Lock);
    auto* args = static_cast<D3DKMT_LOCK*>(p);
    if (!args) return STATUS_INVALID_PARAMETER;
    SimAllocation* a = FindByHandle(gState.allocations, args->hAllocation);
    if (!a || a->device != args->hDevice) return STATUS_INVALID_PARAMETER;
    // Locks nest: two locks need two unlocks.
    ++a->lockCount;
    args->pData = a->memory;
    return STATUS_SUCCESS;
}

NTSTATUS Unlock(void* p) {
    SIM_ENTER(KMT_Unlock);
    auto* args = static_cast<D3DKMT_UNLOCK*>(p);
    if (!args || !args->phAllocations || args->NumAllocations == 0) return STATUS_INVALID_PARAMETER;
    // Refuses the call before changing any count when a handle is unknown, belongs to another
    // device or is not locked.
    for (uint32_t i = 0; i < args->NumAllocations; ++i) {
        SimAllocation* a = FindByHandle(gState.allocations, args->phAllocations[i]);
        if (!a || a->device != args->hDevice || a->lockCount == 0) return STATUS_INVALID_PARAMETER;
    }
    for (uint32_t i = 0; i < args->NumAllocations; ++i) --FindByHandle(gState.allocations, args->phAllocations[i])->lockCount;
    return STATUS_SUCCESS;
}

namespace {

SharedResource* FindShared(D3DKMT_HANDLE share) {
    for (SharedResource& s : gState.shared)
        if (s.shareHandle == share) return &s;
    return nullptr;
}

// Sizes reported to callers of QueryResourceInfo. OpenResource fills both buffers with zeros, so
// they carry no information.
constexpr uint32_t kRuntimeDataSize = 16;
constexpr uint32_t kResourceDataSize = 32;

}  // namespace

// Tells the caller how large its buffers for OpenResource must be. The allocation count has to be
// passed back unchanged, because OpenResource refuses any other number.
NTSTATUS QueryResourceInfo(void* p) {
    SIM_ENTER(KMT_QueryResourceInfo);
    auto* args = static_cast<D3DKMT_QUERYRESOURCEINFO*>(p);
    if (!args || !FindDeviceRecord(args->hDevice)) return STATUS_INVALID_PARAMETER;
    SharedResource* s = FindShared(args->hGlobalShare);
    if (!s) return STATUS_INVALID_PARAMETER;
    args->PrivateRuntimeDataSize = kRuntimeDataSize;
    args->ResourcePrivateDriverDataSize = kResourceDataSize;
    args->NumAllocations = static_cast<uint32_t>(s->records.size());
    args->TotalPrivateDriverDataSize = static_cast<uint32_t>(s->records.size()) * alloc_private::kSize;
    return STATUS_SUCCESS;
}

// Opens a shared resource on a device: one new allocation per private record, tied together by a
// new resource handle. The records are copied into the caller's buffer one after another, kSize
// bytes each.
NTSTATUS OpenResource(void* p) {
    SIM_ENTER(KMT_OpenResource);
    auto* args = static_cast<D3DKMT_OPENRESOURCE*>(p);
    if (!args || !FindDeviceRecord(args->hDevice)) return STATUS_INVALID_PARAMETER;
    SharedResource* s = FindShared(args->hGlobalShare);
    // An unknown share gives a count of 0 here, so the test below can use `n` before the null case
    // is refused.
    const uint32_t n = s ? static_cast<uint32_t>(s->records.size()) : 0;
    if (!s || args->NumAllocations != n || !args->pOpenAllocationInfo || !args->pTotalPrivateDriverDataBuffer ||
        args->TotalPrivateDriverDataBufferSize < n * alloc_private::kSize ||
        (args->PrivateRuntimeDataSize && !args->pPrivateRuntimeData) ||
        (args->ResourcePrivateDriverDataSize && !args->pResourcePrivateDriverData))
        return STATUS_INVALID_PARAMETER;
    SimResource res{};
    res.handle = gState.nextHandle++;
    res.device = args->hDevice;
    // Room for every record first: past this point only the records' own copies can run short.
    res.allocations.reserve(n);
    gState.allocations.reserve(gState.allocations.size() + n);
    gState.retiring.reserve(gState.retiring.size() + n);
    gState.resources.reserve(gState.resources.size() + 1);
    auto* total = static_cast<uint8_t*>(args->pTotalPrivateDriverDataBuffer);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* rec = total + i * alloc_private::kSize;
        // CreateSharedResource brings every stored record to exactly kSize bytes, so this copy
        // stays within it.
        std::memcpy(rec, s->records[i].data(), alloc_private::kSize);
        SimAllocation a{};
        bool ok = false;
        try {
            // When the resource has memory of its own, every open shows those bytes. When the
            // pointer is null, NewAllocation makes fresh zeroed memory for this open alone.
            ok = NewAllocation(args->hDevice, rec, alloc_private::kSize, s->bytes, 0, s->memory, &a);
        } catch (const std::bad_alloc&) {
        }
        if (!ok) {
            // Unlike in CreateAllocation, the earlier records are already in gState, so they must
            // be erased there and not just freed.
            for (D3DKMT_HANDLE h : res.allocations) EraseAllocation(h);
            return STATUS_NO_MEMORY;
        }
        // Marks the allocation as part of the resource, which makes DestroyAllocation refuse it in
        // a plain handle list.
        a.resource = res.handle;
        res.allocations.push_back(a.handle);
        gState.allocations.push_back(std::move(a));
        const SimAllocation& made = gState.allocations.back();
        // The private data pointer refers to the caller's buffer, so it lasts only as long as that
        // buffer does.
        args->pOpenAllocationInfo[i] = D3DDDI_OPENALLOCATIONINFO{made.handle, rec, alloc_private::kSize, made.gpuAddress};
    }
    if (args->pPrivateRuntimeData) std::memset(args->pPrivateRuntimeData, 0, args->PrivateRuntimeDataSize);
    if (args->pResourcePrivateDriverData) std::memset(args->pResourcePrivateDriverData, 0, args->ResourcePrivateDriverDataSize);
    args->hResource = res.handle;
    gState.resources.push_back(std::move(res));
    return STATUS_SUCCESS;
}

void Reset() {
    // The GPU thread runs under the driver lock, so it is stopped before this thread takes that
    // lock.
    StopGpuThread();
    HostLock guard;
    for (SimAllocation& a : gState.allocations) FreeAllocationMemory(a);
    for (SimAllocation& a : gState.retiring) FreeAllocationMemory(a);
    ReleaseRegions();
    // Allocations opened on a shared surface do not own its memory, so the loops above left it
    // alone and it is freed once, here.
    for (SharedResource& r : gState.shared) std::free(r.memory);
    for (uint8_t* m : gState.releasedSurfaces) std::free(m);
    // Handle and address counters start over too, so a handle kept from before may name a new
    // object afterwards.
    gState = DriverState{};
}

SimAllocation* FindAllocationRecord(D3DKMT_HANDLE h) {
    // Every render looks up the allocations of its list, mostly the same ones each time: a small
    // table remembers where a handle was last found. An entry is only a hint, checked against the
    // record it points at, so records that moved or went only cost the search.
    static constexpr uint32_t kHints = 64;
    // Handles 64 apart share a slot: 5 and 69 both use slot 5 and replace each other's hint. The
    // table outlives Reset, but the handle check below rejects stale entries.
    static size_t hints[kHints];
    std::vector<SimAllocation>& list = gState.allocations;
    size_t& hint = hints[h % kHints];
    if (h != 0 && hint < list.size() && list[hint].handle == h) return &list[hint];
    SimAllocation* a = FindByHandle(list, h);
    if (a) hint = static_cast<size_t>(a - list.data());
    return a;
}

// Turns a GPU range into a host pointer, or null when no single block holds all of it; a range
// that runs from one allocation into the next is refused. Live allocations are searched first,
// then retiring ones, then regions.
uint8_t* GpuSpan(uint64_t gpuAddress, uint64_t bytes) {
    auto holds = [&](const SimAllocation& a) {
        // Compares offsets instead of end addresses, so a huge address or length cannot wrap
        // around. In an allocation of 0x1000 bytes, offset 0xF00 leaves room for 0x100 bytes and
        // not one more.
        return gpuAddress >= a.gpuAddress && gpuAddress - a.gpuAddress <= a.size &&
               bytes <= a.size - (gpuAddress - a.gpuAddress);
    };
    // Packets of one stream mostly reach the allocation the last one reached.
    size_t& last = gState.lastSpanAllocation;
    auto& list = gState.allocations;
    // The remembered index is checked again each time, so after an erase or a move it costs at
    // most a search.
    if (last < list.size() && holds(list[last])) return list[last].memory + (gpuAddress - list[last].gpuAddress);
    for (size_t i = 0; i < list.size(); ++i) {
        if (holds(list[i])) {
            last = i;
            return list[i].memory + (gpuAddress - list[i].gpuAddress);
        }
    }
    // Keeps memory reachable for work that was queued before its allocation was destroyed.
    for (SimAllocation& a : gState.retiring)
        if (holds(a)) return a.memory + (gpuAddress - a.gpuAddress);
    for (SimRegion& r : gState.regions) {
        if (r.memory && gpuAddress >= r.gpuAddress && gpuAddress - r.gpuAddress <= r.bytes &&
            bytes <= r.bytes - (gpuAddress - r.gpuAddress))
            return r.memory + (gpuAddress - r.gpuAddress);
    }
    return nullptr;
}

void FailNthCall(uint32_t n, NTSTATUS status) {
    gState.failNth = n;
    gState.failNthStatus = status;
}

// Replaces any earlier setting for this entry point, including skips not yet used up.
void FailEntry(KmtEntryIndex entry, NTSTATUS status, uint32_t skip) {
    gState.entryFailures[entry] = EntryFailure{true, status, skip};
}

// Leaves the countdown set by FailNthCall running.
void ClearEntryFailures() {
    for (EntryFailure& f : gState.entryFailures) f = EntryFailure{};
}

void SetEscapeHook(EscapeHook hook, void* user) {
    gState.escapeHook = hook;
    gState.escapeHookUser = user;
}

uint32_t CallCount() { return gState.calls; }
uint32_t CallCountOf(KmtEntryIndex entry) { return gState.callsOf[entry]; }
const std::vector<KmtEntryIndex>& CallLog() { return gState.callLog; }
uint32_t OpenAdapterCount() { return static_cast<uint32_t>(gState.adapters.size()); }
uint32_t DeviceCount() { return static_cast<uint32_t>(gState.devices.size()); }
void ReleaseRetired() {
    // Waits for all work to finish, not just the work that uses a given allocation, so one blocked
    // item keeps every retired allocation alive.
    if (gState.retiring.empty() || AnyPending()) return;
    for (SimAllocation& a : gState.retiring) FreeAllocationMemory(a);
    gState.retiring.clear();
    SweepReleasedSurfaces();
}

// Retiring allocations are left out: to the caller they are already destroyed.
uint32_t AllocationCount() { return static_cast<uint32_t>(gState.allocations.size()); }
uint32_t ResourceCount() { return static_cast<uint32_t>(gState.resources.size()); }
uint32_t RegionCount() { return static_cast<uint32_t>(gState.regions.size()); }

AllocationView FindAllocation(D3DKMT_HANDLE handle) {
    SimAllocation* a = FindByHandle(gState.allocations, handle);
    if (!a) return AllocationView{};
    // The view is a copy and does not follow later changes, except that cpuAddress points at the
    // live memory. An opened shared surface also counts as being over caller memory, since its
    // record does not own the bytes.
    return AllocationView{true, a->device, a->size, a->gpuAddress, a->lockCount, a->priority, a->primary,
                          a->sourceId, !a->ownsMemory, a->memory, a->privateData};
}

uint64_t MoveAllocation(D3DKMT_HANDLE handle) {
    SimAllocation* a = FindByHandle(gState.allocations, handle);
    if (!a) return 0;
    // The old range is not handed out again before Reset, so a packet that still uses the old
    // address finds no memory instead of another allocation's.
    a->gpuAddress = PlaceGpuRange(a->size, 4096);
    return a->gpuAddress;
}

D3DKMT_HANDLE AllocationAtGpuAddress(uint64_t gpuAddress) {
    // The end address is outside the range, and an empty allocation counts as one byte so that its
    // start can still be found.
    for (const SimAllocation& a : gState.allocations)
        if (gpuAddress >= a.gpuAddress && gpuAddress < a.gpuAddress + (a.size ? a.size : 1)) return a.handle;
    return 0;
}

const std::vector<EscapeEntry>& EscapeLog() { return gState.escapes; }

DeviceView FindDevice(D3DKMT_HANDLE device) {
    SimDevice* d = FindDeviceRecord(device);
    if (!d) return DeviceView{};
    return DeviceView{true, d->ownerFlags, d->ownerState, d->multiGpuMode};
}

D3DKMT_HANDLE CreateSharedResource(const std::vector<std::vector<uint8_t>>& records, uint32_t bytes) {
    SharedResource s;
    s.shareHandle = gState.nextHandle++;
    s.bytes = bytes;
    for (const auto& r : records) {
        std::vector<uint8_t> rec(alloc_private::kSize, 0);
        // A record that is too long is cut, and a short one keeps zeros at its end.
        size_t n = r.size() < rec.size() ? r.size() : rec.size();
        if (n) std::memcpy(rec.data(), r.data(), n);  // an empty record has no data to copy from
        s.records.push_back(rec);
    }
    gState.shared.push_back(s);
    return s.shareHandle;
}

D3DKMT_HANDLE CreateSharedSurface(const std::vector<uint8_t>& record, uint32_t bytes) {
    HostLock guard;
    auto* memory = static_cast<uint8_t*>(std::calloc(1, bytes ? bytes : 1));
    if (!memory) return 0;
    const D3DKMT_HANDLE share = CreateSharedResource({record}, bytes);
    // The resource was added just above under the same lock, so the lookup finds it.
    FindShared(share)->memory = memory;
    return share;
}

uint8_t* SharedSurfaceMemory(D3DKMT_HANDLE share) {
    HostLock guard;
    SharedResource* s = FindShared(share);
    return s ? s->memory : nullptr;
}

void ReleaseSharedSurface(D3DKMT_HANDLE share) {
    HostLock guard;
    auto& list = gState.shared;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].shareHandle != share) continue;
        uint8_t* memory = list[i].memory;
        // Once it is off the list no new open can find the surface, while allocations opened
        // earlier go on showing its memory.
        list.erase(list.begin() + static_cast<long>(i));
        if (memory) gState.releasedSurfaces.push_back(memory);
        // Frees the memory at once when no allocation shows it; otherwise a later sweep, after the
        // last one is gone, does so.
        SweepReleasedSurfaces();
        return;
    }
}

}  // namespace sim
