// The first-generation older pixel unit's record stream: input records, the input record a program
// without inputs gets, the empty ALU record of a program without instructions, and texture phases
// in the header. Expected dumps are worked from the block's layout (fields at zero are not shown).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/emit/pixel_records.h"
#include "sc/ir/ir_opcodes.h"
#include "support/pixel_block_dump.h"

namespace {

// Every source slot empty, every argument 0.0, opcodes 0: a fresh ALU record.
const std::string kEmptyAlu =
    "csrc0=32768 csrc1=32768 csrc2=32768 asrc0=32768 asrc1=32768 asrc2=32768 cargA=20 cargB=20 cargC=20 "
    "aargA=16 aargB=16 aargC=16";

class PixelRecords : public ::testing::Test {
protected:
    void SetUp() override {
        block.assign(kPixelBlockBytes, 0xAB);
        s.Reset(block.data(), 96);
    }
    std::string Dump() { return kivtest::DumpPixelBlock(block.data(), 1); }

    std::vector<uint8_t> block;
    PixelRecordStream s;
};

TEST_F(PixelRecords, AProgramWithoutInputsGetsAnEmptyInputRecord) {
    s.OnAlu();
    s.StartAluRecord();
    scPixelSet(s.Current(), PixelField::AluColourOpcode, 2);
    s.AluDone();  // the record written at 1 moves to 2
    s.Finish(0, 0, 2, 5);
    EXPECT_EQ(Dump(),
              "r0 header limit+1=97 last=2 b13=6 w20=1 phases+1=1 lastin=1 alu=1 alu+ph=1 temps=2 hiconst=5\n"
              "r1 input tunwr=15 cunwr=15\n"
              "r2 alu csrc0=32768 csrc1=32768 csrc2=32768 asrc0=32768 asrc1=32768 asrc2=32768 cargA=20 cargB=20 "
              "cargC=20 cop=2 aargA=16 aargB=16 aargC=16\n"
              "trailer\n");
}

TEST_F(PixelRecords, InputsShareRecordsAndAProgramWithoutInstructionsEndsWithAnEmptyAluRecord) {
    s.AddColourInput(0, 1, 3, 0x8);      // w unwritten
    s.AddTexcoordInput(2, 1, 4, 1, 0xC);  // z, w unwritten
    s.AddColourInput(1, 1, 5, 0);
    EXPECT_EQ(s.LastInput(), 2u);
    EXPECT_EQ(s.CurrentIndex(), 3u);
    s.Finish(3, 7, 0, 0);
    EXPECT_EQ(Dump(),
              "r0 header limit+1=97 last=3 b13=6 w20=1 phases+1=1 lastin=2\n"
              "r1 input tdst=4 cdst=3 tnum=2 tmode=1 cmode=1 tflag=1 tunwr=12 cunwr=8\n"
              "r2 input cdst=5 cidx=1 cmode=1\n"
              "r3 alu " + kEmptyAlu + "\n"
              "trailer stages=3 recword=7\n");
}

// Texture, ALU, texture, then a texture that forces its own phase: three phases (the first is not
// counted, the header adds one), the last following a phase with no ALU instruction between.
TEST_F(PixelRecords, TexturePhases) {
    s.AddTexcoordInput(0, 1, 0, 1, 0);
    const struct {
        bool texture, forces;
    } steps[] = {{true, false}, {true, false}, {false, false}, {true, false}, {true, true}};
    std::vector<uint32_t> starts;
    for (const auto& step : steps) {
        const uint32_t at = s.CurrentIndex();
        if (step.texture) {
            s.OnTexture(step.forces);
            scPixelSet(s.Current(), PixelField::Kind, PRK_TEXTURE);
            if (scPixelGet(s.Current(), PixelField::TexPhaseStart)) starts.push_back(at);
            s.TextureDone();
        } else {
            s.OnAlu();
            s.StartAluRecord();
            s.AluDone();
        }
    }
    EXPECT_EQ(starts, (std::vector<uint32_t>{2, 5, 6})) << "records that start a phase";
    EXPECT_EQ(s.TexturePhases(), 2u);
    s.Finish(1, 0, 0, 0);
    const uint8_t* h = scPixelRecord(block.data(), 0);
    EXPECT_EQ(scPixelGet(h, PixelField::HdrPhasesPlusOne), 3u);
    EXPECT_EQ(scPixelGet(h, PixelField::HdrTextureCount), 4u);
    EXPECT_EQ(scPixelGet(h, PixelField::HdrAluAndPhases), 2u) << "one ALU instruction + one phase after a phase";
    EXPECT_EQ(scPixelGet(h, PixelField::HdrLastRecord), 6u);
}

TEST(PixelTextureRecord, FieldsByFetchKind) {
    const struct {
        int32_t op, hw;
        uint32_t dimension;
        uint32_t dst, stage, opcode, mask;
    } rows[] = {
        {OP_FETCHTEXTUREMAP, 1, 2, 5, 2, 1, 12},
        {OP_FETCHTEXTUREMAP, 1, 4, 5, 2, 1, 0},
        {OP_FETCHTEXTUREMAPPROJ, 3, 1, 5, 2, 3, 6},  // 14: the low three bits
        {OP_FETCHTEXTUREMAPBIAS, 4, 3, 5, 2, 4, 0},  // 8 has none of them
        {OP_FETCHTEXTUREMAPKILL, 2, 2, 0, 0, 2, 0},  // a kill writes nothing and names no stage
    };
    for (const auto& r : rows) {
        uint8_t record[kPixelRecordBytes] = {};
        scPixelTextureRecord(record, r.op, r.hw, 5, 3, 2, r.dimension);
        EXPECT_EQ(scPixelGet(record, PixelField::Kind), uint32_t{PRK_TEXTURE});
        EXPECT_EQ(scPixelGet(record, PixelField::TexDst), r.dst) << r.op;
        EXPECT_EQ(scPixelGet(record, PixelField::TexCoord), 3u) << r.op;
        EXPECT_EQ(scPixelGet(record, PixelField::TexStage), r.stage) << r.op;
        EXPECT_EQ(scPixelGet(record, PixelField::TexOpcode), r.opcode) << r.op;
        EXPECT_EQ(scPixelGet(record, PixelField::TexCoordMask), r.mask) << r.op << " dimension " << r.dimension;
    }
}

// A one-MOV shader of an interpolated colour to colour output 0: record 1 is the colour input,
// record 2 MULADD (opcode 0) of slot 0 (colour select 0 rgb, alpha 9 a) with 1.0 and 0.0 (colour 21,
// 20; alpha 17, 16).
TEST_F(PixelRecords, AOneMoveShader) {
    s.AddColourInput(0, 1, 0, 0);
    s.OnAlu();
    s.StartAluRecord();
    uint8_t* r = s.Current();
    const int32_t values[3] = {0, -1, -1};
    scPixelSetSources(r, 0x2, values, 0x2, values);
    PixelHalf colour{{static_cast<uint8_t>(scPixelColourSlotSelect(0, 0x04020100)), kPixelColourZero, kPixelColourZero}, {0, 0, 0}, 0};
    PixelHalf alpha{{static_cast<uint8_t>(scPixelAlphaSlotSelect(0, 3)), kPixelAlphaZero, kPixelAlphaZero}, {0, 0, 0}, 0};
    ASSERT_TRUE(scPixelHalfOpcode(OP_MOV_V, -1, false, &colour));
    ASSERT_TRUE(scPixelHalfOpcode(OP_MOV_V, -1, true, &alpha));
    scPixelSetHalf(r, false, colour, 3, false, 0);
    scPixelSetHalf(r, true, alpha, 3, false, 0);
    scPixelSetOutput(block.data(), r, true, true, 10, 0, 0xF);
    s.AluDone();
    s.Finish(0, 0, 0, 0);
    EXPECT_EQ(Dump(),
              "r0 header limit+1=97 last=2 b13=6 w20=1 phases+1=1 lastin=1 alu=1 alu+ph=1\n"
              "r1 input cmode=1\n"
              "r2 alu csrc1=32768 csrc2=32768 comask=7 asrc1=32768 asrc2=32768 aout=1 cargB=21 cargC=20 aargA=9 "
              "aargB=17 aargC=16\n"
              "trailer colours=1\n");
}

TEST(PixelAluSetters, DestinationsDepthAndShifts) {
    std::vector<uint8_t> block(kPixelBlockBytes, 0);
    uint8_t* r = scPixelRecord(block.data(), 3);
    scPixelSetDestination(r, true, true, 6, 0x9);  // x and w written
    EXPECT_EQ(scPixelGet(r, PixelField::AluColourDst), 6u);
    EXPECT_EQ(scPixelGet(r, PixelField::AluColourMask), 1u);
    EXPECT_EQ(scPixelGet(r, PixelField::AluAlphaDst), 6u);
    EXPECT_EQ(scPixelGet(r, PixelField::AluAlphaWritten), 1u);
    // The depth goes through the alpha half and raises no colour output.
    scPixelSetOutput(block.data(), r, false, true, 8, 0, 0x8);
    EXPECT_EQ(scPixelGet(r, PixelField::AluDepth), 1u);
    EXPECT_EQ(scPixelGet(r, PixelField::AluAlphaOut), 0u);
    EXPECT_EQ(scPixelGet(block.data(), PixelField::TrlColourOutputs), 0u);
    scPixelSetOutput(block.data(), r, true, false, 10, 2, 0x7);
    scPixelSetOutput(block.data(), r, true, false, 10, 1, 0x7);
    EXPECT_EQ(scPixelGet(block.data(), PixelField::TrlColourOutputs), 3u) << "the highest output + 1";
    const PixelHalf half{{1, 2, 3}, {1, 2, 0}, 4};
    scPixelSetHalf(r, true, half, 2, true, -1);  // two arguments: C is left alone
    EXPECT_EQ(scPixelGet(r, PixelField::AluAlphaArgB), 2u);
    EXPECT_EQ(scPixelGet(r, PixelField::AluAlphaModA), 1u);
    EXPECT_EQ(scPixelGet(r, PixelField::AluAlphaArgC), 0u);
    EXPECT_EQ(scPixelGet(r, PixelField::AluAlphaOpcode), 4u);
    EXPECT_EQ(scPixelGet(r, PixelField::AluAlphaSat), 1u);
    EXPECT_EQ(scPixelGet(r, PixelField::AluAlphaShift), 4u) << "a halving shift is 3 - (-1)";
}

}  // namespace
