// Program images: the layout the writer produces, write-then-read, and the reader's refusal of
// images whose offsets or sizes do not fit.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "rt/program_image.h"

namespace {

// Tests the program image format, a 32-bit ELF file that holds several encodings, each for one
// machine and program kind. A test fills an encoding list, has the writer turn it into one block
// of bytes, and then checks fixed offsets, parses the bytes back or damages them first. Small
// helpers read and patch words in the image, and two ready-made programs supply a minimal and a
// full encoding. The offsets are worked out from the writer's layout, so a change to the order or
// size of its parts must be carried into these numbers.
uint32_t Get32(const std::vector<uint8_t>& b, uint32_t off) {
    uint32_t v;
    memcpy(&v, b.data() + off, 4);
    return v;
}
void Put32(std::vector<uint8_t>& b, uint32_t off, uint32_t v) { memcpy(b.data() + off, &v, 4); }
void Put16(std::vector<uint8_t>& b, uint32_t off, uint16_t v) { memcpy(b.data() + off, &v, 2); }

// Owns a list and the image written from it.
struct Image {
    ImageEncodingList* list = rtImageNewList();
    std::vector<uint8_t> bytes;
    ~Image() { rtImageDestroy(list); }
    bool Write() {
        uint32_t size = 0;
        void* block = nullptr;
        // A failed write hands over no block, so there is nothing to free and bytes keeps its old
        // content.
        if (!rtImageWrite(&size, &block, list)) return false;
        bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
        // The block belongs to the caller, who releases it with free. The bytes were copied out
        // first, so the image outlives it.
        free(block);
        return true;
    }
};

ImageEncoding Empty() {
    // Value initialisation sets every count to zero and every pointer to null, so a test needs to
    // fill in only the parts it uses.
    ImageEncoding e{};
    return e;
}

// The smallest useful encoding: a fetch program with one input and 224 bytes of code.
struct FetchProgram {
    uint32_t input = 7;
    uint8_t code[224];
    ImageEncoding e = Empty();
    // The encoding points at members of this same object. A copied FetchProgram would hold an
    // encoding that still points into the original.
    FetchProgram() {
        for (uint32_t i = 0; i < sizeof code; ++i) code[i] = static_cast<uint8_t>(i * 3);
        e.inputs = ImageWords{1, &input};
        e.textSize = sizeof code;
        e.text = code;
    }
};

TEST(ProgramImage, FetchImageLayout) {
    Image img;
    FetchProgram f;
    ASSERT_EQ(rtImageAddEncoding(img.list, MACHINE_IXAR_2A, PROGRAM_FETCH, f.e), 1);
    ASSERT_TRUE(img.Write());
    // The parts in order: a 52-byte ELF header, three 32-byte program headers up to 148, one
    // 20-byte dictionary entry up to 168, 40 bytes of section names up to 208, six 40-byte section
    // headers up to 448, 292 bytes of notes up to 740, then 4,978 loadable bytes.
    ASSERT_EQ(img.bytes.size(), 5718u);
    uint32_t size = 0;
    ASSERT_EQ(rtImageSize(img.bytes.data(), 5718, &size), 1);
    EXPECT_EQ(size, 5718u);
    // Program headers: the dictionary, then the encoding's note and loadable segments.
    EXPECT_EQ(Get32(img.bytes, 52), PT_ENCODING_DICTIONARY);
    EXPECT_EQ(Get32(img.bytes, 52 + 4), 148u);
    // One encoding makes one 20-byte dictionary entry.
    EXPECT_EQ(Get32(img.bytes, 52 + 16), 20u);
    EXPECT_EQ(Get32(img.bytes, 84), 4u);
    EXPECT_EQ(Get32(img.bytes, 84 + 4), 448u);
    // An encoding with nothing in it takes 288 bytes of notes; the single input word adds 4.
    EXPECT_EQ(Get32(img.bytes, 84 + 16), 292u);
    EXPECT_EQ(Get32(img.bytes, 116), 1u);
    EXPECT_EQ(Get32(img.bytes, 116 + 4), 740u);
    EXPECT_EQ(Get32(img.bytes, 116 + 16), 4978u);
    // File size and memory size are equal, so the segment has no zero-filled tail.
    EXPECT_EQ(Get32(img.bytes, 116 + 20), 4978u);
    // The dictionary entry covers notes and loadable segment.
    EXPECT_EQ(Get32(img.bytes, 148), uint32_t(MACHINE_IXAR_2A));
    EXPECT_EQ(Get32(img.bytes, 148 + 4), uint32_t(PROGRAM_FETCH));
    EXPECT_EQ(Get32(img.bytes, 148 + 8), 448u);
    // Together 5,270 bytes, which from offset 448 end exactly at the image size of 5,718.
    EXPECT_EQ(Get32(img.bytes, 148 + 12), 292u + 4978u);
    // The literal spells out 39 bytes and its own closing NUL is the fortieth.
    EXPECT_EQ(memcmp(img.bytes.data() + 168, "\0.shstrtab\0.text\0.data\0.symtab\0.strtab\0", 40), 0);
    // The code comes first in the loadable segment, so it starts at the segment's offset.
    EXPECT_EQ(memcmp(img.bytes.data() + 740, f.code, sizeof f.code), 0);
}

TEST(ProgramImage, EmptyEncodingCarriesAllFourteenNotes) {
    Image img;
    ASSERT_EQ(rtImageAddEncoding(img.list, MACHINE_IL_1, PROGRAM_COMPUTE, Empty()), 1);
    ASSERT_TRUE(img.Write());
    const uint32_t notes = Get32(img.bytes, 84 + 4), size = Get32(img.bytes, 84 + 16);
    // Fourteen notes of 20 bytes make 280, and the two that always carry one word add 8.
    EXPECT_EQ(size, 288u);
    std::vector<uint32_t> types;
    // A note is a 12-byte header (name size, descriptor size, type), an 8-byte name that includes
    // its NUL, and then the descriptor. The step of 20 plus the descriptor size has to land
    // exactly on the next note, or the type list below goes wrong.
    for (uint32_t at = notes; at < notes + size;) {
        EXPECT_EQ(Get32(img.bytes, at), 8u);
        EXPECT_EQ(memcmp(img.bytes.data() + at + 12, "VYN KIV", 8), 0);
        const uint32_t type = Get32(img.bytes, at + 8), desc = Get32(img.bytes, at + 4);
        EXPECT_EQ(desc, (type == NOTE_EXTRA_OUTPUT || type == NOTE_CARRIED_WORD) ? 4u : 0u);
        types.push_back(type);
        at += 20 + desc;
    }
    // The order in the file is part of the format checked here, and it is not numeric: 13 comes
    // before 12, and 1 near the end.
    EXPECT_EQ(types, (std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 12, 1, 14}));
}

