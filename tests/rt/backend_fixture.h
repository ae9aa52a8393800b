// A back-end context opened on the chip-19 machine of tests/machines (target 4, image machine 4), with
// helpers to load programs written as single-encoding images and to wait for the simulated GPU. The
// graphics-service fixture checks at the end that nothing opened is left open.
#ifndef KIV_TESTS_RT_BACKEND_FIXTURE_H
#define KIV_TESTS_RT_BACKEND_FIXTURE_H

#include <cstdlib>
#include <string>
#include <vector>

#include "gsl/gsl_fixture.h"
#include "gsl/program_object.h"
#include "hwl/ixar12_fixture.h"
#include "rt/api_config.h"
#include "rt/backend_context.h"
#include "rt/backend_resources.h"
#include "rt/builtin_images.h"
#include "rt/program_image.h"
#include "support/empty_program.h"

// One encoding of `kind` for machine 4 with program-information pairs and 64 bytes of code that
// ends at once.
inline std::vector<uint8_t> MachineImage(uint32_t kind, std::vector<uint32_t> info,
                                         std::vector<uint32_t> inputs = {}, std::vector<uint32_t> outputs = {}) {
    std::vector<uint8_t> text = EmptyProgramCode(64);
    ImageEncodingList* list = rtImageNewList();
    ImageEncoding e{};
    e.inputs = ImageWords{static_cast<uint32_t>(inputs.size()), inputs.data()};
    e.outputs = ImageWords{static_cast<uint32_t>(outputs.size()), outputs.data()};
    e.programInfo = ImagePairs{static_cast<uint32_t>(info.size() / 2), info.data()};
    e.textSize = static_cast<uint32_t>(text.size());
    e.text = text.data();
    std::vector<uint8_t> bytes;
    uint32_t size = 0;
    void* block = nullptr;
    if (rtImageAddEncoding(list, 4, kind, e) == 1 && rtImageWrite(&size, &block, list) == 1)
        bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    rtImageDestroy(list);
    return bytes;
}

class BackendTest : public GslTest {
protected:
    static constexpr uint32_t kTarget = 4;

    void SetUp() override {
        GslTest::SetUp();
        ixar12ProcessReset();
        rtApiConfig = kApiConfigDefaults;
        const std::string path = std::string(KIV_SOURCE_DIR) + "/tests/machines/chip19.machine";
        std::string error;
        ASSERT_TRUE(plat::LoadMachineFile(path.c_str(), &machine, &error)) << error;
        plat::SetMachine(machine);
        adaptor = gsAdaptor::Open(nullptr, nullptr, nullptr);
        ASSERT_NE(adaptor, nullptr);
        ASSERT_EQ(adaptor->ChipType(), 19u);
        bc = new BackendContext();
        ASSERT_TRUE(rtOpenContext(adaptor, bc, kTarget, 1));
        ctx = bc->ctx;
    }
    void TearDown() override {
        sim::HoldCompletion(false);
        if (bc) {
            for (gsProgramBinding* b : programs) gsProgramBinding::Destroy(b, bc->ctx);
            for (gsl::MemObject* m : surfaces) {
                for (ProgramStateBlock& b : bc->blocks) rtDetachMemory(&b, bc->ctx, m);
                rtUnbindMemory(&bc->blocks[0], m);
                rtUnbindMemory(&bc->blocks[1], m);
                bc->ctx->DestroyMemObject(m);
            }
            rtCloseContext(bc);
            delete bc;
        }
        rtApiConfig = kApiConfigDefaults;
        GslTest::TearDown();
        ixar12ProcessReset();
    }
    // A binding of `kind` loaded into block 0 from `image`; owned by the fixture.
    gsProgramBinding* Load(uint32_t kind, const std::vector<uint8_t>& image) {
        gsProgramBinding* b = rtNewProgramBinding(kind, ctx);
        EXPECT_NE(b, nullptr);
        if (!b) return nullptr;
        programs.push_back(b);
        EXPECT_TRUE(rtLoadProgramObject(kind, &bc->blocks[0], ctx, b, image.data(),
                                        static_cast<uint32_t>(image.size())));
        return b;
    }
    // A compute program of `threads` threads per group, its function information queried.
    gsProgramBinding* ComputeProgram(uint32_t threads) {
        // NumSharedGprUser = NumSharedGprTotal = 120, NumThreadPerGroup, 7 waves per SIMD.
        gsProgramBinding* b =
            Load(PROGRAM_COMPUTE, MachineImage(PROGRAM_COMPUTE, {0x80000003, 120, 0x80000004, 120, 0x80000006,
                                                                 threads, 0x8000000A, 7}));
        if (b) rtGetFuncInfo(nullptr, b, bc);
        return b;
    }
    // The library's own copy program (one input, one output) serves as a run's pixel program.
    gsProgramBinding* PixelProgram() {
        const auto* image = static_cast<const uint8_t*>(rtBuiltinImage(kTarget, 6));
        gsProgramBinding* b = Load(PROGRAM_PIXEL, std::vector<uint8_t>(image, image + rtBuiltinImageValue(kTarget, 6)));
        BindAnInput();
        return b;
    }
    // A zeroed remote surface of width x height 32-bit floats (height 1: a 1D buffer) made on the
    // context; destroyed at the end.
    gsl::MemObject* Surface(uint32_t width, uint32_t height, uint32_t tiling = 0, gslSurfaceFormat format = 7) {
        const gsl::gsMemDesc d = rtInitMemDesc(height > 1 ? 15 : 16, 0, tiling);
        gsl::MemObject* m = gsl::MemObject::Create(d, ctx, format, width, height);
        EXPECT_NE(m, nullptr);
        if (m) surfaces.push_back(m);
        return m;
    }
    // Binds a surface as input 0 of block 0, which also makes the block's samplers.
    void BindAnInput() { rtBindInput(0, &bc->blocks[0], ctx, Surface(64, 64)); }
    // Submits and waits; fails the test on an engine error.
    void Finish() {
        ctx->FlushAndWait();
        for (const sim::CommandError& e : sim::TakeCommandErrors()) ADD_FAILURE() << "engine error: " << e.message;
    }

    BackendContext* bc = nullptr;
    gsCtx* ctx = nullptr;
    std::vector<gsProgramBinding*> programs;
    std::vector<gsl::MemObject*> surfaces;
};

#endif
