// Hand-built pixel draws: the depth and stencil tests, interpolated depth and indexed draws.
// Vertices come from a vertex buffer, the registers are set by PM4 and the results are read
// at addresses worked by hand from the targets' layouts.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "hwl/ixar/draw_ixar.h"
#include "hwl/ixar/sync_emit.h"
#include "hwl/ixar3_fixture.h"
#include "sim/driver.h"
#include "tests/sim/draw_fixture.h"
#include "tests/sim/gpu_program.h"

namespace {

using gputest::Program;
using gputest::SetExport;

constexpr uint32_t MOV = 25, ALU = 8, VERTEX_FETCH = 2, EXPORT = 39, EXPORT_DONE = 40;
constexpr uint32_t kMasked = 7;
constexpr uint32_t kColourFill = 0xEEEEEEEEu;
constexpr uint32_t kPitch = 16, kHeight = 8;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// Control word 0x200 fields.
constexpr uint32_t kStencilOn = 1, kDepthOn = 2, kDepthWrites = 4, kBackFace = 1u << 7;
constexpr uint32_t DepthFunction(uint32_t f) { return f << 4; }
constexpr uint32_t StencilFunction(uint32_t f) { return f << 8; }
constexpr uint32_t BackStencilFunction(uint32_t f) { return f << 20; }
// Compare functions.
constexpr uint32_t kNever = 0, kLess = 1, kEqual = 2, kLessEqual = 3, kGreater = 4, kNotEqual = 5, kGreaterEqual = 6,
                   kAlways = 7;

// Vertex n fetches element n (its number) of vertex buffer 0, 32 bytes: the position, exported
// as such, then a parameter exported as parameter 0.
std::vector<uint32_t> VertexProgram() {
    Program p(ISA_FIELDS_GEN1B);
    p.FetchClause(VERTEX_FETCH, {p.VFetch(1, 0, 0, 0, 0), p.VFetch(2, 0, 0, 0, 16)});
    const uint32_t position = p.Export(EXPORT, 1);
    const uint32_t parameter = p.Export(EXPORT_DONE, 2);
    p.EndOfProgram();
    std::vector<uint32_t> image = p.Image();
    SetExport(image, position, 1, 60, {0, 1, 2, 3});
    SetExport(image, parameter, 2, 0, {0, 1, 2, 3});
    return image;
}

// Colour target 0 takes the pixel's input 0 (the parameter at its centre); with a depth it exports
// that depth too.
std::vector<uint32_t> PixelProgram(const float* depth = nullptr) {
    Program p(ISA_FIELDS_GEN1B);
    if (depth) {
        p.Clause(ALU);
        p.Op2(MOV, 1, 0, gputest::Lit(0), gputest::kZero, true);
        p.Literals(Bits(*depth), 0);
        p.EndClause();
    }
    const uint32_t colour = p.Export(depth ? EXPORT : EXPORT_DONE, 0);
    const uint32_t z = depth ? p.Export(EXPORT_DONE, 1) : 0;
    p.EndOfProgram();
    std::vector<uint32_t> image = p.Image();
    SetExport(image, colour, 0, 0, {0, 1, 2, 3});
    if (depth) SetExport(image, z, 0, 61, {0, kMasked, kMasked, kMasked});
    return image;
}

struct Vertex {
    float x, y, z, w;  // clip space; the viewport keeps x / w and y / w as window coordinates
    float colour;
    float alpha = 0.0f;  // the parameter's w, which colour export 0 carries as its alpha
};

// Bits of x and y interleaved, x first (x0 y0 x1 y1 x2 y2 from bit 0): an element's place in an
// 8 x 8 depth micro tile.
uint32_t Morton(uint32_t x, uint32_t y) {
    uint32_t m = 0;
    for (uint32_t b = 0; b < 3; ++b) m |= (x >> b & 1) << (2 * b) | (y >> b & 1) << (2 * b + 1);
    return m;
}

// The depth target: micro tiles (tile mode 2) in row order, two to a row of the 16-pixel pitch.
// Format 6: 256-byte tiles of 32-bit depth. Format 7: 512-byte tiles, 64 stencil bytes first (one
// per element) and then the 32-bit depth. Format 3: 256-byte tiles (a 32-bit container), 64
// stencil bytes first and then 24-bit depth, which these tests leave alone.
struct DepthFormat {
    uint32_t code, tileBytes, depthStart;
    bool depth32 = true;
};
constexpr DepthFormat kFormat6{6, 256, 0}, kFormat7{7, 512, 64}, kFormat3{3, 256, 64, false};
uint32_t DepthByte(const DepthFormat& f, uint32_t x, uint32_t y) {
    return ((x >> 3) + 2 * (y >> 3)) * f.tileBytes + f.depthStart + 4 * Morton(x & 7, y & 7);
}
uint32_t StencilByte(const DepthFormat& f, uint32_t x, uint32_t y) {
    return ((x >> 3) + 2 * (y >> 3)) * f.tileBytes + Morton(x & 7, y & 7);
}

class GpuDraw : public gputest::DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        colour = Allocation(4096);
        depth = Allocation(4096);
        std::memset(Memory(colour), 0xEE, 4096);
        const uint64_t c = Gpu(colour);
        // Viewport: x and y kept, z from [-1, 1] to [0, 1] (scale 0.5, offset 0.5).
        Context(0x10F, {Bits(1), 0, Bits(1), 0, Bits(0.5f), Bits(0.5f)});
        Context(0x90, {0, kPitch | kHeight << 16});
        // Colour target 0: linear (tile mode 0), one 32-bit component (format 14), 16 x 8: size
        // 16 / 8 - 1 = 1 and 16 x 8 / 64 - 1 = 1; every channel written.
        Context(0x10, {static_cast<uint32_t>(c >> 8)});
        Context(0x18, {1u << 10 | 1u});
        Context(0x28, {14u << 2});
        Context(0x8F, {0xF});
        // Input 0 takes the parameter of semantic 0, which parameter 0 has.
        Context(0x191, {1u << 8});
        Context(0x185, {0});
        Context(0x280, {16u << 16 | 16u});  // points 2 pixels wide
        Context(0x10C, {0, 0});
        Context(0x2A5, {0});
        Put({pm4Type3Header(PM4_SET_CTL_CONST, 2), 0, 0});  // base vertex
        Context(0x216, {static_cast<uint32_t>(Place(VertexProgram()) >> 8)});
        Pixels(PixelProgram());
    }
    void Pixels(const std::vector<uint32_t>& program) { Context(0x210, {static_cast<uint32_t>(Place(program) >> 8)}); }
    // Vertex buffer 0 (resource 160): 32 bytes a vertex, four 32-bit components (data format 35).
    void Vertices(const std::vector<Vertex>& vs) {
        OsAllocation* a = Allocation(4096);
        for (size_t i = 0; i < vs.size(); ++i) {
            const float e[8] = {vs[i].x, vs[i].y, vs[i].z, vs[i].w, vs[i].colour, 0, 0, vs[i].alpha};
            std::memcpy(Memory(a) + 32 * i, e, sizeof e);
        }
        const uint64_t g = Gpu(a);
        Put({pm4Type3Header(PM4_SET_RESOURCE, 8), 7 * 160, static_cast<uint32_t>(g), 4096,
             static_cast<uint32_t>(g >> 32) | 32u << 8 | 35u << 20, 0, 0, 0, 0xC0000000u});
    }
    // Binds the depth target of format `f`, 16 x 8 (or `pitch` wide), tile mode 2, every depth
    // word `stored` and every stencil byte 0; `control` into 0x200, the stencil words 0x10C, 0x10D.
    void DepthTarget(const DepthFormat& f, uint32_t control, float stored = 1.0f, uint32_t front = 0, uint32_t back = 0,
                     uint32_t pitch = kPitch) {
        std::memset(Memory(depth), 0, 4096);
        for (uint32_t y = 0; y < kHeight && f.depth32; ++y)
            for (uint32_t x = 0; x < pitch; ++x) SetDepth(f, x, y, stored);
        Context(0x0, {(pitch / 8 - 1) | (pitch * kHeight / 64 - 1) << 10});
        Context(0x3, {static_cast<uint32_t>(Gpu(depth) >> 8), f.code | 1u << 3 | 2u << 15});
        Context(0x200, {control});
        Context(0x10C, {front, back});
    }
    void SetDepth(const DepthFormat& f, uint32_t x, uint32_t y, float d) { std::memcpy(Memory(depth) + DepthByte(f, x, y), &d, 4); }
    float Depth(const DepthFormat& f, uint32_t x, uint32_t y) const {
        return std::bit_cast<float>(Word(depth, DepthByte(f, x, y)));
    }
    // Linear colour target: element (x, y) at 4 (16 y + x).
    uint32_t Colour(uint32_t x, uint32_t y) const { return Word(colour, 4 * (kPitch * y + x)); }
    // Primitive code `primitive` of the vertices in order, submitted; the errors it raised.
    std::vector<sim::CommandError> Draw(uint32_t primitive, uint32_t count) {
        Put({pm4Type3Header(PM4_SET_CONFIG_REG, 2), 0x256, primitive});
        Put({pm4Type3Header(PM4_DRAW_INDEX_AUTO, 2), count, 2});
        Submit();
        return sim::TakeCommandErrors();
    }
    // The colour target's rows as '#' where `value` was written, '.' where the fill stayed, '?'
    // elsewhere.
    std::string Picture(uint32_t value) const {
        std::string rows;
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kPitch; ++x) rows += Colour(x, y) == value ? '#' : Colour(x, y) == kColourFill ? '.' : '?';
            rows += '\n';
        }
        return rows;
    }

    OsAllocation* colour = nullptr;
    OsAllocation* depth = nullptr;
};

