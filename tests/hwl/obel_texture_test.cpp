// OBEL-class textures: border-colour packing, the sampler and surface halves of a descriptor, the
// masked upload into the texture unit, and the texture sub-table's fill.
#include <gtest/gtest.h>

#include <cstring>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/obel/fill.h"
#include "hwl/obel/texture.h"
#include "hwl/texture_records.h"
#include "obel_render_state_fixture.h"

namespace {

// Formats 45 and 77 expect 0 for non-zero input: the packer answers 0 for them instead of failing.
// Most rows give the channels different values, so a swapped channel or a wrong shift changes the
// result.
TEST(ObelBorderColor, PackedByFormat) {
    struct Case {
        uint32_t format;
        float r, g, b, a;
        uint32_t packed;
    } cases[] = {
        // unorm8: 1.0 -> 255, 0.5 -> trunc(127.5 + 0.5) = 128.
        {34, 1.0f, 0.5f, 0.0f, 0.0f, 0x00FF8000},
        {20, 1.0f, 0.5f, 0.0f, 0.0f, 0xFFFF8000},  // top byte forced to 0xFF
        // unorm5(1.0) = 31 << 11, unorm6(0.5) = trunc(31.5 + 0.5) = 32 << 5.
        {17, 1.0f, 0.5f, 0.0f, 0.0f, 0xFC00},
        {45, 1.0f, 0.5f, 0.0f, 0.0f, 0},
        {77, 1.0f, 1.0f, 1.0f, 1.0f, 0},
        // snorm8(-1.0) = trunc(-127 + 0.5) = -126: only its 8-bit field, 0x82.
        {37, -1.0f, 0.0f, 0.0f, 0.0f, 0x00820000},
        // half(0.5) = 0x3800 in the top half, half(1.0) = 0x3C00.
        {14, 1.0f, 0.0f, 0.0f, 0.5f, 0x38003C00},
        // unorm9 in bits 22-30, two unorm10 below: 511 << 22 | 1023 << 11 | 1023.
        {61, 1.0f, 1.0f, 1.0f, 0.0f, 0x7FDFFBFF},
        {3, 2.0f, 0.0f, 0.0f, 0.0f, 0x40000000},  // the float's own bits
        // round1(A = 0.5) = 1 in bit 0; unorm5 fields at 11, 6 and 1.
        {69, 0.0f, 0.0f, 1.0f, 0.5f, 31u << 1 | 1},
    };
    for (const Case& k : cases)
        EXPECT_EQ(hwlObelPackBorderColor(k.format, k.r, k.g, k.b, k.a), k.packed) << "format " << k.format;
}

// Holds one descriptor, d_, that the sampler and surface builders both write into, and a format
// table the tests may edit. A test that calls Start for another chip must call UseFormats again,
// so that the context reads formats_ and d_ is initialised afresh.
class ObelTextureTest : public ObelRenderStateTest {
protected:
    void SetUp() override {
        ObelRenderStateTest::SetUp();
        UseFormats();
    }
    // The context reads a private copy of the format table whose capability words a test chooses.
    void UseFormats() {
        // Copying keeps a test's edits out of the shared hwlObelFormatTable. The context is then
        // pointed at the copy, so a later change to formats_[34] takes effect at the next build.
        std::memcpy(formats_, hwlObelFormatTable, sizeof formats_);
        c_->formatTable = formats_;
        hwlObelInitTextureDescriptor(&d_);
        d_.format = 34;
        // Bit 19 lets the format be filtered and bit 20 lets it have a border colour. Tests switch
        // one off by writing only the other.
        formats_[34].capabilities = 1u << 19 | 1u << 20;
    }
    // Neutral settings: anisotropy 1 gives code 0, and a maximum LOD of 1000 lies far above the
    // level numbers, so the level count or maxLevel sets the top until a test lowers the LOD.
    TextureSamplerRecord Params() const {
        TextureSamplerRecord p{};
        p.maxAnisotropy = 1.0f;
        p.maxLevel = 15;
        p.maxLod = 1000.0f;
        return p;
    }
    // Returns word 0 only. The other words stay in d_ for the caller to read, and d_ is not reset
    // between calls, so a second call also shows whether the builder overwrites its old fields.
    uint32_t Sample(const TextureSamplerRecord& p) {
        hwlObelBuildTextureSampler(context_, &p, &d_);
        return d_.regs[0];
    }
    // Extracts n bits starting at shift; n must stay below 32, because shifting a 32-bit one by 32
    // is undefined. Bits(0x00600000, 21, 3) is 3.
    static uint32_t Bits(uint32_t w, uint32_t shift, uint32_t n) { return w >> shift & ((1u << n) - 1); }

