// Slot bodies of the split generations' pixel unit: compares as IR_CMP2, literal forms (the first
// generation has only replicated 0.0, 0.5 and 1.0; the second inline 0.0, 0.5, 1.0 and short floats),
// negated and shifted literals, register classes, the swizzles the first generation encodes and
// the answers in which the two generations differ.
#include <cmath>
#include <cstring>

#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/literal_pool.h"
#include "sc/ir/vreg.h"
#include "sc/emit/pixel_assembler.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/opt/value_numbering.h"
#include "sc/target/pixel_presubtract.h"
#include "sc/target/pixel_swizzle_split.h"
#include "sc/target/split_literals.h"
#include "sc/target/pixel_lowering.h"
#include "sc/target/unit_targets.h"

// The index is a base-5 number with channel 0 as its leading digit, and selects of 4 or more share
// the digit 4. The table therefore needs 625 entries in exactly this order. Selects 0, 1, 2, 3
// give 0, then 1, then 7, then 38.
const PixelSwizzleSplit& scPixelSwizzleSplit(uint32_t swizzle) {
    uint32_t index = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t s = scByte(swizzle, c);
        index = index * 5 + (s < 4 ? s : 4);
    }
    return kPixelSwizzleSplit[index];
}

// A swizzle passes when its first three selects match one row: channels in place, or one channel
// replicated. Selects of 4 or more match whatever the row holds, so 1, 1, 4 fits the row of ones
// while 1, 0, 2 fits none. The fourth select is not examined here; a caller that cares about it
// must test it separately.
bool scPixelPresubSwizzleNative(uint32_t swizzle) {
    static constexpr uint8_t kColour[5][3] = {{0, 1, 2}, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    for (const auto& row : kColour) {
        bool fits = true;
        for (uint32_t c = 0; c < 3 && fits; ++c) {
            const uint32_t s = scByte(swizzle, c);
            fits = s >= 4 || s == row[c];
        }
        if (fits) return true;
    }
    return false;
}

namespace {

constexpr uint32_t kOptionShortFloatLiterals = 58;
constexpr uint32_t kFloatMinusHalf = 0xBF000000u;
constexpr float kTwoPi = 6.2831855f;

float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t AsBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The bits are compared, not the float values, so -0.0 and -1.0 are not inline. A negated literal
// has to be expressed through the source's NEG modifier instead.
bool IsPixelGen2Inline(uint32_t v) { return v == SC_FLOAT_ZERO || v == SC_FLOAT_HALF || v == SC_FLOAT_ONE; }

// The one value every used channel holds; false when they differ or none is used.
bool CommonUsedValue(const uint32_t* values, uint32_t selects, uint32_t* out) {
    bool found = false;
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(selects, c) == SC_SELECT_UNUSED) continue;
        // By now the first used value is already in *out, so after a false result *out may hold
        // that value. Use it only when the result is true.
        if (found && values[c] != *out) return false;
        *out = values[c];
        found = true;
    }
    return found;
}

// Register and swizzle identity of a compare operand (NEG and ABS aside).
bool SameRead(const IROperand& a, const IROperand& b) {
    if (a.select != b.select) return false;
    // Once either side has a definition, the definitions alone decide, and a defined operand never
    // matches an undefined one. Registers, then kind and number, are compared only when the
    // stronger identity is absent on both sides.
    if (a.def || b.def) return a.def == b.def;
    if (a.reg || b.reg) return a.reg == b.reg;
    return a.kind == b.kind && a.number == b.number;
}

}  // namespace

// ---- generation 1 (both generations unless overridden) ----

