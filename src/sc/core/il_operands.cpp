/*
 * Decodes the operand tokens of IL instructions and turns their modifiers into IR operand settings
 * or extra moves. A source is first checked for forms that are refused, then modifiers that one
 * operand cannot carry are worked out into temporaries, with the moves collected in pre_. The
 * token and its modifier word are rewritten in place, so the helpers that later name the register
 * and apply the modifiers see only what is still to be done. Translation of an operand therefore
 * has to come before those helpers read its token.
 */
#include "sc/core/il_operands.h"

#include <cstdint>

#include "il/il_tokens.h"
#include "sc/core/channel_words.h"
#include "il/il_opcode_table.h"
#include "sc/core/cfg.h"
#include "sc/core/il_translate.h"
#include "sc/core/ir_context.h"
#include "sc/core/ir_inst.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kRegTypeCount = 64;  // the 6-bit type field
constexpr uint32_t kRegTypeNumbered15 = 16;
constexpr uint32_t kRegTypeTemp = 4;
constexpr uint32_t kTargetFlagType16Is15 = 0x80;
// The negate flags of the four channels together. All of them set is a plain operand negation; a
// mix needs a masked move.
constexpr uint32_t kNegateBits = 0x8888;
// One hex digit per channel, channel 0 in the lowest, so digit c holds c.
constexpr uint32_t kIdentitySelects = 0x3210;
constexpr uint32_t kConstantSelectZero = 4;
constexpr uint32_t kConstantSelectOne = 5;

}  // namespace

// Returns null when the token carries no modifier. Otherwise the word is at index 1, or at index 2
// behind a high-number word.
const uint32_t* scIlModifierWord(const uint32_t* operand) {
    if (!ILOperandToken::kModifier.Get(operand[0])) return nullptr;
    // The high-number word, when present, comes first.
    return operand + 1 + ILOperandToken::kHighNumber.Get(operand[0]);
}

uint32_t* scIlModifierWord(uint32_t* operand) {
    return const_cast<uint32_t*>(scIlModifierWord(static_cast<const uint32_t*>(operand)));
}

// The field is 16 bits wide, so for a temporary 0xFFFE reads as -2, while for other types it reads
// as 65534.
int32_t scIlOperandNumber(uint32_t token, uint32_t targetFlags) {
    const uint32_t type = ILOperandToken::kType.Get(token);
    if (type == kRegTypeNumbered15 && (targetFlags & kTargetFlagType16Is15)) return 15;
    const uint32_t number = ILOperandToken::kRegister.Get(token);
    // Temporaries the translation made carry negative numbers.
    if (type == kRegTypeTemp) return static_cast<int16_t>(number);
    return static_cast<int32_t>(number);
}

// Answers -1 when there is no target, no map or the type lies past the map; the translator turns a
// negative kind into a compile error.
int32_t scIlRegisterKind(const Target* target, uint32_t type) {
    if (!target || !target->ilRegTypeMap || type >= kRegTypeCount) return -1;
    return target->ilRegTypeMap[type].kind;
}

// Selects are composed, not replaced: each base byte picks a channel, and the modifier's select
// for that channel is the result. With base bytes 1,1,1,1 and a modifier that selects 2 for
// channel 1, the operand reads 2,2,2,2. The base is reset to identity at the end, so it is not
// applied a second time.
void scApplyIlSourceModifiers(uint32_t* baseSwizzle, const uint32_t* modifier, int32_t index, IRInst* inst) {
    IROperand& op = inst->Operand(index);
    const uint32_t base = *baseSwizzle;
    if (!modifier) {
        op.select = base;
    } else {
        uint32_t swizzle = 0;
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t b = scByte(base, c);
            // A base byte that names no channel (unused) stays as it is.
            const uint32_t select = b < 4 ? ILModifierToken::Select(b).Get(*modifier) : b;
            swizzle = scWithByte(swizzle, c, select);
        }
        op.select = swizzle;
        // Only a negation of all four channels fits the operand flag. It toggles the flag, so an
        // operand that is already negated becomes positive again.
        if ((*modifier & kNegateBits) == kNegateBits && inst->Opcode() != OP_IR_PHI_NODE) {
            op.SetModifier(MOD_NEG, (op.modifiers & MOD_NEG) == 0);
        }
        if (ILModifierToken::kAbsolute.Get(*modifier)) op.SetModifier(MOD_ABS, true);
    }
    *baseSwizzle = SC_SWIZZLE_IDENTITY;
}

void scIlDropNegates(uint32_t* modifier) {
    if (modifier) *modifier &= ~kNegateBits;
}

bool scIlHasAbs(const uint32_t* modifier) { return modifier && ILModifierToken::kAbsolute.Get(*modifier) != 0; }

void scIlDropAbs(uint32_t* modifier) {
    if (modifier) *modifier = ILModifierToken::kAbsolute.Set(*modifier, 0);
}

