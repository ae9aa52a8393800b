/*
 * Rewrites single instructions in place: comparisons become sets, selects become conditional moves
 * or plain moves, presubtracts become adds, and literal arithmetic is done on raw 32-bit words.
 * Rewrites that run the constructor again share one path: Save and SaveDest copy what must
 * survive, Rebuild releases the old sources and unlinks the instruction, and RestoreDest and
 * Restore put the saved parts back. The address does not change, so pointers held by readers stay
 * valid. Use counts must come out right whether or not the flow graph keeps user lists, and
 * Tracking tells which case holds.
 */
#include "sc/ir/ir_rewrite.h"

#include <cassert>
#include <cstring>
#include <new>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"
#include "sc/opt/value_record.h"

namespace {

constexpr uint32_t kOne = 0x3f800000u;
constexpr uint32_t kHalf = 0x3f000000u;
constexpr uint32_t kSign = 0x80000000u;

// Output shift + 3 indexes the scale factors 0.125 to 8.
constexpr uint32_t kScaleFactors[7] = {0x3e000000u, 0x3e800000u, 0x3f000000u, 0x3f800000u,
                                       0x40000000u, 0x40800000u, 0x41000000u};

// Indexed by channel number, 0 to 3; SetScalarSwizzles masks its arguments to stay within it.
constexpr uint32_t kReplicated[4] = {SC_SWIZZLE_XXXX, SC_SWIZZLE_YYYY, SC_SWIZZLE_ZZZZ, SC_SWIZZLE_WWWW};

// Copying the bytes reinterprets the word without breaking the aliasing rules that a pointer cast
// would.
float AsFloat(uint32_t v) {
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

uint32_t AsBits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    return v;
}

// True for +0.0 and -0.0, which differ only in the sign bit.
bool IsZeroBits(uint32_t v) { return (v & ~kSign) == 0; }

CFG* CurrentCfg(Compiler* compiler) { return scIRContext(compiler)->IrCurrentCFG(); }
int32_t Epoch(Compiler* compiler) {
    CFG* cfg = CurrentCfg(compiler);
    return cfg ? cfg->useEpoch : 0;
}
// Decides who owns the bookkeeping: when true, SetSourceDef maintains counts and lists; when
// false, rewrites leave standing counts alone or adjust them by hand.
bool Tracking(Compiler* compiler) {
    CFG* cfg = CurrentCfg(compiler);
    return cfg && cfg->KeepsUserLists();
}

// A source as the rebuilding operations keep it.
struct SavedSource {
    IRInst* def;
    VReg* reg;
    int32_t number;
    int32_t kind;
    uint32_t swizzle;
    uint32_t modifiers;
};

// Only the negate and absolute-value bits of the modifiers are kept.
SavedSource Save(const IRInst* inst, int32_t i) {
    const IROperand& op = inst->Operand(i);
    return {op.def, op.reg, op.number, op.kind, op.select, op.modifiers & (MOD_NEG | MOD_ABS)};
}

// Source i of inst reads the saved source again, tracked when the flow graph keeps user lists.
void Restore(IRInst* inst, int32_t i, const SavedSource& s, Compiler* compiler) {
    inst->SetSourceDef(i, s.def, Tracking(compiler), compiler);
    IROperand& op = inst->Operand(i);
    op.reg = s.reg;
    op.number = s.number;
    op.kind = s.kind;
    op.select = s.swizzle;
    op.modifiers = s.modifiers;
    // SetSourceDef does not raise srcCount, and a rebuilt instruction needs it to cover the
    // restored sources.
    if (inst->srcCount < i) inst->srcCount = i;
}

// Everything a rebuild keeps of the instruction apart from its sources.
struct SavedDest {
    IROperand dest;
    uint8_t saturate;
    int32_t outputShift;
    // A count of 103 at epoch 100 is saved as 3 and can be put back under whatever epoch holds
    // then.
    int32_t uses;  // relative to the epoch
    GrowArray* users;
    int32_t oldId;
};

SavedDest SaveDest(const IRInst* inst, Compiler* compiler) {
    return {inst->Operand(0), inst->saturate, inst->outputShift, inst->UseCount(Epoch(compiler)), inst->users,
            inst->id};
}

// Runs the instruction constructor again on the same memory. With user lists kept, the old sources
// first let go of the instruction, so that restoring them (tracked) counts each read once.
void Rebuild(IRInst* inst, int32_t opcode, Compiler* compiler) {
    if (CFG* cfg = CurrentCfg(compiler)) inst->DetachFromSources(cfg);
    inst->Unlink();
    // The fixed-register lists name the instruction by its address, which the rebuilt one keeps.
    const uint8_t listed = inst->fixedListEntries;
    ::new (static_cast<void*>(inst)) IRInst(opcode, compiler);
    inst->fixedListEntries = listed;
}

// With keepUses the count and user list return as well, so existing readers go on counting; the
// constructor would otherwise have dropped them.
void RestoreDest(IRInst* inst, const SavedDest& d, bool keepUses, Compiler* compiler) {
    inst->Operand(0) = d.dest;
    inst->saturate = d.saturate;
    inst->outputShift = d.outputShift;
    if (keepUses) {
        inst->useCount = Epoch(compiler) + d.uses;
        if (d.users) inst->users = d.users;
    }
}

// A source holding the float literal v in all channels, read with the identity swizzle.
void SetFloatLiteral(IRInst* inst, int32_t i, uint32_t v, Compiler* compiler) {
    if (inst->srcCount < i) inst->srcCount = i;
    inst->SetSwizzle(i, SC_SWIZZLE_IDENTITY);
    inst->SetSourceFloatLiteral(CurrentCfg(compiler), i, v, v, v, v);
}

bool IsFoldableOpcode(int32_t op) {
    switch (op) {
    case OP_ADD_V:
    case OP_MUL_V:
    case OP_MULADD_V:
    case OP_FRACT_V:
    case OP_MAX_V:
    case OP_MIN_V:
    case OP_MOV_V: return true;
    default: return false;
    }
}

}  // namespace

