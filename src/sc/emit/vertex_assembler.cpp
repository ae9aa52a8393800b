/*
 * Turns a shader's blocks into instruction words and flow records for a unit that knows loops and
 * static ifs but no break or continue. BeginShader allocates the buffers and must come first;
 * block visits then pass their lists to AssembleList, which works group by group through
 * AssembleGroup. There CheckPair decides whether a scalar operation can share an instruction, and
 * each live member's descriptor calls back into a visit method that encodes it. The shared layout_
 * holds instruction position, totals and flow records, while ifStack_ and loopStack_ carry open
 * records from the start of a construct to its end. FinishProgram writes the totals and
 * WriteProgram the flow table.
 */
#include "sc/emit/vertex_assembler.h"

#include <new>

#include "sc/support/arena.h"
#include "sc/emit/assembler_driver.h"
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/compiler.h"
#include "sc/emit/emission_support.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/reg_alloc.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kWordsPerInstruction = 4;
constexpr uint32_t kFlagConstantDef = 16;    // IR flag 0x10000
constexpr uint32_t kFlagNoCoalesce = 10;     // IR flag 0x400
constexpr uint32_t kFlagNoCoalesceB = 29;    // IR flag 0x20000000
constexpr int32_t kKindSmi = 65;
// Driver counters raised here.
constexpr int32_t kStatisticRemovedCopies = 2;
constexpr int32_t kStatisticSplitPairs = 4;
constexpr int32_t kStatisticCopiesForPairs = 5;
// Error 4: the program does not fit the unit; 14: the unit has no encoding for it.
constexpr int32_t kErrProgramLimits = SC_ERR_EMIT_LIMITS;
constexpr int32_t kErrUnencodable = SC_ERR_COMPARE_UNSUPPORTED;

IRInst* AsInst(IRListNode* n) { return static_cast<IRInst*>(n); }

// Markers are passed over both when pairing and when encoding.
bool IsMarker(const IRInst* i) { return i->Kind() == OPK_ENTRY || i->Kind() == OPK_EXIT; }

// Descriptor kinds whose group takes an instruction word even when the visit wrote nothing.
bool TakesInstructionWord(int32_t kind) {
    switch (kind) {
    case 6: case 7: case 8: case 11: case 15: case 16: case 17: case 18: case 19: case 21: case 22:
    case 51: case 52: case 53: case 54: return true;
    default: return false;
    }
}

// An export whose value was never defined and that may be left out.
bool IsEmptyOptionalExport(const IRInst* i) {
    // A low payload byte of 0 makes the export mandatory: it is encoded even when its value is
    // undefined.
    if (i->Kind() != OPK_EXPORT && i->Kind() != OPK_EXPORT_RING) return false;
    const IRInst* v = i->SourceDef(1);
    return v && v->Opcode() == OP_IR_UNDEFINED && (i->payload[0] & 0xFF) != 0;
}

// The joined flag on a member says that the next instruction belongs to the same group, so the
// last member of a group is the one without it.
IRInst* NextMember(IRInst* i) { return i->TestFlag(IRF_JOINED) ? i->NextInst() : nullptr; }

}  // namespace

VertexAssemblerGen1::VertexAssemblerGen1(Compiler* compiler, VertexAsmHost* host) : host_(host) { compiler_ = compiler; }

void VertexAssemblerGen1::Fail(int32_t code) { scIRContext(compiler_)->IrFail(code); }

