// IRInst: the instruction of the compiler's internal representation, its operands and its lists.
//
// An instruction has one destination operand (0) and any number of sources (1 to the source count;
// the first five inline, the rest in an overflow array), a 64-bit flag set, a class payload, output
// modifiers, its block and a use count measured against the flow graph's use epoch. Every compiler
// phase reads and rewrites these objects in place; they live in the per-shader arena and are given
// back with it (a removed instruction stays readable and is recognised by its clear live bit).
#pragma once

#include <cassert>
#include <cstdint>

#include "sc/support/arena.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/ir/vreg.h"

class Block;
class CFG;
class Compiler;
struct LiteralChannel;
class VReg;
class ValueRecord;

// Instruction flag bits (bit numbers of the 64-bit set) that the IR itself defines.
enum IRInstFlagBit : uint32_t {
    IRF_LIVE = 0,             // linked into a block's list
    IRF_FIXED_DEST = 1,       // destination is a pre-assigned register
    IRF_JOINED = 2,           // in one issue group with the next instruction
    IRF_KEPT = 4,             // never deleted for being unused
    IRF_PHYSICAL_DEST = 6,    // pre-assigned physical register number (with IRF_FIXED_DEST)
    IRF_PREVIOUS_VALUE = 8,   // the last source is the previous-value operand
    IRF_NOT_SINGLE_USE = 13,  // excluded from HasOneUnmarkedUse
    IRF_MARKED_EXTRA = 19,    // looked for by MarkedExtraSourceSwizzle
    IRF_PREVIOUS_VALUE_SOURCE = 22,  // read as some partial write's previous value (channel liveness)
    IRF_PREDICATED = 25,      // the predicate field is in force
};

// Source modifier bits.
constexpr uint32_t MOD_NEG = 0x1;
constexpr uint32_t MOD_ABS = 0x2;

// Literal channel types of an IR_LOAD_CONST payload.
enum LiteralType : uint32_t { SC_LIT_REF = 1, SC_LIT_FLOAT = 2, SC_LIT_INT = 3 };

// Payload word numbers of the payload forms.
enum PayloadWord : uint32_t {
    PW_LIT_PRESENT = 0,   // literal load: channel-present bits in the low four bits of byte 0
    PW_LIT_KEY = 1,       // literal load: the key the target gave an accepted ENC literal
    PW_LIT_INDEX = 2,     // literal load: index word (-1 at set-up)
    PW_LIT_CHANNELS = 3,  // literal load: (type, value) pairs of x, y, z, w in words 3 to 10
    PW_INPUT_CHANNELS = 0,  // interpolated inputs and exports: channel words of x to w, words 0 to 3
    PW_INPUT_WORD_A = 4,    // interpolated inputs and exports: set to 55 at set-up
    PW_INPUT_WORD_B = 5,    // interpolated inputs and exports: set to 0 at set-up
    PW_INPUT_MODE = 5,      // interpolated inputs: the declared interpolation and attribute bits
    PW_INPUT_POINTER = 6,   // interpolated inputs: a pointer word; exports: two bytes
    PW_COMPARE_KIND = 0,    // IR_CMP2, IR_CMP1D, IR_CMP1S
    PW_PHI_VALUE = 1,       // IR_PHI_NODE: the phi's own value record
    PW_RESOURCE_INDEX = 1,  // fetches: resource index (-1 at set-up)
    PW_SECOND_INDEX = 2,    // fetches: the following index word (-1 at set-up)
    PW_FETCH_STATE = 3,     // texture fetches: the fetch-state record
    PW_FETCH_SWIZZLE = 4,   // fetches, loads and derivatives: the fetch swizzle word
    PW_LINK_A = 5,          // texture fetches: link words
    PW_LINK_B = 6,
    PW_FETCH_PROJECTION = 7,  // vertex fetches heading a group: the IR_PROJECTION after the head
    PW_FETCH_COUNT = 8,       // vertex fetches heading a group: the words the group reads
    PW_COORD_MODE = 9,        // texture fetches: 0, 1 or 2 for a resource declared of type 1, 2 or other
    PW_LDS_MODE = 0,          // local-memory loads: the sharing-mode byte (byte 0)
    PW_ACKNOWLEDGE = 9,       // memory stores: 1 when a later read waits for the write to land
    PW_WAIT = 9,              // scratch, reduction and ring reads: 1 to wait for earlier writes first
};
constexpr uint32_t IR_PAYLOAD_WORDS = 11;

