// Encoding summaries, the choice of encoding for a device and the program load through a stand-in
// loader (compiling the IL encoding when the device's is absent).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "rt/il_compile.h"
#include "rt/image_info.h"
#include "support/il_asm.h"

namespace {

struct Enc {
    uint32_t machine, kind;
    ImageEncoding e;
};

// An image written from encodings; the arrays they point at must outlive the call.
std::vector<uint8_t> Write(const std::vector<Enc>& encs) {
    ImageEncodingList* list = rtImageNewList();
    // The checks here are EXPECT because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns one.
    for (const Enc& x : encs) EXPECT_EQ(rtImageAddEncoding(list, x.machine, x.kind, x.e), 1);
    uint32_t size = 0;
    void* block = nullptr;
    EXPECT_EQ(rtImageWrite(&size, &block, list), 1);
    // The block is the caller's to free, so its bytes are copied out first; the list is destroyed
    // separately.
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    free(block);
    rtImageDestroy(list);
    return bytes;
}

// Zero counts and null pointers leave the sections empty, so a test sets just those it is about.
ImageEncoding Blank() {
    ImageEncoding e;
    memset(&e, 0, sizeof e);
    return e;
}

// Kind is compared before machine: in the first case compute in the alias beats pixel in the
// device's own machine. With equal kinds the device's own encoding wins in either order, which is
// why that pair is tested both ways round.
TEST(ImageInfo, SelectEncoding) {
    const ImageEncoding e = Blank();
    struct Case {
        const char* what;
        std::vector<Enc> encs;
        bool found;
        // Compared only when found is true, so the zeros in the last case are not looked at.
        uint32_t machine, kind;
    } cases[] = {
        {"pixel for the device, compute in its IL alias: the higher kind wins",
         {{MACHINE_IXAR_2A, PROGRAM_PIXEL, e}, {MACHINE_IL_2, PROGRAM_COMPUTE, e}}, true, MACHINE_IL_2,
         PROGRAM_COMPUTE},
        {"alias first, device second", {{MACHINE_IL_2, PROGRAM_VERTEX, e}, {MACHINE_IXAR_2A, PROGRAM_VERTEX, e}},
         true, MACHINE_IXAR_2A, PROGRAM_VERTEX},
        {"device first, alias second", {{MACHINE_IXAR_2A, PROGRAM_VERTEX, e}, {MACHINE_IL_2, PROGRAM_VERTEX, e}},
         true, MACHINE_IXAR_2A, PROGRAM_VERTEX},
        {"another machine and the other IL only", {{MACHINE_IXAR_2C, PROGRAM_PIXEL, e}, {MACHINE_IL_1, 4, e}},
         false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> img = Write(c.encs);
        uint32_t machine = 99, kind = 99;
        EXPECT_EQ(rtSelectEncoding(img.data(), static_cast<uint32_t>(img.size()), MACHINE_IXAR_2A, &machine, &kind),
                  c.found);
        if (c.found) {
            EXPECT_EQ(machine, c.machine);
            EXPECT_EQ(kind, c.kind);
        }
    }
    std::vector<uint8_t> img = Write({{MACHINE_IXAR_2A, PROGRAM_PIXEL, e}});
    // The device's encoding is still there, but with this byte cleared the image is refused, so m
    // and k stay uninitialised and are not compared.
    img[7] = 0;  // OS/ABI byte
    uint32_t m, k;
    EXPECT_FALSE(rtSelectEncoding(img.data(), static_cast<uint32_t>(img.size()), MACHINE_IXAR_2A, &m, &k));
}

TEST(ImageInfo, FillFromEncoding) {
    // cb is two pairs laid flat, (4, 4096) and (6, 64), hence the count of 2 for four words below.
    const uint32_t inputs[2] = {3, 5}, outputs[2] = {2, 35}, globals[2] = {7, 8}, cb[4] = {4, 4096, 6, 64};
    const ImageConstant consts[3] = {
        {10, IMAGE_CONST_FLOAT, {1, 2, 3, 4}}, {11, IMAGE_CONST_INT, {5, 6, 7, 8}}, {12, IMAGE_CONST_INT, {9, 0, 0, 1}}};
    const std::string longName(40, 'n');
    // The second field is an index into the section the third one names, not a slot number: "cb0"
    // with 1 names the pair that starts with 6.
    const ImageSymbol symbols[5] = {{longName.c_str(), 0, NOTE_INPUTS},
                                    {"far", 3, NOTE_GLOBAL_BUFFERS},  // only two global buffers
                                    {"cb0", 1, NOTE_CONST_BUFFERS},
                                    {"start", 0, NOTE_PROGRAM_INFO},
                                    {"o1", 1, NOTE_OUTPUTS}};
    ImageEncoding e = Blank();
    e.inputs = ImageWords{2, inputs};
    e.outputs = ImageWords{2, outputs};
    e.globalBuffers = ImageWords{2, globals};
    e.constBuffers = ImagePairs{2, cb};
    e.constantCount = 3;
    e.constants = consts;
    e.symbolCount = 5;
    e.symbols = symbols;
    const std::vector<uint8_t> img = Write({{MACHINE_IXAR_2A, PROGRAM_COMPUTE, e}});

    ImageInfo info;
    ASSERT_TRUE(rtImageInfoParse(&info, img.data(), static_cast<uint32_t>(img.size())));
    // A kind the image does not hold is refused, and the same info must still accept the load that
    // follows.
    EXPECT_FALSE(rtImageInfoLoadEncoding(PROGRAM_PIXEL, MACHINE_IXAR_2A, &info));
    ASSERT_TRUE(rtImageInfoLoadEncoding(PROGRAM_COMPUTE, MACHINE_IXAR_2A, &info));
    ASSERT_EQ(info.inputCount, 2u);
    EXPECT_EQ(info.InputAt(1).value, 5u);
    // The 40-character name is cut to 31; input 1 has no symbol and gets an empty name, not a null
    // one.
    EXPECT_EQ(std::string(info.InputAt(0).name), longName.substr(0, 31));
    EXPECT_STREQ(info.InputAt(1).name, "");
    EXPECT_STREQ(info.OutputAt(1).name, "o1");
    // Output words become bit numbers after the AND: 2 gives 4 and 35 gives 8, so the mask is 12.
    EXPECT_EQ(info.outputMask, (1u << 2) | (1u << 3));  // 35 AND 31 = 3
    ASSERT_EQ(info.globalBufferCount, 2u);
    // The value is 0, not the word 7 given in globals. The symbol "far" has index 3, past the two
    // buffers, and must be dropped without naming either.
    EXPECT_EQ(info.GlobalBufferAt(0).value, 0u);
    EXPECT_STREQ(info.GlobalBufferAt(0).name, "");
    EXPECT_STREQ(info.GlobalBufferAt(1).name, "");
    ASSERT_EQ(info.constBufferCount, 2u);
    EXPECT_EQ(info.ConstBufferAt(1).value, 6u);
    EXPECT_STREQ(info.ConstBufferAt(1).name, "cb0");
    ASSERT_EQ(info.literalCount, 2u);  // integer constants only
    // Constant 10 is a float and is skipped, so the first literal is the second constant; the
    // others keep their order.
    EXPECT_EQ(info.literals[0].value, 11u);
    EXPECT_EQ(info.literals[1].value, 12u);
    EXPECT_EQ(info.literals[1].words[3], 1u);
    EXPECT_EQ(info.entryCount, 1u);
    // The entry is "main" even though the NOTE_PROGRAM_INFO symbol is called "start".
    EXPECT_STREQ(info.entryName, "main");
    EXPECT_FALSE(rtImageLacksEncoding(&info, PROGRAM_COMPUTE, MACHINE_IXAR_2A));
    // The IL alias does not stand for the device here, unlike in rtSelectEncoding.
    EXPECT_TRUE(rtImageLacksEncoding(&info, PROGRAM_COMPUTE, MACHINE_IL_2));
    rtImageInfoRelease(&info);
    EXPECT_EQ(info.list, nullptr);
    EXPECT_EQ(info.inputs, nullptr);
}

// ---- program load ----

struct Loads {
    int loads = 0, literalPreps = 0, compiles = 0;
    const void* image = nullptr;
    uint32_t kind = 99;
    uint32_t machine = 99;    // the machine of the loaded image's single encoding
    uint32_t infoInputs = 0;  // inputs of the summary handed to the literal store
    bool loadResult = true;
};
Loads gLoads;

bool StandInLoad(void*, void*, uint32_t kind, const void* image, uint32_t size) {
    ++gLoads.loads;
    // Kept for comparing addresses; the tests do not read through it after the load.
    gLoads.image = image;
    gLoads.kind = kind;
    ImageEncodingList* list = rtImageNewList();
    // If the parse fails or the list is empty, machine keeps its earlier value, 99 on a fresh
    // record.
    if (rtImageParse(list, image, size) && list->Count() >= 1) gLoads.machine = list->At(0)->machine;
    rtImageDestroy(list);
    return gLoads.loadResult;
}
bool StandInLiterals(void*, void*, const ImageInfo* info) {
    ++gLoads.literalPreps;
    gLoads.infoInputs = info->inputCount;
    return true;
}
const RtProgramLoader kStandIn = {StandInLoad, StandInLiterals};

// Reports success with 0 and writes one stage word, so a load can go on without the IL being
// translated.
int32_t CountingCompile(CompilerHandle*, CompileRequest*, ShaderRecord* record) {
    ++gLoads.compiles;
    scStageWords<ScComputeStage>(record)->NumWavefrontPerSIMD = 4;
    return 0;
}

class ProgramLoad : public ::testing::Test {
protected:
    void SetUp() override {
        gLoads = Loads{};
        // Copying the real client first keeps its other entries; only compile is replaced.
        rtScClient = kScRealClient;
        rtScClient.compile = CountingCompile;
    }
    void TearDown() override { rtScClient = kScRealClient; }
    bool Load(const std::vector<uint8_t>& img, uint32_t kind) {
        return rtLoadProgram(&kStandIn, nullptr, MACHINE_IXAR_2A, nullptr, img.data(),
                             static_cast<uint32_t>(img.size()), kind);
    }
    // Encodings point at inputs_ and il_, so both live in the fixture and outlast the calls to
    // Write.
    uint32_t inputs_[3] = {0, 1, 2};
    std::vector<uint32_t> il_ = ilAsm("shader compute\nend\n");
    ImageEncoding ILCompute() {
        ImageEncoding e = Blank();
        e.inputs = ImageWords{3, inputs_};
        e.text = reinterpret_cast<const uint8_t*>(il_.data());
        // The size is in bytes, while il_ holds 32-bit words.
        e.textSize = static_cast<uint32_t>(il_.size() * 4);
        return e;
    }
};

TEST_F(ProgramLoad, DeviceEncodingLoadsTheCallersImage) {
    ImageEncoding e = Blank();
    // Two inputs here against three in the IL encoding, so an infoInputs of 2 shows which one was
    // summarised.
    e.inputs = ImageWords{2, inputs_};
    const std::vector<uint8_t> img = Write({{MACHINE_IXAR_2A, PROGRAM_PIXEL, e}, {MACHINE_IL_2, PROGRAM_PIXEL, ILCompute()}});
    ASSERT_TRUE(Load(img, PROGRAM_PIXEL));
    EXPECT_EQ(gLoads.compiles, 0);
    EXPECT_EQ(gLoads.loads, 1);
    EXPECT_EQ(gLoads.image, img.data());
    EXPECT_EQ(gLoads.kind, uint32_t{PROGRAM_PIXEL});
    EXPECT_EQ(gLoads.literalPreps, 1);
    EXPECT_EQ(gLoads.infoInputs, 2u);
}

TEST_F(ProgramLoad, ILOnlyImageCompilesOncePerLoad) {
    const std::vector<uint8_t> img = Write({{MACHINE_IL_2, PROGRAM_COMPUTE, ILCompute()}});
    // gLoads is not cleared between rounds, so a compile count of 2 after the second load means
    // the first result was not reused.
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(Load(img, PROGRAM_COMPUTE));
        EXPECT_EQ(gLoads.compiles, i);
        EXPECT_EQ(gLoads.loads, i);
    }
    EXPECT_NE(gLoads.image, img.data());
    EXPECT_EQ(gLoads.machine, uint32_t{MACHINE_IXAR_2A});
    EXPECT_EQ(gLoads.infoInputs, 3u);  // the compiled encoding carries the IL inputs
}

TEST_F(ProgramLoad, Failures) {
    const std::vector<uint8_t> il = Write({{MACHINE_IL_2, PROGRAM_COMPUTE, ILCompute()}});
    // No IL for the kind: the compile fails, nothing is loaded.
    EXPECT_FALSE(Load(il, PROGRAM_PIXEL));
    EXPECT_STREQ(rtCompileMessage, "Couldn't find appropriate il binary source");
    EXPECT_EQ(gLoads.loads, 0);
    // Not an image.
    const std::vector<uint8_t> junk(100, 0);
    EXPECT_FALSE(Load(junk, PROGRAM_COMPUTE));
    // A loader that fails fails the load.
    gLoads.loadResult = false;
    EXPECT_FALSE(Load(il, PROGRAM_COMPUTE));
    // Counts run over the whole test: a total of one means neither the missing kind nor the junk
    // reached the loader.
    EXPECT_EQ(gLoads.loads, 1);
    // Literals are prepared after a successful load, so the failed one must leave this at zero.
    EXPECT_EQ(gLoads.literalPreps, 0);
}

}  // namespace
