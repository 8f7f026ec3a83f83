#include "orvada/render/MapRenderer.h"

#include "Fixtures.h"
#include "components/RuntimeError.h"
#include "orvada/render/PageRenderer.h"
#include "orvada/render/UnavailableMark.h"

#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace orvada;
using namespace orvada::test;

namespace {

const QColor Red(255, 0, 0), Blue(0, 0, 255);

QImage render(const MapSnapshot &map, const ExtentRect &extent, QSize size, qreal dpr = 1)
{
    return renderMap({ map, extent, size, dpr });
}

// A box whose sides hold perSide vertices each: the same square, many vertices.
Ring denseBox(double x0, double y0, double x1, double y1, int perSide, bool clockwise = false)
{
    const Ring corners = box(x0, y0, x1, y1, clockwise);
    Ring ring;
    for (int side = 0; side < 4; ++side) {
        const double ax = corners[2 * side], ay = corners[2 * side + 1];
        const double bx = corners[2 * side + 2], by = corners[2 * side + 3];
        for (int k = 0; k < perSide; ++k) {
            ring.push_back(ax + (bx - ax) * k / perSide);
            ring.push_back(ay + (by - ay) * k / perSide);
        }
    }
    ring.push_back(ring[0]);
    ring.push_back(ring[1]);
    return ring;
}

bool near(QRgb c, QColor want, int tolerance = 2)
{
    return std::abs(qRed(c) - want.red()) <= tolerance
        && std::abs(qGreen(c) - want.green()) <= tolerance
        && std::abs(qBlue(c) - want.blue()) <= tolerance;
}

} // namespace

TEST(MapRenderer, SquareFillsExactlyItsPixelsWithYUp)
{
    // Edges on pixel boundaries: full coverage inside, none outside.
    const auto map = mapOf({ layerOf(polygonData({ { { box(2, 2, 6, 6) } } }), Red) });
    const QImage image = render(map, { 0, 0, 10, 10 }, { 10, 10 });
    ASSERT_EQ(image.size(), QSize(10, 10));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_TRUE(
                near(pixel(image, x, y), (x >= 2 && x < 6 && y >= 4 && y < 8) ? Red : Qt::white))
                << x << "," << y;
}

TEST(MapRenderer, ExtentMapsOntoImageEdges)
{
    // A unit square at the extent's lower left corner lands in the bottom left pixels.
    const auto map = mapOf({ layerOf(polygonData({ { { box(100, 200, 102, 201) } } }), Red) });
    const QImage image = render(map, { 100, 200, 120, 210 }, { 20, 10 });
    EXPECT_TRUE(near(pixel(image, 0, 9), Red));
    EXPECT_TRUE(near(pixel(image, 1, 9), Red));
    EXPECT_EQ(inkCount(image, qRgb(255, 255, 255)), 2);
}

TEST(MapRenderer, HolesAreCutWhateverTheRingOrientation)
{
    struct Case
    {
        const char *name;
        bool exteriorClockwise;
        bool holeClockwise;
    };
    for (const Case c : { Case { "opposite", false, true }, Case { "same", false, false },
             Case { "reversed", true, false }, Case { "both clockwise", true, true } }) {
        const auto data = polygonData(
            { { { box(0, 0, 10, 10, c.exteriorClockwise), box(3, 3, 7, 7, c.holeClockwise) } } });
        const QImage image = render(mapOf({ layerOf(data, Red) }), { 0, 0, 10, 10 }, { 10, 10 });
        EXPECT_TRUE(near(pixel(image, 5, 5), Qt::white)) << c.name;
        EXPECT_TRUE(near(pixel(image, 1, 1), Red)) << c.name;
        EXPECT_EQ(inkCount(image, qRgb(255, 255, 255)), 100 - 16) << c.name;
    }
}

TEST(MapRenderer, MultiPartsAllFilledAndOverlapsStayFilled)
{
    const auto apart = polygonData({ { { box(0, 0, 3, 3) }, { box(6, 6, 9, 9, true) } } });
    QImage image = render(mapOf({ layerOf(apart, Red) }), { 0, 0, 10, 10 }, { 10, 10 });
    EXPECT_EQ(inkCount(image, qRgb(255, 255, 255)), 18);
    const auto overlapping = polygonData({ { { box(0, 0, 6, 6) }, { box(3, 3, 9, 9) } } });
    image = render(mapOf({ layerOf(overlapping, Red) }), { 0, 0, 10, 10 }, { 10, 10 });
    EXPECT_TRUE(near(pixel(image, 4, 5), Red)); // inside both parts
    EXPECT_EQ(inkCount(image, qRgb(255, 255, 255)), 36 + 36 - 9);
}

