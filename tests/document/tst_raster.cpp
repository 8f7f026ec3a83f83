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
#include <cstring>
#include <functional>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <latch>
#include <random>
#include <thread>

using namespace orvada;
using orvada::fixtures::documentOver;
using orvada::fixtures::GeoTiffLayout;
using orvada::fixtures::rasterCell;
using orvada::fixtures::Workspace;
using orvada::fixtures::writeGeoTiff;

namespace {

// What a test keeps of a loaded document. The layer is copied out of the page, and the tests go on
// reading its raster after the document itself has gone.
struct Loaded
{
    Layer layer;
    QStringList warnings;
};

// Writes a one-layer document beside the raster, in a map of EPSG:3857, and reads it back through
// the document reader. `extra` is JSON placed in the layer. The document must load with at least
// one layer: a layer whose raster is unusable still stands at index 0, with its problem set, which
// is how the failing cases are looked at.
Loaded loadLayer(const Workspace &ws, const QString &file, const QByteArray &extra = {})
{
    const QString doc = ws.write(
        QStringLiteral("doc.gvd"), documentOver(file, QStringLiteral("EPSG:3857"), extra));
    DocumentContent content = readDocument(doc);
    return { content.page->focusGeoMap()->layers().at(0), content.warnings };
}

// Reads bands into one buffer of their own, in the order asked, with no cancel flag. `overview` is
// -1 for the full resolution, and `window` counts full-resolution cells whatever the level. A
// caller that wants the read's warning passes `result`.
std::vector<float> readAll(const RasterData &raster, std::vector<int> bands, QRect window,
    int overview, QSize out, RasterResampling resampling = RasterResampling::Nearest,
    RasterRead *result = nullptr)
{
    // One plane of out.width() × out.height() for each band: two bands at 64 × 32 take 4096
    // floats. The cells start at zero, so a cell the read left alone would show as 0 and not as
    // NaN.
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
    // Opened without GDAL_OF_SHARED, so this is a handle of its own, closed when the function
    // returns.
    GDALDatasetUniquePtr dataset(GDALDataset::Open(QFile::encodeName(path).constData(),
        GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    GDALRasterBand *b = dataset->GetRasterBand(band);
    // GDAL counts overviews from 0, the first one below the full resolution; -1 stays on the band
    // itself. From here on the window is in the cells of the chosen level.
    if (overview >= 0)
        b = b->GetOverview(overview);
    std::vector<float> cells(std::size_t(out.width()) * std::size_t(out.height()));
    GDALRasterIOExtraArg extra;
    // RasterIO checks the version this macro sets, so it must run before the algorithm is filled
    // in.
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = algorithm;
    // The two zeros are pixel and line spacing: cells packed without gaps, row after row. The
    // algorithm matters only where the window and the output differ in size.
    EXPECT_EQ(b->RasterIO(GF_Read, window.x(), window.y(), window.width(), window.height(),
                  cells.data(), out.width(), out.height(), GDT_Float32, 0, 0, &extra),
        CE_None);
    return cells;
}

// Equal cells, NaN where the other is NaN or holds the no-data value.
void expectSameCells(const std::vector<float> &ours, const std::vector<float> &gdal,
    std::optional<double> noData, const std::string &what)
{
    // The assertion leaves this helper alone, not the test that called it. It has to come first,
    // since the loop indexes both vectors by the size of one.
    ASSERT_EQ(ours.size(), gdal.size()) << what;
    int wrong = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // The no-data value is narrowed to float before comparing, because the cells GDAL gave
        // were narrowed too.
        const bool empty = std::isnan(gdal[i]) || (noData && gdal[i] == float(*noData));
        // Written as a negated "close enough" so that a NaN of ours fails: with ours NaN and
        // GDAL's 40 the difference is NaN, `<= 1e-4f` is false, and the cell counts as wrong.
        if (empty ? !std::isnan(ours[i]) : !(std::abs(ours[i] - gdal[i]) <= 1e-4f)) {
            // Only the first three wrong cells are spelled out, but the count goes on, so a wholly
            // wrong raster doesn't flood the log.
            if (++wrong <= 3)
                ADD_FAILURE() << what << ": cell " << i << " is " << ours[i] << ", GDAL reads "
                              << gdal[i];
        }
    }
    EXPECT_EQ(wrong, 0) << what;
}

struct ReadCase
{
    // Becomes the end of the test's name, so it has to be unique among the cases and hold only
    // letters, digits and underscores.
    const char *name;
    GeoTiffLayout layout;
};

// Fills in what the cases here differ by; no-data value, statistics and palette keep their
// defaults until a case sets them. `t` is in GDAL's order: x origin, cell width, x shift per row,
// y origin, y shift per column, cell height, the last negative where rows run south.
GeoTiffLayout layout(int width, int height, int bands, GDALDataType type, int epsg,
    std::array<double, 6> t, std::vector<int> overviews, std::vector<std::string> options = {})
{
    GeoTiffLayout s;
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

// Built on the first call and kept for the whole run, so the reference stays valid.
const std::vector<ReadCase> &readCases()
{
    static const std::vector<ReadCase> cases = [] {
        std::vector<ReadCase> c;
        // The whole globe: 256 columns of 360/256 degrees and 128 rows of 180/128. In tiles of 64
        // that is 4 × 2 at full resolution, and the overviews are 128 × 64 and 64 × 32.
        GeoTiffLayout geographic
            = layout(256, 128, 1, GDT_Float32, 4326, { -180, 360.0 / 256, 0, 90, 0, -180.0 / 128 },
                { 2, 4 }, { "TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64", "COMPRESS=DEFLATE" });
        geographic.noData = 13;
        geographic.statistics = true;
        c.push_back({ "geographic_tiled_overviews", geographic });
        // 1100 columns is wider than the 1024 past which the test expects the warning about
        // missing overviews, and this is the one case without any.
        c.push_back({ "projected_strips_without_overviews",
            layout(1100, 20, 1, GDT_Int16, 3857, { -2e6, 1000, 0, 1e6, 0, -1000 }, {}) });
        // Pixel interleaving stores the three bands cell by cell, while the read has to hand them
        // out one whole band after another.
        c.push_back({ "rgb_pixel_interleaved",
            layout(96, 64, 3, GDT_Byte, 4326, { 0, 0.1, 0, 10, 0, -0.1 }, { 2 },
                { "PHOTOMETRIC=RGB", "INTERLEAVE=PIXEL" }) });
        // A factor of 3 does not divide 100 columns, so the overview's size has to be rounded up.
        GeoTiffLayout paletted
            = layout(100, 60, 1, GDT_Byte, 3035, { 4e6, 100, 0, 3e6, 0, -100 }, { 3 });
        paletted.palette = true;
        c.push_back({ "paletted", paletted });
        // The nonzero third and fifth terms turn the grid, so both coordinates depend on column
        // and row alike.
        c.push_back({ "rotated",
            layout(
                80, 80, 2, GDT_UInt16, 4326, { 10, 0.05, 0.01, 50, 0.01, -0.05 }, { 2, 4, 8 }) });
        return c;
    }();
    return cases;
}

// Only ties the tests to their parameter type; each test makes its own workspace, so no files are
// shared between cases.
class RasterFiles : public ::testing::TestWithParam<ReadCase>
{
};

// Checks the header first, then the full resolution against the pattern the fixture wrote, and
// last the overviews and resampled reads against GDAL. The header checks that later indexing
// depends on are ASSERTs, the others EXPECTs.
TEST_P(RasterFiles, HeaderAndCellsAreThoseGdalReads)
{
    const GeoTiffLayout &s = GetParam().layout;
    Workspace ws;
    const QString path = ws.path(QStringLiteral("r.tif"));
    writeGeoTiff(path, s);
    const Loaded loaded = loadLayer(ws, QStringLiteral("r.tif"));
    ASSERT_TRUE(loaded.layer.isRaster()) << loaded.layer.problem.toStdString();
    // A raster layer has its content in `raster` alone, so code that uses `data` must ask what
    // kind of layer it has first.
    EXPECT_EQ(loaded.layer.data, nullptr);
    const RasterData &raster = *loaded.layer.raster;
    const RasterInfo &info = raster.info();
    EXPECT_EQ(info.width, s.width);
    EXPECT_EQ(info.height, s.height);
    // Compared without a tolerance: the six numbers have to come back exactly as they were given
    // to the file.
    EXPECT_EQ(info.geoTransform, *s.geoTransform);
    EXPECT_EQ(isGeographicCrs(info.crs), s.epsg == 4326) << info.crs.toStdString();
    ASSERT_EQ(info.overviews.size(), s.overviews.size());
    for (std::size_t i = 0; i < s.overviews.size(); ++i) {
        const int f = s.overviews[i];
        // Sizes are rounded up, so a partial cell at the edge keeps its place: 100 × 60 at factor
        // 3 gives (100 + 2) / 3 = 34 by (60 + 2) / 3 = 20.
        EXPECT_EQ(info.overviews[i], QSize((s.width + f - 1) / f, (s.height + f - 1) / f)) << i;
    }
    ASSERT_EQ(info.bands.size(), std::size_t(s.bands));
    for (int b = 1; b <= s.bands; ++b) {
        const RasterBandInfo &band = info.bands[std::size_t(b - 1)];
        EXPECT_EQ(band.integer, s.type != GDT_Float32);
        EXPECT_EQ(band.noData, s.noData);
        // Minimum and maximum are there only if the file carries statistics. Without them the
        // value stays empty and is not computed while loading.
        EXPECT_EQ(band.storedMinimum.has_value(), s.statistics);
        if (s.statistics) {
            EXPECT_EQ(*band.storedMinimum, 0);
            EXPECT_EQ(*band.storedMaximum, 250);
        }
    }
    // The RGB case is the only one with three bands, so the band count picks it out.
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
                // Skips the whole planes of the bands before, then the rows above: in the 96 × 64
                // RGB case, band 2, column 5, row 1 is at 6144 + 96 + 5 = 6245.
                const float v = cells[std::size_t(b - 1) * std::size_t(s.width * s.height)
                    + std::size_t(r * s.width + c)];
                // The fixture's pattern for this cell. Where it happens to equal the file's
                // no-data value the read must give NaN, not the number.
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
        // Both calls ask for the same cells in different terms: RasterData takes the whole raster
        // in full-resolution cells along with the level, GDAL the level's own rectangle. The
        // output is as large as the level, so nothing is resampled.
        for (int b = 1; b <= s.bands; ++b)
            expectSameCells(readAll(raster, { b }, whole, int(o), size),
                gdalReads(
                    path, b, int(o), QRect(QPoint(0, 0), size), size, GRIORA_NearestNeighbour),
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

// Each request is read once on a single thread, and those cells are the reference for sixteen
// threads that read through the same RasterData.
TEST(Raster, ManyThreadsReadAtOnceAsOneReadsAlone)
{
    Workspace ws;
    // 0.703125 is 180/256, so the rows cover pole to pole. Three overviews make -1 to 2 the valid
    // levels for the requests below.
    GeoTiffLayout s
        = layout(512, 256, 2, GDT_Float32, 4326, { -180, 360.0 / 512, 0, 90, 0, -0.703125 },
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
    // A fixed seed, so that a failing run can be repeated with the same requests.
    std::mt19937 random(7);
    std::vector<Ask> asks;
    for (int i = 0; i < 64; ++i) {
        // The corner is drawn first and the size from what is left, so a window never leaves the
        // 512 × 256 raster: from x = 399 the width is 1 to 113, which ends at column 512 at most.
        const int x = int(random() % 400), y = int(random() % 200);
        const QRect window(x, y, 1 + int(random() % (512 - x)), 1 + int(random() % (256 - y)));
        // The level is -1 to 2: full resolution or one of the three overviews. The output, 1 to 64
        // cells a side, may be smaller or larger than the window. The last draw relies on the
        // resampling enum having the values 0 to 3.
        asks.push_back(
            { window, int(random() % 4) - 1, QSize(1 + int(random() % 64), 1 + int(random() % 64)),
                RasterResampling(random() % 4) });
    }
    std::vector<std::vector<float>> alone;
    // Has to finish before the first thread starts, or the reference would itself be a concurrent
    // read.
    for (const Ask &a : asks)
        alone.push_back(readAll(raster, { 1, 2 }, a.window, a.overview, a.out, a.resampling));

    constexpr int Threads = 16;
    // Holds each thread until all sixteen have arrived, so that their first reads overlap and
    // don't run one by one as the threads are created.
    std::latch start(Threads);
    // One counter for each thread, which only that thread writes, so no lock is needed. They are
    // read after the joins.
    std::vector<int> wrong(Threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < 4; ++round) {
                for (std::size_t i = 0; i < asks.size(); ++i) {
                    // Thread t starts 5t requests further on and wraps at 64: thread 3 begins with
                    // request 15, thread 15 with 75 % 64 = 11. No two start at the same one, and
                    // each still does all 64 in a round.
                    const Ask &a = asks[(i + std::size_t(t) * 5) % asks.size()];
                    const auto cells
                        = readAll(raster, { 1, 2 }, a.window, a.overview, a.out, a.resampling);
                    // Compares the bits, not the values: a NaN is unequal to itself under `==`,
                    // and the results must be identical rather than close. Both vectors have the
                    // same size, as they come from the same request.
                    if (std::memcmp(cells.data(),
                            alone[(i + std::size_t(t) * 5) % asks.size()].data(),
                            cells.size() * sizeof(float))
                        != 0)
                        ++wrong[std::size_t(t)];
                }
            }
        });
    }
    // The threads hold references to this function's locals, so they must have ended before the
    // counters are read or anything goes out of scope.
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < Threads; ++t)
        EXPECT_EQ(wrong[std::size_t(t)], 0) << "thread " << t;
}

// The flag is already set when the read begins, so the outcome doesn't depend on timing. It calls
// `read` directly because readAll passes no flag.
TEST(Raster, ACancelledReadReadsNothing)
{
    Workspace ws;
    writeGeoTiff(ws.path(QStringLiteral("r.tif")), GeoTiffLayout {});
    const Loaded loaded = loadLayer(ws, QStringLiteral("r.tif"));
    ASSERT_TRUE(loaded.layer.isRaster()) << loaded.layer.problem.toStdString();
    const std::atomic<bool> cancel { true };
    // Filled with 1 beforehand, so the NaNs found afterwards must have been written by the
    // cancelled read: it empties the buffer and does not leave the caller's old cells there.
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
    GeoTiffLayout s;
    // No coordinate system in the file. Without the layer's own `sourceCrs` such a raster is
    // unavailable, so loading at all shows that the layer's was used.
    s.epsg = 0;
    // The file names 13 and the layer 40. The layer's value replaces the file's and isn't added to
    // it, so cells of 13 must read as plain numbers.
    s.noData = 13;
    writeGeoTiff(ws.path(QStringLiteral("r.tif")), s);
    const Loaded loaded = loadLayer(
        ws, QStringLiteral("r.tif"), R"("sourceCrs": "EPSG:32632", "raster": { "noData": 40 })");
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
            // Checked both ways: cells of 40 are NaN, and no other cell is.
            EXPECT_EQ(std::isnan(v), rasterCell(1, c, r) == 40) << c << " " << r;
        }
    }
    // Makes sure the pattern holds 40 somewhere, as otherwise the loop would prove nothing about
    // empty cells.
    EXPECT_GT(empty, 0);
}

