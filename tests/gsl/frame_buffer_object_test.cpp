// Frame buffers: attachment points, draw buffers, the primary surface, blocks per surface and the
// descriptions validation hands to the frame-buffer entries (recorded by fakes on the context).
#include <cstring>
#include <string>
#include <vector>

#include "gsl/frame_buffer_object.h"
#include "gsl/mask_object.h"
#include "gsl/mem_object.h"
#include "gsl_fixture.h"

namespace {

// Fixture that puts counting fakes in the context's frame-buffer entries. The entries are plain
// function pointers, so the fakes are static and report through static members, which outlive a
// single test and are therefore reset in Open.
class FrameBufferTest : public GslTest {
protected:
    // created is a balance, up in Make and down in Free, so 0 after Destroy means each record made
    // was also freed.
    static inline uint32_t created = 0, colorDescribes = 0, binds = 0, bindBlocks = 0;
    static inline HwlFbTargetSet lastColors;
    static void* Make() {
        ++created;
        return std::calloc(1, 64);
    }
    static void Free(void* r) {
        --created;
        std::free(r);
    }
    // Only the latest set is kept. With several blocks described in one validation, lastColors
    // shows the last of them.
    static void Colors(HwlContext*, const void* t, void*) {
        ++colorDescribes;
        lastColors = *static_cast<const HwlFbTargetSet*>(t);
    }
    static void Bind(HwlContext*, uint32_t n, const void*, uint32_t) {
        ++binds;
        bindBlocks = n;
    }

    // The fakes must be in place before a test calls FrameBufferObject::Create, because creation
    // already makes records through these entries. Returns null when the adaptor or the context
    // cannot be had.
    gsCtx* Open() {
        created = colorDescribes = binds = bindBlocks = 0;
        if (!OpenAdaptor()) return nullptr;
        ctx = NewContext();
        if (!ctx) return nullptr;
        HwlFrameBufferFuncs& f = ctx->funcs.frameBuffer;
        f.hwlFbCreate = f.hwlFbCreateRecordB = f.hwlFbCreateRecordC = f.hwlFbCreateRecordD = f.hwlFbCreateRecordE =
            Make;
        // Make's memory comes from calloc, so the five free entries have to be replaced together
        // with the create entries.
        f.hwlFbFreeRecordA = f.hwlFbFreeRecordB = f.hwlFbFreeRecordC = f.hwlFbFreeRecordD = f.hwlFbFreeRecordE = Free;
        f.hwlFbDescribeColorTargets = Colors;
        f.hwlFbBind = Bind;
        return ctx;
    }
    // A memory object without an allocation, with `surfaces` surface records.
    static gsl::MemoryObject* Surface(uint32_t surfaces, uint32_t format = 20) {
        // The caller owns the result and releases it with gslDeleteObject.
        gsl::MemoryObject* m = gslNewObject<gsl::MemoryObject>(gsl::gsMemDesc{}, surfaces);
        m->surface.format = format;
        m->surface.levels[0].pitch = 64;
        return m;
    }
    gsCtx* ctx = nullptr;
};

TEST_F(FrameBufferTest, AttachmentPoints) {
    ASSERT_NE(Open(), nullptr);
    FrameBufferObject* fb = FrameBufferObject::Create(ctx);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(created, 5u) << "one block of five records";
    gsl::MemoryObject* m = Surface(1);
    // Starting from 0 makes a bit set by a refused point visible in the check after the loop.
    fb->dirty = 0;
    // The mask points of targets 4-7 and points past the last are refused and change nothing.
    for (uint32_t point : {15u, 18u, 25u, 28u, 33u}) {
        EXPECT_EQ(fb->Attach(point, m, ctx), 0u) << point;
        EXPECT_EQ(fb->GetAttachment(point), nullptr);
    }
    EXPECT_EQ(fb->dirty, 0u);
    struct Row {
        uint32_t point;
        uint32_t dirty;
    };
    // Points 14 and 24 lie just below the refused runs 15-18 and 25-28, and 19 and 29 just above,
    // so the rows pin both edges of each run.
    const Row rows[] = {{3, 0x1}, {14, 0x1}, {24, 0x1}, {8, 0x2}, {10, 0x2}, {19, 0x4}, {29, 0x4}, {30, 0x8}, {31, 0x10}};
    for (const Row& r : rows) {
        fb->dirty = 0;
        EXPECT_EQ(fb->Attach(r.point, m, ctx), 1u);
        EXPECT_EQ(fb->dirty, r.dirty) << r.point;
        EXPECT_EQ(fb->GetAttachment(r.point), m) << r.point;
    }
    // 32 sets the scratch single too; reading 32 gives the further slot, which nothing sets.
    EXPECT_EQ(fb->Attach(32, nullptr, ctx), 1u);
    // The last row left m at point 31, so null here shows that attaching at 32 wrote to it.
    EXPECT_EQ(fb->GetAttachment(31), nullptr);
    EXPECT_EQ(fb->GetAttachment(32), nullptr);
    fb->DetachAll(ctx);
    EXPECT_EQ(fb->GetAttachment(3), nullptr);
    EXPECT_EQ(fb->GetAttachment(8), nullptr);
    FrameBufferObject::Destroy(fb, ctx);
    EXPECT_EQ(created, 0u);
    gslDeleteObject(m);
}

TEST_F(FrameBufferTest, DrawBuffersAndPrimarySurface) {
    ASSERT_NE(Open(), nullptr);
    FrameBufferObject* fb = FrameBufferObject::Create(ctx);
    ASSERT_NE(fb, nullptr);
    // Nothing attached: the same placeholder every time.
    gsl::MemObject* p = fb->GetPrimarySurface();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fb->GetPrimarySurface(), p);
    EXPECT_EQ(p->GetAllocation(), nullptr);

