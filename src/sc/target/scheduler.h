// Scheduler: the list scheduler's pass object. So far it builds and analyses the dependence graph of
// one block: nodes in program order, the edges that keep data, order, special-register, memory and
// kill dependences, and the per-node heights, fetch levels and successor counts that drive the
// priorities, with the block's fetch quota and ordering mode.
//
// Assumes a block of an SSA flow graph whose sources name their definitions. Everything lives in
// the per-pass arena; ReleaseGraph drops the block's graph.
#pragma once

#include <cstdint>

#include "sc/core/grow_array.h"
#include "sc/target/sched_graph.h"

class Block;
class CFG;
class Compiler;
class IRInst;
class SchedModel;
class SchedPolicy;

// Internal error codes the graph analysis ends a compile with.
constexpr int32_t SC_ERR_FETCH_LEVEL_LIMIT = 11;  // dependent fetches reach the unit's limit
constexpr int32_t SC_ERR_RESOURCE_INDEX = 5;      // a texture or derivative resource index of 256 or more

class Scheduler {
public:
    Scheduler(Compiler* compiler, CFG* cfg, SchedModel* model, SchedPolicy* policy);

    // ---- dependence graph ----
    void BuildGraph(Block* block);
    SchedNode* NodeForDefinition(IRInst* def);
    SchedNode* NewNode(IRInst* inst, const SchedNode* pattern, int32_t earliestCycle);
    SchedEdge* AddDataEdge(SchedNode* from, SchedNode* to, int32_t operand, int32_t subOperand,
                           const uint8_t channels[4]);
    int32_t EdgeLatency(IRInst* from, IRInst* to, int32_t operand, int32_t kind);
    void AnalyseBlock(int32_t liveInCount);
    void ReleaseGraph();

    int32_t NodeCount() const { return static_cast<int32_t>(nodes->Count()); }
    SchedNode* Node(int32_t i) const { return nodes->PtrAt<SchedNode>(static_cast<uint32_t>(i)); }
    int32_t BoundaryCount() const { return static_cast<int32_t>(boundaryNodes->Count()); }
    SchedNode* Boundary(int32_t i) const { return boundaryNodes->PtrAt<SchedNode>(static_cast<uint32_t>(i)); }
    // The edge of the kind from `from` to `to`; null when there is none.
    static SchedEdge* FindEdge(const SchedNode* from, const SchedNode* to, int32_t kind);

    Compiler* compiler;
    CFG* cfg;
    SchedModel* model;
    SchedPolicy* policy;
    Block* block = nullptr;
    GrowArray* boundaryNodes;
    GrowArray* nodes;
    GrowArray* allocNodes = nullptr;
    GrowArray* fixedNodes = nullptr;
    GrowArray* killNodes = nullptr;
    bool pressureMode = false;
    bool resourceBound = false;
    bool dependentFetches = false;
    int32_t fetchQuota = 0;
    int32_t maxHeight = 0;
    int32_t estimatedCycles = 0;
    int32_t blockMemory = 0;
    int32_t totalMemory = 0;
    // The dependent-fetch depth the unit allows (the target's scheduler number).
    int32_t levelLimit = 1024;

private:
    SchedEdge* AddEdge(SchedNode* from, SchedNode* to, int32_t kind, int32_t latency);
    void AddSourceEdges(SchedNode* node, IRInst* user, int32_t operand, int32_t subOperand);
    void BackwardPass();
    void SetFetchQuota(const int32_t* levelCounts, int32_t maxLevel, int32_t distinctResources, int32_t liveInCount);
    bool needsBackwardPass_ = false;
};

// Operands an instruction reads: its sources and, for a partial write, the previous-value operand.
int32_t scSchedOperandCount(const IRInst* inst);
