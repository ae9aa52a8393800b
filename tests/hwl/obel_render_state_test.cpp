// OBEL-class render-state sub-table: the fill and its tweak, the packet-group rule, and the depth,
// stencil, alpha, shading, rasteriser and clip setters, read back as decoded packets and shadow words.
#include <gtest/gtest.h>

#include <cstring>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/obel/fill.h"
#include "obel_render_state_fixture.h"

namespace {

// --- Fill ---

TEST(ObelRenderStateFill, CapabilityWordsAndEntriesByChipType) {
    // The w fields are the expected values of the capability words with those numbers. w18 is
    // checked against words 18 and 19 alike, and w21 and w22 hold float bit patterns.
    struct Case {
        uint32_t chip;
        uint32_t w10, w11, w18, w21, w22;
    } cases[] = {
        {0, 0, 8, 2048, 0x44B40000, 0x457B5000},   // 1440.0, 4021.0
        {9, 1, 10, 4096, 0x453B8000, 0x45BB8000},  // 3000.0, 6000.0
        {12, 1, 10, 4096, 0x453B8000, 0x45BB8000},
        {14, 0, 8, 4096, 0x44B40000, 0x457B5000},  // the chip type 14 tweak widens the default viewport
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.chip);
        HwlFuncTable table{};
        HwlCaps caps{};
        // The reset takes no argument, so what it clears is not tied to this pass's table or
        // identity. It runs before each start, and again after the loop so that later tests do not
        // inherit the last chip type.
        hwlObelStartupReset();
        HwlChipIdentity id{};
        hwlObelStartUp(k.chip, &id);
        hwlObelFillTable(&table, k.chip, &caps, &id);
        const uint32_t* w = caps.renderState;
        EXPECT_EQ(w[0], 15u);
        EXPECT_EQ(w[5], 1u);
        EXPECT_EQ(w[10], k.w10);
        EXPECT_EQ(w[11], k.w11);
        // Read as floats, words 16 and 17 are 8191.0 and 8192.0, the same for the four chip types.
        EXPECT_EQ(w[16], 0x45FFF800u);
        EXPECT_EQ(w[17], 0x46000000u);
        EXPECT_EQ(w[18], k.w18);
        EXPECT_EQ(w[19], k.w18);
        EXPECT_EQ(w[21], k.w21);
        EXPECT_EQ(w[22], k.w22);
        EXPECT_EQ(w[25], 1u);
        const HwlRenderStateFuncs& t = table.renderState;
        // Only 9 to 12 take the B entries. Chip type 14 is above that range and goes back to the
        // entries chip type 0 uses, although its word 18 is 4096 like theirs.
        const bool later = k.chip >= 9 && k.chip <= 12;
        EXPECT_EQ(t.hwlSetShadeModel, later ? &hwlObelSetShadeModelB : &hwlObelSetShadeModel);
        EXPECT_EQ(t.hwlSetBlendColor, later ? &hwlObelSetBlendColorB : &hwlObelSetBlendColor);
        // Comparing a bool with a bool demands the refresh entry on chip types 9-12 and only rules
        // it out elsewhere, without saying what the slot holds there.
        EXPECT_EQ(t.hwlRenderState55 == &hwlObelRefreshPixelControl, later);
        EXPECT_EQ(t.hwlSetConfigReg300Bit2, nullptr);
        EXPECT_EQ(t.hwlSetDepthFunc, &hwlObelSetDepthFunc);
        EXPECT_EQ(t.hwlQueryDestroy, &hwlFreeBlock);
        // No-ops keep their entry's arity: 2, 3, 2, 4 and 2 arguments.
        EXPECT_NE(t.hwlEnableLineStipple, nullptr);
        EXPECT_NE(t.hwlSetConfigReg301, nullptr);
        EXPECT_NE(t.hwlSetColorControlBit3, nullptr);
        EXPECT_NE(t.hwlSetCtxRegs285, nullptr);
        EXPECT_NE(t.hwlSetShaderResourceSplit, nullptr);
    }
    hwlObelStartupReset();
}

