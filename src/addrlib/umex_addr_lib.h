// Second-generation address library. A macro-tiled surface is described by its own tile information
// (bank count, bank width and height, macro-tile aspect, tile split) rather than by fixed per-mode
// tables; addresses interleave pipe, bank-interleave and bank bits above the group offset, and a
// surface may be spread over several partitions. Only modes 0-4, 7, 12 and 13 are offered.
#pragma once

#include <cstdint>

#include "addrlib/addr_lib.h"

class UMEXAddrLib final : public AddrLib {
public:
    UMEXAddrLib() : AddrLib(ADDR_ENGINE_UMEX) {}

    // Writes nothing but on success; the tile information used goes to out->tileInfoOut, which is required.
    AddrResult GetSurfaceLayout(const AddrSurfaceLayoutIn* in, AddrSurfaceLayoutOut* out) override;
    AddrResult AddressFromCoord(const AddrAddressFromCoordIn* in, AddrAddressFromCoordOut* out) override;
    AddrResult CoordFromAddress(const AddrCoordFromAddressIn* in, AddrCoordFromAddressOut* out) override;
    AddrResult SwizzleSliceBase(const AddrSliceSwizzleIn* in, uint32_t* out) override;
    AddrResult DecodeBaseSwizzle(const AddrSwizzleValueIn* in, AddrBankPipeOut* out) override;
    AddrResult EncodeBaseSwizzle(uint32_t bank, uint32_t pipe, uint32_t baseLow, uint32_t baseHigh,
                                 uint32_t* out) override;
    AddrResult GetSampleMaskLayout(const AddrSampleMaskLayoutIn* in, AddrSampleMaskLayoutOut* out) override;
    AddrResult SampleMaskAddressFromCoord(const AddrSampleMaskAddressIn* in, AddrAddressFromCoordOut* out) override;
    AddrResult SampleMaskCoordFromAddress(const AddrSampleMaskCoordIn* in, AddrSampleMaskCoordOut* out) override;
    uint32_t BankFromCoord(uint32_t tx, uint32_t ty) override;
    void ElementCoordFromOffset(uint32_t bitOffset, uint32_t bitsPerElement, uint32_t samples, uint32_t tileMode,
                                uint32_t elemBitOffset, uint32_t elemBits, uint32_t* x, uint32_t* y, uint32_t* z,
                                uint32_t* sample, uint32_t flag, uint32_t interleaved) override;
    uint32_t PipeFromCoord(uint32_t x, uint32_t y, uint32_t slice, uint32_t tileMode, uint32_t basePipe,
                           uint32_t pipeHashMode1) override;
    // Reads words 0 and 3; word 0 of 0 selects the default configuration.
    uint32_t InitConfig(const uint32_t config[4]) override;
};

// The second generation keeps its bank interleave and partition count in the words the first
// generation uses for the swap and split sizes.
inline uint32_t addrUmexInterleave(const AddrLib& lib) { return lib.swapBytes; }
inline uint32_t addrUmexPartitions(const AddrLib& lib) { return lib.splitBytes; }

// Modes 0-4, 7, 12 and 13.
bool addrUmexModeOffered(uint32_t mode);

// Bits of one sample-mask entry: per sample in bit planes (2 for 2 and 4 samples, 4 for 8), or of the
// whole element per pixel (8 or 32); 0 for any other sample count.
uint32_t addrUmexSampleMaskBits(uint32_t samples, bool wholeElements);

struct AddrUmexAlign {
    uint32_t baseAlign;
    uint32_t pitchAlign;
    uint32_t heightAlign;
};

// Lays out a surface (samples at least 1) into *out and *tileInfoOut from tileInfoIn (may be null).
// 0, with neither record written, for a mode not offered, a library whose configuration left pipes,
// group size, rows, interleave or partitions unset, zero element bits, element bits x samples beyond
// 0xFFFF, tile information that is invalid or whose bank share does not fit a DRAM row; else 1. The
// bank choice may set the library's bank count (when it was 0) on either outcome.
uint32_t addrUmexSurfaceLayout(AddrLib& lib, uint32_t mode, uint32_t bitsPerElement, uint32_t samples, uint32_t width,
                               uint32_t height, uint32_t slices, uint32_t mipLevel, uint32_t surfaceFlags,
                               const AddrTileInfo* tileInfoIn, bool partitioned, AddrSurfaceLayoutOut* out,
                               AddrTileInfo* tileInfoOut);

// Completes the tile information with the defaults; false when exactly one of bank width and bank
// height is given (such a record cannot be completed).
bool addrUmexFillTileInfo(AddrLib& lib, const AddrTileInfo* in, uint32_t bitsPerElement, uint32_t samples,
                          AddrTileInfo* out, uint32_t mode, uint32_t surfaceFlags, uint32_t width, uint32_t height,
                          bool partitioned);
// The default bank count: the library's for surfaces of at least 64 x 64, else the count wasting
// the least padding. Sets the library's bank count to 8 when it is 0.
uint32_t addrUmexChooseBanks(AddrLib& lib, uint32_t mode, uint32_t width, uint32_t height, uint32_t bitsPerElement,
                             uint32_t samples, uint32_t tileSplitBytes, bool partitioned);
uint32_t addrUmexValidTileInfo(const AddrLib& lib, uint32_t bitsPerElement, uint32_t mode, const AddrTileInfo& info);

void addrUmexPartitionAlign(const AddrLib& lib, uint32_t* pitchAlign, uint32_t* heightAlign);
void addrUmexLinearAlignments(const AddrLib& lib, uint32_t mode, uint32_t bitsPerElement, uint32_t samples,
                              bool partitioned, AddrUmexAlign* align);
void addrUmexMicroAlignments(const AddrLib& lib, uint32_t mode, uint32_t bitsPerElement, uint32_t samples,
                             bool partitioned, AddrUmexAlign* align);
// Raises bank height and aspect in *info as the group and interleave need, then shrinks the bank
// share to a DRAM row. 1 when the information is valid and the share fits; the alignments are
// written whenever the information is valid.
uint32_t addrUmexMacroAlignments(const AddrLib& lib, uint32_t mode, uint32_t bitsPerElement, uint32_t samples,
                                 AddrTileInfo* info, bool partitioned, AddrUmexAlign* align);
uint32_t addrUmexMipTileMode(const AddrLib& lib, uint32_t mode, uint32_t bitsPerElement, const AddrTileInfo& info,
                             uint32_t width, uint32_t height, uint32_t slices, uint32_t samples, uint32_t pitchAlign,
                             uint32_t heightAlign);
