// Mask objects: creation of the record-only types, the auxiliary blocks, Bind and Fill through the
// surface entries, and the release of the mask buffers behind the next submission.
#include "gsl/mask_object.h"

#include <cstdlib>
#include <cstring>

#include "gsl/gs_ctx.h"
#include "kmd/os_allocation.h"
#include "kmd/os_dump.h"
#include "kmd/os_table.h"

namespace gsl {

namespace {

// GetSurfaceRecord hands this out for an index past the last record, so its callers can read a
// full block without a null check.
const uint32_t kZeroBlock[GS_AUX_BLOCK_WORDS] = {};
constexpr uint32_t kDefaultAuxKind = 2;
// Aux kinds of types 7 .. 24.
constexpr uint8_t kAuxKinds[18] = {2, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, 2, 2, 5, 0};

// Passed by address to hwlComputeMaskSize. Width and height are filled from the maskPitch and
// maskHeight kept in the record, which come from level 0 of the owner's surface.
struct MaskTableRequest {  // what the mask-table entry reads
    uint32_t width, height;
    void* table;
};

}  // namespace

// The table starts at type 7, so type 8 reads entry 1 (kind 1), type 20 entry 13 (kind 4), type 23
// entry 16 (kind 5) and type 24 entry 17 (kind 0). Types outside 7 to 24 get kind 2.
uint32_t gslMaskAuxKind(uint32_t type) { return type >= 7 && type <= 24 ? kAuxKinds[type - 7] : kDefaultAuxKind; }

// A failed calloc leaves masks null, which MakeMask looks for, since a constructor can't return an
// error. The count is taken from records only once the array exists. A sample mode beyond the
// table counts as one sample.
MaskObject::MaskObject(const gsMemDesc& d, uint32_t records) : MemObject(d, records) {
    kind = MEM_KIND_MASK;
    samples = d.sampleMode < GS_SAMPLE_MODE_COUNT ? gslSampleCountTable[d.sampleMode] : 1;
    masks = static_cast<MaskRecord*>(std::calloc(records, sizeof(MaskRecord)));
    if (masks) count = records;
    for (uint32_t i = 0; i < count; ++i) masks[i].aux[GS_AUX_WORD_KIND] = kDefaultAuxKind;
    surface.surfaceFlag = d.surfaceFlag;
    for (uint32_t i = 0; i < moreSurfaceCount; ++i) moreSurfaces[i].surfaceFlag = d.surfaceFlag;
}

// Frees the record array only. The destructor has no context to release GPU memory with, so
// ReleaseAllocation must have queued the nodes before.
MaskObject::~MaskObject() { std::free(masks); }

namespace {

constexpr uint32_t kBufferDomain = 1;
// Type 24 asks the OS for memory matching its owner's: an open request of this type, tracked as opened.
constexpr uint32_t kOpenOwnerMatch = 10;
constexpr uint32_t kTrackerOpened = 4;
constexpr uint32_t kTrackerCodes[3] = {8, 6, 27};
constexpr uint32_t kStagingDomainList = 2;
enum : uint32_t {
    kCapCompressionA = 0x4,
    // Bits of the capability word that FormatCaps returns. kCapRegion1Any covers two of them, 0x20
    // and 0x4, and its test passes when either is set.
    kCapRegion1Any = 0x24,
    kCapSampleMask = 0x40,
    kCapRegion1 = 0x200,
    kCapRegion3 = 0x400,
    kCapWideMask = 0x800,
    kCapRegion2 = 0x2000,
};

// Without a capability table each role reads as 0, so the optional paths count as unsupported.
uint32_t Role(const gsCtx* ctx, HwlCapsRole role) { return ctx->caps ? hwlCapsRole(*ctx->caps, role) : 0; }

uint32_t FormatCaps(const gsCtx* ctx, uint32_t format) {
    return ctx->caps && format < GSL_SURFACE_FORMAT_COUNT ? ctx->caps->surface[HWL_CAPS_SURFACE_FORMAT_FIELD + format] : 0;
}

HwlMemRef Location(gsCtx* ctx, OsTrackerNode* node) {
    OsAllocInfo a{};
    osAllocGetInfo(ctx->queue, node, &a);
    HwlMemRef r{};
    r.allocation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.allocation));
    r.base = a.gpuAddressWord;
    return r;
}