TEST(MapRenderer, LineIsStrokedAlongItsPixels)
{
    // 0.75 pt is one screen pixel; the line runs along the centres of row 4.
    auto layer = layerOf(lineData({ { 1, 5.5, 9, 5.5 } }), Red, 0.75, Blue);
    const QImage image = render(mapOf({ layer }), { 0, 0, 10, 10 }, { 10, 10 });
    for (int x = 2; x < 8; ++x) {
        EXPECT_TRUE(near(pixel(image, x, 4), Blue, 40)) << x;
        EXPECT_TRUE(near(pixel(image, x, 2), Qt::white)) << x;
        EXPECT_TRUE(near(pixel(image, x, 6), Qt::white)) << x;
    }
}

TEST(MapRenderer, PointMarkersAreCentredOnTheirPixel)
{
    for (const MarkerShape shape : { MarkerShape::Circle, MarkerShape::Square,
             MarkerShape::Triangle, MarkerShape::Diamond, MarkerShape::Cross }) {
        auto layer = layerOf(pointData({ 5.5, 5.5 }), Red, 0);
        layer.style.marker = shape;
        layer.style.markerSize = 6; // 8 pixels
        const QImage image = render(mapOf({ layer }), { 0, 0, 11, 11 }, { 11, 11 });
        EXPECT_TRUE(near(pixel(image, 5, 5), Red, 10)) << int(shape);
        EXPECT_TRUE(near(pixel(image, 0, 0), Qt::white)) << int(shape);
        EXPECT_TRUE(near(pixel(image, 10, 10), Qt::white)) << int(shape);
        const int ink = inkCount(image, qRgb(255, 255, 255));
        EXPECT_GT(ink, 8) << int(shape);
        EXPECT_LE(ink, 100) << int(shape);
    }
}

TEST(MapRenderer, LayersDrawInOrderAndSkipHiddenOrUnavailable)
{
    auto bottom = layerOf(polygonData({ { { box(0, 0, 10, 10) } } }), Red);
    auto top = layerOf(polygonData({ { { box(2, 2, 8, 8) } } }), Blue);
    QImage image = render(mapOf({ bottom, top }), { 0, 0, 10, 10 }, { 10, 10 });
    EXPECT_TRUE(near(pixel(image, 5, 5), Blue));
    EXPECT_TRUE(near(pixel(image, 0, 0), Red));

    top.visible = false;
    auto unavailable = layerOf(nullptr, Blue);
    // Without the corner mark that says a layer is unavailable, which would cover this view.
    image = renderMap(
        { mapOf({ bottom, top, unavailable }), { 0, 0, 10, 10 }, { 10, 10 }, 1, false });
    EXPECT_EQ(inkCount(image, qRgb(255, 0, 0)), 0);
}

TEST(MapRenderer, LayerOpacityBlendsTheLayerOnce)
{
    // Two overlapping features: the overlap is no darker than either alone.
    auto layer = layerOf(polygonData({ { { box(0, 0, 6, 10) } }, { { box(4, 0, 10, 10) } } }), Red);
    layer.style.opacity = 0.5;
    const QImage image = render(mapOf({ layer }), { 0, 0, 10, 10 }, { 10, 10 });
    const QColor half(255, 128, 128);
    EXPECT_TRUE(near(pixel(image, 1, 5), half, 3));
    EXPECT_TRUE(near(pixel(image, 5, 5), half, 3));
}

TEST(MapRenderer, DevicePixelRatioScalesTheImage)
{
    const auto map = mapOf({ layerOf(polygonData({ { { box(2, 2, 6, 6) } } }), Red) });
    const QImage image = render(map, { 0, 0, 10, 10 }, { 10, 10 }, 2);
    ASSERT_EQ(image.size(), QSize(20, 20));
    EXPECT_EQ(image.devicePixelRatio(), 2);
    EXPECT_EQ(inkCount(image, qRgb(255, 255, 255)), 64);
    EXPECT_TRUE(near(pixel(image, 4, 8), Red));
    EXPECT_TRUE(near(pixel(image, 11, 15), Red));
    EXPECT_TRUE(near(pixel(image, 12, 15), Qt::white));
}

