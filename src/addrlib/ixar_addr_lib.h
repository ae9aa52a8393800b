// First-generation address library: configuration from the tiling word, surface layout, element
// addressing and base swizzles. The layout chooses the tile mode actually used (falling back from
// modes the surface is too small, too thin or too multisampled for), then pads pitch, height and
// slices to that mode's alignments. Addressing spreads the micro tiles of a macro tile over every
// pipe and bank through the pipe and bank hashes; CoordFromAddress inverts it.
#pragma once

#include <cstdint>

#include "addrlib/addr_lib.h"

class IXARAddrLib final : public AddrLib {
public:
    IXARAddrLib() : AddrLib(ADDR_ENGINE_IXAR) {}

    AddrResult GetSurfaceLayout(const AddrSurfaceLayoutIn* in, AddrSurfaceLayoutOut* out) override;
    AddrResult AddressFromCoord(const AddrAddressFromCoordIn* in, AddrAddressFromCoordOut* out) override;
    AddrResult CoordFromAddress(const AddrCoordFromAddressIn* in, AddrCoordFromAddressOut* out) override;
    AddrResult SwizzleSliceBase(const AddrSliceSwizzleIn* in, uint32_t* out) override;
    AddrResult DecodeBaseSwizzle(const AddrSwizzleValueIn* in, AddrBankPipeOut* out) override;
    AddrResult EncodeBaseSwizzle(uint32_t bank, uint32_t pipe, uint32_t baseLow, uint32_t baseHigh,
                                 uint32_t* out) override;
    AddrResult GetSampleMaskLayout(const AddrSampleMaskLayoutIn* in, AddrSampleMaskLayoutOut* out) override;
    // The first generation keeps no separate sample-mask addressing: both answer NOT_AVAILABLE untouched.
    AddrResult SampleMaskAddressFromCoord(const AddrSampleMaskAddressIn* in, AddrAddressFromCoordOut* out) override;
    AddrResult SampleMaskCoordFromAddress(const AddrSampleMaskCoordIn* in, AddrSampleMaskCoordOut* out) override;
    uint32_t BankFromCoord(uint32_t tx, uint32_t ty) override;
    void ElementCoordFromOffset(uint32_t bitOffset, uint32_t bitsPerElement, uint32_t samples, uint32_t tileMode,
                                uint32_t elemBitOffset, uint32_t elemBits, uint32_t* x, uint32_t* y, uint32_t* z,
                                uint32_t* sample, uint32_t flag, uint32_t interleaved) override;
    uint32_t PipeFromCoord(uint32_t x, uint32_t y, uint32_t slice, uint32_t tileMode, uint32_t basePipe,
                           uint32_t pipeHashMode1) override;
    // Reads only word 0, the tiling word; codes it does not know leave their field unchanged.
    uint32_t InitConfig(const uint32_t config[4]) override;
};

// One surface as the layout workers see it; samples is at least 1.
struct AddrIxarSurface {
    uint32_t tileMode;  // as requested, before the choice
    uint32_t bitsPerElement;
    uint32_t samples;
    uint32_t width;
    uint32_t height;
    uint32_t slices;
    uint32_t mipLevel;
    uint32_t surfaceFlags;
    uint32_t dimensions;  // dimension hint for the padding
};

struct AddrIxarMacroAlign {
    uint32_t pitchAlign;
    uint32_t heightAlign;  // also the macro-tile height
    uint32_t baseAlign;
    uint32_t macroWidth;
    uint32_t macroHeight;
};

// Lays out a surface from the mode choice on. Samples are taken as given (the caller maps 0 to 1).
// BAD_INPUT, with *out untouched, for a library whose tiling word left pipes, banks, group or split
// size unset, for zero element bits, for element bits x samples beyond 0xFFFF (the 32-bit formulas
// would wrap) and for a mode above 15.
AddrResult addrIxarSurfaceLayout(const AddrLib& lib, uint32_t tileMode, uint32_t bitsPerElement, uint32_t samples,
                                 uint32_t width, uint32_t height, uint32_t slices, uint32_t mipLevel,
                                 uint32_t surfaceFlags, AddrSurfaceLayoutOut* out);

uint32_t addrIxarChooseTileMode(const AddrLib& lib, uint32_t tileMode, uint32_t bitsPerElement, uint32_t mipLevel,
                                uint32_t width, uint32_t height, uint32_t slices, uint32_t samples, bool thinOnly);
uint32_t addrSampleSplits(const AddrLib& lib, uint32_t samples, uint32_t bitsPerElement, uint32_t tileMode);
void addrIxarMacroAlignments(const AddrLib& lib, uint32_t tileMode, uint32_t bitsPerElement, uint32_t samples,
                             AddrIxarMacroAlign* align);
uint32_t addrIxarBankSwapWidth(const AddrLib& lib, uint32_t tileMode, uint32_t bitsPerElement, uint32_t samples,
                               uint32_t width);

// The workers: each fills every word of *out but reserved3 and returns 1. mode is the mode in use.
uint32_t addrIxarLinearLayout(const AddrLib& lib, uint32_t mode, const AddrIxarSurface& s, AddrSurfaceLayoutOut* out);
uint32_t addrIxarMicroTiledLayout(const AddrLib& lib, uint32_t mode, const AddrIxarSurface& s,
                                  AddrSurfaceLayoutOut* out);
uint32_t addrIxarMacroTiledLayout(const AddrLib& lib, uint32_t mode, const AddrIxarSurface& s,
                                  AddrSurfaceLayoutOut* out);

// True when the tiling word gave pipes, banks, group and split sizes; every tiled formula divides by them.
inline bool addrIxarConfigured(const AddrLib& lib) {
    return lib.pipes != 0 && lib.banks != 0 && lib.groupBytes != 0 && lib.splitBytes != 0;
}

// Pipe and bank of the micro tile holding element (x, y); 0 for pipe or bank counts without a hash.
uint32_t addrIxarPipeHash(const AddrLib& lib, uint32_t x, uint32_t y);
uint32_t addrIxarBankHash(const AddrLib& lib, uint32_t x, uint32_t y);
inline uint32_t addrGray(uint32_t i) { return i ^ (i >> 1); }