// Turns both heap failures, of the object and of its record array, into one null result. Plain
// deletion is enough here, because no record has a node yet.
template <class T>
T* MakeMask(const gsMemDesc& desc, uint32_t records) {
    T* m = gslNewObject<T>(desc, records);
    if (m && !m->masks) {
        gslDeleteObject(m);
        return nullptr;
    }
    return m;
}

}  // namespace

// Types 7 and 9 are a single record without GPU memory and need no context. Types 8, 20, 23 and 24
// get one record and one buffer per GPU, sized from the owner's surface. Other types give null.
MaskObject* MaskObject::Create(const gsMemDesc& desc, gslSurfaceFormat format, gsCtx* ctx, uint32_t, MemObject* owner) {
    switch (desc.type) {
    case 7:
    case 9: {
        auto* m = MakeMask<MaskObject>(desc, 1u);
        if (!m) return nullptr;
        m->owner = owner;
        m->format = format;
        m->maskType = desc.type;
        m->masks[0].aux[GS_AUX_WORD_KIND] = gslMaskAuxKind(desc.type);
        m->masks[0].aux[GS_AUX_WORD_FORMAT] = format;
        return m;
    }
    case 8:
    case 20:
    case 23:
    case 24: {
        // The buffers are sized for an owner's surface: without one there is nothing to size.
        if (!owner || !ctx) return nullptr;
        if (desc.type == 20 && !Role(ctx, HWL_ROLE_MASK_TYPE20)) return nullptr;
        // A GPU count of 0 is taken as 1, so there is at least one record to allocate.
        const uint32_t gpus = ctx->adaptor->record.info.gpuCount ? ctx->adaptor->record.info.gpuCount : 1;
        MaskObject* m = desc.type == 8 ? MakeMask<HizMaskObject>(desc, gpus) : MakeMask<MaskObject>(desc, gpus);
        if (!m) return nullptr;
        m->owner = owner;
        m->format = format;
        // Kept in the object as well, because Fill falls back to it when there is no owner.
        m->originFlag = owner->originFlag;
        // Allocate may stop halfway, with nodes already in the earlier records. DestroyMemObject
        // queues what was allocated behind the next submission before deleting, which a plain
        // delete would not do.
        if (!m->Allocate(ctx) || m->count != gpus) {
            ctx->DestroyMemObject(m);
            return nullptr;
        }
        if (desc.type == 8 && Role(ctx, HWL_ROLE_HIZ_OFF)) static_cast<HizMaskObject*>(m)->hizEnabled = 0;
        return m;
    }
    default:
        return nullptr;
    }
}

bool MaskObject::Allocate(gsCtx* ctx) {
    for (uint32_t i = 0; i < count; ++i)
        if (!AllocateRecord(ctx, i)) return false;
    return true;
}

// Gets the memory of record i by the first route that its kind, the format's capabilities and the
// adaptor's roles permit. None means there is no route, so trying again is pointless; Failed means
// a route exists but gave no memory, so a retry may help. The block's kind and sampleFlag must be
// set before the call, as they steer the choice.
MaskObject::Placed MaskObject::PlaceBuffer(gsCtx* ctx, uint32_t i, uint32_t size, uint32_t alignment, uint32_t pitch,
                                           uint32_t height, OsTrackerNode** staging) {
    MaskRecord& m = masks[i];
    const uint32_t auxKind = m.block.kind;
    const uint32_t caps = FormatCaps(ctx, format);
    const bool direct = Role(ctx, HWL_ROLE_DIRECT_CLEAR) != 0;
    const uint32_t bufferDomain = kBufferDomain, stagingDomain = kStagingDomainList;
    // Only the main buffer decides the result. When the staging allocation fails this still
    // returns Done, and ClearThroughStaging later reports the null staging node as failure.
    auto create = [&](bool withStaging) {
        m.node = osAllocCreate(ctx->queue, desc.allocHintB, size, 0, alignment, 0, 0, &bufferDomain, 1, nullptr,
                               desc.allocHintA, desc.type);
        if (m.node && withStaging && !*staging)
            *staging = osAllocCreate(ctx->queue, desc.allocHintB, size, 0, alignment, 0, 0, &stagingDomain, 1,
                                     nullptr, desc.allocHintA, desc.type);
        return m.node ? Placed::Done : Placed::Failed;
    };
    auto region = [&](OsTrackerNode* node) {
        m.node = node;
        return node ? Placed::Done : Placed::Failed;
    };
    switch (auxKind) {
    case 0:
    case 3:
    case 5:
        // Tested ahead of the general case below, which would otherwise create a new buffer for
        // type 24 instead of opening one that matches the owner.
        if ((caps & kCapWideMask) && desc.type == 24) return region(OpenOwnerMatch(ctx, i, size));
        // With the direct-clear role the buffer is cleared in place, so staging memory is
        // requested only without it.
        if (caps & kCapWideMask) return create(!direct);
        if (Role(ctx, HWL_ROLE_REGION1) && (caps & kCapRegion1Any) && (caps & kCapRegion1)) {
            // Sample flag 1 asks for a quarter of the area: pitch 256 and height 64 give 16384
            // bytes normally and 4096 with the flag.
            const uint32_t bytes = m.block.sampleFlag == 1 ? pitch * height / 4 : pitch * height;
            return region(osAllocDriverRegion1(ctx->queue, bytes, 0, desc.allocHintA, desc.type));
        }
        return Placed::None;
    case 1:
        if (Role(ctx, HWL_ROLE_REGION3) && (caps & kCapRegion3))
            return region(osAllocDriverRegion3(ctx->queue, pitch * height, 0, desc.allocHintA, desc.type));
        return Placed::None;
    case 2:
        if (!Role(ctx, HWL_ROLE_REGION2) || !(caps & kCapCompressionA) || !(caps & kCapRegion2)) return Placed::None;
        if (direct) return region(osAllocDriverRegion2(ctx->queue, size, 0, desc.allocHintA, desc.type));
        return create(true);
    case 4:
        if (caps & kCapSampleMask) return create(!direct);
        return Placed::None;
    default:
        return Placed::None;
    }
}