TEST(MapRenderer, FeaturesSmallerThanAPixelKeepTheirInk)
{
    // A hundred polygons a twentieth of a pixel wide, each in its own pixel.
    std::vector<std::vector<std::vector<Ring>>> features;
    for (int i = 0; i < 100; ++i) {
        const double x = 2 * (i % 10) + 0.5, y = 2 * (i / 10) + 0.5;
        features.push_back({ { box(x - 0.025, y - 0.025, x + 0.025, y + 0.025) } });
    }
    const QImage image
        = render(mapOf({ layerOf(polygonData(features), Red, 0) }), { 0, 0, 20, 20 }, { 20, 20 });
    EXPECT_GE(inkCount(image, qRgb(255, 255, 255), 20), 100);
    EXPECT_LT(inkCount(image, qRgb(255, 255, 255), 20), 400);
    // Coverage, not a solid pixel: a 1.05-pixel box centred on a pixel is mostly in it.
    const QRgb c = pixel(image, 0, 19);
    EXPECT_LT(qGreen(c), 60);

    // One of many vertices and parts, too many for one preparation chunk, is one dot all the
    // same, as dark as the same box of few: not one for each chunk it is cut into.
    std::vector<std::vector<Ring>> parts;
    for (int p = 0; p < 40; ++p) {
        const double d = 0.005 * (p % 8);
        parts.push_back({ denseBox(10.3 + d, 10.3 + d, 10.5 - d, 10.5 - d, 300) });
    }
    for (const double outlineWidth : { 0.0, 0.75 }) {
        const QImage many = render(mapOf({ layerOf(polygonData({ parts }), Red, outlineWidth) }),
            { 0, 0, 20, 20 }, { 20, 20 });
        const QImage few
            = render(mapOf({ layerOf(polygonData({ { { box(10.3, 10.3, 10.5, 10.5) } } }), Red,
                         outlineWidth) }),
                { 0, 0, 20, 20 }, { 20, 20 });
        EXPECT_EQ(many, few) << outlineWidth;
        EXPECT_GT(inkCount(many, qRgb(255, 255, 255), 20), 0) << outlineWidth;
    }
}

