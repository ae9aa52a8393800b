// UnifiedAssembler: the emitter of the unified shader units (both generations, every stage).
//
// It turns the scheduled, register-allocated flow graph of one shader into three sections: 64-bit
// control-flow words, 64-bit ALU words (groups of up to five, x y z w and the scalar slot t, with
// up to two literal words after a group) and 128-bit fetch words. A control-flow word either does
// flow control itself or starts a clause (a run of ALU or fetch words). The scheduler has already
// ordered each block into groups (IR flag 0x4 joins an instruction to the next one); the assembler
// decides clause boundaries, encodes every word through the target's IsaFieldTable, lays the
// sections out and copies the image into a block the client supplies.
//
// What it reads of the compile beyond the IR (the result record, the output-block request, the
// client's register pool, the target's program-information words) comes through UnifiedAsmHost,
// so the same code runs inside the compiler and under tests. Every buffer is a per-pass arena
// object; nothing needs freeing on the error path.
#pragma once

#include <cstdint>

#include "sc/ir/ir_context.h"
#include "sc/emit/assembler.h"
#include "sc/emit/isa_fields.h"
#include "sc/emit/unified_program_words.h"
#include "sc/target/alu_read_ports.h"

class CFG;
class GrowArray;
class IfHeaderBlock;
struct ShaderRecord;
class Target;

// What the assembler needs of the compile outside the IR.
class UnifiedAsmHost {
public:
    virtual const IsaFieldTable* Fields() = 0;
    // The current stage's result record (its statistics block is ShaderCodeInfo); null when there is
    // none.
    virtual ShaderRecord* StageRecord() = 0;
    // A client block of `bytes` for the main program (copy false) or the geometry copy program;
    // null when the client gives none.
    virtual void* RequestOutputBlock(uint32_t bytes, bool copy) = 0;
    virtual uint32_t RegisterPoolSize() = 0;
    virtual int32_t DefaultLoopConstant() = 0;
    // 4096 on revision B and the second generation, else 0.
    virtual int32_t LocalMemorySize() = 0;
    virtual bool IsRevisionB() = 0;
    virtual bool HasHardwareBarrier() = 0;
    virtual bool VertexOutputsToMemory() = 0;
    // Registers of class cls in use (highest + 1). `named` is what the emitted code names itself,
    // which the host returns where register allocation keeps no count of its own.
    virtual int32_t RegistersInUse(int32_t cls, int32_t named) = 0;
    virtual UnifiedProgramWords* Words() = 0;
    // A general register of class 0 taken for the emitter's own use (the predicate counter).
    virtual int32_t AllocTempRegister() = 0;
    // A client block of `bytes` for the immediate constant buffer; null when the client gives none.
    virtual void* RequestConstantBlock(uint32_t bytes) = 0;
    // The client's export map for stream-out: its entries, each {output key, start, type, mask};
    // none when the client gave no map.
    virtual uint32_t ExportMapCount() { return 0; }
    // The client's limit on ring slots fetched together by a geometry copy program (0: none).
    virtual uint32_t RingBatchLimit() { return 0; }
    virtual const uint32_t* ExportMapEntry(uint32_t) { return nullptr; }
    // The program information's record of a vertex input: the register the fetch shader fills, the
    // declared input number and the fetch's channel selects (one byte per channel).
    virtual void RecordVertexInput(int32_t, int32_t, uint32_t) {}
    // The record of a vertex shader's output to the ring: its output key, the usage code of its
    // channels and the channels written.
    virtual void RecordOutput(uint32_t, uint32_t, uint32_t) {}

protected:
    ~UnifiedAsmHost() = default;
};

// Clause kinds of the open clause.
enum ClauseKind : int32_t {
    CLAUSE_NONE = 0,
    CLAUSE_ALU = 1,
    CLAUSE_TEX = 2,
    CLAUSE_TEX_LDS = 3,
    CLAUSE_VTX = 4,
    CLAUSE_VTX2 = 5,
    CLAUSE_COPY_ALU = 6,
};

// ShaderCodeInfo words (the result record's statistics block).
enum ShaderCodeInfoWord : uint32_t {
    SCI_TOTAL = 0,
    SCI_GPRS = 1,
    SCI_CLASS2_REGS = 2,
    SCI_TEMPS = 3,
    SCI_ALU_GROUPS = 8,
    SCI_FETCHES = 9,
    SCI_VERTEX_FETCHES = 10,
    SCI_CF_WORDS = 12,
    SCI_CONST_DEFS = 14,
    SCI_WORD_COUNT = 18,
};

