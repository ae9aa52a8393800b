// PixelAssemblerGen2's flow control for ifs: a static if is a jump on a boolean register (taken
// when false, or inverted), patched by its footer; a dynamic if is an ALU record that compares a
// difference of the condition's sources with 0 and sets the predicate, a jump on the predicate, an
// optional else jump and a record that pops the predicate. With option 90 the pops of ifs that
// end together become one record. Jump addresses count records from the first instruction record.
#include <cassert>
#include <cstring>

#include "sc/emit/assembler_driver.h"
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/compare_kind.h"
#include "sc/compiler.h"
#include "sc/support/grow_array.h"
#include "sc/emit/emission_support.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/emit/pixel_assembler.h"
#include "sc/ir/ir_opcodes.h"

namespace {

// These values go into a record's FlowCondition. A loop exit under a predicate takes 240 instead
// of the 15 that an if's jump uses, so the two are not interchangeable.
constexpr uint32_t kCondStaticFalse = 0x55, kCondStaticTrue = 0xAA, kCondAlways = 0xFF, kCondPredicate = 15;
constexpr uint32_t kFlagSetsPredicate = 25;  // 0x2000000
constexpr uint32_t kFlagNoHint = 12;         // 0x1000
constexpr uint32_t kOptionHint = 73;
constexpr uint32_t kOptionMergePops = 90;
constexpr uint32_t kDriverMergedPops = 6;   // the seventh driver counter
constexpr uint32_t kCondPredicatedExit = 240;
// Opcode 0 is shared by if jumps, else jumps, pops, calls and returns; their other fields tell
// them apart. The loop opcodes come in pairs, a plain form and a REP form, picked by the header's
// repFlag.
enum FlowOpcode : uint32_t {
    FLOW_JUMP = 0, FLOW_LOOP_START = 1, FLOW_LOOP_END = 2, FLOW_REP_START = 3, FLOW_REP_END = 4,
    FLOW_BREAK = 5, FLOW_BREAK_REP = 6, FLOW_CONTINUE = 7,
};

// An else side without instructions still counts as non-empty when it leads anywhere but straight
// to the footer. The header's jump fields and VisitElse both depend on this answer, so they must
// share this one test.
bool ElseSideNotEmpty(const IfHeaderBlock* h) {
    const Block* e = h->elseSide;
    if (!e || e == h->footer) return false;
    return e->HasInstructions() || e->SuccessorCount() != 1 || e->Successor(0) != h->footer;
}

bool IsLoopExitRecord(const uint8_t* r) {
    const uint32_t op = scPixelGet(r, PixelField::FlowOpcode);
    return scPixelGet(r, PixelField::Kind) == PRK_FLOW && (op == FLOW_BREAK || op == FLOW_BREAK_REP || op == FLOW_CONTINUE);
}

// FlowByte16 is what separates a pop from a dynamic else jump, which also has opcode 0 and
// condition 0 but doesn't set that field. A change to the fields VisitIfFooter writes must be
// matched here, or pops stop merging.
bool IsPopRecord(const uint8_t* r) {
    return scPixelGet(r, PixelField::Kind) == PRK_FLOW && scPixelGet(r, PixelField::FlowOpcode) == 0 &&
           scPixelGet(r, PixelField::FlowCondition) == 0 && scPixelGet(r, PixelField::FlowByte16) == 1;
}

}  // namespace

// Sets up the current record without advancing the stream. The caller fills in the fields and then
// calls NextRecord; until then a second call returns the same record.
uint8_t* PixelAssemblerGen2::FlowRecord() {
    uint8_t* r = stream_.Current();
    scPixelSet(r, PixelField::Kind, PRK_FLOW);
    return r;
}

// Turns a stream index into a jump address. With LastInput() at 3, the first instruction record is
// index 4 and gets position 0, and index 11 gets 7.
int32_t PixelAssemblerGen2::Position(uint32_t index) const {
    return static_cast<int32_t>(index) - static_cast<int32_t>(stream_.LastInput()) - 1;
}

// The stack holds stream indices of jumps whose target is still unknown. Static and dynamic ifs
// share it, so headers, else sides and footers must be visited in properly nested order.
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

