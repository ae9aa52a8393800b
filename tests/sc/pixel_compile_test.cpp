// Whole compiles of pixel programs for the older split units, through the client interface: the
// output block the assembler leaves for the result record, read back through the block dump.
// Expected records are worked from the block layout and the first generation's select codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/core/compile_pipeline.h"
#include "sc/core/compiler.h"
#include "sc/core/compiler_handle.h"
#include "sc/emit/pixel_output_block.h"
#include "support/il_asm.h"
#include "support/pixel_block_dump.h"

namespace {

struct PixelCompile {
    int32_t result = -1;
    int32_t error = 0;
    uint32_t words = 0;  // the output size the assembler reported
    std::string block;   // the output block's dump, before the shader's arena is reset

    static void Observe(Compiler* c, const PipelinePhase& phase, void* context) {
        if (std::strcmp(phase.name, "finish entry") != 0) return;
        auto* out = static_cast<PixelCompile*>(context);
        out->words = *c->ShaderOutputWord(0);
        if (const auto* b = static_cast<const uint8_t*>(c->ShaderOutputBlock(0))) out->block = kivtest::DumpPixelBlock(b, 1);
    }
};

// Client target kinds 1 and 2 are the first generation of the split units, 3 the second.
PixelCompile Compile(int32_t kind, const std::string& body) {
    PixelCompile out;
    TestCompilerClient client;
    CompilerCreateInfo info = client.Info(-1, 0);
    info.explicitTargetKind = kind;
    CompilerCreateOut created{};
    CompilerHandle* handle = scCreateCompiler(&info, &created, SC_INTERFACE_VERSION);
    if (!handle) return out;
    handle->compiler->SetPipelineObserver(PixelCompile::Observe, &out);
    uint32_t il[4];
    CompileRequest request;
    scTestRuntimeRequest(&request, il);
    const std::vector<uint32_t> program = ilAsm("shader pixel\n" + body + "end\n");
    request.ilProgram = program.data();
    request.ilSize = static_cast<uint32_t>(program.size() * 4);
    TestResultRecord record{};
    record.size = SC_RECORD_SIZE_PIXEL;
    out.result = scCompile(handle, &request, &record);
    out.error = handle->compiler->ErrorCode();
    scDestroyCompiler(handle);
    return out;
}

// Both first-generation kinds (limits 96 and 524: header word 1 is the limit + 1). Every program
// has no inputs, so record 1 is the input record with both masks 15. Constants sit in the slots as
// 0x8000 + n (32768 is also the empty slot). Rows without an opcode of their own are MULADD (0):
// MOV_V is A * 1.0 + 0.0, MUL_V A * B + 0.0, ADD_V A * 1.0 + C. Colour selects: slot s rgb 4s,
// 1.0 21, 0.0 20; alpha: slot s a 9 + s, 1.0 17, 0.0 16. An output shift s < 0 is stored as 3 - s.
TEST(PixelCompile, FirstGenerationPrograms) {
    const struct {
        const char* what;
        const char* body;
        const char* records;  // after the header
        const char* header;   // its fields after limit+1
    } rows[] = {
        // One group exports c0.xyz through the colour half and c0.w through the alpha half.
        {"move", "mov t34:0, c0\n",
         "r2 alu last=1 csrc0=32768 csrc1=32768 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 aout=1 "
         "cargB=21 cargC=20 aargA=9 aargB=17 aargC=16\n",
         "last=2 b13=6 w20=1 phases+1=1 lastin=1 alu=1 alu+ph=1"},
        // c0 * 0.5 is the move with output shift -1 (stored 4); the halves issue one per record,
        // the unused half reading 0.0.
        {"half", "def c1, 0.5, 0.5, 0.5, 0.5\nmul t34:0, c0, c1\n",
         "r2 alu csrc0=32768 csrc1=32768 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cargB=21 cargC=20 "
         "cshift=4 aargA=16 aargB=16 aargC=16\n"
         "r3 alu last=1 csrc0=32768 csrc1=32768 csrc2=32768 asrc0=32768 asrc1=32768 asrc2=32768 aout=1 cargA=20 "
         "cargB=20 cargC=20 aargA=9 aargB=17 aargC=16 ashift=4\n",
         "last=3 b13=6 w20=1 phases+1=1 lastin=1 alu=2 alu+ph=2"},
        // r0 = c0 + c1 (c1 in slot 1: colour C 4, alpha C 10) writes register 0 in both halves;
        // then the product of c2 (slot 0, 32770) and r0 (slot 1, register 0) is exported. The
        // highest constant read is 2.
        {"add then multiply", "add r0, c0, c1\nmul t34:0, r0, c2\n",
         "r2 alu csrc0=32768 csrc1=32769 csrc2=32768 cmask=7 asrc0=32768 asrc1=32769 asrc2=32768 aw=1 cargB=21 "
         "cargC=4 aargA=9 aargB=17 aargC=10\n"
         "r3 alu csrc0=32770 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cargB=4 cargC=20 aargA=16 "
         "aargB=16 aargC=16\n"
         "r4 alu last=1 csrc0=32768 csrc1=32768 csrc2=32768 asrc0=32770 asrc2=32768 aout=1 cargA=20 cargB=20 "
         "cargC=20 aargA=9 aargB=10 aargC=16\n",
         "last=4 b13=6 w20=1 phases+1=1 lastin=1 alu=3 alu+ph=3 hiconst=2"},
    };
    for (int32_t kind : {1, 2}) {
        const char* limit = kind == 1 ? "97" : "525";
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.what) + ", kind " + std::to_string(kind));
            const PixelCompile c = Compile(kind, r.body);
            ASSERT_EQ(c.result, 0) << "error " << c.error;
            EXPECT_EQ(c.words, kPixelBlockBytes / 4);
            EXPECT_EQ(c.block, std::string("r0 header limit+1=") + limit + " " + r.header +
                                   "\nr1 input tunwr=15 cunwr=15\n" + r.records + "trailer colours=1\n");
        }
    }
}

}  // namespace
