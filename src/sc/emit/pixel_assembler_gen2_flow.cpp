// PixelAssemblerGen2's flow control for ifs: a static if is a jump on a boolean register (taken
// when false, or inverted), patched by its footer; a dynamic if is an ALU record that compares a
// difference of the condition's sources with 0 and sets the predicate, a jump on the predicate, an
// optional else jump and a record that pops the predicate. With option 90 the pops of ifs that
// end together become one record. Jump addresses count records from the first instruction record.
#include <cassert>

#include "sc/core/assembler_driver.h"
#include "sc/core/block.h"
#include "sc/core/block_kinds.h"
#include "sc/core/compare_kind.h"
#include "sc/core/compiler.h"
#include "sc/core/emission_support.h"
#include "sc/core/ir_context.h"
#include "sc/core/ir_inst.h"
#include "sc/emit/pixel_assembler.h"
#include "sc/opt/ir_opcodes.h"

namespace {

constexpr uint32_t kCondStaticFalse = 0x55, kCondStaticTrue = 0xAA, kCondAlways = 0xFF, kCondPredicate = 15;
constexpr uint32_t kFlagSetsPredicate = 25;  // 0x2000000
constexpr uint32_t kFlagNoHint = 12;         // 0x1000
constexpr uint32_t kOptionHint = 73;
constexpr uint32_t kOptionMergePops = 90;
constexpr uint32_t kDriverMergedPops = 6;   // the seventh driver counter

bool ElseSideNotEmpty(const IfHeaderBlock* h) {
    const Block* e = h->elseSide;
    if (!e || e == h->footer) return false;
    return e->HasInstructions() || e->SuccessorCount() != 1 || e->Successor(0) != h->footer;
}

bool IsPopRecord(const uint8_t* r) {
    return scPixelGet(r, PixelField::Kind) == PRK_FLOW && scPixelGet(r, PixelField::FlowOpcode) == 0 &&
           scPixelGet(r, PixelField::FlowCondition) == 0 && scPixelGet(r, PixelField::FlowByte16) == 1;
}

}  // namespace

uint8_t* PixelAssemblerGen2::FlowRecord() {
    uint8_t* r = stream_.Current();
    scPixelSet(r, PixelField::Kind, PRK_FLOW);
    return r;
}

int32_t PixelAssemblerGen2::Position(uint32_t index) const {
    return static_cast<int32_t>(index) - static_cast<int32_t>(stream_.LastInput()) - 1;
}

void PixelAssemblerGen2::PushIf(uint32_t index) {
    if (ifTop_ >= kMaxIfDepth) {
        Fail(SC_ERR_EMIT_LIMITS);
        return;
    }
    ifStack_[ifTop_++] = index;
}

uint32_t PixelAssemblerGen2::PopIf() {
    assert(ifTop_ > 0 && "if footer without its jump");
    return ifStack_[--ifTop_];
}

uintptr_t PixelAssemblerGen2::EmitIfJump(bool invert, int32_t conditionReg, int32_t) {
    uint8_t* r = FlowRecord();
    scPixelSet(r, PixelField::FlowOpcode, 0);
    scPixelSet(r, PixelField::FlowCondition, invert ? kCondStaticTrue : kCondStaticFalse);
    scPixelSet(r, PixelField::FlowBoolean, static_cast<uint32_t>(conditionReg));
    stream_.NextRecord();
    return stream_.CurrentIndex() - 1;
}

bool PixelAssemblerGen2::VisitIfHeaderS(Block* block, IRInstList* list, Compiler*) {
    const uint32_t before = stream_.CurrentIndex();
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    const IRInst* condition = static_cast<IfHeaderBlock*>(block)->condition;
    if (!condition) return Unencodable();
    const bool invert = scCompareKind(condition) != 1;
    const auto jump = static_cast<uint32_t>(EmitIfJump(invert, scAssignedRegister(condition->SourceDef(1)), 0));
    if ((block->flags & BLK_EMIT_FLAG) && jump == before) scPixelSet(scPixelRecord(block_, jump), PixelField::FlowMark, 1);
    PushIf(jump);
    return true;
}

