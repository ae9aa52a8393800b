// The value functions of the reference interpreter: what each evaluated opcode computes on channel
// words. Float results are computed in double and rounded once to single precision; denormals are
// kept. Where the definition of an opcode leaves a result to the hardware (a reciprocal of +0.0 of
// the clamping forms, a logarithm of a non-positive value, a conversion out of range), the channel
// is undefined rather than guessed.
#include <cmath>
#include <cstring>

#include "sc/ir/ir_opcodes.h"
#include "support/ir_interp.h"
#include "support/ir_interp_ops.h"

namespace {

constexpr uint32_t SIGN = 0x80000000u;
constexpr uint32_t ONE = 0x3f800000u;

float F(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Rounds once to single precision (the store through memory defeats any wider register).
uint32_t B(double d) {
    float f = static_cast<float>(d);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

bool Zero(uint32_t bits) { return (bits & ~SIGN) == 0; }
bool IsNan(uint32_t bits) { return (bits & ~SIGN) > 0x7f800000u; }
int32_t S(uint32_t bits) { return static_cast<int32_t>(bits); }
uint32_t Mask(bool outcome) { return outcome ? 0xffffffffu : 0u; }
uint32_t FloatBool(bool outcome) { return outcome ? ONE : 0u; }

// The legacy product of MUL_V and the dot products: zero when either factor is zero, whatever the
// other factor is (an infinity or a NaN included).
double LegacyProduct(uint32_t a, uint32_t b) {
    if (Zero(a) || Zero(b)) return 0.0;
    return static_cast<double>(F(a)) * static_cast<double>(F(b));
}

// Truncation toward zero into a 64-bit integer, low 32 bits kept; undefined outside that range.
bool FloatToInt64Low(uint32_t bits, uint32_t* out) {
    double d = F(bits);
    if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return false;
    *out = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d)));
    return true;
}

}  // namespace

