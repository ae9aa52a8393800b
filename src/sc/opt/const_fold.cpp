/*
 * Evaluates shader instructions at compile time, working on raw 32-bit words so that NaNs, signed
 * zeros and integers keep their exact bits. Scalar opcodes are tried as a compare first, then as a
 * float operation, then as an integer one, while dot products have an entry point of their own.
 * The instruction-level fold reads both literal sources channel by channel, folds each written
 * channel through the descriptor, and only then turns the instruction into a move from a new
 * literal in the entry block. An output word that no rule writes keeps what the caller put there,
 * so callers preset it.
 */
#include "sc/opt/const_fold.h"

#include <cmath>
#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_descriptor.h"

namespace {

// Copying the bytes reinterprets the word without breaking the aliasing rules: 0x3f800000 reads as
// 1.0.
float F(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Float results are computed in double and narrowed here, so the rounding to 32 bits happens once,
// at the end.
uint32_t Bits(double d) {
    float f = static_cast<float>(d);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

constexpr uint32_t ONE = 0x3f800000u;
constexpr uint32_t SIGN = 0x80000000u;

// Zero in the float rules: +0.0 or -0.0.
bool IsZero(uint32_t bits) { return (bits & ~SIGN) == 0; }

// Products of the dot products and MUL_V: zero when either factor is zero, whatever the other is.
double LegacyProduct(uint32_t a, uint32_t b) {
    if (IsZero(a) || IsZero(b)) return 0.0;
    // Two 24-bit significands need at most 48 bits, so the double product is exact and only the
    // later additions can round.
    return static_cast<double>(F(a)) * static_cast<double>(F(b));
}

// Truncation toward zero to 64 bits, low 32 bits kept. NaN gives 0 and values past the 64-bit range
// saturate, so no input reaches an undefined conversion.
uint32_t FloatToInt64Low(uint32_t bits) {
    double d = F(bits);
    if (std::isnan(d)) return 0;
    // The constant itself rounds up to 2^63, the first value int64_t can't hold. Saturating gives
    // 0x7fffffffffffffff, whose low word is all ones; the lower bound is -2^63, whose low word is
    // 0.
    if (d >= 9223372036854775807.0) return 0xffffffffu;
    if (d <= -9223372036854775808.0) return 0;
    // The low word keeps two's complement form: -1.5 truncates to -1 and gives 0xffffffff, while
    // 4294967296.0 gives 0.
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d)));
}

// The outcome of a compare; false in *isCompare for every other opcode.
bool CompareOutcome(int32_t op, uint32_t a, uint32_t b, bool* isCompare) {
    *isCompare = true;
    // The same two words are viewed as floats, signed and unsigned integers; the opcode picks the
    // view. For 0xffffffff against 1, SETGTi is false but SETGTui is true.
    float fa = F(a), fb = F(b);
    int32_t sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
    switch (op) {
    case OP_SETE_V: case OP_SETE: case OP_SETE_DX10: return fa == fb;
    case OP_SETGT_V: case OP_SETGT: case OP_SETGT_DX10: return fa > fb;
    case OP_SETGE_V: case OP_SETGE: case OP_SETGE_DX10: return fa >= fb;
    // A NaN operand makes this true, while the three float relations above come out false.
    case OP_SETNE_V: case OP_SETNE: case OP_SETNE_DX10: return !(fa == fb);
    case OP_SETEi: return sa == sb;
    case OP_SETGTi: return sa > sb;
    case OP_SETGEi: return sa >= sb;
    case OP_SETNEi: return sa != sb;
    case OP_SETGTui: return a > b;
    case OP_SETGEui: return a >= b;
    default: *isCompare = false; return false;
    }
}