bool PixelAssemblerGen2::VisitIfFooterS() {
    const uint32_t jump = PopIf();
    const int32_t here = Position(stream_.CurrentIndex());
    scPixelSet(scPixelRecord(block_, jump), PixelField::FlowAddress, static_cast<uint32_t>(here));
    staticFooterPosition_ = here;
    return true;
}

void PixelAssemblerGen2::EmitCompare(IRInst* c, Block* block, bool mark) {
    const int32_t k = scCompareKind(c);
    IRInst* add = IRInst::New(OP_ADD_V, compiler_);
    add->SetOperandRegNumber(0, 0, RK_R);
    add->Operand(0).select = SC_MASK_X;
    add->destCount = 1;
    const bool phi = c->Opcode() == OP_IR_PHI_NODE;
    for (int32_t i = 1; i <= 2; ++i) {
        add->StoreSourceDef(i, c->SourceDef(i), compiler_);
        add->Operand(i).kind = c->Operand(i).kind;
        add->Operand(i).number = c->Operand(i).number;
        add->SetSwizzle(i, c->Swizzle(i));
        add->Operand(i).modifiers = phi ? 0 : (c->Operand(i).modifiers & (MOD_NEG | MOD_ABS));
    }
    // The difference is compared with 0: the source negated and the mode by the comparison.
    struct Form {
        int32_t negated;
        uint32_t mode;
    };
    static const Form kForms[] = {{2, 0}, {2, 3}, {1, 1}, {2, 2}, {2, 1}, {1, 2}};
    const Form f = k >= 0 && k <= 5 ? kForms[k] : Form{0, 2};
    if (f.negated) add->SetSourceNeg(f.negated, !add->SourceNeg(f.negated));
    block->Append(add);
    IRInst* last = nullptr;
    if (!AssembleGroup(add, &last)) return;
    uint8_t* r = scPixelRecord(block_, stream_.CurrentIndex() - 1);
    scPixelSet(r, PixelField::AluPredWrite, 0);
    scPixelSet(r, PixelField::AluPredCompare, f.mode);
    scPixelSet(r, PixelField::AluColourMask, 0);
    scPixelSet(r, PixelField::AluColourOutMask, 0);
    scPixelSet(r, PixelField::AluWritesPred, 1);
    if (mark) scPixelSet(r, PixelField::AluMark, 1);
}

bool PixelAssemblerGen2::VisitIfHeader(Block* block, IRInstList* list, Compiler*) {
    auto* header = static_cast<IfHeaderBlock*>(block);
    IRInst* c = header->condition;
    if (!c || c->Opcode() != OP_IR_CMP2 || !c->SourceDef(1) || !c->SourceDef(2)) return Unencodable();
    c->RemoveFromList();
    header->condition = nullptr;
    const uint32_t before = stream_.CurrentIndex();
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    const bool mark = (block->flags & BLK_EMIT_FLAG) && stream_.CurrentIndex() == before;
    if (c->SourceDef(1)->TestFlag(kFlagSetsPredicate)) {
        // The value already set the predicate: nothing is compared.
        if (mark) {
            const uint32_t index = stream_.CurrentIndex();
            if (index <= stream_.LastInput() + 1 ||
                scPixelGet(scPixelRecord(block_, index - 1), PixelField::Kind) != PRK_ALU) {
                StartAlu();
                stream_.NextRecord();
            }
            scPixelSet(scPixelRecord(block_, stream_.CurrentIndex() - 1), PixelField::AluMark, 1);
        }
    } else {
        EmitCompare(c, header, mark);
    }
    uint8_t* r = FlowRecord();
    scPixelSet(r, PixelField::FlowOpcode, 0);
    scPixelSet(r, PixelField::FlowCondition, kCondPredicate);
    scPixelSet(r, PixelField::FlowByte20, 2);
    if (ElseSideNotEmpty(header)) scPixelSet(r, PixelField::FlowByte21, 2);
    scPixelSet(r, PixelField::FlowOnPredicate, 1);
    if (ShaderOption(kOptionHint) && !c->TestFlag(kFlagNoHint)) scPixelSet(r, PixelField::FlowHint, 1);
    stream_.NextRecord();
    PushIf(stream_.CurrentIndex() - 1);
    ++dynamicDepth_;
    if (dynamicDepth_ >= kMaxIfDepth) Fail(SC_ERR_EMIT_LIMITS);
    return true;
}

