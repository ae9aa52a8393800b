// Scheduler: the list scheduler. Per block it builds and analyses the dependence graph (nodes in
// program order, the edges that keep data, order, special-register, memory and kill dependences,
// heights, fetch levels and successor counts), then issues cycle by cycle: each cycle one group
// that the unit's SchedModel fills from the ready list of the current phase, fetch phases and ALU
// phases alternating, and rebuilds the block's list in issue order with the group flags set.
//
// Assumes an SSA flow graph whose sources name their definitions. With register assignment on, a
// block-local value takes a physical temporary when it issues (a register whose earlier occupants
// have no reader left); anything else keeps its virtual number for the allocator. On a unit with a
// client file that register only models the pressure: the value's register is chosen again for its
// whole live range once its last reader issued. Everything lives in the per-pass arena.
#pragma once

#include <cstdint>

#include "sc/support/grow_array.h"
#include "sc/ir/ir_inst.h"
#include "sc/target/sched_graph.h"
#include "sc/target/sched_model.h"

class Block;
class CFG;
class Compiler;
class IRInst;
class SchedModel;
class SchedPolicy;
struct TreeRecord;

// Internal error codes the graph analysis ends a compile with.
constexpr int32_t SC_ERR_FETCH_LEVEL_LIMIT = 11;  // dependent fetches reach the unit's limit
constexpr int32_t SC_ERR_RESOURCE_INDEX = 5;      // a texture or derivative resource index of 256 or more

constexpr int32_t SCHED_NO_INDEX = 268435456;  // smallest ready index when nothing is ready

class Scheduler {
public:
    Scheduler(Compiler* compiler, CFG* cfg, SchedModel* model, SchedPolicy* policy);