    // A value names the target one below it and 0 names none: entry 2 holds 2, so target 1 is the
    // first and only one drawn to.
    const uint32_t b[8] = {0, 0, 2, 0, 0, 0, 0, 0};
    EXPECT_EQ(fb->SetDrawBuffers(b), 1u);
    EXPECT_EQ(fb->firstDrawTarget, 1);
    EXPECT_EQ(fb->outputMap[2], 0u);
    EXPECT_EQ(fb->activeCount, 1u);
    gsl::MemoryObject* d = Surface(1);
    fb->Attach(8, d, ctx);
    EXPECT_EQ(fb->GetPrimarySurface(), d) << "no colour target 1 yet: the depth surface";
    gsl::MemoryObject* c = Surface(1);
    // Point 1 matches firstDrawTarget. The depth surface stays attached, yet the colour surface
    // now takes precedence.
    fb->Attach(1, c, ctx);
    EXPECT_EQ(fb->GetPrimarySurface(), c);
    // The surfaces are still attached here, so the frame buffer goes first and they are deleted
    // after it.
    FrameBufferObject::Destroy(fb, ctx);
    gslDeleteObject(c);
    gslDeleteObject(d);
}

TEST_F(FrameBufferTest, ValidationDescribesEveryBlock) {
    ASSERT_NE(Open(), nullptr);
    FrameBufferObject* fb = FrameBufferObject::Create(ctx);
    ASSERT_NE(fb, nullptr);
    gsl::MemoryObject* two = Surface(2, 26);
    gsl::MemoryObject* third = Surface(1, 30);
    // The first surface record has format 26 and the second 27, which tells the two blocks'
    // descriptions apart.
    two->moreSurfaces[0].format = 27;
    fb->Attach(0, two, ctx);
    fb->Attach(2, third, ctx);
    // Draw buffers name targets 0, 1 (no surface) and 2: the list ends at target 1.
    const uint32_t b[8] = {1, 2, 3, 0, 0, 0, 0, 0};
    fb->SetDrawBuffers(b);
    fb->Validate(ctx);
    EXPECT_EQ(fb->blockCount, 2u) << "a two-surface target grows the frame buffer";
    // Two blocks of five records each.
    EXPECT_EQ(created, 10u);
    EXPECT_EQ(colorDescribes, 2u);
    // Target 2 has a surface, but the gap at target 1 ends the list, leaving a count of 1.
    EXPECT_EQ(lastColors.count, 1u);
    EXPECT_EQ(lastColors.targets[0].format, 27u) << "block 1 describes the second surface";
    EXPECT_EQ(lastColors.targets[1].format, 41u) << "empty";
    EXPECT_EQ(lastColors.targets[1].sampleCount, 1u);
    EXPECT_EQ(binds, 1u);
    EXPECT_EQ(bindBlocks, 2u);
    EXPECT_EQ(fb->dirty, 0u);
    // Nothing changed: no description, the bind again.
    fb->Validate(ctx);
    EXPECT_EQ(colorDescribes, 2u);
    EXPECT_EQ(binds, 2u);
    // A new fragment flag C re-describes everything.
    gslValidateFrameBuffer(ctx, fb, 1);
    EXPECT_EQ(colorDescribes, 4u);
    FrameBufferObject::Destroy(fb, ctx);
    EXPECT_EQ(created, 0u);
    gslDeleteObject(two);
    gslDeleteObject(third);
}

