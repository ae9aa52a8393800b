// The unified units' program information: input and output records (slots 27, 148, 149), the
// pixel finish entry (slot 18) and the stage words of the client's record (slot 48), on a
// compiler made for a unified kind and through whole compiles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/target/unit_targets.h"
#include "support/il_asm.h"
#include "sc/ir/ir_opcodes.h"
#include "support/ir_test_compiler.h"

namespace {

class UnifiedProgramInfoTest : public ::testing::Test {
protected:
    void Make(int32_t kind, uint32_t stageFlags) {
        CompilerCreateInfo info = client.Info(-1, 0);
        info.explicitTargetKind = kind;
        CompilerCreateOut out{};
        handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
        ASSERT_NE(handle, nullptr);
        compiler = handle->compiler;
        unit = static_cast<UnifiedTargetGen1*>(compiler->CurrentTarget());
        unit->ResetShaderResources(compiler);
        cfg = new (compiler->ShaderArena()) CFG(compiler);
        cfg->flags = stageFlags;
        compiler->SetCurrentCfg(cfg);
    }
    void TearDown() override {
        if (!handle) return;
        compiler->SetCurrentCfg(nullptr);
        scDestroyCompiler(handle);
        handle = nullptr;
    }
    // An output record as slot 27's callers pass it.
    static TargetIoRecord Output(int32_t kind, int32_t semantic, int32_t value, uint32_t mask) {
        TargetIoRecord r;
        std::memset(&r, 0, sizeof r);
        r.kind = kind;
        r.value = value;
        r.mask = mask;
        r.semantic[0] = static_cast<uint8_t>(semantic);
        return r;
    }

    TestCompilerClient client;
    IrTestCompiler tc;  // makes the export instructions the records point at
    CompilerHandle* handle = nullptr;
    Compiler* compiler = nullptr;
    UnifiedTargetGen1* unit = nullptr;
    CFG* cfg = nullptr;
    TestResultRecord record{};
};

std::string Selects(const uint8_t s[4]) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += std::to_string(s[i]);
    return out;
}

// Slot 27 by stage. Vertex: an export record, selects in place for the mask's channels and 8 for
// the rest (0 in every channel for kind 4), no unit state. Compute: the same, and kinds 1, 17, 18
// mark the special export and every record raises the highest export (slot 107 answers it + 1).
// Pixel: an input record (slot 148) instead, the export list untouched.
TEST_F(UnifiedProgramInfoTest, OutputRecordsByStage) {
    Make(SC_TARGET_IXAR_2AC, CFG_VERTEX);
    unit->AddIoRecord(Output(5, 3, 2, 0x5), compiler);
    unit->AddIoRecord(Output(4, 1, 0, 0x1), compiler);
    unit->AddIoRecord(Output(17, 6, 0, 0xF), compiler);
    ASSERT_EQ(unit->programWords.exportRecordCount, 3u);
    const UnifiedExportRecord& a = unit->programWords.exportRecords[0];
    EXPECT_EQ(a.semantic, 3u);
    EXPECT_EQ(a.kind, 5u);
    EXPECT_EQ(a.value, 2u);
    EXPECT_EQ(a.mask, 5u);
    EXPECT_EQ(Selects(a.selects), "0828");
    EXPECT_EQ(Selects(unit->programWords.exportRecords[1].selects), "0000");
    EXPECT_FALSE(unit->specialExportUsed);
    EXPECT_EQ(unit->ExportCount(), 0);
    EXPECT_EQ(unit->inputCount, 0u);

    cfg->flags = CFG_COMPUTE;
    unit->AddIoRecord(Output(5, 4, 0, 0xF), compiler);
    EXPECT_FALSE(unit->specialExportUsed);
    EXPECT_EQ(unit->ExportCount(), 5);
    for (int32_t kind : {1, 17, 18}) {
        unit->specialExportUsed = false;
        unit->AddIoRecord(Output(kind, 2, 0, 0xF), compiler);
        EXPECT_TRUE(unit->specialExportUsed) << kind;
    }
    EXPECT_EQ(unit->ExportCount(), 5) << "a lower semantic leaves the highest";

    cfg->flags = CFG_PIXEL;
    const uint32_t before = unit->programWords.exportRecordCount;
    TargetIoRecord in = Output(2, 9, 1, 0xA);
    in.notFlag = 1;
    in.value2 = 7;
    in.selects[0] = in.selects[1] = 5;
    in.selects[2] = in.selects[3] = 6;
    unit->AddIoRecord(in, compiler);
    EXPECT_EQ(unit->programWords.exportRecordCount, before);
    ASSERT_EQ(unit->inputCount, 1u);
    const TargetIoRecord& r = unit->inputs[0];
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(r.value2, 7);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.notFlag, 1);
    EXPECT_EQ(r.mask, 0xAu);
    EXPECT_EQ(Selects(r.semantic), std::string(4, '9'));
    EXPECT_EQ(Selects(r.selects), "8183") << "y and w written";
    EXPECT_EQ(r.pairCode, 1) << "defaults 5, 5, 6, 6";
}

