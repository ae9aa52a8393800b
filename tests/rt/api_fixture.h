// The C interface on a simulated machine: each test chooses the machine, calls kivInit itself and
// ends shut down, with the process-wide state of the hardware layer fresh on both sides.
#ifndef KIV_TESTS_RT_API_FIXTURE_H
#define KIV_TESTS_RT_API_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hwl/ixar12_fixture.h"
#include "kiv/kiv.h"
#include "platform/machine.h"
#include "rt/api_ext.h"
#include "rt/api_state.h"
#include "rt/program_image.h"
#include "support/empty_program.h"
#include "sim/driver.h"

// What a test image holds: one encoding in the default chip's machine code (machine 4), with 64 bytes
// of code that ends at once.
struct ImageDesc {
    uint32_t kind = PROGRAM_PIXEL;
    std::vector<uint32_t> inputs, outputs, globals, constBuffers;  // constBuffers: {index, bytes} pairs
    std::vector<ImageSymbol> symbols;
    std::vector<ImageConstant> constants;
    // Program-information pairs; by default those of a pixel program with one export.
    std::vector<uint32_t> info = {0x80000000, 1, 0xA191, 0x100, 0xA08F, 0xF, 0xA1E8, 0x1};
};

inline std::vector<uint8_t> MachineCodeImage(const ImageDesc& s) {
    std::vector<uint8_t> text = EmptyProgramCode(64);
    ImageEncodingList* list = rtImageNewList();
    ImageEncoding e{};
    e.inputs = ImageWords{static_cast<uint32_t>(s.inputs.size()), s.inputs.data()};
    e.outputs = ImageWords{static_cast<uint32_t>(s.outputs.size()), s.outputs.data()};
    e.globalBuffers = ImageWords{static_cast<uint32_t>(s.globals.size()), s.globals.data()};
    e.constBuffers = ImagePairs{static_cast<uint32_t>(s.constBuffers.size() / 2), s.constBuffers.data()};
    e.programInfo = ImagePairs{static_cast<uint32_t>(s.info.size() / 2), s.info.data()};
    e.constantCount = static_cast<uint32_t>(s.constants.size());
    e.constants = s.constants.data();
    e.symbolCount = static_cast<uint32_t>(s.symbols.size());
    e.symbols = s.symbols.data();
    e.textSize = static_cast<uint32_t>(text.size());
    e.text = text.data();
    std::vector<uint8_t> bytes;
    uint32_t size = 0;
    void* block = nullptr;
    if (rtImageAddEncoding(list, MACHINE_IXAR_2A, s.kind, e) == 1 && rtImageWrite(&size, &block, list) == 1)
        bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    rtImageDestroy(list);
    return bytes;
}

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ixar12ProcessReset();
        plat::Machine m;
        m.realSleep = false;
        plat::SetMachine(m);
        kivClearConfig();
        sim::TakeCommandErrors();  // a test reads only the engine errors of its own work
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
