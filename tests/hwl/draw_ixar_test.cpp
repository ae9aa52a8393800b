// Draw entries of the IXAR-class variants on a variant Y context (and one variant X case): the
// non-indexed forms, the indexed forms with an index base or an address per draw, the caps on the
// number of draws, and the form choice of the fillers and tweaks.
#include <gtest/gtest.h>

#include "hwl/func_table.h"
#include "hwl/ixar/draw_ixar.h"
#include "ixar12_fixture.h"

namespace {

// Emits draws into a test buffer and checks the result as raw words, decoded text or packet
// counts, always from `mark` onward. Tests with several steps call `restart` to move `mark`, while
// the context keeps its shadow, pending flag and remembered index base, which is what the later
// steps examine. `fillUpTo` pads the buffer to leave a chosen room, so that the caps on draws can
// be worked out by hand. The last test checks the choice of forms and needs neither context nor
// buffer.
class DrawTest : public Ixar12Test {
protected:
    void SetUp() override {
        Ixar12Test::SetUp();
        ASSERT_NE(startAndCreate(CHIP_IXAR_1B), nullptr);
        hwlIxar12AttachCmdBuf(context, tb.buf, nullptr, nullptr, &resultBlock);
        // The mask shows up in the top byte of every predicate checked below, as in 0x300000A.
        context->deviceMask = 3;
        mark = tb.used();
    }
    std::vector<std::string> written() const { return tb.decodeFrom(mark).lines(); }
    std::vector<uint32_t> words() const { return std::vector<uint32_t>(tb.buf->begin + mark, tb.buf->write); }
    void restart() { mark = tb.used(); }
    // Fills the buffer with filler words up to `dwordsBeforeLimit` before its limit.
    void fillUpTo(uint32_t dwordsBeforeLimit) {
        if (tb.buf->write > tb.buf->limit - dwordsBeforeLimit) {  // start again from a fresh storage
            tb.buf->write = tb.buf->begin;
            tb.buf->relocWrite = tb.buf->relocBegin;
        }
        while (tb.buf->write < tb.buf->limit - dwordsBeforeLimit) *tb.buf->write++ = PM4_TYPE2_FILLER;
        // Keeps the filler words out of what the test decodes and counts.
        restart();
    }
    size_t countOf(uint32_t opcode) const {
        size_t n = 0;
        // The type test matters because an opcode has a meaning in type-3 packets alone; the
        // filler words are type 2.
        for (const Pm4Packet& p : tb.decodeFrom(mark).packets) n += p.type == Pm4Packet::kType3 && p.opcode == opcode;
        return n;
    }