void VertexAssemblerGen1::BeginShader(AssemblerDriver* driver, int32_t shaderIndex, Compiler* compiler) {
    compiler_ = compiler;
    driver_ = driver;
    IRContext* ctx = scIRContext(compiler);
    Arena* arena = ctx->IrShaderArena();
    const uint32_t count = static_cast<uint32_t>(ctx->IrInstructionCount());
    const uint32_t limit = host_->InstructionLimit();
    // The buffer holds the larger of the two figures, so a shader with more IR instructions than
    // the unit accepts still has room until the limit check rejects it.
    codeCapacity_ = count > limit ? count : limit;
    code_ = static_cast<uint32_t*>(arena->AllocZeroed(codeCapacity_ * kWordsPerInstruction, sizeof(uint32_t)));
    // Two records per instruction, and always room to see a seventeenth.
    uint32_t recordCapacity = 2 * count;
    if (recordCapacity <= kVertexFlowRecordLimit) recordCapacity = kVertexFlowRecordLimit + 1;
    records_ = static_cast<VertexFlowRecord*>(arena->AllocZeroed(recordCapacity, sizeof(VertexFlowRecord)));
    flowTable_ = static_cast<uint32_t*>(arena->AllocZeroed(kVertexFlowTableWords, sizeof(uint32_t)));
    ifStack_ = new (arena) GrowArray(arena, 4);
    loopStack_ = new (arena) GrowArray(arena, 4);
    output_ = host_->AllocOutputBlock(shaderIndex);
    if (!code_ || !records_ || !flowTable_ || !output_) {
        Fail(SC_ERR_OUT_OF_MEMORY);
        return;
    }
    layout_.Reset(code_, codeCapacity_, records_, recordCapacity);
    // The encoder keeps working on the layout's totals through this pointer, so it is set up after
    // the layout has been reset.
    encoder_ = VertexInstructionEncoder(compiler, &layout_.totals, ctx->IrOpcodeTable(), host_->TempRegisterCount());
    paired_ = false;
    // The buffer size in bytes: 256 instructions of 4 words give 4096. FinishProgram later
    // replaces this entry with the instruction limit.
    output_[0] = codeCapacity_ * kWordsPerInstruction * 4;
    output_[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(code_));
    output_[2] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(flowTable_));
}

// True means that the limits are exceeded. AssembleGroup asks before it starts a group; the if and
// loop stacks are not consulted here.
bool VertexAssemblerGen1::CheckStackDepth() { return layout_.ExceedsLimits(host_->InstructionLimit()); }

void VertexAssemblerGen1::FinishProgram() {
    output_[0] = host_->InstructionLimit();
    layout_.WriteTotals(output_);
}

// Fills the table whose address BeginShader stored in the output block. Both arguments are
// ignored.
void VertexAssemblerGen1::WriteProgram(uint32_t*, int32_t) { layout_.WriteFlowTable(flowTable_); }

bool VertexAssemblerGen1::VisitNode(Block* block) { return block->EmitTo(this, compiler_); }

