// Property queries: which capability word or fact answers each id, the multi-word and list answers,
// ids that write nothing, the chip-type tests and the kernel-mode answers.
#include <cstring>

#include "gsl/ctx_properties.h"
#include "gsl_fixture.h"

namespace {

// Differs from the 0x10000 + n pattern and from the expected answers, so a word that still holds
// it was not written.
constexpr uint32_t kUntouched = 0xA5A5A5A5u;

// Opens a context over a capability record filled with a recognisable pattern, then asks GetValue
// for ids and compares both the returned word count and the words written. Tests change capability
// words, adapter facts or kernel-mode entries between queries on the same context, so they rely on
// answers being worked out at query time. Output buffers are preset to a marker where a test must
// tell a written word from an untouched one.
class CtxProperties : public GslTest {
protected:
    // Every capability word n holds 0x10000 + n, so an answer names the word it came from.
    gsCtx* Open() {
        // The adaptor has to exist before its record can be filled, and the pattern is in place
        // before the context is created. Tests that need other values call SetCaps after this,
        // because the loop would overwrite earlier ones.
        if (!OpenAdaptor()) return nullptr;
        for (uint32_t n = 0; n < HWL_CAPS_WORDS; ++n) {
            if (n == 245 || n == 246) continue;  // the counter-block list the adaptor owns
            const uint32_t v = 0x10000 + n;
            std::memcpy(reinterpret_cast<char*>(&adaptor->caps) + n * 4, &v, 4);
        }
        return NewContext();
    }
    void SetCaps(uint32_t n, uint32_t v) { std::memcpy(reinterpret_cast<char*>(&adaptor->caps) + n * 4, &v, 4); }
    // Clears one word more than the longest answer, as a guard against overruns. The caller's
    // array must have GS_VALUE_MAX_WORDS + 1 entries; the one-word arrays in later tests are too
    // short for it.
    static void Clear(uint32_t* out) {
        for (uint32_t i = 0; i < GS_VALUE_MAX_WORDS + 1; ++i) out[i] = kUntouched;
    }
};

struct CapsCase {
    uint32_t id;
    uint32_t word;
};

TEST_F(CtxProperties, SingleCapabilityWordsAnswerTheirIds) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    const CapsCase cases[] = {
        {6, 211},   {10, 183},  {13, 185},  {14, 36},   {19, 39},   {22, 42},   {42, 46},   {43, 61},
        {46, 189},  {47, 60},   {48, 58},   {49, 193},  {50, 69},   {100, 119}, {137, 156}, {138, 162},
        {142, 26},  {148, 31},  {149, 241}, {151, 239}, {153, 59},  {156, 223}, {159, 56},  {161, 226},
        {164, 195}, {167, 49},  {168, 48},  {170, 175}, {173, 7},   {174, 8},   {175, 11},  {178, 12},  {179, 254},
        {181, 256}, {182, 249}, {183, 13},  {186, 194}, {188, 205},
    };
    for (const CapsCase& k : cases) {
        uint32_t out[GS_VALUE_MAX_WORDS + 1];
        Clear(out);
        EXPECT_EQ(c->GetValue(k.id, out), 1u) << "id " << k.id;
        EXPECT_EQ(out[0], 0x10000 + k.word) << "id " << k.id;
        EXPECT_EQ(out[1], kUntouched) << "id " << k.id << " writes one word";
    }
}

TEST_F(CtxProperties, ConstantsPairsAndDerivedAnswers) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    uint32_t out[GS_VALUE_MAX_WORDS + 1];
    Clear(out);
    EXPECT_EQ(c->GetValue(0, out), 2u);
    EXPECT_EQ(out[0], 0x10000u + 200);
    EXPECT_EQ(out[1], 0x10000u + 201);
    EXPECT_EQ(out[2], kUntouched);

    struct Case {
        uint32_t id, answer;
    };
    SetCaps(209, 7);
    // Words 209 and 210 are 7 and 0x80000000. Ids 7 and 8 must both answer 0x80000000; a signed
    // comparison would see a negative number and choose 7.
    SetCaps(210, 0x80000000u);  // compared unsigned
    SetCaps(110, 0xFFFFFFFFu);
    const Case cases[] = {{1, 0xFFFFFFFFu}, {17, 0},   {18, 0},   {28, 0},           {29, 0},
                          {32, 0},          {172, 0},  {187, 0},  {191, 0},          {23, 6},
                          {7, 0x80000000u}, {8, 0x80000000u},     {192, 0x4000000u}, {11, 1}};
    for (const Case& k : cases) {
        Clear(out);
        EXPECT_EQ(c->GetValue(k.id, out), 1u) << "id " << k.id;
        EXPECT_EQ(out[0], k.answer) << "id " << k.id;
    }
}

