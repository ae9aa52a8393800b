// CFG: the flow graph of one shader.
//
// Owns the shader's block list (ENTRY first, EXIT last once built), its register table, the
// instruction lists that later phases consult, the block-number bit vector, cached block orders
// (block_order.cpp), the stage and state flags, the physical-register bookkeeping from IL
// translation to register allocation, the visit stamp of graph walks and the use epoch against
// which use counts are measured. Lives in the per-shader arena; Destroy is its teardown.
#pragma once

#include <cstdint>

#include "sc/support/arena.h"
#include "sc/support/bit_vector.h"
#include "sc/support/grow_array.h"
#include "sc/ir/block.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/register_sets.h"

class Block;
class Compiler;
class ILReader;
class RegAllocState;
struct CompileRequest;
class ValueNumbers;
class ValueRecord;
class VReg;
class VRegTable;

// Register kind 90: no register (the value of RK_NONE).
constexpr int32_t RK_NONE_KIND = 90;

// What the program declares of one resource slot of the target (set by IL translation).
struct ResourceInfo {
    int32_t type;       // declared type: 1, 2 or other
    int32_t dimension;  // declared dimension code, 1 to 11; 0 when not declared
    int32_t flag;
};

// Bits of CFG::flags.
enum CFGFlag : uint32_t {
    CFG_VERTEX = 0x1,
    CFG_KEEP_EXIT_EDGES = 0x2,  // set when IL translation is done; the exit edges are kept from then on
    CFG_PHIS = 0x4,  // phi nodes present
    CFG_SSA = 0x8,
    CFG_OPERANDS_RESET = 0x10,
    CFG_PHIS_REPLACED = 0x40,
    CFG_USER_LISTS = 0x80,
    CFG_EXPORTS_ALLOCATED = 0x1000,
    CFG_PIXEL = 0x4000,
    CFG_GEOMETRY = 0x8000,
    CFG_TARGET_CONST_NUMBERS = 0x20000,  // new K literal loads take the target's register numbers
    CFG_HAS_TEXTURE_OPS = 0x2000000,
    CFG_HAS_MEMORY_OPS = 0x10000000,
    CFG_COMPUTE = 0x80000000u,
};

class IfHeaderBlock;
class LoopHeaderBlock;

// The instruction's result channels can be written in any order: component-wise, scalar without
// mixed channels, or replicating its result.
bool scChannelsIndependent(const IRInst* inst, Compiler* compiler);

class CFG : public ArenaObject {
public:
    // Size of the first block-number vector; it grows in steps of this many bits.
    static constexpr uint32_t BLOCK_NUMBER_STEP = 1024;

    explicit CFG(Compiler* compiler);

    // ---- build and teardown (cfg.cpp) ----
    // Builds the shader from the IL reader: register file, blocks, register table, translation and
    // the set-up steps after it. Answers false when a step the shader needs is not part of this
    // build; the flow graph is then not fit for the later phases.
    bool BuildFromIL(ILReader* reader);
    // The build's parts: register file, resource records, ENTRY and EXIT, register table and the
    // target's set-up hook; the IL translation (false while it is not part of this build); the phase
    // hook, the stage's outputs and the set-up steps (false when one of them is not built).
    void PrepareBuild();
    bool TranslateIL(ILReader* reader);
    const char* missingStep = nullptr;  // the translation step this build lacks, when it stopped at one
    bool FinishBuild();

    // ---- IL translation (il_translate.cpp) ----
    // A new instruction of the IR opcode the target's map gives an IL opcode; a non-zero control
    // field selects the exact forms of the dot products, MAD, MAX, MIN and MUL when the compiler
    // keeps source modifiers.
    IRInst* NewInstrForIlOpcode(uint32_t ilOpcode, uint32_t control);
    // The one way translated instructions reach a block; nothing is added to a BREAK or CONTINUE
    // block.
    void AppendToBlock(IRInst* inst, Block* block);
    // Gives the flow graph's arrays and registers back and deletes every block. Instructions stay
    // with the per-shader arena.
    void Destroy();
    // The value of a temporary read before any write: one shared MOV_V in the entry block.
    ValueRecord* UndefinedTempValue();
    void AddConeRootInstr(IRInst* inst) { coneRootInstrs->Push(reinterpret_cast<uintptr_t>(inst)); }
    // Some block has more than one predecessor or more than one successor.
    bool HasBranches() const;

    // ---- block orders (block_order.cpp); arrays are 1-based, slot 0 carries no block ----
    // Frees the old depth-first order and keeps a copy of slots 0 to n of array.
    void SetBlockOrder(Block* const* array, int32_t n);
    // Depth-first preorder of the blocks reached from the entry block, computed when absent.
    Block** DepthFirstOrder();
    Block** ReverseDepthFirstOrder();
    // Immediate dominators, dominator-tree children and dominance frontiers of the blocks reached
    // from the entry block (dominators.cpp); publishes the depth-first order it numbered by. The
    // tree is kept while no block or edge changes: asked again then, only the walk's marks and
    // order numbers are renewed.
    void ComputeDominators();
    // The kept dominator tree no longer holds. Called on every change of the graph: by the edge
    // helpers of Block (every change of an edge array goes through them) and when a block joins or
    // leaves the list. Dropping the block orders alone keeps the tree.
    void InvalidateDominators() { dominatorsKept = false; }
    bool dominatorsKept = false;
    Block* dominatorsEntry = nullptr;  // the entry block the kept tree was computed from
    // Gives every block reached from the entry block a frequency level 0 to 24 (entry 4).
    void ComputeFrequencyLevels();
    // Every block, ordered by frequency level from 24 down to 0 (reverse list order within a level).
    Block** OrderByFrequencyLevel();
    int32_t BlockCount() const { return blocks.Count(); }

