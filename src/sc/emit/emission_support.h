// Emission support: what the Assemblers ask of the core while they encode a shader.
//
// Constant operands go to the client's constant tables, predicate conditions are set over a list,
// and, after register allocation, an instruction that writes only some channels of its register is
// made to find the other channels there: its previous value must live in the same register, so a
// copy is placed where it does not (through a spare register when the group itself is in the way).
// Runs on allocated IR; copies keep the group's instructions in one block.
#pragma once

#include <cstdint>

class Assembler;
class AssemblerDriver;
class Compiler;
struct CompilerHandle;
class IRInst;
class IRInstList;

// The physical register assigned to the instruction's result (CFG::AssignedRegisterOf of its flow
// graph); 0 for an undefined value and for a write of no channel.
int32_t scAssignedRegister(const IRInst* inst);

// Hands the channels of a constant definition to the client's constant table of the shader's
// stage: references and float literals of C and K, booleans of B, integers of I and KI.
void scCollectConstOperands(IRInst* inst, Assembler* assembler, Compiler* compiler);
// The same for a given handle and side of its result records (vertexSide: vertex or geometry).
void scHandConstOperands(IRInst* inst, Assembler* assembler, CompilerHandle* handle, bool vertexSide);

// Every live instruction of the list but PRED_SET_INV, phis, MIX and presubtract instructions gets
// the predicate condition.
void scPredicateAll(IRInstList* list, int32_t condition);

// For the issue group starting at g: the copies that give each partial write its untouched channels.
// Returns the copy the caller assembles first (null when nothing was needed); *changed is set when
// something was placed before g, which the caller must then assemble as well.
IRInst* scResolvePartialWrites(IRInstList* list, IRInst* g, bool* changed, AssemblerDriver* driver);

// MOV_V into i's register of the channels i does not write, from v (with the channels along v's
// own previous values); not placed.
IRInst* scCopyUntouchedChannels(IRInst* i, IRInst* v, Compiler* compiler);
// MOV_V into (reg, kind) from v; i writes (reg, kind) from then on. Not placed.
IRInst* scCopyToRegister(IRInst* i, int32_t reg, int32_t kind, IRInst* v, Compiler* compiler);
