// SchedModel and SchedPolicy: how instructions issue on a unit, and which of them are memory
// accesses, as the list scheduler asks.
//
// A target's slot 11 makes one model and one policy through Compiler::Alloc; both live as long as
// the target and TargetSet::Release runs their destructors. The scheduler resets the model at every
// block (Reset) and group (ResetGroup); CountInstruction and UncountInstruction stay balanced within
// a block. The counting and estimate slots are asked for every ready node at every step and do
// constant work. Operations are in slot order; the base bodies are those a unit without its own
// rule gets.
#pragma once

#include <cstdint>

class CFG;
class Compiler;
class IRInst;
class Scheduler;
class SchedNode;
struct SchedGroup;

// What a closed group leaves free, filled by slot 6: one byte per position x, y, z, w and t (1 =
// free) and whether every taken vector position holds an instruction that may move to t.
struct GroupMarker {
    uint8_t freePosition[5];
    uint8_t allMovable;
};

// Issue classes of slot 24.
enum SchedIssueClass : int32_t {
    SCHED_NO_SLOT = 0,
    SCHED_VECTOR = 1,
    SCHED_SCALAR = 2,
    SCHED_BOTH = 3,
};

class SchedModel {
public:
    explicit SchedModel(Compiler* owner) : compiler(owner) {}
    virtual ~SchedModel() = default;                                      // 0
    virtual void SetOption(int32_t) {}                                    // 1
    virtual void Reset() { groupCount = 0; }                              // 2
    virtual bool CanJoinGroup(IRInst* inst) = 0;                          // 3
    virtual void PlaceInGroup(IRInst* inst) = 0;                          // 4
    virtual void ResetGroup() { Reset(); }                                // 5
    virtual bool AcceptGroupMarker(GroupMarker*) { return false; }        // 6
    virtual bool FitsClause(int32_t) { return false; }                    // 7
    virtual void AddClauseLength(int32_t) {}                              // 8
    virtual bool ClauseBreakPending() { return false; }                   // 9
    virtual void MarkClauseBreak() {}                                     // 10
    virtual bool IsGroupFull() { return false; }                          // 11
    virtual bool IsGroupEmpty() { return groupCount == 0; }               // 12
    // A position or point-size export write.
    virtual bool IsSpecialDest(IRInst* inst);                             // 13
    virtual bool TryOtherForm(SchedNode*) { return false; }               // 14
    virtual SchedNode* PlaceEitherHalf(SchedNode*) { return nullptr; }    // 15
    virtual bool ChainWithProducer(SchedNode*) { return false; }          // 16
    virtual bool IsEitherHalf(IRInst*) { return false; }                  // 17
    virtual bool CanUseOtherForm(SchedNode*) { return false; }            // 18
    virtual void ToggleUnitForm(SchedNode*) {}                            // 19
    virtual int32_t SplitClass(SchedNode*) { return 0; }                  // 20
    // A piece of the node's instruction that fits the group, with the product index and the piece's
    // channel; null when there is none.
    virtual IRInst* MakeSplitPiece(SchedNode*, int32_t* product, int32_t* channel);  // 21
    virtual void ChooseResultChannel(SchedNode*) {}                       // 22
    virtual SchedNode* AdjustNode(SchedNode* node) { return node; }       // 23
    virtual int32_t IssueClass(IRInst*) { return SCHED_BOTH; }            // 24
    virtual bool PairsVectorScalar() { return false; }                    // 25
    // True when the model fixes the latency of the (definition, user) pair, written to *latency.
    virtual bool DataLatency(IRInst*, IRInst*, int32_t, int32_t*) { return false; }  // 26
    // Whether the block is ordered register pressure first (a: largest per-level fetch count,
    // b: maximum height, c: cycle estimate, d: live-in count, e: memory-access count).
    virtual bool PreferPressureOrder(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);  // 27
    virtual int32_t FetchQuota() { return 8; }                            // 28
    virtual int32_t PressureFetchQuota() { return 8; }                    // 29
    virtual int32_t MaxGroupLength() { return 1024; }                     // 30
    virtual bool VectorSurplusExceedsEither() { return eitherCount < vectorCount - scalarCount; }  // 31
    virtual void CountInstruction(SchedNode* node);                       // 32
    virtual void UncountInstruction(SchedNode* node);                     // 33
    virtual void CountInstructionOf(IRInst* inst);                        // 34
    virtual int32_t EstimatedCycles();                                    // 35
    virtual int32_t NodeCost(SchedNode* node);                            // 36
    virtual int32_t BalanceChoice(SchedNode* node);                       // 37
    virtual void SourceSlotsFor(IRInst*, int32_t* out) { *out = 0; }      // 38
    virtual bool PrepareInstruction(IRInst*) { return false; }            // 39
    virtual void PrepareProgram(CFG*) {}                                  // 40
    // Records a scheduled node in the group: its entry index, 5 for the overflow list or when all
    // five entries are taken.
    virtual int32_t AddToGroup(SchedNode* node, SchedGroup* group);       // 41
    virtual int32_t GroupWidth() { return 1; }                            // 42
    virtual bool Query43() { return false; }                              // 43
    // The given address load, or a new one (MOVA_RND_V when rounding, else MOVA_FLR_V); `integer`
    // and `alt` choose the integer forms on the units that have them.
    virtual IRInst* MakeAddressLoad(IRInst* existing, bool rounding, bool integer, bool alt);  // 44
    virtual bool Query45() { return false; }                              // 45
    virtual int32_t LookaheadLimit() { return 10000; }                    // 46
    virtual bool Query47() { return false; }                              // 47
    virtual bool SameConstantBuffer(int32_t, int32_t) { return false; }   // 48

