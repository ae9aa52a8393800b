// Value functions of the IL reference interpreter: what each arithmetic, compare and conversion
// operation gives for 32-bit words, special values included. Float arithmetic is done in double and
// rounded once to float.
#pragma once

#include <cstdint>
#include <cstring>

namespace ilv {

inline float F(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline uint32_t U(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline uint32_t D(double d) { return U(static_cast<float>(d)); }
// Compares equal to 0.0: +0.0 and -0.0.
inline bool Zero(uint32_t a) { return (a & 0x7FFFFFFFu) == 0; }

constexpr uint32_t kOne = 0x3F800000u;
constexpr uint32_t kTrue = 0xFFFFFFFFu;
constexpr uint32_t kNegFltMax = 0xFF7FFFFFu;

inline uint32_t Add(uint32_t a, uint32_t b) { return D(static_cast<double>(F(a)) + F(b)); }
// Zero times anything (infinity and NaN included) is +0.0.
inline uint32_t MulV(uint32_t a, uint32_t b) {
    return Zero(a) || Zero(b) ? 0u : D(static_cast<double>(F(a)) * F(b));
}
inline uint32_t MulIeee(uint32_t a, uint32_t b) { return D(static_cast<double>(F(a)) * F(b)); }
inline uint32_t MadV(uint32_t a, uint32_t b, uint32_t c) {
    if (Zero(a) || Zero(b)) return D(static_cast<double>(F(c)) + 0.0);
    return D(static_cast<double>(F(a)) * F(b) + F(c));
}
inline uint32_t MaxV(uint32_t a, uint32_t b) { return F(a) >= F(b) ? a : b; }
inline uint32_t MinV(uint32_t a, uint32_t b) { return F(a) <= F(b) ? a : b; }
inline uint32_t Neg(uint32_t a) { return a ^ 0x80000000u; }
inline uint32_t CndE(uint32_t a, uint32_t b, uint32_t c) { return F(a) == 0.0f ? b : c; }
inline uint32_t CndGe(uint32_t a, uint32_t b, uint32_t c) { return F(a) >= 0.0f ? b : c; }
inline uint32_t CndGt(uint32_t a, uint32_t b, uint32_t c) { return F(a) > 0.0f ? b : c; }
// The clamp of results and sources: above 1.0 gives 1.0, below 0.0 gives 0.0; a NaN (neither) and
// -0.0 stay.
inline uint32_t Saturate(uint32_t a) { return F(a) > 1.0f ? kOne : F(a) < 0.0f ? 0u : a; }
}  // namespace ilv
