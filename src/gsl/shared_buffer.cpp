// Shared and present buffers: per-display opening of the desktop's allocations through the OS layer,
// the records of their geometry and placement, and their release behind the next submission.
#include "gsl/shared_buffer.h"

#include <cstdlib>

#include "gsl/gs_ctx.h"
#include "kmd/os_allocation.h"
#include "kmd/os_dump.h"
#include "kmd/os_fullscreen.h"
#include "kmd/os_table.h"

namespace gsl {

namespace {

// Opens allocations that the OS layer already holds, one per display, and wraps them in a memory
// object instead of allocating. Create picks a shared kind from the descriptor's type, then
// SetUpDisplay runs per display: it computes a layout, opens and tracks the allocation, and
// overwrites the computed level 0 with the geometry the allocation reports. The kind must be set
// before that, because it goes into the open request. Opened nodes live in the display records and
// leave through DeferFree, both on a repeated set-up and in ReleaseAllocation. The present buffer
// reuses the same path with a single display.
constexpr uint32_t kSharedTiling = GS_SHARED_TILING_PRESET;  // packed tiling bytes {1, 1, 8}
constexpr uint32_t kFormatUnset = 41;
constexpr uint32_t kFormatDepthShared = 71;
// The display request has no record of its own in the OS layer: a reference without geometry.
constexpr uint32_t kOpenReference = 2;
constexpr uint32_t kTrackerOpened = 4;
constexpr uint32_t kTrackerCodes[3] = {8, 6, 27};
constexpr uint32_t kSyncBeforeMap = 0x57F;

}  // namespace

// The records are zeroed, so each node starts null and SetUpDisplay can tell a first opening from
// a repeated one. If the heap fails, displayCount stays 0, which keeps the loops and the
// range-checked getters off the null array.
SharedBufferObject::SharedBufferObject(const gsMemDesc& d, uint32_t n) : MemoryObject(d, n) {
    kind = MEM_KIND_SHARED;
    originFlag = 1;
    desc.layoutMode = 2;
    displays = static_cast<SharedDisplayRecord*>(std::calloc(n, sizeof(SharedDisplayRecord)));
    if (displays) displayCount = n;
    for (uint32_t i = 0; i < 1 + moreSurfaceCount; ++i) {
        MemSurfaceRecord& r = Record(i);
        r.format = kFormatUnset;
        r.levels[0].tiling = kSharedTiling;
        r.kind = 0;
    }
}

// Frees only the record array. The nodes in it need a context to be given up, which is the work of
// ReleaseAllocation.
SharedBufferObject::~SharedBufferObject() { std::free(displays); }

SharedBufferObject* SharedBufferObject::Create(const gsMemDesc& desc, gslSurfaceFormat format, gsCtx* ctx) {
    if (!ctx->queue) return nullptr;
    uint32_t n = ctx->queue->adapter->table->osCountDisplays(ctx->queue->context);
    if (desc.type == 12) {
        const uint32_t limit = hwlCapsRole(*ctx->caps, HWL_ROLE_SHARED_LIMIT);
        // The limit only lowers the count: 4 displays with a limit of 2 give 2 records, and a
        // limit of 0 ends in the null return below.
        if (limit < n) n = limit;
    }
    if (n == 0) return nullptr;
    auto* o = gslNewObject<SharedBufferObject>(desc, n);
    if (!o) return nullptr;
    // Both arrays must have their full length before any display is set up. When ok is false,
    // setUpAll touches no record.
    bool ok = o->displayCount == n && o->moreSurfaceCount == n - 1;
    auto setUpAll = [&] {
        for (uint32_t i = 0; ok && i < n; ++i) ok = o->SetUpDisplay(ctx, i, false);
    };
    auto setFormat = [&] {
        for (uint32_t i = 0; i < n; ++i) {
            MemSurfaceRecord& r = o->Record(i);
            // Kinds 0 and 7 clear the second tiling byte, so the preset 0x080101 becomes 0x080001;
            // the other kinds keep it.
            if (o->sharedKind == 0 || o->sharedKind == 7) r.levels[0].tiling &= ~0xFF00u;
            r.format = format;
        }
    };
    switch (desc.type) {
    case 6:
        // A second set-up over the same records follows: each gives up what the first opened.
        o->sharedKind = 4;
        // This first pass runs as kind 4 with the format still unset. The fall through then
        // changes the kind to 0 or 8, and the common set-up below opens every display again.
        if (ok) setUpAll();
        [[fallthrough]];
    case 4:
        o->sharedKind = format == kFormatDepthShared ? 8 : 0;
        break;
    case 3: o->sharedKind = 1; break;
    case 5: o->sharedKind = 7; break;
    case 12: o->sharedKind = 3; break;
    case 10: o->sharedKind = 2; break;
    case 11: o->sharedKind = 6; break;
    default: ok = false; break;
    }
    if (ok) {
        // Types 10 and 11 keep the unset format. For the others the format must be stored first,
        // since SetUpDisplay passes it to the layout computation and derives the slice size from
        // it.
        if (desc.type != 10 && desc.type != 11) setFormat();
        setUpAll();
    }
    if (!ok) {
        ctx->DestroyMemObject(o);
        return nullptr;
    }
    return o;
}

// Returns false with the node null when the open or the tracking fails, so a display never keeps
// the node of an earlier set-up.
bool SharedBufferObject::SetUpDisplay(gsCtx* ctx, uint32_t i, bool present) {
    OsContext* oc = ctx->queue->context;
    const auto* table = ctx->queue->adapter->table;
    SharedDisplayRecord& d = displays[i];
    MemSurfaceRecord& r = Record(i);
    OsDisplayInfo info{};
    table->osGetDisplayInfo(oc, i, &info);
    uint32_t tiling = r.levels[0].tiling, alignment = 0, extra = 0;
    uint32_t tilingWords[GS_TILING_INFO_WORDS] = {};
    // From this layout only the size, for the tracker, and the tiling words, for desc.tiling, are
    // used below; level 0's pitch, height, slice size and tiling are replaced by what the
    // allocation reports.
    const uint64_t layoutSize = ctx->funcs.surface.hwlComputeSurfaceLayout(
        ctx->hwlContext, r.format, r.kind, sharedKind == 1 ? 4 : 0, 1, info.desktopWidth, info.desktopHeight, &tiling,
        1, 1, 1, 1, r.levels, &alignment, &extra, tilingWords);
    if (d.node) {
        ctx->DeferFree(d.node);
        d.node = nullptr;
    }
    OsOpenRequest request{};
    request.type = kOpenReference;
    request.words[0] = sharedKind;
    request.words[1] = i;
    OsAllocation* a = table->osOpenAllocation(oc, &request);
    if (!a) return false;
    if (request.type == 2 || request.type == 6) osDumpAllocOpened(a, ctx->queue);
    d.node = osTrackerInsert(&ctx->queue->adapter->tracker, kTrackerOpened, a, layoutSize, kTrackerCodes[0],
                             kTrackerCodes[1], kTrackerCodes[2]);
    if (!d.node) return false;

    OsAllocInfo ai{};
    osAllocGetInfo(ctx->queue, d.node, &ai);
    r.memory = HwlMemRef{};
    r.memory.allocation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ai.allocation));
    r.memory.base = ai.gpuAddressWord;
    r.sampleCount = r.depth = r.mipCount = 1;
    const SurfaceFormatInfo* f = gslSurfaceFormatInfo(r.format);
    MipLevelRecord& l = r.levels[0];
    l.pitch = ai.pitch;
    l.height = ai.height;
    // An element pitch of 2048, a height of 1080 and 4 bytes per element give 8847360 bytes; a
    // format without an info entry gives 0.
    l.sliceSize = ai.pitch * ai.height * (f ? gslBytesPerElement(*f) : 0);
    // The top byte is kept and the low 24 bits come from the allocation: 0x12080101 with
    // descriptor 0xFF020304 becomes 0x12020304.
    l.tiling = (l.tiling & 0xFF000000) | (static_cast<uint32_t>(ai.formatDescriptor) & 0xFFFFFF);
    openedTiling = l.tiling;
    // A present buffer takes the size of its allocation, a shared buffer that of the desktop.
    r.width = present ? ai.pitch : info.desktopWidth;
    r.height = present ? ai.height : info.desktopHeight;
    desc.tiling = tilingWords[11] || tilingWords[12] ? 2 : gslTilingCode(l.tiling);
    // The two words after the heap class: 0 for a reference without geometry.
    d.position[0] = ai.zero[0];
    d.position[1] = ai.zero[1];
    d.displayRotation = present ? 0 : info.rotation;
    OsClientRect client{};
    table->osGetClientRect(oc, &client);
    d.clientRect = {static_cast<uint32_t>(client.x), static_cast<uint32_t>(client.y),
                    static_cast<uint32_t>(client.width), static_cast<uint32_t>(client.height)};
    // The subtraction is unsigned. A window at x 2000 on a display at x 1920 gives 80, while one
    // at x 100 wraps to 0xFFFFF8E4, which is -1820 when read as signed.
    d.windowRect = {d.clientRect.x - d.position[0], d.clientRect.y - d.position[1], d.clientRect.width,
                    d.clientRect.height};
    return true;
}