// Returns the index of the jump it wrote, which the caller must push so that the footer can fill
// in FlowAddress.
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
    // Kind 1 is "not equal" in VisitGuardedJump's switch, and it gives the plain jump on false;
    // the other kinds give the inverted jump.
    const bool invert = scCompareKind(condition) != 1;
    const auto jump = static_cast<uint32_t>(EmitIfJump(invert, scAssignedRegister(condition->SourceDef(1)), 0));
    // If the list wrote no record, the jump is the block's first one and has to carry the mark.
    // Otherwise the flag was already handed to AssembleList.
    if ((block->flags & BLK_EMIT_FLAG) && jump == before) scPixelSet(scPixelRecord(block_, jump), PixelField::FlowMark, 1);
    PushIf(jump);
    return true;
}

// Writes no record of its own: the open jump, from the header or from the else side, is pointed at
// whatever record comes next.
bool PixelAssemblerGen2::VisitIfFooterS() {
    const uint32_t jump = PopIf();
    const int32_t here = Position(stream_.CurrentIndex());
    scPixelSet(scPixelRecord(block_, jump), PixelField::FlowAddress, static_cast<uint32_t>(here));
    staticFooterPosition_ = here;
    return true;
}

// Emits an add of the two sources, one of them negated, whose last record sets the predicate. Both
// callers have assembled the block's list before this, so the appended add reaches the stream
// through AssembleGroup here.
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
        // The modifiers must be in place before the sign is flipped below, since this assignment
        // would overwrite the flip.
        add->Operand(i).modifiers = phi ? 0 : (c->Operand(i).modifiers & (MOD_NEG | MOD_ABS));
    }
    // The difference is compared with 0: the source negated and the mode by the comparison.
    struct Form {
        int32_t negated;
        uint32_t mode;
    };
    // Indexed by comparison kind as {source to negate, mode}. For kind 2, a > b, source 1 is
    // negated and the mode is 1: with a = 5 and b = 3 the sum is -5 + 3 = -2, below 0, so it
    // holds. Kind 4, a < b, uses the same mode on a - b. Kinds 3 and 5 share mode 2, at least 0,
    // in the same way.
    static const Form kForms[] = {{2, 0}, {2, 3}, {1, 1}, {2, 2}, {2, 1}, {1, 2}};
    const Form f = k >= 0 && k <= 5 ? kForms[k] : Form{0, 2};
    // The sign is toggled, not set: a source 2 that is already negated becomes positive, because a
    // - (-b) is a + b.
    if (f.negated) add->SetSourceNeg(f.negated, !add->SourceNeg(f.negated));
    block->Append(add);
    IRInst* last = nullptr;
    if (!AssembleGroup(add, &last)) return;
    // The group may take several records; the predicate fields belong on the last one written. The
    // colour masks are cleared because the sum itself is not wanted, just its comparison with 0.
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
    // The comparison must leave the list before the list is assembled, or it would be emitted as
    // an ordinary instruction as well. It is still read afterwards, for its sources and its hint
    // flag.
    c->RemoveFromList();
    header->condition = nullptr;
    const uint32_t before = stream_.CurrentIndex();
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    const bool mark = (block->flags & BLK_EMIT_FLAG) && stream_.CurrentIndex() == before;
    if (c->SourceDef(1)->TestFlag(kFlagSetsPredicate)) {
        // The value already set the predicate: nothing is compared.
        if (mark) {
            // The mark needs an ALU record to sit on. The list wrote nothing here, so the record
            // before is from earlier code; if there is none, or it is not an ALU record, a fresh
            // one is started to carry the mark.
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
    // Tells the jump whether an else side follows. VisitElse repeats the same test, so the else
    // side must not change between the two visits.
    if (ElseSideNotEmpty(header)) scPixelSet(r, PixelField::FlowByte21, 2);
    scPixelSet(r, PixelField::FlowOnPredicate, 1);
    if (ShaderOption(kOptionHint) && !c->TestFlag(kFlagNoHint)) scPixelSet(r, PixelField::FlowHint, 1);
    stream_.NextRecord();
    PushIf(stream_.CurrentIndex() - 1);
    // Counts dynamic ifs alone, since static ones push nothing that needs popping. jumpAtDepth_ is
    // indexed by this depth from 1, which is why reaching kMaxIfDepth already fails.
    ++dynamicDepth_;
    if (dynamicDepth_ >= kMaxIfDepth) Fail(SC_ERR_EMIT_LIMITS);
    return true;
}

bool PixelAssemblerGen2::VisitElse(Block* ifHeader, IRInstList*, Compiler*) {
    auto* h = static_cast<IfHeaderBlock*>(ifHeader);
    // With an empty else side the header's jump stays on the stack and the footer patches it
    // directly.
    if (!ElseSideNotEmpty(h)) return true;
    const uint32_t index = stream_.CurrentIndex();
    uint8_t* r = FlowRecord();
    scPixelSet(r, PixelField::FlowOpcode, 0);
    if (h->IsSVariant()) {
        scPixelSet(r, PixelField::FlowCondition, kCondAlways);
        // A static footer writes no record, so its flag is put on this jump.
        if (h->footer && (h->footer->flags & BLK_EMIT_FLAG)) scPixelSet(r, PixelField::FlowMark, 1);
    } else {
        scPixelSet(r, PixelField::FlowCondition, 0);
        scPixelSet(r, PixelField::FlowByte21, 1);
        scPixelSet(r, PixelField::FlowNesting, 1);
        // Read back later: VisitIfFooter gives such a jump one more level to pop when pops merge,
        // and VisitLoopFooter refuses to merge a pop behind it.
        scPixelSet(r, PixelField::FlowElse, 1);
    }
    // The open jump lands after this one, which takes its place on the stack.
    const uint32_t jump = PopIf();
    // The false path has to skip the else jump. With LastInput() at 3 and the else jump at index
    // 10, the header's jump gets address 11 - 3 - 1 = 7, the first record of the else side.
    scPixelSet(scPixelRecord(block_, jump), PixelField::FlowAddress, static_cast<uint32_t>(Position(index + 1)));
    stream_.NextRecord();
    PushIf(stream_.CurrentIndex() - 1);
    return true;
}

// Closes a dynamic if in one of three ways: with a new pop record, by replacing the inner if's pop
// with one that pops a level more, or by letting a loop exit just before it do the popping. The
// footer's own instructions follow in each case.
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
        // The run of merged footers is broken, so jumps kept for deeper levels no longer belong to
        // this pop and must not be touched below.
        mergedPops_ = 0;
    }
    const uint32_t at = stream_.CurrentIndex();
    scPixelSet(scPixelRecord(block_, jump), PixelField::FlowAddress, static_cast<uint32_t>(Position(at + 1)));
    // Remembers the last jump closed at this depth, so that an outer footer that merges with this
    // one can still reach it.
    if (dynamicDepth_ > 0 && dynamicDepth_ < kMaxIfDepth) jumpAtDepth_[dynamicDepth_] = jump;
    // The jumps of the deeper ifs whose pops were merged pop the levels between them and this one.
    for (int32_t k = 1; k <= mergedPops_ && dynamicDepth_ + k < kMaxIfDepth; ++k) {
        uint8_t* j = scPixelRecord(block_, jumpAtDepth_[dynamicDepth_ + k]);
        const uint32_t levels = static_cast<uint32_t>(k) + (scPixelGet(j, PixelField::FlowElse) ? 1u : 0u);
        scPixelSet(j, PixelField::FlowNesting, levels);
        if (levels > 0) scPixelSet(j, PixelField::FlowByte21, 1);
    }
    // Kept from before the decrement, because the loop over the merged jumps below still indexes
    // from this if's own depth.
    const int32_t depth = dynamicDepth_;
    if (dynamicDepth_ > 0) --dynamicDepth_;
    lastClosedJump_ = static_cast<int32_t>(jump);
    // A BREAK or CONTINUE that ends the region and leaves exactly these levels pops them itself:
    // the jumps land on it instead of on a pop record after it.
    uint8_t* exit = at > stream_.LastInput() + 1 ? scPixelRecord(block_, at - 1) : nullptr;
    // A BREAK two ifs deep shows how the counts meet. It has nesting 2, so the inner footer with n
    // = 1 doesn't match and writes a pop. The outer footer takes that pop back, finds the BREAK in
    // front of it with n = 2, and matches.
    if (ShaderOption(kOptionMergePops) && exit && IsLoopExitRecord(exit) && scPixelGet(exit, PixelField::FlowNesting) == n) {
        scPixelSet(exit, PixelField::FlowByte20, 1);
        for (uint32_t k = 0; k < n && depth + static_cast<int32_t>(k) < kMaxIfDepth; ++k) {
            uint8_t* j = scPixelRecord(block_, k == 0 ? jump : jumpAtDepth_[depth + static_cast<int32_t>(k)]);
            // The address was one past the pop record. That record is not written now, so one less
            // names the record that follows the exit.
            scPixelSet(j, PixelField::FlowAddress, scPixelGet(j, PixelField::FlowAddress) - 1);
        }
        if (driver_) ++driver_->statistics[kDriverMergedPops];
        if (block->flags & BLK_EMIT_FLAG) scPixelSet(exit, PixelField::FlowMark, 1);
        return AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    }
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

