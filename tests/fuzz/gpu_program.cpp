// Fuzzes the simulated GPU's shader core with arbitrary machine code: the first byte picks the
// instruction-set variant and the threads of the one group, the rest is the program image.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/gpu/shader_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    static const IsaFieldTable* const kTables[3] = {&ISA_FIELDS_GEN1A, &ISA_FIELDS_GEN1B, &ISA_FIELDS_GEN2};
    std::vector<uint32_t> words((size - 1) / 4);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint32_t>(data[1 + 4 * i]) | static_cast<uint32_t>(data[2 + 4 * i]) << 8 |
                   static_cast<uint32_t>(data[3 + 4 * i]) << 16 | static_cast<uint32_t>(data[4 + 4 * i]) << 24;
    sim::gpu::CodeImage image{words.data(), static_cast<uint32_t>(words.size())};
    static uint32_t consts[16 * 4];
    sim::gpu::ComputeDispatch d;
    d.fields = kTables[data[0] % 3];
    d.code = sim::gpu::CodeImage::Read;
    d.codeUser = &image;
    d.threadsPerGroup = 1 + (data[0] >> 2);
    d.groups = 1;
    d.constFile = consts;
    d.constEntries = 16;
    d.maxCfSteps = 1u << 12;
    std::string why;
    (void)sim::gpu::RunCompute(d, &why);
    return 0;
}
