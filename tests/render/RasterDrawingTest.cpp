// Raster layers drawn by the map renderer from an in-memory raster: the warp against the exact
// transform pixel by pixel, the approximation's error bound, the overview a view reads, the
// colours of ramps (ends, stops, discrete steps), tables and RGB, opacity, no-data, the grey's
// extremes from the smallest overview, hillshade in tiles against one piece, and a cancelled
// draw that stops reading.

#include "Fixtures.h"
#include "orvada/base/WorkerPool.h"
#include "orvada/document/geometry/Reprojection.h"
#include "orvada/model/Classification.h"
#include "orvada/render/Decimation.h"
#include "orvada/render/MapRenderer.h"
#include "orvada/render/raster/Hillshade.h"
#include "orvada/render/raster/RasterLayerDraw.h"
#include "orvada/render/raster/RasterWarp.h"
#include "tests/support/MemoryRaster.h"

#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <thread>

using namespace orvada;
using namespace orvada::test;

namespace {

LayerSnapshot rasterLayer(
    std::shared_ptr<const RasterData> data, RasterStyle style = {}, double opacity = 1)
{
    LayerSnapshot layer;
    layer.name = QStringLiteral("Raster");
    layer.style.opacity = opacity;
    layer.raster = std::move(data);
    layer.rasterStyle = std::move(style);
    return layer;
}

MapSnapshot rasterMap(LayerSnapshot layer, const QString &crs = QStringLiteral("EPSG:4326"),
    QColor background = Qt::white)
{
    MapSnapshot map = mapOf({ std::move(layer) }, background);
    map.crs = crs;
    return map;
}

QImage render(const MapSnapshot &map, const ExtentRect &extent, QSize size,
    const std::atomic<bool> *cancel = nullptr)
{
    return renderMapRegion(
        map, extent, QSizeF(size), QRect(QPoint(0, 0), size), ScreenPixelsPerPoint, cancel)
        .convertToFormat(QImage::Format_ARGB32);
}

int channelDifference(QRgb a, QRgb b)
{
    return std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
        std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b)) });
}

// A smooth field with some sharper detail, 0 to 255.
float field(double x, double y)
{
    return float(
        127.5 + 90 * std::sin(x / 9.0) * std::cos(y / 7.0) + 37 * std::sin((x + 2 * y) / 3.0));
}

std::shared_ptr<MemoryRaster> fieldRaster(int width, int height, double x0, double y0, double x1,
    double y1, const QString &crs = QStringLiteral("EPSG:4326"))
{
    RasterInfo info = rasterInfo(width, height, 1, x0, y0, x1, y1, crs);
    info.bands[0].storedMinimum = 0;
    info.bands[0].storedMaximum = 255;
    std::vector<float> cells(std::size_t(width) * height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            cells[std::size_t(r) * width + c] = field(c, r);
    return std::make_shared<MemoryRaster>(info, std::move(cells));
}

// Bilinear interpolation of cells at the cell coordinates (u, v), edges repeated.
double bilinearAt(const std::vector<float> &cells, int width, int height, double u, double v)
{
    const double x = u - 0.5, y = v - 0.5;
    const int i = int(std::floor(x)), j = int(std::floor(y));
    const double fx = x - i, fy = y - j;
    auto at = [&](int c, int r) {
        return double(
            cells[std::size_t(std::clamp(r, 0, height - 1)) * width + std::clamp(c, 0, width - 1)]);
    };
    return (1 - fy) * ((1 - fx) * at(i, j) + fx * at(i + 1, j))
        + fy * ((1 - fx) * at(i, j + 1) + fx * at(i + 1, j + 1));
}

} // namespace

