// Small queries the peephole rewrites share: whether two reads reach one value, and which
// operations pass the sign and magnitude of their value operands on.
//
// No query changes the program.
#pragma once

#include <cstdint>

class IRInst;

// Both presubtracts of one opcode and source count reading the same definitions in order.
bool scSamePresub(const IRInst* a, const IRInst* b);
// The same instruction, or two presubtracts computing the same value.
bool scSameValue(const IRInst* a, const IRInst* b);
// Source i, in every channel the instruction writes, is the float literal x (-0.0 equals 0.0).
bool scOperandIsLiteral(const IRInst* inst, int32_t i, float x);
// The definition of source i, or, when that is a MIX, the definition of the MIX's source 1.
IRInst* scSourceDefThroughMix(const IRInst* inst, int32_t i);
// Source i gives a literal 0.0 (either sign) in channel c, looking through a MIX to the source
// that supplies the channel.
bool scSourceChannelIsZero(const IRInst* inst, int32_t i, int32_t c);
// An ADD_V in which every written channel takes at most one source that is not 0.0 there.
bool scAddIsChannelSelect(const IRInst* inst);
// Operations whose result's sign and magnitude follow their value operands.
bool scIsSimpleValueOp(const IRInst* inst);

class Compiler;

// a's operand i and b's operand j read one value: the same definition, or a partial write whose
// previous values reach the other's definition in channels it does not write. With apply set the
// read that goes through the partial write is re-pointed past it. Two distinct presubtracts are
// not paired.
bool scPeepOperandsCompatible(IRInst* a, int32_t i, IRInst* b, int32_t j, bool apply, Compiler* compiler);
// The selects a's operand i uses (the channels a writes; a dot's own width), then those of b's
// operand j, at most four, the rest 4. readChannel, when not negative, is the one channel read of a
// channel-wise b.
uint32_t scConcatUsedSelects(const IRInst* a, int32_t i, const IRInst* b, int32_t j, int32_t readChannel);
// The target accepts swizzle on a read of def (a presubtract's own encoding when def is one or forced).
bool scSwizzleEncodable(uint32_t swizzle, const IRInst* def, bool forced, Compiler* compiler);
// The factors of MULADD m and of product p (a MUL read in channel pChannel, or a DOT2ADD_V) paired
// into two swizzles over m's factor definitions; the pairing is applied when it succeeds.
bool scPairProducts(IRInst* m, IRInst* p, int32_t pChannel, uint32_t* swizzle1, uint32_t* swizzle2, bool* straight,
                    Compiler* compiler);