TEST(ObelRenderStateFill, NoRenderStateEntryIsMissing) {
    HwlFuncTable table{};
    HwlCaps caps{};
    hwlObelStartupReset();
    HwlChipIdentity id{};
    hwlObelStartUp(0, &id);
    hwlObelFillTable(&table, 0, &caps, &id);
    // Sized for the whole table, so the list has room even if every entry were reported.
    uint32_t missing[HWL_FUNC_TABLE_ENTRIES];
    const uint32_t n = hwlObelMissingEntries(&table, missing, HWL_FUNC_TABLE_ENTRIES);
    // Indices 86 to 153 of the whole table are the render-state entries. Subtracting 86 makes them
    // sub-table positions, and comparing lists instead of counts makes a failure print which ones
    // are missing.
    std::vector<uint32_t> renderState;
    for (uint32_t i = 0; i < n; ++i)
        if (missing[i] >= 86 && missing[i] <= 153) renderState.push_back(missing[i] - 86);
    EXPECT_EQ(renderState, std::vector<uint32_t>{});
    hwlObelStartupReset();
}

// --- Packet groups ---

class ObelSetters : public ObelRenderStateTest {};

TEST_F(ObelSetters, ASetterInsideAnOuterGroupNeverSubmits) {
    hwlCmdBufOpenGroup(buf_);
    while (buf_->write < buf_->limit) hwlObelEnableDepthTest(context_, 1);
    // The loop has already filled the buffer to its limit, so this setter writes beyond it.
    // Submission has to wait for the outermost close, or the outer group's packets would be split
    // between two submissions.
    hwlObelSetLineWidth(context_, 1.0f);
    EXPECT_EQ(Submissions(), 0u) << "past the limit, but the outer group is open";
    hwlCmdBufCloseGroup(buf_);
    EXPECT_EQ(Submissions(), 1u) << "the outer close submits once";
    // Alone, the setter that reaches the limit submits.
    while (buf_->write + 2 < buf_->limit) hwlObelEnableDepthTest(context_, 1);
    // The loop above stops with at most two words left below the limit and must not have submitted
    // yet. The next register and value pair reaches the limit, which gives the second submission.
    EXPECT_EQ(Submissions(), 1u);
    hwlObelEnableDepthTest(context_, 1);
    EXPECT_EQ(Submissions(), 2u);
}

// --- Depth, stencil, alpha, shading ---

TEST_F(ObelSetters, CompareFunctionsGoThroughTheHardwareOrder) {
    // Indexed by the API function number: 0, 1 and 7 keep their value, 2 and 3 trade places, and
    // 4, 5, 6 become 5, 6, 4.
    const uint32_t code[8] = {0, 1, 3, 2, 5, 6, 4, 7};
    for (uint32_t f = 0; f < 8; ++f) {
        Mark();
        hwlObelSetDepthFunc(context_, f);
        // One register and value pair per call. Comparing it with the shadow word shows that the
        // stored and the sent value agree.
        EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x13C1, Shadow(0x13C1)}));
        EXPECT_EQ(Shadow(0x13C1) & 7, code[f]) << f;
    }
    Shadow(0x13C1) = 0;
    // Face 0 puts its function in bits 3-5, here 3 translated to 2. Reference and mask are cut to
    // a byte each: 0x1AB gives 0xAB in bits 0-7 and 0x2CD gives 0xCD in bits 8-15.
    hwlObelSetStencilFunc(context_, 0, 3, 0x1AB, 0x2CD);
    EXPECT_EQ(Shadow(0x13C1), 2u << 3);
    EXPECT_EQ(Shadow(0x13C2) & 0xFFFF, 0xCDABu);
    // Face 2 means both faces: function 4 becomes code 5 and lands in bits 3-5 and again in bits
    // 15-17.
    hwlObelSetStencilFunc(context_, 2, 4, 1, 2);
    EXPECT_EQ(Shadow(0x13C1), 5u << 3 | 5u << 15);
    // Face 3 leaves the compare fields but still writes both registers.
    Mark();
    hwlObelSetStencilFunc(context_, 3, 7, 9, 8);
    EXPECT_EQ(Shadow(0x13C1), 5u << 3 | 5u << 15);
    EXPECT_EQ(Written(0x13C1), Shadow(0x13C1));
    EXPECT_EQ(Written(0x13C2) & 0xFFFF, 0x0809u);
}

