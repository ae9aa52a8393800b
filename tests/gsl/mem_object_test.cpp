// The memory-object factory: capability tests per type, what a created object holds, the mip count and
// tiling code, and the deferred release of allocations.
#include "kmd/os_adapter_record.h"
#include "mem_fixture.h"

using gsl::gsMemDesc;
using gsl::MemObject;
using gsl::MemoryObject;

TEST_F(MemTest, FormatSupportPerTypeAndSampleMode) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    struct Case {
        uint32_t type, caps, sampleMode;
        bool typeWords;  // the two further words type 19 needs
        bool expected;
    };
    // Type 0 needs 0x200 and, unless sampleMode is 1, also 0x8: 0x200 alone passes with mode 1 and
    // fails with mode 0, and 0x208 passes. Types 14 and 17 pass with 0x40000 in place of 0x200.
    // Types 3, 13 and 20 fail even with every bit set, so their refusal does not depend on the
    // word.
    const Case cases[] = {
        {0, 0x200, 1, false, true},         // sample mode 1 waives bit 0x8
        {0, 0x200, 0, false, false},
        {0, 0x208, 0, false, true},
        {1, 0x2008, 0, false, true},
        {2, 0x200 | 0x8, 0, false, false},  // types 1, 2 test bit 0x2000
        {14, 0x40008, 0, false, true},
        {17, 0x40000, 1, false, true},
        {21, 0x40000, 0, false, false},
        {18, 0x400000, 0, false, true},     // no sample test
        {18, 0x40008, 0, false, false},
        {19, 0x800000, 0, true, true},
        {19, 0x800000, 0, false, false},
        {3, 0xFFFFFFFF, 1, true, false},    // not a plain memory type
        {13, 0xFFFFFFFF, 1, true, false},
        {20, 0xFFFFFFFF, 1, true, false},
    };
    for (const Case& k : cases) {
        SetFormatCaps(format32, k.caps);
        // Both words are set or cleared together, so type 19 is tested with both or with neither.
        hwlSetCapsRole(adaptor->caps, HWL_ROLE_TYPE19_A, k.typeWords);
        hwlSetCapsRole(adaptor->caps, HWL_ROLE_TYPE19_B, k.typeWords);
        gsMemDesc d = Desc(k.type);
        d.sampleMode = k.sampleMode;
        EXPECT_EQ(MemObject::IsFormatSupported(c, format32, d), k.expected) << "type " << k.type << " caps 0x"
                                                                            << std::hex << k.caps;
    }
    EXPECT_FALSE(MemObject::IsFormatSupported(c, GSL_SURFACE_FORMAT_COUNT, Desc(0))) << "not a format";
}

TEST_F(MemTest, FactoryRefusesWhatItCannotMake) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    const uint32_t before = sim::AllocationCount();
    EXPECT_EQ(MemObject::Create(Desc(25), c, format32, 64, 1), nullptr);
    EXPECT_EQ(MemObject::Create(Desc(0xFFFFFFFF), c, format32, 64, 1), nullptr);
    // The type 18 bit is left out while GS_CAP_SURFACE stays, so the type 16 requests below are
    // refused for their format index or tiling and not for a missing capability.
    SetFormatCaps(format32, gsl::GS_CAP_SURFACE | gsl::GS_CAP_MULTISAMPLE);
    EXPECT_EQ(MemObject::Create(Desc(18, 5), c, format32, 64, 1), nullptr) << "type 18 without bit 0x400000";
    EXPECT_EQ(MemObject::Create(Desc(16), c, 200, 64, 1), nullptr) << "format out of range";
    gsMemDesc badTiling = Desc(16);
    badTiling.tiling = 9;
    EXPECT_EQ(MemObject::Create(badTiling, c, format32, 64, 1), nullptr);
    EXPECT_EQ(sim::AllocationCount(), before);
    // Each refusal comes before the layout entry is called, so no layout or allocation has to be
    // undone.
    EXPECT_TRUE(layouts.empty());
}

