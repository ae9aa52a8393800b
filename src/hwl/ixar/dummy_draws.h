// Draws that render nothing of the application's, used to push a register change through the pipeline:
// variant X's degenerate triangle (its synchronisation entry), the runs of one-vertex draws after a
// frame-buffer bind with an extra target, and variant X's colour-operation draws around a draw.
#pragma once

#include <cstdint>

#include "hwl/ixar/hw_context.h"

constexpr uint32_t HWL_DUMMY_DRAWS_DWORDS = 53;     // the predicate and the 51 dwords it covers
constexpr uint32_t HWL_COLOR_OP_DRAWS_DWORDS = 77;  // mode 0: the predicate and the 75 it covers

// The degenerate triangle: 0x203 with bits 4-5 cleared (an idle wait first when the bits last written
// were set), a three-index immediate draw, then 0x203 restored. Two packet groups.
void hwlIxar3EmitDummyTriangle(HwlContext* context);
// Six one-vertex draws, each followed by context register 0x28 := value, under one predicate for the
// context's devices. Inside the caller's packet group; no relocation.
void hwlIxarEmitDummyDraws(HwlCmdBuf* buf, HwlContext* context, uint32_t value);
// Nothing unless the context's extra-target word (fbSpecialOpPending) is set. Mode 1, before the draw:
// an idle wait and 0x202 with bits 4-5 set and bit 6 cleared. Mode 0, after it: nine one-vertex draws
// with the colour operation off, then the word is cleared. Inside the caller's packet group.
void hwlIxar3EmitColorOpDraw(HwlContext* context, uint32_t mode);