// Values are indexed by source number, so v[0] is not read. A false return leaves *out untouched,
// which lets scFoldScalar go on to the integer rules.
bool FoldFloat(int32_t op, uint32_t* out, const uint32_t* v, Compiler* compiler) {
    uint32_t a = v[1], b = v[2], c = v[3];
    double da = F(a), db = F(b), dc = F(c);
    switch (op) {
    case OP_ADD_V: case OP_ADD: *out = Bits(da + db); return true;
    case OP_MUL_V: *out = IsZero(a) || IsZero(b) ? 0u : Bits(da * db); return true;
    case OP_scalar_MUL: case OP_MUL_IEEE: *out = Bits(da * db); return true;
    // With a zero factor the product counts as +0.0 even against infinity or NaN. Adding 0.0 to c
    // still matters: it turns a c of -0.0 into +0.0.
    case OP_MULADD_V: *out = IsZero(a) || IsZero(b) ? Bits(dc + 0.0) : Bits(da * db + dc); return true;
    // Equal operands give a, and so does the minimum below. Any NaN fails the comparison and
    // selects b, so the result depends on operand order: (NaN, 2.0) gives 2.0, (2.0, NaN) gives
    // NaN.
    case OP_MAX_V: *out = da >= db ? a : b; return true;
    case OP_MIN_V: *out = da <= db ? a : b; return true;
    case OP_MOV_V: *out = a; return true;
    case OP_FLOOR_V: *out = Bits(std::floor(da)); return true;
    case OP_FRACT_V: *out = Bits(da - std::floor(da)); return true;
    case OP_EXP: *out = a == 0 ? ONE : Bits(std::exp2(da)); return true;
    case OP_LOG_CLAMP: case OP_LOG_IEEE:
        // This tests bits, not the value, so -0.0 and negative inputs are declined along with
        // +0.0.
        if (a == 0 || (a & SIGN)) return false;
        *out = a == ONE ? 0u : Bits(std::log2(std::fabs(da)));
        return true;
    case OP_RECIP_CLAMP: case OP_RECIP_FF: case OP_RECIP_IEEE:
        if (a == 0) return false;
        *out = Bits(1.0 / da);
        return true;
    case OP_RECIPSQRT_CLAMP: case OP_RECIPSQRT_FF: case OP_RECIPSQRT_IEEE:
        // Written as a negated test so that NaN is declined together with zeros and negatives; da
        // <= 0.0 would let NaN through.
        if (!(da > 0.0)) return false;
        *out = a == ONE ? ONE : Bits(1.0 / std::sqrt(da));
        return true;
    case OP_SQRT:
        // A value with the sign bit set leaves the caller's not-known word in place.
        if (a == ONE || a == 0) *out = a;
        else if (!(a & SIGN)) *out = Bits(std::sqrt(da));
        return true;
    // Only a zero argument is the same under every target's scaling; 1.0 is not special (scaled by
    // 2 pi, sin is about 0 there).
    case OP_SIN:
        if (a == 0) *out = 0;
        else *out = Bits(std::sin(static_cast<double>(scIRContext(compiler)->IrTargetScaleTrigArgument(F(a)))));
        return true;
    case OP_COS:
        if (a == 0) *out = ONE;
        else *out = Bits(std::cos(static_cast<double>(scIRContext(compiler)->IrTargetScaleTrigArgument(F(a)))));
        return true;
    // The float selects test the value, so -0.0 counts as zero here, whereas CNDE_INT compares the
    // word and takes 0x80000000 as nonzero. A NaN selects c in all three.
    case OP_CNDE_V: *out = da == 0.0 ? b : c; return true;
    case OP_CNDGE_V: *out = da >= 0.0 ? b : c; return true;
    case OP_CNDGT_V: *out = da > 0.0 ? b : c; return true;
    // Every 32-bit integer is exact in double, so only the narrowing rounds: 16777217 becomes
    // 16777216.0.
    case OP_INT_TO_FLT: *out = Bits(static_cast<double>(static_cast<int32_t>(a))); return true;
    case OP_UINT_TO_FLT: *out = Bits(static_cast<double>(a)); return true;
    default: return false;
    }
}