// ---- comparisons and literal arithmetic ----

bool scEvalCompare(const IRInst* inst, uint32_t a, uint32_t b) {
    const float x = AsFloat(a), y = AsFloat(b);
    switch (scCompareKind(inst)) {
    case CMP_EQ: return x == y;
    case CMP_NE: return !(x == y);
    case CMP_GT: return x > y;
    case CMP_GE: return x >= y;
    case CMP_LT: return x < y;
    case CMP_LE: return x <= y;
    default: return false;
    }
}

// All exponent bits set and a nonzero mantissa: 0x7fc00000 is a NaN, while 0x7f800000, infinity,
// is not.
bool scIsNaNBits(uint32_t v) { return (v & 0x7f800000u) == 0x7f800000u && (v & 0x007fffffu) != 0; }

// Clamps to 0.0 to 1.0 when the instruction saturates: 1.5 gives 1.0 and -2.0 gives +0.0. A NaN
// passes through, and so does -0.0, which is not less than zero.
uint32_t scApplySaturate(const IRInst* inst, uint32_t v) {
    if (!inst->saturate || scIsNaNBits(v)) return v;
    const float f = AsFloat(v);
    if (f > 1.0f) return kOne;
    if (f < 0.0f) return 0;
    return v;
}

uint32_t scApplyOutputShift(const IRInst* inst, uint32_t v) {
    // No shift leaves the word as it is: an integer result, or a NaN's payload and quiet bit, must
    // not pass through a float multiply by 1.0.
    if (inst->outputShift == 0) return v;
    return AsBits(AsFloat(v) * AsFloat(scShiftScale(inst->outputShift)));
}

uint32_t scApplyNegate(const IRInst* inst, int32_t i, uint32_t v) { return inst->SourceNeg(i) ? v ^ kSign : v; }

// Clears only the sign bit, so a NaN keeps its payload, as in scApplyNegate. Neither applies the
// other's modifier; a caller wanting -|x| applies this one first.
uint32_t scApplyAbs(const IRInst* inst, int32_t i, uint32_t v) {
    return inst->SourceAbs(i) && (v & kSign) ? v & ~kSign : v;
}

bool scIsScaleFactor(uint32_t v) {
    int32_t s;
    return scScaleToShift(v, &s);
}

// Gives 0 both for 1.0 and for a word that is no scale factor; scIsScaleFactor tells the two
// apart.
int32_t scScaleShift(uint32_t v) {
    int32_t s = 0;
    return scScaleToShift(v, &s) ? s : 0;
}

// Matches exact bit patterns: 4.0 is entry 5 and gives shift 5 - 3 = 2, while -4.0 or 3.0 match
// nothing. The result is written only on success.
bool scScaleToShift(uint32_t v, int32_t* shift) {
    for (int32_t k = 0; k < 7; ++k) {
        if (kScaleFactors[k] == v) {
            *shift = k - 3;
            return true;
        }
    }
    return false;
}

// The inverse of scScaleToShift: shift -1 reads entry 2, which is 0.5. A shift outside the range
// would index past the table.
uint32_t scShiftScale(int32_t shift) {
    assert(shift >= -3 && shift <= 3 && "output shifts run from -3 to 3");
    return kScaleFactors[shift + 3];
}

