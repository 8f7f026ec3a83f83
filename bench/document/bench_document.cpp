// How long a document over a million polygons takes to load, set against reading the same file
// with OGR alone in the same run, also as a choropleth of its numeric field; how long Natural
// Earth's countries at 1:10m take to load from each format (bench/render/fetch-world-atlas.sh
// first); and how many bytes the loaded storage holds per vertex; how the cost of a document of
// many small inline layers grows with them; how the antimeridian cut grows with a ring's vertices
// and crossings; how long a DEFLATE GeoTIFF's cells take to read through the engine, against
// libtiff's faster decoder that the engine no longer uses.
//
//   cmake --build build --target bench-data   # once: writes build/bench-data
//   build/bench/document/bench_document
//
// VIEWER_BENCH_DATA names another folder made by scripts/generate-large-dataset.py.

#include "bench/common/BenchData.h"
#include "orvada/document/MapDocument.h"
#include "orvada/document/geometry/Antimeridian.h"
#include "orvada/document/sources/DataAccess.h"
#include "orvada/document/sources/ReadPlan.h"
#include "orvada/document/sources/ogr/OgrReader.h"
#include "orvada/model/FeatureData.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"
#include "orvada/model/RasterData.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <map>
#include <ogrsf_frmts.h>
#include <string>
#include <vector>

namespace {

QString dataFolder()
{
    if (const char *dir = std::getenv("VIEWER_BENCH_DATA"))
        return QString::fromLocal8Bit(dir);
    return QStringLiteral(VIEWER_BENCH_DATA_DIR);
}

QString dataFile(const char *name) { return dataFolder() + QLatin1Char('/') + QLatin1String(name); }

struct Loaded
{
    std::size_t features = 0;
    std::size_t vertices = 0;
    std::size_t bytes = 0;
};

Loaded loadDocument(const QString &path)
{
    const orvada::DocumentContent content = orvada::readDocument(path);
    Loaded loaded;
    for (const auto &map : content.page->maps()) {
        for (const orvada::Layer &layer : map->layers()) {
            if (!layer.data)
                continue;
            loaded.features += layer.data->featureCount();
            loaded.vertices += layer.data->vertexCount();
            loaded.bytes += layer.data->byteSize();
        }
    }
    return loaded;
}

// What a program that reads the file with OGR does at the least: every feature and its
// geometry, one thread, one dataset.
std::size_t readWithOgr(const QString &path)
{
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.toLocal8Bit().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!dataset)
        return 0;
    OGRLayer *layer = dataset->GetLayer(0);
    std::size_t points = 0;
    for (auto &feature : *layer) {
        if (const OGRGeometry *g = feature->GetGeometryRef()) {
            if (const OGRPolygon *polygon = dynamic_cast<const OGRPolygon *>(g)) {
                for (const OGRLinearRing *ring : *polygon)
                    points += std::size_t(ring->getNumPoints());
            }
        }
    }
    return points;
}

void loadDocumentBenchmark(benchmark::State &state, const char *document)
{
    const QString path = dataFile(document);
    if (!haveData(state, path))
        return;
    // Checked once before timing: the whole dataset arrives.
    const Loaded check = loadDocument(path);
    if (check.features < 1'000'000) {
        state.SkipWithError("the document did not load a million polygons");
        return;
    }
    for (auto _ : state) {
        const Loaded loaded = loadDocument(path);
        benchmark::DoNotOptimize(loaded.vertices);
    }
    state.counters["features"] = double(check.features);
    state.counters["vertices"] = double(check.vertices);
    state.counters["bytes_per_vertex"] = double(check.bytes) / double(check.vertices);
    state.counters["MiB_held"] = double(check.bytes) / (1024.0 * 1024.0);
}

