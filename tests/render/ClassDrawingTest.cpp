// A classified layer drawn class by class: each feature in its class's style, hidden classes
// left out, in the tiled raster render and through a painter (the PDF path) alike; the raster
// render's one pass of all the classes, which leaves no seam between classes, draws outlines
// over every fill and applies opacity once; and the dashes of an outline style.

#include "Fixtures.h"
#include "orvada/model/Copier.h"
#include "orvada/model/GeoMap.h"
#include "orvada/render/MapRenderer.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace orvada;
using namespace orvada::test;

namespace {

bool near(QRgb c, QColor want, int tolerance = 2)
{
    return std::abs(qRed(c) - want.red()) <= tolerance
        && std::abs(qGreen(c) - want.green()) <= tolerance
        && std::abs(qBlue(c) - want.blue()) <= tolerance;
}

LayerClass classOf(QColor fill, bool visible = true)
{
    LayerClass c;
    c.style.fill = fill;
    c.style.outlineWidth = 0;
    c.visible = visible;
    return c;
}

// Four squares in a row, of classes 0, 1, other and 2 (hidden).
std::shared_ptr<GeoMap> fourClassedSquaresMap()
{
    auto classes = std::make_shared<LayerClasses>();
    classes->classes = { classOf(Qt::red), classOf(Qt::blue), classOf(Qt::magenta, false) };
    classes->other = classOf(Qt::green);
    classes->featureClass = { 0, 1, LayerClasses::Other, 2 };
    classes->otherCount = 1;
    Layer layer;
    layer.name = QStringLiteral("Squares");
    layer.style.outlineWidth = 0;
    layer.data = polygonData({ { { box(0, 0, 10, 10) } }, { { box(10, 0, 20, 10) } },
        { { box(20, 0, 30, 10) } }, { { box(30, 0, 40, 10) } } });
    layer.classes = classes;
    auto map = GeoMap::create(QStringLiteral("M"));
    map->setLayers({ layer });
    return map;
}

MapSnapshot fourClassedSquares() { return MapSnapshot::of(*fourClassedSquaresMap()); }

// A checkerboard of abutting unit squares, columns x rows, of classes 0 and 1 in turn, with
// each class's fill and outline; the layer's outline width and opacity are every class's (a
// class's wider outline kept).
std::shared_ptr<GeoMap> checkerboardMap(int columns, int rows, const std::vector<LayerClass> &kinds,
    double outlineWidth = 0, double opacity = 1)
{
    auto classes = std::make_shared<LayerClasses>();
    classes->classes = kinds;
    std::vector<std::vector<std::vector<Ring>>> squares;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            squares.push_back({ { box(x, y, x + 1, y + 1) } });
            classes->featureClass.push_back(std::uint16_t((x + y) % 2));
        }
    }
    for (LayerClass &k : classes->classes) {
        k.style.outlineWidth = std::max(k.style.outlineWidth, outlineWidth);
        k.style.opacity = opacity;
    }
    Layer layer;
    layer.name = QStringLiteral("Squares");
    layer.style.outlineWidth = outlineWidth;
    layer.style.opacity = opacity;
    layer.data = polygonData(squares);
    layer.classes = classes;
    auto map = GeoMap::create(QStringLiteral("M"));
    map->setLayers({ layer });
    return map;
}

LayerClass outlinedClass(QColor fill, QColor outline)
{
    LayerClass c = classOf(fill);
    c.style.outline = outline;
    return c;
}

} // namespace

TEST(ClassDrawing, EachFeatureInItsClassesStyle)
{
    const MapSnapshot map = fourClassedSquares();
    const ExtentRect extent(0, 0, 40, 10);
    const QImage rendered = renderMap({ map, extent, { 40, 10 }, 1 });
    QImage painted(40, 10, QImage::Format_ARGB32);
    QPainter p(&painted);
    ASSERT_TRUE(paintMap(p, map, extent, QRectF(0, 0, 40, 10), ScreenPixelsPerPoint));
    p.end();
    for (const QImage *image : { &rendered, const_cast<const QImage *>(&painted) }) {
        EXPECT_TRUE(near(pixel(*image, 5, 5), Qt::red));
        EXPECT_TRUE(near(pixel(*image, 15, 5), Qt::blue));
        EXPECT_TRUE(near(pixel(*image, 25, 5), Qt::green)); // other
        EXPECT_TRUE(near(pixel(*image, 35, 5), Qt::white)); // a hidden class draws nothing
    }
}