TEST_F(MemTest, CreatedSurfaceHoldsItsLayoutAndAllocation) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    const uint32_t before = sim::AllocationCount();
    gsMemDesc d = Desc(17);
    d.surfaceFlag = 5;
    d.layoutMode = 1;
    MemoryObject* m = Make(c, d, 16, 8);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(sim::AllocationCount(), before + 1);
    EXPECT_EQ(m->kind, gsl::MEM_KIND_MEMORY);
    // 16 x 8 elements x 6 faces x 4 bytes = 3072 bytes; hwlSurfaceByteSize below counts a single
    // face, 512 bytes.
    EXPECT_EQ(m->size, 16u * 8 * 6 * 4) << "a cube has six faces";
    EXPECT_EQ(m->surface.format, format32);
    EXPECT_EQ(m->surface.depth, 6u);
    EXPECT_EQ(m->surface.kind, 2u);
    EXPECT_EQ(m->surface.width, 16u);
    EXPECT_EQ(m->surface.height, 8u);
    EXPECT_EQ(m->surface.levels[0].pitch, 16u);
    EXPECT_EQ(hwlSurfaceByteSize(m->surface), 16u * 8 * 4);
    EXPECT_NE(m->surface.memory.allocation, 0u);
    OsAllocInfo info{};
    osAllocGetInfo(c->queue, m->GetAllocation(), &info);
    EXPECT_EQ(m->surface.memory.base, info.gpuAddressWord);
    EXPECT_EQ(m->surface.surfaceFlag, 5u);
    EXPECT_EQ(m->surface.formatFlag, gslSurfaceFormatTable[format32].flag);
    EXPECT_EQ(m->GetAuxWord(), 1u);
    const gsl::MemRegion* r = m->GetOffset();
    EXPECT_EQ(r->width, 16u);
    EXPECT_EQ(r->height, 8u);
    EXPECT_EQ(m->moreSurfaces, nullptr);
    ASSERT_EQ(layouts.size(), 1u);
    EXPECT_EQ(layouts[0].allocClass, 5u);
    EXPECT_EQ(layouts[0].faces, 6u);

    const uint32_t deferred = c->deferredCount;
    c->DestroyMemObject(m);
    EXPECT_EQ(c->deferredCount, deferred + 1) << "the allocation waits for the next submission";
    EXPECT_EQ(sim::AllocationCount(), before + 1) << "nothing is freed at once";
    c->Flush();
    EXPECT_EQ(c->deferredCount, 0u);
}

TEST_F(MemTest, MipCountSamplesAndSizeRules) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    // Only four samples are enabled here; the row with sample mode 2 relies on its own word
    // staying unset.
    hwlSetCapsRole(adaptor->caps, HWL_ROLE_SAMPLES4, 1);
    struct Case {
        uint32_t type, width, height, mipmapped, sampleMode;
        bool made;
        uint32_t mips, samples;
        uint64_t size;
    };
    const Case cases[] = {
        {16, 8, 8, 1, 0, true, 4, 1, 256},
        {16, 6, 1, 1, 0, true, 4, 1, 24},
        {16, 1, 1, 1, 0, true, 1, 1, 4},
        {16, 8, 8, 0, 0, true, 1, 1, 256},
        {2, 16, 1, 0, 0, true, 1, 1, 128},  // type 2 is twice the layout size
        {0, 16, 1, 0, 3, false, 0, 0, 0},   // sample mode 3 is refused
        {0, 16, 1, 0, 2, false, 0, 0, 0},   // no word for two samples
        {0, 16, 1, 0, 4, true, 1, 4, 64},
        {0, 16, 1, 0, 12, true, 1, 1, 64},  // beyond the table: passes as one sample
    };
    for (const Case& k : cases) {
        gsMemDesc d = Desc(k.type);
        d.mipmapped = k.mipmapped;
        d.sampleMode = k.sampleMode;
        MemoryObject* m = Make(c, d, k.width, k.height);
        EXPECT_EQ(m != nullptr, k.made) << "type " << k.type << " sample mode " << k.sampleMode;
        // Refused rows end here, so the zeros in their last columns are never compared.
        if (!m) continue;
        EXPECT_EQ(m->surface.mipCount, k.mips) << k.width << "x" << k.height;
        EXPECT_EQ(m->surface.sampleCount, k.samples);
        EXPECT_EQ(m->size, k.size);
        c->DestroyMemObject(m);
    }
}

