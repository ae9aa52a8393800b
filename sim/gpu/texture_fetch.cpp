/*
 * Turns the raw words of texture resources and samplers into checked records and finds where a
 * texel lies in memory. A resource is decoded first, which also lays out its level 0; a smaller
 * level is then derived from that record, and either record can be used to address texels. Both
 * steps need the same tiling configuration. A refusal returns false and leaves in why a phrase
 * without a subject, such as "is not bound", for the caller to complete.
 */
#include "sim/gpu/texture_fetch.h"

#include <algorithm>

#include "hwl/ixar/element_format.h"
#include "hwl/ixar/surface_addr.h"
#include "hwl/ixar/surface_record.h"
#include "sim/gpu/buffer_fetch.h"

namespace sim::gpu {

namespace {

constexpr uint32_t kValidTexture = 2;
constexpr uint32_t kDimension2D = 1;
constexpr uint32_t kDimensionVolume = 2;
constexpr uint32_t kDimensionArray = 5;

}  // namespace

// Lays the surface out from the requested extents, and a second time if the first pass changed the
// pitch. The descriptor is filled in place, so *out is altered even when this returns false;
// base256 counts units of 256 bytes.
bool PlaceSurface(uint32_t bitsPerElement, uint32_t pitch, uint32_t height, uint32_t depth, uint32_t tileMode,
                  uint32_t base256, const HwlTilingConfig& tiling, HwlSurfaceDesc* out, std::string* why) {
    HwlSurfaceDesc& d = *out;
    hwlSurfaceDescInit(&d);
    hwlChooseTileMode(&d, &tiling, static_cast<int32_t>(bitsPerElement), static_cast<int32_t>(pitch),
                      static_cast<int32_t>(height), static_cast<int32_t>(depth), 1, tileMode, false);
    if (d.pitch != static_cast<int32_t>(pitch)) {
        // The pitch the registers give was padded when the surface was made; no odd-tile padding
        // is added again.
        d.flags &= ~HWL_DESC_ODD_TILE_PAD;
        d.pitch = static_cast<int32_t>(pitch);
        d.padX = 0;
        hwlSurfaceComputeLayout(&d);
    }
    // The second layout may still move the pitch or the tile mode. Accepting either would address
    // texels by a different arrangement from the one the resource names.
    if (d.pitch != static_cast<int32_t>(pitch) || hwlSurfaceTileMode(&d) != tileMode) {
        *why = "has a pitch of " + std::to_string(pitch) + " that tile mode " + std::to_string(tileMode) + " does not keep";
        return false;
    }
    hwlSurfaceSetBase(&d, base256);
    return true;
}

// Reads all seven words of w. The record is built in a local and copied out last, so a refusal
// leaves *out untouched.
bool DecodeTextureResource(const uint32_t* w, const HwlTilingConfig& tiling, TextureResource* out, std::string* why) {
    if ((w[6] >> 30) != kValidTexture) {
        *why = w[6] == 0 ? "is not bound" : "is not a texture (word 6 is " + std::to_string(w[6]) + ")";
        return false;
    }
    const uint32_t dim = w[0] & 7;
    if (dim != kDimension2D && dim != kDimensionVolume && dim != kDimensionArray) {
        *why = "has dimension code " + std::to_string(dim) + ", which the simulated GPU does not read";
        return false;
    }
    TextureResource t;
    const uint32_t tileMode = w[0] >> 3 & 0xF;
    // The pitch is stored in units of 8 texels, less one: a field of 31 gives (31 + 1) * 8 = 256.
    // Width, height and depth are also stored less one, but in single texels.
    const uint32_t pitch = ((w[0] >> 8 & 0x7FF) + 1) * 8;
    t.width = (w[0] >> 19) + 1;
    t.height = (w[1] & 0x1FFF) + 1;
    t.depth = dim == kDimensionVolume ? (w[1] >> 13 & 0x1FFF) + 1 : 1;
    if (dim == kDimensionArray) {
        if ((w[5] >> 4 & 0x1FFF) != 0) {
            *why = "starts at array slice " + std::to_string(w[5] >> 4 & 0x1FFF) + ", which the simulated GPU does not read";
            return false;
        }
        t.array = true;
        // The field holds the last slice, which gives the count because the first slice was just
        // checked to be 0. The count goes into depth so that the layout covers every slice, while
        // the array flag tells them from a volume's.
        t.depth = (w[5] >> 17 & 0x1FFF) + 1;
    }
    const uint32_t format = w[1] >> 26;
    t.components = Format32Components(format);
    t.dataFormat = format;
    if (t.components == 0) {
        *why = "has data format " + std::to_string(format) +
               ", whose components are not all 32 bits: the simulated GPU does not widen them";
        return false;
    }
    if ((w[4] >> 28) != 0) {  // levels count from the base
        *why = "starts at mip level " + std::to_string(w[4] >> 28) + ", which the simulated GPU does not read";
        return false;
    }
    for (uint32_t c = 0; c < 4; ++c) {
        // Three bits a channel from bit 16 up, so channel 2 sits in bits 22 to 24.
        t.select[c] = w[4] >> (16 + 3 * c) & 7;
        if (t.select[c] > 5) {
            *why = "has destination selector " + std::to_string(t.select[c]) + ", which means nothing";
            return false;
        }
    }
    // A row wider than the pitch would run into the next row's texels.
    if (t.width > pitch) {
        *why = "is " + std::to_string(t.width) + " texels wide with a pitch of " + std::to_string(pitch);
        return false;
    }
    if (!PlaceSurface(32 * t.components, pitch, t.height, t.depth, tileMode, w[2], tiling, &t.layout, why)) return false;
    t.tileMode = tileMode;
    t.lastLevel = w[5] & 0xF;
    t.mipBase = w[3];
    *out = t;
    return true;
}

// Sums the sizes of the levels before the wanted one to find its address. The result keeps the
// base's lastLevel and mipBase, so pass the level 0 record each time, never a record made here for
// a smaller level.
bool TextureLevel(const TextureResource& base, const HwlTilingConfig& tiling, uint32_t level, TextureResource* out,
                  std::string* why) {
    if (level == 0) {
        *out = base;
        return true;
    }
    if (base.array) {
        *why = "is an array, whose mip levels the simulated GPU does not place";
        return false;
    }
    if (level > base.lastLevel) {
        *why = "has no mip level " + std::to_string(level) + " (its last is " + std::to_string(base.lastLevel) + ")";
        return false;
    }
    // Level 0 again, laid out from its extents as the hardware layer lays surfaces out, so that the
    // levels derive from the record they derive from there.
    HwlElementFormat format;
    hwlElementFormatInit(&format, base.dataFormat, 1);
    HwlSurfaceRecord record;
    const uint32_t mode = hwlSurfaceRecordInit(&record, &format, static_cast<int32_t>(base.width), static_cast<int32_t>(base.height),
                                               static_cast<int32_t>(base.depth), 1, base.tileMode, false, &tiling);
    if (mode != base.tileMode || record.base.pitch != base.layout.pitch) {
        *why = "has mip levels whose layout does not follow from its level 0 (tile mode " + std::to_string(base.tileMode) +
               ", pitch " + std::to_string(base.layout.pitch) + ")";
        return false;
    }
    const int32_t extents = base.depth > 1 ? 3 : 2;
    // Widened before the shift, since a 32-bit value would lose its top 8 bits.
    uint64_t address = uint64_t{base.mipBase} << 8;
    HwlSurfaceRecord lv;
    // Each level is derived from level 0, not from the one before. For level 3 the loop adds the
    // sizes of levels 1 and 2, then leaves with lv describing level 3. It ends because level is at
    // least 1 here.
    for (uint32_t k = 1;; ++k) {
        hwlDeriveMipDesc(&lv, &record, static_cast<int32_t>(k), extents, extents, &tiling);
        if (k == level) break;
        address += lv.base.sizeBytes;
    }
    // Level addresses go to the GPU in 256-byte units: where a level would start inside such a
    // unit, its placement is not something the simulated GPU knows.
    if (address % 256 != 0) {
        *why = "has mip level " + std::to_string(level) + " starting at byte " + std::to_string(address) +
               ", not on a 256-byte boundary";
        return false;
    }
    TextureResource t = base;
    // Extents halve per level but stop at 1: a width of 20 is 2 at level 3 and 1 at level 5.
    t.width = std::max(1u, base.width >> level);
    t.height = std::max(1u, base.height >> level);
    t.depth = base.depth > 1 ? std::max(1u, base.depth >> level) : 1;
    t.layout = lv.base;
    hwlSurfaceSetBase(&t.layout, static_cast<uint32_t>(address >> 8));
    *out = t;
    return true;
}

// Reads three words and, as with textures, writes *out only on success.
bool DecodeSampler(const uint32_t* w, Sampler* out, std::string* why) {
    Sampler s;
    for (uint32_t a = 0; a < 3; ++a) s.wrap[a] = w[0] >> (3 * a) & 7;
    s.magFilter = w[0] >> 9 & 7;
    s.minFilter = w[0] >> 12 & 7;
    s.mipFilter = w[0] >> 17 & 3;
    const uint32_t aniso = w[0] >> 19 & 7;
    const uint32_t compare = w[0] >> 26 & 7;
    const auto filter = [](uint32_t code) { return code == kFilterPoint || code == kFilterBilinear; };
    if (!filter(s.magFilter) || !filter(s.minFilter)) {
        *why = "has filter codes " + std::to_string(s.magFilter) + " and " + std::to_string(s.minFilter) +
               ", of which the simulated GPU samples only 0 (point) and 1 (bilinear)";
        return false;
    }
    if (s.mipFilter == 3) {
        *why = "has mip filter code 3, which means nothing";
        return false;
    }
    if (aniso != 0) {
        *why = "asks for anisotropic filtering (code " + std::to_string(aniso) + "), which the simulated GPU does not do";
        return false;
    }
    if (compare != 0) {
        *why = "asks for a depth compare (function " + std::to_string(compare) + "), which the simulated GPU does not do";
        return false;
    }
    if (w[2] >> 26 & 1) {
        *why = "asks for a four-texel gather, which the simulated GPU does not do";
        return false;
    }
    // The level limits are unsigned with six fraction bits: 96 means 1.5, and the largest, 1023,
    // is just under 16.
    s.minLod = static_cast<float>(w[1] & 0x3FF) / 64.0f;
    s.maxLod = static_cast<float>(w[1] >> 10 & 0x3FF) / 64.0f;
    // The bias is the top 12 bits, signed. The cast comes before the shift to extend the sign:
    // 0xFE0 becomes -32, a bias of -0.5.
    s.lodBias = static_cast<float>(static_cast<int32_t>(w[1]) >> 20) / 64.0f;
    s.mipBlend = w[2] >> 15 & 7;
    *out = s;
    return true;
}

bool FiltersAsFloat(const TextureResource& t) {
    // The formats of one to four 32-bit float components.
    switch (t.dataFormat) {
    case 14: case 30: case 48: case 35: return true;
    default: return false;
    }
}

// The layer takes y before x, and z is a volume's or an array's slice. Coordinates are passed on
// as given, so they must already lie within the record's extents.
uint64_t TexelAddress(const TextureResource& t, uint32_t x, uint32_t y, uint32_t z) {
    return hwlPackedByteAddr(
        hwlSurfaceAddrFromCoord(&t.layout, static_cast<int32_t>(y), x, static_cast<int32_t>(z), 0, 0, 0));
}

// Chosen afresh at each call: the first configuration counts only once its pipes field is
// non-zero.
const HwlTilingConfig* LayerTilingConfig() {
    return hwlIxar12TilingConfig.pipes ? &hwlIxar12TilingConfig : &hwlIxar3TilingConfig;
}

}  // namespace sim::gpu
