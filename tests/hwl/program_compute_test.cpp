// Compute programs: the wave limit and limit byte the create derives per chip, the bind of both variants
// (the wait before the program block, the shadowed config words, variant Y's 0x1B2), and the three
// fillers of the compute sub-table.
#include <gtest/gtest.h>

#include "hwl/ixar/program_compute.h"
#include "hwl/ixar/program_consts.h"
#include "hwl/ixar/program_pixel.h"
#include "program_fixture.h"

namespace {

// Each test owns at most one record through the record pointer, and both create and TearDown hand
// that block back to hwlFreeBlock. A test that builds a record any other way must free it itself.
class ComputeProgram : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        info.code = machineCode;
        info.codeSize = sizeof machineCode;
        info.csWords[0] = 0x221;
        info.csWords[1] = 0x222;
        info.csWords[2] = 0x223;
        // The upper bits are all set so that the ones the create takes away become visible: the
        // top byte 0xFF is expected back as 0xB8, while the lower three bytes stay as they are.
        info.csResource = 0xFFFFFF04;
        info.cs236 = 0x236;
        info.csFurther = 0xF0;
        info.numSharedGprUser = 4;
        info.numSharedGprTotal = 4;
        info.csSetupMode = 1;
        info.csProperty3 = 64;
        info.csProperty4 = 10;
        info.waveField = 3;
        info.handBack = 0x33;
    }
    void TearDown() override {
        hwlFreeBlock(record);
        ProgramTest::TearDown();
    }
    // Frees the previous record before making the next, so a pointer from an earlier call is dead
    // once this runs again. The local handBack starts at 0, so finding 0x33 proves that the create
    // copied it out of info.
    HwlComputeProgram* create(void* (*fn)(const void*, void*, uint32_t*)) {
        hwlFreeBlock(record);
        uint32_t handBack = 0;
        record = static_cast<HwlComputeProgram*>(fn(&info, codeBuffer, &handBack));
        EXPECT_EQ(handBack, 0x33u);
        return record;
    }

    ProgramHwInfo info{};
    HwlComputeProgram* record = nullptr;
};

TEST_F(ComputeProgram, CreateKeepsTheProgramWords) {
    HwlComputeProgram* r = create(hwlIxar3CsCreate);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::memcmp(codeBuffer, machineCode, sizeof machineCode), 0);
    // A created record has no address yet; only the bind, which is given the code memory, replaces
    // this marker.
    EXPECT_EQ(r->start, HWL_PROGRAM_UNBOUND);
    EXPECT_EQ(r->words[2], 0x223u);
    EXPECT_EQ(r->resource, 0xB8FFFF04u | 0x30000000u);
    EXPECT_EQ(r->word236, 0x236u);
    // The setup mode decides bit 15 alone: 0x24003 with mode 1 here, 0x2C003 with mode 0 at the
    // end of the test.
    EXPECT_EQ(r->word290, 0x24003u);
    EXPECT_EQ(r->word1B2, 3u << 24);
    EXPECT_EQ(r->config363, 0x4004u);
    EXPECT_EQ(r->further, 0xF0u);
    EXPECT_EQ(r->property3, 64u);
    EXPECT_EQ(r->isMaxNumWavePerSimd, 0u);
    info.csSetupMode = 0;
    EXPECT_EQ(create(hwlIxar3CsCreate)->word290, 0x2C003u);
}

