// Command-buffer entries of the IXAR-class variants that manage the record: the binds of the main and the
// DMA-engine buffer (each in a narrow and a wide-relocation form), finish of the DMA buffer, the content
// test, capture, and padding. They have the signatures of their slots in the hardware function table.
#pragma once

#include <cstdint>

#include "hwl/cmd_buf.h"
#include "hwl/ixar/hw_context.h"

// Entry 6, variant Y form: binds storage (`size` bytes) and a relocation list (`relocCapacity` entries,
// may be null) and writes PM4_CMDBUF_START; wideRelocs 0. Auto-flush and capture are kept; the submit
// callback is cleared, so bind with auto-flush off (the next attach sets the callback again).
void hwlCmdBufBind(HwlCmdBuf* buf, void* storage, uint32_t size, HwlReloc* relocs, uint32_t relocCapacity);
// Entry 6, wide form (variant X; variant Y for chip types 19, 21, 22): the same with wideRelocs 1 and
// nothing written.
void hwlIxarBindWide(HwlCmdBuf* buf, void* storage, uint32_t size, HwlReloc* relocs, uint32_t relocCapacity);
// Entry 29: the DMA-engine buffer's bind, relocation reserve 64, nothing written, no packet group.
void hwlDmaBufBind(HwlCmdBuf* buf, void* storage, uint32_t size, HwlReloc* relocs, uint32_t relocCapacity);
void hwlDmaBufBindWide(HwlCmdBuf* buf, void* storage, uint32_t size, HwlReloc* relocs, uint32_t relocCapacity);
// Entry 30: used bytes, relocation entries and gpuMask; state FINISHED; finishCount unchanged.
void hwlDmaBufFinish(HwlCmdBuf* buf, uint32_t* outBytes, uint32_t* outRelocCount, uint32_t* outMask);

// Entry 1: 0 when the buffer holds exactly the context's state preamble plus 8 bytes and no finish was
// counted since hwlCmdBufClearPending; else 1.
uint32_t hwlCmdBufHasContent(HwlContext* context, HwlCmdBuf* buf);

// Entry 8: from now on every flush of the context's attached buffer first hands the new words and
// relocation entries to `callback`; clears the context's lastIndexBase.
void hwlCmdBufBeginCapture(HwlContext* context, HwlCaptureCallback callback, void* arg);
// Entry 9: hands what was written since the last hand-off (when anything was) and ends the capture.
void hwlCmdBufEndCapture(HwlContext* context);

// Entry 17: n PM4_TYPE2_FILLER words at dest.
void hwlFillPadding(uint32_t* dest, uint32_t dwordCount);
