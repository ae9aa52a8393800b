// MemoryObject: the memory object backed by an allocation of the OS layer. Creation picks the class for
// a plain memory type, computes the surface layout through the hardware layer and allocates it (retried
// once after the context has gone idle); Map reaches the memory directly where the CPU can, else through
// a staging allocation that Unmap copies back and queues for freeing.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "gsl/gs_ctx.h"
#include "gsl/mem_object.h"
#include "gsl/mem_variants.h"
#include "kmd/os_adapter_record.h"
#include "kmd/os_allocation.h"
#include "kmd/os_dump.h"
#include "kmd/os_table.h"

namespace gsl {

namespace {

// OS memory domains per gsMemDesc::domain: tried first, and after a flush.
struct DomainRow {
    // Copied into the object's accessKind, from which Map later chooses between a direct view and
    // a staging copy. kKeepAccessKind leaves the object's own value in place.
    uint32_t accessKind;
    // Unused slots are zero, and 0 is itself a domain that rows 2 and 3 list, so only the count
    // beside each list tells where it ends.
    uint32_t first[2];
    uint32_t firstCount;
    uint32_t retry[3];
    uint32_t retryCount;
};
constexpr uint32_t kDomainRows = 11;
constexpr uint32_t kKeepAccessKind = ~0u;
// Indexed by gsMemDesc::domain, so the row order is fixed. Domain 4 is the one row whose second
// attempt is wider: {1, 0} first, then {1, 0, 2} after the flush.
const DomainRow kDomainTable[kDomainRows] = {
    {0, {2}, 1, {2}, 1},                       // 0
    {kKeepAccessKind, {}, 0, {}, 0},           // 1: caller memory, never allocated here
    {2, {0, 1}, 2, {0, 1}, 2},                 // 2
    {3, {0}, 1, {0}, 1},                       // 3
    {4, {1, 0}, 2, {1, 0, 2}, 3},              // 4
    {0, {2}, 1, {2}, 1},                       // 5
    {kKeepAccessKind, {}, 0, {}, 0},           // 6
    {7, {0, 1}, 2, {0, 1}, 2},                 // 7
    {0, {5}, 1, {5}, 1},                       // 8
    {0, {6}, 1, {6}, 1},                       // 9
    {0, {7}, 1, {7}, 1},                       // 10
};
// Stands in for a domain past the table: both lists are empty and accessKind stays as it is.
const DomainRow kNoDomains = {kKeepAccessKind, {}, 0, {}, 0};

constexpr uint32_t kStagingDomain = 2;
constexpr uint32_t kMinStagingAlignment = 64;
constexpr uint32_t kHeapClassCpuVisible = 2;
constexpr uint32_t kDeviceMaskFirst = 1;
constexpr uint32_t kDeviceMaskAll = 0xF;
constexpr uint32_t kAllocTypeMultisample0 = 26;
constexpr uint32_t kAllocTypeMultisample1 = 24;
constexpr uint32_t kSurfaceDescKind = 1;
// Words of tilingInfo that Allocate tests once the layout is computed; a non-zero value in either
// one fixes the object's tiling code at 2.
constexpr uint32_t kTilingInfoAuxA = 11;
constexpr uint32_t kTilingInfoAuxB = 12;
constexpr uint32_t kOpenShared = 12;     // open request: an allocation by its shared handle
constexpr uint32_t kTrackerOpened = 4;   // tracker list of opened allocations
constexpr uint32_t kTrackerCodes[3] = {8, 6, 27};

uint32_t Role(const gsCtx* ctx, HwlCapsRole r) { return hwlCapsRole(*ctx->caps, r); }

// Tiling index 2 outside caller memory is the precondition. Type 1 then qualifies on every chip,
// type 0 only on chip types below 4 or above 8, and other types never do.
bool NeedsTilingInfo(const gsCtx* ctx, const gsMemDesc& d) {
    if (d.tiling != 2 || d.domain == 1) return false;
    if (d.type == 1) return true;
    const uint32_t chip = ctx->adaptor->ChipType();
    return d.type == 0 && (chip < 4 || chip > 8);
}

// The copy location of an allocation: the leading eight words of a SurfaceRecord.
HwlMemRef LocationOf(gsCtx* ctx, OsTrackerNode* node, uint64_t offset) {
    // The location is read from the allocation for each copy instead of from surface.memory, which
    // is only as fresh as the last UpdateGpuAddress.
    OsAllocInfo info{};
    osAllocGetInfo(ctx->queue, node, &info);
    HwlMemRef ref{};
    ref.allocation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.allocation));
    ref.base = info.gpuAddressWord;
    ref.offset = offset;
    return ref;
}

}  // namespace

