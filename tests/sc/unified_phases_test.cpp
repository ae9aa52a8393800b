// The unified unit's set-up at the flow-graph build: a compute kernel that reads and writes global
// memory ends with a FENCE on it on the chips that reorder memory accesses, and only there; a loop
// of a literal trip count is weighed by the unit's own cost and unrolled; known results become the
// unit's literals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compile_pipeline.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/unit_targets.h"
#include "support/compute_kernels.h"
#include "support/il_asm.h"
#include "support/ir_dump.h"

namespace {

constexpr int32_t kKindG = 79;

struct BuildWatch {
    int32_t fences = 0;        // FENCEs on G 0 at the start of the exit block
    int32_t loops = 0;         // loop headers left after the build
    std::string program;
    std::string scheduled;     // the program as scheduling gets it
    std::vector<int32_t> vertexInputs;  // registers of the vertex-input loads after allocation
    std::vector<int32_t> pixelInputs;   // and of the interpolated-input loads
    std::vector<TargetIoRecord> inputRecords;  // the unified unit's pixel input records
    static void Observe(Compiler* c, const PipelinePhase& phase, void* context) {
        if (std::strcmp(phase.name, "schedule") == 0) static_cast<BuildWatch*>(context)->scheduled = scDumpCFG(c->CurrentCfg());
        if (std::strcmp(phase.name, "assign constant registers") == 0) {
            for (Block* b = c->CurrentCfg()->FirstBlock(); b; b = CFG::NextBlock(b)) {
                for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
                    if (i->IsLive() && i->Opcode() == OP_IR_LOAD_VERTEX) {
                        static_cast<BuildWatch*>(context)->vertexInputs.push_back(c->CurrentCfg()->AssignedRegister(i));
                    }
                    if (i->IsLive() && i->Opcode() == OP_IR_LOAD_INTERP) {
                        static_cast<BuildWatch*>(context)->pixelInputs.push_back(c->CurrentCfg()->AssignedRegister(i));
                    }
                }
            }
        }
        if (std::strcmp(phase.name, "end shader") == 0) {
            auto* unit = static_cast<UnifiedTargetGen1*>(c->CurrentTarget());
            auto* w = static_cast<BuildWatch*>(context);
            w->inputRecords.assign(unit->inputs, unit->inputs + unit->inputCount);
        }
        // Before SSA: the flow graph as the build left it.
        if (std::strcmp(phase.name, "build SSA") != 0) return;
        auto* w = static_cast<BuildWatch*>(context);
        CFG* cfg = c->CurrentCfg();
        w->program = scDumpCFG(cfg);
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) w->loops += b->IsLoopHeader() ? 1 : 0;
        for (IRInst* i = cfg->exitBlock->FirstInst(); i && i->Opcode() == OP_FENCE; i = i->NextInst()) {
            if (i->srcCount >= 1 && i->Operand(1).kind == kKindG && i->Operand(1).number == 0) ++w->fences;
        }
    }
};

// settings: the client's settings block (none when null). result: where the client result goes;
// without it the compile must succeed.
BuildWatch Build(int32_t kind, const char* text, uint32_t recordSize = SC_RECORD_SIZE_COMPUTE,
                 const uint32_t* settings = nullptr, int32_t* result = nullptr) {
    BuildWatch w;
    TestCompilerClient client;
    CompilerCreateInfo info = client.Info(-1, 0);
    info.explicitTargetKind = kind;
    CompilerCreateOut created{};
    CompilerHandle* handle = scCreateCompiler(&info, &created, SC_INTERFACE_VERSION);
    if (!handle) return w;
    handle->compiler->SetPipelineObserver(BuildWatch::Observe, &w);
    uint32_t il[4];
    CompileRequest request;
    scTestRuntimeRequest(&request, il);
    if (kind == 5) scSetFlag(request.clientFlags, 46, 0);  // global memory on revision A
    request.settings = settings;
    const std::vector<uint32_t> program = ilAsm(text);
    request.ilProgram = program.data();
    request.ilSize = static_cast<uint32_t>(program.size() * 4);
    TestResultRecord record{};
    record.size = recordSize;
    const int32_t code = scCompile(handle, &request, &record);
    if (result) *result = code;
    else EXPECT_EQ(code, 0) << "kind " << kind << "\n" << text;
    scDestroyCompiler(handle);
    return w;
}

const char* const kStoreOnly =
    "shader compute\n"
    "dcl_num_thread_per_group[ctrl=1] 64\n"
    "ftoi r1, c0\n"
    "mov t38:0[idx=r1.y], c1\n"
    "end\n";