// The fetch-state (sampler-state) record of a texture fetch: eighteen 16-bit fields (arena object).
// Fields 0-15 are the sampler's modes, field 12 the fixed-point field, 13-15 the offsets; fields 16
// and 17 hold the sampler number as one 32-bit word.
struct FetchState {
    uint16_t field[18];

    uint32_t SamplerNumber() const { return field[16] | static_cast<uint32_t>(field[17]) << 16; }
    void SetSamplerNumber(uint32_t n) {
        field[16] = static_cast<uint16_t>(n);
        field[17] = static_cast<uint16_t>(n >> 16);
    }
};

// Base of instructions and blocks and of the two sentinels of a list. Deleting a node runs its
// destructor and hands its memory back to its arena.
class IRListNode : public ArenaObject {
public:
    virtual ~IRListNode() = default;

    IRListNode* prev = nullptr;
    IRListNode* next = nullptr;
};

// An intrusive list between two sentinels. All operations are constant time except Count and
// DeleteAll. Not copyable: the sentinels point at each other.
class IRInstList {
public:
    IRInstList() { Reset(); }
    IRInstList(const IRInstList&) = delete;
    IRInstList& operator=(const IRInstList&) = delete;

    bool IsEmpty() const { return head.next == &tail; }
    int32_t Count() const;
    // First and last node; the tail (head) sentinel when empty.
    IRListNode* First() const { return head.next; }
    IRListNode* Last() const { return tail.prev; }
    bool IsEnd(const IRListNode* node) const { return node == &tail || node == &head; }
    // Empties the list without touching the nodes.
    void Reset();
    // Deletes every node (destructor and arena give-back), then empties the list.
    void DeleteAll();
    void PushBack(IRListNode* node);
    void PushFront(IRListNode* node);

    IRListNode head;
    IRListNode tail;
};

// One operand: the destination (operand 0, select = write mask) or a source (select = swizzle).
struct IROperand {
    VReg* reg;
    IRInst* def;      // SSA form: the instruction whose result the operand reads
    int32_t number;   // -1: none
    uint32_t select;  // write mask (operand 0) or swizzle (sources)
    // Register kinds and modifier bits are small: the two share a word, which keeps the six inline
    // operands of an instruction 24 bytes shorter.
    int16_t kind;        // register kind; 90: none
    uint16_t modifiers;  // MOD_NEG, MOD_ABS

    void SetModifier(uint32_t bits, bool on) { modifiers = on ? (modifiers | bits) : (modifiers & ~bits); }
    // Register, definition, number, kind, select word and NEG/ABS.
    void Assign(const IROperand& src) {
        reg = src.reg;
        def = src.def;
        number = src.number;
        select = src.select;
        kind = src.kind;
        modifiers = src.modifiers & (MOD_NEG | MOD_ABS);
    }
    void CopySwizzleAndModifiers(const IROperand& src) {
        select = src.select;
        modifiers = src.modifiers & (MOD_NEG | MOD_ABS);
    }
    // No register or definition, number -1, kind 90, no modifiers; the select word stays.
    void Clear();
};
static_assert(sizeof(IROperand) == 20, "operand record is five words");

// Saved state of IRInst::SaveState.
struct IRInstState {
    uint32_t mask;  // bit 0 use count saved, bit 1 id saved
    int32_t useCount;
    int32_t id;
};

// The previous-value operand as a value: definition and swizzle.
struct PreviousValue {
    IRInst* def;
    uint32_t swizzle;
};

constexpr int32_t IR_INLINE_OPERANDS = 6;

class IRInst : public IRListNode {
public:
    // A new instruction of the opcode: reset, initialised by its descriptor, live, with the next id.
    // Use New to get one in the per-shader arena.
    IRInst(int32_t opcode, Compiler* compiler);
    static IRInst* New(int32_t opcode, Compiler* compiler);