TEST_F(ComputeProgram, WaveLimitAndLimitByteByChip) {
    // With n = wave + 1, t is the largest multiple of n within the limit L, where L is 244 unless
    // the row says otherwise. For wave 2 that is 244 / 3 = 81, times 3 = 243. The limit byte is
    // then 248 - t, here 5. When the shared registers differ from the user's, or isMax is set, the
    // byte is wave times 4 instead, cut to eight bits: 0x57 gives 0x15C, kept as 0x5C.
    struct Case {
        void* (*fn)(const void*, void*, uint32_t*);
        uint32_t wave, user, total, isMax;
        uint32_t t, limitByte;
    } cases[] = {
        {hwlIxar3CsCreate, 3, 4, 4, 0, 244, 4},              // (244 / 4) x 4; 248 - 244
        {hwlIxar3CsCreate, 2, 4, 4, 0, 243, 5},              // variant X ignores the wave form
        {hwlIxar2CsCreate, 2, 4, 4, 0, 63, 185},             // not 2^k - 1: L = 64
        {hwlIxar2CsCreate, 3, 4, 4, 0, 244, 4},
        {hwlIxar2CsCreate22, 3, 4, 4, 0, 188, 60},           // L = 189
        {hwlIxar2CsCreate21, 3, 4, 4, 0, 244, (120 - 244) & 0xFF},  // B = 120, wraps
        {hwlIxar3CsCreate, 3, 2, 4, 0, 244, (3 * 0x04) & 0xFF},     // shared registers not all the user's
        {hwlIxar3CsCreate, 0x57, 4, 4, 1, 176, (0x57 * 0x04) & 0xFF},
        {hwlIxar3CsCreate, 0xFFFFFFFF, 4, 4, 0, 0, 248},     // w + 1 wraps: no waves, no division by zero
        {hwlIxar3CsCreate, 300, 4, 4, 0, 0, 248},            // more waves than the limit
    };
    for (const Case& k : cases) {
        // All four inputs are set for every row, so nothing from SetUp or from the row before
        // leaks into the result.
        info.waveField = k.wave;
        info.numSharedGprUser = k.user;
        info.numSharedGprTotal = k.total;
        info.isMaxNumWavePerSimd = k.isMax;
        HwlComputeProgram* r = create(k.fn);
        // The shift binds tighter than the OR, so t lands in bits 24-31 above the fixed 0x10101:
        // 244 gives 0xF4010101.
        EXPECT_EQ(r->config303, 0x10101u | k.t << 24) << k.wave;
        EXPECT_EQ(r->config302, k.limitByte << 16) << k.wave;
    }
}

TEST_F(ComputeProgram, VariantXBindWaitsAndWritesTheProgramBlock) {
    HwlComputeProgram* r = create(hwlIxar3CsCreate);
    // The order is part of the check: the event and the 0x2010 write must come ahead of the block
    // at 0xA220, whose first word carries the relocation for allocation 7.
    const std::vector<std::string> expected = {
        "PM4_EVENT_WRITE 0x6",
        "PM4_SET_CONFIG_REG 0x2010=0x8000",
        "PM4_SET_CONTEXT_REG 0xA220=0x123459[0x21 R M a=0x7 o=0x123459] 0xA221=0x221 0xA222=0x222 0xA223=0x223 "
        "0xA224=0xB8FFFF04",
        "PM4_SET_CONTEXT_REG 0xA236=0x236",
        "PM4_SET_CONTEXT_REG 0xA290=0x24003",
        "PM4_SET_CONFIG_REG 0x2363=0x4004",
        "PM4_SET_CONFIG_REG 0x2302=0x40000",
        "PM4_SET_CONFIG_REG 0x2303=0xF4010101",
    };
    // The same program twice: the wait comes every time.
    for (int i = 0; i < 2; ++i) {
        hwlIxar3CsBind(context, r, 0, &code);
        // take() moves the mark past what it returns, so the second pass compares only the second
        // bind.
        EXPECT_EQ(take(), expected);
    }
    // The start is the code address in units of 256 bytes: 0x12345600 + 0x300 = 0x12345900,
    // shifted right by 8.
    EXPECT_EQ(r->start, 0x123459u);
    EXPECT_EQ(shadowCtx(0x290), 0x24003u);
    EXPECT_EQ(shadowCfg(0x363), 0x4004u);
    EXPECT_EQ(shadowCfg(0x302), 0x40000u);
    EXPECT_EQ(shadowCfg(0x303), 0xF4010101u);
    EXPECT_EQ(tb.buf->nesting, 0);

    // Code memory without an allocation: no relocation.
    HwlMemRef bare{0, 0, 0x1000, 0, 0, 0};
    hwlIxar3CsBind(context, r, 0, &code);
    take();
    // Taken after a bind with an allocation, so that only the bind with bare memory can move the
    // relocation pointer.
    const HwlReloc* before = tb.buf->relocWrite;
    hwlIxar3CsBind(context, r, 0, &bare);
    EXPECT_EQ(tb.buf->relocWrite, before);
    // 0x1000 >> 8. The start is worked out anew from the memory of each bind and does not stick to
    // the earlier 0x123459.
    EXPECT_EQ(r->start, 0x10u);
}

