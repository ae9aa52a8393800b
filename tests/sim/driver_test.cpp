// The simulated driver on its own: adapters from device contexts, the private record from the
// machine, allocations in host memory with GPU addresses, locks, escapes and the failure knobs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3dkmt_args.h"
#include "platform/d3dkmt_display_args.h"
#include "platform/display.h"
#include "platform/driver_private.h"
#include "platform/machine.h"
#include "sim/driver.h"
#include "sim/kmt.h"

namespace {

namespace ap = plat::adapter_private;

// Calls the simulated driver's entry points directly with hand-filled argument structures and
// compares the answers with the simulator's own bookkeeping. SetUp describes a machine, opens its
// adapter from a device context and creates a device; the tests then put those two handles in
// their arguments. Allocate is the shared path to sim::CreateAllocation and turns a refusal into
// handle 0. The simulator's state lives behind free functions rather than in the fixture, so it is
// reset both before and after each test. Refusals show as negative status values.
class SimDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        plat::Machine m;
        m.adapters[0].gpuCount = 2;
        m.adapters[0].privatePath = "\\REGISTRY\\MACHINE\\SYSTEM\\Key\\UMD";
        // A byte offset and the word stored there: 0x828 is expected back at ap::kFlags2, while
        // the neighbouring word at 0x1F8 is not listed and has to read as zero.
        m.adapters[0].privateWords = {{0x1F4, 0x828}};
        plat::SetMachine(m);
        dc = plat::CreateDCA(nullptr, "\\\\.\\DISPLAY1", nullptr, nullptr);
        plat::D3DKMT_OPENADAPTERFROMHDC open{dc, 0, {}, 0};
        // Looked up by its export name, unlike the direct calls elsewhere, so the name table is
        // exercised too. A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(sim::FindEntryPoint("D3DKMTOpenAdapterFromHdc")(&open), 0);
        adapter = open.hAdapter;
        plat::D3DKMT_CREATEDEVICE create{adapter, 0, 0};
        ASSERT_EQ(sim::CreateDevice(&create), 0);
        device = create.hDevice;
    }
    // Tests may leave allocations alive, as FailureKnobs does with four, because Reset has to drop
    // them; the count is therefore checked after Reset and not before it.
    void TearDown() override {
        plat::DeleteDC(dc);
        sim::Reset();
        EXPECT_EQ(sim::AllocationCount(), 0u);
        plat::ResetMachine();
    }
    // Describes the size through the private record, not through the argument structure: word 0
    // holds 292 and the word at kBytes the byte count. With null callerMemory the simulator has to
    // supply the host memory itself. A successful call also checks that the address handed back
    // agrees with the simulator's own view.
    plat::D3DKMT_HANDLE Allocate(uint32_t bytes, void* callerMemory = nullptr) {
        std::vector<uint8_t> priv(plat::alloc_private::kSize, 0);
        plat::StoreU32(priv.data(), 0, 292);
        plat::StoreU32(priv.data(), plat::alloc_private::kBytes, bytes);
        plat::D3DDDI_ALLOCATIONINFO info{};
        info.pSystemMem = callerMemory;
        info.pPrivateDriverData = priv.data();
        info.PrivateDriverDataSize = static_cast<uint32_t>(priv.size());
        plat::D3DKMT_CREATEALLOCATION args{device, 0, 1, &info};
        if (sim::CreateAllocation(&args) < 0) return 0;
        EXPECT_EQ(info.GpuVirtualAddress, sim::FindAllocation(info.hAllocation).gpuAddress);
        return info.hAllocation;
    }
    plat::HDC dc = nullptr;
    plat::D3DKMT_HANDLE adapter = 0, device = 0;
};

