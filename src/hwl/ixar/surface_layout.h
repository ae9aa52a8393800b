// Surface layout of the IXAR-class layer: the tiling configuration of each variant, the surface
// descriptor, the tile-mode choice with its fallbacks, alignment and size of every layout kind, and the
// descriptors of depth/stencil planes and auxiliary block surfaces. Everything here is pure: it fills
// descriptors the caller owns, never touches a command buffer and reports no failure. Callers pass
// configurations with pipes, banks and groupBytes of at least 1 and extents and samples of at least 1.
#pragma once

#include <cstddef>
#include <cstdint>

// Internal layout kind, derived from the tile mode and whether the surface holds depth.
enum HwlLayoutKind : int32_t {
    LAYOUT_NONE = 0,
    LAYOUT_LINEAR = 16,
    LAYOUT_LINEAR_ALIGNED = 17,
    LAYOUT_MICRO_THIN = 18,
    LAYOUT_MICRO_THICK = 19,
    LAYOUT_MACRO_THIN1 = 20,
    LAYOUT_MACRO_THIN2 = 21,
    LAYOUT_MACRO_THIN4 = 22,
    LAYOUT_MACRO_THICK = 23,
    LAYOUT_AUX_WIDE = 24,    // one entry per 8x8-pixel block, set directly, never from a tile mode
    LAYOUT_AUX_NIBBLE = 25,  // the same, two blocks per pitch step
    LAYOUT_DEPTH_MICRO_THIN = 26,
    LAYOUT_DEPTH_MACRO_THIN1 = 28,
    LAYOUT_DEPTH_MACRO_THIN2 = 29,
    LAYOUT_DEPTH_MACRO_THIN4 = 30,
    LAYOUT_DEPTH_MACRO_THICK = 31,
};

constexpr uint32_t HWL_TILING_PROMOTE_MSAA_MICRO = 1u << 24;  // samples > 1 in mode 2 go to mode 4
constexpr uint32_t HWL_TILING_MIP_FLAG = 1u << 1;             // read by mip-level derivation
constexpr uint32_t HWL_TILING_ROW_SPLIT = 1u << 6;            // 8 pipes with a row code of 4-7

// Tiling configuration of one variant, 23 words in this order. Words the layout does not read are kept
// as the device set-up stores them.
struct HwlTilingConfig {
    uint32_t pipes;       // 1, 2, 4, 8
    uint32_t banks;       // 4, 8
    uint32_t groupBytes;  // pipe interleave: 256, 512
    uint32_t configFlags;
    uint32_t word4[4];
    uint32_t rowBytes;    // 1024 .. 8192
    uint32_t swapBytes;   // 128 .. 1024
    uint32_t splitBytes;  // 1024 .. 8192
    uint32_t word11;
    uint32_t chipFlags[3];
    uint32_t pairs[8];
};
static_assert(sizeof(HwlTilingConfig) == 23 * 4, "the tiling configuration is 23 words");

// Surface descriptor: a value record that users copy whole. Extents are in elements (pixels for the
// auxiliary kinds), sizes in bytes unless the name says bits.
struct HwlSurfaceDesc {
    uint64_t baseAddr;  // of the first remaining slice after hwlSurfaceStepOffset
    int32_t baseAlign;
    int32_t bitsPerElement;  // auxiliary kinds: bits of the entry of one 8x8-pixel block
    int32_t layoutKind;      // HwlLayoutKind
    int32_t pipes;
    int32_t banks;
    int32_t groupBytes;
    int32_t pitch;
    int32_t height;
    int32_t depth;
    int32_t samples;
    int32_t originX, originY, originSlice, originSample;
    int32_t padX, padY, padSlice, padSample;  // growth beyond what was asked
    int32_t pitchAlign;
    int32_t heightAlign;
    int32_t depthAlign;  // slices per tile
    int32_t samplesPerSplit;
    uint32_t flags;  // HWL_DESC_MACRO, HWL_DESC_ODD_TILE_PAD; bits 24-31 cleared after layout
    int32_t byteSwap;
    int32_t bankSwapWidth;  // elements between bank swaps; 0 = none
    int32_t preBytes;       // per micro tile, before the element data
    int32_t postBytes;      // per micro tile, after it
    int32_t sampleSplits;
    int32_t bankRotation;  // channel rotation per thickness-slice
    int32_t channel;       // pipe-and-bank index of the first macro tile
    int32_t remapOn;       // element-block remap: never switched on here
    int32_t remapSize[4];
    void* cpuAddr;  // mapped surface data, set by the copy entries
    int32_t macroWidth;
    int32_t macroHeight;
    int32_t usableWidth, usableHeight, usableDepth, usableSamples;
    int32_t macroTilesPerRow;
    int32_t macroTilesPerSlice;
    int32_t microTilesPerMacro;
    int32_t channels;  // pipes x banks
    int32_t microTileBits;
    int32_t splitTileBits;
    int32_t sliceElements;
    int32_t sliceBytes;
    uint64_t sizeBytes;
    int32_t sliceUnits;
};

constexpr uint32_t HWL_DESC_MACRO = 1u << 0;
constexpr uint32_t HWL_DESC_ODD_TILE_PAD = 1u << 2;