// Each row: opcode and the class of its evaluation. This table is the one list of opcodes the
// interpreter evaluates; an opcode missing from it yields undefined channels.
const InterpOpRow INTERP_OP_ROWS[] = {
    // float arithmetic
    {OP_IR_PRESUB_BX2NEG, IOC_CHANNEL}, {OP_IR_PRESUB_SUB, IOC_CHANNEL}, {OP_IR_PRESUB_ADD, IOC_CHANNEL},
    {OP_IR_PRESUB_INVERT, IOC_CHANNEL}, {OP_ADD_V, IOC_CHANNEL}, {OP_ADD, IOC_CHANNEL}, {OP_MUL_V, IOC_CHANNEL}, {OP_scalar_MUL, IOC_CHANNEL},
    {OP_MUL_IEEE, IOC_CHANNEL}, {OP_MULADD_V, IOC_CHANNEL}, {OP_MAD, IOC_SCALAR}, {OP_MAX_V, IOC_CHANNEL},
    {OP_MIN_V, IOC_CHANNEL}, {OP_MAX, IOC_CHANNEL}, {OP_MIN, IOC_CHANNEL}, {OP_MOV_V, IOC_CHANNEL},
    {OP_MOV, IOC_CHANNEL}, {OP_FLOOR_V, IOC_CHANNEL}, {OP_FLOOR, IOC_CHANNEL}, {OP_FRACT_V, IOC_CHANNEL},
    {OP_FRACT, IOC_CHANNEL}, {OP_EXP, IOC_SCALAR}, {OP_LOG_CLAMP, IOC_SCALAR}, {OP_LOG_IEEE, IOC_SCALAR},
    {OP_RECIP_CLAMP, IOC_SCALAR}, {OP_RECIP_FF, IOC_SCALAR}, {OP_RECIP_IEEE, IOC_SCALAR},
    {OP_RECIPSQRT_CLAMP, IOC_SCALAR}, {OP_RECIPSQRT_FF, IOC_SCALAR}, {OP_RECIPSQRT_IEEE, IOC_SCALAR},
    {OP_SQRT, IOC_SCALAR}, {OP_SIN, IOC_SCALAR}, {OP_COS, IOC_SCALAR},
    // selects
    {OP_CNDE_V, IOC_CHANNEL}, {OP_CNDGE_V, IOC_CHANNEL}, {OP_IR_CND05_V, IOC_CHANNEL}, {OP_CNDGT_V, IOC_CHANNEL}, {OP_CNDE, IOC_SCALAR},
    {OP_CNDGE, IOC_SCALAR}, {OP_CNDGT, IOC_SCALAR}, {OP_CNDE_249, IOC_CHANNEL}, {OP_CNDGT_250, IOC_CHANNEL},
    {OP_CNDGE_251, IOC_CHANNEL}, {OP_CNDE_INT, IOC_CHANNEL}, {OP_CNDGE_INT, IOC_CHANNEL},
    {OP_CNDGT_INT, IOC_CHANNEL},
    // compares
    {OP_SETE_V, IOC_CHANNEL}, {OP_SETGT_V, IOC_CHANNEL}, {OP_SETGE_V, IOC_CHANNEL}, {OP_SETNE_V, IOC_CHANNEL},
    // SETE, SETGT, SETGE and SETNE (rows 89-92) are not evaluated: their operand count and result
    // encoding are not defined consistently (one-source SETE/SETGE, float or mask result).
    {OP_SETE_DX10, IOC_CHANNEL}, {OP_SETGT_DX10, IOC_CHANNEL}, {OP_SETGE_DX10, IOC_CHANNEL},
    {OP_SETNE_DX10, IOC_CHANNEL}, {OP_SETEi, IOC_CHANNEL}, {OP_SETGTi, IOC_CHANNEL}, {OP_SETGEi, IOC_CHANNEL},
    {OP_SETNEi, IOC_CHANNEL}, {OP_SETGTui, IOC_CHANNEL}, {OP_SETGEui, IOC_CHANNEL},
    // integers
    {OP_ADDi, IOC_CHANNEL}, {OP_SUBi, IOC_CHANNEL}, {OP_MULLO_INT, IOC_SCALAR}, {OP_MULLO_UINT, IOC_SCALAR},
    {OP_MULHI_INT, IOC_SCALAR}, {OP_MULHI_UINT, IOC_SCALAR}, {OP_ANDi, IOC_CHANNEL}, {OP_ORi, IOC_CHANNEL},
    {OP_XORi, IOC_CHANNEL}, {OP_NOTi, IOC_CHANNEL}, {OP_ASHR_INT, IOC_SCALAR}, {OP_LSHR_INT, IOC_SCALAR},
    {OP_LSHL_INT, IOC_SCALAR}, {OP_USHR, IOC_CHANNEL}, {OP_MAXi, IOC_CHANNEL}, {OP_MINi, IOC_CHANNEL},
    {OP_MAXui, IOC_CHANNEL}, {OP_MINui, IOC_CHANNEL}, {OP_UDIV, IOC_CHANNEL}, {OP_UMOD, IOC_CHANNEL},
    {OP_UDIV_PREVN, IOC_CHANNEL}, {OP_UMOD_PREVN, IOC_CHANNEL},
    {OP_UMAD, IOC_CHANNEL},
    // conversions
    {OP_FLT_TO_INT, IOC_SCALAR}, {OP_FLT_TO_UINT, IOC_SCALAR}, {OP_INT_TO_FLT, IOC_SCALAR},
    {OP_UINT_TO_FLT, IOC_SCALAR},
    // The integer address loads copy the index as it stands.
    {OP_MOVA_INT, IOC_CHANNEL}, {OP_MOVA_GPR_INT, IOC_CHANNEL},
    // dot products
    {OP_DOT3_V, IOC_DOT}, {OP_DOT4_V, IOC_DOT}, {OP_DOT2ADD_V, IOC_DOT}, {OP_DOT2ADD_IEEE, IOC_DOT},
    {OP_DOT4_ieee, IOC_DOT}, {OP_IR_DP3ADD, IOC_DOT}, {OP_DOT4_8S, IOC_DOT8}, {OP_DOT4IEEE_8S, IOC_DOT8},
    // structure, memory, fetches, kills, exports
    {OP_MIX, IOC_MIX}, {OP_IR_LOAD_CONST, IOC_LITERAL}, {OP_IR_UNDEFINED, IOC_UNDEFINED}, {OP_IR_PHI_NODE, IOC_PHI},
    {OP_STORE, IOC_STORE}, {OP_LOAD, IOC_LOAD}, {OP_FETCHTEXTURELOD, IOC_FETCH_LOD},
    {OP_SAMPLE_L, IOC_FETCH_LOD}, {OP_Sample_l_ca, IOC_FETCH_LOD}, {OP_SAMPLE_LZ, IOC_FETCH_ZERO_LOD},
    {OP_Sample_lz_ca, IOC_FETCH_ZERO_LOD}, {OP_FETCHTEXTUREMAPGRADIENTS, IOC_FETCH_GRADIENTS},
    // One lane alone has no screen-space neighbours: a derivative-LOD fetch reads at LOD 0.
    {OP_FETCHTEXTUREMAP, IOC_FETCH_ZERO_LOD}, {OP_LD_BUFFER, IOC_FETCH_BUFFER}, {OP_KILLE_V, IOC_KILL}, {OP_KILLGT_V, IOC_KILL},
    {OP_KILLGE_V, IOC_KILL}, {OP_KILLNE_V, IOC_KILL}, {OP_KILLE_INT, IOC_KILL}, {OP_KILLNE_INT, IOC_KILL},
    {OP_KILLGT_INT, IOC_KILL}, {OP_KILLGE_INT, IOC_KILL}, {OP_KILLGT_UINT, IOC_KILL},
    {OP_KILLGE_UINT, IOC_KILL}, {OP_EXPORT_V, IOC_EXPORT}, {OP_EXPORT, IOC_EXPORT}, {OP_IR_CMP2, IOC_CONDITION},
    {OP_IR_CMP1D, IOC_CONDITION}, {OP_IR_LOOP_START, IOC_LOOP}, {OP_IR_WHILE_START, IOC_LOOP},
    {OP_IR_PROJECTION, IOC_PROJECTION},
};
const int32_t INTERP_OP_ROW_COUNT = static_cast<int32_t>(sizeof INTERP_OP_ROWS / sizeof INTERP_OP_ROWS[0]);

