// Out of memory inside a whole compile: every allocation the compile makes is refused in turn. Each
// refusal must end the compile with the out-of-memory result, leave the compiler able to compile
// again, and give every block back to the client on destroy.
#include <gtest/gtest.h>

#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/target/unit_targets.h"
#include "support/il_asm.h"

namespace {

// One small program for each client kind; each reaches the reader, the flow graph, scheduling,
// register allocation and the assembler of its unit.
struct Program {
    int32_t kind;
    const char* text;
    uint32_t recordSize;
    int32_t temps = 0;  // the unified unit's temporaries when not 0: a file this small needs retries
};

// Two loads, a multiply-add and a store.
const char* const kKernel =
    "shader compute\n"
    "dcl_num_thread_per_group[ctrl=1] 64\n"
    "dcl_resource[ctrl=0 bits=0x07000000] 0\n"
    "dcl_resource[ctrl=1 bits=0x07000000] 0\n"
    "mov r9, c1\n"
    "load[ctrl=0] r1, c0.xxxx\n"
    "load[ctrl=1] r2, c0.xxxx\n"
    "mad r3, c2.xxxx, r1, r2\n"
    "mov t38:0[idx=r9.x], r3\n"
    "end\n";
// y = a x + y over a counted loop.
const char* const kLoop =
    "shader compute\n"
    "dcl_num_thread_per_group[ctrl=1] 64\n"
    "dcl_resource[ctrl=0 bits=0x07000000] 0\n"
    "dcl_resource[ctrl=1 bits=0x07000000] 0\n"
    "def c4, 0, 3, 1, 4\n"
    "mov r0, c4.xxxx\nmov r8, c0\nmov r10, c1\n"
    "while\n"
    "i_ge r9, r0, c4.yyyy\nbreak_logicalnz r9\n"
    "load[ctrl=0] r1, r8.xxxx\nload[ctrl=1] r2, r8.xxxx\nmad r3, c2.xxxx, r1, r2\n"
    "mov t38:0[idx=r10.x], r3\n"
    "i_add r8, r8, c4.zzzz\ni_add r10, r10, c4.wwww\ni_add r0, r0, c4.zzzz\n"
    "endloop\n"
    "end\n";
// position = v0 * c0 + v1.
const char* const kVertex =
    "shader vertex\ndclv t5:0\ndclv t5:1\ndclvout[ctrl=0] t34:0\n"
    "mul r1, t5:0, t1:0\nadd r2, r1, t5:1\nmov t34:0, r2\nend\n";
// A defined constant times a client constant.
const char* const kPixel = "shader pixel\ndef c1, 0.3, 0.3, 0.3, 0.3\nmul t34:0, c0, c1\nend\n";

const Program kPrograms[] = {
    {5, kKernel, SC_RECORD_SIZE_COMPUTE}, {8, kKernel, SC_RECORD_SIZE_COMPUTE}, {11, kKernel, SC_RECORD_SIZE_COMPUTE},
    {1, kVertex, SC_RECORD_SIZE_VERTEX},  {3, kVertex, SC_RECORD_SIZE_VERTEX},  {1, kPixel, SC_RECORD_SIZE_PIXEL},
    {3, kPixel, SC_RECORD_SIZE_PIXEL},    {5, kLoop, SC_RECORD_SIZE_COMPUTE, 4},  {8, kLoop, SC_RECORD_SIZE_COMPUTE, 4},
};

CompilerHandle* CreateFor(TestCompilerClient& client, const Program& p) {
    CompilerCreateInfo info = client.Info(-1, 0);
    info.explicitTargetKind = p.kind;
    CompilerCreateOut out{};
    CompilerHandle* handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
    if (handle && p.temps) static_cast<UnifiedTargetGen1*>(handle->compiler->CurrentTarget())->clientTempLimit = p.temps;
    return handle;
}

int32_t CompileProgram(CompilerHandle* handle, const std::vector<uint32_t>& il, const Program& p) {
    uint32_t empty[4] = {};
    CompileRequest request;
    scTestRuntimeRequest(&request, empty);
    // Flag 46 refuses global memory on kind 5, which has none of its own; the kernel stores to it.
    if (p.kind == 5) scSetFlag(request.clientFlags, 46, 0);
    request.ilProgram = il.data();
    request.ilSize = static_cast<uint32_t>(il.size() * 4);
    TestResultRecord record{};
    record.size = p.recordSize;
    record.codeBlock = &record;
    record.codeBlockPlace = &record.codeBlock;
    ScRegisterEntry floats[16] = {};
    record.table[SC_CONST_FLOAT] = floats;
    record.tableCapacity[SC_CONST_FLOAT] = 16;
    if (p.recordSize == SC_RECORD_SIZE_VERTEX) {
        // Where the two inputs are fetched from: kind 3 number 7, kind 4 number 9.
        ScSplitIoEntry* inputs = scStageWords<ScSplitStage>(&record)->inputs;
        inputs[0].word = 3u | 7u << 8 | 1u << 31;
        inputs[1].word = 4u | 9u << 8 | 1u << 16 | 1u << 31;
    }
    return scCompile(handle, &request, &record);
}

TEST(CompileOutOfMemory, EveryRefusedAllocationFailsTheCompileAndLeaksNothing) {
    for (const Program& p : kPrograms) {
        const std::vector<uint32_t> il = ilAsm(p.text);
        // The allocations of one successful compile on a fresh compiler.
        uint32_t compileAllocs = 0;
        {
            TestCompilerClient client;
            CompilerHandle* handle = CreateFor(client, p);
            ASSERT_NE(handle, nullptr);
            const uint32_t before = client.allocCalls;
            ASSERT_EQ(CompileProgram(handle, il, p), SC_OK) << "kind " << p.kind << "\n" << p.text;
            compileAllocs = client.allocCalls - before;
            EXPECT_EQ(scDestroyCompiler(handle), 0);
            EXPECT_TRUE(client.live.empty());
        }
        ASSERT_GT(compileAllocs, 0u);
        for (uint32_t n = 1; n <= compileAllocs; ++n) {
            // Destroyed straight after the failure, or after the same compiler compiled again.
            for (bool again : {false, true}) {
                SCOPED_TRACE(testing::Message() << "kind " << p.kind << ", compile allocation " << n
                                                << (again ? ", compiled again" : "") << "\n" << p.text);
                TestCompilerClient client;
                CompilerHandle* handle = CreateFor(client, p);
                ASSERT_NE(handle, nullptr);
                client.failAt = client.allocCalls + n;
                EXPECT_EQ(CompileProgram(handle, il, p), SC_RESULT_OUT_OF_MEMORY);
                client.failAt = 0;
                if (again) {
                    EXPECT_EQ(CompileProgram(handle, il, p), SC_OK);
                }
                EXPECT_EQ(scDestroyCompiler(handle), 0);
                EXPECT_TRUE(client.live.empty()) << client.live.size() << " blocks left";
                if (HasFailure()) return;
            }
        }
    }
}

}  // namespace
