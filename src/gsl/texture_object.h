// Texture resources and samplers: the hardware descriptor of one resource (built from a memory object's
// surface record) or one sampler (built from its sampling parameters), kept for a (stage, slot) binding
// of a render state. The objects own their descriptor and parameter block; a resource only refers to
// its memory object.
#pragma once

#include <cstdint>

#include "gsl/gsl_object.h"
#include "hwl/texture_records.h"

class gsCtx;
namespace gsl {
class MemObject;
}

// Sampler parameter ids (gsSamplerParam); ids 23-27 are read back only.
constexpr uint32_t GS_SAMPLER_PARAM_LAST_SETTABLE = 22;
constexpr uint32_t GS_SAMPLER_PARAM_LAST = 27;

class TextureResourceObject : public GSLTypedObject {
public:
    TextureResourceObject(gsCtx* ctx, uint32_t slot);
    // A resource with its descriptor at the defaults, or null.
    static TextureResourceObject* Create(gsCtx* ctx, uint32_t slot);

    HwlTextureDesc* descriptorBlock = &descriptor;
    uint8_t flag = 0;
    HwlTextureDesc descriptor{};
    TextureSamplerRecord params{};
    gsl::MemObject* memory = nullptr;  // set by the context's texture-memory binding; not owned
    float scale = 1.0f;
    uint32_t slot;
};

class TextureSamplerObject : public GSLTypedObject {
public:
    TextureSamplerObject(gsCtx* ctx, uint32_t slot);
    // A sampler with its descriptor cleared and its parameters at their defaults, or null.
    static TextureSamplerObject* Create(gsCtx* ctx, uint32_t slot);

    // Stores parameter `id` from the caller's float value(s) (four for ids 5 and 17), then rebuilds the
    // descriptor on the context's current render state. Ids above 22 store nothing.
    void SetParameter(const float* values, uint32_t id, gsCtx* ctx);
    // Writes parameter `id` as float(s) to `out` (four for ids 5 and 17); ids 12-15, 21 and above 27
    // write nothing.
    void GetParameter(uint32_t id, float* out) const;

    HwlTextureDesc* descriptorBlock = &descriptor;
    uint8_t flag = 0;  // parameter 16 maps to 1
    HwlTextureDesc descriptor{};
    TextureSamplerRecord params{};
    float param10 = 1.0f;
    uint32_t slot;
    uint32_t spare = 0;
};
