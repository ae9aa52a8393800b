// BundleSchedModel: the scheduling model of the unified units.
//
// An ALU group has four vector positions x, y, z, w and one scalar position t; a group is valid
// only while its register reads, constant reads and literals fit (alu_read_ports.h), it reads
// through at most one index register, and the ALU clause it closes into stays within 32 groups and
// 128 instruction slots. The scheduler asks CanJoinGroup for a trial, PlaceInGroup to commit and
// ResetGroup to close the group; clause state survives group closes until the clause ends.
#pragma once

#include <cstdint>

#include "sc/target/alu_read_ports.h"
#include "sc/target/sched_model.h"

class Target;

// Words of the client's tuning block (the compile request's settings block) that the model reads.
enum SchedLimitsWord : uint32_t {
    SC_LIMITS_FLAGS = 0,            // non-zero: the client gives scheduling flag words (1 and up)
    SC_LIMITS_FLAG_WORDS = 8,       // flag words 1 to 8
    SC_LIMITS_PRESSURE_LIMIT = 9,   // fetches per phase in pressure order; 0: 4
    SC_LIMITS_SECOND_LIMIT = 10,    // lookahead in pressure order; 0: 60
};

// Group positions.
enum BundlePosition : int32_t { POS_X = 0, POS_Y = 1, POS_Z = 2, POS_W = 3, POS_T = 4, POS_COUNT = 5 };

// Instruction flag bits the model sets (bit numbers of the 64-bit set).
constexpr uint32_t IRF_IN_T = 11;        // 0x800: a vector instruction issued in t
constexpr uint32_t IRF_NO_CHANNEL = 16;  // 0x10000: writes no channel
constexpr uint32_t IRF_NO_ISSUE = 15;    // 0x8000: takes no issue slot

// Clause limits.
constexpr int32_t BUNDLE_CLAUSE_GROUPS = 32;
constexpr int32_t BUNDLE_CLAUSE_SLOT_END = 121;
constexpr int32_t BUNDLE_CLAUSE_SLOTS = 128;

class BundleSchedModel : public SchedModel {
public:
    // Keeps the compiler's current target; forwarding on; state reset.
    explicit BundleSchedModel(Compiler* compiler);

    void SetOption(int32_t n) override { forwarding = n != 0; }
    void Reset() override;
    bool CanJoinGroup(IRInst* inst) override;
    void PlaceInGroup(IRInst* inst) override;
    void ResetGroup() override;  // closes the group
    bool AcceptGroupMarker(GroupMarker* marker) override;
    bool FitsClause(int32_t n) override { return n + pendingQueueResults + clauseSlots <= BUNDLE_CLAUSE_SLOTS; }
    void AddClauseLength(int32_t n) override { clauseSlots += n; }
    bool ClauseBreakPending() override { return groupOpen && clauseSlots == 0; }
    void MarkClauseBreak() override { endClause = true; }
    bool AtClauseStart() override { return IsGroupEmpty() && clauseSlots == 0; }
    bool IsGroupFull() override;
    bool IsGroupEmpty() override;
    bool IsEitherHalf(IRInst* inst) override;
    // Slot 20: how many partial steps a dot product can still be split into (bundle_split.cpp).
    int32_t SplitClass(SchedNode* node) override;
    // Slot 21: a multiply (or multiply-add) of one product of the dot product, writing one
    // channel, that fits the group; null when no product fits in any channel.
    IRInst* MakeSplitPiece(SchedNode* node, int32_t* product, int32_t* channel) override;
    int32_t IssueClass(IRInst* inst) override;
    bool DataLatency(IRInst* def, IRInst* user, int32_t operand, int32_t* latency) override;
    bool PreferPressureOrder(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5) override;
    int32_t PressureFetchQuota() override;
    int32_t MaxGroupLength() override;
    bool VectorSurplusExceedsEither() override { return false; }
    int32_t EstimatedCycles() override;
    int32_t NodeCost(SchedNode* node) override;
    int32_t BalanceChoice(SchedNode* node) override;
    int32_t AddToGroup(SchedNode* node, SchedGroup* group) override;
    bool Query43() override { return true; }
    IRInst* MakeAddressLoad(IRInst* existing, bool rounding, bool integer, bool alt) override;
    int32_t LookaheadLimit() override;
    bool Query47() override;
    // Bit `b` of the client's flag word i + 1.
    bool SameConstantBuffer(int32_t i, int32_t b) override;

