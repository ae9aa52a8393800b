// Block: the basic block of the flow graph and the base of every block kind.
//
// A block owns an instruction list bracketed by its IR_ENTRY and IR_EXIT markers, its successor and
// predecessor edges, its place in the dominator tree and the per-block lists of SSA renaming. Its
// kind is asked through its virtual operations (block_kinds.h), never through a tag. Blocks are
// arena objects of the per-shader arena and list nodes of their flow graph's block list; each holds
// a number bit in the flow graph's block-number vector from construction until it is removed.
#pragma once

#include <cstdint>

#include "sc/support/grow_array.h"
#include "sc/ir/ir_inst.h"

class Assembler;
class CFG;
struct BitVector;
struct LiveWordList;
class Compiler;
class InlineFuncEndBlock;
class VReg;

// Bits of Block::flags that the IR names.
enum BlockFlag : uint32_t {
    BLK_TEXTURE_KILL = 0x4,
    BLK_CLONED_LOOP_PART = 0x20,
    BLK_DOMINATES_EXIT = 0x40,  // runs on every complete execution (on EXIT's dominator chain)
    BLK_FLATTEN_CANDIDATE = 0x800,  // an if region whose sides may run as selects
    BLK_DOMINATOR_PATH = 0x2000,
    BLK_EMIT_FLAG = 0x4000,
    BLK_BEFORE_BARRIER = 0x20000,  // must run before the shader's barrier
};

constexpr int32_t BLOCK_ORDER_NONE = 0x7fffffff;

class Block : public IRListNode {
public:
    explicit Block(Compiler* compiler);
    // Copies the settings of another block (flags, flow graph, depth, the two words, enclosing entry,
    // the kept bytes and word); new id and number; no instructions, no edges.
    Block(const Block& other, Compiler* compiler);
    // A plain copy would point into the other block's own arrays: blocks are copied only through
    // the constructor above.
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    // Slot 0: gives the arrays back, deletes every instruction of the list.
    ~Block() override;

    // ---- kind operations (slots 1 to 23) ----
    virtual Block* Clone(Compiler* compiler) const;
    virtual void AddInitialDef(IRInst*) {}
    virtual InlineFuncEndBlock* AsInlineFuncEnd() { return nullptr; }
    virtual bool IsAny() const { return false; }
    virtual bool IsMirror() const { return false; }
    virtual bool IsEntry() const { return false; }
    virtual bool IsExit() const { return false; }
    virtual bool IsIfHeader() const { return false; }
    virtual bool IsIfFooter() const { return false; }
    virtual bool IsLoopHeader() const { return false; }
    virtual bool IsLoopFooter() const { return false; }
    virtual bool IsPostLoopFooter() const { return false; }
    virtual bool IsBreak() const { return false; }
    virtual bool IsContinue() const { return false; }
    virtual bool IsBarrier() const { return false; }
    virtual bool IsSVariant() const { return false; }
    virtual bool IsCallBlock() const { return false; }
    virtual bool IsSubrEntry() const { return false; }
    virtual bool IsSubrExit() const { return false; }
    virtual bool IsInlineFuncEnd() const { return false; }
    // The emitter visit of the block's kind (double dispatch with Assembler::VisitNode).
    virtual bool EmitTo(Assembler* assembler, Compiler* compiler);
    virtual bool Verify() const { return true; }
    virtual const char* KindName() const { return "SIMPLE"; }
    bool IsSimple() const;

    // ---- construction parts ----
    void CreateEdgeArrays();
    void AddMarkers();
    // Frees the number, unlinks the block from the block list and deletes it.
    void Remove();
    // This block sits between pred and succ: bypasses it, then frees and deletes it.
    bool Unsplice(Block* pred, Block* succ);

    // ---- instruction placement (each sets the instruction's block) ----
    void Append(IRInst* inst);
    void Prepend(IRInst* inst);
    void InsertAfter(IRInst* pos, IRInst* inst);
    void InsertBefore(IRInst* pos, IRInst* inst);
    void InsertAfterPhis(IRInst* inst);
    IRInst* FirstNonPhi() const;
    // First and last instruction between the markers; null when there is none.
    IRInst* FirstInst() const {
        IRInst* i = entryMarker->NextInst();
        return i == exitMarker ? nullptr : i;
    }
    IRInst* LastInst() const {
        IRInst* i = exitMarker->PrevInst();
        return i == entryMarker ? nullptr : i;
    }