// The rectangle list (6, 1), (10, 1), (6, 3): pixels x 6-9 of rows 1 and 2.
const std::vector<Vertex> kRectangle = {{6, 1, 0, 1, 1.0f}, {10, 1, 0, 1, 1.0f}, {6, 3, 0, 1, 1.0f}};

// Every pixel exports depth 0.75 against a stored 0.5 at (6, 1) (the pixel is greater), 0.75 at
// (7, 1) (equal) and 1.0 elsewhere (the pixel is less). Function 1 less, 2 equal, 3 less or equal,
// 4 greater, 5 not equal, 6 greater or equal between 0 never and 7 always. A pixel that passes
// writes its colour and, with writes on, its depth; one that fails writes neither.
TEST_F(GpuDraw, DepthFunctionsDecideWhichPixelsAreWritten) {
    const float exported = 0.75f;
    Pixels(PixelProgram(&exported));
    Vertices(kRectangle);
    struct Row {
        uint32_t function;
        bool greater, equal, less;  // whether the pixels of each kind pass
    } rows[] = {
        {kNever, false, false, false},    {kLess, false, false, true},     {kEqual, false, true, false},
        {kLessEqual, false, true, true},  {kGreater, true, false, false},  {kNotEqual, true, false, true},
        {kGreaterEqual, true, true, false}, {kAlways, true, true, true},
    };
    for (const Row& r : rows) {
        for (const bool writes : {true, false}) {
            std::memset(Memory(colour), 0xEE, 4096);
            DepthTarget(kFormat6, kDepthOn | (writes ? kDepthWrites : 0) | DepthFunction(r.function));
            SetDepth(kFormat6, 6, 1, 0.5f);
            SetDepth(kFormat6, 7, 1, 0.75f);
            const std::vector<sim::CommandError> errors = Draw(0x11, 3);
            ASSERT_TRUE(errors.empty()) << errors[0].message;
            struct Pixel {
                uint32_t x, y;
                float stored;
                bool passes;
            } pixels[] = {{6, 1, 0.5f, r.greater}, {7, 1, 0.75f, r.equal}, {8, 1, 1.0f, r.less}, {9, 2, 1.0f, r.less}};
            for (const Pixel& p : pixels) {
                const std::string what = "function " + std::to_string(r.function) + (writes ? " writing" : "") + " at (" +
                                         std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
                EXPECT_EQ(Colour(p.x, p.y), p.passes ? Bits(1.0f) : kColourFill) << what;
                EXPECT_EQ(Depth(kFormat6, p.x, p.y), p.passes && writes ? exported : p.stored) << what;
            }
            EXPECT_EQ(Colour(5, 1), kColourFill);  // outside the rectangle
        }
    }
}