    HwlMemRef resultBlock{9, 0, 0x40000000ull, 0, 0, 0};
    // Index buffer: allocation 7 at 0x1_2345_6700, offset 0x100.
    HwlMemRef ib{7, 0, 0x123456700ull, 0x100, 0, 0};
    TestBuffer tb;
    size_t mark = 0;
};

TEST_F(DrawTest, NonIndexedDrawOfVariantXIsExactlyTheFivePackets) {
    hwlIxarDrawAuto(context, 4, 3, 0, 1);
    // The predicate's low bits count the words it covers: 3 + 2 + 2 + 3 = 10, without its own two.
    // Its top byte is the device mask.
    EXPECT_EQ(words(), (std::vector<uint32_t>{0xC0002300, 3u << 24 | 10, 0xC0016800, 0x256, 0x4, 0xC0002A00, 1,
                                              0xC0002F00, 1, 0xC0012D00, 3, 2}));
}

TEST_F(DrawTest, NonIndexedDrawOfVariantYLeadsWithEvents) {
    hwlIxar12DrawAuto(context, 0, 4, 0, 2);
    // The three events come before the predicate and are not in its count of 0xA. Type argument 0
    // becomes 1 in register 0x2256, whereas type 4 of the test above stays 4.
    EXPECT_EQ(written(), (std::vector<std::string>{
                             "PM4_EVENT_WRITE 0xD", "PM4_EVENT_WRITE 0x21", "PM4_EVENT_WRITE 0xE",
                             "PM4_PRED_EXEC 0x300000A", "PM4_SET_CONFIG_REG 0x2256=0x1", "PM4_INDEX_TYPE 0x1",
                             "PM4_NUM_INSTANCES 0x2", "PM4_DRAW_INDEX_AUTO 0x4 0x2"}));
}

TEST_F(DrawTest, GeometryOptionWritesTheGroupRowOfTheType) {
    hwlIxar12DrawAuto(context, 4, 3, 1, 1);
    Pm4Stream s = tb.decodeFrom(mark);
    uint32_t v = 0;
    // `lastValue` gives the value that is in force at the end, whatever was written to the
    // register earlier in the stream.
    ASSERT_TRUE(s.lastValue(0xA28C, &v));
    EXPECT_EQ(v, 0x60607u);
    ASSERT_TRUE(s.lastValue(0xA28E, &v));
    EXPECT_EQ(v, 0x412101u);
    ASSERT_TRUE(s.lastValue(0xA288, &v));
    EXPECT_EQ(v, 16u);
    // The geometry option adds 4 to the usual last word of the draw: 2 + 4 = 6.
    EXPECT_EQ(s.find(PM4_DRAW_INDEX_AUTO)->body[1], 6u);

    restart();
    // Type 9 is still a valid type: the draw goes out with 0x15 in register 0x2256, and just the
    // group values fall back.
    hwlIxar12DrawAuto(context, 9, 3, 1, 1);  // a type without rows: all ones
    s = tb.decodeFrom(mark);
    for (uint32_t reg : {0xA289u, 0xA28Au, 0xA28Bu, 0xA28Cu, 0xA28Eu}) {
        ASSERT_TRUE(s.lastValue(reg, &v));
        EXPECT_EQ(v, 0xFFFFFFFFu) << std::hex << reg;
    }
    ASSERT_TRUE(s.lastValue(0x2256, &v));
    EXPECT_EQ(v, 0x15u);
}

TEST_F(DrawTest, LineFormWritesRegister344OnlyWhenTheLineBitsChange) {
    const uint32_t before = hwlShadowContextReg(context, 0x344);
    // Types 1 and 3 both want 0x2000 in the two line bits. The first call writes the register, and
    // the second finds the shadow already right, so the pair gives one packet.
    hwlIxar12DrawAutoLine(context, 1, 2, 0, 1);
    hwlIxar12DrawAutoLine(context, 3, 2, 0, 1);
    EXPECT_EQ(countOf(PM4_SET_CONTEXT_REG), 1u);
    // Mask 0x6000 covers the two line bits; the others must keep the value they had before the
    // draws.
    EXPECT_EQ(hwlShadowContextReg(context, 0x344), (before & ~0x6000u) | 0x2000);
    restart();
    // A type that is not a line clears both bits, which is a change and so costs one more write.
    hwlIxar12DrawAutoLine(context, 4, 3, 0, 1);
    EXPECT_EQ(countOf(PM4_SET_CONTEXT_REG), 1u);
    EXPECT_EQ(hwlShadowContextReg(context, 0x344) & 0x6000, 0u);
}

TEST_F(DrawTest, ColorOperationFormBracketsTheDrawOnlyWhenPending) {
    hwlIxar12DrawAuto(context, 4, 3, 0, 1);
    const std::vector<uint32_t> plain = words();
    restart();
    hwlIxar12DrawAutoColorOp(context, 4, 3, 0, 1);
    // With nothing pending the form must match the plain one word for word, so installing it costs
    // nothing in the stream.
    EXPECT_EQ(words(), plain);

    restart();
    context->fbSpecialOpPending = 1;
    hwlIxar12DrawAutoColorOp(context, 4, 3, 0, 1);
    Pm4Stream s = tb.decodeFrom(mark);
    // One draw is the caller's; the other nine are the one-vertex draws that follow it.
    EXPECT_EQ(countOf(PM4_DRAW_INDEX_AUTO), 10u);
    // Packets 0 to 2 are the events that open each variant Y draw, so the wait and the register
    // change at 3 and 4 come ahead of the caller's draw.
    EXPECT_EQ(s.packets[3].text(), "PM4_SET_CONFIG_REG 0x2010=0x8000");
    EXPECT_EQ(s.packets[4].valueAt(0) & 0x70, 0x70u);
    const Pm4Packet* pred = s.find(PM4_PRED_EXEC, 1);
    ASSERT_NE(pred, nullptr);
    // The second predicate covers the nine extra draws: 3 words of set-up and 9 x 8 words of draws
    // make 75.
    EXPECT_EQ(pred->body[0], 3u << 24 | 75);
    // The shadow must follow the last of the nine writes, or a later comparison against it would
    // go wrong.
    EXPECT_EQ(hwlShadowContextReg(context, 0x202) & 0x70, 0x10u);
    EXPECT_EQ(context->fbSpecialOpPending, 0u);
}

TEST_F(DrawTest, IndexBaseIsWrittenOncePerBufferUntilAPredicatedWrite) {
    const uint32_t counts[2] = {6, 9};
    const uint32_t offsets[2] = {0, 12};
    EXPECT_EQ(hwlIxarDrawIndexedBase(context, &ib, 0x20, 4, 1, 2, counts, offsets, 0, 1), 2u);
    // The base holds the buffer's address without its offset, and the offset goes into each draw
    // in indices: (0x100 + 0x20 + 0) / 2 = 0x90 and (0x100 + 0x20 + 12) / 2 = 0x96. The predicate
    // counts two draws of four words.
    EXPECT_EQ(written(), (std::vector<std::string>{
                             "PM4_SET_CONFIG_REG 0x2256=0x4", "PM4_INDEX_TYPE 0x0", "PM4_NUM_INSTANCES 0x1",
                             "PM4_INDEX_BASE 0x23456700[0x12 R H a=0x7 o=0x23456700] 0x1[0x60 R a=0x7 o=0x1]",
                             "PM4_PRED_EXEC 0x3000008", "PM4_DRAW_INDEX_FROM_BASE 0x90 0x6 0x0",
                             "PM4_DRAW_INDEX_FROM_BASE 0x96 0x9 0x0"}));
    restart();
    // Switching to 32-bit indices does not force a new base, since the address is the same.
    EXPECT_EQ(hwlIxarDrawIndexedBase(context, &ib, 0, 4, 2, 1, counts, offsets, 0, 1), 1u);
    EXPECT_EQ(countOf(PM4_INDEX_BASE), 0u);
    EXPECT_EQ(tb.decodeFrom(mark).find(PM4_DRAW_INDEX_FROM_BASE)->body[0], 0x40u);  // 32-bit: offset >> 2
    const uint32_t nop[2] = {pm4Type3Header(PM4_NOP, 1), 0};
    // What the predicated words do is irrelevant; even a no-op makes the context forget the base
    // it wrote, so the next draw must write it again.
    hwlEmitPredicated(context, nop, 2);
    restart();
    hwlIxarDrawIndexedBase(context, &ib, 0, 4, 2, 1, counts, offsets, 0, 1);
    EXPECT_EQ(countOf(PM4_INDEX_BASE), 1u);
}

TEST_F(DrawTest, MisalignedBaseDrawFallsBackToAddressDraws) {
    const uint32_t counts[3] = {3, 3, 3};
    const uint32_t offsets[3] = {0, 4, 7};  // the third starts at an odd byte with 16-bit indices
    // One bad offset moves the whole call to address draws: 0x100 + 7 is odd and cannot be given
    // as a count of 16-bit indices. The two aligned draws do not keep the base form.
    EXPECT_EQ(hwlIxarDrawIndexedBase(context, &ib, 0, 4, 1, 3, counts, offsets, 0, 1), 3u);
    EXPECT_EQ(countOf(PM4_INDEX_BASE), 0u);
    EXPECT_EQ(countOf(PM4_DRAW_INDEX_FROM_BASE), 0u);
    EXPECT_EQ(countOf(PM4_DRAW_INDEX), 3u);
    EXPECT_EQ(context->lastIndexBase, 0u);
}

TEST_F(DrawTest, AddressDrawCarriesTheFullAddressWithItsRelocations) {
    // Chosen so that the sum carries into the high word: 0x1FFFFFF00 + 0xF0 + 0x10 + 0x20 =
    // 0x200000020, which gives low word 0x20 and high word 2.
    HwlMemRef high{7, 0, 0x1FFFFFF00ull, 0xF0, 0, 0};
    const uint32_t counts[1] = {5};
    const uint32_t offsets[1] = {0x20};
    EXPECT_EQ(hwlIxarDrawIndexedAddress(context, &high, 0x10, 5, 2, 1, counts, offsets, 1, 1), 1u);
    const Pm4Stream s = tb.decodeFrom(mark);
    const Pm4Packet* d = s.find(PM4_DRAW_INDEX);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->text(), "PM4_DRAW_INDEX 0x20[0x12 R H a=0x7 o=0x20] 0x2[0x60 R a=0x7 o=0x2] 0x5 0x4");
}

