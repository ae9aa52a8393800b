// Value-name tables of the text settings: each turns a configured name into the small integer that the
// runtime configuration carries (the name's position in its table). Names are kept scrambled in the
// binary and unscrambled entry by entry at every lookup; lookups run only while an adaptor opens, a
// handful of times, so nothing is cached. Tables are built before the library's entry point runs and
// freed at unload; they are constant in between.
#pragma once

#include <cstdint>

#include "kmd/growable.h"

struct gslValueNameTable {
    const char* const* stored;  // scrambled names, NUL-terminated, in table order
    uint32_t count;
    SmallString* entries;       // built from `stored` at load; an entry left empty by a failed build never matches
};

// The 191 lower-case letters that scramble the names (generated with the tables).
extern const char gslValueNameKeyText[];

// Returns the plain form of a stored name. Takes ownership of `stored`: its text is freed when its
// capacity is non-zero. Letters are shifted back by the key letter of their position within their case;
// every other byte, and any position beyond the key, passes unchanged.
SmallString gslUnscrambleName(SmallString stored);

// Writes the index of the first entry whose plain name equals `text` exactly (case-sensitive), else 0.
// An empty text matches nothing. Takes ownership of `text` as gslUnscrambleName does.
void gslFindValueName(const gslValueNameTable& table, SmallString text, uint32_t* dest);

// gslFindValueName on a fresh copy of `text` (nothing copied when its length is 0); takes ownership of
// `text`. A copy that cannot be allocated matches nothing.
void gslParseValueName(const gslValueNameTable& table, SmallString text, uint32_t* dest);

// Builds every table from its stored names (run by a static initialiser at load; exposed for tests that
// rebuild after gslFreeValueTables) and frees them again.
void gslInitValueTables();
void gslFreeValueTables();