TEST(MapRenderer, TiledParallelRenderMatchesAPlainReference)
{
    // Many polygons of all sizes and one large one with a hole that crosses every tile, drawn
    // with an outline; the reference draws every vertex with one painter, each layer's fills
    // first and its outlines over them.
    const ExtentRect extent(0, 0, 400, 300);
    const auto small = starPolygons(3000, extent, 10, 40, 6, 0.3, 7);
    const auto large = polygonData({ { { box(20, 20, 380, 280), box(100, 80, 300, 220, true) } } });
    auto a = layerOf(large, QColor(0xcc, 0xd9, 0xc0), 3, QColor(0x55, 0x60, 0x50));
    // Outlines of two pixels: thinner ones the reference's painter draws as hairlines, which
    // are not their true width.
    auto b = layerOf(small, QColor(0xe0, 0x90, 0x60), 1.5, QColor(0x40, 0x30, 0x20));
    const MapSnapshot map = mapOf({ a, b });
    const QSize size(1000, 750);
    const QImage image = render(map, extent, size).convertToFormat(QImage::Format_ARGB32);

    QImage reference(size, QImage::Format_ARGB32);
    reference.fill(Qt::white);
    {
        QPainter p(&reference);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = size.width() / extent.width();
        for (const LayerSnapshot &layer : map.layers) {
            const FeatureData &d = *layer.data;
            std::vector<QPainterPath> paths;
            for (std::size_t f = 0; f < d.featureCount(); ++f) {
                QPainterPath &path = paths.emplace_back();
                path.setFillRule(Qt::OddEvenFill);
                for (auto part = d.featurePartStart(f); part < d.featurePartStart(f + 1); ++part)
                    for (auto r = d.partRingStart(part); r < d.partRingStart(part + 1); ++r) {
                        for (auto v = d.ringStart(r); v < d.ringStart(r + 1); ++v) {
                            const QPointF q(d.coordinates()[2 * v] * s,
                                (extent.yMax() - d.coordinates()[2 * v + 1]) * s);
                            v == d.ringStart(r) ? path.moveTo(q) : path.lineTo(q);
                        }
                        path.closeSubpath();
                    }
            }
            // A layer's fills, then its outlines over them all.
            for (const QPainterPath &path : paths)
                p.fillPath(path, layer.style.fill);
            for (const QPainterPath &path : paths)
                p.strokePath(path,
                    QPen(layer.style.outline, layer.style.outlineWidth * ScreenPixelsPerPoint,
                        Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
    }
    // Ink masks agree and colours stay close.
    int both = 0, either = 0;
    double difference = 0;
    for (int y = 0; y < size.height(); ++y) {
        const QRgb *r = reinterpret_cast<const QRgb *>(reference.constScanLine(y));
        const QRgb *i = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const bool inkR = r[x] != qRgb(255, 255, 255), inkI = i[x] != qRgb(255, 255, 255);
            both += inkR && inkI;
            either += inkR || inkI;
            difference += std::abs(qRed(r[x]) - qRed(i[x])) + std::abs(qGreen(r[x]) - qGreen(i[x]))
                + std::abs(qBlue(r[x]) - qBlue(i[x]));
        }
    }
    EXPECT_GT(double(both) / either, 0.99);
    // Joins differ a little: round in the reference, squares of the same area here.
    EXPECT_LT(difference / (3.0 * size.width() * size.height()), 4);
}

TEST(MapRenderer, OutlinesOfALayerLieOverAllItsFills)
{
    // A small square within one tile and a large one across many, overlapping, in either
    // order: the small one's outline shows over the large one's fill, though the two are
    // prepared and held apart.
    const Ring small = box(10, 270, 30, 290), large = box(5, 100, 200, 295);
    for (const bool smallFirst : { true, false }) {
        const auto data = smallFirst ? polygonData({ { { small } }, { { large } } })
                                     : polygonData({ { { large } }, { { small } } });
        const QImage image
            = render(mapOf({ layerOf(data, Red, 3, Qt::black) }), { 0, 0, 400, 300 }, { 400, 300 });
        EXPECT_TRUE(near(pixel(image, 10, 20), Qt::black, 40)) << smallFirst;
        EXPECT_TRUE(near(pixel(image, 20, 20), Red)) << smallFirst;
    }
}

TEST(MapRenderer, PolygonsOfManyVerticesDrawnSmallKeepTheirShape)
{
    // Circles of a thousand vertices a few pixels across, which are drawn from a few of them,
    // against the painter's own circles.
    const ExtentRect extent(0, 0, 300, 200);
    std::vector<std::vector<std::vector<Ring>>> features;
    std::vector<QRectF> circles;
    for (int i = 0; i < 400; ++i) {
        const double x = 7.5 + 15 * (i % 20), y = 5 + 10 * (i / 20), r = 1.5 + (i % 7) * 0.4;
        Ring ring;
        for (int k = 0; k <= 1000; ++k)
            ring.insert(
                ring.end(), { x + r * std::cos(k * M_PI / 500), y + r * std::sin(k * M_PI / 500) });
        features.push_back({ { ring } });
        circles.push_back(QRectF(x - r, extent.yMax() - y - r, 2 * r, 2 * r));
    }
    const MapSnapshot map = mapOf({ layerOf(polygonData(features), Red) });
    const QImage image = render(map, extent, { 300, 200 }).convertToFormat(QImage::Format_ARGB32);
    QImage reference(image.size(), QImage::Format_ARGB32);
    reference.fill(Qt::white);
    QPainter p(&reference);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Red);
    for (const QRectF &c : circles)
        p.drawEllipse(c);
    p.end();
    int both = 0, either = 0;
    double difference = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int a = qGreen(image.pixel(x, y)), b = qGreen(reference.pixel(x, y));
            both += a < 128 && b < 128;
            either += a < 128 || b < 128;
            difference += std::abs(a - b);
        }
    EXPECT_GT(double(both) / either, 0.98);
    EXPECT_LT(difference / (image.width() * image.height()), 1.5);
}

TEST(MapRenderer, ThinOutlinesInkLikeAHairline)
{
    // Outlines under a pixel and a half take a faster path; their ink must still match. The
    // reference painter draws them a full pixel wide, so the masks differ by that much.
    const ExtentRect extent(0, 0, 400, 300);
    const auto data = starPolygons(2000, extent, 10, 40, 6, 0.3, 9);
    const MapSnapshot map
        = mapOf({ layerOf(data, QColor(0xe0, 0x90, 0x60), 0.5, QColor(0x40, 0x30, 0x20)) });
    const QSize size(800, 600);
    const QImage image = render(map, extent, size).convertToFormat(QImage::Format_ARGB32);
    QImage reference(size, QImage::Format_ARGB32);
    reference.fill(Qt::white);
    QPainter p(&reference);
    ASSERT_TRUE(
        paintMap(p, map, extent, QRectF(QPointF(0, 0), QSizeF(size)), ScreenPixelsPerPoint));
    p.end();
    int both = 0, either = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const bool a = qRed(image.pixel(x, y)) < 250, b = qRed(reference.pixel(x, y)) < 250;
            both += a && b;
            either += a || b;
        }
    EXPECT_GT(double(both) / either, 0.95);
}