// The configuration of variant X and of variant Y, rewritten by each device set-up of the variant.
extern HwlTilingConfig hwlIxar3TilingConfig;
extern HwlTilingConfig hwlIxar12TilingConfig;
// Set only while mip-level derivation lays out a level: no odd-tile padding then.
extern uint32_t hwlMipDeriveSwitch;
// Both configurations back to the plain defaults, the switch off.
void hwlSurfaceLayoutReset();

// Defaults, then the chip code's changes (0-5).
void hwlDefaultTilingConfig(HwlTilingConfig* config, uint32_t chipCode);
// Codes of the chip's tiling configuration word; a value outside a code's range keeps the default.
void hwlSetTilingConfig(HwlTilingConfig* config, uint32_t pipeCode, uint32_t bankCode, uint32_t groupCode,
                        uint32_t rowCode, uint32_t swapCode, uint32_t splitCode);
void hwlSetTilingSizes(HwlTilingConfig* config, uint32_t rowCode, uint32_t swapCode, uint32_t splitCode);
// The six codes taken from the 16-bit word (bits 1-3, 4-5, 6-7, 8-10, 11-13, 14-15).
inline void hwlSetTilingConfigWord(HwlTilingConfig* config, uint32_t word) {
    hwlSetTilingConfig(config, word >> 1 & 7, word >> 4 & 3, word >> 6 & 3, word >> 8 & 7, word >> 11 & 7,
                       word >> 14 & 3);
}

// Bits of an element of a hardware colour format code; 0 for codes without one.
int32_t hwlFormatBitsPerElement(uint32_t colourFormat);

int32_t hwlLayoutKindOf(uint32_t tileMode, bool depth);
int32_t hwlBankRotation(const HwlTilingConfig* config, uint32_t tileMode);

void hwlSurfaceDescInit(HwlSurfaceDesc* desc);
void hwlSurfaceDescInitFromConfig(HwlSurfaceDesc* desc, const HwlTilingConfig* config);

// Lays `desc` out completely; returns the tile mode finally used after the fallbacks.
uint32_t hwlChooseTileMode(HwlSurfaceDesc* desc, const HwlTilingConfig* config, int32_t bitsPerElement,
                           int32_t width, int32_t height, int32_t depth, int32_t samples, uint32_t tileMode,
                           bool depthFlag);
// Recomputes alignment, padding and sizes from the inputs already in `desc`.
void hwlSurfaceComputeLayout(HwlSurfaceDesc* desc);

// `address` in 256-byte units.
void hwlSurfaceSetBase(HwlSurfaceDesc* desc, uint32_t address);
void hwlSurfaceSetSwizzle(HwlSurfaceDesc* desc, uint32_t bankSelector, uint32_t pipeSelector);
// Re-describes the slices after the first n as a surface of their own.
void hwlSurfaceStepOffset(HwlSurfaceDesc* desc, int32_t slices);
uint32_t hwlSurfaceTileMode(const HwlSurfaceDesc* desc);
inline int32_t hwlSurfacePitchOf(const HwlSurfaceDesc* desc) { return desc->pitch; }
inline int32_t hwlSurfaceHeightOf(const HwlSurfaceDesc* desc) { return desc->height; }
// Set one group and recompute the other as extent - origin - value; the extent sets usableSamples 1.
void hwlSurfaceSetPadding(HwlSurfaceDesc* desc, int32_t padY, int32_t padX, int32_t padSlice, int32_t padSample);
void hwlSurfaceSetExtent(HwlSurfaceDesc* desc, int32_t usableHeight, int32_t usableWidth, int32_t usableDepth);

// Planes of a depth/stencil surface of depth format 0-7; both return the tile mode used.
uint32_t hwlSetupDepthPlane(uint32_t depthFormat, HwlSurfaceDesc* desc, int32_t width, int32_t height,
                            int32_t samples, uint32_t tileMode, const HwlTilingConfig* config);
uint32_t hwlSetupStencilPlane(uint32_t depthFormat, HwlSurfaceDesc* desc, int32_t width, int32_t height,
                              int32_t samples, uint32_t tileMode, const HwlTilingConfig* config);

// Auxiliary block surfaces: pitch and height in pixels, one entry of bitsPerBlock per 8x8 block.
// variant +1 or -1: LAYOUT_AUX_WIDE; +2: LAYOUT_AUX_NIBBLE; -2: nibble with its height padded so that a
// slice fills whole pipe groups.
void hwlAuxSurfaceDescInit(int32_t variant, const HwlTilingConfig* config, HwlSurfaceDesc* desc,
                           int32_t bitsPerBlock, int32_t width, int32_t height, int32_t macroWidth,
                           int32_t macroHeight);
void hwlSplitSizeByPipes(int32_t count, const HwlTilingConfig* config, int32_t* outWidth, int32_t* outHeight,
                         int32_t divisor);
void hwlSetupNibbleMaskDesc(HwlSurfaceDesc* desc, const HwlTilingConfig* config, int32_t width, int32_t height);
// f0 and f1 each halve the bits per block (128, 64 or 32).
void hwlSetupWideMaskDesc(HwlSurfaceDesc* desc, const HwlTilingConfig* config, int32_t width, int32_t height,
                          bool presized, bool f0, bool f1);
void hwlSetupSampleMaskDesc(HwlSurfaceDesc* desc, const HwlTilingConfig* config, int32_t samples,
                            uint32_t tileMode, int32_t width, int32_t height);
