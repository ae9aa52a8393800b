// Whole compiles for the split generations' vertex unit through the client interface: the machine
// code, flow table, program words and input/output records that reach the client's record and
// output block, read back through the vertex word decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/compiler_handle.h"
#include "sc/il_build_watch.h"
#include "support/vertex_word_disasm.h"

namespace {

constexpr uint32_t kFlowTableBytes = SC_SPLIT_VERTEX_FLOW_TABLE_BYTES;

struct SplitCompile {
    TestCompilerClient client;
    TestResultRecord record{};
    int32_t errorCode = 0;  // the compile's own error code
    std::vector<uint32_t> flags;  // client flags beside the usual ones

    int32_t Compile(int32_t kind, const std::string& text) {
        CompilerCreateInfo info = client.Info(-1, 0);
        info.explicitTargetKind = kind;
        CompilerCreateOut created{};
        CompilerHandle* handle = scCreateCompiler(&info, &created, SC_INTERFACE_VERSION);
        EXPECT_NE(handle, nullptr);
        if (!handle) return -1;
        record.size = SC_RECORD_SIZE_VERTEX;
        record.codeBlock = &record;
        record.codeBlockPlace = &record.codeBlock;
        IlBuildWatch watch;
        watch.clientFlags = flags;
        const int32_t result = watch.Compile(handle, text, &record);
        errorCode = watch.errorCode;
        EXPECT_EQ(scDestroyCompiler(handle), 0);
        EXPECT_TRUE(client.live.empty());
        return result;
    }
    const ScSplitStage& Stage() const { return *scStageWords<ScSplitStage>(&record); }
    const uint32_t* Code() const { return static_cast<const uint32_t*>(record.codeBlock); }
    // The flow table closes the block: its count word, then the records.
    const uint32_t* FlowTable() const {
        return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(record.codeBlock) + record.codeSize -
                                                 kFlowTableBytes);
    }
    // The program's instructions (program word 1 counts them), one line each.
    std::string Program() const {
        std::string out;
        for (uint32_t i = 0; i < Stage().programWords[1]; ++i) out += kivtest::DisasmVertexWords(Code() + 4 * i) + "\n";
        return out;
    }
};

uint32_t IoWord(uint32_t kind, uint32_t number, uint32_t number2, uint32_t mask) {
    return kind | number << 8 | number2 << 16 | mask << 24 | 1u << 31;
}

TEST(SplitUnitCompile, AVertexShaderReachesTheClientOnEveryGeneration) {
    // position = v0 * c0 + v1. The unit reads one constant and one input per instruction, so the
    // multiply and the add are two instructions; the add writes output slot 0 itself.
    const std::string text =
        "shader vertex\ndclv t5:0\ndclv t5:1\ndclvout[ctrl=0] t34:0\n"
        "mul r1, t5:0, t1:0\nadd r2, r1, t5:1\nmov t34:0, r2\nend\n";
    // Kinds 1 and 2 are the first generation (256 instructions), kind 3 the second (1024).
    const struct {
        int32_t kind;
        uint32_t limit;
    } rows[] = {{1, 256}, {2, 256}, {3, 1024}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        SplitCompile c;
        // The client's input table: where input registers 0 and 1 are fetched from (kind, number).
        ScSplitIoEntry* table = scStageWords<ScSplitStage>(&c.record)->inputs;
        table[0].word = IoWord(3, 7, 0, 0);
        table[1].word = IoWord(4, 9, 1, 0);
        ASSERT_EQ(c.Compile(row.kind, text), SC_OK);
        // The block holds the whole program memory the unit loads, then the flow table.
        EXPECT_EQ(c.record.codeSize, row.limit * 16 + kFlowTableBytes);
        ASSERT_NE(c.record.codeBlock, static_cast<void*>(&c.record));
        // MUL_V (2) of c0 and v0 into r0; ADD_V (3) of v1 and r0 into slot 0 (destination type 2);
        // word 3 repeats word 2 for two-source operations.
        EXPECT_EQ(c.Program(),
                  "op=2 mask=xyzw | A c0.xyzw | B v0.xyzw | C v0.xyzw\n"
                  "op=3 dtype=2 mask=xyzw | A v1.xyzw | B r0.xyzw | C r0.xyzw\n");
        // Words 3-9 of the output block: no relative operand, 2 instructions, r0 the largest R
        // written (+1), no Rt, slot 0 last written by instruction 1, an input last read by
        // instruction 1, c0 the largest constant read (+1).
        const uint32_t words[7] = {0, 2, 1, 0, 1, 1, 1};
        for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(c.Stage().programWords[k], words[k]) << "word " << k + 3;
        EXPECT_EQ(c.FlowTable()[0], 0u);
        // The inputs in declaration order, each reading its own input register, with the kind
        // and number of the client's entry for that register; the position in slot 0, every
        // channel in place.
        ASSERT_EQ(c.Stage().inputCount, 2u);
        for (uint32_t i = 0; i < 2; ++i) {
            const ScSplitIoEntry& e = c.Stage().inputs[i];
            EXPECT_EQ(e.word, i == 0 ? IoWord(3, 7, 0, 15) : IoWord(4, 9, 1, 15));
            for (uint32_t ch = 0; ch < 4; ++ch) {
                EXPECT_EQ(e.semantic[ch], i);
                EXPECT_EQ(e.selects[ch], ch);
            }
        }
        EXPECT_EQ(c.Stage().inputs[2].word, 0u);
        ASSERT_EQ(c.Stage().outputCount, 1u);
        EXPECT_EQ(c.Stage().outputs[0].word, IoWord(0, 0, 0, 15));
        for (uint32_t ch = 0; ch < 4; ++ch) EXPECT_EQ(c.Stage().outputs[0].selects[ch], ch);
    }
}

