// Register-allocation slots of the unified units (114 to 120, 138): liveness and interference that
// honour issue groups (a group reads all its sources before any member writes), coalescing of
// vector operands and moves, gather copies for vector operands whose channels cannot share one
// register, spill code, clause repair and forwarding copies. The unified targets' slots forward
// here.
#pragma once

#include <cstdint>

class Block;
class CFG;
class Compiler;
class GrowArray;
class IRInst;
class InterferenceGraph;
class Target;

bool scUnifiedRaComputeLiveness(InterferenceGraph* graph, CFG* cfg, bool useFind, Compiler* compiler);
void scUnifiedRaBuildInterference(InterferenceGraph* graph, CFG* cfg, bool useFind, Compiler* compiler);
void scUnifiedRaCoalesce(Target* target, InterferenceGraph* graph, CFG* cfg, bool careful, Block** order,
                         int32_t orderLength, Compiler* compiler);
bool scUnifiedRaCanCoalesce(IRInst* move, CFG* cfg);
// Slot 118: stores and reloads for the values the graph marked; true when any were inserted.
bool scUnifiedRaInsertSpillCode(CFG* cfg, InterferenceGraph* graph, Compiler* compiler);
bool scUnifiedRaCheckGroup(IRInst* inst);
// Slot 117: ALU clauses of at most 32 groups and 128 slots, fetch clauses of at most eight, checked
// again after allocation changed the program. Values it makes are added to the graph directly.
int32_t scUnifiedRaPrepareColouring(Target* target, CFG* cfg, Compiler* compiler);
// Slot 120: marks the sources of inst's group that read results of the ALU group before it.
void scUnifiedRaSpillHook(IRInst* inst, CFG* cfg);
// Copies of the marked sources of the group at head, one group placed before it; their number.
// During allocation each copy is a new value of the graph; once registers are assigned
// (`assigned`), a copy writes the register its source's definition was given.
int32_t scInsertSourceCopies(IRInst* head, CFG* cfg, Compiler* compiler, bool assigned = false);
