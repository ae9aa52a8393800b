// OBEL-class pixel-program count pass, limit checks, renumbering, separate-word and six-word packing,
// and the create entries built on them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hwl/func_table.h"
#include "hwl/obel/pixel_program.h"
#include "hwl/obel/ps_create.h"
#include "hwl/obel/ps_pack.h"
#include "hwl/program_code.h"
#include "obel_fixture.h"
#include "support/alloc_counter.h"

namespace {

// A program record with its instruction records behind it.
class Program {
public:
    ObelPixelInstruction& add(uint32_t kind) {
        records_.emplace_back();
        std::memset(&records_.back(), 0, sizeof(ObelPixelInstruction));
        records_.back().kind = kind;
        return records_.back();
    }
    ObelPixelInstruction& input(uint16_t colorDest) {
        ObelPixelInstruction& r = add(OBEL_INSTR_INPUT);
        r.input.colorDest = colorDest;
        r.input.colorWriteMode = 1;
        return r;
    }
    ObelPixelInstruction& texture(uint8_t opcode = 1, bool dependent = false) {
        ObelPixelInstruction& r = add(OBEL_INSTR_TEXTURE);
        r.texture.opcode = opcode;
        r.texture.dependent = dependent ? 1 : 0;
        return r;
    }
    ObelPixelInstruction& alu(uint32_t kind = OBEL_INSTR_ALU) { return add(kind); }
    ObelPixelProgram* build() {
        bytes_.assign(sizeof(ObelPixelProgram) + records_.size() * sizeof(ObelPixelInstruction), 0);
        auto* p = reinterpret_cast<ObelPixelProgram*>(bytes_.data());
        p->recordCount = static_cast<uint32_t>(records_.size());
        if (!records_.empty()) std::memcpy(p + 1, records_.data(), records_.size() * sizeof(ObelPixelInstruction));
        return p;
    }

private:
    std::vector<ObelPixelInstruction> records_;
    std::vector<uint8_t> bytes_;
};

struct Arrays {
    std::vector<uint32_t> words = std::vector<uint32_t>(6 * 600, 0xCDCDCDCD);
    ObelPackedProgram packed{};
    uint32_t inputBlock[17] = {};
    Arrays() {
        uint32_t** slots[6] = {&packed.texture, &packed.colorAddr, &packed.alphaAddr, &packed.ext, &packed.colorInstr,
                               &packed.alphaInstr};
        for (int i = 0; i < 6; ++i) *slots[i] = words.data() + 600 * i;
    }
};

TEST(ObelPsPack, FivePhasesAreRefusedByBothEntries) {
    for (auto entry : {hwlObelPackPixelProgram, hwlObelPackPixelProgramExt}) {
        Program prog;
        prog.input(0);
        for (int i = 0; i < 5; ++i) prog.texture(), prog.alu();  // texture after ALU: a phase each
        ObelPixelProgram* p = prog.build();
        Arrays a;
        EXPECT_EQ(entry(p, a.inputBlock, &a.packed), 0x80000011u);
        EXPECT_EQ(p->phaseCount, 5u);
        EXPECT_EQ(a.words[0], 0xCDCDCDCDu) << "nothing packed";
    }
}

TEST(ObelPsPack, OpcodeZeroTexturesCannotMakeAFifthNode) {
    // Texture, ALU, an opcode-0 texture, a texture: the count pass sees 2 phases (the opcode-0 texture
    // clears the after-ALU flag), but the packing splits before both later textures: 3 nodes.
    Program prog;
    prog.texture();
    prog.alu();
    prog.texture(0);
    prog.texture();
    ObelPixelProgram* p = prog.build();
    Arrays a;
    EXPECT_EQ(hwlObelPackPixelProgram(p, a.inputBlock, &a.packed), 0x80000011u);
    EXPECT_EQ(p->phaseCount, 2u);
}

TEST(ObelPsPack, CountPassAndSeparateWords) {
    Program prog;
    prog.add(OBEL_INSTR_INPUT);  // writes nothing
    ObelPixelInstruction& t = prog.texture();
    t.texture.dest = 3;
    t.texture.source = 33;  // bit 5 goes to bit 19
    t.texture.unit = 2;
    ObelPixelProgram* p = prog.build();
    Arrays a;
    ASSERT_EQ(hwlObelPackPixelProgramExt(p, a.inputBlock, &a.packed), 0u);
    // One phase; the last record is a texture, so one more ALU slot than ALU instructions (0 -> 1).
    EXPECT_EQ(p->phaseCount, 1u);
    EXPECT_EQ(p->aluCount, 1u);
    EXPECT_EQ(p->aluSlotCount, 1u);
    EXPECT_EQ(p->unitCounts[2], 1u);
    EXPECT_EQ(p->highestTemp, 33u);
    // No input writes anything: header count 0, one zero word.
    EXPECT_EQ(a.inputBlock[0], 0u);
    EXPECT_EQ(a.inputBlock[1], 0u);
    // Texture word: source 33 & 31 = 1, dest 3 << 6, unit 2 << 11, opcode 1 << 15, source bit 5 -> bit 19.
    EXPECT_EQ(a.packed.texture[0], 1u | 3u << 6 | 2u << 11 | 1u << 15 | 1u << 19);
    EXPECT_EQ(a.packed.config, 0u | 1u << 3) << "1 phase, first node holds a texture";
    // The node without ALU instructions got an all-zero slot 0; it sits in slot 4 - 1 = 3.
    EXPECT_EQ(a.packed.colorAddr[0], 0u);
    EXPECT_EQ(a.packed.nodes[3], 0u) << "S 0, a - 1 = 0, D 0, t - 1 = 0";
    EXPECT_EQ(a.packed.nodes[0], 0u);
    // A second pack of the same record does not count again.
    p->phaseCount = 3;
    hwlObelCountPixelProgram(p);
    EXPECT_EQ(p->phaseCount, 3u);
}

TEST(ObelPsPack, DependentTextureStartsANode) {
    Program prog;
    prog.texture();
    prog.texture(1, true);
    ObelPixelInstruction& al = prog.alu(OBEL_INSTR_ALU_OUTPUT);
    al.alu.colorOutputMask = 1;
    al.alu.colorSrc[0] = 0x8000 | 5;  // constant 5: field 32 + 5
    ObelPixelProgram* p = prog.build();
    Arrays a;
    ASSERT_EQ(hwlObelPackPixelProgram(p, a.inputBlock, &a.packed), 0u);
    EXPECT_EQ(p->phaseCount, 2u);
    EXPECT_EQ(p->aluSlotCount, 2u) << "one ALU, one extra phase";
    EXPECT_EQ(p->highestConst, 5u);
    // Node 0 (slot 2): texture 0, its zero ALU slot 0. Node 1 (slot 3): ALU start 1, texture start 1,
    // output seen (bit 22).
    EXPECT_EQ(a.packed.nodes[2], 0u);
    EXPECT_EQ(a.packed.nodes[3], 1u | 1u << 12 | 1u << 22);
    EXPECT_EQ(a.packed.colorAddr[1] & 63, 37u);
    EXPECT_EQ(a.packed.config & 7, 1u);
}

TEST(ObelPsPack, ExtRenumbersHighInputTemporaries) {
    Program prog;
    prog.input(0);
    prog.input(1);
    prog.input(40);
    ObelPixelInstruction& x = prog.alu();
    x.alu.colorSrc[0] = 40;
    x.alu.colorSrc[1] = 2;
    x.alu.colorDest = 1;
    x.alu.colorWriteMask = 7;
    ObelPixelProgram* p = prog.build();
    Arrays a;
    ASSERT_EQ(hwlObelPackPixelProgramExt(p, a.inputBlock, &a.packed), 0u);
    EXPECT_EQ(hwlObelPsRecord(p, 3)->input.colorDest, 2u);
    EXPECT_EQ(hwlObelPsRecord(p, 4)->alu.colorSrc[0], 2u);
    EXPECT_EQ(hwlObelPsRecord(p, 4)->alu.colorSrc[1], 40u);
    EXPECT_EQ(hwlObelPsRecord(p, 4)->alu.colorDest, 1u);
    EXPECT_EQ(a.inputBlock[0], 2u) << "three input words";
    EXPECT_EQ(a.inputBlock[3] >> 17 & 31, 2u);
}

TEST(ObelPsPack, SixWordInputsOnlyAndInstructionLimit) {
    Program prog;
    prog.input(4);
    ObelPixelProgram* p = prog.build();
    uint32_t code[6 * 4] = {};
    uint32_t inputBlock[17] = {};
    ObelSixWordProgram out{};
    out.code = code;
    ASSERT_EQ(hwlObelPackPixelProgramB(p, inputBlock, &out), 0u);
    EXPECT_EQ(code[0], 5u) << "the appended end instruction";
    EXPECT_EQ(out.countWord, 0u) << "instruction count 1";
    // Colour write mode 1 -> bit 16, destination 4 -> bits 18-24.
    EXPECT_EQ(inputBlock[1], 1u << 16 | 4u << 18);

    // Flow + ALU + texture counts of 513 fail; 512 pass (the summary fields are set directly).
    for (uint32_t total : {513u, 512u}) {
        Program big;
        big.alu();
        ObelPixelProgram* q = big.build();
        hwlObelCountPixelProgram(q);
        q->aluCount = static_cast<uint16_t>(total - 12);
        q->textureCount = 10;
        q->flowCount = 2;
        uint32_t room[6 * 4] = {};
        ObelSixWordProgram o{};
        o.code = room;
        EXPECT_EQ(hwlObelPackPixelProgramB(q, inputBlock, &o), total == 513 ? 0x80000018u : 0u) << total;
    }
}

TEST(ObelPsPack, SelectTables) {
    uint8_t s = 21, c2 = 0, c1 = 0, c0 = 0;
    hwlObelRgbSelect(&s, &c2, &c1, &c0);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(c0 + c1 * 10 + c2 * 100, 666u);
    s = 29;
    hwlObelRgbSelect(&s, &c2, &c1, &c0);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(c0 * 100 + c1 * 10 + c2, 321u);
    const uint8_t alpha[][3] = {{4, 1, 1}, {10, 1, 3}, {13, 3, 1}, {17, 0, 6}};
    for (const auto& k : alpha) {
        uint8_t sel = k[0], comp = 9;
        hwlObelAlphaSelect(&sel, &comp);
        EXPECT_EQ(sel, k[1]) << int(k[0]);
        EXPECT_EQ(comp, k[2]) << int(k[0]);
    }
}

class ObelPsCreate : public ObelEntryTest {};

TEST_F(ObelPsCreate, SeparateAndSixWordCreates) {
    Open(0);
    Program prog;
    prog.input(0);
    prog.texture();
    prog.alu(OBEL_INSTR_ALU_OUTPUT).alu.colorOutputMask = 1;
    HwlPixelProgramCode code{1, 1, 0, 1, prog.build()};
    std::vector<uint32_t> codeRecord(hwlObelPsCodeBytes(1, 1, false) / 4);
    uint32_t counts[2] = {};
    void* record = hwlObelPsCreate(context_, &code, codeRecord.data(), counts);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[1], 1u);
    EXPECT_EQ(codeRecord[OBEL_PS_CODE_ALU_COUNT], 1u);
    hwlObelPsDestroy(record);