// The value the operand in position role must have for the whole operation to yield v. A plain add
// works as v + 0 and, with source 1 negated, as -0 + v. A plain multiply-add works as 0 * 0 + v
// and, with source 3 negated, as v * 1 - 0.
uint32_t scKnownOperandValue(const IRInst* inst, int32_t role, uint32_t v) {
    switch (inst->Opcode()) {
    case OP_ADD_V: {
        const bool neg1 = inst->SourceNeg(1);
        return (role == 1 && neg1) || (role != 1 && !neg1) ? 0 : v;
    }
    case OP_FRACT_V:
    case OP_MAX_V:
    case OP_MIN_V:
    case OP_MOV_V: return v;
    // v * 1.0 yields v, so position 1 gets v and the other gets one.
    case OP_MUL_V: return role == 1 ? v : kOne;
    case OP_MULADD_V: {
        const bool neg3 = inst->SourceNeg(3);
        if (role == 1) return neg3 ? v : 0;
        if (role == 2) return neg3 ? kOne : 0;
        return neg3 ? 0 : v;
    }
    default: return SC_VALUE_UNKNOWN;
    }
}

bool scNegatesCancel(const IRInst* inst) {
    const bool n1 = inst->SourceNeg(1), n2 = inst->SourceNeg(2);
    switch (inst->Opcode()) {
    case OP_ADD_V: return !(n1 && n2);
    case OP_MUL_V: return n1 == n2;
    case OP_MULADD_V: return n1 == n2 || inst->SourceNeg(3);
    default: return false;
    }
}

// True when source i supplies zero, of either sign, to every channel inst writes. Modifiers are
// not consulted, since negation and absolute value leave a zero a zero. Integer-register literals
// and undefined literal channels count as not zero.
bool scSourceReadsZero(const IRInst* inst, int32_t i) {
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        // Selector and definition start afresh for each channel, because the walk through moves
        // changes both and two channels may end at different literals.
        uint32_t sel = inst->SwizzleByte(i, c);
        const IRInst* def = inst->SourceDef(i);
        // A move writing the channel passes it on from its source; one that does not, from its
        // previous value.
        while (def && def->Opcode() == OP_MOV_V && sel < 4) {
            if (def->WritesChannel(static_cast<int32_t>(sel))) {
                // The selector is translated through the move before stepping to its source. If
                // inst selects y and the move's y selects w, the search goes on with w of the
                // move's source.
                sel = def->SwizzleByte(1, static_cast<int32_t>(sel));
                def = def->SourceDef(1);
            } else {
                def = def->PreviousValueDef();
            }
        }
        // A null definition, reached for example when a move has no previous value, and a selector
        // above 3 both end the walk without a known literal.
        if (!def || sel > 3 || !def->IsLiteralLoad() || def->DestKind() == RK_SMI) return false;
        if (!def->LiteralChannelDefined(static_cast<int32_t>(sel))) return false;
        if (!IsZeroBits(def->LiteralValue(static_cast<int32_t>(sel)))) return false;
    }
    return true;
}

// Searches channel by channel, then source by source, so the lowest written channel with a match
// wins. The channel reported is the one inst writes, not the literal's own. Extra sources up to
// srcCount are included; 0 means none, and channel is then untouched.
int32_t scFindEncSource(const IRInst* inst, uint32_t key, int32_t* channel) {
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        for (int32_t j = 1; j <= inst->srcCount; ++j) {
            const IRInst* def = inst->SourceDef(j);
            if (!def || def->DestKind() != RK_ENC) continue;
            const uint32_t sel = inst->SwizzleByte(j, c);
            if (sel > 3 || !def->LiteralChannelDefined(static_cast<int32_t>(sel))) continue;
            if (def->LiteralValue(static_cast<int32_t>(sel)) != key) continue;
            *channel = c;
            return j;
        }
    }
    return 0;
}

// ---- operand order ----

void IRInst::SwapOperands(int32_t i, int32_t j, Compiler*) {
    // Whole operands are exchanged, with modifiers and selects. Both reads stay with the same
    // instruction, so counts and user lists need no change.
    assert(i < IR_INLINE_OPERANDS && j < IR_INLINE_OPERANDS && "only inline operands are swapped");
    const IROperand t = ops[i];
    ops[i] = ops[j];
    ops[j] = t;
}

namespace {

// Works in both forms: the definition's register kind where sources are linked, otherwise the kind
// in the operand.
int32_t SourceRegKind(const IRInst* inst, int32_t i) {
    const IRInst* def = inst->SourceDef(i);
    return def ? def->DestKind() : inst->Operand(i).kind;
}

bool IsUnitMagnitude(uint32_t v) {
    const uint32_t m = v & ~kSign;
    return m == kOne || m == 0x40000000u;  // 1.0 or 2.0 either sign
}

}  // namespace

