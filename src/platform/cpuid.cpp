/*
 * Executes CPUID, then patches the answers for leaves 0 and 1 from the machine record.
 */
#include "platform/cpuid.h"

#include <cpuid.h>
#include <cstring>

#include "platform/machine.h"

namespace plat {

CpuidResult Cpuid(uint32_t leaf) {
    CpuidResult r{};
    __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
    const MachineCpu& cpu = GetMachine().cpu;
    if (leaf == 0) {
        // A vendor of any other length keeps the processor's own string; bytes 4-7 go to EDX, 8-11
        // to ECX.
        if (cpu.vendor.size() == 12) {
            const char* v = cpu.vendor.data();
            std::memcpy(&r.ebx, v, 4);
            std::memcpy(&r.edx, v + 4, 4);
            std::memcpy(&r.ecx, v + 8, 4);
        }
        if (cpu.overrideMaxLeaf) r.eax = cpu.maxLeaf;
    } else if (leaf == 1 && cpu.overrideFeatures) {
        r.edx = cpu.leaf1Edx;
    }
    return r;
}

}  // namespace plat
