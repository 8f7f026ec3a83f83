// The engine's own part of drawing rasters, over an in-memory raster the input makes: its
// size, bands, cells (no data, infinities and huge values among them), overviews of any size,
// colour tables, georeferencing (rotated, degenerate, not finite) and coordinate system, and a
// style (bands, ramps in any order, hillshade of any light, resampling, no-data, opacity),
// drawn into a map of another system through the tiled render and through a painter; and the
// approximate transform and the hillshade on their own, over random transforms (with holes,
// NaN everywhere, wild scales) and blocks. Besides crashes and sanitizer reports, what stops
// the run: a read outside the raster (the in-memory raster refuses it), a render that gives no
// image though nothing cancelled it, a hillshade out of [0, 1], and an approximation that
// strays from a smooth transform by more than its tolerance.

#include "common/FuzzInput.h"
#include "orvada/render/MapRenderer.h"
#include "orvada/render/raster/Hillshade.h"
#include "orvada/render/raster/RasterWarp.h"
#include "tests/support/MemoryRaster.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

using namespace orvada;
using namespace orvada::fuzz;

namespace {

[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "raster drawing broke its word: %s\n", what);
    std::abort();
}

const char *const Systems[] = { "EPSG:4326", "EPSG:3857", "EPSG:32633", "EPSG:3413",
    "+proj=ortho +lat_0=50 +lon_0=10", "+proj=moll", "+proj=merc +lon_0=150", "EPSG:3035" };

// A number: mostly plain, sometimes one of the awkward ones, sometimes raw bits.
double number(FuzzInput &in, double scale)
{
    static constexpr double Awkward[] = { 0, -0.0, 1e-300, -1e300, 1e300,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min() };
    const std::uint8_t kind = in.byte();
    if (kind < 0xE0)
        return (double(std::int16_t(in.word())) / 32768.0) * scale;
    if (kind < 0xF8)
        return Awkward[in.pick(std::size(Awkward))];
    return in.rawDouble();
}

float cellValue(FuzzInput &in)
{
    const std::uint8_t kind = in.byte();
    if (kind < 0xF0)
        return float(std::int16_t(in.word())) / 8;
    if (kind < 0xF8)
        return std::numeric_limits<float>::quiet_NaN();
    static constexpr float Odd[] = { std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), 3e38f, -3e38f, 1e-40f, 0 };
    return Odd[in.pick(std::size(Odd))];
}

// Red, green, blue and alpha, read in that order (a call's arguments are read in no set order).
QRgb colour(FuzzInput &in)
{
    const int r = in.byte(), g = in.byte(), b = in.byte();
    return qRgba(r, g, b, in.byte());
}

std::shared_ptr<test::MemoryRaster> makeRaster(FuzzInput &in)
{
    const int width = 1 + in.byte() % 48, height = 1 + in.byte() % 48, bands = 1 + in.byte() % 4;
    RasterInfo info;
    info.width = width;
    info.height = height;
    info.crs = QString::fromLatin1(Systems[in.pick(std::size(Systems))]);
    // North up over a box near the system's origin, rotated, or anything at all.
    const double scale = in.byte() % 2 ? 180 : 2e6;
    const std::uint8_t georeferencingByte = in.byte();
    const std::uint8_t georeferencing = georeferencingByte % 4;
    double x0 = number(in, scale), y0 = number(in, scale);
    double cw = number(in, scale) / width, ch = number(in, scale) / height;
    // Now and then once round the world, whose ends the draw joins at the seam.
    if (georeferencing <= 1 && scale == 180 && (georeferencingByte & 0x80)) {
        x0 = -180;
        cw = 360.0 / width;
    }
    if (georeferencing <= 1) {
        info.geoTransform = { x0, cw, 0, y0, 0, -std::abs(ch) };
    } else if (georeferencing == 2) {
        info.geoTransform
            = { x0, cw, number(in, scale) / height, y0, number(in, scale) / width, ch };
    } else {
        for (double &t : info.geoTransform)
            t = number(in, scale);
    }
    info.bands.resize(std::size_t(bands));
    for (RasterBandInfo &b : info.bands) {
        const std::uint8_t what = in.byte();
        b.colour = RasterBandColour(what % 7);
        b.integer = what & 8;
        if (what & 16)
            b.noData = cellValue(in);
        if (what & 32) {
            b.storedMinimum = number(in, 1000);
            b.storedMaximum = number(in, 1000);
        }
        if (what & 64) {
            const int entries = in.byte() % 2 ? in.byte() % 8 : 1 + in.word() % 300;
            for (int e = 0; e < entries; ++e)
                b.colourTable.push_back(colour(in));
        }
    }
    // Cells from a few given values in turn, so that short inputs still fill large rasters.
    std::vector<float> pattern(1 + in.byte() % 16);
    for (float &v : pattern)
        v = cellValue(in);
    std::vector<float> cells(std::size_t(width) * height * bands);
    const std::size_t stride = 1 + in.byte() % 7;
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = pattern[(i * stride + i / width) % pattern.size()] + float(i % 5);
    auto raster = std::make_shared<test::MemoryRaster>(info, std::move(cells));
    for (int o = in.byte() % 4; o > 0; --o) {
        const int w = 1 + in.byte() % 64;
        raster->addOverview(w, 1 + in.byte() % 64);
    }
    return raster;
}

