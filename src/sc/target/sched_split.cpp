// Operation splitting while scheduling: an eight-source dot product that does not fit the group
// being filled gives one of its products to a multiply (or multiply-add) the model places in a free
// channel; the dot product reads that piece through a product of its own (piece times 1.0) and
// issues later. Each split leaves one product fewer: at the last step the dot product becomes a
// multiply-add of its remaining pair and the piece.
#include <initializer_list>

#include "sc/core/block.h"
#include "sc/core/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_context.h"
#include "sc/core/ir_inst.h"
#include "sc/core/vreg.h"
#include "sc/target/sched_model.h"
#include "sc/target/scheduler.h"

namespace {

constexpr uint32_t kFloatOne = 0x3F800000;

uint32_t OnlyByte(int32_t c, uint32_t select) { return (0x04040404u & ~(0xFFu << (8 * c))) | (select << (8 * c)); }

// The predecessor edges of the node that read operand i.
template <class F>
void ForEachOperandEdge(SchedNode* node, int32_t i, F f) {
    for (uint32_t k = 0; node->predecessors && k < node->predecessors->Count();) {
        SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(k);
        const uint32_t before = node->predecessors->Count();
        if (e->kind == SCHED_EDGE_DATA && e->operand == i) f(e);
        if (node->predecessors->Count() == before) ++k;
    }
}

}  // namespace

SchedNode* Scheduler::SplitNode(SchedNode* node, int32_t splitClass) {
    IRInst* dot = node->instruction;
    const int32_t op = dot->Opcode();
    if (op != OP_DOT4_8S && op != OP_DOT4IEEE_8S) return nullptr;
    if (!ConstantsFit(dot, false)) return nullptr;
    int32_t p = 0, q = 0;
    IRInst* piece = model->MakeSplitPiece(node, &p, &q);
    if (!piece) return nullptr;
    ++splitCount;
    const int32_t k = splitClass;
    SchedNode* pieceNode = NewNode(piece, node, node->earliestCycle);
    piece->visitMark = pieceNode->arrayIndex;
    if (dot->TestFlag(5)) piece->ClearFlag(5);
    // Edges of the pair the piece takes (and of its addend) now end at the piece.
    auto moveEdges = [&](int32_t from, int32_t to) {
        ForEachOperandEdge(node, from, [&](SchedEdge* e) {
            node->predecessors->RemoveValue(reinterpret_cast<GrowArray::Word>(e));
            e->to = pieceNode;
            e->operand = to;
            if (!pieceNode->predecessors) pieceNode->predecessors = new (scIRContext(compiler)->IrPassArena()) GrowArray(scIRContext(compiler)->IrPassArena(), 2);
            pieceNode->predecessors->Push(reinterpret_cast<GrowArray::Word>(e));
        });
    };
    auto dropEdges = [&](int32_t i) {
        ForEachOperandEdge(node, i, [&](SchedEdge* e) {
            for (int32_t c = 0; c < 4; ++c) e->from->channelReaders[c] -= e->channels[c];
            node->predecessors->RemoveValue(reinterpret_cast<GrowArray::Word>(e));
            e->from->successors->RemoveValue(reinterpret_cast<GrowArray::Word>(e));
        });
    };
    moveEdges(2 * p + 1, 1);
    moveEdges(2 * p + 2, 2);
    const bool addend = piece->srcCount >= 3;
    if (addend) moveEdges(2 * k + 3, 3);
    // The dot product drops its reads of the moved pair.
    for (int32_t i : {2 * p + 1, 2 * p + 2}) scRepointSource(dot, i, nullptr, cfg, compiler);
    if (addend) scRepointSource(dot, 2 * k + 3, nullptr, cfg, compiler);
    if (addend && 2 * k + 3 == 7) {
        dropEdges(8);
        scRepointSource(dot, 8, nullptr, cfg, compiler);
        for (int32_t i : {7, 8}) {
            // The swizzle first: the literal load then holds the channel it reads.
            dot->SetSwizzle(i, OnlyByte(3, 3));
            dot->SetSourceFloatLiteral(cfg, i, 0, 0, 0, 0);
            dot->Operand(i).modifiers = 0;
        }
    }
    // The pair in slot k moves to slot p, reading through byte p.
    if (p != k) {
        for (int32_t half = 1; half <= 2; ++half) {
            const int32_t from = 2 * k + half, to = 2 * p + half;
            IROperand moved = dot->Operand(from);
            moved.select = OnlyByte(p, dot->SwizzleByte(from, k));
            IRInst* def = moved.def;
            moved.def = nullptr;
            scRepointSource(dot, from, nullptr, cfg, compiler);
            dot->SetOperand(to, moved, compiler);
            scRepointSource(dot, to, def, cfg, compiler);
            ForEachOperandEdge(node, from, [&](SchedEdge* e) { e->operand = to; });
        }
    }
    // Slot k: the piece times 1.0.
    IROperand read{};
    read.number = piece->ops[0].number;
    read.kind = RK_R;
    read.select = OnlyByte(k, static_cast<uint32_t>(q));
    dot->SetOperand(2 * k + 1, read, compiler);
    scRepointSource(dot, 2 * k + 1, piece, cfg, compiler);
    dropEdges(2 * k + 2);
    scRepointSource(dot, 2 * k + 2, nullptr, cfg, compiler);
    dot->SetSwizzle(2 * k + 2, OnlyByte(k, static_cast<uint32_t>(k)));
    dot->SetSourceFloatLiteral(cfg, 2 * k + 2, kFloatOne, kFloatOne, kFloatOne, kFloatOne);
    dot->Operand(2 * k + 2).modifiers = 0;
    uint8_t one[4] = {};
    one[q] = 1;
    SchedEdge* e = AddDataEdge(pieceNode, node, 2 * k + 1, 0, one);
    if (node->earliestCycle < cycle + e->latency) node->earliestCycle = cycle + e->latency;
    if (k == 1) {
        // The last step: a multiply-add of the remaining pair (slot 0) and the piece.
        model->UncountInstruction(node);
        // A partial write keeps its previous value, after the three sources.
        const bool hasPrevious = dot->TestFlag(IRF_PREVIOUS_VALUE);
        PreviousValue previous{};
        if (hasPrevious) dot->GetPreviousValue(&previous);
        for (int32_t i = 4; i <= dot->srcCount; ++i) {
            dropEdges(i);
            scRepointSource(dot, i, nullptr, cfg, compiler);
        }
        const uint32_t s1 = dot->SwizzleByte(1, 0), s2 = dot->SwizzleByte(2, 0);
        dot->srcCount = 3;
        dot->SetDescriptor(op == OP_DOT4IEEE_8S ? OP_MULADD_IEEE : OP_MULADD_V, compiler);
        dot->srcCount = 3;
        dot->SetSwizzle(1, s1 * 0x01010101u);
        dot->SetSwizzle(2, s2 * 0x01010101u);
        dot->SetSwizzle(3, static_cast<uint32_t>(q) * 0x01010101u);
        if (hasPrevious) {
            dot->ClearFlag(IRF_PREVIOUS_VALUE);
            dot->SetPreviousValueFrom(previous, true, compiler);
        }
        node->issueClass = model->IssueClass(dot);
        node->eitherHalf = scIRContext(compiler)->IrIsOptionOn(48) && model->CanUseOtherForm(node);
        model->CountInstruction(node);
    }
    return pieceNode;
}
