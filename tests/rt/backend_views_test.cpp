// Context views of resource memory and the adapter's staged maps on the simulated chip 19.
#include "backend_fixture.h"
#include "gsl/frame_buffer_object.h"
#include "gsl/render_state.h"
#include "gsl/texture_object.h"
#include "rt/module_tables.h"

namespace {

// Covers views that alias a resource's memory and the two ways of mapping a resource, with a
// staging copy or directly. SetUp fills in the adapter by hand, and its copy state opens once the
// internal context, target and tiling setting are in place. The views are made on the base
// fixture's context, while the draws of a map are counted on the adapter's internal context.
// Resources allocated through Keep stay alive until TearDown, which releases them before the copy
// state and the context they were used with.
class BackendViews : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        adapter.adaptor = adaptor;
        adapter.internalCtx = gsCtx::Create(adaptor);
        ASSERT_NE(adapter.internalCtx, nullptr);
        adapter.target = kTarget;
        adapter.settings.tilingEnabled = 1;
        ASSERT_TRUE(rtOpenAdapterCopies(&adapter));
    }
    void TearDown() override {
        for (gsl::MemObject* m : resources) rtReleaseResourceMemory(&adapter, m);
        rtMapListClear(&adapter);
        rtCloseAdapterCopies(&adapter);
        gsCtx::Destroy(adapter.internalCtx);
        BackendTest::TearDown();
    }
    // Puts the resource on the list that TearDown releases. A null allocation is recorded as a
    // failure but stays off that list, and the pointer comes back unchanged so an allocation call
    // can be wrapped in place.
    gsl::MemObject* Keep(gsl::MemObject* m) {
        EXPECT_NE(m, nullptr);
        if (m) resources.push_back(m);
        return m;
    }
    // Flushes and waits first, so copies still queued on the internal context are in the count.
    // Earlier draws are included too, which is why the tests compare differences from a baseline.
    size_t DrawsAfterFinish() {
        adapter.internalCtx->FlushAndWait();
        return sim::Draws().size();
    }

    BackendAdapter adapter{};
    std::vector<gsl::MemObject*> resources;
};

constexpr uint32_t kKivFloat = 11;  // KIVFormat of one 32-bit float

TEST_F(BackendViews, ViewsShareTheResourceMemoryAndLayout) {
    gsl::MemObject* local = Keep(rtAllocLocal2D(&adapter, 64, 32, kKivFloat, 0));
    gsl::MemObject* remote = Keep(rtAllocRemote1D(&adapter, 256, kKivFloat));
    ASSERT_NE(local->desc.tiling, 0u) << "tiling is on";
    gsl::MemObject* v2 = rtMemViewLocal2D(local, bc);
    gsl::MemObject* v1 = rtMemViewRemote1D(remote, bc);
    ASSERT_NE(v2, nullptr);
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(v2->kind, static_cast<uint32_t>(gsl::MEM_KIND_OFFSET));
    // An equal base address shows that the view names the resource's memory and has no storage of
    // its own.
    EXPECT_EQ(v2->surface.memory.base, local->surface.memory.base);
    EXPECT_EQ(v2->surface.levels[0].tiling, local->surface.levels[0].tiling) << "the resource's own layout";
    EXPECT_EQ(v2->surface.width, 64u);
    EXPECT_EQ(v2->surface.height, 32u);
    EXPECT_EQ(v2->surface.format, local->surface.format);
    EXPECT_EQ(v1->desc.type, 16u);
    EXPECT_EQ(v1->surface.width, 256u);
    EXPECT_EQ(v1->surface.height, 1u);
    // The views go before TearDown frees the resources whose memory they name.
    rtReleaseMemView(bc, v2);
    rtReleaseMemView(bc, v1);
}

