// UnifiedAssembler: per-shader set-up, the walk over a block's groups, clause decisions and the
// flush of a finished group into the code buffers.
//
// Assumes the scheduler's grouping (IR flag 0x4 joins an instruction to the next one) and assigned
// registers in the destination operands. Keeps control-flow words and clause words in program
// order: every flow-control word is preceded by a CloseClause.
#include "sc/emit/unified_assembler.h"

#include <cassert>

#include "sc/emit/assembler_driver.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/emit/emission_support.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/sc_client.h"
#include "sc/target/reg_alloc.h"
#include "sc/target/target.h"
#include "sc/target/unified_ra.h"

namespace {

// First capacities of the code buffers, in machine words; they grow as a long program needs.
// Small, so that a short kernel does not pay for clearing a large block of the pass arena.
constexpr uint32_t kCfCapacity = 64;
// Capacities count whole instructions, and NewBuffers multiplies them by the words per
// instruction: 256 here reserves 512 32-bit words, and 64 fetches reserve 256.
constexpr uint32_t kAluCapacity = 256;
constexpr uint32_t kFetchCapacity = 64;
// A word here is one two-part ALU instruction or one pair of literals. The clause field holds the
// count less one, so 128 words are stored as 127, the largest value of 7 bits.
constexpr int32_t kClauseWordLimit = 128;   // CfAluCount holds 7 bits
constexpr int32_t kClauseGroupLimit = 32;
constexpr int32_t kTexClauseFetchLimit = 8;
// The kFlag constants are bit numbers for TestFlag, not masks: 16 tests 0x10000.
// kCfgSplitSpecialInput below is a mask and is tested with & on the CFG flags, so the two kinds
// cannot be exchanged.
constexpr uint32_t kFlagDeclaration = 16;   // IR flag 0x10000
constexpr uint32_t kFlagNewClause = 10;     // IR flag 0x400
constexpr uint32_t kFlagNoCoalesce = 29;    // IR flag 0x20000000: a copy that must stay
constexpr int32_t kStatisticRemovedCopies = 2;  // the driver's count of copies removed as coalesced
constexpr int32_t kStatisticFoldedPops = 6;
constexpr uint32_t kCfgSplitSpecialInput = 0x800000u;
constexpr uint32_t kFlagKeepsClause = 4;    // IR flag 0x10
constexpr uint32_t kFlagNoValidPixel = 12;  // IR flag 0x1000
constexpr uint32_t kOptionValidPixel = 73;
constexpr uint32_t kOptionMergeClauses = 92;
constexpr uint32_t kOptionDropRestore = 81;
constexpr uint32_t kOptionConstBufferAsTex = 94;
constexpr uint32_t kOptionClearInputs = 103;
constexpr uint32_t kOptionSourceCopies = 87;
constexpr uint32_t kIssueClassControl = 7;
constexpr int32_t kErrOutputBlock = 2;  // the client gave no block

// Opcodes whose texture fetch needs one set-up fetch.
bool NeedsSetupFetch(int32_t opcode) {
    // 279 and 282 fall in the gaps and need no set-up fetch. The answer counts towards the texture
    // clause limit in GroupNeedsNewClause.
    return (opcode >= 275 && opcode <= 278) || opcode == 280 || opcode == 281 || opcode == 283;
}

// An unchecked downcast: the list's end node is no instruction, so test IsEnd before converting a
// node.
IRInst* AsInst(IRListNode* n) { return static_cast<IRInst*>(n); }

bool IsMarker(const IRInst* i) { return i->Kind() == OPK_ENTRY || i->Kind() == OPK_EXIT; }

// Bit i lives in word i / 32: bit 37 is bit 5 of set[1]. The clause marks use four such words,
// which is one bit for each of the 128 words a clause can hold.
void SetBit(uint32_t* set, int32_t i) { set[i >> 5] |= 1u << (i & 31); }

}  // namespace

// ---- code buffers ----

uint32_t UnifiedAssembler::WordBuffer::Count() const { return words->Count() / per; }
// The index counts instructions, not 32-bit words. The pointer leads into the array's own storage,
// so fetch it again after an Append, which may make the array grow.
uint32_t* UnifiedAssembler::WordBuffer::At(uint32_t i) {
    assert(i < Count() && "machine word index past the buffer");
    return reinterpret_cast<uint32_t*>(words->Data()) + i * per;
}
const uint32_t* UnifiedAssembler::WordBuffer::Data() const {
    return reinterpret_cast<const uint32_t*>(words->Data());
}
void UnifiedAssembler::WordBuffer::Append(const uint32_t* w) {
    for (uint32_t k = 0; k < per; ++k) words->Push(w[k]);
}
// Removes whole instructions from the end. An n at or above the current count leaves the buffer as
// it is.
void UnifiedAssembler::WordBuffer::Truncate(uint32_t n) {
    while (Count() > n) {
        for (uint32_t k = 0; k < per; ++k) scArrayPop(words);
    }
}

UnifiedAssembler::UnifiedAssembler(Compiler* compiler, UnifiedAsmHost* host) : host_(host) {
    compiler_ = compiler;
    fields_ = host->Fields();
}

UnifiedAssembler::~UnifiedAssembler() {
    if (predStack_) predStack_->ReleaseData();
    if (loopStack_) loopStack_->ReleaseData();
}

CFG* UnifiedAssembler::Cfg() const { return Ctx()->IrCurrentCFG(); }
Target* UnifiedAssembler::Tgt() const { return Ctx()->IrTarget(); }
bool UnifiedAssembler::IsPixelStage() const { return (Cfg()->flags & CFG_PIXEL) != 0; }
bool UnifiedAssembler::IsComputeStage() const { return (Cfg()->flags & CFG_COMPUTE) != 0; }

// Setting per here is what lets Count, At and Append work in whole instructions: two 32-bit words
// for control flow and ALU, four for a fetch. The arrays belong to the pass arena and live no
// longer than it.
void UnifiedAssembler::NewBuffers(Program* p) {
    Arena* arena = Ctx()->IrPassArena();
    p->cf.words = new (arena) GrowArray(arena, 2 * kCfCapacity);
    p->cf.per = 2;
    p->alu.words = new (arena) GrowArray(arena, 2 * kAluCapacity);
    p->alu.per = 2;
    p->fetch.words = new (arena) GrowArray(arena, 4 * kFetchCapacity);
    p->fetch.per = 4;
}

