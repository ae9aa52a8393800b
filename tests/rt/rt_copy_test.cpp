// Copies between memory views of a back-end context on the simulated chip 19: which engine each pair
// of surfaces goes to, the bytes a DMA copy moves, and the state a shader copy leaves behind.
#include <cstring>

#include "backend_fixture.h"
#include "gsl/frame_buffer_object.h"
#include "gsl/render_state.h"
#include "rt/rt_copy.h"

namespace {

// Copies between pairs of surfaces and tells from the returned event which engine took each one: 0
// for DMA, 1 for the shader path. Surface contents are filled and compared through a host pointer
// found from the simulator's allocation record plus the surface's offset. DMA results are read
// after the context is flushed and the event is done, while shader copies are judged by the copy
// block's state, the vertex ring and the recorded draws.
uint8_t* Bytes(gsl::MemObject* m) {
    return static_cast<uint8_t*>(sim::FindAllocation(m->allocation->allocation->handle).cpuAddress) +
           m->surface.memory.offset;
}

class RtCopy : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        ASSERT_TRUE(bc->dmaAllowed && bc->hasDmaRing) << "chip 19 copies on its DMA engine";
    }
    // The first format of `bits` per element a 2D surface can be made with.
    gslSurfaceFormat FormatOf(uint32_t bits) {
        // A table entry with the right width may still be refused for a 2D surface, so each
        // candidate is tried with a 64 x 64 surface that is destroyed at once.
        for (gslSurfaceFormat f = 0; f < GSL_SURFACE_FORMAT_COUNT; ++f) {
            if (gslSurfaceFormatTable[f].bitsPerElement != bits) continue;
            gsl::MemObject* m = gsl::MemObject::Create(rtInitMemDesc(15, 0, 0), ctx, f, 64, 64);
            if (!m) continue;
            ctx->DestroyMemObject(m);
            return f;
        }
        ADD_FAILURE() << "no 2D format of " << bits << " bits";
        return 0;
    }
    uint32_t Copy(gsl::MemObject* s, gsl::MemObject* d) {
        // 9 is neither engine number, so a copy that left the event unwritten would fail the
        // caller's comparison.
        RtEventPair e{9, 9};
        EXPECT_TRUE(rtCopyMemory(bc, &e, s, d));
        return e.engine;
    }
};

