// The command capture buffer: growth in the command buffer's granule, words kept in order across
// growth, a heap failure (or a size beyond 32 bits) that empties the buffer and sets `failed`, and the
// buffer fed by the hand-offs of a captured command buffer.
#include <gtest/gtest.h>

#include <vector>

#include "gsl/capture_buffer.h"
#include "gsl/heap_block.h"
#include "hwl/fake_gsl.h"

namespace {

HwlCaps CapsWithGranule(uint32_t bytes) {
    HwlCaps caps{};
    caps.cmdBuf[1] = bytes;
    return caps;
}

std::vector<uint32_t> Contents(const gslWordBuffer& b) { return {b.words, b.words + b.count}; }

TEST(CaptureBuffer, GrowsToTheGranule) {
    struct Case {
        uint32_t granuleBytes;
        std::vector<uint32_t> appends;
        uint32_t capacity;
    };
    const Case cases[] = {
        {16, {5}, 8},
        {4, {5}, 5},
        {16, {5, 3}, 8},     // fits: no growth
        {16, {5, 4}, 12},    // 9 words round up to 12
        {4, {5, 4, 1}, 10},
        {0, {3}, 3},         // an unfilled caps word: no rounding
    };
    for (const Case& c : cases) {
        const HwlCaps caps = CapsWithGranule(c.granuleBytes);
        gslWordBuffer b{};
        std::vector<uint32_t> expected;
        for (uint32_t n : c.appends) {
            std::vector<uint32_t> words;
            for (uint32_t i = 0; i < n; ++i) words.push_back(0xC0000000u + static_cast<uint32_t>(expected.size()) + i);
            ASSERT_TRUE(gslWordBufferAppend(caps, &b, words.data(), n));
            expected.insert(expected.end(), words.begin(), words.end());
        }
        EXPECT_EQ(c.capacity, b.capacity) << "granule " << c.granuleBytes;
        EXPECT_EQ(expected, Contents(b));
        EXPECT_EQ(0u, b.failed);
        gslWordBufferFree(&b);
    }
}

TEST(CaptureBuffer, AppendWithinCapacityKeepsTheStorage) {
    const HwlCaps caps = CapsWithGranule(16);
    gslWordBuffer b{};
    const uint32_t words[3] = {1, 2, 3};
    ASSERT_TRUE(gslWordBufferAppend(caps, &b, words, 3));
    uint32_t* storage = b.words;
    ASSERT_TRUE(gslWordBufferAppend(caps, &b, words, 1));
    ASSERT_TRUE(gslWordBufferAppend(caps, &b, words, 0));
    EXPECT_EQ(storage, b.words);
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 1}), Contents(b));
    gslWordBufferFree(&b);
}

TEST(CaptureBuffer, FailedGrowthEmptiesTheBufferAndIsRemembered) {
    const HwlCaps caps = CapsWithGranule(16);
    const uint32_t words[5] = {9, 8, 7, 6, 5};
    struct Case {
        const char* what;
        uint32_t n;
    };
    const Case cases[] = {
        {"size beyond 32 bits", 0x40000000},
        {"count + n wraps", 0xFFFFFFFE},  // would otherwise look like it fits the 8 words
    };
    for (const Case& c : cases) {
        gslWordBuffer b{};
        ASSERT_TRUE(gslWordBufferAppend(caps, &b, words, 5));
        EXPECT_FALSE(gslWordBufferAppend(caps, &b, words, c.n)) << c.what;
        EXPECT_EQ(nullptr, b.words) << c.what;
        EXPECT_EQ(0u, b.count);
        EXPECT_EQ(0u, b.capacity);
        EXPECT_EQ(1u, b.failed);

        // Capture goes on from empty; the failure stays recorded.
        ASSERT_TRUE(gslWordBufferAppend(caps, &b, words + 1, 2));
        EXPECT_EQ((std::vector<uint32_t>{8, 7}), Contents(b));
        EXPECT_EQ(1u, b.failed);
        gslWordBufferFree(&b);
    }
}

TEST(CaptureBuffer, FreeNeverHandsTheMarkerToTheHeap) {
    gslWordBuffer b{};
    b.words = static_cast<uint32_t*>(GSL_EMPTY_BLOCK);
    gslWordBufferFree(&b);
    EXPECT_EQ(nullptr, b.words);

    // Growing from the marker copies nothing from it and does not free it.
    b.words = static_cast<uint32_t*>(GSL_EMPTY_BLOCK);
    const uint32_t w = 42;
    ASSERT_TRUE(gslWordBufferAppend(CapsWithGranule(4), &b, &w, 1));
    EXPECT_EQ(42u, b.words[0]);
    gslWordBufferFree(&b);
}

// What the context's capture callback does: append the handed words to the render state's buffer.
struct Capture {
    HwlCaps caps;
    gslWordBuffer buffer;
};

void CaptureInto(void* arg, uint32_t* words, uint32_t n, HwlReloc*, uint32_t) {
    auto* c = static_cast<Capture*>(arg);
    gslWordBufferAppend(c->caps, &c->buffer, words, n);
}

TEST(CaptureBuffer, CollectsEveryHandOffOfACapturedStreamOnce) {
    FakeGsl g(BindForm::kY, 64, 8);
    Capture cap{CapsWithGranule(16), {}};
    hwlCmdBufBeginCapture(&g.context, CaptureInto, &cap);

    std::vector<uint32_t> expected(20);
    hwlFillPadding(expected.data(), 20);
    hwlCmdBufOpenGroup(g.buf);
    hwlFillPadding(g.buf->write, 20);
    g.buf->write += 20;
    hwlCmdBufCloseGroup(g.buf);  // past the limit: handed off, then submitted
    ASSERT_EQ(1u, g.submitted.size());

    const uint32_t reg[3] = {pm4Type3Header(PM4_SET_CONTEXT_REG, 2), 0x104, 5};
    hwlCmdBufOpenGroup(g.buf);
    for (uint32_t w : reg) *g.buf->write++ = w;
    hwlCmdBufCloseGroup(g.buf);
    hwlCmdBufEndCapture(&g.context);  // the rest; the new storage's preamble is not captured
    expected.insert(expected.end(), reg, reg + 3);

    EXPECT_EQ(expected, Contents(cap.buffer));
    EXPECT_EQ(24u, cap.buffer.capacity);
    EXPECT_EQ(0u, cap.buffer.failed);
    gslWordBufferFree(&cap.buffer);
}

}  // namespace