    // ---- structural clean-up ----
    // Puts a plain block after every region footer and before every region header that lack one,
    // and merges straight chains of plain blocks, for the blocks from first up to (not) end
    // (cleanup_split_edges.cpp); drops the cached block orders.
    void SplitCriticalEdges(Block* first, Block* end);
    // Moves b's instructions to the end of a and deletes b when both are plain, a's only successor
    // is b, b's only predecessor is a and b has a successor. True when merged.
    bool MergeBlocks(Block* a, Block* b);
    // The blocks from header up to (not) end hold nothing but region structure: headers at most
    // their condition or loop instruction, no calls, and breaks or continues only in a loop
    // region; end is empty too (cleanup_regions.cpp).
    bool IsRegionEmpty(Block* header, Block* end);
    // Deletes blocks without predecessors, again while that leaves others without any
    // (cleanup_unreachable.cpp); counted in removedUnreachableCount.
    void RemoveUnreachableBlocks();

    // ---- region removal, set-up and if passes (cleanup_regions.cpp, cfg_setup_*.cpp) ----
    // Deletes the instructions of the blocks reached from first up to end (end included, not past
    // it, not into a LOOP_FOOTER, BREAK or CONTINUE successor); if headers lose their condition.
    void ClearRegion(Block* first, Block* end);
    // Joins first's predecessor to end's successor and deletes first and every block reached from it
    // up to and including end (with the footers of the headers met).
    void RemoveRegionBlocks(Block* first, Block* end);
    // Removes if and loop regions that hold nothing, and empty plain blocks on straight edges, until
    // nothing changes; option 42 puts an empty then side on the else side.
    void RemoveEmptyRegions();
    // Subroutines after the main program in call order, unreached ones deleted, calls nested deeper
    // than 32 levels dropped, subroutines with one caller put in line (cfg_setup_calls.cpp).
    void BuildCallGraph();
    // Under option 6: loops whose body reaches a BREAK unconditionally lose their loop structure
    // (cfg_setup_loops.cpp). True when the count of removed loops is above 0.
    bool FlattenSingleTripLoops();
    // The enclosing control block of the walk backwards from b: IF_HEADER, LOOP_HEADER or ENTRY.
    Block* EnclosingControlBlock(Block* b);
    // Early returns (RET_DYN) become an exit flag with structured tests of it (cfg_setup_exits.cpp);
    // nothing happens without them, and no constant is made then.
    void StructureDynamicExits();
    // Successor 0 of b when it is an empty plain block, else a new one put on that edge.
    Block* PlainSuccessor(Block* b);
    // The blocks in preorder of the dominator tree (after ComputeDominators), and that order
    // reversed: 1-based arrays in the per-pass arena, domTreeOrderCount entries (dom_tree_order.cpp).
    Block** DomTreeOrder();
    Block** ReverseDomTreeOrder();
    // Named pass the optimiser calls between its rewrites; diamond chains need no marks here.
    void MarkDiamondChains() {}

    // Both sides of each accepted if region run in line and the footer's phis become selects on
    // the condition (if_conversion.cpp); stops once selectConversionLimit conversions are made.
    void RestructureIfRegions();
    // Merges component-wise instruction pairs that write different channels (instruction_pairing.cpp);
    // keeps user lists from then on.
    void RunPairing();
    // The diamond h becomes one plain block in its place: the compare writes the predicate and
    // each side's instructions run predicated on it (if_predication.cpp). Returns that block, or h
    // when the region is refused or the budget of predications is spent.
    Block* IfConvertDiamond(IfHeaderBlock* h);
    // Diamonds on the condition of a diamond dominating them take that diamond's sides and footer
    // code (if_merge.cpp); the earlier region is left empty. Needs the dominator tree.
    void MergeEqualDiamonds();
    // h's condition folded (its word 1: the then side always runs): the region gives way to its
    // live side; the dead side's blocks go (cleanup_dead_branch.cpp).
    void RemoveDeadBranch(IfHeaderBlock* h, Block* footer);
    void RemoveDeadIfSide(IfHeaderBlock* h, Block* footer) { RemoveDeadBranch(h, footer); }

    // Counted loops with literal bounds give way to their body (loop_unroll.cpp): whether some loop
    // was unrolled in this call, and whether loop h was.
    bool UnrollLoops();
    bool UnrollLoop(LoopHeaderBlock* h);
    // In SSA form, open loops (count 255 or 65535, or WHILE) that step one counter towards a bound
    // and leave by a test of it become counted loops without the test (counted_loop_rewrite.cpp):
    // whether some loop was converted.
    bool SimplifyUnboundedLoops();

    int32_t countedLoopCount = 0;        // open loops made counted
    int32_t runtimeBoundLoopCount = 0;   // of those, the loops whose bound is a register
    int32_t removedLoopCount = 0;  // loops flattened by FlattenSingleTripLoops; never reset
    int32_t loopsSeenCount = 0;    // loops met by the first unrolling call
    int32_t domTreeOrderCount = 0;
    int32_t unrolledBeforeSsaCount = 0;
    int32_t unrolledInSsaCount = 0;
    int32_t unrollInSsaLimit = INT32_MAX;  // the compiler's limit on loops unrolled in SSA form
    int32_t selectConversionCount = 0;
    int32_t pairedCount = 0;  // instruction pairs merged by RunPairing
    int32_t selectConversionLimit = INT32_MAX;  // the compiler's budget of select conversions
    int32_t predicationCount = 0;
    int32_t predicationLimit = INT32_MAX;  // the compiler's budget of predicated diamonds

    // ---- literal loads (literal_pool.cpp) ----
    // An ENC literal load holding the four float values in x to w, shared or new; null when the
    // target refuses them. `selects` names the channels the reader needs (4: not needed).
    IRInst* GetFloatLiteralLoad(const uint32_t values[4], uint32_t selects);
    // After register allocation: every live K literal load with x present (or x a reference) takes
    // the target's constant register.
    void AssignConstRegisters(Compiler* compiler);