// Moves the literal or constant operand of a commutative operation into source 2, so that later
// matching has one order to expect: MUL(2.0, x) becomes MUL(x, 2.0).
void scCanonicalOperandOrder(IRInst* inst, Compiler* compiler) {
    const int32_t op = inst->Opcode();
    if (op == OP_LOAD || op == OP_STORE || !scOpIsCommutative(op, compiler)) return;
    // Literals are judged only on the channels the destination writes.
    const uint32_t mask = inst->Operand(0).select;
    uint32_t t1, v1, t2, v2;
    const bool lit1 = inst->SourceScalarLiteral(1, mask, &t1, &v1);
    const bool lit2 = inst->SourceScalarLiteral(2, mask, &t2, &v2);
    bool swap;
    if (!lit1) {
        // With no literal in source 1, it moves only if it comes from a constant file and source 2
        // does not; two constants keep their order, so repeated calls do not flip them back and
        // forth.
        swap = scRegKindIsConstFile(SourceRegKind(inst, 1)) && !scRegKindIsConstFile(SourceRegKind(inst, 2));
    } else if (!lit2) {
        swap = true;
    } else {
        // Of two literals, the one of magnitude 1.0 or 2.0 goes second: (1.0, 3.0) is swapped,
        // (3.0, 1.0) and (1.0, 2.0) are not. A NaN on either side prevents the swap.
        swap = !scIsNaNBits(v1) && !scIsNaNBits(v2) && IsUnitMagnitude(v1) && !IsUnitMagnitude(v2);
    }
    if (swap) inst->SwapOperands(1, 2, compiler);
}

void scRemoveUnusedSources(IRInst* inst, Compiler* compiler) {
    int32_t i = 1;
    while (i <= inst->srcCount) {
        if (inst->Swizzle(i) != SC_SWIZZLE_NONE) {
            ++i;
            // After a removal i does not advance, because the next operand has moved into its slot
            // and must be tested too.
            continue;
        }
        const int32_t last = inst->srcCount;
        for (int32_t j = i; j < last; ++j) {
            // The operands are shifted down one by one from the gap. The copy is taken first, so
            // each slot is read before it is overwritten in the next round.
            const IROperand next = inst->Operand(j + 1);
            inst->Operand(j).Assign(next);
            inst->StoreSourceDef(j, next.def, compiler);
        }
        inst->Operand(last).Clear();
        inst->Operand(last).select = SC_SWIZZLE_IDENTITY;
        inst->srcCount = last - 1;
    }
}

// ---- presubtracts and MIX ----

void scExpandPresub(IRInst* inst, Compiler* compiler) {
    assert(inst->IsPresub() && "only presubtracts expand");
    const int32_t op = inst->Opcode();
    inst->ClearAllFlags();
    // Clearing the flags also clears the live bit, which has to be set again because the
    // instruction stays in use.
    inst->SetFlag(IRF_LIVE);
    inst->SetOperandRegNumber(0, inst->id, RK_R);
    if (op == OP_IR_PRESUB_BX2NEG) {
        // 2 * (0.5 - x)
        inst->SetDescriptor(OP_MULADD_V, compiler);
        inst->srcCount = 3;
        inst->SetSourceNeg(1, true);
        SetFloatLiteral(inst, 2, kOne, compiler);
        SetFloatLiteral(inst, 3, kHalf, compiler);
        // Shift 1 doubles the result, giving 1 - 2x: for x = 0.25, -0.25 * 1.0 + 0.5 = 0.25,
        // doubled to 0.5.
        inst->outputShift = 1;
        return;
    }
    inst->SetDescriptor(OP_ADD_V, compiler);
    inst->srcCount = 2;
    if (op == OP_IR_PRESUB_INVERT) {
        inst->SetSourceNeg(1, true);
        SetFloatLiteral(inst, 2, kOne, compiler);
    } else {
        // The remaining forms are source 1 plus or minus source 2; the call also clears a negate
        // on source 2 when the form is not SUB.
        inst->SetSourceNeg(2, op == OP_IR_PRESUB_SUB);
    }
}

namespace {

// A clone of a presubtract with a new id, its destination numbered by it.
IRInst* ClonePresub(const IRInst* inst, Compiler* compiler) {
    IRInst* copy = inst->Clone(compiler);
    copy->Operand(0).number = copy->id;
    // The copy must not share the original's readers; callers give it a list of its own when lists
    // are kept.
    copy->users = nullptr;
    return copy;
}

// Every source definition of copy gains a use (and copy as a user when asked).
void AddSourceUses(IRInst* copy, bool withUsers, Compiler* compiler) {
    const int32_t epoch = Epoch(compiler);
    Arena* arena = scIRContext(compiler)->IrPassArena();
    for (int32_t i = 1; i <= copy->srcCount; ++i) {
        IRInst* def = copy->SourceDef(i);
        if (!def) continue;
        def->AddUse(epoch);
        if (withUsers) {
            if (!def->users) def->users = new (arena) GrowArray(arena, 2);
            def->users->Push(reinterpret_cast<uintptr_t>(copy));
            if (CFG* cfg = scIRContext(compiler)->IrCurrentCFG()) {
                cfg->NoteUserListsMade();
                cfg->NoteListedReader(copy, def->users);
            }
        }
    }
}

}  // namespace

