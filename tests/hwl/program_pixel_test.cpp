// Pixel programs: the record the create makes from a compiled program, the packets of the binds of both
// variants (program registers, input controls, colour control, Z order and its wait, config 0x2F4), and
// the fillers' choice of bind.
#include <gtest/gtest.h>

#include <cstring>

#include "hwl/ixar/program_pixel.h"
#include "program_fixture.h"

namespace {

// Splits the semantic byte into its two four-bit halves, 0x21 into low 1 and high 2, which the
// create joins again. The flags are passed unshifted, so callers place their value at bit 2
// themselves.
ProgramHwInput input(uint8_t semantic, uint8_t slot, uint8_t flags = 0) {
    ProgramHwInput in{};
    in.semanticLow = semantic & 0xF;
    in.semanticHigh = semantic >> 4;
    in.slot = slot;
    in.flags = flags;
    return in;
}

// Keeps one record at a time, as create frees the one before. The program flags are global and
// some tests change them without restoring them, so they are reset on both sides of each test.
class PixelProgram : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        hwlProgramFlagsReset();
        info.code = machineCode;
        info.codeSize = sizeof machineCode;
        info.psResource = 0x85;
        info.psExport = 0x2;
        info.ps233 = 0x233;
        info.psInputSetup[0] = 0x3;
        info.psInputSetup[1] = 0x1B4;
        info.ps1B6 = 0x1B6;
        info.psShaderMask = 0xF;
        info.psDepthControl = 0x10;
        info.handBack = 0x77;
    }
    void TearDown() override {
        hwlFreeBlock(record);
        hwlProgramFlagsReset();
        ProgramTest::TearDown();
    }
    // Both creates must hand back the same word; masked only selects which of them runs. A pointer
    // from an earlier call is no longer valid after this one.
    HwlPixelProgram* create(bool masked = false) {
        hwlFreeBlock(record);
        uint32_t handBack = 0;
        record = static_cast<HwlPixelProgram*>(masked ? hwlIxarPsCreateMaskedFlag(context, &info, codeBuffer, &handBack)
                                                      : hwlIxarPsCreate(context, &info, codeBuffer, &handBack));
        EXPECT_EQ(handBack, 0x77u);
        return record;
    }
    // info only points at the elements of the member vector. Changing an element later still
    // reaches the create, but resizing the vector directly would leave info with a stale pointer
    // and count.
    void setInputs(std::vector<ProgramHwInput> list) {
        inputs = std::move(list);
        info.inputs = inputs.data();
        info.inputCount = static_cast<uint32_t>(inputs.size());
    }

    ProgramHwInfo info{};
    std::vector<ProgramHwInput> inputs;
    HwlPixelProgram* record = nullptr;
};

TEST_F(PixelProgram, CreateKeepsTheProgramWordsAndSetsUpItsInputs) {
    // Four mask bits belong to each target: bits 0-3 to target 0 and bits 20-23 to target 5, which
    // gives the bitmap 1 | 0x20 = 0x21.
    info.psShaderMask = 0x00F0000F;
    setInputs({input(0x21, 0, 1 << 2), input(0x05, 1, 7 << 2), input(0x3A, 2)});
    HwlPixelProgram* p = create();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(codeBuffer, machineCode, sizeof machineCode), 0);
    EXPECT_EQ(p->start, HWL_PROGRAM_UNBOUND);
    EXPECT_EQ(p->resource, 0x70000085u);
    EXPECT_EQ(p->exportWord, 0x2u);
    EXPECT_EQ(p->word233, 0x233u);
    EXPECT_EQ(p->targetBitmap, 0x21u);  // targets 0 and 5
    EXPECT_EQ(p->colorFlag, 1u);
    EXPECT_EQ(p->inputCount, 3u);
    // The inputs name slots 0, 1 and 2 in list order, so each sits at its own position.
    EXPECT_EQ(p->inputsOutOfOrder, 0u);
    // Semantic byte, bit 8 set, flags into bits 10-12.
    EXPECT_EQ(p->inputControl[0], 0x521u);
    // The flags 7 << 2 = 0x1C move up by 8 to 0x1C00; with bit 8 and the semantic 0x05 that makes
    // 0x1D05.
    EXPECT_EQ(p->inputControl[1], 0x1D05u);
    EXPECT_EQ(p->inputControl[2], 0x13Au);
    EXPECT_EQ(p->inputControl[3], 0u);
}

