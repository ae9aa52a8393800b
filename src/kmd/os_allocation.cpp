// Kernel allocations, views, driver regions, caller memory, opened resources, release by kind,
// the deferred-free list and the memory statistics.
#include "kmd/os_allocation.h"

#include <cstdlib>
#include <cstring>

#include "kmd/alloc_formats.h"
#include "kmd/kmt_entries.h"
#include "kmd/os_escape.h"
#include "platform/driver_private.h"

using namespace plat;

namespace {

namespace ap = alloc_private;

// The lock neither waits for the GPU nor synchronizes with it, so whoever writes through a view
// must do its own ordering against submitted work.
constexpr uint32_t kLockFlags = D3DKMT_LOCK_DONOTWAIT | D3DKMT_LOCK_IGNORESYNC;
constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kMaxOpenedAllocations = 1024;  // more than any resource has; guards the buffers

// An entry point absent from the table answers with a negative status, so callers that test for a
// value below zero see an ordinary kernel refusal.
NTSTATUS CallKmt(KmtEntryIndex entry, void* args) {
    KmtEntryPoint fn = kmtEntries.entries[entry];
    return fn ? fn(args) : STATUS_NOT_IMPLEMENTED;
}

// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined. Low
// 0x10 and high 1 give 0x100000010.
uint64_t Join(uint32_t low, uint32_t high) { return static_cast<uint64_t>(high) << 32 | low; }

// The record starts zeroed, so handle, parent, lockCount and addresses read as "none" until set.
// Heap 0 is a charged heap, however, so makers of uncharged records must set the heap themselves.
OsAllocation* NewRecord(OsDeviceState* d, uint32_t kind) {
    auto* a = static_cast<OsAllocation*>(std::calloc(1, sizeof(OsAllocation)));
    if (!a) return nullptr;
    a->device = d;
    a->kind = kind;
    a->constant34 = 34;
    a->formatDescriptor = kOsPlainFormat;
    return a;
}

// Frees only the record. The kernel object, region or lock behind it must be given back first,
// while its handle can still be read.
void FreeReleased(OsAllocation* a) {
    a->levels = kOsReleasedMark;
    std::free(a);
}

bool KernelCreate(OsDeviceState* d, const uint8_t* priv, const void* systemMemory, bool primary,
                  D3DKMT_HANDLE* handle, uint64_t* gpuAddress) {
    D3DDDI_ALLOCATIONINFO info{};
    info.pSystemMem = systemMemory;
    info.pPrivateDriverData = priv;
    info.PrivateDriverDataSize = ap::kSize;
    if (primary) {
        info.VidPnSourceId = d->sourceId;
        info.Flags = D3DDDI_ALLOCATIONINFO_PRIMARY;
    }
    D3DKMT_CREATEALLOCATION args{};
    args.hDevice = d->device;
    args.NumAllocations = 1;
    args.pAllocationInfo = &info;
    // A good status with a zero handle also counts as refusal, because the records use handle 0
    // for "no kernel memory". The outputs are written only on success.
    if (CallKmt(KMT_CreateAllocation, &args) < 0 || info.hAllocation == 0) return false;
    *handle = info.hAllocation;
    *gpuAddress = info.GpuVirtualAddress;
    return true;
}

void KernelDestroy(OsDeviceState* d, D3DKMT_HANDLE handle) {
    D3DKMT_DESTROYALLOCATION args{};
    args.hDevice = d->device;
    args.phAllocationList = &handle;
    args.AllocationCount = 1;
    CallKmt(KMT_DestroyAllocation, &args);
}

bool KernelSetPriority(OsDeviceState* d, D3DKMT_HANDLE handle, uint32_t priority) {
    D3DKMT_SETALLOCATIONPRIORITY args{};
    args.hDevice = d->device;
    args.phAllocationList = &handle;
    args.AllocationCount = 1;
    args.pPriorities = &priority;
    return CallKmt(KMT_SetAllocationPriority, &args) >= 0;
}

// Geometry of a new kernel allocation, as the private record and the allocation record carry it.
struct Geometry {
    // Selects between the surface and buffer placements of heaps 1 and 2; the other heaps ignore
    // it.
    bool surface;
    // Pitch is in elements here. The private record gets it in bytes, multiplied by
    // bytesPerElement.
    uint32_t width, height, pitch, rows, levels;
    uint64_t descriptor;
    uint32_t d3dFormat, bytesPerElement, pixelCode, resourceType;
    bool primary;
};

// Describes a buffer as one row of one-byte elements: 256 bytes become width 256, height 1, pitch
// 256, one row and one level. Zero bytes give width 0, which osCreateAllocation answers with an
// empty record.
Geometry BufferGeometry(uint32_t bytes) {
    return Geometry{false, bytes, 1, bytes, 1, 1, kOsPlainFormat, 50, 1, 1, 1, false};
}

struct Placement {
    uint32_t flags;
    uint8_t bytes[5];
};

// Heap 0 takes the default row. On several GPUs a heap 2 surface gets the same placement as a heap
// 1 surface; on one GPU it has its own.
Placement PlacementOf(uint32_t heap, bool surface, uint32_t gpuCount) {
    switch (heap) {
    case 2:
        if (surface) return gpuCount > 1 ? Placement{1, {1, 0, 0, 0, 1}} : Placement{3, {1, 2, 0, 0, 1}};
        return Placement{7, {2, 1, 0, 3, 2}};
    case 1:
        return surface ? Placement{1, {1, 0, 0, 0, 1}} : Placement{5, {1, 0, 3, 0, 3}};
    case 3: return Placement{8, {4, 0, 0, 0, 4}};
    case 4: return Placement{0x80, {8, 0, 0, 0, 8}};
    case 5: return Placement{0x40, {7, 0, 0, 0, 7}};
    default: return Placement{4, {3, 0, 0, 0, 3}};
    }
}

void FillPrivateRecord(uint8_t* r, const OsDeviceState* d, uint32_t heap, uint32_t bytes, uint32_t alignment,
                       const Geometry& g, bool usageBit, uint32_t usageBytes, uint32_t multiGpu) {
    // Cleared first, so every field not stored below reaches the driver as zero.
    std::memset(r, 0, ap::kSize);
    const Placement p = PlacementOf(heap, g.surface, d->gpuCount);
    uint32_t flags = p.flags;
    if (usageBit) flags |= 1u << 23;
    // With one GPU neither bit is set; with several, exactly one is, chosen by multiGpu. A plain
    // heap 0 buffer on one GPU ends with flags 4 | 1 << 29 = 0x20000004.
    if (d->gpuCount > 1) flags |= multiGpu == 0 ? 1u << 27 : 1u << 28;
    // The same heap test decides cpuMappable in osCreateAllocation, so this bit and the record's
    // mappable mark must change together.
    if (heap != 2) flags |= 1u << 29;
    StoreU32(r, ap::kRecordSize, ap::kSize);
    StoreU32(r, ap::kWord8, 128);
    StoreU32(r, ap::kFlags, flags);
    StoreU32(r, ap::kBytes, bytes);
    StoreU32(r, ap::kAlignment, alignment ? alignment : 1);
    StoreU32(r, ap::kWord1C, 5);
    std::memcpy(r + ap::kPlacement, p.bytes, sizeof p.bytes);
    StoreU32(r, ap::kWord88, 1);
    StoreU32(r, ap::kWordC4, 96);
    StoreU32(r, ap::kPrimary, g.primary ? 1 : 0);
    StoreU32(r, ap::kPixelFormat, g.pixelCode);
    StoreU32(r, ap::kResourceType, g.resourceType);
    StoreU32(r, ap::kD3dFormat, g.d3dFormat);
    StoreU32(r, ap::kWidth, g.width);
    StoreU32(r, ap::kHeight, g.height);
    // Stored in bytes: a pitch of 100 elements of 4 bytes becomes 400, which DescribeOpened
    // divides back to 100 when another user opens the allocation.
    StoreU32(r, ap::kPitchBytes, g.bytesPerElement * g.pitch);
    StoreU32(r, ap::kRows, g.rows);
    StoreU32(r, ap::kLevels, g.levels);
    StoreU32(r, ap::kLevels2, g.levels);
    StoreU32(r, ap::kSourceId, g.primary ? d->sourceId : 0);
    StoreU32(r, ap::kUsageBytes, usageBytes);
}

// The element size, format codes and resource type are not kept in the allocation record; they go
// only into the private record.
void SetGeometry(OsAllocation* a, const Geometry& g) {
    a->width = g.width;
    a->height = g.height;
    a->pitch = g.pitch;
    a->rows = g.rows;
    a->levels = g.levels;
    a->formatDescriptor = g.descriptor;
    a->primary = g.primary ? 1 : 0;
}

// A surface counts as primary purely by having the desktop's size: 1920 by 1080 matches a desktop
// rectangle of that extent. If the rectangle cannot be read, the surface is an ordinary one. The
// 64-bit casts keep large unsigned sizes from comparing as negative.
bool DesktopSized(uint32_t width, uint32_t height) {
    RECT r{};
    if (!GetWindowRect(GetDesktopWindow(), &r)) return false;
    return static_cast<int64_t>(width) == r.right - r.left && static_cast<int64_t>(height) == r.bottom - r.top;
}

// Heaps whose budget counters a charge on `heap` touches, as a bit set of counters.
uint32_t CountersOf(uint32_t heap) {
    // The first three counters are cumulative: counter 0 holds heap 0, counter 1 heaps 0 and 1,
    // counter 2 heaps 0 to 2. Charges of 100, 50 and 30 bytes on heaps 0, 1 and 2 leave 100, 150
    // and 180. Heaps 3 to 5 have a counter each, and heap 6 has none.
    switch (heap) {
    case 0: return 0x7;
    case 1: return 0x6;
    case 2: return 0x4;
    case 3: case 4: case 5: return 1u << heap;
    default: return 0;
    }
}

OsAllocation* AcquireRegion(OsContext* c, uint32_t kind, uint32_t bytes) {
    if (!c || bytes == 0) return nullptr;
    // Rounds up to whole 4-byte words, so 10 bytes ask for 3. Dividing first avoids the overflow
    // that adding 3 to a size near 4 GB would cause.
    const uint32_t words = bytes / 4 + (bytes % 4 ? 1 : 0);
    OsRegionAnswer answer{};
    if (!osRequestDriverRegion(c, kind, words, &answer)) return nullptr;
    const uint64_t answered = static_cast<uint64_t>(answer.units) * 16;
    // The answer counts 16-byte units. Kinds 1 and 2 must get exactly what they asked for: 64
    // bytes match 4 units, while 20 bytes can match no whole number of units and the region is
    // handed back. Kind 3 accepts any size.
    if (kind != 3 && answered != static_cast<uint64_t>(words) * 4) {
        osReleaseDriverRegion(c, answer.id);
        return nullptr;
    }
    OsAllocation* a = NewRecord(c->device, OS_ALLOC_REGION);
    if (!a) {
        osReleaseDriverRegion(c, answer.id);
        return nullptr;
    }
    a->regionId = answer.id;
    a->gpuAddressWord = answer.gpuAddress;
    a->gpuVirtualAddress = answer.gpuAddress;
    a->size = answered;
    a->heap = kOsHeapUncharged;
    return a;
}

// Destroying by resource handle takes all of the resource's allocations at once, so the child
// records are only freed, not destroyed one by one. The count covers just the filled entries,
// which lets this also clean up a half-built resource. The caller still frees the resource record
// itself.
void CloseResource(OsContext* c, OsAllocation* res) {
    D3DKMT_DESTROYALLOCATION args{};
    args.hDevice = c->device->device;
    args.hResource = res->handle;
    CallKmt(KMT_DestroyAllocation, &args);
    for (uint32_t i = 0; i < res->perAllocationCount; ++i) FreeReleased(res->perAllocation[i]);
    std::free(res->perAllocation);
    res->perAllocation = nullptr;
    res->perAllocationCount = 0;
}

// One opened allocation from its private record; false when the record names no table entry.
bool DescribeOpened(OsAllocation* a, const void* priv) {
    const uint32_t bpe = osBytesPerElementOfD3dFormat(LoadU32(priv, ap::kD3dFormat));
    uint64_t descriptor = 0;
    // A zero element size must be refused here, because the pitch is divided by it below.
    if (bpe == 0 || !osFormatDescriptorOfCode(LoadU32(priv, ap::kPixelFormat), &descriptor)) return false;
    const uint32_t pitchBytes = LoadU32(priv, ap::kPitchBytes);
    a->width = LoadU32(priv, ap::kWidth);
    a->height = LoadU32(priv, ap::kHeight);
    a->levels = LoadU32(priv, ap::kLevels);
    a->rows = LoadU32(priv, ap::kRows);
    a->pitch = pitchBytes / bpe;
    // Each level is counted at the full size of the first: 64 rows of 256 bytes with 2 levels give
    // 32768. The cast makes the whole product 64 bits wide.
    a->size = static_cast<uint64_t>(a->rows) * pitchBytes * a->levels;
    a->formatDescriptor = descriptor;
    a->afterDescriptor[2] = 300;
    a->afterDescriptor[3] = 300;
    return true;
}

// Asks the kernel for the buffer sizes, opens the resource into buffers of those sizes, then
// builds one parent record with a child per allocation. It either returns the complete tree or
// undoes everything and returns null.
OsAllocation* OpenResource(OsContext* c, D3DKMT_HANDLE share) {
    OsDeviceState* d = c->device;
    D3DKMT_QUERYRESOURCEINFO q{};
    q.hDevice = d->device;
    q.hGlobalShare = share;
    if (CallKmt(KMT_QueryResourceInfo, &q) < 0) return nullptr;
    const uint32_t n = q.NumAllocations;
    // Zero allocations are refused because osOpenAllocation hands out the first child without
    // checking the count.
    if (n == 0 || n > kMaxOpenedAllocations) return nullptr;

    // At least one byte is requested for each buffer, since a zero-size calloc may return null and
    // would look like lack of memory.
    void* runtime = std::calloc(1, q.PrivateRuntimeDataSize ? q.PrivateRuntimeDataSize : 1);
    void* total = std::calloc(1, q.TotalPrivateDriverDataSize ? q.TotalPrivateDriverDataSize : 1);
    void* resourceData = std::calloc(1, q.ResourcePrivateDriverDataSize ? q.ResourcePrivateDriverDataSize : 1);
    auto* infos = static_cast<D3DDDI_OPENALLOCATIONINFO*>(std::calloc(n, sizeof(D3DDDI_OPENALLOCATIONINFO)));
    OsAllocation* res = nullptr;
    bool opened = false;
    D3DKMT_OPENRESOURCE o{};
    if (runtime && total && resourceData && infos) {
        o.hDevice = d->device;
        o.hGlobalShare = share;
        o.NumAllocations = n;
        o.pOpenAllocationInfo = infos;
        o.pPrivateRuntimeData = runtime;
        o.PrivateRuntimeDataSize = q.PrivateRuntimeDataSize;
        o.pResourcePrivateDriverData = resourceData;
        o.ResourcePrivateDriverDataSize = q.ResourcePrivateDriverDataSize;
        o.pTotalPrivateDriverDataBuffer = total;
        o.TotalPrivateDriverDataBufferSize = q.TotalPrivateDriverDataSize;
        opened = CallKmt(KMT_OpenResource, &o) >= 0;
    }
    if (opened) {
        res = NewRecord(d, OS_ALLOC_OPENED);
        bool ok = res != nullptr;
        if (ok) {
            // The handle is set before anything else can fail, so CloseResource can destroy the
            // kernel resource from the record.
            res->handle = o.hResource;
            res->heap = kOsHeapUncharged;
            res->perAllocation = static_cast<OsAllocation**>(std::calloc(n, sizeof(OsAllocation*)));
            ok = res->perAllocation != nullptr;
        }
        for (uint32_t i = 0; ok && i < n; ++i) {
            const D3DDDI_OPENALLOCATIONINFO& info = infos[i];
            OsAllocation* a = NewRecord(d, OS_ALLOC_SHARED_REF);
            if (!a) {
                ok = false;
                break;
            }
            // The child is listed before it is filled in, so that a failure in the checks below
            // still frees it through CloseResource.
            res->perAllocation[res->perAllocationCount++] = a;
            a->handle = info.hAllocation;
            a->heap = kOsHeapUncharged;
            a->parent = res;
            a->gpuVirtualAddress = info.GpuVirtualAddress;
            // The private data must hold a whole record, or the loads in DescribeOpened would read
            // past its end.
            ok = info.pPrivateDriverData && info.PrivateDriverDataSize >= ap::kSize &&
                 DescribeOpened(a, info.pPrivateDriverData);
        }
        if (!ok) {
            if (res) {
                CloseResource(c, res);
                FreeReleased(res);
            } else {
                // Without a parent record there is nothing for CloseResource to work on, so the
                // kernel resource is destroyed directly from the open call's answer.
                D3DKMT_DESTROYALLOCATION args{};
                args.hDevice = d->device;
                args.hResource = o.hResource;
                CallKmt(KMT_DestroyAllocation, &args);
            }
            res = nullptr;
        }
    }
    // The buffers are freed only now because the private data of each opened allocation lies
    // inside the total buffer and is read in the loop above.
    std::free(runtime);
    std::free(total);
    std::free(resourceData);
    std::free(infos);
    return res;
}

}  // namespace

