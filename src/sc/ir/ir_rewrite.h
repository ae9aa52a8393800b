// Small rewriting operations on single instructions, shared by the optimiser, the flow-graph passes
// and the targets: evaluation of comparisons and literal arithmetic, scale factors, operand order,
// presubtract expansion, MIX creation and bypass, lowering of selects and comparisons, reduction to
// a move and scalar forms. None keeps state; each keeps use counts (and user lists when the flow
// graph has them) consistent. Values are 32-bit float bit patterns.
#pragma once

#include <cstdint>

#include "sc/ir/compare_kind.h"

class CFG;
class Compiler;
class IRInst;

// ---- comparisons and literal arithmetic ----
// The instruction's kind 0 to 5 on a and b as floats (NaN compares unequal and unordered); false
// for any other kind.
bool scEvalCompare(const IRInst* inst, uint32_t a, uint32_t b);
// True for the bits of a float NaN.
bool scIsNaNBits(uint32_t v);
// With the saturate flag: above 1.0 gives 1.0, below 0.0 and a NaN give 0.0.
uint32_t scApplySaturate(const IRInst* inst, uint32_t v);
uint32_t scApplyOutputShift(const IRInst* inst, uint32_t v);
uint32_t scApplyNegate(const IRInst* inst, int32_t i, uint32_t v);
uint32_t scApplyAbs(const IRInst* inst, int32_t i, uint32_t v);
// The seven scale factors 0.125 to 8 (shifts -3 to 3).
bool scIsScaleFactor(uint32_t v);
int32_t scScaleShift(uint32_t v);  // 0 for anything but a scale factor
bool scScaleToShift(uint32_t v, int32_t* shift);
uint32_t scShiftScale(int32_t shift);
// The value an operand of role r takes for the opcode to pass v on; SC_VALUE_UNKNOWN when none.
constexpr uint32_t SC_VALUE_UNKNOWN = 0x7ffffffdu;
uint32_t scKnownOperandValue(const IRInst* inst, int32_t role, uint32_t v);
bool scNegatesCancel(const IRInst* inst);
// Every channel the instruction writes reads 0.0 or -0.0 from source i, followed back through moves.
bool scSourceReadsZero(const IRInst* inst, int32_t i);
// The first written channel and source reading an ENC literal channel of exactly key's bits: the
// source index (channel in *channel), or 0.
int32_t scFindEncSource(const IRInst* inst, uint32_t key, int32_t* channel);

// ---- operand order ----
// Commutative opcodes (not LOAD, STORE) get their constants into source 2.
void scCanonicalOperandOrder(IRInst* inst, Compiler* compiler);
// Sources that read nothing (swizzle 0x04040404) go; later sources move down.
void scRemoveUnusedSources(IRInst* inst, Compiler* compiler);

// ---- presubtracts and MIX ----
void scExpandPresub(IRInst* inst, Compiler* compiler);
// A clone after inst with one use (null for a non-presubtract).
IRInst* scDuplicatePresub(IRInst* inst, Compiler* compiler);
// A clone before inst with no use yet, for one reader; other instructions come back unchanged.
IRInst* scCopyPresubForUse(IRInst* inst, CFG* cfg, bool withUsers);
IRInst* scCreateMix(int32_t n, uint32_t mask, IRInst* source, CFG* cfg, Compiler* compiler, uint32_t v);
// The swizzle the caller stores in source i after reading the MIX source directly.
uint32_t scBypassMix(IRInst* inst, int32_t i, CFG* cfg);
bool scCanFoldSourceDef(IRInst* inst, Compiler* compiler);

// ---- lowering (the rebuilt instruction gets a new id) ----
void scLowerCompareToSet(IRInst* inst, Compiler* compiler);
void scLowerCndToCmov(IRInst* inst, int32_t keep, Compiler* compiler);
void scLowerSelectToCndE(IRInst* inst, IRInst* condition, uint32_t select, Compiler* compiler);
void scReduceToMove(IRInst* inst, int32_t i, bool keepOthers, Compiler* compiler);
void scReinitInstrFrom(IRInst* inst, IRInst* model, CFG* cfg);
void scSetLiteralOperand(IRInst* inst, uint32_t v, int32_t i, Compiler* compiler);



