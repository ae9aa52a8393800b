// Fuzzes the simulated GPU's shader core with arbitrary machine code: the first byte picks the
// instruction-set variant and the threads of the one group; then come seven texture resource
// words and three sampler words that every resource and sampler number reads (so fetches reach
// the texture, level and filter decoding), and the rest is the program image. Texels come from a
// small block of host memory; reads outside it fail. A thread count that is a multiple of 4 runs as
// pixel quads (every third thread a helper), so that gradients and implicit-level samples run.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

#include "hwl/ixar/surface_layout.h"
#include "sim/gpu/shader_core.h"

namespace {

struct Bound {
    uint32_t resource[7];
    uint32_t sampler[3];
};

constexpr uint64_t kMemoryBase = 0x10000;
uint32_t gMemory[4096];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    static const IsaFieldTable* const kTables[3] = {&ISA_FIELDS_GEN1A, &ISA_FIELDS_GEN1B, &ISA_FIELDS_GEN2};
    std::vector<uint32_t> words((size - 1) / 4);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint32_t>(data[1 + 4 * i]) | static_cast<uint32_t>(data[2 + 4 * i]) << 8 |
                   static_cast<uint32_t>(data[3 + 4 * i]) << 16 | static_cast<uint32_t>(data[4 + 4 * i]) << 24;
    Bound bound{};
    size_t skip = 0;
    if (data[0] & 2) {  // with bound resources
        skip = words.size() < 10 ? words.size() : 10;
        // Fewer than four bytes after the first leave no word, and an empty vector has no data.
        if (skip) std::memcpy(&bound, words.data(), skip * 4);
    }
    sim::gpu::CodeImage image{words.data() + skip, static_cast<uint32_t>(words.size() - skip)};
    static uint32_t consts[16 * 4];
    static HwlTilingConfig tiling = [] {
        HwlTilingConfig t;
        hwlDefaultTilingConfig(&t, 5);
        return t;
    }();
    sim::gpu::ComputeDispatch d;
    d.fields = kTables[data[0] % 3];
    d.code = sim::gpu::CodeImage::Read;
    d.codeUser = &image;
    d.threadsPerGroup = 1 + (data[0] >> 2);
    d.groups = 1;
    d.constFile = consts;
    d.constEntries = 16;
    d.maxCfSteps = 1u << 12;
    static const uint8_t kHelpers[64] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0,
                                         0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0,
                                         1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    d.quads = d.threadsPerGroup % 4 == 0;
    if (d.quads) d.helper = kHelpers;
    if (data[0] & 2) {
        d.resource = [](void* user, uint32_t) -> const uint32_t* { return static_cast<Bound*>(user)->resource; };
        d.resourceUser = &bound;
        d.sampler = [](void* user, uint32_t) -> const uint32_t* { return static_cast<Bound*>(user)->sampler; };
        d.samplerUser = &bound;
        d.tiling = &tiling;
        d.read = [](void*, uint64_t at, void* out, uint32_t bytes) {
            if (at < kMemoryBase || at - kMemoryBase > sizeof gMemory || bytes > sizeof gMemory - (at - kMemoryBase)) return false;
            std::memcpy(out, reinterpret_cast<const uint8_t*>(gMemory) + (at - kMemoryBase), bytes);
            return true;
        };
    }
    std::string why;
    (void)sim::gpu::RunCompute(d, &why);
    return 0;
}