    // Before scheduling (bundle_prepare.cpp): ordinary vector work is split by channel, dot
    // products take the eight-source form; moves and exports of an undefined value write nothing.
    void PrepareProgram(CFG* cfg) override;
    // Copies the sources an instruction cannot encode: constants exported or fetched from, swizzled
    // store data, modified fetch sources, ABS on three-source ALU work, special-register sources of
    // non-ALU work, and a scalar opcode's third constant; a clamped fetch clamps through a move.
    // True when a copy was made.
    bool PrepareInstruction(IRInst* inst) override;
    void ReadScalarResultsFromTheirChannel(IRInst* inst);
    // A scalar result naming two or more channels fills only the highest: the work moves into a
    // temporary placed before it, and the instruction becomes a MOV_V that copies that channel into
    // every channel it names, keeping its destination and readers.
    void SpreadScalarResult(IRInst* inst);
    // A fetch, memory read or derivative cannot clamp: it moves unclamped into a temporary placed
    // before it, and the instruction becomes a saturating MOV_V of that temporary, keeping its
    // destination, readers and previous value.
    void ClampThroughMove(IRInst* inst);
    // The sources of an instruction that reads constants from buffers or indexes its operands: a
    // constant projected in another block gets a projection of its own before the instruction, and
    // one its constant windows cannot hold with the others reads a copy; a source indexed unlike the
    // destination or an earlier source (or through another value or select of the buffer index)
    // reads a copy; a previous value from a buffer constant is copied. *copied is set when a copy
    // was made.
    void PrepareIndexedSources(IRInst* inst, bool* copied);
    // A vertex shader's export whose output the client's export map streams out as well.
    bool IsStreamedOut(const IRInst* inst) const;
    // Some export of that kind reads the node's result: its channel stays where it is, since the
    // stream-out word would not follow a moved channel as the export's selects do.
    bool FeedsStreamedOutExport(const SchedNode* node) const;
    // Source i of inst is read through a copy that applies its selects; inst reads the copy's
    // channels in place (bytes naming no channel, such as the constants' selects, stay as they were).
    void CopyWithSelects(IRInst* inst, int32_t i);
    // Whether the instruction's constant reads and literals fit a group holding it alone (asked
    // only where they may not: the pair rule, a scheduling class, two or more channels).
    bool ConstantReadsFitAlone(IRInst* inst);
    // Whether preparation splits the instruction by channel (under options 61 and 84): ordinary
    // component-wise work writing two or more channels of a temporary, so that each channel can
    // take its own position.
    bool SplitsByChannel(const IRInst* inst) const;
    // DOT3_V, DOT4_V, DOT2ADD_V become DOT4_8S and their IEEE forms DOT4IEEE_8S: one (source 1,
    // source 2) pair per product, the addend as a product with 1.0, unused products -0.0 * 0.0.
    // False for other opcodes.
    bool ConvertDotToEightSource(IRInst* inst);

    // Moves a single-channel result to the least-loaded channel (ties to the lower channel), its
    // in-block readers following.
    void ChooseResultChannel(SchedNode* node) override;
    bool CanUseOtherForm(SchedNode* node) override;
    // The node's result moves from its first written channel to channel n.
    void MoveResultChannel(SchedNode* node, int32_t n);
    // Slot 15 (bundle_split.cpp): an either-half node placed in the group: a single-channel result
    // in its own channel or, when that is taken, moved to a free channel it may use; a wider one
    // when all its channels are free, else the node of a channel split off it. Null when none of
    // these fits (the caller tries the other forms).
    SchedNode* PlaceEitherHalf(SchedNode* node) override;
    // A wider result whose channels are not all free: a piece writing one of its channels (tried
    // from w down to x) that fits the group in that channel, or in t, becomes a node of its own,
    // and the scheduler moves that channel's readers to it. Null when no channel fits, or for work
    // that is not component-wise.
    SchedNode* SplitOffChannel(SchedNode* node);
    // inst restricted to channel j (its write mask and every source's selects), in clone when given,
    // else in a new clone whose reads are not counted yet.
    IRInst* ChannelPiece(IRInst* inst, IRInst* clone, int32_t j);
    // The restricted clone kept as a piece of inst: its reads counted, a readers' list and a fresh
    // temporary of its own (inst's register when that is physical), inst's channel-use byte j.
    void KeepChannelPiece(IRInst* inst, IRInst* piece, int32_t j);
    // The position a single-channel instruction takes among the free ones it is allowed: its own
    // channel when free, else the first allowed free one, else t (flag IRF_IN_T, its own channel
    // returned); -1 when none passes the group checks.
    int32_t FindPosition(IRInst* inst, const uint8_t allowed[4]);
    // Channels read more than twice by the eight-source dot products that read the node are not
    // allowed (their pairs read one channel per product).
    void RestrictForDotConsumers(SchedNode* node, uint8_t allowed[4]);

    // Vector-capable: may take a vector position.
    bool CanUseVectorPosition(IRInst* inst);
    bool CanMoveToScalar(IRInst* inst);
    // The register-read, constant and literal checks of the group with inst in its tentative
    // positions; a trial leaves the literal and constant state as it was. Outside a trial (placing
    // inst, whose group was judged by CanJoinGroup) only the literal and constant state is taken.
    bool CheckGroup(IRInst* inst, bool trial);
    bool CheckIndexing(IRInst* inst);

    bool forwarding = true;
    IRInst* group[POS_COUNT] = {};
    IRInst* previous[POS_COUNT] = {};
    int32_t constCount = 0;
    int32_t constKeys[ALU_GROUP_CONST_READS] = {};
    int32_t constChannels[ALU_GROUP_CONST_READS] = {};
    uint8_t constKnown[ALU_GROUP_CONST_READS + 1] = {};
    uint32_t constValues[ALU_GROUP_CONST_READS] = {};
    int32_t literalCount = 0;
    GroupLiteral literals[ALU_GROUP_LITERALS] = {};
    int32_t extraLiteralSlots = 0;
    bool hasAddressLoad = false;
    uint32_t indexCode = 0;
    IRInst* indexSource = nullptr;
    bool groupOpen = false;
    int32_t clauseGroups = 0;
    int32_t clauseSlots = 0;
    bool endClause = false;
    int32_t pendingQueueResults = 0;
    Target* target;

protected:
    void Count(IRInst* inst, int32_t issueClass, bool either, int32_t sign) override;

private:
    // Positions [first, last] of a whole-vector instruction.
    void WriteRange(IRInst* inst, int32_t* first, int32_t* last);
    bool RangeFree(int32_t first, int32_t last) const;
    void FillRange(int32_t first, int32_t last, IRInst* inst);
    void EndClause();
    uint32_t LimitsWord(uint32_t i) const;
};