// The larger side decides and is rounded up to a power of two: 300 x 200 gives log 9 (512 is the
// first power not below 300), so 10 levels before the cap. A side of 0 or 1 gives one level.
uint32_t gslMipCount(const gsMemDesc& d, uint32_t width, uint32_t height) {
    if (!d.mipmapped) return 1;
    const uint32_t m = width > height ? width : height;
    uint32_t log = 0;
    while (log < 32 && (uint64_t{1} << log) < m) ++log;  // ceil(log2(m))
    const uint32_t n = log + 1;
    // The cap keeps every loop over the mip count inside surface.levels, which has GS_MIP_LEVELS
    // entries.
    return n < GS_MIP_LEVELS ? n : GS_MIP_LEVELS;
}

uint32_t gslSurfaceKind(uint32_t type) {
    switch (type) {
    case 14: return 1;
    case 17: return 2;
    case 21: return 3;
    default: return 0;
    }
}

// Only type 0 depends on the hardware's capabilities. Allocate asks here for domains other than 1
// and 11, whose classes it sets itself.
uint32_t gslAllocationClass(const gsCtx* ctx, uint32_t type) {
    switch (type) {
    case 0: return Role(ctx, HWL_ROLE_TYPE0_CLASS) ? 4 : 5;
    case 1:
    case 2: return 0;
    case 18: return 6;
    default: return 5;
    }
}

// The tiling index must be below GS_TILING_COUNT; Allocate checks that before it calls.
uint32_t gslTilingWord(const gsMemDesc& d, const SurfaceFormatInfo& info) {
    uint32_t tiling = gslTilingWordTable[d.tiling];
    // Element sizes of 9 to 16 bits round up to 16 here. When byte 1 is 1 it becomes 2 and the
    // other bytes stay: 0x020100 turns into 0x020200.
    if (((tiling >> 8) & 0xFF) == 1 && ((info.bitsPerElement + 7) & ~7u) == 16) tiling = (tiling & ~0xFD00u) | 0x200;
    return tiling;
}

// Gives the record a one-sample, one-level linear shape before Allocate runs: GS_PRESET_TILING has
// layout byte 1, which is GS_LAYOUT_LINEAR.
MemoryObject::MemoryObject(const gsMemDesc& d, uint32_t gpuRecords) : MemObject(d, gpuRecords) {
    kind = MEM_KIND_MEMORY;
    surface.format = 41;
    surface.sampleCount = 1;
    surface.depth = 1;
    surface.mipCount = 1;
    for (MipLevelRecord& l : surface.levels) l.tiling = GS_PRESET_TILING;
}

// The domain is looked at before the type, so type 18 in domain 1 or 11 becomes a system or alias
// object and not a shadow or malloc one. Domain 6 returns without any Allocate call.
MemObject* MemoryObject::Create(const gsMemDesc& d, gsCtx* ctx, gslSurfaceFormat format, uint32_t width,
                                uint32_t height) {
    if (d.domain == 6) return gslNewObject<ClientMemObject>(d);
    MemoryObject* obj = nullptr;
    if (d.domain == 1 || d.domain == 11) {
        if (d.domain == 1)
            obj = gslNewObject<SystemMemoryObject>(d);
        else
            obj = gslNewObject<AliasMemoryObject>(d);
        if (!obj) return nullptr;
        if (obj->Allocate(ctx, format, width, height) != 0) {
            // A failed object goes through DestroyMemObject because Allocate may have stored an
            // allocation already, and the base destructor asserts that none is left.
            ctx->DestroyMemObject(obj);
            return nullptr;
        }
        return obj;
    }
    // Domain 5 is the exception for type 18: it falls through to an ordinary MemoryObject whatever
    // the feature flag says.
    if (d.type == 18 && d.domain != 5 && (ctx->featureFlags & GS_FEATURE_HOST_COPIES)) {
        auto* m = gslNewObject<MallocObject>(d);
        if (!m) return nullptr;
        if (m->Allocate(ctx, format, width) != 0) {
            ctx->DestroyMemObject(m);
            return nullptr;
        }
        return m;
    }
    if (d.type == 18 && d.domain != 5)
        obj = gslNewObject<ShadowMemoryObject>(d);
    else
        obj = gslNewObject<MemoryObject>(d, 1u);
    if (!obj) return nullptr;
    if (obj->Allocate(ctx, format, width, height) != 0) {
        ctx->DestroyMemObject(obj);
        return nullptr;
    }
    return obj;
}