TEST(SplitUnitCompile, TheUnitsReadPortsAndMissingAbsoluteValueGetCopies) {
    // One constant and one input register per instruction, and no ABS modifier: the preparation
    // before scheduling reads the others through temporaries.
    const struct {
        const char* what;
        const char* body;
        const char* program;
        uint32_t words[7];
    } rows[] = {
        // v0 + v1: v1 is copied (MAX_V of itself) first. c1 * c2 + (c0 * (v0 + v1)): c2 likewise.
        // Words: 5 instructions, r2 the largest R, slot 0 written by 4, v0 read by 2, c2 read.
        {"two inputs, two constants",
         "add r1, t5:0, t5:1\nmul r2, r1, t1:0\nmad r3, t1:1, t1:2, r2\nmov t34:0, r3\n",
         "op=7 mask=xyzw | A v1.xyzw | B v1.xyzw | C v1.xyzw\n"
         "op=7 dreg=1 mask=xyzw | A c2.xyzw | B c2.xyzw | C c2.xyzw\n"
         "op=3 dreg=2 mask=xyzw | A v0.xyzw | B r0.xyzw | C r0.xyzw\n"
         "op=2 mask=xyzw | A c0.xyzw | B r2.xyzw | C r2.xyzw\n"
         "op=4 dtype=2 mask=xyzw | A c1.xyzw | B r1.xyzw | C r0.xyzw\n",
         {0, 5, 3, 0, 4, 2, 3}},
        // |v0| + c0: |v0| is MAX_V(v0, -v0) in r0.
        {"absolute value", "add r1, t5:0[abs], t1:0\nmov t34:0, r1\n",
         "op=7 mask=xyzw | A v0.xyzw | B v0.-x-y-z-w | C v0.-x-y-z-w\n"
         "op=3 dtype=2 mask=xyzw | A c0.xyzw | B r0.xyzw | C r0.xyzw\n",
         {0, 2, 1, 0, 1, 0, 1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SplitCompile c;
        ASSERT_EQ(c.Compile(1, std::string("shader vertex\ndclv t5:0\ndclv t5:1\ndclvout[ctrl=0] t34:0\n") + row.body +
                                   "end\n"),
                  SC_OK);
        EXPECT_EQ(c.Program(), row.program);
        for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(c.Stage().programWords[k], row.words[k]) << "word " << k + 3;
    }
}

TEST(SplitUnitCompile, AStaticIfTakesAFlowRecordAndItsJoinReadsTheInputThroughATemporary) {
    // pos = v0; if b0: pos = v0 + v0. The join's incoming v0 is copied into a temporary (the
    // copies that end SSA form move temporaries only), which export placement lets write slot 0.
    const std::string text =
        "shader vertex\ndclv t5:0\ndclvout[ctrl=0] t34:0\nmov r1, t5:0\nifnz t0:0\nadd r1, r1, t5:0\nendif\n"
        "mov t34:0, r1\nend\n";
    for (int32_t kind : {1, 3}) {
        SCOPED_TRACE(kind);
        SplitCompile c;
        ASSERT_EQ(c.Compile(kind, text), SC_OK);
        // The if's start after one instruction is preceded by two fillers; the add is written over
        // the second; the region's end adds one filler.
        EXPECT_EQ(c.Program(),
                  "op=7 dtype=2 mask=xyzw | A v0.xyzw | B v0.xyzw | C v0.xyzw\n"
                  "op=0 | A r0.xxxx | B r0.xxxx | C r0.xxxx\n"
                  "op=3 dtype=2 mask=xyzw | A v0.xyzw | B v0.xyzw | C v0.xyzw\n"
                  "op=0 | A r0.xxxx | B r0.xxxx | C r0.xxxx\n");
        // One if record: invert 0, kind 53, condition b0, start 1 (index 3 - 2), no else (the
        // start), end 3.
        const uint32_t* flow = c.FlowTable();
        ASSERT_EQ(flow[0], 1u);
        const uint32_t record[7] = {0, 0, 53, 0, 1, 1, 3};
        for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(flow[1 + k], record[k]) << "record word " << k;
        // 4 instructions, no R written, slot 0 last written within the if (moved to its end, 3).
        EXPECT_EQ(c.Stage().programWords[1], 4u);
        EXPECT_EQ(c.Stage().programWords[2], 0u);
        EXPECT_EQ(c.Stage().programWords[4], 3u);
    }
}

TEST(SplitUnitCompile, AClampIsOneSaturatedMoveOnlyWhereTheUnitSaturates) {
    // min(max(v0, 0), 1): the first generation has no saturate and keeps MAX_V (7) and MIN_V (8),
    // reading 0.0 and 1.0 as inline literals (the swizzle digits 0 and 1) in place of c0 and c1;
    // the second writes slot 0 with one saturated move (MAX_V of v0 with itself).
    const std::string text =
        "shader vertex\ndclv t5:0\ndclvout[ctrl=0] t34:0\ndef c0, 0.0, 0.0, 0.0, 0.0\ndef c1, 1.0, 1.0, 1.0, 1.0\n"
        "max r1, t5:0, c0\nmin r2, r1, c1\nmov t34:0, r2\nend\n";
    const struct {
        int32_t kind;
        const char* program;
    } rows[] = {
        {1,
         "op=7 mask=xyzw | A v0.xyzw | B v0.0000 | C v0.0000\n"
         "op=8 dtype=2 mask=xyzw | A r0.xyzw | B r0.1111 | C r0.1111\n"},
        {3, "op=7 dtype=2 mask=xyzw sat=1 | A v0.xyzw | B v0.xyzw | C v0.xyzw\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        SplitCompile c;
        ASSERT_EQ(c.Compile(row.kind, text), SC_OK);
        EXPECT_EQ(c.Program(), row.program);
    }
}

TEST(SplitUnitCompile, ADynamicIfTheFirstGenerationCannotRunEndsWithError14) {
    // if v0.x > c0.x: the compare's zero test would turn the region into CNDE_INT selects, which
    // the unit has no encoding for (the position was lost, reported as success); the region stays,
    // and the first generation, which runs static flow only, refuses it.
    const std::string text =
        "shader vertex\ndclv t5:0\ndclvout[ctrl=0] t34:0\nmov r1, t5:0\nifc[ctrl=2] t5:0.x, t1:0.x\n"
        "add r1, r1, t1:0\nendif\nmov t34:0, r1\nend\n";
    SplitCompile c;
    EXPECT_EQ(c.Compile(1, text), 13);
    EXPECT_EQ(c.errorCode, 14);
}


TEST(SplitUnitCompile, AParameterOutputIsWrittenIntoItsSlot) {
    // out1 = v1 * c0 beside the position v0, declared either way. Slots 0 and 1 are the position
    // and point size, so the first parameter takes slot 2: the multiply (MUL_V, 2) writes it itself
    // (destination type 2, register 2); the position is MAX_V (7) of v0 with itself into slot 0.
    const char* decls[] = {"dclvout[ctrl=0] t34:0\ndclvout[ctrl=5] t34:1\n",
                           "dcl_output[ctrl=0] t34:0\ndcl_output[ctrl=5] t34:1\n"};
    for (const char* decl : decls) {
        SCOPED_TRACE(decl);
        SplitCompile c;
        ASSERT_EQ(c.Compile(1, std::string("shader vertex\ndclv t5:0\ndclv t5:1\n") + decl +
                                   "mov t34:0, t5:0\nmul r1, t5:1, t1:0\nmov t34:1, r1\nend\n"),
                  SC_OK);
        EXPECT_EQ(c.Program(),
                  "op=7 dtype=2 mask=xyzw | A v0.xyzw | B v0.xyzw | C v0.xyzw\n"
                  "op=2 dtype=2 dreg=2 mask=xyzw | A c0.xyzw | B v1.xyzw | C v1.xyzw\n");
        // The position in slot 0; the parameter with its usage 5 in slot 2, every channel in place.
        ASSERT_EQ(c.Stage().outputCount, 2u);
        EXPECT_EQ(c.Stage().outputs[0].word, IoWord(0, 0, 0, 15));
        EXPECT_EQ(c.Stage().outputs[1].word, IoWord(5, 2, 2, 15));
        for (uint32_t ch = 0; ch < 4; ++ch) EXPECT_EQ(c.Stage().outputs[1].selects[ch], ch);
    }
}


TEST(SplitUnitCompile, ADynamicIfRunsByPredicationOnTheSecondGeneration) {
    // pos = v0; if the relation of v0.x and c0.x holds: pos = v0 + c0. The unit's compare writes
    // r0.w; the second generation sets the predicate from it (PRED_SETE 21 where it is 0.0,
    // PRED_SETNE 24 where it is not) and runs the add under it. Codes 2 to 5 test the relation's
    // own set for non-zero, so a NaN in v0.x or c0.x (every ordered relation false, the set 0.0)
    // leaves the add out; not equal (0) and equal (1) test SETE_V and SETNE_V for zero, which a
    // NaN makes true and false. Opcodes from the unit's table: SETE_V 27, SETNE_V 28, SETGE_V 9;
    // SETGT_V has none and is opcode 10 with A and B exchanged. C repeats the set's own second
    // source; the channels the set does not write read 0.0. The predicate register is the first
    // temporary free after allocation (r1).
    const struct {
        int32_t code;
        const char* set;
        uint32_t predicate;
    } rows[] = {
        // The equality sets are commutative: the constant goes first.
        {0, "op=27 mask=w | A c0.000x | B v0.000x | C v0.000x", 21},
        {1, "op=28 mask=w | A c0.000x | B v0.000x | C v0.000x", 21},
        {2, "op=9 mask=w | A v0.000x | B c0.000x | C c0.000x", 24},   // SETGE_V(v0, c0)
        {3, "op=10 mask=w | A c0.000x | B v0.000x | C c0.000x", 24},  // SETGT_V(v0, c0)
        {4, "op=9 mask=w | A c0.000x | B v0.000x | C v0.000x", 24},   // SETGE_V(c0, v0)
        {5, "op=10 mask=w | A v0.000x | B c0.000x | C v0.000x", 24},  // SETGT_V(c0, v0)
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        const std::string text = "shader vertex\ndclv t5:0\ndclvout[ctrl=0] t34:0\nmov r1, t5:0\nifc[ctrl=" +
                                 std::to_string(r.code) + "] t5:0.x, t1:0.x\nadd r1, r1, t1:0\nendif\nmov t34:0, r1\nend\n";
        SplitCompile c;
        ASSERT_EQ(c.Compile(3, text), SC_OK) << c.errorCode;
        EXPECT_EQ(c.Program(), std::string(r.set) + "\n" +
                                   "op=7 dtype=2 mask=xyzw | A v0.xyzw | B v0.xyzw | C v0.xyzw\n"
                                   "op=" + std::to_string(r.predicate) +
                                   " math=1 dreg=1 mask=w | A r0.wwww | B r0.wwww | C r0.wwww\n"
                                   "op=3 dtype=2 mask=xyzw pred=3 | A c0.xyzw | B v0.xyzw | C v0.xyzw\n");
        // Predication takes no flow record.
        EXPECT_EQ(c.FlowTable()[0], 0u);
    }
}


TEST(SplitUnitCompile, AMathUnitOperationSharesAVectorInstruction) {
    // rcp of v0.x and the one-channel square r2.y * r2.y go to the math unit writing Rt, so each
    // shares an instruction with an independent vector operation (the paired word S): RCP (6) of
    // input v0.x beside MUL_V c0 * v0; MUL (10) of r0.y and r0.y beside ADD_V t0.x + r0. The
    // scheduler places the scalar results in the extra file as they issue: the MUL's t0 still has
    // its last reader in that instruction, so the MUL takes t1 (dreg=1 in S) and the last ADD
    // reads t1.x. The product r2.y * r2.z stays a MUL_V (2) of its own: for 0.0 times infinity it
    // gives 0.0, where the math unit's IEEE MUL gives NaN.
    const struct {
        const char* factors;
        const char* program;
        uint32_t instructions, registers;
    } rows[] = {
        {"r2.y, r2.y",
         "op=2 mask=xyzw paired=1 | A c0.xyzw | B v0.xyzw | S type=1 op=6\n"
         "op=3 dreg=1 mask=xyzw paired=1 | A t0.xxxx | B r0.xyzw | S sel0=1 sel1=1 dreg=1 op=10\n"
         "op=3 dtype=2 mask=xyzw | A t1.xxxx | B r1.xyzw | C r1.xyzw\n",
         3, 2},
        // r3 in r1, r4 in r2; the channels the product does not write read 0.0, and C repeats B.
        {"r2.y, r2.z",
         "op=2 mask=xyzw paired=1 | A c0.xyzw | B v0.xyzw | S type=1 op=6\n"
         "op=2 dreg=1 mask=x | A r0.y000 | B r0.z000 | C r0.z000\n"
         "op=3 dreg=2 mask=xyzw | A t0.xxxx | B r0.xyzw | C r0.xyzw\n"
         "op=3 dtype=2 mask=xyzw | A r1.xxxx | B r2.xyzw | C r2.xyzw\n",
         4, 3},
    };
    for (const auto& r : rows) {
        const std::string text = std::string("shader vertex\ndclv t5:0\ndclvout[ctrl=0] t34:0\nrcp r1, t5:0.x\n") +
                                 "mul r2, t5:0, t1:0\nmul r3.x, " + r.factors +
                                 "\nadd r4, r2, r1.x\nadd r5, r4, r3.x\nmov t34:0, r5\nend\n";
        for (int32_t kind : {1, 3}) {
            SCOPED_TRACE(std::string(r.factors) + ", kind " + std::to_string(kind));
            SplitCompile c;
            ASSERT_EQ(c.Compile(kind, text), SC_OK) << c.errorCode;
            EXPECT_EQ(c.Program(), r.program);
            // Words 4-6: the instructions, the largest R written + 1; the paired form counts only
            // its sources, so no Rt is counted.
            EXPECT_EQ(c.Stage().programWords[1], r.instructions);
            EXPECT_EQ(c.Stage().programWords[2], r.registers);
            EXPECT_EQ(c.Stage().programWords[3], 0u);
        }
    }
}


TEST(SplitUnitCompile, UnderOption74OnlyTheInputsTheClientTableKeepsAreAssigned) {
    // Client flag 12 turns on option 74: input i is assigned only when entry i of the client's
    // table names i as its second number. Entry 0 does; entry 1 names 5, so input 1 gets no
    // record.
    const std::string text =
        "shader vertex\ndclv t5:0\ndclv t5:1\ndclvout[ctrl=0] t34:0\nadd r1, t5:0, t5:1\nmov t34:0, r1\nend\n";
    SplitCompile c;
    c.flags = {12};
    ScSplitIoEntry* table = scStageWords<ScSplitStage>(&c.record)->inputs;
    table[0].word = IoWord(3, 7, 0, 0);
    table[1].word = IoWord(4, 9, 5, 0);
    ASSERT_EQ(c.Compile(1, text), SC_OK) << c.errorCode;
    ASSERT_EQ(c.Stage().inputCount, 1u);
    EXPECT_EQ(c.Stage().inputs[0].word, IoWord(3, 7, 0, 15));
    EXPECT_EQ(c.Stage().inputs[1].word, 0u);
}


TEST(SplitUnitCompile, PairedAddsAndTheThreeTemporaryForm) {
    const struct {
        const char* what;
        const char* body;
        const char* program;
    } rows[] = {
        // Two adds of the same definitions on x and y become one ADD_V writing xy; MAX_V moves
        // z and w of v0 into slot 0.
        {"paired adds", "mov r1, t5:0\nadd r1.x, t5:0.x, t1:0.x\nadd r1.y, t5:0.y, t1:0.y\nmov t34:0, r1\n",
         "op=7 dtype=2 mask=zw | A v0.00zw | B v0.00zw | C v0.00zw\n"
         "op=3 dtype=2 mask=xy | A c0.xy00 | B v0.xy00 | C v0.xy00\n"},
        // MULADD_V of r0, r1 and r2, three different temporaries: opcode 4 becomes 0 with bit 7.
        {"three temporaries",
         "add r1, t5:0, t1:0\nmul r2, t5:1, t1:1\nadd r3, t5:1, t1:2\nmad r4, r1, r2, r3\nmov t34:0, r4\n",
         "op=3 mask=xyzw | A c0.xyzw | B v0.xyzw | C v0.xyzw\n"
         "op=2 dreg=1 mask=xyzw | A c1.xyzw | B v1.xyzw | C v1.xyzw\n"
         "op=3 dreg=2 mask=xyzw | A c2.xyzw | B v1.xyzw | C v1.xyzw\n"
         "op=0 three=1 dtype=2 mask=xyzw | A r0.xyzw | B r1.xyzw | C r2.xyzw\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SplitCompile c;
        ASSERT_EQ(c.Compile(1, std::string("shader vertex\ndclv t5:0\ndclv t5:1\ndclvout[ctrl=0] t34:0\n") + row.body +
                                   "end\n"),
                  SC_OK);
        EXPECT_EQ(c.Program(), row.program);
    }
}

TEST(SplitUnitCompile, SixteenFlowRecordsFitAndASeventeenthEndsWithError4) {
    for (int32_t ifs : {16, 17}) {
        SCOPED_TRACE(ifs);
        std::string text = "shader vertex\ndclv t5:0\ndclvout[ctrl=0] t34:0\nmov r1, t5:0\n";
        for (int32_t k = 0; k < ifs; ++k) text += "ifnz t0:0\nadd r1, r1, t1:0\nendif\n";
        text += "mov t34:0, r1\nend\n";
        for (int32_t kind : {1, 3}) {
            SplitCompile c;
            if (ifs == 16) {
                ASSERT_EQ(c.Compile(kind, text), SC_OK) << c.errorCode;
                EXPECT_EQ(c.FlowTable()[0], 16u);
            } else {
                EXPECT_EQ(c.Compile(kind, text), 5);
                EXPECT_EQ(c.errorCode, 4);
            }
        }
    }
}

TEST(SplitUnitCompile, ALoopWithABreakRunsByPredicationOnTheSecondGeneration) {
    // r1 = v0; loop: r1 += c0; break when r1.x >= c1.x. The second generation sets the predicate
    // (PRED_SETE 21 of 0.0) before the loop start, runs the body under it, nests the break's if
    // on SETGE_V (9) of r1.x and c1.x (PRED_SETNE_PUSH_V 18 of its r1.w: a NaN in r1.x does not
    // break), clears the predicate of the breaking lanes
    // (PRED_SET_CLR 25) and pops (PRED_SET_POP 27); the first generation refuses the BREAK. The
    // predicate register is the one the assembler takes after allocation, r2 (r0 and r1 hold
    // values), not the allocator's node number for it.
    const std::string text =
        "shader vertex\ndclv t5:0\ndclvout[ctrl=0] t34:0\nmov r1, t5:0\nloop t0:0\nadd r1, r1, t1:0\n"
        "breakc[ctrl=2] r1.x, t1:1.x\nendloop\nmov t34:0, r1\nend\n";
    SplitCompile first;
    EXPECT_EQ(first.Compile(1, text), 13);
    EXPECT_EQ(first.errorCode, 14);
    SplitCompile c;
    ASSERT_EQ(c.Compile(3, text), SC_OK) << c.errorCode;
    EXPECT_EQ(c.Program(),
              "op=7 mask=xyzw | A v0.xyzw | B v0.xyzw | C v0.xyzw\n"
              "op=21 math=1 dreg=2 mask=w | A r0.0000 | B r0.0000 | C r0.0000\n"
              "op=3 mask=xyzw pred=3 | A c0.xyzw | B r0.xyzw | C r0.xyzw\n"
              "op=9 dreg=1 mask=w pred=3 | A r0.000x | B c1.000x | C c1.000x\n"
              "op=18 dreg=2 mask=w | A r2.wwww | B r1.wwww | C r1.wwww\n"
              "op=25 math=1 dreg=2 mask=w pred=3 | A r0.xxxx | B r0.xxxx | C r0.xxxx\n"
              "op=27 math=1 dreg=2 mask=w | A r2.wwww | B r2.wwww | C r2.wwww\n"
              "op=7 dtype=2 mask=xyzw | A r0.xyzw | B r0.xyzw | C r0.xyzw\n");
    // The loop keeps its flow record.
    EXPECT_EQ(c.FlowTable()[0], 1u);
}


TEST(SplitUnitCompile, APartialWriteAndItsPreviousValueStayInOneTemporary) {
    // r1 = v0 + c0, then one channel of r1 rewritten: the one-channel move and the math-unit RCP
    // write into r1's own temporary (r0.x) and are not moved to Rt, where they would leave the
    // value's other channels behind.
    const struct {
        const char* what;
        const char* body;
        const char* program;
    } rows[] = {
        // r1.x = r1.y: MAX_V into r0.x; the add then reads r1.y through x as well (both hold it).
        {"move", "mov r1.x, r1.y\n",
         "op=3 mask=yzw | A c0.0yzw | B v0.0yzw | C v0.0yzw\n"
         "op=7 mask=x | A r0.y000 | B r0.y000 | C r0.y000\n"
         "op=3 dtype=2 mask=xyzw | A c1.xyzw | B r0.xxzw | C r0.xxzw\n"},
        // r1.x = 1 / r1.y: RCP (6) on the math unit, into r0.x.
        {"math unit", "rcp r1.x, r1.y\n",
         "op=3 mask=yzw | A c0.0yzw | B v0.0yzw | C v0.0yzw\n"
         "op=6 math=1 mask=x | A r0.yyyy | B r0.yyyy | C r0.yyyy\n"
         "op=3 dtype=2 mask=xyzw | A c1.xyzw | B r0.xyzw | C r0.xyzw\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SplitCompile c;
        ASSERT_EQ(c.Compile(1, std::string("shader vertex\ndclv t5:0\ndclvout[ctrl=0] t34:0\nadd r1, t5:0, t1:0\n") +
                                   row.body + "add r2, r1, t1:1\nmov t34:0, r2\nend\n"),
                  SC_OK)
            << c.errorCode;
        EXPECT_EQ(c.Program(), row.program);
    }
}

TEST(SplitUnitCompile, LoopsNestFourDeepAndAFifthEndsWithError6) {
    // The vertex units' loop nesting limit is 4: four nested loops take four flow records, a
    // fifth level is refused by the assembly driver.
    for (int32_t depth : {4, 5}) {
        SCOPED_TRACE(depth);
        std::string text = "shader vertex\ndclv t5:0\ndclvout[ctrl=0] t34:0\nmov r1, t5:0\n";
        for (int32_t k = 0; k < depth; ++k) text += "loop t0:" + std::to_string(k) + "\n";
        text += "add r1, r1, t1:0\n";
        for (int32_t k = 0; k < depth; ++k) text += "endloop\n";
        text += "mov t34:0, r1\nend\n";
        for (int32_t kind : {1, 3}) {
            SplitCompile c;
            if (depth == 4) {
                ASSERT_EQ(c.Compile(kind, text), SC_OK) << c.errorCode;
                EXPECT_EQ(c.FlowTable()[0], 4u);
            } else {
                EXPECT_EQ(c.Compile(kind, text), 7);
                EXPECT_EQ(c.errorCode, 6);
            }
        }
    }
}

TEST(SplitUnitCompile, AConstantReadThroughTheAddressRegister) {
    // r1 = c[2 + a0.z] with a0 = floor(v0). Only a0's z is read, so the address load writes a0.x
    // from v0.z and the read takes component x. The read's source words (hand-worked): type 2
    // (constant), bit 4 (relative to the address register), register 2 (the first constant the read
    // is relative to) in bits 5-12, selects x y z w (0, 1, 2, 3 from bit 13), component 0 in bits
    // 29-30: 2 | 0x10 | 2 << 5 | (0 | 1 << 3 | 2 << 6 | 3 << 9) << 13 = 0x00D10052. The program
    // words record the relative read (word 3) and the whole constant file read (word 9: 255 + 1).
    const std::string text =
        "shader vertex\ndclv t5:0\ndclvout[ctrl=0] t34:0\nmova t3:0, t5:0\nmov r1, t1:2[addr=0x40000]\n"
        "add r2, r1, t1:7\nmov t34:0, r2\nend\n";
    for (int32_t kind : {1, 3}) {
        SCOPED_TRACE(kind);
        SplitCompile c;
        ASSERT_EQ(c.Compile(kind, text), SC_OK) << c.errorCode;
        EXPECT_EQ(c.Program(),
                  "op=13 dtype=1 mask=x | A v0.zzzz | B v0.zzzz | C v0.zzzz\n"
                  "op=7 mask=xyzw | A c2[a.x].xyzw | B c2[a.x].xyzw | C c2[a.x].xyzw\n"
                  "op=3 dtype=2 mask=xyzw | A c7.xyzw | B r0.xyzw | C r0.xyzw\n");
        for (int32_t w = 1; w <= 3; ++w) EXPECT_EQ(c.Code()[4 + w], 0x00D10052u) << w;
        EXPECT_EQ(c.Stage().programWords[0], 1u);
        EXPECT_EQ(c.Stage().programWords[6], 256u);
    }
    // Relative to the loop counter the register field would need the counter's value outside a
    // loop: error 14. (Export placement used to let the loop index write the output itself, and
    // the program came out empty, reported as success.)
    SplitCompile loop;
    EXPECT_EQ(loop.Compile(1, "shader vertex\ndclvout[ctrl=0] t34:0\nmov r1, t1:2[addr=0x10000]\nmov t34:0, r1\nend\n"), 13);
    EXPECT_EQ(loop.errorCode, 14) << loop.Program();
}

}  // namespace
namespace {

// Inside a loop a read relative to the loop counter names the first register it is relative to,
// with bit 31 set and the address component (bits 29-30) clear. c[2 + aL]: type 2, register 2 in
// bits 5-12, selects x y z w (0 | 1 << 3 | 2 << 6 | 3 << 9 from bit 13): 0x80000000 | 0x00D10000 |
// 2 << 5 | 2 = 0x80D10042; the program words record the relative read (word 3) and the whole
// constant file (word 9: 255 + 1). v[1 + aL]: type 1, register 1: 0x80D10021. The loop's start
// takes instruction 1 (a filler), the add is instruction 2.
TEST(SplitUnitCompile, ReadsRelativeToTheLoopCounterInsideALoop) {
    const struct {
        const char* read;
        const char* line;
        uint32_t word;
        uint32_t largestConst;
    } rows[] = {
        {"t1:2[addr=0x10000]", "op=3 mask=xyzw | A r0.xyzw | B c2[aL].xyzw | C c2[aL].xyzw\n", 0x80D10042u, 256},
        {"t5:1[addr=0x10000]", "op=3 mask=xyzw | A r0.xyzw | B v1[aL].xyzw | C v1[aL].xyzw\n", 0x80D10021u, 0},
    };
    for (const auto& row : rows) {
        for (int32_t kind : {1, 3}) {
            SCOPED_TRACE(std::string(row.read) + ", kind " + std::to_string(kind));
            SplitCompile c;
            ASSERT_EQ(c.Compile(kind, std::string("shader vertex\ndclv t5:0\ndclv t5:1\ndclvout[ctrl=0] t34:0\nmov r1, t5:0\n"
                                                  "loop t0:0\nadd r1, r1, ") +
                                          row.read + "\nendloop\nmov t34:0, r1\nend\n"),
                      SC_OK)
                << c.errorCode;
            EXPECT_EQ(c.Program(), std::string("op=7 mask=xyzw | A v0.xyzw | B v0.xyzw | C v0.xyzw\n"
                                               "op=0 | A r0.xxxx | B r0.xxxx | C r0.xxxx\n") +
                                       row.line + "op=7 dtype=2 mask=xyzw | A r0.xyzw | B r0.xyzw | C r0.xyzw\n");
            for (int32_t w = 2; w <= 3; ++w) EXPECT_EQ(c.Code()[8 + w], row.word) << w;
            EXPECT_EQ(c.Stage().programWords[0], 1u);
            EXPECT_EQ(c.Stage().programWords[6], row.largestConst);
            EXPECT_EQ(c.FlowTable()[0], 1u);
        }
    }
}

}  // namespace
