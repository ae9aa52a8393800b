// Mask objects: the record-only types, their auxiliary blocks, and what Bind and Fill hand to the
// surface entries.
#include "gsl/mask_object.h"
#include "mem_fixture.h"

namespace {

using gsl::MaskObject;

// Checks which surface entry a mask object calls for each kind of auxiliary block, and with what
// data, by putting recording fakes into the context's function table. Tests get their context from
// OpenMasks, which empties the records, opens the context and then installs the fakes. They create
// masks through MemObject::Create and compare the recorded calls. FakeTable casts the request it
// is given to TableCall, so the order and types of these fields must match that request.
struct TableCall {
    uint32_t width, height;
    void* table;
};

class MaskTest : public MemTest {
public:
    static inline std::vector<TableCall> tables;
    static inline std::vector<uint32_t> clears;  // the block's kind word of each clear
    static inline std::vector<char> binds;
    static uint32_t FakeTable(HwlContext*, const void* request) {
        // Copied at once, since the request need not outlive the call.
        tables.push_back(*static_cast<const TableCall*>(request));
        return 0;
    }
    static inline std::vector<HwlAuxBlock> clearBlocks;
    static void FakeClear(HwlContext*, const void* block, uint32_t, uint32_t) {
        clears.push_back(static_cast<const uint32_t*>(block)[0]);
        // The whole block is kept, so a test can check the fill value and the CPU address beside
        // the kind.
        clearBlocks.push_back(*static_cast<const HwlAuxBlock*>(block));
    }
    // Each bind entry leaves its own letter, so one vector shows both which entry ran and in what
    // order.
    static void FakeSurface2(HwlContext*, uint32_t, void*) { binds.push_back('2'); }
    static void FakeClearValues(HwlContext*, uint32_t, float, uint32_t) { binds.push_back('v'); }

protected:
    gsCtx* OpenMasks() {
        tables.clear();
        clears.clear();
        clearBlocks.clear();
        binds.clear();
        gsCtx* c = Open();
        if (!c) return nullptr;
        // Changes only this context's copy of the table.
        c->funcs.surface.hwlComputeMaskSize = FakeTable;
        c->funcs.surface.hwlClearAuxBuffer = FakeClear;
        c->funcs.surface.hwlSurface2 = FakeSurface2;
        c->funcs.surface.hwlSetClearValues = FakeClearValues;
        return c;
    }
};

TEST_F(MaskTest, RecordOnlyTypesAndTheirBlocks) {
    gsCtx* c = OpenMasks();
    ASSERT_NE(c, nullptr);
    struct Case {
        uint32_t type, auxKind;
    };
    for (const Case& k : {Case{7, 2}, Case{9, 0}}) {
        // The cast gives null both when creation fails and when the object is of another class, so
        // one assertion covers both.
        auto* m = dynamic_cast<MaskObject*>(gsl::MemObject::Create(Desc(k.type), c, format32, 64, 1));
        ASSERT_NE(m, nullptr) << "type " << k.type;
        EXPECT_EQ(m->kind, gsl::MEM_KIND_MASK);
        EXPECT_EQ(m->GetSurfaceRecord(0)[gsl::GS_AUX_WORD_KIND], k.auxKind) << "type " << k.type;
        // These masks have a single record, so index 1 is already past the end and yields a block
        // of zeros, not null.
        const uint32_t* zero = m->GetSurfaceRecord(1);
        ASSERT_NE(zero, nullptr);
        for (uint32_t w = 0; w < gsl::GS_AUX_BLOCK_WORDS; ++w) EXPECT_EQ(zero[w], 0u) << "past the records";
        // Returns 1 even with a null source.
        EXPECT_EQ(m->Upload(c, 1, 1, nullptr, 0, 0, 0, 0, 0, 0), 1u);
        c->DestroyMemObject(m);
    }
    // Types that size buffers for an owner are not made without one.
    for (uint32_t type : {8u, 20u, 23u, 24u})
        EXPECT_EQ(gsl::MemObject::Create(Desc(type), c, format32, 64, 1), nullptr) << "type " << type;
    // Indexed by type - 7: type 8 gives kind 1, type 20 is entry 13 and gives 4, and type 23 is
    // entry 16 and gives 5. Type 30 below, past the table, gets 2.
    const uint32_t kinds[] = {2, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, 2, 2, 5, 0};
    for (uint32_t t = 7; t <= 24; ++t) EXPECT_EQ(gsl::gslMaskAuxKind(t), kinds[t - 7]) << "type " << t;
    EXPECT_EQ(gsl::gslMaskAuxKind(30), 2u);
}

TEST_F(MaskTest, FillAndBindByKind) {
    gsCtx* c = OpenMasks();
    ASSERT_NE(c, nullptr);
    auto* m = dynamic_cast<MaskObject*>(gsl::MemObject::Create(Desc(7), c, format32, 64, 1));
    ASSERT_NE(m, nullptr);
    m->Fill(c, 0x1234, 0);
    m->Bind(c, 0);
    EXPECT_EQ(clears, (std::vector<uint32_t>{2}));
    ASSERT_EQ(clearBlocks.size(), 1u);
    EXPECT_EQ(clearBlocks[0].fillValue, 0x1234u);
    EXPECT_EQ(clearBlocks[0].cpuAddress, 0u) << "the fill value is no address to clear through";
    EXPECT_EQ(binds, (std::vector<char>{'2'}));

    // A hierarchical-depth table goes to the mask-table entry, and only through a view it can write.
    m->masks[0].aux[gsl::GS_AUX_WORD_KIND] = gsl::GS_AUX_KIND_HIZ_TABLE;
    m->masks[0].maskPitch = 64;
    m->masks[0].maskHeight = 32;
    // maskTable is still zero here, so Fill has no view to write through and must make no call.
    m->Fill(c, 0x1234, 0);
    EXPECT_TRUE(tables.empty()) << "the fill value is no table address";
    uint32_t table[16] = {};
    // The field holds the address in 32 bits, so the pointer comparison below relies on the
    // array's address fitting in them.
    m->masks[0].maskTable = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table));
    m->Fill(c, 0x1234, 0);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].width, 64u);
    EXPECT_EQ(tables[0].height, 32u);
    EXPECT_EQ(tables[0].table, table);
    m->Bind(c, 0);
    EXPECT_EQ(binds, (std::vector<char>{'2', 'v'}));
    m->masks[0].aux[gsl::GS_AUX_WORD_KIND] = 4;
    m->Bind(c, 0);
    // The mask has one record, so index 5 must be ignored; the clear count stays at 1.
    m->Fill(c, 0, 5);  // no record 5
    EXPECT_EQ(binds.size(), 2u) << "kind 4 binds nothing";
    EXPECT_EQ(clears.size(), 1u);
    // The table is this test's stack array, so the object gives up the address before it is
    // destroyed.
    m->masks[0].maskTable = 0;
    const uint32_t deferred = c->deferredCount;
    c->DestroyMemObject(m);
    EXPECT_EQ(c->deferredCount, deferred) << "records without a buffer queue nothing";
}

}  // namespace
