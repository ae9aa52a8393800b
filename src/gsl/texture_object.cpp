// Texture resource and sampler objects: construction through the hardware layer's descriptor
// initialisers, and the sampler's parameters by id.
#include "gsl/texture_object.h"

#include <cstring>

#include "gsl/gs_ctx.h"

namespace {

// Float to integer by truncation; values an integer cannot hold give 0.
int32_t Truncate(float v) { return v > -2147483648.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : 0; }

// Copies the bit pattern without converting the value: 1.0f gives 0x3F800000. A memcpy is used
// because reading a float through an integer pointer would break the aliasing rules.
uint32_t Bits(float v) {
    uint32_t w;
    std::memcpy(&w, &v, sizeof w);
    return w;
}
// The inverse of Bits, so parameters 9, 17 and 19 read back with the bits they were set with.
float FromBits(uint32_t w) {
    float v;
    std::memcpy(&v, &w, sizeof v);
    return v;
}

// Parameter 16 selects through this table; a value outside it selects 0.
constexpr uint32_t kParam16Map[4] = {0, 1, 2, 0};
// Inputs 3, -1 and 7 all give 0. Mapping a result again leaves it unchanged, which lets
// GetParameter apply the function to a stored value.
uint32_t MapParam16(int32_t v) { return v >= 0 && v < 4 ? kParam16Map[v] : 0; }

}  // namespace

// Without a context or a table entry the descriptor simply stays zeroed.
TextureResourceObject::TextureResourceObject(gsCtx* ctx, uint32_t s) : slot(s) {
    params.maxLevel = 16;
    if (ctx && ctx->funcs.texture.hwlInitTextureResource) ctx->funcs.texture.hwlInitTextureResource(&descriptor);
}

TextureResourceObject* TextureResourceObject::Create(gsCtx* ctx, uint32_t slot) {
    return gslNewObject<TextureResourceObject>(ctx, slot);
}

TextureSamplerObject::TextureSamplerObject(gsCtx* ctx, uint32_t s) : slot(s) {
    params.minFilter = 3;
    params.magFilter = 1;
    params.unread1[0] = 1;  // preset; no parameter sets it
    params.maxLevel = 16;
    params.maxAnisotropy = 1.0f;
    // The initialiser gets only the descriptor, not the parameters. The defaults above first reach
    // the hardware form when SetParameter rebuilds it.
    if (ctx && ctx->funcs.texture.hwlInitSampler) ctx->funcs.texture.hwlInitSampler(&descriptor);
}

TextureSamplerObject* TextureSamplerObject::Create(gsCtx* ctx, uint32_t slot) {
    return gslNewObject<TextureSamplerObject>(ctx, slot);
}

