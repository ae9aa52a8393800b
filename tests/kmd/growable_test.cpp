// PtrVector and SmallString: contents and their capacity growth.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kmd/growable.h"

namespace {

// Drives PtrVector and SmallString through their public calls and checks contents, count or
// length, and capacity after each step. Both hold a buffer that grows on demand and is released by
// an explicit Free, so each test ends by calling it. The pointers made here from small integers
// are only stored and compared, never dereferenced.
void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST(PtrVector, CapacityGrowsByOneThenDoublesThenBy512) {
    PtrVector v{};
    std::vector<uint32_t> seen{v.capacity};
    // 1100 pushes are enough to pass 1024 and show the last step: push 1025 takes the capacity to
    // 1536.
    for (uintptr_t i = 1; i <= 1100; ++i) {
        ASSERT_TRUE(v.Push(P(i)));
        if (v.capacity != seen.back()) seen.push_back(v.capacity);
    }
    std::vector<uint32_t> expected;
    for (uint32_t c = 0; c <= 16; ++c) expected.push_back(c);
    for (uint32_t c : {32u, 64u, 128u, 256u, 512u, 1024u, 1536u}) expected.push_back(c);
    EXPECT_EQ(seen, expected);
    for (uint32_t i = 0; i < v.count; ++i) ASSERT_EQ(v.items[i], P(i + 1));
    v.Free();
    EXPECT_EQ(v.items, nullptr);
    EXPECT_EQ(v.capacity, 0u);
}

// Pushes 1 to 5, then: Erase(0) leaves 2 3 4 5, Remove(4) leaves 2 3 5, Push(3) gives 2 3 5 3, and
// Remove(3) leaves 2 5 3.
TEST(PtrVector, EraseAndRemoveKeepOrderAndCapacity) {
    PtrVector v{};
    for (uintptr_t i = 1; i <= 5; ++i) v.Push(P(i));
    const uint32_t cap = v.capacity;
    EXPECT_TRUE(v.Erase(0));
    // Four entries remain, so index 4 equals the count and is refused.
    EXPECT_FALSE(v.Erase(4));
    v.Remove(P(4));
    v.Remove(P(99));  // absent: ignored
    v.Push(P(3));
    v.Remove(P(3));   // only the first equal entry goes
    ASSERT_EQ(v.count, 3u);
    EXPECT_EQ(v.items[0], P(2));
    EXPECT_EQ(v.items[1], P(5));
    EXPECT_EQ(v.items[2], P(3));
    EXPECT_EQ(v.capacity, cap);
    EXPECT_TRUE(v.Reserve(3));  // already large enough: nothing happens
    EXPECT_EQ(v.capacity, cap);
    // Reserve gives exactly what is asked, 40, not the 64 that stepwise growth would reach, and
    // keeps the entries.
    EXPECT_TRUE(v.Reserve(40));
    EXPECT_EQ(v.capacity, 40u);
    EXPECT_EQ(v.items[0], P(2));
    v.Free();
}

TEST(SmallString, AppendSizesExactlyAndAppendCharGrowsByTheRule) {
    SmallString s{};
    ASSERT_TRUE(s.Append("abc"));
    EXPECT_STREQ(s.text, "abc");
    // The length includes the terminating NUL, so "abc" counts as 4.
    EXPECT_EQ(s.length, 4u);
    EXPECT_EQ(s.capacity, 4u);
    ASSERT_TRUE(s.AppendChar('d'));
    EXPECT_STREQ(s.text, "abcd");
    EXPECT_EQ(s.length, 5u);
    EXPECT_EQ(s.capacity, 5u);
    ASSERT_TRUE(s.Append("ef"));
    EXPECT_STREQ(s.text, "abcdef");
    EXPECT_EQ(s.length, 7u);
    EXPECT_EQ(s.capacity, 7u);
    ASSERT_TRUE(s.Append(""));  // same length: the buffer stays
    EXPECT_EQ(s.capacity, 7u);
    ASSERT_TRUE(s.Append(nullptr));
    // Null text and a NUL character both succeed and change nothing.
    ASSERT_TRUE(s.AppendChar('\0'));
    EXPECT_STREQ(s.text, "abcdef");
    EXPECT_EQ(s.length, 7u);
    s.Free();
    EXPECT_EQ(s.length, 0u);
}

TEST(SmallString, CharactersIntoAnEmptyStringFollowTheSharedRule) {
    SmallString s{};
    std::vector<uint32_t> caps;
    std::string expect;
    for (int i = 0; i < 40; ++i) {
        char c = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(s.AppendChar(c));
        expect += c;
        if (caps.empty() || caps.back() != s.capacity) caps.push_back(s.capacity);
    }
    EXPECT_EQ(std::string(s.text), expect);
    EXPECT_EQ(s.length, 41u);
    // 1 char + NUL needs 2 (0 -> 1 -> 2), then +1 per char up to 16, doubling from there.
    std::vector<uint32_t> expected;
    for (uint32_t c = 2; c <= 16; ++c) expected.push_back(c);
    // The 16th character needs 17 bytes and moves 16 to 32; the 32nd needs 33 and moves 32 to 64.
    expected.push_back(32);
    expected.push_back(64);
    EXPECT_EQ(caps, expected);
    s.Free();

    SmallString e{};
    // With no buffer yet, appending an empty string still allocates one for the NUL, so the text
    // can be read.
    ASSERT_TRUE(e.Append(""));
    EXPECT_EQ(e.length, 1u);
    EXPECT_STREQ(e.text, "");
    e.Free();
}

}  // namespace