// Domain 0 selects heap 2, domain 1 heap 1, and domains 5 to 7 heaps 3 to 5; others are skipped.
// Later entries replace earlier ones, except that domain 1 does not displace heap 2: {0, 1} and
// {1, 0} both give 2, while {0, 5} gives 3. With no known domain, or no list, the result is heap
// 0.
uint32_t osHeapFromDomains(const uint32_t* domains, uint32_t count) {
    int32_t heap = -1;
    for (uint32_t i = 0; domains && i < count; ++i) {
        const uint32_t dom = domains[i];
        if (dom == 0) heap = 2;
        else if (dom == 1) heap = heap == 2 ? 2 : 1;
        else if (dom >= 5 && dom <= 7) heap = static_cast<int32_t>(dom) - 2;
    }
    return heap < 0 ? 0 : static_cast<uint32_t>(heap);
}

bool osBudgetFits(const OsDeviceState* d, uint32_t heap, uint64_t bytes) {
    const uint32_t counters = CountersOf(heap) & 0x7;
    for (uint32_t k = 0; k < 3; ++k) {
        if (!(counters & (1u << k))) continue;
        // Compares with the room left instead of adding, so a huge request cannot wrap around. The
        // first test keeps the subtraction from going below zero. With limit 1000 and 900 used,
        // 100 bytes fit and 101 do not. A heap 0 request must pass all three counters.
        if (d->used[k] > d->limits[k] || bytes > d->limits[k] - d->used[k]) return false;
    }
    return true;
}

