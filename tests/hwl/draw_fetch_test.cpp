// Vertex-fetch entries on a variant Y context: fetch-program records and their bind, vertex-buffer
// resources with their relocations, index bounds, base vertex, primitive restart and the draw filler.
#include <gtest/gtest.h>

#include "hwl/func_table.h"
#include "hwl/ixar/draw_fetch.h"
#include "hwl/ixar/draw_ixar.h"
#include "ixar12_fixture.h"

namespace {

// Drives the fetch entries against a context whose command buffer is a test buffer, then decodes
// the words written since `mark` and compares them as register text. SetUp must create the context
// first, attach the buffer next and take `mark` last, so that packets from the attach stay out of
// the results. The fetch record and vertex-buffer tests meet in the context's slot words: binding
// a record leaves strides there, and the vertex-buffer resource picks them up. The filler test at
// the end needs no context.
class FetchTest : public Ixar12Test {
protected:
    void SetUp() override {
        Ixar12Test::SetUp();
        ASSERT_NE(startAndCreate(CHIP_IXAR_2A), nullptr);
        hwlIxar12AttachCmdBuf(context, tb.buf, nullptr, nullptr, &resultBlock);
        mark = tb.used();
    }
    std::vector<std::string> written() const { return tb.decodeFrom(mark).lines(); }