// Decides whether the group's scalar operation s can be encoded together with the vector operation
// v, and returns the instruction from which assembly must go on. If they cannot share, s is moved
// behind the group as an instruction of its own, so the list may change and the caller must use
// the returned head. paired_ stays set for the encoder until the next call.
IRInst* VertexAssemblerGen1::CheckPair(IRInst* head) {
    paired_ = false;
    IRInst* s = nullptr;
    IRInst* v = nullptr;
    IRInst* lastMember = head;
    for (IRInst* m = head; m; m = NextMember(m)) {
        lastMember = m;
        if (!m->IsLive() || IsMarker(m)) continue;
        // If several members qualify, the last one wins. Constant definitions do not count as
        // vector operations because they take no instruction.
        if (scOpIsScalar(m->Opcode(), scIRContext(compiler_)->IrOpcodeTable())) s = m;
        else if (!m->TestFlag(kFlagConstantDef)) v = m;
    }
    // Without a scalar operation, or with a single member, there is nothing to pair or split.
    if (!s || lastMember == head) return head;
    // Registers of the shareable class are numbered after the temporaries, and only four can be
    // written from a shared instruction. With 32 temporaries, register 33 gives 1 and fits, while
    // 36 gives 4 and forces a split.
    const int32_t rt = scAssignedRegister(s) - host_->TempRegisterCount();
    bool canShare = s->DestKind() == RK_RT && rt >= 0 && rt < 4;
    // A shared scalar operation with two or more sources must read its first two from the same
    // register.
    if (canShare && s->SourceCount() >= 2)
        canShare = scAssignedRegister(s->SourceDef(1)) == scAssignedRegister(s->SourceDef(2));
    if (v && canShare) {
        paired_ = true;
        return head;
    }
    if (driver_) ++driver_->statistics[kStatisticSplitPairs];
    // The math-unit operation becomes an instruction of its own after the group.
    IRInst* newHead = s == head ? head->NextInst() : head;
    // A group s, a, b becomes a, b followed by s alone. If s is already last, clearing the flag
    // before it is enough; otherwise it is relinked behind the last member, with its own flag
    // cleared so that it does not join what follows.
    if (s == lastMember) {
        s->PrevInst()->ClearFlag(IRF_JOINED);
    } else {
        s->ClearFlag(IRF_JOINED);
        s->Unlink();
        s->LinkAfter(lastMember);
    }
    if (v) {
        // Leaving the group, it would read the register after v wrote it: a copy made before the
        // group keeps the value it was scheduled to read and is assembled first.
        IRInst* copy = nullptr;
        for (int32_t k = 1; k <= s->SourceCount(); ++k) {
            // A source defined by v itself needs no copy, since s is meant to read the new value.
            // The danger is another definition in the register that v overwrites: if v writes
            // register 3 and s reads the old 3, the order becomes copy of 3, then v, then s
            // reading the copy.
            IRInst* d = s->SourceDef(k);
            if (!d || d == v || scVertexReadKind(s, k) != v->DestKind() || scAssignedRegister(d) != scAssignedRegister(v))
                continue;
            // Every source that reaches this point reads the one register v writes, so a single
            // copy serves them all. It takes the whole register unswizzled, which lets the
            // operands of s keep their own swizzles.
            if (!copy) {
                copy = IRInst::New(OP_MOV_V, compiler_);
                copy->SetOperandRegNumber(0, host_->AllocTempRegister(), RK_R);
                copy->ops[0].select = SC_MASK_ALL;
                copy->destCount = 1;
                copy->SetFlag(IRF_FIXED_DEST);
                copy->SetFlag(IRF_PHYSICAL_DEST);
                copy->SetSourceDef(1, d, false, compiler_);
                copy->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
                copy->Operand(1).kind = scVertexReadKind(s, k);
                copy->Operand(1).number = s->Operand(k).number;
                // Before the whole group, so that the group's members stay joined.
                if (newHead->block) newHead->block->InsertBefore(newHead, copy);
                else copy->LinkBefore(newHead);
                if (driver_) ++driver_->statistics[kStatisticCopiesForPairs];
            }
            s->SetSourceDef(k, copy, false, compiler_);
            s->Operand(k).kind = RK_R;
            s->Operand(k).number = copy->ops[0].number;
        }
        // The copy is a group by itself. Returning it makes it the next thing assembled, and the
        // list walk then reaches the old group and s in turn.
        if (copy) return copy;
    }
    return newHead;
}

// Assembles one group and reports its final member through last, from which the caller continues.
// A false result stops the caller's list.
bool VertexAssemblerGen1::AssembleGroup(IRInstList* list, IRInst* head, IRInst** last) {
    if (CheckStackDepth()) {
        Fail(kErrProgramLimits);
        return false;
    }
    if (driver_) {
        bool changed = false;
        // Resolving partial writes may put another instruction at the head, so it comes before
        // pairing and before the members are walked.
        IRInst* h = scResolvePartialWrites(list, head, &changed, driver_);
        if (changed && h) head = h;
    }
    head = CheckPair(head);
    *last = head;
    for (IRInst* m = head; m; m = NextMember(m)) *last = m;
    // A lone instruction that the host can coalesce needs no code. It is counted as a removed
    // copy, and true lets the list go on.
    if (!head->TestFlag(IRF_JOINED) && !head->TestFlag(kFlagNoCoalesce) && !head->TestFlag(kFlagNoCoalesceB) &&
        host_->CanCoalesce(head)) {
        if (driver_) ++driver_->statistics[kStatisticRemovedCopies];
        return true;
    }
    if (!layout_.BeginInstruction()) {
        Fail(kErrProgramLimits);
        return false;
    }
    for (IRInst* m = head; m; m = NextMember(m)) {
        if (!m->IsLive()) continue;
        // Constant definitions are never encoded. Their values are collected for the constant
        // table if the host wants them.
        if (m->TestFlag(kFlagConstantDef)) {
            if (m->Kind() == OPK_LOAD_CONST && m->DestKind() != kKindSmi && host_->CollectsConstants()) {
                scCollectConstOperands(m, this, compiler_);
                RecordConstWrites(m);
            }
            continue;
        }
        if (IsEmptyOptionalExport(m)) return false;
        if (!layout_.PadHazard(VFE_INSTRUCTION)) {
            Fail(kErrProgramLimits);
            return false;
        }
        // The descriptor selects the visit method, which writes into the instruction opened above.
        if (!IsMarker(m)) m->desc->Accept(m, this, 0, compiler_);
    }
    if (TakesInstructionWord(head->Kind())) layout_.EndInstruction();
    return true;
}

