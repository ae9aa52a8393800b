// Program loading: the section-format header checks, the register records of program images (with the
// compute limits derived from the program's properties), the usage tables and the refusal of inputs
// that name slots the tables have no room for, program bindings and the program caches.
#include <vector>

#include "gsl/program_loading.h"
#include "gsl/program_object.h"
#include "gsl/render_state.h"
#include "gsl_fixture.h"
#include "rt/program_image.h"

namespace {

// One encoding written as a program image.
struct ImageBuilder {
    // The sampler map and the info are flat lists of key, value, key, value; Write halves their
    // length to get the pair count.
    std::vector<uint32_t> inputs, outputs, samplerMap, info;
    // The repeated 0xAB is what later tests look for to prove that code bytes were copied.
    std::vector<uint8_t> text = std::vector<uint8_t>(64, 0xAB);
    std::vector<uint8_t> bytes;

    // The encoding only points into the vectors, so they must stay unchanged until the image is
    // written. If adding the encoding fails, the write is skipped and the block stays null, which
    // free accepts. On failure bytes keeps its former content, so callers must check the result.
    bool Write(uint32_t machine, uint32_t kind) {
        ImageEncodingList* list = rtImageNewList();
        ImageEncoding e{};
        e.inputs = ImageWords{static_cast<uint32_t>(inputs.size()), inputs.data()};
        e.outputs = ImageWords{static_cast<uint32_t>(outputs.size()), outputs.data()};
        e.samplerMap = ImagePairs{static_cast<uint32_t>(samplerMap.size() / 2), samplerMap.data()};
        e.programInfo = ImagePairs{static_cast<uint32_t>(info.size() / 2), info.data()};
        e.textSize = static_cast<uint32_t>(text.size());
        e.text = text.data();
        bool ok = rtImageAddEncoding(list, machine, kind, e) == 1;
        uint32_t size = 0;
        void* block = nullptr;
        ok = ok && rtImageWrite(&size, &block, list) == 1;
        // The block is copied before it is freed, so the builder owns its image and can be loaded
        // from repeatedly.
        if (ok) bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
        std::free(block);
        rtImageDestroy(list);
        return ok;
    }
    uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
};

// A section-format image: ELF header, program header, a string-table section and one section of
// `type` holding `payload` (16 code bytes 0..15 by default).
std::vector<uint8_t> SectionImage(uint8_t osabi, uint16_t machine, uint32_t flags, uint32_t type = 1,
                                  std::vector<uint32_t> payload = {0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C}) {
    // 52 bytes of ELF header, 32 of program header and two section headers of 40 put the payload
    // at 164.
    const size_t data = 52 + 32 + 2 * 40;
    std::vector<uint8_t> b(data + payload.size() * 4, 0);
    // Values are stored byte by byte in little-endian order, whatever the host's own order is.
    auto put16 = [&](size_t at, uint32_t v) { b[at] = v & 0xFF, b[at + 1] = (v >> 8) & 0xFF; };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    // Bytes 4 to 6 say 32-bit, little-endian and version 1; byte 7 is the first field the header
    // checks vary.
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = b[5] = b[6] = 1, b[7] = osabi;
    put16(16, 2);
    put16(18, machine);
    put32(28, 52);       // e_phoff
    put32(32, 52 + 32);  // e_shoff
    put32(36, flags);
    put16(48, 2);        // e_shnum
    put16(50, 0);        // e_shstrndx
    // The header of section 1 starts at 52 + 32 + 40 = 124, with its type at +4, its data offset
    // at +16 and its size at +20. Section 0 is left all zero.
    put32(52 + 32 + 40 + 4, type);
    put32(52 + 32 + 40 + 16, static_cast<uint32_t>(data));
    put32(52 + 32 + 40 + 20, static_cast<uint32_t>(payload.size() * 4));
    for (size_t i = 0; i < payload.size(); ++i) put32(data + i * 4, payload[i]);
    return b;
}

TEST(ProgramSectionFormat, HeaderChecks) {
    struct Case {
        uint8_t osabi;
        uint16_t machine;
        uint32_t flags;
        uint32_t accepted;
    };
    // Each refused row differs from the accepted 98, 120, 1 in one field, so a failure points at a
    // single check. The flags have to match one of the known values: 1, 2 and 4 pass, while 3 and
    // 0 do not.
    const Case cases[] = {
        {98, 120, 1, 1}, {99, 124, 4, 1}, {98, 122, 2, 1},
        {101, 120, 1, 0}, {98, 125, 1, 0}, {98, 119, 1, 0}, {98, 120, 3, 0}, {98, 120, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.osabi) << " " << c.machine << " " << c.flags);
        std::vector<uint8_t> img = SectionImage(c.osabi, c.machine, c.flags);
        gsParsedProgram p;
        EXPECT_EQ(gslParseProgram(img.data(), static_cast<uint32_t>(img.size()), 0, 4, &p), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(p.codeSize, 16u);
            // The last payload word, 0x0F0E0D0C, is stored low byte first, so byte 15 holds 0x0F.
            EXPECT_EQ(p.code[15], 15);
            EXPECT_EQ(p.format, c.osabi);
        }
    }
    // Sections that point outside the image, and a truncated image, are refused.
    std::vector<uint8_t> img = SectionImage(98, 120, 1);
    // This is the low byte of the section size, raised from 16 to 255. The image is 164 + 16 = 180
    // bytes long, so the section would end at 419.
    img[52 + 32 + 40 + 20] = 0xFF;  // section size 0xFF > what is left
    gsParsedProgram p;
    EXPECT_EQ(gslParseProgram(img.data(), static_cast<uint32_t>(img.size()), 0, 4, &p), 0u);
    img = SectionImage(98, 120, 1);
    // The section headers occupy bytes 84 to 163, so a length of 100 ends inside the first of
    // them.
    EXPECT_EQ(gslParseProgram(img.data(), 100, 0, 4, &p), 0u);
}

