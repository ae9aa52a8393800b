// ValueRecord: the working record of one instruction while values are numbered.
//
// The head (result and computed channel values, the instruction, the swizzle through which the
// record views its result, the compiler) is what the IR creates and moves around; value
// numbering adds the per-channel literal and value-information records, the key that finds equal
// computations, the source records and the channels each source must supply, and the simplifier
// that rewrites the instruction in place. Arena object of the per-pass arena.
#pragma once

#include <cassert>
#include <cstdint>

#include "sc/support/arena.h"
#include "sc/ir/ir_inst.h"

class Compiler;
class IRInst;
struct ChannelValueInfo;
struct LiteralValue;
class ValueNumbers;

// Per channel: value number, sign class and range class. The classes are small codes (SignClass,
// RangeClass) and are kept in bytes: a record holds two of these sets, and a long program has
// about one record per instruction.
struct ChannelValues {
    int32_t number[4];
    int8_t sign[4];
    int8_t range[4];
};
static_assert(sizeof(ChannelValues) == 24, "channel values without padding");

// V[s][c] of sources s = 1-3, indexed by the source's number.
struct SourceNumbers {
    int32_t row[3][4];
    int32_t* operator[](int32_t s) {
        assert(s >= 1 && s <= 3 && "sources 1-3");
        return row[s - 1];
    }
    const int32_t* operator[](int32_t s) const {
        assert(s >= 1 && s <= 3 && "sources 1-3");
        return row[s - 1];
    }
};

// What makes two computations equal. Fields without padding, so that it compares as bytes; the
// opcode, the destination's kind and the saturate mode are kept in the widths the instruction has
// them in.
struct ValueKey {
    int16_t opcode;
    int16_t destKind;
    uint8_t saturate;
    uint8_t unused[3];  // zero
    int32_t destNumber;
    int32_t identity;
    int32_t shift;
    uint8_t modifiers[3][4];  // NEG | ABS of sources 1-3 per channel, where the number is computed
    SourceNumbers v;
    IRInst* index[3];
    // The instruction's payload words, with a fetch's state record by its fields in place of the
    // record's address, as a number: equal words, equal numbers (ValueNumbers::PayloadNumber).
    uint32_t payloadNumber;
};
static_assert(sizeof(ValueKey) == 96, "the key compares as bytes without padding");

class ValueRecord : public ArenaObject {
public:
    // Owner, view swizzle and compiler; both channel-value sets cleared.
    void SetOwner(IRInst* inst, uint32_t swizzle, Compiler* compiler);
    // SetOwner with the identity view, no literal records, the key cleared, the used channels
    // gathered, and the instruction's list of value records made.
    void Reset(IRInst* inst, Compiler* compiler);
    // The results and computed sets, the instruction, view and compiler of other.
    void CloneHead(const ValueRecord& other);
    // CloneHead and the key.
    void CopyFrom(const ValueRecord& other);  // also the previous-value numbers

    // ---- key and evaluation (value_record.cpp) ----
    // Source numbers from the records of the sources' definitions, then the key.
    void BuildKey();
    void RefreshKey();
    void GatherUsedChannels();
    void Evaluate();
    void MergePreviousValue();
    // The results: computed channels as computed, the others the previous value's numbers
    // (previousNumbers) where the instruction keeps it, unwritten otherwise.
    void StoreResults();

    // ---- source tests ----
    int32_t V(int32_t s, int32_t c) const { return s == 0 ? previousNumbers[c] : key.v[s][c]; }
    // The literal shared by every written channel of source s; VN_UNKNOWN_WORD otherwise.
    uint32_t SourceCommonLiteral(int32_t s) const;
    // The word of V[s][c]; VN_UNKNOWN_WORD when it is not a literal number.
    uint32_t ChannelLiteral(int32_t s, int32_t c) const;
    bool SourceIsUniform(int32_t n, int32_t s) const;
    bool SourcesMatch(int32_t a, int32_t b) const;
    bool ChannelAllSourcesEqual(int32_t c) const;
    bool UsedChannelsAgree(int32_t s) const;
    // The literal record of a word (made on first use), and its number.
    LiteralValue* Literal(uint32_t bits) const;
    int32_t LiteralNumber(uint32_t bits) const;
    // The literal record of channel c of a literal load.
    LiteralValue* ChannelLiteralRecord(int32_t c) const;

