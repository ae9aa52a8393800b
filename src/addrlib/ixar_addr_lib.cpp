// First-generation address library: tiling-word decode, tile-mode choice and surface layout.
// All arithmetic is unsigned 32-bit with truncating division, sizes 64-bit; the input checks of
// addrIxarSurfaceLayout keep every divisor below nonzero.
#include "addrlib/ixar_addr_lib.h"

#include <algorithm>

#include "addrlib/addr_tile_mode.h"

namespace {

// Element bits with the three-channel sizes counted per channel.
uint32_t perChannelBits(uint32_t bits) {
    // A 96-bit element counts as 32 bits and a 24-bit one as 8, so a 256-byte group divided by the
    // result stays a power of two (256 / 32 = 8, where 256 / 96 would give 2).
    return (bits == 24 || bits == 48 || bits == 96) ? bits / 3 : bits;
}

// Only the thick modes that fallbackPass turns into thin macro-tiled ones (7 to 4, 11 to 8, 13 to
// 12, 15 to 14); mode 3 falls to no such mode and is left out.
bool isThickRequest(uint32_t mode) { return mode == 7 || mode == 11 || mode == 13 || mode == 15; }

// Dimensions as the tiled workers take them: unchanged at mip level 0, powers of two above it.
void mipDimensions(const AddrIxarSurface& s, uint32_t* pitch, uint32_t* height, uint32_t* slices,
                   uint32_t* dimensions) {
    *pitch = s.width;
    *height = s.height;
    *slices = s.slices;
    *dimensions = s.dimensions;
    if (s.mipLevel == 0) return;
    *pitch = addrNextPow2(s.width);
    *height = addrNextPow2(s.height);
    // A fixed slice count must survive unrounded, so only the dimension hint records whether there
    // is more than one slice. Otherwise six slices become eight, like pitch and height.
    if (s.surfaceFlags & ADDR_SURF_FIXED_SLICES) {
        *dimensions = s.slices > 1 ? 3 : 2;
    } else {
        *slices = addrNextPow2(s.slices);
    }
}

// Pads the dimensions and fills the output record; the last step of every worker.
void finishLayout(const AddrLib& lib, uint32_t mode, const AddrIxarSurface& s, uint32_t pitch, uint32_t height,
                  uint32_t slices, uint32_t dimensions, uint32_t baseAlign, uint32_t pitchAlign,
                  uint32_t heightAlign, uint32_t sliceAlign, uint32_t pitchFactor, AddrSurfaceLayoutOut* out) {
    addrPadDimensions(mode, pitchAlign, &pitch, &slices, dimensions, (s.surfaceFlags & ADDR_SURF_FIXED_SLICES) != 0,
                      (s.surfaceFlags & ADDR_SURF_FORCE_SLICE_PAD) != 0, &height, heightAlign, sliceAlign,
                      (lib.flags & ADDR_LIB_RELAX_SLICE_PAD) != 0);
    // For a triple pitch the caller passes a third of the width, which is padded first and scaled
    // here: 300 gives 100, then 128, then 384. pitchAlign still describes the third, not the
    // whole.
    pitch *= pitchFactor;
    out->pitch = pitch;
    out->paddedHeight = height;
    out->paddedSlices = slices;
    // The cast comes first so that the whole product runs in 64 bits. The bits are the full
    // element size, not the per-channel one, rounded up to bytes once at the end.
    out->sizeBytes = (uint64_t(pitch) * height * slices * s.bitsPerElement * s.samples + 7) / 8;
    out->tileModeUsed = mode;
    out->baseAlign = baseAlign;
    out->pitchAlign = pitchAlign;
    out->heightAlign = heightAlign;
    out->sliceAlign = sliceAlign;
}

// One pass of the per-mode fallbacks.
uint32_t fallbackPass(const AddrLib& lib, uint32_t mode, uint32_t bits, uint32_t samples, bool thinOnly) {
    uint32_t splits = addrSampleSplits(lib, samples, bits, mode);
    bool thickTooDeep = samples > 1 || splits > 1 || thinOnly;
    // A pass takes one step at most. With 512-byte groups and 1024-byte splits, mode 6 becomes 5
    // because 2048 > 1024, and 5 would then hold because 2 x 512 is not above 1024.
    switch (mode) {
    case 2:
        if (samples > 1 && (lib.flags & ADDR_LIB_MSAA_MACRO)) return 4;
        break;
    case 3:
        if (samples > 1 || thinOnly) return (samples == 2 || samples == 4) ? 7 : 2;
        break;
    case 5:
        if (2 * lib.groupBytes > lib.splitBytes) return 4;
        break;
    case 6:
        if (4 * lib.groupBytes > lib.splitBytes) return 5;
        break;
    case 7:
        if (thickTooDeep) return 4;
        break;
    case 9:
        if (2 * lib.groupBytes > lib.splitBytes) return 8;
        break;
    case 10:
        if (4 * lib.groupBytes > lib.splitBytes) return 9;
        break;
    case 11:
        if (thickTooDeep) return 8;
        break;
    case 13:
        if (thickTooDeep) return 12;
        break;
    case 15:
        if (thickTooDeep) return 14;
        break;
    default:
        break;
    }
    return mode;
}

}  // namespace

