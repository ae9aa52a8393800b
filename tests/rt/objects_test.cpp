// Runtime object classes over graphics-service memory objects: allocation kinds, sizes and formats,
// mapping rules, caller memory refusals, memory handles and the placeholder variants.
#include <cstdlib>
#include <vector>

#include "gsl/mem_fixture.h"
#include "rt/module_tables.h"
#include "rt/objects.h"

namespace {

// Runs the runtime's device, resource and context objects over a simulated memory service, then
// repeats the calls on the placeholder variants. The fixture opens a graphics context, hangs it on
// an adapter in slot 0 of the global adapter table, and opens a device that finds the adapter by
// that index. Resources and contexts then come from the device's factory methods, and the tests
// delete them. In the operations checked here 0 means success and 1 means refusal, so many tests
// also look at what a refused call left behind. The adapter's settings steer each allocation and
// can be changed between calls.
class RtObjects : public MemTest {
protected:
    void SetUp() override {
        MemTest::SetUp();
        ctx = Open();
        ASSERT_NE(ctx, nullptr);
        // These are the surface formats that element formats 11 and 16 turn into. A format without
        // the surface capability is refused, which RefusedAllocationsAnswerOne relies on.
        for (uint32_t f : {7u, 82u}) SetFormatCaps(f, gsl::GS_CAP_SURFACE);
        adapter = BackendAdapter{};
        adapter.internalCtx = ctx;
        // The slot must be filled before Open, which answers 1 when the table holds no adapter at
        // the device's index.
        rtBackendAdapters[0] = &adapter;
        device = new KIVGPUDeviceObject(0);
        ASSERT_EQ(device->Open(), 0u);
        // Leak checks compare against this baseline, so it is taken after Open and before a test
        // allocates anything.
        contextAllocations = sim::AllocationCount();  // the context's own command memory
    }
    void TearDown() override {
        // The device goes first, while the adapter and the base fixture it was opened on still
        // exist.
        delete device;
        // The table is global but the adapter is a fixture member, so a pointer left here would
        // dangle into the next test.
        rtBackendAdapters[0] = nullptr;
        MemTest::TearDown();
    }
    gsCtx* ctx = nullptr;
    BackendAdapter adapter{};
    KIVDeviceObject* device = nullptr;
    uint32_t contextAllocations = 0;
};

TEST_F(RtObjects, DeviceOpenAndNewResourceDefaults) {
    EXPECT_EQ(device->adapter, &adapter);
    EXPECT_EQ(device->dummyBindKind, 1u);
    KIVGPUDeviceObject unbound(3);  // slot 3 of the adapter table is empty
    EXPECT_EQ(unbound.Open(), 1u);
    EXPECT_EQ(unbound.adapter, nullptr);

    KIVResourceObject* r = device->NewResource();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->device, device);
    EXPECT_EQ(r->boundCount, 0u);
    EXPECT_EQ(r->memory, nullptr);
    EXPECT_EQ(r->mapped, 0u);
    EXPECT_EQ(r->memoryKind, 0u);
    // A new resource already reads as 2D with element format 11, although it has no memory and a
    // size of 0 x 0. Code that needs to know whether something is allocated must look at memory,
    // not at these fields.
    EXPECT_EQ(r->is2D, 1u);
    EXPECT_EQ(r->width, 0u);
    EXPECT_EQ(r->height, 0u);
    EXPECT_EQ(r->format, 11u);
    delete r;
}