void ogrAloneBenchmark(benchmark::State &state, const char *file)
{
    const QString path = dataFile(file);
    if (!haveData(state, path))
        return;
    orvada::initialiseDataAccess();
    const std::size_t points = readWithOgr(path);
    if (points == 0) {
        state.SkipWithError("OGR read nothing");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(readWithOgr(path));
    state.counters["vertices"] = double(points);
}

// Prints, after the table, each load's time as a multiple of OGR's alone on the same file.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) { }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        // Names carry the run's settings after the first two parts ("LoadDocument/fgb/...").
        auto find = [this](const std::string &prefix) -> double {
            for (const auto &[name, seconds] : m_seconds) {
                if (name.rfind(prefix + "/", 0) == 0 || name == prefix)
                    return seconds;
            }
            return 0;
        };
        for (const char *kind : { "fgb", "shp", "gpkg" }) {
            const double load = find(std::string("LoadDocument/") + kind);
            const double ogr = find(std::string("OgrAlone/") + kind);
            if (load > 0 && ogr > 0)
                std::printf("%s: document load / OGR alone = %.2f (%.0f ms against %.0f ms)\n",
                    kind, load / ogr, load, ogr);
        }
    }

private:
    std::map<std::string, double> m_seconds;
};

// 64 maps of n tiny inline layers each, read from text: the per-layer cost, with no file.
QByteArray manyLayersDocument(int layersPerMap)
{
    QByteArray maps;
    for (int m = 0; m < 64; ++m) {
        QByteArray layers;
        for (int l = 0; l < layersPerMap; ++l)
            layers += QByteArray(l ? ", " : "")
                + R"({ "features": [ { "type": "Point", "coordinates": [)"
                + QByteArray::number(l % 180) + ", " + QByteArray::number(m) + "] } ] }";
        maps += QByteArray(m ? ", " : "") + R"({ "name": "M)" + QByteArray::number(m)
            + R"(", "crs": "EPSG:8857", "layers": [ )" + layers + " ] }";
    }
    return R"({ "format": "orvada-map-document", "version": 1, "page": { "width": 100, "height": 100 },
  "maps": [ )"
        + maps + R"( ], "focusMap": "M0" })";
}

