// Memory-object transfers on the chip-19 machine, carried out by the simulated device: uploads through
// the staging pool, CopyFrom with its DMA-engine split and the context's CopyMemory, read back from the
// objects' allocations after the fence.
#include "chip19_fixture.h"
#include "kmd/os_adapter_record.h"
#include "kmd/os_dump.h"
#include "platform/driver_private.h"

namespace {

using gsl::gsMemDesc;
using gsl::MemObject;
using gsl::MemoryObject;
using MemSim = Chip19Test;

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    // 131 is odd, so the sequence runs through 256 different bytes before it repeats, and a copy
    // shifted by less than that does not match. Seed 1 gives 1, 132, then 263 mod 256 = 7.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + seed);
    return v;
}

TEST_F(MemSim, UploadsArriveThroughThePool) {
    MemoryObject* m = Buffer(4096);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->IsLinearRow()) << "a one-row linear buffer";
    const std::vector<uint8_t> a = Pattern(256, 1), b = Pattern(512, 7);
    // 64 elements at 0, then 128 elements at element 512.
    ASSERT_EQ(m->Upload(ctx, 64, 1, a.data(), format32, 64, 0, 0, 0, 0), 0u);
    const uint32_t afterFirst = sim::AllocationCount();
    ASSERT_EQ(m->Upload(ctx, 128, 1, b.data(), format32, 128, 512, 0, 0, 0), 0u);
    EXPECT_EQ(sim::AllocationCount(), afterFirst) << "the second upload fits the pool";
    // Bytes reads the allocation directly, so Finish has to come first to let the engine complete
    // the copies.
    Finish();
    const uint8_t* bytes = Bytes(m);
    EXPECT_EQ(std::memcmp(bytes, a.data(), 256), 0);
    EXPECT_EQ(std::memcmp(bytes + 2048, b.data(), 512), 0);
    EXPECT_EQ(bytes[256], 0u) << "nothing past the first rectangle";
    EXPECT_EQ(bytes[2047], 0u) << "nothing before the second";
}

TEST_F(MemSim, UploadRefusalsAndRange) {
    MemoryObject* m = Buffer(256);
    ASSERT_NE(m, nullptr);
    const std::vector<uint8_t> a = Pattern(256, 3);
    const uint32_t before = sim::AllocationCount();
    // 0 means done and 1 refused. An empty rectangle counts as done without any staging being
    // taken.
    EXPECT_EQ(m->Upload(ctx, 0, 1, a.data(), format32, 0, 0, 0, 0, 0), 0u) << "empty width";
    EXPECT_EQ(m->Upload(ctx, 4, 0, a.data(), format32, 4, 0, 0, 0, 0), 0u) << "empty height";
    EXPECT_EQ(sim::AllocationCount(), before) << "nothing empty touches the pool";
    // The last four arguments are x, y, slice and level. 64 elements from x = 1 end at 65, past
    // the row of 64. The calls that follow each put one other argument out of range.
    EXPECT_EQ(m->Upload(ctx, 64, 1, a.data(), format32, 64, 1, 0, 0, 0), 1u) << "one element past the row";
    EXPECT_EQ(m->Upload(ctx, 4, 1, a.data(), format32, 4, 0, 0, 0, 1), 1u) << "level 1 of one level";
    EXPECT_EQ(m->Upload(ctx, 4, 1, a.data(), format32, 4, 0, 0, 1, 0), 1u) << "slice 1 of one face";
    EXPECT_EQ(m->Upload(ctx, 4, 1, a.data(), format32, 4, 0, 1, 0, 0), 1u) << "row 1 of one row";
}