TEST(MapRenderer, ThinOutlinesFillWhatThickOnesFillWhereRingsWindTheOtherWay)
{
    // Holes that overlap, as careless data has them: where they wind the other way a fill
    // still fills (any winding but none), at every outline width; a thin outline must not
    // paint that place in its own colour.
    const auto data
        = polygonData({ { { box(0, 0, 40, 40), box(5, 5, 25, 25), box(15, 15, 35, 35) } } });
    const QColor fill(0xe0, 0x90, 0x60), outline(0x20, 0x20, 0x80);
    for (const double width : { 0.3, 0.5, 1.0, 2.0 }) {
        const QImage image
            = render(mapOf({ layerOf(data, fill, width, outline) }), { 0, 0, 80, 40 }, { 160, 80 });
        SCOPED_TRACE(width);
        EXPECT_TRUE(near(pixel(image, 40, 40), fill)); // within both holes
        EXPECT_TRUE(near(pixel(image, 5, 5), fill)); // the exterior alone
        EXPECT_TRUE(near(pixel(image, 20, 60), Qt::white)); // within one hole
    }
}

TEST(MapRenderer, RegionIsACropOfTheWholeImage)
{
    const ExtentRect extent(0, 0, 400, 300);
    const auto map
        = mapOf({ layerOf(starPolygons(500, extent, 10, 40, 20, 0.3, 3), Red, 1, Blue) });
    const QImage whole = renderMapRegion(map, extent, QSizeF(800, 600), QRect(0, 0, 800, 600), 1);
    const QRect part(123, 77, 301, 211);
    const QImage region = renderMapRegion(map, extent, QSizeF(800, 600), part, 1);
    ASSERT_EQ(region.size(), part.size());
    const QImage crop = whole.copy(part).convertToFormat(QImage::Format_ARGB32);
    const QImage got = region.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x)
            differing += !near(crop.pixel(x, y), got.pixel(x, y), 3);
    EXPECT_LT(differing, part.width() * part.height() / 1000);
}

TEST(MapRenderer, PaintMapDrawsLikeRenderMap)
{
    const ExtentRect extent(0, 0, 400, 300);
    const auto map
        = mapOf({ layerOf(starPolygons(300, extent, 10, 40, 20, 0.3, 5), Red, 2, Blue) });
    const QImage rendered
        = render(map, extent, { 400, 300 }).convertToFormat(QImage::Format_ARGB32);
    QImage painted(400, 300, QImage::Format_ARGB32);
    painted.fill(Qt::black);
    QPainter p(&painted);
    ASSERT_TRUE(paintMap(p, map, extent, QRectF(0, 0, 400, 300), ScreenPixelsPerPoint));
    p.end();
    // The same ink; joins differ in shape (round there, squares of equal area here).
    int both = 0, either = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            const bool a = rendered.pixel(x, y) != qRgb(255, 255, 255);
            const bool b = painted.pixel(x, y) != qRgb(255, 255, 255);
            both += a && b;
            either += a || b;
        }
    EXPECT_GT(double(both) / either, 0.98);
}

TEST(MapRenderer, EmptyOrDegenerateInputsGiveTheBackground)
{
    const auto map = mapOf({ layerOf(polygonData({ { { box(2, 2, 6, 6) } } }), Red) }, Blue);
    for (const ExtentRect extent :
        { ExtentRect(0, 0, 0, 0), ExtentRect(5, 5, 5, 9), ExtentRect(100, 100, 110, 110) }) {
        const QImage image = render(map, extent, { 8, 8 });
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(inkCount(image, QColor(Blue).rgb()), 0);
    }
    EXPECT_EQ(render(mapOf({}), { 0, 0, 1, 1 }, { 0, 0 }).size(), QSize(1, 1));
}

