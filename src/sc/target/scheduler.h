// Scheduler: the list scheduler. Per block it builds and analyses the dependence graph (nodes in
// program order, the edges that keep data, order, special-register, memory and kill dependences,
// heights, fetch levels and successor counts), then issues cycle by cycle: each cycle one group
// that the unit's SchedModel fills from the ready list of the current phase, fetch phases and ALU
// phases alternating, and rebuilds the block's list in issue order with the group flags set.
//
// Assumes an SSA flow graph whose sources name their definitions. With register assignment on, a
// block-local value takes a physical temporary when it issues (a register whose earlier occupants
// have no reader left); anything else keeps its virtual number for the allocator. Everything lives
// in the per-pass arena.
#pragma once

#include <cstdint>

#include "sc/core/grow_array.h"
#include "sc/core/ir_inst.h"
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

constexpr int32_t SCHED_NO_INDEX = 268435456;  // smallest ready index when nothing is ready

class Scheduler {
public:
    Scheduler(Compiler* compiler, CFG* cfg, SchedModel* model, SchedPolicy* policy);

    // ---- list scheduling ----
    // Prepares the program and schedules every block with more than its two markers. False when the
    // program needs something this scheduler does not do (constant windows, address registers,
    // pre-subtract sources); nothing is changed then.
    bool Run();
    bool CanSchedule() const;
    void PrepareProgram();
    void ScheduleBlock(Block* block);
    bool ScheduleCycle();
    SchedNode* SelectNode(int32_t bound);
    // Positive when a goes first.
    int32_t CompareNodes(const SchedNode* a, const SchedNode* b);
    void InsertReady(SchedNode* node);
    void MakeReady(SchedNode* node);
    bool IsIssuableNow(const SchedNode* node) const;
    void Commit(SchedNode* node);
    void CommitDead(SchedNode* node);
    void ReleaseSuccessors(SchedNode* node);
    void AdvanceCycle();
    void UpdatePhase(int32_t readyAtLevel, int32_t memHeight);
    IRInst* EmitGroup();
    // At a clause break: every queued local-memory read's pop issues now, in queue order.
    void ServiceLdsQueue();
    bool IsMemoryNode(const SchedNode* node) const;

    // ---- register assignment while scheduling ----
    // Per shader: the temporaries the scheduler may give (free, not held by a fixed write).
    void InitRegisterTables();
    // Per block: no owners; the block's live-out registers are not given.
    void ResetRegisterTables(Block* block);
    // Per block, after the graph: partial writes and the values they extend form value groups.
    void FormValueGroups();
    // A block-local temporary that may share a register with the values it extends.
    bool CanJoinValueGroup(const SchedNode* node) const;
    // The node of an instruction of the block being scheduled; null for anything else.
    SchedNode* BlockNodeOf(const IRInst* inst) const;
    // A block-local value outside partial-write chains, or a member of a value group: the
    // scheduler may place it.
    bool CanTakeRegister(const SchedNode* node) const;
    // A register whose requested channels are free before this cycle, fullest first; -1 when none.
    int32_t FindFreeRegister(const uint8_t channels[4]) const;
    // The group's placeable values take registers.
    void AssignGroupRegisters(SchedNode* const* members, int32_t count);
    // Channels the node's value adds to the live registers minus those whose last reader it is
    // (negative when issuing it frees registers).
    int32_t RegisterDelta(SchedNode* node);
    // The node's sources lose a reader; a channel with none left frees its register after this cycle.
    void NoteIssued(SchedNode* node);
    // A member that is not emitted leaves its value group and gives back the channels the group
    // held for it.
    void DropFromValueGroup(SchedNode* node);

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

    SchedGroup group{};
    IRInstList memoryReady;
    IRInstList aluReady;
    IRInstList waiting;
    IRInstList deferred;
    int32_t groupStartCycle = 0;
    int32_t cycle = 1;
    bool fetchPhase = true;
    int32_t phaseSwitchCycle = 0;
    int32_t memLevelReady = -1;
    int32_t aluLevelReady = -1;
    int32_t phaseLevel = -1;
    int32_t phaseIssued = 0;
    int32_t minMemoryIndex = SCHED_NO_INDEX;
    int32_t minAluIndex = SCHED_NO_INDEX;
    int32_t totalCycles = 0;
    GrowArray* ldsQueue = nullptr;            // issued local-memory nodes not yet popped
    SchedNode* pendingQueuePop = nullptr;     // an LDS_QPOP waiting to issue
    bool popIssued = false;                   // a queue pop issued in this cycle

    bool assignRegisters = false;             // option 45
    int32_t managedCount = 0;                 // temporaries the scheduler manages
    int32_t highestTemp = -1;                 // highest temporary given so far
    uint8_t* givable = nullptr;               // per temporary: may be given at all
    uint8_t* assignable = nullptr;            // per temporary: may be given in this block
    SchedNode** owner[4] = {};                // per channel and temporary: the value held there
    int32_t* freedCycle[4] = {};              // per channel and temporary: cycle its last reader issued

private:
    SchedEdge* AddEdge(SchedNode* from, SchedNode* to, int32_t kind, int32_t latency);
    void AddSourceEdges(SchedNode* node, IRInst* user, int32_t operand, int32_t subOperand);
    void BackwardPass();
    void SplitLdsRead(Block* block, IRInst* read);
    void InsertSorted(IRInstList* list, SchedNode* node);
    void RecomputeReadyFigures(int32_t* readyAtLevel, int32_t* memHeight);
    void SetFetchQuota(const int32_t* levelCounts, int32_t maxLevel, int32_t distinctResources, int32_t liveInCount);
    bool needsBackwardPass_ = false;
};

// Operands an instruction reads: its own sources and any it carries past them.
int32_t scSchedOperandCount(const IRInst* inst);

// The pipeline's scheduling step over the flow graph of the current shader: the target's model
// and policy (made on first use), the pressure reordering of each block when asked for, then the
// list scheduler. Ends the attempt as incomplete when the program needs a step this build does not
// have (the reassociation of pixel programs, constant windows, a unit without a model).
void scScheduleCfg(Compiler* compiler, CFG* cfg);
