// Second-generation address library: only creation is offered yet; every operation refuses.
#include "addrlib/umex_addr_lib.h"

uint32_t UMEXAddrLib::InitConfig(const uint32_t*) { return 1; }

AddrResult UMEXAddrLib::GetSurfaceLayout(const AddrSurfaceLayoutIn*, AddrSurfaceLayoutOut*) {
    return ADDR_RESULT_NOT_AVAILABLE;
}
AddrResult UMEXAddrLib::AddressFromCoord(const AddrAddressFromCoordIn*, AddrAddressFromCoordOut*) {
    return ADDR_RESULT_NOT_AVAILABLE;
}
AddrResult UMEXAddrLib::CoordFromAddress(const AddrCoordFromAddressIn*, AddrCoordFromAddressOut*) {
    return ADDR_RESULT_NOT_AVAILABLE;
}
AddrResult UMEXAddrLib::SwizzleSliceBase(const AddrSliceSwizzleIn*, uint32_t*) { return ADDR_RESULT_NOT_AVAILABLE; }
AddrResult UMEXAddrLib::DecodeBaseSwizzle(const AddrSwizzleValueIn*, AddrBankPipeOut*) {
    return ADDR_RESULT_NOT_AVAILABLE;
}
AddrResult UMEXAddrLib::EncodeBaseSwizzle(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) {
    return ADDR_RESULT_NOT_AVAILABLE;
}
AddrResult UMEXAddrLib::GetSampleMaskLayout(const AddrSampleMaskLayoutIn*, AddrSampleMaskLayoutOut*) {
    return ADDR_RESULT_NOT_AVAILABLE;
}
AddrResult UMEXAddrLib::SampleMaskAddressFromCoord(const AddrSampleMaskAddressIn*, AddrAddressFromCoordOut*) {
    return ADDR_RESULT_NOT_AVAILABLE;
}
AddrResult UMEXAddrLib::SampleMaskCoordFromAddress(const AddrSampleMaskCoordIn*, AddrSampleMaskCoordOut*) {
    return ADDR_RESULT_NOT_AVAILABLE;
}
uint32_t UMEXAddrLib::BankFromCoord(uint32_t, uint32_t) { return 0; }
void UMEXAddrLib::ElementCoordFromOffset(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*,
                                         uint32_t*, uint32_t*, uint32_t*, uint32_t, uint32_t) {}
uint32_t UMEXAddrLib::PipeFromCoord(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