// Program 0 is the main one. BeginShader creates buffers for program 1 under CFG_GEOMETRY, and
// these accessors read the buffer without a null test, so ask for program 1 only for such a
// shader.
uint32_t UnifiedAssembler::CfCount(int32_t program) const { return programs_[program].cf.Count(); }
uint32_t UnifiedAssembler::AluCount(int32_t program) const { return programs_[program].alu.Count(); }
uint32_t UnifiedAssembler::FetchCount(int32_t program) const { return programs_[program].fetch.Count(); }
const uint32_t* UnifiedAssembler::CfWords(int32_t program) const { return programs_[program].cf.Data(); }
const uint32_t* UnifiedAssembler::AluWords(int32_t program) const { return programs_[program].alu.Data(); }
const uint32_t* UnifiedAssembler::FetchWords(int32_t program) const { return programs_[program].fetch.Data(); }
uint32_t* UnifiedAssembler::CfWord(int32_t i, int32_t program) { return programs_[program].cf.At(static_cast<uint32_t>(i)); }

uint32_t UnifiedAssembler::CodeSizeBytes() {
    return (Main().cf.Count() + Main().alu.Count()) * 8 + Main().fetch.Count() * 12;
}

// A null instruction gives register 0, which cannot be told apart from a real assignment to
// register 0.
int32_t UnifiedAssembler::Assigned(const IRInst* inst) const { return inst ? Cfg()->AssignedRegisterOf(inst) : 0; }

// The answer is kept in tempCount_. BeginShader and BeginAssembly set that to -1, so a count from
// an earlier shader is not carried over.
int32_t UnifiedAssembler::AskTempCount() {
    tempCount_ = Tgt()->TempRegisterCount(compiler_);
    return tempCount_;
}

// namedGprs_ is a count, the highest register seen plus one: register 5 raises it to 6. Negative
// numbers and registers at or past the temporary count leave it alone.
void UnifiedAssembler::NoteGpr(int32_t reg) {
    if (reg >= 0 && reg < TempCount() && reg + 1 > namedGprs_) namedGprs_ = reg + 1;
}

// ---- set-up ----

void UnifiedAssembler::BeginShader(AssemblerDriver* driver, int32_t shaderIndex, Compiler* compiler) {
    compiler_ = compiler;
    driver_ = driver;
    shaderIndex_ = shaderIndex;
    tempCount_ = -1;
    Arena* arena = Ctx()->IrPassArena();
    // Scratch arrays follow one another: each starts after the rows of those before it.
    scratchOffsets_ = new (arena) GrowArray(arena, 2);
    scratchTotal_ = 0;
    if (GrowArray* sizes = Cfg()->indexedArraySizes) {
        // Sizes 4, 10 and 3 give the offsets 0, 4 and 14 and a total of 17, which becomes the
        // scratch size in the program words.
        for (uint32_t i = 0; i < sizes->Count(); ++i) {
            scratchOffsets_->Push(scratchTotal_);
            scratchTotal_ += static_cast<uint32_t>(sizes->At(i));
        }
    }
    host_->Words()->scratchTotal = scratchTotal_;
    NewBuffers(&programs_[0]);
    if (Cfg()->flags & CFG_GEOMETRY) NewBuffers(&programs_[1]);
    pendingPatches_ = new (arena) GrowArray(arena, 4);
    ifStack_ = new (arena) GrowArray(arena, 4);
    loopStack_ = new (arena) GrowArray(arena, 2);
    loopStarts_ = new (arena) GrowArray(arena, 2);
    predStack_ = new (arena) GrowArray(arena, 2);
    literalPatches_ = new (arena) GrowArray(arena, 4);
    callWords_ = new (arena) GrowArray(arena, 4);
    subrBases_ = new (arena) GrowArray(arena, 4);
    depth_ = base_ = maxBaseDepth_ = partMax_ = savedMainMax_ = 0;
    forwardCall_ = false;
    // The 0 at the bottom stands for no predicate. VisitNode and AssembleGroup read the top of
    // this stack without testing for empty, so this entry has to stay in place.
    predStack_->Push(0);
    ShaderRecord* record = host_->StageRecord();
    // Without a stage record the counters go to localInfo_, so the code that counts needs no null
    // test.
    info_ = record ? record->statistics : localInfo_;
    for (uint32_t i = 0; i < SCI_WORD_COUNT; ++i) info_[i] = 0;
    literalCount_ = 0;
    for (GroupLiteral& l : literals_) l = GroupLiteral{0, 0};
    fields_ = host_->Fields();
}

// Forgets the results of both the current and the previous group, so that no later operand is
// taken from them. Needed wherever a clause or an instruction list ends.
void UnifiedAssembler::ResetForwarding() {
    for (int32_t s = 0; s < SLOT_COUNT; ++s) fwd_[s] = prevFwd_[s] = Forward{};
}

// Turns a result that was left in the forwarding path into a real register write, by patching the
// ALU word FlushGroup has already appended. It returns false when no entry matches def and chan,
// which also happens once FlushGroup has reused the entry for a newer word.
bool UnifiedAssembler::WriteForwardOnlyResult(const IRInst* def, int32_t chan) {
    for (ForwardOnlyWord& f : forwardOnlyWords_) {
        if (f.def != def || f.chan != chan || f.index < 0) continue;
        uint32_t* w = programs_[f.program].alu.At(static_cast<uint32_t>(f.index));
        fields_->SetAluDstGpr(w, static_cast<uint32_t>(f.reg));
        fields_->SetAluWriteMask(w, 1);
        NoteGpr(f.reg);
        // Emptying the entry frees it and keeps the same word from being patched a second time.
        f = ForwardOnlyWord{};
        return true;
    }
    return false;
}

