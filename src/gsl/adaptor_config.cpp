// The adaptor open's conversions of its settings: the kernel-mode configuration records and the runtime
// configuration. Record arrays longer than the configuration holds are cut to its 16 records (6 enables);
// a scissor or clip-plane count above the items given is cut to them, and the cut count is what the
// configuration carries, so nothing reads past the records.
#include <algorithm>
#include <cstring>

#include "gsl/adaptor.h"
#include "gsl/value_names_gen.h"

namespace {

// Counts 1, 2, 4, 6 and 8 give the codes 1 to 5; every other count, 0 and 3 included, gives 0.
// PlaceArray passes the count before it is cut to the records, so 20 items store code 0 even
// though positions are still copied.
uint32_t SamplePositionCode(uint32_t count) {
    switch (count) {
        case 1: return 1;
        case 2: return 2;
        case 4: return 3;
        case 6: return 4;
        case 8: return 5;
        default: return 0;
    }
}

// Places a gated array into its configuration words; `w` is the word of the array's pair, already copied.
void PlaceArray(uint32_t* cfg, uint32_t w, SettingArrayKind kind, const SettingArray& a) {
    const uint32_t count = a.items ? a.count : 0;  // an array without items counts as empty
    // `n16` bounds the copies into record arrays, while `count` keeps the real length for the
    // cases that accept one exact length only.
    const uint32_t n16 = std::min(count, GSRC_RECORDS);
    switch (kind) {
        // Taken whole or not at all: with 9 or 11 items nothing is copied and the pair's value
        // word becomes 0, while its present word stays set. Words 49 and 50 gate both layouts.
        case SETTING_ARRAY_SURFACE_LAYOUT:  // pair 73/74 -> 75-84, 107/108 -> 109-118
            if (cfg[49] && cfg[50] && cfg[w] && cfg[w + 1]) {
                if (count == 10)
                    std::memcpy(cfg + w + 2, a.items, 10 * 4);
                else
                    cfg[w + 1] = 0;
            }
            break;
        case SETTING_ARRAY_SAMPLE_POSITIONS:
            // The code is stored even for an empty array, where it is 0; each position takes two
            // words.
            if (cfg[337] && cfg[338]) {
                cfg[GSRC_SAMPLE_POSITION_CODE] = SamplePositionCode(count);
                if (n16) std::memcpy(cfg + GSRC_SAMPLE_POSITIONS, a.items, n16 * 2 * 4);
            }
            break;
        case SETTING_ARRAY_SCISSORS:
            // The requested number in word 380 must be non-zero, and the smaller of it and the
            // items given wins: 12 requested with 3 rectangles gives 3, and 2 requested with 3
            // given gives 2. `count` is in rectangles of four words, not in words.
            if (cfg[377] && cfg[378] && cfg[379] && cfg[380] > 0) {
                const uint32_t n = std::min(cfg[380], n16);
                for (uint32_t i = 0; i < n; ++i)
                    std::memcpy(cfg + GSRC_SCISSOR_RECORDS + i * GSRC_SCISSOR_RECORD_WORDS +
                                    GSRC_SCISSOR_RECT_WORD,
                                a.items + i * 4, 4 * 4);
                cfg[380] = n;
            }
            break;
        case SETTING_ARRAY_CLIP_PLANES:
            if (cfg[733] && cfg[734] && cfg[735] && cfg[736] > 0) {
                const uint32_t n = std::min(cfg[736], n16);
                if (n) std::memcpy(cfg + GSRC_CLIP_PLANES, a.items, n * 4 * 4);
                cfg[736] = n;
            }
            break;
        case SETTING_ARRAY_CLIP_PLANE_ENABLES:
            if (cfg[801] && cfg[802]) {
                uint32_t mask = 0;
                // Only the lowest bit of each item counts: items 1, 0, 3 give 1 | 0 | 4 = 5.
                // Planes without an item stay disabled.
                for (uint32_t k = 0; k < 6 && k < count; ++k) mask |= (a.items[k] & 1) << k;
                cfg[GSRC_CLIP_PLANE_ENABLES] = mask;
            }
            break;
        case SETTING_ARRAY_VIEWPORTS:
            if (cfg[819] && cfg[820]) {
                // Unlike scissors and clip planes, viewports have no requested number to honour:
                // the count comes from the array alone, six words to a record.
                cfg[GSRC_VIEWPORT_COUNT] = n16;
                for (uint32_t i = 0; i < n16; ++i)
                    std::memcpy(cfg + GSRC_VIEWPORT_RECORDS + i * GSRC_VIEWPORT_RECORD_WORDS +
                                    GSRC_VIEWPORT_FLOATS_WORD,
                                a.items + i * 6, 6 * 4);
            }
            break;
        case SETTING_ARRAY_FORMAT_TABLE:
            if (cfg[1181] && cfg[1182]) {
                if (count == GSRC_FORMAT_TABLE_WORDS)
                    std::memcpy(cfg + GSRC_FORMAT_TABLE, a.items, GSRC_FORMAT_TABLE_WORDS * 4);
                else
                    cfg[1182] = 0;
            }
            break;
    }
}

}  // namespace