    ObelSurfaceFormatInfo formats_[OBEL_FORMAT_COUNT];
    ObelTextureDescriptor d_{};
};

TEST_F(ObelTextureTest, AnisotropyCode) {
    struct Case {
        float maxAniso, reduction;
        uint32_t code;
    } cases[] = {{1.0f, 0.0f, 0}, {16.0f, 0.0f, 4}, {16.0f, 12.0f, 2}, {0.5f, 0.0f, 0}, {6.9f, 0.0f, 2} /* truncated to 6 */};
    // The code is the whole part of log2 of the anisotropy left after the reduction: 16 gives 4,
    // 16 - 12 = 4 gives 2, and 6 gives 2. A value below 1 gives 0, not a negative code.
    for (const Case& k : cases) {
        TextureSamplerRecord p = Params();
        p.maxAnisotropy = k.maxAniso;
        p.anisoBias = k.reduction;
        EXPECT_EQ(Bits(Sample(p), 21, 3), k.code) << k.maxAniso << " less " << k.reduction;
    }
}

TEST_F(ObelTextureTest, FilterAndAddressCodes) {
    TextureSamplerRecord p = Params();
    p.magFilter = 1;
    p.minFilter = 4;  // pair (2, 1)
    uint32_t w0 = Sample(p);
    EXPECT_EQ(Bits(w0, 9, 2), 2u) << "anisotropy code 0: magnification filter + 1";
    EXPECT_EQ(Bits(w0, 11, 2), 2u);
    EXPECT_EQ(Bits(w0, 13, 2), 1u);
    // These four bits stay clear because the upload later puts the slot number there.
    EXPECT_EQ(Bits(w0, 28, 4), 0u);
    // With anisotropy and a minification filter outside 1-3 both codes are 3.
    p.maxAnisotropy = 16.0f;
    // One read covers both two-bit codes, magnification at bit 9 and minification at bit 11: 3 | 3
    // << 2 = 0xF.
    EXPECT_EQ(Bits(Sample(p), 9, 4), 0xFu);
    // A format that cannot be filtered: codes 1 and 1 whatever the filters, so modes 4 and 5 become 2, 3.
    formats_[34].capabilities = 1u << 20;
    p.minFilter = 2;
    p.wrapX = 4;
    p.wrapY = 5;
    p.wrapZ = 6;
    w0 = Sample(p);
    EXPECT_EQ(Bits(w0, 9, 4), 0x5u);
    EXPECT_EQ(Bits(w0, 13, 2), 1u) << "unfiltered mip code of filter 2";
    // Three bits per axis: X mode 4 becomes 2, Y mode 5 becomes 3, and Z mode 6 is kept.
    EXPECT_EQ(Bits(w0, 0, 9), 2u | 3u << 3 | 6u << 6);
    // Magnification 4 with minification 7 sets the four component bytes to 6.
    p.magFilter = 4;
    p.minFilter = 7;
    Sample(p);
    EXPECT_EQ((std::vector<uint8_t>(d_.components, d_.components + 4)), (std::vector<uint8_t>{6, 6, 6, 6}));
}

TEST_F(ObelTextureTest, LevelLimitsAgainstTheLevelCount) {
    struct Case {
        uint32_t lower, upper;
        float lower2, upper2;
        uint32_t base, top;
    } cases[] = {{2, 10, 0.0f, 1000.0f, 2, 3}, {5, 10, 0.0f, 1000.0f, 3, 3}, {1, 10, 0.0f, 0.0f, 1, 1},
                 {0, 10, 2.5f, 1000.0f, 2, 3}};
    // With 4 levels the last is 3. Row 1 cuts the top from 10 to 3; row 2 also cuts the base from
    // 5 to 3. In row 3 the maximum LOD of 0 would put the top below the base, so the top stops at
    // 1. In row 4 the minimum LOD of 2.5 is truncated to 2 and beats minLevel 0.
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.lower << "-" << k.upper);
        d_.levelCount = 4;
        TextureSamplerRecord p = Params();
        p.minLevel = k.lower;
        p.maxLevel = k.upper;
        p.minLod = k.lower2;
        p.maxLod = k.upper2;
        EXPECT_EQ(Bits(Sample(p), 17, 4), k.base);
        // Word 2 is current only because Sample ran in the check before; with the two swapped,
        // this would read the previous row's limit.
        EXPECT_EQ(Bits(d_.regs[2], 26, 4), k.top);
    }
}

