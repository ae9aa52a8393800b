// Second generation: the configuration decode, tile information defaults and validation, and the
// surface layout.
#include <cstring>

#include "addrlib/umex_addr_lib.h"
#include "addrlib/addr_test_support.h"

namespace {

// As well as words 0 and 3 this takes the creation flags, which the forced linear case needs; by
// default they are 0.
AddrLib* CreateUmex(uint32_t w, uint32_t w3, uint32_t createFlags = 0) {
    AddrCreateInput in = {};
    in.engineId = ADDR_ENGINE_UMEX;
    in.allocFunc = addrCountingAlloc;
    in.freeFunc = addrCountingFree;
    in.createFlags = createFlags;
    in.config[0] = w;
    in.config[3] = w3;
    return addrCreateLib(&in);
}

// One pair of configuration words and the fields the library must derive from it.
struct UmexConfigCase {
    uint32_t w, w3;
    uint32_t pipes, banks, groupBytes, rowBytes, interleave, partitions, hashMode, hashTile, tileSize;
    // The partition tiles are square in these cases, so partWidth is compared with both the width
    // and the height.
    uint32_t partWidth, partColumns, partRows;
};

// Word 0 holds one code per hex digit. Read from the lowest digit, 0x22110211 gives 2 pipes,
// 512-byte groups, interleave 4, hash mode 1, hash tile 32, 2 partitions, partition tile size 64
// and 4096-byte rows. The partition tile is then 64 x 8 = 512 wide. Word 3 gives the banks: code 1
// is 8 and code 2 is 16.
TEST_F(AddrLibTest, UmexConfigDecode) {
    const UmexConfigCase cases[] = {
        {0, 7, 8, 8, 256, 1024, 1, 1, 2, 16, 16, 8, 1, 1},  // defaults; word 3 not read
        {2, 1, 4, 8, 256, 1024, 1, 1, 1, 16, 16, 8, 1, 1},
        {0x201003, 1, 8, 8, 256, 1024, 1, 4, 2, 16, 16, 128, 2, 2},
        {0x22110211, 2, 2, 16, 512, 4096, 4, 2, 1, 32, 64, 512, 2, 1},
        {0x30007777, 5, 0, 0, 0, 0, 0, 1, 0, 16, 16, 8, 1, 1},  // unknown codes leave their fields unset
    };
    for (const UmexConfigCase& c : cases) {
        AddrLib* lib = CreateUmex(c.w, c.w3);
        ASSERT_NE(lib, nullptr);
        EXPECT_EQ(lib->pipes, c.pipes) << std::hex << c.w;
        EXPECT_EQ(lib->banks, c.banks) << std::hex << c.w;
        EXPECT_EQ(lib->groupBytes, c.groupBytes) << std::hex << c.w;
        EXPECT_EQ(lib->rowBytes, c.rowBytes) << std::hex << c.w;
        EXPECT_EQ(addrUmexInterleave(*lib), c.interleave) << std::hex << c.w;
        EXPECT_EQ(addrUmexPartitions(*lib), c.partitions) << std::hex << c.w;
        EXPECT_EQ(lib->pipeHashMode, c.hashMode) << std::hex << c.w;
        EXPECT_EQ(lib->pipeHashTile, c.hashTile) << std::hex << c.w;
        EXPECT_EQ(lib->partitionTileSize, c.tileSize) << std::hex << c.w;
        EXPECT_EQ(lib->partitionTileWidth, c.partWidth) << std::hex << c.w;
        EXPECT_EQ(lib->partitionTileHeight, c.partWidth) << std::hex << c.w;
        EXPECT_EQ(lib->partitionColumns, c.partColumns) << std::hex << c.w;
        EXPECT_EQ(lib->partitionRows, c.partRows) << std::hex << c.w;
        delete lib;
    }
}

// Inputs come first, then the expected results. Names with a trailing underscore are the padded
// values, kept apart from the requested height and slices.
struct UmexLayoutCase {
    const char* what;
    uint32_t w, w3;
    uint32_t mode, bits, samples, width, height, slices, mip, flags;
    AddrTileInfo tileIn;  // all zero: no record
    uint32_t partitioned;
    uint32_t modeUsed, pitch, height_, slices_;
    uint64_t size;
    uint32_t baseAlign, pitchAlign, heightAlign, sliceAlign;
    AddrTileInfo tileOut;
};

class UmexLayoutTest : public AddrLibTest {
protected:
    // The tile information is a separate argument because a case without a record must pass null
    // and not its zeroed member. The pointer is stored, so the case has to outlive the returned
    // input.
    static AddrSurfaceLayoutIn Input(const UmexLayoutCase& c, const AddrTileInfo* tile) {
        AddrSurfaceLayoutIn in = {};
        in.tileMode = c.mode;
        in.bitsPerElement = c.bits;
        in.samples = c.samples;
        in.width = c.width;
        in.height = c.height;
        in.slices = c.slices;
        in.mipLevel = c.mip;
        in.surfaceFlags = c.flags;
        in.partitioned = c.partitioned;
        in.tileInfo = tile;
        return in;
    }
    // A single field that is not 0 is enough to pass the record on. This lets a case fix some
    // fields, such as {0, 1, 4, 0, 0}, and have the library choose the rest.
    static bool AnyTile(const AddrTileInfo& t) {
        return t.banks || t.bankWidth || t.bankHeight || t.macroAspect || t.tileSplitBytes;
    }
};

TEST_F(UmexLayoutTest, Layouts) {
    // Macro alignments follow from the tile information. With 8 pipes and {8, 1, 4, 8, 256} the
    // pitch alignment is 8 x 8 x 1 x 8 = 512, the height alignment 8 x 8 x 4 / 8 = 32 and the base
    // alignment 8 x 8 x 1 x 4 x 256 = 65536 bytes. For 48x200 with 2 banks the height alignment is
    // 16, so 200 becomes 208 and the size 64 x 208 x 4 = 53248.
    const UmexLayoutCase cases[] = {
        // what, W, W3, mode bits s w h sl mip flags, tile in, partitioned,
        //   used pitch height slices size base pitchA heightA sliceA, tile out
        {"macro 256x256 32-bit", 0, 0, 4, 32, 1, 256, 256, 1, 0, 0, {}, 0,
         4, 256, 256, 1, 262144, 16384, 64, 64, 1, {8, 1, 1, 1, 256}},
        {"4 samples: split 512", 0, 0, 4, 32, 4, 256, 256, 1, 0, 0, {}, 0,
         4, 256, 256, 1, 1048576, 32768, 64, 64, 1, {8, 1, 1, 1, 512}},
        {"4 samples thin-only: split 128, banks 2 x 2", 0, 0, 4, 32, 4, 256, 256, 1, 0, ADDR_SURF_THIN_ONLY, {}, 0,
         4, 256, 256, 1, 1048576, 32768, 128, 128, 1, {8, 2, 2, 1, 128}},
        {"32x32: 4 banks, the tie to the larger", 0, 0, 4, 32, 1, 32, 32, 1, 0, 0, {}, 0,
         4, 64, 32, 1, 8192, 8192, 64, 32, 1, {4, 1, 1, 1, 256}},
        {"48x200: 2 banks", 0, 0, 4, 32, 1, 48, 200, 1, 0, 0, {}, 0,
         4, 64, 208, 1, 53248, 4096, 64, 16, 1, {2, 1, 1, 1, 256}},
        {"bank height 4 gives aspect 8", 0, 0, 4, 32, 1, 256, 256, 1, 0, 0, {0, 1, 4, 0, 0}, 0,
         4, 512, 256, 1, 524288, 65536, 512, 32, 1, {8, 1, 4, 8, 256}},
        {"8-bit: bank height raised to 4", 2, 1, 4, 8, 1, 256, 256, 1, 0, 0, {}, 0,
         4, 256, 256, 1, 65536, 8192, 32, 256, 1, {8, 1, 4, 1, 256}},
        {"partitioned: whole 128x128 partition tiles, 2 x 2", 0x201003, 1, 4, 32, 1, 256, 256, 1, 0, 0, {}, 1,
         4, 256, 256, 1, 262144, 16384, 256, 256, 1, {8, 1, 1, 1, 256}},
        {"aligned linear", 0, 0, 1, 32, 1, 100, 10, 1, 0, 0, {}, 0,
         1, 128, 10, 1, 5120, 256, 64, 1, 1, {8, 1, 1, 1, 256}},
        {"linear triple pitch", 0, 0, 0, 32, 1, 30, 1, 1, 0, ADDR_SURF_TRIPLE_PITCH, {}, 0,
         0, 48, 1, 1, 192, 1, 1, 1, 1, {8, 1, 1, 1, 256}},
        {"micro", 0, 0, 2, 32, 1, 16, 16, 1, 0, 0, {}, 0,
         2, 16, 16, 1, 1024, 256, 8, 8, 1, {8, 1, 1, 1, 256}},
        {"thick micro with 2 slices is thin", 0, 0, 3, 32, 1, 16, 16, 2, 0, 0, {}, 0,
         2, 16, 16, 2, 2048, 256, 8, 8, 1, {8, 1, 1, 1, 256}},
        {"thick micro", 0, 0, 3, 32, 1, 16, 16, 5, 0, 0, {}, 0,
         3, 16, 16, 8, 8192, 256, 8, 8, 4, {8, 1, 1, 1, 256}},
        {"mip 1 keeps the macro mode", 0, 0, 4, 32, 1, 64, 64, 1, 1, 0, {}, 0,
         4, 64, 64, 1, 16384, 16384, 64, 64, 1, {8, 1, 1, 1, 256}},
        {"mip 1 too narrow: micro", 0, 0, 4, 32, 1, 30, 64, 1, 1, 0, {}, 0,
         2, 32, 64, 1, 8192, 256, 8, 8, 1, {8, 1, 1, 1, 256}},
        {"thick mip 1 with 2 slices: thin macro", 0, 0, 7, 32, 1, 64, 64, 2, 1, 0, {0, 0, 0, 0, 1024}, 0,
         4, 64, 64, 2, 32768, 16384, 64, 64, 1, {8, 1, 1, 1, 1024}},
        {"thick 8-bit mip 1 with 2 slices: micro", 0, 0, 7, 8, 1, 64, 64, 2, 1, 0, {}, 0,
         2, 64, 64, 2, 8192, 256, 32, 8, 1, {8, 1, 1, 1, 256}},
        {"forced linear", 0, 0, 4, 32, 1, 100, 10, 1, 0, 0, {}, 0,
         1, 128, 10, 1, 5120, 256, 64, 1, 1, {8, 1, 1, 1, 256}},
    };
    for (const UmexLayoutCase& c : cases) {
        // The case record has no member for creation flags, so this one is recognized by its text.
        // Renaming it would silently create the library without the flag.
        const bool forced = std::strcmp(c.what, "forced linear") == 0;
        AddrLib* lib = CreateUmex(c.w, c.w3, forced ? uint32_t(ADDR_CREATE_FORCE_LINEAR) : 0u);
        ASSERT_NE(lib, nullptr);
        // Null tells the library to choose all of the tile information itself.
        AddrSurfaceLayoutIn in = Input(c, AnyTile(c.tileIn) ? &c.tileIn : nullptr);
        AddrTileInfo tile;
        std::memset(&tile, 0xEE, sizeof tile);
        AddrSurfaceLayoutOut out;
        std::memset(&out, 0xEE, sizeof out);
        // Must follow the memset, which would overwrite it: this member of the output record is an
        // input, the place where the tile information used is written.
        out.tileInfoOut = &tile;
        ASSERT_EQ(lib->GetSurfaceLayout(&in, &out), ADDR_RESULT_SUCCESS) << c.what;
        EXPECT_EQ(out.tileModeUsed, c.modeUsed) << c.what;
        EXPECT_EQ(out.pitch, c.pitch) << c.what;
        EXPECT_EQ(out.paddedHeight, c.height_) << c.what;
        EXPECT_EQ(out.paddedSlices, c.slices_) << c.what;
        // Size is pitch x height x slices x samples x element bytes after padding. Thick micro
        // with 5 slices is padded to 8, giving 16 x 16 x 8 x 4 = 8192.
        EXPECT_EQ(out.sizeBytes, c.size) << c.what;
        EXPECT_EQ(out.baseAlign, c.baseAlign) << c.what;
        EXPECT_EQ(out.pitchAlign, c.pitchAlign) << c.what;
        EXPECT_EQ(out.heightAlign, c.heightAlign) << c.what;
        EXPECT_EQ(out.sliceAlign, c.sliceAlign) << c.what;
        // Still holds the filler, as success does not touch this member.
        EXPECT_EQ(out.reserved3, 0xEEEEEEEEu) << c.what;
        EXPECT_EQ(tile.banks, c.tileOut.banks) << c.what;
        EXPECT_EQ(tile.bankWidth, c.tileOut.bankWidth) << c.what;
        EXPECT_EQ(tile.bankHeight, c.tileOut.bankHeight) << c.what;
        EXPECT_EQ(tile.macroAspect, c.tileOut.macroAspect) << c.what;
        EXPECT_EQ(tile.tileSplitBytes, c.tileOut.tileSplitBytes) << c.what;
        delete lib;
    }
}

// The caller may hand one record as both the tile information in and out.
TEST_F(UmexLayoutTest, TileInfoInPlace) {
    AddrLib* lib = CreateUmex(0, 0);
    ASSERT_NE(lib, nullptr);
    // Only bank width 1 and bank height 4 are given. The library fills in 8 banks and aspect 8, as
    // in the matching layout case. It has to read these inputs before it writes the results over
    // them.
    AddrTileInfo tile = {0, 1, 4, 0, 0};
    // The sample count stays 0 here, which the layout accepts.
    AddrSurfaceLayoutIn in = {};
    in.tileMode = 4;
    in.bitsPerElement = 32;
    in.width = in.height = 256;
    in.slices = 1;
    in.tileInfo = &tile;
    AddrSurfaceLayoutOut out = {};
    out.tileInfoOut = &tile;
    ASSERT_EQ(lib->GetSurfaceLayout(&in, &out), ADDR_RESULT_SUCCESS);
    EXPECT_EQ(out.pitchAlign, 512u);
    EXPECT_EQ(tile.banks, 8u);
    EXPECT_EQ(tile.macroAspect, 8u);
    delete lib;
}

// Refused layouts return 3 and leave the output record and the tile information as they were.
TEST_F(UmexLayoutTest, RefusalsWriteNothing) {
    // An accepted 256x256 surface. A refusal replaces only its mode, element bits and sample
    // count, and the expected results in it are not used.
    const UmexLayoutCase base = {"", 0, 0, 4, 32, 1, 256, 256, 1, 0, 0, {}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
    // The default split of 256 bytes cannot hold a thick 32-bit micro tile of 64 x 4 x 4 = 1024
    // bytes. Bank width and bank height have to be given together or not at all. Element bits
    // times samples must fit 16 bits: 0x4000 x 8 is 0x20000.
    struct Refusal {
        const char* what;
        uint32_t w, w3, mode, bits, samples;
        AddrTileInfo tileIn;
    } const cases[] = {
        {"mode 5", 0, 0, 5, 32, 1, {}},
        {"mode 16", 0, 0, 16, 32, 1, {}},
        {"hash mode 2 with 4 pipes", 0x1002, 1, 4, 32, 1, {}},
        {"hash mode 2 with 4 pipes, thick", 0x1002, 1, 7, 8, 1, {}},
        {"8 samples of 64 bits: split beyond the row", 0, 0, 4, 64, 8, {}},
        {"thick 32-bit with the default split", 0, 0, 7, 32, 1, {}},
        {"bank width without bank height", 0, 0, 4, 32, 1, {0, 2, 0, 0, 0}},
        {"bank height without bank width", 0, 0, 4, 32, 1, {0, 0, 2, 0, 0}},
        {"3 banks", 0, 0, 4, 32, 1, {3, 1, 1, 1, 256}},
        {"aspect above the banks", 0, 0, 4, 32, 1, {2, 1, 1, 4, 256}},
        {"bank width 16", 0, 0, 4, 32, 1, {8, 16, 1, 1, 256}},
        {"zero element bits", 0, 0, 4, 0, 1, {}},
        {"element bits x samples beyond 16 bits", 0, 0, 1, 0x4000, 8, {}},
        {"unconfigured library", 0x30007777, 5, 1, 32, 1, {}},
    };
    for (const Refusal& r : cases) {
        AddrLib* lib = CreateUmex(r.w, r.w3);
        ASSERT_NE(lib, nullptr);
        UmexLayoutCase c = base;
        c.mode = r.mode;
        c.bits = r.bits;
        c.samples = r.samples;
        AddrSurfaceLayoutIn in = Input(c, AnyTile(r.tileIn) ? &r.tileIn : nullptr);
        AddrTileInfo tile, tileBefore;
        std::memset(&tile, 0xEE, sizeof tile);
        tileBefore = tile;
        AddrSurfaceLayoutOut out;
        std::memset(&out, 0xEE, sizeof out);
        out.tileInfoOut = &tile;
        // Taken after tileInfoOut is set, so that the pointer is part of the comparison.
        const AddrSurfaceLayoutOut before = out;
        EXPECT_EQ(lib->GetSurfaceLayout(&in, &out), ADDR_RESULT_BAD_INPUT) << r.what;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << r.what;
        EXPECT_EQ(std::memcmp(&tile, &tileBefore, sizeof tile), 0) << r.what;
        delete lib;
    }
    AddrLib* lib = CreateUmex(0, 0);
    ASSERT_NE(lib, nullptr);
    // The surface itself is accepted, so the null tileInfoOut of the zeroed output is the only
    // reason for the first refusal.
    AddrSurfaceLayoutIn in = Input(base, nullptr);
    AddrSurfaceLayoutOut out = {};
    EXPECT_EQ(lib->GetSurfaceLayout(&in, &out), ADDR_RESULT_BAD_INPUT) << "no record for the tile information";
    EXPECT_EQ(lib->GetSurfaceLayout(nullptr, &out), ADDR_RESULT_BAD_INPUT);
    EXPECT_EQ(lib->GetSurfaceLayout(&in, nullptr), ADDR_RESULT_BAD_INPUT);
    delete lib;
}

// A library whose bank word was not understood takes 8 banks at its first bank choice.
TEST_F(UmexLayoutTest, BankCountSetOnFirstChoice) {
    // Bank code 3 is unknown and leaves the count at 0, while the pipe code still gives 4 pipes.
    AddrLib* lib = CreateUmex(2, 3);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->banks, 0u);
    AddrTileInfo tile = {};
    AddrSurfaceLayoutIn in = {};
    in.tileMode = 4;
    in.bitsPerElement = 32;
    in.width = in.height = 256;
    in.slices = 1;
    AddrSurfaceLayoutOut out = {};
    out.tileInfoOut = &tile;
    ASSERT_EQ(lib->GetSurfaceLayout(&in, &out), ADDR_RESULT_SUCCESS);
    // The layout call has changed the library itself, not just its output: later calls see 8
    // banks.
    EXPECT_EQ(lib->banks, 8u);
    EXPECT_EQ(tile.banks, 8u);
    delete lib;
}

// The check covers the record and the row size, not the library's own bank count: 16 banks pass on
// a library with 8. A split of 1024 equals the row and passes, 2048 does not. A thick micro tile
// must fit into one split: 32 bits need 64 x 4 x 4 = 1024 bytes, so 512 fails, and 24 bits are
// measured as 32.
TEST_F(UmexLayoutTest, TileInfoValidation) {
    AddrLib* lib = CreateUmex(0, 0);
    ASSERT_NE(lib, nullptr);
    struct {
        const char* what;
        uint32_t bits, mode;
        AddrTileInfo info;
        uint32_t valid;
    } const cases[] = {
        {"plain", 32, 4, {8, 1, 1, 1, 256}, 1},
        {"16 banks, aspect 8", 32, 4, {16, 8, 8, 8, 1024}, 1},
        {"split beyond the row", 32, 4, {8, 1, 1, 1, 2048}, 0},
        {"thick: split below one thick micro tile", 32, 7, {8, 1, 1, 1, 512}, 0},
        {"thick: 24 bits counted as 32", 24, 7, {8, 1, 1, 1, 1024}, 1},
        {"bank height 3", 32, 4, {8, 1, 3, 1, 256}, 0},
        {"aspect 0", 32, 4, {8, 1, 1, 0, 256}, 0},
    };
    // Calls the check directly, without a layout, so the library cannot fill in or adjust a field
    // first.
    for (const auto& c : cases) EXPECT_EQ(addrUmexValidTileInfo(*lib, c.bits, c.mode, c.info), c.valid) << c.what;
    delete lib;
}

}  // namespace