TEST(ProgramSectionFormat, SectionsAreReadByType) {
    // Float constants: word 0 translated 0 -> 2, 1 -> 0, 2 -> 1.
    std::vector<uint8_t> img = SectionImage(98, 120, 1, 0x80000001,
                                            {0, 5, 5, 1, 2, 3, 4, 1, 6, 6, 0, 0, 0, 0, 2, 7, 7, 0, 0, 0, 0});
    gsParsedProgram p;
    ASSERT_EQ(gslParseProgram(img.data(), static_cast<uint32_t>(img.size()), 0, 4, &p), 1u);
    // The payload has 21 words, and an entry takes seven of them, which makes three.
    ASSERT_EQ(p.floatCount, 3u);
    EXPECT_EQ(p.floatConsts[0].kind, 2u);
    EXPECT_EQ(p.floatConsts[1].kind, 0u);
    EXPECT_EQ(p.floatConsts[2].kind, 1u);
    // The four constant words follow the first three of an entry, so words[3] is the entry's
    // seventh word.
    EXPECT_EQ(p.floatConsts[0].words[3], 4u);
    // Parsing alone accepts an image without a code section and leaves the pointer null.
    // ProgramObject's Load does refuse such an image, so the decision is made there.
    EXPECT_EQ(p.code, nullptr);
    // Inputs keep their first three words of seven.
    img = SectionImage(99, 121, 2, 0x80000002, {4, 9, 130, 1, 1, 1, 1});
    ASSERT_EQ(gslParseProgram(img.data(), static_cast<uint32_t>(img.size()), 0, 4, &p), 1u);
    ASSERT_EQ(p.inputCount, 1u);
    // The index is the third word of the entry. The four words after it are all 1 here, and the
    // mask still reads 0, which shows they are not taken over.
    EXPECT_EQ(p.inputs[0].index, 130u);
    EXPECT_EQ(p.inputs[0].samplerMask, 0u);
}