TEST_F(PixelProgram, ProgramWithoutInputsCountsOneAndDefaultsItsFirstControls) {
    info.psInputSetup[0] = 0x42;  // low six bits: two controls get the default semantic
    HwlPixelProgram* p = create();
    // An empty input list is counted as one input, although no control is set up from it.
    EXPECT_EQ(p->inputCount, 1u);
    EXPECT_EQ(p->inputControl[0], 0xFEu);
    EXPECT_EQ(p->inputControl[1], 0xFEu);
    EXPECT_EQ(p->inputControl[2], 0u);
}

TEST_F(PixelProgram, SlotsOutsideTheControlRegistersAreIgnored) {
    info.psInputSetup[0] = 0x3F;  // more defaults than there are controls
    // The slot is used as an index into the controls, so 200 has to be dropped and not written
    // past the array.
    setInputs({input(0x11, 200)});
    HwlPixelProgram* p = create();
    // Every control holds the default: the fill stopped at the end of the array although 0x3F asks
    // for 63, and the semantic 0x11 appears nowhere.
    for (uint32_t i = 0; i < HWL_PS_INPUT_CONTROLS; ++i) EXPECT_EQ(p->inputControl[i], 0xFEu) << i;
}

TEST_F(PixelProgram, MaskedFlagCreateSetsTheColourFlagOnlyWithAShaderMask) {
    info.psShaderMask = 0;
    EXPECT_EQ(create(true)->colorFlag, 0u);
    // The bit belongs to target 2, so a target other than the first is enough to raise the flag.
    info.psShaderMask = 0x100;
    EXPECT_EQ(create(true)->colorFlag, 1u);
    info.psShaderMask = 0;
    // The plain create sets the flag even with an empty mask, which is the difference between the
    // two.
    EXPECT_EQ(create(false)->colorFlag, 1u);
}

TEST_F(PixelProgram, ZOrderIsKeptOnlyWhenTheChipCoversTheProgram) {
    // The cleared column is true where all three conditions hold, and the order bits are then
    // removed; if one fails they stay. Equality counts as holding: 8 x 4 = 32 against 4 x 8
    // passes, while 4 x 9 = 36 does not.
    struct Case {
        uint32_t chip, hwA, needA, needB, inputs;
        bool cleared;
    } cases[] = {
        // hwB 4, hwC 4, hwD 2: hwA x 4 >= 4 x needA, q >= needB, 2 >= inputs.
        {CHIP_IXAR_3A, 8, 8, 2, 2, true},   // variant X: q = 8 / 4 = 2
        {CHIP_IXAR_3A, 8, 9, 2, 2, false},  // needA too large
        {CHIP_IXAR_3A, 8, 8, 3, 2, false},  // q too small
        {CHIP_IXAR_3A, 8, 8, 2, 3, false},  // more inputs than hwD
        {CHIP_IXAR_3A, 3, 3, 1, 0, true},   // hwA below 4: q = 1
        {CHIP_IXAR_2B, 8, 8, 2, 0, true},   // variant Y chip type 21: q = 2
        {CHIP_IXAR_1E, 8, 8, 2, 0, false},  // other variant Y chips: q = 1
    };
    for (const Case& k : cases) {
        context->chipType = k.chip;
        context->hwA = k.hwA;
        context->hwB = 4;
        context->hwC = 4;
        context->hwD = 2;
        info.needA = k.needA;
        info.needB = k.needB;
        setInputs(std::vector<ProgramHwInput>(k.inputs));
        // Written after setInputs, which works because info points at these same elements.
        for (uint32_t i = 0; i < k.inputs; ++i) inputs[i].slot = static_cast<uint8_t>(i);
        info.psDepthControl = 0x30;
        // The requested 0x30 is Z order 3 in bits 4-5. The create adds 0x200 in either case, so
        // the outcome is 0x230 or 0x200.
        EXPECT_EQ(create()->depthControl, k.cleared ? 0x200u : 0x230u) << k.chip << " " << k.hwA << " " << k.needA;
    }
    // The rows leave another chip type behind; the base TearDown should run on a variant X context
    // again.
    context->chipType = CHIP_IXAR_3A;
}

