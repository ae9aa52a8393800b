// IL streams that reached faults through the client interface, fed the way the compiler-client fuzz
// target feeds them (tests/fuzz/compiler_client.cpp): a target kind byte, client flags, length
// limits, two settings words, then the IL. Each must end its compile with a result code and give
// back every block it took.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sc/compiler_test_client.h"

namespace {

constexpr size_t kHeader = 1 + 7 + 4 + 8;

// The fuzz target's layout with the kind byte replaced; the results of its two compiles.
std::vector<int32_t> CompileLayout(std::vector<uint8_t> bytes, int32_t kind) {
    TestCompilerClient client;
    CompilerCreateInfo info = client.Info(-1, 0);
    info.explicitTargetKind = kind;
    info.vertexLengthLimit = bytes[8] | (bytes[9] << 8);
    info.pixelLengthLimit = bytes[10] | (bytes[11] << 8);
    CompilerCreateOut out{};
    CompilerHandle* handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
    EXPECT_NE(handle, nullptr);
    if (!handle) return {};
    std::vector<uint32_t> settings(1024, 0);
    std::memcpy(settings.data(), bytes.data() + 12, 8);
    std::vector<uint32_t> il((bytes.size() - kHeader) / 4);
    std::memcpy(il.data(), bytes.data() + kHeader, il.size() * 4);
    std::vector<int32_t> results;
    for (int round = 0; round < 2; ++round) {
        CompileRequest request{};
        for (uint32_t n = 0; n < 55; ++n)
            if (bytes[1 + n / 8] & (1u << (n % 8))) scSetFlag(request.clientFlags, n, 1);
        request.settings = settings.data();
        request.ilProgram = il.data();
        request.ilSize = static_cast<uint32_t>(il.size() * 4);
        TestResultRecord record{};
        record.size = SC_RECORD_SIZE_VERTEX;
        results.push_back(scCompile(handle, &request, &record));
    }
    EXPECT_EQ(scDestroyCompiler(handle), 0);
    EXPECT_TRUE(client.live.empty()) << "kind " << kind;
    return results;
}

// dclv t34:0; mov c1[addr=0x223000], r2; end — a write through the output index with no indexed
// output range declared: there is no output register it could name.
const std::vector<uint8_t> kOutputIndexWithoutRange = {
    0x09, 0x00, 0x00, 0xa0, 0xe3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1a, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x22, 0x00, 0x47, 0x00, 0x00, 0x00, 0x01, 0x00, 0x81, 0x00, 0x00, 0x30, 0x22, 0x00,
    0x02, 0x00, 0x04, 0x00, 0x28, 0x00, 0x00, 0x00,
};

TEST(HostileIL, OutputIndexWriteWithoutIndexedRangeIsRefused) {
    // Kinds 5 to 11 are the unified targets.
    for (int32_t kind = 5; kind <= 11; ++kind) {
        const std::vector<int32_t> results = CompileLayout(kOutputIndexWithoutRange, kind);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_NE(results[0], 0) << "kind " << kind;
        EXPECT_EQ(results[1], results[0]) << "kind " << kind << ": the second compile answers the same";
    }
}

// dclv with a register number in the thousands, an output declaration, mova, and a write through
// the output index: the indexed range runs from output 0 to that number, and the write became one
// write per output of it (a compile of seconds). No register file holds such a range.
const std::vector<uint8_t> kOutputIndexOverHugeRange = {
    0x01, 0x00, 0x00, 0x5c, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1a, 0x00, 0x00, 0x00,
    0x00, 0x26, 0x05, 0x00, 0x1b, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22, 0x00, 0x48, 0x00, 0x00, 0x00,
    0x01, 0xf9, 0xfb, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x03, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x04, 0x00, 0x01, 0x00, 0x04, 0x00, 0x07, 0x00, 0x01, 0x00, 0x47, 0x00, 0x00, 0x00,
    0x00, 0xf9, 0x22, 0x00, 0x02, 0x00, 0x04, 0x00, 0x28, 0x00, 0x00, 0x00,
};

TEST(HostileIL, OutputIndexWriteOverRangeWiderThanTheRegisterFileIsRefused) {
    // Internal code 3 (no register for the value) reaches the client as 20.
    const std::vector<int32_t> results = CompileLayout(kOutputIndexOverHugeRange, 1);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], 20);
    EXPECT_EQ(results[1], 20);
}

}  // namespace