TEST(ProgramImageRecords, ComputeLimitsFromTheProgramsProperties) {
    struct Case {
        const char* what;
        std::vector<uint32_t> info;
        uint32_t machine;
        // Expected values of record words 9 and 10, whether they come from a key in the image or
        // from the derivation.
        uint32_t reg2302, reg2303;
    };
    const Case cases[] = {
        // NumSharedGprUser = NumSharedGprTotal = 120: (248 - 120) << 16 = 0x800000. NumWavefrontPerSIMD 7:
        // 244 / 7 = 34, 34 x 7 = 238 = 0xEE, so 0xEE << 24 | 0x10101.
        {"derived", {0x80000003, 120, 0x80000004, 120, 0x80000009, 7}, 4, 0x800000, 0xEE010101},
        // No wave count: nothing to divide by, 0x2303 stays 0; user != total: low byte of 0xA224 x 0.
        {"no waves", {0x80000003, 100, 0x80000004, 120, 0xA224, 0x1234}, 4, 0, 0},
        // IsMaxNumWavePerSIMD set: low byte of 0xA224 (0x34) x 2 waves = 0x68; 244 / 2 x 2 = 244 = 0xF4.
        {"max waves", {0x80000003, 120, 0x80000004, 120, 0x80000009, 2, 0x8000000B, 1, 0xA224, 0x1234}, 4, 0x68,
         0xF4010101},
        {"keys kept", {0x2302, 5, 0x2303, 6, 0x80000009, 7}, 4, 5, 6},
        {"machine 0 derives nothing", {0x80000003, 120, 0x80000004, 120, 0x80000009, 7}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBuilder b;
        b.info = c.info;
        ASSERT_TRUE(b.Write(c.machine, PROGRAM_COMPUTE));
        // The buffer is exactly as long as the builder's default text, so finding 0xAB in its last
        // byte shows that the whole text was copied.
        uint8_t code[64] = {};
        uint32_t info[GS_PROGRAM_INFO_WORDS] = {};
        uint32_t* r = gslReadProgramInfo(4, b.bytes.data(), b.Size(), code, c.machine, info);
        ASSERT_NE(r, nullptr);
        // In the row with kept keys, 7 waves alone would give 0xEE010101 in word 10, as in the
        // first row. It reads 6 instead, so a value given in the image wins over the derived one.
        EXPECT_EQ(r[9], c.reg2302);
        EXPECT_EQ(r[10], c.reg2303);
        EXPECT_EQ(code[63], 0xAB) << "the code is copied";
        // The record is a heap block owned by the caller, and each successful read needs its own
        // free.
        std::free(r);
    }
    // The compute properties land in program information words 17-24.
    ImageBuilder b;
    // The keys skip 0x80000006 to 0x80000008 and 0x8000000A, so the test also shows what stays
    // zero. Key 0x80000009 lands in information word 23 and 0x8000000B in word 24.
    b.info = {0x80000002, 9, 0x80000003, 120, 0x80000004, 120, 0x80000005, 1, 0x80000009, 7, 0x8000000B, 1};
    ASSERT_TRUE(b.Write(4, PROGRAM_COMPUTE));
    uint32_t info[GS_PROGRAM_INFO_WORDS] = {};
    // A null code pointer is allowed and just skips the copy; the record and the information words
    // are still filled.
    uint32_t* r = gslReadProgramInfo(4, b.bytes.data(), b.Size(), nullptr, 4, info);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[8], 0x4000u);
    const uint32_t expected[8] = {9, 120, 120, 1, 0, 0, 7, 1};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(info[17 + i], expected[i]) << "word " << 17 + i;
    std::free(r);
    // No encoding for the machine: no record.
    EXPECT_EQ(gslReadProgramInfo(4, b.bytes.data(), b.Size(), nullptr, 1, info), nullptr);
}

TEST(ProgramImageRecords, PixelAndVertexKeys) {
    ImageBuilder b;
    // Each key has its own value, so a value in the wrong record word identifies the key that was
    // misplaced.
    b.info = {0xA210, 1, 0xA191, 2, 0xA1B0, 3, 0xA08F, 4, 0x80000001, 5};
    ASSERT_TRUE(b.Write(4, PROGRAM_PIXEL));
    uint32_t* r = gslReadProgramInfo(0, b.bytes.data(), b.Size(), nullptr, 4, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0], 1u);
    EXPECT_EQ(r[9], 2u);
    EXPECT_EQ(r[40], 3u);
    EXPECT_EQ(r[41], 4u);
    EXPECT_EQ(r[8], 5u);
    // No key in the list sets this word; the reader fills it in itself.
    EXPECT_EQ(r[44], 1u) << "preset";
    std::free(r);

    ImageBuilder v;
    // The keys 0xA0E0 and 0xA0FF are 31 apart, and so are their record words 8 and 39. 0xA216
    // comes last in the list yet lands in word 0, so the key decides the place and not the
    // position.
    v.info = {0xA0E0, 7, 0xA0FF, 8, 0xA18E, 9, 0x8000000D, 10, 0xA216, 11};
    ASSERT_TRUE(v.Write(4, PROGRAM_VERTEX));
    r = gslReadProgramInfo(1, v.bytes.data(), v.Size(), nullptr, 4, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[8], 7u);
    EXPECT_EQ(r[39], 8u);
    EXPECT_EQ(r[49], 9u);
    EXPECT_EQ(r[61], 10u);
    EXPECT_EQ(r[0], 11u);
    std::free(r);
}

