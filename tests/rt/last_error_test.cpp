// Result texts, the detail buffer and the result protocol of the exported functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kiv/kiv.h"
#include "rt/last_error.h"

namespace {

// Checks the text a caller gets after a call, through the shared rtLastError. A call opens with
// rtCallBegin, which drops the earlier detail, may append and terminate a new one, and closes with
// rtCallEnd, which stores the result code. kivGetErrorString then returns the detail if there is
// one and otherwise a fixed text picked by the code. As the record is shared, the fixture frees
// the detail before and after a test.
class LastErrorTest : public ::testing::Test {
protected:
    void SetUp() override { rtDetailFree(&rtLastError); }
    void TearDown() override { rtDetailFree(&rtLastError); }
};

TEST_F(LastErrorTest, FixedTextsVerbatim) {
    // Indexed by result code, so the order of the texts matters.
    const char* const expected[] = {
        "No error",
        "Operational error",
        "Parameter passed in is invalid",
        "Function used properly but currently not supported",
        "Stateful operation requested has already been performed",
        "KIV function was called without KIV being initialized",
        "A handle parameter is invalid",
        "A name parameter is invalid",
        "An asynchronous operation is still pending",
        "The resource in question is still in use",
        "KIV generated a warning",
    };
    for (uint32_t code = 0; code < 11; ++code) {
        rtLastError.code = static_cast<int32_t>(code);
        EXPECT_STREQ(kivGetErrorString(), expected[code]) << code;
    }
    // 11 is the first code past the table and -1 lies below it; both fall back to the text of code
    // 0.
    for (int32_t other : {11, 100, -1}) {
        rtLastError.code = other;
        EXPECT_STREQ(kivGetErrorString(), "No error") << other;
    }
}

TEST_F(LastErrorTest, DetailIsPreferredUntilTheNextCallClearsIt) {
    rtCallBegin();
    rtDetailAppend(&rtLastError, "Invalid format for constant buffer ");
    rtDetailAppend(&rtLastError, "\"");
    rtDetailAppend(&rtLastError, "cb0");
    rtDetailAppend(&rtLastError, "\"");
    rtDetailTerminate(&rtLastError);
    rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    EXPECT_STREQ(kivGetErrorString(), "Invalid format for constant buffer \"cb0\"");
    EXPECT_STREQ(kivGetErrorString(), "Invalid format for constant buffer \"cb0\"") << "reading changes nothing";
    // The length counts the terminator: 40 characters and 1 give 41.
    EXPECT_EQ(rtLastError.length, std::strlen("Invalid format for constant buffer \"cb0\"") + 1);

    KIVuint a, b, c;
    // A successful call clears the detail too, whereas reading the text above did not.
    EXPECT_EQ(kivGetVersion(&a, &b, &c), KIV_RESULT_NO_ERROR);
    EXPECT_STREQ(kivGetErrorString(), "No error");
    EXPECT_NE(rtLastError.text, nullptr) << "the buffer stays allocated";
}

TEST_F(LastErrorTest, BufferGrowsToExactlyWhatAnAppendNeeds) {
    rtDetailAppend(&rtLastError, "abc");
    EXPECT_EQ(rtLastError.capacity, 5u);  // length + 3 + 2
    EXPECT_EQ(rtLastError.length, 3u);
    EXPECT_STREQ(rtLastError.text, "abc") << "readable before it is terminated";
    rtDetailAppend(&rtLastError, "d");
    EXPECT_EQ(rtLastError.capacity, 6u);  // 3 + 1 + 2
    rtDetailAppend(&rtLastError, "ef");
    // 4 + 2 + 2; the terminator that follows takes the length from 6 to 7 and still fits.
    EXPECT_EQ(rtLastError.capacity, 8u);
    rtDetailTerminate(&rtLastError);
    EXPECT_EQ(rtLastError.length, 7u);
    EXPECT_STREQ(rtLastError.text, "abcdef");
    // Appending null adds nothing, not even to the length.
    rtDetailAppend(&rtLastError, nullptr);
    EXPECT_EQ(rtLastError.length, 7u);
}

TEST_F(LastErrorTest, TerminateAloneAndRepeatedStaysInsideTheBuffer) {
    rtDetailTerminate(&rtLastError);
    EXPECT_EQ(rtLastError.capacity, 1u);
    EXPECT_EQ(rtLastError.length, 1u);
    // A terminated empty detail has length 1 and so still wins over the fixed text.
    EXPECT_STREQ(kivGetErrorString(), "");
    // Each terminate adds one to the length, from 1 to 5, so the capacity of 1 has to grow along
    // with it.
    for (int i = 0; i < 4; ++i) rtDetailTerminate(&rtLastError);
    EXPECT_EQ(rtLastError.length, 5u);
    EXPECT_LE(rtLastError.length, rtLastError.capacity);
}

TEST_F(LastErrorTest, GetVersionWritesOneTwoOneAndRefusesNullPointers) {
    KIVuint major = 0, minor = 0, patch = 0;
    EXPECT_EQ(kivGetVersion(&major, &minor, &patch), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(minor, 2u);
    EXPECT_EQ(patch, 1u);
    EXPECT_EQ(rtLastError.code, 0);

    // One null pointer is enough to stop all three writes, so the targets that are valid must
    // still hold 77.
    KIVuint x = 77, y = 77, z = 77;
    struct Case {
        KIVuint *a, *b, *c;
    } cases[] = {{nullptr, &y, &z}, {&x, nullptr, &z}, {&x, &y, nullptr}, {nullptr, nullptr, nullptr}};
    for (const Case& c : cases) {
        EXPECT_EQ(kivGetVersion(c.a, c.b, c.c), KIV_RESULT_BAD_PARAMETER);
        EXPECT_EQ(x, 77u);
        EXPECT_EQ(y, 77u);
        EXPECT_EQ(z, 77u);
        EXPECT_EQ(rtLastError.code, 2);
        EXPECT_STREQ(kivGetErrorString(), "Parameter passed in is invalid");
    }
}

}  // namespace
