// Triangle coverage in window coordinates (y grows downward): which pixel centres a triangle
// covers, who owns a centre on a shared edge, and the barycentric weights at the centres.
#include <gtest/gtest.h>

#include <string>

#include "sim/gpu/draw.h"

namespace {

using sim::gpu::Coverage;
using sim::gpu::CoverTriangle;
using sim::gpu::Scissor;

// The covered pixels of an 8 x 8 area as rows of '#' and '.'.
std::string Picture(const Coverage& c) {
    std::string rows(8 * 9, '.');
    for (int y = 0; y < 8; ++y) rows[y * 9 + 8] = '\n';
    for (size_t i = 0; i < c.x.size(); ++i) rows[c.y[i] * 9 + c.x[i]] = '#';
    return rows;
}

// The square (1.5, 1.5)-(5.5, 5.5) cut along its anti-diagonal x + y = 7. Centres are at
// (x + 0.5, y + 0.5), so the top edge y = 1.5 runs through row 1, the left edge x = 1.5 through
// column 1, and the diagonal through the centres with x + y = 6.
//  Upper-left half: its top and left edges are owned, the diagonal (a right edge) is not:
//    x >= 1, y >= 1, x + y <= 5.
//  Lower-right half: the diagonal is its left edge and owned, its right edge x = 5.5 and bottom
//    edge y = 5.5 are not: x <= 4, y <= 4, x + y >= 6.
// Together they cover the 4 x 4 block of columns and rows 1-4 once each.
TEST(GpuRaster, TrianglesCoverCentresByTheTopLeftRule) {
    const Scissor all{0, 0, 8, 8};
    const float ux[] = {1.5f, 5.5f, 1.5f}, uy[] = {1.5f, 1.5f, 5.5f};
    // The lower half wound the other way round.
    const float lx[] = {5.5f, 1.5f, 5.5f}, ly[] = {1.5f, 5.5f, 5.5f};
    Coverage upper, lower;
    CoverTriangle(all, ux, uy, &upper);
    CoverTriangle(all, lx, ly, &lower);
    EXPECT_EQ(Picture(upper),
              "........\n"
              ".####...\n"
              ".###....\n"
              ".##.....\n"
              ".#......\n"
              "........\n"
              "........\n"
              "........\n");
    EXPECT_EQ(Picture(lower),
              "........\n"
              "........\n"
              "....#...\n"
              "...##...\n"
              "..###...\n"
              "........\n"
              "........\n"
              "........\n");

    // Weights of the second and third vertex. Upper half: a = (1.5, 1.5), b - a = (4, 0),
    // c - a = (0, 4), so l1 = (cx - 1.5) / 4 and l2 = (cy - 1.5) / 4; at (2, 1): 0.25 and 0; at
    // (1, 3): 0 and 0.5. Lower half at (4, 4), centre (4.5, 4.5): a = (5.5, 1.5), b - a = (-4, 4),
    // c - a = (0, 4); 4.5 = 5.5 - 4 l1 gives l1 = 0.25, 4.5 = 1.5 + 4 l1 + 4 l2 gives l2 = 0.5.
    struct Want {
        const Coverage* c;
        uint32_t x, y;
        float l1, l2;
    };
    const Want wants[] = {{&upper, 2, 1, 0.25f, 0.0f}, {&upper, 1, 3, 0.0f, 0.5f}, {&upper, 2, 2, 0.25f, 0.25f},
                          {&lower, 4, 4, 0.25f, 0.5f}};
    for (const Want& w : wants) {
        size_t i = 0;
        while (i < w.c->x.size() && (w.c->x[i] != w.x || w.c->y[i] != w.y)) ++i;
        ASSERT_LT(i, w.c->x.size()) << w.x << ", " << w.y;
        EXPECT_FLOAT_EQ(w.c->l1[i], w.l1) << w.x << ", " << w.y;
        EXPECT_FLOAT_EQ(w.c->l2[i], w.l2) << w.x << ", " << w.y;
    }
}

TEST(GpuRaster, ScissoredAndDegenerateTrianglesCoverLess) {
    const float ux[] = {1.5f, 5.5f, 1.5f}, uy[] = {1.5f, 1.5f, 5.5f};
    Coverage cut;
    CoverTriangle(Scissor{0, 0, 3, 8}, ux, uy, &cut);  // columns 3 and beyond are cut away
    EXPECT_EQ(Picture(cut),
              "........\n"
              ".##.....\n"
              ".##.....\n"
              ".##.....\n"
              ".#......\n"
              "........\n"
              "........\n"
              "........\n");
    const float lineX[] = {1.0f, 3.0f, 5.0f}, lineY[] = {1.0f, 3.0f, 5.0f};  // three points on a line
    Coverage none;
    CoverTriangle(Scissor{0, 0, 8, 8}, lineX, lineY, &none);
    EXPECT_TRUE(none.x.empty());
}

}  // namespace