    // ---- list scheduling ----
    // Prepares the program and schedules every block with more than its two markers. False when the
    // program needs something this scheduler does not do (constant windows on a unit without them,
    // address registers loaded before scheduling); nothing is changed then but the copies of
    // constant reads below.
    bool Run();
    void CopyConstantReadsToReaders();
    bool CanSchedule() const;
    // Before scheduling: the declaration block's instructions move into its one successor (the
    // flow graph's input block from then on), the final block's into its one predecessor.
    void MergeBoundaryBlocks();
    void PrepareProgram();
    void ScheduleBlock(Block* block);
    bool ScheduleCycle();
    SchedNode* SelectNode(int32_t bound);
    // Units without co-issue, for a candidate that does not fit: when the group holds one
    // either-half node, whether that node can take its other form beside the candidate (the model
    // then holds it so, ready for the candidate); otherwise the group is as it was.
    bool SwapOtherForm(SchedNode* node);
    // A zero-latency data edge from a member of the group being filled: read in that group, the
    // register would still hold what it held before the group (chained issue is not built).
    bool ReadsOpenGroupResult(const SchedNode* node) const;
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
    // Outside fetch phases, a group with room computes the value of a pending pre-subtract (one
    // whose readers have not all issued) as an ADD_V that the group takes: the node becomes that
    // ADD_V and its readers yet to issue read it instead. Null when no pending pre-subtract fits.
    SchedNode* NextPresub();
    // At the block's end: pre-subtracts no emitted reader reads are not emitted.
    void DropUnreadPresubs();
    // Fixed-destination writes the model can issue together are held back (deepest first) and
    // released as one batch once all of them are ready and nothing else is.
    void PreGroup();
    // The held-back nodes move to the ALU list when that time has come; true when they did.
    bool ReleaseHeldBack();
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
    // A block-local value of the managed file that may share a register with the values it extends.
    bool CanJoinValueGroup(const SchedNode* node) const;
    // The node of an instruction of the block being scheduled; null for anything else.
    SchedNode* BlockNodeOf(const IRInst* inst) const;
    // The boundary node of a value placed in a register before the block, defined in it without
    // a node of its own, that a partial write of the block may extend in place; null otherwise.
    SchedNode* LiveInGroupMember(const IRInst* inst) const;
    // Groups extending such a value hold its register from the block's start.
    void HoldLiveInGroupRegisters();
    // A block-local value outside partial-write chains, or a member of a value group: the
    // scheduler may place it.
    bool CanTakeRegister(const SchedNode* node) const;
    // A register of the file of `kind` (the extra file for Rt, else the temporaries) whose
    // requested channels are free before this cycle, fullest first; -1 when none.
    int32_t FindFreeRegister(int32_t kind, const uint8_t channels[4]) const;
    // A block-local value of the extra file that its value group has not placed yet: when no
    // extra register is free for it, or only one past the file's first four, it writes a
    // temporary instead (an either-half scalar node first takes its vector form).
    void KeepExtraRegisterOrTakeTemporary(SchedNode* node);
    // What a value-group member does about the member that issued last (the group's owner).
    enum class OwnerFit { Issue, Defer, Skip };
    // A member writing a channel the group already wrote in this cycle waits for a later group. One
    // whose register file differs from the owner's takes the owner's: an extra-file value writes a
    // temporary, a block-local temporary the extra file when the owner writes there; any other
    // stays in the list. Issue otherwise, and without a group or an owner.
    OwnerFit FollowGroupOwner(SchedNode* node);
    // The node's value, and every read of it in the block, name the register file of `kind`.
    void ChangeWrittenKind(SchedNode* node, int32_t kind);
    // The group's placeable values take registers.
    void AssignGroupRegisters(SchedNode* const* members, int32_t count);
    // Channels the node's value adds to the live registers minus those whose last reader it is
    // (negative when issuing it frees registers).
    int32_t RegisterDelta(SchedNode* node);
    // The node's sources lose a reader; a channel with none left frees its register after this cycle.
    void NoteIssued(SchedNode* node);
    // With a client file: once no member of the value (or of its value group) has a reader left,
    // the register for its whole live range is chosen from the last-use tables: a client register
    // for a value of the current clause (a temporary when none is free), a temporary for one older
    // than the clause. Nothing fits: it is left to the allocator under its virtual number.
    void ReleaseValue(SchedNode* node);
    // The register of the managed file (a temporary the block may give) or of the client file
    // whose requested channels were last freed at or before `startCycle`, the one freed latest
    // first; past the highest given so far only when none of those fits. The channels are busy
    // until this cycle. Client registers are numbered after the managed file; -1 when none fits.
    int32_t FindRegister(const uint8_t channels[4], int32_t startCycle, bool clientFile);
    // Whether reserved register k (0: the one before the last) has the channels a value issued in
    // cycle start writes free of another value of that cycle; if so they are taken.
    bool ReservedFits(int32_t k, const uint8_t written[4], int32_t start);
    // With a client file, at the block's end: a value still in the temporary it took when it
    // issued (it never lost its last reader) is left to the allocator, since the last-use tables
    // never saw it.
    void UnsettleIssueRegisters();
    // The last-use tables, when the target has a client file; zeroed per block, as cycles restart.
    void InitClientRegisterTables();
    void ResetClientRegisterTables();
    // The virtual number a value left to the allocator goes back to.
    int32_t VirtualNumber(const SchedNode* node) const;
    // A member that is not emitted leaves its value group and gives back the channels the group
    // held for it.
    void DropFromValueGroup(SchedNode* node);
    // Whether the channels the node writes of its value group's register are free of values that
    // still have readers to issue (its own reads, and reads by the values it extends in that
    // register, do not count). True without a group or before the group has a register.
    bool IsRegisterFree(const SchedNode* node) const;
    // A MOV_V of the definition's value into a fresh temporary numbered by the copy's id, writing
    // the given channels (the others' selects unused), live across blocks when the definition is;
    // its node, from `pattern`'s figures, with no edges yet.
    SchedNode* MakeCopy(SchedNode* definition, const uint8_t channels[4], int32_t earliestCycle,
                        const SchedNode* pattern);
    // The node's value moves into a copy that takes over its value group, its previous-value
    // operand and every reader yet to issue; the node keeps a register of its own and the copy
    // reads it. Returns the copy, ready once the node has issued.
    SchedNode* MoveToFreshRegister(SchedNode* node);
    // A copy of the issued node's value in the given channels for every reader yet to issue, which
    // reads the copy and waits for it; with an address slot (>= 0) the readers stop waiting for
    // that slot's loader. Returns the copy, to be made ready by the caller.
    SchedNode* CopyForReaders(SchedNode* node, const uint8_t channels[4], int32_t addressSlot);
    // For a node the unit's model cannot place even in an empty group, because of the registers its
    // sources read: three temporaries read by anything but a multiply-add read the first through
    // a copy in the extra file; sources in several extra registers read all but one through
    // temporaries (a value of another block not yet placed is written to a temporary instead,
    // the first other one of this block is copied). The copy, which the node now reads and
    // waits for, issues first; null when no source needs one.
    SchedNode* SplitSources(SchedNode* node);
    // A copy of what the node's operand reads, of the given kind; the operand reads the copy and
    // the node waits for it. Null when the operand reads no channel.
    SchedNode* CopySourceForNode(SchedNode* node, int32_t operand, int32_t kind);
    // When every candidate of the phase's list waits for its value group's register: the first
    // that the model and the policy take issues anyway, its value group split so that it needs
    // another register. Null when none can issue.
    SchedNode* ForceIssue(int32_t bound);
    // The node and the later members extending it leave their value group for a new one; the
    // channels it kept from the value it extends come into the new group through a copy that
    // extends the node and serves the readers still to come.
    void SplitValueGroup(SchedNode* node);

