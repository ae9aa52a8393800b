// Mask objects sized for an owner surface on the chip-19 machine: the buffer is cleared (and a
// hierarchical-depth buffer given its table) through a staging copy the device carries out.
#include <cstring>

#include "chip19_fixture.h"
#include "gsl/mask_object.h"
#include "hwl/ixar/surface_entries.h"

namespace {

using gsl::MaskObject;
using gsl::MemObject;

class MaskSimTest : public Chip19Test {
protected:
    // A 256 x 64 surface of the 32-bit format, the owner of the masks.
    MemObject* Owner() {
        gsl::gsMemDesc d;
        d.type = 0;
        d.sampleMode = 1;
        MemObject* m = MemObject::Create(d, ctx, format32, 256, 64);
        EXPECT_NE(m, nullptr);
        if (m) objects.push_back(m);
        return m;
    }
    // The first format of chip 19 whose capability word has `bit`.
    uint32_t FormatWith(uint32_t bit) const {
        for (uint32_t f = 0; f < GSL_SURFACE_FORMAT_COUNT; ++f)
            if (adaptor->caps.surface[HWL_CAPS_SURFACE_FORMAT_FIELD + f] & bit) return f;
        return GSL_SURFACE_FORMAT_COUNT;
    }
    static gsl::gsMemDesc MaskDesc(uint32_t type) {
        gsl::gsMemDesc d;
        d.type = type;
        d.sampleMode = 1;
        return d;
    }
    static const uint8_t* BufferOf(const MaskObject* m, uint32_t i) {
        return static_cast<const uint8_t*>(sim::FindAllocation(m->masks[i].node->allocation->handle).cpuAddress);
    }
};

TEST_F(MaskSimTest, HierarchicalDepthMaskHoldsItsClearedTable) {
    const uint32_t format = FormatWith(0x800);
    ASSERT_NE(format, GSL_SURFACE_FORMAT_COUNT);
    MemObject* owner = Owner();
    ASSERT_NE(owner, nullptr);
    MaskObject* m = MaskObject::Create(MaskDesc(23), static_cast<gslSurfaceFormat>(format), ctx, 256, owner);
    ASSERT_NE(m, nullptr);
    objects.push_back(m);
    Finish();
    ASSERT_EQ(m->count, 1u);
    ASSERT_NE(m->masks[0].node, nullptr);
    const HwlAuxBlock& b = m->masks[0].block;
    EXPECT_EQ(b.kind, 5u);
    EXPECT_EQ(b.format, format);
    EXPECT_EQ(b.cpuAddress, 0u) << "the record keeps no view";
    // A wide mask is whole 16 KiB units, reported 512 wide and 8 rows per unit.
    ASSERT_NE(b.size, 0u);
    EXPECT_EQ(b.size % 16384, 0u);
    EXPECT_EQ(b.pitch, 512u);
    EXPECT_EQ(m->surface.levels[0].height, b.size / 16384 * 8);
    EXPECT_EQ(m->masks[0].maskPitch, owner->surface.levels[0].pitch);
    EXPECT_EQ(m->masks[0].maskHeight, owner->surface.levels[0].height);
    EXPECT_EQ(m->masks[0].maskTable, 0u) << "the staging view is gone";
    EXPECT_EQ(m->surface.memory.allocation, b.allocation);

    // What the two entries write into a zeroed staging area of the mask's size, made here by hand: the
    // clear of kind 5 zeroes, then the remap table fills its words.
    const uint32_t words = hwlMaskRemapTableWords(ctx->hwlContext, m->masks[0].maskPitch, m->masks[0].maskHeight);
    ASSERT_LE(words * 4, b.size) << "the table fits the staging area";
    std::vector<uint32_t> expected(b.size / 4, 0xFFFFFFFFu);
    const HwlAuxBufferRecord clear{5, b.size, expected.data()};
    hwlClearAuxBuffer(ctx->hwlContext, &clear, 0, 0);
    const HwlMaskRemapRequest request{m->masks[0].maskPitch, m->masks[0].maskHeight, expected.data()};
    hwlBuildMaskRemapTable(ctx->hwlContext, &request);
    EXPECT_NE(expected[words - 1], 0u);
    EXPECT_EQ(std::memcmp(BufferOf(m, 0), expected.data(), b.size), 0) << "the buffer holds the staging bytes";

    // Past the last record the block is the shared zero block.
    const uint32_t* zero = m->GetSurfaceRecord(m->count);
    for (uint32_t w = 0; w < gsl::GS_AUX_BLOCK_WORDS; ++w) EXPECT_EQ(zero[w], 0u) << "word " << w;
    EXPECT_EQ(m->GetSurfaceRecord(0)[gsl::GS_AUX_WORD_KIND], 5u);
}

TEST_F(MaskSimTest, RefusalsAndReleaseOfTheBuffers) {
    // Type 8 (kind 1) needs the region-3 word, which chip 19 does not set: no memory applies and nothing
    // is made; without an owner there is nothing to size.
    MemObject* owner = Owner();
    ASSERT_NE(owner, nullptr);
    const uint32_t format = FormatWith(0x800);
    ASSERT_NE(format, GSL_SURFACE_FORMAT_COUNT);
    EXPECT_EQ(MaskObject::Create(MaskDesc(8), static_cast<gslSurfaceFormat>(format), ctx, 256, owner), nullptr);
    EXPECT_EQ(MaskObject::Create(MaskDesc(23), static_cast<gslSurfaceFormat>(format), ctx, 256, nullptr), nullptr);
    // Type 24 asks the OS to open memory matching its owner's; this OS layer opens no such request, so
    // the mask is refused after the retry and the single-sample fallback, with nothing allocated.
    const uint32_t allocations = sim::AllocationCount();
    const uint32_t creates = sim::CallCountOf(plat::KMT_CreateAllocation);
    EXPECT_EQ(MaskObject::Create(MaskDesc(24), static_cast<gslSurfaceFormat>(format), ctx, 256, owner), nullptr);
    EXPECT_EQ(sim::CallCountOf(plat::KMT_CreateAllocation), creates);
    EXPECT_EQ(sim::AllocationCount(), allocations);

    // Release queues each record's buffer once.
    MaskObject* m = MaskObject::Create(MaskDesc(23), static_cast<gslSurfaceFormat>(format), ctx, 256, owner);
    ASSERT_NE(m, nullptr);
    Finish();
    const uint32_t deferred = ctx->deferredCount;
    m->ReleaseAllocation(ctx);
    EXPECT_EQ(m->masks[0].node, nullptr);
    EXPECT_EQ(ctx->deferredCount, deferred + 1);
    m->ReleaseAllocation(ctx);
    EXPECT_EQ(ctx->deferredCount, deferred + 1) << "a released record queues nothing again";
    ctx->DestroyMemObject(m);
}

TEST_F(MaskSimTest, AllocationRetriesOnceAfterAFlushAndFailsWithoutLeaks) {
    MemObject* owner = Owner();
    ASSERT_NE(owner, nullptr);
    const uint32_t format = FormatWith(0x800);
    ASSERT_NE(format, GSL_SURFACE_FORMAT_COUNT);
    Finish();
    // Every allocation refused: the first try, the try after the flush and (kind 5 is no single-sample
    // wide mask) nothing more; nothing is left behind.
    const uint32_t allocations = sim::AllocationCount();
    const uint32_t creates = sim::CallCountOf(plat::KMT_CreateAllocation);
    sim::FailEntry(plat::KMT_CreateAllocation, plat::STATUS_NO_MEMORY, 0);
    EXPECT_EQ(MaskObject::Create(MaskDesc(23), static_cast<gslSurfaceFormat>(format), ctx, 256, owner), nullptr);
    sim::ClearEntryFailures();
    EXPECT_EQ(sim::CallCountOf(plat::KMT_CreateAllocation), creates + 2);
    Finish();
    EXPECT_EQ(sim::AllocationCount(), allocations);

    // Only the first try refused: the retry after the flush places the buffer and its staging copy.
    const uint32_t before = sim::CallCountOf(plat::KMT_CreateAllocation);
    sim::FailNthCall(1);
    MaskObject* m = MaskObject::Create(MaskDesc(23), static_cast<gslSurfaceFormat>(format), ctx, 256, owner);
    sim::FailNthCall(0);
    ASSERT_NE(m, nullptr);
    objects.push_back(m);
    EXPECT_NE(m->masks[0].node, nullptr);
    EXPECT_EQ(sim::CallCountOf(plat::KMT_CreateAllocation), before + 3) << "refused, buffer, staging";
    Finish();
}

TEST_F(MaskSimTest, DepthMaskInDriverRegionThree) {
    // With the region-3 and direct-clear words set, a type-8 mask (kind 1) of a format with capability
    // 0x400 lives in driver region 3 of pitch x height bytes and needs no staging; the hierarchical-depth
    // feature word starts it disabled. Without direct clear the region has no staging copy: refused.
    MemObject* owner = Owner();
    ASSERT_NE(owner, nullptr);
    // No chip-19 format has capability 0x400: give the 32-bit one it for this adaptor.
    const uint32_t format = format32;
    uint32_t& capsWord = adaptor->caps.surface[HWL_CAPS_SURFACE_FORMAT_FIELD + format];
    const uint32_t savedCaps = capsWord;
    capsWord |= 0x400;
    hwlSetCapsRole(adaptor->caps, HWL_ROLE_REGION3, 1);
    hwlSetCapsRole(adaptor->caps, HWL_ROLE_HIZ_OFF, 1);
    EXPECT_EQ(MaskObject::Create(MaskDesc(8), static_cast<gslSurfaceFormat>(format), ctx, 256, owner), nullptr);
    hwlSetCapsRole(adaptor->caps, HWL_ROLE_DIRECT_CLEAR, 1);
    auto* m = dynamic_cast<gsl::HizMaskObject*>(
        MaskObject::Create(MaskDesc(8), static_cast<gslSurfaceFormat>(format), ctx, 256, owner));
    ASSERT_NE(m, nullptr);
    objects.push_back(m);
    EXPECT_EQ(m->kind, gsl::MEM_KIND_HIZ_MASK);
    EXPECT_EQ(m->hizEnabled, 0u);
    const HwlAuxBlock& b = m->masks[0].block;
    EXPECT_EQ(b.kind, 1u);
    ASSERT_NE(m->masks[0].node, nullptr);
    EXPECT_EQ(b.size, b.pitch * m->surface.levels[0].height);
    Finish();
    capsWord = savedCaps;
    for (HwlCapsRole r : {HWL_ROLE_REGION3, HWL_ROLE_HIZ_OFF, HWL_ROLE_DIRECT_CLEAR}) hwlSetCapsRole(adaptor->caps, r, 0);
}

struct CopyCall {
    uint32_t mask;  // the device mask the copy was made under
    uint32_t bytes;
    HwlMemRef from, to;
};
std::vector<CopyCall> gCopies;
uint32_t gMask = 0;
void (*gCopy)(HwlContext*, uint32_t, uint32_t, const HwlMemRef*, const HwlMemRef*);
uint32_t (*gSetMask)(HwlContext*, uint32_t);

TEST_F(MaskSimTest, TwoGpusGetOneRecordEachAndTheFirstGpusCopy) {
    MemObject* owner = Owner();
    ASSERT_NE(owner, nullptr);
    const uint32_t format = FormatWith(0x800);
    ASSERT_NE(format, GSL_SURFACE_FORMAT_COUNT);
    gCopies.clear();
    gMask = 0;
    gCopy = ctx->funcs.surface.hwlCopyMemory;
    gSetMask = ctx->funcs.cmdBuf.hwlSetDeviceMask;
    ctx->funcs.surface.hwlCopyMemory = [](HwlContext* c, uint32_t low, uint32_t high, const HwlMemRef* from,
                                          const HwlMemRef* to) {
        gCopies.push_back({gMask, low, *from, *to});
        gCopy(c, low, high, from, to);
    };
    ctx->funcs.cmdBuf.hwlSetDeviceMask = [](HwlContext* c, uint32_t mask) {
        const uint32_t previous = gMask;
        gMask = mask;
        gSetMask(c, mask);
        return previous;
    };
    adaptor->record.info.gpuCount = 2;
    MaskObject* m = MaskObject::Create(MaskDesc(23), static_cast<gslSurfaceFormat>(format), ctx, 256, owner);
    adaptor->record.info.gpuCount = 1;
    ASSERT_NE(m, nullptr);
    objects.push_back(m);
    ASSERT_EQ(m->count, 2u);
    // Per record: staging to buffer under the caller's mask, then the buffer onto itself at offset 0 from
    // the first GPU, and the caller's mask back.
    ASSERT_EQ(gCopies.size(), 4u);
    for (uint32_t i = 0; i < 2; ++i) {
        const HwlAuxBlock& b = m->masks[i].block;
        const CopyCall& fill = gCopies[2 * i];
        const CopyCall& spread = gCopies[2 * i + 1];
        EXPECT_EQ(fill.mask, 0u) << "record " << i;
        EXPECT_NE(fill.from.allocation, b.allocation);
        EXPECT_EQ(fill.to.allocation, b.allocation);
        EXPECT_EQ(fill.bytes, b.size);
        EXPECT_EQ(spread.mask, 1u);
        EXPECT_EQ(spread.from.allocation, b.allocation);
        EXPECT_EQ(spread.to.allocation, b.allocation);
        EXPECT_EQ(spread.to.offset, 0u);
        EXPECT_EQ(spread.bytes, b.size);
    }
    EXPECT_NE(m->masks[0].node, m->masks[1].node);
    EXPECT_EQ(gMask, 0u) << "the caller's device mask is restored";
    Finish();
}

}  // namespace
