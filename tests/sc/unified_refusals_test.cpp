// Programs the unified units cannot run as written end their compile with an error instead of
// compiling into code that silently lacks a step: local-memory accesses other than the vector
// read and write, the sample-position and level-of-detail reads of the units' information
// buffers, and operations whose values the units are not known to compute. The forms beside them
// keep compiling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "support/il_asm.h"

namespace {

struct Compiled {
    int32_t result = -1;
    std::string missing;
};

// Compiles the whole IL text for the given unified kind, with `option` (when not 0) switched on at
// the start of the compile.
Compiled CompileOn(int32_t kind, const std::string& text, uint32_t option = 0) {
    TestCompilerClient client;
    CompilerCreateInfo info = client.Info(-1, 0);
    info.explicitTargetKind = kind;
    CompilerCreateOut out{};
    CompilerHandle* handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
    if (!handle) return {};
    struct Setter {
        uint32_t option;
        static void Observe(Compiler* c, const PipelinePhase&, void* context) {
            const uint32_t n = static_cast<Setter*>(context)->option;
            if (n != 0) c->SetOption(n);
        }
    } setter{option};
    handle->compiler->SetPipelineObserver(Setter::Observe, &setter);
    const std::vector<uint32_t> program = ilAsm(text);
    uint32_t il[4] = {};
    CompileRequest request;
    scTestRuntimeRequest(&request, il);
    request.ilProgram = program.data();
    request.ilSize = static_cast<uint32_t>(program.size() * 4);
    TestResultRecord record{};
    const uint32_t stage = program.size() > 1 ? (program[1] >> 16) & 0xFF : 3;
    record.size = stage == 1 ? SC_RECORD_SIZE_PIXEL : stage == 3 ? SC_RECORD_SIZE_COMPUTE : SC_RECORD_SIZE_VERTEX;
    record.codeBlock = &record;
    Compiled c;
    c.result = scCompile(handle, &request, &record);
    if (handle->compiler->MissingStep()) c.missing = handle->compiler->MissingStep();
    handle->compiler->SetPipelineObserver(nullptr, nullptr);
    EXPECT_EQ(scDestroyCompiler(handle), 0);
    return c;
}

constexpr int32_t kKinds[] = {SC_TARGET_IXAR_1A, SC_TARGET_IXAR_2AC, SC_TARGET_UNIFIED_2};

const std::string kCompute = "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\ndcl_lds_size_per_thread[ctrl=4]\n";

TEST(UnifiedRefusals, LocalMemoryAccessesBeyondTheVectorFormsEndTheCompile) {
    // Each body reads its address and value from constants and stores what it reads to the global
    // buffer, so that nothing removes the access as unused.
    const char* const refused[] = {
        "lds_raw_ld r1, c0.x\nmov t38:0[idx=c1.x], r1\n",
        "lds_raw_store c0.x, c1.x\n",
        "lds_add c0.x, c1.x\n",
        "lds_umax c0.x, c1.x\n",
        "lds_read_add r1, c0.x, c1.x\nmov t38:0[idx=c1.x], r1\n",
        "lds_read_xchg r1, c0.x, c1.x\nmov t38:0[idx=c1.x], r1\n",
        "lds_read_cmp_xchg r1, c0.x, c1.x, c2.x\nmov t38:0[idx=c1.x], r1\n",
    };
    // The first revision (kind 5) takes no local memory at all and refuses the IL opcodes.
    for (int32_t kind : kKinds) {
        for (const char* body : refused) {
            const Compiled c = CompileOn(kind, kCompute + body + "end\n");
            EXPECT_NE(c.result, SC_OK) << "kind " << kind << ": " << body;
            if (kind != SC_TARGET_IXAR_1A) {
                EXPECT_EQ(c.missing, "the local-memory access") << "kind " << kind << ": " << body;
            }
        }
        if (kind == SC_TARGET_IXAR_1A) continue;
        // The vector read and write are encoded as local-memory fetch words and keep compiling.
        const Compiled vec = CompileOn(kind, kCompute + "lds_write_vec r1.x, c0\nlds_read_vec r2, c1\nmov t38:0[idx=c1.x], r2\nend\n");
        EXPECT_EQ(vec.result, SC_OK) << "kind " << kind << ": " << vec.missing;
    }
}

TEST(UnifiedRefusals, ReadsOfTheUnitsInformationBuffersEndTheCompile) {
    // No unified unit says where its resource, sample-position and sampler information buffers are:
    // the reads would name buffer -1 (a fetch from buffer 255).
    const std::string pixel = "shader pixel\ndcl_resource[ctrl=1 bits=0x02000000] 0\n";
    struct Case {
        const char* body;
        uint32_t option;
        bool compiles;
    } cases[] = {
        {"samplepos[ctrl=1] r1, c0.x\nmov t34:0, r1\n", 0, false},
        {"sampleinfo[ctrl=1 bits=0x1000000] r1\nmov t34:0, r1\n", 0, false},
        {"getlod[ctrl=1] r1, c0\nmov t34:0, r1\n", 130, false},
        // The sample count from the resource itself, and the level without the computation.
        {"sampleinfo[ctrl=1] r1\nmov t34:0, r1\n", 0, true},
        {"getlod[ctrl=1] r1, c0\nmov t34:0, r1\n", 0, true},
    };
    for (int32_t kind : kKinds) {
        for (const Case& k : cases) {
            const Compiled c = CompileOn(kind, pixel + k.body + "end\n", k.option);
            if (k.compiles) {
                EXPECT_EQ(c.result, SC_OK) << "kind " << kind << ": " << k.body << c.missing;
            } else {
                EXPECT_NE(c.result, SC_OK) << "kind " << kind << ": " << k.body;
                EXPECT_NE(c.missing, "") << "kind " << kind << ": " << k.body;
            }
        }
    }
}

// IL operations that reach IR operations whose values the units are not known to compute end the
// compile: lit (its lighting multiply), the double-precision forms, and samples of cube resources
// (the cube-face selection). A plain float program beside them keeps compiling.
TEST(UnifiedRefusals, OperationsWithoutKnownValuesEndTheCompile) {
    const std::string pixel = "shader pixel\n";
    const struct Case {
        const char* body;
        bool compiles;
    } cases[] = {
        {"lit r1, c0\nmov t34:0, r1\n", false},
        {"d_add r1.xy, c0, c1\nmov t34:0, r1\n", false},
        {"d_mul r1.xy, c0, c1\nmov t34:0, r1\n", false},
        {"f_2_d r1.xy, c0\nmov t34:0, r1\n", false},
        {"dcl_resource[ctrl=1 bits=0x04000000] 0\nsample[ctrl=1] r1, c0\nmov t34:0, r1\n", false},
        {"mad r1, c0, c1, c0\nmov t34:0, r1\n", true},
    };
    for (int32_t kind : kKinds) {
        for (const Case& k : cases) {
            const Compiled c = CompileOn(kind, pixel + k.body + "end\n");
            if (k.compiles) {
                EXPECT_EQ(c.result, SC_OK) << "kind " << kind << ": " << k.body << c.missing;
            } else {
                EXPECT_NE(c.result, SC_OK) << "kind " << kind << ": " << k.body;
                EXPECT_EQ(c.missing, "an operation whose value the units are not known to compute") << "kind " << kind << ": " << k.body;
            }
        }
    }
}

// The forms of an indexed temporary array's rows named through the loop counter that the unified
// units cannot run end their compile (reads of an array in registers inside a loop run, and are
// compared with the interpreter on the simulated GPU): a write (the translation takes loop-counted
// writes only on units that give the arrays registers as the program is built), a read of an
// array too large for the registers (a scratch read takes its row from a register or the word's
// base, never from the loop index), and a read outside every loop (no loop index to add). The read
// inside the loop, and a literal row, keep compiling.
TEST(UnifiedRefusals, TemporaryArrayRowsThroughTheLoopCounterThatCannotRunEndTheCompile) {
    const auto head = [](int rows) {
        return kCompute + "dcl_indexed_temp_array r0[imm=" + std::to_string(rows) + "]\n" +
               "mov t30:0[imm=0], c0\nmov t30:0[imm=1], c1\nmov t30:0[imm=2], c2\nmov t30:0[imm=3], c3\nmov r1, c4\n";
    };
    const struct Case {
        int rows;
        const char* body;
        bool compiles;
    } cases[] = {
        {4, "loop i0\nadd r1, r1, t30:0[addr=0x10000]\nendloop\n", true},
        {4, "loop i0\nadd r1, r1, t30:0[imm=2]\nendloop\n", true},
        {4, "loop i0\nmov t30:0[addr=0x10000], r1\nendloop\nadd r1, r1, t30:0[imm=2]\n", false},
        {160, "loop i0\nadd r1, r1, t30:0[addr=0x10000]\nendloop\n", false},
        {4, "add r1, r1, t30:0[addr=0x10000 imm=1]\n", false},
    };
    for (int32_t kind : {SC_TARGET_IXAR_2AC, SC_TARGET_UNIFIED_2}) {
        for (const Case& k : cases) {
            const Compiled c = CompileOn(kind, head(k.rows) + k.body + "mov t38:0[idx=c5.x], r1\nend\n");
            if (k.compiles) {
                EXPECT_EQ(c.result, SC_OK) << "kind " << kind << ": " << k.body << c.missing;
            } else {
                EXPECT_NE(c.result, SC_OK) << "kind " << kind << ": " << k.rows << " rows, " << k.body;
            }
        }
    }
}

}  // namespace