TEST(ClassDrawing, ACopiedMapDrawsTheSameClasses)
{
    const auto source = fourClassedSquaresMap();
    const auto copy = as<GeoMap>(newObjectCopier()->Copy(source));
    const ExtentRect extent(0, 0, 40, 10);
    EXPECT_EQ(renderMap({ MapSnapshot::of(*source), extent, { 40, 10 }, 1 }),
        renderMap({ MapSnapshot::of(*copy), extent, { 40, 10 }, 1 }));
}

TEST(ClassDrawing, OtherLiesBeneathAndHiddenClassesHaveNoPass)
{
    const MapSnapshot map = fourClassedSquares();
    ASSERT_EQ(map.layers.size(), 1u);
    // Other beneath, then the visible classes in order; the hidden one has no pass.
    ASSERT_EQ(map.layers[0].classPasses.size(), 3u);
    EXPECT_EQ(map.layers[0].classPasses[0].drawnClass, int(LayerClasses::Other));
    EXPECT_EQ(map.layers[0].classPasses[1].drawnClass, 0);
    EXPECT_EQ(map.layers[0].classPasses[2].drawnClass, 1);
}

TEST(ClassDrawing, OutlineDashesLeaveGapsAlongTheLine)
{
    // In the tiled raster render (the view and PNG) and through a painter (PDF) alike.
    for (const bool raster : { true, false }) {
        SCOPED_TRACE(raster ? "raster" : "painter");
        auto draw = [raster](std::vector<double> dash) {
            LayerSnapshot layer = layerOf(lineData({ { 0, 5, 100, 5 } }), Qt::white, 2, Qt::black);
            layer.style.outlineDash = std::move(dash);
            layer.style.lineCap = LineCap::Butt;
            const MapSnapshot map = mapOf({ layer });
            QImage image(100, 10, QImage::Format_ARGB32);
            if (raster) {
                // One point a pixel, so the dashes' lengths are in pixels.
                image = renderMapRegion(
                    map, { 0, 0, 100, 10 }, QSizeF(100, 10), QRect(0, 0, 100, 10), 1)
                            .convertToFormat(QImage::Format_ARGB32);
            } else {
                QPainter p(&image);
                EXPECT_TRUE(paintMap(p, map, { 0, 0, 100, 10 }, QRectF(0, 0, 100, 10), 1));
            }
            int inked = 0;
            for (int x = 0; x < 100; ++x)
                inked += qRed(image.pixel(x, 5)) < 128;
            return inked;
        };
        EXPECT_GE(draw({}), 98);
        // Dashes of 10 and gaps of 10: about half the line.
        EXPECT_NEAR(draw({ 10, 10 }), 50, 4);
        EXPECT_NEAR(draw({ 30, 10 }), 75, 6);
        // An odd count goes round twice: 10 on, 5 off, 5 on, 10 off, ...
        EXPECT_NEAR(draw({ 10, 5, 5, 10, 5, 5 }), draw({ 10, 5, 5 }), 2);
    }
}

TEST(ClassDrawing, CapsAndJoinsInTheRasterRender)
{
    // A line 8 pixels wide along y = 20 from x = 20, turning a right angle down at x = 60: a
    // square cap reaches half the width before its end, a butt cap none; a mitre fills the
    // corner's outer square, a bevel half of it.
    auto draw = [](LineCap cap, LineJoin join) {
        LayerSnapshot layer
            = layerOf(lineData({ { 20, 20, 60, 20, 60, 60 } }), Qt::white, 8, Qt::black);
        layer.style.lineCap = cap;
        layer.style.lineJoin = join;
        return renderMapRegion(
            mapOf({ layer }), { 0, 0, 80, 80 }, QSizeF(80, 80), QRect(0, 0, 80, 80), 1)
            .convertToFormat(QImage::Format_ARGB32);
    };
    auto ink = [](const QImage &image, int x, int y) { return 255 - qRed(image.pixel(x, y)); };
    // Image rows run down while map y runs up: the line lies along row 60, the corner at
    // (60, 60), the second leg going up the image to row 20.
    const QImage butt = draw(LineCap::Butt, LineJoin::Miter);
    const QImage square = draw(LineCap::Square, LineJoin::Bevel);
    const QImage round = draw(LineCap::Round, LineJoin::Round);
    EXPECT_LT(ink(butt, 17, 59), 20);
    EXPECT_GT(ink(square, 17, 59), 235);
    EXPECT_GT(ink(round, 18, 59), 60); // a round cap's bulge
    // The corner's outer square, (60, 60) to (64, 64): full with a mitre, its far corner
    // clear with a bevel.
    EXPECT_GT(ink(butt, 63, 63), 235);
    EXPECT_LT(ink(square, 63, 63), 20);
    EXPECT_GT(ink(square, 61, 61), 235);
}

