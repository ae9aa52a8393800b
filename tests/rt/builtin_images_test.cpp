// Built-in images: each slot's image for every device target, and its machine code disassembled
// against the machine text it was encoded from.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hwl/ixar/draw_fetch.h"
#include "rt/builtin_images.h"
#include "rt/il_compile.h"
#include "rt/program_image.h"
#include "sc/emit/isa_fields.h"
#include "support/isa_disasm.h"

namespace {

// Checks the built-in program images in two ways: the parsed metadata of each target and slot, and
// the machine code disassembled against the text in tools/builtin_programs.txt. Parse fetches an
// image and fills a Parsed, which owns the encoding list; its e points into that list and is valid
// only as long as the Parsed lives. For the code check, ReadSources rewrites the text in the
// disassembler's layout, and FetchCode cuts the instructions out of a fetch program's wrapping
// before the two strings are compared.
struct Parsed {
    ImageEncodingList* list = rtImageNewList();
    ImageEncoding* e = nullptr;
    ~Parsed() { rtImageDestroy(list); }
};

// Returns false without recording a failure when the slot has no image or a zero size, so callers
// assert on the result. Otherwise the size declared by the image must equal the size from the
// table, and the image must hold exactly one encoding.
bool Parse(uint32_t target, uint32_t slot, Parsed* p) {
    const void* image = rtBuiltinImage(target, slot);
    const uint32_t size = rtBuiltinImageValue(target, slot);
    if (!image || !size) return false;
    uint32_t declared = 0;
    EXPECT_EQ(rtImageSize(image, size, &declared), 1);
    EXPECT_EQ(declared, size);
    EXPECT_EQ(rtImageParse(p->list, image, size), 1);
    EXPECT_EQ(p->list->Count(), 1u);
    p->e = p->list->Count() ? p->list->At(0) : nullptr;
    return p->e != nullptr;
}

std::vector<uint32_t> Words(const ImageWords& w) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < w.count; ++i) v.push_back(w.At(i));
    return v;
}
// Gives the numbers from 0 to n - 1: Upto(2) is {0, 1}.
std::vector<uint32_t> Upto(uint32_t n) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(i);
    return v;
}
// Searches the key and value pairs, key in column 0 and value in column 1. A missing key gives
// 0xDEADDEAD, which matches no expected value and so fails the comparison.
uint32_t InfoValue(const ImageEncoding* e, uint32_t key) {
    for (uint32_t i = 0; i < e->programInfo.count; ++i)
        if (e->programInfo.At(i, 0) == key) return e->programInfo.At(i, 1);
    return 0xDEADDEAD;
}

class BuiltinImages : public ::testing::Test {
protected:
    // Runs after the test body, when its Parsed locals have already been destroyed.
    void TearDown() override { rtBuiltinImagesRelease(); }
};