    // ---- simplifier (simplify_vn.cpp) ----
    // True when the instruction was rewritten in a way that calls for another pass.
    bool Simplify();
    bool FoldKnownChannels(uint32_t* values);
    // A move of the known result; null when the literal cannot be made.
    IRInst* ReplaceWithKnownValues(const uint32_t* values);
    // Channel c computed alone by the instruction (returned); a clone writes the other channels.
    IRInst* SplitChannel(int32_t c);
    // Per-channel rules split the channel off and rewrite it (options 61, 84) rather than record
    // its result.
    bool SplittingChannels() const;
    // A component-wise instruction writing w with other channels computes w alone, a clone after
    // it the rest; true when split.
    bool SplitW();
    // A dot product becomes a multiply and multiply-adds through a one-channel temporary, the
    // instruction itself the first step (dot_expand.cpp); the key is refreshed.
    void ExpandDotProduct();

    // ---- rewrite primitives; each rebuilds the instruction in place and refreshes the key ----
    void ReplaceWithMove(int32_t k);
    void ReplaceWithLiteral(const uint32_t* values);
    void ReplaceWithLiteralDef(IRInst* def, uint32_t swizzle, bool neg);

    // ---- float identities and sign-decided selects (simplify_vn_float.cpp) ----
    // VN_RULE_* for the rules of the instruction's opcode, run in their order.
    int32_t SimplifyByOpcode(uint32_t* values);
    bool IsFloatZeroNumber(int32_t n) const;
    // V[s][c] with a literal read as its definition holds it (without this source's modifiers).
    int32_t RawNumber(int32_t s, int32_t c) const;
    bool AllChannelSourcesEqual(int32_t a, int32_t b) const;
    // ---- sign classes (simplify_vn_classes.cpp) ----
    // The class of source s in channel c: a literal's own, a computed value's through the source's
    // ABS and NEG (none when the compiler keeps source modifiers).
    int32_t SourceSignClass(int32_t s, int32_t c) const;
    // Source s of channel c is a literal that is neither an infinity nor a NaN.
    bool SourceIsFiniteLiteral(int32_t s, int32_t c) const;
    int32_t SignClassOfValue(int32_t n) const;
    // F[c]'s class from the sources' classes by the opcode, then output shift and saturate.
    void PropagateSignClass(int32_t c);
    // ---- range classes (simplify_vn_classes.cpp) ----
    // The range class of a value number (a literal's own, a computed value's record).
    int32_t RangeClassOfValue(int32_t n) const;
    int32_t SourceRangeClass(int32_t s, int32_t c) const;
    // F[c]'s range class from the sources' by the opcode, then output shift and saturate.
    void PropagateRangeClass(int32_t c);
    // The classes of each written channel's own value into the computed set: a known literal's,
    // else the value's record's, through the clamp when the instruction saturates.
    void ComputeResultSignClasses();
    void ComputeResultRangeClasses();
    // A dot product of a vector with itself (both sources equal in every channel read, with the
    // same modifiers) is zero or positive.
    bool DotOfItself() const;
    void ToggleSourceNeg(int32_t i);
    void ReplaceWithTwoSourceOp(int32_t opcode, int32_t j, int32_t k);
    void ReplaceWithChannelMove(int32_t k, int32_t c, int32_t shift);
    bool ClearDoubleNegate();
    bool MulByZero();
    bool MulByOne();
    bool MulByScale();
    bool MadLiteralProduct();
    bool MulChannelByZero(int32_t c);
    bool MulChannelByOne(int32_t c);
    // Splitting mode only: channel c split off and rewritten by the whole-instruction rule.
    bool MulChannelByScale(int32_t c);
    bool MadChannelAddendZero(int32_t c);
    bool MadChannelByOne(int32_t c);
    bool MadByZero();
    bool MadAddendZero();
    bool MadByOne();
    bool MaxMinSame();
    bool MaxMinOfNegation(bool max);
    bool MaxMinBySign(bool max);
    bool Dot4AxisVector();
    bool Dot4ToDot3();
    // The literal that every channel the dot product reads of source s holds; VN_UNKNOWN_WORD
    // otherwise.
    uint32_t DotSourceLiteral(int32_t s) const;
    // A source uniformly a scale factor L other than 1.0 becomes (1, 1, 1, 1), L going into the
    // output shift and its sign onto the other source.
    bool DotUniformScale();
    bool Dot3AxisVector();
    bool CndBySign();
    bool CndSameSources();
    bool CndConditionIsSource();
    // Per channel, recording only: R[c] (or F[c]) takes the known result.
    bool RecordSurvivingSource(int32_t c, int32_t s);
    // The per-channel rules below record channel c's result, or in splitting mode split it off
    // and rewrite it with the whole-instruction rule (channelRewritten set).
    bool MaxMinChannelSame(int32_t c);
    bool MaxMinChannelOfNegation(int32_t c, bool max);
    bool MadChannelByZero(int32_t c);
    bool CndChannelBySign(int32_t c);
    bool CndChannelSameSources(int32_t c);