TEST(Raster, ANoDataValueTheFileDoesNotKnowIsNeverBlendedIn)
{
    // Land of 1000 on the left, the sea's -32768 on the right, which the file does not call
    // no data and the layer does: resampled, the land stays 1000 and the sea is nothing.
    Workspace ws;
    const QString path = ws.path(QStringLiteral("r.tif"));
    writeGeoTiff(path, GeoTiffLayout {});
    {
        // Opened for update in a scope of its own: the dataset has to be closed, and its cells
        // flushed, before the layer opens the file.
        GDALDatasetUniquePtr d(GDALDataset::Open(QFile::encodeName(path).constData(),
            GDAL_OF_RASTER | GDAL_OF_UPDATE, nullptr, nullptr, nullptr));
        std::vector<float> cells(64 * 32);
        for (int r = 0; r < 32; ++r) {
            // The shore moves a column to the right every four rows, from column 21 in row 0 to
            // column 28 in row 31, so resampled cells meet it at differing offsets.
            for (int c = 0; c < 64; ++c)
                cells[std::size_t(r * 64 + c)] = c < 21 + r / 4 ? 1000.0f : -32768.0f;
        }
        ASSERT_EQ(d->GetRasterBand(1)->RasterIO(
                      GF_Write, 0, 0, 64, 32, cells.data(), 64, 32, GDT_Float32, 0, 0, nullptr),
            CE_None);
    }
    const Loaded loaded
        = loadLayer(ws, QStringLiteral("r.tif"), R"("raster": { "noData": -32768 })");
    ASSERT_TRUE(loaded.layer.isRaster()) << loaded.layer.problem.toStdString();
    for (const auto resampling :
        { RasterResampling::Bilinear, RasterResampling::Cubic, RasterResampling::Average }) {
        // Smaller than, equal to and larger than the 64 × 32 source. 64/25 and 32/13 are not whole
        // numbers, so shrunken cells straddle the shore.
        for (const QSize out : { QSize(25, 13), QSize(64, 32), QSize(150, 70) }) {
            const auto cells
                = readAll(*loaded.layer.raster, { 1 }, QRect(0, 0, 64, 32), -1, out, resampling);
            int land = 0, sea = 0;
            for (const float v : cells) {
                // Exact on purpose: a cell mixed half and half would be (1000 - 32768) / 2 =
                // -15884, and any smaller share of sea would also move it off 1000.
                ASSERT_TRUE(std::isnan(v) || v == 1000) << v;
                (std::isnan(v) ? sea : land) += 1;
            }
            // Land is 784 of the 2048 source cells, about 38 percent, so a quarter leaves room for
            // the shore while still catching a read that loses either side.
            EXPECT_GT(land, int(cells.size()) / 4);
            EXPECT_GT(sea, int(cells.size()) / 4);
        }
    }
}

