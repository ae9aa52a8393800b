#include "sc/il/il_operands.h"

#include <cstdint>
#include <initializer_list>

#include "il/il_tokens.h"
#include "il/il_opcode_table.h"
#include "sc/ir/cfg_append.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/cfg.h"
#include "sc/il/il_reader.h"
#include "sc/il/il_translate.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kRegTypeCount = 64;  // the 6-bit type field
constexpr uint32_t kRegTypeNumbered15 = 16;
constexpr uint32_t kRegTypeTemp = 4;
constexpr uint32_t kTargetFlagType16Is15 = 0x80;
constexpr uint32_t kNegateBits = 0x8888;
constexpr uint32_t kIdentitySelects = 0x3210;
constexpr uint32_t kConstantSelectZero = 4;
constexpr uint32_t kConstantSelectOne = 5;

}  // namespace

const uint32_t* scIlModifierWord(const uint32_t* operand) {
    if (!ILOperandToken::kModifier.Get(operand[0])) return nullptr;
    // The high-number word, when present, comes first.
    return operand + 1 + ILOperandToken::kHighNumber.Get(operand[0]);
}

uint32_t* scIlModifierWord(uint32_t* operand) {
    return const_cast<uint32_t*>(scIlModifierWord(static_cast<const uint32_t*>(operand)));
}

int32_t scIlOperandNumber(uint32_t token, uint32_t targetFlags) {
    const uint32_t type = ILOperandToken::kType.Get(token);
    if (type == kRegTypeNumbered15 && (targetFlags & kTargetFlagType16Is15)) return 15;
    const uint32_t number = ILOperandToken::kRegister.Get(token);
    // Temporaries the translation made carry negative numbers.
    if (type == kRegTypeTemp) return static_cast<int16_t>(number);
    return static_cast<int32_t>(number);
}

int32_t scIlRegisterKind(const Target* target, uint32_t type) {
    if (!target || !target->ilRegTypeMap || type >= kRegTypeCount) return -1;
    return target->ilRegTypeMap[type].kind;
}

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

void scTakeIlSwizzle(uint32_t* modifier, IRInst* inst) {
    if (!modifier) return;
    IROperand& op = inst->Operand(1);
    uint32_t swizzle = op.select;
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t select = ILModifierToken::Select(c).Get(*modifier);
        if (select == kConstantSelectZero || select == kConstantSelectOne) continue;
        swizzle = scWithByte(swizzle, c, select);
    }
    op.select = swizzle;
    uint32_t word = *modifier;
    for (uint32_t c = 0; c < 4; ++c) word = ILModifierToken::Select(c).Set(word, (kIdentitySelects >> (4 * c)) & 0xF);
    *modifier = word;
}

bool scIlIsMemoryType(uint32_t type) { return type == 30 || type == 31 || type == 37 || type == 38; }

// ---- operand translation of the IL translator ----