// Colour targets 0 and 2 bound, the pixel program exporting input 0 (1.0) to 0 and 7.0 to 2: the
// depth test (less, against 0.0 at (6, 1) and 1.0 elsewhere, the rectangle at 0.5) keeps both
// exports of (6, 1) out of both targets and lets the others' through.
TEST_F(GpuDraw, EveryTargetsExportsWaitForTheTests) {
    Program p(ISA_FIELDS_GEN1B);
    p.Clause(ALU);
    p.Op2(MOV, 1, 0, gputest::Lit(0), gputest::kZero, true);
    p.Literals(Bits(7.0f), 0);
    p.EndClause();
    const uint32_t first = p.Export(EXPORT, 0), second = p.Export(EXPORT_DONE, 1);
    p.EndOfProgram();
    std::vector<uint32_t> image = p.Image();
    SetExport(image, first, 0, 0, {0, 1, 2, 3});
    SetExport(image, second, 0, 2, {0, 1, 2, 3});
    Pixels(image);
    OsAllocation* other = Allocation(4096);
    std::memset(Memory(other), 0xEE, 4096);
    Context(0x12, {static_cast<uint32_t>(Gpu(other) >> 8)});
    Context(0x1A, {1u << 10 | 1u});
    Context(0x2A, {14u << 2});
    Context(0x8F, {0xFFF});
    Vertices(kRectangle);
    DepthTarget(kFormat6, kDepthOn | DepthFunction(kLess));
    SetDepth(kFormat6, 6, 1, 0.0f);
    const std::vector<sim::CommandError> errors = Draw(0x11, 3);
    ASSERT_TRUE(errors.empty()) << errors[0].message;
    for (const auto& [x, y] : {std::pair{6u, 1u}, {7u, 1u}, {9u, 2u}}) {
        const bool passes = x != 6;
        EXPECT_EQ(Colour(x, y), passes ? Bits(1.0f) : kColourFill) << x << ", " << y;
        EXPECT_EQ(Word(other, 4 * (kPitch * y + x)), passes ? Bits(7.0f) : kColourFill) << x << ", " << y;
    }
}

// Without a depth export the pixel takes its primitive's depth at its centre. Window depth of a
// vertex: 0.5 z / w + 0.5.
//  Rectangle (6, 1, z 0), (20, 2, z 1, w 2), (6, 3, z -0.5): window depths 0.5, 0.75, 0.25 and
//   corners (6, 1), (10, 1), (6, 3). At a centre the weights are l1 = (x + 0.5 - 6) / 4 and
//   l2 = (y + 0.5 - 1) / 2, depth 0.5 + 0.25 l1 - 0.25 l2: (6, 1) l1 0.125, l2 0.25: 0.46875;
//   (9, 1) l1 0.875: 0.65625; (7, 2) l1 0.375, l2 0.75: 0.40625.
//  Triangle (1.5, 1.5, z 0), (5.5, 1.5, z 0.5), (1.5, 5.5, z -0.5): the same depths, l1 =
//   (cx - 1.5) / 4, l2 = (cy - 1.5) / 4: (2, 1) 0.25, 0: 0.5625; (1, 3) 0, 0.5: 0.375; (2, 2)
//   0.25, 0.25: 0.5.
//  Point (4, 4, z 0.5) two pixels wide: (3, 3) to (4, 4) all at 0.75.
TEST_F(GpuDraw, APixelWithoutADepthExportTakesThePrimitivesDepth) {
    struct Want {
        uint32_t x, y;
        float depth;
    };
    struct Case {
        uint32_t primitive;
        std::vector<Vertex> vertices;
        std::vector<Want> want;
    } cases[] = {
        {0x11,
         {{6, 1, 0, 1, 1}, {20, 2, 1, 2, 1}, {6, 3, -0.5f, 1, 1}},
         {{6, 1, 0.46875f}, {9, 1, 0.65625f}, {7, 2, 0.40625f}}},
        {0x4,
         {{1.5f, 1.5f, 0, 1, 1}, {5.5f, 1.5f, 0.5f, 1, 1}, {1.5f, 5.5f, -0.5f, 1, 1}},
         {{2, 1, 0.5625f}, {1, 3, 0.375f}, {2, 2, 0.5f}}},
        {0x1, {{4, 4, 0.5f, 1, 1}}, {{3, 3, 0.75f}, {4, 3, 0.75f}, {3, 4, 0.75f}, {4, 4, 0.75f}}},
    };
    for (const Case& c : cases) {
        Vertices(c.vertices);
        DepthTarget(kFormat7, kDepthOn | kDepthWrites | DepthFunction(kAlways), 1.0f);
        const std::vector<sim::CommandError> errors = Draw(c.primitive, static_cast<uint32_t>(c.vertices.size()));
        ASSERT_TRUE(errors.empty()) << errors[0].message;
        for (const Want& w : c.want)
            EXPECT_EQ(Depth(kFormat7, w.x, w.y), w.depth) << "primitive " << c.primitive << " at (" << w.x << ", " << w.y << ")";
        EXPECT_EQ(Depth(kFormat7, 0, 0), 1.0f) << "primitive " << c.primitive << " outside";
        for (uint32_t b = 0; b < 64; ++b) EXPECT_EQ(Memory(depth)[b], 0) << "stencil byte " << b;
    }
}

