// Stage constants and constant buffers: register offsets of the pixel and vertex stages, long constant
// runs (room made first, split so that no packet passes the storage), the constant-buffer record and its
// bind with narrow and wide relocations.
#include <gtest/gtest.h>

#include <numeric>

#include "fake_gsl.h"
#include "hwl/ixar/program_consts.h"
#include "hwl/mem_surface_record.h"
#include "program_fixture.h"

namespace {

using ProgramConsts = ProgramTest;

// An ALU constant takes four words, so index 3 starts at 12 for the pixel stage. The vertex stage
// sits 256 constants higher: 1024 + 12 = 1036. Loop constants take one word each, with the vertex
// stage 32 further on, and the bool constants have one register per stage.
TEST_F(ProgramConsts, ConstantsOfEachStageGoToTheirOwnRegisters) {
    const uint32_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    hwlPsSetAluConsts(context, 3, 2, v);
    hwlVsSetAluConsts(context, 3, 2, v);
    hwlPsSetLoopConsts(context, 1, 2, v);
    hwlVsSetLoopConsts(context, 1, 2, v);
    hwlPsSetBoolConsts(context, 0xA5);
    hwlVsSetBoolConsts(context, 0x5A);
    const Pm4Stream s = tb.decodeFrom(mark);
    ASSERT_EQ(s.packets.size(), 6u);
    // The count field of a type 3 header holds the body length less one: one offset word and 2 x 4
    // values make 9, so 8.
    EXPECT_EQ(s.packets[0].header, 8u << 16 | 0xC0006A00);
    EXPECT_EQ(s.packets[0].body[0], 12u);
    EXPECT_EQ(s.packets[1].body[0], 1036u);
    EXPECT_EQ(s.packets[1].body.size(), 9u);
    EXPECT_EQ(s.packets[2].header, 0xC0026C00u);
    EXPECT_EQ(s.packets[2].body[0], 1u);
    EXPECT_EQ(s.packets[3].body[0], 33u);
    EXPECT_EQ(s.lines()[4], "PM4_SET_BOOL_CONST 0xF8E0=0xA5");
    EXPECT_EQ(s.lines()[5], "PM4_SET_BOOL_CONST 0xF8E1=0x5A");
    EXPECT_EQ(tb.buf->nesting, 0);
}

TEST(ProgramConstRuns, LongRunsMakeRoomFirstAndSplitAtTheHoldBack) {
    // Uses its own small buffer in place of the fixture's, because the test must run out of room
    // and watch the submissions.
    FakeGsl gsl(BindForm::kWide, 8192, 64);
    std::vector<uint32_t> values(4 * 300);
    // Each value equals its own index, so a word in a packet tells which source word it came from.
    std::iota(values.begin(), values.end(), 0u);
    // Fill most of the usable room so that the 256 constants (4 KB) do not fit before the limit.
    std::vector<uint32_t> filler(1500, 0x80000000);
    hwlCmdBufOpenGroup(gsl.buf);
    for (uint32_t w : filler) *gsl.buf->write++ = w;
    hwlCmdBufCloseGroup(gsl.buf);
    // The filler must not cause a submission by itself, or the count of one below would prove
    // nothing about the constants.
    ASSERT_TRUE(gsl.submitted.empty());

    hwlPsSetAluConsts(&gsl.context, 0, 256, values.data());
    ASSERT_EQ(gsl.submitted.size(), 1u);  // submitted before the packet, not in its middle
    Pm4Stream s = pm4DecodeBuffer(*gsl.buf);
    const Pm4Packet* pk = s.find(PM4_SET_ALU_CONST);
    ASSERT_NE(pk, nullptr);
    EXPECT_EQ(pk->body.size(), 1025u);
    // Word 0 of the body is the offset, so the last of the 1024 values, 1023, sits at index 1024.
    EXPECT_EQ(pk->body[1024], 1023u);

    // 300 constants: a packet of 256 and one of 44, each after making room (one more submission).
    hwlPsSetAluConsts(&gsl.context, 0, 300, values.data());
    // The list of submissions grows over the whole test, so 2 means one more than after the first
    // call.
    EXPECT_EQ(gsl.submitted.size(), 2u);
    s = pm4DecodeBuffer(*gsl.buf);
    std::vector<std::pair<uint32_t, size_t>> runs;
    for (const Pm4Packet& p : s.packets)
        if (p.opcode == PM4_SET_ALU_CONST) runs.push_back({p.body[0], p.body.size()});
    // The second run starts at 256 x 4 = 1024 and has 4 x 44 + 1 = 177 words. The packet of the
    // earlier call is no longer in the buffer, otherwise three runs would be found.
    EXPECT_EQ(runs, (std::vector<std::pair<uint32_t, size_t>>{{0, 1025}, {1024, 4 * 44 + 1}}));
    EXPECT_EQ(gsl.buf->nesting, 0);
}

TEST_F(ProgramConsts, ConstantBufferRecordTakesTheSurfaceAndBindsPerMaskBit) {
    // Slot 1 stays null on purpose: the masks used below leave bit 1 clear, so the binds must not
    // touch that entry.
    void* records[3] = {hwlPsConstBufCreate(), nullptr, hwlPsConstBufCreate()};
    auto* b0 = static_cast<HwlConstBufRecord*>(records[0]);
    ASSERT_NE(b0, nullptr);
    EXPECT_EQ(b0->resource[2], HWL_CONST_BUF_WORD2);
    EXPECT_EQ(b0->resource[3], 1u);
    EXPECT_EQ(b0->resource[6], HWL_CONST_BUF_WORD6);

    MemSurfaceRecord surface{};
    surface.memory = {5, 0, 0x100000000ull, 0x2200, 0, 1};
    surface.levels[0].sliceSize = 0x1000;
    // The address is 0x100000000 + 0x2200, and the value handed back is its low 32 bits.
    EXPECT_EQ(hwlPsConstBufDescribe(context, &surface, records[0]), 0x2200u);
    surface.memory = {6, 0, 0x40000, 0x100, 0, 0};
    surface.levels[0].sliceSize = 0x800;
    EXPECT_EQ(hwlPsConstBufDescribe(context, &surface, records[2]), 0x40100u);
    // The surface has been refilled for the other record by now, so finding 5 here shows that the
    // record keeps its own copy of the memory reference.
    EXPECT_EQ(b0->memory.allocation, 5u);
    EXPECT_EQ(b0->resource[1], 0x1000u);

    // Slot i uses seven resource registers from 0xE380 + 7 x i, so slot 2 starts at 0xE38E, and
    // one register each at 0xA250 + i and 0xA050 + i. Those two hold address and size in units of
    // 256 bytes. The address keeps its upper part there: 0x100002200 >> 8 = 0x1000022, and the
    // size 0x1000 becomes 0x10.
    hwlPsBindConstBufs(context, 0b101, records);
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "PM4_SET_RESOURCE 0xE380=0x2200[0x30 R H M a=0x5 o=0x2200] 0xE381=0x1000 "
                          "0xE382=0x6201000[0x62 R M a=0x5 o=0x0] 0xE383=0x1 0xE384=0x0 0xE385=0x0 0xE386=0xC0000000",
                          "PM4_SET_CONTEXT_REG 0xA250=0x1000022[0x2C R M a=0x5 o=0x2200]",
                          "PM4_SET_CONTEXT_REG 0xA050=0x10",
                          "PM4_SET_RESOURCE 0xE38E=0x40100[0x30 R H i=2 a=0x6 o=0x40100] 0xE38F=0x800 "
                          "0xE390=0x6201000[0x62 R i=2 a=0x6 o=0x0] 0xE391=0x1 0xE392=0x0 0xE393=0x0 0xE394=0xC0000000",
                          "PM4_SET_CONTEXT_REG 0xA252=0x401[0x2C R a=0x6 o=0x40100]",
                          "PM4_SET_CONTEXT_REG 0xA052=0x8",
                      }));

    // Compute slots, narrow relocations.
    TestBuffer narrow(false);
    hwlDetachCmdBuf(context);
    hwlIxar3AttachCmdBuf(context, narrow.buf, nullptr, nullptr, &resultBlock);
    // Read after the attach, so that whatever the attach writes stays out of the comparison. The
    // fixture's mark belongs to the other buffer and cannot be used here.
    const size_t from = narrow.used();
    // The records made for the pixel stage serve the compute slots too; only the registers change,
    // here to 0xE7E0 + 14, 0xA262 and 0xA062. With narrow relocations the third resource word
    // carries none.
    hwlCsBindConstBufs(context, 0b100, records);
    EXPECT_EQ(narrow.decodeFrom(from).lines(),
              (std::vector<std::string>{
                  "PM4_SET_RESOURCE 0xE7EE=0x40100[0x30 R i=2 a=0x6 o=0x40100] 0xE7EF=0x800 0xE7F0=0x6201000 "
                  "0xE7F1=0x1 0xE7F2=0x0 0xE7F3=0x0 0xE7F4=0xC0000000",
                  "PM4_SET_CONTEXT_REG 0xA262=0x401[0x2A R a=0x6 o=0x40100]",
                  "PM4_SET_CONTEXT_REG 0xA062=0x8",
              }));
    // Must come before the end of the test body, where the local buffer is destroyed while the
    // context lives on until TearDown.
    hwlDetachCmdBuf(context);
    hwlFreeBlock(records[0]);
    hwlFreeBlock(records[2]);
}

}  // namespace