bool VertexAssemblerGen1::AssembleList(IRInstList* list, bool) {
    if (list->IsEmpty()) return true;
    IRInst* last = nullptr;
    for (IRListNode* n = list->First(); !list->IsEnd(n);) {
        IRInst* groupLast = nullptr;
        if (!AssembleGroup(list, AsInst(n), &groupLast)) return true;
        last = groupLast;
        // The link is read after the group has been assembled, so a scalar operation split off
        // behind it is picked up as the next group.
        n = groupLast->next;
    }
    // A final member that is still flagged as joined expects a follower the list does not have,
    // which is answered with false.
    return !(last && last->TestFlag(IRF_JOINED));
}

void VertexAssemblerGen1::VisitAlu(IRInst* inst, int32_t, Compiler*) {
    // An open loop record is what marks the instruction as lying inside a loop.
    encoder_.SetInsideLoop(!loopStack_->IsEmpty());
    encoder_.EncodeAlu(inst, CurrentWords(), paired_, layout_.Index());
}

void VertexAssemblerGen1::VisitExport(IRInst* inst, int32_t arg, Compiler* compiler) {
    if (IsEmptyOptionalExport(inst)) return;
    VisitAlu(inst, arg, compiler);
}

// ---- flow control: loops and static ifs ----

bool VertexAssemblerGen1::VisitLoopHeader(Block* block, IRInstList* list, Compiler*) {
    // The header's own instructions are encoded before the loop record opens, so they stay outside
    // the loop; the footer encodes its list before closing, which keeps that list inside.
    AssembleList(list, false);
    EmitLoopStart(block->LoopCounterNumber(), static_cast<LoopHeaderBlock*>(block)->repFlag != 0);
    return true;
}

bool VertexAssemblerGen1::VisitLoopFooter(Block*, IRInstList* list, Compiler*) {
    AssembleList(list, false);
    EmitLoopEnd(0);
    return true;
}

bool VertexAssemblerGen1::VisitPostLoopFooter(Block*, IRInstList* list, Compiler*) { return AssembleList(list, false); }

bool VertexAssemblerGen1::VisitIfHeader(Block* block, IRInstList*, Compiler*) {
    // Only static ifs are supported. The jump itself is emitted by VisitIfHeaderS.
    if (!block->IsSVariant()) Fail(kErrUnencodable);
    return true;
}

bool VertexAssemblerGen1::VisitIfHeaderS(Block* block, IRInstList* list, Compiler*) {
    AssembleList(list, false);
    const IRInst* condition = static_cast<IfHeaderBlock*>(block)->condition;
    if (!condition) {
        Fail(kErrUnencodable);
        return false;
    }
    // The jump is taken where the condition fails: a not-equal or non-zero test is not inverted.
    const int32_t kind = scCompareKind(condition);
    const bool invert = kind != CMP_NE && kind != CMP_INT_NE;
    // The pushed record stays open until VisitIfFooterS pops it. On failure a zero is pushed,
    // which keeps headers and footers matched. An equality test gives invert = true, CMP_NE gives
    // false.
    ifStack_->Push(EmitIfJump(invert, scAssignedRegister(condition->SourceDef(1)), 0));
    return true;
}

bool VertexAssemblerGen1::VisitGuardedJump(Block* ifHeader, IRInstList*, bool*, AssemblerDriver*, Compiler*) {
    // A region that only guards a BREAK or CONTINUE cannot be laid out by the unit.
    (void)ifHeader;
    Fail(kErrUnencodable);
    return true;
}

bool VertexAssemblerGen1::VisitIfFooter(Block* block, IRInstList*, Compiler*) {
    const IfHeaderBlock* header = static_cast<IfFooterBlock*>(block)->header;
    if (!header || !header->IsSVariant()) Fail(kErrUnencodable);
    return true;
}

bool VertexAssemblerGen1::VisitIfFooterS() {
    // An empty stack yields a null record instead of a pop.
    auto* r = reinterpret_cast<VertexFlowRecord*>(ifStack_->IsEmpty() ? 0 : scArrayPop(ifStack_));
    layout_.CloseIf(r);
    return true;
}