TEST_F(RtObjects, AllocationKindsSizesAndFormats) {
    enum Op { LOCAL2D, LOCAL1D, REMOTE2D, REMOTE1D };
    // One allocation request with the descriptor it should produce. Forcing remote memory, the
    // first setting, changes a local request's kind from 0 to 1 and its domain from 2 to 0, while
    // width, height and format stay as asked.
    struct Row {
        const char* name;
        Op op;
        AllocSettings settings;
        uint32_t format;  // runtime element format
        // The tiling column is an index into gsl::gslTilingWordTable, not the word itself. Only
        // the plain local 2D row expects entry 1; the 1D, remote and untiled rows expect entry 0.
        uint32_t kind, is2D, width, height, type, domain, surfaceFormat, tiling;
        // For the first row this is 64 x 32 x 4 = 8,192 bytes. Element formats 11 and 16 both take
        // 4 bytes per element.
        uint64_t bytes;  // the stand-in layout: width x height x element bytes
    };
    const Row rows[] = {
        {"local 2D", LOCAL2D, {0, 0, 0, 1}, 11, 0, 1, 64, 32, 15, 2, 7, 1, 64 * 32 * 4},
        {"local 2D untiled", LOCAL2D, {0, 1, 0, 1}, 11, 0, 1, 64, 32, 15, 2, 7, 0, 64 * 32 * 4},
        {"local 2D forced remote", LOCAL2D, {1, 0, 0, 0}, 11, 1, 1, 64, 32, 15, 0, 7, 0, 64 * 32 * 4},
        {"local 1D", LOCAL1D, {0, 0, 0, 1}, 16, 0, 0, 256, 1, 16, 2, 82, 0, 256 * 4},
        {"local 1D forced remote", LOCAL1D, {1, 0, 0, 0}, 16, 1, 0, 256, 1, 16, 0, 82, 0, 256 * 4},
        {"remote 2D", REMOTE2D, {0, 0, 0, 1}, 11, 1, 1, 64, 16, 15, 0, 7, 0, 64 * 16 * 4},
        {"remote 2D other pool", REMOTE2D, {0, 0, 1, 0}, 11, 1, 1, 64, 16, 15, 8, 7, 0, 64 * 16 * 4},
        {"remote 1D", REMOTE1D, {0, 0, 0, 0}, 16, 1, 0, 100, 1, 16, 0, 82, 0, 100 * 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        adapter.settings = row.settings;
        KIVResourceObject* r = device->NewResource();
        // Starts as the failure answer, so an operation without a case below would fail the
        // assertion instead of passing unnoticed.
        uint32_t result = 1;
        switch (row.op) {
        case LOCAL2D: result = r->AllocLocal2D(row.width, row.height, row.format, 0, 0); break;
        case LOCAL1D: result = r->AllocLocal1D(row.width, row.format, 0, 0); break;
        case REMOTE2D: result = r->AllocRemote2D(row.width, row.height, row.format, 0, 0); break;
        case REMOTE1D: result = r->AllocRemote1D(row.width, row.format, 0, 0); break;
        }
        ASSERT_EQ(result, 0u);
        ASSERT_NE(r->memory, nullptr);
        EXPECT_EQ(r->memoryKind, row.kind);
        EXPECT_EQ(r->is2D, row.is2D);
        EXPECT_EQ(r->width, row.width);
        EXPECT_EQ(r->height, row.height);
        EXPECT_EQ(r->format, row.format);
        EXPECT_EQ(r->memory->desc.type, row.type);
        EXPECT_EQ(r->memory->desc.domain, row.domain);
        EXPECT_EQ(r->memory->surface.format, row.surfaceFormat);
        // The latest recorded layout belongs to the allocation just made, so this has to be read
        // before another one happens.
        EXPECT_EQ(layouts.back().tiling, gsl::gslTilingWordTable[row.tiling]);
        EXPECT_EQ(r->memory->size, row.bytes);
        EXPECT_EQ(r->memory->desc.sampleMode, 1u);
        // Free gives back the memory and clears the pointer, but the resource object itself still
        // has to be deleted.
        EXPECT_EQ(r->Free(), 0u);
        EXPECT_EQ(r->memory, nullptr);
        delete r;
    }
    // Eight allocations and eight frees must bring the count back to the baseline, whichever
    // domain the memory came from.
    EXPECT_EQ(sim::AllocationCount(), contextAllocations);
}

TEST_F(RtObjects, RefusedAllocationsAnswerOne) {
    KIVResourceObject* r = device->NewResource();
    EXPECT_EQ(r->AllocRemote1D(16, 23, 0, 0), 1u);  // no element format 23
    EXPECT_EQ(r->memory, nullptr);
    // Element format 2 does exist, so this request gets further than the one above and fails on
    // the capability that SetUp gave only to 7 and 82.
    EXPECT_EQ(r->AllocLocal2D(16, 16, 2, 0, 0), 1u);  // surface format 41 has no surface capability here
    EXPECT_EQ(r->memory, nullptr);
    delete r;
}

TEST_F(RtObjects, MapRules) {
    KIVResourceObject* r = device->NewResource();
    void* p = nullptr;
    uint32_t pitch = 0;
    EXPECT_EQ(r->Map(&p, &pitch, 0), 1u);  // nothing allocated yet
    EXPECT_EQ(r->Unmap(), 1u);              // not mapped

    ASSERT_EQ(r->AllocRemote2D(64, 8, 11, 0, 0), 0u);
    ASSERT_EQ(r->Map(&p, &pitch, 0), 0u);
    ASSERT_NE(p, nullptr);
    // The pitch counts elements, not bytes: a row of 64 four-byte elements is 256 bytes long but
    // reports 64.
    EXPECT_EQ(pitch, 64u);
    EXPECT_EQ(r->mapped, 1u);
    // Writes element 511, the last four of the 64 x 8 x 4 = 2,048 bytes, to show that the mapping
    // reaches the end of the surface.
    static_cast<uint32_t*>(p)[64 * 8 - 1] = 0xCAFEF00Du;  // the whole surface is the caller's
    void* q = nullptr;
    // The refused second Map writes no pointer and leaves the first mapping in force, so the Unmap
    // below still succeeds.
    EXPECT_EQ(r->Map(&q, &pitch, 0), 1u);  // mapped twice
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(r->Unmap(), 0u);
    EXPECT_EQ(r->mapped, 0u);
    EXPECT_EQ(r->Unmap(), 1u);
    EXPECT_TRUE(copies.empty());  // the caller wrote the resource itself: nothing to copy back
    EXPECT_EQ(r->Free(), 0u);

    // Forced remote, a local allocation is remote memory and maps directly.
    adapter.settings.forceRemoteMemory = 1;
    // The setting is applied when memory is allocated. The same call without it would give
    // device-local memory, which the last part of this test shows cannot be mapped.
    ASSERT_EQ(r->AllocLocal2D(64, 4, 11, 0, 0), 0u);
    EXPECT_EQ(r->memory->desc.domain, 0u);
    ASSERT_EQ(r->Map(&p, &pitch, 0), 0u);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(r->Unmap(), 0u);
    EXPECT_EQ(r->Free(), 0u);
    // Must be reset before the next allocation, or that one would be remote as well and its Map
    // would succeed.
    adapter.settings.forceRemoteMemory = 0;

    // Device-local memory maps only through a staging copy, which this build cannot make.
    ASSERT_EQ(r->AllocLocal1D(64, 11, 0, 0), 0u);
    EXPECT_EQ(r->Map(&p, &pitch, 0), 1u);
    EXPECT_EQ(r->mapped, 0u);
    // A failed Map must leave no record on the adapter's list, just as it must not mark the
    // resource as mapped.
    EXPECT_EQ(adapter.mapList, nullptr);
    EXPECT_EQ(r->Free(), 0u);
    delete r;
}

TEST_F(RtObjects, CallerMemoryRefusals) {
    // aligned_alloc needs a size that is a multiple of the alignment; 65,536 is 256 x 256. The
    // aligned base lets each call below break one rule at a time.
    void* block = std::aligned_alloc(256, 64 * 1024);
    auto* base = static_cast<uint8_t*>(block);
    KIVResourceObject* r = device->NewResource();
    EXPECT_EQ(r->CreateOnUserMemory2D(base + 1, 128, 4, 11, 64 * 1024, 0), 1u);    // not on 256 bytes
    EXPECT_EQ(r->CreateOnUserMemory1D(base + 128, 128, 11, 64 * 1024, 0), 1u);     // 128 is not 256
    // The base is aligned here, so only the width can be at fault: 100 is not a multiple of 64,
    // while the 128 used above is 2 x 64.
    EXPECT_EQ(r->CreateOnUserMemory2D(base, 100, 4, 11, 64 * 1024, 0), 1u);        // width not 64k
    // A refused call still records what was asked for. Kind 2 marks caller memory, and is2D is 1
    // because the last of the three calls was the 2D one.
    EXPECT_EQ(r->memoryKind, 2u);
    EXPECT_EQ(r->is2D, 1u);
    EXPECT_EQ(r->memory, nullptr);
    EXPECT_EQ(sim::AllocationCount(), contextAllocations);
    delete r;
    std::free(block);
}

TEST_F(RtObjects, NewMemWithoutViewKeepsNoHandle) {
    KIVContextObject* c = device->NewContext();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Open(device), 1u);  // no back-end context in this build
    // Open stores the device even though it fails, so a set device pointer does not prove that a
    // context is open.
    EXPECT_EQ(c->device, device);
    KIVResourceObject* r = device->NewResource();
    ASSERT_EQ(r->AllocRemote1D(64, 11, 0, 0), 0u);
    uint32_t handle = 0;
    // The resource is valid and allocated, so the refusal comes from the context side. The checks
    // below cover all that a half-made handle could leave behind: the caller's handle, the table
    // entry and the resource's bound count.
    EXPECT_EQ(c->NewMem(&handle, r), 1u);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(c->memTable.usedCount, 0);
    EXPECT_EQ(r->boundCount, 0u);
    // Close succeeds on a context whose Open failed, so cleanup needs no special path.
    EXPECT_EQ(c->Close(), 0u);
    r->Free();
    delete r;
    delete c;
}

