#include "gsl/value_names.h"

#include <cstring>

#include "gsl/value_names_gen.h"

namespace {

// Built on the first lookup from gslValueNameKeyText, freed at unload.
SmallString gKey;
uint32_t gKeyFlags;  // bit 0: gKey built

void FreeTable(gslValueNameTable* table) {
    for (uint32_t i = table->count; i-- > 0;) {
        SmallString& e = table->entries[i];
        if (e.capacity) e.Free();
        e = SmallString{};
    }
}

// Load-time build and unload-time release of the tables and the key.
struct ValueTableLifetime {
    ValueTableLifetime() { gslInitValueTables(); }
    ~ValueTableLifetime() {
        gslFreeValueTables();
        gKey.Free();
        gKeyFlags = 0;
    }
};
ValueTableLifetime gLifetime;

const SmallString& Key() {
    if (!(gKeyFlags & 1)) {
        gKeyFlags |= 1;
        gKey.Append(gslValueNameKeyText);
    }
    return gKey;
}

char Unshift(char c, char base, uint32_t k) {
    return static_cast<char>(base + (static_cast<uint32_t>(c - base) + 26 - k) % 26);
}

}  // namespace

void gslInitValueTables() {
    for (gslValueNameTable* table : gslValueNameTables) {
        FreeTable(table);
        for (uint32_t i = 0; i < table->count; ++i) table->entries[i].Append(table->stored[i]);
    }
}

void gslFreeValueTables() {
    for (uint32_t t = GSL_VALUE_TABLE_COUNT; t-- > 0;) FreeTable(gslValueNameTables[t]);
}

SmallString gslUnscrambleName(SmallString stored) {
    const SmallString& key = Key();
    const uint32_t keyLetters = key.length ? key.length - 1 : 0;
    SmallString result{};
    for (uint32_t i = 0; i + 1 < stored.length; ++i) {
        char c = stored.text[i];
        if (i < keyLetters) {
            const uint32_t k = static_cast<uint32_t>(key.text[i] - 'a') % 26;
            if (c >= 'A' && c <= 'Z')
                c = Unshift(c, 'A', k);
            else if (c >= 'a' && c <= 'z')
                c = Unshift(c, 'a', k);
        }
        result.AppendChar(c);
    }
    if (stored.capacity) stored.Free();
    return result;
}

void gslFindValueName(const gslValueNameTable& table, SmallString text, uint32_t* dest) {
    uint32_t found = 0;
    if (text.length) {
        for (uint32_t i = 0; i < table.count; ++i) {
            SmallString copy{};
            copy.Append(table.entries[i].text);
            SmallString plain = gslUnscrambleName(copy);
            const bool equal = plain.length == text.length && std::memcmp(plain.text, text.text, text.length) == 0;
            plain.Free();
            if (equal) {
                found = i;
                break;
            }
        }
    }
    *dest = found;
    if (text.capacity) text.Free();
}

void gslParseValueName(const gslValueNameTable& table, SmallString text, uint32_t* dest) {
    SmallString copy{};
    if (text.length) copy.Append(text.text);
    gslFindValueName(table, copy, dest);
    if (text.capacity) text.Free();
}