TEST(ProgramImage, DuplicateEncodingIsRefusedWithoutOutput) {
    Image img;
    FetchProgram f;
    ASSERT_EQ(rtImageAddEncoding(img.list, MACHINE_IXAR_2A, PROGRAM_FETCH, f.e), 1);
    ASSERT_EQ(rtImageAddEncoding(img.list, MACHINE_IXAR_2A, PROGRAM_COMPUTE, f.e), 1);
    // Adding does not look for duplicates. The first and third entries share both machine and
    // kind, and only the write refuses them.
    ASSERT_EQ(rtImageAddEncoding(img.list, MACHINE_IXAR_2A, PROGRAM_FETCH, f.e), 1);
    uint32_t size = 12345;
    // Any non-null address will do as a marker; the checks below show that a refused write touches
    // neither output.
    void* block = &size;
    EXPECT_EQ(rtImageWrite(&size, &block, img.list), 0);
    EXPECT_EQ(size, 12345u);
    EXPECT_EQ(block, &size);
}

// Everything an encoding carries, written out and read back.
struct FullProgram {
    uint32_t inputs[2] = {0, 5};
    uint32_t outputs[1] = {3};
    uint32_t globals[2] = {1, 2};
    uint32_t scratch[1] = {64};
    uint32_t persistent[1] = {9};
    // Pairs lie flat in memory, here (0, 256) and (2, 1024). The count given to ImagePairs below
    // is the number of pairs, not of words.
    uint32_t constBuffers[4] = {0, 256, 2, 1024};
    uint32_t samplers[2] = {4, 1};
    uint32_t info[4] = {0xA210, 0, 0x80000000, 2};
    // Listed with the kinds mixed up on purpose, so that reading back shows the order the format
    // imposes.
    ImageConstant constants[6] = {
        {7, IMAGE_CONST_BOOL, {1, 0, 0, 0}},
        {5, IMAGE_CONST_INT, {10, 11, 12, 13}},
        {3, IMAGE_CONST_FLOAT, {0x3F800000, 2, 3, 4}},
        {256, IMAGE_CONST_FLOAT, {9, 9, 9, 9}},   // beyond the float slots
        {32, IMAGE_CONST_INT, {9, 9, 9, 9}},      // beyond the integer slots
        {31, IMAGE_CONST_BOOL, {0xFFFFFFFF, 0, 0, 0}},
    };
    // Each symbol names the note type its value refers to, and that link has to survive the round
    // trip too.
    ImageSymbol symbols[3] = {{"cb0", 0, NOTE_CONST_BUFFERS}, {"in1", 1, NOTE_INPUTS}, {"result", 0, NOTE_OUTPUTS}};
    uint8_t code[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};  // odd size: later sections unaligned
    ImageEncoding e = Empty();
    FullProgram() {
        e.inputs = ImageWords{2, inputs};
        e.outputs = ImageWords{1, outputs};
        e.extraOutput = 1;
        e.carriedWord = 0xC0FFEE;
        e.globalBuffers = ImageWords{2, globals};
        e.scratchBuffers = ImageWords{1, scratch};
        e.persistentBuffers = ImageWords{1, persistent};
        e.constantCount = 6;
        e.constants = constants;
        e.constBuffers = ImagePairs{2, constBuffers};
        e.samplerMap = ImagePairs{1, samplers};
        e.programInfo = ImagePairs{2, info};
        e.textSize = sizeof code;
        e.text = code;
        e.symbolCount = 3;
        e.symbols = symbols;
    }
};

