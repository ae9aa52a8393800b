// OBEL-class swizzled layouts. Form B assembles its tables from the swizzle equations (token lists per
// address bit); form A computes select codes and hash coefficients. Every check that fails gives no
// special layout: the surface is then laid out normally.
#include "hwl/obel/tiled_layout.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "hwl/cmd_buf.h"
#include "hwl/obel/context.h"

namespace {

// Picks a swizzled layout for a surface and computes its descriptor, size, base alignment and
// pitch. hwlObelChooseTiledLayout is the entry: it gates on chip, banks, usage and samples,
// derives the bytes per element over all samples, then calls one of three builders. The equation
// builder parses a record's token lists and gives each address bit from 5 to 16 a code in three
// tables. The two computed builders derive four-bit codes for address bits 6 to 15 from the bit
// positions in the context. A builder's results reach the caller only on success, so a refusal
// leaves the defaults set at the start.
constexpr uint32_t kLowBit = 5, kHighBit = 16, kTableBits = kHighBit - kLowBit + 1;  // address bits 5-16
// Room for 63 characters and the terminator of one token list.
constexpr uint32_t kTextBytes = 64;

bool isLater(uint32_t t) { return t >= 9 && t <= 12; }
// Rounds up to a multiple of 2^bits: roundUp(100, 5) adds 31 and masks 131 down to 128. Zero stays
// zero.
uint64_t roundUp(uint64_t v, uint32_t bits) {
    const uint64_t unit = uint64_t{1} << bits;
    return (v + unit - 1) & ~(unit - 1);
}

// Numbered tokens: a prefix and a first and last number with their first code.
struct NumberedToken {
    const char* prefix;
    // Both ends are inclusive, and number v has the code `code + v - first`.
    uint32_t first, last, code;
};
// The ranges do not overlap: x11 is 13, y0 is 14, y11 is 25, lo0 is 26 and ma16 is 44, so each
// code fits the six bits packTable gives it. Only b0 and b1 share their codes with the plain
// tokens 0 and 1.
constexpr NumberedToken kNumbered[] = {
    {"x", 0, 11, 2}, {"y", 0, 11, 14}, {"lo", 0, 4, 26}, {"ma", 5, 16, 33}, {"b", 0, 1, 0},
};

// The counts matter as much as the codes: a count of 0 marks an absent list, which setSizes
// accepts for lists 1 and 2 and which the builder turns into zero codes.
struct ParsedEquation {
    uint8_t low[OBEL_SWIZZLE_LOW_TOKENS];
    uint8_t first[3][OBEL_SWIZZLE_SET_TOKENS], second[3][OBEL_SWIZZLE_SET_TOKENS];
    uint32_t lowCount, firstCount[3], secondCount[3];
};

bool parseEquation(const ObelSwizzleEquation& e, ParsedEquation* p) {
    if (!hwlObelParseSwizzleList(e.low, OBEL_SWIZZLE_LOW_TOKENS, p->low, &p->lowCount)) return false;
    for (uint32_t i = 0; i < 3; ++i)
        if (!hwlObelParseSwizzleList(e.firstSet[i], OBEL_SWIZZLE_SET_TOKENS, p->first[i], &p->firstCount[i]) ||
            !hwlObelParseSwizzleList(e.secondSet[i], OBEL_SWIZZLE_SET_TOKENS, p->second[i], &p->secondCount[i]))
            return false;
    return true;
}

// List 0 has exactly n tokens; lists 1 and 2 have n or none.
bool setSizes(const uint32_t* counts, uint32_t n) {
    return counts[0] == n && (counts[1] == n || counts[1] == 0) && (counts[2] == n || counts[2] == 0);
}

// Six-bit codes of address bits 5-16 into three words: bits 5-9, 10-14, 15-16.
void packTable(const uint8_t* table, uint32_t* words) {
    // Five codes fill 30 bits of a word. Address bit 12 is entry 7, so it goes to word 1 at shift
    // 12.
    words[0] = words[1] = words[2] = 0;
    for (uint32_t i = 0; i < kTableBits; ++i) words[i / 5] |= uint32_t{table[i]} << (6 * (i % 5));
}

// One run of the two-bank rule.
bool twoBankRun(const ObelContext* c, uint32_t first, uint32_t second, bool oriented, ObelSwizzleDesc* desc,
                uint32_t* sizeWord) {
    uint32_t p = c->addressBits[0], q = c->addressBits[1];
    const uint32_t s = c->addressBits[3], d = c->interleave;
    // The three positions must differ and one of p and q must be 16. The codes below cover bits 0
    // to 15 only, so the smaller of the two is the one that receives a code.
    if (p == q || p == s || q == s || p > 16 || q > 16 || s > 15 || (p != 16 && q != 16)) return false;
    if (d != 2 && d != 4) return false;
    p = std::min(p, q);
    // A zero extent would wrap in the subtraction on the next line.
    if (first == 0 || second == 0) return false;
    // Indices of the last block of 16 and of 64 elements in each direction: an extent of 1920
    // gives r = 119 and l = 29, one of 1080 gives cc = 67 and e = 16.
    const uint32_t r = (first - 1) >> 4, l = r >> 2, cc = (second - 1) >> 4, e = cc >> 2;
    const int32_t k = d == 2 ? 5 : 2;
    // Zero up to k, then the excess over k rounded up to even: with k = 5, 29 gives 24 and 30
    // gives 26.
    auto v = [k](uint32_t a) -> uint32_t {
        const int32_t x = static_cast<int32_t>(a) - k;
        return x <= 0 ? 0 : static_cast<uint32_t>((x + 1) & ~1);
    };
    *desc = ObelSwizzleDesc{};
    // The size is counted in units of 64 KiB. For 1920 x 1080 with d = 2 it is (119 + 201) / 4 =
    // 80, plus 8 * 24 = 192, plus 1, so 273 units.
    if (!oriented) {
        *sizeWord = (((r + 3 * cc) >> 2) + (d == 2 ? cc >> 3 : e) * v(l) + 1) << 16;
        desc->w[3] = 0x3FFFF;
        desc->w[4] = 0x200000 + r;
        desc->w[5] = 0x10000;
        desc->w[6] = (v(l) * 32) << 16;
    } else {
        *sizeWord = (((cc + 3 * r) >> 2) + (d == 2 ? r >> 3 : l) * v(e) + 1) << 16;
        desc->w[3] = 0xFFFFu << 16 | 3;
        desc->w[4] = 0x200000 + cc;
        desc->w[5] = 1;
        desc->w[6] = (v(e) * 32) << 16;
    }
    // Codes in the order they are handed to bits other than s and p. Those two take codes 8 and 9
    // directly, so at most the first 14 entries are read.
    static constexpr uint8_t kSequence2[16] = {0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 6, 15, 14, 13, 8, 9};
    static constexpr uint8_t kSequence4[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 6, 15, 14, 8, 9};
    const uint8_t* sequence = d == 2 ? kSequence2 : kSequence4;
    uint8_t codes[16];
    // With d = 2, p = 10 and s = 11, bits 7 to 9 get 2, 3, 5, bits 10 and 11 get 9 and 8, and bits
    // 12 to 15 go on with 6, 15, 14, 13.
    for (uint32_t bit = 0, next = 0; bit < 16; ++bit)
        codes[bit] = bit == s ? 8 : bit == p ? 9 : sequence[next++];
    // One nibble per address bit, starting at bit 6; bits 14 and 15 spill into word 2.
    for (uint32_t bit = 6; bit <= 13; ++bit) desc->w[1] |= uint32_t{codes[bit]} << (4 * (bit - 6));
    desc->w[2] = uint32_t{codes[14]} | uint32_t{codes[15]} << 4;
    desc->w[0] = 0x2F05220 + ((d == 2 ? 3u : 2u) << 28);
    desc->w[11] = 1;
    return true;
}

// The listed records of the swizzle-equation table; the others are empty.
struct EquationRow {
    // Index into the 32-row table, formed by the sum in hwlObelChooseTiledLayout.
    uint32_t record;
    ObelSwizzleEquation equation;
};
// In each row the low list and the first list of both sets add up to 12 tokens, one per address
// bit from 5 to 16: record 9 has 7 + 2 + 3, record 17 has 7 + 3 + 2, record 25 has 6 + 3 + 3. A
// new row must keep this sum or hwlObelBuildSwizzleB refuses it.
constexpr EquationRow kEquationRows[] = {
    // clang-format off
    {9 , {"lo0,lo1,x3,y2,y3,x5,y6",   {"x6,y5", nullptr, nullptr},        {"x4,y4,x2", "0,0,lo1", nullptr}}},
    {10, {"lo0,lo1,lo2,x2,y2,y3,x6",  {"x5,y5", nullptr, nullptr},        {"x4,y4,x3", "0,1,lo2", "0,0,y3"}}},
    {11, {"lo0,lo1,lo2,lo3,x2,y2,y3", {"x5,y5", nullptr, nullptr},        {"x4,y4,x3", "0,1,lo3", "0,0,y3"}}},
    {13, {"lo0,lo1,x3,y2,y3,x5,y6",   {"x6,y4", nullptr, nullptr},        {"x4,y5,x2", "0,0,lo1", nullptr}}},
    {14, {"lo0,lo1,lo2,x2,y2,y3,x6",  {"x4,y4", nullptr, nullptr},        {"x5,y5,x3", "0,1,lo2", "0,0,y3"}}},
    {15, {"lo0,lo1,lo2,lo3,x2,y2,y3", {"x4,y4", nullptr, nullptr},        {"x5,y5,x3", "0,1,lo3", "0,0,y3"}}},
    {17, {"lo0,lo1,x2,y2,y3,y4,x6",   {"x5,y5,y6", "0,0,x6", "0,0,0"},    {"x4,x3", "y4,lo1", "0,0"}}},
    {18, {"lo0,lo1,lo2,x2,y2,y3,x6",  {"x5,y5,y4", "0,0,0", "0,0,0"},     {"x4,x3", "y4,lo1", "0,0"}}},
    {19, {"lo0,lo1,lo2,lo3,x2,y2,y5", {"x5,y4,y3", "y5,0,0", "0,0,0"},    {"x4,x3", "y4,lo1", "0,0"}}},
    {25, {"lo0,lo1,x3,y2,y3,y6",      {"x5,y5,x6", "0,0,y6", nullptr},    {"x4,y4,x2", "0,0,lo1", nullptr}}},
    {26, {"lo0,lo1,lo2,x2,y2,y3",     {"x5,y5,x6", "0,0,y6", "0,0,0"},    {"x4,y4,x3", "0,1,lo2", "0,0,y3"}}},
    {27, {"lo0,lo1,lo2,lo3,x2,y2",    {"x5,y5,y3", nullptr, nullptr},     {"x4,y4,x3", "0,1,lo3", "0,0,y3"}}},
    {29, {"lo0,lo1,x2,y2,y3,y6",      {"x4,y4,x6", "0,0,y6", nullptr},    {"x5,y5,x3", "0,1,lo1", nullptr}}},
    {30, {"lo0,lo1,lo2,x2,y2,x6",     {"x4,y4,y3", nullptr, nullptr},     {"x5,y5,x3", "0,1,lo2", "0,0,y3"}}},
    {31, {"lo0,lo1,lo2,lo3,x2,y2",    {"x4,y4,y3", nullptr, nullptr},     {"x5,y5,x3", "0,1,lo3", "0,0,y3"}}},
    // clang-format on
};

struct EquationTable {
    ObelSwizzleEquation rows[OBEL_SWIZZLE_RECORDS];
};
// Rows not listed keep null lists. These parse to zero tokens and so fail the count check in
// hwlObelBuildSwizzleB, which is how an unsupported record is turned down.
constexpr EquationTable buildEquations() {
    EquationTable t{};
    for (const EquationRow& r : kEquationRows) t.rows[r.record] = r.equation;
    return t;
}
constexpr EquationTable kEquations = buildEquations();

}  // namespace

