// The second-generation older pixel unit's argument and predicate codes: free per-channel swizzle
// codes instead of the first generation's fixed selects, and the predicate fields of its ALU
// records. PixelAssemblerGen2 writes its records with them.
#pragma once

#include <cstdint>

// Swizzle codes of an argument's channel: 0-3 a channel of the argument's slot, then constants.
inline constexpr uint32_t kPixel2Zero = 4;
inline constexpr uint32_t kPixel2Half = 5;
inline constexpr uint32_t kPixel2One = 6;

// The colour select word of a slot read through swizzle (x, y, z codes at bits 0-2, 3-5, 6-8) and
// the alpha one (the w code at bits 9-11).
uint32_t scPixel2ColourSelect(uint32_t swizzle);
uint32_t scPixel2AlphaSelect(uint32_t swizzle);
// The code of one literal channel read through code c: above 3 the constants (6 for 6, else 0.0);
// 0-3 the literal's channel c: 0.0, 0.5 and 1.0 have codes, -1 for any other value.
int32_t scPixel2LiteralCode(uint32_t c, const uint32_t channelBits[4]);
// Predicate channel select bytes 5 and 7 of an ALU record for the marked extra source's swizzle;
// both 0 for a swizzle without a form.
void scPixel2PredicateSelect(uint32_t swizzle, uint32_t* byte5, uint32_t* byte7);
// The predicate compare mode (byte 68) of a predicate condition: the result is compared with 0.
uint32_t scPixel2PredicateCompare(int32_t condition);
