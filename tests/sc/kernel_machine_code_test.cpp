// Whole compiles of the three compute kernels of support/compute_kernels.h through the client
// interface on the unified chips, with the machine code the client receives decoded by the ISA
// disassembler and checked against what each kernel must do.
// Listings were checked by hand register by register; the comments say what each word must do.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/compile_pipeline.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/emit/isa_fields.h"
#include "sc/target/unit_targets.h"
#include "support/compute_kernels.h"
#include "support/il_asm.h"
#include "support/isa_disasm.h"

namespace {

// A client that also remembers the size of each machine-code block it was asked for.
// It can also refuse every block.
struct SizingClient : TestCompilerClient {
    std::vector<uint32_t> requested;
    bool refuse = false;
    static void* AllocSized(void* user, uint32_t size, void** place) {
        SizingClient* c = static_cast<SizingClient*>(Of(user));
        c->requested.push_back(size);
        return c->refuse ? nullptr : AllocOutput(user, size, place);
    }
};

struct Compiled {
    int32_t result = -1;
    uint32_t sizeWord = 0;
    uint32_t requested = 0;
    size_t requests = 0;
    UnifiedProgramWords words;
    uint32_t statistics[18] = {};
    uint32_t codeSize = 0;  // the program information's code length
    ScComputeStage stage{};
    uint32_t stageRegisters[SC_STAGE_REGISTER_WORDS] = {};
    std::string listing;
};

const IsaFieldTable* FieldsOf(int32_t kind) {
    return kind == 5 ? &ISA_FIELDS_GEN1A : kind == 11 ? &ISA_FIELDS_GEN2 : &ISA_FIELDS_GEN1B;
}

// The size word the emitter wrote lives only until the attempt ends; it is read at the row after
// the assembly.
void ReadSizeWord(Compiler* c, const PipelinePhase& phase, void* context) {
    if (std::string(phase.name) == "finish entry") *static_cast<uint32_t*>(context) = *c->ShaderOutputWord(0);
}

// temps > 0 narrows the unit's file of temporaries to that many registers.
Compiled Compile(int32_t kind, const char* text, bool refuseBlock = false, uint32_t recordSize = SC_RECORD_SIZE_COMPUTE,
                 int32_t temps = 0) {
    Compiled out;
    SizingClient client;
    client.refuse = refuseBlock;
    CompilerCreateInfo info = client.Info(-1, 0);
    info.explicitTargetKind = kind;
    info.allocOutputBlock = SizingClient::AllocSized;
    CompilerCreateOut created{};
    CompilerHandle* handle = scCreateCompiler(&info, &created, SC_INTERFACE_VERSION);
    if (!handle) return out;
    handle->compiler->SetPipelineObserver(ReadSizeWord, &out.sizeWord);
    if (temps > 0) static_cast<UnifiedTargetGen1*>(handle->compiler->CurrentTarget())->clientTempLimit = temps;
    uint32_t il[4];
    CompileRequest request;
    scTestRuntimeRequest(&request, il);
    // The runtime's flag 46 refuses global memory on revision A, which has none of its own; the
    // kernels are compiled there without it.
    if (kind == 5) scSetFlag(request.clientFlags, 46, 0);
    const std::vector<uint32_t> program = ilAsm(text);
    request.ilProgram = program.data();
    request.ilSize = static_cast<uint32_t>(program.size() * 4);
    TestResultRecord record{};
    record.size = recordSize;
    out.result = scCompile(handle, &request, &record);
    out.requested = client.requested.empty() ? 0 : client.requested.back();
    out.requests = client.requested.size();
    if (out.result == 0 && client.outputBlocks.size() == 1 && client.requested.size() == 1) {
        out.requested = client.requested[0];
        out.words = static_cast<UnifiedTargetGen1*>(handle->compiler->CurrentTarget())->programWords;
        std::copy(record.statistics, record.statistics + 18, out.statistics);
        out.codeSize = record.codeSize;
        out.stage = *scStageWords<ScComputeStage>(&record);
        std::copy(out.stage.r, out.stage.r + SC_STAGE_REGISTER_WORDS, out.stageRegisters);
        out.listing = kivtest::DisasmImage(*FieldsOf(kind), static_cast<const uint32_t*>(client.outputBlocks[0]),
                                           out.sizeWord);
    }
    scDestroyCompiler(handle);
    return out;
}

uint32_t RoundUp(uint32_t v, uint32_t n) { return (v + n - 1) / n * n; }

// The image: control flow from 0, the ALU section at 8C rounded up to 256, the fetch section at the
// next multiple of 128; the client is asked for the largest section end and the size word is that in
// dwords. C, A and F come from the listing (control-flow words, ALU words with literals, fetch words).
void ExpectLayout(const Compiled& c, const char* what) {
    const std::string& s = c.listing;
    uint32_t cf = 0, alu = 0, fetch = 0;
    for (size_t at = 0; at < s.size();) {
        size_t end = s.find('\n', at);
        std::string line = s.substr(at, end - at);
        at = end == std::string::npos ? s.size() : end + 1;
        if (line.rfind("cf", 0) == 0) ++cf;
        if (line.rfind("  a", 0) == 0) ++alu;
        if (line.rfind("  f", 0) == 0) ++fetch;
    }
    EXPECT_EQ(s.find('<'), std::string::npos) << what << ": every word decodes\n" << s;
    const uint32_t aluStart = RoundUp(8 * cf, 256);
    const uint32_t fetchStart = RoundUp(aluStart + 8 * alu, 128);
    EXPECT_EQ(c.words.cfEnd[0], 8 * cf) << what;
    EXPECT_EQ(c.words.aluEnd[0], alu ? aluStart + 8 * alu : 0) << what;
    EXPECT_EQ(c.words.fetchEnd[0], fetch ? fetchStart + 16 * fetch : 0) << what;
    const uint32_t size = std::max({c.words.cfEnd[0], c.words.aluEnd[0], c.words.fetchEnd[0]});
    EXPECT_EQ(c.requested, size) << what;
    EXPECT_EQ(c.sizeWord, size / 4) << what;
    EXPECT_EQ(c.codeSize, size) << what << ": the program information's code length is the image size";
    EXPECT_EQ(c.statistics[12], cf) << what << ": control-flow words";
    EXPECT_EQ(c.statistics[9], fetch) << what << ": fetch instructions";
}

TEST(KernelMachineCode, EveryKernelCompilesOnEveryUnifiedKind) {
    for (int32_t kind : {5, 8, 11}) {
        for (const char* text : {kivtest::kCopyKernel, kivtest::kSaxpyKernel, kivtest::kMatmulKernel}) {
            const Compiled c = Compile(kind, text);
            const std::string what = "kind " + std::to_string(kind) + "\n" + text;
            ASSERT_EQ(c.result, 0) << what;
            ExpectLayout(c, what.c_str());
            // Every kernel ends in its one store (an indexed memory write) carrying the program end.
            const std::string& s = c.listing;
            size_t last = s.rfind("\ncf");
            ASSERT_NE(last, std::string::npos) << what;
            EXPECT_NE(s.find("MEM_RING Type=1 ", last), std::string::npos) << what << s;
            EXPECT_NE(s.find("EndOfProgram", last), std::string::npos) << what << s;
        }
    }
}

// A memory export has no encoding on these units: its data move into the export register would
// be encoded as a move that writes nothing. The attempt ends incomplete (the generic failure),
// never a success without the store.
TEST(KernelMachineCode, AMemoryExportIsRefusedNotDropped) {
    const char* const kExport =
        "shader compute\n"
        "dcl_num_thread_per_group[ctrl=1] 64\n"
        "memexport[ctrl=5] c1.xxxx, c0\n"
        "end\n";
    for (int32_t kind : {5, 8, 11}) {
        const Compiled c = Compile(kind, kExport);
        EXPECT_EQ(c.result, SC_RESULT_FAILED) << "kind " << kind << "\n" << c.listing;
    }
}

// A client that gives no block for the machine code gets the out-of-memory result, after one request
// for the whole image (the attempt is not repeated).
TEST(KernelMachineCode, ARefusedCodeBlockIsOutOfMemory) {
    for (int32_t kind : {5, 8, 11}) {
        const Compiled given = Compile(kind, kivtest::kCopyKernel);
        const Compiled refused = Compile(kind, kivtest::kCopyKernel, true);
        EXPECT_EQ(refused.result, SC_RESULT_OUT_OF_MEMORY) << kind;
        EXPECT_EQ(refused.requested, given.requested) << kind;
        EXPECT_EQ(refused.requests, 1u) << kind;
    }
}

// Revision B and generation 2 read memory through fetch words; the words agree on both (only the
// opcode positions of the ALU form differ, and these kernels' words do not show them).
TEST(KernelMachineCode, CopyAndSaxpyDoWhatTheKernelSays) {
    for (int32_t kind : {8, 11}) {
        // Copy: R0.z := int(c0.x) (FLT_TO_INT 107, in the scalar slot), R0.x := PS * 4 (MULLO_INT 115,
        // literal 4: the byte address); the read of R0.x into R1 (memory-read operation 2, indexed);
        // then the write address, which the read does not wait for: R0.y := int(c0.y), R0.x :=
        // PS * 4; the indexed write of R1 at R0.x (index register 0). Two ALU clauses of three
        // words each (two groups and a literal word: count 2).
        EXPECT_EQ(Compile(kind, kivtest::kCopyKernel).listing,
                  "cf0 ALU Addr=32 Count=2 Barrier\n"
                  "  a32 z: OP2 107 R0.z, C0.x, 0.0 Last\n"
                  "  a33 x: OP2 115 R0.x, PS.x, L0 Last\n"
                  "  a34 lit: 0x00000004 0x00000000\n"
                  "cf1 VTX Addr=48 Barrier\n"
                  "  f48 MEM_READ Inst=2 ElemSize=3 Op=2 Uncached Indexed SrcSelY=1 DstGpr=1 DstSel=xyzw "
                  "DataFormat=35 MegaFetch\n"
                  "cf2 ALU Addr=35 Count=2 Barrier\n"
                  "  a35 y: OP2 107 R0.y, C0.y, 0.0 Last\n"
                  "  a36 x: OP2 115 R0.x, PS.x, L0 Last\n"
                  "  a37 lit: 0x00000004 0x00000000\n"
                  "cf3 MEM_RING Type=1 RwGpr=1 ElemSize=3 CompMask=15 EndOfProgram ValidPixelMode Barrier\n")
            << kind;
        // Saxpy: the x address in R0.x, the y address in R1.x; x read into R2, y into R0 (both in one
        // clause of two fetches, count 1); R3 := c1.x * R2 + R0 (MULADD 16) per channel; R3 written
        // at the y address (index register 1).
        EXPECT_EQ(Compile(kind, kivtest::kSaxpyKernel).listing,
                  "cf0 ALU Addr=32 Count=5 Barrier\n"
                  "  a32 z: OP2 107 R0.z, C0.x, 0.0 Last\n"
                  "  a33 y: OP2 107 R0.y, C0.y, 0.0 Last\n"
                  "  a34 x: OP2 115 R0.x, R0.z, L0 Last\n"
                  "  a35 lit: 0x00000004 0x00000000\n"
                  "  a36 x: OP2 115 R1.x, R0.y, L0 Last\n"
                  "  a37 lit: 0x00000004 0x00000000\n"
                  "cf1 VTX Addr=48 Count=1 Barrier\n"
                  "  f48 MEM_READ Inst=2 ElemSize=3 Op=2 Uncached Indexed SrcSelY=1 DstGpr=2 DstSel=xyzw "
                  "DataFormat=35 MegaFetch\n"
                  "  f50 MEM_READ Inst=2 ElemSize=3 Op=2 Uncached Indexed SrcSelY=1 SrcGpr=1 DstSel=xyzw "
                  "DataFormat=35 MegaFetch\n"
                  "cf2 ALU Addr=38 Count=3 Barrier\n"
                  "  a38 x: OP3 16 R3.x, C1.x, R2.x, R0.x\n"
                  "  a39 y: OP3 16 R3.y, C1.x, R2.y, R0.y\n"
                  "  a40 z: OP3 16 R3.z, C1.x, R2.z, R0.z\n"
                  "  a41 w: OP3 16 R3.w, C1.x, R2.w, R0.w Last\n"
                  "cf3 MEM_RING Type=1 RwGpr=3 IndexGpr=1 ElemSize=3 CompMask=15 EndOfProgram ValidPixelMode "
                  "Barrier\n")
            << kind;
    }
}

TEST(KernelMachineCode, RevisionAReadsMemoryThroughExportWords) {
    // Revision A has no memory-read fetch: the reads are indexed memory-read words (type 3) whose
    // register receives the value. Copy: read at R0.x into R2, write R2 at R1.x.
    EXPECT_EQ(Compile(5, kivtest::kCopyKernel).listing,
              "cf0 ALU Addr=32 Count=5 Barrier\n"
              "  a32 z: OP2 107 R0.z, C0.x, 0.0 Last\n"
              "  a33 y: OP2 107 R0.y, C0.y, 0.0 Last\n"
              "  a34 x: OP2 115 R0.x, R0.z, L0 Last\n"
              "  a35 lit: 0x00000004 0x00000000\n"
              "  a36 x: OP2 115 R1.x, R0.y, L0 Last\n"
              "  a37 lit: 0x00000004 0x00000000\n"
              "cf1 MEM_RING Type=3 RwGpr=2 ElemSize=3 CompMask=15 Barrier\n"
              "cf2 MEM_RING Type=1 RwGpr=2 IndexGpr=1 ElemSize=3 CompMask=15 EndOfProgram ValidPixelMode Barrier\n");
}

TEST(KernelMachineCode, MatmulLoopCarriesItsAccumulator) {
    const std::string s = Compile(8, kivtest::kMatmulKernel).listing;
    // Registers are the allocator's choice; the shape of the code is the kernel's. R<n> stands for any
    // register in the patterns below.
    auto has = [&s](const char* pattern) { return std::regex_search(s, std::regex(pattern)); };
    // The loop start jumps past the loop end (word 6, after the end in word 5); the loop end goes back
    // to the first body word (2).
    EXPECT_NE(s.find("cf1 LOOP_START Addr=6 Barrier\n"), std::string::npos) << s;
    EXPECT_NE(s.find("cf5 LOOP_END Addr=2 Barrier\n"), std::string::npos) << s;
    // Before the loop: k starts as int(c0.xy), the bound and step as int(c3.xy), the output index as
    // int(c0.z) (FLT_TO_INT, 107), each reading its own constant channel.
    for (const char* p : {"OP2 107 R\\d+\\.x, C0\\.x, 0\\.0", "OP2 107 R\\d+\\.y, C0\\.y, 0\\.0",
                          "OP2 107 R\\d+\\.z, C0\\.z, 0\\.0", "OP2 107 R\\d+\\.x, C3\\.x, 0\\.0",
                          "OP2 107 R\\d+\\.y, C3\\.y, 0\\.0"})
        EXPECT_TRUE(has(p)) << p << "\n" << s;
    // In the body: the addresses k.x * 4 and k.y * 4 (MULLO_INT 115 by the literal 4), two reads in one
    // fetch clause, and acc' := a.x * b + acc per channel (MULADD 16, the accumulator read in its own
    // channel as the third source).
    EXPECT_TRUE(has("OP2 115 R\\d+\\.x, R\\d+\\.x, L0")) << s;
    EXPECT_TRUE(has("OP2 115 R\\d+\\.x, R\\d+\\.y, L0")) << s;
    EXPECT_NE(s.find("cf3 VTX Addr=64 Count=1 Barrier"), std::string::npos) << s;
    for (const char* p : {"x: OP3 16 R\\d+\\.x, R\\d+\\.x, R\\d+\\.x, R\\d+\\.x",
                          "y: OP3 16 R\\d+\\.y, R\\d+\\.x, R\\d+\\.y, R\\d+\\.y",
                          "z: OP3 16 R\\d+\\.z, R\\d+\\.x, R\\d+\\.z, R\\d+\\.z",
                          "w: OP3 16 R\\d+\\.w, R\\d+\\.x, R\\d+\\.w, R\\d+\\.w Last"})
        EXPECT_TRUE(has(p)) << p << "\n" << s;
    // After it: the accumulator is written at int(c0.z) * 4, ending the program.
    EXPECT_TRUE(has("cf6 ALU Addr=\\d+ Count=1 Barrier\n  a\\d+ x: OP2 115 R0\\.x, R\\d+\\.z, L0 Last\n")) << s;
    EXPECT_TRUE(has("cf7 MEM_RING Type=1 RwGpr=\\d+ ElemSize=3 CompMask=15 EndOfProgram")) << s;
}

// The compute words the runtime turns into its launch keys, on revision B (4096 dwords of local
// memory, a pool of 128 registers).
TEST(KernelMachineCode, ComputeStageWordsComeFromTheGroupDeclarations) {
    struct Case {
        const char* what;
        const char* text;
        uint32_t threads, groups, waves, user, total, isMax;
    };
    const Case cases[] = {
        // No local memory: the figure is the group's wavefronts, ceil(64 / 64) = 1.
        {"one wavefront", "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\nend\n", 64, 0, 1, 0, 0, 0},
        // Without local memory the figure is the group's wavefronts, ceil(1000 / 64) = 16.
        {"sixteen wavefronts",
         "shader compute\ndcl_num_thread_per_group[ctrl=1] 1000\ndcl_total_num_thread_group 6\nend\n", 1000, 6, 16,
         0, 0, 0},
    };
    for (const Case& c : cases) {
        const Compiled out = Compile(6, c.text);
        ASSERT_EQ(out.result, 0) << c.what;
        EXPECT_EQ(out.stage.NumThreadPerGroup, c.threads) << c.what;
        EXPECT_EQ(out.stage.TotalNumThreadGroup, c.groups) << c.what;
        EXPECT_EQ(out.stage.NumWavefrontPerSIMD, c.waves) << c.what;
        EXPECT_EQ(out.stage.NumSharedGprUser, c.user) << c.what;
        EXPECT_EQ(out.stage.NumSharedGprTotal, c.total) << c.what;
        EXPECT_EQ(out.stage.IsMaxNumWavePerSIMD, c.isMax) << c.what;
        EXPECT_EQ(out.stage.CsSetupMode, 0u) << c.what << ": the thread ids are computed";
        // Registers per thread in the low byte, stack entries above it.
        EXPECT_EQ(out.stage.r[4] & 0xFFu, out.statistics[1]) << c.what;
    }
}

// The resource word of each stage (vertex R4, pixel R3): registers per thread in bits 0-7, stack
// entries above. One if level is a stack depth of 1: (1 + 5) / 4 = 1 entry.
TEST(KernelMachineCode, TheResourceWordCarriesRegistersAndStack) {
    struct Case {
        const char* what;
        const char* text;
        uint32_t recordSize, word;
    };
    const Case cases[] = {
        {"vertex",
         "shader vertex\ndclv t5:0\ndclvout[ctrl=0] t34:0\nmov r1, t5:0\nifnz t5:0.x\nadd r1, r1, t5:0\nendif\n"
         "mov t34:0, r1\nend\n",
         SC_RECORD_SIZE_VERTEX, 4},
    };
    for (const Case& c : cases) {
        const Compiled out = Compile(6, c.text, false, c.recordSize);
        ASSERT_EQ(out.result, 0) << c.what;
        EXPECT_EQ(out.stageRegisters[c.word] >> 8, 1u) << c.what;
        EXPECT_EQ(out.stageRegisters[c.word] & 0xFFu, out.statistics[1]) << c.what;
        EXPECT_NE(out.stageRegisters[c.word] & 0xFFu, 0u) << c.what;
    }
}

// Six vectors read from the buffer and summed in a chain that reads each twice, so that all six
// are live at once; the sum is written back at the address in c0.z.
const char* const kSixLiveVectors =
    "shader compute\n"
    "dcl_num_thread_per_group[ctrl=1] 64\n"
    "ftoi r0, c0\n"
    "ftoi r20, c1\n"
    "mov r1, t38:0[idx=r0.x]\n"
    "mov r2, t38:0[idx=r0.y]\n"
    "mov r3, t38:0[idx=r0.w]\n"
    "mov r4, t38:0[idx=r20.x]\n"
    "mov r5, t38:0[idx=r20.y]\n"
    "mov r6, t38:0[idx=r20.z]\n"
    "add r7, r1, r2\n"
    "add r8, r7, r3\n"
    "add r9, r8, r4\n"
    "add r10, r9, r5\n"
    "add r11, r10, r6\n"
    "add r12, r11, r1\n"
    "add r13, r12, r2\n"
    "add r14, r13, r3\n"
    "add r15, r14, r4\n"
    "add r16, r15, r5\n"
    "add r17, r16, r6\n"
    "mov t38:0[idx=r0.z], r17\n"
    "end\n";

// The scratch-register word of the stage record (compute R5, pixel R9): the rows of scratch memory
// every thread needs. A scratch word's array-size field holds the shader's scratch rows - 1, and
// every row it addresses (its base, the spill slot) lies below them.
TEST(KernelMachineCode, ASpillingProgramReportsItsScratchRows) {
    struct Stage {
        const char* what;
        uint32_t recordSize, word;
    };
    const Stage stages[] = {{"compute", SC_RECORD_SIZE_COMPUTE, 5}, {"pixel", SC_RECORD_SIZE_PIXEL, 9}};
    for (int32_t kind : {5, 8, 11}) {
        for (const Stage& st : stages) {
            std::string text = kSixLiveVectors;
            if (st.word == 9) text = "shader pixel\n" + text.substr(text.find("ftoi"));
            SCOPED_TRACE(testing::Message() << st.what << " kind " << kind);
            const Compiled roomy = Compile(kind, text.c_str(), false, st.recordSize);
            ASSERT_EQ(roomy.result, 0);
            EXPECT_EQ(roomy.listing.find("SCRATCH"), std::string::npos) << roomy.listing;
            EXPECT_EQ(roomy.stageRegisters[st.word], 0u) << "no spill, no scratch";
            // Four temporaries cannot hold six live vectors.
            const Compiled tight = Compile(kind, text.c_str(), false, st.recordSize, 4);
            ASSERT_EQ(tight.result, 0);
            const uint32_t rows = tight.stageRegisters[st.word];
            EXPECT_GT(rows, 0u) << tight.listing;
            const std::regex scratch("(SCRATCH|MEM_READ)[^\\n]*ArraySize=(\\d+)"), base("ArrayBase=(\\d+)");
            int32_t words = 0;
            for (std::sregex_iterator m(tight.listing.begin(), tight.listing.end(), scratch), end; m != end; ++m) {
                ++words;
                const std::string line = m->str();
                EXPECT_EQ(std::stoul((*m)[2]) + 1, rows) << line;
                std::smatch b;
                const uint32_t row = std::regex_search(line, b, base) ? std::stoul(b[1]) : 0;
                EXPECT_LT(row, rows) << line;
            }
            EXPECT_GT(words, 1) << "spill stores and reloads\n" << tight.listing;
        }
    }
}

}  // namespace
namespace {

// The register field `RwGpr` of the export line of that type (0 when the decoder leaves it out), -1
// without the line.
int32_t ExportRegister(const std::string& listing, int32_t type) {
    std::smatch m;
    const std::regex line("EXPORT\\w* [^\\n]*Type=" + std::to_string(type) + "[^\\n]*");
    if (!std::regex_search(listing, m, line)) return -1;
    const std::string text = m.str();
    std::smatch g;
    return std::regex_search(text, g, std::regex(" RwGpr=(\\d+)")) ? std::stoi(g[1]) : 0;
}

TEST(KernelMachineCode, AVertexParameterExportReadsTheValueWritten) {
    // out1 = v1 + v0 beside the position v0, declared either way. The fetch shader leaves v0 in R1
    // and v1 in R2 (R0 holds the vertex index); the add writes some register d in all four
    // channels, and the parameter export (type 2) must read d, the position export (type 1) R1.
    const char* decls[] = {"dclvout[ctrl=0] t34:0\ndclvout[ctrl=5] t34:1\n",
                           "dcl_output[ctrl=0] t34:0\ndcl_output[ctrl=5] t34:1\n"};
    for (const char* decl : decls) {
        SCOPED_TRACE(decl);
        const Compiled c = Compile(8,
                                   (std::string("shader vertex\ndclv t5:0\ndclv t5:1\n") + decl +
                                    "mov t34:0, t5:0\nadd r1, t5:1, t5:0\nmov t34:1, r1\nend\n")
                                       .c_str(),
                                   false, SC_RECORD_SIZE_VERTEX);
        ASSERT_EQ(c.result, 0);
        const std::string& s = c.listing;
        // ADD (OP2 0) of R1 and R2, in either order, into one register d for every channel.
        int32_t d = -1;
        for (const char* ch : {"x", "y", "z", "w"}) {
            const std::string c1 = std::string("R1\\.") + ch, c2 = std::string("R2\\.") + ch;
            std::smatch m;
            const std::regex add(std::string(" ") + ch + ": OP2 0 R(\\d+)\\." + ch + ", (" + c1 + ", " + c2 + "|" + c2 +
                                 ", " + c1 + ")");
            ASSERT_TRUE(std::regex_search(s, m, add)) << ch << "\n" << s;
            if (d < 0) d = std::stoi(m[1]);
            EXPECT_EQ(std::stoi(m[1]), d) << ch << "\n" << s;
        }
        EXPECT_EQ(ExportRegister(s, 2), d) << s;
        EXPECT_EQ(ExportRegister(s, 1), 1) << s;
    }
}

}  // namespace