// Needs surface.levels[0] filled by the layout computation, since its pitch, height and tiling are
// handed to the OS layer with the request.
bool MemoryObject::PlaceInAllocation(gsCtx* ctx, gslSurfaceFormat format, uint32_t width, uint32_t height,
                                     uint32_t faces, uint64_t layoutSize, uint32_t alignment, uint32_t extra) {
    const DomainRow& row = desc.domain < kDomainRows ? kDomainTable[desc.domain] : kNoDomains;
    if (row.accessKind != kKeepAccessKind) accessKind = row.accessKind;

    uint32_t typeCode = desc.type;
    // With more than one sample mode step above 1, types 0 and 1 are tracked under their own
    // codes; every other type keeps its type number as the code.
    if (desc.sampleMode > 1 && desc.type == 0) typeCode = kAllocTypeMultisample0;
    if (desc.sampleMode > 1 && desc.type == 1) typeCode = kAllocTypeMultisample1;

    OsSurfaceDesc attributes{};
    attributes.width = width;
    attributes.height = height;
    attributes.pitch = surface.levels[0].pitch;
    attributes.rows = surface.levels[0].height;
    attributes.levels = faces;
    attributes.formatLow = surface.levels[0].tiling & 0xFFFFFF;
    attributes.formatHigh = desc.layoutMode == 2 ? 1 : 0;
    attributes.gslFormat = format;
    attributes.kind = kSurfaceDescKind;
    const uint32_t sizeLow = static_cast<uint32_t>(layoutSize);
    const uint32_t sizeHigh = static_cast<uint32_t>(layoutSize >> 32);
    SetAllocation(osAllocCreate(ctx->queue, desc.allocHintB, sizeLow, sizeHigh, alignment, extra, 0, row.first,
                                row.firstCount, &attributes, desc.allocHintA, typeCode));
    // The second attempt needs a queue and a live hardware stream to flush. Submitting and waiting
    // lets allocations queued by DeferFree go, which may make room for this one.
    if (!GetAllocation() && ctx->queue && ctx->mainStream.hwl) {
        ctx->FlushAndWait();
        SetAllocation(osAllocCreate(ctx->queue, desc.allocHintB, sizeLow, sizeHigh, alignment, extra, 0, row.retry,
                                    row.retryCount, &attributes, desc.allocHintA, typeCode));
    }
    return GetAllocation() != nullptr;
}

bool MemoryObject::PlaceOnCallerMemory(gsCtx* ctx, uint32_t sizeLow, uint32_t sizeHigh) {
    if (!ctx->queue || desc.userPointer == 0) return false;
    uint32_t share[2] = {}, registered[2] = {};  // two words each: a share record and a 64-bit size
    SetAllocation(osAllocUserMemory(ctx->queue, reinterpret_cast<void*>(static_cast<uintptr_t>(desc.userPointer)),
                                    sizeLow, sizeHigh, share, registered));
    // Domain 1 becomes access kind 1, so Map reaches caller memory directly and never stages it.
    accessKind = desc.domain;
    return GetAllocation() != nullptr;
}