const ObelSwizzleEquation (&hwlObelSwizzleEquations)[OBEL_SWIZZLE_RECORDS] = kEquations.rows;

// The token need not be terminated, so `length` alone bounds it. "y11" matches the prefix y, reads
// 11 and returns 14 + 11 = 25.
int32_t hwlObelSwizzleToken(const char* token, uint32_t length) {
    if (length == 1 && (token[0] == '0' || token[0] == '1')) return token[0] - '0';
    for (const NumberedToken& t : kNumbered) {
        const uint32_t n = static_cast<uint32_t>(std::strlen(t.prefix));
        // A prefix must be followed by one or two digits, so a bare "x" matches no row and ends as
        // -1.
        if (length <= n || length > n + 2 || std::strncmp(token, t.prefix, n) != 0) continue;
        uint32_t number = 0;
        for (uint32_t i = n; i < length; ++i) {
            // The prefixes start with different letters, so once one matches no later row could,
            // and a bad digit can fail at once.
            if (token[i] < '0' || token[i] > '9') return -1;
            number = number * 10 + static_cast<uint32_t>(token[i] - '0');
        }
        // No leading zeros: "x01" is not a token.
        if (length == n + 2 && token[n] == '0') return -1;
        if (number < t.first || number > t.last) return -1;
        return static_cast<int32_t>(t.code + number - t.first);
    }
    return -1;
}