uint32_t IXARAddrLib::InitConfig(const uint32_t config[4]) {
    // Example: 0x4D14 gives 4 pipes, 8 banks, 256-byte groups, 2048-byte rows, 256-byte swaps and
    // 2048-byte splits, and keeps ADDR_LIB_BANK_X6.
    const uint32_t w = config[0];
    static const uint32_t kPipes[4] = {1, 2, 4, 8};
    if (((w >> 1) & 7) < 4) pipes = kPipes[(w >> 1) & 7];
    switch ((w >> 4) & 3) {
    case 0: banks = 4; break;
    case 1: banks = 8; break;
    default: break;
    }
    switch ((w >> 6) & 3) {
    case 0: groupBytes = 256; break;
    case 1: groupBytes = 512; break;
    default: break;
    }
    rowBytes = 1024u << ((w >> 8) & 3);
    if (w & (1u << 10)) {
        // Needs the bank count decoded above, since the flag stands only with 8 banks.
        flags |= ADDR_LIB_BANK_X6;
        if (banks != 8) flags &= ~ADDR_LIB_BANK_X6;
    }
    if (((w >> 11) & 7) < 4) swapBytes = 128u << ((w >> 11) & 7);
    splitBytes = 1024u << ((w >> 14) & 3);
    // ADDR_LIB_MSAA_MACRO is set for every tiling word; it makes fallbackPass move multisampled
    // mode 2 surfaces to mode 4.
    flags |= ADDR_LIB_MSAA_MACRO | ADDR_LIB_CONFIGURED;
    return 1;
}

// Number of pieces a micro tile is cut into so that each fits the split size. At 32 bits one
// sample takes 256 bytes, so 1024-byte splits hold four: 8 samples give 2 pieces, 4 samples give
// 1.
uint32_t addrSampleSplits(const AddrLib& lib, uint32_t samples, uint32_t bits, uint32_t mode) {
    uint32_t microBytes = (bits * 64 + 7) / 8;
    if (microBytes == 0) return 1;
    // A thick tile is counted by its four layers in place of its samples.
    uint32_t n = addrIsThick(mode) ? 4 : samples;
    uint32_t perSplit = lib.splitBytes / microBytes;
    // A single sample larger than the split size makes perSplit zero; the answer is then 1 and the
    // division is never reached.
    if (perSplit == 0 || n / perSplit == 0) return 1;
    return n / perSplit;
}

uint32_t addrIxarChooseTileMode(const AddrLib& lib, uint32_t mode, uint32_t bits, uint32_t mipLevel, uint32_t width,
                                uint32_t height, uint32_t slices, uint32_t samples, bool thinOnly) {
    // This pass sees the full element size; the size tests and the second pass below use the
    // per-channel size. Level 0 gets this pass alone.
    mode = fallbackPass(lib, mode, bits, samples, thinOnly);
    bits = perChannelBits(bits);
    width = addrNextPow2(width);
    height = addrNextPow2(height);
    slices = addrNextPow2(slices);
    if (mipLevel == 0) return mode;

    // Small mip levels cannot fill a macro tile: drop to micro tiling.
    const uint32_t m = addrUnswappedTileMode(mode);
    const uint32_t microBytes = (addrThickness(m) * bits * samples * 64 + 7) / 8;
    // Micro tiles per group. At 32 bits and one sample a thin micro tile is 256 bytes, so 512-byte
    // groups give 2; with 8 banks and 4 pipes, mode 4 then needs a width of 128 and a height of
    // 32.
    const uint32_t g = microBytes < lib.groupBytes ? lib.groupBytes / microBytes : 1;
    const uint32_t b8 = 8 * lib.banks, p8 = 8 * lib.pipes;
    // The tests use the unswapped mode, but a surface large enough keeps its original one, bank
    // swapping included.
    switch (m) {
    case 4:
    case 12:
        if (width < b8 * g || height < p8) mode = 2;
        break;
    case 5:
        // Mode 5 has a macro tile half as wide and twice as high as mode 4; mode 6 goes to a
        // quarter and four times.
        if (width < (b8 / 2) * g || height < 2 * p8) mode = 2;
        break;
    case 6:
        if (width < (b8 / 4) * g || height < 4 * p8) mode = 2;
        break;
    case 7:
    case 13:
        if (width < b8 * g || height < p8) mode = 3;
        break;
    default:
        break;
    }
    // Fewer than four slices cannot fill a thick tile. The count was rounded up above, so three
    // slices pass as four and stay thick.
    if (slices < 4) {
        if (mode == 3) mode = 2;
        if (mode == 7) mode = 4;
        if (mode == 13) mode = 12;
    }
    // The mode may have changed since the first pass, so its rules apply again: a multisampled
    // level just dropped to mode 2 returns to 4 when ADDR_LIB_MSAA_MACRO is set.
    return fallbackPass(lib, mode, bits, samples, thinOnly);
}