TEST_F(SimDriverTest, AdapterPrivateInformationComesFromTheMachine) {
    uint8_t r[ap::kSize];
    // The non-zero fill makes the zero expectations below meaningful: a word the driver left
    // untouched would read 0xCCCCCCCC.
    std::memset(r, 0xCC, sizeof r);
    plat::D3DKMT_QUERYADAPTERINFO q{adapter, plat::KMTQAITYPE_UMDRIVERPRIVATE, r, sizeof r};
    ASSERT_EQ(sim::QueryAdapterInfo(&q), 0);
    EXPECT_EQ(plat::LoadU32(r, ap::kFamily), 81u);
    EXPECT_EQ(plat::LoadU32(r, ap::kRevision), 2u);
    EXPECT_EQ(plat::LoadU16(r, ap::kDeviceId), 0x7A41u);
    EXPECT_EQ(plat::LoadU32(r, ap::kLocalBytes), 256u << 20);
    EXPECT_EQ(plat::LoadU32(r, ap::kGpuCount), 2u);
    EXPECT_EQ(plat::LoadU32(r, ap::kMultiGpu), 0u) << "two GPUs can be driven together";
    EXPECT_EQ(plat::LoadU32(r, ap::kSecondEngine), 1u);
    EXPECT_EQ(plat::LoadU32(r, ap::kFlags2), 0x828u);
    EXPECT_STREQ(reinterpret_cast<char*>(r + ap::kPath), "\\REGISTRY\\MACHINE\\SYSTEM\\Key\\UMD");
    EXPECT_EQ(plat::LoadU32(r, 0x1F8), 0u) << "unnamed words are zero";
    q.PrivateDriverDataSize = 100;
    EXPECT_LT(sim::QueryAdapterInfo(&q), 0);
    // Refilling the whole structure also restores the full buffer size after the 100-byte case, so
    // the unknown adapter handle is the only thing wrong.
    q = {0x999, 0, r, sizeof r};
    EXPECT_LT(sim::QueryAdapterInfo(&q), 0);

    // A path too long for its field is cut, and stays terminated.
    plat::Machine m = plat::GetMachine();
    m.adapters[0].privatePath = std::string(1000, 'p');
    // The adapter is already open at this point, so the query has to answer from the current
    // machine and not from a copy taken at opening.
    plat::SetMachine(m);
    q = {adapter, 0, r, sizeof r};
    ASSERT_EQ(sim::QueryAdapterInfo(&q), 0);
    // The strnlen bound is the field's width, so a missing terminator gives the full width and
    // fails the test without reading into the next field. A proper cut gives one less.
    EXPECT_EQ(strnlen(reinterpret_cast<char*>(r + ap::kPath), ap::kPathEnd - ap::kPath), ap::kPathEnd - ap::kPath - 1);
}

TEST_F(SimDriverTest, AllocationsLiveInHostMemoryAtDistinctGpuAddresses) {
    const plat::D3DKMT_HANDLE a = Allocate(10000), b = Allocate(64);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    const sim::AllocationView va = sim::FindAllocation(a), vb = sim::FindAllocation(b);
    EXPECT_NE(va.gpuAddress, 0u);
    EXPECT_GE(vb.gpuAddress, va.gpuAddress + 10000) << "ranges do not overlap";
    // An address inside the range has to resolve to its allocation, not just the base; 9999 is the
    // last byte of the 10000.
    EXPECT_EQ(sim::AllocationAtGpuAddress(va.gpuAddress + 9999), a);
    EXPECT_EQ(sim::AllocationAtGpuAddress(vb.gpuAddress), b);

    plat::D3DKMT_LOCK lock{device, a, 0xC, nullptr};
    ASSERT_EQ(sim::Lock(&lock), 0);
    EXPECT_EQ(lock.pData, va.cpuAddress);
    static_cast<uint8_t*>(lock.pData)[9999] = 1;  // the whole allocation is host memory
    plat::D3DKMT_UNLOCK unlock{device, 1, &a};
    EXPECT_EQ(sim::Unlock(&unlock), 0);
    EXPECT_LT(sim::Unlock(&unlock), 0) << "not locked any more";

    plat::D3DKMT_HANDLE both[2] = {a, b};
    plat::D3DKMT_DESTROYALLOCATION d{device, 0, both, 2};
    EXPECT_EQ(sim::DestroyAllocation(&d), 0);
    EXPECT_EQ(sim::AllocationCount(), 0u);
    EXPECT_LT(sim::DestroyAllocation(&d), 0);

    // Static, because the allocation made over it stays alive until TearDown, after this
    // function's locals are gone. The alignment makes caller + 8 surely off a page start, and 8 +
    // 4096 still fits in 8192 bytes, so only the alignment can be at fault there.
    alignas(4096) static uint8_t caller[8192];
    const plat::D3DKMT_HANDLE u = Allocate(8192, caller);
    ASSERT_NE(u, 0u);
    EXPECT_EQ(sim::FindAllocation(u).cpuAddress, caller);
    EXPECT_EQ(Allocate(4096, caller + 8), 0u) << "caller memory must start on a page";
    EXPECT_EQ(Allocate(0), 0u);
}