    // ---- tidying after Simplify (simplify_vn_tidy.cpp); true when the instruction changed ----
    bool SimplifyMove();
    bool SimplifyModifiers();
    // Inline-encodable literal channels of a source read through a MIX of those literals
    // (simplify_vn_mix.cpp); true when a MIX was made.
    bool LiteralsToMix();
    // A source reading a scratch LOAD reads what the store before it wrote, where the memory
    // chain shows it (simplify_vn_loads.cpp); true when a source changed.
    bool FoldIndexAndLoads();
    bool ComputePreviousLiterals();
    // Before Simplify: a source whose used channels carry one value reads it through one channel;
    // channels carrying equal values read the same channel (where the target accepts the swizzle).
    bool CanonicaliseSwizzles();
    // A gradient fetch whose gradients are the derivatives of its coordinates becomes the implicit
    // fetch of its coordinates.
    bool SimplifyGradientFetch();
    // Option 97, register form only (SSA renaming, before the fetch's result is defined): a gradient
    // fetch whose gradients are computed from a phi, a memory or derivative result, an interpolant
    // or a vertex load becomes a level fetch at the level of the gradients' lengths in texels
    // (CFG::ExpandCoordScaling, placed after the fetch). The fetch is removed; true then.
    bool ExpandScaledGradientFetch();

    // ---- add and compare readiness rules (simplify_vn_addset.cpp) ----
    // 0 rewrote the instruction, 1 a per-channel rule matched, 2 nothing to report.
    int32_t AddReadiness(const uint32_t* values);
    int32_t SetReadiness(const uint32_t* values);
    bool AddOfNegation();
    bool AddFloatZero(bool integer);
    bool AddSameTwice();
    bool AddChannelOfNegation(int32_t c);
    bool AddChannelZero(int32_t c, bool integer);
    bool AddChannelSameTwice(int32_t c);
    bool SetBySign();
    bool SetSameSources();
    bool SetChannelLiterals(int32_t c);
    bool SetChannelSame(int32_t c);
    // IR_CMP2 and IR_CMP1D (against zero) whose outcome literals or sign classes decide in every
    // channel source 1 reads, and IR_CMP2 of a value with itself: the condition becomes a compare
    // of the outcome literals (0.0 holds, 1.0 fails) with zero. With option 16 an if condition
    // decided alike in every channel also records the side taken in its header.
    bool IrCompareKnownResult();
    // Records in the if header whose condition this is the side that runs: 1 when the comparison
    // holds (the first side), 2 when it fails.
    void ResolveBranch(int32_t outcome);
    bool Cmp2SameSources();
    // IR_CMP2 against 0.0 of a kind the target cannot test: the kind the target maps it to for
    // source 1's sign class, where that kind tests the same for every value of the class.
    bool Cmp2NormaliseKind();
    void SetCompareOperands(const uint32_t* outcomes);