TEST_F(CtxProperties, IdsWithoutAnAnswerAndUnknownIdsWriteNothing) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    for (uint32_t id : {2u, 3u, 4u, 5u, 9u, 37u, 38u, 41u, 197u, 255u, 0xFFFFFFFFu}) {
        uint32_t out[GS_VALUE_MAX_WORDS + 1];
        Clear(out);
        EXPECT_EQ(c->GetValue(id, out), 0u) << "id " << id;
        for (uint32_t w : out) EXPECT_EQ(w, kUntouched) << "id " << id;
    }
    // Id 0 normally answers two words, so the 0 here comes from the null output pointer and not
    // from the id.
    EXPECT_EQ(c->GetValue(0, nullptr), 0u);
}

TEST_F(CtxProperties, SampleCountsAndListsFollowWord38) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    struct Case {
        uint32_t word38, id, count;
        uint32_t answer[GS_VALUE_MAX_WORDS];
    };
    // Word 38 is a bit mask. For id 40, bits 0-3 stand for the values 1-4, so 0x5 (bits 0 and 2)
    // lists 1 and 3. Id 31 counts those same bits: 0xB gives 3, and 0xFFFFFFF0 gives 0 because
    // higher bits are ignored. Ids 36 and 39 list 2 and 4 from bits 6-7 and 11-12, while ids 26
    // and 30 give the number of bits set in those pairs.
    const Case cases[] = {
        {0x5, 40, 2, {1, 3}},           {0xF, 40, 4, {1, 2, 3, 4}}, {0x0, 40, 0, {}},
        {0x20, 33, 1, {4}},             {0x10, 34, 1, {4}},         {0xF, 33, 0, {}},
        {0x80, 35, 1, {4}},             {0xC0, 36, 2, {2, 4}},      {0x800, 39, 1, {2}},
        {0x1800, 39, 2, {2, 4}},        {0x20, 24, 1, {1}},         {0x40, 25, 1, {0}},
        {0xC0, 26, 1, {2}},             {0x80, 27, 1, {1}},         {0x1000, 30, 1, {1}},
        {0x1800, 30, 1, {2}},           {0xB, 31, 1, {3}},          {0xFFFFFFF0, 31, 1, {0}},
    };
    for (const Case& k : cases) {
        SetCaps(38, k.word38);
        uint32_t out[GS_VALUE_MAX_WORDS + 1];
        Clear(out);
        EXPECT_EQ(c->GetValue(k.id, out), k.count) << "id " << k.id << " word 38 " << k.word38;
        for (uint32_t i = 0; i < k.count; ++i) EXPECT_EQ(out[i], k.answer[i]) << "id " << k.id << " word " << i;
        // The word just after the answer must be untouched; with a count of 0 this is out[0], so
        // an empty list writes nothing.
        EXPECT_EQ(out[k.count], kUntouched) << "id " << k.id;
    }
}

TEST_F(CtxProperties, ConditionsOnCapabilityWordsAndTheContext) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    uint32_t out[1];
    SetCaps(229, 1);
    SetCaps(16, 1);
    c->GetValue(152, out);
    EXPECT_EQ(out[0], 1u);
    // Word 229 stays 1, so the change to 0 is due to word 16 alone.
    SetCaps(16, 0);
    c->GetValue(152, out);
    EXPECT_EQ(out[0], 0u);

    // Id 160: word 57 and (a reserved allocation or word 4 is 0).
    SetCaps(57, 1);
    SetCaps(4, 1);
    OsTrackerNode* const reserved = c->reservedAlloc;  // restored: the context frees it
    c->reservedAlloc = nullptr;
    c->GetValue(160, out);
    EXPECT_EQ(out[0], 0u);
    c->reservedAlloc = reinterpret_cast<OsTrackerNode*>(&out);  // only tested for null
    c->GetValue(160, out);
    EXPECT_EQ(out[0], 1u);
    c->reservedAlloc = reserved;
    SetCaps(4, 0);
    c->GetValue(160, out);
    EXPECT_EQ(out[0], 1u);
    // Word 4 is still 0, which satisfies the second half of the condition, so this 0 comes from
    // word 57.
    SetCaps(57, 0);
    c->GetValue(160, out);
    EXPECT_EQ(out[0], 0u);

    adaptor->record.info.keepOwnerState = 1;
    c->GetValue(15, out);
    EXPECT_EQ(out[0], 1u);
    // A nonzero value is not enough: 1 answers 1, but 2 answers 0.
    adaptor->record.info.keepOwnerState = 2;
    c->GetValue(15, out);
    EXPECT_EQ(out[0], 0u);

    c->GetValue(196, out);
    EXPECT_EQ(out[0], 1u) << "the default adapter has a DMA ring";
}

