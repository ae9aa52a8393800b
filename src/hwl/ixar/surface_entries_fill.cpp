// Fillers of the surface sub-table: the table's entries take records as void*, so each record-taking
// entry gets a small adapter here; the copies and the clear values fit the table as they are.
#include "hwl/aux_block.h"
#include "hwl/ixar/mem_copy.h"
#include "hwl/ixar/texture_desc.h"
#include "hwl/mem_surface_record.h"
#include "hwl/surface_format_table.h"
#include "hwl/ixar/surface_entries.h"
#include "kmd/chip_type.h"

namespace {

uint64_t layoutEntry(HwlContext* context, uint32_t format, uint32_t dimension, uint32_t usage, uint32_t flagE,
                     uint32_t width, uint32_t height, uint32_t* tileCode, uint32_t samples, uint32_t unused,
                     uint32_t depth, uint32_t levelCount, void* levels, uint32_t* baseAlign, uint32_t* outWord,
                     void* /*tilingInfo: the graphics-service layer's own record; the IXAR layout keeps no tiling info*/) {
    return hwlComputeSurfaceLayout(context, format, dimension, usage, flagE, width, height, tileCode, samples, unused,
                                   depth, levelCount, static_cast<HwlLevelInfo*>(levels), baseAlign, outWord, 0);
}

// The auxiliary-buffer entry as the table passes it: the target is the owner's surface record (level 0
// gives the laid-out extents), and the buffer's own surface record takes the mask's layout.
template <bool Limited>
uint32_t auxEntry(HwlContext* context, uint32_t kind, const void* target, uint32_t tileCode, uint32_t samples,
                  uint32_t unused, uint32_t* baseAlign, uint32_t* pitch, uint32_t* height, void* record,
                  uint32_t* registerWords) {
    const auto* owner = static_cast<const MemSurfaceRecord*>(target);
    HwlSurfaceRecord t{};
    t.width = static_cast<int32_t>(owner->width);
    t.height = static_cast<int32_t>(owner->height);
    t.samples = static_cast<int32_t>(owner->sampleCount);
    t.base.pitch = static_cast<int32_t>(owner->levels[0].pitch);
    t.base.height = static_cast<int32_t>(owner->levels[0].height);
    HwlAuxSurfaceRecord r{};
    const uint32_t size =
        Limited ? hwlAuxBufferLimited(context, kind, &t, tileCode, samples, unused, baseAlign, pitch, height, &r,
                                      registerWords)
                : hwlAuxBufferUnlimited(context, kind, &t, tileCode, samples, unused, baseAlign, pitch, height, &r,
                                        registerWords);
    auto* own = static_cast<MemSurfaceRecord*>(record);
    own->format = r.format;
    own->depth = r.depth;
    own->mipCount = r.count1;
    own->sampleCount = r.count2;
    MipLevelRecord& l = own->levels[0];
    l = MipLevelRecord{};
    l.pitch = r.pitch;
    l.height = r.height;
    l.sliceSize = r.size;
    l.tiling = static_cast<uint32_t>(r.tileCode[0]) | static_cast<uint32_t>(r.tileCode[1]) << 8 |
               static_cast<uint32_t>(r.tileCode[2]) << 16;
    l.width = r.pitch;
    l.levelHeight = r.height;
    return size;
}

uint32_t remapEntry(HwlContext* context, const void* request) {
    return hwlBuildMaskRemapTable(context, static_cast<const HwlMaskRemapRequest*>(request));
}

// The clear reads the 16-word auxiliary block: it writes through the block's mapped view, if any.
void clearAuxEntry(HwlContext* context, const void* buffer, uint32_t skip, uint32_t unused) {
    const auto* b = static_cast<const HwlAuxBlock*>(buffer);
    const HwlAuxBufferRecord r{b->kind, b->size, reinterpret_cast<void*>(static_cast<uintptr_t>(b->cpuAddress))};
    hwlClearAuxBuffer(context, &r, skip, unused);
}

// What the tiled DMA copies read of a surface record: level 0's pitch, height, tile code, logical width
// and face-0 base word. A tiled surface's rows are its pitch; a linear one's rows follow each other
// without gap when its pitch is its logical width.
HwlDmaSurface dmaSurfaceOf(const void* record, bool tiled) {
    const auto* r = static_cast<const MemSurfaceRecord*>(record);
    const MipLevelRecord& l = r->levels[0];
    HwlDmaSurface d{};
    d.memory = r->memory;
    d.format = r->format;
    d.pitch = l.pitch;
    d.height = l.height;
    d.tileMode = hwlHwTileMode(static_cast<int8_t>(l.tiling >> 16));
    d.pitchElements = tiled ? l.pitch : l.width;
    d.rows = l.height;
    d.swizzle = l.faceBase[0];
    return d;
}

void toTiledEntry(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const void* source,
                  const void* destination) {
    const HwlDmaSurface s = dmaSurfaceOf(source, false), d = dmaSurfaceOf(destination, true);
    hwlDmaCopyToTiled(context, sizeLow, sizeHigh, &s, &d);
}

void fromTiledEntry(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const void* source,
                    const void* destination) {
    const HwlDmaSurface s = dmaSurfaceOf(source, true), d = dmaSurfaceOf(destination, false);
    hwlDmaCopyFromTiled(context, sizeLow, sizeHigh, &s, &d);
}

// The rectangle upload: a linear level takes the staging rows one memory copy each (one copy when the
// rows are contiguous on both sides); a tiled level is refused, as the engine copies here are linear.
uint32_t uploadRectEntry(HwlContext* context, void* surface, uint32_t level, uint32_t slice, uint32_t x, uint32_t y,
                         uint32_t width, uint32_t height, const void* source, uint32_t sourcePitch, uint32_t format,
                         uint32_t, uint32_t) {
    const auto* r = static_cast<const MemSurfaceRecord*>(surface);
    const SurfaceFormatInfo* info = gslSurfaceFormatInfo(format);
    if (level >= HWL_SURFACE_LEVELS || !info) return 1;
    const MipLevelRecord& l = r->levels[level];
    if (hwlHwTileMode(static_cast<int8_t>(l.tiling >> 16)) > 1) return 1;
    const uint64_t b = gslBytesPerElement(*info);
    HwlMemRef from = *static_cast<const HwlMemRef*>(source);
    HwlMemRef to = r->memory;
    to.offset += l.offset + uint64_t{slice} * l.sliceSize + (uint64_t{y} * l.pitch + x) * b;
    const bool contiguous = x == 0 && width == l.pitch && sourcePitch == l.pitch;
    const uint32_t copies = contiguous ? 1 : height;
    const uint64_t bytes = contiguous ? b * width * height : b * width;
    for (uint32_t row = 0; row < copies; ++row) {
        hwlCopyMemory(context, static_cast<uint32_t>(bytes), static_cast<uint32_t>(bytes >> 32), &from, &to);
        from.offset += b * sourcePitch;
        to.offset += b * l.pitch;
    }
    return 0;
}

// The CPU tiled copy reads of the surface record: format, extent, samples, level 0's tile code and
// the address with the swizzle word (256-byte units); the rectangle is {x, y, width, rows}, rows counted
// from the view's start.
void copyTiledCpuEntry(HwlContext* context, uint32_t direction, uint32_t kind, const void* surface,
                       const void* unused, void* cpuAddress, void* linear, const void* rect) {
    const auto* r = static_cast<const MemSurfaceRecord*>(surface);
    HwlCpuCopySurface s{};
    s.format = r->format;
    s.width = r->width;
    s.height = r->height;
    s.samples = r->sampleCount;
    s.tileMode = hwlHwTileMode(static_cast<int8_t>(r->levels[0].tiling >> 16));
    // The level's swizzle word selects the pipe and bank rotation, as the engine copies' address does.
    s.address = static_cast<uint32_t>((hwlMemRefAddress(r->memory) | r->levels[0].faceBase[0]) >> 8);
    s.stencilAddress = s.address;
    hwlCopyTiledCpu(context, direction, kind, &s, unused, cpuAddress, linear, static_cast<const HwlCopyRect*>(rect));
}

constexpr uint32_t kFirstGroup[HWL_CAPS_SURFACE_FORMAT_FIELD] = {8192, 8192, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 1, 1};
constexpr uint32_t kSecondGroup[25] = {0, 256, 256, 0,    1, 256, 64, 32, 2048, 2048, 0, 1, 1,
                                       1, 0,   1,   0, 1, 1, 8,   4,  16, 0,    1,    1};
static_assert(HWL_CAPS_SURFACE_FORMAT_FIELD + HWL_FORMAT_COUNT + 25 == 128, "the surface group is 128 words");

void fillShared(HwlSurfaceFuncs& f, uint32_t versionWord) {
    f.hwlComputeSurfaceLayout = layoutEntry;
    f.hwlSurface2 = hwlNop3;
    f.hwlSetClearValues = hwlSetClearValues;
    f.hwlSetCtxReg34A = hwlSetCtxReg34A;
    f.hwlComputeMaskSize = remapEntry;
    f.hwlClearAuxBuffer = clearAuxEntry;
    f.hwlSurface7 = uploadRectEntry;
    f.hwlCopyMemory = hwlCopyMemory;
    f.hwlSurface9 = hwlReturnZero64;
    f.hwlSurface10 = hwlReturnZero3<uint32_t>;
    f.hwlSurface11 = hwlReturnZero3<uint32_t>;
    f.hwlDmaCopyA = toTiledEntry;
    f.hwlDmaCopyB = fromTiledEntry;
    f.hwlSurface15 = versionWord >= 3 ? hwlCopyMemoryDwords : nullptr;
}

void fillCaps(HwlCaps* caps, const HwlFormatInfo* formats, bool variantX) {
    uint32_t* w = caps->surface;
    for (uint32_t i = 0; i < HWL_CAPS_SURFACE_FORMAT_FIELD; ++i) w[i] = kFirstGroup[i];
    for (uint32_t i = 0; i < HWL_FORMAT_COUNT; ++i) w[HWL_CAPS_SURFACE_FORMAT_FIELD + i] = formats ? formats[i].caps : 0;
    uint32_t* second = w + HWL_CAPS_SURFACE_FORMAT_FIELD + HWL_FORMAT_COUNT;
    for (uint32_t i = 0; i < 25; ++i) second[i] = kSecondGroup[i];
    if (variantX) second[24] = 0;
}

}  // namespace

