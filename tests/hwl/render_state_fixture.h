// A variant X context with an attached buffer for the state-setter tests: mark() remembers the write
// position, since() decodes what the setters appended after it.
#pragma once

#include "hwl/ixar/render_state_setters.h"
#include "ixar3_fixture.h"

class RenderStateTest : public Ixar3Test {
protected:
    void SetUp() override {
        Ixar3Test::SetUp();
        ASSERT_NE(startAndCreate(), nullptr);
        hwlIxar3AttachCmdBuf(context, tb.buf, nullptr, nullptr, nullptr);
        mark();
    }
    void mark() { from = tb.used(); }
    Pm4Stream since() const { return tb.decodeFrom(from); }
    uint32_t ctx(uint32_t reg) { return hwlShadowContextReg(context, reg); }
    uint32_t cfg(uint32_t reg) { return hwlShadowConfigReg(context, reg); }
    // Register writes since mark() as "reg=value" lines (dword addresses), in stream order.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const Pm4RegWrite& w : since().regWrites()) {
            char text[40];
            std::snprintf(text, sizeof text, "0x%X=0x%X", w.reg, w.value);
            out.push_back(text);
        }
        return out;
    }
    uint32_t nesting() const { return tb.buf->nesting; }

    TestBuffer tb;
    size_t from = 0;
};

using Writes = std::vector<std::string>;