TEST_F(BackendViews, ReleasingABoundViewLeavesNothingThatNamesIt) {
    gsl::MemObject* r = Keep(rtAllocRemote2D(&adapter, 64, 64, kKivFloat, 0));
    gsl::MemObject* view = rtMemViewRemote2D(r, bc);
    ASSERT_NE(view, nullptr);
    ProgramStateBlock& run = bc->blocks[0];
    // One view is bound as input 5, output 0 and global buffer, so its release has to clear three
    // kinds of binding.
    rtBindInput(5, &run, ctx, view);
    rtBindOutput(&run, ctx, 0, view);
    rtBindGlobalBuffer(view, ctx, &run, SYMBOL_GLOBALBUFFER);
    // Confirms that the bindings reached the frame buffer and the texture; without this, the null
    // checks after the release could pass with nothing ever bound.
    ASSERT_EQ(run.frameBuffer->GetAttachment(0), view);
    ASSERT_EQ(run.textures[5]->memory, view);
    rtReleaseMemView(bc, view);
    EXPECT_EQ(run.inputs[5], nullptr);
    EXPECT_EQ(run.outputs[0], nullptr);
    EXPECT_EQ(run.globalBuffer, nullptr);
    EXPECT_EQ(run.frameBuffer->GetAttachment(0), nullptr) << "the frame buffer lets go of the freed view";
    EXPECT_EQ(run.frameBuffer->GetAttachment(30), nullptr);
    EXPECT_EQ(run.textures[5]->memory, nullptr) << "so does the texture resource";
    for (const ProgramStateBlock& b : bc->blocks)
        for (const gsl::MemObject* m : b.inputs) EXPECT_NE(m, view);
}

TEST_F(BackendViews, ALocalResourceMapsThroughALinearStagingSurface) {
    gsl::MemObject* r = Keep(rtAllocLocal2D(&adapter, 64, 16, kKivFloat, 0));
    const size_t draws = DrawsAfterFinish();
    // Counted once the resource exists, so returning to this number after the unmap means that the
    // staging allocation came and went.
    const uint32_t allocations = sim::AllocationCount();
    void* p = nullptr;
    uint32_t pitch = 0;
    ASSERT_TRUE(rtMapStaged(&adapter, &p, &pitch, r));
    ASSERT_NE(p, nullptr);
    EXPECT_GE(pitch, 64u);
    ASSERT_NE(adapter.mapList, nullptr);
    // Fetched while the map is live: rtUnmap empties the list and frees the staging surface, so
    // this pointer must not be read after it.
    gsl::MemObject* staging = adapter.mapList->staging;
    EXPECT_EQ(adapter.mapList->resource, r);
    EXPECT_EQ(staging->desc.tiling, 0u) << "the caller sees a linear copy";
    EXPECT_EQ(staging->surface.format, 82u) << "a float resource is staged through its integer form";
    EXPECT_EQ(DrawsAfterFinish(), draws + 1) << "one copy into the staging surface";
    ASSERT_TRUE(rtUnmap(r, &adapter));
    EXPECT_EQ(adapter.mapList, nullptr);
    EXPECT_EQ(DrawsAfterFinish(), draws + 2) << "one copy back at unmap";
    // The copy block outlives the map, so it must not keep pointing at the freed staging surface.
    EXPECT_EQ(adapter.copyBlock->inputs[0], nullptr);
    EXPECT_EQ(adapter.copyBlock->outputs[0], nullptr);
    EXPECT_EQ(sim::AllocationCount(), allocations) << "the staging surface is gone";
}

TEST_F(BackendViews, ARemoteResourceMapsItsOwnMemoryWithoutCopies) {
    gsl::MemObject* r = Keep(rtAllocRemote2D(&adapter, 64, 16, kKivFloat, 0));
    const size_t draws = DrawsAfterFinish();
    void* p = nullptr;
    uint32_t pitch = 0;
    ASSERT_TRUE(rtMapDirect(r, &adapter, &p, &pitch));
    // The pointer is the allocation's own CPU address plus the surface's offset in it, so writes
    // land in the resource itself.
    EXPECT_EQ(p, static_cast<uint8_t*>(sim::FindAllocation(r->allocation->allocation->handle).cpuAddress) +
                     r->surface.memory.offset);
    ASSERT_TRUE(rtUnmap(r, &adapter));
    EXPECT_EQ(DrawsAfterFinish(), draws);
}

}  // namespace
