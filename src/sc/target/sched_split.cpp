// Operation splitting while scheduling: an eight-source dot product that does not fit the group
// being filled gives one of its products to a multiply (or multiply-add) the model places in a free
// channel; the dot product reads that piece through a product of its own (piece times 1.0) and
// issues later. Each split leaves one product fewer: at the last step the dot product becomes a
// multiply-add of its remaining pair and the piece.
//
// Component-wise work hands one channel to a piece instead (MovePieceChannel): the piece writes
// that channel over the instruction's previous value and the instruction writes the rest over the
// piece, so every reader still finds the channel where it looked.
#include <cassert>
#include <initializer_list>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/sched_model.h"
#include "sc/target/scheduler.h"
#include "sc/target/target.h"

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
    const bool eightSource = op == OP_DOT4_8S || op == OP_DOT4IEEE_8S;
    const bool componentWise = scOpIsComponentWise(op, scOpcodeTable(compiler));
    if (!eightSource && !componentWise && op != OP_DOT3_V && op != OP_DOT4_V && op != OP_DOT2ADD_V) return nullptr;
    if (!ConstantsFit(dot, false)) return nullptr;
    int32_t p = 0, q = 0;
    IRInst* piece = model->MakeSplitPiece(node, &p, &q);
    if (!piece) return nullptr;
    ++splitCount;
    const int32_t k = splitClass;
    SchedNode* pieceNode = NewNode(piece, node, node->earliestCycle);
    piece->visitMark = pieceNode->arrayIndex;
    if (componentWise) {
        assert(piece->srcCount == dot->srcCount && "a piece of component-wise work computes one of its channels");
        MovePieceChannel(node, pieceNode, q);
        return pieceNode;
    }
    if (!eightSource) {
        RewriteAroundPiece(node, pieceNode, p, q);
        return pieceNode;
    }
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

void Scheduler::MovePieceChannel(SchedNode* node, SchedNode* pieceNode, int32_t channel) {
    IRInst* inst = node->instruction;
    IRInst* piece = pieceNode->instruction;
    Arena* arena = scIRContext(compiler)->IrPassArena();
    const int32_t j = channel;
    model->UncountInstruction(node);
    const bool hadPrevious = inst->TestFlag(IRF_PREVIOUS_VALUE);
    const uint32_t previousSelect = hadPrevious ? inst->Swizzle(inst->srcCount) : 0;
    ValueGroup* group = assignRegisters ? node->valueGroup : nullptr;
    if (group) group->Remove(inst);
    uint32_t written = 0;  // channels the instruction wrote
    for (int32_t c = 0; c < 4; ++c) written |= inst->WritesChannel(c) ? 1u << c : 0u;

    AddPieceReads(node, pieceNode);
    // The instruction's previous value is the piece's now: its ordering edge moves along.
    for (uint32_t k = 0; hadPrevious && node->predecessors && k < node->predecessors->Count(); ++k) {
        SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(k);
        if (e->kind != SCHED_EDGE_CHANNEL || e->from->instruction != inst->PreviousValueDef()) continue;
        node->predecessors->RemoveAt(k);
        e->to = pieceNode;
        if (!pieceNode->predecessors) pieceNode->predecessors = new (arena) GrowArray(arena, 2);
        pieceNode->predecessors->Push(reinterpret_cast<GrowArray::Word>(e));
        break;
    }
    // The piece keeps of the previous value what neither it nor the instruction writes: the
    // channels the instruction still writes hold nothing the piece must pass on.
    if (hadPrevious) {
        uint32_t select = piece->Swizzle(piece->srcCount);
        for (int32_t c = 0; c < 4; ++c) {
            if (c != j && (written & (1u << c))) select = (select & ~(0xFFu << (8 * c))) | (uint32_t{SC_SELECT_UNUSED} << (8 * c));
        }
        piece->SetSwizzle(piece->srcCount, select);
    }

    // The instruction stops writing the channel and extends the piece instead.
    inst->ops[0].select |= 1u << (8 * j);
    inst->liveChannels &= ~(0xFFu << (8 * j));
    scClearSelectsOfMaskedChannels(inst);
    scExtendPrevious(inst, piece, cfg, compiler);
    uint32_t select = 0;
    for (int32_t c = 0; c < 4; ++c) {
        uint32_t byte = uint32_t{SC_SELECT_UNUSED};
        // Channel j from the piece; a channel neither writes passes on from the old previous value.
        if (c == j || (!(written & (1u << c)) && hadPrevious && scByte(previousSelect, static_cast<uint32_t>(c)) != SC_SELECT_UNUSED))
            byte = static_cast<uint32_t>(c);
        select |= byte << (8 * c);
    }
    inst->SetSwizzle(inst->srcCount, select);

    // Readers of the channel: an edge that carried only it moves to the piece, whose result the
    // reader now reads; one that carried more keeps reading the instruction (which passes the
    // channel on) and waits for the piece through a copy of the edge.
    pieceNode->channelReaders[j] = node->channelReaders[j];
    node->channelReaders[j] = 0;
    if (!pieceNode->successors) pieceNode->successors = new (arena) GrowArray(arena, 2);
    for (uint32_t k = 0; node->successors && k < node->successors->Count();) {
        SchedEdge* e = node->successors->PtrAt<SchedEdge>(k);
        bool others = false;
        for (int32_t c = 0; c < 4; ++c) others |= c != j && e->channels[c];
        if (!e->channels[j]) {
            ++k;
            continue;
        }
        SchedNode* reader = e->to;
        if (!others) {
            node->successors->RemoveAt(k);
            e->from = pieceNode;
            pieceNode->successors->Push(reinterpret_cast<GrowArray::Word>(e));
            IRInst* user = reader->instruction;
            if (e->kind == SCHED_EDGE_DATA && e->subOperand == 0 && e->operand > 0 && user->SourceDef(e->operand) == inst) {
                scRepointSource(user, e->operand, piece, cfg, compiler);
                user->Operand(e->operand).number = piece->ops[0].number;
                user->Operand(e->operand).kind = piece->DestKind();
            }
            continue;
        }
        SchedEdge* copy = AddEdge(pieceNode, reader, e->kind, e->latency);
        copy->operand = e->operand;
        copy->subOperand = e->subOperand;
        copy->fromMemory = e->fromMemory;
        if (e->kind == SCHED_EDGE_DATA) {
            for (int32_t c = 0; c < 4; ++c) copy->channels[c] = c == j ? 1 : 0;
            e->channels[j] = 0;
        } else {
            for (int32_t c = 0; c < 4; ++c) copy->channels[c] = e->channels[c];
        }
        ++reader->pendingPredecessors;
        ++k;
    }
    // The instruction waits for the piece it extends.
    SchedEdge* link = AddEdge(pieceNode, node, SCHED_EDGE_CHANNEL,
                              EdgeLatency(piece, inst, inst->srcCount, SCHED_EDGE_CHANNEL));
    for (int32_t c = 0; c < 4; ++c) link->channels[c] = inst->WritesChannel(c) ? 1 : 0;
    ++node->pendingPredecessors;

    // One register for both: the piece joins the instruction's value group, or the two form one
    // when the instruction extended nothing (a chain the allocator holds stays with it).
    if (assignRegisters && !group && !hadPrevious && CanJoinValueGroup(node)) {
        group = new (arena) ValueGroup();
        if (!scIRContext(compiler)->IrTarget()->AllowsChannelRemap(inst)) group->wholeRegister = true;
    }
    if (group) {
        group->Add(inst);
        group->Add(piece);
        node->valueGroup = pieceNode->valueGroup = group;
    }
    node->issueClass = model->IssueClass(inst);
    node->eitherHalf = scIRContext(compiler)->IrIsOptionOn(48) && model->CanUseOtherForm(node);
    model->AdjustNode(node);
    model->CountInstruction(node);
}

