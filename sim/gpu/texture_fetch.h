// Texture resources as the fetch units read them: the seven resource words of a texture, and the
// address of one texel in the surface layout those words describe.
//
// Word 0: dimension (0-2), tile mode (3-6), pitch code (8-18: pitch in elements / 8 - 1 for the
// formats read here), width - 1 (19-31); word 1: height - 1 (0-12), depth - 1 of a volume (13-25),
// data format (26-31); word 2: the base address in 256-byte units; word 3 the mip-chain address in
// 256-byte units; word 5 bits 0-3 the last mip level; word 4: the destination selectors of x, y, z, w (16-27,
// three bits each: 0-3 a component, 4 zero, 5 one) and the base mip level (28-31); word 6 bits
// 30-31 are 2 for a valid texture.
//
// Texels are placed by the surface layout of the tiling configuration the device was set up with;
// a pitch the layout of the tile mode would not keep is refused. Only two-dimensional textures
// (dimension 1), volumes (dimension 2) and two-dimensional arrays (dimension 5, word 5 bits 17-29 the
// last slice, bits 4-16 the first, which must be 0; slices are laid out as the slices of a volume)
// of one sample whose components are all 32 bits wide are read.
#ifndef KIV_SIM_GPU_TEXTURE_FETCH_H
#define KIV_SIM_GPU_TEXTURE_FETCH_H

#include <cstdint>
#include <string>

#include "hwl/ixar/surface_layout.h"

namespace sim::gpu {

struct TextureResource {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;       // slices of a volume or an array
    bool array = false;       // a two-dimensional array (dimension 5): slice z is a whole texture
    uint32_t components = 0;  // 32-bit components of a texel
    uint32_t dataFormat = 0;
    uint32_t select[4] = {};
    HwlSurfaceDesc layout{};  // laid out, with its base set
    uint32_t tileMode = 0;
    uint32_t lastLevel = 0;   // word 5 bits 0-3
    uint32_t mipBase = 0;     // word 3: level 1's address in 256-byte units
};

// Lays out a surface of one sample whose registers give its pitch (elements), height, depth or
// slices, tile mode and base address (256-byte units), as the hardware layer lays it out; false
// with *why when the layout of the tile mode would not keep the pitch.
bool PlaceSurface(uint32_t bitsPerElement, uint32_t pitch, uint32_t height, uint32_t depth, uint32_t tileMode,
                  uint32_t base256, const HwlTilingConfig& tiling, HwlSurfaceDesc* out, std::string* why);

// False with *why when the words are not those of a texture the simulated GPU reads.
bool DecodeTextureResource(const uint32_t* words, const HwlTilingConfig& tiling, TextureResource* out,
                           std::string* why);

// Mip level `level` (1 to the resource's last level) of a texture decoded from its level 0: its
// extents halved per level (the depth of a volume too) and laid out as the hardware layer derives
// levels. Level 1 starts at the resource's mip-chain address (word 3) and each further level
// directly after the one before it. False with *why when the level cannot be placed.
bool TextureLevel(const TextureResource& base, const HwlTilingConfig& tiling, uint32_t level, TextureResource* out,
                  std::string* why);

// The sampler words a texture sample reads (three from sampler register 3 x sampler):
// word 0 the wrap modes of x, y, z (0-8, three bits each), the magnification (9-11), minification
// (12-14) and mip (17-18) filter codes, the anisotropy code (19-21) and the depth-compare
// function (26-28); word 1 the minimum (0-9) and maximum (10-19) level of detail in 1/64ths and
// the bias (20-31, two's complement, 1/64ths); word 2 bit 26 the four-texel gather.
//
// Filter codes 0 (point: the texel the coordinate falls in) and 1 (bilinear: the four texels
// around it, weighted by the coordinate's distance from their centres) are sampled; mip code 0
// samples the base level, 1 the level nearest the level of detail, 2 the two around it weighed by
// its fraction (with a mip-blend field, word 2 bits 15-17, of 0 only: what other values do to the
// blend is not given). No meaning is given here to the other filter codes, to anisotropy, to
// depth compares or to gathers, so a sample through them is refused, and a sample that reaches
// past the texture's edge is refused whatever the wrap mode: inside the texture every mode gives
// the texel itself, and what a mode does outside it is not something the simulated GPU knows.
struct Sampler {
    uint32_t wrap[3] = {};
    uint32_t magFilter = 0;
    uint32_t minFilter = 0;
    uint32_t mipFilter = 0;
    float minLod = 0.0f;
    float maxLod = 0.0f;
    float lodBias = 0.0f;
    uint32_t mipBlend = 0;  // word 2 bits 15-17
};

inline constexpr uint32_t kFilterPoint = 0;
inline constexpr uint32_t kFilterBilinear = 1;

// False with *why when the words ask for what the simulated GPU does not sample.
bool DecodeSampler(const uint32_t* words, Sampler* out, std::string* why);

// Whether the texture's components are 32-bit floats, which a bilinear filter weighs.
bool FiltersAsFloat(const TextureResource& t);

// Byte address of texel (x, y) of slice z; the caller has checked the coordinates.
uint64_t TexelAddress(const TextureResource& t, uint32_t x, uint32_t y, uint32_t z);

// The configuration the hardware layer set the device up with: the one of the variant in use.
const HwlTilingConfig* LayerTilingConfig();

}  // namespace sim::gpu

#endif
