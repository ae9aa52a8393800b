// Adapter open and close: chip identification, registry values, aperture and budgets, the fence
// area, caps, and every failure path leaving nothing open.
#include <cstring>
#include <string>

#include "kmd/chip_type.h"
#include "kmd/kmd_fixture.h"
#include "kmd/os_escape.h"
#include "platform/driver_private.h"

namespace {

using AdapterTest = KmdTest;

// Builds a default machine and lets the callback change adapter 0 in place. The parameter is a
// plain function pointer, so a lambda passed here must not capture anything; its values have to be
// written inside its body.
plat::Machine WithAdapter(void (*edit)(plat::MachineAdapter&)) {
    plat::Machine m;
    edit(m.adapters[0]);
    return m;
}

TEST_F(AdapterTest, DefaultMachineOpensAnIxar2aWithItsDescription) {
    ASSERT_TRUE(Open());
    EXPECT_EQ(chipType, CHIP_IXAR_2A);
    EXPECT_EQ(info.asicFamily, 81);
    EXPECT_EQ(info.asicRevision, 2u);
    EXPECT_EQ(info.deviceId, 0x7A41u);
    EXPECT_EQ(info.gpuCount, 1u);
    EXPECT_EQ(info.localBytes, 256u << 20);
    EXPECT_EQ(info.visibleBytes, 256u << 20);
    EXPECT_EQ(info.invisibleBytes, 0u);
    EXPECT_EQ(info.engineFlags, 1u);
    EXPECT_EQ(info.multiGpuKind, 0u);
    EXPECT_STREQ(gsl.adapterName, "YOZ Mirvex");

    OsDeviceState* d = Device();
    EXPECT_EQ(d->gpuCount, 1u);
    EXPECT_EQ(d->secondEngineOrdinal, 1u);
    EXPECT_EQ(d->multiGpuCapable, 0u);
    EXPECT_NE(d->registryPath, nullptr);
    EXPECT_EQ(std::string(d->registryPath), "SYSTEM\\CurrentControlSet\\Control\\Video\\{5A1B0C2D}\\0000\\UMD");
    // With 4096 MB of memory the aperture is 1856 MB, which is 64 MB plus half of the 3584 MB
    // above the first 512 MB.
    const uint64_t aperture = 1856ull << 20;  // 4 GB of physical memory
    EXPECT_EQ(d->limits[0], aperture);
    // Limits accumulate: counter 1 covers aperture plus visible memory, and counter 2 adds
    // invisible memory. This adapter has no invisible memory, so both come out at the aperture
    // plus 256 MB.
    EXPECT_EQ(d->limits[1], aperture + (256ull << 20));
    EXPECT_EQ(d->limits[2], aperture + (256ull << 20));
    for (uint64_t h : d->heapSizes) EXPECT_EQ(h, aperture);
    // Start values, plus the 32-byte fence allocation on heap 0.
    EXPECT_EQ(d->used[0], 0x1000000u + 32);
    // Counters 1 and 2 include what is charged to heap 0, so the 32 fence bytes show up in all
    // three. Counter 3 stands apart and keeps its bare start value.
    EXPECT_EQ(d->used[1], 0x2F40000u + 32);
    EXPECT_EQ(d->used[2], 0x2F40000u + 32);
    EXPECT_EQ(d->used[3], 0x1000000u);

    // Fence area: locked, every slot {0xFFFFFF9C, 0}.
    ASSERT_NE(d->fenceSlots, nullptr);
    // A slot is a pair of words, so slot i begins at index 2 * i. All kOsMaxGpus slots are
    // checked, although this machine reports a single GPU.
    for (uint32_t i = 0; i < kOsMaxGpus; ++i) {
        EXPECT_EQ(d->fenceSlots[2 * i], 0xFFFFFF9Cu);
        EXPECT_EQ(d->fenceSlots[2 * i + 1], 0u);
    }
    EXPECT_EQ(d->lastFence, 0xFFFFFF9Cu);
    EXPECT_EQ(d->fenceWrapMask, 0x80000000u);
    const sim::AllocationView fence = sim::FindAllocation(d->fenceHandle);
    ASSERT_TRUE(fence.found);
    EXPECT_EQ(fence.size, 32u);
    // The lock taken during the open is kept while the adapter is open, because fenceSlots points
    // straight into the locked memory. The comparison of the two addresses below rests on that.
    EXPECT_EQ(fence.lockCount, 1u);
    EXPECT_EQ(fence.priority, 0x78000000u);
    EXPECT_EQ(fence.cpuAddress, static_cast<const volatile void*>(d->fenceSlots));

    // The device was announced as open.
    const sim::DeviceView dev = sim::FindDevice(d->device);
    EXPECT_EQ(dev.ownerFlags, 1u);
    // Owner state stays 0 here because bit 5 of private word 0x1F4 is clear on the default
    // machine; PrivateWordsArePassedOnAndFlagsDecoded covers the other case.
    EXPECT_EQ(dev.ownerState, 0u);
}

TEST_F(AdapterTest, ApertureFollowsPhysicalMemory) {
    // The expected values fit 64 MB plus half of the memory above 512 MB, in whole megabytes and
    // capped at 2047 MB. So 513 MB still gives 64, 514 MB gives 65, and 8192 MB would give 3904
    // but stops at the cap.
    struct Case {
        uint64_t physicalMb, apertureMb;
    } cases[] = {{0, 64}, {256, 64}, {512, 64}, {513, 64}, {514, 65}, {4096, 1856}, {8192, 2047}, {65536, 2047}};
    for (const Case& c : cases) EXPECT_EQ(osApertureBytes(c.physicalMb << 20), c.apertureMb << 20) << c.physicalMb;
    // The open has to use the same calculation: with 513 MB the half megabyte is dropped and limit
    // 0 is exactly 64 MB.
    plat::Machine m;
    m.physicalMemoryBytes = 513ull << 20;
    ASSERT_TRUE(Open(m));
    EXPECT_EQ(Device()->limits[0], 64ull << 20);
}

TEST_F(AdapterTest, GpuCountFromThePrivateCountAndMaxNumVPU) {
    // The private count is brought into the range 1 to 4, and MaxNumVPU can lower it but not raise
    // it. A private count of 8 with a value of 6 gives 4, 4 with 3 gives 3, and a value of 0 is
    // ignored, so 2 stays 2.
    struct Case {
        uint32_t privateGpus;
        bool hasVpu;
        uint32_t vpu;
        uint32_t expected;
    } cases[] = {
        {0, false, 0, 1}, {2, true, 1, 1}, {2, true, 2, 2}, {2, true, 3, 2}, {2, true, 0, 2},
        {3, false, 0, 3}, {0, true, 1, 1}, {8, false, 0, 4}, {8, true, 6, 4}, {4, true, 3, 3},
    };
    // The adapter is closed at the end of each round, so the next machine is opened from a clean
    // state and its count cannot come from the previous one.
    for (const Case& c : cases) {
        plat::Machine m;
        m.adapters[0].gpuCount = c.privateGpus;
        m.adapters[0].hasMaxNumVPU = c.hasVpu;
        m.adapters[0].maxNumVPU = c.vpu;
        ASSERT_TRUE(Open(m));
        EXPECT_EQ(info.gpuCount, c.expected) << c.privateGpus << " " << c.vpu;
        EXPECT_EQ(Device()->gpuCount, c.expected);
        Close();
    }
}

TEST_F(AdapterTest, MaxNumVPULargerThanAWordIsNotRead) {
    plat::Machine m;
    m.adapters[0].gpuCount = 2;
    // The first four bytes hold 1 in little-endian order, so a read that cut the 8-byte value to
    // one word would lower the count to 1. The count staying at 2 shows that the whole value was
    // rejected.
    m.registryValues.push_back({m.adapters[0].driverKey + "\\OpenGL", "MaxNumVPU", plat::REG_BINARY,
                                {1, 0, 0, 0, 0, 0, 0, 0}});
    ASSERT_TRUE(Open(m));
    EXPECT_EQ(info.gpuCount, 2u);
}

TEST_F(AdapterTest, PathWithoutUmdReadsNoValueAndUsesTheDefaultName) {
    plat::Machine m;
    plat::MachineAdapter& a = m.adapters[0];
    a.gpuCount = 2;
    a.hasMaxNumVPU = true;
    a.maxNumVPU = 1;
    a.hasDriverDesc = true;
    a.driverDesc = "Not to be read";
    // The path names the driver key but does not end in UMD. MaxNumVPU and the description are
    // both present on this machine, so a count of 2 and the default name prove that neither was
    // looked up.
    a.privatePath = "\\REGISTRY\\MACHINE\\" + a.driverKey;
    ASSERT_TRUE(Open(m));
    EXPECT_EQ(info.gpuCount, 2u);
    EXPECT_STREQ(gsl.adapterName, "YOZ Mirvex");
    Close();

    a.privatePath = "\\REGISTRY\\MACHINE\\NOWHERE\\UMD";  // no "SYSTEM": no path is kept at all
    ASSERT_TRUE(Open(m));
    EXPECT_EQ(Device()->registryPath, nullptr);
    EXPECT_EQ(info.gpuCount, 2u);
    EXPECT_STREQ(gsl.adapterName, "YOZ Mirvex");
}

TEST_F(AdapterTest, DriverDescNamesTheAdapterWithinItsField) {
    // The field holds 127 characters and a terminator. The read limit is separate and counts
    // bytes: 200 characters are read and then cut to 127, while 300 are not read at all and leave
    // the default name. An empty description is a valid value and gives an empty name, not the
    // default.
    struct Case {
        std::string desc;
        bool utf16;
        std::string expected;
    } cases[] = {
        {"Mirvex Pro 9", false, "Mirvex Pro 9"},
        {"Mirvex Wide", true, "Mirvex Wide"},
        {std::string(127, 'a'), false, std::string(127, 'a')},
        {std::string(200, 'b'), false, std::string(127, 'b')},  // cut to the field
        {std::string(100, 'c'), true, std::string(100, 'c')},   // 202 bytes as UTF-16
        {std::string(300, 'd'), false, "YOZ Mirvex"},           // more than the read limit
        {"", false, ""},
    };
    for (const Case& c : cases) {
        plat::Machine m;
        m.adapters[0].hasDriverDesc = true;
        m.adapters[0].driverDesc = c.desc;
        m.adapters[0].driverDescUtf16 = c.utf16;
        // Filling the structure with 0xAB makes a forgotten terminator or an unwritten field
        // visible, since stale zero bytes would otherwise pass the checks below.
        std::memset(&gsl, 0xAB, sizeof gsl);
        ASSERT_TRUE(Open(m));
        EXPECT_EQ(std::string(gsl.adapterName), c.expected) << c.desc.size();
        EXPECT_EQ(gsl.adapterName[kAdapterNameSize - 1], '\0');
        EXPECT_EQ(gsl.bit11Flag, 0u) << "the field after the name is written by the open, not by the name";
        Close();
    }
}

TEST_F(AdapterTest, PrivateWordsArePassedOnAndFlagsDecoded) {
    plat::Machine m = WithAdapter([](plat::MachineAdapter& a) {
        a.localMemoryBytes = 512u << 20;
        a.visibleMemoryBytes = 256u << 20;
        a.secondEngine = false;
        // Pairs are a byte offset in the private data and the word stored there. Word 0x1F4 is
        // 0x828, which sets bits 11, 5 and 3; word 0x5C carries two halves, 0xAA in the low one
        // and 0xBB in the high one.
        a.privateWords = {{0x54, 0x5454}, {0x58, 0x5858}, {0x5C, 0x00BB00AA}, {0x70, 0x7070}, {0x208, 0x208},
                          {0x20C, 0x20C}, {0x1FC, 1}, {0x200, 2}, {0x204, 3}, {0x250, 4}, {0x254, 5}, {0x258, 6},
                          {0x1F4, 0x828}, {0xDC, 0xDC}};
    });
    ASSERT_TRUE(Open(m));
    EXPECT_EQ(info.word54, 0x5454u);
    EXPECT_EQ(info.word58, 0x5858u);
    EXPECT_EQ(info.half5C, 0xAAu);
    EXPECT_EQ(info.half5E, 0xBBu);
    EXPECT_EQ(info.word70, 0x7070u);
    EXPECT_EQ(info.word208, 0x208u);
    EXPECT_EQ(info.invisibleBytes, 256u << 20);
    EXPECT_EQ(info.engineFlags, 0u);
    EXPECT_EQ(info.keepOwnerState, 1u);  // bit 5
    EXPECT_EQ(gsl.bit11Flag, 1u);
    // The six copies come from two separate runs of offsets, 0x1FC to 0x204 and 0x250 to 0x258.
    // The values 1 to 6 were stored in that order, so a swapped or skipped offset shows up as a
    // wrong number.
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(gsl.privateCopies[i], i + 1);
    EXPECT_EQ(Device()->bit3Clear, 0u);  // bit 3 set
    EXPECT_EQ(Device()->private20C, 0x20Cu);
    // Bit 5 keeps owner state 1 from the open on.
    EXPECT_EQ(sim::FindDevice(Device()->device).ownerState, 1u);
    OsDeviceCaps caps{};
    osGetDeviceCaps(adapter, &caps);
    EXPECT_EQ(caps.multiGpuWord, 0xDCu);
    EXPECT_EQ(caps.deviceWord, 0x20Cu);
    EXPECT_EQ(caps.bit3Clear, 0u);
    EXPECT_EQ(caps.fixed[0], 1u);
    EXPECT_EQ(caps.fixed[1], 1u);
}

TEST_F(AdapterTest, MultiGpuKindAndCaps) {
    struct Case {
        uint32_t flags;
        uint32_t kind;
    } kinds[] = {{0, 0}, {0x40, 1}, {0x2840, 1}, {0x2000, 2}, {0x800, 2}, {0x4000, 3}, {0x4800, 2}};
    for (const Case& c : kinds) {
        plat::Machine m;
        m.adapters[0].privateWords = {{0x10, c.flags}};
        ASSERT_TRUE(Open(m));
        EXPECT_EQ(info.multiGpuKind, c.kind) << c.flags;
        EXPECT_EQ(info.multiGpuKind1, c.kind == 1 ? 1u : 0u);
        Close();
    }
    struct CapsCase {
        uint32_t gpus, word20C, deviceWord, capable;
    } caps[] = {{2, 0, 1, 1}, {2, 7, 7, 1}, {1, 0, 0, 0}};
    for (const CapsCase& c : caps) {
        plat::Machine m;
        m.adapters[0].gpuCount = c.gpus;
        m.adapters[0].privateWords = {{0x20C, c.word20C}};
        ASSERT_TRUE(Open(m));
        OsDeviceCaps out{};
        osFunctions.osGetDeviceCaps(adapter, &out);
        EXPECT_EQ(out.multiGpuCapable, c.capable);
        EXPECT_EQ(out.deviceWord, c.deviceWord);
        EXPECT_EQ(out.bit3Clear, 1u);
        Close();
    }
}

TEST_F(AdapterTest, AdapterKeyIsTheBrushColourFromOneToNine) {
    plat::SetMachine(plat::Machine{});
    plat::HDC dc = plat::CreateDCA(nullptr, "\\\\.\\DISPLAY1", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    struct Case {
        plat::COLORREF brush;
        uint32_t key;
    } cases[] = {{0, 1}, {1, 1}, {5, 5}, {9, 9}, {10, 1}, {0xFFFFFF, 1}};
    for (const Case& c : cases) {
        plat::SetDCBrushColor(dc, c.brush);
        EXPECT_EQ(osFunctions.osGetAdapterKey(dc), c.key) << c.brush;
    }
    plat::DeleteDC(dc);
    EXPECT_EQ(osGetAdapterKey(dc), 1u) << "a closed device context";
}

TEST_F(AdapterTest, OpensTheAdapterOfTheGivenDeviceContextOrThePrimaryDisplay) {
    // Two adapters with different chips make the choice visible: chipType tells which one was
    // opened. Only the second is marked primary, so picking simply the first adapter would fail
    // the test.
    plat::Machine m;
    m.adapters.resize(2);
    m.adapters[0].displays[0].primary = false;
    m.adapters[1].chipFamily = 71;
    m.adapters[1].chipRevision = 61;
    m.adapters[1].driverKey = "SYSTEM\\CurrentControlSet\\Control\\Video\\{5A1B0C2D}\\0001";
    m.adapters[1].displays[0].deviceName = "\\\\.\\DISPLAY2";
    m.adapters[1].displays[0].primary = true;
    ASSERT_TRUE(Open(m));
    EXPECT_EQ(chipType, CHIP_IXAR_1C) << "the primary display's adapter";
    Close();

    plat::HDC dc = plat::CreateDCA(nullptr, "\\\\.\\DISPLAY1", nullptr, nullptr);
    ASSERT_TRUE(Open(m, dc));
    EXPECT_EQ(chipType, CHIP_IXAR_2A);
    EXPECT_EQ(plat::OpenDeviceContextCount(), dcs + 1) << "the caller's device context stays open";
    Close();
    plat::DeleteDC(dc);

    m.adapters[1].displays[0].primary = false;
    plat::SetMachine(m);
    // The call count is taken before the attempt, because an open without a display to start from
    // must give up before it reaches the kernel.
    const uint32_t calls = sim::CallCount();
    EXPECT_EQ(osOpenAdapter(nullptr, &chipType, &gsl, &info), nullptr) << "no primary display";
    EXPECT_EQ(sim::CallCount(), calls);
}

TEST_F(AdapterTest, NothingIsCalledWithoutEveryKernelThunk) {
    // Entries resolved earlier have to be dropped before the modules are removed, and osInit then
    // looks them up again and finds none. The modules are restored at the end for the tests that
    // follow, which is why the checks here are EXPECT and not ASSERT.
    osResetKmtEntries();
    plat::RemoveModule("yozgktxx.dll");
    plat::RemoveModule("gdi32.dll");
    osInit();
    EXPECT_EQ(osOpenAdapter(nullptr, &chipType, &gsl, &info), nullptr);
    EXPECT_EQ(sim::CallCount(), 0u);
    plat::ResetModules();
}

TEST_F(AdapterTest, CloseAnnouncesTheDeviceClosedAndReleasesTheFence) {
    plat::Machine m;
    m.adapters[0].privateWords = {{0x1F4, 0x20}};  // owner state 1 from the open on
    ASSERT_TRUE(Open(m));
    const size_t before = sim::EscapeLog().size();
    Close();
    const auto& log = sim::EscapeLog();
    ASSERT_EQ(log.size(), before + 2);
    // Word 8 of a request holds the command. The state is taken back to 0 at offset 132 first, and
    // the flags at offset 128 are cleared in the second request.
    EXPECT_EQ(plat::LoadU32(log[before].request.data(), 8), plat::OS_ESC_OWNER_STATE);
    EXPECT_EQ(plat::LoadU32(log[before].request.data(), 132), 0u);
    EXPECT_EQ(plat::LoadU32(log[before + 1].request.data(), 8), plat::OS_ESC_OWNER_FLAGS);
    EXPECT_EQ(plat::LoadU32(log[before + 1].request.data(), 128), 0u);
    // Unlock, destroy the fence, close the adapter, then destroy the device.
    const auto& calls = sim::CallLog();
    // Escapes are filtered out because notifications fall between the other calls. What remains
    // must end in the four releases in exactly this order.
    std::vector<plat::KmtEntryIndex> tail;
    for (plat::KmtEntryIndex e : calls)
        if (e != plat::KMT_Escape) tail.push_back(e);
    ASSERT_GE(tail.size(), 4u);
    const std::vector<plat::KmtEntryIndex> expected = {plat::KMT_Unlock, plat::KMT_DestroyAllocation,
                                                       plat::KMT_CloseAdapter, plat::KMT_DestroyDevice};
    EXPECT_EQ(std::vector<plat::KmtEntryIndex>(tail.end() - 4, tail.end()), expected);
}

// Fails each kernel call of the open in turn: the open fails and leaves nothing open, or, where the
// failed call is a notification, opens as usual and closes cleanly.
TEST_F(AdapterTest, EveryFailedKernelCallOfTheOpenLeavesNothingOpen) {
    plat::Machine m;
    m.adapters[0].hasMaxNumVPU = true;
    m.adapters[0].maxNumVPU = 1;
    m.adapters[0].privateWords = {{0x1F4, 0x20}};
    plat::SetMachine(m);
    ASSERT_TRUE(Open(m));
    const uint32_t callsOfAnOpen = sim::CallCount();
    Close();
    ASSERT_GT(callsOfAnOpen, 6u);
    uint32_t failedOpens = 0;
    // The last round, callsOfAnOpen + 1, arms a failure that the open does not reach, so it checks
    // an undisturbed open as well.
    for (uint32_t n = 1; n <= callsOfAnOpen + 1; ++n) {
        // The log must start empty, so that entry n - 1 is the call that was made to fail.
        sim::Reset();
        sim::FailNthCall(n);
        OsContext* c = osOpenAdapter(nullptr, &chipType, &gsl, &info);
        // The failed call is read from the log before the adapter is closed, since the calls of
        // the close would lengthen the log and could put an unrelated entry at n - 1. Disarming
        // the failure next keeps it from hitting the close.
        const plat::KmtEntryIndex failed = sim::CallLog().size() >= n ? sim::CallLog()[n - 1] : plat::KMT_ENTRY_COUNT;
        sim::FailNthCall(0);
        if (c) {
            EXPECT_TRUE(failed == plat::KMT_Escape || failed == plat::KMT_ENTRY_COUNT) << "call " << n;
            osCloseAdapter(c);
        } else {
            ++failedOpens;
            EXPECT_NE(failed, plat::KMT_Escape) << "call " << n;
        }
        ExpectNothingLeft();
    }
    EXPECT_EQ(failedOpens, 6u) << "open, query, device, allocation, priority and lock can each fail the open";
}

}  // namespace
