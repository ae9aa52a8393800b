// kivInit and kivShutdown, adapters found on the simulated machine, and the device functions.
#include <cstring>

#include "api_fixture.h"
#include "rt/api_state.h"
#include "rt/last_error.h"

namespace {

using ApiInit = ApiTest;

// Before kivInit the calls fail but still set their outputs to 0, which the presets 77 and 5 make
// visible. The rest walks through init, a repeated init, shutdown and a new init in one process.
TEST_F(ApiInit, CallsBeforeInitAndInitTwice) {
    KIVuint count = 77;
    EXPECT_EQ(kivDeviceGetCount(&count), KIV_RESULT_UNINITIALIZED);
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(kivGetErrorString(), "KIV function was called without KIV being initialized");
    KIVDeviceHandle d = 5;
    EXPECT_EQ(kivDeviceOpen(&d, 0), KIV_RESULT_UNINITIALIZED);
    EXPECT_EQ(d, 0u);
    // Shutting down without kivInit is refused, which is why the fixture's TearDown looks at
    // rtApi.initialised first.
    EXPECT_EQ(kivShutdown(), KIV_RESULT_UNINITIALIZED);

    ASSERT_EQ(kivInit(), KIV_RESULT_NO_ERROR);
    // Inits are not counted: after this second call a single kivShutdown is enough to bring the
    // uninitialized answers back.
    EXPECT_EQ(kivInit(), KIV_RESULT_ALREADY_DONE);
    ASSERT_EQ(kivDeviceGetCount(&count), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(kivDeviceGetCount(nullptr), KIV_RESULT_BAD_PARAMETER);
    // Shut down and up again in one process: everything is built anew.
    EXPECT_EQ(kivShutdown(), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivDeviceGetCount(&count), KIV_RESULT_UNINITIALIZED);
    ASSERT_EQ(kivInit(), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivDeviceGetCount(&count), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(count, 1u);
}

// A machine without a usable adapter does not make kivInit fail. It succeeds with a device count
// of 0, and the calls that take an ordinal are the ones that refuse.
TEST_F(ApiInit, MachinesWithoutSupportedAdapter) {
    for (const char* file : {"obel0.machine", "chip24.machine"}) {
        SCOPED_TRACE(file);
        // The machine has to be in place before kivInit, which looks for the adapters; the
        // kivShutdown at the end of each pass lets the next file be tried.
        plat::SetMachine(FromFile(file));
        ASSERT_EQ(kivInit(), KIV_RESULT_NO_ERROR);
        KIVuint count = 9;
        EXPECT_EQ(kivDeviceGetCount(&count), KIV_RESULT_NO_ERROR);
        EXPECT_EQ(count, 0u);
        KIVDeviceAttributes a{};
        a.size = sizeof a;
        // Ordinal 0 is already out of range here. The detail text differs from the "Device does
        // not exist!" given when there are devices but the ordinal is too high.
        EXPECT_EQ(kivDeviceGetAttribs(&a, 0), KIV_RESULT_BAD_PARAMETER);
        EXPECT_STREQ(kivGetErrorString(), "No valid device found!");
        // The next call drops the detail.
        EXPECT_EQ(kivDeviceGetCount(&count), KIV_RESULT_NO_ERROR);
        EXPECT_STREQ(kivGetErrorString(), "No error");
        // The adaptor that was opened and closed again left no device context behind.
        EXPECT_EQ(kivShutdown(), KIV_RESULT_NO_ERROR);
        EXPECT_EQ(plat::OpenDeviceContextCount(), 0u);
    }
}

TEST_F(ApiInit, DefaultMachineInfoAndAttributes) {
    ASSERT_EQ(kivInit(), KIV_RESULT_NO_ERROR);
    KIVDeviceInfo info{};
    ASSERT_EQ(kivDeviceGetInfo(&info, 0), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(info.target, 5u);  // chip type 19
    EXPECT_EQ(info.maxWidth1D, 8192u);
    EXPECT_EQ(info.maxWidth2D, 8192u);
    EXPECT_EQ(info.maxHeight2D, 8192u);
    // The only device has ordinal 0, so 1 is the first ordinal refused.
    EXPECT_EQ(kivDeviceGetInfo(&info, 1), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivDeviceGetInfo(nullptr, 0), KIV_RESULT_BAD_PARAMETER);

    KIVDeviceAttributes a{};
    // The size field is read as well as written: the caller states how many bytes the call may
    // fill, so it must be set before each call.
    a.size = sizeof a;
    ASSERT_EQ(kivDeviceGetAttribs(&a, 0), KIV_RESULT_NO_ERROR);
    // 68 bytes are 17 words of 4, the length of the raw array used below.
    EXPECT_EQ(a.size, 68u);
    EXPECT_EQ(a.target, 5u);
    EXPECT_EQ(a.localMB, 256u);  // the default machine's 256 MB of local memory
    // The machine's clock rates 80000 and 100000, as the clock request reports them (divided by 100).
    EXPECT_EQ(a.clockValue1, 800u);
    EXPECT_EQ(a.clockValue3, 1000u);
    EXPECT_EQ(a.word15, 64u);
    EXPECT_EQ(a.word16, 256u);

    uint32_t words[17];
    // The 0xAB pattern shows which bytes a call wrote. With size 4 just the size word itself may
    // change, so words[1] keeps the pattern.
    std::memset(words, 0xAB, sizeof words);
    words[0] = 4;
    ASSERT_EQ(kivDeviceGetAttribs(reinterpret_cast<KIVDeviceAttributes*>(words), 0), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(words[0], 4u);
    EXPECT_EQ(words[1], 0xABABABABu);  // only the 4 bytes asked for are written

    // 0 is refused, and so is 69, one byte more than the structure; nothing is written in either
    // case. kivDeviceGetStatus differs, as it accepts size 0.
    for (uint32_t size : {0u, 69u}) {
        std::memset(words, 0xAB, sizeof words);
        words[0] = size;
        EXPECT_EQ(kivDeviceGetAttribs(reinterpret_cast<KIVDeviceAttributes*>(words), 0), KIV_RESULT_BAD_PARAMETER);
        EXPECT_EQ(words[1], 0xABABABABu);
    }
    // The size is valid here, so the ordinal alone causes the refusal.
    a.size = sizeof a;
    EXPECT_EQ(kivDeviceGetAttribs(&a, 1), KIV_RESULT_BAD_PARAMETER);
    EXPECT_STREQ(kivGetErrorString(), "Device does not exist!");
}

// Devices are counted by adapter and not by display: a second display added to adapter 0 leaves
// the count at 1.
TEST_F(ApiInit, TwoDisplaysOfOneAdapterAreOneDevice) {
    plat::Machine m;
    m.realSleep = false;
    plat::MachineDisplay second;
    second.deviceName = "\\\\.\\DISPLAY2";
    second.primary = false;
    m.adapters[0].displays.push_back(second);
    plat::SetMachine(m);
    ASSERT_EQ(kivInit(), KIV_RESULT_NO_ERROR);
    KIVuint count = 0;
    EXPECT_EQ(kivDeviceGetCount(&count), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(count, 1u);
}

TEST_F(ApiInit, TwoAdaptersAreTwoDevices) {
    plat::Machine m;
    m.realSleep = false;
    // The second adapter starts as a copy of the first, then gets its own display name and driver
    // key so that the two can be told apart.
    m.adapters.push_back(m.adapters[0]);
    m.adapters[1].displays[0].deviceName = "\\\\.\\DISPLAY2";
    m.adapters[1].driverKey += "1";
    plat::SetMachine(m);
    ASSERT_EQ(kivInit(), KIV_RESULT_NO_ERROR);
    KIVuint count = 0;
    EXPECT_EQ(kivDeviceGetCount(&count), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(count, 2u);
}

TEST_F(ApiInit, OpenCloseAndStatus) {
    ASSERT_EQ(kivInit(), KIV_RESULT_NO_ERROR);
    KIVDeviceHandle d = 0;
    ASSERT_EQ(kivDeviceOpen(&d, 0), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(d, 1u << 28);  // slot 0 of the device table
    KIVDeviceHandle again = 7;
    // An ordinal can be open once at a time, and the failing call sets the handle to 0 instead of
    // returning the one already open.
    EXPECT_EQ(kivDeviceOpen(&again, 0), KIV_RESULT_ALREADY_DONE);
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(kivDeviceOpen(&again, 1), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivDeviceOpen(nullptr, 0), KIV_RESULT_BAD_PARAMETER);

    KIVDeviceStatusInfo s{};
    s.size = sizeof s;
    ASSERT_EQ(kivDeviceGetStatus(&s, d), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(s.size, 16u);
    EXPECT_GT(s.localFreeMB, 0u);
    EXPECT_LE(s.localFreeMB, 256u);
    // 17 is one byte more than the 16-byte structure. words[4] is the first word behind those 16
    // bytes and must stay untouched.
    uint32_t words[8] = {17, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB};
    EXPECT_EQ(kivDeviceGetStatus(reinterpret_cast<KIVDeviceStatusInfo*>(words), d), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(words[4], 0xABu);
    words[0] = 0;
    EXPECT_EQ(kivDeviceGetStatus(reinterpret_cast<KIVDeviceStatusInfo*>(words), d), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(words[1], 0u);  // size 0 writes nothing
    EXPECT_EQ(kivDeviceGetStatus(&s, 0), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(kivDeviceGetStatus(nullptr, d), KIV_RESULT_BAD_PARAMETER);
    // The open device's information operation answers what the ordinal's function does.
    KIVDeviceInfo byOrdinal{}, byDevice{};
    // Both structures start from {}, so a field that neither call fills cannot make the comparison
    // fail.
    ASSERT_EQ(kivDeviceGetInfo(&byOrdinal, 0), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(rtLookupDevice(d)->GetInfo(&byDevice), 0u);
    EXPECT_EQ(std::memcmp(&byOrdinal, &byDevice, sizeof byDevice), 0);

    // Closing frees the handle at once, so a second close finds nothing. The device opened again
    // afterwards stays open, and the fixture's TearDown expects kivShutdown to succeed all the
    // same.
    EXPECT_EQ(kivDeviceClose(d), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivDeviceClose(d), KIV_RESULT_INVALID_HANDLE);
    // Closed, the ordinal opens again.
    ASSERT_EQ(kivDeviceOpen(&d, 0), KIV_RESULT_NO_ERROR);
}

}  // namespace
