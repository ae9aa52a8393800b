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

int32_t scSimplifyEpoch(Compiler* compiler);
bool scSimplifyKeepsUsers(Compiler* compiler);
// Source i of inst reads def from now on; the old definition loses the use, def gains it.
void scRepointSource(IRInst* inst, int32_t i, IRInst* def, Compiler* compiler);
// def lost a reader: it goes (with its now unused sources) when no use is left.
void scReleaseIfUnused(IRInst* def, Compiler* compiler);
// The word that source i gives in channel c with ABS then NEG applied; false for no literal.
bool scSourceLiteralBits(const IRInst* inst, int32_t i, int32_t c, uint32_t* bits);
// Source i gives the one word `value` in every channel that inst writes; NaN words never match.
bool scSourceIsScalarLiteral(const IRInst* inst, int32_t i, uint32_t value);
// Source i reads one literal word, the same in every channel inst writes; stored in *value.
bool scSourceScalarLiteral(const IRInst* inst, int32_t i, uint32_t* value);
// Source i gives values[c] in every channel c (all four) of its own read.
bool scSourceMatchesLiterals(const IRInst* inst, int32_t i, const uint32_t* values);
