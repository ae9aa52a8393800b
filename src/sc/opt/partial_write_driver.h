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
// Two moves of different values: ADD_V of two MIX values, each 0.0 where the other move writes.
bool scPeepMovesToAdd(IRInst* inst, IRInst* p, CFG* cfg);
// Two moves of different values (no w): MUL_V of two MIX values, each 1.0 where the other writes.
bool scPeepMovesToMul(IRInst* inst, IRInst* p, CFG* cfg);
// A move and a MUL_V: MULADD_V, the product plus 0.0 in the MUL_V's channels, 0.0 x 0.0 plus the
// moved value in the move's.
bool scPeepMoveMulToMulAdd(IRInst* inst, IRInst* p, CFG* cfg);
