// Second generation: base swizzles, the sample-mask layout and sample-mask addressing.
#include <cstring>

#include "addrlib/umex_addr_lib.h"
#include "addrlib/addr_test_support.h"

namespace {

// Words 0 and 3 are the only configuration set. These tests use the default library, one with bank
// interleave 2 and one with unknown codes.
AddrLib* CreateUmex(uint32_t w, uint32_t w3) {
    AddrCreateInput in = {};
    in.engineId = ADDR_ENGINE_UMEX;
    in.allocFunc = addrCountingAlloc;
    in.freeFunc = addrCountingFree;
    in.config[0] = w;
    in.config[3] = w3;
    return addrCreateLib(&in);
}

// 8 pipes, 256-byte groups, bank interleave 2, 8 banks.
constexpr uint32_t kInterleave2 = 0x103;

TEST_F(AddrLibTest, UmexBaseSwizzles) {
    AddrLib* lib = CreateUmex(kInterleave2, 1);
    ASSERT_NE(lib, nullptr);
    uint32_t out = 0;
    // The swizzle counts 256-byte groups. The pipe takes the low 3 bits, interleave 2 takes one
    // more, and the bank starts at bit 4, so bank 1 and pipe 3 give 1 x 16 + 3 = 19.
    ASSERT_EQ(lib->EncodeBaseSwizzle(1, 3, 0, 0, &out), ADDR_RESULT_SUCCESS);
    EXPECT_EQ(out, 19u);
    EXPECT_EQ(lib->EncodeBaseSwizzle(1, 3, 0, 0, nullptr), ADDR_RESULT_BAD_INPUT);

    // 19 + 16 x 8 = 147 is bank field 9 and pipe 3. The caller's bank count limits the field: 9
    // wraps to 1 with 8 banks and stays 9 with 16. A count of 0 gives bank 0 and leaves the pipe
    // intact.
    struct {
        uint32_t value, banks, bank, pipe;
    } const decodes[] = {{19, 8, 1, 3}, {19 + 16 * 8, 8, 1, 3}, {19 + 16 * 8, 16, 9, 3}, {19, 0, 0, 3}};
    for (const auto& d : decodes) {
        AddrSwizzleValueIn in = {d.value, d.banks};
        AddrBankPipeOut bp = {};
        ASSERT_EQ(lib->DecodeBaseSwizzle(&in, &bp), ADDR_RESULT_SUCCESS) << d.value;
        EXPECT_EQ(bp.bank, d.bank) << d.value << " with " << d.banks << " banks";
        EXPECT_EQ(bp.pipe, d.pipe) << d.value << " with " << d.banks << " banks";
    }

    const AddrTileInfo tile = {8, 1, 1, 1, 256};
    // The result is the slice base in 256-byte units combined with the rotated swizzle by
    // exclusive or: base 0x1000 is 0x10, and 0x10 ^ 19 is 3. Mode 4 moves 3 banks per slice, so
    // slice 2 is on bank 6. Mode 12 moves 3 pipes per slice, so slice 3 is at 9, which is pipe 1
    // with a carry of one bank. Thick modes count slabs of 4 slices: slice 5 in mode 7 is slab 1,
    // on bank 3.
    struct {
        const char* what;
        uint32_t mode, swizzle, slice;
        uint64_t base;
        uint32_t out;
    } const slices[] = {
        {"micro-tiled: no swizzle", 2, 19, 1, 0x1000, 0},
        {"outside the table", 16, 19, 1, 0x1000, 0},
        {"slice 2 rotates to bank 6", 4, 0, 2, 0, (6 << 4) * 256 >> 8},
        {"swizzle decoded, no rotation at slice 0", 4, 19, 0, 0x1000, 0x10 ^ 19},
        {"pipe rotation: 3 pipes per slice, a bank per 8", 12, 0, 3, 0, ((1 << 4) + 1) * 256 >> 8},
        {"thick pipe rotation by slab", 13, 0, 7, 0, 3},
        {"thick bank rotation by slab", 7, 0, 5, 0, (3 << 4) * 256 >> 8},
        {"mode without rotation keeps the bank", 5, 19, 3, 0, 19},
    };
    for (const auto& c : slices) {
        AddrSliceSwizzleIn in = {c.mode, c.swizzle, c.slice, 0, c.base, &tile};
        uint32_t v = 0xEE;
        ASSERT_EQ(lib->SwizzleSliceBase(&in, &v), ADDR_RESULT_SUCCESS) << c.what;
        EXPECT_EQ(v, c.out) << c.what;
    }

    const AddrTileInfo noBanks = {0, 1, 1, 1, 256};
    // Mode 4 needs the bank count to rotate. The first call has no record at all, the second a
    // record with 0 banks, and neither may write v.
    AddrSliceSwizzleIn in = {4, 0, 1, 0, 0, nullptr};
    uint32_t v = 0xEE;
    EXPECT_EQ(lib->SwizzleSliceBase(&in, &v), ADDR_RESULT_BAD_INPUT) << "no tile information";
    in.tileInfo = &noBanks;
    EXPECT_EQ(lib->SwizzleSliceBase(&in, &v), ADDR_RESULT_BAD_INPUT) << "no banks";
    EXPECT_EQ(v, 0xEEu);
    delete lib;

    // A library without pipes or group size decodes nothing.
    AddrLib* unconfigured = CreateUmex(0x30007777, 5);
    ASSERT_NE(unconfigured, nullptr);
    AddrSwizzleValueIn value = {19, 8};
    // The filler shows that the refusal below leaves the bank as it was.
    AddrBankPipeOut bp = {0xEE, 0xEE};
    EXPECT_EQ(unconfigured->DecodeBaseSwizzle(&value, &bp), ADDR_RESULT_BAD_INPUT);
    EXPECT_EQ(bp.bank, 0xEEu);
    delete unconfigured;
}

TEST_F(AddrLibTest, UmexSampleMaskLayout) {
    AddrLib* lib = CreateUmex(0, 0);
    ASSERT_NE(lib, nullptr);
    // An element holds the entries of all samples: 4 samples of 2 bits make 8 bits, so 64 x 64
    // takes 4096 bytes, and 8 samples of 4 bits make 32 bits and 16384 bytes. Whole elements have
    // the same size but report the element's bits, 8 or 32, as bits per sample. In the macro-tiled
    // case 64x64 is padded to 128x128, again 16384 bytes.
    struct {
        const char* what;
        uint32_t mode, width, height, slices, samples, whole;
        uint32_t pitch, height_, slices_;
        uint64_t size;
        uint32_t baseAlign, pitchAlign, heightAlign, bitsPerSample;
    } const cases[] = {
        {"4 samples in planes of 2-bit entries", 2, 64, 64, 1, 4, 0, 64, 64, 1, 4096, 256, 32, 8, 2},
        {"2 samples kept as 4", 2, 64, 64, 1, 2, 0, 64, 64, 1, 4096, 256, 32, 8, 2},
        {"8 samples: 4-bit entries", 2, 64, 64, 1, 8, 0, 64, 64, 1, 16384, 256, 8, 8, 4},
        {"8 samples as whole 32-bit elements", 2, 64, 64, 1, 8, 1, 64, 64, 1, 16384, 256, 8, 8, 32},
        {"4 samples as whole bytes, macro-tiled", 4, 64, 64, 1, 4, 1, 128, 128, 1, 16384, 16384, 128, 128, 8},
    };
    for (const auto& c : cases) {
        // The null is the tile information, which the library therefore chooses and reports
        // through tileInfoOut.
        AddrSampleMaskLayoutIn in = {c.mode, c.width, c.height, c.slices, c.samples, nullptr, c.whole};
        AddrTileInfo tile;
        std::memset(&tile, 0xEE, sizeof tile);
        AddrSampleMaskLayoutOut out;
        std::memset(&out, 0xEE, sizeof out);
        out.tileInfoOut = &tile;
        ASSERT_EQ(lib->GetSampleMaskLayout(&in, &out), ADDR_RESULT_SUCCESS) << c.what;
        EXPECT_EQ(out.pitch, c.pitch) << c.what;
        EXPECT_EQ(out.paddedHeight, c.height_) << c.what;
        EXPECT_EQ(out.paddedSlices, c.slices_) << c.what;
        EXPECT_EQ(out.sizeBytes, c.size) << c.what;
        EXPECT_EQ(out.baseAlign, c.baseAlign) << c.what;
        EXPECT_EQ(out.pitchAlign, c.pitchAlign) << c.what;
        EXPECT_EQ(out.heightAlign, c.heightAlign) << c.what;
        EXPECT_EQ(out.bitsPerSample, c.bitsPerSample) << c.what;
        EXPECT_EQ(out.reserved3, 0xEEEEEEEEu) << c.what;
        EXPECT_NE(tile.banks, 0xEEEEEEEEu) << c.what << ": the tile information used is reported";
    }
    // Refusals report the bits per sample and write nothing else.
    for (uint32_t samples : {3u, 1u, 0u}) {
        AddrSampleMaskLayoutIn in = {2, 64, 64, 1, samples, nullptr, 0};
        AddrTileInfo tile;
        std::memset(&tile, 0xEE, sizeof tile);
        AddrSampleMaskLayoutOut out;
        std::memset(&out, 0xEE, sizeof out);
        out.tileInfoOut = &tile;
        // Copied once tileInfoOut is set, so the only difference the comparison allows is
        // bitsPerSample going to 0.
        AddrSampleMaskLayoutOut expected = out;
        expected.bitsPerSample = 0;
        EXPECT_EQ(lib->GetSampleMaskLayout(&in, &out), ADDR_RESULT_BAD_INPUT) << samples;
        EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0) << samples;
        EXPECT_EQ(tile.banks, 0xEEEEEEEEu) << samples;
    }
    // A layout that succeeds above with a tile record; here tileInfoOut is null.
    AddrSampleMaskLayoutIn in = {2, 64, 64, 1, 4, nullptr, 0};
    AddrSampleMaskLayoutOut out = {};
    EXPECT_EQ(lib->GetSampleMaskLayout(&in, &out), ADDR_RESULT_BAD_INPUT) << "no record for the tile information";
    delete lib;
}

