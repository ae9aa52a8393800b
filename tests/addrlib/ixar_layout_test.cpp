// First generation: the tiling-word decode, the tile-mode choice and the surface layout.
#include <cstring>

#include "addrlib/ixar_addr_lib.h"
#include "addrlib/addr_test_support.h"

namespace {

// 4 pipes, 8 banks, 512-byte groups, 2048-byte rows, 256-byte swap, 2048-byte split.
constexpr uint32_t kWord4p8b = 0x4954;

// One tiling word and the public fields a library created from it must show. A zero in an expected
// column means the field stays unset, not that a size of zero was decoded.
struct ConfigCase {
    uint32_t word;
    uint32_t pipes, banks, groupBytes, rowBytes, swapBytes, splitBytes, flags;
};

TEST_F(AddrLibTest, TilingWordDecode) {
    // Neighbouring words isolate single fields. 0x0600 and 0x0610 differ only in bit 4, which
    // turns 4 banks into 8 and so lets flag 0x02 appear. 0xDF56 has 7 in bits 8-10 with 8 banks
    // and also gets 0x46, while kWord4p8b has 1 there and stays at 0x44 despite its 8 banks.
    const ConfigCase cases[] = {
        {0x0000, 1, 4, 256, 1024, 128, 1024, 0x44},
        {0x0001, 1, 4, 256, 1024, 128, 1024, 0x44},  // bit 0 is not read
        {kWord4p8b, 4, 8, 512, 2048, 256, 2048, 0x44},
        {0x0610, 1, 8, 256, 4096, 128, 1024, 0x46},  // bits 8-10 = 6 with 8 banks: x bit 6 hashing
        {0x0600, 1, 4, 256, 4096, 128, 1024, 0x44},  // the same with 4 banks: no 0x02
        {0xDF56, 8, 8, 512, 8192, 1024, 8192, 0x46},
        {0x20A8, 0, 0, 0, 1024, 0, 1024, 0x44},      // unknown codes leave their fields unset
    };
    for (const ConfigCase& c : cases) {
        // The word is taken in at creation, so each row needs its own library, and the caller must
        // delete it.
        AddrLib* lib = Create(6, 0, 0, c.word);
        ASSERT_NE(lib, nullptr);
        EXPECT_EQ(lib->pipes, c.pipes) << std::hex << c.word;
        EXPECT_EQ(lib->banks, c.banks) << std::hex << c.word;
        EXPECT_EQ(lib->groupBytes, c.groupBytes) << std::hex << c.word;
        EXPECT_EQ(lib->rowBytes, c.rowBytes) << std::hex << c.word;
        EXPECT_EQ(lib->swapBytes, c.swapBytes) << std::hex << c.word;
        EXPECT_EQ(lib->splitBytes, c.splitBytes) << std::hex << c.word;
        EXPECT_EQ(lib->flags, c.flags) << std::hex << c.word;
        delete lib;
    }
}

// Inputs first, then the expected outputs; the trailing underscore separates the padded height and
// slices from the requested ones. Rows are filled by position and nearly all members are uint32_t,
// so a swapped pair of columns would still compile.
struct LayoutCase {
    const char* what;
    uint32_t mode, bits, samples, width, height, slices, mip, surfFlags;
    uint32_t modeUsed, pitch, height_, slices_;
    uint64_t size;
    uint32_t baseAlign, pitchAlign, heightAlign, sliceAlign;
};

class IxarLayoutTest : public AddrLibTest {
protected:
    // If the assertion here fails, googletest skips the test body but still runs TearDown, where
    // deleting the null lib does nothing.
    void SetUp() override {
        AddrLibTest::SetUp();
        lib = Create(6, 0, 0, kWord4p8b);
        ASSERT_NE(lib, nullptr);
    }
    void TearDown() override {
        // The library goes before the base fixture is torn down, the reverse of the order in
        // SetUp.
        delete lib;
        AddrLibTest::TearDown();
    }
    // Arguments follow the column order of LayoutCase from mode to surfFlags. Request fields
    // without an argument here stay zero.
    static AddrSurfaceLayoutIn Input(uint32_t mode, uint32_t bits, uint32_t samples, uint32_t width,
                                     uint32_t height, uint32_t slices, uint32_t mip, uint32_t flags) {
        AddrSurfaceLayoutIn in = {};
        in.tileMode = mode;
        in.bitsPerElement = bits;
        in.samples = samples;
        in.width = width;
        in.height = height;
        in.slices = slices;
        in.mipLevel = mip;
        in.surfaceFlags = flags;
        return in;
    }
    void ExpectLayouts(AddrLib* l, const LayoutCase* cases, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const LayoutCase& c = cases[i];
            AddrSurfaceLayoutIn in = Input(c.mode, c.bits, c.samples, c.width, c.height, c.slices, c.mip, c.surfFlags);
            AddrSurfaceLayoutOut out;
            // The fill makes a forgotten output visible: a field the call does not write reads
            // back as 0xEEEEEEEE and fails its comparison instead of passing as a plausible zero.
            std::memset(&out, 0xEE, sizeof out);
            // A fatal failure returns from this helper only. The remaining rows are skipped, but
            // the calling test goes on and still reaches its own cleanup.
            ASSERT_EQ(l->GetSurfaceLayout(&in, &out), ADDR_RESULT_SUCCESS) << c.what;
            EXPECT_EQ(out.tileModeUsed, c.modeUsed) << c.what;
            EXPECT_EQ(out.pitch, c.pitch) << c.what;
            EXPECT_EQ(out.paddedHeight, c.height_) << c.what;
            EXPECT_EQ(out.paddedSlices, c.slices_) << c.what;
            EXPECT_EQ(out.sizeBytes, c.size) << c.what;
            EXPECT_EQ(out.baseAlign, c.baseAlign) << c.what;
            EXPECT_EQ(out.pitchAlign, c.pitchAlign) << c.what;
            EXPECT_EQ(out.heightAlign, c.heightAlign) << c.what;
            EXPECT_EQ(out.sliceAlign, c.sliceAlign) << c.what;
            EXPECT_EQ(out.reserved3, 0xEEEEEEEEu) << c.what << ": word 3 is not written";
        }
    }
    AddrLib* lib = nullptr;
};

