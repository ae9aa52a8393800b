// Regrouping of ADD_V and MUL_V chains so that two chains share one inner instruction, and merging
// of instructions that compute the same operation of the same two values.
//
// Input: SSA form with user lists and exact use counts, dominators up to date. Nothing is done
// without user lists.
#pragma once

class CFG;
class IRInst;

// (a op b) op c beside (a op d) op b, whose inner instruction has no other reader: the second is
// regrouped as (a op b) op d and reads the first's a op b. Tried for I's source 1, then source 2;
// true when one was regrouped.
bool scPeepReassociate(IRInst* inst, CFG* cfg);
// Every other ADD_V or MUL_V of I's opcode that reads I's two source definitions, in either order
// (both of them read elsewhere too), is merged into I when it computes the same.
void scPeepMergeDuplicateOps(IRInst* inst, CFG* cfg);