TEST_F(MemTest, EmptyLayoutAndTilingReadBack) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    const uint32_t before = sim::AllocationCount();
    emptyLayout = true;
    // Built without the factory so that the codes Allocate returns can be seen; Create would show
    // a failure only as null.
    MemoryObject* raw = gslNewObject<MemoryObject>(Desc(16), 1u);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->Allocate(c, format32, 16, 16), 1u) << "the chip allows empty surfaces";
    hwlSetCapsRole(adaptor->caps, HWL_ROLE_REFUSE_EMPTY, 1);
    EXPECT_EQ(raw->Allocate(c, format32, 16, 16), 3u);
    // Width 0 still gives 1 although an empty layout is now refused with 3, so the zero width is
    // handled before the layout's result is judged.
    EXPECT_EQ(raw->Allocate(c, format32, 0, 16), 1u);
    c->DestroyMemObject(raw);
    EXPECT_EQ(sim::AllocationCount(), before);
    // Must be off again here: with HWL_ROLE_REFUSE_EMPTY still set, the objects made below would
    // be refused.
    emptyLayout = false;

    // Type 1 with tiling 2 gets a TilingInfo; an auxiliary size in it makes the read-back tiling 2.
    gsMemDesc d = Desc(1);
    d.tiling = 2;
    auxTiling = true;
    MemoryObject* m = Make(c, d);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->tilingInfo, nullptr);
    EXPECT_EQ(m->desc.tiling, 2u);
    EXPECT_EQ(layouts.back().allocClass, 0u);
    c->DestroyMemObject(m);
    auxTiling = false;

    // Without a TilingInfo the allocation's layout byte decides.
    m = Make(c, Desc(16));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->tilingInfo, nullptr);
    EXPECT_EQ(m->desc.tiling, gsl::gslTilingCode(m->surface.levels[0].tiling));
    c->DestroyMemObject(m);
}

TEST_F(MemTest, SixteenBitFormatsTakeTheNarrowTilingVariant) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    uint32_t format16 = GSL_SURFACE_FORMAT_COUNT;
    for (uint32_t f = 0; f < GSL_SURFACE_FORMAT_COUNT && format16 == GSL_SURFACE_FORMAT_COUNT; ++f)
        if (gslSurfaceFormatTable[f].bitsPerElement == 16) format16 = f;
    ASSERT_LT(format16, GSL_SURFACE_FORMAT_COUNT);
    // Open sets the capabilities of format32 alone, so the 16-bit format needs its own.
    SetFormatCaps(format16, gsl::GS_CAP_SURFACE | gsl::GS_CAP_MULTISAMPLE);
    gsMemDesc d = Desc(16);
    d.tiling = 1;
    ASSERT_EQ((gsl::gslTilingWordTable[1] >> 8) & 0xFF, 1u);
    MemObject* m = MemObject::Create(d, c, format16, 32, 32);
    ASSERT_NE(m, nullptr);
    // Clearing 0xFD00 and setting 0x200 turns the second byte from 1, asserted above, into 2: 0x01
    // & 0x02 is 0, then 0x02 is set. The other bytes stay as in the table.
    EXPECT_EQ(layouts.back().tiling, (gsl::gslTilingWordTable[1] & ~0xFD00u) | 0x200);
    c->DestroyMemObject(m);
    m = MemObject::Create(d, c, format32, 32, 32);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(layouts.back().tiling, gsl::gslTilingWordTable[1]);
    c->DestroyMemObject(m);
}