    // ---- construction and copying ----
    // Predicate, counts and user list cleared; operands to their empty form (scalar opcodes read
    // .wwww in source 1 and .xxxx in the others); modifiers, output modifiers and payload cleared.
    // Flags, id, block and use count are not touched.
    void Reset(Compiler* compiler);
    // Clears the inline operands' register, definition and modifiers (fresh memory before CopyFrom).
    void InitEmpty();
    // Copies the other instruction except this one's id and use count; gives this one its own
    // overflow operands.
    void CopyFrom(const IRInst& other, Compiler* compiler);
    // A copy in the per-shader arena with no links and no block; takes the next id unless noNewId.
    // The clone's use count is 0.
    IRInst* Clone(Compiler* compiler, bool noNewId = false) const;
    OpcodeDescriptor* SetDescriptor(int32_t opcode, Compiler* compiler);
    void ClearAllFlags() { flags[0] = flags[1] = 0; }
    // Kept by whatever pushes this instruction onto or takes it off a fixed-register list.
    void NoteFixedListEntryAdded() {
        if (fixedListEntries != UINT8_MAX) ++fixedListEntries;
    }
    void NoteFixedListEntryRemoved() {
        if (fixedListEntries != UINT8_MAX) --fixedListEntries;
    }

    // ---- list links ----
    // Links this node before node (when node has no prev only node's prev is set).
    void LinkBefore(IRListNode* node);
    void LinkAfter(IRListNode* node);
    // Joins prev and next; returns next. This node's links keep their values.
    IRListNode* Unlink();
    void RemoveFromList() {
        Unlink();
        ClearFlag(IRF_LIVE);
    }
    // Unlinks, then deletes (the memory goes back to the arena when it is the latest allocation).
    void Delete();
    // null at the end of the list
    IRInst* NextInst() const { return next && next->next ? static_cast<IRInst*>(next) : nullptr; }
    // null at the start of the list
    IRInst* PrevInst() const { return prev && prev->prev ? static_cast<IRInst*>(prev) : nullptr; }

    // ---- flags ----
    bool TestFlag(uint32_t n) const { return (flags[n >> 5] >> (n & 31)) & 1u; }
    void SetFlag(uint32_t n) { flags[n >> 5] |= 1u << (n & 31); }
    void ClearFlag(uint32_t n) { flags[n >> 5] &= ~(1u << (n & 31)); }
    bool IsLive() const { return TestFlag(IRF_LIVE); }

    // ---- classification ----
    int32_t Kind() const { return desc->Kind(); }
    int32_t Opcode() const { return desc->Opcode(); }
    int32_t DestKind() const { return ops[0].kind; }
    bool IsStoreKind() const;
    bool IsTexUnitOp() const;
    bool IsPresub() const;
    bool IsLdsOp() const;
    bool IsInitialDef() const;
    bool IsChannelwiseKind() const;
    bool IsMemoryOrDerivative() const;
    bool IsCndSelect() const;
    bool IsCaSample() const { return desc->IsCaSample(); }
    bool IsLiteralLoad() const;
    // Its result is a truth value the value numbering may compare: IR_CMP1D of an equality kind
    // (0, 1, 6, 7), a phi, XORi, SETNEi.
    bool IsCompareLike() const;
    bool LiteralChannelDefined(int32_t c) const;
    bool IsOutputIndexProjection() const;
    bool IsIndexProjection() const;
    bool IsKcProjection() const;
    bool IsCkMemInit() const;
    bool WritesSR() const;
    bool WritesGpr() const;  // inline below
    bool HasOutputModifier() const { return saturate != 0 || outputShift != 0; }
    bool HasSpecialDestChannel() const;
    bool ReadsOwnSR() const;
    bool HasNoModifiers() const;
    // Every used select of source i selects its own channel.
    bool SourceIsIdentity(int32_t i) const { return scIsIdentitySwizzle(Operand(i).select); }
    // Same block: walking back from other reaches this one (itself included); else block dominance.
    bool Dominates(const IRInst* other) const;

