// Second generation: element address <-> coordinate conversion, the pipe and bank hashes and
// partitioned surfaces.
#include <algorithm>
#include <cstring>

#include "addrlib/addr_tile_mode.h"
#include "addrlib/umex_addr_lib.h"
#include "addrlib/addr_test_support.h"

namespace {

// Builds a library from configuration words 0 and 3 and leaves the other inputs zero. A word 0 of
// 0 selects the default configuration, where word 3 has no effect; otherwise word 3 carries the
// bank code. Memory comes from the counting hooks of the test support, and each test deletes the
// library it creates.
AddrLib* CreateUmex(uint32_t w, uint32_t w3) {
    AddrCreateInput in = {};
    in.engineId = ADDR_ENGINE_UMEX;
    in.allocFunc = addrCountingAlloc;
    in.freeFunc = addrCountingFree;
    in.config[0] = w;
    in.config[3] = w3;
    return addrCreateLib(&in);
}

// Starts from a zeroed record, so both swizzles, interleaved, partitioned, elementOrder and
// pipeHashMode1 are 0 until a test sets them. Only the pointer to the tile information is stored,
// so that record must outlive the returned input.
AddrAddressFromCoordIn AddrIn(uint32_t mode, uint32_t bits, uint32_t pitch, uint32_t height, uint32_t x, uint32_t y,
                              const AddrTileInfo* tile, uint32_t slice = 0, uint32_t samples = 1,
                              uint32_t sample = 0) {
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
    in.tileInfo = tile;
    return in;
}

// Turns a forward call into the input of its inverse. Each surface parameter is copied, because
// the inverse can only undo the address if it sees the same surface. The coordinate (x, y, slice,
// sample) is left out on purpose: it is what the inverse has to find.
AddrCoordFromAddressIn CoordIn(const AddrAddressFromCoordIn& a, const AddrAddressFromCoordOut& out) {
    AddrCoordFromAddressIn in = {};
    in.address = out.address;
    in.bitPosition = out.bitPosition;
    in.bitsPerElement = a.bitsPerElement;
    in.pitch = a.pitch;
    in.height = a.height;
    in.samples = a.samples;
    in.tileMode = a.tileMode;
    in.interleaved = a.interleaved;
    in.pipeSwizzle = a.pipeSwizzle;
    in.bankSwizzle = a.bankSwizzle;
    in.partitioned = a.partitioned;
    in.elementOrder = a.elementOrder;
    in.pipeHashMode1 = a.pipeHashMode1;
    in.tileInfo = a.tileInfo;
    return in;
}

// Default configuration: 8 pipes, 256-byte groups, interleave 1, hash mode 2 with tile 16.
TEST_F(AddrLibTest, UmexKnownAddresses) {
    AddrLib* lib = CreateUmex(0, 0);
    ASSERT_NE(lib, nullptr);
    // With 8 pipes this tile information makes macro tiles 8 x 8 pipes = 64 wide and 8 x 8 banks =
    // 64 high. At 32 bits one holds 64 x 64 x 4 = 16384 bytes, or 256 bytes in each of its 64 pipe
    // and bank pairs.
    const AddrTileInfo tile = {8, 1, 1, 1, 256};
    // Linear: slice 1, row 2, x 3 is element (1 x 4 + 2) x 64 + 3 = 387, at byte 387 x 4 = 1548.
    // Macro: the low 8 bits are the offset inside a 256-byte group, then come 3 pipe bits and 3
    // bank bits, and the rest of the offset starts at bit 14. So x 64, which lies 256 bytes into
    // its pipe and bank, sets bit 14, and its bank 1 sets bit 11.
    struct {
        const char* what;
        AddrAddressFromCoordIn in;
        uint64_t address;
        uint32_t bitPosition;
    } const cases[] = {
        {"linear", AddrIn(0, 32, 64, 4, 3, 2, &tile, 1), 1548, 0},
        {"macro: x 8 is pipe 2", AddrIn(4, 32, 128, 128, 8, 0, &tile), 2 << 8, 0},
        {"macro: x 1 is element 1 of the interleaved order", AddrIn(4, 32, 128, 128, 1, 0, &tile), 4, 0},
        {"macro: second macro tile, bank 1", AddrIn(4, 32, 128, 128, 64, 0, &tile), (1 << 11) | (1 << 14), 0},
        {"micro: second tile", AddrIn(2, 32, 16, 8, 9, 0, &tile), 256 + 4, 0},
    };
    for (const auto& c : cases) {
        AddrAddressFromCoordOut out;
        // The filler makes the expected bit position of 0 meaningful: a field the call did not
        // write would read 0xEEEEEEEE.
        std::memset(&out, 0xEE, sizeof out);
        ASSERT_EQ(lib->AddressFromCoord(&c.in, &out), ADDR_RESULT_SUCCESS) << c.what;
        EXPECT_EQ(out.address, c.address) << c.what;
        EXPECT_EQ(out.bitPosition, c.bitPosition) << c.what;
    }
    delete lib;
}

// Pipe counts, hash modes and tiles, interleaves, bank counts and tile shapes, sample layouts with
// and without splits: the inverse returns the element on surfaces of whole macro tiles.
TEST_F(AddrLibTest, UmexMacroRoundTrip) {
    // Codes as they go into word 0. Hash code 1 (hash mode 2) is paired with pipe code 3 (8 pipes)
    // only, since the layout refuses that mode with 4 pipes.
    struct Hash {
        uint32_t pipeCode, hashCode, tileCode;
    } const hashes[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {3, 1, 1}};
    struct Shape {
        uint32_t bankWidth, bankHeight, aspect;  // aspect 0: the bank count, at most 8
    } const shapes[] = {{1, 1, 1}, {2, 1, 2}, {1, 4, 0}, {8, 2, 1}, {4, 8, 0}, {1, 2, 4}};
    // A thin micro tile has 64 elements, so 4 samples of 32 bits take 64 x 4 x 4 = 1024 bytes and
    // are cut into four pieces by the 256-byte split, while one sample of 8 bits takes 64 bytes
    // and stays whole.
    struct Samples {
        uint32_t samples, interleaved, bits;
    } const sampleCases[] = {{1, 0, 32}, {1, 1, 8}, {2, 1, 32}, {4, 1, 32}, {8, 1, 16}, {4, 0, 32}, {8, 0, 128}};
    // The fixed seed gives the same coordinates on each run, so a failure can be repeated. The
    // state runs on through all surfaces, which means that adding or removing a case changes the
    // coordinates of those after it.
    uint32_t seed = 12345;
    // Linear congruential generator whose unsigned arithmetic wraps by design. The low bits of
    // such a generator repeat after a few steps, so the lowest 8 are dropped before the remainder
    // is taken. The bound must not be 0.
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    for (const Hash& h : hashes) {
        for (uint32_t interleaveCode : {0u, 3u}) {
            for (uint32_t groupCode : {0u, 1u}) {
                // The largest codes used here, pipe 3, group 1, interleave 3, hash 1 and tile 1,
                // give 0x20011313. The row code also keeps the word from being 0, which would
                // select the default configuration instead of pipe code 0.
                const uint32_t w = h.pipeCode | groupCode << 4 | interleaveCode << 8 | h.hashCode << 12 |
                                   h.tileCode << 16 | 2u << 28;  // 4096-byte rows
                AddrLib* lib = CreateUmex(w, 1);
                ASSERT_NE(lib, nullptr);
                for (uint32_t banks : {2u, 4u, 8u, 16u}) {
                    for (const Shape& sh : shapes) {
                        AddrTileInfo tile = {banks, sh.bankWidth, sh.bankHeight,
                                             sh.aspect ? sh.aspect : std::min(banks, 8u), 256};
                        // An aspect above the bank count is refused by the library; here it drops
                        // the 1x2 shape with aspect 4 when there are 2 banks.
                        if (tile.macroAspect > banks) continue;
                        // Macro tile size in elements. With 8 pipes, 8 banks, bank width 2, bank
                        // height 1 and aspect 2 it is 8 x 8 x 2 x 2 = 256 wide and 8 x 8 x 1 / 2 =
                        // 32 high. The division is exact because both numbers are powers of two
                        // and the aspect is not above the banks.
                        const uint32_t mtw = 8 * lib->pipes * tile.bankWidth * tile.macroAspect;
                        const uint32_t mth = 8 * banks * tile.bankHeight / tile.macroAspect;
                        for (uint32_t mode : {4u, 7u, 12u, 13u}) {
                            for (const Samples& sc : sampleCases) {
                                // Two by two macro tiles: pitch and height are whole multiples, as
                                // the library expects, and the coordinates also reach macro tiles
                                // beyond the first.
                                AddrAddressFromCoordIn in =
                                    AddrIn(mode, sc.bits, 2 * mtw, 2 * mth, 0, 0, &tile, 0, sc.samples);
                                in.interleaved = sc.interleaved;
                                // The bank count is even, so the mode alone decides: thin modes 4
                                // and 12 get order 0, thick modes 7 and 13 get order 1.
                                in.elementOrder = (banks + mode) & 1;
                                // The highest pipe swizzle accepted, as a value equal to the pipe
                                // count is refused. The bank swizzle below sets the top bank bit,
                                // for example 4 of 8 banks.
                                in.pipeSwizzle = lib->pipes - 1;
                                in.bankSwizzle = banks / 2;
                                for (int n = 0; n < 24; ++n) {
                                    in.x = next(in.pitch);
                                    in.y = next(in.height);
                                    // Slices 0 to 8 reach three slabs of the thick modes, which
                                    // store 4 slices together, so the rotation from slab to slab
                                    // is covered too.
                                    in.slice = next(9);
                                    in.sample = next(sc.samples);
                                    AddrAddressFromCoordOut a;
                                    ASSERT_EQ(lib->AddressFromCoord(&in, &a), ADDR_RESULT_SUCCESS);
                                    AddrCoordFromAddressIn back = CoordIn(in, a);
                                    AddrCoordFromAddressOut c;
                                    ASSERT_EQ(lib->CoordFromAddress(&back, &c), ADDR_RESULT_SUCCESS);
                                    ASSERT_TRUE(c.x == in.x && c.y == in.y && c.slice == in.slice &&
                                                c.sample == in.sample)
                                        << "word " << std::hex << w << std::dec << " banks " << banks << " shape "
                                        << tile.bankWidth << "x" << tile.bankHeight << "/" << tile.macroAspect
                                        << " mode " << mode << " samples " << sc.samples << (sc.interleaved ? "i" : "")
                                        << " bits " << sc.bits << ": (" << in.x << ", " << in.y << ", " << in.slice
                                        << ", " << in.sample << ") came back as (" << c.x << ", " << c.y << ", "
                                        << c.slice << ", " << c.sample << ")";
                                }
                            }
                        }
                    }
                }
                delete lib;
            }
        }
    }
}

// Linear and micro-tiled surfaces, every element of a few slices and samples.
TEST_F(AddrLibTest, UmexLinearAndMicroRoundTrip) {
    AddrLib* lib = CreateUmex(0, 0);
    ASSERT_NE(lib, nullptr);
    const AddrTileInfo tile = {8, 1, 1, 1, 256};
    // At 1 bit several elements share a byte, so the address alone does not identify one and the
    // bit position must survive the trip. The odd pitches 3 and 5 show that linear addressing
    // takes a pitch as given, and the 24-bit cases cover elements that are not a power of two in
    // size.
    struct {
        uint32_t mode, bits, pitch, height, samples, interleaved, elementOrder;
    } const cases[] = {
        {0, 1, 3, 3, 1, 0, 0},   {1, 24, 5, 3, 1, 0, 0},   {2, 32, 16, 8, 1, 0, 1}, {2, 8, 8, 16, 2, 1, 1},
        {2, 64, 8, 8, 4, 0, 1},  {3, 32, 8, 8, 2, 1, 0},   {3, 128, 8, 8, 4, 0, 1}, {2, 24, 8, 8, 1, 0, 0},
    };
    for (const auto& c : cases) {
        // Six slices take the thick mode 3 past its first slab of 4 slices.
        for (uint32_t slice = 0; slice < 6; ++slice) {
            for (uint32_t sample = 0; sample < (c.mode > 1 ? c.samples : 1); ++sample) {
                for (uint32_t y = 0; y < c.height; ++y) {
                    for (uint32_t x = 0; x < c.pitch; ++x) {
                        AddrAddressFromCoordIn in = AddrIn(c.mode, c.bits, c.pitch, c.height, x, y, &tile, slice,
                                                           c.samples, sample);
                        in.interleaved = c.interleaved;
                        in.elementOrder = c.elementOrder;
                        AddrAddressFromCoordOut a;
                        ASSERT_EQ(lib->AddressFromCoord(&in, &a), ADDR_RESULT_SUCCESS);
                        AddrCoordFromAddressIn back = CoordIn(in, a);
                        AddrCoordFromAddressOut o;
                        ASSERT_EQ(lib->CoordFromAddress(&back, &o), ADDR_RESULT_SUCCESS);
                        ASSERT_TRUE(o.x == x && o.y == y && o.slice == slice && o.sample == sample)
                            << "mode " << c.mode << " bits " << c.bits << " (" << x << ", " << y << ", " << slice
                            << ", " << sample << ") came back as (" << o.x << ", " << o.y << ", " << o.slice
                            << ", " << o.sample << ")";
                    }
                }
            }
        }
    }
    delete lib;
}

// 128-wide partition tiles in two columns: x is addressed inside its partition; the inverse gives the
// position in the first partition column.
TEST_F(AddrLibTest, UmexPartitionedCoordinates) {
    // This word gives 8 pipes and 4 partitions in 2 columns and 2 rows, with partition tiles of 16
    // x 8 = 128.
    AddrLib* lib = CreateUmex(0x201003, 1);
    ASSERT_NE(lib, nullptr);
    const AddrTileInfo tile = {8, 1, 1, 1, 256};
    // x 300 is 2 x 128 + 44: partition tile 2 lies in column 0 and is the second tile of that
    // column, so it is addressed as 1 x 128 + 44 = 172. x 172 is tile 1, in column 1, and is
    // addressed as 44. The column is not part of the address, so 172 and 44 share one, and the
    // inverse answers 44 for both.
    struct {
        uint32_t x, addressedAs, back;
    } const cases[] = {{300, 172, 300}, {172, 44, 44}, {5, 5, 5}};
    for (const auto& c : cases) {
        AddrAddressFromCoordIn in = AddrIn(1, 32, 512, 4, c.x, 1, &tile);
        in.partitioned = 1;
        // The same surface without partitions, at the local x. Equal addresses show that the
        // partition flag changes the coordinate and nothing else.
        AddrAddressFromCoordIn plain = AddrIn(1, 32, 512, 4, c.addressedAs, 1, &tile);
        AddrAddressFromCoordOut a, p;
        ASSERT_EQ(lib->AddressFromCoord(&in, &a), ADDR_RESULT_SUCCESS);
        ASSERT_EQ(lib->AddressFromCoord(&plain, &p), ADDR_RESULT_SUCCESS);
        EXPECT_EQ(a.address, p.address) << c.x;
        AddrCoordFromAddressIn back = CoordIn(in, a);
        AddrCoordFromAddressOut o;
        ASSERT_EQ(lib->CoordFromAddress(&back, &o), ADDR_RESULT_SUCCESS);
        EXPECT_EQ(o.x, c.back) << c.x;
        EXPECT_EQ(o.y, 1u) << c.x;
    }
    delete lib;
}

TEST_F(AddrLibTest, UmexHashSlots) {
    // Four libraries that differ in the hash: mode 2 with tile 16, mode 2 with tile 32, mode 1
    // with 8 pipes, and 4 pipes. The pipe is looked up from element coordinates.
    AddrLib* tile16 = CreateUmex(0, 0);
    AddrLib* tile32 = CreateUmex(0x11003, 1);
    AddrLib* mode1 = CreateUmex(0x3, 1);
    AddrLib* four = CreateUmex(0x2, 1);
    ASSERT_TRUE(tile16 && tile32 && mode1 && four);
    // The caller's hash-mode-1 word overrides the library's hash mode 2.
    EXPECT_EQ(tile16->PipeFromCoord(8, 8, 0, 4, 0, 1), 6u);
    EXPECT_EQ(tile16->PipeFromCoord(8, 8, 0, 4, 0, 0), 3u);
    EXPECT_EQ(tile32->PipeFromCoord(8, 8, 0, 4, 0, 0), 3u);   // x4 ^ x5 ^ y3, x3 ^ y4, x5 ^ y5
    // Only x5 is set, and it feeds bits 0 and 2 of the pipe, hence 1 + 4 = 5.
    EXPECT_EQ(tile32->PipeFromCoord(32, 0, 0, 4, 0, 0), 5u);
    EXPECT_EQ(mode1->PipeFromCoord(8, 8, 0, 4, 0, 0), 6u);
    EXPECT_EQ(tile16->PipeFromCoord(0, 0, 2, 12, 1, 0), 7u);  // 8 pipes rotate by 3 per slice
    // Slice 7 is in slab 7 / 4 = 1, so one rotation step of 3 applies.
    EXPECT_EQ(tile16->PipeFromCoord(0, 0, 7, 13, 0, 0), 3u);  // thick: slice / 4
    EXPECT_EQ(four->PipeFromCoord(8, 8, 0, 4, 0, 0), 3u);     // x4 ^ y3, x3 ^ y4

    // Banks are hashed from tile positions rather than elements, and the result depends on the
    // pipe hash of the library: position (1, 0) is bank 2 in mode 1 but bank 1 in mode 2 with tile
    // 16. The latter is the bank that x 64 reaches in UmexKnownAddresses.
    EXPECT_EQ(mode1->BankFromCoord(1, 0), 2u);
    EXPECT_EQ(mode1->BankFromCoord(0, 1), 5u);
    EXPECT_EQ(tile16->BankFromCoord(1, 0), 1u);
    EXPECT_EQ(tile16->BankFromCoord(2, 1), 0u);
    EXPECT_EQ(tile16->BankFromCoord(2, 0), 4u);
    EXPECT_EQ(tile32->BankFromCoord(4, 4), 1u);
    EXPECT_EQ(tile32->BankFromCoord(4, 0), 4u);
    delete tile16;
    delete tile32;
    delete mode1;
    delete four;
}

// Checks the step that turns a bit offset inside a micro tile back into an element position, layer
// and sample.
TEST_F(AddrLibTest, UmexElementCoordFromOffset) {
    AddrLib* lib = CreateUmex(0, 0);
    ASSERT_NE(lib, nullptr);
    // Index 19 is binary 010011. In the interleaved order its even bits give x 5 and its odd bits
    // y 1; the 32-bit element order puts it at (3, 2). Element order has no 24-bit arrangement and
    // answers (0, 0). Samples together: 79 = 19 x 4 + 3 is sample 3 of element 19. Thick sample
    // planes: 6 blocks of 64 are sample 1, layer 2. In the last case the offset 5 is taken off
    // first, and 8 bits replace the 32 as element size.
    struct {
        const char* what;
        uint32_t offset, bits, samples, mode, elemBitOffset, elemBits, elementOrder, interleaved;
        uint32_t x, y, z, sample;
    } const cases[] = {
        {"element order, 24 bits", 19 * 24, 24, 1, 2, 0, 0, 1, 0, 0, 0, 0, 0},
        {"interleaved order, 24 bits", 19 * 24, 24, 1, 2, 0, 0, 0, 0, 5, 1, 0, 0},
        {"element order, 32 bits", 19 * 32, 32, 1, 2, 0, 0, 1, 0, 3, 2, 0, 0},
        {"samples together", (19 * 4 + 3) * 32, 32, 4, 2, 0, 0, 1, 1, 3, 2, 0, 3},
        {"samples together, second layer", (64 * 4 + 1) * 32, 32, 4, 3, 0, 0, 1, 1, 0, 0, 1, 1},
        {"sample planes", (2 * 64 + 19) * 32, 32, 4, 2, 0, 0, 1, 0, 3, 2, 0, 2},
        {"sample planes, thick", ((4 * 1 + 2) * 64 + 19) * 32, 32, 2, 3, 0, 0, 1, 0, 3, 2, 2, 1},
        {"element bits with offset: 8-bit order", 5 + 19 * 2 * 8, 32, 2, 2, 5, 8, 1, 1, 3, 1, 0, 0},
    };
    for (const auto& c : cases) {
        // None of the expected values is 0xEE, so an output that was not written fails the
        // comparison.
        uint32_t x = 0xEE, y = 0xEE, z = 0xEE, sample = 0xEE;
        lib->ElementCoordFromOffset(c.offset, c.bits, c.samples, c.mode, c.elemBitOffset, c.elemBits, &x, &y, &z,
                                    &sample, c.elementOrder, c.interleaved);
        EXPECT_EQ(x, c.x) << c.what;
        EXPECT_EQ(y, c.y) << c.what;
        EXPECT_EQ(z, c.z) << c.what;
        EXPECT_EQ(sample, c.sample) << c.what;
    }
    delete lib;
}

TEST_F(AddrLibTest, UmexRefusalsWriteNothing) {
    AddrLib* lib = CreateUmex(0, 0);
    // None of the codes in these words is known, which leaves the library without pipes, banks or
    // group size.
    AddrLib* unconfigured = CreateUmex(0x30007777, 5);
    ASSERT_TRUE(lib && unconfigured);
    const AddrTileInfo tile = {8, 1, 1, 1, 256};
    // Each record breaks one rule. The 768-byte split is used with 4 samples of 32 bits, whose
    // micro tile of 1024 bytes is not a multiple of it; 2048 exceeds the default row of 1024
    // bytes.
    const AddrTileInfo threeBanks = {3, 1, 1, 1, 256}, wide = {2, 1, 1, 4, 256}, oddSplit = {8, 1, 1, 1, 768};
    const AddrTileInfo bigSplit = {8, 1, 1, 1, 2048};
    // Edits a copy, so each case differs from the good input in just the named field. The lambdas
    // capture nothing and therefore convert to plain function pointers.
    auto with = [](AddrAddressFromCoordIn in, void (*edit)(AddrAddressFromCoordIn&)) {
        edit(in);
        return in;
    };
    const AddrAddressFromCoordIn good = AddrIn(4, 32, 128, 128, 5, 5, &tile, 0, 2, 1);
    struct {
        const char* what;
        AddrLib* l;
        AddrAddressFromCoordIn in;
    } const cases[] = {
        {"no tile information", lib, with(good, [](AddrAddressFromCoordIn& i) { i.tileInfo = nullptr; })},
        {"pipe swizzle = pipes", lib, with(good, [](AddrAddressFromCoordIn& i) { i.pipeSwizzle = 8; })},
        {"bank swizzle = banks", lib, with(good, [](AddrAddressFromCoordIn& i) { i.bankSwizzle = 8; })},
        {"x = pitch", lib, with(good, [](AddrAddressFromCoordIn& i) { i.x = 128; })},
        {"y = height", lib, with(good, [](AddrAddressFromCoordIn& i) { i.y = 128; })},
        {"9 samples", lib, with(good, [](AddrAddressFromCoordIn& i) { i.samples = 9; })},
        {"sample = samples", lib, with(good, [](AddrAddressFromCoordIn& i) { i.sample = 2; })},
        {"mode 5", lib, with(good, [](AddrAddressFromCoordIn& i) { i.tileMode = 5; })},
        {"mode 14", lib, with(good, [](AddrAddressFromCoordIn& i) { i.tileMode = 14; })},
        {"zero element bits", lib, with(good, [](AddrAddressFromCoordIn& i) { i.bitsPerElement = 0; })},
        {"3 banks", lib, AddrIn(4, 32, 128, 128, 0, 0, &threeBanks)},
        {"aspect above the banks", lib, AddrIn(4, 32, 256, 128, 0, 0, &wide)},
        {"split pieces that do not fill the micro tile", lib, AddrIn(4, 32, 128, 128, 0, 0, &oddSplit, 0, 4)},
        {"split beyond the row", lib, AddrIn(4, 32, 128, 128, 0, 0, &bigSplit)},
        {"pitch below one macro tile", lib, AddrIn(4, 32, 32, 128, 0, 0, &tile)},
        {"height below one macro tile", lib, AddrIn(4, 32, 128, 32, 0, 0, &tile)},
        {"micro pitch below one micro tile", lib, AddrIn(2, 32, 4, 8, 0, 0, &tile)},
        {"surface bits beyond 64 bits", lib, AddrIn(0, 32, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, &tile)},
        {"unconfigured library", unconfigured, AddrIn(0, 32, 64, 4, 0, 0, &tile)},
    };
    for (const auto& c : cases) {
        AddrAddressFromCoordOut out;
        std::memset(&out, 0xEE, sizeof out);
        // Snapshot for the byte comparison below, which shows that a refusal leaves the whole
        // record as it was.
        const AddrAddressFromCoordOut before = out;
        EXPECT_EQ(c.l->AddressFromCoord(&c.in, &out), ADDR_RESULT_BAD_INPUT) << c.what;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << c.what;

        // The same surface is refused by the inverse, except where only the coordinate was wrong.
        AddrCoordFromAddressIn back = CoordIn(c.in, AddrAddressFromCoordOut{0, 0});
        AddrCoordFromAddressOut coord;
        std::memset(&coord, 0xEE, sizeof coord);
        const AddrCoordFromAddressOut coordBefore = coord;
        if (c.l->CoordFromAddress(&back, &coord) != ADDR_RESULT_SUCCESS) {
            EXPECT_EQ(std::memcmp(&coord, &coordBefore, sizeof coord), 0) << c.what;
        } else {
            EXPECT_TRUE(c.in.x >= c.in.pitch || c.in.y >= c.in.height || c.in.sample >= c.in.samples) << c.what;
        }
    }
    // Bit positions run from 0 to 7 within a byte; the rest of this input is the accepted surface.
    AddrCoordFromAddressIn badBit = CoordIn(good, AddrAddressFromCoordOut{0, 8});
    AddrCoordFromAddressOut coord;
    EXPECT_EQ(lib->CoordFromAddress(&badBit, &coord), ADDR_RESULT_BAD_INPUT);
    EXPECT_EQ(lib->CoordFromAddress(nullptr, &coord), ADDR_RESULT_BAD_INPUT);
    EXPECT_EQ(lib->AddressFromCoord(&good, nullptr), ADDR_RESULT_BAD_INPUT);
    delete lib;
    delete unconfigured;
}

}  // namespace
