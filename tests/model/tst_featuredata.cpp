/*
 * Checks how the builder turns rings into features, parts and bounds, and how the spatial index
 * finds features by box. The builder tests feed flat x, y arrays through begin and add calls, then
 * read the finished, packed data back. The index test compares each query with a plain scan over
 * the same boxes.
 */
#include "orvada/model/Extents.h"
#include "orvada/model/FeatureData.h"
#include "orvada/model/FeatureIndex.h"

#include <gtest/gtest.h>
#include <limits>
#include <random>

using namespace orvada;

namespace {

// A closed ring as flat x, y pairs: five vertices, the last equal to the first.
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
    // A further ring in the same polygon part is a hole, whereas a new beginPart makes a separate
    // polygon.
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
    // Start offsets are cumulative, so the difference between neighbours is a count. Reading the
    // offset at index 2 of two features relies on one closing entry after the last.
    EXPECT_EQ(data->featurePartStart(1) - data->featurePartStart(0), 2u);
    EXPECT_EQ(data->partRingStart(1) - data->partRingStart(0), 2u); // exterior and hole
    EXPECT_EQ(data->featurePartStart(2) - data->featurePartStart(1), 2u);
    EXPECT_EQ(data->partKind(data->featurePartStart(1)), PartKind::Line);
    // The small square at x = 20 has size 1 and pushes the right edge to 21, while the large one
    // sets the height of 10.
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
    const double line[] = { 0, 0, nan, 1, 2, 2, 3, inf };
    b.addRing(line);
    const auto data = b.finish();
    // Counted in pairs, not numbers: (nan, 1) and (3, inf) go as wholes, leaving (0, 0) and (2,
    // 2).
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
    // The first feature is still open here without an endFeature. Its only ring had two vertices,
    // too few for a polygon, so it vanishes and the point becomes feature 0.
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

TEST(FeatureIndex, QueryMatchesBruteForce)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> place(-180, 180), size(0, 5);
    std::vector<ExtentRect> boxes;
    for (int i = 0; i < 5000; ++i) {
        // Halving y keeps it within -90 to 90. With sizes up to 5, the boxes stay inside the
        // second query, which must return them all, and far from the last, which must return none.
        const double x = place(random), y = place(random) / 2;
        boxes.push_back({ x, y, x + size(random), y + size(random) });
    }
    boxes.push_back({ 10, 10, 10, 10 }); // a point box
    const FeatureIndex index(boxes);
    const ExtentRect queries[] = { { 0, 0, 20, 20 }, { -200, -100, 200, 100 }, { 10, 10, 10, 10 },
        { 500, 500, 600, 600 } };
    for (const ExtentRect &q : queries) {
        std::vector<std::uint32_t> expected;
        for (std::uint32_t i = 0; i < boxes.size(); ++i) {
            if (intersects(boxes[i], q))
                expected.push_back(i);
        }
        // Vectors compare position by position, so the index has to return ascending feature
        // numbers without duplicates, not just the right set.
        EXPECT_EQ(index.query(q), expected);
    }
}