// Control-flow instruction codes.
enum UnifiedCfInst : uint32_t {
    CF_NOP = 0,
    CF_TEX = 1,
    CF_VTX = 2,
    CF_VTX2 = 3,
    CF_LOOP_START = 4,
    CF_LOOP_END = 5,
    CF_LOOP_START_DEFAULT = 6,
    CF_LOOP_START_SECOND = 7,
    CF_LOOP_CONTINUE = 8,
    CF_LOOP_BREAK = 9,
    CF_JUMP = 10,
    CF_PUSH = 11,
    CF_ELSE = 13,
    CF_POP = 14,
    CF_CALL = 18,
    CF_RETURN = 20,
    CF_ALU = 8,  // clause-of-ALU codes
    CF_ALU_PUSH_BEFORE = 9,
    CF_ALU_POP_AFTER = 10,
    CF_ALU_POP2_AFTER = 11,
    CF_ALU_CONTINUE = 13,
    CF_ALU_BREAK = 14,
    CF_ALU_ELSE_AFTER = 15,
    CF_EXPORT = 39,
    CF_EXPORT_DONE = 40,
};

// The PRED_SET opcodes (IR opcodes 43-46, 81-88, 215-218, 223-226): they set the predicate and
// read no predicate select.
inline bool scIsPredSetOpcode(int32_t op) {
    return (op >= 43 && op <= 46) || (op >= 81 && op <= 88) || (op >= 215 && op <= 218) || (op >= 223 && op <= 226);
}
// The largest pop count a jump-like control-flow word may carry when pops fold into it.
inline uint32_t scCfMaxPops(uint32_t inst) { return inst == CF_JUMP || inst == CF_PUSH ? 7u : inst == CF_ELSE ? 1u : 0u; }
// A control-flow word of the clause-of-ALU layout.
inline bool scIsAluClauseWord(const IsaFieldTable& t, const uint32_t* w) {
    uint32_t c = t.GetCfWordClass(w);
    return c == 2 || c == 3;
}

class UnifiedAssembler final : public Assembler {
public:
    // The five ALU slots.
    enum Slot : int32_t { SLOT_X = 0, SLOT_Y, SLOT_Z, SLOT_W, SLOT_T, SLOT_COUNT };

    UnifiedAssembler(Compiler* compiler, UnifiedAsmHost* host);
    ~UnifiedAssembler() override;