// Puts the per-program state back to empty while keeping the buffers, so assembly can start again
// on the same shader. BeginShader must have run before, since it allocates the arrays cleared
// here.
void UnifiedAssembler::BeginAssembly() {
    tempCount_ = -1;
    for (ForwardOnlyWord& f : forwardOnlyWords_) f = ForwardOnlyWord{};
    for (Program& p : programs_) {
        // The second program has no buffers unless BeginShader made them.
        if (!p.cf.words) continue;
        p.cf.Truncate(0);
        p.alu.Truncate(0);
        p.fetch.Truncate(0);
        p.lastPosition = p.lastPixel = p.lastParameter = -1;
    }
    pendingPatches_->ReleaseData();
    literalPatches_->ReleaseData();
    clauseKind_ = CLAUSE_NONE;
    fetchShaderCalled_ = false;
    // Both hold the index of the last entry in the open clause, so -1 means empty, adding one
    // gives the count, and the value itself is what the clause count fields store.
    lastAluIndex_ = lastGroupIndex_ = -1;
    aluAddr_ = fetchAddr_ = 0;
    occupancy_ = 0;
    transVector_ = false;
    fetchPending_ = false;
    loopIndexRel_ = false;
    kcache_[0] = kcache_[1] = KcacheLock{};
    suppressValidPixel_ = false;
    literalCount_ = 0;
    for (GroupLiteral& l : literals_) l = GroupLiteral{0, 0};
    emitCount_ = 0;
    Cfg()->colorExportCount = -1;
    depth_ = base_ = maxBaseDepth_ = partMax_ = savedMainMax_ = 0;
    forwardCall_ = false;
    for (int32_t k = 0; k < 4; ++k) marks_[k] = prevMarks_[k] = 0;
    ResetForwarding();
    predStack_->ReleaseData();
    // ReleaseData also dropped the bottom entry, so the 0 for no predicate is pushed again.
    predStack_->Push(0);
    loopStack_->ReleaseData();
    loopStarts_->ReleaseData();
    ifStack_->ReleaseData();
    callWords_->ReleaseData();
    subrBases_->ReleaseData();

    const IsaFieldTable& t = *fields_;
    // The split goes first, so its clause stands ahead of the other words emitted below and of the
    // program's own blocks.
    if ((Cfg()->flags & kCfgSplitSpecialInput) && Cfg()->firstSpecialInput) SplitSpecialInput();
    if (Cfg()->flags & (1u << 27)) {
        uint32_t w[2] = {0, 0};
        t.SetCfInst(w, 23);
        t.SetCfEmitCond(w, 0);
        t.SetCfBarrier(w, 1);
        AppendCfWord(w);
    }
    if (Option(kOptionClearInputs)) {
        // Every vertex input starts as (0, 0, 0, 1) before the fetch shader fills it.
        Block* inputs = Cfg()->inputBlock ? Cfg()->inputBlock : Cfg()->entryBlock;
        bool any = false;
        for (IRListNode* n = inputs ? inputs->insts.First() : nullptr; n && !inputs->insts.IsEnd(n); n = n->next) {
            IRInst* in = AsInst(n);
            if (!in->IsLive() || in->Kind() != OPK_LOAD_VERTEX) continue;
            int32_t r = Assigned(in);
            NoteGpr(r);
            for (int32_t c = 0; c < 4; ++c) {
                uint32_t w[2] = {0, 0};
                t.SetAluOpcode(w, 25);
                t.SetAluSrc0Sel(w, c == 3 ? kIsaSrcOne : kIsaSrcZero);
                t.SetAluSrc1Sel(w, kIsaSrcZero);
                t.SetAluDstGpr(w, static_cast<uint32_t>(r));
                t.SetAluDstChan(w, static_cast<uint32_t>(c));
                t.SetAluWriteMask(w, 1);
                // The last bit on the w channel closes the four writes as one group, which is why
                // lastGroupIndex_ goes up once for four words.
                t.SetAluLast(w, c == 3);
                Main().alu.Append(w);
                // The marks tell instruction words from literal words: an instruction sets its bit
                // and a literal does not. CanMergeIntoPrevious relies on this to avoid decoding a
                // literal as an instruction.
                SetBit(marks_, ++lastAluIndex_);
            }
            ++lastGroupIndex_;
            // These words go straight into the buffer and bypass FlushGroup, so the clause kind is
            // set by hand. With CLAUSE_NONE, CloseClause would return without writing a
            // control-flow word for them.
            clauseKind_ = CLAUSE_ALU;
            any = true;
        }
        if (any) CloseClause();
    }
}

// The first special input, in its own register: x := its low 30 bits, y := its top two bits, as one
// group of its own clause.
void UnifiedAssembler::SplitSpecialInput() {
    // Builds two IR instructions and sends them through the normal list walk. An input of
    // 0xC0000005 gives x = 5 and y = 3.
    IRInst* input = Cfg()->firstSpecialInput;
    const int32_t reg = Assigned(input);
    IRInstList list;
    IRInst* parts[2];
    const int32_t opcodes[2] = {OP_ANDi, OP_LSHR_INT};
    const uint32_t literals[2] = {0x3FFFFFFFu, 30};
    for (int32_t k = 0; k < 2; ++k) {
        IRInst* i = IRInst::New(opcodes[k], compiler_);
        i->SetOperandRegNumber(0, reg, RK_R);
        i->ops[0].select = k == 0 ? SC_MASK_X : SC_MASK_Y;
        i->destCount = 1;
        i->SetFlag(IRF_PHYSICAL_DEST);
        i->SetSourceDef(1, input, false, compiler_);
        i->SetSwizzle(1, SC_SWIZZLE_XXXX);
        // An unplaced literal load, read by the encoder as a group literal.
        IRInst* literal = IRInst::New(OP_IR_LOAD_CONST, compiler_);
        literal->SetOperandRegNumber(0, 0, RK_K);
        literal->destCount = 1;
        // The same literal in all four channels makes the source read right whatever channel is
        // selected.
        for (int32_t c = 0; c < 4; ++c) literal->SetLiteralChannel(c, SC_LIT_INT, literals[k]);
        literal->payload[PW_LIT_PRESENT] = 0xF;
        i->SetSourceDef(2, literal, false, compiler_);
        i->SetSwizzle(2, SC_SWIZZLE_XXXX);
        i->srcCount = 2;
        list.PushBack(i);
        parts[k] = i;
    }
    // Joined, both instructions read the register before either result is written. As separate
    // groups, the AND would overwrite x and the shift would find the top two bits already gone.
    parts[0]->SetFlag(IRF_JOINED);
    AssembleList(&list, false);
    CloseClause();
    occupancy_ = 0;
    transVector_ = false;
    for (auto& s : slots_) s[0] = s[1] = 0;
}

// ---- the walk ----

bool UnifiedAssembler::VisitNode(Block* block) {
    // 0 on top means no predicate is active. Otherwise the selects are put on the instructions
    // before the block is emitted, because AssembleGroup looks at predicateSelect when it decides
    // on a restore.
    int32_t top = static_cast<int32_t>(*scArrayBack(predStack_));
    if (top != 0) SetPredicateSelects(&block->insts, top);
    bool result;
    if (block->IsAny()) {
        // Whole-quad mode is a property of a clause word, and CloseClause reads wholeQuad_ when it
        // writes that word. The open clause is therefore closed before the flag goes up, and the
        // block's last clause before it goes down.
        CloseClause();
        wholeQuad_ = true;
        result = block->EmitTo(this, compiler_);
        CloseClause();
        wholeQuad_ = false;
    } else {
        result = block->EmitTo(this, compiler_);
    }
    if (block->IsExit()) {
        EndProgram(0, Main().lastParameter >= 0);
        // The stack maximum of the part up to the exit block is put aside, and partMax_ starts
        // from 0 again for what is emitted afterwards.
        savedMainMax_ = partMax_;
        partMax_ = 0;
    }
    return result;
}