TEST_F(ObelSetters, StencilOperationsWriteMaskAndEnables) {
    Shadow(0x13C1) = 7;  // the depth function stays
    // The register order differs from the argument order: stencil fail at bit 6, depth pass at bit
    // 9, depth fail at bit 12. So 1, 2, 3 is stored as 1, 3, 2.
    hwlObelSetStencilOp(context_, 0, 1, 2, 3);  // stencil fail, depth fail, depth pass
    EXPECT_EQ(Shadow(0x13C1), 7u | 1u << 6 | 3u << 9 | 2u << 12);
    hwlObelSetStencilOp(context_, 1, 4, 5, 6);
    // Face 1 has the same three fields starting at bit 18. The shift drops the lower bits, so this
    // line does not check that face 0 was left alone.
    EXPECT_EQ(Shadow(0x13C1) >> 18, 4u | 6u << 3 | 5u << 6);
    Shadow(0x13C2) = 0x1234;
    // The write mask is cut to a byte, 0x1F0 to 0xF0, and goes to bits 16-23. The reference and
    // compare mask below it (0x1234) must survive.
    hwlObelSetStencilWriteMask(context_, 0x1F0, 0);
    EXPECT_EQ(Shadow(0x13C2), 0xF01234u);
    Shadow(0x13C0) = 0x10;
    // Bit 0 is the stencil test, bit 1 the depth test and bit 2 depth writes. From 0x10 the calls
    // give 0x11, 0x15, 0x14 and 0x16, and the unrelated bit 4 stays throughout.
    hwlObelEnableStencilTest(context_, 1);
    hwlObelEnableDepthWrite(context_, 3);  // bit 0 only
    EXPECT_EQ(Shadow(0x13C0), 0x15u);
    hwlObelEnableStencilTest(context_, 0);
    hwlObelEnableDepthTest(context_, 1);
    EXPECT_EQ(Shadow(0x13C0), 0x16u);
}

TEST_F(ObelSetters, AlphaToMaskForcesTheAlphaTestOnAndGivesItBack) {
    Shadow(0x12F5) = 0x7;  // function bits kept throughout
    hwlObelSetAlphaToMask(context_, 1);
    EXPECT_EQ(Shadow(0x12F5), 0x7u | 1u << 11 | 1u << 16);
    // The request to switch the test off is remembered although bit 11 stays set. The next call
    // needs that remembered 0 to restore the bit.
    hwlObelEnableAlphaTest(context_, 0);
    EXPECT_EQ(Shadow(0x12F5) >> 11 & 1, 1u) << "alpha to mask keeps the test on";
    hwlObelSetAlphaToMask(context_, 0);
    EXPECT_EQ(Shadow(0x12F5), 0x7u) << "off again: bit 11 follows the alpha-test enable (0)";
    hwlObelEnableAlphaTest(context_, 1);
    EXPECT_EQ(Shadow(0x12F5), 0x7u | 1u << 11);
    // Bit 17: more than 4 samples.
    for (uint32_t samples : {4u, 5u, 6u}) {
        // The sample count is set straight in the context, so bit 17 is only brought up to date
        // when a setter rebuilds the word. That is why the enable is called again each time.
        c_->targetSampleCount = samples;
        hwlObelEnableAlphaTest(context_, 1);
        EXPECT_EQ(Shadow(0x12F5) >> 17 & 1, samples > 4 ? 1u : 0u) << samples;
    }
}

