// The surface address library: the object family, its creation and the process-wide library word.
// Objects are allocated and freed only through the callbacks in addrLibSlots, so `new` yields null
// when the alloc slot is empty or the allocation fails, and `delete` hands the memory back to the
// free slot. The hardware layer reaches the library through addrInitLibrary alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "addrlib/addr_types.h"

// Root of the family: routes every allocation of the family through the callback slots.
class AddrObject {
public:
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* memory) noexcept;
};

// Element and format object; its modes are kept for the chip class and read by nothing else.
class AddrElemLib : public AddrObject {
public:
    explicit AddrElemLib(uint32_t chipClass);
    virtual ~AddrElemLib() = default;

    // Null for an engine other than 6 or 8, or when the allocation fails. The caller owns the object.
    static AddrElemLib* Create(uint32_t engineId, uint32_t chipClass);

    uint32_t elemMode0 = 0;
    uint32_t elemMode1 = 0;
};

// The abstract library: every operation is a slot of both generations; result codes are AddrResult.
// An operation a generation does not offer answers ADDR_RESULT_NOT_AVAILABLE and writes nothing.
class AddrLib : public AddrObject {
public:
    virtual ~AddrLib();  // also destroys elemLib
    virtual AddrResult GetSurfaceLayout(const AddrSurfaceLayoutIn* in, AddrSurfaceLayoutOut* out) = 0;
    virtual AddrResult AddressFromCoord(const AddrAddressFromCoordIn* in, AddrAddressFromCoordOut* out) = 0;
    virtual AddrResult CoordFromAddress(const AddrCoordFromAddressIn* in, AddrCoordFromAddressOut* out) = 0;
    virtual AddrResult SwizzleSliceBase(const AddrSliceSwizzleIn* in, uint32_t* out) = 0;
    virtual AddrResult DecodeBaseSwizzle(const AddrSwizzleValueIn* in, AddrBankPipeOut* out) = 0;
    virtual AddrResult EncodeBaseSwizzle(uint32_t bank, uint32_t pipe, uint32_t baseLow, uint32_t baseHigh,
                                         uint32_t* out) = 0;
    virtual AddrResult GetSampleMaskLayout(const AddrSampleMaskLayoutIn* in, AddrSampleMaskLayoutOut* out) = 0;
    virtual AddrResult SampleMaskAddressFromCoord(const AddrSampleMaskAddressIn* in,
                                                  AddrAddressFromCoordOut* out) = 0;
    virtual AddrResult SampleMaskCoordFromAddress(const AddrSampleMaskCoordIn* in,
                                                  AddrSampleMaskCoordOut* out) = 0;
    virtual uint32_t BankFromCoord(uint32_t tx, uint32_t ty) = 0;
    virtual void ElementCoordFromOffset(uint32_t bitOffset, uint32_t bitsPerElement, uint32_t samples,
                                        uint32_t tileMode, uint32_t elemBitOffset, uint32_t elemBits,
                                        uint32_t* x, uint32_t* y, uint32_t* z, uint32_t* sample,
                                        uint32_t flag, uint32_t interleaved) = 0;
    virtual uint32_t PipeFromCoord(uint32_t x, uint32_t y, uint32_t slice, uint32_t tileMode,
                                   uint32_t basePipe, uint32_t pipeHashMode1) = 0;
    // Decodes the hardware configuration words into the fields below; answers nonzero.
    virtual uint32_t InitConfig(const uint32_t config[4]) = 0;

    // Chip class 0-3 from the chip family; class 1 also relaxes the slice padding.
    void SetChipFamily(uint32_t chipFamily);

    AddrElemLib* elemLib = nullptr;  // owned
    uint32_t engineId = 0;
    uint32_t chipClass = 0;
    uint32_t chipRevision = 0;
    uint32_t flags = 0;  // ADDR_LIB_*
    uint32_t pipes = 0;
    uint32_t banks = 0;
    uint32_t groupBytes = 0;  // bytes of one pipe interleave
    uint32_t rowBytes = 0;    // DRAM row
    // Partition tiling of the second generation.
    uint32_t partitionTileWidth = 0;
    uint32_t partitionTileHeight = 0;
    uint32_t partitionColumns = 0;
    uint32_t partitionRows = 0;
    // First generation: bank swap size in bytes. Second generation: the bank interleave count.
    uint32_t swapBytes = 0;
    // First generation: largest micro tile (all samples) kept in one piece. Second: the partition count.
    uint32_t splitBytes = 0;
    // Further second-generation configuration.
    uint32_t pipeHashMode = 0;
    uint32_t pipeHashTile = 0;
    uint32_t partitionTileSize = 0;

protected:
    explicit AddrLib(uint32_t engine) : engineId(engine) {}
};

// Builds the library for the record's engine (6 first generation, 8 second, any other none).
// Null when the engine is unknown or an allocation fails; nothing is then left allocated.
// The caller owns the result and destroys it with `delete`.
AddrLib* addrCreateLib(const AddrCreateInput* in);

// Process-wide slots: the callbacks every object of the family uses, and the library of the last
// device set-up. Written by addrInitLibrary; tests may set the callbacks directly.
struct AddrLibSlots {
    AddrAllocFunc allocFunc;
    AddrFreeFunc freeFunc;
    AddrDebugPrintFunc debugPrintFunc;
    AddrLib* library;
};
extern AddrLibSlots addrLibSlots;

// The runtime's callbacks: the C heap.
void* addrAllocCallback(const AddrAllocRequest* request);
uint32_t addrFreeCallback(void* memory);

// Creates the first-generation library for the chip family and keeps it in addrLibSlots.library,
// destroying the library a previous set-up left there. 1 on success, 0 on failure (the word is then null).
uint32_t addrInitLibrary(uint32_t chipFamily, uint32_t createFlags, uint32_t config0, uint32_t config1,
                         uint32_t config2, uint32_t config3);

// Destroys the kept library and clears every slot.
void addrResetLibrary();
