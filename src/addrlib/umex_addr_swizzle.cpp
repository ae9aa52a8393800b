// Second-generation base swizzles and the sample-mask layout. The base swizzle places the bank above
// the bank-interleave bits and takes the bank count from the surface's tile information; the sample
// mask is laid out either as 2- or 4-bit entries per sample in bit planes or as one 8- or 32-bit
// element per pixel.
#include <algorithm>

#include "addrlib/addr_tile_mode.h"
#include "addrlib/umex_addr_lib.h"

namespace {

uint32_t encodeSwizzle(const AddrLib& lib, uint32_t bank, uint32_t pipe, uint64_t base) {
    const uint32_t channel = ((bank << addrLog2(addrUmexInterleave(lib))) << addrLog2(lib.pipes)) + pipe;
    return uint32_t((base >> 8) ^ ((channel * lib.groupBytes) >> 8));
}

bool canDecode(const AddrLib& lib) {
    return lib.pipes != 0 && lib.groupBytes >= 256 && addrUmexInterleave(lib) != 0;
}

void decodeSwizzle(const AddrLib& lib, uint32_t value, uint32_t banks, uint32_t* bank, uint32_t* pipe) {
    const uint32_t u = value / (lib.groupBytes / 256);
    *pipe = u & (lib.pipes - 1);
    *bank = (u / lib.pipes / addrUmexInterleave(lib)) & ((1u << addrLog2(banks)) - 1);
}

uint32_t pipeStep(uint32_t pipes) { return uint32_t(std::max(1, int32_t(pipes / 2) - 1)); }

}  // namespace

AddrResult UMEXAddrLib::EncodeBaseSwizzle(uint32_t bank, uint32_t pipe, uint32_t baseLow, uint32_t baseHigh,
                                          uint32_t* out) {
    if (!out) return ADDR_RESULT_BAD_INPUT;
    *out = encodeSwizzle(*this, bank, pipe, uint64_t(baseHigh) << 32 | baseLow);
    return ADDR_RESULT_SUCCESS;
}

AddrResult UMEXAddrLib::DecodeBaseSwizzle(const AddrSwizzleValueIn* in, AddrBankPipeOut* out) {
    if (!in || !out) return ADDR_RESULT_BAD_INPUT;
    // Without pipes, a group size and an interleave there is no channel to decode (nor anything to divide by).
    if (!canDecode(*this)) return ADDR_RESULT_BAD_INPUT;
    decodeSwizzle(*this, in->swizzleValue, in->banks, &out->bank, &out->pipe);
    return ADDR_RESULT_SUCCESS;
}

AddrResult UMEXAddrLib::SwizzleSliceBase(const AddrSliceSwizzleIn* in, uint32_t* out) {
    if (!in || !out || !in->tileInfo || in->tileInfo->banks == 0) return ADDR_RESULT_BAD_INPUT;
    const uint32_t mode = in->tileMode, B = in->tileInfo->banks, P = pipes;
    if (mode < 4 || mode >= ADDR_TILE_MODE_COUNT) {
        *out = 0;
        return ADDR_RESULT_SUCCESS;
    }
    if (in->baseSwizzle != 0 && !canDecode(*this)) return ADDR_RESULT_BAD_INPUT;
    uint32_t bank = 0, pipe = 0;
    if (in->baseSwizzle != 0) decodeSwizzle(*this, in->baseSwizzle, B, &bank, &pipe);
    // Each slab of slices starts on the channel its rotation moves it to.
    const uint32_t slab = in->slice / addrThickness(mode);
    switch (mode) {
    case 12:
    case 13:
        if (P != 0) {
            pipe = (slab * pipeStep(P) + pipe) % P;
            bank = ((slab * pipeStep(P)) / P + bank) % B;
        }
        break;
    case 4:
    case 7:
        bank = (slab * (B / 2 - 1) + bank) % B;
        break;
    default:
        bank %= B;
        break;
    }
    *out = encodeSwizzle(*this, bank, pipe, in->baseAddress);
    return ADDR_RESULT_SUCCESS;
}

uint32_t addrUmexSampleMaskBits(uint32_t samples, bool wholeElements) {
    switch (samples) {
    case 2: case 4: return wholeElements ? 8 : 2;
    case 8: return wholeElements ? 32 : 4;
    default: return 0;
    }
}

AddrResult UMEXAddrLib::GetSampleMaskLayout(const AddrSampleMaskLayoutIn* in, AddrSampleMaskLayoutOut* out) {
    if (!in || !out || !out->tileInfoOut) return ADDR_RESULT_BAD_INPUT;
    const bool whole = in->wholeElements != 0;
    const uint32_t bits = addrUmexSampleMaskBits(in->samples, whole);
    // Two samples are kept as four; sample counts without an entry size give zero-bit elements, which
    // the layout refuses.
    const uint32_t samples = whole ? 1 : (in->samples == 2 ? 4 : in->samples);
    AddrSurfaceLayoutOut layout = {};
    AddrTileInfo tile;
    const uint32_t ok = addrUmexSurfaceLayout(*this, in->tileMode, bits, samples, in->width, in->height, in->slices, 0,
                                              ADDR_SURF_THIN_ONLY | ADDR_SURF_KEEP_MODE, in->tileInfo, false, &layout,
                                              &tile);
    out->bitsPerSample = bits;  // reported whatever the outcome
    if (!ok) return ADDR_RESULT_BAD_INPUT;
    out->pitch = layout.pitch;
    out->paddedHeight = layout.paddedHeight;
    out->paddedSlices = layout.paddedSlices;
    out->sizeBytes = layout.sizeBytes;
    out->baseAlign = layout.baseAlign;
    out->pitchAlign = layout.pitchAlign;
    out->heightAlign = layout.heightAlign;
    *out->tileInfoOut = tile;
    return ADDR_RESULT_SUCCESS;
}