    // ---- integer division by literals (simplify_vn_div.cpp) ----
    bool UdivByZeroOrOne();
    bool UdivByConstant();
    bool UdivChannelByZeroOrOne(int32_t c);
    bool UdivChannelByConstant(int32_t c);
    bool UmodByZeroOrOne();
    bool UmodByPowerOfTwo();
    bool UmodByConstant();
    bool UmodChannelByZeroOrOne(int32_t c);
    bool UmodChannelByPowerOfTwo(int32_t c);
    bool UmodChannelByConstant(int32_t c);
    // Additive facts of ADDi and SUBi results.
    void RecordAddFacts();
    void RecordSubFacts();
    // The record of an if header's condition: each side's block gets records of what the
    // condition implies there (branch_facts.cpp).
    void RecordBranchFacts();

    ValueNumbers* Numbers() const;

    // What is read of most records comes first, on the record's first line as far as it reaches:
    // the instruction (a register's reaching value is asked for it), then the results and the
    // key's head, which the value tables hash and compare.
    IRInst* inst = nullptr;
    ChannelValues results = {};
    ValueKey key = {};
    ChannelValues computed = {};
    uint32_t swizzle = 0x03020100;
    Compiler* compiler = nullptr;
    LiteralValue* R[4] = {};
    ChannelValueInfo* F[4] = {};
    int32_t previousNumbers[4] = {};  // V[0][c]: the destination's value before the instruction
    ValueRecord* D[4] = {};
    uint32_t U[4] = {};  // per source: channel flags (byte c = 1) the written channels need
    int32_t scopeHigh = 0;
    int32_t scopeLow = 0;
    // Per channel, what a branch condition tells of the value in the block the record was made for
    // (0: it equals results.number[c]; 3, 4: a tested value is zero, not zero; 8, 10: it differs
    // from the value numbered there). Value numbering decides what follows from them.
    int8_t fact[4] = {};
    // A per-channel rule split its channel off and rewrote it; cleared before each channel loop.
    bool channelRewritten = false;

    // Rebuild the instruction as opcode with sources 1..n as they stand; the rest dropped, the
    // previous value kept.
    void Rebuild(int32_t opcode, int32_t n);

private:
    void LoadSourceNumbers();
    void EvaluateNumbers();
    int32_t EvalChannelNumber(int32_t c);
    bool ReplaceWithMultiplySequence(uint32_t divisor);
    bool ReplaceWithRemainderSequence(uint32_t divisor);
};

// The literal definition's value record, made (reset, evaluated, stored) when it has none.
IRInst* scNumberLiteralDef(IRInst* def, Compiler* compiler);
// A new literal load among the entry block's initial definitions, numbered.
IRInst* scNewLiteralDef(const uint32_t* values, uint32_t type, Compiler* compiler);

// What an opcode's rule list tells Simplify.
constexpr int32_t VN_RULE_GO_ON = 0;  // no rule rewrote the instruction
constexpr int32_t VN_RULE_STOP = 1;   // rewritten; this instruction's simplification ends
constexpr int32_t VN_RULE_AGAIN = 2;  // rewritten; simplify once more

// Sign class of a float word (a NaN has none).
int32_t scSignClassOfLiteral(uint32_t bits);
// Range class of a float word: 1.0, 0.0 (either sign), -1.0, within [0, 1] or [-1, 0]; a NaN none.
int32_t scRangeClassOfLiteral(uint32_t bits);
// A class seen through ABS, then NEG.
int32_t scMapSignClass(int32_t sign, bool abs, bool neg);

// A reduced record of inst seen through view, or a reduced copy of an equal one found in the
// results tables of depths a down to b.
ValueRecord* scGetValueRecord(IRInst* inst, uint32_t view, int32_t a, int32_t b, Compiler* compiler);
// Every channel c whose select byte is 0: source i's definition holds a literal there that equals
// values[c] (mode 0) or differs from it (mode 1).
bool scSourceHasValues(const IRInst* inst, int32_t i, uint32_t selects, const uint32_t* values, int32_t mode,
                       Compiler* compiler);
// Each non-zero word of the eight of source replaces target's.
void scMergeNonZeroWords(uint32_t* target, const uint32_t* source);
