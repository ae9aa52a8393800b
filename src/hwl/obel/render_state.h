// The OBEL-class render-state sub-table: its fill and the chip types 9-12 tweak with the render-state
// capability words, and the register-write protocol every setter follows. A setter opens a packet
// group on the context's attached buffer, updates the register's word in the context's own copy of
// the shadow stream (unmapped registers land on the dummy word, so no test is needed), appends type-0
// writes and closes the group; only the outermost close may submit. No setter tests for room: each
// writes less than the reserve behind the buffer's limit.
#pragma once

#include <cstdint>

#include "hwl/cmd_buf.h"
#include "hwl/func_table.h"
#include "hwl/obel/context.h"
#include "hwl/obel/obel_pm4.h"

// Stores every base entry of the sub-table and the 26 render-state capability words.
void hwlObelFillRenderStateFuncs(uint32_t* caps, HwlRenderStateFuncs* table, uint32_t chipType);
// Chip types 9-12: the second forms of entries 3, 36 and 55 and their capability words; the second
// forms of entries 0, 5, 6 and 13 (the blend setters) are installed by the master fill.
void hwlObelTweakRenderStateFuncs(HwlRenderStateFuncs* table, uint32_t* caps);

// --- The protocol ---

inline HwlCmdBuf* hwlObelOpen(ObelContext* c) {
    assert(c->cmdBuf && "render state needs an attached buffer");
    hwlCmdBufOpenGroup(c->cmdBuf);
    return c->cmdBuf;
}
inline void hwlObelClose(HwlCmdBuf* buf) { hwlCmdBufCloseGroup(buf); }

// One register: header = the register number, then the value.
inline void hwlObelPutReg(HwlCmdBuf* buf, uint32_t reg, uint32_t value) {
    buf->write[0] = reg;
    buf->write[1] = value;
    buf->write += 2;
}
// n consecutive registers from `reg`, or with oneReg n values into `reg`.
void hwlObelPutRegs(HwlCmdBuf* buf, uint32_t reg, const uint32_t* values, uint32_t n, bool oneReg = false);
// The four-word predicated single: only the GPUs of `mask` execute it.
void hwlObelPutPredicatedReg(HwlCmdBuf* buf, uint32_t mask, uint32_t reg, uint32_t value);

// Replaces the bits of `mask` in the register's shadow word by `bits` and answers the new value.
inline uint32_t hwlObelUpdateShadow(ObelContext* c, uint32_t reg, uint32_t mask, uint32_t bits) {
    uint32_t& w = hwlObelShadowWord(c, reg);
    w = (w & ~mask) | (bits & mask);
    return w;
}
// The whole protocol for one field of one shadowed register.
void hwlObelWriteShadowedField(ObelContext* c, uint32_t reg, uint32_t mask, uint32_t bits);

// --- Patch placeholders ---
// A NOP whose body is {marker, size, item index, copy of the item}; written with a provisional
// header, finished by hwlObelFinishPlaceholder once the guarded write follows it.
constexpr uint32_t OBEL_SCISSOR_MARKER = 0x1337F11D;
constexpr uint32_t OBEL_VIEWPORT_MARKER = 0x1337F22D;
constexpr uint32_t OBEL_GUARD_BAND_MARKER = 0x1337F33D;

// Appends the placeholder and records its position and that of the write after it in the buffer's
// patch-position list (each only while the list has room). Answers the placeholder's first word.
uint32_t* hwlObelPutPlaceholder(HwlCmdBuf* buf, uint32_t marker, uint32_t index, const uint32_t* item,
                                uint32_t itemWords);
// Sets the size word and the header: for item 0 the NOP covers its own body, for later items also
// the guarded write (`guardedWords` dwords), which then does not execute.
void hwlObelFinishPlaceholder(uint32_t* placeholder, uint32_t bodyWords, uint32_t guardedWords, uint32_t index);
