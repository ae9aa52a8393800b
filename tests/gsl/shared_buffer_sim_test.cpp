// Shared and present buffers on the chip-19 machine (one display): the records opened per display, the
// window placement relative to the display, and the release behind the next submission.
#include "chip19_fixture.h"
#include "gsl/shared_buffer.h"

namespace {

using gsl::SharedBufferObject;

class SharedSim : public Chip19Test {
protected:
    SharedBufferObject* Make(uint32_t type) {
        gsl::gsMemDesc d;
        d.type = type;
        return dynamic_cast<SharedBufferObject*>(gsl::MemObject::Create(d, ctx, format32, 0, 1));
    }
};

TEST_F(SharedSim, TypeTwelveOnOneDisplay) {
    const uint32_t live = sim::AllocationCount();
    SharedBufferObject* s = Make(12);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, gsl::MEM_KIND_SHARED);
    EXPECT_EQ(s->originFlag, 1u);
    EXPECT_EQ(s->displayCount, 1u) << "one record per display";
    EXPECT_EQ(s->moreSurfaceCount, 0u);
    EXPECT_EQ(s->sharedKind, 3u);
    EXPECT_EQ(s->QueryKindB(), 1u);
    EXPECT_EQ(s->QueryKindA(), 0u);
    ASSERT_NE(s->GetFirstAllocation(), nullptr);
    EXPECT_EQ(s->surface.format, format32);
    EXPECT_EQ(sim::AllocationCount(), live) << "opened, not allocated";

    // The display sits at the desktop's origin and so does the context's window: offset (0, 0).
    uint32_t x = 7, y = 7;
    s->GetPosition(0, &x, &y);
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 0u);
    EXPECT_EQ(s->GetExtent(0)->x, 0u);
    EXPECT_EQ(s->GetOffset(0)->x, 0u);
    EXPECT_EQ(s->GetOffset(0)->y, 0u);
    ctx->DestroyMemObject(s);
    EXPECT_EQ(ctx->deferredCount, 1u) << "the opened allocation waits for the fence";
}

TEST_F(SharedSim, WindowPlacementIsRelativeToTheDisplay) {
    SharedBufferObject* s = Make(12);
    ASSERT_NE(s, nullptr);
    const gsl::SharedDisplayRecord& d = s->displays[0];
    const gsl::MemRegion* offset = s->GetOffset(0);
    const gsl::MemRegion* extent = s->GetExtent(0);
    EXPECT_EQ(extent, &d.clientRect);
    EXPECT_EQ(offset->x, d.clientRect.x - d.position[0]);
    EXPECT_EQ(offset->y, d.clientRect.y - d.position[1]);
    EXPECT_EQ(offset->width, d.clientRect.width);
    EXPECT_EQ(s->GetOffset(1)->x, 0u) << "no second display: the zero record";
    ctx->DestroyMemObject(s);
}

TEST_F(SharedSim, QueryKindsAndPresentBuffer) {
    struct Case {
        uint32_t type, sharedKind, kindA;
    };
    const Case cases[] = {{3, 1, 1}, {4, 0, 1}, {5, 7, 1}, {10, 2, 0}, {11, 6, 0}, {6, 0, 1}};
    for (const Case& k : cases) {
        SharedBufferObject* s = Make(k.type);
        ASSERT_NE(s, nullptr) << "type " << k.type;
        EXPECT_EQ(s->sharedKind, k.sharedKind) << "type " << k.type;
        EXPECT_EQ(s->QueryKindA(), k.kindA) << "type " << k.type;
        const uint32_t deferred = ctx->deferredCount;
        ctx->DestroyMemObject(s);
        // Type 6 opens twice; the first opening went to the deferred list at the second.
        EXPECT_EQ(ctx->deferredCount, deferred + 1) << "type " << k.type;
    }
    auto* p = dynamic_cast<gsl::PresentBufferObject*>(Make(22));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sharedKind, 9u);
    EXPECT_EQ(p->originFlag, 0u);
    EXPECT_EQ(p->displayCount, 1u);
    ctx->DestroyMemObject(p);
}

}  // namespace