void manyInlineLayersBenchmark(benchmark::State &state)
{
    const int perMap = int(state.range(0));
    const QByteArray text = manyLayersDocument(perMap);
    const auto count = [](const orvada::DocumentContent &content) {
        std::size_t layers = 0;
        for (const auto &map : content.page->maps())
            layers += map->layers().size();
        return layers;
    };
    if (count(orvada::readDocumentText(text, QStringLiteral("many.gvd"), QStringLiteral("/")))
        != std::size_t(64 * perMap)) {
        state.SkipWithError("the document did not load every layer");
        return;
    }
    for (auto _ : state) {
        const auto content
            = orvada::readDocumentText(text, QStringLiteral("many.gvd"), QStringLiteral("/"));
        benchmark::DoNotOptimize(content.page.get());
    }
    state.counters["layers"] = double(64 * perMap);
    state.counters["us_per_layer"] = benchmark::Counter(double(64 * perMap),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A ring of n vertices round a band of latitudes that crosses the antimeridian k times (a comb
// of k / 2 teeth across it), with a hole in every tooth.
void antimeridianCutBenchmark(benchmark::State &state)
{
    const int n = int(state.range(0)), teeth = int(state.range(1));
    std::vector<double> xy;
    std::vector<std::uint32_t> ends;
    // Along the bottom west of the antimeridian, then the teeth reaching east across it.
    for (int i = 0; i < n; ++i)
        xy.insert(xy.end(), { 100.0 + 70.0 * i / n, -60.0 });
    for (int t = 0; t < teeth; ++t) {
        const double y0 = -60.0 + 120.0 * t / teeth, y1 = y0 + 60.0 / teeth;
        xy.insert(xy.end(), { 170, y0, -170, y0, -170, y1, 170, y1 });
    }
    xy.insert(xy.end(), { 170, 60, 100, 60, 100, -60 });
    ends.push_back(std::uint32_t(xy.size() / 2));
    for (int t = 0; t < teeth; ++t) {
        const double y = -60.0 + 120.0 * t / teeth + 30.0 / teeth, h = 10.0 / teeth;
        xy.insert(xy.end(), { 175, y, -175, y, -175, y + h, 175, y + h, 175, y });
        ends.push_back(std::uint32_t(xy.size() / 2));
    }
    if (orvada::antimeridian::cutPolygon(xy, ends).partRingEnd.empty()) {
        state.SkipWithError("the cut gave nothing");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(orvada::antimeridian::cutPolygon(xy, ends).xy.data());
    state.counters["vertices"] = double(xy.size() / 2);
    state.counters["crossings"] = double(4 * teeth);
}

// A GeoPackage's geometry read on one thread, straight from its blobs or through OGR's
// features: what choosing the one over the other is worth.
void geoPackageReadBenchmark(benchmark::State &state, const char *file)
{
    const QString path = dataFile(file);
    if (!haveData(state, path))
        return;
    orvada::LayerDescription layer;
    layer.path = path;
    layer.drivers = { QStringLiteral("GPKG") };
    const bool direct = state.range(0) != 0;
    const orvada::SourcePlan planned = orvada::planSource(layer);
    const orvada::SourcePlan plan = direct ? planned : orvada::throughOgr(planned);
    auto read = [&] {
        std::size_t coordinates = 0;
        for (const auto &chunk : orvada::readSourceChunks(layer, plan, {}))
            coordinates += chunk.xy.size();
        return coordinates;
    };
    const std::size_t coordinates = read();
    if (!plan.opened || coordinates == 0) {
        state.SkipWithError("nothing read");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(read());
    state.SetLabel(direct ? "blobs directly" : "through OGR");
    state.counters["vertices"] = double(coordinates / 2);
}

// Natural Earth's countries at 1:10m as world-atlas gives them (TopoJSON, fetched by
// bench/render/fetch-world-atlas.sh), and converted once with GDAL into each other format the
// engine reads, beside a document over it: real data's many small reads of each driver.
QString worldAtlasDocument(const char *driver, const char *extension)
{
    static QTemporaryDir folder;
    const QByteArray atlas
        = (qEnvironmentVariableIsSet("ORVADA_WORLD_ATLAS_DIR") ? qgetenv("ORVADA_WORLD_ATLAS_DIR")
                                                               : QByteArray(ORVADA_WORLD_ATLAS_DIR))
        + "/countries-10m.json";
    if (!folder.isValid() || !QFileInfo::exists(QString::fromLocal8Bit(atlas)))
        return {};
    orvada::initialiseDataAccess();
    QByteArray source = atlas;
    if (QByteArray(driver) != "TopoJSON") {
        source = QFile::encodeName(folder.filePath(QStringLiteral("countries.") + extension));
        if (!QFileInfo::exists(QFile::decodeName(source))) {
            GDALDatasetUniquePtr input(GDALDataset::Open(atlas.constData(), GDAL_OF_VECTOR));
            const char *args[] = { "-f", driver, "-nlt", "PROMOTE_TO_MULTI", "countries", nullptr };
            GDALVectorTranslateOptions *options
                = GDALVectorTranslateOptionsNew(const_cast<char **>(args), nullptr);
            GDALDatasetH from = input.get();
            GDALClose(GDALVectorTranslate(source.constData(), nullptr, 1, &from, options, nullptr));
            GDALVectorTranslateOptionsFree(options);
        }
    }
    const QString document = folder.filePath(QStringLiteral("countries-%1.gvd").arg(extension));
    QFile file(document);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(
        R"({ "format": "orvada-map-document", "version": 1, "page": { "width": 100, "height": 100 },
  "maps": [ { "name": "M", "crs": "EPSG:8857", "layers": [ { "source": ")"
        + source + R"(", "sourceLayer": "countries" } ] } ], "focusMap": "M" })");
    return document;
}

void worldAtlasBenchmark(benchmark::State &state, const char *driver, const char *extension)
{
    const QString path = worldAtlasDocument(driver, extension);
    if (path.isEmpty()) {
        state.SkipWithError("world-atlas not found: run bench/render/fetch-world-atlas.sh");
        return;
    }
    const Loaded check = loadDocument(path);
    if (check.features < 250) {
        state.SkipWithError("the countries did not load");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(loadDocument(path).vertices);
    state.counters["features"] = double(check.features);
    state.counters["vertices"] = double(check.vertices);
}

// A generated GeoTIFF of 4096 × 4096 cells in DEFLATE tiles of 256, written once: a terrain of
// smooth waves and a little noise (Float32, floating-point predictor), or its cells binned to
// bytes (Byte, horizontal predictor), as elevation models and classified images are stored.
QString deflateRaster(const QTemporaryDir &dir, GDALDataType type)
{
    const QString path = dir.filePath(
        type == GDT_Float32 ? QStringLiteral("terrain.tif") : QStringLiteral("classes.tif"));
    if (QFileInfo::exists(path))
        return path;
    orvada::initialiseDataAccess();
    constexpr int Size = 4096;
    const char *options[] = { "TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "COMPRESS=DEFLATE",
        type == GDT_Float32 ? "PREDICTOR=3" : "PREDICTOR=2", nullptr };
    GDALDatasetUniquePtr dataset(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
        QFile::encodeName(path).constData(), Size, Size, 1, type, const_cast<char **>(options)));
    if (!dataset)
        return {};
    double transform[6] = { 0, 0.001, 0, 0, 0, -0.001 };
    dataset->SetGeoTransform(transform);
    OGRSpatialReference srs;
    srs.importFromEPSG(4326);
    dataset->SetSpatialRef(&srs);
    std::vector<float> row(Size);
    unsigned noise = 1;
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            noise = noise * 1103515245u + 12345u;
            const float v = float(500 + 300 * std::sin(x / 300.0) * std::cos(y / 270.0)
                + 80 * std::sin((x + 2 * y) / 37.0) + double(noise >> 16 & 0xff) / 85);
            row[std::size_t(x)] = type == GDT_Float32 ? v : float(int(v / 4) & 255);
        }
        if (dataset->GetRasterBand(1)->RasterIO(
                GF_Write, 0, y, Size, 1, row.data(), Size, 1, GDT_Float32, 0, 0, nullptr)
            != CE_None)
            return {};
    }
    return path;
}

// Every cell read at full resolution, the raster loaded afresh each time so that each tile is
// decoded once: through zlib as the engine reads (1), or through the decoder libtiff would pick
// (0), which takes a stream that inflates past its tile as success and leaves cells unwritten.
void deflateRasterReadBenchmark(benchmark::State &state, GDALDataType type)
{
    static const QTemporaryDir dir;
    const QString path = deflateRaster(dir, type);
    if (path.isEmpty())
        return state.SkipWithError("the raster could not be written");
    const QString doc = dir.filePath(QStringLiteral("raster.gvd"));
    {
        QFile f(doc);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return state.SkipWithError("the document could not be written");
        f.write(R"({ "format": "orvada-map-document", "version": 1,
  "page": { "width": 100, "height": 100 },
  "maps": [ { "name": "M", "crs": "EPSG:4326", "layers": [ { "name": "L", "source": ")"
            + QFileInfo(path).fileName().toUtf8() + R"(" } ] } ], "focusMap": "M" })");
    }
    const bool engine = state.range(0) != 0;
    CPLSetConfigOption("GDAL_TIFF_DEFLATE_SUBCODEC", engine ? "ZLIB" : nullptr);
    std::vector<float> cells(std::size_t(4096) * 4096);
    for (auto _ : state) {
        const orvada::DocumentContent content = orvada::readDocument(doc);
        const orvada::Layer &layer = content.page->focusGeoMap()->layers().at(0);
        if (!layer.raster) {
            state.SkipWithError("the raster did not load");
            break;
        }
        const int band = 1;
        const orvada::RasterRead read = layer.raster->read({ &band, 1 }, QRect(0, 0, 4096, 4096),
            -1, QSize(4096, 4096), orvada::RasterResampling::Nearest, nullptr, cells.data());
        if (!read.warning.isEmpty()) {
            state.SkipWithError(read.warning.toStdString().c_str());
            break;
        }
        benchmark::DoNotOptimize(cells.data());
    }
    CPLSetConfigOption("GDAL_TIFF_DEFLATE_SUBCODEC", "ZLIB");
    state.SetLabel(engine ? "zlib (engine)" : "libtiff's fast decoder");
    state.SetBytesProcessed(
        std::int64_t(state.iterations()) * 4096 * 4096 * GDALGetDataTypeSizeBytes(type));
}

} // namespace