TEST_F(ComputeProgram, VariantYBindAddsTheWaveRegister) {
    HwlComputeProgram* r = create(hwlIxar2CsCreate);
    hwlIxar2CsBind(context, r, 0, &code);
    const auto lines = take();
    // One packet more than the eight of variant X. The assertion also guards back() against an
    // empty list.
    ASSERT_EQ(lines.size(), 9u);
    // The value is the wave field 3 shifted to bits 24 and up, as the create stored it in word1B2.
    EXPECT_EQ(lines.back(), "PM4_SET_CONTEXT_REG_ALT 0xA1B2=0x3000000");
}

TEST_F(ComputeProgram, FillersOfTheThreeForms) {
    HwlFuncTable table{};
    HwlCaps caps{};
    hwlIxar3FillComputeProgramFuncs(&table, &caps);
    // A reference into the table, so the checks after each later fill see the new entries without
    // fetching them again.
    HwlComputeProgramFuncs& f = table.computeProgram;
    EXPECT_EQ(f.hwlCsCreate, &hwlIxar3CsCreate);
    EXPECT_EQ(f.hwlCsBind, &hwlIxar3CsBind);
    EXPECT_EQ(f.hwlCsSetAluConsts, &hwlVsSetAluConsts);
    EXPECT_EQ(f.hwlCsBindConstBufs, &hwlCsBindConstBufs);
    EXPECT_EQ(f.hwlCsReserved1, nullptr);
    EXPECT_EQ(f.hwlCsReserved9, nullptr);
    EXPECT_EQ(f.hwlCsSpare15, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(caps.computeProgram, caps.computeProgram + 10),
              (std::vector<uint32_t>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));

    for (uint32_t chip : {CHIP_IXAR_2A, CHIP_IXAR_2B, CHIP_IXAR_2C}) {
        hwlIxar2FillComputeProgramFuncs(&table, &caps, chip);
        EXPECT_EQ(f.hwlCsBind, &hwlIxar2CsBind);
    }
    // Holds for the last chip of the loop only, so the order of the list above matters.
    EXPECT_EQ(f.hwlCsCreate, &hwlIxar2CsCreate22);
    EXPECT_EQ(std::vector<uint32_t>(caps.computeProgram, caps.computeProgram + 10),
              (std::vector<uint32_t>{1, 1, 1, 1, 1, 1, 1, 1, 0, 1}));

    // Other variant Y chips: no record, and the other entries write nothing.
    hwlIxar12FillComputeProgramFuncs(&table, &caps);
    uint32_t handBack = 0;
    EXPECT_EQ(f.hwlCsCreate(&info, codeBuffer, &handBack), nullptr);
    // The record is null because this create returns none, so the bind entry must not read through
    // it.
    f.hwlCsBind(context, nullptr, 0, &code);
    const uint32_t values[4] = {};
    f.hwlCsSetAluConsts(context, 0, 1, values);
    f.hwlCsSetBoolConsts(context, 1);
    EXPECT_EQ(f.hwlCsConstBufCreate(), nullptr);
    // The mark still stands where SetUp left it, since this test never calls take(); equality
    // means that none of the calls above wrote a word.
    EXPECT_EQ(tb.used(), mark);
    // The fill before left 1 in this word, so 0 shows that the filler overwrites old limits and
    // does not rely on a cleared structure.
    EXPECT_EQ(caps.computeProgram[2], 0u);
}

}  // namespace