// Derives the alignments from the macro tile, whose area is always 64 x banks x pipes elements;
// aspect only trades width for height. With 8 banks and 4 pipes, aspect 1 gives 64 x 32 and aspect
// 2 gives 32 x 64.
void addrIxarMacroAlignments(const AddrLib& lib, uint32_t mode, uint32_t bits, uint32_t samples,
                             AddrIxarMacroAlign* align) {
    const AddrTileModeInfo& info = addrTileModeInfo(mode);
    const uint32_t thickness = info.thickness;
    uint32_t b = perChannelBits(bits);
    if (b == 3) b = 1;
    const uint32_t mtw = 8 * lib.banks / info.aspect;
    const uint32_t mth = 8 * lib.pipes * info.aspect;
    // The pitch covers whole groups in each bank: 512 / 32 / 8 = 2 at 32 bits and one sample, so
    // 64 becomes 128. Large elements make the quotient zero, and the maximum falls back to one
    // macro tile.
    const uint32_t pitchAlign = std::max(mtw, mtw * (lib.groupBytes / b / (8 * thickness) / samples));
    const uint32_t tileBytes = (mth * mtw * b + 7) / 8;
    uint32_t base;
    if (thickness == 1) {
        // Thin modes take the larger of a few macro tiles (two for one sample, else one per
        // sample) and one aligned pitch of macro-tile height. For 64 x 32 at 32 bits and a pitch
        // of 128, both are 16384 bytes.
        base = std::max(samples == 1 ? 2 * tileBytes : samples * tileBytes, (pitchAlign * mth * b * samples + 7) / 8);
    } else {
        base = std::max(lib.groupBytes, (pitchAlign * mth * b * 4 + 7) / 8);
    }
    const uint32_t microBytes = (thickness * b * samples * 64 + 7) / 8;
    // Split tiles spread over several slabs, so the base shrinks by the split count: 2048-byte
    // micro tiles with 1024-byte splits halve it.
    base /= microBytes < lib.splitBytes ? 1 : microBytes / lib.splitBytes;
    // Must follow the division, which can leave an odd number of macro tiles; one more makes it
    // even.
    if ((base / tileBytes) & 1) base += tileBytes;
    align->pitchAlign = pitchAlign;
    align->heightAlign = mth;
    align->baseAlign = base;
    align->macroWidth = mtw;
    align->macroHeight = mth;
}

uint32_t addrIxarBankSwapWidth(const AddrLib& lib, uint32_t mode, uint32_t bits, uint32_t samples, uint32_t width) {
    // Zero lets the caller take a plain maximum with the macro-tile alignment.
    if (!addrIsBankSwapped(mode)) return 0;
    const uint32_t microBytes = bits * 8;  // one sample
    const uint32_t perSplit = lib.splitBytes / microBytes;
    // splits never exceeds samples, so perPiece and a stay nonzero as divisors.
    const uint32_t splits = perSplit == 0 ? 1 : std::max(1u, samples / perSplit);
    const uint32_t perPiece = microBytes * samples / splits;
    const uint32_t minimum = 8 * lib.banks * std::max(1u, (lib.swapBytes / 2) / bits);
    const uint32_t a = addrTileModeInfo(mode).aspect * lib.pipes * bits * samples / splits;
    const uint32_t byRow = lib.rowBytes * lib.pipes * lib.banks / a;
    const uint32_t byGroup = lib.groupBytes * lib.banks * 8 / perPiece;
    // The row limit wins over the minimum. With 4 pipes, 8 banks, 2048-byte rows and 256-byte
    // groups and swaps at 32 bits, aspect 1, byRow is 512, minimum 256 and byGroup 64, so w starts
    // at 256.
    uint32_t w = byRow < minimum ? byRow : std::max(byGroup, minimum);
    // Stop at 1: a zero width would otherwise halve forever.
    while (w > 1 && w >= 2 * uint64_t(width)) w /= 2;
    // For a width of 100, 256 is halved to 128 and stays there, being below 200.
    return w;
}

