// Register allocation of one shader: the flow graph's node tables, the attempt loop that numbers
// the values as graph nodes, lets the target build interference and coalesce copies, colours the
// graph and retries after spilling, and the read-back of each instruction's hardware register.
//
// Runs after SSA destruction on a scheduled program (issue groups joined by IRF_JOINED). During
// allocation a general-register destination's number is its graph node; the node tables map nodes
// to classes and, once coloured, to hardware registers (CFG::AssignedRegister).
#pragma once

#include <cstdint>

#include "sc/support/arena.h"

class Block;
class CFG;
class Compiler;
class GrowArray;
class IRInst;
class InterferenceGraph;
struct BitVector;

// CFG flags of the allocation.
constexpr uint32_t CFG_ALLOCATING = 0x400;      // allocation has begun: destinations name nodes
constexpr uint32_t CFG_SPILL_TABLES = 0x800;    // the spill-slot set exists

// Instruction flag bits (of the 64-bit set) that allocation reads or sets.
constexpr uint32_t IRF_WRITES_NOTHING = 16;     // 0x10000: the instruction writes no channel
constexpr uint32_t IRF_NO_COALESCE = 29;        // 0x20000000: a move that must stay
constexpr uint32_t IRF_REMOVAL_LIST_A = 30;     // 0x40000000: a coalesced move goes to the first list
constexpr uint32_t IRF_GATHER_COPY = 31;        // 0x80000000: a copy gathering a vector operand
constexpr uint32_t IRF2_MARKED_DEF = 32;       // flag word 2, 0x1: its value's graph node is marked on retries
constexpr uint32_t IRF2_CONSTANT_ONLY = 33;     // flag word 2, 0x2: every source is a constant
constexpr uint32_t IRF2_FLAGGED_LOAD = 38;     // flag word 2, 0x40: a memory load the unit handles itself
constexpr uint32_t IRF2_SPILL_CODE = 41;        // flag word 2, 0x200: a spill store or reload
constexpr uint32_t IRF2_MARKED_GROUP = 42;      // flag word 2, 0x400: the group holds a source to copy
constexpr uint32_t IRF2_COPY_GROUP = 43;        // flag word 2, 0x800: a forwarding copy (its group copies)
// Source modifier bit beside MOD_NEG and MOD_ABS: the source is read through a copy.
constexpr uint32_t MOD_READ_THROUGH_COPY = 0x4;

constexpr int32_t RA_MAX_NODES = 8191;       // a triangular matrix over more would pass 33.5 million bits
constexpr int32_t RA_SPILL_SLOTS = 8096;
constexpr int32_t RA_DEFAULT_RETRY_LIMIT = 32;

// The allocation state the flow graph keeps between attempts (per-shader arena).
class RegAllocState : public ArenaObject {
public:
    int32_t* nodeClass = nullptr;      // per node; -1 none
    int32_t* fixedReg = nullptr;       // per node: hardware register of a fixed node; after colouring, of every node
    int32_t* classPosition = nullptr;  // per hardware register: its position within its class
    int32_t capacity = 0;
    int32_t valueCount = 0;
    int32_t precolouredCount = 0;
    int32_t nodeCount = 0;
    // Counters.
    int32_t copiesAdded = 0;
    int32_t coalescedMoves = 0;
    int32_t mergedPartialWrites = 0;
    int32_t failedCoalesces = 0;
    int32_t edgeCount = 0;
    int32_t retryCount = 0;
    int32_t spillSlotCount = 0;
    int32_t coalescePass = 0;   // passes of the unified coalescing, never reset within a shader
    int32_t gatherCopies = 0;
    int32_t largestSpillCount = 0;
    int32_t spillPasses = 0;
    int32_t spillStores = 0;
    int32_t idMark = INT32_MAX;  // instructions with a higher id were made by allocation
    int32_t coalesceIdMark = INT32_MAX;  // instructions from this id up were made by the current coalescing call
    int32_t clauseCount = 0;       // clause starts the last unified interference build counted
    int32_t firstPassClauses = 0;  // the count of the first coalescing pass of the shader
    int32_t clauseChange = 0;      // the later passes' count less the first's
    int32_t registerDemand = 0;    // registers of class 0 the first failed colouring used
    int32_t releaseThreshold = 0;  // fixed nodes from this number up may become values again
    int32_t phase = 0;          // 4 numbered, 5 coalesced, 6 coloured
    // The compiler's limits (tests lower them).
    int32_t coalesceIterationLimit = INT32_MAX;  // 0 turns move coalescing off
    int32_t coalesceMoveLimit = INT32_MAX;
    int32_t retryLimit = RA_DEFAULT_RETRY_LIMIT;
    // Moves coalescing took out of the program, with the node they followed (put back when an
    // attempt fails, deleted after success).
    GrowArray* removed = nullptr;
    GrowArray* removedAfter = nullptr;
    BitVector* spillSlots = nullptr;
    InterferenceGraph* graph = nullptr;  // the current attempt's graph (per-pass arena)
};

