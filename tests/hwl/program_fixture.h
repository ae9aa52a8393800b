// A variant X context with an attached wide buffer for the program entries, and helpers that read what an
// entry wrote after the attach. Variant Y routines run on the same context with its chip type changed:
// they read only the context words and the register shadow.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hwl/ixar/hw_context.h"
#include "hwl/program_hw_info.h"
#include "ixar3_fixture.h"

class ProgramTest : public Ixar3Test {
protected:
    void SetUp() override {
        Ixar3Test::SetUp();
        ASSERT_NE(startAndCreate(), nullptr);
        hwlIxar3AttachCmdBuf(context, tb.buf, nullptr, nullptr, &resultBlock);
        mark = tb.used();
    }
    // Lines written since the last call (or the attach).
    std::vector<std::string> take() {
        std::vector<std::string> lines = tb.decodeFrom(mark).lines();
        mark = tb.used();
        return lines;
    }
    uint32_t& shadowCtx(uint32_t reg) { return hwlShadowWord(context, 0xA000 + reg); }
    uint32_t& shadowCfg(uint32_t reg) { return hwlShadowWord(context, 0x2000 + reg); }

    HwlMemRef resultBlock{9, 0, 0x40000000ull, 0, 0, 0};
    // Code memory: GPU address 0x12345600 + 0x300; flag bit set.
    HwlMemRef code{7, 0, 0x12345600ull, 0x300, 0, 1};
    TestBuffer tb;
    size_t mark = 0;
    uint8_t codeBuffer[64] = {};
    const uint8_t machineCode[8] = {1, 2, 3, 4, 5, 6, 7, 8};
};