TEST_F(ObelSetters, BlendShadingDepthControlAndFixedWords) {
    hwlObelEnableBlend(context_, 1);
    EXPECT_EQ(Shadow(0x1381) & 3, 3u);
    // An argument of 2 switches blending off: bit 0 decides, not whether the value is nonzero.
    hwlObelEnableBlend(context_, 2);
    EXPECT_EQ(Shadow(0x1381) & 3, 0u);
    Mark();
    // Bits 0-15 are eight two-bit fields, each 2 for model 1 and 1 for model 0, with bits 16-17
    // set in both. The B entry sends register 0x1096 first.
    hwlObelSetShadeModel(context_, 1);
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x109E, 0x3AAAA}));
    Mark();
    hwlObelSetShadeModelB(context_, 0);
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x1096, 0x155555, 0x109E, 0x35555}));
    Mark();
    hwlObelSetShaderDepthControl(context_, 3, 0);
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x13C5, 1, 0x13C5, 1}));
    EXPECT_EQ(Shadow(0x13C5), 1u);
    Mark();
    hwlObelSetCtxReg8C(context_, 1);
    hwlObelSetCtxReg8C(context_, 0);
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x10EA, 0x2DA49525, 0x10EA, 0x3562A546}));
    // The refresh sends the context's stored word as it is, as the last of three pairs.
    c_->pixelControl = 0x88;
    Mark();
    hwlObelRefreshPixelControl(context_);
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x5C8, 0x20000, 0x12F9, 1, 0x1180, 0x88}));
}

TEST_F(ObelSetters, BlendColoursAreClampedAndTakeTheTargetsChannelOrder) {
    // Format 0: channels as given (selects 3, 2, 1, 0 in words 15-18); format 1: red and blue swapped;
    // format 2 like 0 on a floating-point target (code D 16).
    ObelSurfaceFormatInfo formats[3] = {};
    const uint32_t same[4] = {3, 2, 1, 0}, swapped[4] = {1, 2, 3, 0};
    std::memcpy(formats[0].swizzle, same, 16);
    std::memcpy(formats[1].swizzle, swapped, 16);
    std::memcpy(formats[2].swizzle, same, 16);
    formats[2].codeD = 16;
    // The context now points into a local array, so the shared table has to be put back before
    // this test returns, or the context would keep a dangling pointer.
    c_->formatTable = formats;
    struct {
        uint32_t format;
        bool later;
        std::vector<uint32_t> words;
    } cases[] = {
        // (2.0, -1.0, 0.5, 1.0) clamps to (1.0, 0.0, 0.5, 1.0): 255, 0, 127 and alpha 255 on top.
        {0, false, {0x1384, 0xFFFF007F}},
        {1, false, {0x1384, 0xFF7F00FF}},
        // 10 bits: 1.0 -> 1023, 0.5 -> trunc(512.0) = 512; A << 16 | R, then G << 16 | B.
        {0, true, {0x13BE, 0x03FF03FF, 0x13BF, 0x200}},
        // Half floats: 1.0 -> 0x3C00, 0.5 -> 0x3800, 0.0 -> 0.
        {2, true, {0x13BE, 0x3C003C00, 0x13BF, 0x3800}},
    };
    for (const auto& k : cases) {
        c_->firstTargetFormat = k.format;
        Mark();
        (k.later ? hwlObelSetBlendColorB : hwlObelSetBlendColor)(context_, 2.0f, -1.0f, 0.5f, 1.0f);
        EXPECT_EQ(Emitted(), k.words) << k.format << " " << k.later;
        // Only the first register's shadow is compared. For the two-register form, 0x13BF is
        // checked through the emitted words alone.
        EXPECT_EQ(Shadow(k.words[0]), k.words[1]);
    }
    c_->formatTable = hwlObelFormatTable;
}

// --- Rasteriser, primitives, clip ---

