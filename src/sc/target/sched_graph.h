// Records of the scheduler's per-block dependence graph: nodes, edges and the group being issued.
//
// A node stands for one scheduled instruction of the block, or for a value the block reads from
// outside (a boundary node, scheduled at cycle 0). Edges are held by both end nodes. Every record
// lives in the per-pass arena and is released with the block's graph.
#pragma once

#include <cstdint>

#include "sc/support/arena.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_inst.h"

class SchedNode;

// Values that share one register: a partial write and the values it extends. The group's register
// is chosen when its first member takes one, for every channel any member writes; the channels no
// member has written yet stay reserved for the group.
class ValueGroup : public ArenaObject {
public:
    // Counts a member that writes the channels of `inst`; Remove takes it back.
    void Add(const IRInst* inst);
    void Remove(const IRInst* inst);

    uint8_t channels[4] = {};        // 1 for each channel any member writes
    int32_t memberChannels[4] = {};  // per channel, how many members write it
    int32_t registerIndex = -1;      // -1 while none
    SchedNode* owner = nullptr;      // the member that issued last
    uint8_t unwritten[4] = {1, 1, 1, 1};
    int32_t members = 0;
    int32_t startCycle = 2147483647;
    bool wholeRegister = false;      // a member the unit does not let write part of a register
    bool stayVirtual = false;        // no register fitted: every member is left to the allocator
};

enum SchedEdgeKind : int32_t {
    SCHED_EDGE_DATA = 0,     // a source operand reads the result of `from`
    SCHED_EDGE_ORDER = 1,    // program order kept
    SCHED_EDGE_ANTI = 2,     // a read of a special register before its next write
    SCHED_EDGE_CHANNEL = 3,  // partial writes of one register stay in order
    SCHED_EDGE_MEMORY = 4,   // memory accesses before the block's allocation markers
    SCHED_EDGE_INDEX = 5,    // an indexed write's index projection after its other inputs
    SCHED_EDGE_SR = 6,       // order among writers and readers of SR
};

// A block of one long straight run holds several edges per node, so the record stays at five
// words: latencies and operand numbers are small (a few cycles, an instruction's operand count).
struct SchedEdge {
    SchedNode* from;
    SchedNode* to;
    int16_t latency;
    int16_t operand;     // data edges: the source operand of `to` that reads `from`
    int16_t subOperand;  // data edges through a pre-subtract or mix: the operand inside it
    uint8_t kind;        // SchedEdgeKind
    bool fromMemory;
    uint8_t channels[4];
};
static_assert(sizeof(SchedEdge) == 20, "SchedEdge record is five words");

// A list node, so that it can sit in the scheduler's ready and waiting lists.
class SchedNode : public IRListNode {
public:
    // One node per instruction of a block: the record is kept small. The fields the walks over a
    // block's nodes read most come first (issue state, links, the analysis figures).
    int32_t scheduledCycle = -1;
    int32_t pendingPredecessors = 0;
    int32_t earliestCycle = 0;
    IRInst* instruction = nullptr;
    GrowArray* successors = nullptr;    // SchedEdge*
    GrowArray* predecessors = nullptr;  // SchedEdge*
    int32_t height = 1;
    int32_t index = 0;
    int32_t fetchLevel = 0;
    int32_t channelReaders[4] = {};
    ValueGroup* valueGroup = nullptr;
    // Small counts share words: an issue class, the channels issuing frees (a few per source) and
    // the successors of each kind within the analysis window of 32 nodes.
    int16_t issueClass = 0;
    int16_t freedChannels = 0;
    int16_t eitherSuccessors = 0;
    int16_t vectorSuccessors = 0;
    int16_t scalarSuccessors = 0;
    // The yes/no facts share words: padding after each would cost as much as four more counts.
    bool urgent = false;
    bool eitherHalf = false;
    bool rtCopy = false;
    bool registerSettled = false;  // with a client file: its register chosen for its whole live range
    bool heldBack = false;
    bool hasOrderedReader = false;
    mutable bool memoryNode = false;
    // Some partial write of the block reads this node's instruction as its previous value (set as
    // that write's edges are made), so that forming value groups walks the successors of these
    // nodes only.
    bool extendedInPlace = false;
    int32_t depth = 1;
    int32_t arrayIndex = 0;
    int32_t virtualNumber = -1;    // with a client file: its number before it took a register
    SchedNode* addressLink = nullptr;
    // The cost parts the models weigh (base cost, vector part, scalar part); the bundle model reads
    // them as its three path counts.
    int32_t baseCost = 0;
    int32_t vectorPart = 0;
    int32_t scalarPart = 0;
    // The scheduler's last answer to whether the node is a memory access, and the opcode it was
    // for: the answer follows from the opcode (fences aside, which are asked every time).
    mutable const OpcodeDescriptor* memoryDesc = nullptr;
};
static_assert(sizeof(SchedNode) == 120, "SchedNode record is thirty words");

// Calls f on every source operand of the node's readers (its successors) that reads the node's
// instruction, so that a change of its register or file reaches them.
template <class F>
void scForEachReaderOperand(SchedNode* node, F f) {
    IRInst* inst = node->instruction;
    for (uint32_t k = 0; node->successors && k < node->successors->Count(); ++k) {
        IRInst* reader = node->successors->PtrAt<SchedEdge>(k)->to->instruction;
        for (int32_t i = 1; reader && i <= reader->srcCount; ++i) {
            if (reader->SourceDef(i) == inst) f(reader->Operand(i));
        }
    }
}

constexpr int32_t SCHED_GROUP_ENTRIES = 5;  // x, y, z, w, t on the unified units

// The group being issued: five entries and an overflow list of nodes that take no position.
struct SchedGroup {
    SchedNode* entries[SCHED_GROUP_ENTRIES];
    GrowArray* overflow;  // SchedNode*; made by the scheduler
};