// Maps an instruction to the clause it must sit in. An instruction flagged as keeping the clause
// takes the current kind; one that fits no case gets CLAUSE_NONE, which differs from any open
// clause and so makes GroupNeedsNewClause end it.
int32_t UnifiedAssembler::ClauseKindOf(IRInst* inst, int32_t current) {
    switch (inst->Kind()) {
    case OPK_DERIVATIVE:
    case OPK_FETCH_SPECIAL:
    case OPK_TEXTURE_FETCH: return CLAUSE_TEX;
    case OPK_VERTEX_FETCH:
        // The option moves immediate constant loads to texture clauses. OP_CB_LOAD below follows
        // the same option, so both sorts of constant read land in one clause kind.
        return Option(kOptionConstBufferAsTex) && inst->Opcode() == OP_IMMED_CONST_LOAD ? CLAUSE_TEX : CLAUSE_VTX;
    case OPK_LOAD_C: return CLAUSE_VTX;
    case OPK_DS_LOAD: {
        // The register kind of the value read through source 1 decides here; a source without a
        // definition is treated as a vertex-clause fetch.
        IRInst* def = inst->SourceDef(1);
        return def && def->DestKind() == RK_LDS ? CLAUSE_TEX_LDS : CLAUSE_VTX;
    }
    case OPK_DS_STORE: return inst->DestKind() == RK_LDS ? CLAUSE_TEX_LDS : CLAUSE_VTX;
    default: break;
    }
    if (inst->Opcode() == OP_CB_LOAD) return Option(kOptionConstBufferAsTex) ? CLAUSE_TEX : CLAUSE_VTX;
    if (inst->IsChannelwiseKind()) return CLAUSE_ALU;
    if (inst->TestFlag(kFlagKeepsClause)) return current;
    return CLAUSE_NONE;
}

namespace {

// Literal words a group will add after its ALU words (the read-port rules decide the literals).
int32_t GroupLiteralWords(IRInst* first, Compiler* compiler, Target* target) {
    // A trial run: the constant reads are collected into local arrays, so the assembler's own
    // literal and constant lists stay untouched while the group may still move to another clause.
    int32_t literalCount = 0, constCount = 0;
    GroupLiteral literals[ALU_GROUP_LITERALS];
    int32_t keys[ALU_GROUP_CONST_READS], channels[ALU_GROUP_CONST_READS];
    uint8_t known[ALU_GROUP_CONST_READS];
    uint32_t values[ALU_GROUP_CONST_READS];
    for (IRInst* i = first; i; i = i->TestFlag(IRF_JOINED) ? i->NextInst() : nullptr) {
        if (!i->IsChannelwiseKind()) continue;
        // A group the scheduler formed always fits; a refusal only stops the count early.
        if (!scCollectConstantReadsFor(i, &literalCount, literals, &constCount, keys, channels, known, values, 0,
                                       compiler, target))
            break;
    }
    // Literals are stored in pairs, so the count is rounded up: three literals take two words.
    return (literalCount + 1) / 2;
}

}  // namespace

// Decides, before anything of the group is encoded, whether it can join the open clause. The
// answer must cover the whole group, because a group cannot be split over two clauses.
bool UnifiedAssembler::GroupNeedsNewClause(IRInst* first) {
    // The number of values the field can hold: a width of 3 bits would give 8.
    const int32_t fetchFieldLimit = 1 << fields_->Width(IsaField::CfCount);
    for (IRInst* i = first; i; i = i->TestFlag(IRF_JOINED) ? i->NextInst() : nullptr) {
        // Allocation markers emit nothing: they join whatever clause their group is in.
        if (!i->IsLive() || IsMarker(i) || i->Kind() == OPK_ALLOC) continue;
        if (scOpIssueClass(i->Opcode(), Ops()) == kIssueClassControl || i->TestFlag(kFlagNewClause)) return true;
        int32_t kind = ClauseKindOf(i, clauseKind_);
        // With no clause open, an ALU or fetch instruction also answers true here. CloseClause
        // then does nothing, but AssembleGroup still learns that a clause begins and checks for a
        // predicate restore.
        if (kind != clauseKind_) return true;
        if (clauseKind_ == CLAUSE_TEX || clauseKind_ == CLAUSE_TEX_LDS) {
            // Set-up fetches must share the clause with the fetch they serve. With six fetches
            // present and two set-up fetches needed, 2 + 6 reaches 8 and the clause closes, since
            // the fetch itself would be the ninth.
            int32_t setup = GradientFetchCount(i) + (NeedsSetupFetch(i->Opcode()) ? 1 : 0);
            if (setup + lastGroupIndex_ + 1 >= kTexClauseFetchLimit) return true;
        }
        // CfCount holds one fetch less than its field can count: close at the field's limit.
        if ((clauseKind_ == CLAUSE_VTX || clauseKind_ == CLAUSE_VTX2) && lastGroupIndex_ + 1 >= fetchFieldLimit)
            return true;
    }
    if (clauseKind_ == CLAUSE_ALU) {
        // Room for five words and the group's literal words: CfAluCount cannot pass 127.
        int32_t words = 5 + GroupLiteralWords(first, compiler_, Tgt());
        // Five words cover the fullest group, a filler included, since that takes a free slot.
        // With 121 words present and three literals, 120 + 7 = 127 still fits and the clause can
        // end at 128 words; one word more closes it.
        if (lastAluIndex_ + words >= kClauseWordLimit || lastGroupIndex_ + 1 >= kClauseGroupLimit) return true;
        // Constant-cache windows are locked per clause.
        if (!KcacheFits(first)) return true;
    }
    return false;
}

bool UnifiedAssembler::AssembleList(IRInstList* list, bool wholeQuad) {
    (void)wholeQuad;  // the whole-quad state is kept by VisitNode for ANY blocks
    IRListNode* n = list->First();
    while (!list->IsEnd(n)) {
        IRInst* first = AsInst(n);
        // The group runs to the first instruction without the join flag.
        IRInst* last = first;
        while (last->TestFlag(IRF_JOINED) && !list->IsEnd(last->next)) last = AsInst(last->next);
        // The walk moves past the group before the group is assembled; the source-copy case below
        // sets n back.
        n = last->next;
        // A marker standing alone is skipped here, before it can affect the clause decision.
        // Markers inside a group are passed over by the loops that visit the members.
        if (IsMarker(first) && first == last) continue;
        if (Option(kOptionSourceCopies) && first->TestFlag(IRF2_MARKED_GROUP)) {
            // Sources marked to be read through a copy get their copy group before the group;
            // the walk goes on from it.
            first->ClearFlag(IRF2_MARKED_GROUP);
            // The node in front of the group stays put while the copies go in behind it, so
            // before->next is the first of them. Clearing the mark above keeps the group from
            // being expanded again when the walk comes back to it.
            IRListNode* before = first->prev;
            if (scInsertSourceCopies(first, Cfg(), compiler_, true) > 0) {
                n = before->next;
                continue;
            }
        }
        AssembleGroup(first);
    }
    // The pending fetch clause needs its control-flow word before the guard's closing word; in the
    // other order the fetches would run outside the guard.
    if (guardOpen_) {
        CloseClause();
        ClosePredicateGuard();
    }
    ResetForwarding();
    return true;
}