// Longitudes and latitudes drawn in Mercator: each pixel as the exact transform of its centre,
// interpolated bilinearly, would show it.
TEST(RasterDrawing, WarpAgreesWithTheExactTransformPixelByPixel)
{
    const int width = 240, height = 200;
    auto data = fieldRaster(width, height, -30, -10, 30, 40);
    std::vector<float> cells(std::size_t(width) * height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            cells[std::size_t(r) * width + c] = field(c, r);
    const QString mercator = QStringLiteral("EPSG:3857");
    double corners[] = { -25, -5, 25, 35 };
    reprojectPoints(corners, 2, QStringLiteral("EPSG:4326"), mercator);
    const ExtentRect extent(corners[0], corners[1], corners[2], corners[3]);
    // More pixels than cells: the view needs the full resolution.
    const QSize size(360, 330);
    const QImage image = render(rasterMap(rasterLayer(data), mercator), extent, size);

    std::vector<double> centres;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            centres.push_back(extent.xMin() + (x + 0.5) * extent.width() / size.width());
            centres.push_back(extent.yMax() - (y + 0.5) * extent.height() / size.height());
        }
    }
    reprojectPoints(centres.data(), centres.size() / 2, mercator, QStringLiteral("EPSG:4326"));
    double total = 0;
    int worst = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const std::size_t k = 2 * (std::size_t(y) * size.width() + x);
            const double u = (centres[k] + 30) / 60 * width,
                         v = (40 - centres[k + 1]) / 50 * height;
            const int grey
                = int(std::lround(std::clamp(bilinearAt(cells, width, height, u, v), 0.0, 255.0)));
            const int d = channelDifference(image.pixel(x, y), qRgb(grey, grey, grey));
            total += d;
            worst = std::max(worst, d);
        }
    }
    EXPECT_LE(total / (size.width() * size.height()), 0.5);
    EXPECT_LE(worst, 3);
}

// The approximation stays within its tolerance of the exact transform at every pixel, asks the
// exact transform for far fewer points than pixels where it is smooth, and leaves pixels without
// an image as NaN.
TEST(RasterDrawing, ApproximationStaysWithinTolerance)
{
    struct Case
    {
        const char *name;
        raster::ExactTransform exact;
        double tolerance;
    };
    auto curved = [](double *xy, std::size_t n) {
        for (std::size_t k = 0; k < 2 * n; k += 2) {
            const double x = xy[k], y = xy[k + 1];
            xy[k] = 1e5 + 40 * std::sin(x / 60) + 0.3 * y;
            xy[k + 1] = 2e5 + 0.01 * x * y + std::exp(y / 80);
        }
    };
    auto cutOff = [curved](double *xy, std::size_t n) {
        std::vector<bool> outside(n);
        for (std::size_t k = 0; k < n; ++k)
            outside[k] = std::hypot(xy[2 * k] - 150, xy[2 * k + 1] - 90) < 50;
        curved(xy, n);
        for (std::size_t k = 0; k < n; ++k)
            if (outside[k])
                xy[2 * k] = xy[2 * k + 1] = NAN;
    };
    const Case cases[] = {
        { "curved", curved, 0.125 },
        { "curved, fine", curved, 0.01 },
        { "with a hole", cutOff, 0.125 },
    };
    const int width = 257, height = 190;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        raster::CellMap cells;
        raster::approximateCells(c.exact, width, height, c.tolerance, cells);
        std::vector<double> exact;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                exact.insert(exact.end(), { x + 0.5, y + 0.5 });
        c.exact(exact.data(), exact.size() / 2);
        double worst = 0;
        int wrongHoles = 0;
        for (std::size_t p = 0; p < exact.size() / 2; ++p) {
            const double ex = exact[2 * p], ey = exact[2 * p + 1];
            const double ax = cells.offsets[2 * p] + cells.originX,
                         ay = cells.offsets[2 * p + 1] + cells.originY;
            if (std::isnan(ex) != std::isnan(ax)) {
                ++wrongHoles;
                continue;
            }
            if (!std::isnan(ex))
                worst = std::max({ worst, std::abs(ax - ex), std::abs(ay - ey) });
        }
        // Floats of offsets from the origin add a little to the tolerance.
        EXPECT_LE(worst, c.tolerance * 1.05 + 1e-4);
        EXPECT_EQ(wrongHoles, 0);
        if (c.tolerance >= 0.1) {
            EXPECT_LT(cells.exactPoints, std::size_t(width * height / 4));
        }
    }
}