// A fill over white, as it shows.
QColor overWhite(QColor c)
{
    const double a = c.alphaF();
    auto mix = [a](int v) { return int(std::lround(v * a + 255 * (1 - a))); };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

TEST(ClassDrawing, AbuttingClassesLeaveNoSeam)
{
    // Two fills on white: a seam lets the background through, which shows as a channel above
    // both fills' (as they show over white). Whatever else the classes differ in, their fills
    // are one pass: outlines of other widths (clear), dashed outlines whose gaps show the
    // edge, fills of other alphas.
    const QColor a(200, 60, 60), b(60, 60, 200);
    auto dashed = [](LayerClass c) {
        c.style.outline = Qt::black;
        c.style.outlineWidth = 0.75;
        c.style.outlineDash = { 3, 3 };
        return c;
    };
    auto clearOutline = [](LayerClass c, double width) {
        c.style.outline = Qt::transparent;
        c.style.outlineWidth = width;
        return c;
    };
    struct Kinds
    {
        const char *what;
        std::vector<LayerClass> classes;
    };
    const std::vector<Kinds> kinds { { "colour", { classOf(a), classOf(b) } },
        { "outline width", { clearOutline(classOf(a), 0), clearOutline(classOf(b), 2) } },
        { "dashed outline", { classOf(a), dashed(classOf(b)) } },
        { "fill alpha", { classOf(a), classOf(QColor(60, 60, 200, 190)) } },
        { "fill alpha and dashes",
            { classOf(QColor(200, 60, 60, 120)), dashed(classOf(QColor(60, 60, 200, 230))) } } };
    struct Case
    {
        const char *what;
        double pixelsPerSquare;
    };
    for (const Kinds &k : kinds) {
        SCOPED_TRACE(k.what);
        const QColor shownA = overWhite(k.classes[0].style.fill);
        const QColor shownB = overWhite(k.classes[1].style.fill);
        const int red = std::max(shownA.red(), shownB.red()) + 1;
        const int green = std::max(shownA.green(), shownB.green()) + 1;
        const int blue = std::max(shownA.blue(), shownB.blue()) + 1;
        const MapSnapshot map = MapSnapshot::of(*checkerboardMap(40, 24, k.classes));
        // Edges off the pixel grid everywhere: squares of many pixels, of a few (edges in
        // every pixel's reach), and smaller than a pixel (drawn as dots).
        for (const Case &c :
            { Case { "large", 11.37 }, Case { "small", 2.61 }, Case { "dots", 0.73 } }) {
            SCOPED_TRACE(c.what);
            const QSize size(int(40 * c.pixelsPerSquare), int(24 * c.pixelsPerSquare));
            // A third of a pixel past the grid's corner, so no edge falls on a pixel's.
            const double shift = 0.31 / c.pixelsPerSquare;
            const ExtentRect extent(
                -shift, -shift, size.width() / c.pixelsPerSquare - shift, 24 - shift);
            const QImage image
                = renderMap({ map, extent, size, 1 }).convertToFormat(QImage::Format_ARGB32);
            ASSERT_FALSE(image.isNull());
            int lighter = 0;
            // Inside the grid: away from its outer edge by a pixel.
            for (int y = 1; y < size.height() - 2; ++y) {
                for (int x = 1; x < size.width() - 2; ++x) {
                    const QRgb p = image.pixel(x, y);
                    lighter += qRed(p) > red || qGreen(p) > green || qBlue(p) > blue;
                }
            }
            EXPECT_EQ(lighter, 0);
        }
    }
}

TEST(ClassDrawing, OutlinesInTheirClassesColoursOverEveryFill)
{
    // Thick outlines (gathered apart from the fills) and thin ones (the shape's ink and the
    // fill's share within it) alike; outlines of different colours, and of one (which the
    // cells then need not carry).
    struct Case
    {
        double width;
        QColor second;
    };
    for (const Case &c : { Case { 6.0, Qt::blue }, Case { 1.0, Qt::blue }, Case { 6.0, Qt::red },
             Case { 1.0, Qt::red } }) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.second.name().toStdString());
        const double width = c.width;
        const MapSnapshot map = MapSnapshot::of(*checkerboardMap(2, 1,
            { outlinedClass(Qt::yellow, Qt::red), outlinedClass(Qt::cyan, c.second) }, width));
        // 40 pixels a square, its edges at the middle of pixels 10, 50 and 90; the outline is
        // width * 4/3 pixels wide, centred on the edge.
        const QImage image = renderMap({ map, { -0.2625, -0.25, 2.2375, 1.25 }, { 100, 60 }, 1 });
        ASSERT_FALSE(image.isNull());
        const int y = 30;
        EXPECT_TRUE(near(pixel(image, 10, y), Qt::red, 40)); // the left edge of class 0
        EXPECT_TRUE(near(pixel(image, 30, y), Qt::yellow));
        EXPECT_TRUE(near(pixel(image, 70, y), Qt::cyan));
        EXPECT_TRUE(near(pixel(image, 90, y), c.second, 40)); // the right edge of class 1
        if (width > 1) {
            // Where the two meet both outlines lie over both fills: no fill shows.
            for (const int x : { 48, 50, 52 }) {
                const QRgb p = pixel(image, x, y);
                EXPECT_LT(qGreen(p), 40) << x;
            }
        }
    }
}