// Add, subtract and low multiply use unsigned words, where overflow wraps by definition; signed
// overflow would be undefined. The low 32 bits are the same for either signedness.
bool FoldInteger(int32_t op, uint32_t* out, const uint32_t* v) {
    uint32_t a = v[1], b = v[2], c = v[3];
    int32_t sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
    switch (op) {
    case OP_ADDi: *out = a + b; return true;
    case OP_SUBi: *out = a - b; return true;
    case OP_MULLO_INT: case OP_MULLO_UINT: *out = a * b; return true;
    // The product is formed in 64 signed bits, then shifted as unsigned to take the high word: -1
    // * 2 is 0xfffffffffffffffe, giving 0xffffffff.
    case OP_MULHI_INT:
        *out = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(sa) * static_cast<int64_t>(sb)) >> 32);
        return true;
    case OP_MULHI_UINT: *out = static_cast<uint32_t>((static_cast<uint64_t>(a) * b) >> 32); return true;
    case OP_ANDi: *out = a & b; return true;
    case OP_ORi: *out = a | b; return true;
    case OP_XORi: *out = a ^ b; return true;
    case OP_NOTi: *out = ~a; return true;
    // Only the low five bits of the count are used, so a count of 33 shifts by 1 and no shift
    // reaches the undefined range of 32 or more.
    case OP_ASHR_INT: *out = static_cast<uint32_t>(sa >> (b & 31)); return true;
    case OP_LSHR_INT: case OP_USHR: *out = a >> (b & 31); return true;
    case OP_LSHL_INT: *out = a << (b & 31); return true;
    case OP_MAXi: *out = sa >= sb ? a : b; return true;
    case OP_MINi: *out = sa <= sb ? a : b; return true;
    case OP_MAXui: *out = a >= b ? a : b; return true;
    case OP_MINui: *out = a <= b ? a : b; return true;
    // A zero divisor declines: the channel stays not known and the instruction is kept.
    case OP_UDIV: case OP_UDIV_PREVN:
        if (b == 0) return false;
        *out = a / b;
        return true;
    case OP_UMOD: case OP_UMOD_PREVN:
        if (b == 0) return false;
        *out = a % b;
        return true;
    case OP_UMAD: *out = a * b + c; return true;
    case OP_CNDE_INT: *out = a == 0 ? b : c; return true;
    case OP_CNDGE_INT: *out = sa < 0 ? c : b; return true;
    // For integers, below 1 is the same as not greater than 0, so a == 0 selects c here but b in
    // CNDGE_INT.
    case OP_CNDGT_INT: *out = sa < 1 ? c : b; return true;
    case OP_FLT_TO_INT: case OP_FLT_TO_UINT: *out = FloatToInt64Low(a); return true;
    default: return false;
    }
}

int32_t Epoch(Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    return cfg ? cfg->useEpoch : 0;
}

// The literal word that source i gives in channel c, ABS then NEG applied; false when source i is
// no literal load (of a register kind other than SMI) holding the selected channel.
bool SourceLiteral(const IRInst* inst, int32_t i, int32_t c, uint32_t* bits) {
    const IRInst* def = inst->SourceDef(i);
    if (!def || def->Opcode() != OP_IR_LOAD_CONST || def->DestKind() == RK_SMI) return false;
    uint32_t s = inst->SwizzleByte(i, c);
    if (s > 3 || !def->LiteralChannelDefined(static_cast<int32_t>(s))) return false;
    uint32_t v = def->LiteralValue(static_cast<int32_t>(s));
    // The order matters when both modifiers are set: 0xbf800000 becomes 0x3f800000, then
    // 0xbf800000 again, which is -|x|.
    if (inst->SourceAbs(i)) v &= ~SIGN;
    if (inst->SourceNeg(i)) v ^= SIGN;
    *bits = v;
    return true;
}

// Source i reads nothing from now on; its definition loses the use and goes when none is left.
void DropSource(IRInst* inst, int32_t i, Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    bool track = cfg && cfg->KeepsUserLists();
    IRInst* def = inst->SourceDef(i);
    inst->SetSourceDef(i, nullptr, track, compiler);
    // Without user lists the count is lowered by hand, or the definition would never look unused.
    if (def && !track) --def->useCount;
    inst->Operand(i).Clear();
    // Deletion waits until inst no longer refers to the definition. When both sources read the
    // same literal, the first drop leaves one use and the second removes it.
    if (def && def->IsLive() && def->IsUnused(Epoch(compiler))) def->DeleteIfUnused(compiler, track);
}

}  // namespace

bool scFoldScalar(const OpcodeDescriptor* desc, uint32_t* out, const uint32_t* values, Compiler* compiler) {
    int32_t op = desc->Opcode();
    bool isCompare;
    // SETE and SETGE have one source here and compare it with zero; no second value is read.
    uint32_t b = (op == OP_SETE || op == OP_SETGE) ? 0u : values[2];
    bool outcome = CompareOutcome(op, values[1], b, &isCompare);
    if (isCompare) {
        desc->EncodeCompareResult(out, outcome);
        return true;
    }
    return FoldFloat(op, out, values, compiler) || FoldInteger(op, out, values);
}