void ExpectWords(const ImageWords& got, const uint32_t* want, uint32_t n) {
    // The count is asserted first so that At is not called past the end. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    ASSERT_EQ(got.count, n);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(got.At(i), want[i]) << i;
}
void ExpectPairs(const ImagePairs& got, const uint32_t* want, uint32_t n) {
    ASSERT_EQ(got.count, n);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(got.At(i, 0), want[2 * i]) << i;
        EXPECT_EQ(got.At(i, 1), want[2 * i + 1]) << i;
    }
}

TEST(ProgramImage, WriteThenReadGivesEverythingBack) {
    Image img;
    FullProgram p;
    FetchProgram f;
    uint32_t triples[3] = {1, 2, 3};
    ASSERT_EQ(rtImageAddEncoding(img.list, MACHINE_IL_2, PROGRAM_COMPUTE, p.e), 1);
    ASSERT_EQ(rtImageAddEncoding(img.list, MACHINE_IXAR_2C, PROGRAM_COMPUTE, f.e), 1);
    // Set through the list after adding, on the second encoding only. Its check near the end also
    // shows that notes do not leak from one encoding to another.
    img.list->At(1)->triples = ImageTriples{1, triples};
    ASSERT_TRUE(img.Write());
    uint32_t declared = 0;
    ASSERT_EQ(rtImageSize(img.bytes.data(), static_cast<uint32_t>(img.bytes.size()), &declared), 1);
    EXPECT_EQ(declared, img.bytes.size());

    ImageEncodingList* back = rtImageNewList();
    ASSERT_EQ(rtImageParse(back, img.bytes.data(), static_cast<uint32_t>(img.bytes.size())), 1);
    ASSERT_EQ(back->Count(), 2u);
    // Sixteen is as many entries as rtImageListEncodings fills in, so shorter arrays could be
    // overrun.
    uint32_t kinds[16], machines[16];
    ASSERT_EQ(rtImageListEncodings(back, kinds, machines), 2u);
    EXPECT_EQ(machines[0], uint32_t(MACHINE_IL_2));
    EXPECT_EQ(machines[1], uint32_t(MACHINE_IXAR_2C));

    ImageEncoding* e = nullptr;
    ASSERT_EQ(rtImageFindEncoding(back, MACHINE_IL_2, PROGRAM_COMPUTE, &e), 1);
    ExpectWords(e->inputs, p.inputs, 2);
    ExpectWords(e->outputs, p.outputs, 1);
    EXPECT_EQ(e->extraOutput, 1u);
    EXPECT_EQ(e->carriedWord, 0xC0FFEEu);
    ExpectWords(e->globalBuffers, p.globals, 2);
    ExpectWords(e->scratchBuffers, p.scratch, 1);
    ExpectWords(e->persistentBuffers, p.persistent, 1);
    ExpectPairs(e->constBuffers, p.constBuffers, 2);
    ExpectPairs(e->samplerMap, p.samplers, 1);
    ExpectPairs(e->programInfo, p.info, 2);
    ASSERT_EQ(e->textSize, sizeof p.code);
    EXPECT_EQ(memcmp(e->text, p.code, sizeof p.code), 0);

    // Constants come back float first, then integer, then boolean; indices beyond their slots
    // keep their records but no values.
    struct Want { uint32_t index, kind, v0, v3; };
    // Within one kind the original order holds: float 3 before 256, integer 5 before 32. The nines
    // given to indices 256 and 32 are gone and read back as zero, while boolean 31 still has its
    // slot.
    const Want want[6] = {{3, IMAGE_CONST_FLOAT, 0x3F800000, 4}, {256, IMAGE_CONST_FLOAT, 0, 0},
                          {5, IMAGE_CONST_INT, 10, 13},            {32, IMAGE_CONST_INT, 0, 0},
                          {7, IMAGE_CONST_BOOL, 1, 0},             {31, IMAGE_CONST_BOOL, 0xFFFFFFFF, 0}};
    ASSERT_EQ(e->constantCount, 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(e->constants[i].index, want[i].index) << i;
        EXPECT_EQ(e->constants[i].kind, want[i].kind) << i;
        EXPECT_EQ(e->constants[i].value[0], want[i].v0) << i;
        EXPECT_EQ(e->constants[i].value[3], want[i].v3) << i;
    }
    ASSERT_EQ(e->symbolCount, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(e->symbols[i].name, p.symbols[i].name);
        EXPECT_EQ(e->symbols[i].value, p.symbols[i].value);
        EXPECT_EQ(e->symbols[i].noteType, p.symbols[i].noteType);
    }

    ASSERT_EQ(rtImageFindEncoding(back, MACHINE_IXAR_2C, PROGRAM_COMPUTE, &e), 1);
    ExpectWords(e->inputs, &f.input, 1);
    ASSERT_EQ(e->triples.count, 1u);
    EXPECT_EQ(e->triples.At(0, 2), 3u);
    EXPECT_EQ(e->symbolCount, 0u);
    EXPECT_EQ(e->textSize, 224u);

    EXPECT_EQ(rtImageFindEncoding(back, MACHINE_IL_1, PROGRAM_COMPUTE, &e), 0);
    // A failed search clears the output, which until now pointed at the previous hit. The match is
    // exact as well: MACHINE_IL_2 is in the list but does not stand in for MACHINE_IL_1.
    EXPECT_EQ(e, nullptr);

    // Writing the parsed list again reproduces the image byte for byte.
    uint32_t size = 0;
    void* block = nullptr;
    // Parsing has already put the constants in file order and dropped the values without a slot,
    // so a second write has nothing left to change.
    ASSERT_EQ(rtImageWrite(&size, &block, back), 1);
    ASSERT_EQ(size, img.bytes.size());
    EXPECT_EQ(memcmp(block, img.bytes.data(), size), 0);
    free(block);
    rtImageDestroy(back);
}