TEST_F(PixelProgram, VariantXBindWritesTheProgramAndItsState) {
    setInputs({input(0x21, 0), input(0x22, 1), input(0x23, 2)});
    // The bind joins this with the program's own mask 0xF, hence 0xF0F in register 0xA08F.
    context->targetShaderMask = 0xF00;
    context->dbControlSource = 0;
    // Differs from the program's Z order 1, so the first bind has to wait before it writes 0xA203.
    context->zOrderWritten = 0;
    shadowCtx(0x8E) = 0xF;
    shadowCtx(0x202) = 0x0;
    HwlPixelProgram* p = create();
    hwlIxar3PsBind(context, p, 0, 0, &code, 1);
    EXPECT_EQ(p->start, 0x123459u);
    // The 0x2010 write stands directly before 0xA203, and this order is what the test protects.
    // Only three input controls appear because the inputs are in place; the middle one has bit 17
    // from the last argument, 0x122 | 0x20000.
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "PM4_SET_CONTEXT_REG 0xA210=0x123459[0x24 R M a=0x7 o=0x123459] 0xA211=0x0 0xA212=0x0 "
                          "0xA213=0x0 0xA214=0x70000085 0xA215=0x2",
                          "PM4_SET_CONTEXT_REG 0xA233=0x233",
                          "PM4_SET_CONTEXT_REG 0xA1B3=0x3 0xA1B4=0x1B4",
                          "PM4_SET_CONTEXT_REG 0xA191=0x121 0xA192=0x20122 0xA193=0x123",
                          "PM4_SET_CONTEXT_REG 0xA08F=0xF0F",
                          "PM4_SET_CONTEXT_REG 0xA1E8=0x1",
                          "PM4_SET_CONTEXT_REG 0xA202=0x10",
                          "PM4_SET_CONFIG_REG 0x2010=0x8000",
                          "PM4_SET_CONTEXT_REG 0xA203=0x210",
                          "PM4_SET_CONTEXT_REG 0xA1B6=0x1B6",
                      }));
    EXPECT_EQ(shadowCtx(0x202), 0x10u);
    EXPECT_EQ(context->psShaderMask, 0xFu);
    EXPECT_EQ(context->psShaderControl, 0x1u);
    EXPECT_EQ(context->shaderDepthCtl, 0x210u);
    EXPECT_EQ(context->zOrderRequest, 1u);
    // This remembered order is what lets the second bind below leave the wait out.
    EXPECT_EQ(context->zOrderWritten, 1u);
    EXPECT_EQ(context->psColorFlag, 1u);
    // The low byte of the resource word 0x70000085.
    EXPECT_EQ(context->psGprCount, 0x85u);
    EXPECT_EQ(tb.buf->nesting, 0);

    // Same Z order again: no wait; the flag clear takes bit 17 off input control 1.
    hwlIxar3PsBind(context, p, 0, 0, &code, 0);
    const auto again = take();
    EXPECT_EQ(again[3], "PM4_SET_CONTEXT_REG 0xA191=0x121 0xA192=0x122 0xA193=0x123");
    EXPECT_EQ(std::count(again.begin(), again.end(), "PM4_SET_CONFIG_REG 0x2010=0x8000"), 0);
}

TEST_F(PixelProgram, InputsOutOfPlaceWriteAllThirtyTwoControls) {
    // The last input is in place but the first is not: every control is written so slot 5 is set up.
    for (auto list : {std::vector<ProgramHwInput>{input(0x21, 0), input(0x22, 3)},
                      std::vector<ProgramHwInput>{input(0x21, 5), input(0x22, 1)}}) {
        setInputs(list);
        hwlIxar3PsBind(context, create(), 0, 0, &code, 0);
        const Pm4Stream s = tb.decodeFrom(mark);
        mark = tb.used();
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        // The range covers the 32 input controls, 0xA191 to 0xA1B0, and leaves the other context
        // registers of the bind out.
        for (const Pm4Packet& pk : s.packets)
            if (pk.writesRegs && pk.firstReg >= 0xA191 && pk.firstReg <= 0xA1B0) runs.push_back({pk.firstReg, pk.regCount()});
        // Packets of at most ten registers, each starting where the one before ended: 10 + 10 + 10
        // + 2 = 32.
        EXPECT_EQ(runs, (std::vector<std::pair<uint32_t, uint32_t>>{{0xA191, 10}, {0xA19B, 10}, {0xA1A5, 10}, {0xA1AF, 2}}));
    }
}

