// OBEL-class vertex programs: the create's instruction scan and padding, the bind's registers, the
// vector-memory uploads and their room, the pixel-input routing of both members, the 0x850 and 0x8B5
// entries, and the vertex and compute sub-tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/obel/fill.h"
#include "hwl/obel/vertex_program.h"
#include "hwl/program_code.h"
#include "obel_render_state_fixture.h"

namespace {

// Drives the OBEL-class vertex entries and compares what they return, emit or leave in the
// register shadow with values worked out by hand. Programs come first: the create scans and pads
// their code into an ObelVertexProgram block, whose fields the bind turns into register writes.
// The fixture tests call Mark, run an entry, then read the stream through Written, Emitted or
// Decoded, or a register through Shadow. Vector-memory uploads and pixel-input routing follow that
// pattern. At the end the table filler runs per chip type to see which member each entry gets.
uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The count is raised to three before it is scaled by the 16 bytes of an instruction, so 0, 1 and
// 3 instructions give 48 and 5 give 80. The code pointer is null, so the size has to come from the
// count alone.
TEST(ObelVertexProgram, CodeSizeHasThreeInstructionsAtLeast) {
    for (uint16_t n : {0, 1, 3, 5}) {
        HwlVertexProgramCode code{n, 0, nullptr};
        EXPECT_EQ(hwlObelVsGetCodeSize(&code), (n < 3 ? 3u : n) * 16) << n;
    }
}

TEST(ObelVertexProgram, CreateScansEveryInstructionAndPads) {
    // I0: group 0 operation 6 (reads source 1 only), destination kind 0 index 7; source 1 of kind 1
    //     index 3, source 3 of kind 1 index 9 (not read: operation 6 lacks bit 2).
    // I1: the same operation writing kind 2 index 0 with w0 bit 28, so source 3 (kind 1 index 4) is read.
    const uint32_t code[8] = {6 | 7u << 13, 1 | 3u << 5, 0, 1 | 9u << 5,
                              6 | 2u << 8 | 1u << 28, 0, 0, 1 | 4u << 5};
    // An instruction is four dwords, w0 and three source words, so a count of 2 covers all eight.
    // In w0 the operation sits in the low bits, the destination kind from bit 8 and its index from
    // bit 13; a source word has its kind in the low bits and its index from bit 5.
    const HwlVertexProgramCode program{2, 0, code};
    uint32_t out[12] = {}, count = 0;
    auto* v = static_cast<ObelVertexProgram*>(hwlObelVsCreate(nullptr, &program, 0, out, &count));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(count, 3u);
    // The code is copied unchanged, and the filler instruction 0, 2, 2, 2 brings two instructions
    // up to three.
    EXPECT_EQ((std::vector<uint32_t>(out, out + 12)),
              (std::vector<uint32_t>{code[0], code[1], code[2], code[3], code[4], code[5], code[6], code[7], 0, 2, 2, 2}));
    EXPECT_EQ(v->instructionCount, 3u);
    // Taken after padding, so this is the index of the filler and not of I1.
    EXPECT_EQ(v->lastInstruction, 2u);
    EXPECT_EQ(v->lastOutputAtZero, 1u);
    EXPECT_EQ(v->lastKind1Read, 1u) << "source 3 of I1 is read through w0 bit 28";
    EXPECT_EQ(v->maxKind1Source, 9u) << "every kind-1 source counts";
    EXPECT_EQ(v->maxKind0Dest, 7u);
    EXPECT_EQ(v->maxKind23Dest, 0u);
    // The divisors are the maxima above plus one: 9 + 1 = 10 and 0 + 1 = 1 here, 7 + 1 = 8 for
    // budgetB. Whole division gives 72 / 10 = 7, below the cap of 10, while 72 / 8 = 9 is cut to
    // the cap of 6.
    EXPECT_EQ(v->budgetA, 7u) << "min(72 / 10, 72 / 1, 10)";
    EXPECT_EQ(v->budgetB, 6u) << "min(72 / 8, 6)";
    // The caller owns the created block, and v is about to be reused, so the first block is
    // released here.
    hwlFreeBlock(v);

    v = static_cast<ObelVertexProgram*>(hwlObelVsCreateB(nullptr, &program, 0, out, &count));
    ASSERT_NE(v, nullptr);
    // This member divides 128 instead of 72, so 128 / 10 = 12 and the cap of 10 now decides.
    EXPECT_EQ(v->budgetA, 10u) << "min(128 / 10, 128 / 1, 10)";
    EXPECT_EQ(v->budgetB, 6u) << "min(128 / 8, 6)";
    hwlFreeBlock(v);
}

TEST(ObelVertexProgram, AttributesFillTheInputMapAndMoreThanSixteenAreRefused) {
    const uint32_t code[4] = {};
    const HwlVertexProgramCode program{1, 0, code};
    // The list is a dword count followed by 28-byte entries. Space for 17 is there from the start,
    // so the count raised to 17 further down still describes real memory; entries not filled in
    // stay zero.
    std::vector<uint8_t> list(4 + 17 * 28);
    uint32_t n = 2;
    std::memcpy(list.data(), &n, 4);
    const uint8_t a0[3] = {3, 4, 5}, a1[3] = {0xFF, 1, 2};
    std::memcpy(&list[4], a0, 3);
    std::memcpy(&list[4 + 28], a1, 3);
    uint32_t out[12], count;
    auto* v = static_cast<ObelVertexProgram*>(hwlObelVsCreate(nullptr, &program, Address(list.data()), out, &count));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(count, 3u) << "one instruction and two fillers";
    // Byte 0 is the lowest, and the top byte is the entry's first byte plus one. With 0xFF the sum
    // 0x100 is cut to 0x00, which gives 0x000201FF in the next word.
    EXPECT_EQ(v->inputMap[0], 0x04050403u) << "bytes 3, 4, 5 and 3 + 1";
    EXPECT_EQ(v->inputMap[1], 0x000201FFu) << "0xFF + 1 keeps its byte";
    EXPECT_EQ(v->inputMap[2], 0u);
    hwlFreeBlock(v);
    n = 17;
    std::memcpy(list.data(), &n, 4);
    // A refusal gives null, so there is no block to free.
    EXPECT_EQ(hwlObelVsCreate(nullptr, &program, Address(list.data()), out, &count), nullptr);
}

class ObelVertexTest : public ObelRenderStateTest {};

TEST_F(ObelVertexTest, BindRegisters) {
    // Built by hand rather than created, so that each field has a value that is easy to tell apart
    // in the registers.
    ObelVertexProgram v{};
    v.lastInstruction = 30;
    v.lastOutputAtZero = 5;
    v.lastKind1Read = 40;
    v.budgetA = 7;
    v.budgetB = 6;
    v.inputMap[0] = 0x11;
    v.inputMap[15] = 0xFF;
    Mark();
    hwlObelVsBind(context_, &v, 1000, nullptr);
    // 1000 + 30 = 1030, & 0x3FF = 6; 1005 & 0x3FF = 1005; 1040 & 0x3FF = 16.
    EXPECT_EQ(Written(0x8B4) >> 20 & 0x3FF, 6u);
    // Three 10-bit fields: the base, the base plus lastOutputAtZero and the base plus
    // lastInstruction. Each sum must be masked, since an unmasked 1030 would spill into bit 30.
    EXPECT_EQ(Written(0x8B4), 1000u | 1005u << 10 | 6u << 20);
    EXPECT_EQ(Written(0x8B6), 16u);
    // budgetA sits in the low bits, budgetB from bit 4, and from bit 8 a number that depends on
    // the bind member, 4 for this one.
    EXPECT_EQ(Written(0x820), 0xB00000u | 4u << 8 | 6u << 4 | 7u);
    EXPECT_EQ(Written(0x8A1), 0u);
    EXPECT_EQ(Written(0x88C), 0x11u);
    EXPECT_EQ(Written(0x89B), 0xFFu);
    const Pm4Stream s = Decoded();
    ASSERT_EQ(s.packets.size(), 7u);
    // The sixteen input-map words go out as two runs of eight. The 7 from bit 16 up is the count
    // less one, and the second run starts at 0x88C + 8 = 0x894.
    EXPECT_EQ(s.packets[5].header, 0x7088Cu);
    EXPECT_EQ(s.packets[6].header, 0x70894u);
    struct Member {
        void (*bind)(HwlContext*, void*, uint32_t, const HwlMemRef*);
        uint32_t n;
    } members[] = {{hwlObelVsBindB, 6}, {hwlObelVsBindC, 8}, {hwlObelVsBindD, 2}, {hwlObelVsBindE, 5}};
    for (const Member& m : members) {
        m.bind(context_, &v, 0, nullptr);
        uint32_t last = 0;
        // No Mark separates these binds, so the newest write is the one that tells them apart. If
        // 0x820 were not in the stream, last would stay 0, which matches no row.
        Decoded().lastValue(0x820, &last);
        EXPECT_EQ(last >> 8 & 0xF, m.n);
    }
}

TEST_F(ObelVertexTest, ConstantUploadWordsAndRoom) {
    Start(1);
    const uint32_t values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Mark();
    hwlObelVsSetAluConsts(context_, 5, 2, values);
    // 0x00078881 is a type-0 header: 8 - 1 = 7 from bit 16, 0x8000 for the one-register form, and
    // register 0x881. The start vector goes to 0x880 first, then all eight values go to 0x881.
    EXPECT_EQ(Emitted(), (Words{0x8A1, 0, 0x880, 517, 0x00078881, 1, 2, 3, 4, 5, 6, 7, 8})) << "512 + 5";
    // Entry 3 takes the array first and the first vector last, from base 0.
    Mark();
    hwlObelVsUploadConsts(context_, values, 1, 9);
    EXPECT_EQ(Emitted(), (Words{0x8A1, 0, 0x880, 9, 0x00038881, 1, 2, 3, 4}));
    // Near the limit the upload submits first rather than run into the area behind it.
    buf_->write = buf_->limit - 10;
    Mark();
    hwlObelVsSetAluConsts(context_, 0, 2, values);
    EXPECT_EQ(Submissions(), 1u);
    // Two vectors take 2 + 2 + 1 + 8 = 13 dwords, more than the gap of 10 before the limit, and
    // the upload comes out whole after the submission.
    EXPECT_EQ(Emitted().size(), 13u);
}

TEST_F(ObelVertexTest, LongUploadsGoOutInPacketsThatFitTheArea) {
    // 300 vectors: 256 then 44, each packet within the area behind the limit.
    std::vector<uint32_t> values(4 * 300);
    // Each value is its own index, so a last dword of 1199 shows that the second part went on from
    // the right place in the array.
    for (uint32_t i = 0; i < values.size(); ++i) values[i] = i;
    Start(0, 0, 0);
    usableBytes_ = 16384;
    BindAndAttach();
    Mark();
    hwlObelVsUploadConsts(context_, values.data(), 300, 0);
    const Pm4Stream s = Decoded();
    // Two rounds of three packets: each part sends its set-up again ahead of its data. The second
    // part starts at vector 256, and its data header counts 4 * 44 - 1 = 175.
    ASSERT_EQ(s.packets.size(), 6u);
    EXPECT_EQ(s.packets[2].header, (4u * 256 - 1) << 16 | 0x8881);
    EXPECT_EQ(s.packets[4].text(), "PM4_TYPE0 0x880=0x100");
    EXPECT_EQ(s.packets[5].header, (4u * 44 - 1) << 16 | 0x8881);
    EXPECT_EQ(s.packets[5].body.back(), 4u * 300 - 1);
}

TEST_F(ObelVertexTest, ConstRangePathAnd850) {
    hwlObelVsSetConstRange(context_, 0, 256);
    // The last index sits from bit 16 and the first in the low bits: 0 + 256 - 1 = 0xFF here, 3 +
    // 4 - 1 = 6 for the next call.
    EXPECT_EQ(Shadow(0x8B5), 0xFF0000u);
    hwlObelVsSetConstRange(context_, 3, 4);
    EXPECT_EQ(Shadow(0x8B5), 6u << 16 | 3u);
    Shadow(0x850) = 0x1;
    hwlObelVsSetReg850Bit8(context_, 3);
    // The argument 3 counts as a flag: it sets bit 8 alone, not 3 << 8, and the bit 0 stored
    // beforehand survives.
    EXPECT_EQ(Shadow(0x850), 0x101u);
    Mark();
    hwlObelVsSelectVertexPath(context_, 0);
    // Path 0 clears bit 8 and sends 0x850 alone. Path 1 sets the bit and sends 0x820 as well, with
    // a value that differs between the two members.
    EXPECT_EQ(Decoded().text(), "PM4_TYPE0 0x850=0x1\n");
    Mark();
    hwlObelVsSelectVertexPath(context_, 1);
    EXPECT_EQ(Decoded().text(), "PM4_TYPE0 0x850=0x101\nPM4_TYPE0 0x820=0x300000\n");
    hwlObelVsSelectVertexPathB(context_, 1);
    EXPECT_EQ(Shadow(0x820), 0x140000u);
}

// Selector fields of a base route word: x at 13, y 16, z 19, w 22, the offset in bits 0-5.
uint32_t BaseRoute(uint32_t x, uint32_t y, uint32_t z, uint32_t w, uint32_t offset) {
    // BaseRoute(0, 1, 4, 5, 2), for example, is 0x1610002. Selectors 0 to 2 pick components, while
    // 4 and 5 fill the places for which a coordinate has none.
    return x << 13 | y << 16 | z << 19 | w << 22 | offset;
}

TEST_F(ObelVertexTest, RoutingOfAnEmptyDescriptionAndOfTwoCoordinates) {
    ObelPixelInputDesc d{};
    hwlObelVsSetReg1B5(context_, &d, 0);
    EXPECT_EQ(Shadow(0x824), 3u) << "F exactly 1 with S 0";
    EXPECT_EQ(Shadow(0x825), 0u);
    EXPECT_EQ(Shadow(0x1001), 0u);

    d.coordComponents[0] = d.coordComponents[1] = 2;
    d.presence[0] = 7;  // interpolation code 8
    Mark();
    hwlObelVsSetReg1B5(context_, &d, 0);
    EXPECT_EQ(Written(0x824), 3u) << "word 0 present: bit 1";
    // Each coordinate has three bits for its component count. The route offsets add these counts
    // up: coordinate 1 starts at 2, and the empty coordinate 2 stands at 4, the total that 0x10C0
    // has in its low bits.
    EXPECT_EQ(Written(0x825), 2u | 2u << 3);
    EXPECT_EQ(Written(0x10C4), BaseRoute(0, 1, 4, 5, 0) | 8u << 9);
    EXPECT_EQ(Written(0x10C5), BaseRoute(0, 1, 4, 5, 2) | 1u << 6) << "bit 6 = F bit 1";
    EXPECT_EQ(Written(0x10C6), BaseRoute(4, 4, 4, 5, 4));
    EXPECT_EQ(Written(0x10C0), 0x40000u | 1u << 7 | 4u);
    EXPECT_EQ(Written(0x1001), 0x12u);
    const Pm4Stream s = Decoded();
    ASSERT_EQ(s.packets.size(), 6u);
    EXPECT_EQ(s.packets[3].header, 0x10824u);
    // Eight route words, 0x10C4 to 0x10CB, go out in one run although two coordinates have
    // components.
    EXPECT_EQ(s.packets[4].header, 0x710C4u);
}

TEST_F(ObelVertexTest, GeneratedCoordinatesAndTheExemptFirst) {
    ObelPixelInputDesc d{};
    d.coordComponents[0] = d.coordComponents[1] = 2;
    // Cleared first, so that the bit expected below must come from the call.
    Shadow(0x1007) = 0;
    // Bit 16 exempts coordinate 0, so it keeps its own components.
    Mark();
    hwlObelVsSetReg1B5(context_, &d, 0x10001);
    EXPECT_EQ(Written(0x10C4), BaseRoute(0, 1, 4, 5, 0));
    // Each coordinate has two bits in 0x1002 from bit 16 up: coordinate 0 at 16, coordinate 1 at
    // 18. That is why bit 19 reads as 2 further down.
    EXPECT_EQ(Written(0x1002) >> 16 & 3, 0u);
    EXPECT_EQ(Shadow(0x1007), 1u << 4);
    // Coordinate 1 generated: selectors (0, 1, 2, 5), its S' field cleared, bit 19 of 0x1002.
    Mark();
    hwlObelVsSetReg1B5(context_, &d, 0x2);
    EXPECT_EQ(Written(0x10C5), BaseRoute(0, 1, 2, 5, 2));
    EXPECT_EQ(Shadow(0x1001), 2u);
    EXPECT_EQ(Shadow(0x1002) >> 18 & 3, 2u);
    // Coordinate 2 generated without components takes three: coordinate 3 starts at 4 + 3.
    Mark();
    hwlObelVsSetReg1B5(context_, &d, 0x4);
    EXPECT_EQ(Written(0x10C7) & 0x3F, 7u);
    EXPECT_EQ(Shadow(0x10C0) & 0x7F, 7u);
    hwlObelVsSetReg1B5(context_, &d, 0);
    // A call without generated coordinates leaves 0x1007 at 0, so nothing from the earlier calls
    // lingers there.
    EXPECT_EQ(Shadow(0x1007), 0u);
}

TEST_F(ObelVertexTest, LaterRoutingUsesSixBitSources) {
    Start(9);
    ObelPixelInputDesc d{};
    d.coordComponents[0] = d.coordComponents[1] = 2;
    d.presence[1] = 3;  // interpolation code 2; also sets F bits 1-4
    d.codes[0] = 1;
    d.codes[1] = 2;
    d.codes[2] = 3;
    Mark();
    hwlObelVsSetReg1B5B(context_, &d, 0x4);
    const Pm4Stream s = Decoded();
    ASSERT_GE(s.packets.size(), 2u);
    EXPECT_EQ(s.packets[0].text(), s.packets[1].text()) << "0x1047 twice";
    // 0x12 holds the two component counts, 2 | 2 << 3, and the three codes follow in steps of
    // three bits from bit 24.
    EXPECT_EQ(Written(0x1047), 0x12u | 1u << 24 | 2u << 27 | 3u << 30);
    // x = 0, y = 1, z and w constant (62, 63).
    EXPECT_EQ(Written(0x101D), 0u | 1u << 6 | 62u << 12 | 63u << 18);
    // Sources run on after the two of coordinate 0, hence 2 and 3. The interpolation code 2 lands
    // at bit 27.
    EXPECT_EQ(Written(0x101E), (2u | 3u << 6 | 62u << 12 | 63u << 18) | 1u << 24 | 2u << 27);
    // Coordinate 2 generated without components: 4, 5, 6, 7, and coordinate 3 without any.
    EXPECT_EQ(Written(0x101F), 4u | 5u << 6 | 6u << 12 | 7u << 18);
    // Six-bit fields of 62, 62, 62 and 63: the pattern of a coordinate without components, as (4,
    // 4, 4, 5) is in the base form.
    EXPECT_EQ(Written(0x1020), 0xFFEFBEu);
    EXPECT_EQ(Written(0x10C0), 0x40000u | 2u << 7 | 7u);
}

TEST(ObelVertexFill, EntriesByChipTypeAndTheComputeStubs) {
    // The bind varies more finely than the other entries: types 4 and 14 take bind B yet keep the
    // base create and routing, and type 15 keeps the base bind but takes path B.
    struct Case {
        uint32_t chip;
        void (*bind)(HwlContext*, void*, uint32_t, const HwlMemRef*);
    } cases[] = {{0, hwlObelVsBind},   {3, hwlObelVsBind},  {4, hwlObelVsBindB}, {14, hwlObelVsBindB},
                 {9, hwlObelVsBindD},  {10, hwlObelVsBindC}, {11, hwlObelVsBindE}, {12, hwlObelVsBindC},
                 {15, hwlObelVsBind}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.chip);
        // A cleared table and caps for each chip type, so that no entry or value seen below can be
        // left over from the row before.
        HwlFuncTable table{};
        HwlCaps caps{};
        hwlObelFillTable(&table, k.chip, &caps, nullptr);
        const HwlVertexProgramFuncs& t = table.vertexProgram;
        const bool later = k.chip >= 9 && k.chip <= 12;
        EXPECT_EQ(t.hwlVsBind, k.bind);
        EXPECT_EQ(t.hwlVsCreate, later ? &hwlObelVsCreateB : &hwlObelVsCreate);
        EXPECT_EQ(t.hwlVsSetReg1B5, later ? &hwlObelVsSetReg1B5B : &hwlObelVsSetReg1B5);
        EXPECT_EQ(t.hwlVs13, k.chip == 15 ? &hwlObelVsSelectVertexPathB : &hwlObelVsSelectVertexPath);
        EXPECT_EQ(t.hwlVsUploadCode, &hwlObelVsUploadConsts);
        EXPECT_EQ(caps.vertexProgram[4], 256u);
        EXPECT_EQ(caps.computeProgram[0], 1u);
        EXPECT_EQ(caps.computeProgram[2], 0u);
        const HwlComputeProgramFuncs& cs = table.computeProgram;
        EXPECT_EQ(cs.hwlCsReserved1, nullptr);
        EXPECT_EQ(cs.hwlCsReserved9, nullptr);
        EXPECT_EQ(cs.hwlCsSpare15, nullptr);
        // Every stub answers nothing and touches nothing.
        uint32_t handBack = 0xAB;
        EXPECT_EQ(cs.hwlCsCreate(nullptr, nullptr, &handBack), nullptr);
        EXPECT_EQ(handBack, 0xABu);
        EXPECT_EQ(cs.hwlCsConstBufCreate(), nullptr);
        EXPECT_EQ(cs.hwlCsConstBufDescribe(nullptr, nullptr, nullptr), 0u);
        EXPECT_EQ(cs.hwlCsReserved10(nullptr), 0u);
        // These stubs return no result, so getting through the calls with null arguments is itself
        // the check.
        cs.hwlCsBind(nullptr, nullptr, 0, nullptr);
        cs.hwlCsReserved2(nullptr, 0, 0, 0);
        cs.hwlCsReserved4(nullptr, 0, 0);
        cs.hwlCsDestroy(nullptr);
        cs.hwlCsSetAluConsts(nullptr, 0, 0, nullptr);
        cs.hwlCsSetLoopConsts(nullptr, 0, 0, nullptr);
        cs.hwlCsSetBoolConsts(nullptr, 0);
        cs.hwlCsConstBufDestroy(nullptr);
        cs.hwlCsBindConstBufs(nullptr, 0, nullptr);
    }
}

}  // namespace
