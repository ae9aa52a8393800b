// A hand-built pixel draw on the simulated GPU whose pixel program exports depth: registers, and
// vertex and pixel machine code placed in GPU memory, submitted as a command stream. Expected
// words are read at addresses worked by hand from the depth surface's tiled layout.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "sim/driver.h"
#include "tests/sim/draw_fixture.h"
#include "tests/sim/gpu_program.h"

namespace {

using gputest::Program;
using gputest::SetExport;
using gputest::R;
using gputest::Src;

constexpr uint32_t MOV = 25, AND_INT = 48, INT_TO_FLT = 108, LSHR_INT = 113;
constexpr uint32_t ALU = 8, EXPORT = 39, EXPORT_DONE = 40;
constexpr Src kOne{249}, kIntOne{250};
constexpr uint32_t kMasked = 7;
constexpr uint32_t kFill = 0xEEEEEEEEu;
constexpr uint32_t kDepth = 0x3F400000u;  // 0.75f

// Control words 0x200: bit 1 depth on, bit 2 writes on, bits 4-6 the depth function (7 always).
constexpr uint32_t kDepthWrites = 0x2 | 0x4 | 7u << 4;

// Every pixel exports R1 = (0.75, 5, 6, 0) at index 61 through `sel`.
std::vector<uint32_t> DepthProgram(const uint32_t (&sel)[4]) {
    Program p(ISA_FIELDS_GEN1B);
    p.Clause(ALU);
    p.Op2(MOV, 1, 0, gputest::Lit(0), gputest::kZero, true);
    p.Literals(kDepth, 0);
    p.Op2(MOV, 1, 1, gputest::Lit(0), gputest::kZero, true);
    p.Literals(5, 0);
    p.Op2(MOV, 1, 2, gputest::Lit(0), gputest::kZero, true);
    p.Literals(6, 0);
    p.Op2(MOV, 1, 3, gputest::kZero, gputest::kZero, true);
    p.EndClause();
    const uint32_t e = p.Export(EXPORT_DONE, 1);
    p.EndOfProgram();
    std::vector<uint32_t> image = p.Image();
    SetExport(image, e, 0, 61, sel);
    return image;
}

// A pixel program that exports nothing.
std::vector<uint32_t> SilentProgram() {
    Program p(ISA_FIELDS_GEN1B);
    p.EndOfProgram();
    return p.Image();
}

struct DepthTarget {
    uint32_t format;    // info bits 0-2; 0 for none
    uint32_t tileMode;  // info bits 15-18
    uint32_t control;   // 0x200
};

class GpuDepthExport : public gputest::DrawTest {
protected:
    // Draws the rectangle list with corners (6, 1), (10, 1), (6, 3) on a 16 x 8 depth target
    // filled with kFill: pixels x 6-9 of rows 1 and 2. Returns the errors the submission raised.
    std::vector<sim::CommandError> Draw(const DepthTarget& t, const std::vector<uint32_t>& pixelProgram) {
        depth = Allocation(4096);
        std::memset(Memory(depth), 0xEE, 4096);
        const uint64_t depthGpu = Gpu(depth);
        const uint64_t vs = Place(gputest::CornerVertexProgram(false)), ps = Place(pixelProgram);
        Context(0x216, {static_cast<uint32_t>(vs >> 8)});
        Context(0x210, {static_cast<uint32_t>(ps >> 8)});
        const float viewport[4] = {4.0f, 6.0f, 2.0f, 1.0f};  // x scale, x offset, y scale, y offset
        Context(0x10F, {std::bit_cast<uint32_t>(viewport[0]), std::bit_cast<uint32_t>(viewport[1]),
                        std::bit_cast<uint32_t>(viewport[2]), std::bit_cast<uint32_t>(viewport[3])});
        Context(0x90, {0, 16 | 8u << 16});
        // Size: pitch 16 gives 16 / 8 - 1 = 1, 16 x 8 / 64 - 1 = 1.
        Context(0x0, {1u << 10 | 1u});
        Context(0x3, {static_cast<uint32_t>(depthGpu >> 8), t.format | 1u << 3 | t.tileMode << 15});
        Context(0x200, {t.control});
        Put({pm4Type3Header(PM4_SET_CONFIG_REG, 2), 0x256, 0x11});
        Put({pm4Type3Header(PM4_DRAW_INDEX_AUTO, 2), 3, 2});
        Submit();
        return sim::TakeCommandErrors();
    }
    OsAllocation* depth = nullptr;
};

// Depth micro tiles (tile mode 2) of a pitch-16 surface: tile (x >> 3) + 2 (y >> 3), each element
// at 4 x morton(x AND 7, y AND 7) (bits x0 y0 x1 y1 x2 y2 from bit 0) after the tile's preBytes.
// morton: (6,1) 0b010110 = 22, (7,1) 23, (0,1) 2, (1,1) 3, (6,2) 0b011100 = 28, (7,2) 29, (0,2) 8,
// (1,2) 9; not covered: (5,1) 19, (2,1) in tile 1 6, (6,0) 20, (6,3) 30.
// Format 6 (32-bit depth, no stencil): 256-byte tiles, no preBytes. Format 7 (32-bit depth in a
// 64-bit container): 512-byte tiles, 8 x 8 stencil bytes first, so preBytes 64.
TEST_F(GpuDepthExport, DepthReachesTheTiledDepthPlane) {
    struct Case {
        uint32_t format, tileBytes, preBytes;
    };
    for (const Case& c : {Case{6, 256, 0}, Case{7, 512, 64}}) {
        const std::vector<sim::CommandError> errors = Draw({c.format, 2, kDepthWrites}, DepthProgram({0, kMasked, kMasked, kMasked}));
        ASSERT_TRUE(errors.empty()) << errors[0].message;
        auto at = [&](uint32_t tile, uint32_t morton) { return tile * c.tileBytes + c.preBytes + 4 * morton; };
        for (const auto& [tile, morton] : {std::pair{0u, 22u}, {0u, 23u}, {1u, 2u}, {1u, 3u}, {0u, 28u}, {0u, 29u},
                                           {1u, 8u}, {1u, 9u}})
            EXPECT_EQ(Word(depth, at(tile, morton)), kDepth) << "format " << c.format << " tile " << tile << " morton " << morton;
        for (const auto& [tile, morton] : {std::pair{0u, 19u}, {1u, 6u}, {0u, 20u}, {0u, 30u}})
            EXPECT_EQ(Word(depth, at(tile, morton)), kFill) << "format " << c.format << " tile " << tile << " morton " << morton;
        if (c.preBytes) {
            for (uint32_t b = 0; b < c.preBytes; b += 4) EXPECT_EQ(Word(depth, b), kFill) << "stencil byte " << b;
        }
    }
}

// What leaves the depth target alone and what fails the draw: 16- and 24-bit depth have no
// conversion from the exported float, but bind harmlessly while the depth decides nothing;
// stencil (y) and sample-mask (z) exports are not carried out; depth off or writes off write
// nothing; a tile mode with no depth layout refuses the draw.
TEST_F(GpuDepthExport, WhatIsWrittenRefusedOrLeftAlone) {
    const uint32_t depthOnly[4] = {0, kMasked, kMasked, kMasked};
    struct Case {
        DepthTarget target;
        std::vector<uint32_t> program;
        const char* error;  // nullptr: the draw succeeds and writes nothing
    } cases[] = {
        {{1, 2, kDepthWrites}, DepthProgram(depthOnly), "depth format 1, 16-bit"},
        {{5, 2, kDepthWrites}, DepthProgram(depthOnly), "depth format 5, 24-bit"},
        {{1, 2, 0x2 | 7u << 4}, SilentProgram(), nullptr},
        {{6, 2, kDepthWrites}, DepthProgram({0, 1, kMasked, kMasked}), "writes channels 0x3"},
        {{6, 2, kDepthWrites}, DepthProgram({0, kMasked, 2, kMasked}), "writes channels 0x5"},
        {{0, 2, kDepthWrites}, DepthProgram(depthOnly), "no depth target is bound"},
        {{6, 2, 0x2 | 7u << 4}, DepthProgram(depthOnly), nullptr},  // writes off
        {{6, 2, 0x4 | 7u << 4}, DepthProgram(depthOnly), nullptr},  // depth off
        {{6, 0, kDepthWrites}, DepthProgram(depthOnly), "tile mode 0 does not lay out as a depth surface"},
    };
    for (const Case& c : cases) {
        const std::vector<sim::CommandError> errors = Draw(c.target, c.program);
        const std::string what = "format " + std::to_string(c.target.format) + " control " + std::to_string(c.target.control);
        if (c.error) {
            ASSERT_EQ(errors.size(), 1u) << what;
            EXPECT_NE(errors[0].message.find(c.error), std::string::npos) << errors[0].message;
        } else {
            EXPECT_TRUE(errors.empty()) << what << ": " << errors[0].message;
        }
        for (uint32_t b = 0; b < 1024; b += 4) {
            if (Word(depth, b) != kFill) {
                ADD_FAILURE() << what << ": byte " << b << " of the depth surface was written";
                break;
            }
        }
    }
}

}  // namespace
