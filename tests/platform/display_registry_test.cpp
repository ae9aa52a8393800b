// Display devices, device contexts, the desktop window, registry values and physical memory, all
// answered from the machine record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/display.h"
#include "platform/machine.h"
#include "platform/memory_status.h"
#include "platform/registry.h"

namespace {

class PlatformServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Machine m;
        m.adapters.resize(2);
        m.adapters[0].displays.push_back(plat::MachineDisplay{"\\\\.\\DISPLAY2", false, false});
        m.adapters[1].description = "Second";
        m.adapters[1].driverKey = "SYSTEM\\Video\\0001";
        m.adapters[1].displays[0] = plat::MachineDisplay{"\\\\.\\DISPLAY3", false, true};
        m.adapters[0].hasDriverDesc = true;
        m.adapters[0].driverDesc = "Named";
        m.adapters[1].hasDriverDesc = true;
        m.adapters[1].driverDesc = "AB";
        m.adapters[1].driverDescUtf16 = true;
        m.adapters[1].hasMaxNumVPU = true;
        m.adapters[1].maxNumVPU = 2;
        m.registryValues.push_back({"SYSTEM\\Other", "Blob", plat::REG_BINARY, {1, 2, 3}});
        plat::SetMachine(m);
        dcs = plat::OpenDeviceContextCount();
        keys = plat::OpenRegistryKeyCount();
    }
    void TearDown() override {
        EXPECT_EQ(plat::OpenDeviceContextCount(), dcs);
        EXPECT_EQ(plat::OpenRegistryKeyCount(), keys);
        plat::ResetMachine();
    }
    uint32_t dcs = 0, keys = 0;
};

TEST_F(PlatformServicesTest, DisplayDevicesOfEveryAdapterInOrder) {
    struct Row {
        const char* name;
        plat::DWORD flags;
        const char* adapter;
    } rows[] = {{"\\\\.\\DISPLAY1", 5, "YOZ Mirvex"}, {"\\\\.\\DISPLAY2", 0, "YOZ Mirvex"}, {"\\\\.\\DISPLAY3", 1, "Second"}};
    plat::DISPLAY_DEVICEA dd{};
    dd.cb = sizeof dd;
    for (plat::DWORD i = 0; i < 3; ++i) {
        ASSERT_TRUE(plat::EnumDisplayDevicesA(nullptr, i, &dd, 0)) << i;
        EXPECT_STREQ(dd.DeviceName, rows[i].name);
        EXPECT_EQ(dd.StateFlags, rows[i].flags);
        EXPECT_STREQ(dd.DeviceString, rows[i].adapter);
    }
    EXPECT_FALSE(plat::EnumDisplayDevicesA(nullptr, 3, &dd, 0));
    dd.cb = 4;
    EXPECT_FALSE(plat::EnumDisplayDevicesA(nullptr, 0, &dd, 0)) << "a record of the wrong size";
    EXPECT_FALSE(plat::EnumDisplayDevicesA(nullptr, 0, nullptr, 0));
}

