#include "sim/gpu/texture_fetch.h"

#include "hwl/ixar/surface_addr.h"
#include "sim/gpu/buffer_fetch.h"

namespace sim::gpu {

namespace {

constexpr uint32_t kValidTexture = 2;
constexpr uint32_t kDimension2D = 1;
constexpr uint32_t kDimensionVolume = 2;

}  // namespace

bool DecodeTextureResource(const uint32_t* w, const HwlTilingConfig& tiling, TextureResource* out, std::string* why) {
    if ((w[6] >> 30) != kValidTexture) {
        *why = w[6] == 0 ? "is not bound" : "is not a texture (word 6 is " + std::to_string(w[6]) + ")";
        return false;
    }
    const uint32_t dim = w[0] & 7;
    if (dim != kDimension2D && dim != kDimensionVolume) {
        *why = "has dimension code " + std::to_string(dim) + ", which the simulated GPU does not read";
        return false;
    }
    TextureResource t;
    const uint32_t tileMode = w[0] >> 3 & 0xF;
    const uint32_t pitch = ((w[0] >> 8 & 0x7FF) + 1) * 8;
    t.width = (w[0] >> 19) + 1;
    t.height = (w[1] & 0x1FFF) + 1;
    t.depth = dim == kDimensionVolume ? (w[1] >> 13 & 0x1FFF) + 1 : 1;
    const uint32_t format = w[1] >> 26;
    t.components = Format32Components(format);
    if (t.components == 0) {
        *why = "has data format " + std::to_string(format) +
               ", whose components are not all 32 bits: the simulated GPU does not widen them";
        return false;
    }
    if ((w[4] >> 28) != 0) {
        *why = "starts at mip level " + std::to_string(w[4] >> 28) + ", which the simulated GPU does not read";
        return false;
    }
    for (uint32_t c = 0; c < 4; ++c) {
        t.select[c] = w[4] >> (16 + 3 * c) & 7;
        if (t.select[c] > 5) {
            *why = "has destination selector " + std::to_string(t.select[c]) + ", which means nothing";
            return false;
        }
    }
    if (t.width > pitch) {
        *why = "is " + std::to_string(t.width) + " texels wide with a pitch of " + std::to_string(pitch);
        return false;
    }
    HwlSurfaceDesc& d = t.layout;
    hwlSurfaceDescInit(&d);
    const int32_t bits = static_cast<int32_t>(32 * t.components);
    hwlChooseTileMode(&d, &tiling, bits, static_cast<int32_t>(pitch), static_cast<int32_t>(t.height),
                      static_cast<int32_t>(t.depth), 1, tileMode, false);
    if (d.pitch != static_cast<int32_t>(pitch)) {
        // The pitch the resource gives was padded when the surface was made; no odd-tile padding
        // is added again.
        d.flags &= ~HWL_DESC_ODD_TILE_PAD;
        d.pitch = static_cast<int32_t>(pitch);
        d.padX = 0;
        hwlSurfaceComputeLayout(&d);
    }
    if (d.pitch != static_cast<int32_t>(pitch) || hwlSurfaceTileMode(&d) != tileMode) {
        *why = "has a pitch of " + std::to_string(pitch) + " that tile mode " + std::to_string(tileMode) + " does not keep";
        return false;
    }
    hwlSurfaceSetBase(&d, w[2]);
    *out = t;
    return true;
}

uint64_t TexelAddress(const TextureResource& t, uint32_t x, uint32_t y, uint32_t z) {
    return hwlPackedByteAddr(
        hwlSurfaceAddrFromCoord(&t.layout, static_cast<int32_t>(y), x, static_cast<int32_t>(z), 0, 0, 0));
}

const HwlTilingConfig* LayerTilingConfig() {
    return hwlIxar12TilingConfig.pipes ? &hwlIxar12TilingConfig : &hwlIxar3TilingConfig;
}

}  // namespace sim::gpu