void UnifiedAssembler::AssembleGroup(IRInst* first) {
    // A copy the allocator coalesced away (source and result in one register) emits nothing.
    if (!first->TestFlag(IRF_JOINED) && !first->TestFlag(kFlagNoCoalesce) && !first->TestFlag(kFlagNewClause) &&
        first->Kind() == OPK_MOVE && Tgt()->RaCanCoalesce(first, Cfg())) {
        // Returning before the clause decision means that a removed copy neither closes the clause
        // nor clears the forwarding state.
        ++removedCopies_;
        if (driver_) ++driver_->statistics[kStatisticRemovedCopies];
        return;
    }
    bool newClause = GroupNeedsNewClause(first);
    if (newClause) {
        // Forwarded results do not outlive the clause, so the new clause's first group has to read
        // its operands from registers.
        ResetForwarding();
        CloseClause();
    }
    int32_t top = static_cast<int32_t>(*scArrayBack(predStack_));
    if (top != 0) {
        // Fetches of a predicated region run under a push that masks the inactive elements.
        bool hasFetch = false;
        for (IRInst* i = first; i; i = i->TestFlag(IRF_JOINED) ? i->NextInst() : nullptr)
            hasFetch = hasFetch || i->IsMemoryOrDerivative();
        // The guard stays open over consecutive fetch groups and is closed by the first group
        // without a fetch, so a run of fetches costs one push and pop.
        if (hasFetch && !guardOpen_) OpenPredicateGuard();
        if (!hasFetch && guardOpen_) ClosePredicateGuard();
    }
    bool restore = false;
    // Looks for an ALU member that reads the predicate without setting it. This matters just at
    // the start of a clause, because later groups of the clause run under the predicate already
    // restored there.
    for (IRInst* i = first; i && newClause; i = i->TestFlag(IRF_JOINED) ? i->NextInst() : nullptr) {
        bool setsPredicate = i->TestFlag(19) || i->TestFlag(25);
        restore = restore || (i->IsChannelwiseKind() && i->predicateSelect != 0 && !setsPredicate);
    }
    // The restore becomes the first word of the new clause and a group of its own. CloseClause
    // depends on that when it drops the word again while merging.
    if (restore) EmitPredicateRestore();
    // Slots are cleared after the restore, so nothing of it is left for the group's own
    // instructions.
    occupancy_ = 0;
    transVector_ = false;
    for (auto& s : slots_) s[0] = s[1] = 0;
    for (bool& b : aluThreeSource_) b = false;
    for (IRInst* i = first; i; i = i->TestFlag(IRF_JOINED) ? i->NextInst() : nullptr) {
        if (!i->IsLive() || IsMarker(i)) continue;
        if (i->TestFlag(kFlagNoValidPixel)) suppressValidPixel_ = true;
        // Declarations update tables and program words instead of taking a slot in the group. A
        // group made up of them leaves FlushGroup with nothing to write.
        if (i->TestFlag(kFlagDeclaration)) {
            VisitDeclaration(i);
            continue;
        }
        i->desc->Accept(i, this, 0, compiler_);
    }
    FlushGroup();
}

void UnifiedAssembler::VisitDeclaration(IRInst* inst) {
    switch (inst->Kind()) {
    case OPK_LOAD_INTERP:
        RecordPixelInput(inst);
        break;
    case OPK_IMMED_CONST_BUFFER:
        CopyImmediateConstants();
        break;
    case OPK_LOAD_VERTEX:
        host_->RecordVertexInput(Assigned(inst), static_cast<int32_t>(inst->payload[0]), inst->payload[PW_FETCH_SWIZZLE]);
        // Every vertex input is recorded, but the call is emitted for the first one alone, since
        // one run of the fetch shader serves them all.
        if (!fetchShaderCalled_) {
            // The fetch-shader call: an export-layout word; it holds one stack entry while it runs.
            fetchShaderCalled_ = true;
            uint32_t w[2] = {0, 0};
            fields_->SetCfExportInst(w, 19);
            fields_->SetExportBarrier(w, 1);
            RaiseStack(1);
            LowerStack(1);
            CloseClause();
            AppendCfWord(w);
        }
        break;
    case OPK_LOAD_CONST:
        if (inst->DestKind() == RK_SMI) break;
        {
            bool reference = false;
            for (int32_t c = 0; c < 4; ++c) reference = reference || inst->LiteralType(c) == SC_LIT_REF;
            // The client's constant table (there is none without a result record).
            if (host_->StageRecord()) scCollectConstOperands(inst, this, compiler_);
            // A literal load into RK_K with no SC_LIT_REF channel is not counted as a definition.
            // RecordConstWrites applies the same test.
            if (inst->DestKind() != RK_K || reference) {
                ++info_[SCI_CONST_DEFS];
                RecordConstWrites(inst);
            }
        }
        break;
    default: break;
    }
}

// Where each interpolated system value of the declaration arrives, by the usage of its channels.
void UnifiedAssembler::RecordPixelInput(IRInst* inst) {
    UnifiedProgramWords* w = host_->Words();
    // A register number in the operand comes first; a negative one means there is none, and the
    // allocator's assignment is used.
    int32_t r = RegisterNumber(inst);
    if (r < 0) r = Assigned(inst);
    bool special = false;
    // Usage is looked up per channel, so one declaration can supply several system values, such as
    // usage 9 in one channel and usage 17 in another.
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        switch (inst->InputChannelUsage(c)) {
        case 0:
        case 10:
            w->positionPresent = 1;
            w->positionRegister = r;
            w->positionZUnused = !inst->WritesChannel(2);
            break;
        case 4:
            w->fogRegister = r;
            special = true;
            break;
        case 5:
            w->facePresent = 1;
            w->faceRegister = r;
            special = true;
            break;
        case 9:
            w->usage9Present = 1;
            w->usage9Register = r;
            w->usage9Channel = c;
            break;
        case 17:
            w->usage17Present = 1;
            w->usage17Register = r;
            w->usage17Channel = c;
            break;
        case 18:
            w->usage18Present = 1;
            w->usage18Register = r;
            break;
        default: break;
        }
    }
    // Only usages 4 and 5 set special and stay out of the highest input register. Position and the
    // other usages still raise it.
    if (!special && r > w->highestInputRegister) w->highestInputRegister = r;
}

