// Whole vertex compiles on the split generations, run through the reference interpreter before
// scheduling and in register form after allocation: the scheduler's copies that let the unit's
// read ports serve an instruction keep what the program computes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/compiler_handle.h"
#include "sc/compiler.h"
#include "sc/ir/cfg.h"
#include "sc/ir/vreg.h"
#include "sc/il_build_watch.h"
#include "sc/ir/block.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "support/relation_operand_pairs.h"
#include "support/allocated_form.h"
#include "support/il_asm.h"
#include "support/il_interp.h"
#include "support/ir_gen.h"
#include "support/ir_test_compiler.h"
#include "support/ir_dump.h"
#include "support/ir_interp.h"
#include "support/vertex_word_disasm.h"

namespace {

uint32_t FloatBits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

// Input register n holds (n + 1, n + 2, n + 3, n + 4) / 4 and constant n holds (n - 1, n - 2,
// n + 3, n + 0.5): small values of both signs, exact in float. The interpreter reads an input
// load by its payload's first word, which these compiles fill as the unit does: each load of the
// program gets the input of the register it loads.
InterpVec InputValue(int32_t n) {
    const float f = static_cast<float>(n);
    return InterpVec::Of(FloatBits((f + 1) / 4), FloatBits((f + 2) / 4), FloatBits((f + 3) / 4), FloatBits((f + 4) / 4));
}

// `constants` replaces the first constants where given.
InterpRegisters Lane(const CFG* cfg, const std::vector<InterpVec>& constants = {}) {
    InterpRegisters lane;
    for (int32_t n = 0; n < 4; ++n) {
        const float f = static_cast<float>(n);
        lane[{RK_C, n}] = n < static_cast<int32_t>(constants.size())
                              ? constants[static_cast<size_t>(n)]
                              : InterpVec::Of(FloatBits(f - 1), FloatBits(f - 2), FloatBits(f + 3), FloatBits(f + 0.5f));
    }
    for (const Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (const IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (i->IsLive() && i->Opcode() == OP_IR_LOAD_VERTEX)
                lane[{IR_GEN_INPUT_KIND, static_cast<int32_t>(i->payload[IR_TEST_INPUT_NUMBER_WORD])}] = InputValue(i->ops[0].number);
        }
    }
    return lane;
}

// Empty when every output channel computed before scheduling is computed, bit for bit, in
// register form after allocation.
std::string Compare(const InterpRun& want, const InterpRun& got) {
    if (want.status != InterpStatus::Ok || got.status != InterpStatus::Ok) return "status: " + want.message + " / " + got.message;
    const auto a = scInterpOutputs(want), b = scInterpOutputs(got);
    if (a.empty()) return "nothing exported";
    if (a.size() != b.size()) return "output registers differ in number";
    for (const auto& [reg, v] : a) {
        auto it = b.find(reg);
        if (it == b.end()) return "output " + std::to_string(reg.second) + " not written";
        for (int32_t c = 0; c < 4; ++c) {
            if (!v.c[c].defined) return "output " + std::to_string(reg.second) + " channel " + std::to_string(c) + " undefined before";
            if (!it->second.c[c].defined || it->second.c[c].bits != v.c[c].bits)
                return "output " + std::to_string(reg.second) + " channel " + std::to_string(c);
        }
    }
    return "";
}

struct VertexRun {
    TestCompilerClient client;
    TestResultRecord record{};
    int32_t result = -1;
    InterpRun before, after;
    std::string scheduled;  // the program after scheduling
    std::string allocated;  // in register form
    std::string program;    // the unit's instructions, one line each
    std::vector<InterpVec> constants;  // the first constants' values, where given