TEST_F(IxarLayoutTest, Layouts) {
    // Sizes are pitch x height x slices x samples x bytes per element: the 4-sample thick row
    // gives 64 x 64 x 8 x 4 x 4 = 524288. For 150 texels at pitch align 64 the pitch is 192, and
    // the extra macro tile makes it 256, so 98304 bytes become 131072. The triple pitch of 48 is 3
    // x 16, the smallest three-times-a-power-of-two that holds 30, since 3 x 8 is only 24.
    const LayoutCase cases[] = {
        // what                                  mode bits s   w     h   sl mip flags
        //                                       used pitch h  sl  size  base  pitchA heightA sliceA
        {"macro 256x256 32-bit",                  4, 32, 1, 256, 256, 1, 0, 0,
                                                  4, 256, 256, 1, 262144, 16384, 128, 32, 1},
        {"macro 150x64 64-bit: extra macro tile", 4, 64, 1, 150, 64, 1, 0, 0,
                                                  4, 256, 64, 1, 131072, 32768, 64, 32, 1},
        {"the same thin-only: no extra tile",     4, 64, 1, 150, 64, 1, 0, ADDR_SURF_THIN_ONLY,
                                                  4, 192, 64, 1, 98304, 32768, 64, 32, 1},
        {"thick micro, 4 samples -> 7",           3, 32, 4, 64, 64, 8, 0, 0,
                                                  7, 64, 64, 8, 524288, 16384, 64, 32, 4},
        {"micro with 2 samples -> macro",         2, 32, 2, 64, 64, 1, 0, 0,
                                                  4, 64, 64, 1, 32768, 16384, 64, 32, 1},
        {"keep mode only unswaps",                15, 32, 4, 64, 64, 4, 0, ADDR_SURF_KEEP_MODE,
                                                  13, 64, 64, 4, 262144, 16384, 64, 32, 4},
        {"thick macro mip 2 -> thick micro",      7, 32, 1, 16, 16, 4, 2, 0,
                                                  3, 16, 16, 4, 4096, 512, 8, 8, 4},
        {"macro mip 1 too small -> micro",        4, 32, 1, 16, 16, 1, 1, 0,
                                                  2, 16, 16, 1, 1024, 512, 16, 8, 1},
        {"thick request at mip 1 -> micro",       7, 32, 2, 64, 32, 1, 1, 0,
                                                  2, 64, 32, 1, 16384, 512, 8, 8, 1},
        {"thick request at mip 1 stays macro",    7, 32, 2, 128, 32, 1, 1, 0,
                                                  4, 128, 32, 1, 32768, 16384, 64, 32, 1},
        {"linear 1-bit",                          0, 1, 1, 3, 1, 1, 0, 0,
                                                  0, 8, 1, 1, 1, 1, 8, 1, 1},
        {"aligned linear 96-bit",                 1, 96, 1, 10, 10, 1, 0, 0,
                                                  1, 64, 10, 1, 7680, 512, 64, 1, 1},
        {"linear triple pitch",                   0, 32, 1, 30, 1, 1, 0, ADDR_SURF_TRIPLE_PITCH,
                                                  0, 48, 1, 1, 192, 1, 1, 1, 1},
        {"bank swap width sets the pitch align",  8, 32, 1, 1024, 64, 1, 0, 0,
                                                  8, 1024, 64, 1, 262144, 16384, 256, 32, 1},
        {"linear fixed slices at mip 1",          1, 32, 1, 64, 8, 3, 1, ADDR_SURF_FIXED_SLICES,
                                                  1, 128, 8, 4, 16384, 512, 128, 1, 1},
        {"samples 0 count as 1",                  4, 32, 0, 256, 256, 1, 0, 0,
                                                  4, 256, 256, 1, 262144, 16384, 128, 32, 1},
    };
    ExpectLayouts(lib, cases, sizeof cases / sizeof cases[0]);
}

