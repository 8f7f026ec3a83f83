#include "orvada/render/Decimation.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace orvada;

namespace {

// The identity from a 10 x 10 extent onto 10 x 10 pixels, y flipped.
const Mapping Pixels = Mapping::of({ 0, 0, 10, 10 }, QRectF(0, 0, 10, 10), 1);

std::vector<QPointF> decimated(
    std::vector<double> xy, double tolerance, bool closed, QRectF *box = nullptr)
{
    std::vector<QPointF> out { QPointF(-1, -1) }; // appends after what is there
    QRectF b;
    const std::uint32_t kept = decimate(xy, Pixels, tolerance, closed, out, b);
    EXPECT_EQ(kept, out.size() - 1);
    if (box)
        *box = b;
    return { out.begin() + 1, out.end() };
}

} // namespace

TEST(Decimation, MappingPutsTheExtentOntoTheTargetWithYDown)
{
    const Mapping m = Mapping::of({ 100, 200, 140, 220 }, QRectF(10, 5, 80, 40), 0.5);
    EXPECT_EQ(m.map(100, 220), QPointF(10, 5));
    EXPECT_EQ(m.map(140, 200), QPointF(90, 45));
    EXPECT_EQ(m.map(120, 210), QPointF(50, 25));
    const ExtentRect back = m.unmap(QRectF(10, 5, 80, 40));
    EXPECT_DOUBLE_EQ(back.xMin(), 100);
    EXPECT_DOUBLE_EQ(back.yMin(), 200);
    EXPECT_DOUBLE_EQ(back.xMax(), 140);
    EXPECT_DOUBLE_EQ(back.yMax(), 220);
}

TEST(Decimation, MappingKeepsItsPrecisionFarFromTheOrigin)
{
    // A millimetre over a thousand pixels, two thousand kilometres out, and a billionth of a
    // degree near the antimeridian: vertices land within a thousandth of a pixel.
    const struct
    {
        const char *name;
        double x, y, width;
    } cases[] = { { "projected metres", 2'345'678.9, 5'432'109.8, 1e-3 },
        { "geographic degrees", -179.987654321, -45.123456789, 1e-8 } };
    for (const auto &c : cases) {
        const Mapping m = Mapping::of(
            ExtentRect::fromCenter(c.x, c.y, c.width, c.width), QRectF(0, 0, 1000, 1000), 1);
        const QPointF centre = m.map(c.x, c.y);
        EXPECT_NEAR(centre.x(), 500, 1e-3) << c.name;
        EXPECT_NEAR(centre.y(), 500, 1e-3) << c.name;
        const QPointF quarter = m.map(c.x + c.width / 4, c.y - c.width / 4);
        EXPECT_NEAR(quarter.x(), 750, 1e-3) << c.name;
        EXPECT_NEAR(quarter.y(), 750, 1e-3) << c.name;
    }
}

TEST(Decimation, MergesVerticesWithinTheToleranceOfTheLastKept)
{
    // Steps of 0.3 pixels: every second one is kept at a tolerance of half a pixel.
    const auto out = decimated({ 0, 5, 0.3, 5, 0.6, 5, 0.9, 5, 1.2, 5, 1.5, 5 }, 0.5, false);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], QPointF(0, 5));
    EXPECT_EQ(out[1], QPointF(0.6, 5));
    // A line ends where it ends: its last vertex, within the tolerance of the last kept one,
    // takes that one's place.
    EXPECT_EQ(out[2], QPointF(1.5, 5));
}

TEST(Decimation, ClosedRingDropsWhatReturnsToItsStart)
{
    // A square whose last two vertices are the first again and a point next to it.
    QRectF box;
    const auto out = decimated({ 1, 1, 5, 1, 5, 5, 1, 5, 1, 1.2, 1, 1 }, 0.5, true, &box);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[3], QPointF(1, 5)); // map y 5 is pixel row 5 in a 10-high extent
    EXPECT_EQ(box, QRectF(QPointF(1, 5), QPointF(5, 9)));
}

TEST(Decimation, BoxHoldsEveryVertexKeptOrNot)
{
    QRectF box;
    const auto out = decimated({ 2, 2, 2.2, 2.4, 2.1, 1.8, 2.3, 2.1 }, 0.5, true, &box);
    EXPECT_EQ(out.size(), 1u); // the ring shrinks to a point: the caller decides what it is
    EXPECT_DOUBLE_EQ(box.left(), 2);
    EXPECT_DOUBLE_EQ(box.right(), 2.3);
    EXPECT_DOUBLE_EQ(box.top(), 10 - 2.4);
    EXPECT_DOUBLE_EQ(box.bottom(), 10 - 1.8);
}

TEST(Decimation, ZeroToleranceKeepsEveryDistinctVertex)
{
    const auto out = decimated({ 0, 0, 0.01, 0, 0.02, 0.01, 0.02, 0.01, 0, 0 }, 0, true);
    EXPECT_EQ(out.size(), 3u); // the repeated vertex and the closing one go
}

TEST(Decimation, ALongEdgeKeepsItsExactStart)
{
    // The edge's start lies within the tolerance of the last point kept, but the edge is
    // long: it starts where it starts, so that a neighbour sharing it draws the same line.
    const auto out = decimated({ 0, 0, 1, 9, 1.2, 9, 1.3, 9.1, 1.4, 9, 9, 1, 0, 0 }, 0.5, true);
    EXPECT_NE(std::find(out.begin(), out.end(), QPointF(1.4, 1)), out.end());
    EXPECT_EQ(std::find(out.begin(), out.end(), QPointF(1.3, 0.9)), out.end());
    // A short one does not.
    const auto near = decimated({ 0, 0, 1, 9, 1.2, 9, 1.4, 9, 3, 8, 0, 0 }, 0.5, true);
    EXPECT_EQ(std::find(near.begin(), near.end(), QPointF(1.4, 1)), near.end());
}

TEST(Decimation, SignedAreaIsPositiveClockwiseOnScreen)
{
    const std::vector<QPointF> clockwise { { 0, 0 }, { 2, 0 }, { 2, 3 }, { 0, 3 } };
    EXPECT_DOUBLE_EQ(signedArea(clockwise), 6);
    const std::vector<QPointF> anticlockwise(clockwise.rbegin(), clockwise.rend());
    EXPECT_DOUBLE_EQ(signedArea(anticlockwise), -6);
    EXPECT_EQ(signedArea({}), 0);
}