// Every accepted id rebuilds the whole descriptor from the parameter block, so the order in which
// parameters are set does not matter. Ids 5 and 17 read four floats from the caller, the others
// one.
void TextureSamplerObject::SetParameter(const float* v, uint32_t id, gsCtx* ctx) {
    if (!v) return;
    TextureSamplerRecord& p = params;
    switch (id) {
    // The fraction is dropped and the result narrowed to 8 bits, so 2.9 stores 2; values outside
    // -128 to 127 do not survive.
    case 0: p.minFilter = static_cast<int8_t>(Truncate(v[0])); break;
    case 1: p.magFilter = static_cast<int8_t>(Truncate(v[0])); break;
    case 2: p.wrapX = static_cast<int8_t>(Truncate(v[0])); break;
    case 3: p.wrapY = static_cast<int8_t>(Truncate(v[0])); break;
    case 4: p.wrapZ = static_cast<int8_t>(Truncate(v[0])); break;
    case 5: std::memcpy(p.borderColor, v, sizeof p.borderColor); break;
    // A negative level wraps: -1.0 is stored as 0xFFFFFFFF and reads back as 4294967296.0.
    case 6: p.minLevel = static_cast<uint32_t>(Truncate(v[0])); break;
    case 7: p.maxLevel = static_cast<uint32_t>(Truncate(v[0])); break;
    case 8: p.lodBias = v[0]; break;
    case 9: p.word6 = Bits(v[0]); break;
    // Kept in the object and not in the parameter block, so the rebuild below does not see it.
    case 10: param10 = v[0]; break;
    case 11: p.maxAnisotropy = v[0]; break;
    case 12: p.perfMipScale = v[0]; break;
    case 13: p.perfModScale = v[0]; break;
    case 14: p.words8[0] = static_cast<uint32_t>(Truncate(v[0])); break;
    case 15: p.anisoBias = v[0]; break;
    case 16:
        p.words8[1] = MapParam16(Truncate(v[0]));
        // The flag follows the mapped value, so it must be updated together with the word.
        flag = p.words8[1] == 1;
        break;
    case 17:
        for (uint32_t i = 0; i < 4; ++i) p.words15[i] = Bits(v[i]);
        break;
    // Truncation comes before the test, so 0.5 counts as off and 1.0 or -1.0 as on.
    case 18: p.words8[2] = Truncate(v[0]) != 0; break;
    case 19: p.word19 = Bits(v[0]); break;
    case 20: p.word21 = static_cast<uint32_t>(Truncate(v[0])); break;
    case 21: p.autoPerfMip = static_cast<uint32_t>(Truncate(v[0])); break;
    case 22: p.forceDegamma = Truncate(v[0]) != 0; break;
    // An unknown id leaves before the rebuild, with parameters and descriptor untouched.
    default: return;
    }
    // Without a context the new value is still stored, but the descriptor keeps its old contents
    // until a later call with one.
    if (ctx && ctx->funcs.texture.hwlBuildSamplerDescriptor)
        ctx->funcs.texture.hwlBuildSamplerDescriptor(ctx->CurrentHwl(), &params, &descriptor);
}

// An id without a case leaves the output untouched, so a caller should preset it, as
// EmitTextureUnits does with 0.0f before it reads ids 8 and 9.
void TextureSamplerObject::GetParameter(uint32_t id, float* out) const {
    if (!out) return;
    const TextureSamplerRecord& p = params;
    switch (id) {
    case 0: out[0] = static_cast<float>(p.minFilter); break;
    case 1: out[0] = static_cast<float>(p.magFilter); break;
    case 2: out[0] = static_cast<float>(p.wrapX); break;
    case 3: out[0] = static_cast<float>(p.wrapY); break;
    case 4: out[0] = static_cast<float>(p.wrapZ); break;
    case 5: std::memcpy(out, p.borderColor, sizeof p.borderColor); break;
    case 6: out[0] = static_cast<float>(p.minLevel); break;
    case 7: out[0] = static_cast<float>(p.maxLevel); break;
    case 8: out[0] = p.lodBias; break;
    case 9: out[0] = FromBits(p.word6); break;
    case 10: out[0] = param10; break;
    case 11: out[0] = p.maxAnisotropy; break;
    case 16: out[0] = static_cast<float>(MapParam16(static_cast<int32_t>(p.words8[1]))); break;
    case 17:
        for (uint32_t i = 0; i < 4; ++i) out[i] = FromBits(p.words15[i]);
        break;
    case 18: out[0] = p.words8[2] ? 1.0f : 0.0f; break;
    case 19: out[0] = FromBits(p.word19); break;
    case 20: out[0] = static_cast<float>(p.word21); break;
    case 22: out[0] = p.forceDegamma ? 1.0f : 0.0f; break;
    // SetParameter has no case for ids 23 to 27, so these report whatever the parameter block
    // holds.
    case 23: out[0] = static_cast<float>(p.compareEnable); break;
    case 24: out[0] = static_cast<float>(p.compareFunc); break;
    case 25: out[0] = p.minLod; break;
    case 26: out[0] = p.maxLod; break;
    case 27: out[0] = static_cast<float>(p.singleReloc); break;
    default: break;  // 12-15 and 21 are not read back
    }
}