TEST_F(MemSim, RectangleUploadIntoALinearSurfaceGoesRowByRow) {
    gsMemDesc d;
    d.type = 16;
    d.sampleMode = 1;
    auto* m = static_cast<MemoryObject*>(MemObject::Create(d, ctx, format32, 64, 4));
    ASSERT_NE(m, nullptr);
    objects.push_back(m);
    ASSERT_FALSE(m->IsLinearRow());
    const uint32_t pitch = m->surface.levels[0].pitch;
    ASSERT_GE(pitch, 64u);
    // Cleared so that the bytes around the rectangle can be checked for stray writes.
    std::memset(Bytes(m), 0, m->size);
    // 16 x 2 elements at (8, 1), host rows 20 elements apart.
    const std::vector<uint8_t> host = Pattern(20 * 2 * 4, 29);
    // Each host row is 20 elements, or 80 bytes, of which 16 elements, or 64 bytes, are uploaded;
    // the other 4 elements must not arrive.
    ASSERT_EQ(m->Upload(ctx, 16, 2, host.data(), format32, 20, 8, 1, 0, 0), 0u);
    Finish();
    const uint8_t* bytes = Bytes(m);
    for (uint32_t row = 0; row < 2; ++row) {
        // Target row 1 + row, column 8: with a pitch of 64 the first line starts at byte (64 + 8)
        // x 4 = 288. The bytes just before and just after the 64 copied ones must stay zero.
        const uint8_t* line = bytes + ((1 + row) * pitch + 8) * 4;
        EXPECT_EQ(std::memcmp(line, host.data() + row * 20 * 4, 16 * 4), 0) << "row " << row;
        EXPECT_EQ(line[-1], 0u) << "row " << row;
        EXPECT_EQ(line[16 * 4], 0u) << "row " << row;
    }
    EXPECT_EQ(bytes[pitch * 4 - 1], 0u) << "row 0 untouched";

    // A tiled surface is refused: the engine copies of this layer are linear.
    d.tiling = 2;
    auto* tiled = static_cast<MemoryObject*>(MemObject::Create(d, ctx, format32, 64, 64));
    ASSERT_NE(tiled, nullptr);
    objects.push_back(tiled);
    // Confirms that the tiling request took effect; on a linear surface the refusal below would
    // not be expected.
    ASSERT_NE(tiled->LayoutByte(), gsl::GS_LAYOUT_LINEAR);
    EXPECT_EQ(tiled->Upload(ctx, 16, 2, host.data(), format32, 20, 0, 0, 0, 0), 1u);
}

// A 64 x 64 surface of a 32-bit colour format (with capability 0x200 the CPU tiled copy would pack
// elements as depth and stencil), tiled or linear.
MemoryObject* Surface(gsCtx* ctx, gsAdaptor* adaptor, uint32_t tiling) {
    uint32_t colour = GSL_SURFACE_FORMAT_COUNT;
    for (uint32_t f = 0; f < GSL_SURFACE_FORMAT_COUNT && colour == GSL_SURFACE_FORMAT_COUNT; ++f) {
        const uint32_t caps = adaptor->caps.surface[HWL_CAPS_SURFACE_FORMAT_FIELD + f];
        if (gslSurfaceFormatTable[f].bitsPerElement == 32 && (caps & gsl::GS_CAP_SURFACE) &&
            !(caps & gsl::GS_CAP_TYPE0))
            colour = f;
    }
    // EXPECT instead of ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. Callers therefore check the result for null.
    EXPECT_NE(colour, GSL_SURFACE_FORMAT_COUNT);
    gsMemDesc d;
    d.type = 16;
    d.sampleMode = 1;
    d.tiling = tiling;
    auto* m = static_cast<MemoryObject*>(MemObject::Create(d, ctx, colour, 64, 64));
    EXPECT_NE(m, nullptr);
    return m;
}