// Moves the selects out of the modifier word into operand 1 of inst. The word is left with
// identity selects, as a later reader would otherwise swizzle the moved value again.
void scTakeIlSwizzle(uint32_t* modifier, IRInst* inst) {
    if (!modifier) return;
    IROperand& op = inst->Operand(1);
    uint32_t swizzle = op.select;
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t select = ILModifierToken::Select(c).Get(*modifier);
        // These selects name a constant and no channel, so the operand's byte keeps its value.
        if (select == kConstantSelectZero || select == kConstantSelectOne) continue;
        swizzle = scWithByte(swizzle, c, select);
    }
    op.select = swizzle;
    uint32_t word = *modifier;
    for (uint32_t c = 0; c < 4; ++c) word = ILModifierToken::Select(c).Set(word, (kIdentitySelects >> (4 * c)) & 0xF);
    *modifier = word;
}

// ---- operand translation of the IL translator ----

namespace {

// Register types read or written through memory, ring or buffer instructions.
constexpr uint32_t kTypeTemp = 4;
constexpr uint32_t kTypeScratchMemory = 30;
constexpr uint32_t kTypeConstBuffer = 31;
constexpr uint32_t kTypeOutputStream = 34;
constexpr uint32_t kTypeMemory37 = 37;
constexpr uint32_t kTypeMemory38 = 38;
constexpr uint32_t kStageGeometryRing = 0x8000;   // type 34 is a ring write
constexpr uint32_t kStageOutputLists = 0x800000;  // type 34 goes through the per-emit output lists

bool IsMemoryType(uint32_t type) {
    return type == kTypeScratchMemory || type == kTypeConstBuffer || type == kTypeMemory37 || type == kTypeMemory38;
}

// Opcodes whose channel negation is an integer subtraction.
bool NegatesAsInteger(uint32_t op) {
    // The first test is a range over opcode numbers, so it depends on their order in the opcode
    // table.
    return (op >= IL_OP_I_NOT && op <= IL_OP_U_MUL_HIGH) || op == IL_OP_ITOF || op == IL_OP_UTOF;
}

// Address parts, high-number words and immediates all need the indexed forms.
bool HasAddressParts(uint32_t token) {
    const uint32_t rel = ILOperandToken::kRelative.Get(token);
    return rel == ILOperandToken::kRelativeAddress || rel == ILOperandToken::kRelativeIndexOperand ||
           ILOperandToken::kDimension.Get(token) || ILOperandToken::kImmediate.Get(token) ||
           ILOperandToken::kHighNumber.Get(token);
}

}  // namespace