IRInst* PixelTargetGen1::MakeCompare(int32_t cond, IRInst* a, IRInst* b, Compiler* compiler) {
    // The IR_CMP2 codes of IL conditions 0 to 5; the same code read with source 1 negated.
    static constexpr int32_t kCode[6] = {1, 0, 3, 2, 5, 4};
    // Negating both sides of a compare with 0 reverses the order, so codes 2 and 4 trade places,
    // as do 3 and 5, while 0, 1, 6 and 7 stay. Condition 3 gives code 2; if source 1 is -x and
    // source 2 is x, dropping the negation turns that into 4.
    static constexpr int32_t kNegatedCode[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    IRInst* cmp = IRInst::New(OP_IR_CMP2, compiler);
    // A condition outside 0 to 5 does not fail: it gets code 0, the same as condition 1.
    int32_t code = cond >= 0 && cond < 6 ? kCode[cond] : 0;
    cmp->SetOperandRegNumber(0, 0, RK_R);
    // The values compared are source 1 of a and source 1 of b, not the results of a and b. Their
    // modifiers are needed on the copies, because the sign test below reads them there.
    cmp->CopyOperandFrom(1, *a, 1);
    cmp->CopyOperandFrom(2, *b, 1);
    const IROperand& s1 = cmp->Operand(1);
    const IROperand& s2 = cmp->Operand(2);
    const bool oppositeNeg = ((s1.modifiers ^ s2.modifiers) & MOD_NEG) != 0;
    // The rewrite against 0 needs a current flow graph to hold the literal; without one the
    // compare keeps both sources as copied.
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    if (cfg && SameRead(s1, s2) && oppositeNeg && !(s1.modifiers & MOD_ABS)) {
        // x against -x: the sign of x decides.
        cmp->SetSourceFloatLiteral(cfg, 2, SC_FLOAT_ZERO, SC_FLOAT_ZERO, SC_FLOAT_ZERO, SC_FLOAT_ZERO);
        // A NEG left over from the replaced operand must not stay on the literal.
        cmp->Operand(2).modifiers = 0;
        // Source 1 was -x. Reading x instead keeps the result only if the code is mirrored in the
        // same step.
        if (cmp->SourceNeg(1)) {
            cmp->SetSourceNeg(1, false);
            code = kNegatedCode[code];
        }
    }
    scSetCompareKind(cmp, code);
    return cmp;
}

bool PixelTargetGen1::IsPlainAluInstruction(IRInst* inst) { return scSplitIsPlainAlu(inst); }

bool PixelTargetGen1::AllowsChannelRemap(IRInst* inst) {
    const int32_t k = inst->Kind();
    return k != OPK_DERIVATIVE && k != OPK_FETCH_SPECIAL && k != OPK_TEXTURE_FETCH;
}

// Records beyond TARGET_INPUT_RECORDS are dropped without a report. The valid mark is set after
// the copy, so it overrides whatever the caller's record carried.
void PixelTargetGen1::AddIoRecord(const TargetIoRecord& record, Compiler*) {
    if (inputCount >= TARGET_INPUT_RECORDS) return;
    TargetIoRecord& r = inputs[inputCount++];
    r = record;
    r.valid = 1;
}

// The argument arrives in whole turns and leaves in radians: 0.25 becomes about 1.5708.
float PixelTargetGen1::ScaleTrigArgument(float x) { return x * kTwoPi; }

int32_t PixelTargetGen1::AcceptLiteral(uint32_t* values, uint32_t* code, uint32_t* selects, Compiler*) {
    uint32_t c = 0;
    const bool uniform = CommonUsedValue(values, *selects, &c);
    const int32_t builtin = !uniform ? -1 : c == SC_FLOAT_ZERO ? 0 : c == SC_FLOAT_ONE ? 1 : c == SC_FLOAT_HALF ? 2 : -1;
    *code = static_cast<uint32_t>(builtin);
    if (builtin < 0) return -1;
    values[0] = values[1] = values[2] = values[3] = c;
    return 0;
}

// Replaces source i, when a constant load defines it, by a replicated builtin, using NEG where the
// loaded value is the builtin's negative. The instruction is changed only when true is returned.
bool PixelTargetGen1::FoldLiteralSource(IRInst* inst, int32_t i, uint32_t skip, Compiler* compiler) {
    static constexpr uint32_t kBuiltins[3] = {SC_FLOAT_ZERO, SC_FLOAT_ONE, SC_FLOAT_HALF};
    const IRInst* def = inst->SourceDef(i);
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    if (!cfg || !def || def->Kind() != OPK_LOAD_CONST || def->DestKind() == RK_SMI) return false;
    // Whether every channel position the instruction reads holds v.
    auto readsAll = [&](uint32_t v) {
        // Without this flag a source with no channel left to test would match the first builtin
        // and be folded to 0.0.
        bool any = false;
        for (int32_t c = 0; c < 4; ++c) {
            // A nonzero byte in skip takes that channel out of the test, so its value may differ
            // from the rest.
            if (scByte(skip, static_cast<uint32_t>(c)) != 0) continue;
            const uint32_t d = inst->SwizzleByte(i, c);
            if (d == SC_SELECT_UNUSED) continue;
            if (d > 3 || !def->LiteralChannelDefined(static_cast<int32_t>(d)) ||
                def->LiteralType(static_cast<int32_t>(d)) != SC_LIT_FLOAT ||
                def->LiteralValue(static_cast<int32_t>(d)) != v)
                return false;
            any = true;
        }
        return any;
    };
    for (uint32_t v : kBuiltins) {
        bool negated = false;
        if (!readsAll(v)) {
            // Flipping the top bit tests for the negative of the builtin. A MIX is folded only on
            // the exact value, never through a negation.
            if (inst->Kind() == OPK_MIX || !readsAll(v ^ 0x80000000u)) continue;
            negated = true;
        }
        // Modifiers and swizzle are saved before the literal is set and written back afterwards.
        // As the literal holds the same value in all channels, the swizzle need only keep which
        // channels are used.
        const uint32_t modifiers = inst->Operand(i).modifiers;
        const uint32_t swizzle = scIdentityOnUsed(inst->Swizzle(i));
        inst->SetSourceFloatLiteral(cfg, i, v, v, v, v);
        inst->SetSwizzle(i, swizzle);
        inst->Operand(i).modifiers = modifiers;
        // NEG is toggled, not set: a load of -0.5 read plainly becomes 0.5 with NEG, and one read
        // with NEG becomes 0.5 without it. Under ABS the sign of the loaded value has no effect,
        // so the modifiers stay as saved.
        if (negated && !(modifiers & MOD_ABS)) inst->SetSourceNeg(i, !(modifiers & MOD_NEG));
        return true;
    }
    return false;
}

bool PixelTargetGen1::SwizzleEncodable(uint32_t swizzle) { return scPixelSwizzleDirect(swizzle); }

bool PixelTargetGen1::CheckSourceSwizzle(IRInst* inst, int32_t i) {
    // The projective read of an interpolant (x, y, w) is served by the preparation step.
    constexpr uint32_t kProjective = 0x04030100;
    const uint32_t swizzle = inst->Swizzle(i);
    const IRInst* def = inst->SourceDef(i);
    if (def && def->Opcode() == OP_IR_LOAD_INTERP && swizzle == kProjective) return true;
    return SwizzleEncodable(swizzle);
}

bool PixelTargetGen1::PresubSwizzleEncodable(uint32_t swizzle) { return scPixelPresubSwizzleNative(swizzle); }

void PixelTargetGen1::AfterPeephole(CFG* cfg, Compiler*) { cfg->RestructureIfRegions(); }

bool PixelTargetGen1::AcceptsIfRestructure(Block* region, Compiler*) {
    // The header test must come first, since the cast is valid only for an if header.
    return region->IsIfHeader() && static_cast<IfHeaderBlock*>(region)->IsDiamond();
}

// Only a presubtract is restricted: its source may not be replaced by a value whose destination
// kind is RK_ENC. A null definition passes.
bool PixelTargetGen1::AllowsSourceReplacement(IRInst* inst, int32_t, IRInst* def, Compiler*) {
    const bool presub = inst->Kind() == OPK_PRESUB_UNARY || inst->Kind() == OPK_PRESUB_BINARY;
    return !(presub && def && def->DestKind() == RK_ENC);
}

void PixelTargetGen1::RegisterLiteralConstants(CFG*, Compiler* compiler) {
    static constexpr uint32_t kValues[10] = {SC_FLOAT_MINUS_ONE, kFloatMinusHalf, 0x3E000000u, 0x3E800000u,
                                             SC_FLOAT_HALF,      SC_FLOAT_ZERO,   SC_FLOAT_ONE, 0x40000000u,
                                             0x40800000u,        0x41000000u};
    ValueNumbers* numbers = scValueNumbers(compiler);
    if (!numbers) return;
    for (uint32_t v : kValues) numbers->Literal(v);
}

void PixelTargetGen1::RegisterBuiltinLiterals(CFG*, Compiler* compiler) {
    static constexpr uint32_t kBuiltins[3] = {SC_FLOAT_ZERO, SC_FLOAT_HALF, SC_FLOAT_ONE};
    scRegisterBuiltinLiterals(kBuiltins, 3, this, compiler);
}

// Enters the literals that can be had from v by an output shift of -3 to 3, with or without
// negation, so that they can refer to v rather than need a load of their own.
void PixelTargetGen1::ShareNegatedLiteral(void* literal, Compiler* compiler) {
    auto* v = static_cast<LiteralValue*>(literal);
    scShareNegatedLiteral(v, compiler);
    // Only a literal that has its own definition and is not negated may serve as base. This keeps
    // derived entries one step away from a loaded value.
    if (!scLiteralHasOwnDefinition(v) || v->negate != 0) return;
    ValueNumbers* numbers = scValueNumbers(compiler);
    const float base = AsFloat(v->bits);
    // 2^s v is v read with output shift s; -(2^s v) also negated.
    for (int32_t s = -3; s <= 3; ++s) {
        // Scaling by a power of two moves only the exponent for normal values: from 3.0, shift 1
        // gives 6.0 and shift -1 gives 1.5.
        const uint32_t bits = AsBits(std::ldexp(base, s));
        // This skips shift 0 as well as values that scaling leaves unchanged, such as 0.0 and
        // infinity.
        if (bits == v->bits) continue;
        LiteralValue* shifted = numbers->Literal(bits);
        // An entry with its own definition, or one already recorded as a negated form, keeps its
        // record.
        if (!scLiteralHasOwnDefinition(shifted) && !(shifted->flags & LITERAL_FLAG_NEGATED)) {
            shifted->CopyInfo(*v);
            shifted->flags = LITERAL_FLAG_SHIFTED;
            shifted->baseBits = v->bits;
            shifted->negate = 0;
            shifted->shift = s;
        }
        LiteralValue* negShifted = numbers->Literal(bits ^ 0x80000000u);
        // The test is stricter than for the positive form: only an entry whose kind is still 0 is
        // filled. From 3.0 with shift 1 this is -6.0, recorded with base 3.0, negate 1 and shift
        // 1.
        if (negShifted->kind == 0) {
            negShifted->CopyInfo(*v);
            negShifted->flags = LITERAL_FLAG_NEGATED | LITERAL_FLAG_SHIFTED;
            negShifted->baseBits = v->bits;
            negShifted->negate = 1;
            negShifted->shift = s;
        }
    }
}

// The names follow the codes AcceptLiteral writes for this generation, 0.0, 1.0, 0.5, so the two
// orders must change together. Other indices, -1 included, give null.
const char* PixelTargetGen1::BuiltinLiteralName(int32_t i) {
    static const char* const kNames[3] = {"0.0, 0.0, 0.0, 0.0", "1.0, 1.0, 1.0, 1.0", "0.5, 0.5, 0.5, 0.5"};
    return i >= 0 && i < 3 ? kNames[i] : nullptr;
}

// The caller provides room for four sizes. Only class 0 has registers; the others are reported as
// empty.
void PixelTargetGen1::RegisterClassSizes(int32_t* out, Compiler* compiler) {
    out[0] = TempRegisterCount(compiler);
    out[1] = out[2] = out[3] = 0;
}

int32_t PixelTargetGen1::TempRegisterCount(Compiler*) { return recordedKind == 2 ? 64 : 32; }

IRInst* PixelTargetGen1::MakeLiteral(const uint32_t* values, uint32_t select, Compiler* compiler) {
    if (IRInst* load = scSplitMakeLiteral(values, select, compiler)) return load;
    // (0, 1, 0, 0) is no literal this unit accepts, yet the select merge of two partial moves needs
    // it as its condition: on flow graphs whose translation saw a reflect it is loaded as a
    // constant. A load holding it in another channel order would be read through the wrong
    // channels, since no swizzle goes back to the caller.
    constexpr uint32_t kTranslatedReflect = 0x100;
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    if (!cfg || !(cfg->flags & kTranslatedReflect) || select != SC_SWIZZLE_IDENTITY) return nullptr;
    if (values[0] != SC_FLOAT_ZERO || values[1] != SC_FLOAT_ONE || values[2] != SC_FLOAT_ZERO ||
        values[3] != SC_FLOAT_ZERO)
        return nullptr;
    LiteralChannel channels[4];
    scFloatLiteral4(channels, 0.0f, 1.0f, 0.0f, 0.0f);
    uint32_t remap = SC_SWIZZLE_IDENTITY;
    IRInst* load = cfg->registerTable->GetLiteralLoad(4, &remap, channels);
    return remap == SC_SWIZZLE_IDENTITY ? load : nullptr;
}

// ---- generation 2 ----

void PixelTargetGen2::FillShortFloats() {
    // Rows 1 to 15 are 2^(i - 7) times (1 + j/8); row 0 the small values 2^-6 times j/8, with 2^-10
    // in place of 0.
    for (int32_t j = 0; j < 8; ++j) {
        shortFloats[0][j] = j == 0 ? std::ldexp(1.0f, -10) : std::ldexp(static_cast<float>(j) / 8.0f, -6);
        // Row 7 runs from 1.0 to 1.875, and the last entry, row 15 column 7, is 256 times 1.875,
        // or 480.
        for (int32_t i = 1; i < 16; ++i) shortFloats[i][j] = std::ldexp(1.0f + static_cast<float>(j) / 8.0f, i - 7);
    }
}

// On success, scale is the row and code the column of the value in shortFloats; on failure neither
// is written. Zero and negative values are refused. The row 0 search reads the table, so
// FillShortFloats must have run before.
bool PixelTargetGen2::EncodeShortFloat(uint32_t bits, int32_t* code, int32_t* scale) const {
    if (bits & 0x80000000u || bits == 0) return false;
    const uint32_t exponent = (bits >> 23) & 0xFF;
    const uint32_t mantissa = bits & 0x7FFFFF;
    if (exponent == 120 || exponent == 0) {
        for (int32_t j = 0; j < 8; ++j) {
            if (AsBits(shortFloats[0][j]) != bits) continue;
            *code = j;
            *scale = 0;
            return true;
        }
        return false;
    }
    // Biased exponents 121 to 135 are rows 1 to 15, and only the top three mantissa bits may be
    // set. 1.5 has exponent 127 and mantissa 0x400000, giving scale 7 and code 4, which is 2^0
    // times 1.5.
    if (exponent < 121 || exponent > 135 || (mantissa & 0xFFFFF) != 0) return false;
    *code = static_cast<int32_t>(mantissa >> 20);
    *scale = static_cast<int32_t>(exponent) - 120;
    return true;
}

bool PixelTargetGen2::EncodeSmallFloat(uint32_t bits) {
    int32_t code, scale;
    return EncodeShortFloat(bits, &code, &scale);
}

bool PixelTargetGen2::SupportsCondition(int32_t cond) { return cond != 2 && cond != 5; }

// Only a equal to 2 has a row. The row holds values from 1 to 3, so 0 means that there is no
// mapping.
int32_t PixelTargetGen2::MapCondition(int32_t a, int32_t cond) {
    static constexpr int32_t kRow2[11] = {2, 3, 2, 1, 2, 1, 3, 2, 2, 1, 2};
    if (a != 2 || cond < 0 || cond > 10) return 0;
    return kRow2[cond];
}

// The return value alone tells success, because an accepted inline literal also gets code -1.
// Inline channels may differ from each other, so 0.0, 1.0, 0.5 is accepted; a short float gets
// code 3 and must be the same in all used channels.
int32_t PixelTargetGen2::AcceptLiteral(uint32_t* values, uint32_t* code, uint32_t* selects, Compiler* compiler) {
    bool inlineForm = true;
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(*selects, c) != SC_SELECT_UNUSED && !IsPixelGen2Inline(values[c])) inlineForm = false;
    }
    if (inlineForm) {
        for (uint32_t c = 0; c < 4; ++c) {
            // Unused channels may hold arbitrary values, so they are set to one the unit has
            // inline.
            if (scByte(*selects, c) == SC_SELECT_UNUSED) values[c] = SC_FLOAT_ZERO;
        }
        *code = static_cast<uint32_t>(-1);
        return 0;
    }
    uint32_t c = 0;
    // 1.5 in all used channels can pass here, but 1.5 beside 1.0 cannot: the inline test failed on
    // 1.5, and the used values differ.
    if (!scIRContext(compiler)->IrIsOptionOn(kOptionShortFloatLiterals) || !CommonUsedValue(values, *selects, &c) ||
        !EncodeSmallFloat(c)) {
        *code = static_cast<uint32_t>(-1);
        return -1;
    }
    values[0] = values[1] = values[2] = values[3] = c;
    *code = 3;
    return 0;
}