// One mapping at a time, of the first display's allocation only: a second call before Unmap
// returns null, not the existing address. The sync and the wait come before the address is
// returned, so that commands already recorded are finished when the caller touches the memory.
void* SharedBufferObject::Map(gsCtx* ctx, uint32_t flag) {
    if (flag == 0 || view || !GetFirstAllocation()) return nullptr;
    view = osAllocMap(ctx->queue, GetFirstAllocation(), 0, 0, 0, 0);
    if (!view) return nullptr;
    ctx->funcs.cmdBuf.hwlEmitSync(ctx->hwlContext, kSyncBeforeMap);
    ctx->FlushAndWait();
    return GetCpuAddress(ctx);
}

void SharedBufferObject::Unmap(gsCtx* ctx) {
    if (view) osAllocFree(ctx->queue, view);
    // Map refuses while view is set, so clearing it is what allows the next mapping.
    view = nullptr;
}

const MemRegion* SharedBufferObject::GetOffset(uint32_t display) const {
    return display < displayCount ? &displays[display].windowRect : MemObject::GetOffset(display);
}

const MemRegion* SharedBufferObject::GetExtent(uint32_t display) const {
    return display < displayCount ? &displays[display].clientRect : MemObject::GetExtent(display);
}

uint32_t SharedBufferObject::GetSubWord(uint32_t display) const {
    return display < displayCount ? displays[display].displayRotation : 0;
}