InterpOpClass scInterpOpClass(int32_t opcode) {
    static InterpOpClass classes[IR_OPCODE_COUNT];
    static bool built = false;
    if (!built) {
        for (InterpOpClass& c : classes) c = IOC_NONE;
        for (const InterpOpRow& row : INTERP_OP_ROWS) classes[row.opcode] = row.cls;
        built = true;
    }
    return opcode >= 0 && opcode < IR_OPCODE_COUNT ? classes[opcode] : IOC_NONE;
}

bool scInterpFloatResult(int32_t opcode) {
    switch (opcode) {
    case OP_SETE_DX10: case OP_SETGT_DX10: case OP_SETGE_DX10: case OP_SETNE_DX10: case OP_SETEi: case OP_SETGTi:
    case OP_SETGEi: case OP_SETNEi: case OP_SETGTui: case OP_SETGEui: case OP_ADDi: case OP_SUBi: case OP_MULLO_INT:
    case OP_MULLO_UINT: case OP_MULHI_INT: case OP_MULHI_UINT: case OP_ANDi: case OP_ORi: case OP_XORi: case OP_NOTi:
    case OP_ASHR_INT: case OP_LSHR_INT: case OP_LSHL_INT: case OP_USHR: case OP_MAXi: case OP_MINi: case OP_MAXui:
    case OP_MINui: case OP_UDIV: case OP_UMOD: case OP_UMAD: case OP_CNDE_INT: case OP_CNDGE_INT: case OP_CNDGT_INT:
    case OP_UDIV_PREVN: case OP_UMOD_PREVN: case OP_FLT_TO_INT: case OP_FLT_TO_UINT: case OP_MOVA_INT:
    case OP_MOVA_GPR_INT: case OP_IR_PROJECTION:
        return false;
    default:
        return true;
    }
}

bool scInterpFloatOperands(int32_t opcode) {
    switch (opcode) {
    case OP_SETEi: case OP_SETGTi: case OP_SETGEi: case OP_SETNEi: case OP_SETGTui: case OP_SETGEui: case OP_ADDi:
    case OP_SUBi: case OP_MULLO_INT: case OP_MULLO_UINT: case OP_MULHI_INT: case OP_MULHI_UINT: case OP_ANDi:
    case OP_ORi: case OP_XORi: case OP_NOTi: case OP_ASHR_INT: case OP_LSHR_INT: case OP_LSHL_INT: case OP_USHR:
    case OP_MAXi: case OP_MINi: case OP_MAXui: case OP_MINui: case OP_UDIV: case OP_UMOD: case OP_UMAD:
    case OP_UDIV_PREVN: case OP_UMOD_PREVN: case OP_CNDE_INT: case OP_CNDGE_INT: case OP_CNDGT_INT:
    case OP_INT_TO_FLT: case OP_UINT_TO_FLT:
    case OP_KILLE_INT: case OP_KILLNE_INT: case OP_KILLGT_INT: case OP_KILLGE_INT: case OP_KILLGT_UINT:
    case OP_KILLGE_UINT: case OP_MOV_V: case OP_MOV: case OP_MIX: case OP_MOVA_INT: case OP_MOVA_GPR_INT:
    case OP_IR_PROJECTION:
        return false;
    default:
        return true;
    }
}