// Helpers run for their quad's derivatives only: they are neither tested nor written. Triangle
// (1, 1), (5.2, 1), (1, 5.2) at z 0 (window depth 0.5): a centre (x + 0.5, y + 0.5) has weights
// l1 + l2 = (x + y - 1) / 4.2, so it covers x, y >= 1 with x + y <= 5. (3, 3), (5, 1), (4, 0) and
// (0, 1) are not covered but share a quad with a covered pixel; they keep the stored 1.0.
TEST_F(GpuDraw, HelperPixelsAreNeitherTestedNorWritten) {
    Vertices({{1, 1, 0, 1, 1}, {5.2f, 1, 0, 1, 1}, {1, 5.2f, 0, 1, 1}});
    DepthTarget(kFormat7, kDepthOn | kDepthWrites | DepthFunction(kAlways), 1.0f);
    const std::vector<sim::CommandError> errors = Draw(0x4, 3);
    ASSERT_TRUE(errors.empty()) << errors[0].message;
    for (const auto& [x, y] : {std::pair{2u, 2u}, {3u, 2u}, {2u, 3u}, {4u, 1u}, {1u, 1u}})
        EXPECT_EQ(Depth(kFormat7, x, y), 0.5f) << "covered (" << x << ", " << y << ")";
    for (const auto& [x, y] : {std::pair{3u, 3u}, {5u, 1u}, {4u, 0u}, {0u, 1u}}) {
        EXPECT_EQ(Depth(kFormat7, x, y), 1.0f) << "helper (" << x << ", " << y << ")";
        EXPECT_EQ(Colour(x, y), kColourFill) << "helper (" << x << ", " << y << ")";
    }
}

// The rectangle (6, 1), (10, 1), (6, 3) of colours 0, 4, 0: at a centre l1 = (x + 0.5 - 6) / 4,
// so input 0 is 4 l1 = x - 5.5 (0.5, 1.5, 2.5, 3.5 for x 6-9). The program kills where it is
// greater than 2.0 (x 8 and 9), then exports its colour, with or without depth 0.25. Depth always
// passes and writes over a stored 1.0: the killed pixels keep the fill and the stored depth.
TEST_F(GpuDraw, KilledPixelsWriteNeitherColourNorDepth) {
    constexpr uint32_t KILLGT = 45;
    Vertices({{6, 1, 0, 1, 0.0f}, {10, 1, 0, 1, 4.0f}, {6, 3, 0, 1, 0.0f}});
    for (const bool exportsDepth : {true, false}) {
        Program p(ISA_FIELDS_GEN1B);
        Program::Op2Opts noWrite;
        noWrite.write = false;
        p.Clause(ALU);
        p.Op2(KILLGT, 0, 0, gputest::R(0, 0), gputest::Lit(0), true, noWrite);
        p.Literals(Bits(2.0f), 0);
        p.Op2(MOV, 1, 0, gputest::Lit(0), gputest::kZero, true);
        p.Literals(Bits(0.25f), 0);
        p.EndClause();
        const uint32_t colourWord = p.Export(exportsDepth ? EXPORT : EXPORT_DONE, 0);
        const uint32_t depthWord = exportsDepth ? p.Export(EXPORT_DONE, 1) : 0;
        p.EndOfProgram();
        std::vector<uint32_t> image = p.Image();
        SetExport(image, colourWord, 0, 0, {0, 1, 2, 3});
        if (exportsDepth) SetExport(image, depthWord, 0, 61, {0, kMasked, kMasked, kMasked});
        Pixels(image);
        std::memset(Memory(colour), 0xEE, 4096);
        DepthTarget(kFormat6, kDepthOn | kDepthWrites | DepthFunction(kAlways), 1.0f);
        const std::vector<sim::CommandError> errors = Draw(0x11, 3);
        ASSERT_TRUE(errors.empty()) << errors[0].message;
        // Without a depth export the rectangle's depth is 0.5 everywhere (z 0).
        const float written = exportsDepth ? 0.25f : 0.5f;
        for (uint32_t y = 1; y <= 2; ++y) {
            for (uint32_t x = 6; x <= 9; ++x) {
                const bool killed = x >= 8;
                const std::string at = std::string(exportsDepth ? "depth exported" : "interpolated depth") + " at (" +
                                       std::to_string(x) + ", " + std::to_string(y) + ")";
                EXPECT_EQ(Colour(x, y), killed ? kColourFill : Bits(static_cast<float>(x) - 5.5f)) << at;
                EXPECT_EQ(Depth(kFormat6, x, y), killed ? 1.0f : written) << at;
            }
        }
    }
}

// Three triangles (0, 0), (4, 0), (0, 4) over the same pixels (x + y <= 2), at window depths 0.75,
// 0.25 and 0.5 (z 0.5, -0.5, 0), of colours 1, 2 and 3. Testing less against a stored 1.0: the
// first passes, the second passes against the first's 0.75, the third fails against 0.25: colour
// 2, depth 0.25. Testing greater against 0.0: only the first passes.
TEST_F(GpuDraw, EachPrimitiveIsTestedAgainstWhatTheOnesBeforeItWrote) {
    std::vector<Vertex> vs;
    for (const auto& [z, colour] : {std::pair{0.5f, 1.0f}, {-0.5f, 2.0f}, {0.0f, 3.0f}})
        for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, {4.0f, 0.0f}, {0.0f, 4.0f}}) vs.push_back({x, y, z, 1, colour});
    Vertices(vs);
    struct Case {
        uint32_t function;
        float stored, colour, depth;
    } cases[] = {{kLess, 1.0f, 2.0f, 0.25f}, {kGreater, 0.0f, 1.0f, 0.75f}};
    for (const Case& c : cases) {
        DepthTarget(kFormat6, kDepthOn | kDepthWrites | DepthFunction(c.function), c.stored);
        const std::vector<sim::CommandError> errors = Draw(0x4, 9);
        ASSERT_TRUE(errors.empty()) << errors[0].message;
        for (const auto& [x, y] : {std::pair{0u, 0u}, {1u, 1u}, {0u, 2u}}) {
            EXPECT_EQ(Colour(x, y), Bits(c.colour)) << c.function << " at (" << x << ", " << y << ")";
            EXPECT_EQ(Depth(kFormat6, x, y), c.depth) << c.function << " at (" << x << ", " << y << ")";
        }
        // On the diagonal, not covered, but helpers of quads that are: they write nothing.
        for (const auto& [x, y] : {std::pair{3u, 0u}, {1u, 2u}}) {
            EXPECT_EQ(Colour(x, y), kColourFill) << c.function << " at (" << x << ", " << y << ")";
            EXPECT_EQ(Depth(kFormat6, x, y), c.stored) << c.function << " at (" << x << ", " << y << ")";
        }
    }
}