// Places the copy after the original with one use already counted, for the reader the caller is
// about to point at it. That caller must not count the read again. Anything but a presubtract
// gives null.
IRInst* scDuplicatePresub(IRInst* inst, Compiler* compiler) {
    if (!inst->IsPresub()) return nullptr;
    IRInst* copy = ClonePresub(inst, compiler);
    const bool track = Tracking(compiler);
    if (track) {
        Arena* arena = scIRContext(compiler)->IrPassArena();
        copy->users = new (arena) GrowArray(arena, 2);
        if (CFG* cfg = scIRContext(compiler)->IrCurrentCFG()) cfg->NoteUserListsMade();
    }
    inst->block->InsertAfter(inst, copy);
    copy->useCount = Epoch(compiler) + 1;
    // The copy reads the same definitions as the original, so each of them gains a use; otherwise
    // removing either one would make them look unused too early.
    AddSourceUses(copy, track, compiler);
    return copy;
}

// Unlike scDuplicatePresub, this places the copy before the original, starts it with no uses, so
// the caller counts its read, and hands back an instruction that is no presubtract unchanged.
IRInst* scCopyPresubForUse(IRInst* inst, CFG* cfg, bool withUsers) {
    if (!inst->IsPresub()) return inst;
    Compiler* compiler = cfg->compiler;
    IRInst* copy = ClonePresub(inst, compiler);
    if (withUsers) {
        Arena* arena = scIRContext(compiler)->IrPassArena();
        copy->users = new (arena) GrowArray(arena, 2);
        cfg->NoteUserListsMade();
    }
    inst->block->InsertBefore(inst, copy);
    copy->useCount = cfg->useEpoch;
    AddSourceUses(copy, withUsers, compiler);
    return copy;
}

// Builds a MIX of source and the literal v, with a third source when n is 3. It is returned
// unplaced, with one use already counted for its coming reader.
IRInst* scCreateMix(int32_t n, uint32_t mask, IRInst* source, CFG* cfg, Compiler* compiler, uint32_t v) {
    IRInst* mix = IRInst::New(OP_MIX, compiler);
    mix->SetOperandRegNumber(0, mix->id, RK_MIX);
    mix->Operand(0).select = mask;
    mix->srcCount = n;
    mix->SetSourceDef(1, source, cfg->KeepsUserLists(), compiler);
    SetFloatLiteral(mix, 2, v, compiler);
    // The third literal complements the second: 1.0 when v is 0.0 of either sign, otherwise 0.
    if (n == 3) SetFloatLiteral(mix, 3, AsFloat(v) == 0.0f ? kOne : 0, compiler);
    // No channel is selected from any source yet; the caller fills in the swizzles.
    for (int32_t i = 1; i <= n; ++i) mix->SetSwizzle(i, SC_SWIZZLE_NONE);
    mix->useCount = cfg->useEpoch + 1;
    ++cfg->createdMixCount;
    return mix;
}

// Lets inst read past a MIX straight from the MIX source that supplies its one written channel.
// The swizzle for the new source is returned, not stored, so the caller has to write it to source
// i. If nothing can be bypassed, the current swizzle comes back.
uint32_t scBypassMix(IRInst* inst, int32_t i, CFG* cfg) {
    IRInst* mix = inst->SourceDef(i);
    if (!mix || mix->Opcode() != OP_MIX || !inst->WritesSingleChannel()) return inst->Swizzle(i);
    assert(cfg->KeepsUserLists() && "a MIX is bypassed with use lists kept");
    const int32_t c = scFirstWrittenChannel(inst->Operand(0).select);
    // If inst writes y and its y selector is 2, the MIX source sought is the first whose selector
    // for channel 2 is not 4. A selector of 4 or more reads no channel, and the loop is not
    // entered.
    const uint32_t sel = inst->SwizzleByte(i, c);
    for (int32_t j = 1; j <= mix->srcCount && sel < 4; ++j) {
        if (mix->SwizzleByte(j, static_cast<int32_t>(sel)) == 4) continue;
        const uint32_t composed = scComposeSwizzle(mix->Swizzle(j), inst->Swizzle(i));
        inst->SetSourceDef(i, mix->SourceDef(j), true, cfg->compiler);
        // The read was just taken away from the MIX; if it was the last one, the MIX goes and
        // releases its own sources.
        if (mix->IsUnused(cfg->useEpoch)) mix->Remove(true, cfg->compiler);
        return composed;
    }
    return inst->Swizzle(i);
}

