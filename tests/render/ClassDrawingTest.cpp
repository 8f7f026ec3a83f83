// A classified layer drawn class by class: each feature in its class's style, hidden classes
// left out, in the tiled raster render and through a painter (the PDF path) alike; and the
// dashes of an outline style.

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
    auto draw = [](std::vector<double> dash) {
        LayerSnapshot layer = layerOf(lineData({ { 0, 5, 100, 5 } }), Qt::white, 2, Qt::black);
        layer.style.outlineDash = std::move(dash);
        layer.style.lineCap = LineCap::Butt;
        const MapSnapshot map = mapOf({ layer });
        QImage image(100, 10, QImage::Format_ARGB32);
        QPainter p(&image);
        // One point a pixel, so the dashes' lengths are in pixels.
        EXPECT_TRUE(paintMap(p, map, { 0, 0, 100, 10 }, QRectF(0, 0, 100, 10), 1));
        p.end();
        int inked = 0;
        for (int x = 0; x < 100; ++x)
            inked += qRed(pixel(image, x, 5)) < 128;
        return inked;
    };
    EXPECT_GE(draw({}), 98);
    // Dashes of 10 and gaps of 10: about half the line.
    EXPECT_NEAR(draw({ 10, 10 }), 50, 4);
    EXPECT_NEAR(draw({ 30, 10 }), 75, 6);
}