TEST(UnifiedPhases, AKernelReadingWhatItMayHaveWrittenEndsWithAGlobalFence) {
    const struct {
        int32_t kind;
        const char* text;
        int32_t fences;
    } rows[] = {
        {8, kivtest::kCopyKernel, 1}, {11, kivtest::kSaxpyKernel, 1}, {8, kivtest::kMatmulKernel, 1},
        {5, kivtest::kCopyKernel, 0},  // revision A keeps its accesses in order
        {8, kStoreOnly, 0},            // stores alone need no fence
    };
    for (const auto& r : rows) {
        const BuildWatch w = Build(r.kind, r.text);
        EXPECT_EQ(w.fences, r.fences) << "kind " << r.kind << "\n" << r.text << w.program;
    }
}

// Three trips of an accumulation: small enough for any unit to unroll.
TEST(UnifiedPhases, ALiteralCountLoopIsUnrolled) {
    const char* const kCounted =
        "shader compute\n"
        "dcl_num_thread_per_group[ctrl=1] 64\n"
        "def i0, 3, 0, 1, 0\n"
        "ftoi r1, c0\n"
        "mov r0, c2\n"
        "loop i0\n"
        "add r0, r0, c1\n"
        "endloop\n"
        "mov t38:0[idx=r1.y], r0\n"
        "end\n";
    for (int32_t kind : {5, 8, 11}) {
        const BuildWatch w = Build(kind, kCounted);
        EXPECT_EQ(w.loops, 0) << "kind " << kind << "\n" << w.program;
    }
}

// A product of two defined constants is known: the unit makes the literal (2.5 * 0.5 = 1.25,
// 0x3fa00000) and stores it, with no multiply left.
TEST(UnifiedPhases, KnownResultsBecomeLiterals) {
    const char* const kKnown =
        "shader compute\n"
        "dcl_num_thread_per_group[ctrl=1] 64\n"
        "def c3, 2.5, 0.5, 0, 0\n"
        "ftoi r1, c0\n"
        "mul r2, c3.xxxx, c3.yyyy\n"
        "mov t38:0[idx=r1.y], r2\n"
        "end\n";
    for (int32_t kind : {5, 8, 11}) {
        const BuildWatch w = Build(kind, kKnown);
        EXPECT_EQ(w.scheduled.find("MUL_V"), std::string::npos) << "kind " << kind << "\n" << w.scheduled;
        EXPECT_NE(w.scheduled.find("0x3fa00000"), std::string::npos) << "kind " << kind << "\n" << w.scheduled;
    }
}

// Vertex inputs arrive in registers 1 and up, in declaration order (register 0 holds the vertex
// index): allocation keeps them there.
TEST(UnifiedPhases, VertexInputsTakeRegistersFromOne) {
    const char* const kVertex =
        "shader vertex\n"
        "dclv t5:0\n"
        "dclv t5:1\n"
        "dclvout[ctrl=0] t34:0\n"
        "add r1, t5:0, t5:1\n"
        "mov t34:0, r1\n"
        "end\n";
    for (int32_t kind : {5, 8, 11}) {
        const BuildWatch w = Build(kind, kVertex, SC_RECORD_SIZE_VERTEX);
        EXPECT_EQ(w.vertexInputs, (std::vector<int32_t>{1, 2})) << "kind " << kind << "\n" << w.scheduled;
    }
}

