// A feature split at load into runs of its rings draws exactly as the same feature unsplit, in
// raster and vector output, in views that show all of it, a coast, its inside alone, a lake
// and its islands, with and without outlines. The country is larger than a preparation chunk,
// so its islands are prepared apart from its mainland, and find their runs all the same.

#include "Fixtures.h"
#include "orvada/render/MapRenderer.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace orvada;
using namespace orvada::test;

namespace {

constexpr std::uint32_t NeverSplit = std::numeric_limits<std::uint32_t>::max();

// A ring of n vertices round (cx, cy) whose radius wanders as a coast does.
Ring coast(double cx, double cy, double r, int n, bool clockwise = false)
{
    Ring ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * (clockwise ? n - i : i) / n;
        const double d = r
            * (0.85 + 0.1 * std::sin(7 * a) + 0.04 * std::sin(61 * a) + 0.01 * std::sin(997 * a));
        ring.push_back(cx + d * std::cos(a));
        ring.push_back(cy + d * std::sin(a));
    }
    ring.push_back(ring[0]);
    ring.push_back(ring[1]);
    return ring;
}

// A country: a mainland of 20 000 vertices with a large lake of 6 000 and small ones, and
// islands off its coast; built split (as a load builds it) or not.
std::shared_ptr<const FeatureData> country(std::uint32_t splitAbove)
{
    FeatureDataBuilder b(splitAbove);
    b.beginFeature();
    b.beginPart(PartKind::Polygon);
    b.addRing(coast(500, 500, 400, 20000));
    b.addRing(coast(380, 520, 80, 6000, true));
    for (int i = 0; i < 12; ++i)
        b.addRing(coast(600 + 15 * i, 400, 4, 40, true));
    for (int i = 0; i < 30; ++i) {
        b.beginPart(PartKind::Polygon);
        const double a = i * 2 * M_PI / 30;
        b.addRing(coast(500 + 440 * std::cos(a), 500 + 440 * std::sin(a), 12, 300));
    }
    b.endFeature();
    // A neighbour, small and never split.
    b.beginFeature();
    b.beginPart(PartKind::Polygon);
    b.addRing(box(950, 950, 990, 990));
    b.endFeature();
    return b.finish();
}

struct ShownView
{
    const char *name;
    ExtentRect extent;
    bool water; // all of it is outside the land
};

// Over a 320 x 240 image: all of it, a coast, the inside alone (no run of any ring meets it),
// inside the lake, across the lake's shore, and the islands.
const ShownView ShownViews[] = {
    { "whole", { 0, 0, 1000, 1000 }, false },
    { "a coast", { 860, 440, 940, 500 }, false },
    { "the inside alone", { 520, 300, 560, 330 }, false },
    { "inside the lake", { 370, 510, 378, 516 }, true },
    { "the lake's shore", { 290, 480, 330, 510 }, false },
    { "the islands", { 910, 480, 970, 520 }, false },
};

struct Style
{
    const char *name;
    double outlineWidth;
};

const Style Styles[] = { { "fill only", 0 }, { "thin outline", 0.75 }, { "thick outline", 3 } };

MapSnapshot mapWith(std::shared_ptr<const FeatureData> data, const Style &style)
{
    return mapOf({ layerOf(std::move(data), QColor(0x7a, 0xa0, 0x5c), style.outlineWidth,
                     QColor(0x30, 0x40, 0x20)) },
        QColor(0xd6, 0xe9, 0xf5));
}

ExtentRect widened(const ExtentRect &e)
{
    // To the image's aspect, as the views do before they render.
    const double w = std::max(e.width(), e.height() * 4 / 3);
    return ExtentRect::fromCenter(e.centerX(), e.centerY(), w, w * 3 / 4);
}

QImage painted(const MapSnapshot &map, const ExtentRect &extent)
{
    QImage image(320, 240, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    EXPECT_TRUE(paintMap(p, map, extent, QRectF(0, 0, 320, 240), ScreenPixelsPerPoint));
    return image;
}

int differingPixels(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    if (x.size() != y.size())
        return -1;
    int n = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c)
            n += x.pixel(c, r) != y.pixel(c, r);
    return n;
}

// Counts what reaches a device: the paths filled and stroked, and their subpaths.
class PathCounter : public QPaintDevice
{
public:
    class Engine : public QPaintEngine
    {
    public:
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override { }
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override { }
        void drawPath(const QPainterPath &path) override
        {
            ++paths;
            for (int i = 0; i < path.elementCount(); ++i)
                moves += path.elementAt(i).isMoveTo();
        }
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override { ++polygons; }
        Type type() const override { return User; }

