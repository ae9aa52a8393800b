// The IL compile front: refusals and their texts, what the compiler is created and asked with,
// and the program information, sampler map and constants built from a result record. The real
// compiler is created and destroyed; a double stands in for its compile and fills the record.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rt/il_compile.h"
#include "support/il_asm.h"

namespace {

// What the double saw, and how it fills the record.
struct Seen {
    // Copies of what the request pointed to, so the tests can examine them after the compile has
    // returned.
    std::vector<uint32_t> settings;
    uint32_t clientFlags[2] = {};
    uint32_t floatRegs[8] = {}, intRegs[8] = {};
    uint32_t recordSize = 0;
    uint32_t ilSize = 0;
    std::vector<uint32_t> il;
    // True when the token pointer was a multiple of 4.
    bool ilAligned = false;
    int calls = 0;
};
// Shared by the double, which writes it, and the tests, which read it; SetUp resets it before each
// test.
Seen gSeen;
// Fills the record in place of a real compile, and its return value becomes the compile's result.
// When empty, the compile succeeds with the record left as the front prepared it.
std::function<int32_t(ShaderRecord*)> gFill;

// Notes the whole request before gFill runs, so the record size seen is the one the front set and
// not something the fill changed.
int32_t CompileDouble(CompilerHandle*, CompileRequest* req, ShaderRecord* record) {
    ++gSeen.calls;
    gSeen.settings.assign(req->settings, req->settings + RT_SETTINGS_WORDS);
    memcpy(gSeen.clientFlags, req->clientFlags, sizeof gSeen.clientFlags);
    memcpy(gSeen.floatRegs, req->floatLiteralRegs, sizeof gSeen.floatRegs);
    memcpy(gSeen.intRegs, req->intLiteralRegs, sizeof gSeen.intRegs);
    gSeen.recordSize = record->size;
    gSeen.ilSize = req->ilSize;
    gSeen.ilAligned = reinterpret_cast<uintptr_t>(req->ilProgram) % 4 == 0;
    // ilSize counts bytes, while the copy is held in 32-bit tokens.
    gSeen.il.resize(req->ilSize / 4);
    memcpy(gSeen.il.data(), req->ilProgram, req->ilSize);
    return gFill ? gFill(record) : 0;
}

// Replaces just the compile entry of the client table, so the front still creates and destroys a
// real compiler around each call.
class ILCompile : public ::testing::Test {
protected:
    void SetUp() override {
        gSeen = Seen{};
        gFill = nullptr;
        // Starting from the complete real table also undoes any other entry an earlier test
        // replaced.
        rtScClient = kScRealClient;
        rtScClient.compile = CompileDouble;
    }
    void TearDown() override {
        rtScClient = kScRealClient;
        gFill = nullptr;
        // The compiled image is a heap block that the caller owns and releases with free.
        free(out_);
    }