// Whole pixel compiles of an input declared with usage code 9 (input usage 16) or 20 (usage 18).
// Usage 18 is always split off into w of a load of its own; usage 16 into x, under the client's
// mode 1 only (the runtime's settings hold 2). Each compiles, the two inputs in registers 0 and 1:
// the channel moved into the input's own fixed register once sent allocation round until it ran
// out of memory, and the split-off load kept an input's physical mark, so that its temporary's
// number (3) was taken for its hardware register.
TEST(UnifiedPhases, SystemValueInputsAreSplitOffAndCompile) {
    // A split-off input is declared to the unit in register 1 with its channel alone, under the
    // input usage code of its usage (16: 9, 18: 20).
    const struct {
        int code;
        uint32_t mode;  // 0: no settings block
        const char* split;  // the new load's channel, or null for none
        int32_t recordKind;
        uint32_t recordMask;
    } rows[] = {
        {9, 1, ".x___ uses", 9, 0x1},     {9, 2, nullptr, 0, 0},          {9, 0, nullptr, 0, 0},
        {20, 2, ".___w uses", 20, 0x8}, {20, 0, ".___w uses", 20, 0x8},
    };
    uint32_t settings[302] = {};
    for (const auto& r : rows) {
        const std::string text = "shader pixel\ndclpin[ctrl=" + std::to_string(r.code) +
                                 "] t33:1\nmov t34:0, t33:1\nend\n";
        settings[25] = r.mode;
        const BuildWatch w = Build(8, text.c_str(), SC_RECORD_SIZE_PIXEL, r.mode ? settings : nullptr);
        const size_t load = w.program.find("IR_LOAD_INTERP R");
        SCOPED_TRACE(text + "mode " + std::to_string(r.mode) + "\n" + w.program);
        if (r.split) {
            ASSERT_NE(load, std::string::npos);
            EXPECT_EQ(w.program.find(r.split, load), w.program.find(" uses", load) - 5);
            // Both inputs arrive in registers of their own, from 0.
            EXPECT_EQ(w.pixelInputs, (std::vector<int32_t>{0, 1}));
            bool declared = false;
            for (const TargetIoRecord& d : w.inputRecords)
                declared |= d.kind == r.recordKind && d.value == 1 && d.mask == r.recordMask;
            EXPECT_TRUE(declared);
        } else {
            EXPECT_EQ(load, std::string::npos);
        }
    }
}

}  // namespace
namespace {

// A geometry shader declaring outputs 0 and 1 (a vertex of 2 ring rows, at most 4 vertices) whose
// emit sits in a loop counts its vertices: a counter from 0, each emit guarded against 2 x 4 = 8
// rows and followed by the counter + 2, each ring write addressed through the counter. The same
// emit outside any loop or if needs no counter. Nothing here makes the final ring export the emit
// chain hangs from, so neither compiles: without it the straight emit would be dropped as dead and
// the shader reported compiled though it writes no vertex. Without an emit it compiles.
TEST(UnifiedPhases, AGeometryShaderEmittingInALoopCountsItsRingRows) {
    const char* const kDecl =
        "shader geometry\ndcl_max_output_vertex_count[ctrl=4]\ndcl_output[ctrl=0] t34:0\ndcl_output[ctrl=5] t34:1\n";
    const std::string body = "mov t34:0, c0\nmov t34:1, c1\nemit\n";
    int32_t result = -1;
    const BuildWatch looped =
        Build(8, (kDecl + ("loop i0\n" + body + "endloop\nend\n")).c_str(), SC_RECORD_SIZE_GEOMETRY, nullptr, &result);
    const std::string& p = looped.program;
    EXPECT_TRUE(std::regex_search(p, std::regex("MOV_V (R\\d+)\\.xyzw <- K-\\d+\\.xxxx"))) << p;
    EXPECT_NE(p.find("[x=i:0x8]"), std::string::npos) << p;
    EXPECT_NE(p.find("[x=i:0x2]"), std::string::npos) << p;
    const size_t guard = p.find("KILLGE_UINT"), emit = p.find("EMIT"), step = p.find("ADDi");
    ASSERT_NE(guard, std::string::npos) << p;
    EXPECT_LT(guard, emit) << p;
    EXPECT_LT(emit, step) << p;
    size_t rings = 0;
    for (size_t at = p.find("EXPORT_RING"); at != std::string::npos; at = p.find("EXPORT_RING", at + 1)) {
        const std::string line = p.substr(at, p.find('\n', at) - at);
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 2) << line;  // value, counter, ring state
        ++rings;
    }
    EXPECT_EQ(rings, 2u) << p;
    EXPECT_EQ(result, SC_RESULT_FAILED);
    const BuildWatch straight = Build(8, (kDecl + body + "end\n").c_str(), SC_RECORD_SIZE_GEOMETRY, nullptr, &result);
    EXPECT_EQ(straight.program.find("KILLGE_UINT"), std::string::npos) << straight.program;
    EXPECT_NE(straight.program.find("EMIT"), std::string::npos) << straight.program;
    EXPECT_EQ(result, SC_RESULT_FAILED);
    Build(8, (kDecl + std::string("mov t34:0, c0\nmov t34:1, c1\nend\n")).c_str(), SC_RECORD_SIZE_GEOMETRY, nullptr,
          &result);
    EXPECT_EQ(result, SC_OK) << "no emit";
}

}  // namespace

namespace {

// Under the runtime's client flag 54 (option 138) a kill writing KN waits on a FENCE on global
// memory placed before it, which it reads, and global memory after it is what the kill projects:
// accesses stay on their side of the kill. The shader compiles with them.
TEST(UnifiedPhases, AKillKeepsGlobalMemoryOnItsSide) {
    const char* const kKill = "shader pixel\ndiscard_logicalnz c0.x\nmov t34:0, c1\nend\n";
    const BuildWatch w = Build(8, kKill, SC_RECORD_SIZE_PIXEL);
    const std::string& p = w.program;
    const std::regex ordered("FENCE F_T0\\.xyzw <- G0\\.xyzw[^\n]*\n  \\d+ KILL[A-Z_]* KN\\d+[^\n]*F_T0\\.xyzw[^\n]*\n"
                             "  \\d+ IR_PROJECTION G0\\.xyzw <- KN\\d+\\.xyzw");
    EXPECT_TRUE(std::regex_search(p, ordered)) << p;
}

}  // namespace
