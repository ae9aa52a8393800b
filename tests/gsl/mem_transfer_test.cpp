// CopyFrom's choice of copy entries and its sync marks, and CopyRect's choice by layout, on stand-in
// entries that record what they are handed.
#include "mem_fixture.h"

namespace {

using gsl::MemoryObject;

struct EntryCall {
    char entry;  // 'c' command-processor copy, 'd' DMA-engine copy, 'w' dword copy, 'A'/'B' tiled copies
    uint64_t size, sourceOffset, destinationOffset;
};

class MemCopy : public MemTest {
public:
    static inline std::vector<EntryCall> calls;
    template <char E>
    static void Record(HwlContext*, uint32_t size, uint32_t, const HwlMemRef* s, const HwlMemRef* d) {
        calls.push_back({E, size, s->offset, d->offset});
    }
    template <char E>
    static void RecordTiled(HwlContext*, uint32_t size, uint32_t, const void* s, const void* d) {
        calls.push_back({E, size, static_cast<const MemSurfaceRecord*>(s)->memory.offset,
                         static_cast<const MemSurfaceRecord*>(d)->memory.offset});
    }

protected:
    gsCtx* OpenCopies() {
        calls.clear();
        gsCtx* c = Open();
        if (!c) return nullptr;
        c->funcs.surface.hwlCopyMemory = Record<'c'>;
        c->funcs.surface.hwlDmaCopyLinear = Record<'d'>;
        c->funcs.surface.hwlSurface15 = Record<'w'>;
        c->funcs.surface.hwlDmaCopyA = RecordTiled<'A'>;
        c->funcs.surface.hwlDmaCopyB = RecordTiled<'B'>;
        hwlSetCapsRole(adaptor->caps, HWL_ROLE_DMA_ALIGNMENT, 256);
        hwlSetCapsRole(adaptor->caps, HWL_ROLE_DMA_GRANULE, 1024);
        hwlSetCapsRole(adaptor->caps, HWL_ROLE_DWORD_COPY_GRANULE, 32);
        return c;
    }
};

TEST_F(MemCopy, CopyFromPicksItsEntries) {
    gsCtx* c = OpenCopies();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->HasDmaRing());
    MemoryObject* from = Make(c, Desc(0), 2048);
    MemoryObject* to = Make(c, Desc(0), 2048);
    ASSERT_TRUE(from && to);
    constexpr uint32_t kDma = gsl::GS_COPY_DMA | gsl::GS_COPY_DMA_SYNC | gsl::GS_COPY_DMA_MARK;
    struct Case {
        const char* what;
        uint64_t sourceOffset, destinationOffset, count;
        uint32_t flags;
        std::vector<EntryCall> expected;
        std::vector<uint32_t> syncs;
    };
    const Case cases[] = {
        {"10 bytes of 4-byte elements", 0, 0, 10, 0, {{'c', 8, 0, 0}}, {}},
        // 2.5 granules of 1024 from offsets that are multiples of 256.
        {"aligned split", 256, 512, 2560, kDma, {{'d', 2048, 256, 512}, {'c', 512, 2304, 2560}}, {0x811F}},
        {"the sync is issued once", 0, 0, 1024, kDma, {{'d', 1024, 0, 0}}, {}},
        // Offsets differ modulo 256: all by the command processor, after draining the DMA work.
        {"misaligned", 260, 264, 2048, kDma, {{'c', 2048, 260, 264}}, {0x20000}},
        // Equal modulo 256 but not multiples: 252 bytes up to 512, two granules, the 700 left.
        {"head, middle, tail", 260, 4356, 3000, gsl::GS_COPY_DMA,
         {{'c', 252, 260, 4356}, {'d', 2048, 512, 4608}, {'c', 700, 2560, 6656}}, {}},
        {"below one granule", 0, 0, 512, gsl::GS_COPY_DMA, {{'c', 512, 0, 0}}, {}},
        {"dword entry", 32, 64, 96, gsl::GS_COPY_DWORDS, {{'w', 96, 32, 64}}, {0x40000}},
        {"dword entry, sync once", 0, 0, 32, gsl::GS_COPY_DWORDS, {{'w', 32, 0, 0}}, {}},
        {"dword entry needs its granule", 0, 0, 36, gsl::GS_COPY_DWORDS, {{'c', 36, 0, 0}}, {}},
        {"nothing", 0, 0, 3, 0, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        calls.clear();
        syncs.clear();
        EXPECT_EQ(to->CopyFrom(c, from, k.sourceOffset, k.destinationOffset, k.count, k.flags), 0u);
        ASSERT_EQ(calls.size(), k.expected.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].entry, k.expected[i].entry) << i;
            EXPECT_EQ(calls[i].size, k.expected[i].size) << i;
            EXPECT_EQ(calls[i].sourceOffset, k.expected[i].sourceOffset) << i;
            EXPECT_EQ(calls[i].destinationOffset, k.expected[i].destinationOffset) << i;
        }
        EXPECT_EQ(syncs, k.syncs);
    }
    // A flush ends the state block: the syncs are issued again.
    to->CopyFrom(c, from, 0, 0, 1024, kDma);
    c->Flush();
    syncs.clear();
    to->CopyFrom(c, from, 0, 0, 1024, kDma);
    EXPECT_EQ(syncs, (std::vector<uint32_t>{0x811F}));
    c->DestroyMemObject(from);
    c->DestroyMemObject(to);
}

