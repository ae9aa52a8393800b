// Records, result codes and flag bits of the surface address library.
// Every operation takes a record of 32-bit words in and a record out; 64-bit addresses and sizes are
// kept as one 64-bit field whose two words lie low first, as on the little-endian 32-bit target.
#pragma once

#include <cstddef>
#include <cstdint>

enum AddrResult : uint32_t {
    ADDR_RESULT_SUCCESS = 0,
    ADDR_RESULT_BAD_INPUT = 3,
    ADDR_RESULT_NOT_AVAILABLE = 5,
};

// Engine ids of the two library generations.
enum : uint32_t {
    ADDR_ENGINE_IXAR = 6,
    ADDR_ENGINE_UMEX = 8,
};

// Library flag bits (AddrLib::flags).
enum : uint32_t {
    ADDR_LIB_FORCE_LINEAR = 0x01,
    ADDR_LIB_BANK_X6 = 0x02,
    ADDR_LIB_MSAA_MACRO = 0x04,
    ADDR_LIB_RELAX_SLICE_PAD = 0x08,
    ADDR_LIB_CONFIGURED = 0x40,  // set by the first-generation decode; nothing reads it
};

// Create-flag bits (AddrCreateInput::createFlags); the others have no effect.
enum : uint32_t {
    ADDR_CREATE_FORCE_LINEAR = 0x01,
    ADDR_CREATE_RELAX_SLICE_PAD = 0x02,
};

// Surface flag bits (AddrSurfaceLayoutIn::surfaceFlags).
enum : uint32_t {
    ADDR_SURF_THIN_ONLY = 0x02,
    ADDR_SURF_FIXED_SLICES = 0x08,
    ADDR_SURF_KEEP_MODE = 0x20,
    ADDR_SURF_FORCE_SLICE_PAD = 0x40,
    ADDR_SURF_TRIPLE_PITCH = 0x80,
};

// Memory callbacks: every object of the family is allocated and freed through them.
struct AddrAllocRequest {
    uint32_t allocFlags;  // always 0
    uint32_t size;
};
using AddrAllocFunc = void* (*)(const AddrAllocRequest* request);
using AddrFreeFunc = uint32_t (*)(void* memory);
using AddrDebugPrintFunc = void (*)(const char* text);  // never called

struct AddrCreateInput {
    uint32_t engineId;
    uint32_t chipFamily;
    uint32_t chipRevision;
    AddrAllocFunc allocFunc;
    AddrFreeFunc freeFunc;
    AddrDebugPrintFunc debugPrintFunc;
    uint32_t createFlags;
    uint32_t config[4];  // hardware configuration words; word 0 is the tiling word
};

// How a second-generation macro-tiled surface spreads over banks; a zero word asks the layout for
// its default.
struct AddrTileInfo {
    uint32_t banks;           // 2, 4, 8, 16
    uint32_t bankWidth;       // micro-tile columns of one bank per pipe: 1, 2, 4, 8
    uint32_t bankHeight;      // micro-tile rows of one bank: 1, 2, 4, 8
    uint32_t macroAspect;     // 1, 2, 4, 8
    uint32_t tileSplitBytes;  // largest piece of one micro tile kept together
};

struct AddrSurfaceLayoutIn {
    uint32_t tileMode;
    uint32_t reserved1;
    uint32_t bitsPerElement;
    uint32_t samples;  // 0 means 1
    uint32_t width;
    uint32_t height;
    uint32_t slices;
    uint32_t reserved7;
    uint32_t mipLevel;
    uint32_t surfaceFlags;
    // Read by the second generation only.
    uint32_t partitioned;           // nonzero: pad the alignments to whole partition tiles
    const AddrTileInfo* tileInfo;   // may be null: every field chosen by the layout
};

struct AddrSurfaceLayoutOut {
    uint32_t pitch;  // elements
    uint32_t paddedHeight;
    uint32_t paddedSlices;
    uint32_t reserved3;  // not written
    uint64_t sizeBytes;
    uint32_t tileModeUsed;
    uint32_t baseAlign;   // bytes
    uint32_t pitchAlign;  // elements
    uint32_t heightAlign;
    uint32_t sliceAlign;
    // Second generation only: the tile information used, into a record the caller supplies.
    uint32_t reserved11[5];
    AddrTileInfo* tileInfoOut;
};

static_assert(offsetof(AddrSurfaceLayoutIn, partitioned) == 40, "the first generation reads ten words");
static_assert(offsetof(AddrSurfaceLayoutOut, tileInfoOut) == 64, "tile information out is word 16");
static_assert(offsetof(AddrSurfaceLayoutOut, sizeBytes) == 16, "size is words 4 and 5");
static_assert(offsetof(AddrSurfaceLayoutOut, sliceAlign) == 40, "slice alignment is word 10");

