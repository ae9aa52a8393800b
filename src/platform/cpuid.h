// The processor's CPUID instruction, as the machine record shows it.
#ifndef KIV_PLATFORM_CPUID_H
#define KIV_PLATFORM_CPUID_H

#include <cstdint>

namespace plat {

struct CpuidResult {
    uint32_t eax, ebx, ecx, edx;
};

// Runs CPUID for a standard leaf (sub-leaf 0). The machine record may override the vendor string
// (leaf 0 EBX, EDX, ECX), the highest standard leaf (leaf 0 EAX) and the feature bits (leaf 1 EDX);
// everything else is what the processor answers.
CpuidResult Cpuid(uint32_t leaf);

}  // namespace plat

#endif
