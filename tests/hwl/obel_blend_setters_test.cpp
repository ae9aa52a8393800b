// OBEL-class alpha-function, blend, colour-mask, anti-aliasing-mask and 0x1394 setters: the words they
// build, the alpha min/max substitution, the 0x1393 write when blending starts reading the target,
// and that both stay with the context they were set on.
#include <gtest/gtest.h>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/obel/blend_setters.h"
#include "hwl/obel/fill.h"
#include "obel_render_state_fixture.h"

namespace {

class ObelBlendTest : public ObelRenderStateTest {
protected:
    // The table choice takes no context and so outlives the fixture's; left on the variant, it
    // would change the codes that later tests expect.
    void TearDown() override {
        hwlObelSelectBlendTable(false);
        ObelRenderStateTest::TearDown();
    }
    // True if the register was written since the last Mark(), whatever the value; a write that
    // repeats the old value counts too.
    bool Wrote(uint32_t reg) const {
        uint32_t v;
        return Decoded().lastValue(reg, &v);
    }
    // `bits` has to stay below 32, as shifting 1u by 32 is undefined.
    static uint32_t Field(uint32_t w, uint32_t shift, uint32_t bits) { return w >> shift & ((1u << bits) - 1); }
};

TEST_F(ObelBlendTest, OptimisationCodeOfEqualFactorsAndItsVariant) {
    // Row 0 (source factor 0), column 2: 6; the variant table reads 6 as 5. Row 1, column 0: 0.
    struct Case {
        uint32_t src, dst;
        bool variant;
        uint32_t code;
    } cases[] = {{0, 2, false, 6}, {0, 2, true, 5}, {1, 0, false, 0}, {0, 1, false, 3}, {0, 1, true, 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.src << "/" << k.dst << " variant " << k.variant);
        hwlObelSelectBlendTable(k.variant);
        Mark();
        // Colour and alpha get the same factors, because unequal pairs would force the code to 0
        // and hide the table entry.
        hwlObelSetBlendFunc(context_, k.src, k.dst, k.src, k.dst);
        const uint32_t color = Written(0x1381);
        EXPECT_EQ(Field(color, 3, 3), k.code);
        // Factors are stored with 32 added, in six-bit fields: destination factor 2 reads back as
        // 34.
        EXPECT_EQ(Field(color, 16, 6), 32 + k.src);
        EXPECT_EQ(Field(color, 24, 6), 32 + k.dst);
        // The context's copy has to match what went into the buffer, since it is the copy that
        // later checks read.
        EXPECT_EQ(Shadow(0x1381), color);
    }
    // Different alpha factors or a combine function past 1 give 0.
    hwlObelSetBlendFunc(context_, 0, 2, 0, 3);
    EXPECT_EQ(Field(Shadow(0x1381), 3, 3), 0u);
    // Equal factors first, so that the 0 after the next call can come from combine function 2
    // alone.
    hwlObelSetBlendFunc(context_, 0, 2, 0, 2);
    hwlObelSetBlendEquation(context_, 2, 2);
    EXPECT_EQ(Field(Shadow(0x1381), 3, 3), 0u);
    EXPECT_EQ(Field(Shadow(0x1381), 12, 3), 2u);
}

TEST_F(ObelBlendTest, AlphaMinMaxSubstitutesDestinationFactorOneAndRestoresIt) {
    // Leaves destination alpha factor 0, stored as 32. Function 4 then turns it into 33, and the
    // setter has to remember that the 1 is its own and not the caller's, or function 0 could not
    // tell when to put 32 back.
    hwlObelSetBlendFunc(context_, 1, 0, 1, 0);
    Mark();
    hwlObelSetBlendEquation(context_, 0, 4);
    EXPECT_EQ(Field(Written(0x1382), 24, 6), 33u) << "factor 0 becomes factor 1 under min";
    EXPECT_EQ(Field(Shadow(0x1382), 12, 3), 4u);
    hwlObelSetBlendEquation(context_, 0, 0);
    EXPECT_EQ(Field(Shadow(0x1382), 24, 6), 32u) << "function 0 gives factor 0 back";
    // Without a substitution to undo, a factor 1 that the caller set stays.
    hwlObelSetBlendFunc(context_, 1, 0, 1, 1);
    hwlObelSetBlendEquation(context_, 0, 1);
    EXPECT_EQ(Field(Shadow(0x1382), 24, 6), 33u);
}

TEST_F(ObelBlendTest, ReadingTheTargetWritesTheFlushOnceBlendingStartsReading) {
    Mark();
    hwlObelSetBlendFunc(context_, 0, 1, 0, 1);  // destination factor 1 reads the target
    EXPECT_EQ(Field(Written(0x1381), 2, 1), 1u);
    EXPECT_FALSE(Wrote(0x1393)) << "the first call only takes its copy";
    // Stops reading the target. The flush belongs to the change from not reading to reading, so
    // the next call needs this state before it.
    hwlObelSetBlendFunc(context_, 1, 0, 1, 0);
    Mark();
    hwlObelSetBlendFunc(context_, 0, 1, 0, 1);
    const Pm4Stream s = Decoded();
    ASSERT_EQ(s.packets.size(), 2u);
    // The flush has to come ahead of the blend words, so that it takes effect before blending
    // reads the target.
    EXPECT_EQ(s.packets[0].text(), "PM4_TYPE0 0x1393=0x2");
    // One packet for two registers: the count field from bit 16 holds the number less one, so
    // 0x1381 and 0x1382 go out together.
    EXPECT_EQ(s.packets[1].header, 0x11381u);
    // The equation setter keeps its own copy: its first call writes no flush either.
    Mark();
    hwlObelSetBlendEquation(context_, 4, 0);
    EXPECT_FALSE(Wrote(0x1393));
}

TEST_F(ObelBlendTest, SpecialDestinationCodeOfFunctionZero) {
    // The code in bits 30 and 31 depends on blending being on. Destination factor 7 gives 2 and
    // factor 6 gives 1, while the same factor 7 gives 0 once blending is off at the end.
    hwlObelEnableBlend(context_, 1);
    hwlObelSetBlendFunc(context_, 1, 7, 1, 7);
    EXPECT_EQ(Field(Shadow(0x1381), 30, 2), 2u);
    hwlObelSetBlendFunc(context_, 1, 6, 1, 6);
    EXPECT_EQ(Field(Shadow(0x1381), 30, 2), 1u);
    hwlObelSetBlendFunc(context_, 4, 6, 4, 6);  // source factor 4 reads the target
    EXPECT_EQ(Field(Shadow(0x1381), 30, 2), 0u);
    hwlObelEnableBlend(context_, 0);
    hwlObelSetBlendFunc(context_, 1, 7, 1, 7);
    EXPECT_EQ(Field(Shadow(0x1381), 30, 2), 0u);
}

TEST_F(ObelBlendTest, ASecondContextLeavesTheFirstAlone) {
    HwlContext* other = hwlObelCreateContext(0, &id_, 1, 0);
    ASSERT_NE(other, nullptr);
    // Both contexts write into one buffer, so Mark() and Wrote() see the packets of either.
    hwlObelContext(other)->cmdBuf = buf_;
    // The first context substitutes under min; the second has factor 1 of its own.
    hwlObelSetBlendEquation(context_, 0, 4);
    hwlObelSetBlendFunc(other, 1, 0, 1, 1);
    // If the record of a substitution were shared, this call would undo the first context's and
    // turn the second's own factor 1 into 0.
    hwlObelSetBlendEquation(other, 0, 0);
    EXPECT_EQ(Field(hwlObelShadowWord(hwlObelContext(other), 0x1382), 24, 6), 33u);
    // Both stop reading the target; the second then starts reading, and so does the first: each
    // writes its own flush.
    hwlObelSetBlendEquation(context_, 0, 0);
    hwlObelSetBlendFunc(context_, 1, 0, 1, 0);
    hwlObelSetBlendFunc(other, 1, 0, 1, 0);
    Mark();
    hwlObelSetBlendFunc(other, 0, 1, 0, 1);
    EXPECT_TRUE(Wrote(0x1393));
    Mark();
    hwlObelSetBlendFunc(context_, 0, 1, 0, 1);
    EXPECT_TRUE(Wrote(0x1393));
    hwlObelDestroyContext(other);
}

TEST_F(ObelBlendTest, AlphaFunctionReferenceAndTheLaterForms) {
    // The reference has the low 8 bits and the function the three above them.
    hwlObelSetAlphaFunc(context_, 5, 1.5f);
    EXPECT_EQ(Shadow(0x12F5) & 0x7FF, 5u << 8 | 255u) << "1.5 is clamped to 1.0";
    hwlObelSetAlphaFunc(context_, 2, 0.5f);
    EXPECT_EQ(Shadow(0x12F5) & 0x7FF, 2u << 8 | 128u) << "0.5 x 255 + 0.5 = 128";

    // Chip type 9 uses the later form, where the reference has a register of its own, 0x12F8, with
    // 10 bits instead of 8. It goes out before the function in 0x12F5.
    Start(9);
    Mark();
    hwlObelSetAlphaFuncB(context_, 3, 0.5f);
    const Pm4Stream s = Decoded();
    ASSERT_EQ(s.packets.size(), 2u);
    EXPECT_EQ(s.packets[0].text(), "PM4_TYPE0 0x12F8=0x200") << "0.5 x 1023 + 0.5 = 512";
    EXPECT_EQ(Field(Written(0x12F5), 8, 3), 3u);
    EXPECT_EQ(Written(0x12F5) >> 28 & 1, 0u);
    // Kept as raw float bits, whichever of the two encodings went to 0x12F8.
    EXPECT_EQ(c_->alphaRefLater, floatBits(0.5f));
    // With a float target the reference is encoded as a half float instead: 0.5 has exponent 15 -
    // 1 = 14, and 14 << 10 = 0x3800. Bit 28 of 0x12F5 changes along with it.
    c_->floatTargetFlag = 1;
    hwlObelSetAlphaFuncB(context_, 3, 0.5f);
    EXPECT_EQ(Shadow(0x12F8), 0x3800u) << "half float 0.5";
    EXPECT_EQ(Shadow(0x12F5) >> 28 & 1, 1u);
}

TEST_F(ObelBlendTest, MasksAndThe1394Switch) {
    Mark();
    // The mask is repeated at bits 0, 6, 12 and 18 without being cut to six bits. The top copy of
    // 0xFF ends at bit 25, which gives 26 ones; a mask of 1 gives 0x41041.
    hwlObelSetAaMask(context_, 0xFF);
    EXPECT_EQ(Written(0x10FA), 0x3FFFFFFu);
    hwlObelSetAaMask(context_, 0x1);
    EXPECT_EQ(c_->aaMaskReplicated, 0x41041u);

    hwlObelSetColorWriteMask(context_, 1, 1, 1, 1);
    EXPECT_EQ(Shadow(0x1383), 0u) << "no colour target";
    // The requested channels are kept even though the register got 0, so the request is not lost
    // while there is no target.
    EXPECT_EQ(c_->colorChannelMask, 0xFu);
    c_->target0Count = 1;
    hwlObelSetColorWriteMask(context_, 1, 0, 0, 1);
    EXPECT_EQ(Shadow(0x1383), 0xCu) << "red is bit 2, alpha bit 3";

    hwlObelSetReg1394Enable(context_, 1);
    EXPECT_EQ(Shadow(0x1394), 0xAu);
    // An argument of 2 counts as off; being nonzero is not enough.
    hwlObelSetReg1394Enable(context_, 2);
    EXPECT_EQ(Shadow(0x1394), 0u);

    Start(11);
    c_->target0Count = 0;
    // Cleared so that the comparison shows bit 27 alone and nothing the start-up left in the word.
    Shadow(0x13C1) = 0;
    hwlObelSetColorWriteMaskB(context_, 1, 1, 1, 1);
    EXPECT_EQ(Shadow(0x13C1), 1u << 27) << "nothing written to the target sets bit 27";
    c_->target0Count = 1;
    hwlObelSetColorWriteMaskB(context_, 1, 1, 1, 1);
    EXPECT_EQ(Shadow(0x13C1), 0u);
    // Colour format code 2 does not allow 0x1394.
    c_->colorFormatCodes[0] = 1;
    hwlObelSetReg1394EnableB(context_, 1);
    EXPECT_EQ(Shadow(0x1394), 0xAu);
    // Code 2 in slot 3 is enough, although slot 0 still holds the code that was accepted a moment
    // ago.
    c_->colorFormatCodes[3] = 2;
    hwlObelSetReg1394EnableB(context_, 1);
    EXPECT_EQ(Shadow(0x1394), 0u);
}

TEST(ObelBlendFill, EntriesByChipType) {
    // 9 and 11 lie inside the range 9 to 12 that takes the later forms, 0 and 15 outside. Of
    // these, 11 alone takes the later colour-mask setter, so 9 shows that this choice is separate
    // from the range.
    for (uint32_t chip : {0u, 9u, 11u, 15u}) {
        SCOPED_TRACE(chip);
        // Starts out zeroed, so an entry that the fill leaves out stays null and fails its
        // comparison.
        HwlFuncTable table{};
        HwlCaps caps{};
        hwlObelFillTable(&table, chip, &caps, nullptr);
        const HwlRenderStateFuncs& t = table.renderState;
        const bool later = chip >= 9 && chip <= 12;
        EXPECT_EQ(t.hwlSetAlphaFunc, later ? &hwlObelSetAlphaFuncB : &hwlObelSetAlphaFunc);
        EXPECT_EQ(t.hwlSetAaMask, &hwlObelSetAaMask);
        EXPECT_EQ(t.hwlSetBlendEquation, later ? &hwlObelSetBlendEquationB : &hwlObelSetBlendEquation);
        EXPECT_EQ(t.hwlSetBlendFunc, later ? &hwlObelSetBlendFuncB : &hwlObelSetBlendFunc);
        EXPECT_EQ(t.hwlSetColorWriteMask, chip == 11 ? &hwlObelSetColorWriteMaskB : &hwlObelSetColorWriteMask);
        EXPECT_EQ(t.hwlRenderState13, later ? &hwlObelSetReg1394EnableB : &hwlObelSetReg1394Enable);
    }
}

}  // namespace