TEST(ClassDrawing, OpacityAppliesOnceToTheWholeLayer)
{
    // Two squares of different classes overlapping by half, at half opacity: where they
    // overlap the background shows as much as where one lies. The same when the classes
    // differ in more than colour (here the width of a clear outline).
    for (const double width : { 0.0, 2.0 }) {
        SCOPED_TRACE(width);
        auto classes = std::make_shared<LayerClasses>();
        classes->classes = { classOf(Qt::red), classOf(Qt::blue) };
        classes->classes[1].style.outlineWidth = width;
        classes->classes[1].style.outline = Qt::transparent;
        classes->featureClass = { 0, 1 };
        Layer layer;
        layer.name = QStringLiteral("Overlap");
        layer.style.outlineWidth = 0;
        layer.style.opacity = 0.5;
        layer.data = polygonData({ { { box(0, 0, 2, 2) } }, { { box(1, 0, 3, 2) } } });
        layer.classes = classes;
        auto map = GeoMap::create(QStringLiteral("M"));
        map->setLayers({ layer });
        const QImage image = renderMap({ MapSnapshot::of(*map), { 0, 0, 3, 2 }, { 30, 20 }, 1 });
        ASSERT_FALSE(image.isNull());
        const QRgb alone = pixel(image, 5, 10), both = pixel(image, 15, 10);
        EXPECT_NEAR(qGreen(alone), 128, 2);
        EXPECT_NEAR(qGreen(both), qGreen(alone), 2);
        // ... and its colour is the two classes' mean.
        EXPECT_NEAR(qRed(both), qBlue(both), 2);
    }
}

TEST(ClassDrawing, ClassesOfOtherFillAlphasMixByCoverage)
{
    // Where two squares of fills of other alphas meet, half a pixel each, the pixel is the
    // mean of the two as they show: neither lighter (a seam) nor one drawn over the other.
    const QColor a(200, 0, 0, 255), b(0, 0, 200, 100);
    const MapSnapshot map = MapSnapshot::of(*checkerboardMap(2, 1, { classOf(a), classOf(b) }));
    // 10 pixels a square, the shared edge through the middle of pixel 10.
    const QImage image = renderMap({ map, { -0.05, 0, 1.95, 1 }, { 20, 10 }, 1 });
    ASSERT_FALSE(image.isNull());
    const QColor shownA = overWhite(a), shownB = overWhite(b);
    const QRgb edge = pixel(image, 10, 5);
    EXPECT_TRUE(near(pixel(image, 4, 5), shownA));
    EXPECT_TRUE(near(pixel(image, 15, 5), shownB));
    EXPECT_TRUE(near(edge,
        QColor((shownA.red() + shownB.red()) / 2, (shownA.green() + shownB.green()) / 2,
            (shownA.blue() + shownB.blue()) / 2),
        3))
        << qRed(edge) << " " << qGreen(edge) << " " << qBlue(edge);
}