TEST_F(RtCopy, LinearFourByteSurfacesGoToTheDmaEngineWithTheSmallerByteCount) {
    gsl::MemObject* s = Surface(64, 1);   // 256 bytes
    gsl::MemObject* d = Surface(128, 1);  // 512 bytes
    ASSERT_NE(s, nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(s->size, 256u);
    // Multiplying by 7, an odd number, gives 256 different byte values modulo 256, so shifted or
    // repeated data cannot match.
    for (uint32_t i = 0; i < 256; ++i) Bytes(s)[i] = static_cast<uint8_t>(i * 7 + 1);
    std::memset(Bytes(d), 0xEE, 512);
    RtEventPair e{};
    ASSERT_TRUE(rtCopyMemory(bc, &e, s, d));
    EXPECT_EQ(e.engine, 0u) << "the DMA engine";
    ASSERT_TRUE(rtFlushContext(bc));
    Finish();
    // The polling is bounded, so an event that never completes fails the next check instead of
    // hanging the test.
    for (uint32_t spin = 0; spin < 1000 && !rtIsEventDone(bc, &e); ++spin) {
    }
    EXPECT_EQ(rtIsEventDone(bc, &e), 1u);
    EXPECT_EQ(std::memcmp(Bytes(d), Bytes(s), 256), 0) << "the source's 256 bytes arrived";
    for (uint32_t i = 256; i < 512; ++i) ASSERT_EQ(Bytes(d)[i], 0xEE) << "byte " << i << " is beyond the smaller size";
}

TEST_F(RtCopy, OtherPairsGoToTheShaderEngine) {
    // Some pairs copy into 16-bit colour formats the simulated GPU cannot write: checked as recorded.
    sim::RunDraws(false);
    gsl::MemObject* tiledA = Surface(64, 64, 2);
    gsl::MemObject* tiledB = Surface(64, 64, 2);
    ASSERT_NE(tiledA->desc.tiling, 0u) << "a tiled layout";
    const gslSurfaceFormat f16 = FormatOf(16);
    gsl::MemObject* small16 = Surface(64, 64, 0, f16);
    gsl::MemObject* other16 = Surface(64, 64, 0, f16);
    gsl::MemObject* linearA = Surface(64, 64);
    gsl::MemObject* linearB = Surface(64, 64);
    gsl::MemObject* wide = Surface(128, 64);
    // Each pair below breaks one condition for DMA, and the plain linear pair then shows that DMA
    // is used when none is broken.
    EXPECT_EQ(Copy(tiledA, tiledB), 1u) << "two tiled surfaces";
    EXPECT_EQ(Copy(small16, other16), 1u) << "16 bits per element";
    EXPECT_EQ(Copy(wide, linearA), 1u) << "a source wider than the destination";
    EXPECT_EQ(Copy(linearA, linearB), 0u) << "the same pair of linear 32-bit surfaces otherwise uses DMA";
    EXPECT_EQ(Copy(tiledA, linearB), 0u) << "one linear side suffices";
    rtApiConfig.disableAsyncDma = 1;
    EXPECT_EQ(Copy(linearA, linearB), 1u) << "DMA copies switched off";
    // The switch is global and would affect the following copies, so it is put back at once.
    rtApiConfig.disableAsyncDma = 0;
    BackendAdapter* saved[2] = {rtBackendAdapters[0], rtBackendAdapters[1]};
    BackendAdapter stand[2] = {};
    // Two non-null entries are enough to move the copy off DMA. They point at locals, so the saved
    // pointers have to be restored before this function returns.
    rtBackendAdapters[0] = &stand[0];
    rtBackendAdapters[1] = &stand[1];
    EXPECT_EQ(Copy(linearA, linearB), 1u) << "two adapters";
    rtBackendAdapters[0] = saved[0];
    rtBackendAdapters[1] = saved[1];
    Finish();
}

TEST_F(RtCopy, AShaderCopyDrawsTheDestinationRectangleAndUnbindsAfterwards) {
    gsl::MemObject* s = Surface(32, 32, 2);
    gsl::MemObject* d = Surface(64, 16, 2);
    const size_t draws = sim::Draws().size();
    EXPECT_EQ(Copy(s, d), 1u);
    // Copies use block 1, which leaves the run bindings in block 0 alone. Its surfaces are unbound
    // after the draw, but the cached output mask stays at 1, for output 0.
    const ProgramStateBlock& copy = bc->blocks[1];
    EXPECT_EQ(copy.inputs[0], nullptr);
    EXPECT_EQ(copy.outputs[0], nullptr);
    EXPECT_EQ(copy.frameBuffer->GetAttachment(0), nullptr);
    EXPECT_EQ(copy.lastOutputMask, 1u);
    EXPECT_EQ(ctx->renderState, bc->blocks[0].renderState) << "block 0 is current again";
    // The scissor was the destination's rectangle: {0, 0, 64, 16}.
    const int32_t* sc = copy.renderState->values.scissor;
    EXPECT_EQ(sc[2], 64);
    EXPECT_EQ(sc[3], 16);
    // Texture coordinates span the whole source.
    const float* v = bc->vertexRing.slots[(bc->vertexRing.counter - 1) % kVertexRingSlots].cpu;
    const float tex[12] = {0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1};
    // Positions fill the first 16 floats, so the coordinates start at float 16: corners (0, 0),
    // (1, 0) and (0, 1), each padded with 0, 1. They are normalised, so they do not depend on the
    // 32 x 32 source size.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(v[16 + i], tex[i]) << "texture coordinate float " << i;
    Finish();
    ASSERT_EQ(sim::Draws().size(), draws + 1);
    EXPECT_EQ(sim::Draws().back().count, 3u);
}

}  // namespace