    // ---- constant windows ----
    // Per block: no window is open and no constant read waits.
    void ResetConstantWindows();
    // The kc projection the operand reads that no window feeds yet; null for anything else.
    static IRInst* UnplacedConstantRead(const IRInst* inst, int32_t i);
    // Whether the instruction's constant reads fit the open windows together (every window free
    // when the instruction starts a clause).
    bool ConstantsFit(const IRInst* inst, bool clauseStart);
    // A read of a constant whose reader issues: the projection reads a window that covers its
    // element (opened or grown as needed) and joins the group.
    void IssueConstantRead(SchedNode* projection);
    // At a clause start: windows opened before this cycle close; constants still to be read through
    // them are read again through new projections, which `issuing` reads too.
    void ExpireAtClauseEnd(SchedNode* issuing);
    void ReloadConstantWindow(SchedNode* window, SchedNode* issuing);
    // Projections committed but not yet read are not emitted.
    void DropUnreadConstants();
    // With option 49: what the model says the group just emitted (ending with `last`) leaves free,
    // kept while the clause lasts when the model takes it.
    void RecordGroupMarker(IRInst* last);
    // With every candidate held back by constants and more buffers waiting than the unit has
    // windows: up to `limit` buffers with a single waiting read are read in an earlier group of
    // the clause that has room, through a copy into a register that their readers read instead.
    void BackfillConstantReads(int32_t limit);
    // The window of the clause that takes the projection's element (opened or grown), or null.
    // A window it opens is a MEM_INIT issued at `at`, pushed to the group when `toGroup`.
    SchedNode* TakeConstantWindow(SchedNode* projection, int32_t at, bool toGroup);

    // ---- address registers ----
    // An index projection reads an address-register channel: one already loaded with its address
    // and rounding, or (unless only reuse is asked) a free or spent slot that a new MOVA loads in
    // this group. False when no channel can be had now.
    bool AssignAddressRegister(SchedNode* projection, bool reuseOnly);
    // With every candidate held back by address registers: the values read through the loaded
    // channels are copied for their readers, which frees the channels; the ALU list's head when
    // the unit takes it.
    SchedNode* ReloadAddresses();
    // At a clause start: loaders issued before this cycle are spent; their projections' readers
    // read through new projections, which load again.
    void ExpireAddresses();
    // The data edges of `from`'s readers that have yet to issue (and of `issuing`) move to `to`:
    // their operands read `to` and its channel counts follow. A reader waits for `to` unless `to`
    // has issued. The readers moved are appended to `moved` when given.
    void MoveReaders(SchedNode* from, SchedNode* to, SchedNode* issuing, GrowArray* moved);
    // Removes the data edges from `from` to `to`, with their channel counts.
    void RemoveDataEdges(SchedNode* from, SchedNode* to);
    // A data edge from a node that has issued: the reader waits only for its latency.
    SchedEdge* AddIssuedEdge(SchedNode* from, SchedNode* to, int32_t operand, int32_t subOperand,
                             const uint8_t channels[4]);

