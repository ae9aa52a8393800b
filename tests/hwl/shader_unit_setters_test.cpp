#include "hwl/ixar/shader_unit_setters.h"

#include "render_state_fixture.h"

namespace {

TEST_F(RenderStateTest, RegisterSplitIsInertOnVariantX) {
    EXPECT_EQ(context->gprSplit.managed, 0u);
    hwlSetConfigReg301(context, 0, 0);
    EXPECT_EQ(tb.used(), from);
    EXPECT_EQ(nesting(), 0u);
}

TEST_F(RenderStateTest, RegisterSplitRoundsTheShareAndWritesOnlyOnChange) {
    context->gprSplit.managed = 1;
    context->gprSplit.total = 248;
    hwlSetConfigReg301(context, 0, 0);  // 0.75 x 248 = 186, raised to 188
    const uint32_t kept = cfg(0x301) & 0xFF00FF00;
    EXPECT_EQ(cfg(0x301), 188u << 16 | 60 | kept);
    const Pm4Stream s = since();
    ASSERT_EQ(s.packets.size(), 4u);
    EXPECT_EQ(s.packets[0].body[0], 0x40Fu);
    EXPECT_EQ(s.packets[1].body[0], 0x410u);
    mark();
    hwlSetConfigReg301(context, 0, 0);
    EXPECT_EQ(tb.used(), from) << "unchanged and no longer forced";

    hwlSetConfigReg301(context, 20, 0x80);  // default fraction 0.0625: 15.5 -> 16; drained: no events
    const std::vector<Pm4RegWrite> w = since().regWrites();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].reg, 0x2010u);
    EXPECT_EQ(w[1].reg, 0x2301u);
    EXPECT_EQ(w[1].value, 16u << 16 | 232 | kept);
    context->gprSplit.total = 8;
    hwlSetConfigReg301(context, 6, 0);  // 0.125 x 8 = 1 -> 4, the minimum
    EXPECT_EQ(cfg(0x301) >> 16 & 0xFF, 4u);
}

TEST_F(RenderStateTest, ConfigBit2WritesOnlyWhenItChanges) {
    hwlSetConfigReg300Bit2(context, cfg(0x300) >> 2 & 1 ? 0 : 1, 0);
    EXPECT_EQ(tb.used(), from) << "no events either";
    const uint32_t before = cfg(0x300);
    hwlSetConfigReg300Bit2(context, before >> 2 & 1, 0);
    const Pm4Stream s = since();
    ASSERT_EQ(s.packets.size(), 3u);
    EXPECT_EQ(s.packets[2].valueAt(0), before ^ 4u);
}

TEST_F(RenderStateTest, ComputeConfigurationOnAndOff) {
    hwlWriteShadowedContextReg(context, 0x290, 0xFFFFFFFF);
    mark();
    hwlSetShaderResourceSplit(context, 1);
    EXPECT_EQ(context->computeSplitActive, 1u);
    EXPECT_EQ(cfg(0x300) >> 24, 0xE4u);
    EXPECT_EQ(cfg(0x305), 0x2000000u);
    EXPECT_EQ(cfg(0x233), 256u);
    EXPECT_EQ(ctx(0x22B), 1u);
    // While the compute configuration is on the register split is left alone.
    context->gprSplit.managed = 1;
    mark();
    hwlSetConfigReg301(context, 0, 0);
    EXPECT_EQ(tb.used(), from);
    context->gprSplit.managed = 0;

    for (int round = 0; round < 2; ++round) {
        mark();
        hwlSetShaderResourceSplit(context, 0);
        const Pm4Stream s = since();
        ASSERT_EQ(s.packets.size(), 5u) << "event, wait, 0x290, 0x363, run of six";
        EXPECT_EQ(s.packets[0].body[0], 6u);
        EXPECT_EQ(s.packets[4].regCount(), 6u);
    }
    EXPECT_EQ(ctx(0x290), 0xFFFFFFFFu & ~(7u | 1u << 14));
    EXPECT_EQ(cfg(0x303), 0x040434B4u);
    EXPECT_EQ(cfg(0x300) & 0xFF000000, 0x1B000000u);
    EXPECT_EQ(context->computeSplitActive, 0u);
}

TEST_F(RenderStateTest, VariantYOffLeavesTheSplitToTheManagedSetter) {
    context->chipType = CHIP_IXAR_2C;
    context->gprSplit.managed = 1;
    hwlIxar12SetShaderResourceSplit(context, 1);
    EXPECT_EQ(cfg(0x305), 0x1000000u);
    const uint32_t unit300 = cfg(0x300);
    mark();
    hwlIxar12SetShaderResourceSplit(context, 0);
    const std::vector<Pm4RegWrite> w = since().regWrites();
    ASSERT_EQ(w.size(), 3u);  // the wait, 0x290 and 0x363
    EXPECT_EQ(w[1].reg, 0xA290u);
    EXPECT_EQ(w[2].reg, 0x2363u);
    EXPECT_EQ(cfg(0x300), unit300);
}

}  // namespace
