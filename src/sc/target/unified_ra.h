// Register-allocation slots of the unified units (114, 115, 116, 119, 138): liveness and
// interference that honour issue groups (a group reads all its sources before any member writes),
// coalescing of vector operands and moves, and gather copies for vector operands whose channels
// cannot share one register. The unified targets' slots forward here.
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