bool MemoryObject::OpenShared(gsCtx* ctx, uint64_t layoutSize) {
    if (!ctx->queue) return false;
    // The attribute word: bytes 0 and 1 set, byte 2 the layout byte asked for; layouts 1 and 2 drop
    // byte 0, layouts 1 and 16 byte 1.
    const uint32_t layout = desc.aliasTilingByte & 0xFF;
    // Worked through for three layouts: 1 ends as 0x010000, 2 as 0x020100 and 16 as 0x100001. Any
    // other layout keeps both low bytes, so 4 gives 0x040101.
    uint32_t attributes = 0x101 | layout << 16;
    if (layout == 1 || layout == 2) attributes &= ~0xFFu;
    if (layout == 1 || layout == 16) attributes &= ~0xFF00u;
    OsOpenRequest request{};
    request.type = kOpenShared;
    request.sharedHandle = desc.userPointer;
    request.word7 = attributes;
    OsAllocation* a = ctx->queue->adapter->table->osOpenAllocation(ctx->queue->context, &request);
    if (!a) return false;
    if (request.type == 2 || request.type == 6) osDumpAllocOpened(a, ctx->queue);
    SetAllocation(osTrackerInsert(&ctx->queue->adapter->tracker, kTrackerOpened, a, layoutSize, kTrackerCodes[0],
                                  kTrackerCodes[1], kTrackerCodes[2]));
    // Without a tracker node nothing would own the opened allocation, so it is handed straight
    // back to the OS layer.
    if (!GetAllocation()) {
        ctx->queue->adapter->table->osFreeAllocation(ctx->queue->context, a);
        return false;
    }
    // Domain 11 becomes access kind 11, which is none of the kinds Map treats as direct, so a
    // shared allocation is mapped through staging.
    accessKind = desc.domain;
    return true;
}

// Works in a fixed order: check the descriptor, compute the layout, place the memory, then fill
// the surface record from what the OS layer reports. A failure before the last step leaves the
// record's format and extent at their presets.
uint32_t MemoryObject::Allocate(gsCtx* ctx, gslSurfaceFormat format, uint32_t width, uint32_t height) {
    const SurfaceFormatInfo* info = gslSurfaceFormatInfo(format);
    if (!info || desc.tiling >= GS_TILING_COUNT) return 1;
    if (!IsSampleModeSupported(desc.sampleMode, ctx)) return 1;
    surface.formatFlag = desc.forceFormatFlag == 1 ? 1 : info->flag;
    surface.surfaceFlag = desc.surfaceFlag;
    const uint32_t allocClass = desc.domain == 1    ? (desc.type == 18 ? 6 : 5)
                                : desc.domain == 11 ? 0
                                                    : gslAllocationClass(ctx, desc.type);
    if (NeedsTilingInfo(ctx, desc)) {
        // The block is reused if the object already has one, and the base destructor frees it. It
        // is cleared each time because two of its words are tested further down.
        if (!tilingInfo) tilingInfo = static_cast<uint32_t*>(std::malloc(GS_TILING_INFO_WORDS * 4));
        if (!tilingInfo) return 1;
        std::memset(tilingInfo, 0, GS_TILING_INFO_WORDS * 4);
    }
    const uint32_t faces = desc.type == 17 ? 6 : 1;
    uint32_t tiling = gslTilingWord(desc, *info);
    const uint32_t mipCount = gslMipCount(desc, width, height);
    // Modes above the table pass the sample test; they count as one sample.
    const uint32_t samples = desc.sampleMode < GS_SAMPLE_MODE_COUNT ? gslSampleCountTable[desc.sampleMode] : 1;
    const uint32_t surfaceKind = gslSurfaceKind(desc.type);

    uint32_t alignment = 0;
    uint32_t extra = 0;
    // Must precede placement: it fills the levels, the alignment, the extra word and tilingInfo,
    // and its result is the size to allocate.
    uint64_t layoutSize = ctx->funcs.surface.hwlComputeSurfaceLayout(
        ctx->CurrentHwl(), format, surfaceKind, allocClass, desc.layoutMode != 0, width, height, &tiling, samples,
        tilingInfo != nullptr, faces, mipCount, surface.levels, &alignment, &extra, tilingInfo);
    // Only the total is doubled for type 2; the level records keep the values of a single layout.
    if (desc.type == 2) layoutSize *= 2;
    // Answer 3 needs the capability and a non-empty extent. An empty layout for a zero width or
    // height is an ordinary failure, 1.
    if (layoutSize == 0) return Role(ctx, HWL_ROLE_REFUSE_EMPTY) && width && height ? 3 : 1;

    const uint32_t sizeLow = static_cast<uint32_t>(layoutSize);
    const uint32_t sizeHigh = static_cast<uint32_t>(layoutSize >> 32);
    if (desc.domain == 1) {
        if (!PlaceOnCallerMemory(ctx, sizeLow, sizeHigh)) return 2;
    } else if (desc.domain == 11) {
        if (!OpenShared(ctx, layoutSize)) return 2;
    } else if (!PlaceInAllocation(ctx, format, width, height, faces, layoutSize, alignment, extra)) {
        return 1;
    }

    OsAllocInfo a{};
    osAllocGetInfo(ctx->queue, GetAllocation(), &a);
    surface.memory.allocation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.allocation));
    surface.memory.base = a.gpuAddressWord;
    // Registered caller memory starts at its page: the caller's pointer lies that far into it.
    surface.memory.offset =
        desc.domain == 1 ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(
                               desc.userPointer - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.cpuAddress)))))
                         : 0;
    surface.memory.word6 = 0;
    surface.memory.flags = 0;
    // The allocation decides the layout bytes of every level.
    const uint32_t packed = static_cast<uint32_t>(a.formatDescriptor) & 0xFFFFFF;
    // Each level keeps its own top byte and takes the lower three from the allocation: 0x05020100
    // with a packed word of 0x010000 becomes 0x05010000.
    for (uint32_t i = 0; i < mipCount; ++i) surface.levels[i].tiling = (surface.levels[i].tiling & 0xFF000000) | packed;
    surface.format = format;
    surface.sampleCount = samples;
    surface.depth = faces;
    surface.mipCount = mipCount;
    surface.faceIndex = 0;
    surface.kind = surfaceKind;
    surface.width = width;
    surface.height = height;
    region = {0, 0, width, height};
    size = layoutSize;
    layoutFlag = desc.layoutMode != 0 ? 1 : 0;
    // From here on desc.tiling is a tiling code and no longer an index into gslTilingWordTable.
    // Index 3, for example, has layout byte 4 and reads back as code 2 if the allocation kept that
    // layout.
    if (tilingInfo && (tilingInfo[kTilingInfoAuxA] || tilingInfo[kTilingInfoAuxB]))
        desc.tiling = 2;
    else
        desc.tiling = gslTilingCode(surface.levels[0].tiling);
    return 0;
}

