// Input assignment of the first-generation split pixel unit: each interpolated input takes the
// temporary of its position, with one input record per group of channels interpolating one source.
#include <gtest/gtest.h>

#include "pixel_ir_fixture.h"
#include "sc/ir/vreg.h"

namespace {

class PixelInputsTest : public pixel_ir::PixelIrTest {
protected:
    // An interpolated input declared as register `reg`, channel c reading (usage[c], index[c]).
    IRInst* Input(int32_t reg, const uint32_t usage[4], const uint32_t index[4], uint32_t mode) {
        IRInst* load = tc.NewInst(OP_IR_LOAD_INTERP);
        load->SetOperandRegNumber(0, reg, RK_V);
        load->Operand(0).select = SC_MASK_ALL;
        load->destCount = 1;
        for (int32_t c = 0; c < 4; ++c) load->SetInputChannel(c, usage[c], index[c]);
        load->payload[PW_INPUT_MODE] = mode;
        cfg->entryBlock->AddInitialDef(load);
        return load;
    }
};

TEST_F(PixelInputsTest, InputsTakeTheirPositionsAndOneRecordPerChannelGroup) {
    // Input 0 (declared v3): x, y from texture coordinate 0 (usage 5), z, w from coordinate 1.
    // Input 1 (declared v7): colour (usage 12, input usage code 17) in every channel; its mode bits
    // 0x1 and 0x10 are the declaration's flags 0 and 3.
    const uint32_t u0[4] = {5, 5, 5, 5}, i0[4] = {0, 0, 1, 1};
    const uint32_t u1[4] = {12, 12, 12, 12}, i1[4] = {0, 0, 0, 0};
    IRInst* a = Input(3, u0, i0, 0);
    IRInst* b = Input(7, u1, i1, 0x11);
    pixel.AssignPixelInputs(0, cfg);
    EXPECT_EQ(a->ops[0].number, 0);
    EXPECT_EQ(b->ops[0].number, 1);
    EXPECT_EQ(a->DestKind(), RK_R);
    EXPECT_TRUE(a->TestFlag(IRF_PHYSICAL_DEST) && b->TestFlag(IRF_PHYSICAL_DEST));
    const struct {
        int32_t kind, value, value2;
        uint32_t mask;
        int32_t flags;
        uint8_t semantic[4], selects[4];
    } want[] = {
        {5, 0, 3, 0x3, 0, {0, 0, 0, 0}, {0, 1, 8, 8}},
        {5, 0, 3, 0xC, 0, {0, 0, 1, 1}, {8, 8, 2, 3}},
        {17, 1, 7, 0xF, 0x9, {0, 0, 0, 0}, {0, 1, 2, 3}},
    };
    ASSERT_EQ(pixel.inputCount, 3u);
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const TargetIoRecord& r = pixel.inputs[k];
        EXPECT_EQ(r.kind, want[k].kind);
        EXPECT_EQ(r.value, want[k].value);
        EXPECT_EQ(r.value2, want[k].value2);
        EXPECT_EQ(r.mask, want[k].mask);
        EXPECT_EQ(r.extra, want[k].flags);
        EXPECT_EQ(r.valid, 1);
        for (int32_t c = 0; c < 4; ++c) {
            EXPECT_EQ(r.semantic[c], want[k].semantic[c]) << c;
            EXPECT_EQ(r.selects[c], want[k].selects[c]) << c;
        }
    }
}

}  // namespace
