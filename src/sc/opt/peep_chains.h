// Output shifts pushed down into the instructions that produce an operand, and the measurement of
// a chain of one opcode (used by chain balancing).
//
// An output shift s scales a result by 2^s: (a + b) * 2^s = a * 2^s + b * 2^s and
// (a * b) * 2^s = (a * 2^s) * b. Input: SSA form with exact use counts.
#pragma once

#include <cstdint>

class Compiler;
class IRInst;

constexpr uint32_t IRF_DEEPER_SIDE = 14;  // a chain node whose source 2 leads to the deeper sub-chain

// Whether s can be added to the shifts of the producers of v's channels flags (through plain
// single-use moves and past previous values that supply none of them).
bool scShiftAbsorbable(IRInst* v, int32_t s, uint32_t flags, Compiler* compiler);
void scAbsorbShift(IRInst* v, int32_t s, uint32_t flags, Compiler* compiler);
// A move factor's shift goes into the other factor when that one can take it.
void scMoveShiftToOtherFactor(IRInst* inst, int32_t i, int32_t j, Compiler* compiler);
// Sinks the shifts of ADD_V, MUL_V and MULADD_V through the chain below inst; true when inst's
// own shift went into its sources (ADD_V).
bool scPeepSimplifyArithChain(IRInst* inst, Compiler* compiler);
// d may be a link of a chain through inst's source a.
bool scCanMergeSource(const IRInst* inst, int32_t a, const IRInst* d, Compiler* compiler);
// The greatest leaf depth below inst (inst at depth + 1); the deepest node in *deepest, *best the
// greatest depth found so far; sets IRF_DEEPER_SIDE where source 2 leads to a new deepest leaf.
int32_t scMeasureChain(IRInst* inst, int32_t depth, IRInst** deepest, int32_t* best, Compiler* compiler);
// scMeasureChain of a chain of opcode op below inst (inst itself may have another opcode).
int32_t scMeasureChainOf(IRInst* inst, int32_t op, int32_t depth, IRInst** deepest, int32_t* best, Compiler* compiler);
