// The memory-object variants: host heap blocks, caller memory, views into a parent's allocation, and
// shadow objects with the range list their copies mark.
#include <array>

#include "gsl/mem_variants.h"
#include "mem_fixture.h"

namespace {

using gsl::MemBlockList;
using gsl::MemObject;

class MemVariant : public MemTest {
protected:
    // The feature bit is set before the test creates its objects, and a failed Open is passed on
    // as null for the test's own assertion.
    gsCtx* OpenHostCopies() {
        gsCtx* c = Open();
        if (c) c->featureFlags |= gsl::GS_FEATURE_HOST_COPIES;
        return c;
    }
};

TEST_F(MemVariant, MallocBlockBoundsUploadAndCopy) {
    gsCtx* c = OpenHostCopies();
    ASSERT_NE(c, nullptr);
    // Counted before the first Create, so the later comparison covers the empty block as well as
    // the 64-byte one.
    const uint32_t allocations = sim::AllocationCount();
    auto* empty = dynamic_cast<gsl::MallocObject*>(MemObject::Create(Desc(18), c, format32, 0, 1));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->kind, gsl::MEM_KIND_MALLOC);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(empty->Map(c, 0)), 1u) << "the empty-block marker";
    EXPECT_EQ(empty->Upload(c, 0, 1, nullptr, 0, 0, 0, 0, 0, 0), 0u);

    // 64 elements of 4 bytes: blockSize is the width, 64.
    auto* m = static_cast<gsl::MallocObject*>(MemObject::Create(Desc(18), c, format32, 64, 1));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->blockSize, 64u);
    EXPECT_EQ(sim::AllocationCount(), allocations) << "host blocks have no GPU allocation";
    uint8_t data[64];
    // Values run from 1 to 64, so no source byte can be mistaken for the zeroes the destination is
    // cleared to.
    for (uint32_t i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(i + 1);
    struct Case {
        uint32_t count, offset, expected;
    };
    // The rule is offset + count <= 64, checked even when nothing would be written: count 0 passes
    // at offset 64 and fails at 65. Count 32 at offset 33 ends at 65 and is refused; at 32 it ends
    // exactly at 64.
    const Case uploads[] = {{64, 0, 0}, {65, 0, 1}, {1, 64, 1}, {0, 64, 0}, {0, 65, 1}, {32, 33, 1}, {32, 32, 0}};
    for (const Case& k : uploads)
        EXPECT_EQ(m->Upload(c, k.count, 1, data, 0, 0, k.offset, 0, 0, 0), k.expected)
            << k.count << " bytes at " << k.offset;

    auto* to = static_cast<gsl::MallocObject*>(MemObject::Create(Desc(18), c, format32, 64, 1));
    ASSERT_NE(to, nullptr);
    // Cleared so that a zero at got[8] and got[60] shows the copy stopped early or never began.
    std::memset(to->block, 0, 64);
    // 10 bytes of 4-byte elements: 8 copied.
    EXPECT_EQ(to->CopyFrom(c, m, 4, 0, 10, 0), 0u);
    const auto* got = static_cast<const uint8_t*>(to->block);
    EXPECT_EQ(std::memcmp(got, data + 4, 8), 0);
    EXPECT_EQ(got[8], 0u);
    // Past the block: refused, nothing written.
    EXPECT_EQ(to->CopyFrom(c, m, 0, 60, 8, 0), 1u);
    EXPECT_EQ(got[60], 0u);
    EXPECT_EQ(to->CopyFrom(c, m, 0, 56, 8, 0), 0u) << "up to the end";
    // 56 + 8 = 64 just fits, and the bytes come from source offset 0, so data[0] lands here.
    EXPECT_EQ(got[56], data[0]);
    c->DestroyMemObject(empty);
    c->DestroyMemObject(m);
    c->DestroyMemObject(to);
}

TEST_F(MemVariant, ClientMemoryIsAttachedNotCopied) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    MemObject* m = MemObject::Create(Desc(16, 6), c, format32, 64, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, gsl::MEM_KIND_CLIENT);
    EXPECT_EQ(m->Map(c, 0), nullptr) << "nothing attached yet";
    // The object keeps this very pointer, so the array has to outlive it; it does, because the
    // object is destroyed before the function returns.
    uint8_t caller[100] = {};
    EXPECT_EQ(m->Upload(c, 100, 1, caller, format32, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(m->Map(c, 0), caller);
    // The object was created 64 wide; attaching 100 bytes replaces both its size and the width its
    // surface reports.
    EXPECT_EQ(m->size, 100u);
    EXPECT_EQ(m->GetOffset()->width, 100u);
    c->DestroyMemObject(m);
}

TEST_F(MemVariant, OffsetViewSharesAndLeavesTheParentAllocation) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    auto* parent = Make(c, Desc(16), 64, 4);
    ASSERT_NE(parent, nullptr);
    // Offset, face and base word are planted by hand, each with a different value, so that the
    // view's fields show which one they came from. The offset goes back to 0 before the parent is
    // destroyed.
    parent->surface.memory.offset = 0x40;
    parent->surface.faceIndex = 2;
    parent->surface.levels[0].faceBase[2] = 0x300;
    const uint32_t allocations = sim::AllocationCount();
    auto* view = gsl::OffsetMemoryObject::Create(Desc(16), c, parent, 0x100, 0, format32, 16, 2);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->kind, gsl::MEM_KIND_OFFSET);
    EXPECT_EQ(view->GetAllocation(), parent->GetAllocation());
    EXPECT_EQ(view->surface.memory.allocation, parent->surface.memory.allocation);
    EXPECT_EQ(view->surface.memory.base, parent->surface.memory.base);
    // The view's own 0x100 is added to the parent's 0x40, while baseOffset keeps the 0x100 alone.
    EXPECT_EQ(view->surface.memory.offset, 0x140u);
    EXPECT_EQ(view->baseOffset, 0x100u);
    EXPECT_EQ(view->surface.levels[0].faceBase[0], 0x300u) << "the parent's base word of its face";
    EXPECT_EQ(view->size, 16u * 2 * 4);
    c->DestroyMemObject(view);
    EXPECT_EQ(sim::AllocationCount(), allocations);
    EXPECT_EQ(c->deferredCount, 0u) << "the view gives nothing up";
    EXPECT_NE(parent->GetAllocation(), nullptr);
    parent->surface.memory.offset = 0;
    c->DestroyMemObject(parent);
}

