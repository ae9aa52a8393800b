// The partial-write driver: a move or MUL_V I that writes some channels over the value of P (its
// previous value) becomes one instruction writing them all, reading MIX values that hold 1.0 or
// 0.0 where the other side's channels are. Patterns are tried in a fixed order; the first that
// rewrites ends the call.
//
// Input: SSA form with exact use counts (user lists followed when the flow graph keeps them). Each
// pattern tests all its conditions before it changes anything. I is rebuilt in its own storage
// (id, use count and readers kept); the new MIX instructions stand before it.
#pragma once

class CFG;
class IRInst;

// True when a pattern rewrote I (a move or MUL_V with a previous value, on a target whose flags
// have bit 0x100); the caller looks at I again.
bool scPeepPartialWriteDriver(IRInst* inst, CFG* cfg);

// The patterns, each on I and its previous value's definition P; true when it rewrote.
// Two moves, one of an inline literal: one move of a MIX holding the other move's channels and the
// literal's. Modifiers may differ only where the side giving them up reads zeros.
bool scPeepMovesToMixMove(IRInst* inst, IRInst* p, CFG* cfg);
// Three single-channel moves (I over P over Q, a move or a value read elsewhere): one MULADD_V,
// I x 1.0 + 0.0, 1.0 x P + 0.0 and 0.0 x 1.0 + Q in their channels. Refused when saturated (Q's
// channel would clamp) or when Q's channel is one of the others.
bool scPeepThreeMovesToMulAdd(IRInst* inst, IRInst* p, CFG* cfg);
// Two moves of different values: ADD_V of two MIX values, each 0.0 where the other move writes.
bool scPeepMovesToAdd(IRInst* inst, IRInst* p, CFG* cfg);
// Two moves of different values (no w): MUL_V of two MIX values, each 1.0 where the other writes.
bool scPeepMovesToMul(IRInst* inst, IRInst* p, CFG* cfg);
// A move over an ADD_V that only selects channels (0.0 on one side of each): MULADD_V, the non-zero
// side times 1.0 plus 0.0 in the ADD_V's channels, 0.0 x 0.0 plus the moved value in the move's.
bool scPeepMoveAddToMulAdd(IRInst* inst, IRInst* p, CFG* cfg);
// Two moves, P reading the constant file: one move when both read the same register, else
// MULADD_V of the register side, a per-channel scale literal and a literal of the other side's
// values. True also when the target refuses those literals (nothing then changes).
bool scPeepMoveLiteralToMulAdd(IRInst* inst, IRInst* p, CFG* cfg);
// A move and a MUL_V: MULADD_V, the product plus 0.0 in the MUL_V's channels, 0.0 x 0.0 plus the
// moved value in the move's.
bool scPeepMoveMulToMulAdd(IRInst* inst, IRInst* p, CFG* cfg);