    HwlMemRef resultBlock{9, 0, 0x40000000ull, 0, 0, 0};
    TestBuffer tb;
    size_t mark = 0;
};

// A compiled fetch program: header unit, register unit, two slot units, one code unit of 8 bytes.
std::vector<uint32_t> fetchProgram() {
    // The indices below count units of seven words: header at 0, registers at 7, slots at 14 and
    // 21, code at 28. Words left at zero are part of the input too.
    std::vector<uint32_t> p(5 * HWL_FETCH_UNIT_WORDS, 0);
    // Two slots, then the units where registers, slots and code start (1, 2 and 4), then the code
    // size in bytes. A change to the layout below has to be matched here.
    const uint32_t header[5] = {2, 1, 2, 4, 8};
    std::copy(header, header + 5, p.begin());
    const uint32_t regs[4] = {0xAAAA, 0x11, 0x22, 0x33};
    std::copy(regs, regs + 4, p.begin() + 7);
    p[2 * 7 + 1] = 16;      // slot 0 stride
    p[3 * 7 + 1] = 0x80C;   // slot 1 stride: only the low 11 bits reach the slot word
    p[4 * 7] = 0xC0DE0001;
    p[4 * 7 + 1] = 0xC0DE0002;
    return p;
}

TEST_F(FetchTest, FetchRecordCopiesCodeAndBindWritesItsRegisters) {
    const std::vector<uint32_t> program = fetchProgram();
    uint32_t code[2] = {};
    uint32_t slots = 0;
    void* record = hwlIxarFetchCreate(program.data(), code, &slots);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(slots, 2u);
    EXPECT_EQ(code[0], 0xC0DE0001u);
    EXPECT_EQ(code[1], 0xC0DE0002u);
    EXPECT_EQ(hwlIxarFetchGetType(record, nullptr), 0xAAAAu);

    const HwlMemRef codeMem{4, 0, 0x200000, 0x300, 0, 1};
    hwlIxarFetchBind(context, record, &codeMem);
    // The code address 0x200000 + 0x300 = 0x200300 is written shifted right by 8, which gives
    // 0x2003; 0x11 to 0x33 come unchanged from the register unit.
    EXPECT_EQ(written(), (std::vector<std::string>{
                             "PM4_SET_CONTEXT_REG 0xA237=0x0",
                             "PM4_SET_CONTEXT_REG 0xA225=0x2003[0x25 R M a=0x4 o=0x300] 0xA226=0x11 0xA227=0x22 "
                             "0xA228=0x33 0xA229=0x0"}));
    EXPECT_EQ(context->slotWords[0] >> 8 & 0x7FF, 16u);
    // 0x80C & 0x7FF = 0xC, so bit 11 of the stride must not spill into the fields above it.
    EXPECT_EQ(context->slotWords[1] >> 8 & 0x7FF, 0xCu);
    EXPECT_EQ(context->slotWords[0] >> 20 & 0x3F, 35u) << "vertex buffers read four 32-bit floats a vertex";
    hwlFreeBlock(record);

    // The rest of the program stays valid, so the slot count of 33 is the sole reason for the null
    // result.
    std::vector<uint32_t> tooMany = program;
    tooMany[0] = 33;
    EXPECT_EQ(hwlIxarFetchCreate(tooMany.data(), code, &slots), nullptr);
}

TEST_F(FetchTest, VertexBufferResourceCarriesAddressSizeAndStride) {
    // Stands in for a fetch bind: stride 24 in bits 8 and up is 0x1800, which the third resource
    // word joins with the high address part 4 to give 0x1804.
    context->slotWords[3] = 24 << 8;
    const HwlVertexStream stream{{6, 0, 0x3FFFFF000ull, 0x800, 0, 0}, 0x900, 0x1000, 0};
    hwlIxarSetVertexBuffer(context, &stream, 3);
    // Resource 320 + 3 (offset 2261); address 0x3FFFFF000 + 0x800 + 0x900 = 0x400000100.
    EXPECT_EQ(written(), (std::vector<std::string>{
                             "PM4_SET_RESOURCE 0xE8D5=0x100[0x30 R H i=3 a=0x6 o=0x1100] 0xE8D6=0x1000 "
                             "0xE8D7=0x1804[0x62 R a=0x6 o=0x1800] 0xE8D8=0x1 0xE8D9=0x0 0xE8DA=0x0 "
                             "0xE8DB=0xC0000000"}));
}

TEST_F(FetchTest, VertexBufferSetFillsSlotsInOrder) {
    const HwlVertexStream streams[2] = {{{6, 0, 0x1000, 0, 0, 0}, 0, 64, 0}, {{7, 0, 0x2000, 0, 0, 0}, 0, 32, 0}};
    const HwlVertexStreamSet set{2, streams};
    hwlIxarSetVertexBuffers(context, &set);
    Pm4Stream s = tb.decodeFrom(mark);
    ASSERT_EQ(s.packets.size(), 2u);
    // Each resource takes seven registers, so slot 0 starts at 320 x 7 = 2240 and slot 1 at 2247.
    EXPECT_EQ(s.packets[0].firstReg, 0xE000u + 2240);
    EXPECT_EQ(s.packets[1].firstReg, 0xE000u + 2247);
    const HwlVertexStreamSet empty{0, nullptr};
    hwlIxarSetVertexBuffers(context, &empty);
    EXPECT_EQ(tb.decodeFrom(mark).packets.size(), 2u);
}

TEST_F(FetchTest, IndexBoundsBaseVertexAndRestart) {
    // The arguments run low then high, but the packet holds the high bound first: 0x384 is 900.
    hwlIxarSetIndexBounds(context, 5, 900);
    hwlIxarSetBaseVertex(context, 77);
    hwlIxarSetCtxReg103(context, 0x1234);
    hwlIxarEnablePrimitiveRestart(context, 3);
    EXPECT_EQ(written(), (std::vector<std::string>{"PM4_SET_CONTEXT_REG 0xA100=0x384 0xA101=0x5",
                                                   "PM4_SET_CTL_CONST 0xF3FC=0x4D",
                                                   "PM4_SET_CONTEXT_REG 0xA103=0x1234",
                                                   "PM4_SET_CONTEXT_REG 0xA2A5=0x1"}));
    EXPECT_EQ(hwlShadowWord(context, 0xF3FC), 77u);
    EXPECT_EQ(hwlShadowContextReg(context, 0x103), 0x1234u);
    EXPECT_EQ(hwlShadowContextReg(context, 0x2A5), 1u);
    EXPECT_EQ(hwlShadowWord(context, 0xA100), 0xFFFFFFFFu);  // the bounds are not shadowed
}

TEST(DrawFiller, InstallsEveryEntryAndTheCapabilityGroup) {
    // The switches are shared by the whole program, so values left by another test could change
    // the forms picked here.
    hwlLayerSwitchesReset();
    HwlChipIdentity id{};
    id.privateAdapterWord = 4;
    HwlDrawFuncs f{};
    HwlCaps caps{};
    hwlIxar12FillDrawFuncs(&f, &caps, &id);
    // Reading the table as an array of pointers covers entries added later, as long as the struct
    // holds nothing but function pointers.
    const void* const* entries = reinterpret_cast<const void* const*>(&f);
    for (size_t i = 0; i < sizeof f / sizeof(void*); ++i) EXPECT_NE(entries[i], nullptr) << i;
    EXPECT_EQ(f.hwlDrawAuto, &hwlIxar12DrawAutoLine);
    EXPECT_EQ(f.hwlDrawIndexed, &hwlIxarDrawIndexedBaseLine);
    EXPECT_EQ(caps.word(36), 16u);
    EXPECT_EQ(caps.word(38), 8191u);
    EXPECT_EQ(caps.word(43), 6u);
    EXPECT_EQ(caps.word(36 + 15), 0u);
    EXPECT_EQ(caps.word(36 + 17), 1u);
    // Refills the same table, so the variant X entry has to replace the variant Y one.
    hwlIxar3FillDrawFuncs(&f, &caps, &id);
    EXPECT_EQ(f.hwlDrawAuto, &hwlIxarDrawAutoLine);
}

}  // namespace
