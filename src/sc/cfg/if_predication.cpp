// Predication of if diamonds: the compare writes the predicate register, and the header's, both
// sides' and the footer's instructions stand in one plain block that takes the region's place, the
// sides' instructions predicated on it (then: condition 2, else: 3).
//
// Needs a diamond on an IR_CMP2 whose blocks carry no mark against predication; keeps the graph
// structured (the new block sits where the header was, between the region's neighbours).
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"

namespace {

constexpr uint32_t BLK_NO_PREDICATION = 0x10;
constexpr uint32_t BLK_KEEP_REGION = 0x400;
constexpr uint32_t IRF_FIRST_OF_BLOCK = 10;  // 0x400: marks the block's first emitted instruction
// 0x10000: the compare reads a predicate value; such an instruction never takes the first mark.
constexpr uint32_t IRF_PREDICATE_VALUE = 16;

bool RefusesPredication(const Block* b) {
    return b->keptByteA || b->keptByteB || (b->flags & BLK_NO_PREDICATION);
}

// Moves every instruction of from to the end of to; returns the first one moved that may take the
// first-of-block mark (null when none).
IRInst* MoveAll(Block* from, Block* to, IRInst* predicate, uint32_t swizzle, int32_t condition,
                Compiler* compiler) {
    IRInst* markable = nullptr;
    while (IRInst* i = from->FirstInst()) {
        if (i == from->exitMarker) break;
        i->Unlink();
        to->Append(i);
        if (predicate && !(i->Kind() >= OPK_MIX && i->Kind() <= OPK_PRESUB_BINARY)) {
            const int32_t at = i->AppendSource(predicate, compiler);
            if (at > 0) {
                i->SetSwizzle(at, swizzle);
                predicate->AddUse(scIRContext(compiler)->IrCurrentCFG()->useEpoch);
            }
            i->SetPredicate(condition);
        }
        if (!markable && !i->TestFlag(IRF_PREDICATE_VALUE)) markable = i;
    }
    return markable;
}

int32_t FirstWrittenChannel(uint32_t mask) {
    for (int32_t c = 0; c < 4; ++c) {
        if (scByte(mask, static_cast<uint32_t>(c)) != 1) return c;
    }
    return 0;
}

}  // namespace

Block* CFG::IfConvertDiamond(IfHeaderBlock* h) {
    if (predicationCount >= predicationLimit || (h->flags & BLK_KEEP_REGION)) return h;
    IRInst* c = h->condition;
    if (!c || c->Opcode() != OP_IR_CMP2 || !h->IsDiamond()) return h;
    Block* t = h->thenSide;
    Block* e = h->elseSide;
    Block* f = h->footer;
    const Block* parts[] = {h, t, e, f};
    for (const Block* b : parts) {
        if (RefusesPredication(b)) return h;
    }
    IRInst* v = c->SourceDef(1);
    if (v && v->TestFlag(IRF_PREDICATED)) {
        const IRInst* before = v->PrevInst();
        if (before && before->TestFlag(IRF_JOINED) && (before->Kind() == OPK_EXPORT || before->TestFlag(IRF_FIXED_DEST)))
            return h;
    }

    // R takes the region's place in the graph and in the list.
    Block* r = scNewBlock<Block>(compiler);
    InsertBlockBefore(h, r);
    r->regionDepth = h->regionDepth;
    r->idom = h->idom;
    for (int32_t k = 0, n = h->PredecessorCount(); k < n; ++k) {
        Block* p = h->Predecessor(k);
        p->ReplaceSuccessorEntry(h, r);
        r->predecessors->Push(reinterpret_cast<uintptr_t>(p));
    }
    for (int32_t k = 0, n = f->SuccessorCount(); k < n; ++k) {
        Block* s = f->Successor(k);
        s->ReplacePredecessorEntry(f, r);
        if (s->idom == f) s->idom = r;
        r->successors->Push(reinterpret_cast<uintptr_t>(s));
    }
    InvalidateBlockOrders();
    ++predicationCount;

    // The predicate: a value that is already one is narrowed to its channel and read replicated;
    // otherwise the compare itself writes the predicate register.
    IRInst* predicate = c;
    uint32_t swizzle = SC_SWIZZLE_IDENTITY;
    if (v && v->TestFlag(IRF_PREDICATED)) {
        v->ClearFlag(IRF_PREDICATED);
        c->SetFlag(IRF_PREDICATE_VALUE);
        const int32_t ch = FirstWrittenChannel(v->Operand(0).select);
        v->Operand(0).select = scWithByte(SC_MASK_NONE, static_cast<uint32_t>(ch), 0);
        swizzle = 0x01010101u * static_cast<uint32_t>(ch);
        if (v->HasOneUse(useEpoch)) v->SetOperandRegNumber(0, 0, RK_PRED);
        predicate = v;
    } else {
        c->SetOperandRegNumber(0, 0, RK_PRED);
        c->Operand(0).select = SC_MASK_ALL;
        if (h->flags & BLK_EMIT_FLAG) c->SetFlag(IRF_FIRST_OF_BLOCK);
    }
    predicate->SetFlag(IRF_MARKED_EXTRA);

    // The header's instructions, the compare last; the sides predicated; then the footer.
    c->Unlink();
    MoveAll(h, r, nullptr, 0, 0, compiler);
    r->Append(c);
    h->condition = nullptr;
    IRInst* first = MoveAll(t, r, predicate, swizzle, 2, compiler);
    IRInst* firstElse = MoveAll(e, r, predicate, swizzle, 3, compiler);
    if (!first) first = firstElse;
    if (first && ((t->flags | h->flags) & BLK_EMIT_FLAG)) first->SetFlag(IRF_FIRST_OF_BLOCK);
    IRInst* firstAfter = MoveAll(f, r, nullptr, 0, 0, compiler);
    // The straight chain after the footer joins R too. A block that other paths also reach keeps
    // its code: moved into R it would no longer run on those paths.
    for (Block* at = r; at->SuccessorCount() == 1;) {
        Block* next = at->Successor(0);
        if (!(next->IsSimple() || next->IsExit()) || next->PredecessorCount() != 1 || next == r) break;
        IRInst* moved = MoveAll(next, r, nullptr, 0, 0, compiler);
        if (!firstAfter) firstAfter = moved;
        at = next;
    }
    if (f->flags & BLK_EMIT_FLAG) {
        if (firstAfter) firstAfter->SetFlag(IRF_FIRST_OF_BLOCK);
        for (int32_t k = 0, n = r->SuccessorCount(); k < n; ++k) r->Successor(k)->flags |= BLK_EMIT_FLAG;
    }
    h->Remove();
    t->Remove();
    e->Remove();
    f->Remove();
    return r;
}