TEST_F(RtObjects, CounterWithoutQueryKeepsNoHandle) {
    KIVContextObject* c = device->NewContext();
    // A value other than zero shows that neither failing call writes to the caller's handle.
    uint32_t handle = 77;
    EXPECT_EQ(c->CreateCounter(&handle, 0), 1u);
    EXPECT_EQ(c->CreatePrivateCounter(&handle), 1u);
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(c->counterTable.usedCount, 0);
    // Releasing from an empty table counts as success.
    EXPECT_EQ(c->ReleaseAllCounters(), 0u);
    delete c;
}

TEST_F(RtObjects, ReleasingAllMemoryHandlesLowersBoundCounts) {
    KIVContextObject* c = device->NewContext();
    KIVResourceObject* r = device->NewResource();
    // Two handles on one resource, as NewMem leaves them once views can be made.
    for (int i = 0; i < 2; ++i) {
        uint32_t h = 0;
        // The objects are inserted directly because NewMem fails here. The test keeps no pointer
        // to them and relies on ReleaseAllMem to empty the table.
        ASSERT_EQ(c->memTable.Insert(new KIVGPUMemObject(c, r), &h), kHandleInsertOk);
        // Raised by hand to 2, one per handle. ReleaseAllMem must therefore lower it once for each
        // handle, not once for each resource.
        ++r->boundCount;
    }
    EXPECT_EQ(c->ReleaseAllMem(), 0u);
    EXPECT_EQ(r->boundCount, 0u);
    EXPECT_EQ(c->memTable.usedCount, 0);
    // The resource may go only after the handles, since releasing a handle changes the bound count
    // stored in it.
    delete r;
    delete c;
}

