// What the runtime knows of the processor: its vendor and whether it has SSE2. Filled by the runtime
// layer when the library is attached; kept here because the graphics-service layer reads it too.
#ifndef KIV_KMD_CPU_INFO_H
#define KIV_KMD_CPU_INFO_H

#include <cstdint>

enum CpuVendor : uint32_t {
    CPU_VENDOR_OTHER = 0,
    CPU_VENDOR_VYN = 1,    // "AuthenticVYN"
    CPU_VENDOR_INTEL = 2,  // "GenuineIntel"
};

constexpr uint32_t CPU_FEATURE_SSE2 = 0x4;

struct CpuInfo {
    uint32_t vendorCode;
    uint32_t featureFlags;
};

// Filled once when the library is attached to the process; read-only afterwards.
extern CpuInfo rtCpuInfo;

// Probes the processor. A vendor other than the two known ones is treated as lacking SSE2.
void rtIdentifyCpu();

#endif
