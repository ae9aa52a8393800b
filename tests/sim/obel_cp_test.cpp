// The OBEL-class dialect of the simulated command processor: register writes, the predicate, the
// value write, the 2D-engine copy, recorded draws, the occlusion counters, relocations left as
// written, and what it reports instead of carrying out.
#include <gtest/gtest.h>

#include <cstring>

#include "hwl/obel/obel_pm4.h"
#include "sim/obel_submit_fixture.h"

namespace {

constexpr uint32_t kPred = 0xC0002000;
constexpr uint32_t kBlt = 0xC0021B00;
constexpr uint32_t kDrawAuto = 0xC0003400;

class ObelCpTest : public ObelSubmitTest {};

TEST_F(ObelCpTest, TypeZeroWritesReachTheRegisterFileAndThePredicateSkipsOtherGpus) {
    Put({obelType0Header(0x13C0, 3), 1, 2, 3});           // a run
    Put({obelType0Header(0x881, 4, true), 5, 6, 7, 8});   // one register: the last value stays
    Put({0x1FFF, 0x77});                                  // the last register of the file
    Put({kPred, 0x02000002, 0x10AE, 0xBAD});               // GPU 1 only: skipped here
    Put({kPred, 0x01000002, 0x10A2, 0x11});                // GPU 0
    Put({pm4Type3Header(OBEL_PM4_NOP, 2), 0x10AE, 0xBAD}); // a NOP body is not executed
    ASSERT_NE(Submit(), 0u);
    EXPECT_EQ(Reg(0x13C0), 1u);
    EXPECT_EQ(Reg(0x13C2), 3u);
    EXPECT_EQ(Reg(0x881), 8u);
    EXPECT_EQ(Reg(0x882), 0u);
    EXPECT_EQ(Reg(0x1FFF), 0x77u);
    EXPECT_EQ(Reg(0x10AE), 0u);
    EXPECT_EQ(Reg(0x10A2), 0x11u);
    EXPECT_EQ(Reg(0x13C6), 3u) << "the bind's singles ran first";
}

TEST_F(ObelCpTest, ValueWriteAndLinearCopiesChangeMemory) {
    OsAllocation* a = Allocation(4096);
    OsAllocation* b = Allocation(4096);
    for (uint32_t i = 0; i < 512; ++i) Memory(a)[i] = static_cast<uint8_t>(i * 7);
    Put({kPred, 0x01000003, obelType0Header(0x1CC, 2), Gpu(b) + 0x800, 0xFEEDF00D});
    // 3 rows of 8 four-byte units from (1, 1), pitch 64, to (0, 2), pitch 32.
    Put({0x51B, 0x52CC36F3, obelType0Header(0x56B, 2), Gpu(a), 64, 0x5C1, 0,
         obelType0Header(0x501, 2), Gpu(b), 32, 0x5C0, 0, kBlt, 1 | 1 << 16, 0 | 2 << 16, 3 | 8 << 16});
    // One row of 5 bytes at byte unit size from byte 3 to byte 0x901.
    Put({0x51B, 0x52CC32F3, obelType0Header(0x56B, 2), Gpu(a), 1024, obelType0Header(0x501, 2), Gpu(b) + 0x900,
         1024, kBlt, 3, 1, 1 | 5 << 16});
    ASSERT_NE(Submit(), 0u);
    EXPECT_EQ(Word(b, 0x800), 0xFEEDF00Du);
    // Destination row r (bytes 64 + 32r ..) holds source bytes 68 + 64r .. + 31.
    for (uint32_t r = 0; r < 3; ++r)
        EXPECT_EQ(std::memcmp(Memory(b) + 64 + 32 * r, Memory(a) + 68 + 64 * r, 32), 0) << r;
    EXPECT_EQ(Memory(b)[63], 0) << "nothing before the first row";
    EXPECT_EQ(Memory(b)[160], 0) << "nothing after the last row";
    EXPECT_EQ(std::memcmp(Memory(b) + 0x901, Memory(a) + 3, 5), 0);
    EXPECT_EQ(Memory(b)[0x906], 0);
}

TEST_F(ObelCpTest, DrawsAreRecordedAndFeedThePerChannelCounters) {
    OsAllocation* block = Allocation(4096);
    std::memset(Memory(block), 0xFF, 64);
    sim::SetSamplesPerDraw(10);
    const size_t before = sim::Draws().size();
    Put({0x13D6, 0, 0x10A2, 0x55});
    Put({kPred, 0x01000002, kDrawAuto, 0x00030024});
    Put({kPred, 0x01000006, 0xC0003600, 0x00050014, 0xC0023300, 0x80010810, 0x1000, 4});
    // Channels 0 and 1 store at +0 and +16, then the alternative select stores channel 2 at +32.
    Put({0x10B2, 1, 0x13D7, Gpu(block), 0x10B2, 2, 0x13D7, Gpu(block) + 16, 0x10B2, 3});
    Put({0x12FA, 4, 0x13D7, Gpu(block) + 32});
    ASSERT_NE(Submit(), 0u);
    const std::vector<sim::DrawRecord>& draws = sim::Draws();
    ASSERT_EQ(draws.size(), before + 2);
    const sim::DrawRecord& autoDraw = draws[before];
    EXPECT_TRUE(autoDraw.obel);
    EXPECT_EQ(autoDraw.opcode, OBEL_PM4_DRAW_AUTO);
    EXPECT_EQ(autoDraw.count, 3u);
    EXPECT_EQ(autoDraw.primitiveType, 4u);
    uint32_t v = 0;
    ASSERT_TRUE(sim::DrawRegister(autoDraw, 0x10A2, &v));
    EXPECT_EQ(v, 0x55u);
    EXPECT_FALSE(sim::DrawRegister(autoDraw, 0x2000, &v));
    const sim::DrawRecord& indexed = draws[before + 1];
    EXPECT_EQ(indexed.opcode, OBEL_PM4_DRAW_INDEXED);
    EXPECT_EQ(indexed.count, 5u);
    EXPECT_EQ(indexed.indexAddress, 0x1000u);
    EXPECT_EQ(indexed.indexType, 0x80010810u);
    // Two draws of 10 samples per channel.
    EXPECT_EQ(Word(block, 0), 20u);
    EXPECT_EQ(Word(block, 16), 20u);
    EXPECT_EQ(Word(block, 32), 20u);
    EXPECT_EQ(Word(block, 48), 0xFFFFFFFFu) << "no channel stored there";
    EXPECT_EQ(Word(block, 4), 0xFFFFFFFFu) << "a count is one dword";
}

TEST_F(ObelCpTest, RelocatedDwordsAreLeftAsWritten) {
    OsAllocation* a = Allocation(4096);
    // Kind 0x41 is patched on IXAR-class adapters; here the address written is final.
    PutRelocated({kPred, 0x01000003, obelType0Header(0x1CC, 2), Gpu(a) + 0x40, 9}, 3, a, 0x80, 0x41);
    ASSERT_NE(Submit(), 0u);
    EXPECT_EQ(Word(a, 0x40), 9u);
    EXPECT_EQ(Word(a, 0x80), 0u);
}

TEST_F(ObelCpTest, WhatItDoesNotSimulateIsReportedAndEndsTheStream) {
    OsAllocation* a = Allocation(4096);
    const std::vector<std::vector<uint32_t>> cases = {
        {0x5C1, 1, kBlt, 0, 0, 1 | 4 << 16},                // tiled source
        {0xC0012300, Gpu(a), 2},                            // the wait
        {0xC0023200, Gpu(a), 4, 0},                         // the fills
        {0xC0023700, Gpu(a), 4, 0},
        {0xC0023800, Gpu(a), 4, 0},
        {pm4Type3Header(PM4_SET_CONFIG_REG, 2), 0, 0},      // an IXAR-class packet
        {0x2000, 0},                                        // type-0 bit 13
        {0xC0003600, 0x00030014},                           // indexed draw without its index buffer
        {0xC0013400, 0, 0},                                 // a draw of the wrong length
    };
    const char* what[] = {"not simulated", "not simulate", "not simulate", "not simulate", "not simulate",
                          "unknown", "bits 13-14", "INDEX_BUFFER", "expected"};
    for (size_t i = 0; i < cases.size(); ++i) {
        for (uint32_t w : cases[i]) *buf.write++ = w;
        Put({0x1000, 0xAB});  // never reached
        ASSERT_NE(Submit(), 0u);
        ExpectErrors(1, what[i]);
        EXPECT_EQ(Reg(0x1000), 0u) << i;
        if (i == 0) {
            Put({0x5C1, 0});
            ASSERT_NE(Submit(), 0u);
        }
    }
}

}  // namespace
