// First generation: element address <-> coordinate conversion, the pipe and bank hashes, base
// swizzles and the sample-mask layout.
#include <cstring>
#include <vector>

#include "addrlib/addr_tile_mode.h"
#include "addrlib/ixar_addr_lib.h"
#include "addrlib/addr_test_support.h"

namespace {

// Tiling word with the given pipe and bank codes, 512-byte groups, 2048-byte rows, 256-byte swap
// and 2048-byte split; bit 10 asks for the x bit 6 bank hashing.
constexpr uint32_t TilingWord(uint32_t pipeCode, uint32_t bankCode, bool x6 = false, uint32_t groupCode = 1) {
    // The pipe code sits at bit 1, the bank code at bit 4 and the group code at bit 6. Codes 2 and
    // 1 with the default group give 0x4 | 0x10 | 0x40 | 0x4900 = 0x4954, which stands for 4 pipes
    // and 8 banks; pipe codes 0 to 3 mean 1, 2, 4 and 8 pipes.
    return (pipeCode << 1) | (bankCode << 4) | (groupCode << 6) | 0x4900 | (x6 ? 0x400u : 0u);
}
constexpr uint32_t kWord4p8b = TilingWord(2, 1);
static_assert(kWord4p8b == 0x4954, "the layout tests' configuration");

// Fields without a parameter stay zero: both swizzles, the interleaved flag and the partial
// element's size and offset. Tests that need them set them on the returned structure.
AddrAddressFromCoordIn AddrIn(uint32_t mode, uint32_t bits, uint32_t pitch, uint32_t height, uint32_t x, uint32_t y,
                              uint32_t slice = 0, uint32_t samples = 1, uint32_t sample = 0) {
    AddrAddressFromCoordIn in = {};
    in.x = x;
    in.y = y;
    in.slice = slice;
    in.sample = sample;
    in.bitsPerElement = bits;
    in.pitch = pitch;
    in.height = height;
    in.samples = samples;
    in.tileMode = mode;
    return in;
}

// Builds the inverse request from the forward one, so both describe the same surface, swizzles
// included. The coordinates, slice and sample of the forward request are left out because the
// inverse has to find them.
AddrCoordFromAddressIn CoordIn(const AddrAddressFromCoordIn& a, uint64_t address, uint32_t bitPosition) {
    AddrCoordFromAddressIn in = {};
    in.address = address;
    in.bitPosition = bitPosition;
    in.bitsPerElement = a.bitsPerElement;
    in.pitch = a.pitch;
    in.height = a.height;
    in.samples = a.samples;
    in.tileMode = a.tileMode;
    in.interleaved = a.interleaved;
    in.elemBitOffset = a.elemBitOffset;
    in.elemBits = a.elemBits;
    in.pipeSwizzle = a.pipeSwizzle;
    in.bankSwizzle = a.bankSwizzle;
    return in;
}

// Gives each test a library with 4 pipes and 8 banks. Tests that need another configuration create
// their own library beside it and delete it themselves.
class IxarAddressTest : public AddrLibTest {
protected:
    void SetUp() override {
        // The base set-up comes first, because it resets the library slots and installs the
        // counting callbacks that the creation below uses.
        AddrLibTest::SetUp();
        lib = Create(6, 0, 0, kWord4p8b);
        ASSERT_NE(lib, nullptr);
    }
    void TearDown() override {
        // The library must go before the base tear-down, which expects no live allocation.
        // Deleting a null pointer after a failed creation does nothing.
        delete lib;
        AddrLibTest::TearDown();
    }
    AddrLib* lib = nullptr;
};

// One forward request with its expected result: a byte address and the bit within that byte, which
// is nonzero just for elements or parts that do not start on a byte.
struct KnownAddress {
    const char* what;
    AddrAddressFromCoordIn in;
    uint64_t address;
    uint32_t bitPosition;
};

// 4 pipes, 8 banks, 512-byte groups: mtw 64, mth 32, macro tiles of 8192 bytes for 32-bit elements.
TEST_F(IxarAddressTest, KnownAddresses) {
    // At x 3, y 1 the interleaved order takes bits x0, y0 and x1, all set, so the index is 1 + 2 +
    // 4 = 7.
    AddrAddressFromCoordIn interleaved = AddrIn(2, 32, 16, 8, 3, 1);
    interleaved.interleaved = 1;
    AddrAddressFromCoordIn partial = interleaved;
    // Elements are now placed 8 bits apart and the wanted part starts 5 bits in. Index 7 gives bit
    // 7 x 8 + 5 = 61, which is byte 7, bit 5.
    partial.elemBits = 8;
    partial.elemBitOffset = 5;
    AddrAddressFromCoordIn swizzled = AddrIn(4, 32, 128, 64, 8, 0);
    // Without swizzles x 8 falls in pipe 2 and bank 1. The swizzles turn them into pipe 2 ^ 1 = 3
    // and bank 1 ^ 2 = 3.
    swizzled.pipeSwizzle = 1;
    swizzled.bankSwizzle = 2;
    // Macro-tiled addresses keep the low 9 bits of the offset within a channel, place the pipe at
    // bits 9 and 10 and the bank at bits 11 to 13, and move the rest of the offset up by 5. The
    // second macro tile row lies 2 tiles x 8192 bytes / 32 channels = 512 bytes into its channel,
    // so it appears as 512 << 5. In the linear case, slice 1, y 2, x 3 is element 256 + 128 + 3 =
    // 387, at byte 1548.
    const KnownAddress cases[] = {
        {"linear 32-bit, slice 1", AddrIn(0, 32, 64, 4, 3, 2, 1), 1548, 0},
        {"linear 1-bit slices start on a byte", AddrIn(1, 1, 3, 3, 0, 0, 1), 2, 0},
        {"linear 1-bit bit position", AddrIn(0, 1, 3, 3, 2, 2, 0), 1, 0},
        {"linear 4-bit bit position", AddrIn(0, 4, 3, 3, 1, 0, 0), 0, 4},
        {"micro: second tile, index 1", AddrIn(2, 32, 16, 8, 9, 0), 260, 0},
        {"micro thick: slice 5 is slab 1, index bits 6-7 = 1", AddrIn(3, 32, 8, 8, 0, 0, 5), 1024 + 256, 0},
        {"micro interleaved order", interleaved, 4 * (1 + 2 + 4), 0},   // x0 y0 x1 -> 7
        {"micro interleaved partial element", partial, (7 * 8 + 5) / 8, (7 * 8 + 5) % 8},
        {"macro: index 19 in channel 0", AddrIn(4, 32, 128, 64, 3, 2), 76, 0},
        {"macro: x 8 lies in bank 1, pipe 2", AddrIn(4, 32, 128, 64, 8, 0), (1 << 11) | (2 << 9), 0},
        {"macro: second macro tile column", AddrIn(4, 32, 128, 64, 64, 0), 256, 0},
        {"macro: second macro tile row, bank 4", AddrIn(4, 32, 128, 64, 0, 32), (512 << 5) | (4 << 11), 0},
        {"macro: swizzle xors the channel", swizzled, ((1 ^ 2) << 11) | ((2 ^ 1) << 9), 0},
        {"macro: slice 1 rotates by 12 channels", AddrIn(4, 32, 128, 64, 0, 0, 1),
         (uint64_t(128 * 64 * 4) >> 5 << 5) | (3 << 11) | (0 << 9), 0},
        {"bank swap: x 256 swaps bank 0 for 1", AddrIn(8, 32, 512, 32, 256, 0), (1024 << 5) | (1 << 11), 0},
    };
    for (const KnownAddress& c : cases) {
        AddrAddressFromCoordOut out;
        // Filling the result with a pattern makes a field that the call leaves unset fail the
        // comparison instead of passing by chance.
        std::memset(&out, 0xEE, sizeof out);
        ASSERT_EQ(lib->AddressFromCoord(&c.in, &out), ADDR_RESULT_SUCCESS) << c.what;
        EXPECT_EQ(out.address, c.address) << c.what;
        EXPECT_EQ(out.bitPosition, c.bitPosition) << c.what;
    }
}

// Every configuration the tiling word can give, every macro-tiled mode and sample count: the
// inverse returns the element for surfaces padded to whole macro tiles. Thick modes whose samples are
// split are left out: their slabs share addresses.
TEST_F(IxarAddressTest, MacroRoundTrip) {
    struct Config {
        uint32_t pipeCode, bankCode;
        bool x6;
        uint32_t groupCode;
    };
    // Four pipe codes, two bank codes and the x6 flag make 16 configurations with group code 1;
    // two more use group code 0.
    std::vector<Config> configs;
    for (uint32_t p = 0; p < 4; ++p)
        for (uint32_t b = 0; b < 2; ++b)
            for (bool x6 : {false, true}) configs.push_back({p, b, x6, 1});
    configs.push_back({3, 1, true, 0});
    configs.push_back({1, 0, false, 0});

    for (const Config& cfg : configs) {
        // The configuration is fixed when a library is created, so each one needs a library of its
        // own beside the fixture's.
        AddrLib* l = Create(6, 0, 0, TilingWord(cfg.pipeCode, cfg.bankCode, cfg.x6, cfg.groupCode));
        ASSERT_NE(l, nullptr);
        for (uint32_t mode = 4; mode < 16; ++mode) {
            const AddrTileModeInfo& info = addrTileModeInfo(mode);
            // Macro tile size in elements. The aspect trades width for height: with 4 pipes and 8
            // banks mode 4 gives 64 x 32, while mode 6, with aspect 4, gives 16 x 128.
            const uint32_t mtw = 8 * l->banks / info.aspect, mth = 8 * l->pipes * info.aspect;
            for (uint32_t bits : {8u, 32u, 96u, 128u}) {
                for (uint32_t samples : {1u, 2u, 4u, 8u}) {
                    // Bytes one sample takes in a micro tile: 64 elements x thickness x bits / 8,
                    // shortened to thickness x bits x 8. A thin 32-bit tile has 256 bytes per
                    // sample, so 8 samples fill the 2048-byte split exactly and are not split; at
                    // 128 bits a sample has 1024 bytes and 4 samples are.
                    const uint32_t sampleBytes = info.thickness * bits * 8;
                    const bool split = samples > 1 && sampleBytes * samples > l->splitBytes;
                    if (split && info.thickness == 4) continue;
                    // Two macro tiles each way, so that the macro tile's column and row both take
                    // part in the address and the surface is padded as the inverse requires.
                    AddrAddressFromCoordIn in = AddrIn(mode, bits, 2 * mtw, 2 * mth, 0, 0, 0, samples);
                    // The largest pipe swizzle that is accepted, and a bank swizzle with one bit
                    // set. The inverse has to undo both; with a single pipe the pipe swizzle is 0.
                    in.pipeSwizzle = l->pipes - 1;
                    in.bankSwizzle = l->banks / 2;
                    const uint32_t lastSample = samples - 1;
                    // One element per micro tile of a 2 x 2 macro-tile surface, at a varying place inside it.
                    for (uint32_t ty = 0; ty < in.height / 8; ++ty) {
                        for (uint32_t tx = 0; tx < in.pitch / 8; ++tx) {
                            // Slice 1 brings in slice rotation for thin modes, and slice 6 lies in
                            // the second slab of a thick mode, at position 2 within it.
                            for (uint32_t slice : {0u, 1u, 6u}) {
                                // The first and last sample; for a single-sample surface both are
                                // 0 and the element is simply checked twice.
                                for (uint32_t sample : {0u, lastSample}) {
                                    // The place inside the micro tile shifts from tile to tile.
                                    // Tile (3, 2) uses x = 24 + (9 + 2) % 8 = 27 and y = 16 + (10
                                    // + 3) % 8 = 21.
                                    in.x = 8 * tx + (tx * 3 + ty) % 8;
                                    in.y = 8 * ty + (ty * 5 + tx) % 8;
                                    in.slice = slice;
                                    in.sample = sample;
                                    AddrAddressFromCoordOut a;
                                    ASSERT_EQ(l->AddressFromCoord(&in, &a), ADDR_RESULT_SUCCESS);
                                    AddrCoordFromAddressIn back = CoordIn(in, a.address, a.bitPosition);
                                    AddrCoordFromAddressOut c;
                                    ASSERT_EQ(l->CoordFromAddress(&back, &c), ADDR_RESULT_SUCCESS);
                                    ASSERT_TRUE(c.x == in.x && c.y == in.y && c.slice == slice && c.sample == sample)
                                        << "word " << std::hex << TilingWord(cfg.pipeCode, cfg.bankCode, cfg.x6,
                                                                              cfg.groupCode)
                                        << std::dec << " mode " << mode << " bits " << bits << " samples "
                                        << samples << " (" << in.x << ", " << in.y << ", " << slice << ", "
                                        << sample << ") came back as (" << c.x << ", " << c.y << ", " << c.slice
                                        << ", " << c.sample << ")";
                                }
                            }
                        }
                    }
                }
            }
        }
        delete l;
    }
}

// Linear and micro-tiled surfaces of one sample, every element of a few slices.
TEST_F(IxarAddressTest, LinearAndMicroRoundTrip) {
    // Pitch and height are already whole micro tiles in the rows of modes 2 and 3, since a
    // micro-tiled surface is addressed in 8 x 8 tiles. The linear rows need no such multiple.
    struct Case {
        uint32_t mode, bits, pitch, height;
    } const cases[] = {
        {0, 1, 3, 3},     // 1-bit slices that end inside a byte
        {0, 24, 5, 3},    {1, 32, 64, 4},  {2, 8, 16, 8},  {2, 16, 8, 16},
        {2, 32, 24, 16},  {2, 64, 8, 8},   {2, 96, 8, 8},  {2, 128, 16, 8}, {3, 32, 16, 8},
        {3, 128, 8, 8},
    };
    for (const Case& c : cases) {
        // Nine slices cover two whole slabs of the thick mode 3 and reach the first slice of a
        // third.
        for (uint32_t slice = 0; slice < 9; ++slice) {
            for (uint32_t y = 0; y < c.height; ++y) {
                for (uint32_t x = 0; x < c.pitch; ++x) {
                    AddrAddressFromCoordIn in = AddrIn(c.mode, c.bits, c.pitch, c.height, x, y, slice);
                    AddrAddressFromCoordOut a;
                    ASSERT_EQ(lib->AddressFromCoord(&in, &a), ADDR_RESULT_SUCCESS);
                    // The bit position must go back along with the address: elements of 1 bit
                    // share a byte, and the address alone would not tell them apart.
                    AddrCoordFromAddressIn back = CoordIn(in, a.address, a.bitPosition);
                    AddrCoordFromAddressOut o;
                    ASSERT_EQ(lib->CoordFromAddress(&back, &o), ADDR_RESULT_SUCCESS);
                    ASSERT_TRUE(o.x == x && o.y == y && o.slice == slice && o.sample == 0)
                        << "mode " << c.mode << " bits " << c.bits << " (" << x << ", " << y << ", " << slice
                        << ") came back as (" << o.x << ", " << o.y << ", " << o.slice << ")";
                }
            }
        }
    }
}

// Refused requests return 3 and leave every output word as it was.
TEST_F(IxarAddressTest, AddressRefusalsWriteNothing) {
    // Creation succeeds with this tiling word, but the library has no pipes and banks to work
    // with, so even a linear request is refused.
    AddrLib* unconfigured = Create(6, 0, 0, 0x20A8);
    ASSERT_NE(unconfigured, nullptr);
    // Works on a copy, so each case differs from the accepted request in the one field its edit
    // changes and a refusal can be put down to that field.
    auto with = [](AddrAddressFromCoordIn in, void (*edit)(AddrAddressFromCoordIn&)) {
        edit(in);
        return in;
    };
    const AddrAddressFromCoordIn good = AddrIn(4, 32, 128, 64, 5, 5, 0, 2, 1);
    // Some limits come from products. 0x2000 bits x 8 samples is 0x10000, one beyond 16 bits. A
    // thick 128-bit sample takes 4 x 128 x 8 = 4096 bytes, so none fits the 2048-byte split; a
    // thin one takes 1024, so samples split in pairs and 3 is not a whole number of pairs. An
    // element of 32768 bits is 4096 bytes, wider than a 2048-byte row.
    struct {
        const char* what;
        AddrLib* l;
        AddrAddressFromCoordIn in;
    } const cases[] = {
        {"pipe swizzle = pipes", lib, with(good, [](AddrAddressFromCoordIn& i) { i.pipeSwizzle = 4; })},
        {"bank swizzle = banks", lib, with(good, [](AddrAddressFromCoordIn& i) { i.bankSwizzle = 8; })},
        {"x = pitch", lib, with(good, [](AddrAddressFromCoordIn& i) { i.x = 128; })},
        {"x beyond the pitch", lib, with(good, [](AddrAddressFromCoordIn& i) { i.x = 129; })},
        {"y = height", lib, with(good, [](AddrAddressFromCoordIn& i) { i.y = 64; })},
        {"linear x = pitch", lib, AddrIn(0, 32, 64, 4, 64, 0)},
        {"9 samples", lib, with(good, [](AddrAddressFromCoordIn& i) { i.samples = 9; })},
        {"sample = samples", lib, with(good, [](AddrAddressFromCoordIn& i) { i.sample = 2; })},
        {"sample 1 of a single-sample surface", lib, AddrIn(2, 32, 16, 8, 0, 0, 0, 0, 1)},
        {"mode 16", lib, AddrIn(16, 32, 128, 64, 0, 0)},
        {"mode 20", lib, AddrIn(20, 32, 128, 64, 0, 0)},
        {"zero element bits", lib, AddrIn(0, 0, 64, 4, 0, 0)},
        {"element bits x samples beyond 16 bits", lib, AddrIn(4, 0x2000, 128, 64, 0, 0, 0, 8)},
        {"thick, 2 samples of 128 bits: no sample per split", lib, AddrIn(7, 128, 128, 64, 0, 0, 0, 2)},
        {"3 samples split in pairs", lib, AddrIn(4, 128, 128, 64, 0, 0, 0, 3)},
        {"row narrower than one element", lib, AddrIn(8, 32768, 512, 32, 0, 0)},
        {"macro pitch below one macro tile", lib, AddrIn(4, 32, 32, 64, 0, 0)},
        {"micro pitch below one micro tile", lib, AddrIn(2, 32, 4, 8, 0, 0)},
        {"surface bits beyond 64 bits", lib, AddrIn(0, 32, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0)},
        {"library without pipes and banks", unconfigured, AddrIn(0, 32, 64, 4, 0, 0)},
    };
    for (const auto& c : cases) {
        AddrAddressFromCoordOut out;
        std::memset(&out, 0xEE, sizeof out);
        // A snapshot of the filled result; comparing whole structures catches a write to fields
        // the test does not name.
        const AddrAddressFromCoordOut before = out;
        EXPECT_EQ(c.l->AddressFromCoord(&c.in, &out), ADDR_RESULT_BAD_INPUT) << c.what;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << c.what;
    }
    AddrAddressFromCoordOut out;
    // The other side of the x = 128 and y = 64 cases: 127 and 63 are still inside, which shows
    // that the bounds are exclusive and that the base request is acceptable.
    AddrAddressFromCoordIn last = with(good, [](AddrAddressFromCoordIn& i) { i.x = 127; i.y = 63; });
    EXPECT_EQ(lib->AddressFromCoord(&last, &out), ADDR_RESULT_SUCCESS) << "the last column and row";
    EXPECT_EQ(lib->AddressFromCoord(nullptr, &out), ADDR_RESULT_BAD_INPUT);
    EXPECT_EQ(lib->AddressFromCoord(&good, nullptr), ADDR_RESULT_BAD_INPUT);
    delete unconfigured;
}

TEST_F(IxarAddressTest, CoordRefusalsWriteNothing) {
    // The refused cases start from this request: mode 4, 32-bit elements, a 128 x 64 surface and
    // byte address 4096.
    const AddrCoordFromAddressIn good = CoordIn(AddrIn(4, 32, 128, 64, 0, 0), 4096, 0);
    auto with = [&](void (*edit)(AddrCoordFromAddressIn&)) {
        AddrCoordFromAddressIn in = good;
        edit(in);
        return in;
    };
    // A bit position counts within a byte, so 8 is the first value out of range. Pitch 32 is half
    // of mode 4's 64-element macro tile, and pitch 7 is one short of a micro tile. With pitch and
    // height both 2^31, 32-bit elements make 2^67 bits, more than 64 bits can hold.
    struct {
        const char* what;
        AddrCoordFromAddressIn in;
    } const cases[] = {
        {"pipe swizzle = pipes", with([](AddrCoordFromAddressIn& i) { i.pipeSwizzle = 4; })},
        {"bank swizzle = banks", with([](AddrCoordFromAddressIn& i) { i.bankSwizzle = 8; })},
        {"bit position 8", with([](AddrCoordFromAddressIn& i) { i.bitPosition = 8; })},
        {"9 samples", with([](AddrCoordFromAddressIn& i) { i.samples = 9; })},
        {"mode 16", with([](AddrCoordFromAddressIn& i) { i.tileMode = 16; })},
        {"zero element bits", with([](AddrCoordFromAddressIn& i) { i.bitsPerElement = 0; })},
        {"zero pitch", with([](AddrCoordFromAddressIn& i) { i.pitch = 0; })},
        {"zero height", with([](AddrCoordFromAddressIn& i) { i.height = 0; })},
        {"linear zero height", with([](AddrCoordFromAddressIn& i) { i.tileMode = 0; i.height = 0; })},
        {"macro pitch below one macro tile", with([](AddrCoordFromAddressIn& i) { i.pitch = 32; })},
        {"micro pitch below one micro tile", with([](AddrCoordFromAddressIn& i) { i.tileMode = 2; i.pitch = 7; })},
        {"surface bits beyond 64 bits", with([](AddrCoordFromAddressIn& i) { i.pitch = i.height = 0x80000000; })},
        {"thick, 2 samples of 128 bits", with([](AddrCoordFromAddressIn& i) {
             // The thick 128-bit case of the forward test: 4 x 128 x 8 = 4096 bytes per sample
             // against a split of 2048.
             i.tileMode = 7;
             i.bitsPerElement = 128;
             i.samples = 2;
         })},
    };
    for (const auto& c : cases) {
        AddrCoordFromAddressOut out;
        std::memset(&out, 0xEE, sizeof out);
        const AddrCoordFromAddressOut before = out;
        EXPECT_EQ(lib->CoordFromAddress(&c.in, &out), ADDR_RESULT_BAD_INPUT) << c.what;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << c.what;
    }
    AddrCoordFromAddressOut out;
    EXPECT_EQ(lib->CoordFromAddress(nullptr, &out), ADDR_RESULT_BAD_INPUT);
    EXPECT_EQ(lib->CoordFromAddress(&good, nullptr), ADDR_RESULT_BAD_INPUT);
}

// The inverse ignores the interleaved-order fields: it always decodes the element-size order.
TEST_F(IxarAddressTest, InverseIgnoresInterleavedFields) {
    // Byte 260 is one 256-byte micro tile plus one 4-byte element, so it decodes to index 1 of the
    // second tile: x 8 + 1 = 9, y 0.
    AddrCoordFromAddressIn in = CoordIn(AddrIn(2, 32, 16, 8, 0, 0), 260, 0);
    AddrCoordFromAddressOut plain, flagged;
    ASSERT_EQ(lib->CoordFromAddress(&in, &plain), ADDR_RESULT_SUCCESS);
    // On the forward path these fields change the order and spacing of elements; here the two
    // results must match byte for byte.
    in.interleaved = 1;
    in.elemBits = 8;
    in.elemBitOffset = 3;
    ASSERT_EQ(lib->CoordFromAddress(&in, &flagged), ADDR_RESULT_SUCCESS);
    EXPECT_EQ(std::memcmp(&plain, &flagged, sizeof plain), 0);
    EXPECT_EQ(plain.x, 9u);
    EXPECT_EQ(plain.y, 0u);
}

TEST_F(IxarAddressTest, Hashes) {
    // In the row notes x3 is bit 3 of x, and t is y divided by 8 times the pipe count, so with 8
    // pipes y 64 gives t = 1. For 4 pipes at (8, 8), x4 ^ y3 = 1 and x3 ^ y4 = 1 make pipe 3,
    // while x3 alone sets bank bit 0, so the bank is 1.
    struct {
        uint32_t word, x, y, pipe, bank;
    } const cases[] = {
        {TilingWord(0, 0), 8, 8, 0, 3},             // 1 pipe: t = y / 8 = 1 -> bank bit 1; x3 -> bit 0
        {TilingWord(1, 0), 8, 0, 1, 1},             // 2 pipes: x3 ^ y3
        {TilingWord(1, 0), 8, 8, 0, 1},
        {TilingWord(2, 1), 16, 8, 0, 2},            // 4 pipes: x4 ^ y3, x3 ^ y4
        {TilingWord(2, 1), 8, 8, 3, 1},
        {TilingWord(3, 1), 32, 0, 3, 4},            // 8 pipes: x5 -> bits 0 and 1
        {TilingWord(3, 1), 0, 64, 0, 4},            // t = 1 -> bank bit 2
        {TilingWord(3, 1), 64, 0, 0, 0},            // x6 not hashed without the flag
        {TilingWord(3, 1, true), 64, 0, 0, 1},      // with it, x 64 flips bank bit 0
        {TilingWord(2, 1, true), 64, 0, 0, 0},      // only with 8 pipes
    };
    for (const auto& c : cases) {
        AddrLib* l = Create(6, 0, 0, c.word);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(addrIxarPipeHash(*l, c.x, c.y), c.pipe) << std::hex << c.word << " " << c.x << "," << c.y;
        EXPECT_EQ(addrIxarBankHash(*l, c.x, c.y), c.bank) << std::hex << c.word << " " << c.x << "," << c.y;
        delete l;
    }
}

TEST_F(IxarAddressTest, PipeAndBankSlots) {
    // The fixture's 4-pipe library is joined by one with 8 pipes and one with a single pipe,
    // because the pipe rotation depends on the pipe count.
    AddrLib* eight = Create(6, 0, 0, TilingWord(3, 1));
    AddrLib* one = Create(6, 0, 0, TilingWord(0, 1));
    ASSERT_NE(eight, nullptr);
    ASSERT_NE(one, nullptr);
    // The slice's rotation is added to the base pipe and cut to the pipe count, and the result is
    // xored with the coordinate hash. Mode 14 at slice 3 with base pipe 2 gives (2 + 3) & 3 = 1,
    // and the hash of (0, 0) leaves it at 1.
    struct {
        AddrLib* l;
        uint32_t x, y, slice, mode, basePipe, pipe;
    } const cases[] = {
        {lib, 16, 8, 0, 4, 0, 0},    // hash 0 with no rotation
        {lib, 8, 0, 3, 4, 1, 3},     // mode 4 does not rotate: hash 2 ^ 1
        {lib, 0, 0, 3, 12, 0, 3},    // 4 pipes: 3 x (4/2 - 1)
        {lib, 0, 0, 7, 13, 0, 1},    // thick: slice / 4 = 1
        {lib, 0, 0, 3, 14, 2, 1},    // (2 + 3) & 3
        {eight, 0, 0, 1, 15, 0, 0},  // slab 0
        {eight, 0, 0, 2, 12, 1, 7},  // 8 pipes: 2 x 3 + 1
        {one, 0, 0, 5, 12, 0, 0},    // 1 pipe: everything in pipe 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.l->PipeFromCoord(c.x, c.y, c.slice, c.mode, c.basePipe, 0), c.pipe)
            << c.x << "," << c.y << " slice " << c.slice << " mode " << c.mode;
    }
    // Bank hash of micro-tile coordinates: tx0 ^ ty2, tx1 ^ ty1 ^ ty2, tx2 ^ ty0.
    const uint32_t banks[][3] = {{0, 0, 0}, {1, 0, 1}, {0, 4, 3}, {2, 2, 0}, {4, 1, 0}, {7, 7, 2}};
    // For tile (0, 4) ty2 alone is set and flips bank bits 0 and 1, giving 3. For (4, 1) tx2 and
    // ty0 cancel in bit 2, giving 0.
    for (const auto& b : banks) EXPECT_EQ(lib->BankFromCoord(b[0], b[1]), b[2]) << b[0] << "," << b[1];
    delete eight;
    delete one;
}

TEST_F(IxarAddressTest, ElementCoordFromOffset) {
    // Offsets are in bits, written as index x element size. Index 19 is binary 010011; read from
    // the low bit as x0 x1 y0 x2 y1 y2 it sets x0, x1 and y1, hence (3, 2). In the 8-bit row 64 +
    // 9 passes one full slice of 64 elements, which gives z 1, and 9 sets x0 and y1.
    struct {
        uint32_t offset, bits, x, y, z;
    } const cases[] = {
        {19 * 32, 32, 3, 2, 0},      // index 19: x0 x1 y0 x2 y1 y2
        {19 * 96, 96, 3, 2, 0},      // 96 bits read as 32
        {(64 + 9) * 8, 8, 1, 2, 1},  // 8-bit order x0 x1 x2 y1 y0 y2, second slice of the tile
        {9 * 16, 16, 1, 1, 0},       // 16-bit order: y0 is bit 3
        {6 * 64, 64, 2, 1, 0},       // 64-bit order: x0 y0 x1
        {1 * 128, 128, 0, 1, 0},     // 128-bit order: y0 first
        {19 * 24, 24, 0, 0, 0},      // sizes without an order of their own read as (0, 0)
        {100, 0, 0, 0, 0},           // zero element size
    };
    for (const auto& c : cases) {
        // Starting from 0xEE shows that the zeros expected of the last two rows are really
        // written, and that the sample output is left alone.
        uint32_t x = 0xEE, y = 0xEE, z = 0xEE, sample = 0xEE;
        lib->ElementCoordFromOffset(c.offset, c.bits, 1, 2, 0, 0, &x, &y, &z, &sample, 0, 0);
        EXPECT_EQ(x, c.x) << c.offset << " " << c.bits;
        EXPECT_EQ(y, c.y) << c.offset << " " << c.bits;
        EXPECT_EQ(z, c.z) << c.offset << " " << c.bits;
        EXPECT_EQ(sample, 0xEEu) << "the sample output is not written";
    }
}

// Micro-tile index orders by element size, and the interleaved order.
TEST(AddrMicroTileIndex, Orders) {
    // The 8-bit order takes y1 before y0, so y 1 gives 16 and y 2 gives 8. Thick tiles add 64 for
    // each slice within a slab of four: z 3 adds 192, and z 6 is position 2 and adds 128. Thin
    // tiles ignore z. A 24-bit element is ordered like a 32-bit one.
    struct {
        uint32_t x, y, z, bits;
        bool thick, interleaved;
        uint32_t index;
    } const cases[] = {
        {1, 0, 0, 32, false, true, 1},  {0, 1, 0, 32, false, true, 2},   {7, 7, 0, 32, false, true, 63},
        {0, 1, 0, 8, false, false, 16}, {0, 2, 0, 8, false, false, 8},   {0, 1, 0, 16, false, false, 8},
        {0, 1, 0, 32, false, false, 4}, {4, 0, 0, 32, false, false, 8},  {0, 1, 0, 24, false, false, 4},
        {0, 1, 0, 64, false, false, 2}, {1, 0, 0, 128, false, false, 2}, {0, 1, 0, 128, false, false, 1},
        {0, 0, 3, 32, true, false, 192}, {0, 0, 3, 32, false, false, 0}, {0, 0, 6, 32, true, false, 128},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(addrMicroTileIndex(c.x, c.y, c.z, c.bits, c.thick, c.interleaved), c.index)
            << c.x << "," << c.y << "," << c.z << " bits " << c.bits;
    }
    // The Gray code of i is i ^ (i >> 1), for example 4 ^ 2 = 6, and neighbouring values differ in
    // a single bit.
    const uint32_t gray[8] = {0, 1, 3, 2, 6, 7, 5, 4};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(addrGray(i), gray[i]);
}

TEST_F(IxarAddressTest, BaseSwizzles) {
    AddrBankPipeOut bp = {};
    // A base swizzle is bank x pipes + pipe, counted in 256-byte units. Bank 2 and pipe 3 of 4
    // pipes make channel 11, and a 512-byte group is two units, hence 22.
    AddrSwizzleValueIn value = {22, 0};
    ASSERT_EQ(lib->DecodeBaseSwizzle(&value, &bp), ADDR_RESULT_SUCCESS);
    EXPECT_EQ(bp.pipe, 3u);
    EXPECT_EQ(bp.bank, 2u);

    uint32_t out = 0;
    ASSERT_EQ(lib->EncodeBaseSwizzle(2, 3, 0, 0, &out), ADDR_RESULT_SUCCESS);
    EXPECT_EQ(out, 22u);
    // The third and fourth arguments are the low and high words of the base address, which is
    // shifted right by 8 before the xor. Bit 0 of the high word is address bit 32 and so arrives
    // at bit 24.
    ASSERT_EQ(lib->EncodeBaseSwizzle(2, 3, 0x12345600, 0x1, &out), ADDR_RESULT_SUCCESS);
    EXPECT_EQ(out, (0x112345600ull >> 8 ^ 22) & 0xFFFFFFFF) << "the high word reaches bit 24";
    EXPECT_EQ(lib->EncodeBaseSwizzle(2, 3, 0, 0, nullptr), ADDR_RESULT_BAD_INPUT);

    // The slice's rotation is added to the swizzle, wrapped to 32 channels, doubled for the
    // 512-byte group and xored with base >> 8. Mode 7 at slice 5 is slab 1: 1 + 12 = 13, doubled
    // 26, xored with 0x10. Modes that are not macro-tiled give 0 and drop both the swizzle and the
    // base.
    struct {
        const char* what;
        uint32_t mode, swizzle, slice;
        uint64_t base;
        uint32_t out;
    } const slices[] = {
        {"not macro-tiled", 2, 5, 3, 0x100000, 0},
        {"mode outside the table", 16, 5, 3, 0x100000, 0},
        {"slice 1 rotates by 12", 4, 0, 1, 0, 24},
        {"swizzle and base", 4, 3, 0, 0x1000, 0x10 ^ 6},
        {"rotation wraps in 32 channels", 4, 0, 3, 0, (36 & 31) * 2},
        {"thick: slab 1", 7, 1, 5, 0x1000, 0x10 ^ 26},
        {"pipe rotation: 4 pipes rotate by 1", 12, 0, 3, 0, 6},
        {"thick pipe rotation", 15, 0, 7, 0, 2},
    };
    for (const auto& c : slices) {
        AddrSliceSwizzleIn in = {c.mode, c.swizzle, c.slice, 0, c.base, nullptr};
        // A nonzero start proves that the rows expecting 0 have their result written.
        uint32_t v = 0xEE;
        ASSERT_EQ(lib->SwizzleSliceBase(&in, &v), ADDR_RESULT_SUCCESS) << c.what;
        EXPECT_EQ(v, c.out) << c.what;
    }
}

TEST_F(IxarAddressTest, SwizzleRefusals) {
    // The same tiling word as in AddressRefusalsWriteNothing: the library is created but has no
    // pipes and banks, so a swizzle cannot be split into the two.
    AddrLib* unconfigured = Create(6, 0, 0, 0x20A8);
    ASSERT_NE(unconfigured, nullptr);
    AddrSwizzleValueIn value = {22, 0};
    AddrBankPipeOut bp = {0xEE, 0xEE};
    EXPECT_EQ(unconfigured->DecodeBaseSwizzle(&value, &bp), ADDR_RESULT_BAD_INPUT);
    // The refusal must leave both outputs at the values they were given above.
    EXPECT_EQ(bp.bank, 0xEEu);
    EXPECT_EQ(bp.pipe, 0xEEu);
    EXPECT_EQ(lib->DecodeBaseSwizzle(nullptr, &bp), ADDR_RESULT_BAD_INPUT);
    EXPECT_EQ(lib->DecodeBaseSwizzle(&value, nullptr), ADDR_RESULT_BAD_INPUT);
    // Mode 4 at slice 1 is a request BaseSwizzles sees accepted, so the null pointers alone cause
    // the refusals below.
    AddrSliceSwizzleIn in = {4, 0, 1, 0, 0, nullptr};
    uint32_t out = 0;
    EXPECT_EQ(lib->SwizzleSliceBase(nullptr, &out), ADDR_RESULT_BAD_INPUT);
    EXPECT_EQ(lib->SwizzleSliceBase(&in, nullptr), ADDR_RESULT_BAD_INPUT);
    delete unconfigured;
}

TEST_F(IxarAddressTest, SampleMaskLayout) {
    // The bits per sample are the logarithm of the sample count: 1, 2 and 3 for 2, 4 and 8
    // samples. An element then takes samples x bits, so 4 samples need 8 bits and 512 x 64
    // elements make 32768 bytes; 8 samples need 24 bits and make 98304. The linear row pads pitch
    // 10 to 16, and 16 x 3 elements of 2 bits are 12 bytes.
    struct {
        const char* what;
        AddrSampleMaskLayoutIn in;
        uint32_t pitch, height, slices;
        uint64_t size;
        uint32_t baseAlign, pitchAlign, heightAlign, bitsPerSample;
    } const cases[] = {
        {"4 samples: 2 bits", {4, 64, 64, 1, 4, nullptr, 0}, 512, 64, 1, 32768, 16384, 512, 32, 2},
        {"8 samples: aligned as 1 bit, sized as 24", {4, 64, 64, 1, 8, nullptr, 0},
         512, 64, 1, 98304, 16384, 512, 32, 3},
        {"swapped mode is unswapped", {8, 64, 64, 1, 4, nullptr, 0}, 512, 64, 1, 32768, 16384, 512, 32, 2},
        {"thick mode kept thick", {7, 64, 64, 3, 2, nullptr, 0}, 512, 64, 4, 32768, 8192, 512, 32, 1},
        {"linear 1-bit", {0, 10, 3, 1, 2, nullptr, 0}, 16, 3, 1, 12, 1, 8, 1, 1},
    };
    for (const auto& c : cases) {
        AddrSampleMaskLayoutOut out;
        std::memset(&out, 0xEE, sizeof out);
        ASSERT_EQ(lib->GetSampleMaskLayout(&c.in, &out), ADDR_RESULT_SUCCESS) << c.what;
        EXPECT_EQ(out.pitch, c.pitch) << c.what;
        EXPECT_EQ(out.paddedHeight, c.height) << c.what;
        EXPECT_EQ(out.paddedSlices, c.slices) << c.what;
        EXPECT_EQ(out.sizeBytes, c.size) << c.what;
        EXPECT_EQ(out.baseAlign, c.baseAlign) << c.what;
        EXPECT_EQ(out.pitchAlign, c.pitchAlign) << c.what;
        EXPECT_EQ(out.heightAlign, c.heightAlign) << c.what;
        EXPECT_EQ(out.bitsPerSample, c.bitsPerSample) << c.what;
        // Even a successful call leaves this word untouched.
        EXPECT_EQ(out.reserved3, 0xEEEEEEEEu) << c.what;
    }
    // Refusals report the bits per sample and write nothing else.
    const AddrSampleMaskLayoutIn refused[] = {{4, 64, 64, 1, 3, nullptr, 0}, {4, 64, 64, 1, 1, nullptr, 0},
                                              {4, 64, 64, 1, 0, nullptr, 0}, {16, 64, 64, 1, 4, nullptr, 0}};
    // Sample counts 3, 1 and 0 have no mask layout and report 0 bits. The last request has a valid
    // count of 4 and fails on its mode, so it still reports 2 bits.
    const uint32_t bitsReported[] = {0, 0, 0, 2};
    for (size_t i = 0; i < 4; ++i) {
        AddrSampleMaskLayoutOut out;
        std::memset(&out, 0xEE, sizeof out);
        // The expected result is the fill pattern with the bits per sample replaced, so the
        // comparison fails if a refusal writes another field.
        AddrSampleMaskLayoutOut expected = out;
        expected.bitsPerSample = bitsReported[i];
        EXPECT_EQ(lib->GetSampleMaskLayout(&refused[i], &out), ADDR_RESULT_BAD_INPUT) << i;
        EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0) << i;
    }
    AddrSampleMaskLayoutOut out;
    EXPECT_EQ(lib->GetSampleMaskLayout(nullptr, &out), ADDR_RESULT_BAD_INPUT);
    EXPECT_EQ(lib->GetSampleMaskLayout(&refused[0], nullptr), ADDR_RESULT_BAD_INPUT);
}

}  // namespace