// Describes the owner's record by format, size and tiling, and opens an allocation for it. The
// tracker node makes the result releasable like the other buffers.
OsTrackerNode* MaskObject::OpenOwnerMatch(gsCtx* ctx, uint32_t i, uint32_t size) {
    const MemSurfaceRecord& r = OwnerRecord(i);
    OsOpenRequest request{};
    request.type = kOpenOwnerMatch;
    request.words[0] = r.format;
    request.words[1] = size;
    request.words[2] = r.levels[0].tiling;
    OsAllocation* a = ctx->queue->adapter->table->osOpenAllocation(ctx->queue->context, &request);
    if (!a) return nullptr;
    OsTrackerNode* node = osTrackerInsert(&ctx->queue->adapter->tracker, kTrackerOpened, a, size, kTrackerCodes[0],
                                          kTrackerCodes[1], kTrackerCodes[2]);
    // Without a node nothing else refers to the allocation, so it has to be freed here or it would
    // leak.
    if (!node) ctx->queue->adapter->table->osFreeAllocation(ctx->queue->context, a);
    return node;
}

// Sizes the buffer, places it, records its address in both the surface record and the aux block,
// then clears it. The loop makes at most two passes, because the second runs with sampleFlag 1 and
// that rules out another.
bool MaskObject::AllocateRecord(gsCtx* ctx, uint32_t i) {
    MaskRecord& m = masks[i];
    MemSurfaceRecord& own = OwnRecord(i);
    const MemSurfaceRecord& ownerRecord = OwnerRecord(i);
    const uint32_t auxKind = gslMaskAuxKind(desc.type);
    maskType = desc.type;
    // A context word would give single-sample masks their flag; this context keeps none, so it starts 0.
    uint32_t sampleFlag = 0;
    OsTrackerNode* staging = nullptr;
    uint32_t size = 0, pitch = 0, height = 0;
    for (;;) {
        m.ownerTiling = ownerRecord.levels[0].tiling;
        uint32_t alignment = 0;
        // Called again on each pass, since the sample flag is one of its inputs and size,
        // alignment, pitch and height are its results.
        size = ctx->funcs.surface.hwlComputeAuxBuffer(ctx->CurrentHwl(), auxKind, &ownerRecord, m.ownerTiling,
                                                      samples, sampleFlag, &alignment, &pitch, &height, &own,
                                                      m.block.hwWords);
        if (size == 0) return false;
        m.block.hwWords[2] = alignment;
        // Must precede PlaceBuffer, which reads the kind and the sample flag from the block rather
        // than from arguments.
        m.block.kind = auxKind;
        m.block.sampleFlag = sampleFlag;
        Placed p = PlaceBuffer(ctx, i, size, alignment, pitch, height, &staging);
        if (p == Placed::None) return false;
        if (p == Placed::Failed) {
            // Allocations queued by DeferFree are held until a submission's fence, so flushing and
            // waiting may free room for the one further try.
            ctx->FlushAndWait();
            p = PlaceBuffer(ctx, i, size, alignment, pitch, height, &staging);
        }
        if (p == Placed::Done) break;
        // Last resort for a single-sample surface of kind 0, which among the types Create sends
        // here is type 24 alone. Starting over with sampleFlag 1 recomputes the size before
        // anything is placed.
        if (sampleFlag != 1 && samples == 1 && auxKind == 0) {
            sampleFlag = 1;
            continue;
        }
        if (staging) osAllocFree(ctx->queue, staging);
        return false;
    }
    const HwlMemRef where = Location(ctx, m.node);
    own.memory = where;
    m.block.format = format;
    m.block.allocation = where.allocation;
    m.block.gpuAddress = where.base;
    m.block.pitch = m.block.pitchAgain = pitch;
    // A driver region of a depth mask is as large as it was asked for.
    m.block.size = auxKind == 1 ? pitch * height : size;
    // Memory opened to match the owner's is left with its contents; the clears below are for the
    // other types.
    if (desc.type == 24) return true;
    if (Role(ctx, HWL_ROLE_DIRECT_CLEAR)) {
        ctx->funcs.surface.hwlClearAuxBuffer(ctx->CurrentHwl(), &m.block, 0, owner->originFlag);
        if (auxKind == GS_AUX_KIND_HIZ_TABLE) {
            // The buffer has no view here: its table waits for a Fill that has one.
            m.maskPitch = ownerRecord.levels[0].pitch;
            m.maskHeight = ownerRecord.levels[0].height;
        }
        return true;
    }
    return ClearThroughStaging(ctx, i, staging);
}