// The immediate constant buffer's words go to a block of the client's (asked for once), which the
// program's fetches from buffer 143 read.
void UnifiedAssembler::CopyImmediateConstants() {
    CFG* cfg = Cfg();
    uint32_t n = cfg->immConstWords;
    if (n == 0 || !cfg->immConstData) return;
    UnifiedProgramWords* w = host_->Words();
    // A later call reuses the block and its recorded size; the copy loop stops at the smaller of
    // the two counts, so a longer buffer cannot run past the block.
    if (!w->immediateConstants) {
        w->immediateConstants = static_cast<uint32_t*>(host_->RequestConstantBlock(4 * n));
        if (!w->immediateConstants) Ctx()->IrFail(kErrOutputBlock);
        w->immediateConstantWords = n;
    }
    // The offset is added to a uint32_t pointer, so it counts words, not bytes.
    const uint32_t* data = static_cast<const uint32_t*>(cfg->immConstData) + cfg->immConstOffset;
    for (uint32_t i = 0; i < n && i < w->immediateConstantWords; ++i) w->immediateConstants[i] = data[i];
}

void UnifiedAssembler::RecordConstWrites(IRInst* inst) {
    bool reference = false;
    for (int32_t c = 0; c < 4; ++c) reference = reference || inst->LiteralType(c) == SC_LIT_REF;
    if (inst->DestKind() == RK_K && !reference) return;
    if (!host_->StageRecord()) return;  // no result record to mark (tests of single groups)
    Assembler::RecordConstWrites(inst);
}

// ---- clauses ----

bool UnifiedAssembler::CanMergeIntoPrevious() {
    // Tells whether the open ALU clause can be added to the last control-flow word instead of
    // getting its own. It changes nothing; CloseClause does the merge.
    Program& p = programs_[currentProgram_];
    const IsaFieldTable& t = *fields_;
    // A pending patch means that a jump already targets the next control-flow word. If word 5
    // jumps to 9 and the clause were merged into word 8, the jump would skip its instructions.
    if (p.cf.Count() == 0 || !pendingPatches_->IsEmpty()) return false;
    int32_t lastIndex = static_cast<int32_t>(p.cf.Count()) - 1;
    // When the last word stands just before the innermost loop start, merging would pull the
    // loop's first clause out of the loop, and it would run once instead of on every pass.
    if (!loopStarts_->IsEmpty() && static_cast<int32_t>(*scArrayBack(loopStarts_)) - 1 == lastIndex) return false;
    const uint32_t* w = p.cf.At(static_cast<uint32_t>(lastIndex));
    // The class is checked first, because the ALU clause fields mean something only in a word of
    // that layout.
    if (t.GetCfWordClass(w) != 2 && t.GetCfWordClass(w) != 3) return false;
    uint32_t inst = t.GetCfAluInst(w);
    if (inst != CF_ALU && inst != CF_ALU_PUSH_BEFORE) return false;
    int32_t prevWords = static_cast<int32_t>(t.GetCfAluCount(w)) + 1;
    // Both counts include literal words. A previous clause of 100 words takes another 28 and no
    // more.
    if (prevWords + lastAluIndex_ + 1 > kClauseWordLimit) return false;
    if (prevClauseGroups_ + lastGroupIndex_ + 1 > kClauseGroupLimit) return false;
    const uint32_t mode[2] = {t.GetCfAluKcacheMode0(w), t.GetCfAluKcacheMode1(w)};
    const uint32_t bank[2] = {t.GetCfAluKcacheBank0(w), t.GetCfAluKcacheBank1(w)};
    const uint32_t addr[2] = {t.GetCfAluKcacheAddr0(w), t.GetCfAluKcacheAddr1(w)};
    for (int32_t b = 0; b < 2; ++b) {
        // A window unused by either clause is no conflict: the merged word can take the other's
        // lock. When both use it, size, buffer and start must agree, since a clause word has one
        // setting per window. Locks are kept in lines and the fields in units of 16, so 32 lines
        // compare as mode 2.
        if (mode[b] == 0 || kcache_[b].lines == 0) continue;
        if (mode[b] != kcache_[b].lines / 16 || bank[b] != kcache_[b].buffer || addr[b] != kcache_[b].first / 16)
            return false;
    }
    // Where the field has no width the getter cannot report the flag, so the open clause's flag is
    // also taken as false; otherwise such a target would refuse the merge.
    if ((t.GetCfAluUsesWaterfall(w) != 0) != (loopIndexRel_ && t.Width(IsaField::CfAluUsesWaterfall) != 0))
        return false;
    if ((t.GetCfAluWholeQuadMode(w) != 0) != wholeQuad_) return false;
    // A clause after one that changes the execution mask must start its own word.
    uint32_t start = t.GetCfAluAddr(w);
    for (int32_t k = 0; k < prevWords; ++k) {
        // Unmarked words are literals, whose bits could look like an execution-mask update. The
        // update bit is read only from words whose op3 bits are 0.
        if (!((prevMarks_[k >> 5] >> (k & 31)) & 1u)) continue;
        const uint32_t* a = p.alu.At(start + static_cast<uint32_t>(k));
        if (t.GetAluOp3Bits(a) == 0 && t.GetAluUpdateExecMask(a)) return false;
    }
    return true;
}

