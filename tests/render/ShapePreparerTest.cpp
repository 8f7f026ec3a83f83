// A part's rings become shapes one after another, each hole a shape of its own after the
// part's exterior, with holes too small to keep as dots in their order, split or not, in a view
// of all of the part and of half of it; and a part of many holes prepared in runs cut between
// its rings, as a render spreads a giant over its threads, gives the same shapes as one run.

#include "orvada/render/ShapePreparer.h"

#include "orvada/model/FeatureData.h"
#include "orvada/render/RenderSnapshot.h"
#include "orvada/render/TileGrid.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace orvada;

namespace {

constexpr int HoleVertices = 200;
constexpr double Half = 500; // the half view shows x up to here

std::vector<double> circle(double cx, double cy, double r, int n, bool clockwise)
{
    std::vector<double> xy;
    for (int i = 0; i <= n; ++i) {
        const double a = 2 * M_PI * (clockwise ? n - i : i) / n;
        xy.push_back(cx + r * std::cos(a));
        xy.push_back(cy + r * std::sin(a));
    }
    return xy;
}

// Holes on a grid inside a disc of radius 480 about (500, 500), none within a few pixels of
// the half view's edge; every seventh smaller than the tolerance, and turning either way.
std::vector<std::vector<double>> holes(int count)
{
    std::vector<std::vector<double>> out;
    for (int i = 0; int(out.size()) < count; ++i) {
        const double x = 190 + 20 * (i % 31) + (i % 31 >= 15 ? 10 : 0), y = 200 + 12 * (i / 31);
        const double r = out.size() % 7 == 3 ? 0.1 : 4;
        out.push_back(circle(x, y, r, HoleVertices, out.size() % 2 == 0));
    }
    return out;
}

struct Expected
{
    std::vector<QPointF> points;
    std::vector<ShapeRing> rings;
    std::vector<QRectF> dots;
};

// One ring after another, as a part is prepared on one thread: those whose box meets what is
// shown (all of them when the feature is not split).
Expected oneByOne(const std::vector<std::vector<double>> &rings, const Mapping &m,
    const QRectF &shown, bool split)
{
    Expected e;
    for (std::size_t r = 0; r < rings.size(); ++r) {
        const auto first = static_cast<std::uint32_t>(e.points.size());
        QRectF box;
        std::vector<double> ring = rings[r];
        ring.resize(ring.size() - 2); // the builder drops the closing vertex
        const std::uint32_t kept
            = decimate(ring, m, ShapePreparer::MergeTolerance, true, e.points, box);
        if (r > 0 && split && !box.intersects(shown) && !shown.contains(box.topLeft())) {
            e.points.resize(first);
            continue;
        }
        if (r > 0 && kept < 3) {
            e.points.resize(first);
            e.dots.push_back(box);
            continue;
        }
        const std::span<QPointF> pts(e.points.data() + first, kept);
        if ((signedArea(pts) > 0) != (r == 0))
            std::reverse(pts.begin(), pts.end());
        e.rings.push_back({ first, kept });
    }
    return e;
}

// The shapes of several runs, one after another, as one set.
Shapes joined(const std::vector<Chunk> &chunks)
{
    Shapes all;
    for (const Chunk &c : chunks) {
        const auto points = static_cast<std::uint32_t>(all.points.size());
        const auto rings = static_cast<std::uint32_t>(all.rings.size());
        const auto segments = static_cast<std::uint32_t>(all.segments.size());
        all.points.insert(all.points.end(), c.points.begin(), c.points.end());
        for (ShapeRing ring : c.rings) {
            ring.first += points;
            if (ring.segments != ShapeRing::NoSegments)
                ring.segments += segments;
            all.rings.push_back(ring);
        }
        for (Shape shape : c.shapes) {
            shape.ringBegin += rings;
            shape.ringEnd += rings;
            all.shapes.push_back(shape);
        }
        all.segments.insert(all.segments.end(), c.segments.begin(), c.segments.end());
        all.dots.insert(all.dots.end(), c.dots.begin(), c.dots.end());
    }
    return all;
}

void expectShapes(const Shapes &out, const Expected &e)
{
    ASSERT_EQ(out.rings.size(), e.rings.size());
    ASSERT_EQ(out.points.size(), e.points.size());
    const auto differ = std::mismatch(out.points.begin(), out.points.end(), e.points.begin());
    ASSERT_TRUE(differ.first == out.points.end()) << "point " << differ.first - out.points.begin();
    // The exterior, then each hole, a shape a ring.
    ASSERT_EQ(out.shapes.size(), e.rings.size());
    std::uint32_t segments = 0;
    for (std::size_t r = 0; r < e.rings.size(); ++r) {
        const ShapeRing &ring = out.rings[r];
        EXPECT_EQ(ring.first, e.rings[r].first) << r;
        EXPECT_EQ(ring.count, e.rings[r].count) << r;
        EXPECT_EQ(out.shapes[r].kind, ShapeKind::Polygon) << r;
        EXPECT_EQ(out.shapes[r].ringBegin, r);
        EXPECT_EQ(out.shapes[r].ringEnd, r + 1);
        // A ring's segments, when it has them, are its own, in order after the last one's,
        // and hold its points.
        if (ring.segments == ShapeRing::NoSegments)
            continue;
        ASSERT_EQ(ring.segments, segments) << r;
        const SegmentBox &s = out.segments[ring.segments];
        for (std::uint32_t i = 0; i < std::min(ring.count, 129u); ++i) {
            const QPointF &p = out.points[ring.first + i];
            EXPECT_TRUE(p.x() >= s.x0 && p.x() <= s.x1 && p.y() >= s.y0 && p.y() <= s.y1) << r;
        }
        segments += (ring.count - 2) / ShapeRing::SegmentPoints + 1;
    }
    EXPECT_EQ(out.segments.size(), segments);
    ASSERT_EQ(out.dots.size(), e.dots.size());
    for (std::size_t d = 0; d < e.dots.size(); ++d) {
        const Dot &dot = out.dots[d];
        EXPECT_EQ(dot.kind, DotKind::Hole);
        // From the boxes of its runs when the feature is split: floats.
        EXPECT_FLOAT_EQ(dot.x0, float(e.dots[d].left() - 0.5)) << d;
        EXPECT_FLOAT_EQ(dot.y0, float(e.dots[d].top() - 0.5)) << d;
        EXPECT_FLOAT_EQ(dot.x1, float(e.dots[d].right() + 0.5)) << d;
    }
}

// A land of count holes, as one feature.
struct Land
{
    std::vector<std::vector<double>> rings;
    LayerSnapshot layer;
    LayerPlan plan;

