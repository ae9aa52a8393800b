// Program loads through the graphics-service program bindings of a context on the simulated device.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "gsl/gsl_fixture.h"
#include "gsl/program_object.h"
#include "rt/il_compile.h"
#include "rt/image_info.h"
#include "support/il_asm.h"

namespace {

// Builds images holding one encoding, loads them into a fragment program binding and checks the
// input count the program ends up with; a separate table test maps program kinds to stages. The
// image bytes are copied out of the writer's block before it is freed, so they outlive the
// encoding list. The load tests use a context and binding made in SetUp, and the binding is
// destroyed while that context still exists. The IL load replaces the compile entry of the global
// compiler client, which TearDown sets back.
std::vector<uint8_t> OneEncoding(uint32_t machine, uint32_t kind, const std::vector<uint32_t>& inputs,
                                 const std::vector<uint8_t>& text) {
    ImageEncodingList* list = rtImageNewList();
    ImageEncoding e;
    memset(&e, 0, sizeof e);
    // The encoding carries plain pointers into the caller's vectors, which stay alive until the
    // image is written.
    e.inputs = ImageWords{static_cast<uint32_t>(inputs.size()), inputs.data()};
    e.text = text.data();
    e.textSize = static_cast<uint32_t>(text.size());
    EXPECT_EQ(rtImageAddEncoding(list, machine, kind, e), 1);
    uint32_t size = 0;
    void* block = nullptr;
    EXPECT_EQ(rtImageWrite(&size, &block, list), 1);
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    free(block);
    rtImageDestroy(list);
    return bytes;
}

// Stands in for the compiler's code: 64 bytes of machine code.
int32_t CompileWithCode(CompilerHandle*, CompileRequest*, ShaderRecord* record) {
    record->codeBlock = calloc(1, 64);
    record->codeSize = 64;
    return 0;
}

class ProgramLoadGsl : public GslTest {
protected:
    void SetUp() override {
        GslTest::SetUp();
        ASSERT_TRUE(OpenAdaptor());
        adaptor->record.info.chipType = 19;  // image machine 4
        ctx = NewContext();
        ASSERT_NE(ctx, nullptr);
        binding = gsProgramBinding::Create(GS_PROGRAM_FRAGMENT, ctx);
        ASSERT_NE(binding, nullptr);
    }
    void TearDown() override {
        gsProgramBinding::Destroy(binding, ctx);
        rtScClient = kScRealClient;
        GslTest::TearDown();
    }
    // The machine asked for stays MACHINE_IXAR_2A even when the image holds IL, so that image has
    // to be compiled first.
    bool Load(const std::vector<uint8_t>& img) {
        return rtLoadProgram(&kRtGslProgramLoader, ctx, MACHINE_IXAR_2A, binding, img.data(),
                             static_cast<uint32_t>(img.size()), PROGRAM_PIXEL);
    }
    gsCtx* ctx = nullptr;
    gsProgramBinding* binding = nullptr;
};

TEST_F(ProgramLoadGsl, DeviceEncodingAndCompiledIL) {
    ASSERT_TRUE(Load(OneEncoding(MACHINE_IXAR_2A, PROGRAM_PIXEL, {0, 1}, std::vector<uint8_t>(64, 0xAB))));
    EXPECT_EQ(binding->program->inputCount, 2u);

    rtScClient.compile = CompileWithCode;
    const std::vector<uint32_t> il = ilAsm("shader pixel\nend\n");
    // ilAsm gives 32-bit words while an encoding's text is bytes, hence the size times 4.
    const std::vector<uint8_t> text(reinterpret_cast<const uint8_t*>(il.data()),
                                    reinterpret_cast<const uint8_t*>(il.data()) + il.size() * 4);
    // Loads into the same binding, so a count of 3 cannot be left over from the first load, which
    // gave 2.
    ASSERT_TRUE(Load(OneEncoding(MACHINE_IL_2, PROGRAM_PIXEL, {0, 1, 2}, text)));
    EXPECT_EQ(binding->program->inputCount, 3u);  // the compiled encoding carries the IL inputs
}

TEST_F(ProgramLoadGsl, RefusedProgramFailsTheLoad) {
    // Input 200 names a slot the program's usage tables have no room for.
    EXPECT_FALSE(Load(OneEncoding(MACHINE_IXAR_2A, PROGRAM_PIXEL, {0, 200}, std::vector<uint8_t>(64, 0xAB))));
}

TEST(ProgramKindStage, Table) {
    EXPECT_EQ(rtStageOfKind(PROGRAM_PIXEL), uint32_t{GS_PROGRAM_FRAGMENT});
    EXPECT_EQ(rtStageOfKind(PROGRAM_VERTEX), uint32_t{GS_PROGRAM_VERTEX});
    EXPECT_EQ(rtStageOfKind(PROGRAM_FETCH), uint32_t{GS_PROGRAM_FETCH});
    EXPECT_EQ(rtStageOfKind(PROGRAM_COMPUTE), uint32_t{GS_PROGRAM_COMPUTE});
    // 2 is none of the four kinds above and yields the invalid stage, not a default one.
    EXPECT_EQ(rtStageOfKind(2), RT_STAGE_INVALID);
}

}  // namespace