bool PixelTargetGen2::FoldLiteralSource(IRInst* inst, int32_t i, uint32_t skip, Compiler* compiler) {
    return scFoldLiteralSourceInline(inst, i, skip, IsPixelGen2Inline, compiler);
}

bool PixelTargetGen2::IsInlineLiteral(uint32_t bits) { return IsPixelGen2Inline(bits); }

// Unlike the first generation, this one makes no exception for the projective read of an
// interpolant.
bool PixelTargetGen2::CheckSourceSwizzle(IRInst* inst, int32_t i) { return SwizzleEncodable(inst->Swizzle(i)); }

void PixelTargetGen2::AfterPeephole(CFG* cfg, Compiler* compiler) {
    // In mode 0 nothing is restructured here, so the guard step below meets the ifs as they are.
    // In other modes it must run second, to see only those that remain.
    if (compiler->Mode() != 0) cfg->RestructureIfRegions();
    // The ifs left keep their compares, which the unit makes a difference against 0.
    scPixelGuardKeptCompares(cfg);
}

bool PixelTargetGen2::AcceptsIfRestructure(Block* region, Compiler* compiler) {
    return scAcceptsFlatDiamond(region, compiler->Mode());
}

// Asking is not free of effects: simplification may change the compare in place before the answer
// is given.
bool PixelTargetGen2::AcceptsLoopExitTest(IRInst* test, CFG* cfg) {
    if (test->Opcode() != OP_IR_CMP2) return false;
    // The compare is simplified first, as often as the simplifier asks.
    while (test->desc->Simplify(nullptr, 0, test, cfg->compiler) & SIMPLIFY_AGAIN) {}
    return true;
}

bool PixelTargetGen1::FormPresubtract(IRInst* consumer, int32_t i, IRInst* def, CFG* cfg, bool insert, bool checkSlots,
                                      IRInst** out) {
    return scPixelFormPresubtract(consumer, i, def, cfg, insert, checkSlots, out);
}

void* PixelTargetGen1::CreateAssembler(Compiler* compiler) { return scCreatePixelAssemblerGen1(compiler, this); }
void* PixelTargetGen2::CreateAssembler(Compiler* compiler) { return scCreatePixelAssemblerGen2(compiler, this); }
