// Member kinds of the adapter settings record, and the descriptor by which the record's override
// members are walked (a generated list, in configuration-word order).
#pragma once

#include <cstdint>

#include "kmd/growable.h"

// {present, value}; in effect when present is non-zero. Values are integers or floats, copied bit for bit.
struct SettingPair {
    uint32_t present;
    uint32_t value;
};

// A setting whose value is a name, looked up in its value-name table when the configuration is built.
struct SettingText {
    uint32_t present;
    SmallString text;  // owned; freed when its capacity is non-zero (capacity 0: borrowed or empty)
};

// A pair followed by a growable array of items of the kind's size in words. The items are owned and
// freed when the capacity is non-zero; a caller may lend a source array with capacity 0.
struct SettingArray {
    SettingPair pair;
    uint32_t* items;
    uint32_t count;     // in items
    uint32_t capacity;  // in items
};

enum SettingKind : uint8_t { SETTING_PAIR, SETTING_TEXT, SETTING_ARRAY };

enum SettingArrayKind : uint8_t {
    SETTING_ARRAY_SURFACE_LAYOUT,      // exactly 10 words of a forced surface layout
    SETTING_ARRAY_SAMPLE_POSITIONS,    // (x, y) float pairs
    SETTING_ARRAY_SCISSORS,            // 4-word rectangles; the pair's value is the count to use
    SETTING_ARRAY_CLIP_PLANES,         // 4 floats each; the pair's value is the count to use
    SETTING_ARRAY_CLIP_PLANE_ENABLES,  // six words, bit 0 of each is one enable
    SETTING_ARRAY_VIEWPORTS,           // 6 floats each
    SETTING_ARRAY_FORMAT_TABLE,        // exactly 88 words, one per surface format
};

// Words per item of each array kind.
constexpr uint32_t settingArrayItemWords(SettingArrayKind kind) {
    switch (kind) {
        case SETTING_ARRAY_SAMPLE_POSITIONS: return 2;
        case SETTING_ARRAY_SCISSORS:
        case SETTING_ARRAY_CLIP_PLANES: return 4;
        case SETTING_ARRAY_VIEWPORTS: return 6;
        default: return 1;
    }
}

struct AdapterSettingDesc {
    uint16_t word;    // configuration word of the present word; the value word is word + 1
    uint8_t kind;     // SettingKind
    uint8_t arg;      // SETTING_TEXT: gslValueTableId; SETTING_ARRAY: SettingArrayKind
    uint16_t offset;  // byte offset of the member in AdapterOverrideSettings
};
