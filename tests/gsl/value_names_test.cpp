// Value-name tables: every stored name unscrambles to a plain name that looks up to its own index, the
// scrambler's rules, and the lookups' exact matching with 0 for the first name and for no match.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "gsl/value_names.h"
#include "gsl/value_names_gen.h"

namespace {

// A SmallString the callee may own (the lookups free what they are given).
SmallString Owned(const char* text) {
    SmallString s{};
    s.Append(text);
    return s;
}

std::string Plain(const gslValueNameTable& table, uint32_t i) {
    SmallString plain = gslUnscrambleName(Owned(table.entries[i].text));
    std::string out = plain.text ? plain.text : "";
    plain.Free();
    return out;
}

uint32_t Find(const gslValueNameTable& table, const char* text) {
    uint32_t dest = 0xDEAD;
    gslFindValueName(table, Owned(text), &dest);
    return dest;
}

// The storage form: each letter shifted forward by its key letter within its case.
std::string Scramble(const std::string& plain) {
    std::string out = plain;
    for (size_t i = 0; i < out.size(); ++i) {
        const int k = gslValueNameKeyText[i] - 'a';
        char& c = out[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + k) % 26);
        if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + k) % 26);
    }
    return out;
}

TEST(ValueNames, TablesHaveTheirFixedCountsInLookupOrder) {
    constexpr uint32_t kCounts[GSL_VALUE_TABLE_COUNT] = {88, 8, 2, 8,  2, 2, 3, 19, 8, 8, 15, 4, 2, 2, 2,
                                                         4,  17, 3, 4, 2, 2, 8, 3, 5, 11, 3, 8, 7, 6};
    for (uint32_t t = 0; t < GSL_VALUE_TABLE_COUNT; ++t) EXPECT_EQ(gslValueNameTables[t]->count, kCounts[t]) << t;
    EXPECT_EQ(gslValueNameTables[GSL_NAMES_STENCIL_OP], &gslStencilOpNames);
    EXPECT_EQ(std::strlen(gslValueNameKeyText), 191u);
    EXPECT_TRUE(std::regex_match(gslValueNameKeyText, std::regex("[a-z]+")));
}

TEST(ValueNames, EveryNameRoundTripsAndFindsItsOwnIndex) {
    const std::regex plainForm("[A-Z0-9_]{1,191}");
    for (uint32_t t = 0; t < GSL_VALUE_TABLE_COUNT; ++t) {
        const gslValueNameTable& table = *gslValueNameTables[t];
        std::set<std::string> seen;
        for (uint32_t i = 0; i < table.count; ++i) {
            const std::string plain = Plain(table, i);
            SCOPED_TRACE("table " + std::to_string(t) + " entry " + std::to_string(i) + " " + plain);
            EXPECT_TRUE(std::regex_match(plain, plainForm));
            EXPECT_NE(plain, table.stored[i]) << "stored in clear";
            EXPECT_EQ(Scramble(plain), table.stored[i]);
            EXPECT_TRUE(seen.insert(plain).second) << "names of a table are distinct";
            EXPECT_EQ(Find(table, plain.c_str()), i);
        }
    }
}

TEST(ValueNames, IndexesAreTheConfiguredValues) {
    // The values the setters receive: compare functions and stencil operations 0-7, logic operations
    // 0-16 (0 the default), polygon modes 0 point, 1 line, 2 fill.
    EXPECT_EQ(Plain(gslCompareFuncNames, 0), "NEVER");
    EXPECT_EQ(Plain(gslCompareFuncNames, 7), "ALWAYS");
    EXPECT_EQ(Plain(gslSwitchNames, 1), "ON");
    EXPECT_EQ(Plain(gslLogicOpNames, 16), "SET");
    EXPECT_EQ(Plain(gslPolygonModeNames, 2), "FILL");
    EXPECT_EQ(Plain(gslStencilOpNames, 2), "REPLACE");
    EXPECT_EQ(Plain(gslSurfaceFormatNames, 87), "SURFACE_FORMAT_87");
}

TEST(ValueNames, LookupWritesZeroForTheFirstNameAndForNoMatchAndMatchesExactly) {
    struct Case {
        const char* text;
        uint32_t index;
    } cases[] = {
        {"NEVER", 0}, {"LESS", 1}, {"ALWAYS", 7}, {"always", 0}, {"Always", 0},
        {"ALWAY", 0}, {"ALWAYSX", 0}, {"NOT_A_NAME", 0}, {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Find(gslCompareFuncNames, c.text), c.index) << c.text;

    uint32_t dest = 0xDEAD;
    gslFindValueName(gslCompareFuncNames, SmallString{}, &dest);  // no text at all
    EXPECT_EQ(dest, 0u);
    dest = 0xDEAD;
    gslParseValueName(gslBlendFactorNames, Owned("ONE_MINUS_CONSTANT_ALPHA"), &dest);
    EXPECT_EQ(dest, 14u);
    // A lent text (capacity 0) is copied, not freed.
    char lent[] = "GEQUAL";
    gslParseValueName(gslCompareFuncNames, SmallString{lent, sizeof(lent), 0}, &dest);
    EXPECT_EQ(dest, 6u);
    EXPECT_STREQ(lent, "GEQUAL");
}

TEST(ValueNames, ScramblerShiftsLettersBackByTheirKeyLetterAndKeepsEverythingElse) {
    ASSERT_EQ(gslValueNameKeyText[0], 'a');  // index 0: unchanged
    ASSERT_EQ(gslValueNameKeyText[1], 'b');  // index 1: A -> Z, a -> z
    const char k2 = gslValueNameKeyText[2];
    struct Case {
        std::string stored, plain;
    } cases[] = {
        {"AA", "AZ"},
        {"aa", "az"},
        {"Bb", "Ba"},
        {"_9", "_9"},
        {std::string("X_") + static_cast<char>('A' + (k2 - 'a')), "X_A"},
        {std::string("ab") + static_cast<char>('a' + (k2 - 'a')), "aaa"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SmallString plain = gslUnscrambleName(Owned(c.stored.c_str()));
        EXPECT_EQ(plain.text ? std::string(plain.text) : std::string(), c.plain) << c.stored;
        plain.Free();
    }
}

TEST(ValueNames, TablesCanBeFreedAndBuiltAgain) {
    gslFreeValueTables();
    EXPECT_EQ(gslCompareFuncNames.entries[7].text, nullptr);
    EXPECT_EQ(Find(gslCompareFuncNames, "ALWAYS"), 0u);
    gslInitValueTables();
    EXPECT_EQ(Find(gslCompareFuncNames, "ALWAYS"), 7u);
}

}  // namespace
