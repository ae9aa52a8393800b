// Texture resource descriptors: the build turns a memory object's surface record into the seven resource
// words once, when memory is bound; the per-draw upload then only patches the number format and the
// destination selectors of word 4 for the samplers bound at that moment and writes the words out.
#include "hwl/ixar/texture_desc.h"

#include <cassert>
#include <cstring>

#include "hwl/ixar/sampler_desc.h"
#include "hwl/surface_format_table.h"
#include "kmd/chip_type.h"

// Turns surface records into texture resource words and writes them, or their buffer form, to the
// command buffer. A descriptor is first given its defaults, which also supply word 6, then built
// by one of two entries that share buildImageWords, and then uploaded. The builds change bit
// fields in place, so what they do not set keeps its earlier value. The upload patches word 4 in
// the descriptor itself and therefore starts each texture slot from the number format saved by the
// build. Two fill functions publish these entries and the texture limits.
const HwlTextureStage hwlTextureStageTable[HWL_TEXTURE_STAGES] = {
    {0, 0, 0x900},
    {160, 18, 0x980},
    {336, 36, 0xA00},
};

const uint8_t hwlTileIndexTable[HWL_TILE_INDEX_COUNT] = {0, 1, 2,  3,  4,  5,  6,  7,  8, 9,
                                                         10, 11, 12, 13, 14, 15, 8, 2, 0, 0};

uint32_t hwlHwTileMode(int8_t tileIndex) {
    // An index outside the table describes no tile mode the hardware has; linear is the safe reading.
    if (tileIndex < 0 || static_cast<uint32_t>(tileIndex) >= HWL_TILE_INDEX_COUNT) return 0;
    return hwlTileIndexTable[tileIndex];
}

