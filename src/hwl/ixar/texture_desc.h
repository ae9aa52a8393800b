// Texture resource descriptors of the IXAR-class variants: defaults, the build of the seven resource words
// (and the buffer form) from a memory object's surface record, the per-stage upload of changed resources,
// and the texture sub-table filler with its limits. The sampler side lives in sampler_desc.h.
#pragma once

#include <array>
#include <cstdint>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/ixar/hw_context.h"
#include "hwl/texture_records.h"

// Per-stage constants of the uploads (stage 0 pixel, 1 vertex, 2 compute).
struct HwlTextureStage {
    uint32_t firstResource;
    uint32_t firstSampler;
    uint32_t borderBase;  // config register of sampler 0's red border component
};
constexpr uint32_t HWL_TEXTURE_STAGES = 3;
extern const HwlTextureStage hwlTextureStageTable[HWL_TEXTURE_STAGES];

// Hardware tile mode by surface tile index (signed byte, 0-19).
constexpr uint32_t HWL_TILE_INDEX_COUNT = 20;
extern const uint8_t hwlTileIndexTable[HWL_TILE_INDEX_COUNT];
uint32_t hwlHwTileMode(int8_t tileIndex);

// Per hardware data format (0-63): border colours sent unquantised; 32-bit channel formats.
extern const std::array<uint8_t, 64> hwlExactBorderFormat;
extern const std::array<uint8_t, 64> hwlWideChannelFormat;

inline uint32_t hwlTexDimension(const HwlTextureDesc& d) { return d.resource[0] & 7; }
inline uint32_t hwlTexDataFormat(const HwlTextureDesc& d) { return d.resource[1] >> 26 & 0x3F; }

// The no-border flags of the axes a texture of `coordDims` dimensions uses all hold.
bool hwlTexNoBorder(const HwlTextureDesc& sampler, uint32_t coordDims);
// Chip types 19, 21 and 22: variant Y chips whose sampler uploads have no cube-map step.
inline bool hwlIxar12LateChip(uint32_t chipType) { return chipType == 19 || chipType == 21 || chipType == 22; }

// The level range a parameter record asks for, against the descriptor's mip count: resource word 4
// bits 28-31 (base) and word 5 bits 0-3 (last).
void hwlTexApplyMipRange(HwlTextureDesc* d, uint32_t minLevel, uint32_t maxLevel);

// Entries 0 and 4: the defaults of an empty resource descriptor.
void hwlInitTextureResource(void* descriptor);
// Entry 1: the resource words of a combined descriptor; no level range, degamma bit kept.
void hwlBuildCombinedTextureImage(HwlContext* context, const void* surface, void* descriptor);
// Entry 6: resource and buffer words from a MemSurfaceRecord and a TextureSamplerRecord.
void hwlBuildTextureDescriptor(HwlContext* context, const void* surface, const void* params, void* descriptor);
// Entry 8: every slot of `stage` whose value is non-zero, ascending; one packet group per slot. Values:
// bits 0-17 name the samplers of the slot, bit 31 marks it changed. Stage 3 or more writes nothing.
void hwlSetTextureResources(HwlContext* context, uint32_t stage, const uint32_t* values, const void* resources,
                            const void* samplers);
// Entry 10: nothing on the IXAR-class variants.
void hwlLinkTextureState(HwlContext* context, uint32_t word);

// The two packet forms of one resource slot (stage-relative), each its own packet group.
void hwlIxarEmitTextureForm(HwlContext* context, uint32_t stage, uint32_t slot, const HwlTextureDesc& d);
void hwlIxarEmitBufferForm(HwlContext* context, uint32_t stage, uint32_t slot, const HwlTextureDesc& d);

// Fill the texture sub-table and the texture limits of HwlCaps.
void hwlIxar3FillTextureFuncs(HwlTextureFuncs* funcs, HwlCaps* caps);
void hwlIxar12FillTextureFuncs(HwlTextureFuncs* funcs, HwlCaps* caps, uint32_t chipType);