// Takes over the staging node: it is freed at once when mapping fails, otherwise queued for
// release after the copy. The CPU-visible staging memory is cleared first, then the GPU copies it
// into the real buffer.
bool MaskObject::ClearThroughStaging(gsCtx* ctx, uint32_t i, OsTrackerNode* staging) {
    if (!staging) return false;
    MaskRecord& m = masks[i];
    MemSurfaceRecord& own = OwnRecord(i);
    const MemSurfaceRecord& ownerRecord = OwnerRecord(i);
    const uint32_t size = m.block.size;
    OsTrackerNode* view = osAllocMap(ctx->queue, staging, 0, 0, size, 0);
    if (!view) {
        osAllocFree(ctx->queue, staging);
        return false;
    }
    OsAllocInfo v{};
    osAllocGetInfo(ctx->queue, view, &v);
    const uint32_t cpu = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v.cpuAddress));
    desc.tiling = gslTilingCode(own.levels[0].tiling);
    own.width = own.levels[0].pitch;
    own.height = own.levels[0].height;
    own.kind = gslSurfaceKind(desc.type);
    this->size = size;
    const HwlMemRef from = Location(ctx, staging);
    // Same layout as the real block but aimed at the staging memory, so m.block keeps the address
    // of the real buffer.
    HwlAuxBlock copy = m.block;
    copy.allocation = from.allocation;
    copy.gpuAddress = from.base;
    copy.cpuAddress = cpu;
    HwlContext* hc = ctx->CurrentHwl();
    const HwlSurfaceFuncs& f = ctx->funcs.surface;
    f.hwlClearAuxBuffer(hc, &copy, 0, owner->originFlag);
    if (m.block.kind == GS_AUX_KIND_HIZ_TABLE) {
        m.maskPitch = ownerRecord.levels[0].pitch;
        m.maskHeight = ownerRecord.levels[0].height;
        // Has to run while the view is still mapped, because the table is written through its CPU
        // address.
        MaskTableRequest request{m.maskPitch, m.maskHeight, v.cpuAddress};
        f.hwlComputeMaskSize(hc, &request);
    }
    osDumpMemoryRange(view->allocation, 0, size, v.cpuAddress);  // written only while the dump is on
    osAllocFree(ctx->queue, view);
    // The view is gone: a later Fill has no table address until it maps one.
    m.maskTable = 0;
    const HwlMemRef to = Location(ctx, m.node);
    f.hwlCopyMemory(hc, size, 0, &from, &to);
    // The copy just recorded still reads the staging memory, so it can't be freed directly. It is
    // queued before the flush so that this very submission's fence releases it.
    ctx->DeferFree(staging);
    ctx->FlushAny();
    if (ctx->adaptor->record.info.gpuCount >= 2 && m.block.kind != 2 && m.block.kind != 4) {
        // Every GPU's copy of the buffer takes the first GPU's.
        ctx->FlushAny();
        // The mask applies to this copy alone: earlier work is flushed before the change, and the
        // copy is flushed before the previous mask returns. Type 23 (kind 5) on two GPUs gets
        // here, type 20 (kind 4) does not.
        const uint32_t previous = ctx->funcs.cmdBuf.hwlSetDeviceMask(hc, 1);
        f.hwlCopyMemory(hc, size, 0, &to, &to);
        ctx->FlushAny();
        ctx->funcs.cmdBuf.hwlSetDeviceMask(hc, previous);
    }
    return true;
}

