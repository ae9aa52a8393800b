// The older pixel unit's output block: the field table itself, fields written through it landing
// at their byte offsets, the header's counts on both generations, and the dump of a small block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/emit/pixel_output_block.h"
#include "support/pixel_block_dump.h"

namespace {

// No two fields of one record kind and generation share a byte, and every field lies inside its
// record (the trailer's inside the block, after the records).
TEST(PixelOutputBlock, FieldTableIsConsistent) {
    const uint32_t n = static_cast<uint32_t>(PixelField::Count);
    for (uint32_t i = 0; i < n; ++i) {
        const PixelFieldPos& a = kPixelBlockFields[i];
        ASSERT_NE(a.name, nullptr) << "row " << i;
        ASSERT_TRUE(a.size == 1 || a.size == 2 || a.size == 4) << a.name;
        const uint32_t end = a.offset + a.size * a.count;
        if (a.group == PixelFieldGroup::Trailer) {
            EXPECT_GE(a.offset, kPixelRecordCount * kPixelRecordBytes) << a.name;
            EXPECT_LE(end, kPixelBlockBytes) << a.name;
        } else {
            EXPECT_LE(end, kPixelRecordBytes) << a.name;
        }
        for (uint32_t j = i + 1; j < n; ++j) {
            const PixelFieldPos& b = kPixelBlockFields[j];
            // The kind word heads every record.
            const bool sameRecord = a.group == b.group || (i == 0 && b.group != PixelFieldGroup::Trailer);
            if (!sameRecord || !(a.generations & b.generations)) continue;
            const bool apart = end <= b.offset || b.offset + b.size * b.count <= a.offset;
            EXPECT_TRUE(apart) << a.name << " and " << b.name;
        }
    }
    // The trailer's per-stage words run from 37,752 to the zero word at 37,816.
    const PixelFieldPos& stages = scPixelFieldPos(PixelField::TrlStageCoords);
    EXPECT_EQ(stages.offset + 4u * stages.count, 37816u);
}

TEST(PixelOutputBlock, FieldsAreLittleEndianAtTheirOffsets) {
    std::vector<uint8_t> block(kPixelBlockBytes, 0);
    uint8_t* alu = scPixelRecord(block.data(), 2);
    scPixelSet(alu, PixelField::AluColourSrc1, kPixelConstantSource + 0x12);  // bytes 16-17
    scPixelSet(alu, PixelField::AluAlphaOpcode, 0x1FF);                       // byte 64: the low byte
    scPixelSet(block.data(), PixelField::TrlStageCoords, 0x01020304, 15);     // 37,752 + 60
    scPixelSet(block.data(), PixelField::TrlStageCoords, 7, 16);              // no stage 16
    EXPECT_EQ(block[2 * 72 + 16], 0x12);
    EXPECT_EQ(block[2 * 72 + 17], 0x80);
    EXPECT_EQ(block[2 * 72 + 64], 0xFF);
    EXPECT_EQ(block[2 * 72 + 65], 0);
    EXPECT_EQ(block[37812], 4);
    EXPECT_EQ(block[37815], 1);
    EXPECT_EQ(block[37816], 0);
    EXPECT_EQ(scPixelGet(alu, PixelField::AluColourSrc1), 0x8012u);
    EXPECT_EQ(scPixelGet(block.data(), PixelField::TrlStageCoords, 15), 0x01020304u);

    const struct {
        int32_t shift;
        uint32_t field;
    } shifts[] = {{0, 0}, {1, 1}, {2, 2}, {-1, 4}, {-2, 5}};
    for (const auto& s : shifts) EXPECT_EQ(scPixelOutputShift(s.shift), s.field) << s.shift;
    EXPECT_EQ(scPixelProgramWords(1, 5), 9615u);
    EXPECT_EQ(scPixelProgramWords(2, 5), 90u);  // 5 records of 18 words
}

// A program without inputs: header, the empty input record, one texture record and the trailing
// ALU record with empty source slots.
TEST(PixelOutputBlock, HeaderAndDumpOnBothGenerations) {
    for (uint32_t gen : {1u, 2u}) {
        SCOPED_TRACE(gen);
        std::vector<uint8_t> block(kPixelBlockBytes, 0);
        PixelHeaderFacts h{};
        h.generation = gen;
        h.instructionLimit = gen == 1 ? 96 : 512;
        h.lastRecord = 3;
        h.lastInput = 1;
        h.textureCount = 1;
        h.aluCount = 1;
        h.texturePhases = 1;
        h.phasesAfterPhases = 1;
        h.temporaries = 2;
        h.highestConstant = 5;
        h.scatter = true;
        scPixelWriteHeader(block.data(), h);
        scPixelEmptyInputRecord(scPixelRecord(block.data(), 1));
        uint8_t* tex = scPixelRecord(block.data(), 2);
        scPixelSet(tex, PixelField::Kind, PRK_TEXTURE);
        scPixelSet(tex, PixelField::TexDst, 1);
        scPixelSet(tex, PixelField::TexOpcode, 1);
        scPixelSet(tex, PixelField::TexCoordMask, 12);
        scPixelSet(tex, gen == 1 ? PixelField::TexPhaseStart : PixelField::TexPhaseStart2, 1);
        uint8_t* alu = scPixelRecord(block.data(), 3);
        scPixelSet(alu, PixelField::Kind, PRK_ALU);
        scPixelSet(alu, PixelField::AluLast, 1);
        for (PixelField f : {PixelField::AluColourSrc0, PixelField::AluColourSrc1, PixelField::AluColourSrc2,
                             PixelField::AluAlphaSrc0, PixelField::AluAlphaSrc1, PixelField::AluAlphaSrc2})
            scPixelSet(alu, f, kPixelNoSource);
        scPixelSet(alu, PixelField::AluColourShift, scPixelOutputShift(-1));
        scPixelSet(block.data(), PixelField::TrlTextureStages, 1);
        scPixelSet(block.data(), PixelField::TrlStageCoords, 1, 3);

        // Header words by hand: limit + 1 at 4; the last record's index (3, not 4 records) at 8.
        EXPECT_EQ(block[4], gen == 1 ? 97 : 0x01);
        EXPECT_EQ(block[5], gen == 1 ? 0 : 0x02) << "513 = 0x201";
        EXPECT_EQ(block[8], 3);
        EXPECT_EQ(block[13], 6);
        EXPECT_EQ(block[72 + 14], 15) << "no inputs: every channel unwritten";
        EXPECT_EQ(block[72 + 15], 15);
        // First generation: phases + 1 = 2, ALU + phases after phases = 2. Second: 1 and the ALU count;
        // two records after the input, minus 1; no flow record (3 - 1 input - 1 texture - 1 ALU).
        const std::string header = gen == 1
            ? "r0 header limit+1=97 last=3 b13=6 w20=1 phases+1=2 lastin=1 tex=1 alu=1 alu+ph=2 temps=2 hiconst=5\n"
            : "r0 header limit+1=513 last=3 b13=6 scatter=1 after=1 w20=1 phases+1=1 lastin=1 tex=1 alu=1 alu+ph=1 temps=2 hiconst=5\n";
        const std::string texture = gen == 1 ? "r2 texture dst=1 op=1 cmask=12 phase=1\n" : "r2 texture phase=1 dst=1 op=1 cmask=12\n";
        EXPECT_EQ(kivtest::DumpPixelBlock(block.data(), gen),
                  header + "r1 input tunwr=15 cunwr=15\n" + texture +
                      "r3 alu last=1 csrc0=32768 csrc1=32768 csrc2=32768 asrc0=32768 asrc1=32768 asrc2=32768 cshift=4\n"
                      "trailer stages=1 stagecoord[3]=1\n");
    }
}

}  // namespace