TEST(RasterDrawing, ViewReadsTheCoarsestOverviewAtLeastAsFineAsItsPixels)
{
    RasterInfo info = rasterInfo(2000, 1000, 1, 0, 0, 2, 1);
    info.overviews = { QSize(1000, 500), QSize(500, 250), QSize(250, 125) };
    const struct
    {
        double cellsPerPixel;
        int overview;
    } cases[] = { { 0.5, -1 }, { 1, -1 }, { 1.9, -1 }, { 2, 0 }, { 3.9, 0 }, { 4, 1 }, { 8, 2 },
        { 1e6, 2 }, { NAN, -1 } };
    for (const auto &c : cases)
        EXPECT_EQ(raster::levelFor(info, c.cellsPerPixel).overview, c.overview) << c.cellsPerPixel;
    info.overviews.clear();
    const raster::RasterLevel subsampled = raster::levelFor(info, 5);
    EXPECT_EQ(subsampled.overview, -1);
    EXPECT_EQ(subsampled.width, 500);
    EXPECT_DOUBLE_EQ(subsampled.factorX, 4);
}

// Each colour at the centre of its cell: one row of cells, one a value, drawn at 11 pixels a
// cell in the raster's own system, so that a pixel's centre is the cell's.
class Colours : public ::testing::Test
{
protected:
    static std::vector<QRgb> drawn(std::vector<float> values, RasterStyle style, double opacity = 1,
        int bands = 1, RasterBandInfo band = {})
    {
        const int n = int(values.size()) / bands;
        RasterInfo info = rasterInfo(n, 1, bands, 0, 0, n, 1);
        for (RasterBandInfo &b : info.bands)
            b = band;
        auto data = std::make_shared<MemoryRaster>(info, std::move(values));
        const QImage image = render(rasterMap(rasterLayer(data, style, opacity), {}, Qt::white),
            ExtentRect(0, 0, n, 1), QSize(11 * n, 11));
        std::vector<QRgb> out;
        for (int i = 0; i < n; ++i)
            out.push_back(image.pixel(11 * i + 5, 5));
        return out;
    }

    static void expectColours(const std::vector<QRgb> &got, const std::vector<QColor> &want)
    {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_LE(channelDifference(got[i], want[i].rgba()), 1)
                << "cell " << i << ": " << QColor(got[i]).name().toStdString() << " for "
                << want[i].name().toStdString();
    }
};

TEST_F(Colours, LinearRampInterpolatesInOklabAndTakesItsEndsBeyondTheStops)
{
    RasterStyle style;
    style.ramp = { { 0, Qt::red }, { 100, Qt::blue }, { 200, Qt::yellow } };
    style.resampling = RasterResampling::Nearest;
    expectColours(drawn({ -50, 0, 50, 100, 125, 200, 1e9, NAN }, style),
        { Qt::red, Qt::red, mixInOklab(Qt::red, Qt::blue, 0.5), Qt::blue,
            mixInOklab(Qt::blue, Qt::yellow, 0.25), Qt::yellow, Qt::yellow, Qt::white });
}

TEST_F(Colours, DiscreteRampTakesEachStopFromItsValueUp)
{
    RasterStyle style;
    style.ramp = { { 0, Qt::red }, { 10, Qt::green }, { 20, Qt::blue } };
    style.rampType = RasterRampType::Discrete;
    // Nearest by default: no colour between two stops' appears.
    expectColours(drawn({ -5, 0, 9.99f, 10, 15, 20, 25 }, style),
        { Qt::red, Qt::red, Qt::red, Qt::green, Qt::green, Qt::blue, Qt::blue });
}

