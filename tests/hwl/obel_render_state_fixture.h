// ObelEntryTest for the render-state entries: a context whose memory channels the test chooses, and
// reads of what was written since a mark as decoded packets and shadow words.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hwl/obel/render_setters.h"
#include "hwl/obel/render_state.h"
#include "obel_fixture.h"
#include "support/pm4_decoder.h"

class ObelRenderStateTest : public ObelEntryTest {
protected:
    // channelCode: bits 1-3 of configuration value 0 (3: two channels, 6: three); activeBits: the
    // active-channel bits of configuration value 5 (0: all active).
    void Start(uint32_t chipType, uint32_t channelCode = 0, uint32_t activeBits = 0) {
        id_ = HwlChipIdentity{};
        id_.configRegisters[OBEL_CONFIG_MEMORY] = channelCode << 1;
        id_.configRegisters[OBEL_CONFIG_CHANNELS] = activeBits;
        Open(chipType, 2048, 16);
    }
    void SetUp() override { Start(0); }

    // Later words and relocations are what the next Emitted() and Relocs() return.
    void Mark() {
        mark_ = buf_->write;
        relocMark_ = buf_->relocWrite;
    }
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
    size_t Submissions() const { return submitted_.size(); }
};

inline uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