// The block for a bad index has kind word 0, which is also the kind of type 9, so the kind alone
// does not tell a caller that the index was out of range.
const uint32_t* MaskObject::GetSurfaceRecord(uint32_t index) const {
    return index < count ? masks[index].aux : kZeroBlock;
}

// The GPU may still be using the buffers, hence the deferred release. Clearing each node makes a
// second call harmless.
void MaskObject::ReleaseAllocation(gsCtx* ctx) {
    for (uint32_t i = 0; i < count; ++i) {
        if (!masks[i].node) continue;
        // The result can be ignored: when the list has no room, DeferFree flushes and releases the
        // allocation behind that flush.
        ctx->DeferFree(masks[i].node);
        masks[i].node = nullptr;
    }
}

// Reads each buffer's current location again and stores it twice, in the surface record and in the
// aux words, which must agree. Records without a node, such as those of types 7 and 9, are
// skipped.
void MaskObject::UpdateGpuAddress(gsCtx* ctx) {
    for (uint32_t i = 0; i < count; ++i) {
        if (!masks[i].node) continue;
        OsAllocInfo a{};
        osAllocGetInfo(ctx->queue, masks[i].node, &a);
        // Record 0 uses the object's main surface and the rest are shifted by one: record 2 is
        // moreSurfaces[1].
        MemSurfaceRecord& r = i == 0 ? surface : moreSurfaces[i - 1];
        r.memory.allocation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.allocation));
        r.memory.base = a.gpuAddressWord;
        r.memory.offset = 0;
        masks[i].aux[2] = r.memory.allocation;
        // The address is 64 bits wide and fills the 32-bit words 4 and 5.
        std::memcpy(&masks[i].aux[4], &a.gpuAddressWord, 8);
    }
}

// Passes on the clear values that suit the record's kind. Kind 4 matches neither branch, so
// binding it does nothing, as does an index out of range.
void MaskObject::Bind(gsCtx* ctx, uint32_t index) {
    if (index >= count) return;
    const uint32_t auxKind = masks[index].aux[GS_AUX_WORD_KIND];
    const HwlSurfaceFuncs& f = ctx->funcs.surface;
    if (auxKind == 2) {
        f.hwlSurface2(ctx->CurrentHwl(), format, clearValues);
    } else if (auxKind == 0 || auxKind == 1 || auxKind == 3 || auxKind == 5) {
        float depth;
        // Copies the bits instead of converting the number: a clearWord of 0x3F800000 becomes 1.0.
        std::memcpy(&depth, &clearWord, 4);
        f.hwlSetClearValues(ctx->CurrentHwl(), format, depth, clearByte);
    }
}

// Clears one record's buffer to the value, except for the table kind, which rebuilds its table and
// ignores the value.
void MaskObject::Fill(gsCtx* ctx, uint32_t value, uint32_t index) {
    if (index >= count) return;
    MaskRecord& m = masks[index];
    const HwlSurfaceFuncs& f = ctx->funcs.surface;
    if (m.aux[GS_AUX_WORD_KIND] == GS_AUX_KIND_HIZ_TABLE) {
        // The entry writes its table through the address it is given: only a mapped view is one; the
        // fill value is no address.
        if (!m.maskTable) return;
        MaskTableRequest request{m.maskPitch, m.maskHeight, reinterpret_cast<void*>(uintptr_t{m.maskTable})};
        f.hwlComputeMaskSize(ctx->CurrentHwl(), &request);
        return;
    }
    // The copy carries the value in its own word; the buffer has no view here, so a CPU clear writes nothing.
    HwlAuxBlock block = m.block;
    block.fillValue = value;
    block.cpuAddress = 0;
    // Record-only masks may have been created without an owner; the object's own flag then stands
    // in.
    f.hwlClearAuxBuffer(ctx->CurrentHwl(), &block, 0, owner ? owner->originFlag : originFlag);
}

}  // namespace gsl