TEST_F(PlatformServicesTest, DeviceContextsKeepTheirDisplayAndBrush) {
    plat::HDC dc = plat::CreateDCA(nullptr, "\\\\.\\DISPLAY3", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    uint32_t adapter = 9, display = 9;
    ASSERT_TRUE(plat::DeviceContextDisplay(dc, &adapter, &display));
    EXPECT_EQ(adapter, 1u);
    EXPECT_EQ(display, 0u);
    EXPECT_EQ(plat::GetDCBrushColor(dc), 0xFFFFFFu);
    EXPECT_EQ(plat::SetDCBrushColor(dc, 3), 0xFFFFFFu);
    EXPECT_EQ(plat::GetDCBrushColor(dc), 3u);
    EXPECT_TRUE(plat::DeleteDC(dc));
    EXPECT_FALSE(plat::DeleteDC(dc));
    EXPECT_EQ(plat::GetDCBrushColor(dc), plat::CLR_INVALID);
    EXPECT_FALSE(plat::DeviceContextDisplay(dc, &adapter, &display));
    EXPECT_EQ(plat::CreateDCA(nullptr, "\\\\.\\DISPLAY9", nullptr, nullptr), nullptr);
    EXPECT_EQ(plat::CreateDCA(nullptr, nullptr, nullptr, nullptr), nullptr);

    plat::RECT r{};
    ASSERT_TRUE(plat::GetWindowRect(plat::GetDesktopWindow(), &r));
    EXPECT_EQ(r.right, 1920);
    EXPECT_EQ(r.bottom, 1080);
}

TEST_F(PlatformServicesTest, RegistryValuesUnderTheDriverKeys) {
    plat::HKEY k = nullptr;
    ASSERT_EQ(plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, "system\\video\\0001", 0, plat::KEY_READ, &k),
              plat::ERROR_SUCCESS)
        << "key names ignore case";
    uint8_t buf[16] = {};
    plat::DWORD type = 0, size = sizeof buf;
    ASSERT_EQ(plat::RegQueryValueExA(k, "DriverDesc", nullptr, &type, buf, &size), plat::ERROR_SUCCESS);
    EXPECT_EQ(type, plat::REG_BINARY);
    EXPECT_EQ(size, 6u);
    const uint8_t utf16[] = {'A', 0, 'B', 0, 0, 0};
    EXPECT_EQ(std::memcmp(buf, utf16, 6), 0);
    size = 3;
    EXPECT_EQ(plat::RegQueryValueExA(k, "DriverDesc", nullptr, &type, buf, &size), plat::ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(plat::RegQueryValueExA(k, "MaxNumVPU", nullptr, &type, buf, &size), plat::ERROR_FILE_NOT_FOUND)
        << "MaxNumVPU lives under the OpenGL subkey";
    EXPECT_EQ(plat::RegCloseKey(k), plat::ERROR_SUCCESS);
    EXPECT_EQ(plat::RegCloseKey(k), plat::ERROR_INVALID_HANDLE);

    ASSERT_EQ(plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\Video\\0001\\OpenGL", 0, plat::KEY_READ, &k),
              plat::ERROR_SUCCESS);
    uint32_t vpu = 0;
    size = sizeof vpu;
    ASSERT_EQ(plat::RegQueryValueExA(k, "MaxNumVPU", nullptr, &type, reinterpret_cast<uint8_t*>(&vpu), &size),
              plat::ERROR_SUCCESS);
    EXPECT_EQ(type, plat::REG_DWORD);
    EXPECT_EQ(vpu, 2u);
    plat::RegCloseKey(k);

    const std::string first = plat::GetMachine().adapters[0].driverKey;
    ASSERT_EQ(plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, first.c_str(), 0, plat::KEY_READ, &k), plat::ERROR_SUCCESS);
    size = sizeof buf;
    ASSERT_EQ(plat::RegQueryValueExA(k, "DriverDesc", nullptr, &type, buf, &size), plat::ERROR_SUCCESS);
    EXPECT_EQ(type, plat::REG_SZ);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "Named");
    plat::RegCloseKey(k);

    ASSERT_EQ(plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\Other", 0, plat::KEY_READ, &k), plat::ERROR_SUCCESS);
    size = 0;
    ASSERT_EQ(plat::RegQueryValueExA(k, "Blob", nullptr, &type, nullptr, &size), plat::ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    plat::RegCloseKey(k);

    EXPECT_EQ(plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\Missing", 0, plat::KEY_READ, &k),
              plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\Other", 0, 0x20006, &k), plat::ERROR_ACCESS_DENIED);
}

TEST_F(PlatformServicesTest, PhysicalMemoryStatus) {
    plat::Machine m = plat::GetMachine();
    m.physicalMemoryBytes = 3ull << 30;
    plat::SetMachine(m);
    plat::MEMORYSTATUSEX s{};
    s.dwLength = sizeof s;
    ASSERT_TRUE(plat::GlobalMemoryStatusEx(&s));
    EXPECT_EQ(s.ullTotalPhys, 3ull << 30);
    s.dwLength = 8;
    EXPECT_FALSE(plat::GlobalMemoryStatusEx(&s));
    EXPECT_FALSE(plat::GlobalMemoryStatusEx(nullptr));
}

TEST_F(PlatformServicesTest, MachineTextDescribesTheAdapter) {
    const char* text =
        "adapter = A\n"
        "adapter.deviceid = 0x1234\n"
        "adapter.memory.local = 512M\n"
        "adapter.memory.visible = 128M\n"
        "adapter.secondengine = none\n"
        "adapter.driverkey = SYSTEM\\Video\\7\n"
        "adapter.path = \\REGISTRY\\X\n"
        "adapter.DriverDesc.utf16 = Wide\n"
        "adapter.register = 0x2542 : 0x77\n"
        "adapter.clocks = 1, 2, 3\n"
        "adapter.capability = 0x10000\n"
        "adapter.private = 0x1F4 : 0x20\n"
        "desktop = 800x600\n";
    plat::Machine m;
    std::string error;
    ASSERT_TRUE(plat::ParseMachineText(text, &m, &error)) << error;
    const plat::MachineAdapter& a = m.adapters.at(0);
    EXPECT_EQ(a.deviceId, 0x1234u);
    EXPECT_EQ(a.localMemoryBytes, 512ull << 20);
    EXPECT_EQ(a.visibleMemoryBytes, 128ull << 20);
    EXPECT_FALSE(a.secondEngine);
    EXPECT_EQ(a.driverKey, "SYSTEM\\Video\\7");
    EXPECT_EQ(a.privatePath, "\\REGISTRY\\X");
    EXPECT_TRUE(a.driverDescUtf16);
    EXPECT_EQ(a.driverDesc, "Wide");
    ASSERT_EQ(a.registers.size(), 1u);
    EXPECT_EQ(a.registers[0].number, 0x2542u);
    EXPECT_EQ(a.registers[0].value, 0x77u);
    EXPECT_EQ(a.clocks[2], 3u);
    EXPECT_EQ(a.capabilityWord, 0x10000u);
    ASSERT_EQ(a.privateWords.size(), 1u);
    EXPECT_EQ(a.privateWords[0].offset, 0x1F4u);
    EXPECT_EQ(m.desktopWidth, 800u);
    EXPECT_EQ(m.desktopHeight, 600u);

    for (const char* bad : {"adapter.private = 0x1F5:1\n", "adapter.private = 608:1\n", "adapter.clocks = 1,2\n",
                            "adapter.clocks = 1,2,3,4\n", "adapter.register = 5\n", "desktop = 800\n",
                            "adapter.deviceid = 0x10000\n", "adapter.memory.local = 5G\n", "adapter.secondengine = x\n"}) {
        plat::Machine n;
        EXPECT_FALSE(plat::ParseMachineText(bad, &n, &error)) << bad;
    }
}

}  // namespace