    // Counts too small for what the packer makes: refused.
    HwlPixelProgramCode small{0, 1, 0, 1, code.code};
    EXPECT_EQ(hwlObelPsCreate(context_, &small, codeRecord.data(), counts), nullptr);

    // Chip types 9-12: an empty program still gets its end instruction in the margin; count 0.
    Open(9);
    Program empty;
    HwlPixelProgramCode none{0, 0, 0, 0, empty.build()};
    uint32_t n = 99;
    record = hwlObelPsCreateC(context_, &none, nullptr, &n);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(n, 0u);
    // The constant 7 lands in bits 4-6 of the 0x1180 value (image word 4 after 0x12F6 and the header).
    EXPECT_EQ(static_cast<uint32_t*>(record)[OBEL_PS_B_HEADER_WORDS + 3] >> 4 & 7, 7u);
    hwlObelPsDestroy(record);

    // A program over the six-word limits is refused with nothing kept.
    Program many;
    for (int i = 0; i < 17; ++i) many.input(static_cast<uint16_t>(i));
    HwlPixelProgramCode over{0, 1, 0, 0, many.build()};
    EXPECT_EQ(hwlObelPsCreateB(context_, &over, nullptr, &n), nullptr);
}

TEST_F(ObelPsCreate, EveryHeapFailureGivesNullAndKeepsNothing) {
    if (!AllocFailer::supported()) GTEST_SKIP() << "the allocator cannot fail in this build";
    for (uint32_t chip : {0u, 4u, 9u}) {
        Open(chip);
        Program prog;
        prog.input(0);
        prog.texture();
        prog.alu(OBEL_INSTR_ALU_OUTPUT).alu.colorOutputMask = 1;
        HwlPixelProgramCode code{1, 1, 0, 1, prog.build()};
        std::vector<uint32_t> codeRecord(1024);
        auto create = chip == 9 ? hwlObelPsCreateB : hwlObelPsCreate;
        for (size_t nth = 1;; ++nth) {
            uint32_t counts[2] = {};
            void* record = nullptr;
            bool failed = false;
            {
                AllocFailer fail(nth);
                record = create(context_, &code, codeRecord.data(), counts);
                failed = fail.failed();
            }
            if (!failed) {
                ASSERT_NE(record, nullptr) << chip;
                hwlObelPsDestroy(record);
                break;
            }
            EXPECT_EQ(record, nullptr) << "chip type " << chip << ", allocation " << nth;
            ASSERT_LT(nth, 16u);
        }
    }
}

}  // namespace