TEST_F(ObelTextureTest, SamplerWordOneBorderAndFlags) {
    TextureSamplerRecord p = Params();
    p.perfMipScale = 0.5f;
    p.perfModScale = 1.0f;       // trunc(0.5 x 3 x 1 + 0.5) = 2
    p.words8[0] = 5;
    const float sharp = 3.0f;    // clamped to 1.96875: x 32 = 63
    // Copied as bits so that the builder receives the float's own pattern and not the integer 3.
    std::memcpy(&p.words8[1], &sharp, 4);
    p.words8[2] = 1;
    p.borderColor[0] = 1.0f;
    p.borderColor[1] = 0.5f;
    p.word19 = 1;
    p.forceDegamma = 1;
    Sample(p);
    // The field at bit 23 has six bits, so 63 is its largest value. Without the clamp, 3.0 x 32 =
    // 96 would need a seventh bit and spill into the flag at bit 29. Comparing the whole word
    // catches such spills.
    EXPECT_EQ(d_.regs[1], 2u << 15 | 5u << 17 | 3u << 20 | 63u << 23 | 1u << 29 | 1u << 30 | 1u << 31);
    EXPECT_EQ(d_.regs[7], 0x00FF8000u);
    EXPECT_EQ(d_.regs[6], 0u);
    EXPECT_EQ(Bits(d_.regs[4], 17, 1), 1u);
    EXPECT_EQ(Bits(d_.regs[3], 21, 1), 1u);
    formats_[34].capabilities = 1u << 19;  // no border colour
    // Rebuilding into the same descriptor shows that word 7 is actively cleared and does not keep
    // the earlier colour.
    Sample(p);
    EXPECT_EQ(d_.regs[7], 0u);
}

// Describes a one-level surface whose pitch equals its width, so the pitch flag stays clear until
// a test changes the pitch. The reference's 0x10000 and 0x1234 add up to the address 0x11234.
ObelTextureSurface Surface(uint32_t kind, uint32_t w, uint32_t h, uint32_t depth = 1) {
    ObelTextureSurface s{};
    s.target.memory = obelRef(5, 0x10000, 0x1234);
    s.target.formatIndex = 34;
    s.target.depth = depth;
    s.target.mipLevelCount = 1;
    s.target.pitch = w;
    s.target.swap = 2;
    s.target.tiling = 1;
    s.kind = kind;
    s.width = w;
    s.height = h;
    return s;
}

TEST_F(ObelTextureTest, SurfaceHalf) {
    ObelTextureSurface s = Surface(0, 64, 32);
    hwlObelBuildTextureResource(context_, &s, &d_);
    EXPECT_EQ(Bits(d_.regs[0], 15, 2), 1u) << "kind 0: bit 15 set, bit 16 clear";
    // Sizes are stored less one, 64 as 63 and 32 as 31, in two 11-bit fields, which therefore
    // reach 2048.
    EXPECT_EQ(d_.regs[2] & 0x3FFFFF, 63u | 31u << 11);
    EXPECT_EQ(d_.regs[2] >> 31, 0u) << "pitch equals width";
    EXPECT_EQ(Bits(d_.regs[3], 25, 2), 0u);
    EXPECT_EQ(Bits(d_.regs[3], 9, 2), 3u);
    // Address 0x11234 with its low 5 bits dropped, swap 2 in bits 3-4, tiling in bit 2.
    EXPECT_EQ(d_.regs[5], 0x11220u | 2u << 3 | 1u << 2);
    // The allocation number travels beside the register words, since the upload needs it for the
    // slot's relocation.
    EXPECT_EQ(d_.memory.allocation, 5u);
    EXPECT_EQ(d_.components[4], 4);
    EXPECT_EQ(d_.components[5], 5);

    s = Surface(1, 16, 16, 8);
    s.target.pitch = 32;
    // d_ still holds the first surface here, so the checks below also prove that bit 15 of word 0
    // is cleared.
    hwlObelBuildTextureResource(context_, &s, &d_);
    EXPECT_EQ(Bits(d_.regs[0], 15, 2), 0u);
    EXPECT_EQ(Bits(d_.regs[2], 22, 4), 3u) << "log2 of depth 8";
    EXPECT_EQ(d_.regs[2] >> 31, 1u) << "pitch differs from width";
    EXPECT_EQ(Bits(d_.regs[3], 25, 2), 1u);
}

