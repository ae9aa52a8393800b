// Property queries of a context: limits and capabilities (mostly capability-record words), facts about
// the adapter and a few answers of the kernel-mode interface, each id looked up in one table.
#include "gsl/ctx_properties.h"

#include <cassert>
#include <initializer_list>

#include "gsl/gs_ctx.h"
#include "kmd/os_table.h"

namespace {

// Capability word 38: the supported sample counts and modes.
constexpr uint32_t kSampleWord = 38;
// Fixed here because the table entry's single arg already carries the mask.
constexpr uint32_t kMaskedWord = 110;

struct SampleEntry {
    uint32_t bit;
    uint32_t value;
};
// The array bound is GS_VALUE_MAX_WORDS, so a list cannot produce a longer answer than that
// constant promises; count tells how many entries are in use.
struct SampleList {
    SampleEntry entries[GS_VALUE_MAX_WORDS];
    uint32_t count;
};
// Indexes into kSampleLists, in the same order, so the two must change together.
enum : uint32_t { kListFour, kListColour, kListDepth, kListModes };
constexpr SampleList kSampleLists[] = {
    {{{0x30, 4}}, 1},
    {{{0x40, 2}, {0x80, 4}}, 2},
    {{{0x800, 2}, {0x1000, 4}}, 2},
    {{{0x1, 1}, {0x2, 2}, {0x4, 3}, {0x8, 4}}, 4},
};

// Sets one bit per chip type, so types must stay below 32: Chips({1, 15}) gives 0x8002.
constexpr uint32_t Chips(std::initializer_list<uint32_t> types) {
    uint32_t m = 0;
    for (uint32_t t : types) m |= 1u << t;
    return m;
}
enum : uint32_t { kChipsNoValue171, kChipsValue184, kChipsNoValue189, kChipsValue193 };
// Ordered like the kChips enumerators, which the table stores as arg.
constexpr uint32_t kChipSets[] = {
    Chips({1, 15}),
    Chips({13, 16, 19, 20, 21, 22}),
    Chips({13, 14, 16, 17, 18, 19, 20, 21, 22}),
    Chips({13, 16, 17, 18}),
};

// The range test comes first because shifting by 32 or more is undefined. A type of 32 or above is
// in no set, so GS_VALUE_CHIP_NOT_IN answers 1 for it and GS_VALUE_CHIP_IN answers 0.
bool ChipInSet(uint32_t chipType, uint32_t set) {
    return chipType < 32 && (kChipSets[set] >> chipType & 1u);
}

constexpr std::array<gsValueAnswer, GS_VALUE_ID_COUNT> BuildTable() {
    std::array<gsValueAnswer, GS_VALUE_ID_COUNT> t{};
    auto set = [&t](uint32_t id, gsValueKind kind, uint32_t arg = 0) {
        t[id] = {kind, arg};
    };
    // Maps consecutive ids to the listed words: caps(13, {185, 36}) gives id 13 word 185 and id 14
    // word 36. Inserting a word in a list therefore moves every later id of that run.
    auto caps = [&set](uint32_t firstId, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) set(firstId++, GS_VALUE_CAPS, w);
    };
    // Ids that no later line sets, such as 2 to 5, keep this kind, and GetValue returns 0 for
    // them.
    for (uint32_t id = 0; id < GS_VALUE_ID_COUNT; ++id) set(id, GS_VALUE_NONE);

    set(0, GS_VALUE_CAPS_PAIR, 200);  // default viewport and scissor size
    set(1, GS_VALUE_CONST, 0xFFFFFFFFu);
    caps(6, {211});
    set(7, GS_VALUE_CAPS_MAX, 209);
    set(8, GS_VALUE_CAPS_MAX, 209);
    caps(10, {183});
    set(11, GS_VALUE_GPU_COUNT);
    set(12, GS_VALUE_UNMAPPED);
    caps(13, {185, 36});
    set(15, GS_VALUE_KEEP_OWNER);
    set(16, GS_VALUE_UNMAPPED);
    for (uint32_t id : {17u, 18u, 28u, 29u, 32u, 172u, 187u, 191u}) set(id, GS_VALUE_CONST, 0);
    caps(19, {39, 40, 41, 42});
    set(23, GS_VALUE_CONST, 6);
    set(24, GS_VALUE_SAMPLES_ANY, 0x30);
    set(25, GS_VALUE_SAMPLES_ANY, 0x30);
    set(26, GS_VALUE_SAMPLES_COUNT, 0xC0);
    set(27, GS_VALUE_SAMPLES_COUNT, 0xC0);
    set(30, GS_VALUE_SAMPLES_COUNT, 0x1800);
    set(31, GS_VALUE_SAMPLES_COUNT, 0xF);
    set(33, GS_VALUE_SAMPLES_LIST, kListFour);
    set(34, GS_VALUE_SAMPLES_LIST, kListFour);
    set(35, GS_VALUE_SAMPLES_LIST, kListColour);
    set(36, GS_VALUE_SAMPLES_LIST, kListColour);
    set(39, GS_VALUE_SAMPLES_LIST, kListDepth);
    set(40, GS_VALUE_SAMPLES_LIST, kListModes);
    caps(42, {46, 61, 62, 63, 189, 60, 58, 193});
    // A straight run with a fixed offset: id 50 reads word 69 and id 137 reads word 156.
    for (uint32_t id = 50; id <= 137; ++id) set(id, GS_VALUE_CAPS, id + 19);
    caps(138, {162, 163, 166, 167, 26, 27, 29, 30, 33, 34, 31, 241, 208, 239});
    set(152, GS_VALUE_BOTH_NONZERO);
    caps(153, {59, 65, 66, 223, 224, 225, 56});
    set(160, GS_VALUE_RESERVED_ALLOC);
    caps(161, {226, 32, 67, 195, 14, 15, 49, 48, 174, 175});
    set(171, GS_VALUE_CHIP_NOT_IN, kChipsNoValue171);
    caps(173, {7, 8, 11, 10, 9, 12, 254, 255, 256, 249, 13});
    set(184, GS_VALUE_CHIP_IN, kChipsValue184);
    set(185, GS_VALUE_DISPLAYS);
    caps(186, {194});
    caps(188, {205});
    set(189, GS_VALUE_CHIP_NOT_IN, kChipsNoValue189);
    set(190, GS_VALUE_UNMAPPED);
    set(192, GS_VALUE_CAPS_MASKED, 0x4000000u);
    set(193, GS_VALUE_CHIP_IN, kChipsValue193);
    set(194, GS_VALUE_CLOCKS, 1);
    set(195, GS_VALUE_CLOCKS, 3);
    set(196, GS_VALUE_DMA_RING);
    return t;
}