// Start records and the exits of open loops share this stack, so the limit bounds their sum and
// not just the nesting of loops. VisitLoopFooter unwinds it down to the start record.
void PixelAssemblerGen2::PushLoop(uint32_t index) {
    if (loopTop_ >= kMaxIfDepth) {
        Fail(SC_ERR_EMIT_LIMITS);
        return;
    }
    loopStack_[loopTop_++] = index;
}

bool PixelAssemblerGen2::VisitLoopHeader(Block* block, IRInstList* list, Compiler*) {
    auto* l = static_cast<LoopHeaderBlock*>(block);
    const uint32_t before = stream_.CurrentIndex();
    // The header's instructions come before the start record, so they run once and are not part of
    // the repeated body.
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    if (loops_ >= kMaxIfDepth) return Unencodable();
    // The number of dynamic ifs open outside the loop. An exit subtracts it, so that it pops the
    // ifs opened inside the loop and leaves the outer ones alone.
    loopDepth_[loops_] = dynamicDepth_;
    loopRep_[loops_] = l->repFlag != 0;
    ++loops_;
    const uint32_t index = stream_.CurrentIndex();
    uint8_t* r = FlowRecord();
    scPixelSet(r, PixelField::FlowOpcode, l->repFlag ? FLOW_REP_START : FLOW_LOOP_START);
    scPixelSet(r, PixelField::FlowCondition, 0);
    scPixelSet(r, PixelField::FlowCounter, static_cast<uint32_t>(l->LoopCounterNumber()));
    if ((block->flags & BLK_EMIT_FLAG) && index == before) scPixelSet(r, PixelField::FlowMark, 1);
    if (ShaderOption(kOptionHint) && l->loopInst && !l->loopInst->TestFlag(kFlagNoHint))
        scPixelSet(r, PixelField::FlowHint, 1);
    stream_.NextRecord();
    const uint32_t start = stream_.CurrentIndex() - 1;
    // Until the footer patches it, the start record holds its own index.
    scPixelSet(scPixelRecord(block_, start), PixelField::FlowAddress, start);
    PushLoop(start);
    return true;
}

