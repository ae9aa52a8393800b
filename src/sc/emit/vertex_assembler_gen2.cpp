// VertexAssemblerGen2: plain if regions of the second-generation older vertex unit by predication.
#include <new>

#include "sc/support/arena.h"
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/compare_kind.h"
#include "sc/compiler.h"
#include "sc/emit/emission_support.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/emit/vertex_assembler.h"
#include "sc/ir/ir_opcodes.h"

namespace {

constexpr int32_t kErrUnencodable = SC_ERR_COMPARE_UNSUPPORTED;
constexpr int32_t kModeNone = 0;
constexpr int32_t kModePredicated = 3;
constexpr uint32_t kOneBits = 0x3F800000u;

// Predicate-setting opcodes by comparison kind (equal, not equal, greater, greater or equal): the
// first sets the predicate, the pushing form nests it inside the current one.
constexpr int32_t kSet[4] = {OP_PRED_SETE, OP_PRED_SETNE, OP_PRED_SETGT, OP_PRED_SETGE};
constexpr int32_t kSetPush[4] = {OP_PRED_SETE_PUSH_V, OP_PRED_SETNE_PUSH_V, OP_PRED_SETGT_PUSH_V,
                                 OP_PRED_SETGE_PUSH_V};

uint32_t Replicate(uint32_t code) { return code * 0x01010101u; }

void SetSource(IRInst* inst, int32_t k, IRInst* def, uint32_t swizzle, bool neg, Compiler* compiler) {
    inst->SetSourceDef(k, def, false, compiler);
    inst->SetSwizzle(k, swizzle);
    inst->SetSourceNeg(k, neg);
    inst->Operand(k).kind = def->DestKind();
    inst->Operand(k).number = def->ops[0].number;
}

}  // namespace

void VertexAssemblerGen2::BeginShader(AssemblerDriver* driver, int32_t shaderIndex, Compiler* compiler) {
    VertexAssemblerGen1::BeginShader(driver, shaderIndex, compiler);
    Arena* arena = scIRContext(compiler)->IrPassArena();
    modes_ = new (arena) GrowArray(arena, 2);
    saved_ = new (arena) GrowArray(arena, 2);
    loopDepths_ = new (arena) GrowArray(arena, 2);
    predicate_ = nullptr;
    scratch_ = -1;
    saveRegister_ = -1;
}

void VertexAssemblerGen2::BeginAssembly() { modes_->Push(kModeNone); }

int32_t VertexAssemblerGen2::PredicateMode() const {
    return modes_ && !modes_->IsEmpty() ? static_cast<int32_t>(*scArrayBack(modes_)) : kModeNone;
}

bool VertexAssemblerGen2::VisitNode(Block* block) {
    scPredicateAll(&block->insts, PredicateMode());
    return VertexAssemblerGen1::VisitNode(block);
}

IRInst* VertexAssemblerGen2::NewFixed(int32_t opcode, int32_t reg, uint32_t mask) {
    IRInst* i = IRInst::New(opcode, compiler_);
    i->SetOperandRegNumber(0, reg, RK_R);
    i->ops[0].select = mask;
    i->destCount = 1;
    // The register is the unit's own, outside allocation: it is its number.
    i->SetFlag(IRF_FIXED_DEST);
    i->SetFlag(IRF_PHYSICAL_DEST);
    return i;
}

IRInst* VertexAssemblerGen2::InlineLiteral(uint32_t bits) {
    IRInst* i = IRInst::New(OP_IR_LOAD_CONST, compiler_);
    i->SetOperandRegNumber(0, 0, RK_ENC);
    i->destCount = 1;
    for (int32_t c = 0; c < 4; ++c) i->SetLiteralChannel(c, SC_LIT_FLOAT, bits);
    return i;
}

IRInst* VertexAssemblerGen2::PredicateRegister() {
    if (!predicate_) predicate_ = NewFixed(OP_IR_LOAD_TEMP, Host()->AllocTempRegister(), SC_MASK_ALL);
    return predicate_;
}

IRInst* VertexAssemblerGen2::PredicateUpdate(int32_t opcode) {
    IRInst* p = PredicateRegister();
    IRInst* i = NewFixed(opcode, p->ops[0].number, SC_MASK_W);
    SetSource(i, 1, p, SC_SWIZZLE_WWWW, false, compiler_);
    return i;
}

