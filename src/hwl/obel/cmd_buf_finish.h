// OBEL-class command-buffer entries that open, synchronise and close a buffer with fixed register
// sequences, and the display-address updates of chip types 9-12 and 14 that start with a
// synchronisation. Each entry is one packet group on the buffer, so its close may submit.
#pragma once

#include <cstdint>

#include "hwl/cmd_buf.h"
#include "hwl/mem_ref.h"

struct HwlContext;

// Bytes an attach wants free before it copies the shadow stream; with less it submits first.
constexpr uint32_t OBEL_ATTACH_ROOM_BYTES = 4352;

// Entry 7: the closing register writes, then the used bytes and relocation entries; counts the finish
// and leaves the buffer FINISHED. The B form (chip types 9-12, 14) writes 0x5C5 = 0 in place of 0xD0B.
void hwlObelCmdBufFinish(HwlCmdBuf* buf, uint32_t* outBytes, uint32_t* outRelocCount);
void hwlObelCmdBufFinishB(HwlCmdBuf* buf, uint32_t* outBytes, uint32_t* outRelocCount);
// Entry 10: attaches the buffer with its submit callback, takes its carried 0x13C7 and 0x13C4 values
// into the context, and writes the whole register shadow so every buffer starts complete.
void hwlObelAttachCmdBuf(HwlContext* context, HwlCmdBuf* buf, HwlSubmitCallback submit, void* arg,
                         const HwlMemRef* unused);
// Entry 18: the synchronisation writes selected by the flag bits (0, 2, 4, 5, 8 with 7 and 16, 6). The
// scanline wait reads the context's stored words 0-2: first scanline, scanline count, display selector
// (bit 0 set: first display).
void hwlObelEmitSync(HwlContext* context, uint32_t flags);
void hwlObelEmitSyncB(HwlContext* context, uint32_t flags);
// Entries 19 and 20 for chip types 9-12 and 14: the synchronisation with flags 0x121, then A2: per head
// 0x1852 / 0x1A52 (1 unless mode is 1) and the marked address groups of 0x1844 / 0x1A44; B2: the marked
// groups of the second display update.
void hwlObelEmitDisplayUpdateA2(HwlContext* context, const HwlMemRef* surface, uint32_t unused, uint32_t heads,
                                uint32_t mode);
void hwlObelEmitDisplayUpdateB2(HwlContext* context, const HwlMemRef* surface, uint32_t unused, uint32_t heads,
                                uint32_t unused2);