uint32_t addrIxarLinearLayout(const AddrLib& lib, uint32_t mode, const AddrIxarSurface& s, AddrSurfaceLayoutOut* out) {
    // One-bit elements need a pitch of eight so that each row starts on a byte.
    uint32_t baseAlign = 1, pitchAlign = s.bitsPerElement == 1 ? 8 : 1;
    if (mode == 1) {
        baseAlign = lib.groupBytes;
        // One group's worth of elements per sample, but at least 64: 256-byte groups at 32 bits
        // give exactly 64.
        pitchAlign = std::max(64u, (lib.groupBytes * 8 / s.bitsPerElement) * s.samples);
    }
    const bool triple = (s.surfaceFlags & ADDR_SURF_TRIPLE_PITCH) != 0 && s.mipLevel == 0;
    uint32_t pitch, height, slices, dimensions;
    mipDimensions(s, &pitch, &height, &slices, &dimensions);
    if (triple) pitch = addrNextPow2(s.width / 3);
    finishLayout(lib, mode, s, pitch, height, slices, dimensions, baseAlign, pitchAlign, 1, 1, triple ? 3 : 1, out);
    return 1;
}

uint32_t addrIxarMicroTiledLayout(const AddrLib& lib, uint32_t mode, const AddrIxarSurface& s,
                                  AddrSurfaceLayoutOut* out) {
    uint32_t pitch, height, slices, dimensions;
    mipDimensions(s, &pitch, &height, &slices, &dimensions);
    // Has to precede the thickness lookup, which sets the pitch and slice alignments. Three slices
    // turn thin at level 0, while a higher level without fixed slices has already rounded them to
    // four.
    if (mode == 3 && slices < 4) mode = 2;
    const uint32_t thickness = addrThickness(mode);
    // A row of micro tiles then fills whole groups: 512-byte groups at 8 bits give 64, while
    // 256-byte groups at 32 bits give 8, one micro tile.
    const uint32_t pitchAlign =
        std::max(8u, lib.groupBytes / perChannelBits(s.bitsPerElement) / s.samples / thickness);
    finishLayout(lib, mode, s, pitch, height, slices, dimensions, lib.groupBytes, pitchAlign, 8, thickness, 1, out);
    return 1;
}

uint32_t addrIxarMacroTiledLayout(const AddrLib& lib, uint32_t mode, const AddrIxarSurface& s,
                                  AddrSurfaceLayoutOut* out) {
    uint32_t pitch, height, slices, dimensions;
    mipDimensions(s, &pitch, &height, &slices, &dimensions);
    const uint32_t bits = s.bitsPerElement;
    const uint32_t perGroup = std::max(1u, lib.groupBytes / 8 / bits);

    // A mip level that fell from a thick mode to a thin one may still be too small for the thick
    // mode's macro tile; then it is micro-tiled.
    if (s.mipLevel > 0 && isThickRequest(s.tileMode) && mode != s.tileMode && !isThickRequest(mode)) {
        AddrIxarMacroAlign requested;
        addrIxarMacroAlignments(lib, s.tileMode, bits, s.samples, &requested);
        // Measured against the requested mode's alignment, not that of the mode in use; mode 2
        // then replaces both.
        if (uint64_t(pitch) < uint64_t(perGroup) * requested.pitchAlign || height < requested.heightAlign)
            return addrIxarMicroTiledLayout(lib, 2, s, out);
    }

    AddrIxarMacroAlign align;
    addrIxarMacroAlignments(lib, mode, bits, s.samples, &align);
    const uint32_t pitchAlign = std::max(align.pitchAlign, addrIxarBankSwapWidth(lib, mode, bits, s.samples, s.width));
    const uint32_t mtw = align.macroWidth, mth = align.macroHeight;

    // An extra macro tile on the pitch spreads consecutive rows of macro tiles over other banks.
    const bool thinMode = !addrIsThick(mode);
    if ((s.surfaceFlags & ADDR_SURF_THIN_ONLY) == 0 && s.mipLevel == 0 && thinMode && s.samples == 1 &&
        perGroup == 1) {
        // These are indexes of the last macro column and row, so an even index means an odd count.
        // Pitch 160 with 64-wide tiles has last index 2; it grows to 224, which pads to four
        // columns instead of three when the pitch alignment is 64.
        const bool evenColumns = ((pitch - 1) / mtw) % 2 == 0;
        const bool evenRows = ((height - 1) / mth) % 2 == 0;
        if (evenColumns && (pitch > mtw || (evenRows && height > mth))) pitch += mtw;
    }
    finishLayout(lib, mode, s, pitch, height, slices, dimensions, align.baseAlign, pitchAlign, mth,
                 addrThickness(mode), 1, out);
    return 1;
}