TEST_F(FrameBufferTest, ValidationBindsTheFirstTargetsAndTheDepthMasks) {
    ASSERT_NE(Open(), nullptr);
    // Static, because a lambda that becomes a plain function pointer cannot capture a local
    // vector.
    static std::vector<std::string> seen;
    seen.clear();
    ctx->funcs.surface.hwlSurface2 = [](HwlContext*, uint32_t format, void* params) {
        const float* values = static_cast<const float*>(params);
        seen.push_back("surface2 " + std::to_string(format) + " " + std::to_string(values[0]));
    };
    ctx->funcs.surface.hwlSetClearValues = [](HwlContext*, uint32_t format, float depth, uint32_t byte) {
        seen.push_back("clear " + std::to_string(format) + " " + std::to_string(depth) + " " + std::to_string(byte));
    };
    FrameBufferObject* fb = FrameBufferObject::Create(ctx);
    ASSERT_NE(fb, nullptr);
    gsl::MemoryObject* c = Surface(1);
    fb->Attach(0, c, ctx);
    const uint32_t b[8] = {1};
    fb->SetDrawBuffers(b);
    gsl::gsMemDesc d7, d9;
    d7.type = 7;  // aux kind 2: its four clear values
    d9.type = 9;  // aux kind 0: the fifth clear word and the clear byte
    gsl::MaskObject* colorMask = gsl::MaskObject::Create(d7, static_cast<gslSurfaceFormat>(20), ctx, 0, c);
    gsl::MaskObject* depthMask = gsl::MaskObject::Create(d9, static_cast<gslSurfaceFormat>(30), ctx, 0, c);
    ASSERT_TRUE(colorMask && depthMask);
    colorMask->clearValues[0] = 0.25f;
    const float one = 1.0f;
    // The float's bits are copied unchanged, and the clear entry receives them as depth 1.0.
    std::memcpy(&depthMask->clearWord, &one, 4);
    depthMask->clearByte = 7;
    // The masks are set directly instead of through Attach, so the test also sets both fields back
    // to null before Destroy and deletes the masks itself.
    fb->colors[0].maskA = colorMask;
    fb->depthMask = depthMask;
    fb->Validate(ctx);
    // Comparing the whole list checks the order and the number of calls as well as the values.
    // Format 30 can only come from the depth mask, since the surface has 20.
    EXPECT_EQ(seen, (std::vector<std::string>{"surface2 20 0.250000", "clear 30 1.000000 7"}));
    fb->colors[0].maskA = nullptr;
    fb->depthMask = nullptr;
    FrameBufferObject::Destroy(fb, ctx);
    gslDeleteObject(colorMask);
    gslDeleteObject(depthMask);
    gslDeleteObject(c);
}

}  // namespace
