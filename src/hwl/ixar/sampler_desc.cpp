// Sampler descriptors: all float work (levels, bias, anisotropy, mip blending) is done once when the
// parameters change; the per-draw uploads only restore or remap wrap fields and patch cached words.
#include "hwl/ixar/sampler_desc.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "hwl/ixar/texture_desc.h"
#include "hwl/runtime_config.h"
#include "hwl/surface_format_table.h"

// Turns sampler parameters into the three sampler words, border colour and flags of a
// HwlTextureDesc, and later writes them to the command buffer when samplers or combined slots are
// bound. The entry points pick a Variant, which carries the filter tables and the cube rule, and
// share the remaining code. The descriptor is working state as well as input: the build functions
// save raw wrap modes and a point-filter flag in it, and the uploads read those and write wrap,
// LOD and format fields back. A descriptor therefore has to be built before it is bound. Border
// colour registers are written after the sampler packet, and only for border type 3. In this first
// table the anisotropic code is the plain code plus 2.
const HwlFilterTables hwlIxar3FilterTables = {
    {0, 1, 1, 1, 0},
    {2, 3, 3, 3, 2},
    {{1, 3, 0}, {0, 2, 0}, {0, 2, 1}, {0, 2, 2}, {1, 3, 1}, {1, 3, 2}, {1, 3, 0}, {0, 2, 0}, {0, 2, 1}, {1, 3, 1},
     {1, 3, 1}},
};
// Here the anisotropic code is the plain code plus 4 (0 and 4, 1 and 5, 2 and 6), except 3, which
// stays 3. Code 2 thus means something else than in the table above, and hwlIxar12CubeFilterFix
// may be applied to words built from this table only.
const HwlFilterTables hwlIxar12FilterTables = {
    {0, 1, 2, 3, 0},
    {4, 5, 6, 3, 4},
    {{1, 5, 0}, {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {1, 5, 1}, {1, 5, 2}, {2, 6, 0}, {0, 4, 0}, {0, 4, 1}, {2, 6, 1},
     {3, 3, 1}},
};

// Codes 0-3 map to themselves and 4-7 fall onto 1-3, so remapping a word twice gives the same
// result as once. Eight entries cover any 3-bit field.
const uint8_t hwlWrapRemap[8] = {0, 1, 2, 3, 2, 1, 2, 3};

// The result is the exponent of a power of two: 2-3 give 1, 4-6 give 2, 7-12 give 3, and 13 or
// more give 4. So 6 is still 4x and 7 is already 8x.
uint32_t hwlAnisoCode(uint32_t k) {
    if (k <= 1) return 0;
    if (k <= 3) return 1;
    if (k <= 6) return 2;
    if (k <= 12) return 3;
    return 4;
}

namespace {

// The second argument counts the body dwords, while the header stores that number minus one: 4
// becomes the 3 seen in 0xC0036E00.
constexpr uint32_t kSetSamplerHeader = pm4Type3Header(PM4_SET_SAMPLER, 4);
static_assert(kSetSamplerHeader == 0xC0036E00, "sampler packet: offset and three words");
constexpr uint32_t kWaitIdleHeader = pm4Type3Header(PM4_SET_CONFIG_REG, 2);
static_assert(kWaitIdleHeader == 0xC0016800, "one config register");
constexpr uint32_t kBorderHeader = pm4Type3Header(PM4_SET_CONFIG_REG, 5);
static_assert(kBorderHeader == 0xC0046800, "four border registers");
constexpr uint32_t kWaitIdleReg = 0x10;
constexpr uint32_t kWaitIdleValue = 0x8000;

constexpr uint32_t kBorderColorType = 3;
// The same bit 26 of the third sampler word that buildSamplerWords sets for min filter 7 or 8 with
// mag filter 4; uploadMasked tests it to force identity selectors.
constexpr uint32_t kGatherBit = 1u << 26;

// The value is cut to the field, so a negative number keeps its low two's complement bits and 9 in
// a 3-bit field is stored as 1. The width must stay below 32, where the shift would be undefined.
inline uint32_t setBits(uint32_t word, uint32_t shift, uint32_t width, uint32_t value) {
    const uint32_t mask = ((1u << width) - 1) << shift;
    return (word & ~mask) | ((value << shift) & mask);
}

// NaN takes the low bound, so that no conversion below sees a value it cannot represent.
inline float clampf(float x, float lo, float hi) {
    if (!(x >= lo)) return lo;
    return x > hi ? hi : x;
}
// Truncation toward zero, saturated to the 32-bit range (NaN gives 0).
inline int32_t truncSat(float x) {
    if (!(x == x)) return 0;
    // As a float this constant rounds up to 2^31, the first value the cast cannot hold, so the
    // comparison must include equality.
    if (x >= 2147483647.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// Signed fixed point with 6 fraction bits in a 12-bit field: -1.5 becomes -96, stored as 0xFA0.
// The upper bound gives 2047, the largest positive value that fits.
inline uint32_t lodBiasField(float bias) {
    return static_cast<uint32_t>(truncSat(clampf(bias, -32.0f, 31.984375f) * 64.0f)) & 0xFFF;
}

struct Variant {
    const HwlFilterTables* filters;
    bool cubeFix;
};
constexpr Variant kVariantX = {&hwlIxar3FilterTables, false};
constexpr Variant kVariantY = {&hwlIxar12FilterTables, true};

// Out-of-range filter numbers (the parameter block is filled from application floats) read as point.
inline uint32_t magIndex(int8_t f) { return f >= 0 && f < 5 ? static_cast<uint32_t>(f) : 0; }
inline const HwlMinFilterCodes& minCodes(const HwlFilterTables& t, int8_t f) {
    return t.min[f >= 0 && f < 11 ? f : 0];
}

// The comparisons are exact: (0,0,0,0) gives 0, (0,0,0,1) gives 1, (1,1,1,1) gives 2. Anything
// else, such as (0,0,0,0.5), gives 3 and needs its colour in the border registers.
inline uint32_t borderType(const float* c) {
    if (c[0] == 0.0f && c[1] == 0.0f && c[2] == 0.0f) {
        if (c[3] == 0.0f) return 0;
        if (c[3] == 1.0f) return 1;
    }
    if (c[0] == 1.0f && c[1] == 1.0f && c[2] == 1.0f && c[3] == 1.0f) return 2;
    return kBorderColorType;
}

// Takes the raw parameter, so a negative mode does not count as free of border.
inline bool wrapNoBorder(int8_t w) { return w >= 0 && w <= 4; }

// Unsigned with 6 fraction bits: level 2 with a minimum LOD of 2.5 gives 160, and the clamp's
// upper bound gives 1023, the full 10-bit field. fmax ignores a NaN LOD and uses the level.
inline uint32_t lodMinField(const TextureSamplerRecord& p) {
    const float v = std::fmax(static_cast<float>(p.minLevel), p.minLod);
    return static_cast<uint32_t>(truncSat(clampf(v, 0.0f, 15.984375f) * 64.0f)) & 0x3FF;
}
inline uint32_t lodMaxField(const TextureSamplerRecord& p) {
    const float v = std::fmin(static_cast<float>(p.maxLevel), p.maxLod);
    return static_cast<uint32_t>(truncSat(clampf(v, 0.0f, 15.984375f) * 64.0f)) & 0x3FF;
}

// Steps common to the sampler build and the combined build: everything but the LOD word and the stored
// border colour. Returns the border type chosen.
uint32_t buildSamplerWords(const Variant& v, const TextureSamplerRecord& p, HwlTextureDesc* d) {
    // The words are edited, not rebuilt: bits 29-31 of this one keep what the descriptor held,
    // which is zero after hwlInitSampler.
    uint32_t w0 = d->sampler[0];
    w0 = setBits(w0, 0, 3, static_cast<uint32_t>(p.wrapX));
    w0 = setBits(w0, 3, 3, static_cast<uint32_t>(p.wrapY));
    w0 = setBits(w0, 6, 3, static_cast<uint32_t>(p.wrapZ));
    // Kept apart from the sampler word because an upload may remap its wrap fields; restoredWraps
    // brings them back from here.
    d->wrapX = p.wrapX;
    d->wrapY = p.wrapY;
    d->wrapZ = p.wrapZ;

    // A bias of 10 with a maximum of 8 leaves min(6, 8) = 6, which is code 2. The clamp turns a
    // NaN bias into 1, hence no anisotropy, before the conversion to an integer.
    float limit = 16.0f - p.anisoBias;
    if (limit > p.maxAnisotropy) limit = p.maxAnisotropy;
    limit = clampf(limit, 1.0f, 16.0f);
    const uint32_t aniso = hwlAnisoCode(static_cast<uint32_t>(limit));
    w0 = setBits(w0, 19, 3, aniso);

    const HwlMinFilterCodes& r = minCodes(*v.filters, p.minFilter);
    const uint32_t mag = magIndex(p.magFilter);
    // Code 0 means no anisotropy and selects the plain column for both filters; any other code
    // selects the anisotropic one.
    w0 = setBits(w0, 9, 3, aniso == 0 ? v.filters->magPlain[mag] : v.filters->magAniso[mag]);
    w0 = setBits(w0, 12, 3, aniso == 0 ? r.plain : r.aniso);
    w0 = setBits(w0, 15, 2, 0);
    w0 = setBits(w0, 17, 2, r.mip);

    const uint32_t type = borderType(p.borderColor);
    w0 = setBits(w0, 22, 2, type);
    w0 = setBits(w0, 24, 2, 0);
    w0 = setBits(w0, 26, 3, p.compareEnable ? p.compareFunc & 7 : 0);
    d->sampler[0] = w0;

    float c, frac = 0.0f, bias2 = 0.0f;
    const bool raise = gslActiveConfig.samplerLevelRaise() != 0;
    if (p.autoPerfMip == 0) {
        // A scale from 0 to 1 spans the 3-bit field: 0.5 gives 3.5, and the rounding below makes
        // it 4.
        c = p.perfMipScale * 7.0f;
    } else {
        c = r.mip == 2 ? (raise ? 4.0f : 3.0f) : 0.0f;
        if (aniso != 0 && p.maxAnisotropy > 1.0f) {
            // Without the raise, mip code 2 starts from 3. Anisotropy code 4 scales that to about
            // 4.09, stored as 4. The fraction 0.75 is then stored as 24, and the bias of about
            // -0.4545 as -29, or 0xFE3 in 12 bits.
            c = clampf(c * (static_cast<float>(aniso) / 11.0f + 1.0f), 0.0f, 7.0f);
            if (!(p.minFilter == 1 && p.magFilter == 1 && p.lodBias == 0.0f)) {
                frac = raise ? 1.0f : 0.75f;
                bias2 = -(frac / 1.65f);
            }
        }
    }
    uint32_t w2 = d->sampler[2];
    w2 = setBits(w2, 0, 12, static_cast<uint32_t>(truncSat(clampf(bias2, -32.0f, 31.96875f) * 64.0f)));
    w2 = setBits(w2, 12, 3, 0);
    w2 = setBits(w2, 15, 3, static_cast<uint32_t>(truncSat(c + 0.5f)));
    w2 = setBits(w2, 18, 2, 0);
    // This field lies in the resource words, so even a plain sampler build changes the resource
    // part of the descriptor it is given.
    d->resource[6] = setBits(d->resource[6], 5, 3, static_cast<uint32_t>(truncSat(p.perfModScale * 7.0f + 0.5f)));
    w2 = setBits(w2, 20, 6, static_cast<uint32_t>(truncSat(clampf(frac, 0.0f, 1.96875f) * 32.0f + 0.5f)));
    w2 = setBits(w2, 26, 1, (p.minFilter == 7 || p.minFilter == 8) && p.magFilter == 4);
    w2 = setBits(w2, 27, 1, 0);
    w2 = setBits(w2, 31, 1, 0);
    // Bit 13 lies within bits 12-14 cleared above, so this has to come after that clear.
    w2 = setBits(w2, 13, 1, p.forceDegamma != 0);
    d->sampler[2] = w2;

    d->noBorderX = wrapNoBorder(p.wrapX);
    d->noBorderY = wrapNoBorder(p.wrapY);
    d->noBorderZ = wrapNoBorder(p.wrapZ);
    // One condition for the wrap remap in the uploads: point filtering both ways and no blending
    // between mip levels.
    d->plainPoint = p.magFilter == 0 && r.plain == 0 && r.mip != 2;
    return type;
}

void buildSampler(const Variant& v, const TextureSamplerRecord& p, HwlTextureDesc* d) {
    // The colour is copied only for type 3. With the other types the stored border keeps its
    // earlier content, which the uploads then do not read.
    if (buildSamplerWords(v, p, d) == kBorderColorType) std::memcpy(d->border, p.borderColor, sizeof d->border);
    uint32_t w1 = d->sampler[1];
    w1 = setBits(w1, 0, 10, lodMinField(p));
    w1 = setBits(w1, 10, 10, lodMaxField(p));
    // Fills bits 20-31 and leaves the two LOD limits just written below them.
    w1 = (w1 & 0x000FFFFFu) | lodBiasField(p.lodBias) << 20;
    d->sampler[1] = w1;
}

void buildCombinedSampler(const Variant& v, HwlContext* context, const TextureSamplerRecord& p, HwlTextureDesc* d) {
    const bool msaa = hwlTexDimension(*d) == 6;
    if (!msaa) hwlTexApplyMipRange(d, p.minLevel, p.maxLevel);
    // Unlike the plain build, the colour is stored whatever its type, because it may be quantised
    // in place for the known texture format. The border type is still chosen from the unquantised
    // parameters.
    std::memcpy(d->border, p.borderColor, sizeof d->border);
    const uint32_t dataFormat = hwlTexDataFormat(*d);
    if (!hwlExactBorderFormat[dataFormat] && context->quantizeBorder == 1) hwlQuantizeBorderColor(d->format, d->border);
    buildSamplerWords(v, p, d);
    if (msaa) {
        // Dimension 6 takes no mip range either; both LOD limits are zero. The bias in bits 20-31
        // is not written by this build: uploadMasked fills it from the binding.
        d->sampler[1] &= ~0xFFFFFu;
    } else {
        d->sampler[1] = setBits(d->sampler[1], 0, 10, lodMinField(p));
        d->sampler[1] = setBits(d->sampler[1], 10, 10, lodMaxField(p));
    }
    // Must follow buildSamplerWords, which sets the flag. Here the texture format is known, so the
    // format test can be folded in; for separate samplers setSamplers makes it at bind time.
    d->plainPoint = d->plainPoint && hwlWideChannelFormat[dataFormat];
    d->singleReloc = p.singleReloc;
}

inline uint32_t restoredWraps(uint32_t w0, const HwlTextureDesc& d) {
    w0 = setBits(w0, 0, 3, static_cast<uint32_t>(d.wrapX));
    w0 = setBits(w0, 3, 3, static_cast<uint32_t>(d.wrapY));
    return setBits(w0, 6, 3, static_cast<uint32_t>(d.wrapZ));
}
inline uint32_t remappedWraps(uint32_t w0) {
    for (uint32_t shift = 0; shift < 9; shift += 3) w0 = setBits(w0, shift, 3, hwlWrapRemap[w0 >> shift & 7]);
    return w0;
}

// A sampler takes three registers, hence the offset of 3 * index. The callers open a packet group
// before the five dwords are written.
inline void emitSampler(HwlCmdBuf* buf, uint32_t index, uint32_t w0, const HwlTextureDesc& d) {
    uint32_t* w = buf->write;
    w[0] = kSetSamplerHeader;
    w[1] = 3 * index;
    w[2] = w0;
    w[3] = d.sampler[1];
    w[4] = d.sampler[2];
    buf->write = w + 5;
}

// True when any of the sampler list's words is set. One pass over the words, in whole vectors.
inline bool anySamplerUsed(const uint32_t* values) {
    uint32_t any = 0;
    for (uint32_t i = 0; i < HWL_TEXTURE_SAMPLER_SLOTS; ++i) any |= values[i];
    return any != 0;
}

// A sampler list with no used slot writes nothing; its packet group is still opened and closed, as
// for a list with used slots (the close may submit a buffer past its limit).
inline void emptySamplerGroup(HwlContext* context) {
    hwlCmdBufOpenGroup(context->cmdBuf);
    hwlCmdBufCloseGroup(context->cmdBuf);
}

constexpr uint32_t kMaskedSlotBits = (1u << HWL_TEXTURE_MASKED_SLOTS) - 1;

void setSamplers(const Variant& v, HwlContext* context, uint32_t stage, const uint32_t* values, const void* resources,
                 const void* samplers) {
    if (stage >= HWL_TEXTURE_STAGES) return;
    const HwlTextureBinding* b = static_cast<const HwlTextureBinding*>(resources);
    const HwlTextureBinding* s = static_cast<const HwlTextureBinding*>(samplers);
    HwlCmdBuf* buf = context->cmdBuf;
    hwlCmdBufOpenGroup(buf);
    uint32_t firstBorder = 1;
    for (uint32_t i = 0; i < HWL_TEXTURE_SAMPLER_SLOTS; ++i) {
        // Zero marks an unused slot, while the low byte names the texture slot. Texture slot 0
        // therefore needs some higher bit set: 0x100 is a used sampler that names slot 0.
        if (values[i] == 0) continue;
        HwlTextureDesc* e = s[i].desc;
        assert(e && "a used sampler slot has a descriptor");
        const uint32_t slot = values[i] & 0xFF;
        // A slot number past the resource bindings names no texture.
        HwlTextureDesc* t = slot < HWL_TEXTURE_RESOURCE_SLOTS ? b[slot].desc : nullptr;
        uint32_t w0 = e->sampler[0];
        e->sampler[0] = restoredWraps(e->sampler[0], *e);
        if (t) {
            if (hwlWideChannelFormat[hwlTexDataFormat(*t)] && e->plainPoint && hwlTexNoBorder(*e, t->coordDims))
                e->sampler[0] = remappedWraps(e->sampler[0]);
            if (hwlTexDimension(*t) == 6) e->sampler[1] &= ~0xFFFFFu;
            // The change goes to the local word, so the descriptor keeps its filter codes for a
            // later bind with a texture of another dimension.
            if (v.cubeFix && hwlTexDimension(*t) == 3) w0 = hwlIxar12CubeFilterFix(w0);
        }
        emitSampler(buf, hwlTextureStageTable[stage].firstSampler + i, w0, *e);
        if (t && (w0 >> 22 & 3) == kBorderColorType) {
            if (!hwlExactBorderFormat[hwlTexDataFormat(*t)] && context->quantizeBorder == 1)
                hwlQuantizeBorderColor(t->format, e->border);
            hwlIxarEmitBorderColor(context, stage, *e, i, *t, &firstBorder);
        }
    }
    hwlCmdBufCloseGroup(buf);
}

void uploadMasked(const Variant& v, HwlContext* context, uint32_t stage, uint32_t mask, const void* bindings) {
    if (stage >= HWL_TEXTURE_STAGES) return;
    const HwlTextureBinding* g = static_cast<const HwlTextureBinding*>(bindings);
    HwlCmdBuf* buf = context->cmdBuf;
    // Shared by the slots of this call, so the wait-idle write goes out once, ahead of the first
    // border colour.
    uint32_t firstBorder = 1;
    // The block holds 16 records; higher mask bits name nothing.
    mask &= kMaskedSlotBits;
    while (mask) {
        // Takes the lowest set bit and then clears it: mask 0b1010 visits slots 1 and 3. The loop
        // condition matters here, as the count of trailing zeros is undefined for 0.
        const uint32_t i = static_cast<uint32_t>(__builtin_ctz(mask));
        mask &= mask - 1;
        HwlTextureDesc* d = g[i].desc;
        assert(d && "a masked slot has a descriptor");
        if (g[i].kind != 0) {
            hwlIxarEmitBufferForm(context, stage, i, *d);
            continue;
        }
        hwlCmdBufOpenGroup(buf);
        uint32_t& w4 = d->resource[4];
        // Puts back the saved format, since an earlier upload may have left 1 in this field
        // through the branch below. This must precede hwlIxarEmitTextureForm, which is handed the
        // descriptor.
        w4 = setBits(w4, 8, 2, d->savedNumFormat);
        uint32_t w0 = d->sampler[0];
        d->sampler[0] = restoredWraps(d->sampler[0], *d);
        // The bias belongs to the binding, not to the descriptor, so it is patched in on each
        // upload.
        d->sampler[1] = (d->sampler[1] & 0x000FFFFFu) | lodBiasField(g[i].lodBias) << 20;
        if (d->plainPoint && hwlTexNoBorder(*d, d->coordDims)) {
            w4 = setBits(w4, 8, 2, 1);
            d->sampler[0] = remappedWraps(d->sampler[0]);
        }
        if ((d->sampler[2] & kGatherBit) || g[i].identitySelect) {
            // 0x688 is the selectors 0, 1, 2 and 3 in consecutive 3-bit fields, lowest first.
            w4 = setBits(w4, 16, 12, 0x688);
        } else {
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t sel = static_cast<uint8_t>(g[i].select[k]);
                assert(sel < 6 && "selector index into selector table A");
                // Without asserts a selector outside the table uses entry 4. The cast to uint8_t
                // makes negative selectors large, so they take that path too.
                w4 = setBits(w4, 16 + 3 * k, 3, d->selectA[sel < 6 ? sel : 4]);
            }
        }
        if (v.cubeFix && hwlTexDimension(*d) == 3) w0 = hwlIxar12CubeFilterFix(w0);
        emitSampler(buf, hwlTextureStageTable[stage].firstSampler + i, w0, *d);
        hwlIxarEmitTextureForm(context, stage, i, *d);
        // The one descriptor serves as both sampler and texture.
        if ((w0 >> 22 & 3) == kBorderColorType) hwlIxarEmitBorderColor(context, stage, *d, i, *d, &firstBorder);
        hwlCmdBufCloseGroup(buf);
    }
}

}  // namespace

void hwlInitSampler(void* descriptor) { std::memset(descriptor, 0, sizeof(HwlTextureDesc)); }

void hwlIxar3BuildSamplerDescriptor(HwlContext*, const void* params, void* descriptor) {
    buildSampler(kVariantX, *static_cast<const TextureSamplerRecord*>(params),
                 static_cast<HwlTextureDesc*>(descriptor));
}
void hwlIxar12BuildSamplerDescriptor(HwlContext*, const void* params, void* descriptor) {
    buildSampler(kVariantY, *static_cast<const TextureSamplerRecord*>(params),
                 static_cast<HwlTextureDesc*>(descriptor));
}
void hwlIxar3BuildCombinedTextureSampler(HwlContext* context, const void* params, void* descriptor) {
    buildCombinedSampler(kVariantX, context, *static_cast<const TextureSamplerRecord*>(params),
                         static_cast<HwlTextureDesc*>(descriptor));
}
void hwlIxar12BuildCombinedTextureSampler(HwlContext* context, const void* params, void* descriptor) {
    buildCombinedSampler(kVariantY, context, *static_cast<const TextureSamplerRecord*>(params),
                         static_cast<HwlTextureDesc*>(descriptor));
}
void hwlIxar3SetSamplers(HwlContext* context, uint32_t stage, const uint32_t* values, const void* resources,
                         const void* samplers) {
    // The stage is tested first: one out of range goes on to setSamplers, which returns without
    // opening a group and without reading the list.
    if (stage < HWL_TEXTURE_STAGES && !anySamplerUsed(values)) return emptySamplerGroup(context);
    setSamplers(kVariantX, context, stage, values, resources, samplers);
}
void hwlIxar12SetSamplers(HwlContext* context, uint32_t stage, const uint32_t* values, const void* resources,
                          const void* samplers) {
    if (stage < HWL_TEXTURE_STAGES && !anySamplerUsed(values)) return emptySamplerGroup(context);
    setSamplers(kVariantY, context, stage, values, resources, samplers);
}
// A mask without a slot of the block uploads nothing and opens no group: no call of the upload.
void hwlIxar3SetTextureResourcesMasked(HwlContext* context, uint32_t stage, uint32_t, uint32_t slotMask,
                                       const void* bindings) {
    if ((slotMask & kMaskedSlotBits) == 0) return;
    uploadMasked(kVariantX, context, stage, slotMask, bindings);
}
void hwlIxar12SetTextureResourcesMasked(HwlContext* context, uint32_t stage, uint32_t, uint32_t slotMask,
                                        const void* bindings) {
    if ((slotMask & kMaskedSlotBits) == 0) return;
    uploadMasked(kVariantY, context, stage, slotMask, bindings);
}

void hwlIxarEmitBorderColor(HwlContext* context, uint32_t stage, const HwlTextureDesc& sampler, uint32_t slot,
                            const HwlTextureDesc& texture, uint32_t* firstBorder) {
    assert(slot < HWL_TEXTURE_SAMPLER_SLOTS && "border colour of a sampler slot");
    HwlCmdBuf* buf = context->cmdBuf;
    // Nests inside the group the caller has open, so the close at the end must match it.
    hwlCmdBufOpenGroup(buf);
    // Entries 0-3 are the colour, 4 is the constant 0 and 5-7 are the constant 1, so any 3-bit
    // selector finds a value. A component goes through two tables: with borderSelect 2 and
    // selectB[2] = 5 it becomes 1.0.
    const float v[8] = {sampler.border[0], sampler.border[1], sampler.border[2], sampler.border[3],
                        0.0f, 1.0f, 1.0f, 1.0f};
    uint32_t* w = buf->write;
    if (*firstBorder) {
        w[0] = kWaitIdleHeader;
        w[1] = kWaitIdleReg;
        w[2] = kWaitIdleValue;
        w += 3;
        *firstBorder = 0;
    }
    w[0] = kBorderHeader;
    // Each slot has four consecutive registers, one per component, counted from the stage's base.
    w[1] = hwlTextureStageTable[stage].borderBase + 4 * slot;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t sel = context->borderSelect[slot][k];
        assert(sel < 6 && texture.selectB[sel] < 8 && "border selectors inside their tables");
        std::memcpy(&w[2 + k], &v[texture.selectB[sel % 6] & 7], 4);
    }
    buf->write = w + 6;
    hwlCmdBufCloseGroup(buf);
}

float hwlQuantizeComponent(float x, uint32_t bits) {
    // The largest code of an n-bit component: 255 for 8 bits, where 0.5 scales to 128 and comes
    // back as about 0.502. bits must not be 0, which would divide by zero; hwlQuantizeBorderColor
    // skips such components.
    const float m = static_cast<float>(std::ldexp(1.0, static_cast<int>(bits < 32 ? bits : 32)) - 1.0);
    const float scaled = x * m + 0.5f;
    // The low 32 bits of the truncated value; a 64-bit truncation keeps that defined for any float.
    const int64_t t = !(scaled == scaled)    ? 0
                      : scaled >= 9.2e18f    ? INT64_MAX
                      : scaled <= -9.2e18f   ? INT64_MIN
                                             : static_cast<int64_t>(scaled);
    return static_cast<float>(static_cast<uint32_t>(t)) / m;
}

void hwlQuantizeBorderColor(uint32_t format, float* rgba) {
    const SurfaceFormatInfo* info = gslSurfaceFormatInfo(format);
    // An unknown format leaves the colour as it is, and so does a component the format lacks.
    if (!info) return;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t n = info->components[k].bits;
        if (n != 0) rgba[k] = hwlQuantizeComponent(rgba[k], n);
    }
}

uint32_t hwlIxar12CubeFilterFix(uint32_t w0) {
    // Visits the mag field at bit 9 and the min field at bit 12. Code 2 becomes 1 and 6 becomes 5,
    // which keeps the plain or anisotropic half of the table; other codes pass unchanged.
    for (uint32_t shift = 9; shift <= 12; shift += 3) {
        const uint32_t code = w0 >> shift & 7;
        if (code == 2 || code == 6) w0 = setBits(w0, shift, 3, code - 1);
    }
    return w0;
}