    // ---- channel words (destination byte 1: not written) ----
    uint32_t WrittenChannelCount() const { return scWrittenChannelCount(ops[0].select); }
    bool WritesChannel(int32_t c) const { return scByte(ops[0].select, static_cast<uint32_t>(c)) != 1; }
    bool WritesSingleChannel() const { return scIsSingleChannelMask(ops[0].select); }
    bool WritesW() const { return scByte(ops[0].select, 3) == 0; }
    bool HasMaskedChannel() const { return scFirstMaskedChannel(ops[0].select) >= 0; }
    // Some select of source i is x, y or z; some select is w.
    bool SourceReadsXyz(int32_t i) const { return (scSwizzleReadFlags(Swizzle(i)) & scFlags(1, 1, 1, 0)) != 0; }
    bool SourceReadsW(int32_t i) const { return (scSwizzleReadFlags(Swizzle(i)) & scFlags(0, 0, 0, 1)) != 0; }

    // ---- payload ----
    void SetInputChannel(int32_t c, uint32_t usage, uint32_t index);
    void SetInputChannelFull(int32_t c, uint32_t chanFlags, uint32_t usage, uint32_t index);
    uint32_t InputChannelIndex(int32_t c) const;
    uint32_t InputChannelUsage(int32_t c) const;
    uint32_t InputChannelFlags(int32_t c) const;
    uint32_t InputFlagsSwizzle() const;
    FetchState* GetFetchState() const { return reinterpret_cast<FetchState*>(payload[PW_FETCH_STATE]); }
    void SetFetchFixedField(float x);
    void FetchRange(IRInst** base, int32_t* offset, int32_t* width) const;
    // Literal load: channel c holds (type, value).
    void SetLiteralChannel(int32_t c, uint32_t type, uint32_t value);
    uint32_t LiteralType(int32_t c) const { return payload[PW_LIT_CHANNELS + 2 * c]; }
    uint32_t LiteralValue(int32_t c) const { return payload[PW_LIT_CHANNELS + 2 * c + 1]; }
    uint32_t LiteralPresentBits() const { return payload[PW_LIT_PRESENT] & 0xF; }
    // The destination becomes the fixed register (kind, number): flags 0x2 and 0x40, no destination
    // count, listed in the flow graph's fixed-register list.
    void FixDestination(CFG* cfg, int32_t kind, int32_t number);
    GrowArray* EnsureValueRecords(Compiler* compiler);

    // ---- operands ----
    IROperand& Operand(int32_t i);
    const IROperand& Operand(int32_t i) const { return const_cast<IRInst*>(this)->Operand(i); }
    // Operands that exist: the inline six and the overflow ones.
    int32_t OperandCapacity() const;
    // Sources fixed by the descriptor, or the instruction's own count when the descriptor leaves it open.
    int32_t SourceCount() const {
        const int32_t code = kKindSourceCounts[desc->Kind()];
        if (code >= 0) return code;
        return code == KSC_OPEN || code == KSC_OWN ? srcCount : SourceCountByOpcode();
    }
    IRInst* SourceDef(int32_t i) const;
    IRInst* PreviousValueDef() const;
    // The sources other than the previous-value operand.
    int32_t RegularSourceCount() const { return TestFlag(IRF_PREVIOUS_VALUE) ? srcCount - 1 : srcCount; }
    void GetPreviousValue(PreviousValue* out) const;
    uint32_t Swizzle(int32_t i) const { return Operand(i).select; }
    void SetSwizzle(int32_t i, uint32_t word) { Operand(i).select = word; }
    uint8_t SwizzleByte(int32_t i, int32_t c) const { return static_cast<uint8_t>(Swizzle(i) >> (8 * c)); }
    void SetSwizzleByte(int32_t i, int32_t c, uint8_t byte);
    bool SourceNeg(int32_t i) const;
    bool SourceAbs(int32_t i) const;
    void SetSourceNeg(int32_t i, bool on) { Operand(i).SetModifier(MOD_NEG, on); }
    void SetSourceAbs(int32_t i, bool on) { Operand(i).SetModifier(MOD_ABS, on); }
    bool SourceHasModifier(int32_t i) const { return SourceNeg(i) || SourceAbs(i); }
    void CopyOperandFrom(int32_t i, const IRInst& other, int32_t j);
    void SetOperand(int32_t i, const IROperand& operand, Compiler* compiler);
    void ResetOperand(int32_t i);
    void SetOperandReg(int32_t i, VReg* reg);
    void SetOperandRegNumber(int32_t i, int32_t number, int32_t kind);
    // Every source forgets its register, number and kind: it reads its definition alone.
    void ClearSourceRegisters();
    // Stores the definition without use bookkeeping; operand 6 and up are created one at a time.
    void StoreSourceDef(int32_t i, IRInst* def, Compiler* compiler);
    uint32_t OperandIndexingCode(int32_t i) const;
    IRInst* OperandIndexInstr(int32_t i) const;
    int32_t FirstSourceReadingChannel(int32_t c) const;
    uint32_t MarkedExtraSourceSwizzle() const;

