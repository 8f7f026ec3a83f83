// Raster layers read: a GeoTIFF written here with GDAL loads its header only, and its cells read
// back through RasterData::read at full resolution and from its overviews as GDAL itself reads
// them, on many threads at once; what makes a raster unusable leaves its layer unavailable.

#include "DocumentFixtures.h"
#include "orvada/document/MapDocument.h"
#include "orvada/document/geometry/Reprojection.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"

#include <QFile>
#include <cmath>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <latch>
#include <random>
#include <thread>

using namespace orvada;
using orvada::fixtures::documentOver;
using orvada::fixtures::GeoTiffSpec;
using orvada::fixtures::rasterCell;
using orvada::fixtures::Workspace;
using orvada::fixtures::writeGeoTiff;

namespace {

struct Loaded
{
    Layer layer;
    QStringList warnings;
};

Loaded loadLayer(const Workspace &ws, const QString &file, const QByteArray &extra = {})
{
    const QString doc = ws.write(QStringLiteral("doc.gvd"),
        documentOver(file, QStringLiteral("EPSG:3857"), extra));
    DocumentContent content = readDocument(doc);
    return { content.page->focusGeoMap()->layers().at(0), content.warnings };
}

std::vector<float> readAll(const RasterData &raster, std::vector<int> bands, QRect window,
    int overview, QSize out, RasterResampling resampling = RasterResampling::Nearest,
    RasterRead *result = nullptr)
{
    std::vector<float> cells(bands.size() * std::size_t(out.width()) * std::size_t(out.height()));
    const RasterRead r
        = raster.read(bands, window, overview, out, resampling, nullptr, cells.data());
    if (result)
        *result = r;
    return cells;
}

// The same read through GDAL alone: the level's band whole, or a window of the full resolution.
std::vector<float> gdalReads(const QString &path, int band, int overview, QRect window, QSize out,
    GDALRIOResampleAlg algorithm)
{
    GDALDatasetUniquePtr dataset(GDALDataset::Open(QFile::encodeName(path).constData(),
        GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    GDALRasterBand *b = dataset->GetRasterBand(band);
    if (overview >= 0)
        b = b->GetOverview(overview);
    std::vector<float> cells(std::size_t(out.width()) * std::size_t(out.height()));
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = algorithm;
    EXPECT_EQ(b->RasterIO(GF_Read, window.x(), window.y(), window.width(), window.height(),
                  cells.data(), out.width(), out.height(), GDT_Float32, 0, 0, &extra),
        CE_None);
    return cells;
}

// Equal cells, NaN where the other is NaN or holds the no-data value.
void expectSameCells(const std::vector<float> &ours, const std::vector<float> &gdal,
    std::optional<double> noData, const std::string &what)
{
    ASSERT_EQ(ours.size(), gdal.size()) << what;
    int wrong = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const bool empty = std::isnan(gdal[i]) || (noData && gdal[i] == float(*noData));
        if (empty ? !std::isnan(ours[i]) : !(std::abs(ours[i] - gdal[i]) <= 1e-4f)) {
            if (++wrong <= 3)
                ADD_FAILURE() << what << ": cell " << i << " is " << ours[i] << ", GDAL reads "
                              << gdal[i];
        }
    }
    EXPECT_EQ(wrong, 0) << what;
}

struct ReadCase
{
    const char *name;
    GeoTiffSpec spec;
};

GeoTiffSpec spec(int width, int height, int bands, GDALDataType type, int epsg,
    std::array<double, 6> t, std::vector<int> overviews, std::vector<std::string> options = {})
{
    GeoTiffSpec s;
    s.width = width;
    s.height = height;
    s.bands = bands;
    s.type = type;
    s.epsg = epsg;
    s.geoTransform = t;
    s.overviews = std::move(overviews);
    s.options = std::move(options);
    return s;
}

const std::vector<ReadCase> &readCases()
{
    static const std::vector<ReadCase> cases = [] {
        std::vector<ReadCase> c;
        GeoTiffSpec geographic = spec(256, 128, 1, GDT_Float32, 4326,
            { -180, 360.0 / 256, 0, 90, 0, -180.0 / 128 }, { 2, 4 },
            { "TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64", "COMPRESS=DEFLATE" });
        geographic.noData = 13;
        geographic.statistics = true;
        c.push_back({ "geographic_tiled_overviews", geographic });
        c.push_back({ "projected_strips_without_overviews",
            spec(1100, 20, 1, GDT_Int16, 3857, { -2e6, 1000, 0, 1e6, 0, -1000 }, {}) });
        c.push_back({ "rgb_pixel_interleaved",
            spec(96, 64, 3, GDT_Byte, 4326, { 0, 0.1, 0, 10, 0, -0.1 }, { 2 },
                { "PHOTOMETRIC=RGB", "INTERLEAVE=PIXEL" }) });
        GeoTiffSpec paletted
            = spec(100, 60, 1, GDT_Byte, 3035, { 4e6, 100, 0, 3e6, 0, -100 }, { 3 });
        paletted.palette = true;
        c.push_back({ "paletted", paletted });
        c.push_back({ "rotated", spec(80, 80, 2, GDT_UInt16, 4326, { 10, 0.05, 0.01, 50, 0.01, -0.05 },
            { 2, 4, 8 }) });
        return c;
    }();
    return cases;
}

class RasterFiles : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(RasterFiles, HeaderAndCellsAreThoseGdalReads)
{
    const GeoTiffSpec &s = GetParam().spec;
    Workspace ws;
    const QString path = ws.path(QStringLiteral("r.tif"));
    writeGeoTiff(path, s);
    const Loaded loaded = loadLayer(ws, QStringLiteral("r.tif"));
    ASSERT_TRUE(loaded.layer.isRaster()) << loaded.layer.problem.toStdString();
    EXPECT_EQ(loaded.layer.data, nullptr);
    const RasterData &raster = *loaded.layer.raster;
    const RasterInfo &info = raster.info();
    EXPECT_EQ(info.width, s.width);
    EXPECT_EQ(info.height, s.height);
    EXPECT_EQ(info.geoTransform, *s.geoTransform);
    EXPECT_EQ(isGeographicCrs(info.crs), s.epsg == 4326) << info.crs.toStdString();
    ASSERT_EQ(info.overviews.size(), s.overviews.size());
    for (std::size_t i = 0; i < s.overviews.size(); ++i) {
        const int f = s.overviews[i];
        EXPECT_EQ(info.overviews[i], QSize((s.width + f - 1) / f, (s.height + f - 1) / f)) << i;
    }
    ASSERT_EQ(info.bands.size(), std::size_t(s.bands));
    for (int b = 1; b <= s.bands; ++b) {
        const RasterBandInfo &band = info.bands[std::size_t(b - 1)];
        EXPECT_EQ(band.integer, s.type != GDT_Float32);
        EXPECT_EQ(band.noData, s.noData);
        EXPECT_EQ(band.storedMinimum.has_value(), s.statistics);
        if (s.statistics) {
            EXPECT_EQ(*band.storedMinimum, 0);
            EXPECT_EQ(*band.storedMaximum, 250);
        }
    }
    if (s.bands == 3) {
        EXPECT_EQ(info.bands[0].colour, RasterBandColour::Red);
        EXPECT_EQ(info.bands[2].colour, RasterBandColour::Blue);
    }
    if (s.palette) {
        EXPECT_EQ(info.bands[0].colour, RasterBandColour::Palette);
        ASSERT_EQ(info.bands[0].colourTable.size(), 256u);
        EXPECT_EQ(info.bands[0].colourTable[10], qRgba(10, 245, 5, 255));
    }
    // Said only for a file that is too large to read whole without them.
    EXPECT_EQ(loaded.warnings.join(QLatin1Char('\n')).contains(QStringLiteral("has no overviews")),
        s.overviews.empty() && s.width > 1024)
        << loaded.warnings.join(QLatin1Char('\n')).toStdString();

    std::vector<int> bands;
    for (int b = 1; b <= s.bands; ++b)
        bands.push_back(b);
    const QRect whole(0, 0, s.width, s.height);
    // Every cell as written, band after band.
    const std::vector<float> cells = readAll(raster, bands, whole, -1, whole.size());
    for (int b = 1; b <= s.bands; ++b) {
        for (int r = 0; r < s.height; ++r) {
            for (int c = 0; c < s.width; ++c) {
                const float v = cells[std::size_t(b - 1) * std::size_t(s.width * s.height)
                    + std::size_t(r * s.width + c)];
                const double written = rasterCell(b, c, r);
                if (s.noData && written == *s.noData)
                    ASSERT_TRUE(std::isnan(v)) << b << " " << c << " " << r;
                else
                    ASSERT_EQ(v, float(written)) << b << " " << c << " " << r;
            }
        }
    }
    // Each overview whole, as GDAL reads it.
    for (std::size_t o = 0; o < info.overviews.size(); ++o) {
        const QSize size = info.overviews[o];
        for (int b = 1; b <= s.bands; ++b)
            expectSameCells(readAll(raster, { b }, whole, int(o), size),
                gdalReads(path, b, int(o), QRect(QPoint(0, 0), size), size,
                    GRIORA_NearestNeighbour),
                s.noData, "overview " + std::to_string(o) + " band " + std::to_string(b));
    }
    // A part of the full resolution at half its size, with each resampling.
    const QRect part(s.width / 4, s.height / 4, s.width / 2, s.height / 2);
    const QSize half(part.width() / 2, part.height() / 2);
    for (const auto &[ours, gdal] : { std::pair(RasterResampling::Bilinear, GRIORA_Bilinear),
             std::pair(RasterResampling::Cubic, GRIORA_Cubic),
             std::pair(RasterResampling::Average, GRIORA_Average) })
        expectSameCells(readAll(raster, { 1 }, part, -1, half, ours),
            gdalReads(path, 1, -1, part, half, gdal), s.noData,
            "resampled " + std::to_string(int(ours)));
}

INSTANTIATE_TEST_SUITE_P(Files, RasterFiles, ::testing::ValuesIn(readCases()),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Raster, ManyThreadsReadAtOnceAsOneReadsAlone)
{
    Workspace ws;
    GeoTiffSpec s = spec(512, 256, 2, GDT_Float32, 4326, { -180, 360.0 / 512, 0, 90, 0, -0.703125 },
        { 2, 4, 8 }, { "TILED=YES", "COMPRESS=DEFLATE" });
    writeGeoTiff(ws.path(QStringLiteral("r.tif")), s);
    const Loaded loaded = loadLayer(ws, QStringLiteral("r.tif"));
    ASSERT_TRUE(loaded.layer.isRaster()) << loaded.layer.problem.toStdString();
    const RasterData &raster = *loaded.layer.raster;

    struct Ask
    {
        QRect window;
        int overview;
        QSize out;
        RasterResampling resampling;
    };
    std::mt19937 random(7);
    std::vector<Ask> asks;
    for (int i = 0; i < 64; ++i) {
        const int x = int(random() % 400), y = int(random() % 200);
        const QRect window(x, y, 1 + int(random() % (512 - x)), 1 + int(random() % (256 - y)));
        asks.push_back({ window, int(random() % 4) - 1,
            QSize(1 + int(random() % 64), 1 + int(random() % 64)),
            RasterResampling(random() % 4) });
    }
    std::vector<std::vector<float>> alone;
    for (const Ask &a : asks)
        alone.push_back(readAll(raster, { 1, 2 }, a.window, a.overview, a.out, a.resampling));

    constexpr int Threads = 16;
    std::latch start(Threads);
    std::vector<int> wrong(Threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < 4; ++round) {
                for (std::size_t i = 0; i < asks.size(); ++i) {
                    const Ask &a = asks[(i + std::size_t(t) * 5) % asks.size()];
                    const auto cells
                        = readAll(raster, { 1, 2 }, a.window, a.overview, a.out, a.resampling);
                    if (std::memcmp(cells.data(),
                            alone[(i + std::size_t(t) * 5) % asks.size()].data(),
                            cells.size() * sizeof(float))
                        != 0)
                        ++wrong[std::size_t(t)];
                }
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < Threads; ++t)
        EXPECT_EQ(wrong[std::size_t(t)], 0) << "thread " << t;
}

TEST(Raster, ACancelledReadReadsNothing)
{
    Workspace ws;
    writeGeoTiff(ws.path(QStringLiteral("r.tif")), GeoTiffSpec {});
    const Loaded loaded = loadLayer(ws, QStringLiteral("r.tif"));
    ASSERT_TRUE(loaded.layer.isRaster()) << loaded.layer.problem.toStdString();
    const std::atomic<bool> cancel { true };
    std::vector<float> cells(64 * 32, 1.0f);
    const int band = 1;
    const auto r = loaded.layer.raster->read({ &band, 1 }, QRect(0, 0, 64, 32), -1, QSize(64, 32),
        RasterResampling::Nearest, &cancel, cells.data());
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(std::all_of(cells.begin(), cells.end(), [](float v) { return std::isnan(v); }));
}

TEST(Raster, TheLayersNoDataAndCoordinateSystemOverrideTheFiles)
{
    Workspace ws;
    GeoTiffSpec s;
    s.epsg = 0;
    s.noData = 13;
    writeGeoTiff(ws.path(QStringLiteral("r.tif")), s);
    const Loaded loaded = loadLayer(ws, QStringLiteral("r.tif"),
        R"("sourceCrs": "EPSG:32632", "raster": { "noData": 40 })");
    ASSERT_TRUE(loaded.layer.isRaster()) << loaded.layer.problem.toStdString();
    EXPECT_EQ(loaded.layer.raster->info().crs, QStringLiteral("EPSG:32632"));
    EXPECT_EQ(loaded.layer.raster->info().bands[0].noData, 40.0);
    EXPECT_EQ(loaded.layer.rasterStyle.noData, 40.0);
    const auto cells = readAll(*loaded.layer.raster, { 1 }, QRect(0, 0, 64, 32), -1, QSize(64, 32));
    int empty = 0;
    for (int r = 0; r < 32; ++r) {
        for (int c = 0; c < 64; ++c) {
            const float v = cells[std::size_t(r * 64 + c)];
            empty += std::isnan(v);
            EXPECT_EQ(std::isnan(v), rasterCell(1, c, r) == 40) << c << " " << r;
        }
    }
    EXPECT_GT(empty, 0);
}

struct UnavailableCase
{
    const char *name;
    std::function<void(GeoTiffSpec &)> edit;
    const char *extra; // into the layer
    const char *reason;
};

TEST(Raster, WhatCannotBeDrawnLeavesTheLayerUnavailable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const UnavailableCase cases[] = {
        { "no_crs", [](GeoTiffSpec &s) { s.epsg = 0; }, "",
            "r.tif has no coordinate system: give the layer's \"sourceCrs\"" },
        { "no_geotransform", [](GeoTiffSpec &s) { s.geoTransform.reset(); }, "",
            "r.tif has no georeferencing" },
        { "nan_geotransform",
            [nan](GeoTiffSpec &s) { s.geoTransform = { nan, 1, 0, 0, 0, -1 }; }, "",
            "not finite or cannot be inverted" },
        { "infinite_geotransform",
            [inf](GeoTiffSpec &s) { s.geoTransform = { 0, inf, 0, 0, 0, -1 }; }, "",
            "not finite or cannot be inverted" },
        { "singular_geotransform",
            [](GeoTiffSpec &s) { s.geoTransform = { 0, 1, 2, 0, 0.5, 1 }; }, "",
            "not finite or cannot be inverted" },
        { "band_past_the_file", [](GeoTiffSpec &s) { s.bands = 3; }, R"("raster": { "band": 4 })",
            "the layer draws band 4, but " },
        { "rgb_band_past_the_file", [](GeoTiffSpec &) {}, R"("raster": { "bands": [1, 2, 3] })",
            "holds one band" },
    };
    for (const UnavailableCase &c : cases) {
        Workspace ws;
        GeoTiffSpec s;
        c.edit(s);
        writeGeoTiff(ws.path(QStringLiteral("r.tif")), s);
        const Loaded loaded = loadLayer(ws, QStringLiteral("r.tif"), c.extra);
        EXPECT_FALSE(loaded.layer.isAvailable()) << c.name;
        EXPECT_TRUE(loaded.layer.problem.contains(QString::fromUtf8(c.reason)))
            << c.name << ": " << loaded.layer.problem.toStdString();
        EXPECT_TRUE(loaded.warnings.join(QLatin1Char('\n')).contains(QStringLiteral("unavailable")))
            << c.name;
    }
    // Not a GeoTIFF, or missing: unavailable too, in GDAL's words.
    Workspace ws;
    ws.write(QStringLiteral("text.tif"), "not a tiff at all");
    EXPECT_TRUE(loadLayer(ws, QStringLiteral("text.tif"))
                    .layer.problem.contains(QStringLiteral("cannot be opened as GTiff")));
    EXPECT_FALSE(loadLayer(ws, QStringLiteral("missing.tif")).layer.isAvailable());
}

} // namespace