void hwlIxar12FillSurfaceFuncs(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, uint32_t versionWord,
                               const HwlFormatInfo* formats) {
    HwlSurfaceFuncs& f = table->surface;
    fillShared(f, versionWord);
    const bool group2 = chipType == CHIP_IXAR_2A || chipType == CHIP_IXAR_2B || chipType == CHIP_IXAR_2C;
    f.hwlComputeAuxBuffer = group2 ? auxEntry<false> : auxEntry<true>;
    f.hwlDmaCopyLinear = group2 ? hwlDmaCopyLinearWide : hwlDmaCopyLinear;
    table->copyTiledCpu.hwlCopyTiledCpu = copyTiledCpuEntry;
    fillCaps(caps, formats, false);
}

void hwlIxar3FillSurfaceFuncs(HwlFuncTable* table, HwlCaps* caps, uint32_t versionWord, const HwlFormatInfo* formats) {
    HwlSurfaceFuncs& f = table->surface;
    fillShared(f, versionWord);
    f.hwlComputeAuxBuffer = auxEntry<false>;
    f.hwlDmaCopyLinear = hwlIxar3DmaCopyLinear;
    table->copyTiledCpu.hwlCopyTiledCpu = copyTiledCpuEntry;
    fillCaps(caps, formats, true);
}
