// Small services shared by the algebraic simplification rules of the opcode descriptors.
//
// Use upkeep against the flow graph's epoch (user lists follow when the flow graph keeps them),
// and literal tests of a source over the channels an instruction writes.
// Nothing here changes the program except the re-pointing and release helpers.
#pragma once

#include <cstdint>

class CFG;
class Compiler;
class IRInst;
struct IROperand;

int32_t scSimplifyEpoch(Compiler* compiler);
bool scSimplifyKeepsUsers(Compiler* compiler);
// Source i of inst reads def from now on; the old definition loses the use, def gains it.
void scRepointSource(IRInst* inst, int32_t i, IRInst* def, Compiler* compiler);
// Operand i of inst becomes `from` (register fields and definition) read with the given modifiers
// and swizzle; use upkeep as scRepointSource.
void scTakeOperand(IRInst* inst, int32_t i, const IROperand& from, bool neg, bool abs, uint32_t swizzle,
                   Compiler* compiler);
// Source i reads nothing from now on; its definition goes when no use is left.
void scDropSource(IRInst* inst, int32_t i, Compiler* compiler);
// inst becomes a move of its source i (its definition, modifiers and swizzle); the other sources go.
void scReduceToMove(IRInst* inst, int32_t i, Compiler* compiler);
// When source i reads a presubtract that has other readers, it reads a fresh copy of its own.
void scOwnPresubSource(IRInst* inst, int32_t i, Compiler* compiler);
// def lost a reader: it goes (with its now unused sources) when no use is left.
void scReleaseIfUnused(IRInst* def, Compiler* compiler);
// The word that source i gives in channel c with ABS then NEG applied; false for no literal.
bool scSourceLiteralBits(const IRInst* inst, int32_t i, int32_t c, uint32_t* bits);
// Source i gives the one word `value` in every channel that inst writes; NaN words never match.
bool scSourceIsScalarLiteral(const IRInst* inst, int32_t i, uint32_t value);
// Source i reads one literal word, the same in every channel it reads for a channel inst writes
// (every channel it reads when inst writes none); stored in *value.
bool scSourceScalarLiteral(const IRInst* inst, int32_t i, uint32_t* value);
// Source i's literal load holds values[c] in the channel it selects for every channel c (all four),
// read as stored: the source's modifiers are the caller's to apply.
bool scSourceMatchesLiterals(const IRInst* inst, int32_t i, const uint32_t* values);
// A new float literal load holding bits in all four channels, an initial definition of the entry
// block with no use yet; null when the flow graph has no entry block.
IRInst* scNewFloatLiteral(uint32_t bits, Compiler* compiler);