// The sizes go to the hardware as two words, but Map has already refused anything above 32 bits.
bool MemoryObject::CopyToStaging(gsCtx* ctx) {
    const HwlMemRef source = LocationOf(ctx, GetAllocation(), baseOffset);
    const HwlMemRef destination = LocationOf(ctx, staging, 0);
    HwlContext* hc = ctx->CurrentHwl();
    const uint32_t previous = ctx->funcs.cmdBuf.hwlSetDeviceMask(hc, kDeviceMaskFirst);
    ctx->funcs.surface.hwlCopyMemory(hc, static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32), &source,
                                     &destination);
    ctx->funcs.cmdBuf.hwlEmitSync(hc, GS_SYNC_AFTER_COPY);
    // The CPU reads staging as soon as Map returns, so the copy has to be finished and not merely
    // recorded.
    ctx->FlushAndWait();
    ctx->funcs.cmdBuf.hwlSetDeviceMask(hc, previous);
    return true;
}

// Returns null for an object without an allocation or with a mapping still open. On success
// exactly one view exists, and staging is set only if the memory was not reached directly.
void* MemoryObject::Map(gsCtx* ctx, uint32_t mode) {
    // A second Map keeps the first mapping and its mode, so that its Unmap still copies back.
    if (view || !GetAllocation()) return nullptr;
    mapMode = mode;
    // Kinds 0 and 1 are always direct. Kind 4 may have landed in different pools, so the heap
    // class of the actual allocation decides; the remaining kinds are staged.
    bool direct = accessKind == 0 || accessKind == 1;
    if (accessKind == 4) {
        OsAllocInfo a{};
        osAllocGetInfo(ctx->queue, GetAllocation(), &a);
        direct = a.heapClass == kHeapClassCpuVisible;
    }
    HwlContext* hc = ctx->CurrentHwl();
    if (direct) {
        // Only the two reading modes wait here. GS_MAP_WRITE and GS_MAP_DEFAULT return while the
        // GPU may still be using the memory.
        if (mode == GS_MAP_READ_WAIT || mode == GS_MAP_READ) {
            ctx->funcs.cmdBuf.hwlEmitSync(hc, GS_SYNC_AFTER_COPY);
            ctx->FlushAndWait();
        }
        // Keeps the unsigned subtraction below from wrapping to a huge length.
        if (baseOffset > size) return nullptr;
        const uint64_t length = size - baseOffset;
        view = osAllocMap(ctx->queue, GetAllocation(), static_cast<uint32_t>(baseOffset),
                          static_cast<uint32_t>(baseOffset >> 32), static_cast<uint32_t>(length),
                          static_cast<uint32_t>(length >> 32));
        if (!view) return nullptr;
    } else {
        uint32_t alignment = Role(ctx, HWL_ROLE_STAGING_ALIGNMENT);
        if (alignment < kMinStagingAlignment) alignment = kMinStagingAlignment;
        // Staging copies are 32-bit sized; a larger object cannot be staged.
        if (size > UINT32_MAX) return nullptr;
        staging = ctx->AllocateWithRetry(static_cast<uint32_t>(size), 0, alignment, &kStagingDomain);
        if (!staging) return nullptr;
        // Every mode but GS_MAP_WRITE starts with the object's present contents; a write mapping
        // starts with whatever the staging memory holds.
        if (mode != GS_MAP_WRITE) {
            ctx->funcs.cmdBuf.hwlEmitSync(hc, GS_SYNC_BEFORE_COPY);
            CopyToStaging(ctx);
        }
        view = osAllocMap(ctx->queue, staging, 0, 0, static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32));
        if (!view) {
            // Freed at once, not deferred: the copy into staging, if there was one, has been
            // waited for, so the GPU is done with it.
            osAllocFree(ctx->queue, staging);
            staging = nullptr;
            return nullptr;
        }
    }
    return GetCpuAddress(ctx);
}