TEST(ProgramImageLists, BindingsFromTheEncoding) {
    // A pixel program with two inputs and no sampler map: masks 1 << 0 and 1 << 1.
    ImageBuilder b;
    // With no sampler map, an input's mask is 1 shifted by its own index.
    b.inputs = {0, 1};
    b.outputs = {0, 3};
    ASSERT_TRUE(b.Write(4, PROGRAM_PIXEL));
    gsParsedProgram p;
    ASSERT_EQ(gslParseProgram(b.bytes.data(), b.Size(), PROGRAM_PIXEL, 4, &p), 1u);
    ASSERT_EQ(p.inputCount, 2u);
    EXPECT_EQ(p.inputs[0].kind, 4u);
    EXPECT_EQ(p.inputs[0].samplerMask, 1u);
    EXPECT_EQ(p.inputs[1].samplerMask, 2u);
    ASSERT_EQ(p.outputCount, 2u);
    EXPECT_EQ(p.outputs[1].kind, 2u);
    // The index is the value from the output list, 3, and not the entry's position, 1.
    EXPECT_EQ(p.outputs[1].index, 3u);

    // A fetch program with inputs 0 and 1: two streams of stride 16, its first code word in word 0.
    ImageBuilder f;
    f.inputs = {0, 1};
    // The first four bytes read as the little-endian word 2, which must turn up in info[0]; the 9s
    // show that the second word is not taken instead.
    f.text = {2, 0, 0, 0, 9, 9, 9, 9};
    ASSERT_TRUE(f.Write(4, PROGRAM_FETCH));
    ASSERT_EQ(gslParseProgram(f.bytes.data(), f.Size(), PROGRAM_FETCH, 4, &p), 1u);
    ASSERT_EQ(p.streamCount, 2u);
    EXPECT_EQ(p.streams[1].words[0], 1u);
    EXPECT_EQ(p.streams[1].words[1], 16u);
    EXPECT_EQ(p.info[0], 2u);

    // A fetch program without code: nothing to copy (the encoding's text pointer may be null).
    ImageBuilder empty;
    empty.inputs = {0};
    empty.text.clear();
    ASSERT_TRUE(empty.Write(4, PROGRAM_FETCH));
    // A fresh result is used, so a code size or stream count left over from the previous parse
    // cannot satisfy the checks.
    gsParsedProgram none;
    ASSERT_EQ(gslParseProgram(empty.bytes.data(), empty.Size(), PROGRAM_FETCH, 4, &none), 1u);
    EXPECT_EQ(none.codeSize, 0u);
    // Streams are made from the inputs and not from the code, so one input gives one stream even
    // with no code.
    EXPECT_EQ(none.streamCount, 1u);

    // A vertex program: first output position, the others parameters.
    ImageBuilder v;
    v.inputs = {3};
    v.outputs = {0, 1};
    ASSERT_TRUE(v.Write(4, PROGRAM_VERTEX));
    ASSERT_EQ(gslParseProgram(v.bytes.data(), v.Size(), PROGRAM_VERTEX, 4, &p), 1u);
    EXPECT_EQ(p.inputs[0].kind, 0u);
    EXPECT_EQ(p.outputs[0].kind, 0u);
    EXPECT_EQ(p.outputs[1].kind, 4u);

    // An image without an encoding for the machine, or for a machine without encodings, is refused.
    EXPECT_EQ(gslParseProgram(v.bytes.data(), v.Size(), PROGRAM_VERTEX, 1, &p), 0u);
    // The same image parsed for machine 4 above, so the refusal depends on the machine argument
    // alone.
    EXPECT_EQ(gslParseProgram(v.bytes.data(), v.Size(), PROGRAM_VERTEX, GS_NO_MACHINE, &p), 0u);
}

