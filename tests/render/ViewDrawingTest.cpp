#include "orvada/widgets/MapViewWidget.h"

#include "Fixtures.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace orvada;
using namespace orvada::test;

// What the views draw, through the map renderer, in a real window with real mouse input.

namespace {

const QColor County(0x8c, 0xb3, 0x6e), Background(0xf4, 0xf1, 0xe8);

bool settle(const MapViewWidget &view)
{
    return QTest::qWaitFor([&] { return !view.isDrawPending(); }, 10000);
}

// A map of one county some 50 km (half a degree) across.
std::shared_ptr<GeoMap> countyMap(const char *crs, double west, double south, double size)
{
    auto map = GeoMap::create(QStringLiteral("County"));
    map->setCrs(QString::fromLatin1(crs));
    map->setBackground(Background);
    Layer layer;
    layer.name = QStringLiteral("County");
    layer.style.fill = County;
    layer.style.outlineWidth = 0;
    layer.data = polygonData({ { { box(west, south, west + size, south + size) } } });
    map->addLayer(layer);
    map->setVisibleBounds(ExtentRect(west, south, west + size, south + size));
    return map;
}

int pixelsNot(const QImage &drawn, QRgb colour, const QRect &within)
{
    const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            n += image.pixel(x, y) != colour;
    return n;
}

struct ViewDrawing : ::testing::Test
{
    QWidget window;
    MapViewWidget *view = new MapViewWidget(&window);

    void SetUp() override
    {
        window.resize(220, 170);
        view->setGeometry(10, 10, 200, 150);
        view->setShowScrollbars(false);
        window.show();
        ASSERT_TRUE(settle(*view));
    }

    // The content of map in the view, shown at its bounds, as the program copies it.
    void show(const GeoMap &map)
    {
        view->geoMap()->assignContent(map);
        view->setExtent(map.visibleBounds());
        ASSERT_TRUE(settle(*view));
    }

    // A click without a drag, which the program answers as it does: zoom to the rectangle.
    void clickToZoom(QPoint at)
    {
        QTimer::singleShot(0, [&] { QTest::mouseRelease(view, Qt::LeftButton, {}, at); });
        QTest::mousePress(view, Qt::LeftButton, {}, at);
        ASSERT_TRUE(settle(*view));
    }
};

} // namespace

TEST_F(ViewDrawing, ThirtyTwoClicksIntoACountyStillShowItsFill)
{
    QObject::connect(view, &MapViewWidget::MouseDown, view, [this](qint32 button) {
        if (button == 1)
            view->setExtent(view->DragRectangle());
    });
    const struct
    {
        const char *name;
        std::shared_ptr<GeoMap> map;
        double widest; // what the view must be narrower than in the end
    } cases[] = {
        { "projected metres", countyMap("EPSG:3857", -10'862'345.678, 3'840'432.1, 50'000),
            1e-3 },
        { "geographic degrees", countyMap("EPSG:4326", -97.623456789, 32.737654321, 0.5), 1e-8 },
    };
    for (const auto &c : cases) {
        show(*c.map);
        // Each click zooms in two times about a point inside the county, off the centre.
        for (int click = 1; click <= 32; ++click) {
            clickToZoom(QPoint(120, 60));
            const ShownFrame &frame = view->shownFrame();
            ASSERT_FALSE(frame.isNull()) << c.name << " " << click;
            const QImage image = frame.image;
            EXPECT_EQ(pixelsNot(image, County.rgb(), image.rect()), 0)
                << c.name << " after " << click << " clicks";
        }
        EXPECT_LT(view->Extent().width(), c.widest) << c.name;
        // What the window shows is that image.
        const QImage grabbed = view->grab().toImage();
        EXPECT_EQ(pixelsNot(grabbed, County.rgb(), QRect(QPoint(0, 0), grabbed.size())), 0)
            << c.name;
    }
}
