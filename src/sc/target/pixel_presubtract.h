// Presubtract sources of the older pixel unit (pixel_presubtract.cpp).
//
// The unit computes 1 - 2x (BX2NEG), x - y (SUB), x + y (ADD) or 1 - x (INVERT) from its read
// slots before the operation. These rewrites turn a definition of that shape, read by one
// consumer, into such a source. With insert off only the tests run; with checkSlots on the
// consumer must still fit the read slots.
#pragma once

#include <cstdint>

class CFG;
class IRInst;

// u's operand i reads d: forms the presubtract d computes; true when formed (its instruction in
// *out when asked).
bool scPixelFormPresubtract(IRInst* u, int32_t i, IRInst* d, CFG* cfg, bool insert, bool checkSlots, IRInst** out);
// Installs the built presubtract p for u's operand i (negated when asked). d is the definition
// whose shape p has; u reads `replaced` (d itself unless d is a merged stand-in for it).
bool scPixelApplyPresubtract(int32_t i, bool negate, IRInst* u, IRInst* p, IRInst* d, CFG* cfg, bool insert,
                             bool checkSlots, IRInst** out, IRInst* replaced = nullptr);
// u is a channel-wise MUL_V, DOT3_V or DOT4_V whose output shift can drop by one.
bool scUserAcceptsHalfScale(IRInst* u, CFG* cfg);
// Of u = (y1 + y2) + z with z a literal, d = y1 + z is tried first; then the plain formation.
bool scPixelAddLiteralSwap(IRInst* u, int32_t i, IRInst* d, CFG* cfg, bool insert, bool checkSlots);
