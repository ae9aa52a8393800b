// IL operand translation: register number and kind of an IL operand, and the plain modifiers
// (channel selects, negation, absolute value) that an IR operand carries itself.
//
// The operand steps that need extra instructions live in ILTranslator (il_translate.h); what is
// here only reads tokens or sets fields of one IR operand.
#pragma once

#include <cstdint>

class IRInst;
class Target;

// The word after the operand token that holds its modifier; null when bit 22 is clear.
const uint32_t* scIlModifierWord(const uint32_t* operand);
uint32_t* scIlModifierWord(uint32_t* operand);
// Register number of an operand: its low 16 bits; an IL register of type 16 is number 15 on targets
// with flag 0x80; a temporary (type 4) reads its number as signed, since the translation's own
// temporaries are negative.
int32_t scIlOperandNumber(uint32_t token, uint32_t targetFlags);
// The target's register kind of IL register type `type`; -1 when it has none (or no map). The map
// has one entry per register type 0-63.
int32_t scIlRegisterKind(const Target* target, uint32_t type);
// Scratch (30), constant-buffer (31) and the two memory types (37, 38): read by loads.
bool scIlIsMemoryType(uint32_t type);

// Puts the IL selects (through the base swizzle), full negation and absolute value of a modifier
// token on source `index` of inst; without a modifier the swizzle is the base. *baseSwizzle becomes
// the identity afterwards.
void scApplyIlSourceModifiers(uint32_t* baseSwizzle, const uint32_t* modifier, int32_t index, IRInst* inst);
// Clear the four channel-negate bits; read and clear bit 20 (absolute value). Null: no modifier.
void scIlDropNegates(uint32_t* modifier);
bool scIlHasAbs(const uint32_t* modifier);
void scIlDropAbs(uint32_t* modifier);
// Copies the modifier's four selects into source 1 of inst (4 and 5 stay as they are) and resets the
// modifier's selects to the identity.
void scTakeIlSwizzle(uint32_t* modifier, IRInst* inst);