// Writes a BREAK or CONTINUE for the innermost loop and queues it for the footer to patch. The
// condition is used for the hint alone; with predicated set, the predicate must already have been
// set by an earlier record.
void PixelAssemblerGen2::EmitLoopExit(bool isContinue, bool predicated, const IRInst* condition, bool mark) {
    if (loops_ == 0) {
        Unencodable();
        return;
    }
    // In a loop opened at depth 1, an exit at depth 3 has nesting 2.
    const uint32_t nesting = static_cast<uint32_t>(dynamicDepth_ - loopDepth_[loops_ - 1]);
    uint8_t* r = FlowRecord();
    scPixelSet(r, PixelField::FlowOpcode,
               isContinue ? FLOW_CONTINUE : loopRep_[loops_ - 1] ? FLOW_BREAK_REP : FLOW_BREAK);
    scPixelSet(r, PixelField::FlowCondition, predicated ? kCondPredicatedExit : kCondAlways);
    scPixelSet(r, PixelField::FlowNesting, nesting);
    if (nesting > 0) scPixelSet(r, PixelField::FlowByte21, 1);
    if (predicated) {
        scPixelSet(r, PixelField::FlowOnPredicate, 1);
        if (ShaderOption(kOptionHint) && condition && !condition->TestFlag(kFlagNoHint))
            scPixelSet(r, PixelField::FlowHint, 1);
    }
    if (mark) scPixelSet(r, PixelField::FlowMark, 1);
    stream_.NextRecord();
    const uint32_t index = stream_.CurrentIndex() - 1;
    // A placeholder: the loop footer overwrites it once the position of the loop end is known.
    scPixelSet(scPixelRecord(block_, index), PixelField::FlowAddress, index);
    PushLoop(index);
}

bool PixelAssemblerGen2::VisitBreak(Block* block, IRInstList* list, Compiler*) {
    const uint32_t before = stream_.CurrentIndex();
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    EmitLoopExit(false, false, nullptr, (block->flags & BLK_EMIT_FLAG) && stream_.CurrentIndex() == before);
    return true;
}