    // ---- operation splitting ----
    // The model's piece of the node's instruction (one product of a dot product) that fits the
    // group: the node then reads the piece and waits for it. The piece's node, to be committed by
    // the caller; null when nothing is split.
    SchedNode* SplitNode(SchedNode* node, int32_t splitClass);
    // The split service of component-wise work: the piece (registered, counted, writing only
    // `channel` of what the node's instruction writes) takes that channel. The instruction stops
    // writing it and extends the piece, which takes over its previous value; the channel's readers
    // and reader counts move to the piece, readers of more channels also wait for it; the node
    // waits for the piece and both share a value group. The node is counted again as it now is.
    void MovePieceChannel(SchedNode* node, SchedNode* pieceNode, int32_t channel);
    // The piece reads what the node reads, from definitions that have issued: copies of the node's
    // data edges of the piece's operands, so that its reads are counted (and the constants it reads
    // windowed) when it issues.
    void AddPieceReads(SchedNode* node, SchedNode* pieceNode);
    // A DOT3_V, DOT4_V or DOT2ADD_V gave component `moved` (DOT4_V: x, y and z) to a piece writing
    // `channel`: it becomes the DOT2ADD_V (from DOT3_V) or MULADD_V of what is left plus the piece,
    // and waits for it.
    void RewriteAroundPiece(SchedNode* node, SchedNode* pieceNode, int32_t moved, int32_t channel);
    IRInstList splitLists[4];                 // by split class 1-3: nodes to split this cycle
    int32_t splitCount = 0;

    // ---- scalar-operand reassociation (before scheduling) ----
    // Every block of more than one instruction whose vector half bounds it: trees of ADD_V or
    // MUL_V that combine vectors with replicated scalars combine the scalars first, in w.
    void ReassociateScalars();
    void ReassociateBlock(Block* block);
    void NumberBlock(Block* block);
    void NewTreeRecord(IRInst* inst);
    // The block's longest in-block dependence chain and the model's cycle estimate.
    void MeasureBlock(Block* block, int32_t* critical, int32_t* estimate);
    bool IsInnerTreeNode(IRInst* inst, const TreeRecord* record) const;
    // False (and nothing changed) when the tree's output shifts would not fit the new instructions.
    bool RewriteScalarTree(Block* block, IRInst* root);
    TreeRecord* Record(const IRInst* inst) const;
    GrowArray* treeRecords = nullptr;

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
    IRInstList heldBackList;                  // held-back nodes that are ready
    int32_t heldBackCount = 0;                // nodes held back in this block
    int32_t heldBackReady = 0;                // of them, those in heldBackList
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
    // Pre-subtracts committed whose value is still computed in their readers' groups; each is
    // emitted in the group of its first reader.
    GrowArray* presubList = nullptr;
    IRInst* spareAdd = nullptr;               // an ADD_V built for a pre-subtract, refused by the group
    bool presubsCommitted = false;            // some pre-subtract of this block was committed
    bool popIssued = false;                   // a queue pop issued in this cycle

    static constexpr int32_t kMaxWindows = 4;
    int32_t windowCount = 0;                  // the unit's constant windows
    SchedNode* windowNode[kMaxWindows] = {};  // per window: its MEM_INIT, null when free
    int32_t windowBank[kMaxWindows] = {};     // -1 when free
    int32_t windowStart[kMaxWindows] = {};
    int32_t windowSize[kMaxWindows] = {};
    GrowArray* constantLoads = nullptr;       // kc projections committed, not yet read
    int32_t constantBlocked = 0;              // nodes deferred in this scan for want of a window
    // An earlier group of the clause: its last instruction, its cycle and what it leaves free.
    struct MarkedGroup {
        IRInst* last;
        int32_t cycle;
        GroupMarker marker;
    };
    GrowArray* groupMarkers = nullptr;        // MarkedGroup records, oldest first; cleared at clause ends
    bool committingDead = false;              // the node being noted is not emitted
    static constexpr int32_t kMaxAddressSlots = 4;
    int32_t addressSlotCount = 0;             // fixed by the shader's first index projection
    SchedNode* addressSlots[kMaxAddressSlots] = {};  // per channel: the MOVA that loaded it
    IRInst* spareAddressLoad = nullptr;       // built, refused by the group, kept for the next try
    int32_t addressBlocked = 0;               // nodes deferred in this scan for want of a channel