RasterStyle makeStyle(FuzzInput &in, int bands)
{
    RasterStyle s;
    const std::uint8_t what = in.byte();
    if (what & 1)
        s.bands = { 1 + in.byte() % (bands + 1), 1 + in.byte() % (bands + 1),
            1 + in.byte() % (bands + 1) };
    if (what & 2)
        s.band = in.byte() % (bands + 2);
    if (what & 4) {
        s.hillshade = RasterHillshade { number(in, 720), number(in, 180), number(in, 10) };
        if (in.byte() % 2)
            s.hillshade = RasterHillshade {};
    }
    if (what & 8) {
        double value = number(in, 500);
        for (int k = 1 + in.byte() % 6; k > 0; --k) {
            s.ramp.push_back({ value, QColor::fromRgba(colour(in)) });
            // Mostly ascending, as the format has them; sometimes not.
            value += in.byte() % 8 ? std::abs(number(in, 300)) : number(in, 300);
        }
    }
    s.rampType = what & 16 ? RasterRampType::Discrete : RasterRampType::Linear;
    if (what & 32)
        s.resampling = RasterResampling(in.byte() % 4);
    if (what & 64)
        s.noData = cellValue(in);
    return s;
}

void checkWarp(FuzzInput &in)
{
    const int width = 1 + in.byte() % 200, height = 1 + in.byte() % 200;
    // A smooth transform (affine plus a gentle curve), with a hole where no point has an image,
    // or NaN at random points, or everywhere.
    const double a = number(in, 10), b = number(in, 10), c = number(in, 10), d = number(in, 10);
    const double curve = number(in, 1), ox = number(in, 1e6), oy = number(in, 1e6);
    const std::uint8_t holes = in.byte() % 4;
    const double hx = in.byte(), hy = in.byte(), radius = in.byte() % 64;
    const int every = 1 + in.byte();
    const double tolerance = std::array { 0.125, 0.01, 1.0, 0.0, -1.0 }[in.pick(5)];
    std::size_t calls = 0;
    const raster::ExactTransform exact = [&](double *xy, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) {
            const double x = xy[2 * k], y = xy[2 * k + 1];
            double u = ox + a * x + b * y + curve * std::sin(x / 50) * 20;
            double v = oy + c * x + d * y + curve * std::cos(y / 40) * 20;
            if ((holes == 1 && std::hypot(x - hx, y - hy) < radius)
                || (holes == 2 && (++calls % every) == 0) || holes == 3)
                u = v = std::numeric_limits<double>::quiet_NaN();
            xy[2 * k] = u;
            xy[2 * k + 1] = v;
        }
    };
    raster::CellMap cells;
    raster::approximateCells(exact, width, height, tolerance, cells);
    if (cells.offsets.size() != 2 * std::size_t(width) * height)
        broken("a cell map of the wrong size");
    // The bound holds where the cells are numbers floats can hold as offsets across a block:
    // coefficients far beyond any raster's (1e305 cells a pixel) overflow them, and such cells
    // lie outside every raster, which is all the draw asks of them.
    if (holes != 0 || !(tolerance > 0) || !std::isfinite(ox + oy + a + b + c + d + curve)
        || std::max({ std::abs(ox), std::abs(oy) }) > 1e7
        || std::max({ std::abs(a), std::abs(b), std::abs(c), std::abs(d), std::abs(curve) }) > 1e20)
        return;
    for (int y = 0; y < height; y += 7) {
        for (int x = 0; x < width; x += 5) {
            double p[2] = { x + 0.5, y + 0.5 };
            exact(p, 1);
            const float *o = cells.offsets.data() + 2 * (std::size_t(y) * width + x);
            // Offsets are floats: good to a few parts in ten million of how far the cell lies
            // from the block's origin (a block whose pixels fall on cells 2e7 apart holds them
            // to a cell or two, which the draw reads at a level as coarse as that).
            const double scale
                = std::max({ 1.0, std::abs(p[0] - cells.originX), std::abs(p[1] - cells.originY) });
            const double slack = tolerance * 1.01 + scale * 1e-6;
            if (std::abs(o[0] + cells.originX - p[0]) > slack
                || std::abs(o[1] + cells.originY - p[1]) > slack)
                broken("the approximation strays past its tolerance");
        }
    }
}