TEST(ProgramUsageTables, Variants) {
    gsUsageTables t;
    // Kind 5 paired (w1 bit 31): texture 2 with sampler 3, then as kind 4 with mask bit 0.
    const gsInputEntry paired[] = {{5, 0x80000000u, 3u << 16 | 2, 0, 0, 0x1}};
    ASSERT_TRUE(gslBuildUsageTables(GS_USAGE_COMPUTE, paired, 1, &t));
    // The two tables refer to each other, with bit 31 marking a used entry: texture 2 names
    // sampler 3 here, and sampler 3 names texture 2 in the next check.
    EXPECT_EQ(t.tableA[2], 0x80000003u);
    EXPECT_EQ(t.sampler[3], 0x80000002u | 0);
    // This entry comes from the mask's bit 0. It names texture 0, so the used bit is all that
    // tells it from an empty one.
    EXPECT_EQ(t.sampler[0], 0x80000000u);
    // The shift binds tighter than the mask, so the index is 0x30000 & 0xFFFF = 0, and the check
    // is that slot 0 stays unused.
    EXPECT_EQ(t.tableB[3u << 16 & 0xFFFF], 0u);
    // The same input treated as kind 4: slot 2 holds the used bit together with the sampler mask
    // 1.
    EXPECT_EQ(t.tableB[2], 0x80000001u);
    EXPECT_EQ(t.usedSlots, 2u) << "counted twice";
    EXPECT_EQ(t.usedSamplers, 2u);
    EXPECT_EQ(t.contiguousSampler, 0u) << "samplers 0 and 3 are not one run";

    // Two inputs 0 and 1 of kind 4: B[0], B[1] used, one run from slot 0.
    const gsInputEntry two[] = {{4, 0, 0, 0, 0, 1}, {4, 1, 1, 0, 0, 2}};
    ASSERT_TRUE(gslBuildUsageTables(GS_USAGE_FRAGMENT, two, 2, &t));
    EXPECT_EQ(t.contiguousB, 1u);
    EXPECT_EQ(t.contiguousSampler, 1u);
    // Masks 1 and 2 stand for samplers 0 and 1, which form one run from 0, unlike samplers 0 and 3
    // above.
    EXPECT_EQ(t.usedSamplers, 2u);

    // Vertex inputs: semantic table, masks and list.
    const gsInputEntry vs[] = {{0, 5, 2, 0, 0, 0}, {0, 7, 0, 0, 0, 0}, {4, 0, 6, 0, 0, 0}};
    ASSERT_TRUE(gslBuildUsageTables(GS_USAGE_VERTEX, vs, 3, &t));
    EXPECT_EQ(t.semantic[2], 5u);
    // One mask goes by value and the other by slot. Values 5 and 7 give 0xA0 here, while slots 2
    // and 0 give the 0x5 of the next check.
    EXPECT_EQ(t.semanticMask, 1u << 5 | 1u << 7);
    EXPECT_EQ(t.inputMask, 0x5u);
    // The kind 4 entry is not counted; it goes into the texture mask instead.
    EXPECT_EQ(t.semanticCount, 2u);
    // The list follows input order and holds slots, so its second item is slot 0, from the entry
    // with value 7.
    EXPECT_EQ(t.semanticList[1], 0u);
    EXPECT_EQ(t.textureMask, 1u << 6);
    // Bit 6 is set with nothing below it, so it is not a run from slot 0.
    EXPECT_EQ(t.textureContiguous, 0u);
}