// Decides whether the definition behind source 1 can be folded into its reader. This is not a pure
// query: a presubtract that passes the earlier tests is expanded in place, whatever the final
// answer.
bool scCanFoldSourceDef(IRInst* inst, Compiler* compiler) {
    IRInst* d = inst->SourceDef(1);
    if (!d || !(d->IsPresub() || IsFoldableOpcode(d->Opcode()))) return false;
    CFG* cfg = CurrentCfg(compiler);
    const int32_t mixes = cfg ? cfg->createdMixCount : 0;
    // MIX instructions created so far count against the target's limit together with the
    // definition's own sources.
    if (d->SourceCount() + mixes >= scIRContext(compiler)->IrFoldLimit()) return false;
    if (d->TestFlag(IRF_PREVIOUS_VALUE)) {
        for (int32_t c = 0; c < 4; ++c) {
            const uint32_t sel = inst->SwizzleByte(1, c);
            if (sel < 4 && !d->WritesChannel(c) && sel != static_cast<uint32_t>(c)) return false;
        }
    }
    if (d->IsPresub()) scExpandPresub(d, compiler);
    // Stays true while the ENC sources from 2 on read zero. Once one does not, the answer rests on
    // the definition's negates.
    bool encZero = true;
    for (int32_t j = 2; j <= inst->srcCount && encZero; ++j) {
        const IRInst* def = inst->SourceDef(j);
        if (def && def->DestKind() == RK_ENC) encZero = scSourceReadsZero(inst, j);
    }
    return encZero || scNegatesCancel(d);
}

// ---- lowering ----

void scLowerCompareToSet(IRInst* inst, Compiler* compiler) {
    struct SetForm {
        int32_t opcode;
        bool swap;
    };
    // Indexed by compare kind, so the rows must follow the order of the CMP_ constants. Less-than
    // forms have no set of their own: a < b becomes SETGT(b, a), and a <= b becomes SETGE(b, a).
    static constexpr SetForm kSetForms[8] = {{OP_SETE_V, false},  {OP_SETNE_V, false}, {OP_SETGT_V, false},
                                             {OP_SETGE_V, false}, {OP_SETGT_V, true},  {OP_SETGE_V, true},
                                             {OP_SETEi, false},   {OP_SETNEi, false}};
    const int32_t kind = scCompareKind(inst);
    assert(kind >= 0 && kind < CMP_NONE && "only comparisons lower to sets");
    // The if header must not go on pointing to this instruction as its comparison once it is a
    // plain set.
    if (inst->block && inst->block->IsIfHeader()) static_cast<IfHeaderBlock*>(inst->block)->condition = nullptr;
    const SavedSource a = Save(inst, 1), b = Save(inst, 2);
    // The old id becomes the number of the destination register, as the constructor may give the
    // instruction a different one. The result goes to x alone, and the instruction is not linked
    // back into a block here.
    const int32_t oldId = inst->id;
    Rebuild(inst, kSetForms[kind].opcode, compiler);
    inst->SetOperandRegNumber(0, oldId, RK_R);
    inst->Operand(0).select = SC_MASK_X;
    Restore(inst, 1, kSetForms[kind].swap ? b : a, compiler);
    Restore(inst, 2, kSetForms[kind].swap ? a : b, compiler);
    if (CFG* cfg = CurrentCfg(compiler)) ++cfg->loweredCompareCount;
}

// Turns a three-source select into a conditional move that overwrites the destination with one
// value and otherwise leaves the kept one, which becomes the appended last source.
void scLowerCndToCmov(IRInst* inst, int32_t keep, Compiler* compiler) {
    assert((keep == 2 || keep == 3) && "a conditional move keeps source 2 or 3");
    const int32_t op = inst->Opcode();
    int32_t opcode;
    switch (op) {
    case OP_CNDE_V: opcode = keep == 3 ? OP_CMOVEQ_V : OP_CMOVNE_V; break;
    case OP_CNDGE_V: opcode = keep == 3 ? OP_CMOVGE_V : OP_CMOVGT_V; break;
    case OP_CNDGT_V: opcode = keep == 3 ? OP_CMOVGT_V : OP_CMOVGE_V; break;
    default: assert(false && "only CND selects lower to conditional moves"); return;
    }
    SavedSource cond = Save(inst, 1);
    // When source 2 is kept, the move must happen on the opposite condition. CNDGE keeps source 2
    // for c >= 0, so source 3 is moved when c < 0, that is when -c > 0: CMOVGT with the negate
    // flipped. CNDE needs no flip, as CMOVNE tests the opposite directly.
    if (op != OP_CNDE_V && keep == 2) cond.modifiers ^= MOD_NEG;
    const SavedSource value = Save(inst, keep == 3 ? 2 : 3);
    const SavedSource kept = Save(inst, keep);
    IRInst* previous = inst->PreviousValueDef();
    const SavedDest d = SaveDest(inst, compiler);
    Block* block = inst->block;
    // The list position is remembered because Rebuild unlinks the instruction; it is linked back
    // after the same neighbour at the end. An instruction that had no neighbour before it stays
    // unlinked.
    IRListNode* before = inst->prev;
    Rebuild(inst, opcode, compiler);
    RestoreDest(inst, d, true, compiler);
    Restore(inst, 1, cond, compiler);
    Restore(inst, 2, value, compiler);
    const int32_t at = inst->AppendSource(previous ? previous : kept.def, compiler);
    if (at > 0) {
        IRInst* def = inst->SourceDef(at);
        if (def && Tracking(compiler)) {
            // AppendSource stored the definition without counting it. The slot is emptied first so
            // that SetSourceDef sees no old definition; otherwise it could drop the entry
            // belonging to source 1 or 2 when they read the same definition.
            inst->StoreSourceDef(at, nullptr, compiler);
            inst->SetSourceDef(at, def, true, compiler);
        }
        if (!previous) inst->Operand(at).select = kept.swizzle;
    }
    if (before) {
        inst->LinkAfter(before);
        inst->block = block;
    }
}