TEST_F(PixelProgram, ColourControlDefaultsDifferBetweenTheVariants) {
    struct Case {
        bool variantY;
        uint32_t colorFlag, reg8E, before;
        bool written;
        uint32_t after;
    } cases[] = {
        {false, 1, 0xF, 0x100, true, 0x110},   // X with colour output: bits 4-6 become 1 from 0
        {false, 1, 0xF, 0x130, false, 0x130},  // already set: nothing written
        {false, 0, 0xF, 0x170, true, 0x100},   // X without colour output: cleared
        {false, 1, 0x0, 0x170, true, 0x100},   // no colour writes: as without colour output
        {true, 1, 0xF, 0x110, true, 0x100},    // Y with colour output: 1 becomes 0
        {true, 1, 0xF, 0x130, false, 0x130},
        {true, 0, 0xF, 0x100, true, 0x110},    // Y without colour output: bits 4-6 become 1
    };
    // With an empty mask the masked create leaves the colour flag at 0, and each row then sets it
    // by hand.
    info.psShaderMask = 0;
    for (const Case& k : cases) {
        HwlPixelProgram* p = create(true);
        p->colorFlag = k.colorFlag;
        shadowCtx(0x8E) = k.reg8E;
        // Only the shadow is set, not the command stream, because the bind decides from the shadow
        // whether a write is needed. Bit 8 is set in every row and must survive the change of bits
        // 4-6.
        shadowCtx(0x202) = k.before;
        (k.variantY ? hwlIxar12PsBind : hwlIxar3PsBind)(context, p, 0, 0, &code, 0);
        uint32_t v = 0;
        // v is filled only if the register was written, so its value is compared only in that
        // case.
        EXPECT_EQ(tb.decodeFrom(mark).lastValue(0xA202, &v), k.written) << k.before;
        if (k.written) {
            EXPECT_EQ(v, k.after);
        }
        // Checked for unwritten rows as well: there the shadow must still hold the value from
        // before.
        EXPECT_EQ(shadowCtx(0x202), k.after);
        mark = tb.used();
    }
}

TEST_F(PixelProgram, ZOrderAdjustmentAndTheWaitBeforeDepthShaderControl) {
    info.psDepthControl = 0x20;  // Z order 2
    info.needB = 100;            // keep the requested order
    HwlPixelProgram* p = create();
    ASSERT_EQ(p->depthControl, 0x220u);
    // Equal to the program's own order, so the wait below can come only from the adjustment to 0.
    context->zOrderWritten = 2;
    // Depth writes with function 5: order 2 becomes 0.
    shadowCtx(0x200) = 0x54;
    // In the depth word 0x54, bit 2 is the depth write and bits 4-6 hold the function 5. The
    // adjustment belongs to this bind: the plain one further down sees the same shadow and leaves
    // the order alone.
    hwlIxar3PsBindZ(context, p, 0, 0, &code, 0);
    uint32_t v = 0;
    auto lines = take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PM4_SET_CONFIG_REG 0x2010=0x8000"), 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "PM4_SET_CONTEXT_REG 0xA203=0x200"), lines.end());
    EXPECT_EQ(context->zOrderWritten, 0u);
    // Without the adjustment the order stays 2.
    hwlIxar3PsBind(context, p, 0, 0, &code, 0);
    EXPECT_TRUE(tb.decodeFrom(mark).lastValue(0xA203, &v));
    // The adjusted order went only into the packet; the record still has 0x220, or this bind would
    // have written 0x200.
    EXPECT_EQ(v, 0x220u);
    take();

    // Variant Y chip types 21 and 22: order 2 waits for the event at every bind.
    hwlIxarChip2122Flag = 1;
    // The order already written is 2 from the bind before, so a comparison with it would skip the
    // wait; both passes must still show it.
    for (int i = 0; i < 2; ++i) {
        hwlIxar12PsBind(context, p, 0, 0, &code, 0);
        lines = take();
        const auto at = std::find(lines.begin(), lines.end(), "PM4_EVENT_WRITE 0x16");
        // Needed before at[1] and at[2] are read, which also check that the three packets follow
        // each other directly.
        ASSERT_NE(at, lines.end());
        EXPECT_EQ(at[1], "PM4_SET_CONFIG_REG 0x2010=0x8000");
        EXPECT_EQ(at[2], "PM4_SET_CONTEXT_REG 0xA203=0x220");
    }
}