    // ---- physical registers (set up by BuildFromIL) ----
    // The second set of registerSets is the availability of reserving: a register reserved here
    // (a fixed physical register of the program) has its bit cleared.
    void ReserveReg(uint32_t r) { registerSets.ClearRegReserved(r); }
    void UnreserveReg(uint32_t r) { registerSets.SetRegReserved(r); }
    bool IsRegUnreserved(uint32_t r) const { return registerSets.IsRegReserved(r); }

    bool KeepsUserLists() const { return (flags & CFG_USER_LISTS) != 0; }
    // User lists live in the per-pass arena: before that arena is reset the flow graph stops keeping
    // them and every instruction forgets its list (user_lists.cpp).
    void ForgetUserLists();
    // Set wherever a user list may be made, and whenever the lists start being kept (every list
    // made then is made under that flag); cleared once the lists are forgotten. While it is clear
    // no instruction of the graph has a list.
    bool userListsMade = false;
    void NoteUserListsMade() { userListsMade = true; }
    // The lists are kept from here on: every instruction's list is made under the flag.
    void KeepUserLists() {
        flags |= CFG_USER_LISTS;
        NoteUserListsMade();
    }
    // The same for the value records of blocks: while clear no block has any.
    bool blockRecordsMade = false;
    void NoteBlockRecordsMade() { blockRecordsMade = true; }
    // ForgetUserLists, without its walk of the instructions when no list can have been made since
    // the last one, nor of the blocks when no value records can have been.
    void ForgetUserListsIfMade();
    // While renaming, each reader put on a user list is noted with the list, so that taking a
    // reader off a list it was never put on is answered at once rather than by a search to the end
    // of the list (an input read all over the program has a long one). The notes are bits of a
    // table hashed by the two addresses: one can stand for several pairs, never miss one. Begun
    // only while no list holds anything.
    void BeginListedReaders();
    void EndListedReaders() {
        listedReaders = nullptr;
        listedReaderMask = 0;
    }
    // Called for every reader put on a user list.
    void NoteListedReader(const IRInst* reader, const GrowArray* list) {
        if (!listedReaders) return;
        const uint32_t bit = ListedReaderBit(reader, list);
        listedReaders[bit >> 5] |= 1u << (bit & 31);
    }
    // False only when reader was never put on list while the notes were kept.
    bool MayBeListedReader(const IRInst* reader, const GrowArray* list) const {
        if (!listedReaders) return true;
        const uint32_t bit = ListedReaderBit(reader, list);
        return (listedReaders[bit >> 5] >> (bit & 31)) & 1u;
    }
    bool IsSsa() const { return (flags & CFG_SSA) != 0; }
    // 0 vertex, 1 pixel, 2 geometry, 3 compute; 2 when no stage flag is set.
    int32_t ShaderStage() const;

    // The first clear bit of the block-number vector, set; the vector grows when full.
    int32_t AllocBlockNumber();
    void FreeBlockNumber(int32_t number) {
        blockNumbers->ClearBit(static_cast<uint32_t>(number));
        if (static_cast<uint32_t>(number) < blockNumbersTaken) blockNumbersTaken = static_cast<uint32_t>(number);
    }

    // Link block into the block list next to a block already in it (or at an end) and make this
    // flow graph its owner.
    void InsertBlockAfter(Block* after, Block* block);
    void InsertBlockBefore(Block* before, Block* block);
    void AppendBlock(Block* block);
    // Drops the cached block orders; called by everything that adds, removes or rewires blocks.
    void InvalidateBlockOrders();
    // Blocks in list order; null past the end.
    Block* FirstBlock() const;
    static Block* NextBlock(const Block* block);

    void AddFixedRegInstr(IRInst* inst);
    // Removes every entry equal to inst (the entry moved into a removed slot is not looked at again).
    // An instruction no list names is not searched for.
    void RemoveFixedRegInstr(IRInst* inst);
    void AddConstWriteInstr(IRInst* inst) { constWriteInstrs->Push(reinterpret_cast<uintptr_t>(inst)); }
    void AddFetchInstr(IRInst* inst) { fetchInstrs->Push(reinterpret_cast<uintptr_t>(inst)); }

    // The declared dimension code of resource slot `index`; 0 for a negative index, a slot past the
    // table or before the table exists.
    int32_t ResourceDimension(int32_t index) const {
        return resourceInfo && index >= 0 && index < resourceSlotCount ? resourceInfo[index].dimension : 0;
    }

    // Pixel programs only: users of a MUL_V of an interpolant by a literal load (not SMI), and of a
    // saturating or shifting move of an interpolant, read the interpolant itself instead. The
    // instructions stay, without users.
    void ForwardInterpolants();

    // A new walk: the stamp every visited block or instruction is marked with.
    int32_t NewVisitStamp() { return ++visitStamp; }

    // Stage code 0 to 3 as target slot 59 and the phase hook take it.
    static constexpr int32_t STAGE_VERTEX_CODE = 0, STAGE_PIXEL_CODE = 1, STAGE_GEOMETRY_CODE = 2,
                             STAGE_COMPUTE_CODE = 3;
    static constexpr int32_t MAX_FREQUENCY_LEVEL = 24;
    static constexpr int32_t ENTRY_FREQUENCY_LEVEL = 4;
    static constexpr uint32_t MIN_REGISTER_FILE = 32;

