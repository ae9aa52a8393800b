// Transfers of a MemoryObject that need no mapping by the caller: Upload (host rectangle through the
// context's staging pool into the surface), CopyFrom (byte range from another object, its aligned bulk
// on the DMA engine when asked), CopyRect (engine copy that converts between linear and tiled layouts)
// and the context's CopyMemory. Copy-sync marks live in gsCtx::CopySyncMarks; sizes are bytes unless noted.
#include <cstring>

#include "gsl/gs_ctx.h"
#include "gsl/mem_object.h"

namespace gsl {

namespace {

// Floor for the staging alignment. Upload may shift a request by one alignment step to get off a
// shared bank, and 64 is the smallest step that changes bit 6, the lowest bit of kBankBits.
constexpr uint32_t kMinStagingAlignment = 64;
constexpr uint32_t kStagingClass = 7;
constexpr uintptr_t kBankBits = 0x7C0;  // host and staging rows must differ here

uint32_t Role(const gsCtx* ctx, HwlCapsRole r) { return hwlCapsRole(*ctx->caps, r); }

// Never returns 0: an unknown format, or one with no element size, counts as one byte. CopyFrom
// and CopyRect divide by the result.
uint32_t BytesPerElement(uint32_t format) {
    const SurfaceFormatInfo* info = gslSurfaceFormatInfo(format);
    const uint32_t b = info ? gslBytesPerElement(*info) : 0;
    return b ? b : 1;
}

bool BlockCompressed(uint32_t format) { return (format >= 48 && format <= 52) || format == 75; }

HwlMemRef At(const HwlMemRef& base, uint64_t offset) {
    HwlMemRef r = base;
    r.offset += offset;
    return r;
}

// Runs one of the layer's linear copy entries, which take the 64-bit byte count as a low and a
// high word.
void CopyLinear(gsCtx* ctx, void (*entry)(HwlContext*, uint32_t, uint32_t, const HwlMemRef*, const HwlMemRef*),
                uint64_t count, const HwlMemRef& source, const HwlMemRef& destination) {
    entry(ctx->CurrentHwl(), static_cast<uint32_t>(count), static_cast<uint32_t>(count >> 32), &source, &destination);
}

// Emits a sync only if its mark is not yet set, so repeated copies share one sync until the mark
// is cleared. Each kind of sync needs a mark of its own, or one would suppress the other.
void SyncOnce(gsCtx* ctx, uint32_t mark, uint32_t flags) {
    uint32_t& marks = ctx->CopySyncMarks();
    if (marks & mark) return;
    marks |= mark;
    ctx->funcs.cmdBuf.hwlEmitSync(ctx->CurrentHwl(), flags);
}

}  // namespace

uint32_t MemoryObject::StagingAlignment(const gsCtx* ctx) {
    const uint32_t a = Role(ctx, HWL_ROLE_STAGING_ALIGNMENT);
    return a < kMinStagingAlignment ? kMinStagingAlignment : a;
}

// True when level 0 is a single row with no tiling bits in the low half of its tiling word. Such a
// surface can be written by byte offset, which is what Upload does with it.
bool MemoryObject::IsLinearRow() const {
    return surface.mipCount != 0 && (surface.levels[0].tiling & 0xFFFF) == 0 && surface.levels[0].height == 1;
}

// Returns 0 when the copy was issued or the rectangle is empty, 1 for an unknown format, a
// rectangle, level or slice out of range, or a layout the layer refuses, 2 when no staging memory
// could be had, and 3 when the layout is empty and the layer's caps refuse that. The checks come
// before AcquireStaging, so those early returns have nothing to release.
uint32_t MemoryObject::Upload(gsCtx* ctx, uint32_t width, uint32_t height, const void* data, uint32_t format,
                              uint32_t hostPitch, uint32_t x, uint32_t y, uint32_t slice, uint32_t level) {
    if (width == 0 || height == 0) return 0;
    const SurfaceFormatInfo* info = gslSurfaceFormatInfo(format);
    if (!info) return 1;
    MipLevelRecord staging[GS_MIP_LEVELS] = {};
    uint32_t tiling = GS_PRESET_TILING, alignment = 0, extra = 0;
    // Lays out the staging copy as a one-level surface whose width is the host pitch. It runs
    // before the block conversion below, so it is given the caller's own units.
    const uint64_t layoutSize = ctx->funcs.surface.hwlComputeSurfaceLayout(
        ctx->CurrentHwl(), format, 0, kStagingClass, 0, hostPitch, height, &tiling, 1, 0, 1, 1, staging, &alignment,
        &extra, nullptr);
    if (layoutSize == 0 && Role(ctx, HWL_ROLE_REFUSE_EMPTY)) return 3;
    // From here on a block-compressed rectangle is counted in 4x4 blocks. Sizes round up so that a
    // partial block is still copied: a width of 10 becomes (10 + 3) / 4 = 3 blocks.
    if (BlockCompressed(format)) {
        y = (y + 3) / 4;
        height = (height + 3) / 4;
        width = (width + 3) / 4;
        hostPitch = (hostPitch + 3) / 4;
        x = (x + 3) / 4;
    }
    if (level >= surface.mipCount || level >= GS_MIP_LEVELS || slice >= surface.depth) return 1;
    const MipLevelRecord& l = surface.levels[level];
    // The sums are taken in 64 bits, since a large x or y plus the size could wrap in 32 and pass
    // the test.
    if (uint64_t{y} + height > l.height || uint64_t{x} + width > l.pitch) return 1;

    const uint32_t a = StagingAlignment(ctx);
    // One extra alignment step is requested so that the shift below stays inside the request.
    gsStagingRequest r = ctx->AcquireStaging(layoutSize + a, a);
    if (!r.cpu) {
        ctx->ReleaseStaging();
        return 2;
    }
    // Rows whose host and staging addresses share bits 6-10 would contend in the copy.
    if (((reinterpret_cast<uintptr_t>(data) ^ reinterpret_cast<uintptr_t>(r.cpu)) & kBankBits) == 0) {
        // CPU pointer and GPU offset must move together, or the engine would read from a different
        // place than the rows were written to. With an alignment of 64 the step flips bit 6, so
        // the two addresses no longer agree.
        r.cpu += a;
        r.location.offset += a;
    }
    const uint32_t b = gslBytesPerElement(*info);
    const auto* from = static_cast<const uint8_t*>(data);
    uint8_t* to = r.cpu + staging[0].offset;
    // Equal pitches allow one block copy. The last row counts only its width, so nothing is read
    // past the end of the host rectangle: 4-byte elements, width 10, pitch 16 and 3 rows give 4 *
    // (10 + 16 * 2) = 168 bytes, not 192.
    if (hostPitch == staging[0].pitch) {
        std::memcpy(to, from, uint64_t{b} * (width + uint64_t{hostPitch} * (height - 1)));
    } else {
        for (uint32_t row = 0; row < height; ++row)
            std::memcpy(to + uint64_t{row} * b * staging[0].pitch, from + uint64_t{row} * b * hostPitch,
                        uint64_t{b} * width);
    }
    HwlMemRef source = At(r.location, staging[0].offset);
    if (IsLinearRow()) {
        const HwlMemRef destination = At(surface.memory, l.offset + uint64_t{slice} * l.sliceSize + uint64_t{x} * b);
        CopyLinear(ctx, ctx->funcs.surface.hwlCopyMemory, uint64_t{width} * b, source, destination);
    } else {
        // An entry that cannot write this layout refuses it; nothing was copied.
        if (ctx->funcs.surface.hwlSurface7(ctx->CurrentHwl(), &surface, level, slice, x, y, width, height, &source,
                                           staging[0].pitch, format, 0, 0) != 0) {
            ctx->ReleaseStaging();
            return 1;
        }
    }
    // Releasing right after the copy is issued is possible because a one-off allocation is only
    // queued for freeing behind the fence, and a pool request merely has its record cleared.
    ctx->ReleaseStaging();
    return 0;
}

// Tries three routes in turn: the DMA engine, the dword copy, then the plain command processor
// copy. The count is first cut down to whole elements of this object's format, so a trailing
// partial element is not copied.
uint32_t MemoryObject::CopyFrom(gsCtx* ctx, MemObject* source, uint64_t sourceOffset, uint64_t destinationOffset,
                                uint64_t count, uint32_t flags) {
    const uint32_t b = BytesPerElement(surface.format);
    count = count / b * b;
    HwlMemRef from = At(source->surface.memory, sourceOffset);
    HwlMemRef to = At(surface.memory, destinationOffset);
    const HwlSurfaceFuncs& f = ctx->funcs.surface;
    HwlContext* hc = ctx->CurrentHwl();

    const uint32_t align = Role(ctx, HWL_ROLE_DMA_ALIGNMENT);
    const uint32_t granule = Role(ctx, HWL_ROLE_DMA_GRANULE);
    // The DMA route needs both offsets at the same distance from an aligned address, because one
    // head length has to align both. The zero tests on align and granule guard the modulo and
    // division that follow.
    if (ctx->HasDmaRing() && (flags & GS_COPY_DMA) && align && granule && sourceOffset % align == destinationOffset % align) {
        // Offsets that agree modulo the alignment but are not multiples of it: the bytes up to the
        // next aligned offset go first through the command processor.
        uint64_t head = (align - sourceOffset % align) % align;
        // Keeps count - head from wrapping when the copy ends before the next aligned offset.
        if (head > count) head = count;
        // With an alignment of 64, a granule of 32, both offsets 100 and a count of 1000, the head
        // is 28, the middle 972 / 32 * 32 = 960 and the tail 12.
        const uint64_t middle = (count - head) / granule * granule;
        // If no whole granule is left, nothing has been emitted yet and the routes below take the
        // entire range, head included.
        if (middle != 0) {
            if (head) CopyLinear(ctx, f.hwlCopyMemory, head, from, to);
            if (flags & GS_COPY_DMA_SYNC) SyncOnce(ctx, GSL_DIRTY_DMA_COPY_SYNC, GS_SYNC_DMA_BEFORE);
            CopyLinear(ctx, f.hwlDmaCopyLinear, middle, At(from, head), At(to, head));
            // Leaves a note that DMA work may be outstanding; the next copy that gets past the DMA
            // route drains it.
            if (flags & GS_COPY_DMA_MARK) ctx->CopySyncMarks() |= GSL_DIRTY_DMA_PENDING;
            const uint64_t tail = count - head - middle;
            if (tail) CopyLinear(ctx, f.hwlCopyMemory, tail, At(from, head + middle), At(to, head + middle));
            return 0;
        }
    }
    // Outstanding DMA copies are drained before the command processor touches memory they may
    // still be using. Clearing the mark keeps later copies from draining again.
    if (ctx->CopySyncMarks() & GSL_DIRTY_DMA_PENDING) {
        ctx->funcs.cmdBuf.hwlEmitSync(hc, GS_SYNC_DMA_DRAIN);
        ctx->CopySyncMarks() &= ~GSL_DIRTY_DMA_PENDING;
    }
    const uint32_t g15 = Role(ctx, HWL_ROLE_DWORD_COPY_GRANULE);
    // The entry is optional, so its pointer is tested, and g15 must be nonzero before it is used
    // as a divisor. Count and both offsets have to be multiples of it.
    if ((flags & GS_COPY_DWORDS) && f.hwlSurface15 && g15 && count % g15 == 0 && sourceOffset % g15 == 0 &&
        destinationOffset % g15 == 0) {
        SyncOnce(ctx, GSL_DIRTY_DMA_LINEAR_SYNC, GS_SYNC_DWORD_COPY);
        CopyLinear(ctx, f.hwlSurface15, count, from, to);
        return 0;
    }
    if (count) CopyLinear(ctx, f.hwlCopyMemory, count, from, to);
    return 0;
}

void MemoryObject::CopyRect(gsCtx* ctx, MemObject* source, uint32_t sourceOffset, uint32_t destinationOffset,
                            uint32_t count) {
    const uint32_t b = BytesPerElement(surface.format);
    count = count / b * b;
    // 32-bit offsets: added to the low offset words, the high words 0.
    HwlMemRef from = source->surface.memory, to = surface.memory;
    from.offset = static_cast<uint32_t>(from.offset + sourceOffset);
    to.offset = static_cast<uint32_t>(to.offset + destinationOffset);
    const bool sourceLinear = source->LayoutByte() == GS_LAYOUT_LINEAR;
    const bool destinationLinear = LayoutByte() == GS_LAYOUT_LINEAR;
    const HwlSurfaceFuncs& f = ctx->funcs.surface;
    // The entry follows from which side is linear. The converting entries get both surface
    // records; when the layouts match, the bytes move as they lie, with no conversion.
    if (sourceLinear && !destinationLinear)
        f.hwlDmaCopyA(ctx->CurrentHwl(), count, 0, &source->surface, &surface);
    else if (destinationLinear && !sourceLinear)
        f.hwlDmaCopyB(ctx->CurrentHwl(), count, 0, &source->surface, &surface);
    else
        CopyLinear(ctx, f.hwlDmaCopyLinear, count, from, to);
}

// Copies between host and the object's CPU address, returning 0 if there is none and 1 after the
// copy. ReadTiled maps the object before each call. The rectangle is relative to the object's
// region, whose origin is added here.
uint32_t MemoryObject::TransferTiled(gsCtx* ctx, uint32_t direction, const MemRegion& rect, void* host) {
    void* cpu = GetCpuAddress(ctx);
    if (!cpu) return 0;
    const uint32_t caps = ctx->caps->surface[HWL_CAPS_SURFACE_FORMAT_FIELD + surface.format % GSL_SURFACE_FORMAT_COUNT];
    const uint32_t kind = (caps & GS_CAP_TYPE0) ? GS_TILED_COPY_PACKED : 0;
    uint32_t tiling[GS_TILING_INFO_WORDS] = {};
    if (tilingInfo) std::memcpy(tiling, tilingInfo, sizeof tiling);
    const MemRegion moved{rect.x + region.x, rect.y + region.y, rect.width, rect.height};
    ctx->funcs.copyTiledCpu.hwlCopyTiledCpu(ctx->CurrentHwl(), direction, kind, &surface, tiling, cpu, host, &moved);
    return 1;
}

// Picks the next smaller band: four fifths of the rows, rounded up to a multiple of g, and always
// at least g fewer than before. With g = 8, 40 rows give 32; 16 rows round back up to 16 and are
// therefore cut to 8.
uint32_t MemoryObject::NextBand(uint32_t rows, uint32_t g) {
    uint64_t n = (uint64_t{rows} * 4 / 5 + g - 1) / g * g;
    if (n + g > rows) n = rows > g ? rows - g : 0;
    return static_cast<uint32_t>(n);
}

uint32_t MemoryObject::ReadTiled(gsCtx* ctx, const MemRegion& rect, void* host) {
    HwlContext* hc = ctx->CurrentHwl();
    const HwlSurfaceFuncs& f = ctx->funcs.surface;
    // A layer without tile heights answers 0: every row is its own band.
    uint32_t g = f.hwlSurface10(hc, &surface, 0);
    if (g == 0) g = 1;
    // Mapping starts and ends on tile rows: with g = 8, y = 10 and height = 20, first is 8 and end
    // is 32.
    const uint32_t first = rect.y / g * g;
    const uint32_t end = static_cast<uint32_t>((uint64_t{rect.y} + rect.height + g - 1) / g * g);
    const uint64_t saved = baseOffset;
    // Maps from `row` on; `origin` is the row the view starts at (0 when the layer gives no offsets).
    uint32_t origin = 0;
    // Moves baseOffset for the duration of a mapping, counting from the saved value so that calls
    // do not add up. Every way out of ReadTiled has to put the saved value back.
    auto mapRows = [&](uint32_t row) {
        const uint64_t offset = f.hwlSurface9(hc, &surface, 0, 0, row);
        origin = offset ? row : 0;
        baseOffset = saved + offset;
        return Map(ctx, GS_MAP_READ) != nullptr;
    };
    if (first != 0 || end < surface.levels[0].height) {
        if (mapRows(first)) {
            const MemRegion band{rect.x, rect.y - origin, rect.width, rect.height};
            const uint32_t r = TransferTiled(ctx, 1, band, host);
            Unmap(ctx);
            baseOffset = saved;
            return r;
        }
    }
    // Find a band that maps, shrinking by at least g rows each time.
    uint32_t band = end - first;
    for (;;) {
        if (band == 0) {
            baseOffset = saved;
            return 0;
        }
        if (mapRows(first)) {
            Unmap(ctx);
            break;
        }
        if (band <= g) {
            baseOffset = saved;
            return 0;
        }
        band = NextBand(band, g);
    }
    const uint32_t bytesPerRow = rect.width * 4;  // the tiled copy's one 32-bit slot per element
    uint32_t result = 0;
    for (uint32_t row = first; row < end; row += band) {
        // Clips the band to the rows asked for, since first and end were widened to tile rows.
        const uint32_t top = row > rect.y ? row : rect.y;
        const uint32_t bottom = row + band < rect.y + rect.height ? row + band : rect.y + rect.height;
        if (bottom <= top || !mapRows(row)) continue;
        const MemRegion part{rect.x, top - origin, rect.width, bottom - top};
        // Host rows are packed without gaps, so the target follows from the number of rows below
        // rect.y. The view's rows count from origin instead.
        result = TransferTiled(ctx, 1, part, static_cast<uint8_t*>(host) + uint64_t{top - rect.y} * bytesPerRow);
        Unmap(ctx);
    }
    baseOffset = saved;
    return result;
}

}  // namespace gsl

// The first sync is emitted once per mark, the flush on each call. Both precede the copy, which
// starts at offset 0 on both sides.
void gsCtx::CopyMemory(gsl::MemObject* destination, gsl::MemObject* source, uint32_t count) {
    uint32_t& marks = CopySyncMarks();
    if (!(marks & GSL_DIRTY_COPY_SYNC)) {
        marks |= GSL_DIRTY_COPY_SYNC;
        funcs.cmdBuf.hwlEmitSync(CurrentHwl(), gsl::GS_SYNC_BEFORE_COPY);
    }
    funcs.cmdBuf.hwlEmitSync(CurrentHwl(), GS_SYNC_COPY_FLUSH);
    destination->CopyRect(this, source, 0, 0, count);
}