TEST_F(Colours, TableRgbGreyOpacityAndNoData)
{
    RasterBandInfo paletted;
    paletted.colour = RasterBandColour::Palette;
    paletted.integer = true;
    paletted.colourTable = { qRgb(255, 0, 0), qRgb(0, 255, 0), qRgba(0, 0, 0, 0) };
    // An index beyond the table, and a transparent entry, show what lies beneath.
    expectColours(drawn({ 0, 1, 2, 7, NAN }, {}, 1, 1, paletted),
        { Qt::red, Qt::green, Qt::white, Qt::white, Qt::white });

    // Three bands: red, green and blue; a fourth is alpha.
    expectColours(drawn({ 255, 0, 10, /**/ 0, 255, 20, /**/ 0, 0, 30 }, {}, 1, 3),
        { QColor(255, 0, 0), QColor(0, 255, 0), QColor(10, 20, 30) });
    expectColours(drawn({ 0, 0, /**/ 0, 0, /**/ 255, 255, /**/ 255, 0 }, {}, 1, 4),
        { QColor(0, 0, 255), Qt::white });
    // Bands named: the blue band first.
    RasterStyle swapped;
    swapped.bands = { 3, 2, 1 };
    expectColours(drawn({ 255, 0, /**/ 0, 0, /**/ 0, 255 }, swapped, 1, 3),
        { QColor(0, 0, 255), QColor(255, 0, 0) });

    // One band without a table: grey from its stored extremes; half opaque over white; a
    // value the style calls no data shows nothing.
    RasterBandInfo grey;
    grey.storedMinimum = 100;
    grey.storedMaximum = 200;
    RasterStyle noData;
    noData.noData = 150;
    noData.resampling = RasterResampling::Nearest;
    expectColours(drawn({ 50, 100, 150, 175, 200 }, noData, 0.5, 1, grey),
        { QColor(128, 128, 128), QColor(128, 128, 128), Qt::white, QColor(223, 223, 223),
            Qt::white });
}

TEST(RasterDrawing, GreyExtremesComeFromTheSmallestOverviewOnceAndAreKept)
{
    RasterInfo info = rasterInfo(64, 64, 1, 0, 0, 1, 1);
    std::vector<float> cells(64 * 64, 10);
    cells[0] = -1000; // a single cell the overview averages away
    cells[64 * 64 - 1] = 30;
    auto data = std::make_shared<MemoryRaster>(info, cells);
    data->addOverview(32, 32);
    data->addOverview(8, 8);
    std::shared_ptr<const RasterData> shared = data;
    const auto first = raster::bandExtremes(shared, 1, std::nullopt, nullptr);
    ASSERT_TRUE(first);
    // The 8 × 8 overview's means: -1000 and 30 among 63 tens.
    EXPECT_NEAR(first->first, (-1000 + 63 * 10) / 64.0, 1e-3);
    EXPECT_NEAR(first->second, (30 + 63 * 10) / 64.0, 1e-3);
    EXPECT_EQ(data->cellsRead.load(), 64);
    const auto again = raster::bandExtremes(shared, 1, std::nullopt, nullptr);
    EXPECT_EQ(again, first);
    EXPECT_EQ(data->reads.load(), 1);
}

