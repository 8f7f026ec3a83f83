/*
 * Checks how FeatureDataBuilder packs features, parts and rings into one FeatureData, and what the
 * run boxes and the spatial index give back for them. The small tests work out counts and bounds
 * by hand, with broken input among them: coordinates that are not finite, rings too short, no
 * features. The two large ones fill their data from a seeded random generator and compare each
 * result with a plain recomputation over the same data.
 */
#include "orvada/model/Extents.h"
#include "orvada/model/FeatureData.h"
#include "orvada/model/FeatureIndex.h"

#include <gtest/gtest.h>
#include <limits>
#include <random>

using namespace orvada;

namespace {

std::vector<double> square(double x, double y, double size)
{
    return { x, y, x + size, y, x + size, y + size, x, y + size, x, y };
}

} // namespace

TEST(FeatureData, PolygonWithHoleAndMultiPart)
{
    FeatureDataBuilder b;
    b.beginFeature();
    b.beginPart(PartKind::Polygon);
    b.addRing(square(0, 0, 10));
    b.addRing(square(2, 2, 2));
    b.beginPart(PartKind::Polygon);
    b.addRing(square(20, 0, 1));
    b.endFeature();
    b.beginFeature();
    b.beginPart(PartKind::Line);
    const double line[] = { 0, 0, 5, 5, 6, 0 };
    b.addRing(line);
    b.addRing(line); // a second line string makes a second part
    const auto data = b.finish();

    ASSERT_EQ(data->featureCount(), 2u);
    // Starts are offsets, so a count is the difference of two neighbouring ones. The start one
    // past the last feature is valid too, which gives the last feature its count below.
    EXPECT_EQ(data->featurePartStart(1) - data->featurePartStart(0), 2u);
    EXPECT_EQ(data->partRingStart(1) - data->partRingStart(0), 2u); // exterior and hole
    EXPECT_EQ(data->featurePartStart(2) - data->featurePartStart(1), 2u);
    EXPECT_EQ(data->partKind(data->featurePartStart(1)), PartKind::Line);
    // The parts span x from 0 to 10 and from 20 to 21, together 0 to 21. The lines of the second
    // feature, 0 to 6 by 0 to 5, lie within that, so the whole layer has the same bounds.
    EXPECT_EQ(data->featureBounds(0), ExtentRect(0, 0, 21, 10));
    EXPECT_EQ(data->bounds(), ExtentRect(0, 0, 21, 10));
    EXPECT_EQ(data->vertexCount(), 5u * 3 + 3 * 2);
}

TEST(FeatureData, NonFiniteCoordinatesAreDroppedAndCounted)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    FeatureDataBuilder b;
    b.beginFeature();
    b.beginPart(PartKind::Line);
    // The second and the fourth pair have one bad number each, and the whole vertex goes with it:
    // (0, 0) and (2, 2) remain.
    const double line[] = { 0, 0, nan, 1, 2, 2, 3, inf };
    b.addRing(line);
    const auto data = b.finish();
    EXPECT_EQ(b.droppedCoordinates(), 2u);
    ASSERT_EQ(data->featureCount(), 1u);
    EXPECT_EQ(data->vertexCount(), 2u);
    for (double c : data->coordinates())
        EXPECT_TRUE(std::isfinite(c));
}

TEST(FeatureData, DegenerateRingsLeaveNoEmptyFeatures)
{
    FeatureDataBuilder b;
    b.beginFeature();
    b.beginPart(PartKind::Polygon);
    const double two[] = { 0, 0, 1, 1 };
    b.addRing(two);
    // There is no endFeature() before this: beginning the next feature ends the open one, and
    // finish() ends the last. Two vertices make no polygon, so the first feature has no ring left
    // and is dropped, and the point becomes feature 0.
    b.beginFeature();
    b.beginPart(PartKind::Points);
    const double point[] = { 4, 5 };
    b.addRing(point);
    const auto data = b.finish();
    ASSERT_EQ(data->featureCount(), 1u);
    EXPECT_EQ(data->partKind(0), PartKind::Points);
    EXPECT_EQ(data->featureBounds(0), ExtentRect(4, 5, 4, 5));
}

TEST(FeatureData, EmptyLayer)
{
    FeatureDataBuilder b;
    const auto data = b.finish();
    EXPECT_EQ(data->featureCount(), 0u);
    EXPECT_TRUE(data->index().query({ -1e9, -1e9, 1e9, 1e9 }).empty());
}

