// First-generation base swizzles and the sample-mask layout. A base swizzle is a pipe and bank
// number folded into a surface's base address (in 256-byte units) so that surfaces start on
// different channels; the sample mask is a thin companion surface of 1-3 bits per element.
#include "addrlib/addr_tile_mode.h"
#include "addrlib/ixar_addr_lib.h"

AddrResult IXARAddrLib::SwizzleSliceBase(const AddrSliceSwizzleIn* in, uint32_t* out) {
    if (!in || !out) return ADDR_RESULT_BAD_INPUT;
    if (in->tileMode >= ADDR_TILE_MODE_COUNT || !addrIsMacroTiled(in->tileMode)) {
        *out = 0;
        return ADDR_RESULT_SUCCESS;
    }
    // Each slab of slices starts on the channel its rotation moves it to.
    const uint32_t slab = in->slice / addrThickness(in->tileMode);
    const uint32_t channel = (banks * pipes - 1) & (in->baseSwizzle + addrRotation(in->tileMode, pipes, banks) * slab);
    *out = uint32_t((in->baseAddress >> 8) ^ ((channel * groupBytes) >> 8));
    return ADDR_RESULT_SUCCESS;
}

AddrResult IXARAddrLib::DecodeBaseSwizzle(const AddrSwizzleValueIn* in, AddrBankPipeOut* out) {
    if (!in || !out) return ADDR_RESULT_BAD_INPUT;
    // Without pipes, banks and a group size there is no channel to decode (and nothing to divide by).
    if (!addrIxarConfigured(*this) || groupBytes < 256) return ADDR_RESULT_BAD_INPUT;
    const uint32_t u = in->swizzleValue / (groupBytes / 256);
    out->pipe = u & (pipes - 1);
    out->bank = (u / pipes) & (banks - 1);
    return ADDR_RESULT_SUCCESS;
}

AddrResult IXARAddrLib::EncodeBaseSwizzle(uint32_t bank, uint32_t pipe, uint32_t baseLow, uint32_t baseHigh,
                                          uint32_t* out) {
    if (!out) return ADDR_RESULT_BAD_INPUT;
    const uint64_t base = uint64_t(baseHigh) << 32 | baseLow;
    const uint32_t channel = (bank << addrLog2(pipes)) + pipe;
    *out = uint32_t((base >> 8) ^ ((channel * groupBytes) >> 8));
    return ADDR_RESULT_SUCCESS;
}

AddrResult IXARAddrLib::GetSampleMaskLayout(const AddrSampleMaskLayoutIn* in, AddrSampleMaskLayoutOut* out) {
    if (!in || !out) return ADDR_RESULT_BAD_INPUT;
    uint32_t bitsPerSample = 0;
    switch (in->samples) {
    case 2: bitsPerSample = 1; break;
    case 4: bitsPerSample = 2; break;
    case 8: bitsPerSample = 3; break;
    default: break;
    }
    // The mode is only unswapped; other sample counts give zero-bit elements, which the layout refuses.
    AddrSurfaceLayoutOut layout = {};
    const AddrResult rc = addrIxarSurfaceLayout(*this, in->tileMode, bitsPerSample, in->samples, in->width, in->height,
                                                in->slices, 0, ADDR_SURF_THIN_ONLY | ADDR_SURF_KEEP_MODE, &layout);
    out->bitsPerSample = bitsPerSample;  // reported whatever the outcome
    if (rc != ADDR_RESULT_SUCCESS) return rc;
    out->pitch = layout.pitch;
    out->paddedHeight = layout.paddedHeight;
    out->paddedSlices = layout.paddedSlices;
    out->sizeBytes = layout.sizeBytes;
    out->baseAlign = layout.baseAlign;
    out->pitchAlign = layout.pitchAlign;
    out->heightAlign = layout.heightAlign;
    return ADDR_RESULT_SUCCESS;
}

AddrResult IXARAddrLib::SampleMaskAddressFromCoord(const AddrSampleMaskAddressIn*, AddrAddressFromCoordOut*) {
    return ADDR_RESULT_NOT_AVAILABLE;
}

AddrResult IXARAddrLib::SampleMaskCoordFromAddress(const AddrSampleMaskCoordIn*, AddrSampleMaskCoordOut*) {
    return ADDR_RESULT_NOT_AVAILABLE;
}