TEST(ProgramUsageTables, InputsOutsideTheTablesAreRefused) {
    struct Case {
        const char* what;
        gsUsageVariant variant;
        gsInputEntry input;
    };
    // Sampler 18 is refused by both routes, as bit 18 of a mask and as the upper half of a paired
    // entry. The shift rows matter because shifting a 32-bit value by 32 or more is undefined in
    // C++, so the number has to be checked before the shift.
    const Case cases[] = {
        {"texture slot 160", GS_USAGE_FRAGMENT, {4, 0, 160, 0, 0, 1}},
        {"texture slot 200", GS_USAGE_COMPUTE, {4, 0, 200, 0, 0, 1}},
        {"sampler bit 18", GS_USAGE_FRAGMENT, {4, 0, 1, 0, 0, 1u << 18}},
        {"sampler bit 31", GS_USAGE_COMPUTE, {4, 0, 1, 0, 0, 1u << 31}},
        {"paired sampler 18", GS_USAGE_COMPUTE, {5, 0x80000000u, 18u << 16 | 1, 0, 0, 0}},
        {"unit shift 32", GS_USAGE_COMPUTE, {5, 0, 32, 0, 0, 0}},
        {"semantic slot 32", GS_USAGE_VERTEX, {0, 1, 32, 0, 0, 0}},
        {"semantic value 32", GS_USAGE_VERTEX, {0, 32, 1, 0, 0, 0}},
        {"vertex texture shift 40", GS_USAGE_VERTEX, {4, 0, 40, 0, 0, 0}},
        {"fragment kind 1 shift 33", GS_USAGE_FRAGMENT, {1, 0, 33, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gsUsageTables t;
        // A pattern other than zero makes even a clearing of the tables visible when the build is
        // refused.
        std::memset(&t, 0x5A, sizeof t);
        const gsInputEntry ok = {4, 0, 0, 0, 0, 1};
        // The valid input comes first and would fill tableB[0]. Finding the pattern there
        // afterwards shows that the whole list is checked before the tables are touched.
        const gsInputEntry list[] = {ok, c.input};
        EXPECT_FALSE(gslBuildUsageTables(c.variant, list, 2, &t));
        EXPECT_EQ(t.tableB[0], 0x5A5A5A5Au) << "nothing written";
    }
}

class ProgramObjectTest : public GslTest {
protected:
    // The chip type is set between opening the adaptor and making the context, so it is in place
    // when the context is created. The images these tests load are written for machine 4 to match
    // it.
    gsCtx* Open() {
        if (!OpenAdaptor()) return nullptr;
        adaptor->record.info.chipType = 19;  // image machine 4
        ctx = NewContext();
        return ctx;
    }
    gsCtx* ctx = nullptr;
};

TEST_F(ProgramObjectTest, InputsNamingMissingSlotsRefuseTheLoadAndKeepTheProgram) {
    ASSERT_NE(Open(), nullptr);
    gsProgramBinding* b = gsProgramBinding::Create(GS_PROGRAM_FRAGMENT, ctx);
    ASSERT_NE(b, nullptr);
    ImageBuilder good;
    good.inputs = {0, 1};
    ASSERT_TRUE(good.Write(4, PROGRAM_PIXEL));
    ASSERT_EQ(gsProgramBinding::Load(b, ctx, good.bytes.data(), good.Size(), GS_PROGRAM_FRAGMENT), 1u);
    ProgramObject* p = b->program;
    // Kept as a raw pointer to compare later: a refused load must not replace the record of the
    // program that is already there.
    void* record = p->hwRecord;
    ASSERT_NE(record, nullptr);
    // Input 1 without a sampler map has mask 1 << 1, stored with the used bit 31.
    EXPECT_EQ(p->usage.tableB[1], 0x80000002u);
    EXPECT_EQ(p->inputCount, 2u);

    ImageBuilder slot200;
    slot200.inputs = {0, 200};
    ASSERT_TRUE(slot200.Write(4, PROGRAM_PIXEL));
    ImageBuilder sampler20;
    sampler20.inputs = {0, 1};
    // One pair that sends input 1 to sampler 20, a number the sampler table has no entry for. The
    // inputs are the same as in the good image, so the map alone causes the refusal.
    sampler20.samplerMap = {1, 20};
    ASSERT_TRUE(sampler20.Write(4, PROGRAM_PIXEL));
    // Both images go to the same binding in turn, so the second refusal is also tested on a
    // program that has already survived one.
    for (ImageBuilder* bad : {&slot200, &sampler20}) {
        EXPECT_EQ(gsProgramBinding::Load(b, ctx, bad->bytes.data(), bad->Size(), GS_PROGRAM_FRAGMENT), 0u)
            << "the binding reports the failed load";
        EXPECT_EQ(p->hwRecord, record);
        EXPECT_EQ(p->usage.tableB[1], 0x80000002u);
        EXPECT_EQ(p->inputCount, 2u);
    }
    // A section-format image without a code section fails too.
    const std::vector<uint8_t> noCode = SectionImage(98, 120, 1, 0x80000003, {2, 0, 0});
    EXPECT_EQ(p->Load(ctx, noCode.data(), static_cast<uint32_t>(noCode.size()), nullptr), 0u);
    // Load was called directly on the program this time, and it keeps the old record just as a
    // load through the binding does.
    EXPECT_EQ(p->hwRecord, record);
    gsProgramBinding::Destroy(b, ctx);
}

TEST_F(ProgramObjectTest, LoadEmptiesTheProgramsCacheEntriesAndRaisesItsDirtyBit) {
    ASSERT_NE(Open(), nullptr);
    RenderStateObject* rs = RenderStateObject::Create(ctx);
    ASSERT_NE(rs, nullptr);
    // Attached by hand, since Load raises the dirty bit on the context's current render state.
    ctx->renderState = rs;
    gsProgramBinding* b = gsProgramBinding::Create(GS_PROGRAM_COMPUTE, ctx);
    ASSERT_NE(b, nullptr);
    gsProgramCache& c = ctx->programCaches[GS_PROGRAM_COMPUTE];
    c.limitA = c.limitB = 1000;
    // Puts the program into slot 1, so the load below has an entry to empty.
    EXPECT_EQ(ctx->AllocProgramSlot(&c, 1, 1, b->program), 1u);
    // Cleared right before the load, so that the exact comparison afterwards sees just the bit the
    // load raised.
    rs->dirty = 0;
    ImageBuilder img;
    img.info = {0x80000009, 7};
    ASSERT_TRUE(img.Write(4, PROGRAM_COMPUTE));
    EXPECT_EQ(gsProgramBinding::Load(b, ctx, img.bytes.data(), img.Size(), GS_PROGRAM_COMPUTE), 1u);
    EXPECT_EQ(c.entry[1], nullptr);
    EXPECT_EQ(rs->dirty, 0x80000u);
    EXPECT_EQ(b->codeSize, 64u) << "the .text size of the encoding";
    EXPECT_EQ(static_cast<uint8_t*>(b->hostCode)[0], 0xAB);
    // The image's key 0x80000009 arrives in information word 23 through the binding as well.
    EXPECT_EQ(b->program->info[23], 7u);

    // A failed load still empties the entries, and says it failed.
    EXPECT_EQ(ctx->AllocProgramSlot(&c, 1, 1, b->program), 2u);
    // Begins with the ELF magic and is zero from there on, so the refusal cannot be put down to a
    // wrong magic.
    const uint8_t junk[64] = {0x7F, 'E', 'L', 'F'};
    EXPECT_EQ(gsProgramBinding::Load(b, ctx, junk, sizeof junk, GS_PROGRAM_COMPUTE), 0u);
    EXPECT_EQ(c.entry[2], nullptr);
    gsProgramBinding::Destroy(b, ctx);
    ctx->renderState = nullptr;
    RenderStateObject::Destroy(rs, ctx);
}

TEST_F(ProgramObjectTest, CacheSlotsWrap) {
    ASSERT_NE(Open(), nullptr);
    gsProgramCache& c = ctx->programCaches[0];
    // With limits of 100 the 31 one-unit slots fit easily, so the first wrap is caused by running
    // out of slots and the later one by running out of space.
    c.limitA = 100;
    c.limitB = 100;
    // Slots 1..31 of size 1 each; the 32nd allocation starts over at slot 1.
    for (uint32_t i = 1; i <= 31; ++i) ASSERT_EQ(ctx->AllocProgramSlot(&c, 1, 1, nullptr), i);
    // Word 0 of a pair is where the slot starts: slot 31 follows thirty slots of size 1.
    EXPECT_EQ(c.pair[31][0], 30u);
    EXPECT_EQ(ctx->AllocProgramSlot(&c, 1, 1, nullptr), 1u);
    // Wrapping restarts the offsets too: slot 1 takes offset 0 again, so slot 2 begins at 1.
    EXPECT_EQ(c.pair[2][0], 1u);
    // Slot 2 starts at offset 1; 1 + 100 passes limit A of 100: back to slot 1, offset 0.
    EXPECT_EQ(ctx->AllocProgramSlot(&c, 100, 0, nullptr), 1u);
    // From offset 0 a size of 100 just reaches the limit and is accepted, so the next slot would
    // start at 100.
    EXPECT_EQ(c.pair[2][0], 100u);
}

struct BindLog {
    // The hardware entries are plain function pointers that carry nothing of the test's, so the
    // counts are static. They outlive a test, and the one using them has to reset them first.
    static inline uint32_t uploads = 0, binds = 0, first = 0;
    static void Upload(HwlContext*, const void*, uint32_t, uint32_t, uint32_t) { ++uploads; }
    static void Bind(HwlContext*, void*, uint32_t f, uint32_t, const HwlMemRef*, uint32_t) {
        ++binds;
        first = f;
    }
};

TEST_F(ProgramObjectTest, FragmentCodeIsUploadedOncePerLoad) {
    ASSERT_NE(Open(), nullptr);
    ctx->funcs.pixelProgram.hwlPsUploadCode = BindLog::Upload;
    ctx->funcs.pixelProgram.hwlPsBind = BindLog::Bind;
    BindLog::uploads = BindLog::binds = 0;
    gsProgramCache& cache = ctx->programCaches[GS_PROGRAM_FRAGMENT];
    // Room for far more than this program, so a second upload could not be explained by a wrapped
    // cache.
    cache.limitA = cache.limitB = 1000;
    gsProgramBinding* b = gsProgramBinding::Create(GS_PROGRAM_FRAGMENT, ctx);
    ASSERT_NE(b, nullptr);
    // No hardware record yet: nothing is bound.
    b->program->Bind(ctx, &cache);
    EXPECT_EQ(BindLog::binds, 0u);

    ImageBuilder img;
    img.inputs = {0};
    ASSERT_TRUE(img.Write(4, PROGRAM_PIXEL));
    ASSERT_EQ(gsProgramBinding::Load(b, ctx, img.bytes.data(), img.Size(), GS_PROGRAM_FRAGMENT), 1u);
    b->program->Bind(ctx, &cache);
    b->program->Bind(ctx, &cache);
    // The hardware bind is repeated on both calls; it is just the upload that is saved.
    EXPECT_EQ(BindLog::binds, 2u);
    EXPECT_EQ(BindLog::uploads, 1u) << "the second bind finds its slot";
    // Loaded again: its slot is forgotten and the code goes up again.
    ASSERT_EQ(gsProgramBinding::Load(b, ctx, img.bytes.data(), img.Size(), GS_PROGRAM_FRAGMENT), 1u);
    b->program->Bind(ctx, &cache);
    // The image is byte for byte the one loaded before, so it is the load itself, and not a change
    // in the code, that makes the upload necessary again.
    EXPECT_EQ(BindLog::uploads, 2u);
    gsProgramBinding::Destroy(b, ctx);
}

TEST_F(ProgramObjectTest, CompanionWithoutAnImageCopyFailsItsLoad) {
    ASSERT_NE(Open(), nullptr);
    // A companion cannot be created on its own, and neither can kind 5; the test reaches one
    // through its vertex program.
    EXPECT_EQ(ProgramObject::Create(GS_PROGRAM_COMPANION, ctx), nullptr);
    EXPECT_EQ(ProgramObject::Create(5, ctx), nullptr);
    auto* v = static_cast<VertexProgramObject*>(ProgramObject::Create(GS_PROGRAM_VERTEX, ctx));
    ASSERT_NE(v, nullptr);
    // Asking for the size creates the companion as a side effect. It has no hardware record yet,
    // so the size is 0.
    EXPECT_EQ(v->CompanionCodeSize(ctx), 0u);
    ASSERT_NE(v->companion, nullptr) << "made on first use";
    EXPECT_EQ(v->companion->hwRecord, nullptr);
    // No image at all is reported as a failed load, with the same 0 as an unsuitable one.
    EXPECT_EQ(v->companion->Load(ctx, nullptr, 0, nullptr), 0u);
    // A vertex image carries no companion code: the companion's load fails on it too.
    ImageBuilder img;
    img.inputs = {0};
    ASSERT_TRUE(img.Write(4, PROGRAM_VERTEX));
    EXPECT_EQ(v->companion->Load(ctx, img.bytes.data(), img.Size(), nullptr), 0u);
    // Needs the context, which gslDeleteObject is not given, so it has to come before the delete.
    v->ReleaseHardware(ctx);
    gslDeleteObject(v);
}

}  // namespace