// A hillshade drawn in tiles shows no seam: it matches the same view drawn as one piece to
// a grey level, both from an overview, so that the tiles' cells line up with it.
TEST(RasterDrawing, HillshadeInTilesMatchesOnePiece)
{
    const int n = 600;
    RasterInfo info = rasterInfo(n, n, 1, 10, 40, 13, 43);
    std::vector<float> cells(std::size_t(n) * n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            cells[std::size_t(r) * n + c] = float(
                2500 * std::sin(c / 13.0) * std::cos(r / 17.0) + 3 * ((c * 7 + r * 13) % 11));
    auto data = std::make_shared<MemoryRaster>(info, cells);
    data->addOverview(300, 300);
    RasterStyle style;
    style.hillshade = RasterHillshade {};
    const MapSnapshot map = rasterMap(rasterLayer(data, style), QStringLiteral("EPSG:4326"));
    const ExtentRect extent(10.2, 40.2, 12.8, 42.8);
    const QSize size(257, 257); // less than a cell a pixel: the overview
    const QImage tiled = render(map, extent, size);

    QImage whole(size, QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::white);
    const Mapping m = Mapping::of(extent, QRectF(QPointF(0, 0), QSizeF(size)), 1);
    const raster::RasterLayerDraw draw(map.layers[0], map.crs, m, nullptr);
    ASSERT_TRUE(draw.problem().isEmpty());
    ASSERT_TRUE(draw.paintTile(whole, QPoint(0, 0), nullptr));
    whole = whole.convertToFormat(QImage::Format_ARGB32);
    int worst = 0, darkest = 255, lightest = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            worst = std::max(worst, channelDifference(tiled.pixel(x, y), whole.pixel(x, y)));
            darkest = std::min(darkest, qRed(whole.pixel(x, y)));
            lightest = std::max(lightest, qRed(whole.pixel(x, y)));
        }
    }
    EXPECT_LE(worst, 1);
    EXPECT_GT(lightest - darkest, 40); // the shading is not all one grey
}

// Light from the north-west lights a slope that faces it and leaves the opposite one darker;
// flat ground takes the sine of the light's altitude; longitudes shrink toward the poles, so
// the same rise over a degree of longitude is steeper at 60 degrees than at the equator.
TEST(RasterDrawing, HillshadeFacesTheLight)
{
    const float rampEast[] = { 0, 100, 200, 0, 100, 200, 0, 100, 200 };
    float shade[9];
    raster::CellGeometry metres;
    metres.column = { 100, 0 };
    metres.row = { 0, -100 };
    raster::hillshade(rampEast, 3, 3, metres, {}, shade); // rises eastward: faces west
    const float flat[9] = {};
    float flatShade[9];
    raster::hillshade(flat, 3, 3, metres, {}, flatShade);
    EXPECT_NEAR(flatShade[4], std::sin(45 * std::numbers::pi / 180), 1e-6);
    EXPECT_GT(shade[4], flatShade[4]);
    const float rampWest[] = { 200, 100, 0, 200, 100, 0, 200, 100, 0 };
    raster::hillshade(rampWest, 3, 3, metres, {}, shade);
    EXPECT_LT(shade[4], flatShade[4]);

    raster::CellGeometry degrees;
    degrees.column = { 0.001, 0 };
    degrees.row = { 0, -0.001 };
    degrees.geographic = true;
    float equator[9], north[9];
    raster::hillshade(rampWest, 3, 3, degrees, {}, equator);
    degrees.latitude = 60;
    raster::hillshade(rampWest, 3, 3, degrees, {}, north);
    EXPECT_LT(north[4], equator[4]);
    const float missing[] = { NAN, 0, 0, 0, NAN, 0, 0, 0, 0 };
    raster::hillshade(missing, 3, 3, metres, {}, shade);
    EXPECT_TRUE(std::isnan(shade[4]));
    EXPECT_NEAR(shade[1], flatShade[4], 1e-6); // a missing neighbour counts as the cell itself
}

// A draw cancelled while it reads stops: the render gives nothing, and the tiles that had not
// begun reading never read.
TEST(RasterDrawing, CancelledDrawStopsReading)
{
    auto data = fieldRaster(2000, 2000, 0, 0, 10, 10);
    std::atomic<bool> cancel { false };
    data->beforeRead = [&cancel] { cancel = true; };
    const MapSnapshot map = rasterMap(rasterLayer(data), QStringLiteral("EPSG:4326"));
    const QImage image = render(map, ExtentRect(0, 0, 10, 10), QSize(1024, 1024), &cancel);
    EXPECT_TRUE(image.isNull());
    EXPECT_GE(data->reads.load(), 1);
    // At most the tiles that were under way when the first read began.
    EXPECT_LE(data->reads.load(), workerCount());
    EXPECT_EQ(data->cellsRead.load(), 0);
}