TEST_F(MemCopy, CopyRectByLayoutAndCopyMemory) {
    gsCtx* c = OpenCopies();
    ASSERT_NE(c, nullptr);
    MemoryObject* linear = Make(c, Desc(0), 256);
    MemoryObject* tiled = Make(c, Desc(0), 256);
    ASSERT_TRUE(linear && tiled);
    tiled->surface.levels[0].tiling = 0x040100;  // layout byte 4
    linear->surface.memory.offset = 0x1'0000'0010ull;
    calls.clear();
    tiled->CopyRect(c, linear, 0, 0, 1022);
    linear->CopyRect(c, tiled, 0, 0, 64);
    // Linear to linear: offsets added to the low words, the high words dropped.
    linear->CopyRect(c, linear, 8, 0x20, 64);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].entry, 'A');
    EXPECT_EQ(calls[0].size, 1020u) << "whole 4-byte elements";
    EXPECT_EQ(calls[1].entry, 'B');
    EXPECT_EQ(calls[2].entry, 'd');
    EXPECT_EQ(calls[2].sourceOffset, 0x18u);
    EXPECT_EQ(calls[2].destinationOffset, 0x30u);

    syncs.clear();
    calls.clear();
    c->CopyMemory(linear, linear, 64);
    c->CopyMemory(linear, linear, 64);
    EXPECT_EQ(syncs, (std::vector<uint32_t>{0x11F, 0x8000, 0x8000}));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].sourceOffset, 0x10u);
    linear->surface.memory.offset = 0;
    c->DestroyMemObject(linear);
    c->DestroyMemObject(tiled);
}

TEST(ReadTiledBands, ShrinkByAtLeastTheGranularity) {
    struct Case {
        uint32_t rows, g, expected;
    };
    const Case cases[] = {
        {16, 8, 8},    // 80 % of 16 is 12, which rounds back up to 16: at least 8 fewer
        {100, 8, 80},  // 80 rounded up to 8 is 80
        {64, 8, 56},   // 51 -> 56
        {10, 1, 8},
        {2, 1, 1},
        {8, 8, 0},     // nothing below one granule
    };
    for (const Case& k : cases)
        EXPECT_EQ(MemoryObject::NextBand(k.rows, k.g), k.expected) << k.rows << " rows, g " << k.g;
}

}  // namespace