uint32_t PopCount(uint32_t v) {
    return static_cast<uint32_t>(__builtin_popcount(v));
}

}  // namespace

constexpr std::array<gsValueAnswer, GS_VALUE_ID_COUNT> gsValueTable = BuildTable();

// Returns the number of words written, so 0 means nothing was stored in out. The caller's buffer
// must hold the longest answer of the ids it asks for, at most GS_VALUE_MAX_WORDS.
uint32_t gsCtx::GetValue(uint32_t id, uint32_t* out) {
    if (!out || id >= GS_VALUE_ID_COUNT) return 0;
    const gsValueAnswer a = gsValueTable[id];
    const HwlCaps& w = *caps;
    switch (a.kind) {
    case GS_VALUE_NONE:
    case GS_VALUE_UNMAPPED:
        return 0;
    case GS_VALUE_CONST:
        out[0] = a.arg;
        return 1;
    case GS_VALUE_CAPS:
        out[0] = w.word(a.arg);
        return 1;
    case GS_VALUE_CAPS_PAIR:
        out[0] = w.word(a.arg);
        out[1] = w.word(a.arg + 1u);
        return 2;
    case GS_VALUE_CAPS_MAX: {
        const uint32_t x = w.word(a.arg), y = w.word(a.arg + 1u);
        out[0] = x > y ? x : y;
        return 1;
    }
    case GS_VALUE_CAPS_MASKED:
        out[0] = w.word(kMaskedWord) & a.arg;
        return 1;
    case GS_VALUE_GPU_COUNT:
        out[0] = adaptor->record.info.gpuCount;
        return 1;
    case GS_VALUE_KEEP_OWNER:
        out[0] = adaptor->record.info.keepOwnerState == 1 ? 1 : 0;
        return 1;
    case GS_VALUE_SAMPLES_ANY:
        out[0] = (w.word(kSampleWord) & a.arg) ? 1 : 0;
        return 1;
    case GS_VALUE_SAMPLES_COUNT:
        // Agrees with the length of the matching list: with 0xC0 set in word 38, id 26 answers 2
        // and id 35 lists 2 and 4.
        out[0] = PopCount(w.word(kSampleWord) & a.arg);
        return 1;
    case GS_VALUE_SAMPLES_LIST: {
        const SampleList& list = kSampleLists[a.arg];
        const uint32_t bits = w.word(kSampleWord);
        uint32_t n = 0;
        for (uint32_t i = 0; i < list.count; ++i)
            if (bits & list.entries[i].bit) out[n++] = list.entries[i].value;
        return n;
    }
    case GS_VALUE_BOTH_NONZERO:
        out[0] = w.word(229) != 0 && w.word(16) != 0 ? 1 : 0;
        return 1;
    case GS_VALUE_RESERVED_ALLOC:
        // Word 57 is required in either case; the reserved allocation matters only when word 4 is
        // non-zero.
        out[0] = w.word(57) != 0 && (reservedAlloc != nullptr || w.word(4) == 0) ? 1 : 0;
        return 1;
    case GS_VALUE_CHIP_NOT_IN:
        out[0] = ChipInSet(adaptor->ChipType(), a.arg) ? 0 : 1;
        return 1;
    case GS_VALUE_CHIP_IN:
        out[0] = ChipInSet(adaptor->ChipType(), a.arg) ? 1 : 0;
        return 1;
    case GS_VALUE_DISPLAYS: {
        // A missing queue, adapter or entry still produces an answer: one word holding 0.
        const OsFunctionTable* t = queue && queue->adapter ? queue->adapter->table : nullptr;
        out[0] = t && t->osCountDisplays ? t->osCountDisplays(queue->context) : 0;
        return 1;
    }
    case GS_VALUE_CLOCKS: {
        const OsFunctionTable* t = queue && queue->adapter ? queue->adapter->table : nullptr;
        uint32_t clocks[4] = {};
        const bool answered =
            t && t->osQueryClocks && t->osQueryClocks(queue->context, &clocks[0], &clocks[1], &clocks[2], &clocks[3]) == 1;
        // Only a return of exactly 1 counts as answered; otherwise the result is 0, even if the
        // query wrote some of the clocks. Ids 194 and 195 take the second and fourth value.
        out[0] = answered ? clocks[a.arg] : 0;
        return 1;
    }
    case GS_VALUE_DMA_RING:
        out[0] = HasDmaRing() ? 1 : 0;
        return 1;
    }
    // Reached only by a kind without a case, so a new gsValueKind needs one above. With NDEBUG
    // defined the assert vanishes and such an id returns 0.
    assert(false && "every answer kind is handled");
    return 0;
}
