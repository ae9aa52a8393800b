// OBEL-class frame-buffer records: creation defaults, the field-writing entries, the depth table and the
// constant-colour swizzle.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hwl/func_table.h"
#include "hwl/obel/fb_records.h"
#include "obel_fixture.h"

namespace {

using Words = std::vector<uint32_t>;

// Returns a copy of the record as 32-bit words, so a test can address fields by word number and
// edit the copy without touching the record. The record's size must be a multiple of 4, or the
// tail would be missed.
template <class T>
Words words(const T* r) {
    const auto* w = reinterpret_cast<const uint32_t*>(r);
    return Words(w, w + sizeof(T) / 4);
}

// Words with a known default are checked first and then zeroed in the copy, so that a single
// comparison can cover the rest of the 72-word record.
TEST(ObelFbRecords, CreateDefaults) {
    auto* color = static_cast<ObelColorRecord*>(hwlObelFbCreateColor());
    auto* depth = static_cast<ObelDepthRecord*>(hwlObelFbCreateDepth());
    auto* third = static_cast<ObelThirdTargetRecord*>(hwlObelFbCreateThird());
    ASSERT_TRUE(color && depth && third);
    Words c = words(color);
    EXPECT_EQ(c[52], 1u);
    EXPECT_EQ(Words(c.begin() + 5, c.begin() + 9), (Words{15, 15, 15, 15}));
    EXPECT_EQ(color->tableRow, hwlObelColorTable[1]);
    c[52] = 0;
    c[5] = c[6] = c[7] = c[8] = 0;
    // Word 67 holds the tableRow pointer, whose value changes from run to run. It is checked by
    // address above and cleared here.
    c[67] = 0;
    EXPECT_EQ(c, Words(72, 0)) << "everything else zero";
    const Words d = words(depth);
    // All bits set except bits 2 to 4, since 0xE3 is 1110 0011.
    EXPECT_EQ(d[5], 0xFFFFFFE3u);
    EXPECT_EQ(d[34], 1u);
    // One memory channel, class 1.
    EXPECT_EQ(Words(depth->tableRow, depth->tableRow + 9),
              (Words{0xF2101, 0x5432000, 0x5432000, 0x5432, 0x5432, 0, 0, 0, 0}));
    EXPECT_EQ(words(third), Words(10, 0));
    hwlFreeBlock(color);
    hwlFreeBlock(depth);
    hwlFreeBlock(third);
}

TEST(ObelFbRecords, DepthTableRows) {
    // Row (channels - 1) x 6 + class: four channels, 4 samples (class 3) is row 21; three channels,
    // class 1 is row 13 with its own words; class 5 is the alternate class.
    EXPECT_EQ(Words(hwlObelDepthTable[21], hwlObelDepthTable[21] + 5),
              (Words{0x1F2101, 0x4320000, 0x4320000, 0x43200, 0x43200}));
    EXPECT_EQ(Words(hwlObelDepthTable[13], hwlObelDepthTable[13] + 5), (Words{0xF1103, 0x6540000, 0x6540000, 0x32, 0x3200}));
    EXPECT_EQ(Words(hwlObelDepthTable[17], hwlObelDepthTable[17] + 5),
              (Words{0x1F2101, 0x5430000, 0x5430000, 0x54300, 0x54300}));
    // Row 6 is (2 - 1) x 6 + 0, two channels in class 0, and holds nine zero words.
    EXPECT_EQ(Words(hwlObelDepthTable[6], hwlObelDepthTable[6] + 9), Words(9, 0));
    // Pairs of sample count and class. Counts 1, 2, 4 and 6 have a class of their own, while 0, 3
    // and 8 fall to class 0. Class 5 does not come from a sample count; the depth fill takes it
    // from the alternate flag.
    const uint32_t classes[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 3}, {6, 4}, {8, 0}};
    for (const auto& c : classes) EXPECT_EQ(hwlObelSampleClass(c[0]), c[1]) << c[0];
}