    Compiler* compiler;
    int32_t undefinedChannelDefaults[4] = {};  // per channel: 0 undefined, 1 the value 0.0, 2 the value 1.0
    uint32_t flags = 0;
    int32_t phiCount = 0;      // IR_PHI_NODE instructions made
    int32_t combineCount = 0;  // compares combined into their users
    GrowArray* outputLists[5];  // filled by IL translation, read by output cloning
    // Each instruction listed for copy 1 to 3 of an output becomes that output's copy, reading a
    // copy of the output's tree whose vertex loads carry the copy number (vertex_trees.cpp).
    void CloneVertexTrees();
    int32_t highestTextureStage = -1;
    int32_t highestInputReg = -1;
    uint32_t inputRegMask = 0;
    // When every input of a pixel shader's indexed range was placed, in order and without a gap:
    // the physical register less the input's number (INT32_MIN when not so placed).
    int32_t placedInputShift = INT32_MIN;
    IRInst* exportAllocMarker = nullptr;
    IRInst* positionAllocMarker = nullptr;
    IRInst* exportAllocDependency = nullptr;
    IRInst* colorExport = nullptr;
    IRInst* depthExport = nullptr;
    IRInst* sampleMaskExport = nullptr;
    IRInst* ezsExport = nullptr;
    IRInst* memExport = nullptr;
    void* immConstBuffer = nullptr;
    IRInst* positionExport = nullptr;
    IRInst* pointSizeExport = nullptr;
    uint8_t exportsPointSize = 0;
    IRInst* undefinedValueInst = nullptr;
    IRInstList blocks;
    Block** depthFirstOrder = nullptr;
    Block** reverseDepthFirstOrder = nullptr;
    Block** frequencyOrder = nullptr;
    int32_t orderCount = 0;
    Block* entryBlock = nullptr;
    Block* exitBlock = nullptr;
    // The block that holds the program's input declarations once the scheduler moved them out of
    // the entry block; null while they are in the entry block.
    Block* inputBlock = nullptr;
    ResourceInfo* resourceInfo = nullptr;  // one per resource slot; made when the shader is built
    int32_t resourceSlotCount = 0;
    VRegTable* registerTable;
    BitVector* blockNumbers;
    // Every number below this one is taken in numbersSearched, the vector AllocBlockNumber last
    // searched; its search starts there instead of at 0, so a graph of n blocks is numbered in
    // linear time. A vector put in blockNumbers from outside is searched from 0 again.
    const BitVector* numbersSearched = nullptr;
    uint32_t blockNumbersTaken = 0;
    // While renaming, the bit table of NoteListedReader (a power of two bits, the mask one less);
    // null otherwise.
    uint32_t* listedReaders = nullptr;
    uint32_t listedReaderMask = 0;
    uint32_t ListedReaderBit(const IRInst* reader, const GrowArray* list) const {
        uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reader)) * 0x9E3779B1u;
        h ^= static_cast<uint32_t>(reinterpret_cast<uintptr_t>(list)) * 0x85EBCA77u;
        return (h ^ (h >> 15)) & listedReaderMask;
    }
    GrowArray* fixedRegInstrs;
    GrowArray* coneRootInstrs;
    GrowArray* constWriteInstrs;
    GrowArray* fetchInstrs;
    GrowArray* subroutines;
    int32_t declaredIoRange[2] = {INT32_MAX, -1};
    int32_t declaredInputRange[2] = {INT32_MAX, -1};
    int32_t ioRange[2] = {INT32_MAX, -1};
    int32_t inputRange[2] = {INT32_MAX, -1};
    int32_t indexedTempRange[2] = {INT32_MAX, -1};
    int32_t emitThreshold = 1;
    int32_t ilEmits = 0;  // EMIT, CUT and EMIT_THEN_CUT the IL translation met
    IRInst* barrierInst = nullptr;
    int32_t threadGroupSize = 0;   // threads per group, from the compute declarations
    int32_t threadIdMode = 0;      // 0 not chosen yet; 1 computed from the slot; 2 moved from it
    GrowArray* threadIdSlotLoads = nullptr;  // IR_LOAD_TEMP of each thread-id input slot, by slot
    // Physical registers: availability (set = available) and the second, reserving set, with the
    // ranges of the four register classes.
    RegisterSets registerSets;
    BitVector* arraySlots = nullptr;
    int32_t arraySlotCapacity = 32;
    int32_t visitStamp = 0;
    int32_t removedUnreachableCount = 0;
    int32_t useEpoch = 0;

    // ---- instruction rewriting and register binding (register_binding.cpp) ----
    // Bits of rangeFlags.
    static constexpr uint32_t RANGE_IO_SET = 0x1, RANGE_INPUT_SET = 0x2, RANGE_VERTEX_INDEXED_A = 0x4,
                              RANGE_VERTEX_INDEXED_B = 0x8, RANGE_PIXEL_INDEXED_A = 0x10,
                              RANGE_PIXEL_INDEXED_B = 0x20, RANGE_SCRATCH_INDEXED = 0x40,
                              RANGE_TEMPS_DEFINED = 0x100;
    // Binds every operand of a translated instruction to its register and records the definition
    // and the uses; writes through an export register go to its source temporary.
    void AttachRegisters(IRInst* inst);
    // Separate vertex and geometry requests, and none of flags 0x100000, 0x800000, 0x1000000.
    bool HasLinkedStageRequest();
    // The kind the target gives IL register type ilType; compile error 13 when it has none.
    int32_t TargetIndexOrFail(uint32_t ilType);
    // Instructions reading both constant-file registers (C, B, I) and literals (K) read the smaller
    // group (the constant files on a tie) through new temporaries.
    void SplitMixedConstantReads();
    // Register count of a relatively addressed range of the index class (257/258 outputs, 513/514
    // temporaries, 769/770 inputs); 0 for any other class.
    int32_t IndexedRangeSize(int32_t indexClass, Compiler* compiler);
    // The form the unified target's set-up calls, with this flow graph's compiler.
    int32_t IndexedRangeSize(int32_t indexClass) { return IndexedRangeSize(indexClass, compiler); }
    // Once per shader: an IR_REG_DEFINE per indexed temporary at the top of the entry block.
    void DefineIndexedTemps();
    IRInst* FindRegDefine(int32_t i);
    // Build steps after translation, in the order BuildFromIL runs them.
    void SplitExportChannels();
    void BindSpecialOperands();
    void ReservePixelInputRange();
    void ReserveIndexedArrayRegs();
    void ReserveVertexInputRange();
    void FindNonLocalRegisters();
    // First step of SSA construction: sources lose their registers, the table is cleared.
    void ResetOperandRegisters();
    // Last step of SSA construction: ResetOperandRegisters, and in the same walk the use counts
    // (when countUses; renaming leaves them to be taken) and, unless the user lists are kept, no
    // block or instruction keeps what renaming made in the per-pass arena.
    void EndRenaming(bool countUses);
    // With the target's hard register limit (outside the input-spilling retry mode), a value placed
    // at or past the temporary register file ends the compile with error 3.
    void CheckRegisterLimit(int32_t r);
    // r leaves both availability sets (after the limit check).
    void TakeAndReserve(int32_t r);
    // The register is fixed at physical r, which is taken.
    void PlaceAt(VReg* reg, int32_t r);
    // A write through an output index becomes one IR_PROJECTION per register of ioRange.
    void ExpandIndexedOutputWrite(IRInst* inst);

    uint32_t rangeFlags = 0;
    int32_t indexedIoKind = RK_NONE_KIND;
    GrowArray* indexedArraySizes = nullptr;  // registers of each indexed temporary array
    BitVector* nonLocalRegs = nullptr;       // one bit per register id, set when live across blocks
    uint8_t usesMemoryRegister = 0;
    IRInst* renderTargetArrayInstr = nullptr;  // system-value instruction of RTA
    IRInst* viewportArrayInstr = nullptr;      // system-value instruction of VPA
    int32_t createdMixCount = 0;      // MIX instructions made by scCreateMix
    int32_t loweredCompareCount = 0;  // comparisons rebuilt as sets
    int32_t createdCndeCount = 0;     // selects rebuilt as CNDE_V
    int32_t createdMoveCount = 0;     // selects on a literal condition rebuilt as moves

    // ---- value numbering (src/sc/opt/value_numbering.cpp) ----
    // Numbers the record's instruction in the scope of tables lowDepth..highDepth; true when the
    // instruction was removed or replaced (the record then refers to the surviving value).
    bool NumberValue(int32_t highDepth, int32_t lowDepth, ValueRecord* record);
    ValueNumbers* valueNumbers = nullptr;  // counters and tables while values are numbered

    // ---- SSA form (src/sc/opt/ssa_build.cpp, copy_propagation.cpp, phi_replace.cpp) ----
    // Puts the shader into SSA form: phi nodes for the global registers at iterated dominance
    // frontiers, renaming in a dominator-tree walk that numbers and simplifies each value.
    void BuildSsa();
    void PlacePhis();
    void InsertPendingPhis(Block* block);
    // The live definitions and uses of reg lie in more than one function.
    bool RegSpansFunctions(const VReg* reg) const;
    // Renaming; it ends with no use counted (the epoch advanced): the caller takes the counts.
    void RenameSsa();
    // Renames one block's instructions and gives the phis of its successors their values from it;
    // true instead, and the successors left alone, for an if header whose condition numbering decided.
    bool RenameBlock(Block* block);
    // inst writes a fixed physical register that is reserved.
    bool DefinesReservedReg(const IRInst* inst) const;
    // While renaming: the definition a read of reg in block reaches, held for later readers.
    IRInst* ReachingDefinition(VReg* reg, Block* block);
    // A plain register move removed while renaming: its destination takes the moved value.
    bool PropagateCopy(IRInst* inst, Block* block);
    void RemoveTrivialPhis();
    void HoistByFrequency();
    // Leaves SSA form: every edge into a block with phis gets the copies of its incoming values.
    // False (and nothing further done) when one edge has more values than a copy list can index.
    bool PhiReplace();

    // The optimiser's inner sequence of steps (src/sc/opt/inner_opts.cpp), each under its option.
    void RunInnerOptimisations();
    // Walks from the fixed-register roots, each instruction after its sources' definitions
    // (src/sc/opt/rewrite_walks.cpp): the target's lowering, and the peephole pass.
    void LowerInstructions();
    void Rewrite();
    void RewriteInstruction(IRInst* inst, IRInst* user, int32_t sourceIndex);

    // Loads read past stores that cannot change what their reader reads; stores whose channels later
    // stores to the same address overwrite leave the chain (src/sc/opt/memory_chains.cpp).
    void OptimizeMemoryChains();
    int32_t removedStoreCount = 0;
    int32_t reassociationCount = 0;  // ADD_V / MUL_V chains regrouped (src/sc/opt/chain_reassociation.cpp)

    // Pixel programs: gradient-sensitive instructions of conditional code move, with what they need
    // of their own block, to the program's first block; those of unconditional code read only inside
    // one if side move there, their address computation into an ANY block heading the side, and the
    // other sides up to the outermost region end in MIRROR blocks (src/sc/opt/mirror_blocks.cpp).
    void HoistDerivativeFetches();
    void InsertMirrorBlocks();
    // After unrolling: copies forwarded through plain moves, literal conditions and sources folded,
    // immediate-constant loads at literal indices read from the table (src/sc/opt/const_propagation.cpp).
    // True when something changed.
    bool PropagateConstants();

    // ADD_V instructions of one block sharing a source and adding a literal or an interpolant become
    // one register, the later a partial write over the earlier (src/sc/opt/partial_adds.cpp).
    void MergePartialAdds();
    // Four-channel phis become chains of one-channel phis; component-wise instructions become
    // partial writes (options 61 and 59). TrimDeadChannels must follow before anything reads them.
    void SplitVectorValues();
    // Which channels of each value some root needs; masks, swizzles and previous values narrowed to
    // them, sources re-pointed to the writer of what they read, user lists rebuilt.
    void TrimDeadChannels();
    void ReprocessExports() { TrimDeadChannels(); }
    // After channel liveness: a chain whose w is read with other channels while a channel is free
    // along it computes w there; the reads of w follow.
    void RemapChannels();
    int32_t mergedAddCount = 0;
    int32_t mergedPartialWriteCount = 0;  // partial writes merged with an equal write

    // Marks header keep-branch or flatten-candidate by what its condition is computed from; work is
    // the caller's list, key a fresh visit stamp (src/sc/opt/if_diamonds.cpp).
    void ClassifyIfCondition(Block* header, GrowArray* work, int32_t key);
    // ClassifyIfCondition for every if header, through one search of all conditions' sources where
    // that decides them all.
    void ClassifyIfConditions();
    // A diamond whose sides only feed the footer's phis runs in line before the header, the phis
    // becoming selects on the condition.
    void ConvertPhiDiamond(Block* header);

    // ---- position-export cone and dead code (src/sc/opt/dead_code.cpp) ----
    // Flag 0x2000 on everything a position-type export (or a ring export's first source) is computed
    // from, and on the conditions that decide whether those computations run.
    void MarkPositionExportCone();
    // Spreads instruction flag bit `flagBit` from every instruction of `insts` (which carry it) to
    // their sources and to the conditions of the regions their blocks run in; `blocks` starts empty
    // and is marked with `blockFlag`. Answers 0.
    int32_t PropagateFlagThroughUses(GrowArray* insts, uint32_t flagBit, GrowArray* blocks, uint32_t blockFlag);
    // Flagged roots first, every use count taken again from the roots, and what no root reaches
    // removed (kept instructions excepted). Answers true.
    bool RemoveDeadCode();
    int32_t deadCodeCalls = 0;
    int32_t deadCodeRemoved[32] = {};  // per call (call 31 and later share the last word)

    int32_t factoredSumCount = 0;  // sums whose common multiplicand was factored out
    int32_t phiMergeCount = 0;  // phis dropped while renaming for merging one value
    int32_t phiMergeLimit = INT32_MAX;
    int32_t readerSearchBlocks = 0;  // blocks walked for the readers of values merged while numbering
    uint32_t userListSteps = 0;      // user-list entries looked at for readers taken off the lists
    int32_t copyPropagationCount = 0;
    int32_t copyPropagationLimit = INT32_MAX;
    int32_t trivialPhiCount = 0;  // phis removed by RemoveTrivialPhis
    int32_t trivialPhiLimit = INT32_MAX;
    int32_t sourceMoveFoldCount = 0;
    int32_t hoistCount = 0;
    int32_t phiReplaceTempCount = 0;  // temporaries PhiReplace added to break copy cycles
    int32_t phiReplaceIdBase = 0;     // the instruction id counter when PhiReplace began
    uint8_t sourceFromMemoryLoad = 0;  // some source read the result of a memory load
    GrowArray* tempCopyFlagged = nullptr;  // values that took flag 0x2000 from a propagated move

    // ---- filled by IL translation (il_translate.cpp, il_control_flow.cpp) ----
    static constexpr int32_t EXPORT_TABLE_SLOTS = 32;  // export slots 32 to 63
    GrowArray* dynamicExits = nullptr;  // RET_DYN and RET_DYN_SW instructions, in IL order
    IRInst* exportTable[EXPORT_TABLE_SLOTS] = {};  // main-program export placeholders by slot less 32
    int32_t localMemoryPerThread = 0;  // local memory declared per thread
    int32_t localMemorySharing = 0;    // local-memory sharing mode
    int32_t sharedRegisterBase = 0;    // first shared register of the thread group (the software barrier's)
    uint8_t projectionFlag = 0;        // the source being translated is a projected fetch
    // The interface kind indexed through VLI (rangeFlags records what relative operands indexed).
    int32_t indexedInputKind = -1;
    IRInst* vertexMerge = nullptr;  // the merge of the input vertices' ring offsets, made once
    int32_t firstClipOutput = -1;   // the first output declared with a clip-distance usage
    // The immediate constant buffer's words, in the IL stream (which lives for the attempt).
    const void* immConstData = nullptr;
    uint32_t immConstOffset = 0;  // word offset of the first data word
    uint32_t immConstWords = 0;

    // ---- IL translation: operands, declarations, texture and compute state ----
    // Writes the value record of constant register (IL type, number): boolean (type 0) all four
    // channels {4, values[0]}, float (1) {2, value i}, integer (2) and literal (32) {3, value i}.
    // With create the register is made when missing and its load listed; without it a missing
    // register or a conflicting earlier value answers false.
    bool DefineConstant(uint32_t ilType, int32_t number, int32_t count, const uint32_t* values, bool create);
    // The client's boolean, integer and float constants of the stage's request side become the
    // values of the constant registers the shader uses (others are skipped).
    void LoadClientConstants();
    // The same requests as the reader's labels and literal records, before the first instruction.
    void FeedClientRecords(ILReader* reader);
    const CompileRequest* ClientRequestSide(uint32_t* side);
    // Channel default mode of IL register type 0 (typeNotZero false) or of every other type.
    void SetChannelDefault(bool typeNotZero, uint32_t channel, int32_t mode);
    // Resource, sampler and constant-buffer numbers as code uses them (linked-stage bases added).
    int32_t MapResourceNumber(int32_t n);
    int32_t MapSamplerNumber(int32_t n);
    int32_t MapConstBufferNumber(int32_t n);
    // Raises the highest texture stage; stages below 128 are marked used with the target.
    void NoteTextureStage(int32_t stage);
    // A placed gradient fetch becomes a level fetch: the level is half the log2 of the larger
    // squared texel-space gradient, in a copy of the coordinate's w (il_texture_helpers.cpp).
    void ExpandCoordScaling(IRInst* fetch);

    int32_t boolChannelDefaults[4] = {};  // undefinedChannelDefaults serves the other types
    int32_t inputPrimitive = 0;
    int32_t maxOutputVertexCount = 0;
    int32_t colorExportCount = 0;  // colour outputs the emitted exports write (the emitter's count)
    // With flag 0x800000: the input the emitted code splits first (its low 30 bits and its top two).
    IRInst* firstSpecialInput = nullptr;
    int32_t outputTopology = 0;
    int32_t totalGroupCount = 0;
    int32_t sharedTempCount = 0;
    int32_t persistentBufferSize = 0;
    int32_t highestLiteralNumber = -1;
    GrowArray* constBufferSizes = nullptr;   // by mapped buffer number
    int32_t usage11Register = -1;            // input declared with usage 11, and the channel it fills
    int32_t usage11Channel = -1;
    IRInst* threadIdSetup = nullptr;  // the projection of the compute thread-id set-up, once made
    IRInst* threadIdMove = nullptr;   // its final move
    IRInst* groupMaskConst = nullptr;
    uint8_t hasBarrier = 0;           // some block holds a real barrier

    // ---- array slots, scratch memory and input spilling (arrays.cpp) ----
    // Slot bookkeeping: a slot is a run of rows named by the MEM_INIT of its SMB register; its rows
    // follow those of every lower slot.
    void ClaimArraySlot(int32_t s);
    int32_t ClaimArraySlotAt(int32_t s);
    int32_t ClaimFreeArraySlot();
    void ReleaseArraySlot(int32_t s);
    int32_t ArraySlotOffset(int32_t s);
    void SetScratchArraySize(IRInst* init, int32_t size);
    void SetAllocatedNumber(IRInst* init, int32_t count) { SetScratchArraySize(init, count); }
    // The MEM_INIT register allocation spills into, made on first request.
    IRInst* SpillMemoryBase();
    // Moves indexed temporary arrays into free runs of physical registers; true when one moved.
    // The arrays it does not move are read and written as scratch memory (their slots' SMB
    // registers).
    bool PromoteIndexedArrays();
    bool PlaceArraysInRegisters(uint8_t* placed);
    // Writes the input registers into a scratch array at the start of the program and makes every
    // read of an input a load from it.
    void SpillInputs();
    void RunTargetFinalPass();

    // ---- special exports fixed while the flow graph is built (exports.cpp) ----
    // Pixel shaders: an EXPORT_V of (0, 0, 0, 0) to EC 0 when the shader exports nothing; the depth
    // fix when the target asks for it.
    void AddDefaultColorExport();
    // The depth export reads its value clamped into the depth range the unit accepts.
    void FixDepthExport();
    // The position export writes all four channels (0, 0, 0, 1 for those the program leaves);
    // error 16 without one.
    void CompletePositionExport(IRInst* pos);
    // A move of one scale factor becomes a move of 1.0 with the factor's output shift; false when
    // the move's channels read anything else.
    bool FoldLiteralScale(IRInst* m);

    // ---- export allocation (export_alloc.cpp) ----
    // Places the allocation markers of the shader's exports and makes every export depend on its
    // marker. Exports keep their plain form: their values are not yet written to the export
    // registers directly.
    void AllocateExports();
    // The target's input and output assignment of the stage (vertex: slots 125, then 124; pixel:
    // slot 123 with the pixel flag), answering what the slot answers; geometry 1, compute 2.
    int32_t ExportStageCount();
    // inst reads the marker as an added source (before a previous value), in the user lists
    // when they are kept.
    void DependOnMarker(IRInst* inst, IRInst* marker);
    void AddSimpleExportMarker();
    void PropagateBlockFlags();
    void PlacePositionAlloc(IRInst* pos, IRInst* psize);
    // Under option 43 the values of the position export (and of the point-size export, both in one
    // block) write the export registers directly and the exports go; false, nothing changed, when
    // they cannot.
    bool HoistPositionExport(IRInst* pos);
    bool HoistPositionAndPointSize(IRInst* pos, IRInst* psize);
    IRInst* HoistExportChain(IRInst* d, int32_t kind, int32_t number, uint32_t m, bool keepPrevious);
    void PlaceExportAlloc(int32_t count);
    // The vertex fetches of each block that read through one address register (SI, BARY_HOS,
    // PRIM, QUAD) and swizzle follow one head writing MFN 0 (fetch_groups.cpp).
    void GroupVertexFetches();
    // Under option 66: partial PIVO and INTEX inputs of one interpolation mode share one load of up
    // to four channels, widest first; each former load becomes a move out of it
    // (interp_packing.cpp).
    void PackInterpolatedInputs();
    // The input assignment of the units whose inputs the flow graph places: every interpolated
    // input of the entry block gets a register from 0 up in the order ordinary inputs, INFOG,
    // PRIMC/PRIMT, AP (a pre-assigned one keeps its own); answers how many were handled. Error 20
    // when one finds no register (interp_packing.cpp).
    int32_t AssignInputRegisters();
    // Retargeting (export_retarget.cpp). The instructions computing e's value write e's register
    // directly where they can, copies write the rest, and e goes; or e only waits for the marker.
    void RetargetExport(IRInst* marker, IRInst* e);
    // An export fed by writes through an index: the projections of those writes, and the phis and
    // selects joining them, write the export register; what they take over from earlier values is
    // copied there first. The export keeps what is left, or goes.
    void RetargetIndexedExport(IRInst* marker, IRInst* e);
    // i has one use, the unit writes it as a plain ALU instruction, it lies in the direct-export
    // region, and its channels can be exported in the order the selects ask.
    bool CanWriteExportDirectly(IRInst* i, uint32_t selects);
    // A MOV_V of i's selected channels into the export register, after i and the marker.
    IRInst* MakeExportCopy(IRInst* i, IRInst* marker, int32_t kind, int32_t number, uint32_t selects);

    // ---- register groups of merged writes (register_groups.cpp) ----
    // Each pass merges neighbouring writes into one multi-row or wider write and appends the
    // groups of temporaries that must land in consecutive registers to groups.
    void MergeRingExports(GrowArray* groups);
    void MergeColorExports(GrowArray* groups);
    void MergeGStores(GrowArray* groups);
    // The name register allocation knows the store merge by.
    void SplitGIndexedStores(GrowArray* groups) { MergeGStores(groups); }
    // Numbers of the temporaries the merges make: the compiler's virtual-register counter.
    int32_t virtualRegCounter = -1;

    // ---- output records and channel packing (output_packing.cpp) ----
    // While SSA renaming numbers an export (not to EP or ES): one that writes nothing goes;
    // otherwise it gets an export record on the ordinary, INC or INFOG list and a channel record
    // per written channel.
    void CollectExport(ValueRecord* r);
    // Each export of the list takes its list position as its destination number.
    void RenumberExports(GrowArray* list);
    // Packs the channels of the list's exports (ExportRecord pointers) into fewer output registers
    // when their distinct values of class key fit; answers the distinct value count.
    int32_t PackOutputChannels(int32_t key, GrowArray* list);
    GrowArray* exportChannels = nullptr;  // ExportChannelRecord pointers
    GrowArray* ordinaryExports = nullptr;
    GrowArray* incExports = nullptr;
    GrowArray* infogExports = nullptr;
    int32_t packedValueCount = 0;
    int32_t removedExportCount = 0;
    int32_t outputSlotCount = 0;  // output slots the vertex unit's assignment used, plus one

    // ---- code generation (assembler_driver.cpp) ----
    // The target's last pass over the allocated program (slot 37).
    void RunTargetLatePass();
    // Puts a BARRIER block, holding a copy of the barrier instruction, after the last block that must
    // run before it; nothing without a barrier or when the program has a BARRIER block already.
    void InsertBarrierBlock();
    // Has the target's Assembler emit the shader, then checks the nesting and stack limits and the
    // retry state before it writes the program (its size in words through outputSize). Ends the
    // attempt with errors 6, 4 or 21; nothing is written then.
    void Assemble(uint32_t* outputSize, int32_t shaderIndex);
    int32_t statistics[7] = {};  // the code generators' counters (AssemblerDriver's, added by Assemble)
    // The counters the unified emitter raises on the flow graph itself (the driver's own counters
    // add into the others: 2 removed copies, 4 and 5 split pairs, 6 folded pops).
    enum Statistic : int32_t { STAT_PREDICATE_INSTS = 0, STAT_FOLDED_FLOW = 1, STAT_MERGED_CLAUSES = 3 };

    // ---- fetches feeding colour alpha (alpha_trace.cpp) ----
    // Notes with the target the resource of every fetch whose value reaches a colour export's w.
    void TraceColorAlphaFetches();

    // ---- per-channel liveness (liveness.cpp) ----
    // Gives every block's liveness vectors back to their arena and clears the fields.
    void FreeLivenessSets();
    int32_t raVirtualRegCount = 0;  // virtual registers of register allocation: 4 liveness bits each

    // ---- geometry emit analysis (emit_analysis.cpp) ----
    // Counts the emits before every emit node of the ring chain, removes surplus emits and uniform
    // joins, and sets CFG_EMITS_VARY when paths differ in a way the set-up must know. True when the
    // program changed; does nothing outside the geometry stage.
    bool AnalyzeGsEmits();
    // The ring chain's final export: the last fixed-register export of a MEM register; null when
    // there is none.
    IRInst* FinalRingExport() const;

    BitVector* excludedArrays = nullptr;  // slots that stay in memory; as many bits as arraySlots
    IRInst* scratchBase = nullptr;
    BitVector* spillSlots = nullptr;      // register allocation's free spill indices, when it keeps them

    // ---- register allocation (src/sc/target/reg_alloc.cpp) ----
    // Gives every value of a general-register kind a hardware register; ends the attempt with
    // error 3 when the program cannot be coloured.
    void AllocateRegisters();
    // Before the node tables are sized: each index register that an instruction reads through
    // (TBI) or that a group writes (ORI) gets a placeholder definition of a fixed register taken
    // from the free set, read as an extra source by the readers and by the next group's first
    // general-register writer (src/sc/target/pin_index_registers.cpp).
    void PinIndexRegisterAccesses();
    // The hardware register of the instruction's destination (its own number outside allocation).
    int32_t AssignedRegister(const IRInst* inst) const;
    int32_t AssignedRegisterOf(const IRInst* inst) const { return AssignedRegister(inst); }
    // A register of class c taken for code made after allocation: the next one in order (the
    // class's taken count past its start), else the lowest free one; error 3 when the class has
    // none. Appended to the node tables as a fixed node; answers the node, which names the
    // register through AssignedRegister.
    int32_t AllocRegInClass(int32_t c);
    // Appends hardware register r to the node tables as a fixed node of class 0; answers the node.
    int32_t AppendRegRecord(int32_t r);
    // Allocation has numbered its nodes: destination numbers name nodes, not hardware registers.
    bool HasRegisterRecords() const;
    RegAllocState* regAlloc = nullptr;

    // ---- block reordering before scheduling (src/sc/target/pressure_reorder.cpp) ----
    // Every block with instructions, bottom-up by the registers each operand tree needs.
    void ReorderForPressure();
    void ReorderBlockForPressure(Block* block);
};

// The IF_HEADER enclosing b, walking back over the regions before it; *side is set when the walk
// came out of that header's then side (cfg_setup_exits.cpp). Null outside every if region.
Block* scEnclosingIfHeader(Block* b, bool* side);
Block* scEnclosingIfHeaderOnly(Block* b);

// The four-bit channel set less every channel some reader selects from an operand inst defines
// (user lists must be kept); 0 once nothing is left.
uint32_t scClearReadChannels(IRInst* inst, uint32_t set, CFG* cfg);

// Walked in nearly every pass: kept inline.
inline Block* CFG::FirstBlock() const { return blocks.IsEmpty() ? nullptr : static_cast<Block*>(blocks.First()); }

inline Block* CFG::NextBlock(const Block* block) {
    IRListNode* n = block->next;
    return n && n->next ? static_cast<Block*>(n) : nullptr;
}
