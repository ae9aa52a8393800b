// What a compile hands out it takes back: IL compiles of the module load, counted by this
// executable's allocation hook, leave no block behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "alloc_hook.h"
#include "kmd/program_image.h"
#include "rt/il_compile.h"
#include "rt/program_image.h"
#include "support/il_asm.h"

namespace {

std::vector<uint8_t> PixelImage(const char* text) {
    const std::vector<uint32_t> il = ilAsm(text);
    static const uint32_t kOutputs[] = {0};
    ImageEncoding e{};
    e.text = reinterpret_cast<const uint8_t*>(il.data());
    e.textSize = static_cast<uint32_t>(il.size() * 4);
    e.outputs = ImageWords{1, kOutputs};
    std::vector<uint8_t> bytes;
    ImageEncodingList* list = rtImageNewList();
    uint32_t size = 0;
    void* block = nullptr;
    if (list && rtImageAddEncoding(list, MACHINE_IL_2, PROGRAM_PIXEL, e) == 1 && rtImageWrite(&size, &block, list) == 1)
        bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    rtImageDestroy(list);
    return bytes;
}

// Blocks still held after `rounds` compiles (each compiled image freed), counted after a first
// compile has made whatever lives for the process.
int64_t HeldAfterCompiles(const std::vector<uint8_t>& il, int rounds) {
    auto once = [&] {
        void* out = nullptr;
        uint32_t size = 0;
        const uint32_t r = rtCompileIL(il.data(), static_cast<uint32_t>(il.size()), &out, &size, MACHINE_IXAR_2A,
                                       PROGRAM_PIXEL);
        EXPECT_EQ(r, 0u) << rtCompileMessage;
        std::free(out);
    };
    once();
    const int64_t before = failhook::Live();
    for (int i = 0; i < rounds; ++i) once();
    return failhook::Live() - before;
}

CompilerCreateInfo gCreateInfo;
CompilerHandle* CreateAndKeepCallbacks(const CompilerCreateInfo* info, CompilerCreateOut* out, uint32_t version) {
    gCreateInfo = *info;
    return kScRealClient.createCompiler(info, out, version);
}
// As the compiler does when an attempt fails after its machine code got a block and the next
// attempt asks for the block again through the same place; and as the immediate-constant copy
// does, asking with no place at all.
int32_t CompileAfterAGivenUpAttempt(CompilerHandle* h, CompileRequest* request, ShaderRecord* record) {
    if (!gCreateInfo.allocOutputBlock(gCreateInfo.userData, 8, static_cast<void**>(record->codeBlockPlace)))
        return 2;
    if (!gCreateInfo.allocOutputBlock(gCreateInfo.userData, 8, nullptr)) return 2;
    return kScRealClient.compile(h, request, record);
}

class CompileLeaks : public ::testing::Test {
protected:
    void TearDown() override { rtScClient = kScRealClient; }
};

TEST_F(CompileLeaks, PixelProgramsLeaveNothingBehind) {
    const char* const kPrograms[] = {
        "shader pixel\nmov t34:0, r0\nend\n",
        "shader pixel\ndcl_const_buffer[data=2:0x3f800000:0x40000000]\nadd r0, r1, r2\nmov t34:0, r0\nend\n",
    };
    for (bool retried : {false, true}) {
        rtScClient = kScRealClient;
        if (retried) {
            rtScClient.createCompiler = CreateAndKeepCallbacks;
            rtScClient.compile = CompileAfterAGivenUpAttempt;
        }
        for (const char* text : kPrograms) {
            SCOPED_TRACE(testing::Message() << (retried ? "retried: " : "") << text);
            const std::vector<uint8_t> il = PixelImage(text);
            ASSERT_FALSE(il.empty());
            EXPECT_EQ(HeldAfterCompiles(il, 4), 0);
        }
    }
}

}  // namespace
