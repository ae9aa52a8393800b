// Surface layout: tile-mode choice, alignment by layout kind, macro-tile parameters and sizes, planes of
// depth/stencil surfaces and auxiliary block surfaces. Pure functions over caller-owned descriptors.
#include "hwl/ixar/surface_layout.h"

#include <cassert>
#include <cstring>

namespace {

// Turns a tile mode, extents and a tiling configuration into a descriptor with aligned extents,
// padding, macro-tile shape and byte sizes. hwlChooseTileMode settles the mode with its sample
// splits and bank-swap width, then hwlSurfaceComputeLayout aligns the extents and derives the
// sizes from them. Depth, stencil and sample-mask set-ups build on that path, while auxiliary
// surfaces preset their kind and macro-tile size and go straight to the layout step. Base address,
// swizzle and slice stepping need a descriptor already laid out, because they read its alignment,
// channel count and size. Besides its arguments the layout reads one global, hwlMipDeriveSwitch.
constexpr HwlTilingConfig kDefaultTilingConfig = {
    8, 8, 256, 0x1000003, {1, 1, 1, 1}, 8192, 256, 8192, 0, {0, 0, 0}, {0, 0, 1, 1, 2, 2, 3, 3},
};

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// Clearing the lowest set bit leaves zero for a power of two; the sign test keeps out 0 and
// negative values.
bool IsPow2(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Values of 1 or less give 1; 3 gives 4.
int32_t RoundUpPow2(int32_t v) {
    int32_t r = 1;
    while (r < v) r <<= 1;
    return r;
}

// Alignments are powers of two wherever the layout produces them.
int32_t AlignUp(int32_t x, int32_t a) { return (x + a - 1) & ~(a - 1); }

// Depends on the enum values: 20 to 23 and 28 to 31 are macro kinds, with the auxiliary and depth
// micro kinds lying between the two ranges.
bool IsMacroKind(int32_t kind) {
    return (kind >= LAYOUT_MACRO_THIN1 && kind <= LAYOUT_MACRO_THICK) ||
           (kind >= LAYOUT_DEPTH_MACRO_THIN1 && kind <= LAYOUT_DEPTH_MACRO_THICK);
}

bool IsAuxKind(int32_t kind) { return kind == LAYOUT_AUX_WIDE || kind == LAYOUT_AUX_NIBBLE; }

bool HasBankSwap(uint32_t tileMode) {
    return tileMode == 8 || tileMode == 9 || tileMode == 10 || tileMode == 11 || tileMode == 14 || tileMode == 15;
}

// Sample splits and, for bank-swapped modes, the bank-swap width.
void MacroTileParams(HwlSurfaceDesc* d, const HwlTilingConfig* cfg, int32_t s, int32_t w, bool bankSwap) {
    // Overwrites the flags copied from the configuration, so a macro mode starts with exactly
    // these two bits.
    d->flags = HWL_DESC_MACRO | HWL_DESC_ODD_TILE_PAD;
    const int32_t bpe = d->bitsPerElement;
    // Bytes of one sample of an 8x8 tile: 64 elements x bpe / 8. Zero-bit elements leave here,
    // before the divisions by bpe and tileBytes.
    const int32_t tileBytes = bpe * 8;
    if (tileBytes <= 0) return;
    const int32_t perSplit = static_cast<int32_t>(cfg->splitBytes) / tileBytes;
    // With splitBytes 2048 and 128-bit elements a tile sample takes 1024 bytes, so 2 samples fit a
    // split and 8 samples need 4 splits. sampleSplits is otherwise still 1 from the descriptor's
    // initialisation, which keeps the next division valid.
    if (perSplit > 0) d->sampleSplits = Max(1, s / perSplit);
    const int32_t splitTileBytes = tileBytes * s / d->sampleSplits;
    if (!bankSwap) return;
    const int32_t pipes = static_cast<int32_t>(cfg->pipes);
    const int32_t banks = static_cast<int32_t>(cfg->banks);
    // For 32-bit elements, one sample and the default configuration: minWidth is 256 / 2 / 32 = 4,
    // times 8 banks x 8 = 256, and rowWidth is 2048. The group-based width is 256 x 8 x 8 / 256 =
    // 64, so the result is 256. A rowWidth below minWidth takes precedence over both.
    const int32_t minWidth = Max(1, static_cast<int32_t>(cfg->swapBytes) / 2 / bpe) * banks * 8;
    const int32_t rowWidth =
        static_cast<int32_t>(cfg->rowBytes) * banks * pipes / (pipes * bpe * s * w / d->sampleSplits);
    int32_t width = rowWidth < minWidth
                        ? rowWidth
                        : Max(static_cast<int32_t>(cfg->groupBytes) * banks * 8 / splitTileBytes, minWidth);
    // A zero pitch would never end the halving.
    while (width > 0 && width >= 2 * d->pitch) width /= 2;
    // The pitch compared above is still the requested, unaligned one: at pitch 100 a width of 256
    // halves to 128. ApplyAlignments later uses this width as a lower bound for pitchAlign.
    d->bankSwapWidth = width;
}

void MacroTiledSizes(HwlSurfaceDesc* d, int32_t thickness, int32_t lowBit) {
    // Micro tiles needed to fill one pipe group: 256-byte groups hold 4 tiles of 8-bit elements
    // (64 bytes each) but one tile of 32-bit elements. More samples or thickness lower it, down to
    // 1.
    const int32_t dd = Max(1, d->groupBytes / (8 * lowBit) / d->samples / thickness);
    if (d->flags & HWL_DESC_ODD_TILE_PAD) {
        // An odd count of macro tiles per row spreads rows over the banks; add one where it is even.
        if (dd > 1 || d->samples > 1) {
            // The flag stays in the descriptor between layout runs, so dropping it also stops a
            // later hwlSurfaceComputeLayout from padding.
            d->flags &= ~HWL_DESC_ODD_TILE_PAD;
        } else if (d->pitch > d->macroWidth) {
            if (((d->pitch - 1) / d->macroWidth) % 2 == 0) {
                d->pitch += d->macroWidth;
                // Booked as padding, so that usableWidth still comes back to the width asked for.
                d->padX += d->macroWidth;
            }
        } else if (((d->height - 1) / d->macroHeight) % 2 == 1 || d->height <= d->macroHeight) {
            d->flags &= ~HWL_DESC_ODD_TILE_PAD;
        } else {
            d->pitch += d->macroWidth;
            d->padX += d->macroWidth;
        }
    }
    d->depthAlign = thickness;
    // hwlSurfaceComputeLayout divides samples by this value to get sampleSplits back, so the two
    // must stay consistent.
    d->samplesPerSplit = d->samples / d->sampleSplits;
    d->pitchAlign = d->macroWidth * dd;
    d->heightAlign = d->macroHeight;
    // Bytes of one sample split of an aligned group of dd macro tiles. With 8 pipes, 8 banks and
    // 32-bit single-sample elements it is 64 x 64 x 32 / 8 = 16384.
    d->baseAlign = d->samplesPerSplit * d->pitchAlign * d->macroHeight * thickness * lowBit / 8;
    const int32_t macroTileBytes = d->macroHeight * d->macroWidth * lowBit / 8;
    // Raises an odd multiple of the macro-tile size to the next even one: the 16384 above equals
    // one macro tile and becomes 32768.
    if ((d->flags & HWL_DESC_MACRO) && macroTileBytes > 0 && (d->baseAlign / macroTileBytes) % 2 == 1)
        d->baseAlign += macroTileBytes;
}

void ApplyAlignments(HwlSurfaceDesc* d) {
    const int32_t bpe = d->bitsPerElement;
    // Lowest set bit, for element sizes that are no power of two: 96 gives 32 and 3 gives 1. It
    // keeps the tile counts and byte alignments derived from it powers of two.
    const int32_t lowBit = IsPow2(bpe) ? bpe : (bpe & -bpe);
    d->usableSamples = d->samples;
    const int32_t samples = RoundUpPow2(d->samples);
    // 3 samples are laid out as 4, with one counted as padding.
    d->padSample = samples - d->samples;
    d->samples = samples;
    d->pitchAlign = d->heightAlign = d->depthAlign = d->samplesPerSplit = 1;

    auto micro = [&](int32_t divide, int32_t depthAlign) {
        // Widens the pitch alignment until a row of micro tiles fills a pipe group: 8-bit
        // single-sample elements in 256-byte groups need 4 tiles, a pitch alignment of 32. A thick
        // tile holds 4 slices, so a quarter of the tiles is enough.
        const int32_t c = Max(1, d->groupBytes / (8 * lowBit) / d->samples);
        const int32_t cc = divide == 1 ? c : (c >= 4 ? c / 4 : 1);
        d->pitchAlign = 8 * cc;
        d->heightAlign = 8;
        d->depthAlign = depthAlign;
        d->baseAlign = d->groupBytes;
        // Zero channels mark a kind without pipe and bank placement; hwlSurfaceSetBase then leaves
        // channel at 0. groupBytes stays, since a repeated layout run needs it again.
        d->pipes = d->banks = d->channels = 0;
    };
    auto macro = [&](int32_t width, int32_t height, int32_t thickness) {
        d->macroWidth = width;
        d->macroHeight = height;
        MacroTiledSizes(d, thickness, lowBit);
    };

    switch (d->layoutKind) {
        case LAYOUT_LINEAR:
            d->baseAlign = 1;
            d->pipes = d->banks = d->groupBytes = d->channels = 0;
            break;
        case LAYOUT_LINEAR_ALIGNED:
            // At least one pipe group per row: 256-byte groups give 256 elements at 8 bits, while
            // 32-bit elements need just the minimum of 64.
            d->pitchAlign = Max(64, d->groupBytes * 8 / bpe);
            d->baseAlign = d->groupBytes;
            d->pipes = d->banks = d->channels = 0;
            break;
        case LAYOUT_MICRO_THIN:
        case LAYOUT_DEPTH_MICRO_THIN: micro(1, 1); break;
        case LAYOUT_MICRO_THICK: micro(4, 4); break;
        // The thin kinds trade width for height at constant area: with 8 pipes and 8 banks the
        // macro tiles are 64x64, 32x128 and 16x256.
        case LAYOUT_MACRO_THIN1:
        case LAYOUT_DEPTH_MACRO_THIN1: macro(8 * d->banks, 8 * d->pipes, 1); break;
        case LAYOUT_MACRO_THIN2:
        case LAYOUT_DEPTH_MACRO_THIN2: macro(4 * d->banks, 16 * d->pipes, 1); break;
        case LAYOUT_MACRO_THIN4:
        case LAYOUT_DEPTH_MACRO_THIN4: macro(2 * d->banks, 32 * d->pipes, 1); break;
        case LAYOUT_MACRO_THICK:
        case LAYOUT_DEPTH_MACRO_THICK: macro(8 * d->banks, 8 * d->pipes, 4); break;
        case LAYOUT_AUX_WIDE:
        case LAYOUT_AUX_NIBBLE:
            // pipes is kept here, unlike in the micro and linear kinds, because baseAlign and the
            // slice padding in hwlAuxSurfaceDescInit multiply by it.
            d->channels = d->banks = 0;
            // macroWidth and macroHeight come from the caller for these kinds and must be in place
            // before the layout runs.
            d->pitchAlign = d->layoutKind == LAYOUT_AUX_NIBBLE ? 2 * d->macroWidth : d->macroWidth;
            d->heightAlign = d->macroHeight;
            d->baseAlign = d->pipes * d->groupBytes;
            break;
        default: break;
    }

    // Rows have to cover whole bank-swap intervals; a width of 0 means no swap and changes
    // nothing.
    d->pitchAlign = Max(d->pitchAlign, d->bankSwapWidth);
    const int32_t pitch = AlignUp(d->pitch, d->pitchAlign);
    const int32_t height = AlignUp(d->height, d->heightAlign);
    const int32_t depth = AlignUp(d->depth, d->depthAlign);
    // Added to what is there instead of assigned. The macro path may already have padded the
    // pitch, and a second run over aligned extents adds 0 and keeps the earlier padding.
    d->padX += pitch - d->pitch;
    d->padY += height - d->height;
    d->padSlice += depth - d->depth;
    d->pitch = pitch;
    d->height = height;
    d->depth = depth;
}

// container is the size that gets laid out. It may exceed depth plus stencil: format 7 has 32 + 8
// bits in 64.
struct DepthFormatBits {
    int32_t container, depth, stencil;
};

DepthFormatBits DepthBitsOf(uint32_t depthFormat) {
    static constexpr DepthFormatBits kTable[8] = {
        {0, 0, 0}, {16, 16, 0}, {32, 24, 0}, {32, 24, 8}, {32, 24, 0}, {32, 24, 8}, {32, 32, 0}, {64, 32, 8},
    };
    // An unknown format gives zero bits, which the layout step turns into LAYOUT_NONE.
    return depthFormat < 8 ? kTable[depthFormat] : DepthFormatBits{0, 0, 0};
}

}  // namespace

// The defaults until the first device set-up of the variant, so that no layout divides by zero.
HwlTilingConfig hwlIxar3TilingConfig = kDefaultTilingConfig;
HwlTilingConfig hwlIxar12TilingConfig = kDefaultTilingConfig;
uint32_t hwlMipDeriveSwitch;

// The whole record is refilled first, so values from an earlier set-up, HWL_TILING_ROW_SPLIT
// included, do not survive.
void hwlDefaultTilingConfig(HwlTilingConfig* config, uint32_t chipCode) {
    *config = kDefaultTilingConfig;
    switch (chipCode) {
        case 0: config->configFlags = 0x3000003; break;
        case 2:
            config->pipes = 4;
            config->chipFlags[1] = config->chipFlags[2] = 1;
            break;
        case 3:
            config->pipes = 2;
            config->chipFlags[0] = config->chipFlags[1] = config->chipFlags[2] = 1;
            break;
        // Without bit 24, mode 2 keeps its multisampled surfaces instead of promoting them to mode
        // 4.
        case 5: config->configFlags = 0x3B; break;
        default: break;  // 1 and 4: the defaults with 8 pipes
    }
}

void hwlSetTilingConfig(HwlTilingConfig* config, uint32_t pipeCode, uint32_t bankCode, uint32_t groupCode,
                        uint32_t rowCode, uint32_t swapCode, uint32_t splitCode) {
    // pipes must be set before hwlSetTilingSizes runs, because the row-split flag depends on it.
    // Codes 0 to 3 give 1, 2, 4 and 8 pipes.
    if (pipeCode < 4) config->pipes = 1u << pipeCode;
    if (bankCode < 2) config->banks = 4u << bankCode;
    if (groupCode < 2) config->groupBytes = 256u << groupCode;
    hwlSetTilingSizes(config, rowCode, swapCode, splitCode);
}

void hwlSetTilingSizes(HwlTilingConfig* config, uint32_t rowCode, uint32_t swapCode, uint32_t splitCode) {
    if (rowCode < 4) {
        config->rowBytes = 1024u << rowCode;
    } else if (rowCode < 8) {
        // Codes 4 to 7 repeat the sizes of 0 to 3, so code 5 gives 2048 bytes; the difference lies
        // in the flag, set for 8 pipes. Nothing here clears the flag again, so it lasts until the
        // defaults are reloaded.
        config->rowBytes = 1024u << (rowCode - 4);
        if (config->pipes == 8) config->configFlags |= HWL_TILING_ROW_SPLIT;
    }
    if (swapCode < 4) config->swapBytes = 128u << swapCode;
    if (splitCode < 4) config->splitBytes = 1024u << splitCode;
}

void hwlSurfaceLayoutReset() {
    hwlDefaultTilingConfig(&hwlIxar3TilingConfig, 1);
    hwlDefaultTilingConfig(&hwlIxar12TilingConfig, 1);
    hwlMipDeriveSwitch = 0;
}

// Codes between the ranges, such as 4 and 33, give 0, and a surface of 0 bits gets no layout.
int32_t hwlFormatBitsPerElement(uint32_t colourFormat) {
    if (colourFormat >= 1 && colourFormat <= 3) return 8;
    if (colourFormat >= 5 && colourFormat <= 12) return 16;
    if (colourFormat >= 13 && colourFormat <= 27) return 32;
    if (colourFormat >= 28 && colourFormat <= 32) return 64;
    if (colourFormat == 34 || colourFormat == 35) return 128;
    return 0;
}

// Several modes share a kind: 4, 8, 12 and 14 are all LAYOUT_MACRO_THIN1 for colour. The kind
// alone therefore loses bank swap and rotation, which hwlSurfaceTileMode recovers from
// bankSwapWidth and bankRotation. Depth has no kind for modes 0, 1, 3, 7 and 11; hwlChooseTileMode
// moves the last three to thin modes.
int32_t hwlLayoutKindOf(uint32_t tileMode, bool depth) {
    static constexpr int32_t kColour[16] = {16, 17, 18, 19, 20, 21, 22, 23, 20, 21, 22, 23, 20, 23, 20, 23};
    static constexpr int32_t kDepth[16] = {0, 0, 26, 0, 28, 29, 30, 0, 28, 29, 30, 0, 28, 31, 28, 31};
    if (tileMode > 15) return LAYOUT_NONE;
    return depth ? kDepth[tileMode] : kColour[tileMode];
}

int32_t hwlBankRotation(const HwlTilingConfig* config, uint32_t tileMode) {
    const int32_t pipes = static_cast<int32_t>(config->pipes);
    const int32_t banks = static_cast<int32_t>(config->banks);
    // A multiple of pipes, so each step changes the bank and leaves the pipe: 8 pipes and 8 banks
    // give 24. Modes 12 to 15 step by 3 with 8 pipes, which moves the pipe as well.
    if (tileMode >= 4 && tileMode <= 11) return pipes * (banks / 2 - 1);
    if (tileMode >= 12 && tileMode <= 15) return pipes < 4 ? 1 : Max(1, pipes / 2 - 1);
    return 0;
}

void hwlSurfaceDescInit(HwlSurfaceDesc* desc) {
    std::memset(desc, 0, sizeof *desc);
    desc->pitch = desc->height = desc->depth = desc->samples = 1;
    // These are divisors in the layout and in hwlSurfaceStepOffset, so they start at 1 and not at
    // the zero of the memset.
    desc->pitchAlign = desc->heightAlign = desc->depthAlign = desc->samplesPerSplit = 1;
    desc->layoutKind = LAYOUT_NONE;
    desc->sampleSplits = 1;
    desc->baseAlign = 1;
    for (int32_t& s : desc->remapSize) s = 1;
}

void hwlSurfaceDescInitFromConfig(HwlSurfaceDesc* desc, const HwlTilingConfig* config) {
    hwlSurfaceDescInit(desc);
    desc->pipes = static_cast<int32_t>(config->pipes);
    desc->banks = static_cast<int32_t>(config->banks);
    desc->groupBytes = static_cast<int32_t>(config->groupBytes);
    desc->flags = config->configFlags;
}

uint32_t hwlChooseTileMode(HwlSurfaceDesc* desc, const HwlTilingConfig* config, int32_t bitsPerElement,
                           int32_t width, int32_t height, int32_t depth, int32_t samples, uint32_t tileMode,
                           bool depthFlag) {
    assert(config->pipes > 0 && config->banks > 0 && config->groupBytes > 0 && "tiling configuration is filled");
    const uint32_t splitBytes = config->splitBytes;
    const uint32_t groupBytes = config->groupBytes;
    // Each fallback leads towards mode 2, 4, 8, 12 or 14, and the last four accept any input, so
    // the loop ends. Mode 3 with 4 samples goes to 2, and from there to 4 if the promotion flag is
    // set.
    for (;;) {
        const int32_t rotation = hwlBankRotation(config, tileMode);
        // Rebuilt on every pass, since a rejected mode may have left its sampleSplits,
        // bankSwapWidth and flags behind.
        hwlSurfaceDescInitFromConfig(desc, config);
        desc->pitch = width;
        desc->height = height;
        desc->depth = depth;
        desc->samples = samples;
        desc->bitsPerElement = bitsPerElement;
        desc->layoutKind = hwlLayoutKindOf(tileMode, depthFlag);
        // Bit 1 of the configuration flags, HWL_TILING_MIP_FLAG, is not carried into the
        // descriptor.
        desc->flags &= ~2u;
        desc->bankRotation = rotation;

        if (tileMode == 0 || tileMode == 1 || tileMode > 15) {
            // Bit 0 may have come in with the configuration flags (the defaults have it set),
            // where it would read as a macro layout.
            desc->flags &= ~HWL_DESC_MACRO;
            break;
        }
        if (tileMode == 2) {
            if (samples > 1 && (config->configFlags & HWL_TILING_PROMOTE_MSAA_MICRO)) {
                tileMode = 4;
                continue;
            }
            desc->flags &= ~HWL_DESC_MACRO;
            break;
        }
        if (tileMode == 3) {
            if (samples > 1 || depthFlag) {
                tileMode = 2;
                continue;
            }
            desc->flags &= ~HWL_DESC_MACRO;
            break;
        }
        if (tileMode == 5 || tileMode == 9) {
            // The two-row macro tile needs a split of at least two pipe groups, and the four-row
            // one below needs four. With splitBytes 1024 and 512-byte groups, mode 6 drops to 5,
            // which just fits.
            if (splitBytes >= 2 * groupBytes) {
                MacroTileParams(desc, config, samples, 2, tileMode == 9);
                break;
            }
            tileMode = tileMode == 5 ? 4 : 8;
            continue;
        }
        if (tileMode == 6 || tileMode == 10) {
            if (splitBytes >= 4 * groupBytes) {
                MacroTileParams(desc, config, samples, 4, tileMode == 10);
                break;
            }
            tileMode = tileMode == 6 ? 5 : 9;
            continue;
        }
        if (tileMode == 4 || tileMode == 12 || tileMode == 8 || tileMode == 14) {
            MacroTileParams(desc, config, samples, 1, HasBankSwap(tileMode));
            break;
        }
        // Thick modes 7, 11, 13, 15: several samples, sample splits or depth go thin.
        MacroTileParams(desc, config, 4, 1, HasBankSwap(tileMode));
        // The call above passes 4 as the sample count because a thick tile stacks 4 slices. For
        // 128-bit elements that is 4096 bytes, so a splitBytes of 2048 gives 2 splits and the mode
        // goes thin. Each fallback keeps the bank swap and the rotation family: 11 goes to 8, 15
        // to 14.
        if (samples > 1 || desc->sampleSplits > 1 || depthFlag) {
            tileMode = tileMode == 7 ? 4 : tileMode == 13 ? 12 : tileMode == 11 ? 8 : 14;
            continue;
        }
        break;
    }
    // Has to happen before the layout call, which pads the pitch as long as the flag is set.
    if (depthFlag || hwlMipDeriveSwitch || tileMode == 7 || tileMode == 11 || tileMode == 13 || tileMode == 15)
        desc->flags &= ~HWL_DESC_ODD_TILE_PAD;
    hwlSurfaceComputeLayout(desc);
    return tileMode;
}

void hwlSurfaceComputeLayout(HwlSurfaceDesc* d) {
    // Returns before any size is computed, so a freshly initialised descriptor keeps sizeBytes 0.
    if (d->bitsPerElement < 1) {
        d->layoutKind = LAYOUT_NONE;
        return;
    }
    // Must precede ApplyAlignments, which sets channels back to 0 for kinds without pipe and bank
    // placement.
    d->channels = d->banks * d->pipes;
    ApplyAlignments(d);
    // Outside the macro kinds samplesPerSplit is 1, so every sample counts as its own split;
    // sliceUnits grows and splitTileBits shrinks by the same factor.
    d->sampleSplits = d->samples / d->samplesPerSplit;
    d->sliceUnits = d->sampleSplits * d->depth / d->depthAlign;
    d->sliceElements = d->pitch * d->height;
    // The product is formed in 64 bits: 8192 x 8192 elements of 128 bits are 2^33 bits, although
    // the 2^30 bytes fit the field.
    d->sliceBytes = static_cast<int32_t>(static_cast<int64_t>(d->sliceElements) * d->bitsPerElement / 8);
    d->usableWidth = d->pitch - d->padX - d->originX;
    d->usableHeight = d->height - d->padY - d->originY;
    d->usableDepth = d->depth - d->padSlice - d->originSlice;
    d->usableSamples = d->samples - d->padSample - d->originSample;
    // Linear and micro kinds have no macro tile, and their width of 0 must not become a divisor.
    if (d->macroWidth != 0) {
        d->macroTilesPerRow = d->pitch / d->macroWidth;
        d->macroTilesPerSlice = d->macroHeight ? d->macroTilesPerRow * d->height / d->macroHeight : 0;
    }
    d->microTilesPerMacro = d->macroWidth * d->macroHeight / 64;
    const bool aux = IsAuxKind(d->layoutKind);
    // A micro tile holds 64 elements per sample and slice, but an auxiliary block has a single
    // entry. The extra bytes are 0 on the first run; the plane set-ups fill them in so that a
    // later run arrives at the container size again.
    d->microTileBits =
        d->bitsPerElement * d->samples * d->depthAlign * (aux ? 1 : 64) + 8 * (d->preBytes + d->postBytes);
    d->splitTileBits = d->microTileBits / d->sampleSplits;
    // Dividing by 512 is 64 elements per tile times 8 bits per byte. A 256x256 surface of 32-bit
    // elements has 65536 x 2048 / 512 = 262144 bytes.
    d->sizeBytes = static_cast<uint64_t>(static_cast<int64_t>(d->sliceUnits) * d->sliceElements *
                                         (aux ? d->bitsPerElement : d->splitTileBits) / 512);
    d->flags &= 0x00FFFFFFu;
}

void hwlSurfaceSetBase(HwlSurfaceDesc* desc, uint32_t address) {
    const uint64_t bytes = static_cast<uint64_t>(address) * 256;
    const uint64_t align = desc->baseAlign > 0 ? static_cast<uint64_t>(desc->baseAlign) : 1;
    // The address is rounded down to the surface alignment and the remainder becomes the starting
    // channel. With baseAlign 32768, 256-byte groups and 64 channels, address 131 is byte 33536:
    // the base is 32768 and the other 768 bytes give channel 3.
    desc->baseAddr = bytes / align * align;
    if (desc->groupBytes != 0 && desc->channels > 0) {
        const uint64_t value = bytes % align / static_cast<uint64_t>(desc->groupBytes);
        desc->channel = static_cast<int32_t>(value & static_cast<uint64_t>(desc->channels - 1));
    } else {
        desc->channel = 0;
    }
}

void hwlSurfaceSetSwizzle(HwlSurfaceDesc* desc, uint32_t bankSelector, uint32_t pipeSelector) {
    // Other kinds keep the channel they have.
    if (!IsMacroKind(desc->layoutKind)) return;
    if (desc->channels == 0) {
        desc->channel = 0;
        return;
    }
    // The bank forms the high part and the pipe the low part: bank 2 and pipe 3 with 8 pipes give
    // 19. The masks expect power-of-two counts.
    const uint32_t value = (bankSelector & static_cast<uint32_t>(desc->banks - 1)) * desc->pipes +
                           (pipeSelector & static_cast<uint32_t>(desc->pipes - 1));
    desc->channel = static_cast<int32_t>(value & static_cast<uint32_t>(desc->channels - 1));
}

void hwlSurfaceStepOffset(HwlSurfaceDesc* desc, int32_t slices) {
    // The first remaining slice starts at a rotated channel: 3 thin slices at rotation 24 move
    // channel 0 to 72 & 63 = 8. Thick tiles rotate once per 4 slices, hence the division.
    if (IsMacroKind(desc->layoutKind) && desc->channels > 0)
        desc->channel = (slices / desc->depthAlign * desc->bankRotation + desc->channel) & (desc->channels - 1);
    const uint64_t oldSize = desc->sizeBytes;
    desc->depth -= slices;
    desc->originSlice = 0;
    // The padding stays what it was, as far as the remaining slices hold it.
    if (desc->padSlice > desc->depth) desc->padSlice = desc->depth > 0 ? desc->depth : 0;
    hwlSurfaceComputeLayout(desc);
    // The size lost to the skipped slices is the distance the base moves, so the old size is saved
    // before the layout runs. Skipping 2 of 8 thick slices leaves 6, which align back to 8, and
    // the base stays on the same tile.
    desc->baseAddr += oldSize - desc->sizeBytes;
}

uint32_t hwlSurfaceTileMode(const HwlSurfaceDesc* desc) {
    // Tells modes 12 to 15 from 4 to 11: with 8 pipes, 24 is a multiple of the pipe count and 3 is
    // not.
    const bool rotated = desc->pipes > 0 && desc->bankRotation % desc->pipes != 0;
    const bool swapped = desc->bankSwapWidth != 0;
    switch (desc->layoutKind) {
        case LAYOUT_LINEAR_ALIGNED: return 1;
        case LAYOUT_MICRO_THIN:
        case LAYOUT_DEPTH_MICRO_THIN: return 2;
        case LAYOUT_MICRO_THICK: return 3;
        case LAYOUT_MACRO_THIN1:
        case LAYOUT_DEPTH_MACRO_THIN1: return rotated ? (swapped ? 14 : 12) : (swapped ? 8 : 4);
        case LAYOUT_MACRO_THIN2:
        case LAYOUT_DEPTH_MACRO_THIN2: return swapped ? 9 : 5;
        case LAYOUT_MACRO_THIN4:
        case LAYOUT_DEPTH_MACRO_THIN4: return swapped ? 10 : 6;
        case LAYOUT_MACRO_THICK:
        case LAYOUT_DEPTH_MACRO_THICK: return rotated ? (swapped ? 15 : 13) : (swapped ? 11 : 7);
        default: return 0;
    }
}

// Takes the Y value before X. Both setters keep extent = origin + usable + padding, the relation
// the layout step uses too.
void hwlSurfaceSetPadding(HwlSurfaceDesc* desc, int32_t padY, int32_t padX, int32_t padSlice, int32_t padSample) {
    desc->padY = padY;
    desc->padX = padX;
    desc->padSlice = padSlice;
    desc->padSample = padSample;
    desc->usableWidth = desc->pitch - desc->originX - padX;
    desc->usableHeight = desc->height - desc->originY - padY;
    desc->usableDepth = desc->depth - desc->originSlice - padSlice;
    desc->usableSamples = desc->samples - desc->originSample - padSample;
}

void hwlSurfaceSetExtent(HwlSurfaceDesc* desc, int32_t usableHeight, int32_t usableWidth, int32_t usableDepth) {
    desc->usableHeight = usableHeight;
    desc->usableWidth = usableWidth;
    desc->usableDepth = usableDepth;
    desc->usableSamples = 1;
    desc->padX = desc->pitch - desc->originX - usableWidth;
    desc->padY = desc->height - desc->originY - usableHeight;
    desc->padSlice = desc->depth - desc->originSlice - usableDepth;
    desc->padSample = desc->samples - desc->originSample - 1;
}

uint32_t hwlSetupDepthPlane(uint32_t depthFormat, HwlSurfaceDesc* desc, int32_t width, int32_t height,
                            int32_t samples, uint32_t tileMode, const HwlTilingConfig* config) {
    const DepthFormatBits bits = DepthBitsOf(depthFormat);
    // Laid out with the container size, as in hwlSetupStencilPlane, so that the same arguments
    // give both planes equal pitch, alignment and size; they differ in bitsPerElement and the
    // bytes around the data.
    const uint32_t mode = hwlChooseTileMode(desc, config, bits.container, width, height, 1, samples, tileMode, true);
    // The stencil bytes of every sample come first in each micro tile; 24-bit depth keeps 8 bits of room
    // even without stencil.
    const int32_t e = bits.depth == 24 ? 8 : bits.stencil;
    desc->bitsPerElement = bits.depth;
    desc->preBytes = 8 * samples * e;
    // Whatever the container has left over. For format 7 with one sample, a 512-byte tile has 64
    // bytes before and 256 bytes of depth, leaving 192; for format 3 nothing is left.
    desc->postBytes = desc->microTileBits / 8 - desc->depthAlign * samples * bits.depth * 64 / 8 - desc->preBytes;
    return mode;
}

uint32_t hwlSetupStencilPlane(uint32_t depthFormat, HwlSurfaceDesc* desc, int32_t width, int32_t height,
                              int32_t samples, uint32_t tileMode, const HwlTilingConfig* config) {
    const DepthFormatBits bits = DepthBitsOf(depthFormat);
    const uint32_t mode = hwlChooseTileMode(desc, config, bits.container, width, height, 1, samples, tileMode, true);
    desc->bitsPerElement = bits.stencil;
    desc->preBytes = 0;
    // Stencil data starts the tile, and everything behind it, depth included, counts as trailing
    // bytes: 256 - 64 = 192 for format 3 with one sample.
    desc->postBytes = desc->microTileBits / 8 - desc->depthAlign * samples * bits.stencil * 64 / 8;
    return mode;
}

// Shapes count / divisor blocks per pipe into a roughly square area by moving factors of two from
// width to height. For 1024 / 4 = 256 blocks and 8 pipes, n falls to 64 and m rises to 4, giving
// 512x256 pixels. An odd n stops the loop, so n x m stays constant.
void hwlSplitSizeByPipes(int32_t count, const HwlTilingConfig* config, int32_t* outWidth, int32_t* outHeight,
                         int32_t divisor) {
    assert(config->pipes > 0 && divisor > 0 && "pipes and divisor of a split are at least 1");
    const int32_t pipes = static_cast<int32_t>(config->pipes);
    int32_t n = count / divisor;
    int32_t m = 1;
    while (n > 2 * pipes * m && n % 2 == 0) {
        n /= 2;
        m *= 2;
    }
    *outWidth = 8 * n;
    *outHeight = 8 * pipes * m;
}

void hwlAuxSurfaceDescInit(int32_t variant, const HwlTilingConfig* config, HwlSurfaceDesc* desc,
                           int32_t bitsPerBlock, int32_t width, int32_t height, int32_t macroWidth,
                           int32_t macroHeight) {
    assert(config->pipes > 0 && config->groupBytes > 0 && "tiling configuration is filled");
    hwlSurfaceDescInitFromConfig(desc, config);
    // The configuration's bits mean nothing for auxiliary kinds, which use neither the macro flag
    // nor odd-tile padding.
    desc->flags = 0;
    desc->depth = 1;
    desc->samples = 1;
    desc->pitch = width;
    desc->height = height;
    desc->bitsPerElement = bitsPerBlock;
    desc->macroWidth = macroWidth;
    desc->macroHeight = macroHeight;
    desc->layoutKind = (variant == 1 || variant == -1) ? LAYOUT_AUX_WIDE : LAYOUT_AUX_NIBBLE;
    hwlSurfaceComputeLayout(desc);
    if (variant != -2) return;
    // A slice must fill whole pipe groups: pad the height by rows of 8 x l pixels until it does.
    const int64_t pipeGroup = static_cast<int64_t>(desc->pipes) * desc->groupBytes;
    // A 512x256 slice of 4-bit entries has 1024 bytes, half of the 2048-byte group of 8 pipes at
    // 256 bytes, so it goes on to the padding.
    if (pipeGroup <= 0 || (desc->sizeBytes / static_cast<uint64_t>(desc->depth)) % pipeGroup == 0) return;
    // Bytes in one row of blocks. In the same example r is 32, l reaches 64, and the height is
    // rounded up to a multiple of 512, which makes the slice 2048 bytes.
    const int64_t r = static_cast<int64_t>(desc->pitch) * bitsPerBlock / 64;
    int64_t l = 1;
    while (l < pipeGroup && (l * r) % pipeGroup != 0) l *= 2;
    const int32_t rows = static_cast<int32_t>(8 * l);
    desc->height = (desc->height + rows - 1) / rows * rows;
    hwlSurfaceComputeLayout(desc);
    // The height was raised without booking it in padY, so the asked height is set again and the
    // padding derived from it.
    hwlSurfaceSetExtent(desc, height, desc->usableWidth, desc->usableDepth);
}

void hwlSetupNibbleMaskDesc(HwlSurfaceDesc* desc, const HwlTilingConfig* config, int32_t width, int32_t height) {
    int32_t splitWidth = 0, splitHeight = 0;
    hwlSplitSizeByPipes(1024, config, &splitWidth, &splitHeight, 4);
    // Half the width, because the nibble kind aligns the pitch to twice macroWidth, which brings
    // back the full split width.
    hwlAuxSurfaceDescInit(-2, config, desc, 4, width, height, splitWidth / 2, splitHeight);
}

void hwlSetupWideMaskDesc(HwlSurfaceDesc* desc, const HwlTilingConfig* config, int32_t width, int32_t height,
                          bool presized, bool f0, bool f1) {
    const int32_t bitsPerBlock = 32 * (f0 ? 1 : 2) * (f1 ? 1 : 2);
    if (!presized) {
        int32_t splitWidth = 0, splitHeight = 0;
        hwlSplitSizeByPipes(16384, config, &splitWidth, &splitHeight, bitsPerBlock);
        hwlAuxSurfaceDescInit(1, config, desc, bitsPerBlock, width, height, splitWidth, splitHeight);
        return;
    }
    hwlAuxSurfaceDescInit(1, config, desc, bitsPerBlock, width, height, 4096 / bitsPerBlock,
                          8 * static_cast<int32_t>(config->pipes));
    // Applied after the layout, since another hwlSurfaceComputeLayout would set baseAlign back to
    // pipes x groupBytes. With 8 pipes the alignment rises from 2048 to 16384, and the size is
    // rounded up to match.
    const int32_t g = 2048 * static_cast<int32_t>(config->pipes);
    if (desc->baseAlign < g) {
        desc->baseAlign = g;
        desc->sizeBytes = (desc->sizeBytes + g - 1) / g * g;
    }
}

void hwlSetupSampleMaskDesc(HwlSurfaceDesc* desc, const HwlTilingConfig* config, int32_t samples,
                            uint32_t tileMode, int32_t width, int32_t height) {
    if (samples == 0) {
        hwlSurfaceDescInit(desc);
        return;
    }
    // Indexed by samples - 1: 2 samples take 1 bit, 3 and 4 take 2, 5 to 8 take 3, and counts
    // outside 1 to 8 take 4. One sample has 0 bits and ends as LAYOUT_NONE.
    static constexpr int32_t kBits[8] = {0, 1, 2, 2, 3, 3, 3, 3};
    const int32_t bits = samples >= 1 && samples <= 8 ? kBits[samples - 1] : 4;
    // Bank-swapped modes are replaced by their plain counterparts, so the mask gets no bank-swap
    // width; the thick ones then go thin because of the depth flag below.
    switch (tileMode) {
        case 8: tileMode = 4; break;
        case 9: tileMode = 5; break;
        case 10: tileMode = 6; break;
        case 11: tileMode = 7; break;
        case 14: tileMode = 12; break;
        case 15: tileMode = 13; break;
        default: break;
    }
    hwlChooseTileMode(desc, config, bits, width, height, 1, samples, tileMode, true);
}