// Takes no lock itself; callers hold the device lock around it.
void osChargeHeap(OsDeviceState* d, uint32_t heap, uint64_t bytes) {
    const uint32_t counters = CountersOf(heap);
    for (uint32_t k = 0; k < kOsChargedHeaps; ++k)
        if (counters & (1u << k)) d->used[k] += bytes;
}

// Heap and size must be those that were charged, or the unsigned counters drift or wrap. This is
// why release takes both from the record.
void osUnchargeHeap(OsDeviceState* d, uint32_t heap, uint64_t bytes) {
    const uint32_t counters = CountersOf(heap);
    for (uint32_t k = 0; k < kOsChargedHeaps; ++k)
        if (counters & (1u << k)) d->used[k] -= bytes;
}

bool osBudgetTest(OsContext* c, uint32_t heap, uint64_t bytes) {
    if (heap > 2) return true;
    if (osBudgetFits(c->device, heap, bytes)) return true;
    // Queued allocations keep their charge until they are destroyed, so emptying the list can make
    // room for a second attempt.
    osProcessDeferredFrees(c);
    return osBudgetFits(c->device, heap, bytes);
}

// Everything that can fail comes before the charge, so error paths have at most a kernel
// allocation to undo and never a counter.
OsAllocation* osCreateAllocation(OsContext* c, const uint32_t* domains, uint32_t domainCount, uint32_t sizeLow,
                                 uint32_t sizeHigh, uint32_t alignment, uint32_t /*unused0*/, uint32_t /*unused1*/,
                                 const OsSurfaceDesc* surface, uint32_t usageType, uint32_t multiGpu) {
    if (!c) return nullptr;
    OsDeviceState* d = c->device;
    const uint32_t heap = osHeapFromDomains(domains, domainCount);
    const uint64_t size = Join(sizeLow, sizeHigh);
    // The private record carries the size in 32 bits: a larger request would be made too small
    // (or, at a multiple of 4 GB, empty).
    if (sizeHigh != 0) return nullptr;
    if (!osBudgetTest(c, heap, size)) return nullptr;

    // Plain buffer unless a surface of kind 1 replaces it below. The byte size stays the caller's
    // in either case and is not computed from the geometry.
    Geometry g = BufferGeometry(sizeLow);
    if (surface && surface->kind == 1) {
        OsD3dFormat f{};
        uint32_t code = 0;
        // A descriptor or format without a table entry cannot be described to the driver.
        if (!osPixelFormatCode((surface->formatLow >> 16) & 0xFF, &code) || !osD3dFormatOf(surface->gslFormat, &f))
            return nullptr;
        // Resource type is 3 with more than one level and 2 with one; buffers use 1. The pixel
        // code comes from byte 2 of the descriptor and the D3D format from gslFormat, so the
        // caller must supply a matching pair.
        g = Geometry{true, surface->width, surface->height, surface->pitch, surface->rows, surface->levels,
                     Join(surface->formatLow, surface->formatHigh), f.d3dFormat, f.bytesPerElement, code,
                     surface->levels > 1 ? 3u : 2u, DesktopSized(surface->width, surface->height)};
    }
    // An empty request succeeds with a record that has no kernel handle. Mapping refuses it for
    // that reason, and release skips both the uncharge and the kernel destroy.
    if (g.width == 0 || g.height == 0 || g.pitch == 0) {
        OsAllocation* empty = NewRecord(d, OS_ALLOC_KERNEL);
        if (!empty) return nullptr;
        empty->size = size;
        empty->heap = kOsHeapUncharged;
        empty->cpuMappable = 1;
        SetGeometry(empty, g);
        return empty;
    }

    bool usageBit = false;
    uint32_t usageBytes = 0;
    if (usageType == 2 || usageType == 25) {
        // The device flag is raised and announced on the first such allocation only; later ones
        // find it set.
        if (!d->ownerFlags[2]) {
            d->ownerFlags[2] = 1;
            osNotifyDeviceFlags(d);
        }
        usageBit = true;
        // Element size times rows times pitch: 4 bytes, 64 rows and a pitch of 128 give 32768.
        usageBytes = g.bytesPerElement * g.rows * g.pitch;
    }
    uint8_t priv[ap::kSize];
    FillPrivateRecord(priv, d, heap, sizeLow, alignment, g, usageBit, usageBytes, multiGpu);
    D3DKMT_HANDLE handle = 0;
    uint64_t gpuAddress = 0;
    if (!KernelCreate(d, priv, nullptr, g.primary, &handle, &gpuAddress)) return nullptr;
    KernelSetPriority(d, handle, osAllocationPriority(usageType));  // a hint: its failure changes nothing

    OsAllocation* a = NewRecord(d, OS_ALLOC_KERNEL);
    if (!a) {
        KernelDestroy(d, handle);
        return nullptr;
    }
    a->handle = handle;
    a->gpuVirtualAddress = gpuAddress;
    a->cpuMappable = heap != 2 ? 1 : 0;
    a->heap = heap;
    a->size = size;
    SetGeometry(a, g);
    osDeviceLock(d);
    osChargeHeap(d, heap, size);
    osDeviceUnlock(d);
    return a;
}