// The clause's instructions are already in their buffer, so closing writes or extends the
// control-flow word that covers them and moves the start address past them. With no clause open it
// does nothing, so callers may use it freely before a flow-control word.
void UnifiedAssembler::CloseClause() {
    const IsaFieldTable& t = *fields_;
    Program& p = programs_[currentProgram_];
    switch (clauseKind_) {
    case CLAUSE_NONE: return;
    case CLAUSE_ALU: {
        int32_t groups = lastGroupIndex_ + 1;
        if (Option(kOptionMergeClauses) && CanMergeIntoPrevious()) {
            uint32_t* w = p.cf.At(p.cf.Count() - 1);
            int32_t prevWords = static_cast<int32_t>(t.GetCfAluCount(w)) + 1;
            int32_t words = lastAluIndex_ + 1;
            if (Option(kOptionDropRestore) && predRestoreOpens_) {
                // The previous clause already runs under the restored predicate.
                uint32_t first = aluAddr_;
                uint32_t n = p.alu.Count();
                for (uint32_t k = first; k + 1 < n; ++k) {
                    uint32_t* dst = p.alu.At(k);
                    const uint32_t* src = p.alu.At(k + 1);
                    dst[0] = src[0];
                    dst[1] = src[1];
                }
                p.alu.Truncate(n - 1);
                // Run-time literals of this clause moved down with its words.
                for (uint32_t k = 0; k < literalPatches_->Count(); ++k) {
                    // Entries count 32-bit halves from the start of the ALU buffer. With the
                    // restore at word 40, entries from 82 on drop by 2, so 82 becomes 80.
                    GrowArray::Word& at = literalPatches_->Data()[k];
                    if (at >= 2 * (first + 1)) at -= 2;
                }
                // These entries hold word indices into the same buffer. Left unshifted,
                // WriteForwardOnlyResult would patch the word after the intended one.
                for (ForwardOnlyWord& f : forwardOnlyWords_) {
                    if (f.program == currentProgram_ && f.index > static_cast<int32_t>(first)) --f.index;
                }
                --words;
                --groups;
                CountStatistic(CFG::STAT_PREDICATE_INSTS, -1);
                // The word marks move down with the words.
                for (int32_t k = 0; k < 127; ++k) {
                    bool next = (marks_[(k + 1) >> 5] >> ((k + 1) & 31)) & 1u;
                    marks_[k >> 5] = (marks_[k >> 5] & ~(1u << (k & 31))) | (static_cast<uint32_t>(next) << (k & 31));
                }
                // The shift has no bit 128 to copy from, so the top bit is cleared separately.
                marks_[3] &= 0x7FFFFFFFu;
            }
            // The marks join those of the previous clause behind its words: after ten earlier
            // words, bit 0 becomes bit 10. prevMarks_ then describes the whole merged clause,
            // ready for another merge.
            for (int32_t k = 0; k < words; ++k) {
                if ((marks_[k >> 5] >> (k & 31)) & 1u) SetBit(prevMarks_, prevWords + k);
            }
            for (uint32_t& m : marks_) m = 0;
            t.SetCfAluBarrier(w, 1);
            for (int32_t b = 0; b < 2; ++b) {
                // A window this clause did not lock is skipped, which keeps the previous clause's
                // lock on it.
                if (kcache_[b].lines == 0) continue;
                if (b == 0) {
                    t.SetCfAluKcacheMode0(w, kcache_[0].lines / 16);
                    t.SetCfAluKcacheBank0(w, kcache_[0].buffer);
                    t.SetCfAluKcacheAddr0(w, kcache_[0].first / 16);
                } else {
                    t.SetCfAluKcacheMode1(w, kcache_[1].lines / 16);
                    t.SetCfAluKcacheBank1(w, kcache_[1].buffer);
                    t.SetCfAluKcacheAddr1(w, kcache_[1].first / 16);
                }
            }
            // No instruction has to move, because the new words directly follow the previous
            // clause's in the buffer; a larger count takes them in. Ten words and six more store
            // 15.
            t.SetCfAluCount(w, static_cast<uint32_t>(prevWords + words - 1));
            aluAddr_ += static_cast<uint32_t>(words);
            info_[SCI_ALU_GROUPS] += static_cast<uint32_t>(groups);
            prevClauseGroups_ += groups;
            CountStatistic(CFG::STAT_MERGED_CLAUSES);
        } else {
            uint32_t w[2] = {0, 0};
            t.SetCfAluInst(w, CF_ALU);
            t.SetCfAluUsesWaterfall(w, loopIndexRel_);
            t.SetCfAluBarrier(w, 1);
            t.SetCfAluWholeQuadMode(w, wholeQuad_);
            t.SetCfAluAddr(w, aluAddr_);
            // A window with no lines gives mode 0, which CanMergeIntoPrevious reads as unused.
            t.SetCfAluKcacheMode0(w, kcache_[0].lines / 16);
            t.SetCfAluKcacheBank0(w, kcache_[0].buffer);
            t.SetCfAluKcacheAddr0(w, kcache_[0].first / 16);
            t.SetCfAluKcacheMode1(w, kcache_[1].lines / 16);
            t.SetCfAluKcacheBank1(w, kcache_[1].buffer);
            t.SetCfAluKcacheAddr1(w, kcache_[1].first / 16);
            t.SetCfAluCount(w, static_cast<uint32_t>(lastAluIndex_));
            AppendCfWord(w);
            aluAddr_ += static_cast<uint32_t>(lastAluIndex_ + 1);
            info_[SCI_ALU_GROUPS] += static_cast<uint32_t>(groups);
            prevClauseGroups_ = groups;
            // The marks become those of the previous clause, for the merge test of the next one,
            // and the new clause starts with none.
            for (int32_t k = 0; k < 4; ++k) {
                prevMarks_[k] = marks_[k];
                marks_[k] = 0;
            }
        }
        loopIndexRel_ = false;
        predRestoreOpens_ = false;
        kcache_[0] = kcache_[1] = KcacheLock{};
        break;
    }
    case CLAUSE_COPY_ALU: {
        uint32_t w[2] = {0, 0};
        t.SetCfAluInst(w, CF_ALU);
        t.SetCfAluBarrier(w, 1);
        t.SetCfAluAddr(w, aluAddr_);
        t.SetCfAluCount(w, static_cast<uint32_t>(lastAluIndex_));
        AppendCfWord(w);
        aluAddr_ += static_cast<uint32_t>(lastAluIndex_ + 1);
        // Groups of the second program are left out of the shader's ALU group count.
        if (currentProgram_ == 0) info_[SCI_ALU_GROUPS] += static_cast<uint32_t>(lastGroupIndex_ + 1);
        break;
    }
    default: {
        uint32_t w[2] = {0, 0};
        t.SetCfBarrier(w, 1);
        // Both texture kinds share one control-flow opcode; the split between them serves to keep
        // their fetches in separate clauses.
        t.SetCfInst(w, clauseKind_ == CLAUSE_VTX ? CF_VTX : clauseKind_ == CLAUSE_VTX2 ? CF_VTX2 : CF_TEX);
        bool tex = clauseKind_ == CLAUSE_TEX || clauseKind_ == CLAUSE_TEX_LDS;
        if (tex && IsPixelStage() && Option(kOptionValidPixel) && !suppressValidPixel_) t.SetCfValidPixelMode(w, 1);
        t.SetCfCount(w, static_cast<uint32_t>(lastGroupIndex_));
        // The address counts fetches, not 32-bit words, and advances by the number of fetches in
        // the clause.
        t.SetCfAddr(w, fetchAddr_);
        AppendCfWord(w);
        fetchAddr_ += static_cast<uint32_t>(lastGroupIndex_ + 1);
        info_[SCI_FETCHES] += static_cast<uint32_t>(lastGroupIndex_ + 1);
        // The suppression is spent on the next texture clause: a vertex clause between (one that
        // fetches a marked coordinate, say) never has the mode and leaves it for that clause.
        if (tex) suppressValidPixel_ = false;
        kcache_[0] = kcache_[1] = KcacheLock{};
        break;
    }
    }
    clauseKind_ = CLAUSE_NONE;
    lastAluIndex_ = lastGroupIndex_ = -1;
}