bool VertexAssemblerGen1::VisitBreak(Block*, IRInstList*, Compiler*) {
    // The unit has no jump out of a loop: leaving it out would run the rest of the loop.
    Fail(kErrUnencodable);
    return false;
}

bool VertexAssemblerGen1::VisitContinue(Block*, IRInstList*, Compiler*) {
    Fail(kErrUnencodable);
    return false;
}

bool VertexAssemblerGen1::VisitElse(Block* ifHeader, IRInstList*, Compiler*) {
    auto* header = static_cast<IfHeaderBlock*>(ifHeader);
    const Block* side = header->elseSide;
    // An else side with at most two instructions that leads straight to the footer needs no else
    // mark. This is tested before the static check, so such a side is accepted for any header.
    if (side && side->insts.Count() <= 2 && side->HasSuccessors() && side->Successor(0) == header->footer) return true;
    if (!header->IsSVariant()) {
        Fail(kErrUnencodable);
        return false;
    }
    // The record is looked at but not popped, because the footer still has to close it.
    auto* r = reinterpret_cast<VertexFlowRecord*>(ifStack_->IsEmpty() ? 0 : *scArrayBack(ifStack_));
    layout_.MarkElse(r);
    return true;
}

uintptr_t VertexAssemblerGen1::EmitIfJump(bool invert, int32_t conditionReg, int32_t) {
    VertexFlowRecord* r = layout_.EmitIfJump(invert ? 1 : 0, static_cast<uint32_t>(conditionReg));
    if (!r) Fail(kErrProgramLimits);
    return reinterpret_cast<uintptr_t>(r);
}

void VertexAssemblerGen1::EmitLoopStart(int32_t counterReg, bool repeat) {
    VertexFlowRecord* r = layout_.EmitLoopStart(static_cast<uint32_t>(counterReg), repeat ? 1 : 0);
    if (!r) {
        Fail(kErrProgramLimits);
        return;
    }
    // Open loops nest, so EmitLoopEnd takes the most recent record. Nothing is pushed when the
    // layout had no room.
    loopStack_->Push(reinterpret_cast<uintptr_t>(r));
}

void VertexAssemblerGen1::EmitLoopEnd(int32_t) {
    auto* r = reinterpret_cast<VertexFlowRecord*>(loopStack_->IsEmpty() ? 0 : scArrayPop(loopStack_));
    layout_.EmitLoopEnd(r);
}

namespace {

// The host of a real compile: the compiler's vertex target and its output table.
class CompilerVertexAsmHost final : public VertexAsmHost, public ArenaObject {
public:
    CompilerVertexAsmHost(Compiler* compiler, Target* target) : compiler_(compiler), target_(target) {}
    uint32_t InstructionLimit() override { return target_->maxInstructions; }
    int32_t TempRegisterCount() override { return target_->TempRegisterCount(compiler_); }
    uint32_t* AllocOutputBlock(int32_t shaderIndex) override {
        return static_cast<uint32_t*>(compiler_->AllocShaderOutput(kVertexOutputBlockWords * 4, shaderIndex));
    }
    bool CanCoalesce(IRInst* inst) override { return target_->RaCanCoalesce(inst, compiler_->CurrentCfg()); }
    bool CollectsConstants() override { return true; }
    // The allocator answers the register's node; the instructions name the hardware register.
    int32_t AllocTempRegister() override {
        // The class passed here is 0, and fixedReg translates the new node into the number that
        // CheckPair puts into the copy's destination.
        CFG* cfg = compiler_->CurrentCfg();
        const int32_t node = cfg->AllocRegInClass(0);
        return cfg->regAlloc->fixedReg[node];
    }

private:
    Compiler* compiler_;
    Target* target_;
};

}  // namespace

VertexAsmHost* scNewCompilerVertexAsmHost(Compiler* compiler, Target* target) {
    // The host comes from the pass arena, like the assembler that points to it, so neither is
    // deleted individually and both last as long as that arena.
    return new (compiler->PassArena()) CompilerVertexAsmHost(compiler, target);
}

Assembler* scCreateVertexAssemblerGen1(Compiler* compiler, Target* target) {
    return new (compiler->PassArena()) VertexAssemblerGen1(compiler, scNewCompilerVertexAsmHost(compiler, target));
}