TEST_F(MemTest, ReleaseQueuesOnceAndGrowsTheListByTen) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    c->Flush();
    ASSERT_EQ(c->deferredCount, 0u);
    // The list is dropped so that growth can be watched from capacity 0. Its count must be 0
    // first, or queued allocations would be lost with it.
    std::free(c->deferredItems);
    c->deferredItems = nullptr;
    c->deferredCapacity = 0;

    MemoryObject* none = gslNewObject<MemoryObject>(Desc(16), 1u);
    ASSERT_NE(none, nullptr);
    // An object that was never allocated must not even make the list grow.
    none->ReleaseAllocation(c);
    EXPECT_EQ(c->deferredCount, 0u) << "nothing to release";
    EXPECT_EQ(c->deferredCapacity, 0u);
    gslDeleteObject(none);

    std::vector<MemoryObject*> objs;
    // Eleven is one more than the first ten slots hold, which forces exactly one further growth.
    for (int i = 0; i < 11; ++i) {
        objs.push_back(Make(c, Desc(16)));
        ASSERT_NE(objs.back(), nullptr);
    }
    for (int i = 0; i < 11; ++i) {
        objs[i]->ReleaseAllocation(c);
        EXPECT_EQ(objs[i]->GetAllocation(), nullptr);
        objs[i]->ReleaseAllocation(c);  // a second release has nothing left to queue
        // At i = 9 the tenth entry fills the list and the repeated release must not grow it; at i
        // = 10 the eleventh entry raises the capacity to 20.
        EXPECT_EQ(c->deferredCapacity, i < 10 ? 10u : 20u) << "after " << i + 1;
    }
    EXPECT_EQ(c->deferredCount, 11u);
    for (MemoryObject* m : objs) c->DestroyMemObject(m);
    // Destroying an object whose allocation is already queued must not queue it again, or it would
    // be released twice.
    EXPECT_EQ(c->deferredCount, 11u);
}

TEST_F(MemTest, BaseDefaultsAndFurtherGpuRecords) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    // Three GPUs mean the object's own surface record plus two in moreSurfaces; index 1 is the
    // last of them.
    MemoryObject* m = gslNewObject<MemoryObject>(Desc(16), 3u);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->moreSurfaceCount, 2u);
    const MemSurfaceRecord zero{};
    EXPECT_EQ(std::memcmp(&m->moreSurfaces[1], &zero, sizeof zero), 0);
    EXPECT_EQ(m->surface.format, 41u) << "unallocated";
    EXPECT_EQ(m->surface.levels[15].tiling, gsl::GS_PRESET_TILING);
    EXPECT_EQ(m->mapMode, 3u);
    EXPECT_EQ(m->accessKind, 4u);
    EXPECT_EQ(m->Map(c, 3), nullptr) << "nothing to map";
    const MemObject& base = *m;
    // The qualified name calls MemObject's own GetOffset even where MemoryObject overrides it.
    EXPECT_EQ(base.MemObject::GetOffset()->width, 0u);
    EXPECT_EQ(base.GetExtent()->height, 0u);
    c->DestroyMemObject(m);
}

namespace {

// A memory object placed at a position of its own per display, as shared display surfaces are.
class PlacedObject : public MemoryObject {
public:
    PlacedObject() : MemoryObject(gsMemDesc{}, 1u) {}
    // The result depends on the display, so the test can tell which one GetPositionInfo asks for:
    // 70 and 90 mean display 0.
    void GetPosition(uint32_t display, uint32_t* x, uint32_t* y) const override {
        *x = 70 + display;
        *y = 90 + display;
    }
};

}  // namespace

// Words 0-1 the position of surface 0, word 2 the width and word 3 the height of the SurfaceRecord.
TEST_F(MemTest, PositionInfoIsThePositionAndTheSize) {
    PlacedObject* m = gslNewObject<PlacedObject>();
    ASSERT_NE(m, nullptr);
    m->surface.width = 640;
    m->surface.height = 480;
    // Filled with 1 so that a word GetPositionInfo leaves unwritten fails its check.
    uint32_t out[4] = {1, 1, 1, 1};
    MemObject::GetPositionInfo(out, m);
    EXPECT_EQ(out[0], 70u);
    EXPECT_EQ(out[1], 90u);
    EXPECT_EQ(out[2], 640u);
    EXPECT_EQ(out[3], 480u);
    gslDeleteObject(m);
}
