// Vertex programs: the record the create makes (export configuration, point size, fog, output
// identifiers), the semantic map, register 0x1B5, and the binds of both variants with in-order and
// out-of-order maps and variant Y's user clip planes.
#include <gtest/gtest.h>

#include "hwl/ixar/program_pixel.h"
#include "hwl/ixar/program_vertex.h"
#include "program_fixture.h"

namespace {

// Other fields stay zero. The create packs semanticHigh into the high four bits of an identifier
// byte and kind into the low four, so output(0x3, 0x2, 6) becomes 0x23 in the byte that position
// selects.
ProgramHwOutput output(uint8_t kind, uint8_t high, uint8_t position) {
    ProgramHwOutput o{};
    o.kind = kind;
    o.semanticHigh = high;
    o.position = position;
    return o;
}

class VertexProgram : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        info.code = machineCode;
        info.codeSize = sizeof machineCode;
        info.vsResource = 0x5;
        info.vs234 = 0x234;
        info.vsExportConfig = 0xFFFF0000;
        info.vsOutputControl = 0x3F;
        info.handBack = 0x55;
    }
    void TearDown() override {
        hwlFreeBlock(record);
        ProgramTest::TearDown();
    }
    // info.outputs is a raw pointer, so the list moves into a member that outlives the call.
    // Changing outputs directly could reallocate it and leave info pointing at freed storage.
    void setOutputs(std::vector<ProgramHwOutput> list) {
        outputs = std::move(list);
        info.outputs = outputs.data();
        info.outputCount = static_cast<uint32_t>(outputs.size());
    }
    // Frees the previous record first, so a pointer from an earlier call dangles after the next
    // one. Record must match variantY, because the cast from void* checks nothing.
    template <class Record>
    Record* create(bool variantY) {
        hwlFreeBlock(record);
        uint32_t handBack = 0;
        record = (variantY ? hwlIxar12VsCreate : hwlIxar3VsCreate)(context, &info, 0, codeBuffer, &handBack);
        EXPECT_EQ(handBack, 0x55u);
        return static_cast<Record*>(record);
    }
    HwlVertexProgramX* createX() { return create<HwlVertexProgramX>(false); }

    ProgramHwInfo info{};
    std::vector<ProgramHwOutput> outputs;
    void* record = nullptr;
};

TEST_F(VertexProgram, CreateRewritesTheExportConfigurationAndPlacesOutputs) {
    // The count is stored minus one: 5 - 1 = 4.
    info.exportCount = 5;
    info.perComponent = 1;
    // Kind 1 ends up as the point-size bits, kind 4 as fog, and kind 0 is the empty entry. Here
    // just the last entry earns an identifier byte: position 6 is 1 x 4 + 2, so word 1, byte 2.
    setOutputs({output(1, 0, 0), output(4, 0, 9), output(0, 0, 3), output(0x3, 0x2, 6)});
    HwlVertexProgramX* r = createX();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::memcmp(codeBuffer, machineCode, sizeof machineCode), 0);
    EXPECT_EQ(r->start, HWL_PROGRAM_UNBOUND);
    EXPECT_EQ(r->resources, 0x60000005u);
    // Exports: bits 1-5 = 4, bit 0 per component; fog at position 9 in bits 9-13 with bit 8.
    EXPECT_EQ(r->outConfig, 0xFFFF0000u | 9u << 9 | 1u << 8 | 4u << 1 | 1u);
    EXPECT_EQ(r->outControl, 0x3Fu | 0x210000u);  // point size
    // The empty entry and the fog output take no identifier byte; position 6 is byte 2 of word 1.
    EXPECT_EQ(r->outputIds[0], 0xFFFFFFFFu);
    EXPECT_EQ(r->outputIds[1], 0xFF23FFFFu);
    EXPECT_EQ(r->outputFlag, 1u);
    EXPECT_EQ(r->semanticClearMask, 0u);

    auto* y = create<HwlVertexProgramY>(true);
    EXPECT_EQ(y->outputIds[19], 0xFFFFFFFFu);
    EXPECT_EQ(y->outputIds[1], 0xFF23FFFFu);
}

TEST_F(VertexProgram, OutputPositionsBeyondTheRecordAreDropped) {
    // Position 47 is the top byte of word 11, the last that variant X keeps. Position 48 is byte 0
    // of word 12, which variant Y still stores and variant X drops.
    setOutputs({output(2, 1, 47), output(2, 1, 48), output(2, 1, 255)});
    HwlVertexProgramX* r = createX();
    EXPECT_EQ(r->outputIds[11], 0x12FFFFFFu);
    auto* y = create<HwlVertexProgramY>(true);
    EXPECT_EQ(y->outputIds[12], 0xFFFFFF12u);
    EXPECT_EQ(y->semanticFlag, 0u);
}