bool PixelAssemblerGen2::VisitElse(Block* ifHeader, IRInstList*, Compiler*) {
    auto* h = static_cast<IfHeaderBlock*>(ifHeader);
    if (!ElseSideNotEmpty(h)) return true;
    const uint32_t index = stream_.CurrentIndex();
    uint8_t* r = FlowRecord();
    scPixelSet(r, PixelField::FlowOpcode, 0);
    if (h->IsSVariant()) {
        scPixelSet(r, PixelField::FlowCondition, kCondAlways);
        if (h->footer && (h->footer->flags & BLK_EMIT_FLAG)) scPixelSet(r, PixelField::FlowMark, 1);
    } else {
        scPixelSet(r, PixelField::FlowCondition, 0);
        scPixelSet(r, PixelField::FlowByte21, 1);
        scPixelSet(r, PixelField::FlowNesting, 1);
        scPixelSet(r, PixelField::FlowElse, 1);
    }
    // The open jump lands after this one, which takes its place on the stack.
    const uint32_t jump = PopIf();
    scPixelSet(scPixelRecord(block_, jump), PixelField::FlowAddress, static_cast<uint32_t>(Position(index + 1)));
    stream_.NextRecord();
    PushIf(stream_.CurrentIndex() - 1);
    return true;
}

bool PixelAssemblerGen2::VisitIfFooter(Block* block, IRInstList* list, Compiler*) {
    const uint32_t jump = PopIf();
    uint32_t n = 1;
    const uint32_t index = stream_.CurrentIndex();
    if (ShaderOption(kOptionMergePops) && index > stream_.LastInput() + 1 &&
        IsPopRecord(scPixelRecord(block_, index - 1))) {
        // The inner if's pop record also pops this level.
        stream_.BackTo(index - 1);
        n = scPixelGet(scPixelRecord(block_, index - 1), PixelField::FlowNesting) + 1;
        ++mergedPops_;
        if (driver_) ++driver_->statistics[kDriverMergedPops];
    } else {
        mergedPops_ = 0;
    }
    const uint32_t at = stream_.CurrentIndex();
    scPixelSet(scPixelRecord(block_, jump), PixelField::FlowAddress, static_cast<uint32_t>(Position(at + 1)));
    if (dynamicDepth_ > 0 && dynamicDepth_ < kMaxIfDepth) jumpAtDepth_[dynamicDepth_] = jump;
    // The jumps of the deeper ifs whose pops were merged pop the levels between them and this one.
    for (int32_t k = 1; k <= mergedPops_ && dynamicDepth_ + k < kMaxIfDepth; ++k) {
        uint8_t* j = scPixelRecord(block_, jumpAtDepth_[dynamicDepth_ + k]);
        const uint32_t levels = static_cast<uint32_t>(k) + (scPixelGet(j, PixelField::FlowElse) ? 1u : 0u);
        scPixelSet(j, PixelField::FlowNesting, levels);
        if (levels > 0) scPixelSet(j, PixelField::FlowByte21, 1);
    }
    if (dynamicDepth_ > 0) --dynamicDepth_;
    uint8_t* r = FlowRecord();
    scPixelSet(r, PixelField::FlowOpcode, 0);
    scPixelSet(r, PixelField::FlowCondition, 0);
    scPixelSet(r, PixelField::FlowByte16, 1);
    scPixelSet(r, PixelField::FlowByte20, 1);
    scPixelSet(r, PixelField::FlowNesting, n);
    if (block->flags & BLK_EMIT_FLAG) scPixelSet(r, PixelField::FlowMark, 1);
    stream_.NextRecord();
    return AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
}