// Stored stencil (formats 7 and 3): 5 at (6, 1), 0x15 at (7, 1), 6 at (8, 1), 0 elsewhere. The
// reference is compared with the stored value, both through the value mask (0x10C bits 8-15; the
// reference in 0-7). Depth always passes unless a row says otherwise (format 7 only: format 3's
// 24-bit depth is not read).
TEST_F(GpuDraw, TheStencilTestComparesTheMaskedReferenceWithTheStoredValue) {
    Vertices(kRectangle);
    constexpr uint32_t kDepthAlways = kDepthOn | DepthFunction(kAlways);
    struct Row {
        const char* what;
        uint32_t control, front, back;
        bool passes[4];  // (6, 1), (7, 1), (8, 1), (9, 1)
        bool readsDepth = false;
    } rows[] = {
        {"equal 5", kStencilOn | StencilFunction(kEqual) | kDepthAlways, 0xFF05, 0, {true, false, false, false}},
        // 0x15 AND 0xF is 5.
        {"equal 5 under mask 0xF", kStencilOn | StencilFunction(kEqual) | kDepthAlways, 0x0F05, 0, {true, true, false, false}},
        // Reference 5 less than the stored 0x15 and 6.
        {"less", kStencilOn | StencilFunction(kLess) | kDepthAlways, 0xFF05, 0, {false, true, true, false}},
        {"greater or equal", kStencilOn | StencilFunction(kGreaterEqual) | kDepthAlways, 0xFF05, 0, {true, false, false, true}},
        {"never", kStencilOn | StencilFunction(kNever) | kDepthAlways, 0xFF05, 0, {false, false, false, false}},
        // The stencil passes at (6, 1) and (7, 1), the depth (0.5 stored at (6, 1), 1.0 elsewhere,
        // against the rectangle's 0.5) only where it is less.
        {"equal 5 under mask 0xF, depth less", kStencilOn | StencilFunction(kEqual) | kDepthOn | DepthFunction(kLess),
         0x0F05, 0, {false, true, false, false}, true},
        // A back-face state equal to the front's.
        {"equal 5, back face the same", kStencilOn | StencilFunction(kEqual) | kBackFace | BackStencilFunction(kEqual) | kDepthAlways,
         0xFF05, 0xFF05, {true, false, false, false}},
        {"stencil off", StencilFunction(kNever) | kDepthAlways, 0, 0, {true, true, true, true}},
    };
    for (const DepthFormat& f : {kFormat7, kFormat3}) {
        for (const Row& r : rows) {
            if (r.readsDepth && !f.depth32) continue;
            const std::string what = std::string(r.what) + " on format " + std::to_string(f.code);
            std::memset(Memory(colour), 0xEE, 4096);
            DepthTarget(f, r.control, 1.0f, r.front, r.back);
            if (f.depth32) SetDepth(f, 6, 1, 0.5f);
            Memory(depth)[StencilByte(f, 6, 1)] = 5;
            Memory(depth)[StencilByte(f, 7, 1)] = 0x15;
            Memory(depth)[StencilByte(f, 8, 1)] = 6;
            const std::vector<sim::CommandError> errors = Draw(0x11, 3);
            ASSERT_TRUE(errors.empty()) << what << ": " << errors[0].message;
            for (uint32_t x = 6; x < 10; ++x)
                EXPECT_EQ(Colour(x, 1), r.passes[x - 6] ? Bits(1.0f) : kColourFill) << what << " at x " << x;
            EXPECT_EQ(Memory(depth)[StencilByte(f, 7, 1)], 0x15) << what;
        }
    }
}

// Refused before any pixel is written: what the simulated GPU cannot carry out. Stencil
// operations sit in control bits 11-13 (stencil fails), 14-16 (depth passes), 17-19 (depth fails)
// and the back face's 23-31; only code 0 (keep) has a meaning, so a non-zero one is refused only
// where a pixel can reach it.
TEST_F(GpuDraw, WhatTheTestsCannotCarryOutIsRefused) {
    constexpr uint32_t kStencilEqual = kStencilOn | StencilFunction(kEqual);
    const std::vector<Vertex> outOfRange = {{6, 1, 1.5f, 1, 1}, {10, 1, 0, 1, 1}, {6, 3, 0, 1, 1}};
    // Every vertex inside, but the rectangle's fourth corner at z 0.75 + 0.75 - 0 = 1.5.
    const std::vector<Vertex> cornerOut = {{6, 1, 0, 1, 1}, {10, 1, 0.75f, 1, 1}, {6, 3, 0.75f, 1, 1}};
    const std::vector<Vertex> behind = {{-6, -1, 0, -1, 1}, {-10, -1, 0, -1, 1}, {-6, -3, 0, -1, 1}};
    struct Case {
        const char* error;  // null: the draw runs
        DepthFormat format;
        uint32_t control;
        std::vector<Vertex> vertices = kRectangle;
        uint32_t pitch = kPitch;
    } cases[] = {
        {"depth format 6 has no stencil", kFormat6, kStencilEqual},
        {nullptr, kFormat6, kStencilOn | StencilFunction(kAlways)},  // a test that reads nothing needs none
        {"front stencil operation 1 on a failing stencil test", kFormat7, kStencilEqual | 1u << 11},
        {nullptr, kFormat7, kStencilOn | StencilFunction(kAlways) | 1u << 11},
        {"front stencil operation 2 on a passing depth test", kFormat7, kStencilOn | StencilFunction(kAlways) | 2u << 14},
        {nullptr, kFormat7, kStencilOn | StencilFunction(kNever) | 2u << 14 | 3u << 17},
        {"front stencil operation 3 on a failing depth test", kFormat7,
         kStencilOn | StencilFunction(kAlways) | kDepthOn | DepthFunction(kLess) | 3u << 17},
        {nullptr, kFormat7, kStencilOn | StencilFunction(kAlways) | 3u << 17},  // depth off: it cannot fail
        {"back faces a stencil test of their own", kFormat7, kStencilEqual | kBackFace | BackStencilFunction(kLess)},
        {"back stencil operation 4 on a failing stencil test", kFormat7,
         kStencilEqual | kBackFace | BackStencilFunction(kEqual) | 4u << 23},
        {"outside the depth range", kFormat6, kDepthOn | kDepthWrites | DepthFunction(kAlways), outOfRange},
        {"outside the depth range", kFormat6, kDepthOn | DepthFunction(kLess), cornerOut},
        {"outside the depth range", kFormat6, kDepthOn | DepthFunction(kLess), behind},
        {nullptr, kFormat6, kDepthOn | DepthFunction(kAlways), outOfRange},  // the depth decides nothing
        {"outside the depth target", kFormat6, kDepthOn | DepthFunction(kLess), kRectangle, 8},
    };
    for (const Case& c : cases) {
        std::memset(Memory(colour), 0xEE, 4096);
        Vertices(c.vertices);
        DepthTarget(c.format, c.control, 1.0f, 0xFF00, 0xFF00, c.pitch);
        const std::vector<uint8_t> before(Memory(depth), Memory(depth) + 4096);
        const std::vector<sim::CommandError> errors = Draw(0x11, 3);
        const std::string what = c.error ? c.error : "control " + std::to_string(c.control);
        if (!c.error) {
            EXPECT_TRUE(errors.empty()) << what << ": " << errors[0].message;
            continue;
        }
        ASSERT_EQ(errors.size(), 1u) << what;
        EXPECT_NE(errors[0].message.find(c.error), std::string::npos) << errors[0].message;
        EXPECT_EQ(Colour(6, 1), kColourFill) << what;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), Memory(depth))) << what;
    }
}