// A draw superseded while a read is under way (the view asked for another frame): the read
// stops at its next row and the render gives nothing, rather than reading the rest first.
TEST(RasterDrawing, DrawSupersededInTheMiddleOfAReadStopsReading)
{
    auto data = fieldRaster(2000, 2000, 0, 0, 10, 10);
    std::atomic<bool> cancel { false }, underway { false };
    // Each read holds after its first row until the draw is superseded.
    data->afterRow = [&] {
        underway = true;
        underway.notify_all();
        cancel.wait(false);
    };
    std::thread superseding([&] {
        underway.wait(false);
        cancel = true;
        cancel.notify_all();
    });
    const MapSnapshot map = rasterMap(rasterLayer(data), QStringLiteral("EPSG:4326"));
    const QImage image = render(map, ExtentRect(0, 0, 10, 10), QSize(1024, 1024), &cancel);
    superseding.join();
    EXPECT_TRUE(image.isNull());
    // A row for each read that was under way, of the hundreds each tile needs.
    EXPECT_GE(data->rowsRead.load(), 1);
    EXPECT_LE(data->rowsRead.load(), workerCount());
    EXPECT_EQ(data->cellsRead.load(), 0);
}

// What a draw says of a raster (blocks that could not be read) reaches the log once for each
// layer, named, however many tiles and frames read the broken blocks and whichever block each
// names.
TEST(RasterDrawing, ABrokenBlocksWarningIsSaidOnceALayerOverFrames)
{
    auto broken = [](const QString &file) {
        auto data = fieldRaster(400, 400, 0, 0, 10, 10);
        // The blocks of 64 × 64 cells in the top right quarter cannot be read.
        data->warningOf = [file](QRect window, int) {
            const QRect bad(200, 0, 200, 200);
            if (!window.intersects(bad))
                return QString();
            const QRect first = window.intersected(bad);
            return QStringLiteral("%1: part of it could not be read and is drawn as nothing there "
                                  "(block %2 at row %3)")
                .arg(file)
                .arg(first.left() / 64 + first.top() / 64 * 7)
                .arg(first.top());
        };
        return data;
    };
    LayerSnapshot a = rasterLayer(broken(QStringLiteral("a.tif")));
    a.name = QStringLiteral("Relief");
    LayerSnapshot b = rasterLayer(broken(QStringLiteral("b.tif")));
    b.name = QStringLiteral("Land cover");
    b.style.opacity = 0.5;
    MapSnapshot map = mapOf({ a, b });
    map.crs = QStringLiteral("EPSG:4326");
    // The map view's copy of the map shares its layers' rasters.
    const MapSnapshot copy = map;

    const LogCapture log("orvada.render");
    const struct
    {
        const MapSnapshot *map;
        ExtentRect extent;
        QSize size;
    } frames[] = {
        { &map, ExtentRect(0, 0, 10, 10), QSize(600, 600) },
        { &map, ExtentRect(4, 4, 10, 10), QSize(700, 500) },
        { &copy, ExtentRect(5, 5, 9, 9), QSize(300, 300) },
        { &copy, ExtentRect(0, 0, 10, 10), QSize(600, 600) },
    };
    for (const auto &f : frames)
        ASSERT_FALSE(render(*f.map, f.extent, f.size).isNull());
    const QStringList said = log.warnings();
    ASSERT_EQ(said.size(), 2) << said.join(QLatin1Char('\n')).toStdString();
    for (const char *name : { "\"Relief\"", "\"Land cover\"" })
        EXPECT_EQ(said.filter(QLatin1String(name)).size(), 1) << name;
    EXPECT_TRUE(said.filter(QStringLiteral("Relief")).first().contains(QStringLiteral("a.tif")));
    EXPECT_TRUE(said.filter(QStringLiteral("nothing there")).size() == 2);
}