    // An image holding one IL encoding (machine, kind) with the given tokens and notes.
    std::vector<uint8_t> ILImage(uint32_t ilMachine, uint32_t kind, const std::vector<uint32_t>& tokens) {
        // The encoding points at the tokens instead of holding them, so they are kept in a member
        // that lives until the image has been written.
        tokens_ = tokens;
        ImageEncodingList* list = rtImageNewList();
        ImageEncoding e;
        // Fields that are not set below, such as the sampler map and the constants, stay zero and
        // so count as empty.
        memset(&e, 0, sizeof e);
        e.inputs = ImageWords{2, inputs_};
        // The output list borrows the first word of the input array: inputs are {0, 1}, outputs
        // {0}.
        e.outputs = ImageWords{1, inputs_};
        e.constBuffers = ImagePairs{1, cb_};
        e.scratchBuffers = ImageWords{1, &ilScratch_};
        e.text = reinterpret_cast<const uint8_t*>(tokens_.data());
        e.textSize = static_cast<uint32_t>(tokens_.size() * 4);
        EXPECT_EQ(rtImageAddEncoding(list, ilMachine, kind, e), 1);
        uint32_t size = 0;
        void* block = nullptr;
        EXPECT_EQ(rtImageWrite(&size, &block, list), 1);
        // The written block belongs to the caller. Its bytes are copied into the vector before the
        // block and the list are released.
        std::vector<uint8_t> bytes(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
        free(block);
        rtImageDestroy(list);
        return bytes;
    }

    // Drops the previous result and clears out_ first, so a null out_ after a refusal means that
    // this very call produced no image.
    uint32_t Compile(const std::vector<uint8_t>& il, uint32_t machine, uint32_t kind) {
        free(out_);
        out_ = nullptr;
        outSize_ = 0;
        return rtCompileIL(il.data(), static_cast<uint32_t>(il.size()), &out_, &outSize_, machine, kind);
    }

    // The one encoding of the compiled image, parsed into `list_` (which the test destroys).
    ImageEncoding* Compiled(uint32_t machine, uint32_t kind) {
        // Destroys the list of an earlier call, so an encoding returned before must not be used
        // after calling this again.
        rtImageDestroy(list_);
        list_ = rtImageNewList();
        EXPECT_EQ(rtImageParse(list_, out_, outSize_), 1);
        EXPECT_EQ(list_->Count(), 1u);
        ImageEncoding* e = nullptr;
        EXPECT_EQ(rtImageFindEncoding(list_, machine, kind, &e), 1);
        return e;
    }
    // Key to value, losing the order of the entries and any duplicate key (the last one wins).
    // Reading an absent key with operator[] yields 0, so the tests check the number of entries on
    // the encoding itself.
    static std::map<uint32_t, uint32_t> Info(const ImageEncoding* e) {
        std::map<uint32_t, uint32_t> m;
        for (uint32_t i = 0; i < e->programInfo.count; ++i) m[e->programInfo.At(i, 0)] = e->programInfo.At(i, 1);
        return m;
    }

    // The list is still null in tests that never call Compiled.
    ~ILCompile() override { rtImageDestroy(list_); }

    std::vector<uint32_t> tokens_;
    // Notes put into each IL image. The tests look for them in the compiled image to see which are
    // carried over and which are replaced.
    uint32_t inputs_[2] = {0, 1};
    uint32_t cb_[2] = {0, 4096};
    // Differs from the scratch counts the doubles report, so a test can tell the IL entry (9) from
    // the compiler's own (3).
    uint32_t ilScratch_ = 9;
    void* out_ = nullptr;
    uint32_t outSize_ = 0;
    ImageEncodingList* list_ = nullptr;
};

// The body goes directly before the closing "end", so a non-empty body has to finish with a
// newline.
std::vector<uint32_t> Program(const char* stage, const std::string& body = "") {
    return ilAsm(std::string("shader ") + stage + "\n" + body + "end\n");
}

TEST_F(ILCompile, RefusalsAndTheirTexts) {
    // This image holds a single encoding, pixel IL for MACHINE_IL_2; the cases that use it vary
    // the requested machine and kind.
    const std::vector<uint8_t> pixel = ILImage(MACHINE_IL_2, PROGRAM_PIXEL, Program("pixel"));
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        uint32_t machine, kind;
        const char* message;
    } cases[] = {
        {"fetch kind", pixel, MACHINE_IXAR_2A, PROGRAM_FETCH, "Non fragment programs not supported"},
        {"kind 2", pixel, MACHINE_IXAR_2A, 2, "Non fragment programs not supported"},
        {"IL machine as target", pixel, MACHINE_IL_2, PROGRAM_PIXEL, "Invalid target architecture"},
        {"not an image", std::vector<uint8_t>(64, 0xAB), MACHINE_IXAR_2A, PROGRAM_PIXEL, "Error in Source binary"},
        {"no IL for the kind", pixel, MACHINE_IXAR_2A, PROGRAM_VERTEX, "Couldn't find appropriate il binary source"},
        {"IL of the other alias", pixel, MACHINE_IXAR_1A, PROGRAM_PIXEL, "Couldn't find appropriate il binary source"},
        {"opcode past the table", ILImage(MACHINE_IL_2, PROGRAM_PIXEL, {0, 0x10000, 241}), MACHINE_IXAR_2A,
         PROGRAM_PIXEL, "Unknown opcode in IL Binary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Result 1 means refused, and the text left in rtCompileMessage tells the reasons apart.
        EXPECT_EQ(Compile(c.image, c.machine, c.kind), 1u);
        EXPECT_STREQ(rtCompileMessage, c.message);
        EXPECT_EQ(out_, nullptr);
    }
    // All of these refusals come before the compiler is asked for anything.
    EXPECT_EQ(gSeen.calls, 0);
}

// A compile that fails sets no text of its own: the caller sees result 1 together with "No Error",
// so the result and not the message decides whether there is an image.
TEST_F(ILCompile, FailedCompileKeepsTheMessageSetBefore) {
    gFill = [](ShaderRecord*) { return int32_t{SC_RESULT_FAILED}; };
    EXPECT_EQ(Compile(ILImage(MACHINE_IL_2, PROGRAM_PIXEL, Program("pixel")), MACHINE_IXAR_2A, PROGRAM_PIXEL), 1u);
    EXPECT_STREQ(rtCompileMessage, "No Error");
    EXPECT_EQ(out_, nullptr);
}

TEST_F(ILCompile, CompilerIsAskedWithTheChipAdjustedSettings) {
    const std::vector<uint32_t> tokens = Program("pixel");
    ASSERT_EQ(Compile(ILImage(MACHINE_IL_2, PROGRAM_PIXEL, tokens), MACHINE_IXAR_2A, PROGRAM_PIXEL), 0u);
    EXPECT_STREQ(rtCompileMessage, "No Error");
    ASSERT_EQ(gSeen.calls, 1);
    ASSERT_EQ(gSeen.settings.size(), 302u);
    // Machine 4 compiles for family 81 revision 1: L = {4, 4, 512, 256, 512, 256, 244}, stored as
    // L2, L3, L1, L4, L5, L0.
    EXPECT_EQ(gSeen.settings[25], 2u);
    // Words 295 to 300, the end iterator being one past the last of them.
    const std::vector<uint32_t> tail(gSeen.settings.begin() + 295, gSeen.settings.begin() + 301);
    EXPECT_EQ(tail, (std::vector<uint32_t>{512, 256, 4, 512, 256, 4}));
    // The OR of the remaining words is zero exactly when each of them is zero.
    uint32_t others = 0;
    for (uint32_t i = 0; i < 302; ++i)
        if (i != 25 && (i < 295 || i > 300)) others |= gSeen.settings[i];
    EXPECT_EQ(others, 0u);
    // Flags 21, 23, 24 in word 0; 46 and 54 in word 1.
    EXPECT_EQ(gSeen.clientFlags[0], (1u << 21) | (1u << 23) | (1u << 24));
    // Flag n is bit n mod 32 of word n / 32: 46 - 32 = 14 and 54 - 32 = 22.
    EXPECT_EQ(gSeen.clientFlags[1], (1u << 14) | (1u << 22));
    // Float registers 224-255 and integer registers 0-31 are kept from literal allocation.
    EXPECT_EQ(gSeen.floatRegs[7], 0xFFFFFFFFu);
    // Register 224 is bit 0 of word 7 (224 / 32 = 7), so the reserved range fills word 7 and
    // leaves word 6 clear.
    EXPECT_EQ(gSeen.floatRegs[6], 0u);
    EXPECT_EQ(gSeen.intRegs[0], 0xFFFFFFFFu);
    EXPECT_EQ(gSeen.intRegs[1], 0u);
    // The size is set for the stage before the compile: 2020 bytes for a pixel record, against
    // 3304 for a vertex record.
    EXPECT_EQ(gSeen.recordSize, 2020u);
    EXPECT_EQ(gSeen.ilSize, tokens.size() * 4);
    EXPECT_EQ(gSeen.il, tokens);
}

TEST_F(ILCompile, ImageAtAnOddAddressHandsTheCompilerAlignedTokens) {
    const std::vector<uint32_t> tokens = Program("pixel", "mov r0, r1\n");
    const std::vector<uint8_t> il = ILImage(MACHINE_IL_2, PROGRAM_PIXEL, tokens);
    // One byte of padding puts the image, and with it the 32-bit tokens inside, at an odd address.
    std::vector<uint8_t> shifted(il.size() + 1);
    memcpy(shifted.data() + 1, il.data(), il.size());
    // Called directly because the Compile helper passes the start of a vector, which is aligned.
    ASSERT_EQ(rtCompileIL(shifted.data() + 1, static_cast<uint32_t>(il.size()), &out_, &outSize_, MACHINE_IXAR_2A,
                          PROGRAM_PIXEL),
              0u);
    // The tokens must arrive unchanged as well as aligned, so both the address and the contents
    // are checked.
    EXPECT_TRUE(gSeen.ilAligned);
    EXPECT_EQ(gSeen.il, tokens);
}

// Pairs of neighbouring revisions pin where the limits switch: 40 and 41 in family 71, 20 and 21
// in family 81. Family 81 revision 60 is the one row whose last limit is 188 instead of 244.
TEST_F(ILCompile, LimitsByChip) {
    struct Case {
        int32_t family, revision;
        uint32_t L[7];
    } cases[] = {
        {70, 5, {4, 4, 256, 256, 256, 256, 244}},   {71, 0, {4, 4, 80, 128, 80, 128, 244}},
        {71, 40, {4, 4, 80, 128, 80, 128, 244}},    {71, 41, {4, 4, 256, 192, 256, 192, 244}},
        {71, 61, {4, 4, 128, 124, 128, 124, 244}},  {81, 0, {4, 4, 128, 124, 128, 124, 244}},
        {81, 20, {4, 4, 512, 256, 512, 256, 244}},  {81, 21, {4, 4, 256, 128, 256, 128, 244}},
        {81, 60, {4, 4, 256, 256, 256, 256, 188}},  {90, 0, {4, 4, 80, 128, 80, 128, 244}},
    };
    for (const Case& c : cases) {
        // Left uninitialised on purpose of the comparison: the call has to write all seven words
        // for memcmp to match.
        uint32_t L[7];
        rtAdjustCompileLimits(c.family, c.revision, L);
        EXPECT_EQ(memcmp(L, c.L, sizeof L), 0) << c.family << "/" << c.revision;
    }
    int32_t f = 0, r = 0;
    ASSERT_TRUE(rtTargetToCompilerChip(MACHINE_IXAR_2C, &f, &r));
    EXPECT_EQ(f, 81);
    EXPECT_EQ(r, 41);
    // An IL machine names no chip, so the conversion reports false.
    EXPECT_FALSE(rtTargetToCompilerChip(MACHINE_IL_1, &f, &r));
}

TEST_F(ILCompile, ComputeKeysOnMachine11) {
    gFill = [](ShaderRecord* r) {
        // scStageWords gives the stage's own part of the record, which the front later turns into
        // program information.
        ScComputeStage* c = scStageWords<ScComputeStage>(r);
        c->NumWavefrontPerSIMD = 4;
        c->NumSharedGprTotal = 10;
        c->NumSharedGprUser = 10;
        c->NumThreadPerGroup = 64;
        c->r[4] = 0xFFFFFFFF;
        c->r[5] = 3;  // scratch registers
        return 0;
    };
    ASSERT_EQ(Compile(ILImage(MACHINE_IL_2, PROGRAM_COMPUTE, Program("compute")), MACHINE_IXAR_2C, PROGRAM_COMPUTE),
              0u);
    const ImageEncoding* e = Compiled(MACHINE_IXAR_2C, PROGRAM_COMPUTE);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->programInfo.count, 21u);
    std::map<uint32_t, uint32_t> info = Info(e);
    // Family 81 revision 41: L6 = 188, W = 4 is a power of two, so B = 188 and 4 x (188 / 4) = 188.
    EXPECT_EQ(info[0x2303], 0xBC010101u);
    // The scratch count, 3, goes into the top byte: 0x03000000. It also appears under its own key
    // and as the scratch entry below.
    EXPECT_EQ(info[0xA1B2], 3u << 24);
    // (0xFFFFFFFF AND 0xB8FFFFFF) OR 0x30000000.
    EXPECT_EQ(info[0xA224], 0xB8FFFFFFu);
    // User equals total: low byte of (L3 - total - 8) = 256 - 10 - 8 = 238 = 0xEE.
    EXPECT_EQ(info[0x2302], 0xEEu << 16);
    EXPECT_EQ(info[0x2363], 0x400Au);
    EXPECT_EQ(info[0xA290], 0x2C003u);
    EXPECT_EQ(info[PI_NUM_THREAD_PER_GROUP], 64u);
    EXPECT_EQ(info[PI_MAX_SCRATCH_REGS_NEEDED], 3u);
    // The compiler's scratch count replaces the IL encoding's scratch entry; the IL notes are carried.
    ASSERT_EQ(e->scratchBuffers.count, 1u);
    EXPECT_EQ(e->scratchBuffers.At(0), 3u);
    EXPECT_EQ(e->inputs.count, 2u);
    ASSERT_EQ(e->constBuffers.count, 1u);
    // The second word of the pair {0, 4096} from the IL image comes through unchanged.
    EXPECT_EQ(e->constBuffers.At(0, 1), 4096u);
}

TEST_F(ILCompile, WavefrontFigureThatIsNoPowerOfTwoOrZero) {
    uint32_t W = 3;
    // W is captured by reference, so setting it to 0 further down changes what this same fill
    // reports on the next compile.
    gFill = [&W](ShaderRecord* r) {
        ScComputeStage* c = scStageWords<ScComputeStage>(r);
        c->NumWavefrontPerSIMD = W;
        c->NumSharedGprUser = 1;  // differs from the total: the 0x2302 byte comes from W x 0xA224
        c->r[4] = 0x01000005;
        return 0;
    };
    const std::vector<uint8_t> il = ILImage(MACHINE_IL_2, PROGRAM_COMPUTE, Program("compute"));
    ASSERT_EQ(Compile(il, MACHINE_IXAR_2C, PROGRAM_COMPUTE), 0u);
    std::map<uint32_t, uint32_t> info = Info(Compiled(MACHINE_IXAR_2C, PROGRAM_COMPUTE));
    // B = 64: 3 x (64 / 3) = 63 = 0x3F.
    EXPECT_EQ(info[0x2303], 0x3F010101u);
    // 0xA224 = (0x01000005 AND 0xB8FFFFFF) OR 0x30000000 = 0x30000005; 3 x that, low byte 0x0F.
    EXPECT_EQ(info[0x2302], 0x0Fu << 16);
    // The double still reports success here. The refusal comes afterwards, while the program
    // information is built from a zero wavefront figure, and no image is handed out.
    W = 0;
    EXPECT_EQ(Compile(il, MACHINE_IXAR_2C, PROGRAM_COMPUTE), 1u);
    EXPECT_STREQ(rtCompileMessage, "Error Creating program info");
    EXPECT_EQ(out_, nullptr);
}

TEST_F(ILCompile, PixelKeysOnMachine12) {
    gFill = [](ShaderRecord* r) {
        ScPixelStage* p = scStageWords<ScPixelStage>(r);
        // Two inputs, chosen so that the masks in the expected words below both keep and drop
        // bits.
        p->inputCount = 2;
        p->inputs[0] = ScPixelInput{{3, 1}, 0xFFFF};
        p->inputs[1] = ScPixelInput{{5, 0x20}, 0};
        p->pixelWord = 0x12345;
        p->maskWord = 0x0F00F0A0;
        p->r[3] = 0x05000000;
        p->r[6] = 0xFFFFFFFF;
        return 0;
    };
    ASSERT_EQ(Compile(ILImage(MACHINE_IL_2, PROGRAM_PIXEL, Program("pixel")), MACHINE_IXAR_2B, PROGRAM_PIXEL), 0u);
    const ImageEncoding* e = Compiled(MACHINE_IXAR_2B, PROGRAM_PIXEL);
    EXPECT_EQ(e->programInfo.count, 50u);
    // The map loses the order of the entries, so the first and last keys are checked by position.
    EXPECT_EQ(e->programInfo.At(0, 0), 0xA210u);
    EXPECT_EQ(e->programInfo.At(49, 0), 0x2300u);
    std::map<uint32_t, uint32_t> info = Info(e);
    // Family 81 revision 21: L3 = 128, so 128 - 8 = 120 = 0x78.
    EXPECT_EQ(info[0x2301], 0x40000078u);
    EXPECT_EQ(info[0xA214], 0x72000000u);
    EXPECT_EQ(info[0xA1B3], 0xC0007DFFu);
    EXPECT_EQ(info[PI_INPUT_COUNT], 2u);
    // 3 OR (16 AND 0xFF) OR (0xFFFF AND 0x1C00) OR 0x100; 5 OR (0x200 AND 0xFF = 0) OR 0x100.
    EXPECT_EQ(info[0xA191], 0x1D13u);
    EXPECT_EQ(info[0xA192], 0x105u);
    // inputCount is 2, so the key of the third input holds 0.
    EXPECT_EQ(info[0xA193], 0u);
    // The low 16 bits of pixelWord, 0x2345, appear in both halves of the word, and its bit 16 is
    // dropped.
    EXPECT_EQ(info[0xA191 + 31], 0x23452345u);
    // Digits of 0x0F00F0A0 that are non-zero: 1, 3, 6 (counting from the lowest).
    EXPECT_EQ(info[0xA1E8], (1u << 1) | (1u << 3) | (1u << 6));
    EXPECT_EQ(info[0xA203], 0x200u);
    // No scratch registers: the IL encoding's first scratch entry is carried.
    ASSERT_EQ(e->scratchBuffers.count, 1u);
    // The 9 comes from ilScratch_, as this fill reports no scratch count.
    EXPECT_EQ(e->scratchBuffers.At(0), 9u);
}

TEST_F(ILCompile, VertexKeys) {
    gFill = [](ShaderRecord* r) {
        ScVertexStage* v = scStageWords<ScVertexStage>(r);
        v->inputCount = 3;
        v->exportCount = 5;
        v->outputVectorCount = 2;
        v->vertexFlag = 1;
        // Input slots 10, 11 and 12; the other slots keep the value the front gave them.
        for (uint32_t i = 0; i < 3; ++i) v->inputSlots[i] = 10 + i;
        // Just the usage is written. The index of each export was set before the compile and must
        // stay as it is for the bytes checked below.
        for (uint32_t i = 0; i < 5; ++i) v->exports[i].usage = static_cast<uint8_t>(i + 1);
        return 0;
    };
    const std::vector<uint8_t> il = ILImage(MACHINE_IL_2, PROGRAM_VERTEX, Program("vertex"));
    ASSERT_EQ(Compile(il, MACHINE_IXAR_2A, PROGRAM_VERTEX), 0u);
    EXPECT_EQ(gSeen.recordSize, 3304u);
    const ImageEncoding* e = Compiled(MACHINE_IXAR_2A, PROGRAM_VERTEX);
    EXPECT_EQ(e->programInfo.count, 55u);
    std::map<uint32_t, uint32_t> info = Info(e);
    EXPECT_EQ(info[0x80000000], 3u);
    EXPECT_EQ(info[0x8000000C], 5u);
    EXPECT_EQ(info[0xA1B1], (1u << 1) | 1u);
    // Export e carries index e (set before the compile): ((e - 1) << 4) OR usage, one byte each.
    // Export 0: (0xFF << 4 | 1) AND 0xFF = 0xF1; 1: 0x02; 2: 0x13; 3: 0x24; 4: 0x35.
    EXPECT_EQ(info[0xA185], 0x241302F1u);
    // Four exports fill one word, so the fifth starts the next, and the word after that stays 0.
    EXPECT_EQ(info[0xA186], 0x35u);
    EXPECT_EQ(info[0xA187], 0u);
    // Each key holds its slot less one: 10 gives 9 and 12 gives 11. The fourth key has no input
    // and reads 0.
    EXPECT_EQ(info[0xA0E0], 9u);
    EXPECT_EQ(info[0xA0E2], 11u);
    EXPECT_EQ(info[0xA0E3], 0u);
    EXPECT_EQ(info[0xA238], 0xFFFFFFF8u);
    EXPECT_EQ(e->scratchBuffers.count, 1u);  // vertex records need no scratch: the IL entry stays
}

// Bit b of word w in a sampler's row stands for resource 32 x w + b, so word 3, bit 31 is 96 + 31
// = 127.
TEST_F(ILCompile, SamplerMapConstantsAndCode) {
    gFill = [](ShaderRecord* r) {
        r->samplerMask = (1u << 0) | (1u << 3);
        r->samplerResources[0][0] = 1u << 2;
        r->samplerResources[3][0] = 1u << 0;
        r->samplerResources[3][3] = 1u << 31;  // resource 127
        r->samplerResources[5][0] = 1u;        // sampler 5 is not in the mask
        // Three integer literals for registers 7, 4 and 7 again. Each entry is cleared first, so
        // fields not named here are zero.
        ScLiteralEntry* ints = r->list[SC_CONST_INT];
        ints[0] = ScLiteralEntry{};
        ints[0].reg = 7, ints[0].channel = 2, ints[0].value = 0x22;
        ints[1] = ScLiteralEntry{};
        ints[1].reg = 4, ints[1].channel = 9, ints[1].value = 0x44;  // not a y, z, w channel: x
        ints[2] = ScLiteralEntry{};
        ints[2].reg = 7, ints[2].channel = 1, ints[2].value = 0x11;
        r->listCount[SC_CONST_INT] = 3;
        // The code block is heap memory that the double leaves to its caller; the test does not
        // free it.
        uint8_t* code = static_cast<uint8_t*>(calloc(1, 16));
        for (int i = 0; i < 16; ++i) code[i] = static_cast<uint8_t>(0xA0 + i);
        r->codeBlock = code;
        r->codeSize = 16;
        return 0;
    };
    ASSERT_EQ(Compile(ILImage(MACHINE_IL_2, PROGRAM_PIXEL, Program("pixel")), MACHINE_IXAR_2A, PROGRAM_PIXEL), 0u);
    const ImageEncoding* e = Compiled(MACHINE_IXAR_2A, PROGRAM_PIXEL);
    // Sampler-major, resources ascending.
    ASSERT_EQ(e->samplerMap.count, 3u);
    // Pairs of resource and sampler: sampler 0 uses resource 2, sampler 3 uses resources 0 and
    // 127.
    const uint32_t expect[3][2] = {{2, 0}, {0, 3}, {127, 3}};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(e->samplerMap.At(i, 0), expect[i][0]);
        EXPECT_EQ(e->samplerMap.At(i, 1), expect[i][1]);
    }
    // Two components of register 7 make one record, in order of first appearance.
    ASSERT_EQ(e->constantCount, 2u);
    // Register 7 was seen first and so comes before 4, although 4 is the lower number. Its
    // channels 1 and 2 fill value[1] and value[2], and value[0] stays 0.
    EXPECT_EQ(e->constants[0].index, 7u);
    EXPECT_EQ(e->constants[0].kind, uint32_t{IMAGE_CONST_INT});
    EXPECT_EQ(e->constants[0].value[0], 0u);
    EXPECT_EQ(e->constants[0].value[1], 0x11u);
    EXPECT_EQ(e->constants[0].value[2], 0x22u);
    EXPECT_EQ(e->constants[1].index, 4u);
    // Channel 9 is stored as the first component.
    EXPECT_EQ(e->constants[1].value[0], 0x44u);
    ASSERT_EQ(e->textSize, 16u);
    EXPECT_EQ(e->text[0], 0xA0);
    EXPECT_EQ(e->text[15], 0xAF);
}