void SharedBufferObject::GetPosition(uint32_t display, uint32_t* x, uint32_t* y) const {
    if (display >= displayCount) {
        *x = *y = 0;
        return;
    }
    *x = displays[display].position[0];
    *y = displays[display].position[1];
}

// Without a queue the nodes stay in their records. Otherwise each is handed to DeferFree and
// cleared, so a repeated call cannot hand over the same node twice.
void SharedBufferObject::ReleaseAllocation(gsCtx* ctx) {
    if (!ctx->queue) return;
    SetAllocation(nullptr);
    for (uint32_t i = 0; i < displayCount; ++i) {
        ctx->DeferFree(displays[i].node);
        displays[i].node = nullptr;
    }
}

// Copies the low 24 tiling bits of the other object's level 0 into record 0 only; the top byte
// stays this object's own.
void SharedBufferObject::AdoptAttributes(const MemObject& other) {
    surface.levels[0].tiling = (surface.levels[0].tiling & 0xFF000000) | (other.surface.levels[0].tiling & 0xFFFFFF);
}

void SharedBufferObject::RestoreAttributes() {
    surface.levels[0].tiling = (surface.levels[0].tiling & 0xFF000000) | (openedTiling & 0xFFFFFF);
}

// The base constructor sets originFlag to 1, so it is reset afterwards; Validate sets its
// descriptor byte only for a primary surface whose flag is 1.
PresentBufferObject::PresentBufferObject(const gsMemDesc& d) : SharedBufferObject(d, 1) { originFlag = 0; }

PresentBufferObject* PresentBufferObject::Create(const gsMemDesc& desc, gsCtx* ctx) {
    if (!ctx->queue || desc.type != 22) return nullptr;
    auto* o = gslNewObject<PresentBufferObject>(desc);
    if (!o) return nullptr;
    o->sharedKind = 9;
    // The record count is tested first because SetUpDisplay indexes the display array without a
    // check.
    if (!o->displayCount || !o->SetUpDisplay(ctx, 0, true) || !o->GetFirstAllocation()) {
        ctx->DestroyMemObject(o);
        return nullptr;
    }
    return o;
}

}  // namespace gsl