bool PixelAssemblerGen2::VisitContinue(Block* block, IRInstList* list, Compiler*) {
    const uint32_t before = stream_.CurrentIndex();
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    // The footer's work runs before the jump back.
    auto* loop = static_cast<LoopHeaderBlock*>(static_cast<ContinueBlock*>(block)->loopBlockA);
    // A CONTINUE jumps to the loop end record, which comes after the footer's instructions, so
    // they are copied here or this path would skip them.
    if (loop && loop->loopFooter) AssembleList(&loop->loopFooter->insts, false);
    EmitLoopExit(true, false, nullptr, (block->flags & BLK_EMIT_FLAG) && stream_.CurrentIndex() == before);
    return true;
}

// Handles an if that merely guards a BREAK or CONTINUE: a comparison and a predicated exit replace
// the if's jump, exit and pop. Nothing is pushed on the if stack and dynamicDepth_ stays as it is,
// so the exit's nesting doesn't count this if. When *isContinue is set, the block after the then
// side must be a ContinueBlock, since it is cast to one.
bool PixelAssemblerGen2::VisitGuardedJump(Block* ifHeader, IRInstList* list, bool* isContinue, AssemblerDriver*,
                                          Compiler*) {
    auto* h = static_cast<IfHeaderBlock*>(ifHeader);
    Block* jump = h->thenSide ? h->thenSide->Successor(0) : nullptr;
    IRInst* c = h->condition;
    if (!jump || !c || c->Opcode() != OP_IR_CMP2 || !c->SourceDef(1) || !c->SourceDef(2)) {
        Unencodable();
        return true;
    }
    c->RemoveFromList();
    h->condition = nullptr;
    const uint32_t before = stream_.CurrentIndex();
    bool flagged = (h->flags & BLK_EMIT_FLAG) || (jump->flags & BLK_EMIT_FLAG);
    AssembleList(list, (h->flags & BLK_EMIT_FLAG) != 0);
    // These instructions are emitted ahead of the exit, so they run whether or not it is taken.
    AssembleList(&jump->insts, (jump->flags & BLK_EMIT_FLAG) != 0);
    if (*isContinue) {
        auto* loop = static_cast<LoopHeaderBlock*>(static_cast<ContinueBlock*>(jump)->loopBlockA);
        if (loop && loop->loopFooter) {
            flagged = flagged || (loop->loopFooter->flags & BLK_EMIT_FLAG);
            AssembleList(&loop->loopFooter->insts, (loop->loopFooter->flags & BLK_EMIT_FLAG) != 0);
        }
    }
    const bool mark = flagged && stream_.CurrentIndex() == before;
    // Two literals: the comparison is decided now.
    uint32_t ta = 0, a = 0, tb = 0, b = 0;
    const uint32_t mask = c->Operand(0).select;
    // Both sources must be float literals under the mask; otherwise the comparison is left to run
    // time. For 1.0 and 2.0 with kind 4 the exit becomes unconditional, and with kind 2 no exit is
    // written. If either is a NaN, kind 1 alone takes the exit.
    if (c->SourceScalarLiteral(1, mask, &ta, &a) && c->SourceScalarLiteral(2, mask, &tb, &b) && ta == SC_LIT_FLOAT &&
        tb == SC_LIT_FLOAT) {
        float x, y;
        std::memcpy(&x, &a, 4);
        std::memcpy(&y, &b, 4);
        bool taken;
        switch (scCompareKind(c)) {
        case 0: taken = x == y; break;
        case 1: taken = x != y; break;
        case 2: taken = x > y; break;
        case 3: taken = x >= y; break;
        case 4: taken = x < y; break;
        case 5: taken = x <= y; break;
        default: taken = false; break;
        }
        if (taken) EmitLoopExit(*isContinue, false, nullptr, mark);
        return true;
    }
    EmitCompare(c, h, mark);
    // The mark went on the comparison, which comes first, so the exit doesn't get it.
    EmitLoopExit(*isContinue, true, c, false);
    return true;
}

