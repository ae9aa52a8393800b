/*
 * Checks the render-state setters of variant Y and the tables that choose among them by chip type.
 * asChip() derives the per-chip context words, and the setters combine them with state left by
 * earlier calls, so the set-up calls in each test matter. For depth control the context holds the
 * requested order in bits 4-5 of shaderDepthCtl, while register 0xA203 may receive a remapped one;
 * tests therefore check the two separately. The fill tests compare table entries with the expected
 * functions without calling them.
 */
#include "hwl/ixar/render_state_ixar12.h"

#include "hwl/func_table.h"
#include "hwl/ixar/msaa_setters.h"
#include "hwl/ixar/raster_setters.h"
#include "hwl/ixar/shader_unit_setters.h"
#include "render_state_fixture.h"

namespace {

// A context with variant Y's setter words for a chip type (the registers come from a variant X image).
class Ixar12StateTest : public RenderStateTest {
protected:
    // The chip type has to be in place before the init call, which derives the setter words from
    // it.
    void asChip(uint32_t chip) {
        context->chipType = chip;
        hwlRenderStateInitContext(context, true, false);
    }
    // Returns the last write since mark(), so a test must mark first or it may read an older one.
    // A missing write fails the test and returns 0, which also looks like order 0.
    uint32_t written203() {
        uint32_t v = 0;
        EXPECT_TRUE(since().lastValue(0xA203, &v));
        return v;
    }
};

TEST_F(Ixar12StateTest, CoupledDepthWriteRemapsTheOrderOfTheImage) {
    asChip(CHIP_IXAR_1B);
    hwlSetColorWriteMask(context, 1, 1, 1, 1);
    hwlSetDepthFunc(context, 5);
    // With depth function 5, orders 2 and 3 reach the register as 0 and 1. The image keeps the
    // original, so once the function becomes 4 the order 3 left by the last pass is written
    // unchanged.
    for (uint32_t order : {2u, 3u}) {
        context->shaderDepthCtl = order << 4;
        mark();
        hwlIxar12EnableDepthWriteCoupled(context, 1);
        EXPECT_EQ(written203() >> 4 & 3, order - 2);
        EXPECT_EQ(context->shaderDepthCtl >> 4 & 3, order) << "the image keeps the requested order";
    }
    mark();
    hwlIxar12SetDepthFuncCoupled(context, 4);
    EXPECT_EQ(written203() >> 4 & 3, 3u) << "function 4: no remap";
}

TEST_F(Ixar12StateTest, OrderTwoIsPrecededByTheEventOnChipTypes21And22) {
    asChip(CHIP_IXAR_2B);
    hwlFlagProgramsD = 1;
    // Repeating the same order must not shorten the sequence: with the flag set, the event comes
    // ahead of the register on both calls.
    for (int call = 0; call < 2; ++call) {
        mark();
        hwlIxar12EmitShaderDepthControl(context, 2 << 4);
        const Pm4Stream s = since();
        ASSERT_EQ(s.packets.size(), 3u) << call;
        EXPECT_EQ(s.packets[0].opcode, PM4_EVENT_WRITE);
        EXPECT_EQ(s.packets[0].body[0], 0x16u);
    }
    // With the flag off, going from order 2 to 1 still puts the 0x2010 write first, and asking for
    // order 1 again writes 0xA203 alone.
    hwlFlagProgramsD = 0;
    mark();
    hwlIxar12EmitShaderDepthControl(context, 1 << 4);
    EXPECT_EQ(writes(), (Writes{"0x2010=0x8000", "0xA203=0x10"}));
    mark();
    hwlIxar12EmitShaderDepthControl(context, 1 << 4);
    EXPECT_EQ(writes(), (Writes{"0xA203=0x10"}));
}

TEST_F(Ixar12StateTest, KindRuleAndTheReducedForm) {
    asChip(CHIP_IXAR_1B);
    // The request is order 1, so a result of 2 shows that a rule overrode it: kind 2, or both
    // faces in polygon mode 1, each with the permit flag set. The reduced form keeps 1 even though
    // that polygon mode is still in force.
    context->zOrderRequest = 1;
    hwlIxar12SetShaderDepthControl(context, 1, 2);
    EXPECT_EQ(context->shaderDepthCtl >> 4 & 3, 2u);
    hwlIxar12SetShaderDepthControl(context, 0, 2);
    EXPECT_EQ(context->shaderDepthCtl >> 4 & 3, 1u) << "the kind rule needs the permit flag";
    hwlSetPolygonMode(context, 2, 1);  // both faces in mode 1
    hwlIxar12SetShaderDepthControl(context, 1, 0);
    EXPECT_EQ(context->shaderDepthCtl >> 4 & 3, 2u);
    asChip(CHIP_IXAR_2A);
    hwlIxar12SetShaderDepthControlReduced(context, 1, 2);
    EXPECT_EQ(context->shaderDepthCtl >> 4 & 3, 1u);
    // Chip types 19, 21, 22 keep the order with an empty colour mask.
    hwlSetColorWriteMask(context, 0, 0, 0, 0);
    hwlEnableStencilTest(context, 1);
    hwlIxar12SetShaderDepthControlReduced(context, 1, 0);
    EXPECT_EQ(context->shaderDepthCtl >> 4 & 3, 1u);
}

TEST_F(Ixar12StateTest, ColorWriteMaskUsesModeOneForNoOutput) {
    asChip(CHIP_IXAR_1B);
    context->psKillsPixels = 1;
    // Clears the mode in bits 4-6, so an unwanted change to mode 1 would show up in the comparison
    // below.
    const uint32_t before = ctx(0x202) & ~0x70u;
    hwlWriteShadowedContextReg(context, 0x202, before);
    hwlIxar12SetColorWriteMaskKillTest(context, 0, 0, 0, 0);
    EXPECT_EQ(ctx(0x202), before) << "a pixel program that kills keeps colour output";
    hwlIxar12SetColorWriteMask(context, 0, 0, 0, 0);
    EXPECT_EQ(ctx(0x202) >> 4 & 7, 1u);
    EXPECT_EQ(context->depthStateBits >> 3 & 1, 0u);
    hwlIxar12SetColorWriteMask(context, 1, 0, 0, 0);
    EXPECT_EQ(ctx(0x202) >> 4 & 7, 0u);
    EXPECT_EQ(context->depthStateBits >> 3 & 1, 1u);
}

TEST_F(Ixar12StateTest, BlendRegisterOfChipType13) {
    asChip(CHIP_IXAR_1A);
    hwlSetBlendFunc(context, 1, 0, 1, 0);
    EXPECT_EQ(since().regWrites().at(0).reg, 0xA201u);
    asChip(CHIP_IXAR_1B);
    mark();
    hwlSetBlendEquation(context, 2, 2);
    EXPECT_EQ(since().regWrites().at(0).reg, 0xA1E0u);
}

TEST_F(Ixar12StateTest, SamplePositionsInContextRegisters) {
    asChip(CHIP_IXAR_1C);
    float pos[16];
    // Each coordinate becomes a signed four-bit code, value x 16 - 8: 0 gives -8, stored as 8, and
    // 15/16 gives 7. Codes fill a register from the lowest bits up, so sixteen of them take two
    // registers, and two samples need only 0xBA98.
    for (int i = 0; i < 16; ++i) pos[i] = static_cast<float>(i % 16) / 16.0f;  // codes 8, 9, ..., 7
    hwlIxar12SetSamplePositions(context, 5, pos);
    const Pm4Stream s = since();
    ASSERT_EQ(s.packets.size(), 2u);
    EXPECT_EQ(s.packets[1].header, 0xC0026900u);
    EXPECT_EQ(ctx(0x307), 0xFEDCBA98u);
    EXPECT_EQ(ctx(0x308), 0x76543210u);
    mark();
    hwlIxar12SetSamplePositions(context, 2, pos);
    EXPECT_EQ(writes(), (Writes{"0x2010=0x8000", "0xA307=0xBA98"}));
    mark();
    hwlIxar12SetSamplePositions(context, 4, pos);
    EXPECT_EQ(tb.used(), from) << "six samples: nothing, not even the wait";
}

TEST_F(Ixar12StateTest, FillsPickTheFormsByChipType) {
    HwlRenderStateFuncs x{}, y16{}, y19{}, y20{};
    hwlIxar3FillRenderStateFuncs(&x);
    EXPECT_EQ(x.hwlSetCtxReg8C, &hwlSetCtxReg8C);
    EXPECT_EQ(x.hwlEnableDepthWrite, &hwlEnableDepthWrite);
    EXPECT_EQ(x.hwlSetColorWriteMask, &hwlSetColorWriteMask);
    EXPECT_EQ(x.hwlQueryCreate, nullptr) << "queries are filled by their own code";

    hwlIxar12FillRenderStateFuncs(&y16, CHIP_IXAR_1B);
    EXPECT_EQ(y16.hwlEnableDepthWrite, &hwlIxar12EnableDepthWriteCoupled);
    EXPECT_EQ(y16.hwlSetColorWriteMask, &hwlIxar12SetColorWriteMaskKillTest);
    EXPECT_EQ(y16.hwlSetSamplePositions, &hwlIxar12SetSamplePositions);
    EXPECT_NE(y16.hwlSetShaderResourceSplit, &hwlIxar12SetShaderResourceSplit);

    hwlIxar12FillRenderStateFuncs(&y19, CHIP_IXAR_2A);
    // Runs on the table the fill has just written and replaces some of its entries, so it has to
    // come second.
    hwlIxar2TuneRenderStateFuncs(&y19, CHIP_IXAR_2A);
    EXPECT_EQ(y19.hwlEnableDepthWrite, &hwlEnableDepthWrite);
    EXPECT_EQ(y19.hwlSetShaderDepthControl, &hwlIxar12SetShaderDepthControlReduced);
    EXPECT_EQ(y19.hwlSetColorWriteMask, &hwlIxar12SetColorWriteMask);
    EXPECT_EQ(y19.hwlSetShaderResourceSplit, &hwlIxar12SetShaderResourceSplit);

    hwlSwitchPsPicker = 0;  // as the start-up leaves it for chip type 20
    hwlIxar12FillRenderStateFuncs(&y20, CHIP_IXAR_1E);
    EXPECT_EQ(y20.hwlSetDepthFunc, &hwlSetDepthFunc);
    EXPECT_EQ(y20.hwlSetShaderDepthControl, &hwlIxar12SetShaderDepthControl);

    HwlRenderStateFuncs y13{};
    hwlIxar12FillRenderStateFuncs(&y13, CHIP_IXAR_1A);
    EXPECT_EQ(y13.hwlSetSamplePositions, &hwlSetSamplePositions);
}

// One context passes through three chip types, so each init must clear words as well as set them:
// managed goes from 0 to 1 and back to 0.
TEST_F(Ixar12StateTest, ChipWordsOfVariantY) {
    asChip(CHIP_IXAR_1A);
    EXPECT_EQ(context->blendRegSwitch, 1u);
    EXPECT_EQ(context->alphaToMaskDither, 0u);
    EXPECT_EQ(context->gprSplit.managed, 0u);
    asChip(CHIP_IXAR_1B);
    EXPECT_EQ(context->blendRegSwitch, 0u);
    EXPECT_EQ(context->gprSplit.managed, 1u);
    asChip(CHIP_IXAR_2A);
    EXPECT_EQ(context->alphaToMaskDither, 1u);
    EXPECT_EQ(context->gprSplit.managed, 0u);
}

}  // namespace