        int paths = 0, moves = 0, polygons = 0;
    };

    QPaintEngine *paintEngine() const override { return &m_engine; }
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return 320;
        case PdmHeight:
            return 240;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 72;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }
    const Engine &engine() const { return m_engine; }

private:
    mutable Engine m_engine;
};

} // namespace

TEST(SplitFeature, IsStoredInRunsOfItsRingsEachWithItsBox)
{
    const auto split = country(FeatureData::PieceVertices);
    ASSERT_EQ(split->featureCount(), 2u);
    EXPECT_TRUE(split->pieces(1).empty()); // small: one unit of work as it is
    const RunBoxes runs = split->pieces(0);
    // The mainland in 10 runs, the lake in 3, each small lake and island in one.
    EXPECT_EQ(runs.size(), 10u + 3 + 12 + 30);
    EXPECT_TRUE(country(NeverSplit)->pieces(0).empty());
    // Each run's box holds its vertices and the one it leads on to.
    const std::span<const double> xy = split->coordinates();
    const std::uint32_t first = split->ringStart(0), end = split->ringStart(1);
    for (std::uint32_t v = first; v < end; ++v) {
        const std::uint32_t run = (v - first) / FeatureData::PieceVertices;
        const FeatureBox b = runs[run];
        EXPECT_TRUE(xy[2 * v] >= b.x0 && xy[2 * v] <= b.x1 && xy[2 * v + 1] >= b.y0
            && xy[2 * v + 1] <= b.y1)
            << v;
        if (v > first && (v - first) % FeatureData::PieceVertices == 0) {
            const FeatureBox before = runs[run - 1];
            EXPECT_TRUE(xy[2 * v] >= before.x0 && xy[2 * v] <= before.x1) << v;
        }
    }
    // Its box and bounds are the feature's own, the box rounded outward to floats.
    const ExtentRect bounds = split->featureBounds(0);
    const FeatureBox &box = split->featureBox(0);
    EXPECT_LE(box.x0, bounds.xMin());
    EXPECT_GE(box.x1, bounds.xMax());
    EXPECT_NEAR(box.x0, bounds.xMin(), 1e-4);
}

TEST(SplitFeature, DrawsInARasterAsTheFeatureUnsplit)
{
    const auto split = country(FeatureData::PieceVertices);
    const auto whole = country(NeverSplit);
    for (const Style &style : Styles) {
        for (const ShownView &view : ShownViews) {
            const ExtentRect extent = widened(view.extent);
            const QImage a = renderMap({ mapWith(split, style), extent, { 320, 240 }, 1 });
            const QImage b = renderMap({ mapWith(whole, style), extent, { 320, 240 }, 1 });
            EXPECT_EQ(differingPixels(a, b), 0) << style.name << ", " << view.name;
            // The fixture shows what it means to: land, or (in the lake) none.
            EXPECT_EQ(inkCount(a, qRgb(0xd6, 0xe9, 0xf5)) == 0, view.water)
                << style.name << ", " << view.name;
        }
    }
}

TEST(SplitFeature, DrawsInVectorOutputAsTheFeatureUnsplit)
{
    const auto split = country(FeatureData::PieceVertices);
    const auto whole = country(NeverSplit);
    for (const Style &style : Styles) {
        for (const ShownView &view : ShownViews) {
            const ExtentRect extent = widened(view.extent);
            EXPECT_EQ(differingPixels(painted(mapWith(split, style), extent),
                          painted(mapWith(whole, style), extent)),
                0)
                << style.name << ", " << view.name;
        }
    }
}

TEST(SplitFeature, ReachesAVectorDeviceAsOnePathOfFillAndOneOfOutline)
{
    // As in a PDF: the layer's fills one path, its outlines another, however it is stored, so
    // a viewer's antialiasing sees no cut between runs.
    for (const ShownView &view : ShownViews) {
        PathCounter device;
        QPainter p(&device);
        ASSERT_TRUE(paintMap(p, mapWith(country(FeatureData::PieceVertices), Styles[2]),
            widened(view.extent), QRectF(0, 0, 320, 240), 1));
        p.end();
        // The background, the fill and the outline.
        EXPECT_EQ(device.engine().paths + device.engine().polygons, 3) << view.name;
    }
}