void* MemoryObject::GetCpuAddress(gsCtx* ctx) {
    if (!view) return nullptr;
    OsAllocInfo v{};
    osAllocGetInfo(ctx->queue, view, &v);
    return v.cpuAddress;
}

// A direct mapping ends with its view. A staged one also records the copy back, which reaches the
// object only when the context next submits.
void MemoryObject::Unmap(gsCtx* ctx) {
    if (!view) return;
    osAllocFree(ctx->queue, view);
    view = nullptr;
    if (!staging) return;
    // The whole size is copied back, also after GS_MAP_WRITE, whose staging was never filled; such
    // a caller therefore has to write every byte.
    if (mapMode != GS_MAP_READ) {
        const HwlMemRef source = LocationOf(ctx, staging, 0);
        const HwlMemRef destination = LocationOf(ctx, GetAllocation(), baseOffset);
        HwlContext* hc = ctx->CurrentHwl();
        // The copy back goes out under the full device mask, while CopyToStaging uses only the
        // first bit. The previous mask is put back afterwards so later commands are unaffected.
        const uint32_t previous = ctx->funcs.cmdBuf.hwlSetDeviceMask(hc, kDeviceMaskAll);
        ctx->funcs.cmdBuf.hwlEmitSync(hc, GS_SYNC_BEFORE_COPY);
        ctx->funcs.surface.hwlCopyMemory(hc, static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32), &source,
                                     &destination);
        ctx->funcs.cmdBuf.hwlEmitSync(hc, GS_SYNC_AFTER_WRITEBACK);
        ctx->funcs.cmdBuf.hwlSetDeviceMask(hc, previous);
    }
    // The copy back may still read it: freed behind the next submission.
    ctx->DeferFree(staging);
    staging = nullptr;
}

// Refreshes the address word alone; the allocation handle and the offset into it stay as Allocate
// set them.
void MemoryObject::UpdateGpuAddress(gsCtx* ctx) {
    if (!GetAllocation()) return;
    OsAllocInfo a{};
    osAllocGetInfo(ctx->queue, GetAllocation(), &a);
    surface.memory.base = a.gpuAddressWord;
}

// There is one slot for the saved word, so a second call before RestoreAttributes would overwrite
// the original. Level 0 keeps its own top byte, and the other levels are untouched.
void MemoryObject::AdoptAttributes(const MemObject& other) {
    savedTiling = surface.levels[0].tiling;
    surface.levels[0].tiling = (savedTiling & 0xFF000000) | (other.surface.levels[0].tiling & 0xFFFFFF);
}

// Valid only after AdoptAttributes: savedTiling starts as 0, which would otherwise replace the
// level's word.
void MemoryObject::RestoreAttributes() { surface.levels[0].tiling = savedTiling; }

void MemoryObject::DumpRange(gsCtx*, uint64_t offset, uint64_t length, const void* data) {
    // During a staged mapping the CPU's writes land in staging, so that allocation is the one
    // dumped.
    const OsTrackerNode* node = staging ? staging : GetAllocation();
    if (node && node->allocation) osDumpMemoryRange(node->allocation, baseOffset + offset, length, data);
}

}  // namespace gsl