TEST_F(ObelSetters, SizesAreInHalfGridSteps) {
    // H = 12 / 2 = 6 steps per pixel.
    Shadow(0x108D) = 0x30000;
    // Width fills the low half and line mode sits above it, so each setter must keep the other's
    // bits: 0x30000 becomes 0x30006, then mode 0 turns the 3 into a 2.
    hwlObelSetLineWidth(context_, 1.0f);
    EXPECT_EQ(Shadow(0x108D), 0x30006u);
    hwlObelSetLineMode(context_, 0);
    EXPECT_EQ(Shadow(0x108D), 0x20006u);
    // The first size goes to the high half and the second to the low half, with fractions dropped.
    hwlObelSetPointSize(context_, 0.5f, 1.25f);  // 3 and 7.5 -> 7
    EXPECT_EQ(Shadow(0x1087), 3u << 16 | 7u);
    hwlObelSetPointSizeMax(context_, 100.0f);
    hwlObelSetPointSizeMin(context_, 1.0f);
    EXPECT_EQ(Shadow(0x108C), 600u << 16 | 6u);
    hwlObelSetPointSizeMin(context_, 2.0f);
    EXPECT_EQ(Shadow(0x108C), 600u << 16 | 12u) << "each half keeps the other";
}

TEST_F(ObelSetters, PolygonOffsetUnitsFollowTheDepthFormat) {
    for (uint32_t format : {0u, 1u, 2u, 5u}) {
        // The 0xF0 fills bits above the format number, so the setter passes only if it masks them
        // off before choosing the units scale.
        c_->savedRegs[1] = 0xF0 | format;
        Mark();
        hwlObelSetPolygonOffset(context_, 0.5f, 1.0f);
        const float units = format <= 1 ? 256.0f : 4.0f;
        // The header holds the count minus one above the first register, so 0x310A9 covers four
        // registers: factor and units, twice. The factor is 0.5 x 12 = 6.0. Units are scaled by
        // 256 for formats 0 and 1 and by 4 for the others tested.
        EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x310A9, floatBits(6.0f), floatBits(units), floatBits(6.0f),
                                                     floatBits(units)}))
            << format;
    }
    // The two arguments are separate enables for bits 0 and 1, not a face and a value.
    hwlObelSetPolygonOffsetEnable(context_, 1, 1);
    EXPECT_EQ(Shadow(0x10AD) & 3, 3u);
    hwlObelSetPolygonOffsetEnable(context_, 0, 1);
    EXPECT_EQ(Shadow(0x10AD) & 3, 2u);
}

TEST_F(ObelSetters, CullWindingAndPolygonModes) {
    const uint32_t cull[4] = {1, 2, 3, 0};
    for (uint32_t m = 0; m < 4; ++m) {
        hwlObelSetCullFace(context_, m);
        EXPECT_EQ(Shadow(0x10AE) & 3, cull[m]) << m;
    }
    // The loop ended with the cull bits at 0. Setting them to 2 first lets the next check tell
    // kept bits from cleared ones.
    hwlObelSetCullFace(context_, 1);
    Mark();
    hwlObelSetCullFace(context_, 9);  // no such mode: bits kept, still written
    EXPECT_EQ(Written(0x10AE) & 3, 2u);
    hwlObelSetFrontFace(context_, 1);
    EXPECT_EQ(Shadow(0x10AE), 2u | 4u);

    Shadow(0x10A2) = 0;
    // The arguments are face, then mode. Face 0 owns the field at bit 4, face 1 the field at bit
    // 7, and face 2 sets both. Bit 0 comes on as soon as one face has a mode other than 2, as the
    // next two calls show.
    hwlObelSetPolygonMode(context_, 2, 2);
    EXPECT_EQ(Shadow(0x10A2), 2u << 4 | 2u << 7) << "both faces filled: bits 0-1 are 0";
    hwlObelSetPolygonMode(context_, 1, 1);
    EXPECT_EQ(Shadow(0x10A2), 2u << 4 | 1u << 7 | 1u);
    hwlObelSetPolygonMode(context_, 0, 0);
    EXPECT_EQ(Shadow(0x10A2), 1u << 7 | 1u);
}