namespace {

constexpr uint8_t kExactBorderList[] = {6, 14, 16, 18, 20, 22, 24, 28, 30, 32, 35, 46, 48, 49, 50, 51, 52, 53};
constexpr uint8_t kWideChannelList[] = {13, 14, 29, 30, 34, 35, 48};

template <size_t N>
constexpr std::array<uint8_t, 64> flagTable(const uint8_t (&list)[N]) {
    std::array<uint8_t, 64> t{};
    for (uint8_t f : list) t[f] = 1;
    return t;
}

constexpr uint32_t kSetResourceHeader = pm4Type3Header(PM4_SET_RESOURCE, 8);
static_assert(kSetResourceHeader == 0xC0076D00, "resource packet: offset and seven words");
constexpr uint32_t kMarkerNopHeader = pm4Type3Header(PM4_NOP, 5);
static_assert(kMarkerNopHeader == 0xC0041000, "marker no-op of five words");
constexpr uint32_t kTextureMarker = 0x1337F55D;

constexpr uint32_t kRelocTextureBase = 0x05;
constexpr uint32_t kRelocTextureMip = 0x20;
constexpr uint32_t kRelocTextureSingle = 0x5E;
constexpr uint32_t kRelocBuffer = 0x30;

// Dimension codes by surface kind, single-sample and multisampled; 7 where the hardware has none.
constexpr uint32_t kDimension[4][2] = {{1, 6}, {2, 7}, {3, 7}, {5, 7}};

// A value too wide for the field is cut by the mask rather than spilling into its neighbour. Width
// 32 has its own case because shifting a 32-bit one by 32 is undefined.
inline uint32_t setBits(uint32_t word, uint32_t shift, uint32_t width, uint32_t value) {
    const uint32_t mask = (width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << shift;
    return (word & ~mask) | ((value << shift) & mask);
}

const HwlFormatInfo& formatInfo(const HwlContext* context, uint32_t format) {
    assert(context->formatTable && format < HWL_FORMAT_COUNT && "surface format with a capability record");
    return context->formatTable[format];
}

// Steps shared by the resource build and the combined image build; the caller adds the level range.
// Returns the dimension code.
uint32_t buildImageWords(HwlContext* context, const MemSurfaceRecord& r, HwlTextureDesc* d) {
    const HwlFormatInfo& f = formatInfo(context, r.format);
    d->format = r.format;
    d->mipCount = r.mipCount;

    // An unknown kind takes the 2D row, which keeps the table index in range. A volume with one
    // sample gives 2, a 2D surface with four samples gives 6.
    const uint32_t kind = r.kind < 4 ? r.kind : MEM_SURFACE_2D;
    const uint32_t dim = kDimension[kind][r.sampleCount > 1 ? 1 : 0];
    uint32_t* w = d->resource;
    w[0] = setBits(w[0], 0, 3, dim);
    // Cube maps and arrays count as two here, so the border test at upload looks at their X and Y
    // axes only.
    d->coordDims = dim == 0 ? 1 : dim == 2 ? 3 : 2;

    const uint32_t tile = hwlHwTileMode(hwlSurfaceTileIndex(r));
    w[0] = setBits(w[0], 3, 4, tile & 0xF);
    w[0] = setBits(w[0], 7, 1, tile <= 1 ? 0 : f.tileType & 1);
    // The field counts units of eight elements, less one: a pitch of 256 with shift 0 is stored as
    // 31.
    w[0] = setBits(w[0], 8, 11, ((r.levels[0].pitch << f.roundWidthShift) >> 3) - 1);
    w[0] = setBits(w[0], 19, 13, r.width - 1);

    w[1] = setBits(w[1], 0, 13, r.height - 1);
    w[1] = setBits(w[1], 13, 13, r.kind == MEM_SURFACE_VOLUME ? r.depth - 1 : 0);
    w[1] = setBits(w[1], 26, 6, f.dataFormat);

    d->memRef = r.memory;
    const uint32_t face = r.faceIndex % 6;
    const uint64_t base = hwlMemRefAddress(r.memory);
    // Level 0 is the base image; the mip chain starts at level 1.
    const MipLevelRecord& top = r.levels[0];
    const MipLevelRecord& mips = r.levels[1];
    // Words 2 and 3 hold addresses in units of 256 bytes, so 0x100000 is stored as 0x1000. The
    // face offset is joined with OR, which equals an addition only while the two share no set
    // bits.
    w[2] = static_cast<uint32_t>(base >> 8) | (top.faceBase[face] >> 8);
    w[3] = static_cast<uint32_t>((base + mips.offset) >> 8) | (mips.faceBase[face] >> 8);
    d->buffer[0] = static_cast<uint32_t>(base) | top.faceBase[face];
    d->buffer[1] = hwlSurfaceByteSize(r);

    const bool isSigned = r.formatFlag == 1;
    w[4] = setBits(w[4], 0, 8, isSigned ? 0x55 : 0);
    w[4] = setBits(w[4], 8, 2, r.surfaceFlag & 3);
    // The upload may overwrite bits 8 and 9 with 1 for some samplers; this copy is what it
    // restores them from.
    d->savedNumFormat = r.surfaceFlag;
    w[4] = setBits(w[4], 12, 2, 0);
    w[4] = setBits(w[4], 10, 1, isSigned ? 0 : f.surfaceMode & 1);
    for (uint32_t k = 0; k < 4; ++k) w[4] = setBits(w[4], 16 + 3 * k, 3, f.dstSelect[k]);
    const SurfaceFormatInfo* sf = gslSurfaceFormatInfo(r.format);
    const bool smallRequest = sf && sf->bitsPerElement == 8 && tile <= 1;
    w[4] = setBits(w[4], 14, 2, smallRequest ? 1 : 2);

    w[5] = setBits(w[5], 4, 13, 0);
    w[5] = setBits(w[5], 17, 13, r.kind == MEM_SURFACE_ARRAY ? r.depth - 1 : 0);

    for (uint32_t k = 0; k < 4; ++k) {
        d->selectA[k] = f.dstSelect[k];
        d->selectB[k] = f.dstSelect2[k];
    }
    d->selectA[4] = d->selectB[4] = 4;
    d->selectA[5] = d->selectB[5] = 5;

    uint32_t& b2 = d->buffer[2];
    b2 = setBits(b2, 20, 6, f.dataFormat);
    // Taken from word 4, so the number format must already be set there.
    b2 = setBits(b2, 26, 2, w[4] >> 8 & 3);
    b2 = setBits(b2, 28, 1, isSigned ? 1 : 0);
    b2 = setBits(b2, 8, 11, f.bytesPerElement);

    if (dim == 6) {
        // A multisampled 2D image has no level range; the last-level bits carry a sample count
        // code instead: 2 for four samples, 3 for six or eight, otherwise 1.
        w[4] = setBits(w[4], 28, 4, 0);
        w[5] = setBits(w[5], 0, 4, r.sampleCount == 4 ? 2 : (r.sampleCount == 6 || r.sampleCount == 8) ? 3 : 1);
    }
    return dim;
}

// Resource slots are numbered across stages: slot 3 of stage 1 is 160 + 3 = 163, and its seven
// words start at offset 7 * 163 = 1141.
uint32_t stageSlot(uint32_t stage, uint32_t slot) { return hwlTextureStageTable[stage].firstResource + slot; }

}  // namespace

const std::array<uint8_t, 64> hwlExactBorderFormat = flagTable(kExactBorderList);
const std::array<uint8_t, 64> hwlWideChannelFormat = flagTable(kWideChannelList);

void hwlTexApplyMipRange(HwlTextureDesc* d, uint32_t minLevel, uint32_t maxLevel) {
    // A descriptor never built has mip count 16 from the defaults; a count of 0 would leave no level.
    const uint32_t lastLevel = d->mipCount ? d->mipCount - 1 : 0;
    // The base is limited before the last level, because the last level is raised to it. With five
    // levels, a range of 7 to 2 becomes 4 to 4, and 1 to 15 becomes 1 to 4.
    uint32_t base = minLevel, last = maxLevel;
    if (base >= d->mipCount) base = lastLevel;
    if (last < base) last = base;
    if (last > lastLevel) last = lastLevel;
    d->resource[4] = setBits(d->resource[4], 28, 4, base);
    d->resource[5] = setBits(d->resource[5], 0, 4, last);
}

void hwlInitTextureResource(void* descriptor) {
    HwlTextureDesc* d = static_cast<HwlTextureDesc*>(descriptor);
    // Clears the whole descriptor, sampler words included, so this must run before any build. On
    // zeroed memory the AND masks below have no effect and only the OR values remain.
    std::memset(d, 0, sizeof *d);
    d->buffer[4] |= 0xC0000000u;
    d->buffer[2] &= ~0xFFu;
    d->buffer[2] = (d->buffer[2] & 0x1FF7FFFFu) | 0x20000000u;
    d->buffer[3] = (d->buffer[3] & ~2u) | 1u;
    d->resource[6] = (d->resource[6] & 0x3FFFFE00u) | 0x800000F0u;
    d->mipCount = 16;
}

void hwlBuildCombinedTextureImage(HwlContext* context, const void* surface, void* descriptor) {
    HwlCmdBuf* buf = context->cmdBuf;
    if (buf) hwlCmdBufOpenGroup(buf);
    buildImageWords(context, *static_cast<const MemSurfaceRecord*>(surface), static_cast<HwlTextureDesc*>(descriptor));
    if (buf) hwlCmdBufCloseGroup(buf);
}

void hwlBuildTextureDescriptor(HwlContext* context, const void* surface, const void* params, void* descriptor) {
    const TextureSamplerRecord& p = *static_cast<const TextureSamplerRecord*>(params);
    HwlTextureDesc* d = static_cast<HwlTextureDesc*>(descriptor);
    const uint32_t dim = buildImageWords(context, *static_cast<const MemSurfaceRecord*>(surface), d);
    d->resource[4] = setBits(d->resource[4], 11, 1, p.forceDegamma != 0);
    // The range is limited by the mip count that buildImageWords has just stored. Dimension 6 is
    // left out because its sample count code sits in the bits the range would overwrite.
    if (dim != 6) hwlTexApplyMipRange(d, p.minLevel, p.maxLevel);
}

void hwlIxarEmitTextureForm(HwlContext* context, uint32_t stage, uint32_t slot, const HwlTextureDesc& d) {
    HwlCmdBuf* buf = context->cmdBuf;
    hwlCmdBufOpenGroup(buf);
    uint32_t* w = buf->write;
    // The packet processor skips the body of a no-op, so these six words change no state; the
    // resource packet proper starts at w[6].
    w[0] = kMarkerNopHeader;
    w[1] = kTextureMarker;
    w[2] = 0xDEADBEEF;
    w[3] = 0;
    w[4] = 2;
    w[5] = 3;
    w[6] = kSetResourceHeader;
    w[7] = 7 * stageSlot(stage, slot);
    std::memcpy(w + 8, d.resource, sizeof d.resource);
    // Six marker words and nine packet words make 15. The relocations below still address the
    // words through w, whose +10 and +11 are resource words 2 and 3, the base and mip addresses.
    buf->write = w + 15;
    const uint32_t flag = (d.memRef.flags & 1) << 1;
    const uint32_t index = slot & 0x1FF;
    // With a single relocation the mip address in word 3 gets no entry of its own.
    if (d.singleReloc) {
        hwlCmdBufPutReloc(buf, hwlRelocKindWord(kRelocTextureSingle, index, RELOC_READ) | flag, d.memRef.allocation,
                          d.resource[2], w + 10);
    } else {
        hwlCmdBufPutReloc(buf, hwlRelocKindWord(kRelocTextureBase, index, RELOC_READ) | flag, d.memRef.allocation,
                          d.resource[2], w + 10);
        hwlCmdBufPutReloc(buf, hwlRelocKindWord(kRelocTextureMip, index, RELOC_READ) | flag, d.memRef.allocation,
                          d.resource[3], w + 11);
    }
    hwlCmdBufCloseGroup(buf);
}

void hwlIxarEmitBufferForm(HwlContext* context, uint32_t stage, uint32_t slot, const HwlTextureDesc& d) {
    HwlCmdBuf* buf = context->cmdBuf;
    hwlCmdBufOpenGroup(buf);
    uint32_t* w = buf->write;
    // Same slot offset and length as the texture form, so either form replaces the whole slot. The
    // fifth and sixth resource words are zero, and buffer[4] fills the seventh.
    w[0] = kSetResourceHeader;
    w[1] = 7 * stageSlot(stage, slot);
    w[2] = d.buffer[0];
    w[3] = d.buffer[1];
    w[4] = d.buffer[2];
    w[5] = d.buffer[3];
    w[6] = 0;
    w[7] = 0;
    w[8] = d.buffer[4];
    buf->write = w + 9;
    hwlCmdBufPutReloc(buf, hwlRelocKindWord(kRelocBuffer, slot & 0x1FF, RELOC_READ) | (d.memRef.flags & 1) << 1,
                      d.memRef.allocation, d.buffer[0], w + 2);
    hwlCmdBufCloseGroup(buf);
}

bool hwlTexNoBorder(const HwlTextureDesc& sampler, uint32_t coordDims) {
    bool ok = sampler.noBorderX;
    if (coordDims >= 2) ok = ok && sampler.noBorderY;
    if (coordDims >= 3) ok = ok && sampler.noBorderZ;
    return ok;
}

void hwlSetTextureResources(HwlContext* context, uint32_t stage, const uint32_t* values, const void* resources,
                            const void* samplers) {
    if (stage >= HWL_TEXTURE_STAGES) return;
    const HwlTextureBinding* b = static_cast<const HwlTextureBinding*>(resources);
    const HwlTextureBinding* s = static_cast<const HwlTextureBinding*>(samplers);
    // A list with no used slot (a program that reads no texture) writes nothing: one pass over the
    // words, which the compiler does in whole vectors, settles it.
    uint32_t used = 0;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < HWL_TEXTURE_RESOURCE_SLOTS; ++i) used |= values[i];
    if (used == 0) return;
    constexpr uint32_t kRun = 16;
    static_assert(HWL_TEXTURE_RESOURCE_SLOTS % kRun == 0, "slots are scanned in runs of sixteen");
    for (uint32_t i = 0; i < HWL_TEXTURE_RESOURCE_SLOTS; ++i) {
        // Most slots are unused: a run of empty ones is passed over in one test.
        if (i % kRun == 0) {
            uint32_t any = 0;
            for (uint32_t k = 0; k < kRun; ++k) any |= values[i + k];
            if (any == 0) {
                // The loop's own increment adds the last step: an empty run at 16 sets i to 31 and
                // the scan goes on at 32.
                i += kRun - 1;
                continue;
            }
        }
        const uint32_t value = values[i];
        if (value == 0) continue;
        HwlTextureDesc* d = b[i].desc;
        assert(d && "a used resource slot has a descriptor");
        if (b[i].kind != 0) {
            hwlIxarEmitBufferForm(context, stage, i, *d);
            continue;
        }
        uint32_t& w4 = d->resource[4];
        // An earlier upload may have left 1 in these bits, so the built number format is put back
        // before the samplers are looked at.
        w4 = setBits(w4, 8, 2, d->savedNumFormat);
        // These start values also stand when no sampler bit is set; a slot marked only by bit 31
        // can then still take number format 1 below.
        bool allPlain = true, noBorder = true, gather = false;
        uint32_t samplerBits = value & 0x7FFFFFFF & ((1u << HWL_TEXTURE_SAMPLER_SLOTS) - 1);
        while (samplerBits) {
            const uint32_t si = static_cast<uint32_t>(__builtin_ctz(samplerBits));
            samplerBits &= samplerBits - 1;
            const HwlTextureDesc* e = s[si].desc;
            if (!e) continue;  // an unbound sampler: the service layer leaves it out of the list
            if (!e->plainPoint)
                allPlain = false;
            else
                noBorder = noBorder && hwlTexNoBorder(*e, d->coordDims);
            if (e->sampler[2] >> 26 & 1) gather = true;
        }
        // Number format 1 needs a wide-channel format and, from each sampler found, plainPoint and
        // no border on the axes in use. One sampler that fails this is enough to keep the built
        // format.
        if (allPlain && noBorder && hwlWideChannelFormat[hwlTexDataFormat(*d)]) w4 = setBits(w4, 8, 2, 1);
        if (gather) {
            // 0x688 holds the selectors 0, 1, 2, 3 in three-bit steps from the lowest bit up (1 <<
            // 3 | 2 << 6 | 3 << 9), so the slot's own selection is bypassed.
            w4 = setBits(w4, 16, 12, 0x688);
        } else {
            for (uint32_t k = 0; k < 4; ++k) {
                // Two lookups: the slot's select picks an entry of the format's selector table. An
                // index of 6 or more takes entry 4 when asserts are compiled out.
                const uint32_t sel = static_cast<uint8_t>(b[i].select[k]);
                assert(sel < 6 && "selector index into selector table A");
                w4 = setBits(w4, 16 + 3 * k, 3, d->selectA[sel < 6 ? sel : 4]);
            }
        }
        hwlIxarEmitTextureForm(context, stage, i, *d);
    }
}