// Unlike the scalar fold, these arrays are indexed by channel, one array per source. There is no
// return value; an unhandled opcode simply leaves *out as it was.
void scFoldVector(const OpcodeDescriptor* desc, uint32_t* out, const uint32_t* a, const uint32_t* b,
                  const uint32_t* c) {
    auto f = [](uint32_t bits) { return static_cast<double>(F(bits)); };
    switch (desc->Opcode()) {
    case OP_DOT3_V:
        *out = Bits(LegacyProduct(a[0], b[0]) + (LegacyProduct(a[1], b[1]) + LegacyProduct(a[2], b[2])));
        break;
    case OP_DOT4_V:
        *out = Bits(LegacyProduct(a[0], b[0]) +
                    (LegacyProduct(a[1], b[1]) + (LegacyProduct(a[2], b[2]) + LegacyProduct(a[3], b[3]))));
        break;
    case OP_DOT2ADD_V:
        *out = Bits(LegacyProduct(a[0], b[0]) + (LegacyProduct(a[1], b[1]) + f(c[2])));
        break;
    // The grouping differs from DOT2ADD_V and can change the result. With products 2^60 and -2^60
    // in channels 0 and 1 and an addend of 1, this gives 1, while DOT2ADD_V absorbs the 1 into
    // -2^60 and gives 0.
    case OP_DOT2ADD_IEEE:
        *out = Bits((f(a[1]) * f(b[1]) + f(a[0]) * f(b[0])) + f(c[2]));
        break;
    case OP_DOT4_ieee:
        *out = Bits(((f(a[3]) * f(b[3]) + f(a[2]) * f(b[2])) + f(a[1]) * f(b[1])) + f(a[0]) * f(b[0]));
        break;
    default: break;  // DOT3_IEEE and the 8-source dots are never folded
    }
}

void scEncodeCompareResult(const OpcodeDescriptor* desc, uint32_t* out, bool outcome) {
    switch (desc->Opcode()) {
    case OP_SETE_V: case OP_SETGT_V: case OP_SETGE_V: case OP_SETNE_V:
        *out = outcome ? ONE : 0u;
        break;
    // These opcodes yield an integer mask, so true is all ones rather than the bits of 1.0.
    case OP_SETE: case OP_SETGT: case OP_SETGE: case OP_SETNE:
    case OP_SETE_DX10: case OP_SETGT_DX10: case OP_SETGE_DX10: case OP_SETNE_DX10:
    case OP_SETEi: case OP_SETGTi: case OP_SETGEi: case OP_SETGTui: case OP_SETGEui: case OP_SETNEi:
        *out = outcome ? 0xffffffffu : 0u;
        break;
    default: break;
    }
}

bool scFoldConstantSources(const OpcodeDescriptor* desc, IRInst* inst, Compiler* compiler) {
    int32_t op = desc->Opcode();
    if (op != OP_ADD_V && op != OP_MUL_V && op != OP_ADD) return false;
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    if (!cfg || !cfg->entryBlock) return false;

    uint32_t result[4] = {SC_VALUE_UNKNOWN, SC_VALUE_UNKNOWN, SC_VALUE_UNKNOWN, SC_VALUE_UNKNOWN};
    bool first = true;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        uint32_t values[4] = {0, 0, 0, 0};
        for (int32_t i = 1; i <= 2; ++i) {
            // Nothing has been changed yet, so one non-literal channel can abandon the whole fold.
            if (!SourceLiteral(inst, i, c, &values[i])) return false;
        }
        uint32_t word = SC_VALUE_UNKNOWN;
        desc->FoldScalar(&word, values, compiler);
        if (first) {
            // The first written channel fills all four words and later ones replace their own.
            // Writing x = 2.0 and z = 3.0 gives 2, 2, 3, 2, so unwritten channels hold an ordinary
            // value.
            for (uint32_t& w : result) w = word;
            first = false;
        } else {
            result[c] = word;
        }
    }
    if (first) return false;  // writes nothing

    IRInst* literal = IRInst::New(OP_IR_LOAD_CONST, compiler);
    literal->SetOperandRegNumber(0, -1, RK_K);
    for (int32_t c = 0; c < 4; ++c) literal->SetLiteralChannel(c, SC_LIT_FLOAT, result[c]);
    // Control enters through this block, so the literal is defined ahead of inst wherever inst
    // sits.
    cfg->entryBlock->AddInitialDef(literal);

    // Both old sources are released while inst still has its two-source opcode; the move that
    // follows has only source 1.
    DropSource(inst, 1, compiler);
    DropSource(inst, 2, compiler);
    inst->ChangeOpcode(OP_MOV_V, compiler);
    inst->SetSourceDef(1, literal, cfg->KeepsUserLists(), compiler);
    if (!cfg->KeepsUserLists()) literal->AddUse(Epoch(compiler));
    // SourceLiteral already applied ABS and NEG to the folded words, so a modifier left here would
    // apply twice. The identity swizzle below matches result[c] to channel c.
    inst->Operand(1).modifiers = 0;
    inst->SetSwizzle(1, 0x03020100);
    return true;
}