TEST_F(DrawTest, ManyDrawsIntoANearlyFullBufferAreCapped) {
    std::vector<uint32_t> counts(1000, 3), offsets(1000, 0);
    fillUpTo(40);
    // Address form: the state takes 9 dwords; 40 / 5 + 1 = 9 draws.
    const uint32_t n = hwlIxarDrawIndexedAddress(context, &ib, 0, 4, 1, 1000, counts.data(), offsets.data(), 0, 1);
    // The return value is the number of draws really emitted, so a caller can tell how many of its
    // 1000 are left.
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(countOf(PM4_DRAW_INDEX), n);

    fillUpTo(40);
    const uint32_t m = hwlIxarDrawIndexedBase(context, &ib, 0, 4, 1, 1000, counts.data(), offsets.data(), 0, 1);
    // A base draw takes four dwords instead of five, hence 40 / 4 + 1 = 11.
    EXPECT_EQ(m, 11u);
    EXPECT_EQ(countOf(PM4_DRAW_INDEX_FROM_BASE), m);

    // A single draw is never capped, even at the limit.
    fillUpTo(0);
    EXPECT_EQ(hwlIxarDrawIndexedAddress(context, &ib, 0, 4, 1, 1, counts.data(), offsets.data(), 0, 1), 1u);
}