TEST(ClassDrawing, ThinOutlinesOfOneShapeEachTakeTheirOwnColour)
{
    // A small square of one class inside a large one of another, outlines as thin and of one
    // shape but of other colours (the classes differ in fill alpha, so their fills share a
    // pass of their own): the small square's outline is its own colour, not mixed with the
    // large one's, whose ink covers it.
    const MapSnapshot map = [] {
        auto classes = std::make_shared<LayerClasses>();
        classes->classes = { outlinedClass(Qt::yellow, Qt::red),
            outlinedClass(QColor(0, 255, 255, 128), Qt::blue) };
        for (LayerClass &k : classes->classes)
            k.style.outlineWidth = 0.9; // 1.2 pixels
        classes->featureClass = { 0, 1 };
        Layer layer;
        layer.name = QStringLiteral("Nested");
        layer.data = polygonData({ { { box(0, 0, 3, 3) } }, { { box(1, 1, 2, 2) } } });
        layer.classes = classes;
        auto m = GeoMap::create(QStringLiteral("M"));
        m->setLayers({ layer });
        return MapSnapshot::of(*m);
    }();
    // 20 pixels a unit, the small square's left edge through the middle of pixel 20.
    const QImage image = renderMap({ map, { -0.025, 0, 2.975, 3 }, { 60, 60 }, 1 });
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(near(pixel(image, 20, 30), Qt::blue, 40));
    EXPECT_TRUE(near(pixel(image, 0, 30), Qt::red, 60)); // the large one's, at the frame's edge
    EXPECT_TRUE(near(pixel(image, 10, 30), Qt::yellow));
}

TEST(ClassDrawing, PointsOfClassesTakeTheirClassesMarkerSizes)
{
    // Graduated symbols: a layer of points keeps a pass a class, each in its marker's size.
    auto classes = std::make_shared<LayerClasses>();
    classes->classes = { classOf(Qt::red), classOf(Qt::blue) };
    classes->classes[0].style.markerSize = 3; // 4 pixels
    classes->classes[1].style.markerSize = 12; // 16 pixels
    classes->featureClass = { 0, 1 };
    Layer layer;
    layer.name = QStringLiteral("Towns");
    layer.style.outlineWidth = 0;
    layer.data = pointData({ 10, 10, 30, 10 });
    layer.classes = classes;
    auto map = GeoMap::create(QStringLiteral("M"));
    map->setLayers({ layer });
    const QImage image = renderMap({ MapSnapshot::of(*map), { 0, 0, 40, 20 }, { 40, 20 }, 1 });
    ASSERT_FALSE(image.isNull());
    auto inked = [&](int x0, int x1) {
        int count = 0;
        for (int y = 0; y < 20; ++y) {
            for (int x = x0; x < x1; ++x)
                count += qGreen(pixel(image, x, y)) < 128;
        }
        return count;
    };
    EXPECT_TRUE(near(pixel(image, 10, 10), Qt::red, 60));
    EXPECT_TRUE(near(pixel(image, 30, 10), Qt::blue, 60));
    EXPECT_GT(inked(20, 40), 8 * inked(0, 20));
    EXPECT_GT(inked(0, 20), 4);
}

TEST(ClassDrawing, ClassesOfOtherOutlineWidthsKeepTheirOwnOutlines)
{
    // Outlines of another width than the other classes' cannot share their pass; each class
    // still draws in its own style, the fills of all in one.
    const QColor a(200, 60, 60), b(60, 60, 200);
    std::vector<LayerClass> kinds { outlinedClass(a, Qt::black), outlinedClass(b, Qt::black) };
    kinds[1].style.outlineWidth = 3;
    const MapSnapshot map = MapSnapshot::of(*checkerboardMap(2, 1, kinds));
    const QImage image = renderMap({ map, { 0, 0, 2, 1 }, { 80, 40 }, 1 });
    EXPECT_TRUE(near(pixel(image, 20, 20), a));
    EXPECT_TRUE(near(pixel(image, 60, 20), b));
    EXPECT_TRUE(near(pixel(image, 78, 20), Qt::black, 30)); // the wide outline
    EXPECT_TRUE(near(pixel(image, 2, 20), a)); // none
}
