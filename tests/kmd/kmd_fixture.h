// A machine, the simulated driver and a filled function table for tests of the kernel-mode
// interface. Every test ends by checking that nothing it opened is left open: kernel adapters,
// devices, allocations, resources, regions, device contexts, registry keys and event handles.
#ifndef KIV_TESTS_KMD_KMD_FIXTURE_H
#define KIV_TESTS_KMD_KMD_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>

#include "kmd/kmt_entries.h"
#include "kmd/os_adapter.h"
#include "kmd/os_allocation.h"
#include "kmd/os_table.h"
#include "platform/display.h"
#include "platform/machine.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "sim/driver.h"

class KmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetMachine(plat::Machine{});
        plat::ResetModules();
        osResetKmtEntries();
        osClearFunctionTable();
        sim::Reset();
        osInit();
        handles = plat::OpenHandleCount();
        dcs = plat::OpenDeviceContextCount();
        keys = plat::OpenRegistryKeyCount();
    }
    void TearDown() override {
        if (adapter) Close();
        ExpectNothingLeft();
        osShutdown();
        sim::Reset();
        osClearFunctionTable();
        osResetKmtEntries();
        plat::ResetMachine();
    }

    void ExpectNothingLeft() {
        EXPECT_EQ(sim::OpenAdapterCount(), 0u);
        EXPECT_EQ(sim::DeviceCount(), 0u);
        EXPECT_EQ(sim::AllocationCount(), 0u);
        EXPECT_EQ(sim::ResourceCount(), 0u);
        EXPECT_EQ(sim::RegionCount(), 0u);
        EXPECT_EQ(sim::ContextCount(), 0u);
        EXPECT_EQ(sim::SyncObjectCount(), 0u);
        // A test that provokes engine errors takes them; any other is a fault of what it submitted.
        for (const sim::CommandError& e : sim::TakeCommandErrors()) ADD_FAILURE() << "engine error: " << e.message;
        EXPECT_EQ(plat::OpenDeviceContextCount(), dcs);
        EXPECT_EQ(plat::OpenRegistryKeyCount(), keys);
        EXPECT_EQ(plat::OpenHandleCount(), handles);
    }

    // Opens the adapter of the primary display of `m` (or of dc); the test fails when it does not open.
    OsContext* Open(const plat::Machine& m = plat::Machine{}, plat::HDC dc = nullptr) {
        plat::SetMachine(m);
        adapter = osOpenAdapter(dc, &chipType, &gsl, &info);
        EXPECT_NE(adapter, nullptr);
        return adapter;
    }
    void Close() {
        osCloseAdapter(adapter);
        adapter = nullptr;
    }
    OsDeviceState* Device() const { return adapter->device; }

    OsContext* adapter = nullptr;
    uint32_t chipType = 0xFFFFFFFF;
    GslAdapterInfo gsl{};
    OsAdapterInfo info{};
    uint32_t handles = 0, dcs = 0, keys = 0;
};

#endif
