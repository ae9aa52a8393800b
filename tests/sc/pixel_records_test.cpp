// The first-generation older pixel unit's record stream: input records, the input record a program
// without inputs gets, the empty ALU record of a program without instructions, and texture phases
// in the header. Expected dumps are worked from the block's layout (fields at zero are not shown).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/emit/pixel_records.h"
#include "sc/opt/ir_opcodes.h"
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

}  // namespace