    void Compile(int32_t kind, const std::string& body) {
        CompilerCreateInfo info = client.Info(-1, 0);
        info.explicitTargetKind = kind;
        CompilerCreateOut created{};
        CompilerHandle* handle = scCreateCompiler(&info, &created, SC_INTERFACE_VERSION);
        ASSERT_NE(handle, nullptr);
        record.size = SC_RECORD_SIZE_VERTEX;
        record.codeBlock = &record;
        record.codeBlockPlace = &record.codeBlock;
        IlBuildWatch watch;
        watch.atRow = [&](Compiler* c, const char* row) {
            CFG* cfg = c->CurrentCfg();
            if (!cfg) return;
            if (std::strcmp(row, "schedule") == 0) before = scInterpret(cfg, Lane(cfg, constants));
            if (std::strcmp(row, "allocate registers") == 0) scheduled = scDumpCFG(cfg);
            if (std::strcmp(row, "assign constant registers") == 0) {
                const ScOperandNamesKept names(cfg);
                scApplyAssignedRegisters(cfg);
                allocated = scDumpCFG(cfg);
                InterpOptions reg;
                reg.mode = InterpMode::Register;
                after = scInterpret(cfg, Lane(cfg, constants), reg);
            }
        };
        result = watch.Compile(handle, "shader vertex\ndclv t5:0\ndclv t5:1\ndclv t5:2\ndclvout[ctrl=0] t34:0\n" + body + "end\n",
                               &record);
        EXPECT_EQ(scDestroyCompiler(handle), 0);
        if (result != SC_OK) return;
        const auto* stage = scStageWords<ScSplitStage>(&record);
        const auto* code = static_cast<const uint32_t*>(record.codeBlock);
        for (uint32_t i = 0; i < stage->programWords[1]; ++i) program += kivtest::DisasmVertexWords(code + 4 * i) + "\n";
    }
};

// The unit reads at most three registers per instruction through three ports, one of them the
// extra (scalar result) file's, and three different temporaries only for a multiply-add. An
// instruction that cannot issue even alone because of what its sources read issues after a copy:
// three temporaries read by a select: the first goes to the extra file; two extra registers read
// by an add: one goes to a temporary. Listings: op 3 ADD_V, 2 MUL_V, 7 MAX_V (a move is the
// maximum of a value and itself), 6 the math unit's reciprocal, 23 CNDE_V; dtype 4 writes the
// extra file (t), dtype 2 the output slot.
TEST(VertexRegisterForm, SourcesTheReadPortsCannotServeAreReadThroughCopies) {
    const struct {
        const char* what;
        const char* body;
        const char* program;
    } rows[] = {
        // cond = v0 * c1 = (0.25, 0.5, 0.75, 1) * (0, -1, 4, 1.5) = (0, -0.5, 3, 1.5): x takes r2,
        // the others r1. The select reads r0, r2 and r1: r0 is copied into t0 first.
        {"select of three temporaries",
         "mul r0, t5:0, t1:1\nmul r1, t5:1, t1:1\nadd r2, t5:2, t1:2\ncmov r2, r0, r1\nmov t34:0, r2\n",
         "op=2 mask=xyzw | A c1.xyzw | B v0.xyzw | C v0.xyzw\n"
         "op=2 dreg=1 mask=xyzw | A c1.xyzw | B v1.xyzw | C v1.xyzw\n"
         "op=3 dreg=2 mask=xyzw | A c2.xyzw | B v2.xyzw | C v2.xyzw\n"
         "op=7 dtype=4 mask=xyzw | A r0.xyzw | B r0.xyzw | C r0.xyzw\n"
         "op=23 dtype=2 mask=xyzw | A t0.xyzw | B r2.xyzw | C r1.xyzw\n"},
        // 1 / (c0.w + v0.w) + 1 / (c1.w * v1.w) = 1 / 1.5 + 1 / 1.875: both reciprocals issue in
        // the math unit into t0 and t1; the add reads t0 and a copy of t1 in r0.
        {"add of two scalar results",
         "add r0, t5:0, t1:0\nmul r1, t5:1, t1:1\nrcp r2, r0\nrcp r3, r1\nadd r4, r2, r3\nmov t34:0, r4\n",
         "op=3 mask=w | A c0.000w | B v0.000w | C v0.000w\n"
         "op=2 dreg=1 mask=w | A c1.000w | B v1.000w | C v1.000w\n"
         "op=6 math=1 dtype=4 mask=x | A r0.wwww | B r0.wwww | C r0.wwww\n"
         "op=6 math=1 dtype=4 dreg=1 mask=x | A r1.wwww | B r1.wwww | C r1.wwww\n"
         "op=7 mask=x | A t1.x000 | B t1.x000 | C t1.x000\n"
         "op=3 dtype=2 mask=xyzw | A t0.xxxx | B r0.xxxx | C r0.xxxx\n"},
    };
    for (const auto& row : rows) {
        for (int32_t kind : {1, 3}) {
            SCOPED_TRACE(std::string(row.what) + ", kind " + std::to_string(kind));
            VertexRun r;
            r.Compile(kind, row.body);
            ASSERT_EQ(r.result, SC_OK);
            EXPECT_EQ(r.program, row.program);
            EXPECT_EQ(Compare(r.before, r.after), "") << r.scheduled << "\n" << r.allocated;
        }
    }
}

// A value of the extra file keeps it only when one of the file's first four registers is free for
// it. Six reciprocals (the math unit, op 6) wait for their readers, which also read the end of a
// chain of eight adds and multiplies: the chain is the longest path, so the reciprocals issue beside
// and between its steps and all six are live when the readers start. The first four take t0-t3;
// the fifth and sixth find only t4 and later free, so they write temporaries (no dtype 4: r1 and
// r0) and issue alone, as a math-unit write of a temporary takes both halves; the last two
// multiply-adds (op 4) read them beside two other temporaries in the three-temporary form
// (three=1, where the multiply-add is opcode 0).
TEST(VertexRegisterForm, AResultFindingOnlyLateExtraRegistersWritesATemporary) {
    const char* body =
        "rcp r5, t5:0\nrcp r6, t5:1\nrcp r7, t5:2\nrcp r8, t1:0\nrcp r9, t1:1\nrcp r12, t1:2\n"
        "add r20, t5:0, t1:0\nmul r20, r20, t5:1\nadd r20, r20, t1:1\nmul r20, r20, t5:2\nadd r20, r20, t1:2\n"
        "mul r20, r20, t5:0\nadd r20, r20, t1:3\nmul r20, r20, t5:1\n"
        "mul r5, r5, r20\nmad r5, r6, r20, r5\nmad r5, r7, r20, r5\nmad r5, r8, r20, r5\nmad r5, r9, r20, r5\n"
        "mad r5, r12, r20, r5\nmov t34:0, r5\n";
    const char* program =
         "op=3 mask=xyzw paired=1 | A c0.xyzw | B v0.xyzw | S type=1 sel0=3 sel1=3 op=6\n"
         "op=6 math=1 dtype=4 dreg=1 mask=x | A v1.wwww | B v1.wwww | C v1.wwww\n"
         "op=2 dreg=1 mask=xyzw paired=1 | A v1.xyzw | B r0.xyzw | S type=2 sel0=3 sel1=3 dreg=2 op=6\n"
         "op=6 math=1 dtype=4 dreg=3 mask=x | A v2.wwww | B v2.wwww | C v2.wwww\n"
         "op=3 mask=xyzw | A c1.xyzw | B r1.xyzw | C r1.xyzw\n"
         "op=6 math=1 dreg=1 mask=x | A c1.wwww | B c1.wwww | C c1.wwww\n"
         "op=2 dreg=2 mask=xyzw | A v2.xyzw | B r0.xyzw | C r0.xyzw\n"
         "op=6 math=1 mask=x | A c2.wwww | B c2.wwww | C c2.wwww\n"
         "op=3 dreg=3 mask=xyzw | A c2.xyzw | B r2.xyzw | C r2.xyzw\n"
         "op=2 dreg=2 mask=xyzw | A v0.xyzw | B r3.xyzw | C r3.xyzw\n"
         "op=3 dreg=3 mask=xyzw | A c3.xyzw | B r2.xyzw | C r2.xyzw\n"
         "op=2 dreg=2 mask=xyzw | A v1.xyzw | B r3.xyzw | C r3.xyzw\n"
         "op=2 dreg=3 mask=xyzw | A t0.xxxx | B r2.xyzw | C r2.xyzw\n"
         "op=4 dreg=4 mask=xyzw | A t1.xxxx | B r2.xyzw | C r3.xyzw\n"
         "op=4 dreg=3 mask=xyzw | A t3.xxxx | B r2.xyzw | C r4.xyzw\n"
         "op=4 dreg=4 mask=xyzw | A t2.xxxx | B r2.xyzw | C r3.xyzw\n"
         "op=0 three=1 dreg=3 mask=xyzw | A r1.xxxx | B r2.xyzw | C r4.xyzw\n"
         "op=0 three=1 dtype=2 mask=xyzw | A r0.xxxx | B r2.xyzw | C r3.xyzw\n";
    for (int32_t kind : {1, 3}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        VertexRun r;
        r.Compile(kind, body);
        ASSERT_EQ(r.result, SC_OK);
        EXPECT_EQ(r.program, program);
        EXPECT_EQ(Compare(r.before, r.after), "") << r.scheduled << "\n" << r.allocated;
    }
}

}  // namespace