TEST(Raster, AMapWithoutBoundsShowsItsRasters)
{
    // A rotated raster of Central Europe, in a Mercator map: its corners, projected, are the
    // box the map shows (with the margin any map's data gets).
    Workspace ws;
    GeoTiffLayout s;
    // Corner (c, r) lies at x = 10 + 0.1c + 0.02r, y = 51 + 0.01c - 0.1r, so the far corner (64,
    // 32) is at 17.04, 48.44.
    s.geoTransform = { 10, 0.1, 0.02, 51, 0.01, -0.1 };
    writeGeoTiff(ws.path(QStringLiteral("r.tif")), s);
    const QString doc = ws.write(QStringLiteral("doc.gvd"),
        documentOver(QStringLiteral("r.tif"), QStringLiteral("EPSG:3857")));
    const DocumentContent content = readDocument(doc);
    const ExtentRect shown = content.page->focusGeoMap()->visibleBounds();
    // x, y pairs for the top left, top right, bottom left and bottom right corners, reprojected in
    // place. The indices below rely on this order.
    double corners[] = { 10, 51, 16.4, 51.64, 10.64, 47.8, 17.04, 48.44 };
    ASSERT_EQ(reprojectPoints(corners, 4, QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:3857"))
                  .nonFinite,
        0u);
    // Each side of the box takes the outer one of the two corners that can reach it: the west
    // side, for instance, compares the top left and bottom left x, at 0 and 4.
    const ExtentRect expected(std::min(corners[0], corners[4]), std::min(corners[5], corners[7]),
        std::max(corners[2], corners[6]), std::max(corners[1], corners[3]));
    EXPECT_NEAR(shown.centerX(), expected.centerX(), 1);
    EXPECT_NEAR(shown.centerY(), expected.centerY(), 1);
    // The margin is 2 percent on either side, hence 1.04. The tolerance of 1 percent is smaller
    // than the margin, so a box without one would fail.
    EXPECT_NEAR(shown.width(), expected.width() * 1.04, expected.width() * 0.01);
}

// The full extent (what the view's full-extent button shows) takes in rasters as well as
// features, in maps that name their bounds: a raster-only map is its raster, a raster beside
// vectors the box of both.
TEST(Raster, AMapsFullExtentIncludesItsRasters)
{
    Workspace ws;
    GeoTiffLayout s;
    s.geoTransform = { 10, 0.1, 0, 51, 0, -0.1 }; // 64 × 32 cells: 10..16.4 east, 47.8..51 north
    writeGeoTiff(ws.path(QStringLiteral("r.tif")), s);
    ws.write(QStringLiteral("v.geojson"), R"({ "type": "FeatureCollection", "features": [
        { "type": "Feature", "properties": {},
          "geometry": { "type": "LineString", "coordinates": [[-5, 40], [2, 60]] } } ] })");
    // A tiny box near the origin that holds none of the data. A full extent taken from the map's
    // stated bounds would fail at once.
    const QByteArray bounds = R"("visibleBounds": [0, 0, 1, 1], )";
    const QByteArray raster = R"({ "name": "R", "source": "r.tif" })";
    const QByteArray vector = R"({ "name": "V", "source": "v.geojson" })";
    // In the mixed case each source sets part of the box: the line from (-5, 40) to (2, 60) gives
    // west, south and north, and the raster gives the east side, 16.4.
    const struct
    {
        const char *name;
        QByteArray layers;
        ExtentRect lonLat; // what the full extent covers
    } cases[] = {
        { "raster_only", raster, ExtentRect(10, 47.8, 16.4, 51) },
        { "raster_and_vectors", vector + ", " + raster, ExtentRect(-5, 40, 16.4, 60) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString doc = ws.write(QStringLiteral("doc.gvd"),
            R"({ "format": "orvada-map-document", "version": 1,
                 "page": { "width": 100, "height": 100 },
                 "maps": [ { "name": "M", "crs": "EPSG:3857", )"
                + bounds + R"("layers": [ )" + c.layers + R"( ] } ], "focusMap": "M" })");
        const DocumentContent content = readDocument(doc);
        const auto map = content.page->focusGeoMap();
        ASSERT_TRUE(map->hasData());
        // Two opposite corners are enough, as Mercator's x depends on longitude alone and its y on
        // latitude alone.
        double corners[] = { c.lonLat.xMin(), c.lonLat.yMin(), c.lonLat.xMax(), c.lonLat.yMax() };
        reprojectPoints(corners, 2, QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:3857"));
        const ExtentRect full = map->dataExtent();
        // The tolerance is one metre, the unit of EPSG:3857.
        EXPECT_NEAR(full.xMin(), corners[0], 1);
        EXPECT_NEAR(full.yMin(), corners[1], 1);
        EXPECT_NEAR(full.xMax(), corners[2], 1);
        EXPECT_NEAR(full.yMax(), corners[3], 1);
        // The map's copies (the map view's) keep it.
        EXPECT_EQ(map->cloneContent()->dataExtent(), full);
    }
}

// One way to make a raster unusable: `edit` changes the default layout before the file is written,
// `extra` changes the layer. `reason` is searched for within the layer's problem, so it may be
// just a part of the message.
struct UnavailableCase
{
    const char *name;
    std::function<void(GeoTiffLayout &)> edit;
    const char *extra; // into the layer
    const char *reason;
};

TEST(Raster, WhatCannotBeDrawnLeavesTheLayerUnavailable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const UnavailableCase cases[] = {
        { "no_crs", [](GeoTiffLayout &s) { s.epsg = 0; }, "",
            "r.tif has no coordinate system: give the layer's \"sourceCrs\"" },
        { "no_geotransform", [](GeoTiffLayout &s) { s.geoTransform.reset(); }, "",
            "r.tif has no georeferencing" },
        { "nan_geotransform",
            [nan](GeoTiffLayout &s) {
                s.geoTransform = { nan, 1, 0, 0, 0, -1 };
            },
            "", "not finite or cannot be inverted" },
        { "infinite_geotransform",
            [inf](GeoTiffLayout &s) {
                s.geoTransform = { 0, inf, 0, 0, 0, -1 };
            },
            "", "not finite or cannot be inverted" },
        { "singular_geotransform",
            [](GeoTiffLayout &s) {
                // Every number is finite, but the determinant is 1 × 1 - 2 × 0.5 = 0: all cells
                // fall on one line, and no position leads back to a cell.
                s.geoTransform = { 0, 1, 2, 0, 0.5, 1 };
            },
            "", "not finite or cannot be inverted" },
        { "band_past_the_file", [](GeoTiffLayout &s) { s.bands = 3; }, R"("raster": { "band": 4 })",
            "the layer draws band 4, but " },
        { "rgb_band_past_the_file", [](GeoTiffLayout &) {}, R"("raster": { "bands": [1, 2, 3] })",
            "holds one band" },
    };
    for (const UnavailableCase &c : cases) {
        Workspace ws;
        GeoTiffLayout s;
        c.edit(s);
        writeGeoTiff(ws.path(QStringLiteral("r.tif")), s);
        const Loaded loaded = loadLayer(ws, QStringLiteral("r.tif"), c.extra);
        EXPECT_FALSE(loaded.layer.isAvailable()) << c.name;
        EXPECT_TRUE(loaded.layer.problem.contains(QString::fromUtf8(c.reason)))
            << c.name << ": " << loaded.layer.problem.toStdString();
        // The document still loads, so the failure must also show among its warnings and not just
        // on the layer.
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

namespace {

// Hostile and broken rasters: each is drawn, wholly or as nothing where it is broken, or its
// layer is unavailable; none crashes, hangs or makes a read go past a buffer (which the
// sanitizer build sees).

// A classic little-endian TIFF's bytes, to break in place.
class TiffBytes
{
public:
    // Takes the whole file into memory. The signature rules out BigTIFF and big-endian files,
    // whose fields the accessors below would misread; they copy bytes as they stand, so the host
    // has to be little-endian too.
    explicit TiffBytes(const QString &path) : m_path(path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        m_bytes = f.readAll();
        EXPECT_TRUE(m_bytes.startsWith(QByteArray("II*\0", 4))) << "not a classic TIFF";
    }
    // Edits reach the disk only here, so the object must be destroyed before the file is loaded;
    // the tests use a scope or a temporary for that. Truncating first makes the file exactly as
    // long as the edited bytes.
    ~TiffBytes()
    {
        QFile f(m_path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(m_bytes);
    }

    // Copied with memcpy because a TIFF offset need not be aligned for the type. The position
    // isn't checked: it and the three bytes after it must lie within the file.
    quint32 u32(qint64 at) const
    {
        quint32 v = 0;
        std::memcpy(&v, m_bytes.constData() + at, 4);
        return v;
    }
    quint16 u16(qint64 at) const
    {
        quint16 v = 0;
        std::memcpy(&v, m_bytes.constData() + at, 2);
        return v;
    }
    void setU32(qint64 at, quint32 v) { std::memcpy(m_bytes.data() + at, &v, 4); }

    // Where the IFDs are, from the first, following their links.
    quint32 ifd(int index) const
    {
        // Bytes 4 to 7 of the header hold the first IFD's offset. A link of 0 ends the chain, so
        // `index` must name an IFD that exists.
        quint32 at = u32(4);
        for (int i = 0; i < index; ++i)
            at = u32(nextLinkOf(at));
        return at;
    }
    // An IFD is a 2-byte count, 12 bytes for each entry, then the 4-byte link. With 10 entries at
    // offset 8 the link is at 8 + 2 + 120 = 130.
    qint64 nextLinkOf(quint32 ifd) const { return ifd + 2 + 12 * qint64(u16(ifd)); }
    // A tile's offset (tag 324) or byte count (tag 325) in the first IFD, SHORT or LONG.
    quint32 tileValue(quint16 tag, int tile) const
    {
        const auto [at, size] = tileValueAt(tag, tile);
        return size == 2 ? u16(at) : u32(at);
    }
    // Written as a LONG where it stands alone in its entry, so that any value fits.
    void setTileValue(quint16 tag, int tile, quint32 value)
    {
        // This lookup also sets m_entry, which the next test and the change of type depend on, so
        // it has to come first.
        const auto [at, size] = tileValueAt(tag, tile);
        if (size == 2 && at == m_entry + 8) {
            const quint16 longType = 4;
            std::memcpy(m_bytes.data() + m_entry + 2, &longType, 2);
            setU32(at, value);
        } else if (size == 2) {
            const auto v = quint16(value);
            std::memcpy(m_bytes.data() + at, &v, 2);
        } else {
            setU32(at, value);
        }
    }

    QByteArray &bytes() { return m_bytes; }

private:
    // Walks the first IFD's entries for the tag and returns where the tile's value is and how many
    // bytes it has. It notes the entry in m_entry for setTileValue. A missing tag fails the test.
    std::pair<qint64, int> tileValueAt(quint16 tag, int tile) const
    {
        const quint32 first = ifd(0);
        for (int e = 0; e < u16(first); ++e) {
            const qint64 entry = first + 2 + 12 * e;
            if (u16(entry) != tag)
                continue;
            m_entry = entry;
            // Field type 3 is SHORT, 2 bytes; any other is taken as LONG, 4 bytes.
            const int size = u16(entry + 2) == 3 ? 2 : 4;
            // TIFF keeps values of up to 4 bytes in the entry itself and otherwise puts their
            // offset there: one LONG sits at entry + 8, while the four LONGs of a four-tile raster
            // take 16 bytes elsewhere.
            const qint64 values = u32(entry + 4) * size <= 4 ? entry + 8 : qint64(u32(entry + 8));
            return { values + qint64(size) * tile, size };
        }
        ADD_FAILURE() << "no tag " << tag;
        return { 0, 4 };
    }

    QString m_path;
    QByteArray m_bytes;
    // Mutable because the lookup is const, yet has to leave the entry it found for setTileValue.
    mutable qint64 m_entry = 0;
};

// A square, deflated byte raster without overviews. The sizes settle the number of tiles: 128 in
// tiles of 64 makes four, 256 in tiles of 256 just one.
GeoTiffLayout tiledByte(int size, int tile)
{
    GeoTiffLayout s = layout(size, size, 1, GDT_Byte, 4326, { 0, 0.01, 0, 1, 0, -0.01 }, {},
        { "TILED=YES", "BLOCKXSIZE=" + std::to_string(tile), "BLOCKYSIZE=" + std::to_string(tile),
            "COMPRESS=DEFLATE" });
    return s;
}

TEST(RasterHostile, BrokenTilesReadAsNothingThereWithAWarning)
{
    // Four tiles of 64 × 64: the second is broken, the others read as written.
    const struct
    {
        const char *name;
        // Touches the second tile's data or offset and nothing else in the header, so the layer
        // still loads and the damage shows only when cells are read. An offset 3 bytes before the
        // end starts inside the file and runs out; 0x7fffff00 lies wholly beyond it.
        std::function<void(TiffBytes &)> breakIt;
    } cases[] = {
        { "corrupt",
            [](TiffBytes &t) {
                // Overwrites the compressed bytes where they are. Offset and length stay right, so
                // it is the decoding that fails.
                const quint32 at = t.tileValue(324, 1);
                for (quint32 i = 0; i < t.tileValue(325, 1); ++i)
                    t.bytes()[at + i] = char(0xa5 ^ i);
            } },
        { "cut_short_past_the_end",
            [](TiffBytes &t) { t.setTileValue(324, 1, quint32(t.bytes().size() - 3)); } },
        { "past_the_end", [](TiffBytes &t) { t.setTileValue(324, 1, 0x7fffff00u); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        const QString path = ws.path(QStringLiteral("r.tif"));
        writeGeoTiff(path, tiledByte(128, 64));
        // The temporary dies at the end of this statement, which writes the broken file before the
        // next line loads it.
        c.breakIt(*std::make_unique<TiffBytes>(path));
        const Loaded loaded = loadLayer(ws, QStringLiteral("r.tif"));
        ASSERT_TRUE(loaded.layer.isRaster()) << loaded.layer.problem.toStdString();
        orvada::RasterRead read;
        const auto cells = readAll(*loaded.layer.raster, { 1 }, QRect(0, 0, 128, 128), -1,
            QSize(128, 128), RasterResampling::Nearest, &read);
        EXPECT_TRUE(read.warning.contains(QStringLiteral("could not be read and is drawn as "
                                                         "nothing there")))
            << read.warning.toStdString();
        for (int r = 0; r < 128; ++r) {
            for (int col = 0; col < 128; ++col) {
                const float v = cells[std::size_t(r * 128 + col)];
                // Tiles are numbered along the rows, so index 1 is the top right one: columns 64
                // to 127, rows 0 to 63.
                if (r < 64 && col >= 64)
                    ASSERT_TRUE(std::isnan(v)) << col << " " << r;
                else
                    ASSERT_EQ(v, float(rasterCell(1, col, r))) << col << " " << r;
            }
        }
    }
}

TEST(RasterHostile, ATileThatInflatesPastItsSizeFillsItAtMost)
{
    // 64 MiB of one value in a few kilobytes, for a tile of 64 KiB. A value other than zero
    // tells the stream's cells from memory that was never written, which is mostly zeros.
    for (const char fill : { '\0', '\x4d' }) {
        SCOPED_TRACE(int(fill));
        Workspace ws;
        const QString path = ws.path(QStringLiteral("r.tif"));
        writeGeoTiff(path, tiledByte(256, 256));
        {
            TiffBytes t(path);
            // qCompress puts a 4-byte length before the zlib stream; dropping it leaves what a
            // deflated tile holds. It inflates to 67,108,864 bytes, 1024 times the tile's 65,536.
            const QByteArray bomb = qCompress(QByteArray(64 << 20, fill), 9).mid(4);
            // The new stream goes at the end of the file, so its offset is the size before
            // appending. Taken after the append, it would point past the stream.
            t.setTileValue(324, 0, quint32(t.bytes().size()));
            t.setTileValue(325, 0, quint32(bomb.size()));
            t.bytes() += bomb;
        }
        const Loaded loaded = loadLayer(ws, QStringLiteral("r.tif"));
        ASSERT_TRUE(loaded.layer.isRaster()) << loaded.layer.problem.toStdString();
        const auto cells = readAll(*loaded.layer.raster, { 1 }, QRect(0, 0, 256, 256), -1,
            QSize(256, 256), RasterResampling::Nearest);
        // The stream's cells as far as the tile goes, or nothing there: never another value.
        for (std::size_t i = 0; i < cells.size(); ++i)
            ASSERT_TRUE(std::isnan(cells[i]) || cells[i] == float(fill))
                << cells[i] << " at column " << i % 256 << ", row " << i / 256;
    }
}

TEST(RasterHostile, DimensionsPastAnyMemoryReadOnlyWhatIsAsked)
{
    // 2^19 × 2^19 cells of 4 bytes, a terabyte, in a file of a few megabytes: no tile written.
    Workspace ws;
    // Gives the size and geotransform for the file made below with GDAL directly. 2^19 columns in
    // tiles of 1024 are 512 tiles a side, 262,144 in all.
    GeoTiffLayout s = layout(1 << 19, 1 << 19, 1, GDT_Float32, 4326,
        { -180, 360.0 / (1 << 19), 0, 90, 0, -180.0 / (1 << 19) }, {},
        { "TILED=YES", "BLOCKXSIZE=1024", "BLOCKYSIZE=1024", "SPARSE_OK=TRUE", "BIGTIFF=YES" });
    {
        // SPARSE_OK leaves tiles that were never written out of the file. The option list ends
        // with a null pointer, and its temporary vector lives until Create returns. Closing the
        // dataset at the end of the scope completes the file before it is loaded.
        GDALDatasetUniquePtr d(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
            QFile::encodeName(ws.path(QStringLiteral("huge.tif"))).constData(), s.width, s.height,
            1, GDT_Float32,
            const_cast<char **>(std::vector<const char *> { "TILED=YES", "BLOCKXSIZE=1024",
                "BLOCKYSIZE=1024", "SPARSE_OK=TRUE", "BIGTIFF=YES", nullptr }
                                    .data())));
        ASSERT_TRUE(d);
        d->SetGeoTransform(s.geoTransform->data());
        OGRSpatialReference srs;
        srs.importFromEPSG(4326);
        d->SetSpatialRef(&srs);
    }
    const Loaded loaded = loadLayer(ws, QStringLiteral("huge.tif"));
    ASSERT_TRUE(loaded.layer.isRaster()) << loaded.layer.problem.toStdString();
    EXPECT_EQ(loaded.layer.raster->info().width, 1 << 19);
    EXPECT_TRUE(loaded.warnings.join(QLatin1Char('\n')).contains(QStringLiteral("no overviews")));
    // First the whole raster in 16 × 16 cells, each standing for 32,768 × 32,768 of the source,
    // then a window of 7 × 5 far from the origin, enlarged. Absent tiles are zeros, not damage, so
    // neither read may warn.
    for (const QRect window : { QRect(0, 0, 1 << 19, 1 << 19), QRect(300000, 300000, 7, 5) }) {
        orvada::RasterRead read;
        const auto cells = readAll(*loaded.layer.raster, { 1 }, window, -1, QSize(16, 16),
            RasterResampling::Nearest, &read);
        EXPECT_TRUE(read.warning.isEmpty()) << read.warning.toStdString();
        for (const float v : cells)
            ASSERT_EQ(v, 0);
    }
}

TEST(RasterHostile, OverviewsLinkedInACircleEndTheirList)
{
    Workspace ws;
    const QString path = ws.path(QStringLiteral("r.tif"));
    GeoTiffLayout s = tiledByte(128, 64);
    s.overviews = { 2 };
    writeGeoTiff(path, s);
    {
        TiffBytes t(path);
        // The second IFD is the overview. Its link, which would end the chain, is pointed back at
        // the first, so following links without a check would go round for good.
        const quint32 second = t.ifd(1);
        t.setU32(t.nextLinkOf(second), t.ifd(0));
    }
    const Loaded loaded = loadLayer(ws, QStringLiteral("r.tif"));
    // Either outcome will do: an unavailable layer that says why, or one that lists the single
    // real overview at most.
    if (!loaded.layer.isAvailable()) {
        EXPECT_FALSE(loaded.layer.problem.isEmpty());
        return;
    }
    const RasterInfo &info = loaded.layer.raster->info();
    EXPECT_LE(info.overviews.size(), 1u);
    // Reads the full resolution and each level listed; the point is that the reads return, so
    // their cells aren't compared. The cast to int matters, as -1 compared with an unsigned size
    // would skip the loop.
    for (int o = -1; o < int(info.overviews.size()); ++o)
        readAll(*loaded.layer.raster, { 1 }, QRect(0, 0, 128, 128), o, QSize(10, 10));
}

TEST(RasterHostile, ThousandsOfBandsAreEachRead)
{
    Workspace ws;
    GeoTiffLayout s = layout(6, 4, 3000, GDT_Byte, 4326, { 0, 1, 0, 0, 0, -1 }, {});
    writeGeoTiff(ws.path(QStringLiteral("r.tif")), s);
    const Loaded loaded = loadLayer(ws, QStringLiteral("r.tif"), R"("raster": { "band": 2999 })");
    ASSERT_TRUE(loaded.layer.isRaster()) << loaded.layer.problem.toStdString();
    EXPECT_EQ(loaded.layer.raster->info().bands.size(), 3000u);
    // Planes come in the order asked, not in the file's, so band 2999 is first. The band the layer
    // draws doesn't limit what can be read.
    const auto cells
        = readAll(*loaded.layer.raster, { 2999, 1 }, QRect(0, 0, 6, 4), -1, QSize(6, 4));
    // Each plane has 6 × 4 = 24 cells. Index 5 is column 5 of row 0 in band 2999; 24 + 23 is the
    // last cell of band 1, since 3 × 6 + 5 = 23.
    EXPECT_EQ(cells[5], float(rasterCell(2999, 5, 0)));
    EXPECT_EQ(cells[24 + 23], float(rasterCell(1, 5, 3)));
}

} // namespace