namespace {

// A fence ordering global memory between two stores: on revision B the first store asks for its
// acknowledgement (export type 3) and the fence waits for it, in a wait word of its own before the
// next store; revision A has no acknowledgements and assembles no wait.
TEST(KernelMachineCode, AGlobalFenceAfterAStoreWaitsForIt) {
    const char* const kFenced =
        "shader compute\n"
        "dcl_num_thread_per_group[ctrl=1] 64\n"
        "ftoi r1, c0\n"
        "mov t38:0[idx=r1.x], c1\n"
        "fence[ctrl=4]\n"
        "mov t38:0[idx=r1.y], c2\n"
        "end\n";
    const Compiled b = Compile(8, kFenced);
    ASSERT_EQ(b.result, 0);
    // The wait comes between the two stores (ALU work that feeds neither may sit beside it).
    // The first store (of c1, wherever the allocator put it) asks for its acknowledgement.
    const size_t store = b.listing.find("MEM_RING Type=3 ");
    ASSERT_NE(store, std::string::npos) << b.listing;
    const size_t wait = b.listing.find(" WAIT Barrier\n", store);
    EXPECT_LT(wait, b.listing.find("MEM_RING", store + 1)) << b.listing;
    const Compiled a = Compile(5, kFenced);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.listing.find("WAIT"), std::string::npos) << a.listing;
}

}  // namespace
namespace {

// Two declared arrays: x0 of 4 rows fits the registers and is placed there; x1 of 160 rows does
// not and stays in scratch memory, after x0's rows (slot 1 starts at row 4; the arrays hold 164
// rows, the compute words' scratch count). x1[A_TID] := c0 is an indexed scratch write, x1[150] a
// literal-row scratch read, x0[1] a register.
TEST(KernelMachineCode, AnArrayTheRegistersCannotHoldIsReadAndWrittenInScratch) {
    const char* const kArrays =
        "shader compute\n"
        "dcl_num_thread_per_group[ctrl=1] 64\n"
        "dcl_indexed_temp_array r0[imm=4]\n"
        "dcl_indexed_temp_array r1[imm=160]\n"
        "mov r2, t41:0\n"
        "mov t30:1[idx=r2.x], c0\n"
        "mov t30:0[imm=1], c1\n"
        "mov r3, t30:1[imm=150]\n"
        "add r3, r3, t30:0[imm=1]\n"
        "mov t38:0[idx=r2.x], r3\n"
        "end\n";
    for (int32_t kind : {5, 8, 11}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind);
        const Compiled c = Compile(kind, kArrays);
        ASSERT_EQ(c.result, 0);
        EXPECT_EQ(c.stageRegisters[5], 164u) << "MaxScratchRegsNeeded: 4 + 160 rows";
        // The write: CfExportInst 36 (SCRATCH); type 1 indexed, 3 when it asks for the
        // acknowledgement a later read waits on (revision B and generation 2); RwGpr the data
        // (c0 copied to a register), IndexGpr the register holding A_TID; ArrayBase 4, x1's first
        // row; ArraySize 164 - 1; ElemSize 3; CompMask 15 (all four channels); Barrier 1.
        const std::regex write(std::string("SCRATCH ArrayBase=4 Type=") + (kind == 5 ? "1" : "3") +
                               " RwGpr=(\\d+) IndexGpr=(\\d+) ElemSize=3 ArraySize=163 CompMask=15 Barrier\n");
        std::smatch w;
        ASSERT_TRUE(std::regex_search(c.listing, w, write)) << c.listing;
        EXPECT_NE(w[1], w[2]) << "data and index in registers of their own";
        if (kind == 5) {
            // Revision A reads through a scratch word too: type 2 (a read at a literal row),
            // ArrayBase 4 + 150 = 154, no index register.
            EXPECT_TRUE(std::regex_search(c.listing, std::regex("SCRATCH ArrayBase=154 Type=2 RwGpr=\\d+ ElemSize=3 "
                                                                "ArraySize=163 CompMask=15 Barrier\n")))
                << c.listing;
        } else {
            // The others read in a fetch clause after a wait for the write: MemReadInst 2,
            // MemReadOp 0 (scratch, not printed), ElemSize 3, Uncached 1, SrcSelY 1, not indexed,
            // ArrayBase 4 + 150 = 154, DataFormat 35, MegaFetch 1, ArraySize 163, all four
            // destination selects.
            const size_t wait = c.listing.find(" WAIT Barrier\n", w.position(0));
            EXPECT_NE(wait, std::string::npos) << c.listing;
            EXPECT_TRUE(std::regex_search(c.listing.substr(wait == std::string::npos ? 0 : wait),
                                          std::regex("MEM_READ Inst=2 ElemSize=3 Uncached SrcSelY=1 DstGpr=\\d+ DstSel=xyzw "
                                                     "DataFormat=35 ArrayBase=154 MegaFetch ArraySize=163\n")))
                << c.listing;
        }
    }
}

}  // namespace
