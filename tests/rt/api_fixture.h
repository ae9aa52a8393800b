// The C interface on a simulated machine: each test chooses the machine, calls kivInit itself and
// ends shut down, with the process-wide state of the hardware layer fresh on both sides.
#ifndef KIV_TESTS_RT_API_FIXTURE_H
#define KIV_TESTS_RT_API_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "hwl/ixar12_fixture.h"
#include "kiv/kiv.h"
#include "platform/machine.h"
#include "rt/api_ext.h"
#include "rt/api_state.h"
#include "sim/driver.h"

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ixar12ProcessReset();
        plat::Machine m;
        m.realSleep = false;
        plat::SetMachine(m);
        kivClearConfig();
    }
    void TearDown() override {
        sim::HoldCompletion(false);
        if (rtApi.initialised) {
            EXPECT_EQ(kivShutdown(), KIV_RESULT_NO_ERROR);
        }
        kivClearConfig();
        plat::ResetMachine();
        ixar12ProcessReset();
    }
    static plat::Machine FromFile(const char* name) {
        plat::Machine m;
        std::string error;
        const std::string path = std::string(KIV_SOURCE_DIR) + "/tests/machines/" + name;
        EXPECT_TRUE(plat::LoadMachineFile(path.c_str(), &m, &error)) << error;
        m.realSleep = false;
        return m;
    }
    // kivInit, then ordinal 0 opened.
    KIVDeviceHandle InitAndOpen() {
        EXPECT_EQ(kivInit(), KIV_RESULT_NO_ERROR);
        KIVDeviceHandle d = 0;
        EXPECT_EQ(kivDeviceOpen(&d, 0), KIV_RESULT_NO_ERROR);
        return d;
    }
};

#endif