void checkHillshade(FuzzInput &in)
{
    const int width = 1 + in.byte() % 40, height = 1 + in.byte() % 40;
    std::vector<float> z(std::size_t(width) * height), shade(z.size());
    for (float &v : z)
        v = cellValue(in);
    raster::CellGeometry g;
    g.column = { number(in, 1000), number(in, 10) };
    g.row = { number(in, 10), number(in, 1000) };
    g.geographic = in.byte() % 2;
    g.latitude = number(in, 100);
    g.latitudeStep = number(in, 1);
    const RasterHillshade light { number(in, 720), number(in, 180), number(in, 100) };
    raster::hillshade(z.data(), width, height, g, light, shade.data());
    for (const float s : shade) {
        if (!std::isnan(s) && !(s >= 0 && s <= 1))
            broken("a hillshade out of [0, 1]");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(*argc, *argv); // lives as long as the process
    // What the draws say of the rasters (no overviews, blocks not read) is not a finding.
    QLoggingCategory::setFilterRules(QStringLiteral("orvada.render.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint8_t entry = in.byte() % 4;
    if (entry == 2) {
        checkWarp(in);
        return 0;
    }
    if (entry == 3) {
        checkHillshade(in);
        return 0;
    }
    const std::shared_ptr<test::MemoryRaster> raster = makeRaster(in);
    LayerSnapshot layer;
    layer.name = QStringLiteral("Raster");
    layer.raster = raster;
    layer.rasterStyle = makeStyle(in, int(raster->info().bands.size()));
    layer.style.opacity = std::array { 1.0, 0.5, 0.0, 0.01 }[in.pick(4)];
    MapSnapshot map;
    map.crs = QString::fromLatin1(Systems[in.pick(std::size(Systems))]);
    map.background = Qt::white;
    map.layers.push_back(layer);
    // The view: over the raster's box in its own coordinates where the two systems are one,
    // else anywhere, at any scale.
    const int columns = 1 + in.byte() % 96;
    const QSize pixels(columns, 1 + in.byte() % 96);
    const double cx = number(in, 2e7), cy = number(in, 1e7);
    const double w = std::abs(number(in, 4e7)), h = std::abs(number(in, 2e7));
    const ExtentRect extent(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2);
    if (entry == 0) {
        const QImage image = renderMapRegion(
            map, extent, QSizeF(pixels), QRect(QPoint(0, 0), pixels), ScreenPixelsPerPoint);
        if (image.isNull() || image.size() != pixels)
            broken("no image of the size asked for");
    } else {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        if (!paintMap(painter, map, extent, QRectF(QPointF(0, 0), QSizeF(pixels)), 1))
            broken("a painter's draw that stopped though nothing cancelled it");
    }
    return 0;
}
