// Compiler options: default bytes, client-flag presets, the target's allowed-option mask and the
// retry state's rules.
#include <gtest/gtest.h>

#include <cstring>

#include "sc/compiler_test_client.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"

namespace {

// Checks how a compiler turns defaults and client flags into option bits, when an option takes
// effect, and how a failed attempt picks the next one. The fixture creates a real compiler through
// the test client, and the tests drive its option methods directly, without compiling a shader.
// Raw bits are read with OptionBit, while IsOptionOn also asks the current target. The retry tests
// build on this: Init derives the starting modes from the options, so defaults must be in place
// first, and Update then changes those modes after an error code.
class CompilerOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle = client.Create(71, 40);
        // A fatal failure here leaves SetUp before handle is dereferenced, and GoogleTest then
        // skips the test body.
        ASSERT_NE(handle, nullptr);
        compiler = handle->compiler;
    }
    void TearDown() override { scDestroyCompiler(handle); }

    // Collects the flags into a 64-bit mask, so the order in the list is lost. Defaults are
    // restored first because the flags edit the current option set; options that SetDefaultOptions
    // leaves alone still carry over from an earlier call.
    void ApplyFlags(std::initializer_list<uint32_t> flags) {
        uint32_t bits[2] = {};
        for (uint32_t f : flags) scSetFlag(bits, f, 1);
        compiler->SetDefaultOptions();
        compiler->ApplyClientFlags(bits);
    }

    TestCompilerClient client;
    CompilerHandle* handle = nullptr;
    Compiler* compiler = nullptr;
};

TEST_F(CompilerOptionsTest, DefaultOptionBytes) {
    // Option n is bit n % 8 of byte n / 8. For example, byte 7 is 0x5E, so option 59 (bit 3) is on
    // and option 56 (bit 0) is off. The comparison includes the options the defaults do not touch,
    // so it has to run before they are set below.
    const uint8_t expected[18] = {0xEA, 0xBB, 0x5D, 0xBF, 0xFF, 0xFF, 0x63, 0x5E, 0xF9,
                                  0xEB, 0xD6, 0x1F, 0x40, 0xDC, 0xFF, 0xFF, 0x01, 0x00};
    compiler->SetDefaultOptions();
    EXPECT_EQ(std::memcmp(compiler->Options().bits, expected, sizeof expected), 0);
    EXPECT_EQ(compiler->Mode(), 1);
    EXPECT_EQ(compiler->Limit(SC_LIMIT_RETRY), 32u);
    EXPECT_EQ(compiler->Limit(13), 32u);
    EXPECT_EQ(compiler->Limit(31), 4u);
    EXPECT_EQ(compiler->Limit(34), 4u);
    EXPECT_EQ(compiler->Limit(0), 0x7fffffffu);

    // Option 56 and options 139 to 143 keep what they held; 136 to 138 are cleared.
    for (uint32_t n : {56u, 136u, 137u, 138u, 139u, 143u}) compiler->SetOption(n);
    compiler->SetDefaultOptions();
    EXPECT_TRUE(compiler->OptionBit(56));
    EXPECT_TRUE(compiler->OptionBit(139));
    EXPECT_TRUE(compiler->OptionBit(143));
    EXPECT_FALSE(compiler->OptionBit(136));
    EXPECT_FALSE(compiler->OptionBit(138));
}

TEST_F(CompilerOptionsTest, RuntimeClientFlags) {
    ApplyFlags({21, 23, 24, 46, 54});
    uint8_t expected[18];
    std::memcpy(expected, SC_DEFAULT_OPTION_BYTES, sizeof expected);
    auto clear = [&](uint32_t n) { expected[n / 8] = static_cast<uint8_t>(expected[n / 8] & ~(1u << (n % 8))); };
    auto set = [&](uint32_t n) { expected[n / 8] = static_cast<uint8_t>(expected[n / 8] | (1u << (n % 8))); };
    // Five bits differ from the defaults: byte 3 goes from 0xBF to 0xBB, byte 5 from 0xFF to 0x7F,
    // byte 6 from 0x63 to 0x23, byte 16 from 0x01 to 0x09 and byte 17 from 0x00 to 0x04.
    clear(26), clear(47), clear(54), set(131), set(138);
    EXPECT_EQ(std::memcmp(compiler->Options().bits, expected, sizeof expected), 0);
    EXPECT_FALSE(compiler->OptionBit(21)) << "flag 21 has no effect";
    // 131 and 138 are on in the set, and the unified target allows them.
    EXPECT_TRUE(compiler->IsOptionOn(131));
    EXPECT_TRUE(compiler->IsOptionOn(138));
    EXPECT_FALSE(compiler->IsOptionOn(26));
}

TEST_F(CompilerOptionsTest, FlagsApplyInIncreasingOrder) {
    ApplyFlags({19, 16});
    EXPECT_TRUE(compiler->OptionBit(89));
    EXPECT_TRUE(compiler->OptionBit(31));
    EXPECT_EQ(compiler->Mode(), 2);
    ApplyFlags({25});
    for (uint32_t n : {11u, 25u, 35u, 36u, 68u, 70u, 78u, 47u, 85u}) EXPECT_FALSE(compiler->OptionBit(n)) << n;
    ApplyFlags({43, 5, 44, 48});
    // All four options checked here differ from their defaults: 5 starts on, while 96, 129 and 133
    // start off.
    EXPECT_FALSE(compiler->OptionBit(5));
    EXPECT_TRUE(compiler->OptionBit(96));
    EXPECT_TRUE(compiler->OptionBit(129));
    EXPECT_TRUE(compiler->OptionBit(133));
}