    // ---- phi queries (src/sc/opt/ssa_build.cpp) ----
    // The one source definition other than the instruction itself; null when two differ or none.
    IRInst* TrivialPhiValue() const;
    bool AllSourcesDefined() const;
    // Every defined source reads one definition (a single defined source counts), stored in *value.
    bool SourcesIdentical(IRInst** value) const;

    // SETGE_V(0.0, R) with R a 0/1 select or set of x - y becomes one set of x and y (the user and
    // index are not read; src/sc/opt/compare_of_select.cpp). Answers false.
    bool FoldCompareOfSelect(IRInst* user, int32_t sourceIndex, CFG* cfg);

    // ---- source editing with use bookkeeping ----
    void SetSourceDef(int32_t i, IRInst* def, bool track, Compiler* compiler);
    void SetSourceRegister(int32_t i, int32_t kind, int32_t number, Compiler* compiler);
    void SetSourceFromInst(int32_t i, IRInst* def, CFG* cfg, Compiler* compiler);
    void ReleaseSource(int32_t i, CFG* cfg);
    void AddSourceReg(VReg* reg, Compiler* compiler);
    void InsertSourceReg(VReg* reg, Compiler* compiler);
    int32_t AppendSource(IRInst* def, Compiler* compiler);
    void SetPreviousValue(IRInst* def, bool track, Compiler* compiler);
    void SetPreviousValueFrom(const PreviousValue& record, bool track, Compiler* compiler);
    bool TryReplaceSource(int32_t i, IRInst* def, bool abs, bool neg, uint32_t swizzle, Compiler* compiler);
    void ChangeOpcode(int32_t opcode, Compiler* compiler);

    // Stores the predicate condition; phis, MIX and presubtract instructions keep none.
    void SetPredicate(int32_t condition);
    // The instruction also sets the predicate, with compare kind `kind` against 0.0 (flag
    // IRF_PREDICATED); with set false it no longer does (src/sc/opt/simplify_cmp2.cpp).
    void SetPredicateKind(bool set, int32_t kind);
    // After register allocation (emission_support.cpp): the previous-value operand's definition is
    // assigned register r; some regular source's definition, not in a constant file, is assigned r.
    bool PrevValueInSameRegister(int32_t r) const;
    bool ReadsAssignedRegister(int32_t r) const;

    // ---- rewriting (ir_rewrite.cpp) ----
    // Exchanges inline operands i and j.
    void SwapOperands(int32_t i, int32_t j, Compiler* compiler);
    // The linked (scalar) opcode; unused selects of sources 1-3 take the first used one; a SUB form
    // flips source 2's NEG. True when the old opcode was scalar-SUB or SUB_PREV.
    bool ToScalarOpcode(Compiler* compiler);
    // The linked opcode (or scalar-SUB with source 2's NEG flipped), sources reading channels c1-c3.
    void SetScalarSwizzles(int32_t c1, int32_t c2, int32_t c3, bool toScalarSub, Compiler* compiler);