// Through a painter (the PDF path): one image of the raster at the device's resolution, in the
// layer's place between vector layers.
TEST(RasterDrawing, PainterDrawsTheRasterAmongVectorLayers)
{
    RasterStyle style;
    style.ramp = { { 0, Qt::blue }, { 1, Qt::blue } };
    auto data = std::make_shared<MemoryRaster>(
        rasterInfo(4, 4, 1, 0, 0, 10, 10), std::vector<float>(16, 0.5f));
    LayerSnapshot under = layerOf(polygonData({ { { box(0, 0, 10, 10) } } }), Qt::red);
    LayerSnapshot over = layerOf(polygonData({ { { box(0, 0, 5, 5) } } }), Qt::green);
    MapSnapshot map = mapOf({ under, rasterLayer(data, style), over });
    map.crs = QStringLiteral("EPSG:4326");
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        ASSERT_TRUE(paintMap(painter, map, ExtentRect(0, 0, 10, 10), QRectF(0, 0, 100, 100), 1));
    }
    EXPECT_LE(channelDifference(pixel(image, 20, 20), qRgb(0, 0, 255)), 1);
    EXPECT_LE(channelDifference(pixel(image, 20, 80), qRgb(0, 255, 0)), 1);
    const QImage tiled = render(map, ExtentRect(0, 0, 10, 10), QSize(100, 100));
    EXPECT_LE(channelDifference(tiled.pixel(20, 20), qRgb(0, 0, 255)), 1);
    EXPECT_LE(channelDifference(tiled.pixel(20, 80), qRgb(0, 255, 0)), 1);
}