// Fixed slices pad to 4, unless the library relaxes slice padding and the surface does not force it.
TEST_F(IxarLayoutTest, RelaxedSlicePadding) {
    // Only the second argument differs from the fixture's library (75 instead of 0), and that is
    // enough to switch slice padding to the relaxed rule.
    AddrLib* relaxed = Create(6, 75, 0, kWord4p8b);
    ASSERT_NE(relaxed, nullptr);
    // The first row repeats the mip 1 request from Layouts: 128 x 8 x 4 bytes is 4096 per slice,
    // so 3 slices take 12288 where the padded 4 take 16384. The force flag brings the fourth slice
    // back even on this library.
    const LayoutCase cases[] = {
        {"relaxed: slices keep the slice align",  1, 32, 1, 64, 8, 3, 1, ADDR_SURF_FIXED_SLICES,
                                                  1, 128, 8, 3, 12288, 512, 128, 1, 1},
        {"relaxed but forced: 4",                 1, 32, 1, 64, 8, 3, 1,
                                                  ADDR_SURF_FIXED_SLICES | ADDR_SURF_FORCE_SLICE_PAD,
                                                  1, 128, 8, 4, 16384, 512, 128, 1, 1},
        {"fixed slices at mip 0: not padded",     2, 32, 1, 8, 8, 3, 0, ADDR_SURF_FIXED_SLICES,
                                                  2, 16, 8, 3, 1536, 512, 16, 8, 1},
    };
    ExpectLayouts(relaxed, cases, sizeof cases / sizeof cases[0]);
    delete relaxed;
}

// Refused requests return 3 and leave every output word as it was.
TEST_F(IxarLayoutTest, RefusalsWriteNothing) {
    // This is the word from TilingWordDecode whose pipe and bank codes are unknown. Creation still
    // succeeds with both fields at 0, so the refusal has to come from the layout call.
    AddrLib* unconfigured = Create(6, 0, 0, 0x20A8);
    ASSERT_NE(unconfigured, nullptr);
    // Mode 16 is one above the highest mode used in the other tables and is tried on the plain,
    // mip and keep-mode routes. 4096 bits x 16 samples is 65536, the first value that no longer
    // fits 16 bits. The unconfigured library is asked for mode 0, so even a linear surface is
    // refused there.
    struct {
        const char* what;
        AddrLib* l;
        AddrSurfaceLayoutIn in;
    } const cases[] = {
        {"mode 16", lib, Input(16, 32, 1, 64, 64, 1, 0, 0)},
        {"mode 16 at mip 1", lib, Input(16, 32, 1, 64, 64, 1, 1, 0)},
        {"mode 16 kept", lib, Input(16, 32, 1, 64, 64, 1, 0, ADDR_SURF_KEEP_MODE)},
        {"zero element bits", lib, Input(4, 0, 1, 64, 64, 1, 1, 0)},
        {"element bits x samples beyond 16 bits", lib, Input(4, 4096, 16, 64, 64, 1, 0, 0)},
        {"library without pipes and banks", unconfigured, Input(0, 32, 1, 64, 64, 1, 0, 0)},
    };
    for (const auto& c : cases) {
        AddrSurfaceLayoutOut out;
        std::memset(&out, 0xEE, sizeof out);
        // The snapshot is compared as raw bytes below, so a write to any output word is caught,
        // including those ExpectLayouts does not look at.
        AddrSurfaceLayoutOut before = out;
        EXPECT_EQ(c.l->GetSurfaceLayout(&c.in, &out), ADDR_RESULT_BAD_INPUT) << c.what;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << c.what;
    }
    // A request that is valid in itself, leaving the null pointer as the only reason for refusal.
    // Just the return codes matter here, so out needs no fill.
    AddrSurfaceLayoutIn in = Input(4, 32, 1, 64, 64, 1, 0, 0);
    AddrSurfaceLayoutOut out;
    EXPECT_EQ(lib->GetSurfaceLayout(nullptr, &out), ADDR_RESULT_BAD_INPUT);
    EXPECT_EQ(lib->GetSurfaceLayout(&in, nullptr), ADDR_RESULT_BAD_INPUT);
    delete unconfigured;
}

