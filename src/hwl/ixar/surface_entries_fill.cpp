// Fillers of the surface sub-table: the table's entries take records as void*, so each record-taking
// entry gets a small adapter here; the copies and the clear values fit the table as they are.
#include "hwl/ixar/mem_copy.h"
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

template <bool Limited>
uint32_t auxEntry(HwlContext* context, uint32_t kind, const void* target, uint32_t tileCode, uint32_t samples,
                  uint32_t unused, uint32_t* baseAlign, uint32_t* pitch, uint32_t* height, void* record,
                  uint32_t* registerWords) {
    const auto* t = static_cast<const HwlSurfaceRecord*>(target);
    auto* r = static_cast<HwlAuxSurfaceRecord*>(record);
    return Limited ? hwlAuxBufferLimited(context, kind, t, tileCode, samples, unused, baseAlign, pitch, height, r,
                                         registerWords)
                   : hwlAuxBufferUnlimited(context, kind, t, tileCode, samples, unused, baseAlign, pitch, height, r,
                                           registerWords);
}

uint32_t remapEntry(HwlContext* context, const void* request) {
    return hwlBuildMaskRemapTable(context, static_cast<const HwlMaskRemapRequest*>(request));
}

void clearAuxEntry(HwlContext* context, const void* buffer, uint32_t skip, uint32_t unused) {
    hwlClearAuxBuffer(context, static_cast<const HwlAuxBufferRecord*>(buffer), skip, unused);
}

void toTiledEntry(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const void* source,
                  const void* destination) {
    hwlDmaCopyToTiled(context, sizeLow, sizeHigh, static_cast<const HwlDmaSurface*>(source),
                      static_cast<const HwlDmaSurface*>(destination));
}

void fromTiledEntry(HwlContext* context, uint32_t sizeLow, uint32_t sizeHigh, const void* source,
                    const void* destination) {
    hwlDmaCopyFromTiled(context, sizeLow, sizeHigh, static_cast<const HwlDmaSurface*>(source),
                        static_cast<const HwlDmaSurface*>(destination));
}

void copyTiledCpuEntry(HwlContext* context, uint32_t direction, uint32_t kind, const void* surface,
                       const void* unused, void* cpuAddress, void* linear, const void* rect) {
    hwlCopyTiledCpu(context, direction, kind, static_cast<const HwlCpuCopySurface*>(surface), unused, cpuAddress,
                    linear, static_cast<const HwlCopyRect*>(rect));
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
    f.hwlSurface7 = hwlNop13;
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