// A 32-byte plain buffer on heap 0, charged like any other. The context must not be null.
OsAllocation* osCreateFenceAllocation(OsContext* c) {
    OsDeviceState* d = c->device;
    constexpr uint32_t kBytes = 32;
    if (!osBudgetTest(c, 0, kBytes)) return nullptr;
    const Geometry g = BufferGeometry(kBytes);
    uint8_t priv[ap::kSize];
    FillPrivateRecord(priv, d, 0, kBytes, 0, g, false, 0, 0);
    D3DKMT_HANDLE handle = 0;
    uint64_t gpuAddress = 0;
    if (!KernelCreate(d, priv, nullptr, false, &handle, &gpuAddress)) return nullptr;
    // Here the priority is a requirement, unlike in osCreateAllocation: if it cannot be set, no
    // record is made and the kernel allocation is destroyed.
    OsAllocation* a = KernelSetPriority(d, handle, 0x78000000u) ? NewRecord(d, OS_ALLOC_KERNEL) : nullptr;
    if (!a) {
        KernelDestroy(d, handle);
        return nullptr;
    }
    a->handle = handle;
    a->gpuVirtualAddress = gpuAddress;
    a->cpuMappable = 1;
    a->heap = 0;
    a->size = kBytes;
    SetGeometry(a, g);
    osDeviceLock(d);
    osChargeHeap(d, 0, kBytes);
    osDeviceUnlock(d);
    return a;
}