TEST(MapRenderer, CancelledRenderReturnsNull)
{
    const ExtentRect extent(0, 0, 1000, 1000);
    const auto map = mapOf({ layerOf(starPolygons(300000, extent, 10, 20, 2, 0.3, 11), Red, 0.5) });
    std::atomic<bool> cancel { true };
    EXPECT_TRUE(renderMap({ map, extent, { 800, 600 }, 1 }, &cancel).isNull());
    EXPECT_TRUE(
        renderMapRegion(map, extent, QSizeF(800, 600), QRect(0, 0, 800, 600), 1, &cancel).isNull());
    QImage device(100, 100, QImage::Format_ARGB32);
    QPainter p(&device);
    EXPECT_FALSE(paintMap(p, map, extent, QRectF(0, 0, 100, 100), 1, &cancel));
    p.end();

    // Set while the render runs: it stops and says so. A busy machine may delay the canceller
    // past the render's end, which tells nothing; such a try is made again. Cancelled a tenth
    // of a millisecond or more before it returned, a render has seen it: it looks last just
    // before it returns.
    using Clock = std::chrono::steady_clock;
    bool tested = false;
    for (int attempt = 0; attempt < 20 && !tested; ++attempt) {
        cancel = false;
        Clock::time_point cancelledAt;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cancel = true;
            cancelledAt = Clock::now();
        });
        const QImage image = renderMap({ map, extent, { 1920, 1080 }, 1 }, &cancel);
        const Clock::time_point returnedAt = Clock::now();
        canceller.join();
        if (returnedAt - cancelledAt < std::chrono::microseconds(100))
            continue;
        tested = true;
        EXPECT_TRUE(image.isNull());
    }
    EXPECT_TRUE(tested);
}

TEST(MapRenderer, AFailedRenderSaysWhyToItsCallerAndTheLog)
{
    auto map = mapOf({ layerOf(polygonData({ { { box(2, 2, 6, 6) } } }), Red) });
    map.name = QStringLiteral("Counties");
    // Far more pixels than an image can hold (refused before any memory is asked for): a
    // failure with its reason, not a cancellation.
    const struct
    {
        const char *name;
        std::function<void()> render;
        const char *says;
    } cases[] = {
        { "map",
            [&] {
                renderMap({ map, { 0, 0, 10, 10 }, { 2'000'000'000, 2'000'000'000 }, 1 });
            },
            "Counties" },
        { "region",
            [&] {
                renderMapRegion(map, { 0, 0, 10, 10 }, QSizeF(3e9, 3e9),
                    QRect(0, 0, 2'000'000'000, 2'000'000'000), 1);
            },
            "Counties" },
        { "page",
            [&] {
                PageSnapshot page;
                page.size = QSizeF(100, 100);
                renderPage({ page, { 0, 0, 100, 100 }, { 2'000'000'000, 2'000'000'000 }, 1 });
            },
            "page" },
    };
    for (const auto &c : cases) {
        const LogCapture log("orvada.render");
        try {
            c.render();
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const RuntimeError &e) {
            EXPECT_EQ(e.number(), ErrorNumber::RenderFailed) << c.name;
            EXPECT_TRUE(e.description().contains(QStringLiteral("pixels"))) << c.name;
            EXPECT_TRUE(e.description().contains(QLatin1String(c.says))) << c.name;
            ASSERT_EQ(log.warnings().size(), 1) << c.name;
            EXPECT_TRUE(log.warnings()[0].contains(e.description())) << c.name;
        }
    }

    // Vector output onto a painter that paints nowhere.
    QPainter inactive;
    try {
        paintMap(inactive, map, { 0, 0, 10, 10 }, QRectF(0, 0, 10, 10), 1);
        ADD_FAILURE() << "no failure";
    } catch (const RuntimeError &e) {
        EXPECT_EQ(e.number(), ErrorNumber::RenderFailed);
        EXPECT_TRUE(e.description().contains(QStringLiteral("not active")));
    }
}

namespace {

// A grid of abutting squares whose edges fall between pixel edges.
std::shared_ptr<const FeatureData> abuttingSquares(int n, double origin, double side)
{
    std::vector<std::vector<std::vector<Ring>>> features;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double x = origin + i * side, y = origin + j * side;
            // Every other one turning the other way, as sources do.
            features.push_back({ { box(x, y, x + side, y + side, (i + j) % 2 == 1) } });
        }
    return polygonData(features);
}

// Pixels of [from, to) in both directions that are not exactly want.
int differing(const QImage &image, int from, int to, QRgb want)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = from; y < to; ++y)
        for (int x = from; x < to; ++x)
            n += argb.pixel(x, y) != want;
    return n;
}

} // namespace