TEST_F(DrawTest, RelocationRoomCapsAddressDraws) {
    std::vector<uint32_t> counts(100, 3), offsets(100, 0);
    // Wide relocations: two entries per draw; 10 entries left allow 10 / 2 + 1 draws.
    tb.buf->relocWrite = tb.buf->relocLimit - 10;
    // Here the relocation list is what sets the cap, not the room for commands.
    EXPECT_EQ(hwlIxarDrawIndexedAddress(context, &ib, 0, 4, 1, 100, counts.data(), offsets.data(), 0, 1), 6u);
}

TEST_F(DrawTest, BadArgumentsWriteNothing) {
    const uint32_t counts[1] = {3};
    const uint32_t offsets[1] = {0};
    // Each call below has a single wrong argument: type 12, index size 3, no draws or no index
    // buffer. The arguments must be checked before the first state packet, or `used` would move.
    hwlIxar12DrawAuto(context, 12, 3, 0, 1);
    EXPECT_EQ(hwlIxarDrawIndexedAddress(context, &ib, 0, 12, 1, 1, counts, offsets, 0, 1), 0u);
    EXPECT_EQ(hwlIxarDrawIndexedBase(context, &ib, 0, 4, 3, 1, counts, offsets, 0, 1), 0u);
    EXPECT_EQ(hwlIxarDrawIndexedBase(context, &ib, 0, 4, 1, 0, counts, offsets, 0, 1), 0u);
    EXPECT_EQ(hwlIxarDrawIndexedAddress(context, nullptr, 0, 4, 1, 1, counts, offsets, 0, 1), 0u);
    EXPECT_EQ(tb.used(), mark);
}

