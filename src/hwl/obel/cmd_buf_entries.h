// Command-buffer entries of the OBEL-class variant: the bind with the OBEL reserve (4640 bytes, 64
// relocations) and its marker list, the content test, the create of chip types 9-12 and 14, capture
// start, detach, and the small packet groups (predicated dwords, a memory write, a wait on memory, an
// end-of-pipe write, the second display-address update, register 0x821) and the context-word setters.
// Every entry that writes packets is one packet group on the context's attached buffer.
#pragma once

#include <cstdint>

#include "hwl/cmd_buf.h"
#include "hwl/mem_ref.h"
#include "hwl/obel/obel_pm4.h"

struct HwlContext;

constexpr uint32_t OBEL_CMDBUF_RESERVE_BYTES = 4640;
constexpr uint32_t OBEL_CMDBUF_RESERVE_RELOCS = 64;
constexpr uint32_t OBEL_MARKER_OFFSET_BYTES = 4128;  // marker list: limit + this, inside the reserve
constexpr uint32_t OBEL_MARKER_CAPACITY = 128;

// OBEL-class packets: the predicate over the dwords that follow ((device mask << 24) | count), the wait
// on a memory dword, and the NOP that heads a marked group.
constexpr uint32_t OBEL_PRED_HEADER = pm4Type3Header(OBEL_PM4_PRED_EXEC, 1);  // 0xC0002000
constexpr uint32_t OBEL_WAIT_HEADER = pm4Type3Header(OBEL_PM4_WAIT_MEM, 2);   // 0xC0012300
constexpr uint32_t OBEL_MARK_HEADER = pm4Type3Header(PM4_NOP, 3);             // 0xC0021000
constexpr uint32_t OBEL_MARK_TAG = 0x1337F44D;

// Relocation kind words of this file's packets.
constexpr uint32_t OBEL_RELOC_DISPLAY = 0x4000400;
constexpr uint32_t OBEL_RELOC_WAIT = 0xC000400;
constexpr uint32_t OBEL_RELOC_END_OF_PIPE = 0xC000C00;

// The marker list of a bound buffer (dword positions of marked groups from begin); null when the bound
// storage is too small to hold it.
inline uint32_t* hwlObelMarkerList(const HwlCmdBuf* buf) { return reinterpret_cast<uint32_t*>(buf->obelWords[0]); }

// A marked group: the NOP placeholder (tag, length, index) at the write position, its length held at
// 0xDEADBEEF until the close writes it and then the header; the close records the group's position in
// the marker list while there is room.
uint32_t* hwlObelOpenMarkedGroup(HwlCmdBuf* buf, uint32_t tag, uint32_t index);
void hwlObelCloseMarkedGroup(HwlCmdBuf* buf, uint32_t* start);

// One predicated type-0 single (4 dwords) at w; answers the next write position.
uint32_t* hwlObelPutPredicatedReg(uint32_t* w, uint32_t mask, uint32_t reg, uint32_t value);
// A marked group of one predicated write whose value is a display address with a relocation.
void hwlObelPutMarkedAddress(HwlCmdBuf* buf, uint32_t mask, uint32_t reg, uint32_t address, uint32_t allocation);

// Entry 1: non-zero when the buffer holds more than the bind's and the attach's content, or a finish
// was counted since the pending flag was cleared.
uint32_t hwlObelCmdBufHasContent(HwlContext* context, HwlCmdBuf* buf);
// Entry 3 for chip types 9-12 and 14: as the shared create, with the saved 0x13C7 value 0xC3800.
HwlCmdBuf* hwlObelCmdBufCreate();
// Entry 6: lends `size` bytes of storage and `relocCapacity` relocation entries (storage may be null),
// then writes the start-up stream and 0x13C6 = 3, 0x13C7 and 0x13C4 from the buffer's saved values.
// Clears the submit callback: bind with auto-flush off; the attach sets the callback again.
void hwlObelCmdBufBind(HwlCmdBuf* buf, void* storage, uint32_t size, HwlReloc* relocs, uint32_t relocCapacity);
// Entry 8: from now on each flush first hands the new words and relocations to `callback`.
void hwlObelCmdBufBeginCapture(HwlContext* context, HwlCaptureCallback callback, void* arg);
// Entry 11: hands the context's last 0x13C7 and 0x13C4 values to the buffer and unlinks it.
void hwlObelDetachCmdBuf(HwlContext* context);
// Entry 15: the n dwords under the device-mask predicate.
void hwlObelEmitPredicated(HwlContext* context, const uint32_t* words, uint32_t count);
// Entry 16: predicated writes of the low address bits and the value to 0x1CC-0x1CD; no relocation.
void hwlObelEmitWriteValue(HwlContext* context, const HwlMemRef* location, uint32_t value);
// Entry 19 for chip types 0-8 and 15: the display lock writes, then per selected head (bits 0, 1 of
// `heads`) a marked group with the display address and the head's control word. `surface` is the
// memory reference at the start of a HwlSurfaceDescription, or null.
void hwlObelEmitDisplayUpdateA(HwlContext* context, const HwlMemRef* surface, uint32_t unused, uint32_t heads,
                               uint32_t mode);
// Entry 20 for chip types 0-8 and 15: per selected head (bits 0, 1 of `heads`) a marked group writing the
// surface's address relative to the memory base; nothing but the group for a null surface.
void hwlObelEmitDisplayUpdateB(HwlContext* context, const HwlMemRef* surface, uint32_t unused, uint32_t heads,
                               uint32_t unused2);
// Entry 21: returns the previous mask.
uint32_t hwlObelSetDeviceMask(HwlContext* context, uint32_t mask);
// Entry 22: predicated wait on the dword; only the group with gsRuntimeConfig::noGpuSync.
void hwlObelEmitWaitMemory(HwlContext* context, uint32_t deviceMask, const HwlMemRef* location);
// Entry 23: end-of-pipe write of 1 (value 1) or 0 to the location; only the group with noGpuSync.
void hwlObelEmitEndOfPipeWrite(HwlContext* context, uint32_t deviceMask, const HwlMemRef* location, uint32_t value);
// Entry 25: the multi-device sample mode word.
void hwlObelSetContextWord704(HwlContext* context, uint32_t value);
// Entry 27: 0x821 = 4.
void hwlObelEmitReg821(HwlContext* context);
// Entry 36: five context words.
void hwlObelStoreContextWords(void* context, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