    bool assignRegisters = false;             // option 45
    int32_t tempCount = 0;                    // temporaries (kind R), the managed file's first part
    int32_t managedCount = 0;                 // temporaries and extra registers (kind Rt) managed
    int32_t highestTemp = -1;                 // highest temporary given so far
    int32_t highestExtra = -1;                // highest extra register given so far (a file index)
    uint8_t* givable = nullptr;               // per managed register: may be given at all
    uint8_t* fixedChannels = nullptr;         // per managed register: channels some placed value writes
    uint8_t* assignable = nullptr;            // per managed register: may be given in this block
    SchedNode** owner[4] = {};                // per channel and managed register: the value held there
    int32_t* freedCycle[4] = {};              // per channel and managed register: cycle its last reader issued
    // With a client file (client registers numbered after the managed file):
    int32_t clientCount = 0;                  // client registers; 0: no client file
    int32_t highestManaged = -1;              // highest managed register chosen from the last-use tables
    int32_t highestClient = -1;               // highest client register chosen (a client-file index)
    uint8_t* clientGivable = nullptr;         // per client register: taken by nothing else
    int32_t* lastUse[4] = {};                 // per channel and managed register: cycle last freed
    int32_t* clientLastUse[4] = {};           // per channel and client register: cycle last freed
    int32_t reservedStart[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};  // per reserved register and channel: issue cycle of its value
    // The per-channel tables (owner, freedCycle, lastUse, clientLastUse) are as the arena made them,
    // zero, and no block has written them: the first block's reset has nothing to clear.
    bool registerTablesUnwritten = false;

private:
    SchedEdge* AddEdge(SchedNode* from, SchedNode* to, int32_t kind, int32_t latency);
    void AddSourceEdges(SchedNode* node, IRInst* user, int32_t operand, int32_t subOperand);
    // While BuildGraph reads a node's operands, the edges into it are gathered here; then they
    // become its predecessor array, with room for `later` more.
    void TakeGatheredPredecessors(SchedNode* node, uint32_t later);
    SchedNode* gathering_ = nullptr;
    GrowArray* gathered_ = nullptr;
    GrowArray* backwardNodes_ = nullptr;  // SchedNode*: in program order, those the backward pass has work for
    void BackwardPass();
    void SplitLdsRead(Block* block, IRInst* read);
    // Option 73 on a pixel program: IR flag 0x1000 on the coordinates of the gradient-sensitive
    // fetches and on what they are computed from.
    void MarkGradientCoordinates();
    void InsertSorted(IRInstList* list, SchedNode* node);
    void RecomputeReadyFigures(int32_t* readyAtLevel, int32_t* memHeight);
    void SetFetchQuota(const int32_t* levelCounts, int32_t maxLevel, int32_t distinctResources, int32_t liveInCount);
    bool needsBackwardPass_ = false;
    // The live instructions that write a fixed destination, listed by PrepareProgram's walk for the
    // InitRegisterTables that comes next (nothing between the two changes what they hold), which
    // takes the list instead of walking the program again. Null: it walks.
    GrowArray* fixedWrites_ = nullptr;
};

// Operands an instruction reads: its own sources and any it carries past them.
int32_t scSchedOperandCount(const IRInst* inst);

// The pipeline's scheduling step over the flow graph of the current shader: the target's model
// and policy (made on first use), the scalar-operand reassociation and the pressure reordering of
// each block when asked for, then the list scheduler. Ends the attempt as incomplete when the
// program needs a step this build does not have (a unit without a model).
void scScheduleCfg(Compiler* compiler, CFG* cfg);
