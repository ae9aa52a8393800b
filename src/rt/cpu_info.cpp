/*
 * Fills rtCpuInfo from CPUID, looking for SSE2 only on the two vendors it recognises.
 */
#include "kmd/cpu_info.h"

#include <cstring>

#include "platform/cpuid.h"

CpuInfo rtCpuInfo;

void rtIdentifyCpu() {
    rtCpuInfo = CpuInfo{};
    const plat::CpuidResult leaf0 = plat::Cpuid(0);
    char vendor[12];
    // CPUID spells the vendor name across EBX, EDX and ECX, in that order.
    std::memcpy(vendor, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    if (std::memcmp(vendor, "AuthenticVYN", 12) == 0) rtCpuInfo.vendorCode = CPU_VENDOR_VYN;
    else if (std::memcmp(vendor, "GenuineIntel", 12) == 0) rtCpuInfo.vendorCode = CPU_VENDOR_INTEL;
    if (leaf0.eax == 0 || rtCpuInfo.vendorCode == CPU_VENDOR_OTHER) return;
    if (plat::Cpuid(1).edx & (1u << 26)) rtCpuInfo.featureFlags |= CPU_FEATURE_SSE2;
}