using Nodes = std::vector<std::array<uint64_t, 3>>;  // {first, last, state}

// Flattens the list in link order, so one comparison catches a wrong bound, a gap, or equal
// neighbours left unmerged.
Nodes Walk(const MemBlockList& l) {
    Nodes out;
    for (const MemBlockList::Node* n = l.Head(); n; n = n->next) out.push_back({n->first, n->last, n->state});
    return out;
}

TEST(MemBlockList, MarksSplitMergeAndCover) {
    // Bounds are inclusive, which lets a node end at the highest 64-bit value; one past it would
    // wrap to 0.
    constexpr uint64_t kMax = UINT64_MAX;
    struct Mark {
        uint64_t first, last;
        uint32_t state;
    };
    struct Case {
        const char* what;
        std::vector<Mark> marks;
        Nodes expected;
    };
    // In the row across several nodes, marking 15 to 34 trims 10-19 to 10-14 and 30-39 to 35-39,
    // and replaces the unmarked 20-29 between them.
    const Case cases[] = {
        {"fresh", {}, {{0, kMax, 0}}},
        {"neighbours merge", {{0, 99, 2}, {100, 199, 2}}, {{0, 199, 2}, {200, kMax, 0}}},
        {"split in three", {{10, 19, 1}}, {{0, 9, 0}, {10, 19, 1}, {20, kMax, 0}}},
        {"across several", {{10, 19, 1}, {30, 39, 2}, {15, 34, 3}},
         {{0, 9, 0}, {10, 14, 1}, {15, 34, 3}, {35, 39, 2}, {40, kMax, 0}}},
        {"swallows whole nodes", {{10, 19, 1}, {30, 39, 2}, {10, 39, 1}}, {{0, 9, 0}, {10, 39, 1}, {40, kMax, 0}}},
        {"back to one", {{10, 19, 1}, {10, 19, 0}}, {{0, kMax, 0}}},
        {"up to the top", {{100, kMax, 2}}, {{0, 99, 0}, {100, kMax, 2}}},
        {"the whole range", {{5, 6, 1}, {0, kMax, 2}}, {{0, kMax, 2}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        MemBlockList l;
        for (const Mark& m : k.marks) ASSERT_TRUE(l.Mark(m.first, m.last, m.state));
        EXPECT_EQ(Walk(l), k.expected);
    }
    MemBlockList l;
    EXPECT_FALSE(l.Mark(5, 4, 1)) << "an empty range";
    EXPECT_EQ(Walk(l), (Nodes{{0, kMax, 0}}));
}

TEST_F(MemVariant, ShadowRecordsWhatCopiesWrote) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    // With host copies on, a type 18 descriptor gave a MallocObject above; here that bit is
    // cleared before Create, and the cast checks that a shadow object results.
    c->featureFlags = (c->featureFlags | gsl::GS_FEATURE_RANGE_RECORDING) & ~gsl::GS_FEATURE_HOST_COPIES;
    auto* source = Make(c, Desc(16), 64);
    auto* shadow = dynamic_cast<gsl::ShadowMemoryObject*>(MemObject::Create(Desc(18, 2), c, format32, 64, 1));
    ASSERT_TRUE(source && shadow);
    EXPECT_EQ(shadow->kind, gsl::MEM_KIND_SHADOW);
    EXPECT_EQ(shadow->accessKind, 2u);
    // Cleared by hand, so the 1 read back must come from CopyFrom, which sets it even for a count
    // of 0.
    shadow->written = 0;
    shadow->CopyFrom(c, source, 0, 16, 0, 0);
    EXPECT_EQ(shadow->written, 1u);
    EXPECT_EQ(Walk(shadow->blocks), (Nodes{{0, UINT64_MAX, 0}})) << "nothing copied, nothing marked";
    shadow->CopyFrom(c, source, 0, 16, 10, 0);  // 8 bytes of whole elements
    // 8 bytes at destination offset 16 cover 16 to 23 inclusive, and the node is split in three
    // around them.
    EXPECT_EQ(Walk(shadow->blocks), (Nodes{{0, 15, 0}, {16, 23, 2}, {24, UINT64_MAX, 0}}));

    // A write-only map reads back like a waiting read map.
    ASSERT_NE(shadow->Map(c, gsl::GS_MAP_WRITE), nullptr);
    EXPECT_EQ(shadow->mapMode, gsl::GS_MAP_READ_WAIT);
    EXPECT_EQ(shadow->mapped, 1u);
    // Released while mapped: the mapping goes first.
    shadow->ReleaseAllocation(c);
    EXPECT_EQ(shadow->mapped, 0u);
    EXPECT_EQ(shadow->view, nullptr);
    EXPECT_EQ(shadow->GetAllocation(), nullptr);
    // The allocation is already gone here, so destroying the object also has to work without one.
    c->DestroyMemObject(shadow);
    c->DestroyMemObject(source);
}

}  // namespace