TEST_F(MemSim, CopyRectLinearToTiledToLinear) {
    MemoryObject* from = Surface(ctx, adaptor, 0);
    MemoryObject* tiled = Surface(ctx, adaptor, 2);
    MemoryObject* to = Surface(ctx, adaptor, 0);
    ASSERT_TRUE(from && tiled && to);
    objects.insert(objects.end(), {from, tiled, to});
    ASSERT_EQ(from->LayoutByte(), gsl::GS_LAYOUT_LINEAR);
    ASSERT_NE(tiled->LayoutByte(), gsl::GS_LAYOUT_LINEAR);
    // The element array has no gaps between rows, so copying it in one piece is right only with a
    // pitch equal to the width of 64.
    ASSERT_EQ(from->surface.levels[0].pitch, 64u);
    const uint32_t bytes = 64 * 64 * 4;
    std::vector<uint32_t> elements(64 * 64);
    // The multiplier is odd, so no two elements are equal and a misplaced one is found.
    for (uint32_t i = 0; i < elements.size(); ++i) elements[i] = 0x01000193u * (i + 7);
    std::memcpy(Bytes(from), elements.data(), bytes);
    std::memset(Bytes(tiled), 0, tiled->size);
    std::memset(Bytes(to), 0, to->size);
    // Both copies are issued before Finish, so the second depends on the engine completing the
    // first beforehand.
    tiled->CopyRect(ctx, from, 0, 0, bytes);
    to->CopyRect(ctx, tiled, 0, 0, bytes);
    Finish();
    EXPECT_EQ(std::memcmp(Bytes(to), elements.data(), bytes), 0) << "the original bytes";
    // Guards against a copy that ignores tiling: the round trip would pass, but the first 64
    // elements would then lie in their linear order.
    EXPECT_NE(std::memcmp(Bytes(tiled), elements.data(), 64 * 4), 0) << "stored tiled";
    // The CPU's tiled addressing finds the same elements where the DMA engine put them.
    std::vector<uint32_t> back(64 * 64, 0);
    ASSERT_NE(tiled->Map(ctx, gsl::GS_MAP_READ_WAIT), nullptr);
    // TransferTiled works on a mapped surface: 1 as its second argument reads the surface into
    // memory, 0 writes it.
    EXPECT_EQ(tiled->TransferTiled(ctx, 1, gsl::MemRegion{0, 0, 64, 64}, back.data()), 1u);
    tiled->Unmap(ctx);
    EXPECT_EQ(back, elements);
}

TEST_F(MemSim, TransferTiledRoundTripThroughTheSurface) {
    MemoryObject* m = Surface(ctx, adaptor, 2);
    ASSERT_NE(m, nullptr);
    objects.push_back(m);
    std::vector<uint32_t> elements(64 * 64), back(64 * 64, 0);
    for (uint32_t i = 0; i < elements.size(); ++i) elements[i] = 0x9E3779B9u * (i + 1);
    const gsl::MemRegion all{0, 0, 64, 64};
    // Without a mapping TransferTiled returns 0, its failure value; Map has to come first.
    EXPECT_EQ(m->TransferTiled(ctx, 0, all, elements.data()), 0u) << "not mapped";
    auto* view = static_cast<uint8_t*>(m->Map(ctx, gsl::GS_MAP_DEFAULT));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(m->TransferTiled(ctx, 0, all, elements.data()), 1u);
    EXPECT_NE(std::memcmp(view, elements.data(), 64 * 4), 0) << "the first row is not stored in order";
    m->Unmap(ctx);
    Finish();
    ASSERT_NE(m->Map(ctx, gsl::GS_MAP_READ_WAIT), nullptr);
    EXPECT_EQ(m->TransferTiled(ctx, 1, all, back.data()), 1u);
    m->Unmap(ctx);
    EXPECT_EQ(back, elements) << "read back through the device";
    // ReadTiled maps what it needs itself; this layer gives no row granularity (taken as 1).
    std::fill(back.begin(), back.end(), 0u);
    // The object is unmapped at this point and back was cleared, so a match can come only from
    // this call.
    EXPECT_NE(m->ReadTiled(ctx, all, back.data()), 0u);
    EXPECT_EQ(back, elements);
}