// The pair code of slot 148's four default-select bytes.
TEST_F(UnifiedProgramInfoTest, PixelInputPairCodes) {
    Make(SC_TARGET_IXAR_2AC, CFG_PIXEL);
    const struct {
        uint8_t types[4];
        int32_t code;
    } rows[] = {{{5, 5, 6, 6}, 1}, {{6, 6, 6, 5}, 2}, {{6, 6, 6, 6}, 3}, {{5, 5, 5, 6}, 0}, {{6, 6, 5, 6}, 0},
                {{4, 4, 4, 4}, 0}};
    for (const auto& row : rows) {
        unit->AddPixelInputRecord(2, 0, 0, 0xF, 0, 0, 0, 0, 0, row.types);
        EXPECT_EQ(unit->inputs[unit->inputCount - 1].pairCode, row.code) << Selects(row.types);
    }
}

// The vertex stage words from the records: inputs by register (the client keys input l with the
// slot - 1), parameters by semantic with the usage index + 1 (the client's key for export e is
// ((index - 1) << 4) | usage: for usage 2 index 3, ((4 - 1) << 4) | 2 = 0x32, the key a pixel input
// of usage 2 index 3 makes, 2 | 3 << 4). A parameter split by usage is named by its first record;
// records of other exports name none.
TEST_F(UnifiedProgramInfoTest, VertexStageWordsFromTheRecords) {
    Make(SC_TARGET_IXAR_2AC, CFG_VERTEX);
    record.size = SC_RECORD_SIZE_VERTEX;
    unit->AddFetchRecord(1, 0, 0x03020100u);
    unit->AddFetchRecord(2, 3, 0x05040100u);
    UnifiedProgramWords& w = unit->programWords;
    auto add = [&w](uint32_t semantic, uint32_t kind, uint32_t value, bool parameter) {
        UnifiedExportRecord r;
        r.semantic = semantic;
        r.kind = kind;
        r.value = value;
        r.parameter = parameter;
        w.AddExportRecord(r);
    };
    auto param = [&add](uint32_t semantic, uint32_t kind, uint32_t value) { add(semantic, kind, value, true); };
    add(0, 1, 0, false);  // the second position vector's record names no parameter
    param(0, 2, 3);
    param(0, 5, 9);  // the same parameter's other channels
    param(1, 5, 0);
    w.paramExportCount = 2;
    unit->FillProgramInfo(&record, nullptr, compiler);
    const ScVertexStage* v = scStageWords<ScVertexStage>(&record);
    EXPECT_EQ(v->inputCount, 2u);
    EXPECT_EQ(v->inputSlots[0], 1u);
    EXPECT_EQ(v->inputSlots[1], 2u);
    EXPECT_EQ(v->exportCount, 2u);
    EXPECT_EQ(v->outputVectorCount, 2u);
    EXPECT_EQ(v->exports[0].usage, 2u);
    EXPECT_EQ(v->exports[0].index, 4u);
    EXPECT_EQ(v->exports[1].usage, 5u);
    EXPECT_EQ(v->exports[1].index, 1u);
    EXPECT_EQ(unit->inputs[1].semantic[0], 3u);
    EXPECT_EQ(Selects(unit->inputs[1].selects), "0145");

    // No parameters: the client still sends one vector (it reports the count - 1).
    TestResultRecord empty{};
    empty.size = SC_RECORD_SIZE_VERTEX;
    w = UnifiedProgramWords{};
    unit->FillProgramInfo(&empty, nullptr, compiler);
    EXPECT_EQ(scStageWords<ScVertexStage>(&empty)->exportCount, 0u);
    EXPECT_EQ(scStageWords<ScVertexStage>(&empty)->outputVectorCount, 1u);
}