void hwlLinkTextureState(HwlContext*, uint32_t) {}

namespace {

uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

void fillTextureLimits(HwlCaps* caps) {
    uint32_t* t = caps->texture;
    t[0] = 16;
    t[1] = t[2] = t[3] = 8192;
    t[4] = 0x100000;
    t[5] = t[6] = 0;
    t[7] = floatBits(16.0f);
    t[8] = floatBits(-32.0f);
    t[9] = floatBits(31.984375f);
    t[10] = t[11] = 0;
    t[12] = floatBits(1.96875f);
    t[13] = 1;
    t[15] = t[16] = t[17] = t[18] = 1;
}

void fillCommonEntries(HwlTextureFuncs* f) {
    f->hwlTexture0 = hwlInitTextureResource;
    f->hwlTexture1 = hwlBuildCombinedTextureImage;
    f->hwlInitTextureResource = hwlInitTextureResource;
    f->hwlInitSampler = hwlInitSampler;
    f->hwlBuildTextureDescriptor = hwlBuildTextureDescriptor;
    f->hwlSetTextureResources = hwlSetTextureResources;
    f->hwlTexture10 = hwlLinkTextureState;
}

}  // namespace

void hwlIxar3FillTextureFuncs(HwlTextureFuncs* funcs, HwlCaps* caps) {
    fillCommonEntries(funcs);
    funcs->hwlTexture2 = hwlIxar3BuildCombinedTextureSampler;
    funcs->hwlSetTextureResourcesMasked = hwlIxar3SetTextureResourcesMasked;
    funcs->hwlBuildSamplerDescriptor = hwlIxar3BuildSamplerDescriptor;
    funcs->hwlSetSamplers = hwlIxar3SetSamplers;
    fillTextureLimits(caps);
}

void hwlIxar12FillTextureFuncs(HwlTextureFuncs* funcs, HwlCaps* caps, uint32_t chipType) {
    fillCommonEntries(funcs);
    funcs->hwlTexture2 = hwlIxar12BuildCombinedTextureSampler;
    // The later chips of variant Y take the masked upload without the cube-map step (the variant X one).
    const bool lateChip = hwlIxar12LateChip(chipType);
    funcs->hwlSetTextureResourcesMasked =
        lateChip ? hwlIxar3SetTextureResourcesMasked : hwlIxar12SetTextureResourcesMasked;
    funcs->hwlBuildSamplerDescriptor = hwlIxar12BuildSamplerDescriptor;
    funcs->hwlSetSamplers = hwlIxar12SetSamplers;
    fillTextureLimits(caps);
    // The two words after the group's 19: one per chip group.
    if (chipType == CHIP_IXAR_1A || (chipType >= CHIP_IXAR_1B && chipType <= CHIP_IXAR_1D)) caps->unfilled[0] = 1;
    // A chip in neither group leaves both words as the caller had them.
    if (chipType >= CHIP_IXAR_2A && chipType <= CHIP_IXAR_2C) caps->unfilled[1] = 1;
}