bool hwlObelParseSwizzleList(const char* text, uint32_t maxTokens, uint8_t* codes, uint32_t* count) {
    *count = 0;
    if (!text) return true;
    // Zero-filled and copied one byte short, so the text stays terminated even when it is cut.
    char buffer[kTextBytes] = {};
    std::strncpy(buffer, text, kTextBytes - 1);
    const char* separators = " ,\t\n";
    for (char* p = buffer; *p;) {
        const size_t skip = std::strspn(p, separators);
        p += skip;
        // Trailing separators end the list here instead of producing an empty token.
        if (!*p) break;
        const size_t length = std::strcspn(p, separators);
        const int32_t code = hwlObelSwizzleToken(p, static_cast<uint32_t>(length));
        // The room is checked before the store, since `codes` holds no more than maxTokens
        // entries. On failure `count` keeps the number stored so far.
        if (code < 0 || *count >= maxTokens) return false;
        codes[(*count)++] = static_cast<uint8_t>(code);
        p += length;
    }
    return true;
}

// Bits named in s1 and s2 take the tokens of the first and second set, and the bits left over take
// the low tokens in ascending order. The outputs are written only after the last check.
bool hwlObelBuildSwizzleB(uint32_t record, uint32_t m, uint32_t e1, uint32_t e2, const uint32_t* s1, const uint32_t* s2,
                          uint32_t width, uint32_t height, ObelSwizzleDesc* desc, uint32_t* baseAlign, uint32_t* pitch,
                          uint64_t* size) {
    if (record >= OBEL_SWIZZLE_RECORDS) return false;
    ParsedEquation p;
    if (!parseEquation(hwlObelSwizzleEquations[record], &p)) return false;
    // The lists hold at most three tokens, so passing this also limits e1 and e2 to 3 and with
    // them the reads of s1 and s2. The sum makes tokens and address bits match one to one.
    if (!setSizes(p.firstCount, e1) || !setSizes(p.secondCount, e2) || p.lowCount + e1 + e2 != kTableBits) return false;
    uint32_t f;
    // f is the base-2 logarithm of m; a size without a case here has no form B layout.
    switch (m) {
        case 8: f = 3; break;
        case 16: f = 4; break;
        case 32: f = 5; break;
        case 64: f = 6; break;
        default: return false;
    }
    // One tile is 2^h by 2^g elements and fills 2^17 bytes, the base alignment; h takes the odd
    // bit. For m = 16, f = 4 gives g = 6 and h = 7, so tiles are 128 x 64. A 1920 x 1080 surface
    // is then padded to 1920 x 1088, which is 15 * 17 tiles.
    const uint32_t g = (17 - f) / 2, h = g + (17 - f) % 2;
    // The tables cover address bits 5-16 only: a position outside them has no layout.
    for (uint32_t k = 0; k < e1; ++k)
        if (s1[k] < kLowBit || s1[k] > kHighBit) return false;
    for (uint32_t k = 0; k < e2; ++k)
        if (s2[k] < kLowBit || s2[k] > kHighBit) return false;
    uint8_t tables[3][kTableBits] = {};
    uint32_t nextLow = 0;
    for (uint32_t bit = kLowBit; bit <= kHighBit; ++bit) {
        const bool set = std::find(s1, s1 + e1, bit) != s1 + e1 || std::find(s2, s2 + e2, bit) != s2 + e2;
        if (set) continue;
        if (nextLow >= p.lowCount) return false;  // positions that coincide leave bits without a token
        // Low tokens go into table 0 only; the same bits stay zero in tables 1 and 2.
        tables[0][bit - kLowBit] = p.low[nextLow++];
    }
    for (uint32_t t = 0; t < 3; ++t) {
        // s1[k] pairs with token k of the list, so the order of the positions decides which token
        // lands on which bit.
        for (uint32_t k = 0; k < e1; ++k) tables[t][s1[k] - kLowBit] = p.firstCount[t] ? p.first[t][k] : 0;
        for (uint32_t k = 0; k < e2; ++k) tables[t][s2[k] - kLowBit] = p.secondCount[t] ? p.second[t][k] : 0;
    }
    *desc = ObelSwizzleDesc{};
    // For m = 16 the fields are h = 7, g = 6, f = 4 and f + g = 10, which give 0x52000338.
    desc->w[0] = h << 3 | g << 7 | f << 23 | (f + g) << 27;
    // Tables 0, 1 and 2 fill words 1-3, 4-6 and 7-9.
    for (uint32_t t = 0; t < 3; ++t) packTable(tables[t], desc->w + 1 + 3 * t);
    desc->w[12] = 1;
    *baseAlign = 0x20000;
    *pitch = static_cast<uint32_t>(roundUp(width, h));
    *size = uint64_t{m} * *pitch * roundUp(height, g);
    return true;
}