bool scInterpEvaluates(int32_t opcode) { return scInterpOpClass(opcode) != IOC_NONE; }

bool scInterpCompare(int32_t opcode, uint32_t a, uint32_t b, bool* outcome) {
    float fa = F(a), fb = F(b);
    switch (opcode) {
    case OP_SETE_V: case OP_SETE_DX10: case OP_KILLE_V: *outcome = fa == fb; return true;
    case OP_SETGT_V: case OP_SETGT_DX10: case OP_KILLGT_V: *outcome = fa > fb; return true;
    case OP_SETGE_V: case OP_SETGE_DX10: case OP_KILLGE_V: *outcome = fa >= fb; return true;
    case OP_SETNE_V: case OP_SETNE_DX10: case OP_KILLNE_V: *outcome = !(fa == fb); return true;
    case OP_SETEi: case OP_KILLE_INT: *outcome = a == b; return true;
    case OP_SETNEi: case OP_KILLNE_INT: *outcome = a != b; return true;
    case OP_SETGTi: case OP_KILLGT_INT: *outcome = S(a) > S(b); return true;
    case OP_SETGEi: case OP_KILLGE_INT: *outcome = S(a) >= S(b); return true;
    case OP_SETGTui: case OP_KILLGT_UINT: *outcome = a > b; return true;
    case OP_SETGEui: case OP_KILLGE_UINT: *outcome = a >= b; return true;
    default: return false;
    }
}

bool scInterpEvalChannelPartly(int32_t op, const uint32_t* v, const bool* defined, uint32_t* out, bool zeroSignOpen) {
    switch (op) {
    case OP_CNDE_V: case OP_CNDE: case OP_CNDE_249: case OP_CNDGE_V: case OP_CNDGE: case OP_CNDGE_251:
    case OP_CNDGT_V: case OP_CNDGT: case OP_CNDGT_250: case OP_IR_CND05_V: case OP_CNDE_INT: case OP_CNDGE_INT:
    case OP_CNDGT_INT: {
        // Two equal operands are the result whatever the condition; where the sign of a zero is
        // open, so are two zeros of either sign (a zero of that open sign).
        if (!defined[1]) {
            if (!defined[2] || !defined[3]) return false;
            if (v[2] != v[3] && !(zeroSignOpen && Zero(v[2]) && Zero(v[3]))) return false;
            *out = v[2];
            return true;
        }
        // The condition picks b or c: told apart by evaluating with two distinct stand-ins.
        const uint32_t probe[4] = {0, v[1], 0, 1};
        uint32_t picked = 0;
        if (!scInterpEvalChannel(op, probe, &picked)) return false;
        const int32_t k = picked == 0 ? 2 : 3;
        if (!defined[k]) return false;
        *out = v[k];
        return true;
    }
    case OP_MUL_V:
        // Zero times anything, infinity and NaN included, is +0.0.
        if (!(defined[1] && Zero(v[1])) && !(defined[2] && Zero(v[2]))) return false;
        *out = 0;
        return true;
    case OP_MULADD_V: case OP_MAD:
        if (!defined[3] || (!(defined[1] && Zero(v[1])) && !(defined[2] && Zero(v[2])))) return false;
        *out = B(F(v[3]) + 0.0);
        return true;
    default: return false;
    }
}