BENCHMARK_CAPTURE(worldAtlasBenchmark, topojson, "TopoJSON", "json")
    ->Name("LoadWorldAtlas/topojson")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(worldAtlasBenchmark, geojson, "GeoJSON", "geojson")
    ->Name("LoadWorldAtlas/geojson")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(worldAtlasBenchmark, shp, "ESRI Shapefile", "shp")
    ->Name("LoadWorldAtlas/shp")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(worldAtlasBenchmark, gpkg, "GPKG", "gpkg")
    ->Name("LoadWorldAtlas/gpkg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(worldAtlasBenchmark, fgb, "FlatGeobuf", "fgb")
    ->Name("LoadWorldAtlas/fgb")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_CAPTURE(geoPackageReadBenchmark, grid, "large.gpkg")
    ->Name("ReadGeoPackage/grid")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(geoPackageReadBenchmark, world, "world.gpkg")
    ->Name("ReadGeoPackage/world")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK(manyInlineLayersBenchmark)
    ->Name("LoadDocument/inlineLayersPerMap")
    ->Arg(16)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(antimeridianCutBenchmark)
    ->Name("AntimeridianCut/vertices/teeth")
    ->Args({ 1000, 1 })
    ->Args({ 100000, 1 })
    ->Args({ 1000, 1000 })
    ->Args({ 100000, 1000 })
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(loadDocumentBenchmark, fgb, "large-fgb.gvd")
    ->Name("LoadDocument/fgb")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(ogrAloneBenchmark, fgb, "large.fgb")
    ->Name("OgrAlone/fgb")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(loadDocumentBenchmark, shp, "large-shp.gvd")
    ->Name("LoadDocument/shp")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(ogrAloneBenchmark, shp, "large.shp")
    ->Name("OgrAlone/shp")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_CAPTURE(loadDocumentBenchmark, gpkg, "large-gpkg.gvd")
    ->Name("LoadDocument/gpkg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(ogrAloneBenchmark, gpkg, "large.gpkg")
    ->Name("OgrAlone/gpkg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The grid as a 7-class choropleth of its numeric field: the field read beside the geometry by
// the format's own reader (before, such a layer was read through OGR whole).
BENCHMARK_CAPTURE(loadDocumentBenchmark, gpkg_classified, "large-gpkg-classified.gvd")
    ->Name("LoadDocument/gpkg-classified")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(loadDocumentBenchmark, fgb_classified, "large-fgb-classified.gvd")
    ->Name("LoadDocument/fgb-classified")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_CAPTURE(deflateRasterReadBenchmark, terrain, GDT_Float32)
    ->Name("ReadDeflateRaster/float32")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(deflateRasterReadBenchmark, classes, GDT_Byte)
    ->Name("ReadDeflateRaster/byte")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