TEST_F(SimDriverTest, FailureKnobs) {
    // Counting starts when the knob is set, so the calls already made by SetUp do not matter.
    sim::FailNthCall(2, plat::STATUS_NO_MEMORY);
    EXPECT_NE(Allocate(16), 0u);
    EXPECT_EQ(Allocate(16), 0u);
    EXPECT_NE(Allocate(16), 0u) << "only the Nth call";
    // The last argument is the number of calls let through first: one succeeds, then each call
    // fails until ClearEntryFailures.
    sim::FailEntry(plat::KMT_CreateAllocation, plat::STATUS_INVALID_PARAMETER, 1);
    EXPECT_NE(Allocate(16), 0u);
    EXPECT_EQ(Allocate(16), 0u);
    EXPECT_EQ(Allocate(16), 0u);
    sim::ClearEntryFailures();
    EXPECT_NE(Allocate(16), 0u);
    // Failed calls count as well: 3 + 3 + 1 = 7 calls, of which the first, third, fourth and
    // seventh left an allocation.
    EXPECT_EQ(sim::CallCountOf(plat::KMT_CreateAllocation), 7u);
    EXPECT_EQ(sim::AllocationCount(), 4u);
}

TEST_F(SimDriverTest, EscapesAreCheckedLoggedAndAnswered) {
    plat::Machine m = plat::GetMachine();
    m.adapters[0].registers = {{0x10, 0xAA}};
    plat::SetMachine(m);
    uint8_t r[144] = {};
    plat::StoreU32(r, 0, 128);
    plat::StoreU32(r, 4, 0x10000);
    plat::StoreU32(r, 8, plat::OS_ESC_READ_REGISTER);
    // Word 132 selects the register, here the 0x10 given to the machine above, and its value comes
    // back in word 140.
    plat::StoreU32(r, 132, 0x10);
    plat::D3DKMT_ESCAPE e{adapter, device, 0, 0, r, sizeof r, 0};
    ASSERT_EQ(sim::Escape(&e), 0);
    EXPECT_EQ(plat::LoadU32(r, 140), 0xAAu);
    EXPECT_EQ(plat::LoadU32(r, 72), 0u);
    ASSERT_EQ(sim::EscapeLog().size(), 1u);
    // Request and answer share one buffer, so the log needs its own copy of the request from
    // before the answer was written.
    EXPECT_EQ(plat::LoadU32(sim::EscapeLog()[0].request.data(), 140), 0u) << "the request as sent";
    EXPECT_EQ(plat::LoadU32(sim::EscapeLog()[0].answer.data(), 140), 0xAAu);

    e.PrivateDriverDataSize = 140;  // shorter than the request's record
    EXPECT_LT(sim::Escape(&e), 0);
    // Each wrong field is put right before the next is broken, so every refusal has a single
    // cause.
    e.PrivateDriverDataSize = sizeof r;
    plat::StoreU32(r, 4, 0x20000);
    EXPECT_LT(sim::Escape(&e), 0) << "unknown format version";
    plat::StoreU32(r, 4, 0x10000);
    plat::StoreU32(r, 8, 0x12345);
    EXPECT_LT(sim::Escape(&e), 0) << "unknown request";
    plat::StoreU32(r, 8, plat::OS_ESC_READ_REGISTER);
    e.Type = 1;
    EXPECT_LT(sim::Escape(&e), 0);
    EXPECT_EQ(sim::EscapeLog().size(), 1u) << "refused requests are not logged";

    uint8_t c[172] = {};
    plat::StoreU32(c, 0, 128);
    plat::StoreU32(c, 4, 0x10000);
    plat::StoreU32(c, 8, plat::OS_ESC_CLOCKS);
    plat::D3DKMT_ESCAPE clocks{adapter, 0, 0, 0, c, sizeof c, 0};
    ASSERT_EQ(sim::Escape(&clocks), 0);
    // The call itself succeeds without the marker; the missing answer shows only in word 72, which
    // was zero for the register read.
    EXPECT_NE(plat::LoadU32(c, 72), 0u) << "without the marker the driver does not answer";
    EXPECT_EQ(plat::LoadU32(c, 156), 0u);
    plat::StoreU32(c, 76, plat::escape::kClocksMarker);
    ASSERT_EQ(sim::Escape(&clocks), 0);
    EXPECT_EQ(plat::LoadU32(c, 160), 80000u);
}