TEST_F(MemSim, PoolIsRetiredWhenFullAndLargeUploadsGoAlone) {
    // Staging of n elements takes 4n bytes + 64 (the request's own alignment unit) + 64 (the pool's
    // rounding room): two uploads of 8000 elements need 2 x 32128 = 64256 bytes, within 65536; a third
    // no longer fits.
    MemoryObject* m = Buffer(3 * 32000);
    ASSERT_NE(m, nullptr);
    const std::vector<uint8_t> a = Pattern(32000, 5), b = Pattern(32000, 9), c = Pattern(32000, 11);
    ASSERT_EQ(m->Upload(ctx, 8000, 1, a.data(), format32, 8000, 0, 0, 0, 0), 0u);
    OsTrackerNode* firstPool = ctx->stagingPool.pool;
    ASSERT_NE(firstPool, nullptr);
    ASSERT_EQ(m->Upload(ctx, 8000, 1, b.data(), format32, 8000, 8000, 0, 0, 0), 0u);
    EXPECT_EQ(ctx->stagingPool.pool, firstPool);
    // The third upload would bring the pool to 3 x 32128 = 96384 bytes, so the pool is retired:
    // the list's next free entry, index deferred, must hold the first pool.
    const uint32_t deferred = ctx->deferredCount;
    ASSERT_EQ(m->Upload(ctx, 8000, 1, c.data(), format32, 8000, 16000, 0, 0, 0), 0u);
    EXPECT_NE(ctx->stagingPool.pool, firstPool) << "a new pool";
    ASSERT_EQ(ctx->deferredCount, deferred + 1) << "the full pool waits for the fence";
    EXPECT_EQ(ctx->deferredItems[deferred], firstPool);

    // 16400 elements: 65600 + 128 bytes exceed the pool.
    MemoryObject* big = Buffer(65600);
    ASSERT_NE(big, nullptr);
    const std::vector<uint8_t> d = Pattern(65600, 13);
    OsTrackerNode* pool = ctx->stagingPool.pool;
    const uint32_t live = sim::AllocationCount();
    ASSERT_EQ(big->Upload(ctx, 16400, 1, d.data(), format32, 16400, 0, 0, 0, 0), 0u);
    EXPECT_EQ(ctx->stagingPool.pool, pool) << "the pool stays";
    // oneOff must not keep pointing at an allocation that is waiting for release.
    EXPECT_EQ(ctx->stagingPool.oneOff, nullptr) << "released right after";
    EXPECT_EQ(sim::AllocationCount(), live + 1) << "the one-off allocation waits for the fence";
    Finish();
    // live + 1 with the one-off, minus the one-off and the first pool, is live - 1; the current
    // pool stays allocated.
    EXPECT_EQ(sim::AllocationCount(), live - 1) << "it and the first pool are freed behind it";
    EXPECT_EQ(std::memcmp(Bytes(m), a.data(), 32000), 0);
    EXPECT_EQ(std::memcmp(Bytes(m) + 32000, b.data(), 32000), 0);
    EXPECT_EQ(std::memcmp(Bytes(m) + 64000, c.data(), 32000), 0);
    EXPECT_EQ(std::memcmp(Bytes(big), d.data(), 65600), 0);
}