TEST_F(CompilerOptionsTest, OptionCountsOnlyWhenTheTargetAllowsIt) {
    compiler->SetDefaultOptions();
    // Option 59 is set by default; the unified unit does not allow it.
    EXPECT_TRUE(compiler->OptionBit(59));
    EXPECT_FALSE(compiler->IsOptionOn(59));
    EXPECT_TRUE(compiler->IsOptionOn(33));
    // From here only the target's mask changes. The option bytes stay as they were, so the new
    // answers come from the mask alone.
    compiler->CurrentTarget()->DisallowOption(33);
    EXPECT_FALSE(compiler->IsOptionOn(33));
    compiler->CurrentTarget()->AllowOption(59);
    EXPECT_TRUE(compiler->IsOptionOn(59));
}

class RetryStateTest : public CompilerOptionsTest {
protected:
    // Restarts the compiler's own retry state, so a second call in one test resets the object the
    // first reference names. Init comes last because it reads the options and acts only while no
    // attempt has been counted.
    RetryState& Fresh() {
        compiler->SetDefaultOptions();
        RetryState& r = compiler->Retry();
        r.Reset(compiler);
        r.Init();
        return r;
    }
};

TEST_F(RetryStateTest, InitReadsOptionsAndTheBudget) {
    RetryState& r = Fresh();
    EXPECT_EQ(r.a, 0);  // option 50 off by default
    EXPECT_EQ(r.c, 1);  // option 5 on
    EXPECT_EQ(r.d, 1);
    EXPECT_EQ(r.f, 1);  // option 52 off
    EXPECT_EQ(r.g, 1);  // option 106 on and allowed
    EXPECT_EQ(r.budget, 2048);
    r.a = 7;
    r.attemptCount = 1;
    r.Init();
    EXPECT_EQ(r.a, 7) << "Init runs on the first attempt only";
}

TEST_F(RetryStateTest, RegisterAllocationFailureRetriesThroughTheModes) {
    RetryState& r = Fresh();
    // Init leaves F at 1. Clearing it adds a fourth step to the sequence A, C, E, F, so the fifth
    // failure is the first with no retry.
    r.f = 0;
    r.Update(SC_ERR_REGISTER_ALLOCATION);
    EXPECT_EQ(r.retryFlag, 1);
    EXPECT_EQ(r.a, 1);
    EXPECT_EQ(r.attemptCount, 1);
    r.Update(SC_ERR_REGISTER_ALLOCATION);
    EXPECT_EQ(r.c, 0) << "then C is cleared";
    r.Update(SC_ERR_REGISTER_ALLOCATION);
    EXPECT_EQ(r.e, 1) << "then E, because the unified unit has flag 0x8000";
    r.Update(SC_ERR_REGISTER_ALLOCATION);
    EXPECT_EQ(r.f, 1);
    EXPECT_EQ(r.attemptCount, 4);
    r.Update(SC_ERR_REGISTER_ALLOCATION);
    EXPECT_EQ(r.retryFlag, 0) << "nothing left to try";

    // Without flag 0x8000 the second failure with H 0 and C 0 ends the compile.
    RetryState& s = Fresh();
    // Nothing restores this flag, so checks that need the E step must come before it.
    compiler->CurrentTarget()->flags &= ~TGF_RETRY_MODES;
    s.c = 0;
    s.Update(SC_ERR_REGISTER_ALLOCATION);
    EXPECT_EQ(s.retryFlag, 1);
    s.Update(SC_ERR_REGISTER_ALLOCATION);
    EXPECT_EQ(s.retryFlag, 0);
}

TEST_F(RetryStateTest, OtherCodes) {
    RetryState& r = Fresh();
    r.h = 5;
    r.Update(SC_ERR_EMIT_LIMITS);
    EXPECT_EQ(r.retryFlag, 1);
    // The budget falls from 2048 to 4, one less than the 5 put in h.
    EXPECT_EQ(r.budget, 4);
    EXPECT_EQ(r.h, 0) << "counters restart after a retry";

    r.Update(SC_ERR_NO_LITERAL_REGISTER);
    EXPECT_EQ(r.retryFlag, 1);
    EXPECT_EQ(r.d, 0);
    // The first failure cleared D and left it cleared, which is why the same code now ends the
    // compile.
    r.Update(SC_ERR_NO_LITERAL_REGISTER);
    EXPECT_EQ(r.retryFlag, 0);

    r.Update(SC_ERR_NONE);
    EXPECT_EQ(r.retryFlag, 0) << "a compile with J 0 is final";
    r.j = 1;
    r.a = 0;
    r.Update(SC_ERR_NONE);
    EXPECT_EQ(r.retryFlag, 1) << "J > 0 with A 0 compiles again with A set";
    EXPECT_EQ(r.a, 1);

    r.Update(SC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(r.retryFlag, 0);
    r.attemptCount = 32;
    // With A at 0 this failure would normally retry by setting A, so only the attempt count of 32
    // can refuse it.
    r.a = 0;
    r.Update(SC_ERR_REGISTER_ALLOCATION);
    EXPECT_EQ(r.retryFlag, 0) << "the retry limit";
}

}  // namespace
