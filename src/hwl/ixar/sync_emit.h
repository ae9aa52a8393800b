// Cache flushes, cross-engine waits, the result-block barrier and the display updates of the
// IXAR-class layer. Each chip family takes one form of the synchronisation entry; the forms differ in
// how bits 0x3 flush, whether coherency bit 24 pulls bit 23 in, whether a dummy draw is available and
// whether the shader engine waits for the DMA engine by fence or by semaphore. The display updates
// call the form they are bound to directly. Every entry is one packet group on the attached buffer.
#pragma once

#include <cstdint>

#include "hwl/func_table.h"
#include "hwl/ixar/hw_context.h"
#include "hwl/mem_ref.h"

enum HwlSyncFormId : uint32_t { SYNC_FORM_Y1, SYNC_FORM_Y2, SYNC_FORM_Y3, SYNC_FORM_Y4, SYNC_FORM_Y7, SYNC_FORM_Y8,
                                SYNC_FORM_X, SYNC_FORM_COUNT };

// Flag bits of the synchronisation entry.
constexpr uint32_t HWL_SYNC_FLUSH = 0x3;
constexpr uint32_t HWL_SYNC_FLUSH_EVENT = 0xC;
constexpr uint32_t HWL_SYNC_TRAILER_A = 0x80;
constexpr uint32_t HWL_SYNC_BARRIER = 0x400;
constexpr uint32_t HWL_SYNC_DUMMY_DRAW = 0x4000;
constexpr uint32_t HWL_SYNC_DMA_WAITS_SHADER = 0x8000;
constexpr uint32_t HWL_SYNC_TRAILER_B = 0x10000;
constexpr uint32_t HWL_SYNC_SHADER_WAITS_DMA = 0x20000;
constexpr uint32_t HWL_SYNC_FORCE_BARRIER = 0x40000;
// gsRuntimeConfig::cmdSyncFlags bit: the shader engine waits for the DMA engine on a semaphore.
constexpr uint32_t HWL_SYNC_CONFIG_SEMAPHORE = 0x40000;

struct HwlSyncFuncs {
    void (*sync)(HwlContext* context, uint32_t flags);
    void (*displayUpdateA)(HwlContext* context, const HwlMemRef* surface, uint32_t, uint32_t heads, uint32_t mode);
    void (*displayUpdateB)(HwlContext* context, const HwlMemRef* surface, uint32_t, uint32_t heads, uint32_t);
};
extern const HwlSyncFuncs hwlSyncForms[SYNC_FORM_COUNT];

// Variant X's dummy triangle (hwlIxar3EmitDummyTriangle); a test may null it, and then the X form draws
// nothing for bit 0x4000.
extern void (*hwlIxar3DummyTriangle)(HwlContext* context);
// Variant Y's dummy triangle: a three-index immediate draw with the z-order bits of 0x203 cleared.
void hwlIxar12EmitDummyTriangle(HwlContext* context);

// The form of entry 18 and the form that entries 11, 19 and 20 are bound to, by chip type; the
// revision is the adapter's chip revision word and dummyDrawFlag the layer's dummy-draw flag.
void hwlIxarSyncForms(uint32_t chipType, uint32_t revision, bool dummyDrawFlag, HwlSyncFormId* entry18,
                      HwlSyncFormId* companions);
// Installs entries 18, 19 and 20 and the detach's synchronisation for the chip type. Runs after the
// command-buffer filler, which would otherwise bind the detach to entry 18's form.
void hwlIxarInstallSyncFuncs(HwlFuncTable* table, uint32_t chipType, uint32_t revision, bool dummyDrawFlag);