bool VertexAssemblerGen2::VisitIfHeader(Block* block, IRInstList* list, Compiler*) {
    auto* header = static_cast<IfHeaderBlock*>(block);
    IRInst* cond = header->condition;
    int32_t kind = cond ? scCompareKind(cond) : -1;
    // The unit's compares (slot 13) leave a set result of 1.0 or 0.0, tested for zero (6) or
    // non-zero (7): on those values the float equal and not-equal tests decide the same.
    if (kind == CMP_INT_EQ || kind == CMP_INT_NE) kind -= CMP_INT_EQ;
    if (kind < 0 || kind > 5 || !cond->SourceDef(1)) {
        Fail(kErrUnencodable);
        return false;
    }
    // Less than and less or equal are the greater forms on the negated value: x < 0 exactly when
    // -x > 0.
    const bool negate = kind >= 4;
    if (negate) kind -= 2;
    const int32_t top = PredicateMode();
    // The value compared with zero: a two-source compare first forms source 1 - source 2.
    IRInst* value = cond->SourceDef(1);
    uint32_t swizzle = Replicate(scByte(cond->Swizzle(1), 3));
    bool neg = cond->Kind() != OPK_PHI && cond->SourceNeg(1);
    if (cond->Opcode() == OP_IR_CMP2 && cond->SourceDef(2)) {
        if (scratch_ < 0) scratch_ = Host()->AllocTempRegister();
        IRInst* diff = NewFixed(OP_ADD_V, scratch_, SC_MASK_ALL);
        SetSource(diff, 1, cond->SourceDef(1), cond->Swizzle(1), cond->SourceNeg(1), compiler_);
        SetSource(diff, 2, cond->SourceDef(2), cond->Swizzle(2), !cond->SourceNeg(2), compiler_);
        header->Append(diff);
        value = diff;
        swizzle = SC_SWIZZLE_WWWW;
        neg = false;
    }
    if (negate) neg = !neg;
    IRInst* set;
    if (top != kModeNone) {
        set = PredicateUpdate(kSetPush[kind]);
        SetSource(set, 2, value, swizzle, neg, compiler_);
    } else {
        set = NewFixed(kSet[kind], PredicateRegister()->ops[0].number, SC_MASK_W);
        SetSource(set, 1, value, swizzle, neg, compiler_);
    }
    header->Append(set);
    cond->RemoveFromList();
    header->condition = nullptr;
    AssembleList(list, false);
    modes_->Push(kModePredicated);
    return true;
}

bool VertexAssemblerGen2::VisitElse(Block* ifHeader, IRInstList* list, Compiler* compiler) {
    auto* header = static_cast<IfHeaderBlock*>(ifHeader);
    Block* side = header->elseSide;
    if (header->IsSVariant()) return VertexAssemblerGen1::VisitElse(ifHeader, list, compiler);
    if (!side || (side->insts.Count() <= 2 && side->HasSuccessors() && side->Successor(0) == header->footer)) return true;
    side->Prepend(PredicateUpdate(OP_PRED_SET_INV));
    return true;
}

bool VertexAssemblerGen2::VisitIfFooter(Block* block, IRInstList* list, Compiler*) {
    if (!modes_->IsEmpty()) scArrayPop(modes_);
    const int32_t top = PredicateMode();
    scPredicateAll(list, top);
    if (top != kModeNone) block->Prepend(PredicateUpdate(OP_PRED_SET_POP));
    AssembleList(list, false);
    return true;
}

bool VertexAssemblerGen2::VisitLoopHeader(Block* block, IRInstList* list, Compiler* compiler) {
    auto* loop = static_cast<LoopHeaderBlock*>(block);
    if (loop->breakCount > 0 || loop->hasContinue) {
        IRInst* p = PredicateRegister();
        if (PredicateMode() != kModeNone) {
            // Inside a region: keep the predicate in a channel of its own until the loop ends.
            const uint32_t c = saved_->Count();
            int32_t reg = p->ops[0].number;
            if (c >= 3 && c <= 6) {
                if (saveRegister_ < 0) saveRegister_ = Host()->AllocTempRegister();
                reg = saveRegister_;
            } else if (c > 6) {
                Fail(kErrUnencodable);
                return false;
            }
            const uint32_t channel = c < 3 ? c : c - 3;
            IRInst* save = NewFixed(OP_MOV, reg, SC_MASK_NONE & ~(0xFFu << (8 * channel)));
            SetSource(save, 1, p, SC_SWIZZLE_WWWW, false, compiler_);
            block->Append(save);
            saved_->Push(reinterpret_cast<uintptr_t>(save));
        } else {
            // Every lane starts the loop with the predicate set: w := (0.0 == 0.0).
            IRInst* set = NewFixed(OP_PRED_SETE, p->ops[0].number, SC_MASK_W);
            SetSource(set, 1, InlineLiteral(0), SC_SWIZZLE_IDENTITY, false, compiler_);
            block->Append(set);
        }
        modes_->Push(kModePredicated);
    }
    VertexAssemblerGen1::VisitLoopHeader(block, list, compiler);
    if (loop->hasContinue) {
        // Each trip starts with the lanes that continued brought back: a level of its own, popped at
        // the loop footer.
        IRInst* push = PredicateUpdate(OP_PRED_SETE_PUSH_V);
        SetSource(push, 2, InlineLiteral(0), SC_SWIZZLE_IDENTITY, false, compiler_);
        IRInstList one;
        one.PushBack(push);
        push->SetFlag(IRF_LIVE);
        AssembleList(&one, true);
        push->RemoveFromList();
        modes_->Push(kModePredicated);
        loopDepths_->Push(modes_->Count());
    }
    return true;
}