    // ---- Assembler ----
    bool CheckStackDepth() override { return false; }
    void FinishProgram() override;
    void BeginShader(AssemblerDriver* driver, int32_t shaderIndex, Compiler* compiler) override;
    void BeginAssembly() override;
    void PrintStatistics() override {}
    uint32_t CodeSizeBytes() override;
    void WriteProgram(uint32_t* outputSize, int32_t shaderIndex) override;
    bool VisitNode(Block* block) override;
    bool AssembleList(IRInstList* list, bool wholeQuad) override;
    void VisitAlu(IRInst* inst, int32_t arg, Compiler* compiler) override;
    void VisitExport(IRInst* inst, int32_t arg, Compiler* compiler) override;
    void VisitExportRing(IRInst* inst, int32_t arg, Compiler* compiler) override;
    void VisitMove(IRInst* inst, int32_t arg, Compiler* compiler) override { VisitAlu(inst, arg, compiler); }
    void VisitAddressLoad(IRInst* inst, int32_t arg, Compiler* compiler) override { VisitAlu(inst, arg, compiler); }
    void VisitScalarKill(IRInst*, int32_t, Compiler*) override {}
    void VisitLoad(IRInst* inst, int32_t arg, Compiler* compiler) override;
    void VisitLoadC(IRInst* inst, int32_t arg, Compiler* compiler) override;
    void VisitFence(IRInst* inst, int32_t arg, Compiler* compiler) override;
    void VisitDsLoad(IRInst* inst, int32_t arg, Compiler* compiler) override;
    void VisitDsStore(IRInst* inst, int32_t arg, Compiler* compiler) override;
    void VisitStore(IRInst* inst, int32_t arg, Compiler* compiler) override;
    void VisitKill(IRInst* inst, int32_t arg, Compiler* compiler) override { VisitAlu(inst, arg, compiler); }
    void VisitVertexFetch(IRInst* inst, int32_t arg, Compiler* compiler) override;
    void VisitTextureFetch(IRInst* inst, int32_t arg, Compiler* compiler) override;
    bool VisitLoopHeader(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitIfHeader(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitIfHeaderS(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitGuardedJump(Block* ifHeader, IRInstList* list, bool* continueFlag, AssemblerDriver* driver,
                          Compiler* compiler) override;
    bool VisitIfFooter(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitIfFooterS() override;
    bool VisitLoopFooter(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitPostLoopFooter(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitBreak(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitContinue(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitBarrier(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitCallBlock(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitSubrEntry(Block* block, IRInstList* list, Compiler* compiler) override;
    bool VisitSubrExit(Block* block, IRInstList* list, Compiler* compiler) override;
    void RecordConstWrites(IRInst* inst) override;
    bool VisitElse(Block* ifHeader, IRInstList* list, Compiler* compiler) override;
    void ReservedHook() override {}
    uintptr_t EmitIfJump(bool invert, int32_t conditionReg, int32_t unconditional) override;
    void EmitLoopStart(int32_t, bool) override {}
    void EmitLoopEnd(int32_t) override {}
    void EmitCall(int32_t) override {}
    void EmitReturn() override {}

    // ---- clauses and groups ----
    int32_t ClauseKindOf(IRInst* inst, int32_t current);
    void CloseClause();
    void FlushGroup();
    // The control-flow word that waits for outstanding memory writes.
    void AppendWaitWord();
    void AppendCfWord(const uint32_t word[2]);
    // A plain control-flow word of the code: condition 0 (always), barrier set.
    void PlainCfWord(uint32_t w[2], uint32_t inst);
    void PatchToNext(int32_t cfIndex);
    void EndProgram(int32_t program, bool hasParameterExport);
    void LayoutProgram(int32_t program);

    // ---- ALU encoding ----
    void EncodeChannelwise(IRInst* inst);
    void EncodeReduction(IRInst* inst);
    void EncodeInterp(IRInst* inst);
    void EncodeDouble(IRInst* inst);
    void EmitFogMove();
    void EmitCfInstruction(IRInst* inst);
    // The register number an ALU word names for an instruction's result: the assigned general
    // register (past the temporaries counted down from 127), 248 for an undefined value, an SR
    // operand's own number, 0 for the address, predicate and null kinds; -1 for any other kind.
    int32_t RegisterNumber(IRInst* inst);

    // ---- flow control ----
    int32_t EmitPush();
    void EmitPop(uint32_t count);
    int32_t EmitElse();
    void RaiseStack(int32_t n);
    IRInst* MakeConditionInst(IRInst* compare);
    void ReplaceCondition(Block* header, IRInst* compare, IRInst* replacement);
    void AppendLoopStart(int32_t constant, bool secondForm, bool noCounter, bool validPixel);
    void AppendLoopExit(uint32_t pops, bool isContinue);
    IRInst* PredicateSaveRegister();
    IRInst* NewCounterInst(int32_t opcode, bool fromCounter);
    IRInst* MakePredicatedCondition(IRInst* compare);
    void InsertPredicateInst(Block* block, IRInst* inst);
    void OpenPredicateGuard();
    void ClosePredicateGuard();
    void EmitPredicateRestore();
    void EmitCounterPop(IRInst* pop);
    bool VisitPredicatedIfHeader(IfHeaderBlock* h, IRInstList* list);
    bool VisitPredicatedElse(IfHeaderBlock* h);
    bool VisitPredicatedIfFooter(Block* footer, IRInstList* list);
    Block* InnerEndingFooter(Block* footer);
    Block* OuterEndingFooter(Block* footer);
    bool VisitPredicatedLoopFooter(Block* footer, IRInstList* list);
    bool VisitPredicatedExit(Block* block, IRInstList* list, Block* loop);
    IRInst* FloatLiteral(float value);
    void LowerStack(int32_t n) { depth_ -= n; }
    // The flow graph's counters of predicate instructions placed, flow control folded into clause
    // words and clauses merged; and the driver's count of pops folded into a pop word.
    void CountStatistic(int32_t which, int32_t by = 1);
    void CountFoldedPop();

    // ---- what tests and the driver read ----
    const IsaFieldTable& Fields() const { return *fields_; }
    uint32_t CfCount(int32_t program = 0) const;
    uint32_t AluCount(int32_t program = 0) const;
    uint32_t FetchCount(int32_t program = 0) const;
    const uint32_t* CfWords(int32_t program = 0) const;
    const uint32_t* AluWords(int32_t program = 0) const;
    const uint32_t* FetchWords(int32_t program = 0) const;
    uint32_t* CfWord(int32_t i, int32_t program = 0);
    const uint32_t* CodeInfo() const { return info_; }
    int32_t StackDepth() const { return depth_; }
    int32_t StackMaximum() const { return maxBaseDepth_; }
    int32_t OpenClauseKind() const { return clauseKind_; }
    // Copies left out because register allocation coalesced them (the driver's removed-copy count).
    int32_t RemovedCopies() const { return removedCopies_; }

private:
    // A code buffer of fixed-size machine words (2 or 4 dwords) in a GrowArray of dwords.
    struct WordBuffer {
        GrowArray* words = nullptr;
        uint32_t per = 2;
        uint32_t Count() const;
        uint32_t* At(uint32_t i);
        const uint32_t* Data() const;
        void Append(const uint32_t* w);
        void Truncate(uint32_t n);
    };
    struct Program {
        WordBuffer cf, alu, fetch;
        int32_t lastPosition = -1, lastPixel = -1, lastParameter = -1;
    };
    struct Forward {
        int32_t reg = -1, chan = -1;
    };
    struct KcacheLock {
        uint32_t lines = 0;   // constants locked (a multiple of 16); 0 = unlocked
        uint32_t buffer = 0;
        uint32_t first = 0;
    };
    // The bank of `locks` already locked to a window holding `want`, else the first free one (1
    // when none).
    static uint32_t KcacheBankFor(const KcacheLock* locks, const KcacheLock& want);
    // The window a kc projection reads through (its placed one, or the default line given the
    // banks `locks`), and its bank.
    static KcacheLock KcacheWindow(const IRInst* d, const KcacheLock* locks, uint32_t* bank);
    // The group's constant-cache reads fit the clause's two banks.
    bool KcacheFits(IRInst* first) const;
    // A source as the encoder writes it.
    struct SourceSel {
        uint32_t sel = 248;
        uint32_t chan = 0;
        bool neg = false;
        bool abs = false;
        bool rel = false;
        int32_t indexMode = -1;  // -1: no change
        bool noSelect = false;   // A and KN: the field keeps what it holds
    };

    IRContext* Ctx() const { return scIRContext(compiler_); }
    bool Option(uint32_t n) const { return scIRContext(compiler_)->IrIsOptionOn(n); }
    CFG* Cfg() const;
    Target* Tgt() const;
    OpcodeTableView Ops() const { return Ctx()->IrOpcodeTable(); }
    Program& Main() { return programs_[0]; }
    void NewBuffers(Program* p);
    bool IsPixelStage() const;
    bool IsComputeStage() const;
    void NoteGpr(int32_t reg);
    // The target's temporary register count, asked once per assembly: register numbers and the
    // highest named register read it for every result and source.
    int32_t TempCount() { return tempCount_ >= 0 ? tempCount_ : AskTempCount(); }
    int32_t AskTempCount();
    // The hardware register the allocator gave the instruction's result (0 for none).
    int32_t Assigned(const IRInst* inst) const;

    // Clause decisions of AssembleList (group: first..last of the group).
    bool GroupNeedsNewClause(IRInst* first);
    void AssembleGroup(IRInst* first);
    void VisitDeclaration(IRInst* inst);
    void RecordPixelInput(IRInst* inst);
    void CopyImmediateConstants();
    void SplitSpecialInput();
    bool CanMergeIntoPrevious();
    void ResetForwarding();
    // A word that left result channel `chan` of `def` unwritten for forwarding alone writes its
    // register after all: a reader did not find it in the previous group (a clause break or an
    // inserted group came between). False when no such word is recorded.
    bool WriteForwardOnlyResult(const IRInst* def, int32_t chan);

    // ALU helpers.
    // The result is held in a general register the allocator assigned (the first rule of
    // RegisterNumber), without RegisterNumber's side effects.
    static bool HoldsGpr(const IRInst* d);
    // A fetch, local-memory or store word reads its source from a general register. A source held
    // anywhere else has no register number the word could name, so the attempt ends (error 4)
    // rather than naming some other register. `sharedRelative`: the word reads an SR source
    // through its relative mode.
    void CheckFetchSource(const IRInst* def, bool sharedRelative);
    void SetPredicateSelects(IRInstList* list, int32_t value);
    int32_t AllocSlot(IRInst* inst, int32_t chan, bool* vectorInTrans);
    void EncodeDest(IRInst* inst, uint32_t* w, int32_t chan, int32_t slot, bool twoSource);
    SourceSel ResolveSource(IRInst* inst, int32_t src, int32_t chan);
    // The select of a constant-cache read through kc projection d, locking its window.
    uint32_t KcacheSelect(const IRInst* d);
    // Sources read through registers indexed from a base: constant-file, vertex-input and
    // interface indices.
    bool ResolveIndexedSource(IRInst* inst, int32_t src, const IRInst* d, uint32_t c, SourceSel* s);
    void WriteSource(uint32_t* w, int32_t field, const SourceSel& s);
    void NoteSlotResult(int32_t slot, int32_t reg, int32_t chan);
    int32_t LiteralSlot(uint32_t value, bool patch);
    void AddConstRead(uint32_t key, uint32_t chan, bool known, uint32_t value);
    void RewriteLiteralReads();
    void AssignReadOrders();
    bool IsForwardOnlyReg(int32_t r, IRInst* inst, int32_t twoSourceOffset) const;
    // The channel-wise encoding writes a scalar-position result held in the file's last register
    // (register number r) to its x.
    bool ResultInX(const IRInst* inst, int32_t r) const;
    void NoteForwardOnly(int32_t slot, const IRInst* inst, int32_t r, int32_t chan);

    // Program layout (unified_assembler_program.cpp).
    void ThreadJumps(Program* p);
    // gprs: the general registers the program uses (its RegistersInUse of class 0).
    void ComputeLaunchFigures(int32_t gprs);
    void CopySections(uint32_t* sizeWord, int32_t program);

    // Fetch words and memory accesses (unified_assembler_io.cpp, unified_assembler_memory.cpp).
    void StartFetchWord(IRInst* inst, bool updateClause = true);
    void SetTexCoordinates(IRInst* inst, int32_t src, IRInst* def);
    void SetTexSampler(IRInst* inst);
    void SetTexCoordTypes(IRInst* inst);
    int32_t GradientFetchCount(IRInst* inst);
    void EmitGradientFetch(IRInst* inst, int32_t src);
    void EmitOffsetFetch(IRInst* inst, int32_t src);
    void AdjustFetchSwizzle(IRInst* inst);
    void SetFetchDestination(IRInst* inst, IsaField gpr, IsaField firstSel);
    uint32_t LdsRelative(IRInst* inst, int32_t i);
    IRInst* StoreDeclaration(IRInst* store);
    // Code, array size and the first row of the declaration's memory; returns that row.
    uint32_t MemoryWordBase(IRInst* decl, uint32_t w[2], bool forStore);
    uint32_t ScratchBase(const IRInst* decl) const;

    // Exports.
    void AppendExportWord(uint32_t w[2], int32_t* lastOfKind);
    // One MOV word R(dst).dstChan := R(src).srcChan appended to a program's ALU buffer.
    void EmitMove(int32_t src, uint32_t srcChan, int32_t dst, uint32_t dstChan, bool last, int32_t program);
    // The stream-out words of output `key` held in register `reg`, into a program's buffers.
    void EmitStreamOut(uint32_t key, int32_t reg, int32_t program);
    // The four-word rotation of reg's channels down by t (up when `back`) as a closed clause.
    void RotateChannels(int32_t reg, uint32_t t, bool back, int32_t program);
    // An export-layout word of code 39.
    void ExportWord(uint32_t w[2], uint32_t gpr, uint32_t type, uint32_t target, const uint32_t sel[4]);
    void EmitPlaceholderPosition(int32_t program);
    // The export records of a parameter export, by the usage of its written channels.
    void AddParameterRecords(IRInst* inst, uint32_t parameter);
    void RecordRingOutput(IRInst* inst);

    // The first generation's thread-group barrier in code (unified_assembler_barrier.cpp).
    void EmitSoftwareBarrier(IRInst* barrier);

    // The geometry copy program (unified_assembler_copy.cpp).
    void BuildCopyProgram();
    void EmitRingFetchClause(const uint32_t* slots, uint32_t count, uint32_t firstRegister);
    void EmitMiscVector(const UnifiedExportRecord* const* records, const uint32_t* registers, uint32_t count);
    void EmitPlaceholderParameter(int32_t program);

    UnifiedAsmHost* host_;
    const IsaFieldTable* fields_ = nullptr;
    int32_t shaderIndex_ = 0;
    uint32_t localInfo_[SCI_WORD_COUNT] = {};
    uint32_t* info_ = localInfo_;

    Program programs_[2];
    int32_t currentProgram_ = 0;

    // The open clause.
    int32_t clauseKind_ = CLAUSE_NONE;
    int32_t lastAluIndex_ = -1;    // last ALU word of the clause, literal words included
    int32_t lastGroupIndex_ = -1;  // last group (ALU) or fetch instruction (fetch clause)
    uint32_t aluAddr_ = 0;         // ALU words before the open clause
    uint32_t fetchAddr_ = 0;       // fetch words before the open clause

    // The open group.
    uint32_t slots_[SLOT_COUNT][2] = {};
    uint32_t occupancy_ = 0;
    bool transVector_ = false;
    uint32_t fetchWord_[4] = {};
    bool fetchPending_ = false;
    Forward fwd_[SLOT_COUNT];
    Forward prevFwd_[SLOT_COUNT];
    // Per slot: the register a word of the open group leaves unwritten because its result is read
    // through forwarding alone (-1: none), with the instruction and the result channel.
    int32_t forwardOnly_[SLOT_COUNT] = {-1, -1, -1, -1, -1};
    const IRInst* forwardOnlyDef_[SLOT_COUNT] = {};
    int32_t forwardOnlyChan_[SLOT_COUNT] = {};
    struct ForwardOnlyWord {
        const IRInst* def = nullptr;
        int32_t program = 0, index = -1, reg = -1, chan = -1;
    };
    // The latest such words of the flushed groups, oldest overwritten first: their readers come at
    // most a few groups later.
    static constexpr int32_t kForwardOnlyWords = 32;
    ForwardOnlyWord forwardOnlyWords_[kForwardOnlyWords];
    int32_t forwardOnlyNext_ = 0;
    int32_t constReadCount_ = 0;
    int32_t constKeys_[ALU_GROUP_CONST_READS] = {};
    int32_t constChans_[ALU_GROUP_CONST_READS] = {};
    uint8_t constKnown_[ALU_GROUP_CONST_READS] = {};
    uint32_t constValues_[ALU_GROUP_CONST_READS] = {};
    GroupLiteral literals_[ALU_GROUP_LITERALS] = {};
    int32_t literalCount_ = 0;
    bool aluThreeSource_[SLOT_COUNT] = {};

    // Clause-wide state.
    KcacheLock kcache_[2];
    bool loopIndexRel_ = false;
    bool predRestoreOpens_ = false;
    bool guardOpen_ = false;   // a push opened around the fetches of a predicated region
    int32_t guardPush_ = -1;
    IRInst* predSave_ = nullptr;  // the predicate save register (its w holds the counter)
    bool wholeQuad_ = false;
    bool suppressValidPixel_ = false;
    int32_t prevClauseGroups_ = 0;
    uint32_t marks_[4] = {};
    uint32_t prevMarks_[4] = {};

    // Flow-control stack: depth D, subroutine base B, maximum of B + D, maximum of the part.
    int32_t depth_ = 0;
    int32_t base_ = 0;
    int32_t maxBaseDepth_ = 0;
    int32_t partMax_ = 0;
    int32_t savedMainMax_ = 0;
    bool forwardCall_ = false;

    GrowArray* pendingPatches_ = nullptr;
    GrowArray* ifStack_ = nullptr;     // two words per entry: push index (or -1), jump index (or -1)
    GrowArray* loopStack_ = nullptr;   // GrowArray* per open loop: its break and continue words
    GrowArray* loopStarts_ = nullptr;  // per open loop: the first body word
    GrowArray* predStack_ = nullptr;
    GrowArray* literalPatches_ = nullptr;
    GrowArray* scratchOffsets_ = nullptr;  // first row of each scratch array, by array number
    uint32_t scratchTotal_ = 0;            // rows of every scratch array
    GrowArray* callWords_ = nullptr;   // (call block, index of its call word) pairs
    GrowArray* subrBases_ = nullptr;   // (subroutine entry, stack base) pairs

    int32_t emitCount_ = 0;
    bool fetchShaderCalled_ = false;
    int32_t parameterIndex_ = 0;
    int32_t namedGprs_ = 0;      // highest general register the code names + 1
    int32_t removedCopies_ = 0;  // copies the allocator coalesced away, which emit nothing
    int32_t tempCount_ = -1;     // TempCount's answer; -1 until asked
};