// Parameter words 14/15 and 20/21 are pairs of a present flag and a value, and an absent pair is
// recorded as 0. The chip type travels with its own present flag, so that a given 0 can be told
// from no setting at all.
void gsAdaptor::MakeOpenRecords(uint32_t adapterConfig[GS_ADAPTER_CONFIG_WORDS],
                                uint32_t debugConfig[GS_DEBUG_CONFIG_WORDS], const gsOpenParams& params,
                                const AdapterSettings& settings) {
    const uint32_t* p = params.words;
    adapterConfig[0] = p[1];
    adapterConfig[1] = p[14] ? p[15] : 0;
    adapterConfig[2] = p[20] ? p[21] : 0;
    adapterConfig[3] = p[3];
    debugConfig[0] = settings.dump.value;
    debugConfig[1] = settings.domain.value;
    debugConfig[2] = settings.chipType.value;
    debugConfig[3] = settings.chipType.present;
    debugConfig[4] = settings.debugWord.value;
}

// Zeroes the first 14 words of each scissor record and the first 6 of each viewport record, and
// leaves the rest of the configuration alone.
void gsAdaptor::ClearRuntimeConfig(gsRuntimeConfig* config) {
    for (uint32_t i = 0; i < GSRC_RECORDS; ++i) {
        std::memset(config->words + GSRC_SCISSOR_RECORDS + i * GSRC_SCISSOR_RECORD_WORDS, 0, 14 * 4);
        std::memset(config->words + GSRC_VIEWPORT_RECORDS + i * GSRC_VIEWPORT_RECORD_WORDS, 0, 6 * 4);
    }
}

void gsAdaptor::BuildRuntimeConfig(gsRuntimeConfig* config, const AdapterSettings& settings,
                                   const gsOpenParams& params) {
    uint32_t* cfg = config->words;
    // Absent settings are not written below, so this clearing is what makes them read 0, both for
    // users of the configuration and for the gates in PlaceArray.
    std::memset(cfg, 0, sizeof(config->words));
    for (uint32_t i = 0; i < GSRC_BASE_COUNT; ++i) cfg[GSRC_BASE_FIRST + i] = settings.base[i].value;
    cfg[13] = settings.firstOverride.present;
    if (cfg[13]) cfg[14] = settings.firstOverride.value;

    const AdapterOverrideSettings& o = settings.overrides;
    // The order of the descriptor table matters: an array's gates look at words already placed, so
    // a gate word that a later row fills still reads 0 and the array is skipped.
    for (const AdapterSettingDesc& d : adapterOverrideSettingDescs) {
        const uint32_t w = d.word;
        switch (d.kind) {
            case SETTING_PAIR: {
                const SettingPair& s = settingMember<const SettingPair>(o, d);
                cfg[w] = s.present;
                if (s.present) cfg[w + 1] = s.value;
                break;
            }
            case SETTING_TEXT: {
                const SettingText& s = settingMember<const SettingText>(o, d);
                cfg[w] = s.present;
                // Lent without ownership (capacity 0): the lookup works on its own copy.
                if (s.present)
                    gslParseValueName(*gslValueNameTables[d.arg], SmallString{s.text.text, s.text.length, 0},
                                      &cfg[w + 1]);
                break;
            }
            case SETTING_ARRAY: {
                const SettingArray& s = settingMember<const SettingArray>(o, d);
                cfg[w] = s.pair.present;
                // The pair has to be in place before PlaceArray, which may test both its words and
                // may reset the value word to 0.
                if (s.pair.present) cfg[w + 1] = s.pair.value;
                PlaceArray(cfg, w, static_cast<SettingArrayKind>(d.arg), s);
                break;
            }
        }
    }

    const uint32_t* p = params.words;
    // These come after the table walk, so a value from the open parameters or the debug word
    // replaces what the settings put in the same word. The flag decides, not the value: p[14] = 1
    // with p[15] = 0 writes 0.
    if (p[14]) cfg[GSRC_NO_GPU_SYNC] = p[15];
    if (p[16]) cfg[GSRC_PLAIN_TABLE_FILL] = p[17];
    if (settings.debugWord.present) cfg[GSRC_ITEM3_FIRST_VALUE] = settings.debugWord.value;
    if (p[24]) cfg[GSRC_CHIP20_CMDBUF_TUNE] = p[25];
}