// The pixel inputs as the input placement declares them (usage code, register, semantic = usage
// index, mode bits 0, 3, 2 one each): the client's words take the usage, the usage index and the
// three bits at 10, 11 and 12 (it keeps 0x1C00 of the word).
TEST_F(UnifiedProgramInfoTest, PixelInputsReachTheStageRecord) {
    Make(SC_TARGET_IXAR_2AC, CFG_PIXEL);
    record.size = SC_RECORD_SIZE_PIXEL;
    TargetIoRecord a = Output(2, 3, 7, 0xF);  // usage code 2, index 3, in register 7
    a.extra = 1;
    a.extra3 = 1;
    unit->AddIoRecord(a, compiler);
    TargetIoRecord b = Output(5, 0, 8, 0x3);
    b.extra2 = 1;
    unit->AddIoRecord(b, compiler);
    unit->FillProgramInfo(&record, nullptr, compiler);
    const ScPixelStage* p = scStageWords<ScPixelStage>(&record);
    ASSERT_EQ(p->inputCount, 2u);
    EXPECT_EQ(p->inputs[0].semantic[0], 2u);
    EXPECT_EQ(p->inputs[0].semantic[1], 3u);
    EXPECT_EQ(p->inputs[0].interpolation, 0x1400u) << "bits 10 and 12";
    EXPECT_EQ(p->inputs[1].semantic[0], 5u);
    EXPECT_EQ(p->inputs[1].semantic[1], 0u);
    EXPECT_EQ(p->inputs[1].interpolation, 0x800u);
}

// Slot 18 on the pixel stage. Revision B: colour targets 0 to the highest the shader exports (the
// emitter's colour-export count, which starts at -1), all four channels each (up to target 2: 0xFFF); the mode word two per target plus the depth bit
// (3 x 2 | 1 = 7); the control word bit 0 for the depth, bit 6 for a kill, bit 4 set and bit 5
// cleared; the input word the first input index + 1. Revision A takes the recorded exports.
TEST_F(UnifiedProgramInfoTest, FinishEntryWritesThePixelWords) {
    Make(SC_TARGET_IXAR_2AC, CFG_PIXEL);
    record.size = SC_RECORD_SIZE_PIXEL;
    scStageWords<ScPixelStage>(&record)->controlWord = 1u << 5;
    cfg->colorExportCount = 2;
    cfg->depthExport = tc.NewInst(OP_EXPORT_V);
    unit->programWords.knUsed = 1;
    unit->firstInputIndex = 4;
    unit->FinishPixelRecord(&record, cfg);
    const ScPixelStage* p = scStageWords<ScPixelStage>(&record);
    EXPECT_EQ(p->maskWord, 0xFFFu);
    EXPECT_EQ(p->r[4], 7u);
    EXPECT_EQ(p->controlWord, 0x51u);
    EXPECT_EQ(p->pixelWord, 5u);

    // Revision A: targets 0 and 2 recorded, no depth, no kill: mask 0xF0F, mode 3 x 2 = 6, control
    // bit 4 alone; no input (-1) gives 0.
    TearDown();
    Make(SC_TARGET_IXAR_1A, CFG_PIXEL);
    TestResultRecord second{};
    second.size = SC_RECORD_SIZE_PIXEL;
    unit->exportInstr[0] = tc.NewInst(OP_EXPORT_V);
    unit->exportInstr[2] = tc.NewInst(OP_EXPORT_V);
    cfg->colorExportCount = 5;  // not read on revision A
    unit->FinishPixelRecord(&second, cfg);
    const ScPixelStage* q = scStageWords<ScPixelStage>(&second);
    EXPECT_EQ(q->maskWord, 0xF0Fu);
    EXPECT_EQ(q->r[4], 6u);
    EXPECT_EQ(q->controlWord, 0x10u);
    EXPECT_EQ(q->pixelWord, 0u);
}

