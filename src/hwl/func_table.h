// The hardware function table: the graphics-service layer calls hardware code only through it. A
// variant fills the adaptor's table at selection; every graphics-service context takes a copy and calls
// entries by member, so a call by entry name always reaches its own slot (the layout and the typed
// members are generated from tools/hwl_func_table.txt, where each entry's contract is listed).
//
// Contracts in brief, by sub-table (the first argument is, as a rule, the hardware context):
// - device: create and destroy the per-render-state hardware context, size and hand over its
//   register-shadow memory, reload the shadowed state, report whether the shadow has been loaded.
// - cmdBuf: command-buffer management, attach/detach to a context, re-patching of a prepared stream,
//   predicated writes, cache syncs, display updates, device mask, GPU waits and end-of-pipe fences, and
//   the DMA-engine buffer (entries 29-33 on IXAR-class variants only, used only with a DMA ring).
// - pixelProgram, vertexProgram, computeProgram: hardware records of compiled programs, their binds,
//   their ALU, loop and boolean constants and (pixel and compute) their constant buffers.
// - draw: fetch programs, index bounds, the two draws, vertex buffers and a few draw registers.
// - surface: surface and auxiliary-buffer layout, clear values, GPU and DMA-engine copies.
// - renderState: one shadowed register field per setter, the occlusion and statistics queries.
// - texture: resource and sampler descriptors and their binds per shader stage.
// - counter: performance-counter objects; copyTiledCpu: the processor copy to a tiled surface.
// - frameBuffer: the five frame-buffer record kinds (created and freed in pairs), target
//   descriptions and the bind.
// Entries a variant leaves unfilled stay null, and the graphics-service layer never calls an entry
// that is null for the selected variant.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hwl/func_table_gen.h"

// --- Shared stubs ---------------------------------------------------------------------------------
// Filled into entries that a variant does not implement. Each is a template so that one stub fits
// every entry of its arity exactly: `table.renderState.hwlRenderState13 = hwlNop2;`.

template <class A1>
void hwlNop1(A1) {}
template <class A1, class A2>
void hwlNop2(A1, A2) {}
template <class A1, class A2, class A3>
void hwlNop3(A1, A2, A3) {}
template <class A1, class A2, class A3, class A4>
void hwlNop4(A1, A2, A3, A4) {}
template <class A1, class A2, class A3, class A4, class A5>
void hwlNop5(A1, A2, A3, A4, A5) {}
template <class A1, class A2, class A3, class A4, class A5, class A6>
void hwlNop6(A1, A2, A3, A4, A5, A6) {}
template <class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9, class A10,
          class A11, class A12, class A13>
void hwlNop13(A1, A2, A3, A4, A5, A6, A7, A8, A9, A10, A11, A12, A13) {}

// Answers 0 (a null record for creation entries) and reads no argument.
template <class R, class... A>
R hwlReturnZero(A...) {
    return R{};
}
template <class R, class A1>
R hwlReturnZero1(A1) {
    return R{};
}
template <class R, class A1, class A2, class A3>
R hwlReturnZero3(A1, A2, A3) {
    return R{};
}
template <class A1, class A2, class A3, class A4, class A5>
uint64_t hwlReturnZero64(A1, A2, A3, A4, A5) {
    return 0;
}

// Counts the entries `table` leaves null among those `must` marks (one byte per table entry); the first
// `room` of their table numbers go to `out`.
inline uint32_t hwlMissingEntries(const HwlFuncTable* table, const uint8_t* must, uint32_t* out, uint32_t room) {
    static_assert(sizeof(HwlFuncTable) == HWL_FUNC_TABLE_ENTRIES * sizeof(void*), "the table is pointer slots");
    const auto* bytes = reinterpret_cast<const uint8_t*>(table);
    uint32_t missing = 0;
    for (uint32_t e = 0; e < HWL_FUNC_TABLE_ENTRIES; ++e) {
        if (!must[e]) continue;
        void* slot;
        std::memcpy(&slot, bytes + e * sizeof(void*), sizeof slot);
        if (slot) continue;
        if (missing < room) out[missing] = e;
        ++missing;
    }
    return missing;
}

// Frees a record made by a creation entry; null and the marker value 1 are not freed.
inline void hwlFreeBlock(void* block) {
    if (block && block != reinterpret_cast<void*>(1)) std::free(block);
}
