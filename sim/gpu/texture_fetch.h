// Texture resources as the fetch units read them: the seven resource words of a texture, and the
// address of one texel in the surface layout those words describe.
//
// Word 0: dimension (0-2), tile mode (3-6), pitch code (8-18: pitch in elements / 8 - 1 for the
// formats read here), width - 1 (19-31); word 1: height - 1 (0-12), depth - 1 of a volume (13-25),
// data format (26-31); word 2:
// the base address in 256-byte units; word 4: the destination selectors of x, y, z, w (16-27,
// three bits each: 0-3 a component, 4 zero, 5 one) and the base mip level (28-31); word 6 bits
// 30-31 are 2 for a valid texture.
//
// Texels are placed by the surface layout of the tiling configuration the device was set up with;
// a pitch the layout of the tile mode would not keep is refused. Only two-dimensional textures
// (dimension 1) and volumes (dimension 2) of one sample whose components are all 32 bits wide are
// read.
#ifndef KIV_SIM_GPU_TEXTURE_FETCH_H
#define KIV_SIM_GPU_TEXTURE_FETCH_H

#include <cstdint>
#include <string>

#include "hwl/ixar/surface_layout.h"

namespace sim::gpu {

struct TextureResource {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;       // slices of a volume
    uint32_t components = 0;  // 32-bit components of a texel
    uint32_t select[4] = {};
    HwlSurfaceDesc layout{};  // laid out, with its base set
};

// False with *why when the words are not those of a texture the simulated GPU reads.
bool DecodeTextureResource(const uint32_t* words, const HwlTilingConfig& tiling, TextureResource* out,
                           std::string* why);

// Byte address of texel (x, y) of slice z of level 0; the caller has checked the coordinates.
uint64_t TexelAddress(const TextureResource& t, uint32_t x, uint32_t y, uint32_t z);

// The configuration the hardware layer set the device up with: the one of the variant in use.
const HwlTilingConfig* LayerTilingConfig();

}  // namespace sim::gpu

#endif