// An unsupported opcode is a warning: the text is set, yet the result is 0 and an image is
// produced. A message other than "No Error" therefore does not mean failure.
TEST_F(ILCompile, UnsupportedOpcodeStillCompiles) {
    const std::vector<uint32_t> tokens = Program("pixel", "kill r0\n");
    ASSERT_EQ(Compile(ILImage(MACHINE_IL_2, PROGRAM_PIXEL, tokens), MACHINE_IXAR_2A, PROGRAM_PIXEL), 0u);
    EXPECT_STREQ(rtCompileMessage, "Unsupported opcode");
    EXPECT_NE(out_, nullptr);
}

}  // namespace

namespace {

// What the creation double was given, and how it is to answer.
struct Creation {
    CompilerCreateInfo info{};
    uint32_t version = 0;
    uint32_t outScratch = 0;  // second word of the out record the double answers
    bool fail = false;
    void* scratchSeen = nullptr;
};
Creation gCreation;

// Forwards to the real creation, so that the front gets a handle it can destroy. With fail set it
// returns null before creating anything, which leaves nothing to clean up.
CompilerHandle* CreateDouble(const CompilerCreateInfo* info, CompilerCreateOut* out, uint32_t version) {
    gCreation.info = *info;
    gCreation.version = version;
    if (gCreation.fail) return nullptr;
    CompilerHandle* h = scCreateCompiler(info, out, version);
    // Written after the real call, so this value is the one the front reads.
    out->words[1] = gCreation.outScratch;
    return h;
}
// Notes the scratch block of the request and succeeds without touching the record; gSeen is not
// filled in this test.
int32_t ScratchDouble(CompilerHandle*, CompileRequest* req, ShaderRecord*) {
    gCreation.scratchSeen = req->scratchBlock;
    return 0;
}

TEST_F(ILCompile, CompilerCreation) {
    gCreation = Creation{};
    gCreation.outScratch = 24;
    // TearDown puts the real client table back.
    rtScClient.createCompiler = CreateDouble;
    rtScClient.compile = ScratchDouble;
    const std::vector<uint8_t> il = ILImage(MACHINE_IL_2, PROGRAM_PIXEL, Program("pixel"));
    ASSERT_EQ(Compile(il, MACHINE_IXAR_2B, PROGRAM_PIXEL), 0u);
    // The double copied the structure, so its callbacks can still be called here, after the
    // compile has returned.
    const CompilerCreateInfo& c = gCreation.info;
    EXPECT_EQ(gCreation.version, 0x10001u);
    EXPECT_EQ(c.chipFamily, 81);
    EXPECT_EQ(c.chipRevision, 21);
    EXPECT_EQ(c.explicitTargetKind, 0);
    EXPECT_EQ(c.vertexLengthLimit, 0u);
    EXPECT_EQ(c.pixelLengthLimit, 0u);
    EXPECT_EQ(c.reserved, 1u);
    // The integer 1 cast to a pointer, to be passed back to the callbacks and not dereferenced.
    EXPECT_EQ(c.userData, reinterpret_cast<void*>(1));
    EXPECT_NE(gCreation.scratchSeen, nullptr);  // the 24 bytes the out record asked for

    // The callbacks, as the compiler may call them.
    uint8_t* block = static_cast<uint8_t*>(c.alloc(c.userData, 16));
    ASSERT_NE(block, nullptr);
    // The first and last byte of the block are both zero: the callback hands out cleared memory.
    EXPECT_EQ(block[0] | block[15], 0);
    // The free callback answers 0 for a block and 1 for null; fileClose below has the opposite
    // sense, 1 for a closed file and 0 for null.
    EXPECT_EQ(c.free(c.userData, block), 0);
    EXPECT_EQ(c.free(c.userData, nullptr), 1);
    EXPECT_EQ(c.queryHook(c.userData, 1, 2), 0);
    void* place = nullptr;
    void* out = c.allocOutputBlock(c.userData, 8, &place);
    ASSERT_NE(out, nullptr);
    // The output block is reported twice, through the pointer argument and as the return value,
    // and it is released with plain free.
    EXPECT_EQ(place, out);
    free(out);
    EXPECT_EQ(c.fileOpen(c.userData, "/dev/null", 4), nullptr);
    // Mode 2 opens the file for writing, while mode 4 just above is refused with null.
    void* file = c.fileOpen(c.userData, "/dev/null", 2);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(c.fileWrite(c.userData, file, "abc", 3, 0), 3u);
    // Null data writes nothing and counts as 0 bytes, even with a length of 3.
    EXPECT_EQ(c.fileWrite(c.userData, file, nullptr, 3, 0), 0u);
    EXPECT_EQ(c.fileClose(c.userData, file), 1);
    EXPECT_EQ(c.fileClose(c.userData, nullptr), 0);
    char byte = 0;
    EXPECT_EQ(c.fileRead(c.userData, nullptr, &byte, 1), 0u);

    gCreation.fail = true;
    // A null compiler handle ends the call with a text of its own, before any compile is
    // attempted.
    EXPECT_EQ(Compile(il, MACHINE_IXAR_2B, PROGRAM_PIXEL), 1u);
    EXPECT_STREQ(rtCompileMessage, "Error Initializing compiler");
}

}  // namespace