// The rest of the pixel state that would change what is written, refused where it could: more
// vertices than the simulated GPU keeps, more instances, culling one face (the front winding is
// not known; culling both draws no triangle), depth offset on an interpolated depth that is
// written, blending of a bound target.
TEST_F(GpuDraw, PixelStateTheSimulatedGpuDoesNotCarryOutIsRefused) {
    Vertices({{0, 0, 0, 1, 1}, {4, 0, 0, 1, 1}, {0, 4, 0, 1, 1}});
    struct Case {
        const char* error;  // null: the draw runs
        uint32_t reg, value, control;
        uint32_t instances = 1;
        uint32_t vertices = 3;
    } cases[] = {
        {"a pixel draw of 2 instances", 0x205, 0, kDepthOn | DepthFunction(kAlways), 2},
        {"a draw of 65538 vertices", 0x205, 0, kDepthOn | DepthFunction(kAlways), 1, 65538},
        {"triangles with culling on", 0x205, 2, kDepthOn | DepthFunction(kAlways)},
        {nullptr, 0x205, 3, kDepthOn | DepthFunction(kAlways)},  // both faces culled: nothing drawn
        {"depth offset is on", 0x205, 1u << 11, kDepthOn | kDepthWrites | DepthFunction(kAlways)},
        {"depth offset is on", 0x205, 1u << 12, kDepthOn | DepthFunction(kLess)},
        {nullptr, 0x205, 3u << 11, kDepthOn | DepthFunction(kAlways)},  // the depth decides nothing
        {"colour target 0 has blending on", 0x202, 1u << 8, kDepthOn | DepthFunction(kAlways)},
        {nullptr, 0x202, 1u << 9, kDepthOn | DepthFunction(kAlways)},  // target 1 is not bound
    };
    for (const Case& c : cases) {
        std::memset(Memory(colour), 0xEE, 4096);
        DepthTarget(kFormat6, c.control);
        Context(c.reg, {c.value});
        Put({pm4Type3Header(PM4_NUM_INSTANCES, 1), c.instances});
        const std::vector<sim::CommandError> errors = Draw(0x4, c.vertices);
        const std::string what = c.error ? c.error : "register " + std::to_string(c.reg) + " = " + std::to_string(c.value);
        Context(c.reg, {0});
        Put({pm4Type3Header(PM4_NUM_INSTANCES, 1), 1});
        if (!c.error) {
            EXPECT_TRUE(errors.empty()) << what << ": " << errors[0].message;
            EXPECT_EQ(Colour(0, 0), c.reg == 0x205 && c.value == 3 ? kColourFill : Bits(1.0f)) << what;
            continue;
        }
        ASSERT_EQ(errors.size(), 1u) << what;
        EXPECT_NE(errors[0].message.find(c.error), std::string::npos) << errors[0].message;
        EXPECT_EQ(Colour(0, 0), kColourFill) << what;
        EXPECT_EQ(Depth(kFormat6, 0, 0), 1.0f) << what;
    }
}

// The alpha test compares colour export 0's alpha with the float reference of 0x10E through the
// depth test's compare functions; a pixel that fails writes neither colour nor depth. The alpha
// rises across the 16 x 8 rectangle from 0 at x = 0 to 1 at x = 16: pixel x has (x + 0.5) / 16.
TEST_F(GpuDraw, AlphaTestDropsThePixelsThatFail) {
    Vertices({{0, 0, 0, 1, 1.0f, 0.0f}, {16, 0, 0, 1, 1.0f, 1.0f}, {0, 8, 0, 1, 1.0f, 0.0f}});
    const std::string right = "........########\n", left = "########........\n";
    const std::string all = "################\n", none = "................\n";
    struct Case {
        uint32_t control;  // 0x104
        float reference;
        std::string row;
    } cases[] = {
        {8 | kGreater, 0.5f, right},        // 8.5 / 16 > 0.5 > 7.5 / 16
        {8 | kLess, 0.5f, left},
        {8 | kGreaterEqual, 0.53125f, right},  // exactly pixel 8's alpha
        {8 | kEqual, 0.53125f, "........#.......\n"},
        {8 | kNever, 0.5f, none},
        {8 | kAlways, 0.5f, all},
        {kGreater, 0.5f, all},              // enable bit clear: no test
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("0x104 = " + std::to_string(c.control) + ", reference " + std::to_string(c.reference));
        std::memset(Memory(colour), 0xEE, 4096);
        DepthTarget(kFormat6, kDepthOn | kDepthWrites | DepthFunction(kAlways));
        Context(0x104, {c.control});
        Context(0x10E, {Bits(c.reference)});
        const std::vector<sim::CommandError> errors = Draw(0x11, 3);
        Context(0x104, {0});
        ASSERT_TRUE(errors.empty()) << errors[0].message;
        std::string rows;
        for (uint32_t y = 0; y < kHeight; ++y) rows += c.row;
        EXPECT_EQ(Picture(Bits(1.0f)), rows);
        for (uint32_t x = 0; x < kPitch; ++x)
            EXPECT_EQ(Depth(kFormat6, x, 3), c.row[x] == '#' ? 0.5f : 1.0f) << "depth at x " << x;
    }
}

