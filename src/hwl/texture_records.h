// Records the graphics-service layer hands to the texture entries of the hardware layer: the 192-byte
// descriptor kept per texture resource, sampler or combined texture-sampler, the sampling parameter block,
// the per-GPU surface record of a memory object, and the per-slot binding records of a shader stage.
// The graphics-service objects own every record; the hardware layer only reads and rewrites their words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwl/mem_ref.h"
#include "hwl/mem_surface_record.h"

// One layout for resource, sampler and combined descriptors. Resource and buffer words are the bodies of
// the resource packet (texture and buffer form); sampler words the body of the sampler packet.
struct HwlTextureDesc {
    HwlMemRef memRef;         // copy of the surface's reference; allocation 0 = no relocations
    uint32_t resource[7];     // texture resource words 0-6
    uint32_t buffer[5];       // buffer words 0, 1, 2, 3 and 6 (words 4 and 5 are always sent as 0)
    uint32_t sampler[3];      // sampler words 0-2
    uint32_t mipCount;        // 16 at defaults
    uint32_t format;          // gslSurfaceFormat of the surface
    float border[4];          // border colour R, G, B, A
    uint32_t selectA[6];      // the format's destination selectors X, Y, Z, W, then 4 and 5
    uint32_t selectB[6];      // the format's second selector set, then 4 and 5
    uint8_t noBorderX, noBorderY, noBorderZ;  // the axis' wrap mode is 0-4
    uint8_t plainPoint;       // point sampling without linear mip blending
    uint32_t coordDims;       // 1, 2 or 3
    uint32_t savedNumFormat;  // restored into resource word 4 before every upload
    int32_t wrapX, wrapY, wrapZ;  // wrap modes as built
    uint32_t singleReloc;     // 1: one relocation entry covers both address words
};

static_assert(sizeof(HwlTextureDesc) == 192, "HwlTextureDesc is 48 words");
static_assert(offsetof(HwlTextureDesc, resource) == 32 && offsetof(HwlTextureDesc, sampler) == 80 &&
                  offsetof(HwlTextureDesc, border) == 100 && offsetof(HwlTextureDesc, noBorderX) == 164 &&
                  offsetof(HwlTextureDesc, singleReloc) == 188,
              "HwlTextureDesc field order");

// Sampling parameters of a sampler object (and of a texture resource object, which reads the levels and
// forceDegamma). Filled by the graphics-service layer by parameter id; unnamed words are not read here.
struct TextureSamplerRecord {
    int8_t wrapX, wrapY, wrapZ;  // wrap modes 0-7
    uint8_t unread0[5];
    int8_t magFilter;         // 0-4
    int8_t minFilter;         // 0-10
    uint8_t unread1[2];
    uint32_t minLevel;        // minimum LOD; base mip level for textures
    uint32_t maxLevel;        // maximum LOD; last mip level for textures
    float maxAnisotropy;
    uint32_t word6;
    float lodBias;
    uint32_t words8[3];
    float borderColor[4];     // R, G, B, A
    uint32_t words15[4];
    uint32_t word19;
    float anisoBias;          // the anisotropy limit is 16.0 - anisoBias
    uint32_t word21;
    float perfMipScale;       // manual mip-blend field, times 7
    float perfModScale;       // modulation field, times 7
    uint32_t autoPerfMip;     // non-zero: derive mip-blend and fraction fields
    uint32_t forceDegamma;
    uint32_t compareEnable;
    uint32_t compareFunc;     // 3 bits
    float minLod;
    float maxLod;
    uint32_t singleReloc;     // copied into a combined descriptor
};

static_assert(sizeof(TextureSamplerRecord) == 124, "TextureSamplerRecord is 124 bytes");
static_assert(offsetof(TextureSamplerRecord, magFilter) == 8 && offsetof(TextureSamplerRecord, minLevel) == 12 &&
                  offsetof(TextureSamplerRecord, lodBias) == 28 && offsetof(TextureSamplerRecord, borderColor) == 44 &&
                  offsetof(TextureSamplerRecord, anisoBias) == 80 && offsetof(TextureSamplerRecord, singleReloc) == 120,
              "TextureSamplerRecord field order");


// One slot of a stage's resource or sampler bindings (and of the masked upload's binding block).
struct HwlTextureBinding {
    uint32_t kind;            // non-zero: the slot holds a buffer resource
    uint32_t word1;
    int8_t select[4];         // indices 0-5 into selector table A for destination X, Y, Z, W
    HwlTextureDesc* desc;     // the slot's descriptor (a sampler slot: the sampler's)
    float lodBias;            // masked upload only
    uint32_t word5;
    uint32_t identitySelect;  // non-zero: the masked upload uses the identity selectors
};

static_assert(sizeof(HwlTextureBinding) == 28, "HwlTextureBinding is 28 bytes");

constexpr uint32_t HWL_TEXTURE_RESOURCE_SLOTS = 128;
constexpr uint32_t HWL_TEXTURE_SAMPLER_SLOTS = 18;
constexpr uint32_t HWL_TEXTURE_MASKED_SLOTS = 16;  // records in a masked upload's binding block