TEST(RtObjectTables, ContextTablesHaveTheirIdsAndTagZero) {
    KIVGPUContextObject c;
    // The tables are ready straight after construction, with no device and no Open.
    ASSERT_TRUE(c.TablesReady());
    const HandleTable* tables[] = {&c.memTable, &c.moduleTable, &c.nameTable, &c.funcTable, &c.counterTable};
    // Runs parallel to the array above, so both must keep the same order: the memory table has id
    // 4, the module table 8, and so on.
    const int32_t ids[] = {4, 8, 6, 5, 11};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tables[i]->tableId, ids[i]);
        EXPECT_EQ(tables[i]->tag, 0);
    }
}

TEST(RtObjectPlaceholders, EveryOperationFails) {
    // No adapter table entry is needed, so this test runs without the fixture.
    KIVCPUDeviceObject d(0);
    EXPECT_EQ(d.Open(), 1u);
    EXPECT_EQ(d.Close(), 1u);
    EXPECT_EQ(d.SetD3D9Device(nullptr), 1u);
    KIVContextObject* c = d.NewContext();
    // The factory returns a base pointer; the cast shows that a placeholder device makes
    // placeholder contexts and not GPU ones.
    ASSERT_NE(dynamic_cast<KIVCPUContextObject*>(c), nullptr);
    EXPECT_EQ(c->Open(&d), 1u);
    EXPECT_EQ(c->device, &d);
    KIVResourceObject* r = d.NewResource();
    ASSERT_NE(dynamic_cast<KIVCPUResourceObject*>(r), nullptr);
    EXPECT_EQ(r->AllocRemote1D(64, 11, 0, 0), 1u);
    EXPECT_EQ(r->memoryKind, 1u);  // the placeholder records what it was asked
    EXPECT_EQ(r->is2D, 0u);
    EXPECT_EQ(r->Free(), 1u);
    void* p = nullptr;
    uint32_t pitch = 0;
    EXPECT_EQ(r->Map(&p, &pitch, 0), 1u);
    uint32_t h = 0;
    EXPECT_EQ(c->NewMem(&h, r), 1u);
    EXPECT_EQ(c->memTable.usedCount, 0);
    // One memory object of each variant, so that CopyTo is tried in both directions across them.
    KIVCPUMemObject cpuMem(c, r);
    KIVGPUMemObject gpuMem(c, r);
    RtEventPair e{};
    EXPECT_EQ(cpuMem.CopyTo(&e, c, &gpuMem, 0), 1u);
    EXPECT_EQ(gpuMem.CopyTo(&e, c, &cpuMem, 0), 1u);  // no copy routine: never a false success
    EXPECT_EQ(cpuMem.Unimplemented(0, 0, 0, 0, 0, 0), 1u);
    EXPECT_EQ(c->Close(), 1u);
    delete r;
    delete c;
}