AddrResult addrIxarSurfaceLayout(const AddrLib& lib, uint32_t tileMode, uint32_t bits, uint32_t samples,
                                 uint32_t width, uint32_t height, uint32_t slices, uint32_t mipLevel,
                                 uint32_t surfaceFlags, AddrSurfaceLayoutOut* out) {
    if (lib.pipes == 0 || lib.banks == 0 || lib.groupBytes == 0 || lib.splitBytes == 0) return ADDR_RESULT_BAD_INPUT;
    if (bits == 0 || samples == 0 || uint64_t(bits) * samples > 0xFFFF) return ADDR_RESULT_BAD_INPUT;

    uint32_t mode;
    if (surfaceFlags & ADDR_SURF_KEEP_MODE) {
        mode = addrUnswappedTileMode(tileMode);
    } else {
        mode = addrIxarChooseTileMode(lib, tileMode, bits, mipLevel, width, height, slices, samples,
                                      (surfaceFlags & ADDR_SURF_THIN_ONLY) != 0);
    }
    if (mode >= ADDR_TILE_MODE_COUNT) return ADDR_RESULT_BAD_INPUT;

    // The record keeps the requested mode because the macro-tiled worker compares it with the
    // chosen one. The dimension hint set here holds for level 0; mipDimensions may replace it
    // above.
    AddrIxarSurface s = {tileMode, bits, samples, width, height, slices, mipLevel, surfaceFlags,
                         (surfaceFlags & ADDR_SURF_FIXED_SLICES) && mipLevel == 0 ? 2u : 0u};
    // The group picks the worker, but a worker may still change the mode (3 to 2, or macro to 2),
    // so callers must read tileModeUsed.
    switch (addrTileModeInfo(mode).group) {
    case ADDR_TILE_LINEAR_UNALIGNED:
    case ADDR_TILE_LINEAR_ALIGNED:
        addrIxarLinearLayout(lib, mode, s, out);
        break;
    case ADDR_TILE_MICRO:
        addrIxarMicroTiledLayout(lib, mode, s, out);
        break;
    default:
        addrIxarMacroTiledLayout(lib, mode, s, out);
        break;
    }
    return ADDR_RESULT_SUCCESS;
}

AddrResult IXARAddrLib::GetSurfaceLayout(const AddrSurfaceLayoutIn* in, AddrSurfaceLayoutOut* out) {
    if (!in || !out) return ADDR_RESULT_BAD_INPUT;
    // Lay out into a local record so that a refusal leaves the caller's record as it was.
    AddrSurfaceLayoutOut result = {};
    AddrResult rc = addrIxarSurfaceLayout(*this, in->tileMode, in->bitsPerElement, in->samples ? in->samples : 1,
                                          in->width, in->height, in->slices, in->mipLevel, in->surfaceFlags, &result);
    if (rc != ADDR_RESULT_SUCCESS) return rc;
    // Copied word by word so that a word the layout does not fill keeps the caller's value.
    out->pitch = result.pitch;
    out->paddedHeight = result.paddedHeight;
    out->paddedSlices = result.paddedSlices;
    out->sizeBytes = result.sizeBytes;
    out->tileModeUsed = result.tileModeUsed;
    out->baseAlign = result.baseAlign;
    out->pitchAlign = result.pitchAlign;
    out->heightAlign = result.heightAlign;
    out->sliceAlign = result.sliceAlign;
    return ADDR_RESULT_SUCCESS;
}