TEST_F(BuiltinImages, EverySlotOfEveryTarget) {
    // Indexed by target: 4 and 5 share machine 4, while 6 and 7 are machines 11 and 12.
    const uint32_t machines[8] = {0, 1, 2, 3, 4, 4, 11, 12};
    // Indexed by slot. The three vertex programs have 1, 2 and 9 inputs with as many outputs, the
    // three fetch programs take the same inputs and have no outputs, and the pixel program has one
    // of each.
    struct Slot {
        uint32_t kind;
        std::vector<uint32_t> inputs, outputs;
    } slots[7] = {
        {PROGRAM_VERTEX, Upto(1), Upto(1)}, {PROGRAM_VERTEX, Upto(2), Upto(2)}, {PROGRAM_VERTEX, Upto(9), Upto(9)},
        {PROGRAM_FETCH, Upto(1), {}},       {PROGRAM_FETCH, Upto(2), {}},       {PROGRAM_FETCH, Upto(9), {}},
        {PROGRAM_PIXEL, {0}, {0}},
    };
    for (uint32_t target = 0; target < 8; ++target) {
        for (uint32_t slot = 0; slot < 7; ++slot) {
            SCOPED_TRACE("target " + std::to_string(target) + " slot " + std::to_string(slot));
            Parsed p;
            ASSERT_TRUE(Parse(target, slot, &p));
            EXPECT_EQ(p.e->machine, machines[target]);
            EXPECT_EQ(p.e->kind, slots[slot].kind);
            EXPECT_EQ(Words(p.e->inputs), slots[slot].inputs);
            EXPECT_EQ(Words(p.e->outputs), slots[slot].outputs);
            EXPECT_EQ(p.e->symbolCount, 0u);
            EXPECT_GT(p.e->textSize, 0u);
            // The pixel program is the one in this loop with a sampler, mapped from 0 to 0.
            if (slot == 6) {
                ASSERT_EQ(p.e->samplerMap.count, 1u);
                EXPECT_EQ(p.e->samplerMap.At(0, 0), 0u);
                EXPECT_EQ(p.e->samplerMap.At(0, 1), 0u);
            } else {
                EXPECT_EQ(p.e->samplerMap.count, 0u);
            }
        }
        // Slot 7: shared-register initialisation, only where compute programs run.
        SCOPED_TRACE("target " + std::to_string(target) + " slot 7");
        Parsed p;
        if (target < 4) {
            EXPECT_EQ(rtBuiltinImage(target, 7), nullptr);
            EXPECT_EQ(rtBuiltinImageValue(target, 7), 0u);
            continue;
        }
        ASSERT_TRUE(Parse(target, 7, &p));
        EXPECT_EQ(p.e->kind, uint32_t{PROGRAM_COMPUTE});
        ASSERT_EQ(p.e->constBuffers.count, 1u);
        EXPECT_EQ(p.e->constBuffers.At(0, 0), 0u);
        EXPECT_EQ(p.e->constBuffers.At(0, 1), 4096u);
        ASSERT_EQ(p.e->symbolCount, 1u);
        EXPECT_STREQ(p.e->symbols[0].name, "cb0");
        EXPECT_EQ(p.e->symbols[0].noteType, uint16_t{NOTE_CONST_BUFFERS});
        EXPECT_EQ(p.e->symbols[0].value, 0u);
        EXPECT_EQ(InfoValue(p.e, PI_NUM_THREAD_PER_GROUP), target < 6 ? 64u : 32u);
    }
    // Targets 4 and 5 share one group; any other target is group 0; slots past 7 are empty.
    for (uint32_t slot = 0; slot < 8; ++slot) EXPECT_EQ(rtBuiltinImage(4, slot), rtBuiltinImage(5, slot));
    EXPECT_EQ(rtBuiltinImage(99, 0), rtBuiltinImage(0, 0));
    EXPECT_EQ(rtBuiltinImage(0, 8), nullptr);
    EXPECT_EQ(rtBuiltinImageValue(0, 8), 0u);
}

// One program of the machine text: its slot, groups and code lines.
struct Source {
    uint32_t slot = 0;
    std::vector<uint32_t> groups;
    std::string code;
};

// Expands a comma-separated list with inclusive ranges: "0-2,4" gives 0, 1, 2, 4. Without a dash,
// substr takes the whole part and the range is that single number.
std::vector<uint32_t> GroupList(const std::string& text) {
    std::vector<uint32_t> out;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ',')) {
        const size_t dash = part.find('-');
        const uint32_t a = std::stoul(part.substr(0, dash));
        const uint32_t b = dash == std::string::npos ? a : std::stoul(part.substr(dash + 1));
        for (uint32_t g = a; g <= b; ++g) out.push_back(g);
    }
    return out;
}

// The code lines as the disassembler prints them: fields left at 0 are not shown.
std::vector<Source> ReadSources() {
    // If the file cannot be opened, the result is an empty list, and the caller's check for eight
    // programs stops the test.
    std::ifstream in(std::string(KIV_SOURCE_DIR) + "/tools/builtin_programs.txt");
    EXPECT_TRUE(in.good());
    std::vector<Source> out;
    std::string line;
    bool code = false;
    while (std::getline(in, line)) {
        // Cuts off a trailing comment. With no # on the line, find returns npos and substr keeps
        // all of it.
        line = line.substr(0, line.find('#'));
        std::stringstream ss(line);
        std::vector<std::string> toks;
        for (std::string t; ss >> t;) toks.push_back(t);
        if (toks.empty()) continue;
        // Between "code" and "end", lines are appended to the latest program, so a "program" line
        // has to come before its "code" line.
        if (code) {
            if (toks[0] == "end") {
                code = false;
                continue;
            }
            // Lines whose first word starts with f or a get a two-space indent, as in the
            // disassembler's output.
            std::string text = toks[0][0] == 'f' || toks[0][0] == 'a' ? "  " + toks[0] : toks[0];
            // Drops words that end in "=0": "x=0" goes, while "x=10" stays because its last two
            // characters are "10". The first word of the line is kept whatever it is.
            for (size_t i = 1; i < toks.size(); ++i)
                if (toks[i].size() < 2 || toks[i].compare(toks[i].size() - 2, 2, "=0") != 0) text += " " + toks[i];
            out.back().code += text + "\n";
        } else if (toks[0] == "program") {
            Source s;
            s.slot = std::stoul(toks[1]);
            for (const std::string& t : toks)
                if (t.rfind("groups=", 0) == 0) s.groups = GroupList(t.substr(7));
            out.push_back(s);
        } else if (toks[0] == "code") {
            code = true;
        }
    }
    return out;
}

