// ALU value functions. Float results are IEEE single precision on the host; the multiply of the
// non-IEEE opcodes treats a zero factor as giving +0.0 whatever the other factor is.
#include "sim/gpu/alu_eval.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace sim::gpu {

namespace {

float F(uint32_t v) { return std::bit_cast<float>(v); }
uint32_t U(float f) { return std::bit_cast<uint32_t>(f); }
int32_t I(uint32_t v) { return static_cast<int32_t>(v); }

constexpr uint32_t kTrue = 0xFFFFFFFFu;

bool IsZero(float f) { return f == 0.0f; }

float LegacyMul(float a, float b) { return IsZero(a) || IsZero(b) ? 0.0f : a * b; }

// Truncation toward zero to a 64-bit integer, low 32 bits kept; NaN gives 0 and values past the
// 64-bit range the nearest end of it.
uint32_t TruncToInt(float a) {
    if (std::isnan(a)) return 0;
    if (a >= 9.2233720368547758e18f) return 0xFFFFFFFFu;
    if (a <= -9.2233720368547758e18f) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(a)));
}

// The integer reciprocals, which the unsigned divide and modulo translations start from:
// floor(2^32 / b), saturated to 0xFFFFFFFF (so b = 0 and b = 1 both give all ones). With this exact
// estimate the translation's correction step changes nothing and its final +1 step makes the
// quotient exact for every pair. The signed form works on the magnitude (|0x80000000| = 2^31),
// as a signed divide built on these steps puts the signs back itself.
uint32_t RecipUint(uint32_t b) {
    if (b <= 1) return 0xFFFFFFFFu;
    return static_cast<uint32_t>((uint64_t{1} << 32) / b);
}
uint32_t RecipInt(uint32_t b) { return RecipUint(I(b) < 0 ? 0u - b : b); }

// Sine and cosine: +0.0 gives exactly 0.0 and 1.0; other arguments are scaled to radians and the
// result rounded once. 1.0 is not special: a whole turn and one radian both have other sines.
AluResult Float(float f);
AluResult Trig(bool sine, uint32_t a, bool inTurns) {
    const float fa = F(a);
    if (a == 0) return Float(sine ? 0.0f : 1.0f);
    const double x = inTurns ? double{fa} * 6.283185307179586 : double{fa};
    return Float(static_cast<float>(sine ? std::sin(x) : std::cos(x)));
}

AluResult Float(float f) {
    AluResult r;
    r.value = U(f);
    r.isFloat = true;
    return r;
}
AluResult Int(uint32_t v) {
    AluResult r;
    r.value = v;
    return r;
}
AluResult FloatCompare(bool c) { return Float(c ? 1.0f : 0.0f); }
AluResult MaskCompare(bool c) { return Int(c ? kTrue : 0); }
AluResult PredFloat(bool c) {
    AluResult r = FloatCompare(c);
    r.setsPred = true;
    r.pred = c;
    return r;
}
AluResult PredInt(bool c) {
    AluResult r = Int(c ? 1 : 0);
    r.setsPred = true;
    r.pred = c;
    return r;
}

// A kill's own result is 1.0 (or 1) where it kills and 0 elsewhere, as the predicate-setting
// compares give theirs.
AluResult KillFloat(bool c) {
    AluResult r = FloatCompare(c);
    r.kills = true;
    r.kill = c;
    return r;
}
AluResult KillInt(bool c) {
    AluResult r = Int(c ? 1 : 0);
    r.kills = true;
    r.kill = c;
    return r;
}

}  // namespace

