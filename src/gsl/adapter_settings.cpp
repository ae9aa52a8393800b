/*
 * Copies open parameters and adapter settings between records and frees the heap memory a settings
 * record owns. Header fields are copied by name, while the overrides are walked through
 * adapterOverrideSettingDescs, where a descriptor's kind tells whether the member is a plain pair,
 * an owned text or an owned array. ClearOverrides serves both the destructor and CopyFrom, which
 * must empty the destination before Append and CopyArray fill it.
 */
#include "gsl/adapter_settings.h"

#include <cstdlib>
#include <cstring>

namespace {

void FreeText(SettingText& t) {
    if (t.text.capacity) t.text.Free();
    t.text = SmallString{};
}

// A capacity of 0 marks an array that owns no heap block, so its pointer is dropped without being
// freed.
void FreeArray(SettingArray& a) {
    if (a.capacity) std::free(a.items);
    a.items = nullptr;
    a.count = a.capacity = 0;
}

// Frees the owned texts and arrays and zeroes every override member.
void ClearOverrides(AdapterOverrideSettings& o) {
    for (const AdapterSettingDesc& d : adapterOverrideSettingDescs) {
        if (d.kind == SETTING_TEXT) FreeText(settingMember<SettingText>(o, d));
        if (d.kind == SETTING_ARRAY) FreeArray(settingMember<SettingArray>(o, d));
    }
    // Must follow the loop: zeroing first would lose the pointers still to be freed.
    std::memset(static_cast<void*>(&o), 0, sizeof(o));
}

// Expects dst to be empty already, since old items would be overwritten, not freed. The pair is
// copied first, so it arrives even when the array is empty or the copy fails.
bool CopyArray(SettingArray& dst, const SettingArray& src, uint32_t itemWords) {
    dst.pair = src.pair;
    if (src.count == 0 || !src.items) return true;
    // Keeps the byte count within 32 bits: with itemWords 2, 536870911 items need 4294967288 bytes
    // and pass, while one more is refused.
    if (src.count > UINT32_MAX / 4 / itemWords) return false;
    auto* items = static_cast<uint32_t*>(std::malloc(src.count * itemWords * 4));
    if (!items) return false;
    std::memcpy(items, src.items, src.count * itemWords * 4);
    dst.items = items;
    dst.count = dst.capacity = src.count;
    return true;
}

// Leaves dst.present alone: over a default of {1, 0}, a source of {1, 5} gives {1, 5} and a source
// of {0, 5} gives {1, 0}.
void TakeValue(SettingPair& dst, const SettingPair& src) {
    if (src.present == 1) dst.value = src.value;
}

}  // namespace

AdapterSettings::AdapterSettings() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

AdapterSettings::~AdapterSettings() { ClearOverrides(overrides); }

bool AdapterSettings::CopyFrom(gsOpenParams* dstParams, AdapterSettings* dst, const gsOpenParams* srcParams,
                               const AdapterSettings* src) {
    // A record copied onto itself keeps what it holds (the defaults would otherwise wipe the source).
    if (srcParams && dstParams && srcParams != dstParams) {
        uint32_t* d = dstParams->words;
        const uint32_t* s = srcParams->words;
        for (uint32_t p = 0; p < 26; p += 2) {
            if (p == 18) continue;  // pair (18, 19) keeps what the destination holds
            d[p] = 1;
            d[p + 1] = 0;
            if (p != 4 && s[p] == 1) d[p + 1] = s[p + 1];  // pair (4, 5) is never taken from the source
        }
    }
    if (!src || !dst || src == dst) return true;

    ClearOverrides(dst->overrides);
    dst->pair1 = {1, 0};
    dst->pair2 = {1, 0};
    dst->submitOption = {1, 0};
    dst->waitAfterFlush = {1, 0};
    dst->dump = {1, 0};
    // Unlike the pairs above, this one defaults to absent, so a present source is later copied
    // whole, presence word included.
    dst->domain = {0, 0};
    TakeValue(dst->pair1, src->pair1);
    TakeValue(dst->pair2, src->pair2);
    TakeValue(dst->submitOption, src->submitOption);
    TakeValue(dst->waitAfterFlush, src->waitAfterFlush);
    TakeValue(dst->pair3, src->pair3);
    TakeValue(dst->dump, src->dump);
    if (src->domain.present == 1) dst->domain = src->domain;
    std::memcpy(dst->text, src->text, sizeof(dst->text));
    dst->text[sizeof(dst->text) - 1] = '\0';  // a source without its NUL must not make ours unterminated
    std::memcpy(dst->base, src->base, sizeof(dst->base));
    dst->debugWord = src->debugWord;
    dst->chipType = src->chipType;
    dst->firstOverride = src->firstOverride;

    // One failed copy does not end the walk; the remaining overrides are still copied.
    bool ok = true;
    for (const AdapterSettingDesc& d : adapterOverrideSettingDescs) {
        switch (d.kind) {
            case SETTING_PAIR:
                settingMember<SettingPair>(dst->overrides, d) =
                    settingMember<const SettingPair>(src->overrides, d);
                break;
            case SETTING_TEXT: {
                const SettingText& s = settingMember<const SettingText>(src->overrides, d);
                SettingText& t = settingMember<SettingText>(dst->overrides, d);
                t.present = s.present;
                if (s.text.length && !t.text.Append(s.text.text)) ok = false;
                break;
            }
            case SETTING_ARRAY:
                if (!CopyArray(settingMember<SettingArray>(dst->overrides, d),
                               settingMember<const SettingArray>(src->overrides, d),
                               settingArrayItemWords(static_cast<SettingArrayKind>(d.arg))))
                    ok = false;
                break;
        }
    }
    return ok;
}