bool scInterpEvalChannel(int32_t op, const uint32_t* v, uint32_t* out) {
    uint32_t a = v[1], b = v[2], c = v[3];
    double fa = F(a), fb = F(b), fc = F(c);
    switch (op) {
    case OP_ADD_V: case OP_ADD: *out = B(fa + fb); return true;
    // The pixel unit's source presubtracts: 1 - 2x, x - y, x + y, 1 - x.
    case OP_IR_PRESUB_BX2NEG: *out = B(1.0 - 2.0 * fa); return true;
    case OP_IR_PRESUB_SUB: *out = B(fa - fb); return true;
    case OP_IR_PRESUB_ADD: *out = B(fa + fb); return true;
    case OP_IR_PRESUB_INVERT: *out = B(1.0 - fa); return true;
    case OP_MUL_V: *out = B(LegacyProduct(a, b)); return true;
    case OP_scalar_MUL: case OP_MUL_IEEE: *out = B(fa * fb); return true;
    case OP_MULADD_V: case OP_MAD:
        // A zero factor leaves the addend plus +0.0 (so -0.0 becomes +0.0), whatever the other factor.
        *out = Zero(a) || Zero(b) ? B(fc + 0.0) : B(fa * fb + fc);
        return true;
    case OP_MAX_V: case OP_MAX: *out = fa >= fb ? a : b; return true;
    case OP_MIN_V: case OP_MIN: *out = fa <= fb ? a : b; return true;
    case OP_MOV_V: case OP_MOV: case OP_MOVA_INT: case OP_MOVA_GPR_INT: *out = a; return true;
    case OP_FLOOR_V: case OP_FLOOR: *out = B(std::floor(fa)); return true;
    case OP_FRACT_V: case OP_FRACT: *out = B(fa - std::floor(fa)); return true;
    case OP_EXP: *out = a == 0 ? ONE : B(std::exp2(fa)); return true;
    case OP_LOG_CLAMP: case OP_LOG_IEEE:
        // A NaN gives a NaN whatever its sign bit: which NaN an operation of two passes on is not
        // defined, so a NaN's sign says nothing.
        if (IsNan(a)) {
            *out = a;
            return true;
        }
        if (S(a) <= 0) return false;  // +0.0 and negative values: left to the hardware
        *out = B(std::log2(fa));
        return true;
    case OP_RECIP_IEEE:
        if (a == 0) {
            *out = 0x7f800000u;  // the IEEE reciprocal of +0.0
            return true;
        }
        *out = B(1.0 / fa);
        return true;
    case OP_RECIP_CLAMP: case OP_RECIP_FF:
        if (a == 0) return false;
        *out = B(1.0 / fa);
        return true;
    case OP_RECIPSQRT_CLAMP: case OP_RECIPSQRT_FF: case OP_RECIPSQRT_IEEE:
        if (!(fa > 0.0)) return false;
        *out = B(1.0 / std::sqrt(fa));
        return true;
    case OP_SQRT:
        if (IsNan(a)) {
            *out = a;
            return true;
        }
        if (a & SIGN) return false;
        *out = B(std::sqrt(fa));
        return true;
    // The argument scaling is the target's: only the values that do not depend on it are known.
    case OP_SIN:
        if (a == 0) {
            *out = 0;
            return true;
        }
        return false;
    case OP_COS:
        if (a == 0) {
            *out = ONE;
            return true;
        }
        return false;
    case OP_CNDE_V: case OP_CNDE: case OP_CNDE_249: *out = fa == 0.0 ? b : c; return true;
    case OP_CNDGE_V: case OP_CNDGE: case OP_CNDGE_251: *out = fa >= 0.0 ? b : c; return true;
    case OP_CNDGT_V: case OP_CNDGT: case OP_CNDGT_250: *out = fa > 0.0 ? b : c; return true;
    case OP_IR_CND05_V: *out = fa > 0.5 ? b : c; return true;
    case OP_CNDE_INT: *out = a == 0 ? b : c; return true;
    case OP_CNDGE_INT: *out = S(a) < 0 ? c : b; return true;
    case OP_CNDGT_INT: *out = S(a) < 1 ? c : b; return true;
    case OP_SETE_V: case OP_SETGT_V: case OP_SETGE_V: case OP_SETNE_V: {
        bool t = false;
        scInterpCompare(op, a, b, &t);
        *out = FloatBool(t);
        return true;
    }
    case OP_ADDi: *out = a + b; return true;
    case OP_SUBi: *out = a - b; return true;
    case OP_MULLO_INT: case OP_MULLO_UINT: *out = a * b; return true;
    case OP_MULHI_INT:
        *out = static_cast<uint32_t>(static_cast<uint64_t>(int64_t{S(a)} * int64_t{S(b)}) >> 32);
        return true;
    case OP_MULHI_UINT: *out = static_cast<uint32_t>((uint64_t{a} * uint64_t{b}) >> 32); return true;
    case OP_ANDi: *out = a & b; return true;
    case OP_ORi: *out = a | b; return true;
    case OP_XORi: *out = a ^ b; return true;
    case OP_NOTi: *out = ~a; return true;
    case OP_ASHR_INT: *out = static_cast<uint32_t>(S(a) >> (b & 31)); return true;
    case OP_LSHR_INT: case OP_USHR: *out = a >> (b & 31); return true;
    case OP_LSHL_INT: *out = a << (b & 31); return true;
    case OP_MAXi: *out = S(a) >= S(b) ? a : b; return true;
    case OP_MINi: *out = S(a) <= S(b) ? a : b; return true;
    case OP_MAXui: *out = a >= b ? a : b; return true;
    case OP_MINui: *out = a <= b ? a : b; return true;
    case OP_UDIV:
        if (b == 0) return false;
        *out = a / b;
        return true;
    case OP_UMOD:
        if (b == 0) return false;
        *out = a % b;
        return true;
    // The markers of the general division sequence (their source 3): quotient and remainder, all
    // ones for a zero divisor.
    case OP_UDIV_PREVN: *out = b == 0 ? 0xffffffffu : a / b; return true;
    case OP_UMOD_PREVN: *out = b == 0 ? 0xffffffffu : a % b; return true;
    case OP_UMAD: *out = a * b + c; return true;
    case OP_FLT_TO_INT: case OP_FLT_TO_UINT: return FloatToInt64Low(a, out);
    case OP_INT_TO_FLT: *out = B(static_cast<double>(S(a))); return true;
    case OP_UINT_TO_FLT: *out = B(static_cast<double>(a)); return true;
    default: {
        bool t;
        if (!scInterpCompare(op, a, b, &t)) return false;
        *out = Mask(t);
        return true;
    }
    }
}