TEST_F(ObelSetters, StippleLogicOperationAndRanges) {
    Shadow(0x108E) = 2;
    hwlObelSetLineStipple(context_, 0x100, 0xFFFF);  // repeat byte 0: 1 / (12 x 16 x 1)
    // The low two bits of the float give way to the mode bits already in the register, which is
    // why both sides mask with ~3.
    EXPECT_EQ(Shadow(0x108E), (floatBits(1.0f / 192.0f) & ~3u) | 2u);
    Mark();
    hwlObelSetLineStippleMode(context_, 1);
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x108E, (floatBits(1.0f / 192.0f) & ~3u) | 1u, 0x1098, 0}));

    struct {
        // Index 0 disables the operation. For the others listed, the code is index minus 1 with
        // its four bits reversed: 5 gives 4, binary 0100, which becomes 0010 = 2.
        uint32_t index, enable, code;
    } ops[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 8}, {5, 1, 2}, {9, 1, 1}, {16, 1, 15}};
    for (const auto& o : ops) {
        // Starting from all ones shows both that the old enable and code bits are cleared and that
        // the bits around them are kept.
        Shadow(0x1386) = 0xFFFFFFFF;
        hwlObelSetLogicOp(context_, o.index);
        EXPECT_EQ(Shadow(0x1386), (0xFFFFFFFFu & ~(4u | 0xF00u)) | o.enable << 2 | o.code << 8) << o.index;
    }
    Mark();
    hwlObelSetPointCoordRanges(context_, 0.0f, 1.0f, 2.0f, 3.0f);
    hwlObelSetTexCoordRange(context_, 4.0f, 5.0f);
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x31080, 0, floatBits(1.0f), floatBits(2.0f), floatBits(3.0f), 0x11099,
                                                 floatBits(4.0f), floatBits(5.0f)}));
    // These are the last registers of the two packets, so the shadow has to follow the whole run
    // and not just the first register.
    EXPECT_EQ(Shadow(0x1083), floatBits(3.0f));
    EXPECT_EQ(Shadow(0x109A), floatBits(5.0f));
}

TEST_F(ObelSetters, ClipPlanesStayInsideTheirBlock) {
    const float k[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    uint32_t* block = c_->shadowCopy + hwlObelRegShadow.block881;
    Mark();
    hwlObelSetClipPlane(context_, 5, k);
    // Base 1024 + 5; the four coefficients in the one-register form.
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x880, 1029, 0x38881, floatBits(1.0f), floatBits(2.0f), floatBits(3.0f),
                                                 floatBits(4.0f)}));
    // Each plane takes four words, so plane 5 starts at 5 x 4 = 20 and ends at word 23, the last
    // of six planes.
    EXPECT_EQ(block[20], floatBits(1.0f));
    EXPECT_EQ(block[23], floatBits(4.0f));
    // Plane 6 would store past the block (and past the copy's end): nothing is stored or written.
    const std::vector<uint32_t> before(c_->shadowCopy, c_->shadowCopy + hwlObelRegShadow.words);
    Mark();
    hwlObelSetClipPlane(context_, 6, k);
    // Read as signed this index is -1, which would pass a plain "less than 6" test, so the bound
    // must be checked unsigned.
    hwlObelSetClipPlane(context_, 0xFFFFFFFF, k);
    EXPECT_TRUE(Emitted().empty());
    EXPECT_EQ(std::vector<uint32_t>(c_->shadowCopy, c_->shadowCopy + hwlObelRegShadow.words), before);
    const uint32_t mask = 0xFF;
    // The mask is passed by address, and only the six plane bits of 0xFF are stored.
    hwlObelSetClipPlaneEnable(context_, &mask);
    EXPECT_EQ(Shadow(0x887), 0x3Fu);
}