// Colour format 1 holds one 8-bit unsigned normalised component a pixel: the exported x is clamped
// to [0, 1], scaled by 255 and rounded to nearest (NaN as 0); y, z and w have no place. The target
// is 16 x 8 bytes, linear; the bytes past it keep their fill.
TEST_F(GpuDraw, AnEightBitColourTargetTakesTheExportNormalised) {
    struct Case {
        float colour;
        uint8_t stored;
    } cases[] = {
        {0.0f, 0},    {1.0f, 255},  {0.5f, 128},  // 127.5 rounds up
        {0.2f, 51},   {0.998f, 254},              // 254.49
        {0.003f, 1},  {0.001f, 0},                // 0.765 and 0.255
        {-0.5f, 0},   {2.0f, 255},  {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    Context(0x28, {1u << 2});
    for (const Case& c : cases) {
        SCOPED_TRACE("exported " + std::to_string(c.colour));
        std::memset(Memory(colour), 0xEE, 4096);
        Vertices({{0, 0, 0, 1, c.colour, 1.0f}, {16, 0, 0, 1, c.colour, 1.0f}, {0, 8, 0, 1, c.colour, 1.0f}});
        const std::vector<sim::CommandError> errors = Draw(0x11, 3);
        ASSERT_TRUE(errors.empty()) << errors[0].message;
        const uint8_t* bytes = Memory(colour);
        uint32_t wrong = 0;
        for (uint32_t i = 0; i < 256; ++i) {
            const uint8_t want = i < kPitch * kHeight ? c.stored : 0xEE;
            if (bytes[i] != want && wrong++ < 4) ADD_FAILURE() << "byte " << i << ": " << int{bytes[i]} << ", expected " << int{want};
        }
    }
    Context(0x28, {14u << 2});
}

// A 16-bit depth bound while the depth decides nothing draws; a test that reads it or writes to
// it is refused, as its conversion from a float is not known.
TEST_F(GpuDraw, NarrowDepthIsRefusedOnlyWhereTheDepthDecides) {
    constexpr DepthFormat kFormat1{1, 128, 0};
    Vertices(kRectangle);
    DepthTarget(kFormat1, kDepthOn | DepthFunction(kAlways));
    std::vector<sim::CommandError> errors = Draw(0x11, 3);
    EXPECT_TRUE(errors.empty()) << errors[0].message;
    EXPECT_EQ(Colour(6, 1), Bits(1.0f));
    for (const uint32_t control : {kDepthOn | DepthFunction(kLess), kDepthOn | kDepthWrites | DepthFunction(kAlways)}) {
        DepthTarget(kFormat1, control);
        errors = Draw(0x11, 3);
        ASSERT_EQ(errors.size(), 1u) << control;
        EXPECT_NE(errors[0].message.find("depth format 1, 16-bit"), std::string::npos) << errors[0].message;
    }
}

// Vertex buffer elements 2-5 are the corners (0, 0), (4, 0), (0, 4), (4, 4) of a square; 0 and 1
// lie far outside. Indices 2, 3, 4 and 4, 3, 5 draw its two halves: every pixel of rows and
// columns 0-3 once. Numbered by their place the six vertices would draw other triangles. The base
// vertex (control constant 0) is added to each index, and to each place of a non-indexed draw:
// places 0-2 with base 2 are the upper-left half alone, whose diagonal is a right edge (the
// centres with x + y = 3 on it are not covered); places 3-5 without a base are the lower-right
// half, whose diagonal is a left edge.
TEST_F(GpuDraw, IndexedDrawsNumberTheirVerticesByTheirIndices) {
    Vertices({{100, 100, 0, 1, 1}, {100, 100, 0, 1, 1}, {0, 0, 0, 1, 1}, {4, 0, 0, 1, 1}, {0, 4, 0, 1, 1}, {4, 4, 0, 1, 1}});
    const std::string square = "####............\n####............\n####............\n####............\n";
    const std::string half = "###.............\n##..............\n#...............\n................\n";
    const std::string lowerHalf = "...#............\n..##............\n.###............\n####............\n";
    const std::string empty = "................\n";
    OsAllocation* indices = Allocation(4096);
    const uint64_t at = Gpu(indices);
    const uint32_t lo = static_cast<uint32_t>(at), hi = static_cast<uint32_t>(at >> 32);
    // 16-bit indices two to a word, the first in the low half.
    auto put16 = [&](std::initializer_list<uint16_t> v) { std::memcpy(Memory(indices), std::data(v), 2 * v.size()); };
    auto put32 = [&](std::initializer_list<uint32_t> v) { std::memcpy(Memory(indices), std::data(v), 4 * v.size()); };
    struct Case {
        const char* what;
        std::function<void()> fill;
        uint32_t indexType, baseVertex;
        std::vector<uint32_t> draw;
        std::string picture;
    } cases[] = {
        {"16-bit from an address", [&] { put16({2, 3, 4, 4, 3, 5}); }, 0, 0,
         {pm4Type3Header(PM4_DRAW_INDEX, 4), lo, hi, 6, 0}, square},
        {"32-bit from an address", [&] { put32({2, 3, 4, 4, 3, 5}); }, 1, 0,
         {pm4Type3Header(PM4_DRAW_INDEX, 4), lo, hi, 6, 0}, square},
        // Three indices into the base: 6 bytes for 16-bit indices, 12 for 32-bit ones.
        {"16-bit from the index base", [&] { put16({0, 0, 0, 2, 3, 4, 4, 3, 5}); }, 0, 0,
         {pm4Type3Header(PM4_INDEX_BASE, 2), lo, hi, pm4Type3Header(PM4_DRAW_INDEX_FROM_BASE, 3), 3, 6, 0}, square},
        {"32-bit from the index base", [&] { put32({0, 0, 0, 2, 3, 4, 4, 3, 5}); }, 1, 0,
         {pm4Type3Header(PM4_INDEX_BASE, 2), lo, hi, pm4Type3Header(PM4_DRAW_INDEX_FROM_BASE, 3), 3, 6, 0}, square},
        {"32-bit in the packet", [] {}, 1, 0, {pm4Type3Header(PM4_DRAW_INDEX_IMMD, 8), 6, 1, 2, 3, 4, 4, 3, 5}, square},
        {"16-bit in the packet", [] {}, 0, 0,
         {pm4Type3Header(PM4_DRAW_INDEX_IMMD, 5), 6, 1, 2 | 3u << 16, 4 | 4u << 16, 3 | 5u << 16}, square},
        {"16-bit with base vertex 2", [&] { put16({0, 1, 2, 2, 1, 3}); }, 0, 2,
         {pm4Type3Header(PM4_DRAW_INDEX, 4), lo, hi, 6, 0}, square},
        {"non-indexed with base vertex 2", [] {}, 0, 2, {pm4Type3Header(PM4_DRAW_INDEX_AUTO, 2), 3, 2}, half},
        // Numbered by place, the first triangle is degenerate and the second is elements 3, 4, 5.
        {"non-indexed", [] {}, 0, 0, {pm4Type3Header(PM4_DRAW_INDEX_AUTO, 2), 6, 2}, lowerHalf},
    };
    for (const Case& c : cases) {
        std::memset(Memory(colour), 0xEE, 4096);
        c.fill();
        Put({pm4Type3Header(PM4_SET_CTL_CONST, 2), 0, c.baseVertex});
        Put({pm4Type3Header(PM4_INDEX_TYPE, 1), c.indexType, pm4Type3Header(PM4_SET_CONFIG_REG, 2), 0x256, 0x4});
        for (uint32_t w : c.draw) Put({w});
        Submit();
        const std::vector<sim::CommandError> errors = sim::TakeCommandErrors();
        ASSERT_TRUE(errors.empty()) << c.what << ": " << errors[0].message;
        EXPECT_EQ(Picture(Bits(1.0f)), c.picture + empty + empty + empty + empty) << c.what;
    }
}

// The hardware layer's indexed draws (the index-base and the per-draw address forms, 16- and
// 32-bit indices) of the same square, as two draws of three indices: the second starts three
// indices in. Then the indexed draw the hardware layer issues by itself.
TEST_F(GpuDraw, TheHardwareLayersIndexedDrawsDrawWhatTheirIndicesName) {
    Vertices({{100, 100, 0, 1, 1}, {100, 100, 0, 1, 1}, {0, 0, 0, 1, 1}, {4, 0, 0, 1, 1}, {0, 4, 0, 1, 1}, {4, 4, 0, 1, 1}});
    ASSERT_NE(Submit(), 0u);
    ASSERT_TRUE(sim::TakeCommandErrors().empty());
    ixarProcessReset();
    HwlChipIdentity identity{};
    setConfigValue(&identity, 0x2254, 0x0000F000);
    setConfigValue(&identity, 0x2255, 0xFFFC0000);
    ASSERT_EQ(hwlIxar3Check(CHIP_IXAR_3A, &identity), 1u);
    HwlContext* context = hwlIxar3CreateContext(CHIP_IXAR_3A, &identity, 1, 0);
    ASSERT_NE(context, nullptr);
    OsAllocation* indices = Allocation(4096);
    const HwlMemRef ref{Handle(indices), 0, Gpu(indices), 0, 0, 0};
    using Form = uint32_t (*)(HwlContext*, const HwlMemRef*, uint64_t, uint32_t, uint32_t, uint32_t, const uint32_t*,
                              const uint32_t*, uint32_t, uint32_t);
    const std::pair<const char*, Form> forms[] = {{"index base", hwlIxarDrawIndexedBase},
                                                  {"per-draw address", hwlIxarDrawIndexedAddress}};
    for (const auto& [what, form] : forms) {
        for (const uint32_t size : {1u, 2u}) {  // 16-bit, 32-bit
            std::memset(Memory(colour), 0xEE, 4096);
            const uint32_t values[] = {2, 3, 4, 4, 3, 5};
            for (uint32_t i = 0; i < 6; ++i) std::memcpy(Memory(indices) + 2 * size * i, &values[i], 2 * size);
            const uint32_t counts[] = {3, 3}, offsets[] = {0, 3 * 2 * size};
            hwlIxarBindWide(&buf, storage, storageSize, relocs, room);
            hwlIxar3AttachCmdBuf(context, &buf, nullptr, nullptr, nullptr);
            // Primitive type 4, a triangle list.
            EXPECT_EQ(form(context, &ref, 0, 4, size, 2, counts, offsets, 0, 1), 2u) << what;
            hwlDetachCmdBuf(context);
            ASSERT_NE(Submit(), 0u);
            const std::vector<sim::CommandError> errors = sim::TakeCommandErrors();
            ASSERT_TRUE(errors.empty()) << what << " " << size << ": " << errors[0].message;
            EXPECT_EQ(Picture(Bits(1.0f)), "####............\n####............\n####............\n####............\n"
                                           "................\n................\n................\n................\n")
                << what << " " << size;
        }
    }
    // The synchronisation's dummy triangle: three 32-bit indices 0 in the packet, one degenerate
    // triangle that draws nothing.
    std::memset(Memory(colour), 0xEE, 4096);
    hwlIxarBindWide(&buf, storage, storageSize, relocs, room);
    hwlIxar3AttachCmdBuf(context, &buf, nullptr, nullptr, nullptr);
    hwlIxar12EmitDummyTriangle(context);
    hwlDetachCmdBuf(context);
    ASSERT_NE(Submit(), 0u);
    const std::vector<sim::CommandError> errors = sim::TakeCommandErrors();
    EXPECT_TRUE(errors.empty()) << "dummy triangle: " << errors[0].message;
    EXPECT_EQ(Picture(Bits(1.0f)).find_first_not_of(".\n"), std::string::npos) << "dummy triangle";
    hwlIxar3DestroyContext(context);
    ixarProcessReset();
}

}  // namespace