    // Finds or reserves a constant-cache line for constant `index` of buffer `buffer` among n line
    // slots (buffer < 0: free). Grows a 16-entry line to 32 when the target's line size is 32.
    // `which`, when given, receives the line that holds the index.
    bool AllocConstantLine(int32_t buffer, int32_t index, int32_t n, int32_t* buffers, int32_t* starts,
                           int32_t* sizes, int32_t* which = nullptr);
    // Whether the next instruction placed starts a clause (its constant windows are then new).
    virtual bool AtClauseStart() { return false; }
    void ClearCounters();
    // Places a MOV_V before inst that copies source i (for a previous-value source, the last one)
    // with its NEG and ABS into a fresh temporary of the channels the source reads; source i then
    // reads the copy, unmodified. Returns the copy.
    IRInst* InsertSourceCopy(IRInst* inst, int32_t i);
    // Splits the first n - 1 written channels of inst off into clones placed before it, each
    // writing one channel over the one before (the first over inst's previous value); inst keeps
    // the channels left, over the last clone, so its readers read it as before. Each link keeps of
    // the one before only the channels earlier pieces wrote and those inst never wrote. With
    // n < 2 only the mask changes: inst writes its first channel alone. Only for component-wise
    // work (each result channel computed from the same channel of the sources). Returns the first
    // piece.
    IRInst* SplitByChannel(IRInst* inst, int32_t n);

    int32_t groupCount = 0;
    Compiler* compiler;
    int32_t vectorCount = 0;
    int32_t scalarCount = 0;
    int32_t eitherCount = 0;
    int32_t channelWrites[4] = {};
    int32_t mode = 0;  // the pixel models' mode word, set whenever the pixel target hands them out
    // The list scheduler running the model, set when it starts: the split service that moves a
    // split-off channel's dependences is its. Null outside a run (then nothing is split off).
    Scheduler* scheduler = nullptr;

protected:
    // The retry state's switches: true with *answer set when they decide the pressure order.
    bool PressureOrderForced(bool* answer);
    // One node's (or bare instruction's) contribution to the counters; sign +1 or -1.
    virtual void Count(IRInst* inst, int32_t issueClass, bool either, int32_t sign);
};

// Source i of user reads def (null: nothing), keeping use counts and, when the flow graph keeps
// them, user lists exact.
void scRepointSource(IRInst* user, int32_t i, IRInst* def, CFG* cfg, Compiler* compiler);

// Source k of user reads p, a kc projection of another block: it reads a copy of p of its own
// instead, placed just before user (a constant window serves only readers in the read's block).
void scCopyKcProjectionBeside(IRInst* user, int32_t k, IRInst* p, CFG* cfg);

// inst's previous value becomes def, read in place (identity select) and unmodified; an
// instruction without one gains the operand.
void scExtendPrevious(IRInst* inst, IRInst* def, CFG* cfg, Compiler* compiler);

// Whether the destination is a position export (EP, ES, CLD, CUD).
bool scRegKindIsPositionExport(int32_t kind);

class SchedPolicy {
public:
    virtual ~SchedPolicy() = default;                                     // 0
    virtual void SetOption(int32_t) {}                                    // 1
    virtual void Reset() {                                                // 2
        state = 1;
        flag = 0;
    }
    virtual bool CanIssue(SchedNode*) { return true; }                    // 3
    // Told of each node as it issues; the vertex policy starts a fetch group at the first memory
    // access that reads a result of the current group.
    virtual void NoteReadyNode(SchedNode* node);                          // 4
    virtual void Hook5() {}                                               // 5
    virtual int32_t State() { return state; }                             // 6
    // Asked at a block's end: true gives every successor block the whole-quads flag.
    virtual bool FlagAtOrAboveState() { return flag >= state; }           // 7
    virtual bool IsMemoryAccess(IRInst* inst);                            // 8
    virtual bool IsOrderedAccess(IRInst*) { return false; }               // 9
    virtual bool Query10() { return false; }                              // 10
    virtual bool Query11() { return false; }                              // 11

    int32_t state = 1;
    uint8_t flag = 0;
    int32_t rememberedCycle = -1;  // the vertex policy's last fetch-group start
};

// The unified units' policy: where fetch clauses start. The state word is the cycle at which the
// current clause started; the second word the cycle of the last memory access.
class UnifiedSchedPolicy final : public SchedPolicy {
public:
    enum ClauseState : int32_t { NO_CLAUSE = 0, FETCH_CLAUSE = 1, ALU_CLAUSE = 2 };

    void SetOption(int32_t n) override { option = n; }
    void Reset() override {
        state = 1;
        lastMemory = 0;
        clauseState = NO_CLAUSE;
    }
    void NoteReadyNode(SchedNode* node) override;
    bool FlagAtOrAboveState() override { return lastMemory >= state; }
    // Vertex fetches, constant and data-share loads and stores, texture-unit work and CB_LOAD.
    bool IsMemoryAccess(IRInst* inst) override;
    // Exports, LOAD (but a constant load), the emits, a FENCE that waits, and STORE.
    bool IsOrderedAccess(IRInst* inst) override;

    int32_t option = 0;
    int32_t lastMemory = 0;
    int32_t clauseState = NO_CLAUSE;
    bool usePredecessors = true;
};
