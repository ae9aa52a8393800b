#include "sim/gpu/dispatch.h"

#include <cstddef>
#include <cstring>

#include "hwl/ixar/pm4.h"
#include "platform/machine.h"
#include "sim/engine.h"
#include "sim/gpu/shader_core.h"
#include "sim/gpu/texture_fetch.h"

namespace sim::gpu {

namespace {

// The compute program's start address, in 256-byte units, heads the program block of context
// registers.
constexpr uint32_t kRegComputeProgramStart = 0x220;
// Bit 15 of the thread-id set-up register chooses the packed ids that the program takes apart.
constexpr uint32_t kRegThreadIdSetup = 0x290;
constexpr uint32_t kPackedThreadIds = 1u << 15;
constexpr uint32_t kUnboundProgram = 0xDEADBEEF;
constexpr uint32_t kStageConstFirst = 256;
// The global buffer's address and size, both in 256-byte units.
constexpr uint32_t kRegGlobalBufferBase = 0x404;
constexpr uint32_t kRegGlobalBufferSize = 0x405;
constexpr uint32_t kStageConstEntries = 256;
// The scratch buffer's address and size, both in 256-byte units.
constexpr uint32_t kRegScratchBufferBase = 0x31A;
constexpr uint32_t kRegScratchBufferSize = 0x31B;

// Constant buffers of the compute stage: context registers 0x260 + slot hold the cache base and
// 0x60 + slot the size, both in 256-byte units.
constexpr uint32_t kRegConstBufferBase = 0x260;
constexpr uint32_t kRegConstBufferSize = 0x60;
constexpr uint32_t kConstBufferSlots = 16;
// Compute programs read boolean constant word 1.
constexpr uint32_t kStageBoolWord = 1;

struct ConstBuffers {
    SimContext* context;
};

bool ReadConstBuffer(void* user, uint32_t buffer, uint32_t index, uint32_t* out) {
    SimContext& c = *static_cast<ConstBuffers*>(user)->context;
    if (buffer >= kConstBufferSlots) return false;
    const uint32_t context = hwlRegCategoryTable[REG_CAT_CONTEXT].base;
    const uint32_t* base = c.regs.Find(context + kRegConstBufferBase + buffer);
    const uint32_t* size = c.regs.Find(context + kRegConstBufferSize + buffer);
    if (!base || !size || *base == 0 || (uint64_t{index} + 1) * 16 > uint64_t{*size} << 8) return false;
    const void* data = GpuSpan((uint64_t{*base} << 8) + 16ull * index, 16);
    if (!data) return false;
    std::memcpy(out, data, 16);
    return true;
}

// The compute stage's fetch resources start at resource 160 (so constant buffer n, fetch buffer
// 128 + n, is resource 288 + n); each is seven words from register 7 x its number.
constexpr uint32_t kComputeFetchResourceFirst = 160;
constexpr uint32_t kResourceWords = 7;

const uint32_t* ComputeResource(void* user, uint32_t resource) {
    SimContext& c = *static_cast<ConstBuffers*>(user)->context;
    return ContextRegisters(c, hwlRegCategoryTable[REG_CAT_RESOURCE].base + kResourceWords * (kComputeFetchResourceFirst + resource),
                            kResourceWords);
}

// The compute stage's samplers start at sampler 36; each is three words from register 3 x its number.
constexpr uint32_t kComputeSamplerFirst = 36;
constexpr uint32_t kSamplerWords = 3;

const uint32_t* ComputeSampler(void* user, uint32_t sampler) {
    SimContext& c = *static_cast<ConstBuffers*>(user)->context;
    return ContextRegisters(c, hwlRegCategoryTable[REG_CAT_SAMPLER].base + kSamplerWords * (kComputeSamplerFirst + sampler),
                            kSamplerWords);
}

}  // namespace

const uint32_t* ReadGpuCode(void* user, uint32_t offset, uint32_t dwords) {
    const GpuCode* g = static_cast<const GpuCode*>(user);
    return reinterpret_cast<const uint32_t*>(GpuSpan(g->start + 4ull * offset, 4ull * dwords));
}

bool WriteGpu(void*, uint64_t address, const void* data, uint32_t bytes) { return GpuWrite(address, data, bytes); }

bool ReadGpu(void*, uint64_t address, void* data, uint32_t bytes) {
    const void* span = GpuSpan(address, bytes);
    if (!span) return false;
    std::memcpy(data, span, bytes);
    return true;
}

const IsaFieldTable* FieldsForContext(const SimContext& c) {
    const SimDevice* device = FindDeviceRecord(c.device);
    const plat::Machine& m = plat::GetMachine();
    return device && device->machineIndex < m.adapters.size() ? FieldsForChipFamily(m.adapters[device->machineIndex].chipFamily)
                                                              : nullptr;
}

const uint32_t* ContextRegisters(SimContext& c, uint32_t first, uint32_t count) {
    const uint32_t* words = c.regs.Find(first);
    const uint32_t* last = c.regs.Find(first + count - 1);
    return words && last == words + count - 1 ? words : nullptr;
}

const IsaFieldTable* FieldsForChipFamily(uint32_t family) {
    switch (family) {
    case 70: case 71: case 72: case 75: return &ISA_FIELDS_GEN1A;
    case 81: case 82: return &ISA_FIELDS_GEN1B;
    default: return nullptr;
    }
}

namespace {
ThreadEndHook gThreadEndHook = nullptr;
void* gThreadEndUser = nullptr;
}  // namespace

void SetDispatchThreadEndHook(ThreadEndHook hook, void* user) {
    gThreadEndHook = hook;
    gThreadEndUser = user;
}

bool RunRecordedDispatch(SimContext& c, uint32_t threadsPerGroup, uint32_t groups, std::string* why) {
    const uint32_t* start = c.regs.Find(hwlRegCategoryTable[REG_CAT_CONTEXT].base + kRegComputeProgramStart);
    if (!start) {
        *why = "the context has no program registers";
        return false;
    }
    // GPU memory starts well above address 0, so 0 is the start register as the context began:
    // no program was ever bound, and the dispatch is only recorded.
    if (*start == 0) return true;
    if (*start == kUnboundProgram) {
        *why = "the compute program was never placed in GPU memory";
        return false;
    }
    const IsaFieldTable* fields = FieldsForContext(c);
    if (!fields) {
        *why = "the adapter has no unified shader units to run a compute program";
        return false;
    }
    // Compute programs read the vertex stage's half of the constant file.
    const uint32_t aluBase = hwlRegCategoryTable[REG_CAT_ALU_CONST].base + kStageConstFirst * 4;
    const uint32_t* consts = c.regs.Find(aluBase);
    const uint32_t* constsEnd = c.regs.Find(aluBase + kStageConstEntries * 4 - 1);
    if (!consts || constsEnd - consts != static_cast<ptrdiff_t>(kStageConstEntries * 4 - 1)) {
        *why = "the context has no constant file";
        return false;
    }
    ComputeDispatch d;
    d.proceed = GpuYield;
    ConstBuffers buffers{&c};
    d.constBuffer = ReadConstBuffer;
    d.constBufferUser = &buffers;
    d.resource = ComputeResource;
    d.resourceUser = &buffers;
    d.sampler = ComputeSampler;
    d.samplerUser = &buffers;
    d.tiling = LayerTilingConfig();
    d.read = ReadGpu;
    if (const uint32_t* bools = c.regs.Find(hwlRegCategoryTable[REG_CAT_BOOL_CONST].base + kStageBoolWord)) {
        d.boolConsts = *bools;
        d.boolConstsBound = true;
    }
    // Loop constants stay unbound: the compute stage's loop-constant setter writes nothing, so the
    // registers would hold 0 and skip every loop; a loop runs until its lanes leave it.
    GpuCode code{static_cast<uint64_t>(*start) << 8};
    d.fields = fields;
    d.code = ReadGpuCode;
    d.codeUser = &code;
    d.threadsPerGroup = threadsPerGroup;
    d.groups = groups;
    if (const uint32_t* setup = c.regs.Find(hwlRegCategoryTable[REG_CAT_CONTEXT].base + kRegThreadIdSetup))
        d.packedThreadIds = (*setup & kPackedThreadIds) != 0;
    d.constFile = consts;
    d.constEntries = kStageConstEntries;
    const uint32_t config = hwlRegCategoryTable[REG_CAT_CONFIG].base;
    const uint32_t* globalBase = c.regs.Find(config + kRegGlobalBufferBase);
    const uint32_t* globalSize = c.regs.Find(config + kRegGlobalBufferSize);
    if (globalBase && globalSize && *globalSize != 0) {
        d.globalBase = static_cast<uint64_t>(*globalBase) << 8;
        d.globalBytes = static_cast<uint64_t>(*globalSize) << 8;
        d.write = WriteGpu;
    }
    const uint32_t* scratchBase = c.regs.Find(config + kRegScratchBufferBase);
    const uint32_t* scratchSize = c.regs.Find(config + kRegScratchBufferSize);
    if (scratchBase && scratchSize && *scratchSize != 0) {
        d.scratch = {static_cast<uint64_t>(*scratchBase) << 8, static_cast<uint64_t>(*scratchSize) << 8};
        d.write = WriteGpu;
    }
    d.onThreadEnd = gThreadEndHook;
    d.hookUser = gThreadEndUser;
    return RunCompute(d, why);
}

}  // namespace sim::gpu