// set on the vertex units tests a - b: equal and not equal as |a - b| against 0.0, the orders by a
// compare of the operands. A NaN operand makes every relation but not-equal fail, and two infinities
// of one sign are equal (their difference is a NaN). Each relational code runs over fourteen operand
// pairs in c0 and c1, four to a run, and the register form after allocation must give what the IL
// interpreter gives, bit for bit. Not equal: 1.0 for the first three pairs (a NaN) and for the
// unequal ones, 0.0 for equal infinities and the zeros; equal the other way round.
TEST(VertexRegisterForm, SetOfSpecialValuesGivesWhatTheInterpreterGives) {
    const auto& operands = kivtest::kRelationOperandPairs;
    constexpr size_t kPairs = sizeof operands / sizeof operands[0];
    for (int32_t kind : {1, 3}) {
        for (uint32_t code = 0; code < 6; ++code) {
            const std::string body = "set[ctrl=" + std::to_string(code) + "] r0, t1:0, t1:1\nmov t34:0, r0\n";
            for (size_t first = 0; first < kPairs; first += 4) {
                ILWord4 a{}, b{};
                for (uint32_t ch = 0; ch < 4; ++ch) {
                    a[ch] = operands[std::min(first + ch, kPairs - 1)].first;
                    b[ch] = operands[std::min(first + ch, kPairs - 1)].second;
                }
                SCOPED_TRACE("kind " + std::to_string(kind) + " code " + std::to_string(code) + " pairs from " +
                             std::to_string(first));
                ILInterp il;
                std::string error;
                ASSERT_TRUE(il.Load(ilAsm("shader vertex\ndclvout[ctrl=0] t34:0\n" + body + "end\n"), &error))
                    << error;
                il.SetRegister(1, 0, a);
                il.SetRegister(1, 1, b);
                ASSERT_TRUE(il.RunThread(&error)) << error;
                ILWord4 want{};
                ASSERT_TRUE(il.Register(34, 0, &want));
                VertexRun r;
                r.constants = {InterpVec::Of(a[0], a[1], a[2], a[3]), InterpVec::Of(b[0], b[1], b[2], b[3])};
                r.Compile(kind, body);
                ASSERT_EQ(r.result, SC_OK);
                ASSERT_EQ(r.after.status, InterpStatus::Ok) << r.after.message << "\n" << r.allocated;
                const auto got = scInterpOutputs(r.after);
                ASSERT_EQ(got.size(), 1u) << r.allocated;
                for (int32_t ch = 0; ch < 4; ++ch) {
                    ASSERT_TRUE(got.begin()->second.c[ch].defined) << ch << "\n" << r.allocated;
                    EXPECT_EQ(got.begin()->second.c[ch].bits, want[ch])
                        << "channel " << ch << ": " << std::hex << a[ch] << ", " << b[ch] << "\n" << r.allocated;
                }
            }
        }
    }
}