TEST(MapRenderer, NeighboursInALayerLeaveNoSeam)
{
    // Ten by ten squares of 7.3 pixels from 13.5: every shared edge crosses pixels. Their
    // coverage adds up, so inside the grid every pixel is the fill colour, exactly; with the
    // layer's opacity, exactly the fill blended once.
    const QColor fill(0x3a, 0x7d, 0x44);
    const auto data = abuttingSquares(10, 13.5, 7.3);
    const ExtentRect extent(0, 0, 100, 100);
    struct Case
    {
        const char *name;
        double opacity;
        QRgb inside;
    };
    const QColor halfOverWhite(
        (0x3a + 255 + 1) / 2, (0x7d + 255 + 1) / 2, (0x44 + 255 + 1) / 2); // rounded as blended
    for (const Case c :
        { Case { "opaque", 1, fill.rgb() }, Case { "half opacity", 0.5, halfOverWhite.rgb() } }) {
        auto layer = layerOf(data, fill, 0);
        layer.style.opacity = c.opacity;
        const QImage image = render(mapOf({ layer }), extent, { 100, 100 });
        // Rows and columns 14 to 85 lie wholly inside the grid.
        EXPECT_EQ(differing(image, 14, 86, c.inside), 0) << c.name;
        // The grid's own edge is still antialiased.
        const QRgb edge = pixel(image, 13, 50);
        EXPECT_NE(edge, c.inside) << c.name;
        EXPECT_NE(edge, qRgb(255, 255, 255)) << c.name;
    }
}

TEST(MapRenderer, NeighboursSharingALongEdgeLeaveNoSeam)
{
    // Two fills meet along one long edge, as the two sides of a world's seas cut along the
    // antimeridian do, each with points crowded just before it that merging takes away: both
    // must still draw the edge from the same end, or a light wedge shows between them.
    const Ring west { 0, 0, 0, 50, 50.1, 50, 50.3, 50.1, 50.5, 50, 50.5, 0, 0, 0 };
    const Ring east { 50.5, 0, 100, 0, 100, 50, 50.9, 50, 50.7, 49.9, 50.5, 50, 50.5, 0 };
    const QColor fill(0x60, 0x90, 0xe0);
    const auto data = polygonData({ { { west } }, { { east } } });
    const QImage image = render(mapOf({ layerOf(data, fill, 0) }), { 0, 0, 100, 60 }, { 100, 60 })
                             .convertToFormat(QImage::Format_ARGB32);
    for (int y = 11; y < 59; ++y)
        EXPECT_TRUE(near(image.pixel(50, y), fill, 1)) << "row " << y;
}

TEST(MapRenderer, NeighboursLeaveNoSeamInVectorOutput)
{
    // A layer's fills go to the device as one path, so its antialiasing sees no inner edge.
    const QColor fill(0x3a, 0x7d, 0x44);
    const MapSnapshot map = mapOf({ layerOf(abuttingSquares(10, 13.5, 7.3), fill, 0) });
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    ASSERT_TRUE(paintMap(p, map, { 0, 0, 100, 100 }, QRectF(0, 0, 100, 100), 1));
    p.end();
    EXPECT_EQ(differing(image, 14, 86, fill.rgb()), 0);
}

TEST(MapRenderer, HolesSmallerThanAPixelKeepTheirShore)
{
    // Land of 100 x 100 pixels holding a lake of a fifth of a pixel in every 2 x 2 block,
    // drawn with a thin dark outline: the lakes' shores darken the land as densely as they
    // lie. A fill-only style shows the land's fill, the lakes being too small to see.
    std::vector<Ring> rings { box(0, 0, 100, 100) };
    for (int j = 0; j < 50; ++j)
        for (int i = 0; i < 50; ++i) {
            const double x = 2 * i + 0.9, y = 2 * j + 0.9;
            rings.push_back(box(x, y, x + 0.2, y + 0.2));
        }
    const auto data = polygonData({ { rings } });
    const QColor land(0xe0, 0xd8, 0xb0), shore(0x20, 0x30, 0x40);
    auto darkPixels = [&](double outlineWidth) {
        const QImage image = render(
            mapOf({ layerOf(data, land, outlineWidth, shore) }), { 0, 0, 100, 100 }, { 100, 100 })
                                 .convertToFormat(QImage::Format_ARGB32);
        int dark = 0;
        for (int y = 2; y < 98; ++y)
            for (int x = 2; x < 98; ++x)
                dark += qGray(image.pixel(x, y)) < 160;
        return dark;
    };
    // Each lake's shore inks the pixel it lies in.
    EXPECT_GE(darkPixels(0.5), 48 * 48);
    EXPECT_EQ(darkPixels(0), 0);
}

