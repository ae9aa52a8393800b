// OBEL-class colour and depth record fills, the per-draw sample state and the five binders, decoded.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <vector>

#include "hwl/func_table.h"
#include "hwl/obel/fb_bind.h"
#include "obel_fixture.h"

namespace {

using Words = std::vector<uint32_t>;

// Owns one record of each kind for the length of a test and frees them on exit. It must not be
// copied, since a copy would hold the same three pointers and free them a second time.
struct Records {
    ObelColorRecord* color = static_cast<ObelColorRecord*>(hwlObelFbCreateColor());
    ObelDepthRecord* depth = static_cast<ObelDepthRecord*>(hwlObelFbCreateDepth());
    ObelThirdTargetRecord* third = static_cast<ObelThirdTargetRecord*>(hwlObelFbCreateThird());
    ~Records() {
        hwlFreeBlock(color);
        hwlFreeBlock(depth);
        hwlFreeBlock(third);
    }
    // ObelFbBlock is filled by position, with depth ahead of colour, the reverse of the member
    // order above. The block borrows the pointers, so it must not outlive this object, and later
    // edits to the records show through it.
    ObelFbBlock block() const { return ObelFbBlock{depth, color, third, {nullptr, nullptr}}; }
};

// The reference encodes the allocation number twice, as handle and as offset, so a test can tell
// which target a word came from. Target 5, for example, resolves to 0x200000 + 0x5000 = 0x205000.
HwlTargetDesc colourTarget(uint32_t allocation, uint32_t samples = 1) {
    HwlTargetDesc t{};
    t.memory = obelRef(allocation, 0x200000, 0x1000 * allocation);
    t.formatIndex = 20;  // codes 6 / 2 / 1, channel selects 3, 2, 1, 0
    t.componentMode = 1;
    t.sampleCount = samples;
    t.sizeCode = 256;
    t.pitch = 256;
    t.tiling = 1;
    t.swap = 1;
    return t;
}

// A later write to a register replaces an earlier one, so the map shows the final state and not
// the order. at() throws for a register that was not written, which fails the test, while count()
// is 0 or 1 and tells just whether a write happened.
std::map<uint32_t, uint32_t> lastValues(const Pm4Stream& s) {
    std::map<uint32_t, uint32_t> m;
    for (const Pm4RegWrite& r : s.regWrites()) m[r.reg] = r.value;
    return m;
}

// Googletest builds a new fixture object for each test, so settings made in set_ do not leak from
// one test to the next. make_unique value-initialises the set, and the first case below relies on
// its count starting at 0.
class ObelFbBind : public ObelEntryTest {
protected:
    std::unique_ptr<HwlColorTargetSet> set_ = std::make_unique<HwlColorTargetSet>();
};

// The stages share one set and one record, so each builds on what the stage before left behind.
// Reordering them changes the inputs of the later checks.
TEST_F(ObelFbBind, ColourSetsOfNoneTwoAndTooMany) {
    Open(0);
    Records r;
    // No targets.
    hwlObelFbPrepareColor(context_, set_.get(), r.color);
    EXPECT_EQ(r.color->control & (3u << 5 | 1u << 9), 0u);
    // Words(4, 0) with parentheses means four zeros; braces would make the two-element list 4, 0.
    EXPECT_EQ(Words(r.color->pitchWords, r.color->pitchWords + 4), Words(4, 0));
    // A slot without a target holds 15, as slots 2 and 3 do in the next stage. With no target at
    // all, slot 0 holds 1 instead.
    EXPECT_EQ(Words(r.color->formatWords, r.color->formatWords + 4), (Words{1, 15, 15, 15}));
    EXPECT_EQ(r.color->sizeWord, 0u);
    EXPECT_EQ(r.color->targetCount, 0u);
    EXPECT_EQ(r.color->sampleCount, 1u);

    // Two targets, mode 1, flag bit 0, both enabled.
    set_->count = 2;
    set_->mode = 1;
    set_->flags = 1;
    set_->targets[0] = colourTarget(1, 2);
    set_->targets[1] = colourTarget(2, 2);
    // 96 has no size code (hwlObelSizeCode gives 0), so it would show up in sizeWord if target 1
    // had a say.
    set_->targets[1].sizeCode = 96;  // only target 0's size counts
    set_->bindings[0].enable = set_->bindings[1].enable = 1;
    set_->auxWords[0] = 0xAB;
    hwlObelFbPrepareColor(context_, set_.get(), r.color);
    // bits 5-6 = (2 - 1) x 1; bit 9: 2 samples and both enabled; bit 11: flag bit 0
    EXPECT_EQ(r.color->control, 1u << 5 | 1u << 9 | 1u << 11);
    // pitch 256 | tiled << 16 | swap 1 << 17 | code 6 << 21
    EXPECT_EQ(Words(r.color->pitchWords, r.color->pitchWords + 4), (Words{0xC30100, 0xC30100, 0, 0}));
    // code 1 | selects 3, 2, 1, 0 at bits 8, 10, 12, 14 | 0xF << 16 (component mode 1)
    EXPECT_EQ(Words(r.color->formatWords, r.color->formatWords + 4), (Words{0xF1B01, 0xF1B01, 15, 15}));
    // 2 | 3 << 2 is 14. The low part is 2 here, while the empty set left the whole word at 0.
    EXPECT_EQ(r.color->sizeWord, 2u | 3u << 2) << "256 -> size code 3";
    EXPECT_EQ(r.color->memory[1].allocation, 2u);
    // Slots past the listed count carry no allocation handle, so slot 2 reads 0.
    EXPECT_EQ(r.color->memory[2].allocation, 0u);
    EXPECT_EQ(r.color->auxWords[0], 0xABu);
    EXPECT_EQ(r.color->sampleCount, 2u);
    EXPECT_EQ(r.color->floatTarget, 0u);
    EXPECT_EQ(r.color->targetCount, 2u);
    // tableRow is a pointer, so this compares the row's address and not its contents. The row is
    // (channels - 1) x 5 + class: with one channel and 2 samples, 0 x 5 + 2 = 2.
    EXPECT_EQ(r.color->tableRow, hwlObelColorTable[2]) << "one channel, class 2";

    // A disabled target clears bit 9; a float format sets word 68.
    set_->bindings[1].enable = 0;
    // The format changes on target 1 while target 0 stays fixed-point, so the flag has to come
    // from looking past slot 0.
    set_->targets[1].formatIndex = 14;  // code 17: a floating-point target
    hwlObelFbPrepareColor(context_, set_.get(), r.color);
    EXPECT_EQ(r.color->control & 1u << 9, 0u);
    EXPECT_EQ(r.color->floatTarget, 1u);

    // Eight listed targets: the record takes four and the words after it stay intact.
    set_->count = 8;
    // The comma keeps both assignments inside the loop body. Rebuilding the targets also drops the
    // format 14 and size 96 set above and returns them to 1 sample, with allocations 1 to 8.
    for (uint32_t k = 0; k < 8; ++k) set_->targets[k] = colourTarget(k + 1), set_->bindings[k].enable = 1;
    // A marker value, so that the 1 read back is known to be written by this fill. A fifth
    // target's handle spilling into the word would leave 5.
    r.color->sampleCount = 0x5A5A;
    hwlObelFbPrepareColor(context_, set_.get(), r.color);
    EXPECT_EQ(r.color->targetCount, 4u);
    EXPECT_EQ(r.color->memory[3].allocation, 4u);
    EXPECT_EQ(r.color->sampleCount, 1u) << "word 52 is target 0's count, not a fifth target's memory";
    EXPECT_EQ(r.color->control >> 5 & 3, (3u * 1u) & 3);
}

TEST_F(ObelFbBind, SizeCodes) {
    // Powers of two from 64 to 4096 give their exponent minus 5: 256 is 2^8, so 3, and 4096 is
    // 2^12, so 7. The rest, such as 96 between two sizes or 32 and 8192 just outside the range,
    // give 0.
    const uint32_t cases[][2] = {{64, 1}, {128, 2}, {256, 3}, {512, 4}, {1024, 5}, {2048, 6}, {4096, 7}, {96, 0}, {32, 0}, {8192, 0}, {0, 0}};
    for (const auto& k : cases) EXPECT_EQ(hwlObelSizeCode(k[0]), k[1]) << k[0];
}

TEST_F(ObelFbBind, DepthRowsByChannelsSamplesAndWideTiles) {
    Open(0);
    Records r;
    HwlDepthTargetDesc d{};
    d.target = colourTarget(3, 4);
    // All 13 low bits are set, so the expected 0x1FFC shows that the fill drops bits 0 and 1.
    d.target.pitch = 0x1FFF;
    d.secondFlag = 7;
    // The row depends on the context's channel count as well as on the descriptor, so it has to be
    // set before the fill.
    c_->channelCount = 4;
    hwlObelFbPrepareDepth(context_, &d, r.depth);
    // Four channels, 4 samples (class 3): row 3 x 6 + 3 = 21.
    EXPECT_EQ(r.depth->tableRow, hwlObelDepthTable[21]);
    EXPECT_EQ(Words(r.depth->tableRow, r.depth->tableRow + 5), (Words{0x1F2101, 0x4320000, 0x4320000, 0x43200, 0x43200}));
    // pitch bits 2-13 (0x1FFC) | tiled | swap 1 << 17
    EXPECT_EQ(r.depth->pitchWord, 0x1FFCu | 1u << 16 | 1u << 17);
    // format 20: code C 2 in bits 0-3; its capability bit 8 is clear -> bit 5
    EXPECT_EQ(r.depth->formatWord, 2u | ((hwlObelFormatTable[20].capabilities >> 8 & 1) ? 0 : 1u << 5));
    EXPECT_EQ(r.depth->formatWordB, 1u) << "code D 1, bits 0-1";
    EXPECT_EQ(r.depth->secondFlag, 7u);
    EXPECT_EQ(r.depth->sampleCount, 4u);
    EXPECT_EQ(r.depth->control & 1, 0u);
    // The alternate class is row 5 of the channel count.
    d.alternateClass = 1;
    hwlObelFbPrepareDepth(context_, &d, r.depth);
    // Four channels and class 5 give 3 x 6 + 5 = 23. The 4-sample class 3 no longer matters once
    // the alternate class is chosen.
    EXPECT_EQ(r.depth->tableRow, hwlObelDepthTable[23]);
    EXPECT_EQ(r.depth->control & 1, 1u);
    EXPECT_TRUE(Emitted().empty()) << "the depth fill writes nothing";

    // Chip type 14 with wide tiles takes class 0 for colour and (non-alternate) depth.
    Open(14);
    // A second set of records, so no word left by the chip type 0 fills can satisfy the checks
    // below.
    Records w;
    c_->wideTile = 1;
    // The alternate class must be off here, because wide tiles lead to class 0 just for a
    // non-alternate depth target.
    d.alternateClass = 0;
    hwlObelFbPrepareDepthB(context_, &d, w.depth);
    // The index uses the context's own channel count, since opening chip type 14 may not give the
    // count set earlier. Class 0 is the first of the six rows for that count.
    EXPECT_EQ(w.depth->tableRow, hwlObelDepthTable[(c_->channelCount - 1) * 6]);
    set_->count = 1;
    // Four samples would normally mean class 3, so a class 0 row can only come from the wide-tile
    // rule.
    set_->targets[0] = colourTarget(1, 4);
    hwlObelFbPrepareColorB(context_, set_.get(), w.color);
    // The colour table has five rows per channel count against six in the depth table, hence the
    // factor 5.
    EXPECT_EQ(w.color->tableRow, hwlObelColorTable[(c_->channelCount - 1) * 5]);
    // The base member on the same context keeps the class.
    hwlObelFbPrepareDepth(context_, &d, w.depth);
    EXPECT_EQ(w.depth->tableRow, hwlObelDepthTable[(c_->channelCount - 1) * 6 + 3]);
}

TEST_F(ObelFbBind, BlockPlaceholdersAndRelocations) {
    Open(0);
    // b and c3 keep their creation defaults. Just the first block carries a colour target, which
    // is why a single relocation is expected.
    Records a, b, c3;
    set_->count = 1;
    set_->targets[0] = colourTarget(5);
    set_->bindings[0].enable = 1;
    // Must be set before the fill, which copies the auxiliary words into the record that the bind
    // later reads.
    set_->auxWords[10] = 8;  // address shift
    hwlObelFbPrepareColor(context_, set_.get(), a.color);
    const ObelFbBlock blocks[3] = {a.block(), b.block(), c3.block()};
    // Marks where the bind's output begins, so words emitted earlier do not shift the indexes
    // below.
    const size_t from = Emitted().size();
    hwlObelFbBind(context_, 3, blocks, 0);
    const Words w = EmittedFrom(from);
    ASSERT_GE(w.size(), 4u);
    // Word 2 of a block is its length in words, header included, so w[len0] is the header of the
    // next block.
    const uint32_t len0 = w[2];
    EXPECT_EQ(w[0], OBEL_BLOCK_LIVE_HEADER);
    EXPECT_EQ(w[1], OBEL_BLOCK_TAG);
    EXPECT_EQ(w[3], 0u);
    // ASSERT stops the test here, so a wrong length cannot make the reads at len0 + 2 and len0 + 3
    // run past the vector.
    ASSERT_LT(len0 + 4, w.size());
    const uint32_t len1 = w[len0 + 2];
    // A PM4 type-3 header stores the number of body words minus one, hence length minus 2. A
    // 10-word block gets count 8: one header and nine body words, all skipped as one NOP. Block 0
    // starts with the live header instead.
    EXPECT_EQ(w[len0], ((len1 - 2) << 16) | 0xC0001000u);
    EXPECT_EQ(w[len0 + 3], 1u);
    EXPECT_EQ(w[len0 + len1 + 3], 2u);
    EXPECT_EQ(len0 + len1 + w[len0 + len1 + 2], w.size()) << "three blocks fill the emission";
    // The placeholder positions are in the patch-position list.
    const uint32_t* list = hwlObelMarkerList(buf_);
    ASSERT_NE(list, nullptr);
    // Three blocks add three entries, so the count minus 3 is the entry of block 0. Positions are
    // word indexes from the start of the buffer, not from the test's own mark.
    EXPECT_EQ(list[buf_->obelWords[2] - 3], static_cast<uint32_t>(mark_ + from - buf_->begin));

    // Block 0 decodes as a NOP and its registers; one relocation (colour slot 0), shifted: kind 22.
    const Pm4Stream s = pm4DecodeObelWords(Words(w.begin(), w.begin() + len0), Relocs(), PatchOffsetOf(from));
    // Just the first len0 words were decoded, because the other two blocks are NOPs at this point.
    const auto v = lastValues(s);
    EXPECT_EQ(v.at(0x138A), (0x200000u + 0x5000u) >> 8);
    EXPECT_EQ(v.at(0x138B), 0u);
    EXPECT_EQ(v.at(0x1383), 0u) << "channel mask 0 in a fresh context";
    EXPECT_EQ(v.at(0x1008), 0u);
    const std::vector<HwlReloc> relocs = Relocs();
    ASSERT_EQ(relocs.size(), 1u);
    // ((22 << 22 | 0x300 | device 0) << 1 | 0) << 1
    EXPECT_EQ(relocs[0].kindWord, ((22u << 22 | 0x300u) << 1) << 1);
    EXPECT_EQ(relocs[0].allocation, 5u);
    // The relocation carries the shifted address too: 0x205000 >> 8 = 0x2050, the same value as in
    // register 0x138A.
    EXPECT_EQ(relocs[0].allocOffset, (0x200000u + 0x5000u) >> 8);
    EXPECT_EQ(c_->target0Count, 1u);
}

TEST_F(ObelFbBind, LaterMembersAlphaReferenceAndChipType11) {
    struct Case {
        float ref;
        uint32_t formatIndex;
        uint32_t expect;  // 0x12F8
        bool bit28;
    };
    // 1.0 as a half float is 0x3C00; 70000.0 saturates; 0.5 on a fixed-point target: 0.5 x 1023 + 0.5 = 512.
    const Case cases[] = {{1.0f, 14, 0x3C00, true}, {70000.0f, 14, 0x7FFF, true}, {0.5f, 20, 512, false}};
    for (const Case& k : cases) {
        // Reopening gives each case a fresh context, so the reference value and registers of one
        // case cannot carry over to the next.
        Open(9);
        Records r;
        set_->count = 1;
        set_->targets[0] = colourTarget(1);
        set_->targets[0].formatIndex = k.formatIndex;
        set_->bindings[0].enable = 1;
        hwlObelFbPrepareColor(context_, set_.get(), r.color);
        // The context field takes the bits of the float, not its value converted to an integer. It
        // has to be in place before the bind, which turns it into half-float or fixed-point form
        // according to the target's format.
        std::memcpy(&c_->alphaRefLater, &k.ref, 4);
        const ObelFbBlock block = r.block();
        const size_t from = Emitted().size();
        hwlObelFbBindD(context_, 1, &block, 0);
        const auto v = lastValues(pm4DecodeObelWords(EmittedFrom(from), Relocs(), PatchOffsetOf(from)));
        EXPECT_EQ(v.at(0x12F8), k.expect) << k.ref;
        EXPECT_EQ((v.at(0x12F5) >> 28 & 1) != 0, k.bit28) << k.ref;
        EXPECT_EQ(v.at(0x10FB), 0u) << "colour word 66 is not 1";
        EXPECT_EQ(v.count(0x13F6), 1u) << "the depth group's second set is written (zeros)";
    }
    // Chip type 11: no colour target -> 0x1383 = 0 and 0x13C1 gets bit 27.
    Open(11);
    Records r;
    // A non-zero mask, so the 0 expected in 0x1383 comes from the missing colour target and not
    // from an empty mask.
    c_->colorChannelMask = 0xF;
    const ObelFbBlock block = r.block();
    const size_t from = Emitted().size();
    hwlObelFbBindE(context_, 1, &block, 0);
    const auto v = lastValues(pm4DecodeObelWords(EmittedFrom(from), Relocs(), PatchOffsetOf(from)));
    EXPECT_EQ(v.at(0x1383), 0u);
    EXPECT_NE(v.at(0x13C1) & 1u << 27, 0u);
}

TEST_F(ObelFbBind, MemberPrefixes) {
    using Bind = decltype(&hwlObelFbBind);
    // A register in neither list is not checked for that chip type.
    struct Case {
        uint32_t chip;
        Bind bind;
        std::vector<uint32_t> present, absent;
    };
    // A later member is not simply a superset of the earlier ones: 0x13E9 appears with chip type 4
    // and is gone again on 9 and 11.
    const Case cases[] = {
        {0, hwlObelFbBind, {0x100A, 0x138A, 0x13C8, 0x11AD}, {0x13DE, 0x13E9, 0x13B6, 0x10FB, 0x13C1}},
        {1, hwlObelFbBindB, {0x13DE}, {0x13E9, 0x13B6, 0x10FB}},
        {4, hwlObelFbBindC, {0x13DE, 0x13E9, 0x13AD, 0x13B5, 0x13B6, 0x13ED}, {0x11B2, 0x13F6, 0x10FB, 0x12F8}},
        {9, hwlObelFbBindD, {0x13DE, 0x13B6, 0x11B2, 0x13ED, 0x13F6, 0x11EE, 0x10FB, 0x12F8, 0x13BD, 0x13F4}, {0x13E9, 0x13C1}},
        {11, hwlObelFbBindE, {0x13DE, 0x11B2, 0x12F8, 0x13C1}, {0x13E9}},
    };
    for (const Case& k : cases) {
        Open(k.chip);
        Records r;
        r.color->auxWords[11] = 1;  // colour auxiliary enabled, no third target: word 53 gets bits 0 and 1
        r.depth->auxWords[12] = 1;  // depth: the alternative set
        // Written straight into the record, without the fill, so it can be recognised when it
        // comes back in register 0x11EE.
        r.depth->auxWords[7] = 0x77;
        const ObelFbBlock block = r.block();
        const size_t from = Emitted().size();
        k.bind(context_, 1, &block, 0);
        const auto v = lastValues(pm4DecodeObelWords(EmittedFrom(from), Relocs(), PatchOffsetOf(from)));
        for (uint32_t reg : k.present) EXPECT_EQ(v.count(reg), 1u) << "chip " << k.chip << std::hex << " 0x" << reg;
        for (uint32_t reg : k.absent) EXPECT_EQ(v.count(reg), 0u) << "chip " << k.chip << std::hex << " 0x" << reg;
        // Chip types 0 and 1 do not write 0x13B6, and at() would throw for them, so the check
        // names the types it covers.
        if (k.chip == 4 || k.chip == 9) {
            EXPECT_EQ(v.at(0x13B6) & 3, 3u) << k.chip;
        }
        if (k.chip == 9) {
            EXPECT_EQ(v.at(0x13F6) & 1, 1u) << "the alternative depth set, word 21 with bit 0";
            EXPECT_EQ(v.at(0x11EE), 0x77u);
            EXPECT_EQ(v.at(0x13ED), 0u);
        }
    }
}

TEST_F(ObelFbBind, SampleStateWithAThirdTargetUsesCentrePositions) {
    Open(0);
    Records r;
    set_->count = 1;
    set_->targets[0] = colourTarget(1, 4);
    set_->bindings[0].enable = 1;
    hwlObelFbPrepareColor(context_, set_.get(), r.color);
    // Set on the context before the update, which combines it with the sample count of the block's
    // targets.
    c_->multisampleEnable = 1;
    r.third->memory = obelRef(9, 0x300000, 0);
    // The block points at r.third, so the changes to its memory below take effect without building
    // the block again.
    const ObelFbBlock block = r.block();
    size_t from = Emitted().size();
    hwlObelFbUpdateSampleState(context_, 1, &block);
    // Declared outside the loop and reassigned after each update, because the mask check at the
    // end reads the result of the loop's last pass.
    auto v = lastValues(pm4DecodeObelWords(EmittedFrom(from)));
    EXPECT_EQ(c_->targetSampleCount, 4u) << "the depth target holds no memory: the colour count";
    // Each nibble is 6 except the top one of the second word, which stays 0. Both words are
    // constants here, not the context's pair for 4 samples.
    EXPECT_EQ(v.at(0x1004), 0x66666666u);
    EXPECT_EQ(v.at(0x1005), 0x06666666u);
    // All 24 bits are set with the third target, against 0x3CF3CF for plain 4-sample rendering at
    // the end of this test.
    EXPECT_EQ(v.at(0x10FA), 0xFFFFFFu);
    EXPECT_EQ(v.count(0x13C4), 1u);
    // Words 2-3 of the reference without a handle are memory too.
    r.third->memory = obelRef(0, 0x300000, 0);
    from = Emitted().size();
    hwlObelFbUpdateSampleState(context_, 1, &block);
    v = lastValues(pm4DecodeObelWords(EmittedFrom(from)));
    EXPECT_EQ(v.at(0x1004), 0x66666666u);
    // Without the third target, or with only words 4-5 of its reference set, the context's pair for
    // 4 samples is written.
    for (const HwlMemRef& none : {HwlMemRef{}, obelRef(0, 0, 0x300000)}) {
        // The two references differ just in words 4-5, and both must count as no memory, so they
        // have to give the same pair of sample words.
        r.third->memory = none;
        from = Emitted().size();
        hwlObelFbUpdateSampleState(context_, 1, &block);
        v = lastValues(pm4DecodeObelWords(EmittedFrom(from)));
        EXPECT_EQ(v.at(0x1004), c_->sampleWords1[4]);
        EXPECT_EQ(v.at(0x1005), c_->sampleWords2[4]);
    }
    // 4 samples, no coverage: the default mask m = 0xF in all four groups.
    EXPECT_EQ(v.at(0x10FA), 0xFu | 0xFu << 6 | 0xFu << 12 | 0xFu << 18);
}

}  // namespace