OsAllocation* osCreateUserAllocation(OsContext* c, void* address, uint32_t sizeLow, uint32_t sizeHigh,
                                     uint32_t* share, uint32_t* sizeOut) {
    // Cleared before any check, so a failed call leaves zeros behind. The share words stay zero on
    // success too, and only the low size word is filled.
    if (share) share[0] = share[1] = 0;
    if (sizeOut) sizeOut[0] = sizeOut[1] = 0;
    if (!c || !address) return nullptr;
    OsDeviceState* d = c->device;
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    // The range is widened to whole pages at both ends. Address 0x12F80 with 0x100 bytes starts at
    // 0x12000, spans 0xF80 + 0x100 = 0x1080 bytes and rounds up to 0x2000, two pages.
    const uintptr_t aligned = at & ~static_cast<uintptr_t>(kPageBytes - 1);
    const uint64_t bytes = Join(sizeLow, sizeHigh) + (at - aligned);
    const uint64_t rounded = (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
    // The private record holds the size in 32 bits, so larger ranges are refused. Zero arises from
    // an empty range at a page boundary.
    if (rounded == 0 || rounded > UINT32_MAX) return nullptr;
    const uint32_t size = static_cast<uint32_t>(rounded);

    // Built by hand, not by FillPrivateRecord: the placement bytes and several other fields stay
    // zero. The geometry is still that of BufferGeometry, one row of one-byte elements, and must
    // agree with the record filled in below.
    uint8_t priv[ap::kSize] = {};
    StoreU32(priv, ap::kRecordSize, ap::kSize);
    StoreU32(priv, ap::kWord8, 128);
    StoreU32(priv, ap::kFlags, 0x24000008u);
    StoreU32(priv, ap::kBytes, size);
    StoreU32(priv, ap::kAlignment, 1);
    StoreU32(priv, ap::kWord88, 1);
    StoreU32(priv, ap::kWordC4, 96);
    StoreU32(priv, ap::kPixelFormat, 1);
    StoreU32(priv, ap::kResourceType, 1);
    StoreU32(priv, ap::kD3dFormat, 50);
    StoreU32(priv, ap::kWidth, size);
    StoreU32(priv, ap::kHeight, 1);
    StoreU32(priv, ap::kPitchBytes, size);
    StoreU32(priv, ap::kRows, 1);
    StoreU32(priv, ap::kLevels, 1);
    StoreU32(priv, ap::kLevels2, 1);
    D3DKMT_HANDLE handle = 0;
    uint64_t gpuAddress = 0;
    // The kernel allocation lies over the caller's own pages, which must stay allocated until it
    // is destroyed.
    if (!KernelCreate(d, priv, reinterpret_cast<void*>(aligned), false, &handle, &gpuAddress)) return nullptr;
    OsAllocation* a = NewRecord(d, OS_ALLOC_KERNEL);
    if (!a) {
        KernelDestroy(d, handle);
        return nullptr;
    }
    a->handle = handle;
    a->gpuVirtualAddress = gpuAddress;
    // This is the page start, not the address passed in; the caller's data begin at the offset
    // that was rounded away, 0xF80 in the example above.
    a->cpuAddress = reinterpret_cast<uint8_t*>(aligned);
    a->cpuMappable = 1;
    a->heap = kOsHeapUncharged;
    a->size = size;
    SetGeometry(a, BufferGeometry(size));
    if (sizeOut) sizeOut[0] = size;
    return a;
}

OsAllocation* osAcquireDriverRegion1(OsContext* c, uint32_t bytes, uint32_t) { return AcquireRegion(c, 1, bytes); }
OsAllocation* osAcquireDriverRegion2(OsContext* c, uint32_t bytes, uint32_t) { return AcquireRegion(c, 2, bytes); }
// Only this kind may come back with a size other than the one asked for, so its users must read
// the size from the record.
OsAllocation* osAcquireDriverRegion3(OsContext* c, uint32_t bytes, uint32_t) { return AcquireRegion(c, 3, bytes); }

OsAllocation* osOpenAllocation(OsContext* c, const OsOpenRequest* request) {
    if (!c || !request) return nullptr;
    if (request->sharedHandle != 0 && (request->type == 9 || request->type == 12)) {
        OsAllocation* res = OpenResource(c, request->sharedHandle);
        // The caller gets the first child; its siblings are reachable through the parent.
        // Releasing any child closes the whole resource, so none of them may be used afterwards.
        return res ? res->perAllocation[0] : nullptr;
    }
    if (request->type != 2) return nullptr;
    // Type 2 yields a bare record with no kernel handle and no parent, and the shared handle is
    // not looked at. Releasing it frees only the record.
    OsAllocation* ref = NewRecord(c->device, OS_ALLOC_SHARED_REF);
    if (!ref) return nullptr;
    ref->heap = kOsHeapUncharged;
    ref->afterDescriptor[2] = 300;
    ref->afterDescriptor[3] = 300;
    return ref;
}

// All views of an allocation share one kernel lock: the first view takes it, later ones only raise
// lockCount, and releasing the last view gives it up.
OsAllocation* osMapAllocation(OsContext* c, OsAllocation* parent, uint32_t offsetLow, uint32_t offsetHigh,
                              uint32_t lengthLow, uint32_t lengthHigh) {
    if (!c || !parent || parent->kind != OS_ALLOC_KERNEL || !parent->cpuMappable || parent->handle == 0)
        return nullptr;
    const uint64_t offset = Join(offsetLow, offsetHigh), length = Join(lengthLow, lengthHigh);
    // Checked by subtraction so that offset plus length cannot wrap. In a 4096-byte parent, offset
    // 4000 allows 96 bytes and refuses 97; offset 4096 allows only an empty view.
    if (offset > parent->size || length > parent->size - offset) return nullptr;
    // Made before the lock is taken, so running out of memory leaves no lock to undo.
    OsAllocation* view = NewRecord(c->device, OS_ALLOC_VIEW);
    if (!view) return nullptr;
    OsDeviceState* d = c->device;
    osDeviceLock(d);
    if (parent->lockCount == 0) {
        D3DKMT_LOCK lock{};
        lock.hDevice = d->device;
        lock.hAllocation = parent->handle;
        lock.Flags = kLockFlags;
        // A refused lock gives no CPU address, so there is nothing to view.
        if (CallKmt(KMT_Lock, &lock) < 0 || !lock.pData) {
            parent->cpuAddress = nullptr;
            osDeviceUnlock(d);
            std::free(view);
            return nullptr;
        }
        parent->cpuAddress = static_cast<uint8_t*>(lock.pData);
    }
    // Raised under the same device lock as the test for zero, so two threads mapping at once
    // cannot both take themselves for the first view.
    ++parent->lockCount;
    osDeviceUnlock(d);
    view->gpuAddressWord = offset;
    // A parent without a GPU address gives a view without one; adding the offset to 0 would
    // produce a false address.
    view->gpuVirtualAddress = parent->gpuVirtualAddress ? parent->gpuVirtualAddress + offset : 0;
    view->size = length;
    view->cpuAddress = parent->cpuAddress + offset;
    view->parent = parent;
    view->cpuMappable = 1;
    view->heap = kOsHeapUncharged;
    // The geometry is the whole parent's, even for a partial view; only size and the addresses
    // reflect the range.
    view->pitch = parent->pitch;
    view->rows = parent->rows;
    view->width = parent->width;
    view->height = parent->height;
    view->levels = parent->levels;
    view->formatDescriptor = parent->formatDescriptor;
    return view;
}

void osFreeAllocation(OsContext* c, OsAllocation* a) { osReleaseAllocation(c, a, 0, 0); }

void osReleaseAllocation(OsContext* c, OsAllocation* a, uint32_t /*fenceLow*/, uint32_t /*fenceHigh*/) {
    if (!c || !a) return;
    OsDeviceState* d = c->device;
    switch (a->kind) {
    case OS_ALLOC_KERNEL: {
        osDeviceLock(d);
        // The allocation stays charged while queued. Its heap and size must not change until it is
        // destroyed, because the uncharge reads them from the record.
        bool queued = d->deferredFrees.Push(a);
        if (queued) d->pendingBytes += a->size;
        osDeviceUnlock(d);
        if (!queued) {
            // No room on the list: free it now rather than lose it.
            osDeviceLock(d);
            if (a->heap < kOsChargedHeaps) osUnchargeHeap(d, a->heap, a->size);
            if (a->handle) KernelDestroy(d, a->handle);
            osDeviceUnlock(d);
            std::free(a);
            return;
        }
        // Any pending bytes empty the list within this same call. When only records of size 0 are
        // queued, they wait for a later run.
        if (d->pendingBytes != 0) osProcessDeferredFrees(c);
        return;
    }
    case OS_ALLOC_REGION:
        osReleaseDriverRegion(c, a->regionId);
        FreeReleased(a);
        return;
    case OS_ALLOC_VIEW: {
        OsAllocation* parent = a->parent;
        osDeviceLock(d);
        // The parent's record is read here, so it must outlive its views. Only the last release
        // unlocks.
        if (parent && parent->lockCount > 0 && --parent->lockCount == 0) {
            D3DKMT_UNLOCK unlock{};
            unlock.hDevice = d->device;
            unlock.NumAllocations = 1;
            unlock.phAllocations = &parent->handle;
            CallKmt(KMT_Unlock, &unlock);
        }
        osDeviceUnlock(d);
        FreeReleased(a);
        return;
    }
    case OS_ALLOC_SHARED_REF:
        if (a->parent && a->parent->kind == OS_ALLOC_OPENED) {
            // Saved first, because CloseResource frees the child that holds this pointer.
            OsAllocation* res = a->parent;
            CloseResource(c, res);  // frees `a` with the resource's other records
            FreeReleased(res);
        } else {
            FreeReleased(a);
        }
        return;
    case OS_ALLOC_OPENED:
        CloseResource(c, a);
        FreeReleased(a);
        return;
    default:
        return;
    }
}

void osProcessDeferredFrees(OsContext* c) {
    OsDeviceState* d = c->device;
    osDeviceLock(d);
    // Only kernel allocations are ever queued. Each is uncharged and destroyed before its record
    // is freed, since both steps read the record.
    for (uint32_t i = 0; i < d->deferredFrees.count; ++i) {
        auto* a = static_cast<OsAllocation*>(d->deferredFrees.items[i]);
        if (a->heap < kOsChargedHeaps) osUnchargeHeap(d, a->heap, a->size);
        if (a->handle) KernelDestroy(d, a->handle);
        std::free(a);
    }
    // The items now point to freed records, so the list is emptied before the lock is let go.
    d->deferredFrees.Free();
    d->pendingBytes = 0;
    osDeviceUnlock(d);
}

// A plain copy of the record. The notWritten words keep whatever the caller had there.
void osGetAllocationInfo(OsContext* /*c*/, OsAllocation* a, OsAllocationDesc* out) {
    if (!a || !out) return;
    out->size = a->size;
    out->allocation = a;
    out->cpuAddress = a->cpuAddress;
    out->gpuAddressWord = a->gpuAddressWord;
    out->zero[0] = out->zero[1] = 0;
    out->zeroWord = a->zeroWord;
    out->pitch = a->pitch;
    out->width = a->width;
    out->height = a->height;
    out->rows = a->rows;
    out->constant34 = a->constant34;
    out->formatDescriptor = a->formatDescriptor;
    std::memcpy(out->afterDescriptor, a->afterDescriptor, sizeof out->afterDescriptor);
    out->sizeLow = static_cast<uint32_t>(a->size);
}

uint32_t osQueryMemoryInfo(OsContext* c, uint32_t requestBits, OsMemoryInfo* out) {
    if (!c || !out) return 1;
    OsDeviceState* d = c->device;
    osDeviceLock(d);
    // The limits are cumulative, so differences give each part. Limits of 100, 150 and 400 mean
    // aperture A = 100, visible V = 50, local L = 300 and invisible I = 250.
    const int64_t A = static_cast<int64_t>(d->limits[0]);
    const int64_t V = static_cast<int64_t>(d->limits[1]) - A;
    const int64_t L = static_cast<int64_t>(d->limits[2]) - A;
    const int64_t I = L - V;
    int64_t apertureUse = static_cast<int64_t>(d->used[0]);
    int64_t visibleUse = static_cast<int64_t>(d->used[1] - d->used[0]);
    const int64_t invisibleUse = static_cast<int64_t>(d->used[2] - d->used[1]);
    // Use beyond one part's size spills into the next: invisible into visible, then visible into
    // aperture. With the limits above and counters 20, 60 and 330, the uses are 20, 40 and 270.
    // Invisible is over by 20, making visible 60; that is over by 10, making aperture 30. The free
    // amounts are 0, 0 and 70, matching 400 - 330.
    int64_t f2 = I - invisibleUse;
    if (f2 < 0) {
        visibleUse += -f2;
        f2 = 0;
    }
    int64_t f1 = static_cast<int32_t>(static_cast<uint32_t>(V - visibleUse));
    if (f1 < 0) {
        apertureUse += -f1;
        f1 = 0;
    }
    const int64_t f0 = A - apertureUse;
    const int64_t groups[3][3] = {{I, f2, f2}, {V, f1, f1}, {A, f0, f0}};
    // Bits run through the five groups for size, then again for each of the two free fields: bit 6
    // is group 1, field 1, the visible free amount. Fields not requested are left untouched, and
    // groups 3 and 4 are written as zero.
    for (uint32_t k = 0; k < 15; ++k) {
        if (!(requestBits & (1u << k))) continue;
        const uint32_t group = k % 5, field = k / 5;
        out->group[group][field] = group < 3 ? groups[group][field] : 0;
    }
    // Heaps 3 to 5 fill groups 5 to 7 whatever the request bits say. Their counters are not
    // cumulative, so no differences are needed.
    for (uint32_t h = 0; h < 3; ++h) {
        const int64_t size = static_cast<int64_t>(d->heapSizes[h]);
        const int64_t free = size - static_cast<int64_t>(d->used[3 + h]);
        out->group[5 + h][0] = size;
        out->group[5 + h][1] = free;
        out->group[5 + h][2] = free;
    }
    osDeviceUnlock(d);
    return 1;
}

bool osIsCompressedFormat(uint32_t f) { return f == 48 || f == 49 || f == 50 || f == 51 || f == 52 || f == 75; }