bool PixelAssemblerGen2::VisitLoopFooter(Block* block, IRInstList* list, Compiler*) {
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    // The loop end takes over a one-level pop just before it, unless the if it closes had an else
    // side or a CONTINUE of the loop pops nothing (it would then skip the pop the loop end does).
    bool merged = false;
    if (ShaderOption(kOptionMergePops) && stream_.CurrentIndex() > stream_.LastInput() + 1 && lastClosedJump_ >= 0) {
        const uint8_t* pop = scPixelRecord(block_, stream_.CurrentIndex() - 1);
        merged = IsPopRecord(pop) && scPixelGet(pop, PixelField::FlowNesting) == 1 &&
                 scPixelGet(scPixelRecord(block_, static_cast<uint32_t>(lastClosedJump_)), PixelField::FlowElse) == 0;
        // Looks at the exits of this loop and stops at its start record. Inner loops have already
        // removed theirs.
        for (int32_t k = loopTop_ - 1; merged && k >= 0; --k) {
            const uint8_t* e = scPixelRecord(block_, loopStack_[k]);
            const uint32_t op = scPixelGet(e, PixelField::FlowOpcode);
            if (op == FLOW_LOOP_START || op == FLOW_REP_START) break;
            if (op == FLOW_CONTINUE && scPixelGet(e, PixelField::FlowByte21) == 0) merged = false;
        }
        if (merged) {
            stream_.BackTo(stream_.CurrentIndex() - 1);
            if (driver_) ++driver_->statistics[kDriverMergedPops];
        }
    }
    // Must be read after the pop has been taken back, since the loop end then occupies the pop's
    // index.
    const uint32_t index = stream_.CurrentIndex();
    // With LastInput() at 3 and the loop end at index 20, this is 17. BREAKs get 17, and CONTINUEs
    // get 16, the loop end itself.
    const uint32_t after = index - stream_.LastInput();  // the position after the loop-end record
    // Exits jump past the loop end, continues to it; the start record then learns the same.
    uint32_t start = 0;
    bool found = false;
    while (loopTop_ > 0 && !found) {
        const uint32_t e = loopStack_[--loopTop_];
        uint8_t* r = scPixelRecord(block_, e);
        const uint32_t op = scPixelGet(r, PixelField::FlowOpcode);
        if (op == FLOW_LOOP_START || op == FLOW_REP_START) {
            start = e;
            found = true;
        } else {
            scPixelSet(r, PixelField::FlowAddress, op == FLOW_CONTINUE ? after - 1 : after);
            if (merged && op == FLOW_CONTINUE) {
                // The loop end now pops one level, so a CONTINUE that lands on it pops one fewer.
                // The scan above has ruled out CONTINUEs that pop nothing, so this doesn't go
                // below 0. BREAKs pass the loop end and keep their full count.
                const uint32_t nesting = scPixelGet(r, PixelField::FlowNesting) - 1;
                scPixelSet(r, PixelField::FlowNesting, nesting);
                if (nesting == 0) scPixelSet(r, PixelField::FlowByte21, 0);
            }
        }
    }
    if (!found || loops_ == 0) return Unencodable();
    const bool rep = loopRep_[--loops_];
    uint8_t* s = scPixelRecord(block_, start);
    const uint32_t counter = scPixelGet(s, PixelField::FlowCounter);
    scPixelSet(s, PixelField::FlowAddress, after);
    uint8_t* r = FlowRecord();
    scPixelSet(r, PixelField::FlowOpcode, rep ? FLOW_REP_END : FLOW_LOOP_END);
    scPixelSet(r, PixelField::FlowCondition, kCondAlways);
    scPixelSet(r, PixelField::FlowByte16, 1);
    scPixelSet(r, PixelField::FlowCounter, counter);
    // The jump back goes to the record after the start record: a start at index 10 with
    // LastInput() at 3 gives 7, the position of index 11.
    scPixelSet(r, PixelField::FlowAddress, start - stream_.LastInput());
    if (merged) {
        scPixelSet(r, PixelField::FlowByte20, 1);
        scPixelSet(r, PixelField::FlowByte21, 1);
        scPixelSet(r, PixelField::FlowNesting, 1);
        uint8_t* j = scPixelRecord(block_, static_cast<uint32_t>(lastClosedJump_));
        scPixelSet(j, PixelField::FlowByte21, 2);
        // The closed if's jump pointed past its pop. One less makes it land on the loop end, which
        // now stands in the pop's place and does the popping.
        scPixelSet(j, PixelField::FlowAddress, scPixelGet(j, PixelField::FlowAddress) - 1);
    }
    if (block->flags & BLK_EMIT_FLAG) scPixelSet(r, PixelField::FlowMark, 1);
    const LoopHeaderBlock* l = static_cast<LoopFooterBlock*>(block)->header;
    if (ShaderOption(kOptionHint) && l && l->loopInst && !l->loopInst->TestFlag(kFlagNoHint))
        scPixelSet(r, PixelField::FlowHint, 1);
    stream_.NextRecord();
    return true;
}