// A bank-swapped surface of width 0 ends its swap-width search instead of halving forever.
TEST_F(IxarLayoutTest, ZeroWidthBankSwappedSurface) {
    // Mode 8 is the bank-swapped mode that reports a pitch align of 256 at width 1024 in Layouts.
    // At width 0 the align ends at 128, the value mode 4 has for 32-bit elements, and the request
    // still succeeds with an empty surface.
    AddrSurfaceLayoutIn in = Input(8, 32, 1, 0, 64, 1, 0, 0);
    AddrSurfaceLayoutOut out = {};
    ASSERT_EQ(lib->GetSurfaceLayout(&in, &out), ADDR_RESULT_SUCCESS);
    EXPECT_EQ(out.pitch, 0u);
    EXPECT_EQ(out.pitchAlign, 128u);
    EXPECT_EQ(out.sizeBytes, 0u);
}

// Columns run in the argument order of addrIxarChooseTileMode. Unlike in LayoutCase, mip comes
// third and samples last, so rows cannot be copied between the two tables.
struct ChooseCase {
    const char* what;
    uint32_t mode, bits, mip, width, height, slices, samples;
    bool thinOnly;
    uint32_t chosen;
};

TEST_F(IxarLayoutTest, TileModeChoice) {
    // A thick 8x8x4 tile at 128 bits takes 256 x 16 = 4096 bytes, over the 2048-byte split, so
    // mode 7 drops to 4; at 32 bits it takes 1024 and stays. In the mip rows, width 100 keeps mode
    // 4 although Layouts reports a pitch align of 128 for it, so the raw width is not simply
    // compared with that align. Two slices are fewer than the four a thick tile spans, which turns
    // 13 into 12.
    const ChooseCase cases[] = {
        {"thick micro, 8 samples -> thin micro", 3, 32, 0, 64, 64, 8, 8, false, 2},
        {"thick micro, thin only", 3, 32, 0, 64, 64, 8, 1, true, 2},
        {"thick micro, 2 samples", 3, 32, 0, 64, 64, 8, 2, false, 7},
        {"thick macro, thin only", 7, 32, 0, 64, 64, 8, 1, true, 4},
        {"swapped thick macro, thin only", 11, 32, 0, 64, 64, 8, 1, true, 8},
        {"rotated thick macro, thin only", 13, 32, 0, 64, 64, 8, 1, true, 12},
        {"swapped rotated thick, thin only", 15, 32, 0, 64, 64, 8, 1, true, 14},
        {"thick macro split by 128-bit tiles", 7, 128, 0, 64, 64, 8, 1, false, 4},
        {"thick macro kept", 7, 32, 0, 64, 64, 8, 1, false, 7},
        {"mip: macro wide enough", 4, 32, 1, 100, 32, 1, 1, false, 4},
        {"mip: macro too narrow", 4, 32, 1, 64, 32, 1, 1, false, 2},
        {"mip: swapped macro too narrow", 8, 32, 1, 60, 32, 1, 1, false, 2},
        {"mip: aspect 2 kept", 5, 32, 1, 64, 64, 1, 1, false, 5},
        {"mip: aspect 2 too low", 5, 32, 1, 64, 32, 1, 1, false, 2},
        {"mip: aspect 4 kept", 6, 32, 1, 32, 128, 1, 1, false, 6},
        {"mip: rotated thick with 2 slices", 13, 32, 1, 128, 32, 2, 1, false, 12},
        {"mip: thick macro too narrow", 7, 32, 1, 32, 32, 8, 1, false, 3},
        {"mip: 96-bit counted as 32", 4, 96, 1, 64, 32, 1, 1, false, 2},
    };
    for (const ChooseCase& c : cases) {
        EXPECT_EQ(addrIxarChooseTileMode(*lib, c.mode, c.bits, c.mip, c.width, c.height, c.slices, c.samples,
                                         c.thinOnly),
                  c.chosen)
            << c.what;
    }
    // With a 1024-byte split, aspect-4 tiles of 512-byte groups do not fit.
    AddrLib* small = Create(6, 0, 0, 0x0954);
    ASSERT_NE(small, nullptr);
    // Four 512-byte groups need 2048 bytes, twice this split, so mode 6 drops to 5 and its swapped
    // counterpart 10 to 9.
    EXPECT_EQ(addrIxarChooseTileMode(*small, 6, 32, 0, 64, 64, 1, 1, false), 5u);
    EXPECT_EQ(addrIxarChooseTileMode(*small, 10, 32, 0, 64, 64, 1, 1, false), 9u);
    // Two groups are exactly 1024 bytes, so a tile equal to the split still fits and mode 5 is
    // kept.
    EXPECT_EQ(addrIxarChooseTileMode(*small, 5, 32, 0, 64, 64, 1, 1, false), 5u);
    delete small;
}

}  // namespace