TEST_F(ObelTextureTest, LaterWordHalvesWideDimensions) {
    Start(9);
    UseFormats();
    ObelTextureSurface s = Surface(0, 4096, 16);
    // 4096 is stored as 4095, which needs twelve bits, one more than the width field of word 2;
    // the extra bit goes to word 4.
    hwlObelBuildTextureResourceB(context_, &s, &d_);
    EXPECT_EQ(Bits(d_.regs[4], 15, 1), 1u) << "bit 11 of 4095";
    // ((4095 & 0x7FF) + 2047) >> 1 = 2047; height 15 kept; depth field 0 | 0xD.
    EXPECT_EQ(d_.laterReg, 2047u | 15u << 11 | 0xDu << 22);
}

class ObelTextureUploadTest : public ObelTextureTest {
protected:
    // Fills one slot, which must be below OBEL_TEXTURE_SLOTS, with values that depend on the slot
    // number, so that mixed-up slots show. Slot 2 gets allocation 9 and offset 0x3000. The two
    // biases are added at upload.
    void Bind(uint32_t slot, float bias0, float bias1) {
        HwlTextureBinding& b = bindings_[slot];
        b.desc = reinterpret_cast<HwlTextureDesc*>(&descs_[slot]);
        b.lodBias = bias0;
        std::memcpy(&b.word5, &bias1, 4);
        for (int i = 0; i < 4; ++i) b.select[i] = static_cast<int8_t>(i);
        b.word1 = 3;
        // Initialising comes before the assignments below, so it cannot overwrite them.
        hwlObelInitTextureDescriptor(&descs_[slot]);
        descs_[slot].memory = obelRef(7 + slot, 0, 0);
        descs_[slot].regs[5] = 0x1000 * (slot + 1);
        const uint8_t comps[8] = {1, 2, 3, 4, 5, 6, 0, 0};
        std::memcpy(descs_[slot].components, comps, 8);
    }
    HwlTextureBinding bindings_[OBEL_TEXTURE_SLOTS] = {};
    ObelTextureDescriptor descs_[OBEL_TEXTURE_SLOTS] = {};
};

TEST_F(ObelTextureUploadTest, EmptyMaskWritesOnlyTheFrame) {
    Mark();
    hwlObelSetTextureResourcesMasked(context_, 0, 0x55, 0, bindings_);
    // Two single-register writes, each a header followed by its value. No slot register follows,
    // because the mask is empty.
    EXPECT_EQ(Emitted(), (Words{0x1040, 0, 0x1041, 0x55}));
    EXPECT_EQ(Shadow(0x1041), 0x55u);
}