// A valid two-encoding image, then one corruption per case; every one must be refused.
TEST(ProgramImage, MalformedImagesAreRefused) {
    Image img;
    FullProgram p;
    FetchProgram f;
    ASSERT_EQ(rtImageAddEncoding(img.list, MACHINE_IL_1, PROGRAM_PIXEL, p.e), 1);
    ASSERT_EQ(rtImageAddEncoding(img.list, MACHINE_IXAR_1A, PROGRAM_PIXEL, f.e), 1);
    ASSERT_TRUE(img.Write());
    const std::vector<uint8_t>& good = img.bytes;
    const uint32_t n = 2;
    // The dictionary follows the 52-byte header, its own 32-byte program header and two more per
    // encoding: 84 + 64 x 2 = 212. Adding 20 bytes per entry and 40 bytes of names puts the
    // section headers at 292.
    const uint32_t dict = 84 + 64 * n, shoff = 124 + 84 * n;
    const uint32_t note0 = 52 + 32, notes0 = Get32(good, note0 + 4);
    auto shdr = [&](uint32_t i) { return shoff + 40 * i; };
    // Section 0 is the null entry and 1 the section names; 2 to 5 are the first encoding's .text,
    // .data, .symtab and .strtab. Offset 16 in a section header is its file offset and 20 its
    // size.
    const uint32_t symtab0 = Get32(good, shdr(4) + 16), strtab0 = Get32(good, shdr(5) + 16);

    struct Case {
        const char* what;
        // A plain function pointer, so the edits are lambdas without captures and get every offset
        // they need as an argument.
        void (*edit)(std::vector<uint8_t>&, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    };
    // Arguments: image, dictionary offset, section headers offset, first note segment, first
    // .symtab, first .strtab, image size.
    const Case cases[] = {
        {"OS/ABI 99", [](std::vector<uint8_t>& b, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { b[7] = 99; }},
        {"e_machine 124", [](std::vector<uint8_t>& b, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
             Put16(b, 18, 124); }},
        {"no program headers offset", [](std::vector<uint8_t>& b, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
             Put32(b, 28, 0); }},
        {"program headers past the end", [](std::vector<uint8_t>& b, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
             Put16(b, 44, 0xFFFF); }},
        {"section headers past the end", [](std::vector<uint8_t>& b, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t sz) {
             Put32(b, 32, sz - 8); }},
        {"section-name index out of range", [](std::vector<uint8_t>& b, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
             // Two encodings give ten sections, 0 to 9, so 10 is the first index out of range.
             Put16(b, 50, 10); }},
        {"section-name table past the end", [](std::vector<uint8_t>& b, uint32_t, uint32_t so, uint32_t, uint32_t, uint32_t, uint32_t) {
             Put32(b, so + 40 + 20, 0xFFFFFF00); }},
        {"wrong program header size", [](std::vector<uint8_t>& b, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
             Put16(b, 42, 16); }},
        {"no encoding dictionary", [](std::vector<uint8_t>& b, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
             Put32(b, 52, 0x70000003); }},
        {"dictionary past the end", [](std::vector<uint8_t>& b, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
             Put32(b, 52 + 16, 0x7FFFFFFF); }},
        {"dictionary entry size past the end", [](std::vector<uint8_t>& b, uint32_t d, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
             // Skips the first 20-byte entry and patches the second one's size. Offset plus
             // 0xFFFFFFF0 wraps in 32 bits to offset minus 16, so a bounds check that adds the two
             // would let it pass.
             Put32(b, d + 20 + 12, 0xFFFFFFF0); }},
        {"dictionary entry offset past the end", [](std::vector<uint8_t>& b, uint32_t d, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t sz) {
             Put32(b, d + 20 + 8, sz + 4); }},
        {"overlapping encodings", [](std::vector<uint8_t>& b, uint32_t d, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
             // Moves the second encoding to 4 bytes inside the first, with a size of 8. Both still
             // lie within the image, so range checks alone would not catch it.
             Put32(b, d + 20 + 8, Get32(b, d + 8) + 4); Put32(b, d + 20 + 12, 8); }},
        {"note segment past its encoding", [](std::vector<uint8_t>& b, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
             Put32(b, 84 + 16, 0x10000); }},
        {"note descriptor past its segment", [](std::vector<uint8_t>& b, uint32_t, uint32_t, uint32_t nt, uint32_t, uint32_t, uint32_t) {
             Put32(b, nt + 4, 0x1000000); }},
        {"note name size past its segment", [](std::vector<uint8_t>& b, uint32_t, uint32_t, uint32_t nt, uint32_t, uint32_t, uint32_t) {
             // This also wraps when added to the note's offset, so it tests more than the merely
             // large descriptor size in the case above.
             Put32(b, nt, 0xFFFFFFF0); }},
        {"truncated note header", [](std::vector<uint8_t>& b, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
             // The segment now stops four bytes short of the end of its last note.
             Put32(b, 84 + 16, Get32(b, 84 + 16) - 4); }},
        {"section past its encoding", [](std::vector<uint8_t>& b, uint32_t, uint32_t so, uint32_t, uint32_t, uint32_t, uint32_t) {
             Put32(b, so + 40 * 2 + 20, 0x100000); }},
        {".data too small for its constants", [](std::vector<uint8_t>& b, uint32_t, uint32_t so, uint32_t, uint32_t, uint32_t, uint32_t) {
             Put32(b, so + 40 * 3 + 20, 64); }},
        {"string table link out of range", [](std::vector<uint8_t>& b, uint32_t, uint32_t so, uint32_t, uint32_t, uint32_t, uint32_t) {
             Put32(b, so + 40 * 4 + 24, 99); }},
        {"string table past the end", [](std::vector<uint8_t>& b, uint32_t, uint32_t so, uint32_t, uint32_t, uint32_t, uint32_t) {
             Put32(b, so + 40 * 5 + 20, 0x7FFFFFFF); }},
        {"symbol name past its string table", [](std::vector<uint8_t>& b, uint32_t, uint32_t, uint32_t, uint32_t st, uint32_t, uint32_t) {
             // Symbol entries take 16 bytes and the first is the null symbol, so this is the name
             // offset of the first real one.
             Put32(b, st + 16, 5000); }},
        {"string table without the final NUL", [](std::vector<uint8_t>& b, uint32_t, uint32_t so, uint32_t, uint32_t, uint32_t str, uint32_t) {
             // Shrink the table to end inside the last name, and make that name run to its end.
             const uint32_t size = Get32(b, so + 40 * 5 + 20);
             b[str + size - 2] = 'x';
             // The table now ends on the x just written, so the name that runs up to it has no
             // terminator inside the table.
             Put32(b, so + 40 * 5 + 20, size - 1); }},
    };
    for (const Case& c : cases) {
        // Each case edits a fresh copy, so a refusal can come only from that case's own damage.
        std::vector<uint8_t> bad = good;
        c.edit(bad, dict, shoff, notes0, symtab0, strtab0, static_cast<uint32_t>(good.size()));
        ImageEncodingList* list = rtImageNewList();
        EXPECT_EQ(rtImageParse(list, bad.data(), static_cast<uint32_t>(bad.size())), 0) << c.what;
        // A refused image must leave the list empty, even if the damage sits late and earlier
        // encodings had already been read.
        EXPECT_EQ(list->Count(), 0u) << c.what;
        rtImageDestroy(list);
    }
    // Every prefix of the image is refused: nothing is read past the buffer.
    ImageEncodingList* list = rtImageNewList();
    // Goes byte by byte through the first 600, where the headers, dictionary and names lie, and
    // then in steps of 97 to keep the run short. The full length is never reached, since every
    // prefix must fail.
    for (uint32_t len = 0; len < good.size(); len += (len < 600 ? 1 : 97)) {
        // The copy is exactly len bytes long, so a memory checker can notice a read beyond it. At
        // length 0 the parser may be given a null pointer.
        std::vector<uint8_t> prefix(good.begin(), good.begin() + len);
        EXPECT_EQ(rtImageParse(list, prefix.data(), len), 0) << len;
    }
    // The list that went through all those refusals must still accept the complete image.
    ASSERT_EQ(rtImageParse(list, good.data(), static_cast<uint32_t>(good.size())), 1);
    rtImageDestroy(list);
}

TEST(ProgramImage, SizeReadsOnlyTheHeaders) {
    Image img;
    FetchProgram f;
    ASSERT_EQ(rtImageAddEncoding(img.list, MACHINE_IXAR_2A, PROGRAM_FETCH, f.e), 1);
    ASSERT_TRUE(img.Write());
    uint32_t size = 0;
    // A buffer one byte short still declares the full size; the caller sees that it is short.
    EXPECT_EQ(rtImageSize(img.bytes.data(), 5717, &size), 1);
    EXPECT_EQ(size, 5718u);
    // Too short for the headers themselves.
    EXPECT_EQ(rtImageSize(img.bytes.data(), 100, &size), 0);
    std::vector<uint8_t> bad = img.bytes;
    bad[7] = 99;
    // The size query also checks the OS/ABI byte, so a foreign file gets no size at all.
    EXPECT_EQ(rtImageSize(bad.data(), 5718, &size), 0);
}

TEST(ProgramImage, ILAliasOfEveryMachine) {
    // The aliases are 5, 6 and 10, and each of these maps to itself, so looking up an alias again
    // changes nothing.
    const uint32_t want[13] = {5, 5, 5, 5, 6, 5, 6, 5, 6, 10, 10, 6, 6};
    for (uint32_t m = 0; m < 13; ++m) EXPECT_EQ(kImageILAlias[m], want[m]) << m;
}

TEST(ProgramImage, ListGrowsAndClears) {
    ImageEncodingList* list = rtImageNewList();
    for (uint32_t i = 0; i < 40; ++i) {
        // Machine numbers run up to 39 here, beyond the 13 in the alias table: adding does not
        // check the range.
        ASSERT_EQ(rtImageAddEncoding(list, i, PROGRAM_COMPUTE, Empty()), 1);
    }
    EXPECT_EQ(list->Count(), 40u);
    // The thirty-third entry no longer fits in 32, which takes the capacity to 64.
    EXPECT_EQ(list->encodings.capacity, 64u);  // 1, 2, ... 16, then doubling
    uint32_t kinds[16], machines[16];
    // The answer is capped at 16 although 40 encodings are stored, so it must not be taken for the
    // list's count.
    EXPECT_EQ(rtImageListEncodings(list, kinds, machines), 16u);
    EXPECT_EQ(machines[15], 15u);
    // Clearing empties the list but does not free it, so Destroy still has to follow.
    EXPECT_EQ(rtImageClearEncodings(list), 1);
    EXPECT_EQ(list->Count(), 0u);
    EXPECT_EQ(rtImageDestroy(list), 1);
    // Null is accepted by both calls and counts as success, so cleanup code needs no test of its
    // own.
    EXPECT_EQ(rtImageDestroy(nullptr), 1);
    EXPECT_EQ(rtImageClearEncodings(nullptr), 1);
}

}  // namespace
