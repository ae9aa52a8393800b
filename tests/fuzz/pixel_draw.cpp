// Fuzzes the simulated GPU's pixel draws through the command processor: the input gives the depth
// and stencil state, the rasteriser and colour words, the depth target, the primitive, how its
// vertices are numbered (directly, by indices in memory, from the index base, in the packet) and
// the vertices themselves. Whatever it holds, the draw must run or be refused without reading or
// writing outside what it was given. Programs, targets and the scissor (16 x 16) stay fixed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hwl/cmd_buf.h"
#include "hwl/ixar/ixar_cmd_buf.h"
#include "hwl/ixar/pm4.h"
#include "kmd/kmt_entries.h"
#include "kmd/os_adapter.h"
#include "kmd/os_allocation.h"
#include "kmd/os_context.h"
#include "kmd/os_table.h"
#include "platform/machine.h"
#include "platform/module.h"
#include "sim/driver.h"
#include "tests/sim/gpu_program.h"

namespace {

// Twelve vertices bound the draw count, and 64 index bytes are sixteen 32-bit words, the unit in
// which indices are copied into a packet.
constexpr uint32_t kVertices = 12, kIndexBytes = 64;

// Filled by a raw copy of the fuzz input, so the field order is the input format: moving or
// inserting a field changes what every saved input means. It must stay trivially copyable.
struct Input {
    uint32_t control, frontStencil, backStencil, depthInfo, depthSize, rasteriser, alpha, colourControl;
    uint32_t primitive, count, draw, baseVertex, programs;
    float vertex[kVertices][5];  // x, y, z, w, colour
    uint8_t indices[kIndexBytes];
};

// Patches one export instruction in a finished image. `word` counts 64-bit instructions, hence the
// doubling to reach its first 32-bit word. Type 0 with base 61 is the depth export, where z and w
// take select 7 in place of components 2 and 3.
void SetExport(std::vector<uint32_t>& image, uint32_t word, uint32_t type, uint32_t base, uint32_t selY) {
    uint32_t* w = &image[word * 2];
    ISA_FIELDS_GEN1B.SetExportType(w, type);
    ISA_FIELDS_GEN1B.SetExportArrayBase(w, base);
    ISA_FIELDS_GEN1B.SetExportSelX(w, 0);
    ISA_FIELDS_GEN1B.SetExportSelY(w, selY);
    ISA_FIELDS_GEN1B.SetExportSelZ(w, type == 0 && base == 61 ? 7 : 2);
    ISA_FIELDS_GEN1B.SetExportSelW(w, type == 0 && base == 61 ? 7 : 3);
}

// Vertex n: position and parameter 0 from element n of vertex buffer 0 (32 bytes an element).
std::vector<uint32_t> VertexProgram() {
    // Export returns the position of its instruction, kept here because the fields can be patched
    // only once Image has produced the words.
    gputest::Program p(ISA_FIELDS_GEN1B);
    p.FetchClause(2, {p.VFetch(1, 0, 0, 0, 0), p.VFetch(2, 0, 0, 0, 16)});
    const uint32_t position = p.Export(39, 1), parameter = p.Export(40, 2);
    p.EndOfProgram();
    std::vector<uint32_t> image = p.Image();
    SetExport(image, position, 1, 60, 1);
    SetExport(image, parameter, 2, 0, 1);
    return image;
}

// Colour target 0 takes input 0; with `depth` the same register's x is exported as the depth.
std::vector<uint32_t> PixelProgram(bool depth) {
    gputest::Program p(ISA_FIELDS_GEN1B);
    const uint32_t colour = p.Export(depth ? 39 : 40, 0);
    const uint32_t z = depth ? p.Export(40, 0) : 0;
    p.EndOfProgram();
    std::vector<uint32_t> image = p.Image();
    SetExport(image, colour, 0, 0, 1);
    if (depth) SetExport(image, z, 0, 61, 7);
    return image;
}

// Put advances the write pointer without checking for room, so the stream must first be bound to a
// context's storage and everything put must fit there.
struct Stream {
    HwlCmdBuf buf{};
    void Put(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) *buf.write++ = w;
    }
    // The register offset counts as a body word, hence the extra one: two values give a header for
    // three words.
    void Context(uint32_t reg, std::initializer_list<uint32_t> values) {
        Put({pm4Type3Header(PM4_SET_CONTEXT_REG, static_cast<uint32_t>(values.size()) + 1), reg});
        for (uint32_t v : values) Put({v});
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{};
    // An input shorter than the struct leaves the remaining fields zero, and bytes beyond it are
    // ignored.
    std::memcpy(&in, data, size < sizeof in ? size : sizeof in);

    plat::Machine m;
    m.realSleep = false;
    plat::SetMachine(m);
    plat::ResetModules();
    osResetKmtEntries();
    osClearFunctionTable();
    sim::Reset();
    osInit();
    // This switch outlives the call, so it is turned off again in the teardown.
    sim::RunDraws(true);
    uint32_t chipType = 0;
    GslAdapterInfo gsl{};
    OsAdapterInfo info{};
    OsContext* adapter = osOpenAdapter(nullptr, &chipType, &gsl, &info);
    if (!adapter) __builtin_trap();
    void* storage = nullptr;
    uint32_t storageSize = 0, room = 0;
    HwlReloc* relocs = nullptr;
    OsContext* ctx = osCreateContext(adapter, &storage, &storageSize, &relocs, &room, 0);
    if (!ctx) __builtin_trap();
    std::vector<OsAllocation*> allocations;
    // Makes an allocation, zeroes all of it, copies the contents in and returns its GPU address.
    // Zeroing keeps bytes of an earlier input from influencing this one.
    auto allocate = [&](uint32_t bytes, const void* contents, uint32_t length) {
        const uint32_t domain = 1;
        OsAllocation* a = osCreateAllocation(adapter, &domain, 1, bytes, 0, 256, 0, 0, nullptr, 0, 0);
        if (!a) __builtin_trap();
        allocations.push_back(a);
        const sim::AllocationView v = sim::FindAllocation(a->handle);
        std::memset(v.cpuAddress, 0, bytes);
        if (contents) std::memcpy(v.cpuAddress, contents, length);
        return v.gpuAddress;
    };
    // Bit 0 of `programs` picks the pixel program that also exports depth; bit 1 goes into context
    // register 0x2A5 below.
    const std::vector<uint32_t> vs = VertexProgram(), ps = PixelProgram(in.programs & 1);
    const uint64_t vsAt = allocate(4096, vs.data(), static_cast<uint32_t>(vs.size() * 4));
    const uint64_t psAt = allocate(4096, ps.data(), static_cast<uint32_t>(ps.size() * 4));
    float elements[kVertices][8] = {};
    // Five floats go into a slot of eight: the position fills bytes 0 to 15 and the colour lands
    // at byte 16, where the second fetch reads. The other three floats stay zero.
    for (uint32_t i = 0; i < kVertices; ++i) std::memcpy(elements[i], in.vertex[i], sizeof in.vertex[i]);
    const uint64_t vertexAt = allocate(4096, elements, sizeof elements);
    const uint64_t indexAt = allocate(4096, in.indices, kIndexBytes);
    const uint64_t colourAt = allocate(4096, nullptr, 0);
    // Depth targets up to 64 x 64 of 64-bit elements.
    const uint64_t depthAt = allocate(64 * 64 * 8, nullptr, 0);

    Stream s;
    hwlCmdBufBind(&s.buf, storage, storageSize, relocs, room);
    // Addresses are written in units of 256 bytes, so an allocation that was not 256-byte aligned
    // would lose its low bits here.
    s.Context(0x216, {static_cast<uint32_t>(vsAt >> 8)});
    s.Context(0x210, {static_cast<uint32_t>(psAt >> 8)});
    // The stride of 32 in the third word must match the size of one row of `elements`.
    s.Put({pm4Type3Header(PM4_SET_RESOURCE, 8), 7 * 160, static_cast<uint32_t>(vertexAt), 4096,
           static_cast<uint32_t>(vertexAt >> 32) | 32u << 8 | 35u << 20, 0, 0, 0, 0xC0000000u});
    s.Context(0x10F, {0x3F800000u, 0, 0x3F800000u, 0, 0x3F000000u, 0x3F000000u});
    s.Context(0x90, {0, 16 | 16u << 16});
    s.Context(0x10, {static_cast<uint32_t>(colourAt >> 8)});
    s.Context(0x18, {1u << 10 | 1u});  // 16 x 8, linear
    s.Context(0x28, {14u << 2});
    s.Context(0x8F, {0xF});
    s.Context(0x191, {1u << 8});
    s.Context(0x185, {0});
    s.Context(0x280, {16u << 16 | 16u});
    // The mask limits the first field to 7 and the second to 63. Read as for the colour target
    // above, that is at most (7 + 1) * 8 = 64 across and (63 + 1) * 64 = 4096 elements, which fits
    // the depth allocation.
    s.Context(0x0, {in.depthSize & (0x7u | 0x3Fu << 10)});
    s.Context(0x3, {static_cast<uint32_t>(depthAt >> 8), in.depthInfo});
    s.Context(0x200, {in.control});
    s.Context(0x10C, {in.frontStencil, in.backStencil});
    s.Context(0x205, {in.rasteriser});
    s.Context(0x104, {in.alpha});
    s.Context(0x202, {in.colourControl});
    s.Context(0x2A5, {in.programs >> 1 & 1});
    // The base vertex is passed unmasked, so vertex numbers far beyond the buffer are reached on
    // purpose.
    s.Put({pm4Type3Header(PM4_SET_CTL_CONST, 2), 0, in.baseVertex});
    // `draw` is split by bits: 0 and 1 choose the draw packet, 4 and 5 the index type, and those
    // from 8 up the index offset or the number of words in the packet.
    s.Put({pm4Type3Header(PM4_INDEX_TYPE, 1), in.draw >> 4 & 3});
    static const uint32_t kPrimitives[4] = {0x1, 0x4, 0x11, 0x6};
    s.Put({pm4Type3Header(PM4_SET_CONFIG_REG, 2), 0x256, kPrimitives[in.primitive & 3]});
    // Gives 0 to 12, so an empty draw is covered too: 12 stays 12 and 13 becomes 0.
    const uint32_t count = in.count % (kVertices + 1);
    const uint32_t lo = static_cast<uint32_t>(indexAt), hi = static_cast<uint32_t>(indexAt >> 32);
    switch (in.draw & 3) {
    case 0: s.Put({pm4Type3Header(PM4_DRAW_INDEX_AUTO, 2), count, 2}); break;
    // The offset of 0 to 255 is in bytes, so indices may start misaligned or beyond the 64
    // supplied bytes, in the zeroed rest of the allocation.
    case 1: s.Put({pm4Type3Header(PM4_DRAW_INDEX, 4), lo + (in.draw >> 8 & 0xFF), hi, count, 0}); break;
    case 2:
        s.Put({pm4Type3Header(PM4_INDEX_BASE, 2), lo, hi, pm4Type3Header(PM4_DRAW_INDEX_FROM_BASE, 3), in.draw >> 8 & 0xFF,
               count, 0});
        break;
    default: {
        // Up to all the index words in the packet, however many the count says.
        const uint32_t words = (in.draw >> 8 & 0xF) % (kIndexBytes / 4 + 1);
        // The header covers the count, the word after it and the indices, so three index words
        // give 5. The packet length stays true even when the count asks for more indices than
        // follow.
        s.Put({pm4Type3Header(PM4_DRAW_INDEX_IMMD, 2 + words), count, 1});
        for (uint32_t i = 0; i < words; ++i) {
            uint32_t w = 0;
            std::memcpy(&w, in.indices + 4 * i, 4);
            s.Put({w});
        }
        break;
    }
    }
    uint32_t bytes = 0, relocCount = 0;
    hwlCmdBufFinish(&s.buf, &bytes, &relocCount);
    OsSubmitResult r{};
    osSubmit(ctx, bytes, relocCount, 0, 0, 0, 0, &r);
    // A refused draw is an acceptable outcome, so the errors are drained and not examined.
    sim::TakeCommandErrors();

    // The adapter is needed to free the allocations, so it is closed after them and the context.
    for (OsAllocation* a : allocations) osFreeAllocation(adapter, a);
    osDestroyContext(ctx);
    osCloseAdapter(adapter);
    osShutdown();
    sim::RunDraws(false);
    sim::Reset();
    osClearFunctionTable();
    osResetKmtEntries();
    plat::ResetMachine();
    return 0;
}