// Rewrites a select that yields source 1 where the condition is nonzero and source 2 where it is
// zero. With a literal condition it becomes a plain move. Neither path links the instruction back
// into its block, so the caller has to place it.
void scLowerSelectToCndE(IRInst* inst, IRInst* condition, uint32_t select, Compiler* compiler) {
    const SavedSource s1 = Save(inst, 1), s2 = Save(inst, 2);
    const SavedDest d = SaveDest(inst, compiler);
    CFG* cfg = CurrentCfg(compiler);
    // Only the lowest selector byte is examined to decide whether the condition is a known
    // literal.
    const uint32_t ch = select & 0xFF;
    const bool literal = condition->IsLiteralLoad() && ch < 4 && condition->LiteralChannelDefined(static_cast<int32_t>(ch));
    if (!literal) {
        Rebuild(inst, OP_CNDE_V, compiler);
        RestoreDest(inst, d, true, compiler);
        inst->SetSourceDef(1, condition, Tracking(compiler), compiler);
        // The condition is a new read, so without user lists it must be counted by hand. The reads
        // of the two values are still counted from before the rebuild.
        if (!Tracking(compiler)) condition->AddUse(Epoch(compiler));
        inst->srcCount = inst->srcCount < 1 ? 1 : inst->srcCount;
        inst->SetSwizzle(1, select);
        // The order is reversed because CNDE_V picks its second source on zero.
        Restore(inst, 2, s2, compiler);
        Restore(inst, 3, s1, compiler);
        if (cfg) ++cfg->createdCndeCount;
        return;
    }
    // CNDE_V(c, old source 2, old source 1) yields old source 2 where c is zero, else old source 1.
    const bool zero = IsZeroBits(condition->LiteralValue(static_cast<int32_t>(ch)));
    const SavedSource& chosen = zero ? s2 : s1;
    const SavedSource& dropped = zero ? s1 : s2;
    Rebuild(inst, OP_MOV_V, compiler);
    RestoreDest(inst, d, true, compiler);
    Restore(inst, 1, chosen, compiler);
    // Rebuild let go of both reads; without user lists the dropped one still counts and goes here.
    if (dropped.def && !Tracking(compiler)) dropped.def->ReleaseUse(compiler);
    // By now the chosen source has been restored and counted, so if both values came from one
    // definition it is still in use and survives.
    if (dropped.def && Tracking(compiler) && dropped.def->IsUnused(Epoch(compiler))) {
        dropped.def->DeleteIfUnused(compiler, true);
    }
    if (cfg) ++cfg->createdMoveCount;
}

// Turns inst into a move of its source i. With keepOthers the definitions behind the other sources
// are not deleted here, even if this was their last read.
void scReduceToMove(IRInst* inst, int32_t i, bool keepOthers, Compiler* compiler) {
    const SavedSource kept = Save(inst, i);
    const bool track = Tracking(compiler);
    for (int32_t j = 1; j <= inst->srcCount; ++j) {
        IRInst* def = inst->SourceDef(j);
        if (track) {
            inst->SetSourceDef(j, nullptr, true, compiler);  // drops the read and the user entry
            if (def && !keepOthers && j != i) def->DeleteIfUnused(compiler, true);
        } else if (def && !keepOthers && j != i) {
            def->ReleaseUse(compiler);
        }
    }
    // Every old slot is cleared, including those beyond the one source a move has, so no stale
    // definition is left behind for code that later raises srcCount.
    for (int32_t j = 1; j <= inst->srcCount; ++j) {
        inst->Operand(j).Clear();
        inst->Operand(j).select = SC_SWIZZLE_IDENTITY;
    }
    // The flag must go along with the operand, or the last remaining source would be taken for a
    // previous value.
    inst->ClearFlag(IRF_PREVIOUS_VALUE);
    inst->SetDescriptor(OP_MOV_V, compiler);
    inst->srcCount = 1;
    if (track) {
        Restore(inst, 1, kept, compiler);
    } else {
        // The kept read is still counted on its definition.
        inst->StoreSourceDef(1, kept.def, compiler);
        IROperand& op = inst->Operand(1);
        op.reg = kept.reg;
        op.number = kept.number;
        op.kind = kept.kind;
        op.select = kept.swizzle;
        op.modifiers = kept.modifiers;
    }
}