void UnifiedAssembler::FlushGroup() {
    // A group of declarations, markers or dead instructions fills neither a slot nor the fetch
    // word, and leaves the open clause as it was.
    if (occupancy_ == 0 && !fetchPending_) return;
    const IsaFieldTable& t = *fields_;
    Program& p = programs_[currentProgram_];
    if (occupancy_ != 0) {
        ++lastGroupIndex_;
        // Settles the group's literals first: the rewriting of the literal reads and the literal
        // words appended below both depend on the final list.
        scCheckReadPortsWithRule(&literalCount_, literals_, constReadCount_, constKeys_, constChans_, constKnown_,
                                 constValues_, 0, scTargetHasConstantPairRule(Tgt()));
        RewriteLiteralReads();
        AssignReadOrders();
        uint32_t filler[2] = {0, 0};
        int32_t fillerSlot = -1;
        if (transVector_ && (occupancy_ & (1u << SLOT_T))) {
            // An ALU word does not name its unit: an instruction goes to the vector unit of its
            // destination channel if that is still free. If the T slot writes y and slot y is
            // empty, the filler takes slot y, so that the T instruction stays in the
            // transcendental unit.
            int32_t c = static_cast<int32_t>(t.GetAluDstChan(slots_[SLOT_T]));
            if (!(occupancy_ & (1u << c))) {
                // Opcode 26 writing nothing, both sources the slot's previous vector result.
                static const uint32_t kFillerW0[4] = {0x001FC0FE, 0x009FC4FE, 0x011FC8FE, 0x019FCCFE};
                filler[0] = kFillerW0[c];
                filler[1] = static_cast<uint32_t>(c) << 29 | (host_->IsRevisionB() ? 0x00000D00u : 0x00001A00u);
                fillerSlot = c;
            }
        }
        int32_t lastSlot = -1;
        // The last bit must sit on exactly one word, that of the highest slot written. Empty slots
        // are skipped, so the slot has to be found before the words go out.
        for (int32_t s = 0; s < SLOT_COUNT; ++s) {
            if ((occupancy_ & (1u << s)) || s == fillerSlot) lastSlot = s;
        }
        for (int32_t s = 0; s < SLOT_COUNT; ++s) {
            uint32_t* w = s == fillerSlot ? filler : slots_[s];
            if (!(occupancy_ & (1u << s)) && s != fillerSlot) {
                // A slot that computed nothing has no result for the next group to pick up. The
                // filler's slot is cleared for the same reason.
                fwd_[s] = Forward{};
                continue;
            }
            if (s == fillerSlot) fwd_[s] = Forward{};
            t.SetAluLast(w, s == lastSlot);
            if (s != fillerSlot && forwardOnly_[s] >= 0) {
                // The index is taken before the append, so it is this word's place in the
                // program's whole buffer. The entries form a ring: once kForwardOnlyWords newer
                // ones are recorded, the oldest is overwritten and its result can no longer be
                // given a register.
                forwardOnlyWords_[forwardOnlyNext_] = ForwardOnlyWord{forwardOnlyDef_[s], currentProgram_,
                                                                      static_cast<int32_t>(p.alu.Count()),
                                                                      forwardOnly_[s], forwardOnlyChan_[s]};
                forwardOnlyNext_ = (forwardOnlyNext_ + 1) % kForwardOnlyWords;
            }
            p.alu.Append(w);
            SetBit(marks_, ++lastAluIndex_);
        }
        // Literals follow the group's last instruction in pairs, padded with 0: three literals
        // give (a, b) and (c, 0). Their words count towards the clause length but get no mark.
        for (int32_t k = 0; k < literalCount_; k += 2) {
            uint32_t w[2] = {literals_[k].value, k + 1 < literalCount_ ? literals_[k + 1].value : 0};
            int32_t index = lastAluIndex_ + 1;
            for (int32_t h = 0; h < 2 && k + h < literalCount_; ++h) {
                // The value of a placeholder is supplied later, so its position is kept in 32-bit
                // halves: clause start 40, word 5 and second half give 2 * 45 + 1 = 91.
                if (literals_[k + h].placeholder)
                    literalPatches_->Push(2 * (aluAddr_ + static_cast<uint32_t>(index)) + static_cast<uint32_t>(h));
            }
            p.alu.Append(w);
            ++lastAluIndex_;
        }
        // The kind is set after the words are written, so the first ALU group of a clause is what
        // opens it.
        clauseKind_ = currentProgram_ == 1 ? CLAUSE_COPY_ALU : CLAUSE_ALU;
    }
    if (fetchPending_) {
        p.fetch.Append(fetchWord_);
        fetchPending_ = false;
    }
    for (int32_t s = 0; s < SLOT_COUNT; ++s) {
        // This group's results become the previous group's, which is where the next group looks
        // for operands to forward.
        prevFwd_[s] = fwd_[s];
        forwardOnly_[s] = -1;
    }
    literalCount_ = 0;
    for (GroupLiteral& l : literals_) l = GroupLiteral{0, 0};
    constReadCount_ = 0;
    occupancy_ = 0;
}

// A word now stands at the index the pending jumps target, so they no longer prevent a merge.
// Words should be added through here, or the list would keep blocking merges.
void UnifiedAssembler::AppendCfWord(const uint32_t word[2]) {
    pendingPatches_->ReleaseData();
    programs_[currentProgram_].cf.Append(word);
}

// Points the word at the one not yet written: with nine words present the address is 9. Keeping
// the index in pendingPatches_ makes CanMergeIntoPrevious leave that place for a new word.
void UnifiedAssembler::PatchToNext(int32_t cfIndex) {
    Program& p = programs_[currentProgram_];
    fields_->SetCfAddr(p.cf.At(static_cast<uint32_t>(cfIndex)), p.cf.Count());
    pendingPatches_->Push(static_cast<uint32_t>(cfIndex));
}

void UnifiedAssembler::CountStatistic(int32_t which, int32_t by) { Cfg()->statistics[which] += by; }

void UnifiedAssembler::CountFoldedPop() {
    // The driver may be null, in which case nothing is counted.
    if (driver_) ++driver_->statistics[kStatisticFoldedPops];
}

// Two peaks are kept: one over base_ plus depth, one over this part's depth alone. With base_ 2
// and depth 1, raising by 2 gives depth 3, a total of 5 and a part peak of 3. Raise before
// lowering, even for a brief use, or the peak misses it.
void UnifiedAssembler::RaiseStack(int32_t n) {
    depth_ += n;
    if (base_ + depth_ > maxBaseDepth_) maxBaseDepth_ = base_ + depth_;
    if (depth_ > partMax_) partMax_ = depth_;
}