// The placeholder device's contexts answer 1 from every slot but ReleaseAllMem and
// ReleaseAllCounters, which have nothing to release, and change nothing they are handed.
TEST(RtObjectPlaceholders, EveryContextSlotAnswersOne) {
    KIVCPUDeviceObject d(0);
    KIVDeviceInfo info{};
    // A marker that a refused GetInfo must leave alone.
    info.target = 77;
    EXPECT_EQ(d.GetInfo(&info), 1u);
    EXPECT_EQ(info.target, 77u);
    KIVDeviceStatusInfo status{};
    status.size = sizeof status;
    EXPECT_EQ(d.GetStatus(&status), 1u);
    KIVContextObject* c = d.NewContext();
    ASSERT_NE(c, nullptr);
    KIVResourceObject* r = d.NewResource();
    ASSERT_NE(r, nullptr);
    KIVCPUMemObject mem(c, r);
    ModuleSymbol symbol{};
    ModuleFunction function{};
    RtEventPair event{7, 9};
    const KIVRect rect{0, 0, 4, 4};
    const KIVGridRun grid{0, {64, 1, 1}, {1, 1, 1}, 0};
    CounterRecord record{};
    float value = 2.0f;
    uint64_t result = 3;
    uint32_t machine = 5, kind = 6;
    // Starts non-null on purpose. NewLiteralConstants is the one call given this address, and it
    // must set the pointer to null while refusing, so this argument is an exception to the rule of
    // changing nothing.
    void* store = &record;
    KIVFunctionInfo funcInfo{};
    // The calls run while the array is being initialised, in the order listed. The checks on
    // answers and arguments come afterwards and so see the effect of all of them.
    const struct {
        const char* slot;
        uint32_t answer;
    } slots[] = {
        {"BindInput", c->BindInput(&symbol, &mem)},
        {"BindConstantBuffer", c->BindConstantBuffer(&symbol, &mem)},
        {"BindOutput", c->BindOutput(&symbol, &mem)},
        {"BindGlobalBuffer", c->BindGlobalBuffer(&symbol, &mem)},
        {"NewProgram", c->NewProgram(&function)},
        {"ReleaseProgram", c->ReleaseProgram(&function, 0)},
        {"LoadProgram", c->LoadProgram(&function, nullptr, 0)},
        {"SelectEncoding", c->SelectEncoding(&machine, &kind, nullptr, 0)},
        {"Run", c->Run(&event, &function, &rect)},
        {"RunGrid", c->RunGrid(&event, &function, &grid)},
        {"RunWithParams", c->RunWithParams(&event, &function, &rect, nullptr)},
        {"IsEventDone", c->IsEventDone(event)},
        {"Flush", c->Flush()},
        {"FlagAliasedOutput", c->FlagAliasedOutput()},
        {"FlushForResource", c->FlushForResource(r)},
        {"SetSamplerParameter", c->SetSamplerParameter(0, 0, &value)},
        {"CreateCounter", c->CreateCounter(&machine, 0)},
        {"DestroyCounter", c->DestroyCounter(1, &record)},
        {"BeginCounter", c->BeginCounter(&record)},
        {"EndCounter", c->EndCounter(&record)},
        {"GetCounter", c->GetCounter(&value, &record)},
        {"CreatePrivateCounter", c->CreatePrivateCounter(&machine)},
        {"ConfigPrivateCounter", c->ConfigPrivateCounter(&record, 0, 0, 1)},
        {"GetPrivateCounter", c->GetPrivateCounter(&result, &record)},
        {"SetFloatParameter", c->SetFloatParameter(6, 1.0f, 1)},
        {"NewLiteralConstants", c->NewLiteralConstants(4, &store)},
        {"WriteLiteralConstant", c->WriteLiteralConstant(0, 1, nullptr)},
        {"BindLiteralConstants", c->BindLiteralConstants(nullptr)},
        {"ReleaseLiteralConstants", c->ReleaseLiteralConstants(nullptr)},
        {"GetFuncInfo", c->GetFuncInfo(&function, &funcInfo)},
    };
    for (const auto& s : slots) EXPECT_EQ(s.answer, 1u) << s.slot;
    EXPECT_EQ(c->ReleaseAllMem(), 0u);
    EXPECT_EQ(c->ReleaseAllCounters(), 0u);
    // BindSymbol picks the slot from the symbol's kind, so an input symbol ends up in BindInput
    // and returns its answer.
    symbol.kind = SYMBOL_INPUT;
    EXPECT_EQ(c->BindSymbol(&symbol, &mem), 1u) << "through the input slot";
    EXPECT_EQ(store, nullptr) << "no literal store made";
    EXPECT_EQ(event.engine, 7u);
    EXPECT_EQ(event.id, 9u);
    // Two slots were handed this address, SetSamplerParameter to read from and GetCounter to write
    // to, so it covers both.
    EXPECT_EQ(value, 2.0f);
    EXPECT_EQ(result, 3u);
    EXPECT_EQ(function.program, nullptr);
    EXPECT_EQ(c->counterTable.usedCount, 0);
    delete r;
    delete c;
}