bool hwlObelBuildSwizzleA2(const ObelContext* c, uint32_t width, uint32_t height, ObelSwizzleDesc* desc,
                           uint32_t* baseAlign, uint64_t* size) {
    ObelSwizzleDesc plain, oriented;
    uint32_t plainSize = 0, orientedSize = 0;
    // Each run gets its own descriptor and size, and a run that fails leaves them unset, so they
    // may be read only behind its flag.
    const bool plainOk = twoBankRun(c, width, height, false, &plain, &plainSize);
    const bool orientedOk = twoBankRun(c, height, width, true, &oriented, &orientedSize);
    if (!plainOk && !orientedOk) return false;
    const bool useOriented = orientedOk && (!plainOk || orientedSize < plainSize);
    *desc = useOriented ? oriented : plain;
    // twoBankRun leaves this word zero, so it is filled in here for the chosen descriptor.
    desc->w[10] = c->pipeClass;
    *size = useOriented ? orientedSize : plainSize;
    *baseAlign = 0x10000;
    return true;
}

bool hwlObelBuildSwizzleA(const ObelContext* c, uint32_t samples, uint32_t m, uint32_t width, uint32_t height,
                          ObelSwizzleDesc* desc, uint32_t* baseAlign, uint64_t* size) {
    // i0 and i1 are address bits that will carry x codes, j0 and j1 those that will carry y codes.
    const uint32_t i0 = c->addressBits[0], j0 = c->addressBits[1], i1 = c->addressBits[3], j1 = c->addressBits[4];
    // ca and cb are the x coordinate bits, na and nb the y coordinate bits, that go to these four
    // positions.
    uint32_t ca, na, cb = 4, nb = 4;
    switch (samples) {
        case 1: ca = 6, na = 6; break;
        case 2: ca = 6, na = 5; break;
        case 4: ca = 5, na = 5; break;
        default: return false;
    }
    const uint32_t a = m;
    const uint32_t positions[4] = {i0, j0, i1, j1};
    for (uint32_t i = 0; i < 4; ++i) {
        for (uint32_t k = i + 1; k < 4; ++k)
            if (positions[i] == positions[k]) return false;
        // A position must be at least 4 + log2(a): with a = 16 it starts at bit 8. This keeps the
        // zero codes handed out first at bits 6 to L + 3, below the four positions.
        if (positions[i] > 16 || 16 * a > (1u << positions[i])) return false;
    }
    if (ca == cb || na == nb || !std::has_single_bit(a) || a < 4 || width == 0 || height == 0) return false;
    // The positions differ, so at most one of fx and fy is 1.
    const uint32_t fx = (i0 == 16 || i1 == 16) ? 1 : 0, fy = (j0 == 16 || j1 == 16) ? 1 : 0;
    // With an x position at bit 16, the higher position must also carry the higher x coordinate
    // bit; the next line asks the same for y.
    if (fx && (i0 < i1) != (ca < cb)) return false;
    if (fy && (j0 < j1) != (na < nb)) return false;
    const int32_t xb = static_cast<int32_t>(std::max(ca, cb)), yb = static_cast<int32_t>(std::max(na, nb) - fy);
    const int32_t L = std::countr_zero(a);
    // Spare address bits left for the tile. For the sample counts and sizes the chooser pairs (1
    // with 4, 2 with 8, 4 with 16) it is 0, or 1 when fx or fy is set.
    const int32_t g = static_cast<int32_t>(fx) - yb - xb - L + 14;
    if (g < 0) return false;
    // For 4 samples and a = 16 without fx or fy, x and y both become 6: a tile of 64 x 64 elements
    // of 16 bytes, which is 64 KiB.
    int32_t x = xb + (fy ? g + 1 : 1) - static_cast<int32_t>(fx);
    int32_t y = yb + (fx ? g + 1 : 1);
    uint64_t Wp, Hp;
    if (fx || fy) {
        // With bit 16 in use the padding goes one bit further in that direction, so the padded
        // extent is an even number of 2^x or 2^y steps.
        Wp = roundUp(width, static_cast<uint32_t>(static_cast<int32_t>(fx) + x));
        Hp = roundUp(height, static_cast<uint32_t>(static_cast<int32_t>(fy) + y));
    } else {
        // The spare bits go where the padded area is smallest: x gets t of them and y the other g - t,
        // for the first t of 0 .. g - 1 whose compared area is strictly the smallest (all to y when none
        // is smaller than t = 0).
        int32_t best = 0;
        uint64_t bestArea = roundUp(width, static_cast<uint32_t>(x)) * roundUp(height, static_cast<uint32_t>(y + g));
        for (int32_t t = 1; t < g; ++t) {
            const uint64_t area =
                roundUp(width, static_cast<uint32_t>(x + t)) * roundUp(height, static_cast<uint32_t>(y + g - t));
            if (area < bestArea) bestArea = area, best = t;
        }
        x += best;
        y += g - best;
        Wp = roundUp(width, static_cast<uint32_t>(x));
        Hp = roundUp(height, static_cast<uint32_t>(y));
    }
    // Coordinate bits are split at 5, because bits below and above it use different code ranges.
    // With x = y = 6 this gives t5 = 5, hx = 1, D = 3 and u = 5.
    const int32_t t5 = std::min(x, 5), hx = x - t5, D = t5 - 2, u = std::min(y, 5);
    // Tiles step by 32 along one direction and by a whole row or column along the other. Without
    // fy and with x = 6, a width of 1920 has 30 tiles per row, so the y step is 960.
    const uint32_t pStride = fy ? static_cast<uint32_t>((Hp >> y) << 5) : 32;
    const uint32_t qStride = fy ? 32 : static_cast<uint32_t>((Wp >> x) << 5);
    // The extra x and y bits share the eight bits of the selector, so together they may not exceed
    // 8.
    if (hx > 8 || 8 - hx < y - u) return false;
    const uint32_t selector = (0xFF00u >> hx) & 0xFF;  // the hx highest bits of the byte

    // Codes of the remaining bits, in the order they are handed out.
    uint8_t sequence[32];
    uint32_t n = 0;
    if (L >= 3)
        for (int32_t i = 0; i < L - 2; ++i) sequence[n++] = 0;
    // Coordinate bits reserved for the four positions are left out of the sequence; otherwise they
    // would appear twice in the address.
    const auto isC = [&](int32_t k) { return k == static_cast<int32_t>(ca) || k == static_cast<int32_t>(cb); };
    const auto isN = [&](int32_t k) { return k == static_cast<int32_t>(na) || k == static_cast<int32_t>(nb); };
    // For 4 samples with x = y = 6 the sequence becomes 0, 0, 5, 6, 2, 3. These six and the four
    // positions fill the ten address bits from 6 to 15.
    for (int32_t k = 2; k <= D + 1 && k < x; ++k)
        if (!isC(k)) sequence[n++] = static_cast<uint8_t>(k + 3);
    for (int32_t k = D + 2; k < x; ++k)
        if (!isC(k)) sequence[n++] = static_cast<uint8_t>(k - D + 6);
    for (int32_t l = 2; l < u; ++l)
        if (!isN(l)) sequence[n++] = static_cast<uint8_t>(l);
    // Y bits from 5 up count down from 15, while x bits from 5 up count up from 8.
    for (int32_t l = u; l < y; ++l)
        if (!isN(l)) sequence[n++] = static_cast<uint8_t>(u - l + 15);
    // These two repeat the code rules of the loops above for the reserved bits and must change
    // with them. In the 4-sample example x bits 5 and 4 give 8 and 7, y bits 5 and 4 give 15 and
    // 4.
    const auto xCode = [&](uint32_t cv) { return static_cast<int32_t>(cv) < D + 2 ? cv + 3 : cv - D + 6; };
    const auto yCode = [&](uint32_t nv) { return static_cast<int32_t>(nv) < u ? nv : u - nv + 15; };
    uint32_t codes[16] = {};
    // A position of 16 matches no bit here and so gets no code; fx and fy account for it.
    for (uint32_t bit = 6, next = 0; bit <= 15; ++bit) {
        if (bit == i0) codes[bit] = xCode(ca);
        else if (bit == i1) codes[bit] = xCode(cb);
        else if (bit == j0) codes[bit] = yCode(na);
        else if (bit == j1) codes[bit] = yCode(nb);
        else codes[bit] = next < n ? sequence[next++] : 0;
    }
    *desc = ObelSwizzleDesc{};
    for (uint32_t bit = 6; bit <= 13; ++bit) desc->w[1] |= (codes[bit] & 0xF) << (4 * (bit - 6));
    desc->w[2] = (codes[14] & 0xF) | (codes[15] & 0xF) << 4;
    // With D = 3, u = 5, hx = 1 and y = 6 the selector is 0x80 and the word is 0x11805330.
    desc->w[0] = static_cast<uint32_t>(D & 3) << 4 | static_cast<uint32_t>((u - 2) & 3) << 8 | 5u << 12 | selector << 16 |
                 static_cast<uint32_t>(hx & 0xF) << 24 | static_cast<uint32_t>(y - u) << 28;
    // The P factor (word 4) scales the x tile index and the Q factor (word 6) the y tile index: with the
    // strides the other way round, tiles past the first row or column land beyond the surface's size.
    desc->w[3] = 1;
    desc->w[4] = pStride << 16;
    desc->w[5] = 0x10000;
    desc->w[6] = qStride << 16;
    desc->w[10] = c->pipeClass;
    desc->w[11] = 1;
    *size = Wp * Hp * a;
    *baseAlign = 0x20000u << (fx + fy);
    return true;
}