void Scheduler::AddPieceReads(SchedNode* node, SchedNode* pieceNode) {
    const int32_t count = pieceNode->instruction->srcCount;
    for (uint32_t k = 0; node->predecessors && k < node->predecessors->Count(); ++k) {
        SchedEdge* e = node->predecessors->PtrAt<SchedEdge>(k);
        if (e->kind == SCHED_EDGE_DATA && e->operand <= count)
            AddIssuedEdge(e->from, pieceNode, e->operand, e->subOperand, e->channels);
    }
}

void Scheduler::RewriteAroundPiece(SchedNode* node, SchedNode* pieceNode, int32_t moved, int32_t channel) {
    IRInst* dot = node->instruction;
    IRInst* piece = pieceNode->instruction;
    const int32_t op = dot->Opcode();
    model->UncountInstruction(node);
    AddPieceReads(node, pieceNode);
    // The factors' selects of what is left: DOT3_V keeps its two other components in x and y (a
    // DOT2ADD_V over them); DOT4_V keeps w and DOT2ADD_V its other component, replicated (a
    // MULADD_V of them).
    uint32_t factor[2];
    for (int32_t i = 1; i <= 2; ++i) {
        const uint32_t sw = dot->Swizzle(i);
        if (op == OP_DOT3_V) {
            uint32_t left = 0x04040404u;
            for (int32_t c = 0, at = 0; c < 3; ++c) {
                if (c == moved) continue;
                left = (left & ~(0xFFu << (8 * at))) | (scByte(sw, static_cast<uint32_t>(c)) << (8 * at));
                ++at;
            }
            factor[i - 1] = left;
        } else {
            factor[i - 1] = scByte(sw, op == OP_DOT4_V ? 3u : static_cast<uint32_t>(1 - moved)) * 0x01010101u;
        }
    }
    if (op == OP_DOT2ADD_V) {
        // The addend went to the piece.
        ForEachOperandEdge(node, 3, [&](SchedEdge* e) {
            for (int32_t c = 0; c < 4; ++c) e->from->channelReaders[c] -= e->channels[c];
            node->predecessors->RemoveValue(reinterpret_cast<GrowArray::Word>(e));
            e->from->successors->RemoveValue(reinterpret_cast<GrowArray::Word>(e));
        });
        scRepointSource(dot, 3, nullptr, cfg, compiler);
    }
    // The same record with the new opcode: destination, mask, output modifiers and a previous value
    // (moved past the new third source) stay.
    dot->ChangeOpcode(op == OP_DOT3_V ? OP_DOT2ADD_V : OP_MULADD_V, compiler);
    dot->SetSwizzle(1, factor[0]);
    dot->SetSwizzle(2, factor[1]);
    IROperand read{};
    read.number = piece->ops[0].number;
    read.kind = piece->DestKind();
    // A DOT2ADD_V adds its third source's z.
    read.select = op == OP_DOT3_V ? OnlyByte(2, static_cast<uint32_t>(channel)) : static_cast<uint32_t>(channel) * 0x01010101u;
    dot->SetOperand(3, read, compiler);
    scRepointSource(dot, 3, piece, cfg, compiler);
    uint8_t one[4] = {};
    one[channel] = 1;
    SchedEdge* e = AddDataEdge(pieceNode, node, 3, 0, one);
    if (node->earliestCycle < cycle + e->latency) node->earliestCycle = cycle + e->latency;
    node->issueClass = model->IssueClass(dot);
    node->eitherHalf = scIRContext(compiler)->IrIsOptionOn(48) && model->CanUseOtherForm(node);
    model->AdjustNode(node);
    model->CountInstruction(node);
}
