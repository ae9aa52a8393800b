// Variant X set up as an adaptor open leaves it: start-up run for a chip type with chosen configuration
// register values, a hardware context, and a buffer bound to large storage (no submit callback, so
// nothing is submitted) that the test attaches. Every test starts from a fresh process state.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "hwl/chip_identity.h"
#include "hwl/ixar/cmd_buf_entries.h"
#include "hwl/ixar/ixar3_context.h"
#include "hwl/ixar/ixar3_startup.h"
#include "hwl/ixar/ixar_cmd_buf.h"
#include "hwl/ixar/layer_switches.h"
#include "hwl/ixar/reg_shadow.h"
#include "hwl/runtime_config.h"
#include "hwl/select.h"
#include "kmd/chip_type.h"
#include "support/pm4_decoder.h"

inline void ixarProcessReset() {
    hwlRegShadowReset();
    hwlLayerSwitchesReset();
    std::memset(&gslActiveConfig, 0, sizeof gslActiveConfig);
}

inline void setConfigValue(HwlChipIdentity* id, uint32_t reg, uint32_t value) {
    for (uint32_t row = 0; row < HWL_IXAR_CONFIG_REGISTER_ROWS; ++row)
        if (hwlIxarConfigRegisterRows[row] == reg) id->configRegisters[row] = value;
}

// A buffer with its own storage and relocation list.
struct TestBuffer {
    static constexpr uint32_t kWords = 64 * 1024;
    static constexpr uint32_t kRelocs = 4096;
    std::unique_ptr<uint32_t[]> words{new uint32_t[kWords]()};
    std::unique_ptr<HwlReloc[]> relocs{new HwlReloc[kRelocs]()};
    HwlCmdBuf* buf = hwlCmdBufCreate();

    explicit TestBuffer(bool wide = true) { bind(wide); }
    ~TestBuffer() { hwlCmdBufDestroy(buf); }
    void bind(bool wide) {
        if (wide)
            hwlIxarBindWide(buf, words.get(), kWords * 4, relocs.get(), kRelocs);
        else
            hwlCmdBufBind(buf, words.get(), kWords * 4, relocs.get(), kRelocs);
    }
    // Words written since `from` (a dword index), decoded.
    Pm4Stream decodeFrom(size_t from) const {
        std::vector<uint32_t> w(buf->begin + from, buf->write);
        std::vector<HwlReloc> r;
        for (HwlReloc* e = buf->relocBegin; e != buf->relocWrite; ++e)
            if (e->patchOffset >= from * 4) r.push_back(*e);
        return pm4DecodeWords(w, r, static_cast<uint32_t>(from * 4));
    }
    size_t used() const { return static_cast<size_t>(buf->write - buf->begin); }
};

class Ixar3Test : public ::testing::Test {
protected:
    void SetUp() override {
        ixarProcessReset();
        // w = 0x2255 high part | 0x2254: bits 16-31 = 0xFFFC (two zero bits), bits 8-15 = 0xF0.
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
        ixarProcessReset();
    }
    HwlContext* startAndCreate(uint32_t chip = CHIP_IXAR_3A) {
        EXPECT_EQ(hwlIxar3Check(chip, &identity), 1u);
        context = hwlIxar3CreateContext(chip, &identity, 1, 0);
        return context;
    }

    HwlChipIdentity identity{};
    HwlContext* context = nullptr;
};
