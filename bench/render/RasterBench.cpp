// A raster layer drawn in EPSG:3857 at 1920 x 1080 over an elevation model of longitudes and
// latitudes with overviews (ORVADA_RASTER_BENCH_DEM names it; by default the model that
// bench/raster/generate-dem.py writes): the whole world, and 1/16 and 1/256 of
// its area about a point in the Alps; as grey and as a hillshade; warm (the file in the page
// cache, its blocks in GDAL's) and cold (before each draw the file's pages evicted with
// posix_fadvise and GDAL's block cache emptied). The raster is loaded as a document names it,
// through the engine's reader. Each case draws once and checks the image before it is timed.

#include "orvada/document/MapDocument.h"
#include "orvada/model/Extents.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"
#include "orvada/render/MapRenderer.h"
#include "tests/support/BenchmarkMain.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <cmath>
#include <fcntl.h>
#include <gdal.h>
#include <unistd.h>

using namespace orvada;

namespace {

const QSize ImageSize(1920, 1080);

QString demPath()
{
    return qEnvironmentVariableIsSet("ORVADA_RASTER_BENCH_DEM")
        ? qEnvironmentVariable("ORVADA_RASTER_BENCH_DEM")
        : QStringLiteral(ORVADA_RASTER_BENCH_DEM);
}

// The map of the raster layer, grey or shaded, as a document loads it.
const MapSnapshot *rasterMap(bool hillshade)
{
    static std::map<bool, MapSnapshot> loaded;
    if (const auto it = loaded.find(hillshade); it != loaded.end())
        return &it->second;
    const QFileInfo file(demPath());
    if (!file.isFile())
        return nullptr;
    const QByteArray raster = hillshade ? R"(, "raster": { "hillshade": {} })" : "";
    const QByteArray text = R"({ "format": "orvada-map-document", "version": 1,
      "page": { "width": 100, "height": 100 },
      "maps": [ { "name": "M", "crs": "EPSG:3857", "background": "#ffffff",
        "layers": [ { "name": "Elevation", "source": ")"
        + file.absoluteFilePath().toUtf8() + '"' + raster + R"( } ] } ],
      "focusMap": "M" })";
    const DocumentContent content
        = readDocumentText(text, QStringLiteral("bench.gvd"), file.absolutePath());
    if (!content.page || !content.page->focusGeoMap())
        return nullptr;
    return &loaded.emplace(hillshade, MapSnapshot::of(*content.page->focusGeoMap())).first->second;
}

// The whole world as Mercator shows it, widened to the image; or 1/16 or 1/256 of its area
// about 10° E, 46° N.
ExtentRect view(int which)
{
    const double half = 20037508.342789244;
    const ExtentRect world(-half, -half, half, half);
    const double x = 10 * half / 180, y = 5780349.0; // 46° N
    const double factor = which == 0 ? 1 : which == 1 ? 0.25 : 1.0 / 16;
    const ExtentRect r = which == 0
        ? world
        : ExtentRect::fromCenter(x, y, world.width() * factor, world.height() * factor);
    return widenedToAspect(r, double(ImageSize.width()) / ImageSize.height());
}

// Evicts the file's pages from the page cache and every block from GDAL's cache.
void makeCold(const QString &path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    const GIntBig cache = GDALGetCacheMax64();
    GDALSetCacheMax64(0);
    GDALSetCacheMax64(cache);
}

void rasterBenchmark(benchmark::State &state)
{
    const bool hillshade = state.range(1) != 0, cold = state.range(2) != 0;
    const MapSnapshot *map = rasterMap(hillshade);
    if (!map || map->layers.empty() || !map->layers[0].raster) {
        state.SkipWithError("no elevation model: set ORVADA_RASTER_BENCH_DEM or run "
                            "bench/raster/generate-dem.py");
        return;
    }
    const MapRenderRequest request { *map, view(int(state.range(0))), ImageSize, 1, false };
    const QImage check = renderMap(request);
    int drawn = 0, kinds = 0;
    QRgb first = check.isNull() ? 0 : check.pixel(0, check.height() / 2);
    for (int y = 0; !check.isNull() && y < check.height(); y += 8) {
        for (int x = 0; x < check.width(); x += 8) {
            drawn += check.pixel(x, y) != qRgb(255, 255, 255);
            kinds += check.pixel(x, y) != first;
        }
    }
    if (check.size() != ImageSize || drawn == 0 || kinds == 0) {
        state.SkipWithError("the raster did not draw");
        return;
    }
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            makeCold(demPath());
            state.ResumeTiming();
        }
        QImage image = renderMap(request);
        benchmark::DoNotOptimize(image.constBits());
    }
    const RasterInfo &info = map->layers[0].raster->info();
    state.SetLabel(QStringLiteral("%1 x %2 %3 %4 %5")
                       .arg(info.width)
                       .arg(info.height)
                       .arg(QLatin1String(state.range(0) == 0 ? "full"
                                    : state.range(0) == 1     ? "1/16"
                                                              : "1/256"),
                           QLatin1String(hillshade ? "hillshade" : "grey"),
                           QLatin1String(cold ? "cold" : "warm"))
                       .toStdString());
}

} // namespace

BENCHMARK(rasterBenchmark)
    ->ArgsProduct({ { 0, 1, 2 }, { 0, 1 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    return orvada::test::runBenchmarksInQt<QGuiApplication>(argc, argv);
}