// Starts from a colour record whose tested words are all ones, so a test can see exactly which
// bits an entry clears and which it leaves alone.
class ObelFbEntries : public ObelEntryTest {
protected:
    void SetUp() override {
        Open(0);
        color_ = static_cast<ObelColorRecord*>(hwlObelFbCreateColor());
        ASSERT_NE(color_, nullptr);
        color_->control = 0xFFFFFFFF;
        for (uint32_t k = 0; k < 4; ++k) color_->addressWords[k] = color_->enableWords[k] = 0xFFFFFFFF;
    }
    void TearDown() override {
        // The record is freed before the base class tears down the context it was used with.
        hwlFreeBlock(color_);
        ObelEntryTest::TearDown();
    }
    ObelColorRecord* color_ = nullptr;
};

TEST_F(ObelFbEntries, ColorAddresses) {
    HwlColorTargetSet set{};
    hwlObelFbSetColorAddresses(context_, &set, color_);
    // No targets: bit 10 clear; bits 4-18 and 4-12 of all four slots clear, the rest kept.
    EXPECT_EQ(color_->control, ~(1u << 10));
    for (uint32_t k = 0; k < 4; ++k) {
        // 0xFFF8000F is all ones without bits 4-18, and 0xFFFFE00F on the next line is all ones
        // without bits 4-12.
        EXPECT_EQ(color_->addressWords[k], 0xFFF8000Fu) << k;
        EXPECT_EQ(color_->enableWords[k], 0xFFFFE00Fu) << k;
    }

    set.count = 2;
    set.bindings[0] = {0x12340, 0, 0x100, {}, 0x1FF5, {}};  // 0x12340 + 0x100 = 0x12440; enable 0x1FF5
    // 0x7FFFF + 1 carries into bit 19, outside the 4-18 field, so the stored address bits come out
    // as 0.
    set.bindings[1] = {0x7FFFF, 0, 0x1, {}, 0, {}};          // enable 0: bit 10 clears
    hwlObelFbSetColorAddresses(context_, &set, color_);
    EXPECT_EQ(color_->addressWords[0], 0xFFF8000Fu | 0x12440);
    // 0x1FF5 loses its low four bits and leaves 0x1FF0. The ones around the field survive from
    // SetUp.
    EXPECT_EQ(color_->enableWords[0], 0xFFFFE00Fu | 0x1FF0);
    EXPECT_EQ(color_->addressWords[1], 0xFFF8000Fu | (0x80000 & 0x7FFF0));
    EXPECT_EQ(color_->enableWords[1], 0xFFFFE00Fu);
    EXPECT_EQ(color_->control & (1u << 10), 0u);
    // 0x10 is the smallest value that reaches the field at bits 4-12. Both listed targets now have
    // a non-zero enable, which is what bit 10 needs.
    set.bindings[1].enable = 0x10;
    // Bit 10 was tested for clearing from all ones; starting from zero shows that the entry also
    // sets it.
    color_->control = 0;
    hwlObelFbSetColorAddresses(context_, &set, color_);
    EXPECT_EQ(color_->control, 1u << 10) << "every listed target valid";
}