// The flag compares the last entry with its own index: {2, 1} is out of order yet ends with 1 at
// index 1 and gives 0, while {0, 5} has 5 there and gives 1. The mask loses one low bit per entry,
// so three entries leave 0xFFFFFFF8.
TEST_F(VertexProgram, SemanticMapSetsTheClearMaskAndTheLastEntryDecidesTheFlag) {
    struct Case {
        std::vector<uint32_t> map;
        uint32_t mask, flag;
    } cases[] = {
        {{0, 1, 2}, 0xFFFFFFF8, 0},
        {{2, 1}, 0xFFFFFFFC, 0},
        {{0, 5}, 0xFFFFFFFC, 1},
    };
    for (const Case& k : cases) {
        HwlVertexProgramX* r = createX();
        hwlIxar3VsSetSemanticMap(r, k.map.data(), static_cast<uint32_t>(k.map.size()));
        EXPECT_EQ(r->semanticClearMask, k.mask);
        EXPECT_EQ(r->semanticFlag, k.flag);
        EXPECT_EQ(r->semantics[1] & 0xFF, k.map[1]);
        EXPECT_EQ(r->semantics[2] & 0xFF, k.map.size() > 2 ? k.map[2] : 0xFFu);
    }
    // More than 32 entries: the map keeps 32.
    std::vector<uint32_t> longMap(40, 3);
    HwlVertexProgramX* r = createX();
    // A known word here reveals a write that runs past the 32 kept entries. The mask must reach 0,
    // which a plain 32-bit shift by 32 can't deliver, as C++ leaves it undefined.
    r->outputIds[0] = 0x01020304;
    hwlIxar3VsSetSemanticMap(r, longMap.data(), 40);
    EXPECT_EQ(r->semanticClearMask, 0u);
    EXPECT_EQ(r->outputIds[0], 0x01020304u);
}

TEST_F(VertexProgram, VariantXBindInOrder) {
    info.semanticCount = 3;
    info.exportCount = 1;
    // Seven outputs, each at the position of its own index, fill two identifier words. The eighth
    // byte stays 0xFF, hence 0xFF090807, and the bind writes just those two registers.
    setOutputs({output(2, 0, 0), output(3, 0, 1), output(5, 0, 2), output(6, 0, 3), output(7, 0, 4),
                output(8, 0, 5), output(9, 0, 6)});
    HwlVertexProgramX* r = createX();
    const uint32_t map[3] = {0, 1, 2};
    hwlIxar3VsSetSemanticMap(r, map, 3);
    hwlIxar3VsBind(context, r, 0, &code);
    EXPECT_EQ(r->start, 0x123459u);
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "PM4_SET_CONTEXT_REG 0xA216=0x123459[0x23 R M a=0x7 o=0x123459] 0xA217=0x0 0xA218=0x0 "
                          "0xA219=0x0 0xA21A=0x60000005",
                          "PM4_SET_CONTEXT_REG 0xA1B1=0xFFFF0000",
                          "PM4_SET_CONTEXT_REG 0xA207=0x3F",
                          "PM4_SET_CONTEXT_REG 0xA238=0xFFFFFFF8",
                          "PM4_SET_CONTEXT_REG 0xA0E0=0x0 0xA0E1=0x1 0xA0E2=0x2",
                          "PM4_SET_CONTEXT_REG 0xA185=0x6050302 0xA186=0xFF090807",
                          "PM4_SET_CONTEXT_REG 0xA234=0x234",
                      }));
    EXPECT_EQ(context->vsGprCount, 8u);  // 5 rounded up to a multiple of 4
    EXPECT_EQ(tb.buf->nesting, 0);
}

TEST_F(VertexProgram, OutOfOrderMapsWriteTheFullRegisterSets) {
    setOutputs({output(2, 0, 5)});  // output 0 sits in register 1
    HwlVertexProgramX* r = createX();
    // The last entry is 5 at index 1, so the flag is set and the bind writes the whole semantic
    // range, 10 + 10 + 10 + 2 = 32 registers. The misplaced output likewise brings in ten
    // identifier registers.
    const uint32_t map[2] = {0, 5};
    hwlIxar3VsSetSemanticMap(r, map, 2);
    hwlIxar3VsBind(context, r, 0, &code);
    const Pm4Stream s = tb.decodeFrom(mark);
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (const Pm4Packet& pk : s.packets)
        if (pk.writesRegs && pk.regCount() > 1 && pk.firstReg != 0xA216) runs.push_back({pk.firstReg, pk.regCount()});
    EXPECT_EQ(runs, (std::vector<std::pair<uint32_t, uint32_t>>{
                        {0xA0E0, 10}, {0xA0EA, 10}, {0xA0F4, 10}, {0xA0FE, 2}, {0xA185, 10}}));

    // No semantics and no outputs: neither semantics nor identifiers are written.
    info.semanticCount = 0;
    setOutputs({});
    // Keeps the first bind's semantics out of the second decode. The 0xA234 check below then shows
    // that this bind did write something, so the two missing registers mean more than an empty
    // stream.
    mark = tb.used();
    hwlIxar3VsBind(context, createX(), 0, &code);
    const Pm4Stream t = tb.decodeFrom(mark);
    uint32_t v = 0;
    EXPECT_FALSE(t.lastValue(0xA0E0, &v));
    EXPECT_FALSE(t.lastValue(0xA185, &v));
    EXPECT_TRUE(t.lastValue(0xA234, &v));
}