// A view across the raster's seam (longitudes -180 to 180 seen in a Mercator centred on 180°)
// draws both ends of the raster, each from a read of its own: a tile astride the seam reads
// the columns at each end, not the whole width between them, nor a coarser level.
TEST(RasterDrawing, ViewAcrossTheRastersSeamReadsEachEnd)
{
    const int width = 3600, height = 100;
    RasterInfo info = rasterInfo(width, height, 1, -180, -5, 180, 5);
    std::vector<float> cells(std::size_t(width) * height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            cells[std::size_t(r) * width + c] = c < width / 2 ? 0 : 1; // west red, east blue
    auto data = std::make_shared<MemoryRaster>(info, cells);
    RasterStyle style;
    style.ramp = { { 0, Qt::red }, { 1, Qt::blue } };
    style.rampType = RasterRampType::Discrete;
    const QString pacific = QStringLiteral("+proj=merc +lon_0=180 +type=crs");
    // The seam at 0.65 of the width, off any tile's edge.
    double corners[] = { 178.7, -2, -179.3, 2 };
    reprojectPoints(corners, 2, QStringLiteral("EPSG:4326"), pacific);
    ASSERT_LT(corners[0], corners[2]);
    const QImage image = render(rasterMap(rasterLayer(data, style), pacific),
        ExtentRect(corners[0], corners[1], corners[2], corners[3]), QSize(200, 200));
    // West of the seam lies the raster's east end, east of it its west end.
    for (const int y : { 5, 100, 195 }) {
        EXPECT_EQ(QColor(image.pixel(5, y)), QColor(Qt::blue));
        EXPECT_EQ(QColor(image.pixel(128, y)), QColor(Qt::blue));
        EXPECT_EQ(QColor(image.pixel(132, y)), QColor(Qt::red));
        EXPECT_EQ(QColor(image.pixel(194, y)), QColor(Qt::red));
    }
    // Two degrees of 360 in view, at full resolution: some 20 columns, not 3 600.
    EXPECT_LT(data->cellsRead.load(), 40 * height * 4);
}

// A raster once round the world has no edge at ±180°: an interpolating kernel at the seam takes
// in the cells of both ends, so the values run on smoothly through it (west end 0, east end 255:
// half way at the seam itself), rather than each side holding its last cell for half a cell.
// A raster a cell short of the world keeps its edge.
TEST(RasterDrawing, InterpolationRunsOnAcrossAWorldRastersSeam)
{
    const QString pacific = QStringLiteral("+proj=merc +lon_0=180 +type=crs");
    // Four degrees in 200 pixels: 50 a cell, the seam at pixel 100 (an edge of no tile).
    double corners[] = { 178, -2, -178, 2 };
    reprojectPoints(corners, 2, QStringLiteral("EPSG:4326"), pacific);
    const ExtentRect extent(corners[0], corners[1], corners[2], corners[3]);
    for (const auto resampling : { RasterResampling::Bilinear, RasterResampling::Cubic }) {
        for (const int width : { 360, 359 }) {
            SCOPED_TRACE(testing::Message() << int(resampling) << " " << width);
            RasterInfo info = rasterInfo(width, 180, 1, -180, -90, -180 + width, 90);
            info.bands[0].storedMinimum = 0;
            info.bands[0].storedMaximum = 255;
            std::vector<float> cells(std::size_t(width) * 180);
            for (std::size_t k = 0; k < cells.size(); ++k)
                cells[k] = int(k % std::size_t(width)) < width / 2 ? 0 : 255;
            RasterStyle style;
            style.resampling = resampling;
            auto data = std::make_shared<MemoryRaster>(info, cells);
            const QImage image
                = render(rasterMap(rasterLayer(data, style), pacific), extent, QSize(200, 200));
            const auto grey = [&](int x) { return qRed(image.pixel(x, 100)); };
            if (width == 360) {
                EXPECT_NEAR(grey(99), 127.5 + 127.5 / 50, 4);
                EXPECT_NEAR(grey(100), 127.5 - 127.5 / 50, 4);
                for (int x = 76; x < 124; ++x)
                    EXPECT_GE(grey(x), grey(x + 1)) << x;
                EXPECT_GE(grey(60), 250);
                EXPECT_LE(grey(140), 5);
            } else {
                // The east end stops a degree short, at pixel 50; the west end starts at 100,
                // the cell there its own value.
                EXPECT_EQ(grey(48), 255);
                EXPECT_EQ(grey(101), 0);
            }
        }
    }
}

// A world raster in a map whose world has an edge (Equal Earth: pole lines and curved sides):
// pixels off the world are the map's background, though PROJ hands some of them back as
// points of the raster (a pole's latitude, a wrapped longitude).
TEST(RasterDrawing, NothingIsDrawnOffTheMapsWorld)
{
    RasterStyle style;
    style.ramp = { { 0, Qt::blue }, { 1, Qt::blue } };
    auto data = std::make_shared<MemoryRaster>(
        rasterInfo(360, 180, 1, -180, -90, 180, 90), std::vector<float>(360 * 180, 0.5f));
    const QString equalEarth = QStringLiteral("EPSG:8857");
    double edges[] = { 180, 0, 0, 90 };
    reprojectPoints(edges, 2, QStringLiteral("EPSG:4326"), equalEarth);
    const double xMax = edges[0], yMax = edges[3];
    const ExtentRect extent(-1.1 * xMax, -1.4 * yMax, 1.1 * xMax, 1.4 * yMax);
    const QImage image = render(
        rasterMap(rasterLayer(data, style), equalEarth, Qt::white), extent, QSize(220, 140));
    auto at = [&](double x, double y) {
        const int i = int((x - extent.xMin()) / extent.width() * 220);
        const int j = int((extent.yMax() - y) / extent.height() * 140);
        return QColor(image.pixel(std::clamp(i, 0, 219), std::clamp(j, 0, 139)));
    };
    EXPECT_EQ(at(0, 0), QColor(Qt::blue));
    EXPECT_EQ(at(0.9 * xMax, 0.1 * yMax), QColor(Qt::blue));
    // Past the pole lines, and outside the curved sides near the poles.
    for (const double x : { -0.8, -0.3, 0.0, 0.4 }) {
        EXPECT_EQ(at(x * xMax, 1.2 * yMax), QColor(Qt::white)) << x;
        EXPECT_EQ(at(x * xMax, -1.2 * yMax), QColor(Qt::white)) << x;
    }
    EXPECT_EQ(at(-0.97 * xMax, 0.9 * yMax), QColor(Qt::white));
    EXPECT_EQ(at(0.97 * xMax, -0.9 * yMax), QColor(Qt::white));
}