// Makes inst compute what model computes while keeping its own place, readers and use count. The
// model is then removed unless it is marked kept.
void scReinitInstrFrom(IRInst* inst, IRInst* model, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    const int32_t uses = inst->UseCount(cfg->useEpoch);
    Block* block = inst->block;
    IRListNode* prev = inst->prev;
    IRListNode* next = inst->next;
    GrowArray* users = inst->users;
    const bool track = cfg->KeepsUserLists();
    // inst stops reading its own sources and reads the model's; the model's reads go with it.
    auto countReads = [cfg](IRInst* x, bool add) {
        for (int32_t i = 1; i <= x->srcCount; ++i) {
            IRInst* def = x->SourceDef(i);
            if (!def) continue;
            if (add) {
                def->AddUse(cfg->useEpoch);
            } else {
                --def->useCount;
            }
        }
    };
    if (track) {
        inst->DetachFromSources(cfg);
    } else {
        countReads(inst, false);
    }
    inst->CopyFrom(*model, compiler);
    // The copy brings in the model's fields, so inst's links, block, user list and count are put
    // back; its readers must not notice the change.
    inst->prev = prev;
    inst->next = next;
    inst->block = block;
    inst->users = users;
    inst->useCount = cfg->useEpoch + uses;
    inst->SetOperandRegNumber(0, inst->id, RK_R);
    if (track) {
        inst->AttachToSources(cfg);
    } else {
        countReads(inst, true);
    }
    if (!model->TestFlag(IRF_KEPT)) {
        // Remove releases source counts only when user lists are kept, so without them the model's
        // reads are given back by hand.
        if (!track) countReads(model, false);
        model->Remove(track, compiler);
    }
}

// Makes the literal v the last source: srcCount becomes i even if it was higher. Needs a current
// flow graph.
void scSetLiteralOperand(IRInst* inst, uint32_t v, int32_t i, Compiler* compiler) {
    CFG* cfg = CurrentCfg(compiler);
    inst->srcCount = i;
    inst->SetSwizzle(i, SC_SWIZZLE_IDENTITY);
    inst->SetSourceFloatLiteral(cfg, i, v, v, v, v);
    // The identity swizzle served only while the literal was attached; the operand ends with no
    // channel selected, and the caller chooses them.
    inst->SetSwizzle(i, SC_SWIZZLE_NONE);
    if (cfg->IsSsa()) return;
    VReg* reg = inst->Operand(i).reg;
    IRInst* load = reg ? reg->FirstDef() : nullptr;
    if (!load) return;
    inst->StoreSourceDef(i, load, compiler);
    // Outside SSA the register also needs a current value. If it has none, the first value record
    // of its load is pushed, so later lookups find the literal.
    if (!reg->TopValue()) {
        ValueRecord* value = load->EnsureValueRecords(compiler)->PtrAt<ValueRecord>(0);
        reg->PushValue(load->block, value);
    }
}

// ---- scalar forms ----

bool IRInst::ToScalarOpcode(Compiler* compiler) {
    // Read before SetDescriptor, since the subtraction test below needs the old opcode.
    const int32_t old = Opcode();
    SetDescriptor(scOpLink(old, compiler), compiler);
    for (int32_t i = 1; i <= 3 && i < IR_INLINE_OPERANDS; ++i) SetSwizzle(i, scSwizzleReplicateFirst(Swizzle(i)));
    const bool wasSub = old == OP_scalar_SUB || old == OP_SUB_PREV;
    // A subtraction is carried on as an addition by flipping the second negate: a - b becomes a +
    // (-b), and a - (-b) becomes a + b. The return value tells the caller that this happened.
    if (wasSub) SetSourceNeg(2, !SourceNeg(2));
    return wasSub;
}

void IRInst::SetScalarSwizzles(int32_t c1, int32_t c2, int32_t c3, bool toScalarSub, Compiler* compiler) {
    // The number of sources is taken before the opcode changes, so the swizzles follow the old
    // form.
    const int32_t sources = SourceCount();
    if (toScalarSub) {
        SetDescriptor(OP_scalar_SUB, compiler);
        // The flip keeps the value when an addition turns into a subtraction: a + b equals a -
        // (-b).
        SetSourceNeg(2, !SourceNeg(2));
    } else {
        SetDescriptor(scOpLink(Opcode(), compiler), compiler);
    }
    // Each channel number is masked to two bits and spread over all four channels: 1 gives YYYY,
    // and so would 5.
    SetSwizzle(1, kReplicated[c1 & 3]);
    if (sources >= 2) SetSwizzle(2, kReplicated[c2 & 3]);
    if (sources >= 3) SetSwizzle(3, kReplicated[c3 & 3]);
}