TEST_F(CtxProperties, ChipTypeTests) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    struct Case {
        uint32_t chip, id171, id184, id189, id193;
    };
    // The sets are not plain ranges. Id 184 holds for 13, 16, 19 and 22 but not for 14, 17 or 18
    // between them, and the value 0xFFFFFFFF answers like chips 24 and 40.
    const Case cases[] = {
        {1, 0, 0, 1, 0},  {15, 0, 0, 1, 0}, {13, 1, 1, 0, 1}, {14, 1, 0, 0, 0}, {16, 1, 1, 0, 1},
        {17, 1, 0, 0, 1}, {18, 1, 0, 0, 1}, {19, 1, 1, 0, 0}, {22, 1, 1, 0, 0}, {24, 1, 0, 1, 0},
        {40, 1, 0, 1, 0}, {0xFFFFFFFF, 1, 0, 1, 0},
    };
    const uint32_t saved = adaptor->record.info.chipType;
    for (const Case& k : cases) {
        adaptor->record.info.chipType = k.chip;
        uint32_t out[1];
        c->GetValue(171, out);
        EXPECT_EQ(out[0], k.id171) << "chip " << k.chip;
        c->GetValue(184, out);
        EXPECT_EQ(out[0], k.id184) << "chip " << k.chip;
        c->GetValue(189, out);
        EXPECT_EQ(out[0], k.id189) << "chip " << k.chip;
        c->GetValue(193, out);
        EXPECT_EQ(out[0], k.id193) << "chip " << k.chip;
    }
    adaptor->record.info.chipType = saved;
}

TEST_F(CtxProperties, WithoutDmaRingId196IsZero) {
    // Set before Open so that the adaptor is opened on a machine without the second engine. The id
    // still returns one word, holding 0, unlike ids that have no answer.
    machine.adapters[0].secondEngine = false;
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    uint32_t out[1] = {kUntouched};
    EXPECT_EQ(c->GetValue(196, out), 1u);
    EXPECT_EQ(out[0], 0u);
}

// Has the signature of the osQueryClocks entry so it can replace it in the table. The return value
// 0 means refusal, even though all four outputs have been written.
uint32_t RefuseClocks(OsContext*, uint32_t* a, uint32_t* b, uint32_t* k, uint32_t* k2) {
    *a = *b = *k = *k2 = 77;
    return 0;
}

TEST_F(CtxProperties, KernelModeAnswers) {
    // The answers are these rates divided by 100: 80000 gives 800 and 120000 gives 1200.
    machine.adapters[0].clocks[1] = 80000;
    machine.adapters[0].clocks[2] = 120000;
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    uint32_t out[1];
    c->GetValue(194, out);
    EXPECT_EQ(out[0], 800u) << "the second clock rate";
    c->GetValue(195, out);
    EXPECT_EQ(out[0], 1200u) << "the third clock rate";
    c->GetValue(185, out);
    EXPECT_EQ(out[0], 1u) << "one attached display";

    OsFunctionTable* t = c->queue->adapter->table;
    // The table belongs to the adapter and not to this test, so the entry is kept and put back at
    // the end.
    auto* saved = t->osQueryClocks;
    t->osQueryClocks = RefuseClocks;
    c->GetValue(194, out);
    EXPECT_EQ(out[0], 0u) << "a refused call answers 0";
    t->osQueryClocks = nullptr;
    // The previous answer was also 0; without this reset, a query that wrote nothing would pass
    // the next check.
    out[0] = kUntouched;
    c->GetValue(195, out);
    EXPECT_EQ(out[0], 0u) << "an absent entry answers 0";
    t->osQueryClocks = saved;
}

TEST_F(CtxProperties, TableRowsThatMatter) {
    EXPECT_EQ(gsValueTable[0].kind, GS_VALUE_CAPS_PAIR);
    EXPECT_EQ(gsValueTable[50].arg, 69u);
    EXPECT_EQ(gsValueTable[137].arg, 156u);
    EXPECT_EQ(gsValueTable[180].arg, 255u);
    EXPECT_EQ(gsValueTable[196].kind, GS_VALUE_DMA_RING);
    for (uint32_t id : {12u, 16u, 190u}) EXPECT_EQ(gsValueTable[id].kind, GS_VALUE_UNMAPPED) << id;
    // Pair and maximum rows read word arg and the one after it, so arg + 1 must also lie inside
    // the record. The pair at id 0 reads words 200 and 201; a plain row needs just arg in range.
    for (const gsValueAnswer& a : gsValueTable) {
        if (a.kind == GS_VALUE_CAPS || a.kind == GS_VALUE_CAPS_PAIR || a.kind == GS_VALUE_CAPS_MAX) {
            EXPECT_LT(a.arg + (a.kind == GS_VALUE_CAPS ? 0u : 1u), HWL_CAPS_WORDS) << "inside the record";
        }
    }
}

}  // namespace
