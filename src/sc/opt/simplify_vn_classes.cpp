// Sign classes of channel values: what the sources' classes (literals classified by their words)
// say of the result's sign, per opcode, through saturate and output shift. The simplifier's max,
// min, select and compare rules read them. Every class but "not known" also says that the value is
// a number: those rules take a NaN's side of a compare or select other than a sign would, so a
// value that can be a NaN has no sign (and no range) class.
#include <cstring>

#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/opt/value_numbering.h"
#include "sc/opt/value_record.h"

namespace {

using Table = int8_t[7][7];

// Rows the first class, columns the second.
constexpr Table ADD = {
    {0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 0, 0, 0}, {0, 1, 2, 2, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6},
    {0, 0, 0, 4, 0, 0, 0}, {0, 0, 0, 5, 0, 5, 6}, {0, 0, 0, 6, 0, 6, 6},
};
// A product of two non-zero values can underflow to zero: negative times negative is only
// non-negative, negative times positive only non-positive.
constexpr Table MUL = {
    {0, 0, 0, 0, 0, 0, 0}, {0, 5, 5, 3, 0, 2, 2}, {0, 5, 5, 3, 0, 2, 2}, {0, 3, 3, 3, 0, 3, 3},
    {0, 0, 0, 3, 0, 0, 0}, {0, 2, 2, 3, 0, 5, 5}, {0, 2, 2, 3, 0, 5, 5},
};
constexpr Table MAX = {
    {0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 0, 5, 6}, {0, 2, 2, 3, 0, 5, 6}, {0, 3, 3, 3, 0, 5, 6},
    {0, 0, 0, 0, 0, 0, 0}, {0, 5, 5, 5, 0, 5, 6}, {0, 6, 6, 6, 0, 6, 6},
};
// min(0, v <= 0) is <= 0.
constexpr Table MIN = {
    {0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 0, 1, 1}, {0, 1, 2, 2, 0, 2, 2}, {0, 1, 2, 3, 0, 3, 3},
    {0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 0, 5, 5}, {0, 1, 2, 3, 0, 5, 6},
};
// Row source 2, column source 3.
constexpr Table CND = {
    {0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 2, 0, 0, 0}, {0, 2, 2, 2, 0, 0, 0}, {0, 2, 2, 3, 0, 5, 5},
    {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 5, 0, 5, 5}, {0, 0, 0, 5, 0, 5, 6},
};
// The absolute value and the clamp of a value of no known class may be a NaN, which both leave a
// NaN: they give no class to it. The clamp takes every number into [0, 1], so a value only known
// not to be zero (a number) is zero or positive once saturated.
constexpr int8_t ABS_MAP[11] = {0, 6, 5, 3, 0, 5, 6, 5, 5, 5, 5};
constexpr int8_t NEG_MAP[11] = {0, 6, 5, 3, 0, 2, 1, 0, 0, 0, 0};
constexpr int8_t SAT_MAP[11] = {0, 3, 5, 3, 5, 5, 6, 5, 5, 5, 5};

int32_t At(const Table& t, int32_t a, int32_t b) { return a >= 0 && a < 7 && b >= 0 && b < 7 ? t[a][b] : 0; }

// Range classes 0..5: unknown, 1.0, 0.0, -1.0, within [0, 1], within [-1, 0]. Rows the first
// class, columns the second.
using RangeTable = int8_t[6][6];
constexpr RangeTable RANGE_ADD = {
    {0, 0, 0, 0, 0, 0}, {0, 0, 1, 2, 0, 4}, {0, 1, 2, 3, 4, 5}, {0, 2, 3, 0, 5, 0}, {0, 0, 4, 5, 0, 0}, {0, 4, 5, 0, 0, 0},
};
constexpr RangeTable RANGE_MUL = {
    {0, 0, 2, 0, 0, 0}, {0, 1, 2, 0, 4, 5}, {2, 2, 2, 2, 2, 2}, {0, 0, 2, 0, 0, 0}, {0, 4, 2, 0, 0, 0}, {0, 5, 2, 0, 0, 0},
};
constexpr RangeTable RANGE_MAX = {
    {0, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 1}, {0, 1, 2, 2, 4, 4}, {0, 1, 2, 3, 4, 5}, {0, 1, 4, 4, 4, 4}, {0, 1, 2, 5, 4, 5},
};
constexpr RangeTable RANGE_MIN = {
    {0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5}, {0, 2, 2, 3, 2, 5}, {0, 3, 3, 3, 3, 3}, {0, 4, 2, 3, 4, 5}, {0, 5, 5, 3, 5, 5},
};
// Row source 2, column source 3.
constexpr RangeTable RANGE_CND = {
    {0, 0, 0, 0, 0, 0}, {0, 1, 4, 0, 4, 0}, {0, 4, 2, 5, 4, 5}, {0, 0, 5, 3, 0, 5}, {0, 4, 4, 0, 4, 0}, {0, 0, 5, 5, 0, 5},
};
constexpr int8_t RANGE_ABS_MAP[6] = {0, 1, 2, 1, 4, 4};
constexpr int8_t RANGE_NEG_MAP[6] = {0, 3, 2, 1, 5, 4};
// A clamped value of no known range may still be a NaN.
constexpr int8_t RANGE_SAT_MAP[6] = {0, 1, 2, 2, 4, 2};

int32_t AtRange(const RangeTable& t, int32_t a, int32_t b) {
    return a >= 0 && a < 6 && b >= 0 && b < 6 ? t[a][b] : 0;
}

}  // namespace