bool EvalOp2(uint32_t op, uint32_t a, uint32_t b, AluResult* r, bool trigInTurns) {
    const float fa = F(a), fb = F(b);
    switch (op) {
    case 0: *r = Float(fa + fb); return true;
    case 1: *r = Float(LegacyMul(fa, fb)); return true;
    case 2: *r = Float(fa * fb); return true;
    case 3: *r = Float(fa >= fb ? fa : fb); return true;
    case 4: *r = Float(fa <= fb ? fa : fb); return true;
    case 5: *r = Float(std::fmax(fa, fb)); return true;
    case 6: *r = Float(std::fmin(fa, fb)); return true;
    case 8: *r = FloatCompare(fa == fb); return true;
    case 9: *r = FloatCompare(fa > fb); return true;
    case 10: *r = FloatCompare(fa >= fb); return true;
    case 11: *r = FloatCompare(!(fa == fb)); return true;
    case 12: *r = MaskCompare(fa == fb); return true;
    case 13: *r = MaskCompare(fa > fb); return true;
    case 14: *r = MaskCompare(fa >= fb); return true;
    case 15: *r = MaskCompare(!(fa == fb)); return true;
    case 16: *r = Float(fa - std::floor(fa)); return true;
    case 17: *r = Float(std::trunc(fa)); return true;
    case 18: *r = Float(std::ceil(fa)); return true;
    case 19: *r = Float(std::nearbyint(fa)); return true;
    case 20: *r = Float(std::floor(fa)); return true;
    case 24: *r = Int(a); return true;  // the address register takes the integer (the caller writes it)
    // The float address loads: the address register takes the float rounded to the nearest integer
    // (ties to even) or its floor, as a signed integer; the caller writes it. These are this
    // stand-in's stated definitions, which the relative operands that read them rely on.
    case 21: *r = Int(TruncToInt(std::nearbyint(fa))); return true;
    case 22: *r = Int(TruncToInt(std::floor(fa))); return true;
    // The trans unit's address load from an integer: the same load as opcode 24 (the stand-in's
    // stated definition), its result the integer itself.
    case 96: *r = Int(a); return true;
    case 25: *r = Float(fa); r->value = a; return true;  // bits unchanged, NaNs included
    case 26: *r = Int(0); return true;
    case 32: *r = PredFloat(fa == fb); return true;
    case 33: *r = PredFloat(fa > fb); return true;
    case 34: *r = PredFloat(fa >= fb); return true;
    case 35: *r = PredFloat(!(fa == fb)); return true;
    case 39: *r = Float(fa); r->value = a; r->setsPred = true; r->pred = !IsZero(fa); return true;
    // Float kills compare as the mask-form float compares: a NaN operand fails equal, greater and
    // greater-or-equal and passes not-equal.
    case 44: *r = KillFloat(fa == fb); return true;
    case 45: *r = KillFloat(fa > fb); return true;
    case 46: *r = KillFloat(fa >= fb); return true;
    case 47: *r = KillFloat(!(fa == fb)); return true;
    case 48: *r = Int(a & b); return true;
    case 49: *r = Int(a | b); return true;
    case 50: *r = Int(a ^ b); return true;
    case 51: *r = Int(~a); return true;
    case 52: *r = Int(a + b); return true;
    case 53: *r = Int(a - b); return true;
    case 54: *r = Int(I(a) >= I(b) ? a : b); return true;
    case 55: *r = Int(I(a) <= I(b) ? a : b); return true;
    case 56: *r = Int(a >= b ? a : b); return true;
    case 57: *r = Int(a <= b ? a : b); return true;
    case 58: *r = MaskCompare(a == b); return true;
    case 59: *r = MaskCompare(I(a) > I(b)); return true;
    case 60: *r = MaskCompare(I(a) >= I(b)); return true;
    case 61: *r = MaskCompare(a != b); return true;
    case 62: *r = MaskCompare(a > b); return true;
    case 63: *r = MaskCompare(a >= b); return true;
    case 64: *r = KillInt(a > b); return true;
    case 65: *r = KillInt(a >= b); return true;
    case 66: *r = PredInt(a == b); return true;
    case 67: *r = PredInt(I(a) > I(b)); return true;
    case 68: *r = PredInt(I(a) >= I(b)); return true;
    case 69: *r = PredInt(a != b); return true;
    case 70: *r = KillInt(a == b); return true;
    case 71: *r = KillInt(I(a) > I(b)); return true;
    case 72: *r = KillInt(I(a) >= I(b)); return true;
    case 73: *r = KillInt(a != b); return true;
    case 97: *r = Float(std::exp2(fa)); return true;
    // The clamped and FF forms of the logarithm, reciprocal and reciprocal square root give the IEEE
    // form's value.
    case 98:
    case 99: *r = Float(std::log2(fa)); return true;
    case 100:
    case 101:
    case 102: *r = Float(1.0f / fa); return true;
    case 103:
    case 104:
    case 105: *r = Float(1.0f / std::sqrt(fa)); return true;
    case 106: *r = Float(std::sqrt(fa)); return true;
    case 107: *r = Int(TruncToInt(fa)); return true;
    case 108: *r = Float(static_cast<float>(I(a))); return true;
    case 109: *r = Float(static_cast<float>(a)); return true;
    case 110: *r = Trig(true, a, trigInTurns); return true;
    case 111: *r = Trig(false, a, trigInTurns); return true;
    case 112: *r = Int(static_cast<uint32_t>(I(a) >> (b & 31))); return true;
    case 113: *r = Int(a >> (b & 31)); return true;
    case 114: *r = Int(a << (b & 31)); return true;
    case 115:
    case 117: *r = Int(a * b); return true;
    case 116: *r = Int(static_cast<uint32_t>(static_cast<uint64_t>(int64_t{I(a)} * int64_t{I(b)}) >> 32)); return true;
    case 118: *r = Int(static_cast<uint32_t>(uint64_t{a} * uint64_t{b} >> 32)); return true;
    case 119: *r = Int(RecipInt(a)); return true;
    case 120: *r = Int(RecipUint(a)); return true;
    case 121: *r = Int(TruncToInt(fa)); return true;
    default: return false;
    }
}