    // ---- literal sources (literal_pool.cpp) ----
    // Source i reads the given values: channel c of the source reads channels[c].
    void SetSourceLiteral(CFG* cfg, int32_t i, const LiteralChannel channels[4]);
    void SetSourceFloatLiteral(CFG* cfg, int32_t i, uint32_t x, uint32_t y, uint32_t z, uint32_t w);
    void SetSourceIntLiteral(CFG* cfg, int32_t i, uint32_t x, uint32_t y, uint32_t z, uint32_t w);
    void SetSourceRefLiteral(CFG* cfg, int32_t i, uint32_t x, uint32_t y, uint32_t z, uint32_t w);
    // Queries on a source whose definition is a literal load (false otherwise).
    bool SourceMatchesLiterals(int32_t i, uint32_t mask, const uint32_t values[4]) const;
    bool SourceScalarLiteral(int32_t i, uint32_t mask, uint32_t* type, uint32_t* value) const;
    bool SourceIsNonNegativeLiteral(int32_t i) const;
    // Every channel the source reads for a written channel is a float literal that is neither a
    // NaN nor infinite.
    bool SourceIsFiniteLiteral(int32_t i) const;
    // Asked of an ENC literal load: every channel the swizzle selects is present and encodable.
    bool EncLiteralsInlinable(Compiler* compiler, uint32_t swizzle) const;
    // Every literal channel that source i supplies to a channel the (component-wise) reader writes
    // can be encoded inline by the target.
    bool CanInlineLiteralSource(int32_t i, const IRInst* reader, CFG* cfg) const;

    // ---- use counts (epoch = the flow graph's use epoch) ----
    void AddUse(int32_t epoch) { useCount = useCount > epoch ? useCount + 1 : epoch + 1; }
    int32_t UseCount(int32_t epoch) const { return useCount > epoch ? useCount - epoch : 0; }
    bool IsUnused(int32_t epoch) const { return useCount <= epoch; }
    bool HasOneUse(int32_t epoch) const { return useCount == epoch + 1; }
    bool HasTwoUses(int32_t epoch) const { return useCount == epoch + 2; }
    bool HasOneUnmarkedUse(int32_t epoch) const { return !TestFlag(IRF_NOT_SINGLE_USE) && HasOneUse(epoch); }
    void SaveState(IRInstState* out, uint32_t mask) const;
    void RestoreState(IRInstState* record);
    void AttachToSources(CFG* cfg);
    void DropFromUserLists(CFG* cfg);
    void ReleaseSourceUses(CFG* cfg);
    void DetachFromSources(CFG* cfg);

    // ---- removal ----
    void Remove(bool track, Compiler* compiler);
    void RemoveLiteralLoad(Compiler* compiler);
    void RemoveKeepUseCounts(Compiler* compiler);
    bool DeleteIfUnused(Compiler* compiler, bool useListsKept);
    void ReleaseUse(Compiler* compiler);

