// Command-buffer entries of the IXAR-class variants that bind a buffer to a hardware context and write
// small fixed packet sequences: attach and detach, predicated dwords, short memory writes, memory
// waits, end-of-pipe fences, the multi-GPU sample setting, the result-block clear and the DMA-engine
// buffer's attach, detach and fence; and the fillers of the command-buffer sub-table. Every entry that
// writes packets is one packet group on its buffer.
#pragma once

#include <cstdint>

#include "hwl/cmd_buf.h"
#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/ixar/hw_context.h"
#include "hwl/mem_ref.h"

// Byte offsets within the context's 4096-byte result block.
constexpr uint32_t HWL_RESULT_BLOCK_BYTES = 4096;
constexpr uint32_t HWL_RESULT_MARKER = 2048;
constexpr uint32_t HWL_RESULT_DMA_SEMAPHORE = 2064;
constexpr uint32_t HWL_RESULT_DMA_FENCE_A = 2304;
constexpr uint32_t HWL_RESULT_DMA_FENCE_B = 2308;
constexpr uint32_t HWL_ATTACH_RESERVE_BYTES = 2560;

// The state sequences an attach emits when the context reloads from shadow memory: the first time
// (attachState, then the whole stream) and later (shadowLoad only). Null members: the stream is copied.
struct HwlAttachStateFuncs {
    void (*attachState)(HwlContext* context);
    void (*shadowLoad)(HwlContext* context);
};
extern HwlAttachStateFuncs hwlIxar12AttachStateFuncs;  // filled by variant Y's start-up

// The synchronisation entry that detach runs with flag 0x400 while work waits to be fenced. The
// command-buffer fillers take it from the table's entry 18, so that entry is filled before them; while
// it is null, detach runs no synchronisation.
extern void (*hwlIxarDetachSync)(HwlContext* context, uint32_t flags);
constexpr uint32_t HWL_SYNC_DETACH_FLAG = 0x400;

// Entry 10, variant X and variant Y forms.
void hwlIxar3AttachCmdBuf(HwlContext* context, HwlCmdBuf* buf, HwlSubmitCallback submit, void* arg,
                          const HwlMemRef* resultBlock);
void hwlIxar12AttachCmdBuf(HwlContext* context, HwlCmdBuf* buf, HwlSubmitCallback submit, void* arg,
                           const HwlMemRef* resultBlock);
// Entry 11.
void hwlDetachCmdBuf(HwlContext* context);
// Entry 15: PM4_PRED_EXEC over the n given dwords.
void hwlEmitPredicated(HwlContext* context, const uint32_t* words, uint32_t count);
// Entry 16: predicated PM4_MEM_WRITE_SHORT of the low 20 bits of value; no relocation.
void hwlEmitWriteValue(HwlContext* context, const HwlMemRef* location, uint32_t value);
// Entry 21: returns the previous mask.
uint32_t hwlSetDeviceMask(HwlContext* context, uint32_t mask);
// Entry 22: predicated wait until the dword equals 1; nothing with gsRuntimeConfig::noGpuSync.
void hwlEmitWaitMemory(HwlContext* context, uint32_t deviceMask, const HwlMemRef* location);
// Entry 23: predicated end-of-pipe write of 0 (mode 1) or 1 (any other mode), then a wait for idle.
void hwlEmitEndOfPipeWrite(HwlContext* context, uint32_t deviceMask, const HwlMemRef* location, uint32_t mode);
// Entry 25.
void hwlSetContextWord704(HwlContext* context, uint32_t value);
// Entry 26: per-device sample setting for 1, 2, 4, 8 or 16 samples; other counts or enable 0 turn it off.
void hwlSetSampleCount(HwlContext* context, uint32_t samples, uint32_t enable);
// Entry 28, variant X and variant Y forms: once per context after its first attach.
void hwlIxar3ClearResultBlock(HwlContext* context);
void hwlIxar12ClearResultBlock(HwlContext* context);
// Entries 31-33.
void hwlAttachDmaBuf(HwlContext* context, HwlCmdBuf* buf, HwlSubmitCallback submit, void* arg, uint32_t* fenceWord);
void hwlDetachDmaBuf(HwlContext* context);
void hwlDmaEmitFence(HwlCmdBuf* buf, const HwlMemRef* location, uint32_t value);

// The command-buffer sub-table and its capability group (HwlCaps::cmdBuf). chipIdentity is a
// HwlChipIdentity. Entries of other command-buffer Parts (synchronisation, display updates, re-patching)
// are left as they are.
void hwlIxar3FillCmdBufFuncs(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity);
void hwlIxar12FillCmdBufFuncs(HwlFuncTable* table, HwlCaps* caps, uint32_t chipType, const void* chipIdentity);