// The coordinate, the plane and both swizzles stay 0 for the test to fill in. The tile information
// is kept by pointer and must outlive the input.
AddrSampleMaskAddressIn MaskIn(uint32_t mode, uint32_t pitch, uint32_t height, uint32_t samples, uint32_t whole,
                               const AddrTileInfo* tile) {
    AddrSampleMaskAddressIn in = {};
    in.pitch = pitch;
    in.height = height;
    in.samples = samples;
    in.tileMode = mode;
    in.tileInfo = tile;
    in.wholeElements = whole;
    return in;
}

// Describes the same mask surface for the inverse. The members are given by position, so their
// order must match the record. Coordinate, plane and sample are left out, as they are the answer.
AddrSampleMaskCoordIn MaskBack(const AddrSampleMaskAddressIn& in, const AddrAddressFromCoordOut& a) {
    return AddrSampleMaskCoordIn{a.address, a.bitPosition, in.pitch, in.height, in.samples, in.tileMode,
                                 in.pipeSwizzle, in.bankSwizzle, in.tileInfo, in.wholeElements};
}

TEST_F(AddrLibTest, UmexSampleMaskAddress) {
    AddrLib* lib = CreateUmex(0, 0);
    ASSERT_NE(lib, nullptr);
    const AddrTileInfo tile = {8, 1, 1, 1, 256};

    // x 9 is in the second micro tile, which starts after 64 one-byte elements. Inside it (1, 2)
    // interleaves to index 1 + 8 = 9. Plane 1 follows the 64 entries of plane 0, and each entry
    // position holds the bits of 4 samples, so the bit is 512 + 73 x 4 + 3 = 807, or byte 100 bit
    // 7.
    AddrSampleMaskAddressIn in = MaskIn(2, 64, 64, 4, 0, &tile);
    in.x = 9;
    in.y = 2;
    in.plane = 1;
    in.sample = 3;
    AddrAddressFromCoordOut a;
    ASSERT_EQ(lib->SampleMaskAddressFromCoord(&in, &a), ADDR_RESULT_SUCCESS);
    EXPECT_EQ(a.address, 100u) << "micro tile at byte 64, index 9: bit 512 + (9 + 64) x 4 + 3";
    EXPECT_EQ(a.bitPosition, 7u);
    AddrSampleMaskCoordIn back = MaskBack(in, a);
    AddrSampleMaskCoordOut c;
    ASSERT_EQ(lib->SampleMaskCoordFromAddress(&back, &c), ADDR_RESULT_SUCCESS);
    EXPECT_EQ(c.x, 9u);
    EXPECT_EQ(c.y, 2u);
    EXPECT_EQ(c.slice, 0u);
    EXPECT_EQ(c.plane, 1u);
    EXPECT_EQ(c.sample, 3u);

    // Bit planes round trip on micro- and macro-tiled masks; whole elements for sample 0.
    struct {
        uint32_t mode, samples, whole;
    } const surfaces[] = {{2, 4, 0}, {2, 8, 0}, {4, 4, 0}, {12, 8, 0}, {4, 2, 0}, {2, 8, 1}, {4, 4, 1}, {12, 8, 1}};
    for (const auto& sf : surfaces) {
        AddrSampleMaskAddressIn m = MaskIn(sf.mode, 128, 128, sf.samples, sf.whole, &tile);
        // Swizzles other than 0, both below the limit of 8, check that the inverse takes them out
        // again.
        m.pipeSwizzle = 5;
        m.bankSwizzle = 3;
        // One plane per bit of an entry: 4 for 8 samples and 2 for fewer. Whole elements have no
        // planes, so one pass is enough.
        const uint32_t planes = sf.whole ? 1 : (sf.samples == 8 ? 4 : 2);
        // A mask for 2 samples is stored as one for 4, so samples 2 and 3 are addressable as well.
        const uint32_t samples = sf.whole ? 1 : (sf.samples == 2 ? 4 : sf.samples);
        // Slice 3 brings in the rotation of banks in mode 4 and of pipes in mode 12, which slice 0
        // does not show.
        for (uint32_t slice : {0u, 3u}) {
            // Steps of 5 and 3 share no factor with 8, so together they still reach all 64
            // positions of a micro tile.
            for (uint32_t y = 0; y < 128; y += 5) {
                for (uint32_t x = 0; x < 128; x += 3) {
                    for (uint32_t plane = 0; plane < planes; ++plane) {
                        for (uint32_t sample = 0; sample < samples; ++sample) {
                            m.x = x;
                            m.y = y;
                            m.slice = slice;
                            m.plane = plane;
                            m.sample = sample;
                            ASSERT_EQ(lib->SampleMaskAddressFromCoord(&m, &a), ADDR_RESULT_SUCCESS);
                            AddrSampleMaskCoordIn mb = MaskBack(m, a);
                            // Needed for whole elements, where the inverse does not write the
                            // plane: the check below expects the filler to be still there.
                            std::memset(&c, 0xEE, sizeof c);
                            ASSERT_EQ(lib->SampleMaskCoordFromAddress(&mb, &c), ADDR_RESULT_SUCCESS);
                            ASSERT_TRUE(c.x == x && c.y == y && c.slice == slice && c.sample == sample &&
                                        (sf.whole ? c.plane == 0xEEEEEEEEu : c.plane == plane))
                                << "mode " << sf.mode << " samples " << sf.samples << (sf.whole ? " whole" : "")
                                << ": (" << x << ", " << y << ", " << slice << ", plane " << plane << ", sample "
                                << sample << ") came back as (" << c.x << ", " << c.y << ", " << c.slice
                                << ", plane " << c.plane << ", sample " << c.sample << ")";
                        }
                    }
                }
            }
        }
    }
    delete lib;
}