TEST_F(ObelTextureUploadTest, SlotsOfTheMaskTheirBiasComponentsAndRelocations) {
    uint8_t filters[OBEL_FILTER_TABLE_BYTES] = {};
    // Entry 3 is the one that word1 = 3 in Bind selects.
    filters[3] = 0x15;
    hwlObelSetFilterTable(context_, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(filters)));
    Bind(0, 12.0f, 8.0f);    // 20.0 -> 15.96875 -> 511
    Bind(2, -12.0f, -8.0f);  // -20.0 -> -16.0 -> -512, 0x200 in ten bits
    Mark();
    hwlObelSetTextureResourcesMasked(context_, 0, 1, 0x5, bindings_);
    const Pm4Stream s = Decoded();
    // Two frame writes, then eight registers for each of slots 0 and 2. Word w of slot s goes to
    // register 0x1100 + 16 x w + s, so word 5 of slot 2 is 0x1152.
    ASSERT_EQ(s.packets.size(), 2u + 2 * 8);
    EXPECT_EQ(Written(0x1110), 0x1FFu << 3 | (0xDEADBEEF & ~(0x3FFu << 3)));
    EXPECT_EQ(Written(0x1112) >> 3 & 0x3FF, 0x200u);
    EXPECT_EQ(Written(0x1102) >> 28, 2u) << "slot number in the top bits of word 0";
    uint32_t unused;
    EXPECT_FALSE(s.lastValue(0x1101, &unused));
    // Selectors 0-3 pick component bytes 1, 2, 3, 4: bits 9-11 take the fourth's, 12-14 the first's.
    const uint32_t f = Written(0x1130);
    EXPECT_EQ(Bits(f, 9, 12), 4u | 1u << 3 | 2u << 6 | 3u << 9);
    EXPECT_EQ(f >> 27, 0x15u) << "filter-table byte of filter index 3";
    const std::vector<HwlReloc> r = Relocs();
    // Relocations follow slot order, so entry 1 belongs to slot 2. The assertion stops the test
    // before r[1] could be read past the end.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].kindWord, 0x5000400u | 2u << 14);
    EXPECT_EQ(r[1].allocation, 9u);
    EXPECT_EQ(r[1].allocOffset, 0x3000u);
    EXPECT_EQ(Written(0x1152), 0x3000u);
    EXPECT_EQ(descs_[0].regs[1] >> 3 & 0x3FF, 0x1FFu) << "the descriptor keeps the bias";
}

TEST_F(ObelTextureUploadTest, LaterChipsAddTheNinthRegisterAndKeepTheirFilterBits) {
    Start(9);
    UseFormats();
    Bind(1, 0.0f, 0.0f);
    descs_[1].regs[3] = 0x1Fu << 27;
    descs_[1].laterReg = 0xABC;
    Mark();
    hwlObelSetTextureResourcesMaskedB(context_, 0, 0, 0x2, bindings_);
    // Four words of frame, then nine registers at two words each, header and value.
    EXPECT_EQ(Emitted().size(), 4u + 18);
    EXPECT_EQ(Written(0x1191), 0xABCu);
    // No filter table is set in this test: the B member sends the descriptor's own top five bits,
    // where the other member takes them from the table.
    EXPECT_EQ(Written(0x1131) >> 27, 0x1Fu);
}

TEST(ObelTextureFill, EntriesAndCapabilityWords) {
    for (uint32_t chip : {0u, 9u}) {
        SCOPED_TRACE(chip);
        HwlFuncTable table{};
        HwlCaps caps{};
        hwlObelFillTable(&table, chip, &caps, nullptr);
        const HwlTextureFuncs& t = table.texture;
        const bool later = chip == 9;
        EXPECT_EQ(t.hwlTexture0, &hwlObelInitTextureDescriptor);
        EXPECT_EQ(t.hwlTexture1, later ? &hwlObelBuildTextureResourceB : &hwlObelBuildTextureResource);
        EXPECT_EQ(t.hwlTexture2, &hwlObelBuildTextureSampler);
        EXPECT_EQ(t.hwlSetTextureResourcesMasked,
                  later ? &hwlObelSetTextureResourcesMaskedB : &hwlObelSetTextureResourcesMasked);
        // The entry is filled for both chips, but chip 9 gets a different function.
        EXPECT_EQ(t.hwlTexture10 == &hwlObelSetFilterTable, !later);
        EXPECT_NE(t.hwlTexture10, nullptr);
        EXPECT_EQ(t.hwlInitTextureResource, nullptr);
        EXPECT_EQ(t.hwlBuildSamplerDescriptor, nullptr);
        EXPECT_EQ(t.hwlTextureReserved11, nullptr);
        EXPECT_EQ(caps.texture[0], 16u);
        EXPECT_EQ(caps.texture[7], 0x41800000u);  // 16.0
        // Entries 8 and 9 hold, as float bits, the same limits to which the upload clamps the
        // summed bias.
        EXPECT_EQ(caps.texture[8], 0xC1800000u);  // -16.0
        EXPECT_EQ(caps.texture[9], 0x417F8000u);  // 15.96875
        EXPECT_EQ(caps.texture[1], later ? 4096u : 2048u);
    }
}

}  // namespace