TEST(RtMapList, NewestFirstAndUnlinking) {
    BackendAdapter a{};
    // These addresses point at no object. They work because the list only stores and compares
    // resource pointers, and following one would crash the test.
    auto* m = reinterpret_cast<gsl::MemObject*>(0x1000);
    auto* n = reinterpret_cast<gsl::MemObject*>(0x2000);
    auto* o = reinterpret_cast<gsl::MemObject*>(0x3000);
    ASSERT_TRUE(rtMapListAdd(&a, m, nullptr));
    ASSERT_TRUE(rtMapListAdd(&a, n, nullptr));
    ASSERT_TRUE(rtMapListAdd(&a, o, nullptr));
    EXPECT_EQ(a.mapList->resource, o);
    // From newest to oldest the list is o, n, m. Taking out n leaves o, m, so the links on both
    // sides have to be joined.
    rtMapListRemove(&a, rtMapListFind(&a, n));  // the middle record
    EXPECT_EQ(rtMapListFind(&a, n), nullptr);
    EXPECT_EQ(a.mapList->next->resource, m);
    // The back link matters as much as the forward one, because a later removal of m would go
    // through it.
    EXPECT_EQ(a.mapList->next->previous, a.mapList);
    rtMapListClear(&a);
    EXPECT_EQ(a.mapList, nullptr);
}

}  // namespace