void hwlObelChooseTiledLayout(HwlContext* context, uint32_t width, uint32_t height, uint32_t samples,
                              uint32_t bytesPerElement, uint32_t usage, ObelSwizzleDesc* desc, uint32_t* baseAlign,
                              uint32_t* pitch, uint64_t* size) {
    const ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = c->cmdBuf;
    // Opened here and closed at the end. There is no return in between, and adding one would leave
    // the group open.
    if (buf) hwlCmdBufOpenGroup(buf);
    *desc = ObelSwizzleDesc{};
    *baseAlign = 0;
    *pitch = width;
    *size = 0;
    const uint32_t chip = c->chipType, K = c->bankSelect, N = c->channelCount;
    const bool later = isLater(chip);
    // Later chips pass at once; the others need two banks with two channels, or four banks.
    bool go = later || (K == 2 && K == N) || K == 4;
    if (go && usage == 4) {
        // Chip 11 takes the layout only for wide surfaces; the other chips have no width limit at
        // this point.
        if (chip == 11)
            go = (samples == 4 && width > 2048) || (samples == 6 && width > 2720);
    } else if (go && usage == 0) {
        go = samples != 1 && (chip != 11 || (samples == 6 && width > 2720));
    } else {
        go = false;
    }
    // m stays 0 for any combination without a layout, and that alone skips the builders below.
    uint32_t cls = 0, m = 0;
    if (go && bytesPerElement == 4) {
        switch (samples) {
            case 1: cls = 0, m = 4; break;
            case 2: cls = 1, m = 8; break;
            case 4: cls = 2, m = 16; break;
            case 6: {
                int64_t memory;
                std::memcpy(&memory, c->chipWords, sizeof memory);
                // Six samples count as eight, hence 32 bytes. Chips on the computed path keep m =
                // 0 here, and so do later chips with at most 256 MiB and a width of at most 2720.
                if (later && !(memory <= 0x10000000 && width <= 2720)) cls = 3, m = 32;
                break;
            }
            default: break;
        }
    }
    ObelSwizzleDesc d{};
    uint32_t align = 0, p = width;
    uint64_t s = 0;
    bool ok = false;
    if (m != 0 && later) {
        const uint32_t* bits = c->addressBits;
        uint32_t s2[3] = {bits[3], bits[4], bits[5]};
        // Descending order matters when e2 is below 3: only the first e2 entries are read, so the
        // highest positions are used.
        std::sort(s2, s2 + 3, [](uint32_t x, uint32_t y) { return x > y; });
        const uint32_t s1[3] = {bits[0], bits[1], bits[2]};
        uint32_t e1 = 0, e2 = 0;
        if (c->interleave == 4) e1 = c->rankSelect == 2 ? 3 : 2;
        else if (c->interleave == 8) e1 = 3;
        switch (c->bankSelect) {
            case 2: e2 = 1; break;
            case 4: e2 = 2; break;
            case 8: e2 = 3; break;
            default: break;
        }
        if (e1 && e2) {
            // Four samples (2) with e1 = 3 (16), eight banks (8) and word10 of 2 (4) give record
            // 30.
            const uint32_t record = cls + (e1 == 3 ? 16 : 0) + (c->bankSelect == 8 ? 8 : 0) + (c->word10 == 2 ? 4 : 0);
            ok = hwlObelBuildSwizzleB(record, m, e1, e2, s1, s2, width, height, &d, &align, &p, &s);
        }
    } else if (m != 0) {
        ok = K == 2 && N == 2 ? hwlObelBuildSwizzleA2(c, width, height, &d, &align, &s)
                              : hwlObelBuildSwizzleA(c, samples, m, width, height, &d, &align, &s);
    }
    // Copied only on success, so after a refusal the size stays 0 and the pitch stays the width.
    if (ok) {
        *desc = d;
        *baseAlign = align;
        *pitch = p;
        *size = s;
    }
    if (buf) hwlCmdBufCloseGroup(buf);
}
