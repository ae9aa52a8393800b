// Variant Y set up as an adaptor open leaves it: the start-up run for a chip type and revision, a
// hardware context and a buffer bound to large storage that the test attaches. Every test starts and
// ends with a fresh process state (both variants' images, switches, the address library).
#pragma once

#include "addrlib/addr_lib.h"
#include "hwl/ixar/ixar12_context.h"
#include "hwl/ixar/ixar12_startup.h"
#include "ixar3_fixture.h"

inline void ixar12ProcessReset() {
    ixarProcessReset();
    hwlIxar12RegShadowReset();
    hwlIxar12AttachStateFuncs = {nullptr, nullptr};
    addrResetLibrary();
}

class Ixar12Test : public ::testing::Test {
protected:
    void SetUp() override {
        ixar12ProcessReset();
        setConfigValue(&identity, 0x2254, 0x0000F000);
        setConfigValue(&identity, 0x2255, 0xFFFC0000);
        setConfigValue(&identity, 0x263C, 0x5 << 1 | 2 << 4);
        setConfigValue(&identity, 0x902, 2 << 12);
        setConfigValue(&identity, 0x901, 1);
        setConfigValue(&identity, 0x260C, 0x1234);
        setConfigValue(&identity, 0x260E, 0x5678);
        setConfigValue(&identity, 0x260F, 0x9ABC);
        identity.privateAdapterWord = 4;
    }
    void TearDown() override {
        hwlIxar3DestroyContext(context);
        ixar12ProcessReset();
    }
    HwlContext* startAndCreate(uint32_t chip, uint32_t revision = 5) {
        identity.chipRevision = revision;
        EXPECT_EQ(hwlIxar12Check(chip, &identity), 1u);
        context = hwlIxar12CreateContext(chip, &identity, 1, 0);
        return context;
    }
    // The value of register `reg` (dword number) in the chip's image; false when the image lacks it.
    static bool imageValue(uint32_t chip, uint32_t reg, uint32_t* value) {
        const HwlRegShadow* image = hwlFindRegShadow(hwlIxar12ShadowList, chip);
        if (!image || image->slotMap[reg] == image->dummySlot) return false;
        *value = image->stream[image->slotMap[reg]];
        return true;
    }

    HwlChipIdentity identity{};
    HwlContext* context = nullptr;
};
