// The IL operations whose results a unit may round differently from the IL interpreter (which takes
// the host library's exponential, logarithm, reciprocal square root, sine and cosine): a program
// using any of them may differ by this many units in the last place in each float channel, or by
// `absolute` at most. Every other result is compared bit for bit. The differential tests of
// compiled programs all read this one list.
//
// The sines and cosines are bounded in both ways. The units that take the angle in turns get it as
// a single-precision product with 1 / (2 pi), itself rounded, so the angle they use is off by up
// to about 1e-7 of its size; the vector forms first reduce the angle to [-pi, pi) in single
// precision, which leaves an error of a few 1e-7 in the reduced angle whatever its size. Near a
// zero of the function that is many ulps of the result, hence the absolute part, which holds for
// angles within a turn or two of the origin.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

struct IlLooseRounding {
    const char* mnemonic;
    uint32_t ulps;
    float absolute;
};
inline constexpr float kIlTrigAbsolute = 0x1p-20f;
inline constexpr IlLooseRounding kIlLooseRounding[] = {
    {"exp", 1, 0.0f}, {"log", 1, 0.0f}, {"rsq", 1, 0.0f},
    // The per-channel forms of the same functions.
    {"exp_vec", 1, 0.0f}, {"log_vec", 1, 0.0f}, {"rsq_vec", 1, 0.0f},
    {"sin", 4, kIlTrigAbsolute}, {"cos", 4, kIlTrigAbsolute}, {"sincos", 4, kIlTrigAbsolute},
    {"sin_vec", 4, kIlTrigAbsolute}, {"cos_vec", 4, kIlTrigAbsolute},
    // Expansions that carry one of them through a multiply by an exactly known value: nrm (the
    // reciprocal square root times the source), ln (the logarithm times ln 2). An error of k ulps
    // in a factor is a relative error of at most k 2^-23, and an ulp is between 2^-24 and 2^-23 of
    // a value, so the exact product is off by at most 2k ulps; the two roundings of the product
    // add one: 2 x 1 + 1 = 3.
    {"nrm", 3, 0.0f}, {"ln", 3, 0.0f},
};

// The sines and cosines, whose bound holds only near zero.
inline constexpr const char* kIlTrigMnemonics[] = {"sin", "cos", "sincos", "sin_vec", "cos_vec", nullptr};

inline IlLooseRounding ilWiderBound(IlLooseRounding a, const IlLooseRounding& b) {
    a.ulps = std::max(a.ulps, b.ulps);
    a.absolute = std::max(a.absolute, b.absolute);
    return a;
}

// The bound of a program's text (one instruction a line): the widest of the listed operations it
// uses, nothing loose when it uses none; the mnemonics of the null-ended list `skip` are passed
// over.
inline IlLooseRounding ilRoundingBound(const std::string& text, const char* const* skip = nullptr) {
    IlLooseRounding bound{"", 0, 0.0f};
    for (const auto& l : kIlLooseRounding) {
        const std::string name = l.mnemonic;
        bool skipped = false;
        for (const char* const* m = skip; m && *m; ++m) skipped = skipped || name == *m;
        if (skipped) continue;
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
            const bool starts = at == 0 || text[at - 1] == '\n';
            const char after = at + name.size() < text.size() ? text[at + name.size()] : ' ';
            if (starts && (after == ' ' || after == '[')) {
                bound.ulps = std::max(bound.ulps, l.ulps);
                bound.absolute = std::max(bound.absolute, l.absolute);
            }
        }
    }
    return bound;
}

// Distance in units in the last place between two finite floats of the same sign, or their
// difference as floats where an absolute bound is given; exact bits only for infinities, NaNs and
// the sign of a zero.
inline bool ilWithinBound(uint32_t a, uint32_t b, const IlLooseRounding& bound) {
    if (a == b) return true;
    if ((a & 0x7F800000u) == 0x7F800000u || (b & 0x7F800000u) == 0x7F800000u) return false;
    if (((a | b) & 0x7FFFFFFFu) == 0) return false;
    float fa, fb;
    std::memcpy(&fa, &a, 4);
    std::memcpy(&fb, &b, 4);
    if (bound.absolute > 0.0f && std::fabs(static_cast<double>(fa) - fb) <= bound.absolute) return true;
    if ((a ^ b) >> 31) return false;
    return (a > b ? a - b : b - a) <= bound.ulps;
}