TEST_F(VertexProgram, VariantYBindTradesUserClipPlanesForClipDistances) {
    // Bit 22 of the output control marks a program that writes clip distances. Without it the bind
    // drops the six low bits of 0x207 and merges these enables into 0x204: 0x1000 | 0x2B = 0x102B.
    // With it 0x207 keeps 0x3F and 0x204 falls back to 0x1000.
    context->clipPlaneEnables = 0x2B;
    shadowCtx(0x204) = 0x1000;
    info.vsOutputControl = 0x3F;
    hwlIxar12VsBind(context, create<HwlVertexProgramY>(true), 0, &code);
    uint32_t v207 = 0, v204 = 0;
    Pm4Stream s = tb.decodeFrom(mark);
    ASSERT_TRUE(s.lastValue(0xA207, &v207) && s.lastValue(0xA204, &v204));
    EXPECT_EQ(v207, 0u);
    EXPECT_EQ(v204, 0x102Bu);
    EXPECT_EQ(context->vsClipDistances, 0u);
    take();

    info.vsOutputControl = 0x40003F;  // writes clip distances
    hwlIxar12VsBind(context, create<HwlVertexProgramY>(true), 0, &code);
    s = tb.decodeFrom(mark);
    ASSERT_TRUE(s.lastValue(0xA207, &v207) && s.lastValue(0xA204, &v204));
    EXPECT_EQ(v207, 0x40003Fu);
    EXPECT_EQ(v204, 0x1000u);
    EXPECT_EQ(shadowCtx(0x204), 0x1000u);
    EXPECT_EQ(shadowCtx(0x207), 0x40003Fu);
    EXPECT_EQ(context->vsClipDistances, 1u);
    take();

    // Returning to a program without clip distances must bring the planes back. The enables still
    // sit in clipPlaneEnables, so no new setter call is needed.
    info.vsOutputControl = 0x3F;
    hwlIxar12VsBind(context, create<HwlVertexProgramY>(true), 0, &code);
    EXPECT_EQ(shadowCtx(0x204), 0x102Bu);
}

TEST_F(VertexProgram, Register1B5TakesTwoBitsFromTheValue) {
    // Just bits 1 and 14 change; the others must survive. From all ones, 0x1000000 has an empty
    // low half, which clears bit 1, and bit 24 keeps bit 14 set: 0xFFFFFFFD.
    struct Case {
        uint32_t before, value, after;
    } cases[] = {
        {0x0, 0x1, 0x2},                     // low half set, bit 16 clear
        {0x0, 0x10001, 0x0},                 // bit 16 set
        {0x4002, 0x0, 0x0},                  // both cleared
        {0x1, 0x1000000, 0x4001},            // bit 24 becomes bit 14
        {0xFFFFFFFF, 0x1000000, 0xFFFFFFFD},
    };
    for (const Case& k : cases) {
        shadowCtx(0x1B5) = k.before;
        hwlVsSetReg1B5(context, nullptr, k.value);
        uint32_t v = 0;
        EXPECT_TRUE(tb.decodeFrom(mark).lastValue(0xA1B5, &v));
        EXPECT_EQ(v, k.after) << std::hex << k.before << " " << k.value;
        EXPECT_EQ(shadowCtx(0x1B5), k.after);
        mark = tb.used();
    }
}

TEST_F(VertexProgram, FillersInstallEachVariantsRoutines) {
    HwlFuncTable table{};
    HwlCaps caps{};
    hwlIxar3FillVertexProgramFuncs(&table, &caps);
    EXPECT_EQ(table.vertexProgram.hwlVsBind, &hwlIxar3VsBind);
    EXPECT_EQ(caps.word(229 + 1), 8u);
    EXPECT_EQ(caps.word(229 + 2), 0x7FFFFFFFu);
    // Walks the struct as an array of pointers to catch an entry the filler forgot. This relies on
    // its first 14 members being function pointers with no other fields between them.
    for (uint32_t i = 0; i < 14; ++i)
        EXPECT_NE(reinterpret_cast<void* const*>(&table.vertexProgram)[i], nullptr) << "entry " << i;
    hwlIxar12FillVertexProgramFuncs(&table, &caps);
    EXPECT_EQ(table.vertexProgram.hwlVsCreate, &hwlIxar12VsCreate);
    EXPECT_EQ(caps.word(229 + 1), 16u);
    info.codeSize = 0x123;
    EXPECT_EQ(table.vertexProgram.hwlVsGetCodeSize(&info), 0x123u);
}

}  // namespace
