// Literal rules the vertex and pixel units of the split generations share: which instructions count
// as plain ALU work, the negated and shifted forms of a literal, the lookup order of a literal
// definition and the fold of a literal source into an inline literal.
//
// Each helper is a slot body or the common core of one; the units pass their own value tests in.
#pragma once

#include <cstdint>

class Compiler;
class IRInst;
struct LiteralValue;
class Target;

constexpr uint32_t SC_FLOAT_ZERO = 0x00000000u;
constexpr uint32_t SC_FLOAT_HALF = 0x3F000000u;
constexpr uint32_t SC_FLOAT_ONE = 0x3F800000u;
constexpr uint32_t SC_FLOAT_MINUS_ONE = 0xBF800000u;

// The record holds its own value: placed, not read as a negated or shifted form of another.
bool scLiteralHasOwnDefinition(const LiteralValue* lit);
// Descriptor-kind test of slot 21 on the split units.
bool scSplitIsPlainAlu(const IRInst* inst);
// Without value numbering nothing happens. The record of -v reads as v negated, unless -v has a definition of its own or is already a
// negation. v must be a held literal without modifier.
void scShareNegatedLiteral(LiteralValue* v, Compiler* compiler);
// The records of the n literals, made usable as immediates, then each offered to slot 104.
void scRegisterBuiltinLiterals(const uint32_t* bits, int32_t n, Target* target, Compiler* compiler);
// Slot 121 on the split units: a load the unit accepts, else an existing load holding exactly the
// values. Null for no used channel or when neither exists.
IRInst* scSplitMakeLiteral(const uint32_t* values, uint32_t select, Compiler* compiler);
// Slot 82 core: source i's definition is a literal load (not of kind SMI) and every channel
// position not skipped reads a defined literal channel for which accept() holds; the source then
// reads an inline literal of those values with the identity swizzle.
bool scFoldLiteralSourceInline(IRInst* inst, int32_t i, uint32_t skip, bool (*accept)(uint32_t), Compiler* compiler);