bool VertexAssemblerGen2::VisitLoopFooter(Block* block, IRInstList* list, Compiler* compiler) {
    const LoopHeaderBlock* loop = static_cast<LoopFooterBlock*>(block)->header;
    if (loop && loop->hasContinue) {
        if (!modes_->IsEmpty()) scArrayPop(modes_);
        if (!loopDepths_->IsEmpty()) scArrayPop(loopDepths_);
        block->Prepend(PredicateUpdate(OP_PRED_SET_POP));
    }
    return VertexAssemblerGen1::VisitLoopFooter(block, list, compiler);
}

bool VertexAssemblerGen2::VisitPostLoopFooter(Block* block, IRInstList* list, Compiler* compiler) {
    const LoopHeaderBlock* loop = static_cast<PostLoopFooterBlock*>(block)->header;
    if (loop && (loop->breakCount > 0 || loop->hasContinue)) {
        if (!modes_->IsEmpty()) scArrayPop(modes_);
        scPredicateAll(list, PredicateMode());
        if (!saved_->IsEmpty()) {
            const uint32_t n = saved_->Count();
            auto* save = reinterpret_cast<IRInst*>(scArrayPop(saved_));
            IRInst* restore = NewFixed(OP_PRED_SET_RSTORE, PredicateRegister()->ops[0].number, SC_MASK_W);
            SetSource(restore, 1, save, Replicate(n <= 3 ? n - 1 : n - 4), false, compiler_);
            block->Prepend(restore);
        }
    }
    return VertexAssemblerGen1::VisitPostLoopFooter(block, list, compiler);
}

bool VertexAssemblerGen2::VisitBreak(Block* block, IRInstList* list, Compiler*) {
    // The lanes that break leave the predicate clear for the rest of the loop.
    IRInst* clear = PredicateUpdate(OP_PRED_SET_CLR);
    clear->SetPredicate(kModePredicated);
    block->Append(clear);
    return AssembleList(list, false);
}

bool VertexAssemblerGen2::VisitContinue(Block* block, IRInstList* list, Compiler*) {
    // The if levels open inside the loop: the mode stack's entries above the loop's own.
    const uint32_t base = loopDepths_->IsEmpty() ? modes_->Count() : static_cast<uint32_t>(*scArrayBack(loopDepths_));
    const uint32_t levels = modes_->Count() > base ? modes_->Count() - base : 0;
    // The continuing lanes leave each of those levels and park until the loop footer's pop.
    for (uint32_t k = 0; k < levels; ++k) {
        IRInst* leave = PredicateUpdate(OP_ADD_V);
        SetSource(leave, 2, InlineLiteral(kOneBits), SC_SWIZZLE_IDENTITY, false, compiler_);
        leave->SetPredicate(kModePredicated);
        block->Append(leave);
    }
    IRInst* park = PredicateUpdate(OP_PRED_SETE_PUSH_V);
    SetSource(park, 2, InlineLiteral(kOneBits), SC_SWIZZLE_IDENTITY, false, compiler_);
    park->SetPredicate(kModePredicated);
    block->Append(park);
    return AssembleList(list, false);
}

Assembler* scCreateVertexAssemblerGen2(Compiler* compiler, Target* target) {
    return new (compiler->PassArena()) VertexAssemblerGen2(compiler, scNewCompilerVertexAsmHost(compiler, target));
}
