// PixelSchedModel and PixelSchedModelGen2: the scheduling models of the older pixel unit.
//
// A group is one issued instruction pair: at most one vector operation (x, y, z) and one scalar
// operation (w), their source values within the read slots and their short-float literals within
// the slots left free. Fetch, derivative and memory operations form groups of their own. Before
// scheduling the model legalises each instruction: presubtracts are shared and placed next to
// their consumer, fetch sources read plain registers, and (first generation) source swizzles the
// unit cannot encode are split into several moves.
#pragma once

#include <cstdint>

#include "sc/target/pixel_source_slots.h"
#include "sc/target/sched_model.h"

// Group states.
enum PixelGroupState : int32_t {
    PIXEL_GROUP_EMPTY = 0,
    PIXEL_GROUP_VECTOR = 1,
    PIXEL_GROUP_SCALAR = 2,
    PIXEL_GROUP_BOTH = 3,
    PIXEL_GROUP_NON_ALU = 4,
};

// Fetch, derivative and memory operations: groups of their own.
bool scPixelIsNonAlu(const IRInst* inst);
// The halves the instruction needs, with the opcode each takes; false when a needed half already
// holds an opcode (-1: free).
bool scPixelReserveHalves(const IRInst* inst, int32_t* vectorOp, int32_t* scalarOp);

class PixelSchedModel : public SchedModel {
public:
    explicit PixelSchedModel(Compiler* compiler);

    void Reset() override;
    bool CanJoinGroup(IRInst* inst) override;
    void PlaceInGroup(IRInst* inst) override;
    bool IsGroupFull() override { return state == PIXEL_GROUP_BOTH || state == PIXEL_GROUP_NON_ALU; }
    bool IsGroupEmpty() override { return state == PIXEL_GROUP_EMPTY; }
    bool IsEitherHalf(IRInst* inst) override;
    // Dot products the scheduler may peel a term off: 2 for DOT3_V and IR_DP3ADD, 1 for DOT4_V and
    // DOT2ADD_V.
    int32_t SplitClass(SchedNode* node) override;
    // One term of a dot product that fits the group, as a new instruction: of DOT3_V a MUL_V into
    // w (the z term, or with the unit's feature 0x400 also y or x), of DOT2ADD_V a MULADD_V into w
    // of the y or x term and the addend, of DOT4_V a DOT3_V into x (the w term is left). *product
    // is the term taken (DOT4_V: 3, the one left), *channel the channel the piece writes.
    IRInst* MakeSplitPiece(SchedNode* node, int32_t* product, int32_t* channel) override;
    int32_t IssueClass(IRInst* inst) override;
    bool PairsVectorScalar() override { return true; }
    int32_t GroupWidth() override { return 2; }
    bool PrepareInstruction(IRInst* inst) override;
    void PrepareProgram(CFG* cfg) override;

    // Slot 18: whether the node's result may move between the halves: an either-half result
    // (without a previous value of its own) whose every reader, with the moved channels' selects
    // following, still encodes and fits its read slots. Readers that hold it as previous value,
    // read it through a MIX or presubtract, or are derivatives refuse, and so do fetch and memory
    // readers unless the unit has feature 0x800.
    bool CanUseOtherForm(SchedNode* node) override;
    // Slot 14: the node placed by moving its result to the free half: a one-channel result not in
    // w to w when the scalar half is free, a result in w to the next of x, y, z in turn when the
    // vector half is free; component-wise work (class 0) reads its sources' selects from the new
    // channel. True when the moved instruction joins the group; its readers then read the new
    // channel. Otherwise nothing changes.
    bool TryOtherForm(SchedNode* node) override;
    // Slot 19: commits the move of the node's result: a vector result into w, a result in w into
    // the first channel it leaves free (component-wise work of two or more channels) or the next of
    // x, y, z in turn; component-wise work reads its sources' selects from the new channel, and the
    // readers (through a presubtract of the result alone, the presubtract too) read the new channel.
    // Work that cannot move back loses its either-half mark.
    void ToggleUnitForm(SchedNode* node) override;
    // Slot 23: an either-half node that needs the vector half takes the scalar half instead.
    SchedNode* AdjustNode(SchedNode* node) override;

    // Every source swizzle of the instruction can be encoded (the second generation: always).
    virtual bool SwizzlesEncodable(IRInst* inst);
    // The part swizzles source i needs (count 0: none); with parts, the operand's swizzle is
    // rewritten to read each used channel in place. The second generation never splits.
    virtual void SplitSourceSwizzle(IRInst* inst, int32_t i, uint32_t* parts, int32_t* count);

    int32_t state = PIXEL_GROUP_EMPTY;
    int32_t vectorOp = -1;
    int32_t scalarOp = -1;
    int32_t vectorPresub = -1;
    int32_t scalarPresub = -1;
    SourceSlots slots;
    IRInst* first = nullptr;
    int32_t rotate = 0;  // next channel for a move into the vector half

private:
    // The channels [from, to] a move takes and the channel t they go to; false when the node's
    // result cannot move.
    bool MoveRange(SchedNode* node, int32_t* from, int32_t* to, int32_t* t);
    // Literal constants of the first instruction and inst (distinct short-float loads); at most 8.
    int32_t CollectLiterals(IRInst* inst, IRInst** out) const;
    bool SplitSwizzles(IRInst* inst, CFG* cfg);
    IRInst* CopyFetchSource(IRInst* inst, int32_t i, CFG* cfg);
};

// The node's readers that have yet to issue read channel n where they read [from, to]; the node's
// reader counts of those channels move to n.
void scPixelRenameChannel(SchedNode* node, int32_t from, int32_t to, int32_t n);

// The pixel units' policy: a fetch, derivative or memory node issued more than one step after the
// last one opens a new fetch phase (flag IRF_GROUP_START). rememberedCycle holds the last one's step.
class PixelSchedPolicy final : public SchedPolicy {
public:
    void Reset() override {
        SchedPolicy::Reset();
        rememberedCycle = -1;
    }
    void NoteReadyNode(SchedNode* node) override;
};

class PixelSchedModelGen2 final : public PixelSchedModel {
public:
    using PixelSchedModel::PixelSchedModel;
    // An edge from a channel-wise instruction to a derivative takes two cycles.
    bool DataLatency(IRInst* def, IRInst* user, int32_t, int32_t* latency) override;
    // The base rule with 23 in place of 15 for the first figure.
    bool PreferPressureOrder(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) override;
    bool SwizzlesEncodable(IRInst*) override { return true; }
    void SplitSourceSwizzle(IRInst*, int32_t, uint32_t*, int32_t* count) override { *count = 0; }
};