    // ---- the record ----
    // What the walks over the whole program read of every instruction (the list links above, its
    // flags, counts and descriptor, where it stands and who reads it) shares the record's first
    // cache line with its first operands; the payload, which few instructions use, comes after.
    GrowArray* users = nullptr;  // readers, one entry per (reader, operand); only with CFG flag 0x80
    uint32_t flags[2];
    int32_t destCount;
    int32_t srcCount;
    OpcodeDescriptor* desc;
    int32_t id;
    int32_t visitMark;
    Block* block;
    GrowArray* valueRecords;
    int32_t useCount;
    // Channel liveness (channel_liveness.cpp): the channels of the result some reader needs, as
    // channel flags. Read and reset for every instruction by the channel walks.
    ChannelFlags liveChannels = 0;
    // Operands 6 and up (IROperand pointers). Every source lookup asks it for the operand count, so
    // it too sits with the fields above rather than on a line of its own past the payload.
    GrowArray* overflow = nullptr;
    IROperand ops[IR_INLINE_OPERANDS];
    uint32_t payload[IR_PAYLOAD_WORDS];
    IRInst* predicate;
    // 2: runs when the predicate holds, 3: when it does not; 0: no condition (SetPredicate).
    int32_t predicateCondition = 0;
    // Predicate select 0-6 of an instruction inside a predicated region; set and read by the
    // unified emitter only.
    uint8_t predicateSelect = 0;
    // The compare kind of the predicate this instruction sets (with IRF_PREDICATED).
    uint8_t predicateKind = 0;
    uint8_t saturate;
    // Entries naming this instruction in flow graphs' fixed-register lists (CFG::AddFixedRegInstr
    // and the removals); stuck at 255 once it gets there. Zero means it is in none, so a removal
    // need not search. A copy starts at zero: the lists hold the original's address.
    uint8_t fixedListEntries = 0;
    int32_t outputShift;
    IRInst* indexInstr = nullptr;
    int32_t indexBase = -1;  // first physical register of a promoted array this write or read indexes
    // For the one-channel phis a four-channel phi was split into (channel_liveness.cpp): the phi of
    // the preceding channel (none for x).
    IRInst* channelLink = nullptr;
    // Register allocation of the unified units: the channel values live where this instruction
    // writes its result (its pressure figure).
    int32_t livePressure = 0;

private:
    IRInst() = default;  // InitEmpty path of Clone
    void RemoveCommon(Compiler* compiler);
    // Makes operand i exist (overflow operands up to i are created in order).
    void EnsureOperand(int32_t i, Compiler* compiler);
    // SourceCount of the kinds whose count the opcode or the instruction decides.
    int32_t SourceCountByOpcode() const;
};

// Operand access is on every pass's inner loop: defined here so that it inlines.
inline IROperand& IRInst::Operand(int32_t i) {
    if (i < IR_INLINE_OPERANDS) return ops[i];
    assert(overflow && static_cast<uint32_t>(i - IR_INLINE_OPERANDS) < overflow->Count() && "operand does not exist");
    return *overflow->PtrAt<IROperand>(static_cast<uint32_t>(i - IR_INLINE_OPERANDS));
}

// Kind and modifier tests asked per source by the scheduler, the allocator and the assemblers.
inline bool IRInst::IsChannelwiseKind() const {
    const int32_t k = Kind();
    return (k >= 6 && k <= 8) || k == 11 || (k >= 15 && k <= 19) || k == 21 || k == 22 || (k >= 51 && k <= 54);
}

inline bool IRInst::IsMemoryOrDerivative() const {
    const int32_t k = Kind();
    return k == 20 || (k >= 36 && k <= 39) || k == 41 || k == 43 || k == 48 || k == 49;
}

inline bool IRInst::IsIndexProjection() const {
    const int32_t k = DestKind();
    return Kind() == OPK_PROJECTION && (k == RK_CBI || k == RK_TBI || k == RK_ORI || k == RK_SBI);
}

inline bool IRInst::IsKcProjection() const { return Kind() == OPK_PROJECTION && DestKind() == RK_KC; }

inline bool IRInst::SourceNeg(int32_t i) const { return Opcode() != OP_IR_PHI_NODE && (Operand(i).modifiers & MOD_NEG); }

inline bool IRInst::SourceAbs(int32_t i) const { return Opcode() != OP_IR_PHI_NODE && (Operand(i).modifiers & MOD_ABS); }

inline bool IRInst::WritesGpr() const {
    return destCount != 0 && scRegKindIsGpr(DestKind()) && !TestFlag(IRF_FIXED_DEST) && Kind() != OPK_UNDEFINED;
}

inline int32_t IRInst::OperandCapacity() const {
    return IR_INLINE_OPERANDS + (overflow ? static_cast<int32_t>(overflow->Count()) : 0);
}

inline IRInst* IRInst::SourceDef(int32_t i) const {
    if (i >= OperandCapacity()) return nullptr;
    return Operand(i).def;
}

// Signed fixed point with a integer and b fraction bits, clamped, truncated toward zero.
int32_t scFloatToFixed(float x, int32_t a, int32_t b);
inline bool scIndexVariantIs1(uint32_t code) { return (code & 0xF) == 1; }
inline bool scIndexVariantIs2(uint32_t code) { return (code & 0xF) == 2; }