bool scInterpEvalDot(int32_t op, const uint32_t* a, const uint32_t* b, const uint32_t* c, uint32_t* out) {
    // The sums are evaluated in double and rounded once, as the rest of the float arithmetic.
    double p[4], q[4];
    for (int32_t i = 0; i < 4; ++i) {
        p[i] = LegacyProduct(a[i], b[i]);
        q[i] = static_cast<double>(F(a[i])) * static_cast<double>(F(b[i]));
    }
    switch (op) {
    case OP_DOT3_V: *out = B(p[0] + (p[1] + p[2])); return true;
    case OP_DOT4_V: *out = B(p[0] + (p[1] + (p[2] + p[3]))); return true;
    // A zero y product leaves C.z + 0.0 in the bracket, which the double sum gives as it stands.
    case OP_DOT2ADD_V: *out = B(p[0] + (p[1] + F(c[2]))); return true;
    case OP_DOT2ADD_IEEE: *out = B((q[1] + q[0]) + F(c[2])); return true;
    // The three products of DOT3_V plus source 3's w (where a split DOT4_V puts its fourth product).
    case OP_IR_DP3ADD: *out = B(p[0] + (p[1] + p[2]) + F(c[3])); return true;
    case OP_DOT4_ieee:
    case OP_DOT4IEEE_8S: *out = B(((q[3] + q[2]) + q[1]) + q[0]); return true;
    case OP_DOT4_8S: *out = B(p[0] + (p[1] + (p[2] + p[3]))); return true;
    default: return false;
    }
}

bool scInterpEvalDotSteps(int32_t op, const uint32_t* a, const uint32_t* b, const uint32_t* c, uint32_t* out) {
    auto mad = [](uint32_t x, uint32_t y, uint32_t addend) {
        const uint32_t v[4] = {0, x, y, addend};
        uint32_t r = 0;
        scInterpEvalChannel(OP_MULADD_V, v, &r);
        return r;
    };
    auto mul = [](uint32_t x, uint32_t y) {
        const uint32_t v[4] = {0, x, y, 0};
        uint32_t r = 0;
        scInterpEvalChannel(OP_MUL_V, v, &r);
        return r;
    };
    int32_t last = 0;  // the product the sum starts from
    uint32_t sum = 0;
    switch (op) {
    case OP_DOT3_V: last = 2; sum = mul(a[2], b[2]); break;
    case OP_DOT4_V: last = 3; sum = mul(a[3], b[3]); break;
    case OP_DOT2ADD_V: last = 1; sum = mad(a[1], b[1], c[2]); break;
    case OP_IR_DP3ADD: last = 2; sum = mad(a[2], b[2], c[3]); break;
    case OP_DOT4_8S: {
        last = 3;
        while (last >= 0 && b[last] == 0) --last;
        if (last < 0) {
            // No product is left: the sum of four products with a +0.0 factor each.
            *out = 0;
            return true;
        }
        sum = b[last] == 0x3f800000u ? a[last] : mul(a[last], b[last]);
        break;
    }
    default: return false;
    }
    for (int32_t k = last - 1; k >= 0; --k) sum = mad(a[k], b[k], sum);
    *out = sum;
    return true;
}