TEST_F(MemSim, CopyFromWholeElementsAndTheDmaSplit) {
    ASSERT_TRUE(ctx->HasDmaRing()) << "chip 19 has a DMA engine";
    const uint32_t granule = hwlCapsRole(adaptor->caps, HWL_ROLE_DMA_GRANULE);
    const uint32_t align = hwlCapsRole(adaptor->caps, HWL_ROLE_DMA_ALIGNMENT);
    ASSERT_NE(granule, 0u);
    ASSERT_NE(align, 0u);
    // Four granules hold the offset, the 2.5 granules copied and the byte checked behind them, as
    // long as align is under 1.5 granules.
    const uint32_t bytes = 4 * granule;
    MemoryObject* from = Buffer(bytes);
    MemoryObject* to = Buffer(bytes);
    MemoryObject* small = Buffer(64);
    ASSERT_TRUE(from && to && small);
    const std::vector<uint8_t> p = Pattern(bytes, 17);
    std::memcpy(Bytes(from), p.data(), bytes);

    // 10 bytes into 4-byte elements: 8 copied.
    small->CopyFrom(ctx, from, 0, 0, 10, 0);
    // 2.5 granules from aligned offsets: two granules on the DMA engine, the half by the command processor.
    const size_t dmaBefore = sim::Submissions().size();
    const uint64_t count = 2 * granule + granule / 2;
    to->CopyFrom(ctx, from, align, align, count, gsl::GS_COPY_DMA | gsl::GS_COPY_DMA_SYNC | gsl::GS_COPY_DMA_MARK);
    Finish();
    size_t dmaSubmissions = 0;
    // Adds 1 for each new submission whose node is not 0; the test takes those as the DMA
    // engine's.
    for (size_t i = dmaBefore; i < sim::Submissions().size(); ++i) dmaSubmissions += sim::Submissions()[i].node != 0;
    EXPECT_GE(dmaSubmissions, 1u) << "the DMA engine took the granules";
    // 10 / 4 is 2 whole elements, 8 bytes. The source has 41 and 172 at bytes 8 and 9, so copying
    // the remainder would break the two zero checks.
    EXPECT_EQ(std::memcmp(Bytes(small), p.data(), 8), 0);
    EXPECT_EQ(Bytes(small)[8], 0u);
    EXPECT_EQ(Bytes(small)[9], 0u);
    EXPECT_EQ(std::memcmp(Bytes(to) + align, p.data() + align, count), 0) << "destination = source";
    // align was asserted nonzero, so align - 1 is a valid index; the bytes on both sides of the
    // copied range must stay zero.
    EXPECT_EQ(Bytes(to)[align - 1], 0u);
    EXPECT_EQ(Bytes(to)[align + count], 0u);
}

TEST_F(MemSim, CopyMemoryCopiesFromTheStart) {
    MemoryObject* from = Buffer(1024);
    MemoryObject* to = Buffer(1024);
    ASSERT_TRUE(from && to);
    const std::vector<uint8_t> p = Pattern(1024, 23);
    std::memcpy(Bytes(from), p.data(), 1024);
    ctx->CopyMemory(to, from, 1000);
    Finish();
    EXPECT_EQ(std::memcmp(Bytes(to), p.data(), 1000), 0);
    // The source byte at 1000 is (1000 x 131 + 23) mod 256 = 207, so one byte too many would be
    // noticed.
    EXPECT_EQ(Bytes(to)[1000], 0u);
}

}  // namespace

namespace {

TEST_F(MemSim, DumpRangeRecordsTheAllocationsBytesWhileDumping) {
    MemoryObject* m = Buffer(64);
    ASSERT_NE(m, nullptr);
    const uint64_t before = osDumpSequence;
    m->DumpRange(ctx, 0, 4, "abcd");
    EXPECT_EQ(osDumpSequence, before) << "the dump is off";
    osDumpFlag = 1;
    m->DumpRange(ctx, 8, 4, "abcd");
    EXPECT_EQ(osDumpSequence, before + 1) << "one memory record";
    // The flag is global, so it is switched off again before other tests run.
    osDumpFlag = 0;
}

}  // namespace