TEST_F(ObelSetters, ClearWordSelectionWritesOnlyWhatChanges) {
    c_->reg13CAValues[0] = 0x1111;  // from the clear values
    c_->reg13CAValues[1] = 0x2222;  // from the surface entry
    c_->savedRegs[0] = 0x3;
    Shadow(0x13CA) = 0x1111;
    Mark();
    // The flag is bit 5 of the saved 0x13C7 word, 0x3 to 0x23, and it also picks which of the two
    // stored values goes to 0x13CA.
    hwlObelSelectClearWord(context_, 1);
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x13C7, 0x23, 0x13CA, 0x2222}));
    EXPECT_EQ(c_->savedRegs[0], 0x23u);
    EXPECT_EQ(Shadow(0x13CA), 0x2222u);
    Mark();
    hwlObelSelectClearWord(context_, 1);
    EXPECT_TRUE(Emitted().empty()) << "the same flag again changes nothing";
    hwlObelSelectClearWord(context_, 0);
    EXPECT_EQ(c_->savedRegs[0], 0x3u);
}

TEST_F(ObelSetters, Register13C7ModeAndSmallControls) {
    c_->savedRegs[0] = 0x1000;
    Mark();
    hwlObelSetReg13C7Mode(context_, 0, 1, 0);  // bit 0 = 1, bit 1 (c even), bit 8 (b set, a 0, c not 1)
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x13C7, 0x1103, 0x10E9, 2}));
    Mark();
    hwlObelSetReg13C7Mode(context_, 0, 1, 0);
    EXPECT_EQ(Emitted(), (std::vector<uint32_t>{0x10E9, 2})) << "0x13C7 only when it changes";
    // Bits 0, 1 and 8 all clear again, while bit 12, which this setter does not own, stays.
    hwlObelSetReg13C7Mode(context_, 1, 0, 1);
    EXPECT_EQ(c_->savedRegs[0], 0x1000u);

    Shadow(0x10A3) = 0xC1;
    hwlObelSetCtxReg302(context_, 1, 2);
    // Bit 0 follows the first argument, bit 2 is set after both calls, and bits 6 and 7 are kept.
    EXPECT_EQ(Shadow(0x10A3), 0xC5u);
    hwlObelSetCtxReg302(context_, 0, 0);
    EXPECT_EQ(Shadow(0x10A3), 0xC4u);
    Mark();
    hwlObelSetContextParam0(context_, 77);
    EXPECT_EQ(c_->chipBlock[0], 77u);
    // The parameter is only stored in the context; no packet goes out.
    EXPECT_TRUE(Emitted().empty());
}

TEST_F(ObelSetters, Register1044TableWords) {
    // Four floats per set, taken as two pairs.
    const float f[8] = {0.5f, 0.25f, 1.0f, 2.0f, 0.125f, 0.0f, 3.0f, 3.999f};
    Mark();
    hwlObelLoadReg1044Table(context_, f);
    const std::vector<uint32_t> w = Emitted();
    // 2 sets x 9 entries x 2 pairs, each a register word and a value word, make 72. The values
    // therefore sit at the odd indices.
    ASSERT_EQ(w.size(), 72u);
    // Set 0, entry 0: (0.5, 0.25) -> 256 << 11 | 128, then (1.0, 2.0) -> 512 << 11 | 1024 with bit 22.
    EXPECT_EQ(w[1], 256u << 11 | 128u);
    EXPECT_EQ(w[3], 1u << 22 | 512u << 11 | 1024u);
    EXPECT_EQ(w[5], 1u << 23 | 256u << 11 | 128u) << "entry 1";
    // Set 1, entry 8, second pair: (3.0, 3.999) -> 1536, 2047.
    EXPECT_EQ(w[71], 1u << 27 | 8u << 23 | 1u << 22 | 1536u << 11 | 2047u);
    // The writes share one register, so its shadow ends up with the last word only.
    EXPECT_EQ(Shadow(0x1044), w[71]);
}

}  // namespace
