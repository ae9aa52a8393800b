// Pixel programs whose fetches take their level of detail from the neighbouring lanes: the
// coordinates of such a fetch, and what they are computed from, are marked so that the texture
// clause (unified units) or record (older units) after them goes without the valid-pixel mode or
// hint, as helper lanes must compute them too. Read from the encoded words of whole compiles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/compile_pipeline.h"
#include "sc/emit/isa_fields.h"
#include "support/il_asm.h"
#include "support/isa_disasm.h"
#include "support/pixel_block_dump.h"
#include "support/sc_image.h"

namespace {

// The control-flow lines of the listing that start texture clauses.
std::vector<std::string> TextureClauseWords(const std::string& listing) {
    std::vector<std::string> out;
    for (size_t at = 0; at < listing.size();) {
        const size_t end = listing.find('\n', at);
        const std::string line = listing.substr(at, end - at);
        at = end == std::string::npos ? listing.size() : end + 1;
        if (line.rfind("cf", 0) == 0 && line.find(" TEX ") != std::string::npos) out.push_back(line);
    }
    return out;
}

TEST(GradientCoordinates, UnifiedTextureClauseAfterMarkedCoordinatesHasNoValidPixelMode) {
    const std::string head = "shader pixel\ndclpi[ctrl=1] t17:0\ndcl_resource[ctrl=1 bits=0x02000000] 0\n";
    struct Case {
        const char* body;
        bool validPixel;  // of the one texture clause
    } cases[] = {
        // A sample's level comes from the coordinates' differences between lanes: the multiply
        // that computes them is marked, and the clause after it runs in helper lanes too.
        {"mul r1, t17:0, c0\nsample[ctrl=0x001] r2, r1\nmov t34:0, r2\n", false},
        // A load names its texel: nothing is marked.
        {"mul r1, t17:0, c0\nftoi r1, r1\nload[ctrl=1] r2, r1\nmov t34:0, r2\n", true},
    };
    for (const Case& k : cases) {
        const ScImage image = scCompileIlText(head + k.body + "end\n");
        ASSERT_EQ(image.result, 0) << k.body;
        const std::string listing = kivtest::DisasmImage(ISA_FIELDS_GEN1B, image.code.data(), image.code.size());
        const std::vector<std::string> tex = TextureClauseWords(listing);
        ASSERT_EQ(tex.size(), 1u) << listing;
        EXPECT_EQ(tex[0].find("ValidPixelMode") != std::string::npos, k.validPixel) << k.body << listing;
    }
}


// The older second-generation pixel unit's output block (kind 3), as the block dump reads it.
struct SplitUnitCompile {
    int32_t result = -1;
    std::string block;
    static void Observe(Compiler* c, const PipelinePhase& phase, void* context) {
        if (std::strcmp(phase.name, "finish entry") != 0) return;
        if (const auto* b = static_cast<const uint8_t*>(c->ShaderOutputBlock(0)))
            static_cast<SplitUnitCompile*>(context)->block = kivtest::DumpPixelBlock(b, 2);
    }
};

SplitUnitCompile CompileSecondGeneration(const std::string& body) {
    SplitUnitCompile out;
    TestCompilerClient client;
    CompilerCreateInfo info = client.Info(-1, 0);
    info.explicitTargetKind = 3;
    CompilerCreateOut created{};
    CompilerHandle* handle = scCreateCompiler(&info, &created, SC_INTERFACE_VERSION);
    if (!handle) return out;
    handle->compiler->SetPipelineObserver(SplitUnitCompile::Observe, &out);
    uint32_t il[4];
    CompileRequest request;
    scTestRuntimeRequest(&request, il);
    const std::vector<uint32_t> program = ilAsm("shader pixel\n" + body + "end\n");
    request.ilProgram = program.data();
    request.ilSize = static_cast<uint32_t>(program.size() * 4);
    TestResultRecord record{};
    record.size = SC_RECORD_SIZE_PIXEL;
    ScRegisterEntry table[16] = {};
    record.table[0] = table;
    record.tableCapacity[0] = 16;
    out.result = scCompile(handle, &request, &record);
    scDestroyCompiler(handle);
    return out;
}

// A dependent read: the first fetch's result is the second's coordinate, so the first fetch is
// marked and its record loses the option-73 hint; the second keeps it.
TEST(GradientCoordinates, SecondGenerationRecordOfAMarkedFetchHasNoHint) {
    const SplitUnitCompile c =
        CompileSecondGeneration("dclpi[ctrl=1] t17:0\ntexld[ctrl=0] r0, t17:0\ntexld[ctrl=1] r1, r0\nmov t34:0, r1\n");
    ASSERT_EQ(c.result, 0);
    std::vector<std::string> records;
    for (size_t at = 0; at < c.block.size();) {
        const size_t end = c.block.find('\n', at);
        const std::string line = c.block.substr(at, end - at);
        at = end == std::string::npos ? c.block.size() : end + 1;
        if (line.find(" texture ") != std::string::npos) records.push_back(line + " ");
    }
    ASSERT_EQ(records.size(), 2u) << c.block;
    EXPECT_EQ(records[0].find(" hint=1 "), std::string::npos) << c.block;
    EXPECT_NE(records[1].find(" stage=1 "), std::string::npos) << c.block;
    EXPECT_NE(records[1].find(" hint=1 "), std::string::npos) << c.block;
}

}  // namespace