TEST_F(ObelFbEntries, DepthAuxiliaryWordsThirdTargetAndModes) {
    auto* depth = static_cast<ObelDepthRecord*>(hwlObelFbCreateDepth());
    ASSERT_NE(depth, nullptr);
    HwlDepthTargetDesc d{};
    d.companionA = obelRef(1, 0x10000000, 0x200);
    d.companionAEnable = 5;
    d.companionB = obelRef(2, 0x20000000, 0x400);
    d.companionBValue = 0x77;
    // With channelClass 2 the second auxiliary address is expected halved: (0x20000000 + 0x400) /
    // 2 = 0x10000200. The first address, 0x10000200, is the plain sum.
    c_->channelClass = 2;
    hwlObelFbSetDepthAux(context_, &d, depth);
    hwlObelFbSetDepthAux2(context_, &d, depth);
    EXPECT_EQ(depth->auxAddress, 0x10000200u);
    EXPECT_EQ(depth->auxEnable, 5u);
    // Bit 2 is a flag and not the enable value: an enable of 5 gives 4, and an enable of 0 further
    // down gives 0.
    EXPECT_EQ(depth->depthControl, 4u);
    EXPECT_EQ(depth->aux2Address, 0x20000400u / 2);
    EXPECT_EQ(depth->aux2Value, 0x77u);
    d.companionAEnable = 0;
    hwlObelFbSetDepthAux(context_, &d, depth);
    EXPECT_EQ(depth->depthControl, 0u);
    hwlFreeBlock(depth);

    auto* third = static_cast<ObelThirdTargetRecord*>(hwlObelFbCreateThird());
    ASSERT_NE(third, nullptr);
    // Memory is an allocation handle or words 2-3 of the reference; words 4-5 alone are not.
    HwlThirdTargetDesc t{obelRef(0, 0x40, 0), 0xFFFF, 0, 9};
    hwlObelFbPrepareThird(context_, &t, third);
    EXPECT_EQ(third->pitchWord, 0x3FFEu) << "bits 1-13 of the pitch";
    EXPECT_EQ(third->flags, 1u | 4u) << "words 2-3 alone count as memory";
    EXPECT_EQ(third->memory.base, 0x40u);
    t.memory = obelRef(0, 0, 0x40);
    hwlObelFbPrepareThird(context_, &t, third);
    EXPECT_EQ(third->flags, 4u) << "words 4-5 alone are no memory";
    // The offset is still stored even though the reference does not count as memory, so bit 0 of
    // flags has to be read before the reference is used.
    EXPECT_EQ(third->memory.offset, 0x40u);
    hwlFreeBlock(third);

    color_->targetCount = 3;
    hwlObelFbSetTargetMode(color_, 1);  // (1 x 2) AND 3 = 2
    EXPECT_EQ(color_->control & 0x60, 2u << 5);
    color_->targetCount = 1;
    // Mode 3 with one target gives 3 x 0 = 0. The target count must be in the record before this
    // entry is called.
    hwlObelFbSetTargetMode(color_, 3);
    EXPECT_EQ(color_->control & 0x60, 0u) << "one target always clears bits 5-6";
    hwlObelFbSetColorWord20(color_, 0xAB);
    hwlObelFbSetColorWord66(color_, 1);
    // The entries go by word number and the checks by field name, which pins word 20 to
    // memory[0].allocation and word 66 to mode.
    EXPECT_EQ(color_->memory[0].allocation, 0xABu);
    EXPECT_EQ(color_->mode, 1u);
}

// With v = (x3, x0, x1, x2), the expected results are v[s17], v[s16], v[s15], v[s18]. For 1, 2, 3,
// 0 that gives v[3], v[2], v[1], v[0] = x2, x1, x0, x3, so the first and third channels change
// places.
TEST(ObelFbRecords, ConstantColourSwizzle) {
    ObelSurfaceFormatInfo f{};
    const struct {
        uint32_t s15, s16, s17, s18;
        float in[4], out[4];
    } cases[] = {
        {3, 2, 1, 0, {0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}},  // identity
        {1, 2, 3, 0, {0.1f, 0.2f, 0.3f, 0.4f}, {0.3f, 0.2f, 0.1f, 0.4f}},  // x0 and x2 exchanged
        {3, 2, 1, 0, {-1.0f, 2.0f, 0.5f, 7.0f}, {0.0f, 1.0f, 0.5f, 1.0f}},  // clamped to [0, 1]
        {0, 0, 0, 1, {0.1f, 0.2f, 0.3f, 0.4f}, {0.4f, 0.4f, 0.4f, 0.1f}},  // v = (x3, x0, x1, x2)
    };
    for (const auto& k : cases) {
        f.swizzle[0] = k.s15;
        f.swizzle[1] = k.s16;
        f.swizzle[2] = k.s17;
        f.swizzle[3] = k.s18;
        float x[4];
        // The swizzle works in place, so it runs on a copy and leaves the case table intact.
        std::memcpy(x, k.in, sizeof x);
        hwlObelSwizzleColor(x, &f);
        // Exact comparison is fine here, because the values are either moved unchanged or clamped
        // to exactly 0 or 1.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(x[i], k.out[i]) << k.s15 << k.s16 << k.s17 << k.s18 << " channel " << i;
    }
}

}  // namespace