namespace {

TEST_F(MemSim, CallerSystemMemoryIsReadByTheEngineAndMappedInPlace) {
    // 256 bytes of the caller's memory, 64 bytes into a page: the registration covers whole pages.
    void* pages = std::aligned_alloc(4096, 8192);
    ASSERT_NE(pages, nullptr);
    // The pointer does not start a page, so its distance from the page start has to be kept apart;
    // it comes back below in surface.memory.offset.
    uint8_t* caller = static_cast<uint8_t*>(pages) + 64;
    const std::vector<uint8_t> p = Pattern(256, 5);
    std::memcpy(caller, p.data(), p.size());
    gsMemDesc d;
    d.type = 0;
    d.domain = 1;
    d.sampleMode = 1;
    d.userPointer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(caller));
    MemObject* m = MemObject::Create(d, ctx, format32, 64, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, gsl::MEM_KIND_SYSTEM);
    EXPECT_EQ(m->Map(ctx, 0), caller) << "the CPU uses the caller's own memory";
    EXPECT_EQ(m->surface.memory.offset, 64u) << "the caller's pointer into its first page";
    MemoryObject* to = Buffer(256);
    ASSERT_NE(to, nullptr);
    to->CopyFrom(ctx, m, 0, 0, 256, 0);
    Finish();
    EXPECT_EQ(std::memcmp(Bytes(to), p.data(), p.size()), 0) << "the engine read the caller's bytes";
    const uint32_t allocations = sim::AllocationCount();
    ctx->DestroyMemObject(m);
    // No flush comes between the destruction and the count: unlike a MemoryObject's allocation,
    // the registration does not wait for a submission.
    EXPECT_EQ(sim::AllocationCount(), allocations - 1) << "the registration goes at once";
    d.userPointer = 0;
    EXPECT_EQ(MemObject::Create(d, ctx, format32, 64, 1), nullptr) << "no caller memory";
    // Freed last, after the object and its registration are gone, since the engine reads these
    // pages directly.
    std::free(pages);
}

}  // namespace

namespace {

TEST_F(MemSim, AliasOpensASharedAllocationAndClosesItAtOnce) {
    // Another device's 256 x 16 surface of 4-byte elements, shared by handle.
    namespace ap = plat::alloc_private;
    std::vector<uint8_t> record(ap::kSize, 0);
    // The first word holds the record's own size. The fields after it must agree with each other:
    // 256 elements x 4 bytes give the pitch of 1024, and 16 rows x 1024 give the size of the
    // resource.
    plat::StoreU32(record.data(), 0, ap::kSize);
    plat::StoreU32(record.data(), ap::kWidth, 256);
    plat::StoreU32(record.data(), ap::kHeight, 16);
    plat::StoreU32(record.data(), ap::kPitchBytes, 1024);
    plat::StoreU32(record.data(), ap::kRows, 16);
    plat::StoreU32(record.data(), ap::kLevels, 1);
    plat::StoreU32(record.data(), ap::kD3dFormat, 21);
    plat::StoreU32(record.data(), ap::kPixelFormat, 3);
    const plat::D3DKMT_HANDLE share = sim::CreateSharedResource({record}, 16 * 1024);
    ASSERT_NE(share, 0u);
    gsMemDesc d;
    d.type = 15;
    d.domain = 11;
    d.tiling = 1;
    d.sampleMode = 1;
    // For this type and domain userPointer carries the share handle, not an address.
    d.userPointer = share;
    MemObject* alias = MemObject::Create(d, ctx, format32, 256, 16);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(sim::ResourceCount(), 1u);
    // What the other device wrote reaches this context's engine.
    const std::vector<uint8_t> p = Pattern(64, 9);
    // Writing through Bytes stands for the other device's output, and has to happen before the
    // engine copies from the alias.
    std::memcpy(Bytes(alias), p.data(), p.size());
    MemoryObject* to = Buffer(64);
    ASSERT_NE(to, nullptr);
    to->CopyFrom(ctx, alias, 0, 0, 64, 0);
    Finish();
    EXPECT_EQ(std::memcmp(Bytes(to), p.data(), p.size()), 0);
    ctx->DestroyMemObject(alias);
    // Read without a flush in between; a close that waited for one would still count 1.
    EXPECT_EQ(sim::ResourceCount(), 0u) << "closed at once, not behind the next submission";
    d.userPointer = 0;
    EXPECT_EQ(MemObject::Create(d, ctx, format32, 256, 16), nullptr) << "no shared handle";
}

}  // namespace