    // ---- queries over the instructions ----
    bool HasInstructions() const;
    int32_t CountInstructions() const;
    int32_t CountFilteredInstructions() const;
    bool HasMemoryOrDerivative() const;
    bool WritesSR() const;
    bool HasTextureKill() const;
    int32_t LoopCounterNumber() const;

    // ---- edges (null entries are skipped) ----
    Block* Successor(int32_t i) const { return NthEntry(successors, i); }
    Block* Predecessor(int32_t i) const { return NthEntry(predecessors, i); }
    int32_t SuccessorCount() const { return CountEntries(successors); }
    int32_t PredecessorCount() const { return CountEntries(predecessors); }
    bool HasSuccessors() const { return SuccessorCount() > 0; }
    bool HasPredecessors() const { return PredecessorCount() > 0; }
    bool HasManySuccessors() const { return SuccessorCount() > 1; }
    int32_t IndexOfSuccessor(const Block* b) const { return IndexOfEntry(successors, b); }
    int32_t IndexOfPredecessor(const Block* b) const { return IndexOfEntry(predecessors, b); }
    int32_t PredecessorOrdinal(const Block* b) const;
    // Every change of an edge array goes through these and the edge helpers below, and each one
    // drops the flow graph's dominator tree (NoteEdgesChanged).
    void RemoveSuccessorAt(int32_t i) {
        RemoveEntryAt(successors, i);
        NoteEdgesChanged();
    }
    void RemovePredecessorAt(int32_t i) {
        RemoveEntryAt(predecessors, i);
        NoteEdgesChanged();
    }
    void RemoveSuccessor(const Block* b) {
        RemoveEntryAt(successors, IndexOfSuccessor(b));
        NoteEdgesChanged();
    }
    void RemovePredecessor(const Block* b) {
        RemoveEntryAt(predecessors, IndexOfPredecessor(b));
        NoteEdgesChanged();
    }
    void ReplaceSuccessorEntry(const Block* oldBlock, Block* newBlock) {
        ReplaceEntry(successors, oldBlock, newBlock);
        NoteEdgesChanged();
    }
    void ReplacePredecessorEntry(const Block* oldBlock, Block* newBlock) {
        ReplaceEntry(predecessors, oldBlock, newBlock);
        NoteEdgesChanged();
    }
    void ReplaceSuccessor(Block* oldBlock, Block* newBlock);
    void ReplacePredecessor(Block* oldBlock, Block* newBlock);
    void SplitEdgeWith(Block* succ, Block* mid);
    bool BypassEdges(Block* pred, Block* succ);
    void RedirectSuccessorAndLink(Block* oldBlock, Block* newBlock, Block* from);
    Block* FirstSimpleOrEntryPred() const;
    Block* FirstSimpleOrExitSucc() const;
    Block* FirstUnvisitedSuccessor(int32_t mark) const;
    // The edges of this block changed: the dominator tree of its flow graph (of the current one
    // while the block is not linked into a list yet) no longer holds.
    void NoteEdgesChanged();

    // ---- dominators ----
    bool Dominates(const Block* b) const;
    bool HasDomChildren() const { return !domChildren->IsEmpty(); }
    void AddDomChild(Block* b) { domChildren->Push(reinterpret_cast<uintptr_t>(b)); }
    void AddDomFrontier(Block* b) { domFrontier->Push(reinterpret_cast<uintptr_t>(b)); }
    Block* EnclosingRegionHeader() const;
    void MarkDominatorPath();

    // ---- SSA renaming ----
    void AddDefinition(VReg* reg, ValueRecord* value);
    void AddDefinitionAndInstr(VReg* reg, ValueRecord* value);
    void PushDefinitions(Compiler* compiler);
    void PopDefinitions();
    // from's code has joined this block, its dominator, while from's values are still the tops of
    // their registers' stacks: they stay there, popped when this block's definitions are.
    void TakeDefinitions(Block* from);
    void CaptureCurrentDefs();