// A whole compile of `text` for `kind` into `record`, whose size the caller set; the handle stays
// for the caller to read its target and destroy it (null when it could not be made).
CompilerHandle* CompileWhole(TestCompilerClient& client, int32_t kind, const char* text, TestResultRecord* record,
                             int32_t* result) {
    CompilerCreateInfo info = client.Info(-1, 0);
    info.explicitTargetKind = kind;
    CompilerCreateOut created{};
    CompilerHandle* handle = scCreateCompiler(&info, &created, SC_INTERFACE_VERSION);
    if (!handle) return nullptr;
    uint32_t il[4];
    CompileRequest request;
    scTestRuntimeRequest(&request, il);
    const std::vector<uint32_t> program = ilAsm(text);
    request.ilProgram = program.data();
    request.ilSize = static_cast<uint32_t>(program.size() * 4);
    *result = scCompile(handle, &request, record);
    return handle;
}

// Whole compiles: each declared vertex input is recorded for the fetch shader with the register it
// arrives in, from 1 in declaration order (register 0 holds the vertex index), with its declared
// number and the fetch's selects.
TEST(UnifiedProgramInfoCompile, VertexInputsAreRecordedForTheFetchShader) {
    for (int32_t kind : {5, 8, 11}) {
        TestCompilerClient client;
        TestResultRecord record{};
        record.size = SC_RECORD_SIZE_VERTEX;
        int32_t result = -1;
        CompilerHandle* handle =
            CompileWhole(client, kind,
                         "shader vertex\ndclv t5:0\ndclv t5:3\ndclvout[ctrl=0] t34:0\ndclvout[ctrl=1] t34:1\n"
                         "mov t34:0, t5:0\nadd t34:1, t5:3, t5:0\nend\n",
                         &record, &result);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(result, 0) << kind;
        auto* unit = static_cast<UnifiedTargetGen1*>(handle->compiler->CurrentTarget());
        const ScVertexStage* v = scStageWords<ScVertexStage>(&record);
        EXPECT_EQ(v->inputCount, 2u) << kind;
        EXPECT_EQ(v->inputSlots[0], 1u) << kind;
        EXPECT_EQ(v->inputSlots[1], 2u) << kind;
        EXPECT_EQ(unit->inputCount, 2u) << kind;
        EXPECT_EQ(unit->inputs[0].kind, 6) << kind;
        EXPECT_EQ(unit->inputs[1].semantic[0], 3u) << kind;
        EXPECT_EQ(Selects(unit->inputs[1].selects), "0123") << kind;
        scDestroyCompiler(handle);
    }
}

// A whole pixel compile exporting colour 0 on revision B: its record says target 0 takes all four
// channels (mask 0xF), the mode word one target (1 x 2 = 2, no depth), the control word bit 4 alone.
TEST(UnifiedProgramInfoCompile, APixelShadersRecordNamesItsColourTarget) {
    for (int32_t kind : {8, 11}) {
        TestCompilerClient client;
        TestResultRecord record{};
        record.size = SC_RECORD_SIZE_PIXEL;
        int32_t result = -1;
        CompilerHandle* handle = CompileWhole(client, kind, "shader pixel\nmov t34:0, c0\nend\n", &record, &result);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(result, 0) << kind;
        const ScPixelStage* p = scStageWords<ScPixelStage>(&record);
        EXPECT_EQ(p->maskWord, 0xFu) << kind;
        EXPECT_EQ(p->r[4], 2u) << kind;
        EXPECT_EQ(p->controlWord, 0x10u) << kind;
        scDestroyCompiler(handle);
    }
}

}  // namespace
