/*
 * Checks the clipping of polygons and lines against one fixed 10 by 10 rectangle. Polygons are
 * judged by signed area and by whether their points lie within the rectangle, lines by the exact
 * runs that remain. A separate test places a vertex extremely far away to check that crossings
 * keep their precision.
 */
#include "orvada/render/Clipping.h"

#include "orvada/render/Decimation.h"

#include <gtest/gtest.h>

using namespace orvada;

namespace {

const QRectF Clip(0, 0, 10, 10);

std::vector<QPointF> clipped(const std::vector<QPointF> &ring)
{
    std::vector<QPointF> out, scratch;
    clipPolygon(ring, Clip, out, scratch);
    return out;
}

// The runs of a clipped line.
std::vector<std::vector<QPointF>> runs(const std::vector<QPointF> &line)
{
    // All runs share one point list, and each entry in ends is the offset just past a run, so a
    // run starts where the one before it ended.
    std::vector<QPointF> points;
    std::vector<std::uint32_t> ends;
    clipLine(line, Clip, points, ends);
    std::vector<std::vector<QPointF>> result;
    std::uint32_t start = 0;
    for (const std::uint32_t end : ends) {
        result.emplace_back(points.begin() + start, points.begin() + end);
        start = end;
    }
    // No points may be left over after the last run. This is an EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    EXPECT_EQ(start, points.size());
    return result;
}

// The small tolerance allows for rounding where a crossing is computed.
bool onOrInside(const QPointF &p)
{
    return p.x() >= Clip.left() - 1e-9 && p.x() <= Clip.right() + 1e-9 && p.y() >= Clip.top() - 1e-9
        && p.y() <= Clip.bottom() + 1e-9;
}

} // namespace

TEST(Clipping, PolygonCases)
{
    const struct
    {
        const char *name;
        std::vector<QPointF> ring;
        // The sign follows the direction of turning, so clipping must preserve it. Across the
        // right side, x from 5 to 10 and y from 2 to 8 leave 5 * 6 = 30. The triangle's long edge,
        // x + y = -5, passes outside the corner at (0, 0), so the full 5 by 5 square remains and
        // the corner has to be added as a vertex.
        double area; // of the clipped ring, signed
    } cases[] = {
        { "inside", { { 2, 2 }, { 8, 2 }, { 8, 8 }, { 2, 8 } }, 36 },
        { "outside", { { 12, 2 }, { 18, 2 }, { 18, 8 }, { 12, 8 } }, 0 },
        { "across the right side", { { 5, 2 }, { 15, 2 }, { 15, 8 }, { 5, 8 } }, 30 },
        { "around the rectangle", { { -5, -5 }, { 15, -5 }, { 15, 15 }, { -5, 15 } }, 100 },
        { "around, turning the other way", { { -5, -5 }, { -5, 15 }, { 15, 15 }, { 15, -5 } },
            -100 },
        { "a triangle over a corner", { { -10, 5 }, { 5, -10 }, { 5, 5 } }, 25 },
    };
    for (const auto &c : cases) {
        const auto out = clipped(c.ring);
        EXPECT_NEAR(signedArea(out), c.area, 1e-9) << c.name;
        for (const QPointF &p : out)
            EXPECT_TRUE(onOrInside(p)) << c.name << " " << p.x() << "," << p.y();
        // Zero area alone would also fit a ring collapsed onto a side, so the result must have no
        // points at all.
        if (c.area == 0) {
            EXPECT_TRUE(out.empty()) << c.name;
        }
    }
}

TEST(Clipping, PolygonCrossingsStayExactFromFarAway)
{
    // Deep zoom puts vertices a trillion pixels out; where an edge enters the rectangle is
    // still found to well under a pixel.
    const double far = 1e12;
    // The first edge rises a quarter pixel a pixel and meets the right side at 5.5.
    const auto out = clipped({ { 5, 4.25 }, { 10 + far, 5.5 + far / 4 }, { 5, 9 } });
    ASSERT_FALSE(out.empty());
    int onRight = 0;
    for (const QPointF &p : out) {
        EXPECT_TRUE(onOrInside(p));
        // The returning edge leaves through y = 10 near x = 9, so the corner (10, 10) is also in
        // the ring. The test on y skips it and keeps only the crossing at 5.5. Comparing x with 10
        // exactly requires the clipper to put crossings precisely on the side.
        if (p.x() == 10 && p.y() < 9) {
            ++onRight;
            EXPECT_NEAR(p.y(), 5.5, 1e-6);
        }
    }
    EXPECT_EQ(onRight, 1);
}

TEST(Clipping, LineCases)
{
    using Runs = std::vector<std::vector<QPointF>>;
    // A line that leaves and returns is not joined along the side: it ends at (10, 2) and a new
    // run begins at (10, 8). A line lying on a side counts as inside and is kept whole.
    const struct
    {
        const char *name;
        std::vector<QPointF> line;
        Runs expected;
    } cases[] = {
        { "inside", { { 1, 1 }, { 5, 5 }, { 9, 1 } }, Runs { { { 1, 1 }, { 5, 5 }, { 9, 1 } } } },
        { "outside", { { 11, 1 }, { 15, 5 } }, Runs {} },
        { "in and out", { { 5, 5 }, { 15, 5 } }, Runs { { { 5, 5 }, { 10, 5 } } } },
        { "out, in and out", { { -5, 5 }, { 15, 5 } }, Runs { { { 0, 5 }, { 10, 5 } } } },
        { "out and back in: two runs", { { 5, 2 }, { 15, 2 }, { 15, 8 }, { 5, 8 } },
            Runs { { { 5, 2 }, { 10, 2 } }, { { 10, 8 }, { 5, 8 } } } },
        { "along a side", { { 0, 2 }, { 0, 8 } }, Runs { { { 0, 2 }, { 0, 8 } } } },
    };
    for (const auto &c : cases) {
        const Runs got = runs(c.line);
        // The sizes must match before the loops index both lists, hence ASSERT rather than EXPECT.
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (std::size_t r = 0; r < got.size(); ++r) {
            ASSERT_EQ(got[r].size(), c.expected[r].size()) << c.name;
            for (std::size_t i = 0; i < got[r].size(); ++i) {
                EXPECT_NEAR(got[r][i].x(), c.expected[r][i].x(), 1e-9) << c.name;
                EXPECT_NEAR(got[r][i].y(), c.expected[r][i].y(), 1e-9) << c.name;
            }
        }
    }
}
