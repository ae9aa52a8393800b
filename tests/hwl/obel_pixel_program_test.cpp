// OBEL-class pixel programs: code sizes, the banked upload of the code-upload record, the bind of the
// register record, pixel constants in the 24-bit float, and the records of chip types 9-12. Packer output
// is written by hand: only where the words go is checked, not what they mean.
#include <gtest/gtest.h>

#include <vector>

#include "hwl/obel/pixel_program.h"
#include "hwl/program_code.h"
#include "obel_fixture.h"

namespace {

using Words = std::vector<uint32_t>;

// Packer output with recognisable words: ALU array k word i = 0xA000 * (k + 1) + i, texture i = 0x7000 + i.
struct Packed {
    Words alu[OBEL_PS_MAX_ALU_ARRAYS], texture, outputs, codeB;
    ObelPackedPixelProgram p{};
    Packed(uint32_t A, uint32_t T, uint32_t K, uint32_t F = 0) {
        p.aluCount = A;
        p.textureCount = T;
        p.thirdCount = F;
        p.outputCount = K;
        for (uint32_t k = 0; k < OBEL_PS_MAX_ALU_ARRAYS; ++k) {
            for (uint32_t i = 0; i < A; ++i) alu[k].push_back(0xA000 * (k + 1) + i);
            p.alu[k] = alu[k].data();
        }
        for (uint32_t i = 0; i < T; ++i) texture.push_back(0x7000 + i);
        for (uint32_t i = 0; i < (K ? K : 1); ++i) outputs.push_back(0x0C00 + i);
        for (uint32_t i = 0; i < 6 * (T + A + F); ++i) codeB.push_back(0xC0DE0000 + i);
        p.texture = texture.data();
        p.outputs = outputs.data();
        p.codeB = codeB.data();
        p.reg10C1 = 0x10C1;
        for (uint32_t i = 0; i < 7; ++i) p.w[i] = 0x100 + i;
        p.v = 0xFF;
        p.flag = 1;
    }
    Words alus(uint32_t k, uint32_t from, uint32_t n) const { return Words(alu[k].begin() + from, alu[k].begin() + from + n); }
};

Words cat(std::initializer_list<Words> parts) {
    Words out;
    for (const Words& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class ObelPixelProgram : public ObelEntryTest {};

TEST(ObelPixelProgramSize, CodeSizesPerChipGroup) {
    struct Case {
        uint16_t A, T, F;
        uint32_t plain, extended, later;
    } cases[] = {
        // 16A + 24 (ext 20A + 28) for the ALU part, 4T + 12 for the texture part, 128 header bytes;
        // chip types 9-12: 24 (T + A + F) + 84.
        {10, 0, 0, 160 + 24 + 128, 200 + 28 + 128, 240 + 84},  // 312, 356, 324
        {0, 3, 0, 12 + 12 + 128, 12 + 12 + 128, 72 + 84},
        {0, 0, 2, 0, 0, 48 + 84},
        {0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        HwlPixelProgramCode code{c.T, c.A, c.F, 1, nullptr};
        uint32_t plain = 1, extended = 1, later = 1;
        hwlObelPsGetCodeSize(&code, &plain);
        hwlObelPsGetCodeSizeExt(&code, &extended);
        hwlObelPsGetCodeSizeB(&code, &later);
        EXPECT_EQ(plain, c.plain) << c.A << "," << c.T;
        EXPECT_EQ(extended, c.extended) << c.A << "," << c.T;
        EXPECT_EQ(later, c.later) << c.A << "," << c.T << "," << c.F;
    }
}

TEST(ObelPixelProgramSize, Fp24) {
    const struct {
        uint32_t in, out;
    } cases[] = {
        {0x3F800000, 0x3F0000},  // 1.0: exponent 127 - 64 = 63 in bits 16-22
        {0xC0000000, 0xC00000},  // -2.0: sign, exponent 64
        {0x20800000, 0x010000},  // exponent field 65: the smallest normal
        {0x20000000, 0},         // exponent field 64
        {0x00000001, 0},         // denormal
        {0x80000000, 0},         // -0.0 drops its sign
        {0x60000000, 0x7FFFFF},  // exponent field 192 saturates
        {0xFF800000, 0xFFFFFF},  // -infinity saturates with its sign
    };
    for (const auto& c : cases) EXPECT_EQ(hwlObelFloatToFp24(c.in), c.out) << std::hex << c.in;
}

TEST_F(ObelPixelProgram, AluUploadSplitsAtTheBankBoundary) {
    Open(0);
    const Packed pk(10, 0, 1);
    std::vector<uint32_t> record(hwlObelPsCodeBytes(10, 0, false) / 4);
    hwlObelBuildPsCodeImage(record.data(), pk.p, false);
    EXPECT_EQ(record[OBEL_PS_CODE_IMAGE_BYTES], 184u);
    EXPECT_EQ(record[OBEL_PS_CODE_TEXTURE_BYTES], 0u);
    hwlObelPsUploadCode(context_, record.data(), 0, 0, 60);
    // Slots 60-63 of bank 0 (0x1230 + 60 = 0x126C), then slots 0-5 of bank 1.
    const Words want = cat({{0x11AE, 0, 0x3126C}, pk.alus(0, 0, 4), {0x311EC}, pk.alus(1, 0, 4), {0x312AC},
                            pk.alus(2, 0, 4), {0x3122C}, pk.alus(3, 0, 4),
                            {0x11AE, 1, 0x51230}, pk.alus(0, 4, 6), {0x511B0}, pk.alus(1, 4, 6), {0x51270},
                            pk.alus(2, 4, 6), {0x511F0}, pk.alus(3, 4, 6)});
    EXPECT_EQ(Emitted(), want);
    EXPECT_EQ(buf_->nesting, 0);
}

TEST_F(ObelPixelProgram, ExtendedUploadWithTexturesInOneBank) {
    Open(4);
    const Packed pk(2, 3, 1);
    std::vector<uint32_t> record(hwlObelPsCodeBytes(2, 3, true) / 4);
    hwlObelBuildPsCodeImage(record.data(), pk.p, true);
    // ALU slot 130: bank 2 offset 2, flag 16; texture slot 29: two in bank 0 at 29, one in bank 1.
    hwlObelPsUploadCode(context_, record.data(), 0, 29, 130);
    const Words want = cat({{0x11AE, 0x12, 0x11232}, pk.alus(0, 0, 2), {0x111B2}, pk.alus(1, 0, 2), {0x11272},
                            pk.alus(2, 0, 2), {0x111F2}, pk.alus(3, 0, 2), {0x112B2}, pk.alus(4, 0, 2),
                            {0x11AE, 0x10, 0x211A5, 0x7000, 0x7001, 0x7002}});
    EXPECT_EQ(Emitted(), want);
    hwlObelPsUploadCode(context_, record.data(), 0, 30, 130);
    const Words all = Emitted();
    EXPECT_EQ(Words(all.end() - 9, all.end()), (Words{0x11AE, 0x10, 0x111A6, 0x7000, 0x7001, 0x11AE, 0x11, 0x1188, 0x7002}));
}

TEST_F(ObelPixelProgram, BindPatchesTheStartSlots) {
    Open(4);
    const Packed pk(10, 0, 2);
    uint32_t* record = hwlObelBuildPsRegImage(pk.p, true);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(record) % 64, 0u);
    // 0x1182: (A - 1) << 6 = 0x240, no texture term; 0x11AF: v = 0xFF with bits 3-5 = (9 >> 6) = 0.
    hwlObelPsBind(context_, record, 70, 40, nullptr, 0);
    // a = 70: bits 0-5 = 6; 0x11AF bits 0-2 = 70 >> 6 = 1; t = 40: bits 13-17 = 8, bits 24-27 = 1.
    EXPECT_EQ(Emitted(), (Words{0x1182, 0x1010246, 0x11AF, 0xC1, 0x12F6, 0x100, 0x11180, 0x101, 0x102, 0x31184, 0x103,
                                0x104, 0x105, 0x106, 0x10C1, 0x10C1, 0x110CC, 0x0C00, 0x0C01}));
    EXPECT_EQ(record[OBEL_PS_REG_IMAGE_BYTES], 19u * 4);
    hwlObelPsDestroy(record);

    const Packed tooMany(1, 1, 16);
    EXPECT_EQ(hwlObelBuildPsRegImage(tooMany.p, true), nullptr) << "16 outputs do not fit the 48-word record";
}

TEST_F(ObelPixelProgram, TextureCountTermsOfTheControlValue) {
    Open(0);
    const Packed pk(1, 40, 1);
    uint32_t* record = hwlObelBuildPsRegImage(pk.p, false);
    ASSERT_NE(record, nullptr);
    // T - 1 = 39: bits 18-23 = 39, bits 28-31 = 39 >> 5 = 1; A - 1 = 0.
    EXPECT_EQ(record[OBEL_PS_B_HEADER_WORDS + 1], (39u << 18) | (1u << 28));
    hwlObelPsDestroy(record);
}

TEST_F(ObelPixelProgram, ConstantsAskForRoomPerBank) {
    Open(0, 1024, 8);
    std::vector<uint32_t> values(256 * 4);
    for (uint32_t i = 0; i < values.size(); ++i) values[i] = 0x3F800000 + (i << 7);  // fp24 = 0x3F0000 + i
    hwlObelPsSetAluConsts(context_, 0, 256, values.data());
    // 256 constants are 1048 dwords: they cannot all go behind one limit, so buffers were submitted.
    ASSERT_FALSE(submitted_.empty());
    for (const Words& s : submitted_) EXPECT_LE(s.size() * 4, 1024u + OBEL_MARKER_OFFSET_BYTES);
    Words all;
    for (const Words& s : submitted_) all.insert(all.end(), s.begin(), s.end());
    const Words last = Emitted();
    all.insert(all.end(), last.begin(), last.end());
    // Bank by bank: 0x11AE = b, a run of 128 values from 0x1300, the values in order.
    uint32_t next = 0;
    for (size_t i = 0; i < all.size();) {
        ASSERT_EQ(all[i], 0x11AEu);
        EXPECT_EQ(all[i + 1], next / 128);
        ASSERT_EQ(all[i + 2], 0x7F1300u);
        for (uint32_t k = 0; k < 128; ++k, ++next) ASSERT_EQ(all[i + 3 + k], 0x3F0000 + next);
        i += 131;
    }
    EXPECT_EQ(next, 1024u);
}

TEST_F(ObelPixelProgram, ConstantsFromTheMiddleOfABank) {
    Open(5);
    const uint32_t v[12] = {0x3F800000, 0, 0, 0, 0, 0x3F800000, 0, 0, 0, 0, 0x3F800000, 0};
    hwlObelPsSetAluConsts(context_, 31, 3, v);
    // Constant 31 is the last of bank 0 (registers 0x137C-0x137F); 32 and 33 start bank 1.
    EXPECT_EQ(Emitted(), (Words{0x11AE, 0x10, 0x3137C, 0x3F0000, 0, 0, 0, 0x11AE, 0x11, 0x71300, 0, 0x3F0000, 0, 0, 0,
                                0, 0x3F0000, 0}));
}

TEST_F(ObelPixelProgram, LaterChipRecordsAndEntries) {
    Open(9);
    const Packed pk(2, 1, 3, 1);  // n = T + A + F = 4
    std::vector<uint32_t> code(hwlObelPsCodeBytesB(4) / 4);
    hwlObelBuildPsCodeImageB(code.data(), pk.p, 0x55);
    EXPECT_EQ(code[OBEL_PS_REG_IMAGE_BYTES], 24u * 4 + 20);
    EXPECT_EQ(code.size() * 4 - code[OBEL_PS_REG_IMAGE_BYTES], 64u);
    hwlObelPsUploadCodeB(context_, code.data(), 0, 0, 0x3FF);
    // 24 code words: header (23 << 16) | 0x8000 | 0x1095.
    Words want = cat({{0x118C, 0x55, 0x1094, 0x1FF, 0x179095}, pk.codeB});
    EXPECT_EQ(Emitted(), want);

    uint32_t* reg = hwlObelNewPsRegRecord();
    ASSERT_NE(reg, nullptr);
    ASSERT_TRUE(hwlObelBuildPsRegImageB(reg, pk.p, 7));
    EXPECT_EQ(reg[OBEL_PS_REG_IMAGE_BYTES], 4u * 3 + 56);
    const size_t before = Emitted().size();
    hwlObelPsBindB(context_, reg, 0x1F0, 0, nullptr, 0);
    // 0x1180 = (7 << 4 & 0x7F) | f | 2 = 0x73; 0x118E low 9 bits = A + a = 0x1F2.
    EXPECT_EQ(EmittedFrom(before),
              (Words{0x12F6, 0x100, 0x11180, 0x73, 0x102, 0x1189, 0x103, 0x2118C, 0x104, 0x105, 0x1F2, 0x10C1, 0x10C1,
                     0x210C8, 0x0C00, 0x0C01, 0x0C02}));
    EXPECT_EQ(c_->reg118CWord, 0x104u);
    EXPECT_EQ(c_->pixelControl, 0x73u);
    hwlObelPsDestroy(reg);

    const size_t mid = Emitted().size();
    const uint32_t k[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    hwlObelPsSetAluConstsB(context_, 0x205, 2, k);
    hwlObelPsSetLoopConstsB(context_, 3, 2, k);
    hwlObelPsSetBoolConstsB(context_, 0x5);
    EXPECT_EQ(EmittedFrom(mid),
              (Words{0x118C, 0x104, 0x1094, 0x10005, 0x79095, 1, 2, 3, 4, 5, 6, 7, 8,  // 8 values, one register
                     0x11303, 1, 2,                                                   // loop constants
                     0x1188, 5}));
}

}  // namespace
