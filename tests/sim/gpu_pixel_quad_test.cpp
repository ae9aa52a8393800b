// A hand-built pixel draw whose pixel program takes gradients of its interpolated input: the draw
// packs the covered pixels into 2 x 2 quads, and the places of a quad the rectangle does not cover
// run as helpers with the primitive's own input there and write nothing. Expected values are worked
// by hand from the rectangle's interpolation.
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
constexpr uint32_t ALU = 8, TEX = 1, EXPORT = 39, EXPORT_DONE = 40;
constexpr uint32_t kGradientsH = 7, kGradientsV = 8, kMasked = 7;
constexpr Src kOne{249}, kIntOne{250};
constexpr uint32_t kFill = 0xEEEEEEEEu;
constexpr uint32_t kSemantic = 5;

// Each pixel exports (horizontal gradient of input x, vertical gradient of input y, input x,
// input y); the input arrives in register 0.
std::vector<uint32_t> GradientProgram() {
    Program p(ISA_FIELDS_GEN1B);
    std::array<uint32_t, 4> h = p.TexSample(kGradientsH, 1, 0, 0, 0, true), v = p.TexSample(kGradientsV, 1, 0, 0, 0, true);
    const IsaFieldTable& t = ISA_FIELDS_GEN1B;
    t.SetTexDstSelY(h.data(), kMasked);
    t.SetTexDstSelZ(h.data(), kMasked);
    t.SetTexDstSelW(h.data(), kMasked);
    t.SetTexDstSelX(v.data(), kMasked);
    t.SetTexDstSelZ(v.data(), kMasked);
    t.SetTexDstSelW(v.data(), kMasked);
    p.FetchClause(TEX, {h, v});
    p.Clause(ALU);
    p.Op2(MOV, 1, 2, R(0, 0), gputest::kZero, true);
    p.Op2(MOV, 1, 3, R(0, 1), gputest::kZero, true);
    p.EndClause();
    const uint32_t e = p.Export(EXPORT_DONE, 1);
    p.EndOfProgram();
    std::vector<uint32_t> image = p.Image();
    SetExport(image, e, 0, 0);
    return image;
}

class GpuPixelQuad : public gputest::DrawTest {
protected:
    OsAllocation* target = nullptr;
};

// The rectangle list with corners (5, 1), (9, 1), (5, 3) covers x 5-8 of rows 1 and 2 of a linear
// 16 x 8 target of four floats; the triangle of the same three vertices covers the centres with
// l1 + l2 below 1 (below: (5, 1), (6, 1), (7, 1) and (5, 2)). The input at a centre (cx, cy) is
// the first vertex's parameter plus l1 = (cx - 5) / 4 times the second's less it plus
// l2 = (cy - 1) / 2 times the third's less it: (l1, l2), for both (the triangle's barycentric weights
// are the same here). Pixel (x, y) reads ((x - 4.5) / 4, (y - 0.5) / 2); along a quad's row the
// input moves by 1 / 4 in x, along a column by 1 / 2 in y. Each quad's uncovered places run as
// helpers (at (4, 0) the input is (-0.125, -0.25), outside both primitives): without them, or with
// other inputs there, the covered pixels beside them would read other gradients.
TEST_F(GpuPixelQuad, GradientsOfAnInputReadTheHelpersOfEachQuad) {
    const struct {
        uint32_t primitive;
        bool (*covers)(uint32_t x, uint32_t y);
    } cases[] = {
        {0x11, [](uint32_t x, uint32_t y) { return x >= 5 && x <= 8 && y >= 1 && y <= 2; }},
        {0x4, [](uint32_t x, uint32_t y) { return (y == 1 && x >= 5 && x <= 7) || (y == 2 && x == 5); }},
    };
    for (const auto& c : cases) {
        target = Allocation(4096);
        std::memset(Memory(target), 0xEE, 4096);
        const uint64_t targetGpu = Gpu(target);
        const uint64_t vs = Place(gputest::CornerVertexProgram(true)), ps = Place(GradientProgram());
        Context(0x216, {static_cast<uint32_t>(vs >> 8)});
        Context(0x210, {static_cast<uint32_t>(ps >> 8)});
        const float viewport[4] = {4.0f, 5.0f, 2.0f, 1.0f};  // x scale, x offset, y scale, y offset
        Context(0x10F, {std::bit_cast<uint32_t>(viewport[0]), std::bit_cast<uint32_t>(viewport[1]),
                        std::bit_cast<uint32_t>(viewport[2]), std::bit_cast<uint32_t>(viewport[3])});
        Context(0x90, {0, 16 | 8u << 16});
        Context(0x185, {kSemantic});           // parameter 0's semantic
        Context(0x191, {1u << 8 | kSemantic});  // input 0 reads it
        // Colour target 0: pitch 16 (16 / 8 - 1 = 1, 16 x 8 / 64 - 1 = 1), format 35 (four 32-bit
        // floats), linear general (tile mode 0), every channel written.
        Context(0x10, {static_cast<uint32_t>(targetGpu >> 8)});
        Context(0x18, {1u << 10 | 1u});
        Context(0x28, {35u << 2});
        Context(0x8F, {0xF});
        Put({pm4Type3Header(PM4_SET_CONFIG_REG, 2), 0x256, c.primitive});
        Put({pm4Type3Header(PM4_DRAW_INDEX_AUTO, 2), 3, 2});
        Submit();
        const std::vector<sim::CommandError> errors = sim::TakeCommandErrors();
        ASSERT_TRUE(errors.empty()) << errors[0].message;
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 3; x < 11; ++x) {
                const uint32_t at = (y * 16 + x) * 16;
                const uint32_t want[4] = {std::bit_cast<uint32_t>(0.25f), std::bit_cast<uint32_t>(0.5f),
                                          std::bit_cast<uint32_t>((static_cast<float>(x) - 4.5f) / 4),
                                          std::bit_cast<uint32_t>((static_cast<float>(y) - 0.5f) / 2)};
                for (uint32_t ch = 0; ch < 4; ++ch)
                    EXPECT_EQ(Word(target, at + 4 * ch), c.covers(x, y) ? want[ch] : kFill)
                        << "primitive " << c.primitive << " (" << x << ", " << y << ")." << "xyzw"[ch];
            }
        }
    }
}

}  // namespace
