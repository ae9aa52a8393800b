// The first-generation older pixel unit's argument codes: the select codes of the ALU record's
// colour and alpha arguments, the opcode forms that rows without a hardware opcode take, and the
// unit's 24-bit float for literal constants. PixelAssemblerGen1 writes its ALU records with them.
#pragma once

#include <cstdint>

// Colour argument selects (slot s = 0 to 2).
inline constexpr uint32_t kPixelColourZero = 20;
inline constexpr uint32_t kPixelColourOne = 21;
inline constexpr uint32_t kPixelColourHalf = 22;
// Alpha argument selects.
inline constexpr uint32_t kPixelAlphaZero = 16;
inline constexpr uint32_t kPixelAlphaOne = 17;
inline constexpr uint32_t kPixelAlphaHalf = 18;

// The colour select of slot s read through swizzle (one code per byte, x first; w ignored).
uint32_t scPixelColourSlotSelect(uint32_t slot, uint32_t swizzle);
// The colour select of slot s when the value sits in the alpha bank: its a replicated, or another
// swizzle of the slot.
uint32_t scPixelColourReplicateSelect(uint32_t slot, uint32_t swizzle);
// The alpha select of slot s read through channel code c (0 r, 1 g, 2 b, 3 a).
uint32_t scPixelAlphaSlotSelect(uint32_t slot, uint32_t code);
// The select of a literal channel value (float bits): 0.0, 0.5 and 1.0 have codes; -1 for any other.
int32_t scPixelColourLiteralSelect(uint32_t bits);
int32_t scPixelAlphaLiteralSelect(uint32_t bits);

// One half of an ALU record as the opcode form rewrites it: the three argument selects, their
// modifiers and the opcode byte.
struct PixelHalf {
    uint8_t select[3];
    uint8_t modifier[3];
    uint8_t opcode;
};
// The form of IR opcode irOpcode on one half (alpha: the alpha codes): hwOpcode when the row has
// one; ADD, MOV and MUL as MULADD with the constant arguments, the conditional selects with their
// arguments rotated. False for a row the unit has no form for.
bool scPixelHalfOpcode(int32_t irOpcode, int32_t hwOpcode, bool alpha, PixelHalf* half);

// The unit's 24-bit float (sign bit 23, exponent bits 16-22 with bias 63, mantissa bits 0-15) of
// an IEEE single: 0 for a biased exponent of 64 or less, the largest magnitude for 192 or more.
uint32_t scPixelFloatToFp24(uint32_t bits);