TEST_F(PixelProgram, Config2F4FollowsTheWantedValueInItsUpperField) {
    info.psDepthControl = 0;
    context->hwD = 4;
    info.ps1B6 = 1;
    HwlPixelProgram* p = create();
    // The same as the program's order 0, so no Z order change mixes into this test.
    context->zOrderWritten = 0;
    context->sampleWord = 8;
    context->config2F4Wanted = 0x1FF00000;
    context->config2F4Written = 0;
    hwlIxar3PsBindC(context, p, 0, 0, &code, 0);
    uint32_t v = 0;
    EXPECT_TRUE(tb.decodeFrom(mark).lastValue(0x22F4, &v));
    // The mask removes bits 20-24 and 26-28 of the wanted value. Of 0x1FF00000 only bit 25 is
    // left, the same bit as the new field, so v is 0x02000000.
    EXPECT_EQ(v, 0x02000000u | (0x1FF00000u & 0xE20FFFFF));
    // The value really written is remembered, not the wanted one. The two differ here, so the
    // repeat below is skipped only because the bind compares the finished value.
    EXPECT_EQ(context->config2F4Written, v);
    take();
    // The same value again: nothing written.
    hwlIxar3PsBindC(context, p, 0, 0, &code, 0);
    EXPECT_FALSE(tb.decodeFrom(mark).lastValue(0x22F4, &v));
}

TEST_F(PixelProgram, FillersPickTheBindAndWriteTheLimits) {
    HwlFuncTable table{};
    HwlCaps caps{};
    HwlChipIdentity rev1{};
    rev1.chipRevision = 1;
    hwlIxar3FillPixelProgramFuncs(&table, &caps, CHIP_IXAR_3A, &rev1);
    EXPECT_EQ(table.pixelProgram.hwlPsBind, &hwlIxar3PsBindZ);
    EXPECT_EQ(table.pixelProgram.hwlPsCreate, &hwlIxarPsCreate);
    // The pixel limits start at word 16 of the caps, so the offsets added below count from there.
    EXPECT_EQ(caps.word(16), 1u);
    EXPECT_EQ(caps.word(16 + 4), 128u);
    EXPECT_EQ(caps.word(16 + 19), 16u);
    hwlIxar12FillPixelProgramFuncs(&table, &caps, CHIP_IXAR_2A, &rev1);
    EXPECT_EQ(table.pixelProgram.hwlPsBind, &hwlIxar12PsBindZC);
    // Cleared before the fill, since the bind is picked while the table is being filled.
    hwlPsZOrderFlag = 0;
    hwlIxar12FillPixelProgramFuncs(&table, &caps, CHIP_IXAR_2B, &rev1);
    EXPECT_EQ(table.pixelProgram.hwlPsBind, &hwlIxar12PsBind);
    // Reads the entries as a plain array of pointers, which requires 14 function pointers in a row
    // at the start of the structure. A new entry needs a new bound here.
    for (uint32_t i = 0; i < 14; ++i)
        EXPECT_NE(reinterpret_cast<void* const*>(&table.pixelProgram)[i], nullptr) << "entry " << i;

    uint32_t size = 0;
    info.codeSize = 0x400;
    // Called through the table as last filled; size starts at 0, so 0x400 must have come from
    // info.
    table.pixelProgram.hwlPsGetCodeSize(&info, &size);
    EXPECT_EQ(size, 0x400u);
}

}  // namespace