// The code part of a compiled fetch program, after checking the units around it: one slot per
// stream, each with a stride of 16 bytes (the runs and copies write one four-float vertex per 16
// bytes of a stream).
std::vector<uint32_t> FetchCode(const std::vector<uint32_t>& image, uint32_t streams) {
    constexpr uint32_t unit = HWL_FETCH_UNIT_WORDS;
    HwlFetchProgramHeader h{};
    if (image.size() < unit) return {};
    memcpy(&h, image.data(), sizeof h);
    EXPECT_EQ(h.slotCount, streams);
    EXPECT_LT(h.registerUnit, h.codeUnit);
    EXPECT_LE(h.slotUnit + h.slotCount, h.codeUnit);
    // The units before the code plus the code's bytes must fill the image exactly, which also
    // keeps the iterator below inside the vector. The size_t cast makes the product wide enough
    // not to wrap in 32 bits. On a mismatch the result is empty.
    if (size_t{h.codeUnit} * unit * 4 + h.codeBytes != image.size() * 4) {
        ADD_FAILURE() << "code unit " << h.codeUnit << " of " << h.codeBytes << " bytes in " << image.size() * 4;
        return {};
    }
    // The second word of a slot's unit holds the stride.
    for (uint32_t i = 0; i < h.slotCount; ++i) EXPECT_EQ(image[(h.slotUnit + i) * unit + 1], 16u) << "slot " << i;
    return std::vector<uint32_t>(image.begin() + h.codeUnit * unit, image.end());
}

TEST_F(BuiltinImages, CodeDisassemblesToItsSource) {
    // Maps an image group to one target that uses it. Target 5 is left out because it shares its
    // images with target 4, so group 5 is target 6 and group 6 is target 7.
    const uint32_t groupTarget[7] = {0, 1, 2, 3, 4, 6, 7};
    const std::vector<Source> sources = ReadSources();
    ASSERT_EQ(sources.size(), 8u);
    uint32_t checked = 0;
    for (const Source& s : sources) {
        for (uint32_t g : s.groups) {
            SCOPED_TRACE("group " + std::to_string(g) + " slot " + std::to_string(s.slot));
            Parsed p;
            ASSERT_TRUE(Parse(groupTarget[g], s.slot, &p));
            // The field table of the compiler target the group's machine compiles for.
            int32_t family = 0, revision = 0;
            ASSERT_TRUE(rtTargetToCompilerChip(p.e->machine, &family, &revision));
            const IsaFieldTable* t = scIsaFieldsForTargetKind(scTargetKindForChip(family, revision));
            ASSERT_NE(t, nullptr);
            // textSize is in bytes, so it is divided by 4 to get words.
            std::vector<uint32_t> words(p.e->textSize / 4);
            memcpy(words.data(), p.e->text, p.e->textSize);
            // A fetch program's text has a header and slot units in front of its code; the other
            // kinds are disassembled from their first word. The input count serves as the expected
            // number of streams.
            if (p.e->kind == PROGRAM_FETCH) words = FetchCode(words, p.e->inputs.count);
            ASSERT_EQ(words.size() % 2, 0u);
            EXPECT_EQ(kivtest::DisasmImage(*t, words.data(), words.size()), s.code);
            ++checked;
        }
    }
    // 49 + 3 = 52 comparisons, so a group missing from a "groups=" list in the text fails here
    // instead of being skipped unnoticed.
    EXPECT_EQ(checked, 7u * 7u + 3u);  // slots 0-6 in every group, slot 7 in three
}

}  // namespace