TEST(FeatureData, RunBoxesAreTheFloatBoxesOfTheirRuns)
{
    // A giant's runs, held narrow where they can be: each must read back as the float box of
    // its vertices and the one it leads on to, narrow or wide, wherever it lies.
    struct Case
    {
        const char *name;
        double x0, y0, width, height; // where the lakes lie
    };
    const Case cases[] = {
        { "a continent", -170.3, -55.1, 340.7, 130.9 }, // lakes across the equator, Greenwich
        { "on one meridian", 12.5, -10, 0, 20 },
        { "small, near zero", -1e-30, -1e-30, 2e-30, 2e-30 },
        { "beyond a float's range", -1e300, 1e300, 1e300, 1e300 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> u(0, 1);
        FeatureDataBuilder b;
        b.beginFeature();
        b.beginPart(PartKind::Polygon);
        // An outline of three runs, then lakes of one run each.
        std::vector<double> exterior;
        // The first half runs along the bottom edge, the second up the right one: v = 1250 gives t
        // = 0.25, the middle of the bottom, and v = 3750 gives t = 0.75, halfway up the right.
        for (int v = 0; v < 5000; ++v) {
            const double t = v / 5000.0;
            exterior.push_back(c.x0 + c.width * (t < 0.5 ? 2 * t : 1));
            exterior.push_back(c.y0 + c.height * (t < 0.5 ? 0 : 2 * t - 1));
        }
        b.addRing(exterior);
        for (int lake = 0; lake < 300; ++lake) {
            std::vector<double> ring;
            const double s = lake % 10 == 0 ? 0.3 : 0.001 + 0.01 * u(random);
            const double x = u(random), y = u(random);
            for (int v = 0; v < 7; ++v) {
                ring.push_back(c.x0 + c.width * std::min(1.0, x + s * u(random)));
                ring.push_back(c.y0 + c.height * std::min(1.0, y + s * u(random)));
            }
            b.addRing(ring);
        }
        b.endFeature();
        const auto d = b.finish();
        const RunBoxes runs = d->pieces(0);
        // Each lake has one run but the outline three, hence two more runs than rings.
        ASSERT_EQ(runs.size(), d->ringCount() + 2);
        const std::span<const double> xy = d->coordinates();
        std::size_t run = 0;
        for (std::size_t r = 0; r < d->ringCount(); ++r) {
            const std::uint32_t first = d->ringStart(r), end = d->ringStart(r + 1);
            for (std::uint32_t a = first; a < end; a += FeatureData::PieceVertices, ++run) {
                const std::uint32_t last = std::min(end, a + FeatureData::PieceVertices);
                double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
                // The bound includes last, the first vertex of the next run, because the segment
                // joining two runs belongs to the box of the earlier one. At the ring's end that
                // vertex is the ring's first: with 7 vertices, v = first + 7 equals end and reads
                // first again.
                for (std::uint32_t v = a; v <= last; ++v) {
                    const std::uint32_t at = v < end ? v : first; // leads on to
                    x0 = std::min(x0, xy[2 * at]), x1 = std::max(x1, xy[2 * at]);
                    y0 = std::min(y0, xy[2 * at + 1]), y1 = std::max(y1, xy[2 * at + 1]);
                }
                EXPECT_EQ(runs[run], FeatureBox::around(x0, y0, x1, y1)) << "ring " << r;
            }
        }
        // Read from a part of them, as a view does.
        EXPECT_EQ(runs.subspan(2, 5)[4], runs[6]);
    }
}

TEST(FeatureIndex, QueryMatchesBruteForce)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> place(-180, 180), size(0, 5);
    std::vector<ExtentRect> boxes;
    for (int i = 0; i < 5000; ++i) {
        const double x = place(random), y = place(random) / 2;
        boxes.push_back({ x, y, x + size(random), y + size(random) });
    }
    boxes.push_back({ 10, 10, 10, 10 }); // a point box
    const FeatureIndex index(boxes);
    // A usual window, one around every box, one without area on the point box, and one clear of
    // them all: the boxes reach at most 185 by 95.
    const ExtentRect queries[] = { { 0, 0, 20, 20 }, { -200, -100, 200, 100 }, { 10, 10, 10, 10 },
        { 500, 500, 600, 600 } };
    for (const ExtentRect &q : queries) {
        std::vector<std::uint32_t> expected;
        // Hits are gathered by ascending index and the vectors compared whole, so query() must
        // return them in that order and without repeats.
        for (std::uint32_t i = 0; i < boxes.size(); ++i) {
            if (intersects(boxes[i], q))
                expected.push_back(i);
        }
        EXPECT_EQ(index.query(q), expected);
    }
}