// Numbers the program's values 0, 1, ... in the order first met, a number shared by several
// destinations (a phi and the copies that replaced it) staying shared, and sets the flow graph's
// value counter to the highest (-1 when there is no value). Allocation makes its nodes from these
// numbers; SSA numbered values by instruction id, and the passes since add values numbered from
// counters of their own, some negative.
void scRaNumberValues(CFG* cfg, Compiler* compiler);
// The first steps of CFG::AllocateRegisters: sizes the node tables (error 3 above RA_MAX_NODES)
// and marks the flow graph allocating; false when there is no value to place.
bool scRaPrepare(CFG* cfg, Compiler* compiler);
// An attempt's graph: destinations numbered as nodes, the graph created over them (per-pass arena).
InterferenceGraph* scRaNewAttemptGraph(CFG* cfg, Compiler* compiler);

// The allocation state of the flow graph, made with its defaults when missing.
RegAllocState* scRegAllocState(CFG* cfg);

// The destination's graph node (its register number while allocating) mapped through the graph's
// representative; -1 when the instruction writes no general register.
int32_t scRaNodeOf(const IRInst* inst, InterferenceGraph* graph, bool find);
// A plain move: OPK_MOVE without source or output modifiers and predicate, not a partial write,
// no fixed destination, not into SR, every written channel reading its own channel of source 1.
bool scIsPlainMove(const IRInst* inst);
// Takes a coalesced move out of the program, remembering where it stood.
void scRaRemoveMove(CFG* cfg, IRInst* move);
// The last instruction of the issue group that starts at first (following IRF_JOINED).
IRInst* scRaGroupLast(IRInst* first);
// After a failed colouring: halves the threshold when the colouring used the whole file of
// temporaries (demand) or marked nothing; then every fixed register written by an instruction that
// is no initial definition, whose node is at or above the threshold, of class 0 and in a register
// allocation may hand out, becomes a value of its own that colouring places freely.
void scRaReleaseFixedRegisters(CFG* cfg, InterferenceGraph* graph, bool marked, int32_t demand, Compiler* compiler);
// A new value of class 0: the compiler's counter, the node tables and the graph grow by one;
// error 3 when the graph holds RA_MAX_NODES nodes already.
int32_t scRaNewValueNode(CFG* cfg, InterferenceGraph* graph, Compiler* compiler);
// The partial write keeps the channels it does not write from its previous value in place, so the
// two can share a register.
bool scRaPreviousReadInPlace(const IRInst* partial);
// When copies were added since copiesSeen: the liveness sets are computed again (slot 114) over
// the grown node count.
class Target;
void scRaRefreshLiveness(Target* target, InterferenceGraph* graph, CFG* cfg, int32_t& copiesSeen, Compiler* compiler);
// Starts a coalescing call, before its first build: every partial write whose previous value is
// no general register (a constant) or is read through a swizzle takes a copy of it to write into,
// and what the call makes from here on is known as its own.
void scRaBeginCoalescing(CFG* cfg, InterferenceGraph* graph, Compiler* compiler);
// Merges a partial write with its previous value when they may share a register (mayMerge: no
// copy was made in this pass, so the graph is current); otherwise a copy of the previous value is
// placed before the partial write's group (counted in copiesAdded) and true is answered: nothing
// more may merge until the graph is built again. A previous value that is already a copy this
// coalescing call made ends the attempt with error 3: its copy would meet what it meets.
bool scRaMergePartialWrite(CFG* cfg, InterferenceGraph* graph, IRInst* partial, bool mayMerge, Compiler* compiler);