int32_t scMapSignClass(int32_t sign, bool abs, bool neg) {
    if (sign < 0 || sign > 10) return SIGN_UNKNOWN;
    if (abs) sign = ABS_MAP[sign];
    if (neg) sign = NEG_MAP[sign];
    return sign;
}

int32_t ValueRecord::SignClassOfValue(int32_t n) const {
    if (!scIsComputedNumber(n)) return SIGN_UNKNOWN;
    const ChannelValueInfo* info = Numbers()->FindValueInfo(n);
    return info ? info->sign : SIGN_UNKNOWN;
}

int32_t ValueRecord::SourceSignClass(int32_t s, int32_t c) const {
    const int32_t v = key.v[s][c];
    if (scIsLiteralNumber(v)) return scSignClassOfLiteral(ChannelLiteral(s, c));
    if (v == VN_NONE) return SIGN_UNKNOWN;
    const bool abs = inst->SourceAbs(s), neg = inst->SourceNeg(s);
    if ((abs || neg) && scIRContext(compiler)->IrKeepSourceModifiers()) return SIGN_UNKNOWN;
    return scMapSignClass(SignClassOfValue(v), abs, neg);
}

bool ValueRecord::SourceIsFiniteLiteral(int32_t s, int32_t c) const {
    return scIsLiteralNumber(key.v[s][c]) && (ChannelLiteral(s, c) & 0x7F800000u) != 0x7F800000u;
}

void ValueRecord::PropagateSignClass(int32_t c) {
    if (!F[c]) return;
    int32_t s[4] = {};
    for (int32_t i = 1; i <= 3; ++i) s[i] = SourceSignClass(i, c);
    int32_t sign;
    switch (inst->Opcode()) {
    case OP_ADD_V: sign = At(ADD, s[1], s[2]); break;
    case OP_MUL_V: sign = At(MUL, s[1], s[2]); break;
    case OP_MULADD_V: sign = At(ADD, At(MUL, s[1], s[2]), s[3]); break;
    case OP_MAX_V: sign = At(MAX, s[1], s[2]); break;
    case OP_MIN_V: sign = At(MIN, s[1], s[2]); break;
    case OP_CNDE_V: case OP_CNDGE_V: case OP_CNDGT_V: sign = At(CND, s[2], s[3]); break;
    case OP_MOV_V: sign = s[1]; break;
    // The reciprocal of a value of one sign keeps the sign but may be zero (of an infinity).
    case OP_RECIP_CLAMP: case OP_RECIP_FF: case OP_RECIP_IEEE:
        sign = s[1] == SIGN_POSITIVE ? SIGN_NON_NEGATIVE : s[1] == SIGN_NEGATIVE ? SIGN_NON_POSITIVE : SIGN_UNKNOWN;
        break;
    // A float compare's result is 0.0 or 1.0. A fraction lies in [0, 1) only for a finite
    // source: that of an infinity or a NaN is a NaN, which has no sign class.
    case OP_SETE_V: case OP_SETGT_V: case OP_SETGE_V: case OP_SETNE_V: sign = SIGN_NON_NEGATIVE; break;
    case OP_FRACT_V: sign = SourceIsFiniteLiteral(1, c) ? SIGN_NON_NEGATIVE : SIGN_UNKNOWN; break;
    case OP_DOT3_V: case OP_DOT4_V: sign = !R[c] && DotOfItself() ? SIGN_NON_NEGATIVE : SIGN_UNKNOWN; break;
    default: sign = SIGN_UNKNOWN; break;
    }
    // A halving output shift can take a non-zero value to zero.
    if (inst->outputShift < 0) {
        sign = sign == SIGN_POSITIVE ? SIGN_NON_NEGATIVE : sign == SIGN_NEGATIVE ? SIGN_NON_POSITIVE : sign;
    }
    if (inst->saturate) sign = SAT_MAP[sign];
    F[c]->sign = sign;
}

int32_t scRangeClassOfLiteral(uint32_t bits) {
    if ((bits & 0x7fffffffu) == 0) return RANGE_ZERO;  // either sign
    if ((bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu) != 0) return RANGE_UNKNOWN;  // NaN
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (f == 1.0f) return RANGE_ONE;
    if (f == -1.0f) return RANGE_MINUS_ONE;
    if (f >= 0.0f && f <= 1.0f) return RANGE_UNIT;
    if (f >= -1.0f && f <= 0.0f) return RANGE_MINUS_UNIT;
    return RANGE_UNKNOWN;
}

