// Second-generation address library. Its layout, addressing and configuration decode are not offered
// yet: every operation answers NOT_AVAILABLE (or 0) and the configuration stays zero.
#pragma once

#include <cstdint>

#include "addrlib/addr_lib.h"

class UMEXAddrLib final : public AddrLib {
public:
    UMEXAddrLib() : AddrLib(ADDR_ENGINE_UMEX) {}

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
    uint32_t InitConfig(const uint32_t config[4]) override;
};