    // The fields SSA construction's walks over every block read come first, next to the list
    // links, so that a block's visit touches as few cache lines as it can.
    IRInstList insts;
    uint32_t flags = 0;
    int32_t domDepth = 0;  // depth in the dominator tree while SSA renaming walks it
    int32_t visitMark = -1;
    // Read with the visit mark by the dominator-tree builder for every edge.
    int32_t orderA = BLOCK_ORDER_NONE;
    int32_t orderB = BLOCK_ORDER_NONE;
    Block* idom = nullptr;
    GrowArray* domChildren = nullptr;
    GrowArray* definitions = nullptr;
    GrowArray* pendingPhis = nullptr;  // SSA construction: registers still to get a phi here
    GrowArray* successors = nullptr;
    GrowArray* predecessors = nullptr;
    // The six arrays named above and below, each followed by its first two slots, live in the
    // block: a walk over the blocks that reads a block's edges finds them on the lines it has just
    // read, rather than in six records of their own. Set up by CreateEdgeArrays; an array that
    // outgrows its slots moves to the shader arena.
    static constexpr uint32_t OWN_ARRAYS = 6;
    static constexpr uint32_t OWN_SLOTS = 2;
    struct OwnArray {
        alignas(GrowArray) unsigned char array[sizeof(GrowArray)];
        GrowArray::Word slots[OWN_SLOTS];
    };
    OwnArray ownArrays[OWN_ARRAYS];
    Block* enclosingEntry = nullptr;
    CFG* flowGraph = nullptr;
    int32_t number;
    IRInst* entryMarker = nullptr;
    IRInst* exitMarker = nullptr;
    GrowArray* domFrontier = nullptr;
    GrowArray* values = nullptr;
    GrowArray* valueRecords = nullptr;  // value records of facts known in this block (per-pass arena)
    Compiler* compiler;
    int32_t id;
    int32_t regionDepth = 0;
    int32_t passWordA = -1;
    int32_t passWordB = -1;
    uint32_t liveness[5] = {};
    // Per-channel liveness of register allocation (bit 4r + c), per-pass arena.
    BitVector* liveIn = nullptr;
    BitVector* liveOut = nullptr;
    BitVector* liveDefs = nullptr;
    // The non-zero words of liveOut as the last liveness solve left them (liveness.h).
    const LiveWordList* liveOutWords = nullptr;
    int32_t livenessCounter = 0;
    uint8_t keptByteA = 0;
    uint8_t keptByteB = 0;
    int32_t keptWord = 0;
    int32_t frequencyLevel = 0;  // CFG::ComputeFrequencyLevels; 0: not levelled yet

protected:
    // Edge-array helpers; positions count the non-null entries, as every lookup does.
    // Asked on every edge walk: defined here so that they inline.
    static Block* NthEntry(const GrowArray* a, int32_t i) {
        for (uint32_t k = 0; k < a->Count(); ++k) {
            Block* b = a->PtrAt<Block>(k);
            if (b && i-- == 0) return b;
        }
        return nullptr;
    }
    static int32_t CountEntries(const GrowArray* a) {
        int32_t n = 0;
        for (uint32_t k = 0; k < a->Count(); ++k) n += a->At(k) != 0;
        return n;
    }
    static int32_t IndexOfEntry(const GrowArray* a, const Block* b);
    static void RemoveEntryAt(GrowArray* a, int32_t i);
    static void ReplaceEntry(GrowArray* a, const Block* oldBlock, Block* newBlock);

private:
    void InitCommon(Compiler* compiler);
    void Place(IRInst* inst) { inst->block = this; }
};

// Edge helpers.
bool scHasEdge(const Block* from, const Block* to);
void scLinkBlocks(Block* from, Block* to);
void scUnlinkBlocks(Block* from, Block* to);
void scReplaceChainEdges(Block* first, Block* last, Block* newBlock);
Block* scCommonDominator(Block* a, Block* b);