namespace {

// Register types read or written through memory, ring or buffer instructions.
constexpr uint32_t kTypeTemp = 4;
constexpr uint32_t kTypeScratchMemory = 30;
constexpr uint32_t kTypeConstBuffer = 31;
constexpr uint32_t kTypeConstFile = 1;
constexpr int32_t kKindConstBuffer = 66;  // cb
constexpr uint32_t kTargetFlagConstBufferLoads = 0x8;  // constant buffers are read by CB_LOAD
constexpr uint32_t kTypeOutputStream = 34;
constexpr uint32_t kTypeMemory37 = 37;
constexpr uint32_t kTypeMemory38 = 38;
constexpr uint32_t kStageGeometryRing = 0x8000;   // type 34 is a ring write
constexpr uint32_t kStageOutputLists = 0x800000;  // type 34 goes through the per-emit output lists


// Opcodes whose channel negation is an integer subtraction.
bool NegatesAsInteger(uint32_t op) {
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

namespace {

constexpr uint32_t kFloatZero = 0x00000000u;
constexpr uint32_t kFloatOne = 0x3f800000u;
constexpr uint32_t kFloatTwo = 0x40000000u;
constexpr uint32_t kFloatMinusOne = 0xbf800000u;
constexpr uint32_t kFloatMinusHalf = 0xbf000000u;

// Result scale factors by the destination modifier's shift field 1 to 6.
constexpr uint32_t kResultScale[7] = {0, 0x40000000u, 0x40800000u, 0x41000000u, 0x3f000000u, 0x3e800000u,
                                      0x3e000000u};

// Opcodes whose result clamp needs a separate move on targets that clamp only float results.
bool IsIntegerOrCompare(uint32_t op) {
    return (op >= IL_OP_I_NOT && op <= IL_OP_FTOU) || (op >= IL_OP_AND && op <= IL_OP_NE);
}

// Write mask of the channels whose select (or, for destinations, mode) satisfies pred.
template <class P>
uint32_t MaskWhere(P pred) {
    uint32_t mask = SC_MASK_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        if (pred(c)) mask = scWithByte(mask, c, 0);
    }
    return mask;
}

}  // namespace

uint32_t ILTranslator::RewriteAsTemp(uint32_t* token, int32_t number) {
    // The token's register field holds 16 bits; a wider number would name another temporary.
    if (number < INT16_MIN) ctx_->IrFail(kILUnmappedRegisterType);
    token[0] = ILOperandToken::kType.Set(ILOperandToken::kRegister.Set(token[0], static_cast<uint32_t>(number) & 0xFFFFu),
                                         kTypeTemp);
    return token[0];
}

bool ILTranslator::TranslateSource(uint32_t* token, uint32_t ilOpcode) {
    const uint32_t t = token[0];
    target_->CheckOperandType(t, cfg_);
    // A constant-buffer element at an immediate index: a constant-file read, or a buffer load.
    ScRegRef loaded{0, -1};
    if (ILOperandToken::kType.Get(t) == kTypeConstBuffer && ILOperandToken::kImmediate.Get(t) &&
        ILOperandToken::kRelative.Get(t) == 0 && !ILOperandToken::kDimension.Get(t)) {
        if (!TranslateConstBufferSource(token, &loaded)) return false;
    } else if (HasAddressParts(t) || scIlIsMemoryType(ILOperandToken::kType.Get(t))) {
        if (!TranslateAddressedSource(token, ilOpcode, &loaded)) return false;
    }
    const uint32_t type = ILOperandToken::kType.Get(token[0]);
    const int32_t kindOfOperand = loaded.kind >= 0 ? loaded.kind : scIlRegisterKind(target_, type);
    if (kindOfOperand < 0) ctx_->IrFail(kILUnmappedRegisterType);
    uint32_t* modifier = scIlModifierWord(token);
    if (!modifier) {
        if (loaded.kind >= 0) RewriteAsTemp(token, loaded.number);
        return true;
    }
    const uint32_t m = *modifier;

    // The value so far: the operand itself (or what was loaded for it), then the last temporary a
    // step moved it into. The first step takes the operand's selects; later steps and the main
    // instruction read identity selects.
    ScRegRef value = loaded.kind >= 0 ? loaded : ScRegRef{scIlOperandNumber(token[0], target_->flags), kindOfOperand};
    bool moved = false;
    // Sources in `xs` read the value; the first step's selects go to all of them.
    auto step = [&](IRInst* inst, std::initializer_list<int32_t> xs) {
        uint32_t swizzle = SC_SWIZZLE_IDENTITY;
        if (!moved) {
            // The IL selects are read out through source 1's select word; a step whose source 1
            // is not the value (the literal 0 an integer negation subtracts from) keeps the select
            // its literal was given.
            const uint32_t own = inst->Operand(1).select;
            inst->Operand(1).select = SC_SWIZZLE_IDENTITY;
            scTakeIlSwizzle(modifier, inst);
            swizzle = inst->Operand(1).select;
            inst->Operand(1).select = own;
        }
        for (int32_t i : xs) {
            inst->SetOperandRegNumber(i, value.number, value.kind);
            inst->Operand(i).select = swizzle;
        }
        moved = true;
        pre_.Push(inst);
        return inst;
    };
    auto newTemp = [&] { return ScRegRef{ctx_->IrNextTempNumber(), RK_R}; };
    auto build = [&](int32_t opcode, ScRegRef dest, uint32_t mask) {
        IRInst* inst = IRInst::New(opcode, compiler_);
        inst->SetOperandRegNumber(0, dest.number, dest.kind);
        inst->Operand(0).select = mask;
        return inst;
    };

    // Constant selects: copy the selected channels, then write the constants.
    uint32_t constMask = MaskWhere([&](uint32_t c) { return ILModifierToken::Select(c).Get(m) >= kConstantSelectZero; });
    bool refused = false;
    for (uint32_t c = 0; c < 4; ++c) refused |= ILModifierToken::Select(c).Get(m) > kConstantSelectOne;
    if (refused) ctx_->IrFail(kILUnmappedRegisterType);
    if (constMask != SC_MASK_NONE) {
        const ScRegRef temp = newTemp();
        if (constMask != SC_MASK_ALL) {
            const uint32_t copyMask = MaskWhere([&](uint32_t c) { return scByte(constMask, c) != 0; });
            step(build(OP_MOV_V, temp, copyMask), {1});
        } else {
            // Nothing of the operand is read: its selects are done with.
            for (uint32_t c = 0; c < 4; ++c) *modifier = ILModifierToken::Select(c).Set(*modifier, c);
            moved = true;
        }
        IRInst* lit = build(OP_MOV_V, temp, constMask);
        uint32_t v[4];
        for (uint32_t c = 0; c < 4; ++c) {
            v[c] = ILModifierToken::Select(c).Get(m) == kConstantSelectOne ? kFloatOne : kFloatZero;
        }
        lit->SetSourceFloatLiteral(cfg_, 1, v[0], v[1], v[2], v[3]);
        pre_.Push(lit);
        value = temp;
    }

    // Integer negation is a subtraction from 0; a partial one subtracts in the negated channels only.
    const uint32_t negates = *modifier & kNegateBits;
    if (negates != 0 && NegatesAsInteger(ilOpcode)) {
        const ScRegRef temp = newTemp();
        const uint32_t negMask = MaskWhere([&](uint32_t c) { return ILModifierToken::Negate(c).Get(m) != 0; });
        if (negates != kNegateBits) {
            step(build(OP_MOV_V, temp, SC_MASK_ALL), {1});
            value = temp;
        }
        IRInst* sub = build(OP_SUBi, temp, negMask);
        sub->SetSourceIntLiteral(cfg_, 1, 0, 0, 0, 0);
        step(sub, {2});
        scIlDropNegates(modifier);
        value = temp;
    }
    if (ILModifierToken::kInvert.Get(*modifier)) {
        const ScRegRef temp = newTemp();
        IRInst* inv = step(build(OP_ADD_V, temp, SC_MASK_ALL), {1});
        inv->Operand(1).SetModifier(MOD_NEG, true);
        inv->SetSourceFloatLiteral(cfg_, 2, kFloatOne, kFloatOne, kFloatOne, kFloatOne);
        value = temp;
    }
    const bool bias = ILModifierToken::kBias.Get(*modifier) != 0;
    const bool times2 = ILModifierToken::kTimesTwo.Get(*modifier) != 0;
    if (bias || times2) {
        const ScRegRef temp = newTemp();
        if (bias && times2) {
            IRInst* mad = step(build(OP_MULADD_V, temp, SC_MASK_ALL), {1});
            mad->SetSourceFloatLiteral(cfg_, 2, kFloatTwo, kFloatTwo, kFloatTwo, kFloatTwo);
            mad->SetSourceFloatLiteral(cfg_, 3, kFloatMinusOne, kFloatMinusOne, kFloatMinusOne, kFloatMinusOne);
        } else if (bias) {
            IRInst* add = step(build(OP_ADD_V, temp, SC_MASK_ALL), {1});
            add->SetSourceFloatLiteral(cfg_, 2, kFloatMinusHalf, kFloatMinusHalf, kFloatMinusHalf, kFloatMinusHalf);
        } else {
            IRInst* mul = step(build(OP_MUL_V, temp, SC_MASK_ALL), {1});
            mul->SetSourceFloatLiteral(cfg_, 2, kFloatTwo, kFloatTwo, kFloatTwo, kFloatTwo);
        }
        value = temp;
    }
    if (ILModifierToken::kSign.Get(*modifier)) {
        const ScRegRef temp = newTemp();
        IRInst* gt = step(build(OP_CNDGT_V, temp, SC_MASK_ALL), {1, 3});
        gt->SetSourceFloatLiteral(cfg_, 2, kFloatOne, kFloatOne, kFloatOne, kFloatOne);
        value = temp;
        IRInst* ge = step(build(OP_CNDGE_V, temp, SC_MASK_ALL), {1, 2});
        ge->SetSourceFloatLiteral(cfg_, 3, kFloatMinusOne, kFloatMinusOne, kFloatMinusOne, kFloatMinusOne);
    }
    const uint32_t divide = ILModifierToken::kDivide.Get(*modifier);
    if (divide >= 1 && divide <= 3) {
        // A projecting fetch divides by z or w itself (by z it needs z in w); it cannot divide by y.
        if (target_->Query65() && ilOpcode == IL_OP_TEXLD && divide >= 2) {
            if (divide == 2) {
                const ScRegRef temp = newTemp();
                IRInst* mov = step(build(OP_MOV_V, temp, SC_MASK_ALL), {1});
                mov->SetSwizzleByte(1, 3, mov->SwizzleByte(1, 2));
                value = temp;
            }
            cfg_->projectionFlag = 1;
        } else {
            const ScRegRef temp = newTemp();
            // All three read the value with the selects the first of them took.
            IRInst* recip = step(build(OP_RECIP_IEEE, temp, SC_MASK_W), {1});
            const uint32_t swizzle = recip->Operand(1).select;
            recip->Operand(1).select = scByte(swizzle, divide) * 0x01010101u;
            IRInst* mul = build(OP_MUL_V, temp, MaskWhere([&](uint32_t c) { return c < divide; }));
            mul->SetOperandRegNumber(1, value.number, value.kind);
            mul->Operand(1).select = swizzle;
            mul->SetOperandRegNumber(2, temp.number, temp.kind);
            mul->Operand(2).select = SC_SWIZZLE_WWWW;
            pre_.Push(mul);
            IRInst* keep = build(OP_MOV_V, temp, MaskWhere([&](uint32_t c) { return c >= divide; }));
            keep->SetOperandRegNumber(1, value.number, value.kind);
            keep->Operand(1).select = swizzle;
            pre_.Push(keep);
            value = temp;
        }
        *modifier = ILModifierToken::kDivide.Set(*modifier, 0);
    }

    const uint32_t partial = *modifier & kNegateBits;
    if (partial != 0 && partial != kNegateBits) {
        const ScRegRef temp = newTemp();
        IRInst* copy = step(build(OP_MOV_V, temp, SC_MASK_ALL), {1});
        if (scIlHasAbs(modifier)) copy->Operand(1).SetModifier(MOD_ABS, true);
        const uint32_t negMask = MaskWhere([&](uint32_t c) { return ILModifierToken::Negate(c).Get(m) != 0; });
        IRInst* neg = build(OP_MOV_V, temp, negMask);
        neg->SetOperandRegNumber(1, temp.number, temp.kind);
        neg->Operand(1).SetModifier(MOD_NEG, true);
        if (scIlHasAbs(modifier)) neg->Operand(1).SetModifier(MOD_ABS, true);
        pre_.Push(neg);
        scIlDropAbs(modifier);
        scIlDropNegates(modifier);
        value = temp;
    }
    if (ILModifierToken::kClamp.Get(*modifier)) {
        const ScRegRef temp = newTemp();
        IRInst* clamp = step(build(OP_MOV_V, temp, SC_MASK_ALL), {1});
        clamp->saturate = 1;
        if ((*modifier & kNegateBits) == kNegateBits) clamp->Operand(1).SetModifier(MOD_NEG, true);
        if (scIlHasAbs(modifier)) clamp->Operand(1).SetModifier(MOD_ABS, true);
        scIlDropNegates(modifier);
        scIlDropAbs(modifier);
        *modifier = ILModifierToken::kClamp.Set(*modifier, 0);
        value = temp;
    }
    if (moved || loaded.kind >= 0) RewriteAsTemp(token, value.number);
    // Steps that moved the value took its selects; the bits they computed are done.
    *modifier = ILModifierToken::kInvert.Set(*modifier, 0);
    *modifier = ILModifierToken::kBias.Set(*modifier, 0);
    *modifier = ILModifierToken::kTimesTwo.Set(*modifier, 0);
    *modifier = ILModifierToken::kSign.Set(*modifier, 0);
    return true;
}

bool ILTranslator::TranslateConstBufferSource(uint32_t* token, ScRegRef* loaded) {
    const uint32_t t = token[0];
    const uint32_t high = ILOperandToken::kHighNumber.Get(t);
    // Token, high-number word, modifier word, then the immediate index.
    const uint32_t index = token[1 + high + ILOperandToken::kModifier.Get(t)];
    uint32_t buffer = ILOperandToken::kRegister.Get(t);
    if (high) buffer |= token[1] << 16;
    if (!(target_->flags & kTargetFlagConstBufferLoads)) {
        // The buffers are the constant file: element i is constant register i.
        uint32_t word = ILOperandToken::kType.Set(t, kTypeConstFile);
        word = ILOperandToken::kRegister.Set(word, index & 0xFFFFu);
        token[0] = ILOperandToken::kImmediate.Set(word, 0);
        return true;
    }
    const int32_t mapped = cfg_->MapConstBufferNumber(static_cast<int32_t>(buffer));
    target_->NoteConstBufferUsed(static_cast<uint32_t>(mapped), compiler_);
    const ScRegRef temp{ctx_->IrNextTempNumber(), RK_R};
    IRInst* load = IRInst::New(OP_CB_LOAD, compiler_);
    load->SetOperandRegNumber(0, temp.number, temp.kind);
    load->Operand(0).select = SC_MASK_ALL;
    // The first source names the buffer, the second is the index.
    load->SetOperandRegNumber(1, mapped, kKindConstBuffer);
    load->Operand(1).select = SC_SWIZZLE_IDENTITY;
    load->SetSourceIntLiteral(cfg_, 2, index, index, index, index);
    load->payload[PW_RESOURCE_INDEX] = static_cast<uint32_t>(mapped);
    pre_.Push(load);
    *loaded = temp;
    return true;
}

bool ILTranslator::TranslateDest(uint32_t* token) {
    const uint32_t t = token[0];
    target_->CheckOperandType(t, cfg_);
    const uint32_t type = ILOperandToken::kType.Get(t);
    // Vertex programs write an output through an address register as a write to every output of the
    // indexed range; the output-index register, keyed by the IL number, stands for it.
    const bool outputIndex = IsOutputIndexWrite(t);
    if (outputIndex && (!scIlModifierWord(token) || IsPlainDestModifier(*scIlModifierWord(token)))) return true;
    const bool memory = type == kTypeScratchMemory || type == kTypeMemory37 || type == kTypeMemory38 ||
                        (type == kTypeOutputStream && (cfg_->flags & (kStageGeometryRing | kStageOutputLists))) ||
                        (type == kTypeOutputStream && (cfg_->flags & CFG_VERTEX) &&
                         ILOperandToken::kRelative.Get(t) == ILOperandToken::kRelativeIndexOperand);
    if (memory) return TranslateMemoryDest(token);
    // An address form no rule writes.
    if (!outputIndex && HasAddressParts(t)) ctx_->IrFail(kILBadField);
    const int32_t kind = outputIndex ? RK_OLI : scIlRegisterKind(target_, type);
    if (kind < 0) ctx_->IrFail(kILUnmappedRegisterType);
    uint32_t* modifier = scIlModifierWord(token);
    if (!modifier) return true;
    const ScRegRef real{outputIndex ? static_cast<int32_t>(ILOperandToken::kRegister.Get(t))
                                    : scIlOperandNumber(t, target_->flags),
                        kind};
    bool redirected = false;
    const ScRegRef temp = TranslateResultModifiers(modifier, real, &redirected);
    if (redirected) {
        redirectedDest_ = real;
        redirectTemp_ = temp.number;
        RewriteAsTemp(token, temp.number);
        // The temporary is written plainly; only the post instructions write through the index.
        if (outputIndex) token[0] = ILOperandToken::kRelative.Set(token[0], 0);
    }
    return true;
}

ScRegRef ILTranslator::TranslateResultModifiers(uint32_t* modifier, ScRegRef real, bool* redirected) {
    const uint32_t m = *modifier;
    const int32_t kind = real.kind;
    ScRegRef temp{0, RK_R};
    *redirected = false;
    auto redirect = [&] {
        if (!*redirected) temp = ScRegRef{ctx_->IrNextTempNumber(), RK_R};
        *redirected = true;
    };
    const uint32_t plainMask = MaskWhere([&](uint32_t c) { return ILDestModifierToken::Mode(c).Get(m) == 1; });
    IRInst* writer = nullptr;  // the post instruction that moves the redirected value into real

    const uint32_t shift = ILDestModifierToken::kShift.Get(m);
    if (shift >= 1 && shift <= 6) {
        redirect();
        writer = scBuildInstr1(OP_MUL_V, real, plainMask, temp, SC_SWIZZLE_IDENTITY, cfg_);
        const uint32_t f = kResultScale[shift];
        writer->SetSourceFloatLiteral(cfg_, 2, f, f, f, f);
        post_.Push(writer);
    }
    const uint32_t constMask = MaskWhere([&](uint32_t c) { return ILDestModifierToken::Mode(c).Get(m) >= 2; });
    destConstChannels_ = 0;
    for (uint32_t c = 0; c < 4; ++c) destConstChannels_ |= (ILDestModifierToken::Mode(c).Get(m) >= 2 ? 1u : 0u) << c;
    IRInst* constants = nullptr;
    if (constMask != SC_MASK_NONE) {
        redirect();
        constants = IRInst::New(OP_MOV_V, compiler_);
        constants->SetOperandRegNumber(0, real.number, real.kind);
        constants->Operand(0).select = constMask;
        uint32_t v[4];
        for (uint32_t c = 0; c < 4; ++c) v[c] = ILDestModifierToken::Mode(c).Get(m) == 3 ? kFloatOne : kFloatZero;
        constants->SetSourceFloatLiteral(cfg_, 1, v[0], v[1], v[2], v[3]);
    }
    bool clampOnMain = false;
    if (ILDestModifierToken::kClamp.Get(m) && target_->CanClampKind(kind)) {
        if (!target_->HasSaturateModifier()) {
            redirect();
            // The pair clamps what is in real, or moves the value there on its first step.
            const ScRegRef from = writer ? real : temp;
            EmitSaturate(real, from, plainMask);
            if (!writer) writer = post_.items[post_.count - 2];
        } else if (writer) {
            writer->saturate = 1;
        } else if (!target_->ClampFlagOnIntegerOps() && IsIntegerOrCompare(reader_->CurrentOpcode())) {
            redirect();
            writer = scBuildInstr1(OP_MOV_V, real, plainMask, temp, SC_SWIZZLE_IDENTITY, cfg_);
            writer->saturate = 1;
            post_.Push(writer);
        } else {
            clampOnMain = true;
        }
    }
    if (*redirected && !writer && plainMask != SC_MASK_NONE) {
        post_.Push(scBuildInstr1(OP_MOV_V, real, plainMask, temp, SC_SWIZZLE_IDENTITY, cfg_));
    }
    if (constants) post_.Push(constants);

    uint32_t word = ILDestModifierToken::kShift.Set(m, 0);
    word = ILDestModifierToken::kClamp.Set(word, clampOnMain ? 1 : 0);
    if (*redirected) {
        for (uint32_t c = 0; c < 4; ++c) word = ILDestModifierToken::Mode(c).Set(word, 1);
    }
    *modifier = word;
    return *redirected ? temp : real;
}

void ILTranslator::EmitSaturate(ScRegRef reg, ScRegRef from, uint32_t mask) {
    IRInst* lo = scBuildInstr1(OP_MAX_V, reg, mask, from, SC_SWIZZLE_IDENTITY, cfg_);
    lo->SetSourceFloatLiteral(cfg_, 2, kFloatZero, kFloatZero, kFloatZero, kFloatZero);
    post_.Push(lo);
    IRInst* hi = scBuildInstr1(OP_MIN_V, reg, mask, reg, SC_SWIZZLE_IDENTITY, cfg_);
    hi->SetSourceFloatLiteral(cfg_, 2, kFloatOne, kFloatOne, kFloatOne, kFloatOne);
    post_.Push(hi);
}

bool ILTranslator::IsOutputIndexWrite(uint32_t token) const {
    return (cfg_->flags & CFG_VERTEX) && ILOperandToken::kRelative.Get(token) == ILOperandToken::kRelativeAddress &&
           !ILOperandToken::kDimension.Get(token) && !ILOperandToken::kImmediate.Get(token) &&
           !ILOperandToken::kHighNumber.Get(token);
}

bool ILTranslator::IsPlainDestModifier(uint32_t modifier) {
    if (ILDestModifierToken::kShift.Get(modifier) || ILDestModifierToken::kClamp.Get(modifier)) return false;
    for (uint32_t c = 0; c < 4; ++c) {
        if (ILDestModifierToken::Mode(c).Get(modifier) >= 2) return false;
    }
    return true;
}

void ILTranslator::SetOperandFromToken(IRInst* inst, int32_t i, const uint32_t* token) {
    if (i == 0 && IsOutputIndexWrite(token[0])) {
        // The output-index register, keyed by the IL number it was written through.
        inst->SetOperandRegNumber(0, static_cast<int32_t>(ILOperandToken::kRegister.Get(token[0])), RK_OLI);
        return;
    }
    const uint32_t type = ILOperandToken::kType.Get(token[0]);
    const int32_t kind = scIlRegisterKind(target_, type);
    if (kind < 0) ctx_->IrFail(kILUnmappedRegisterType);
    inst->SetOperandRegNumber(i, scIlOperandNumber(token[0], target_->flags), kind);
}

void ILTranslator::ApplyDestWriteMask(const uint32_t* token, IRInst* inst) {
    uint32_t mask = SC_MASK_ALL;
    const uint32_t* modifier = scIlModifierWord(token);
    for (uint32_t c = 0; c < 4; ++c) {
        const bool written = !modifier || ILDestModifierToken::Mode(c).Get(*modifier) != 0;
        mask = scWithByte(mask, c, written ? 0 : 1);
    }
    inst->Operand(0).select = mask;
    // A clamp left on the token (by TranslateDest) is the main instruction's own.
    if (modifier && ILDestModifierToken::kClamp.Get(*modifier)) inst->saturate = 1;
}
