#include "Fixtures.h"
#include "orvada/render/UnavailableMark.h"
#include "orvada/widgets/MapViewWidget.h"
#include "orvada/widgets/PageLayoutWidget.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gdal.h>
#include <gtest/gtest.h>

using namespace orvada;
using namespace orvada::test;

// What the two views draw, through the map renderer, in a real window with real mouse
// input: a deep zoom by clicks, the mark of a map that cannot show all its layers, and a
// raster layer among vector layers.

namespace {

const QColor County(0x8c, 0xb3, 0x6e), Background(0xf4, 0xf1, 0xe8);

bool settle(const MapViewWidget &view)
{
    return QTest::qWaitFor([&] { return !view.isDrawPending(); }, 10000);
}

bool settle(const PageLayoutWidget &view)
{
    return QTest::qWaitFor([&] { return !view.isDrawPending() && !view.isLoading(); }, 10000);
}

// A document opened in the page layout view of a real window of the given size, as a user opens
// it, once the view has loaded and drawn it: what the view shows, and where the page lies in it.
struct ShownPage
{
    bool shown = false; // the view settled before and after the load
    QImage image;
    ViewTransform transform;
};

ShownPage openInPageView(QString path, QSize view)
{
    ShownPage result;
    QWidget window;
    auto *page = new PageLayoutWidget(&window);
    window.resize(view + QSize(20, 20));
    page->setGeometry(QRect(QPoint(10, 10), view));
    window.show();
    if (!settle(*page))
        return result;
    page->LoadDocument(path);
    if (!settle(*page))
        return result;
    result.image = page->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    result.transform = page->transform();
    result.shown = true;
    return result;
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

int pixelsOf(const QImage &drawn, QRgb colour, const QRect &within)
{
    return within.width() * within.height() - pixelsNot(drawn, colour, within);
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
        { "projected metres", countyMap("EPSG:3857", -10'862'345.678, 3'840'432.1, 50'000), 1e-3 },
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

TEST_F(ViewDrawing, MapViewMarksAMapThatCannotShowALayer)
{
    const auto map = countyMap("EPSG:3857", 0, 0, 50'000);
    show(*map);
    // The corner where the mark goes, in device pixels of the view's image.
    auto corner = [this] {
        const QImage image = view->grab().toImage();
        const qreal dpr = image.devicePixelRatio();
        return std::pair { image,
            QRect(QPointF((200 - 24) * dpr, 0).toPoint(), QSizeF(24 * dpr, 24 * dpr).toSize()) };
    };
    {
        const auto [image, at] = corner();
        EXPECT_EQ(pixelsOf(image, UnavailableMarkFill.rgb(), at), 0);
    }
    Layer missing;
    missing.name = QStringLiteral("Roads");
    missing.problem = QStringLiteral("cannot open roads.shp");
    auto withMissing = map->cloneContent();
    withMissing->addLayer(missing);
    show(*withMissing);
    const auto [image, at] = corner();
    EXPECT_GT(pixelsOf(image, UnavailableMarkFill.rgb(), at), 20);
    // Nowhere else.
    EXPECT_EQ(pixelsOf(image, UnavailableMarkFill.rgb(),
                  QRect(QPoint(0, 0), QSize(int(150 * image.devicePixelRatio()), image.height()))),
        0);
}

TEST(PageDrawing, AFrameWithoutALegendMarksAMapThatCannotShowALayer)
{
    // Two frames of one map with a layer whose file is not there; a legend lists the second
    // frame's layers, so only the first is marked.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("missing.gvd"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({
  "format": "orvada-map-document", "version": 1,
  "page": { "width": 200, "height": 100, "units": "mm" },
  "maps": [ { "name": "World", "crs": "EPSG:4326", "visibleBounds": [-10, -10, 10, 10],
    "layers": [
      { "name": "Land", "features": [ { "type": "Polygon",
          "coordinates": [[[-5, -5], [5, -5], [5, 5], [-5, 5], [-5, -5]]] } ] },
      { "name": "Roads", "source": "no-such-roads.geojson" } ] } ],
  "focusMap": "World",
  "elements": [
    { "type": "mapFrame", "id": "bare", "map": "World",
      "place": { "x": 0, "y": 0, "width": 100, "height": 100 } },
    { "type": "mapFrame", "id": "listed", "map": "World",
      "place": { "x": 100, "y": 0, "width": 100, "height": 70 } },
    { "type": "legend", "frame": "listed",
      "place": { "x": 100, "y": 70, "width": 100, "height": 30 } } ]
})");
    file.close();
    const ShownPage opened = openInPageView(path, QSize(400, 200));
    ASSERT_TRUE(opened.shown);
    const QImage &image = opened.image;
    const qreal dpr = image.devicePixelRatio();
    const ViewTransform &shown = opened.transform;
    auto frameCorner = [&](const ExtentRect &place) {
        const QRectF frame = shown.toPixel(place);
        return QRectF(frame.right() - 24, frame.top(), 24, 24).intersected(frame);
    };
    auto marked = [&](const QRectF &r) {
        const QRect device(
            QPointF(r.left() * dpr, r.top() * dpr).toPoint(), (r.size() * dpr).toSize());
        return pixelsOf(image, UnavailableMarkFill.rgb(), device);
    };
    EXPECT_GT(marked(frameCorner({ 0, 0, 100, 100 })), 10);
    EXPECT_EQ(marked(frameCorner({ 100, 0, 200, 70 })), 0);
}

// A raster layer in the page view as a user opens it: the document names a GeoTIFF, the load
// reads its header, and the frame shows its cells (through a ramp of one colour) in the map's
// system, under the vector layer above it and over the one below, with nothing marked.
TEST(PageDrawing, AFrameShowsARasterLayerAmongVectorLayers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    GDALAllRegister();
    GDALDatasetH tiff = GDALCreate(GDALGetDriverByName("GTiff"),
        dir.filePath(QStringLiteral("flat.tif")).toUtf8().constData(), 40, 40, 1, GDT_Byte,
        nullptr);
    ASSERT_NE(tiff, nullptr);
    double transform[6] = { -20, 1, 0, 20, 0, -1 };
    GDALSetGeoTransform(tiff, transform);
    GDALSetProjection(tiff,
        R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4326"]])");
    GDALFillRaster(GDALGetRasterBand(tiff, 1), 7, 0);
    GDALClose(tiff);
    const QString path = dir.filePath(QStringLiteral("raster.gvd"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({
  "format": "orvada-map-document", "version": 1,
  "page": { "width": 100, "height": 100, "units": "mm" },
  "maps": [ { "name": "World", "crs": "EPSG:3857", "background": "#ffffff",
    "visibleBoundsLonLat": [-10, -10, 10, 10],
    "layers": [
      { "name": "Under", "features": [ { "type": "Polygon",
          "coordinates": [[[-30, -30], [30, -30], [30, 30], [-30, 30], [-30, -30]]] } ],
        "style": { "fill": "#00ff00", "outline": "none" } },
      { "name": "Flat", "source": "flat.tif",
        "raster": { "ramp": [[0, "#0000ff"], [10, "#0000ff"]] } },
      { "name": "Over", "features": [ { "type": "Polygon",
          "coordinates": [[[-10, -10], [0, -10], [0, 10], [-10, 10], [-10, -10]]] } ],
        "style": { "fill": "#ff0000", "outline": "none" } } ] } ],
  "focusMap": "World",
  "elements": [ { "type": "mapFrame", "map": "World",
      "place": { "x": 0, "y": 0, "width": 100, "height": 100 } } ]
})");
    file.close();
    const ShownPage opened = openInPageView(path, QSize(300, 300));
    ASSERT_TRUE(opened.shown);
    const QImage &image = opened.image;
    const qreal dpr = image.devicePixelRatio();
    const QRectF frame = opened.transform.toPixel(ExtentRect(0, 0, 100, 100));
    auto at = [&](double fx, double fy) {
        return image.pixel(QPointF(
            (frame.left() + fx * frame.width()) * dpr, (frame.top() + fy * frame.height()) * dpr)
                               .toPoint());
    };
    EXPECT_EQ(QColor(at(0.75, 0.5)), QColor(Qt::blue)); // the raster, over the green
    EXPECT_EQ(QColor(at(0.25, 0.5)), QColor(Qt::red)); // the layer above it
    const QRect corner(QPointF((frame.right() - 24) * dpr, frame.top() * dpr).toPoint(),
        QSize(int(24 * dpr), int(24 * dpr)));
    EXPECT_EQ(pixelsOf(image, UnavailableMarkFill.rgb(), corner), 0);
}

TEST(PageDrawing, LabelsOfALoadedDocumentShowInTheirFrame)
{
    // A country and two towns labelled in red, a legend over the frame's lower right corner.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("labels.gvd"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({
  "format": "orvada-map-document", "version": 1,
  "page": { "width": 200, "height": 100, "units": "mm" },
  "maps": [ { "name": "M", "crs": "EPSG:4326", "visibleBounds": [-10, -10, 10, 10],
    "layers": [
      { "name": "Land", "label": { "field": "name", "fontSize": 14, "color": "#dc0000" },
        "features": [ { "type": "Feature", "properties": { "name": "Terra" }, "geometry": { "type": "Polygon",
          "coordinates": [[[-8, -3], [8, -3], [8, 3], [-8, 3], [-8, -3]]] } } ] },
      { "name": "Towns", "label": { "field": "name", "fontSize": 12, "color": "#dc0000", "haloWidth": 1 },
        "features": [
          { "type": "Feature", "properties": { "name": "Nord" }, "geometry": { "type": "Point", "coordinates": [-6, 7] } },
          { "type": "Feature", "properties": { "name": "القاهرة" }, "geometry": { "type": "Point", "coordinates": [9.5, -8] } } ] } ] } ],
  "focusMap": "M",
  "elements": [
    { "type": "mapFrame", "id": "f", "map": "M", "place": { "x": 0, "y": 0, "width": 100, "height": 100 } },
    { "type": "legend", "frame": "f", "place": { "x": 70, "y": 75, "width": 60, "height": 25 } } ]
})");
    file.close();
    const ShownPage opened = openInPageView(path, QSize(400, 200));
    ASSERT_TRUE(opened.shown);
    const QImage &image = opened.image;
    const qreal dpr = image.devicePixelRatio();
    const ViewTransform &shown = opened.transform;
    auto red = [&](const ExtentRect &place) {
        const QRectF r = shown.toPixel(place);
        const QRect device
            = QRect(QPointF(r.left() * dpr, r.top() * dpr).toPoint(), (r.size() * dpr).toSize())
                  .intersected(image.rect());
        int n = 0;
        for (int y = device.top(); y <= device.bottom(); ++y)
            for (int x = device.left(); x <= device.right(); ++x) {
                const QRgb c = image.pixel(x, y);
                n += qRed(c) > 150 && qGreen(c) < 90 && qBlue(c) < 90;
            }
        return n;
    };
    // The country's name in the middle of the frame, the northern town's to its right.
    EXPECT_GT(red({ 30, 40, 70, 60 }), 20);
    EXPECT_GT(red({ 20, 10, 50, 25 }), 5);
    // Nothing outside the frame, nor under the legend: the town in the corner is labelled
    // above, clear of it, or not at all.
    EXPECT_EQ(red({ 100, 0, 200, 100 }), 0);
    EXPECT_EQ(red({ 70, 75, 100, 100 }), 0);
}