TEST(MapRenderer, LakesAllOverALandDrawInEveryTileTheyReach)
{
    // One land of 640 x 480 pixels with 300 lakes of 10 x 10 at uneven steps, so that many
    // straddle the edges of the render's tiles: each tile draws the lakes that reach it and
    // only those, and every lake shows whole. Away from the shores, land is its fill and a
    // lake the background, exactly; with outlines of any width as without. Lakes of few
    // vertices, and of so many that the land is prepared in several runs cut between its
    // lakes.
    for (const int perSide : { 1, 20 }) {
        std::vector<Ring> rings { denseBox(0, 0, 640, 480, perSide) };
        std::vector<QRectF> lakes; // in image pixels
        for (int j = 0; j < 15; ++j)
            for (int i = 0; i < 20; ++i) {
                const double x = 31.7 * i + 5 + (i * j) % 7, y = 31.3 * j + 5 + (i + 3 * j) % 5;
                rings.push_back(denseBox(x, y, x + 10, y + 10, perSide, true));
                lakes.emplace_back(QPointF(x, 480 - (y + 10)), QSizeF(10, 10));
            }
        const auto data = polygonData({ { rings } });
        const QColor land(0xe0, 0xd8, 0xb0), shore(0x20, 0x30, 0x40), water(0xd6, 0xe9, 0xf5);
        // The whole pixels within r.
        auto pixelsWithin = [](const QImage &image, const QRectF &r, QRgb colour) {
            int other = 0;
            for (int y = int(std::ceil(r.top())); y + 1 <= r.bottom(); ++y)
                for (int x = int(std::ceil(r.left())); x + 1 <= r.right(); ++x)
                    other += image.pixel(x, y) != colour;
            return other;
        };
        for (const double outlineWidth : { 0.0, 0.5, 2.0 }) {
            const QImage image = render(mapOf({ layerOf(data, land, outlineWidth, shore) }, water),
                { 0, 0, 640, 480 }, { 640, 480 })
                                     .convertToFormat(QImage::Format_ARGB32);
            int wrongLakes = 0, wrongLand = 0;
            for (std::size_t k = 0; k < lakes.size(); ++k) {
                // Past any outline drawn here, 2 pixels and its smoothing.
                const QRectF &lake = lakes[k];
                wrongLakes += pixelsWithin(image, lake.adjusted(2.5, 2.5, -2.5, -2.5), water.rgb());
                // The land from this lake to the next one right of it, and to the one below.
                const QRectF right(lake.right() + 2.5, lake.top(), 31.7 - 10 - 7 - 5, 10);
                const QRectF below(lake.left(), lake.bottom() + 2.5, 10, 31.3 - 10 - 5 - 5);
                wrongLand += pixelsWithin(image, right, land.rgb())
                    + (lake.bottom() + 30 < 480 ? pixelsWithin(image, below, land.rgb()) : 0);
            }
            EXPECT_EQ(wrongLakes, 0) << outlineWidth << ", " << perSide << " a side";
            EXPECT_EQ(wrongLand, 0) << outlineWidth << ", " << perSide << " a side";
        }
    }
}

TEST(MapRenderer, AMapThatCannotShowALayerSaysSoInItsCorner)
{
    const auto land = layerOf(polygonData({ { { box(10, 10, 90, 90) } } }), Red);
    auto missing = layerOf(nullptr, Blue);
    auto hidden = missing;
    hidden.visible = false;
    const struct
    {
        const char *name;
        std::vector<LayerSnapshot> layers;
        bool mark; // asked for
        bool marked;
    } cases[] = {
        { "all there", { land }, true, false },
        { "one missing", { land, missing }, true, true },
        { "one missing but hidden", { land, hidden }, true, false },
        { "not asked for", { land, missing }, false, false },
    };
    for (const auto &c : cases) {
        const QImage image
            = renderMap({ mapOf(c.layers), { 0, 0, 100, 100 }, { 100, 100 }, 1, c.mark })
                  .convertToFormat(QImage::Format_ARGB32);
        int inCorner = 0, elsewhere = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                if (image.pixel(x, y) == UnavailableMarkFill.rgb())
                    ++(x >= 76 && y < 24 ? inCorner : elsewhere);
        EXPECT_EQ(inCorner > 20, c.marked) << c.name;
        EXPECT_EQ(elsewhere, 0) << c.name;
    }
}