// The device state a device without faulted work answers, and what is refused. (A fence of faulted
// work answering ERROR_DMAFAULT is shown through the C interface in gpu_c_interface_test.)
TEST_F(SimDriverTest, DeviceStateAnswersActiveAndRefusesWhatNamesNoState) {
    struct Row {
        bool validDevice;
        uint32_t type, fence;
        bool accepted;
        uint32_t state0;
    } rows[] = {
        {true, 1, 0, true, plat::D3DKMT_DEVICEEXECUTION_ACTIVE},
        {true, 1, 12345, true, plat::D3DKMT_DEVICEEXECUTION_ACTIVE},
        {true, 2, 0, true, 0},
        {true, 3, 0, true, 0},
        {true, 0, 0, false, 0},
        {true, 4, 0, false, 0},
        {false, 1, 0, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.type << " fence " << r.fence << " device " << r.validDevice);
        // State is filled with nines so that an expected 0 has to come from the driver. Types 0
        // and 4 lie just outside the accepted range of 1 to 3.
        plat::D3DKMT_GETDEVICESTATE st{r.validDevice ? device : 0x7777, r.type, {9, 9, 9, 9}, r.fence};
        const plat::NTSTATUS status = sim::GetDeviceState(&st);
        EXPECT_EQ(status >= 0, r.accepted);
        if (r.accepted) {
            EXPECT_EQ(st.State[0], r.state0);
        }
    }
    EXPECT_LT(sim::GetDeviceState(nullptr), 0);
}

TEST_F(SimDriverTest, OpenedSharedResourceHandsBackItsRecords) {
    std::vector<uint8_t> rec(plat::alloc_private::kSize, 0);
    plat::StoreU32(rec.data(), 0xD8, 77);
    const plat::D3DKMT_HANDLE share = sim::CreateSharedResource({rec}, 4096);
    // The first of two steps: the query reports the sizes, from which the caller provides the
    // buffers that OpenResource takes.
    plat::D3DKMT_QUERYRESOURCEINFO q{device, share, 0, 0, 0, 0};
    ASSERT_EQ(sim::QueryResourceInfo(&q), 0);
    EXPECT_EQ(q.NumAllocations, 1u);
    EXPECT_EQ(q.TotalPrivateDriverDataSize, 292u);
    std::vector<uint8_t> total(q.TotalPrivateDriverDataSize), runtime(q.PrivateRuntimeDataSize),
        resource(q.ResourcePrivateDriverDataSize);
    plat::D3DDDI_OPENALLOCATIONINFO info{};
    plat::D3DKMT_OPENRESOURCE o{device, share, 1, &info, runtime.data(), q.PrivateRuntimeDataSize, resource.data(),
                                q.ResourcePrivateDriverDataSize, total.data(), q.TotalPrivateDriverDataSize, 0};
    ASSERT_EQ(sim::OpenResource(&o), 0);
    EXPECT_NE(o.hResource, 0u);
    // The pointer was null before the call, so OpenResource has to set it to the record; the 77
    // shows that it is the one shared above.
    EXPECT_EQ(plat::LoadU32(info.pPrivateDriverData, 0xD8), 77u);
    EXPECT_EQ(info.GpuVirtualAddress, sim::FindAllocation(info.hAllocation).gpuAddress);
    EXPECT_EQ(sim::ResourceCount(), 1u);
    // Naming the resource with no allocation list destroys the resource together with its
    // allocations.
    plat::D3DKMT_DESTROYALLOCATION d{device, o.hResource, nullptr, 0};
    ASSERT_EQ(sim::DestroyAllocation(&d), 0);
    EXPECT_EQ(sim::ResourceCount(), 0u);
    EXPECT_EQ(sim::AllocationCount(), 0u);
    // The share holds one allocation, so a count of two does not match it.
    o.NumAllocations = 2;
    EXPECT_LT(sim::OpenResource(&o), 0);
}

}  // namespace