TEST_F(DrawTest, IndexBufferWithoutAllocationAlwaysWritesItsBase) {
    HwlMemRef plain{0, 0, 0x8000, 0, 0, 0};
    const uint32_t counts[1] = {3};
    const uint32_t offsets[1] = {0};
    hwlIxarDrawIndexedBase(context, &plain, 0, 4, 1, 1, counts, offsets, 0, 1);
    // The same call again, yet the base is written anew; a buffer with an allocation, such as
    // `ib`, would skip it here.
    hwlIxarDrawIndexedBase(context, &plain, 0, 4, 1, 1, counts, offsets, 0, 1);
    EXPECT_EQ(countOf(PM4_INDEX_BASE), 2u);
}

TEST(DrawForms, FillersAndTweaksPickOneFormPerEntry) {
    struct Case {
        bool variantY;
        uint32_t picker, level;
        void (*wantAuto)(HwlContext*, uint32_t, uint32_t, uint32_t, uint32_t);
        decltype(&hwlIxarDrawIndexedBase) wantIndexed;
    };
    // The picker selects the line forms and level 4 selects the indexed base form, while levels 3
    // and 0 give address draws. The variant changes just the non-indexed entry.
    const Case cases[] = {
        {true, 1, 4, hwlIxar12DrawAutoLine, hwlIxarDrawIndexedBaseLine},
        {true, 0, 4, hwlIxar12DrawAuto, hwlIxarDrawIndexedBase},
        {true, 1, 3, hwlIxar12DrawAutoLine, hwlIxarDrawIndexedAddressLine},
        {true, 0, 3, hwlIxar12DrawAuto, hwlIxarDrawIndexedAddress},
        {false, 1, 4, hwlIxarDrawAutoLine, hwlIxarDrawIndexedBaseLine},
        {false, 0, 0, hwlIxarDrawAuto, hwlIxarDrawIndexedAddress},
    };
    for (const Case& c : cases) {
        // The reset has to come before the picker is set, or it could undo the case's choice.
        hwlLayerSwitchesReset();
        hwlSwitchDrawPicker = c.picker;
        HwlChipIdentity id{};
        id.privateAdapterWord = c.level;
        HwlDrawFuncs f{};
        hwlIxarPickDrawForms(&f, &id, c.variantY);
        EXPECT_EQ(f.hwlDrawAuto, c.wantAuto) << c.variantY << c.picker << c.level;
        EXPECT_EQ(f.hwlDrawIndexed, c.wantIndexed) << c.variantY << c.picker << c.level;
    }
    HwlChipIdentity id{};
    HwlDrawFuncs f{};
    id.privateAdapterWord = 5;
    // The flag outweighs the level: level 5 with the flag set still gets address draws, while
    // level 6 without it gets the base form.
    hwlFlagRev1 = 1;
    hwlIxar2TuneDrawFuncs(&f, &id);
    EXPECT_EQ(f.hwlDrawAuto, &hwlIxar12DrawAutoColorOp);
    EXPECT_EQ(f.hwlDrawIndexed, &hwlIxarDrawIndexedAddress);
    hwlFlagRev1 = 0;
    id.privateAdapterWord = 6;
    hwlIxar2TuneDrawFuncs(&f, &id);
    EXPECT_EQ(f.hwlDrawAuto, &hwlIxar12DrawAuto);
    EXPECT_EQ(f.hwlDrawIndexed, &hwlIxarDrawIndexedBase);
    // Takes no chip identity, so the level 6 set above has no say and the indexed entry goes back
    // to address draws.
    hwlIxar3TuneDrawFuncs(&f);
    EXPECT_EQ(f.hwlDrawAuto, &hwlIxarDrawAuto);
    EXPECT_EQ(f.hwlDrawIndexed, &hwlIxarDrawIndexedAddress);
    hwlFlagRev1 = 1;  // a revision-1 chip of type 19 opened earlier: variant X brackets its draws too
    hwlIxar3TuneDrawFuncs(&f);
    EXPECT_EQ(f.hwlDrawAuto, &hwlIxar3DrawAutoColorOp);
    EXPECT_EQ(f.hwlDrawIndexed, &hwlIxarDrawIndexedAddress);
    hwlLayerSwitchesReset();
}

}  // namespace