int32_t ValueRecord::RangeClassOfValue(int32_t n) const {
    if (scIsLiteralNumber(n)) return scRangeClassOfLiteral(Numbers()->LiteralBits(n));
    if (!scIsComputedNumber(n)) return RANGE_UNKNOWN;
    const ChannelValueInfo* info = Numbers()->FindValueInfo(n);
    return info ? info->range : RANGE_UNKNOWN;
}

int32_t ValueRecord::SourceRangeClass(int32_t s, int32_t c) const {
    const int32_t v = key.v[s][c];
    if (scIsLiteralNumber(v)) return scRangeClassOfLiteral(ChannelLiteral(s, c));  // modifiers included
    if (!scIsComputedNumber(v)) return RANGE_UNKNOWN;
    const bool abs = inst->SourceAbs(s), neg = inst->SourceNeg(s);
    if ((abs || neg) && scIRContext(compiler)->IrKeepSourceModifiers()) return RANGE_UNKNOWN;
    int32_t r = RangeClassOfValue(v);
    if (r < 0 || r > 5) return RANGE_UNKNOWN;
    if (abs) r = RANGE_ABS_MAP[r];
    if (neg) r = RANGE_NEG_MAP[r];
    return r;
}

void ValueRecord::PropagateRangeClass(int32_t c) {
    if (!F[c]) return;
    int32_t s[4] = {};
    for (int32_t i = 1; i <= 3; ++i) s[i] = SourceRangeClass(i, c);
    int32_t range;
    switch (inst->Opcode()) {
    case OP_ADD_V: range = AtRange(RANGE_ADD, s[1], s[2]); break;
    case OP_MUL_V: range = AtRange(RANGE_MUL, s[1], s[2]); break;
    case OP_MAX_V: range = AtRange(RANGE_MAX, s[1], s[2]); break;
    case OP_MIN_V: range = AtRange(RANGE_MIN, s[1], s[2]); break;
    case OP_CNDE_V: case OP_CNDGE_V: case OP_CNDGT_V: range = AtRange(RANGE_CND, s[2], s[3]); break;
    case OP_MOV_V: range = s[1]; break;
    // A float compare's result is 0.0 or 1.0; a fraction of a finite source lies in [0, 1) (of an
    // infinity or a NaN it is a NaN).
    case OP_SETE_V: case OP_SETGT_V: case OP_SETGE_V: case OP_SETNE_V: range = RANGE_UNIT; break;
    case OP_FRACT_V: range = SourceIsFiniteLiteral(1, c) ? RANGE_UNIT : RANGE_UNKNOWN; break;
    default: range = RANGE_UNKNOWN; break;
    }
    if (inst->outputShift > 0) {
        range = range == RANGE_ZERO ? RANGE_ZERO : RANGE_UNKNOWN;
    } else if (inst->outputShift < 0) {
        // Halving keeps a value within its unit interval; 1.0 and -1.0 become values within them.
        range = range == RANGE_ONE ? RANGE_UNIT : range == RANGE_MINUS_ONE ? RANGE_MINUS_UNIT : range;
    }
    if (inst->saturate) range = RANGE_SAT_MAP[range];
    F[c]->range = range;
}

// A sum of squares is a NaN when any channel it squares is one (an infinity only gives +inf), so
// the dot of a vector with itself is non-negative only where every channel has a class.
bool ValueRecord::DotOfItself() const {
    if (inst->SourceNeg(1) != inst->SourceNeg(2) || inst->SourceAbs(1) != inst->SourceAbs(2)) return false;
    const int32_t n = inst->Opcode() == OP_DOT3_V ? 3 : 4;
    for (int32_t c = 0; c < n; ++c) {
        if (key.v[1][c] == VN_NONE || key.v[1][c] != key.v[2][c]) return false;
        if (SourceSignClass(1, c) == SIGN_UNKNOWN) return false;
    }
    return true;
}

void ValueRecord::ComputeResultSignClasses() {
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        const int32_t n = computed.number[c];
        int32_t sign = R[c]                    ? scSignClassOfLiteral(R[c]->bits)
                       : scIsLiteralNumber(n) ? scSignClassOfLiteral(Numbers()->LiteralBits(n))
                       : F[c]                 ? F[c]->sign
                                              : SignClassOfValue(n);
        if (inst->saturate && sign >= 0 && sign <= 10) sign = SAT_MAP[sign];
        computed.sign[c] = sign;
    }
}

void ValueRecord::ComputeResultRangeClasses() {
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        const int32_t n = computed.number[c];
        int32_t range = R[c] ? scRangeClassOfLiteral(R[c]->bits) : F[c] && !scIsLiteralNumber(n) ? F[c]->range
                                                                                                    : RangeClassOfValue(n);
        if (inst->saturate && range >= 0 && range <= 5) range = RANGE_SAT_MAP[range];
        computed.range[c] = range;
    }
}