TEST_F(AddrLibTest, UmexSampleMaskRefusals) {
    AddrLib* lib = CreateUmex(0, 0);
    ASSERT_NE(lib, nullptr);
    const AddrTileInfo tile = {8, 1, 1, 1, 256};
    // Starts each case from an accepted mask with 4 samples and changes one field. It captures the
    // tile record by reference, while the edits themselves capture nothing.
    auto with = [&](void (*edit)(AddrSampleMaskAddressIn&)) {
        AddrSampleMaskAddressIn in = MaskIn(2, 64, 64, 4, 0, &tile);
        edit(in);
        return in;
    };
    // Masks take neither linear mode 0 nor thick mode 7. With 4 samples the entries have 2 bits,
    // so planes 0 and 1 exist and plane 2 is the first one refused.
    struct {
        const char* what;
        AddrSampleMaskAddressIn in;
    } const cases[] = {
        {"mode 7", with([](AddrSampleMaskAddressIn& i) { i.tileMode = 7; })},
        {"mode 0", with([](AddrSampleMaskAddressIn& i) { i.tileMode = 0; })},
        {"no tile information", with([](AddrSampleMaskAddressIn& i) { i.tileInfo = nullptr; })},
        {"pipe swizzle = pipes", with([](AddrSampleMaskAddressIn& i) { i.pipeSwizzle = 8; })},
        {"bank swizzle = banks", with([](AddrSampleMaskAddressIn& i) { i.bankSwizzle = 8; })},
        {"x = pitch", with([](AddrSampleMaskAddressIn& i) { i.x = 64; })},
        {"y = height", with([](AddrSampleMaskAddressIn& i) { i.y = 64; })},
        {"3 samples", with([](AddrSampleMaskAddressIn& i) { i.samples = 3; })},
        {"9 samples", with([](AddrSampleMaskAddressIn& i) { i.samples = 9; })},
        {"sample = samples", with([](AddrSampleMaskAddressIn& i) { i.sample = 4; })},
        {"plane = entry bits", with([](AddrSampleMaskAddressIn& i) { i.plane = 2; })},
    };
    for (const auto& c : cases) {
        AddrAddressFromCoordOut out;
        std::memset(&out, 0xEE, sizeof out);
        const AddrAddressFromCoordOut before = out;
        EXPECT_EQ(lib->SampleMaskAddressFromCoord(&c.in, &out), ADDR_RESULT_BAD_INPUT) << c.what;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << c.what;
    }
    const AddrSampleMaskAddressIn good = MaskIn(2, 64, 64, 4, 0, &tile);
    AddrSampleMaskCoordIn back = MaskBack(good, AddrAddressFromCoordOut{0, 8});
    AddrSampleMaskCoordOut c;
    std::memset(&c, 0xEE, sizeof c);
    EXPECT_EQ(lib->SampleMaskCoordFromAddress(&back, &c), ADDR_RESULT_BAD_INPUT) << "bit position 8";
    // The previous fault is undone before the next is set, so each refusal has a single cause.
    back.bitPosition = 0;
    back.tileMode = 7;
    EXPECT_EQ(lib->SampleMaskCoordFromAddress(&back, &c), ADDR_RESULT_BAD_INPUT) << "mode 7";
    back.tileMode = 2;
    back.tileInfo = nullptr;
    EXPECT_EQ(lib->SampleMaskCoordFromAddress(&back, &c), ADDR_RESULT_BAD_INPUT) << "no tile information";
    // Checked once for the three refusals above, since none of them may write the coordinate.
    EXPECT_EQ(c.x, 0xEEEEEEEEu);
    EXPECT_EQ(lib->SampleMaskAddressFromCoord(nullptr, nullptr), ADDR_RESULT_BAD_INPUT);
    EXPECT_EQ(lib->SampleMaskCoordFromAddress(nullptr, nullptr), ADDR_RESULT_BAD_INPUT);
    delete lib;
}

}  // namespace
