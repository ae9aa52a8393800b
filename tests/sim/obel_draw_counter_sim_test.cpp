// OBEL-class draws, performance counters, blend, alpha and vertex entries, called through the filled
// table and carried out by the simulated command processor: the draw records it keeps (index buffer
// included), a counter sample that lands each counter register's value in its result slot, and the
// register values the setters leave.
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
#include "hwl/obel/texture.h"
#include "hwl/texture_records.h"
#include "sim/obel_submit_fixture.h"

namespace {

struct Chip {
    uint32_t family, revision, type;
};

class ObelDrawCounterSim : public ObelSubmitTest, public ::testing::WithParamInterface<Chip> {
protected:
    uint32_t Family() const override { return GetParam().family; }
    uint32_t Revision() const override { return GetParam().revision; }

    // The start-up state lives outside the fixture object, so it is reset here and again in
    // TearDown to keep one chip type from leaking into the next test. Start-up, table fill and
    // context creation all take the same type and identity, and the identity's revision has to be
    // set before the first of them.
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
    // For indexed draws this field holds the number of dwords to fetch, not a first index: 5
    // indices give (5 + 1) / 2 = 3, and the skipped dword makes 4.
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
    // All ones mark an entry as not requested. Three of the 46 * 8 entries are then given a value,
    // and that is the count hwlCounterCreate hands back in n.
    std::memset(request, 0xFF, sizeof request);
    request[2][0] = 1;  // GA
    request[2][1] = 2;
    request[8][0] = 3;  // ZB
    uint32_t n = 0;
    // The results have two views of one place, the GPU reference at offset 0x200 and the CPU
    // pointer at the same offset; if they differed, hwlCounterRead would look where the sample did
    // not write.
    void* set = table->counter.hwlCounterCreate(context, request, &n, &ref, Memory(a) + 0x200);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(n, 3u);
    table->counter.hwlCounterLayout(context, set);
    table->counter.hwlCounterProgram(context, set);
    // What the units counted meanwhile.
    Put({0x1090, 111, 0x1091, 222, 0x13DA, 333});
    // Stands in the stream after the register writes above, so the copies pick up 111, 222 and
    // 333. The memory is filled when the stream runs, hence the Submit before any result is read.
    table->counter.hwlCounterSample(context, set);
    ASSERT_NE(Submit(), 0u);
    ExpectErrors(0, "");
    EXPECT_EQ(Word(a, 0x200), 111u);
    EXPECT_EQ(Word(a, 0x210), 222u);
    EXPECT_EQ(Word(a, 0x220), 333u);
    uint64_t values[48] = {};
    table->counter.hwlCounterRead(context, set, values);
    // The values are laid out four to a block, although a request row has eight entries: block 2
    // starts at index 8 and block 8 at index 32.
    EXPECT_EQ(values[4 * 2], 111u);
    EXPECT_EQ(values[4 * 2 + 1], 222u);
    EXPECT_EQ(values[4 * 8], 333u);
    table->counter.hwlCounterDestroy(set);
}

TEST_P(ObelDrawCounterSim, BlendAlphaAndVertexEntriesReachTheRegisters) {
    const bool later = GetParam().type == 9;
    const HwlRenderStateFuncs& rs = table->renderState;
    rs.hwlEnableBlend(context, 1);
    rs.hwlSetBlendFunc(context, 0, 2, 0, 2);
    rs.hwlSetBlendEquation(context, 0, 0);
    // The reference 1.5 is above the range and ends up as full scale: 255 in the 8-bit field, or
    // 1023 in the register that type 9 uses.
    rs.hwlSetAlphaFunc(context, 4, 1.5f);
    rs.hwlSetAaMask(context, 0xFF);
    c->target0Count = 1;
    rs.hwlSetColorWriteMask(context, 1, 1, 0, 1);
    rs.hwlRenderState13(context, 1);
    const HwlVertexProgramFuncs& vs = table->vertexProgram;
    const uint32_t values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Two constants of four words each, starting at constant 5. The address register 0x880 thus
    // shows the base plus 5, and the data port the eighth word.
    vs.hwlVsSetAluConsts(context, 5, 2, values);
    vs.hwlVs6(context, 0, 256);
    vs.hwlVs13(context, 1);
    ASSERT_NE(Submit(), 0u);
    ExpectErrors(0, "");
    // Function 0, factors 0 and 2 on both words: optimisation code 6, blending on, factor codes 32, 34.
    EXPECT_EQ(Reg(0x1381), 3u | 1u << 2 | 6u << 3 | 32u << 16 | 34u << 24);
    EXPECT_EQ(Reg(0x1382), 32u << 16 | 34u << 24);
    EXPECT_EQ(Reg(0x12F5) >> 8 & 7, 4u);
    EXPECT_EQ(Reg(0x12F5) & 0xFF, later ? 0u : 255u) << "later chips keep the reference in 0x12F8";
    if (later) {
        EXPECT_EQ(Reg(0x12F8), 1023u);
    }
    EXPECT_EQ(Reg(0x10FA), 0x3FFFFFFu);
    // The third of the four channel arguments is 0 and clears the lowest bit: 0xF becomes 0xE.
    EXPECT_EQ(Reg(0x1383), 0xEu);
    EXPECT_EQ(Reg(0x1394), 0xAu);
    EXPECT_EQ(Reg(0x880), c->vertexConstants[0] + 5);
    EXPECT_EQ(Reg(0x881), 8u) << "the data port keeps the last word";
    // The range of 256 from 0 is stored with its last index, 255, in the upper half and its start,
    // 0, in the lower.
    EXPECT_EQ(Reg(0x8B5), 0xFF0000u);
    EXPECT_EQ(Reg(0x850) >> 8 & 1, 1u);
    EXPECT_EQ(Reg(0x820), 0x300000u);
}

TEST_P(ObelDrawCounterSim, TextureUploadWithItsRelocation) {
    OsAllocation* a = Allocation(4096);
    ObelTextureSurface surface{};
    surface.target.memory.allocation = Handle(a);
    surface.target.memory.base = Gpu(a);
    surface.target.formatIndex = 34;
    surface.target.mipLevelCount = 1;
    surface.target.pitch = 16;
    surface.width = surface.height = 16;
    ObelTextureDescriptor d{};
    const HwlTextureFuncs& t = table->texture;
    t.hwlTexture0(&d);
    TextureSamplerRecord params{};
    params.maxAnisotropy = 1.0f;
    params.maxLod = 1.0f;
    t.hwlTexture2(context, &params, &d);
    t.hwlTexture1(context, &surface, &d);
    HwlTextureBinding bindings[3] = {};
    bindings[2].desc = reinterpret_cast<HwlTextureDesc*>(&d);
    const HwlReloc* relocs = buf.relocWrite;
    t.hwlSetTextureResourcesMasked(context, 0, 0x7, 1u << 2, bindings);
    ASSERT_EQ(buf.relocWrite - relocs, 1);
    EXPECT_EQ(relocs[0].kindWord, 0x5000400u | 2u << 14);
    ASSERT_NE(Submit(), 0u);
    ExpectErrors(0, "");
    EXPECT_EQ(Reg(0x1152), Gpu(a)) << "a 256-byte aligned address, no swap, linear";
    // Sizes are stored less one in two fields 11 bits apart, so 16 gives 15 twice.
    EXPECT_EQ(Reg(0x1122) & 0x3FFFFF, 15u | 15u << 11);
    EXPECT_EQ(Reg(0x1041), 7u);
}

using ObelRegisterCopySim = ObelSubmitTest;

TEST_F(ObelRegisterCopySim, CopiesARegisterAndReportsADestinationOutsideMemory) {
    OsAllocation* a = Allocation(256);
    Put({0x1090, 0x1234});
    // The header 0x201C8 covers three consecutive registers from 0x1C8, since its count field
    // holds the number less one. The source is a register's byte address, 0x1090 * 4 = 0x4240, and
    // the destination a GPU address.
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
                             // Type 9 appears twice in the list, so the revision is part of the
                             // name; gtest needs distinct names, here Chip9Rev11 and Chip9Rev12.
                             return "Chip" + std::to_string(info.param.type) + "Rev" + std::to_string(info.param.revision);
                         });

}  // namespace