// On success the token names a register the main instruction can read directly, perhaps a new
// temporary. The refusals up to the negation check come before any move is made, so they leave the
// token and pre_ as they were.
bool ILTranslator::TranslateSource(uint32_t* token, uint32_t ilOpcode) {
    const uint32_t t = token[0];
    target_->CheckOperandType(t, cfg_);
    if (HasAddressParts(t)) return NotBuilt("indexed and relative source operands");
    if (IsMemoryType(ILOperandToken::kType.Get(t))) return NotBuilt("memory and buffer sources");
    uint32_t* modifier = scIlModifierWord(token);
    if (!modifier) return true;
    const uint32_t m = *modifier;
    for (uint32_t c = 0; c < 4; ++c) {
        if (ILModifierToken::Select(c).Get(m) > 3) return NotBuilt("constant source selects");
    }
    if (ILModifierToken::kInvert.Get(m) || ILModifierToken::kBias.Get(m) || ILModifierToken::kTimesTwo.Get(m) ||
        ILModifierToken::kSign.Get(m) || ILModifierToken::kDivide.Get(m)) {
        return NotBuilt("source modifiers computed by literal arithmetic");
    }
    const uint32_t negates = m & kNegateBits;
    if (negates != 0 && NegatesAsInteger(ilOpcode)) return NotBuilt("integer source negation");

    // The value so far: the operand itself, then the last temporary a step moved it into. The first
    // move takes the operand's selects, so later readers use identity selects.
    const int32_t kindOfOperand = scIlRegisterKind(target_, ILOperandToken::kType.Get(t));
    if (kindOfOperand < 0) ctx_->IrFail(kILUnmappedRegisterType);
    int32_t number = scIlOperandNumber(t, target_->flags);
    int32_t kind = kindOfOperand;
    bool moved = false;
    // Both steps below may run for one operand: the partial negation fills one temporary, then the
    // clamp reads it into another. Only the first move may take the selects, which is what moved
    // guards.
    auto moveInto = [&](int32_t temp, uint32_t mask, int32_t fromNumber, int32_t fromKind) {
        IRInst* mov = NewMove(temp, RK_R, mask, fromNumber, fromKind, SC_SWIZZLE_IDENTITY);
        if (!moved) scTakeIlSwizzle(modifier, mov);
        moved = true;
        pre_.Push(mov);
        return mov;
    };

    // Some channels are negated and others are not. The whole value is copied to a temporary, then
    // a second move negates just the marked channels in place.
    if (negates != 0 && negates != kNegateBits) {
        const int32_t temp = ctx_->IrNextTempNumber();
        IRInst* copy = moveInto(temp, SC_MASK_ALL, number, kind);
        if (scIlHasAbs(modifier)) copy->Operand(1).SetModifier(MOD_ABS, true);
        uint32_t negMask = SC_MASK_NONE;
        // In a write mask, byte 0 means written and 1 means kept, so each negated channel is
        // opened by clearing its byte.
        for (uint32_t c = 0; c < 4; ++c) {
            if (ILModifierToken::Negate(c).Get(m)) negMask = scWithByte(negMask, c, 0);
        }
        IRInst* neg = NewMove(temp, RK_R, negMask, temp, RK_R, SC_SWIZZLE_IDENTITY);
        neg->Operand(1).SetModifier(MOD_NEG, true);
        // The copy has already taken the absolute value, so taking it again changes nothing:
        // marked channels end as -|x|, the others as |x|.
        if (scIlHasAbs(modifier)) neg->Operand(1).SetModifier(MOD_ABS, true);
        pre_.Push(neg);
        // Both are now part of the temporary's value. Left in the word, they would be applied
        // again by the clamp below or by the main instruction.
        scIlDropAbs(modifier);
        scIlDropNegates(modifier);
        number = temp;
        kind = RK_R;
    }
    // Reads the live word rather than the copy m, because the step above may have dropped its
    // negation and absolute value.
    if (ILModifierToken::kClamp.Get(*modifier)) {
        const int32_t temp = ctx_->IrNextTempNumber();
        IRInst* clamp = moveInto(temp, SC_MASK_ALL, number, kind);
        clamp->saturate = 1;
        // Negation and absolute value have to act before the clamp. For x = 0.5, clamping -x gives
        // 0, while negating afterwards would give -0.5.
        if ((*modifier & kNegateBits) == kNegateBits) clamp->Operand(1).SetModifier(MOD_NEG, true);
        if (scIlHasAbs(modifier)) clamp->Operand(1).SetModifier(MOD_ABS, true);
        scIlDropNegates(modifier);
        scIlDropAbs(modifier);
        *modifier = ILModifierToken::kClamp.Set(*modifier, 0);
        number = temp;
        kind = RK_R;
    }
    if (moved) {
        // The main instruction reads the temporary: a type-4 register with a (negative) number.
        if (number < INT16_MIN) return NotBuilt("temporaries past the operand token's range");
        // Keeps the low 16 bits, so -2 is stored as 0xFFFE and scIlOperandNumber reads it back as
        // -2. Building on t keeps the other fields, including the flag that says a modifier word
        // follows.
        token[0] = ILOperandToken::kType.Set(ILOperandToken::kRegister.Set(t, static_cast<uint32_t>(number) & 0xFFFFu),
                                             kTypeTemp);
    }
    return true;
}

// Only checks the destination and leaves the token unchanged. Type 34 is refused just when one of
// the two stage flags is set.
bool ILTranslator::TranslateDest(uint32_t* token) {
    const uint32_t t = token[0];
    target_->CheckOperandType(t, cfg_);
    if (HasAddressParts(t)) return NotBuilt("indexed and relative destination operands");
    const uint32_t type = ILOperandToken::kType.Get(t);
    if (type == kTypeScratchMemory || type == kTypeMemory37 || type == kTypeMemory38 ||
        (type == kTypeOutputStream && (cfg_->flags & (kStageGeometryRing | kStageOutputLists)))) {
        return NotBuilt("memory and stream destinations");
    }
    if (const uint32_t* modifier = scIlModifierWord(token)) {
        if (ILDestModifierToken::kShift.Get(*modifier)) return NotBuilt("result scaling");
        if (ILDestModifierToken::kClamp.Get(*modifier)) return NotBuilt("result clamping");
        for (uint32_t c = 0; c < 4; ++c) {
            // Modes 0 and 1 pass and are left to ApplyDestWriteMask.
            if (ILDestModifierToken::Mode(c).Get(*modifier) >= 2) return NotBuilt("constant destination channels");
        }
    }
    return true;
}

// For a source, call it after TranslateSource, which may have replaced the register in the token.
void ILTranslator::SetOperandFromToken(IRInst* inst, int32_t i, const uint32_t* token) {
    const uint32_t type = ILOperandToken::kType.Get(token[0]);
    const int32_t kind = scIlRegisterKind(target_, type);
    if (kind < 0) ctx_->IrFail(kILUnmappedRegisterType);
    inst->SetOperandRegNumber(i, scIlOperandNumber(token[0], target_->flags), kind);
}

void ILTranslator::ApplyDestWriteMask(const uint32_t* token, IRInst* inst) {
    uint32_t mask = SC_MASK_ALL;
    const uint32_t* modifier = scIlModifierWord(token);
    for (uint32_t c = 0; c < 4; ++c) {
        // Without a modifier word every channel is written. Modes 1,0,1,1 give the mask bytes
        // 0,1,0,0.
        const bool written = !modifier || ILDestModifierToken::Mode(c).Get(*modifier) != 0;
        mask = scWithByte(mask, c, written ? 0 : 1);
    }
    inst->Operand(0).select = mask;
}
