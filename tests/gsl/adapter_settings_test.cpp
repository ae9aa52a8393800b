// Adapter settings: the copy into the adaptor, the kernel-mode configuration records and the runtime
// configuration built from them, with the gated record arrays and their cuts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "gsl/adaptor.h"
#include "gsl/adapter_settings.h"
#include "gsl/value_names_gen.h"

namespace {

// Both parts are set because a text without its present word is not looked up; a test that wants
// that case appends to the field directly.
void SetText(SettingText& t, const char* text) {
    t.present = 1;
    t.text.Append(text);
}

// Gives an array owned copies of `words` (count in items of `itemWords`).
void SetArray(SettingArray& a, uint32_t present, uint32_t value, const std::vector<uint32_t>& words,
              uint32_t itemWords) {
    a.pair = {present, value};
    // The extra four bytes keep the requested size above zero when `words` is empty.
    a.items = static_cast<uint32_t*>(std::malloc(words.size() * 4 + 4));
    std::memcpy(a.items, words.data(), words.size() * 4);
    // Counts are in items, not words: 12 words with `itemWords` 4 give a count of 3.
    a.count = a.capacity = static_cast<uint32_t>(words.size() / itemWords);
}

std::vector<uint32_t> Iota(uint32_t n, uint32_t first) {
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = first + i;
    return v;
}

uint32_t FloatBits(float f) {
    uint32_t w;
    // Copying the bytes avoids reading a float through an integer pointer, which the aliasing
    // rules forbid; 0.5f gives 0x3F000000.
    std::memcpy(&w, &f, 4);
    return w;
}

// `config` must be declared before `w`, since members are initialised in that order. Returning or
// moving a Built keeps `w` valid, because the words live on the heap and only the owning pointer
// moves.
struct Built {
    std::unique_ptr<gsRuntimeConfig> config = std::make_unique<gsRuntimeConfig>();
    uint32_t* w = config->words;
};

Built Build(const AdapterSettings& s, const gsOpenParams& p = {}) {
    Built b;
    std::memset(b.w, 0xCC, sizeof(b.config->words));  // every word must be written
    gsAdaptor::BuildRuntimeConfig(b.config.get(), s, p);
    return b;
}

// The table lists value words by name table. It is turned into a map from word to table, then
// every descriptor is held against that map, so a setting with the wrong table, the wrong kind or
// the wrong place shows up.
TEST(AdapterSettings, TextSettingsUseTheirValueNameTables) {
    // Value word -> table, as the configuration layout assigns them.
    const struct {
        gslValueTableId table;
        std::vector<uint32_t> words;
    } tables[] = {
        {GSL_NAMES_SURFACE_FORMAT, {54, 88, 122}},
        {GSL_NAMES_COMPARE_FUNC, {144, 198, 710}},
        {GSL_NAMES_SWITCH, {16,  18,  24,  28,  30,  34,  40,  42,  44,  46,   48,   52,   68,
                            86,  102, 120, 136, 150, 164, 206, 210, 214, 218,  230,  232,  242,
                            270, 274, 314, 316, 326, 336, 376, 732, 1032, 1086, 1090, 1092, 1096}},
        {GSL_NAMES_CAPS_MODE, {1114}},
        {GSL_NAMES_CAPS_FLAG, {1116}},
        {GSL_NAMES_SURFACE_OPTION_A, {60, 94, 128}},
        {GSL_NAMES_SURFACE_OPTION_B, {62, 96, 130}},
        {GSL_NAMES_SURFACE_OPTION_C, {64, 98, 132}},
        {GSL_NAMES_SURFACE_OPTION_D, {66, 100, 134}},
        {GSL_NAMES_BLEND_EQUATION, {168, 170}},
        {GSL_NAMES_BLEND_FACTOR, {174, 176, 178, 180}},
        {GSL_NAMES_FACE, {194, 302, 708, 722}},
        {GSL_NAMES_FRONT_FACE, {226}},
        {GSL_NAMES_RENDER_STATE16, {234}},
        {GSL_NAMES_RENDER_STATE17, {238}},
        {GSL_NAMES_LINE_STIPPLE_MODE, {252}},
        {GSL_NAMES_LOGIC_OP, {266}},
        {GSL_NAMES_POLYGON_MODE, {304}},
        {GSL_NAMES_CTX_REG302_FLAG, {320}},
        {GSL_NAMES_CTX_REG302, {322}},
        {GSL_NAMES_SHADE_MODEL, {704}},
        {GSL_NAMES_STENCIL_OP, {724, 726, 728}},
        {GSL_NAMES_TEXTURE_OPTION_E, {1036, 1038, 1040}},
        {GSL_NAMES_TEXTURE_OPTION_B, {1042}},
        {GSL_NAMES_TEXTURE_OPTION_C, {1044}},
        {GSL_NAMES_TEXTURE_OPTION_D, {1046}},
        {GSL_NAMES_TEXTURE_OPTION_A, {1054}},
    };
    // -1 stands for a word that no text setting owns, which is why the elements are signed.
    std::vector<int> want(GSRC_WORD_COUNT, -1);
    size_t texts = 0;
    for (const auto& t : tables)
        for (uint32_t w : t.words) want[w] = t.table, ++texts;
    size_t seen = 0;
    // `next` is the lowest word at which a pair may start. The first may start at 15, and a pair
    // at 15 moves the limit to 17, so a present word of 16 would count as an overlap.
    uint32_t next = 15;
    for (const AdapterSettingDesc& d : adapterOverrideSettingDescs) {
        EXPECT_GE(d.word, next) << "settings in word order, without overlap";
        EXPECT_EQ(d.word % 2, 1u) << "present words are odd";
        next = d.word + 2;
        if (d.kind == SETTING_TEXT) {
            EXPECT_EQ(want[d.word + 1], d.arg) << "value word " << d.word + 1;
            ++seen;
        } else {
            // The reverse check: a word listed above as text must not be described with another
            // kind.
            EXPECT_EQ(want[d.word + 1], -1) << "value word " << d.word + 1 << " is a text setting";
        }
    }
    // Catches a word listed above that has no text descriptor at all, which the loop alone would
    // not notice.
    EXPECT_EQ(seen, texts);
    // The last pair therefore starts at 1369, with its value in word 1370.
    EXPECT_EQ(next, 1371u);
}

TEST(AdapterSettings, RuntimeInputsGiveAnAllZeroConfiguration) {
    // What the runtime's adapter open passes: settings zero apart from the dump pair, open parameters
    // zero apart from words 18 and 19.
    AdapterSettings source;
    source.dump = {1, 1};
    gsOpenParams sourceParams{};
    sourceParams.words[18] = sourceParams.words[19] = 1;

    AdapterSettings settings;
    gsOpenParams params{};
    // Destinations come first in the argument list, parameters before settings, and the sources
    // follow in the same order.
    ASSERT_TRUE(AdapterSettings::CopyFrom(&params, &settings, &sourceParams, &source));
    Built b = Build(settings, params);
    // Build fills the words with 0xCC first, so a zero here was really written and is not left
    // over from the allocation.
    for (uint32_t i = 0; i < GSRC_WORD_COUNT; ++i) ASSERT_EQ(b.w[i], 0u) << "word " << i;

    uint32_t adapter[GS_ADAPTER_CONFIG_WORDS], debug[GS_DEBUG_CONFIG_WORDS];
    gsAdaptor::MakeOpenRecords(adapter, debug, params, settings);
    // The dump pair set in the source reaches only this record; the runtime configuration checked
    // above shows no trace of it.
    EXPECT_EQ(debug[0], 1u) << "dumpCommands";
    for (uint32_t i = 1; i < GS_DEBUG_CONFIG_WORDS; ++i) EXPECT_EQ(debug[i], 0u);
    for (uint32_t i = 0; i < GS_ADAPTER_CONFIG_WORDS; ++i) EXPECT_EQ(adapter[i], 0u);
    // Pairs (4, 5) and (18, 19) never come from the source.
    EXPECT_EQ(params.words[18], 0u);
    EXPECT_EQ(params.words[19], 0u);
}

// Each setting gets a value of its own where possible, so that a value landing in the wrong word
// is seen. An override field is named after its present word, and its value goes to the word after
// it: w145 puts 0.5f in word 146.
TEST(AdapterSettings, PairsAndBaseValuesAndOpenParametersLandInTheirWords) {
    AdapterSettings s;
    s.base[0] = {0, 5};  // base values are taken whatever their present words say
    s.base[12] = {1, 7};
    s.firstOverride = {1, 0x1313};
    s.debugWord = {1, 0x44};
    s.overrides.w141 = {1, 1};  // install pair of the alpha-function override
    s.overrides.w145 = {1, FloatBits(0.5f)};
    s.overrides.w1369 = {0, 9};  // absent: the value stays 0
    gsOpenParams p{};
    // Open parameters come in pairs too, but with the present word at the even index and the value
    // at the odd one.
    p.words[14] = 1, p.words[15] = 0x15;
    p.words[16] = 0, p.words[17] = 0x17;  // present 0: not taken
    p.words[24] = 1, p.words[25] = 0x25;
    Built b = Build(s, p);
    EXPECT_EQ(b.w[0], 5u);
    EXPECT_EQ(b.w[12], 7u);
    EXPECT_EQ(b.w[13], 1u);
    EXPECT_EQ(b.w[14], 0x1313u);
    EXPECT_EQ(b.w[141], 1u);
    EXPECT_EQ(b.w[142], 1u);
    EXPECT_EQ(b.w[146], FloatBits(0.5f));
    EXPECT_EQ(b.w[1369], 0u);
    EXPECT_EQ(b.w[1370], 0u);
    EXPECT_EQ(b.w[GSRC_NO_GPU_SYNC], 0x15u);
    EXPECT_EQ(b.w[GSRC_PLAIN_TABLE_FILL], 0u);
    EXPECT_EQ(b.w[GSRC_ITEM3_FIRST_VALUE], 0x44u);
    EXPECT_EQ(b.w[GSRC_CHIP20_CMDBUF_TUNE], 0x25u);
    EXPECT_EQ(b.config->psCreateVariant(), 0u);
    // 7 is the value given to base[12] above.
    EXPECT_EQ(b.config->samplerLevelRaise(), 7u);

    uint32_t adapter[GS_ADAPTER_CONFIG_WORDS], debug[GS_DEBUG_CONFIG_WORDS];
    // Words 0 and 2 stay 0, so 11 and 33 are expected in the adapter record although their present
    // words are not set.
    p.words[1] = 11, p.words[3] = 33, p.words[20] = 1, p.words[21] = 21;
    s.chipType = {1, 24};
    s.domain = {1, 1};
    gsAdaptor::MakeOpenRecords(adapter, debug, p, s);
    // The adapter record does not follow the order of the parameters: it takes words 1, 15, 21 and
    // 3.
    const uint32_t wantAdapter[] = {11, 0x15, 21, 33};
    const uint32_t wantDebug[] = {0, 1, 24, 1, 0x44};
    for (uint32_t i = 0; i < GS_ADAPTER_CONFIG_WORDS; ++i) EXPECT_EQ(adapter[i], wantAdapter[i]);
    for (uint32_t i = 0; i < GS_DEBUG_CONFIG_WORDS; ++i) EXPECT_EQ(debug[i], wantDebug[i]);
}

// A text becomes the position of its name in the setting's table. Position 0 is also the answer
// for an unknown name, so the value word alone cannot tell "NEVER" from a misspelt text; the
// present word is 1 in both cases.
TEST(AdapterSettings, TextSettingsCarryTheIndexOfTheirName) {
    AdapterSettings s;
    SetText(s.overrides.w143, "GEQUAL");   // alpha-function compare -> 6
    SetText(s.overrides.w15, "ON");        // switch -> 1
    SetText(s.overrides.w53, "SURFACE_FORMAT_41");
    SetText(s.overrides.w703, "SMOOTH");   // shade model -> 1
    SetText(s.overrides.w727, "DECR_WRAP");  // stencil op -> 7
    SetText(s.overrides.w197, "NEVER");    // the first name: 0
    SetText(s.overrides.w709, "NOT_A_FUNCTION");  // no match: 0
    SetText(s.overrides.w265, "xor");      // case differs: 0
    s.overrides.w301.present = 1;          // present, empty text: 0
    s.overrides.w225.text.Append("CCW");   // text without its present word: not looked up
    Built b = Build(s);
    const struct {
        uint32_t word, present, value;
    } want[] = {{143, 1, 6}, {15, 1, 1}, {53, 1, 41}, {703, 1, 1}, {727, 1, 7}, {197, 1, 0},
                {709, 1, 0}, {265, 1, 0}, {301, 1, 0}, {225, 0, 0}};
    // The absent row, 225, expects 0 in both words even though its text is a valid name.
    for (const auto& w : want) {
        EXPECT_EQ(b.w[w.word], w.present) << w.word;
        EXPECT_EQ(b.w[w.word + 1], w.value) << w.word;
    }
}

// The array of w73 must have exactly 10 words and that of w1181 exactly 88. Lengths one below and
// one above are tried for the first; the second is tried only one below.
TEST(AdapterSettings, SurfaceLayoutAndFormatArraysNeedTheirExactLength) {
    for (uint32_t n : {9u, 10u, 11u}) {
        AdapterSettings s;
        // This pair is the gate: without it the layout arrays are ignored, as the end of the test
        // shows.
        s.overrides.w49 = {1, 1};
        SetArray(s.overrides.w73, 1, 1, Iota(n, 100), 1);
        // This array keeps its right length in every round, so the test also shows that rejecting
        // w73 does not drop its neighbour.
        SetArray(s.overrides.w107, 1, 1, Iota(10, 200), 1);
        SetArray(s.overrides.w1181, 1, 1, Iota(n == 10 ? 88 : 87, 300), 1);
        Built b = Build(s);
        SCOPED_TRACE(n);
        // The setting's value is 1 in every round, yet with a wrong length the value word is
        // expected to be 0 as well.
        EXPECT_EQ(b.w[74], n == 10 ? 1u : 0u);
        for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(b.w[75 + i], n == 10 ? 100 + i : 0u);
        for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(b.w[109 + i], 200 + i);
        EXPECT_EQ(b.w[1182], n == 10 ? 1u : 0u);
        // The last of the 88 entries: 300 + 87 = 387.
        EXPECT_EQ(b.w[GSRC_FORMAT_TABLE + 87], n == 10 ? 387u : 0u);
    }
    // Without the surface-layout override pair nothing is placed.
    AdapterSettings s;
    SetArray(s.overrides.w73, 1, 1, Iota(10, 100), 1);
    EXPECT_EQ(Build(s).w[75], 0u);
}

// Only 1, 2, 4, 6 and 8 positions have a code, 1 to 5 in that order. Other counts give code 0, but
// their positions are still copied: 3 positions give code 0 and six filled words.
TEST(AdapterSettings, SamplePositionsGiveTheCountCodeAndTheirPairs) {
    const struct {
        uint32_t positions, code;
    } cases[] = {{1, 1}, {2, 2}, {3, 0}, {4, 3}, {5, 0}, {6, 4}, {8, 5}, {16, 0}, {20, 0}};
    for (const auto& c : cases) {
        AdapterSettings s;
        s.overrides.w337 = {1, 1};
        // A position is two words. The numbers start at 1 so that a copied word can never be
        // mistaken for an unfilled one.
        SetArray(s.overrides.w339, 1, 0, Iota(c.positions * 2, 1), 2);
        Built b = Build(s);
        SCOPED_TRACE(c.positions);
        EXPECT_EQ(b.w[GSRC_SAMPLE_POSITION_CODE], c.code);
        // 20 positions are cut to 16, so 32 words are filled and the last four positions are
        // dropped.
        const uint32_t copied = std::min(c.positions, 16u) * 2;
        for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(b.w[GSRC_SAMPLE_POSITIONS + i], i < copied ? i + 1 : 0u);
        EXPECT_EQ(b.w[373], 0u) << "a long array stops at the 16 pairs";
    }
}

// The pair's value and the array's length both limit scissors and clip planes, whichever is
// smaller. Viewports go by the array alone: the value is 0 here and 16 records are still filled.
TEST(AdapterSettings, ScissorsClipPlanesAndViewportsFillTheirRecords) {
    AdapterSettings s;
    s.overrides.w377 = {1, 1};
    SetArray(s.overrides.w379, 1, 2, Iota(3 * 4, 10), 4);  // three rectangles, two in use
    s.overrides.w733 = {1, 1};
    SetArray(s.overrides.w735, 1, 5, Iota(2 * 4, 50), 4);  // count 5 but only two planes: cut to 2
    // Only the lowest bit of an enable word counts: 1, 3 and 1 set bits 0, 2 and 4, while the 2 at
    // index 5 sets nothing, which gives 0x15.
    SetArray(s.overrides.w801, 1, 1, {1, 0, 3, 0, 1, 2}, 1);
    s.overrides.w819 = {1, 1};
    SetArray(s.overrides.w821, 1, 0, Iota(17 * 6, 1000), 6);  // 17 viewports: cut to 16
    Built b = Build(s);

    // Scissor records are 20 words apart with the rectangle in words 10 to 13. The third rectangle
    // is in the array but beyond the value 2, so its place stays zero.
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(b.w[GSRC_SCISSOR_RECORDS + r * 20 + 10 + k], r < 2 ? 10 + r * 4 + k : 0u);
    EXPECT_EQ(b.w[GSRC_SCISSOR_RECORDS + 9], 0u);
    EXPECT_EQ(b.w[380], 2u);
    EXPECT_EQ(b.w[736], 2u);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(b.w[GSRC_CLIP_PLANES + i], i < 8 ? 50 + i : 0u);
    EXPECT_EQ(b.w[GSRC_CLIP_PLANE_ENABLES], 0x15u);
    EXPECT_EQ(b.w[GSRC_VIEWPORT_COUNT], 16u);
    EXPECT_EQ(b.w[GSRC_VIEWPORT_RECORDS + 6], 1000u);
    // Viewport records are 13 words apart with the six values in words 6 to 11. The last word of
    // the sixteenth is 1000 + 90 + 5 = 1095.
    EXPECT_EQ(b.w[GSRC_VIEWPORT_RECORDS + 15 * 13 + 11], 1000u + 15 * 6 + 5);
    EXPECT_EQ(b.w[GSRC_VIEWPORT_RECORDS + 15 * 13 + 12], 0u);
    EXPECT_EQ(b.w[1031], 0u) << "nothing past the 16 viewport records";

    // Scissors need their count pair's present word and a count above 0.
    AdapterSettings t;
    t.overrides.w377 = {1, 1};
    SetArray(t.overrides.w379, 1, 0, Iota(4, 10), 4);
    SetArray(t.overrides.w801, 1, 1, {1, 1, 1}, 1);  // a short enable array sets only its own bits
    EXPECT_EQ(Build(t).w[GSRC_SCISSOR_RECORDS + 10], 0u);
    EXPECT_EQ(Build(t).w[GSRC_CLIP_PLANE_ENABLES], 0x7u);
}

// The source mixes pairs that are present with pairs whose present word is 2, to show that only 1
// counts as present and what the destination holds otherwise.
TEST(AdapterSettings, CopyInstallsDefaultsAndCopiesDeep) {
    auto src = std::make_unique<AdapterSettings>();
    src->pair1 = {1, 11};
    src->pair2 = {2, 22};  // present not 1: the default value stays
    src->submitOption = {1, 1};
    src->domain = {2, 1};  // taken only as a whole pair with present 1
    std::memset(src->text, 'x', sizeof(src->text));  // no NUL
    src->base[3] = {0, 3};
    src->chipType = {1, 25};
    src->overrides.w1369 = {1, 69};
    SetText(src->overrides.w143, "LESS");
    SetArray(src->overrides.w379, 1, 1, Iota(8, 1), 4);

    AdapterSettings dst;
    SetText(dst.overrides.w15, "stale");  // replaced by the copy: the source has none
    gsOpenParams dstParams{};
    dstParams.words[18] = 0x18;
    gsOpenParams srcParams{};
    srcParams.words[2] = 1, srcParams.words[3] = 3;
    srcParams.words[4] = 1, srcParams.words[5] = 5;  // pair (4, 5) is not taken
    srcParams.words[6] = 2, srcParams.words[7] = 7;  // present not 1
    ASSERT_TRUE(AdapterSettings::CopyFrom(&dstParams, &dst, &srcParams, src.get()));
    src.reset();  // the copy owns its own texts and arrays

    EXPECT_EQ(dstParams.words[2], 1u);
    EXPECT_EQ(dstParams.words[3], 3u);
    // Present 1 with value 0 is the installed default, not the source's pair, whose value was 5.
    EXPECT_EQ(dstParams.words[4], 1u);
    EXPECT_EQ(dstParams.words[5], 0u);
    EXPECT_EQ(dstParams.words[7], 0u);
    EXPECT_EQ(dstParams.words[18], 0x18u);
    EXPECT_EQ(dst.pair1.value, 11u);
    EXPECT_EQ(dst.pair2.present, 1u);
    EXPECT_EQ(dst.pair2.value, 0u);
    EXPECT_EQ(dst.submitOption.value, 1u);
    // The source left this pair at zero; the present word comes from the defaults.
    EXPECT_EQ(dst.dump.present, 1u);
    // Unlike pair2, this pair gets no default, so a rejected source leaves it absent.
    EXPECT_EQ(dst.domain.present, 0u);
    // The source text filled all its bytes, so the copy has to give up the last one for the
    // terminator.
    EXPECT_EQ(dst.text[127], '\0');
    EXPECT_EQ(dst.base[3].value, 3u);
    EXPECT_EQ(dst.chipType.value, 25u);
    EXPECT_EQ(dst.overrides.w1369.value, 69u);
    EXPECT_EQ(dst.overrides.w15.text.length, 0u);
    EXPECT_EQ(dst.overrides.w15.present, 0u);
    // The length includes the terminating NUL: four letters and one more.
    ASSERT_EQ(dst.overrides.w143.text.length, 5u);
    EXPECT_STREQ(dst.overrides.w143.text.text, "LESS");
    ASSERT_EQ(dst.overrides.w379.count, 2u);
    // Eight words in items of four make two items, and index 7 is the last word of the second.
    EXPECT_EQ(dst.overrides.w379.items[7], 8u);

    Built b = Build(dst);
    EXPECT_EQ(b.w[144], 1u);
    EXPECT_EQ(b.w[3], 3u);

    // A null source, or the record itself as its source, leaves the destination alone.
    ASSERT_TRUE(AdapterSettings::CopyFrom(nullptr, &dst, nullptr, nullptr));
    // Releasing the destination's texts and arrays before reading the source would destroy both
    // here, so the copy has to notice that they are the same record.
    ASSERT_TRUE(AdapterSettings::CopyFrom(&dstParams, &dst, &dstParams, &dst));
    EXPECT_EQ(dst.overrides.w1369.value, 69u);
    EXPECT_STREQ(dst.overrides.w143.text.text, "LESS");
    EXPECT_EQ(dstParams.words[3], 3u);
}

// Scissor records lose words 0 to 13, which include the rectangle; viewport records lose only
// words 0 to 5, so the viewport values in words 6 to 11 survive. Code that reuses a configuration
// cannot count on this call to zero it.
TEST(AdapterSettings, ClearRuntimeConfigClearsOnlyTheRecordGroups) {
    auto c = std::make_unique<gsRuntimeConfig>();
    // All bits set makes both mistakes visible: a word wrongly cleared and a word wrongly kept.
    std::memset(c->words, 0xFF, sizeof(c->words));
    gsAdaptor::ClearRuntimeConfig(c.get());
    for (uint32_t i = 0; i < GSRC_WORD_COUNT; ++i) {
        bool cleared = false;
        if (i >= GSRC_SCISSOR_RECORDS && i < GSRC_SCISSOR_RECORDS + 16 * 20)
            cleared = (i - GSRC_SCISSOR_RECORDS) % 20 < 14;
        if (i >= GSRC_VIEWPORT_RECORDS && i < GSRC_VIEWPORT_RECORDS + 16 * 13)
            cleared = (i - GSRC_VIEWPORT_RECORDS) % 13 < 6;
        ASSERT_EQ(c->words[i], cleared ? 0u : 0xFFFFFFFFu) << "word " << i;
    }
}

}  // namespace
