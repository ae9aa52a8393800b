// Sampler descriptors of the IXAR-class variants: the three sampler words built from a sampling parameter
// record (and the combined texture-sampler build), the per-stage sampler upload with border colours and
// their quantisation, and the masked upload of combined descriptors. The variants differ only in their
// filter tables and in variant Y's cube-map step.
#pragma once

#include <cstdint>

#include "hwl/ixar/hw_context.h"
#include "hwl/texture_records.h"

// Filter codes of one variant: magnification by magFilter 0-4, minification records by minFilter 0-10.
struct HwlMinFilterCodes {
    uint8_t plain, aniso, mip;
};
struct HwlFilterTables {
    uint8_t magPlain[5];
    uint8_t magAniso[5];
    HwlMinFilterCodes min[11];
};
extern const HwlFilterTables hwlIxar3FilterTables;
extern const HwlFilterTables hwlIxar12FilterTables;

// Anisotropy code of the whole part (1-16) of the clamped anisotropy limit.
uint32_t hwlAnisoCode(uint32_t wholePart);
// Wrap remap of wide-channel formats sampled plainly, by wrap mode 0-7.
extern const uint8_t hwlWrapRemap[8];

// Entry 5: all 192 bytes zero.
void hwlInitSampler(void* descriptor);
// Entry 7: sampler words, wrap and border state from a TextureSamplerRecord. The context is not read.
void hwlIxar3BuildSamplerDescriptor(HwlContext* context, const void* params, void* descriptor);
void hwlIxar12BuildSamplerDescriptor(HwlContext* context, const void* params, void* descriptor);
// Entry 2: the sampler half of a combined descriptor whose texture words are built.
void hwlIxar3BuildCombinedTextureSampler(HwlContext* context, const void* params, void* descriptor);
void hwlIxar12BuildCombinedTextureSampler(HwlContext* context, const void* params, void* descriptor);
// Entry 9: every sampler slot 0-17 of `stage` whose value is non-zero; the value's low byte names the
// resource slot it samples (128 or more: none). One packet group for the call.
void hwlIxar3SetSamplers(HwlContext* context, uint32_t stage, const uint32_t* values, const void* resources,
                         const void* samplers);
void hwlIxar12SetSamplers(HwlContext* context, uint32_t stage, const uint32_t* values, const void* resources,
                          const void* samplers);
// Entry 3: the combined descriptors of the set bits 0-15 of slotMask, from a block of 16 bindings.
void hwlIxar3SetTextureResourcesMasked(HwlContext* context, uint32_t stage, uint32_t unused, uint32_t slotMask,
                                       const void* bindings);
void hwlIxar12SetTextureResourcesMasked(HwlContext* context, uint32_t stage, uint32_t unused, uint32_t slotMask,
                                        const void* bindings);

// Border colour of sampler slot `slot` of `stage` into its four config registers, selected through the
// texture's second selector set; the first of a call (*firstBorder set) waits for idle first.
void hwlIxarEmitBorderColor(HwlContext* context, uint32_t stage, const HwlTextureDesc& sampler, uint32_t slot,
                            const HwlTextureDesc& texture, uint32_t* firstBorder);
// Rounds the colour in place to the component widths of a surface format (absent components unchanged).
void hwlQuantizeBorderColor(uint32_t format, float* rgba);
float hwlQuantizeComponent(float x, uint32_t bits);
// Variant Y, on a word 0 sent for a cube texture: magnification and minification codes 2 -> 1, 6 -> 5.
uint32_t hwlIxar12CubeFilterFix(uint32_t word0);