    Land(int count, bool split)
    {
        rings.push_back(circle(500, 500, 480, 3000, false));
        for (auto &h : holes(count))
            rings.push_back(std::move(h));
        FeatureDataBuilder b(
            split ? FeatureData::PieceVertices : std::numeric_limits<std::uint32_t>::max());
        b.beginFeature();
        b.beginPart(PartKind::Polygon);
        for (const auto &ring : rings)
            b.addRing(ring);
        b.endFeature();
        layer.data = b.finish();
        plan.layer = &layer;
        plan.stroke = 1; // outlined: holes too small to keep leave dots
        plan.strokeMargin = 0.5;
        plan.ids = { 0 };
    }
};

} // namespace

TEST(ShapePreparer, APartsRingsAreShapesOneAfterAnother)
{
    for (const int count : { 2, 81, 700 }) {
        for (const bool split : { false, true }) {
            for (const bool half : { false, true }) {
                SCOPED_TRACE(testing::Message() << count << " holes, split " << split << ", "
                                                << (half ? "half" : "whole") << " view");
                const Land land(count, split);
                ASSERT_EQ(land.layer.data->pieces(0).empty(), !split);
                const QRectF target(0, 0, half ? Half : 1000, 1000);
                const Mapping m = Mapping::of({ 0, 0, target.width(), 1000 }, target, 1);
                const TileGrid grid = TileGrid::single(target);
                const ShapePreparer preparer(land.plan, m, grid);
                Shapes out;
                preparer.feature(0, out);
                // What is shown reaches two pixels past the region.
                expectShapes(out, oneByOne(land.rings, m, target.adjusted(-2, -2, 2, 2), split));
            }
        }
    }
}

TEST(ShapePreparer, APartCutBetweenItsRingsGivesTheShapesOfOneRun)
{
    constexpr std::uint32_t Count = 700;
    const std::vector<std::vector<std::uint32_t>> cuts = { {}, { 1 }, { 2 }, { Count / 2 },
        { Count }, { 1, 2, 3 }, { 1, Count / 3, 2 * Count / 3, Count } };
    const Land land(Count, true);
    for (const bool half : { false, true }) {
        const QRectF target(0, 0, half ? Half : 1000, 1000);
        const Mapping m = Mapping::of({ 0, 0, target.width(), 1000 }, target, 1);
        const TileGrid grid = TileGrid::single(target);
        const ShapePreparer preparer(land.plan, m, grid);
        const Expected e = oneByOne(land.rings, m, target.adjusted(-2, -2, 2, 2), true);
        for (const auto &at : cuts) {
            SCOPED_TRACE(testing::Message()
                << at.size() << " cuts from ring " << (at.empty() ? 0 : at.front()) << ", "
                << (half ? "half" : "whole") << " view");
            std::vector<PlanCut> bounds { {} };
            for (const std::uint32_t ring : at)
                bounds.push_back({ 0, 0, ring });
            bounds.push_back({ 1, 0, 0 });
            std::vector<Chunk> chunks(bounds.size() - 1);
            for (std::size_t c = 0; c + 1 < bounds.size(); ++c)
                preparer.run(bounds[c], bounds[c + 1], chunks[c], false, nullptr);
            expectShapes(joined(chunks), e);
        }
    }
}
