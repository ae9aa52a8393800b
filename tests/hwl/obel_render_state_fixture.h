// An OBEL-class context of a chosen chip type with a bound and attached buffer: what the render-state
// tests drive setters on. The submit callback counts submissions and binds fresh storage.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hwl/chip_identity.h"
#include "hwl/obel/cmd_buf_entries.h"
#include "hwl/obel/context.h"
#include "hwl/obel/reg_shadow.h"
#include "hwl/obel/render_setters.h"
#include "hwl/obel/render_state.h"
#include "hwl/obel/startup.h"
#include "support/pm4_decoder.h"

class ObelRenderStateTest : public ::testing::Test {
protected:
    static constexpr uint32_t kUsableBytes = 2048;
    static constexpr uint32_t kUsableRelocs = 16;

    void Start(uint32_t chipType, uint32_t channelCode = 0, uint32_t activeBits = 0) {
        hwlObelStartupReset();
        id_ = HwlChipIdentity{};
        id_.configRegisters[OBEL_CONFIG_MEMORY] = channelCode << 1;
        id_.configRegisters[OBEL_CONFIG_CHANNELS] = activeBits;
        hwlObelStartUp(chipType, &id_);
        context_ = hwlObelCreateContext(chipType, &id_, 1, 0);
        ASSERT_NE(context_, nullptr);
        c_ = hwlObelContext(context_);
        buf_ = hwlCmdBufCreate();
        Bind();
        hwlCmdBufSetAutoFlush(buf_, 1);
    }
    void SetUp() override { Start(0); }
    void TearDown() override {
        hwlCmdBufDestroy(buf_);
        hwlObelDestroyContext(context_);
        hwlObelStartupReset();
    }
    void Bind() {
        storage_.push_back(std::make_unique<uint32_t[]>((kUsableBytes + OBEL_CMDBUF_RESERVE_BYTES) / 4));
        relocs_.push_back(std::make_unique<HwlReloc[]>(kUsableRelocs + OBEL_CMDBUF_RESERVE_RELOCS));
        hwlObelCmdBufBind(buf_, storage_.back().get(), kUsableBytes + OBEL_CMDBUF_RESERVE_BYTES, relocs_.back().get(),
                          kUsableRelocs + OBEL_CMDBUF_RESERVE_RELOCS);
        buf_->submitCallback = &ObelRenderStateTest::Submitted;
        buf_->submitArg = this;
        buf_->state = HWL_CMDBUF_ATTACHED;
        c_->cmdBuf = buf_;
        Mark();
    }
    static void Submitted(void* arg) {
        auto* self = static_cast<ObelRenderStateTest*>(arg);
        ++self->submissions_;
        hwlCmdBufSetAutoFlush(self->buf_, 0);
        self->Bind();
        hwlCmdBufSetAutoFlush(self->buf_, 1);
    }
    // Later words and relocations are what the next Emitted() and Relocs() return.
    void Mark() {
        mark_ = buf_->write;
        relocMark_ = buf_->relocWrite;
    }
    std::vector<uint32_t> Emitted() const { return std::vector<uint32_t>(mark_, buf_->write); }
    std::vector<HwlReloc> Relocs() const { return std::vector<HwlReloc>(relocMark_, buf_->relocWrite); }
    // The packets since the mark, relocations attached (offsets from the segment start).
    Pm4Stream Decoded() const {
        const auto first = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(mark_) -
                                                 reinterpret_cast<const uint8_t*>(buf_->segmentStart));
        return pm4DecodeObelWords(Emitted(), Relocs(), first);
    }
    // The last value written to `reg` since the mark (the test fails when none was).
    uint32_t Written(uint32_t reg) const {
        uint32_t v = 0;
        EXPECT_TRUE(Decoded().lastValue(reg, &v)) << std::hex << reg << " not written";
        return v;
    }
    uint32_t& Shadow(uint32_t reg) { return hwlObelShadowWord(c_, reg); }

    HwlChipIdentity id_{};
    HwlContext* context_ = nullptr;
    ObelContext* c_ = nullptr;
    HwlCmdBuf* buf_ = nullptr;
    uint32_t* mark_ = nullptr;
    HwlReloc* relocMark_ = nullptr;
    uint32_t submissions_ = 0;
    std::vector<std::unique_ptr<uint32_t[]>> storage_;
    std::vector<std::unique_ptr<HwlReloc[]>> relocs_;
};

inline uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