bool EvalOp3(uint32_t op, uint32_t a, uint32_t b, uint32_t c, AluResult* r) {
    const float fa = F(a), fb = F(b), fc = F(c);
    switch (op) {
    case 16: *r = Float(IsZero(fa) || IsZero(fb) ? fc + 0.0f : static_cast<float>(double{fa} * fb + fc)); return true;
    case 20: *r = Float(static_cast<float>(double{fa} * fb + fc)); return true;
    case 24: *r = Float(fa == 0.0f ? fb : fc); r->value = fa == 0.0f ? b : c; return true;
    case 25: *r = Float(fa > 0.0f ? fb : fc); r->value = fa > 0.0f ? b : c; return true;
    case 26: *r = Float(fa >= 0.0f ? fb : fc); r->value = fa >= 0.0f ? b : c; return true;
    case 28: *r = Int(a == 0 ? b : c); return true;
    case 29: *r = Int(I(a) < 1 ? c : b); return true;
    case 30: *r = Int(I(a) < 0 ? c : b); return true;
    default: return false;
    }
}

bool IsTransOnly(uint32_t opcode) { return opcode >= 96 && opcode <= 121; }

bool IsReduction(uint32_t opcode) { return opcode == 80 || opcode == 81 || opcode == 83; }

uint32_t EvalReduction(uint32_t opcode, const uint32_t a[4], const uint32_t b[4]) {
    if (opcode == 83) {
        float m = F(a[0]);
        for (int i = 1; i < 4; ++i) m = F(a[i]) >= m ? F(a[i]) : m;
        return U(m);
    }
    float p[4];
    for (int i = 0; i < 4; ++i) p[i] = opcode == 80 ? LegacyMul(F(a[i]), F(b[i])) : F(a[i]) * F(b[i]);
    if (opcode == 80) return U(p[0] + (p[1] + (p[2] + p[3])));
    return U(((p[3] + p[2]) + p[1]) + p[0]);
}

uint32_t ApplyOutput(uint32_t value, uint32_t omod, bool clamp) {
    float f = F(value);
    switch (omod) {
    case 1: f *= 2.0f; break;
    case 2: f *= 4.0f; break;
    case 3: f *= 0.5f; break;
    default: break;
    }
    // Above 1.0 gives 1.0 and below 0.0 gives 0.0; a NaN, which is neither, and -0.0 stay.
    if (clamp) f = f > 1.0f ? 1.0f : (f < 0.0f ? 0.0f : f);
    return omod == 0 && (!clamp || std::isnan(f)) ? value : U(f);
}

}  // namespace sim::gpu
