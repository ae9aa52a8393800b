// OBEL-class draws and performance counters, called through the filled table and carried out by the
// simulated command processor: the draw records it keeps (index buffer included), and a counter
// sample that lands each counter register's value in its result slot.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "hwl/chip_identity.h"
#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/obel/context.h"
#include "hwl/obel/counters.h"
#include "hwl/obel/fill.h"
#include "hwl/obel/startup.h"
#include "sim/obel_submit_fixture.h"

namespace {

struct Chip {
    uint32_t family, revision, type;
};

class ObelDrawCounterSim : public ObelSubmitTest, public ::testing::WithParamInterface<Chip> {
protected:
    uint32_t Family() const override { return GetParam().family; }
    uint32_t Revision() const override { return GetParam().revision; }

    void SetUp() override {
        hwlObelStartupReset();
        id.chipRevision = GetParam().revision;
        hwlObelStartUp(GetParam().type, &id);
        hwlObelFillTable(table.get(), GetParam().type, caps.get(), &id);
        ObelSubmitTest::SetUp();
        ASSERT_EQ(chipType, GetParam().type);
        context = hwlObelCreateContext(GetParam().type, &id, 1, 0);
        ASSERT_NE(context, nullptr);
        c = hwlObelContext(context);
        c->deviceMask = 1;
        c->cmdBuf = &buf;
        buf.state = HWL_CMDBUF_ATTACHED;
    }
    void TearDown() override {
        hwlObelDestroyContext(context);
        hwlObelStartupReset();
        ObelSubmitTest::TearDown();
    }

    HwlChipIdentity id{};
    std::unique_ptr<HwlFuncTable> table = std::make_unique<HwlFuncTable>();
    std::unique_ptr<HwlCaps> caps = std::make_unique<HwlCaps>();
    HwlContext* context = nullptr;
    ObelContext* c = nullptr;
};

TEST_P(ObelDrawCounterSim, DrawsAreRecordedWithTheirIndexBuffer) {
    OsAllocation* ib = Allocation(4096);
    HwlMemRef ref{};
    ref.allocation = Handle(ib);
    ref.base = Gpu(ib);
    const size_t before = sim::Draws().size();
    table->draw.hwlDrawAuto(context, 4, 3, 0, 0);
    const uint32_t counts[2] = {5, 6}, offsets[2] = {36, 64};
    ASSERT_EQ(table->draw.hwlDrawIndexed(context, &ref, 0, 5, 0, 2, counts, offsets, 0, 0), 2u);
    ASSERT_NE(Submit(), 0u);
    ExpectErrors(0, "");
    const std::vector<sim::DrawRecord>& draws = sim::Draws();
    ASSERT_EQ(draws.size(), before + 3);
    const sim::DrawRecord& a = draws[before];
    EXPECT_EQ(a.count, 3u);
    EXPECT_EQ(a.primitiveType, 4u);
    // Byte offset 36 of 16-bit indices: skip 1, fetch address 32 bytes in, (5 + 1) / 2 + 1 dwords.
    const sim::DrawRecord& i0 = draws[before + 1];
    EXPECT_EQ(i0.count, 5u);
    EXPECT_EQ(i0.primitiveType, 6u) << "primitive type 5 is hardware code 6";
    EXPECT_EQ(i0.indexType, 0x80010810u);
    EXPECT_EQ(i0.indexAddress, Gpu(ib) + 32u);
    EXPECT_EQ(i0.startIndex, 4u);
    // Offset 64: aligned, no skip, 3 dwords.
    const sim::DrawRecord& i1 = draws[before + 2];
    EXPECT_EQ(i1.indexType, 0x80000810u);
    EXPECT_EQ(i1.indexAddress, Gpu(ib) + 64u);
    EXPECT_EQ(i1.startIndex, 3u);
}

TEST_P(ObelDrawCounterSim, SampleLandsEachCounterInItsSlot) {
    OsAllocation* a = Allocation(4096);
    HwlMemRef ref{};
    ref.allocation = Handle(a);
    ref.base = Gpu(a);
    ref.offset = 0x200;
    uint32_t request[46][8];
    std::memset(request, 0xFF, sizeof request);
    request[2][0] = 1;  // GA
    request[2][1] = 2;
    request[8][0] = 3;  // ZB
    uint32_t n = 0;
    void* set = table->counter.hwlCounterCreate(context, request, &n, &ref, Memory(a) + 0x200);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(n, 3u);
    table->counter.hwlCounterLayout(context, set);
    table->counter.hwlCounterProgram(context, set);
    // What the units counted meanwhile.
    Put({0x1090, 111, 0x1091, 222, 0x13DA, 333});
    table->counter.hwlCounterSample(context, set);
    ASSERT_NE(Submit(), 0u);
    ExpectErrors(0, "");
    EXPECT_EQ(Word(a, 0x200), 111u);
    EXPECT_EQ(Word(a, 0x210), 222u);
    EXPECT_EQ(Word(a, 0x220), 333u);
    uint64_t values[48] = {};
    table->counter.hwlCounterRead(context, set, values);
    EXPECT_EQ(values[4 * 2], 111u);
    EXPECT_EQ(values[4 * 2 + 1], 222u);
    EXPECT_EQ(values[4 * 8], 333u);
    table->counter.hwlCounterDestroy(set);
}

using ObelRegisterCopySim = ObelSubmitTest;

TEST_F(ObelRegisterCopySim, CopiesARegisterAndReportsADestinationOutsideMemory) {
    OsAllocation* a = Allocation(256);
    Put({0x1090, 0x1234});
    Put({0x201C8, 0x1090 * 4, Gpu(a) + 8, 0x84000004});
    ASSERT_NE(Submit(), 0u);
    ExpectErrors(0, "");
    EXPECT_EQ(Word(a, 8), 0x1234u);
    Put({0x201C8, 0x1090 * 4, 0x10, 0x84000004});
    Submit();
    ExpectErrors(1, "register copy reaches 0x10");
}

INSTANTIATE_TEST_SUITE_P(ChipTypes, ObelDrawCounterSim,
                         ::testing::Values(Chip{44, 0, 0}, Chip{62, 11, 9}, Chip{62, 12, 9}),
                         [](const ::testing::TestParamInfo<Chip>& info) {
                             return "Chip" + std::to_string(info.param.type) + "Rev" + std::to_string(info.param.revision);
                         });

}  // namespace