struct AddrAddressFromCoordIn {
    uint32_t x;
    uint32_t y;
    uint32_t slice;
    uint32_t sample;
    uint32_t bitsPerElement;
    uint32_t pitch;   // elements
    uint32_t height;  // rows
    uint32_t reserved7;
    uint32_t samples;  // 0 means 1
    uint32_t tileMode;
    // First generation: nonzero selects the interleaved micro-tile order. Second generation: nonzero
    // keeps the samples of an element together, 0 gives each sample its own plane of the micro tile.
    uint32_t interleaved;
    uint32_t elemBitOffset;  // first generation only
    uint32_t elemBits;       // first generation only
    uint32_t pipeSwizzle;
    uint32_t bankSwizzle;
    // Second generation only.
    uint32_t partitioned;
    uint32_t elementOrder;   // nonzero: element-size micro-tile order; 0: interleaved order
    uint32_t pipeHashMode1;  // nonzero: the 8-pipe hash of mode 1 whatever the library's mode
    const AddrTileInfo* tileInfo;  // required
};

struct AddrAddressFromCoordOut {
    uint64_t address;  // bytes
    uint32_t bitPosition;  // 0-7
};

struct AddrCoordFromAddressIn {
    uint64_t address;
    uint32_t bitPosition;
    uint32_t bitsPerElement;
    uint32_t pitch;
    uint32_t height;
    uint32_t samples;  // 0 means 1
    uint32_t tileMode;
    uint32_t interleaved;
    uint32_t elemBitOffset;
    uint32_t elemBits;
    uint32_t pipeSwizzle;
    uint32_t bankSwizzle;
    // Second generation only, as for AddrAddressFromCoordIn.
    uint32_t partitioned;
    uint32_t elementOrder;
    uint32_t pipeHashMode1;
    const AddrTileInfo* tileInfo;
};

struct AddrCoordFromAddressOut {
    uint32_t x;
    uint32_t y;
    uint32_t slice;
    uint32_t sample;
};

static_assert(offsetof(AddrAddressFromCoordIn, partitioned) == 60, "the first generation reads fifteen words");
static_assert(offsetof(AddrAddressFromCoordIn, tileInfo) == 72, "tile information is word 18");
static_assert(offsetof(AddrCoordFromAddressIn, tileInfo) == 64, "tile information is word 16");
static_assert(offsetof(AddrAddressFromCoordOut, bitPosition) == 8, "bit position follows the two address words");
static_assert(offsetof(AddrCoordFromAddressIn, bitPosition) == 8, "bit position follows the two address words");
static_assert(offsetof(AddrCoordFromAddressIn, bankSwizzle) == 48, "bank swizzle is word 12");

struct AddrSliceSwizzleIn {
    uint32_t tileMode;
    uint32_t baseSwizzle;  // bank x pipes + pipe
    uint32_t slice;
    uint32_t reserved3;
    uint64_t baseAddress;
    const AddrTileInfo* tileInfo;  // second generation only: required
};

struct AddrSwizzleValueIn {
    uint32_t swizzleValue;  // a base address in 256-byte units carrying a swizzle
    uint32_t banks;         // second generation only: the bank count to decode with
};

struct AddrBankPipeOut {
    uint32_t bank;
    uint32_t pipe;
};

struct AddrSampleMaskLayoutIn {
    uint32_t tileMode;
    uint32_t width;
    uint32_t height;
    uint32_t slices;
    uint32_t samples;
    // Second generation only.
    const AddrTileInfo* tileInfo;  // may be null
    uint32_t wholeElements;        // nonzero: one 8- or 32-bit element per pixel instead of bit planes
};

struct AddrSampleMaskLayoutOut {
    uint32_t pitch;
    uint32_t paddedHeight;
    uint32_t paddedSlices;
    uint32_t reserved3;  // not written
    uint64_t sizeBytes;
    uint32_t baseAlign;
    uint32_t pitchAlign;
    uint32_t heightAlign;
    uint32_t bitsPerSample;
    AddrTileInfo* tileInfoOut;  // second generation only: required
};

static_assert(offsetof(AddrSliceSwizzleIn, baseAddress) == 16, "base address is words 4 and 5");
static_assert(offsetof(AddrSampleMaskLayoutOut, bitsPerSample) == 36, "bits per sample is word 9");

// Sample-mask addressing, offered by the second generation only.
struct AddrSampleMaskAddressIn {
    uint32_t x;
    uint32_t y;
    uint32_t slice;
    uint32_t plane;
    uint32_t sample;
    uint32_t pitch;
    uint32_t height;
    uint32_t samples;
    uint32_t tileMode;
    uint32_t pipeSwizzle;
    uint32_t bankSwizzle;
    const AddrTileInfo* tileInfo;  // required
    uint32_t wholeElements;
};

struct AddrSampleMaskCoordIn {
    uint64_t address;
    uint32_t bitPosition;
    uint32_t pitch;
    uint32_t height;
    uint32_t samples;
    uint32_t tileMode;
    uint32_t pipeSwizzle;
    uint32_t bankSwizzle;
    const AddrTileInfo* tileInfo;  // required
    uint32_t wholeElements;
};

struct AddrSampleMaskCoordOut {
    uint32_t x;
    uint32_t y;
    uint32_t slice;
    uint32_t plane;
    uint32_t sample;
};

static_assert(offsetof(AddrSampleMaskAddressIn, wholeElements) == 48, "whole elements is word 12");
static_assert(offsetof(AddrSampleMaskCoordIn, wholeElements) == 40, "whole elements is word 10");