// The target is a position as Position() gives it, not a stream index. A call whose subroutine has
// no position yet passes 0 and is patched later.
void PixelAssemblerGen2::EmitCall(int32_t target) {
    uint8_t* r = FlowRecord();
    scPixelSet(r, PixelField::FlowOpcode, FLOW_JUMP);
    scPixelSet(r, PixelField::FlowCondition, kCondAlways);
    scPixelSet(r, PixelField::FlowByte16, 1);
    scPixelSet(r, PixelField::FlowByte17, 2);
    scPixelSet(r, PixelField::FlowByte21, 2);
    scPixelSet(r, PixelField::FlowAddress, static_cast<uint32_t>(target));
    stream_.NextRecord();
}

void PixelAssemblerGen2::EmitReturn() {
    uint8_t* r = FlowRecord();
    scPixelSet(r, PixelField::FlowOpcode, FLOW_JUMP);
    scPixelSet(r, PixelField::FlowCondition, kCondAlways);
    scPixelSet(r, PixelField::FlowByte17, 1);
    scPixelSet(r, PixelField::FlowByte21, 1);
    scPixelSet(r, PixelField::FlowNesting, 1);
    stream_.NextRecord();
}

// Call and entry can come in either order. A call after its body finds the position in the entry
// table; a call before it is recorded in callBlock_ and callRecord_ for VisitSubrEntry to patch.
bool PixelAssemblerGen2::VisitCallBlock(Block* block, IRInstList* list, Compiler*) {
    const uint32_t before = stream_.CurrentIndex();
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    if (calls_ >= kMaxCalls) {
        Fail(SC_ERR_EMIT_LIMITS);
        return false;
    }
    // The entry's position when its body came first; otherwise the entry patches the call.
    const Block* subroutine = static_cast<CallBlock*>(block)->subroutine;
    int32_t target = 0;
    for (int32_t e = 0; e < entries_; ++e)
        if (entryBlock_[e] == subroutine) target = entryPosition_[e];
    const bool mark = (block->flags & BLK_EMIT_FLAG) && stream_.CurrentIndex() == before;
    EmitCall(target);
    const uint32_t index = stream_.CurrentIndex() - 1;
    if (mark) scPixelSet(scPixelRecord(block_, index), PixelField::FlowMark, 1);
    callBlock_[calls_] = block;
    callRecord_[calls_++] = index;
    return true;
}

bool PixelAssemblerGen2::VisitSubrEntry(Block* block, IRInstList* list, Compiler*) {
    if (entries_ >= kMaxCalls) {
        Fail(SC_ERR_EMIT_LIMITS);
        return false;
    }
    // Taken before the list is assembled, so it names the first record of the body. A call written
    // at index 30 for a body that starts at index 40 gets 36 when LastInput() is 3.
    const int32_t position = Position(stream_.CurrentIndex());
    entryBlock_[entries_] = block;
    entryPosition_[entries_++] = position;
    // Calls written before the body learn where it starts.
    const GrowArray* callers = static_cast<SubrEntryBlock*>(block)->callers;
    for (uint32_t k = 0; callers && k < callers->Count(); ++k) {
        const Block* caller = callers->PtrAt<Block>(k);
        for (int32_t c = 0; c < calls_; ++c)
            if (callBlock_[c] == caller)
                scPixelSet(scPixelRecord(block_, callRecord_[c]), PixelField::FlowAddress, static_cast<uint32_t>(position));
    }
    return AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
}

// The return record follows the block's own instructions, and takes the mark if they wrote no
// record.
bool PixelAssemblerGen2::VisitSubrExit(Block* block, IRInstList* list, Compiler*) {
    const uint32_t before = stream_.CurrentIndex();
    AssembleList(list, (block->flags & BLK_EMIT_FLAG) != 0);
    const bool mark = (block->flags & BLK_EMIT_FLAG) && stream_.CurrentIndex() == before;
    EmitReturn();
    if (mark) scPixelSet(scPixelRecord(block_, stream_.CurrentIndex() - 1), PixelField::FlowMark, 1);
    return true;
}
