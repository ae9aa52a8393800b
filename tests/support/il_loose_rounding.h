// The IL operations whose results a unit may round differently from the IL interpreter (which takes
// the host library's exponential, logarithm and reciprocal square root): a program using any of
// them may differ by this many units in the last place in each float channel. Every other result
// is compared bit for bit. The differential tests of compiled programs all read this one list.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

struct IlLooseRounding {
    const char* mnemonic;
    uint32_t ulps;
};
inline constexpr IlLooseRounding kIlLooseRounding[] = {
    {"exp", 1}, {"log", 1}, {"rsq", 1},
    // The per-channel forms of the same functions.
    {"exp_vec", 1}, {"log_vec", 1}, {"rsq_vec", 1},
};

// The bound of a program's text (one instruction a line): the largest of the listed operations it
// uses, 0 when it uses none.
inline uint32_t ilUlpBound(const std::string& text) {
    uint32_t ulps = 0;
    for (const auto& l : kIlLooseRounding) {
        const std::string name = l.mnemonic;
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
            const bool starts = at == 0 || text[at - 1] == '\n';
            const char after = at + name.size() < text.size() ? text[at + name.size()] : ' ';
            if (starts && (after == ' ' || after == '[')) ulps = std::max(ulps, l.ulps);
        }
    }
    return ulps;
}

// Distance in units in the last place between two finite floats of the same sign; exact bits only
// otherwise.
inline bool ilWithinUlps(uint32_t a, uint32_t b, uint32_t ulps) {
    if (a == b) return true;
    if ((a ^ b) >> 31 || (a & 0x7F800000u) == 0x7F800000u || (b & 0x7F800000u) == 0x7F800000u) return false;
    return (a > b ? a - b : b - a) <= ulps;
}
